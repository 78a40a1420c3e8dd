// The resize options (dialog 241): the size of the picture shown in the active image
// window, under the screen view's keys ("~~~"), with fits to the display and to the
// program's window. What it writes goes into a temporary list linked below the
// settings' override list; OK commits it there, Cancel drops it.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::dialogs {

inline constexpr uint16_t kResizeOptionsTemplate = 241;
inline constexpr int kResizeHelpContext = 424;
inline constexpr uint16_t kResizeScalingList = 12099;

platform::LRESULT ResizeOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                       platform::WPARAM wParam, platform::LPARAM lParam);

// The Resize command's dialog: optionsMode 0, viewOptions (when given) linked as the
// settings' override list while it runs and the earlier override given back after; 1
// after OK, when the view's options hold the new size.
int RunResizeOptionsDialog(platform::HWND owner, core::TagList* viewOptions);

}  // namespace krpls::dialogs
