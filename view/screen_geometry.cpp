/*
 * Rectangle and row-size arithmetic for drawing views. GetViewFrameRect collects the windows of
 * views activated later than its own and passes them to UncoveredBounds, which calls
 * SubtractRectFromList once per window and boxes what remains. The other functions stand alone and
 * work only on their arguments.
 */
#include "view/screen_geometry.h"

#include <algorithm>
#include <vector>

#include "view/view.h"

namespace krpls::view {

using platform::RECT;

platform::POINT ScaleOffsetToDevice(const RECT& image, const RECT& device) {
  // The extents are 64-bit so that the products below cannot overflow. Image 100..300 on a device
  // 50 wide gives 50 x 100 / 200 = 25; an empty image side leaves its offset 0.
  const int64_t imageWidth = image.right - image.left;
  const int64_t imageHeight = image.bottom - image.top;
  const int64_t deviceWidth = device.right - device.left;
  const int64_t deviceHeight = device.bottom - device.top;
  platform::POINT p{0, 0};
  if (imageWidth != 0) p.x = static_cast<int32_t>(deviceWidth * image.left / imageWidth);
  if (imageHeight != 0) p.y = static_cast<int32_t>(deviceHeight * image.top / imageHeight);
  return p;
}

int SubtractRectFromList(const RECT& rect, const RectList& input, RectList& output) {
  // The output is emptied before the input is read, so the two must be different lists.
  output.count = 0;
  if (input.count <= 0) return 1;
  constexpr int16_t kStopAbove = 56;
  auto add = [&](const RECT& r) {
    if (r.left < r.right && r.top < r.bottom &&
        output.count < static_cast<int16_t>(kRectListCapacity)) {
      output.rects[static_cast<size_t>(output.count++)] = r;
    }
  };
  const int16_t n = std::min<int16_t>(input.count, static_cast<int16_t>(kRectListCapacity));
  // A rectangle adds at most four pieces, so stopping above 56 keeps the output to 60 at most;
  // input after that point is not carried over.
  for (int16_t i = 0; i < n && output.count <= kStopAbove; ++i) {
    const RECT& r = input.rects[static_cast<size_t>(i)];
    const RECT overlap{std::max(r.left, rect.left), std::max(r.top, rect.top),
                       std::min(r.right, rect.right), std::min(r.bottom, rect.bottom)};
    if (overlap.left >= overlap.right || overlap.top >= overlap.bottom) {
      add(r);
      continue;
    }
    // Full-width strips above and below, then the sides between them, so the pieces never overlap.
    // Taking 20,30,60,70 from 0,0,100,100 leaves 0,0,100,30, then 0,70,100,100, then 0,30,20,70
    // and 60,30,100,70. Empty pieces are dropped by add.
    add({r.left, r.top, r.right, overlap.top});
    add({r.left, overlap.bottom, r.right, r.bottom});
    add({r.left, overlap.top, overlap.left, overlap.bottom});
    add({overlap.right, overlap.top, r.right, overlap.bottom});
  }
  return 1;
}

bool UncoveredBounds(const RECT& client, std::span<const RECT> covering, RECT* bounds) {
  RectList lists[2];
  lists[0].count = 1;
  lists[0].rects[0] = client;
  int current = 0;
  for (const RECT& cover : covering) {
    (void)SubtractRectFromList(cover, lists[current], lists[1 - current]);
    // The two lists swap roles, so each cover is cut from what the earlier ones left.
    current = 1 - current;
  }
  const RectList& left = lists[current];
  bool any = false;
  RECT box{};
  for (int16_t i = 0; i < left.count; ++i) {
    const RECT& r = left.rects[static_cast<size_t>(i)];
    if (r.left >= r.right || r.top >= r.bottom) continue;
    if (!any) {
      box = r;
      any = true;
    } else {
      box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
             std::max(box.bottom, r.bottom)};
    }
  }
  if (!any) return false;
  // Only the size is reported, moved to origin 0,0: a 100 x 100 client covered in its top 40 rows
  // gives 0,0,100,60. A cover wholly inside the client does not shrink the box.
  if (bounds) *bounds = {0, 0, box.right - box.left, box.bottom - box.top};
  return true;
}

RECT ScrollExposedRect(const RECT& rect, int32_t delta) {
  // The low word is the horizontal shift and the high word the vertical, both signed; the vertical
  // one counts only when the horizontal is 0. With delta 0xFFF60000 dy is -10, and the strip is
  // the top 10 rows.
  const auto dx = static_cast<int16_t>(delta & 0xFFFF);
  const auto dy = static_cast<int16_t>((static_cast<uint32_t>(delta) >> 16) & 0xFFFF);
  RECT r = rect;
  if (dx > 0) {
    r.left = rect.right - dx;
  } else if (dx < 0) {
    r.right = rect.left - dx;
  } else if (dy > 0) {
    r.top = rect.bottom - dy;
  } else if (dy < 0) {
    r.bottom = rect.top - dy;
  }
  return r;
}

int GetViewFrameRect(const View* view, RECT* out) {
  if (!view || !platform::IsWindowVisible(view->windowHandle)) return 0;
  RECT client{};
  if (!platform::GetWindowRect(view->windowHandle, &client)) return 0;
  const int frameX = platform::GetSystemMetrics(platform::SM_CXFRAME);
  const int frameY = platform::GetSystemMetrics(platform::SM_CYFRAME);
  int right = frameX;
  int bottom = frameY;
  if (view->flags[0] & kViewVertBar) right += platform::GetSystemMetrics(platform::SM_CXVSCROLL) - 1;
  if (view->flags[0] & kViewHorzBar) bottom += platform::GetSystemMetrics(platform::SM_CYHSCROLL) - 1;
  // The window rectangle is cut to its inner area in screen coordinates, the same ones the other
  // windows' rectangles use below.
  client.left += frameX;
  client.top += platform::GetSystemMetrics(platform::SM_CYCAPTION) + frameY - 1;
  client.right -= right;
  client.bottom -= bottom;
  std::vector<RECT> covering;
  const ViewList* list = GetViewList();
  for (int16_t i = 0; list && i < list->count; ++i) {
    const View* other = list->order[i];
    // A higher activation number is taken as lying in front; equal or lower ones cover nothing.
    if (!other || other == view || other->activationNumber <= view->activationNumber) continue;
    RECT r{};
    if (other->windowHandle != platform::kNoWindow &&
        platform::GetWindowRect(other->windowHandle, &r))
      covering.push_back(r);
  }
  RECT bounds{};
  if (!UncoveredBounds(client, covering, &bounds)) return 0;
  if (out) *out = bounds;
  return 1;
}

BandRowLayout MeasureBandRow(uint32_t width, uint32_t bits) {
  BandRowLayout layout;
  const uint64_t rowBits = uint64_t{width} * bits;
  layout.words = static_cast<uint32_t>((rowBits + 15) / 16);
  layout.bytes = 2 * layout.words;
  // An odd word count gets one more word, making the stride a multiple of 4: 100 pixels of 1 bit
  // take 7 words, 14 bytes and a stride of 16.
  layout.stride = layout.bytes + (layout.words % 2 ? 2 : 0);
  return layout;
}

}  // namespace krpls::view
