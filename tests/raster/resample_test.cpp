/*
 * Checks the row resamplers at 24, 8, 4 and 1 bits, and the reduction of 1-bit rows to 8-bit grey,
 * on rows small enough to work out by hand. A source row is made as plain pixel values, packed to
 * the depth under test, resampled through a function pointer, then unpacked and compared with the
 * source pixels the case names. Guard bytes lie behind the output or fill it beforehand, so a
 * write past the end, or one where nothing should be written, shows up as a changed byte.
 */
#include "raster/resample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krpls::raster {
namespace {

using Resampler = void (*)(const uint8_t*, uint8_t*, int16_t, int16_t);

struct Depth {
  const char* name;
  Resampler resample;
  unsigned bits;
};

const Depth kDepths[] = {
    {"24", ResampleRow24, 24},
    {"8", ResampleRow8, 8},
    {"4", ResampleRow4, 4},
    {"1", ResampleRow1, 1},
};

// Sub-byte rows round up to whole bytes: three 4-bit pixels are 12 bits, (12 + 7) / 8 = 2 bytes.
size_t RowBytes(unsigned bits, size_t width) {
  return bits >= 8 ? width * (bits / 8) : (width * bits + 7) / 8;
}

// Pixels packed the way the rows hold them: 24-bit as three bytes, sub-byte pixels
// from the most significant end.
std::vector<uint8_t> Pack(unsigned bits, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> row(RowBytes(bits, pixels.size()));
  for (size_t x = 0; x < pixels.size(); ++x) {
    const uint32_t v = pixels[x];
    if (bits == 24) {
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    } else if (bits == 8) {
      row[x] = static_cast<uint8_t>(v);
    } else {
      const size_t bit = x * bits;
      // The OR relies on the row starting as zeros. At 4 bits pixel 0 is shifted by 8 - 4 - 0 = 4
      // into the high half and pixel 1 by 0 into the low half.
      row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
    }
  }
  return row;
}

std::vector<uint32_t> Unpack(unsigned bits, const std::vector<uint8_t>& row, size_t width) {
  std::vector<uint32_t> pixels(width);
  for (size_t x = 0; x < width; ++x) {
    if (bits == 24) {
      pixels[x] = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    } else if (bits == 8) {
      pixels[x] = row[x];
    } else {
      const size_t bit = x * bits;
      pixels[x] = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
  }
  return pixels;
}

// Distinct values per depth, neighbours always differing.
std::vector<uint32_t> Pixels(unsigned bits, size_t width) {
  std::vector<uint32_t> pixels(width);
  for (size_t x = 0; x < width; ++x) {
    pixels[x] = bits == 1 ? x & 1 : bits == 4 ? (x * 5 + 3) & 15 : (x * 0x3B5D1 + 7) & 0xFFFFFF;
    if (bits == 8) pixels[x] &= 0xFF;
  }
  return pixels;
}

// Has both set and clear bits, so filling with zeros or with ones changes it.
constexpr uint8_t kGuard = 0xA5;

TEST(ResampleRow, RepeatsAndDropsWholePixels) {
  struct Case {
    const char* label;
    int16_t s;
    int16_t d;
    // Each list is x * s / d rounded down: 7 to 3 gives 0, 7 / 3 = 2 and 14 / 3 = 4.
    std::vector<size_t> picked;  // source pixel of each destination pixel
  };
  const Case cases[] = {
      {"equal widths copy", 5, 5, {0, 1, 2, 3, 4}},
      {"3 to 7 gives AAABBCC", 3, 7, {0, 0, 0, 1, 1, 2, 2}},
      {"7 to 3 keeps 0, 2, 4", 7, 3, {0, 2, 4}},
      {"2 to 3", 2, 3, {0, 0, 1}},
      {"one pixel to nine", 1, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"17 to 2", 17, 2, {0, 8}},
  };
  for (const Depth& depth : kDepths) {
    for (const Case& c : cases) {
      const std::string label = std::string(depth.name) + " bits: " + c.label;
      const std::vector<uint32_t> source = Pixels(depth.bits, static_cast<size_t>(c.s));
      const std::vector<uint8_t> row = Pack(depth.bits, source);
      const size_t bytes = RowBytes(depth.bits, static_cast<size_t>(c.d));
      // Filled with ones and a guard behind: the routine must clear what it writes and
      // stay inside its row.
      std::vector<uint8_t> out(bytes + 4, 0xFF);
      std::fill(out.begin() + static_cast<ptrdiff_t>(bytes), out.end(), kGuard);
      depth.resample(row.data(), out.data(), c.s, c.d);
      std::vector<uint32_t> expected;
      for (size_t i : c.picked) expected.push_back(source[i]);
      EXPECT_EQ(Unpack(depth.bits, out, static_cast<size_t>(c.d)), expected) << label;
      for (size_t i = bytes; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << label;
      const size_t usedBits = static_cast<size_t>(c.d) * depth.bits;
      if (depth.bits < 8 && usedBits % 8 != 0) {
        // Three 4-bit pixels use 12 bits, so the mask is 0xFF >> 4 = 0x0F. A row that ends on a
        // byte boundary is left out above, because its mask of 0xFF would cover real pixels.
        const auto tail = static_cast<uint8_t>(0xFF >> (usedBits % 8));
        EXPECT_EQ(out[bytes - 1] & tail, 0) << label << ": the last byte's unused bits";
      }
    }
  }
}

TEST(ResampleRow, WidthsOfZeroOrLessWriteNothing) {
  const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // One width of each pair is zero or negative while the other is usable, so each of the two
  // checks has to hold alone.
  const std::pair<int16_t, int16_t> widths[] = {{0, 4}, {-3, 4}, {4, 0}, {4, -1}};
  for (const Depth& depth : kDepths) {
    for (const auto& [s, d] : widths) {
      std::vector<uint8_t> out(16, kGuard);
      depth.resample(source, out.data(), s, d);
      EXPECT_EQ(out, std::vector<uint8_t>(16, kGuard)) << depth.name << " " << s << " to " << d;
    }
    std::vector<uint8_t> grey(16, kGuard);
    ShrinkRow1ToGray8(source, grey.data(), 0, 4);
    EXPECT_EQ(grey, std::vector<uint8_t>(16, kGuard));
  }
}

TEST(ShrinkRow1ToGray8, CountsTheBitsUnderEachPixel) {
  struct Case {
    const char* label;
    std::vector<uint8_t> row;
    int16_t s;
    int16_t d;
    // Set bits times 255 over the group size, rounded down: one of two gives 127, four of sixteen
    // give 63.
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"alternating bits halved", {0xAA, 0xAA}, 16, 8, std::vector<uint8_t>(8, 127)},
      {"all set", {0xFF, 0xC0}, 10, 3, {255, 255, 255}},
      {"groups of 3, 2 and 2 bits", {0xE4}, 7, 3, {255, 0, 127}},
      {"equal widths give 0 and 255", {0xA0}, 3, 3, {255, 0, 255}},
      {"whole row to one pixel", {0xF0, 0x00}, 16, 1, {63}},
      {"wider repeats the level", {0x80}, 2, 4, {255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(static_cast<size_t>(c.d) + 2, kGuard);
    ShrinkRow1ToGray8(c.row.data(), out.data(), c.s, c.d);
    std::vector<uint8_t> expected = c.expected;
    expected.push_back(kGuard);
    expected.push_back(kGuard);
    EXPECT_EQ(out, expected) << c.label;
  }
}

}  // namespace
}  // namespace krpls::raster
