#include "platform/print_dlg.h"

#include <cstdlib>

#include "platform/printer.h"

namespace krpls::platform {

namespace {

// Control ids of the print dialog's template.
constexpr int kPrinterName = 1088, kRangeAll = 1056, kRangeSelection = 1057, kRangePages = 1058,
              kFromEdit = 1152, kToEdit = 1153, kCopiesEdit = 1154;

void ConfirmAtOnce(PrintDialogBox* box) {
  box->Post(kPrintIdOk);
}

PrintDialogResponder& Responder() {
  static PrintDialogResponder responder = ConfirmAtOnce;
  return responder;
}

int& Shown() {
  static int shown = 0;
  return shown;
}

uint16_t NumberOf(const std::string& text, uint16_t fallback) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || value < 0 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

int Hook(PrintDialogBox& box, uint32_t message, WPARAM wParam) {
  PRINTDLG* r = box.record;
  if (!(r->flags & PD_ENABLEPRINTHOOK) || !r->lpfnPrintHook) return 0;
  return r->lpfnPrintHook(&box, message, wParam, message == kPrintDlgInit ? r->lCustData : 0);
}

}  // namespace

PrintDialogResponder SetPrintDialogResponder(PrintDialogResponder responder) {
  PrintDialogResponder old = Responder();
  Responder() = responder ? responder : ConfirmAtOnce;
  return old;
}

int PrintDialogsShown() {
  return Shown();
}

int PrintDlg(PRINTDLG* record) {
  if (!record) return 0;
  ++Shown();
  PrinterName printer;
  if (!GetDefaultPrinter(&printer)) return 0;
  PrintDialogBox box;
  box.record = record;
  box.setup = (record->flags & PD_PRINTSETUP) != 0;
  box.texts[kPrinterName] = "System Default (" + printer.device + ")";
  box.checks[kRangeAll] = true;
  box.hidden[kRangeSelection] = true;
  box.texts[kFromEdit] = std::to_string(record->nFromPage);
  box.texts[kToEdit] = std::to_string(record->nToPage);
  box.texts[kCopiesEdit] = std::to_string(record->nCopies ? record->nCopies : 1);
  if (!box.setup) (void)Hook(box, kPrintDlgInit, 0);
  Responder()(&box);
  int result = 0;
  // Commands run in order; the hook may post more while they run.
  while (!box.posted.empty()) {
    const int command = box.posted.front();
    box.posted.pop_front();
    if (!box.setup && Hook(box, WM_COMMAND, static_cast<WPARAM>(command)) != 0) continue;
    if (command == kPrintIdCancel) return 0;
    if (command != kPrintIdOk) continue;
    result = 1;
    break;
  }
  if (!result) return 0;
  if (!box.setup) {
    record->nCopies = NumberOf(box.texts[kCopiesEdit], 1);
    if (box.checks[kRangePages]) {
      record->nFromPage = NumberOf(box.texts[kFromEdit], record->nFromPage);
      record->nToPage = NumberOf(box.texts[kToEdit], record->nToPage);
    }
  }
  if (record->flags & PD_RETURNDC) record->hDC = CreateDC(printer.driver, printer.device, printer.port, nullptr);
  return 1;
}

}  // namespace krpls::platform
