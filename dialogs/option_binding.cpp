/*
 * Carries option values between dialog controls and the settings list of the frame, one key per
 * control. A load builds the key, reads its text or number and shows it; a store reads the control
 * back, range-checks numbers and writes to the settings, in most routines just when the value
 * differs from what the key holds. The number stores share the flag rangeCheckArmed, which must be
 * set before the first store of an OK and looked at after the last. HeldSettings adds a temporary
 * override list on top of the settings, and StoreAsOneAttempt joins the two: arm the flag, hold,
 * store, then keep or drop everything together.
 */
#include "dialogs/option_binding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/string_list.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::dialogs {

namespace {

using platform::HWND;
using platform::kNoWindow;

constexpr size_t kMaxKeyChars = 31;
// These limits leave out the terminating null, so the reads below ask GetDlgItemText for one
// character more.
constexpr size_t kRealChars = 31;
constexpr size_t kIntChars = 5;
constexpr size_t kTextChars = 127;
constexpr size_t kLabelChars = 79;

// Fetched anew on each use, so no routine here keeps the pointer across a change of the frame's
// settings. It can be null, which HeldSettings::Begin checks for.
core::TagList* Settings() {
  return view::Frame().settingsTags;
}

using core::SameNoCase;

// Keeps an absent key (nullopt) apart from a text, which the radio, list and combo loads need for
// their defaults. The text is copied, so a caller can overwrite the key and still use the old
// value.
std::optional<std::string> Value(const std::string& key) {
  const char* value = core::GetTag(Settings(), key.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string ValueOrEmpty(const std::string& key) {
  return Value(key).value_or(std::string());
}

// Writes value when it differs (without case) from what the key holds; "" removes it.
void StoreIfChanged(const std::string& key, const std::string& value, size_t compareChars = 0) {
  // An absent key reads as "" here, so removing a key that is not there writes nothing.
  std::string old = ValueOrEmpty(key);
  // Just the held text is cut, not the new one: with a limit of 31, a new text of 40 characters
  // never compares equal and is written again.
  if (compareChars && old.size() > compareChars) old.resize(compareChars);
  if (SameNoCase(old, value)) return;
  (void)core::SetTag(Settings(), key.c_str(), value.c_str());
}

// False once a field of the current OK was out of range, and also when there is no AppState; the
// stores that ask this then write nothing.
bool RangeArmed() {
  view::AppState* app = view::GetAppState();
  return app && app->rangeCheckArmed;
}

// The first value out of range of an OK press shows the message; later ones are silent.
void ReportOutOfRange(HWND dialog, int labelId, double lowest, double highest) {
  view::AppState* app = view::GetAppState();
  if (!app || !app->rangeCheckArmed) return;
  // Cleared before the message appears, because a message box runs a message loop of its own and
  // dialog code reached from it must already see the OK as refused.
  app->rangeCheckArmed = 0;
  ShowRangeError(dialog, labelId, lowest, highest);
}

HWND Control(HWND dialog, int id) {
  return platform::GetDlgItem(dialog, id);
}

// A real field about to be stored: nothing when it is empty (the key is removed) or out
// of range (reported once per OK).
std::optional<double> RealToStore(HWND dialog, int editId, int labelId, const std::string& key,
                                  double lowest, double highest) {
  // The text is judged before the caller looks at whether the field is enabled, so emptiness and
  // range count for a disabled field too.
  std::string text = platform::GetDlgItemText(dialog, editId, kRealChars + 1);
  if (text.empty()) {
    (void)core::SetTag(Settings(), key.c_str(), "");
    return std::nullopt;
  }
  double value = core::ParseRealText(text.c_str()).value;
  // Both bounds are allowed values: with 0.5 to 100, a typed 100 passes and 100.5 is reported.
  if (value < lowest || value > highest) {
    ReportOutOfRange(dialog, labelId, lowest, highest);
    return std::nullopt;
  }
  return value;
}

bool IsListBox(HWND control) {
  return platform::GetClassName(control) == "LISTBOX";
}

// List boxes and combo boxes offer the same operations under different message numbers; a table of
// them lets one routine serve both. The tables below are filled by position, so the order of the
// fields must match theirs.
struct ListOps {
  uint32_t add, count, getText, getTextLen, setSel, getSel, findExact;
};
constexpr ListOps kListBoxOps{platform::LB_ADDSTRING,   platform::LB_GETCOUNT,  platform::LB_GETTEXT,
                              platform::LB_GETTEXTLEN,  platform::LB_SETCURSEL, platform::LB_GETCURSEL,
                              platform::LB_FINDSTRINGEXACT};
constexpr ListOps kComboOps{platform::CB_ADDSTRING,   platform::CB_GETCOUNT,  platform::CB_GETLBTEXT,
                            platform::CB_GETLBTEXTLEN, platform::CB_SETCURSEL, platform::CB_GETCURSEL,
                            platform::CB_FINDSTRINGEXACT};

// Whatever is not a list box is handled as a combo box, so other control classes must not be
// passed in.
const ListOps& OpsOf(HWND control) {
  return IsListBox(control) ? kListBoxOps : kComboOps;
}

// Asks for the length first and sizes the buffer by it. A negative length is the control's error
// answer, for instance for an index past the last item, and gives an empty text.
std::string ItemText(HWND control, int index) {
  const ListOps& ops = OpsOf(control);
  platform::LRESULT length = platform::SendMessage(control, ops.getTextLen, static_cast<platform::WPARAM>(index), 0);
  if (length < 0) return {};
  // One byte more than the length, because the message also writes a terminating null; the resize
  // below takes it off again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  platform::SendMessage(control, ops.getText, static_cast<platform::WPARAM>(index),
                        reinterpret_cast<platform::LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The elements of a string list; nothing when its first text does not exist.
std::optional<std::vector<std::string>> StringList(uint16_t firstId) {
  std::vector<std::string> items;
  // The list has no stored count: its end is the first index for which no element comes back.
  for (int32_t i = 0;; ++i) {
    std::optional<std::string_view> item = engine::GetStringListItem(firstId, i);
    if (!item) break;
    items.emplace_back(*item);
  }
  if (items.empty()) return std::nullopt;
  return items;
}

// A labelId of 0 means the control has no label. Once destroyed, the control counts as missing, so
// a later store for it returns early and leaves its key alone.
void RemoveControls(HWND dialog, int controlId, int labelId) {
  platform::DestroyWindow(Control(dialog, controlId));
  if (labelId) platform::DestroyWindow(Control(dialog, labelId));
}

// The cast to 16 bits restores the sign. A range of 0x0064FFF6 gives 0xFFF6, that is -10, as the
// low end and 0x0064, that is 100, as the high end.
int16_t RangeLow(uint32_t range) {
  return static_cast<int16_t>(range & 0xFFFF);
}
int16_t RangeHigh(uint32_t range) {
  return static_cast<int16_t>(range >> 16);
}

}  // namespace

// Loads and stores both build their keys here, so a name that is too long is cut the same way in
// both directions. Two names that agree in their first 31 characters, prefix included, share one
// key.
std::string OptionKey(std::string_view prefix, std::string_view name) {
  std::string key = std::string(prefix) + std::string(name);
  if (key.size() > kMaxKeyChars) key.resize(kMaxKeyChars);
  return key;
}

void StoreTagIfChanged(const std::string& key, const std::string& value) {
  StoreIfChanged(key, value);
}

// --- Loading ---

int LoadCheckFromTag(HWND dialog, int checkId, std::string_view prefix, std::string_view name) {
  if (Control(dialog, checkId) == kNoWindow) return 0;
  // Any value but "ON" leaves the box as it is rather than clearing it, so this relies on the box
  // starting out unchecked.
  if (!SameNoCase(ValueOrEmpty(OptionKey(prefix, name)), "ON")) return 0;
  platform::CheckDlgButton(dialog, checkId, 1);
  return 1;
}

double LoadRealFromTag(HWND dialog, int editId, std::string_view prefix, std::string_view name) {
  if (Control(dialog, editId) == kNoWindow) return 0.0;
  double value = core::GetTagDouble(Settings(), OptionKey(prefix, name).c_str());
  // A value of 0 is shown as an empty field. As the stores remove the key of an empty field, a key
  // holding "0" disappears with the next OK.
  platform::SetDlgItemText(dialog, editId, value == 0.0 ? "" : view::FormatReal(value).c_str());
  return value;
}

int LoadIntFromTag(HWND dialog, int editId, std::string_view prefix, std::string_view name) {
  if (Control(dialog, editId) == kNoWindow) return 0;
  int value = core::GetTagInt(Settings(), OptionKey(prefix, name).c_str());
  platform::SetDlgItemText(dialog, editId, value == 0 ? "" : std::to_string(value).c_str());
  return value;
}

std::string LoadTextFromTag(HWND dialog, int editId, std::string_view prefix, std::string_view name) {
  if (Control(dialog, editId) == kNoWindow) return {};
  std::optional<std::string> value = Value(OptionKey(prefix, name));
  // An absent key leaves the text already in the field, unlike the number loads, which blank it.
  if (!value) return {};
  platform::SetDlgItemText(dialog, editId, value->c_str());
  return *value;
}

std::string LoadListSelectionFromTag(HWND dialog, int listId, std::string_view prefix,
                                     std::string_view name) {
  HWND control = Control(dialog, listId);
  if (control == kNoWindow) return {};
  const ListOps& ops = OpsOf(control);
  std::optional<std::string> value = Value(OptionKey(prefix, name));
  // Nothing the settings hold is shown as nothing chosen, never as the first item.
  int selected = -1;
  int count = static_cast<int>(platform::SendMessage(control, ops.count, 0, 0));
  for (int i = 0; value && i < count; ++i) {
    if (SameNoCase(ItemText(control, i), *value)) {
      selected = i;
      break;
    }
  }
  // An index of -1 clears the selection in both kinds of control.
  platform::SendMessage(control, ops.setSel, static_cast<platform::WPARAM>(selected), 0);
  return value.value_or(std::string());
}

// Button and list element are matched by position, so the ids must be consecutive and in the order
// of the string list: with firstId 1000, the element at index 2 belongs to button 1002. An absent
// key selects the first button.
int LoadRadioFromTag(HWND dialog, int firstId, int lastId, uint16_t listId, std::string_view prefix,
                     std::string_view name) {
  std::optional<std::string> value = Value(OptionKey(prefix, name));
  if (!value) {
    platform::CheckRadioButton(dialog, firstId, lastId, firstId);
    return firstId;
  }
  for (int id = firstId; id <= lastId; ++id) {
    std::optional<std::string_view> item = engine::GetStringListItem(listId, id - firstId);
    if (item && SameNoCase(*item, *value)) {
      platform::CheckRadioButton(dialog, firstId, lastId, id);
      return id;
    }
  }
  // A stored value the list does not know leaves the whole group unchecked.
  platform::CheckRadioButton(dialog, firstId, lastId, lastId + 1);
  return 0;
}

int LoadScrollFromTag(HWND dialog, int scrollId, int editId, std::string_view prefix,
                      std::string_view name, uint32_t range) {
  HWND scroll = Control(dialog, scrollId);
  if (scroll == kNoWindow) return 0;
  int value = core::GetTagInt(Settings(), OptionKey(prefix, name).c_str());
  // The range is set before the position because the bar holds a position to the range in force.
  // The edit field shows the key's number unclamped; StoreScrollToTag checks it on OK.
  platform::SetScrollRange(scroll, platform::SB_CTL, RangeLow(range), RangeHigh(range), false);
  platform::SetScrollPos(scroll, platform::SB_CTL, value, true);
  platform::SetDlgItemInt(dialog, editId, value, true);
  return value;
}

int FillListFromStringLists(HWND dialog, int listId, int labelId, uint16_t shownListId,
                            uint16_t valueListId, std::string_view prefix, std::string_view name) {
  HWND control = Control(dialog, listId);
  if (control == kNoWindow) return 0;
  // A list id of 0 says that this option has no choices here, so the control goes together with
  // its label. A list id without texts, below, leaves the control in place but empty.
  if (shownListId == 0) {
    RemoveControls(dialog, listId, labelId);
    return 0;
  }
  std::optional<std::vector<std::string>> shown = StringList(shownListId);
  if (!shown) return 0;
  const ListOps& ops = OpsOf(control);
  for (const std::string& item : *shown)
    platform::SendMessage(control, ops.add, 0, reinterpret_cast<platform::LPARAM>(item.c_str()));
  // Nothing the settings hold is shown as nothing chosen, never as the first item: an OK
  // then stores nothing for the list.
  int selected = -1;
  // The shown texts and the stored values are parallel lists, and the index found in one is
  // selected in the other. With values S, M and L, a key of "m" selects the second shown item.
  // This needs a control that starts empty and keeps items in the order they were added, so it
  // must not sort.
  if (std::optional<std::string> value = Value(OptionKey(prefix, name))) {
    std::optional<std::vector<std::string>> values =
        valueListId ? StringList(valueListId) : shown;
    if (values) {
      for (size_t i = 0; i < values->size(); ++i) {
        if (SameNoCase((*values)[i], *value)) {
          selected = static_cast<int>(i);
          break;
        }
      }
    }
  }
  platform::SendMessage(control, ops.setSel, static_cast<platform::WPARAM>(selected), 0);
  return 1;
}

int FillComboFromStringList(HWND dialog, int comboId, int labelId, uint16_t listId,
                            std::string_view prefix, std::string_view name) {
  HWND combo = Control(dialog, comboId);
  if (combo == kNoWindow) return 0;
  if (listId == 0) {
    RemoveControls(dialog, comboId, labelId);
    return 0;
  }
  std::optional<std::vector<std::string>> items = StringList(listId);
  if (!items) return 0;
  for (const std::string& item : *items)
    platform::SendMessage(combo, platform::CB_ADDSTRING, 0,
                          reinterpret_cast<platform::LPARAM>(item.c_str()));
  const std::string key = OptionKey(prefix, name);
  std::optional<std::string> value = Value(key);
  // Just texts with a point are trimmed, because zeros at the end of a whole number count: "2.50"
  // becomes "2.5", while "100" stays.
  if (value && value->find('.') != std::string::npos) {
    // 90.00 becomes 90, in the settings too.
    std::string trimmed = *value;
    while (!trimmed.empty() && trimmed.back() == '0') trimmed.pop_back();
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    if (trimmed != *value) {
      (void)core::SetTag(Settings(), key.c_str(), trimmed.c_str());
      value = trimmed;
    }
  }
  // The text is set before any selection is made, so a value that is not among the items still
  // shows in the edit part of the combo.
  platform::SetWindowText(combo, value ? value->c_str() : "");
  // Without a key the item "0" is looked for, so a list that has one shows it as the default.
  const std::string wanted = value.value_or("0");
  platform::LRESULT found = platform::SendMessage(combo, platform::CB_FINDSTRINGEXACT,
                                                  static_cast<platform::WPARAM>(-1),
                                                  reinterpret_cast<platform::LPARAM>(wanted.c_str()));
  // Selecting an item replaces the edit text with the item's own. A failed search must not reach
  // this message, since a negative index would blank the text set above.
  if (found >= 0) platform::SendMessage(combo, platform::CB_SETCURSEL, static_cast<platform::WPARAM>(found), 0);
  return 1;
}

// --- Storing ---

int StoreCheckToTag(HWND dialog, int checkId, std::string_view prefix, std::string_view name) {
  HWND box = Control(dialog, checkId);
  if (box == kNoWindow) return 0;
  bool checked = platform::IsDlgButtonChecked(dialog, checkId) != 0;
  // A disabled box removes the key, so the engine's default applies.
  std::string value = !platform::IsWindowEnabled(box) ? "" : checked ? "ON" : "OFF";
  StoreIfChanged(OptionKey(prefix, name), value);
  // Tells the mark of the box even when it is disabled, so the result can be 1 although the key
  // was just removed.
  return checked ? 1 : 0;
}

double StoreRealToTag(HWND dialog, int editId, int labelId, std::string_view prefix,
                      std::string_view name, double lowest, double highest) {
  HWND edit = Control(dialog, editId);
  if (edit == kNoWindow) return 0.0;
  const std::string key = OptionKey(prefix, name);
  double stored = core::GetTagDouble(Settings(), key.c_str());
  std::optional<double> field = RealToStore(dialog, editId, labelId, key, lowest, highest);
  if (!field) return 0.0;
  double value = *field;
  // The 0 of a disabled field is put in after the range check, so it is accepted even where lowest
  // is above 0.
  if (!platform::IsWindowEnabled(edit)) value = 0.0;
  // Numbers are compared, not texts: typing 90 where the key holds "90.0" leaves the key's text
  // alone. The flag is asked as well, so nothing is written once an earlier field was refused.
  if (value != stored && RangeArmed()) (void)core::SetTagDouble(Settings(), key.c_str(), value, 32);
  return value;
}

int StoreIntToTag(HWND dialog, int editId, int labelId, std::string_view prefix,
                  std::string_view name, int16_t lowest, int16_t highest) {
  HWND edit = Control(dialog, editId);
  if (edit == kNoWindow) return 0;
  const std::string key = OptionKey(prefix, name);
  int stored = core::GetTagInt(Settings(), key.c_str());
  std::string text = platform::GetDlgItemText(dialog, editId, kIntChars + 1);
  if (text.empty()) {
    (void)core::SetTag(Settings(), key.c_str(), "");
    return 0;
  }
  core::ParsedInt parsed = core::ParseIntText(text.c_str());
  // Text that is not a whole number counts as 0 and then meets the range check: it is reported
  // when lowest is 1, but stored as 0 when the range includes 0.
  int value = parsed.status == core::NumberParse::kWhole ? parsed.value : 0;
  if (value < lowest || value > highest) {
    ReportOutOfRange(dialog, labelId, lowest, highest);
    return 0;
  }
  if (!platform::IsWindowEnabled(edit)) value = 0;
  // The cast loses nothing, because the value lies between two 16-bit bounds or is the 0 of a
  // disabled field.
  if (value != stored) (void)core::SetTagInt(Settings(), key.c_str(), static_cast<int16_t>(value));
  return value;
}

namespace {

std::string StoreFieldText(HWND dialog, int id, std::string_view prefix, std::string_view name,
                           size_t compareChars) {
  HWND field = Control(dialog, id);
  if (field == kNoWindow) return {};
  // A disabled field yields "", which StoreIfChanged turns into removal of the key.
  std::string text = platform::IsWindowEnabled(field)
                         ? platform::GetDlgItemText(dialog, id, kTextChars + 1)
                         : std::string();
  StoreIfChanged(OptionKey(prefix, name), text, compareChars);
  return text;
}

}  // namespace

std::string StoreTextToTag(HWND dialog, int editId, std::string_view prefix, std::string_view name) {
  return StoreFieldText(dialog, editId, prefix, name, 0);
}

std::string StoreComboTextToTag(HWND dialog, int comboId, std::string_view prefix,
                                std::string_view name) {
  return StoreFieldText(dialog, comboId, prefix, name, kMaxKeyChars);
}

std::string StoreListSelectionToTag(HWND dialog, int listId, uint16_t valueListId,
                                    std::string_view prefix, std::string_view name) {
  HWND control = Control(dialog, listId);
  if (control == kNoWindow) return {};
  const ListOps& ops = OpsOf(control);
  int selected = static_cast<int>(platform::SendMessage(control, ops.getSel, 0, 0));
  // With nothing selected the key is left alone, so a value that the load could not find in the
  // list survives an OK.
  if (selected < 0) return {};
  std::string value;
  // With a value list, the selected index picks the text to store, the reverse of
  // FillListFromStringLists; with an id of 0 the item's own text is stored.
  if (valueListId) {
    std::optional<std::string_view> item = engine::GetStringListItem(valueListId, selected);
    if (!item) return {};
    value = std::string(*item);
  } else {
    value = ItemText(control, selected);
    if (value.size() > kTextChars) value.resize(kTextChars);
  }
  if (!platform::IsWindowEnabled(control)) value.clear();
  StoreIfChanged(OptionKey(prefix, name), value);
  return value;
}

int StoreRadioToTag(HWND dialog, int firstId, int lastId, uint16_t listId, std::string_view prefix,
                    std::string_view name) {
  int checked = 0;
  // Starts one past the last button and keeps that value when none is checked: ids 1901 to 1903
  // give position 3, the fourth element. If the list has such an element it is stored, and
  // LoadRadioFromTag, which tries just the buttons' elements, shows the group unchecked again.
  int position = lastId - firstId + 1;
  for (int id = firstId; id <= lastId; ++id) {
    if (platform::IsDlgButtonChecked(dialog, id)) {
      checked = id;
      position = id - firstId;
      break;
    }
  }
  // No button checked: the element after the group's last, or the key goes.
  std::optional<std::string_view> item = engine::GetStringListItem(listId, position);
  StoreIfChanged(OptionKey(prefix, name), item ? std::string(*item) : std::string());
  return checked;
}

int StoreScrollToTag(HWND dialog, int scrollId, int editId, int labelId, std::string_view prefix,
                     std::string_view name, uint32_t range) {
  HWND scroll = Control(dialog, scrollId);
  if (scroll == kNoWindow) return 0;
  bool translated = false;
  int value = platform::GetDlgItemInt(dialog, editId, &translated, true);
  // An empty field or one without a number counts as 0 here and is range-checked; unlike in the
  // other number stores, it does not remove the key.
  if (!translated) value = 0;
  int lowest = RangeLow(range), highest = RangeHigh(range);
  if (value < lowest || value > highest) {
    ReportOutOfRange(dialog, labelId, lowest, highest);
    return 0;
  }
  if (!platform::IsWindowEnabled(scroll)) value = 0;
  const std::string key = OptionKey(prefix, name);
  // After a field out of range nothing more is stored: the dialog stays open, and a
  // Cancel then must find the settings as they were.
  if (value != core::GetTagInt(Settings(), key.c_str()) && RangeArmed())
    (void)core::SetTagInt(Settings(), key.c_str(), static_cast<int16_t>(value));
  return value;
}

double LoadResolutionFromTag(HWND dialog, int editId, std::string_view prefix,
                             std::string_view name) {
  if (Control(dialog, editId) == kNoWindow) return 0.0;
  // Fractions of a pitch are dropped, and just 1 to 65535 go on, since PitchToDpi takes an
  // unsigned 16-bit number. A pitch of 0 or an absent key ends in an empty field.
  double pitch = std::floor(core::GetTagDouble(Settings(), OptionKey(prefix, name).c_str()));
  if (pitch < 1 || pitch > 0xFFFF) {
    platform::SetDlgItemText(dialog, editId, "");
    return 0.0;
  }
  double dpi = engine::PitchToDpi(static_cast<uint16_t>(pitch));
  platform::SetDlgItemText(dialog, editId, view::FormatReal(dpi).c_str());
  // The caller has to keep this number and hand it back as shownDpi on OK; it is how
  // StoreResolutionToTag recognises an untouched field.
  return dpi;
}

namespace {

// The value of a field that shows its key in other units (a pitch as dots per inch, a
// fraction as a percentage), when it is to be stored: nothing when the field is
// missing, empty (the key goes), out of range (reported), after an earlier field was
// out of range, or equal to what it showed (the key keeps its text). A disabled field
// reads as 0, or as unchanged when disabledKeeps.
std::optional<double> ChangedShownValue(HWND dialog, int editId, int labelId, const std::string& key,
                                        double lowest, double highest, double shown,
                                        bool disabledKeeps) {
  HWND edit = Control(dialog, editId);
  if (edit == kNoWindow) return std::nullopt;
  std::optional<double> value = RealToStore(dialog, editId, labelId, key, lowest, highest);
  if (!value) return std::nullopt;
  // Comes after RealToStore, so an empty field has already lost its key by now, whether it is
  // enabled or not.
  if (!platform::IsWindowEnabled(edit)) {
    if (disabledKeeps) return std::nullopt;
    value = 0.0;
  }
  // Exact comparison works because shown is the number the field was loaded with. Without this
  // test, an untouched field would be converted back and could change the key by rounding.
  if (!RangeArmed() || *value == shown) return std::nullopt;
  return value;
}

}  // namespace

void StoreResolutionToTag(HWND dialog, int editId, int labelId, std::string_view prefix,
                          std::string_view name, double lowest, double highest, double shownDpi) {
  const std::string key = OptionKey(prefix, name);
  // A disabled field cannot have been changed: its pitch stays as well.
  std::optional<double> value =
      ChangedShownValue(dialog, editId, labelId, key, lowest, highest, shownDpi, true);
  if (!value) return;
  // Just whole dots per inch are converted: 300.7 is stored as the pitch of 300. Anything below 1
  // has no pitch and removes the key.
  double dpi = std::floor(*value);
  if (dpi < 1) {
    (void)core::SetTag(Settings(), key.c_str(), "");
    return;
  }
  // The upper limit keeps the cast within 32 bits: 5000000000 would overflow and is taken as
  // 1000000000.
  int32_t pitch = engine::DpiToPitch(static_cast<int32_t>(std::min(dpi, 1.0e9)));
  StoreIfChanged(key, std::to_string(pitch));
}

double LoadPercentFromTag(HWND dialog, int editId, std::string_view prefix,
                          std::string_view name) {
  if (Control(dialog, editId) == kNoWindow) return 0.0;
  double fraction = core::GetTagDouble(Settings(), OptionKey(prefix, name).c_str());
  if (fraction == 0.0) {
    platform::SetDlgItemText(dialog, editId, "");
    return 0.0;
  }
  const std::string shown = view::FormatReal(fraction * 100.0);
  platform::SetDlgItemText(dialog, editId, shown.c_str());
  // What the field reads back, so that an untouched field compares equal.
  return core::ParseRealText(shown.c_str()).value;
}

// A typed 25 is stored as 0.25. The bounds are percentages too, checked before the division. A
// disabled field is stored as 0 unless 0 was shown, whereas a disabled resolution keeps its pitch.
void StorePercentToTag(HWND dialog, int editId, int labelId, std::string_view prefix,
                       std::string_view name, double lowest, double highest, double shownPercent) {
  const std::string key = OptionKey(prefix, name);
  std::optional<double> value =
      ChangedShownValue(dialog, editId, labelId, key, lowest, highest, shownPercent, false);
  if (value) (void)core::SetTagDouble(Settings(), key.c_str(), *value / 100.0, 32);
}

// --- Others ---

std::optional<int> MoveScrollControl(HWND bar, platform::WPARAM code, bool followTracking) {
  if (bar == kNoWindow) return std::nullopt;
  int lowest = 0;
  int highest = 0;
  (void)platform::GetScrollRange(bar, platform::SB_CTL, &lowest, &highest);
  int position = platform::GetScrollPos(bar, platform::SB_CTL);
  // Whole-number division: a range of 0 to 255 moves 25 per page.
  const int page = (highest - lowest) / 10;
  switch (code & 0xFFFF) {
    case platform::SB_LINEUP: position -= 1; break;
    case platform::SB_LINEDOWN: position += 1; break;
    case platform::SB_PAGEUP: position -= page; break;
    case platform::SB_PAGEDOWN: position += page; break;
    case platform::SB_THUMBTRACK:
      // Dragging sends this code again and again; a caller that does not follow it gets the
      // position once, when the thumb is released.
      if (!followTracking) return std::nullopt;
      [[fallthrough]];
    case platform::SB_THUMBPOSITION:
      // The cast keeps negative positions: a high word of 0xFFF6 is -10, not 65526.
      position = static_cast<int16_t>(code >> 16 & 0xFFFF);
      break;
    case platform::SB_TOP: position = lowest; break;
    case platform::SB_BOTTOM: position = highest; break;
    default: return std::nullopt;  // the end of a scroll
  }
  // The steps above may overshoot: at 250 of 0 to 255, a page of 25 gives 275, which is set and
  // returned as 255.
  position = std::clamp(position, lowest, highest);
  (void)platform::SetScrollPos(bar, platform::SB_CTL, position, true);
  return position;
}

namespace {
// The holds in force, outermost first.
std::vector<core::TagList*> heldLists;

// Whether list is still an active override of the settings: a list a hold was pushed on
// that goes while the dialog is open (its view closed meanwhile) takes the hold with it.
bool InSettingsChain(const core::TagList* list) {
  // The walk compares addresses and never reads through list, so it can be asked about a list that
  // has already been destroyed. It ends at the first list without an active child.
  for (const core::TagList* at = Settings(); at; at = at->childActive == 1 ? at->overrideChild : nullptr) {
    if (at == list) return true;
  }
  return false;
}
}  // namespace

// A hold still open in this object is dropped first, so the same object can be used again and
// never owns two lists.
bool HeldSettings::Begin() {
  Drop();
  // The hold has to go below the innermost active override, since that is where a normal write
  // would have landed and where Keep must deliver the values.
  core::TagList* innermost = Settings();
  // list_ stays null in this case, and Keep and Drop then do nothing.
  if (!innermost) return true;  // no settings: nothing to hold
  while (innermost->childActive == 1 && innermost->overrideChild) innermost = innermost->overrideChild;
  list_ = core::PushTagOverrideList(innermost);
  if (list_) heldLists.push_back(list_);
  return list_ != nullptr;
}

// The values are committed just while the list is still linked; if the list above it went
// meanwhile, they go with it. Drop then ends the hold in either case, so the object is empty
// afterwards.
void HeldSettings::Keep() {
  if (list_ && InSettingsChain(list_)) (void)core::CommitTagOverrides(list_);
  Drop();
}

void HeldSettings::Drop() {
  if (!list_) return;
  // Taken off the register even when the list itself is already gone, so that StorePastHolds never
  // compares against a stale address. Clearing list_ at the end makes a second Drop, such as the
  // one from the destructor, do nothing.
  std::erase(heldLists, list_);
  // Unhooked from the list it overrides; gone already when that list went.
  if (InSettingsChain(list_)) (void)core::DestroyTagList(list_);
  list_ = nullptr;
}

bool StoreAsOneAttempt(const std::function<void()>& store) {
  view::AppState* app = view::GetAppState();
  // Armed before the first store, because the range-checked stores write nothing while the flag is
  // down.
  if (app) app->rangeCheckArmed = 1;
  HeldSettings attempt;
  (void)attempt.Begin();
  store();
  // Read after all stores have run. If it is down, attempt is not kept and its destructor drops
  // the values, including those of stores that do not ask the flag, such as texts and radio
  // groups.
  const bool passed = RangeArmed();
  if (passed) attempt.Keep();
  return passed;
}

Result StorePastHolds(const char* key, const char* value) {
  core::TagList* settings = Settings();
  // Walks from the outside in and stops at the first list whose child is a hold. In a chain of
  // settings, view override, hold A, hold B, the value goes into the view override and is
  // untouched when A and B are dropped.
  for (core::TagList* list = settings; list && list->childActive == 1; list = list->overrideChild) {
    core::TagList* child = list->overrideChild;
    if (child && std::find(heldLists.begin(), heldLists.end(), child) != heldLists.end())
      return core::SetTagLocal(list, key, value);
  }
  return core::SetTag(settings, key, value);
}

void ShowRangeError(HWND dialog, int labelId, double lowest, double highest) {
  std::string label;
  // Turns a label such as "&Width (mm):" into "WIDTH MM", without the mnemonic sign and the
  // punctuation.
  for (char c : platform::GetDlgItemText(dialog, labelId, kLabelChars + 1)) {
    unsigned char u = static_cast<unsigned char>(c);
    // The character functions need an unsigned value, as a negative char is undefined for them;
    // bytes from 0x80 up are left out.
    if ((u < 0x80 && std::isalpha(u)) || c == ' ') label += static_cast<char>(std::toupper(u));
  }
  std::string text(resources::LoadString(kStrRangeError));
  // Each call fills the first marker still left, so label, low and high must come in this order.
  // The label holds just letters and blanks and cannot bring in a marker of its own.
  text = view::ReplaceFirstMarker(text, "%s", label);
  text = view::ReplaceFirstMarker(text, "%s", view::FormatReal(lowest));
  text = view::ReplaceFirstMarker(text, "%s", view::FormatReal(highest));
  std::string caption(resources::LoadString(kStrErrorCaption));
  platform::MessageBox(dialog, text.c_str(), caption.c_str(), platform::MB_ICONHAND);
}

// The new state comes from the key and not from the menu's check mark, so the two agree afterwards
// even if the mark was out of date.
int ToggleTagMenuItem(unsigned menuItemId, std::string_view prefix, std::string_view name) {
  const std::string key = OptionKey(prefix, name);
  bool on = !SameNoCase(ValueOrEmpty(key), "ON");
  (void)core::SetTag(Settings(), key.c_str(), on ? "ON" : "OFF");
  platform::HMENU menu = platform::GetMenu(view::Frame().frameWindow);
  platform::CheckMenuItem(menu, menuItemId,
                          platform::MF_BYCOMMAND | (on ? platform::MF_CHECKED : platform::MF_UNCHECKED));
  return on ? 1 : 0;
}

std::string GetListItemToken(HWND dialog, int controlId, int index) {
  HWND control = Control(dialog, controlId);
  if (control == kNoWindow || index < 0) return {};
  std::string text = ItemText(control, index);
  size_t end = text.find_first_of("\t -");
  // "A4 210x297" gives "A4"; an item that starts with one of these characters gives an empty
  // token.
  return end == std::string::npos ? text : text.substr(0, end);
}

// Just finds the index; the selection in the control does not change, so the caller has to set it.
int SelectListItemByText(HWND dialog, int controlId, std::string_view text) {
  HWND control = Control(dialog, controlId);
  if (control == kNoWindow) return -1;
  const ListOps& ops = OpsOf(control);
  int current = static_cast<int>(platform::SendMessage(control, ops.getSel, 0, 0));
  // Several items can share a token, for instance "A4 - plain" and "A4 - coated". Asking the
  // current one first keeps the user's choice instead of jumping back to the first match.
  if (current >= 0 && SameNoCase(GetListItemToken(dialog, controlId, current), text)) return current;
  int count = static_cast<int>(platform::SendMessage(control, ops.count, 0, 0));
  for (int i = 0; i < count; ++i) {
    if (SameNoCase(GetListItemToken(dialog, controlId, i), text)) return i;
  }
  return -1;
}

void InitScalingControls(HWND dialog, std::string_view prefix) {
  view::AppState* app = view::GetAppState();
  // With client-driven options the whole group is greyed out and no button is checked, whatever
  // the keys hold.
  if (app && engine::IsClientDrivenOptions(app->catalogues)) {
    for (int id = 1900; id <= 1903; ++id) platform::EnableWindow(Control(dialog, id), false);
    return;
  }
  // SCALE is asked first, so it wins when both keys are "ON"; with neither on, 1901 is checked.
  int id = SameNoCase(ValueOrEmpty(OptionKey(prefix, "SCALE")), "ON")       ? 1902
           : SameNoCase(ValueOrEmpty(OptionKey(prefix, "MAXWIDTH")), "ON") ? 1903
                                                                            : 1901;
  platform::CheckRadioButton(dialog, 1901, 1903, id);
}

void SaveScalingControls(HWND dialog, std::string_view prefix) {
  bool scale = platform::IsDlgButtonChecked(dialog, 1902) != 0;
  // Looks at 1903 just when 1902 is not checked, so at most one of the two keys is written as
  // "ON". With 1901 checked, both become "OFF".
  bool width = !scale && platform::IsDlgButtonChecked(dialog, 1903) != 0;
  (void)core::SetTagLocal(Settings(), OptionKey(prefix, "SCALE").c_str(), scale ? "ON" : "OFF");
  (void)core::SetTagLocal(Settings(), OptionKey(prefix, "MAXWIDTH").c_str(), width ? "ON" : "OFF");
}

}  // namespace krpls::dialogs
