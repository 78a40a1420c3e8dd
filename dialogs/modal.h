// Running the program's dialogs: a template by number as a modal dialog, the help key of
// every dialog (F1 sends the Help command 1038 to the dialog), and the Convert choice.
#pragma once

#include <cstdint>

#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::dialogs {

inline constexpr int kHelpCommand = 1038;

// DialogBox of the template named by its number; 1 when it ended with IDOK, else 0
// (also when the template is missing).
int RunModalDialog(platform::HWND owner, platform::DLGPROC proc, uint16_t templateId);

// The window itself or the first window above it that is not a child.
[[nodiscard]] platform::HWND TopLevelDialogOf(platform::HWND window);
// The WH_MSGFILTER hook: F1 in a dialog posts WM_COMMAND 1038 to its top-level dialog
// and is eaten; everything else goes on down the chain.
platform::LRESULT DialogHelpKeyHook(int code, platform::WPARAM wParam, platform::LPARAM lParam);
// Installs the hook (the start-up does, once) and takes it out again.
platform::HHOOK InstallDialogHelpHook();
void RemoveDialogHelpHook(platform::HHOOK hook);

// Help on a context of the program's help file: the help window (view::ShowHelpContext)
// unless a handler is set (tests). SetHelpHandler returns the one it replaced.
using HelpHandler = void (*)(platform::HWND owner, uint32_t context);
HelpHandler SetHelpHandler(HelpHandler handler);
void ShowHelpContext(platform::HWND owner, uint32_t context);

// The Cancel and Help commands every option dialog answers alike: Cancel ends the
// dialog with IDCANCEL, Help shows helpContext. True when id was one of them.
bool HandleCancelOrHelp(platform::HWND dialog, int id, uint32_t helpContext);

// The procedure of a dialog whose own is not built: it answers Cancel as it opens.
platform::LRESULT PendingDialogProc(platform::HWND dialog, uint32_t message,
                                    platform::WPARAM wParam, platform::LPARAM lParam);

// The Convert choice (template 236): CVTQUERY "F" checks "Convert File to File", else
// the current image; OK stores "F" or "S" and ends with 1, Cancel with 0.
inline constexpr uint16_t kConvertChoiceTemplate = 236;
platform::LRESULT ConvertChoiceDlgProc(platform::HWND dialog, uint32_t message,
                                       platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace krpls::dialogs
