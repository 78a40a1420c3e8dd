// Lotus PIC: chart pictures of a fixed 17-byte header and one-byte opcodes with
// big-endian coordinates on a plane of 3200 x 2311 units: polygons, polylines, moves,
// lines, text with its direction and alignment, the character height and 16 pens.
#pragma once

#include <cstdint>

#include "engine/filter_driver.h"

namespace krpls::formats {

inline constexpr int32_t kLotusPicWidth = 3200;
inline constexpr int32_t kLotusPicHeight = 2311;
inline constexpr char kLotusPicPenColorOption[] = "PICP";  // + pen: RRGGBB
inline constexpr char kLotusPicPenWidthOption[] = "PICW";  // + pen: line width
inline constexpr char kLotusPicFlavourOption[] = "PICFLAV";  // present: open polygons

extern engine::FilterDriver lotusPicReaderDriver;
extern engine::FilterDriver lotusPicWriterDriver;

}  // namespace krpls::formats
