// Display row converters: the functions the screen output driver calls once per
// display row to turn an image row into the display's pixel layout. The display's
// picker chooses one converter per drawing from the display depth and layout, the image
// depth, whether the image palette is grey, the display method (HALF, SNAP, DIFF,
// DITH) and whether the display shows the image palette itself.
//
// A converter reads pixels 0 .. count - 1 of the source row and the tables of the
// RenderContext, and writes the destination row from its first byte on. It never
// allocates, fails or reports; a count of 0 or less writes nothing, and so does a
// converter whose context lacks a table it reads (palette, index map, display palette).
// The DIFF converters carry their errors from row to row in context.errorRow, which
// must hold one entry per pixel for grey and black-and-white output and three (red,
// green, blue) for colour and 4-bit output.
//
// Source rows: 24-bit pixels are bytes blue, green, red; 8-bit pixels one palette index
// per byte; 4-bit pixels two per byte, the first in the high nibble (the low nibble of
// the last byte of an odd count is not read); 1-bit pixels eight per byte, the first in
// the most significant bit. Palette entries (sourcePalette) are red, green, blue; grey
// converters read only the red byte. The 1-bit to 1-bit converter reads whole 16-bit
// words of the source row.
//
// Destination layouts by DisplayFormat: 10 four bytes per pixel (blue, green, red; the
// fourth byte is left alone except for 1-bit sources); 2 bytes red, green, blue; 3
// bytes blue, green, red; 9, 8, 6, 7 and 4, 5 little-endian 16-bit words (packings
// below); 8-bit displays one palette index per byte; packed 4-bit displays two colour
// indices per byte, first in the high nibble (a last odd pixel leaves the low nibble 0);
// four planes (DisplayFormat 1) one after another, each 2 x ceil(count / 16) bytes,
// plane k holding bit k of the colour index, first pixel in the most significant bit
// (plane bytes past the last pixel's byte are left alone); 1-bit displays eight pixels
// per byte, first in the most significant bit, 1 white.
#pragma once

#include <array>
#include <cstdint>

#include "raster/render_context.h"

namespace krpls::raster {

using DisplayRowConverter = void (*)(const uint8_t* source, uint8_t* destination, int16_t count,
                                     const RenderContext& context);

// --- Colour codes of the 8-bit display palette ---

// Level of a channel: 5 (0..25) down to 0 (230..255).
[[nodiscard]] constexpr uint8_t DisplayLevel(uint8_t value) {
  return static_cast<uint8_t>(5 - (value + 25) / 51);
}
// Cube code: 0 is the white corner, 215 the black one.
[[nodiscard]] constexpr uint8_t CubeCode(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>(DisplayLevel(red) + 6 * DisplayLevel(green) +
                              36 * DisplayLevel(blue));
}
// Grey code: 215 is black, 246 the lightest step.
[[nodiscard]] constexpr uint8_t GreyCode(uint8_t value) {
  return static_cast<uint8_t>(215 + (value >> 3));
}

// --- 4-bit displays ---

// Black, blue, green, cyan, red, magenta, yellow and white of the 16-colour palette.
inline constexpr std::array<uint8_t, 8> kCornerColours = {0, 12, 10, 14, 9, 13, 11, 15};
[[nodiscard]] constexpr uint8_t CornerColour(uint8_t red, uint8_t green, uint8_t blue) {
  return kCornerColours[(red >= 128 ? 4 : 0) + (green >= 128 ? 2 : 0) + (blue >= 128 ? 1 : 0)];
}

// --- 1-bit displays ---

// Luminance 0..255, each of the three weighted terms rounded.
[[nodiscard]] constexpr uint8_t DisplayLuminance(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((30 * red + 50) / 100 + (59 * green + 50) / 100 +
                              (11 * blue + 50) / 100);
}

// --- Direct colour ---
// 24-bit pixels are used as they are, 8-bit and 4-bit pixels replaced by their palette
// colour. 16-bit packings, from bit 15 down:
//   9 R6G6B4: red >> 2, green >> 2, blue >> 4    8 R6G5B5: red >> 2, green >> 3, blue >> 3
//   6 R5G6B5: red >> 3, green >> 2, blue >> 3    7 B5G6R5: blue >> 3, green >> 2, red >> 3
//   4 R5G5B5 (bit 15 zero): red, green, blue >> 3   5 B5G5R5: blue, green, red >> 3

void ConvertRow24ToBgrx32(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToBgrx32(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToBgrx32(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow24ToRgb24(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow8ToRgb24(const uint8_t* source, uint8_t* destination, int16_t count,
                        const RenderContext& context);
void ConvertRow4ToRgb24(const uint8_t* source, uint8_t* destination, int16_t count,
                        const RenderContext& context);
// A plain copy.
void ConvertRow24ToBgr24(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow8ToBgr24(const uint8_t* source, uint8_t* destination, int16_t count,
                        const RenderContext& context);
void ConvertRow4ToBgr24(const uint8_t* source, uint8_t* destination, int16_t count,
                        const RenderContext& context);
void ConvertRow24ToR6G6B4(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToR6G6B4(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToR6G6B4(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow24ToR6G5B5(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToR6G5B5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToR6G5B5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow24ToR5G6B5(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToR5G6B5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToR5G6B5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow24ToB5G6R5(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToB5G6R5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToB5G6R5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow24ToR5G5B5(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToR5G5B5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToR5G5B5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow24ToB5G5R5(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow8ToB5G5R5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow4ToB5G5R5(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);

// 1-bit sources: each pixel becomes bilevelPixel1 where its bit is 1, else
// bilevelPixel0. All four bytes of the value (format 10); its three low bytes in memory
// order (formats 2 and 3); its low 16 bits (formats 6 to 9, and 4 and 5).
void ConvertRow1ToBgrx32(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
void ConvertRow1To24(const uint8_t* source, uint8_t* destination, int16_t count,
                     const RenderContext& context);
void ConvertRow1To16(const uint8_t* source, uint8_t* destination, int16_t count,
                     const RenderContext& context);
void ConvertRow1To15(const uint8_t* source, uint8_t* destination, int16_t count,
                     const RenderContext& context);

// --- 8-bit display palette: the output byte is indexMap[code] ---
// SNAP takes the cube code of the palette colour (grey sources: the grey code of v).
// DITH and HALF add the cell's signed offset t to each channel (grey: t >> 3 to v),
// clamp and take the code. DIFF diffuses each channel (grey: v), the level of an output
// being its displayPalette colour (grey: the red byte).

void ConvertRow8GrayToIndex8Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow8GrayToIndex8Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                   const RenderContext& context);
void ConvertRow8GrayToIndex8Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                     const RenderContext& context);
void ConvertRow8GrayToIndex8Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                    const RenderContext& context);
void ConvertRow4GrayToIndex8Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow4GrayToIndex8Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                   const RenderContext& context);
void ConvertRow4GrayToIndex8Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                     const RenderContext& context);
void ConvertRow4GrayToIndex8Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                    const RenderContext& context);
void ConvertRow4ColorToIndex8Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow4ColorToIndex8Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                    const RenderContext& context);
void ConvertRow4ColorToIndex8Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                      const RenderContext& context);
void ConvertRow4ColorToIndex8Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                     const RenderContext& context);
// The cube codes of palette entries 0 and 1, for every method.
void ConvertRow1ToIndex8(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);
// The display shows the image palette: indexMap[source index].
void ConvertRow8ToIndex8Mapped(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow4ToIndex8Mapped(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow1ToIndex8Mapped(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);

// --- 4-bit displays: the output is the corner colour ---
// SNAP of the palette colour; DITH and HALF after adding t to each channel and
// clamping; DIFF diffusing each channel towards 0 or 255 (128 and above).

void ConvertRow4ToPlanar4Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
void ConvertRow4ToPlanar4Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);
void ConvertRow4ToPlanar4Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow4ToPlanar4Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
// The corner colours of palette entries 0 and 1, for every method.
void ConvertRow1ToPlanar4(const uint8_t* source, uint8_t* destination, int16_t count,
                          const RenderContext& context);
void ConvertRow4ToIndex4Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                             const RenderContext& context);
void ConvertRow4ToIndex4Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow4ToIndex4Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
// Diffuses as ConvertRow4ToPlanar4Diffuse does, into packed nibbles.
void ConvertRow4ToIndex4Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);
void ConvertRow1ToIndex4(const uint8_t* source, uint8_t* destination, int16_t count,
                         const RenderContext& context);

// --- 1-bit displays: 1 (white) where the luminance passes ---
// SNAP above 127; DITH and HALF above the unsigned threshold t; DIFF diffusing the
// luminance towards 0 or 255 (128 and above gives 1).

void ConvertRow24ToMonoSnap(const uint8_t* source, uint8_t* destination, int16_t count,
                            const RenderContext& context);
void ConvertRow24ToMonoDither(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
void ConvertRow24ToMonoHalftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);
void ConvertRow24ToMonoDiffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow8ToMonoSnap(const uint8_t* source, uint8_t* destination, int16_t count,
                           const RenderContext& context);
void ConvertRow8ToMonoDither(const uint8_t* source, uint8_t* destination, int16_t count,
                             const RenderContext& context);
void ConvertRow8ToMonoHalftone(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow8ToMonoDiffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
void ConvertRow4ToMonoSnap(const uint8_t* source, uint8_t* destination, int16_t count,
                           const RenderContext& context);
void ConvertRow4ToMonoDither(const uint8_t* source, uint8_t* destination, int16_t count,
                             const RenderContext& context);
void ConvertRow4ToMonoHalftone(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow4ToMonoDiffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
// Copies 2 x ceil(count / 16) bytes, each 16-bit word complemented when the red byte
// of palette entry 1 is 0.
void ConvertRow1ToMono(const uint8_t* source, uint8_t* destination, int16_t count,
                       const RenderContext& context);

// --- 24-bit and 8-bit colour sources on 8-bit and 4-bit displays ---
// Index8: the cube code through indexMap, as the 4-bit colour members; Planar4 and
// Index4: the corner colour, as the 4-bit source members. 8-bit sources read their
// colour from sourcePalette, 24-bit ones need no palette.

void ConvertRow24ToIndex8Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
void ConvertRow24ToIndex8Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);
void ConvertRow24ToIndex8Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow24ToIndex8Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow8ColorToIndex8Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow8ColorToIndex8Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                    const RenderContext& context);
void ConvertRow8ColorToIndex8Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                      const RenderContext& context);
void ConvertRow8ColorToIndex8Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                     const RenderContext& context);
void ConvertRow24ToPlanar4Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow24ToPlanar4Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow24ToPlanar4Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                   const RenderContext& context);
void ConvertRow24ToPlanar4Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow8ToPlanar4Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
void ConvertRow8ToPlanar4Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);
void ConvertRow8ToPlanar4Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow8ToPlanar4Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow24ToIndex4Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                              const RenderContext& context);
void ConvertRow24ToIndex4Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);
void ConvertRow24ToIndex4Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                  const RenderContext& context);
void ConvertRow24ToIndex4Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow8ToIndex4Snap(const uint8_t* source, uint8_t* destination, int16_t count,
                             const RenderContext& context);
void ConvertRow8ToIndex4Dither(const uint8_t* source, uint8_t* destination, int16_t count,
                               const RenderContext& context);
void ConvertRow8ToIndex4Halftone(const uint8_t* source, uint8_t* destination, int16_t count,
                                 const RenderContext& context);
void ConvertRow8ToIndex4Diffuse(const uint8_t* source, uint8_t* destination, int16_t count,
                                const RenderContext& context);

}  // namespace krpls::raster
