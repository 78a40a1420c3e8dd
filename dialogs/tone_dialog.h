// Contrast and Brightness (229): contrast, brightness and gamma (each -100..100) and
// histogram equalisation under the pair prefix Q. For an image on screen the dialog shows
// a live preview (preview_image.h) that follows the scroll bars once the mouse lets go of
// them; otherwise it draws the intensity curve of the values in the fields.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kToneTemplate = 229;
inline constexpr int kContrastEdit = 1601;
inline constexpr int kContrastScroll = 1602;
inline constexpr int kBrightnessEdit = 1604;
inline constexpr int kBrightnessScroll = 1605;
inline constexpr int kGammaEdit = 1607;
inline constexpr int kGammaScroll = 1608;
inline constexpr int kEqualiseCheck = 1609;
inline constexpr int kCurveFrame = 1610;
inline constexpr int kTonePreviewFrame = 1616;
// Posted to the dialog to bring the preview or the curve up to date; wParam 1 also
// repaints a preview whose values have not changed.
inline constexpr uint32_t kToneUpdateMessage = 1031;

// 1 after OK (every value in range), 0 after Cancel.
platform::LRESULT ToneDialogProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);

// The curve of the gamma, contrast and brightness in the fields, drawn in frame 1610:
// a white rectangle with a black border (light grey while equalisation is checked) and
// one point per column of the frame.
void DrawIntensityCurve(platform::HWND dialog);

}  // namespace krpls::dialogs
