// Wicat GED (tag GED): screen pictures of 1, 2, 4 or 8 bits per pixel, a 64-byte header
// at offset 512, a directory of small records (palette entries among them) and byte-wise
// run-length coded rows, after a 'Z' image record as differences from the row above.
// Both sides exchange packed bands (operator 21).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the header (its byte order from the first two words), the directory up to the
// image record and, when the directory held no palette entries, the records after the
// data. -1003 for an image type refused, a palette index too large or an image-start
// record with words; -1017 for a palette record of another length or a side outside
// 1..65535; the stream's error when the file ends before the image record; -1006/-1007
// for memory. Close is needed after a failed open too.
[[nodiscard]] Result OpenGedReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Appends one band. Data ending inside it gives -1010 after the band (its rest 0) is
// written. -1011 on abort.
[[nodiscard]] Result ReadGedBand(engine::ImageHeader* srcHeader);
// Frees the state; 0, harmless twice.
[[nodiscard]] Result CloseGedReader(engine::ImageHeader* srcHeader);

// Codes one row into out (room for row.size() + row.size() / 63 + 2 bytes); returns the
// bytes coded. Runs of two or more as 0x40 + n (zeros), 0x80 + n (0xFF), 0xC0 + n, b;
// literals as n, n bytes; pieces of at most 63.
[[nodiscard]] size_t EncodeGedRow(std::span<const uint8_t> row, uint8_t* out);

// Picks the screen mode for the picture and its origin, writes header, directory and
// image record. -1110 for a picture beyond 1024 x 768 with its origin, -1017 for a side
// of 0, -1006/-1007 for memory, the stream's error.
[[nodiscard]] Result OpenGedWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Codes the rows of every packed band; other items are dropped. The stream's error,
// -1011 on abort.
[[nodiscard]] Result WriteGedBand(engine::ImageHeader* dstHeader);
// Pads the file to an even length, patches the lengths, frees the state; the stream's
// error of this or an earlier write.
[[nodiscard]] Result CloseGedWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver gedReaderDriver;
extern engine::FilterDriver gedWriterDriver;

}  // namespace krpls::formats
