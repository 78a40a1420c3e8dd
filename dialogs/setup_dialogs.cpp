// Configure Fax (208), Configure Convert (209) and the settings-file dialogs.
#include "dialogs/setup_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "core/setfile.h"
#include "core/taglist.h"
#include "dialogs/directory_path.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/format_catalogue.h"
#include "engine/string_list.h"
#include "platform/dirs.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "vector/fonts/soft_font_cache.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/display_modes.h"
#include "view/frame_status.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

constexpr uint16_t kFaxProductNames = 14400;
constexpr uint16_t kFaxTypes = 14500;
constexpr uint16_t kFaxExtensions = 14600;
constexpr int kBufferSizeLabel = 2302;
constexpr double kLargestBuffer = 64000;

constexpr uint16_t kStrInvalidPath = 11034;
constexpr uint16_t kStrSettingsFiles = 11035;
constexpr uint16_t kStrCannotWriteSettings = 11209;
constexpr uint16_t kStrCannotReadSettings = 11231;

constexpr char kDefaultSettingsName[] = "krpls.org";
constexpr char kTempExtension[] = "TMP";

std::string Text(uint16_t id) { return std::string(resources::LoadString(id)); }

core::TagList* Settings() { return view::Frame().settingsTags; }

void Set(const std::string& key, const char* value) { (void)core::SetTag(Settings(), key.c_str(), value); }

// The override list each open setup dialog unlinked, given back when it goes.
std::map<HWND, core::TagList*>& UnlinkedOverrides() {
  static std::map<HWND, core::TagList*> unlinked;
  return unlinked;
}

// With the override list off, a setup dialog reads and writes the settings list itself and not a
// view's options. Each call needs RelinkOverrides for the same window when it is destroyed.
void UnlinkOverrides(HWND dialog) {
  core::TagList* settings = Settings();
  if (!settings) return;
  UnlinkedOverrides()[dialog] = core::GetTagOverrideList(settings);
  core::SetTagOverrideList(settings, nullptr);
}

// Does nothing for a window without an entry, so a second call is harmless. The entry goes even
// when there was no override to link again.
void RelinkOverrides(HWND dialog) {
  auto it = UnlinkedOverrides().find(dialog);
  if (it == UnlinkedOverrides().end()) return;
  if (Settings() && it->second) core::SetTagOverrideList(Settings(), it->second);
  UnlinkedOverrides().erase(it);
}

void ShowWaitCursor(HWND window, bool wait) {
  const view::AppState* app = view::GetAppState();
  if (app) view::SetWindowCursor(window, wait ? app->waitCursor : app->arrowCursor);
}

HWND FrameWindow() { return view::Frame().frameWindow; }

// An index without an item gives an empty string, which RebuildFaxTypeLists takes as no selection.
std::string ListItem(uint16_t list, int32_t index) {
  const std::optional<std::string_view> item = engine::GetStringListItem(list, index);
  return item ? std::string(*item) : std::string();
}

void ShowMessage(HWND owner, const std::string& text, uint32_t icon) {
  MessageBeep(0);
  MessageBox(owner, text.c_str(), view::Frame().shortName.c_str(), icon);
}

// Puts the path in place of the first "%s" by plain text, so percent signs in the path are never
// read as a format: "Open %s?" with "/a/b" gives "Open /a/b?". A text without the mark comes back
// unchanged.
std::string WithPath(uint16_t id, const std::string& path) {
  const std::string format = Text(id);
  const size_t at = format.find("%s");
  return at == std::string::npos ? format : format.substr(0, at) + path + format.substr(at + 2);
}

// Set while the Load Settings dialog's Defaults button chose krpls.org.
bool defaultsChosen = false;

// The separator is added only when it is missing; an empty program directory leaves the bare file
// name.
std::string DefaultSettingsPath() {
  std::string dir = ProgramDirectory();
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir + kDefaultSettingsName;
}

void StoreTempDirectory(HWND dialog) {
  std::string typed = GetDlgItemText(dialog, kTempDirectoryEdit, 4096);
  std::string base = ProgramDirectory();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // An empty field stands for the program directory. The trimming of trailing slashes, here and
  // above, stops at one character so that "/" survives.
  if (typed.empty()) typed = base;
  while (typed.size() > 1 && typed.back() == '/') typed.pop_back();
  std::string pattern;
  if (ResolveDirectoryPath(typed, base, kTempExtension, &pattern) == 0) {
    ShowMessage(dialog, Text(kStrInvalidPath), MB_ICONASTERISK);
    SetFocus(GetDlgItem(dialog, kTempDirectoryEdit));
    // Tells the caller that the directory was refused, so it keeps the dialog open; TEMPPATH stays
    // as it was.
    view::GetAppState()->rangeCheckArmed = 0;
    return;
  }
  // The resolved pattern ends in a file name, which is cut at the last slash: "/tmp/x.TMP" gives
  // "/tmp". For "/x.TMP" nothing is left, so the root is put back.
  std::string directory = pattern.substr(0, pattern.rfind('/'));
  if (directory.empty()) directory = "/";
  Set("TEMPPATH", directory.c_str());
}

// --- Preferences ---

// The frame's message to process a view again with the settings (wParam its index).
constexpr uint32_t kMsgResizeView = 1137;

// One list box and its tag. The texts in shown are what the user sees and those in values are what
// is stored, so the two string lists must run in the same order. The label's control id is taken
// as listId - 1.
struct PreferenceList {
  int listId;
  uint16_t shown;
  uint16_t values;
  const char* prefix;
  const char* name;
};
constexpr PreferenceList kPreferenceLists[] = {
    {2901, 12057, 12058, "", "BKGD"},      {2903, 12041, 12050, "", "DEFPAL"}, {2905, 12042, 12049, "??????", "CPROC"},
    {2907, 12055, 12056, "???", "UNITS"}, {2909, 12004, 12081, "???", "CRV"},
};
constexpr int kCancelButtonCheck = 2910;
constexpr int kPercentCheck = 2911;
// What has the picture drawn anew when it changes.
constexpr const char* kRedrawKeys[] = {"BKGD", "??????CPROC", "DEFPAL", "???CRV"};

// Values as the dialog opened, in the order of kRedrawKeys; an empty optional means the key was
// missing.
struct PreferencesState {
  std::optional<std::string> atOpening[std::size(kRedrawKeys)];
};
std::map<HWND, PreferencesState>& PreferencesStates() {
  static std::map<HWND, PreferencesState> states;
  return states;
}

// Returns a copy, so a value taken at opening outlasts later changes to the tag list.
std::optional<std::string> Value(const char* key) {
  const char* value = core::GetTag(Settings(), key);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  // The lengths must be compared first, since std::equal walks the second string as far as the
  // first one reaches.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

void InitPreferences(HWND dialog) {
  // Must come before the first read, or the values at opening would come from a view's override
  // list.
  UnlinkOverrides(dialog);
  PreferencesState& state = PreferencesStates()[dialog];
  // Taken before the defaults below are written, so a BKGD that was missing is still recorded as
  // missing.
  for (size_t i = 0; i < std::size(kRedrawKeys); ++i) state.atOpening[i] = Value(kRedrawKeys[i]);
  // These defaults go into the settings at once, and Cancel does not take them out again.
  for (const auto& [key, value] : {std::pair{"BKGD", "FFFFFF"}, {"ABORTBUTTON", "ON"}, {"PERCENTDONE", "ON"}}) {
    if (!Value(key)) Set(key, value);
  }
  for (const PreferenceList& list : kPreferenceLists) {
    (void)FillListFromStringLists(dialog, list.listId, list.listId - 1, list.shown, list.values, list.prefix,
                                  list.name);
  }
  (void)LoadCheckFromTag(dialog, kCancelButtonCheck, "", "ABORTBUTTON");
  (void)LoadCheckFromTag(dialog, kPercentCheck, "", "PERCENTDONE");
  view::ApplyDefaultPaletteMode();
  SetFocus(GetDlgItem(dialog, IDOK));
}

void StorePreferences(HWND dialog) {
  for (const PreferenceList& list : kPreferenceLists) {
    (void)StoreListSelectionToTag(dialog, list.listId, list.values, list.prefix, list.name);
  }
  (void)StoreCheckToTag(dialog, kCancelButtonCheck, "", "ABORTBUTTON");
  (void)StoreCheckToTag(dialog, kPercentCheck, "", "PERCENTDONE");
  view::ApplyDefaultPaletteMode();
  const PreferencesState& state = PreferencesStates()[dialog];
  bool changed = false;
  for (size_t i = 0; i < std::size(kRedrawKeys); ++i) {
    const std::optional<std::string> now = Value(kRedrawKeys[i]);
    // A key missing on either side counts as changed, so a BKGD first set by the defaults asks for
    // a redraw on OK. Case does not matter: "ffffff" equals "FFFFFF".
    if (!state.atOpening[i] || !now || !SameNoCase(*state.atOpening[i], *now)) changed = true;
  }
  view::View* active = view::GetActiveView();
  if (changed && active && active->kind == view::kViewWindow) {
    // Posted, so the frame processes the view when messages are next dispatched and not inside the
    // OK handler.
    PostMessage(FrameWindow(), kMsgResizeView, static_cast<WPARAM>(view::IndexOfView(active)), 0);
  }
}

}  // namespace

LRESULT PreferencesDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitPreferences(dialog);
      return 0;
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK:
          StorePreferences(dialog);
          EndDialog(dialog, 1);
          return 1;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return 1;
        case kHelpCommand:
          (void)view::ShowHelpContext(dialog, 415);
          return 1;
        default:
          return 0;
      }
    case WM_DESTROY:
      // Window handles can be reused, so neither map may keep an entry for a window that is gone.
      PreferencesStates().erase(dialog);
      RelinkOverrides(dialog);
      return 0;
    default:
      return 0;
  }
}

// Turns the selected fax product into settings. One index picks the product, its type and its
// extension, so the three string lists must stay parallel. Without a selected product the settings
// are left alone, but the cursor still goes back to the arrow.
void RebuildFaxTypeLists(HWND dialog) {
  ShowWaitCursor(FrameWindow(), true);
  const auto index = static_cast<int32_t>(SendDlgItemMessage(dialog, kFaxProductList, LB_GETCURSEL, 0, 0));
  const std::string product = ListItem(kFaxProductNames, index);
  if (!product.empty()) {
    Set("FAXCARD", product.c_str());
    const std::string type = ListItem(kFaxTypes, index);
    Set("FAXTYPE", type.c_str());
    // The type's text is the key prefix: a type "ABC" sets ABCMAXWIDTH and ABCSCALE.
    Set(type + "MAXWIDTH", "ON");
    Set(type + "SCALE", "OFF");
    // SRCFAXEXT still names the earlier extension here, so this has to run before it is
    // overwritten. Clearing that alias first also matters when the same product is chosen again:
    // the "1" set below then has the last word.
    if (const char* previous = core::GetTag(Settings(), "SRCFAXEXT")) {
      const std::string alias = std::string("ALIAS_FAX_") + previous;
      Set(alias, nullptr);
    }
    const std::string extension = ListItem(kFaxExtensions, index);
    Set("SRCFAXEXT", extension.c_str());
    Set("DESTFAXEXT", extension.c_str());
    Set("REMOVE_FAX", "1");
    Set("ALIAS_FAX_" + extension, "1");
    // Comes last because the catalogues are rebuilt from the settings written above.
    if (view::AppState* app = view::GetAppState()) (void)engine::RebuildFormatCatalogues(app->catalogues, Settings());
  }
  ShowWaitCursor(FrameWindow(), false);
}

LRESULT ConfigureFaxDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      UnlinkOverrides(dialog);
      (void)FillListFromStringLists(dialog, kFaxProductList, 0, kFaxProductNames, 0, "", "FAXCARD");
      SetFocus(GetDlgItem(dialog, kFaxProductList));
      return 0;
    case WM_COMMAND: {
      const auto id = static_cast<int>(wParam & 0xFFFF);
      const auto code = static_cast<uint16_t>(wParam >> 16);
      // A double-click on a product counts as OK; a single click changes nothing until then.
      if (id == IDOK || (id == kFaxProductList && code == LBN_DBLCLK)) {
        RebuildFaxTypeLists(dialog);
        EndDialog(dialog, 1);
        return 1;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, 0);
        return 1;
      }
      if (id != kHelpCommand) return 0;
      (void)view::ShowHelpContext(dialog, 425);
      return 1;
    }
    case WM_DESTROY:
      RelinkOverrides(dialog);
      return 0;
    default:
      return 0;
  }
}

LRESULT ConfigureConvertDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      UnlinkOverrides(dialog);
      (void)LoadRealFromTag(dialog, kBufferSizeEdit, "", "BUFFERSIZE");
      (void)LoadTextFromTag(dialog, kTempDirectoryEdit, "", "TEMPPATH");
      SetFocus(GetDlgItem(dialog, kBufferSizeEdit));
      SendDlgItemMessage(dialog, kBufferSizeEdit, EM_SETSEL, 0, -1);
      return 0;
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK: {
          view::AppState* app = view::GetAppState();
          // The flag is set before each check and cleared by one that fails.
          app->rangeCheckArmed = 1;
          (void)StoreRealToTag(dialog, kBufferSizeEdit, kBufferSizeLabel, "", "BUFFERSIZE", 0, kLargestBuffer);
          // The first result is kept aside and the flag set again, so that the two fields are
          // judged apart. The directory is therefore checked, and stored if valid, even when the
          // buffer size was refused.
          const int16_t bufferInRange = app->rangeCheckArmed;
          app->rangeCheckArmed = 1;
          StoreTempDirectory(dialog);
          // Closes only when both fields passed; otherwise the dialog stays open for a correction.
          if (bufferInRange && app->rangeCheckArmed) EndDialog(dialog, 1);
          return 1;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return 1;
        case kHelpCommand:
          (void)view::ShowHelpContext(dialog, 426);
          return 1;
        default:
          return 0;
      }
    case WM_DESTROY:
      RelinkOverrides(dialog);
      return 0;
    default:
      return 0;
  }
}

LRESULT LoadSettingsHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, kFileDlgName));
      SendDlgItemMessage(dialog, kFileDlgName, EM_SETSEL, 0, -1);
      return 1;
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == kDefaultsButton) {
        std::string path = DefaultSettingsPath();
        SetDlgItemText(dialog, kFileDlgName, path.c_str());
        // Outlives the dialog: LoadOrSaveSettingsFile reads it afterwards and then uses the
        // default path whatever name came back.
        defaultsChosen = true;
        // Acts as a press of OK, but only after this handler has returned.
        PostMessage(dialog, WM_COMMAND, IDOK, 0);
        return 1;
      }
      if ((wParam & 0xFFFF) != kHelpCommand) return 0;
      (void)view::ShowHelpContext(dialog, 427);
      return 1;
    default:
      return 0;
  }
}

LRESULT SaveSettingsHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  // Everything except the help button is left to the common dialog.
  if (message != WM_COMMAND || (wParam & 0xFFFF) != kHelpCommand) return 0;
  (void)view::ShowHelpContext(dialog, 427);
  return 1;
}

// Returns 0 when the user cancels and 1 once a file was chosen, even if reading or writing it then
// fails; the failure is reported here, not to the caller.
int LoadOrSaveSettingsFile(HWND owner, bool load) {
  const std::string filter = Text(kStrSettingsFiles);
  std::vector<std::string> pieces;
  // Splits the text at each tilde: "a~b~c" gives the filter's name "a", its pattern "b" and the
  // title "c" used when saving.
  for (size_t start = 0; start <= filter.size();) {
    const size_t tilde = filter.find('~', start);
    pieces.push_back(filter.substr(start, tilde == std::string::npos ? std::string::npos : tilde - start));
    if (tilde == std::string::npos) break;
    start = tilde + 1;
  }
  // Makes sure pieces 0 to 2 exist when the text has fewer tildes; the missing ones are empty.
  pieces.resize(3);
  std::string file;
  std::string fileTitle;
  OPENFILENAME ofn;
  ofn.hwndOwner = owner;
  ofn.filters = {{pieces[0], pieces[1]}};
  ofn.file = &file;
  ofn.fileTitle = &fileTitle;
  ofn.initialDir = WindowsDirectory();
  ofn.defExt = "SET";
  ofn.flags = OFN_HIDEREADONLY | OFN_SHOWHELP | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_PATHMUSTEXIST |
              (load ? OFN_FILEMUSTEXIST : 0);
  ofn.title = load ? std::string() : pieces[2];
  ofn.templateName = load ? "LoadSetDlg" : "SaveSetDlg";
  ofn.hook = load ? LoadSettingsHookProc : SaveSettingsHookProc;
  // Clears what an earlier run may have left, or that run's default path would replace the file
  // chosen now.
  defaultsChosen = false;
  if (!GetOpenFileName(&ofn)) return 0;
  ShowWaitCursor(owner, true);
  if (defaultsChosen) {
    file = DefaultSettingsPath();
    (void)vector::CompactSoftFontIndex();
  }
  core::TagList* settings = Settings();
  if (load) {
    // Read on the side: a file that cannot be read leaves the settings whole, so the
    // shutdown never writes an emptied list over the user's settings file.
    if (core::ReplaceFromSetFile(settings, file.c_str()) == kOk) {
      // What was derived from the old settings is brought up to date: the palette mode, the
      // temporary directory and the format catalogues.
      view::ApplyDefaultPaletteMode();
      view::ChooseTempDirectory(settings);
      if (view::AppState* app = view::GetAppState()) (void)engine::RebuildFormatCatalogues(app->catalogues, settings);
    } else {
      // The arrow comes back before the message box, so the user does not face a wait cursor while
      // it is open.
      ShowWaitCursor(owner, false);
      ShowMessage(owner, WithPath(kStrCannotReadSettings, file), MB_ICONHAND);
      return 1;
    }
  } else {
    // Taken off before writing, so that the writer is given the settings list without a view's
    // options linked to it.
    core::SetTagOverrideList(settings, nullptr);
    if (core::WriteSetFile(settings, file.c_str()) != kOk) {
      ShowWaitCursor(owner, false);
      ShowMessage(owner, WithPath(kStrCannotWriteSettings, file), MB_ICONHAND);
      return 1;
    }
  }
  ShowWaitCursor(owner, false);
  return 1;
}

}  // namespace krpls::dialogs
