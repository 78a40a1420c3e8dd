// The capture hook library's calls. The hot key is watched outside the program; this
// build has no such watcher, so the library records what the program asks of it (tests
// read the record) and never posts the hot-key message.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win.h"

namespace krpls::interop {

enum class CaptureHookCall { kSetHotkey, kInstall, kRemove, kGetCursor };

struct CaptureHookRecord {
  CaptureHookCall call;
  uint16_t keys[3];       // SETHOTKEY
  platform::HWND window;  // INSTALLSCREENCAPTURE
};

void SETHOTKEY(uint16_t first, uint16_t second, uint16_t third);
void INSTALLSCREENCAPTURE(platform::HWND frame);
void REMOVESCREENCAPTURE();
// No cursor is kept: 0.
platform::HCURSOR GETSCREENCAPTURECURSOR();

// The calls so far, oldest first (the first 256 are kept).
[[nodiscard]] const std::vector<CaptureHookRecord>& RecordedCaptureHookCalls();
void ResetRecordedCaptureHookCalls();

}  // namespace krpls::interop
