// The raster destination options (dialog 202) and the routines every raster-type options
// dialog shares: the description of a format's choices (DescribeFormatOptions), the
// working record of an open dialog, loading and storing the common controls, the
// enabling rules, the units change and the buttons that open the tone, colour-reduction,
// rotation and colour-change dialogs.
//
// Who asks is told by AppState's optionsMode: 0 a command on the active view (prefix
// "~~~"), 2 a destination of a save, export or conversion (prefix = the destination tag),
// 5 the clipboard's Copy As ("CLP"), 6 a DDE client or the import dialog (the prefix as
// set). P below is that option prefix (AppState destTag), Q the pair prefix: the source
// tag followed by P.
//
// Resolutions are kept as pixel pitch in P + "HR" and P + "VR" (847 is 300 dpi); the
// dialogs show dots per inch and write a pitch back only for a resolution the user
// changed, so a stored pitch survives Cancel and an untouched OK exactly.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "dialogs/color_changes.h"
#include "dialogs/color_reduction.h"
#include "dialogs/option_binding.h"
#include "dialogs/rotation_options.h"
#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::dialogs {

inline constexpr uint16_t kRasterOptionsTemplate = 202;
inline constexpr int kRasterHelpContext = 406;

// Controls of the raster-type dialogs.
inline constexpr int kRasterFlavourList = 1500, kRasterUnitsList = 1501, kRasterFlavourLabel = 1502,
                     kRasterUnitsLabel = 1503, kRasterScalingList = 1504,
                     kRasterScalingLabel = 1505, kRasterSmoothing = 1506, kRasterWidth = 1507,
                     kRasterWidthLabel = 1508, kRasterHeight = 1509, kRasterHeightLabel = 1510,
                     kRasterAspect = 1511, kRasterAspectLabel = 1512, kRasterHorzRes = 1513,
                     kRasterHorzResLabel = 1514, kRasterVertRes = 1515, kRasterVertResLabel = 1516,
                     kRasterCompress = 1517, kRasterGrayscale = 1518, kRasterBlack = 1519,
                     kRasterReverse = 1520, kRasterInvert = 1521, kRasterReveal = 1522,
                     kRasterContrastButton = 1523, kRasterReduceButton = 1524,
                     kRasterRotateButton = 1525, kRasterColorChangesButton = 1526;

// Templates of the sub-dialogs the buttons open.
inline constexpr uint16_t kContrastBrightnessTemplate = 229;
inline constexpr uint16_t kReduceColorsTemplate = kColorReductionTemplate;

inline constexpr uint16_t kStrOutOfMemoryText = 11038;

// Scaling indexes of lists 12001 and 12099.
inline constexpr int kFitInFrame = 0, kFitInWidth = 1, kFitInHeight = 2, kDistortToFrame = 3,
                     kDistortAspect = 4, kFitInDisplay = 5, kFitInDisplayWidth = 6,
                     kFitInKrelboWindow = 7, kFitInKrelboWidth = 8, kMaintainAspect = 9;

struct RealRange {
  double lowest;
  double highest;
};

struct FormatOptionsDescription {
  int16_t kind;  // 1 raster, 2 vector (3, a metafile choice, is treated like 2)
  char tag[7];   // the tag described, or "RASTER" / "VECTOR"
  uint16_t flavourShown, flavourValues;  // 0: no flavour control
  uint16_t unitsShown, unitsValues;
  uint16_t scaling;                  // 0: no scaling control; shown texts are stored
  uint16_t depth;                    // colour counts offered by the colour reduction
  uint16_t curveShown, curveValues;  // 0: none
  RealRange width, height, distortion, horizontalResolution, verticalResolution, size1, size2;
  RealRange rotation, percent;
  int16_t screenFrequency[2], contrast[2], brightness[2], gamma[2];
};

// Fills *out for tag (compared without case): the defaults of the kind the options
// mode gives, then the format's own lists. 1 when the tag has entries of its own, else 0.
int DescribeFormatOptions(const char* tag, FormatOptionsDescription* out);

// The units, scaling and curve lists of a kind: 1 all units and the scaling list, no
// curve list; others inches and centimetres, no scaling list, the curve list.
void ApplyKindLists(FormatOptionsDescription* description, int16_t kind);

struct RasterOptionState {
  std::string pairPrefix;
  std::string units = "IN";
  std::string previousUnits = "IN";
  double roundingStep = 0.01;                               // 1.0 in pixels
  double horizontalResolution = 0, verticalResolution = 0;  // dots per inch
  double width = 0, height = 0;                             // in the current units
  // Dots per inch the resolution fields showed when the dialog opened (0: empty).
  double shownHorizontalDpi = 0, shownVerticalDpi = 0;
};

// 1.0 for "RIR" (pixels), else 0.01.
[[nodiscard]] double RoundingStepOf(const std::string& units);

// value rounded to step into the field, empty when that is 0.
void ShowRounded(platform::HWND dialog, int id, double value, double step);

// The display's dots per inch on the dialog's device context (LOGPIXELSX / LOGPIXELSY).
[[nodiscard]] int DisplayDpiOf(platform::HWND dialog, bool vertical);

// Controls 1500-1522 from the keys, then the scaling and units rules; focus on OK.
void LoadRasterOptionControls(platform::HWND dialog, const FormatOptionsDescription& description,
                              RasterOptionState& state);
// Arms the range check and stores the controls (Q + "COG" "G", "B" or "C"); with
// multiples a width or height alone is copied to the other.
void SaveRasterOptionControls(platform::HWND dialog, const FormatOptionsDescription& description,
                              const RasterOptionState& state);
// The shared command handler (help, units, scaling, size and resolution fields, the
// grey/black pair, the sub-dialog buttons); OK and Cancel are left to the dialog.
void RasterOptionsCommand(platform::HWND dialog, int controlId, uint16_t notification,
                          const FormatOptionsDescription& description, RasterOptionState& state);
void EnableScalingFields(platform::HWND dialog);
void EnableFieldsByUnits(platform::HWND dialog);
void OnUnitsChanged(platform::HWND dialog, uint16_t notification,
                    const FormatOptionsDescription& description, RasterOptionState& state);

// What the raster-type dialogs open with: units and previous units from P + "UNITS"
// ("IN" when absent), 1517 enabled only for PCL and KMX, the working resolutions from
// P + "HR" and P + "VR" in dots per inch (the display's when absent), width and height
// from P + "W" and P + "H", and P + "A" = "1" when all three are 0.
void PrepareRasterOptionState(platform::HWND dialog, RasterOptionState& state);
// Dialog 202's opening, its caption aside: in mode 2 the destination tag's description
// (all units for WPG, KMX and PCT), else "RASTER"'s; the prefixes; the state; the controls.
void OpenRasterOptions(platform::HWND dialog, FormatOptionsDescription& description,
                       RasterOptionState& state);
// OK's end after SaveRasterOptionControls: when no value was out of range, P + "W" and
// P + "H" from the working values and the dialog ends with 1. false when it stays open.
bool EndRasterOptions(platform::HWND dialog, const RasterOptionState& state);

// Modal runs of the sub-dialogs; 1 after OK.
int OpenContrastBrightness(platform::HWND dialog);
int OpenReduceColors(platform::HWND dialog);
int OpenRotationOptions(platform::HWND dialog);
int OpenListColorChanges(platform::HWND dialog);

// Beeps, shows "Out of memory." owned by the frame and ends the dialog with 0.
void FailDialogOutOfMemory(platform::HWND dialog);

// The option prefix and pair prefix of a raster- or vector-type dialog that opens now:
// mode 2 keeps the destination tag as prefix; 5 makes it "CLP", 6 keeps it, others
// "~~~". The pair prefix begins with the active document's format code outside mode 2
// (when there is one), else with the chosen source tag resolved through the aliases.
[[nodiscard]] std::string ResolvedSourceTag();
[[nodiscard]] std::string PreparePrefixes(bool describeDestination);

// The range-error flag is still 1: no value an OK stored was out of range.
[[nodiscard]] bool RangeCheckPassed();

// What a raster-type dialog adds to the messages they all handle alike. Record holds
// the dialog's description and state and what the dialog keeps of its own, and `held`,
// a HeldSettings for what the dialog writes while it is open.
template <typename Record>
struct RasterDialogBehaviour {
  void (*open)(platform::HWND dialog, Record& record);
  void (*ok)(platform::HWND dialog, Record& record);
  // true when the command is the dialog's own and RasterOptionsCommand is skipped; may be
  // NULL.
  bool (*command)(platform::HWND dialog, int id, uint16_t code, Record& record);
};

// WM_INITDIALOG makes the record (FailDialogOutOfMemory when it cannot) and opens it; OK
// goes to the dialog's routine, Cancel ends with 0, other commands go to its own handler
// and then to RasterOptionsCommand; WM_DESTROY frees the record. open is the dialog's
// one record while it is open. Everything the dialog writes from its opening on (its
// defaults, the sub-dialogs, OK's stores) reaches the settings only with an OK that
// ends it: a Cancel leaves them as they were, and a refused OK writes nothing.
template <typename Record>
platform::LRESULT RasterDialogMessage(Record*& open, const RasterDialogBehaviour<Record>& behaviour,
                                      platform::HWND dialog, uint32_t message,
                                      platform::WPARAM wParam) {
  switch (message) {
    case platform::WM_INITDIALOG:
      open = new (std::nothrow) Record;
      if (!open || !open->held.Begin()) {
        delete open;
        open = nullptr;
        FailDialogOutOfMemory(dialog);
        return 0;
      }
      behaviour.open(dialog, *open);
      return 0;
    case platform::WM_COMMAND: {
      if (!open) return 0;
      const int id = static_cast<int>(wParam & 0xFFFF);
      const auto code = static_cast<uint16_t>(wParam >> 16);
      if (id == static_cast<int>(platform::IDOK)) {
        // An OK refused at a value out of range takes back what it stored before.
        if (StoreAsOneAttempt([&] { behaviour.ok(dialog, *open); })) open->held.Keep();
      } else if (id == static_cast<int>(platform::IDCANCEL)) {
        platform::EndDialog(dialog, 0);
      } else if (!behaviour.command || !behaviour.command(dialog, id, code, *open)) {
        RasterOptionsCommand(dialog, id, code, open->description, open->state);
      }
      return 1;
    }
    case platform::WM_DESTROY:
      delete open;
      open = nullptr;
      return 0;
    default:
      return 0;
  }
}

// Template 202.
platform::LRESULT RasterOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                       platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace krpls::dialogs
