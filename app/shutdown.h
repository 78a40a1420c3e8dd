// The questions to save modified images before windows close, and the closing of every
// image window at shutdown.
#pragma once

#include "platform/win.h"

namespace krpls::view {
struct View;
}  // namespace krpls::view

namespace krpls::app {

inline constexpr uint16_t kStrSaveBeforeClosing = 11023;
inline constexpr uint16_t kStrUpdateBeforeClosing = 11074;

// 1 when the window may close (saved, not wanted, not modified or gone), 0 when the user
// cancelled or the save failed. Yes saves this view's image (its window is made the
// active one first).
int QuerySaveImageWindow(platform::HWND window, view::View* view);
// Every view's window in list order; 0 at the first refusal.
int QuerySaveAllImageWindows();
// Closes every image window; a running request first gets a shutdown queued behind it.
void ShutDownDocuments();

}  // namespace krpls::app
