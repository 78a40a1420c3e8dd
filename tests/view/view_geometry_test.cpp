/*
 * Checks the coordinate arithmetic of a view with plain numbers, without a window, a view object
 * or a fixture. Most tests run a table of inputs and expected results through one function and
 * print the input when a row fails. The later tests build on the earlier rules: fitting repeats
 * the zoom steps, and the rounded rectangle repeats the rounding away from zero. Functions that
 * change their arguments get local copies, so the order of calls inside such a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "view/view_geometry.h"

namespace krpls::view {
namespace {

using platform::RECT;

TEST(ViewGeometryTest, RoundingGoesHalfAwayFromZeroAndStaysInRange) {
  struct Case {
    double x;
    double expected;
  };
  // The first row must name Case so that the list's type can be deduced; the others may then use
  // bare braces. Beyond the 32-bit range the result stops at the nearest limit, and NaN gives 0.
  for (const Case& c : {Case{-2.5, -3}, {2.5, 3}, {-0.4, 0}, {0.49, 0}, {1e12, 2147483647.0},
                        {-1e12, -2147483648.0}, {NAN, 0}}) {
    EXPECT_EQ(RoundHalfAwayFromZero(c.x), c.expected) << c.x;
  }
}

TEST(ViewGeometryTest, ZoomSnapsToPowersOfTwo) {
  struct Case {
    double ratio;
    double expected;
  };
  // The turning point is no fixed multiple of a step: 2.5 is 1.25 times 2 and goes up to 4, while
  // 0.7 is 1.4 times 0.5 and goes down. Results stay within 1/8192 and 8192, so a ratio of 0 still
  // gives a usable zoom.
  for (const Case& c : {Case{1, 1}, {3, 4}, {2.4, 2}, {2.5, 4}, {0.3, 0.25}, {0.7, 0.5},
                        {0.8, 1}, {20000, 8192}, {8192, 8192}, {0, 1.0 / 8192}, {1e-9, 1.0 / 8192}}) {
    EXPECT_DOUBLE_EQ(SnapZoomToStep(c.ratio), c.expected) << c.ratio;
  }
}

TEST(ViewGeometryTest, FittedSizesSnapToZoomSteps) {
  struct Case {
    int32_t image;
    int32_t box;
    int32_t expected;
  };
  // The result is the image times the snapped ratio of box to image, so it may exceed the box:
  // 150/100 snaps to 2 and gives 200, 300/1000 snaps to 0.25 and gives 250.
  for (const Case& c : {Case{100, 0, 0}, {100, 150, 200}, {100, 140, 100}, {100, 350, 400},
                        {1000, 300, 250}, {1000, 600, 500}, {1000, 800, 1000},
                        // a box 8192 times the image or more is taken as it is
                        {1, 10000, 10000}, {2, 16384, 16384},
                        // an empty image has no ratio to divide by
                        {0, 300, 300}, {0, 0, 0}}) {
    EXPECT_EQ(SnapFitToZoomStep(c.image, c.box), c.expected) << c.image << " " << c.box;
  }
}

TEST(ViewGeometryTest, ClampKeepsTheVisibleWindowOnThePage) {
  // Origin, then size: the page spans x 10 to 310 and y 20 to 220. A window at 211 of width 100
  // would end at 311, hence 210.
  const PageBounds page{10, 20, 300, 200};
  struct Case {
    VisibleWindow in;
    VisibleWindow expected;
  };
  const Case cases[] = {
      // larger than the page: the whole page, origin included
      {{0, 0, 400, 100}, {10, 20, 300, 200}},
      {{50, 50, 100, 250}, {10, 20, 300, 200}},
      // one past the right edge: pulled back so the edges meet
      {{211, 30, 100, 100}, {210, 30, 100, 100}},
      // above and left of the page
      {{0, 0, 100, 100}, {10, 20, 100, 100}},
      // below the page
      {{20, 150, 100, 100}, {20, 120, 100, 100}},
      // inside: untouched, fractions kept
      {{50.5, 40.25, 100, 100}, {50.5, 40.25, 100, 100}},
  };
  for (const Case& c : cases) {
    VisibleWindow w = c.in;
    ClampWindowToPage(page, w, nullptr);
    EXPECT_DOUBLE_EQ(w.x0, c.expected.x0) << c.in.x0 << "," << c.in.y0;
    EXPECT_DOUBLE_EQ(w.y0, c.expected.y0) << c.in.x0 << "," << c.in.y0;
    EXPECT_DOUBLE_EQ(w.w, c.expected.w);
    EXPECT_DOUBLE_EQ(w.h, c.expected.h);
  }
}

TEST(ViewGeometryTest, ClampOfAGivenRectangleReturnsTheWindowsNewRectangle) {
  const PageBounds page{0, 0, 300, 200};
  VisibleWindow w{0, 0, 100, 100};
  RECT r{250, 0, 350, 100};  // the rectangle is tested, not the window
  ClampWindowToPage(page, w, &r);
  // The tested rectangle ends at 350, 50 past the page, and that shift is applied to the window at
  // 0, even though it takes the window off the page.
  EXPECT_DOUBLE_EQ(w.x0, -50);
  EXPECT_EQ(r, (RECT{-50, 0, 50, 100}));

  // One unit wider than the page is enough to replace the window with the whole page.
  RECT big{0, 0, 301, 10};
  ClampWindowToPage(page, w, &big);
  EXPECT_EQ(big, (RECT{0, 0, 300, 200}));
}

TEST(ViewGeometryTest, ThumbsSitAtTheRangeEndsAndInProportionBetween) {
  struct Case {
    double origin;
    double extent;
    int32_t expected;
  };
  // a page of 1000 at 0, a range of 0..400
  for (const Case& c : {Case{0, 200, 0}, {-5, 200, 0}, {800, 200, 400}, {900, 200, 400},
                        {400, 200, 200}, {100, 200, 50}}) {
    EXPECT_EQ(ScrollThumbPosition(c.origin, c.extent, 0, 1000, 0, 400), c.expected) << c.origin;
  }
}

TEST(ViewGeometryTest, RescaleOfAnEmptyClientLeavesTheExtent) {
  EXPECT_DOUBLE_EQ(RescaleExtent(200, 400, 300), 150);
  // The extent scales by new over old client size; an old size of 0 would divide by zero.
  EXPECT_DOUBLE_EQ(RescaleExtent(200, 0, 300), 200);
}

TEST(ViewGeometryTest, AnglesComeIntoOneTurn) {
  struct Case {
    double in;
    double expected;
  };
  // The remainder keeps the sign of the input, so -450 becomes -90 and not 270. For 1e300 only
  // finiteness is checked.
  for (const Case& c : {Case{360, 0}, {-360, 0}, {-450, -90}, {450, 90}, {720, 0}, {90, 90},
                        {-359, -359}, {1e300, 0}}) {
    const double a = NormaliseViewAngle(c.in);
    EXPECT_TRUE(std::isfinite(a));
    if (c.in != 1e300) {
      EXPECT_DOUBLE_EQ(a, c.expected) << c.in;
    }
  }
}

TEST(ViewGeometryTest, TurningAndSolvingUndoEachOther) {
  const double a = 30 * kRadiansPerDegree;
  const double s = std::sin(a), c = std::cos(a);
  double w = 200, h = 100;
  RotatedExtent(s, c, w, h);
  // The last argument is the height over the width of the unturned extent, 100/200.
  SolveAxisScale(s, c, w, h, 0.5);
  EXPECT_NEAR(w, 200, 1e-9);
  EXPECT_NEAR(h, 100, 1e-9);

  double x = 10, y = 0;
  RotatePointSinCos(1, 0, x, y);  // a quarter turn
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, -10, 1e-12);
}

TEST(ViewGeometryTest, NearFortyFiveDegreesTheAspectDecides) {
  const double a = 44 * kRadiansPerDegree;
  const double s = std::sin(a), c = std::cos(a);
  double P = 300, Q = 300, k = 0.5;
  // Inverting the rotation divides by cos 2a, only about 0.035 here. The plain solution would make
  // both sides about 212, a ratio of 1, so reaching 0.5 shows that the given aspect took over.
  SolveAxisScale(s, c, P, Q, k);
  ASSERT_TRUE(std::isfinite(P) && std::isfinite(Q));
  EXPECT_NEAR(Q / P, k, 1e-9);
  EXPECT_NEAR(P * c + Q * s, 300, 1e-9);  // the turned width is kept
}

TEST(ViewGeometryTest, WindowRectanglesTruncateOrRound) {
  const VisibleWindow w{1.5, -1.5, 10.4, 2.6};
  // The right edge, 1.5 + 10.4 = 11.9, becomes 11 when cut and 12 when rounded; the top, -1.5,
  // becomes -1 and -2.
  EXPECT_EQ(TruncatedWindowRect(w), (RECT{1, -1, 11, 1}));
  EXPECT_EQ(RoundedWindowRect(w), (RECT{2, -2, 12, 1}));
}

}  // namespace
}  // namespace krpls::view
