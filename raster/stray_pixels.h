// Stray-pixel removal: takes single stray pixels out of a picture held in an image
// store before the raster-to-vector tracer sees it. A pixel whose value differs from all eight of
// its neighbours takes the value met most often among them. The first and last rows and columns
// never change.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::raster {

// Filters the header's image store in place, row by row (each row read and written
// once; three unpacked rows are held). Pictures of 1, 4 and 8 bits (read by the layout
// of their store) and 24-bit pictures in 24-bit stores are filtered; any other picture
// is written back as it was read. A picture of fewer than three rows is left alone. 0; -1025 when
// the OpFile is not an image store; -1007 when the rows cannot be allocated; -1011 when
// the progress callback asks to stop (rows written so far stay filtered); the store's
// error (-300) when a row cannot be read or written.
[[nodiscard]] Result DespeckleImage(engine::ImageHeader* header);

// A stored row (1 bit per pixel first pixel in the most significant bit, 4 bits high
// nibble first, 8 bits one byte, 24 bits three bytes in the low three bytes of the
// value) to and from its values. Packing fills the rest of a last partial byte with 0.
// Other depths convert nothing.
void UnpackDespeckleRow(uint32_t* values, const uint8_t* row, unsigned bitsPerPixel,
                        uint32_t width);
void PackDespeckleRow(const uint32_t* values, uint8_t* row, unsigned bitsPerPixel, uint32_t width);

// The value met most often among the eight neighbours of the pixel at the given column
// pointers (above-left, above, above-right, left, right, below-left, below, below-right;
// equal counts go to the one met first); the pixel's own value when all eight differ.
[[nodiscard]] uint32_t MostFrequentNeighbor(const uint32_t* above, const uint32_t* current,
                                            const uint32_t* below);

}  // namespace krpls::raster
