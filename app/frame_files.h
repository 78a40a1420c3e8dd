// The frame's file messages and commands that work on open images: files dropped on
// the frame, lists of files to open, documents waiting for the frame's restore, Save of
// an image back to its own file, Close and Close All.
#pragma once

#include <cstdint>

#include "platform/win.h"
#include "view/app_utils.h"

namespace krpls::engine {
struct Document;
}  // namespace krpls::engine
namespace krpls::view {
struct View;
}  // namespace krpls::view

namespace krpls::app {

inline constexpr uint16_t kCmdSave = 101;
inline constexpr uint16_t kCmdSaveAs = 102;
inline constexpr uint16_t kCmdClose = 103;
inline constexpr uint16_t kCmdCloseAll = 104;
inline constexpr uint16_t kCmdExit = 112;

inline constexpr uint32_t kMsgShowDocument = 1026;      // lParam the document
inline constexpr uint32_t kMsgShowWaitingDocuments = 1045;
inline constexpr uint32_t kMsgOpenFileList = 1048;  // wParam count, lParam the list (below)

// A list for 1048 (view/app_utils.h): the frame frees both blocks.
using view::MakeFileList;

// WM_DROPFILES, 1026, 1045 and 1048; false for any other message.
bool HandleFileMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                       platform::LPARAM lParam, platform::LRESULT* result);
// Save and Save As: doc as view v shows it (its crop, turn and colours) exported to the
// AppState's destFile in destTag, with the view's screen options as the destination's
// (kept in the settings when keepOptions), errors shown. True only when the file was
// written; saveSucceeded is set and v's changed mark cleared then. Nothing is written
// while a request runs.
bool WriteShownPicture(engine::Document* doc, view::View* v, bool keepOptions);
// Save, Close, Close All (both asking about changed pictures) and Exit; false for any
// other command.
bool RunFileCommand(platform::HWND frame, uint16_t command);

}  // namespace krpls::app
