// Transform-layer handlers of CubicCurve, QuadraticCurve, Arc, Pie and Ellipse: curves
// become polylines along the control polygons of their subdivided pieces; a figure stays
// one record where the destination draws its transformed shape, else it is walked in
// steps chosen from its size against the picture.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

constexpr double kAngleToRadians = 2 * 3.14159265358979323846 / 65536;
constexpr int32_t kTurn = 65536;

struct Real3 {
  double x = 0, y = 0, z = 0;
};

// Midpoints in the source's number type: integers halve with truncation toward zero.
class Subdivider {
 public:
  Subdivider(TransformContext* tc, bool integer) : tc_(tc), integer_(integer) {}

  [[nodiscard]] Real3 Mid(const Real3& a, const Real3& b) const {
    Real3 m{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    if (integer_) m = {std::trunc(m.x), std::trunc(m.y), std::trunc(m.z)};
    return m;
  }
  void Add(const Real3& p, TaggedPoint box[2]) {
    const TaggedPoint source =
        MakeFloatPoint(tc_->threeDSource ? kCoord3D : 0, static_cast<float>(p.x),
                       static_cast<float>(p.y), static_cast<float>(p.z));
    TaggedPoint out;
    TransformPointThroughStack(tc_, tc_->base, source, &out);
    if (next_ == 2) first_ = out;
    SetOutputPoint(tc_, next_++, out);
    UpdateOutputBoundingBox(tc_, box, &out);
  }
  void Quadratic(const Real3& p0, const Real3& p1, const Real3& p2, int depth, TaggedPoint box[2]) {
    if (depth == 0) {
      Add(p1, box), Add(p2, box);
      return;
    }
    const Real3 a = Mid(p0, p1), b = Mid(p1, p2), m = Mid(a, b);
    Quadratic(p0, a, m, depth - 1, box);
    Quadratic(m, b, p2, depth - 1, box);
  }
  void Cubic(const Real3& p0, const Real3& p1, const Real3& p2, const Real3& p3, int depth,
             TaggedPoint box[2]) {
    if (depth == 0) {
      Add(p1, box), Add(p2, box), Add(p3, box);
      return;
    }
    const Real3 a = Mid(p0, p1), b = Mid(p1, p2), c = Mid(p2, p3);
    const Real3 ab = Mid(a, b), bc = Mid(b, c), m = Mid(ab, bc);
    Cubic(p0, a, ab, m, depth - 1, box);
    Cubic(m, bc, c, p3, depth - 1, box);
  }
  [[nodiscard]] const TaggedPoint& first() const { return first_; }

 private:
  TransformContext* tc_;
  bool integer_;
  size_t next_ = 2;
  TaggedPoint first_{};
};

Result FlattenCurve(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    size_t controls) {
  TransformContext* tc = ctx->transform;
  std::array<Real3, 4> p{};
  for (size_t i = 0; i < controls; ++i) {
    TaggedPoint raw;
    if (GetRecordPoint(tc, i, &raw)) return kErrInvalidOp;
    float v[3];
    PointToFloats(raw, v);
    p[i] = {v[0], v[1], v[2]};
  }
  const OperatorFormatEntry& line = tc->formats[2];
  if (line.destinationFormat == kUndeclaredFormat) return kOk;
  const auto format =
      static_cast<CoordinateFormat>(line.destinationFormat | line.destinationThreeD);
  const size_t width = CoordinatePointWidth(format);
  int depth = CurveDepth(src, dst);
  auto pointsAt = [controls](int d) {
    return controls == 3 ? (size_t{2} << d) + 1 : 3 * (size_t{1} << d) + 1;
  };
  // The record must stay within one item.
  while (depth > 1 && 2 + (pointsAt(depth) + 2) * width > 65535) --depth;
  const size_t count = pointsAt(depth);
  if (BeginOutputRecord(tc, static_cast<uint16_t>(4 | format), count + 2))
    return kErrInsufficientMemory;
  SetOutputWord(tc, 0, static_cast<uint16_t>(count));
  TaggedPoint box[2];
  UpdateOutputBoundingBox(tc, box, nullptr);
  const uint16_t type = tc->sourceFormat & 0x7000;
  Subdivider curve(tc, type == kCoordI16 || type == kCoordI32);
  curve.Add(p[0], box);
  if (controls == 3) {
    curve.Quadratic(p[0], p[1], p[2], depth, box);
  } else {
    curve.Cubic(p[0], p[1], p[2], p[3], depth, box);
  }
  SetCurrentPointFromPoint(ctx, curve.first());
  SetOutputPoint(tc, 0, box[0]);
  SetOutputPoint(tc, 1, box[1]);
  return EmitClippedPolygon(tc);
}

struct Figure {
  uint16_t rotation = 0;
  uint16_t start = 0;
  uint16_t end = 0;
  float radii[3] = {};
  float second[3] = {};  // point 1: the pie's second point, the ellipse's centre
};

// The figure's words and points; the arc has no point 1.
bool ReadFigure(TransformContext* tc, bool angles, bool secondPoint, Figure* f) {
  TaggedPoint p;
  if (GetRecordPoint(tc, 0, &p)) return false;
  PointToFloats(p, f->radii);
  if (secondPoint) {
    if (GetRecordPoint(tc, 1, &p)) return false;
    PointToFloats(p, f->second);
  }
  f->rotation = RecordWordAt(tc, 0);
  if (angles) {
    f->start = RecordWordAt(tc, 4);
    f->end = RecordWordAt(tc, 6);
  }
  return true;
}

// A point of the figure at angle theta (1/65536 turn) about a source-space centre.
TaggedPoint FigurePoint(const TransformContext* tc, const float centre[3], const Figure& f,
                        int32_t theta) {
  const double t = theta * kAngleToRadians;
  float x = 0, y = 0;
  RotateVector(static_cast<float>(f.radii[0] * std::cos(t)),
               static_cast<float>(f.radii[1] * std::sin(t)), CosOfAngle(f.rotation),
               SinOfAngle(f.rotation), &x, &y);
  const TaggedPoint source =
      MakeFloatPoint(tc->threeDSource ? kCoord3D : 0, centre[0] + x, centre[1] + y, centre[2]);
  TaggedPoint out;
  TransformPointThroughStack(tc, tc->base, source, &out);
  return out;
}

// No size, or radii that are not numbers: only the centre is drawn.
bool Degenerate(const Figure& f) {
  const float size = std::fabs(f.radii[0]) + std::fabs(f.radii[1]);
  return size == 0 || !std::isfinite(size);
}

TaggedPoint Transformed(const TransformContext* tc, const float v[3]) {
  TaggedPoint out;
  TransformPointThroughStack(
      tc, tc->base, MakeFloatPoint(tc->threeDSource ? kCoord3D : 0, v[0], v[1], v[2]), &out);
  return out;
}

// A figure of no size is a line to its centre.
Result LineToCentre(PrimitivePipelineContext* ctx, const float centre[3]) {
  const TaggedPoint c = Transformed(ctx->transform, centre);
  SetCurrentPointFromPoint(ctx, c);
  return EmitLineTo(ctx->transform, c);
}

// Lines from start + step while below end, then to end; the last point drawn is the
// current position.
Result WalkArc(PrimitivePipelineContext* ctx, const float centre[3], const Figure& f, int32_t start,
               int32_t end, int32_t step, TaggedPoint* last) {
  TransformContext* tc = ctx->transform;
  for (int32_t a = start + step; a < end; a += step) {
    if (Result r = EmitLineTo(tc, FigurePoint(tc, centre, f, a))) return r;
  }
  *last = FigurePoint(tc, centre, f, end);
  return EmitLineTo(tc, *last);
}

// A filled pie or ellipse the destination cannot draw as a record is one polygon of its
// flattened outline: a path of lines would lose the fill. Outlines being collected for
// a set, hollow figures and destinations without polygons keep the path.
bool FillsAsPolygon(const PrimitivePipelineContext* ctx) {
  const TransformContext* tc = ctx->transform;
  return !tc->collecting && ctx->fillStyle != engine::kFillHollow &&
         DestinationFormat(tc, 3) != kUndeclaredFormat;
}

// The outline (already through the nested transform) as one closed Polygon record.
Result EmitFigurePolygon(TransformContext* tc, const std::vector<TaggedPoint>& outline) {
  const size_t n = outline.size();
  if (n == 0) return kOk;
  if (BeginOutputRecord(tc, static_cast<uint16_t>(3 | DestinationFormat(tc, 3)), n + 3)) {
    return kErrInsufficientMemory;
  }
  TaggedPoint box[2];
  UpdateOutputBoundingBox(tc, box, nullptr);
  for (size_t i = 0; i < n; ++i) {
    SetOutputPoint(tc, i + 2, outline[i]);
    UpdateOutputBoundingBox(tc, box, &outline[i]);
  }
  SetOutputPoint(tc, n + 2, outline[0]);
  SetOutputWord(tc, 0, static_cast<uint16_t>(n + 1));
  SetOutputPoint(tc, 0, box[0]);
  SetOutputPoint(tc, 1, box[1]);
  return EmitClippedPolygon(tc);
}

// Start and end of an arc or pie: end raised by a turn when not above start, the step a
// quarter of a sweep it exceeds half of.
void Sweep(const ImageHeader* src, const TransformContext* tc, Figure* f, int32_t* start,
           int32_t* end, int32_t* step) {
  if ((src->flags & engine::kHeaderYDown) && tc->yFlip) {
    const uint16_t s = f->start;
    f->start = static_cast<uint16_t>(-f->end);
    f->end = static_cast<uint16_t>(-s);
  }
  *start = f->start;
  *end = f->end <= f->start ? f->end + kTurn : f->end;
  const int32_t sweep = *end - *start;
  *step = FlatteningStep(src, f->radii[0], f->radii[1]);
  if (*step > sweep / 2) *step = sweep / 4;
  if (*step <= 0) *step = 1;
}

bool OutsideSourceFrame(const ImageHeader* src, const TransformContext* tc) {
  const float x = tc->lastSource[0], y = tc->lastSource[1];
  const float x0 = src->floatOrigin.x, y0 = src->floatOrigin.y;
  return x < x0 || y < y0 || x > x0 + src->floatExtent.x || y > y0 + src->floatExtent.y;
}

uint16_t Flavour(const ImageHeader* dst, uint16_t op) {
  const engine::DeclaredOp* e = FindDeclaredByNumber(dst->declaredOps, op);
  return e ? e->flavour : 0;
}

// Mirrored axes turn the angles about the mirror.
void MirrorAngles(bool mirrorX, bool mirrorY, uint16_t* start, uint16_t* end) {
  const uint16_t s = *start, e = *end;
  if (mirrorX && mirrorY) {
    *start = static_cast<uint16_t>(s - 0x8000), *end = static_cast<uint16_t>(e - 0x8000);
  } else if (mirrorY) {
    *start = static_cast<uint16_t>(-e), *end = static_cast<uint16_t>(-s);
  } else if (mirrorX) {
    *start = static_cast<uint16_t>(-e - 0x8000), *end = static_cast<uint16_t>(-s - 0x8000);
  }
}

// One record of the figure in the destination's terms: 0, or 1 when it is to be
// flattened instead.
Result FigureRecord(PrimitivePipelineContext* ctx, const Figure& source, bool angles,
                    bool secondPoint, bool* flatten) {
  TransformContext* tc = ctx->transform;
  const uint16_t op = tc->outputOp;
  *flatten = false;
  float radii[3];
  TransformSizeFloats(tc, tc->base, source.radii, radii);
  const uint16_t flavour = Flavour(tc->dst, op);
  if (op == 7 && std::fabs(radii[0] - radii[1]) > 0.05f && flavour == engine::kArcCirclesOnly) {
    *flatten = true;
    return kOk;
  }
  const bool mirrorX = radii[0] < 0, mirrorY = radii[1] < 0;
  radii[0] = std::fabs(radii[0]), radii[1] = std::fabs(radii[1]);
  const uint16_t total = SumStackAngles(tc, tc->base, source.rotation);
  if (op == 7 && total != 0 &&
      (flavour == engine::kArcUnrotated || flavour == engine::kArcRightAngleRotations)) {
    *flatten = true;
    return kOk;
  }
  const size_t points = secondPoint ? 2 : 1;
  if (BeginOutputRecord(tc, static_cast<uint16_t>(op | tc->outputFormat), points)) {
    return kErrInsufficientMemory;
  }
  SetOutputWord(tc, 0, total);
  SetOutputWord(tc, 1, total);
  if (angles) {
    uint16_t start = SumStackAngles(tc, tc->base, source.start);
    uint16_t end = SumStackAngles(tc, tc->base, source.end);
    MirrorAngles(mirrorX, mirrorY, &start, &end);
    SetOutputWord(tc, 2, start);
    SetOutputWord(tc, 3, end);
  }
  TaggedPoint out;
  WritePointInOutputFormat(tc, radii, &out);
  SetOutputPoint(tc, 0, out);
  if (secondPoint) {
    // Point 1 is a place, not a size: it takes the whole point transform.
    const TaggedPoint placed = Transformed(tc, source.second);
    SetOutputPoint(tc, 1, placed);
  }
  return EmitClippedPolygon(tc);
}

bool RecordForm(const TransformContext* tc, uint16_t op) {
  return tc->outputOp == op;
}

}  // namespace

int32_t FlatteningStep(const ImageHeader* src, float rx, float ry) {
  double f = std::fabs(double{rx}) + std::fabs(double{ry});
  // Also a size that is not a number.
  if (!(f >= 0.00001)) f = 0.00001;
  // A source of no width leaves the size unscaled.
  if (src->width > 0) f /= static_cast<double>(src->width);
  const double degrees = std::clamp(0.4 / f, 1.0, 30.0);
  return static_cast<int32_t>(degrees * 65536 * (1.0 / 360));
}

Result TransformCurve4Flatten(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                              void*) {
  return FlattenCurve(src, dst, ctx, 4);
}

Result TransformCurve3Flatten(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                              void*) {
  return FlattenCurve(src, dst, ctx, 3);
}

Result TransformOp7Flat(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  TransformContext* tc = ctx->transform;
  Figure f;
  if (!ReadFigure(tc, true, false, &f)) return kErrInvalidOp;
  float centre[3] = {tc->lastSource[0], tc->lastSource[1], tc->lastSource[2]};
  if (Degenerate(f)) return LineToCentre(ctx, centre);
  int32_t start = 0, end = 0, step = 1;
  Sweep(src, tc, &f, &start, &end, &step);
  // The arc begins with a move of its own.
  if (Result r = TakeBackLastMove(tc)) return r;
  if (Result r = EmitMoveTo(tc, FigurePoint(tc, centre, f, start))) return r;
  TaggedPoint last;
  const Result r = WalkArc(ctx, centre, f, start, end, step, &last);
  SetCurrentPointFromPoint(ctx, last);
  return r;
}

Result TransformOp5Flat(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  TransformContext* tc = ctx->transform;
  Figure f;
  if (!ReadFigure(tc, true, true, &f)) return kErrInvalidOp;
  // Point 1 is the pie's centre, as in its record form: the arc is about it and the
  // spokes start there.
  if (Degenerate(f)) return LineToCentre(ctx, f.second);
  int32_t start = 0, end = 0, step = 1;
  Sweep(src, tc, &f, &start, &end, &step);
  const TaggedPoint centre = Transformed(tc, f.second);
  if (FillsAsPolygon(ctx)) {
    std::vector<TaggedPoint> outline{centre};
    for (int32_t a = start; a < end; a += step) outline.push_back(FigurePoint(tc, f.second, f, a));
    outline.push_back(FigurePoint(tc, f.second, f, end));
    SetCurrentPointFromPoint(ctx, centre);
    return EmitFigurePolygon(tc, outline);
  }
  if (Result r = EmitMoveTo(tc, centre)) return r;
  if (Result r = EmitLineTo(tc, FigurePoint(tc, f.second, f, start))) return r;
  TaggedPoint last;
  if (Result r = WalkArc(ctx, f.second, f, start, end, step, &last)) return r;
  SetCurrentPointFromPoint(ctx, centre);
  return EmitLineTo(tc, centre);
}

Result TransformOp56Flat(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  TransformContext* tc = ctx->transform;
  Figure f;
  if (!ReadFigure(tc, false, true, &f)) return kErrInvalidOp;
  if (Degenerate(f)) return LineToCentre(ctx, f.second);
  const int32_t step = std::max(FlatteningStep(src, f.radii[0], f.radii[1]), 1);
  const TaggedPoint first = FigurePoint(tc, f.second, f, 0);
  if (FillsAsPolygon(ctx)) {
    std::vector<TaggedPoint> outline{first};
    for (int32_t a = step; a < kTurn; a += step) outline.push_back(FigurePoint(tc, f.second, f, a));
    SetCurrentPointFromPoint(ctx, first);
    return EmitFigurePolygon(tc, outline);
  }
  if (Result r = EmitMoveTo(tc, first)) return r;
  for (int32_t a = step; a < kTurn; a += step) {
    if (Result r = EmitLineTo(tc, FigurePoint(tc, f.second, f, a))) return r;
  }
  SetCurrentPointFromPoint(ctx, first);
  return EmitLineTo(tc, first);
}

Result TransformOp7(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    void* payload) {
  TransformContext* tc = ctx->transform;
  Figure f;
  if (!ReadFigure(tc, true, false, &f)) return kErrInvalidOp;
  if (!RecordForm(tc, 7) || tc->collecting || (ctx->nesting == 0 && OutsideSourceFrame(src, tc))) {
    return TransformOp7Flat(src, dst, ctx, payload);
  }
  bool flatten = false;
  if (Result r = FigureRecord(ctx, f, true, false, &flatten)) return r;
  return flatten ? TransformOp7Flat(src, dst, ctx, payload) : kOk;
}

Result TransformOp5(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    void* payload) {
  TransformContext* tc = ctx->transform;
  Figure f;
  if (!ReadFigure(tc, true, true, &f)) return kErrInvalidOp;
  if (!RecordForm(tc, 5) || tc->collecting) return TransformOp5Flat(src, dst, ctx, payload);
  bool flatten = false;
  return FigureRecord(ctx, f, true, true, &flatten);
}

Result TransformOp56(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                     void* payload) {
  TransformContext* tc = ctx->transform;
  Figure f;
  if (!ReadFigure(tc, false, true, &f)) return kErrInvalidOp;
  if (!RecordForm(tc, 56) || tc->collecting) return TransformOp56Flat(src, dst, ctx, payload);
  bool flatten = false;
  return FigureRecord(ctx, f, false, true, &flatten);
}

}  // namespace krpls::vector
