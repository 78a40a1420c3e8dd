// Colour adjustment: the user's tone and colour settings applied to single colours and
// whole palettes. The one place where remap pairs, tone curves, the grey mode and the
// black-and-white mode take effect.
#pragma once

#include <cstdint>
#include <span>

#include "engine/image_header.h"
#include "engine/operators.h"

namespace krpls::raster {

// Colour modes of the option COG.
inline constexpr uint8_t kColourModeColour = 0;      // "C"
inline constexpr uint8_t kColourModeGrey = 1;        // "G"; colours go through the grey map
inline constexpr uint8_t kColourModeBlackWhite = 2;  // "B"

// adjustWord: the top bit turns the remap pairs on, the low 15 bits count them.
inline constexpr uint16_t kAdjustRemapOn = 0x8000;
inline constexpr uint16_t kAdjustRemapCountMask = 0x7FFF;
// A colour matches a remap "from" colour when no channel differs by more than this.
inline constexpr int kRemapTolerance = 4;

// The colour processor's tone curves and remap pairs. All tables come from MemAlloc and
// belong to the record's owner; the functions below only read them. A missing curve
// counts as the identity; remapping needs both tables.
struct ColorAdjustment {
  uint16_t adjustWord = 0;
  uint8_t* curves[3] = {};       // red, green, blue; 256 bytes each
  uint8_t* remapFrom = nullptr;  // RGB triples, adjustWord & kAdjustRemapCountMask of them
  uint8_t* remapTo = nullptr;    // their replacements, in the same order
};

// (value - 128) x factor + offset, truncated towards zero, then held to 0..255 (a
// result that is not a number gives 0).
[[nodiscard]] uint8_t ApplyContrastToChannel(uint8_t value, double factor, int16_t offset);

// With remapping on, the first pair whose "from" colour lies within kRemapTolerance in
// every channel replaces the colour and ends the adjustment. Otherwise each channel
// goes through its curve, and in grey mode all three become
// (30 red + 59 green + 11 blue) / 100 of the curved values, truncated.
void AdjustColor(const ColorAdjustment& adjust, uint8_t colourMode, engine::Rgb& colour);

// AdjustColor, except in black-and-white mode when both headers have a palette: then
// the colour of the source's white entry becomes the destination's white entry and any
// other colour its black entry. When either header's black and white indices coincide,
// or an index lies outside its palette, white stays white and everything else becomes
// black.
void MapPaletteColor(const engine::ImageHeader& srcHeader, const engine::ImageHeader& dstHeader,
                     engine::Rgb& colour, const ColorAdjustment& adjust, uint8_t colourMode);

// Each of the source's 2^bpp palette entries through MapPaletteColor, written to the
// same position of outPalette (three bytes per entry; entries that do not fit are
// left out). Nothing happens from 15 bits per pixel on or without a source palette
// buffer. outPalette must not overlap the source palette: in black-and-white mode every
// entry is compared with the source's white entry.
void AdjustPalette(const engine::ImageHeader& srcHeader, const engine::ImageHeader& dstHeader,
                   std::span<uint8_t> outPalette, const ColorAdjustment& adjust,
                   uint8_t colourMode);

}  // namespace krpls::raster
