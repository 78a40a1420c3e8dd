/*
 * Brings the main menu's items into line with the program's state just before a popup opens, and
 * shows a hint in the status line while the selection moves over them. HandleMenuMessage is the
 * way in for both: an opening popup runs OnInitMenuPopup and then UpdateMenuState, which leaves
 * the items of a live image view to ViewItems and greys them when there is none. A selection goes
 * to OnMenuSelect, which keeps the earlier status text until the hints end. The callbacks given to
 * SetMenuQueries and that kept text are the only state held here; the rest is read afresh from the
 * frame, the settings and the active view.
 */
#include "app/menus.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "app/frame.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr unsigned kFirstHintItem = 100, kLastHintItem = 261;
constexpr unsigned kPaste = 125, kSystemPasteToFile = 261;

MenuQueries& Queries() {
  static MenuQueries queries;
  return queries;
}

// A callback that was not set answers no, so its items are greyed rather than the call failing.
bool Ask(bool (*query)()) {
  return query && query();
}

void Enable(HMENU menu, unsigned item, bool on) {
  (void)EnableMenuItem(menu, item, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

void EnableAll(HMENU menu, std::initializer_list<unsigned> items, bool on) {
  for (unsigned item : items) Enable(menu, item, on);
}

void EnableRange(HMENU menu, unsigned first, unsigned last, bool on) {
  for (unsigned item = first; item <= last; ++item) Enable(menu, item, on);
}

void Check(HMENU menu, unsigned item, bool on) {
  (void)CheckMenuItem(menu, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// ModifyMenu replaces an item's flags along with its text, so the greyed and checked bits are read
// first and passed back in. An item the menu lacks gives a negative state and is left alone.
void Rename(HMENU menu, unsigned item, const std::string& text) {
  const int state = GetMenuState(menu, item, MF_BYCOMMAND);
  if (state < 0) return;
  (void)ModifyMenu(menu, item,
                   MF_BYCOMMAND | MF_STRING | (uint32_t(state) & (MF_GRAYED | MF_CHECKED)), item,
                   text.c_str());
}

// A setting that is absent counts as off.
bool SettingOn(const std::string& key) {
  const char* value = core::GetTag(Frame().settingsTags, key.c_str());
  return value && core::StrCmpNoCase(value, "ON") == 0;
}

// The active image view whose window exists, or NULL.
view::View* ActiveWindowView() {
  view::View* v = view::GetActiveView();
  if (!v || v->kind != view::kViewWindow || !IsWindow(v->windowHandle)) return nullptr;
  return v;
}

// Needs a view whose window exists; its document may be null. Later steps override earlier ones,
// so their order matters. Preview mode skips the first block and leaves those items as they were.
void ViewItems(HMENU menu, const AppState& app, view::View* v) {
  engine::Document* doc = v->document;
  const bool raster = doc && doc->kind == engine::kDocumentRaster;
  if (!app.previewMode) {
    // Replaces the 11189 label that UpdateMenuState has just given item 120.
    if (raster && (v->flags[0] & view::kViewModified) && (v->flags[0] & view::kViewRedo))
      Rename(menu, 120, resources::LoadText(11190));
    Enable(menu, 101, (v->flags[0] & view::kViewModified) != 0);
    const bool undo = view::ViewCanUndo(v) != 0;
    Enable(menu, 120, undo);
    Enable(menu, 121, undo && !raster);
    const bool fonts = doc && !raster && core::StrCmpNoCase(doc->code, "PCL") != 0 &&
                       v->destination && v->destination->fontDictionary;
    Enable(menu, 129, fonts);
    EnableAll(menu, {128, 143}, raster);
    EnableAll(menu, {102, 103, 104, 109, 111, 122, 123, 124, 126, 127, 140, 141, 142, 175}, true);
    EnableRange(menu, 144, 148, true);
  }
  EnableAll(menu, {161, 162, 163, 165, 166, 168, 170, 171, 172, 174, 220, 221, 222}, true);
  // The document's code is the prefix of its settings: code PCL reads PCLSCALE, and no document
  // reads plain SCALE.
  const std::string code = doc ? doc->code : "";
  // Exactly one of 170, 171 and 172 ends up checked. SCALE wins when MAXWIDTH is on too, and 170
  // stands for neither.
  if (SettingOn(code + "SCALE")) {
    Check(menu, 171, true);
    Check(menu, 170, false);
    Check(menu, 172, false);
  } else if (SettingOn(code + "MAXWIDTH")) {
    Check(menu, 172, true);
    Check(menu, 170, false);
    Check(menu, 171, false);
  } else {
    Check(menu, 170, true);
    Check(menu, 171, false);
    Check(menu, 172, false);
  }
  Check(menu, 148, SettingOn(code + "~~~BVIS"));
  // Reads back the check mark set above, so it must follow that choice: with SCALE on, 171 is
  // checked and 167 is greyed.
  Enable(menu, 167, (GetMenuState(menu, 171, MF_BYCOMMAND) & MF_CHECKED) == 0);
  Enable(menu, 173, (v->flags[0] & (view::kViewHorzBar | view::kViewVertBar)) != 0);
  // Comes last because it greys items that the lines above have just enabled for a minimised
  // window.
  if (IsIconic(v->windowHandle)) {
    EnableAll(menu, {120, 121, 126, 127, 128, 129}, false);
    EnableRange(menu, 140, 148, false);
    EnableAll(menu, {161, 162, 163}, false);
    EnableRange(menu, 165, 168, false);
    EnableRange(menu, 170, 175, false);
  }
}

}  // namespace

// Replaces the whole set, so an entry left unset here drops any earlier callback.
void SetMenuQueries(const MenuQueries& queries) {
  Queries() = queries;
}

// Each call appends the items again, so call it once per frame window.
void AddCaptureSystemMenu(HWND frame) {
  HMENU system = GetSystemMenu(frame, false);
  HMENU capture = CreateMenu();
  if (system == HMENU{} || capture == HMENU{}) return;
  (void)AppendMenu(capture, MF_STRING, 180, resources::LoadText(11025).c_str());
  (void)AppendMenu(capture, MF_STRING, 181, resources::LoadText(11026).c_str());
  (void)AppendMenu(capture, MF_STRING, 182, resources::LoadText(11027).c_str());
  (void)AppendMenu(system, MF_SEPARATOR, 0, nullptr);
  (void)AppendMenu(system, MF_POPUP, static_cast<uintptr_t>(capture),
                   resources::LoadText(kStrCaptureMenu).c_str());
  (void)AppendMenu(system, MF_SEPARATOR, 0, nullptr);
  (void)AppendMenu(system, MF_STRING, 260, resources::LoadText(11028).c_str());
  (void)AppendMenu(system, MF_STRING, 261, resources::LoadText(11029).c_str());
}

int CheckMenuItemFromTag(unsigned item, const std::string& prefix, const char* key) {
  const bool on = SettingOn(prefix + key);
  Check(Frame().mainMenu, item, on);
  return on ? 1 : 0;
}

void UpdateMenuState() {
  AppState* app = GetAppState();
  HMENU menu = Frame().mainMenu;
  if (!app || menu == HMENU{}) return;
  const bool twain = Ask(Queries().twainAvailable);
  EnableAll(menu, {107, 108}, twain);
  // Reset on every update, so that the other label ViewItems may have set last time does not
  // stick.
  Rename(menu, 120, resources::LoadText(11189));
  std::string client;
  if (Queries().oleClientName && Queries().oleClientName(&client)) {
    Rename(menu, 101, view::ReplaceFirstMarker(resources::LoadText(11048), "%s", client));
    Rename(menu, 102, resources::LoadText(11050));
    Rename(menu, 112, view::ReplaceFirstMarker(resources::LoadText(11052), "%s", client));
  } else {
    Rename(menu, 101, resources::LoadText(11049));
    Rename(menu, 102, resources::LoadText(11051));
    Rename(menu, 112, resources::LoadText(11053));
  }
  if (view::View* v = ActiveWindowView()) {
    ViewItems(menu, *app, v);
  } else {
    EnableAll(menu, {101, 102, 103, 104, 109, 111}, false);
    // The ranges step over 125, since Paste follows the clipboard in OnInitMenuPopup and not the
    // active view.
    EnableRange(menu, 120, 124, false);
    EnableRange(menu, 126, 129, false);
    EnableRange(menu, 140, 148, false);
    EnableAll(menu, {161, 162, 163}, false);
    EnableRange(menu, 165, 168, false);
    EnableRange(menu, 170, 175, false);
    EnableAll(menu, {220, 221, 222}, false);
  }
  // Must stay after both branches: while a progress window exists, item 120 is enabled even with
  // no view or nothing to undo.
  if (Frame().progressWindow != 0) Enable(menu, 120, true);
}

void OnInitMenuPopup(HWND frame) {
  AppState* app = GetAppState();
  if (app && !app->previewMode) {
    const bool paste = Ask(Queries().clipboardPasteable);
    Enable(Frame().mainMenu, kPaste, paste);
    Enable(GetSystemMenu(frame, false), kSystemPasteToFile, paste);
  }
  UpdateMenuState();
}

// The status line's text before the open menu's first hint, which a closed menu brings
// back where the line keeps its text (an error's, a running job's).
namespace {
std::optional<std::string>& TextBeforeHints() {
  static std::optional<std::string> text;
  return text;
}
}  // namespace

void OnMenuSelect(HWND, unsigned item) {
  AppState* app = GetAppState();
  if (!app) return;
  if (item >= kFirstHintItem && item <= kLastHintItem) {
    // Saved only at the first hint. Moving from item 101 to 102 must not store the hint of 101 as
    // the text to bring back.
    if (!TextBeforeHints()) TextBeforeHints() = app->statusText;
    // An item's hint has the string id item + 10000, so item 120 shows 10120.
    SetStatusTextId(static_cast<uint16_t>(item + 10000));
    return;
  }
  if (TextBeforeHints()) {
    app->statusText = *TextBeforeHints();
    // Cleared so that the next menu saves the status text of its own time.
    TextBeforeHints().reset();
  }
  app->statusMode = view::kStatusExplicit;
  UpdateStatusMode();
  PostMessage(Frame().frameWindow, view::kMsgRefreshStatus, 0, 0);
}

bool HandleMenuMessage(HWND frame, uint32_t message, WPARAM wParam, LPARAM lParam,
                       LRESULT* result) {
  if (message == WM_INITMENUPOPUP) {
    OnInitMenuPopup(frame);
    *result = 0;
    return true;
  }
  if (message == WM_MENUSELECT) {
    // The low word of wParam is the item; the high word holds flags and would spoil the range
    // test.
    OnMenuSelect(frame, LOWORD(static_cast<LPARAM>(wParam)));
    *result = DefFrameProc(frame, Frame().mdiClientWindow, message, wParam, lParam);
    return true;
  }
  return false;
}

}  // namespace krpls::app
