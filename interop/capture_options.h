// The capture options dialogs of the Capture menu: Windows Capture Options (template
// 201: method, hot key, where captures go, the capture file's name and type, and it
// re-arms the hot key on OK) and DOS Capture Options (template 216: the keys of the
// resident DOS capture program, written into the settings file at once on OK).
#pragma once

#include <string>

#include "platform/win.h"

namespace krpls::interop {

platform::LRESULT WindowsCaptureOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                               platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT DosCaptureOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                           platform::WPARAM wParam, platform::LPARAM lParam);

// The selected entry's text up to its first blank, upper-cased ("BMP" when nothing is
// selected); CAPFILETYPE := the entry's whole text.
[[nodiscard]] std::string GetSelectedCaptureFileType(platform::HWND dialog, int comboId);

}  // namespace krpls::interop
