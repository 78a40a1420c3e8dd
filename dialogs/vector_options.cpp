/*
 * Moves the vector destination options between tags in the settings list and the dialog's
 * controls. Open resets one shared record, selects the option description and prefixes, then loads
 * the controls. While the dialog is up, edits and unit changes keep the record's width and height
 * in step with the fields. Ok writes the controls back to the tags and closes the dialog if the
 * range check flag is still set. Commands that arrive before Open marks the record as open are
 * ignored, because they would act on half-loaded values.
 */
#include "dialogs/vector_options.h"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "core/taglist.h"
#include "dialogs/dialog_support.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/raster_options.h"
#include "engine/filter_driver.h"
#include "engine/string_list.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

// One vector options dialog is open at a time.
struct VectorDialog {
  // Its shown and value string lists fill the list controls, translate a selection back to a tag
  // value, and supply the ranges Ok checks against.
  FormatOptionsDescription description{};
  // Prefix of the reverse, inversion, reveal and colour tags; the other options are stored under
  // the destination tag itself.
  std::string pairPrefix;
  // previousUnits is the unit that width and height are currently expressed in, so it has to
  // change together with them.
  std::string units = "IN", previousUnits = "IN";
  // Follow each edit of the two fields; unit conversion and the final store in Ok start from these
  // numbers.
  double width = 0, height = 0;
  bool open = false;
};
VectorDialog& V() {
  static VectorDialog dialog;
  return dialog;
}

// Blanks the field when the rounded value is zero, so 0.004 shows as nothing rather than as 0.
void ShowRounded(HWND dialog, int id, double value) {
  double shown = view::RoundToStep(value, 0.01);
  SetDlgItemText(dialog, id, shown == 0.0 ? "" : view::FormatReal(shown).c_str());
}

void Open(HWND dialog) {
  view::AppState& app = AppRecord();
  VectorDialog& v = V();
  // Drops everything left from the previous dialog and also clears open, which keeps the command
  // handler quiet until the record is filled.
  v = VectorDialog{};
  (void)engine::ResolveFormatAlias(SettingsList(), &app.destTag);
  // Mode 2 edits the options of one concrete format and names it in the caption; any other mode
  // offers the general VECTOR choices. The tags below use the destination tag as their prefix in
  // both cases.
  if (app.optionsMode == 2) {
    (void)DescribeFormatOptions(app.destTag.c_str(), &v.description);
    std::string caption = app.destDescription + " " + GetWindowText(dialog);
    SetWindowText(dialog, caption.c_str());
    v.pairPrefix = PreparePrefixes(true);
  } else {
    (void)DescribeFormatOptions("VECTOR", &v.description);
    v.pairPrefix = PreparePrefixes(false);
  }
  // Taken after the alias has been resolved, so the format comparisons and tag names below use the
  // resolved tag.
  const std::string prefix = app.destTag;
  const char* units = core::GetTag(SettingsList(), OptionKey(prefix, "UNITS").c_str());
  v.units = v.previousUnits = units && *units ? units : "IN";
  v.width = core::GetTagDouble(SettingsList(), OptionKey(prefix, "W").c_str());
  v.height = core::GetTagDouble(SettingsList(), OptionKey(prefix, "H").c_str());
  // With no width, height or distortion set, distortion becomes 1. This has to precede the loading
  // of the aspect field, which reads the same tag. A width of 5 with the other two at zero leaves
  // the tag alone.
  if (v.width == 0.0 && v.height == 0.0 &&
      core::GetTagDouble(SettingsList(), OptionKey(prefix, "A").c_str()) == 0.0)
    (void)core::SetTag(SettingsList(), OptionKey(prefix, "A").c_str(), "1");
  EnableWindow(GetDlgItem(dialog, kVectorCompress), SameNoCase(prefix, "KMX"));
  EnableWindow(GetDlgItem(dialog, kVectorReduceButton),
               SameNoCase(prefix, "DXF") || SameNoCase(prefix, "WMF") || SameNoCase(prefix, "WPG"));
  const FormatOptionsDescription& d = v.description;
  // From here on, change notifications caused by loading the fields reach the handler and update
  // width and height.
  v.open = true;
  FillListFromStringLists(dialog, kVectorFlavourList, kVectorFlavourLabel, d.flavourShown,
                          d.flavourValues, prefix, "FLAV");
  FillListFromStringLists(dialog, kVectorCurveList, kVectorCurveLabel, d.curveShown, d.curveValues,
                          prefix, "CRV");
  FillListFromStringLists(dialog, kVectorUnitsList, kVectorUnitsLabel, d.unitsShown, d.unitsValues,
                          prefix, "UNITS");
  LoadRealFromTag(dialog, kVectorWidth, prefix, "W");
  LoadRealFromTag(dialog, kVectorHeight, prefix, "H");
  LoadRealFromTag(dialog, kVectorAspect, prefix, "A");
  LoadCheckFromTag(dialog, kVectorStrokeFonts, prefix, "STK");
  LoadCheckFromTag(dialog, kVectorCompress, prefix, "COMP");
  LoadCheckFromTag(dialog, kVectorReverse, v.pairPrefix, "REVBW");
  LoadCheckFromTag(dialog, kVectorInvert, v.pairPrefix, "INV");
  LoadCheckFromTag(dialog, kVectorReveal, v.pairPrefix, "BVIS");
  const char* cog = core::GetTag(SettingsList(), OptionKey(v.pairPrefix, "COG").c_str());
  // Any other value, or no tag, leaves both boxes clear, which Ok writes back as C.
  if (cog && SameNoCase(cog, "G")) CheckDlgButton(dialog, kVectorGrayscale, 1);
  if (cog && SameNoCase(cog, "B")) CheckDlgButton(dialog, kVectorBlack, 1);
  SetFocus(GetDlgItem(dialog, IDOK));
}

void UnitsChanged(HWND dialog) {
  VectorDialog& v = V();
  std::string shown = ListControlSelectedText(dialog, kVectorUnitsList);
  if (shown.empty()) return;
  // The two unit lists run in parallel: the position of the shown text selects the tag value. A
  // position without a value ends the change.
  int32_t position = engine::FindInStringList(v.description.unitsShown, shown.c_str());
  std::optional<std::string_view> value =
      engine::GetStringListItem(v.description.unitsValues, position);
  // Choosing the current unit again must not convert or round the sizes a second time.
  if (!value || SameNoCase(*value, v.previousUnits)) return;
  std::string units(*value);
  // Both sizes are converted before either field is written, since writing a field sends
  // EN_CHANGE, and the handler then overwrites the stored size.
  double width = view::ConvertUnits(v.previousUnits, units, v.width, 0, 0);
  double height = view::ConvertUnits(v.previousUnits, units, v.height, 0, 0);
  ShowRounded(dialog, kVectorWidth, width);
  ShowRounded(dialog, kVectorHeight, height);
  // Replaces what the change notifications stored, so the next conversion starts from the same
  // rounded figures the fields show.
  v.width = view::RoundToStep(width, 0.01);
  v.height = view::RoundToStep(height, 0.01);
  v.units = v.previousUnits = units;
}

void Ok(HWND dialog) {
  view::AppState& app = AppRecord();
  VectorDialog& v = V();
  const FormatOptionsDescription& d = v.description;
  const std::string prefix = app.destTag;
  // Armed before the stores and tested after them: if it has been cleared by then, the dialog
  // stays open for correction.
  app.rangeCheckArmed = 1;
  StoreListSelectionToTag(dialog, kVectorFlavourList, d.flavourValues, prefix, "FLAV");
  StoreListSelectionToTag(dialog, kVectorCurveList, d.curveValues, prefix, "CRV");
  StoreListSelectionToTag(dialog, kVectorUnitsList, d.unitsValues, prefix, "UNITS");
  StoreRealToTag(dialog, kVectorWidth, kVectorWidthLabel, prefix, "W", d.width.lowest,
                 d.width.highest);
  StoreRealToTag(dialog, kVectorHeight, kVectorHeightLabel, prefix, "H", d.height.lowest,
                 d.height.highest);
  StoreRealToTag(dialog, kVectorAspect, kVectorAspectLabel, prefix, "A", d.distortion.lowest,
                 d.distortion.highest);
  StoreCheckToTag(dialog, kVectorStrokeFonts, prefix, "STK");
  StoreCheckToTag(dialog, kVectorCompress, prefix, "COMP");
  StoreCheckToTag(dialog, kVectorReverse, v.pairPrefix, "REVBW");
  StoreCheckToTag(dialog, kVectorInvert, v.pairPrefix, "INV");
  StoreCheckToTag(dialog, kVectorReveal, v.pairPrefix, "BVIS");
  // Grey is tested first, then black; with neither checked the colour tag becomes C.
  const char* cog = IsDlgButtonChecked(dialog, kVectorGrayscale) ? "G"
                    : IsDlgButtonChecked(dialog, kVectorBlack)   ? "B"
                                                                 : "C";
  StoreTagIfChanged(OptionKey(v.pairPrefix, "COG"), cog);
  if (!app.rangeCheckArmed) return;
  (void)core::SetTagDouble(SettingsList(), OptionKey(prefix, "W").c_str(), v.width, 32);
  (void)core::SetTagDouble(SettingsList(), OptionKey(prefix, "H").c_str(), v.height, 32);
  EndDialog(dialog, IDOK);
}

}  // namespace

LRESULT VectorOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Open(dialog);
      // Zero tells Windows to leave the focus where Open put it, on the OK button.
      return 0;
    case WM_DESTROY:
      V().open = false;
      return 0;
    case WM_COMMAND: {
      // Controls can send notifications before Open has finished and while the window is being
      // destroyed.
      if (!V().open) return 0;
      int id = static_cast<int>(wParam & 0xFFFF);
      uint16_t code = static_cast<uint16_t>(wParam >> 16);
      switch (id) {
        case IDOK:
          Ok(dialog);
          return 1;
        case kVectorWidth:
          if (code == EN_CHANGE) V().width = FieldReal(dialog, kVectorWidth);
          return 1;
        case kVectorHeight:
          if (code == EN_CHANGE) V().height = FieldReal(dialog, kVectorHeight);
          return 1;
        case kVectorUnitsList:
          if (code == CBN_SELCHANGE) UnitsChanged(dialog);
          return 1;
        case kVectorGrayscale:
          // Grey and black exclude each other. CheckDlgButton sends no click notification, so
          // clearing the other box does not re-enter this handler.
          if (IsDlgButtonChecked(dialog, kVectorGrayscale)) CheckDlgButton(dialog, kVectorBlack, 0);
          return 1;
        case kVectorBlack:
          if (IsDlgButtonChecked(dialog, kVectorBlack)) CheckDlgButton(dialog, kVectorGrayscale, 0);
          return 1;
        case kVectorContrastButton:
          (void)OpenContrastBrightness(dialog);
          return 1;
        case kVectorReduceButton:
          (void)OpenReduceColors(dialog);
          return 1;
        case kVectorRotateButton:
          (void)OpenRotationOptions(dialog);
          return 1;
        case kVectorColorChangesButton:
          (void)OpenListColorChanges(dialog);
          return 1;
        default:
          return HandleCancelOrHelp(dialog, id, kRasterHelpContext) ? 1 : 0;
      }
    }
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
