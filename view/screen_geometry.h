// Geometry of the screen output: image offsets in device units, the uncovered part of a
// view window, and the row layout of a printer band.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/win.h"

namespace krpls::view {

struct View;

// The image rectangle's origin scaled to the device rectangle's size (truncating); an
// empty image rectangle gives 0 on its axis.
[[nodiscard]] platform::POINT ScaleOffsetToDevice(const platform::RECT& image,
                                                  const platform::RECT& device);

inline constexpr size_t kRectListCapacity = 60;
struct RectList {
  int16_t count = 0;
  std::array<platform::RECT, kRectListCapacity> rects{};
};

// output = input minus rect: rectangles clear of it are copied, the others replaced by
// their non-empty parts above, below, left and right of the overlap. The walk stops
// once the output holds more than 56 rectangles (never past the list's capacity).
int SubtractRectFromList(const platform::RECT& rect, const RectList& input, RectList& output);

// The part of client left uncovered by the covering rectangles: true and the size of
// its bounding box as {0, 0, width, height}, or false when nothing shows.
[[nodiscard]] bool UncoveredBounds(const platform::RECT& client,
                                   std::span<const platform::RECT> covering,
                                   platform::RECT* bounds);

// The strip of rect a scroll by (dx, dy) uncovers: dx first (right edge for dx > 0,
// left for dx < 0), else dy (bottom, top); no delta gives the whole rectangle. delta
// holds dx in its low and dy in its high 16 bits.
[[nodiscard]] platform::RECT ScrollExposedRect(const platform::RECT& rect, int32_t delta);

// The uncovered part of a view window, as {0, 0, width, height} of its bounding box:
// 1, or 0 when the window is hidden or wholly covered by views activated after it.
[[nodiscard]] int GetViewFrameRect(const View* view, platform::RECT* out);

// A printer band row of width pixels at depth bits: 16-bit words, bytes, and the stride
// (bytes rounded up to a multiple of 4).
struct BandRowLayout {
  uint32_t words = 0;
  uint32_t bytes = 0;
  uint32_t stride = 0;
};
[[nodiscard]] BandRowLayout MeasureBandRow(uint32_t width, uint32_t bits);

}  // namespace krpls::view
