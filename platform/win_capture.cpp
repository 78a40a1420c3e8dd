// Screen-wide services of a capture. Headless the screen is the layer's own windows, so
// everything is answered from its records; a backend that sees more (X11: the root window
// and other programs) answers through its hooks first.
#include "platform/win_capture.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi_internal.h"
#include "platform/headless.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

struct HotkeyWatch {
  uint16_t keys[3] = {};
  HWND window{};
  uint32_t message = 0;
  bool held[256] = {};
};

HotkeyWatch& Watch() {
  static HotkeyWatch watch;
  return watch;
}

constexpr char kPopupMenuClass[] = "#32768";

// Other programs' windows of the last enumeration; their handles name slot 0 of the
// layer's table, which no window of ours ever holds.
std::vector<detail::ScreenWindow>& ForeignWindows() {
  static std::vector<detail::ScreenWindow> windows;
  return windows;
}

HWND ForeignHandle(size_t index) {
  return static_cast<HWND>(static_cast<uint32_t>((index + 1) << 16));
}

const detail::ScreenWindow* Foreign(HWND hwnd) {
  const auto value = static_cast<uint32_t>(hwnd);
  if ((value & 0xFFFF) != 0 || value == 0) return nullptr;
  const size_t index = (value >> 16) - 1;
  return index < ForeignWindows().size() ? &ForeignWindows()[index] : nullptr;
}

bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The arrow of the system cursor, for a pointer the layer has no image of.
constexpr const char* kArrowRows[] = {
    "#...........", "##..........", "#o#.........", "#oo#........", "#ooo#.......",
    "#oooo#......", "#ooooo#.....", "#oooooo#....", "#ooooooo#...", "#oooooooo#..",
    "#ooooo#####.", "#oo#oo#.....", "#o#.#oo#....", "##..#oo#....", "#....#oo#...",
    ".....#oo#...", "......#oo#..", "......#oo#..", ".......##...",
};

void SetMaskBit(uint8_t* mask, int row, int column, bool on) {
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (column % 8));
  uint8_t& byte = mask[row * 4 + column / 8];
  byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// A pixel of the picture: 't' transparent, 'w' white, 'b' black.
template <typename PixelKind>
void FillShape(PointerShape* shape, int width, int height, PixelKind kind) {
  std::memset(shape->andMask, 0xFF, sizeof shape->andMask);
  std::memset(shape->xorMask, 0, sizeof shape->xorMask);
  for (int y = 0; y < height && y < 32; ++y) {
    for (int x = 0; x < width && x < 32; ++x) {
      const char k = kind(x, y);
      if (k == 't') continue;
      SetMaskBit(shape->andMask, y, x, false);
      SetMaskBit(shape->xorMask, y, x, k == 'w');
    }
  }
}

}  // namespace

namespace detail {

bool TakeHotkeyKey(uint16_t virtualKey, bool down) {
  HotkeyWatch& w = Watch();
  if (virtualKey < 256) w.held[virtualKey] = down;
  if (w.window == kNoWindow || !down) return false;
  int last = -1;
  for (int i = 0; i < 3; ++i)
    if (w.keys[i]) last = i;
  if (last < 0 || w.keys[last] != virtualKey) return false;
  for (int i = 0; i < last; ++i) {
    const uint16_t key = w.keys[i];
    if (key && (key >= 256 || !w.held[key])) return false;
  }
  FireHotkey();
  return true;
}

void FireHotkey() {
  const HotkeyWatch& w = Watch();
  if (w.window == kNoWindow) return;
  POINT at{};
  GetCursorPos(&at);
  const HWND under = TopLevelWindowFromPoint(at);
  PostMessage(w.window, w.message, static_cast<WPARAM>(static_cast<uint32_t>(under)),
              MAKELPARAM(at.x, at.y));
}

}  // namespace detail

// The screen's top-level windows as the backend sees them, topmost first, other
// programs' windows among ours; false when the backend sees only ours.
bool ScreenOrder(std::vector<HWND>* order) {
  std::vector<detail::ScreenWindow> screen;
  detail::Backend* backend = detail::CurrentBackend();
  if (!backend || !backend->ScreenWindows(&screen)) return false;
  std::vector<detail::ScreenWindow>& foreign = ForeignWindows();
  foreign.clear();
  for (const detail::ScreenWindow& w : screen) {
    if (w.hwnd != kNoWindow) {
      order->push_back(w.hwnd);
      continue;
    }
    foreign.push_back(w);
    order->push_back(ForeignHandle(foreign.size() - 1));
  }
  return true;
}

bool EnumWindows(WNDENUMPROC proc, LPARAM data) {
  if (!proc) return false;
  if (std::vector<HWND> order; ScreenOrder(&order)) {
    for (HWND hwnd : order) {
      if (!IsWindow(hwnd) && !Foreign(hwnd)) continue;
      if (!proc(hwnd, data)) return false;
    }
    return true;
  }
  // A copy: a callback may create or destroy windows.
  const std::vector<HWND> windows = detail::TopLevelWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!IsWindow(*it)) continue;
    if (!proc(*it, data)) return false;
  }
  return true;
}

bool EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM data) {
  detail::WindowRecord* w = detail::FindWindowRecord(parent);
  if (!w || !proc) return false;
  const std::vector<HWND> children = w->children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!IsWindow(*it)) continue;
    if (!proc(*it, data)) return false;
  }
  return true;
}

HWND FindVisibleWindowOfClass(const char* className) {
  const std::vector<HWND>& windows = detail::TopLevelWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (IsWindowVisible(*it) && GetClassName(*it) == className) return *it;
  }
  // Another program's popup menu is a window no window manager placed.
  if (std::string(className) != kPopupMenuClass) return kNoWindow;
  std::vector<HWND> order;
  if (!ScreenOrder(&order)) return kNoWindow;
  for (HWND hwnd : order) {
    const detail::ScreenWindow* foreign = Foreign(hwnd);
    if (foreign && foreign->viewable && foreign->popup) return hwnd;
  }
  return kNoWindow;
}

bool AnyPopup() {
  return FindVisibleWindowOfClass(kPopupMenuClass) != kNoWindow;
}

HWND TopLevelWindowFromPoint(POINT point) {
  const std::vector<HWND>& windows = detail::TopLevelWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    detail::WindowRecord* w = detail::FindWindowRecord(*it);
    if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) continue;
    if (Contains(w->rect, point)) return *it;
  }
  return kNoWindow;
}

bool IsScreenWindowVisible(HWND hwnd) {
  if (const detail::ScreenWindow* foreign = Foreign(hwnd)) return foreign->viewable;
  return IsWindowVisible(hwnd);
}

bool GetWindowScreenRect(HWND hwnd, RECT* rect) {
  if (const detail::ScreenWindow* foreign = Foreign(hwnd)) {
    if (rect) *rect = foreign->rect;
    return rect != nullptr;
  }
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !rect) return false;
  RECT r = w->rect;
  for (HWND parent = w->parent; parent != kNoWindow;) {
    detail::WindowRecord* p = detail::FindWindowRecord(parent);
    if (!p) break;
    const RECT frame = detail::NonClientInsets(*p);
    r.left += p->rect.left + frame.left;
    r.right += p->rect.left + frame.left;
    r.top += p->rect.top + frame.top;
    r.bottom += p->rect.top + frame.top;
    parent = p->parent;
  }
  *rect = r;
  return true;
}

std::vector<uint32_t> DisplayIndexColours() {
  const DisplayMode& mode = GetDisplayMode();
  if (!detail::IsIndexLayout(mode.layout)) return {};
  return detail::LayoutColours(mode.layout, mode.palette);
}

bool RefreshScreenDc() {
  Surface& screen = detail::G().screen;
  Surface grabbed;
  detail::Backend* backend = detail::CurrentBackend();
  if (!backend || !backend->GrabScreen(&grabbed)) grabbed = ComposeScreen();
  if (grabbed.width <= 0 || grabbed.height <= 0) return false;
  screen = std::move(grabbed);
  return true;
}

bool GetPointerShape(PointerShape* shape) {
  if (!shape) return false;
  const detail::PointerState pointer = detail::CurrentPointer();
  if (pointer.hidden) return false;
  detail::Backend* backend = detail::CurrentBackend();
  Surface image;
  POINT hot{};
  if (backend && backend->PointerImage(&image, &hot)) {
    // 0xAARRGGBB: the pointer's pixels with their cover.
    shape->hotX = static_cast<int16_t>(hot.x);
    shape->hotY = static_cast<int16_t>(hot.y);
    FillShape(shape, image.width, image.height, [&](int x, int y) {
      const uint32_t p = image.At(x, y);
      if ((p >> 24) < 0x80) return 't';
      const uint32_t luma = ((p >> 16) & 0xFF) * 30 + ((p >> 8) & 0xFF) * 59 + (p & 0xFF) * 11;
      return luma >= 12800 ? 'w' : 'b';
    });
    return true;
  }
  const ImageResource* cursor = pointer.image;
  if (cursor && cursor->rows) {
    shape->hotX = static_cast<int16_t>(cursor->hotX);
    shape->hotY = static_cast<int16_t>(cursor->hotY);
    FillShape(shape, cursor->width, cursor->height, [&](int x, int y) {
      const char c = cursor->rows[y][x];
      if (c == '.') return 't';
      return c == 'o' || c == 'y' ? 'w' : 'b';
    });
    return true;
  }
  shape->hotX = shape->hotY = 0;
  const int rows = static_cast<int>(sizeof kArrowRows / sizeof kArrowRows[0]);
  FillShape(shape, 12, rows, [&](int x, int y) {
    const char c = kArrowRows[y][x];
    return c == '.' ? 't' : (c == 'o' ? 'w' : 'b');
  });
  return true;
}

void WatchHotkey(const uint16_t keys[3], HWND window, uint32_t message) {
  HotkeyWatch& w = Watch();
  for (int i = 0; i < 3; ++i) w.keys[i] = keys ? keys[i] : 0;
  w.window = window;
  w.message = message;
  // A watch that stops lets go of the backend's grab too.
  static constexpr uint16_t kNone[3] = {0, 0, 0};
  if (detail::Backend* backend = detail::CurrentBackend())
    backend->HotkeyChanged(window == kNoWindow ? kNone : w.keys);
}

}  // namespace krpls::platform
