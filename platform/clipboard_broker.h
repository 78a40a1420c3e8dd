// The clipboard between programs without X: the first program of the user listens on
// "clipboard.sock" in the instance directory (its 0700 rules and the peer's uid check),
// and `krpls-clip` reads and writes through it.
//
// Requests ("STATUS LENGTH\n" and bytes answer each; status 0 is success):
//   TARGETS                 the names of the formats there, one a line
//   GET target              the target's bytes (a delayed format is rendered now)
//   PUT target length       bytes of another program: the clipboard holds them now
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krpls::platform {

// Listens when no other program does; false otherwise (or without a usable directory).
bool StartClipboardBroker();
void StopClipboardBroker();
// Runs the waiting requests (the frame's loop calls it).
void ServeClipboardBroker();
// The socket's path.
[[nodiscard]] std::string ClipboardBrokerPath();
// One request to the broker of this user: false when none listens or the exchange failed.
[[nodiscard]] bool AskClipboardBroker(const std::string& line, const std::vector<uint8_t>& data,
                                      int* status, std::vector<uint8_t>* reply);

}  // namespace krpls::platform
