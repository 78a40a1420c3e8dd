/*
 * Turns single colours into their adjusted form and runs whole palettes through the same path.
 * AdjustPalette passes each entry to MapPaletteColor, which either reduces it to a white or a
 * black or hands it to AdjustColor. There a matching remap pair ends the work; otherwise the
 * curves and then the grey mode apply. Nothing is kept between calls, and the settings and both
 * headers are only read.
 */
#include "raster/color_adjust.h"

#include <cmath>
#include <cstdlib>

#include "raster/color_match.h"

namespace krpls::raster {

namespace {

constexpr engine::Rgb kBlack{0, 0, 0};
constexpr engine::Rgb kWhite{255, 255, 255};

bool WithinRemapTolerance(const uint8_t* from, const engine::Rgb& colour) {
  return std::abs(from[0] - colour.red) <= kRemapTolerance &&
         std::abs(from[1] - colour.green) <= kRemapTolerance &&
         std::abs(from[2] - colour.blue) <= kRemapTolerance;
}

// True when a remap pair replaced the colour.
bool RemapColor(const ColorAdjustment& adjust, engine::Rgb& colour) {
  if ((adjust.adjustWord & kAdjustRemapOn) == 0) return false;
  if (adjust.remapFrom == nullptr || adjust.remapTo == nullptr) return false;
  const uint32_t pairs = adjust.adjustWord & kAdjustRemapCountMask;
  // Pairs are tried in table order, so the lower index wins where tolerances overlap: with greys
  // 100 and 104 as "from" colours, grey 102 takes pair 0.
  for (uint32_t i = 0; i < pairs; ++i) {
    if (!WithinRemapTolerance(adjust.remapFrom + 3 * i, colour)) continue;
    colour = PaletteEntry(adjust.remapTo, i);
    return true;
  }
  return false;
}

uint8_t Curve(const uint8_t* curve, uint8_t value) {
  return curve == nullptr ? value : curve[value];
}

bool IndexInPalette(const engine::ImageHeader& header, uint16_t index) {
  return index < PaletteEntryCount(header.bitsPerPixel);
}

}  // namespace

uint8_t ApplyContrastToChannel(uint8_t value, double factor, int16_t offset) {
  // Level 128 maps to offset itself, so factor 1 with offset 128 leaves values unchanged; 200 with
  // factor 1.5 and offset 10 gives 118.
  const double v = std::trunc((value - 128.0) * factor + offset);
  if (!(v > 0.0)) return 0;  // also a NaN
  // Both limits are tested before the cast, because converting a double outside the byte's range
  // is undefined.
  if (v > 255.0) return 255;
  return static_cast<uint8_t>(v);
}

void AdjustColor(const ColorAdjustment& adjust, uint8_t colourMode, engine::Rgb& colour) {
  if (RemapColor(adjust, colour)) return;
  colour.red = Curve(adjust.curves[0], colour.red);
  colour.green = Curve(adjust.curves[1], colour.green);
  colour.blue = Curve(adjust.curves[2], colour.blue);
  if (colourMode != kColourModeGrey) return;
  // The weights add up to 100, so the result fits a byte and white stays 255; (200, 100, 50) gives
  // 12450 / 100 = 124.
  const auto grey =
      static_cast<uint8_t>((30 * colour.red + 59 * colour.green + 11 * colour.blue) / 100);
  colour = {grey, grey, grey};
}

void MapPaletteColor(const engine::ImageHeader& srcHeader, const engine::ImageHeader& dstHeader,
                     engine::Rgb& colour, const ColorAdjustment& adjust, uint8_t colourMode) {
  if (colourMode != kColourModeBlackWhite || !HeaderHasPalette(srcHeader) ||
      !HeaderHasPalette(dstHeader)) {
    AdjustColor(adjust, colourMode, colour);
    return;
  }
  // Indices outside a palette cannot be read; such a header is treated like one whose
  // black and white coincide.
  const bool usable = srcHeader.blackIndex != srcHeader.whiteIndex &&
                      dstHeader.blackIndex != dstHeader.whiteIndex &&
                      IndexInPalette(srcHeader, srcHeader.whiteIndex) &&
                      IndexInPalette(dstHeader, dstHeader.whiteIndex) &&
                      IndexInPalette(dstHeader, dstHeader.blackIndex);
  if (!usable) {
    colour = colour == kWhite ? kWhite : kBlack;
    return;
  }
  // Colours are compared, not indices, so a duplicate of the source's white entry also becomes
  // white. The source's black entry is never read, which is why its index has no range check
  // above.
  const bool isWhite = colour == PaletteEntry(srcHeader.palette, srcHeader.whiteIndex);
  colour = PaletteEntry(dstHeader.palette, isWhite ? dstHeader.whiteIndex : dstHeader.blackIndex);
}

void AdjustPalette(const engine::ImageHeader& srcHeader, const engine::ImageHeader& dstHeader,
                   std::span<uint8_t> outPalette, const ColorAdjustment& adjust,
                   uint8_t colourMode) {
  if (srcHeader.palette == nullptr) return;
  const uint32_t count =
      std::min<uint32_t>(PaletteEntryCount(srcHeader.bitsPerPixel), outPalette.size() / 3);
  for (uint32_t i = 0; i < count; ++i) {
    engine::Rgb entry = PaletteEntry(srcHeader.palette, i);
    MapPaletteColor(srcHeader, dstHeader, entry, adjust, colourMode);
    outPalette[3 * i] = entry.red;
    outPalette[3 * i + 1] = entry.green;
    outPalette[3 * i + 2] = entry.blue;
  }
}

}  // namespace krpls::raster
