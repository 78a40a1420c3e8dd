// The frame's Print (109) and Print Setup (110) commands and message 1037, which prints
// a document (DDE, OLE and the command line's PRN destination).
#pragma once

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdPrint = 109;
inline constexpr uint16_t kCmdPrintSetup = 110;
inline constexpr uint32_t kMsgPrintDocument = 1037;

// Prints the document of lParam (0: the active one) through the print dialog: one printer
// view per copy, each made, run and destroyed in turn; the dialog's printer options go
// back into the settings (without PRTLEFT and PRTTOP).
void RunPrintCommand(platform::HWND frame, platform::LPARAM document);
void RunPrintSetupCommand(platform::HWND frame);
// 1037: the document printed with the settings' own options; 1.
platform::LRESULT PrintDocumentMessage(platform::HWND frame, platform::LPARAM document);
// Printer views made by print commands since the start (for tests).
int PrinterViewsRun();

}  // namespace krpls::app
