// The TIFF tag scanner of the Info dialog: it reads a file's image file directories
// itself (not through the conversion engine's reader) and either appends a readable
// report of every directory, or condenses the first directory into a flavour string
// that makes the TIFF writer produce files of the same kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result_codes.h"

namespace krpls::dialogs {

inline constexpr int kTiffFlavorMode = 0;
inline constexpr int kTiffReportMode = 1;

// One directory entry as the scanner keeps it. values holds one slot per value for
// BYTE, ASCII, SHORT and LONG, two (numerator, denominator) per RATIONAL; entries of
// other types keep no values.
struct TiffReportEntry {
  uint32_t tag = 0;
  uint32_t type = 0;
  uint32_t count = 0;
  std::vector<uint32_t> values;
};

using TiffReportSlot = std::unique_ptr<TiffReportEntry>;

// Mode kTiffReportMode appends the report of every directory of the file at path to
// *text and returns "". Mode kTiffFlavorMode returns the flavour string of the first
// directory ("" when none could be made; text may be NULL). *error receives 0 or the
// code that ended the scan: -1003 for a file that is no TIFF, a stream's open, seek
// or read error, -1006 without memory, -1017 for an entry too large to scan.
[[nodiscard]] std::string DumpTiffTags(const char* path, Result* error, int mode, std::string* text);

// Appends the description of one entry (nothing for NULL).
void AppendTiffEntryText(const TiffReportEntry* entry, std::string* text);

// Appends the message of an error code, on a line of its own.
void GetErrorText(Result code, std::string* text);

// Puts a one-value entry into an empty slot; 0, or -1006 without memory.
[[nodiscard]] Result EnsureTiffDefaultEntry(TiffReportSlot& slot, uint32_t value, uint32_t type, uint32_t tag);

// Appends the added-tag text of one entry to a flavour string; 0, or -1006.
[[nodiscard]] Result AppendFlavorEntry(std::string* flavor, const TiffReportEntry& entry);

}  // namespace krpls::dialogs
