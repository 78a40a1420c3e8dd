// The Print and Print Setup commands' dialog: the common print dialog with the program's
// template and a hook that keeps the choices in the settings, so the next print starts
// with them.
#pragma once

#include "platform/print_dlg.h"

namespace krpls::dialogs {

inline constexpr int kPrintDialogAgain = 2;
// Control ids of "PRINTDLGTEMPLATE".
inline constexpr int kPrintRangeAll = platform::kPrintDlgRangeAll,
                     kPrintRangePages = platform::kPrintDlgRangePages,
                     kPrintToFile = platform::kPrintDlgToFile,
                     kPrintCollate = platform::kPrintDlgCollate,
                     kPrintQuality = platform::kPrintDlgQuality,
                     kPrintFromEdit = platform::kPrintDlgFromEdit,
                     kPrintToEdit = platform::kPrintDlgToEdit,
                     kPrintCopiesEdit = platform::kPrintDlgCopiesEdit,
                     kPrintSetupButton = platform::kPrintDlgSetupButton, kPrintOptionsButton = 1025,
                     kPrintHelpButton = 1038;
inline constexpr int kPrintHelpContext = 413;

// The box shown instead of the dialog when no printer is set up (how to name one).
inline constexpr uint16_t kStrNoPrinter = 11233;

// 0 cancelled, 1 confirmed, or 2 after the Options button (show the dialog again).
// Without a printer: the no-printer box, and 0.
[[nodiscard]] int RunPrintDialog(platform::HWND owner, platform::PRINTDLG* record);
[[nodiscard]] int ShowPrintSetupDialog(platform::HWND owner, platform::PRINTDLG* record);
platform::LRESULT PrintDlgHookProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam);

}  // namespace krpls::dialogs
