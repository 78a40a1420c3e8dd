// What the headless screen and an X server show of one area, as RGB bytes, for the scene
// tests that compare the two.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/headless.h"
#include "platform/win.h"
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
// five seconds.
inline std::string GrabWhenEqual(const testkit::Xvfb& server, const std::string& scratch, const RECT& area,
                          const std::string& want) {
  std::string shown;
  for (int tries = 0; tries < 50 && shown != want; ++tries) {
    shown = CutOut(testkit::GrabRootWindow(server.display(), scratch), area);
    if (shown != want) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return shown;
}

}  // namespace krpls::app
