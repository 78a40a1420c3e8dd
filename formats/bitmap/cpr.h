// Knowledge Access (tag CPR, reader only): bilevel rows coded as run lengths in 4-bit
// groups behind a small TIFF-like directory.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the header and the directory (width 256, height 257, compression 259 = 32800,
// first row 273, resolutions 294 and 295 in dpi) and fills the source header: 1 bit per
// pixel, palette {white, black}, planar bands. -1003 for another byte-order mark or
// magic, another compression, or a missing width, height or row offset; -1017 for a
// side above 65,535; -1010 for a cut header or directory; -1006 for memory. Close is
// needed after a failed open too.
[[nodiscard]] Result OpenCprReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// One band of rows. The end of the file ends a band quietly (its other rows white);
// -1017 for a run of more than six groups; -1011 on abort, -1007 for the band item,
// -1008 when it cannot be written.
[[nodiscard]] Result ReadCprBand(engine::ImageHeader* srcHeader);
// Frees the state. 0; harmless twice.
[[nodiscard]] Result CloseCprReader(engine::ImageHeader* srcHeader);

extern engine::FilterDriver cprReaderDriver;

}  // namespace krpls::formats
