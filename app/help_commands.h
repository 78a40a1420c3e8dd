// The Setup, Window and Help menus, and help mode:
// Shift+F1 (or F1 in an open menu) makes the next command, or click on the frame's
// edge, show its help instead of running.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdConfigureFax = 200, kCmdConfigureConvert = 201,
                          kCmdFormatExtensions = 202, kCmdLoadSettings = 203,
                          kCmdSaveSettings = 204, kCmdPreferences = 205, kCmdCascade = 220,
                          kCmdTile = 221, kCmdArrangeIcons = 222, kCmdHelpIndex = 240,
                          kCmdUsingHelp = 241, kCmdTroubleshooting = 242, kCmdAbout = 243;
inline constexpr uint16_t kStrUsingHelpFile = 11195, kStrTroubleshootingFile = 11196;

// The help context of a command: > 0 a context, 0 the index, -1 re-posted (241, 242),
// -2 no help (106, hit-test codes and every other number).
[[nodiscard]] int HelpContextOfCommand(unsigned command);
// Shows the command's help (or re-posts 241 and 242): 1, or 0 when it has none.
int ShowHelpForCommand(platform::HWND frame, unsigned command);

// Commands 200 to 205, 220 to 222 and 240 to 243: true when the command was one.
bool RunSetupWindowHelpCommand(platform::HWND frame, uint16_t command);
// In help mode a command shows its help instead; help mode ends when it had some. True
// when the command was taken so.
bool TakeCommandInHelpMode(platform::HWND frame, uint16_t command);
// WM_KEYDOWN (F1), WM_KEYUP (Esc), WM_NCLBUTTONDOWN, WM_INITMENU and WM_ENTERIDLE of the
// frame as help mode wants them; true when the message is done with *result.
bool HandleHelpModeMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                           platform::LPARAM lParam, platform::LRESULT* result);

}  // namespace krpls::app
