// Windows icon (tag ICO): the reader takes the first image of a file (16, 32 or 64 pixels
// a side, 1, 4 or 8 bits) as one packed band (operator 21), its mask unread; the writer
// writes one image of 32 x 32, 32 x 16 or 64 x 64 pixels (ICOFLAV) with an opaque mask.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the directory, the first entry, its info header and palette; the entry's colour
// count decides the depth (0 with reserved 0: the info header's bit count). -1003 for a
// wrong reserved word or type, a side or colour count not taken, an info header that is
// not 40 bytes with 1 plane and no compression (a PNG image among them); -1010 for a cut
// file; -1006 for memory. Close is needed after a failed open too.
[[nodiscard]] Result OpenIconReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
// The whole image in one band. -1010 for a cut image, -1007 for the band.
[[nodiscard]] Result ReadIconBand(engine::ImageHeader* srcHeader);
// Frees the palette; 0, harmless twice.
[[nodiscard]] Result CloseIconReader(engine::ImageHeader* srcHeader);

// Sizes the destination by ICOFLAV ("64x64", "32x16", else 32 x 32, any case), sets the
// depth (1; 2 to 4 -> 4; else 8) and the output palette, and writes the directory, entry,
// info header and palette. -1006 for memory, the palette's or the stream's error.
[[nodiscard]] Result OpenIconWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
// Keeps the rows of every packed band; other items are dropped. -1105 for a band of
// another depth, -1011 on abort.
[[nodiscard]] Result WriteIconBand(engine::ImageHeader* dstHeader);
// Writes the colour image bottom row first and the all-zero mask; 0 or the stream's error.
[[nodiscard]] Result CloseIconWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver iconReaderDriver;
extern engine::FilterDriver iconWriterDriver;

}  // namespace krpls::formats
