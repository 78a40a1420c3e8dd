// Output palettes: filling the palette of a destination of 8 bits per pixel or fewer
// before its first band arrives, from the source picture and the conversion options: a
// copy or cyclic extension of the source palette, a grey ramp, or one of the fixed
// palettes of the resource file "DAD.RES". The multi-bit halftone and dither workers
// reduce to the same fixed palettes, and the fixed map tells them which destination
// index stands for each fixed colour.
//
// Palettes are 2^bits entries of red, green and blue bytes; a destination's buffer is
// its writer's (3 << bitsPerPixel bytes) and is only written here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/image_header.h"

namespace krpls::raster {

// Items of the resource file.
inline constexpr int16_t kDefaultPaletteItem = 21;  // 256 entries, the 16 standard colours first
inline constexpr size_t kDefaultPaletteBytes = 768;
inline constexpr int16_t kFixedPaletteItemMono = 137;      // black, white
inline constexpr int16_t kFixedPaletteItemGrey4 = 138;     // four greys
inline constexpr int16_t kFixedPaletteItemCorners = 139;   // the 8 corners, by dither cell
inline constexpr int16_t kFixedPaletteItemStandard = 140;  // the 16 standard colours
inline constexpr int16_t kFixedPaletteItemCube3 = 141;     // 27 colours and 5 greys
inline constexpr int16_t kFixedPaletteItemCube4 = 142;     // 64 colours
inline constexpr int16_t kFixedPaletteItemCube5 = 143;     // 125 colours and 3 greys
inline constexpr int16_t kFixedPaletteItemCube6 = 144;     // 216 colours and 40 greys

// Option names; each key is the source tag, the destination tag and the name, read from
// the destination's tag list, except SNAPTOL (no prefix, the source's tag list).
inline constexpr char kOptionPalette[] = "PAL";
inline constexpr char kPaletteFixedValue[] = "FIXED";  // any case
inline constexpr char kOptionColourOrGrey[] = "COG";   // a value beginning with G: grey ramp
inline constexpr char kOptionColourProcessing[] = "CPROC";
inline constexpr char kOptionSnapTolerance[] = "SNAPTOL";

// BuildOutputPalette's answer for a palette its filter fixed (paletteFlags 0x40).
inline constexpr Result kPaletteFixedByFilter = kErrUndefined;

// Item of the fixed palette of a destination depth: 137 to 143 for 1 to 7 bits, 144 for
// 8 and any other depth; 4 bits take 140 under HALF or DITH and item 21 otherwise.
[[nodiscard]] int16_t FixedPaletteItem(unsigned bitsPerPixel, bool halftoneOrDither);

// Fills the destination's palette, in this order: -1103 without a palette buffer, -1
// when its filter fixed it (left unchanged); PAL "FIXED": the fixed palette. Unless the
// source has a palette and the destination at least its depth, COG "G...": a grey ramp.
// Otherwise: the same depth copies the source palette; a deeper destination repeats it
// cyclically and ends with the complement of its entry 0; a grey source palette gives a
// ramp from black to white in equal steps; anything else the fixed palette. A source
// without a palette (flag or buffer missing) is never read. Last, an area-averaged
// source that carries a palette buffer without the palette flag has its 2^p entries
// copied over the first ones when the destination has p bits or more. Destinations
// deeper than 8 bits get 256 entries, except from the fixed palette, whose item must
// hold the whole palette. 0, or the error of LoadFixedPalette.
[[nodiscard]] Result BuildOutputPalette(const engine::ImageHeader& srcHeader,
                                        engine::ImageHeader& dstHeader);

// Copies the fixed palette of the destination's depth (the item choice of
// FixedPaletteItem, with CPROC "HALF" or "DITH" for 4 bits) from the destination's
// resource file into its palette buffer. 0; -1103 without a buffer; the error of
// LoadResourceItem (-298 when the item or the file is missing, -100, or a read error);
// -252 when the item holds fewer than 3 x 2^bits bytes (nothing is copied).
[[nodiscard]] Result LoadFixedPalette(const engine::ImageHeader& srcHeader,
                                      engine::ImageHeader& dstHeader);

// Copies the default palette (item 21) into the header's palette buffer: all 768 bytes
// for 8 bits per pixel or more, the first 2^bits entries for a shallower header. 0; -1103
// without a buffer; the resource file's error; -252 when the item is shorter.
[[nodiscard]] Result LoadDefaultPalette(engine::ImageHeader& header);

// Fills the entries strictly between first and last: per component the step
// (last - first) / (last - first index), signed and truncated towards 0, added entry by
// entry. Nothing happens unless both entries lie inside the palette and last > first + 1.
void InterpolatePaletteRange(std::span<uint8_t> palette, uint16_t first, uint16_t last);

// For HALF and DITH with a destination of 3 to 8 bits: when every colour of the fixed
// palette of that depth (of 3 bits for a 4-bit destination) has a destination entry
// (FindNearestPaletteIndex) within SNAPTOL in each component (0 or absent counts as 1),
// *fixedMap is a new MemAlloc'ed map from fixed index to destination index (one byte
// per fixed entry); otherwise, and for other methods and depths, NULL. 0; -1006 when the
// header copy or its palette cannot be allocated or the fixed palette cannot be loaded;
// -1007 when the map cannot. Nothing stays allocated on failure.
[[nodiscard]] Result MapFixedPaletteWithinTolerance(const engine::ImageHeader& srcHeader,
                                                    const engine::ImageHeader& dstHeader,
                                                    uint8_t method, uint8_t** fixedMap);

}  // namespace krpls::raster
