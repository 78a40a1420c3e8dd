// Rotation Options (206).
#include "dialogs/rotation_options.h"

#include <string>

#include "core/strings.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_prefix.h"
#include "engine/stage_list.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

constexpr uint32_t kRotationHelpContext = 423;
constexpr int kRotationLabel = 1800;
constexpr uint16_t kRotationAngles = 12032;
constexpr uint16_t kRotationTypes = 12033;
constexpr uint16_t kRotationDirections = 12034;
constexpr int kRealDigits = 32;

core::TagList* Settings() { return view::Frame().settingsTags; }

// What the open dialog keeps: the angle held at opening and, for increments, the angle
// the image is shown at.
struct RotationState {
  std::string prefix;
  double savedAngle = 0;
  double baseAngle = 0;
};
// One state for the whole program: OK and Cancel rely on what OpenRotation put here, so two of
// these dialogs cannot be open at once.
RotationState state;

// A missing key matches no value, so without ROTTYPE the dialog acts as absolute.
bool TagIs(const char* key, const char* value) {
  const char* found = core::GetTag(Settings(), key);
  return found && core::StrCmpNoCase(found, value) == 0;
}

std::string Key(const char* name) { return OptionKey(state.prefix, name); }

double ReadAngle(const char* name) { return core::GetTagDouble(Settings(), Key(name).c_str()); }
void WriteAngle(const char* name, double angle) {
  (void)core::SetTagDouble(Settings(), Key(name).c_str(), angle, kRealDigits);
}

// Clockwise and counter-clockwise angles are each 360 minus the other.
double Reversed(double angle) { return NormaliseTurn(360 - angle); }

double ShownRotation() {
  const view::View* view = view::GetActiveView();
  if (!view || !view->stageList) return 0;
  return view->stageList->applied.rotation;
}

void OpenRotation(HWND dialog) {
  const int mode = CurrentOptionsMode();
  if (mode == kOptionsModeDestination) {
    state.prefix = ResolveOptionPrefix();
    CaptionWithDestination(dialog);
  } else {
    state.prefix = UseNonDestinationPrefix(mode);
  }
  // Read before ROT is rewritten for display, so it is still the stored counter-clockwise angle
  // that Cancel has to restore.
  state.savedAngle = ReadAngle("ROT");
  if (!core::GetTag(Settings(), "ROTDIR")) (void)core::SetTag(Settings(), "ROTDIR", "COUNTER");
  // ROT itself is turned into the shown direction, as the combo is filled from that key: a stored
  // 90 appears as 270 under CLOCK.
  if (TagIs("ROTDIR", "CLOCK")) WriteAngle("ROT", Reversed(state.savedAngle));
  // Increments start from the stored angle when printing, and otherwise from the angle the active
  // view shows, or 0 without one.
  state.baseAngle = mode == kOptionsModePrint ? state.savedAngle : ShownRotation();
  // For increments the field starts with the last one typed. ROTINC is kept in the typed
  // direction, so it needs no reversal here.
  if (TagIs("ROTTYPE", "INC")) WriteAngle("ROT", ReadAngle("ROTINC"));
  (void)FillComboFromStringList(dialog, kRotationCombo, kRotationLabel, kRotationAngles, state.prefix, "ROT");
  (void)LoadRadioFromTag(dialog, kRotationAbsolute, kRotationIncremental, kRotationTypes, "", "ROTTYPE");
  (void)LoadRadioFromTag(dialog, kRotationClockwise, kRotationCounterclockwise, kRotationDirections, "", "ROTDIR");
  SetFocus(GetDlgItem(dialog, kRotationCombo));
}

// Keeps a preference past the view's own option list.
void StoreGlobal(const char* key) {
  const char* value = core::GetTag(Settings(), key);
  // The copy keeps the text valid while the list it may point into is being changed.
  if (value) (void)core::SetTagLocal(Settings(), key, std::string(value).c_str());
}

void StoreRotation(HWND dialog) {
  if (view::AppState* app = view::GetAppState()) app->rangeCheckArmed = 1;
  (void)StoreComboTextToTag(dialog, kRotationCombo, state.prefix, "ROT");
  (void)StoreRadioToTag(dialog, kRotationAbsolute, kRotationIncremental, kRotationTypes, "", "ROTTYPE");
  (void)StoreRadioToTag(dialog, kRotationClockwise, kRotationCounterclockwise, kRotationDirections, "",
                        "ROTDIR");
  StoreGlobal("ROTTYPE");
  StoreGlobal("ROTDIR");
  const bool incremental = TagIs("ROTTYPE", "INC");
  // Saved before the reversal below, so that the next opening offers the number as it was typed.
  if (incremental) WriteAngle("ROTINC", ReadAngle("ROT"));
  // The reversal comes before the sum, as the base angle is already counter-clockwise. Typing 30
  // clockwise as an increment on a view at 90 gives 330, then 420, which is stored as 420.
  if (TagIs("ROTDIR", "CLOCK")) WriteAngle("ROT", Reversed(ReadAngle("ROT")));
  // An increment adds to the angle shown; the sum is kept as it is, whole turns and all.
  if (incremental) WriteAngle("ROT", ReadAngle("ROT") + state.baseAngle);
}

}  // namespace

// The sign is kept: 750 becomes 30 and -450 becomes -90, not 270. Both 360 and -360 become 0.
double NormaliseTurn(double angle) {
  while (angle >= 360) angle -= 360;
  while (angle <= -360) angle += 360;
  return angle;
}

LRESULT RotationOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OpenRotation(dialog);
      return 0;
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK:
          StoreRotation(dialog);
          EndDialog(dialog, 1);
          return 1;
        case IDCANCEL:
          // Needed even if nothing was typed, because opening may have replaced ROT with the
          // reversed angle or the increment.
          WriteAngle("ROT", state.savedAngle);
          EndDialog(dialog, 0);
          return 1;
        case kRotationCombo:
          // Posted rather than handled here, so the list finishes its double-click before the
          // dialog ends.
          if (((wParam >> 16) & 0xFFFF) == CBN_DBLCLK) PostMessage(dialog, WM_COMMAND, IDOK, 0);
          return 1;
        case kHelpCommand:
          ShowHelpContext(dialog, kRotationHelpContext);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
