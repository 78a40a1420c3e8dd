// Transform-layer handlers of the 3-D entities no destination draws (extruded faces and
// arcs, wide polylines, meshes) as wire frames, and of the view records that change the
// transforms the layer applies.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

// Angles here are fractions of a turn in 65536 steps, so 16384 is 90 degrees. Sums are held in 32
// bits and may pass one turn.
constexpr double kAngleToRadians = 2 * 3.14159265358979323846 / 65536;
constexpr int32_t kTurn = 65536;
// Capacity of the rim array that EmulateOp10 keeps on the stack. RimStep picks its step against
// this number, so the two must change together.
constexpr size_t kRimPoints = 300;

struct Vec2 {
  float x = 0, y = 0;
};

// A source-space point through the whole transform.
TaggedPoint At(const TransformContext* tc, float x, float y, float z) {
  // MakeFloatPoint tags this point 0xD000, so z travels with it. The result is already in the
  // current output format and can go straight to the Emit functions.
  TaggedPoint out;
  TransformPointThroughStack(tc, tc->base, MakeFloatPoint(kCoord3D, x, y, z), &out);
  return out;
}

// Each segment starts with its own move, so it does not depend on where the previous output ended.
// Both ends may be the same point, which is how a one-vertex polyline is drawn.
Result Segment(TransformContext* tc, const TaggedPoint& a, const TaggedPoint& b) {
  if (Result r = EmitMoveTo(tc, a)) return r;
  return EmitLineTo(tc, b);
}

// A move to the first point and lines to the others, closed back to the first when asked.
Result Chain(TransformContext* tc, const Vec2* points, size_t n, float z, bool closed,
             TaggedPoint* last) {
  // `last` receives each transformed point in turn and ends as the final one emitted. With n 0
  // nothing is emitted and `last` stays unwritten.
  for (size_t i = 0; i < n; ++i) {
    *last = At(tc, points[i].x, points[i].y, z);
    if (Result r = i == 0 ? EmitMoveTo(tc, *last) : EmitLineTo(tc, *last)) return r;
  }
  if (closed && n > 0) {
    *last = At(tc, points[0].x, points[0].y, z);
    return EmitLineTo(tc, *last);
  }
  return kOk;
}

float SourceWidth(const ImageHeader* src) {
  // The width is a divisor in RimStep, so a zero or negative one is replaced by 1.
  return src->width > 0 ? NarrowToFloat(src->width) : 1.0f;
}

// The step of an extruded arc: never 0 or negative, and at most 295 a ring.
int32_t RimStep(const ImageHeader* src, float rx, float ry, int32_t sweep) {
  // The step shrinks as the radii grow against the picture width. With width 1000 and both radii
  // 100, c is 0.2 and the step is 364 (about 2 degrees), which gives a full turn 181 segments.
  const double c = (std::fabs(double{rx}) + std::fabs(double{ry})) / SourceWidth(src);
  double step = std::trunc(0.4 / c * 65536 * (1.0 / 360));
  // This limit must come before the cast: a tiny radius gives a quotient too large for 32 bits.
  if (!std::isfinite(step) || step > sweep) step = sweep;
  auto result = static_cast<int32_t>(step);
  // A step over half the sweep would flatten the arc to one or two chords, so a quarter is used: a
  // tiny full circle gets 16384, four segments. A sweep below 4 gives 0 here, which the next test
  // corrects.
  if (sweep < 0x20000 && result > sweep / 2) result = sweep / 4;
  // Rounded up, so that a ring keeps to 295 segments.
  if (result <= 0 || sweep / result + 5 > static_cast<int32_t>(kRimPoints))
    result = (sweep + 294) / 295;
  return std::max(result, 1);
}

// Offset points of a wide polyline's vertex i: the bisector of its two edges at the
// distance that keeps half the width from both.
void Offsets(const engine::PointArray& points, size_t i, float halfWidth, Vec2* left, Vec2* right) {
  const size_t n = points.size();
  const engine::FormatPoint v = points[i];
  const engine::FormatPoint next = points[i + 1 < n ? i + 1 : i];
  const engine::FormatPoint previous = points[i > 0 ? i - 1 : i];
  const auto angle = [](double x, double y) {
    return VectorAngle(NarrowToFloat(x), NarrowToFloat(y));
  };
  // b is the direction from the vertex back to its predecessor and f the direction on to its
  // successor. An end vertex has one edge, so the missing direction is the opposite of the
  // existing one, which makes the offset perpendicular to that edge.
  const float b =
      i == 0 ? angle(v.x - next.x, v.y - next.y) : angle(previous.x - v.x, previous.y - v.y);
  const float f =
      i + 1 == n ? angle(v.x - previous.x, v.y - previous.y) : angle(next.x - v.x, next.y - v.y);
  // A jump of a full turn in b or f does no harm: it turns the bisector by half a turn and also
  // flips the sign of the sine, so left and right keep their sides.
  const float bisector = (b + f) * 0.5f;
  const float half = (b - f) * 0.5f;
  // At a right-angled corner half is 45 degrees and the distance about 1.41 times halfWidth; at an
  // end the sine is 1 in size and the distance is halfWidth. When both edges leave in the same
  // direction the quotient would be unbounded, so both points fall on the vertex.
  const float distance = IsNearZero(half) ? 0 : halfWidth / std::sin(half);
  const float dx = std::cos(bisector) * distance, dy = std::sin(bisector) * distance;
  *left = {NarrowToFloat(v.x) + dx, NarrowToFloat(v.y) + dy};
  *right = {NarrowToFloat(v.x) - dx, NarrowToFloat(v.y) - dy};
}

Result WideLevel(TransformContext* tc, const Vec2* left, const Vec2* right, size_t n, float z,
                 bool closed) {
  TaggedPoint last;
  if (Result r = Chain(tc, left, n, z, closed, &last)) return r;
  if (Result r = Chain(tc, right, n, z, closed, &last)) return r;
  // Ties join the two sides at every vertex, so the ends of an open line are capped as well.
  for (size_t i = 0; i < n; ++i) {
    if (Result r = Segment(tc, At(tc, left[i].x, left[i].y, z), At(tc, right[i].x, right[i].y, z)))
      return r;
  }
  return kOk;
}

// One row or column of a mesh: a record where the destination takes the operator, else
// a path.
Result MeshLine(TransformContext* tc, const engine::PointArray& vertices, size_t first,
                size_t stride, size_t count, bool closed) {
  // The same number serves as index into the format table and as operator of the record. In the
  // record form the operator alone says that the line is closed; no vertex is repeated.
  const uint16_t op = closed ? 3 : 4;
  const OperatorFormatEntry& entry = tc->formats[op];
  if (entry.destinationFormat == kUndeclaredFormat) {
    for (size_t i = 0; i < count; ++i) {
      // `first` and `stride` select the line from vertices stored row by row. In a mesh of 2 rows
      // and 3 columns, column 1 has first 1 and stride 3 and reads vertices 1 and 4.
      const engine::FormatPoint p = vertices[first + i * stride];
      const TaggedPoint out = At(tc, NarrowToFloat(p.x), NarrowToFloat(p.y), NarrowToFloat(p.z));
      if (Result r = i == 0 ? EmitMoveTo(tc, out) : EmitLineTo(tc, out)) return r;
    }
    if (!closed || count == 0) return kOk;
    const engine::FormatPoint p = vertices[first];
    return EmitLineTo(tc, At(tc, NarrowToFloat(p.x), NarrowToFloat(p.y), NarrowToFloat(p.z)));
  }
  const auto format =
      static_cast<CoordinateFormat>(entry.destinationFormat | entry.destinationThreeD);
  // Two extra points hold the bounding box in slots 0 and 1, so vertex i goes to slot i + 2. Three
  // vertices need five slots.
  if (BeginOutputRecord(tc, static_cast<uint16_t>(op | format), count + 2))
    return kErrInsufficientMemory;
  SetOutputWord(tc, 0, static_cast<uint16_t>(count));
  TaggedPoint box[2];
  UpdateOutputBoundingBox(tc, box, nullptr);
  for (size_t i = 0; i < count; ++i) {
    const engine::FormatPoint p = vertices[first + i * stride];
    const TaggedPoint out = At(tc, NarrowToFloat(p.x), NarrowToFloat(p.y), NarrowToFloat(p.z));
    SetOutputPoint(tc, i + 2, out);
    UpdateOutputBoundingBox(tc, box, &out);
  }
  // The box is complete only after the last vertex, so its slots are filled last. It is built from
  // transformed points and is therefore in output space.
  SetOutputPoint(tc, 0, box[0]);
  SetOutputPoint(tc, 1, box[1]);
  return EmitClippedPolygon(tc);
}

}  // namespace

// Draws the box as a closed lower ring, a closed upper ring and four uprights. The current
// position ends at the top of the last upright.
Result ExtrudeOutline(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  TransformContext* tc = ctx->transform;
  engine::ExtrudedQuadRecord quad;
  // The readers return nonzero on failure, and nothing has been emitted by then.
  if (engine::ReadExtrudedQuad(RecordWord(payload), RecordBytes(payload), &quad))
    return kErrInvalidOp;
  const float base = quad.elevation;
  const float top = quad.elevation + quad.thickness;
  TaggedPoint low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    const auto x = NarrowToFloat(quad.corners[i].x), y = NarrowToFloat(quad.corners[i].y);
    low[i] = At(tc, x, y, base);
    high[i] = At(tc, x, y, top);
  }
  for (const TaggedPoint* ring : {low, high}) {
    if (Result r = EmitMoveTo(tc, ring[0])) return r;
    for (int i : {1, 2, 3, 0}) {
      if (Result r = EmitLineTo(tc, ring[i])) return r;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (Result r = Segment(tc, low[i], high[i])) return r;
  }
  SetCurrentPointFromPoint(ctx, high[3]);
  return kOk;
}

Result EmulateOp10(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  TransformContext* tc = ctx->transform;
  engine::ExtrudedArcRecord arc;
  if (engine::ReadExtrudedArc(RecordWord(payload), RecordBytes(payload), &arc))
    return kErrInvalidOp;
  const auto cx = NarrowToFloat(arc.lowerCentre.x), cy = NarrowToFloat(arc.lowerCentre.y);
  const auto base = NarrowToFloat(arc.lowerCentre.z), top = NarrowToFloat(arc.upperCentre.z);
  const float rx = arc.radiusX, ry = arc.radiusY;
  // Without usable radii there is no rim, and RimStep would divide by zero, so only the axis
  // between the two centres is drawn.
  if (std::fabs(rx) + std::fabs(ry) == 0 || !std::isfinite(rx + ry)) {
    const TaggedPoint upper =
        At(tc, NarrowToFloat(arc.upperCentre.x), NarrowToFloat(arc.upperCentre.y), top);
    if (Result r = Segment(tc, At(tc, cx, cy, base), upper)) return r;
    SetCurrentPointFromPoint(ctx, upper);
    return kOk;
  }
  int32_t start = arc.startAngle;
  int32_t end = arc.endAngle;
  // Equal angles mean a full turn, not an empty arc. An end below the start wraps: 49152 to 16384
  // becomes 49152 to 81920, a sweep of 32768.
  if (start == end) {
    start = 0, end = kTurn;
  } else if (end < start) {
    end += kTurn;
  }
  end = std::min(end, start + kTurn);
  const int32_t step = RimStep(src, rx, ry, end - start);
  Vec2 rim[kRimPoints];
  size_t n = 0;
  auto add = [&](int32_t a) {
    const double t = a * kAngleToRadians;
    if (n < kRimPoints)
      rim[n++] = {cx + rx * NarrowToFloat(std::cos(t)), cy + ry * NarrowToFloat(std::sin(t))};
  };
  for (int32_t a = start; a < end; a += step) add(a);
  // The loop stops short of the end angle, so it is added separately. The arc then ends exactly
  // there, with a last segment that may be shorter than the step.
  add(end);
  TaggedPoint last;
  if (Result r = Chain(tc, rim, n, base, false, &last)) return r;
  if (Result r = Chain(tc, rim, n, top, false, &last)) return r;
  for (size_t i = 0; i + 1 < n; ++i) {
    last = At(tc, rim[i].x, rim[i].y, top);
    if (Result r = Segment(tc, At(tc, rim[i].x, rim[i].y, base), last)) return r;
  }
  SetCurrentPointFromPoint(ctx, last);
  return kOk;
}

Result EmulateTransformedText(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx,
                              void* payload) {
  TransformContext* tc = ctx->transform;
  engine::WidePolylineRecord wide;
  if (engine::ReadWidePolyline(RecordWord(payload), RecordBytes(payload), &wide))
    return kErrInvalidOp;
  const size_t n = wide.points.size();
  // An elevation of 0 counts as not given, and the lower z of the record's box is used instead.
  const float base =
      wide.params.elevation != 0 ? wide.params.elevation : NarrowToFloat(wide.boxMin.z);
  const float top = base + wide.params.thickness;
  if (n == 0) return kOk;
  if (n == 1) {
    // One vertex is a point.
    const TaggedPoint p =
        At(tc, NarrowToFloat(wide.points[0].x), NarrowToFloat(wide.points[0].y), base);
    SetCurrentPointFromPoint(ctx, p);
    return Segment(tc, p, p);
  }
  // One block holds both sides, left in the first n entries and right in the next n, so a single
  // free releases them.
  auto* work = static_cast<Vec2*>(core::MemAlloc(2 * n * sizeof(Vec2)));
  if (!work) return kErrInsufficientMemory;
  Vec2* left = work;
  Vec2* right = work + n;
  for (size_t i = 0; i < n; ++i) {
    const float width = i == 0 ? wide.params.firstWidth : wide.params.otherWidth;
    Offsets(wide.points, i, width / 2, &left[i], &right[i]);
  }
  const bool closed = wide.params.closed != 0;
  const bool flat = top == base;
  // From here errors are kept in r and stop the later steps instead of returning at once, so the
  // work block is freed on every path. A polyline without thickness gets one level and no
  // uprights.
  Result r = WideLevel(tc, left, right, n, base, closed);
  if (!r && !flat) r = WideLevel(tc, left, right, n, top, closed);
  for (const Vec2* side : {left, right}) {
    for (size_t i = 0; !r && !flat && i < n; ++i) {
      r = Segment(tc, At(tc, side[i].x, side[i].y, base), At(tc, side[i].x, side[i].y, top));
    }
  }
  (void)core::MemFree(work);
  return r;
}

Result EmulateOp12(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  TransformContext* tc = ctx->transform;
  engine::PolygonMeshRecord mesh;
  if (engine::ReadPolygonMesh(RecordWord(payload), RecordBytes(payload), &mesh))
    return kErrInvalidOp;
  const size_t rows = mesh.rows, columns = mesh.columns;
  // MeshLine indexes the vertices without a check of its own, so this test is what keeps both
  // loops inside the array.
  if (size_t{rows} * columns > mesh.vertices.size()) return kErrInvalidOp;
  for (size_t row = 0; row < rows; ++row) {
    if (Result r = MeshLine(tc, mesh.vertices, row * columns, 1, columns,
                            mesh.flags & engine::kMeshRowsClosed)) {
      return r;
    }
  }
  for (size_t column = 0; column < columns; ++column) {
    if (Result r = MeshLine(tc, mesh.vertices, column, columns, rows,
                            mesh.flags & engine::kMeshColumnsClosed)) {
      return r;
    }
  }
  return kOk;
}

Result EmulateOp47(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  TransformContext* tc = ctx->transform;
  TransformRecord record;
  if (engine::ReadViewParameters3D(RecordBytes(payload), &record)) return kErrInvalidOp;
  // The handler emits no output; it only changes state that later point transforms use. Directives
  // not listed below are accepted and ignored.
  const int directive = engine::ViewParametersDirective(record);
  // An extra transform belongs to the level the next placement opens.
  const size_t level =
      static_cast<size_t>(std::clamp<int>(ctx->nesting + 1, 1, kTransformLevels - 1));
  switch (directive) {
    case engine::kViewSetPreTransform:
      tc->pre = record;
      tc->preActive = 1;
      break;
    case engine::kViewSetViewTransform:
      tc->view = record;
      tc->viewActive = 1;
      break;
    case engine::kViewViewTransformOff:
      // Only the flag is cleared; the stored record stays but is no longer active.
      tc->viewActive = 0;
      break;
    case engine::kViewSetExtraTransform:
      // A slot already filled is overwritten in place, so repeating the directive neither leaks
      // nor stacks transforms.
      if (!tc->extra[level])
        tc->extra[level] = static_cast<TransformRecord*>(core::MemAlloc(sizeof(TransformRecord)));
      // Without storage the record changes nothing.
      if (tc->extra[level]) *tc->extra[level] = record;
      break;
    case engine::kViewRemoveExtraTransform:
      (void)core::MemFreeAndClear(&tc->extra[level]);
      break;
    default:
      break;
  }
  return kOk;
}

}  // namespace krpls::vector
