/*
 * Keeps one set of three key codes and one cursor shape in function-local statics, and passes the
 * keys and the target window on to the window layer's hot key watch. SETHOTKEY only stores the
 * codes, so it has to run before INSTALLSCREENCAPTURE, which hands the stored codes over. A cursor
 * query copies the current pointer into the single shape and returns a fixed handle, which
 * LockCaptureCursor turns back into that shape. The set, install, remove and cursor calls are also
 * noted in a record of limited length.
 */
#include "interop/capture_hook.h"

#include <cstring>

#include "platform/win_capture.h"

namespace krpls::interop {

namespace {

constexpr size_t kMaxRecordedCalls = 256;
// The one shape handle the library hands out; it names no cursor of the window layer.
constexpr uint32_t kShapeHandle = 0x7FFE0001u;

struct HookState {
  uint16_t keys[3] = {};
  CursorShape shape{};
};

HookState& Hook() {
  static HookState state;
  return state;
}

std::vector<CaptureHookRecord>& Calls() {
  static std::vector<CaptureHookRecord> calls;
  return calls;
}

void Record(const CaptureHookRecord& record) {
  if (Calls().size() < kMaxRecordedCalls) Calls().push_back(record);
}

}  // namespace

void SETHOTKEY(uint16_t first, uint16_t second, uint16_t third) {
  Record(
      CaptureHookRecord{CaptureHookCall::kSetHotkey, {first, second, third}, platform::kNoWindow});
  HookState& hook = Hook();
  hook.keys[0] = first;
  hook.keys[1] = second;
  hook.keys[2] = third;
}

void INSTALLSCREENCAPTURE(platform::HWND frame) {
  Record(CaptureHookRecord{CaptureHookCall::kInstall, {}, frame});
  platform::WatchHotkey(Hook().keys, frame, kMsgCaptureHotkey);
}

void REMOVESCREENCAPTURE() {
  Record(CaptureHookRecord{CaptureHookCall::kRemove, {}, platform::kNoWindow});
  // The keys stay in the state, so a later install without a new SETHOTKEY watches the same ones.
  platform::WatchHotkey(Hook().keys, platform::kNoWindow, 0);
}

platform::HCURSOR GETSCREENCAPTURECURSOR() {
  Record(CaptureHookRecord{CaptureHookCall::kGetCursor, {}, platform::kNoWindow});
  platform::PointerShape pointer;
  if (!platform::GetPointerShape(&pointer)) return platform::HCURSOR{};
  CursorShape& shape = Hook().shape;
  shape = CursorShape{};
  shape.hotX = pointer.hotX;
  shape.hotY = pointer.hotY;
  std::memcpy(shape.andMask, pointer.andMask, sizeof shape.andMask);
  std::memcpy(shape.xorMask, pointer.xorMask, sizeof shape.xorMask);
  return static_cast<platform::HCURSOR>(kShapeHandle);
}

const CursorShape* LockCaptureCursor(platform::HCURSOR handle) {
  return static_cast<uint32_t>(handle) == kShapeHandle ? &Hook().shape : nullptr;
}

const std::vector<CaptureHookRecord>& RecordedCaptureHookCalls() {
  return Calls();
}

void ResetRecordedCaptureHookCalls() {
  Calls().clear();
}

}  // namespace krpls::interop
