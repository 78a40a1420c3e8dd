// The help viewer's stand-in. A help file "name.HLP" has its pages as HTML files in a
// folder "help" beside it: help/<context>.html for a context, help/<name>.html (lower
// case) for the index. A page is handed to xdg-open as one argument (no shell between);
// a missing page or viewer is the caller's to report. Every call is recorded for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"

namespace krpls::platform {

inline constexpr unsigned HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_INDEX = 3;

// True when a viewer was started for the page (HELP_QUIT: always true, nothing runs).
bool WinHelp(HWND owner, const char* helpFile, unsigned command, uintptr_t data);
// The page WinHelp would show; "" for HELP_QUIT or an unknown command.
[[nodiscard]] std::string HelpPagePath(const std::string& helpFile, unsigned command,
                                       uintptr_t data);

struct HelpCall {
  std::string file;
  unsigned command;
  uintptr_t data;
};
// Calls since the last reset, oldest first (the first 256 are kept).
const std::vector<HelpCall>& RecordedHelpCalls();
void ResetRecordedHelpCalls();

}  // namespace krpls::platform
