// Area averaging: the smooth alternative to band scaling, used when the colour
// processor averages areas (kProcessorAreaAverage) and a band's image changes size or
// origin. Each band is first turned into intermediate rows of 8-bit grey levels or
// 24-bit colour (packed 32-bit pixels: blue, green, red, 0), which are then resampled in
// both directions at once: every destination pixel is the coverage-weighted mean of the
// source pixels under it, each source sample blended linearly towards its left or upper
// neighbour. The vertical state (the last two horizontally resampled rows, the vertical
// accumulators and the unit counters) carries over from band to band, so the result does
// not depend on how the image is split into bands.
//
// The grey intermediate is used when the processor works in grey, either header has 1
// bit per pixel or the source palette is exactly grey; otherwise the colour one. Sizes
// are the intermediate's (the source's) width Sw and height Sh and the destination's Dw
// and Dh; each must lie in 1..65535. Vertical accumulators are 64-bit, so any pair of
// heights is averaged exactly.
//
// Output bands are operator-21 bands of Dw pixels at 8 or 32 bits per pixel, no larger
// than the buffer size of the plan's first header, handed on with a copy of the
// intermediate header that has the destination's origin and size (area averaging off,
// so the dispatcher goes on with colour conversion).
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/band_scale.h"
#include "raster/color_processor.h"

namespace krpls::raster {

// The raster stage's worker: the output bands go back to ConvertRowBlock. The band stays
// the caller's.
[[nodiscard]] Result ResampleBandAreaAverage(void** band, engine::ImageHeader* srcHeader,
                                             engine::ImageHeader* dstHeader,
                                             ColorProcessor* processor);

// The same with the output bands handed to sink (each freed after the call). 0; the
// sink's first non-zero result; -1006 when the intermediate header or its grey palette
// cannot be allocated; -1007 when an intermediate or output band, a header copy or the
// work tables cannot be made (destination wider than 32,767 pixels for grey or 10,922
// for colour), or the band is malformed; -1104 for a size outside 1..65535; -1105 for
// an item that is no band. The raster stage's worker returns the dispatcher's results
// (a cancel among them) the same way.
[[nodiscard]] Result ResampleBandAreaAverage(void* band, const engine::ImageHeader& srcHeader,
                                             const engine::ImageHeader& dstHeader,
                                             ColorProcessor& processor, const BandSink& sink);

// True when the grey intermediate is used for this pair of headers.
[[nodiscard]] bool UsesGrayIntermediate(const engine::ImageHeader& srcHeader,
                                        const engine::ImageHeader& dstHeader,
                                        const ColorProcessor& processor);

// One piece of intermediate rows from a planar or packed source band, in pieces of whole
// rows no larger than the buffer size: *piece is the piece to build (start with 0) and
// comes back as the next one, or 0 after the last. The piece keeps the band's x0 and
// width; its pixels take the source palette's colour (an index beyond it takes entry
// 0), or for direct colour min(8, bits / 3) bits per channel shifted up to 8 bits; a
// source of up to 8 bits without a palette reads as a grey ramp. Grey is
// (30 red + 59 green + 11 blue) / 100, truncated. Returns a new band item (free it with
// OpFileFreeItem), or NULL when the band is malformed, wider than the run list holds or
// the piece cannot be made.
[[nodiscard]] void* ResampleAreaPlanarRows(void* band, const engine::ImageHeader& srcHeader,
                                           const engine::ImageHeader& intermediateHeader,
                                           ColorProcessor& processor, uint16_t* piece);
[[nodiscard]] void* ResampleAreaPackedRows(void* band, const engine::ImageHeader& srcHeader,
                                           const engine::ImageHeader& intermediateHeader,
                                           ColorProcessor& processor, uint16_t* piece);

// Resamples one intermediate band (8-bit grey or 32-bit colour) to the destination size
// and hands the destination rows it completes to sink. The first band of an image (the
// processor's area state all zero) starts the state; later bands continue it. Results
// as for ResampleBandAreaAverage.
[[nodiscard]] Result AccumulateAreaGray8(void* band, const engine::ImageHeader& intermediateHeader,
                                         const engine::ImageHeader& dstHeader,
                                         ColorProcessor& processor, const BandSink& sink);
[[nodiscard]] Result AccumulateAreaRgb24(void* band, const engine::ImageHeader& intermediateHeader,
                                         const engine::ImageHeader& dstHeader,
                                         ColorProcessor& processor, const BandSink& sink);

}  // namespace krpls::raster
