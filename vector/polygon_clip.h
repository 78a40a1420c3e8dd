// Polygon against polygon: the meeting point of two segments, whether a point lies in a
// ring, and the overlap of two polygons traced as polygon sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "vector/fixed16.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

inline constexpr int kSegmentsMeet = 0;
inline constexpr int kSegmentsParallel = 512;  // boxes overlap, two distinct parallel lines
inline constexpr int kSegmentsApart = 513;

// Segments a0-a1 and b0-b1: 0 with *out their meeting point rounded half away from zero;
// 512 with *out = a0 for distinct parallel lines whose boxes overlap; 513 when they do
// not meet: boxes apart or no single line crossing (*out untouched), or the rounded
// point outside either box (*out holds it).
[[nodiscard]] int IntersectSegments(Point16 a0, Point16 a1, Point16 b0, Point16 b1, Point16* out);

// The ring's bounding box.
struct RingBox {
  int16_t xmin = 0;
  int16_t ymin = 0;
  int16_t xmax = 0;
  int16_t ymax = 0;
};
[[nodiscard]] RingBox BoxOf(std::span<const Point16> ring);

// Whether p lies in the closed ring (its last point joins its first; a repeated first
// point at the end is allowed): counted along the horizontal test segment from (xs, p.y)
// to p, where xs lies left of the ring. Points equal to a vertex are inside.
[[nodiscard]] bool PointInOtherPolygon(Point16 p, std::span<const Point16> ring, const RingBox& box,
                                       int16_t xs);

// The edge u-v of one ring against the other: a degenerate edge between two crossings
// is tested at (x - 1, y) and (x + 2, y) and counts as inside unless both are; any
// other edge by its midpoint (halves rounded toward minus infinity).
[[nodiscard]] bool EdgeInsideOtherPolygon(Point16 u, Point16 v, bool bothCrossings,
                                          std::span<const Point16> ring, const RingBox& box,
                                          int16_t xs);

// The overlap of the two polygons written to the header's OpFile, each piece as
// BeginPolygonSet (0), MoveTo, LineTo for every point from the first, EndPolygonSet. 0;
// -1007 when memory runs out (what was traced is written); -1011 when the header's
// abort callback answers.
[[nodiscard]] Result ClipPolygonByPolygon(engine::ImageHeader* header, std::span<const Point16> first,
                                          std::span<const Point16> second, int setFlag);

}  // namespace krpls::vector
