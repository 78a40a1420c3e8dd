// The DRW reader's geometry: the filter that joins path pieces, gradient fills clipped
// to their shapes, arcs as line segments, smooth curves through points and the
// flattening of curves into the gradient outline.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/opfile.h"
#include "formats/drawing/drw_reader_state.h"
#include "formats/filter_helpers.h"
#include "vector/affine.h"
#include "vector/polygon_clip.h"

namespace krpls::formats::drw {

using engine::GraphicalOp;
using engine::Payload;
using engine::Rgb;

namespace {

constexpr double kTurn = 2 * std::numbers::pi;

// Words are little-endian and signed, so FF FF is -1. A point that would run past the payload
// comes back as a default Point16 instead of being read from outside it.
Point16 PointAt(const Payload& p, size_t offset) {
  if (offset + 4 > p.size()) return {};
  return {static_cast<int16_t>(p[offset] | p[offset + 1] << 8),
          static_cast<int16_t>(p[offset + 2] | p[offset + 3] << 8)};
}

// Horizontal plus vertical distance, not the straight line: (0, 0) to (3, 4) gives 7.
// kPathTolerance is compared with this sum.
int32_t Distance(Point16 a, Point16 b) {
  return std::abs(a.x - b.x) + std::abs(a.y - b.y);
}

Result WriteRaw(ReaderState& s, GraphicalOp op, const Payload& p) {
  return WriteOpItem(s.h, op, p.data(), p.size());
}

Result WriteRawPoint(ReaderState& s, GraphicalOp op, Point16 p) {
  Payload payload;
  PutPoint(payload, p);
  return WriteRaw(s, op, payload);
}

// The first and the end point of a polyline, cubic or quadratic item; false when the
// item holds no points.
bool PieceEnds(GraphicalOp op, const Payload& p, Point16* first, Point16* end) {
  // A polyline item has a 2-byte count and an 8-byte box before its points, so with 3 points the
  // last lies at 10 + 4 * 2 = 18. Curves hold bare points: a cubic ends with its fourth at 12, a
  // quadratic with its third at 8.
  if (op == GraphicalOp::Polyline) {
    const size_t n = p.size() >= 2 ? (p[0] | p[1] << 8) : 0;
    if (n == 0) return false;
    *first = PointAt(p, 10);
    *end = PointAt(p, 10 + 4 * (n - 1));
    return true;
  }
  *first = PointAt(p, 0);
  *end = PointAt(p, op == GraphicalOp::CubicCurve ? 12 : 8);
  return true;
}

// Decides what becomes of one item on its way out: *op may turn from a move into a line
// or become End (dropped); items owed to the path are written first.
Result FilterPathPoint(ReaderState& s, GraphicalOp* op, const Payload& payload) {
  switch (*op) {
    case GraphicalOp::MoveTo: {
      const Point16 p = PointAt(payload, 0);
      const int32_t d = Distance(p, s.lastPoint);
      // A move of distance 0 is dropped even outside a joined path, while one of up to
      // kPathTolerance becomes a line only when joining. With kPendingPolygon the move is left as
      // it is.
      if (s.pendingKind != kPendingPolygon) {
        if (s.joining && d <= kPathTolerance) *op = GraphicalOp::LineTo;
        if (d == 0) *op = GraphicalOp::End;
      }
      s.lastPoint = p;
      s.pendingCurveJoin = false;
      return kOk;
    }
    case GraphicalOp::LineTo: {
      const Point16 p = PointAt(payload, 0);
      s.lastPoint = p;
      if (s.pendingCurveJoin) {
        s.pendingCurveJoin = false;
        if (Result r = WriteRawPoint(s, GraphicalOp::LineTo, p)) return r;
      }
      // An owed move is written to this line's own end point, so the path starts there and the
      // line item that follows has no length.
      if (s.pendingMove) {
        s.pendingMove = false;
        if (Result r = WriteRawPoint(s, GraphicalOp::MoveTo, p)) return r;
      }
      return kOk;
    }
    case GraphicalOp::Polygon: {
      if (payload.size() < 14 || (payload[0] | payload[1] << 8) == 0) return kOk;
      const Point16 f = PointAt(payload, 10);
      s.lastPoint = f;
      if (s.pendingCurveJoin) {
        s.pendingCurveJoin = false;
        if (Result r = WriteRawPoint(s, GraphicalOp::LineTo, f)) return r;
      }
      if (s.joining) return WriteRawPoint(s, GraphicalOp::MoveTo, f);
      return kOk;
    }
    case GraphicalOp::Polyline:
    case GraphicalOp::CubicCurve:
    case GraphicalOp::QuadraticCurve: {
      Point16 f, e;
      if (!PieceEnds(*op, payload, &f, &e)) return kOk;
      if (s.pendingCurveJoin) {
        s.pendingCurveJoin = false;
        s.lastPoint = f;
        if (Result r = WriteRawPoint(s, GraphicalOp::LineTo, f)) return r;
      }
      if (s.curveJoining && ((*op == GraphicalOp::Polyline && s.pendingKind == kPendingPolyline) ||
                             (*op != GraphicalOp::Polyline && s.pendingKind == 23))) {
        // The line owed to the next piece cannot be written yet, because it leads to the first
        // point of an item that has not come.
        s.pendingCurveJoin = true;
      }
      if (s.joining) {
        const int32_t d = Distance(f, s.lastPoint);
        // A nested path gets nothing for distance 0, a line up to kPathTolerance and a move beyond
        // it. Otherwise a line is written up to the tolerance, distance 0 included, and nothing
        // for a wider gap.
        if (s.nested) {
          if (d > 0 && d <= kPathTolerance) {
            if (Result r = WriteRawPoint(s, GraphicalOp::LineTo, f)) return r;
          } else if (d > kPathTolerance) {
            if (Result r = WriteRawPoint(s, GraphicalOp::MoveTo, f)) return r;
          }
        } else if (d <= kPathTolerance) {
          if (Result r = WriteRawPoint(s, GraphicalOp::LineTo, f)) return r;
        }
      }
      s.lastPoint = e;
      return kOk;
    }
    case GraphicalOp::Pie:
    case GraphicalOp::Arc:
    case GraphicalOp::BeginPolygonSet:
      s.pendingCurveJoin = false;
      return kOk;
    case GraphicalOp::LineColor:
    case GraphicalOp::FillColor:
    case GraphicalOp::BackgroundColor:
      // A joined path keeps the colours it started with.
      if (s.joining) *op = GraphicalOp::End;
      return kOk;
    default:
      return kOk;
  }
}

}  // namespace

// Keeps the low 16 bits, low byte first: -2 becomes FE FF. A value outside 16 bits loses its upper
// part without notice.
void PutWord(Payload& p, int32_t v) {
  p.push_back(static_cast<uint8_t>(v & 0xFF));
  p.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void PutPoint(Payload& p, Point16 v) {
  PutWord(p, v.x);
  PutWord(p, v.y);
}

Payload PolyPayload(std::span<const Point16> points, const std::array<int16_t, 4>& box) {
  Payload p;
  p.reserve(10 + 4 * points.size());
  PutWord(p, static_cast<int32_t>(points.size()));
  for (int16_t v : box) PutWord(p, v);
  for (Point16 q : points) PutPoint(p, q);
  return p;
}

Payload PolyPayload(std::span<const Point16> points) {
  // The box starts inside out, so the first point sets all four sides: (0, 5) and (10, -3) give 0,
  // -3, 10, 5. Without points it stays inside out.
  std::array<int16_t, 4> box{32767, 32767, -32767, -32767};
  for (Point16 q : points) {
    box[0] = std::min(box[0], q.x);
    box[1] = std::min(box[1], q.y);
    box[2] = std::max(box[2], q.x);
    box[3] = std::max(box[3], q.y);
  }
  return PolyPayload(points, box);
}

void RotateTenths(Point16* p, int16_t tenths) {
  if (tenths == 0) return;
  // The angle is negated: 900 tenths turn (100, 0) into (0, -100). x and y are kept aside because
  // p->x is overwritten before p->y is worked out.
  const double g = -tenths * 0.1 * kTurn / 360;
  const double x = p->x, y = p->y;
  p->x = vector::TruncFloatToShort(x * std::cos(g) - y * std::sin(g));
  p->y = vector::TruncFloatToShort(y * std::cos(g) + x * std::sin(g));
}

namespace {

int16_t Scaled(int32_t base, int32_t v, int32_t num, int32_t den) {
  const int64_t scaled = den != 0 ? int64_t{v} * num / den : v;
  return vector::ClampToShort(base + scaled);
}

}  // namespace

// The order counts: turn about the origin, shift by offset, scale, then add position. Without
// rotation, x = 10 with offset 5, w / s = 2 / 1 and position 100 gives (10 + 5) * 2 + 100 = 130.
void TransformObjectPoint(Point16* p, const Transform& t) {
  RotateTenths(p, t.rotation);
  const int32_t x = p->x + t.offset.x, y = p->y + t.offset.y;
  p->x = Scaled(t.position.x, x, t.w, t.s);
  p->y = Scaled(t.position.y, y, t.h, t.u);
}

void TransformGroupPoint(Point16* p, const ReaderState& s) {
  // Goes from the group added last back toward the first, applying the steps of
  // TransformObjectPoint for each. It stops at the first node whose remaining is 0, so that node
  // and those before it have no effect.
  for (auto node = s.groups.rbegin(); node != s.groups.rend() && node->remaining != 0; ++node) {
    const Transform& t = node->transform;
    RotateTenths(p, t.rotation);
    const int32_t x = p->x + t.offset.x, y = p->y + t.offset.y;
    p->x = Scaled(t.position.x, x, t.w, t.s);
    p->y = Scaled(t.position.y, y, t.h, t.u);
  }
}

Result WritePathItem(ReaderState& s, GraphicalOp op, const Payload& payload) {
  if (Result r = FilterPathPoint(s, &op, payload)) return r;
  if (op == GraphicalOp::End) return kOk;
  return WriteRaw(s, op, payload);
}

Result WriteDirect(ReaderState& s, GraphicalOp op, const Payload& payload) {
  return WriteRaw(s, op, payload);
}

Result PathPoint(ReaderState& s, GraphicalOp op, Point16 p) {
  Payload payload;
  PutPoint(payload, p);
  return WritePathItem(s, op, payload);
}

Result PathWord(ReaderState& s, GraphicalOp op, int32_t value) {
  Payload payload;
  PutWord(payload, value);
  return WritePathItem(s, op, payload);
}

Result PathColour(ReaderState& s, GraphicalOp op, Rgb colour) {
  return WritePathItem(s, op, Payload{colour.red, colour.green, colour.blue});
}

void AppendOutline(ReaderState& s, Point16 p) {
  if (s.outline.size() < kGradientOutlinePoints) s.outline.push_back(p);
}

// --- Gradient fills ---

namespace {

// 1/65536 turn of atan2(y, x), truncated.
int32_t TurnOf(double y, double x) {
  // A quarter turn, atan2(1, 0), gives 16384; directions below the x axis give negative values.
  return static_cast<int32_t>(std::atan2(y, x) * 65536 / kTurn);
}

Point16 Turned(Point16 p, double angle, Point16 centre) {
  const double dx = p.x - centre.x, dy = p.y - centre.y;
  return {vector::TruncFloatToShort(std::cos(angle) * dx - std::sin(angle) * dy + centre.x),
          vector::TruncFloatToShort(std::sin(angle) * dx + std::cos(angle) * dy + centre.y)};
}

struct Box {
  int32_t minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
  void Add(Point16 p) {
    minX = std::min<int32_t>(minX, p.x);
    minY = std::min<int32_t>(minY, p.y);
    maxX = std::max<int32_t>(maxX, p.x);
    maxY = std::max<int32_t>(maxY, p.y);
  }
};

uint8_t Channel(int32_t first, int32_t second, int32_t num, int32_t den) {
  return static_cast<uint8_t>(std::clamp(first + num * (second - first) / den, 0, 255));
}

Rgb BandColour(Rgb a, Rgb b, int32_t num, int32_t den) {
  return {Channel(a.red, b.red, num, den), Channel(a.green, b.green, num, den),
          Channel(a.blue, b.blue, num, den)};
}

// The step count of the radial and square forms: never more bands than the shape is tall.
int32_t CentredSteps(int32_t steps, const Box& box) {
  const int32_t extent = box.maxY - box.minY;
  if (extent < steps) steps = extent;
  return steps <= 0 ? 2 : steps;
}

}  // namespace

// Lays a stack of bands over the shape and passes each to ClipPolygonByPolygon together with the
// outline. Linear bands are set out in a frame where the gradient runs along y and are then turned
// into place. Later bands paint over earlier ones, so just a strip or ring of an earlier band
// stays visible.
Result ConvertGradientFill(ReaderState& s, std::span<const Point16> outline, const Transform& t) {
  if (outline.size() < 3) return kOk;
  if (s.lineVisibility == 0) {
    if (Result r = PathWord(s, GraphicalOp::LineVisibility, engine::kLinesInvisible)) return r;
  }
  GradientDef def;
  if (s.gradientNumber >= 0 && s.gradientNumber < 32 && s.gradients[s.gradientNumber].defined) {
    def = s.gradients[s.gradientNumber];
  }
  int32_t m = s.gradientSteps;

  // The direction, through the object's turned frame and the groups.
  Transform direction = t;
  direction.rotation = static_cast<int16_t>(-t.rotation);
  const double a = def.angle * 0.1 * kTurn / 360;
  Point16 p0{0, 0};
  // Two points are transformed and only their difference is used, which cancels the shifts of the
  // object and the groups. The length of 100 keeps the direction from being lost when coordinates
  // are cut to whole numbers.
  Point16 p1{vector::TruncFloatToShort(100 * std::cos(a)),
             vector::TruncFloatToShort(100 * std::sin(a))};
  TransformObjectPoint(&p0, direction);
  TransformObjectPoint(&p1, direction);
  TransformGroupPoint(&p0, s);
  TransformGroupPoint(&p1, s);
  // y is taken the other way round, so an unturned gradient of 900 tenths, with p1 at (0, 100),
  // gives atan2(-100, 0), a turn of -16384.
  const int32_t turn = TurnOf(p0.y - p1.y, p1.x - p0.x);
  const double bAngle = turn * kTurn / 65536;

  Box box;
  for (Point16 p : outline) box.Add(p);
  const Point16 centre{static_cast<int16_t>(Midpoint(box.maxX, box.minX)),
                       static_cast<int16_t>(Midpoint(box.maxY, box.minY))};
  if (turn != 0) {
    Box turned;
    // Turning the outline back by bAngle lets linear bands be laid out level, and the box must be
    // measured again in that frame. The same centre serves this turn and the later turn of the
    // bands, else they would land beside the shape.
    for (Point16 p : outline) turned.Add(Turned(p, -bAngle, centre));
    box = turned;
  }

  Rgb first = s.firstColour, second = s.secondColour;
  std::vector<Point16> band;
  int32_t n = 0, o = 0;  // the centre of radial and square bands
  Point16 step{};
  int32_t z = 0, divisor = 1;
  bool twoSided = false;
  const bool radial = def.form == 1;
  if (def.form == 1 || def.form == 2) {
    // Centred bands are painted from the outside in, so the outermost, i = 0, has to start with
    // the second colour.
    std::swap(first, second);
    m = CentredSteps(m, box);
    n = def.centreX * (box.minX + box.maxX) / 100;
    o = def.centreY * (box.minY + box.maxY) / 100;
    if (radial) {
      int32_t halfW = std::max(box.maxX - n, n - box.minX);
      int32_t halfH = std::max(box.maxY - o, o - box.minY);
      if (def.centreX == 0) {
        n = box.minX;
        halfW = box.maxX - box.minX + 2;
      }
      if (def.centreY == 0) {
        o = box.minY;
        halfH = box.maxY - box.minY + 2;
      }
      // The circle must reach beyond the farthest corner of the box: half sides of 30 and 40 give
      // 50 + 2 = 52.
      int32_t radius =
          engine::IntSqrt64(uint64_t(int64_t{halfW} * halfW + int64_t{halfH} * halfH)) + 2;
      if (radius == 0) radius = 10;
      const int32_t k = 2 * engine::IntSqrt16(static_cast<uint16_t>(std::min(radius, 65535)));
      const double slice = kTurn / k;
      for (int32_t i = 0; i < k; ++i) {
        const double u = (i + 0.75) * slice;
        band.push_back({vector::TruncFloatToShort(n + radius * std::cos(u)),
                        vector::TruncFloatToShort(o + radius * std::sin(u))});
      }
    } else {
      const int32_t v = std::max({box.maxX - n, n - box.minX, o - box.minY, box.maxY - o}) + 5;
      band = {{vector::ClampToShort(n - v), vector::ClampToShort(o + v)},
              {vector::ClampToShort(n + v), vector::ClampToShort(o + v)},
              {vector::ClampToShort(n + v), vector::ClampToShort(o - v)},
              {vector::ClampToShort(n - v), vector::ClampToShort(o - v)}};
    }
  } else {
    // A box from y = 0 to 100 with 20 bands has a step of -5 and y2 = 2 * -100 / 20 + 100 = 90.
    // The first band spans 105 to 90, the next 100 to 85. This overlap leaves no open seam between
    // neighbours.
    int32_t q = std::min(box.maxY - box.minY, m);
    if (q <= 0) q = 2;
    step = {0, vector::ClampToShort((box.minY - box.maxY) / q)};
    const int32_t y2 = 2 * (box.minY - box.maxY) / q + box.maxY;
    band = {{vector::ClampToShort(box.minX - 5), vector::ClampToShort(box.maxY + 5)},
            {vector::ClampToShort(box.maxX + 5), vector::ClampToShort(box.maxY + 5)},
            {vector::ClampToShort(box.maxX + 5), vector::ClampToShort(y2)},
            {vector::ClampToShort(box.minX - 5), vector::ClampToShort(y2)}};
    m = q;
    if (def.centreY != 100) {
      twoSided = true;
      // z is the band that gets the pure first colour; the blend grows on both sides of it. For q
      // = 20 and centreY 50, z = 19 * 50 / 100 = 9 and divisor = 20 - 9 - 1 = 10, so band 19 gets
      // 10 / 10, wholly the second colour.
      z = (q - 1) * (100 - def.centreY) / 100;
      divisor = def.centreY < 50 ? z : q - z - 1;
      if (divisor == 0) divisor = q == 1 ? 1 : q - 1;
    }
  }
  if (turn != 0 && !radial) {
    for (Point16& p : band) p = Turned(p, bAngle, centre);
    step = Turned(step, bAngle, {0, 0});
  }

  // The loop below includes m itself, so 20 bands need m = 19. A count of 1 stays and draws two.
  if (m > 1) --m;
  for (int32_t i = 0; i <= m; ++i) {
    const Rgb colour = twoSided ? BandColour(first, second, std::abs(i - z), divisor)
                                : BandColour(first, second, i, std::max(m, 1));
    if (Result r = PathColour(s, GraphicalOp::FillColor, colour)) return r;
    if (Result r = PathColour(s, GraphicalOp::LineColor, colour)) return r;
    if (Result r = vector::ClipPolygonByPolygon(s.h, outline, band, 1)) return r;
    if (def.form == 1 || def.form == 2) {
      // The factors multiply up: with m = 3 the bands have 4/4, 3/4, 2/4 and 1/4 of the first
      // size, apart from rounding. den is 1 at the last band and never 0.
      const int32_t num = m - i, den = m - i + 1;
      for (Point16& p : band) {
        p = {vector::ClampToShort(n + int64_t{p.x - n} * num / den),
             vector::ClampToShort(o + int64_t{p.y - o} * num / den)};
      }
    } else {
      for (Point16& p : band)
        p = {vector::ClampToShort(p.x + step.x), vector::ClampToShort(p.y + step.y)};
    }
  }
  if (s.lineVisibility == 0) return PathWord(s, GraphicalOp::LineVisibility, engine::kLinesVisible);
  return kOk;
}

namespace {

// The matrix of an arc's rotation; NULL when memory is short.
vector::AffineMatrix* ArcMatrix(const ArcParams& arc) {
  const float degrees = std::floor(arc.rotation * 360.0 / 65536 + 0.5);
  float shear = 0;
  // At 0 and 0x8000 the tangent is 0 or next to it and has no useful reciprocal; at 0x4000 and
  // 0xC000 the right shear is 0 anyway. An axis of 0x2000, 45 degrees, gives a shear of 1.
  if (arc.axis != 0 && arc.axis != 0x4000 && arc.axis != 0x8000 && arc.axis != 0xC000) {
    shear = static_cast<float>(1 / std::tan(arc.axis * kTurn / 65536));
  }
  return vector::CreateAffineMatrix(1.0f, 1.0f, shear, 0, degrees, 0, 0);
}

Point16 OnArc(const vector::AffineMatrix& m, double rx, double ry, double u, Point16 centre) {
  Point16 p{vector::TruncFloatToShort(rx * std::cos(u)),
            vector::TruncFloatToShort(ry * std::sin(u))};
  // The point is transformed around the origin and shifted to the centre afterwards, so rotation
  // and shear act about the centre of the ellipse.
  p = vector::TransformPoint(m, p);
  return {vector::ClampToShort(p.x + centre.x), vector::ClampToShort(p.y + centre.y)};
}

double Radians(uint16_t turn) {
  return turn * kTurn / 65536;
}

double Sweep(uint16_t from, uint16_t to) {
  // Equal angles mean the whole ellipse. Otherwise the 16-bit difference wraps: from 0xC000 to
  // 0x4000 is 0x8000, half a turn through 0.
  return from == to ? kTurn : Radians(static_cast<uint16_t>(to - from));
}

}  // namespace

Result FillPieGradient(ReaderState& s, const ArcParams& arc, Point16 apex, Point16 centre,
                       const Transform& t) {
  if (arc.rx == 0 || arc.ry == 0) return kOk;
  vector::AffineMatrix* m = ArcMatrix(arc);
  if (!m) return kErrNoMemory;
  const double sweep = Sweep(arc.start, arc.end);
  // The number of steps is the root of the mean radius, 10 for a radius of 100, so larger arcs get
  // more points but not in proportion.
  const int32_t root =
      engine::IntSqrt16(static_cast<uint16_t>(std::max(0, Midpoint(arc.rx, arc.ry))));
  double step = root > 0 ? sweep / root : 0;
  if (step <= 0) step = 0.01;
  std::vector<Point16> points;
  const double from = -Radians(arc.end);
  for (double u = from; u <= from + sweep && points.size() < kGradientOutlinePoints; u += step) {
    points.push_back(OnArc(*m, arc.rx, arc.ry, u, centre));
  }
  points.push_back(OnArc(*m, arc.rx, arc.ry, -Radians(arc.start), centre));
  // A pie runs on to its apex and back to its first point; a full ellipse has no apex to visit.
  if (arc.start != arc.end) {
    points.push_back(apex);
    points.push_back(points.front());
  }
  vector::FreeAffineMatrix(m);
  if (Result r = ConvertGradientFill(s, points, t)) return r;
  if (!s.outlineWanted) return kOk;
  if (Result r = PathColour(s, GraphicalOp::LineColor, s.outlineColour)) return r;
  return WritePathItem(s, GraphicalOp::Polyline, PolyPayload(points));
}

namespace {

// Arc points from `from` over `sweep`, then the point at `last`; sign -1 measures the
// angles the other way round. Into the gradient outline when one is pending, else as
// lines after a move to the first point.
Result FlattenArcPoints(ReaderState& s, const ArcParams& arc, Point16 centre, uint16_t from,
                        uint16_t last, double sign) {
  vector::AffineMatrix* m = ArcMatrix(arc);
  if (!m) return kErrNoMemory;
  const double ry = sign * arc.ry;
  Result r = kOk;
  // A pending gradient only collects points, and a joined path goes on from where it is, so
  // neither gets a move.
  if (!GradientPending(s) && !s.joining) {
    r = PathPoint(s, GraphicalOp::MoveTo, OnArc(*m, arc.rx, ry, Radians(from), centre));
  }
  const double sweep = Sweep(from, last);
  const int32_t root =
      engine::IntSqrt16(static_cast<uint16_t>(std::max(0, Midpoint(arc.rx, arc.ry))));
  double step = root > 0 ? sweep / (2 * root) : 0;
  if (step <= 0) step = 0.01;
  const double start = Radians(from);
  for (double u = start; !r && u <= start + sweep; u += step) {
    const Point16 p = OnArc(*m, arc.rx, ry, u, centre);
    if (GradientPending(s)) {
      AppendOutline(s, p);
    } else {
      r = PathPoint(s, GraphicalOp::LineTo, p);
    }
  }
  if (!r) {
    const Point16 p = OnArc(*m, arc.rx, ry, Radians(last), centre);
    if (GradientPending(s)) {
      AppendOutline(s, p);
    } else {
      r = PathPoint(s, GraphicalOp::LineTo, p);
    }
  }
  // Reached after a failed write too, since the loop and the last point only test r. An early
  // return between would leak the matrix.
  vector::FreeAffineMatrix(m);
  return r;
}

}  // namespace

Result FlattenPathArc(ReaderState& s, const ArcParams& arc, Point16 centre) {
  return FlattenArcPoints(s, arc, centre, arc.start, arc.end, -1);
}

Result FlattenArc(ReaderState& s, const ArcParams& arc, Point16 centre) {
  return FlattenArcPoints(s, arc, centre, arc.end, arc.start, 1);
}

// --- Curves ---

namespace {

Point16 Halved(int32_t x, int32_t y, int shift) {
  // The shift rounds down, not toward zero: -3 >> 1 is -2. The sums arrive in 32 bits, so adding
  // coordinates cannot overflow.
  return {static_cast<int16_t>(x >> shift), static_cast<int16_t>(y >> shift)};
}

// The two halves of a quadratic curve.
void SplitQuadratic(const std::array<Point16, 3>& q, std::array<Point16, 3>* left,
                    std::array<Point16, 3>* right) {
  const Point16 m01 = Halved(q[0].x + q[1].x, q[0].y + q[1].y, 1);
  const Point16 m12 = Halved(q[1].x + q[2].x, q[1].y + q[2].y, 1);
  // Worked out from the three given points rather than from m01 and m12, so rounding happens once:
  // (0, 0), (50, 100), (100, 0) give (200 >> 2, 200 >> 2) = (50, 50).
  const Point16 mid = Halved(q[0].x + 2 * q[1].x + q[2].x, q[0].y + 2 * q[1].y + q[2].y, 2);
  *left = {q[0], m01, mid};
  *right = {mid, m12, q[2]};
}

// A point on the control polygon's piece: p + (a - b) / 4, the difference shifted.
Point16 Tangent(Point16 p, Point16 a, Point16 b) {
  return {vector::ClampToShort(p.x + ((a.x - b.x) >> 2)),
          vector::ClampToShort(p.y + ((a.y - b.y) >> 2))};
}

Result CurvePoint(ReaderState& s, GraphicalOp op, Point16 p) {
  if (GradientPending(s)) {
    AppendOutline(s, p);
    return kOk;
  }
  return PathPoint(s, op, p);
}

Result Quadratic(ReaderState& s, Point16 p0, Point16 k, Point16 p2, bool lineFirst) {
  if (GradientPending(s)) {
    FlattenQuadraticToOutline(s, p0, k, p2, 3);
    return kOk;
  }
  if (lineFirst) {
    if (Result r = PathPoint(s, GraphicalOp::LineTo, p0)) return r;
  }
  Payload p;
  PutPoint(p, p0);
  PutPoint(p, k);
  PutPoint(p, p2);
  return WritePathItem(s, GraphicalOp::QuadraticCurve, p);
}

// Both quadratics halved together; each leaf's end points blended by the growing weight.
Result SubdivideBlendedSegment(ReaderState& s, const std::array<Point16, 3>& q1,
                               const std::array<Point16, 3>& q2, int depth, int32_t* weight) {
  if (depth == 0) {
    // Started with depth 2 and weight 4096, the four leaves get 1/4, 1/2, 3/4 and 1 of q2, in
    // units of 1/16384. The last leaf takes q2's end alone, so the segment ends exactly at b.
    const int32_t w = *weight;
    *weight += 4096;
    const Point16 p{static_cast<int16_t>(((16384 - w) * q1[2].x + w * q2[2].x) >> 14),
                    static_cast<int16_t>(((16384 - w) * q1[2].y + w * q2[2].y) >> 14)};
    return CurvePoint(s, GraphicalOp::LineTo, p);
  }
  std::array<Point16, 3> l1, r1, l2, r2;
  SplitQuadratic(q1, &l1, &r1);
  SplitQuadratic(q2, &l2, &r2);
  if (Result r = SubdivideBlendedSegment(s, l1, l2, depth - 1, weight)) return r;
  return SubdivideBlendedSegment(s, r1, r2, depth - 1, weight);
}

Result ConvertSmoothSegment(ReaderState& s, Point16 p0, Point16 a, Point16 b, Point16 p3) {
  // Both curves run from a to b; p0 and p3 only bend them. With p0, a and b at 0, 100 and 200, k1
  // is 100 + (200 - 0) / 4 = 150.
  const Point16 k1 = Tangent(a, b, p0);
  const Point16 k2 = Tangent(b, a, p3);
  int32_t weight = 4096;
  return SubdivideBlendedSegment(s, {a, k1, b}, {a, k2, b}, 2, &weight);
}

}  // namespace

Result ConvertSmoothCurve(ReaderState& s, std::span<const Point16> p) {
  const size_t n = p.size();
  if (n < 2) return kOk;
  if (n == 2) {
    if (Result r = CurvePoint(s, GraphicalOp::MoveTo, p[0])) return r;
    return CurvePoint(s, GraphicalOp::LineTo, p[1]);
  }
  if (n == 3) {
    // The control point is chosen so that the curve passes through p[1] at its middle: x values 0,
    // 60 and 100 give k = 120 - 50 = 70, and (0 + 2 * 70 + 100) / 4 = 60.
    const Point16 k{vector::ClampToShort(2 * p[1].x - Midpoint(p[0].x, p[2].x)),
                    vector::ClampToShort(2 * p[1].y - Midpoint(p[0].y, p[2].y))};
    return Quadratic(s, p[0], k, p[2], false);
  }
  const bool open = !(p[0] == p[n - 1]);
  // A blended segment needs a neighbour on both sides, which the first and last spans of an open
  // curve lack, so each of them is a single quadratic.
  if (open) {
    if (Result r = Quadratic(s, p[0], Tangent(p[1], p[0], p[2]), p[1], s.joining)) return r;
  }
  if (Result r = CurvePoint(s, GraphicalOp::MoveTo, p[1])) return r;
  for (size_t i = 0; i + 3 < n; ++i) {
    if (Result r = ConvertSmoothSegment(s, p[i], p[i + 1], p[i + 2], p[i + 3])) return r;
  }
  if (open)
    return Quadratic(s, p[n - 2], Tangent(p[n - 2], p[n - 1], p[n - 3]), p[n - 1], s.joining);
  return kOk;
}

namespace {

void QuadraticPieces(ReaderState& s, Point16 p0, Point16 p1, Point16 p2, int depth) {
  if (depth == 0) {
    // Only the end of a piece is added, as its start is the end of the piece before or the point
    // from StartOutline.
    AppendOutline(s, p2);
    return;
  }
  std::array<Point16, 3> left, right;
  SplitQuadratic({p0, p1, p2}, &left, &right);
  QuadraticPieces(s, left[0], left[1], left[2], depth - 1);
  QuadraticPieces(s, right[0], right[1], right[2], depth - 1);
}

void CubicPieces(ReaderState& s, Point16 p0, Point16 p1, Point16 p2, Point16 p3, int depth) {
  if (depth == 0) {
    AppendOutline(s, p3);
    return;
  }
  const Point16 m01 = Halved(p0.x + p1.x, p0.y + p1.y, 1);
  const Point16 m23 = Halved(p2.x + p3.x, p2.y + p3.y, 1);
  const Point16 m012 = Halved(p0.x + 2 * p1.x + p2.x, p0.y + 2 * p1.y + p2.y, 2);
  const Point16 m123 = Halved(p1.x + 2 * p2.x + p3.x, p1.y + 2 * p2.y + p3.y, 2);
  const Point16 mid =
      Halved(p0.x + 3 * p1.x + 3 * p2.x + p3.x, p0.y + 3 * p1.y + 3 * p2.y + p3.y, 3);
  CubicPieces(s, p0, m01, m012, mid, depth - 1);
  CubicPieces(s, mid, m123, m23, p3, depth - 1);
}

// An outline that starts with a curve starts at the curve's first point, not at the end
// of its first piece.
void StartOutline(ReaderState& s, Point16 p0) {
  if (s.outline.empty()) AppendOutline(s, p0);
}

}  // namespace

void FlattenQuadraticToOutline(ReaderState& s, Point16 p0, Point16 p1, Point16 p2, int depth) {
  StartOutline(s, p0);
  QuadraticPieces(s, p0, p1, p2, depth);
}

void FlattenCubicToOutline(ReaderState& s, Point16 p0, Point16 p1, Point16 p2, Point16 p3,
                           int depth) {
  StartOutline(s, p0);
  CubicPieces(s, p0, p1, p2, p3, depth);
}

}  // namespace krpls::formats::drw
