// The PC speaker stand-in: there is no sound, each call is recorded so tests can see
// which alarms sounded.
#pragma once

#include <cstdint>
#include <vector>

namespace krpls::platform {

struct BeepCall {
  uint16_t frequency;
  uint16_t duration;
};

void SpeakerBeep(uint16_t frequency, uint16_t duration);

// Calls recorded since the last reset, oldest first; the first 4096 are kept.
[[nodiscard]] const std::vector<BeepCall>& RecordedBeeps();
void ResetRecordedBeeps();

}  // namespace krpls::platform
