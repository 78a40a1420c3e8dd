// The size of a new raster image window: what the frame allowances grow by so that the
// client area shows the picture whole, fitted to the MDI client, or with scroll bars.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::view {

struct RasterWindowSizeInput {
  int32_t sourceWidth;  // the source header's size
  int32_t sourceHeight;
  int32_t headerWidth;  // the destination header's size (after the output geometry)
  int32_t headerHeight;
  int32_t maxWidth;  // the room for the client area in the MDI client
  int32_t maxHeight;
  int32_t frameWidth;  // the frame allowances the window size grows from
  int32_t frameHeight;
  bool scaleToWindow;
  bool pageInWidth;
  bool powerOfTwoZoom;
};

struct RasterWindowSize {
  int32_t cx;  // the window size
  int32_t cy;
  int32_t headerWidth;  // the destination header's size, changed by page in width
  int32_t headerHeight;
  bool horizontalBar;
  bool verticalBar;
};

// 0, or -1017 for a source without width or height (nothing to size to). A room under
// one pixel counts as one. scrollBarWidth / scrollBarHeight are SM_CXVSCROLL and
// SM_CYHSCROLL: a bar's width is added to the window when it still fits the room.
[[nodiscard]] Result ComputeRasterWindowSize(const RasterWindowSizeInput& in, int32_t scrollBarWidth,
                                             int32_t scrollBarHeight, RasterWindowSize* out);

// A vector page of w x h units fitted to a room of maxW x maxH pixels at its own
// proportion: in width when it is wider than the room or shown in width, else in
// height; sides at least 1. A page in width higher than the room needs a vertical bar.
struct VectorPageFit {
  int32_t width;
  int32_t height;
  bool verticalBar;
};
[[nodiscard]] VectorPageFit FitVectorPage(double w, double h, int32_t maxW, int32_t maxH, bool pageInWidth);

// The size of a new vector window: the page keeps its proportion and fills the room in
// one direction, in width when it is wider than the room or shown in width; a page in
// width higher than the room gets a vertical bar. The header size is the whole page at
// the window's scale. Same input and errors as the raster rule (the header sizes and
// scale to window are not read).
[[nodiscard]] Result ComputeVectorWindowSize(const RasterWindowSizeInput& in, int32_t scrollBarWidth,
                                             RasterWindowSize* out);

}  // namespace krpls::view
