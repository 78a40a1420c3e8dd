// Row resamplers: one row of pixels stretched or shrunk to another width by repeating
// and dropping whole pixels (nearest neighbour), for the painting code and the preview
// maker, which choose one by the depth of the rows they draw. ShrinkRow1ToGray8 instead
// turns each group of 1-bit source pixels into a grey level 0..255.
//
// Every routine takes (source row, destination row, source width, destination width)
// in pixels and writes only inside the destination row: 3 x width bytes (24 bits),
// width bytes (8 bits and grey), (width + 1) / 2 bytes (4 bits), (width + 7) / 8 bytes
// (1 bit). It reads at most the source width's pixels. A source or destination width of
// 0 or less writes nothing. Sub-byte pixels go high nibble or most significant bit
// first.
#pragma once

#include <cstdint>

namespace krpls::raster {

// Repetition: with s the source and d the destination width, a source pixel is written
// while an accumulator (adding s per written pixel, taking d per source pixel) stays
// below d; exactly d pixels result, the first source pixels taking the extra repeats.
void ResampleRow24(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                   int16_t destinationWidth);
void ResampleRow8(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                  int16_t destinationWidth);
// An even destination pixel writes the high nibble and clears the low one.
void ResampleRow4(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                  int16_t destinationWidth);
// Each destination byte is cleared by its first pixel; only 1-pixels set bits.
void ResampleRow1(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                  int16_t destinationWidth);

// For a destination narrower than the source: each destination pixel counts the source
// bits under it (an accumulator adding d per bit until it reaches s) and becomes
// set x 255 / (set + clear), truncated. A destination pixel that covers no bit of its
// own (only when the destination is wider than the source) repeats the level before it.
void ShrinkRow1ToGray8(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                       int16_t destinationWidth);

}  // namespace krpls::raster
