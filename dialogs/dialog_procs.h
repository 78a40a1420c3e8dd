// The procedures of the option dialogs by template number, for callers that open a dialog
// by its template (the frame's commands).
#pragma once

#include <cstdint>

#include "platform/win_dialog.h"

namespace krpls::dialogs {

// The procedure of the template; NULL when the dialog is not one of these.
[[nodiscard]] platform::DLGPROC OptionDialogProcOf(uint16_t templateId);

}  // namespace krpls::dialogs
