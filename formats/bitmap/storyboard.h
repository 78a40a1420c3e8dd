// IBM Storyboard pictures (tag SBP): the reader. There is no writer.
//
// Kinds 1, 3 and 7 are 16-colour pictures of four bit planes, each plane coded column by
// column; they go out as planar bands (operator 20). Kinds 10 and 11 are 256-colour
// pictures of byte rows, kind 11 with codes that copy from the row above; they go out as
// packed bands (operator 21).
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads and checks the 128-byte header and the palette. -1003 for a kind, signature or
// check value of no known picture, -1017 for a width or height of 0, -1110 for rows no
// band holds, -1006/-1007 for memory, or the stream's error.
[[nodiscard]] Result OpenStoryboardReader(engine::ImageHeader* srcHeader,
                                          engine::ImageHeader* dstHeader,
                                          engine::FilterDriver* self);
// One band. Plane pictures are decoded from the start of their data for every band; data
// that ends early leaves the rest of the band zero. Row pictures carry a code that runs
// past a band's last row into the next band; their data ending early is the stream's
// error. -1011 on abort, -1007 for memory.
[[nodiscard]] Result ReadStoryboardBand(engine::ImageHeader* srcHeader);
// Frees everything; always 0, harmless twice.
[[nodiscard]] Result CloseStoryboardReader(engine::ImageHeader* srcHeader);

extern engine::FilterDriver storyboardReaderDriver;

}  // namespace krpls::formats
