// Set files: the settings TagList on disk, one KEY=VALUE line per entry, CR LF ended.
#pragma once

#include <string>

#include "core/result_codes.h"
#include "core/taglist.h"

namespace krpls::core {

// The user's settings, kept in the Windows directory.
inline constexpr char kSettingsFileName[] = "krpls.set";
// The settings shipped beside the program, used until the user has a krpls.set.
inline constexpr char kDefaultSettingsFileName[] = "krpls.org";

// Stores one set-file line. Blanks are space, LF, CR, TAB and 0x1A: the key is the text
// before the first '=' without blanks around it, the value the text after it likewise
// (an empty value stores "DELETEME"). 0 for a line without '=' (nothing stored), else
// the SetTag result.
[[nodiscard]] Result ParseSetFileLine(TagList* list, const char* line);

// Reads the set file at path (tried along the search path when it cannot be opened as
// named) into list. Lines end at CR or LF; empty lines are skipped and a last line
// without terminator counts. Every line is stored even after one fails.
// 0; -603 when the file cannot be opened, -100 when memory runs out, else the first
// failing line's SetTag result, else the stream's error when reading failed.
[[nodiscard]] Result LoadSetFile(TagList* list, const char* path);

// Replaces the list's own entries with those of the set file at path (opened as named).
// The file is read into a list of its own, so one that cannot be read, or fails half
// way, leaves the list as it was. Its override child is unlinked on success. 0, -100,
// or LoadSetFile's error.
[[nodiscard]] Result ReplaceFromSetFile(TagList* list, const char* path);

// Writes the list's own entries (not its parents'), head to tail, as KEY=VALUE lines
// ended by CR LF, leaving out "DELETEME" values and entries that would not read back as
// the same key (a key holding '=', CR or LF, a value holding CR or LF). The lines go to a
// new file beside path, which then replaces path, so a failed write leaves the old file
// as it was; an existing file's permissions are kept. `reserved` is ignored.
// 0; -606 when the file cannot be created or put in place, -602 when writing fails.
[[nodiscard]] Result WriteSetFile(const TagList* list, const char* path, int reserved = 0);

// What was wrong with the user's krpls.set at start-up.
enum class SettingsFileProblem {
  kNone,        // absent, or loaded with at least one setting
  kUnreadable,  // there, but cannot be opened (no permission, not a regular file)
  kReadFailed,  // reading stopped with an error (code holds it)
  kEmpty,       // no bytes at all
  kNoSettings,  // bytes, but no KEY=VALUE line
};
struct StartupSettingsReport {
  SettingsFileProblem problem = SettingsFileProblem::kNone;
  std::string path;  // the user's krpls.set, when there was a problem
  Result code = kOk;
  bool notRegular = false;  // kUnreadable: a FIFO, device or directory
};

// The start-up load: krpls.set in windowsDir, or when that cannot be opened, krpls.org
// in programDir. Both are opened as named, without the search path, so a stray file on
// PATH cannot stand in for either, and only as regular files, so a FIFO or device there
// cannot hold the start-up up. A krpls.set that is there but cannot be opened or read,
// or gives no setting, is passed over for krpls.org as if absent (what a failed read
// gave is dropped, the list being emptied). Returns the LoadSetFile result of the file used (-603
// when neither can be opened). *report, when given, says what was wrong with krpls.set.
[[nodiscard]] Result LoadStartupSettings(TagList* list, const std::string& windowsDir,
                                         const std::string& programDir,
                                         StartupSettingsReport* report = nullptr);
// The same with this user's Windows directory and the program's directory.
[[nodiscard]] Result LoadStartupSettings(TagList* list, StartupSettingsReport* report = nullptr);

}  // namespace krpls::core
