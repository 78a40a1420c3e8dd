// The frame's file commands through the file dialogs: Open, Save As, Convert and Command
// without a preset path, the lists of files an open-type dialog hands over (1048, 1049)
// and preview mode (1036, Done! 300).
#pragma once

#include "app/frame_files.h"
#include "app/image_window.h"
#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdCommand = 106;
inline constexpr uint16_t kCmdPreviewDone = 300;
inline constexpr uint16_t kCommandTemplate = 219;

// A command run through the dialogs; false when command is none of them (or has its
// path preset, which the frame runs as it stands).
bool RunFileDialogCommand(platform::HWND frame, uint16_t command, platform::LPARAM lParam);
// 1049 and 1036 (1048 is the frame's, frame_files.h); false for other messages.
bool HandleFileDialogMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                             platform::LPARAM lParam);

// The Command dialog (template 219): the typed arguments are posted to the frame as an
// argument vector (1032).
platform::LRESULT CommandDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);

}  // namespace krpls::app
