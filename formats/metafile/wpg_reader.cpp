// WPG reader: the 16-byte header of both versions, and the records of version 1 files
// (version 2 files go to wpg2_reader.cpp).
//
// A version 1 file's graphic records become vector items in open. Bitmaps of the
// second kind become op 37, op 23 and op 21 items among them (placed unrotated, with a
// notice when the file rotates them); a file whose only graphic is one unrotated
// bitmap becomes that bitmap. A bitmap of the first kind ends the reading: the picture
// is that raster, its run-length rows decoded one band per process call. Records of
// 65,536 bytes or more are skipped by their length.
#include "formats/metafile/wpg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/wpg_internal.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using wpg::ReaderState;
using namespace wpg;  // the record types and font words

// --- File layout ---

constexpr size_t kFileHeaderBytes = 16;
constexpr uint8_t kMagic[4] = {0xFF, 0x57, 0x50, 0x43};
// The major version is compared with header byte 10, the product with byte 8 and the file type
// with byte 9.
constexpr uint8_t kWpg2Major = 2;
constexpr uint8_t kWpg2Product = 1;
constexpr uint8_t kWpg2FileType = 0x16;

// Records read as a whole are at most this long; longer ones are skipped.
constexpr uint32_t kMaxRecordBytes = 65535;
// The fixed fields in front of the row codes. Dispatch reads exactly this many bytes, so the
// stream then stands on the first code. Bitmap2 uses only 16 of its 20 bytes, but all 20 have to
// be taken.
constexpr size_t kBitmap1FieldBytes = 10;
constexpr size_t kBitmap2FieldBytes = 20;

// Embedded bitmaps are decoded while open runs, and a few bytes of row repeats can stand
// for millions of rows: the bitmaps of one file may hold this many pixels in all.
constexpr uint64_t kMaxEmbeddedPixels = uint64_t{1} << 26;

constexpr uint16_t kVectorPitch = 846;
constexpr uint8_t kColourMapPaletteFlags = 0xA8;
constexpr uint16_t kStartBackgroundIndex = 15;
// A bitmap that states 0 dots per inch is given this density, which also keeps 0 out of the pitch
// calculation.
constexpr int32_t kZeroDpiReadsAs = 300;
constexpr uint16_t kFullTurnDegrees = 360;

constexpr uint16_t kRasterFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr uint16_t kVectorFlags = engine::kHeaderVector | engine::kHeaderYUp;

// --- Attribute tables (values beyond a table take its first entry) ---

constexpr int16_t kLineStyles[] = {-1, 0, 2, 3, 5, 2, 6, 2};
constexpr int16_t kMarkerShapes[] = {-1, 1, 2, 3, 7, 4, 1, 2, 6, 5};
constexpr int16_t kFillStyles[] = {1, 0, 3, 3, 3, 5, 5, 5, 6, 6, 6, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 7, 7, 7, 8, 8, 8, 4, 4, 4, 8, 8, 1, 1, 1, 1, 8, 3, 8};

template <size_t N>
int16_t Lookup(const int16_t (&table)[N], unsigned index) {
  // The index comes straight from the file, so it is tested before the table is touched.
  return index < N ? table[index] : table[0];
}

// The version 1 list, ended by {0, 0}. OpenWpg copies it into the state before it knows the
// version; the version 2 parser replaces the copy with its own.
const engine::DeclaredOp kDeclaredOps[] = {
    {1, 0},       {2, 0},  {3, 0},  {4, 0},  {26, 3}, {8, 0},  {15, 0}, {14, 0},
    {38, 0x1507}, {29, 0}, {30, 0}, {17, 0}, {36, 0}, {51, 0}, {31, 0}, {7, 6},
    {5, 6},       {56, 6}, {45, 0}, {44, 0}, {21, 0}, {37, 0}, {23, 0}, {0, 0},
};

// --- The interpreter of version 1 records ---

struct Wpg1Context {
  // The state of one version 1 reading: attribute records set it, drawing records use it, and
  // EndRecord decides from it what kind of picture the file is.
  ImageHeader* src = nullptr;
  ReaderState* state = nullptr;
  // Stays true while only unrotated bitmaps have been met, which is how EndRecord recognises a
  // lone bitmap.
  bool nothingDrawn = true;
  uint8_t fillStyle = 0;
  uint8_t fillColour = 0;
  uint8_t lineStyle = 0;
  uint8_t lineColour = 0;
  uint16_t lineWidth = 1;
  uint8_t markerType = 0;
  uint8_t markerColour = 0;
  uint16_t markerSize = 1;
  uint8_t textColour = 0;
  // The size from the start record, kept so that EndRecord can set it again for a vector picture.
  int32_t startWidth = 0;
  int32_t startHeight = 0;
  int bitmaps = 0;
  // The running total over the whole file, not the size of one bitmap.
  uint64_t embeddedPixels = 0;
  // Owned here. Bitmap2 frees the one before, and ParseWpg1Records frees the last after EndRecord
  // may have copied it.
  ImageHeader* clone = nullptr;  // the last embedded bitmap's header
  std::vector<uint8_t> record;
};

engine::Rgb Pal(const ReaderState& s, uint8_t index) {
  // Any 8-bit index is in range because the palette always has 768 bytes: index 255 uses bytes 765
  // to 767.
  const uint8_t* e = s.palette + 3 * size_t{index};
  return {e[0], e[1], e[2]};
}

int16_t Width16(uint16_t v) {
  // Widths above 32767 are held there, since a cast would make them negative.
  return vector::ClampToShort(v);
}

// Item angle units (1/65536 turn) of whole degrees, kept in 16 bits.
uint16_t AngleUnits(uint16_t degrees) {
  // 90 degrees give 16384. 360 degrees give 65536, which is 0 in 16 bits, so a full turn can't be
  // told from no turn afterwards; Ellipse therefore compares the degrees themselves.
  return static_cast<uint16_t>(static_cast<int64_t>(degrees * 65536.0 * (1.0 / 360.0)));
}

Result OutlineAttributes(Wpg1Context& c) {
  ImageHeader* h = c.src;
  if (c.lineStyle != 0) {
    if (Result r = WriteColorItem(h, GraphicalOp::LineColor, Pal(*c.state, c.lineColour))) return r;
    if (Result r = WriteWordItem(h, GraphicalOp::LineStyle,
                           static_cast<uint16_t>(Lookup(kLineStyles, c.lineStyle)))) {
      return r;
    }
    if (Result r = wpg::PutLineWidth(h, Width16(c.lineWidth))) return r;
  } else {
    // Line style 0 means no outline of its own, so the edge is drawn 1 wide in the fill colour and
    // blends into the shape.
    if (Result r = WriteColorItem(h, GraphicalOp::LineColor, Pal(*c.state, c.fillColour))) return r;
    if (Result r = wpg::PutLineWidth(h, 1)) return r;
  }
  if (Result r = WriteColorItem(h, GraphicalOp::FillColor, Pal(*c.state, c.fillColour))) return r;
  return WriteWordItem(h, GraphicalOp::FillStyle,
                 static_cast<uint16_t>(Lookup(kFillStyles, c.fillStyle)));
}

// The flag only swaps the order of the style and width items: a single line passes true, a
// polyline false. Both callers leave earlier when the line style is 0.
Result LineAttributes(Wpg1Context& c, bool styleFirst) {
  ImageHeader* h = c.src;
  if (Result r = WriteColorItem(h, GraphicalOp::LineColor, Pal(*c.state, c.lineColour))) return r;
  const auto style = static_cast<uint16_t>(Lookup(kLineStyles, c.lineStyle));
  if (styleFirst) {
    if (Result r = WriteWordItem(h, GraphicalOp::LineStyle, style)) return r;
    return wpg::PutLineWidth(h, Width16(c.lineWidth));
  }
  if (Result r = wpg::PutLineWidth(h, Width16(c.lineWidth))) return r;
  return WriteWordItem(h, GraphicalOp::LineStyle, style);
}

// Reads a point list of `count` points that the record's `left` bytes hold at most.
Result ReadPoints(core::Stream* stream, uint32_t count, uint32_t left, wpg::PolyItem* poly) {
  // The smallest of the announced count, the points the record can hold and the points one item
  // can hold. A count of 500 with 42 bytes left reads 10 points; the caller's seek passes the
  // rest.
  const size_t n = std::min<size_t>({count, left / 4, wpg::kMaxItemPoints});
  std::vector<uint8_t> bytes(n * 4);
  if (Result r = ReadExact(stream, bytes.data(), bytes.size())) return r;
  core::ByteCursor cur(bytes);
  for (size_t i = 0; i < n; ++i) {
    // x is read first in its own statement, since argument order is not fixed.
    const int16_t x = cur.I16Le();
    poly->Add(x, cur.I16Le());
  }
  return kOk;
}

Result Polymarker(Wpg1Context& c, const wpg::PolyItem& points) {
  // Set before the early return, so even a marker record that writes nothing makes the file a
  // vector picture.
  c.nothingDrawn = false;
  if (points.size() == 0 || c.markerType == 0) return kOk;
  ImageHeader* h = c.src;
  if (Result r = WriteWordItem(h, GraphicalOp::MarkerSize, c.markerSize)) return r;
  const engine::MarkerRecord marker{Lookup(kMarkerShapes, c.markerType), c.markerColour};
  engine::Payload markerPayload;
  // One payload serves all the points. A marker has no position in its record, so each is preceded
  // by a move to its point.
  if (Result r = engine::BuildMarker(marker, &markerPayload)) return r;
  for (size_t i = 0; i < points.size(); ++i) {
    if (Result r = WritePointItem(h, GraphicalOp::MoveTo, points.xy[2 * i], points.xy[2 * i + 1])) {
      return r;
    }
    if (Result r = WriteBuiltItem(h, GraphicalOp::Marker, kOk, markerPayload)) return r;
  }
  return kOk;
}

Result PointRecord(Wpg1Context& c, uint8_t type, uint32_t length) {
  core::Stream* stream = c.src->stream;
  // Too short to hold a count. The caller seeks to the record's end, so the record is ignored.
  if (length < 2) return kOk;
  uint8_t countBytes[2];
  if (Result r = ReadExact(stream, countBytes, 2)) return r;
  const uint32_t count = countBytes[0] | (countBytes[1] << 8);
  wpg::PolyItem points;
  // Shapes that would show neither line, fill nor marker are not even read. Skipped polylines and
  // polygons leave nothingDrawn as it is, so an invisible one does not stop a lone bitmap from
  // becoming the picture.
  const bool skipped = (type == kPolyline && c.lineStyle == 0) ||
                       (type == kPolygon && c.lineStyle == 0 && c.fillStyle == 0) ||
                       (type == kPolymarker && c.markerType == 0);
  if (count > 0 && !skipped) {
    // The subtraction cannot wrap, as lengths below 2 have already left.
    if (Result r = ReadPoints(stream, count, length - 2, &points)) return r;
  }
  if (type == kPolymarker) return Polymarker(c, points);
  if (points.size() == 0) return kOk;
  c.nothingDrawn = false;
  if (type == kPolyline) {
    if (Result r = LineAttributes(c, false)) return r;
    return points.Write(c.src, GraphicalOp::Polyline);
  }
  if (Result r = OutlineAttributes(c)) return r;
  return points.Write(c.src, GraphicalOp::Polygon);
}

Result Line(Wpg1Context& c, core::ByteCursor& cur) {
  // Not tested with ok() here: Dispatch refuses lengths below 8, so the four words are there.
  const int16_t x1 = cur.I16Le(), y1 = cur.I16Le(), x2 = cur.I16Le(), y2 = cur.I16Le();
  // An invisible line writes nothing and does not count as drawing.
  if (c.lineStyle == 0) return kOk;
  c.nothingDrawn = false;
  if (Result r = LineAttributes(c, true)) return r;
  if (Result r = WritePointItem(c.src, GraphicalOp::MoveTo, x1, y1)) return r;
  return WritePointItem(c.src, GraphicalOp::LineTo, x2, y2);
}

Result Rectangle(Wpg1Context& c, core::ByteCursor& cur) {
  const int16_t x = cur.I16Le(), y = cur.I16Le(), w = cur.I16Le(), hgt = cur.I16Le();
  if (c.lineStyle == 0 && c.fillStyle == 0) return kOk;
  c.nothingDrawn = false;
  if (Result r = OutlineAttributes(c)) return r;
  // Added in 32 bits and then clamped: x = 30000 with a width of 10000 ends at 32767 instead of
  // wrapping to a negative edge.
  const auto right = vector::ClampToShort(int32_t{x} + w);
  const auto top = vector::ClampToShort(int32_t{y} + hgt);
  wpg::PolyItem box;
  // The first corner is repeated as a fifth point to close the outline. Negative sizes work too,
  // because PolyItem finds the box from the points.
  box.Add(x, y);
  box.Add(x, top);
  box.Add(right, top);
  box.Add(right, y);
  box.Add(x, y);
  return box.Write(c.src, GraphicalOp::Polygon);
}

// Where an arc of the ellipse starts: the ellipse's radius at the start angle, turned
// by the rotation. A root of 0 puts the start at the centre.
void ArcStart(int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint16_t start, uint16_t rotation,
              int16_t* px, int16_t* py) {
  // The radius in direction g is rx * ry / sqrt((rx sin g)^2 + (ry cos g)^2). For rx = 200, ry =
  // 100 and a start of 90 degrees, a = 200, b = 0, q = 200 and r = 100, so without rotation the
  // point is (cx, cy + 100).
  const double g = start * 2 * std::numbers::pi / 360;
  const auto a = static_cast<int64_t>(rx * std::sin(g));
  const auto b = static_cast<int64_t>(ry * std::cos(g));
  const auto q = static_cast<int64_t>(std::sqrt(static_cast<double>(a * a + b * b)));
  // a and b are cut to whole numbers, so q can be 0 for tiny radii: with both radii 1 at 45
  // degrees, 0.7 becomes 0 twice. The test avoids dividing by it.
  const int64_t r = q == 0 ? 0 : (int64_t{rx} * ry) / q;
  const double hAngle = (start + rotation) * 2 * std::numbers::pi / 360;
  *px = vector::ClampToShort(cx + static_cast<int64_t>(static_cast<double>(r) * std::cos(hAngle)));
  *py = vector::ClampToShort(cy + static_cast<int64_t>(static_cast<double>(r) * std::sin(hAngle)));
}

Result Ellipse(Wpg1Context& c, core::ByteCursor& cur) {
  const int16_t cx = cur.I16Le(), cy = cur.I16Le();
  // Taken in 32 bits because the absolute value of -32768 does not fit in 16. The clamp below
  // brings it to 32767 and raises a radius of 0 to 1.
  int32_t rx = std::abs(int32_t{cur.I16Le()}), ry = std::abs(int32_t{cur.I16Le()});
  const uint16_t rotation = cur.U16Le(), start = cur.U16Le(), end = cur.U16Le();
  const uint16_t flags = cur.U16Le();
  // Dispatch makes no length test for ellipses, so a short record is caught here, before any item
  // is written.
  if (!cur.ok()) return kErrSourceCorrupt;
  rx = std::clamp(rx, 1, 32767);
  ry = std::clamp(ry, 1, 32767);
  if (c.lineStyle == 0 && c.fillStyle == 0) return kOk;
  c.nothingDrawn = false;
  ImageHeader* h = c.src;
  if (Result r = OutlineAttributes(c)) return r;
  const uint16_t turn = AngleUnits(rotation);
  engine::Payload p;
  const engine::FormatPoint radius{double(rx), double(ry)};
  // Compared in degrees, because 0 and 360 give the same 16-bit angle.
  if (start == 0 && end == kFullTurnDegrees) {
    const engine::EllipseRecord e{turn, 0, radius, {double(cx), double(cy)}};
    return WriteBuiltItem(h, GraphicalOp::Ellipse, engine::BuildEllipse(engine::kFormatI16, e, &p), p);
  }
  // The ellipse item carries its centre, but the arc and pie records do not, so the centre goes
  // ahead as a move.
  if (Result r = WritePointItem(h, GraphicalOp::MoveTo, cx, cy)) return r;
  const uint16_t a0 = AngleUnits(start), a1 = AngleUnits(end);
  // An open arc needs both low flag bits clear and two angles that still differ after conversion.
  // Everything else is written as a pie.
  if (!(flags & 1) && !(flags & 2) && a0 != a1) {
    const engine::ArcRecord arc{turn, 0, a0, a1, radius};
    return WriteBuiltItem(h, GraphicalOp::Arc, engine::BuildArc(engine::kFormatI16, arc, &p), p);
  }
  // With flag bit 0 set the shape closes through the centre. Otherwise the closing point is the
  // arc's own start, which cuts the shape off along a chord.
  engine::FormatPoint closing{double(cx), double(cy)};
  if (!(flags & 1)) {
    int16_t px = 0, py = 0;
    ArcStart(cx, cy, rx, ry, start, rotation, &px, &py);
    closing = {double(px), double(py)};
  }
  const engine::PieRecord pie{turn, 0, a0, a1, radius, closing};
  return WriteBuiltItem(h, GraphicalOp::Pie, engine::BuildPie(engine::kFormatI16, pie, &p), p);
}

Result Text(Wpg1Context& c, core::ByteCursor& cur) {
  const uint16_t n = cur.U16Le();
  const int16_t x = cur.I16Le(), y = cur.I16Le();
  if (!cur.ok()) return kErrSourceCorrupt;
  // Bounded by the stated count, by the bytes in the record and by the payload size, less one byte
  // for the zero appended below.
  const size_t chars = std::min<size_t>({n, cur.remaining(), engine::kMaxPayloadBytes - 1});
  const auto text = cur.Take(chars);
  c.nothingDrawn = false;
  ImageHeader* h = c.src;
  // Line and fill colour are both set, so the text does not pick up the colours of the shape
  // before it.
  if (Result r = WriteColorItem(h, GraphicalOp::LineColor, Pal(*c.state, c.textColour))) return r;
  if (Result r = WriteColorItem(h, GraphicalOp::FillColor, Pal(*c.state, c.textColour))) return r;
  if (Result r = WritePointItem(h, GraphicalOp::MoveTo, x, y)) return r;
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return WriteOpItem(h, GraphicalOp::Text, bytes.data(), bytes.size());
}

Result TextAttributes(Wpg1Context& c, core::ByteCursor& cur) {
  const uint16_t width = cur.U16Le(), height = cur.U16Le();
  // These bytes are not used; they are passed so that the font word is read from its place.
  cur.Skip(10);
  const uint16_t font = cur.U16Le();
  cur.Skip(1);
  const uint8_t horizontal = cur.U8(), vertical = cur.U8(), colour = cur.U8();
  const uint16_t angle = cur.U16Le();
  if (!cur.ok()) return kErrSourceCorrupt;
  ImageHeader* h = c.src;
  engine::Payload p;
  const engine::FormatPoint size{double(Width16(width)), double(Width16(height))};
  if (Result r = WriteBuiltItem(
          h, GraphicalOp::CharSize,
          engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, size, &p), p)) {
    return r;
  }
  // Any word other than the Courier and Helvetica ones selects Times. The ids must match those
  // CreateFontDictionary enters.
  const uint16_t fontId = font == kFontCourier ? 1 : font == kFontHelvetica ? 2 : 3;
  if (Result r = WriteWordItem(h, GraphicalOp::SelectFont, fontId)) return r;
  engine::TextAlignRecord align;
  // Alignments 1 and 2 become 2 and 4, and anything else becomes 1. The vertical values below are
  // mapped the same way, with 4 becoming 0x10.
  align.horizontal = horizontal == 1 ? 2 : horizontal == 2 ? 4 : 1;
  align.vertical = vertical == 1 ? 4 : vertical == 4 ? 0x10 : 1;
  if (Result r = WriteBuiltItem(h, GraphicalOp::TextAlign, engine::BuildTextAlign(align, &p), p)) {
    return r;
  }
  // Kept as well as written, because Text sets the colour again for every string.
  c.textColour = colour;
  if (Result r = WriteColorItem(h, GraphicalOp::LineColor, Pal(*c.state, colour))) return r;
  return WriteWordItem(h, GraphicalOp::TextAngle, AngleUnits(angle));
}

// A map whose entries pass the 256 the palette holds is ignored, like one of more than
// 256 entries.
void ColourMap(Wpg1Context& c, core::ByteCursor& cur) {
  const uint16_t first = cur.U16Le(), count = cur.U16Le();
  // Added in 32 bits, so large words cannot wrap past the test. First 250 with a count of 10
  // reaches 260 and the map is ignored. The test also keeps the copy below inside the palette.
  if (!cur.ok() || uint32_t{first} + count > 256) return;
  // Finds the smallest depth whose colours cover the highest entry: 16 entries give 4 bits, 17
  // give 5.
  uint8_t bits = 1;
  while ((1u << bits) < uint32_t{first} + count) ++bits;
  ImageHeader* h = c.src;
  // A map replaces the whole palette: entries it does not name become black instead of keeping
  // their default colours.
  std::memset(c.state->palette, 0, wpg::kPaletteBytes);
  // The depth only grows. After a map of 256 entries, one of 16 still replaces the colours but
  // leaves 8 bits per pixel.
  if (h->bitsPerPixel < bits) {
    h->blackIndex = 0;
    h->whiteIndex = static_cast<uint16_t>((1u << bits) - 1);
    h->firstIndex = 0;
    h->lastIndex = static_cast<uint16_t>((1u << bits) - 1);
    h->paletteFlags = kColourMapPaletteFlags;
    h->bitsPerPixel = bits;
  }
  // A record shorter than its count promises fills as many bytes as it has.
  const size_t bytes = std::min<size_t>(size_t{3} * count, cur.remaining());
  cur.Bytes(c.state->palette + 3 * size_t{first}, bytes);
}

bool SupportedDepth(unsigned bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

// One stored row (padded to 16 bits) of the header's bitmap.
size_t StoredRowBytes(const ImageHeader& h) {
  return raster::PackedRowBytes(static_cast<uint16_t>(h.width), h.bitsPerPixel);
}

void StartBitmapRows(ReaderState& s, const ImageHeader& bitmap) {
  // The zeroed row is what a repeat code in the first row copies. The two counters are reset
  // because one state serves all the bitmaps of a file.
  s.row.assign(StoredRowBytes(bitmap), 0);
  s.rowsDelivered = 0;
  s.repeatCount = 0;
}

Result Bitmap1(Wpg1Context& c, core::ByteCursor& cur) {
  const uint16_t width = cur.U16Le(), height = cur.U16Le();
  const uint8_t bits = static_cast<uint8_t>(cur.U16Le());
  const uint16_t dpiX = cur.U16Le(), dpiY = cur.U16Le();
  // Checked before the header is changed. A supported depth also bounds the shift below and the
  // row size.
  if (!cur.ok() || width == 0 || height == 0 || !SupportedDepth(bits)) return kErrSourceCorrupt;
  ImageHeader* h = c.src;
  h->width = width;
  h->height = height;
  h->bitsPerPixel = bits;
  h->pitchX =
      engine::DensityToHeaderPitch(dpiX ? dpiX : kZeroDpiReadsAs, 1, engine::kPitchUnitsPerInch);
  h->pitchY =
      engine::DensityToHeaderPitch(dpiY ? dpiY : kZeroDpiReadsAs, 1, engine::kPitchUnitsPerInch);
  // Replaces the vector flags, so WriteWpgBitmapBands will decode rows instead of reporting the
  // picture as done.
  h->flags = kRasterFlags;
  h->originX = 0;
  h->originY = 0;
  h->firstIndex = 0;
  h->lastIndex = static_cast<uint16_t>((1u << bits) - 1);
  // One-bit pictures are black and white whatever the palette held before.
  if (bits == 1) {
    std::memset(c.state->palette, 0, 3);
    std::memset(c.state->palette + 3, 0xFF, 3);
    h->blackIndex = 0;
    h->whiteIndex = 1;
  }
  // No row is read here. The stream is left on the first code for the process calls to go on from.
  StartBitmapRows(*c.state, *h);
  return kOk;
}

uint16_t PlacedPitch(uint16_t pitch, int32_t pixels, int32_t span) {
  // Scales the pitch so that the pixels fill their place: an effective pitch of 846 with 100
  // pixels over a span of 50 gives 1692. The span must not be 0; Bitmap2 puts the pixel count in
  // its place when it would be 0 or below.
  const int64_t p = int64_t{engine::EffectivePitch(pitch)} * pixels / span;
  return static_cast<uint16_t>(std::clamp<int64_t>(p, 1, 0xFFFF));
}

Result Bitmap2(Wpg1Context& c, core::ByteCursor& cur) {
  const uint16_t rotation = cur.U16Le();
  // Unsigned words held in 32 bits, so a right edge below the left one gives a negative span that
  // the test further down can see.
  const int32_t left = cur.U16Le(), bottom = cur.U16Le(), right = cur.U16Le(), top = cur.U16Le();
  const uint16_t width = cur.U16Le(), height = cur.U16Le();
  const uint8_t bits = static_cast<uint8_t>(cur.U16Le());
  if (!cur.ok() || width == 0 || height == 0 || !SupportedDepth(bits)) return kErrSourceCorrupt;
  // Counted before anything is decoded. A single bitmap of 8192 by 8192 pixels uses the limit up
  // exactly.
  c.embeddedPixels += uint64_t{width} * height;
  if (c.embeddedPixels > kMaxEmbeddedPixels) return kErrSourceCorrupt;
  ImageHeader* h = c.src;
  h->flags |= engine::kHeaderVectorWithBands;
  ++c.bitmaps;
  if (rotation != 0) {
    (void)engine::AddConversionNotice(h->status, static_cast<int16_t>(kWarnWpgRotatedRaster), 1);
    // A rotated bitmap counts as drawing, so the file stays a vector picture with the bitmap
    // placed in it.
    c.nothingDrawn = false;
  }
  if (c.clone) engine::FreeImageHeader(c.clone);
  // The rows are decoded through a copy of the header, so the size, depth and pitch of the picture
  // itself stay as they are.
  c.clone = engine::CloneImageHeader(h);
  if (!c.clone) return kErrOutOfMemory;
  ImageHeader* bitmap = c.clone;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bits;
  // A placement of no extent shows the bitmap at the picture's pitch.
  const int32_t spanX = right - left > 0 ? right - left : width;
  const int32_t spanY = top - bottom > 0 ? top - bottom : height;
  engine::Payload p;
  const engine::RasterPitchRecord pitch{PlacedPitch(h->pitchX, width, spanX),
                                        PlacedPitch(h->pitchY, height, spanY)};
  // The pitch and palette items must stand ahead of the bands they describe.
  if (Result r = WriteBuiltItem(h, GraphicalOp::RasterPitch, engine::BuildRasterPitch(pitch, &p), p)) {
    return r;
  }
  static constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
  const uint8_t* colours = bits == 1 ? kBlackWhite : c.state->palette;
  // Three bytes for each of the 2^bits colours: 6 bytes for 1 bit, 768 for 8 bits.
  if (Result r = WriteOpItem(h, GraphicalOp::Palette, colours, size_t{3} << bits)) return r;
  // The copy took over the vector flag, with which WriteWpgBitmapBands would return at once and
  // write no row.
  bitmap->flags = kRasterFlags;
  bitmap->done = 0;
  // Turns the placement into pixels of this bitmap: a width of 100 over a span of 200 puts a left
  // edge of 50 at pixel 25.
  bitmap->originX = vector::ClampToShort(int64_t{width} * left / spanX);
  bitmap->originY = vector::ClampToShort(int64_t{height} * bottom / spanY);
  if (!PictureFitsBandEdges(bitmap)) return kErrSourceCorrupt;
  StartBitmapRows(*c.state, *bitmap);
  // Runs the process entry to the end within open. ReadBand sets done on the copy with the last
  // row, while the user's abort is looked for in the picture's own header.
  while (!bitmap->done) {
    if (Aborted(h)) return kErrUserAbort;
    if (Result r = WriteWpgBitmapBands(bitmap)) return r;
  }
  return kOk;
}

// A group's records are skipped up to and including its end record.
Result SkipGroup(core::Stream* stream) {
  for (;;) {
    const int type = ReadByte(stream);
    // Running out of file inside a group is no error here; the caller's next read meets the end
    // and handles it.
    if (type < 0) return kOk;
    uint32_t length = 0;
    if (ReadWpgRecordLength(stream, &length) != kOk) return kOk;
    if (SeekToPosition(stream, stream->position + length) != kOk) return kOk;
    if (type == kGroupEnd) return kOk;
  }
}

Result EndRecord(Wpg1Context& c) {
  ImageHeader* h = c.src;
  // A picture without a colour map shows the whole default palette.
  if (h->bitsPerPixel == 0) {
    h->bitsPerPixel = 8;
    h->lastIndex = 255;
  }
  // Any drawing, or more than one bitmap, makes a vector picture. The band flag is added only if
  // bitmaps stand among its items.
  if (!c.nothingDrawn || c.bitmaps > 1) {
    h->flags =
        static_cast<uint16_t>(kVectorFlags | (c.bitmaps ? engine::kHeaderVectorWithBands : 0));
    h->width = c.startWidth;
    h->height = c.startHeight;
    h->done = 1;
    return kOk;
  }
  if (c.bitmaps == 0) {
    // Nothing at all: an empty vector picture of the start size.
    h->flags = kVectorFlags;
    h->done = 1;
    return kOk;
  }
  // One lone bitmap is the picture; its rows are in the OpFile already.
  std::memcpy(static_cast<void*>(h), c.clone, sizeof(ImageHeader));
  // The copy was marked done when its rows were decoded. Cleared, it lets the process entry run,
  // which finds all rows delivered and decodes none again.
  h->done = 0;
  // Matches the black and white palette that Bitmap2 wrote for a one-bit bitmap, whatever a colour
  // map had stored.
  if (h->bitsPerPixel == 1) {
    std::memset(c.state->palette, 0, 3);
    std::memset(c.state->palette + 3, 0xFF, 3);
  }
  h->firstIndex = 0;
  h->lastIndex = static_cast<uint16_t>((1u << h->bitsPerPixel) - 1);
  return kOk;
}

Result ReadFixedRecord(core::Stream* stream, std::vector<uint8_t>& buffer, size_t n) {
  // The buffer is shared by all records and may move when it grows, so a cursor over an earlier
  // record must not be used after this call.
  buffer.resize(n);
  return ReadExact(stream, buffer.data(), n);
}

// One record behind its type and length. *ended when the reading is over.
Result Dispatch(Wpg1Context& c, uint8_t type, uint32_t length, bool* ended) {
  core::Stream* stream = c.src->stream;
  // Taken before anything is read, so handlers that stop early or skip data can still be followed
  // by a seek to the next record.
  const core::StreamOffset end = stream->position + length;
  ImageHeader* h = c.src;
  switch (type) {
    case kPolymarker:
    case kPolyline:
    case kPolygon:
      if (Result r = PointRecord(c, type, length)) return r;
      return SeekToPosition(stream, end);
    case kBitmap1:
      // Bands of embedded bitmaps are already in the OpFile: a raster picture now would
      // take them for its own rows, so the bitmap is passed over.
      if (c.bitmaps > 0) return SeekToPosition(stream, end);
      [[fallthrough]];
    case kBitmap2: {
      const size_t fields = type == kBitmap1 ? kBitmap1FieldBytes : kBitmap2FieldBytes;
      // Too short for the fixed fields; reading them would run into the next record.
      if (length < fields) return kErrSourceCorrupt;
      if (Result r = ReadFixedRecord(stream, c.record, fields)) return r;
      core::ByteCursor cur(c.record);
      // The rows are decoded from this record only.
      c.state->bitmapEnd = end;
      if (type == kBitmap1) {
        *ended = true;
        return Bitmap1(c, cur);
      }
      if (Result r = Bitmap2(c, cur)) return r;
      return SeekToPosition(stream, end);
    }
    case kGroupStart:
      return SkipGroup(stream);
    default:
      break;
  }
  if (length > kMaxRecordBytes) return SeekToPosition(stream, end);
  // The whole record is taken into memory, so the stream already stands on the next one and the
  // handlers below need no seek.
  if (Result r = ReadFixedRecord(stream, c.record, length)) return r;
  core::ByteCursor cur(c.record);
  switch (type) {
    case kFillAttributes: {
      const uint8_t style = cur.U8(), colour = cur.U8();
      if (!cur.ok()) return kErrSourceCorrupt;
      // Style 0xFF is written as style 1 in the current white index, whatever colour the record
      // names. That index comes from open, a colour map or a palette index record.
      c.fillStyle = style == 0xFF ? 1 : style;
      c.fillColour = style == 0xFF ? static_cast<uint8_t>(h->whiteIndex) : colour;
      return kOk;
    }
    case kLineAttributes:
      c.lineStyle = cur.U8();
      c.lineColour = cur.U8();
      c.lineWidth = cur.U16Le();
      return cur.ok() ? kOk : kErrSourceCorrupt;
    case kMarkerAttributes:
      c.markerType = cur.U8();
      c.markerColour = cur.U8();
      c.markerSize = cur.U16Le();
      return cur.ok() ? kOk : kErrSourceCorrupt;
    case kLine:
      // Line and Rectangle read four words without testing the cursor, so the length has to be
      // checked before they are called.
      if (length < 8) return kErrSourceCorrupt;
      return Line(c, cur);
    case kRectangle:
      if (length < 8) return kErrSourceCorrupt;
      return Rectangle(c, cur);
    case kEllipse:
      return Ellipse(c, cur);
    case kText:
      return Text(c, cur);
    case kTextAttributes:
      return TextAttributes(c, cur);
    case kColourMap:
      // An unusable colour map is not an error: the palette stays as it was and reading goes on.
      ColourMap(c, cur);
      return kOk;
    case kStart: {
      cur.Skip(2);
      const uint16_t width = cur.U16Le(), height = cur.U16Le();
      if (!cur.ok()) return kErrSourceCorrupt;
      // Both copies are set: the header's for now, the context's for EndRecord.
      h->width = c.startWidth = width;
      h->height = c.startHeight = height;
      return kOk;
    }
    case kEnd:
      *ended = true;
      return EndRecord(c);
    case kPaletteIndices: {
      const uint8_t background = cur.U8(), foreground = cur.U8();
      if (!cur.ok()) return kErrSourceCorrupt;
      h->whiteIndex = background;
      h->blackIndex = foreground;
      return kOk;
    }
    case kText2:
      // Nothing is written for this record, but it counts as drawing, so a bitmap beside it does
      // not become the whole picture.
      c.nothingDrawn = false;
      return kOk;
    default:
      return kOk;
  }
}

Result ParseWpg1Records(ImageHeader* src, ReaderState* state) {
  // The background has to be the first item, ahead of everything the records draw.
  if (Result r = WriteColorItem(src, GraphicalOp::BackgroundColor, {255, 255, 255})) return r;
  Wpg1Context c;
  c.src = src;
  c.state = state;
  c.record.reserve(51);
  core::Stream* stream = src->stream;
  // The records follow the header directly, so the file begins 16 bytes before the present
  // position. The counts in the early-end warning are measured from here.
  const core::StreamOffset start = stream->position - static_cast<core::StreamOffset>(kFileHeaderBytes);
  core::StreamOffset wholeEnd = stream->position;  // where the last whole record ends
  bool cut = false;  // the file ended before the end record, outside a bitmap
  Result result = kOk;
  for (bool ended = false; !ended && result == kOk;) {
    const int type = ReadByte(stream);
    if (type < 0) {
      // The end of the file where a type byte is due means the end record never came. Other stream
      // errors keep their code.
      cut = type == kErrEndOfFile;
      result = type == kErrEndOfFile ? kErrSourceFlavor : type;
      break;
    }
    if (Aborted(src)) {
      result = kErrUserAbort;
      break;
    }
    uint32_t length = 0;
    result = ReadWpgRecordLength(stream, &length);
    if (result == kOk) result = Dispatch(c, static_cast<uint8_t>(type), length, &ended);
    // Moves only after a complete record, so the warning counts no bytes of one that was cut.
    if (result == kOk) wholeEnd = stream->position;
    // A cut inside a bitmap record is left out, so it stays an error instead of being finished by
    // EndRecord.
    cut = result == kErrEndOfFile && type != kBitmap1 && type != kBitmap2;
  }
  // Records that stop before the end record keep what they drew.
  if (cut && (!c.nothingDrawn || c.bitmaps > 0)) {
    result = EndRecord(c);
    VectorDataEndedEarly(src, static_cast<size_t>(wholeEnd - start),
                         static_cast<size_t>(std::max(stream->position, wholeEnd) - start));
  }
  // Must come after EndRecord, which may copy the whole header out of the clone.
  if (c.clone) engine::FreeImageHeader(c.clone);
  return result;
}

Result OpenWpg(ImageHeader* src, ReaderState& s) {
  uint8_t header[kFileHeaderBytes];
  const core::StreamOffset fileStart = src->stream->position;
  if (ReadExact(src->stream, header, kFileHeaderBytes) != kOk ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return kErrSourceFlavor;
  }
  s.palette = static_cast<uint8_t*>(core::MemAlloc(wpg::kPaletteBytes));
  if (!s.palette) return kErrOutOfMemory;
  s.declared.assign(std::begin(kDeclaredOps), std::end(kDeclaredOps));
  // The header only borrows the block. The state owns it, and CloseWpgReader clears the header's
  // pointer before freeing it.
  src->palette = s.palette;
  src->paletteBits = 8;
  src->paletteFlags = engine::kPalettePresent;
  // Only major version 2 leaves this path; any other value is read as version 1.
  if (header[10] == kWpg2Major) {
    if (header[8] != kWpg2Product || header[9] != kWpg2FileType) return kErrSourceCorrupt;
    // Header bytes 4 to 7 give the offset of the first record. The version 1 path does not use
    // them and reads on right behind the header.
    core::ByteCursor cur(header + 4, 4);
    if (Result r = SeekFromStart(src->stream, cur.U32Le())) return r;
    return wpg::ParseWpg2Records(src, &s, fileStart);
  }
  src->declaredOps = s.declared.data();
  if (Result r = wpg::CreateFontDictionary(src, false)) return r;
  // Loaded before the records, so that a colour map can replace it.
  if (Result r = wpg::LoadDefaultWpgPalette(*src, s.palette)) return r;
  src->flags = kVectorFlags;
  src->whiteIndex = kStartBackgroundIndex;
  src->blackIndex = 0;
  src->firstIndex = 0;
  src->lastIndex = 255;
  src->pitchX = kVectorPitch;
  src->pitchY = kVectorPitch;
  const Result r = ParseWpg1Records(src, &s);
  // Looked up after the records, because a colour map may have changed the palette. These values
  // replace the indices used while reading.
  src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);
  src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
  return r;
}

// Decodes one row of u bytes (the rest of the stored row stays zero). Runs and literal
// groups that pass the row's end are cut there; a repeat of 0 rows repeats nothing.
Result DecodeWpgBitmapRow(ImageHeader* h, ReaderState& s, uint8_t* row, size_t unpadded,
                          size_t stored, const uint8_t* above) {
  // A repeat still owed takes no bytes from the stream. The count lives in the state because a
  // repeat may run on into the next band.
  if (s.repeatCount > 0) {
    --s.repeatCount;
    std::memcpy(row, above, stored);
    return kOk;
  }
  core::Stream* stream = h->stream;
  // Clears the padding behind the row's own bytes too, so the bands hold no leftover data.
  std::memset(row, 0, stored);
  // Codes past the bitmap's record are no part of it: the data ends there.
  const auto fits = [&](size_t n) {
    return s.bitmapEnd < 0 || stream->position + static_cast<core::StreamOffset>(n) <= s.bitmapEnd;
  };
  size_t produced = 0;
  while (produced < unpadded) {
    // Every code needs at least one byte behind it, so fewer than two bytes in the record cannot
    // hold one.
    if (!fits(2)) return kErrEndOfFile;
    const int code = ReadByte(stream);
    if (code < 0) return code;
    if (code == 0) {
      const int m = ReadByte(stream);
      if (m < 0) return m;
      if (m == 0) continue;
      // Copies the row above over this one and leaves m - 1 copies for the rows that follow: bytes
      // 00 03 fill this row and the next two.
      std::memcpy(row, above, stored);
      s.repeatCount = static_cast<uint32_t>(m - 1);
      return kOk;
    }
    if (code & 0x80) {
      const int value = ReadByte(stream);
      if (value < 0) return value;
      // The low seven bits are the run length and the next byte its value: 85 3C gives five bytes
      // of 3C. With those bits 0 the next byte is the length and the value is FF: 80 0A gives ten
      // bytes of FF.
      const size_t count = (code & 0x7F) ? size_t(code & 0x7F) : size_t(value);
      const uint8_t fill = (code & 0x7F) ? static_cast<uint8_t>(value) : 0xFF;
      const size_t n = std::min(count, unpadded - produced);
      std::memset(row + produced, fill, n);
      produced += n;
      continue;
    }
    // Codes 1 to 127 are followed by that many literal bytes. Only what still fits is stored,
    // which protects the row buffer.
    const size_t n = std::min<size_t>(size_t(code), unpadded - produced);
    if (!fits(n)) return kErrEndOfFile;
    if (Result r = ReadExact(stream, row + produced, n)) return r;
    produced += n;
    // The literal bytes beyond the row are still read past, otherwise the next row would take them
    // for codes.
    if (!fits(static_cast<size_t>(code) - n)) return kErrEndOfFile;
    for (int skip = code - static_cast<int>(n); skip > 0; --skip) {
      const int byte = ReadByte(stream);
      if (byte < 0) return byte;
    }
  }
  return kOk;
}

Result ReadBand(ImageHeader* h, ReaderState& s) {
  const auto width = static_cast<uint16_t>(h->width);
  // The bytes the codes fill, rounded up to whole bytes. 10 pixels of 4 bits need 5, while the
  // stored row takes 6 because rows are padded to 16 bits.
  const size_t unpadded = (size_t{h->bitsPerPixel} * width + 7) / 8;
  const size_t stored = StoredRowBytes(*h);
  uint16_t maxRows = 0;
  if (Result r = raster::MaxPackedBandRows(width, h->bitsPerPixel, h->bufferSize, &maxRows)) {
    return r;
  }
  // The band size follows from the buffer; the last band takes only the rows that remain.
  const auto rows = static_cast<uint16_t>(
      std::min<uint32_t>(maxRows, static_cast<uint32_t>(h->height) - s.rowsDelivered));
  size_t bytes = 0;
  if (Result r = raster::PackedBandPayloadBytes(width, rows, h->bitsPerPixel, &bytes)) return r;
  engine::Payload band(bytes);
  raster::PackedBandHeader bandHeader;
  bandHeader.x0 = h->originX;
  bandHeader.firstRow = static_cast<int16_t>(h->originY + static_cast<int32_t>(s.rowsDelivered));
  bandHeader.width = width;
  bandHeader.rows = rows;
  bandHeader.bitsPerPixel = h->bitsPerPixel;
  if (Result r = raster::WritePackedBandHeader(bandHeader, band)) return r;
  uint8_t* data = band.data() + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < rows; ++y) {
    uint8_t* row = data + y * stored;
    // The first row of a band has its upper neighbour in the state, saved from the band before.
    const uint8_t* above = y == 0 ? s.row.data() : row - stored;
    if (Result r = DecodeWpgBitmapRow(h, s, row, unpadded, stored, above)) return r;
  }
  // Saved for the next band, where a repeat code may need it.
  std::memcpy(s.row.data(), data + (rows - 1) * stored, stored);
  if (Result r = WriteOpItem(h, GraphicalOp::PackedBand, band.data(), band.size())) return r;
  // Counted only after the band was written, since the count fixes both the next band's first row
  // and the end of the picture.
  s.rowsDelivered += rows;
  if (s.rowsDelivered >= static_cast<uint32_t>(h->height)) h->done = 1;
  return kOk;
}

}  // namespace

namespace wpg {

Result CreateFontDictionary(ImageHeader* header, bool withDefault) {
  static constexpr struct {
    int16_t id;
    const char* name;
  } kFonts[] = {{-1, "DEFAULT"}, {1, "Courier"}, {2, "Helvetica"}, {3, "Times"}};
  header->fontDictionary = core::ListCreate();
  if (!header->fontDictionary) return kErrInsufficientMemory;
  for (const auto& font : kFonts) {
    // Id -1 is the default entry and is left out unless the caller asks for it.
    if (font.id < 0 && !withDefault) continue;
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    // The entries made so far stay on the header's list, which FreeFontDictionary releases when
    // the reader closes.
    if (!entry) return kErrInsufficientMemory;
    entry->id = font.id;
    std::strncpy(entry->name, font.name, engine::kFontNameMaxChars);
    // The list has not taken the node over when the append fails, so it is freed here.
    if (core::ListAppend(header->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
  }
  return kOk;
}

Result LoadDefaultWpgPalette(const ImageHeader& header, uint8_t* palette) {
  void* block = nullptr;
  if (Result r = core::LoadResourceItem(header.resourceFile, kWpgPaletteItem, 0, &block)) return r;
  const size_t size = core::MemUsableSize(block);
  // A short item is copied as far as it goes and never read past its end. The size is kept in a
  // variable because the block is gone when the result is chosen.
  std::memcpy(palette, block, std::min(size, kPaletteBytes));
  (void)core::FreeResourceItem(block);
  return size >= kPaletteBytes ? kOk : kErrRead;
}

Result PolyItem::Write(ImageHeader* h, GraphicalOp op) const {
  std::vector<uint8_t> bytes;
  core::ByteWriter w(bytes);
  // Writes 2 bytes of count, 8 of box and 4 for each point: three points make 22 bytes. The count
  // is 16 bits, so callers must hold the points to kMaxItemPoints.
  w.PutU16Le(static_cast<uint16_t>(size()));
  for (int16_t v : box) w.PutI16Le(v);
  for (int16_t v : xy) w.PutI16Le(v);
  return WriteOpItem(h, op, bytes.data(), bytes.size());
}

}  // namespace wpg

size_t EncodeWpgLength(uint32_t length, uint8_t (&bytes)[5]) {
  // 0xFF is the mark of the longer forms, so 254 is the last length in one byte and 255 is written
  // FF FF 00.
  if (length < 0xFF) {
    bytes[0] = static_cast<uint8_t>(length);
    return 1;
  }
  bytes[0] = 0xFF;
  // 0x7FFF itself already takes the long form and is written FF 00 80 FF 7F.
  if (length < 0x7FFF) {
    bytes[1] = static_cast<uint8_t>(length);
    bytes[2] = static_cast<uint8_t>(length >> 8);
    return 3;
  }
  // Bit 15 of the high word marks the long form, so only lengths up to 0x7FFFFFFF come back
  // unchanged.
  const auto high = static_cast<uint16_t>((length >> 16) | 0x8000);
  bytes[1] = static_cast<uint8_t>(high);
  bytes[2] = static_cast<uint8_t>(high >> 8);
  bytes[3] = static_cast<uint8_t>(length);
  bytes[4] = static_cast<uint8_t>(length >> 8);
  return 5;
}

Result ReadWpgRecordLength(core::Stream* stream, uint32_t* length) {
  const int first = ReadByte(stream);
  // ReadByte returns stream errors as negative values. On any error *length is left as it was.
  if (first < 0) return first;
  if (first < 0xFF) {
    *length = static_cast<uint32_t>(first);
    return kOk;
  }
  uint8_t word[2];
  if (Result r = ReadExact(stream, word, 2)) return r;
  const uint32_t w = word[0] | (word[1] << 8);
  // With bit 15 clear the word is the length: FF 34 12 is 0x1234. With it set, the other 15 bits
  // are the high half: FF 01 80 02 00 is 0x10000 + 2 = 65538.
  if (!(w & 0x8000)) {
    *length = w;
    return kOk;
  }
  if (Result r = ReadExact(stream, word, 2)) return r;
  *length = ((w & 0x7FFF) << 16) | word[0] | (word[1] << 8);
  return kOk;
}

Result OpenWpgReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return StartReader<ReaderState>(src, [src](ReaderState& s) { return OpenWpg(src, s); });
}

Result WriteWpgBitmapBands(ImageHeader* src) {
  ReaderState* s = wpg::StateOf(src);
  if (!s) return kErrInternal;
  // The items of a vector picture were all written by open, so there is only the end to report.
  if (src->flags & engine::kHeaderVector) {
    src->done = 1;
    return kOk;
  }
  // Already true on the first call for a lone embedded bitmap, whose rows were decoded during
  // open.
  const bool delivered = s->rowsDelivered >= static_cast<uint32_t>(src->height);
  return ReadNextBand(src, &s->failure, delivered, [&] { return ReadBand(src, *s); });
}

Result CloseWpgReader(ImageHeader* src) {
  if (!src) return kOk;
  ReaderState* s = wpg::StateOf(src);
  if (s) {
    // The header's pointers into the state are dropped before the memory behind them is freed.
    DetachFromState(src, s->palette, s->declared.data());
    FreeBlock(s->palette);
    FreeFilterState(s);
    // Cleared so that a second close finds no state and frees nothing twice.
    src->filterState = nullptr;
  }
  // Outside the test for the state, because the dictionary belongs to the header.
  engine::FreeFontDictionary(src);
  return kOk;
}

engine::FilterDriver wpgReaderDriver = {OpenWpgReader, WriteWpgBitmapBands, CloseWpgReader, ""};

}  // namespace krpls::formats
