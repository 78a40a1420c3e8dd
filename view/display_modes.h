// The frame's side of the display palette: the palette mode taken from DEFPAL, the fixed
// display palette built at start-up, and what activation and palette changes do to the
// views' palettes.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::view {

// Re-renders a view after a palette change or a re-activation (wParam the view's index).
inline constexpr uint32_t kMsgRerenderView = 1133;

// DEFPAL of the settings as the palette mode ("VAR" 1, "SVAR" 2, "AUTO" 3, else 0).
void ApplyDefaultPaletteMode();
// Once, when the frame is created after the palette manager: the palette mode, and in
// fixed mode the fixed display palette and its tables built by opening the screen
// writer on a 24-bit source and 8-bit destination and building a colour processor for
// them. Any failure ends it silently.
void ReinitDisplayModes();

// The palette side of WM_ACTIVATEAPP: deactivation goes to the variable mode (from the
// full system palette the active window view is re-rendered, or the system palette is
// given back when no view exists; otherwise the palette state is reset); activation
// applies DEFPAL again and re-renders the active window view. frame receives the
// re-render messages.
void PaletteActivateApp(platform::HWND frame, bool active);
// The palette side of WM_PALETTECHANGED: while the program is not active every view's
// palette flag is cleared; every window view but the one whose window changed the
// palette is re-rendered.
void PaletteChanged(platform::HWND frame, platform::HWND changedBy);

}  // namespace krpls::view
