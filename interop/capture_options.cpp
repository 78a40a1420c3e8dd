/*
 * Runs two option dialogs over the shared settings list, one for Windows capture and one for DOS
 * capture. The Windows dialog zeroes childActive and writes straight to the settings, keeping the
 * old CAPFILENAME so that Cancel can put it back. The DOS dialog hangs a temporary override list
 * on the settings, which OK commits before it rewrites the settings file on disk. Both fill their
 * controls on WM_INITDIALOG and put the settings' routing back on WM_DESTROY, so that message has
 * to arrive whichever way a dialog closes.
 */
#include "interop/capture_options.h"

#include <strings.h>

#include <cctype>
#include <string>

#include "core/files.h"
#include "core/setfile.h"
#include "core/taglist.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/format_list.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/format_catalogue.h"
#include "interop/capture_keys.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::interop {

using namespace platform;

namespace {

constexpr uint16_t kStrInvalidPath = 11034;
// The help of the two dialogs: the contexts of the commands that open them.
constexpr uint32_t kWindowsCaptureHelpContext = 401;
constexpr uint32_t kDosCaptureHelpContext = 404;
constexpr char kPopupValue[] = ",RADAZI.EXE,R,300";
constexpr char kDefaultDosHotkey[] = "CTL-LEFT_SHIFT";

// Windows Capture Options.
constexpr int kMethodCombo = 1014, kMethodLabel = 1013, kHotkeyCombo = 1001, kHotkeyLabel = 1000;
constexpr int kKrelboCheck = 1004, kPrinterCheck = 1005, kClipboardCheck = 1006, kFileCheck = 1007;
constexpr int kNameEdit = 1009, kTypeCombo = 1012, kOptionsButton = 1016;
// Enabled and disabled as one group, following the file check box.
constexpr int kFileControls[] = {1017, 1008, kNameEdit, 1003, kTypeCombo, kOptionsButton};
constexpr uint16_t kMethodsShown = 12027, kMethodsStored = 12040;
constexpr uint16_t kHotkeysShown = 12530, kHotkeysStored = 12540;

struct CheckKey {
  int id;
  const char* key;
};
// The same table is walked when the dialog opens and again on OK, so one row ties a box to its key
// in both directions.
constexpr CheckKey kChecks[] = {{kKrelboCheck, "CAPKRELBO"}, {kPrinterCheck, "CAPPRINTER"},
                                {kClipboardCheck, "CAPCLIPBOARD"}, {kFileCheck, "CAPFILE"},
                                {1011, "SHOWCURSOR"}, {1010, "HIDEICON"},
                                {1015, "CAPPROMPT"}, {1018, "CAPBORDER"}, {1019, "CAPSCALE"}};

// DOS Capture Options.
constexpr int kCardCombo = 2807, kCardLabel = 2806, kDosHotkeyCombo = 2809, kDosHotkeyLabel = 2808;
constexpr int kTempEdit = 2801, kEmsEdit = 2803, kEmsLabel = 2802, kTimeoutEdit = 2805,
              kTimeoutLabel = 2804;
constexpr uint16_t kCardsShown = 13900, kCardsStored = 14000;
constexpr uint16_t kDosHotkeysStored = 12037, kDosHotkeysShown = 12038;
constexpr CheckKey kDosChecks[] = {{2811, "ZUD!SCRCAP"}, {2812, "ZUD!PRTCAP"}, {2813, "KMXCOMP"},
                                   {2814, "RASTERIZETEXT"}};

// One dialog of each kind runs at a time.
struct WindowsDialogState {
  // Set while the code itself changes the name field, so that the resulting EN_CHANGE does not
  // reselect the file type.
  bool filling = false;
  // The childActive value found at opening, written back on WM_DESTROY.
  uint16_t routing = 0;
  // CAPFILENAME as it was before the dialog; empty when the key was absent.
  std::string savedName;
};
WindowsDialogState windowsState;

struct DosDialogState {
  core::TagList* previousChild = nullptr;
  uint16_t previousActive = 0;
  // Owned by this state from opening to closing. It is null when the list could not be created,
  // and then no override list is set and none is committed.
  core::TagList* held = nullptr;
};
DosDialogState dosState;

core::TagList* Settings() {
  return view::Frame().settingsTags;
}

const char* Tag(const char* key) {
  return core::GetTag(Settings(), key);
}

std::string ComboText(HWND dialog, int id, int index) {
  // The length excludes the terminator, so the buffer gets one byte more for CB_GETLBTEXT and is
  // cut back afterwards. A negative length means there is no such entry and gives an empty text.
  const LRESULT length = SendDlgItemMessage(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendDlgItemMessage(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string Extension(const std::string& path) {
  std::string extension = core::SplitPathExtension(path);
  if (extension.size() > 4) extension.resize(4);
  return extension;
}

// The capture file types: every destination format that is not vector only.
void FillFileTypes(HWND dialog) {
  SendDlgItemMessage(dialog, kTypeCombo, CB_RESETCONTENT, 0, 0);
  const view::AppState* app = view::GetAppState();
  if (!app) return;
  const engine::FormatCatalogueState& c = app->catalogues;
  for (int32_t i = 0; c.destFormats && i < c.destFormatCount; ++i) {
    if (c.destFormats[i].kind == engine::kFormatKindVector) continue;
    const std::string text = view::FormatTitlePair(c.destFormats[i].description, c.destFormats[i].tag);
    SendDlgItemMessage(dialog, kTypeCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

void SelectFileTypeByToken(HWND dialog, const std::string& token) {
  // Without a match the present selection stays, so a half-typed extension does not clear the
  // type.
  const int index = dialogs::SelectListItemByText(dialog, kTypeCombo, token);
  if (index >= 0) SendDlgItemMessage(dialog, kTypeCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void SelectCurrentFileType(HWND dialog, const std::string& currentType) {
  if (Tag("CAPFILETYPE")) {
    (void)dialogs::LoadListSelectionFromTag(dialog, kTypeCombo, "", "CAPFILETYPE");
  } else {
    SelectFileTypeByToken(dialog, currentType);
  }
}

void EnableFileControls(HWND dialog, bool enable) {
  for (int id : kFileControls) EnableWindow(GetDlgItem(dialog, id), enable);
  // The type list is emptied in both directions. A caller that enables the group must fill it
  // again, and while the group is off there is no selection, so OK leaves CAPFILETYPE as it is.
  SendDlgItemMessage(dialog, kTypeCombo, CB_RESETCONTENT, 0, 0);
}

// A name the capture can be written to: its directory takes new files. The name itself
// is not created, so a file of that name from an earlier capture stays as it is.
bool CanWriteInto(const std::string& path) {
  std::string directory = core::SplitPathDirectory(path);
  // A bare file name has no directory part and is tested against the current directory.
  if (directory.empty()) directory = ".";
  int writable = 0;
  return core::IsDirectoryWritable(directory.c_str(), &writable) == kOk && writable;
}

void InvalidPath(HWND dialog, int focusId) {
  const std::string text(resources::LoadString(kStrInvalidPath));
  MessageBox(dialog, text.c_str(), view::Frame().shortName.c_str(), MB_ICONASTERISK);
  SetFocus(GetDlgItem(dialog, focusId));
}

void InitWindowsDialog(HWND dialog) {
  WindowsDialogState& st = windowsState;
  core::TagList* settings = Settings();
  st.filling = true;
  // Every key of this dialog goes to the settings themselves.
  st.routing = settings->childActive;
  settings->childActive = 0;
  if (!Tag("CAPPROMPT")) (void)core::SetTag(settings, "CAPPROMPT", "ON");
  // Taken before the printer lines below, because CAPPRINTER set to OFF would count as a present
  // key and keep CAPKRELBO from being switched on. The test is for presence: a destination stored
  // as OFF still counts as a choice already made.
  const bool noDestination =
      !Tag("CAPKRELBO") && !Tag("CAPPRINTER") && !Tag("CAPCLIPBOARD") && !Tag("CAPFILE");
  // With no default printer device the printer destination is switched off and its box disabled.
  if (GetProfileString("windows", "device", "").empty()) {
    (void)core::SetTag(settings, "CAPPRINTER", "OFF");
    EnableWindow(GetDlgItem(dialog, kPrinterCheck), false);
  }
  if (noDestination) (void)core::SetTag(settings, "CAPKRELBO", "ON");
  (void)dialogs::FillListFromStringLists(dialog, kHotkeyCombo, kHotkeyLabel, kHotkeysShown,
                                         kHotkeysStored, "", "WINHOTKEY");
  FillFileTypes(dialog);
  const char* name = Tag("CAPFILENAME");
  std::string currentType = name ? Extension(name) : std::string();
  if (currentType.empty()) currentType = "BMP";
  SelectCurrentFileType(dialog, currentType);
  (void)dialogs::FillListFromStringLists(dialog, kMethodCombo, kMethodLabel, kMethodsShown,
                                         kMethodsStored, "", "CAPMETHOD");
  for (const CheckKey& check : kChecks) (void)dialogs::LoadCheckFromTag(dialog, check.id, "", check.key);
  // Needs the type settled above, which becomes the extension of the name. The result is kept as
  // the value that Cancel restores, so it has to be taken before anything else in the dialog
  // changes the key.
  st.savedName = InitCaptureFileName(currentType);
  SetDlgItemText(dialog, kNameEdit, Tag("CAPFILENAME") ? Tag("CAPFILENAME") : "");
  // Reads the box, so it must follow the loop that loads the boxes from their keys.
  if (!IsDlgButtonChecked(dialog, kFileCheck)) EnableFileControls(dialog, false);
  st.filling = false;
}

void RestoreSavedName() {
  const std::string& saved = windowsState.savedName;
  // An empty value marks the key deleted: absent again, as before the dialog.
  (void)core::SetTag(Settings(), "CAPFILENAME", saved.c_str());
}

void ToggleFile(HWND dialog) {
  // The new state is the opposite of the one read, and the box is then set to it by hand.
  const bool marked = !IsDlgButtonChecked(dialog, kFileCheck);
  CheckDlgButton(dialog, kFileCheck, marked ? 1u : 0u);
  EnableFileControls(dialog, marked);
  if (!marked) {
    RestoreSavedName();
    return;
  }
  FillFileTypes(dialog);
  const char* type = Tag("CAPFILETYPE");
  SelectCurrentFileType(dialog, type ? std::string(type).substr(0, std::string(type).find(' ')) : "BMP");
  // Replays the name field's change notification, with the control id in the low 16 bits and the
  // code in the high 16. WindowsCommand then selects the type that fits the extension on show.
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(kNameEdit | (EN_CHANGE << 16)), 0);
}

void OpenTypeOptions(HWND dialog) {
  view::AppState* app = view::GetAppState();
  if (!app) return;
  app->optionsMode = 2;
  app->dialogKind = 3;
  app->operationKind = 3;
  app->sourceKind = 1;
  app->sourceExt = "CAP";
  const LRESULT index = SendDlgItemMessage(dialog, kTypeCombo, CB_GETCURSEL, 0, 0);
  if (index >= 0) {
    const std::string text = ComboText(dialog, kTypeCombo, static_cast<int>(index));
    // The description is what follows the first dash and blank, so an entry "bmp - Some text"
    // yields "Some text", and later dashes in it are kept. It has to equal a catalogue description
    // exactly; without a match destTag keeps its earlier value and the options dialog opens for
    // that.
    const size_t dash = text.find("- ");
    const std::string description = dash == std::string::npos ? std::string() : text.substr(dash + 2);
    const engine::FormatCatalogueState& c = app->catalogues;
    for (int32_t i = 0; c.destFormats && i < c.destFormatCount; ++i) {
      if (description != c.destFormats[i].description) continue;
      app->destDescription = description;
      app->catalogues.destKind = c.destFormats[i].kind;
      std::string tag = c.destFormats[i].tag;
      for (char& ch : tag) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      app->destTag = tag;
      break;
    }
  }
  (void)dialogs::RunFormatOptionsDialog(dialog, false, app->destTag);
}

void WindowsOk(HWND dialog) {
  core::TagList* settings = Settings();
  if (IsDlgButtonChecked(dialog, kFileCheck)) {
    // The name is stored before it is tested. When the directory refuses new files the dialog
    // stays open with the other keys not yet stored, and Cancel can still bring back the saved
    // name.
    const std::string name = GetDlgItemText(dialog, kNameEdit, 1024);
    (void)core::SetTag(settings, "CAPFILENAME", name.c_str());
    if (!CanWriteInto(name)) {
      InvalidPath(dialog, kNameEdit);
      return;
    }
  }
  (void)dialogs::StoreListSelectionToTag(dialog, kHotkeyCombo, kHotkeysStored, "", "WINHOTKEY");
  const LRESULT type = SendDlgItemMessage(dialog, kTypeCombo, CB_GETCURSEL, 0, 0);
  if (type >= 0)
    (void)core::SetTag(settings, "CAPFILETYPE", ComboText(dialog, kTypeCombo, static_cast<int>(type)).c_str());
  (void)dialogs::StoreListSelectionToTag(dialog, kMethodCombo, kMethodsStored, "", "CAPMETHOD");
  for (const CheckKey& check : kChecks) (void)dialogs::StoreCheckToTag(dialog, check.id, "", check.key);
  // Comes after WINHOTKEY is stored, since arming parses that key from the settings.
  ArmCaptureHotkey();
  EndDialog(dialog, IDOK);
}

LRESULT WindowsCommand(HWND dialog, WPARAM wParam) {
  WindowsDialogState& st = windowsState;
  const int id = static_cast<int>(wParam & 0xFFFF);
  const auto code = static_cast<uint16_t>(wParam >> 16);
  switch (id) {
    case kKrelboCheck:
    case kPrinterCheck:
    case kClipboardCheck:
      CheckDlgButton(dialog, id, IsDlgButtonChecked(dialog, id) ? 0u : 1u);
      return 1;
    case kFileCheck:
      ToggleFile(dialog);
      return 1;
    case kNameEdit:
      // A typed name reaches the settings when the field loses focus, so that a later change of
      // type works on the typed name and not on the old one.
      if (code == EN_KILLFOCUS) (void)dialogs::StoreTextToTag(dialog, kNameEdit, "", "CAPFILENAME");
      if (code == EN_CHANGE && !st.filling)
        SelectFileTypeByToken(dialog, Extension(GetDlgItemText(dialog, kNameEdit, 1024)));
      return 1;
    case kTypeCombo:
      // Picking a type stores CAPFILETYPE, gives CAPFILENAME the matching extension and shows the
      // new name. The old name returned by InitCaptureFileName is dropped here, because savedName
      // must keep the value from before the dialog.
      if (code != CBN_SELCHANGE) return 0;
      (void)InitCaptureFileName(GetSelectedCaptureFileType(dialog, kTypeCombo));
      if (!st.filling) {
        st.filling = true;
        SetDlgItemText(dialog, kNameEdit, Tag("CAPFILENAME") ? Tag("CAPFILENAME") : "");
        st.filling = false;
      }
      return 1;
    case kOptionsButton:
      OpenTypeOptions(dialog);
      return 1;
    case IDOK:
      WindowsOk(dialog);
      return 1;
    case IDCANCEL:
      RestoreSavedName();
      EndDialog(dialog, IDCANCEL);
      return 1;
    case dialogs::kHelpCommand:
      dialogs::ShowHelpContext(dialog, kWindowsCaptureHelpContext);
      return 1;
    default:
      return 0;
  }
}

// --- DOS Capture Options ---

std::string PopupKey(const char* hotkey) {
  return std::string("POPUP!") + hotkey;
}

void InitDosDialog(HWND dialog) {
  DosDialogState& st = dosState;
  core::TagList* settings = Settings();
  // Both values are saved before the override list is replaced, because EndDosDialog writes them
  // back.
  st.previousChild = core::GetTagOverrideList(settings);
  st.previousActive = settings->childActive;
  st.held = core::CreateTagList();
  if (st.held) core::SetTagOverrideList(settings, st.held);
  // Blanks the popup entry of the present hot key while the dialog is open; EndDosDialog sets one
  // again for the hot key then in force.
  if (const char* hotkey = Tag("DOSHOTKEY"))
    (void)core::SetTagLocal(settings, PopupKey(hotkey).c_str(), "");
  if (!Tag("ZUD!SCRCAP")) (void)core::SetTag(settings, "ZUD!SCRCAP", "ON");
  if (!Tag("TEMPDIR") && Tag("TEMPPATH")) {
    const std::string temp = Tag("TEMPPATH");
    (void)core::SetTag(settings, "TEMPDIR", temp.c_str());
  }
  if (!Tag("GCARD")) (void)core::SetTag(settings, "GCARD", "VGA,VGA");
  (void)dialogs::FillListFromStringLists(dialog, kCardCombo, kCardLabel, kCardsShown, kCardsStored, "",
                                         "GCARD");
  (void)dialogs::FillListFromStringLists(dialog, kDosHotkeyCombo, kDosHotkeyLabel, kDosHotkeysShown,
                                         kDosHotkeysStored, "", "DOSHOTKEY");
  SetDlgItemText(dialog, kTempEdit, Tag("TEMPDIR") ? Tag("TEMPDIR") : "");
  // A result of 0 does not tell an absent key from a stored one, so the key itself is asked and
  // its text shown as it stands.
  if (dialogs::LoadRealFromTag(dialog, kEmsEdit, "", "MAXEMS") == 0.0 && Tag("MAXEMS"))
    SetDlgItemText(dialog, kEmsEdit, Tag("MAXEMS"));
  // Here too 0 is ambiguous: a stored "0" stays on show, while an absent key becomes 15 in both
  // the field and the settings.
  if (dialogs::LoadIntFromTag(dialog, kTimeoutEdit, "", "TIMEOUT") == 0) {
    if (Tag("TIMEOUT")) {
      SetDlgItemText(dialog, kTimeoutEdit, Tag("TIMEOUT"));
    } else {
      SetDlgItemText(dialog, kTimeoutEdit, "15");
      (void)core::SetTag(settings, "TIMEOUT", "15");
    }
  }
  for (const CheckKey& check : kDosChecks) (void)dialogs::LoadCheckFromTag(dialog, check.id, "", check.key);
}

// The keys the resident program reads, written into the settings file on disk now.
void WriteDosSettingsFile() {
  const view::FrameProcess& frame = view::Frame();
  // Starts from the file's own contents, so the keys not set below keep their values on disk and
  // other changes held in memory are not written out. If the file cannot be loaded, the krpls.org
  // beside the program supplies the contents.
  core::TagList* file = core::CreateTagList();
  if (!file) return;
  if (core::LoadSetFile(file, frame.settingsPath.c_str()) != kOk) {
    const std::string shipped = core::SplitPathDirectory(frame.modulePath) + "krpls.org";
    (void)core::LoadSetFile(file, shipped.c_str());
  }
  // The old popup entry has to go before the new one is set: when the hot key has not changed both
  // have the same name, and the reverse order would erase the entry just written.
  if (const char* old = core::GetTag(file, "DOSHOTKEY")) {
    const std::string key = PopupKey(old);
    (void)core::SetTag(file, key.c_str(), "");
  }
  const char* hotkey = Tag("DOSHOTKEY");
  const std::string dosHotkey = hotkey ? hotkey : kDefaultDosHotkey;
  (void)core::SetTag(file, "DOSHOTKEY", dosHotkey.c_str());
  (void)core::SetTag(file, PopupKey(dosHotkey.c_str()).c_str(), kPopupValue);
  // A key absent from the settings is written as an empty value, so that an older value in the
  // file does not survive.
  for (const char* key : {"GCARD", "TEMPDIR", "ZUD!SCRCAP", "ZUD!PRTCAP", "KMXCOMP", "RASTERIZETEXT"}) {
    const char* value = Tag(key);
    (void)core::SetTag(file, key, value ? value : "");
  }
  (void)core::SetTag(file, "MAXEMS", Tag("MAXEMS") ? Tag("MAXEMS") : "");
  // TIMEOUT is passed on without a fallback, unlike the keys above, so an absent one is first made
  // 0.
  if (!Tag("TIMEOUT")) (void)core::SetTagLocal(Settings(), "TIMEOUT", "0");
  (void)core::SetTag(file, "TIMEOUT", Tag("TIMEOUT"));
  (void)core::WriteSetFile(file, frame.settingsPath.c_str());
  (void)core::DestroyTagList(file);
}

void DosOk(HWND dialog) {
  view::AppState* app = view::GetAppState();
  if (!app) return;
  // Set before the range checks and read after them. If it is found cleared after MAXEMS, TIMEOUT
  // is not checked; if it is clear at the end, OK stops with the dialog open and nothing
  // committed.
  app->rangeCheckArmed = 1;
  (void)dialogs::StoreListSelectionToTag(dialog, kCardCombo, kCardsStored, "", "GCARD");
  (void)dialogs::StoreListSelectionToTag(dialog, kDosHotkeyCombo, kDosHotkeysStored, "", "DOSHOTKEY");
  const std::string temp = dialogs::StoreTextToTag(dialog, kTempEdit, "", "TEMPDIR");
  std::string probe = temp;
  // The separator makes the last part of the probe a file name: /tmp becomes /tmp/krwtest.tmp and
  // /tmp is tested, where /tmpkrwtest.tmp would test the root. An empty entry leads to the current
  // directory.
  if (!probe.empty() && probe.back() != '/' && probe.back() != '\\') probe += "/";
  if (!CanWriteInto(probe + "krwtest.tmp")) {
    InvalidPath(dialog, kTempEdit);
    return;
  }
  (void)dialogs::StoreRealToTag(dialog, kEmsEdit, kEmsLabel, "", "MAXEMS", 0, 64000);
  if (app->rangeCheckArmed)
    (void)dialogs::StoreIntToTag(dialog, kTimeoutEdit, kTimeoutLabel, "", "TIMEOUT", 0, 100);
  if (!app->rangeCheckArmed) return;
  for (const CheckKey& check : kDosChecks) (void)dialogs::StoreCheckToTag(dialog, check.id, "", check.key);
  // The boxes must be stored before this and the file written after it, so that the commit and the
  // file both include them.
  if (dosState.held) (void)core::CommitTagOverrides(dosState.held);
  WriteDosSettingsFile();
  EndDialog(dialog, IDOK);
}

void EndDosDialog() {
  DosDialogState& st = dosState;
  core::TagList* settings = Settings();
  // The held list is detached before it is destroyed, or the settings would go on pointing at
  // freed memory.
  core::SetTagOverrideList(settings, st.previousChild);
  settings->childActive = st.previousActive;
  if (st.held) (void)core::DestroyTagList(st.held);
  st.held = nullptr;
  // Runs after OK and Cancel alike. With the overrides detached, this reads the committed hot key
  // or the earlier one, and its popup entry is set; with no hot key, the default one is stored
  // together with its entry.
  if (const char* hotkey = core::GetTag(settings, "DOSHOTKEY")) {
    const std::string key = PopupKey(hotkey);
    (void)core::SetTagLocal(settings, key.c_str(), kPopupValue);
  } else {
    (void)core::SetTagLocal(settings, "DOSHOTKEY", kDefaultDosHotkey);
    (void)core::SetTagLocal(settings, PopupKey(kDefaultDosHotkey).c_str(), kPopupValue);
  }
}

}  // namespace

// Also stores the whole entry text as CAPFILETYPE, so it is more than a query. The result is the
// part before the first blank in capitals, so "bmp - Some text" gives BMP. With no selection it
// returns BMP and leaves the key alone.
std::string GetSelectedCaptureFileType(HWND dialog, int comboId) {
  const LRESULT index = SendDlgItemMessage(dialog, comboId, CB_GETCURSEL, 0, 0);
  if (index < 0) return "BMP";
  const std::string text = ComboText(dialog, comboId, static_cast<int>(index));
  (void)core::SetTag(Settings(), "CAPFILETYPE", text.c_str());
  std::string type = text.substr(0, text.find(' '));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type.empty() ? "BMP" : type;
}

LRESULT WindowsCaptureOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitWindowsDialog(dialog);
      return 1;
    case WM_COMMAND:
      return WindowsCommand(dialog, wParam);
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Only the type list is drawn here; other owner-drawn items are reported as not handled.
      if (!item || item->CtlID != static_cast<uint32_t>(kTypeCombo)) return 0;
      dialogs::DrawFormatListItem(*item, dialogs::kFormatListCapture);
      return 1;
    }
    case WM_DESTROY:
      Settings()->childActive = windowsState.routing;
      return 0;
    default:
      return 0;
  }
}

LRESULT DosCaptureOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitDosDialog(dialog);
      return 1;
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == IDOK) {
        DosOk(dialog);
        return 1;
      }
      return dialogs::HandleCancelOrHelp(dialog, static_cast<int>(wParam & 0xFFFF),
                                         kDosCaptureHelpContext)
                 ? 1
                 : 0;
    case WM_DESTROY:
      EndDosDialog();
      return 0;
    default:
      return 0;
  }
}

}  // namespace krpls::interop
