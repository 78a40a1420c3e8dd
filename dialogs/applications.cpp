/*
 * Shows a list of application presets and turns the chosen one into settings tags. Opening the
 * dialog lays a temporary override list over the settings; OK stores the choice, applies the
 * preset's fields and commits that list. When the window is destroyed, after OK or cancel, the
 * earlier override comes back and the temporary list is freed. These steps share one state
 * pointer, set on opening and cleared on closing.
 */
#include "dialogs/applications.h"

#include <cctype>
#include <new>
#include <optional>
#include <string>

#include "core/taglist.h"
#include "dialogs/dialog_support.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/format_catalogue.h"
#include "engine/string_list.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

constexpr uint16_t kTiffFlavourNames = 13700, kTiffFlavourStrings = 13800;

bool BeginsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameNoCase(text.substr(0, start.size()), start);
}

uint16_t PresetList(int kind) {
  return kind == 1 ? kRasterPresets : kVectorPresets;
}

// A preset reads "name|key=value|key=value". Without a '|', find gives npos and the whole text is
// the name.
std::string_view PresetName(std::string_view preset) {
  return preset.substr(0, preset.find('|'));
}

// What the open dialog keeps.
struct ApplicationsState {
  core::TagList* temporary = nullptr;
  core::TagList* earlierOverride = nullptr;
  uint16_t earlierActive = 0;
  int kind = 1;
};
ApplicationsState* openApplications = nullptr;

// 1 picks the raster presets; other values, including the 0 for no active document, pick the
// vector ones in PresetList. A source extension without a known format counts as raster.
int DialogKind() {
  view::AppState& app = *view::GetAppState();
  if (app.dialogKind == 2) {
    const engine::Document* document = engine::GetActiveDocument();
    if (!document) return 0;
    return document->kind == engine::kDocumentRaster ? 1 : 2;
  }
  std::string tag = app.sourceExt;
  // toupper is undefined for negative values, so a char above 127 has to pass through unsigned
  // char.
  for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int32_t index = engine::FindSourceFormat(app.catalogues, tag.c_str());
  if (index < 0) return 1;
  return app.catalogues.sourceFormats[index].kind;
}

// The two string lists run in parallel: the index of the first name that begins with the flavour
// also picks the code for TIFTYPE. Without a match the tag stays as it was.
void SetTiffType(std::string_view flavour) {
  for (int32_t i = 0;; ++i) {
    std::optional<std::string_view> name = engine::GetStringListItem(kTiffFlavourNames, i);
    if (!name) return;
    if (!BeginsWithNoCase(*name, flavour)) continue;
    std::optional<std::string_view> code = engine::GetStringListItem(kTiffFlavourStrings, i);
    if (code) (void)core::SetTag(SettingsList(), "TIFTYPE", std::string(*code).c_str());
    return;
  }
}

bool Open(HWND dialog) {
  auto* state = new (std::nothrow) ApplicationsState;
  if (!state) return false;
  core::TagList* settings = SettingsList();
  state->earlierOverride = core::GetTagOverrideList(settings);
  state->earlierActive = settings->childActive;
  state->temporary = core::CreateTagList();
  // Nothing is installed in the settings yet, so a failure here has only the state to undo.
  if (!state->temporary) {
    delete state;
    return false;
  }
  core::SetTagOverrideList(settings, state->temporary);
  openApplications = state;
  state->kind = DialogKind();
  FillApplicationsList(dialog, state->kind);
  const char* remembered = core::GetTag(settings, state->kind == 1 ? "RAPPTYPE" : "VAPPTYPE");
  HWND list = GetDlgItem(dialog, kApplicationsList);
  int selected = 0;
  int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
  // The stored name may be just the beginning of a row's text. With no stored name or no match,
  // the first row stays selected.
  for (int i = 0; remembered && *remembered && i < count; ++i) {
    if (BeginsWithNoCase(ListControlText(list, i), remembered)) {
      selected = i;
      break;
    }
  }
  SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  SetFocus(list);
  return true;
}

void Ok(HWND dialog) {
  ApplicationsState& state = *openApplications;
  HWND list = GetDlgItem(dialog, kApplicationsList);
  LRESULT index = SendMessage(list, LB_GETCURSEL, 0, 0);
  // LB_GETCURSEL gives a negative value when no row is selected; the overrides are committed even
  // then.
  if (index >= 0) {
    std::string name = ListControlText(list, static_cast<int>(index));
    (void)core::SetTag(SettingsList(), state.kind == 1 ? "RAPPTYPE" : "VAPPTYPE", name.c_str());
    (void)ApplyApplicationPreset(name, state.kind);
  }
  (void)core::CommitTagOverrides(state.temporary);
  // This must follow the commit, because destroying the window runs Close, which destroys the
  // temporary list.
  EndDialog(dialog, IDOK);
}

void Close() {
  ApplicationsState* state = openApplications;
  // WM_DESTROY also arrives when Open failed and left no state.
  if (!state) return;
  core::TagList* settings = SettingsList();
  // The settings must stop pointing at the temporary list before it is destroyed.
  core::SetTagOverrideList(settings, state->earlierOverride);
  settings->childActive = state->earlierActive;
  (void)core::DestroyTagList(state->temporary);
  delete state;
  openApplications = nullptr;
}

}  // namespace

int FillApplicationsList(HWND dialog, int kind) {
  HWND list = GetDlgItem(dialog, kApplicationsList);
  if (list == kNoWindow) return 0;
  uint16_t first = PresetList(kind);
  if (!engine::GetStringListItem(first, 0)) return 0;
  for (int32_t i = 0;; ++i) {
    std::optional<std::string_view> preset = engine::GetStringListItem(first, i);
    if (!preset) break;
    std::string name(PresetName(*preset));
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  return 1;
}

// Returns 0 with no tag set when no preset has this name; otherwise 1, even if some fields were
// skipped.
int ApplyApplicationPreset(std::string_view name, int kind) {
  uint16_t first = PresetList(kind);
  for (int32_t i = 0;; ++i) {
    std::optional<std::string_view> preset = engine::GetStringListItem(first, i);
    if (!preset) return 0;
    if (!SameNoCase(PresetName(*preset), name)) continue;
    std::string_view fields = preset->substr(PresetName(*preset).size());
    // Each round starts at a '|': from "|A=1|B=2" it takes "A=1" and leaves "|B=2". The field is
    // removed before it is checked, so skipping one without '=' still moves on.
    while (!fields.empty()) {
      fields.remove_prefix(1);  // the '|'
      std::string_view field = fields.substr(0, fields.find('|'));
      fields.remove_prefix(field.size());
      size_t equals = field.find('=');
      if (equals == std::string_view::npos) continue;
      std::string key(field.substr(0, equals));
      std::string value(field.substr(equals + 1));
      // Everything up to the last '?' gives way to the source extension: with "tif", the key "?X"
      // becomes "tifX".
      if (size_t mark = key.find_last_of('?'); mark != std::string::npos)
        key = view::GetAppState()->sourceExt + key.substr(mark + 1);
      (void)core::SetTag(SettingsList(), key.c_str(), value.c_str());
      if (SameNoCase(key, "TIFFLAV")) SetTiffType(value);
    }
    return 1;
  }
}

LRESULT ApplicationsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (!Open(dialog)) EndDialog(dialog, IDCANCEL);
      return 0;
    case WM_DESTROY:
      Close();
      return 0;
    case WM_COMMAND: {
      // Ok uses the state without a null check, so commands that arrive without one stop here.
      if (!openApplications) return 0;
      int id = static_cast<int>(wParam & 0xFFFF);
      uint16_t code = static_cast<uint16_t>(wParam >> 16);
      if (id == IDOK || (id == kApplicationsList && code == LBN_DBLCLK)) {
        Ok(dialog);
        return 1;
      }
      return HandleCancelOrHelp(dialog, id, kApplicationsHelpContext) ? 1 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
