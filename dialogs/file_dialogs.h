// The file dialogs of the frame: the window layer's GetOpenFileName and GetSaveFileName
// on the program's templates, with hooks that make them format-aware (the type list from
// the catalogues, files filtered by known extensions, the Options, Browser, Preview and
// overwrite controls). Results go to the path fields of the AppState and to settings
// keys; several files chosen in an open-type dialog go to the frame as one message.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::dialogs {

// Posted to the frame with wParam = the number of files and lParam = their paths, a
// list made by view::MakeFileList, which the frame frees.
inline constexpr uint32_t kMsgOpenFiles = 1048;
inline constexpr uint32_t kMsgConvertFiles = 1049;
// Posted to the frame after Preview ended a save dialog.
inline constexpr uint32_t kMsgPreviewDestination = 1036;
// The open hook's own message: list the files again.
inline constexpr uint32_t kMsgRefreshFiles = 1030;
// The save hook's own message: show the name again after the dialog changed it.
inline constexpr uint32_t kMsgShowDestinationName = 1050;

inline constexpr uint16_t kStrPreviewTitle = 11043;
inline constexpr uint16_t kStrReplaceFile = 11091;
inline constexpr uint16_t kStrBrowserFailed = 11112;
inline constexpr uint16_t kStrConvertCaption = 11207;
inline constexpr uint16_t kStrUntitled = 11210;
inline constexpr uint16_t kStrScreenCapture = 12079;

using FileFilter = std::vector<std::pair<std::string, std::string>>;

// "Known formats (...)" with "*.*", then "TAG - description" with "*.TAG" for every
// source format.
[[nodiscard]] FileFilter BuildSourceFilter();
// Every destination format the same way, less the vector-only ones for a raster source
// unless R2V is "ON".
[[nodiscard]] FileFilter BuildDestinationFilter(int sourceKind);

// 1 when a file was chosen (sourcePath and the source fields hold it), 0 for Cancel and
// when several files went to the frame (1048 or 1049). The caller sets operationKind
// (1 open, 3 convert, 4 copy to the clipboard, 7 import) and sourceExt first.
int ShowOpenFileDialog(platform::HWND owner);
// 1 when a destination was chosen (destPath and the destination fields), 0 for Cancel.
// The caller sets operationKind (2 save, 3 convert, 5 paste to a file) and sourceFile.
int ShowSaveFileDialog(platform::HWND owner);

// Lists the files of the dialog's directory the type filter admits: every file while
// "Known formats (...)" or "*" is chosen, files of a known format for "*", else files of
// that extension (without case).
void RefreshFileList(platform::HWND dialog, int listId, int editId, int comboId,
                     const std::string& typeFilter);
// base + "." + the selected type's tag in lower case into *out; the selection index, -1
// for none.
int ComposeTypePattern(platform::HWND dialog, int comboId, std::string* out, const std::string& base);
// destDescription, the destination kind and destTag from the selected type item.
void ResolveDestinationPrefix(platform::HWND dialog);
// The save dialog's option list, carried from one destination type to the next.
void CopyViewOptions();
// Copies from's a + c + key to a + b + key in to, unless the settings themselves hold
// a + b + key. 1 when copied.
int CopyOptionIfUnset(const core::TagList* from, core::TagList* to, const std::string& a,
                      const std::string& b, const std::string& c, const std::string& key);
// The fax configuration asked for on demand when FAX is chosen and FAXTYPE is unset.
void FillFormatCombo(platform::HWND dialog, const std::string& tag, int which);

// The options dialog of a source or destination format tag (GetFormatOptionsDialog),
// modal over owner: 1 when it ended with OK, 0 when cancelled or when the format has
// no dialog that runs.
int RunFormatOptionsDialog(platform::HWND owner, bool source, const std::string& tag);

// Starts the image browser on the directory: the program named by BROWSER, else
// "krbrowse" in the program's directory or on PATH, with one argument (directory +
// "dir.fld") and no shell. 0 when started, else a code below 32 (2: not found).
int StartImageBrowser(const std::string& directory);

// Whether a save-type dialog's Preview is waiting for the next ShowSaveFileDialog.
[[nodiscard]] bool PreviewPending();
void ClearPreviewPending();

}  // namespace krpls::dialogs
