// File-extension registration: the extensions of the formats the program reads are tied
// to the class KRPLS in the registration database and to the program in WIN.INI
// [Extensions]; the Format Extensions dialog (226) adds and removes extensions of the
// formats, and its Register dialog (227) registers them on request.
//
// Only the program's own files are written silently (the registration database file and
// WIN.INI in the Windows directory); the desktop's application entry with its MIME types
// is written only when asked for in dialog 227.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kFormatExtensionsTemplate = 226;
inline constexpr uint16_t kRegisterExtensionsTemplate = 227;

// Every source format's extension that is free or the old class KRWIN1.0's (TXT aside).
void RegisterFileExtensionsAtStartup();
platform::LRESULT FormatExtensionsDlgProc(platform::HWND dialog, uint32_t message,
                                          platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT RegisterExtensionsDlgProc(platform::HWND dialog, uint32_t message,
                                            platform::WPARAM wParam, platform::LPARAM lParam);
// Registers the extension of line index of the parent's list: IDYES, IDNO or IDCANCEL.
int RegisterChosenExtensions(platform::HWND dialog, int index);
// The entry's text up to its first tab or blank.
[[nodiscard]] std::string SplitExtensionEntry(const std::string& entry);
// "TAG\t- description" of the source format tag: 1, or 0 with line untouched.
int FindFormatDescription(const std::string& tag, std::string* line);
// Text 3807: the selected line (or, asked to, the typed extension's line) with a blank
// for its tab.
void UpdateFormatLine(platform::HWND dialog, int useTypedExtension);
// The desktop's entry of the program ("krpls.desktop" in $XDG_DATA_HOME/applications)
// with a MIME type of each extension; false when it cannot be written.
bool WriteDesktopAssociations(const std::vector<std::string>& extensions);
[[nodiscard]] std::string DesktopEntryPath();

}  // namespace krpls::app
