// The file dialogs: a dialog procedure of the layer's own on the program's template, a
// hook that sees every message first, directories listed without changing the process's
// working directory.
#include "platform/win_commdlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>

#include "platform/common_dialog.h"

namespace krpls::platform {

namespace {

// Runs a modal file dialog from a caller's OPENFILENAME and writes the chosen path back into it.
// Run leaves a starting record in pending, FileDialogProc copies it into the map of live dialogs
// at WM_INITDIALOG, and later messages find it there by window handle. Command turns control
// notifications into a name, a new directory or a new filter, while Accept decides whether OK
// lists, enters a directory or ends the dialog. Each change of directory goes through
// ShowDirectory and FillPlaces, which read the record's directory, so it must be set before they
// are called.
struct FileDialog {
  // Borrowed from the caller of Run and written through when a file is accepted, so it must
  // outlive the dialog.
  OPENFILENAME* ofn = nullptr;
  bool save = false;
  std::string directory;
  // A wildcard from the name field or the initial file name. Empty means the type combo's choice
  // decides what is listed.
  std::string pattern = "*";
};

// References into a std::map survive insertions, so the FileDialog& held by a running handler
// stays good when another dialog adds its own record.
std::map<uint32_t, FileDialog>& Dialogs() {
  static std::map<uint32_t, FileDialog> dialogs;
  return dialogs;
}

FileDialogTexts& Texts() {
  static FileDialogTexts texts;
  return texts;
}

FileDialog* Find(HWND dialog) {
  return detail::FindCommonDialog(Dialogs(), dialog);
}

// The dialog being made: WM_INITDIALOG comes before its handle is known to the caller.
FileDialog* pending = nullptr;

// stat follows symbolic links, so a link to a directory counts as a directory.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An absolute name replaces the directory altogether. Otherwise one slash joins the two: "/" and
// "a" give "/a", "/scans" and "a" give "/scans/a".
std::string Join(const std::string& directory, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// "/a/b/.." -> "/a"; "." parts go.
std::string Normalise(const std::string& path) {
  // Works on the text alone and resolves no links. "/a//b/./../c" yields the parts a, b, then a,
  // then a, c, and so "/a/c".
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      // ".." at the root has nothing to drop and stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool HasWildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

std::string SelectedPattern(HWND dialog, const FileDialog& d) {
  // With no selection the index is negative, and with no filters it is out of range. Both fall
  // back to the record's own pattern.
  LRESULT index = SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_GETCURSEL, 0, 0);
  if (index >= 0 && size_t(index) < d.ofn->filters.size()) return d.ofn->filters[size_t(index)].second;
  return d.pattern;
}

// The files of the directory that match one of the ';'-separated patterns.
void ListFiles(HWND dialog, const FileDialog& d, const std::string& patterns) {
  HWND list = GetDlgItem(dialog, kFileDlgFileList);
  if (list == kNoWindow) return;
  // Painting is held back until all patterns are listed, so the list is not redrawn once per
  // pattern.
  SendMessage(list, WM_SETREDRAW, 0, 0);
  // LB_DIR adds to what the list holds, so it is emptied once here and not between patterns.
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    std::string one = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty pieces are skipped: "*.tif;;*.png" makes two LB_DIR calls, and an empty pattern string
    // leaves the list empty.
    if (!one.empty()) {
      std::string path = Join(d.directory, one);
      SendMessage(list, LB_DIR, DDL_READWRITE, reinterpret_cast<LPARAM>(path.c_str()));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  SendMessage(list, WM_SETREDRAW, 1, 0);
}

void ListDirectories(HWND dialog, const FileDialog& d) {
  HWND list = GetDlgItem(dialog, kFileDlgDirList);
  if (list == kNoWindow) return;
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  std::string path = Join(d.directory, "*");
  // DDL_EXCLUSIVE keeps ordinary files out. LB_DIR writes directories in brackets, as in
  // "[scans]", which Command strips again.
  SendMessage(list, LB_DIR, DDL_DIRECTORY | DDL_EXCLUSIVE, reinterpret_cast<LPARAM>(path.c_str()));
  // The root has no parent to go up to, so its "[..]" entry is taken out. The start index of -1
  // makes the search cover the whole list.
  if (d.directory == "/") {
    LRESULT up = SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>("[..]"));
    if (up >= 0) SendMessage(list, LB_DELETESTRING, static_cast<WPARAM>(up), 0);
  }
}

void ShowDirectory(HWND dialog, FileDialog& d) {
  SetDlgItemText(dialog, kFileDlgDirText, d.directory.c_str());
  ListDirectories(dialog, d);
  // A typed wildcard outranks the type combo until the user picks a type, which clears it.
  ListFiles(dialog, d, d.pattern.empty() ? SelectedPattern(dialog, d) : d.pattern);
}

void FillPlaces(HWND dialog, const FileDialog& d) {
  HWND combo = GetDlgItem(dialog, kFileDlgPlacesCombo);
  if (combo == kNoWindow) return;
  SendMessage(combo, CB_RESETCONTENT, 0, 0);
  // Index 0 is "/", which FileDialogPlaces puts first, so the root is shown when no other place
  // holds the directory.
  int chosen = 0;
  int index = 0;
  for (const std::string& place : FileDialogPlaces()) {
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(place.c_str()));
    if (d.directory.rfind(place, 0) == 0) chosen = index;  // the longest place holding it
    ++index;
  }
  SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

std::string Substitute(const std::string& text, const std::string& path) {
  std::string out = text;
  // The text is not used as a format string: the first "%s" is replaced and a percent sign in the
  // path stays as it is.
  if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, path);
  return out;
}

// OK with the name field's text: a pattern lists, a directory is entered, a file ends
// the dialog when the flags allow it.
void Accept(HWND dialog, FileDialog& d) {
  // The order of the tests matters: wildcard, then directory, then default extension, then the
  // flag checks on the finished path. A return before EndDialog leaves the dialog open for another
  // try.
  OPENFILENAME& ofn = *d.ofn;
  std::string text = GetDlgItemText(dialog, kFileDlgName, 4096);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return;
  std::string full = Join(d.directory, text);
  std::string name = full.substr(full.find_last_of('/') + 1);
  std::string dir = full.substr(0, full.find_last_of('/'));
  // A file directly under the root, such as "/a.tif", leaves nothing before its slash.
  if (dir.empty()) dir = "/";
  if (HasWildcard(name)) {
    if (!IsDirectory(dir)) return;
    // The directory part is moved into the record and the bare wildcard stays in the field, so
    // pressing OK again lists the same files.
    d.directory = Normalise(dir);
    d.pattern = name;
    SetDlgItemText(dialog, kFileDlgName, name.c_str());
    ShowDirectory(dialog, d);
    FillPlaces(dialog, d);
    return;
  }
  if (IsDirectory(full)) {
    d.directory = Normalise(full);
    // The name field gets the pattern in force back, in place of the directory just entered.
    std::string pattern = d.pattern.empty() ? SelectedPattern(dialog, d) : d.pattern;
    SetDlgItemText(dialog, kFileDlgName, pattern.c_str());
    ShowDirectory(dialog, d);
    FillPlaces(dialog, d);
    return;
  }
  // A name with any dot keeps its form. With defExt "tif", "scan" becomes "scan.tif" when saving;
  // when opening it does so unless a file called "scan" exists.
  if (name.find('.') == std::string::npos && !ofn.defExt.empty()) {
    std::string withExt = full + "." + ofn.defExt;
    if (d.save || !Exists(full)) full = withExt;
  }
  // The directory is tested before the file, so a wrong path is reported by its directory part.
  if ((ofn.flags & OFN_PATHMUSTEXIST) && !IsDirectory(dir)) {
    MessageBox(dialog, Substitute(Texts().fileNotFound, dir).c_str(), GetWindowText(dialog).c_str(),
               MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if ((ofn.flags & OFN_FILEMUSTEXIST) && !Exists(full)) {
    MessageBox(dialog, Substitute(Texts().fileNotFound, full).c_str(), GetWindowText(dialog).c_str(),
               MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Asked about the path with its extension added, since that is the one to be written. The second
  // button, No, is the default, and any answer but Yes returns to the dialog.
  if ((ofn.flags & OFN_OVERWRITEPROMPT) && Exists(full) &&
      MessageBox(dialog, Substitute(Texts().replaceFile, full).c_str(), GetWindowText(dialog).c_str(),
                 MB_YESNO | MB_DEFBUTTON2 | MB_ICONEXCLAMATION) != IDYES)
    return;
  // The caller's strings are written after every check has passed, so Cancel leaves them as they
  // were.
  if (ofn.file) *ofn.file = full;
  if (ofn.fileTitle) *ofn.fileTitle = full.substr(full.find_last_of('/') + 1);
  LRESULT index = SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_GETCURSEL, 0, 0);
  // The combo counts from 0 and nFilterIndex from 1, so the third type is stored as 3.
  if (index >= 0) ofn.nFilterIndex = static_cast<uint32_t>(index) + 1;
  EndDialog(dialog, IDOK);
}

void Init(HWND dialog, FileDialog& d) {
  OPENFILENAME& ofn = *d.ofn;
  if (!ofn.title.empty()) SetWindowText(dialog, ofn.title.c_str());
  std::string initial = ofn.file ? *ofn.file : std::string();
  d.directory = ofn.initialDir;
  // A missing or unusable initial directory falls back to the working directory, and to the root
  // if that cannot be read.
  if (d.directory.empty() || !IsDirectory(d.directory)) {
    char cwd[4096];
    d.directory = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  // A directory inside the initial file name outranks initialDir if it exists. "/scans/a.tif"
  // opens "/scans" with "a.tif" in the name field; the directory part is cut from the name even
  // when it does not exist.
  if (size_t slash = initial.find_last_of('/'); slash != std::string::npos) {
    std::string dir = initial.substr(0, slash);
    if (IsDirectory(dir.empty() ? "/" : dir)) d.directory = dir.empty() ? "/" : dir;
    initial = initial.substr(slash + 1);
  }
  d.directory = Normalise(d.directory);
  HWND types = GetDlgItem(dialog, kFileDlgTypeCombo);
  for (const auto& [text, pattern] : ofn.filters)
    SendMessage(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // An index of 0 or past the last filter selects the first type.
  uint32_t index = ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= ofn.filters.size() ? ofn.nFilterIndex : 1;
  // The type must be selected before ShowDirectory below, because ListFiles may take its pattern
  // from this combo.
  SendMessage(types, CB_SETCURSEL, index - 1, 0);
  d.pattern = HasWildcard(initial) ? initial : std::string();
  SetDlgItemText(dialog, kFileDlgName, initial.c_str());
  if (ofn.flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(dialog, 1040), SW_HIDE);
  FillPlaces(dialog, d);
  ShowDirectory(dialog, d);
}

std::string ListText(HWND list, LRESULT index) {
  LRESULT length = SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // A negative length is the list's error reply, for example for an index of -1, and gives an
  // empty text.
  if (length < 0) return {};
  // LB_GETTEXT also writes a terminating zero, so the buffer has one character more than the
  // length and is cut back afterwards.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

void Command(HWND dialog, FileDialog& d, int id, uint16_t code) {
  switch (id) {
    case IDOK:
      Accept(dialog, d);
      return;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return;
    case kFileDlgFileList: {
      HWND list = GetDlgItem(dialog, kFileDlgFileList);
      LRESULT caret = SendMessage(list, LB_GETCARETINDEX, 0, 0);
      if (code == LBN_SELCHANGE && caret >= 0) {
        SetDlgItemText(dialog, kFileDlgName, ListText(list, caret).c_str());
      } else if (code == LBN_DBLCLK) {
        // Accept reads the name field, which the selection change of the first click has already
        // filled.
        Accept(dialog, d);
      }
      return;
    }
    case kFileDlgDirList: {
      if (code != LBN_DBLCLK) return;
      HWND list = GetDlgItem(dialog, kFileDlgDirList);
      std::string entry = ListText(list, SendMessage(list, LB_GETCURSEL, 0, 0));
      // Two brackets and at least one character are needed; shorter text means no selection or no
      // name.
      if (entry.size() < 3) return;
      // "[scans]" becomes "scans". "[..]" in "/a/b" becomes "/a/b/..", which
      // SetFileDialogDirectory reduces to "/a".
      SetFileDialogDirectory(dialog, Join(d.directory, entry.substr(1, entry.size() - 2)));
      return;
    }
    case kFileDlgTypeCombo:
      if (code == CBN_SELCHANGE) {
        // Clearing the typed wildcard lets the chosen type count now and after later directory
        // changes.
        d.pattern.clear();
        ListFiles(dialog, d, SelectedPattern(dialog, d));
      }
      return;
    case kFileDlgPlacesCombo:
      if (code == CBN_SELCHANGE) {
        HWND combo = GetDlgItem(dialog, kFileDlgPlacesCombo);
        LRESULT index = SendMessage(combo, CB_GETCURSEL, 0, 0);
        LRESULT length = SendMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        // Covers both the combo's negative error reply and an empty entry.
        if (length <= 0) return;
        std::string place(static_cast<size_t>(length) + 1, '\0');
        SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(place.data()));
        place.resize(static_cast<size_t>(length));
        SetFileDialogDirectory(dialog, place);
      }
      return;
    default:
      return;
  }
}

LRESULT FileDialogProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG && pending) {
    // The record is copied under the handle first, because Init and the hook may call functions
    // that look the dialog up by it.
    Dialogs()[static_cast<uint32_t>(dialog)] = *pending;
    // Cleared before any other code runs, so the record is handed to one dialog only.
    pending = nullptr;
    FileDialog* d = Find(dialog);
    Init(dialog, *d);
    LRESULT focus = 1;
    // The hook runs after Init and so finds the controls filled. It gets the OPENFILENAME in
    // lParam, and its result replaces the default answer of 1, which lets the dialog manager set
    // the focus.
    if (d->ofn->hook) focus = d->ofn->hook(dialog, message, wParam, reinterpret_cast<LPARAM>(d->ofn));
    return focus;
  }
  // The hook sees each message first; a message it handled is done.
  return detail::CommonDialogMessage(
      Dialogs(), dialog, message, wParam, lParam,
      [dialog](FileDialog& d, uint32_t m, WPARAM w, LPARAM l) {
        return d.ofn->hook && d.ofn->hook(dialog, m, w, l);
      },
      [dialog](FileDialog& d, int id, uint16_t code) { Command(dialog, d, id, code); });
}

bool Run(OPENFILENAME* ofn, bool save) {
  // A call without a template of its own, or with a name that is not found, returns false as
  // Cancel does.
  if (!ofn || !(ofn->flags & OFN_ENABLETEMPLATE)) return false;
  const DialogResource* res = FindDialogResource(ofn->templateName.c_str());
  if (!res) return false;
  FileDialog d;
  d.ofn = ofn;
  d.save = save;
  // Clears the pointer in the caller's record, so the dialog procedure can test the pointer alone
  // and ignore the flag.
  if (!(ofn->flags & OFN_ENABLEHOOK)) d.ofn->hook = nullptr;
  // Pointing at a local is enough: the dialog is modal, and its record is copied during the call
  // below.
  pending = &d;
  intptr_t result = DialogBoxIndirectParam(HINSTANCE{}, *res, ofn->hwndOwner, FileDialogProc, 0);
  // Needed when the dialog could not be made and WM_INITDIALOG did not take the pointer.
  pending = nullptr;
  return result == IDOK;
}

}  // namespace

std::string FileDialogDirectory(HWND dialog) {
  FileDialog* d = Find(dialog);
  return d ? d->directory : std::string();
}

bool SetFileDialogDirectory(HWND dialog, const std::string& directory) {
  FileDialog* d = Find(dialog);
  // A refused directory leaves the record and the lists untouched.
  if (!d || !IsDirectory(directory)) return false;
  d->directory = Normalise(directory);
  ShowDirectory(dialog, *d);
  FillPlaces(dialog, *d);
  return true;
}

OPENFILENAME* FileDialogRecord(HWND dialog) {
  FileDialog* d = Find(dialog);
  return d ? d->ofn : nullptr;
}

std::vector<std::string> FileDialogPlaces() {
  std::vector<std::string> places{"/"};
  // HOME is skipped when unset, empty or not a directory.
  if (const char* home = std::getenv("HOME"); home && *home && IsDirectory(home)) places.push_back(Normalise(home));
  std::vector<std::string> roots{"/media", "/mnt"};
  if (const char* user = std::getenv("USER"); user && *user) roots.push_back(std::string("/run/media/") + user);
  for (const std::string& root : roots) {
    DIR* dir = ::opendir(root.c_str());
    // A root that is missing or unreadable adds no places.
    if (!dir) continue;
    std::vector<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (IsDirectory(root + "/" + name)) found.push_back(root + "/" + name);
    }
    ::closedir(dir);
    // readdir gives no fixed order, so each root's entries are sorted; the roots themselves keep
    // the order given above.
    std::sort(found.begin(), found.end());
    places.insert(places.end(), found.begin(), found.end());
  }
  return places;
}

bool GetOpenFileName(OPENFILENAME* ofn) {
  return Run(ofn, false);
}

bool GetSaveFileName(OPENFILENAME* ofn) {
  return Run(ofn, true);
}

void SetFileDialogTexts(const FileDialogTexts& texts) {
  // One set of texts serves every file dialog and applies from the next question asked.
  Texts() = texts;
}

}  // namespace krpls::platform
