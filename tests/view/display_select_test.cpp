/*
 * Checks how a display's layout is turned into a row converter. A display format and the device's
 * depth give the bits to draw with, and those bits with the source depth, format and colour method
 * pick the converter. The layout itself is found by probing, here against fake displays that pack
 * colours in plain arithmetic, so no device is needed. The last test joins the steps: the bits and
 * format it probes go straight into the choice of a converter.
 */
#include "view/display_select.h"

#include <gtest/gtest.h>

#include "raster/palette_maps.h"

namespace krpls::view {
namespace {

using namespace raster;

// The DIB format follows the device, with 2 bits raised to 4 and 16 raised to 24, while a format
// with a fixed layout gives its own depth whatever the device has. An unknown format such as 77
// falls back to the device's bits.
TEST(DisplaySelect, FormatsGiveTheirDisplayBits) {
  struct Case {
    int16_t format, deviceBits, bits;
  } const cases[] = {
      {kDisplayDib, 1, 1},
      {kDisplayDib, 2, 4},
      {kDisplayDib, 8, 8},
      {kDisplayDib, 16, 24},
      {kDisplayBgrx32, 24, 32},
      {kDisplayR5G6B5, 24, 16},
      {kDisplayB5G5R5, 16, 15},
      {kDisplayBgr24, 16, 24},
      {kDisplayPlanes, 4, 4},
      {kDisplayProbe, 8, 8},
      {77, 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayBitsForFormat(c.format, c.deviceBits), c.bits)
        << c.format << " on " << c.deviceBits;
  }
}

// A choice starts with the display's bits, then the source row's bits, the format and the colour
// method. A null converter is the answer when the format does not fit the depth, as with a 24-bit
// format on 16 bits, or when the method or depth is unknown.
TEST(DisplaySelect, ConvertersForEachDisplay) {
  struct Case {
    ConverterChoice choice;
    DisplayRowConverter expected;
  } const cases[] = {
      {{16, 24, kDisplayR5G6B5, kColorMethodDith}, ConvertRow24ToR5G6B5},
      {{32, 24, kDisplayBgrx32, kColorMethodHalf}, ConvertRow24ToBgrx32},
      {{24, 24, kDisplayDib, kColorMethodSnap, false, false, true}, ConvertRow24ToRgb24},
      {{24, 8, kDisplayDib, kColorMethodSnap, false, false, false}, ConvertRow8ToBgr24},
      {{24, 1, kDisplayDib, kColorMethodSnap}, ConvertRow1To24},
      {{8, 24, kDisplayDib, kColorMethodDiff}, ConvertRow24ToIndex8Diffuse},
      {{8, 8, 0, kColorMethodSnap, true}, ConvertRow8ToIndex8Mapped},
      {{8, 8, 0, kColorMethodDith, false, true}, ConvertRow8GrayToIndex8Dither},
      {{8, 8, 0, kColorMethodHalf}, ConvertRow8ColorToIndex8Halftone},
      {{8, 4, 0, kColorMethodSnap, false, true}, ConvertRow4GrayToIndex8Snap},
      {{8, 1, 0, kColorMethodSnap}, ConvertRow1ToIndex8},
      {{4, 8, kDisplayPlanes, kColorMethodSnap}, ConvertRow8ToPlanar4Snap},
      {{4, 24, 0, kColorMethodDiff}, ConvertRow24ToIndex4Diffuse},
      {{4, 1, kDisplayPlanes, kColorMethodDiff}, ConvertRow1ToPlanar4},
      {{1, 4, 0, kColorMethodDith}, ConvertRow4ToMonoDither},
      {{1, 1, 0, kColorMethodDith}, ConvertRow1ToMono},
      {{15, 8, kDisplayB5G5R5, kColorMethodSnap}, ConvertRow8ToB5G5R5},
      {{16, 1, kDisplayR6G6B4, kColorMethodSnap}, ConvertRow1To16},
      {{24, 4, kDisplayRgb24, kColorMethodSnap}, ConvertRow4ToRgb24},
      // Nothing fits.
      {{16, 24, kDisplayBgr24, kColorMethodSnap}, nullptr},
      {{16, 24, kDisplayDib, kColorMethodSnap}, nullptr},
      {{32, 24, kDisplayRgb24, kColorMethodSnap}, nullptr},
      {{24, 16, kDisplayRgb24, kColorMethodSnap}, nullptr},
      {{8, 24, 0, 7}, nullptr},
      {{12, 24, 0, kColorMethodSnap}, nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(SelectRowConverter(c.choice), c.expected) << "case " << i;
    ++i;
  }
}

// Fake displays: each packs a colour as its hardware would.
enum class Fake { kR5G6B5, kB5G6R5, kR6G6B4, kR5G5B5, kRgb24, kBgrx32, kOdd16 };

// Channels lose their low bits as they are packed: pure red in R5G6B5 is 31 << 11, or 0xF800, and
// in R5G5B5 it is 31 << 10, or 0x7C00. The odd kind drops green altogether, so that it matches no
// known layout.
uint32_t Pack(Fake kind, uint8_t r, uint8_t g, uint8_t b) {
  switch (kind) {
    case Fake::kR5G6B5:
      return uint32_t(r >> 3) << 11 | uint32_t(g >> 2) << 5 | uint32_t(b >> 3);
    case Fake::kB5G6R5:
      return uint32_t(b >> 3) << 11 | uint32_t(g >> 2) << 5 | uint32_t(r >> 3);
    case Fake::kR6G6B4:
      return uint32_t(r >> 2) << 10 | uint32_t(g >> 2) << 4 | uint32_t(b >> 4);
    case Fake::kR5G5B5:
      return uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | uint32_t(b >> 3);
    case Fake::kRgb24:
      return uint32_t(b) << 16 | uint32_t(g) << 8 | r;
    case Fake::kBgrx32:
      return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    case Fake::kOdd16:
      return (uint32_t(r) << 8 | b) & 0xFFFF;
  }
  return 0;
}

DisplayProbe ProbeOf(Fake kind) {
  DisplayProbe probe;
  probe.readPixel = [kind](uint8_t r, uint8_t g, uint8_t b) { return Pack(kind, r, g, b); };
  probe.decodePixel16 = [kind](uint16_t p) -> std::array<uint8_t, 3> {
    // The same pixel decodes differently with 5 and 6 bits of green: 0x7C00 is {248, 0, 0} here
    // but {120, 128, 0} below.
    if (kind == Fake::kR5G5B5) {
      return {uint8_t((p >> 10 & 31) << 3), uint8_t((p >> 5 & 31) << 3), uint8_t((p & 31) << 3)};
    }
    return {uint8_t((p >> 11) << 3), uint8_t((p >> 5 & 63) << 2), uint8_t((p & 31) << 3)};
  };
  return probe;
}

TEST(DisplaySelect, ProbingFindsTheLayout) {
  struct Case {
    Fake kind;
    int16_t bitsPerPixel, planes;
    int result;
    int16_t bits, format;
  } const cases[] = {
      {Fake::kR5G6B5, 16, 1, 0, 16, kDisplayR5G6B5},
      {Fake::kB5G6R5, 16, 1, 0, 16, kDisplayB5G6R5},
      {Fake::kR6G6B4, 16, 1, 0, 16, kDisplayR6G6B4},
      {Fake::kR5G5B5, 16, 1, 0, 15, kDisplayR5G5B5},
      {Fake::kRgb24, 24, 1, 0, 24, kDisplayRgb24},
      {Fake::kBgrx32, 32, 1, 0, 32, kDisplayBgrx32},  // four bytes a pixel stay four
      {Fake::kOdd16, 16, 1, 1, 16, 0},
      {Fake::kRgb24, 16, 2, 1, 32, 0},
      {Fake::kRgb24, 1, 4, 0, 4, kDisplayPlanes},
      {Fake::kRgb24, 8, 1, 0, 8, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    int16_t bits = 0, format = 0;
    EXPECT_EQ(ProbeDisplayFormat(c.bitsPerPixel, c.planes, ProbeOf(c.kind), &bits, &format),
              c.result)
        << "case " << i;
    // A failed probe is judged by its result alone, so the bits and format in those rows are not
    // compared.
    if (c.result == 0) {
      EXPECT_EQ(bits, c.bits) << "case " << i;
      EXPECT_EQ(format, c.format) << "case " << i;
    }
    ++i;
  }
  // The probed R5G6B5 display draws 24-bit rows with their converter.
  int16_t bits = 0, format = 0;
  // Starts from zeroed outputs, so the converter can be right only if the probe has filled in both
  // values.
  ASSERT_EQ(ProbeDisplayFormat(16, 1, ProbeOf(Fake::kR5G6B5), &bits, &format), 0);
  EXPECT_EQ(SelectRowConverter({bits, 24, format, kColorMethodDith}), ConvertRow24ToR5G6B5);
}

}  // namespace
}  // namespace krpls::view
