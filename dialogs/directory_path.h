// A directory or file pattern typed by the user made into a full pattern, with the test
// that a file can be made there (the temporary directory of the configuration dialog).
#pragma once

#include <string>

namespace krpls::dialogs {

// *out = the full pattern of typed, read against base (a full directory): "." and ".."
// and any relative text from base, a directory named without a name part ending in
// "/*." + defaultExtension. 1 when a file can be created in the pattern's directory,
// else 0 (*out is still filled).
int ResolveDirectoryPath(const std::string& typed, const std::string& base, const std::string& defaultExtension,
                         std::string* out);

}  // namespace krpls::dialogs
