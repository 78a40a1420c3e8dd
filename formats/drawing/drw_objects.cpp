// The DRW reader's objects: the common object header, the conversion of every object
// kind, groups and their countdown, and the points records of the pending path object.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/opfile.h"
#include "formats/drawing/drw_format.h"
#include "formats/drawing/drw_reader_state.h"
#include "formats/filter_helpers.h"

namespace krpls::formats::drw {
namespace {

using engine::GraphicalOp;
using engine::Payload;
using engine::Rgb;

constexpr double kTurn = 2 * std::numbers::pi;

// Object fields: the common header, then the object's own data from L.
constexpr size_t kL = kObjectData;
// These three offsets count from the start of the record, unlike the ones passed to Object::P, I16
// and U8, which count from L.
constexpr size_t kSecondColour = 56;
constexpr size_t kLineWidth = 60;
constexpr size_t kOffset = 64;
// The offset point is four bytes at 64, so a record must hold at least 68 bytes before it may be
// read.
constexpr size_t kOffsetRecordBytes = 68;
// Groups nested deeper than this are taken for a damaged file.
constexpr size_t kMaxGroupDepth = 64;

// --- Groups ---

Result FinishGradientOutline(ReaderState& s, const Transform& t);

// The innermost group counts one member done; groups that are complete close, each a
// finished member of its parent. A compound path writes its end (or its gradient).
Result CloseGroupLevel(ReaderState& s) {
  // Closing a group can finish its parent too, hence the loop. If the parent has one member left
  // when the inner group closes, the next pass takes it to 0 and closes it as well.
  while (!s.groups.empty()) {
    GroupNode& node = s.groups.back();
    // A count already at 0 stays there, so the group closes instead of going negative.
    if (node.remaining > 0) --node.remaining;
    if (node.remaining > 0) return kOk;
    // A compound group directly inside another one writes no end of its own, because the outer
    // group ends the whole path.
    const bool outerIsPath =
        s.groups.size() > 1 && s.groups[s.groups.size() - 2].kind == kGroupCompound;
    if (node.kind == kGroupCompound && !outerIsPath) {
      // The group stays on the stack while its end is written and is popped only after that
      // succeeds. An error therefore leaves it in place.
      const Transform t = node.transform;
      const Result r = GradientPending(s) ? FinishGradientOutline(s, t)
                                          : WritePathItem(s, GraphicalOp::EndPolygonSet, {});
      if (r) return r;
    }
    s.groups.pop_back();
  }
  return kOk;
}

// The count must be the number of members plus one. ConvertObject calls CloseGroupLevel right
// after the group's own header, and that call uses up the extra one. Three members are pushed as 4
// and stand at 3 before the first member arrives.
Result PushGroup(ReaderState& s, int kind, int32_t count, const Transform& t) {
  // The depth is tested before the push, so 64 levels are accepted and the 65th ends the
  // conversion with an error.
  if (s.groups.size() >= kMaxGroupDepth) return kErrSourceFlavor;
  s.groups.push_back({kind, count, count, t});
  return kOk;
}

// --- Objects ---

struct Object {
  // Header fields are read through f with offsets from the start of the record, the kind's own
  // data through P, I16 and U8 with offsets from L. Mixing the two reads the wrong bytes without
  // any error.
  Fields f;
  int kind = 0;
  int lineStyle = 0;
  uint8_t fillByte = 0;
  Rgb fill{};
  Transform t;
  // Only the high four bits count: 0x41 and 0x80 are filled, 0x00 and 0x0F are not.
  [[nodiscard]] bool Filled() const { return (fillByte & 0xF0) != 0; }
  [[nodiscard]] Point16 P(size_t at) const { return f.P(kL + at); }
  [[nodiscard]] int16_t I16(size_t at) const { return f.I16(kL + at); }
  [[nodiscard]] uint8_t U8(size_t at) const { return f.U8(kL + at); }
};

// The object's own transform has to come first, as its result is what the enclosing groups then
// transform. ConvertPoints keeps the same order.
Point16 Transformed(const ReaderState& s, const Object& o, Point16 p) {
  TransformObjectPoint(&p, o.t);
  TransformGroupPoint(&p, s);
  return p;
}

// Bytes outside the table give 0. The gradient bytes accepted by AsksForGradient are among them,
// so a gradient object also writes style 0.
int16_t FillStyleValue(uint8_t fillByte) {
  switch (fillByte) {
    case 0x00:
      return 1;
    case 0x80:
      return 2;
    case 0xC0:
      return 7;
    case 0xC1:
      return 6;
    case 0xC2:
      return 3;
    case 0xC3:
      return 4;
    case 0xC4:
      return 8;
    case 0xC5:
      return 5;
    default:
      return 0;
  }
}

// True for 0x41 to 0x4F and 0x51 to 0x5F. 0x40 and 0x50 fail because their low four bits are zero.
bool AsksForGradient(uint8_t fillByte) {
  return (fillByte & 0xE0) == 0x40 && (fillByte & 0x0F) != 0;
}

Result SetFillStyle(ReaderState& s, uint8_t fillByte) {
  if (InPath(s)) return kOk;
  if (Result r = PathWord(s, GraphicalOp::FillStyle, FillStyleValue(fillByte))) return r;
  // The low five bits become the gradient number: 0x41 gives 1 and 0x53 gives 19. Zero means no
  // gradient, which also cancels a number left by an earlier object. A kind 17 object gets none
  // for itself.
  s.gradientNumber = AsksForGradient(fillByte) && !s.kind17 ? (fillByte & 0x1F) : 0;
  return kOk;
}

Result FillColour(ReaderState& s, const Object& o) {
  if (InPath(s)) return kOk;
  // Line style 5 is the one ConvertObject treats as invisible lines. The line colour then follows
  // the fill colour.
  if (o.lineStyle == 5) {
    if (Result r = PathColour(s, GraphicalOp::LineColor, o.fill)) return r;
  }
  return PathColour(s, GraphicalOp::FillColor, o.fill);
}

// Pass withOutline when the points will be collected in s.outline, since it drops what an earlier
// object left there. Arcs and ellipses pass false and fill straight from their frame.
void SetUpGradient(ReaderState& s, const Object& o, bool withOutline) {
  s.firstColour = o.fill;
  s.secondColour = o.f.Colour(kSecondColour);
  // Offset 20 holds the line colour, the same field ConvertObject writes for an ordinary object.
  s.outlineColour = o.f.Colour(20);
  s.outlineWanted = o.lineStyle != 5;
  if (withOutline) s.outline.clear();
}

// The collected outline filled with the pending gradient and drawn when wanted.
Result FinishGradientOutline(ReaderState& s, const Transform& t) {
  std::vector<Point16> outline;
  // The swap takes the points and leaves s.outline empty, so the same outline cannot be filled
  // twice, even when the fill fails.
  outline.swap(s.outline);
  if (Result r = ConvertGradientFill(s, outline, t)) return r;
  // The gradient is finished before the outline is written. The outline comes after the fill so
  // that it lies on top of it.
  s.gradientNumber = 0;
  if (!s.outlineWanted || outline.empty()) return kOk;
  if (Result r = PathColour(s, GraphicalOp::LineColor, s.outlineColour)) return r;
  return WritePathItem(s, GraphicalOp::Polyline, PolyPayload(outline));
}

// 1/65536 turn of atan2(y, x), truncated.
int32_t TurnOf(int32_t y, int32_t x) {
  // Results run from -32768 to 32768. TurnOf(1, 1) is 8192, an eighth of a turn. Callers cast to
  // uint16_t, which wraps negatives into the full circle: -16384 becomes 49152.
  return static_cast<int32_t>(std::atan2(double(y), double(x)) * 65536 / kTurn);
}

int16_t HalfLength(int32_t dx, int32_t dy) {
  // The squares are summed in 64 bits because a difference of two 16-bit coordinates can reach
  // 65535, whose square does not fit 32 signed bits. For 30 and 40 the root is 50 and the result
  // 25.
  return static_cast<int16_t>(engine::IntSqrt64(uint64_t(int64_t{dx} * dx + int64_t{dy} * dy)) / 2);
}

struct ArcFrame {
  ArcParams arc;
  Point16 centre;
};

// Arcs, pies and chords: corners at L+13 and L+17, start and end points at L+5 and L+9.
ArcFrame ArcOf(const ReaderState& s, const Object& o) {
  const Point16 rawA = o.P(13), rawB = o.P(17);
  const Point16 a = Transformed(s, o, rawA), b = Transformed(s, o, rawB);
  // The third corner takes x from a and y from b. After the transform, b to d is still the box's
  // horizontal side and a to d its vertical side, so both radii come out right for a rotated box,
  // where plain x and y differences would not.
  const Point16 d = Transformed(s, o, {rawA.x, rawB.y});
  ArcFrame frame;
  frame.centre = {static_cast<int16_t>(Midpoint(b.x, a.x)),
                  static_cast<int16_t>(Midpoint(b.y, a.y))};
  frame.arc.rx = HalfLength(b.x - d.x, b.y - d.y);
  frame.arc.ry = HalfLength(a.x - d.x, a.y - d.y);
  // The angle is taken from b towards d, which is half a turn off, and 0x8000 turns it back. With
  // no rotation and b to the right of d, TurnOf gives 32768, and the sum wraps to 0.
  frame.arc.rotation = static_cast<uint16_t>(TurnOf(b.y - d.y, d.x - b.x) + 0x8000);
  // Start and end angles are measured in the untransformed box, so the rotation is not counted
  // twice. The y difference is reversed: a start point straight above the centre, with a smaller
  // y, gives 16384, a quarter turn.
  const int32_t cx = Midpoint(rawA.x, rawB.x), cy = Midpoint(rawA.y, rawB.y);
  const Point16 start = o.P(5), end = o.P(9);
  frame.arc.start = static_cast<uint16_t>(TurnOf(cy - start.y, start.x - cx));
  frame.arc.end = static_cast<uint16_t>(TurnOf(cy - end.y, end.x - cx));
  return frame;
}

// The word order is fixed by the operation: rotation, axis, start, end, then the two radii.
// ConvertArc appends the apex to the same words for a pie.
Payload ArcPayload(const ArcParams& a) {
  Payload p;
  for (int32_t v : {int32_t{a.rotation}, int32_t{a.axis}, int32_t{a.start}, int32_t{a.end},
                    int32_t{a.rx}, int32_t{a.ry}}) {
    PutWord(p, v);
  }
  return p;
}

Result ConvertArc(ReaderState& s, const Object& o) {
  const ArcFrame frame = ArcOf(s, o);
  // While a path is being joined, a move would break it, so the arc continues from where the path
  // stands.
  if (!s.joining) {
    if (Result r = PathPoint(s, GraphicalOp::MoveTo, frame.centre)) return r;
  }
  // Kind 0 is a bare curve and returns before any fill is set. Inside a path it is flattened
  // instead of written as an arc.
  if (o.kind == 0) {
    if (InPath(s)) return FlattenPathArc(s, frame.arc, frame.centre);
    return WritePathItem(s, GraphicalOp::Arc, ArcPayload(frame.arc));
  }
  if (Result r = FillColour(s, o)) return r;
  if (Result r = SetFillStyle(s, o.fillByte)) return r;
  // Kind 9 closes through the centre, like a slice. Kind 13 puts the apex on the arc's start
  // point, so the closing edge runs straight between the two ends. A start angle of 0 gives an
  // apex at centre.x + rx, centre.y.
  Point16 apex = frame.centre;
  if (o.kind == 13) {
    const double u = frame.arc.start * kTurn / 65536;
    apex = {vector::TruncFloatToShort(std::cos(u) * frame.arc.rx + frame.centre.x),
            vector::TruncFloatToShort(std::sin(u) * frame.arc.ry + frame.centre.y)};
  }
  if (GradientPending(s)) {
    SetUpGradient(s, o, false);
    const Result r = FillPieGradient(s, frame.arc, apex, frame.centre, o.t);
    s.gradientNumber = 0;
    return r;
  }
  Payload p = ArcPayload(frame.arc);
  PutPoint(p, apex);
  return WritePathItem(s, GraphicalOp::Pie, p);
}

// Called by objects whose points follow in a later record. If the object is its group's last
// member, closing must wait for ConvertPoints: closing now would pop the group whose transform
// those points still need.
void MarkLastMember(ReaderState& s) {
  if (!s.groups.empty() && s.groups.back().remaining == 1) s.lastMember = true;
}

Result ConvertPolyHeader(ReaderState& s, const Object& o) {
  if (o.kind == 8) {
    s.pendingKind = kPendingPolyline;
  } else {
    s.pendingKind = kPendingPolygon;
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
  }
  // A negative count becomes 0, which ConvertPoints relies on when it casts the count to size_t.
  s.pendingCount = std::max<int32_t>(0, o.I16(7));
  // The box corners in the header pass only through the group transform, not the object's own.
  Point16 c1 = o.f.P(6), c2 = o.f.P(10);
  TransformGroupPoint(&c1, s);
  TransformGroupPoint(&c2, s);
  s.pendingBox = {c1.x, c1.y, c2.x, c2.y};
  s.pendingTransform = o.t;
  MarkLastMember(s);
  if (InPath(s)) return kOk;
  // With a gradient, nothing is drawn yet: the colours are stored and the outline emptied, ready
  // for ConvertPoints to fill.
  if (GradientPending(s)) {
    SetUpGradient(s, o, true);
    return kOk;
  }
  return FillColour(s, o);
}

Result ConvertEllipse(ReaderState& s, const Object& o) {
  const Point16 a = Transformed(s, o, o.P(5)), b = Transformed(s, o, o.P(9));
  // I16(11) is the y of the point at 9, so d is the third corner, used as in ArcOf.
  const Point16 d = Transformed(s, o, {o.P(5).x, o.I16(11)});
  const Point16 centre{static_cast<int16_t>(Midpoint(b.x, a.x)),
                       static_cast<int16_t>(Midpoint(b.y, a.y))};
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, centre)) return r;
  ArcParams arc;
  arc.rx = HalfLength(b.x - d.x, b.y - d.y);
  arc.ry = HalfLength(a.x - d.x, a.y - d.y);
  // No half turn is added here, since an ellipse looks the same after one. A side of no length has
  // no direction and gets rotation 0.
  arc.rotation = b == d ? 0 : static_cast<uint16_t>(TurnOf(b.y - d.y, d.x - b.x));
  if (Result r = FillColour(s, o)) return r;
  // An unfilled ellipse is written as an arc whose start and end keep their initial values.
  if (!o.Filled()) return WritePathItem(s, GraphicalOp::Arc, ArcPayload(arc));
  if (Result r = SetFillStyle(s, o.fillByte)) return r;
  if (GradientPending(s)) {
    SetUpGradient(s, o, false);
    const double u = arc.rotation * kTurn / 65536;
    const Point16 apex{vector::TruncFloatToShort(std::cos(u) * arc.rx + centre.x),
                       vector::TruncFloatToShort(std::sin(u) * arc.ry + centre.y)};
    const Result r = FillPieGradient(s, arc, apex, centre, o.t);
    s.gradientNumber = 0;
    return r;
  }
  Payload p;
  for (int32_t v : {int32_t{arc.rotation}, int32_t{arc.axis}, int32_t{arc.rx}, int32_t{arc.ry}})
    PutWord(p, v);
  PutPoint(p, s.lastPoint);
  return WriteDirect(s, GraphicalOp::Ellipse, p);
}

uint16_t TextAngleOf(const Object& o) {
  // The rotation is in tenths of a degree: 900 becomes 16384, and -900 wraps to 49152. The product
  // of any 16-bit rotation and 65536 still fits 32 signed bits.
  return static_cast<uint16_t>(int32_t{o.t.rotation} * 65536 / 3600);
}

Result ConvertLine(ReaderState& s, const Object& o) {
  static constexpr int16_t kStyles[] = {0, 2, 3, 5, 6, 7};
  // Styles 6 to 15 are beyond the table and fall back to 0.
  const int16_t style = o.lineStyle < 6 ? kStyles[o.lineStyle] : 0;
  if (style != s.lineStyle) {
    s.lineStyle = style;
    if (Result r = PathWord(s, GraphicalOp::LineStyle, style)) return r;
  }
  // The line runs from the second stored point to the first. The direction matters when lines
  // follow each other in a path.
  const Point16 from = Transformed(s, o, o.P(4)), to = Transformed(s, o, o.P(0));
  if (GradientPending(s)) {
    AppendOutline(s, from);
    AppendOutline(s, to);
    return kOk;
  }
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, from)) return r;
  return PathPoint(s, GraphicalOp::LineTo, to);
}

Result ConvertRectangle(ReaderState& s, const Object& o) {
  if (Result r = FillColour(s, o)) return r;
  GraphicalOp op = GraphicalOp::Polyline;
  if (o.Filled()) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    op = GradientPending(s) ? GraphicalOp::Polyline : GraphicalOp::Polygon;
  }
  const Point16 c5 = o.P(5), c9 = o.P(9);
  // The ring repeats its first corner, so the polyline form is closed too. Each corner is
  // transformed separately, which keeps a rotated rectangle correct.
  const Point16 corners[5] = {c9, {c5.x, c9.y}, c5, {c9.x, c5.y}, c9};
  std::vector<Point16> points;
  for (Point16 c : corners) points.push_back(Transformed(s, o, c));
  Point16 b1 = o.f.P(6), b2 = o.f.P(10);
  TransformGroupPoint(&b1, s);
  TransformGroupPoint(&b2, s);
  const Payload rectangle = PolyPayload(points, {b1.x, b1.y, b2.x, b2.y});
  if (!GradientPending(s)) return WritePathItem(s, op, rectangle);
  s.firstColour = o.fill;
  s.secondColour = o.f.Colour(kSecondColour);
  if (Result r = ConvertGradientFill(s, points, o.t)) return r;
  s.gradientNumber = 0;
  // The gradient has replaced the polygon, so the outline is a separate polyline with the same
  // points. It is left out in a path, under colourSwitch, or when lines are invisible.
  if (InPath(s) || s.colourSwitch || o.lineStyle == 5) return kOk;
  if (Result r = PathColour(s, GraphicalOp::LineColor, o.f.Colour(20))) return r;
  return WritePathItem(s, GraphicalOp::Polyline, rectangle);
}

Result ConvertOpenArc(ReaderState& s, const Object& o) {
  ArcFrame frame = ArcOf(s, o);
  // The arc is mirrored: all angles change sign, and start and end swap so the sweep still covers
  // the same part. Start 8192 and end 16384 become start 49152 and end 57344.
  frame.arc.rotation = static_cast<uint16_t>(-frame.arc.rotation);
  const uint16_t start = frame.arc.start;
  frame.arc.start = static_cast<uint16_t>(-frame.arc.end);
  frame.arc.end = static_cast<uint16_t>(-start);
  return FlattenArc(s, frame.arc, frame.centre);
}

Result ConvertThreePointCurve(ReaderState& s, const Object& o) {
  if (Result r = FillColour(s, o)) return r;
  const bool filledHere = o.Filled() && !InPath(s) && o.kind == 15;
  if (filledHere) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    if (GradientPending(s)) {
      SetUpGradient(s, o, true);
    } else if (Result r = PathWord(s, GraphicalOp::BeginPolygonSet, 0)) {
      return r;
    }
  }
  const Point16 start = Transformed(s, o, o.P(5)), middle = Transformed(s, o, o.P(9));
  const Point16 end = Transformed(s, o, o.P(13));
  // The stored middle point lies on the curve, while a quadratic needs its control point. For x
  // values 0, 50 and 60 the control is 100 - 30 = 70, and the curve's halfway point is (0 + 140 +
  // 60) / 4 = 50. The control can fall outside 16 bits, hence the clamp.
  const Point16 control{vector::ClampToShort(2 * middle.x - Midpoint(start.x, end.x)),
                        vector::ClampToShort(2 * middle.y - Midpoint(start.y, end.y))};
  if (GradientPending(s)) {
    FlattenQuadraticToOutline(s, start, control, end, 3);
  } else {
    if (s.joining) {
      if (Result r = PathPoint(s, GraphicalOp::LineTo, start)) return r;
    }
    Payload p;
    PutPoint(p, start);
    PutPoint(p, control);
    PutPoint(p, end);
    if (Result r = WritePathItem(s, GraphicalOp::QuadraticCurve, p)) return r;
  }
  // Only a filled kind 15 outside a path has opened a polygon set or gradient outline here, so
  // only it finishes one.
  if (!filledHere) return kOk;
  if (GradientPending(s)) return FinishGradientOutline(s, o.t);
  return WritePathItem(s, GraphicalOp::EndPolygonSet, {});
}

Result ConvertCurveHeader(ReaderState& s, const Object& o) {
  s.pendingSetOpen = false;
  bool openSet = false;
  if ((o.kind == 16 || o.kind == 24) && o.Filled() && !InPath(s)) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    // A gradient needs no polygon set, because its outline is collected and filled by
    // ConvertPoints.
    openSet = !GradientPending(s);
  }
  s.pendingKind = o.kind;
  s.pendingCount = std::max<int32_t>(0, o.I16(7));
  s.pendingTransform = o.t;
  MarkLastMember(s);
  if (Result r = FillColour(s, o)) return r;
  if (GradientPending(s) && !InPath(s)) SetUpGradient(s, o, true);
  if (!openSet) return kOk;
  // The flag makes ConvertPoints write the matching end. The set is opened last, after the fill
  // style and colour are out.
  s.pendingSetOpen = true;
  return PathWord(s, GraphicalOp::BeginPolygonSet, 0);
}

Result ConvertPathGroup(ReaderState& s, const Object& o) {
  if (o.kind == 17) s.pendingCurveJoin = false;
  // One is added for the group's own header, as PushGroup expects. An empty group is not pushed
  // and counts as one finished member of its parent.
  const int32_t count = int32_t{o.I16(9)} + 1;
  if (count <= 1) return kOk;
  if (Result r = FillColour(s, o)) return r;
  if (o.Filled() && !InPath(s) && o.kind == 17) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    if (Result r = PathWord(s, GraphicalOp::BeginPolygonSet, count)) return r;
  }
  return PushGroup(s, o.kind == 17 ? kGroupCompound : kGroupJoined, count, o.t);
}

Result ConvertBitmap(ReaderState& s, const Object& o) {
  if (InPath(s)) return kOk;
  // Both flags are cleared before anything can return, so a bitmap that fails or has no size does
  // not inherit the previous one's pending state.
  s.bitmapPending = false;
  s.palettePending = false;
  const int32_t x1 = o.f.I16(6), y1 = o.f.I16(8), x2 = o.f.I16(10), y2 = o.f.I16(12);
  if (Result r =
          PathPoint(s, GraphicalOp::MoveTo, {static_cast<int16_t>(x2), static_cast<int16_t>(y2)}))
    return r;
  s.bitmapBits = o.I16(10);
  s.bitmapRowBytes = o.I16(12);
  s.bitmapPlanes = o.I16(14);
  s.bitmapHeight = o.I16(16);
  s.bitmapWidth = o.I16(18);
  // A bitmap without pixels or without a rectangle has nothing to scale.
  if (s.bitmapWidth <= 0 || s.bitmapHeight <= 0 || x2 == x1 || y2 == y1) return kOk;
  // A rectangle may be stored mirrored, so the sign is dropped, and the limit keeps the pitch
  // within 16 bits. A width of 200 units at 1200 per inch over 400 pixels gives 600.
  const auto pitch = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::abs(v), 0xFFFF));
  };
  Payload p;
  PutWord(p, pitch(int64_t{x2 - x1} * s.h->pitchX / s.bitmapWidth));
  PutWord(p, pitch(int64_t{y2 - y1} * s.h->pitchY / s.bitmapHeight));
  if (Result r = WritePathItem(s, GraphicalOp::RasterPitch, p)) return r;
  // The edge is converted into pixels of the bitmap: x1 = 100 and x2 = 300 with 400 pixels give
  // 200. The divisor cannot be 0 after the check above.
  s.bitmapX1 = x1 * s.bitmapWidth / (x2 - x1);
  s.bitmapY1 = y1 * s.bitmapHeight / (y2 - y1);
  s.bitmapX2 = x2;
  s.bitmapY2 = y2;
  s.bitmapPending = true;
  s.bitmapEnded = false;
  if (s.bitmapBits > 8) return kOk;
  // With one plane the depth is the bits per pixel, otherwise it is the number of planes. Four
  // planes give 16 entries and 48 palette bytes.
  const int b = s.bitmapPlanes == 1 ? s.bitmapBits : s.bitmapPlanes;
  if (b < 1 || b > 8) return kOk;
  const size_t entries = size_t{1} << b;
  Payload palette(3 * entries, 0);
  uint16_t transparency = 0;
  // A two-colour palette starts with the object's fill colour and leaves the second entry black.
  // Larger palettes start as zeros.
  if (entries == 2) {
    palette[0] = o.fill.red;
    palette[1] = o.fill.green;
    palette[2] = o.fill.blue;
    transparency = engine::kIndexTransparent;
  }
  const int64_t at = core::OpFileWriteItem(s.h->opFile, engine::MakeOpWord(GraphicalOp::Palette),
                                           palette.data(), palette.size());
  // The op file's own error is preferred. Without one, the failed write is reported as lack of
  // memory.
  if (at < 0)
    return core::OpFileGetError(s.h->opFile) ? core::OpFileGetError(s.h->opFile)
                                             : kErrInsufficientMemory;
  s.palettePosition = static_cast<uint32_t>(at);
  s.palettePending = true;
  Payload mark;
  PutWord(mark, 1);
  PutWord(mark, transparency);
  return WriteDirect(s, GraphicalOp::IndexTransparency, mark);
}

Result ConvertObjectKind(ReaderState& s, Object& o) {
  switch (o.kind) {
    case 0:
    case 9:
    case 13:
      return ConvertArc(s, o);
    case 1:
    case 8:
      return ConvertPolyHeader(s, o);
    case 2:
    case 27: {
      // Kind 27 has no stored count: 3 stands for its header and two members.
      const int32_t count = o.kind == 2 ? int32_t{o.I16(4)} + 1 : 3;
      return count > 1 ? PushGroup(s, kGroupPlain, count, o.t) : kOk;
    }
    case 3:
      return ConvertEllipse(s, o);
    case 5:
      // Text kinds write nothing here. They store position, angle and, for kind 5, the font
      // measures in the reader state.
      s.textKind = 5;
      s.textPosition = Transformed(s, o, {o.I16(11), o.I16(13)});
      s.textAngle = TextAngleOf(o);
      s.fontId = o.U8(2);
      s.textLength = o.I16(3);
      s.textHeight = o.I16(5);
      s.textWidth = o.I16(7);
      s.textAlignment = o.U8(17);
      return kOk;
    case 25:
      s.textKind = 25;
      s.textPosition = Transformed(s, o, {o.I16(4), o.I16(6)});
      s.textAngle = TextAngleOf(o);
      return kOk;
    case 6:
      return ConvertLine(s, o);
    case 10:
    case 11:
      return ConvertRectangle(s, o);
    case 14:
      return ConvertOpenArc(s, o);
    case 15:
    case 18:
      return ConvertThreePointCurve(s, o);
    case 16:
    case 19:
    case 23:
    case 24:
      return ConvertCurveHeader(s, o);
    case 17:
    case 20:
      return ConvertPathGroup(s, o);
    case 22:
      return ConvertBitmap(s, o);
    default:
      return kOk;
  }
}

}  // namespace

Result ConvertObject(ReaderState& s, std::span<const uint8_t> data) {
  Object o{Fields(data), 0, 0, 0, {}, {}};
  o.kind = o.f.U8(0);
  o.lineStyle = o.f.U8(1) & 0x0F;
  o.fillByte = o.U8(0);
  o.fill = o.f.Colour(kL + 1);
  // Visibility and width are written only when they differ from the last values, which the state
  // must therefore match.
  const int16_t visibility = o.lineStyle == 5 ? engine::kLinesInvisible : engine::kLinesVisible;
  if (visibility != s.lineVisibility) {
    s.lineVisibility = visibility;
    if (Result r = PathWord(s, GraphicalOp::LineVisibility, visibility)) return r;
  }
  const int16_t width = o.f.I16(kLineWidth);
  if (width != s.lineWidth) {
    s.lineWidth = width;
    if (Result r = PathWord(s, GraphicalOp::LineWidth, width)) return r;
  }
  if (!InPath(s) && !s.colourSwitch) {
    if (Result r = PathColour(s, GraphicalOp::LineColor, o.f.Colour(20))) return r;
  }
  // Cleared for each object, so that only MarkLastMember during this conversion can postpone the
  // closing.
  s.lastMember = false;
  const Point16 c1 = o.f.P(6), c2 = o.f.P(10);
  // Both corners go into the drawing's bounds as stored, before any transform, and either may hold
  // the smaller value.
  for (Point16 c : {c1, c2}) {
    s.minX = std::min(s.minX, c.x);
    s.minY = std::min(s.minY, c.y);
    s.maxX = std::max(s.maxX, c.x);
    s.maxY = std::max(s.maxY, c.y);
  }
  // The transform must be complete before ConvertObjectKind, which uses it at once or copies it
  // for groups and later points.
  o.t.position = o.f.P(2);
  o.t.w = c2.x - c1.x;
  o.t.h = c2.y - c1.y;
  o.t.s = o.t.w + o.f.I16(16);
  o.t.u = o.t.h + o.f.I16(18);
  if (data.size() >= kOffsetRecordBytes) o.t.offset = o.f.P(kOffset);
  o.t.rotation = o.f.I16(14);
  // Set before the dispatch because SetFillStyle reads it.
  s.kind17 = o.kind == 17;
  if (Result r = ConvertObjectKind(s, o)) return r;
  // The last member still waits for its points, so ConvertPoints does the counting instead.
  if (s.lastMember) return kOk;
  return CloseGroupLevel(s);
}

// --- Points records ---

Result ConvertPoints(ReaderState& s, const Fields& f) {
  const int kind = s.pendingKind;
  // The stored count is limited by what the record holds, four bytes a point: a count of 10 with
  // 20 bytes gives 5.
  const size_t n = std::min<size_t>(static_cast<size_t>(s.pendingCount), f.size() / 4);
  std::vector<Point16> points(n);
  for (size_t i = 0; i < n; ++i) {
    points[i] = f.P(4 * i);
    TransformObjectPoint(&points[i], s.pendingTransform);
    TransformGroupPoint(&points[i], s);
  }
  // Inside a path the points are only added to the outline, which is finished when the compound
  // group closes.
  const bool finishHere = GradientPending(s) && !InPath(s);
  Result r = kOk;
  if (kind == kPendingPolygon || kind == kPendingPolyline) {
    if (GradientPending(s)) {
      for (Point16 p : points) AppendOutline(s, p);
      if (finishHere) r = FinishGradientOutline(s, s.pendingTransform);
    } else {
      const GraphicalOp op = kind == kPendingPolygon ? GraphicalOp::Polygon : GraphicalOp::Polyline;
      // The first member starts the path and is not joined. In a group pushed with 4, its header
      // leaves 2, which is not below 4 - 2. The second leaves 1, so a line is drawn to its first
      // point.
      if (InPath(s) && kind == kPendingPolyline && !points.empty() &&
          s.groups.back().remaining < s.groups.back().count - 2) {
        r = PathPoint(s, GraphicalOp::LineTo, points.front());
      }
      if (!r) r = WritePathItem(s, op, PolyPayload(points, s.pendingBox));
    }
  } else if (kind == 16 || kind == 19) {
    r = ConvertSmoothCurve(s, points);
    if (!r && finishHere) r = FinishGradientOutline(s, s.pendingTransform);
    s.pendingMove = s.nested && s.lastMember;
  } else if (kind == 23 || kind == 24) {
    // Neighbouring curves share an end point: seven points give curves from 0 to 3 and from 3 to
    // 6. Left-over points are ignored, and writing the test as i + 2 < n avoids a wrap when n is
    // 0.
    for (size_t i = 1; !r && i + 2 < n; i += 3) {
      if (GradientPending(s)) {
        FlattenCubicToOutline(s, points[i - 1], points[i], points[i + 1], points[i + 2], 3);
        continue;
      }
      Payload p;
      for (size_t k = i - 1; k <= i + 2; ++k) PutPoint(p, points[k]);
      r = WritePathItem(s, GraphicalOp::CubicCurve, p);
    }
    if (!r && finishHere) r = FinishGradientOutline(s, s.pendingTransform);
  }
  // Ends the set that ConvertCurveHeader opened. Within a path the compound group writes the end.
  if (!r && s.pendingSetOpen && !InPath(s)) r = WritePathItem(s, GraphicalOp::EndPolygonSet, {});
  if (r) return r;
  s.pendingSetOpen = false;
  s.pendingKind = 0;
  // The closing that ConvertObject put off happens now, after the points have used the group's
  // transform.
  if (!s.lastMember) return kOk;
  s.lastMember = false;
  return CloseGroupLevel(s);
}

}  // namespace krpls::formats::drw
