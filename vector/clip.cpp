/*
 * Clips line segments and polygons, with 16-bit integer or real points, to a rectangle that may be
 * turned about an origin. For a turned rectangle, corners and points are moved into its own frame,
 * clipped there against upright edges, and moved back. Segments are settled by outcodes in
 * ClipSegment, which rewrites the caller's end points. Polygons run vertex by vertex through the
 * four chained stages of PolygonClipper, and what comes out is written as one item to the header's
 * op file.
 */
#include "vector/clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "vector/point_buffer.h"

namespace krpls::vector {
namespace {

constexpr double kTwoPi = 6.2831853;

// The rectangle's own frame for a turned clip: integer points are truncated and held
// to 16 bits there, real points keep their z.
struct Frame {
  bool turned = false;
  double cosT = 1;
  double sinT = 0;
  double ox = 0;
  double oy = 0;

  // A full turn is 65536 units, so 8192 is 45 degrees. The values 0, 16384, 32768 and 49152 leave
  // turned false, and callers then skip both conversions.
  Frame(uint16_t angle, double originX, double originY) {
    // Quarter turns are clipped against the corners as the caller gives them.
    if (static_cast<int16_t>(angle) % 16384 == 0) return;
    turned = true;
    const double theta = angle * kTwoPi / 65536.0;
    cosT = std::cos(theta);
    sinT = std::sin(theta);
    ox = originX;
    oy = originY;
  }
  // Moves the origin to zero and turns by minus theta. The cut to whole numbers makes the round
  // trip inexact: at 45 degrees about (0, 0), the point (10, 0) becomes (7, -7) and comes back
  // from OutOf as (9, 0).
  [[nodiscard]] Point16 Into(Point16 p) const {
    const double dx = p.x - ox;
    const double dy = p.y - oy;
    return {ClampToShort(static_cast<int64_t>(dx * cosT + dy * sinT)),
            ClampToShort(static_cast<int64_t>(dy * cosT - dx * sinT))};
  }
  // The origin is added after the turned offset has been truncated, so the fraction is dropped
  // from the offset and not from the sum.
  [[nodiscard]] Point16 OutOf(Point16 p) const {
    return {ClampToShort(static_cast<int64_t>(ox) + static_cast<int64_t>(p.x * cosT - p.y * sinT)),
            ClampToShort(static_cast<int64_t>(oy) + static_cast<int64_t>(p.y * cosT + p.x * sinT))};
  }
  [[nodiscard]] engine::FloatPoint3 Into(const engine::FloatPoint3& p) const {
    const double dx = p.x - ox;
    const double dy = p.y - oy;
    return {static_cast<float>(dx * cosT + dy * sinT), static_cast<float>(dy * cosT - dx * sinT),
            p.z};
  }
  [[nodiscard]] engine::FloatPoint3 OutOf(const engine::FloatPoint3& p) const {
    return {static_cast<float>(ox + p.x * cosT - p.y * sinT),
            static_cast<float>(oy + p.y * cosT + p.x * sinT), p.z};
  }
};

struct Rect {
  int16_t xmin, ymin, xmax, ymax;
};

Rect OrderedRect(Point16 c1, Point16 c2) {
  return {std::min(c1.x, c2.x), std::min(c1.y, c2.y), std::max(c1.x, c2.x), std::max(c1.y, c2.y)};
}

// Coordinates of the two point kinds the clippers take.
int32_t Coord(Point16 p, int k) {
  return k < 2 ? p.x : p.y;
}
float Coord(const engine::FloatPoint3& p, int k) {
  return k < 2 ? p.x : p.y;
}

// The crossing on the edge of stage k of segment P-V; P and V lie on opposite sides,
// so the divisor is never 0.
Point16 Crossing(int k, int64_t e, Point16 p, Point16 v) {
  // Stages 0 and 1 cut at a fixed x, 2 and 3 at a fixed y. The offset is measured from V: for P
  // (0, 0), V (10, 5) and e = 4 it is 5 * -6 / 10 = -3, which gives y = 2. Products of two 16-bit
  // differences can pass 32 bits, hence int64_t.
  if (k < 2) {
    const int64_t dy = (int64_t{v.y} - p.y) * (e - v.x) / (int64_t{v.x} - p.x);
    return {static_cast<int16_t>(e), ClampToShort(v.y + dy)};
  }
  const int64_t dx = (e - v.y) * (int64_t{v.x} - p.x) / (int64_t{v.y} - p.y);
  return {ClampToShort(v.x + dx), static_cast<int16_t>(e)};
}

// A real crossing takes the z of the vertex being processed.
engine::FloatPoint3 Crossing(int k, float e, const engine::FloatPoint3& p,
                             const engine::FloatPoint3& v) {
  if (k < 2) {
    return {e, static_cast<float>((double{v.y} - p.y) * (e - v.x) / (double{v.x} - p.x) + v.y),
            v.z};
  }
  return {static_cast<float>((double{e} - v.y) * (v.x - p.x) / (double{v.y} - p.y) + v.x), e, v.z};
}

// One Sutherland-Hodgman stage: 0 keeps x >= xmin, 1 x <= xmax, 2 y >= ymin, 3 y <= ymax.
template <typename P>
struct Stage {
  // Stays false while no vertex has reached the stage; Close then leaves that stage out.
  bool started = false;
  // Kept so that Close can feed it again and the stage sees the edge from its last vertex back to
  // its first.
  P first{};
  P previous{};
};

// Each vertex travels down the stages at once by recursion, so no polygon is stored between them;
// a stage remembers two points. The clipper does not own the output, which must outlive it, and
// Out needs only a Push method.
template <typename P, typename E, typename Out>
class PolygonClipper {
 public:
  // Both x limits come before both y limits, unlike in the outcode functions, because edges_[k]
  // has to be the edge of stage k.
  PolygonClipper(E xmin, E xmax, E ymin, E ymax, Out* out) : out_(out) {
    edges_[0] = xmin;
    edges_[1] = xmax;
    edges_[2] = ymin;
    edges_[3] = ymax;
  }

  void Feed(int k, P v, bool closing) {
    Stage<P>& stage = stages_[k];
    if (!stage.started) {
      stage.started = true;
      stage.first = v;
      // With previous equal to the vertex itself no crossing can be found, so the first vertex
      // simply passes or is dropped.
      stage.previous = v;
    }
    const P p = stage.previous;
    // Coming in: with xmin 0, P (-4, 0) and V (4, 8), the crossing (0, 4) passes first and then V,
    // which keeps the ring's order.
    if (Inside(k, v) && !Inside(k, p)) {
      Pass(k, Crossing(k, edges_[k], p, v));
      Pass(k, v);
    } else if (!StrictlyInside(k, v) && StrictlyInside(k, p)) {
      // Going out: only the crossing passes. A vertex lying exactly on the edge, reached from
      // strictly inside, also lands here; its crossing is the vertex itself, so it passes once.
      Pass(k, Crossing(k, edges_[k], p, v));
    } else if (!Inside(k, v) || closing) {
      // nothing passes
    } else {
      Pass(k, v);
    }
    stage.previous = v;
  }

  // The stages must close in rising order: closing one may pass a last crossing on, and the next
  // stage has to take it as its previous point, or even as its first, before it closes.
  void Close() {
    for (int k = 0; k < 4; ++k) {
      if (stages_[k].started) Feed(k, stages_[k].first, true);
    }
  }

 private:
  [[nodiscard]] bool Inside(int k, const P& p) const {
    // Even stages hold lower limits and odd ones upper limits; a point on the edge counts as
    // inside.
    return k % 2 == 0 ? Coord(p, k) >= edges_[k] : Coord(p, k) <= edges_[k];
  }
  [[nodiscard]] bool StrictlyInside(int k, const P& p) const {
    return Inside(k, p) && Coord(p, k) != edges_[k];
  }
  void Pass(int k, const P& p) {
    if (k == 3) {
      out_->Push(p);
      return;
    }
    Feed(k + 1, p, false);
  }

  E edges_[4]{};
  Stage<P> stages_[4];
  Out* out_;
};

// A growable run of real points.
class FloatPointRun {
 public:
  bool Reserve(size_t n) {
    try {
      points_.reserve(n);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    return !failed_;
  }
  // After a failed allocation further points are ignored, so the clipper needs no error path and
  // the caller asks failed() once, after Close.
  void Push(const engine::FloatPoint3& p) {
    if (failed_) return;
    try {
      points_.push_back(p);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const std::vector<engine::FloatPoint3>& points() const { return points_; }

 private:
  std::vector<engine::FloatPoint3> points_;
  bool failed_ = false;
};

Result WritePolyItem(engine::ImageHeader* header, uint16_t opWord, const PointBuffer& points) {
  // Tested before the payload is built, so an oversized polygon writes nothing.
  if (points.size() > kMaxPolyPoints) return kErrValueOutOfBounds;
  std::vector<uint8_t> payload;
  AppendPolyPayload(points.data(), points.size(), &payload);
  if (core::OpFileWriteItem(header->opFile, opWord, payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(header->opFile);
  }
  return kOk;
}

}  // namespace

// Points on an edge get no bit, and smaller y is the top. In a rectangle from 0 to 10, (12, -3)
// gets the right and top bits.
uint8_t ComputeOutcode(Point16 p, int16_t xmin, int16_t ymin, int16_t xmax, int16_t ymax) {
  uint8_t code = 0;
  if (p.x < xmin) code |= kOutLeft;
  if (p.x > xmax) code |= kOutRight;
  if (p.y < ymin) code |= kOutTop;
  if (p.y > ymax) code |= kOutBottom;
  return code;
}

void IntersectVerticalEdge(Point16 a, Point16 b, Point16* out, int16_t edge) {
  // A segment parallel to the edge has no single crossing; returning b avoids a division by zero.
  if (a.x == b.x) {
    *out = b;
    return;
  }
  // Weights each end by the other's distance from the edge: a (0, 0), b (10, 5) and edge 4 give (4
  // * 5 + 6 * 0) / 10 = 2.
  const int64_t y = ((int64_t{edge} - a.x) * b.y + (int64_t{b.x} - edge) * a.y) /
                    (int64_t{b.x} - a.x);
  *out = {edge, ClampToShort(y)};
}

void IntersectHorizontalEdge(Point16 a, Point16 b, Point16* out, int16_t edge) {
  if (a.y == b.y) {
    *out = b;
    return;
  }
  const int64_t x = ((int64_t{b.y} - edge) * a.x + (int64_t{edge} - a.y) * b.x) /
                    (int64_t{b.y} - a.y);
  *out = {ClampToShort(x), edge};
}

namespace {

// These overloads give both point kinds the same names, so ClipSegment can be a single template.
uint8_t Outcode(Point16 p, int16_t xmin, int16_t ymin, int16_t xmax, int16_t ymax) {
  return ComputeOutcode(p, xmin, ymin, xmax, ymax);
}
uint8_t Outcode(const engine::FloatPoint3& p, float xmin, float ymin, float xmax, float ymax) {
  return ComputeFloatOutcode(p, {xmin, ymin, 0}, {xmax, ymax, 0});
}
void CrossVertical(Point16 a, Point16 b, Point16* out, int16_t e) {
  IntersectVerticalEdge(a, b, out, e);
}
void CrossVertical(const engine::FloatPoint3& a, const engine::FloatPoint3& b,
                   engine::FloatPoint3* out, float e) {
  IntersectFloatVerticalEdge(a, b, out, e);
}
void CrossHorizontal(Point16 a, Point16 b, Point16* out, int16_t e) {
  IntersectHorizontalEdge(a, b, out, e);
}
void CrossHorizontal(const engine::FloatPoint3& a, const engine::FloatPoint3& b,
                     engine::FloatPoint3* out, float e) {
  IntersectFloatHorizontalEdge(a, b, out, e);
}

// Cohen-Sutherland on an ordered rectangle: bits in the order top, bottom, left, right,
// at most four passes.
template <typename P, typename E>
int ClipSegment(P* p0, P* p1, E xmin, E ymin, E xmax, E ymax) {
  auto outcode = [&](const P& p) { return Outcode(p, xmin, ymin, xmax, ymax); };
  const uint8_t c0 = outcode(*p0);
  const uint8_t c1 = outcode(*p1);
  // A shared bit means both ends lie beyond the same edge, so no part can be visible.
  if ((c0 & c1) != 0) return 0;
  if (c0 == 0 && c1 == 0) return 1;
  P a = *p0;
  P b = *p1;
  // From here b is the end being cut and code is its outcode; done counts the ends known to be
  // inside. If only p0 is outside, the swap puts it in b.
  uint8_t code = c1;
  int done = 0;
  if (c0 == 0) done = 1;
  if (c1 == 0) {
    done = 1;
    code = c0;
    std::swap(a, b);
  }
  for (int pass = 0; pass < 4 && done < 2; ++pass) {
    // The code is recomputed after each cut, so the tests below see the moved point and not the
    // original one.
    if (code & kOutTop) CrossHorizontal(a, b, &b, ymin), code = outcode(b);
    if (code & kOutBottom) CrossHorizontal(a, b, &b, ymax), code = outcode(b);
    if (code & kOutLeft) CrossVertical(a, b, &b, xmin), code = outcode(b);
    if (code & kOutRight) CrossVertical(a, b, &b, xmax), code = outcode(b);
    // The finished end moves to a and the other is taken up with its original code. For integer
    // ends (-10, 5) and (20, 5) in a rectangle from 0 to 10, the first pass yields (10, 5) and the
    // second (0, 5).
    if (code == 0) {
      ++done;
      std::swap(a, b);
      code = c0;
    }
  }
  // A segment passing outside a corner never reaches code 0. From (-6, 5) to (5, 16) in the same
  // rectangle, the cut end alternates between (-1, 10) and (0, 11) until the passes run out. The
  // caller's points are still unchanged at this point.
  if (done < 2) return 0;
  // The last swap leaves the most recently finished end in a. That is p0 whenever p0 was outside,
  // and otherwise p1.
  if (c0 != 0) {
    *p0 = a;
    *p1 = b;
  } else {
    *p1 = a;
  }
  return 1;
}

void PutF32(core::ByteWriter& writer, float v) {
  uint32_t bits;
  // Copies the bit pattern, so the value is stored as its four bytes and not converted to an
  // integer.
  std::memcpy(&bits, &v, 4);
  writer.PutU32Le(bits);
}

}  // namespace

int ClipLineToRect(Point16* p0, Point16* p1, Point16 corner1, Point16 corner2, uint16_t angle,
                   int16_t originX, int16_t originY) {
  const Frame frame(angle, originX, originY);
  if (frame.turned) {
    corner1 = frame.Into(corner1);
    corner2 = frame.Into(corner2);
    *p0 = frame.Into(*p0);
    *p1 = frame.Into(*p1);
  }
  // Ordering has to follow the turn, which can reverse the corners: at 45 degrees about (0, 0),
  // corners (0, 0) and (10, 4) become (0, 0) and (9, -4).
  const Rect r = OrderedRect(corner1, corner2);
  const int result = ClipSegment(p0, p1, r.xmin, r.ymin, r.xmax, r.ymax);
  // This also runs when the result is 0, so for a turned rectangle the end points can come back
  // slightly moved by the truncation even if nothing was cut.
  if (frame.turned) {
    *p0 = frame.OutOf(*p0);
    *p1 = frame.OutOf(*p1);
  }
  return result;
}

uint8_t ComputeFloatOutcode(const engine::FloatPoint3& p, const engine::FloatPoint3& corner1,
                            const engine::FloatPoint3& corner2) {
  const float xmin = std::min(corner1.x, corner2.x), xmax = std::max(corner1.x, corner2.x);
  const float ymin = std::min(corner1.y, corner2.y), ymax = std::max(corner1.y, corner2.y);
  uint8_t code = 0;
  // Written as a negated >= so that a NaN coordinate gets a bit and is never taken for inside.
  if (!(p.x >= xmin)) code |= kOutLeft;
  if (p.x > xmax) code |= kOutRight;
  if (!(p.y >= ymin)) code |= kOutTop;
  if (p.y > ymax) code |= kOutBottom;
  return code;
}

void IntersectFloatVerticalEdge(const engine::FloatPoint3& a, const engine::FloatPoint3& b,
                                engine::FloatPoint3* out, float x) {
  const engine::FloatPoint3 from = a;
  *out = b;
  if (b.x == from.x) return;
  out->x = x;
  out->y = static_cast<float>(((double{b.x} - x) * from.y + (double{x} - from.x) * b.y) /
                              (double{b.x} - from.x));
}

void IntersectFloatHorizontalEdge(const engine::FloatPoint3& a, const engine::FloatPoint3& b,
                                  engine::FloatPoint3* out, float y) {
  const engine::FloatPoint3 from = a;
  *out = b;
  if (b.y == from.y) return;
  out->y = y;
  out->x = static_cast<float>(((double{y} - from.y) * b.x + (double{b.y} - y) * from.x) /
                              (double{b.y} - from.y));
}

int ClipFloatLineToRect(engine::FloatPoint3* p0, engine::FloatPoint3* p1,
                        engine::FloatPoint3 corner1, engine::FloatPoint3 corner2, uint16_t angle,
                        const engine::FloatPoint3& origin) {
  const Frame frame(angle, origin.x, origin.y);
  if (frame.turned) {
    corner1 = frame.Into(corner1);
    corner2 = frame.Into(corner2);
    *p0 = frame.Into(*p0);
    *p1 = frame.Into(*p1);
  }
  const int result =
      ClipSegment(p0, p1, std::min(corner1.x, corner2.x), std::min(corner1.y, corner2.y),
                  std::max(corner1.x, corner2.x), std::max(corner1.y, corner2.y));
  if (frame.turned) {
    *p0 = frame.OutOf(*p0);
    *p1 = frame.OutOf(*p1);
  }
  return result;
}

Result ClipFloatPolygonToRect(engine::ImageHeader* header, uint16_t opWord,
                              const engine::FloatPoint3* points, size_t n,
                              engine::FloatPoint3 corner1, engine::FloatPoint3 corner2,
                              uint16_t angle, float originX, float originY) {
  // Too few points is not an error: the call succeeds and writes nothing.
  if (n < 2) return kOk;
  const Frame frame(angle, originX, originY);
  std::vector<engine::FloatPoint3> turned;
  if (frame.turned) {
    corner1 = frame.Into(corner1);
    corner2 = frame.Into(corner2);
    // The caller's array is const, so the turned points live in a local copy that the pointer is
    // redirected to.
    turned.reserve(n);
    for (size_t i = 0; i < n; ++i) turned.push_back(frame.Into(points[i]));
    points = turned.data();
  }
  const float xmin = std::min(corner1.x, corner2.x), xmax = std::max(corner1.x, corner2.x);
  const float ymin = std::min(corner1.y, corner2.y), ymax = std::max(corner1.y, corner2.y);
  // Bounds of all the points. If their low and high corners share an outcode bit, the whole
  // polygon lies beyond one edge and clipping is skipped.
  engine::FloatPoint3 low = points[0];
  engine::FloatPoint3 high = points[0];
  for (size_t i = 1; i < n; ++i) {
    low = {std::min(low.x, points[i].x), std::min(low.y, points[i].y), 0};
    high = {std::max(high.x, points[i].x), std::max(high.y, points[i].y), 0};
  }
  if ((Outcode(low, xmin, ymin, xmax, ymax) & Outcode(high, xmin, ymin, xmax, ymax)) != 0)
    return kOk;
  FloatPointRun out;
  // Room is taken up front but is no limit; Push can still grow the run.
  if (!out.Reserve(2 * n + 10)) return kErrInsufficientMemory;
  PolygonClipper<engine::FloatPoint3, float, FloatPointRun> clipper(xmin, xmax, ymin, ymax, &out);
  for (size_t i = 0; i < n; ++i) clipper.Feed(0, points[i], false);
  // Ends within 0.001 of each other already close the ring.
  if (std::fabs(points[n - 1].x - points[0].x) >= 0.001f ||
      std::fabs(points[n - 1].y - points[0].y) >= 0.001f) {
    // An open ring gets its first point again as an ordinary vertex, so a square of four points
    // wholly inside comes out with five.
    clipper.Feed(0, points[0], false);
  }
  clipper.Close();
  if (out.failed()) return kErrInsufficientMemory;
  std::vector<engine::FloatPoint3> kept = out.points();
  if (frame.turned) {
    for (engine::FloatPoint3& p : kept) p = frame.OutOf(p);
  }
  // Two points or fewer enclose no area, and without a header there is nowhere to write; both
  // count as success.
  if (kept.size() <= 2 || !header) return kOk;
  // Must come before the count is narrowed to 16 bits for the payload.
  if (kept.size() > kMaxFloatPolyPoints) return kErrValueOutOfBounds;
  // The box is taken after the points were turned back, so it is in the caller's coordinates.
  engine::FloatPoint3 boxMin = kept[0], boxMax = kept[0];
  for (const engine::FloatPoint3& p : kept) {
    boxMin = {std::min(boxMin.x, p.x), std::min(boxMin.y, p.y), 0};
    boxMax = {std::max(boxMax.x, p.x), std::max(boxMax.y, p.y), 0};
  }
  // Layout: a 16-bit count, the box's low and high corners with z 0, then x, y and z of each
  // point. Three points take 2 + 24 + 36 = 62 bytes.
  std::vector<uint8_t> payload;
  core::ByteWriter writer(payload);
  writer.PutU16Le(static_cast<uint16_t>(kept.size()));
  for (const engine::FloatPoint3& p : {boxMin, boxMax}) {
    PutF32(writer, p.x), PutF32(writer, p.y), PutF32(writer, 0);
  }
  for (const engine::FloatPoint3& p : kept)
    PutF32(writer, p.x), PutF32(writer, p.y), PutF32(writer, p.z);
  if (core::OpFileWriteItem(header->opFile, opWord, payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(header->opFile);
  }
  return kOk;
}

Result ClipPolygonToRect(engine::ImageHeader* header, uint16_t opWord, Point16* points, size_t n,
                         Point16 corner1, Point16 corner2, uint16_t angle, Point16 origin) {
  if (n < 2) return kOk;
  const Frame frame(angle, origin.x, origin.y);
  if (frame.turned) {
    corner1 = frame.Into(corner1);
    corner2 = frame.Into(corner2);
    // Overwrites the caller's array with frame coordinates. Only the clipped output is turned
    // back, so after a turned clip the array no longer holds the original points.
    for (size_t i = 0; i < n; ++i) points[i] = frame.Into(points[i]);
  }
  const Rect r = OrderedRect(corner1, corner2);
  Point16 low = points[0];
  Point16 high = points[0];
  for (size_t i = 1; i < n; ++i) {
    low = {std::min(low.x, points[i].x), std::min(low.y, points[i].y)};
    high = {std::max(high.x, points[i].x), std::max(high.y, points[i].y)};
  }
  if ((ComputeOutcode(low, r.xmin, r.ymin, r.xmax, r.ymax) &
       ComputeOutcode(high, r.xmin, r.ymin, r.xmax, r.ymax)) != 0) {
    return kOk;
  }
  PointBuffer out;
  if (!out.Reserve(2 * n + 10)) return kErrInsufficientMemory;
  PolygonClipper<Point16, int16_t, PointBuffer> clipper(r.xmin, r.xmax, r.ymin, r.ymax, &out);
  for (size_t i = 0; i < n; ++i) clipper.Feed(0, points[i], false);
  // Integer ends must match exactly to count as closed, with no tolerance as for real points.
  if (points[n - 1] != points[0]) clipper.Feed(0, points[0], false);
  clipper.Close();
  // Checked before the points are used, since a failed buffer may hold only part of the polygon.
  if (out.failed()) return kErrInsufficientMemory;
  if (frame.turned) {
    for (size_t i = 0; i < out.size(); ++i) out.data()[i] = frame.OutOf(out.data()[i]);
  }
  if (out.size() <= 2 || !header) return kOk;
  return WritePolyItem(header, opWord, out);
}

}  // namespace krpls::vector
