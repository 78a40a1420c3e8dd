// Dr. Halo CUT (tag CUT): 8-bit indexed pictures, rows coded in runs and literal stretches,
// with the colours in a separate palette file (PAL). Both sides work on packed 8-bit
// bands (operator 21).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// The palette file's name beside a picture: what follows a '.' among the last four
// characters becomes "PAL", else ".PAL" is appended (PIC.CUT -> PIC.PAL, PICTURE ->
// PICTURE.PAL).
[[nodiscard]] std::string CutPaletteName(const std::string& pictureName);

// Reads the 6-byte header (width, height, a reserved 0), the palette (LoadCutPalette)
// and fills the source header: depth 8, pitch 846. The stream's error for a short
// header, -1003 for a reserved word other than 0, -1017 for a width or height of 0,
// -1006 for memory, or the palette's failure. Close is needed after a failed open too.
[[nodiscard]] Result OpenHaloCutReader(engine::ImageHeader* srcHeader,
                                       engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Decodes the next band. A row cut short gives -1010; records never write past the
// row. -1011 on abort, -1006 for the band. After a failure every call answers the same.
[[nodiscard]] Result ReadHaloCutBand(engine::ImageHeader* srcHeader);
// Frees the state and the palette; 0, harmless twice.
[[nodiscard]] Result CloseHaloCutReader(engine::ImageHeader* srcHeader);

// The palette file to read: the CUTIPAL setting, else CutPaletteName of the header's
// file name (matched without case when it is not found as written). NULL when there is
// none or it cannot be opened.
[[nodiscard]] core::Stream* OpenCutPaletteFile(const engine::ImageHeader* header);
// Fills 256 palette entries (768 bytes, red green blue): from the palette file, entries
// 0 to its maximum index (the rest black), or without a file the grey palette (even j:
// j, odd j: 255 - j). A short palette header or a cut entry gives the stream's error; a
// file that is not a palette leaves the palette black with 0.
[[nodiscard]] Result LoadCutPalette(const engine::ImageHeader* header, uint8_t* palette);

// Codes one row into out (room for 2 x row.size() + 2 bytes): runs {0x80 | n, value}
// (n at most 127), literal stretches {n, n bytes}. The row's final 0 is the caller's.
// Returns the bytes coded.
[[nodiscard]] size_t EncodeCutRow(std::span<const uint8_t> row, uint8_t* out);

// Builds the 256-entry palette (the first 2^depth entries from the output palette,
// repeated to 255), writes the palette file (CUTOPAL, else CutPaletteName of the
// destination's file name) to a temp file beside it, then the CUT header. -1017 for a
// width or height outside 1..65535, -1006 for memory, the code of the palette file's
// open or write, or the stream's error.
[[nodiscard]] Result OpenHaloCutWriter(engine::ImageHeader* srcHeader,
                                       engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Writes the rows of every 8-bit packed band; other items are dropped. The stream's
// error, -1017 for a row whose code does not fit its 16-bit count, -1011 on abort.
[[nodiscard]] Result WriteHaloCutBand(engine::ImageHeader* dstHeader);
// Puts the palette file in place when every row was written without error, else
// removes it; frees the state. 0, or the error of a write or of placing the palette.
[[nodiscard]] Result CloseHaloCutWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver haloCutReaderDriver;
extern engine::FilterDriver haloCutWriterDriver;

}  // namespace krpls::formats
