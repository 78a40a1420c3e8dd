// The X11 side of the screen-wide capture services (platform/win_capture.h): the
// pointer's place, the root window's pixels, the pointer's image (XFixes) and the hot
// key grabbed on the root window. Only the X11 backend includes this.
#pragma once

#ifdef KRPLS_HAVE_X11

#include <X11/Xlib.h>

#include <cstdint>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform::detail {

class X11CaptureServices {
 public:
  X11CaptureServices(Display* display, int screen) : display_(display), screen_(screen) {}
  bool QueryPointer(POINT* point);
  bool WarpPointer(POINT point);
  // The root window as 0x00RRGGBB pixels.
  bool GrabScreen(Surface* out);
  // The pointer's image as 0xAARRGGBB pixels and its hot spot; false without XFixes.
  bool PointerImage(Surface* out, POINT* hot);
  // Grabs the combination on the root window, with Caps Lock and Num Lock either way;
  // the old grab goes. Codes as WatchHotkey takes them.
  void SetHotkey(const uint16_t keys[3]);
  // Whether a key press on the root window is the grabbed combination.
  [[nodiscard]] bool IsHotkeyPress(const XKeyEvent& key) const;

 private:
  void Ungrab();
  Display* display_;
  int screen_;
  KeyCode keycode_ = 0;
  unsigned modifiers_ = 0;
};

}  // namespace krpls::platform::detail

#endif
