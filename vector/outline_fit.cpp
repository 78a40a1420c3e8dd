/*
 * Reduces a closed outline to the vertices worth keeping and passes the result to a plan's next
 * step as a Polygon record. FitOutlinePoints splits the horizontal and vertical edges at the
 * junctions lying on them, then works backwards through the points with a stack, asking
 * FarthestPoint whether a stretch needs another vertex. The junction rows must stay sorted,
 * because the lookups are binary searches.
 */
#include "vector/outline_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/opfile.h"
#include "engine/operators.h"
#include "engine/plan.h"

namespace krpls::vector {

void JunctionSet::Add(int16_t x, int16_t y) {
  std::vector<int16_t>& row = rows_[y];
  auto at = std::lower_bound(row.begin(), row.end(), x);
  if (at == row.end() || *at != x) row.insert(at, x);
}

bool JunctionSet::Contains(Point16 p) const {
  auto row = rows_.find(p.y);
  return row != rows_.end() && std::binary_search(row->second.begin(), row->second.end(), p.x);
}

uint32_t ChordDistance(Point16 a, Point16 b, Point16 c) {
  const int32_t dx = int32_t{b.x} - a.x;
  const int32_t dy = int32_t{b.y} - a.y;
  if (dx == 0 && dy == 0) {
    const int64_t ex = int32_t{c.x} - a.x;
    const int64_t ey = int32_t{c.y} - a.y;
    return static_cast<uint32_t>(std::min<int64_t>(ex * ex + ey * ey, UINT32_MAX));
  }
  // 64 bits: coordinates of the full 16-bit range overflow the 32-bit cross product.
  const int64_t k = (int64_t{c.y} - a.y) * dx + (int64_t{a.x} - c.x) * dy;
  const int64_t length = int64_t{dx} * dx + int64_t{dy} * dy;
  // Between coordinates near the 16-bit limits k reaches several 10^9 and k * k no longer fits 64
  // bits, so large values go through double and are capped. Small ones stay in integers: a (0,0),
  // b (10,0), c (5,3) give k 30, length 100 and 10 * 900 / 100 = 90, ten times 3 squared.
  if (std::llabs(k) > 10000) {
    const double d = static_cast<double>(k) * static_cast<double>(k) / static_cast<double>(length) * 10.0;
    return d >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(d);
  }
  return static_cast<uint32_t>(10 * k * k / length);
}

int32_t FarthestPoint(std::span<const Point16> points, int32_t i, int32_t j, int16_t tolerance) {
  const auto n = static_cast<int32_t>(points.size());
  if (n == 0) return -1;
  int32_t best = -1;
  uint32_t bestDistance = 0;
  for (int32_t p = (i + 1) % n; p != j; p = (p + 1) % n) {
    const uint32_t d = ChordDistance(points[i], points[j], points[p]);
    // Only a distance above 0 is taken, so points on the chord are dropped even at tolerance 0.
    if (d > bestDistance) {
      best = p;
      bestDistance = d;
    } else if (d != 0 && d == bestDistance) {
      const Point16 kept = points[best];
      const Point16 here = points[p];
      // Settled by coordinates and not by walking order, so two outlines running along a shared
      // stretch in opposite directions keep the same point.
      if (here.x > kept.x || (here.x == kept.x && here.y > kept.y)) best = p;
    }
  }
  // On the scale of ChordDistance a tolerance of 10 keeps a point 1 unit off the line; between
  // coinciding ends it means a squared distance of 10. A negative tolerance wraps, -1 to 65535.
  if (best < 0 || bestDistance < static_cast<uint16_t>(tolerance)) return -1;
  return best;
}

bool FindJunctionOnRow(const JunctionSet& junctions, Point16 a, Point16 b, Point16* out) {
  if (a.y != b.y) return false;
  auto row = junctions.rows().find(a.y);
  if (row == junctions.rows().end()) return false;
  const int16_t low = std::min(a.x, b.x);
  const int16_t high = std::max(a.x, b.x);
  auto x = std::upper_bound(row->second.begin(), row->second.end(), low);
  if (x == row->second.end() || *x >= high) return false;
  *out = {*x, a.y};
  return true;
}

bool FindJunctionOnColumn(const JunctionSet& junctions, Point16 a, Point16 b, Point16* out) {
  if (a.x != b.x) return false;
  const int16_t low = std::min(a.y, b.y);
  const int16_t high = std::max(a.y, b.y);
  for (auto row = junctions.rows().upper_bound(low);
       row != junctions.rows().end() && row->first < high; ++row) {
    if (std::binary_search(row->second.begin(), row->second.end(), a.x)) {
      *out = {a.x, row->first};
      return true;
    }
  }
  return false;
}

namespace {

void InsertJunctions(std::vector<Point16>& points, const JunctionSet& junctions) {
  for (size_t i = 0; i < points.size(); ++i) {
    Point16 junction;
    // On an edge from x 10 down to 0 with junctions at 3 and 7, 3 is found first, then 7 between
    // 10 and 3, giving 10, 7, 3, 0. Each insertion shortens the edge examined, so the search ends.
    for (;;) {
      const Point16 a = points[i];
      const Point16 b = points[(i + 1) % points.size()];
      const bool found = a.x == b.x ? FindJunctionOnColumn(junctions, a, b, &junction)
                                    : FindJunctionOnRow(junctions, a, b, &junction);
      if (!found) break;
      // Examined again from i, so the junctions of an edge come in order along it.
      points.insert(points.begin() + static_cast<std::ptrdiff_t>(i) + 1, junction);
    }
  }
}

}  // namespace

Result FitOutlinePoints(std::span<const Point16> outline, int16_t tolerance,
                        const JunctionSet& junctions, std::vector<Point16>* fitted) {
  fitted->clear();
  try {
    std::vector<Point16> points(outline.begin(), outline.end());
    if (points.size() > 1 && points.front() == points.back()) points.pop_back();
    if (points.empty()) return kOk;
    InsertJunctions(points, junctions);
    std::vector<int32_t> targets;
    for (size_t i = 0; i < points.size(); ++i) {
      if (junctions.Contains(points[i])) targets.push_back(static_cast<int32_t>(i));
    }
    std::vector<int32_t> kept;
    if (targets.empty()) {
      // Without a junction, point 0 anchors the loop: the first stretch runs from 0 round to 0 and
      // is split at the point farthest from point 0.
      kept.push_back(0);
      targets.push_back(0);
    } else {
      kept.push_back(targets.front());
    }
    // With junctions at 2, 5 and 9, kept starts as 2 and the stack is popped as 9, 5, 2. Each is
    // judged over the stretch from it forward to the last kept point, so the one from 9 to 2 wraps
    // past the end. A vertex found in between goes on top and is settled first; it lies strictly
    // inside the stretch, so the loop ends.
    while (!targets.empty()) {
      const int32_t target = targets.back();
      const int32_t q = FarthestPoint(points, target, kept.back(), tolerance);
      if (q < 0) {
        targets.pop_back();
        kept.push_back(target);
      } else {
        targets.push_back(q);
      }
    }
    fitted->reserve(kept.size());
    for (int32_t index : kept) fitted->push_back(points[static_cast<size_t>(index)]);
  } catch (const std::bad_alloc&) {
    fitted->clear();
    return kErrInsufficientMemory;
  }
  return kOk;
}

Result HandPolygonOn(engine::ProcessingPlan* plan, std::span<const Point16> points) {
  std::vector<engine::FormatPoint> format;
  format.reserve(points.size());
  for (Point16 p : points) format.emplace_back(p.x, p.y);
  engine::Payload payload;
  if (Result r = engine::BuildPoly(engine::GraphicalOp::Polygon, 0, format, &payload)) return r;
  return HandRecordOn(plan, static_cast<uint16_t>(engine::GraphicalOp::Polygon), payload);
}

Result HandRecordOn(engine::ProcessingPlan* plan, uint16_t opWord,
                    std::span<const uint8_t> payload) {
  void* item = core::OpFileAllocItem(opWord, payload.size());
  if (!item) return kErrInsufficientMemory;
  std::copy(payload.begin(), payload.end(), static_cast<uint8_t*>(item));
  // Record 0 is only lent for the call: it is put back even when the step fails, and the item is
  // freed at once, so the step must not keep the pointer.
  void* const saved = plan->records[0];
  plan->records[0] = item;
  const Result r = engine::RunNextStep(plan);
  plan->records[0] = saved;
  (void)core::OpFileFreeItem(item);
  return r;
}

Result FitTracedOutline(engine::ProcessingPlan* plan, std::span<const Point16> outline,
                        int16_t tolerance, const JunctionSet& junctions) {
  std::vector<Point16> fitted;
  if (Result r = FitOutlinePoints(outline, tolerance, junctions, &fitted)) return r;
  return HandPolygonOn(plan, fitted);
}

}  // namespace krpls::vector
