// Bits per colour component that keep every level of a palette distinct, for writers
// that store components rather than indices.
#pragma once

#include <cstdint>

namespace krpls::formats {

// 1 to 8 for `count` RGB triples at `rgb` (the three components share one set of levels):
// the smallest gap between consecutive levels present, counting up from level 0 whether
// or not 0 is present, decides: below 2 gives 8, below 4 gives 7, ..., below 128 gives
// 2, else 1. A count of 0 or less reads nothing and gives 1.
[[nodiscard]] int16_t PaletteLevelBits(int16_t count, const uint8_t* rgb);

}  // namespace krpls::formats
