/*
 * Checks the reduction of 1-bit images to grey, from the test whether it applies to the finished
 * rows. ReduceBilevelToGrey pulls source rows through one callback and hands a grey row to the
 * other for each whole group of rows. Bilevel supplies both from memory and logs them, so the
 * tests see what was read as well as what came out.
 */
#include "view/scaled_grey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace krpls::view {
namespace {

using platform::RECT;

// The factor is the truncated quotient on each axis: 801 / 50 and 603 / 37 both give 16 and are
// accepted, while 4 against 2 is refused.
TEST(ScaledGrey, OnlyEqualPowerOfTwoReductionsOfBilevelImages) {
  struct Case {
    int16_t bits;
    RECT source, destination;
    bool grey;
  } const cases[] = {
      {1, {0, 0, 800, 600}, {0, 0, 200, 150}, true},
      {1, {0, 0, 800, 600}, {0, 0, 200, 300}, false},  // 4 across, 2 down
      {8, {0, 0, 800, 600}, {0, 0, 200, 150}, false},
      {1, {0, 0, 800, 600}, {0, 0, 800, 600}, false},
      {1, {0, 0, 640, 480}, {0, 0, 20, 15}, false},  // 32 is too far
      {1, {0, 0, 801, 603}, {0, 0, 50, 37}, true},   // 16, the shift drops the rest
      {1, {0, 0, 800, 600}, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanShowScaledToGrey(c.bits, c.source, c.destination), c.grey)
        << c.bits << " bits to " << c.destination.right << " x " << c.destination.bottom;
  }
}

TEST(ScaledGrey, GroupSumsCountSetBitsHighFirst) {
  const uint8_t row[] = {0xC1, 0x0F};  // 1100 0001, 0000 1111
  // Starting at 1 shows that the sums are added to what is there, so several rows can share one
  // buffer: the first pair, 11, gives 1 + 2 = 3.
  std::vector<uint16_t> acc(8, 1);
  SumBits2To1(row, acc.data(), 16);
  EXPECT_EQ(acc, (std::vector<uint16_t>{3, 1, 1, 2, 1, 1, 3, 3}));
  acc.assign(4, 0);
  SumBits4To1(row, acc.data(), 16);
  EXPECT_EQ(acc, (std::vector<uint16_t>{2, 1, 0, 4}));
  acc.assign(2, 0);
  SumBits8To1(row, acc.data(), 16);
  EXPECT_EQ(acc, (std::vector<uint16_t>{3, 4}));
  acc.assign(1, 0);
  // Nine pixels still take in the whole group of 16: the first nine hold 3 set bits, yet the sum
  // is 3 + 4 = 7.
  SumBits16To1(row, acc.data(), 9);
  EXPECT_EQ(acc, (std::vector<uint16_t>{7}));
}

TEST(ScaledGrey, RampRunsBetweenThePaletteColours) {
  const uint8_t black[] = {0, 0, 0}, white[] = {255, 255, 255}, red[] = {255, 0, 0};
  const auto ramp = BuildGreyRamp(black, white);
  EXPECT_EQ(ramp[0], 0);
  // Each level takes three bytes. Level 0 is the first colour passed and level 255 the second,
  // whichever is lighter.
  EXPECT_EQ(ramp[3 * 127], 127);
  EXPECT_EQ(ramp[3 * 255 + 2], 255);
  const auto reverse = BuildGreyRamp(white, red);
  EXPECT_EQ(reverse[3 * 255 + 0], 255);
  EXPECT_EQ(reverse[3 * 255 + 1], 0);
  EXPECT_EQ(reverse[3 * 0 + 1], 255);
  EXPECT_EQ(FirstSourceByte(3, 0), 1);
  EXPECT_EQ(FirstSourceByte(16, 8), 1);
}

// A source of rows given as bit strings; records which rows were read.
struct Bilevel {
  explicit Bilevel(std::vector<std::vector<uint8_t>> r) : rows(std::move(r)) {}
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int32_t> read;
  std::vector<std::vector<uint8_t>> grey;

  int Reduce(const RECT& source, int32_t width) {
    return ReduceBilevelToGrey(
        source, width,
        [&](int32_t y, uint8_t* bytes) {
          // Logged before the range test, so an attempt to read a missing row shows up too.
          read.push_back(y);
          if (y < 0 || y >= static_cast<int32_t>(rows.size())) return false;
          std::copy(rows[y].begin(), rows[y].end(), bytes);
          return true;
        },
        [&](const uint8_t* g, int32_t w) {
          grey.emplace_back(g, g + w);
          return 0;
        });
  }
};

// A level is 255 times the set share, truncated: 1 of 4 gives 63. In 0x44 pixels 1 and 5 are set,
// which fall in blocks 0 and 2.
TEST(ScaledGrey, BlocksBecomeTheShareOfSetPixels) {
  struct Case {
    int factor;
    std::vector<std::vector<uint8_t>> rows;  // 16 pixels wide
    std::vector<uint8_t> grey;
  } const cases[] = {
      // 2 x 2: one pixel in each of the first four blocks, anywhere in it.
      {2, {{0x80, 0x00}, {0x10, 0x00}}, {63, 63, 0, 0, 0, 0, 0, 0}},
      {2, {{0x00, 0x00}, {0x44, 0x00}}, {63, 0, 63, 0, 0, 0, 0, 0}},
      // 4 x 4: all 16 set, then 8 of 16.
      {4, {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0xF0, 0}}, {255, 0, 0, 0}},
      {4, {{0xF0, 0}, {0xF0, 0}, {0x00, 0}, {0x00, 0}}, {127, 0, 0, 0}},
      {16, std::vector<std::vector<uint8_t>>(16, {0xFF, 0xFF}), {255}},
  };
  for (const Case& c : cases) {
    Bilevel image(c.rows);
    const RECT source{0, 0, 16, static_cast<int32_t>(c.rows.size())};
    ASSERT_EQ(image.Reduce(source, 16 / c.factor), 0) << "factor " << c.factor;
    ASSERT_EQ(image.grey.size(), 1u) << "factor " << c.factor;
    EXPECT_EQ(image.grey[0], c.grey) << "factor " << c.factor;
  }
}

// Seven rows at factor 2: three whole groups, row 6 (the partial group) is never read
// and gives no row; nothing at or past the bottom is read.
TEST(ScaledGrey, APartialGroupAtTheBottomReadsNothingPastIt) {
  Bilevel image(std::vector<std::vector<uint8_t>>(7, {0xFF, 0xFF}));
  ASSERT_EQ(image.Reduce({0, 0, 16, 7}, 8), 0);
  EXPECT_EQ(image.grey.size(), 3u);
  EXPECT_EQ(image.read, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));

  // Ten rows exist, so a read past the bottom at 7 would succeed and show only in the list of
  // reads.
  Bilevel inner(std::vector<std::vector<uint8_t>>(10, {0xFF, 0xFF}));
  ASSERT_EQ(inner.Reduce({0, 2, 16, 7}, 4), 0);  // five rows, factor 4
  EXPECT_EQ(inner.read, (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(inner.grey.size(), 1u);
}

TEST(ScaledGrey, FailuresStopTheReduction) {
  Bilevel image(std::vector<std::vector<uint8_t>>(4, {0xFF, 0xFF}));
  EXPECT_EQ(image.Reduce({0, 0, 16, 4}, 5), -1025);  // factor 3
  EXPECT_EQ(image.Reduce({0, 0, 16, 4}, 16), -1025);
  EXPECT_EQ(image.Reduce({0, 0, 16, 4}, 0), -1025);
  // All three widths were refused before the first read.
  EXPECT_TRUE(image.read.empty());
  // Rows 2 and 3 are already delivered as one grey row when row 4 fails; the failure takes nothing
  // back.
  EXPECT_EQ(image.Reduce({0, 2, 16, 6}, 8), -1);  // rows 4 and 5 are not there
  EXPECT_EQ(image.grey.size(), 1u);
  int calls = 0;
  // Four rows hold two groups, so a single call shows that a non-zero result from the consumer
  // stops the run and is returned unchanged.
  EXPECT_EQ(ReduceBilevelToGrey(
                {0, 0, 16, 4}, 8, [](int32_t, uint8_t*) { return true; },
                [&](const uint8_t*, int32_t) {
                  ++calls;
                  return -1104;
                }),
            -1104);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace krpls::view
