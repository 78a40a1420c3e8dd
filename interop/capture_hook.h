// The capture hook library's calls. The hot key is watched by the window layer in every
// program (platform/win_capture.h: headless the keys queued by the backend or a test,
// X11 a grab on the root window); pressing it posts message 1024 to the installed window.
// Every call is also recorded, so tests can see what the program asked of the library.
#pragma once

#include <cstddef>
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

// The message the installed window receives for the hot key.
inline constexpr uint32_t kMsgCaptureHotkey = 1024;

// The pointer's shape as the library keeps it: the hot spot in a 12-byte header, then
// the 32 x 32 AND and XOR masks, 4 bytes a row, most significant bit first.
struct CursorShape {
  int16_t hotX;
  int16_t hotY;
  uint8_t reserved[8];
  uint8_t andMask[128];
  uint8_t xorMask[128];
};
static_assert(offsetof(CursorShape, andMask) == 12 && offsetof(CursorShape, xorMask) == 140);

void SETHOTKEY(uint16_t first, uint16_t second, uint16_t third);
void INSTALLSCREENCAPTURE(platform::HWND frame);
void REMOVESCREENCAPTURE();
// The handle of the pointer's shape at the time of the call, 0 when the pointer is
// hidden. The library owns the memory: the program locks it, never frees it.
platform::HCURSOR GETSCREENCAPTURECURSOR();
// The shape a handle of GETSCREENCAPTURECURSOR names, NULL for any other handle; valid
// until the next GETSCREENCAPTURECURSOR.
[[nodiscard]] const CursorShape* LockCaptureCursor(platform::HCURSOR handle);

// The calls so far, oldest first (the first 256 are kept).
[[nodiscard]] const std::vector<CaptureHookRecord>& RecordedCaptureHookCalls();
void ResetRecordedCaptureHookCalls();

}  // namespace krpls::interop
