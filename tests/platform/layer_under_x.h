// The window layer of this process on a test's X server, for the scene tests that drive
// it with xdotool and compare what X shows with the headless pictures.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/win.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

namespace krpls::platform {

// The layer opened on server's display (a new server may take a moment).
inline bool OpenOnX(const testkit::Xvfb& server) {
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("KRPLS_BACKEND", "x11", 1);
  return testkit::WaitUntil([] { return OpenWindowLayer(); }, 5000, 100);
}

inline void CloseOnX() {
  CloseWindowLayer();
  unsetenv("DISPLAY");
  setenv("KRPLS_BACKEND", "headless", 1);
}

// Runs the queue until done() or about timeoutMs.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    MSG msg{};
    while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace krpls::platform
