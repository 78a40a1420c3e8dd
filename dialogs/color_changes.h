// Colour changes: the table of settings keys "RGB" + six hexadecimal digits of a colour
// (red, green, blue) whose value is the six digits of the colour it becomes, shared by all
// views and conversions, and the switch Q + "REMAP" of a source and destination pair.
// List Color Changes (205) edits the table; Apply Color Changes (210), Color Changes (211)
// and Vector Color Changes (231) are asked by the image window's colour-change tool, and
// Capture Error (234) by the capture flow.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kListColorChangesTemplate = 205;
inline constexpr uint16_t kApplyColorChangesTemplate = 210;
inline constexpr uint16_t kColorChangesTemplate = 211;
inline constexpr uint16_t kVectorColorChangesTemplate = 231;
inline constexpr uint16_t kCaptureErrorTemplate = 234;

inline constexpr int kModifyChangeButton = 3100;
inline constexpr int kDeleteChangeButton = 3101;
inline constexpr int kClearChangesButton = 3102;
inline constexpr int kColorChangeList = 3103;
inline constexpr int kApplyChangesCheck = 3106;
inline constexpr int kColorChangeItemHeight = 30;

inline constexpr int kApplyClearButton = 4000;
inline constexpr int kApplyApplyButton = 4001;
inline constexpr int kApplyEditButton = 4002;
inline constexpr int kApplyCancelButton = 4003;
inline constexpr int kSnapColorsButton = 4200;
inline constexpr int kSnapCancelButton = 4201;
inline constexpr int kVectorChangesOk = 4300;
inline constexpr int kCaptureSetupButton = 4600;
inline constexpr int kCaptureCancelButton = 4601;

// One change while dialog 205 is open; its first three bytes are the colour the chooser
// starts from, and the chosen colour is written over `to`.
struct ColorChangeEntry {
  platform::COLORREF from;
  platform::COLORREF to;
};

// The colour chooser Modify runs: 1 when the user confirmed (entry->to then holds the
// colour chosen), 0 when cancelled. The default is the program's colour chooser; NULL
// sets it back.
using ColorChangeChooser = int (*)(platform::HWND owner, ColorChangeEntry* entry);
void SetColorChangeChooser(ColorChangeChooser chooser);

// 1 after OK (the working copy of the table, when changed, reaches the settings and a
// view's own options at once), 0 after Cancel (nothing reaches the settings).
platform::LRESULT ListColorChangesDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                          platform::LPARAM lParam);
// Clear, Apply or Edit end with 1, Cancel with 0; the settings' override list is unlinked
// while it is open. On closing the active view's document + "~~~REMAP" in the view's own
// options becomes "OFF" (Clear), "ON" (Apply, Edit confirmed) or is removed, and the
// frame processes the view again.
platform::LRESULT ApplyColorChangesDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                           platform::LPARAM lParam);
// Snap Colors (1): DEFPAL "VAR" and "??????CPROC" "SNAP" in the settings themselves, and the
// active view redrawn; Cancel 0.
platform::LRESULT ColorChangesDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                      platform::LPARAM lParam);
// Only informs: always 1.
platform::LRESULT VectorColorChangesDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                            platform::LPARAM lParam);
// Setup 1, Cancel 0.
platform::LRESULT CaptureErrorDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                      platform::LPARAM lParam);

}  // namespace krpls::dialogs
