// The desktop window: one hidden top-level popup over the whole screen, made on first
// use. While shown it displays the screen DC's pixels (what full-screen drawing put
// there); the X11 backend maps it without a window manager's frame.
#include "platform/gdi.h"
#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

HWND desktop = kNoWindow;

LRESULT DesktopProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(hwnd, &paint);
      HDC screen = CreateDC("DISPLAY", "", "", nullptr);
      RECT client{};
      GetClientRect(hwnd, &client);
      BitBlt(dc, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
      DeleteDC(screen);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_SHOWWINDOW:
      // Shown again: what the screen DC holds now.
      if (wParam) InvalidateRect(hwnd, nullptr, false);
      return DefWindowProc(hwnd, message, wParam, lParam);
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

HWND GetDesktopWindow() {
  if (IsWindow(desktop)) return desktop;
  WNDCLASS wc{};
  wc.lpfnWndProc = DesktopProc;
  wc.lpszClassName = kDesktopWindowClass;
  (void)RegisterClass(wc);  // kept from an earlier opening of the layer
  detail::Backend* backend = detail::CurrentBackend();
  const int width = backend ? backend->ScreenWidth() : 0;
  const int height = backend ? backend->ScreenHeight() : 0;
  desktop = CreateWindow(kDesktopWindowClass, "", WS_POPUP, 0, 0, width, height, kNoWindow,
                         HMENU{}, HINSTANCE{}, nullptr);
  return desktop;
}

HDC GetWindowDC(HWND hwnd) {
  return GetDC(hwnd);
}

}  // namespace krpls::platform
