// The window layer as a whole: its state, the choice of backend when it opens and the
// reset when it closes, the screen's metrics and system colours, and the headless test
// clock.
#include "platform/win.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win_controls_internal.h"
#include "platform/win_internal.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

using detail::L;
using detail::Layer;
using detail::OpenWakePipe;

// Opens and tears down one shared Layer, whose backend pointer doubles as the sign that the layer
// is open. OpenWindowLayer picks the backend from the environment, then registers the MDI client
// and dialog classes; CloseWindowLayer destroys the windows before the things they use and leaves
// the same object ready for another open. Metrics and colours can be asked for without a backend.
// The colour table lives outside the Layer, so changes to it outlast a close.
constexpr char kMdiClientClass[] = "MDICLIENT";

}  // namespace

namespace detail {

Layer& L() {
  static Layer layer;
  return layer;
}

}  // namespace detail

// --- Screen ---

int GetSystemMetrics(int index) {
  detail::Backend* backend = L().backend.get();
  switch (index) {
    case SM_CXSCREEN:
      return backend ? backend->ScreenWidth() : kHeadlessScreenWidth;
    case SM_CYSCREEN:
      return backend ? backend->ScreenHeight() : kHeadlessScreenHeight;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CYMENU:
      return 18;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 20;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    default:
      return 0;
  }
}

namespace {

constexpr int kSysColorCount = 21;

std::array<COLORREF, kSysColorCount> DefaultSysColors() {
  // Entries not set below stay 0, which is black.
  std::array<COLORREF, kSysColorCount> colours{};
  colours[COLOR_BACKGROUND] = RGB(0, 128, 128);
  colours[COLOR_ACTIVECAPTION] = RGB(0, 0, 128);
  colours[COLOR_INACTIVECAPTION] = RGB(255, 255, 255);
  colours[COLOR_CAPTIONTEXT] = RGB(255, 255, 255);
  colours[COLOR_ACTIVEBORDER] = RGB(192, 192, 192);
  colours[COLOR_INACTIVEBORDER] = RGB(192, 192, 192);
  for (int white : {COLOR_WINDOW, COLOR_APPWORKSPACE, COLOR_BTNHIGHLIGHT, COLOR_MENU}) {
    colours[white] = RGB(255, 255, 255);
  }
  colours[COLOR_BTNFACE] = RGB(192, 192, 192);
  colours[COLOR_SCROLLBAR] = RGB(192, 192, 192);
  colours[COLOR_BTNSHADOW] = RGB(128, 128, 128);
  colours[COLOR_HIGHLIGHT] = RGB(0, 0, 128);
  colours[COLOR_HIGHLIGHTTEXT] = RGB(255, 255, 255);
  colours[COLOR_GRAYTEXT] = RGB(128, 128, 128);
  return colours;
}

std::array<COLORREF, kSysColorCount>& SysColors() {
  static std::array<COLORREF, kSysColorCount> colours = DefaultSysColors();
  return colours;
}

}  // namespace

COLORREF GetSysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return RGB(0, 0, 0);
  return SysColors()[static_cast<size_t>(index)];
}

bool SetSysColors(int count, const int* elements, const COLORREF* values) {
  // Bad arguments are refused before any colour changes. A count of 0 is valid even with null
  // arrays and still notifies the windows.
  if (count < 0 || (count > 0 && (!elements || !values))) return false;
  for (int i = 0; i < count; ++i) {
    if (elements[i] >= 0 && elements[i] < kSysColorCount) {
      SysColors()[static_cast<size_t>(elements[i])] = values[i];
    }
  }
  // A copy: a window may go while it handles the message.
  const std::vector<HWND> windows = detail::TopLevelWindows();
  // The whole new set is stored by now, so a handler that calls GetSysColor sees no mix of old and
  // new. The message goes before the invalidation so that a window can renew what it derived from
  // the colours before it repaints.
  for (HWND hwnd : windows) {
    SendMessage(hwnd, WM_SYSCOLORCHANGE, 0, 0);
    InvalidateRect(hwnd, nullptr, true);
  }
  return true;
}

// --- The layer ---

bool DisplayAvailable() {
  const char* backend = std::getenv("KRPLS_BACKEND");
  // A non-empty KRPLS_BACKEND decides alone: "x11" gives true even with DISPLAY unset, and another
  // value gives false.
  if (backend && *backend) return std::strcmp(backend, "x11") == 0;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool OpenWindowLayer() {
  Layer& l = L();
  if (l.backend) return true;
  if (const char* text = std::getenv("KRPLS_DISPLAY_MODE"); text && *text) {
    DisplayMode mode;
    if (!ParseDisplayMode(text, &mode)) {
      std::fprintf(stderr, "KRPLS_DISPLAY_MODE: no such display: %s\n", text);
      return false;
    }
    SetDisplayMode(mode);
  }
  const char* backend = std::getenv("KRPLS_BACKEND");
  bool headless = backend && std::strcmp(backend, "headless") == 0;
  // With KRPLS_BACKEND unset and DISPLAY=":0" this takes X11; with neither set it takes the
  // headless backend. A failed X11 start does not fall back to headless: the pointer stays null,
  // so a later call can try again.
  if (!headless && DisplayAvailable()) {
    l.backend = detail::MakeX11Backend();
    if (!l.backend) return false;
  } else {
    l.backend = detail::MakeHeadlessBackend();
  }
  OpenWakePipe();
  detail::ResetPointer();
  // The MDI client is the layer's own class, like the system's controls.
  WNDCLASS mdi{};
  mdi.lpfnWndProc = MdiClientProc;
  // A class brush can be a system colour's index plus one, which keeps 0 free to mean no brush.
  mdi.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  mdi.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  mdi.lpszClassName = kMdiClientClass;
  RegisterClass(mdi);
  detail::RegisterDialogClass();
  return true;
}

void CloseWindowLayer() {
  Layer& l = L();
  // A copy, so the loop does not depend on the list staying unchanged while windows are destroyed.
  std::vector<HWND> tops = l.topLevels;
  // Windows go first, while the backend, classes and GDI still exist for their WM_DESTROY
  // handlers.
  for (HWND hwnd : tops) DestroyWindow(hwnd);
  ResetClipboard();
  ReleaseSignalMessages();
  detail::CloseDescriptorWatches();
  UnregisterClass(kMdiClientClass, HINSTANCE{});
  detail::UnregisterDialogClass();
  detail::CloseGdi();
  l.backend.reset();
  // Cleared after the windows are gone, so what their handlers posted is dropped too.
  l.posted.clear();
  l.quitPosted = false;
  l.timers.clear();
  l.active = kNoWindow;
  l.focus = kNoWindow;
  std::memset(l.keyDown, 0, sizeof l.keyDown);
  for (int& fd : l.wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  l.testClock = false;
}

const char* WindowLayerBackendName() {
  return L().backend ? L().backend->Name() : "";
}

// --- Headless test clock (headless.h) ---

void UseTestClock(bool on) {
  L().testClock = on;
  // Switching the clock either way starts it at 0 again.
  L().testNow = 0;
}

void AdvanceTestClock(uint32_t milliseconds) {
  L().testNow += milliseconds;
}

}  // namespace krpls::platform
