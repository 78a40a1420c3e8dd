// The option dialogs by template number: the procedure that serves each template, for
// the file dialogs' Options buttons, the DDE server and the sub-dialog buttons. A
// template whose dialog is not built yet is served by PendingDialogProc (Cancel).
#pragma once

#include <cstdint>

#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::dialogs {

[[nodiscard]] platform::DLGPROC OptionDialogProc(uint16_t templateId);

// Runs the options of a source (isSource) or destination tag as the format catalogue
// names them: the palette file chooser for CUT, else the dialog of that template. 1
// after OK, 0 for Cancel or when the tag has no options.
int RunFormatOptionsDialog(platform::HWND owner, bool isSource, const char* tag);

}  // namespace krpls::dialogs
