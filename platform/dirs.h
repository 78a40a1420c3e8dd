// Where the program finds its files: its own directory, the per-user settings
// directory (the "Windows directory" of the system) and the system temporary directory.
#pragma once

#include <string>

namespace krpls::platform {

// The running program's file (/proc/self/exe). With KRPLS_DATADIR set, the program's
// file name in that directory instead, so data files can live elsewhere. "" when the
// executable cannot be found.
[[nodiscard]] std::string ProgramFilePath();

// The directory of ProgramFilePath, ending in '/'; "" when unknown.
[[nodiscard]] std::string ProgramDirectory();

// $KRPLS_HOME, else $XDG_CONFIG_HOME/krelbo, else ~/.config/krelbo, created when
// missing; ends in '/'. "" when it cannot be found or created.
[[nodiscard]] std::string WindowsDirectory();

// The system's temporary directory, "/tmp" unless the C library names another.
[[nodiscard]] std::string SystemTempDirectory();

}  // namespace krpls::platform
