// The print dialog: a dialog procedure of the layer's own on the program's template, the
// hook seeing every message first, the printer's DC made from the choices.
#include "platform/print_dlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/common_dialog.h"

namespace krpls::platform {

namespace {

// Posted by WM_INITDIALOG on the headless backend: the responder's turn, once the hook
// has set the controls up.
constexpr uint32_t kMsgRespond = WM_USER + 0x70;

// The place in this table is both the value of PRINTDLG::quality and the index in the combo box,
// so "Medium" is 1. Reordering the texts changes what a caller's number means.
constexpr const char* kQualities[kPrintQualities] = {"High", "Medium", "Low", "Draft"};
struct Paper {
  int16_t id;
  const char* text;
};
constexpr Paper kPapers[] = {{DMPAPER_LETTER, "Letter 8 1/2 x 11 in"},
                             {DMPAPER_A4, "A4 210 x 297 mm"}};

// The print form, its setup form and the folder of Print to File.
enum class Form { kPrint, kSetup, kFolder };

// State of one open form. RunForm's local is copied into the Dialogs map, but record still points
// at the caller's PRINTDLG, so what the Accept functions write there reaches the caller directly.
struct PrintDialog {
  PRINTDLG* record = nullptr;
  Form form = Form::kPrint;
  std::vector<PrinterName> printers;  // the setup form's list
};

// Keyed by window, since a setup or folder form runs while its Print form is still open. Adding a
// map entry leaves references to the others valid, so the PrintDialog that Command holds survives
// the nested form's arrival.
std::map<uint32_t, PrintDialog>& Dialogs() {
  static std::map<uint32_t, PrintDialog> dialogs;
  return dialogs;
}

// Points at RunForm's PrintDialog until WM_INITDIALOG stores a copy under the new window's handle;
// before that the form cannot be found in the map.
PrintDialog* pending = nullptr;

PrintDialog* Find(HWND dialog) {
  return detail::FindCommonDialog(Dialogs(), dialog);
}

LRESULT PrintDialogProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam);

// One form as a modal dialog over owner: IDOK, IDCANCEL, or -1 (CommDlgExtendedError
// then CDERR_FINDRESFAILURE) when its template is missing.
intptr_t RunForm(Form form, PRINTDLG* record, HWND owner);

void ConfirmAtOnce(HWND dialog) {
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

PrintDialogResponder& Responder() {
  static PrintDialogResponder responder = ConfirmAtOnce;
  return responder;
}

int& Shown() {
  static int shown = 0;
  return shown;
}

uint32_t& LastError() {
  static uint32_t error = 0;
  return error;
}

bool SamePrinter(const PrinterName& a, const PrinterName& b) {
  return a.device == b.device && a.driver == b.driver && a.port == b.port;
}

// "DRIVER,PORT" of a [devices] line.
PrinterName DeviceLine(const std::string& device, const std::string& value) {
  PrinterName name;
  name.device = device;
  // "PSCRIPT,LPT1:" gives driver PSCRIPT and port "LPT1:". Without a comma, find returns npos and
  // substr takes the whole value as the driver, leaving the port empty.
  const size_t comma = value.find(',');
  name.driver = value.substr(0, comma);
  if (comma != std::string::npos) name.port = value.substr(comma + 1);
  return name;
}

// Text that is no number, or a value above 65535, gives the fallback: 70000 typed as the first
// page keeps the earlier page instead of wrapping to 4464.
uint16_t FieldNumber(HWND dialog, int id, uint16_t fallback) {
  bool ok = false;
  const int value = GetDlgItemInt(dialog, id, &ok, false);
  return ok && value >= 0 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
}

void ShowPrinterName(HWND dialog, const PRINTDLG& record) {
  PrinterName printer;
  if (!PrintDialogPrinter(record, &printer)) return;
  const std::string text = record.printer.device.empty()
                               ? "System Default (" + PrinterTitle(printer) + ")"
                               : PrinterTitle(printer);
  SetDlgItemText(dialog, kPrintDlgPrinterName, text.c_str());
}

void InitPrint(HWND dialog, const PRINTDLG& record) {
  ShowPrinterName(dialog, record);
  ShowWindow(GetDlgItem(dialog, kPrintDlgRangeSelection), SW_HIDE);
  CheckRadioButton(dialog, kPrintDlgRangeAll, kPrintDlgRangePages,
                   record.flags & PD_PAGENUMS ? kPrintDlgRangePages : kPrintDlgRangeAll);
  SetDlgItemInt(dialog, kPrintDlgFromEdit, record.nFromPage, false);
  SetDlgItemInt(dialog, kPrintDlgToEdit, record.nToPage, false);
  SetDlgItemInt(dialog, kPrintDlgCopiesEdit, record.nCopies ? record.nCopies : 1, false);
  for (const char* quality : kQualities)
    SendDlgItemMessage(dialog, kPrintDlgQuality, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(quality));
  const int quality = record.quality >= 0 && record.quality < kPrintQualities ? record.quality : 0;
  SendDlgItemMessage(dialog, kPrintDlgQuality, CB_SETCURSEL, static_cast<WPARAM>(quality), 0);
  CheckDlgButton(dialog, kPrintDlgToFile, record.flags & PD_PRINTTOFILE ? 1 : 0);
  CheckDlgButton(dialog, kPrintDlgCollate, record.flags & PD_COLLATE ? 1 : 0);
}

void InitSetup(HWND dialog, PrintDialog& d) {
  PrinterName current;
  (void)PrintDialogPrinter(*d.record, &current);
  int chosen = 0;
  // Entries are added in the order of d.printers because AcceptSetup uses the selected index on
  // that vector. If the current printer is not listed, chosen stays 0 and the first one is
  // selected.
  for (size_t i = 0; i < d.printers.size(); ++i) {
    SendDlgItemMessage(dialog, kPrintSetupPrinterList, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(PrinterTitle(d.printers[i]).c_str()));
    if (SamePrinter(d.printers[i], current)) chosen = static_cast<int>(i);
  }
  SendDlgItemMessage(dialog, kPrintSetupPrinterList, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  const bool landscape = d.record->devMode.dmOrientation == DMORIENT_LANDSCAPE;
  CheckRadioButton(dialog, kPrintSetupPortrait, kPrintSetupLandscape,
                   landscape ? kPrintSetupLandscape : kPrintSetupPortrait);
  int paper = 0;
  for (size_t i = 0; i < std::size(kPapers); ++i) {
    SendDlgItemMessage(dialog, kPrintSetupPaperList, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(kPapers[i].text));
    if (kPapers[i].id == d.record->devMode.dmPaperSize) paper = static_cast<int>(i);
  }
  SendDlgItemMessage(dialog, kPrintSetupPaperList, CB_SETCURSEL, static_cast<WPARAM>(paper), 0);
}

void AcceptPrint(HWND dialog, PRINTDLG& record) {
  uint16_t copies = FieldNumber(dialog, kPrintDlgCopiesEdit, 1);
  record.nCopies = copies ? copies : 1;
  // The three flags are cleared first so that an unchecked box, or the choice of all pages,
  // removes a flag the caller passed in. Other flags, such as PD_RETURNDC, stay as they were.
  record.flags &= ~(PD_PAGENUMS | PD_COLLATE | PD_PRINTTOFILE);
  if (IsDlgButtonChecked(dialog, kPrintDlgRangePages)) {
    record.flags |= PD_PAGENUMS;
    record.nFromPage = FieldNumber(dialog, kPrintDlgFromEdit, record.nFromPage);
    record.nToPage = FieldNumber(dialog, kPrintDlgToEdit, record.nToPage);
  }
  if (IsDlgButtonChecked(dialog, kPrintDlgCollate)) record.flags |= PD_COLLATE;
  if (IsDlgButtonChecked(dialog, kPrintDlgToFile)) record.flags |= PD_PRINTTOFILE;
  const LRESULT quality = SendDlgItemMessage(dialog, kPrintDlgQuality, CB_GETCURSEL, 0, 0);
  if (quality >= 0) record.quality = static_cast<int16_t>(quality);
  // Print to File asks for its folder; without one the print dialog stays.
  if ((record.flags & PD_PRINTTOFILE) && RunForm(Form::kFolder, &record, dialog) != IDOK) return;
  EndDialog(dialog, IDOK);
}

void InitFolder(HWND dialog, const PRINTDLG& record) {
  std::string folder = record.printToFolder;
  if (folder.empty()) {
    char cwd[4096];
    folder = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  SetDlgItemText(dialog, kPrintToFileFolder, folder.c_str());
}

void AcceptFolder(HWND dialog, PRINTDLG& record) {
  // Trailing slashes are dropped while more than one character is left, so "/tmp/out//" becomes
  // "/tmp/out" but "/" stays the root instead of turning into an empty name.
  std::string folder = GetDlgItemText(dialog, kPrintToFileFolder, 4096);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st {};
  // The folder must exist, be a directory and be writable. Otherwise the form stays open with the
  // focus back in the field, and printToFolder keeps its earlier value.
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::access(folder.c_str(), W_OK) != 0) {
    MessageBeep(0);
    SetFocus(GetDlgItem(dialog, kPrintToFileFolder));
    return;
  }
  record.printToFolder = folder;
  EndDialog(dialog, IDOK);
}

void AcceptSetup(HWND dialog, PrintDialog& d) {
  const LRESULT index = SendDlgItemMessage(dialog, kPrintSetupPrinterList, CB_GETCURSEL, 0, 0);
  // A negative index means nothing is selected; the record then keeps its printer, and the paper
  // below is treated the same way.
  if (index >= 0 && size_t(index) < d.printers.size())
    d.record->printer = d.printers[size_t(index)];
  d.record->devMode.dmOrientation =
      IsDlgButtonChecked(dialog, kPrintSetupLandscape) ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  const LRESULT paper = SendDlgItemMessage(dialog, kPrintSetupPaperList, CB_GETCURSEL, 0, 0);
  if (paper >= 0 && size_t(paper) < std::size(kPapers))
    d.record->devMode.dmPaperSize = kPapers[paper].id;
  EndDialog(dialog, IDOK);
}

// Setup... of the Print form: the setup form over it; what it chooses the print uses.
void RunSetupFrom(HWND dialog, PRINTDLG& record) {
  // The setup form works on a record of its own, so cancelling it leaves the print record's
  // printer and devMode untouched. PD_RETURNDC is not set here, so the nested PrintDlg makes no
  // DC.
  PRINTDLG setup;
  setup.hwndOwner = dialog;
  setup.flags = PD_PRINTSETUP;
  setup.printer = record.printer;
  setup.devMode = record.devMode;
  if (PrintDlg(&setup) != 1) return;
  record.printer = setup.printer;
  record.devMode = setup.devMode;
  ShowPrinterName(dialog, record);
}

void Command(HWND dialog, PrintDialog& d, int id, uint16_t code) {
  if (id == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  // The form is checked before the control id because the forms reuse numbers: 1152 is the
  // first-page field of the Print form and also the path field of the folder form.
  if (d.form == Form::kSetup) {
    if (id == IDOK) AcceptSetup(dialog, d);
    return;
  }
  if (d.form == Form::kFolder) {
    if (id == IDOK) AcceptFolder(dialog, *d.record);
    return;
  }
  switch (id) {
    case IDOK:
      AcceptPrint(dialog, *d.record);
      return;
    case kPrintDlgSetupButton:
      RunSetupFrom(dialog, *d.record);
      return;
    // The focus test tells typing from a value set by code: InitPrint fills these fields too, and
    // without the test that could switch the choice from all pages to a range.
    case kPrintDlgFromEdit:
    case kPrintDlgToEdit:
      // Typing a page number chooses the page range.
      if (code == EN_CHANGE && GetFocus() == GetDlgItem(dialog, id))
        CheckRadioButton(dialog, kPrintDlgRangeAll, kPrintDlgRangePages, kPrintDlgRangePages);
      return;
    default:
      return;
  }
}

// Gives 0, meaning not handled, unless this is the Print form with both the flag and a hook
// function set; the setup and folder forms run without the hook.
LRESULT Hook(const PrintDialog& d, HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  const PRINTDLG& r = *d.record;
  if (d.form != Form::kPrint || !(r.flags & PD_ENABLEPRINTHOOK) || !r.lpfnPrintHook) return 0;
  return r.lpfnPrintHook(dialog, message, wParam, lParam);
}

LRESULT PrintDialogProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG && pending) {
    Dialogs()[static_cast<uint32_t>(dialog)] = *pending;
    pending = nullptr;
    PrintDialog* d = Find(dialog);
    if (d->form == Form::kSetup) {
      InitSetup(dialog, *d);
    } else if (d->form == Form::kFolder) {
      InitFolder(dialog, *d->record);
    } else {
      InitPrint(dialog, *d->record);
    }
    // The controls are already filled when the hook runs, so it can change them. Its answer to
    // this message is ignored, and it gets the record as lParam.
    SetFocus(GetDlgItem(dialog, IDOK));
    (void)Hook(*d, dialog, message, wParam, reinterpret_cast<LPARAM>(d->record));
    if (std::strcmp(WindowLayerBackendName(), "headless") == 0)
      PostMessage(dialog, kMsgRespond, 0, 0);
    return 0;
  }
  if (message == kMsgRespond) {
    PrintDialogResponder responder = Responder();
    if (responder && Find(dialog)) responder(dialog);
    return 1;
  }
  return detail::CommonDialogMessage(
      Dialogs(), dialog, message, wParam, lParam,
      [dialog](const PrintDialog& p, uint32_t m, WPARAM w, LPARAM l) {
        return Hook(p, dialog, m, w, l);
      },
      [dialog](PrintDialog& p, int id, uint16_t code) { Command(dialog, p, id, code); });
}

intptr_t RunForm(Form form, PRINTDLG* record, HWND owner) {
  PrintDialog d;
  d.record = record;
  d.form = form;
  if (form == Form::kSetup) d.printers = InstalledPrinters();
  // The caller's template needs a flag and a name and applies to the Print form alone; the setup
  // and folder forms keep their standard templates.
  const bool own = form == Form::kPrint &&
                   (record->flags & (PD_ENABLEPRINTTEMPLATE | PD_ENABLEPRINTTEMPLATEHANDLE)) &&
                   !record->lpPrintTemplateName.empty();
  const char* name = own                     ? record->lpPrintTemplateName.c_str()
                     : form == Form::kSetup  ? kPrintSetupTemplate
                     : form == Form::kFolder ? kPrintToFileTemplate
                                             : kPrintDlgTemplate;
  const DialogResource* res = FindDialogResource(name);
  if (!res) {
    LastError() = CDERR_FINDRESFAILURE;
    return -1;
  }
  // d can be a local because the dialog is modal. pending is cleared again after the call in case
  // no WM_INITDIALOG took it, which would leave it pointing at a dead local.
  pending = &d;
  const intptr_t result = DialogBoxIndirectParam(HINSTANCE{}, *res, owner, PrintDialogProc, 0);
  pending = nullptr;
  return result;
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

uint32_t CommDlgExtendedError() {
  return LastError();
}

std::vector<PrinterName> InstalledPrinters() {
  std::vector<PrinterName> printers;
  PrinterName fallback;
  // The default goes first because PrintDialogPrinter falls back to the front of this list. It may
  // appear in [devices] as well, so a line equal in device, driver and port is skipped.
  if (GetDefaultPrinter(&fallback)) printers.push_back(fallback);
  for (const auto& [device, value] : GetProfileSection("devices")) {
    if (device.empty()) continue;
    const PrinterName printer = DeviceLine(device, value);
    bool listed = false;
    for (const PrinterName& p : printers) listed = listed || SamePrinter(p, printer);
    if (!listed) printers.push_back(printer);
  }
  return printers;
}

bool PrintDialogPrinter(const PRINTDLG& record, PrinterName* out) {
  if (!record.printer.device.empty()) {
    *out = record.printer;
    return true;
  }
  const std::vector<PrinterName> printers = InstalledPrinters();
  if (printers.empty()) return false;
  *out = printers.front();
  return true;
}

std::string PrinterTitle(const PrinterName& printer) {
  return printer.port.empty() ? printer.device : printer.device + " on " + printer.port;
}

int PrintDlg(PRINTDLG* record) {
  LastError() = 0;
  if (!record) return 0;
  // Print Setup opened from the Print form comes through here and is counted too; the folder form
  // goes straight to RunForm and is not.
  ++Shown();
  const bool setup = (record->flags & PD_PRINTSETUP) != 0;
  PrinterName printer;
  if (setup ? InstalledPrinters().empty() : !PrintDialogPrinter(*record, &printer)) {
    LastError() = PDERR_NODEFAULTPRN;
    return 0;
  }
  // A cancel and a missing template (-1) both end here; for the second, RunForm has already set
  // the error code.
  if (RunForm(setup ? Form::kSetup : Form::kPrint, record, record->hwndOwner) != IDOK) return 0;
  // The printer is looked up again because Setup may have changed it while the form was open. For
  // Print to File the folder takes the port's place, so "/tmp/out" gives "FILE:/tmp/out".
  if (!(record->flags & PD_RETURNDC)) return 1;
  (void)PrintDialogPrinter(*record, &printer);
  const std::string port =
      record->flags & PD_PRINTTOFILE ? "FILE:" + record->printToFolder : printer.port;
  record->hDC = CreateDC(printer.driver, printer.device, port, &record->devMode);
  return 1;
}

}  // namespace krpls::platform
