// Colour matching: the one nearest-colour search of the system, the exact search used
// for grey maps, the two table look-ups the converters use per pixel, and the band
// inversion of the 1-bit converter. Nothing here allocates; every function reads only
// what it is given.
//
// A palette is the header's 3 << bitsPerPixel bytes, red, green and blue per entry.
// Searches treat a header with 15 or more bits per pixel (the entry count does not fit
// a signed 16-bit number) or without a palette buffer as having no entries and answer 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/image_header.h"
#include "engine/operators.h"

namespace krpls::raster {

// Size of an inverse colour map: 32 cells per component, red in the top five bits of
// the entry number, blue in the bottom five.
inline constexpr size_t kInverseColorMapBytes = 32768;
inline constexpr size_t kGrayMapBytes = 256;

// A colour whose components may lie outside 0..255 (the working values of error
// diffusion and snapping).
struct SignedRgb {
  int16_t red = 0;
  int16_t green = 0;
  int16_t blue = 0;
};

// Entry number of the inverse-map cell holding (r, g, b), components 0..255.
[[nodiscard]] constexpr uint32_t InverseColorCell(uint32_t red, uint32_t green, uint32_t blue) {
  return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

// Entries a palette of this depth has: 2^bitsPerPixel, or 0 from 15 bits on.
[[nodiscard]] constexpr uint32_t PaletteEntryCount(unsigned bitsPerPixel) {
  return bitsPerPixel < 15 ? 1u << bitsPerPixel : 0u;
}

// True when paletteFlags says the header has a palette and the buffer is there.
[[nodiscard]] bool HeaderHasPalette(const engine::ImageHeader& header);

// Entry i of a palette buffer.
[[nodiscard]] inline engine::Rgb PaletteEntry(const uint8_t* palette, uint32_t i) {
  return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
}

// Entry `index` of the header's palette; none when the header has no palette or no such
// entry.
[[nodiscard]] std::optional<engine::Rgb> PaletteColour(const engine::ImageHeader& header,
                                                       uint32_t index);
[[nodiscard]] inline engine::Rgb PaletteColourOr(const engine::ImageHeader& header,
                                                 uint32_t index, engine::Rgb fallback) {
  return PaletteColour(header, index).value_or(fallback);
}

// Index of the header's palette entry nearest to rgb: per entry the sum of the squared
// halved differences (floor of half the signed difference), red, blue, then green,
// skipping an entry as soon as its partial sum exceeds the best. The best starts at
// 32,767 and only a strictly lower sum wins, so ties keep the lower index and a colour
// that no entry comes that close to gives 0. An entry equal to the colour always wins
// (the first such entry): halving alone would let an entry one level below it, which
// also sums to 0, win when it comes first.
[[nodiscard]] uint16_t FindNearestPaletteIndex(engine::Rgb rgb, const engine::ImageHeader& header);

// The same search in the destination's palette; the source is not read. The argument
// order of the vector pipeline's colour handlers.
[[nodiscard]] uint16_t FindNearestPaletteIndexCb(engine::Rgb rgb,
                                                 const engine::ImageHeader& srcHeader,
                                                 const engine::ImageHeader& dstHeader);

// Sum over the components of floor((a - b) / 2) squared, at most 49,152: the metric of
// FindNearestPaletteIndex without its early exit.
[[nodiscard]] uint16_t RgbDistanceHalved(engine::Rgb a, engine::Rgb b);

// Full squared distance. Components far outside 0..255 could overflow 32 bits; the sum
// is then held at INT32_MAX instead of wrapping.
[[nodiscard]] int32_t RgbDistanceSquared(SignedRgb colour, engine::Rgb entry);

// Index of the entry with the smallest RgbDistanceSquared below 4,000,000, the lower
// index on a tie; 0 when no entry comes that close.
[[nodiscard]] uint16_t NearestPaletteEntryExact(SignedRgb colour,
                                                const engine::ImageHeader& header);

// The shape of the two look-ups, so a converter can hold either: (table, colour) ->
// index in the low byte.
using ColorLookupFn = uint16_t (*)(const uint8_t* table, SignedRgb colour);

// greyMap[red] (kGrayMapBytes), red held to 0..255; green and blue are not read.
[[nodiscard]] uint16_t LookupGrayIndex(const uint8_t* greyMap, SignedRgb colour);

// Entry of an inverse colour map (kInverseColorMapBytes) for the colour: entry 0 when
// at least two components are negative, otherwise the cell of the colour with each
// component held to 0..255.
[[nodiscard]] uint16_t LookupInverseColor(const uint8_t* inverseMap, SignedRgb colour);

// A row of 24-bit pixels as packed bands store them (4 bytes each: blue, green, red,
// pad) to indices through an inverse colour map, one index byte per pixel. Maps
// min(pixels.size() / 4, indices.size()) pixels and returns that count.
size_t LookupInverseColorRow(const uint8_t* inverseMap, std::span<const uint8_t> pixels,
                             std::span<uint8_t> indices);

// Complements the data of a band payload (the 12-byte band header stays): payload size
// minus 12 bytes, rounded down to whole 16-bit words. A payload of 12 bytes or fewer is
// left alone.
void InvertBandData(std::span<uint8_t> payload);

}  // namespace krpls::raster
