/*
 * Runs the raster options dialog from the stored option tags to the controls and back. Opening
 * describes the format, settles the key prefixes, fills a working state and then loads the
 * controls, in that order, because each step reads what the one before it left. While the dialog
 * is open, the command handler keeps the state in step with the fields and reapplies the enabling
 * rules. OK stores the controls first and then ends the dialog, provided the range flag is still
 * set. Nearly every step builds its tag keys from AppState's destTag, so that prefix has to be
 * right before any tag is read.
 */
#include "dialogs/raster_options.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "core/taglist.h"
#include "dialogs/dialog_support.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_dialogs.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/format_catalogue.h"
#include "engine/string_list.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

// These are string list numbers. A "Values" list runs parallel to its shown list: the position of
// a text in the shown list picks the entry that is stored, as OnUnitsChanged does. The two lists
// of a pair must therefore keep the same order.
constexpr uint16_t kUnitsAll = 12000, kUnitsAllValues = 12053, kUnitsPhysical = 12039,
                   kUnitsPhysicalValues = 12054, kUnitsNoMultiples = 12100,
                   kUnitsNoMultiplesValues = 12101, kScalingBasic = 12001, kCurveShown = 12004,
                   kCurveValues = 12081, kDepthRaster = 12043, kDepthVector = 12044;

// What one format adds to the defaults of its kind.
struct FormatEntry {
  const char* tag;
  // A 0 means two things here. For the flavours it says the format has none; for depth and scaling
  // it says the default of the kind stays.
  uint16_t flavourShown, flavourValues, depth, scaling;
};
// The table is searched from the top for the first equal tag, so its order carries no meaning. WPG
// and PCT name the scaling list because ApplyKindLists gives none to a kind other than 1. BMP and
// TIF use one list for both flavour columns, so the text shown is also the value.
constexpr FormatEntry kFormatEntries[] = {
    {"ATT", 0, 0, 12084, 0},
    {"BMP", 12015, 12015, 12075, 0},
    {"CAL", 0, 0, 12086, 0},
    {"CGM", 12550, 12570, 0, 0},
    {"CUT", 0, 0, 12074, 0},
    {"DXF", 0, 0, 12023, 0},
    {"EPS", 12009, 12010, 12076, 0},
    {"FAX", 0, 0, 12085, 0},
    {"GED", 0, 0, 12025, 0},
    {"GEM", 12520, 12525, 0, 0},
    {"GIF", 0, 0, 12020, 0},
    {"ICA", 12093, 12094, 12092, 0},
    {"ICO", 12095, 12096, 12091, 0},
    {"IFF", 0, 0, 12021, 0},
    {"IMG", 0, 0, 12018, 0},
    {"JPG", 12102, 12103, 12026, 0},
    {"KFX", 0, 0, 12087, 0},
    {"MAC", 12013, 12014, 12089, 0},
    {"MSP", 12011, 12012, 12090, 0},
    {"PCL", 0, 0, 12088, 0},
    {"PCT", 0, 0, 12024, kScalingBasic},
    {"PCX", 0, 0, 12016, 0},
    {"RIR", 0, 0, 12019, 0},
    {"TGA", 0, 0, 12022, 0},
    {"TIF", 13700, 13700, 12017, 0},
    {"WMF", 12007, 12008, 12002, 0},
    {"WPG", 12065, 12066, 12073, kScalingBasic},
};

// An absent tag and an empty one both come back as "". A caller that must tell them apart asks
// GetTag itself, as DescribeFormatOptions does for RVFORCE.
std::string Value(const std::string& key) {
  const char* value = core::GetTag(SettingsList(), key.c_str());
  return value ? value : "";
}

void Enable(HWND dialog, int id, bool on) {
  EnableWindow(GetDlgItem(dialog, id), on);
}

// The working record of the open dialog 202.
struct RasterDialog {
  FormatOptionsDescription description{};
  RasterOptionState state;
  HeldSettings held;
};
// Null except between WM_INITDIALOG and WM_DESTROY. RasterDialogMessage receives it by reference,
// creates and deletes the record through it, and ignores commands while it is null.
RasterDialog* openRaster = nullptr;

}  // namespace

// The test for 0 comes after the rounding, so a value too small for the step also empties the
// field: 0.004 with step 0.01 shows nothing, not "0".
void ShowRounded(HWND dialog, int id, double value, double step) {
  double shown = view::RoundToStep(value, step);
  SetDlgItemText(dialog, id, shown == 0.0 ? "" : view::FormatReal(shown).c_str());
}

double RoundingStepOf(const std::string& units) {
  return SameNoCase(units, "RIR") ? 1.0 : 0.01;
}

// Overwrites the units, scaling and curve fields whatever they held, so exceptions for a mode or a
// format must be applied after it. It leaves depth to the caller.
void ApplyKindLists(FormatOptionsDescription* description, int16_t kind) {
  description->kind = kind;
  const bool raster = kind == 1;
  description->unitsShown = raster ? kUnitsAll : kUnitsPhysical;
  description->unitsValues = raster ? kUnitsAllValues : kUnitsPhysicalValues;
  description->scaling = raster ? kScalingBasic : 0;
  description->curveShown = raster ? 0 : kCurveShown;
  description->curveValues = raster ? 0 : kCurveValues;
}

// Builds the description in layers, each overriding the last: the kind's lists, the mode's
// exception, then the format's own entry. Outside mode 2, "PCT" gets kind 2 with no scaling list,
// then its entry sets depth 12024 and scaling 12001, and the result is 1. A null tag is treated as
// "" and still gets the defaults, with result 0.
int DescribeFormatOptions(const char* tag, FormatOptionsDescription* out) {
  *out = FormatOptionsDescription{};
  const std::string name = tag ? tag : "";
  view::AppState* app = view::GetAppState();
  const int16_t mode = app ? app->optionsMode : 0;
  int16_t kind = SameNoCase(name, "RASTER") ? 1 : 2;
  if (mode == 2 && app) {
    // In mode 2 the catalogue's kind replaces the guess made from the name. A metafile can hold
    // either kind, so it follows the source unless RVFORCE is present: "R" then gives 1, and other
    // text, even empty, gives 2.
    kind = static_cast<int16_t>(app->catalogues.destKind);
    if (kind == engine::kFormatKindMetafile) {
      kind = app->sourceKind;
      std::string force = Value(OptionKey(name, "RVFORCE"));
      if (core::GetTag(SettingsList(), OptionKey(name, "RVFORCE").c_str()))
        kind = SameNoCase(force, "R") ? 1 : 2;
    }
  }
  // Copies at most 6 characters into the 7 of tag. The terminator comes from the clearing of *out
  // above, as strncpy writes none when the name fills the space; "RASTER" just fits.
  std::strncpy(out->tag, name.c_str(), sizeof out->tag - 1);
  ApplyKindLists(out, kind);
  out->depth = kind == 1 ? kDepthRaster : kDepthVector;
  // Has to follow ApplyKindLists, which would put the full units lists back. OpenRasterOptions may
  // in turn override this choice for a few tags.
  if (mode == 2 && app && app->sourceKind != 1 && kind == 1) {
    out->unitsShown = kUnitsNoMultiples;
    out->unitsValues = kUnitsNoMultiplesValues;
  }
  // SaveRasterOptionControls passes these limits on with each field it stores; width, height,
  // distortion and both resolutions share the one range.
  const RealRange size{0.0, 999999.99};
  out->width = out->height = out->distortion = size;
  out->horizontalResolution = out->verticalResolution = out->size1 = out->size2 = size;
  out->rotation = {-359.99, 359.99};
  out->percent = {0.0, 100.0};
  out->screenFrequency[0] = 0;
  out->screenFrequency[1] = 10000;
  // The arrays decay to pointers in this list, so the loop writes straight into *out and not into
  // copies.
  for (int16_t* range : {out->contrast, out->brightness, out->gamma}) {
    range[0] = -100;
    range[1] = 100;
  }
  for (const FormatEntry& entry : kFormatEntries) {
    if (!SameNoCase(entry.tag, name)) continue;
    // The flavours are copied even when 0, since 0 is a valid answer, while depth and scaling are
    // replaced only by a number other than 0.
    out->flavourShown = entry.flavourShown;
    out->flavourValues = entry.flavourValues;
    if (entry.depth) out->depth = entry.depth;
    if (entry.scaling) out->scaling = entry.scaling;
    return 1;
  }
  // Without an entry the description is still complete, made of the kind's defaults, so callers
  // here ignore the result.
  return 0;
}

int DisplayDpiOf(HWND dialog, bool vertical) {
  HDC dc = GetDC(dialog);
  int dpi = GetDeviceCaps(dc, vertical ? LOGPIXELSY : LOGPIXELSX);
  ReleaseDC(dialog, dc);
  return dpi;
}

std::string ResolvedSourceTag() {
  std::string tag = Upper(AppRecord().sourceExt);
  (void)engine::ResolveFormatAlias(SettingsList(), &tag);
  // The alias lookup works on the tag in place, so the result is put in upper case again.
  return Upper(tag);
}

// Besides returning the pair prefix, this may change destTag, so it must run before anything
// builds a key from that tag. In mode 0 with an active document whose code is "PCX", destTag
// becomes "~~~" and the result is "PCX~~~". In mode 2 with source "BMP" and destination "TIF",
// destTag stays and the result is "BMPTIF", if no alias changes the source tag.
std::string PreparePrefixes(bool describeDestination) {
  view::AppState& app = AppRecord();
  if (!describeDestination) {
    if (app.optionsMode == 5) {
      app.destTag = "CLP";
    } else if (app.optionsMode != 6) {
      app.destTag = "~~~";
    }
    // With no active document, or one with a null or empty code, control falls through to the
    // source tag below.
    if (const engine::Document* active = engine::GetActiveDocument()) {
      if (const char* code = engine::GetDocumentFormatCode(active); code && *code)
        return std::string(code) + app.destTag;
    }
  }
  return ResolvedSourceTag() + app.destTag;
}

// Turns the scaling choice into which of width, height and aspect can be edited. It reads the
// list's selection, so the list must be filled first. A dialog without a scaling list is left as
// it is.
void EnableScalingFields(HWND dialog) {
  if (GetDlgItem(dialog, kRasterScalingList) == kNoWindow) return;
  const view::AppState& app = AppRecord();
  int selection = ListControlSelection(dialog, kRasterScalingList);
  // These values also serve the selections the switch doesn't name, such as kDistortToFrame, and
  // no selection at all: both sizes open, aspect closed.
  bool width = true, height = true, aspect = false;
  switch (selection) {
    case kFitInFrame:
      aspect = true;
      break;
    case kFitInWidth:
    case kFitInDisplayWidth:
    case kFitInKrelboWidth:
      height = false;
      aspect = true;
      break;
    case kFitInHeight:
      width = false;
      aspect = true;
      break;
    case kDistortAspect:
      // Here the aspect alone drives the result, so both sizes are closed.
      width = height = false;
      aspect = true;
      break;
    default:
      break;
  }
  Enable(dialog, kRasterWidth, width);
  Enable(dialog, kRasterWidthLabel, width);
  Enable(dialog, kRasterHeight, height);
  Enable(dialog, kRasterHeightLabel, height);
  Enable(dialog, kRasterAspect, aspect);
  Enable(dialog, kRasterAspectLabel, aspect);
  // The alias is resolved on a copy; destTag itself must stay unchanged because it is the prefix
  // of the other keys.
  std::string prefix = app.destTag;
  (void)engine::ResolveFormatAlias(SettingsList(), &prefix);
  if (aspect) {
    // The aspect text comes from the stored tag, and a 0 is shown as "1", the neutral ratio.
    double a = core::GetTagDouble(SettingsList(), OptionKey(prefix, "A").c_str());
    SetDlgItemText(dialog, kRasterAspect, a == 0.0 ? "1" : view::FormatReal(a).c_str());
  } else {
    SetDlgItemText(dialog, kRasterAspect, "");
  }
  // Comes after the general rule so that it wins: for MAC both sizes stay closed whatever the
  // scaling choice. In the other modes destTag is not a format chosen by the caller.
  if ((app.optionsMode == 2 || app.optionsMode == 6) && SameNoCase(prefix, "MAC")) {
    for (int id : {kRasterWidth, kRasterWidthLabel, kRasterHeight, kRasterHeightLabel})
      Enable(dialog, id, false);
  }
}

// Must run after EnableScalingFields, which may just have opened and filled the aspect field that
// this closes and clears for selection 3. Callers here keep that order.
void EnableFieldsByUnits(HWND dialog) {
  int units = ListControlSelection(dialog, kRasterUnitsList);
  bool perDot = units == 2 || units == 3;
  // Relies on the four resolution ids, 1513 to 1516, being consecutive with their labels between
  // them.
  for (int id = kRasterHorzRes; id <= kRasterVertResLabel; ++id) Enable(dialog, id, !perDot);
  if (units == 3) {
    Enable(dialog, kRasterAspect, false);
    Enable(dialog, kRasterAspectLabel, false);
    SetDlgItemText(dialog, kRasterAspect, "");
  }
}

// Finds the stored value for the chosen text and converts the working width and height from the
// old units to the new. With 2 inches at 300 dots per inch, a change to pixels should show 600,
// rounded to whole numbers.
void OnUnitsChanged(HWND dialog, uint16_t notification, const FormatOptionsDescription& description,
                    RasterOptionState& state) {
  // Both codes are accepted because the control may be a combo box or a list box.
  if (notification != CBN_SELCHANGE && notification != LBN_SELCHANGE) return;
  std::string shown = ListControlSelectedText(dialog, kRasterUnitsList);
  int32_t position = engine::FindInStringList(description.unitsShown, shown.c_str());
  std::optional<std::string_view> value =
      engine::GetStringListItem(description.unitsValues, position);
  // A text without a matching value leaves the state and the fields untouched.
  if (!value) return;
  std::string units(*value);
  state.roundingStep = RoundingStepOf(units);
  // Choosing the same units again skips the conversion, so repeated choices add no rounding.
  if (SameNoCase(units, state.previousUnits)) return;
  state.units = units;
  double width =
      view::ConvertUnits(state.previousUnits, units, state.width, state.horizontalResolution, 0);
  double height =
      view::ConvertUnits(state.previousUnits, units, state.height, state.verticalResolution, 0);
  ShowRounded(dialog, kRasterWidth, width, state.roundingStep);
  ShowRounded(dialog, kRasterHeight, height, state.roundingStep);
  // Writing a field sends EN_CHANGE, which sets the state from the field's text. These lines then
  // fix it to the rounded number, so the state agrees with what is shown.
  state.width = view::RoundToStep(width, state.roundingStep);
  state.height = view::RoundToStep(height, state.roundingStep);
  // Set last, since both conversions above start from the old units.
  state.previousUnits = units;
}

// Fills the controls from two sets of keys: those under destTag hold for the destination alone,
// those under the pair prefix for one source and destination together. SaveRasterOptionControls
// must use the same prefix for each key, or a stored choice won't be found again.
void LoadRasterOptionControls(HWND dialog, const FormatOptionsDescription& description,
                              RasterOptionState& state) {
  const std::string prefix = AppRecord().destTag;
  const std::string& pair = state.pairPrefix;
  state.roundingStep = RoundingStepOf(state.units);
  FillListFromStringLists(dialog, kRasterFlavourList, kRasterFlavourLabel, description.flavourShown,
                          description.flavourValues, prefix, "FLAV");
  FillListFromStringLists(dialog, kRasterUnitsList, kRasterUnitsLabel, description.unitsShown,
                          description.unitsValues, prefix, "UNITS");
  FillListFromStringLists(dialog, kRasterScalingList, kRasterScalingLabel, description.scaling, 0,
                          prefix, "SCALING");
  LoadRealFromTag(dialog, kRasterWidth, prefix, "W");
  LoadRealFromTag(dialog, kRasterHeight, prefix, "H");
  LoadRealFromTag(dialog, kRasterAspect, prefix, "A");
  // Unlike the working resolutions, these keep 0 for an empty field. The save routine hands them
  // to StoreResolutionToTag as the mark of what was unchanged.
  state.shownHorizontalDpi = LoadResolutionFromTag(dialog, kRasterHorzRes, prefix, "HR");
  state.shownVerticalDpi = LoadResolutionFromTag(dialog, kRasterVertRes, prefix, "VR");
  LoadCheckFromTag(dialog, kRasterSmoothing, pair, "SMOOTH");
  LoadCheckFromTag(dialog, kRasterCompress, prefix, "COMP");
  LoadCheckFromTag(dialog, kRasterReverse, pair, "REVBW");
  LoadCheckFromTag(dialog, kRasterInvert, pair, "INV");
  LoadCheckFromTag(dialog, kRasterReveal, pair, "BVIS");
  std::string cog = Value(OptionKey(pair, "COG"));
  // Only "G" and "B" check a box; "C" or an absent tag leaves both clear.
  if (SameNoCase(cog, "G")) CheckDlgButton(dialog, kRasterGrayscale, 1);
  if (SameNoCase(cog, "B")) CheckDlgButton(dialog, kRasterBlack, 1);
  // The rules read list selections, so they follow the filling of the lists, with scaling before
  // units.
  EnableScalingFields(dialog);
  EnableFieldsByUnits(dialog);
  // RasterDialogMessage answers WM_INITDIALOG with 0, which makes Windows keep this focus instead
  // of choosing the first control.
  SetFocus(GetDlgItem(dialog, IDOK));
}

void SaveRasterOptionControls(HWND dialog, const FormatOptionsDescription& description,
                              const RasterOptionState& state) {
  view::AppState& app = AppRecord();
  const std::string prefix = app.destTag;
  const std::string& pair = state.pairPrefix;
  // Set before the first store, since the flag reports on the whole series: arming it later would
  // hide an earlier range error from RangeCheckPassed.
  app.rangeCheckArmed = 1;
  StoreListSelectionToTag(dialog, kRasterFlavourList, description.flavourValues, prefix, "FLAV");
  StoreListSelectionToTag(dialog, kRasterUnitsList, description.unitsValues, prefix, "UNITS");
  // List 0 for the values means the shown text itself is stored, matching the 0 given when the
  // list is loaded.
  StoreListSelectionToTag(dialog, kRasterScalingList, 0, prefix, "SCALING");
  StoreRealToTag(dialog, kRasterWidth, kRasterWidthLabel, prefix, "W", description.width.lowest,
                 description.width.highest);
  StoreRealToTag(dialog, kRasterHeight, kRasterHeightLabel, prefix, "H", description.height.lowest,
                 description.height.highest);
  StoreRealToTag(dialog, kRasterAspect, kRasterAspectLabel, prefix, "A",
                 description.distortion.lowest, description.distortion.highest);
  StoreResolutionToTag(dialog, kRasterHorzRes, kRasterHorzResLabel, prefix, "HR",
                       description.horizontalResolution.lowest,
                       description.horizontalResolution.highest, state.shownHorizontalDpi);
  StoreResolutionToTag(dialog, kRasterVertRes, kRasterVertResLabel, prefix, "VR",
                       description.verticalResolution.lowest,
                       description.verticalResolution.highest, state.shownVerticalDpi);
  StoreCheckToTag(dialog, kRasterSmoothing, pair, "SMOOTH");
  StoreCheckToTag(dialog, kRasterCompress, prefix, "COMP");
  StoreCheckToTag(dialog, kRasterReverse, pair, "REVBW");
  StoreCheckToTag(dialog, kRasterInvert, pair, "INV");
  StoreCheckToTag(dialog, kRasterReveal, pair, "BVIS");
  const char* cog = "C";
  // Grey is tested first and would win if both boxes were checked, though the command handler
  // keeps them exclusive. Neither checked stores "C".
  if (GetDlgItem(dialog, kRasterGrayscale) != kNoWindow &&
      IsDlgButtonChecked(dialog, kRasterGrayscale)) {
    cog = "G";
  } else if (IsDlgButtonChecked(dialog, kRasterBlack)) {
    cog = "B";
  }
  StoreTagIfChanged(OptionKey(pair, "COG"), cog);
  // Looks at the tags the calls above have just stored, so it must come after them. With W "2" and
  // H absent, H also becomes "2"; when both or neither are present, nothing is copied.
  if (ListControlSelection(dialog, kRasterUnitsList) == 3) {
    const std::string widthKey = OptionKey(prefix, "W"), heightKey = OptionKey(prefix, "H");
    const char* width = core::GetTag(SettingsList(), widthKey.c_str());
    const char* height = core::GetTag(SettingsList(), heightKey.c_str());
    if (width && !height) {
      // Copied first because the pointer belongs to the settings list, which the next call
      // changes.
      std::string copy = width;
      (void)core::SetTag(SettingsList(), heightKey.c_str(), copy.c_str());
    } else if (!width && height) {
      std::string copy = height;
      (void)core::SetTag(SettingsList(), widthKey.c_str(), copy.c_str());
    }
  }
}

void RasterOptionsCommand(HWND dialog, int controlId, uint16_t notification,
                          const FormatOptionsDescription& description, RasterOptionState& state) {
  switch (controlId) {
    case kHelpCommand:
      ShowHelpContext(dialog, kRasterHelpContext);
      return;
    case kRasterUnitsList:
      // Both rules are reapplied before the conversion, whatever the notification, and always in
      // this order.
      EnableScalingFields(dialog);
      EnableFieldsByUnits(dialog);
      OnUnitsChanged(dialog, notification, description, state);
      return;
    case kRasterScalingList:
      EnableScalingFields(dialog);
      EnableFieldsByUnits(dialog);
      return;
    case kRasterWidth:
      // Follows each edit, so that a units change and the final store work from the current
      // number.
      if (notification == EN_CHANGE) state.width = FieldReal(dialog, kRasterWidth);
      return;
    case kRasterHeight:
      if (notification == EN_CHANGE) state.height = FieldReal(dialog, kRasterHeight);
      return;
    case kRasterHorzRes:
    case kRasterVertRes:
      if (notification == EN_CHANGE) {
        bool vertical = controlId == kRasterVertRes;
        double dpi = FieldReal(dialog, controlId);
        // An empty or zero field falls back to the display's resolution, so the unit conversions
        // have a usable number.
        if (dpi == 0.0) dpi = DisplayDpiOf(dialog, vertical);
        (vertical ? state.verticalResolution : state.horizontalResolution) = dpi;
      }
      return;
    case kRasterGrayscale:
      // Checking one box clears the other, while clearing one leaves both clear, which is stored
      // as "C". CheckDlgButton sends no click, so the two cases don't set each other off.
      if (IsDlgButtonChecked(dialog, kRasterGrayscale)) CheckDlgButton(dialog, kRasterBlack, 0);
      return;
    case kRasterBlack:
      if (IsDlgButtonChecked(dialog, kRasterBlack)) CheckDlgButton(dialog, kRasterGrayscale, 0);
      return;
    case kRasterContrastButton:
      (void)OpenContrastBrightness(dialog);
      return;
    case kRasterReduceButton:
      (void)OpenReduceColors(dialog);
      return;
    case kRasterRotateButton:
      (void)OpenRotationOptions(dialog);
      return;
    case kRasterColorChangesButton:
      (void)OpenListColorChanges(dialog);
      return;
    default:
      return;
  }
}

// The template number picks the procedure as well as the layout, so both arguments must name the
// same template; the three routines below follow this too.
int OpenContrastBrightness(HWND dialog) {
  return RunModalDialog(dialog, OptionDialogProc(kContrastBrightnessTemplate),
                        kContrastBrightnessTemplate);
}

int OpenReduceColors(HWND dialog) {
  return RunModalDialog(dialog, OptionDialogProc(kReduceColorsTemplate), kReduceColorsTemplate);
}

int OpenRotationOptions(HWND dialog) {
  return RunModalDialog(dialog, OptionDialogProc(kRotationOptionsTemplate),
                        kRotationOptionsTemplate);
}

int OpenListColorChanges(HWND dialog) {
  return RunModalDialog(dialog, OptionDialogProc(kListColorChangesTemplate),
                        kListColorChangesTemplate);
}

void FailDialogOutOfMemory(HWND dialog) {
  MessageBeep(0);
  MessageBox(view::Frame().frameWindow,
             std::string(resources::LoadString(kStrOutOfMemoryText)).c_str(),
             view::Frame().shortName.c_str(), MB_ICONHAND);
  // Called while WM_INITDIALOG is handled, this ends the dialog before it is shown, with the same
  // result as Cancel.
  EndDialog(dialog, 0);
}

// Needs destTag settled by PreparePrefixes, and must run before LoadRasterOptionControls, which
// takes its rounding step from the units set here.
void PrepareRasterOptionState(HWND dialog, RasterOptionState& state) {
  const std::string& prefix = AppRecord().destTag;
  std::string units = Value(OptionKey(prefix, "UNITS"));
  state.units = state.previousUnits = units.empty() ? "IN" : units;
  Enable(dialog, kRasterCompress, SameNoCase(prefix, "PCL") || SameNoCase(prefix, "KMX"));
  state.horizontalResolution = LoadResolutionFromTag(dialog, kRasterHorzRes, prefix, "HR");
  state.verticalResolution = LoadResolutionFromTag(dialog, kRasterVertRes, prefix, "VR");
  // Only the working number takes the display's resolution; the field stays as it was loaded.
  if (state.horizontalResolution == 0.0) state.horizontalResolution = DisplayDpiOf(dialog, false);
  if (state.verticalResolution == 0.0) state.verticalResolution = DisplayDpiOf(dialog, true);
  state.width = core::GetTagDouble(SettingsList(), OptionKey(prefix, "W").c_str());
  state.height = core::GetTagDouble(SettingsList(), OptionKey(prefix, "H").c_str());
  // A single value other than 0 among the three is enough to leave the aspect tag alone. Done
  // before the controls are loaded, so the new "1" is what they show.
  if (state.width == 0.0 && state.height == 0.0 &&
      core::GetTagDouble(SettingsList(), OptionKey(prefix, "A").c_str()) == 0.0)
    (void)core::SetTag(SettingsList(), OptionKey(prefix, "A").c_str(), "1");
}

void OpenRasterOptions(HWND dialog, FormatOptionsDescription& description,
                       RasterOptionState& state) {
  view::AppState& app = AppRecord();
  if (app.optionsMode == 2) {
    (void)DescribeFormatOptions(app.destTag.c_str(), &description);
    // Replaces whatever units the description chose, including the lists without multiples, so it
    // has to follow DescribeFormatOptions.
    if (SameNoCase(app.destTag, "WPG") || SameNoCase(app.destTag, "KMX") ||
        SameNoCase(app.destTag, "PCT")) {
      description.unitsShown = kUnitsAll;
      description.unitsValues = kUnitsAllValues;
    }
    state.pairPrefix = PreparePrefixes(true);
  } else {
    (void)DescribeFormatOptions("RASTER", &description);
    state.pairPrefix = PreparePrefixes(false);
  }
  // Both prefixes are final from here on; the state is filled first because loading the controls
  // reads its units and pair prefix.
  PrepareRasterOptionState(dialog, state);
  LoadRasterOptionControls(dialog, description, state);
}

bool RangeCheckPassed() {
  return AppRecord().rangeCheckArmed != 0;
}

// Writes the working width and height over the W and H tags that SaveRasterOptionControls stored,
// so the numbers come from the state and not from the fields. When the range check fails it
// returns before writing or closing.
bool EndRasterOptions(HWND dialog, const RasterOptionState& state) {
  if (!RangeCheckPassed()) return false;
  const std::string& prefix = AppRecord().destTag;
  (void)core::SetTagDouble(SettingsList(), OptionKey(prefix, "W").c_str(), state.width, 32);
  (void)core::SetTagDouble(SettingsList(), OptionKey(prefix, "H").c_str(), state.height, 32);
  EndDialog(dialog, IDOK);
  return true;
}

namespace {

void OpenRasterDialog(HWND dialog, RasterDialog& open) {
  if (AppRecord().optionsMode == 2) {
    // Puts the destination's description in front of the caption from the template, so it must run
    // only once for each opening.
    std::string caption = AppRecord().destDescription + " " + GetWindowText(dialog);
    SetWindowText(dialog, caption.c_str());
  }
  OpenRasterOptions(dialog, open.description, open.state);
}

// Saving comes first because it arms and may clear the flag that EndRasterOptions tests.
void RasterDialogOk(HWND dialog, RasterDialog& open) {
  SaveRasterOptionControls(dialog, open.description, open.state);
  (void)EndRasterOptions(dialog, open.state);
}

// The null command handler means this dialog adds no commands of its own: everything but OK and
// Cancel goes to RasterOptionsCommand.
constexpr RasterDialogBehaviour<RasterDialog> kRasterDialog{OpenRasterDialog, RasterDialogOk, nullptr};

}  // namespace

LRESULT RasterOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  return RasterDialogMessage(openRaster, kRasterDialog, dialog, message, wParam);
}

}  // namespace krpls::dialogs
