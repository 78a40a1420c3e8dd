/*
 * Runs the common print dialog and carries its choices over from one showing to the next through
 * the settings list: the hook fills the controls when the dialog starts and stores them again on
 * OK. The Options button sets a file-wide flag and posts OK, so that PrintDlg returns with a
 * printer DC; RunPrintDialog then runs the Print Options on that DC and tells its caller to show
 * the dialog again. The flag links hook and runner, so it must be cleared before each showing.
 */
#include "dialogs/print_dialog.h"

#include <strings.h>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/print_options.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "platform/dirs.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::dialogs {

namespace {

namespace pf = platform;

// Five characters hold 65535, the largest copy count RunPrintDialog accepts.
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

// A missing setting and one that does not start with a number both give 0, so callers have to
// treat 0 as "not set"; "12abc" gives 12.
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

std::string Field(pf::HWND dialog, int id) {
  return pf::GetDlgItemText(dialog, id, kMaxFieldChars + 1);
}

void RestoreControls(pf::HWND dialog) {
  if (const long range = NumberSetting("PRTDLGRANGE");
      range == kPrintRangeAll || range == kPrintRangePages)
    pf::CheckRadioButton(dialog, kPrintRangeAll, kPrintRangePages, static_cast<int>(range));
  // 0 also means that nothing was stored, so the list then keeps the selection it opened with.
  if (const long quality = NumberSetting("PRTDLGQUALITY");
      quality > 0 && quality < pf::kPrintQualities)
    pf::SendDlgItemMessage(dialog, kPrintQuality, pf::CB_SETCURSEL,
                           static_cast<pf::WPARAM>(quality), 0);
  pf::CheckDlgButton(dialog, kPrintToFile, IsOn("PRTDLGTOFILE") ? 1 : 0);
  pf::CheckDlgButton(dialog, kPrintCollate, IsOn("PRTDLGCOLLATE") ? 1 : 0);
}

void StoreControls(pf::HWND dialog) {
  const bool all = pf::IsDlgButtonChecked(dialog, kPrintRangeAll) != 0;
  Store("PRTDLGRANGE", std::to_string(all ? kPrintRangeAll : kPrintRangePages));
  const pf::LRESULT quality = pf::SendDlgItemMessage(dialog, kPrintQuality, pf::CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL is negative when nothing is selected; the quality stored earlier then stays.
  if (quality >= 0) Store("PRTDLGQUALITY", std::to_string(quality));
  Store("PRTDLGTOFILE", pf::IsDlgButtonChecked(dialog, kPrintToFile) ? "ON" : "OFF");
  Store("PRTDLGCOLLATE", pf::IsDlgButtonChecked(dialog, kPrintCollate) ? "ON" : "OFF");
  Store("SPAGE", Field(dialog, kPrintFromEdit));
  Store("EPAGE", Field(dialog, kPrintToEdit));
  Store("PRTDLGCOPIES", Field(dialog, kPrintCopiesEdit));
}

// What a person meets instead of a dialog with nothing to print on.
void ShowNoPrinter(pf::HWND owner) {
  std::string text(resources::LoadString(kStrNoPrinter));
  if (const size_t at = text.find("%s"); at != std::string::npos)
    text.replace(at, 2, pf::WindowsDirectory() + "/win.ini");
  const std::string& caption = view::Frame().shortName;
  pf::MessageBox(owner, text.c_str(), caption.empty() ? "KRPLS" : caption.c_str(),
                 pf::MB_OK | pf::MB_ICONEXCLAMATION);
}

// PrintDlg returns 0 both for Cancel and for a failure, and only the extended error tells them
// apart. Failures other than a missing default printer look like Cancel to the caller.
int ShowPrintDlg(pf::PRINTDLG* record) {
  const int result = pf::PrintDlg(record);
  if (result == 0 && pf::CommDlgExtendedError() == pf::PDERR_NODEFAULTPRN)
    ShowNoPrinter(record->hwndOwner);
  return result;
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
  // Taken before the printer view becomes the active one, as it is both put back at the end and
  // handed to the options dialog as the source of the picture's shown size.
  view::View* remembered = view::GetActiveView();
  if (view::AppState* app = view::GetAppState()) app->destinationKind = 3;
  view::PrinterRecord printer{record->hwndOwner, printerDc};
  view::View* printerView = nullptr;
  if (Result r = view::CreateView(&printerView, view::kViewPrinter, view::kViewTag, &printer);
      r != kOk) {
    pf::MessageBeep(0);
    // Error codes are negative and their texts are numbered by the positive value: -1006 looks up
    // string 1006.
    std::string text(resources::LoadString(static_cast<uint16_t>(-r)));
    if (text.empty()) text = "Error " + std::to_string(r) + " creating image.";
    pf::MessageBox(record->hwndOwner, text.c_str(), view::Frame().shortName.c_str(),
                   pf::MB_ICONASTERISK);
    if (printerDc != pf::HDC{}) pf::DeleteDC(printerDc);
    return;
  }
  // The options dialog finds its printer DC and its document through the active view, so both must
  // be set before it runs.
  view::SetActiveView(printerView);
  printerView->document = document;
  (void)RunPrintOptionsDialog(record->hwndOwner, remembered);
  (void)view::DestroyView(printerView);
  // The DC goes after the view that was created on it.
  if (printerDc != pf::HDC{}) pf::DeleteDC(printerDc);
  view::SetActiveView(remembered);
}

}  // namespace

// Returning 0 lets the common dialog handle the message as well; 1 keeps it from doing so.
pf::LRESULT PrintDlgHookProc(pf::HWND dialog, uint32_t message, pf::WPARAM wParam, pf::LPARAM) {
  if (message == pf::kPrintDlgInit) {
    RestoreControls(dialog);
    const view::AppState* app = view::GetAppState();
    // Posted, not sent, so that OK is handled after the dialog has finished initialising.
    if (app && app->printAutoConfirm) pf::PostMessage(dialog, pf::WM_COMMAND, pf::IDOK, 0);
    return 0;
  }
  if (message != pf::WM_COMMAND || (wParam >> 16) != pf::BN_CLICKED) return 0;
  switch (static_cast<int>(wParam & 0xFFFF)) {
    case pf::kPrintIdOk:
      StoreControls(dialog);
      return 0;
    case kPrintOptionsButton:
      optionsRequested = true;
      pf::PostMessage(dialog, pf::WM_COMMAND, pf::IDOK, 0);
      return 1;
    case kPrintHelpButton:
      ShowHelpContext(dialog, kPrintHelpContext);
      pf::SetFocus(dialog);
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
  // The range, collation and file choices come from the settings, through the hook.
  record->flags =
      pf::PD_ENABLEPRINTTEMPLATEHANDLE | pf::PD_ENABLEPRINTHOOK | pf::PD_SHOWHELP | pf::PD_RETURNDC;
  record->lpfnPrintHook = PrintDlgHookProc;
  record->lpPrintTemplateName = "PRINTDLGTEMPLATE";
  const long copies = NumberSetting("PRTDLGCOPIES");
  // nCopies has 16 bits, in which 65536 would become 0; a count outside 1..65535 is replaced by 1.
  record->nCopies = static_cast<uint16_t>(copies > 0 && copies < 65536 ? copies : 1);
  const int result = ShowPrintDlg(record);
  if (!optionsRequested) return result;
  RunPrintOptions(record);
  return kPrintDialogAgain;
}

int ShowPrintSetupDialog(pf::HWND owner, pf::PRINTDLG* record) {
  record->hwndOwner = owner;
  record->flags = pf::PD_PRINTSETUP;
  return ShowPrintDlg(record);
}

}  // namespace krpls::dialogs
