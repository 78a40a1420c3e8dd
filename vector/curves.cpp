// The pipeline's handlers of CubicCurve, QuadraticCurve, Arc, Pie and Ellipse: forwarded
// with their points, centres, radii and angles mapped into the destination, or drawn as
// chords and polygons, and the class handlers of destinations that take these figures
// only in some forms.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/image_header.h"
#include "vector/pipeline_handlers.h"
#include "vector/point_buffer.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;

// Slightly less than a full turn of 6.283185. DrawEllipse uses the same value to choose its step
// and to count its steps, so the two uses must stay the same constant.
constexpr double kTwoPi = 6.283153;  // the turn the ellipse walks, as the format has it
constexpr double kFiveDegrees = 0.0872664600610733;
// Angles are 16-bit parts of a turn: 16384 is a quarter turn, and sums wrap round at 65536 just as
// angles do.
constexpr double kAngleToRadians = 2 * 3.14159265358979323846 / 65536;
constexpr int kMinCurveDepth = 1;
constexpr int kMaxCurveDepth = 10;  // 2^depth chords
constexpr int kRasterCurveDepth = 5;
constexpr int kDefaultCurveDepth = 3;

// The handlers here look at the clip rectangle only when one is active and hasClipRect is not set;
// otherwise figures are forwarded without a clip test.
bool ClipsHere(const PrimitivePipelineContext* ctx) {
  return !ctx->hasClipRect && ctx->clipActive;
}

// Points on the edge count as inside. The coordinates are 32 bits wide because CrossesClip passes
// a centre plus or minus a radius, which may leave the 16-bit range.
bool Outside(const PrimitivePipelineContext* ctx, int32_t x, int32_t y) {
  return x < ctx->clipMin.x || x > ctx->clipMax.x || y < ctx->clipMin.y || y > ctx->clipMax.y;
}

// Averages of the exact sums, rounded toward minus infinity.
Point16 Average(int32_t sx, int32_t sy, int shift) {
  // A shift of 1, 2 or 3 divides by 2, 4 or 8, matching the sum of the weights, so the mean of
  // 16-bit values fits 16 bits again. The shift rounds -3 / 2 to -2, where a division would give
  // -1, so rounding goes the same way on both sides of zero.
  return {static_cast<int16_t>(sx >> shift), static_cast<int16_t>(sy >> shift)};
}

// The larger of the two axis distances, which the curve code compares with 8 to see whether a
// piece is short.
int32_t Step(Point16 a, Point16 b) {
  return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

Point16 Mapped(const PrimitivePipelineContext* ctx, const engine::FormatPoint& p) {
  // The point is brought to 16-bit coordinates first and goes through the matrix after that.
  return TransformPoint(*ctx->matrix, ToPoint16(p));
}

// The radii scaled from source to destination extent.
int32_t ScaleRadius(double radius, int32_t dstExtent, int32_t srcExtent) {
  // A radius of 10 from an extent of 200 to one of 300 gives 15. The sign of the radius is kept,
  // so callers that need a size take the absolute value.
  return static_cast<int32_t>(RoundFloatToLong(radius) * ExtentOrOne(dstExtent) /
                              ExtentOrOne(srcExtent));
}

// The figure's own frame: its rotation and slant, flipped for a y-down source.
class FigureFrame {
 public:
  // Takes the radii in source units and the centre already mapped. The matrix does the scaling in
  // At, so passing scaled radii would apply the scale twice. Building the frame can fail, so ok()
  // must be asked before At is used.
  FigureFrame(const ImageHeader* src, const PrimitivePipelineContext* ctx, uint16_t rotation,
              uint16_t axisAngle, int32_t rx, int32_t ry, Point16 centre)
      : ctx_(ctx), rx_(rx), ry_(ry), centre_(centre) {
    // Rotation is rounded to whole degrees: 8192 is 45 exactly, and 100, about 0.55 degrees,
    // becomes 1.
    const double degrees = std::floor(rotation * 360.0 / 65536 + 0.5);
    // The low 14 bits are zero at multiples of a quarter turn, where the tangent is zero or has no
    // finite value; those angles mean no slant. An angle of 8192, 45 degrees, gives a shear of 1.
    const double shear =
        (axisAngle & 0x3FFF) != 0 ? 1 / std::tan(axisAngle * kAngleToRadians) : 0;
    frame_ = CreateAffineMatrix(1, 1, static_cast<float>(shear), 0, static_cast<float>(degrees),
                                0, 0);
    if (frame_ && (src->flags & engine::kHeaderYDown)) {
      (void)ComposeAffineMatrix(frame_, 1, -1, 0, 0, 0, 0, 0);
    }
    // The image of the zero point is the matrix's translation. At subtracts it again, so that an
    // offset from the centre is scaled and turned but not moved.
    origin_ = TransformPoint(*ctx->matrix, {0, 0});
  }
  ~FigureFrame() { FreeAffineMatrix(frame_); }
  // The object owns frame_ and frees it in the destructor; a copy would free the same matrix
  // twice.
  FigureFrame(const FigureFrame&) = delete;
  FigureFrame& operator=(const FigureFrame&) = delete;

  [[nodiscard]] bool ok() const { return frame_ != nullptr; }

  // e(t): the frame, then the matrix's linear part, then the centre.
  [[nodiscard]] Point16 At(double t) const {
    // The cast drops the fraction toward zero, and the clamp keeps large radii from wrapping in 16
    // bits.
    const Point16 e{ClampToShort(static_cast<int64_t>(rx_ * std::cos(t))),
                    ClampToShort(static_cast<int64_t>(ry_ * std::sin(t)))};
    const Point16 f = TransformPoint(*frame_, e);
    const Point16 m = TransformPoint(*ctx_->matrix, f);
    // The sum is formed in 64 bits and clamped at the end, so a point far outside sticks to the
    // limit of the range instead of reappearing on the other side.
    return {ClampToShort(int64_t{m.x} - origin_.x + centre_.x),
            ClampToShort(int64_t{m.y} - origin_.y + centre_.y)};
  }

 private:
  // Borrowed, not owned: the context and its matrix must outlive the frame.
  const PrimitivePipelineContext* ctx_;
  AffineMatrix* frame_ = nullptr;
  int32_t rx_;
  int32_t ry_;
  Point16 centre_;
  Point16 origin_{};
};

// The sweep of an arc from its angles: a whole turn when they are equal.
struct ArcSteps {
  // All values are in radians. t1 can be smaller than t0 when the arc passes angle zero, so the
  // walk is governed by the sweep and not by comparing the two.
  double t0 = 0;
  double t1 = 0;
  double sweep = 0;
  double step = 0;
};

ArcSteps StepsOf(uint16_t start, uint16_t end, int32_t rx, int32_t ry) {
  ArcSteps s;
  s.t0 = start * kAngleToRadians;
  s.t1 = end * kAngleToRadians;
  // The difference is cut to 16 bits, which carries it past zero: from 49152 to 16384 it is 32768,
  // half a turn. Equal angles would give 0 and are taken as the whole turn instead.
  s.sweep = start == end ? 2 * 3.14159265358979323846
                         : static_cast<uint16_t>(end - start) * kAngleToRadians;
  // A negative radius sum has no root: the radii count by their size.
  const double n = 4 * std::floor(std::sqrt(std::abs(double(rx)) + std::abs(double(ry))));
  // Larger figures get more steps: radii of 50 and 50 give 4 * 10 = 40 steps, 9 degrees each on a
  // whole turn.
  s.step = n > 0 ? s.sweep / n : 0;
  // A step of 0 would keep the loop in ArcPoints from ever passing the sweep.
  if (s.step == 0) s.step = 0.01;
  return s;
}

// The points of an arc at t0, t0 + k step while k step <= sweep, then at t1; a point that
// repeats the one before is left out.
Result ArcPoints(const FigureFrame& frame, const ArcSteps& s, PointBuffer* points) {
  // Leaving out a repeated point counts as success. Small figures map many steps to one pixel, and
  // this avoids segments without length.
  auto push = [&](Point16 p) { return (!points->empty() && points->back() == p) || points->Push(p); };
  bool ok = push(frame.At(s.t0));
  // Each angle is computed from k and not by adding up steps, so rounding errors do not
  // accumulate. The loop may end short of the sweep, which is why the end at t1 is pushed
  // separately.
  for (int64_t k = 1; ok && k * s.step <= s.sweep; ++k) ok = push(frame.At(s.t0 + k * s.step));
  if (ok) ok = push(frame.At(s.t1));
  return ok ? kOk : kErrInsufficientMemory;
}

Result DrawChain(const PointBuffer& points, ImageHeader* dst, PrimitivePipelineContext* ctx) {
  // Written as i + 1 < size because size - 1 would wrap on an empty buffer. Fewer than two points
  // draw nothing.
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    if (Result r = EmitClippedSegment(points.data()[i], points.data()[i + 1], dst, ctx)) return r;
  }
  return kOk;
}

// An arc's segments around the current point.
Result DrawArc(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
               const engine::ArcRecord& arc) {
  const int32_t rx = RoundFloatToLong(arc.radius.x);
  const int32_t ry = RoundFloatToLong(arc.radius.y);
  // A radius that rounds to 0 draws nothing, reports success and leaves the current point where it
  // was.
  if (rx == 0 || ry == 0) return kOk;
  FigureFrame frame(src, ctx, arc.rotation, arc.second, rx, ry, ctx->current);
  if (!frame.ok()) return kErrNoMemory;
  PointBuffer points;
  if (Result r = ArcPoints(frame, StepsOf(arc.startAngle, arc.endAngle, rx, ry), &points)) return r;
  const Point16 end = points.back();
  // An arc that shrinks to one point would be lost in DrawChain, which needs two; doubling it
  // yields one segment of no length. The end was copied beforehand.
  if (points.size() == 1) (void)points.Push(end);
  if (Result r = DrawChain(points, dst, ctx)) return r;
  ctx->current = end;
  return kOk;
}

// A closed figure: drawn into the set being collected, else written as one Polygon.
Result WriteFigure(PointBuffer* points, ImageHeader* dst, PrimitivePipelineContext* ctx) {
  // Callers ignore the result of single pushes, so this is the place where a buffer that ran out
  // of memory is noticed.
  if (points->failed()) return kErrInsufficientMemory;
  if (ctx->collecting) return DrawChain(*points, dst, ctx);
  return WriteFigurePolygon(dst, ctx, points->data(), points->size());
}

Result DrawPie(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
               const engine::PieRecord& pie) {
  const int32_t rx = RoundFloatToLong(pie.radius.x);
  const int32_t ry = RoundFloatToLong(pie.radius.y);
  if (rx == 0 || ry == 0) return kOk;
  // A hollow whole ellipse is drawn as an arc, because the pie's outline would add a line to the
  // centre and back.
  if (pie.IsCompleteEllipse() && ctx->fillStyle == engine::kFillHollow) {
    const engine::ArcRecord arc{pie.rotation, pie.second, pie.startAngle, pie.endAngle,
                                pie.radius};
    return DrawArc(src, dst, ctx, arc);
  }
  FigureFrame frame(src, ctx, pie.rotation, pie.second, rx, ry, ctx->current);
  if (!frame.ok()) return kErrNoMemory;
  PointBuffer points;
  if (Result r = ArcPoints(frame, StepsOf(pie.startAngle, pie.endAngle, rx, ry), &points)) return r;
  // The arc's end is taken before the centre and the starting point are appended to close the
  // wedge, since the current point must end up on the arc and not at the start.
  const Point16 end = points.back();
  (void)points.Push(Mapped(ctx, pie.centre));
  (void)points.Push(points.data()[0]);
  if (Result r = WriteFigure(&points, dst, ctx)) return r;
  ctx->current = end;
  return kOk;
}

Result DrawEllipse(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   const engine::EllipseRecord& ellipse) {
  const int32_t rx = RoundFloatToLong(ellipse.radius.x);
  const int32_t ry = RoundFloatToLong(ellipse.radius.y);
  if (rx == 0 || ry == 0) return kOk;
  const Point16 centre = Mapped(ctx, ellipse.centre);
  // The mean of the two radii sets how finely the ellipse is walked. A mean of 1 is raised to 2,
  // which gives four steps instead of the fine five-degree walk.
  uint16_t r = static_cast<uint16_t>((rx + ry) / 2);
  if (r == 1) r = 2;
  // For means from 2 to 18 the steps number four times the mean less one: 10 gives 36 steps of
  // about 10 degrees. From 19 on the step is fixed at five degrees.
  double step = r > 1 && r < 19 ? kTwoPi / ((r - 1) * 4) : kFiveDegrees;
  if (step == 0) step = kFiveDegrees;
  FigureFrame frame(src, ctx, ellipse.rotation, ellipse.second, rx, ry, centre);
  if (!frame.ok()) return kErrNoMemory;
  PointBuffer points;
  // The small addition keeps a quotient such as 35.9999999999 from being cut to 35 when 36 steps
  // were meant.
  const auto count = static_cast<int64_t>(kTwoPi / step + 1e-9);
  // Room is reserved for every point in advance, and the results of the pushes below can then be
  // ignored.
  if (!points.Reserve(static_cast<size_t>(count) + 10)) return kErrInsufficientMemory;
  for (int64_t k = 0; k <= count; ++k) (void)points.Push(frame.At(k * step));
  if (Result res = WriteFigure(&points, dst, ctx)) return res;
  // After an ellipse the current point is its centre, whereas arcs and pies leave it at their end.
  ctx->current = centre;
  return kOk;
}

// An operator the destination does not declare has flavour 0, which MeetsClass answers with false,
// so the figure is emulated.
uint16_t DeclaredFlavour(const ImageHeader* header, uint16_t op) {
  const engine::DeclaredOp* entry = FindDeclaredByNumber(header->declaredOps, op);
  return entry ? entry->flavour : 0;
}

// Whether a figure with these values meets the destination's class.
bool MeetsClass(uint16_t flavour, uint16_t angle, bool circle, bool complete) {
  // The angle passed in must already include the matrix's turn, since the destination sees the
  // sum: a figure turned by 8192 under a matrix turned by 8192 has a right angle and passes that
  // test. Unknown flavours fall to false and are drawn as chords.
  switch (flavour) {
    case engine::kArcUnrotated: return angle == 0;
    case engine::kArcRightAngleRotations: return (angle & 0x3FFF) == 0;
    case engine::kArcCirclesOnly: return circle;
    case engine::kArcCompleteOnly: return complete;
    case engine::kArcCompleteCirclesOnly: return complete && circle;
    default: return false;
  }
}

// The box of a figure about c with the scaled radii: outside the clip rectangle
// anywhere, it is emulated so that its segments are clipped.
bool CrossesClip(const PrimitivePipelineContext* ctx, Point16 c, int32_t rx, int32_t ry) {
  if (!ClipsHere(ctx)) return false;
  // A square of the larger radius contains the ellipse at any rotation. Two opposite corners
  // suffice: when both are inside, so is the whole square.
  const int32_t r = std::max(std::abs(rx), std::abs(ry));
  return Outside(ctx, c.x - r, c.y - r) || Outside(ctx, c.x + r, c.y + r);
}

Result WriteBuilt(ImageHeader* dst, GraphicalOp op, Result built, const engine::Payload& payload) {
  // The build call stands among the caller's arguments, so it has finished by now and the payload,
  // taken by reference, is filled.
  if (built) return built;
  return WriteItem(dst, MakeOpWord(op), payload.data(), payload.size());
}

}  // namespace

int CurveDepth(const ImageHeader* src, const ImageHeader* dst) {
  if (dst->flags & engine::kHeaderRaster) return kRasterCurveDepth;
  // The depth can be set per destination through a tag in the source, named after the
  // destination's tag with CRV added. strnlen bounds the read in case the tag fills its field
  // without a terminator.
  const std::string key = std::string(dst->tag, strnlen(dst->tag, sizeof dst->tag)) + "CRV";
  const int32_t depth = src->tags ? core::GetTagInt(src->tags, key.c_str()) : 0;
  // Zero means the default, so a tag cannot ask for depth 0. The default of 3 gives 8 chords; a
  // negative value is raised to 1 and a large one cut to 10.
  if (depth == 0) return kDefaultCurveDepth;
  return std::clamp<int32_t>(depth, kMinCurveDepth, kMaxCurveDepth);
}

// Splits the curve at its middle and hands the chords to the clipper from start to end. All
// intermediate points are averaged from the original four in one rounding each. For (0,0), (0,8),
// (8,8), (8,0) the middle m is (4,6); both halves share it, so the chain has no gap.
Result FlattenCurve4Recursive(Point16 p0, Point16 p1, Point16 p2, Point16 p3, int depth,
                              ImageHeader* dst, PrimitivePipelineContext* ctx) {
  if (depth <= 0) return EmitClippedSegment(p0, p3, dst, ctx);
  const Point16 a = Average(p0.x + p1.x, p0.y + p1.y, 1);
  const Point16 b = Average(p0.x + 2 * p1.x + p2.x, p0.y + 2 * p1.y + p2.y, 2);
  const Point16 m = Average(p0.x + 3 * p1.x + 3 * p2.x + p3.x, p0.y + 3 * p1.y + 3 * p2.y + p3.y, 3);
  const Point16 c = Average(p1.x + 2 * p2.x + p3.x, p1.y + 2 * p2.y + p3.y, 2);
  const Point16 d = Average(p2.x + p3.x, p2.y + p3.y, 1);
  const int32_t s = std::max({Step(p0, p1), Step(p1, p2), Step(p2, p3)});
  // When no control point is 8 or more away from its neighbour, the two halves are drawn as single
  // chords, whatever depth is left. Depth falls by at least one per call, so the recursion ends.
  const int next = s < 8 ? 0 : depth - 1;
  if (Result r = FlattenCurve4Recursive(p0, a, b, m, next, dst, ctx)) return r;
  return FlattenCurve4Recursive(m, c, d, p3, next, dst, ctx);
}

namespace {

// Halves the quadratic curve until depth runs out or its control polygon is short, and
// hands each piece's chord to segment.
template <typename Segment>
Result SubdivideQuadratic(Point16 p0, Point16 p1, Point16 p2, int depth, const Segment& segment) {
  // Takes the pieces in order from p0 to p2, and the first error from segment stops the rest.
  if (depth <= 0) return segment(p0, p2);
  const Point16 a = Average(p0.x + p1.x, p0.y + p1.y, 1);
  const Point16 m = Average(p0.x + 2 * p1.x + p2.x, p0.y + 2 * p1.y + p2.y, 2);
  const Point16 c = Average(p1.x + p2.x, p1.y + p2.y, 1);
  const int32_t s = std::max(Step(p0, p1), Step(p1, p2));
  const int next = s < 8 ? 0 : depth - 1;
  if (Result r = SubdivideQuadratic(p0, a, m, next, segment)) return r;
  return SubdivideQuadratic(m, c, p2, next, segment);
}

}  // namespace

Result FlattenCurve3Recursive(Point16 p0, Point16 p1, Point16 p2, int depth, ImageHeader* dst,
                              PrimitivePipelineContext* ctx) {
  return SubdivideQuadratic(p0, p1, p2, depth,
                            [&](Point16 a, Point16 b) { return EmitClippedSegment(a, b, dst, ctx); });
}

void FlattenQuadraticPoints(Point16 p0, Point16 p1, Point16 p2, int depth, std::vector<Point16>* out) {
  (void)SubdivideQuadratic(p0, p1, p2, depth, [&](Point16, Point16 b) {
    // Only the end of each chord is stored, so the list does not contain p0; a caller that needs
    // the start must add it first.
    out->push_back(b);
    return kOk;
  });
}

namespace {

template <size_t N>
Result ReadCurve(void* payload, PrimitivePipelineContext* ctx, std::array<Point16, N>* points) {
  std::array<engine::FormatPoint, N> raw;
  Result r;
  // The branch must be decided at compile time, since each reader takes an array of its own size
  // and the other call would not compile.
  if constexpr (N == 4) {
    r = engine::ReadCubicCurve(RecordWord(payload), RecordBytes(payload), &raw);
  } else {
    r = engine::ReadQuadraticCurve(RecordWord(payload), RecordBytes(payload), &raw);
  }
  if (r) return r;
  for (size_t i = 0; i < N; ++i) (*points)[i] = Mapped(ctx, raw[i]);
  return kOk;
}

template <size_t N>
Result Flatten(const std::array<Point16, N>& p, int depth, ImageHeader* dst,
               PrimitivePipelineContext* ctx) {
  Result r;
  if constexpr (N == 4) {
    r = FlattenCurve4Recursive(p[0], p[1], p[2], p[3], depth, dst, ctx);
  } else {
    r = FlattenCurve3Recursive(p[0], p[1], p[2], depth, dst, ctx);
  }
  // The current point moves to the curve's last mapped point, not to the last one that survived
  // clipping.
  ctx->current = p[N - 1];
  return r;
}

template <size_t N>
Result FlattenCurve(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    void* payload) {
  std::array<Point16, N> p;
  if (Result r = ReadCurve(payload, ctx, &p)) return r;
  return Flatten(p, CurveDepth(src, dst), dst, ctx);
}

template <size_t N>
Result ForwardCurve(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    void* payload) {
  std::array<Point16, N> p;
  if (Result r = ReadCurve(payload, ctx, &p)) return r;
  // A curve of this kind lies within the hull of its control points, so if all of them are inside
  // the rectangle, the curve is too and can go out whole. A single one outside sends it through
  // the chords, each of which is clipped.
  if (ClipsHere(ctx)) {
    for (const Point16& q : p) {
      if (Outside(ctx, q.x, q.y)) return Flatten(p, CurveDepth(src, dst), dst, ctx);
    }
  }
  engine::Payload out;
  std::array<engine::FormatPoint, N> points;
  for (size_t i = 0; i < N; ++i) points[i] = ToFormatPoint(p[i]);
  Result built;
  if constexpr (N == 4) {
    built = engine::BuildCubicCurve(engine::kFormatI16, points, &out);
  } else {
    built = engine::BuildQuadraticCurve(engine::kFormatI16, points, &out);
  }
  ctx->current = p[N - 1];
  return WriteBuilt(dst, N == 4 ? GraphicalOp::CubicCurve : GraphicalOp::QuadraticCurve, built, out);
}

}  // namespace

Result FlattenCurve4(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  return FlattenCurve<4>(src, dst, ctx, payload);
}
Result FlattenCurve3(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  return FlattenCurve<3>(src, dst, ctx, payload);
}
Result ForwardCurve4(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  return ForwardCurve<4>(src, dst, ctx, payload);
}
Result ForwardCurve3(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  return ForwardCurve<3>(src, dst, ctx, payload);
}

// --- Arcs ---

Result EmulateOp7(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::ArcRecord arc;
  if (Result r = engine::ReadArc(RecordWord(payload), RecordBytes(payload), &arc)) return r;
  // The MoveTo to the arc's centre collected a point and a sub-path that are not drawn.
  if (ctx->collecting) DropLastCollectedPoint(ctx, true);
  return DrawArc(src, dst, ctx, arc);
}

Result ForwardOp7(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::ArcRecord arc;
  if (Result r = engine::ReadArc(RecordWord(payload), RecordBytes(payload), &arc)) return r;
  // These scaled radii serve the clip test and the written record. DrawArc gets the original
  // record instead, because its frame applies the matrix itself.
  const int32_t rx = std::abs(ScaleRadius(arc.radius.x, dst->width, src->width));
  const int32_t ry = std::abs(ScaleRadius(arc.radius.y, dst->height, src->height));
  if (CrossesClip(ctx, ctx->current, rx, ry)) return DrawArc(src, dst, ctx, arc);
  // The matrix's turn is added to the rotation and to both angles, modulo a whole turn: 60000 +
  // 10000 becomes 4464. The difference between the two angles, and so the sweep, is unchanged.
  const uint16_t angle = ctx->matrix->angle;
  const engine::ArcRecord out{static_cast<uint16_t>(arc.rotation + angle), arc.second,
                              static_cast<uint16_t>(arc.startAngle + angle),
                              static_cast<uint16_t>(arc.endAngle + angle),
                              {double(ClampToShort(rx)), double(ClampToShort(ry))}};
  engine::Payload bytes;
  return WriteBuilt(dst, GraphicalOp::Arc, engine::BuildArc(engine::kFormatI16, out, &bytes), bytes);
}

Result ArcClassHandler(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  engine::ArcRecord arc;
  if (Result r = engine::ReadArc(RecordWord(payload), RecordBytes(payload), &arc)) return r;
  // The record is read here only to choose the route; the chosen handler reads it again from the
  // same payload, which must therefore stay unchanged.
  const auto angle = static_cast<uint16_t>(arc.rotation + ctx->matrix->angle);
  if (MeetsClass(DeclaredFlavour(dst, 7), angle, arc.radius.x == arc.radius.y,
                 arc.IsCompleteEllipse())) {
    return ForwardOp7(src, dst, ctx, payload);
  }
  return EmulateOp7(src, dst, ctx, payload);
}

// --- Pies ---

Result EmulateOp5(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::PieRecord pie;
  if (Result r = engine::ReadPie(RecordWord(payload), RecordBytes(payload), &pie)) return r;
  if (ctx->collecting) DropLastCollectedPoint(ctx, false);
  return DrawPie(src, dst, ctx, pie);
}

Result ForwardOp5(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::PieRecord pie;
  if (Result r = engine::ReadPie(RecordWord(payload), RecordBytes(payload), &pie)) return r;
  const int32_t rx = ScaleRadius(pie.radius.x, dst->width, src->width);
  const int32_t ry = ScaleRadius(pie.radius.y, dst->height, src->height);
  // The test uses the current point as the middle, as DrawPie does for its frame, and not the
  // centre in the record.
  if (CrossesClip(ctx, ctx->current, rx, ry)) return DrawPie(src, dst, ctx, pie);
  const uint16_t angle = ctx->matrix->angle;
  // Starting from a copy carries over the fields that need no mapping, such as the second axis
  // angle.
  engine::PieRecord out = pie;
  out.rotation = static_cast<uint16_t>(pie.rotation + angle);
  out.startAngle = static_cast<uint16_t>(pie.startAngle + angle);
  out.endAngle = static_cast<uint16_t>(pie.endAngle + angle);
  out.radius = {double(ClampToShort(rx)), double(ClampToShort(ry))};
  out.centre = ToFormatPoint(Mapped(ctx, pie.centre));
  engine::Payload bytes;
  return WriteBuilt(dst, GraphicalOp::Pie, engine::BuildPie(engine::kFormatI16, out, &bytes), bytes);
}

Result PieClassHandler(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  engine::PieRecord pie;
  if (Result r = engine::ReadPie(RecordWord(payload), RecordBytes(payload), &pie)) return r;
  const uint16_t flavour = DeclaredFlavour(dst, 5);
  const bool circle = pie.radius.x == pie.radius.y;
  bool forward = false;
  // This class depends on where the current point is: a mapped centre of (100, 50) still matches a
  // current point of (102, 49), but not one of (103, 50). The tolerance of 2 per axis absorbs the
  // rounding of separately mapped points. A rotated figure passes only as a circle.
  if (flavour == engine::kArcCentreAtCurrentPoint) {
    const Point16 c = Mapped(ctx, pie.centre);
    forward = std::abs(c.x - ctx->current.x) <= 2 && std::abs(c.y - ctx->current.y) <= 2 &&
              (pie.rotation == 0 || circle);
  } else {
    const auto angle = static_cast<uint16_t>(pie.rotation + ctx->matrix->angle);
    forward = MeetsClass(flavour, angle, circle, pie.IsCompleteEllipse());
  }
  return forward ? ForwardOp5(src, dst, ctx, payload) : EmulateOp5(src, dst, ctx, payload);
}

// --- Ellipses ---

Result EmulateOp56(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::EllipseRecord ellipse;
  if (Result r = engine::ReadEllipse(RecordWord(payload), RecordBytes(payload), &ellipse)) return r;
  if (ctx->collecting) DropLastCollectedPoint(ctx, false);
  return DrawEllipse(src, dst, ctx, ellipse);
}

Result ForwardOp56(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::EllipseRecord ellipse;
  if (Result r = engine::ReadEllipse(RecordWord(payload), RecordBytes(payload), &ellipse)) return r;
  const int32_t rx = ScaleRadius(ellipse.radius.x, dst->width, src->width);
  const int32_t ry = ScaleRadius(ellipse.radius.y, dst->height, src->height);
  // The centre comes from the record here, so clip test and output do not depend on the current
  // point.
  const Point16 centre = Mapped(ctx, ellipse.centre);
  if (CrossesClip(ctx, centre, rx, ry)) return DrawEllipse(src, dst, ctx, ellipse);
  engine::EllipseRecord out = ellipse;
  out.rotation = static_cast<uint16_t>(ellipse.rotation + ctx->matrix->angle);
  out.radius = {double(ClampToShort(rx)), double(ClampToShort(ry))};
  out.centre = ToFormatPoint(centre);
  engine::Payload bytes;
  return WriteBuilt(dst, GraphicalOp::Ellipse,
                    engine::BuildEllipse(engine::kFormatI16, out, &bytes), bytes);
}

Result EllipseClassHandler(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           void* payload) {
  engine::EllipseRecord ellipse;
  if (Result r = engine::ReadEllipse(RecordWord(payload), RecordBytes(payload), &ellipse)) return r;
  const auto angle = static_cast<uint16_t>(ellipse.rotation + ctx->matrix->angle);
  // Completeness is passed as false, so classes that accept only complete figures do not match and
  // the ellipse is emulated for them. HasFigureClass likewise refuses 5 and 7 for operator 56.
  if (MeetsClass(DeclaredFlavour(dst, 56), angle, ellipse.radius.x == ellipse.radius.y, false)) {
    return ForwardOp56(src, dst, ctx, payload);
  }
  return EmulateOp56(src, dst, ctx, payload);
}

bool HasFigureClass(uint16_t op, uint16_t flavour) {
  // Flavours 1, 2, 4 and 6 hold for any operator passed in; 5 and 7 only for pies (5) and arcs
  // (7), and 11 only for pies. Operator and flavour share some numbers without being related.
  switch (flavour) {
    case 1:
    case 2:
    case 4:
    case 6: return true;
    case 5:
    case 7: return op == 5 || op == 7;
    case 11: return op == 5;
    default: return false;
  }
}

}  // namespace krpls::vector
