// What the headless screen and an X server show of one area, as RGB bytes, for the scene
// tests that compare the two.
#pragma once

#include <string>

#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

namespace krpls::app {

using platform::RECT;

// The rectangle of the screen's RGB bytes (screen width kHeadlessScreenWidth).
inline std::string CutOut(const std::string& screen, const RECT& r) {
  std::string area;
  const size_t rowBytes = size_t(platform::kHeadlessScreenWidth) * 3;
  if (screen.size() < rowBytes * size_t(platform::kHeadlessScreenHeight)) return area;
  for (int y = r.top; y < r.bottom; ++y) {
    area += screen.substr(size_t(y) * rowBytes + size_t(r.left) * 3, size_t(r.right - r.left) * 3);
  }
  return area;
}

// A window's client area on the screen.
inline RECT ClientAreaOnScreen(platform::HWND window) {
  RECT area{};
  platform::GetClientRect(window, &area);
  platform::POINT origin{0, 0};
  platform::ClientToScreen(window, &origin);
  return {origin.x, origin.y, origin.x + area.right, origin.y + area.bottom};
}

inline std::string ComposedBytes() {
  const platform::Surface screen = platform::ComposeScreen();
  std::string bytes;
  bytes.reserve(screen.pixels.size() * 3);
  for (uint32_t p : screen.pixels) {
    bytes.push_back(char((p >> 16) & 0xFF));
    bytes.push_back(char((p >> 8) & 0xFF));
    bytes.push_back(char(p & 0xFF));
  }
  return bytes;
}

// What the X server shows of area once it equals want, or its last grab after about
// ten seconds.
inline std::string GrabWhenEqual(const testkit::Xvfb& server, const std::string& scratch, const RECT& area,
                          const std::string& want) {
  std::string shown;
  (void)testkit::WaitUntil(
      [&] {
        shown = CutOut(testkit::GrabRootWindow(server.display(), scratch), area);
        return shown == want;
      },
      10000, 100);
  return shown;
}

// The window layer of the backend KRPLS_BACKEND names (a new X server may take a moment
// to take connections) with the program's dialog templates, and a plain shown frame of
// the class frameClass, 640 x 480 at the corner, for dialogs to sit on; kNoWindow when
// the layer never opened.
inline platform::HWND OpenSceneLayer(const char* frameClass) {
  if (!testkit::WaitUntil([] { return platform::OpenWindowLayer(); }, 5000, 100)) return platform::kNoWindow;
  platform::SetDialogResources(resources::DialogTemplates());
  platform::WNDCLASS wc{};
  wc.lpfnWndProc = platform::DefWindowProc;
  wc.lpszClassName = frameClass;
  platform::RegisterClass(wc);
  return platform::CreateWindow(
      frameClass, "frame", platform::WS_OVERLAPPEDWINDOW | platform::WS_VISIBLE, 0, 0, 640, 480,
      platform::kNoWindow, platform::HMENU{}, platform::HINSTANCE{}, nullptr);
}
// A timer procedure ending every modal dialog: an X run's way out should a click meant
// to close its dialog go astray.
inline void EndAllDialogs(platform::HWND, uint32_t, uintptr_t, uint32_t) {
  for (platform::HWND dialog : platform::RunningModalDialogs())
    platform::EndDialog(dialog, platform::IDCANCEL);
}
// Ends what OpenSceneLayer began.
inline void CloseSceneLayer(platform::HWND frame, const char* frameClass) {
  platform::DestroyWindow(frame);
  platform::UnregisterClass(frameClass, platform::HINSTANCE{});
  platform::CloseWindowLayer();
}

// Ctrl+A with the pointer over the frame (the keyboard follows the pointer): true once
// Save As shows, painted, beside the frame as a second top-level window.
inline bool OpenSaveAsUnderX(const testkit::FrameUnderX& program, const RECT& frameRect) {
  const int x = frameRect.left + 120, y = frameRect.top + 120;
  if (program.Xdotool({"mousemove", std::to_string(x), std::to_string(y)}) != 0) return false;
  if (program.Xdotool({"key", "ctrl+a"}) != 0) return false;
  return testkit::WaitForPaintedWindows(program.display(), 2);
}

}  // namespace krpls::app
