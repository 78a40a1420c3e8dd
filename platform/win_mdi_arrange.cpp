// Cascade, tile and icon arrangement of an MDI client's children.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform::detail {

namespace {

constexpr int kIconSize = 36;

bool Minimised(HWND child) {
  return IsIconic(child);
}

}  // namespace

void ArrangeMdiChildren(HWND mdiClient, uint32_t message) {
  RECT area{};
  GetClientRect(mdiClient, &area);
  std::vector<HWND> open, icons;
  for (HWND child : MdiChildren(mdiClient)) {
    if (!IsWindowVisible(child)) continue;
    (Minimised(child) ? icons : open).push_back(child);
  }
  if (message == WM_MDIICONARRANGE || !icons.empty()) {
    // Icons in a row along the bottom, left to right in creation order.
    int x = 0;
    for (HWND icon : icons) {
      MoveWindow(icon, x, area.bottom - kIconSize, kIconSize, kIconSize, true);
      x += kIconSize;
    }
  }
  if (message == WM_MDIICONARRANGE || open.empty()) return;
  int bottom = icons.empty() ? area.bottom : std::max(area.top + 1, area.bottom - kIconSize);
  int width = area.right - area.left;
  int height = bottom - area.top;
  if (message == WM_MDICASCADE) {
    // Oldest at the back; each next one a caption's height further in.
    const int step = GetSystemMetrics(SM_CYCAPTION);
    const int count = static_cast<int>(open.size());
    const int cx = std::max(1, width - step * (count - 1));
    const int cy = std::max(1, height - step * (count - 1));
    for (int i = 0; i < count; ++i) {
      HWND child = open[size_t(i)];
      MoveWindow(child, area.left + i * step, area.top + i * step, cx, cy, true);
      SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    return;
  }
  // Tile: as many columns as the square root, the rows of the last columns filled first.
  const int count = static_cast<int>(open.size());
  const int columns = std::max(1, static_cast<int>(std::sqrt(double(count))));
  int placed = 0;
  for (int column = 0; column < columns; ++column) {
    const int rows = (count - placed) / (columns - column);
    const int left = area.left + width * column / columns;
    const int right = area.left + width * (column + 1) / columns;
    for (int row = 0; row < rows; ++row, ++placed) {
      const int top = area.top + height * row / rows;
      const int low = area.top + height * (row + 1) / rows;
      MoveWindow(open[size_t(placed)], left, top, std::max(1, right - left), std::max(1, low - top),
                 true);
    }
  }
}

}  // namespace krpls::platform::detail
