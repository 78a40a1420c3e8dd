#include "dialogs/print_dialog.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <strings.h>

#include "core/taglist.h"
#include "dialogs/print_options.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::dialogs {

namespace {

namespace pf = platform;

constexpr size_t kMaxFieldChars = 5;
bool optionsRequested = false;

core::TagList* Settings() {
  return engine::GetHostServices().settings;
}

const char* Setting(const char* key) {
  core::TagList* settings = Settings();
  return settings ? core::GetTag(settings, key) : nullptr;
}

void Store(const char* key, const std::string& value) {
  if (core::TagList* settings = Settings()) (void)core::SetTag(settings, key, value.c_str());
}

long NumberSetting(const char* key) {
  const char* value = Setting(key);
  if (!value) return 0;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  return end == value ? 0 : n;
}

bool IsOn(const char* key) {
  const char* value = Setting(key);
  return value && strcasecmp(value, "ON") == 0;
}

std::string Field(const pf::PrintDialogBox& box, int id) {
  auto it = box.texts.find(id);
  return it == box.texts.end() ? std::string() : it->second.substr(0, kMaxFieldChars);
}

bool Checked(const pf::PrintDialogBox& box, int id) {
  auto it = box.checks.find(id);
  return it != box.checks.end() && it->second;
}

void RestoreControls(pf::PrintDialogBox* box) {
  if (const long range = NumberSetting("PRTDLGRANGE"); range == kPrintRangeAll || range == kPrintRangePages) {
    box->checks[kPrintRangeAll] = range == kPrintRangeAll;
    box->checks[kPrintRangePages] = range == kPrintRangePages;
  }
  if (const long quality = NumberSetting("PRTDLGQUALITY"); quality > 0 && quality < long(box->qualities.size()))
    box->qualitySelection = static_cast<int>(quality);
  box->checks[kPrintToFile] = IsOn("PRTDLGTOFILE");
  box->checks[kPrintCollate] = IsOn("PRTDLGCOLLATE");
}

void StoreControls(const pf::PrintDialogBox& box) {
  Store("PRTDLGRANGE", std::to_string(Checked(box, kPrintRangeAll) ? kPrintRangeAll : kPrintRangePages));
  if (box.qualitySelection >= 0) Store("PRTDLGQUALITY", std::to_string(box.qualitySelection));
  Store("PRTDLGTOFILE", Checked(box, kPrintToFile) ? "ON" : "OFF");
  Store("PRTDLGCOLLATE", Checked(box, kPrintCollate) ? "ON" : "OFF");
  Store("SPAGE", Field(box, kPrintFromEdit));
  Store("EPAGE", Field(box, kPrintToEdit));
  Store("PRTDLGCOPIES", Field(box, kPrintCopiesEdit));
}

// The Options button: the Print Options of the active document on a printer view that
// lives as long as that dialog.
void RunPrintOptions(pf::PRINTDLG* record) {
  // The print dialog comes again and makes a new DC; this one would be lost.
  const pf::HDC printerDc = std::exchange(record->hDC, pf::HDC{});
  engine::Document* document = engine::GetActiveDocument();
  if (!document) {
    if (printerDc != pf::HDC{}) pf::DeleteDC(printerDc);
    return;
  }
  view::View* remembered = view::GetActiveView();
  if (view::AppState* app = view::GetAppState()) app->destinationKind = 3;
  view::PrinterRecord printer{record->hwndOwner, printerDc};
  view::View* printerView = nullptr;
  if (Result r = view::CreateView(&printerView, view::kViewPrinter, view::kViewTag, &printer); r != kOk) {
    pf::MessageBeep(0);
    const std::string text = "Error " + std::to_string(r) + " creating image.";
    pf::MessageBox(record->hwndOwner, text.c_str(), "KRPLS", 0x40);
    if (printerDc != pf::HDC{}) pf::DeleteDC(printerDc);
    return;
  }
  view::SetActiveView(printerView);
  printerView->document = document;
  (void)RunPrintOptionsDialog(record->hwndOwner, remembered);
  (void)view::DestroyView(printerView);
  if (printerDc != pf::HDC{}) pf::DeleteDC(printerDc);
  view::SetActiveView(remembered);
}

}  // namespace

int PrintDlgHookProc(pf::PrintDialogBox* box, uint32_t message, pf::WPARAM wParam, pf::LPARAM) {
  if (message == pf::kPrintDlgInit) {
    RestoreControls(box);
    const view::AppState* app = view::GetAppState();
    if (app && app->printAutoConfirm) box->Post(pf::kPrintIdOk);
    return 0;
  }
  if (message != pf::WM_COMMAND) return 0;
  switch (static_cast<int>(wParam)) {
    case pf::kPrintIdOk:
      StoreControls(*box);
      return 0;
    case kPrintOptionsButton:
      optionsRequested = true;
      box->Post(pf::kPrintIdOk);
      return 1;
    case kPrintHelpButton:
      return 1;
    default:
      return 0;
  }
}

int RunPrintDialog(pf::HWND owner, pf::PRINTDLG* record) {
  optionsRequested = false;
  const view::AppState* app = view::GetAppState();
  const std::string cproc = (app ? app->sourceExt : std::string()) + "~~~CPROC";
  if (!Setting(cproc.c_str())) Store(cproc.c_str(), "HALF");
  record->hwndOwner = owner;
  record->flags = pf::PD_ENABLEPRINTTEMPLATEHANDLE | pf::PD_ENABLEPRINTHOOK | pf::PD_SHOWHELP |
                  pf::PD_RETURNDC;
  record->lpfnPrintHook = PrintDlgHookProc;
  record->lpPrintTemplateName = "PRINTDLGTEMPLATE";
  const long copies = NumberSetting("PRTDLGCOPIES");
  record->nCopies = static_cast<uint16_t>(copies > 0 && copies < 65536 ? copies : 1);
  const int result = pf::PrintDlg(record);
  if (!optionsRequested) return result;
  RunPrintOptions(record);
  return kPrintDialogAgain;
}

int ShowPrintSetupDialog(pf::HWND owner, pf::PRINTDLG* record) {
  record->hwndOwner = owner;
  record->flags = pf::PD_PRINTSETUP;
  return pf::PrintDlg(record);
}

}  // namespace krpls::dialogs
