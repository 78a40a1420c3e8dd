// HP-GL command loop: the plotting, geometry and attribute commands, and the labels and
// characters. Every coordinate written passes RotateHpglPoint; the items are written as
// they come, and a failed write leaves its error in the OpFile.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <utility>

#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/hpgl.h"
#include "formats/metafile/hpgl_interpreter.h"
#include "vector/affine.h"
#include "vector/fixed16.h"

namespace krpls::formats::hpgl {
namespace {

using engine::GraphicalOp;

// InterpretHpgl looks for a cancel before commands 0, 100, 200 and so on, so the first look comes
// before anything is dispatched.
constexpr int kPollEveryCommands = 100;
// PutRun adds a closing zero, so the longest text item is 255 bytes.
constexpr size_t kMaxLabelRun = 254;
// The longest item built in Words is the rectangle of FilledRectangle: 1 count, 2 corner points
// and 5 outline points make 15 words. Raise this before adding a longer one, since Add counts on
// the room being there.
constexpr size_t kMaxItemWords = 16;
constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kVt = 11;
constexpr double kTwoPi = 2 * std::numbers::pi;
// Label geometry turns by this approximation of a full turn.
constexpr double kLabelTurn = 6.2831853;
constexpr uint16_t kArcSecondWord = 0x4000;
// P1 and P2 that an IP without parameters sets while RO 90 is in force.
constexpr Point kRotatedP1{154, 244};
constexpr Point kRotatedP2{7354, 10244};
constexpr int32_t kRotatedPageWidth = 13493;
constexpr int32_t kRotatedPageHeight = 10365;
// UC reads its values in hundredths, so a 99 in the file arrives as 9900.
constexpr int16_t kPenDown = 9900;  // UC pen controls: 99 and above, -99 and below
// In plotter units of 0.025 mm: 75 is 1.875 mm wide, and the height of 108 below is 2.7 mm.
constexpr int16_t kSiWidthDefault = 75;
constexpr int16_t kSiHeightDefault = 108;
constexpr int16_t kHatchStep = 45;

// One parameter as read: the value means something only when HasNumber accepts the kind.
// kTokenNumber says a separator ended the number, so another may follow; other kinds with a number
// mean that the list stops here.
struct Param {
  int kind = 0;
  int16_t value = 0;
};

// Parameters of commands are read through here, because lastKind tells InterpretHpgl where the
// command left the stream: still among parameters, or already past the next mnemonic.
Param Read(HpglReaderState& s, Conversion conversion) {
  Param p;
  p.kind = ReadHpglNumber(s, &p.value, conversion);
  s.lastKind = p.kind;
  return p;
}

// n parameters that must all be there: each but the last ended by a separator.
bool ReadRequired(HpglReaderState& s, std::initializer_list<Conversion> conversions,
                  int16_t* out) {
  size_t i = 0;
  for (Conversion conversion : conversions) {
    const Param p = Read(s, conversion);
    if (!HasNumber(p.kind)) return false;
    // ER100 followed directly by the next mnemonic fails here, since its first number was not
    // ended by a separator; in ER100,50 the 50 may be. Callers drop the command on false and
    // ignore what was stored in out so far.
    if (i + 1 < conversions.size() && p.kind != kTokenNumber) return false;
    out[i++] = p.value;
  }
  return true;
}

// The sum is taken in 64 bits and then held to the 16-bit range, so x 32000 moved by 1000 stops at
// 32767 instead of wrapping to the other side.
Point Offset(Point p, int64_t dx, int64_t dy) {
  return {vector::ClampToShort(p.x + dx), vector::ClampToShort(p.y + dy)};
}

// --- Items ---

struct Words {
  uint8_t bytes[2 * kMaxItemWords] = {};
  size_t size = 0;
  // Stores the low 16 bits, low byte first, which serves signed coordinates and unsigned angles
  // alike: -2 becomes FE FF.
  void Add(int32_t w) {
    bytes[size++] = static_cast<uint8_t>(w);
    bytes[size++] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> 8);
  }
  void Add(Point p) {
    Add(p.x);
    Add(p.y);
  }
};

// Only these items start a pending page or count as ink on it. Moves and attributes pass without
// opening one.
bool IsInk(GraphicalOp op) {
  return op == GraphicalOp::LineTo || op == GraphicalOp::Text || op == GraphicalOp::Arc ||
         op == GraphicalOp::Polygon || op == GraphicalOp::Pie;
}

// Takes a point that is already rotated: current holds what was written, while s.pen stays in
// unrotated plotter units. It bypasses BeforeItem, which itself calls it to repeat a move.
void WritePoint(HpglReaderState& s, GraphicalOp op, Point written) {
  Words w;
  w.Add(written);
  (void)WriteOpItem(s.header, op, w.bytes, w.size);
  s.current = written;
  s.placed = true;
}

// The page a PG ended starts with its first ink, from the point where the last page left.
void BeforeItem(HpglReaderState& s, GraphicalOp op) {
  if (!IsInk(op)) return;
  if (s.pageBreakPending) {
    s.pageBreakPending = false;
    ++s.pageBreaks;
    (void)WriteOpItem(s.header, GraphicalOp::EndPage, nullptr, 0);
    // Lines, texts and arcs start from the current point, so the new page needs it again. Polygons
    // and pies carry their own coordinates, and without an earlier placed point there is nothing
    // to repeat.
    if (s.placed && op != GraphicalOp::Polygon && op != GraphicalOp::Pie) {
      WritePoint(s, GraphicalOp::MoveTo, s.current);
    }
  }
  // NextPage reads this to tell whether the page it leaves has anything on it.
  s.inkOnPage = true;
}

void Put(HpglReaderState& s, GraphicalOp op, const Words& words) {
  BeforeItem(s, op);
  (void)WriteOpItem(s.header, op, words.bytes, words.size);
}

void PutWord(HpglReaderState& s, GraphicalOp op, int32_t value) {
  Words w;
  w.Add(value);
  Put(s, op, w);
}

void PutPoint(HpglReaderState& s, GraphicalOp op, Point p) {
  // This comes first because a page break repeats s.current, which WritePoint is about to
  // overwrite with the new point.
  BeforeItem(s, op);
  WritePoint(s, op, RotateHpglPoint(p, s.rotated));
}

void MoveTo(HpglReaderState& s, Point p) { PutPoint(s, GraphicalOp::MoveTo, p); }
void LineTo(HpglReaderState& s, Point p) { PutPoint(s, GraphicalOp::LineTo, p); }

// Items drawn at the current point need the pen's there before anything placed one.
void PlacePen(HpglReaderState& s) {
  if (!s.placed) MoveTo(s, s.pen);
}

// Polygons and pies come from OpFileAllocItem: the one allocation that ends the
// interpretation when it fails.
Result PutAllocated(HpglReaderState& s, GraphicalOp op, const Words& words) {
  BeforeItem(s, op);
  // The item belongs to this function until it is freed below. Only a failed allocation is
  // returned; a failed write shows up in the OpFile.
  void* item = core::OpFileAllocItem(engine::MakeOpWord(op), words.size);
  if (!item) return kErrInsufficientMemory;
  std::memcpy(item, words.bytes, words.size);
  (void)core::OpFileWriteBuiltItem(s.header->opFile, item);
  (void)core::OpFileFreeItem(item);
  return kOk;
}

// Angles of arcs, pies and labels turn with the page under RO 90.
uint16_t WrittenAngle(const HpglReaderState& s, uint16_t angle) {
  // The subtraction wraps within 16 bits, so direction 0 turns into three quarters of a turn.
  return s.rotated ? static_cast<uint16_t>(angle - kQuarterTurn) : angle;
}

// labelDirection itself stays unrotated, because Turned works in unrotated units. The written
// angle therefore depends on s.rotated, and Rotate has to write it again.
void PutTextAngle(HpglReaderState& s) {
  PutWord(s, GraphicalOp::TextAngle, WrittenAngle(s, s.labelDirection));
}

void PutCharSize(HpglReaderState& s) {
  Words w;
  w.Add(s.charWidth);
  w.Add(s.charHeight);
  Put(s, GraphicalOp::CharSize, w);
}

// The arc runs counter-clockwise from start to end, so callers with a negative sweep pass the two
// swapped; Circle passes equal angles for a full turn. The centre is not included: an outline arc
// takes it from the current point, and a filled wedge appends it.
Words ArcWords(const HpglReaderState& s, uint16_t start, uint16_t end, int16_t radius) {
  Words w;
  w.Add(0);
  w.Add(kArcSecondWord);
  w.Add(WrittenAngle(s, start));
  w.Add(WrittenAngle(s, end));
  w.Add(radius);
  w.Add(radius);
  return w;
}

// --- Angles ---

// Degrees as a 16-bit angle, truncated toward zero.
uint16_t AngleOfDegrees(int64_t degrees) {
  // 90 gives 16384, -90 wraps to 0xC000 and 360 wraps to 0. The 64-bit product leaves room for
  // degrees well beyond one turn.
  return static_cast<uint16_t>(degrees * 65536 / 360);
}

// A 16-bit angle in whole degrees, halves rounded up.
int32_t RoundedDegrees(uint16_t angle) {
  // Rounding undoes the truncation of AngleOfDegrees: 1 degree is stored as 182, which is 0.9998
  // degrees, and comes back as 1. The result can be 360 for angles just below a full turn.
  const double degrees = angle * 360.0 / 65536;
  auto whole = static_cast<int32_t>(degrees);
  if (degrees - whole >= 0.5) ++whole;
  return whole;
}

// The start is rounded to whole degrees before the sweep is added: a start of 26.6 degrees and a
// sweep of 90 end at 117. A start of 90 with 45 gives 135, which is 0x6000.
uint16_t SweepEnd(uint16_t start, int16_t sweep) {
  return AngleOfDegrees(int64_t{RoundedDegrees(start)} + sweep);
}

uint16_t AngleOfVector(double dy, double dx) {
  // atan2 gives negative angles for the lower half. Going through int32_t first lets them wrap, so
  // straight down becomes -16384 and then 0xC000; converting a negative double directly to an
  // unsigned type is undefined.
  return static_cast<uint16_t>(static_cast<int32_t>(std::atan2(dy, dx) * 65536 / kTwoPi));
}

// Both offsets are truncated toward zero: radius 100 at 0x2000, which is 45 degrees, lands 70
// right and 70 up.
Point OnCircle(Point centre, int32_t radius, uint16_t angle) {
  const double theta = angle * kTwoPi / 65536;
  return Offset(centre, static_cast<int64_t>(radius * std::cos(theta)),
                static_cast<int64_t>(radius * std::sin(theta)));
}

// (dx, dy) in label coordinates added to p along the direction, each product truncated.
Point Turned(Point p, int64_t dx, int64_t dy, uint16_t direction) {
  // dx runs along the direction and dy a quarter turn counter-clockwise from it. For a label going
  // straight up (0x4000), a line feed of dy -216 therefore moves 216 to the right.
  if (direction == 0) return Offset(p, dx, dy);
  const double theta = direction * kLabelTurn / 65536;
  const double quarter = kQuarterTurn * kLabelTurn / 65536;
  const auto x = static_cast<int64_t>(std::cos(theta) * dx) +
                 static_cast<int64_t>(std::cos(theta + quarter) * dy);
  const auto y = static_cast<int64_t>(std::sin(theta) * dx) +
                 static_cast<int64_t>(std::sin(theta + quarter) * dy);
  return Offset(p, x, y);
}

// --- Plotting ---

// SM: the symbol centred on a plotted point, the pen left on the point.
void PutSymbol(HpglReaderState& s) {
  // The text is drawn from the current point, so the pen first backs off by half a cell: -37 and
  // -54 for a character of 75 by 108.
  MoveTo(s, Turned(s.pen, -int32_t{s.charWidth} / 2, -int32_t{s.charHeight} / 2, s.labelDirection));
  const uint8_t text[2] = {s.symbol, 0};
  // If a page break is pending, the move above still falls on the old page; BeforeItem then ends
  // that page and repeats the move on the new one.
  BeforeItem(s, GraphicalOp::Text);
  (void)WriteOpItem(s.header, GraphicalOp::Text, text, sizeof text);
  // Without this the next line would start at the corner of the symbol instead of the plotted
  // point.
  MoveTo(s, s.pen);
}

// Coordinate pairs: the pen moves to (or by) each, drawing while it is down. False
// when not even one number came.
bool PlotPairs(HpglReaderState& s, bool relative) {
  bool any = false;
  for (;;) {
    const Param x = Read(s, relative ? Conversion::kUserDx : Conversion::kUserX);
    // A lone x counts as a number even though it plots nothing, so PenDown does not add its dot
    // for it.
    any = any || HasNumber(x.kind);
    if (x.kind != kTokenNumber) return any;
    const Param y = Read(s, relative ? Conversion::kUserDy : Conversion::kUserY);
    if (!HasNumber(y.kind)) return any;
    // Relative pairs add up, each from the point before: from 100,100 the pairs 10,0 and 0,10
    // reach 110,100 and then 110,110.
    s.pen = relative ? Offset(s.pen, x.value, y.value) : Point{x.value, y.value};
    if (s.penUp) MoveTo(s, s.pen);
    else LineTo(s, s.pen);
    if (s.symbol != 0) PutSymbol(s);
    // Extents are kept in written coordinates, hence the rotation. Moves with the pen up extend
    // them too.
    ExtendHpglExtents(s, RotateHpglPoint(s.pen, s.rotated));
    if (y.kind != kTokenNumber) return any;
  }
}

void Plot(HpglReaderState& s, bool relative) {
  (void)PlotPairs(s, relative);
  // Plotting sets a new return point, the one a CP without parameters goes back to.
  s.carriageReturn = s.pen;
}

void PenDown(HpglReaderState& s) {
  s.penUp = false;
  // PD without any number draws a line from the pen to itself, a dot. With numbers it follows the
  // absolute or relative mode that the last PA or PR set.
  if (!PlotPairs(s, s.relative)) LineTo(s, s.pen);
  s.carriageReturn = s.pen;
}

void PenUp(HpglReaderState& s) {
  s.penUp = true;
  Plot(s, s.relative);
}

// AA and AR: an arc from the pen about the centre, sweeping counter-clockwise for a
// positive sweep; the pen ends on the arc's far end.
void Arc(HpglReaderState& s, Point centre, int16_t sweep) {
  const int64_t dx = int64_t{s.pen.x} - centre.x;
  const int64_t dy = int64_t{s.pen.y} - centre.y;
  // With the pen on the centre there is neither a radius nor a start direction, so the command
  // does nothing.
  if (dx == 0 && dy == 0) return;
  // Differences of 16-bit coordinates square past 32 bits.
  const int32_t radius = engine::IntSqrt64(static_cast<uint64_t>(dx * dx + dy * dy));
  uint16_t start;
  // Straight above or below the centre the quarter-turn values are set directly, without the
  // truncation of AngleOfVector.
  if (dx == 0) start = dy < 0 ? 0xC000 : 0x4000;
  else start = AngleOfVector(static_cast<double>(dy), static_cast<double>(dx));
  const uint16_t end = SweepEnd(start, sweep);
  // With the pen up no arc is written, but the pen still travels to the far end below.
  if (!s.penUp) {
    MoveTo(s, centre);
    const bool clockwise = sweep < 0;
    // For a negative sweep the ends change places. Pen 100,0 about 0,0 with -90 has start 0 and
    // end 0xC000, and is written as an arc from 0xC000 to 0.
    Put(s, GraphicalOp::Arc, ArcWords(s, clockwise ? end : start, clockwise ? start : end,
                                      vector::ClampToShort(radius)));
  }
  // This uses the end of the sweep before any swap: from 100,0 about 0,0 a sweep of 90 leaves the
  // pen at 0,100.
  s.pen = OnCircle(centre, radius, end);
  MoveTo(s, s.pen);
}

void ArcAbsolute(HpglReaderState& s) {
  int16_t v[3];
  if (!ReadRequired(s, {Conversion::kUserX, Conversion::kUserY, Conversion::kNone}, v)) return;
  Arc(s, Point{v[0], v[1]}, v[2]);
}

void ArcRelative(HpglReaderState& s) {
  int16_t v[3];
  if (!ReadRequired(s, {Conversion::kUserDx, Conversion::kUserDy, Conversion::kNone}, v)) return;
  Arc(s, Offset(s.pen, v[0], v[1]), v[2]);
}

void Circle(HpglReaderState& s) {
  // The radius is scaled as a distance in x, also when the two user axes have different scales.
  // Its sign is dropped.
  const Param r = Read(s, Conversion::kUserDx);
  if (!HasNumber(r.kind)) return;
  const auto radius = static_cast<int16_t>(r.value < 0 ? -r.value : r.value);
  PlacePen(s);
  Put(s, GraphicalOp::Arc, ArcWords(s, 0, 0, radius));
  // The circle is centred on the pen, which stays where it was.
  MoveTo(s, s.pen);
}

void EdgeRectangle(HpglReaderState& s, Point corner) {
  // Goes round from the pen and back to it whether the pen is up or down; with the pen at 0,0 and
  // the corner at 100,50 it passes 100,0, 100,50 and 0,50. s.pen does not change.
  LineTo(s, {corner.x, s.pen.y});
  LineTo(s, corner);
  LineTo(s, {s.pen.x, corner.y});
  LineTo(s, s.pen);
  ExtendHpglExtents(s, RotateHpglPoint(corner, s.rotated));
}

Result FilledRectangle(HpglReaderState& s, Point corner) {
  const Point points[] = {s.pen, {corner.x, s.pen.y}, corner, {s.pen.x, corner.y}, s.pen};
  Words w;
  // The count covers the closing point, which repeats the first. Two opposite corners follow, then
  // the five points, all rotated as they are added.
  w.Add(5);
  w.Add(RotateHpglPoint(s.pen, s.rotated));
  w.Add(RotateHpglPoint(corner, s.rotated));
  for (Point p : points) w.Add(RotateHpglPoint(p, s.rotated));
  ExtendHpglExtents(s, RotateHpglPoint(corner, s.rotated));
  return PutAllocated(s, GraphicalOp::Polygon, w);
}

// EA, ER, RA, RR: the corner absolute or relative to the pen; false when missing.
bool ReadCorner(HpglReaderState& s, bool relative, Point* corner) {
  int16_t v[2];
  if (relative) {
    if (!ReadRequired(s, {Conversion::kUserDx, Conversion::kUserDy}, v)) return false;
    *corner = Offset(s.pen, v[0], v[1]);
    return true;
  }
  if (!ReadRequired(s, {Conversion::kUserX, Conversion::kUserY}, v)) return false;
  *corner = {v[0], v[1]};
  return true;
}

// EW and WG: radius, start and sweep in degrees about the pen.
Result Wedge(HpglReaderState& s, bool filled) {
  int16_t v[3];
  if (!ReadRequired(s, {Conversion::kUserDx, Conversion::kNone, Conversion::kNone}, v)) return kOk;
  // Held in 32 bits so that the negation below also works for -32768.
  int32_t radius = v[0];
  uint16_t a0 = AngleOfDegrees(v[1]);
  if (radius < 0) {
    // A negative radius starts the wedge on the opposite side, half a turn further; the sum wraps
    // within 16 bits.
    a0 = static_cast<uint16_t>(a0 + 0x8000);
    radius = -radius;
  }
  uint16_t a1 = SweepEnd(a0, v[2]);
  // Swapped only after the end has been worked out from the start. Start 0 with sweep -90 gives
  // the end 0xC000, and the wedge is drawn from 0xC000 to 0.
  if (v[2] < 0) std::swap(a0, a1);
  const auto r = static_cast<int16_t>(radius);
  const Point centre = s.pen;
  if (filled) {
    // The pie carries its centre after the arc words, so it does not depend on the current point.
    Words w = ArcWords(s, a0, a1, r);
    w.Add(RotateHpglPoint(centre, s.rotated));
    if (Result e = PutAllocated(s, GraphicalOp::Pie, w)) return e;
    MoveTo(s, centre);
    return kOk;
  }
  PlacePen(s);
  // The arc is drawn about the current point, the wedge's centre. The two straight edges follow as
  // one path: from the arc's end to the centre and on to its start.
  Put(s, GraphicalOp::Arc, ArcWords(s, a0, a1, r));
  MoveTo(s, OnCircle(centre, radius, a1));
  LineTo(s, centre);
  LineTo(s, OnCircle(centre, radius, a0));
  MoveTo(s, centre);
  return kOk;
}

// --- Attributes ---

int16_t HatchStyle(int16_t type, int16_t angle) {
  // FillType has already reduced the angle to 0, 45, 90 or 135, so the default here stands for 0.
  // Crossed lines look the same after a quarter turn, which leaves two styles for the other type.
  if (type == 3) {
    switch (angle) {
      case 45:
        return engine::kFillForwardDiagonal;
      case 90:
        return engine::kFillVertical;
      case 135:
        return engine::kFillBackwardDiagonal;
      default:
        return engine::kFillHorizontal;
    }
  }
  return angle == 45 || angle == 135 ? engine::kFillDiagonalCross : engine::kFillCross;
}

void FillType(HpglReaderState& s) {
  const Param type = Read(s, Conversion::kNone);
  // FT without a type means solid, as does a type other than 3 and 4; both also clear the
  // remembered hatch angle.
  const int16_t kind = HasNumber(type.kind) ? type.value : 1;
  if (kind != 3 && kind != 4) {
    s.hatchAngle = 0;
    PutWord(s, GraphicalOp::FillStyle, engine::kFillSolid);
    return;
  }
  // The spacing is read and has no effect.
  if (type.kind == kTokenNumber && Read(s, Conversion::kUserDx).kind == kTokenNumber) {
    const Param angle = Read(s, Conversion::kNone);
    if (HasNumber(angle.kind)) {
      // The trip through a 16-bit angle brings the degrees into one turn: -45 becomes 315 and then
      // 135, while 225 becomes 45. Angles that are not multiples of 45, such as 50, become 0.
      int32_t degrees = RoundedDegrees(AngleOfDegrees(angle.value));
      if (degrees % kHatchStep != 0) degrees = 0;
      if (degrees >= 180) degrees -= 180;
      s.hatchAngle = static_cast<int16_t>(degrees);
    }
  }
  // When no angle was given, the one from an earlier FT still applies.
  PutWord(s, GraphicalOp::FillStyle, HatchStyle(kind, s.hatchAngle));
}

void LineType(HpglReaderState& s) {
  static constexpr int16_t kStyles[] = {engine::kLineDots,      engine::kLineCloseDots,
                                        engine::kLineDashes,    engine::kLineLongDashes,
                                        engine::kLineDashDot,   engine::kLineDashDot,
                                        engine::kLineDashDotDot};
  const Param pattern = Read(s, Conversion::kNone);
  int16_t style = engine::kLineSolid;
  // A missing or unknown pattern gives a solid line. A pattern length after the number is not read
  // here; InterpretHpgl drops it with the other parameters left over.
  if (HasNumber(pattern.kind) && pattern.value >= 0 && pattern.value <= 6) {
    style = kStyles[pattern.value];
  }
  PutWord(s, GraphicalOp::LineStyle, style);
}

void SelectPen(HpglReaderState& s) {
  s.penUp = true;
  const Param pen = Read(s, Conversion::kNone);
  int32_t n = HasNumber(pen.kind) ? pen.value : 0;
  // Pen 0 leaves both colours as they were; only its line width is looked up and written.
  if (n != 0) {
    if (n < 0) n = -n;
    // Pens beyond 15 go round again, skipping 0: 16 becomes 1, 30 becomes 15 and 31 becomes 1.
    if (n > 15) n = (n - 1) % 15 + 1;
    n &= 15;
    PutWord(s, GraphicalOp::PenColorIndex, n);
    PutWord(s, GraphicalOp::FillColorIndex, n);
  }
  char key[sizeof kHpglPenWidthKey + 4];
  std::snprintf(key, sizeof key, "%s%d", kHpglPenWidthKey, static_cast<int>(n));
  const int32_t width = core::GetTagInt(s.header->tags, key);
  // A width of 0 is written as 1. Others are multiplied by 16 and held to 16 bits, so 3 becomes
  // 48.
  PutWord(s, GraphicalOp::LineWidth, width == 0 ? 1 : vector::ClampToShort(int64_t{width} * 16));
}

void Ticks(HpglReaderState& s) {
  const Param positive = Read(s, Conversion::kHundredths);
  if (!HasNumber(positive.kind)) return;
  // A single length makes a one-sided tick: the negative part goes to 0 instead of keeping its
  // earlier value.
  int16_t negative = 0;
  if (positive.kind == kTokenNumber) {
    const Param n = Read(s, Conversion::kHundredths);
    if (HasNumber(n.kind)) negative = n.value;
  }
  const auto scaled = [](int16_t size, int16_t share) {
    // The product of two 16-bit values is at most 2 to the power 30, so it fits in 32 bits.
    return vector::ClampToShort(int32_t{size} * share / kFixedOne);
  };
  // A YT tick is horizontal and so takes its share of the P1-P2 width; an XT tick is vertical and
  // takes its share of the height.
  s.ytPositive = scaled(s.p1p2Size.x, positive.value);
  s.xtPositive = scaled(s.p1p2Size.y, positive.value);
  s.ytNegative = scaled(s.p1p2Size.x, negative);
  s.xtNegative = scaled(s.p1p2Size.y, negative);
}

// Draws one line from the positive end through the pen to the negative end, whatever the pen
// state, and leaves the pen where it was.
void Tick(HpglReaderState& s, bool vertical) {
  if (vertical) {
    MoveTo(s, Offset(s.pen, 0, s.xtPositive));
    LineTo(s, Offset(s.pen, 0, -int32_t{s.xtNegative}));
  } else {
    MoveTo(s, Offset(s.pen, s.ytPositive, 0));
    LineTo(s, Offset(s.pen, -int32_t{s.ytNegative}, 0));
  }
  MoveTo(s, s.pen);
}

void Rotate(HpglReaderState& s) {
  const Param angle = Read(s, Conversion::kNone);
  // RO without a number, or with one other than 90, turns the rotation off.
  s.rotated = HasNumber(angle.kind) && angle.value == 90;
  if (s.rotated) {
    s.header->width = kRotatedPageWidth;
    s.header->height = kRotatedPageHeight;
  }
  // The text angle already in the OpFile was written for the former rotation. P1 and P2 are left
  // alone here; an IP without parameters picks the pair that matches.
  PutTextAngle(s);
}

void InputP1P2(HpglReaderState& s) {
  const Param a = Read(s, Conversion::kNone);
  if (!HasNumber(a.kind)) {
    s.p1 = s.rotated ? kRotatedP1 : kDefaultP1;
    s.p2 = s.rotated ? kRotatedP2 : kDefaultP2;
    // Each change of P1 or P2 ends with this call, so that the conversion of user coordinates
    // follows the new points.
    RecomputeHpglUserOffsets(s);
    return;
  }
  if (a.kind != kTokenNumber) return;
  const Param b = Read(s, Conversion::kNone);
  if (b.kind != kTokenNumber) return;
  const Point p1{a.value, b.value};
  const Param c = Read(s, Conversion::kNone);
  // Points beyond the 7475A's page are taken (plots for larger plotters, or drivers that
  // set their own square or flipped frame): the page grows to the points plotted, as
  // ever, and what lies beyond it is clipped at its edges.
  if (!HasNumber(c.kind)) {
    // With one point given, P2 moves along and keeps its distance; it must be worked out before P1
    // is replaced. From P1 100,100 and P2 1100,600, a new P1 of 300,200 shifts P2 to 1300,700.
    s.p2 = Offset(s.p2, int32_t{p1.x} - s.p1.x, int32_t{p1.y} - s.p1.y);
    s.p1 = p1;
    RecomputeHpglUserOffsets(s);
    return;
  }
  if (c.kind != kTokenNumber) return;
  const Param d = Read(s, Conversion::kNone);
  if (!HasNumber(d.kind)) return;
  const Point p2{c.value, d.value};
  // Points sharing an x or a y would span no width or height, so the command is ignored and the
  // old pair stays. A flipped pair is accepted.
  if (p1.x == p2.x || p1.y == p2.y) return;
  s.p1 = p1;
  s.p2 = p2;
  RecomputeHpglUserOffsets(s);
}

void Scale(HpglReaderState& s) {
  // Fixed point: drivers write fractional user units (SC-3.3472,8.3472,...).
  int32_t window[4];
  for (int i = 0; i < 4; ++i) {
    const Param p = Read(s, Conversion::kIdentity);
    // SC without parameters ends user scaling. A list that breaks off later leaves the former
    // scale in force, as nothing is stored until all four values are in.
    if (i == 0 && !HasNumber(p.kind)) {
      s.userScaling = false;
      return;
    }
    if (!HasNumber(p.kind) || (i < 3 && p.kind != kTokenNumber)) return;
    // The fixed-point value is taken from the state, not from the 16-bit p.value, and must be
    // copied before the next Read replaces it.
    window[i] = s.lastFixed;
  }
  s.userScaling = true;
  // The file gives both x limits and then both y limits, but userWindow pairs them by corner:
  // SC0,100,0,50 is stored as 0, 0, 100, 50.
  s.userWindow[0] = window[0];
  s.userWindow[2] = window[1];
  s.userWindow[1] = window[2];
  s.userWindow[3] = window[3];
  const int32_t rangeX = window[1] - window[0];
  const int32_t rangeY = window[3] - window[2];
  // The two ranges are replaced together or not at all, so neither of them is set to zero here.
  if (rangeX != 0 && rangeY != 0) {
    s.userRangeX = rangeX;
    s.userRangeY = rangeY;
  }
  RecomputeHpglUserOffsets(s);
}

// Writes the attributes that go with a reset. The state has to be reset first, as the text angle
// and character size are taken from it.
void PutDefaults(HpglReaderState& s) {
  PutTextAngle(s);
  PutCharSize(s);
  PutWord(s, GraphicalOp::SelectFont, kHpglStandardFont);
  PutWord(s, GraphicalOp::FillStyle, engine::kFillSolid);
  PutWord(s, GraphicalOp::LineStyle, engine::kLineSolid);
}

// --- Labels and characters ---

int16_t Advance(const HpglReaderState& s) {
  // One and a half character widths: 75 gives 112.
  return vector::ClampToShort(int32_t{s.charWidth} + s.charWidth / 2);
}

void CharacterPlot(HpglReaderState& s) {
  const Param spaces = Read(s, Conversion::kCellX);
  int32_t dx = 0;
  int32_t dy = 0;
  if (spaces.kind == kTokenNumber) {
    const Param lines = Read(s, Conversion::kCellY);
    if (!HasNumber(lines.kind)) return;
    dx = spaces.value;
    dy = lines.value;
  } else {
    // CP without a pair of values is a carriage return with a line feed: from the return point two
    // character heights down, 216 units for a height of 108.
    s.pen = s.carriageReturn;
    dy = -2 * int32_t{s.charHeight};
  }
  s.pen = Turned(s.pen, dx, dy, s.labelDirection);
  MoveTo(s, s.pen);
  s.carriageReturn = s.pen;
}

void Direction(HpglReaderState& s, bool relative) {
  s.carriageReturn = s.pen;
  const Param run = Read(s, Conversion::kHundredths);
  // Without a run and a rise, labels go back to horizontal.
  if (run.kind != kTokenNumber) {
    s.labelDirection = 0;
    PutTextAngle(s);
    return;
  }
  const Param rise = Read(s, Conversion::kHundredths);
  if (!HasNumber(rise.kind)) return;
  int32_t dx = run.value;
  int32_t dy = rise.value;
  if (relative) {
    // DR gives run and rise as shares of the P1-P2 width and height, so the resulting angle
    // follows the shape of that frame.
    dx = int32_t{s.p1p2Size.x} * dx / kFixedOne;
    dy = int32_t{s.p1p2Size.y} * dy / kFixedOne;
  }
  if (dx == 0) {
    // Run and rise both zero give no direction, so the former one stays.
    if (dy == 0) return;
    s.labelDirection = dy < 0 ? 0xC000 : 0x4000;
  } else {
    s.labelDirection = AngleOfVector(dy, dx);
  }
  PutTextAngle(s);
}

void DefineTerminator(HpglReaderState& s) {
  const int c = ReadHpglRawByte(s);
  // At the end of the input the terminator stays as it was. Raw reads leave lastKind alone, so
  // InterpretHpgl simply reads on after this byte.
  if (c >= 0) s.labelTerminator = static_cast<uint8_t>(c);
}

// SM: the byte right after the mnemonic; none (a separator or a control) ends symbol mode.
void SymbolMode(HpglReaderState& s) {
  const int c = ReadHpglRawByte(s);
  s.symbol = c > ' ' && c != ';' && c < 0x7F ? static_cast<uint8_t>(c) : 0;
}

// PG: the next ink starts a new page; a page without ink is not ended.
void NextPage(HpglReaderState& s) {
  // The break is only noted; BeforeItem writes it with the next ink. Two PG in a row thus make one
  // break, and a PG at the end of the file adds no empty page.
  if (s.inkOnPage) s.pageBreakPending = true;
  s.inkOnPage = false;
}

// The characters gathered since the last break, with the distance they cover along the label
// direction.
struct LabelRun {
  uint8_t bytes[kMaxLabelRun + 1] = {};
  size_t length = 0;
  int32_t advance = 0;
};

void PutRun(HpglReaderState& s, LabelRun& run) {
  // The zero takes the extra byte of the array and is counted in the item. An empty run is written
  // as this zero alone.
  run.bytes[run.length] = 0;
  BeforeItem(s, GraphicalOp::Text);
  (void)WriteOpItem(s.header, GraphicalOp::Text, run.bytes, run.length + 1);
}

void Label(HpglReaderState& s) {
  PlacePen(s);
  LabelRun run;
  // Neither size nor direction can change within a label, so one step serves for all its
  // characters.
  const int16_t step = Advance(s);
  for (;;) {
    const int c = ReadHpglRawByte(s);
    const bool ender = c < 0 || c == s.labelTerminator || c == kCr || c == kLf || c == kVt || c == 0;
    if (!ender) {
      // A full run is written and the pen moved past it, so that the byte just read starts the
      // next run: at 112 units a character, that is 28448 units further along.
      if (run.length == kMaxLabelRun) {
        PutRun(s, run);
        s.pen = Turned(s.pen, run.advance, 0, s.labelDirection);
        MoveTo(s, s.pen);
        run.length = 0;
        run.advance = 0;
      }
      run.bytes[run.length++] = static_cast<uint8_t>(c);
      run.advance += step;
      continue;
    }
    PutRun(s, run);
    // Tested before the control characters, so a terminator that DT set to one of them ends the
    // label.
    if (c < 0 || c == s.labelTerminator) {
      s.pen = Turned(s.pen, run.advance, 0, s.labelDirection);
      MoveTo(s, s.pen);
      return;
    }
    if (c == kCr) {
      // The pen has not moved while the run was gathered, so it still stands at the run's start.
      // CR followed by LF thus arrives at the start of the next line.
      s.carriageReturn = s.pen;
      MoveTo(s, s.pen);
    } else if (c == kLf || c == kVt) {
      // A line feed goes two character heights down, a vertical tab as far up; both keep the
      // distance the run has covered.
      const int32_t line = c == kLf ? -2 * int32_t{s.charHeight} : 2 * int32_t{s.charHeight};
      s.pen = Turned(s.pen, run.advance, line, s.labelDirection);
      // The carriage return goes to the line the feed reached.
      s.carriageReturn = Turned(s.carriageReturn, 0, line, s.labelDirection);
      MoveTo(s, s.pen);
    }
    run.length = 0;
    run.advance = 0;
  }
}

// SI and SR: a first value ended by a separator needs the second; none, or one right
// before the next mnemonic, means the defaults. False when the second is missing.
bool ReadSize(HpglReaderState& s, Conversion conversion, int16_t* width, int16_t* height) {
  // Width and height already hold the caller's defaults and change only when both values have been
  // read.
  const Param w = Read(s, conversion);
  if (w.kind != kTokenNumber) return true;
  const Param h = Read(s, conversion);
  if (!HasNumber(h.kind)) return false;
  *width = w.value;
  *height = h.value;
  return true;
}

void AbsoluteSize(HpglReaderState& s) {
  int16_t width = kSiWidthDefault;
  int16_t height = kSiHeightDefault;
  if (!ReadSize(s, Conversion::kCentimetres, &width, &height)) return;
  s.charWidth = width;
  s.charHeight = height;
  PutCharSize(s);
}

void RelativeSize(HpglReaderState& s) {
  int16_t width = kRelCharWidthDefault;
  int16_t height = kRelCharHeightDefault;
  if (!ReadSize(s, Conversion::kHundredths, &width, &height)) return;
  s.relCharWidth = width;
  s.relCharHeight = height;
  // Sizes are shares of the present P1-P2 frame: the width follows its x size, the height its y
  // size.
  s.charWidth = vector::ClampToShort(int32_t{s.p1p2Size.x} * width / kFixedOne);
  s.charHeight = vector::ClampToShort(int32_t{s.p1p2Size.y} * height / kFixedOne);
  PutCharSize(s);
}

// The label direction in whole degrees, halves rounded up.
float DirectionDegrees(uint16_t direction) {
  // Read as signed, unlike in RoundedDegrees, so that 0xC000 gives -90 rather than 270.
  const double degrees = static_cast<int16_t>(direction) * 360.0 / 65536;
  auto whole = static_cast<int32_t>(degrees);
  if (degrees - whole >= 0.5) ++whole;
  return static_cast<float>(whole);
}

Point Stroke(const vector::AffineMatrix& m, int32_t x, int32_t y) {
  vector::Point16 out;
  (void)vector::TransformPointFixed(
      m, vector::Point16{vector::ClampToShort(x), vector::ClampToShort(y)}, &out);
  return {out.x, out.y};
}

// UC: strokes on a grid of a quarter character width by an eighth character height,
// values in tenths of a grid unit; 99 puts the pen down, -99 lifts it.
void UserCharacter(HpglReaderState& s) {
  // Four grid units of ten tenths make a character's width and eight make its height, hence the
  // divisors 40 and 80: with a width of 75, a stroke of 40 tenths comes out 75 units long. The
  // matrix also turns strokes into the label direction, and must be freed on each way out.
  vector::AffineMatrix* m =
      vector::CreateAffineMatrix(static_cast<float>(s.charWidth) / 40,
                                 static_cast<float>(s.charHeight) / 80, 0, 0,
                                 DirectionDegrees(s.labelDirection), 0, 0);
  // Without a matrix the character is left out, and InterpretHpgl drops its strokes as unread
  // parameters.
  if (!m) return;
  Point stroke = s.pen;
  bool down = false;
  Param v = Read(s, Conversion::kHundredths);
  if (v.kind != kTokenNumber) {
    MoveTo(s, s.pen);
    s.pen = s.carriageReturn;
    vector::FreeAffineMatrix(m);
    return;
  }
  while (HasNumber(v.kind)) {
    // A pen control stands alone, while a stroke takes two values; reading it as an x would shift
    // the pairs that follow.
    if (v.kind == kTokenNumber && (v.value >= kPenDown || v.value <= -kPenDown)) {
      down = v.value > 0;
      v = Read(s, Conversion::kHundredths);
      continue;
    }
    if (v.kind != kTokenNumber) break;
    const Param y = Read(s, Conversion::kHundredths);
    if (!HasNumber(y.kind)) break;
    // Hundredths become the tenths that the matrix expects: 1.5 arrives as 150 and goes in as 15.
    const Point delta = Stroke(*m, v.value / 10, y.value / 10);
    // Each stroke starts where the last one ended. s.pen stays at the character's origin until the
    // strokes are done.
    stroke = Offset(stroke, delta.x, delta.y);
    if (down) LineTo(s, stroke);
    else MoveTo(s, stroke);
    if (y.kind != kTokenNumber) break;
    v = Read(s, Conversion::kHundredths);
  }
  // 60 tenths are six of the four grid units in a width, so the pen advances one and a half widths
  // from the origin, wherever the last stroke ended.
  const Point advance = Stroke(*m, 60, 0);
  s.pen = Offset(s.pen, advance.x, advance.y);
  MoveTo(s, s.pen);
  vector::FreeAffineMatrix(m);
}

// --- Dispatch ---

constexpr uint16_t Mnemonic(char a, char b) {
  // Packs the two letters into one number usable as a case label: P and D give 0x5044.
  return static_cast<uint16_t>(static_cast<uint8_t>(a) << 8 | static_cast<uint8_t>(b));
}

// The mnemonic comes by value because reading parameters can already put the next one into the
// state. Only EW, WG, RA and RR can return an error, from a failed allocation; commands with bad
// parameters still return kOk.
Result Dispatch(HpglReaderState& s, uint16_t mnemonic) {
  Point corner;
  switch (mnemonic) {
    case Mnemonic('A', 'A'):
      ArcAbsolute(s);
      break;
    case Mnemonic('A', 'R'):
      ArcRelative(s);
      break;
    case Mnemonic('C', 'I'):
      Circle(s);
      break;
    case Mnemonic('D', 'F'):
      // The reset only changes the state, so PutDefaults must follow to put the same values into
      // the OpFile.
      ResetHpglState(s);
      PutDefaults(s);
      break;
    case Mnemonic('E', 'A'):
    case Mnemonic('E', 'R'):
      if (ReadCorner(s, mnemonic == Mnemonic('E', 'R'), &corner)) EdgeRectangle(s, corner);
      break;
    case Mnemonic('E', 'W'):
      return Wedge(s, false);
    case Mnemonic('W', 'G'):
      return Wedge(s, true);
    case Mnemonic('F', 'T'):
      FillType(s);
      break;
    case Mnemonic('I', 'N'):
      ResetHpglScaling(s);
      PutDefaults(s);
      break;
    case Mnemonic('I', 'P'):
      InputP1P2(s);
      break;
    case Mnemonic('L', 'T'):
      LineType(s);
      break;
    case Mnemonic('P', 'A'):
      // The mode is set before plotting and stays for later PU and PD commands, also when no
      // coordinates follow.
      s.relative = false;
      Plot(s, false);
      break;
    case Mnemonic('P', 'R'):
      s.relative = true;
      Plot(s, true);
      break;
    case Mnemonic('P', 'D'):
      PenDown(s);
      break;
    case Mnemonic('P', 'U'):
      PenUp(s);
      break;
    case Mnemonic('R', 'A'):
    case Mnemonic('R', 'R'):
      if (ReadCorner(s, mnemonic == Mnemonic('R', 'R'), &corner)) return FilledRectangle(s, corner);
      break;
    case Mnemonic('R', 'O'):
      Rotate(s);
      break;
    case Mnemonic('S', 'C'):
      Scale(s);
      break;
    case Mnemonic('S', 'P'):
      SelectPen(s);
      break;
    case Mnemonic('T', 'L'):
      Ticks(s);
      break;
    case Mnemonic('X', 'T'):
      Tick(s, true);
      break;
    case Mnemonic('Y', 'T'):
      Tick(s, false);
      break;
    case Mnemonic('C', 'P'):
      CharacterPlot(s);
      break;
    case Mnemonic('D', 'I'):
      Direction(s, false);
      break;
    case Mnemonic('D', 'R'):
      Direction(s, true);
      break;
    case Mnemonic('D', 'T'):
      DefineTerminator(s);
      break;
    case Mnemonic('S', 'M'):
      SymbolMode(s);
      break;
    case Mnemonic('P', 'G'):
      NextPage(s);
      break;
    case Mnemonic('L', 'B'):
      Label(s);
      break;
    case Mnemonic('S', 'A'):
      PutWord(s, GraphicalOp::SelectFont, kHpglAlternateFont);
      break;
    case Mnemonic('S', 'S'):
      PutWord(s, GraphicalOp::SelectFont, kHpglStandardFont);
      break;
    case Mnemonic('S', 'I'):
      AbsoluteSize(s);
      break;
    case Mnemonic('S', 'R'):
      RelativeSize(s);
      break;
    case Mnemonic('U', 'C'):
      UserCharacter(s);
      break;
    // Unknown commands read nothing, so lastKind stays 0 and InterpretHpgl skips their parameters.
    default:
      break;
  }
  return kOk;
}

}  // namespace

Result InterpretHpgl(HpglReaderState& s) {
  // These items come before any command, so the drawing starts from the attributes that the state
  // already holds.
  PutCharSize(s);
  PutTextAngle(s);
  PutWord(s, GraphicalOp::SelectFont, kHpglStandardFont);
  PutWord(s, GraphicalOp::FillStyle, engine::kFillSolid);
  PutWord(s, GraphicalOp::BackgroundColorIndex, 0);
  int16_t dropped = 0;
  int kind = ReadHpglNumber(s, &dropped, Conversion::kNone);
  for (int commands = 0;; ++commands) {
    // Numbers before the first mnemonic, and parameters a command did not take.
    while (kind == kTokenNumber) kind = ReadHpglNumber(s, &dropped, Conversion::kIdentity);
    if (kind == kTokenEnd) return kOk;
    if (commands % kPollEveryCommands == 0 && Aborted(s.header)) return kErrUserAbort;
    // 0 stands for no parameter read. Read changes it; raw byte reads do not.
    s.lastKind = 0;
    if (Result r = Dispatch(s, Mnemonic(s.mnemonic[0], s.mnemonic[1]))) return r;
    // A command that read no parameter counts as standing before a number, so the loop reads on to
    // the next mnemonic. Otherwise the last kind decides: when the mnemonic has already been met,
    // it is dispatched without another read.
    kind = s.lastKind == 0 ? kTokenNumber : s.lastKind;
  }
}

}  // namespace krpls::formats::hpgl
