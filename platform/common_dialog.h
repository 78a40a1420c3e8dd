// What the layer's common dialogs (file, print) share in their dialog procedures: the
// record of each running dialog, found by its handle, a hook that sees every message
// first, commands handed to the dialog's own handler, and the record dropped when the
// dialog goes. Private to the platform folder.
#pragma once

#include <cstdint>
#include <map>

#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::platform::detail {

template <class Record>
Record* FindCommonDialog(std::map<uint32_t, Record>& running, HWND dialog) {
  auto it = running.find(static_cast<uint32_t>(dialog));
  return it == running.end() ? nullptr : &it->second;
}

// Every message after WM_INITDIALOG. hook(record, message, wParam, lParam): non-zero
// when it handled the message; command(record, id, notification).
template <class Record, class Hook, class Command>
LRESULT CommonDialogMessage(std::map<uint32_t, Record>& running, HWND dialog, uint32_t message,
                            WPARAM wParam, LPARAM lParam, Hook hook, Command command) {
  Record* d = FindCommonDialog(running, dialog);
  if (!d) return 0;
  if (hook(*d, message, wParam, lParam)) return 1;
  // The hook may have ended the dialog.
  d = FindCommonDialog(running, dialog);
  if (!d) return 0;
  if (message == WM_COMMAND) {
    command(*d, static_cast<int>(wParam & 0xFFFF), static_cast<uint16_t>(wParam >> 16));
    return 1;
  }
  if (message == WM_NCDESTROY) running.erase(static_cast<uint32_t>(dialog));
  return 0;
}

}  // namespace krpls::platform::detail
