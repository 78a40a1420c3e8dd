// Nesting is decided by rays from the vertices of one contour across the other; a ray
// through a vertex of the other contour decides nothing and the next vertex is tried.
// An outer contour and everything inside it are cut along the heights of their vertices
// into bands in which no vertex lies; within a band the edges crossing it pair up left
// to right, and each pair bounds one filled piece.
#include "vector/nesting.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "vector/clip.h"
#include "vector/pipeline_handlers.h"
#include "vector/point_buffer.h"
#include "vector/polygon_clip.h"

namespace krpls::vector {
namespace {

struct Contour {
  std::vector<Point16> points;
  RingBox box;
};

Contour ReadContour(const uint8_t* payload) {
  Contour c;
  if (!payload) return c;
  const uint16_t n = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
  core::ByteCursor cursor(std::span<const uint8_t>(payload, kPolyHeaderBytes + size_t{4} * n));
  (void)cursor.U16Le();
  for (int i = 0; i < 4; ++i) (void)cursor.U16Le();
  for (uint16_t i = 0; i < n; ++i) {
    const auto x = static_cast<int16_t>(cursor.U16Le());
    const auto y = static_cast<int16_t>(cursor.U16Le());
    c.points.push_back({x, y});
  }
  c.box = BoxOf(c.points);
  return c;
}

bool BoxesOverlap(const RingBox& a, const RingBox& b) {
  return a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax;
}

// Whether some vertex of `inner` decides that it lies inside `outer`.
bool LiesInside(const Contour& inner, const Contour& outer) {
  const int16_t m = std::min(inner.box.xmin, outer.box.xmin);
  const size_t n = outer.points.size();
  for (const Point16& v : inner.points) {
    if (v.x < outer.box.xmin || v.x > outer.box.xmax || v.y < outer.box.ymin ||
        v.y > outer.box.ymax) {
      continue;
    }
    const Point16 far{ClampToShort(m - 1), v.y};
    int count = 0;
    bool usable = true;
    for (size_t e = 0; e < n && usable; ++e) {
      const Point16 a = outer.points[e];
      const Point16 b = outer.points[(e + 1) % n];
      if (a == b) continue;
      Point16 at;
      if (IntersectSegments(v, far, a, b, &at) != kSegmentsMeet) continue;
      if (at == a || at == b) usable = false;
      ++count;
    }
    if (!usable) continue;
    if (count % 2 == 1) return true;
  }
  return false;
}

struct Edge {
  Point16 a;
  Point16 b;  // a.y < b.y
  [[nodiscard]] double XAt(double y) const {
    return a.x + (y - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
  }
};

Result WritePiece(engine::ImageHeader* dst, std::vector<Point16>* piece) {
  piece->erase(std::unique(piece->begin(), piece->end()), piece->end());
  while (piece->size() > 1 && piece->back() == piece->front()) piece->pop_back();
  if (piece->size() <= 2) return kOk;
  std::vector<uint8_t> payload;
  AppendPolyPayload(piece->data(), piece->size(), &payload);
  return WriteItem(dst, engine::MakeOpWord(engine::GraphicalOp::Polygon), payload.data(),
                   payload.size());
}

// The outer contour and the contours inside it, filled by the even-odd rule.
Result Decompose(engine::ImageHeader* dst, const std::vector<const Contour*>& group) {
  std::vector<Edge> edges;
  std::vector<int16_t> heights;
  for (const Contour* c : group) {
    const size_t n = c->points.size();
    for (size_t i = 0; i < n; ++i) {
      const Point16 a = c->points[i];
      const Point16 b = c->points[(i + 1) % n];
      heights.push_back(a.y);
      if (a.y == b.y) continue;  // horizontal edges bound no band
      edges.push_back(a.y < b.y ? Edge{a, b} : Edge{b, a});
    }
  }
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  std::vector<const Edge*> crossing;
  for (size_t h = 0; h + 1 < heights.size(); ++h) {
    const int16_t y0 = heights[h];
    const int16_t y1 = heights[h + 1];
    const double mid = (y0 + y1) / 2.0;
    crossing.clear();
    for (const Edge& e : edges) {
      if (e.a.y <= y0 && e.b.y >= y1) crossing.push_back(&e);
    }
    std::sort(crossing.begin(), crossing.end(),
              [&](const Edge* l, const Edge* r) { return l->XAt(mid) < r->XAt(mid); });
    for (size_t k = 0; k + 1 < crossing.size(); k += 2) {
      const Edge& left = *crossing[k];
      const Edge& right = *crossing[k + 1];
      std::vector<Point16> piece = {{RoundFloatToShort(left.XAt(y0)), y0},
                                    {RoundFloatToShort(right.XAt(y0)), y0},
                                    {RoundFloatToShort(right.XAt(y1)), y1},
                                    {RoundFloatToShort(left.XAt(y1)), y1}};
      if (Result r = WritePiece(dst, &piece)) return r;
    }
  }
  return kOk;
}

}  // namespace

Result NestPolygons(engine::ImageHeader* dst, PolygonSetEntry* entries, size_t count) {
  try {
    std::vector<Contour> contours;
    for (size_t i = 0; i < count; ++i) contours.push_back(ReadContour(entries[i].polygon));
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = 0; j < count; ++j) {
        if (i == j || entries[i].relations[j] != kRelationUndecided) continue;
        if (!BoxesOverlap(contours[i].box, contours[j].box)) {
          entries[i].relations[j] = entries[j].relations[i] = kRelationBoxesApart;
          continue;
        }
        if (LiesInside(contours[i], contours[j])) {
          entries[i].relations[j] = kRelationInside;
          entries[j].relations[i] = kRelationContains;
        }
      }
    }
    for (size_t k = 0; k < count; ++k) {
      size_t depth = 0;
      bool contains = false;
      for (size_t j = 0; j < count; ++j) {
        if (j == k) continue;
        depth += entries[k].relations[j] == kRelationInside;
        contains = contains || entries[k].relations[j] == kRelationContains;
      }
      if (depth > 0) continue;  // drawn with its outermost contour
      if (!contains) {
        entries[k].flags |= kContourWrittenAlone;
        const uint8_t* polygon = entries[k].polygon;
        const size_t n = static_cast<size_t>(polygon[0] | (polygon[1] << 8));
        if (Result r = WriteItem(dst, engine::MakeOpWord(engine::GraphicalOp::Polygon), polygon,
                                 kPolyHeaderBytes + 4 * n)) {
          return r;
        }
        continue;
      }
      std::vector<const Contour*> group;
      for (size_t j = 0; j < count; ++j) {
        if (j != k && entries[j].relations[k] == kRelationInside) group.push_back(&contours[j]);
      }
      group.push_back(&contours[k]);
      if (Result r = Decompose(dst, group)) return r;
    }
    return kOk;
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
}

}  // namespace krpls::vector
