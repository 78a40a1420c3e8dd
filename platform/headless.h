// The headless backend: a virtual screen with no one in front of it. Tests and
// unattended runs use it; it is the reference for what the windows look like. Input is
// injected, pictures come out as PAM files (P7, RGB, 8 bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform {

inline constexpr int kHeadlessScreenWidth = 1024;
inline constexpr int kHeadlessScreenHeight = 768;

// Key presses and releases as the keyboard would give them, to the focus window.
void InjectKey(uint16_t virtualKey, bool down);
// A press and release of key with Ctrl, Shift and Alt held as asked.
void InjectKeyStroke(uint16_t virtualKey, bool ctrl, bool shift, bool alt);
// A mouse message at a screen point.
void InjectMouse(uint32_t message, int x, int y);
// A button as a backend gives it, with the time (ms) of a press: a second press of a
// button close in time and place is a double-click where the window's class asks for one.
void InjectMouse(uint32_t message, int x, int y, uint32_t pressTime);
// Wheel notches at a screen point: positive away from the user (up), negative towards.
void InjectWheel(int x, int y, int notches);
// Files dropped on a window that accepts them: WM_DROPFILES is posted; false when the
// window does not accept files.
bool InjectDroppedFiles(HWND hwnd, const std::vector<std::string>& paths);
// The backend's close request (a window manager's close button).
void InjectCloseRequest(HWND hwnd);

// Runs every message that is waiting (posted, paint, due timers) and returns how many.
int PumpWaitingMessages();

// PAM of a surface or a top-level window's surface. "" for a stale window.
std::string EncodePam(const Surface& surface);
std::string WindowPam(HWND hwnd);
// The virtual screen: COLOR_BACKGROUND with every visible, not minimised top-level
// window at its place, bottom to top.
Surface ComposeScreen();
// Writes bytes to path through a temp file and rename; false on failure.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

// A clock that stands still until told: GetTickCount and the timers follow it, and a
// GetMessage with nothing waiting jumps it to the next timer.
void UseTestClock(bool on);
void AdvanceTestClock(uint32_t milliseconds);

}  // namespace krpls::platform
