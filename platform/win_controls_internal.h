// What the dialog manager, the controls and the window layer share. Only platform/
// includes this.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform::detail {

// The dialog class and the control classes, registered with the layer.
void RegisterDialogClass();
void UnregisterDialogClass();
void RegisterControlClasses();
void UnregisterControlClasses();

// The control (or the control above it) that took the focus becomes its dialog's.
void NoteControlFocus(HWND control);
// The dialog's default push button id, 0 for none.
int DefaultButtonId(HWND dialog);

// The window a dialog belongs to (transient for it on X11), kNoWindow for none.
void SetDialogOwner(HWND dialog, HWND owner);
HWND DialogOwner(HWND dialog);

// GetWindowLong and SetWindowLong below offset 0: GWL_WNDPROC, GWL_ID, GWL_STYLE.
LPARAM GetWindowField(const WindowRecord& w, int offset);
LPARAM SetWindowField(WindowRecord& w, int offset, LPARAM value);

// Where the layer logs what nobody answers (message boxes, dialogs): NULL for nowhere.
std::FILE* UnansweredLog();
void LogUnansweredDialog(const std::string& caption);

}  // namespace krpls::platform::detail
