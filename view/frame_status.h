// Status-line services below the frame: an explicit status text, the snap message the
// view executor shows after a run, and help on the program's help file with the
// status line as the fallback when no page or viewer can show it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"

namespace krpls::view {

struct View;

inline constexpr uint16_t kStrSnapStatus = 11208;
inline constexpr uint16_t kStrHelpFallback = 11197;

// statusText = text (at most 128 characters), mode 1, shown mode 0, 1027 posted.
void SetExplicitStatusText(const std::string& text);
// "Image snapped to %lu%%." with the view's zoom percent; snapMessageShown = 1. 1, or 0
// when the string is missing (or there is no frame).
int ShowSnapStatus(const View* view);
// WinHelp on file (the program's help file when empty) with command and data; when no
// viewer shows it, "Help context n" (or "index") goes to the status line. 1 when a
// viewer shows it.
int ShowHelp(platform::HWND owner, const std::string& file, unsigned command, uintptr_t data);
// HELP_CONTEXT on the program's help file.
int ShowHelpContext(platform::HWND owner, int context);

}  // namespace krpls::view
