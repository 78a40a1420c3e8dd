// The frame's side of a screen capture: the Capture menu's commands (180 to 184), the
// capture items of the system menu, the hot key's message 1024 and message 1029, which
// takes the capture and sends it where the capture settings say (a window, a file, the
// printer).
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdCaptureScreen = 180;
inline constexpr uint16_t kCmdCaptureWindow = 181;
inline constexpr uint16_t kCmdCaptureArea = 182;
inline constexpr uint16_t kCmdWindowsCaptureOptions = 183;
inline constexpr uint16_t kCmdDosCaptureOptions = 184;
inline constexpr uint32_t kMsgPerformCapture = 1029;
inline constexpr uint16_t kCaptureErrorTemplate = 234;

// Commands 180 to 184; false for any other command.
bool RunCaptureCommand(platform::HWND frame, uint16_t command);
// WM_SYSCOMMAND 180 to 182: the method is set and the capture starts at once, without
// the hot key; false for any other command.
bool RunCaptureSysCommand(platform::HWND frame, platform::WPARAM command);
// 1024: wParam the window under the pointer, lParam the pointer's position. 1.
platform::LRESULT OnCaptureHotkey(platform::HWND frame, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
// 1029. 1.
platform::LRESULT OnPerformCapture(platform::HWND frame);

}  // namespace krpls::app
