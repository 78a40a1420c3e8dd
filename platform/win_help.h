// The help viewer: a window of this layer that shows plain-text help pages. A help file
// "name.HLP" has its pages in a folder "help" beside it (beside the program when the
// name has no directory): help/<context>.txt for a context, help/<name>.txt (lower case)
// for the index, and help/index.txt, the contents, for a context or index without a
// page of its own.
//
// A page's first line is its title; every further line is a paragraph, wrapped to the
// window ("- " starts an item whose lines hang under its text). A line "@target text"
// is a link to help/<target>.txt, target being a context number or a lower-case name.
// The window has the title as its caption, the text with a scroll bar, and Contents and
// Close buttons; Up, Down, Page Up, Page Down, Home and End scroll, Tab and Shift+Tab
// pick a link, Enter or a click follows it, F1 shows help/winhelp.txt, Esc closes.
// Every call is recorded for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"

namespace krpls::platform {

inline constexpr unsigned HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_INDEX = 3;

// Shows the page in the help window (made, or brought up with the new page): the page
// named, else the contents. True when a page shows; false when neither page can be read.
// HELP_QUIT closes the window (always true).
bool WinHelp(HWND owner, const char* helpFile, unsigned command, uintptr_t data);
// The page the command names, whether it exists or not; "" for HELP_QUIT or an unknown
// command.
[[nodiscard]] std::string HelpPagePath(const std::string& helpFile, unsigned command,
                                       uintptr_t data);
// The contents page of the help file's folder.
[[nodiscard]] std::string HelpContentsPath(const std::string& helpFile);

// The help window while it shows, else kNoWindow; the page file it shows ("" when none).
[[nodiscard]] HWND HelpWindow();
[[nodiscard]] std::string ShownHelpPage();
// Whether msg is for the help window or one of its buttons: the frame's accelerators
// leave such keys alone.
[[nodiscard]] bool IsHelpWindowMessage(const MSG& msg);

struct HelpCall {
  std::string file;
  unsigned command;
  uintptr_t data;
};
// Calls since the last reset, oldest first (the first 256 are kept).
const std::vector<HelpCall>& RecordedHelpCalls();
void ResetRecordedHelpCalls();

}  // namespace krpls::platform
