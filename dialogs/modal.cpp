/*
 * Runs modal dialogs by template number and turns F1 into a Help command that the dialog answers
 * itself. The hook posts the command to the top-level dialog; a procedure that passes it to
 * HandleCancelOrHelp reaches the help window or the handler set in its place. The hook handle and
 * the handler are single values shared by the whole program.
 */
#include "dialogs/modal.h"

#include <string>

#include "core/taglist.h"
#include "platform/win_help.h"
#include "view/app_state.h"
#include "view/frame_status.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

constexpr int kCurrentImage = 2003, kFileToFile = 2004, kChoiceOk = 2000, kChoiceCancel = 2001;

HHOOK helpHook{};
HelpHandler helpHandler = nullptr;

}  // namespace

int RunModalDialog(HWND owner, DLGPROC proc, uint16_t templateId) {
  const std::string name = std::to_string(templateId);
  // The number is passed as decimal text, 236 as "236". Results other than IDOK, a failure to open
  // included, become 0.
  return DialogBoxParam(view::Frame().appInstance, name.c_str(), owner, proc, 0) == IDOK ? 1 : 0;
}

HelpHandler SetHelpHandler(HelpHandler handler) {
  HelpHandler old = helpHandler;
  helpHandler = handler;
  return old;
}

void ShowHelpContext(HWND owner, uint32_t context) {
  if (helpHandler) {
    helpHandler(owner, context);
    return;
  }
  (void)view::ShowHelpContext(owner, static_cast<int>(context));
}

bool HandleCancelOrHelp(HWND dialog, int id, uint32_t helpContext) {
  if (id == kHelpCommand) {
    ShowHelpContext(dialog, helpContext);
    return true;
  }
  if (id == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return true;
  }
  return false;
}

LRESULT PendingDialogProc(HWND dialog, uint32_t message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return 0;
  EndDialog(dialog, IDCANCEL);
  return 1;
}

HWND TopLevelDialogOf(HWND window) {
  // Without a top-level window in the chain the result is kNoWindow.
  HWND h = window;
  while (h != kNoWindow && (GetWindowStyle(h) & WS_CHILD)) h = GetParent(h);
  return h;
}

LRESULT DialogHelpKeyHook(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  // F1 in the help window is the help window's own (help on using help).
  if (code == MSGF_DIALOGBOX && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F1 &&
      !IsHelpWindowMessage(*msg)) {
    // The key goes to the control with the focus, so its dialog has to be looked up first.
    PostMessage(TopLevelDialogOf(msg->hwnd), WM_COMMAND, kHelpCommand, 0);
    return 1;
  }
  return CallNextHookEx(helpHook, code, wParam, lParam);
}

HHOOK InstallDialogHelpHook() {
  // The handle is kept because the hook procedure needs it to call the next hook.
  helpHook = SetWindowsHookEx(WH_MSGFILTER, DialogHelpKeyHook, HINSTANCE{}, GetCurrentTask());
  return helpHook;
}

void RemoveDialogHelpHook(HHOOK hook) {
  UnhookWindowsHookEx(hook);
  // Removing an older hook leaves the handle of a newer one in place.
  if (hook == helpHook) helpHook = HHOOK{};
}

LRESULT ConvertChoiceDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  core::TagList* settings = view::Frame().settingsTags;
  switch (message) {
    case WM_INITDIALOG: {
      const char* query = core::GetTag(settings, "CVTQUERY");
      // Only the single letter counts: an absent value or "FX" chooses the current image.
      bool fileToFile = query && (query[0] == 'F' || query[0] == 'f') && query[1] == '\0';
      CheckRadioButton(dialog, kCurrentImage, kFileToFile, fileToFile ? kFileToFile : kCurrentImage);
      return 1;
    }
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        // The template's own buttons and the standard numbers are taken alike; Escape, for one,
        // arrives as IDCANCEL.
        case IDOK:
        case kChoiceOk:
          (void)core::SetTag(settings, "CVTQUERY", IsDlgButtonChecked(dialog, kFileToFile) ? "F" : "S");
          EndDialog(dialog, IDOK);
          return 1;
        case IDCANCEL:
        case kChoiceCancel:
          EndDialog(dialog, IDCANCEL);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
