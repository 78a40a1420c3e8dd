// Threshold cells and 1-bit screening. The HALF and DITH colour reductions compare each
// pixel's grey level with a cell of thresholds (0..255) that tiles the image from image
// column 0 and row 0: HALF uses a clustered halftone cell sized to the screen period the
// user asked for, every other method the fixed 8 x 8 ordered-dither matrix. The screening
// workers reduce a band to a 1-bit destination with that cell; the multi-bit dither
// workers and the display converters read cells made here as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "raster/band_scale.h"
#include "raster/color_adjust.h"

namespace krpls::raster {

// Option key suffix: the destination tag followed by this (PCLSFREQ for PCL). Its value
// is the screen period in 1/254000 inch, the unit of the header's pitches.
inline constexpr char kOptionScreenPeriod[] = "SFREQ";

inline constexpr uint8_t kDitherCellSize = 8;
inline constexpr uint8_t kMinHalftoneCell = 2;
inline constexpr uint8_t kMaxHalftoneCell = 40;
// The cell a source deeper than 8 bits gets without a screen period: at most 8 x 8.
inline constexpr uint32_t kDeepSourceLevels = 1600;
inline constexpr uint8_t kMaxDefaultHalftoneCell = 8;

// The 8 x 8 Bayer index matrix (grown from 0 2 / 3 1) times 4, row by row.
[[nodiscard]] constexpr std::array<uint8_t, 64> MakeDitherMatrix() {
  std::array<uint8_t, 64> cells{};
  constexpr uint8_t kSeed[2][2] = {{0, 2}, {3, 1}};
  for (unsigned row = 0; row < 8; ++row) {
    for (unsigned column = 0; column < 8; ++column) {
      unsigned index = 0;
      for (unsigned bit = 1; bit <= 4; bit <<= 1) {
        index = index * 4 + kSeed[(row & bit) ? 1 : 0][(column & bit) ? 1 : 0];
      }
      cells[row * 8 + column] = static_cast<uint8_t>(index * 4);
    }
  }
  return cells;
}
inline constexpr std::array<uint8_t, 64> kDitherMatrix = MakeDitherMatrix();

// A threshold cell: width x height bytes, entry (c, r) at r x width + c. Pixel (x, y) of
// the image meets entry (x mod width, y mod height).
struct ThresholdCell {
  uint8_t* cells = nullptr;  // MemAlloc'ed; FreeThresholdCell frees it
  uint8_t width = 0;
  uint8_t height = 0;
};

struct CellSize {
  uint8_t width = 0;
  uint8_t height = 0;
};

// Size of a halftone cell. With a screen period of 1 or more, one period in destination
// pixels, rounded: (period + pitch / 2) / pitch per axis (a pitch of 0 counts as 847).
// Without one (0 or negative), the smallest square holding 2^sourceBits levels (1600 for
// a source deeper than 8 bits), at most 8 x 8. Either way held to 2..40 and made even.
[[nodiscard]] CellSize HalftoneCellSize(int32_t screenPeriod, uint16_t pitchX, uint16_t pitchY,
                                        unsigned sourceBits);

// Order numbers 0 .. width x height - 1 of a halftone cell, each once, row by row: every
// quadrant is filled by strokes that close in on one of its corners, the top-left with
// the even numbers rising to the cell centre, the bottom-right with odd numbers rising
// to the cell corner, then the top-right (even) and bottom-left (odd) from the middle of
// the range. width and height must be even and order must hold width x height entries;
// otherwise nothing is written.
void FillHalftoneOrder(CellSize size, std::span<uint16_t> order);

// Builds the cell of a colour reduction method into *cell: the halftone cell of that
// size for HALF (thresholds order x 256 / entries), the 8 x 8 dither matrix for any
// other method. What *cell held before is not freed. 0, or -1007 when the cell or the
// temporary order array cannot be allocated (*cell is then empty).
[[nodiscard]] Result BuildThresholdCell(uint8_t method, CellSize size, ThresholdCell* cell);

// The cell of a conversion: for HALF the size comes from the destination's SFREQ option
// (GetTagInt in its tag list), its pitches and the source depth. 0 or -1007.
[[nodiscard]] Result SetupHalftoneScreen(const engine::ImageHeader& srcHeader,
                                         const engine::ImageHeader& dstHeader, uint8_t method,
                                         ThresholdCell* cell);

// Frees the cells and empties the record; an empty record is left alone.
void FreeThresholdCell(ThresholdCell* cell);

// What the screening workers read from the colour processor.
struct ScreenSetup {
  const ThresholdCell* cell = nullptr;
  RunList* runs = nullptr;  // scratch for one row; its capacity should cover the band width
  // Direct colours of a source without a palette pass through AdjustColor when this is
  // set and its adjustWord is non-zero.
  const ColorAdjustment* adjust = nullptr;
  uint8_t colourMode = kColourModeColour;
};

// Grey level of a colour as the raster stages take it: (30 r + 59 g + 11 b) / 100.
[[nodiscard]] constexpr uint8_t GreyLevel(engine::Rgb colour) {
  return static_cast<uint8_t>((30u * colour.red + 59u * colour.green + 11u * colour.blue) / 100u);
}

// The workers of HALF and DITH for a 1-bit destination, by input and output layout. Each
// makes one 1-bit band of the same place and size as the input band (an item from
// OpFileAllocItem or OpFileReadItem of the layout the name says): a pixel becomes the
// destination's white index where the cell's threshold lies below its grey level and its
// black index otherwise (the entries nearest to white and black). The band goes to the
// sink with a copy of the source header whose flags word is 0, and is freed afterwards.
// The input band is only read. 0, the sink's result, -1105 for an item of another
// operator or a band whose header does not hold its data, -1104 when the output band
// does not fit one item, -1007 when memory is short, -1025 without a cell or run list.
[[nodiscard]] Result ScreenBandToMonoPlanarToPacked(void** band,
                                                    const engine::ImageHeader& srcHeader,
                                                    const engine::ImageHeader& dstHeader,
                                                    const ScreenSetup& setup, const BandSink& sink);
[[nodiscard]] Result ScreenBandToMonoPackedToPlanar(void** band,
                                                    const engine::ImageHeader& srcHeader,
                                                    const engine::ImageHeader& dstHeader,
                                                    const ScreenSetup& setup, const BandSink& sink);
[[nodiscard]] Result ScreenBandToMonoPlanarToPlanar(void** band,
                                                    const engine::ImageHeader& srcHeader,
                                                    const engine::ImageHeader& dstHeader,
                                                    const ScreenSetup& setup, const BandSink& sink);
[[nodiscard]] Result ScreenBandToMonoPackedToPacked(void** band,
                                                    const engine::ImageHeader& srcHeader,
                                                    const engine::ImageHeader& dstHeader,
                                                    const ScreenSetup& setup, const BandSink& sink);

}  // namespace krpls::raster
