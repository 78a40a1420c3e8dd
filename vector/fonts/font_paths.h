// Paths of the font files that PCL pages bring: where a new font file is made and how a
// font file's path becomes the name that the soft-font cache and the font dictionary
// keep.
#pragma once

#include <string>

#include "core/result_codes.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::vector {

// A new font file's path: the program's directory (the first entry of the search
// path), then the letters, digits, '_' and '-' among the first 8 characters of name
// (ending at a line feed; "Generic" for nothing left), numbered to the first free name,
// ".tpf".
// When that directory is not writable the same name is made in the Windows directory
// (the first path stays when there is none). Always 0: paths have no length limit.
[[nodiscard]] Result BuildFontMapPath(const char* name, std::string* out);

// The file name after the last directory separator, up to its first '.'.
inline void StripPathToBaseName(std::string& path) {
  GetPathBaseName(path);
}

// 0 when the file can be made, written ("1234"), closed and removed; the open's error,
// or -251 after a failed write or close (the file is removed).
[[nodiscard]] Result TestDirectoryWritable(const char* path);

}  // namespace krpls::vector
