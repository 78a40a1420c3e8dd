/*
 * Runs the file open and save dialogs: two entry functions fill an OPENFILENAME from the AppState
 * and the settings, a hook reacts while the dialog is on screen, and the outcome goes back to the
 * AppState and the settings. Both dialogs share one static HookState, so a multiple selection made
 * in the open dialog is still known to the save dialog that follows. The save dialog lays a
 * temporary tag list over the settings; it is rebuilt when the destination type changes, committed
 * at OK and destroyed when the dialog goes. Leaving through Preview keeps that list in force until
 * the pending preview is cleared or a later dialog ends it.
 */
#include "dialogs/file_dialogs.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <memory>

#include "core/strings.h"
#include "core/taglist.h"
#include "dialogs/applications.h"
#include "dialogs/format_list.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/format_catalogue.h"
#include "engine/string_list.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/ole_state.h"
#include "view/app_utils.h"
#include "view/frame_status.h"

// posix_spawn takes the environment as an explicit argument; the image browser gets the program's
// own.
extern char** environ;

namespace krpls::dialogs {

namespace {

using namespace platform;

constexpr uint16_t kStrOutOfMemory = 11038;
// Browser and Applications share the number 1025: the first is handled in the open hook, the
// second in the save hook.
constexpr int kOptionsButton = 1024, kBrowserButton = 1025, kApplicationsButton = 1025,
              kPreviewButton = 1026, kHelpButton = 1038, kOverwriteCheck = 1040;

// What the hooks keep between their messages.
struct HookState {
  // A bare tag such as BMP, or * for files whose extension belongs to a known format; ignored
  // while allFiles is set.
  std::string typeFilter = "*";
  // Makes the refresh pass an empty filter, which admits regular files of whatever name, even
  // without an extension.
  bool allFiles = false;
  bool multiSelection = false;  // several files chosen in the last open-type dialog
  // sourceName as it was before the open dialog replaced it with a pattern; put back on cancel.
  std::string rememberedName;
  std::string lastRefresh;
  bool refreshed = false;
  // Set when the save dialog was left through Preview; the next call then keeps the destination
  // fields instead of deriving them anew from the source.
  bool previewPending = false;
  // Resolved tag of the type the present option list was built for; CopyViewOptions compares with
  // it to see whether the type changed.
  std::string previousDestType;
  // The override list that lay over the settings before the save dialog's own; EndSaveOptionList
  // puts it back and does not destroy it.
  core::TagList* savedOverrideTags = nullptr;
  OPENFILENAME* saveRecord = nullptr;
};

HookState& S() {
  static HookState state;
  return state;
}

// Dereferences without a test, so an AppState must exist before the dialogs or hooks run.
view::AppState& App() {
  return *view::GetAppState();
}

core::TagList* Settings() {
  return view::Frame().settingsTags;
}

using core::SameNoCase;

// toupper is defined just for unsigned char values and EOF, hence the cast for bytes above 127.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An absent key and an empty value both come back as an empty string; code that must tell them
// apart calls GetTag itself, as the OWNOTIFY default does.
std::string Value(const char* key) {
  const char* value = core::GetTag(Settings(), key);
  return value ? value : "";
}

void StoreLocal(const char* key, const std::string& value) {
  (void)core::SetTagLocal(Settings(), key, value.c_str());
}

// A typed or chosen path in its parts: the directory (without its last '/', "" for
// none), the base name and the extension.
struct PathParts {
  std::string directory;
  bool hasDirectory = false;
  std::string base;
  std::string extension;
  bool hasDot = false;
};

PathParts Split(std::string_view text) {
  PathParts parts;
  size_t slash = text.find_last_of("/\\");
  std::string_view name = text;
  if (slash != std::string_view::npos) {
    parts.hasDirectory = true;
    parts.directory = std::string(text.substr(0, slash));
    // For /a.bmp nothing stands before the slash, and the root must not look like a missing
    // directory.
    if (parts.directory.empty()) parts.directory = "/";
    name = text.substr(slash + 1);
  }
  view::NameParts np = view::SplitNameAtDot(name);
  parts.base = std::string(np.base);
  parts.extension = std::string(np.extension);
  parts.hasDot = np.hasDot;
  return parts;
}

// Adds a slash just where one is lacking, so the root does not give //a.bmp; an empty directory
// leaves the name relative.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string ProgramDirectory() {
  const std::string& module = view::Frame().modulePath;
  size_t slash = module.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : module.substr(0, slash);
}

// stat follows links, so a link to a directory counts; a path that cannot be examined counts as no
// directory.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DialogText(HWND dialog, int id) {
  return GetDlgItemText(dialog, id, 4096);
}

// Asks for the length first because LB_GETTEXT copies without a bound; the extra byte takes the
// terminating zero and is cut off again. An index without an item gives an empty string.
std::string ListText(HWND list, int index) {
  LRESULT length = SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string SelectedTypeTag(HWND dialog) {
  LRESULT index = SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_GETCURSEL, 0, 0);
  return GetListItemToken(dialog, kFileDlgTypeCombo, static_cast<int>(index));
}

// A negative result means that no item matched and the selection was left alone; SaveNameChanged
// uses it to pass over unknown extensions.
int SelectTypeItem(HWND dialog, const std::string& tag) {
  int index = SelectListItemByText(dialog, kFileDlgTypeCombo, tag);
  if (index >= 0) SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  return index;
}

void FocusNameField(HWND dialog) {
  HWND name = GetDlgItem(dialog, kFileDlgName);
  SetFocus(name);
  SendMessage(name, EM_SETSEL, 0, -1);
}

// The alias lookup may rewrite the tag in place; where it changes nothing, the upper-case
// extension is the answer.
std::string ResolvedTag(const std::string& extension) {
  std::string tag = Upper(extension);
  (void)engine::ResolveFormatAlias(Settings(), &tag);
  return tag;
}

// Applications: the preset's destination type becomes the dialog's type and name.
void RunApplications(HWND dialog) {
  view::AppState& app = App();
  if (!RunModalDialog(dialog, ApplicationsDlgProc, kApplicationsTemplate)) return;
  // Raster sources (kind 1) and the others remember their destination types apart; an empty value
  // leaves the dialog as it was.
  std::string type = Value(app.sourceKind == 1 ? "RDESTTYPE" : "VDESTTYPE");
  if (type.empty()) return;
  app.destExt = type;
  SelectTypeItem(dialog, type);
  SetDlgItemText(dialog, kFileDlgName, (app.destName + "." + app.destExt).c_str());
}

// --- The open hook ---

void OpenOk(HWND dialog, LRESULT* handled) {
  // Sorts the typed text into cases: empty, a directory, several selected files, the extension *,
  // or a single name. *handled becomes 1 just for several files, which go to the frame by message;
  // in the other cases the dialog's own OK processing goes on after the hook.
  view::AppState& app = App();
  app.sourcePath = DialogText(dialog, kFileDlgName);
  if (app.sourcePath.empty()) {
    SendMessage(dialog, kMsgRefreshFiles, 0, 0);
    return;
  }
  PathParts parts = Split(app.sourcePath);
  if (parts.base.empty() && !parts.hasDot) return;  // a directory or a place was typed
  // A typed directory is taken as written; a bare name belongs to the directory on show.
  std::string directory = parts.hasDirectory ? parts.directory : FileDialogDirectory(dialog);
  std::string name = parts.base + (parts.hasDot ? "." + parts.extension : std::string());
  app.sourcePath = JoinPath(directory, name);

  HWND list = GetDlgItem(dialog, kFileDlgFileList);
  LRESULT count = SendMessage(list, LB_GETSELCOUNT, 0, 0);
  // From two selected files on, the list decides and the typed name no longer matters.
  if (count >= 2) {
    S().multiSelection = true;
    std::vector<int> indexes(static_cast<size_t>(count));
    SendMessage(list, LB_GETSELITEMS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(indexes.data()));
    std::vector<std::string> files;
    for (int index : indexes) files.push_back(JoinPath(FileDialogDirectory(dialog), ListText(list, index)));
    // A raster file first, so that the one destination type suits it.
    auto kindOf = [&](const std::string& path) {
      return view::FindFormatKind(app, Split(path).extension);
    };
    // With a vector file a and raster files b and c, the order a, b, c becomes b, a, c; without a
    // raster file the order stays.
    if (kindOf(files[0]) != engine::kFormatKindRaster) {
      for (size_t i = 1; i < files.size(); ++i) {
        if (kindOf(files[i]) == engine::kFormatKindRaster) {
          std::swap(files[0], files[i]);
          break;
        }
      }
    }
    app.sourcePath = files[0];
    std::vector<const char*> texts;
    for (const std::string& file : files) texts.push_back(file.c_str());
    char** list = view::MakeFileList(texts.data(), static_cast<unsigned>(texts.size()));
    *handled = 1;
    if (!list) {
      MessageBox(dialog, std::string(resources::LoadString(kStrOutOfMemory)).c_str(),
                 view::Frame().shortName.c_str(), MB_ICONHAND);
      return;
    }
    // Posted first, so the cancel is queued ahead of the frame's message. ShowOpenFileDialog tells
    // this cancel from a real one by multiSelection.
    PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    // The count travels in wParam and the list in lParam. The list is not freed here, so it goes
    // with the message; kind 3 asks for conversion, the other kinds for opening.
    PostMessage(view::Frame().frameWindow, app.dialogKind == 3 ? kMsgConvertFiles : kMsgOpenFiles,
                texts.size(), reinterpret_cast<LPARAM>(list));
    return;
  }
  // NAME.* asks for files of whatever type; the refresh the hook posts after this return picks up
  // the flag.
  if (parts.extension == "*") {
    S().allFiles = true;
    return;
  }
  if (parts.hasDot) {
    // An extension that is no source format leaves description and kind as they were and just
    // writes the completed path back to the field.
    int32_t index = engine::FindSourceFormat(app.catalogues, Upper(parts.extension).c_str());
    if (index >= 0) {
      app.sourceDescription = app.catalogues.sourceFormats[index].description;
      app.sourceKind = static_cast<int16_t>(app.catalogues.sourceFormats[index].kind);
      return;
    }
    SetDlgItemText(dialog, kFileDlgName, app.sourcePath.c_str());
    return;
  }
  // A name without extension that is a directory is entered; Linux files without an
  // extension are taken as they are.
  if (IsDirectory(app.sourcePath)) app.sourcePath += "/";
  SetDlgItemText(dialog, kFileDlgName, app.sourcePath.c_str());
}

// Keeps sourceExt, the type combo, the filter and the Options button in step with the typed name,
// then refreshes the list.
void OpenNameChanged(HWND dialog) {
  view::AppState& app = App();
  std::string text = DialogText(dialog, kFileDlgName);
  app.sourcePath = text;
  // Switched off first, because the return for an unmatched type below leaves it that way.
  EnableWindow(GetDlgItem(dialog, kOptionsButton), false);
  PathParts parts = Split(text);
  if (parts.hasDot && view::FindFormatKind(app, parts.extension) != 0) {
    app.sourceExt = parts.extension;
    // A pattern such as *.bmp becomes the list's filter, while a plain photo.bmp sets sourceExt
    // and leaves the filter alone.
    if (!text.empty() && text[0] == '*') S().typeFilter = parts.extension;
  } else {
    app.sourceExt = "*";
  }
  int index = SelectListItemByText(dialog, kFileDlgTypeCombo, app.sourceExt);
  if (index < 0) return;
  // Item 0 is the known-formats line. Together with an empty field it lifts the restriction, so
  // files without a known extension are listed too.
  if (index == 0 && text.empty()) {
    S().typeFilter = "*";
    app.sourceExt = "*";
    S().allFiles = true;
  } else {
    std::string tag = ResolvedTag(app.sourceExt);
    bool options = engine::GetFormatOptionsDialog(app.catalogues, Settings(), true, tag.c_str(), nullptr) != 0;
    // Kind 4 keeps the button available even for a format that has no options dialog.
    EnableWindow(GetDlgItem(dialog, kOptionsButton), options || app.dialogKind == 4);
    // With the focus elsewhere, as when the user works in the type combo, the combo's selection is
    // left as it stands.
    if (GetFocus() == GetDlgItem(dialog, kFileDlgName)) {
      SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      FillFormatCombo(dialog, tag, 1);
    }
  }
  SendMessage(dialog, kMsgRefreshFiles, 0, 0);
}

// Item 0 clears the name and lists files of whatever type; another item writes a pattern such as
// *.bmp to the name field and filters by its tag.
void OpenTypeChanged(HWND dialog) {
  view::AppState& app = App();
  LRESULT index = SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_GETCURSEL, 0, 0);
  if (index == 0) {
    app.sourceName.clear();
    S().typeFilter = "*";
    S().allFiles = true;
  } else {
    (void)ComposeTypePattern(dialog, kFileDlgTypeCombo, &app.sourceName, "*");
    app.sourceExt = SelectedTypeTag(dialog);
    S().typeFilter = app.sourceExt;
    // For FAX without a FAXTYPE this call moves the combo to item 0 and recomposes sourceName,
    // which is then what the name field gets below.
    if (GetFocus() == GetDlgItem(dialog, kFileDlgTypeCombo)) FillFormatCombo(dialog, app.sourceExt, 1);
    S().allFiles = false;
  }
  SetDlgItemText(dialog, kFileDlgName, app.sourceName.c_str());
  SendMessage(dialog, kMsgRefreshFiles, 0, 0);
}

// While a client's object is served only one file stays selected: the caret's.
void KeepOnlyCaretSelected(HWND list) {
  if (SendMessage(list, LB_GETSELCOUNT, 0, 0) < 2) return;
  const LRESULT caret = SendMessage(list, LB_GETCARETINDEX, 0, 0);
  // Index -1 addresses the whole list, so this clears the selection. The caret was read before,
  // and its item alone is selected again.
  SendMessage(list, LB_SETSEL, 0, -1);
  if (caret >= 0) SendMessage(list, LB_SETSEL, 1, caret);
}

// Hook of the open, convert-from and import dialogs. A result of 0 lets the dialog's own handling
// go on, 1 marks the message as done; OpenOk relies on this to keep the normal OK from running
// after several files were taken.
LRESULT OpenHook(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  view::AppState& app = App();
  switch (message) {
    case WM_INITDIALOG:
      S().multiSelection = false;
      if (app.dialogKind == 7 && !app.importCaption.empty())
        SetWindowText(dialog, app.importCaption.c_str());
      S().typeFilter = app.sourceExt.empty() ? "*" : app.sourceExt;
      S().allFiles = false;
      // The key of the last refresh outlives its dialog; clearing the flag makes the first refresh
      // of a new dialog fill the list even when the key is the same.
      S().refreshed = false;
      // A client's object is one picture, and the browser would open others.
      if (view::GetOleServerState().embedded) EnableWindow(GetDlgItem(dialog, kBrowserButton), false);
      SendMessage(dialog, kMsgRefreshFiles, 0, 0);
      FocusNameField(dialog);
      // 0 keeps the focus set just above; another result would let the dialog set its default
      // focus.
      return 0;
    case WM_ACTIVATE:
      SendMessage(dialog, kMsgRefreshFiles, 0, 0);
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != static_cast<uint32_t>(kFileDlgTypeCombo)) return 0;
      DrawFormatListItem(*item, kFormatListSources);
      return 1;
    }
    case kMsgRefreshFiles:
      RefreshFileList(dialog, kFileDlgFileList, kFileDlgName, kFileDlgTypeCombo,
                      S().allFiles ? std::string() : S().typeFilter);
      return 1;
    case WM_COMMAND: {
      int id = static_cast<int>(wParam & 0xFFFF);
      uint16_t code = static_cast<uint16_t>(wParam >> 16);
      if (id == kFileDlgName && code == EN_CHANGE) {
        OpenNameChanged(dialog);
        return 0;
      }
      // There is no return here: once the selection is trimmed, the notification still goes on to
      // the dialog.
      if (id == kFileDlgFileList && code == LBN_SELCHANGE && view::GetOleServerState().embedded)
        KeepOnlyCaretSelected(GetDlgItem(dialog, kFileDlgFileList));
      if (id == kFileDlgTypeCombo && code == CBN_SELCHANGE) {
        OpenTypeChanged(dialog);
        return 1;
      }
      if ((id == kFileDlgDirList && code == LBN_DBLCLK) ||
          (id == kFileDlgPlacesCombo && (code == CBN_SELCHANGE || code == CBN_CLOSEUP))) {
        // Posted, not sent: the dialog changes its directory after the hook has returned 0, and
        // the refresh has to see the new one.
        PostMessage(dialog, kMsgRefreshFiles, 0, 0);
        return 0;
      }
      if (id == IDOK && code == BN_CLICKED) {
        LRESULT handled = 0;
        OpenOk(dialog, &handled);
        if (!handled) PostMessage(dialog, kMsgRefreshFiles, 0, 0);
        return handled;
      }
      if (id == IDCANCEL) {
        app.sourceName = S().rememberedName;
        return 0;
      }
      if (id == kOptionsButton) {
        PathParts parts = Split(DialogText(dialog, kFileDlgName));
        std::string tag = ResolvedTag(parts.extension);
        app.sourceKind = static_cast<int16_t>(view::FindFormatKind(app, tag));
        // 1 stands for source options; the save hook sets 2 for destination options.
        app.optionsMode = 1;
        (void)RunFormatOptionsDialog(dialog, true, tag);
        SetFocus(GetDlgItem(dialog, IDOK));
        return 1;
      }
      // Kinds 3, 4 and 7, shown with the DadFrom and ImportFile templates, do not start the
      // browser.
      if (id == kBrowserButton && app.dialogKind != 3 && app.dialogKind != 4 && app.dialogKind != 7) {
        int code = StartImageBrowser(FileDialogDirectory(dialog) + "/");
        if (code != 0) {
          MessageBeep(0);
          std::string text = view::ReplaceFirstMarker(resources::LoadString(kStrBrowserFailed), "%d",
                                                      std::to_string(code));
          MessageBox(dialog, text.c_str(), view::Frame().shortName.c_str(), MB_ICONHAND);
          return 1;
        }
        // Once the browser has started, the dialog closes as cancelled; after a failure it stays
        // open.
        PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        return 1;
      }
      if (id == kHelpButton) {
        (void)view::ShowHelpContext(dialog, app.dialogKind == 3 ? 408 : app.dialogKind == 4 ? 457 : 403);
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// --- The save hook ---

// The name as the user gave it when destPath holds it (the tag is upper case, a Linux
// name need not be), else destName + "." + destExt.
void ShowDestinationName(HWND dialog) {
  view::AppState& app = App();
  PathParts given = Split(app.destPath);
  std::string name = app.destName + "." + app.destExt;
  // With destPath /tmp/Photo.bmp, destName Photo and destExt BMP the field shows Photo.bmp; once
  // destExt is TIF it shows Photo.TIF.
  if (given.base == app.destName && SameNoCase(given.extension, app.destExt))
    name = given.base + "." + given.extension;
  SetDlgItemText(dialog, kFileDlgName, name.c_str());
}

void EnableDestinationOptions(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, kOptionsButton), !SameNoCase(App().destTag, "TXT"));
}

void SaveNameChanged(HWND dialog) {
  view::AppState& app = App();
  PathParts parts = Split(DialogText(dialog, kFileDlgName));
  // A half-typed or unknown extension changes nothing, so the destination keeps its last complete
  // type.
  if (SelectTypeItem(dialog, parts.extension) < 0) return;
  // A * stands for the names of several sources, so it is not taken over as a name or a type.
  if (parts.base != "*") app.destName = parts.base;
  if (parts.extension != "*") app.destExt = parts.extension;
  app.destPath = JoinPath(app.destDir, app.destName + "." + app.destExt);
  // The order counts: CopyViewOptions fits the option list to the new destExt, the lookup then
  // reads the combo item chosen above, and the button depends on the destTag that lookup stores.
  CopyViewOptions();
  ResolveDestinationPrefix(dialog);
  EnableDestinationOptions(dialog);
}

// Completes the destination path and commits the options. A text without a name or extension
// commits nothing; the posted message puts the name and type held in the AppState back into the
// field.
void SaveOk(HWND dialog) {
  view::AppState& app = App();
  PathParts parts = Split(DialogText(dialog, kFileDlgName));
  if (parts.base.empty() && !parts.hasDot) {
    PostMessage(dialog, kMsgShowDestinationName, 0, 0);
    return;
  }
  std::string directory = parts.hasDirectory ? parts.directory : FileDialogDirectory(dialog);
  std::string name = parts.base;
  // With several sources the field holds a *, and the base name of the current source takes its
  // place.
  if (app.dialogKind == 3 && S().multiSelection) name = Split(app.sourceName).base;
  if (!parts.hasDot || parts.extension.empty()) {
    PostMessage(dialog, kMsgShowDestinationName, 0, 0);
    return;
  }
  app.destPath = JoinPath(directory, name + "." + parts.extension);
  app.destExt = parts.extension;
  SetDlgItemText(dialog, kFileDlgName, app.destPath.c_str());
  CopyViewOptions();
  // The edited options reach the settings here, before WM_DESTROY destroys the list that holds
  // them.
  if (app.dialogOptionTags) (void)core::CommitTagOverrides(app.dialogOptionTags);
  if (OPENFILENAME* ofn = FileDialogRecord(dialog)) {
    // The flag is worked out again because the check box may have changed OWNOTIFY since the
    // dialog opened.
    ofn->flags &= ~OFN_OVERWRITEPROMPT;
    if (SameNoCase(Value("OWNOTIFY"), "ON")) ofn->flags |= OFN_OVERWRITEPROMPT;
  }
}

// Takes the dialog's option list off the settings and then destroys it, in this order, so that the
// settings do not keep a pointer to a destroyed list.
void EndSaveOptionList() {
  view::AppState& app = App();
  SetTagOverrideList(Settings(), S().savedOverrideTags);
  if (app.dialogOptionTags) {
    // Covers the case that the list just put back is the dialog's own: the settings must let go of
    // it before it is destroyed.
    if (GetTagOverrideList(Settings()) == app.dialogOptionTags) SetTagOverrideList(Settings(), nullptr);
    (void)core::DestroyTagList(app.dialogOptionTags);
  }
  // Null makes the next CopyViewOptions build a new list instead of adapting an old one.
  app.dialogOptionTags = nullptr;
  S().savedOverrideTags = nullptr;
  S().previousDestType.clear();
}

// Hook of the save, convert-to and export dialogs, with results read as in OpenHook. The option
// list is set up at WM_INITDIALOG, follows the type while the dialog is open, and ends at
// WM_DESTROY after OK and cancel alike.
LRESULT SaveHook(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  view::AppState& app = App();
  switch (message) {
    case WM_INITDIALOG:
      if (app.dialogKind == 3 && S().multiSelection) {
        app.destName = "*";
        EnableWindow(GetDlgItem(dialog, kPreviewButton), false);
      }
      ShowDestinationName(dialog);
      FocusNameField(dialog);
      LoadCheckFromTag(dialog, kOverwriteCheck, "", "OWNOTIFY");
      CopyViewOptions();
      ResolveDestinationPrefix(dialog);
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != static_cast<uint32_t>(kFileDlgTypeCombo)) return 0;
      DrawFormatListItem(*item, kFormatListDestinations);
      return 1;
    }
    case kMsgShowDestinationName: {
      // destPath still holds the last accepted path, so the type is taken back from it before the
      // name is shown.
      app.destExt = Split(app.destPath).extension;
      ShowDestinationName(dialog);
      FocusNameField(dialog);
      return 1;
    }
    case WM_DESTROY:
      // A preview closes the dialog but its options stay in force; the list is then ended by
      // ClearPreviewPending or by a cancel in ShowSaveFileDialog.
      if (!app.previewMode) EndSaveOptionList();
      return 0;
    case WM_COMMAND: {
      int id = static_cast<int>(wParam & 0xFFFF);
      uint16_t code = static_cast<uint16_t>(wParam >> 16);
      if (id == kFileDlgName && code == EN_CHANGE) {
        SaveNameChanged(dialog);
        return 0;
      }
      if (id == kFileDlgTypeCombo && code == CBN_SELCHANGE) {
        std::string name;
        (void)ComposeTypePattern(dialog, kFileDlgTypeCombo, &name, app.destName);
        app.destExt = Split(name).extension;
        SetDlgItemText(dialog, kFileDlgName, name.c_str());
        CopyViewOptions();
        ResolveDestinationPrefix(dialog);
        EnableDestinationOptions(dialog);
        // Comes last because it may turn down FAX and put the remembered type in its place.
        FillFormatCombo(dialog, Upper(app.destExt), 2);
        return 0;
      }
      if (id == IDOK && code == BN_CLICKED) {
        // In preview mode the OK posted by the Preview button goes straight to the dialog, and no
        // options are committed.
        if (!app.previewMode) SaveOk(dialog);
        return 0;
      }
      if (id == kOptionsButton) {
        app.optionsMode = 2;
        app.destExt = SelectedTypeTag(dialog);
        ResolveDestinationPrefix(dialog);
        // Kind 3 is narrowed to the kind of the source, 1 for raster and 2 otherwise; RIR then
        // becomes 1 whatever the source.
        if (app.catalogues.destKind == 3) app.catalogues.destKind = app.sourceKind == 1 ? 1 : 2;
        if (SameNoCase(app.destTag, "RIR")) app.catalogues.destKind = 1;
        (void)RunFormatOptionsDialog(dialog, false, app.destTag);
        SetFocus(GetDlgItem(dialog, IDOK));
        return 1;
      }
      if (id == kApplicationsButton) {
        RunApplications(dialog);
        SetFocus(GetDlgItem(dialog, IDOK));
        return 1;
      }
      if (id == kPreviewButton) {
        if (OPENFILENAME* ofn = FileDialogRecord(dialog)) ofn->flags &= ~OFN_OVERWRITEPROMPT;
        // Set before the OK is posted, because both the IDOK case and WM_DESTROY read it.
        app.previewMode = 1;
        PostMessage(dialog, WM_COMMAND, IDOK, 0);
        return 1;
      }
      if (id == kOverwriteCheck) {
        // Stored at the click, not at OK, so the choice remains even when the dialog is cancelled.
        StoreLocal("OWNOTIFY", IsDlgButtonChecked(dialog, kOverwriteCheck) ? "ON" : "OFF");
        return 0;
      }
      if (id == kHelpButton) {
        (void)view::ShowHelpContext(dialog, app.dialogKind == 3 ? 408 : 402);
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

std::string ExtensionOfPattern(const std::string& pattern) {
  size_t dot = pattern.find_last_of('.');
  return dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
}

}  // namespace

// --- Filters ---

FileFilter BuildSourceFilter() {
  const view::AppState& app = App();
  FileFilter filter;
  // This extra first line shifts the catalogue: format i is item i + 1, and the open hook reads
  // item 0 as no single type.
  filter.emplace_back(std::string(resources::LoadString(kStrKnownFormats)), "*.*");
  for (int32_t i = 0; app.catalogues.sourceFormats && i < app.catalogues.sourceFormatCount; ++i) {
    const engine::FormatCatalogueEntry& e = app.catalogues.sourceFormats[i];
    filter.emplace_back(view::FormatTitlePair(e.description, e.tag), std::string("*.") + e.tag);
  }
  return filter;
}

FileFilter BuildDestinationFilter(int sourceKind) {
  const view::AppState& app = App();
  FileFilter filter;
  // A raster source is offered vector formats just when R2V is ON; other sources see the whole
  // table. Left-out entries shift the positions, so ShowSaveFileDialog searches the filter for its
  // index.
  bool hide = sourceKind == engine::kFormatKindRaster && !SameNoCase(Value("R2V"), "ON");
  for (int32_t i = 0; app.catalogues.destFormats && i < app.catalogues.destFormatCount; ++i) {
    const engine::FormatCatalogueEntry& e = app.catalogues.destFormats[i];
    if (hide && e.kind == engine::kFormatKindVector) continue;
    filter.emplace_back(view::FormatTitlePair(e.description, e.tag), std::string("*.") + e.tag);
  }
  return filter;
}

// --- The dialogs ---

int ShowOpenFileDialog(HWND owner) {
  view::AppState& app = App();
  S().rememberedName = app.sourceName;
  // operationKind is 0 while the dialog is open and gets its value back on success, so a cancel
  // leaves no operation to carry out.
  app.dialogKind = app.operationKind;
  app.operationKind = 0;
  app.sourceName = "*." + (app.sourceExt.empty() ? std::string("*") : app.sourceExt);
  OPENFILENAME ofn;
  ofn.filters = BuildSourceFilter();
  app.sourcePath = ofn.filters.front().second;
  app.sourceDir = Value("OPENDIR");
  if (app.sourceDir.empty()) app.sourceDir = view::StartingFolder();
  std::string title = app.sourceName;
  ofn.hwndOwner = owner;
  ofn.nFilterIndex = 1;
  ofn.file = &app.sourcePath;
  ofn.fileTitle = &title;
  ofn.initialDir = app.sourceDir;
  ofn.defExt = app.sourceExt == "*" ? std::string() : app.sourceExt;
  ofn.flags = OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_SHOWHELP;
  ofn.hook = OpenHook;
  ofn.templateName = app.dialogKind == 3                          ? "DadFrom"
                     : app.dialogKind == 4 || app.dialogKind == 7 ? "ImportFile"
                                                                  : "OpenFile";
  bool chosen = GetOpenFileName(&ofn);
  // Several files also end the dialog by a cancel. That case goes on below and sets operationKind,
  // but still returns 0, since the files arrive by message.
  if (!chosen && !S().multiSelection) {
    app.operationKind = 0;
    app.sourceName = S().rememberedName;
    return 0;
  }
  PathParts parts = Split(app.sourcePath);
  app.sourceDir = parts.directory;
  app.sourceName = parts.base + (parts.extension.empty() ? std::string() : "." + parts.extension);
  app.sourceExt = parts.extension;
  while (app.sourceDir.size() > 1 && app.sourceDir.back() == '/') app.sourceDir.pop_back();
  StoreLocal("OPENDIR", app.sourceDir);
  app.operationKind = app.dialogKind;
  return chosen ? 1 : 0;
}

// Returns 1 for OK and for Preview, 0 for cancel. After OK operationKind is set for the caller;
// after Preview it stays 0 and the frame gets a message instead.
int ShowSaveFileDialog(HWND owner) {
  view::AppState& app = App();
  app.dialogKind = app.operationKind;
  app.operationKind = 0;
  if (!core::GetTag(Settings(), "OWNOTIFY")) StoreLocal("OWNOTIFY", "ON");
  if (!S().previewPending) {
    PathParts source = Split(app.sourceFile);
    app.sourceDir = source.directory;
    app.sourceName = source.base;
    app.sourceExt = source.extension;
    // Kind 2 saves the active document, whose path, format code and kind take precedence over what
    // sourceFile says.
    if (app.dialogKind == 2) {
      engine::Document* document = engine::GetActiveDocument();
      // Without a document the 0 stays, and unless the extension is CAP it is treated as not
      // raster below: VDESTTYPE, or else WMF.
      app.sourceKind = 0;
      if (document) {
        if (const char* path = engine::GetDocumentPath(document)) {
          app.sourceFile = path;
          PathParts p = Split(app.sourceFile);
          app.sourceDir = p.directory;
          app.sourceName = p.base;
        }
        if (const char* code = engine::GetDocumentFormatCode(document)) app.sourceExt = code;
        app.sourceKind = static_cast<int16_t>(document->kind == engine::kDocumentRaster ? 1 : 2);
      }
    } else if (int32_t i = engine::FindSourceFormat(app.catalogues, Upper(app.sourceExt).c_str()); i >= 0) {
      app.sourceKind = static_cast<int16_t>(app.catalogues.sourceFormats[i].kind);
    }
    // A screen capture counts as raster and takes its description from the string table, not from
    // the catalogue.
    if (SameNoCase(app.sourceExt, "CAP")) {
      app.sourceDescription = std::string(resources::LoadString(kStrScreenCapture));
      app.sourceKind = 1;
    } else if (int32_t i = engine::FindSourceFormat(app.catalogues, Upper(app.sourceExt).c_str()); i >= 0) {
      app.sourceDescription = app.catalogues.sourceFormats[i].description;
    }
    app.destDir = Value("SAVEDIR");
    if (app.destDir.empty()) app.destDir = app.sourceDir;
    app.destExt = Value(app.sourceKind == 1 ? "RDESTTYPE" : "VDESTTYPE");
    if (app.destExt.empty()) app.destExt = app.sourceKind == 1 ? "BMP" : "WMF";
    app.destName = app.sourceName;
  }
  // Copied before the reset, because the choice whether to rebuild destPath comes further down.
  const bool again = S().previewPending;
  S().previewPending = false;
  if (app.destName.empty()) {
    std::string untitled(resources::LoadString(kStrUntitled));
    app.destName = untitled.empty() ? "xxx" : untitled.substr(0, 12);
  }
  if (app.destDir.empty()) app.destDir = view::StartingFolder();
  // An accepted dialog leaves destName with its extension, so after a preview photo.bmp is cut
  // back to photo. A dot in first place does not cut the name.
  if (size_t dot = app.destName.find('.'); dot != std::string::npos && dot > 0) app.destName.resize(dot);
  // After a Preview the path stays as chosen, in its case.
  if (!again)
    app.destPath = JoinPath(app.destDir, app.destName + (app.destExt.empty() ? "" : "." + Lower(app.destExt)));
  OPENFILENAME ofn;
  ofn.filters = BuildDestinationFilter(app.sourceKind);
  ofn.nFilterIndex = 1;
  // nFilterIndex counts from 1, so a match at position 0 gives 1; without a match the first format
  // stays selected.
  for (size_t i = 0; i < ofn.filters.size(); ++i) {
    if (SameNoCase(ExtensionOfPattern(ofn.filters[i].second), app.destExt)) {
      ofn.nFilterIndex = static_cast<uint32_t>(i + 1);
      break;
    }
  }
  std::string title = app.destName;
  ofn.hwndOwner = owner;
  ofn.file = &app.destPath;
  ofn.fileTitle = &title;
  ofn.initialDir = app.destDir;
  ofn.defExt = app.destExt;
  ofn.flags = OFN_PATHMUSTEXIST | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_SHOWHELP;
  if (SameNoCase(Value("OWNOTIFY"), "ON")) ofn.flags |= OFN_OVERWRITEPROMPT;
  ofn.hook = SaveHook;
  ofn.templateName = app.dialogKind == 3 ? "DadTo" : app.dialogKind == 5 ? "ExportFile" : "SaveAsFile";
  bool chosen = GetSaveFileName(&ofn);
  if (!chosen) {
    // In preview mode WM_DESTROY left the option list in place, so a cancel has to end it here.
    if (app.previewMode) EndSaveOptionList();
    app.previewMode = 0;
    return 0;
  }
  PathParts dest = Split(app.destPath);
  app.destDir = dest.directory;
  // The upper-case form serves as the type's tag in the settings, while destName and destPath keep
  // the case the user gave.
  app.destExt = Upper(dest.extension);
  app.destName = dest.base + "." + dest.extension;
  while (app.destDir.size() > 1 && app.destDir.back() == '/') app.destDir.pop_back();
  if (app.previewMode) {
    // A preview leaves the remembered type and directory as they were.
    S().previewPending = true;
    PostMessage(view::Frame().frameWindow, kMsgPreviewDestination, 0, 0);
  } else {
    StoreLocal(app.sourceKind == 1 ? "RDESTTYPE" : "VDESTTYPE", app.destExt);
    StoreLocal("SAVEDIR", app.destDir);
    app.operationKind = app.dialogKind;
  }
  return 1;
}

bool PreviewPending() {
  return S().previewPending;
}

void ClearPreviewPending() {
  S().previewPending = false;
  // EndSaveOptionList uses the AppState without a test, so it is called just when there is one.
  if (view::GetAppState()) EndSaveOptionList();
}

// --- Pieces the hooks share ---

void RefreshFileList(HWND dialog, int listId, int editId, int comboId, const std::string& typeFilter) {
  // Rebuilds the list from the regular files of the dialog's directory that pass the filter, and
  // keeps the selection where it can.
  HWND list = GetDlgItem(dialog, listId);
  if (list == kNoWindow) return;
  std::string directory = FileDialogDirectory(dialog);
  std::string key = directory + '\n' + DialogText(dialog, editId) + '\n' + typeFilter;
  LRESULT count = SendMessage(list, LB_GETCOUNT, 0, 0);
  // The hooks ask for a refresh at many events. The work is done when directory, name text or
  // filter has changed, when the list is empty, or at the first call of a new open dialog.
  if (S().refreshed && key == S().lastRefresh && count > 0) return;
  S().lastRefresh = key;
  S().refreshed = true;
  // Room for a selection of the whole list; it is cut to the number really selected, and an error
  // result counts as none.
  std::vector<int> selected(static_cast<size_t>(std::max<LRESULT>(count, 0)));
  LRESULT selectedCount =
      count > 0 ? SendMessage(list, LB_GETSELITEMS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(selected.data()))
                : 0;
  if (selectedCount < 0) selectedCount = 0;
  selected.resize(static_cast<size_t>(selectedCount));
  // Drawing is off while the list is emptied and filled, and has to be turned on again below.
  SendMessage(list, WM_SETREDRAW, 0, 0);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list.
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      struct stat st {};
      // stat follows links, so links to files are listed, while directories and dangling links
      // drop out.
      if (::stat(JoinPath(directory, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      PathParts parts = Split(name);
      // README passes an empty filter but not *, as it has no extension; the filter BMP admits
      // both a.bmp and a.BMP.
      bool admitted = typeFilter.empty()
                          ? true
                          : typeFilter == "*" ? parts.hasDot && view::FindFormatKind(App(), parts.extension) != 0
                                              : parts.hasDot && SameNoCase(parts.extension, typeFilter);
      if (admitted) names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order; the sort is by byte value, so upper-case names come before
  // lower-case ones.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  // The selection was saved as positions, which lose their meaning once the number of items
  // differs; it is then dropped.
  if (SendMessage(list, LB_GETCOUNT, 0, 0) == count) {
    for (int index : selected) SendMessage(list, LB_SETSEL, 1, index);
  }
  SendMessage(list, WM_SETREDRAW, 1, 0);
  if (selected.empty() && SendDlgItemMessage(dialog, comboId, CB_GETCURSEL, 0, 0) == 0 &&
      DialogText(dialog, editId) == "*.*")
    SetDlgItemText(dialog, editId, "");
}

// With the base * and the BMP item the text is *.bmp. The result is the combo index, negative when
// nothing is selected.
int ComposeTypePattern(HWND dialog, int comboId, std::string* out, const std::string& base) {
  LRESULT index = SendDlgItemMessage(dialog, comboId, CB_GETCURSEL, 0, 0);
  std::string tag = GetListItemToken(dialog, comboId, static_cast<int>(index));
  if (out) *out = base + "." + Lower(tag);
  return static_cast<int>(index);
}

// Finds the selected type by its description: the catalogue gives its kind, the destination string
// table its tag. With no selection or no match the former values stay.
void ResolveDestinationPrefix(HWND dialog) {
  view::AppState& app = App();
  LRESULT index = SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_GETCURSEL, 0, 0);
  if (index < 0) return;
  HWND combo = GetDlgItem(dialog, kFileDlgTypeCombo);
  LRESULT length = SendMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  std::string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
  SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
  // BMP - Some Picture gives Some Picture; the first dash between spaces divides, so a later one
  // stays in the description.
  size_t dash = text.find(" - ");
  std::string description = dash == std::string::npos ? std::string() : text.substr(dash + 3);
  for (int32_t i = 0; app.catalogues.destFormats && i < app.catalogues.destFormatCount; ++i) {
    const engine::FormatCatalogueEntry& e = app.catalogues.destFormats[i];
    if (description == e.description) {
      app.destDescription = e.description;
      app.catalogues.destKind = e.kind;
      break;
    }
  }
  // The record of that description in the destination table gives the real tag.
  for (int32_t i = 0;; i += 4) {
    // A record takes four strings, the tag first and the description second. The loop has no count
    // and ends at the first missing string.
    std::optional<std::string_view> tag = engine::GetStringListItem(engine::kDestinationCatalogueId, i);
    std::optional<std::string_view> desc = engine::GetStringListItem(engine::kDestinationCatalogueId, i + 1);
    if (!tag || !desc) break;
    if (*desc == description) {
      app.destTag = Upper(std::string(*tag));
      break;
    }
  }
}

// Copies one option from the prefix a + c in from to the prefix a + b in to. Gives 1 when written,
// and 0 when the source has no value, the settings already hold the target key, or the write
// fails.
int CopyOptionIfUnset(const core::TagList* from, core::TagList* to, const std::string& a,
                      const std::string& b, const std::string& c, const std::string& key) {
  std::string fromKey = OptionKey(a + c, key);
  std::string toKey = OptionKey(a + b, key);
  const char* value = core::GetTag(from, fromKey.c_str());
  if (!value) return 0;
  // The settings list itself, without the override list the dialog put over it.
  core::TagList* settings = Settings();
  core::TagList* over = core::GetTagOverrideList(settings);
  core::SetTagOverrideList(settings, nullptr);
  bool held = core::GetTag(settings, toKey.c_str()) != nullptr;
  // Put back before the return below, so the test leaves the settings' override unchanged in
  // either case.
  core::SetTagOverrideList(settings, over);
  if (held) return 0;
  std::string copy = value;
  return core::SetTagLocal(to, toKey.c_str(), copy.c_str()) == 0 ? 1 : 0;
}

// Keeps a separate option list for the destination type over the settings, so that edits stay
// apart until SaveOk commits them. It builds the list at the first call, keeps it while the type
// is the same, and otherwise carries the suitable options into a fresh one.
void CopyViewOptions() {
  view::AppState& app = App();
  core::TagList* settings = Settings();
  app.destExt = Upper(app.destExt);
  std::string src = ResolvedTag(app.sourceExt);
  std::string dst = ResolvedTag(app.destExt);
  if (!app.dialogOptionTags) {
    // Remembered before the new list covers it, for EndSaveOptionList to put back.
    S().savedOverrideTags = core::GetTagOverrideList(settings);
    core::TagList* list = core::CreateTagList();
    if (!list) return;
    const core::TagList* from = settings;
    (void)core::CopyTagsForFormat(from, list, src.c_str(), dst.c_str(), "");
    app.dialogOptionTags = list;
    core::SetTagOverrideList(settings, list);
    S().previousDestType = dst;
    return;
  }
  if (dst == S().previousDestType) {
    core::SetTagOverrideList(settings, app.dialogOptionTags);
    return;
  }
  int dstKind = view::FindFormatKind(app, dst);
  int previousKind = view::FindFormatKind(app, S().previousDestType);
  // A type the catalogue does not know takes the kind of the source, so the comparisons of kinds
  // below have something to go by.
  if (dstKind == 0) dstKind = app.sourceKind;
  if (previousKind == 0) previousKind = app.sourceKind;
  core::TagList* old = app.dialogOptionTags;
  // Taken off now because the old list is destroyed further down, and the settings must not point
  // to it then.
  core::SetTagOverrideList(settings, nullptr);
  core::TagList* fresh = core::CreateTagList();
  if (!fresh) return;
  const std::string& prev = S().previousDestType;
  // These keys carry the source tag as well: going from TIF to BMP with a PCX source, the value
  // under PCX and TIF goes to PCX and BMP. The next loop uses the destination tag alone.
  for (const char* key : {"CPROC", "COG", "REVBW", "BVIS", "INV", "REMAP", "OPAL", "HIST", "CONTRAST",
                          "BRIGHT", "GAMMA", "REVEAL"})
    CopyOptionIfUnset(old, fresh, src, dst, prev, key);
  for (const char* key : {"DEP", "SFREQ", "UNITS", "W", "H", "A", "ROT"})
    CopyOptionIfUnset(old, fresh, "", dst, prev, key);
  // FPRINT has no format prefix, so it is read and written under the same key.
  CopyOptionIfUnset(old, fresh, "", "", "", "FPRINT");
  // SCALING, HR, VR and SMOOTH carry over between two raster types, CRV and STK between two types
  // that are not raster; a change from one kind to the other drops both groups.
  if (dstKind == 1 && previousKind == 1) {
    for (const char* key : {"SCALING", "HR", "VR"}) CopyOptionIfUnset(old, fresh, "", dst, prev, key);
    CopyOptionIfUnset(old, fresh, src, dst, prev, "SMOOTH");
  }
  if (dstKind != 1 && previousKind != 1) {
    for (const char* key : {"CRV", "STK"}) CopyOptionIfUnset(old, fresh, "", dst, prev, key);
  }
  (void)core::DestroyTagList(old);
  app.dialogOptionTags = fresh;
  core::SetTagOverrideList(settings, fresh);
  S().previousDestType = dst;
}

// Acts just on FAX while FAXTYPE is not set. With which equal to 1 the open dialog falls back to
// item 0; otherwise the save dialog returns to the remembered type.
void FillFormatCombo(HWND dialog, const std::string& tag, int which) {
  if (!SameNoCase(tag, "FAX") || core::GetTag(Settings(), "FAXTYPE")) return;
  // Configure Fax is the fax options' dialog; until it is there the choice counts as
  // cancelled.
  view::AppState& app = App();
  if (which == 1) {
    SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_SETCURSEL, 0, 0);
    (void)ComposeTypePattern(dialog, kFileDlgTypeCombo, &app.sourceName, "*");
    SetDlgItemText(dialog, kFileDlgName, app.sourceName.c_str());
    return;
  }
  std::string ext = Value(app.sourceKind == 1 ? "RDESTTYPE" : "VDESTTYPE");
  // A remembered FAX would lead back to the type just refused, so BMP or WMF takes its place.
  if (ext.empty() || SameNoCase(ext, "FAX")) ext = app.sourceKind == 1 ? "BMP" : "WMF";
  app.destExt = ext;
  SelectTypeItem(dialog, ext);
  SetDlgItemText(dialog, kFileDlgName, (app.destName + "." + app.destExt).c_str());
}

// Gives 0 when the browser was started, 2 when the program was not found or may not be run, and 31
// for other failures. The directory must end in a slash, as the file name is appended directly.
// The browser is not waited for.
int StartImageBrowser(const std::string& directory) {
  // The BROWSER setting comes first, then krbrowse beside the program, then krbrowse by PATH; a
  // name without a slash goes to posix_spawnp, which searches PATH.
  std::string program = Value("BROWSER");
  if (program.empty()) {
    std::string beside = JoinPath(ProgramDirectory(), "krbrowse");
    if (::access(beside.c_str(), X_OK) == 0) {
      program = beside;
    } else {
      program = "krbrowse";
    }
  }
  std::string argument = directory + "dir.fld";
  // argv needs writable pointers into strings that live until the spawn call returns; both strings
  // are locals of this function.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // An argument vector, never a shell: the directory's characters stay a name.
  int result = program.find('/') == std::string::npos
                   ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ)
                   : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (result != 0) return result == ENOENT || result == EACCES ? 2 : 31;
  return 0;
}

}  // namespace krpls::dialogs
