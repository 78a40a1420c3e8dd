// File-extension registration and the Format Extensions and Register dialogs.
#include "app/extension_registration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/clipboard.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/filter_driver.h"
#include "engine/format_catalogue.h"
#include "platform/headless.h"
#include "platform/registry.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"

namespace krpls::app {

using namespace krpls::platform;
using view::Frame;
using view::GetAppState;

namespace {

// Written as the default value of an extension's key under HKEY_CLASSES_ROOT. A key that holds it
// counts as already registered, compared without regard to case.
constexpr char kClassName[] = "KRPLS";
// At startup an extension held by this class counts as free and is taken over; on request it
// raises no question about a foreign owner.
constexpr char kOldClassName[] = "KRWIN1.0";
constexpr char kExtensionsSection[] = "Extensions";
constexpr uint16_t kSourceCatalogue = 13300;
constexpr uint16_t kDestCatalogue = 13500;
constexpr uint16_t kStrRegistering = 11041;
constexpr uint16_t kStrNoFormatSelected = 11045;
// This text carries two %s markers, filled in order: first the extension, then the class or
// program that holds it now.
constexpr uint16_t kStrRegisteredWith = 11046;
constexpr uint32_t kFormatExtensionsHelpContext = 418;
constexpr int kIdAdd = 3800, kIdDelete = 3801, kIdRegister = 3802, kIdList = 3803;
constexpr int kIdEdit = 3806, kIdLine = 3807;
constexpr int kIdSelected = 3901, kIdAll = 3902, kIdStatus = 3903, kIdDesktop = 3904;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
bool SameNoCase(const std::string& a, const std::string& b) {
  return core::StrCmpNoCase(a.c_str(), b.c_str()) == 0;
}

// The command kept in [Extensions], in lower case throughout: module path "/opt/KRPLS/krpls" and
// ext "PCX" give "/opt/krpls/krpls ^.pcx". Comparisons with a stored entry ignore case, so an
// entry written in capitals still matches.
std::string CommandFor(const std::string& ext) {
  return Lower(Frame().modulePath) + " ^." + Lower(ext);
}

// Asks for the length first and adds one byte for the terminator that LB_GETTEXT writes. An index
// the list does not have, LB_ERR included, gives an empty string, which RegisterChosenExtensions
// relies on as its test for "no line".
std::string ListLine(HWND list, int index) {
  const LRESULT length = SendMessage(list, LB_GETTEXTLEN, WPARAM(index), 0);
  if (length == LB_ERR || length < 0) return {};
  std::string text(size_t(length) + 1, '\0');
  SendMessage(list, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

// "PCX\t- Some picture" gives "Some picture"; a line without "- " gives an empty string.
std::string DescriptionPart(const std::string& line) {
  const size_t dash = line.find("- ");
  return dash == std::string::npos ? std::string() : line.substr(dash + 2);
}

// What dialog 226 keeps while it is open.
struct ExtensionsDialogState {
  // The override list in force before the dialog opened. It is put back on OK and on Cancel,
  // together with previousActive.
  core::TagList* previousChild = nullptr;
  uint16_t previousActive = 0;
  // Collects the dialog's tag changes until OK commits them; on Cancel it is destroyed with the
  // changes in it. Owned by the dialog and released in WM_DESTROY.
  core::TagList* own = nullptr;
  int lastSelected = 0;
  // False while the code itself fills the edit field, so that EditChanged does not take that text
  // for the user's typing and look it up in the list.
  bool typing = true;
  HWND dialog{};  // the Register dialog's parent
};
// One shared state, reset by WM_INITDIALOG, so only one Format Extensions dialog can be open at a
// time.
ExtensionsDialogState extensions;

// Lists the source formats first, then the destination formats that have no source entry, so a
// format that can be both read and written appears once. The tab after the tag is what
// SplitExtensionEntry cuts at and what the list aligns on.
void AddCatalogueLines(HWND list) {
  const engine::FormatCatalogueState& c = GetAppState()->catalogues;
  for (int32_t i = 0; c.sourceFormats && i < c.sourceFormatCount; ++i) {
    std::string line =
        std::string(c.sourceFormats[i].tag) + "\t- " + c.sourceFormats[i].description;
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
  for (int32_t i = 0; c.destFormats && i < c.destFormatCount; ++i) {
    if (engine::FindSourceFormat(c, c.destFormats[i].tag) >= 0) continue;
    std::string line = std::string(c.destFormats[i].tag) + "\t- " + c.destFormats[i].description;
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
}

// Brings edit field, format line and buttons in step with the list's selection. AddExtension and
// DeleteExtension call it too after changing the list, because LB_SETCURSEL sends no LBN_SELCHANGE
// of its own.
void SelectionChanged(HWND dialog) {
  extensions.typing = false;
  HWND list = GetDlgItem(dialog, kIdList);
  const LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
  extensions.lastSelected = int(sel);
  SetDlgItemText(dialog, kIdEdit, dialogs::GetListItemToken(dialog, kIdList, int(sel)).c_str());
  // 0 asks for the selected line itself; the edit field has just been filled from it.
  UpdateFormatLine(dialog, 0);
  extensions.typing = true;
  EnableWindow(GetDlgItem(dialog, kIdDelete), true);
  EnableWindow(GetDlgItem(dialog, kIdAdd), false);
}

// Decides whether the typed extension is in the list already. If so its line is selected and
// Delete is offered, otherwise Add is; one of the two buttons is enabled and the other disabled.
// Text set by the code counts as known without a search.
void EditChanged(HWND dialog) {
  std::string text = GetDlgItemText(dialog, kIdEdit, 5);
  bool known = true;
  if (extensions.typing) {
    std::string resolved = text;
    (void)engine::ResolveFormatAlias(Frame().settingsTags, &resolved);
    known = false;
    if (!resolved.empty()) {
      // The search uses the text as typed, not the resolved format: an alias has a line of its
      // own, and that is the one to select.
      const int index = dialogs::SelectListItemByText(dialog, kIdList, text);
      if (index >= 0) {
        // Setting the selection by message does not come back as SelectionChanged, so the user's
        // half-typed text is not overwritten. lastSelected avoids selecting the same line again at
        // each keystroke.
        if (index != extensions.lastSelected) {
          SendDlgItemMessage(dialog, kIdList, LB_SETCURSEL, WPARAM(index), 0);
          extensions.lastSelected = index;
        }
        UpdateFormatLine(dialog, 1);
        known = true;
      }
    }
  }
  EnableWindow(GetDlgItem(dialog, kIdDelete), known);
  EnableWindow(GetDlgItem(dialog, kIdAdd), !known);
}

// A null value makes WriteProfileString delete the entry. The registry key is opened merely to
// find out whether it exists, and closed again before it is deleted.
void DeleteProfileAndKey(const std::string& ext) {
  (void)WriteProfileString(kExtensionsSection, Lower(ext).c_str(), nullptr);
  HKEY key{};
  const std::string name = "." + Lower(ext);
  if (RegOpenKey(HKEY_CLASSES_ROOT, name.c_str(), &key) == ERROR_SUCCESS) {
    (void)RegCloseKey(key);
    (void)RegDeleteKey(HKEY_CLASSES_ROOT, name.c_str());
  }
}

// Makes the typed extension another name for the selected line's format. With PCX selected and
// "pcc" typed, ALIAS_PCX_PCC is set to "1" and the line "PCC\t- " plus PCX's description is added.
// An extension deleted earlier is brought back by blanking its REMOVE_ tag, with no alias made.
void AddExtension(HWND dialog) {
  HWND list = GetDlgItem(dialog, kIdList);
  const LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR) return;
  core::TagList* settings = Frame().settingsTags;
  const std::string selectedLine = ListLine(list, int(sel));
  // The selected line may itself be an alias. Resolving it first ties the new extension to the
  // format behind it rather than to another alias.
  std::string base = SplitExtensionEntry(selectedLine);
  (void)engine::ResolveFormatAlias(settings, &base);
  // A format that FAXTYPE names is filed under FAX, so the tag becomes ALIAS_FAX_ plus the
  // extension. DeleteExtension looks for the same form.
  if (const char* fax = core::GetTag(settings, "FAXTYPE"); fax && SameNoCase(fax, base))
    base = "FAX";
  const std::string ext = Upper(GetDlgItemText(dialog, kIdEdit, 5));
  if (ext.empty()) return;
  std::string line;
  const std::string removeKey = "REMOVE_" + ext;
  if (core::GetTag(settings, removeKey.c_str())) {
    (void)core::SetTag(settings, removeKey.c_str(), "");
    // The selected line is just the fallback: FindFormatDescription replaces it when the source
    // catalogue knows the extension and leaves it alone otherwise.
    line = selectedLine;
    (void)FindFormatDescription(ext, &line);
  } else {
    (void)core::SetTag(settings, ("ALIAS_" + base + "_" + ext).c_str(), "1");
    line = ext + "\t- " + DescriptionPart(selectedLine);
  }
  // The list may sort what it is given, so the index it returns is used to select the new line,
  // not the end of the list. If adding fails, the old selection stays.
  const LRESULT added = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  if (added != LB_ERR) SendMessage(list, LB_SETCURSEL, WPARAM(added), 0);
  SelectionChanged(dialog);
}

// The reverse of AddExtension. An alias has its ALIAS_ tag blanked; a format's own tag gets a
// REMOVE_ tag instead, since there is no alias to take away. Deleting PCC, an alias of PCX, blanks
// ALIAS_PCX_PCC; deleting PCX sets REMOVE_PCX to "1".
void DeleteExtension(HWND dialog) {
  HWND list = GetDlgItem(dialog, kIdList);
  const LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR) return;
  core::TagList* settings = Frame().settingsTags;
  const std::string line = ListLine(list, int(sel));
  const std::string ext = Upper(SplitExtensionEntry(line));
  std::string base;
  std::string faxLine;
  // A FAX alias is recognised by its tag and by a description equal to FAX's. The description is
  // needed because the same extension may also stand in the list for another format.
  if (core::GetTag(settings, ("ALIAS_FAX_" + ext).c_str()) &&
      FindFormatDescription("FAX", &faxLine) && DescriptionPart(faxLine) == DescriptionPart(line)) {
    base = "FAX";
  } else {
    base = ext;
    (void)engine::ResolveFormatAlias(settings, &base);
  }
  // Resolving leaves a format's own tag unchanged, so a base that differs from ext marks an alias.
  if (!SameNoCase(base, ext)) {
    (void)core::SetTag(settings, ("ALIAS_" + Upper(base) + "_" + ext).c_str(), "");
  } else {
    (void)core::SetTag(settings, ("REMOVE_" + ext).c_str(), "1");
  }
  // At once: Cancel keeps the settings as they were, not the shell's entries.
  DeleteProfileAndKey(ext);
  SendMessage(list, LB_DELETESTRING, WPARAM(sel), 0);
  const LRESULT count = SendMessage(list, LB_GETCOUNT, 0, 0);
  // Selects the line that moved up into the gap, or the new last one: deleting index 4 of 5 lines
  // leaves 4, and index 3 is selected.
  if (count > 0) SendMessage(list, LB_SETCURSEL, WPARAM(sel < count ? sel : count - 1), 0);
  SetFocus(list);
  SelectionChanged(dialog);
}

// The order matters. The overrides are committed first, then the dialog's list is detached, and
// the catalogues are rebuilt from the committed settings before the dialog ends. WM_DESTROY then
// finds another list in force and merely destroys the dialog's own.
void AcceptExtensions(HWND dialog) {
  view::AppState* app = GetAppState();
  core::TagList* settings = Frame().settingsTags;
  if (extensions.own) (void)core::CommitTagOverrides(extensions.own);
  engine::FormatCatalogueState& c = app->catalogues;
  // Both pointers dangle from here until the rebuild below replaces them, so nothing in between
  // may read the catalogues.
  engine::FreeBlockReturnTrue(c.sourceFormats);
  engine::FreeBlockReturnTrue(c.destFormats);
  // The catalogues read the settings themselves, without the dialog's list.
  core::SetTagOverrideList(settings, extensions.previousChild);
  // Set after the list is changed: the saved value goes with the saved list, and with no earlier
  // list the flag is 0.
  settings->childActive = extensions.previousChild ? extensions.previousActive : 0;
  c.sourceFormats = engine::BuildFormatCatalogue(settings, kSourceCatalogue, &c.sourceFormatCount);
  c.destFormats = engine::BuildFormatCatalogue(settings, kDestCatalogue, &c.destFormatCount);
  EndDialog(dialog, IDOK);
}

// An empty XDG_DATA_HOME counts as unset. Without HOME the result is "/.local/share".
std::string DataHome() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

}  // namespace

// "PCX\t- Some picture" gives "PCX". An entry with neither tab nor blank is returned whole,
// because find_first_of then yields npos.
std::string SplitExtensionEntry(const std::string& entry) {
  return entry.substr(0, entry.find_first_of("\t "));
}

// Looks in the source catalogue alone, so a format that can only be written gives 0, and callers
// keep the line they already had.
int FindFormatDescription(const std::string& tag, std::string* line) {
  view::AppState* app = GetAppState();
  if (!app) return 0;
  const engine::FormatCatalogueState& c = app->catalogues;
  const int32_t index = engine::FindSourceFormat(c, tag.c_str());
  if (index < 0) return 0;
  *line = std::string(c.sourceFormats[index].tag) + "\t- " + c.sourceFormats[index].description;
  return 1;
}

// Starts from the selected line and replaces it when the typed extension is a source format of its
// own. A typed alias therefore keeps the selected line's text, and with no selection and no match
// the text is cleared.
void UpdateFormatLine(HWND dialog, int useTypedExtension) {
  HWND list = GetDlgItem(dialog, kIdList);
  const LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
  std::string line = sel == LB_ERR ? std::string() : ListLine(list, int(sel));
  if (useTypedExtension == 1)
    (void)FindFormatDescription(Upper(GetDlgItemText(dialog, kIdEdit, 5)), &line);
  if (size_t tab = line.find('\t'); tab != std::string::npos) line[tab] = ' ';
  SetDlgItemText(dialog, kIdLine, line.c_str());
}

// Runs without questions, so it gives way to other owners. The key is created if missing, and
// taken over when its class is empty or the old one. An extension that already belongs to KRPLS is
// passed over like a foreign one, so later starts write nothing for it.
void RegisterFileExtensionsAtStartup() {
  view::AppState* app = GetAppState();
  if (!app) return;
  const engine::FormatCatalogueState& c = app->catalogues;
  for (int32_t i = 0; c.sourceFormats && i < c.sourceFormatCount; ++i) {
    const std::string ext = Lower(c.sourceFormats[i].tag);
    // An empty tag would give the bare key name ".".
    if (ext == "txt" || ext.empty()) continue;
    const std::string name = "." + ext;
    HKEY key{};
    if (RegOpenKey(HKEY_CLASSES_ROOT, name.c_str(), &key) != ERROR_SUCCESS) {
      if (RegCreateKey(HKEY_CLASSES_ROOT, name.c_str(), &key) != ERROR_SUCCESS) continue;
    } else {
      std::string value;
      if (RegQueryValue(key, nullptr, &value) == ERROR_SUCCESS && !value.empty() &&
          !SameNoCase(value, kOldClassName)) {
        (void)RegCloseKey(key);
        // Skips the [Extensions] entry too: an extension whose class was left alone keeps its
        // command as well.
        continue;
      }
    }
    (void)RegSetValue(key, nullptr, REG_SZ, kClassName);
    (void)RegCloseKey(key);
    // "not found" is the default handed back for a missing entry, which sets it apart from an
    // entry that exists. An existing command is replaced only if it contains "KRWIN" in any case.
    const std::string entry = GetProfileString(kExtensionsSection, ext.c_str(), "not found");
    if (entry == "not found" || Upper(entry).find("KRWIN") != std::string::npos)
      (void)WriteProfileString(kExtensionsSection, ext.c_str(), CommandFor(ext).c_str());
  }
}

// Handles one line in two stages, the registry class and then the [Extensions] command, and asks
// before replacing a foreign owner. At most one question comes up per extension. Any answer but
// Yes is returned to the caller, which ends its loop on Cancel and goes on after No.
int RegisterChosenExtensions(HWND dialog, int index) {
  HWND parent = GetParent(dialog) != kNoWindow ? GetParent(dialog) : extensions.dialog;
  // An index of LB_ERR yields an empty line, so a missing selection ends here as IDNO.
  const std::string line = ListLine(GetDlgItem(parent, kIdList), index);
  if (line.empty()) return IDNO;
  SetDlgItemText(dialog, kIdStatus,
                 (std::string(resources::LoadString(kStrRegistering)) + line).c_str());
  const std::string ext = Lower(SplitExtensionEntry(line));
  const std::string command = CommandFor(ext);
  const std::string question(resources::LoadString(kStrRegisteredWith));
  // Each find takes the first marker left, so the second one meets the owner's %s once the
  // extension has replaced the first.
  auto ask = [&](const std::string& owner) {
    std::string text = question;
    if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, Upper(ext));
    if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, Upper(owner));
    return MessageBox(dialog, text.c_str(), Frame().shortName.c_str(),
                      MB_YESNOCANCEL | MB_ICONQUESTION);
  };
  const std::string name = "." + ext;
  HKEY key{};
  // yes means the class value is to be written; asked keeps the command stage from putting a
  // second question about the same extension.
  bool yes = false, asked = false;
  if (RegOpenKey(HKEY_CLASSES_ROOT, name.c_str(), &key) != ERROR_SUCCESS) {
    yes = RegCreateKey(HKEY_CLASSES_ROOT, name.c_str(), &key) == ERROR_SUCCESS;
  } else {
    std::string value;
    (void)RegQueryValue(key, nullptr, &value);
    if (!value.empty() && !SameNoCase(value, kClassName) && !SameNoCase(value, kOldClassName)) {
      const int answer = ask(value);
      asked = true;
      if (answer != IDYES) {
        (void)RegCloseKey(key);
        // Returns before the [Extensions] entry is looked at, so a refusal leaves both places
        // unchanged.
        return answer;
      }
      yes = true;
    } else if (value.empty()) {
      yes = true;
    }
  }
  if (yes) (void)RegSetValue(key, nullptr, REG_SZ, kClassName);
  // The key stays null when creating it failed. yes is then false as well, so no value is written
  // through it, and the command stage still runs.
  if (key != HKEY{}) (void)RegCloseKey(key);
  int result = IDYES;
  // A command that differs from the program's own belongs to someone else. Its name for the
  // question is the text before the first blank: "viewer.exe ^.pcx" is shown as VIEWER.EXE.
  const std::string entry = GetProfileString(kExtensionsSection, ext.c_str(), "not found");
  if (entry != "not found" && !SameNoCase(entry, command) && !asked)
    result = ask(entry.substr(0, entry.find(' ')));
  if (result == IDYES) (void)WriteProfileString(kExtensionsSection, ext.c_str(), command.c_str());
  return result;
}

std::string DesktopEntryPath() {
  return DataHome() + "/applications/krpls.desktop";
}

// PCX and TIF give "image/x-pcx;image/x-tif;". The whole entry is written anew, so it names just
// the extensions of this call and not those of an earlier one.
bool WriteDesktopAssociations(const std::vector<std::string>& list) {
  std::string types;
  for (const std::string& ext : list) types += "image/x-" + Lower(ext) + ";";
  // With an error_code, create_directories does not throw. Its failure is not reported here but
  // shows in the result of the write.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(DesktopEntryPath()).parent_path(),
                                      error);
  const std::string text = "[Desktop Entry]\nType=Application\nName=" +
                           std::string(resources::LoadString(kStrImageItem)) +
                           "\nExec=" + Frame().modulePath + " %f\nMimeType=" + types +
                           "\nTerminal=false\n";
  return WriteFileAtomically(DesktopEntryPath(), text);
}

LRESULT FormatExtensionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  core::TagList* settings = Frame().settingsTags;
  switch (message) {
    case WM_INITDIALOG: {
      extensions = ExtensionsDialogState{};
      extensions.dialog = dialog;
      // The list and its flag are saved before the dialog's own list takes their place; from then
      // on tag changes stay apart from the settings until OK.
      extensions.previousChild = core::GetTagOverrideList(settings);
      extensions.previousActive = settings->childActive;
      extensions.own = core::CreateTagList();
      if (extensions.own) core::SetTagOverrideList(settings, extensions.own);
      HWND list = GetDlgItem(dialog, kIdList);
      const WPARAM stops = 24;
      // The message is handled before SendMessage returns, so the address of a local is enough.
      SendMessage(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stops));
      AddCatalogueLines(list);
      SendMessage(list, LB_SETCURSEL, 0, 0);
      UpdateFormatLine(dialog, 1);
      extensions.typing = false;
      SetDlgItemText(dialog, kIdEdit, dialogs::GetListItemToken(dialog, kIdList, 0).c_str());
      extensions.typing = true;
      SetFocus(GetDlgItem(dialog, kIdEdit));
      return 0;
    }
    // The low word holds the control or command, the high word the notification code. The ids
    // tested below differ, so the separate ifs do not run two actions for one message.
    case WM_COMMAND: {
      const int id = int(wParam & 0xFFFF);
      const int code = int(wParam >> 16);
      if (id == kIdList && code == LBN_SELCHANGE) SelectionChanged(dialog);
      if (id == kIdEdit && code == EN_CHANGE) EditChanged(dialog);
      if (id == kIdAdd) AddExtension(dialog);
      if (id == kIdDelete) DeleteExtension(dialog);
      // The Register dialog reads this dialog's list, so extensions added here can be registered
      // before OK commits them.
      if (id == kIdRegister)
        (void)dialogs::RunModalDialog(dialog, RegisterExtensionsDlgProc,
                                      kRegisterExtensionsTemplate);
      if (id == IDOK) AcceptExtensions(dialog);
      if (id == IDCANCEL) EndDialog(dialog, IDCANCEL);
      if (id == dialogs::kHelpCommand) dialogs::ShowHelpContext(dialog, kFormatExtensionsHelpContext);
      return 1;
    }
    case WM_DESTROY:
      // True after Cancel, when the dialog's list is still in force. It must be detached before it
      // is destroyed, or the settings would point to freed memory.
      if (core::GetTagOverrideList(settings) == extensions.own) {
        core::SetTagOverrideList(settings, extensions.previousChild);
        settings->childActive = extensions.previousChild ? extensions.previousActive : 0;
      }
      if (extensions.own) (void)core::DestroyTagList(extensions.own);
      extensions.own = nullptr;
      return 0;
    default:
      return 0;
  }
}

// Works on the parent's list rather than one of its own: the choice is between its selected line
// and all of its lines.
LRESULT RegisterExtensionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  HWND list =
      GetDlgItem(GetParent(dialog) != kNoWindow ? GetParent(dialog) : extensions.dialog, kIdList);
  switch (message) {
    case WM_INITDIALOG: {
      const LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
      int chosen = kIdSelected;
      // With nothing selected the first choice is disabled and "all" is preset, so OK still has
      // lines to work on.
      if (sel == LB_ERR) {
        SetDlgItemText(dialog, kIdSelected,
                       std::string(resources::LoadString(kStrNoFormatSelected)).c_str());
        EnableWindow(GetDlgItem(dialog, kIdSelected), false);
        chosen = kIdAll;
      } else {
        std::string line = ListLine(list, int(sel));
        if (size_t tab = line.find('\t'); tab != std::string::npos) line[tab] = ' ';
        SetDlgItemText(dialog, kIdSelected, line.c_str());
      }
      CheckRadioButton(dialog, kIdSelected, kIdAll, chosen);
      SetFocus(GetDlgItem(dialog, IDOK));
      return 0;
    }
    case WM_COMMAND: {
      const int id = int(wParam & 0xFFFF);
      if (id == IDOK) {
        std::vector<std::string> registered;
        // TXT is skipped when going through all lines; a TXT line the user selected is registered
        // like any other.
        if (IsDlgButtonChecked(dialog, kIdAll)) {
          const LRESULT count = SendMessage(list, LB_GETCOUNT, 0, 0);
          for (int i = 0; i < count; ++i) {
            const std::string ext = SplitExtensionEntry(ListLine(list, i));
            if (SameNoCase(ext, "TXT")) continue;
            const int answer = RegisterChosenExtensions(dialog, i);
            // Cancel stops the lines still to come. Those already registered stay so and still
            // count for the desktop entry.
            if (answer == IDCANCEL) break;
            if (answer == IDYES) registered.push_back(ext);
          }
        } else {
          const int sel = int(SendMessage(list, LB_GETCURSEL, 0, 0));
          if (RegisterChosenExtensions(dialog, sel) == IDYES)
            registered.push_back(SplitExtensionEntry(ListLine(list, sel)));
        }
        // The desktop's entries only when the user asks for them here.
        if (IsDlgButtonChecked(dialog, kIdDesktop) && !registered.empty())
          (void)WriteDesktopAssociations(registered);
        // The dialog closes whatever the questions were answered.
        EndDialog(dialog, IDOK);
        return 1;
      }
      return dialogs::HandleCancelOrHelp(dialog, id, kFormatExtensionsHelpContext) ? 1 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace krpls::app
