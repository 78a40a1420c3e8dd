// Reduce/Expand Colors (230): the number of colours of the result, the reduction method,
// the halftone screen frequency and palette optimisation. The number of colours P + "DEP"
// is stored as bits per pixel (for TGA the bit count of "16 - Bit", "24 - Bit", "32 - Bit")
// and shown as a count; the screen frequency P + "SFREQ" is stored as a pitch,
// ceil(254000 / lines per inch), and shown per inch. While the dialog is open both keys
// hold their shown forms; every way of closing it leaves them stored again.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kColorReductionTemplate = 230;
inline constexpr int kColorCountList = 1700;
inline constexpr int kSnapMethod = 1703;
inline constexpr int kDitherMethod = 1704;
inline constexpr int kHalftoneMethod = 1705;
inline constexpr int kDiffuseMethod = 1706;
inline constexpr int kScreenFrequencyEdit = 1708;
inline constexpr int kOptimizePaletteCheck = 1709;

// What the dialog needs of the options description of its format: the kind of picture
// (1 raster, else vector) and the string list of the colour counts offered.
struct ColorReductionFormat {
  int kind;
  uint16_t depthList;
};
// The description of the destination format in the file dialog and destination modes;
// until one is set, "RASTER" or "VECTOR" by the destination kind.
using ColorReductionDescriber = ColorReductionFormat (*)(const char* prefix);
void SetColorReductionDescriber(ColorReductionDescriber describer);

// 1 after OK (the range check passed), 0 after Cancel.
platform::LRESULT ColorReductionDialogProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                           platform::LPARAM lParam);

// P + "DEP" of the settings (P the option prefix of the AppState) between its stored form
// and its shown form; an absent key stays absent.
void DepthToShownForm();
void DepthToStoredForm();
// Fill list 1700: the offered counts with the current one selected, or for TIFF the
// counts the TIFF flavour code (TIFTYPE) names.
void FillColorCountList(platform::HWND dialog);
void FillTiffColorCountList(platform::HWND dialog);

}  // namespace krpls::dialogs
