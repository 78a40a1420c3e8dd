#include "formats/tiff_fax/palette_depth.h"

#include <algorithm>
#include <array>

namespace krpls::formats {

int16_t PaletteLevelBits(int16_t count, const uint8_t* rgb) {
  std::array<bool, 256> present{};
  for (int16_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) present[rgb[3 * i + c]] = true;
  }
  int gap = 256;
  int previous = 0;
  for (int level = 1; level < 256; ++level) {
    if (!present[level]) continue;
    gap = std::min(gap, level - previous);
    previous = level;
  }
  // Each halving of the gap needs one more bit, up to 8.
  int16_t bits = 8;
  for (int limit = 2; limit < 256 && gap >= limit; limit *= 2) --bits;
  return bits;
}

}  // namespace krpls::formats
