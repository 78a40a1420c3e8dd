// The "Custom TIFF" file dialog, the flavour name dialog (223) and the store of the
// flavour string the tag scanner builds from the sample's first directory.
#include "dialogs/tiff_custom_flavor.h"

#include <cstdlib>
#include <string>

#include "dialogs/tiff_report.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/string_list.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/frame_status.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// Makes a named TIFF flavour from a sample file and selects it in the TIFF options list.
// CreateTiffCustomFlavor drives the work: it runs the open dialog, whose hook may run the name
// dialog on top of it, then has the file scanned, stores the resulting string and adds the name to
// the list. The two dialog procedures reach the caller's FlavorChoice through the file-scope
// pointer choice, which is set just while the open dialog runs. A cancelled dialog, a failed scan
// or a failed store ends with 0 before the list is touched.
constexpr uint16_t kFilterNames = 12500;
constexpr uint16_t kFilterPatterns = 12501;
constexpr uint16_t kStrInvalidTiff = 11066;
constexpr int kNameOk = 3500;
constexpr int kNameCancel = 3501;
constexpr int kNameHelp = 3502;

// What the file dialog's hook and the name dialog hand each other.
struct FlavorChoice {
  std::string path;
  std::string name;
};
// Points at a local of CreateTiffCustomFlavor, so it has to be null again before that function
// returns. Both procedures test it before use.
FlavorChoice* choice = nullptr;

// A missing item comes back as an empty string, which is what ends the filter loop in
// CreateTiffCustomFlavor.
std::string Item(uint16_t list, int32_t index) {
  const std::optional<std::string_view> item = engine::GetStringListItem(list, index);
  return item ? std::string(*item) : std::string();
}

// A typed name with a '.' and no '*' is a file: the flavour is named after it.
bool TakeTypedFile(HWND dialog) {
  const std::string typed = GetDlgItemText(dialog, kFileDlgName, 4096);
  // Refusing here leaves choice untouched, and the hook then lets the file dialog handle OK by
  // itself.
  if (typed.empty() || typed.find('.') == std::string::npos || typed.find('*') != std::string::npos) return false;
  const size_t slash = typed.rfind('/');
  const std::string file = slash == std::string::npos ? typed : typed.substr(slash + 1);
  const size_t dot = file.rfind('.');
  // Cuts the last extension only: "/scans/page.one.tif" gives "page.one". When the dot sits in a
  // directory, as in "/a.b/scan", the name stays whole.
  choice->name = dot == std::string::npos ? file : file.substr(0, dot);
  if (slash != std::string::npos) {
    choice->path = typed;
  } else {
    std::string dir = FileDialogDirectory(dialog);
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    choice->path = dir + file;
  }
  return true;
}

}  // namespace

LRESULT TiffCustomFlavorsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemText(dialog, kTiffFlavorNameEdit, choice ? choice->name.c_str() : "");
      SetFocus(GetDlgItem(dialog, kTiffFlavorNameEdit));
      // Selects the whole suggested name, so that typing replaces it.
      SendDlgItemMessage(dialog, kTiffFlavorNameEdit, EM_SETSEL, 0, -1);
      return 0;
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK:
        case kNameOk:
          if (choice) choice->name = GetDlgItemText(dialog, kTiffFlavorNameEdit, kTiffFlavorNameChars + 1);
          EndDialog(dialog, IDOK);
          return 1;
        case IDCANCEL:
        case kNameCancel:
          // The 0 tells the file hook that the name was cancelled; the OK branch ends with IDOK,
          // which is not 0.
          EndDialog(dialog, 0);
          return 1;
        case kNameHelp:
          (void)view::ShowHelpContext(dialog, 417);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

LRESULT TiffCustomFileHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, kFileDlgName));
      SendDlgItemMessage(dialog, kFileDlgName, EM_SETSEL, 0, -1);
      return 1;
    case WM_COMMAND:
      // After a confirmed name the code runs on to the return of 0 below, so the file dialog goes
      // on with its own OK and closes.
      if ((wParam & 0xFFFF) == IDOK && choice && TakeTypedFile(dialog)) {
        // Cancelling the name keeps the file dialog open for another sample.
        if (RunModalDialog(dialog, TiffCustomFlavorsDlgProc, kTiffFlavorNameTemplate) == 0) return 1;
      }
      if ((wParam & 0xFFFF) != kHelpCommand) return 0;
      (void)view::ShowHelpContext(dialog, 417);
      return 1;
    default:
      return 0;
  }
}

int CreateTiffCustomFlavor(HWND tiffOptions) {
  core::TagList* settings = view::Frame().settingsTags;
  FlavorChoice chosen;
  std::string file = Item(kFilterPatterns, 0);
  std::string fileTitle;
  OPENFILENAME ofn;
  ofn.hwndOwner = tiffOptions;
  // The two string lists run in parallel: pattern i belongs to name i, and the first empty name
  // ends the list.
  for (int32_t i = 0;; ++i) {
    const std::string name = Item(kFilterNames, i);
    if (name.empty()) break;
    ofn.filters.emplace_back(name, Item(kFilterPatterns, i));
  }
  ofn.file = &file;
  ofn.fileTitle = &fileTitle;
  if (const char* openDir = settings ? core::GetTag(settings, "OPENDIR") : nullptr) ofn.initialDir = openDir;
  ofn.flags = OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_SHOWHELP;
  ofn.templateName = "TiffCustDlg";
  ofn.hook = TiffCustomFileHookProc;
  choice = &chosen;
  const bool picked = GetOpenFileName(&ofn);
  choice = nullptr;
  if (!picked) return 0;
  // A name typed without '.' was not asked for a flavour name: the file chosen is used.
  if (chosen.path.empty()) {
    chosen.path = file;
    // For a title without a dot rfind gives npos, and substr then takes all of it.
    chosen.name = fileTitle.substr(0, fileTitle.rfind('.'));
  }
  // A name taken from the file has had no length limit so far: "customflavour1" becomes
  // "customflavou", 12 characters.
  if (chosen.name.size() > kTiffFlavorNameChars) chosen.name.resize(kTiffFlavorNameChars);
  Result error = kOk;
  const std::string flavor = dialogs::DumpTiffTags(chosen.path.c_str(), &error, dialogs::kTiffFlavorMode, nullptr);
  if (error != kOk || flavor.empty() || chosen.name.empty()) {
    // Result codes are negative while string ids are positive, so -1003 looks up string 1003. A
    // code without a text falls back to the general message below.
    std::string text = error != kOk ? std::string(resources::LoadString(static_cast<uint16_t>(std::abs(error))))
                                    : std::string();
    if (text.empty()) text = resources::LoadString(kStrInvalidTiff);
    MessageBeep(0);
    MessageBox(tiffOptions, text.c_str(), view::Frame().shortName.c_str(), MB_ICONHAND);
    return 0;
  }
  // The flavour is confirmed here: a Cancel of the TIFF options keeps it, not its choice.
  if (StorePastHolds(("TIF_" + chosen.name).c_str(), flavor.c_str()) != kOk ||
      core::SetTag(settings, "TIFFLAV", chosen.name.c_str()) != kOk) {
    return 0;
  }
  const LRESULT at = SendDlgItemMessage(tiffOptions, kTiffFlavorList, CB_ADDSTRING, 0,
                                        reinterpret_cast<LPARAM>(chosen.name.c_str()));
  // CB_ADDSTRING answers with the new row, which need not be the last one in a sorted list, or
  // with a negative value on failure, and then no row is selected.
  if (at >= 0) SendDlgItemMessage(tiffOptions, kTiffFlavorList, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  return 1;
}

}  // namespace krpls::dialogs
