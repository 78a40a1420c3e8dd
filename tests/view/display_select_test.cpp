#include "view/display_select.h"

#include <gtest/gtest.h>

#include "raster/palette_maps.h"

namespace krpls::view {
namespace {

using namespace raster;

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

}  // namespace
}  // namespace krpls::view
