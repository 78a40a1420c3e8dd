/*
 * Maps a dialog template number to its procedure through a fixed table searched in order, so that
 * a caller can open an option dialog knowing just its template; a number not in the table gives a
 * null procedure, which callers must test for.
 */
#include "dialogs/dialog_procs.h"

#include "dialogs/color_changes.h"
#include "dialogs/color_reduction.h"
#include "dialogs/rotation_options.h"

namespace krpls::dialogs {

platform::DLGPROC OptionDialogProcOf(uint16_t templateId) {
  struct Entry {
    uint16_t templateId;
    platform::DLGPROC proc;
  };
  static constexpr Entry kProcs[] = {
      {kRotationOptionsTemplate, RotationOptionsDlgProc},
      {kListColorChangesTemplate, ListColorChangesDlgProc},
      {kApplyColorChangesTemplate, ApplyColorChangesDlgProc},
      {kColorChangesTemplate, ColorChangesDlgProc},
      {kVectorColorChangesTemplate, VectorColorChangesDlgProc},
      {kCaptureErrorTemplate, CaptureErrorDlgProc},
      {kColorReductionTemplate, ColorReductionDialogProc},
  };
  for (const Entry& entry : kProcs) {
    if (entry.templateId == templateId) return entry.proc;
  }
  return nullptr;
}

}  // namespace krpls::dialogs
