// Reduced display of 1-bit images: each f x f block of source pixels (f 2, 4, 8 or 16)
// becomes one grey level between the image's two palette colours, the share of set
// pixels in the block, so thin lines survive the reduction. The grey rows then go
// through the ordinary 8-bit converter with the ramp as their palette.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/win.h"

namespace krpls::view {

// True when a 1-bit source is reduced by the same power of two (2 to 16) both ways.
[[nodiscard]] bool CanShowScaledToGrey(int16_t sourceBits, const platform::RECT& source,
                                       const platform::RECT& destination);

// Each adds to accumulator entry k the set bits of the k-th group of f pixels of the
// row: (width + 7) / 8 bytes for f 2, 4 and 8, (width + 15) / 16 byte pairs for f 16.
void SumBits2To1(const uint8_t* row, uint16_t* accumulator, int16_t width);
void SumBits4To1(const uint8_t* row, uint16_t* accumulator, int16_t width);
void SumBits8To1(const uint8_t* row, uint16_t* accumulator, int16_t width);
void SumBits16To1(const uint8_t* row, uint16_t* accumulator, int16_t width);

// Entry i of 256: (colour0 x (255 - i) + colour1 x i) / 255 per channel, RGB triples.
[[nodiscard]] std::array<uint8_t, 768> BuildGreyRamp(const uint8_t colour0[3],
                                                     const uint8_t colour1[3]);

// The first source byte of a row for a source left edge (the store's first column
// subtracted), rounded up to a whole byte.
[[nodiscard]] int32_t FirstSourceByte(int32_t sourceLeft, int32_t storeFirstColumn);

// readRow(y, bytes) fills (source width + 7) / 8 bytes of source row y from the first
// source byte on; false stops with -1. putRow(grey, width) takes one grey row of the
// destination width (one index 0..255 per pixel) and returns 0 or an error, which
// stops the reduction and is returned. Only whole groups of f rows above the source's
// bottom are read: a partial group at the bottom gives no row. -1025 when the factor is
// not 2, 4, 8 or 16, -1007 without memory for the accumulator.
using BilevelRowReader = std::function<bool(int32_t row, uint8_t* bytes)>;
using GreyRowSink = std::function<int(const uint8_t* grey, int32_t width)>;
[[nodiscard]] int ReduceBilevelToGrey(const platform::RECT& source, int32_t destinationWidth,
                                      const BilevelRowReader& readRow, const GreyRowSink& putRow);

}  // namespace krpls::view
