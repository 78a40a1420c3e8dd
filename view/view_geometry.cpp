/*
 * Works out the numbers that place a page in a view: zoom snapping, the clamp to the page, thumb
 * positions, rotation and angles. Results come back by value or by overwriting the reference and
 * pointer arguments. Both snapping functions search the zoom table through one helper and then
 * choose between two neighbouring steps, while the clamp takes its rectangles from the truncating
 * conversion.
 */
#include "view/view_geometry.h"

#include <cmath>

namespace krpls::view {

namespace {

constexpr size_t kLastStep = kZoomSteps.size() - 1;

// The first step at or above n, never past the last.
size_t FirstStepAtLeast(double n) {
  size_t i = 0;
  while (i < kLastStep && kZoomSteps[i] < n) ++i;
  return i;
}

}  // namespace

void RotatePointSinCos(double s, double c, double& x, double& y) {
  // Both results need the old x and y, so neither is written until both are known.
  const double nx = x * c + y * s;
  const double ny = y * c - x * s;
  x = nx;
  y = ny;
}

void SolveAxisScale(double s, double c, double& P, double& Q, double k) {
  c = std::fabs(c);
  s = std::fabs(s);
  double x = 0;
  if (std::fabs(c - s) < 0.1) {
    // With y = k x the equation for P alone gives x, and Q is not read.
    const double d = k * s + c;
    x = d != 0 ? P / d : P;
  } else {
    // Solves P = x c + y s and Q = x s + y c: s = 0.6, c = 0.8, P = 11, Q = 10 give x = 2.8 / 0.28
    // = 10, then y = (11 - 8) / 0.6 = 5.
    x = (P * c - Q * s) / (c * c - s * s);
  }
  const double y = s != 0 ? (P - x * c) / s : Q / c;
  P = x;
  Q = y;
}

double SnapZoomToStep(double ratio) {
  const bool up = ratio > 1;
  // A reduction is searched by its inverse, so both directions share the rising table: 0.3 becomes
  // 3.33, rounds to 3 and finds step 4.
  const double n = std::trunc(RoundHalfAwayFromZero(up ? ratio : 1 / ratio));
  const size_t i = FirstStepAtLeast(n);
  if (up) {
    // The last step has no neighbour, so i + 1 must not be read for it.
    if (i == kLastStep) return kZoomSteps[kLastStep];
    const double s1 = kZoomSteps[i];
    const double s2 = kZoomSteps[i + 1];
    return (s1 + s2) * 0.5 <= ratio ? s2 : s1;
  }
  if (i == kLastStep) return 1.0 / kZoomSteps[kLastStep];
  const double s1 = 1.0 / kZoomSteps[i];
  const double s2 = 1.0 / kZoomSteps[i + 1];
  return (s1 + s2) * 0.5 < ratio ? s1 : s2;
}

int32_t SnapFitToZoomStep(int32_t imageSize, int32_t boxSize) {
  if (boxSize == 0) return 0;
  if (imageSize == 0) return boxSize;
  const double a = imageSize;
  const double b = boxSize;
  const bool enlarge = b > a;
  const double ratio = std::trunc(enlarge ? b / a : a / b);
  const size_t i = FirstStepAtLeast(ratio);
  if (i == kLastStep) return boxSize;
  double chosen = 0;
  if (enlarge) {
    const float c1 = static_cast<float>(a * kZoomSteps[i]);
    const float c2 = static_cast<float>(a * kZoomSteps[i + 1]);
    chosen = (c1 + c2) * 0.5 > b ? c1 : c2;
  } else {
    const float c1 = static_cast<float>(a / kZoomSteps[i]);
    const float c2 = static_cast<float>(a / kZoomSteps[i + 1]);
    // Image 100 in a box of 37 truncates to ratio 2, so 50 and 25 compete; their mean 37.5 is not
    // below 37 and 25 wins. A tie takes the smaller size here, the larger when enlarging.
    chosen = (c1 + c2) * 0.5 >= b ? c2 : c1;
  }
  return RoundToInt32(chosen);
}

platform::RECT TruncatedWindowRect(const VisibleWindow& window) {
  auto clampTrunc = [](double v) {
    const double r = std::trunc(v);
    // NaN is unequal to itself and gives 0; the two limits below matter because casting an
    // out-of-range double is undefined.
    if (!(r == r)) return int32_t{0};
    if (r < INT32_MIN) return INT32_MIN;
    if (r > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(r);
  };
  return {clampTrunc(window.x0), clampTrunc(window.y0), clampTrunc(window.x0 + window.w),
          clampTrunc(window.y0 + window.h)};
}

platform::RECT RoundedWindowRect(const VisibleWindow& window) {
  const int32_t left = RoundToInt32(window.x0);
  const int32_t top = RoundToInt32(window.y0);
  // The width is rounded apart from the left edge, so moving the window by a fraction never
  // changes its size.
  return {left, top, RoundToInt32(left + RoundHalfAwayFromZero(window.w)),
          RoundToInt32(top + RoundHalfAwayFromZero(window.h))};
}

void ClampWindowToPage(const PageBounds& page, VisibleWindow& window, platform::RECT* rect) {
  const platform::RECT r = rect ? *rect : TruncatedWindowRect(window);
  // Summed in 64 bits, since origin plus size can pass the int32_t range.
  const int64_t pageRight = int64_t{page.px} + page.pW;
  const int64_t pageBottom = int64_t{page.py} + page.pH;
  if (int64_t{r.right} - r.left > page.pW || int64_t{r.bottom} - r.top > page.pH) {
    window = {double(page.px), double(page.py), double(page.pW), double(page.pH)};
    if (rect) *rect = TruncatedWindowRect(window);
    return;
  }
  int64_t dx = 0;
  if (page.px > r.left) {
    dx = int64_t{page.px} - r.left;
  } else if (pageRight < r.right) {
    dx = pageRight - r.right;
  }
  int64_t dy = 0;
  if (page.py > r.top) {
    dy = int64_t{page.py} - r.top;
  } else if (pageBottom < r.bottom) {
    dy = pageBottom - r.bottom;
  }
  // The shift is in whole units, so the fraction survives: on a page 0 to 100, a rect 90 to 120
  // gives dx = -20 and x0 = 90.5 becomes 70.5.
  window.x0 += static_cast<double>(dx);
  window.y0 += static_cast<double>(dy);
  if (rect) *rect = TruncatedWindowRect(window);
}

int32_t ScrollThumbPosition(double origin, double extent, int32_t pageOrigin, int32_t pageSize,
                            int32_t low, int32_t high) {
  // Tested before the end, so a page that shows whole gives low.
  if (origin <= pageOrigin) return low;
  if (origin + extent >= double(pageOrigin) + pageSize) return high;
  const double span = pageSize - extent;
  if (span <= 0) return low;
  return static_cast<int32_t>(std::trunc((origin - pageOrigin) / span * (double(high) - low)));
}

double RescaleExtent(double extent, int32_t oldSize, int32_t newSize) {
  if (oldSize == 0) return extent;
  return extent / oldSize * newSize;
}

double NormaliseViewAngle(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  // fmod keeps the sign and leaves less than two turns, so at most one pass of a loop below
  // follows: 800 becomes 80.
  degrees = std::fmod(degrees, 720.0);
  while (degrees > 360) degrees -= 360;
  while (degrees < -360) degrees += 360;
  if (degrees == 360 || degrees == -360) return 0;
  return degrees;
}

}  // namespace krpls::view
