/*
 * Checks the rectangle arithmetic behind painting a view: scaling an offset to the device, cutting
 * a hole out of a list of rectangles, bounding what other windows leave visible, finding the strip
 * a scroll uncovers and padding band rows. The functions are called with plain values and need no
 * window. Edges follow the half-open convention, so right - left is the width.
 */
#include "view/screen_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace krpls::view {
namespace {

using platform::RECT;

// The image's left and top are scaled by device size over image size: 100 * 100 / 200 = 50, and 7
// * 2 / 3 is cut to 4. An image without extent gives 0 rather than a division by zero.
TEST(ScreenGeometry, OffsetsScaleToTheDevice) {
  struct Case {
    RECT image, device;
    int32_t x, y;
  } const cases[] = {
      {{100, 50, 300, 250}, {0, 0, 100, 100}, 50, 25},  // half size
      {{10, 10, 20, 20}, {0, 0, 30, 30}, 30, 30},       // three times
      {{7, 7, 10, 10}, {0, 0, 2, 2}, 4, 4},             // truncated
      {{5, 5, 5, 5}, {0, 0, 2, 2}, 0, 0},               // empty image
  };
  for (const Case& c : cases) {
    const platform::POINT p = ScaleOffsetToDevice(c.image, c.device);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

// The caller keeps the number of rectangles within the list's capacity.
RectList ListOf(std::vector<RECT> rects) {
  RectList list;
  for (const RECT& r : rects) list.rects[static_cast<size_t>(list.count++)] = r;
  return list;
}

TEST(ScreenGeometry, SubtractingKeepsThePartsOutsideTheOverlap) {
  RectList out;
  const RectList one = ListOf({{0, 0, 100, 100}, {200, 0, 300, 10}});
  // The parts above and below keep the full width and the side parts only the overlap's height, so
  // no two parts overlap.
  EXPECT_EQ(SubtractRectFromList({40, 40, 60, 60}, one, out), 1);
  ASSERT_EQ(out.count, 5);
  EXPECT_EQ(out.rects[0], (RECT{0, 0, 100, 40}));    // above
  EXPECT_EQ(out.rects[1], (RECT{0, 60, 100, 100}));  // below
  EXPECT_EQ(out.rects[2], (RECT{0, 40, 40, 60}));    // left
  EXPECT_EQ(out.rects[3], (RECT{60, 40, 100, 60}));  // right
  EXPECT_EQ(out.rects[4], (RECT{200, 0, 300, 10}));  // clear of it
  // Covering a whole edge leaves only the non-empty parts.
  EXPECT_EQ(SubtractRectFromList({-5, -5, 50, 200}, ListOf({{0, 0, 100, 100}}), out), 1);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.rects[0], (RECT{50, 0, 100, 100}));
  EXPECT_EQ(SubtractRectFromList({0, 0, 1, 1}, RectList{}, out), 1);
  EXPECT_EQ(out.count, 0);
}

// Many holes never write past the list: the walk stops above 56 rectangles.
TEST(ScreenGeometry, SubtractingStopsBeforeTheListOverflows) {
  // The hole splits each of the 60 rectangles into a left and a right part, which would make 120.
  // Stopping early still returns 1.
  RectList in;
  for (int i = 0; i < 60; ++i)
    in.rects[static_cast<size_t>(in.count++)] = {0, 10 * i, 30, 10 * i + 9};
  RectList out;
  EXPECT_EQ(SubtractRectFromList({10, 0, 20, 600}, in, out), 1);
  EXPECT_GT(out.count, 56);
  EXPECT_LE(out.count, static_cast<int16_t>(kRectListCapacity));
}

TEST(ScreenGeometry, UncoveredBoundsOfAViewWindow) {
  const RECT client{0, 0, 200, 100};
  RECT bounds{};
  EXPECT_FALSE(UncoveredBounds(client, std::vector<RECT>{{-10, -10, 300, 300}}, &bounds));
  // Neither window covers the client alone; together they do, overlapping from 100 to 120.
  EXPECT_FALSE(
      UncoveredBounds(client, std::vector<RECT>{{0, 0, 120, 100}, {100, 0, 200, 100}}, &bounds));
  ASSERT_TRUE(UncoveredBounds(client, std::vector<RECT>{{0, 0, 120, 100}}, &bounds));
  // What stays visible is x 120 to 200, but the bounds come back moved to the origin: 80 wide,
  // starting at 0.
  EXPECT_EQ(bounds, (RECT{0, 0, 80, 100}));
  ASSERT_TRUE(UncoveredBounds(client, {}, &bounds));
  EXPECT_EQ(bounds, (RECT{0, 0, 200, 100}));
}

// A positive dx uncovers the right edge (210 - 16 = 194) and a negative one the left; dy does the
// same for bottom and top. With both set only the dx strip is returned, and with neither the whole
// rectangle.
TEST(ScreenGeometry, AScrollUncoversOneStrip) {
  const RECT r{10, 20, 210, 120};
  // Packs dx into the low word and dy into the high one. The casts to 16 bits keep the sign of a
  // negative dx out of dy: -16 becomes 0xFFF0.
  auto delta = [](int dx, int dy) {
    return static_cast<int32_t>((static_cast<uint32_t>(uint16_t(dy)) << 16) | uint16_t(dx));
  };
  struct Case {
    int dx, dy;
    RECT strip;
  } const cases[] = {
      {16, 0, {194, 20, 210, 120}}, {-16, 0, {10, 20, 26, 120}}, {0, 8, {10, 112, 210, 120}},
      {0, -8, {10, 20, 210, 28}},   {16, 8, {194, 20, 210, 120}}, {0, 0, r},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScrollExposedRect(r, delta(c.dx, c.dy)), c.strip) << c.dx << ", " << c.dy;
}

// Bits are rounded up to 16-bit words, then bytes to a multiple of four: 3 pixels of 4 bits are 12
// bits, so 1 word, 2 bytes and a stride of 4.
TEST(ScreenGeometry, BandRowStrideIsAMultipleOfFour) {
  struct Case {
    uint32_t width, bits, words, bytes, stride;
  } const cases[] = {
      {240, 1, 15, 30, 32}, {10, 24, 15, 30, 32}, {16, 8, 8, 16, 16},
      {3, 4, 1, 2, 4},      {0, 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const BandRowLayout layout = MeasureBandRow(c.width, c.bits);
    EXPECT_EQ(layout.words, c.words) << c.width << " x " << c.bits;
    EXPECT_EQ(layout.bytes, c.bytes) << c.width << " x " << c.bits;
    EXPECT_EQ(layout.stride, c.stride) << c.width << " x " << c.bits;
  }
}

}  // namespace
}  // namespace krpls::view
