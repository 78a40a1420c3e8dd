// WPG writer: version 1 files, as graphic records for a vector picture or as one
// run-length bitmap of the first kind for a raster (or, with WPGRVFORCE "R", a
// rasterised vector picture).
//
// Settings: WPGDEP (depth, raised to 1, 4 or 8), WPGFLAV ("WPWIN" builds the palette
// from the source's colours; anything else takes the default WPG palette), the
// source's tag + WPGCOG ("G": 16 greys at 4 bits, outside "WPWIN"), WPGRVFORCE.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/wpg.h"
#include "formats/metafile/wpg_internal.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using namespace wpg;  // the record types and font words

constexpr uint8_t kFileHeader[16] = {0xFF, 0x57, 0x50, 0x43, 16, 0, 0, 0,
                                     1,    0x16, 1,    0,    0,  0, 0, 0};

constexpr int32_t kUnitsPerInch = 1200;
// Larger picture sides make WriteHead halve the output size, which keeps both sides in the Start
// record below 32768.
constexpr int32_t kMaxStartSide = 32000;
// Five bytes held open for the bitmap record's length. CloseWpgWriter overwrites them in place
// with a length of the same five bytes, so the two sizes must stay equal.
constexpr uint8_t kPlaceholderLength[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kRepeatCode = 0;
constexpr size_t kMaxRepeat = 255;
// A run code is 0x80 plus the count in the low seven bits, so 127 is the longest run and gives the
// code 0xFF.
constexpr size_t kMaxRun = 127;
// Runs of 0xFF bytes have a code of their own, with the count in a full byte.
constexpr size_t kMaxFfRun = 255;
// A literal code is the bare count with the top bit clear; from 128 on it would read as a run.
constexpr size_t kMaxLiteral = 127;

constexpr char kDepthKey[] = "WPGDEP";
constexpr char kFlavourKey[] = "WPGFLAV";
constexpr char kForceKey[] = "WPGRVFORCE";
constexpr char kGreyKeySuffix[] = "WPGCOG";

// Inverses of the reader's tables: an item value (index 0 is -1) to the WPG value;
// values beyond a table take its "0" entry.
constexpr uint8_t kFillStyles[] = {0, 1, 0, 11, 2, 26, 5, 10, 20, 23};
constexpr uint8_t kLineStyles[] = {0, 1, 2, 7, 3, 3, 4, 6, 0};
constexpr uint8_t kMarkerTypes[] = {0, 3, 1, 2, 3, 5, 9, 8, 4};

// Shifts the value by one, because entry 0 of each table stands for -1. With kFillStyles, 3 picks
// entry 4 and gives 2, while 20 lies beyond the table and gives entry 1, the one for value 0.
template <size_t N>
uint8_t Lookup(const uint8_t (&table)[N], int value) {
  const int index = value + 1;
  return index >= 0 && index < static_cast<int>(N) ? table[index] : table[1];
}

// The header gets a bare pointer to a copy of this list and no count, so the {0, 0} pair has to
// remain the last entry.
const engine::DeclaredOp kDeclaredOps[] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {26, 3}, {8, 0}, {15, 0}, {14, 0}, {38, 0x1F07}, {29, 0},
    {49, 0}, {16, 0}, {17, 0}, {32, 0}, {31, 0}, {7, 6}, {5, 6},  {45, 0}, {44, 0},      {0, 0},
};

// Holds the attributes in effect beside the ones last written. Setting operators change the first
// group without output; a drawing operator compares the two and writes an attribute record when
// they differ.
struct VectorState {
  int16_t x = 0, y = 0;  // the current point
  uint8_t lineColour = 0, textColour = 0;
  uint8_t lineStyle = 1;
  uint16_t lineWidth = 1;
  // ANDed with the line style for polygons and pies: 0xFF keeps the style, 0 turns it into style
  // 0. Lines, polylines and arcs ignore it.
  uint8_t edgeMask = 0xFF;
  uint8_t fillStyle = 1, fillColour = 0;
  uint16_t markerSize = 1;
  int16_t charWidth = 0, charHeight = 0;
  uint16_t fontWord = kFontCourier;
  uint8_t alignH = 0, alignV = 3;
  uint16_t textAngle = 0;
  uint8_t lastLineColour = 255, lastLineStyle = 255;
  // Wider than the 16-bit width it is compared with, so -1 matches no real width and the first
  // line drawn writes its attributes. lastFontWord does the same for the first text.
  int32_t lastLineWidth = -1;
  uint8_t lastFillStyle = 255, lastFillColour = 255;
  int32_t lastCharWidth = -1, lastCharHeight = -1, lastFontWord = -1;
  uint8_t lastAlignH = 255, lastAlignV = 255, lastTextColour = 255;
  uint16_t lastTextAngle = 0;
};

struct WpgWriterState {
  // The first error of opening or writing. It is returned again by later write calls and makes
  // closing skip the length and the end record.
  Result failure = kOk;
  // Rows equal to the row above that are counted but not yet in the stream; it stays below 255
  // between rows.
  size_t pendingRepeats = 0;
  // The last row of the band before, so that a repeat can carry on across a band boundary.
  std::vector<uint8_t> previousRow;
  bool previousRowValid = false;          // the bitmap's first row repeats nothing
  core::StreamOffset lengthPosition = 0;  // the bitmap record's length; 0 for vector files
  // Owned here, though the destination header refers to it too; it is freed on closing.
  uint8_t* palette = nullptr;
  // The header points into this vector's storage, so it must not grow or be reassigned after
  // opening.
  std::vector<engine::DeclaredOp> declared;
  VectorState vector;
};

WpgWriterState* WriterStateOf(ImageHeader* h) {
  return h ? static_cast<WpgWriterState*>(h->filterState) : nullptr;
}

Result WriteWpgLength(ImageHeader* dst, uint32_t length) {
  uint8_t bytes[5];
  return WriteAll(dst->stream, bytes, EncodeWpgLength(length, bytes));
}

// Writes the type byte, the length and then the data, so the whole body has to be built first.
// Empty data gives a record of length 0, as for the end record.
Result WriteRecord(ImageHeader* dst, uint8_t type, const std::vector<uint8_t>& data) {
  if (Result r = WriteAll(dst->stream, &type, 1)) return r;
  if (Result r = WriteWpgLength(dst, static_cast<uint32_t>(data.size()))) return r;
  return WriteAll(dst->stream, data.data(), data.size());
}

// --- Open ---

uint8_t WriterDepth(const ImageHeader& src, const ImageHeader& dst) {
  // With no depth set and no palette in the source, the depth is 8 whatever the header says.
  // Otherwise it is rounded up to a depth the format takes: 2 becomes 4, 5 becomes 8, and 24 is
  // cut to 8.
  int depth = dst.bitsPerPixel;
  if (core::GetTagInt(dst.tags, kDepthKey) == 0 && !(src.paletteFlags & engine::kPalettePresent)) {
    depth = 8;
  }
  if (depth > 8) depth = 8;
  if (depth <= 1) return 1;
  return depth <= 4 ? 4 : 8;
}

// The comparison ignores case, and a setting that is absent matches no value.
bool SettingIs(const core::TagList* tags, const char* key, const char* value) {
  const char* text = core::GetTag(tags, key);
  return text && core::StrCmpNoCase(text, value) == 0;
}

// Fills the palette by one of three routes and attaches it to the destination. The depth is in and
// out: the grey route replaces it with 4, so the caller must use the value left here for the
// colour count and the bitmap.
Result BuildPalette(ImageHeader* src, ImageHeader* dst, WpgWriterState& s, uint8_t* depth) {
  // Stored in the state before any step that can fail, so that closing releases it after an error
  // as well.
  s.palette = static_cast<uint8_t*>(core::MemAlloc(wpg::kPaletteBytes));
  if (!s.palette) return kErrOutOfMemory;
  std::string greyKey = std::string(src->tag) + kGreyKeySuffix;
  uint8_t flags = engine::kPalettePresent;
  if (SettingIs(dst->tags, kFlavourKey, "WPWIN")) {
    // BuildOutputPalette is given just the two headers, so the buffer and depth must be attached
    // to the destination before the call.
    SetIndexedPalette(dst, s.palette, *depth);
    if (Result r = raster::BuildOutputPalette(*src, *dst)) return r;
  } else if (SettingIs(dst->tags, greyKey.c_str(), "G")) {
    *depth = 4;
    // Sets red, green and blue together to 16 * i: entry 1 is 16, entry 15 is 240.
    for (int i = 0; i < 16; ++i) std::memset(s.palette + 3 * i, i * 256 / 16, 3);
  } else {
    if (Result r = wpg::LoadDefaultWpgPalette(*dst, s.palette)) return r;
    flags = engine::kPalettePresent | engine::kPaletteFixed;
  }
  // Attached here for all three routes, since the depth and the flags are final by now.
  SetIndexedPalette(dst, s.palette, *depth, flags);
  return kOk;
}

// Converts pixels to 1/1200 inch: 600 pixels at 300 dpi become 2400. The product is taken in 64
// bits because a width above about 1.79 million would overflow 32 bits.
void StartSize(const ImageHeader& dst, int32_t* w, int32_t* h) {
  *w = static_cast<int32_t>(int64_t{dst.width} * kUnitsPerInch / engine::PitchToDpi(dst.pitchX));
  *h = static_cast<int32_t>(int64_t{dst.height} * kUnitsPerInch / engine::PitchToDpi(dst.pitchY));
}

// Writes everything that precedes the picture data and sets the header to the form in which the
// data is to arrive. The order is the order in the file: file header, font dictionary, Start,
// colour map, palette indices, then the bitmap's opening for a raster.
Result WriteHead(ImageHeader* src, ImageHeader* dst, WpgWriterState& s) {
  if (Result r = WriteAll(dst->stream, kFileHeader, sizeof kFileHeader)) return r;
  if (Result r = wpg::CreateFontDictionary(dst, true)) return r;
  uint8_t depth = WriterDepth(*src, *dst);
  if (Result r = BuildPalette(src, dst, s, &depth)) return r;
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  int32_t w = 0, h = 0;
  StartSize(*dst, &w, &h);
  // Halves the output size itself, not just the numbers written, so the picture arrives at the
  // smaller size. 10000 pixels at 300 dpi measure 40000 units; one halving gives 5000 pixels and
  // 20000 units.
  while (w > kMaxStartSide || h > kMaxStartSide) {
    dst->width >>= 1;
    dst->height >>= 1;
    StartSize(*dst, &w, &h);
  }
  std::vector<uint8_t> data;
  core::ByteWriter out(data);
  out.PutU8(1);
  out.PutU8(0);
  out.PutU16Le(static_cast<uint16_t>(w));
  out.PutU16Le(static_cast<uint16_t>(h));
  if (Result r = WriteRecord(dst, kStart, data)) return r;

  // From here on this value, not the source's kind, decides the form of the file; it also sets the
  // header flag by which WriteWpgRecords chooses its route.
  const bool raster = (src->flags & engine::kHeaderRaster) || SettingIs(dst->tags, kForceKey, "R");
  size_t colours = size_t{1} << depth;
  if (raster && depth == 1) {
    // A 1-bit bitmap gets a 16-entry map: black, then white.
    colours = 16;
    std::memset(s.palette, 0, 3);
    std::memset(s.palette + 3, 0xFF, 3 * 15);
    // The search above ran on the palette before it was overwritten, so both indices are set again
    // to agree with the new map; the palette index record below writes them.
    dst->blackIndex = 0;
    dst->whiteIndex = 1;
  }
  data.clear();
  out = core::ByteWriter(data);
  out.PutU16Le(0);
  out.PutU16Le(static_cast<uint16_t>(colours));
  // Three bytes a colour: 48 bytes for 16 colours, 768 for 256.
  out.PutBytes(s.palette, 3 * colours);
  if (Result r = WriteRecord(dst, kColourMap, data)) return r;

  data.clear();
  out = core::ByteWriter(data);
  out.PutU8(static_cast<uint8_t>(dst->whiteIndex));
  out.PutU8(static_cast<uint8_t>(dst->blackIndex));
  out.PutU16Le(0);
  out.PutU16Le(0);
  out.PutU16Le(static_cast<uint16_t>(w));
  out.PutU16Le(static_cast<uint16_t>(h));
  if (Result r = WriteRecord(dst, kPaletteIndices, data)) return r;

  if (!raster) {
    dst->flags = engine::kHeaderVector | engine::kHeaderYUp;
    // The vector picture is set to the size in 1/1200 inch, so coordinates arrive in file units
    // and are written unscaled. The size must be in place before the origin is scaled to it.
    dst->width = w;
    dst->height = h;
    engine::ScaleOriginToSize(src, dst);
    return kOk;
  }
  // Has to come before the casts to 16 bits below, which would otherwise cut off the high bits of
  // a large side.
  if (!SidesFitSixteenBits(dst)) return kErrImageTooWide;
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  // Must hold one full stored row, padding included: the band writer compares and copies that many
  // bytes.
  s.previousRow.assign(raster::PackedRowBytes(static_cast<uint16_t>(dst->width), depth), 0);
  // The record is opened by hand because WriteRecord needs the whole body, while the coded size is
  // known only after the last band.
  const uint8_t type = kBitmap1;
  if (Result r = WriteAll(dst->stream, &type, 1)) return r;
  // Taken after the type byte, so it is the place of the length field itself. The file header is
  // already written, so the position is not 0 and 0 can mean that there is no bitmap.
  s.lengthPosition = dst->stream->position;
  if (Result r = WriteAll(dst->stream, kPlaceholderLength, sizeof kPlaceholderLength)) return r;
  data.clear();
  out = core::ByteWriter(data);
  out.PutU16Le(static_cast<uint16_t>(dst->width));
  out.PutU16Le(static_cast<uint16_t>(dst->height));
  out.PutU16Le(depth);
  out.PutU16Le(static_cast<uint16_t>(engine::PitchToDpi(dst->pitchX)));
  out.PutU16Le(static_cast<uint16_t>(engine::PitchToDpi(dst->pitchY)));
  // These ten bytes belong to the record's body and count in its length.
  return WriteAll(dst->stream, data.data(), data.size());
}

// --- Bitmap rows ---

void PutRepeat(std::vector<uint8_t>& out, size_t count) {
  out.push_back(kRepeatCode);
  out.push_back(static_cast<uint8_t>(count));
}

// 200 bytes of 0x41 become FF 41 C9 41, that is 127 and 73. 300 bytes of 0xFF become 80 FF 80 2D,
// that is 255 and 45. The code 0x80 is free to mark 0xFF runs because an ordinary run has a count
// of at least 1 in its low bits.
void PutRun(std::vector<uint8_t>& out, uint8_t value, size_t count) {
  if (value == 0xFF) {
    for (; count >= kMaxFfRun; count -= kMaxFfRun) out.insert(out.end(), {0x80, 0xFF});
    if (count) out.insert(out.end(), {0x80, static_cast<uint8_t>(count)});
    return;
  }
  for (; count >= kMaxRun; count -= kMaxRun) out.insert(out.end(), {0xFF, value});
  if (count) out.insert(out.end(), {static_cast<uint8_t>(0x80 | count), value});
}

// 130 bytes become 7F with 127 bytes, then 03 with 3 bytes.
void PutLiteral(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
  for (; count >= kMaxLiteral; count -= kMaxLiteral, bytes += kMaxLiteral) {
    out.push_back(static_cast<uint8_t>(kMaxLiteral));
    out.insert(out.end(), bytes, bytes + kMaxLiteral);
  }
  // A count byte of 0 is the repeat code, so an empty group must write nothing.
  if (!count) return;
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), bytes, bytes + count);
}

// The codes of one row: a repeat of the row above, or runs of two or more equal bytes
// and literal groups that stop where such a run begins.
Result EncodeWpgBitmapRow(ImageHeader* dst, WpgWriterState& s, const uint8_t* row, size_t unpadded,
                          size_t stored, const uint8_t* above) {
  std::vector<uint8_t> out;
  // The whole stored row is compared, padding included, although only the unpadded bytes are coded
  // below.
  if (s.previousRowValid && std::memcmp(row, above, stored) == 0) {
    // The count must fit one byte, so a full 255 is written at once and counting restarts; until
    // then a repeated row adds nothing to the stream.
    if (++s.pendingRepeats == kMaxRepeat) {
      PutRepeat(out, kMaxRepeat);
      s.pendingRepeats = 0;
    }
    return WriteAll(dst->stream, out.data(), out.size());
  }
  s.previousRowValid = true;
  // Held repeats refer to the row before this one, so they must go out ahead of its codes.
  if (s.pendingRepeats) {
    PutRepeat(out, s.pendingRepeats);
    s.pendingRepeats = 0;
  }
  for (size_t i = 0; i < unpadded;) {
    size_t run = 1;
    while (i + run < unpadded && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      PutRun(out, row[i], run);
      i += run;
      continue;
    }
    // The row 41 41 42 43 43 gives 82 41, then 02 42 43, then 01 43: the first 43 differs from 42
    // and joins the group, and the second is left alone at the end of the row.
    size_t end = i + 1;
    while (end < unpadded && row[end] != row[end - 1]) ++end;
    // The group ends before the byte that equals its predecessor: that one opens a run.
    PutLiteral(out, row + i, end - i);
    i = end;
  }
  return WriteAll(dst->stream, out.data(), out.size());
}

// Bands must come in row order, since each is coded against the last row of the one before.
Result WriteWpgBitmapBand(ImageHeader* dst, WpgWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  // previousRow and the bitmap's opening were made for this width and depth, so a band of another
  // shape is refused.
  if (band.width != static_cast<uint32_t>(dst->width) ||
      raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(dst->bitsPerPixel)) {
    return kErrInvalidOp;
  }
  const size_t bits = size_t{dst->bitsPerPixel} * band.width;
  // Coded rows end on a byte, while rows in the band are padded to 16 bits. A width of 13 at 4
  // bits is 52 bits: 7 bytes are coded and 8 are stored.
  const size_t unpadded = (bits + 7) / 8;
  const size_t stored = (bits + 15) / 16 * 2;
  // Checked before any row is read, so a short payload cannot lead the loop past its end.
  if (payload.size() < raster::kBandHeaderBytes + stored * band.rows) return kErrInvalidOp;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* row = data + y * stored;
    // The first row of a band has its predecessor in the saved copy, the others directly before
    // them in the payload.
    const uint8_t* above = y == 0 ? s.previousRow.data() : row - stored;
    if (Result r = EncodeWpgBitmapRow(dst, s, row, unpadded, stored, above)) return r;
  }
  if (band.rows) std::memcpy(s.previousRow.data(), data + (band.rows - 1) * stored, stored);
  // After the band that reaches the picture's last row, the repeats still held are written; no
  // later row would bring them out.
  if (int32_t{band.firstRow} + band.rows >= dst->height + dst->originY) {
    std::vector<uint8_t> out;
    PutRepeat(out, s.pendingRepeats);
    s.pendingRepeats = 0;
    return WriteAll(dst->stream, out.data(), out.size());
  }
  return kOk;
}

// --- Vector records ---

uint16_t ArcDegrees(uint16_t units) {
  // A full turn is 65536 units: 16384 gives 90, and 65535 rounds up to 360.
  return static_cast<uint16_t>(std::floor(units * 360.0 / 65536.0 + 0.5));
}

uint16_t TextDegrees(uint16_t units) {
  // Read as signed, so 0xC000 is -90 degrees and is brought to 270 by the loop below.
  const double d = static_cast<int16_t>(units) * 360.0 / 65536.0;
  int32_t degrees = static_cast<int32_t>(d);
  if (d - degrees >= 0.5) ++degrees;
  while (degrees < 0) degrees += 360;
  return static_cast<uint16_t>(degrees);
}

// Widths are in 1/1200 inch, drawn as such by players (libwpg): the engine's hairline of
// one unit would fade to nothing, so no line is written thinner than a printer's point.
constexpr uint16_t kThinnestLine = kUnitsPerInch / 72;

// The integer division makes the floor 16 units: a width of 1 is written as 16, a width of 40
// stays as it is.
uint16_t WrittenWidth(uint16_t width) { return std::max(width, kThinnestLine); }

// Writes a record only if colour, style or width differs from the last one written. Callers pass
// masked for shapes whose outline can be hidden, the polygon and the pie.
Result LineAttributes(ImageHeader* dst, VectorState& v, bool masked) {
  const uint8_t style = masked ? (v.edgeMask & v.lineStyle) : v.lineStyle;
  if (v.lastLineColour == v.lineColour && v.lastLineStyle == style &&
      v.lastLineWidth == v.lineWidth) {
    return kOk;
  }
  v.lastLineColour = v.lineColour;
  v.lastLineStyle = style;
  v.lastLineWidth = v.lineWidth;
  std::vector<uint8_t> data;
  core::ByteWriter w(data);
  w.PutU8(style);
  w.PutU8(v.lineColour);
  w.PutU16Le(WrittenWidth(v.lineWidth));
  return WriteRecord(dst, kLineAttributes, data);
}

// The style is a parameter so that open shapes can ask for 0 without losing the fill style in
// effect, which the next polygon or pie compares and writes again.
Result FillAttributes(ImageHeader* dst, VectorState& v, uint8_t style) {
  if (v.lastFillStyle == style && v.lastFillColour == v.fillColour) return kOk;
  v.lastFillStyle = style;
  v.lastFillColour = v.fillColour;
  return WriteRecord(dst, kFillAttributes, {style, v.fillColour});
}

Result PointsRecord(ImageHeader* dst, VectorState& v, uint16_t op, engine::PayloadView payload,
                    uint8_t type) {
  engine::PolyRecord poly;
  if (Result r = engine::ReadPoly(op, payload, &poly)) return r;
  // Attributes apply to the records that follow them, so both must be written before the shape.
  if (Result r = LineAttributes(dst, v, type == kPolygon)) return r;
  // An open polyline is hollow as an arc is: players (libwpg) fill it with the brush in
  // effect otherwise.
  if (Result r = FillAttributes(dst, v, type == kPolygon ? v.fillStyle : uint8_t{0})) return r;
  std::vector<uint8_t> data;
  core::ByteWriter w(data);
  w.PutU16Le(static_cast<uint16_t>(poly.points.size()));
  for (size_t i = 0; i < poly.points.size(); ++i) {
    w.PutI16Le(static_cast<int16_t>(poly.points[i].x));
    w.PutI16Le(static_cast<int16_t>(poly.points[i].y));
  }
  // The last point becomes the current point, from which a following line starts; with no points
  // it stays where it was.
  if (!poly.points.empty()) {
    v.x = static_cast<int16_t>(poly.points[poly.points.size() - 1].x);
    v.y = static_cast<int16_t>(poly.points[poly.points.size() - 1].y);
  }
  return WriteRecord(dst, type, data);
}

Result EllipseRecord(ImageHeader* dst, VectorState& v, uint16_t rotation, uint16_t start,
                     uint16_t end, engine::FormatPoint radius, int flags) {
  // The centre written is the current point, which is not moved. Equal angles stand for the whole
  // ellipse: a start and end of 16384 both give 90 and are written as 0 to 360 with no flags.
  uint16_t a0 = ArcDegrees(start), a1 = ArcDegrees(end);
  if (a0 == a1) {
    a0 = 0;
    a1 = 360;
    flags = 0;
  }
  std::vector<uint8_t> data;
  core::ByteWriter w(data);
  w.PutI16Le(v.x);
  w.PutI16Le(v.y);
  w.PutI16Le(static_cast<int16_t>(radius.x));
  w.PutI16Le(static_cast<int16_t>(radius.y));
  w.PutU16Le(ArcDegrees(rotation));
  w.PutU16Le(a0);
  w.PutU16Le(a1);
  w.PutU16Le(static_cast<uint16_t>(flags));
  return WriteRecord(dst, kEllipse, data);
}

Result TextRecords(ImageHeader* dst, VectorState& v, engine::PayloadView payload) {
  std::string_view text;
  if (Result r = engine::ReadText(payload, &text)) return r;
  if (v.edgeMask == 0) {
    std::vector<uint8_t> data;
    core::ByteWriter w(data);
    w.PutU8(v.lineStyle);
    w.PutU8(v.lineColour);
    w.PutU16Le(WrittenWidth(v.lineWidth));
    if (Result r = WriteRecord(dst, kLineAttributes, data)) return r;
    v.lastLineStyle = 0;
  }
  // One record carries all these values, so a change in any of them writes it again in full.
  if (v.charWidth != v.lastCharWidth || v.charHeight != v.lastCharHeight ||
      v.fontWord != v.lastFontWord || v.alignH != v.lastAlignH || v.alignV != v.lastAlignV ||
      v.textColour != v.lastTextColour || v.textAngle != v.lastTextAngle) {
    v.lastCharWidth = v.charWidth;
    v.lastCharHeight = v.charHeight;
    v.lastFontWord = v.fontWord;
    v.lastAlignH = v.alignH;
    v.lastAlignV = v.alignV;
    v.lastTextColour = v.textColour;
    v.lastTextAngle = v.textAngle;
    std::vector<uint8_t> data;
    core::ByteWriter w(data);
    w.PutI16Le(v.charWidth);
    w.PutI16Le(v.charHeight);
    w.PutFill(0, 10);
    w.PutU16Le(v.fontWord);
    w.PutU8(0);
    w.PutU8(v.alignH);
    w.PutU8(v.alignV);
    w.PutU8(v.textColour);
    w.PutU16Le(v.textAngle);
    if (Result r = WriteRecord(dst, kTextAttributes, data)) return r;
  }
  // The count and the position take 6 bytes, so cutting the text at 65529 bytes keeps the record's
  // body within 65535.
  const size_t n = std::min<size_t>(text.size(), 0xFFFF - 6);
  std::vector<uint8_t> data;
  core::ByteWriter w(data);
  w.PutU16Le(static_cast<uint16_t>(n));
  w.PutI16Le(v.x);
  w.PutI16Le(v.y);
  w.PutBytes(text.data(), n);
  return WriteRecord(dst, kText, data);
}

uint8_t AlignH(uint8_t h) {
  return h == engine::kAlignCentre ? 1 : h == engine::kAlignRight ? 2 : 0;
}

// The state's initial vertical value of 3 equals the result for kAlignBottom; an alignment not
// listed gives 0.
uint8_t AlignV(uint8_t v) {
  switch (v) {
    case engine::kAlignBottom:
      return 3;
    case engine::kAlignCellCentre:
      return 1;
    case engine::kAlignCapTop:
      return 2;
    case engine::kAlignCellTop:
      return 4;
    default:
      return 0;
  }
}

// Any identifier other than 1 and 2 is written as Times.
uint16_t FontWord(uint16_t id) {
  return id == 1 ? kFontCourier : id == 2 ? kFontHelvetica : kFontTimes;
}

// The first switch takes operators that draw or have a payload of their own form; the rest fall
// through to the second, which reads one word. Setting operators change only the state, and their
// effect reaches the file with the next drawing operator.
Result VectorItem(ImageHeader* dst, VectorState& v, uint16_t op, engine::PayloadView payload) {
  uint16_t word = 0;
  switch (static_cast<GraphicalOp>(engine::OpNumber(op))) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo: {
      engine::FormatPoint p;
      if (Result r = engine::ReadPointOp(op, payload, &p)) return r;
      const auto x = static_cast<int16_t>(p.x), y = static_cast<int16_t>(p.y);
      // A move writes nothing and just sets the current point; a line is written from the old
      // point to the new one, so the point must be updated afterwards.
      if (engine::IsOp(op, GraphicalOp::LineTo)) {
        if (Result r = LineAttributes(dst, v, false)) return r;
        std::vector<uint8_t> data;
        core::ByteWriter w(data);
        w.PutI16Le(v.x);
        w.PutI16Le(v.y);
        w.PutI16Le(x);
        w.PutI16Le(y);
        if (Result r = WriteRecord(dst, kLine, data)) return r;
      }
      v.x = x;
      v.y = y;
      return kOk;
    }
    case GraphicalOp::Polygon:
      return PointsRecord(dst, v, op, payload, kPolygon);
    case GraphicalOp::Polyline:
      return PointsRecord(dst, v, op, payload, kPolyline);
    case GraphicalOp::Pie: {
      engine::PieRecord pie;
      if (Result r = engine::ReadPie(op, payload, &pie)) return r;
      if (Result r = LineAttributes(dst, v, true)) return r;
      if (Result r = FillAttributes(dst, v, v.fillStyle)) return r;
      // The flag written with a pie is 1 if its centre is the current point, the ellipse's own
      // centre, and 2 otherwise.
      const bool atCentre = pie.centre.x == v.x && pie.centre.y == v.y;
      return EllipseRecord(dst, v, pie.rotation, pie.startAngle, pie.endAngle, pie.radius,
                           atCentre ? 1 : 2);
    }
    case GraphicalOp::Arc: {
      engine::ArcRecord arc;
      if (Result r = engine::ReadArc(op, payload, &arc)) return r;
      if (Result r = LineAttributes(dst, v, false)) return r;
      if (Result r = FillAttributes(dst, v, 0)) return r;
      return EllipseRecord(dst, v, arc.rotation, arc.startAngle, arc.endAngle, arc.radius, 0);
    }
    case GraphicalOp::Text:
      return TextRecords(dst, v, payload);
    case GraphicalOp::Marker: {
      engine::MarkerRecord marker;
      if (Result r = engine::ReadMarker(payload, &marker)) return r;
      std::vector<uint8_t> data;
      core::ByteWriter w(data);
      w.PutU8(Lookup(kMarkerTypes, marker.shape));
      w.PutU8(static_cast<uint8_t>(marker.colorIndex));
      w.PutU16Le(v.markerSize);
      // Marker attributes are written anew for each marker, without a comparison with the last
      // ones.
      if (Result r = WriteRecord(dst, kMarkerAttributes, data)) return r;
      data.clear();
      w = core::ByteWriter(data);
      w.PutU16Le(1);
      w.PutI16Le(v.x);
      w.PutI16Le(v.y);
      return WriteRecord(dst, kPolymarker, data);
    }
    case GraphicalOp::CharSize: {
      engine::FormatPoint size;
      if (Result r = engine::ReadPointOp(op, payload, &size)) return r;
      v.charWidth = static_cast<int16_t>(size.x);
      v.charHeight = static_cast<int16_t>(size.y);
      return kOk;
    }
    case GraphicalOp::TextAlign: {
      engine::TextAlignRecord align;
      if (Result r = engine::ReadTextAlign(payload, &align)) return r;
      v.alignH = AlignH(align.horizontal);
      v.alignV = AlignV(align.vertical);
      return kOk;
    }
    case GraphicalOp::LineWidth: {
      double width = 1;
      if (Result r = engine::ReadLineWidth(op, payload, &width)) return r;
      // Clamped before the cast, because converting a double outside the 16-bit range is undefined
      // in C++.
      v.lineWidth = static_cast<uint16_t>(std::clamp(width, 0.0, 65535.0));
      return kOk;
    }
    default:
      break;
  }
  // An operator whose payload yields no word is passed over without an error.
  if (engine::ReadWord(payload, &word) != kOk) return kOk;
  const auto value = static_cast<int16_t>(word);
  switch (static_cast<GraphicalOp>(engine::OpNumber(op))) {
    case GraphicalOp::SelectFont:
      v.fontWord = FontWord(word);
      break;
    case GraphicalOp::PenColorIndex:
      // The pen colours both lines and text, and each has its own record to carry it.
      v.lineColour = v.textColour = static_cast<uint8_t>(word);
      break;
    case GraphicalOp::TextAngle:
      v.textAngle = TextDegrees(word);
      break;
    case GraphicalOp::LineStyle:
      // -1 is tested on the whole word, before the mask is applied, so that it still reaches entry
      // 0 of the table.
      v.lineStyle = Lookup(kLineStyles, value == -1 ? -1 : (word & engine::kLineStyleMask));
      break;
    case GraphicalOp::FillStyle:
      v.fillStyle = Lookup(kFillStyles, value);
      break;
    case GraphicalOp::FillColorIndex:
      v.fillColour = static_cast<uint8_t>(word);
      break;
    case GraphicalOp::MarkerSize:
      v.markerSize = word;
      break;
    case GraphicalOp::LineVisibility:
      v.edgeMask = word != engine::kLinesInvisible ? 0xFF : 0;
      break;
    default:
      break;
  }
  return kOk;
}

Result WriteWpgBitmap(ImageHeader* dst, WpgWriterState& s) {
  return WriteBandItems(dst, core::kOpPackedBand, [&](std::span<const uint8_t> payload) {
    return WriteWpgBitmapBand(dst, s, payload);
  });
}

// Reads items until none is left. A missing item means either the end or a read error, and the
// file's error state returned here tells the two apart.
Result WriteWpgVectorRecords(ImageHeader* dst, WpgWriterState& s) {
  for (;;) {
    if (Aborted(dst)) return kErrUserAbort;
    void* item = core::OpFileReadItem(dst->opFile);
    if (!item) return core::OpFileGetError(dst->opFile);
    const Result r = VectorItem(
        dst, s.vector, core::OpFileItemOperator(item),
        engine::PayloadView(static_cast<const uint8_t*>(item), core::OpFileItemLength(item)));
    (void)core::OpFileFreeItem(item);
    // The item is already freed at this point, so an error does not leak it.
    if (r != kOk) return r;
  }
}

}  // namespace

Result OpenWpgWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  auto* s = NewFilterState<WpgWriterState>();
  if (!s) return kErrOutOfMemory;
  // Attached before the head is written, so that CloseWpgWriter finds the state and frees it even
  // if opening fails further on.
  dst->filterState = s;
  s->declared.assign(std::begin(kDeclaredOps), std::end(kDeclaredOps));
  dst->declaredOps = s->declared.data();
  s->failure = WriteHead(src, dst, *s);
  return s->failure;
}

// After a failure nothing more is written and the same error is returned on each call.
Result WriteWpgRecords(ImageHeader* dst) {
  WpgWriterState* s = WriterStateOf(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  Result r = kOk;
  if (dst->flags & engine::kHeaderRaster) {
    r = WriteWpgBitmap(dst, *s);
  } else {
    r = WriteWpgVectorRecords(dst, *s);
  }
  if (r != kOk) s->failure = r;
  return r;
}

// Completes the file if no error occurred, and releases the writer's memory in either case. With
// no state attached it does nothing, so a second call does no harm.
Result CloseWpgWriter(ImageHeader* dst) {
  WpgWriterState* s = WriterStateOf(dst);
  if (!s) return kOk;
  Result r = s->failure;
  core::Stream* stream = dst->stream;
  if (r == kOk && s->lengthPosition != 0) {
    const core::StreamOffset end = stream->position;
    // Counts from behind the five length bytes to the end of the coded rows. It is taken before
    // the end record is written, which therefore stays outside.
    const auto length = static_cast<uint32_t>(end - s->lengthPosition - 5);
    // The long form: 0xFF, the high word with its top bit set, then the low word, each low byte
    // first. A length of 0x12345 gives FF 01 80 45 23. Short lengths use it too, since they must
    // fill the space held open.
    const uint8_t bytes[5] = {0xFF, static_cast<uint8_t>(length >> 16),
                              static_cast<uint8_t>(((length >> 24) & 0x7F) | 0x80),
                              static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    r = SeekToPosition(stream, s->lengthPosition);
    if (r == kOk) r = WriteAll(stream, bytes, sizeof bytes);
    // Back to the end, or the end record would overwrite the start of the bitmap.
    if (r == kOk) r = SeekToPosition(stream, end);
  }
  if (r == kOk) r = WriteRecord(dst, kEnd, {});
  engine::FreeFontDictionary(dst);
  // The header still refers to the palette and the operator list, so it is detached before their
  // memory goes.
  DetachFromState(dst, s->palette, s->declared.data());
  FreeBlock(s->palette);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return r;
}

engine::FilterDriver wpgWriterDriver = {OpenWpgWriter, WriteWpgRecords, CloseWpgWriter, ""};

}  // namespace krpls::formats
