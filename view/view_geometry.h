// The arithmetic that keeps a view's visible window (image units) and its device
// rectangle consistent: zoom steps, fitted sizes, the page clamp, scroll thumbs and the
// rotation primitives. Everything here is a pure function; the functions that apply it
// to a View are in view/view.h.
#pragma once

#include <array>
#include <cstdint>

#include "core/rounding.h"
#include "platform/win.h"

namespace krpls::view {

using core::RotatedExtent;
using core::RoundHalfAwayFromZero;
using core::RoundToInt32;

// Zoom factors are powers of two, 1 to 8192 (or their inverses when reducing).
inline constexpr std::array<uint16_t, 14> kZoomSteps = {1,   2,   4,    8,    16,   32,   64,
                                                        128, 256, 512, 1024, 2048, 4096, 8192};

// Degrees to radians with the constant the stored geometry was computed with.
inline constexpr double kRadiansPerDegree = 6.2831853 / 360.0;

// The visible window of a view: the part of the page shown, in image units.
struct VisibleWindow {
  double x0;
  double y0;
  double w;
  double h;
};

// The page a view shows: origin and size in image units.
struct PageBounds {
  int32_t px;
  int32_t py;
  int32_t pW;
  int32_t pH;
};

// x' = x c + y s, y' = y c - x s.
void RotatePointSinCos(double s, double c, double& x, double& y);

// The unturned extents whose bounding box turned by (s, c) is P x Q. Close to 45
// degrees the system is singular, so the aspect k (height / width) fixes the shape.
void SolveAxisScale(double s, double c, double& P, double& Q, double k);

// The zoom step nearest the ratio: 2.4 gives 2, 2.5 and 3 give 4, 0.3 gives 0.25; at
// most 8192 and at least 1 / 8192.
[[nodiscard]] double SnapZoomToStep(double ratio);

// A size near box whose ratio to the image size is a zoom step: with image 100, box 150
// gives 200 and 140 gives 100. A box of 0 gives 0; an image of 0 or a box 8192 times the
// image or more gives the box unchanged.
[[nodiscard]] int32_t SnapFitToZoomStep(int32_t imageSize, int32_t boxSize);

// The visible window's rectangle, each edge truncated.
[[nodiscard]] platform::RECT TruncatedWindowRect(const VisibleWindow& window);

// {round(x0), round(y0), round(x0) + round(w), round(y0) + round(h)}.
[[nodiscard]] platform::RECT RoundedWindowRect(const VisibleWindow& window);

// Keeps the visible window inside the page: a window (or rect, when given) wider or
// higher than the page becomes the whole page, else it is shifted back inside. rect,
// when given, is the window to test and comes back as the window's new rectangle.
void ClampWindowToPage(const PageBounds& page, VisibleWindow& window, platform::RECT* rect);

// A scroll thumb for a window of extent at origin over a page of pageSize at
// pageOrigin, on the range low..high: low when the page's start shows, high when its
// end shows, else in proportion.
[[nodiscard]] int32_t ScrollThumbPosition(double origin, double extent, int32_t pageOrigin,
                                          int32_t pageSize, int32_t low, int32_t high);

// extent scaled by newSize / oldSize; unchanged when oldSize is 0 (nothing to scale by).
[[nodiscard]] double RescaleExtent(double extent, int32_t oldSize, int32_t newSize);

// The angle brought into -360..360, with a whole turn as 0: 360 gives 0, -450 gives -90.
[[nodiscard]] double NormaliseViewAngle(double degrees);

}  // namespace krpls::view
