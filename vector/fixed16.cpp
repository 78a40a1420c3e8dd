/*
 * Tests for NaN and for the range ends before the casts to integers, because in C++ casting a
 * double that the target type cannot hold is undefined.
 */
#include "vector/fixed16.h"

#include <cmath>
#include <cstdint>

namespace krpls::vector {

int16_t RoundFloatToShort(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kCoordMax) return static_cast<int16_t>(kCoordMax);
  if (v <= kCoordMin) return static_cast<int16_t>(kCoordMin);
  return ClampToShort(static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5));
}

int16_t TruncFloatToShort(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kCoordMax) return static_cast<int16_t>(kCoordMax);
  if (v <= kCoordMin) return static_cast<int16_t>(kCoordMin);
  return static_cast<int16_t>(v);
}

float NarrowToFloat(double v) {
  constexpr double kLargest = 3.4028234663852886e38;
  // NaN fails both comparisons and so reaches the last cast, which keeps it.
  if (v > kLargest) return static_cast<float>(kLargest);
  if (v < -kLargest) return static_cast<float>(-kLargest);
  return static_cast<float>(v);
}

int32_t RoundFloatToLong(double v) {
  if (std::isnan(v)) return 0;
  const double rounded = v >= 0 ? v + 0.5 : v - 0.5;
  // The test comes after the rounding, so 2147483646.5 becomes 2147483647 and gives INT32_MAX.
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

}  // namespace krpls::vector
