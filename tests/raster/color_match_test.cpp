#include "raster/color_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "raster/band.h"

namespace krpls::raster {
namespace {

using engine::Rgb;

// A raster header with a palette of 2^bits entries; entries not given repeat entry 0.
struct PaletteHeader {
  std::vector<uint8_t> bytes;
  engine::ImageHeader header{};

  PaletteHeader(const PaletteHeader&) = delete;
  PaletteHeader(uint8_t bits, std::initializer_list<Rgb> colours)
      : PaletteHeader(bits, {colours}) {}
  PaletteHeader(uint8_t bits, const std::vector<Rgb>& colours) {
    const size_t count = size_t{1} << bits;
    bytes.resize(3 * count);
    for (size_t i = 0; i < count; ++i) {
      const Rgb c = colours[i < colours.size() ? i : 0];
      bytes[3 * i] = c.red;
      bytes[3 * i + 1] = c.green;
      bytes[3 * i + 2] = c.blue;
    }
    header.flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
    header.bitsPerPixel = bits;
    header.paletteFlags = engine::kPalettePresent;
    header.palette = bytes.data();
  }
};

std::string Describe(Rgb c) {
  std::string text = "(";
  text += std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue);
  return text + ")";
}

TEST(ColorMatch, FindNearestPaletteIndexCases) {
  struct Case {
    const char* label;
    std::vector<Rgb> palette;  // 2, 4 or 8 entries
    Rgb colour;
    uint16_t expected;
  };
  const Case cases[] = {
      {"exact colour gives its first entry",
       {{0, 0, 0}, {255, 0, 0}, {9, 9, 9}, {255, 0, 0}},
       {255, 0, 0},
       1},
      {"duplicates give the lowest index",
       {{0, 0, 0}, {50, 60, 70}, {50, 60, 70}, {50, 60, 70}},
       {52, 61, 69},
       1},
      {"a tie keeps the lower index", {{10, 0, 0}, {14, 0, 0}}, {12, 0, 0}, 0},
      {"a tie keeps the lower index, order swapped", {{14, 0, 0}, {10, 0, 0}}, {12, 0, 0}, 0},
      // +1 halves to 0 and -1 to -1, so the entry one level below the colour wins.
      {"one above A, one below B: A", {{100, 50, 50}, {102, 50, 50}}, {101, 50, 50}, 0},
      {"one above A, one below B: A, order swapped",
       {{102, 50, 50}, {100, 50, 50}},
       {101, 50, 50},
       1},
      // The colour's own entry wins over the one a level below, which also sums to 0.
      {"exact entry after one a level below", {{100, 50, 50}, {101, 50, 50}}, {101, 50, 50}, 1},
      {"exact entry after one a level below in blue and green",
       {{0, 0, 0}, {7, 49, 49}, {7, 50, 50}, {7, 50, 50}},
       {7, 50, 50},
       2},
      {"white in a grey ramp",
       {{0, 0, 0}, {85, 85, 85}, {254, 254, 254}, {255, 255, 255}},
       {255, 255, 255},
       3},
      {"green decides after red and blue", {{0, 0, 0}, {0, 200, 0}}, {0, 190, 0}, 1},
      {"blue decides", {{0, 0, 0}, {0, 0, 200}, {0, 200, 0}, {200, 0, 0}}, {0, 10, 180}, 1},
      {"an entry far off in red is skipped", {{255, 0, 0}, {0, 0, 0}}, {10, 0, 0}, 1},
      // Every sum is at least 32,767: no entry wins, not even the nearest.
      {"white far from every entry", {{20, 20, 20}, {40, 40, 40}}, {255, 255, 255}, 0},
      {"white far from every entry, black first", {{0, 0, 0}, {40, 40, 40}}, {255, 255, 255}, 0},
      // Halved differences 125, 121 and 50: a sum of 32,766 wins.
      {"a sum of 32,766 wins", {{0, 0, 0}, {5, 13, 155}}, {255, 255, 255}, 1},
      {"a sum of 32,768 does not", {{255, 255, 255}, {255, 255, 0}}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint8_t bits = c.palette.size() == 2 ? 1 : c.palette.size() == 4 ? 2 : 3;
    PaletteHeader p(bits, c.palette);
    EXPECT_EQ(FindNearestPaletteIndex(c.colour, p.header), c.expected);
    // The callback form searches the destination and ignores the source.
    PaletteHeader other(1, {{1, 2, 3}, {255, 255, 255}});
    EXPECT_EQ(FindNearestPaletteIndexCb(c.colour, other.header, p.header), c.expected);
  }
}

TEST(ColorMatch, FindNearestPaletteIndexDepthLimits) {
  // Bits 0: one entry, always index 0.
  PaletteHeader single(0, {{200, 10, 10}});
  EXPECT_EQ(FindNearestPaletteIndex({0, 0, 0}, single.header), 0);
  // From 15 bits on nothing is read: the three bytes here would be overrun otherwise.
  std::array<uint8_t, 3> tiny{};
  engine::ImageHeader wide{};
  wide.palette = tiny.data();
  wide.paletteFlags = engine::kPalettePresent;
  for (uint8_t bits : {15, 16, 24, 32}) {
    wide.bitsPerPixel = bits;
    EXPECT_EQ(FindNearestPaletteIndex({0, 0, 0}, wide), 0) << int{bits};
    EXPECT_EQ(NearestPaletteEntryExact({0, 0, 0}, wide), 0) << int{bits};
  }
  engine::ImageHeader none{};
  none.bitsPerPixel = 8;
  EXPECT_EQ(FindNearestPaletteIndex({9, 9, 9}, none), 0);
  EXPECT_EQ(NearestPaletteEntryExact({9, 9, 9}, none), 0);
}

// The early exits only skip entries that cannot win: the result is the first entry equal
// to the colour, else the first entry with the smallest full halved distance when that is
// below 32,767, else 0.
TEST(ColorMatch, FindNearestPaletteIndexAgreesWithFullDistances) {
  std::mt19937 rng(7);
  const auto byte = [&] { return static_cast<uint8_t>(rng()); };
  for (int round = 0; round < 20; ++round) {
    std::vector<Rgb> palette(256);
    // Few distinct levels make many ties.
    for (Rgb& c : palette) c = {uint8_t(byte() & 0xE0), uint8_t(byte() & 0xE0), uint8_t(byte())};
    if (round % 4 == 0) palette.resize(16);
    PaletteHeader p(palette.size() == 16 ? 4 : 8, palette);
    for (int k = 0; k < 200; ++k) {
      // Every fourth colour is an entry's own, or one level above an entry in a component.
      Rgb colour{byte(), byte(), byte()};
      if (k % 4 == 0) colour = palette[byte() % palette.size()];
      if (k % 8 == 0 && colour.blue < 255) ++colour.blue;
      uint32_t best = 32767;
      uint16_t expected = 0;
      for (size_t i = 0; i < palette.size(); ++i) {
        const uint32_t d = RgbDistanceHalved(colour, palette[i]);
        if (d < best) {
          best = d;
          expected = static_cast<uint16_t>(i);
        }
      }
      const auto exact = std::find_if(palette.begin(), palette.end(), [&](Rgb c) {
        return c.red == colour.red && c.green == colour.green && c.blue == colour.blue;
      });
      if (exact != palette.end()) expected = static_cast<uint16_t>(exact - palette.begin());
      ASSERT_EQ(FindNearestPaletteIndex(colour, p.header), expected) << Describe(colour);
    }
  }
}

TEST(ColorMatch, Distances) {
  struct Case {
    Rgb a, b;
    uint16_t halved;
  };
  const Case cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 49152},  // -255 halves to -128
      {{255, 255, 255}, {0, 0, 0}, 48387},  // +255 halves to 127
      {{1, 0, 0}, {0, 0, 0}, 0},
      {{0, 0, 0}, {1, 0, 0}, 1},
      {{10, 20, 30}, {4, 30, 29}, 9 + 25 + 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RgbDistanceHalved(c.a, c.b), c.halved) << Describe(c.a) << Describe(c.b);
  }
  EXPECT_EQ(RgbDistanceSquared({-1, 300, 5}, {1, 255, 5}), 4 + 2025);
  // Far outside 0..255 the sum no longer fits 32 bits; it is held, not wrapped.
  EXPECT_EQ(RgbDistanceSquared({-32768, -32768, -32768}, {255, 255, 255}), INT32_MAX);
}

TEST(ColorMatch, NearestPaletteEntryExact) {
  PaletteHeader greys(2, {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}});
  EXPECT_EQ(NearestPaletteEntryExact({128, 128, 128}, greys.header), 2);
  EXPECT_EQ(NearestPaletteEntryExact({127, 127, 127}, greys.header), 1);
  EXPECT_EQ(NearestPaletteEntryExact({-40, 300, 128}, greys.header), 2);
  PaletteHeader tie(1, {{10, 10, 10}, {12, 12, 12}});
  EXPECT_EQ(NearestPaletteEntryExact({11, 11, 11}, tie.header), 0);
  // Nothing within 4,000,000: index 0, though entry 1 is nearer.
  PaletteHeader whiteBlack(1, {{255, 255, 255}, {0, 0, 0}});
  EXPECT_EQ(NearestPaletteEntryExact({-2000, -2000, -2000}, whiteBlack.header), 0);
  // A wrapped 32-bit sum would turn negative and win.
  EXPECT_EQ(NearestPaletteEntryExact({-32768, -32768, -32768}, whiteBlack.header), 0);
}

TEST(ColorMatch, TableLookups) {
  std::vector<uint8_t> greyMap(kGrayMapBytes);
  for (size_t i = 0; i < greyMap.size(); ++i) greyMap[i] = static_cast<uint8_t>(255 - i);
  std::vector<uint8_t> inverse(kInverseColorMapBytes);
  for (size_t i = 0; i < inverse.size(); ++i) inverse[i] = static_cast<uint8_t>(i * 7 + i / 256);

  struct Case {
    const char* label;
    ColorLookupFn lookup;
    const uint8_t* table;
    SignedRgb colour;
    uint32_t cell;  // entry of the table expected
  };
  const Case cases[] = {
      {"grey: red above 255", LookupGrayIndex, greyMap.data(), {300, 0, 0}, 255},
      {"grey: red below 0", LookupGrayIndex, greyMap.data(), {-3, 100, 100}, 0},
      {"grey: green and blue unread", LookupGrayIndex, greyMap.data(), {77, -500, 900}, 77},
      {"inverse: two negatives give entry 0", LookupInverseColor, inverse.data(), {-5, -5, 200}, 0},
      {"inverse: red and blue negative", LookupInverseColor, inverse.data(), {255, -1, -1}, 0},
      {"inverse: one negative is held at 0",
       LookupInverseColor,
       inverse.data(),
       {-5, 20, 200},
       InverseColorCell(0, 20, 200)},
      {"inverse: above 255 held", LookupInverseColor, inverse.data(), {300, 256, 1000}, 32767},
      {"inverse: cell layout",
       LookupInverseColor,
       inverse.data(),
       {8, 16, 255},
       (1 << 10) | (2 << 5) | 31},
      {"inverse: low bits ignored",
       LookupInverseColor,
       inverse.data(),
       {15, 23, 7},
       (1 << 10) | (2 << 5) | 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.lookup(c.table, c.colour), c.table[c.cell]);
  }
}

TEST(ColorMatch, InverseColorRowMatchesPerPixelLookup) {
  std::vector<uint8_t> inverse(kInverseColorMapBytes);
  std::mt19937 rng(3);
  for (uint8_t& v : inverse) v = static_cast<uint8_t>(rng());
  constexpr size_t kPixels = 1000;
  std::vector<uint8_t> row(4 * kPixels + 3);  // a partial pixel at the end is not mapped
  for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> indices(kPixels + 5, 0xEE);

  EXPECT_EQ(LookupInverseColorRow(inverse.data(), row, indices), kPixels);
  for (size_t x = 0; x < kPixels; ++x) {
    const SignedRgb colour{row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    ASSERT_EQ(indices[x], LookupInverseColor(inverse.data(), colour)) << x;
  }
  EXPECT_EQ(indices[kPixels], 0xEE);

  // A shorter index row limits the pixels mapped.
  std::vector<uint8_t> shortRow(10, 0xEE);
  EXPECT_EQ(LookupInverseColorRow(inverse.data(), row, std::span(shortRow).first(7)), 7u);
  EXPECT_EQ(shortRow[7], 0xEE);
}

TEST(ColorMatch, InvertBandData) {
  struct Case {
    size_t payloadBytes;
    size_t invertedBytes;  // of the data after the band header
  };
  const Case cases[] = {{0, 0}, {5, 0}, {12, 0}, {13, 0}, {12 + 7, 6}, {12 + 8, 8}, {12 + 29, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE("payload " + std::to_string(c.payloadBytes));
    std::vector<uint8_t> payload(c.payloadBytes);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 1);
    const std::vector<uint8_t> before = payload;
    InvertBandData(payload);
    for (size_t i = 0; i < payload.size(); ++i) {
      const bool inverted = i >= kBandHeaderBytes && i < kBandHeaderBytes + c.invertedBytes;
      ASSERT_EQ(payload[i], inverted ? uint8_t(~before[i]) : before[i]) << i;
    }
  }
}

}  // namespace
}  // namespace krpls::raster
