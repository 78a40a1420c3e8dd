// Microsoft Paint (tag MSP, aliases MP1 and MP2): black-and-white pictures, version 1
// (raw rows) and version 2 (a row-length table and run-length-coded rows). Both sides
// work on 1-bit planar bands (operator 20), bit 0 black, 1 white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads and checks the 32-byte header (keys, checksum) and, for version 2, the row-length
// table; fills the source header (1 bit, palette {black, white}, pitch x 847, pitch y
// from the aspect) and appends the palette item. -1003 for a short header, a bad
// checksum or unknown keys; -1017 for a width or height of 0; -1010 for a cut table;
// -100 for memory. Close is needed after a failed open too.
[[nodiscard]] Result OpenMspReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Appends one band. A row cut short gives -1010 and a version-2 row that does not decode
// to exactly one row -1017, after the band holding it (its other rows white) is written.
// -1011 on abort, -1006 for the band item. After a failure every call answers the same.
[[nodiscard]] Result ReadMspBand(engine::ImageHeader* srcHeader);
// Decodes one version-2 row from its coded bytes: true when they give exactly
// row.size() bytes (bytes beyond the row are dropped).
[[nodiscard]] bool DecodeMspRow(std::span<const uint8_t> coded, std::span<uint8_t> row);
// Frees the state; 0, harmless twice.
[[nodiscard]] Result CloseMspReader(engine::ImageHeader* srcHeader);

// 1 when MSPFLAV is exactly "MSP Version 1", else 2.
[[nodiscard]] int GetMspVersion(const core::TagList* tags);
// Codes one row for a version-2 file into out (room for 2 x row.size() + 2 bytes):
// literal records {n, n bytes}, runs {0, count, value}, and {1, 0} after an odd row.
// Returns the bytes coded.
[[nodiscard]] size_t EncodeMspRow(std::span<const uint8_t> row, uint8_t* out);

// Writes the header (width rounded up to 16) and, for version 2, a placeholder row-length
// table. -1017 for a width outside 1..65520 or a height outside 1..65535, -100 or -1006
// for memory, the stream's error.
[[nodiscard]] Result OpenMspWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Writes the rows of every one-plane planar band; other items are dropped. The stream's
// error, -1011 on abort.
[[nodiscard]] Result WriteMspBand(engine::ImageHeader* dstHeader);
// Version 2: writes the row-length table at offset 32. Frees the state; the stream's
// error of this or an earlier write.
[[nodiscard]] Result CloseMspWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver mspReaderDriver;
extern engine::FilterDriver mspWriterDriver;

}  // namespace krpls::formats
