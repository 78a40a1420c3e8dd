// Small routines of the vector engine: functions of the engine's 16-bit angles (65536 to
// the turn), vector rotation and angle measurement, the rasterizer's work record, the
// band-wise splitting of polygons with more points than a destination takes, and the
// placing of packed raster bands under the pipeline's matrix. Rounding and the 16-bit
// clamp live in vector/fixed16.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "vector/affine.h"
#include "vector/fixed16.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

[[nodiscard]] float SinOfAngle(uint16_t angle);
[[nodiscard]] float CosOfAngle(uint16_t angle);
// (x c + y s, y c - x s).
void RotateVector(float x, float y, float c, float s, float* outX, float* outY);
// The direction of (x, y) in radians, in [0, 2 pi); the axes are taken within 0.0001.
[[nodiscard]] float VectorAngle(float x, float y);
[[nodiscard]] int IsNearZero(float x);
[[nodiscard]] float IntToFloat(int32_t v);
// 1, 0 or -1 as the first point's y is greater than, equal to or less than the second's
// (a SortCompare over Point16).
[[nodiscard]] int CompareByY(const void* a, const void* b);

// The rasterizer's work record: blocks it allocates while it draws.
struct RasterizerRecord {
  uint16_t count;
  void** blocks;  // room for at least one reference
};
// *record = a new record with count 0: 0, or -1007.
[[nodiscard]] Result AllocRasterizerRecord(RasterizerRecord** record);
// Frees each of its count blocks, the array and the record; NULL is accepted.
void FreeRasterizerRecord(RasterizerRecord* record);

// Writes a Polygon of more than `maximum` points as horizontal bands across its whole
// width, each holding the y range of the next maximum - maximum / 3 sorted points
// (widened by 1), clipped with ClipPolygonToRect into the header's OpFile. 0, -1007, or
// the first error of a band's clip.
[[nodiscard]] Result SplitLargePolygon(engine::ImageHeader* header, size_t count,
                                       const Point16* points, uint16_t maximum);

// Each source byte gives its high nibble, then its low nibble: 2 x count bytes out.
void ExpandNibbles(const uint8_t* source, uint8_t* destination, size_t count);

// Moves a PackedBand's position (x0, first row) through the matrix in place. A band of
// 4 bits per pixel is also written to the header's OpFile as two 8-bit bands, its upper
// (rows + 1) / 2 rows and the rest, and *replaced is set: the caller must not forward
// the 4-bit band as well. 0, -1105 for a payload shorter than its rows, -1104 when a
// half does not fit one item, -1007, or the OpFile's error.
[[nodiscard]] Result PlacePackedBand(engine::ImageHeader* header, const AffineMatrix& matrix,
                                     std::span<uint8_t> payload, bool* replaced);

}  // namespace krpls::vector
