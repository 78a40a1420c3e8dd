// The Print and Print Setup commands' dialog: the common print dialog with the program's
// template and a hook that keeps the choices in the settings, so the next print starts
// with them.
#pragma once

#include "platform/print_dlg.h"

namespace krpls::dialogs {

inline constexpr int kPrintDialogAgain = 2;
// Control ids of "PRINTDLGTEMPLATE".
inline constexpr int kPrintRangeAll = 1056, kPrintRangePages = 1058, kPrintToFile = 1040,
                     kPrintCollate = 1041, kPrintQuality = 1136, kPrintFromEdit = 1152,
                     kPrintToEdit = 1153, kPrintCopiesEdit = 1154, kPrintSetupButton = 1024,
                     kPrintOptionsButton = 1025, kPrintHelpButton = 1038;
inline constexpr int kPrintHelpContext = 413;

// 0 cancelled, 1 confirmed, or 2 after the Options button (show the dialog again).
[[nodiscard]] int RunPrintDialog(platform::HWND owner, platform::PRINTDLG* record);
[[nodiscard]] int ShowPrintSetupDialog(platform::HWND owner, platform::PRINTDLG* record);
int PrintDlgHookProc(platform::PrintDialogBox* box, uint32_t message, platform::WPARAM wParam,
                     platform::LPARAM lParam);

}  // namespace krpls::dialogs
