// The frame's file messages and commands that work on open images: files dropped on
// the frame, lists of files to open, documents waiting for the frame's restore, Save of
// an image back to its own file, Close and Close All.
#pragma once

#include <cstdint>

#include "platform/win.h"
#include "view/app_utils.h"

namespace krpls::app {

inline constexpr uint16_t kCmdSave = 101;
inline constexpr uint16_t kCmdSaveAs = 102;
inline constexpr uint16_t kCmdClose = 103;
inline constexpr uint16_t kCmdCloseAll = 104;

inline constexpr uint32_t kMsgShowDocument = 1026;      // lParam the document
inline constexpr uint32_t kMsgShowWaitingDocuments = 1045;
inline constexpr uint32_t kMsgOpenFileList = 1048;  // wParam count, lParam the list (below)

// A list for 1048 (view/app_utils.h): the frame frees both blocks.
using view::MakeFileList;

// WM_DROPFILES, 1026, 1045 and 1048; false for any other message.
bool HandleFileMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                       platform::LPARAM lParam, platform::LRESULT* result);
// Save, Close and Close All; false for any other command.
bool RunFileCommand(platform::HWND frame, uint16_t command);

}  // namespace krpls::app
