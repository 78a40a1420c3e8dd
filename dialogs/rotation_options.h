// Rotation Options (206): the angle an image is turned by, absolute or added to the angle
// the active view shows, typed clockwise or counter-clockwise. P + "ROT" always holds the
// angle counter-clockwise in degrees; the dialog shows it in the direction ROTDIR names.
// ROTTYPE and ROTDIR are global preferences: they also go into the settings list itself,
// past a view's own option list. The dialog only stores keys; its caller re-renders.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kRotationOptionsTemplate = 206;
inline constexpr int kRotationCombo = 1801;
inline constexpr int kRotationAbsolute = 1803;
inline constexpr int kRotationIncremental = 1804;
inline constexpr int kRotationClockwise = 1806;
inline constexpr int kRotationCounterclockwise = 1807;

// Ends with 1 after OK, 0 after Cancel (which puts the angle held at opening back).
platform::LRESULT RotationOptionsDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                         platform::LPARAM lParam);

// An angle in degrees brought into -360 < a < 360 by whole turns.
[[nodiscard]] double NormaliseTurn(double angle);

}  // namespace krpls::dialogs
