/*
 * Plays the user for dialogs under test. While a DialogScript lives, the window layer's idle
 * handler runs its queued steps, one per idle call, so a modal dialog can be worked from inside
 * its own loop. The free functions are what steps call: they change a control and send the
 * notification that a real user's action would cause. DialogFixture supplies the headless window
 * layer and a settings list that the frame and the helpers share.
 */
#include "tests/kit/dialog_kit.h"

#include <algorithm>
#include <cstdlib>

#include "core/taglist.h"
#include "engine/format_catalogue.h"
#include "platform/headless.h"
#include "resources/ui_tables.h"
#include "view/app_state.h"

namespace krpls::testkit {

namespace {

using namespace platform;

// The innermost living script. The idle handler is a static function and finds its script here.
DialogScript* activeScript = nullptr;

bool IsListBox(HWND control) {
  return GetClassName(control) == "LISTBOX";
}

}  // namespace

// Scripts nest like a stack: each remembers the one it covers and the handler it replaces, so they
// must be destroyed in reverse order of creation.
DialogScript::DialogScript() {
  outer_ = activeScript;
  activeScript = this;
  previous_ = SetDialogIdleHandler(&DialogScript::OnIdle);
}

DialogScript::~DialogScript() {
  activeScript = outer_;
  SetDialogIdleHandler(previous_);
}

DialogScript& DialogScript::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

void DialogScript::OnIdle(HWND dialog) {
  DialogScript* script = activeScript;
  if (!script) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  // Noted on each idle call, before the step is looked up. A dialog worked by three steps appears
  // three times, and one cancelled for lack of steps appears too.
  script->captions_.push_back(GetWindowText(dialog));
  // With no steps left the dialog is cancelled, so its modal loop ends instead of hanging the
  // test.
  if (script->next_ >= script->steps_.size()) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  // The step is copied and the position advanced before the call. A step that opens another dialog
  // re-enters this function, which must then go on with the following step.
  Step step = script->steps_[script->next_++];
  step(dialog);
}

void TypeText(HWND dialog, int id, const std::string& text) {
  HWND control = GetDlgItem(dialog, id);
  if (GetClassName(control) == "COMBOBOX") {
    SetWindowText(control, text.c_str());
    // Setting a combo box's text sends no notification, so it is sent here: the id in the low
    // word, the code in the high word and the control's handle in lParam.
    SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id) | (WPARAM{CBN_EDITCHANGE} << 16),
                static_cast<LPARAM>(static_cast<uint32_t>(control)));
    return;
  }
  // An edit sends EN_CHANGE for the new text.
  SetDlgItemText(dialog, id, text.c_str());
}

// Clicks instead of setting the state, so the dialog's own handler runs, and does nothing if the
// state already matches.
void SetChecked(HWND dialog, int id, bool checked) {
  if ((IsDlgButtonChecked(dialog, id) != 0) != checked) PressButton(dialog, id);
}

void ChooseItem(HWND dialog, int id, int index) {
  HWND control = GetDlgItem(dialog, id);
  bool list = IsListBox(control);
  // LB_SETCURSEL is for single-selection lists, so multiple-selection ones go through LB_SETSEL in
  // ChooseItems.
  if (list && (GetWindowStyle(control) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) {
    ChooseItems(dialog, id, {index});
    return;
  }
  SendMessage(control, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  uint16_t code = list ? LBN_SELCHANGE : CBN_SELCHANGE;
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id) | (WPARAM{code} << 16),
              static_cast<LPARAM>(static_cast<uint32_t>(control)));
}

// For multiple-selection lists. Index -1 clears the old selection first, and the dialog is
// notified once at the end, even for an empty choice.
void ChooseItems(HWND dialog, int id, const std::vector<int>& indexes) {
  HWND control = GetDlgItem(dialog, id);
  SendMessage(control, LB_SETSEL, 0, -1);
  for (int index : indexes) SendMessage(control, LB_SETSEL, 1, index);
  if (!indexes.empty()) SendMessage(control, LB_SETCARETINDEX, static_cast<WPARAM>(indexes.front()), 0);
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id) | (WPARAM{LBN_SELCHANGE} << 16),
              static_cast<LPARAM>(static_cast<uint32_t>(control)));
}

void PressButton(HWND dialog, int id) {
  SendDlgItemMessage(dialog, id, BM_CLICK, 0, 0);
}

void PressKey(uint16_t virtualKey, bool shift, bool alt) {
  InjectKeyStroke(virtualKey, false, shift, alt);
}

// Returns an empty string if everything fits, otherwise a line per fault, such as: 5 "Name": 60x14
// in 50x14. A control can give two lines, one for its place and one for its label.
std::string UnfitControls(HWND dialog) {
  std::string faults;
  RECT client{};
  GetClientRect(dialog, &client);
  for (HWND control : platform::GetDialogItems(dialog)) {
    const std::string where =
        std::to_string(GetDlgCtrlID(control)) + " \"" + GetWindowText(control) + "\": ";
    RECT r{};  // in the dialog's client area
    GetWindowRect(control, &r);
    if (r.left < client.left || r.top < client.top || r.right > client.right || r.bottom > client.bottom)
      faults += where + "outside the dialog\n";
    platform::LabelFit fit;
    if (!MeasureControlLabel(control, &fit)) continue;
    if (fit.needWidth > fit.roomWidth || fit.needHeight > fit.roomHeight) {
      faults += where + std::to_string(fit.needWidth) + "x" + std::to_string(fit.needHeight) + " in " +
                std::to_string(fit.roomWidth) + "x" + std::to_string(fit.roomHeight) + "\n";
    }
  }
  return faults;
}

std::vector<std::string> ListItems(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  bool list = IsListBox(control);
  std::vector<std::string> items;
  LRESULT count = SendMessage(control, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = SendMessage(control, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // One byte more than the length, for the terminator that the control writes; the resize below
    // drops it again. A negative length, the error result, counts as 0.
    std::string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
    SendMessage(control, list ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(i),
                reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
    items.push_back(text);
  }
  return items;
}

// A missing key and an empty value both give an empty string.
std::string SettingsValue(const char* key) {
  const char* value = core::GetTag(view::Frame().settingsTags, key);
  return value ? value : "";
}

std::vector<std::string> SettingsEntries() {
  core::TagList* settings = view::Frame().settingsTags;
  std::vector<std::string> entries;
  core::TagEnum* keys = core::BeginTagEnum(settings, "");
  while (const char* key = core::TagEnumNext(keys)) {
    const std::string name = key;
    const char* value = core::GetTag(settings, name.c_str());
    if (value) entries.push_back(name + "=" + value);
  }
  (void)core::EndTagEnum(keys);
  // Sorting makes the result independent of the list's order and brings equal entries together,
  // which std::unique needs to remove them.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

void DialogFixture::SetUp() {
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  SetDialogResources(resources::DialogTemplates());
  SetMessageBoxLog(nullptr);
  ResetRecordedMessageBoxes();
  settings_ = core::CreateTagList();
  ASSERT_NE(settings_, nullptr);
  view::Frame().settingsTags = settings_;
  view::SetAppState(&app_);
}

// The layer closes while settings and state are still in place. The frame's pointer is cleared
// before the list is destroyed, so it never points at freed settings.
void DialogFixture::TearDown() {
  CloseWindowLayer();
  engine::FreeFormatCatalogues(app_.catalogues);
  view::SetAppState(nullptr);
  view::Frame().settingsTags = nullptr;
  (void)core::DestroyTagList(settings_);
  settings_ = nullptr;
  SetMessageBoxLog(stderr);
}

// A failed assertion leaves this helper but not the test that called it.
void DialogFixture::Set(const char* key, const char* value) {
  ASSERT_EQ(core::SetTag(settings_, key, value), 0);
}

}  // namespace krpls::testkit
