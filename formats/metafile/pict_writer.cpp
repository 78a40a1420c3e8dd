// PICT writer: version-2 pictures. A vector source becomes QuickDraw opcodes (lines,
// polygons and polylines, ovals and arcs, texts with the Macintosh fonts and faces,
// fill patterns); a raster source one PackBitsRect (1 to 8 bits, with its colour table)
// or DirectBitsRect (16 bits, or 32 bits as three planes). Rows of fewer than 8 bytes
// are written unpacked. Not written: regions, clipping other than the frame, rotated
// text.
#include "formats/metafile/pict.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/pict_format.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using namespace pict;

constexpr uint16_t kVectorPitch = 3387;  // 75 dpi
constexpr uint16_t kHeaderModeRaster = 2;
constexpr uint16_t kHeaderModeVector = 6;
// From picSize: 2 bytes of picSize, 8 of frame, 2 of version opcode, 2 of version number and 2 of
// header opcode make 16. ClosePictWriter seeks here to replace the 0xFFFFFFFF that WritePictHeader
// leaves.
constexpr uint16_t kHeaderLengthOffset = 16;  // from picSize to the header opcode's first field
constexpr uint16_t kNoFontNumber = 25;
constexpr uint32_t kAmbiguousCountRowBytes = 200;
// The text opcode carries its length in one byte. A full piece takes 2 + 4 + 1 + 255 = 262 bytes,
// which is even, so WriteText can put the next opcode straight after it; an even piece length
// would break that alignment.
constexpr size_t kMaxTextPiece = 255;
constexpr uint16_t kPatCopy = 8;
constexpr uint16_t kPatOr = 9;
constexpr uint8_t kSolid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr char kDefaultFontName[] = "systemFont ";

// Op 31's fill styles and the DAD.RES items of their eight rows.
struct StyleRows {
  // One item per pattern row, top to bottom. Style 2 has only four distinct rows and lists them
  // twice to fill the eight.
  int16_t style;
  int16_t items[8];
};
constexpr StyleRows kStyleRows[] = {
    {2, {42, 43, 44, 45, 42, 43, 44, 45}},  {3, {46, 47, 48, 49, 50, 51, 52, 53}},
    {4, {54, 55, 56, 57, 58, 59, 60, 61}},  {5, {78, 79, 80, 81, 82, 83, 84, 85}},
    {6, {62, 63, 64, 65, 66, 67, 68, 69}},  {7, {70, 71, 72, 73, 74, 75, 76, 77}},
    {8, {86, 87, 88, 89, 90, 91, 92, 93}},
};
// Used for a style that kStyleRows does not list.
constexpr int16_t kOtherStyleRows[8] = {94, 95, 96, 97, 98, 99, 100, 101};

struct PictWriterState {
  Result failure = kOk;
  // Stays 0 until an opener has passed its checks and is about to write the header.
  // ClosePictWriter finishes the picture only when it is set, so a refused open gets no end
  // opcode.
  uint16_t headerMode = 0;
  // Stream position before the preamble. Opcode alignment and the final length are both counted
  // from here, not from the start of the stream.
  core::StreamOffset start = 0;
  core::StreamOffset picSizeAt = 0;
  uint8_t depth = 1;
  uint16_t width = 0;
  uint16_t rowBytes = 0;
  std::vector<uint8_t> row;     // one row as the file holds it, unpacked
  std::vector<uint8_t> planes;  // 32 bits: red, green and blue planes of one row
  std::vector<uint8_t> packed;
  // Owned by this state although dst->palette points at it too. ClosePictWriter detaches the
  // header before freeing the block.
  uint8_t* palette = nullptr;
  // dst->declaredOps points into this vector's storage, so it must not grow or be reassigned while
  // the header is in use.
  std::vector<engine::DeclaredOp> declared;

  int16_t curX = 0;
  int16_t curY = 0;
  // Half the line width. QuickDraw's pen hangs below and to the right of its point, so LineTo
  // moves both ends back by this much to centre the stroke.
  int16_t penOffset = 0;
  int16_t charWidth = 7;
  int16_t charHeight = 12;
  uint16_t lineVisibility = engine::kLinesVisible;
  int16_t fillStyle = engine::kFillHollow;
  Rgb lineColour{0, 0, 0};
  Rgb fillColour{255, 255, 255};
  Rgb backColour{255, 255, 255};
  // What the written opcodes have set so far, starting at QuickDraw's defaults. Colour and pattern
  // opcodes go out only on a difference, so whoever writes one must update these fields too.
  Rgb lastForeground{0, 0, 0};
  Rgb lastBackground{255, 255, 255};
  uint8_t lastPattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Rows loaded for a numbered style. They are kept apart from fillPattern so that a return to
  // kFillLastPattern finds the last explicit pattern intact.
  uint8_t stylePattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t fillPattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

PictWriterState* StateOf(ImageHeader* h) {
  return static_cast<PictWriterState*>(h->filterState);
}

// Big-endian fields onto the destination stream; the first failure is kept.
class PictOutput {
 public:
  explicit PictOutput(core::Stream* stream) : stream_(stream) {}
  // The other writers all end here. After a failure nothing more is written, so a caller can chain
  // many fields and test error() once; a new PictOutput starts clean, so the error must be
  // returned before the object goes away.
  PictOutput& Bytes(const void* data, size_t n) {
    if (error_ == kOk) error_ = WriteAll(stream_, data, n);
    return *this;
  }
  PictOutput& U8(uint8_t v) { return Bytes(&v, 1); }
  PictOutput& U16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return Bytes(b, 2);
  }
  // Keeps the low 16 bits: -1 becomes 0xFFFF, and a sum beyond the 16-bit range wraps instead of
  // being clamped.
  PictOutput& I16(int32_t v) { return U16(static_cast<uint16_t>(v)); }
  PictOutput& U32(uint32_t v) { return U16(uint16_t(v >> 16)).U16(uint16_t(v)); }
  // Takes x first but writes y first, as QuickDraw stores the vertical coordinate ahead of the
  // horizontal one.
  PictOutput& Point(int32_t x, int32_t y) { return I16(y).I16(x); }
  PictOutput& Rect(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    return I16(top).I16(left).I16(bottom).I16(right);
  }
  // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255 becomes
  // 0xFFFF. The reader takes the high byte and so gets the same value back.
  PictOutput& Colour(Rgb c) { return U16(uint16_t(c.red * 257)).U16(uint16_t(c.green * 257)).U16(uint16_t(c.blue * 257)); }
  [[nodiscard]] Result error() const { return error_; }

 private:
  core::Stream* stream_;
  Result error_ = kOk;
};

int16_t Short(double v) {
  return vector::RoundFloatToShort(v);
}

// --- Header ---

Result WritePictHeader(ImageHeader* dst, PictWriterState* s) {
  core::Stream* stream = dst->stream;
  s->start = stream->position;
  const std::vector<uint8_t> preamble(kPreambleBytes, 0);
  PictOutput out(stream);
  out.Bytes(preamble.data(), preamble.size());
  if (out.error()) return out.error();
  s->picSizeAt = stream->position;
  const int32_t top = dst->originY;
  const int32_t left = dst->originX;
  const int32_t bottom = top + dst->height;
  const int32_t right = left + dst->width;
  // picSize is 0 for now, because the length is known only when the picture is closed.
  out.U16(0).Rect(top, left, bottom, right);
  out.U16(kOpVersion).U16(0x02FF).U16(kOpHeader).U32(0xFFFFFFFF);
  // The bounds again as 16.16 fixed point, so 100 is written as 0x00640000. The order here is
  // left, top, right, bottom, unlike the top, left, bottom, right of Rect.
  out.U32(uint32_t(left) << 16).U32(uint32_t(top) << 16).U32(uint32_t(right) << 16).U32(uint32_t(bottom) << 16);
  out.U32(0);
  // A clip region equal to the frame. A rectangular region is just its 2-byte size and 8-byte
  // rectangle, hence 10.
  out.U16(0x0001).U16(10).Rect(top, left, bottom, right);
  // A vector picture continues with the opcodes of WriteItem. A raster one goes on below with the
  // fields of its single image opcode, and WriteBand's rows must follow them directly.
  if (s->headerMode == kHeaderModeVector) return out.error();

  const uint8_t depth = s->depth;
  // The direct opcode has a 4-byte base address before rowBytes, which the indexed one lacks.
  if (depth > 8) out.U16(0x009A).U32(0xFF);
  else out.U16(0x0098);
  // The flag in the high bit of rowBytes marks a pixel map, so even a 1-bit image carries the full
  // record and a colour table.
  out.U16(s->rowBytes | kPixMapFlag).Rect(top, left, bottom, right);
  // The pack type is 3 for 16 bits (packed by words) and 4 for 32 bits (packed by planes). It must
  // agree with the way WriteBandRow packs the rows. The resolution is 72 in 16.16 fixed point.
  out.U16(0).U16(depth == 32 ? 4 : depth == 16 ? 3 : 0).U32(0).U32(72u << 16).U32(72u << 16);
  out.U16(depth > 8 ? 16 : 0).U16(depth).U16(depth > 8 ? 3 : 1).U16(depth == 16 ? 5 : 8);
  out.U32(0).U32(0).U32(0);
  if (depth <= 8) {
    // The table's size field holds the last index, not the count: 4 bits give 15, followed by 16
    // entries. The 16-bit loop counter matters at 8 bits, where a byte could never pass 255 and
    // the loop would not end.
    const uint16_t last = static_cast<uint16_t>((1u << depth) - 1);
    out.U32(0).U16(0x8000).U16(last);
    for (uint16_t i = 0; i <= last; ++i) {
      const uint8_t* e = s->palette + 3 * i;
      out.U16(i).Colour({e[0], e[1], e[2]});
    }
  }
  // Equal source and destination rectangles draw the image unscaled; transfer mode 0 copies it.
  out.Rect(top, left, bottom, right).Rect(top, left, bottom, right).U16(0);
  return out.error();
}

// The picture's frame must fit QuickDraw's 16-bit coordinates.
bool FrameFits(const ImageHeader* dst) {
  // Added in 64 bits so that the sum cannot overflow before the test. An origin of 32000 with a
  // width of 1000 ends at 33000, above 32767, and is refused.
  const int64_t bottom = int64_t{dst->originY} + dst->height;
  const int64_t right = int64_t{dst->originX} + dst->width;
  return dst->width >= 1 && dst->height >= 1 && bottom <= INT16_MAX && right <= INT16_MAX;
}

// --- Raster rows ---

// PackBits of the row's units after a byte count (a word above 250 rowBytes). A row with
// a one-byte count that packs to more than 255 bytes is written as plain literals.
Result WritePictPackBitsRow(PictOutput& out, PictWriterState* s, const uint8_t* row, size_t units,
                            size_t unitBytes) {
  s->packed.resize(MaxPackedBytes(units, unitBytes));
  size_t n = EncodePictPackBits(row, units, unitBytes, s->packed.data());
  // The width of the count follows the row's rowBytes, even for 32-bit rows whose packed data is
  // three planes of the image width.
  const bool word = WordByteCount(s->rowBytes);
  if (!word && n > 0xFF) {
    // Start over with literal runs of at most 128 units, each led by its length minus one. 200
    // single bytes become runs of 128 and 72, 202 bytes in all, which a one-byte count can hold.
    n = 0;
    for (size_t at = 0; at < units; at += 128) {
      const size_t k = std::min<size_t>(128, units - at);
      s->packed[n++] = static_cast<uint8_t>(k - 1);
      std::memcpy(s->packed.data() + n, row + at * unitBytes, k * unitBytes);
      n += k * unitBytes;
    }
  }
  if (word) out.U16(static_cast<uint16_t>(n));
  else out.U8(static_cast<uint8_t>(n));
  out.Bytes(s->packed.data(), n);
  return out.error();
}

// One band row in the file's form: indices as they are, 16-bit pixels big-endian, 32-bit
// pixels as planes (unpacked rows keep them chunky: 0, red, green, blue).
Result WriteBandRow(PictOutput& out, PictWriterState* s, std::span<const uint8_t> band) {
  // Clearing first makes the padding zero when the file's row is longer than the band's, as
  // happens when the opener has lengthened it. A longer band row is cut to the file's size.
  std::fill(s->row.begin(), s->row.end(), 0);
  const size_t n = std::min(band.size(), s->row.size());
  if (s->depth == 16) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      // The band holds the low byte first and the file wants the high byte first.
      s->row[i] = band[i + 1];
      s->row[i + 1] = band[i];
    }
  } else if (s->depth == 32) {
    for (size_t i = 0; i + 3 < n; i += 4) {
      s->row[i] = 0;
      // The band's pixels are blue, green, red and an unused byte; the file's are zero, red,
      // green, blue.
      s->row[i + 1] = band[i + 2];
      s->row[i + 2] = band[i + 1];
      s->row[i + 3] = band[i];
    }
  } else {
    std::memcpy(s->row.data(), band.data(), n);
  }
  // Such rows have no byte count at all. A 1-bit image 40 pixels wide has 6-byte rows and is
  // written this way.
  if (s->rowBytes < kMinPackedRowBytes) return out.Bytes(s->row.data(), s->rowBytes).error();
  if (s->depth == 16) return WritePictPackBitsRow(out, s, s->row.data(), s->rowBytes / 2, 2);
  if (s->depth == 32) {
    // SplitPictDirectRow: red, green and blue planes packed as one row.
    const size_t w = s->width;
    // Each plane has exactly width bytes without padding. At width 100, red fills bytes 0 to 99,
    // green 100 to 199 and blue 200 to 299.
    for (size_t x = 0; x < w; ++x) {
      s->planes[x] = s->row[4 * x + 1];
      s->planes[w + x] = s->row[4 * x + 2];
      s->planes[2 * w + x] = s->row[4 * x + 3];
    }
    return WritePictPackBitsRow(out, s, s->planes.data(), 3 * w, 1);
  }
  return WritePictPackBitsRow(out, s, s->row.data(), s->rowBytes, 1);
}

Result WriteBand(ImageHeader* dst, PictWriterState* s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (raster::ReadPackedBandHeader(payload, &band) != kOk) return kErrInvalidOp;
  // The stride comes from the band's own width and depth and may differ from the file's rowBytes;
  // WriteBandRow evens out the difference.
  const size_t stride = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  PictOutput out(dst->stream);
  for (uint16_t r = 0; r < band.rows; ++r) {
    const size_t at = raster::kBandHeaderBytes + r * stride;
    if (const Result e = WriteBandRow(out, s, payload.subspan(at, stride))) return e;
  }
  return kOk;
}

// --- Vector opcodes ---

void LineColourStep(PictOutput& out, PictWriterState* s) {
  // LineColor items only record the colour, and the opcode is written when something is drawn.
  // Lines and fills share QuickDraw's foreground, so a fill in another colour in between makes the
  // next line write it again.
  if (s->lineColour == s->lastForeground) return;
  out.U16(0x001A).Colour(s->lineColour);
  s->lastForeground = s->lineColour;
}

// The foreground colours the set bits of the pattern and the background the clear ones, so a fill
// needs both to be current.
void FillColourStep(PictOutput& out, PictWriterState* s) {
  if (s->fillColour != s->lastForeground) {
    out.U16(0x001A).Colour(s->fillColour);
    s->lastForeground = s->fillColour;
  }
  if (s->backColour != s->lastBackground) {
    out.U16(0x001B).Colour(s->backColour);
    s->lastBackground = s->backColour;
  }
}

// This sets the pen pattern, which the paint opcodes use as well as the frame and line opcodes;
// one remembered pattern therefore serves fills and outlines.
void PatternStep(PictOutput& out, PictWriterState* s, const uint8_t (&pattern)[8]) {
  if (std::memcmp(pattern, s->lastPattern, 8) == 0) return;
  out.U16(0x0009).Bytes(pattern, 8);
  std::memcpy(s->lastPattern, pattern, 8);
}

// The solid pattern is needed because an earlier fill may have left its own pattern in the pen,
// and the outline would come out broken.
void OutlineSteps(PictOutput& out, PictWriterState* s) {
  LineColourStep(out, s);
  PatternStep(out, s, kSolid);
}

// Callers test for kFillHollow first, since this prepares a pattern whatever the style.
void FillSteps(PictOutput& out, PictWriterState* s) {
  PatternStep(out, s, s->fillStyle == engine::kFillLastPattern ? s->fillPattern : s->stylePattern);
  FillColourStep(out, s);
}

// Engine angles (1/65536 turn, counter-clockwise from three o'clock) as QuickDraw's
// startAngle and arcAngle in degrees clockwise from twelve o'clock.
void ArcAngles(uint16_t start, uint16_t end, int16_t* startAngle, int16_t* arcAngle) {
  const auto degrees = [](double v) { return static_cast<int16_t>(std::floor(v + 0.5)); };
  const double startDeg = start * 360.0 / 65536.0;
  const double endDeg = end * 360.0 / 65536.0;
  // Reversing the direction makes the engine's end angle QuickDraw's start. From 0 to 16384 is 0
  // to 90 degrees, giving startAngle 0 and arcAngle 90. Adding 360 handles an arc through zero:
  // 270 to 90 gives a sweep of 180.
  double sweep = std::fmod(endDeg - startDeg + 360.0, 360.0);
  if (start == end) sweep = 360.0;
  *startAngle = degrees(90.0 - endDeg);
  *arcAngle = degrees(sweep);
}

// Equal angles mean the full ellipse and select the oval opcode, which carries no angles. The
// rectangle is centre plus and minus radius: centre (100, 50) with radii 20 and 10 gives top 40,
// left 80, bottom 60, right 120.
void ArcOpcode(PictOutput& out, uint16_t ovalOp, uint16_t arcOp, int32_t cx, int32_t cy, double rx,
               double ry, uint16_t start, uint16_t end) {
  const int32_t x = Short(rx);
  const int32_t y = Short(ry);
  out.U16(start == end ? ovalOp : arcOp).Rect(cy - y, cx - x, cy + y, cx + x);
  if (start == end) return;
  int16_t startAngle = 0;
  int16_t arcAngle = 0;
  ArcAngles(start, end, &startAngle, &arcAngle);
  out.I16(startAngle).I16(arcAngle);
}

Result WritePoly(PictOutput& out, PictWriterState* s, uint16_t opWord, engine::PayloadView payload) {
  engine::PolyRecord poly;
  if (engine::ReadPoly(opWord, payload, &poly) != kOk) return kErrInvalidOp;
  const size_t n = poly.points.size();
  // An empty record writes nothing; the code below indexes the first and last points and needs at
  // least one.
  if (n == 0) return kOk;
  const bool polygon = engine::IsOp(opWord, GraphicalOp::Polygon);
  if (!polygon) {
    OutlineSteps(out, s);
    // Each segment is a separate line opcode with both its ends. A single point draws nothing but
    // still moves the current position.
    for (size_t i = 1; i < n; ++i) {
      out.U16(0x0020).Point(Short(poly.points[i - 1].x), Short(poly.points[i - 1].y));
      out.Point(Short(poly.points[i].x), Short(poly.points[i].y));
    }
    s->curX = Short(poly.points[n - 1].x);
    s->curY = Short(poly.points[n - 1].y);
    return out.error();
  }
  // The polygon's size field has 16 bits and counts itself (2 bytes), the box (8) and 4 bytes a
  // point. A triangle takes 22 bytes, and 16381 points are the most that fit.
  if (10 + 4 * n > 0xFFFF) return kErrValueOutOfBounds;
  const auto data = [&](uint16_t op) {
    out.U16(op).U16(static_cast<uint16_t>(10 + 4 * n));
    out.Rect(Short(poly.boxMin.y), Short(poly.boxMin.x), Short(poly.boxMax.y), Short(poly.boxMax.x));
    for (size_t i = 0; i < n; ++i) out.Point(Short(poly.points[i].x), Short(poly.points[i].y));
  };
  bool written = false;
  // The fill goes first so that the outline is drawn over its edge. Both passes write the complete
  // point list.
  if (s->fillStyle != engine::kFillHollow) {
    FillSteps(out, s);
    data(0x0071);
    written = true;
  }
  if (s->lineVisibility != engine::kLinesInvisible) {
    OutlineSteps(out, s);
    data(0x0070);
    written = true;
  }
  // A drawn polygon leaves the current position at its first point; one that is hollow and has
  // invisible lines leaves it where it was.
  if (written) {
    s->curX = Short(poly.points[0].x);
    s->curY = Short(poly.points[0].y);
  }
  return out.error();
}

Result WriteText(PictOutput& out, PictWriterState* s, engine::PayloadView payload) {
  std::string_view text;
  if (engine::ReadText(payload, &text) != kOk) return kErrInvalidOp;
  OutlineSteps(out, s);
  size_t at = 0;
  int32_t x = s->curX;
  // The body runs at least once, so an empty text still writes an opcode with count 0.
  do {
    const size_t n = std::min(kMaxTextPiece, text.size() - at);
    out.U16(0x0028).Point(x, s->curY).U8(static_cast<uint8_t>(n)).Bytes(text.data() + at, n);
    at += n;
    // Each full piece advances by 255 nominal character widths. 600 characters of width 7 from x =
    // 0 are written at 0, 1785 and 3570 with counts 255, 255 and 90, and curX ends at 4200.
    x += int32_t{s->charWidth} * static_cast<int32_t>(kMaxTextPiece);
  } while (at < text.size());
  s->curX = Short(s->curX + double(s->charWidth) * double(text.size()));
  return out.error();
}

Result WriteSelectFont(PictOutput& out, ImageHeader* dst, engine::PayloadView payload) {
  uint16_t id = 0;
  if (engine::ReadWord(payload, &id) != kOk) return kErrInvalidOp;
  const engine::FontDictionaryEntry* entry = nullptr;
  for (void* node = core::ListHead(dst->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    if (e->id == static_cast<int16_t>(id)) {
      entry = e;
      break;
    }
  }
  // An id not in the dictionary writes nothing and leaves the picture's font and face as they
  // were.
  if (!entry) return kOk;
  const std::string_view name(entry->name, strnlen(entry->name, sizeof entry->name));
  const size_t space = name.find(' ');
  const std::string_view word = name.substr(0, space);
  uint16_t number = kNoFontNumber;
  // The first Macintosh font whose name begins with the entry's first word wins, so the order of
  // MacFontName matters. An empty word is kept out because it would match the first font.
  for (int i = 0; i < kFontCount && !word.empty(); ++i) {
    if (std::string_view(MacFontName(i)).starts_with(word)) {
      number = static_cast<uint16_t>(i);
      break;
    }
  }
  uint8_t face = 0;
  if (space != std::string_view::npos) {
    for (char letter : name.substr(space + 1)) {
      const char* bit = std::strchr(kFaceLetters, letter);
      // A letter's position in kFaceLetters is its bit in the face. The test for zero is needed
      // because strchr also finds the terminator.
      if (letter && bit) face |= static_cast<uint8_t>(1u << (bit - kFaceLetters));
    }
  }
  // The one-byte face makes this 7 bytes long; the item loop in WritePictOpcodes adds the pad
  // byte.
  out.U16(0x0003).U16(number).U16(0x0004).U8(face);
  return out.error();
}

// One row of a fill style: runs of set and clear bits, set first, most significant
// bit first; a row of four pixels is repeated to eight.
uint8_t StyleRow(const uint8_t* item, size_t size) {
  if (size < 2) return 0;
  // The item starts with a run count and one byte that is not used here, then 16-bit runs, low
  // byte first. The count is limited to the runs the block really holds.
  const size_t count = std::min<size_t>(item[0], (size - 2) / 2);
  uint32_t bits = 0;
  int pixels = 0;
  bool set = true;
  for (size_t i = 0; i < count; ++i) {
    const int run = item[2 + 2 * i] | item[3 + 2 * i] << 8;
    for (int k = 0; k < run && pixels < 8; ++k, ++pixels) bits = bits << 1 | (set ? 1 : 0);
    set = !set;
  }
  // Runs of 2 and 2 give the four bits 1100, doubled to 0xCC. Other short rows are filled with
  // clear bits on the right: a single run of 3 gives 0xE0.
  if (pixels == 4) return static_cast<uint8_t>(bits << 4 | bits);
  return static_cast<uint8_t>(pixels ? bits << (8 - pixels) : 0);
}

Result LoadStylePattern(ImageHeader* dst, PictWriterState* s, int16_t style) {
  const int16_t* items = kOtherStyleRows;
  for (const StyleRows& rows : kStyleRows) {
    if (rows.style == style) items = rows.items;
  }
  for (int i = 0; i < 8; ++i) {
    void* block = nullptr;
    const Result r = core::LoadResourceItem(dst->resourceFile, items[i], 0, &block);
    // The resource loader's memory error is translated to the one the filters return. On any
    // failure the rows already loaded stay replaced.
    if (r == kErrNoMemory) return kErrOutOfMemory;
    if (r != kOk) return r;
    const size_t size = core::MemUsableSize(block);
    s->stylePattern[i] = StyleRow(static_cast<const uint8_t*>(block), size);
    (void)core::FreeResourceItem(block);
  }
  return kOk;
}

// Op 48: eight rows from the runs after the count word, set bits first; a row ends once
// its runs reach the column count and keeps its last eight pixels.
void ReadFillPattern(PictWriterState* s, const engine::FillPatternRecord& record) {
  size_t run = 0;
  // At least one column, so that each row with runs left takes some of them.
  const int32_t columns = std::max<int32_t>(record.columns, 1);
  for (int row = 0; row < 8; ++row) {
    uint32_t bits = 0;
    int32_t pixels = 0;
    bool set = true;
    while (pixels < columns && run < record.RunCount()) {
      // A run is cut at the end of its row, and its excess is not carried over. The next row
      // starts with the next run, taken as set bits again.
      const int32_t length = std::clamp<int32_t>(record.Run(run++), 0, columns - pixels);
      for (int32_t k = 0; k < length; ++k) bits = bits << 1 | (set ? 1 : 0);
      pixels += length;
      set = !set;
    }
    // A narrow row is padded on the right, not repeated as in StyleRow: 2 set and 2 clear in four
    // columns give 0xC0. Rows left without runs become 0.
    s->fillPattern[row] = static_cast<uint8_t>(pixels >= 8 ? bits : bits << (8 - pixels));
  }
}

// Colour, fill and visibility items only change the state, and drawing items write whatever they
// depend on just before themselves. Operators without a case are skipped without error, and the
// caller pads odd output.
Result WriteItem(ImageHeader* dst, PictWriterState* s, uint16_t opWord, engine::PayloadView payload) {
  PictOutput out(dst->stream);
  const uint16_t op = engine::OpNumber(opWord);
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p) != kOk) return kErrInvalidOp;
      // MoveTo writes nothing, since each line opcode carries its own start point.
      if (op == static_cast<uint16_t>(GraphicalOp::LineTo)) {
        OutlineSteps(out, s);
        out.U16(0x0020).Point(s->curX - s->penOffset, s->curY - s->penOffset);
        out.Point(Short(p.x) - s->penOffset, Short(p.y) - s->penOffset);
      }
      s->curX = Short(p.x);
      s->curY = Short(p.y);
      break;
    }
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline:
      return WritePoly(out, s, opWord, payload);
    case GraphicalOp::Pie: {
      engine::PieRecord pie;
      if (engine::ReadPie(opWord, payload, &pie) != kOk) return kErrInvalidOp;
      const int32_t cx = Short(pie.centre.x);
      const int32_t cy = Short(pie.centre.y);
      if (s->fillStyle != engine::kFillHollow) {
        FillSteps(out, s);
        ArcOpcode(out, 0x0051, 0x0061, cx, cy, pie.radius.x, pie.radius.y, pie.startAngle, pie.endAngle);
      }
      OutlineSteps(out, s);
      if (s->lineVisibility != engine::kLinesInvisible) {
        ArcOpcode(out, 0x0050, 0x0060, cx, cy, pie.radius.x, pie.radius.y, pie.startAngle, pie.endAngle);
      }
      break;
    }
    case GraphicalOp::Arc: {
      engine::ArcRecord arc;
      if (engine::ReadArc(opWord, payload, &arc) != kOk) return kErrInvalidOp;
      OutlineSteps(out, s);
      // The arc is centred on the current position and does not move it.
      ArcOpcode(out, 0x0050, 0x0060, s->curX, s->curY, arc.radius.x, arc.radius.y, arc.startAngle,
                arc.endAngle);
      break;
    }
    case GraphicalOp::CharSize: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p) != kOk) return kErrInvalidOp;
      s->charWidth = Short(p.x);
      s->charHeight = Short(p.y);
      out.U16(0x000D).I16(s->charHeight);
      // The text ratio, numerator point and then denominator point, scales only horizontally.
      // Width 7 and height 12 give 56 to 60. A height of 0 uses 1 so that the denominator is never
      // zero.
      out.U16(0x0010).Point(8 * s->charWidth, 1).Point(s->charHeight ? 5 * s->charHeight : 1, 1);
      break;
    }
    case GraphicalOp::Text:
      return WriteText(out, s, payload);
    case GraphicalOp::SelectFont:
      return WriteSelectFont(out, dst, payload);
    case GraphicalOp::LineWidth: {
      double width = 0;
      if (engine::ReadLineWidth(opWord, payload, &width) != kOk) return kErrInvalidOp;
      const int16_t w = Short(width);
      out.U16(0x0007).Point(w, w);
      // Integer halving: width 5 gives an offset of 2, and width 1 gives none.
      s->penOffset = static_cast<int16_t>(w / 2);
      break;
    }
    case GraphicalOp::LineColor:
    case GraphicalOp::FillColor:
    case GraphicalOp::BackgroundColor: {
      Rgb c;
      if (engine::ReadColor(payload, &c) != kOk) return kErrInvalidOp;
      Rgb& target = op == static_cast<uint16_t>(GraphicalOp::LineColor) ? s->lineColour
                    : op == static_cast<uint16_t>(GraphicalOp::FillColor) ? s->fillColour
                                                                          : s->backColour;
      target = c;
      break;
    }
    case GraphicalOp::FillStyle: {
      int16_t style = 0;
      if (engine::ReadSignedWord(payload, &style) != kOk) return kErrInvalidOp;
      s->fillStyle = style;
      // kFillLastPattern needs no resources, because FillSteps then takes fillPattern.
      if (style != engine::kFillLastPattern) return LoadStylePattern(dst, s, style);
      break;
    }
    case GraphicalOp::FillPattern: {
      engine::FillPatternRecord record;
      if (engine::ReadFillPattern(payload, &record) != kOk) return kErrInvalidOp;
      ReadFillPattern(s, record);
      s->fillStyle = engine::kFillLastPattern;
      break;
    }
    case GraphicalOp::LineVisibility: {
      uint16_t v = 0;
      if (engine::ReadWord(payload, &v) != kOk) return kErrInvalidOp;
      s->lineVisibility = v;
      break;
    }
    case GraphicalOp::BackgroundMode: {
      uint16_t m = 0;
      if (engine::ReadWord(payload, &m) != kOk) return kErrInvalidOp;
      // The copy mode paints the pattern's clear bits in the background colour; the or mode leaves
      // what is beneath them visible.
      out.U16(0x0008).U16(m == 0 ? kPatCopy : kPatOr);
      break;
    }
    default:
      break;
  }
  return out.error();
}

// --- Open ---

Result OpenPictBitmapWriter(ImageHeader* src, ImageHeader* dst, PictWriterState* s) {
  // Doubling rounds the depth up to 1, 2, 4, 8, 16 or 32, so 5 bits become 8 and 24 become 32.
  uint8_t depth = 1;
  while (depth < dst->bitsPerPixel && depth < 32) depth = static_cast<uint8_t>(depth * 2);
  s->depth = depth;
  // With a negative origin the frame can fit although the width exceeds 16 bits, so the width has
  // its own test before it is stored as uint16_t.
  if (!FrameFits(dst) || dst->width > 0xFFFF) return kErrValueOutOfBounds;
  // Rounded up to whole 16-bit words: at 8 bits, 10 pixels take 10 bytes and 11 pixels take 12.
  uint32_t rowBytes = (uint32_t{depth} * uint32_t(dst->width) + 15) / 16 * 2;
  // Readers disagree on the count of rows of 201 to 250 bytes (a byte by rowBytes, a
  // word by their length): longer rows make every reader take a word.
  if (depth <= 16 && rowBytes > kAmbiguousCountRowBytes && rowBytes <= kOneByteCountRowBytes) {
    rowBytes = kOneByteCountRowBytes + 2;
  }
  if (rowBytes > kRowBytesMask) return kErrValueOutOfBounds;
  s->width = static_cast<uint16_t>(dst->width);
  s->rowBytes = static_cast<uint16_t>(rowBytes);
  dst->bitsPerPixel = depth;
  if (depth <= 8) {
    const size_t bytes = size_t{3} << depth;
    s->palette = static_cast<uint8_t*>(core::MemAlloc(bytes));
    if (!s->palette) return kErrOutOfMemory;
    std::memset(s->palette, 0, bytes);
    SetIndexedPalette(dst, s->palette, depth);
    if (depth == 1) {
      // Only entry 0 is set to white; entry 1 stays black from the clearing above.
      std::memset(s->palette, 0xFF, 3);
    } else {
      const Result r = raster::BuildOutputPalette(*src, *dst);
      // kPaletteFixedByFilter is an accepted outcome here, not a failure.
      if (r != kOk && r != raster::kPaletteFixedByFilter) return r;
    }
    dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
    dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  } else {
    dst->paletteFlags = 0;
    dst->palette = nullptr;
  }
  s->declared = engine::MakeDeclaredOpList({{engine::MakeOpWord(GraphicalOp::PackedBand), 0}});
  dst->declaredOps = s->declared.data();
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  s->headerMode = kHeaderModeRaster;
  s->row.assign(rowBytes, 0);
  if (depth == 32) s->planes.assign(3 * size_t{s->width}, 0);
  // Comes last because the header records the depth, rowBytes and palette settled above.
  return WritePictHeader(dst, s);
}

Result OpenVectorWriter(ImageHeader* src, ImageHeader* dst, PictWriterState* s) {
  dst->pitchX = kVectorPitch;
  dst->pitchY = kVectorPitch;
  if (const Result r = engine::ReadSizeRequestTags(src, dst)) return r;
  if (!FrameFits(dst)) return kErrValueOutOfBounds;
  s->palette = static_cast<uint8_t*>(core::MemAlloc(6));
  if (!s->palette) return kErrOutOfMemory;
  std::memset(s->palette, 0, 6);
  std::memset(s->palette, 0xFF, 3);
  SetIndexedPalette(dst, s->palette, 1);
  dst->blackIndex = 1;
  dst->whiteIndex = 0;
  using engine::DeclaredOp;
  const auto op = [](GraphicalOp o, uint16_t flavour = 0) { return DeclaredOp{engine::MakeOpWord(o), flavour}; };
  s->declared = engine::MakeDeclaredOpList(
      {op(GraphicalOp::LineColor), op(GraphicalOp::FillColor), op(GraphicalOp::BackgroundColor),
       op(GraphicalOp::LineVisibility), op(GraphicalOp::FillStyle), op(GraphicalOp::FillPattern),
       op(GraphicalOp::BackgroundMode), op(GraphicalOp::MoveTo), op(GraphicalOp::LineTo),
       op(GraphicalOp::Polygon), op(GraphicalOp::Polyline), op(GraphicalOp::Text),
       op(GraphicalOp::SelectFont), op(GraphicalOp::CharSize),
       op(GraphicalOp::TextAngle, engine::kTextAngleHorizontal), op(GraphicalOp::LineWidth),
       op(GraphicalOp::Arc, engine::kArcNever), op(GraphicalOp::Pie, engine::kArcNever),
       op(GraphicalOp::Nop)});
  dst->declaredOps = s->declared.data();
  dst->flags = engine::kHeaderVector | engine::kHeaderYDown;
  if (engine::BuildFontDictionary(dst) != kOk) return kErrOutOfMemory;
  if (const Result r = AppendFontEntry(dst, -1, kDefaultFontName)) return r;
  s->headerMode = kHeaderModeVector;
  return WritePictHeader(dst, s);
}

bool RasterForced(const ImageHeader* dst) {
  const std::string key = std::string(dst->tag, strnlen(dst->tag, sizeof dst->tag)) + kPictRasterForceOption;
  const char* value = core::GetTag(dst->tags, key.c_str());
  return value && (value[0] == 'R' || value[0] == 'r');
}

}  // namespace

Result OpenPictWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self) {
  if (!src || !dst || !dst->stream) return kErrOpenDestination;
  dst->filterState = nullptr;
  auto* s = NewFilterState<PictWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  // Copies the terminator too. It must come before RasterForced, which builds its option key from
  // this tag.
  std::memcpy(dst->tag, "PCT", 4);
  const bool raster = RasterForced(dst) || (src->flags & engine::kHeaderRaster);
  // Rebinds the driver's middle step to match the kind of picture opened.
  if (self) self->process = raster ? WritePictBitmapRows : WritePictOpcodes;
  const Result r = raster ? OpenPictBitmapWriter(src, dst, s) : OpenVectorWriter(src, dst, s);
  // A failed open leaves the state attached. The row writer then returns this failure again, and
  // ClosePictWriter still has to be called to free the state.
  s->failure = r;
  return r;
}

Result WritePictOpcodes(ImageHeader* dst) {
  PictWriterState* s = StateOf(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  // A raster picture reaching the vector entry (a driver copy not rebound) still works.
  if (s->headerMode == kHeaderModeRaster) return WritePictBitmapRows(dst);
  // A null item means the end or a read error, so OpFileGetError decides the result after the
  // loop.
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const engine::PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
    // The payload is a view into the item, so the item is freed only after it has been written.
    Result r = WriteItem(dst, s, core::OpFileItemOperator(item), payload);
    (void)core::OpFileFreeItem(item);
    if (r == kOk && Aborted(dst)) r = kErrUserAbort;
    // Version 2 opcodes must start at even offsets; an item that ends on an odd one gets a zero
    // byte.
    if (r == kOk && (dst->stream->position - s->start) & 1) r = PictOutput(dst->stream).U8(0).error();
    if (r != kOk) return s->failure = r;
  }
  return core::OpFileGetError(dst->opFile);
}

Result WritePictBitmapRows(ImageHeader* dst) {
  PictWriterState* s = StateOf(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPackedBand, [&](std::span<const uint8_t> band) {
    return WriteBand(dst, s, band);
  });
}

Result ClosePictWriter(ImageHeader* dst) {
  if (!dst) return kOk;
  PictWriterState* s = StateOf(dst);
  Result r = kOk;
  // Only a picture with a header and no recorded failure is completed; otherwise the lengths keep
  // their placeholders. The state is freed below in either case.
  if (s && s->headerMode && s->failure == kOk && dst->stream) {
    core::Stream* stream = dst->stream;
    PictOutput out(stream);
    // Band rows are written without padding between them, so the image data may end at an odd
    // offset here.
    if ((stream->position - s->start) & 1) out.U8(0);
    out.U16(kOpEndV2);
    const core::StreamOffset end = stream->position;
    const auto length = static_cast<uint32_t>(end - s->start);
    r = out.error();
    if (r == kOk) r = SeekToPosition(stream, s->picSizeAt);
    // picSize takes only the low 16 bits of the length: 70000 is stored as 4464. The header field
    // below holds all 32 bits.
    if (r == kOk) r = PictOutput(stream).U16(static_cast<uint16_t>(length)).error();
    if (r == kOk) r = SeekToPosition(stream, s->picSizeAt + kHeaderLengthOffset);
    if (r == kOk) r = PictOutput(stream).U32(length).error();
    // Returns to the end so that the stream is not left in the middle of the header.
    if (r == kOk) r = SeekToPosition(stream, end);
    if (r == kOk) r = stream->error;
  } else if (s && s->failure && dst->stream) {
    r = dst->stream->error;
  }
  engine::FreeFontDictionary(dst);
  if (s) {
    // The header still points at the palette and the declared list, so it is detached before
    // either is freed.
    DetachFromState(dst, s->palette, s->declared.data());
    FreeBlock(s->palette);
    FreeFilterState(s);
    dst->filterState = nullptr;
  }
  return r;
}

// The middle entry is the vector writer until OpenPictWriter rebinds it. WritePictOpcodes also
// passes a raster picture on, so a driver left unbound still works.
engine::FilterDriver pictWriterDriver = {OpenPictWriter, WritePictOpcodes, ClosePictWriter, ""};

}  // namespace krpls::formats
