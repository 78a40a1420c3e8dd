// PICT reader: QuickDraw pictures of versions 1 and 2 into operator items.
//
// Lines, rectangles (rounded ones drawn square), ovals, arcs, polygons, texts with the
// Macintosh fonts and faces, pen, fill and background patterns (PnPixPat and friends
// of type 2 only), colours old and new. BitsRect, PackBitsRect and DirectBitsRect
// images of 1 to 8 bits with a colour table, 16 and 32 bits direct, and regions become
// packed bands. Not read: HiliteColor, the *Rgn image opcodes, pixel patterns of type
// 1, direct images of other depths, and indexed pixel maps above 8 bits (all -1017).
// A file that ends before its end opcode gives what was read.
#include "formats/metafile/pict.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/strings.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/pict_format.h"
#include "formats/metafile/pict_reader_state.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace pict {

// --- Items ---

Result Emit(ImageHeader* h, GraphicalOp op, const engine::Payload& payload) {
  // A failed item write is reported as a shortage of temporary space. An end-of-file code passed
  // on unchanged would look like a cut picture to InterpretPictOpcodes, which turns that code into
  // success.
  const Result r = WriteOpItem(h, op, payload.data(), payload.size());
  if (r == kErrShortWrite || r == kErrEndOfFile || r == kErrDiskFull) return kErrTempDiskSpace;
  return r;
}

// The payload comes by reference, so the build call in the caller's argument list has filled it
// before this body runs, whatever order the arguments are evaluated in.
Result EmitBuilt(ImageHeader* h, GraphicalOp op, Result built, const engine::Payload& payload) {
  return built != kOk ? built : Emit(h, op, payload);
}

Result EmitWord(ImageHeader* h, GraphicalOp op, uint16_t value) {
  engine::Payload p;
  return EmitBuilt(h, op, engine::BuildWord(op, value, &p), p);
}

Result EmitColour(ImageHeader* h, GraphicalOp op, Rgb colour) {
  engine::Payload p;
  return EmitBuilt(h, op, engine::BuildColor(op, colour, &p), p);
}

Result EmitPoint(ImageHeader* h, GraphicalOp op, int32_t x, int32_t y) {
  engine::Payload p;
  const engine::FormatPoint point(x, y);
  return EmitBuilt(h, op, engine::BuildPointOp(op, engine::kFormatI16, point, &p), p);
}

Result EmitTransparency(ImageHeader* h, uint16_t index, uint16_t value) {
  engine::Payload p;
  return EmitBuilt(h, GraphicalOp::IndexTransparency,
                   engine::BuildIndexTransparency({index, value}, &p), p);
}

// These bytes are ready to write and need no Payload, so Emit's mapping of write errors is
// repeated here.
Result EmitPaletteBytes(ImageHeader* h, const uint8_t* bytes, size_t n) {
  const Result r = WriteOpItem(h, GraphicalOp::Palette, bytes, n);
  if (r == kErrShortWrite || r == kErrEndOfFile || r == kErrDiskFull) return kErrTempDiskSpace;
  return r;
}

// Grows the drawing's extents, which FinishVector uses to enlarge the header's size. While a clip
// is set the extents stay as they are, so shapes reaching outside the clip do not enlarge the
// picture.
void Widen(PictReaderState* s, int32_t x, int32_t y) {
  if (s->clipSet) return;
  s->minX = std::min(s->minX, x);
  s->maxX = std::max(s->maxX, x);
  s->minY = std::min(s->minY, y);
  s->maxY = std::max(s->maxY, y);
}

}  // namespace pict

namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using namespace pict;

// Stored in both header pitches before the first opcode is read, because ReadTextSize converts
// point sizes through it.
constexpr uint16_t kReaderPitch = 3527;
constexpr uint16_t kMaxFontNumber = 24;
constexpr uint16_t kPenModeOr = 9;  // patOr: the pattern's clear bits let through
// Outlines and texts in this mode are left out, but the pen still moves as if they had been drawn.
constexpr uint16_t kModeHidden = 23;
constexpr char kDefaultFontName[] = "PCT Default";

// --- Colours and patterns ---

Rgb OldStyleColour(int32_t value) {
  switch (value) {
    case 30:
      return {255, 255, 255};
    case 205:
      return {255, 0, 0};
    case 341:
      return {0, 255, 0};
    case 409:
      return {0, 0, 255};
    case 273:
      return {0, 255, 255};
    case 137:
      return {255, 0, 255};
    case 69:
      return {255, 255, 0};
    default:
      return {0, 0, 0};
  }
}

// Lines and frames have one colour and no pattern, so the pen pattern is averaged into one: each
// channel is weighted by the 64 pattern bits. Black on white with 32 bits set gives (255 x 32 + 0
// x 32) / 64 = 127. The result is kept in the state, so it must be worked out again after a pen
// pattern or foreground change.
void MixPenColour(PictReaderState* s) {
  int ones = 0;
  for (uint8_t row : s->penPattern.bits) ones += std::popcount(row);
  const int zeros = 64 - ones;
  const auto mix = [&](uint8_t bg, uint8_t fg) {
    return static_cast<uint8_t>((bg * zeros + fg * ones) / 64);
  };
  s->mixed = {mix(s->background.red, s->foreground.red),
              mix(s->background.green, s->foreground.green),
              mix(s->background.blue, s->foreground.blue)};
}

// Op 48 of a pattern: per row the runs of clear then set bits, most significant first
// (a row that starts with a set bit begins with a run of 0).
Result EmitPatternRuns(ImageHeader* h, const Pattern& pattern) {
  std::vector<int16_t> runs;
  for (uint8_t row : pattern.bits) {
    bool set = false;
    int16_t run = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const bool on = (row >> bit) & 1;
      // A run is closed at each change of bit. Row 0x3C gives 2, 4, 2; row 0xFF gives 0, 8.
      if (on != set) {
        runs.push_back(run);
        run = 0;
        set = on;
      }
      ++run;
    }
    // The last run has no change after it and is added here, so the runs of a row add up to 8.
    runs.push_back(run);
  }
  engine::Payload p;
  return EmitBuilt(h, GraphicalOp::FillPattern, engine::BuildFillPattern(8, 8, runs, &p), p);
}

// Reads the eight pattern bytes, which a pixel pattern has between its type word and its colour.
// The one error check at the end covers all of these reads.
Result ReadPattern(PictInput& in, Pattern* pattern, bool pixPat) {
  if (pixPat) {
    const uint16_t type = in.U16();
    // Tested before the type, so a file cut at this word is not taken for one with a wrong type;
    // the two codes end the picture differently.
    if (in.error()) return in.error();
    if (type != 2) return kErrSourceCorrupt;
  }
  in.Read(pattern->bits, sizeof pattern->bits);
  pattern->fromPixPat = pixPat;
  if (pixPat) pattern->pixelRgb = in.ReadRgb();
  return in.error();
}

// --- Shapes ---

enum class Family { kRect, kRRect, kOval, kArc, kPoly };

// Either condition is enough: a pen without width, or the hidden mode.
bool OutlineHidden(const PictReaderState* s) {
  return s->lineWidth == 0 || s->penMode == kModeHidden;
}

// Sets up the drawing state for the geometry that follows. Frame and invert get a hollow shape
// with visible lines in the averaged pen colour; the other verbs get a pattern fill with lines
// off. ShapeTrailer must come after the geometry, or the next line would inherit the invisible
// lines.
Result ShapePreamble(ImageHeader* h, PictReaderState* s, int verb) {
  Result r = kOk;
  if (verb == kFrame || verb == kInvert) {
    if ((r = EmitColour(h, GraphicalOp::LineColor, s->mixed)) != kOk) return r;
    if ((r = EmitWord(h, GraphicalOp::FillStyle, engine::kFillHollow)) != kOk) return r;
    return EmitWord(h, GraphicalOp::LineVisibility, engine::kLinesVisible);
  }
  const Pattern& pattern = verb == kPaint ? s->penPattern
                           : verb == kErase ? s->backPattern
                                            : s->fillPattern;
  // Transparent mode lets what lies beneath show through the pattern. It is not undone in
  // ShapeTrailer: the opcode loop returns to opaque after the paint opcode.
  if (verb == kPaint && s->penMode == kPenModeOr) {
    if ((r = EmitWord(h, GraphicalOp::BackgroundMode, engine::kBackgroundTransparent)) != kOk) return r;
  }
  // The fill colour stands for the clear bits and the background colour for the set bits, in step
  // with the runs from EmitPatternRuns, which start with clear bits. A pixel pattern gives both
  // the same colour, so it comes out solid whatever its bits are.
  const Rgb clear = pattern.fromPixPat ? pattern.pixelRgb : s->background;
  const Rgb set = pattern.fromPixPat ? pattern.pixelRgb : s->foreground;
  if ((r = EmitColour(h, GraphicalOp::FillColor, clear)) != kOk) return r;
  if ((r = EmitColour(h, GraphicalOp::BackgroundColor, set)) != kOk) return r;
  if ((r = EmitWord(h, GraphicalOp::FillStyle, engine::kFillLastPattern)) != kOk) return r;
  if ((r = EmitPatternRuns(h, pattern)) != kOk) return r;
  return EmitWord(h, GraphicalOp::LineVisibility, engine::kLinesInvisible);
}

// Puts back what the preamble and the geometry changed: the line colour, the current point, which
// the shape's own MoveTo may have shifted, and the visible lines.
Result ShapeTrailer(ImageHeader* h, PictReaderState* s) {
  Result r = EmitColour(h, GraphicalOp::LineColor, s->foreground);
  if (r == kOk) r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
  if (r == kOk) r = EmitWord(h, GraphicalOp::LineVisibility, engine::kLinesVisible);
  return r;
}

Result EmitPoly(ImageHeader* h, GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
  engine::Payload p;
  return EmitBuilt(h, op, engine::BuildPoly(op, engine::kFormatI16, points, &p), p);
}

// The corner list ends with its first point again, so the outline is closed.
Result RectGeometry(ImageHeader* h, PictReaderState* s, const Rect& b) {
  Widen(s, b.left, b.top);
  Widen(s, b.right, b.bottom);
  const std::vector<engine::FormatPoint> points = {
      {double(b.left), double(b.top)},     {double(b.right), double(b.top)},
      {double(b.right), double(b.bottom)}, {double(b.left), double(b.bottom)},
      {double(b.left), double(b.top)}};
  return EmitPoly(h, GraphicalOp::Polygon, points);
}

// Oval and arc: start == end draws the whole ellipse.
Result EllipseGeometry(ImageHeader* h, PictReaderState* s, const Rect& b, int verb,
                       uint16_t start, uint16_t end) {
  // The halves round down, so a box from 10 to 21 has radius 5 and centre 15.
  Widen(s, b.left, b.top);
  Widen(s, b.right, b.bottom);
  const int32_t rx = (b.right - b.left) >> 1;
  const int32_t ry = (b.bottom - b.top) >> 1;
  const int32_t cx = (b.left + b.right) >> 1;
  const int32_t cy = (b.top + b.bottom) >> 1;
  // The arc record below is given no centre, so this move is what places it; the pie record
  // carries its centre as well.
  Result r = EmitPoint(h, GraphicalOp::MoveTo, cx, cy);
  if (r != kOk) return r;
  engine::Payload p;
  if (verb == kFrame || verb == kInvert) {
    engine::ArcRecord arc;
    arc.startAngle = start;
    arc.endAngle = end;
    arc.radius = {double(rx), double(ry)};
    return EmitBuilt(h, GraphicalOp::Arc, engine::BuildArc(engine::kFormatI16, arc, &p), p);
  }
  engine::PieRecord pie;
  pie.startAngle = start;
  pie.endAngle = end;
  pie.radius = {double(rx), double(ry)};
  pie.centre = {double(cx), double(cy)};
  return EmitBuilt(h, GraphicalOp::Pie, engine::BuildPie(engine::kFormatI16, pie, &p), p);
}

// QuickDraw's angles (degrees clockwise from twelve o'clock) as turns counter-clockwise
// from three o'clock.
void ArcAngles(int16_t startAngle, int16_t arcAngle, uint16_t* start, uint16_t* end) {
  // A full turn is 65536, and the cast to 16 bits wraps negative angles: -90 degrees is -16384,
  // stored as 49152. The 64-bit product leaves room for any pair of 16-bit angles.
  const auto turn = [](int64_t degrees) { return static_cast<uint16_t>(degrees * 65536 / 360); };
  // The direction is reversed, so QuickDraw's end angle becomes the start. Start 0 with arc 90
  // gives 0 to 16384, from three o'clock up to twelve. An arc of 360 gives 16384 for both, which
  // draws the whole ellipse.
  uint16_t a = turn(90 - int64_t{startAngle} - arcAngle);
  uint16_t b = turn(90 - int64_t{startAngle});
  // A negative arc runs the other way: start 0 with arc -90 gives 32768 and 16384, swapped so that
  // the sweep stays counter-clockwise.
  if (arcAngle < 0) std::swap(a, b);
  *start = a;
  *end = b;
}

// Reads a polygon whose size word counts itself and the bounding rectangle as well as the points.
// The rectangle is read past, as the extents are taken from the points when they are drawn.
Result ReadPolygon(PictInput& in, std::vector<engine::FormatPoint>* points) {
  const uint16_t size = in.U16();
  (void)in.ReadRect();
  if (in.error()) return in.error();
  if (size < kRectRegionBytes) return kErrSourceCorrupt;
  // Each point takes four bytes, vertical coordinate first. The 16-bit size keeps the count below
  // 16384, so the loop is short even when the input ends early and the error is seen only at the
  // return.
  const size_t n = (size - kRectRegionBytes) / 4;
  points->clear();
  for (size_t i = 0; i < n; ++i) {
    const int16_t v = in.I16();
    const int16_t hh = in.I16();
    points->push_back({double(hh), double(v)});
  }
  // Bytes that do not make a whole point are passed over, so the next opcode is looked for where
  // the stated size ends.
  in.Skip((size - kRectRegionBytes) % 4);
  return in.error();
}

// Draws one shape opcode: the high four bits choose the family, bit 3 the Same form, and the low
// three bits the verb. So 0x59 is an oval in the Same form with verb 1. The data is read first,
// then preamble, geometry and trailer are written in that order.
Result DrawShape(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  const uint16_t group = op & 0xF8;
  const int verb = (op & 7);
  const bool same = op & 8;
  // From here on the picture can no longer be handed on as a raster strip.
  s->rasterOnly = false;
  Family family = Family::kRect;
  Rect box;
  uint16_t start = 0;
  uint16_t end = 0;
  std::vector<engine::FormatPoint> points;
  Result r = kOk;
  switch (group & 0xF0) {
    case 0x30:
    case 0x40: {
      family = (group & 0xF0) == 0x30 ? Family::kRect : Family::kRRect;
      // Rectangles and rounded rectangles remember their last boxes apart, so a Same opcode of one
      // does not pick up the other's box.
      bool& have = family == Family::kRect ? s->haveRect : s->haveRRect;
      Rect& last = family == Family::kRect ? s->lastRect : s->lastRRect;
      if (!same) {
        last = in.ReadRect();
        if (in.error()) return in.error();
        have = true;
      }
      // A Same opcode with no earlier box draws nothing and is not an error; it has no data to
      // skip.
      if (!have) return kOk;
      box = last;
      break;
    }
    case 0x50:
      family = Family::kOval;
      if (!same) {
        s->lastOval = in.ReadRect();
        if (in.error()) return in.error();
        s->haveOval = true;
      }
      if (!s->haveOval) return kOk;
      box = s->lastOval;
      break;
    case 0x60: {
      family = Family::kArc;
      if (!same) {
        s->lastArc = in.ReadRect();
        s->haveArc = true;
      }
      // The Same form carries its two angles too. They are read before the test for an earlier
      // box, since otherwise their four bytes would be taken for opcodes.
      const int16_t startAngle = in.I16();
      const int16_t arcAngle = in.I16();
      if (in.error()) return in.error();
      if (!s->haveArc) return kOk;
      ArcAngles(startAngle, arcAngle, &start, &end);
      box = s->lastArc;
      break;
    }
    default:
      family = Family::kPoly;
      if ((r = ReadPolygon(in, &points)) != kOk) return r;
      break;
  }
  bool outline = true;
  if (verb == kFrame || verb == kInvert) {
    if (family == Family::kRect || family == Family::kRRect) {
      outline = !(verb == kFrame && s->lineWidth == 0 && s->penMode == kModeHidden);
    } else {
      outline = !OutlineHidden(s);
    }
  }
  if (family == Family::kRect || family == Family::kRRect) {
    if ((r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV)) != kOk) return r;
  }
  if ((r = ShapePreamble(h, s, verb)) != kOk) return r;
  // Without an outline the preamble and the trailer are still written, and the extents do not
  // grow.
  if (outline) {
    switch (family) {
      case Family::kRect:
      case Family::kRRect:
        r = RectGeometry(h, s, box);
        break;
      case Family::kOval:
      case Family::kArc:
        r = EllipseGeometry(h, s, box, verb, start, end);
        break;
      case Family::kPoly:
        // A polygon without points has no first point to move to, so its geometry is left out.
        if (points.empty()) break;
        for (const auto& p : points) Widen(s, int32_t(p.x), int32_t(p.y));
        r = EmitPoint(h, GraphicalOp::MoveTo, int32_t(points[0].x), int32_t(points[0].y));
        if (r == kOk) {
          // A framed polygon stays an open line through its points; the other verbs need the
          // closed form to fill.
          r = EmitPoly(h, verb == kFrame || verb == kInvert ? GraphicalOp::Polyline : GraphicalOp::Polygon,
                       points);
        }
        break;
    }
    if (r != kOk) return r;
  }
  return ShapeTrailer(h, s);
}

// Rgn 0x80-0x84: a rectangle region is drawn as a rectangle, any other as a bit image.
Result ReadRegionOp(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  const uint16_t size = in.U16();
  if (in.error()) return in.error();
  if (size < kRectRegionBytes) return kErrSourceCorrupt;
  const int verb = op & 7;
  // A region of exactly this size holds nothing but its bounding box, so it is a rectangle. A
  // larger one has scan data after the box.
  if (size != kRectRegionBytes) return ReadRegionShape(in, h, s, verb, size);
  s->rasterOnly = false;
  // The box is kept as the last rectangle, so a following Same rectangle opcode draws this
  // region's box.
  s->lastRect = in.ReadRect();
  if (in.error()) return in.error();
  s->haveRect = true;
  const bool outline = !(verb == kFrame && s->lineWidth == 0 && s->penMode == kModeHidden);
  Result r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
  if (r == kOk) r = ShapePreamble(h, s, verb);
  if (r == kOk && outline) r = RectGeometry(h, s, s->lastRect);
  if (r == kOk) r = ShapeTrailer(h, s);
  return r;
}

// --- Lines and texts ---

Result DrawLine(ImageHeader* h, PictReaderState* s, int16_t fromH, int16_t fromV, bool move) {
  s->rasterOnly = false;
  Result r = kOk;
  if (move) {
    // QuickDraw's pen hangs down and to the right of its position, so half its size is added to
    // follow its middle. A 4 by 4 pen at (10, 20) gives (12, 22).
    const int32_t x = fromH + s->penHalfH;
    const int32_t y = fromV + s->penHalfV;
    Widen(s, x, y);
    if ((r = EmitPoint(h, GraphicalOp::MoveTo, x, y)) != kOk) return r;
  }
  const int32_t x = s->penH + s->penHalfH;
  const int32_t y = s->penV + s->penHalfV;
  Widen(s, x, y);
  // A hidden line still widens the extents and moves the current point.
  if (!OutlineHidden(s)) {
    // The averaged pen colour is set for this one line, and the foreground is put back after it.
    if ((r = EmitColour(h, GraphicalOp::LineColor, s->mixed)) != kOk) return r;
    if ((r = EmitPoint(h, GraphicalOp::LineTo, x, y)) != kOk) return r;
    if ((r = EmitColour(h, GraphicalOp::LineColor, s->foreground)) != kOk) return r;
  }
  return EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
}

Result ReadLineOp(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  // Full coordinates come vertical first, but the short signed distances horizontal first. Each
  // case checks for errors before it changes the pen, so a line cut short leaves the position as
  // it was.
  switch (op) {
    case 0x20: {
      const int16_t v = in.I16();
      const int16_t hh = in.I16();
      const int16_t nv = in.I16();
      const int16_t nh = in.I16();
      if (in.error()) return in.error();
      s->penH = hh;
      s->penV = v;
      const int16_t fromH = s->penH, fromV = s->penV;
      s->penH = nh;
      s->penV = nv;
      return DrawLine(h, s, fromH, fromV, true);
    }
    case 0x21: {
      const int16_t nv = in.I16();
      const int16_t nh = in.I16();
      if (in.error()) return in.error();
      s->penH = nh;
      s->penV = nv;
      return DrawLine(h, s, 0, 0, false);
    }
    case 0x22: {
      const int16_t v = in.I16();
      const int16_t hh = in.I16();
      // The cast keeps the sign: byte 0xFD is -3, so a line from 20 ends at 17.
      const auto dh = static_cast<int8_t>(in.U8());
      const auto dv = static_cast<int8_t>(in.U8());
      if (in.error()) return in.error();
      s->penH = static_cast<int16_t>(hh + dh);
      s->penV = static_cast<int16_t>(v + dv);
      return DrawLine(h, s, hh, v, true);
    }
    default: {
      const auto dh = static_cast<int8_t>(in.U8());
      const auto dv = static_cast<int8_t>(in.U8());
      if (in.error()) return in.error();
      s->penH = static_cast<int16_t>(s->penH + dh);
      s->penV = static_cast<int16_t>(s->penV + dv);
      return DrawLine(h, s, 0, 0, false);
    }
  }
}

// MatchFontNodeName: the entry of that name, without case.
const engine::FontDictionaryEntry* MatchFontNodeName(const ImageHeader* h, const char* name) {
  for (void* node = core::ListHead(h->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    if (core::StrCmpNoCase(e->name, name) == 0) return e;
  }
  return nullptr;
}

Result ReadTextOp(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  // The face goes in the high byte and the font number in the low one: times (20) in bold italic
  // (3) is 3 x 256 + 20 = 788. The same id goes into the SelectFont item and the dictionary entry,
  // which ties them together.
  const auto id = static_cast<int16_t>(s->face * 256 + s->fontNumber);
  Result r = EmitWord(h, GraphicalOp::SelectFont, static_cast<uint16_t>(id));
  if (r != kOk) return r;
  const std::string name = PictFontName(s->fontNumber, s->face);
  // A name that is already listed gets no second entry.
  if (!MatchFontNodeName(h, name.c_str()) && (r = AppendFontEntry(h, id, name)) != kOk) return r;
  s->rasterOnly = false;
  // The long form gives an absolute position. The others add unsigned distances to the start of
  // the last text, not to the pen, which has moved on past that text. When both distances are
  // present the horizontal one comes first, so these reads must keep their order.
  if (op == 0x28) {
    s->textV = in.I16();
    s->textH = in.I16();
  } else {
    const uint8_t dh = op == 0x29 || op == 0x2B ? in.U8() : 0;
    const uint8_t dv = op == 0x2A || op == 0x2B ? in.U8() : 0;
    s->textH = static_cast<int16_t>(s->textH + dh);
    s->textV = static_cast<int16_t>(s->textV + dv);
  }
  // The count is a single byte, so a text has at most 255 characters and may be empty.
  const uint8_t count = in.U8();
  std::string text(count, '\0');
  in.Read(text.data(), count);
  if (in.error()) return in.error();
  s->penH = s->textH;
  s->penV = s->textV;
  Widen(s, s->penH, s->penV);
  if ((r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV)) != kOk) return r;
  // Line ends become spaces one for one, so the length still agrees with count.
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (s->textMode != kModeHidden) {
    engine::Payload p;
    if ((r = EmitBuilt(h, GraphicalOp::Text, engine::BuildText(text, &p), p)) != kOk) return r;
  }
  // The pen advances by the nominal character width for each character, as no font metrics are
  // used: width 15 and 4 characters move it by 60. The 64-bit sum is clamped to the 16-bit range
  // of the pen. Hidden texts advance it as well.
  s->penH = vector::ClampToShort(s->penH + int64_t{s->textWidth} * count);
  Widen(s, s->penH, s->penV);
  return EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
}

// Clamps the sizes in the state itself, so later texts advance by the width that was written here.
Result EmitCharSize(ImageHeader* h, PictReaderState* s) {
  s->textWidth = vector::ClampToShort(s->textWidth);
  s->textHeight = vector::ClampToShort(s->textHeight);
  return EmitPoint(h, GraphicalOp::CharSize, s->textWidth, s->textHeight);
}

Result ReadTextSize(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  if (op == 0x0D) {
    uint16_t size = in.U16();
    if (in.error()) return in.error();
    // Size 0 asks for the default, taken as 12 points.
    if (size == 0) size = 12;
    // Points become dots by the header's pitch: at 144 dots per inch, size 12 gives a height of 12
    // x 144 / 72 = 24 and a width of 24 x 5 / 8 = 15. Both are kept as base sizes for later text
    // ratios, before the extra spacing is added.
    s->textHeight = static_cast<int32_t>(int64_t{size} * engine::PitchToDpi(h->pitchY) / 72);
    s->baseTextHeight = s->textHeight;
    s->textWidth = s->textHeight * 5 / 8;
    s->baseTextWidth = s->textWidth;
    s->textWidth += s->charExtra;
  } else if (op == 0x10) {
    const int16_t numV = in.I16();
    const int16_t numH = in.I16();
    const int16_t denV = in.I16();
    const int16_t denH = in.I16();
    if (in.error()) return in.error();
    // The ratio applies to the base size and not to the current one, so ratios in a row do not
    // multiply: 3/2 of base 24 is 36 each time. A zero denominator skips its division.
    if (denV != 0) s->textHeight = static_cast<int32_t>(int64_t{s->baseTextHeight} * numV / denV);
    if (denH != 0) s->textWidth = static_cast<int32_t>(int64_t{s->baseTextWidth} * numH / denH);
    s->textWidth += s->charExtra;
  } else {
    const int16_t extra = in.I16();
    if (in.error()) return in.error();
    s->charExtra = vector::ClampToShort(int64_t{s->charExtra} + extra);
    s->textWidth += extra;
  }
  return EmitCharSize(h, s);
}

// --- The opcode loop ---

Result ReadHeaderOp(PictInput& in, ImageHeader* h) {
  uint8_t first[4];
  in.Read(first, sizeof first);
  if (in.error()) return in.error();
  // FF FE 00 00 marks the extended header, which states a source rectangle. In the other form the
  // remaining 20 bytes are skipped and the frame from the picture's start stays in force.
  if (first[0] != 0xFF || first[1] != 0xFE || first[2] != 0 || first[3] != 0) {
    in.Skip(kHeaderOpBytes - sizeof first);
    return in.error();
  }
  in.Skip(8);  // hRes, vRes
  // The source rectangle replaces the frame as the header's origin and size. With the marker, the
  // resolutions and the closing skip this reads 4 + 8 + 8 + 4 = 24 bytes, the full length of the
  // opcode's data.
  const Rect src = in.ReadRect();
  in.Skip(4);
  if (in.error()) return in.error();
  // An empty or reversed rectangle is refused in the same way as such a frame is in
  // ReadPictHeader.
  if (src.right - src.left <= 0 || src.bottom - src.top <= 0) return kErrSourceFlavor;
  h->originY = src.top;
  h->originX = src.left;
  h->height = src.bottom - src.top;
  h->width = src.right - src.left;
  return kOk;
}

// Opcodes whose data is skipped or refused, by the table of opcodes and their data.
Result SkipOther(PictInput& in, uint16_t op) {
  if (op >= 0x0100) {
    if (op <= 0x7FFF) {
      // In this range the high byte of the opcode gives its data length in words: 0x0200 has 4
      // bytes and 0x7F00 has 254.
      in.Skip(2u * (op >> 8));
    } else if (op >= 0x8100 && op != 0xFF00) {
      in.Skip(in.U32());
    }
    return in.error();
  }
  switch (op) {
    case 0x06:  // SpExtra
    case 0x0B:  // OvSize
      in.Skip(4);
      break;
    case 0x15:  // PnLocHFrac
    case 0xA0:  // ShortComment
      in.Skip(2);
      break;
    case 0x1F:  // OpColor
      in.Skip(6);
      break;
    case 0xA1:
      // A long comment has a kind word before its length word, and the length does not count
      // either of them.
      in.Skip(2);
      in.Skip(in.U16());
      break;
    default:
      if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F) || (op >= 0xA2 && op <= 0xAF)) {
        in.Skip(in.U16());
      } else if ((op >= 0x35 && op <= 0x37) || (op >= 0x45 && op <= 0x47) ||
                 (op >= 0x55 && op <= 0x57)) {
        in.Skip(8);
      } else if (op >= 0x65 && op <= 0x67) {
        in.Skip(12);
      } else if (op >= 0x6D && op <= 0x6F) {
        in.Skip(4);
      } else if (op >= 0x85 && op <= 0x87) {
        const uint16_t size = in.U16();
        // A region's size counts its own two bytes, which are already read. A size below 2 skips
        // nothing, where the subtraction would otherwise wrap to a huge length.
        if (size >= 2) in.Skip(size - 2u);
      } else if (op >= 0xD0 && op <= 0xFE) {
        in.Skip(in.U32());
      } else if (op == 0x1D || (op >= 0x4D && op <= 0x4F) || (op >= 0x5D && op <= 0x5F) ||
                 (op >= 0x75 && op <= 0x77) || (op >= 0x7D && op <= 0x7F) ||
                 (op >= 0x8D && op <= 0x8F) || (op >= 0x91 && op <= 0x97) || op == 0x99 ||
                 (op >= 0x9B && op <= 0x9F)) {
        return kErrSourceCorrupt;
      }
      // The rest carry no data.
      break;
  }
  return in.error();
}

Result ActOnOpcode(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  Result r = kOk;
  switch (op) {
    case 0x01: {
      const uint16_t size = in.U16();
      if (in.error()) return in.error();
      if (size == kRectRegionBytes) {
        const Rect clip = in.ReadRect();
        // A clip of all zeros counts as none, which lets Widen follow the shapes again. A clip
        // that is not a plain rectangle is skipped and leaves the flag alone.
        s->clipSet = clip.top || clip.left || clip.bottom || clip.right;
      } else if (size > 2) {
        in.Skip(size - 2u);
      }
      return in.error();
    }
    case 0x02:
    case 0x12:
      return ReadPattern(in, &s->backPattern, op == 0x12);
    case 0x03:
      s->fontNumber = in.U16();
      // Numbers beyond the name table become 0 here, so the id and the name made from the number
      // agree.
      if (s->fontNumber > kMaxFontNumber) s->fontNumber = 0;
      return in.error();
    case 0x04:
      s->face = in.U8();
      return in.error();
    case 0x05:
      s->textMode = in.U16();
      return in.error();
    case 0x07: {
      const int16_t v = in.I16();
      const int16_t hh = in.I16();
      if (in.error()) return in.error();
      s->penHalfH = static_cast<int16_t>(hh >> 1);
      s->penHalfV = static_cast<int16_t>(v >> 1);
      // The line width is the mean of the pen's two sides: 4 high and 2 wide gives 3. If either
      // side is 0 the width is 0, which OutlineHidden takes as an invisible pen.
      s->lineWidth = v == 0 || hh == 0 ? 0 : static_cast<int16_t>((v + hh) >> 1);
      engine::Payload p;
      return EmitBuilt(h, GraphicalOp::LineWidth, engine::BuildLineWidth(engine::kFormatI16, s->lineWidth, &p), p);
    }
    case 0x08:
      s->penMode = in.U16();
      return in.error();
    case 0x09:
    case 0x13:
      r = ReadPattern(in, &s->penPattern, op == 0x13);
      // The averaged colour depends on the pattern just read, and lines and frames use it from
      // here on.
      MixPenColour(s);
      return r;
    case 0x0A:
    case 0x14:
      return ReadPattern(in, &s->fillPattern, op == 0x14);
    case 0x0C: {
      const int16_t dh = in.I16();
      const int16_t dv = in.I16();
      if (in.error()) return in.error();
      h->originX = dh;
      h->originY = dv;
      return kOk;
    }
    case 0x0D:
    case 0x10:
    case 0x16:
      return ReadTextSize(in, h, s, op);
    case 0x0E:
    case 0x1A: {
      const Rgb c = op == 0x0E ? OldStyleColour(in.I32()) : in.ReadRgb();
      if (in.error()) return in.error();
      s->foreground = c;
      // The foreground goes out twice: as the line colour, and as the background colour, which
      // paints the set bits of a pattern.
      if ((r = EmitColour(h, GraphicalOp::LineColor, c)) != kOk) return r;
      return EmitColour(h, GraphicalOp::BackgroundColor, c);
    }
    case 0x0F:
    case 0x1B: {
      const Rgb c = op == 0x0F ? OldStyleColour(in.I32()) : in.ReadRgb();
      if (in.error()) return in.error();
      s->background = c;
      // The fill colour paints the clear bits of a pattern, so QuickDraw's background goes there.
      return EmitColour(h, GraphicalOp::FillColor, c);
    }
    case kOpVersion: {
      const uint8_t version = in.U8();
      if (in.error()) return in.error();
      if (version == 2) {
        // From here on ReadOpcode takes two-byte opcodes. The second byte of the version word must
        // be consumed below, or it would be read as part of the next opcode.
        s->version = 2;
        (void)in.U8();
      }
      return in.error();
    }
    case kOpHeader:
      return ReadHeaderOp(in, h);
    case 0x90:
    case 0x98:
      return ReadBitsRect(in, h, s);
    case 0x9A:
      return ReadDirectBitsRect(in, h, s);
    default:
      break;
  }
  // The ranges come after the single opcodes, and what no range takes goes to SkipOther, which has
  // to consume exactly that opcode's data for the loop to stay in step.
  if (op >= 0x20 && op <= 0x23) return ReadLineOp(in, h, s, op);
  if (op >= 0x28 && op <= 0x2B) return ReadTextOp(in, h, s, op);
  if (op >= 0x80 && op <= 0x84) return ReadRegionOp(in, h, s, op);
  // The shape groups: five verbs, then their Same forms (SamePoly reads a polygon).
  if (op >= 0x30 && op <= 0x7F && (op & 7) <= 4) return DrawShape(in, h, s, op);
  return SkipOther(in, op);
}

// Picks out the opcodes after which the loop must bring back the opaque background that
// ShapePreamble may have switched off.
bool IsPaintOpcode(uint16_t op) {
  return op >= 0x31 && op <= 0x89 && (op & 7) == kPaint;
}

uint16_t ReadOpcode(PictInput& in, const PictReaderState* s) {
  // Version 1 has one-byte opcodes with no alignment. In version 2 they are words at even offsets,
  // so data of odd length is followed by a padding byte: from offset 525 one byte is dropped and
  // the opcode is read at 526.
  if (s->version == 1) return in.U8();
  if (in.offset() & 1) (void)in.U8();
  return in.U16();
}

// *wholeEnd: the picture's bytes up to the end of its last whole opcode; *endMet: whether
// the end opcode was read.
Result InterpretPictOpcodes(PictInput& in, ImageHeader* h, PictReaderState* s, uint64_t* wholeEnd,
                            bool* endMet) {
  // The starting state is written out so that a picture which sets no colours or pen still has
  // black lines, black pattern bits on white, and a line width of 1.
  Result r = EmitColour(h, GraphicalOp::LineColor, {0, 0, 0});
  if (r == kOk) r = EmitColour(h, GraphicalOp::BackgroundColor, {0, 0, 0});
  if (r == kOk) r = EmitColour(h, GraphicalOp::FillColor, {255, 255, 255});
  if (r == kOk) {
    engine::Payload p;
    r = EmitBuilt(h, GraphicalOp::LineWidth, engine::BuildLineWidth(engine::kFormatI16, 1, &p), p);
  }
  *wholeEnd = in.offset();
  *endMet = false;
  while (r == kOk) {
    const uint16_t op = ReadOpcode(in, s);
    // Input that ends where an opcode should start leaves r at 0 here; the stream's error is
    // picked up after the loop.
    if (in.error()) break;
    if ((*endMet = op == (s->version == 1 ? kOpEndV1 : kOpEndV2))) break;
    if (Aborted(h)) return kErrUserAbort;
    r = ActOnOpcode(in, h, s, op);
    if (r != kOk) break;
    // Moves on only after an opcode whose data was read in full, so a cut one is not counted in
    // the bytes reported as good.
    if (in.error() == kOk) *wholeEnd = in.offset();
    if (IsPaintOpcode(op) && s->penMode == kPenModeOr) {
      r = EmitWord(h, GraphicalOp::BackgroundMode, engine::kBackgroundOpaque);
    }
    // ActOnOpcode has stored the new foreground by now, so the pen's averaged colour can follow
    // it.
    if (op == 0x0E || op == 0x1A) MixPenColour(s);
  }
  if (r == kOk) r = in.error();
  // A picture cut before its end opcode is what was read.
  return r == kErrEndOfFile ? kOk : r;
}

Result ReadPictHeader(PictInput& in, ImageHeader* h, uint16_t* picSize) {
  in.Skip(kPreambleBytes);
  *picSize = in.U16();
  const Rect frame = in.ReadRect();
  // A file too short for the size word and the frame is reported as not being this format. The
  // leniency towards cut pictures begins with the opcodes.
  if (in.error()) return in.error() == kErrEndOfFile ? kErrSourceFlavor : in.error();
  h->originY = frame.top;
  h->originX = frame.left;
  // The 32-bit difference holds even the widest frame: -32768 to 32767 is 65535.
  h->height = int32_t{frame.bottom} - frame.top;
  h->width = int32_t{frame.right} - frame.left;
  // A frame of no (or negative) size is no picture.
  if (h->width <= 0 || h->height <= 0) return kErrSourceFlavor;
  return kOk;
}

// Makes entry 0 white, the colour that pictures start with as their background.
Result WhiteBlackPalette(ImageHeader* h, PictReaderState* s) {
  if (const Result r = NewTwoColourPalette(h, s)) return r;
  PutEntry(h->palette, 0, {255, 255, 255});
  return kOk;
}

// Whether the strip of images can stand as the raster picture: rows delivered, and the
// header still holds the strip's depth and palette (a later image cut short may have
// changed them).
bool StripIsPicture(const ImageHeader* h, const PictReaderState* s) {
  if (!s->rasterOnly || !s->stripStarted || s->stripBottom <= s->stripTop) return false;
  if (h->bitsPerPixel != s->stripDepth) return false;
  // Above 8 bits there is no palette to check. Otherwise it must hold three bytes for each
  // possible index: 48 at 4 bits, 768 at 8.
  return s->stripDepth > 8 || (h->palette && s->paletteBytes == size_t{3} << s->stripDepth);
}

// The strip of images as the raster picture.
void FinishRaster(ImageHeader* h, const PictReaderState* s) {
  // The flags are replaced as a whole, so nothing set while the picture was read as a vector
  // drawing remains. Origin and size come from the strip and not from the frame.
  h->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  h->originX = s->stripLeft;
  h->originY = s->stripTop;
  h->width = s->stripRight - s->stripLeft;
  h->height = s->stripBottom - s->stripTop;
}

Result FinishVector(ImageHeader* h, PictReaderState* s) {
  // The id -1 cannot meet one made by ReadTextOp: its low byte is 255, while font numbers there
  // stop at 24.
  Result r = AppendFontEntry(h, -1, kDefaultFontName);
  if (r != kOk) return r;
  h->flags = static_cast<uint16_t>((h->flags & (engine::kHeaderPitchValid | kFlagImages)) |
                                   engine::kHeaderVector | engine::kHeaderYDown);
  // Images inside the picture may have put their own palette in the header, so the two-colour one
  // is made again.
  if ((r = WhiteBlackPalette(h, s)) != kOk) return r;
  // The test fails while no extents have been gathered. The size can grow but not shrink: a frame
  // 100 wide with shapes from 20 to 150 becomes 130 wide.
  if (s->minX <= s->maxX) {
    h->width = std::max<int32_t>(h->width, s->maxX - s->minX);
    h->height = std::max<int32_t>(h->height, s->maxY - s->minY);
  }
  return kOk;
}

Result OpenReader(ImageHeader* h, PictReaderState* s) {
  using engine::DeclaredOp;
  const auto op = [](GraphicalOp o) { return DeclaredOp{engine::MakeOpWord(o), 0}; };
  // The header points into this list, which lives in the state and ends with the zero entry.
  // ClosePictReader therefore has to detach it before the state is freed.
  s->declared = {op(GraphicalOp::MoveTo),       op(GraphicalOp::LineTo),
                 op(GraphicalOp::Polygon),      op(GraphicalOp::Polyline),
                 op(GraphicalOp::Text),         op(GraphicalOp::SelectFont),
                 op(GraphicalOp::CharSize),     op(GraphicalOp::FillPattern),
                 op(GraphicalOp::LineColor),    op(GraphicalOp::FillColor),
                 op(GraphicalOp::BackgroundColor), op(GraphicalOp::BackgroundMode),
                 op(GraphicalOp::FillStyle),    op(GraphicalOp::LineVisibility),
                 op(GraphicalOp::Palette),      op(GraphicalOp::IndexTransparency),
                 op(GraphicalOp::LineWidth),    op(GraphicalOp::Arc),
                 op(GraphicalOp::Pie),          {engine::MakeOpWord(engine::kOpCharSizeVariant), 0},
                 op(GraphicalOp::PackedBand),   op(GraphicalOp::RasterPitch),
                 {0, 0}};
  // The fourth byte copied is the string's terminating zero.
  std::memcpy(h->tag, "PCT", 4);
  h->declaredOps = s->declared.data();
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  h->pitchX = kReaderPitch;
  h->pitchY = kReaderPitch;
  h->flags |= engine::kHeaderPitchValid;
  if (const Result r = WhiteBlackPalette(h, s)) return r;
  // An embedded picture does not begin at position 0, so the bytes held are measured from this
  // point.
  const core::StreamOffset start = h->stream->position;
  PictInput in(h->stream);
  uint16_t picSize = 0;
  Result r = ReadPictHeader(in, h, &picSize);
  if (r != kOk) return r;
  uint64_t wholeEnd = 0;
  bool endMet = false;
  if ((r = InterpretPictOpcodes(in, h, s, &wholeEnd, &endMet)) != kOk) return r;
  if (!endMet) {
    // Due: the bytes the file holds, or the preamble and the size it states (its low 16
    // bits only) when that is more.
    const uint64_t held = static_cast<uint64_t>(std::max<core::StreamOffset>(h->stream->position - start, 0));
    // Reports what was read in whole opcodes against what was due, and reading then goes on with
    // the part that was read.
    VectorDataEndedEarly(h, static_cast<size_t>(wholeEnd),
                         static_cast<size_t>(std::max({held, wholeEnd, uint64_t{kPreambleBytes} + picSize})));
  }
  // Decided once all opcodes are read, because a single drawing opcode late in the picture is
  // enough to make it a vector one. The raster path leaves done at 0, so it is the process entry
  // that sets it.
  if (StripIsPicture(h, s)) {
    FinishRaster(h, s);
    return kOk;
  }
  // A vector picture is whole once open has read it.
  h->done = 1;
  return FinishVector(h, s);
}

}  // namespace

Result OpenPictReader(ImageHeader* src, ImageHeader* /*dst*/, engine::FilterDriver* /*self*/) {
  if (!src || !src->stream) return kErrInternal;
  // Cleared before the allocation, so a failure there does not leave an old pointer in the header
  // for a later close to follow.
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<PictReaderState>();
  if (!s) return kErrOutOfMemory;
  // Stored before OpenReader runs, so that ClosePictReader finds the state and can free it when
  // reading fails.
  src->filterState = s;
  const Result r = OpenReader(src, s);
  if (r != kOk) (void)ClosePictReader(src);
  return r;
}

Result FinishPictReader(ImageHeader* src) {
  src->done = 1;
  return kOk;
}

Result ClosePictReader(ImageHeader* src) {
  // The cleanup's own result is dropped, and the caller gets the code that made the open fail.
  if (!src) return kOk;
  engine::FreeFontDictionary(src);
  PictReaderState* s = StateOf(src);
  if (s) {
    // Must come before the state is freed, since the declared operators the header points to are
    // part of it. Clearing filterState afterwards makes a second close pass over this block.
    DetachFromState(src, nullptr, s->declared.data());
    FreeFilterState(s);
    src->filterState = nullptr;
  }
  // Outside the state block, since the palette hangs on the header and has to be freed even when
  // there is no state.
  FreeBlock(src->palette);
  return kOk;
}

engine::FilterDriver pictReaderDriver = {OpenPictReader, FinishPictReader, ClosePictReader, ""};

}  // namespace krpls::formats
