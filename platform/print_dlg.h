// The common print dialog of the window layer, on the program's templates: the Print
// form (printer, page range, quality, copies, print to file, collation, Setup) and the
// Print Setup form (the printer of WIN.INI's [windows] device= or of its [devices],
// orientation, paper). A hook sees every message first, as the file dialogs' hook does,
// and a message it answers non-zero is done.
// Headless nobody answers: the responder, a test's stand-in for the person, runs once
// the dialog is up (by default it presses OK); on a display the person answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/printer.h"
#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::platform {

inline constexpr uint32_t PD_PAGENUMS = 0x2, PD_COLLATE = 0x10, PD_PRINTTOFILE = 0x20,
                          PD_PRINTSETUP = 0x40, PD_RETURNDC = 0x100, PD_SHOWHELP = 0x800,
                          PD_ENABLEPRINTHOOK = 0x1000, PD_ENABLEPRINTTEMPLATE = 0x4000,
                          PD_ENABLEPRINTTEMPLATEHANDLE = 0x10000;
inline constexpr int kPrintIdOk = 1, kPrintIdCancel = 2;
// The hook's first message (WM_INITDIALOG, lParam the PRINTDLG).
inline constexpr uint32_t kPrintDlgInit = 0x0110;
// Why PrintDlg gave 0 (CommDlgExtendedError): 0 cancelled, else one of these.
inline constexpr uint32_t PDERR_NODEFAULTPRN = 0x1008, CDERR_FINDRESFAILURE = 0x0006;

// Controls of the Print form.
inline constexpr int kPrintDlgPrinterName = 1088, kPrintDlgRangeAll = 1056,
                     kPrintDlgRangeSelection = 1057, kPrintDlgRangePages = 1058,
                     kPrintDlgToFile = 1040, kPrintDlgCollate = 1041, kPrintDlgQuality = 1136,
                     kPrintDlgFromEdit = 1152, kPrintDlgToEdit = 1153, kPrintDlgCopiesEdit = 1154,
                     kPrintDlgSetupButton = 1024;
// Controls of the Print Setup form.
inline constexpr int kPrintSetupPrinterList = 1136, kPrintSetupPortrait = 1056,
                     kPrintSetupLandscape = 1057, kPrintSetupPaperList = 1137;
// The folder asked for when Print to File is checked.
inline constexpr int kPrintToFileFolder = 1152;
// The templates the dialog runs on without PD_ENABLEPRINTTEMPLATE, and the folder's.
inline constexpr char kPrintDlgTemplate[] = "PRINTDLGTEMPLATE",
                      kPrintSetupTemplate[] = "PrintSetupDlg",
                      kPrintToFileTemplate[] = "PrintToFileDlg";
// The qualities of the quality list, best first.
inline constexpr int kPrintQualities = 4;

struct PRINTDLG {
  HWND hwndOwner{};
  HDC hDC{};  // with PD_RETURNDC: the chosen printer's DC, the caller's to delete
  uint32_t flags = 0;
  uint16_t nFromPage = 0;
  uint16_t nToPage = 0;
  uint16_t nMinPage = 0;
  uint16_t nMaxPage = 0;
  uint16_t nCopies = 1;
  int16_t quality = 0;  // index in the quality list
  // The printer chosen in Print Setup; an empty device: WIN.INI's default printer.
  PrinterName printer;
  DEVMODE devMode;
  // With PD_PRINTTOFILE: the folder the pages go to as PAM files instead of the printer
  // (asked when OK is pressed, starting from this one, else the working directory).
  std::string printToFolder;
  LPARAM lCustData = 0;
  DLGPROC lpfnPrintHook = nullptr;
  std::string lpPrintTemplateName;
};

// What a person does with a shown dialog (headless only): changes its controls and
// posts commands. NULL restores the default, which presses OK.
using PrintDialogResponder = void (*)(HWND dialog);
PrintDialogResponder SetPrintDialogResponder(PrintDialogResponder responder);

// The printers to choose from: WIN.INI's default first, then each "NAME=DRIVER,PORT" of
// [devices] that is not it.
[[nodiscard]] std::vector<PrinterName> InstalledPrinters();
// The record's printer, else the default, else the first of [devices]; false when
// there is none.
bool PrintDialogPrinter(const PRINTDLG& record, PrinterName* out);
// "NAME on PORT".
[[nodiscard]] std::string PrinterTitle(const PrinterName& printer);

// Shows the print dialog (or with PD_PRINTSETUP its setup form). 1 when confirmed (the
// record's copies, pages, flags, quality, printer and, with PD_RETURNDC, its DC filled
// in), 0 when cancelled or when there is no printer (CommDlgExtendedError says which).
int PrintDlg(PRINTDLG* record);
[[nodiscard]] uint32_t CommDlgExtendedError();
// How many times PrintDlg has been shown (for tests).
int PrintDialogsShown();

}  // namespace krpls::platform
