// Option dialogs of particular formats: whether a destination that takes both kinds of
// picture is written as raster (Force To Raster, 224), and the Photo CD source's
// resolution and scaling (240).
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kForceToRasterTemplate = 224;
inline constexpr uint16_t kPhotoCdSourceTemplate = 240;
inline constexpr int kForceYes = 3604;
inline constexpr int kForceNo = 3605;
inline constexpr int kPhotoCdResolutionList = 2600;

// P + "RVFORCE": "R" for Yes, "V" for No; P is the destination tag.
platform::LRESULT ForceToRasterDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                       platform::LPARAM lParam);
// S + "RES" and S's scaling keys; S is the chosen source tag, its alias resolved, in upper case.
platform::LRESULT PhotoCdSourceOptionsDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                              platform::LPARAM lParam);

}  // namespace krpls::dialogs
