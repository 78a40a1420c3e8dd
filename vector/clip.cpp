#include "vector/clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The rectangle's own frame for a turned clip.
struct Frame {
  bool turned = false;
  double cosT = 1;
  double sinT = 0;
  int32_t ox = 0;
  int32_t oy = 0;

  Frame(uint16_t angle, int16_t originX, int16_t originY) {
    // Quarter turns are clipped against the corners as the caller gives them.
    if (static_cast<int16_t>(angle) % 16384 == 0) return;
    turned = true;
    const double theta = angle * kTwoPi / 65536.0;
    cosT = std::cos(theta);
    sinT = std::sin(theta);
    ox = originX;
    oy = originY;
  }
  [[nodiscard]] Point16 Into(Point16 p) const {
    const double dx = p.x - ox;
    const double dy = p.y - oy;
    return {ClampToShort(static_cast<int64_t>(dx * cosT + dy * sinT)),
            ClampToShort(static_cast<int64_t>(dy * cosT - dx * sinT))};
  }
  [[nodiscard]] Point16 OutOf(Point16 p) const {
    return {ClampToShort(ox + static_cast<int64_t>(p.x * cosT - p.y * sinT)),
            ClampToShort(oy + static_cast<int64_t>(p.y * cosT + p.x * sinT))};
  }
};

struct Rect {
  int16_t xmin, ymin, xmax, ymax;
};

Rect OrderedRect(Point16 c1, Point16 c2) {
  return {std::min(c1.x, c2.x), std::min(c1.y, c2.y), std::max(c1.x, c2.x), std::max(c1.y, c2.y)};
}

// One Sutherland-Hodgman stage: 0 keeps x >= xmin, 1 x <= xmax, 2 y >= ymin, 3 y <= ymax.
struct Stage {
  bool started = false;
  Point16 first{};
  Point16 previous{};
};

class PolygonClipper {
 public:
  PolygonClipper(const Rect& rect, PointBuffer* out) : out_(out) {
    edges_[0] = rect.xmin;
    edges_[1] = rect.xmax;
    edges_[2] = rect.ymin;
    edges_[3] = rect.ymax;
  }

  void Feed(int k, Point16 v, bool closing) {
    Stage& stage = stages_[k];
    if (!stage.started) {
      stage.started = true;
      stage.first = v;
      stage.previous = v;
    }
    const Point16 p = stage.previous;
    if (Inside(k, v) && !Inside(k, p)) {
      Pass(k, Intersection(k, p, v));
      Pass(k, v);
    } else if (!StrictlyInside(k, v) && StrictlyInside(k, p)) {
      Pass(k, Intersection(k, p, v));
    } else if (!Inside(k, v) || closing) {
      // nothing passes
    } else {
      Pass(k, v);
    }
    stage.previous = v;
  }

  void Close() {
    for (int k = 0; k < 4; ++k) {
      if (stages_[k].started) Feed(k, stages_[k].first, true);
    }
  }

 private:
  [[nodiscard]] int32_t Value(int k, Point16 p) const { return k < 2 ? p.x : p.y; }
  [[nodiscard]] bool Inside(int k, Point16 p) const {
    return k % 2 == 0 ? Value(k, p) >= edges_[k] : Value(k, p) <= edges_[k];
  }
  [[nodiscard]] bool StrictlyInside(int k, Point16 p) const {
    return Inside(k, p) && Value(k, p) != edges_[k];
  }
  // P and V lie on opposite sides of the edge, so the divisor is never 0.
  [[nodiscard]] Point16 Intersection(int k, Point16 p, Point16 v) const {
    const int64_t e = edges_[k];
    if (k < 2) {
      const int64_t dy = (int64_t{v.y} - p.y) * (e - v.x) / (int64_t{v.x} - p.x);
      return {static_cast<int16_t>(e), ClampToShort(v.y + dy)};
    }
    const int64_t dx = (e - v.y) * (int64_t{v.x} - p.x) / (int64_t{v.y} - p.y);
    return {ClampToShort(v.x + dx), static_cast<int16_t>(e)};
  }
  void Pass(int k, Point16 p) {
    if (k == 3) {
      out_->Push(p);
      return;
    }
    Feed(k + 1, p, false);
  }

  int16_t edges_[4]{};
  Stage stages_[4];
  PointBuffer* out_;
};

Result WritePolyItem(engine::ImageHeader* header, uint16_t opWord, const PointBuffer& points) {
  if (points.size() > kMaxPolyPoints) return kErrValueOutOfBounds;
  std::vector<uint8_t> payload;
  AppendPolyPayload(points.data(), points.size(), &payload);
  if (core::OpFileWriteItem(header->opFile, opWord, payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(header->opFile);
  }
  return kOk;
}

}  // namespace

uint8_t ComputeOutcode(Point16 p, int16_t xmin, int16_t ymin, int16_t xmax, int16_t ymax) {
  uint8_t code = 0;
  if (p.x < xmin) code |= kOutLeft;
  if (p.x > xmax) code |= kOutRight;
  if (p.y < ymin) code |= kOutTop;
  if (p.y > ymax) code |= kOutBottom;
  return code;
}

void IntersectVerticalEdge(Point16 a, Point16 b, Point16* out, int16_t edge) {
  if (a.x == b.x) {
    *out = b;
    return;
  }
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

int ClipLineToRect(Point16* p0, Point16* p1, Point16 corner1, Point16 corner2, uint16_t angle,
                   int16_t originX, int16_t originY) {
  const Frame frame(angle, originX, originY);
  if (frame.turned) {
    corner1 = frame.Into(corner1);
    corner2 = frame.Into(corner2);
    *p0 = frame.Into(*p0);
    *p1 = frame.Into(*p1);
  }
  const Rect r = OrderedRect(corner1, corner2);
  auto outcode = [&r](Point16 p) { return ComputeOutcode(p, r.xmin, r.ymin, r.xmax, r.ymax); };
  const uint8_t c0 = outcode(*p0);
  const uint8_t c1 = outcode(*p1);
  int result = 0;
  if ((c0 & c1) != 0) {
    result = 0;
  } else if (c0 == 0 && c1 == 0) {
    result = 1;
  } else {
    Point16 a = *p0;
    Point16 b = *p1;
    uint8_t code = c1;
    int done = 0;
    if (c0 == 0) done = 1;
    if (c1 == 0) {
      done = 1;
      code = c0;
      std::swap(a, b);
    }
    for (int pass = 0; pass < 4 && done < 2; ++pass) {
      if (code & kOutTop) IntersectHorizontalEdge(a, b, &b, r.ymin), code = outcode(b);
      if (code & kOutBottom) IntersectHorizontalEdge(a, b, &b, r.ymax), code = outcode(b);
      if (code & kOutLeft) IntersectVerticalEdge(a, b, &b, r.xmin), code = outcode(b);
      if (code & kOutRight) IntersectVerticalEdge(a, b, &b, r.xmax), code = outcode(b);
      if (code == 0) {
        ++done;
        std::swap(a, b);
        code = c0;
      }
    }
    if (done == 2) {
      result = 1;
      if (c0 != 0) {
        *p0 = a;
        *p1 = b;
      } else {
        *p1 = a;
      }
    }
  }
  if (frame.turned) {
    *p0 = frame.OutOf(*p0);
    *p1 = frame.OutOf(*p1);
  }
  return result;
}

Result ClipPolygonToRect(engine::ImageHeader* header, uint16_t opWord, Point16* points, size_t n,
                         Point16 corner1, Point16 corner2, uint16_t angle, Point16 origin) {
  if (n < 2) return kOk;
  const Frame frame(angle, origin.x, origin.y);
  if (frame.turned) {
    corner1 = frame.Into(corner1);
    corner2 = frame.Into(corner2);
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
  PolygonClipper clipper(r, &out);
  for (size_t i = 0; i < n; ++i) clipper.Feed(0, points[i], false);
  if (points[n - 1] != points[0]) clipper.Feed(0, points[0], false);
  clipper.Close();
  if (out.failed()) return kErrInsufficientMemory;
  if (frame.turned) {
    for (size_t i = 0; i < out.size(); ++i) out.data()[i] = frame.OutOf(out.data()[i]);
  }
  if (out.size() <= 2 || !header) return kOk;
  return WritePolyItem(header, opWord, out);
}

}  // namespace krpls::vector
