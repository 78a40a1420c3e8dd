// The application presets (dialog 212): a list of target programs; choosing one sets the
// destination format and the option keys that suit it. The presets are string lists
// 12800 (raster) and 12900 (vector), one preset an element: the name, then '|'-separated
// KEY=VALUE fields. Keys written while the dialog runs go into a list of their own that
// OK commits to the settings and Cancel drops.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kApplicationsTemplate = 212;
inline constexpr int kApplicationsList = 2400;
inline constexpr int kApplicationsHelpContext = 414;
inline constexpr uint16_t kRasterPresets = 12800, kVectorPresets = 12900;

platform::LRESULT ApplicationsDlgProc(platform::HWND dialog, uint32_t message,
                                      platform::WPARAM wParam, platform::LPARAM lParam);

// Adds the name of every preset of kind 1 (raster) or any other kind (vector) to list
// box 2400; 1, or 0 when the list cannot be loaded.
int FillApplicationsList(platform::HWND dialog, int kind);
// Applies the fields of the preset named name (without case) to the settings: a key
// holding '?' becomes the chosen source tag (sourceExt) followed by the text after its
// last '?'; TIFFLAV also sets TIFTYPE to the code of the first TIFF flavour whose name
// begins with the value. 1 when the preset was found, else 0.
int ApplyApplicationPreset(std::string_view name, int kind);

}  // namespace krpls::dialogs
