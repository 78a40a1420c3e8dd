// The frame's menus: the capture items of the system menu, and the enabling, checking
// and renaming of the main menu's items before a popup opens.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kStrCaptureMenu = 11030;

// What the menus ask of the parts that own scanners, the clipboard and OLE. Unset
// entries answer "no".
struct MenuQueries {
  bool (*twainAvailable)() = nullptr;
  bool (*clipboardPasteable)() = nullptr;
  // The client document's name when the active document is an OLE document with a
  // client; false otherwise.
  bool (*oleClientName)(std::string* name) = nullptr;
};
void SetMenuQueries(const MenuQueries& queries);

// Appends the separator, the "C&apture" popup (180 to 182), a separator, 260 and 261.
void AddCaptureSystemMenu(platform::HWND frame);
// Checks item of the main menu when the setting prefix + key is "ON" (any case): 1;
// otherwise unchecks it: 0.
int CheckMenuItemFromTag(unsigned item, const std::string& prefix, const char* key);
// Enables, checks and renames the main menu's items for the state of the program.
void UpdateMenuState();
// WM_INITMENUPOPUP: Paste and the system menu's 261 follow the clipboard (not in
// preview mode), then UpdateMenuState.
void OnInitMenuPopup(platform::HWND frame);
// WM_MENUSELECT: the hint of items 100 to 261; any other (0 as the menu closes) puts
// the status line back to its mode.
void OnMenuSelect(platform::HWND frame, unsigned item);
// WM_INITMENUPOPUP and WM_MENUSELECT of the frame; true when done with *result.
bool HandleMenuMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                       platform::LPARAM lParam, platform::LRESULT* result);

}  // namespace krpls::app
