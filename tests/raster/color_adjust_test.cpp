/*
 * Checks how colours are changed on their way from one palette to another, starting with the
 * contrast arithmetic for a single channel. A colour is first compared with the remap pairs, and a
 * match ends the work; otherwise it goes through the tone curves and, in grey mode, is then
 * reduced to one grey level. Black-and-white mode takes a separate route when palettes are mapped,
 * choosing between the destination's black and white entries. The two helper structs own the
 * tables that the records under test only point to, so they must outlive each call and cannot be
 * copied.
 */
#include "raster/color_adjust.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace krpls::raster {
namespace {

using engine::Rgb;

std::string Describe(Rgb c) {
  std::string text = "(";
  text += std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue);
  return text + ")";
}

// Tone curves and remap tables owned by the test.
struct Adjustment {
  std::array<std::array<uint8_t, 256>, 3> curves{};
  std::vector<uint8_t> from;
  std::vector<uint8_t> to;
  ColorAdjustment record;

  Adjustment(const Adjustment&) = delete;
  Adjustment() {
    for (auto& curve : curves) {
      for (int v = 0; v < 256; ++v) curve[v] = static_cast<uint8_t>(v);
    }
    // The record holds raw pointers into this object's arrays, so later edits to curves take
    // effect without setting them again.
    for (int c = 0; c < 3; ++c) record.curves[c] = curves[c].data();
  }
  void Invert() {
    for (auto& curve : curves) {
      for (int v = 0; v < 256; ++v) curve[v] = static_cast<uint8_t>(255 - v);
    }
  }
  void AddPair(Rgb f, Rgb t) {
    for (uint8_t v : {f.red, f.green, f.blue}) from.push_back(v);
    for (uint8_t v : {t.red, t.green, t.blue}) to.push_back(v);
    // Set again after each pair, because growing the vectors can move their storage.
    record.remapFrom = from.data();
    record.remapTo = to.data();
    // The word carries both the switch that turns remapping on and the number of pairs, three
    // bytes to a pair.
    record.adjustWord = static_cast<uint16_t>(kAdjustRemapOn | (from.size() / 3));
  }
};

// A header with a full palette of 2^bits entries. Colours not given repeat the first one, so the
// list must not be empty.
struct PaletteHeader {
  std::vector<uint8_t> bytes;
  engine::ImageHeader header{};

  PaletteHeader(const PaletteHeader&) = delete;
  PaletteHeader(uint8_t bits, std::vector<Rgb> colours, uint16_t black, uint16_t white) {
    colours.resize(size_t{1} << bits, colours.front());
    for (Rgb c : colours) bytes.insert(bytes.end(), {c.red, c.green, c.blue});
    header.flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
    header.bitsPerPixel = bits;
    header.paletteFlags = engine::kPalettePresent;
    // Taken after the last insert, since an earlier pointer could be left dangling when the vector
    // grows.
    header.palette = bytes.data();
    header.blackIndex = black;
    header.whiteIndex = white;
  }
};

TEST(ColorAdjust, ApplyContrastToChannel) {
  struct Case {
    uint8_t value;
    double factor;
    int16_t offset;
    uint8_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The result is (value - 128) x factor + offset, truncated and held to 0..255. For 100 with
  // factor 1 and offset 153 that is -28 + 153 = 125; for 0 with factor 2 and offset 128 it is
  // -128, held at 0. A factor that is not a number gives 0.
  const Case cases[] = {
      {128, 0.3, 128, 128}, {128, 7.0, 128, 128}, {0, 2.0, 128, 0},
      {255, 2.0, 128, 255}, {100, 1.0, 153, 125}, {130, 0.75, 0, 1},  // 1.5 truncated
      {131, 0.5, 100, 101}, {0, 1e300, 0, 0},     {255, 1e300, 0, 255},
      {200, nan, 128, 0},   {10, -1.0, 0, 118},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyContrastToChannel(c.value, c.factor, c.offset), c.expected)
        << int{c.value} << " x " << c.factor << " + " << c.offset;
  }
}

TEST(ColorAdjust, RemapPairsWithinTolerance) {
  Adjustment adjust;
  adjust.Invert();
  adjust.AddPair({200, 0, 0}, {0, 0, 255});
  adjust.AddPair({201, 0, 0}, {1, 2, 3});  // shadowed near 200 by the first pair
  adjust.AddPair({10, 20, 30}, {9, 9, 9});
  struct Case {
    Rgb in;
    uint8_t mode;
    Rgb out;
  };
  // A pair matches when each channel is at most 4 away, and the first match wins. Red 204 is
  // within reach of both 200 and 201 and takes the first; 205 is 5 from the first and 4 from the
  // second. Red 195 misses both, so the inverted curves turn it into 60.
  const Case cases[] = {
      {{196, 4, 0}, kColourModeColour, {0, 0, 255}},
      {{204, 0, 4}, kColourModeColour, {0, 0, 255}},
      {{205, 0, 0}, kColourModeColour, {1, 2, 3}},       // out of the first, inside the second
      {{195, 0, 0}, kColourModeColour, {60, 255, 255}},  // no pair: through the curves
      {{14, 24, 26}, kColourModeColour, {9, 9, 9}},
      {{200, 0, 0}, kColourModeGrey, {0, 0, 255}},  // a remapped colour is not made grey
      {{15, 20, 30}, kColourModeColour, {240, 235, 225}},
  };
  for (const Case& c : cases) {
    // AdjustColor changes its argument in place, so each case works on a copy.
    Rgb colour = c.in;
    AdjustColor(adjust.record, c.mode, colour);
    EXPECT_EQ(colour, c.out) << Describe(c.in) << " mode " << int{c.mode};
  }
  // With the top bit clear the pairs are not used, though counted.
  adjust.record.adjustWord &= kAdjustRemapCountMask;
  Rgb colour{200, 0, 0};
  AdjustColor(adjust.record, kColourModeColour, colour);
  EXPECT_EQ(colour, (Rgb{55, 255, 255}));
}

TEST(ColorAdjust, CurvesAndGreyMode) {
  Adjustment identity;
  Adjustment split;
  // The third curve stays the identity, so 100 in all three channels must come out as 50, 155 and
  // 100. Mixed-up curves would show.
  for (int v = 0; v < 256; ++v) {
    split.curves[0][v] = static_cast<uint8_t>(v / 2);
    split.curves[1][v] = static_cast<uint8_t>(255 - v);
  }
  Adjustment inverted;
  inverted.Invert();
  ColorAdjustment noCurves;  // missing curves count as the identity
  struct Case {
    const char* label;
    const ColorAdjustment* adjust;
    uint8_t mode;
    Rgb in;
    Rgb out;
  };
  // Grey is worked out after the curves: inverted red is (0, 255, 255), whose grey of 178 is the
  // 150 of green plus the 28 of blue.
  const Case cases[] = {
      {"grey red", &identity.record, kColourModeGrey, {255, 0, 0}, {76, 76, 76}},
      {"grey blue", &identity.record, kColourModeGrey, {0, 0, 255}, {28, 28, 28}},
      {"grey green", &identity.record, kColourModeGrey, {0, 255, 0}, {150, 150, 150}},
      {"grey truncates", &identity.record, kColourModeGrey, {1, 1, 2}, {1, 1, 1}},
      {"grey of the curved values",
       &inverted.record,
       kColourModeGrey,
       {255, 0, 0},
       {178, 178, 178}},
      {"each channel its own curve",
       &split.record,
       kColourModeColour,
       {100, 100, 100},
       {50, 155, 100}},
      {"black and white mode uses the curves only",
       &split.record,
       kColourModeBlackWhite,
       {100, 100, 100},
       {50, 155, 100}},
      {"no curves", &noCurves, kColourModeColour, {1, 2, 3}, {1, 2, 3}},
      {"no curves, grey", &noCurves, kColourModeGrey, {255, 0, 0}, {76, 76, 76}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rgb colour = c.in;
    AdjustColor(*c.adjust, c.mode, colour);
    EXPECT_EQ(colour, c.out) << Describe(colour);
  }
}

TEST(ColorAdjust, BlackAndWhitePalettes) {
  const Rgb white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
  const Rgb darkest{10, 10, 10}, lightest{250, 250, 250};
  PaletteHeader src(2, {white, red, blue, black}, 3, 0);
  PaletteHeader dst(1, {darkest, lightest}, 0, 1);
  Adjustment adjust;
  adjust.Invert();  // not used in black-and-white mode

  std::vector<uint8_t> out(12, 0xAA);
  // The entry with the colour of the source's white entry becomes the destination's white, and all
  // others become its black. Had the curves been used, white would have been inverted.
  AdjustPalette(src.header, dst.header, out, adjust.record, kColourModeBlackWhite);
  const std::vector<uint8_t> expected{250, 250, 250, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  EXPECT_EQ(out, expected);

  struct Case {
    const char* label;
    uint16_t srcBlack, srcWhite, dstBlack, dstWhite;
    Rgb in;
    Rgb out;
  };
  // The input is compared by colour with the source's white entry, so with srcWhite 1 it is red
  // that maps to the lightest colour. When either palette's two indices are equal or one lies
  // outside the palette, the rule falls back to plain colours: exact white stays white and the
  // rest, even {254, 255, 255}, turns black.
  const Case cases[] = {
      {"source white entry", 3, 0, 0, 1, white, lightest},
      {"the source's white entry decides, not white", 3, 1, 0, 1, red, lightest},
      {"white is not the white entry", 3, 1, 0, 1, white, darkest},
      {"destination indices coincide: white", 3, 0, 1, 1, white, white},
      {"destination indices coincide: colour", 3, 0, 1, 1, red, black},
      {"source indices coincide", 2, 2, 0, 1, {254, 255, 255}, black},
      {"destination index outside its palette", 3, 0, 0, 7, white, white},
      {"source index outside its palette", 3, 9, 0, 1, blue, black},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    src.header.blackIndex = c.srcBlack;
    src.header.whiteIndex = c.srcWhite;
    dst.header.blackIndex = c.dstBlack;
    dst.header.whiteIndex = c.dstWhite;
    Rgb colour = c.in;
    MapPaletteColor(src.header, dst.header, colour, adjust.record, kColourModeBlackWhite);
    EXPECT_EQ(colour, c.out) << Describe(colour);
  }

  // Without a destination palette the black-and-white rule does not apply.
  dst.header.paletteFlags = 0;
  Rgb colour = red;
  MapPaletteColor(src.header, dst.header, colour, adjust.record, kColourModeBlackWhite);
  // The colour goes through the inverted curves instead, still in black-and-white mode.
  EXPECT_EQ(colour, (Rgb{0, 255, 255}));
}

TEST(ColorAdjust, AdjustPaletteBounds) {
  PaletteHeader src(2, {{0, 0, 0}, {10, 20, 30}, {255, 255, 255}, {1, 2, 3}}, 0, 2);
  PaletteHeader dst(2, {{0, 0, 0}}, 0, 0);
  Adjustment adjust;
  adjust.Invert();

  // Entries that do not fit the output are left out.
  std::vector<uint8_t> out(7, 0xAA);
  AdjustPalette(src.header, dst.header, out, adjust.record, kColourModeColour);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 245, 235, 225, 0xAA}));

  // From 15 bits on the palette has no entries.
  std::vector<uint8_t> untouched(12, 0xAA);
  src.header.bitsPerPixel = 15;
  AdjustPalette(src.header, dst.header, untouched, adjust.record, kColourModeColour);
  EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0xAA));
  // Back to a valid depth, so that the null palette alone is what stops the next call.
  src.header.bitsPerPixel = 2;
  src.header.palette = nullptr;
  AdjustPalette(src.header, dst.header, untouched, adjust.record, kColourModeColour);
  EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0xAA));
}

}  // namespace
}  // namespace krpls::raster
