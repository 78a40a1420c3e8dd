// Sun raster (tag SUN): the reader takes 1-, 8- and 24-bit files, raw or byte-encoded
// (1 and 8 bits), with or without an RGB colour map; the writer writes standard
// (unencoded) files of 1, 8 and 24 bits. Both work on packed bands (operator 21), top
// row first.
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the 32-byte header and the colour map and fills the source header (size, depth,
// palette with its black and white indices, pitch 847, tag "SUN"). -1003 for another
// magic, a depth other than 1, 8 or 24 or a header cut short; -1017 for a side outside
// 1..65535 or a byte-encoded 24-bit file; -1010 for a cut colour map; -1006 for memory.
// Close is needed after a failed open too.
[[nodiscard]] Result OpenSunRasterReader(engine::ImageHeader* srcHeader,
                                         engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Appends one band and sets done with the last. -1010 when the image data ends early,
// -1011 on abort, -1007 for the band item. After a failure every call answers the same.
[[nodiscard]] Result ReadSunRasterBand(engine::ImageHeader* srcHeader);
// Decodes the rows of one band of a byte-encoded file into `band` (rows of rowBytes);
// runs carry over from one row and one call to the next. 0, -1010 or the stream's error.
[[nodiscard]] Result ReadSunRasterRows(engine::ImageHeader* srcHeader, std::span<uint8_t> band,
                                       uint32_t rowBytes);
// Frees what open allocated; 0, harmless twice.
[[nodiscard]] Result CloseSunRasterReader(engine::ImageHeader* srcHeader);

// Sets the destination's depth (1 -> 1; 2 to 8 -> 8; deeper -> 24), flags, tag and
// palette (8 bits: the output palette, written as a 768-byte map; 1 bit: white 0, black 1)
// and writes the header. -1017 for a side outside 1..65535, -1006 for memory, the
// palette's error, the stream's error.
[[nodiscard]] Result OpenSunRasterWriter(engine::ImageHeader* srcHeader,
                                         engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Writes the rows of every packed band in the destination's OpFile; other items are
// dropped. The stream's error, -1105 for a band of another depth, -1011 on abort.
[[nodiscard]] Result WriteSunRasterBand(engine::ImageHeader* dstHeader);
// Writes one packed band's rows (24 bits: blue, green, red and a pad byte after an odd
// width). 0, -1105 or the stream's error.
[[nodiscard]] Result WriteSunRgbRows(engine::ImageHeader* dstHeader,
                                     std::span<const uint8_t> band);
// Frees the palette; 0, or the error of an earlier failed write.
[[nodiscard]] Result CloseSunRasterWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver sunRasterReaderDriver;
extern engine::FilterDriver sunRasterWriterDriver;

}  // namespace krpls::formats
