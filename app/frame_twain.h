// The frame's TWAIN commands: Acquire (107) and Select Source (108), and their menu
// state (enabled only when a TWAIN source can be used).
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdAcquire = 107;
inline constexpr uint16_t kCmdSelectSource = 108;
inline constexpr uint16_t kStrCannotAcquire = 11095;
inline constexpr uint16_t kStrCannotSelectSource = 11096;

// Runs Acquire or Select Source; false for any other command.
bool RunTwainCommand(platform::HWND frame, uint16_t command);
// Enables 107 and 108 in menu when IsTwainAvailable answers 1, else grays them.
void UpdateTwainMenuItems(platform::HMENU menu);

}  // namespace krpls::app
