#include "platform/speaker.h"

#include <cstddef>

namespace krpls::platform {

namespace {

// A run that keeps hitting an alarm must not grow the record without bound; tests
// reset it long before this.
constexpr size_t kMaxRecordedBeeps = 4096;

std::vector<BeepCall>& Beeps() {
  static std::vector<BeepCall> beeps;
  return beeps;
}

}  // namespace

void SpeakerBeep(uint16_t frequency, uint16_t duration) {
  std::vector<BeepCall>& beeps = Beeps();
  if (beeps.size() >= kMaxRecordedBeeps) return;
  beeps.push_back(BeepCall{frequency, duration});
}

const std::vector<BeepCall>& RecordedBeeps() {
  return Beeps();
}

void ResetRecordedBeeps() {
  Beeps().clear();
}

}  // namespace krpls::platform
