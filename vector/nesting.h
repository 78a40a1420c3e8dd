// The fill of a polygon set by the even-odd rule as plain polygons: contours that stand
// alone are written as they are, and each outermost contour with others inside it is cut
// together with them along horizontal lines into simple pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

// Relation of contour i to contour j, in i's row.
inline constexpr uint16_t kRelationUndecided = 0;
inline constexpr uint16_t kRelationBoxesApart = 15;
inline constexpr uint16_t kRelationInside = 255;     // i lies inside j
inline constexpr uint16_t kRelationContains = 0xFF00;  // i contains j

inline constexpr uint16_t kContourWrittenAlone = 0x0002;

struct PolygonSetEntry {
  const uint8_t* polygon;  // a Polygon payload: u16 n, box, n points
  uint16_t flags;          // kContourWrittenAlone once written unchanged
  uint16_t* relations;     // one per contour of the set, zero on entry
};

// Writes the set's fill as Polygon items to the header's OpFile. Contours are assumed
// not to cross each other. 0, -1007 when memory runs out, or the OpFile's error; what
// was written stays. The caller owns the entries, polygons and rows.
[[nodiscard]] Result NestPolygons(engine::ImageHeader* dst, PolygonSetEntry* entries, size_t count);

}  // namespace krpls::vector
