// Truevision Targa (tag TGA; the reader also answers WIN, VDA, ICB and VST): the reader
// takes colour-mapped, true-colour and grey images, plain or run-length coded, in any
// of the four origins, with the scan line table of the TGA 2.0 extension area. The
// writer writes plain true-colour files of 16, 24 or 32 bits, bottom row first. Both
// sides work on packed bands (operator 21).
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the footer, the 18-byte header and the colour map; fills the source header
// (mapped and grey images depth 8 with a 256-entry palette, true colour 15 or 24, pitch
// 847). -1003 for a short header, an unknown image type or a pixel depth of 0; -1017
// for a width or height of 0, mapped pixels other than 8 bits, a map without entries or
// with entries over 32 bits, grey over 8 bits, true colour other than 15, 16, 24 or 32
// bits; -1010 for a cut map or scan line table; -1006/-1007 for memory. Close is needed
// after a failed open too.
[[nodiscard]] Result OpenTargaReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
// Delivers the next band, top row first whatever the origin: 1 byte per pixel (mapped
// pixels less the map's first index), the file's 16-bit value, or blue, green, red and
// the file's fourth byte (0 for 24-bit and run-length pixels). -1010 for data cut short,
// -1011 on abort, -1007 for memory. After a failure every call answers the same.
[[nodiscard]] Result ReadTargaBand(engine::ImageHeader* srcHeader);
// Reads one plain row at the stream's position into a band row, in image order
// (right-to-left files reversed). 0 or the stream's error (-1010 for the end).
[[nodiscard]] Result ReadTargaRawRow(engine::ImageHeader* srcHeader, std::span<uint8_t> row);
// Positions the stream at file row `fileRow` of a plain image: through the scan line
// table when the file has one, else at the data start + fileRow x row bytes.
[[nodiscard]] Result SeekTargaRow(engine::ImageHeader* srcHeader, uint32_t fileRow);
// Frees the state and the palette; 0, harmless twice.
[[nodiscard]] Result CloseTargaReader(engine::ImageHeader* srcHeader);

// Chooses the file depth from the destination depth (up to 16: 16 bits, bands of 15;
// up to 24: 24 bits; above: 32 bits, bands of 24) and writes the header. -1017 for a
// width or height outside 1..65535, -1007 for memory, the stream's error.
[[nodiscard]] Result OpenTargaWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
// Reserves the pixel area on its first call, then writes each band row in its place
// from the bottom (rows past the height are dropped). The stream's error, -1011 on abort.
[[nodiscard]] Result WriteTargaBand(engine::ImageHeader* dstHeader);
// Frees the state; the error of an earlier write, else 0.
[[nodiscard]] Result CloseTargaWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver targaReaderDriver;
extern engine::FilterDriver targaWriterDriver;

}  // namespace krpls::formats
