/*
 * Runs tables of worked examples through the raster and the vector window size calculations and
 * compares the window size, the header size and the scroll bars with the expected values. A row
 * pairs an input with its result, and its label is printed when a check fails. Sources without
 * area must give an error code instead of a size. The tests share the row layout but no state, so
 * their order does not matter.
 */
#include "view/window_size.h"

#include <gtest/gtest.h>

namespace krpls::view {
namespace {

// Rows fill both structs by position, so the numbers in the tables depend on the field order of
// those structs.
struct SizeCase {
  const char* label;
  RasterWindowSizeInput in;
  RasterWindowSize expected;
};

// The row fitted to the width works out as 400 x 600 / 1200 = 200, plus 27 for 227, and 600 + 8 =
// 608. With powers of two the room is 700 wide, yet the picture is halved to 600 instead of
// filling it. A lone vertical bar gives 300 + 8 + 16 = 324, one less than the bar's full 17.
TEST(WindowSize, NewRasterWindowsTakeTheirSizeFromTheRoom) {
  // Frame allowances 8 x 27, scroll bars 17 wide.
  const SizeCase cases[] = {
      {"scaled, fits: its size", {100, 50, 100, 50, 600, 400, 8, 27, true, false, false},
       {108, 77, 100, 50, false, false}},
      {"scaled, too wide: fitted to the width, no bars",
       {1200, 400, 1200, 400, 600, 400, 8, 27, true, false, false}, {608, 227, 1200, 400, false, false}},
      {"scaled, too high: fitted to the height",
       {300, 800, 300, 800, 600, 400, 8, 27, true, false, false}, {158, 427, 300, 800, false, false}},
      {"scaled, too wide, powers of two", {1200, 400, 1200, 400, 700, 400, 8, 27, true, false, true},
       {608, 227, 1200, 400, false, false}},
      {"not scaled, fits", {100, 50, 100, 50, 600, 400, 8, 27, false, false, false},
       {108, 77, 100, 50, false, false}},
      {"not scaled, larger: both bars at the room",
       {900, 700, 900, 700, 600, 400, 8, 27, false, false, false}, {608, 427, 900, 700, true, true}},
      {"not scaled, only higher: a vertical bar widens the window",
       {300, 700, 300, 700, 600, 400, 8, 27, false, false, false}, {324, 427, 300, 700, false, true}},
      {"page in width: the header shrinks to the room's width",
       {1200, 600, 1200, 600, 600, 400, 8, 27, false, true, false}, {608, 327, 600, 300, false, false}},
      {"page in width, still too high", {1200, 1200, 1200, 1200, 600, 400, 8, 27, false, true, false},
       {608, 427, 600, 600, false, true}},
      {"a room under one pixel counts as one", {10, 10, 10, 10, 0, -5, 8, 27, true, false, false},
       {9, 28, 10, 10, false, false}},
  };
  for (const SizeCase& c : cases) {
    RasterWindowSize got{};
    // A failed calculation ends the test here, as the fields of got would mean nothing; the checks
    // below carry on, so one row can report several wrong fields.
    ASSERT_EQ(ComputeRasterWindowSize(c.in, 17, 17, &got), kOk) << c.label;
    EXPECT_EQ(got.cx, c.expected.cx) << c.label;
    EXPECT_EQ(got.cy, c.expected.cy) << c.label;
    EXPECT_EQ(got.headerWidth, c.expected.headerWidth) << c.label;
    EXPECT_EQ(got.headerHeight, c.expected.headerHeight) << c.label;
    EXPECT_EQ(got.horizontalBar, c.expected.horizontalBar) << c.label;
    EXPECT_EQ(got.verticalBar, c.expected.verticalBar) << c.label;
  }
}

TEST(WindowSize, ASourceWithoutAreaIsRefused) {
  // The room and frame are the same valid ones as above, so the zero or negative extent alone must
  // cause the refusal.
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 4}}) {
    RasterWindowSize got{};
    EXPECT_EQ(ComputeRasterWindowSize({w, h, w, h, 600, 400, 8, 27, true, false, false}, 17, 17, &got),
              kErrSourceCorrupt);
  }
}

}  // namespace
}  // namespace krpls::view

namespace krpls::view {
namespace {

// Frame allowances 8 x 27, a room of 600 x 400, bars 17 wide.
TEST(WindowSize, NewVectorWindowsKeepThePagesProportion) {
  // The free side is rounded to nearest: 200 x 300 at 400 high is 200 x 400 / 300 = 266.7, so 267,
  // and 275 with the frame. A small page is enlarged here, while the raster table keeps a small
  // picture at its size.
  const SizeCase cases[] = {
      {"wider than the room: the room's width", {300, 100, 0, 0, 600, 400, 8, 27, false, false, false},
       {608, 227, 600, 200, false, false}},
      {"higher: the room's height", {200, 300, 0, 0, 600, 400, 8, 27, false, false, false},
       {275, 427, 267, 400, false, false}},
      {"smaller than the room: still fitted to it", {30, 20, 0, 0, 600, 400, 8, 27, false, false, false},
       {608, 427, 600, 400, false, false}},
      {"page in width, higher than the room: a vertical bar", {100, 300, 0, 0, 600, 400, 8, 27, false, true, false},
       {608, 427, 600, 1800, false, true}},
      {"page in width, fits", {300, 100, 0, 0, 600, 400, 8, 27, false, true, false},
       {608, 227, 600, 200, false, false}},
  };
  for (const SizeCase& c : cases) {
    RasterWindowSize got{};
    ASSERT_EQ(ComputeVectorWindowSize(c.in, 17, &got), kOk) << c.label;
    EXPECT_EQ(got.cx, c.expected.cx) << c.label;
    EXPECT_EQ(got.cy, c.expected.cy) << c.label;
    EXPECT_EQ(got.headerWidth, c.expected.headerWidth) << c.label;
    EXPECT_EQ(got.headerHeight, c.expected.headerHeight) << c.label;
    EXPECT_EQ(got.verticalBar, c.expected.verticalBar) << c.label;
  }
  RasterWindowSize got{};
  EXPECT_EQ(ComputeVectorWindowSize({0, 10, 0, 0, 600, 400, 8, 27, false, false, false}, 17, &got),
            kErrSourceCorrupt);
}

}  // namespace
}  // namespace krpls::view
