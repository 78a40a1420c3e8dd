// Clipboard files ("CLP"): a directory of the clipboard formats one picture was held
// in, each entry's bytes at its own offset. The reader picks one entry (CLPPREF names
// the format wanted: "WMF", "DIB", "DDB", "TIF" or "TXT"; else the first entry in
// directory order that opens) and hands a stream bounded by that entry to the reader
// of its format: the metafile reader for a metafile picture, the BMP reader for a
// device-independent bitmap (given the file header such entries lack), the TIFF
// reader, the text reader, or its own reader of 1, 4 and 8-bit device-dependent
// bitmaps, whose colours come from the file's palette entry (one of more than 256
// colours gives the 256 colours of the system palette instead). CLPTYPE records the
// kind chosen from open to close.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr char kClpPreferenceKey[] = "CLPPREF";
inline constexpr char kClpTypeKey[] = "CLPTYPE";

// Open reads the file header and directory from the stream's position and opens the
// entry chosen: 0, -1003 for a file that is no clipboard file or has no entries, the
// stream's error when the directory cannot be read, -1017 when no entry opens, else the
// chosen reader's failure (a preferred entry that fails gives way to the walk). The
// source stream is replaced by the entry's until close. Process answers the chosen
// reader's process, -1017 without one. Close closes the chosen reader, removes
// CLPTYPE and gives the source its own stream back; always 0, harmless twice.
[[nodiscard]] Result OpenClpReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
[[nodiscard]] Result ReadClpEntry(engine::ImageHeader* srcHeader);
[[nodiscard]] Result CloseClpReader(engine::ImageHeader* srcHeader);

extern engine::FilterDriver clpReaderDriver;

}  // namespace krpls::formats
