/*
 * Runs the modal dialog that sets the size, units, resolution and scaling of the active picture.
 * RunResizeOptionsDialog links the view's list under the settings, then Open hangs a temporary
 * list at the end of that chain and fills it from the document's header. Each command goes to the
 * shared raster handler first, after which the scaling fits and the aspect coupling may rewrite
 * the size fields. Ok commits the temporary list, and WM_DESTROY unlinks and frees it however the
 * dialog ended. The helpers share openResize, so they work only between Open and Close, for one
 * dialog at a time.
 */
#include "dialogs/resize_options.h"

#include <cctype>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/taglist.h"
#include "dialogs/dialog_support.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/raster_options.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/string_list.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

constexpr char kPrefix[] = "~~~";

struct ResizeDialog {
  FormatOptionsDescription description{};
  RasterOptionState state;
  core::TagList* temporary = nullptr;
  core::TagList* linkedUnder = nullptr;  // the list the temporary one overrides
  // Taken once from the header in Open and not changed by typing. The aspect is a ratio of inches,
  // not pixels, so unequal resolutions count: 1728 by 1100 pixels at 200 by 100 dpi is 8.64 by 11
  // inches, an aspect of about 0.785.
  double widthInches = 0, heightInches = 0, aspect = 1;
  // True while the code itself fills the fields, so that KeepAspect ignores the change
  // notifications this raises.
  bool guard = false;
  std::string earlierWidth, earlierHeight;  // the view's size keys before the dialog
};
ResizeDialog* openResize = nullptr;

int SelectedScaling(HWND dialog) {
  return static_cast<int>(SendDlgItemMessage(dialog, kRasterScalingList, CB_GETCURSEL, 0, 0));
}

// Zero is shown as an empty field. The guard ends false rather than at its earlier value, so a
// call inside another guarded stretch would end that stretch early.
void ShowGuarded(HWND dialog, int id, double value) {
  ResizeDialog& r = *openResize;
  r.guard = true;
  double shown = view::RoundToStep(value, r.state.roundingStep);
  SetDlgItemText(dialog, id, shown == 0.0 ? "" : view::FormatReal(shown).c_str());
  r.guard = false;
}

bool IsMultiples() {
  return SameNoCase(openResize->state.units, "MULT");
}

// Pixels go in under "RIR", the same unit code Open stores with the header's pixel counts; the
// axis picks which resolution and inch size the conversion uses.
double FromPixels(double pixels, bool vertical) {
  const ResizeDialog& r = *openResize;
  return view::ConvertUnits("RIR", r.state.units, pixels,
                            vertical ? r.state.verticalResolution : r.state.horizontalResolution,
                            vertical ? r.heightInches : r.widthInches);
}

// In multiples both fields are factors, so equal factors keep the shape. Otherwise a width of 6
// with an aspect of 1.5 gives a height of 4.
double HeightForWidth(double width) {
  return IsMultiples() ? width : width / openResize->aspect;
}

// The room of the program's window: the MDI client less the frame and caption of a
// child window.
void WindowRoom(int* width, int* height) {
  RECT client{};
  GetClientRect(view::Frame().mdiClientWindow, &client);
  *width = client.right - client.left - 2 * GetSystemMetrics(SM_CXFRAME);
  *height = client.bottom - client.top - 2 * GetSystemMetrics(SM_CYFRAME) -
            GetSystemMetrics(SM_CYCAPTION);
}

// The two width fits take only the width from the room and derive the height from the aspect, so
// the height may exceed the room. The two full fits take both sides and do not keep the picture's
// shape. Other choices leave the fields alone.
void ApplyScaling(HWND dialog) {
  int index = SelectedScaling(dialog);
  int roomWidth = 0, roomHeight = 0;
  if (index == kFitInDisplay || index == kFitInDisplayWidth) {
    HDC dc = GetDC(dialog);
    roomWidth = GetDeviceCaps(dc, HORZRES);
    roomHeight = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(dialog, dc);
  } else if (index == kFitInKrelboWindow || index == kFitInKrelboWidth) {
    WindowRoom(&roomWidth, &roomHeight);
  } else {
    return;
  }
  double width = FromPixels(roomWidth, false);
  bool keepAspect = index == kFitInDisplayWidth || index == kFitInKrelboWidth;
  double height = keepAspect ? HeightForWidth(width) : FromPixels(roomHeight, true);
  ShowGuarded(dialog, kRasterWidth, width);
  ShowGuarded(dialog, kRasterHeight, height);
}

// With Maintain Aspect Ratio a typed width gives the height and a typed height the width.
void KeepAspect(HWND dialog, bool widthTyped) {
  ResizeDialog& r = *openResize;
  if (r.guard || SelectedScaling(dialog) != kMaintainAspect) return;
  if (widthTyped) {
    double height = HeightForWidth(r.state.width);
    // Nothing to do when the other side already agrees; this also ends the exchange between the
    // two fields.
    if (height == r.state.height) return;
    r.state.height = height;
    ShowGuarded(dialog, kRasterHeight, height);
    // The field shows a rounded value. Storing the height again keeps the exact one, whatever the
    // field's change notification did to the state meanwhile.
    r.state.height = height;
    return;
  }
  double width = IsMultiples() ? r.state.height : r.state.height * r.aspect;
  if (width == r.state.width) return;
  r.state.width = width;
  ShowGuarded(dialog, kRasterWidth, width);
  r.state.width = width;
}

// Returns false only when an allocation fails, and then openResize is still null, so the later
// Close does nothing.
bool Open(HWND dialog) {
  view::AppState& app = AppRecord();
  auto* r = new (std::nothrow) ResizeDialog;
  if (!r) return false;
  r->temporary = core::CreateTagList();
  if (!r->temporary) {
    delete r;
    return false;
  }
  openResize = r;
  (void)DescribeFormatOptions("RASTER", &r->description);
  r->description.scaling = kResizeScalingList;
  app.destTag = kPrefix;
  const engine::Document* document = engine::GetActiveDocument();
  const char* code = document ? engine::GetDocumentFormatCode(document) : nullptr;
  r->state.pairPrefix = std::string(code ? code : "") + kPrefix;
  // Read before the temporary list is linked, so these are the values from outside the dialog. A
  // missing key is remembered as an empty string.
  for (auto [name, earlier] :
       {std::pair{"W", &r->earlierWidth}, std::pair{"H", &r->earlierHeight}}) {
    const char* value = core::GetTag(SettingsList(), OptionKey(kPrefix, name).c_str());
    *earlier = value ? value : "";
  }
  // Walks to the last list of the chain, for example settings, then view options, and links the
  // temporary list there so that it overrides all the others.
  r->linkedUnder = SettingsList();
  while (core::TagList* child = core::GetTagOverrideList(r->linkedUnder)) r->linkedUnder = child;
  core::SetTagOverrideList(r->linkedUnder, r->temporary);

  RasterOptionState& state = r->state;
  state.units = state.previousUnits = "RIR";
  (void)core::SetTag(SettingsList(), OptionKey(kPrefix, "UNITS").c_str(), "RIR");
  // Without a document or header the sizes and resolutions become 0, and the aspect falls back to
  // 1 below instead of dividing by zero.
  const engine::ImageHeader* header = document ? document->srcHeader : nullptr;
  double width = header ? header->width : 0, height = header ? header->height : 0;
  state.width = width;
  state.height = height;
  state.horizontalResolution = header ? engine::PitchToDpi(header->pitchX) : 0;
  state.verticalResolution = header ? engine::PitchToDpi(header->pitchY) : 0;
  (void)core::SetTagDouble(SettingsList(), OptionKey(kPrefix, "W").c_str(), width, 32);
  (void)core::SetTagDouble(SettingsList(), OptionKey(kPrefix, "H").c_str(), height, 32);
  // The header's own pitch, so that an untouched resolution goes back exactly.
  const std::pair<const char*, uint16_t> pitches[] = {
      {"HR", header ? header->pitchX : uint16_t{0}}, {"VR", header ? header->pitchY : uint16_t{0}}};
  for (const auto& [name, pitch] : pitches) {
    std::string text = header ? std::to_string(engine::EffectivePitch(pitch)) : std::string();
    (void)core::SetTag(SettingsList(), OptionKey(kPrefix, name).c_str(), text.c_str());
  }
  (void)core::SetTag(SettingsList(), OptionKey(kPrefix, "A").c_str(), "1");
  r->widthInches = state.horizontalResolution > 0 ? width / state.horizontalResolution : 0;
  r->heightInches = state.verticalResolution > 0 ? height / state.verticalResolution : 0;
  r->aspect = r->heightInches > 0 ? r->widthInches / r->heightInches : 1;
  // A scaling chosen earlier is kept; Maintain Aspect Ratio is only the default for a missing key.
  if (!core::GetTag(SettingsList(), OptionKey(kPrefix, "SCALING").c_str())) {
    std::optional<std::string_view> maintain =
        engine::GetStringListItem(kResizeScalingList, kMaintainAspect);
    if (maintain)
      (void)core::SetTag(SettingsList(), OptionKey(kPrefix, "SCALING").c_str(),
                         std::string(*maintain).c_str());
  }
  r->guard = true;
  LoadRasterOptionControls(dialog, r->description, state);
  r->guard = false;
  HWND widthField = GetDlgItem(dialog, kRasterWidth);
  SetFocus(widthField);
  SendMessage(widthField, EM_SETSEL, 0, -1);
  return true;
}

// The size of a disabled field goes back to what the view holds, so that the commit
// leaves the view's own key as it was.
void StoreSize(HWND dialog, int fieldId, const char* name, double value) {
  // An enabled field stores the number held in the state. For a disabled one the first letter of
  // the name picks the remembered text, which goes straight into the temporary list and so is what
  // the commit carries over.
  ResizeDialog& r = *openResize;
  const std::string key = OptionKey(kPrefix, name);
  if (IsWindowEnabled(GetDlgItem(dialog, fieldId))) {
    (void)core::SetTagDouble(SettingsList(), key.c_str(), value, 32);
    return;
  }
  (void)core::SetTagLocal(r.temporary, key.c_str(),
                          (name[0] == 'W' ? r.earlierWidth : r.earlierHeight).c_str());
}

void Ok(HWND dialog) {
  ResizeDialog& r = *openResize;
  SaveRasterOptionControls(dialog, r.description, r.state);
  // A cleared flag means a field failed its range check: the dialog stays open and nothing is
  // committed.
  if (!AppRecord().rangeCheckArmed) return;
  // Comes after the controls are saved, so that these sizes are the ones in the temporary list
  // when it is committed.
  StoreSize(dialog, kRasterWidth, "W", r.state.width);
  StoreSize(dialog, kRasterHeight, "H", r.state.height);
  (void)core::CommitTagOverrides(r.temporary);
  EndDialog(dialog, IDOK);
}

void Close() {
  ResizeDialog* r = openResize;
  if (!r) return;
  // Unlinks only if the temporary list still hangs there. This must precede its destruction, or
  // the chain would point at freed memory.
  if (core::GetTagOverrideList(r->linkedUnder) == r->temporary)
    core::SetTagOverrideList(r->linkedUnder, nullptr);
  (void)core::DestroyTagList(r->temporary);
  delete r;
  openResize = nullptr;
}

}  // namespace

LRESULT ResizeOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (!Open(dialog)) FailDialogOutOfMemory(dialog);
      return 0;
    case WM_DESTROY:
      Close();
      return 0;
    case WM_COMMAND: {
      // Controls can send commands while the dialog is being built or after a failed Open, when
      // there is no state to work on.
      if (!openResize) return 0;
      ResizeDialog& r = *openResize;
      int id = static_cast<int>(wParam & 0xFFFF);
      uint16_t code = static_cast<uint16_t>(wParam >> 16);
      if (id == IDOK) {
        Ok(dialog);
        return 1;
      }
      if (HandleCancelOrHelp(dialog, id, kResizeHelpContext)) return 1;
      bool units = id == kRasterUnitsList;
      // A change of units can rewrite both size fields; without the guard KeepAspect would take
      // each rewrite for typing.
      if (units) r.guard = true;
      RasterOptionsCommand(dialog, id, code, r.description, r.state);
      if (units) r.guard = false;
      if (id == kRasterScalingList) ApplyScaling(dialog);
      if ((id == kRasterWidth || id == kRasterHeight) && code == EN_CHANGE)
        KeepAspect(dialog, id == kRasterWidth);
      return 1;
    }
    default:
      return 0;
  }
}

int RunResizeOptionsDialog(HWND owner, core::TagList* viewOptions) {
  view::AppState* app = view::GetAppState();
  if (!app) return 0;
  app->optionsMode = 0;
  core::TagList* settings = SettingsList();
  core::TagList* earlier = core::GetTagOverrideList(settings);
  // Saved with the override link because relinking may change it; both are put back once the
  // dialog has closed.
  const uint16_t earlierActive = settings->childActive;
  // Linking makes the settings the view list's parent; its own chain comes back after.
  core::TagList* viewParent = viewOptions ? viewOptions->parent : nullptr;
  if (viewOptions) core::SetTagOverrideList(settings, viewOptions);
  int result = RunModalDialog(owner, ResizeOptionsDlgProc, kResizeOptionsTemplate);
  if (viewOptions) {
    core::SetTagOverrideList(settings, earlier);
    settings->childActive = earlierActive;
    viewOptions->parent = viewParent;
  }
  return result;
}

}  // namespace krpls::dialogs
