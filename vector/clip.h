// Integer clipping of polygons, polylines and single segments to a clip rectangle whose
// boundary belongs to the inside. The rectangle may be turned: an angle (1/65536 turn)
// that is not a multiple of a quarter turn makes the clip work in the rectangle's own
// frame, turned about an origin; quarter turns clip against the corners as given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "vector/fixed16.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

inline constexpr uint8_t kOutLeft = 1;    // x < xmin
inline constexpr uint8_t kOutRight = 2;   // x > xmax
inline constexpr uint8_t kOutBottom = 4;  // y > ymax
inline constexpr uint8_t kOutTop = 8;     // y < ymin

[[nodiscard]] uint8_t ComputeOutcode(Point16 p, int16_t xmin, int16_t ymin, int16_t xmax,
                                     int16_t ymax);

// The point of segment a-b on the line x = edge (y = edge); b itself when the segment
// runs along that axis. out may be b.
void IntersectVerticalEdge(Point16 a, Point16 b, Point16* out, int16_t edge);
void IntersectHorizontalEdge(Point16 a, Point16 b, Point16* out, int16_t edge);

// Cohen-Sutherland: 1 with *p0 and *p1 the ends of the part inside, 0 when no part is
// inside (or the segment is not settled within four passes).
[[nodiscard]] int ClipLineToRect(Point16* p0, Point16* p1, Point16 corner1, Point16 corner2,
                                 uint16_t angle, int16_t originX, int16_t originY);

// Clips n points as a closed ring (Sutherland-Hodgman, four chained stages) and, when
// more than two points remain, writes them with their bounding box as one item of
// opWord to the header's OpFile. Fewer than two points, or a ring wholly on one side,
// write nothing. A turned rectangle overwrites points with their turned form. 0; -1007
// when the work block cannot be had; -1104 when the result exceeds one item.
[[nodiscard]] Result ClipPolygonToRect(engine::ImageHeader* header, uint16_t opWord,
                                       Point16* points, size_t n, Point16 corner1, Point16 corner2,
                                       uint16_t angle, Point16 origin);

// Payload of a Polygon or Polyline of format 0: u16 count, box, points.
inline constexpr size_t kPolyHeaderBytes = 10;
inline constexpr size_t kMaxPolyPoints = (65535 - kPolyHeaderBytes) / 4;

}  // namespace krpls::vector
