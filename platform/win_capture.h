// What a screen capture needs of the window layer beyond one program's windows: the
// pointer's place, every window on the screen (ours and, under X11, other programs'),
// a copy of what the screen shows in the screen DC, the pointer's shape, and one hot key
// watched in every program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"

namespace krpls::platform {

// Enumeration callbacks answer false to stop.
using WNDENUMPROC = bool (*)(HWND window, LPARAM data);
// Every top-level window, topmost first; false when the callback stopped it. Under X11
// other programs' windows come too, in the screen's stacking order: their handles work
// with IsScreenWindowVisible and GetWindowScreenRect (until the next enumeration) and
// name no window of the layer.
bool EnumWindows(WNDENUMPROC proc, LPARAM data);
// The direct children of parent, topmost first (a callback that wants grandchildren
// enumerates them itself).
bool EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM data);
// The topmost visible top-level window of the class, kNoWindow when none; under X11 a
// window of another program that no window manager placed counts as a popup menu
// ("#32768").
HWND FindVisibleWindowOfClass(const char* className);
// Whether a popup menu ("#32768") is showing.
bool AnyPopup();

// Fills the screen DC (GetDC(0), CreateDC("DISPLAY")) with what the screen shows now:
// every visible window composed headless, the root window's pixels under X11. False
// when the screen could not be read (the screen DC then keeps what it had).
bool RefreshScreenDc();

// The pointer's shape as the capture hook hands it on: hot spot, then the 32 x 32 AND
// and XOR masks, 4 bytes a row, most significant bit first (AND 1 and XOR 0 leave the
// screen as it is, AND 0 and XOR 0 paint black, AND 0 and XOR 1 white, AND 1 and XOR 1
// invert).
struct PointerShape {
  int16_t hotX = 0, hotY = 0;
  uint8_t andMask[128];
  uint8_t xorMask[128];
};
// The shape of the pointer shown now (X11: XFixesGetCursorImage, reduced to the masks;
// headless: the layer's current cursor image or a plain arrow). False when there is none
// (the cursor is hidden).
bool GetPointerShape(PointerShape* shape);

// One key combination watched in every program (X11: XGrabKey on the root window). When
// the last key of keys goes down while the others are held, message is posted to window
// with wParam = the window under the pointer and lParam = the pointer's position (x low,
// y high), and the key goes to nobody. Codes of 0 are unused places. A window of
// kNoWindow stops the watch.
void WatchHotkey(const uint16_t keys[3], HWND window, uint32_t message);

// IsWindowVisible, for other programs' windows too.
bool IsScreenWindowVisible(HWND hwnd);
// The window's rectangle in screen coordinates (GetWindowRect gives a child's in its
// parent's client coordinates).
bool GetWindowScreenRect(HWND hwnd, RECT* rect);

// The colours of the display's pixel values when it has at most 8 bits (the system
// palette on a palette display), 0x00RRGGBB each; empty above 8 bits.
std::vector<uint32_t> DisplayIndexColours();

// The top-level window under a screen point, topmost first, kNoWindow when none.
HWND TopLevelWindowFromPoint(POINT point);

}  // namespace krpls::platform
