/*
 * Maps option dialog template numbers to the procedures that serve them, and runs the dialog that
 * belongs to a file format. RunFormatOptionsDialog gets a number from the engine's catalogue, then
 * uses that one number both to look up the procedure and to name the template, so the two stay
 * matched. Two catalogue answers never reach the table: the CUT marker opens a file chooser, and 0
 * ends the call with 0. The table itself is constant.
 */
#include "dialogs/option_dialogs.h"

#include "dialogs/applications.h"
#include "dialogs/color_changes.h"
#include "dialogs/color_reduction.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/format_dialogs.h"
#include "dialogs/modal.h"
#include "dialogs/raster_options.h"
#include "dialogs/resize_options.h"
#include "dialogs/rotation_options.h"
#include "dialogs/source_options.h"
#include "dialogs/tone_dialog.h"
#include "dialogs/vector_options.h"
#include "engine/format_catalogue.h"
#include "view/app_state.h"

namespace krpls::dialogs {

namespace {

struct TemplateProc {
  uint16_t templateId;
  platform::DLGPROC proc;
};

// Searched from the top, and the first match wins, so a number listed twice would use its first
// procedure. The two pen source templates share one procedure, which therefore has to suit both.
constexpr TemplateProc kOptionDialogs[] = {
    {kRasterOptionsTemplate, RasterOptionsDlgProc},
    {kVectorOptionsTemplate, VectorOptionsDlgProc},
    {kResizeOptionsTemplate, ResizeOptionsDlgProc},
    {kApplicationsTemplate, ApplicationsDlgProc},
    {engine::kDialogInputOptions, InputOptionsDlgProc},
    {engine::kDialogPicSource, PenSourceOptionsDlgProc},
    {engine::kDialogPglSource, PenSourceOptionsDlgProc},
    {engine::kDialogPclSource, PclSourceOptionsDlgProc},
    {engine::kDialogCgmSource, CgmSourceOptionsDlgProc},
    {engine::kDialogClipboardSource, ClipboardSourceOptionsDlgProc},
    {engine::kDialogRirSource, StrokeFontSourceOptionsDlgProc},
    {engine::kDialogPhotoCdSource, PhotoCdSourceOptionsDlgProc},
    {kForceToRasterTemplate, ForceToRasterDlgProc},
    {engine::kDialogFaxOptions, FaxRasterOptionsDlgProc},
    {engine::kDialogTiffOptions, TiffOptionsDlgProc},
    {engine::kDialogEpsOptions, EpsOptionsDlgProc},
    {engine::kDialogIconOptions, IconOptionsDlgProc},
    {engine::kDialogJpegOptions, JpegOptionsDlgProc},
    {kRotationOptionsTemplate, RotationOptionsDlgProc},
    {kListColorChangesTemplate, ListColorChangesDlgProc},
    {kApplyColorChangesTemplate, ApplyColorChangesDlgProc},
    {kColorChangesTemplate, ColorChangesDlgProc},
    {kVectorColorChangesTemplate, VectorColorChangesDlgProc},
    {kCaptureErrorTemplate, CaptureErrorDlgProc},
    {kColorReductionTemplate, ColorReductionDialogProc},
    {kToneTemplate, ToneDialogProc},
};

}  // namespace

platform::DLGPROC OptionDialogProc(uint16_t templateId) {
  for (const TemplateProc& entry : kOptionDialogs) {
    if (entry.templateId == templateId) return entry.proc;
  }
  // A number outside the table still yields a procedure, so callers need no branch for unknown
  // templates.
  return PendingDialogProc;
}

// The palette file chooser for CUT, else the dialog of the template the catalogue names.
int RunFormatOptionsDialog(platform::HWND owner, bool isSource, const std::string& tag) {
  view::AppState* app = view::GetAppState();
  if (!app) return 0;
  uint16_t id = engine::GetFormatOptionsDialog(app->catalogues, view::Frame().settingsTags,
                                               isSource, tag.c_str(), nullptr);
  // Tested before the lookup, because this value stands for the file chooser and not for a
  // template.
  if (id == engine::kDialogNoDialogCut) return ChooseCutPaletteFile(owner);
  if (id == 0) return 0;
  return RunModalDialog(owner, OptionDialogProc(id), id);
}

}  // namespace krpls::dialogs
