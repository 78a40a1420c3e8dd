/*
 * Checks when curves, arcs and ellipses are passed on as they are and when they are broken into
 * lines or a polygon, and into how many. The declared destination decides this together with the
 * figure's shape, its rotation and the clip rectangle. Cases reopen the pipeline with a new
 * destination, feed one figure and count the records by number. The current point in the context
 * links the figures: an arc starts from it, and the tests check where a curve or ellipse leaves
 * it.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/vector/pipeline_test_support.h"
#include "vector/pipeline_handlers.h"

namespace krpls::testvector {
namespace {

using engine::FormatPoint;

class CurveTest : public PipelineTest {
 protected:
  void OpenFor(std::vector<DeclaredOp> destination) {
    DeclareOps({Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::CubicCurve),
                Declare(GraphicalOp::QuadraticCurve), Declare(GraphicalOp::Arc),
                Declare(GraphicalOp::Pie), Declare(GraphicalOp::Ellipse)},
               std::move(destination));
    Open();
  }
  // Flags and environment have to be changed before this call to count for the new pipeline. Tests
  // also use it as their first step, so Close() has to accept that OpenFor() has not run yet.
  void Reopen(std::vector<DeclaredOp> destination) {
    Close();
    OpenFor(std::move(destination));
  }
  Result FeedCubic(std::array<FormatPoint, 4> p) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildCubicCurve(engine::kFormatI16, p, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::CubicCurve), payload);
  }
  // The record holds angles and radii but no position, so tests set ctx_->current before feeding
  // an arc.
  Result FeedArc(uint16_t rotation, uint16_t start, uint16_t end, double rx, double ry) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildArc(engine::kFormatI16, {rotation, 0, start, end, {rx, ry}}, &payload),
              kOk);
    return Feed(MakeOpWord(GraphicalOp::Arc), payload);
  }
  // The centre is fixed at (500, 500); the clip test relies on this to make the rectangle cut the
  // figure.
  Result FeedEllipse(uint16_t rotation, double rx, double ry) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildEllipse(engine::kFormatI16, {rotation, 0, {rx, ry}, {500, 500}}, &payload),
              kOk);
    return Feed(MakeOpWord(GraphicalOp::Ellipse), payload);
  }
  // Compares the bare operator number, not the whole word. The tests pass 2 for lines, 3 for
  // polygons, 7 for arcs and 56 for ellipses.
  size_t CountOf(uint16_t op) const {
    size_t n = 0;
    for (const auto& item : Out()) n += engine::OpNumber(item.op) == op;
    return n;
  }
};

// Contains no curve record, so each figure fed has to be broken down.
const std::vector<DeclaredOp> kLinesOnly = {Declare(GraphicalOp::MoveTo),
                                            Declare(GraphicalOp::LineTo),
                                            Declare(GraphicalOp::Polygon)};

// A depth of d gives up to 2^d chords: 3 gives 8, 2 gives 4 and 5 gives 32. At depth 10 that would
// be 1024, but parts that have become small stop early and 708 remain.
TEST_F(CurveTest, SubdivisionDepth) {
  struct Case {
    const char* label;
    uint16_t dstFlags;
    const char* crv;
    std::array<FormatPoint, 4> points;
    size_t chords;
  };
  const std::array<FormatPoint, 4> big = {{{0, 0}, {0, 3000}, {3000, 3000}, {3000, 0}}};
  const Case cases[] = {
      {"control points within 7 units: one split", engine::kHeaderVector, nullptr,
       {{{0, 0}, {7, 0}, {7, 7}, {0, 7}}}, 2},
      {"default depth 3", engine::kHeaderVector, nullptr, big, 8},
      {"CRV 2", engine::kHeaderVector, "2", big, 4},
      {"a raster destination takes 5 whatever CRV says", engine::kHeaderRaster, "2", big, 32},
      // Steps below 8 units end the subdivision before depth 10 everywhere.
      {"CRV 10", engine::kHeaderVector, "10", big, 708},
      {"CRV held to 10", engine::kHeaderVector, "40", big, 708},
      {"CRV below 1 is 1", engine::kHeaderVector, "-3", big, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dst_->flags = c.dstFlags;
    // Written for each case, so that a value from the case before does not linger. "0" selects the
    // default depth, unlike "-3", which is raised to 1.
    env_.Set("WMFCRV", c.crv ? c.crv : "0");
    Reopen(kLinesOnly);
    ASSERT_EQ(FeedCubic(c.points), kOk);
    EXPECT_EQ(CountOf(2), c.chords);
    EXPECT_EQ(ctx_->current, (Point16{static_cast<int16_t>(c.points[3].x),
                                      static_cast<int16_t>(c.points[3].y)}));
  }
}

// Radii 50 and 50 and radii 30 and 70 both add up to 100, whose root is 10, and four times that is
// 40 lines. Start and end are the same angle, yet lines are expected: such an arc is not taken as
// empty.
TEST_F(CurveTest, ArcsAreDrawnInStepsOfTheirRadii) {
  struct Case {
    const char* label;
    double rx, ry;
    size_t lines;
  };
  const Case cases[] = {
      {"radii 50: 4 x 10 steps", 50, 50, 40},
      {"radii 30 and 70", 30, 70, 40},
      // The square root is of the radii's sizes.
      {"negative radii", -50, -50, 40},
      {"a zero radius writes nothing", 0, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reopen(kLinesOnly);
    ctx_->current = {500, 500};
    ASSERT_EQ(FeedArc(0, 0x1000, 0x1000, c.rx, c.ry), kOk);
    EXPECT_EQ(CountOf(2), c.lines);
  }
}

TEST_F(CurveTest, EllipsesStepByTheirMeanRadius) {
  struct Case {
    double r;
    double step;
  };
  for (const Case& c : {Case{10, 6.283153 / 36}, Case{100, 0.0872664600610733}, Case{1, 6.283153 / 4}}) {
    SCOPED_TRACE(c.r);
    Reopen(kLinesOnly);
    ASSERT_EQ(FeedEllipse(0, c.r, c.r), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    // The full turn used is slightly less than two pi. For radius 10 the quotient is 36, giving 37
    // points; for radius 100 it is about 71.9996, which truncates to 71 and gives 72. The 1e-9
    // keeps a quotient that should be whole from dropping to the number below.
    EXPECT_EQ(PolyOf(out[0].payload).points.size(), static_cast<size_t>(6.283153 / c.step + 1e-9) + 1);
    EXPECT_EQ(ctx_->current, (Point16{500, 500}));
  }
  Reopen(kLinesOnly);
  ASSERT_EQ(FeedEllipse(0, 0, 40), kOk);
  EXPECT_TRUE(Out().empty());
}

// The flavour belongs to the destination's ellipse declaration. A full turn is 0x10000, so 0x2000
// is 45 degrees and 0x4000 is 90. A circle passes the circles-only class at any rotation, as
// turning it changes nothing. Whatever is not forwarded must arrive as exactly one polygon.
TEST_F(CurveTest, ClassesForwardOnlyTheFiguresTheyName) {
  struct Case {
    const char* label;
    uint16_t flavour;
    uint16_t rotation;
    double rx, ry;
    bool forwarded;
  };
  const Case cases[] = {
      {"multiples of 90 degrees, 45", engine::kArcRightAngleRotations, 0x2000, 40, 20, false},
      {"multiples of 90 degrees, 90", engine::kArcRightAngleRotations, 0x4000, 40, 20, true},
      {"unrotated", engine::kArcUnrotated, 0, 40, 20, true},
      {"circles only, an ellipse", engine::kArcCirclesOnly, 0, 40, 20, false},
      {"circles only, a circle", engine::kArcCirclesOnly, 0x1234, 30, 30, true},
      {"never", engine::kArcNever, 0, 30, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reopen({Declare(GraphicalOp::Ellipse, c.flavour), Declare(GraphicalOp::Polygon)});
    ASSERT_EQ(FeedEllipse(c.rotation, c.rx, c.ry), kOk);
    EXPECT_EQ(CountOf(56), c.forwarded ? 1u : 0u);
    EXPECT_EQ(CountOf(3), c.forwarded ? 0u : 1u);
  }
}

TEST_F(CurveTest, ForwardedFiguresCrossingTheClipAreDrawn) {
  Reopen({Declare(GraphicalOp::Ellipse), Declare(GraphicalOp::Arc), Declare(GraphicalOp::Polygon),
          Declare(GraphicalOp::LineTo), Declare(GraphicalOp::MoveTo)});
  ASSERT_EQ(FeedEllipse(0, 50, 50), kOk);
  EXPECT_EQ(CountOf(56), 1u);
  ClearOut();
  ctx_->clipActive = 1;
  // The ellipse spans 450 to 550 and so crosses the limit of 520. A forwarded figure could not be
  // cut there, so it has to be drawn even though the destination accepts ellipses.
  ctx_->clipMin = {0, 0};
  ctx_->clipMax = {520, 520};
  ASSERT_EQ(FeedEllipse(0, 50, 50), kOk);
  EXPECT_EQ(CountOf(56), 0u);
  EXPECT_GT(Out().size(), 0u) << "drawn and clipped instead";
  ClearOut();
  // Starting at (100, 100) with radius 10, the arc cannot leave the range 80 to 120 and is
  // forwarded although clipping is still active.
  ctx_->current = {100, 100};
  ASSERT_EQ(FeedArc(0, 0, 0x4000, 10, 10), kOk);
  EXPECT_EQ(CountOf(7), 1u) << "inside the clip rectangle";
}

}  // namespace
}  // namespace krpls::testvector
