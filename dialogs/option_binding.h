// The binding of dialog controls to settings keys: every option dialog shows the value
// of one key per control when it opens and writes it back on OK. The key is prefix +
// name (at most 31 characters); values are written into the settings list of the frame
// (Frame().settingsTags), through its active override list when one is linked. Lists and
// radio groups map through '~'-separated string lists of the string table.
//
// A routine whose control is missing in the dialog does nothing and returns 0 (0.0, or
// no text). The storing routines share the range-error flag rangeCheckArmed of the
// AppState: a dialog sets it to 1, stores its controls, and closes only when it is still
// 1; the first value out of range shows one message and clears it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result_codes.h"
#include "platform/win.h"

namespace krpls::core {
struct TagList;
}

namespace krpls::dialogs {

// "%s must be between %s and %s." and its caption.
inline constexpr uint16_t kStrRangeError = 11022;
inline constexpr uint16_t kStrErrorCaption = 11024;

// prefix + name cut to the 31 characters a key holds.
[[nodiscard]] std::string OptionKey(std::string_view prefix, std::string_view name);

// Writes value under key when it differs (without case) from what the key holds; ""
// removes the key.
void StoreTagIfChanged(const std::string& key, const std::string& value);

// --- Loading ---
int LoadCheckFromTag(platform::HWND dialog, int checkId, std::string_view prefix,
                     std::string_view name);
double LoadRealFromTag(platform::HWND dialog, int editId, std::string_view prefix,
                       std::string_view name);
int LoadIntFromTag(platform::HWND dialog, int editId, std::string_view prefix,
                   std::string_view name);
std::string LoadTextFromTag(platform::HWND dialog, int editId, std::string_view prefix,
                            std::string_view name);
std::string LoadListSelectionFromTag(platform::HWND dialog, int listId, std::string_view prefix,
                                     std::string_view name);
// The id of the button checked, 0 when none is.
int LoadRadioFromTag(platform::HWND dialog, int firstId, int lastId, uint16_t listId,
                     std::string_view prefix, std::string_view name);
// range: minimum in the low 16 bits, maximum in the high 16 bits (both signed).
int LoadScrollFromTag(platform::HWND dialog, int scrollId, int editId, std::string_view prefix,
                      std::string_view name, uint32_t range);
int FillListFromStringLists(platform::HWND dialog, int listId, int labelId, uint16_t shownListId,
                            uint16_t valueListId, std::string_view prefix, std::string_view name);
int FillComboFromStringList(platform::HWND dialog, int comboId, int labelId, uint16_t listId,
                            std::string_view prefix, std::string_view name);

// --- Storing ---
int StoreCheckToTag(platform::HWND dialog, int checkId, std::string_view prefix,
                    std::string_view name);
double StoreRealToTag(platform::HWND dialog, int editId, int labelId, std::string_view prefix,
                      std::string_view name, double lowest, double highest);
int StoreIntToTag(platform::HWND dialog, int editId, int labelId, std::string_view prefix,
                  std::string_view name, int16_t lowest, int16_t highest);
std::string StoreTextToTag(platform::HWND dialog, int editId, std::string_view prefix,
                           std::string_view name);
std::string StoreComboTextToTag(platform::HWND dialog, int comboId, std::string_view prefix,
                                std::string_view name);
std::string StoreListSelectionToTag(platform::HWND dialog, int listId, uint16_t valueListId,
                                    std::string_view prefix, std::string_view name);
int StoreRadioToTag(platform::HWND dialog, int firstId, int lastId, uint16_t listId,
                    std::string_view prefix, std::string_view name);
int StoreScrollToTag(platform::HWND dialog, int scrollId, int editId, int labelId,
                     std::string_view prefix, std::string_view name, uint32_t range);

// A resolution key holds a pixel pitch (847 is 300 dots per inch); its field shows dots
// per inch. Loading shows ceil(254000 / pitch) of the key's whole pitch, empty when the
// key is absent or 0, and returns what it showed. Storing follows StoreRealToTag (empty
// removes, out of range reports, disabled counts as 0) except that a value equal to
// shownDpi leaves the stored pitch as it is, so an untouched resolution keeps its exact
// pitch; another value is stored as the pitch of its whole dots per inch.
double LoadResolutionFromTag(platform::HWND dialog, int editId, std::string_view prefix,
                             std::string_view name);
void StoreResolutionToTag(platform::HWND dialog, int editId, int labelId, std::string_view prefix,
                          std::string_view name, double lowest, double highest, double shownDpi);

// A key holding a fraction (0.25) whose field shows a percentage (25). Loading shows 100
// times the value, empty when the key is absent or 0, and returns what it showed.
// Storing follows StoreRealToTag on the percentage, except that a value equal to
// shownPercent leaves the key's text as it is; another value is stored divided by 100.
double LoadPercentFromTag(platform::HWND dialog, int editId, std::string_view prefix,
                          std::string_view name);
void StorePercentToTag(platform::HWND dialog, int editId, int labelId, std::string_view prefix,
                       std::string_view name, double lowest, double highest, double shownPercent);

// A scroll bar control of an option dialog moved by its WM_HSCROLL code (wParam): one
// for a line, a tenth of its range for a page, to the thumb (its position in wParam's
// high word; also while tracking when followTracking), to the low end for Home and the
// high end for End; held to the range and set. The new position, or nothing for a code
// that does not move it.
[[nodiscard]] std::optional<int> MoveScrollControl(platform::HWND bar, platform::WPARAM code,
                                                   bool followTracking);

// What a dialog writes while it is open, held in an override list of the settings (the
// innermost active one's child) so that it reads back at once, until Keep hands it on to
// the list it would have gone to. Dropped otherwise: a Cancel or a refused OK leaves the
// settings as they were. A hold begun inside another is kept or dropped first.
class HeldSettings {
 public:
  HeldSettings() = default;
  ~HeldSettings() { Drop(); }
  HeldSettings(const HeldSettings&) = delete;
  HeldSettings& operator=(const HeldSettings&) = delete;
  // false without memory (nothing is held); true without a settings list.
  [[nodiscard]] bool Begin();
  void Keep();
  void Drop();

 private:
  core::TagList* list_ = nullptr;
};

// Runs store (an OK's stores, range-checked) in a hold of its own, kept when no value was
// out of range: a refused OK stores nothing. True when kept.
bool StoreAsOneAttempt(const std::function<void()>& store);

// Stores key under every hold in force, in the list the outermost hold would be kept in,
// so it outlives a Cancel of the dialogs holding (a definition made and confirmed in a
// dialog of its own, such as a TIFF custom flavour). Without a hold: SetTag.
[[nodiscard]] Result StorePastHolds(const char* key, const char* value);

// --- Others ---
// "LABEL must be between LOW and HIGH." in a box owned by the dialog; the label is the
// label control's text with only its letters and blanks, upper-cased.
void ShowRangeError(platform::HWND dialog, int labelId, double lowest, double highest);
// Flips the key between "ON" and "OFF" (anything but "ON" becomes "ON") and checks the
// item of the frame's menu to match. 1 when now "ON".
int ToggleTagMenuItem(unsigned menuItemId, std::string_view prefix, std::string_view name);

// The text of a list or combo item up to its first tab, blank or '-'; empty when the
// item does not exist.
[[nodiscard]] std::string GetListItemToken(platform::HWND dialog, int controlId, int index);
// The index of the item whose token equals text without case: the current selection
// when it does, else the first such item; -1 when none does.
[[nodiscard]] int SelectListItemByText(platform::HWND dialog, int controlId, std::string_view text);

// The scaling radio group (1900 box, 1901 off, 1902 scale to window, 1903 page in
// width) of the option dialogs.
void InitScalingControls(platform::HWND dialog, std::string_view prefix);
void SaveScalingControls(platform::HWND dialog, std::string_view prefix);

}  // namespace krpls::dialogs
