// Multi-bit halftone and ordered dither: the HALF (halftone cell) and DITH (8 x 8
// ordered-dither matrix) colour reductions of the raster stage for destinations of 2 to
// 8 bits. Every pixel's colour is moved by the threshold cell's value at its position
// (the midpoint 126 moving nothing) and the moved colour is mapped to an index by one of
// two kinds of kernel:
// - general kernels (grey and colour) find the nearest index, read from the processor's
//   entryExtents how far the next palette colour lies in the direction of the move and
//   move the colour by that reach scaled by the cell value;
// - cube kernels quantise each channel to the levels of a fixed colour cube (2 to 6
//   levels, level 0 the brightest) and read the destination index of the cube cell from
//   the processor's fixedMap, which exists only when the destination palette holds the
//   fixed dither palette of its depth.
//
// The converters choose one kernel per band and run it over whole rows; the per-pixel
// entries below serve tests and the rasterizer (DitherPixel).
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/color_processor.h"

namespace krpls::raster {

// Cell values are compared with this midpoint.
inline constexpr int kDitherMidpoint = 126;

enum class DitherKernel : uint8_t {
  kGray,   // grey mode
  kColor,  // no cube index map, or a destination outside 3 to 8 bits
  kRgb8,   // 3 and 4 bits: the eight corners
  kCube3,  // 5 bits: 27 colours
  kCube4,  // 6 bits: 64 colours
  kCube5,  // 7 bits: 125 colours
  kCube6,  // 8 bits: 216 colours
};

// The kernel for a destination depth: kGray in grey mode; with a fixedMap holding the
// cube of the depth, kRgb8 for 3 and 4 bits and kCube3 to kCube6 for 5 to 8; else
// kColor.
[[nodiscard]] DitherKernel ChooseDitherKernel(unsigned dstBits, const ColorProcessor& processor);

// Kernels: (column, row, colour, processor) -> destination palette index. The general
// kernels take the cell value at row mod h, column mod w; the cube kernels at column
// mod h as the cell row and row mod w as the cell column. Each answers 0 when the
// processor lacks a table it reads (cell, colour table, extents or cube index map).
//
// Grey: g = (30 r + 59 g + 11 b) / 100, i = grey map[g], t = cell - 126; g moves by
// (a x t) >> 7 with a the upward reach of i (t >= 0) or its downward one; grey map[g].
[[nodiscard]] uint16_t DitherPixelGray(uint32_t column, uint32_t row, engine::Rgb colour,
                                       const ColorProcessor& processor);
// Colour: a channel of 128 or more leans up; t = cell - 126, and below 0 every lean is
// turned; an even count of upward leans negates t; the direction d (bit 2 red, 1
// green, 0 blue up), complemented for a negative t, picks the reach a of the nearest
// entry; each channel moves (a x t) >> 7 along its lean; inverse map of the result.
[[nodiscard]] uint16_t DitherPixelColor(uint32_t column, uint32_t row, engine::Rgb colour,
                                        const ColorProcessor& processor);
// Eight corners: the cell value as a signed byte added to each channel; cube cell
// (red < 128) + 2 (green < 128) + 4 (blue < 128).
[[nodiscard]] uint16_t DitherPixelRgb8(uint32_t column, uint32_t row, engine::Rgb colour,
                                       const ColorProcessor& processor);
// Cubes of n levels: each channel v = channel + (cell - 126) / k (truncated), held to
// 0..255, gets the level (c - v) / d, cube cell R + n G + n^2 B; k, c, d are 2, 318, 128
// (n 3), 3, 296, 85 (n 4), 4, 286, 64 (n 5) and 5, 281, 51 (n 6).
[[nodiscard]] uint16_t DitherPixelCube3(uint32_t column, uint32_t row, engine::Rgb colour,
                                        const ColorProcessor& processor);
[[nodiscard]] uint16_t DitherPixelCube4(uint32_t column, uint32_t row, engine::Rgb colour,
                                        const ColorProcessor& processor);
[[nodiscard]] uint16_t DitherPixelCube5(uint32_t column, uint32_t row, engine::Rgb colour,
                                        const ColorProcessor& processor);
[[nodiscard]] uint16_t DitherPixelCube6(uint32_t column, uint32_t row, engine::Rgb colour,
                                        const ColorProcessor& processor);

// Whether DitherPixel has the tables its kernel reads (else it answers 0 for every colour).
[[nodiscard]] bool CanDitherPixel(const ColorProcessor& processor);
// The rasterizer's entry: DitherPixelGray in grey mode, else DitherPixelColor.
[[nodiscard]] uint16_t DitherPixel(uint32_t column, uint32_t row, engine::Rgb colour,
                                   const ColorProcessor& processor);

// The converters of HALF and DITH for multi-bit destinations, by source and destination
// layout (the BandWorkerFn shape of the raster stage). Each chooses its kernel once per
// band and gives pixel (x, y) the kernel's index at column x + 1 and row y (never beyond
// the destination palette); output bands follow ReduceBandByRows and
// MultiBitReductionForm (diffuse.h). The source band is only read, the abort callback
// is not asked. 0 or ConvertRowBlock's result; -1006 when the header copy cannot be
// made, -1007 for other memory; -1025 without a destination palette or without the
// tables of the chosen kernel; the frame's -1104, -1105 and -1110.
[[nodiscard]] Result DitherBandPlanarToPacked(void** band, engine::ImageHeader* srcHeader,
                                              engine::ImageHeader* dstHeader,
                                              ColorProcessor* processor);
[[nodiscard]] Result DitherBandPackedToPlanar(void** band, engine::ImageHeader* srcHeader,
                                              engine::ImageHeader* dstHeader,
                                              ColorProcessor* processor);
[[nodiscard]] Result DitherBandPlanarToPlanar(void** band, engine::ImageHeader* srcHeader,
                                              engine::ImageHeader* dstHeader,
                                              ColorProcessor* processor);
[[nodiscard]] Result DitherBandPackedToPacked(void** band, engine::ImageHeader* srcHeader,
                                              engine::ImageHeader* dstHeader,
                                              ColorProcessor* processor);

}  // namespace krpls::raster
