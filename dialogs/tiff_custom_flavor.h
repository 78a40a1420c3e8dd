// A TIFF flavour made from a sample file: the user picks a TIFF file another program
// accepts, names the flavour, and its first directory becomes the flavour string under
// "TIF_" + name, chosen at once in the TIFF options dialog's flavour list.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kTiffFlavorNameTemplate = 223;
inline constexpr int kTiffFlavorList = 1500;
inline constexpr int kTiffFlavorNameEdit = 3504;
inline constexpr size_t kTiffFlavorNameChars = 12;

// 1 when a flavour was made, stored and chosen in tiffOptions' list, else 0.
int CreateTiffCustomFlavor(platform::HWND tiffOptions);
platform::LRESULT TiffCustomFileHookProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                         platform::LPARAM lParam);
platform::LRESULT TiffCustomFlavorsDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                           platform::LPARAM lParam);

}  // namespace krpls::dialogs
