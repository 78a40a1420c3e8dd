/*
 * Sizes new windows by pure arithmetic on the input, starting from the frame allowances and adding
 * the client area. The raster rule either scales the source into the room or keeps the header's
 * size and adds bars where it overflows. The vector rule leaves the proportion to FitVectorPage
 * and adds the frame and bar itself. On an error the output is left unwritten.
 */
#include "view/window_size.h"

#include <algorithm>
#include <cmath>

#include "view/view_geometry.h"

namespace krpls::view {

Result ComputeRasterWindowSize(const RasterWindowSizeInput& in, int32_t scrollBarWidth,
                               int32_t scrollBarHeight, RasterWindowSize* out) {
  if (in.sourceWidth <= 0 || in.sourceHeight <= 0) return kErrSourceCorrupt;
  // The sizes below divide by the room; an MDI client smaller than the frame still
  // gets a window of one pixel.
  int32_t maxW = std::max<int32_t>(in.maxWidth, 1);
  int32_t maxH = std::max<int32_t>(in.maxHeight, 1);
  RasterWindowSize size{in.frameWidth, in.frameHeight, in.headerWidth, in.headerHeight, false, false};
  const double w = in.sourceWidth;
  const double h = in.sourceHeight;
  const bool fits = in.sourceWidth <= maxW && in.sourceHeight <= maxH;
  if (in.scaleToWindow && !fits) {
    // Width limits the fit when the height it implies stays under maxH: 2000 x 1000 in 800 x 600
    // gives 1333 < 2000, so the client is 800 x 400.
    if (h * maxW / maxH < w) {
      if (in.powerOfTwoZoom) maxW = SnapFitToZoomStep(in.sourceWidth, maxW);
      size.cx += maxW;
      size.cy += static_cast<int32_t>(std::trunc(maxW / w * h + 0.5));
    } else {
      if (in.powerOfTwoZoom) maxH = SnapFitToZoomStep(in.sourceHeight, maxH);
      size.cy += maxH;
      size.cx += static_cast<int32_t>(std::trunc(maxH / h * w + 0.5));
    }
    *out = size;
    return kOk;
  }
  if (!in.scaleToWindow && in.pageInWidth && size.headerWidth > maxW) {
    if (in.powerOfTwoZoom) maxW = std::max<int32_t>(SnapFitToZoomStep(size.headerWidth, maxW), 1);
    size.headerHeight = RoundToInt32(double(size.headerHeight) * maxW / size.headerWidth);
    size.headerWidth = maxW;
  }
  // Bars are decided after page in width has shrunk the header, so a page just fitted gets no
  // horizontal bar.
  size.verticalBar = size.headerHeight > maxH;
  size.cy += size.verticalBar ? maxH : size.headerHeight;
  size.horizontalBar = size.headerWidth > maxW;
  size.cx += size.horizontalBar ? maxW : size.headerWidth;
  // The sum already includes the frame; when it exceeds the room, the window is not widened for
  // the bar.
  if (size.verticalBar && size.cx + scrollBarWidth - 1 <= maxW) size.cx += scrollBarWidth - 1;
  if (size.horizontalBar && size.cy + scrollBarHeight - 1 <= maxH) size.cy += scrollBarHeight - 1;
  *out = size;
  return kOk;
}

// Divides by w or h, so both must be positive; ComputeVectorWindowSize rejects other sizes first.
VectorPageFit FitVectorPage(double w, double h, int32_t maxW, int32_t maxH, bool pageInWidth) {
  maxW = std::max<int32_t>(maxW, 1);
  maxH = std::max<int32_t>(maxH, 1);
  VectorPageFit fit{maxW, maxH, false};
  // A 1000 x 2000 page in 800 x 600 becomes 300 x 600, or 800 x 1600 with a bar when shown in
  // width.
  if (h * maxW / maxH < w || pageInWidth) {
    fit.height = std::max<int32_t>(1, static_cast<int32_t>(std::trunc(maxW / w * h + 0.5)));
    fit.verticalBar = pageInWidth && fit.height > maxH;
  } else {
    fit.width = std::max<int32_t>(1, static_cast<int32_t>(std::trunc(maxH / h * w + 0.5)));
  }
  return fit;
}

Result ComputeVectorWindowSize(const RasterWindowSizeInput& in, int32_t scrollBarWidth,
                               RasterWindowSize* out) {
  if (in.sourceWidth <= 0 || in.sourceHeight <= 0) return kErrSourceCorrupt;
  const VectorPageFit fit =
      FitVectorPage(in.sourceWidth, in.sourceHeight, in.maxWidth, in.maxHeight, in.pageInWidth);
  RasterWindowSize size{in.frameWidth, in.frameHeight, fit.width, fit.height, false, fit.verticalBar};
  size.cx += fit.width;
  // With a bar the window stops at the room's height while headerHeight keeps the whole page.
  size.cy += fit.verticalBar ? std::max<int32_t>(in.maxHeight, 1) : fit.height;
  if (size.verticalBar && size.cx + scrollBarWidth - 1 <= in.maxWidth) size.cx += scrollBarWidth - 1;
  *out = size;
  return kOk;
}

}  // namespace krpls::view
