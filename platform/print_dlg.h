// The common print dialog of the window layer. The dialog's controls are a small record
// of states (check boxes, edit texts, the quality list); a hook sees WM_INITDIALOG and
// every command, as the common dialog's hook does, and may post commands of its own.
// Headless, the responder decides what the person does (by default: OK); the dialog
// ends when OK or Cancel reaches it and the hook leaves it to the dialog (answers 0).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform {

inline constexpr uint32_t PD_PRINTSETUP = 0x40, PD_RETURNDC = 0x100, PD_SHOWHELP = 0x800,
                          PD_ENABLEPRINTHOOK = 0x1000, PD_ENABLEPRINTTEMPLATE = 0x4000,
                          PD_ENABLEPRINTTEMPLATEHANDLE = 0x10000;
inline constexpr int kPrintIdOk = 1, kPrintIdCancel = 2;
// The hook's first message (WM_INITDIALOG).
inline constexpr uint32_t kPrintDlgInit = 0x0110;

struct PrintDialogBox;
using PrintHookProc = int (*)(PrintDialogBox* box, uint32_t message, WPARAM wParam, LPARAM lParam);

struct PRINTDLG {
  HWND hwndOwner{};
  HDC hDC{};  // with PD_RETURNDC: the chosen printer's DC, the caller's to delete
  uint32_t flags = 0;
  uint16_t nFromPage = 0;
  uint16_t nToPage = 0;
  uint16_t nMinPage = 0;
  uint16_t nMaxPage = 0;
  uint16_t nCopies = 1;
  LPARAM lCustData = 0;
  PrintHookProc lpfnPrintHook = nullptr;
  std::string lpPrintTemplateName;
};

// The controls of one showing of the dialog, by control id.
struct PrintDialogBox {
  PRINTDLG* record = nullptr;
  std::map<int, bool> checks;       // radio buttons and check boxes
  std::map<int, std::string> texts;  // edits and labels
  std::map<int, bool> hidden;
  std::array<std::string, 4> qualities{"High", "Medium", "Low", "Draft"};
  int qualitySelection = 0;  // -1: none
  std::deque<int> posted;    // commands posted to the dialog
  bool setup = false;
  // Sends a command to the dialog as a person or a posted message would.
  void Post(int command) { posted.push_back(command); }
};

// What a person does with a shown dialog: changes the controls and posts commands.
using PrintDialogResponder = void (*)(PrintDialogBox* box);
PrintDialogResponder SetPrintDialogResponder(PrintDialogResponder responder);

// Shows the print dialog (or with PD_PRINTSETUP its setup form) on the default printer
// of WIN.INI. 1 when confirmed (copies, pages and, with PD_RETURNDC, the DC filled
// in), 0 when cancelled or when there is no printer.
int PrintDlg(PRINTDLG* record);
// How many times PrintDlg has been shown (for tests).
int PrintDialogsShown();

}  // namespace krpls::platform
