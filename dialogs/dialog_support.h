// Small helpers the dialogs of this folder share: the frame's settings and AppState,
// texts compared and cased the way keys and tags are, and the texts of list and combo
// box items.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "core/taglist.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"

namespace krpls::dialogs {

inline core::TagList* SettingsList() {
  return view::Frame().settingsTags;
}

inline view::AppState& AppRecord() {
  return *view::GetAppState();
}

using core::SameNoCase;

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline bool IsListBoxControl(platform::HWND control) {
  return platform::GetClassName(control) == "LISTBOX";
}

// The text of item index of a list box or combo box ("" when there is none).
inline std::string ListControlText(platform::HWND control, int index) {
  const bool list = IsListBoxControl(control);
  platform::LRESULT length =
      platform::SendMessage(control, list ? platform::LB_GETTEXTLEN : platform::CB_GETLBTEXTLEN,
                            static_cast<platform::WPARAM>(index), 0);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  platform::SendMessage(control, list ? platform::LB_GETTEXT : platform::CB_GETLBTEXT,
                        static_cast<platform::WPARAM>(index),
                        reinterpret_cast<platform::LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The selected index of a list or combo box of the dialog, -1 for none or no control.
inline int ListControlSelection(platform::HWND dialog, int id) {
  platform::HWND control = platform::GetDlgItem(dialog, id);
  if (control == platform::kNoWindow) return -1;
  return static_cast<int>(platform::SendMessage(
      control, IsListBoxControl(control) ? platform::LB_GETCURSEL : platform::CB_GETCURSEL, 0, 0));
}

inline std::string ListControlSelectedText(platform::HWND dialog, int id) {
  int index = ListControlSelection(dialog, id);
  return index < 0 ? std::string() : ListControlText(platform::GetDlgItem(dialog, id), index);
}

// A field read as a real number (0 for no number).
inline double FieldReal(platform::HWND dialog, int id) {
  return core::ParseRealText(platform::GetDlgItemText(dialog, id, 32).c_str()).value;
}

}  // namespace krpls::dialogs
