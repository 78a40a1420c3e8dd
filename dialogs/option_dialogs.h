// The option dialogs by template number: the procedure that serves each template, for
// the file dialogs' Options buttons, the DDE server and the sub-dialog buttons. A
// template whose dialog is not built yet is served by PendingDialogProc (Cancel).
#pragma once

#include <cstdint>

#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::dialogs {

[[nodiscard]] platform::DLGPROC OptionDialogProc(uint16_t templateId);

// RunFormatOptionsDialog (file_dialogs.h) runs a format's dialog through this table.

}  // namespace krpls::dialogs
