// The raster-type dialogs of particular destinations: fax types (220), TIFF (221), EPS
// (222), icons (238) and JPEG (239). Each opens and stores the controls of the raster
// options through the shared routines and handles a few controls of its own; their
// resolutions are shown in dots per inch and stored as pitch only when changed, as in
// dialog 202.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/taglist.h"
#include "dialogs/dialog_support.h"
#include "dialogs/format_dialogs.h"
#include "dialogs/option_binding.h"
#include "dialogs/raster_options.h"
#include "dialogs/tiff_custom_flavor.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/string_list.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// The items of this list stand in the same order as the built-in names in the flavour box, since
// StoreTiffType uses one position for both.
constexpr uint16_t kTiffFlavourStrings = 13800;
constexpr uint16_t kEmbeddedViewsShown = 12077, kEmbeddedViewsValues = 12078;
constexpr uint16_t kStrSmoothing = 11071, kStrRasterCaption = 11088, kStrVectorCaption = 11089;
// These serve for the controls and the conversion of heights. OK stores the fixed pitches of the
// header, not values worked out from these.
constexpr double kFaxHorzDpi = 205, kFaxFineDpi = 196, kFaxCoarseDpi = 98;
constexpr double kOffsetHighest = 999999.99;
constexpr int16_t kConvertDialogKind = 3;  // the file dialogs of Convert
// The highest value is in the upper 16 bits and the lowest in the lower 16: 255 * 65536 + 2 =
// 16711682.
constexpr uint32_t kJpegQualityRange =
    (static_cast<uint32_t>(kJpegQualityHighest) << 16) | static_cast<uint32_t>(kJpegQualityLowest);

// The working record of one open dialog: the shared description and state, and what
// the dialog keeps of its own.
struct FormatDialog {
  FormatOptionsDescription description{};
  RasterOptionState state;
  std::string faxTag;          // 220: F
  int resolutionButton = 0;    // 220: kFaxFine or kFaxCoarse
  int builtInFlavours = 0;     // 221: entries of the names list before the custom ones
  std::string checkPrefix;     // 222: the key of check box 3400 is checkPrefix + checkName
  std::string checkName;
  double shownPercent = 0;     // 222: what the grey replacement field showed
  HeldSettings held;
};

// Keeps an absent key (nullopt) apart from one with an empty value. The text is copied, so the
// result stays usable after the settings change, which TiffCommand relies on.
std::optional<std::string> Value(const std::string& key) {
  const char* value = core::GetTag(SettingsList(), key.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// A reference to the record's own tag, so callers see a tag that OpenFax has replaced by its
// resolved alias.
const std::string& Prefix() {
  return AppRecord().destTag;
}

using Behaviour = RasterDialogBehaviour<FormatDialog>;

// --- Fax types ---

double FaxVerticalDpi(int button) {
  // Any button other than kFaxFine counts as coarse.
  return button == kFaxFine ? kFaxFineDpi : kFaxCoarseDpi;
}

// The alias has to be resolved first, because the fax tag, the description and the keys are all
// taken from destTag. The two resolutions go into the state between its preparation and the
// loading of the controls, so that the load works with the fax's 205 across and the chosen
// button's value down.
void OpenFax(HWND dialog, FormatDialog& fax) {
  view::AppState& app = AppRecord();
  (void)engine::ResolveFormatAlias(SettingsList(), &app.destTag);
  std::optional<std::string> faxType = Value("FAXTYPE");
  // An empty FAXTYPE counts as absent. F and the destination tag are the same unless FAXTYPE names
  // another type.
  fax.faxTag = faxType && !faxType->empty() ? *faxType : app.destTag;
  (void)DescribeFormatOptions(app.destTag.c_str(), &fax.description);
  fax.state.pairPrefix = PreparePrefixes(true);
  PrepareRasterOptionState(dialog, fax.state);
  // CF holds the number of the radio button itself, 3206 or 3207, so renumbering these controls
  // would change the meaning of stored settings.
  int button = core::GetTagInt(SettingsList(), OptionKey(fax.faxTag, "CF").c_str());
  if (button != kFaxFine && button != kFaxCoarse) {
    // Without a usable CF, DCX and SCI start as fine and the other fax types as coarse.
    button = SameNoCase(fax.faxTag, "DCX") || SameNoCase(fax.faxTag, "SCI") ? kFaxFine : kFaxCoarse;
  }
  fax.resolutionButton = button;
  fax.state.horizontalResolution = kFaxHorzDpi;
  fax.state.verticalResolution = FaxVerticalDpi(button);
  LoadRasterOptionControls(dialog, fax.description, fax.state);
  (void)LoadRealFromTag(dialog, kFaxHorzOffset, fax.faxTag, "HOFF");
  (void)LoadRealFromTag(dialog, kFaxVertOffset, fax.faxTag, "VOFF");
  (void)LoadCheckFromTag(dialog, kFaxMultiPage, app.destTag, "MPAGE");
  CheckRadioButton(dialog, kFaxFine, kFaxCoarse, button);
}

// Handles the two resolution buttons. Only a height in RIR units depends on the resolution, so
// only that one is converted: it goes to inches at the old resolution and back at the new one, and
// the picture keeps its real height. 1960 at 196 dpi is 10 inches, which becomes 980 at 98 dpi.
bool FaxCommand(HWND dialog, int id, uint16_t, FormatDialog& fax) {
  if (id != kFaxFine && id != kFaxCoarse) return false;
  // Read before the new value is set, since the conversion needs both. A click on the button
  // already chosen finds them equal and leaves the height alone, so it is not rounded again.
  const double before = fax.state.verticalResolution;
  fax.resolutionButton = id;
  fax.state.verticalResolution = FaxVerticalDpi(id);
  if (SameNoCase(fax.state.units, "RIR") && before != fax.state.verticalResolution) {
    double inches = view::ConvertUnits("RIR", "IN", fax.state.height, before, 0);
    double pixels = view::ConvertUnits("IN", "RIR", inches, fax.state.verticalResolution, 0);
    ShowRounded(dialog, kRasterHeight, pixels, fax.state.roundingStep);
    // The state takes the same rounded height as the field, because the next click converts from
    // the state and not from the field.
    fax.state.height = view::RoundToStep(pixels, fax.state.roundingStep);
  }
  return true;
}

// The offsets and CF belong to the fax type F, while multi-page and the pitches go under the
// destination tag; the two prefixes must not be mixed up when FAXTYPE differs from the
// destination.
void FaxOk(HWND dialog, FormatDialog& fax) {
  const std::string& prefix = Prefix();
  SaveRasterOptionControls(dialog, fax.description, fax.state);
  (void)StoreRealToTag(dialog, kFaxHorzOffset, kFaxHorzOffsetLabel, fax.faxTag, "HOFF", 0,
                       kOffsetHighest);
  (void)StoreRealToTag(dialog, kFaxVertOffset, kFaxVertOffsetLabel, fax.faxTag, "VOFF", 0,
                       kOffsetHighest);
  (void)StoreCheckToTag(dialog, kFaxMultiPage, prefix, "MPAGE");
  core::TagList* settings = SettingsList();
  // The pitches are written after the shared save, so the fixed fax values stand whatever that
  // save put under HR and VR. Fine stores 1296 down and coarse 2592; across it is 1245 for both.
  const bool fine = fax.resolutionButton == kFaxFine;
  (void)core::SetTagInt(settings, OptionKey(fax.faxTag, "CF").c_str(),
                        static_cast<int16_t>(fax.resolutionButton));
  (void)core::SetTagInt(settings, OptionKey(prefix, "HR").c_str(), kFaxHorzPitch);
  (void)core::SetTagInt(settings, OptionKey(prefix, "VR").c_str(),
                        fine ? kFaxFinePitch : kFaxCoarsePitch);
  (void)EndRasterOptions(dialog, fax.state);
}

// --- TIFF ---

HWND FlavourList(HWND dialog) {
  return GetDlgItem(dialog, kRasterFlavourList);
}

// The names after P + "_" that hold a flavour, each once.
std::vector<std::string> CustomFlavourNames() {
  const std::string prefix = OptionKey(Prefix(), "_");
  std::vector<std::string> names;
  core::TagEnum* keys = core::BeginTagEnum(SettingsList(), prefix.c_str());
  // Without an enumeration there are no custom flavours, and the list keeps its built-in names
  // only.
  if (!keys) return names;
  while (const char* rest = core::TagEnumNext(keys)) {
    std::string name = rest;
    bool seen = false;
    // Names that differ only in case count as one, and the spelling met first is kept: after
    // "Abc", "ABC" is dropped.
    for (const std::string& known : names) seen = seen || SameNoCase(known, name);
    if (!seen) names.push_back(std::move(name));
  }
  (void)core::EndTagEnum(keys);
  // A removed key stays behind as its marker.
  std::erase_if(names, [&](const std::string& name) { return !Value(prefix + name); });
  return names;
}

// Adds the custom flavours behind the built-in ones and chooses the stored flavour afresh over the
// whole list, since the shared opening ran before the custom entries were there.
void OpenTiff(HWND dialog, FormatDialog& tiff) {
  OpenRasterOptions(dialog, tiff.description, tiff.state);
  HWND list = FlavourList(dialog);
  if (list == kNoWindow) return;
  // Counted before the custom names are added. This number is the border by which StoreTiffType
  // and TiffOk tell the two sorts of entry apart, so the list must keep its order while the dialog
  // is open.
  tiff.builtInFlavours = static_cast<int>(SendMessage(list, CB_GETCOUNT, 0, 0));
  for (const std::string& name : CustomFlavourNames())
    SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  // No flavour stored (or one no entry names) shows as none chosen.
  const std::string stored = Value(OptionKey(Prefix(), "FLAV")).value_or("");
  const int count = static_cast<int>(SendMessage(list, CB_GETCOUNT, 0, 0));
  int chosen = -1;
  for (int i = 0; !stored.empty() && i < count; ++i) {
    const std::string text = ListControlText(list, i);
    // The stored name needs to match only the beginning of an entry, whatever its case: "abc"
    // finds "ABC (note)". The first such entry in list order is taken.
    if (text.size() >= stored.size() && SameNoCase(std::string_view(text).substr(0, stored.size()), stored)) {
      chosen = i;
      break;
    }
  }
  // With -1 the message clears the selection.
  SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

// P + "TYPE" from the chosen entry: the flavour string at a built-in name's place, or
// the value of a custom name's key.
void StoreTiffType(HWND dialog, const FormatDialog& tiff) {
  const int selected = ListControlSelection(dialog, kRasterFlavourList);
  // With nothing chosen, P + "TYPE" keeps its earlier value.
  if (selected < 0) return;
  std::optional<std::string> type;
  // With 10 built-in names, position 3 reads item 3 of the flavour strings, while position 12 is a
  // custom entry whose text completes the key P + "_".
  if (selected < tiff.builtInFlavours) {
    if (std::optional<std::string_view> item = engine::GetStringListItem(kTiffFlavourStrings, selected))
      type = std::string(*item);
  } else {
    type = Value(OptionKey(Prefix(), "_" + ListControlText(FlavourList(dialog), selected)));
  }
  // When neither source gives a string, the stored type is left as it was.
  if (type) (void)core::SetTag(SettingsList(), OptionKey(Prefix(), "TYPE").c_str(), type->c_str());
}

bool TiffCommand(HWND dialog, int id, uint16_t, FormatDialog& tiff) {
  if (id == kTiffCustomButton) {
    (void)CreateTiffCustomFlavor(dialog);
    return true;
  }
  if (id != kRasterReduceButton) return false;
  // The colour reduction reads the type of the entry shown; the stored one comes back after.
  const std::string key = OptionKey(Prefix(), "TYPE");
  // Taken before StoreTiffType overwrites the key. The type under the entry shown is only lent to
  // the colour reduction; it is stored to stay when the dialog is closed with OK.
  std::optional<std::string> earlier = Value(key);
  StoreTiffType(dialog, tiff);
  (void)OpenReduceColors(dialog);
  (void)core::SetTag(SettingsList(), key.c_str(), earlier ? earlier->c_str() : "");
  return true;
}

void TiffOk(HWND dialog, FormatDialog& tiff) {
  SaveRasterOptionControls(dialog, tiff.description, tiff.state);
  // A custom entry is not in the names list: its own text is the flavour's name.
  const int selected = ListControlSelection(dialog, kRasterFlavourList);
  // Runs after the shared save, so that the custom entry's text is what remains in FLAV. No
  // selection is -1 and never reaches the border, so nothing is written then.
  if (selected >= tiff.builtInFlavours)
    StoreTagIfChanged(OptionKey(Prefix(), "FLAV"), ListControlText(FlavourList(dialog), selected));
  StoreTiffType(dialog, tiff);
  (void)EndRasterOptions(dialog, tiff.state);
}

// --- EPS ---

// While RGB is chosen there is no grey replacement.
void ApplyColourModel(HWND dialog) {
  // Reads the radio button, so the button has to be set before this is called, as OpenEps does.
  const bool cmyk = IsDlgButtonChecked(dialog, kEpsCmyk) != 0;
  EnableWindow(GetDlgItem(dialog, kEpsGreyReplacement), cmyk);
  EnableWindow(GetDlgItem(dialog, kEpsGreyLabel), cmyk);
}

// Decides first between raster and vector, because the lists, the caption, check box 3400 and the
// colour model all follow from it. The choice is made once, as the dialog opens.
void OpenEps(HWND dialog, FormatDialog& eps) {
  view::AppState& app = AppRecord();
  // Outside the Convert dialogs the source is the active document, and its kind and format code go
  // into the shared record. In Convert the record already describes the chosen source and must not
  // be overwritten.
  if (app.dialogKind != kConvertDialogKind) {
    if (const engine::Document* active = engine::GetActiveDocument()) {
      app.sourceKind = static_cast<int16_t>(active->kind);
      app.sourceExt = engine::GetDocumentFormatCode(active);
    } else {
      // Kind 0 opens the dialog in its vector form unless RVFORCE is "R".
      app.sourceKind = 0;
    }
  }
  const std::string& prefix = app.destTag;
  (void)DescribeFormatOptions(prefix.c_str(), &eps.description);
  // RVFORCE can turn another source into raster, but "V" does not turn a raster source into
  // vector.
  const bool raster =
      app.sourceKind == 1 || SameNoCase(Value(OptionKey(prefix, "RVFORCE")).value_or(""), "R");
  // Has to come before the controls are loaded, since they are filled from the description it
  // adjusts.
  ApplyKindLists(&eps.description, raster ? 1 : 2);
  eps.state.pairPrefix = PreparePrefixes(true);
  const std::string caption =
      app.destDescription + " " +
      std::string(resources::LoadString(raster ? kStrRasterCaption : kStrVectorCaption));
  SetWindowText(dialog, caption.c_str());
  // One check box serves two settings. For raster it gets the smoothing label and the key pair
  // prefix + "SMOOTH"; for vector it keeps the template's label and uses P + "STK". EpsOk stores
  // through the same two strings, so both ends use one key.
  if (raster) {
    SetDlgItemText(dialog, kEpsCheck, std::string(resources::LoadString(kStrSmoothing)).c_str());
    eps.checkPrefix = eps.state.pairPrefix;
    eps.checkName = "SMOOTH";
  } else {
    eps.checkPrefix = prefix;
    eps.checkName = "STK";
  }
  PrepareRasterOptionState(dialog, eps.state);
  LoadRasterOptionControls(dialog, eps.description, eps.state);
  (void)FillListFromStringLists(dialog, kEpsCurveQuality, kEpsCurveQuality + 1,
                                eps.description.curveShown, 0, prefix, "CURVE");
  (void)FillListFromStringLists(dialog, kEpsEmbeddedView, kEpsEmbeddedView + 1, kEmbeddedViewsShown,
                                kEmbeddedViewsValues, prefix, "EMBVIEW");
  // Kept so that OK can pass StorePercentToTag the figure first shown along with the field.
  eps.shownPercent = LoadPercentFromTag(dialog, kEpsGreyReplacement, prefix, "UCR");
  (void)LoadCheckFromTag(dialog, kEpsCheck, eps.checkPrefix, eps.checkName);
  (void)LoadCheckFromTag(dialog, kEpsFormFeed, prefix, "FF");
  // A vector picture is always shown as CMYK, with RGB disabled, so OK then stores "CMYK" whatever
  // MODEL held before. A raster one is RGB unless MODEL says CMYK.
  const bool cmyk = !raster || SameNoCase(Value(OptionKey(prefix, "MODEL")).value_or(""), "CMYK");
  CheckRadioButton(dialog, kEpsRgb, kEpsCmyk, cmyk ? kEpsCmyk : kEpsRgb);
  if (!raster) EnableWindow(GetDlgItem(dialog, kEpsRgb), false);
  // Comes last because it reads the radio button set just above.
  ApplyColourModel(dialog);
}

bool EpsCommand(HWND dialog, int id, uint16_t, FormatDialog&) {
  if (id == kEpsRgb || id == kEpsCmyk) ApplyColourModel(dialog);
  return false;
}

// The value lists given here match those OpenEps filled the boxes with: 0 for the curve quality
// and 12078 for the embedded view. Changing one side alone would store values that the other
// cannot find again.
void EpsOk(HWND dialog, FormatDialog& eps) {
  const std::string& prefix = Prefix();
  SaveRasterOptionControls(dialog, eps.description, eps.state);
  (void)StoreListSelectionToTag(dialog, kEpsCurveQuality, 0, prefix, "CURVE");
  (void)StoreListSelectionToTag(dialog, kEpsEmbeddedView, kEmbeddedViewsValues, prefix, "EMBVIEW");
  StorePercentToTag(dialog, kEpsGreyReplacement, kEpsGreyLabel, prefix, "UCR",
                          eps.description.percent.lowest, eps.description.percent.highest,
                          eps.shownPercent);
  (void)StoreCheckToTag(dialog, kEpsCheck, eps.checkPrefix, eps.checkName);
  (void)StoreCheckToTag(dialog, kEpsFormFeed, prefix, "FF");
  StoreTagIfChanged(OptionKey(prefix, "MODEL"), IsDlgButtonChecked(dialog, kEpsCmyk) ? "CMYK" : "RGB");
  (void)EndRasterOptions(dialog, eps.state);
}

// --- Icons ---

void OpenIcon(HWND dialog, FormatDialog& icon) {
  (void)DescribeFormatOptions(Prefix().c_str(), &icon.description);
  // The size state is not prepared here as it is for fax and EPS, since this dialog has no size
  // fields.
  icon.state.pairPrefix = PreparePrefixes(true);
  LoadRasterOptionControls(dialog, icon.description, icon.state);
}

void IconOk(HWND dialog, FormatDialog& icon) {
  SaveRasterOptionControls(dialog, icon.description, icon.state);
  // Closes the dialog itself instead of through EndRasterOptions. After a failed range check it
  // stays open for the user to correct the entry.
  if (RangeCheckPassed()) EndDialog(dialog, IDOK);
}

// --- JPEG ---

void OpenJpeg(HWND dialog, FormatDialog& jpeg) {
  OpenRasterOptions(dialog, jpeg.description, jpeg.state);
  const std::string key = OptionKey(Prefix(), "Q");
  // The default goes into the settings before the load, which reads the key itself, so the bar
  // starts at 20.
  if (!Value(key)) (void)core::SetTag(SettingsList(), key.c_str(), "20");
  (void)LoadScrollFromTag(dialog, kJpegQualityScroll, kJpegQualityEdit, Prefix(), "Q",
                          kJpegQualityRange);
}

void JpegOk(HWND dialog, FormatDialog& jpeg) {
  // The store below uses the same packed range as the load, so the bar and the field keep one set
  // of limits.
  SaveRasterOptionControls(dialog, jpeg.description, jpeg.state);
  (void)StoreScrollToTag(dialog, kJpegQualityScroll, kJpegQualityEdit, kJpegQualityLabel, Prefix(),
                         "Q", kJpegQualityRange);
  (void)EndRasterOptions(dialog, jpeg.state);
}

// The field beside the quality bar shows where the bar is (typing into the field leaves
// the bar).
void ScrollJpegQuality(HWND dialog, WPARAM code) {
  const std::optional<int> position =
      MoveScrollControl(GetDlgItem(dialog, kJpegQualityScroll), code, true);
  // Scroll + 1 is the field's number, 4702, so the two controls must stay neighbours. A scroll
  // code that gives no position leaves the field as it is.
  if (position) (void)SetDlgItemInt(dialog, kJpegQualityScroll + 1, *position, true);
}

// One pointer for each sort of dialog, handed to RasterDialogMessage by its procedure, so one
// dialog of a sort can be tracked at a time.
FormatDialog* openFax = nullptr;
FormatDialog* openTiff = nullptr;
FormatDialog* openEps = nullptr;
FormatDialog* openIcon = nullptr;
FormatDialog* openJpeg = nullptr;

// The order is opening, OK, then the dialog's own commands; nullptr stands for a dialog without
// any.
constexpr Behaviour kFax{OpenFax, FaxOk, FaxCommand};
constexpr Behaviour kTiff{OpenTiff, TiffOk, TiffCommand};
constexpr Behaviour kEps{OpenEps, EpsOk, EpsCommand};
constexpr Behaviour kIcon{OpenIcon, IconOk, nullptr};
constexpr Behaviour kJpeg{OpenJpeg, JpegOk, nullptr};

}  // namespace

LRESULT FaxRasterOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  return RasterDialogMessage(openFax, kFax, dialog, message, wParam);
}

LRESULT TiffOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  return RasterDialogMessage(openTiff, kTiff, dialog, message, wParam);
}

LRESULT EpsOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  return RasterDialogMessage(openEps, kEps, dialog, message, wParam);
}

LRESULT IconOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  return RasterDialogMessage(openIcon, kIcon, dialog, message, wParam);
}

LRESULT JpegOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_HSCROLL) {
    // Scroll messages can come before there is a record; they are ignored but still answered. Each
    // WM_HSCROLL is taken as the quality bar's, so a second bar here would have to be told apart
    // by lParam.
    if (openJpeg) ScrollJpegQuality(dialog, wParam);
    return 1;
  }
  return RasterDialogMessage(openJpeg, kJpeg, dialog, message, wParam);
}

}  // namespace krpls::dialogs
