/*
 * Finds out how a display stores its pixels and picks the function that turns a source row into
 * that form. ProbeDisplayFormat shows test colours, reads the device pixels back and derives depth
 * and layout from them; DisplayBitsForFormat gives the depth when the layout is already named.
 * SelectRowConverter goes from display depth and layout to source depth, and for palette displays
 * on to the colour method, ending at one converter. No state is kept between calls. A combination
 * without a converter gives null, which the caller has to test for.
 */
#include "view/display_select.h"

#include <algorithm>
#include <bit>

namespace krpls::view {
namespace {

using namespace raster;  // the converter family

// One member per method, in the order HALF, SNAP, DIFF, DITH.
using Methods = DisplayRowConverter[4];

DisplayRowConverter ByMethod(const Methods& members, uint8_t method) {
  // A method of 4 or more gives null instead of an index past the end of the table.
  return method < 4 ? members[method] : nullptr;
}

// Position alone ties a converter to its method here: ByMethod(kMono8, 1) returns the snap
// converter, so swapping two entries would silently change the rendering.
constexpr Methods kMono4 = {ConvertRow4ToMonoHalftone, ConvertRow4ToMonoSnap,
                            ConvertRow4ToMonoDiffuse, ConvertRow4ToMonoDither};
constexpr Methods kMono8 = {ConvertRow8ToMonoHalftone, ConvertRow8ToMonoSnap,
                            ConvertRow8ToMonoDiffuse, ConvertRow8ToMonoDither};
constexpr Methods kMono24 = {ConvertRow24ToMonoHalftone, ConvertRow24ToMonoSnap,
                             ConvertRow24ToMonoDiffuse, ConvertRow24ToMonoDither};
constexpr Methods kPlanes4 = {ConvertRow4ToPlanar4Halftone, ConvertRow4ToPlanar4Snap,
                              ConvertRow4ToPlanar4Diffuse, ConvertRow4ToPlanar4Dither};
constexpr Methods kPlanes8 = {ConvertRow8ToPlanar4Halftone, ConvertRow8ToPlanar4Snap,
                              ConvertRow8ToPlanar4Diffuse, ConvertRow8ToPlanar4Dither};
constexpr Methods kPlanes24 = {ConvertRow24ToPlanar4Halftone, ConvertRow24ToPlanar4Snap,
                               ConvertRow24ToPlanar4Diffuse, ConvertRow24ToPlanar4Dither};
constexpr Methods kPacked4 = {ConvertRow4ToIndex4Halftone, ConvertRow4ToIndex4Snap,
                              ConvertRow4ToIndex4Diffuse, ConvertRow4ToIndex4Dither};
constexpr Methods kPacked8 = {ConvertRow8ToIndex4Halftone, ConvertRow8ToIndex4Snap,
                              ConvertRow8ToIndex4Diffuse, ConvertRow8ToIndex4Dither};
constexpr Methods kPacked24 = {ConvertRow24ToIndex4Halftone, ConvertRow24ToIndex4Snap,
                               ConvertRow24ToIndex4Diffuse, ConvertRow24ToIndex4Dither};
constexpr Methods kGrey4 = {ConvertRow4GrayToIndex8Halftone, ConvertRow4GrayToIndex8Snap,
                            ConvertRow4GrayToIndex8Diffuse, ConvertRow4GrayToIndex8Dither};
constexpr Methods kColour4 = {ConvertRow4ColorToIndex8Halftone, ConvertRow4ColorToIndex8Snap,
                              ConvertRow4ColorToIndex8Diffuse, ConvertRow4ColorToIndex8Dither};
constexpr Methods kGrey8 = {ConvertRow8GrayToIndex8Halftone, ConvertRow8GrayToIndex8Snap,
                            ConvertRow8GrayToIndex8Diffuse, ConvertRow8GrayToIndex8Dither};
constexpr Methods kColour8 = {ConvertRow8ColorToIndex8Halftone, ConvertRow8ColorToIndex8Snap,
                              ConvertRow8ColorToIndex8Diffuse, ConvertRow8ColorToIndex8Dither};
constexpr Methods kCube24 = {ConvertRow24ToIndex8Halftone, ConvertRow24ToIndex8Snap,
                             ConvertRow24ToIndex8Diffuse, ConvertRow24ToIndex8Dither};

// Members for sources of 1, 4, 8 and 24 bits.
struct Direct {
  // Direct-colour displays need one converter per source depth; the colour method plays no part.
  DisplayRowConverter s1, s4, s8, s24;
};

DisplayRowConverter BySource(const Direct& d, int16_t sourceBits) {
  switch (sourceBits) {
    case 1:
      return d.s1;
    case 4:
      return d.s4;
    case 8:
      return d.s8;
    case 24:
      return d.s24;
    default:
      return nullptr;
  }
}

// Shared by the 1-bit and 4-bit displays, which differ in their tables alone. A 1-bit source
// returns before the method is looked at, so it gets its converter even when the method is out of
// range; the deeper sources then give null.
DisplayRowConverter PaletteDisplay(const ConverterChoice& c, const Methods& m4, const Methods& m8,
                                   const Methods& m24, DisplayRowConverter one) {
  switch (c.sourceBits) {
    case 1:
      return one;
    case 4:
      return ByMethod(m4, c.method);
    case 8:
      return ByMethod(m8, c.method);
    case 24:
      return ByMethod(m24, c.method);
    default:
      return nullptr;
  }
}

// exactPalette is tested first, so with it set neither greyPalette nor method matters for palette
// sources. An 8-bit source with a grey palette and method 2 gives ConvertRow8GrayToIndex8Diffuse,
// but ConvertRow8ToIndex8Mapped once exactPalette is set. For a 24-bit source both flags are
// ignored and the method decides.
DisplayRowConverter EightBitDisplay(const ConverterChoice& c) {
  switch (c.sourceBits) {
    case 1:
      return c.exactPalette ? ConvertRow1ToIndex8Mapped : ConvertRow1ToIndex8;
    case 4:
      if (c.exactPalette) return ConvertRow4ToIndex8Mapped;
      return ByMethod(c.greyPalette ? kGrey4 : kColour4, c.method);
    case 8:
      if (c.exactPalette) return ConvertRow8ToIndex8Mapped;
      return ByMethod(c.greyPalette ? kGrey8 : kColour8, c.method);
    case 24:
      return ByMethod(kCube24, c.method);
    default:
      return nullptr;
  }
}

constexpr Direct kRgb24 = {ConvertRow1To24, ConvertRow4ToRgb24, ConvertRow8ToRgb24,
                           ConvertRow24ToRgb24};
constexpr Direct kBgr24 = {ConvertRow1To24, ConvertRow4ToBgr24, ConvertRow8ToBgr24,
                           ConvertRow24ToBgr24};

}  // namespace

// A layout with a fixed component order also fixes the depth, and deviceBits is ignored. Planes,
// the probe value and unknown formats hand deviceBits back unchanged.
int16_t DisplayBitsForFormat(int16_t format, int16_t deviceBits) {
  switch (format) {
    case kDisplayDib:
      if (deviceBits <= 1) return 1;
      if (deviceBits <= 4) return 4;
      if (deviceBits <= 8) return 8;
      return 24;
    case kDisplayRgb24:
    case kDisplayBgr24:
      return 24;
    case kDisplayR5G5B5:
    case kDisplayB5G5R5:
      return 15;
    case kDisplayR5G6B5:
    case kDisplayB5G6R5:
    case kDisplayR6G5B5:
    case kDisplayR6G6B4:
      return 16;
    case kDisplayBgrx32:
      return 32;
    default:
      return deviceBits;
  }
}

// *bits is written on each path, even before a return of 1. *format is written on success alone,
// and not at all for a packed palette display, so the caller has to set it to 0 beforehand.
int ProbeDisplayFormat(int16_t bitsPerPixel, int16_t planes, const DisplayProbe& probe,
                       int16_t* bits, int16_t* format) {
  const int deviceBits = bitsPerPixel * planes;
  *bits = static_cast<int16_t>(deviceBits);
  if (deviceBits <= 8) {
    if (planes > 1) *format = kDisplayPlanes;
    return 0;
  }
  // Above 8 bits the layout can only be told by reading pixels, and planar direct colour has no
  // converter.
  if (planes > 1 || !probe.readPixel) return 1;
  // White sets the colour bits of a pixel, so counting them gives the depth: 0x7FFF counts 15 and
  // 0xFFFF counts 16. A 32-bit pixel whose fourth byte is also filled counts 32 and is cut to 24.
  int count = std::popcount(probe.readPixel(255, 255, 255));
  count = std::min({count, 24, deviceBits});
  if (count == 16 && probe.decodePixel16) {
    // A 5-5-5 display that sets its spare top bit for white also counts 16. There the pixel 0x7FFF
    // is full in its three components and reads back as grey; in 5-6-5 its top five bits are 01111
    // and its lowest five 11111, so the components differ and the count stays 16.
    const std::array<uint8_t, 3> c = probe.decodePixel16(0x7FFF);
    if (c[0] == c[1] && c[1] == c[2]) count = 15;
  }
  *bits = static_cast<int16_t>(count);
  const auto word = [&](uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(probe.readPixel(r, g, b) & 0xFFFF);
  };
  switch (count) {
    case 24: {
      // Three different component values make the byte order visible. The first byte is in the low
      // bits, so 0x00AAFF is red first. The mask drops a fourth byte.
      const uint32_t v = probe.readPixel(255, 170, 0) & 0xFFFFFF;
      if (v == 0x00AAFF)
        *format = kDisplayRgb24;  // bytes 255, 170, 0
      else if (v == 0xFFAA00)
        *format = kDisplayBgr24;
      else
        return 1;
      // Four bytes a pixel: 24-bit rows would land a third of a pixel off per pixel.
      if (deviceBits == 32 && *format == kDisplayBgr24) {
        *format = kDisplayBgrx32;
        *bits = 32;
      }
      return 0;
    }
    case 16: {
      // Magenta has no green and so shows the widths of the outer fields: 5-6-5 gives 0xF800 +
      // 0x001F = 0xF81F, 6-5-5 gives 0xFC1F and 6-6-4 gives 0xFC0F. In 5-6-5 it looks the same
      // with red and blue exchanged, so red alone settles which end it occupies.
      const uint16_t magenta = word(255, 0, 255);
      const uint16_t red = word(255, 0, 0);
      if (magenta == 0xF81F && red == 0xF800)
        *format = kDisplayR5G6B5;
      else if (magenta == 0xF81F && red == 0x001F)
        *format = kDisplayB5G6R5;
      else if (magenta == 0xFC1F && red == 0xFC00)
        *format = kDisplayR6G5B5;
      else if (magenta == 0xFC0F && red == 0xFC00)
        *format = kDisplayR6G6B4;
      else
        return 1;
      return 0;
    }
    case 15: {
      // Bit 15 belongs to no component here and may read back as set, so it is masked off before
      // comparing.
      if ((word(255, 0, 255) & 0x7FFF) != 0x7C1F) return 1;
      const uint16_t red = word(255, 0, 0) & 0x7FFF;
      if (red == 0x7C00)
        *format = kDisplayR5G5B5;
      else if (red == 0x001F)
        *format = kDisplayB5G5R5;
      else
        return 1;
      return 0;
    }
    default:
      return 1;
  }
}

DisplayRowConverter SelectRowConverter(const ConverterChoice& c) {
  const int16_t t = c.format;
  // A 24-bit DIB is settled first, because the 24-bit case further down accepts just the two named
  // layouts and would give null. DIBs of 1, 4 and 8 bits go through the palette cases.
  if (t == kDisplayDib && c.displayBits == 24) {
    return BySource(c.dibRgbOrder ? kRgb24 : kBgr24, c.sourceBits);
  }
  switch (c.displayBits) {
    case 1:
      return PaletteDisplay(c, kMono4, kMono8, kMono24, ConvertRow1ToMono);
    case 4:
      // Planes is the one layout told apart here; any other format, 0 included, is taken as
      // packed.
      if (t == kDisplayPlanes) {
        return PaletteDisplay(c, kPlanes4, kPlanes8, kPlanes24, ConvertRow1ToPlanar4);
      }
      return PaletteDisplay(c, kPacked4, kPacked8, kPacked24, ConvertRow1ToIndex4);
    case 8:
      return EightBitDisplay(c);
    default:
      break;
  }
  if (t == kDisplayDib) return nullptr;
  switch (c.displayBits) {
    case 15:
      if (t == kDisplayR5G5B5) {
        // The table is a temporary that lives until the return expression is done. BySource hands
        // back a copy of the pointer, so nothing refers to the table afterwards.
        return BySource(
            {ConvertRow1To15, ConvertRow4ToR5G5B5, ConvertRow8ToR5G5B5, ConvertRow24ToR5G5B5},
            c.sourceBits);
      }
      if (t == kDisplayB5G5R5) {
        return BySource(
            {ConvertRow1To15, ConvertRow4ToB5G5R5, ConvertRow8ToB5G5R5, ConvertRow24ToB5G5R5},
            c.sourceBits);
      }
      return nullptr;
    case 16:
      switch (t) {
        case kDisplayR5G6B5:
          return BySource(
              {ConvertRow1To16, ConvertRow4ToR5G6B5, ConvertRow8ToR5G6B5, ConvertRow24ToR5G6B5},
              c.sourceBits);
        case kDisplayB5G6R5:
          return BySource(
              {ConvertRow1To16, ConvertRow4ToB5G6R5, ConvertRow8ToB5G6R5, ConvertRow24ToB5G6R5},
              c.sourceBits);
        case kDisplayR6G5B5:
          return BySource(
              {ConvertRow1To16, ConvertRow4ToR6G5B5, ConvertRow8ToR6G5B5, ConvertRow24ToR6G5B5},
              c.sourceBits);
        case kDisplayR6G6B4:
          return BySource(
              {ConvertRow1To16, ConvertRow4ToR6G6B4, ConvertRow8ToR6G6B4, ConvertRow24ToR6G6B4},
              c.sourceBits);
        default:
          return nullptr;
      }
    case 24:
      if (t == kDisplayRgb24) return BySource(kRgb24, c.sourceBits);
      if (t == kDisplayBgr24) return BySource(kBgr24, c.sourceBits);
      return nullptr;
    case 32:
      if (t != kDisplayBgrx32) return nullptr;
      return BySource(
          {ConvertRow1ToBgrx32, ConvertRow4ToBgrx32, ConvertRow8ToBgrx32, ConvertRow24ToBgrx32},
          c.sourceBits);
    default:
      return nullptr;
  }
}

}  // namespace krpls::view
