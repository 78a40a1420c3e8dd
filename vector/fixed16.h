// The vector engine's one clamp to 16-bit coordinates and its one rounding of reals to
// them. Points that leave the 16-bit range are held at its edge (-32767..32767) instead
// of wrapping, so a figure pushed off the page stays on its side of it.
#pragma once

#include <cstdint>

namespace krpls::vector {

inline constexpr int32_t kCoordMin = -32767;
inline constexpr int32_t kCoordMax = 32767;

// A point of two i16 coordinates, the form of every format-0 payload point.
struct Point16 {
  int16_t x = 0;
  int16_t y = 0;
  friend constexpr bool operator==(const Point16&, const Point16&) = default;
};

[[nodiscard]] constexpr int16_t ClampToShort(int64_t v) {
  if (v < kCoordMin) return static_cast<int16_t>(kCoordMin);
  if (v > kCoordMax) return static_cast<int16_t>(kCoordMax);
  return static_cast<int16_t>(v);
}

// Rounds half away from zero (0.5 added to positive values, taken from negative ones,
// then truncated), held to -32767..32767; NaN gives 0.
[[nodiscard]] int16_t RoundFloatToShort(double v);
// Truncated toward zero, held to -32767..32767; NaN gives 0.
[[nodiscard]] int16_t TruncFloatToShort(double v);
// A double as a float, held to the float range (NaN stays NaN).
[[nodiscard]] float NarrowToFloat(double v);
// The same into 32 bits, held to the int32 range.
[[nodiscard]] int32_t RoundFloatToLong(double v);

}  // namespace krpls::vector
