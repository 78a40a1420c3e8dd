// Rounding and rotation primitives shared by the raster processing and the view
// geometry, so every layer rounds and turns the same way.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace krpls::core {

// x rounded to a whole number, halves away from zero, as a 32-bit integer (values
// beyond its range are held at its ends; NaN gives 0).
[[nodiscard]] inline double RoundHalfAwayFromZero(double x) {
  double r = x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5);
  if (!(r == r)) return 0;
  if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<double>(static_cast<int32_t>(r));
}

[[nodiscard]] inline int32_t RoundToInt32(double x) {
  return static_cast<int32_t>(RoundHalfAwayFromZero(x));
}

// The bounding box of a w x h rectangle turned by the angle of sine s and cosine c.
inline void RotatedExtent(double s, double c, double& w, double& h) {
  const double ac = std::fabs(c);
  const double as = std::fabs(s);
  const double width = ac * w + as * h;
  const double height = ac * h + as * w;
  w = width;
  h = height;
}

}  // namespace krpls::core
