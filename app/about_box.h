// The About dialog (template 200): the logo, lines about the program and the system,
// and the credits window (class "CreditsWindow") that scrolls its lines by itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kAboutTemplate = 200;
inline constexpr int kAboutOk = 1200, kAboutLogoArea = 1201, kAboutTextArea = 1202,
                     kAboutCredits = 1203;
inline constexpr char kCreditsWindowClass[] = "CreditsWindow";

// Runs the dialog over owner; its answer.
int RunAboutBox(platform::HWND owner);
platform::LRESULT AboutDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
// Plays the logo metafile into rect (anisotropic, the DC's state kept). 1 when drawn.
int DrawAboutLogo(platform::HDC dc, const platform::RECT& rect);
// The file's date in WIN.INI's [intl] order (iDate 0 month-day-year, 1 day-month-year,
// 2 year-month-day; sDate's first character, "/" by default; the middle number with two
// digits); "" when the file cannot be read.
[[nodiscard]] std::string FormatProgramFileDate(const std::string& path);
// Free memory in bytes, from the allocator's estimate of what the system has.
[[nodiscard]] uint32_t GetFreeSpace(uint16_t flags);
// The percentage of free system resources: the smaller free share of the machine's
// memory (MemAvailable of MemTotal) and of the program's file descriptors.
[[nodiscard]] uint32_t GetFreeSystemResources();

// The credits window.
void RegisterCreditsWindowClass(platform::HINSTANCE instance);
platform::LRESULT CreditsWndProc(platform::HWND hwnd, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);
struct CreditsScroll {
  int lineCount = 0;
  int lineHeight = 0;
  int position = 0;  // pixels
  bool down = true;
  bool paused = false;
};
// The scroll state of a credits window ({} for another window).
[[nodiscard]] CreditsScroll CreditsScrollOf(platform::HWND hwnd);

}  // namespace krpls::app
