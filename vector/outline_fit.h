// Fitting traced outlines: an outline along pixel edges becomes a polygon of far fewer
// points. The points where three or more regions meet (junctions) are inserted into the
// outline and always kept, so neighbouring polygons share them; between junctions only
// points farther from the chord than the tolerance stay (iterative Douglas-Peucker).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/result_codes.h"
#include "vector/fixed16.h"

namespace krpls::engine {
struct ProcessingPlan;
}

namespace krpls::vector {

// Pixel corners by row: y to the ascending x values of that row.
class JunctionSet {
 public:
  void Add(int16_t x, int16_t y);  // keeps each row sorted; a repeat is ignored
  [[nodiscard]] bool Contains(Point16 p) const;
  [[nodiscard]] bool empty() const { return rows_.empty(); }
  [[nodiscard]] const std::map<int16_t, std::vector<int16_t>>& rows() const { return rows_; }

 private:
  std::map<int16_t, std::vector<int16_t>> rows_;
};

// 10 x the squared distance of c from the line through a and b (in floating point when
// the cross product exceeds 10000, truncated); when a = b the plain squared distance of
// c from a.
[[nodiscard]] uint32_t ChordDistance(Point16 a, Point16 b, Point16 c);

// The point farthest from the chord (i, j) among those strictly after i and before j
// going forward cyclically (all others when i = j); ties at a non-zero distance go to
// the larger x, then the larger y. -1 when there is none or its distance is below the
// tolerance (compared unsigned).
[[nodiscard]] int32_t FarthestPoint(std::span<const Point16> points, int32_t i, int32_t j,
                                    int16_t tolerance);

// The first junction strictly between points i and j on their common row (ascending x)
// or column (ascending y): true with *out set.
[[nodiscard]] bool FindJunctionOnRow(const JunctionSet& junctions, Point16 a, Point16 b,
                                     Point16* out);
[[nodiscard]] bool FindJunctionOnColumn(const JunctionSet& junctions, Point16 a, Point16 b,
                                        Point16* out);

// The fitted polygon of an outline (a repeated closing point is dropped first): the kept
// points in reverse trace order, the first repeated at the end. -1007 when memory runs out.
[[nodiscard]] Result FitOutlinePoints(std::span<const Point16> outline, int16_t tolerance,
                                      const JunctionSet& junctions, std::vector<Point16>* fitted);

// FitOutlinePoints, then the polygon as the plan's record for its next step: that step's
// result, or -1007.
[[nodiscard]] Result FitTracedOutline(engine::ProcessingPlan* plan,
                                      std::span<const Point16> outline, int16_t tolerance,
                                      const JunctionSet& junctions);

// Hands a record of the operator and payload to the plan's next step as its record 0 and
// frees it: that step's result, or -1007 when the item cannot be made.
[[nodiscard]] Result HandRecordOn(engine::ProcessingPlan* plan, uint16_t opWord,
                                  std::span<const uint8_t> payload);

// Hands a Polygon record of the points to the plan's next step and frees it: its result,
// -1104 for more points than one record holds, -1007 when the item cannot be made.
[[nodiscard]] Result HandPolygonOn(engine::ProcessingPlan* plan, std::span<const Point16> points);

}  // namespace krpls::vector
