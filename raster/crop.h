// The raster stage's crop worker: each band is cut to the crop rectangle of its source
// header (left, top, right, bottom; right and bottom exclusive) before any scaling or
// colour work, in the band's own memory, and goes on through ConvertRowBlock with a copy
// of the source header that describes the rectangle and no longer asks for the crop.
#pragma once

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::raster {

struct ColorProcessor;

// For operator-20 and operator-21 bands (the band item by reference; it is rewritten,
// never freed). A band that lies wholly inside the rectangle goes on unchanged; one
// above it or below it becomes empty (0 rows; below it, or reaching its bottom, marks
// the copy done); otherwise the kept rows are cut to the rectangle's columns, pixels
// of the rectangle that the band does not cover being 0. When the cut rows need more
// room than the item holds (a rectangle wider than the band) they go into a new item,
// freed after it has passed on. ConvertRowBlock's result; -1105 for an item that is no
// band of that layout or announces more than it holds; -1007 without memory.
[[nodiscard]] Result CropPlanarBand(void** band, engine::ImageHeader* srcHeader,
                                    engine::ImageHeader* dstHeader, ColorProcessor* processor);
[[nodiscard]] Result CropPackedBand(void** band, engine::ImageHeader* srcHeader,
                                    engine::ImageHeader* dstHeader, ColorProcessor* processor);

}  // namespace krpls::raster
