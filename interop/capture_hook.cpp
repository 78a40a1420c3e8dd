#include "interop/capture_hook.h"

namespace krpls::interop {

namespace {

constexpr size_t kMaxRecordedCalls = 256;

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
}

void INSTALLSCREENCAPTURE(platform::HWND frame) {
  Record(CaptureHookRecord{CaptureHookCall::kInstall, {}, frame});
}

void REMOVESCREENCAPTURE() {
  Record(CaptureHookRecord{CaptureHookCall::kRemove, {}, platform::kNoWindow});
}

platform::HCURSOR GETSCREENCAPTURECURSOR() {
  Record(CaptureHookRecord{CaptureHookCall::kGetCursor, {}, platform::kNoWindow});
  return platform::HCURSOR{};
}

const std::vector<CaptureHookRecord>& RecordedCaptureHookCalls() {
  return Calls();
}

void ResetRecordedCaptureHookCalls() {
  Calls().clear();
}

}  // namespace krpls::interop
