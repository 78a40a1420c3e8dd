// The metafile test kit: what the metafile formats' tests share.
//
// - OpStream: an operator stream built item by item (with the declared list that goes
//   with it), and DumpItems, a readable listing of items for failure messages.
// - RenderOperatorStream: the stream drawn by the program's own rasterizer (through the
//   export of a vector test source into a BMP file) and read back.
// - SimilarInk: two pictures compared by ink (pixels darker than mid-grey): the share of
//   ink per cell of a grid and the ink's bounding box, each within a tolerance, the
//   pictures scaled to each other. Raster content is compared exactly with SamePixels.
// - libwmf as an outside reader: the bitmap wmf2svg extracts from a metafile, and the
//   picture wmf2gd renders of it.
// - Windows metafiles as lists of records: DecodeWmf takes a file apart, BuildWmf makes
//   one from records (header fields computed), for readers' fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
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

  [[nodiscard]] const std::vector<TestRecord>& records() const { return records_; }
  // One entry per distinct operator word, in order of first use, flavour 0.
  [[nodiscard]] std::vector<engine::DeclaredOp> declared() const;
  [[nodiscard]] std::vector<Item> items() const;

 private:
  std::vector<TestRecord> records_;
};

// "op 3 (16 bytes: 0a 00 ...)" per item, one a line, payloads cut after 32 bytes.
[[nodiscard]] std::string DumpItems(std::span<const Item> items);

// The stream, as the picture of a vector test source of width x height units, exported
// to path by the writer of tag, with these settings.
[[nodiscard]] ::testing::AssertionResult ExportOperatorStream(
    FilterTestEnv& env, const OpStream& stream, int32_t width, int32_t height, const char* tag,
    const std::string& path, const std::vector<core::TagAssignment>& settings = {});
// The file, read by the reader of srcTag, exported to path by the writer of dstTag, as
// the program converts files.
[[nodiscard]] ::testing::AssertionResult ConvertFile(FilterTestEnv& env, const std::string& source,
                                                     const char* srcTag, const std::string& path,
                                                     const char* dstTag,
                                                     const std::vector<core::TagAssignment>& settings = {});
// The file as the program draws it into a 24-bit BMP, read back.
[[nodiscard]] ::testing::AssertionResult RenderFile(FilterTestEnv& env, const std::string& source,
                                                    const char* srcTag, Image* out);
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

// The first bitmap wmf2svg writes out of the metafile, read through GraphicsMagick.
[[nodiscard]] ::testing::AssertionResult ExtractMetafileBitmap(const FilterTestEnv& env,
                                                               const std::string& wmf, Image* out);
// The metafile as wmf2gd -t png draws it, read through GraphicsMagick; with maxSide, at
// the largest size of its proportions that fits maxSide x maxSide (wmf2gd draws at 72
// dpi, where thin lines fade).
[[nodiscard]] ::testing::AssertionResult RenderMetafileWithLibwmf(const FilterTestEnv& env,
                                                                  const std::string& wmf,
                                                                  Image* out, int maxSide = 0);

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

}  // namespace krpls::testkit
