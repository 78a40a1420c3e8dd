// The file dialogs of the window layer: GetOpenFileName and GetSaveFileName on the
// program's own templates (the standard control ids below), with a hook procedure that
// sees every message first. Paths are the system's: '/'-separated, kept in their case
// and full length. The drive combo lists places instead of drives: the root, the home
// directory and the mounted volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::platform {

// Standard controls of a file dialog template.
inline constexpr int kFileDlgDirText = 1088, kFileDlgTypeLabel = 1089, kFileDlgNameLabel = 1090,
                     kFileDlgPlacesLabel = 1091, kFileDlgFileList = 1120, kFileDlgDirList = 1121,
                     kFileDlgTypeCombo = 1136, kFileDlgPlacesCombo = 1137, kFileDlgName = 1152;

inline constexpr uint32_t OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4,
                          OFN_SHOWHELP = 0x10, OFN_ENABLEHOOK = 0x20, OFN_ENABLETEMPLATE = 0x40,
                          OFN_ALLOWMULTISELECT = 0x200, OFN_PATHMUSTEXIST = 0x800,
                          OFN_FILEMUSTEXIST = 0x1000;

struct OPENFILENAME {
  HWND hwndOwner{};
  // Pairs of a shown text and a pattern ("*.tif"; several joined with ';').
  std::vector<std::pair<std::string, std::string>> filters;
  uint32_t nFilterIndex = 1;  // 1-based; follows the type the user chose
  std::string* file = nullptr;       // in: initial name or pattern; out: the full path
  std::string* fileTitle = nullptr;  // out: the final name of the path
  std::string initialDir;
  std::string title;  // "" keeps the template's caption
  std::string defExt;
  uint32_t flags = 0;
  DLGPROC hook = nullptr;
  std::string templateName;
  LPARAM custData = 0;
};

// The dialog's current directory (what 1088 shows), for hooks.
[[nodiscard]] std::string FileDialogDirectory(HWND dialog);
// Changes it and lists it again; false when it is no directory.
bool SetFileDialogDirectory(HWND dialog, const std::string& directory);
// The OPENFILENAME a running file dialog was given.
[[nodiscard]] OPENFILENAME* FileDialogRecord(HWND dialog);
// The places of the drive combo: "/", the home directory, mounted volumes.
[[nodiscard]] std::vector<std::string> FileDialogPlaces();

// True when the user chose a file (ofn.file holds it), false for Cancel or failure.
bool GetOpenFileName(OPENFILENAME* ofn);
bool GetSaveFileName(OPENFILENAME* ofn);

// The texts of the two questions a file dialog asks, handed in by the program (the
// layer holds no texts): %s is the path.
struct FileDialogTexts {
  std::string fileNotFound = "%s\nFile not found.";
  std::string replaceFile = "%s already exists.\nDo you want to replace it?";
};
void SetFileDialogTexts(const FileDialogTexts& texts);

}  // namespace krpls::platform
