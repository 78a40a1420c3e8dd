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
struct FloatPoint3;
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

// The real counterparts, on points of three f32 (z carried, never clipped). Outcode 1
// when x is not >= xmin, so a NaN lies outside.
[[nodiscard]] uint8_t ComputeFloatOutcode(const engine::FloatPoint3& p,
                                          const engine::FloatPoint3& corner1,
                                          const engine::FloatPoint3& corner2);
// out takes b whole, then the coordinate on the edge unless a-b runs along it.
void IntersectFloatVerticalEdge(const engine::FloatPoint3& a, const engine::FloatPoint3& b,
                                engine::FloatPoint3* out, float x);
void IntersectFloatHorizontalEdge(const engine::FloatPoint3& a, const engine::FloatPoint3& b,
                                  engine::FloatPoint3* out, float y);
[[nodiscard]] int ClipFloatLineToRect(engine::FloatPoint3* p0, engine::FloatPoint3* p1,
                                      engine::FloatPoint3 corner1, engine::FloatPoint3 corner2,
                                      uint16_t angle, const engine::FloatPoint3& origin);
// As ClipPolygonToRect, writing a format-0xB000 item (u16 count, box corners with z 0,
// points of 12 bytes); a crossing takes the z of the vertex being processed, and ends
// within 0.001 of each other need no closing edge.
[[nodiscard]] Result ClipFloatPolygonToRect(engine::ImageHeader* header, uint16_t opWord,
                                            const engine::FloatPoint3* points, size_t n,
                                            engine::FloatPoint3 corner1,
                                            engine::FloatPoint3 corner2, uint16_t angle,
                                            float originX, float originY);

// Payload of a Polygon or Polyline of format 0: u16 count, box, points.
inline constexpr size_t kPolyHeaderBytes = 10;
inline constexpr size_t kMaxPolyPoints = (65535 - kPolyHeaderBytes) / 4;
inline constexpr size_t kFloatPolyHeaderBytes = 26;
inline constexpr size_t kMaxFloatPolyPoints = (65535 - kFloatPolyHeaderBytes) / 12;

}  // namespace krpls::vector
