// The metafile test kit: what the metafile formats' tests share.
//
// - OpStream: an operator stream built item by item (with the declared list that goes
//   with it), and DumpItems, a readable listing of items for failure messages.
// - RenderOperatorStream: the stream drawn by the program's own rasterizer (through the
//   export of a vector test source into a BMP file) and read back.
// - SimilarInk: two pictures compared by ink (pixels darker than mid-grey): the share of
//   ink per cell of a grid and the ink's bounding box, each within a tolerance, the
//   pictures scaled to each other. Raster content is compared exactly with SamePixels.
// - CgmFile: a binary CGM built element by element, and WalkCgmElements, which takes a
//   metafile apart again and fails on an element that does not frame.
// - libwmf as an outside reader: the bitmap wmf2svg extracts from a metafile, and the
//   picture wmf2gd renders of it; libwpg likewise for WPG files (wpg2svg, drawn by
//   rsvg-convert).
// - Windows metafiles as lists of records: DecodeWmf takes a file apart, BuildWmf makes
//   one from records (header fields computed), for readers' fixtures.
// - KmxFile and its items: KMX pictures built item by item.
// - BuildClp: a clipboard file around entries of any format.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "core/taglist.h"
#include "engine/operators.h"
#include "formats/metafile/wmf_records.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::testkit {

class OpStream {
 public:
  OpStream& Add(uint16_t opWord, std::vector<uint8_t> payload);
  OpStream& Word(engine::GraphicalOp op, uint16_t value);
  OpStream& Colour(engine::GraphicalOp op, engine::Rgb colour);
  OpStream& Point(engine::GraphicalOp op, int16_t x, int16_t y);  // MoveTo, LineTo
  OpStream& Poly(engine::GraphicalOp op, const std::vector<engine::FormatPoint>& points);
  // The same with three reals per point (coordinate format 0xB), z 0 unless given.
  OpStream& RealPoint(engine::GraphicalOp op, double x, double y);
  OpStream& RealPoly(engine::GraphicalOp op, const std::vector<engine::FormatPoint>& points);

  [[nodiscard]] const std::vector<TestRecord>& records() const { return records_; }
  // One entry per distinct operator word, in order of first use, flavour 0.
  [[nodiscard]] std::vector<engine::DeclaredOp> declared() const;
  [[nodiscard]] std::vector<Item> items() const;

 private:
  std::vector<TestRecord> records_;
};

// One item each, built by the engine's builders with 16-bit coordinates.
[[nodiscard]] Item PointItem(engine::GraphicalOp op, int x, int y);
[[nodiscard]] Item WordItem(engine::GraphicalOp op, uint16_t value);
[[nodiscard]] Item PolyItem(engine::GraphicalOp op, const std::vector<engine::FormatPoint>& points);
[[nodiscard]] Item ColourItem(engine::GraphicalOp op, engine::Rgb colour);
[[nodiscard]] Item TextItem(const char* text);

// "op 3 (16 bytes: 0a 00 ...)" per item, one a line, payloads cut after 32 bytes.
[[nodiscard]] std::string DumpItems(std::span<const Item> items);
// "op N: w0 w1 ..." per item, the payload as signed 16-bit words; texts as "op 14: text",
// text alignments by their two bytes and colours (ops 30 and 36) by their three.
[[nodiscard]] std::vector<std::string> DescribeItems(std::span<const Item> items);
// " w0 w1 ..." : the payload as signed 16-bit little-endian words (a last odd byte left out).
[[nodiscard]] std::string SignedWords(std::span<const uint8_t> payload);

// The stream, as the picture of a vector test source of width x height units, exported
// to path by the writer of tag, with these settings.
[[nodiscard]] ::testing::AssertionResult ExportOperatorStream(
    FilterTestEnv& env, const OpStream& stream, int32_t width, int32_t height, const char* tag,
    const std::string& path, const std::vector<core::TagAssignment>& settings = {});
// The file source, read by the reader of sourceTag, exported to path by the writer of tag
// through the engine, with these settings.
[[nodiscard]] ::testing::AssertionResult ConvertWithEngine(
    const std::string& source, const char* sourceTag, const std::string& path, const char* tag,
    const std::vector<core::TagAssignment>& settings = {});
// The file source drawn by the rasterizer (exported to a BMP file of the source's size).
[[nodiscard]] ::testing::AssertionResult RenderWithEngine(
    FilterTestEnv& env, const std::string& source, const char* sourceTag, Image* out,
    const std::vector<core::TagAssignment>& settings = {});
// The stream as a width x height picture drawn by the rasterizer, 24 bits per pixel.
[[nodiscard]] ::testing::AssertionResult RenderOperatorStream(FilterTestEnv& env, const OpStream& stream,
                                                              int32_t width, int32_t height,
                                                              Image* out);

struct InkTolerance {
  int cells = 8;                    // the grid is cells x cells
  double coverageTolerance = 0.10;  // per cell, as a share of the cell
  double boxTolerance = 0.05;       // bounding-box edges, as a share of the side
};
[[nodiscard]] ::testing::AssertionResult SimilarInk(const Image& expected, const Image& actual,
                                                    const InkTolerance& tolerance = {});

// Line drawings compared where their ink lies, so that pictures of different sizes,
// margins and line widths can agree: each is cut to its ink's bounding box, whose
// proportions must agree within aspectTolerance; then a cells x cells grid of which
// cells hold ink is compared, a cell inked in one picture only counting as a mismatch
// when no neighbour is inked in the other, at most maxMismatch of the inked cells.
struct DrawingTolerance {
  int cells = 16;
  double maxMismatch = 0.10;
  double aspectTolerance = 0.10;  // as a share of the expected proportion
};
[[nodiscard]] ::testing::AssertionResult SimilarDrawing(const Image& expected, const Image& actual,
                                                        const DrawingTolerance& tolerance = {});

// The bounding box of a picture's ink (luma below half), inclusive pixel edges; right
// and bottom -1 for a picture without ink.
struct InkBox {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  [[nodiscard]] bool empty() const { return right < 0; }
  [[nodiscard]] int32_t width() const { return empty() ? 0 : right - left + 1; }
  [[nodiscard]] int32_t height() const { return empty() ? 0 : bottom - top + 1; }
};
[[nodiscard]] InkBox InkBoxOf(const Image& image);
// The picture cut to its ink box (the picture as it is when it has no ink).
[[nodiscard]] Image CutToInk(const Image& image);
// The share of the ink box's pixels that are ink (0 without ink): a filled shape's
// share is high, its outline's small.
[[nodiscard]] double InkShareOf(const Image& image);

// Any picture file GraphicsMagick reads, as 24-bit colour through a PPM file in the
// environment.
[[nodiscard]] ::testing::AssertionResult ReadPictureWithGm(const FilterTestEnv& env,
                                                           const std::string& path, Image* out);

// The first bitmap wmf2svg writes out of the metafile, read through GraphicsMagick.
[[nodiscard]] ::testing::AssertionResult ExtractMetafileBitmap(const FilterTestEnv& env,
                                                               const std::string& wmf, Image* out);
// The metafile as wmf2gd -t png draws it, read through GraphicsMagick; with maxSide, at
// the largest size of its proportions that fits maxSide x maxSide (wmf2gd draws at 72
// dpi, where thin lines fade).
[[nodiscard]] ::testing::AssertionResult RenderMetafileWithLibwmf(const FilterTestEnv& env,
                                                                  const std::string& wmf,
                                                                  Image* out, int maxSide = 0);

// A plotter file as hp2xx draws it (PNG, every pen black), read through GraphicsMagick.
[[nodiscard]] ::testing::AssertionResult RenderPlotWithHp2xx(const FilterTestEnv& env,
                                                             const std::string& plot, Image* out);

// An EPS file as ghostscript draws it, cut to its bounding box (-dEPSCrop), at dpi dots
// per inch: png16m in colour (CMYK by the plain formulas, -dUseFastColor), pnggray in
// grey; read through GraphicsMagick as 24-bit colour.
[[nodiscard]] ::testing::AssertionResult RenderEpsWithGhostscript(const FilterTestEnv& env,
                                                                  const std::string& eps, double dpi,
                                                                  bool grey, Image* out);

// The first bitmap wpg2svg embeds in its picture of a WPG file, read through GraphicsMagick.
[[nodiscard]] ::testing::AssertionResult ExtractWpgBitmap(const FilterTestEnv& env,
                                                          const std::string& wpg, Image* out);
// The WPG file as wpg2svg describes it, drawn by rsvg-convert at width x height on white.
[[nodiscard]] ::testing::AssertionResult RenderWpgWithLibwpg(const FilterTestEnv& env,
                                                             const std::string& wpg, int width,
                                                             int height, Image* out);
// --- CGM ---

// 16-bit big-endian words.
[[nodiscard]] Bytes Words(std::initializer_list<int32_t> words);
// A string parameter: its length byte and characters.
[[nodiscard]] Bytes CgmString(std::string_view text);
// TEXT parameters: the point, the final flag and the string.
[[nodiscard]] Bytes TextParams(int16_t x, int16_t y, std::string_view text);
// APPEND TEXT parameters: the final flag and the string.
[[nodiscard]] Bytes AppendParams(std::string_view text);

class CgmFile {
 public:
  // A short-form element of class cls and id (its pad byte added after an odd length).
  CgmFile& Short(uint16_t cls, uint16_t id, const testkit::Bytes& params);
  CgmFile& Words(uint16_t cls, uint16_t id, std::initializer_list<int32_t> words) {
    return Short(cls, id, testkit::Words(words));
  }
  // A long-form element, one partition per entry.
  CgmFile& Long(uint16_t cls, uint16_t id, const std::vector<Bytes>& partitions);
  CgmFile& Raw(const testkit::Bytes& raw);
  CgmFile& End() { return Short(0, 2, {}); }
  [[nodiscard]] const testkit::Bytes& bytes() const { return bytes_; }

 private:
  testkit::Bytes bytes_;
};

struct CgmElement {
  uint16_t code = 0;  // class << 12 | id
  bool longForm = false;
  uint16_t length = 0;  // the header's length (short form) or the partitions' sum
  Bytes params;
};
// Every element of the metafile in order; a failure names the first one that does not
// frame (a header, partition or pad past the end).
[[nodiscard]] ::testing::AssertionResult WalkCgmElements(const Bytes& metafile,
                                                         std::vector<CgmElement>* out);

// --- Windows metafiles ---

struct WmfRecordWords {
  uint16_t function = 0;
  std::vector<uint16_t> params;
  friend bool operator==(const WmfRecordWords&, const WmfRecordWords&) = default;
};

struct WmfContents {
  bool placeable = false;
  formats::wmf::PlaceableHeader box;
  uint16_t checksum = 0;
  formats::wmf::MetaHeader header;
  std::vector<WmfRecordWords> records;  // the end record not included
  size_t fileBytes = 0;
  std::string error;  // "" when the file ends with its end record and nothing is short
  [[nodiscard]] std::vector<uint16_t> Functions() const;
  // The records of one function, in order.
  [[nodiscard]] std::vector<WmfRecordWords> Of(uint16_t function) const;
};
[[nodiscard]] WmfContents DecodeWmf(const Bytes& bytes);
// "0x02fa {0, 0, 0, 0, 0}" per record, one a line.
[[nodiscard]] std::string DumpWmf(const WmfContents& contents);

// A metafile of the records and an end record: the metafile header (size, objects, the
// largest record) and, when box is given, the placeable header before it.
[[nodiscard]] Bytes BuildWmf(const std::vector<WmfRecordWords>& records, uint16_t objects = 10,
                             const formats::wmf::PlaceableHeader* box = nullptr);
// Bytes packed two to a word, the first in the low byte (text, DIB headers).
[[nodiscard]] std::vector<uint16_t> WordsOfBytes(const Bytes& bytes);

// --- KMX pictures ---

// The header item's fields a test sets; the rest as EncodeKmxHeader writes them.
struct KmxHeaderFields {
  uint16_t flags = engine::kHeaderVector;
  int32_t width = 800;
  int32_t height = 600;
  uint8_t depth = 1;
  uint8_t paletteFlags = 0;
  uint16_t pitch = 0;
  int16_t originY = 0;
};
// An indexed file of 32-bit sizes: the header word, the directory, then the items.
[[nodiscard]] Bytes KmxFile(const std::vector<std::pair<int16_t, Bytes>>& items,
                            uint16_t typeWord = 0x8001);
// The header item (88 bytes, cut or padded to size).
[[nodiscard]] Bytes KmxHeaderItem(const KmxHeaderFields& h, size_t size = 88);
// The declared-operator item: the words, flavour 0, and the end entry.
[[nodiscard]] Bytes KmxDeclaredItem(const std::vector<uint16_t>& ops);
// The operator stream item and its end item.
[[nodiscard]] Bytes KmxStreamItem(const std::vector<Item>& items);
// A page of width x height units holding one monochrome text screen of columns x rows
// blank cells: black, but those listed (column, row) grey.
[[nodiscard]] Bytes KmxTextScreenFile(uint16_t columns, uint16_t rows,
                                      const std::vector<std::pair<int, int>>& grey, int32_t width,
                                      int32_t height);

// --- Drawings ---

// A DXF drawing of extents (0, 0) to (w, h) holding one closed square of side `side`
// with its corner at (x, y).
[[nodiscard]] Bytes DxfSquareDrawing(int w, int h, int x, int y, int side);

// --- Clipboard files ---

struct ClipEntry {
  uint16_t format = 0;  // the clipboard format
  Bytes data;
};
// A clipboard file: its header, one directory entry per entry (named "Entry <i>") and
// the entries' data after the directory, in order.
[[nodiscard]] Bytes BuildClp(const std::vector<ClipEntry>& entries);

}  // namespace krpls::testkit
