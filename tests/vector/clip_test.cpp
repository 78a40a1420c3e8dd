/*
 * Checks the exact points that clipping to a rectangle yields, for rings written to an op file and
 * for single segments. The ring tests pass the header to the clip and decode what it wrote, so
 * they depend on the file position and on what earlier calls left there. The segment tests need no
 * file, because the two end points are changed in place and the return value tells whether
 * anything is visible.
 */
#include "vector/clip.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "engine/operators.h"
#include "tests/vector/vector_test_support.h"

namespace krpls::testvector {
namespace {

using vector::ClipLineToRect;
using vector::ClipPolygonToRect;

constexpr uint16_t kPolygonWord = engine::MakeOpWord(engine::GraphicalOp::Polygon);
constexpr uint16_t kPolylineWord = engine::MakeOpWord(engine::GraphicalOp::Polyline);

class PolygonClipTest : public OpFileTest {};

// Points are compared as a sequence, so the starting vertex and direction count as well as the
// shape. In the first case the edge x = 10 enters at (10,0), (10,10) is kept, the top edge leaves
// at (0,10), and the rectangle's corner (0,0) completes the ring. The polyline is treated as a
// ring of two edges: the way out gives (0,5) and (20,5), the way back (20,5) and (0,5).
TEST_F(PolygonClipTest, RingsAgainstTheRectangle) {
  struct Case {
    const char* label;
    uint16_t opWord;
    std::vector<Point16> in;
    std::vector<Point16> out;
    Point16 boxMin, boxMax;
  };
  const Case cases[] = {
      {"square over the corner", kPolygonWord,
       {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}},
       {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, {0, 0}, {10, 10}},
      {"the same with its first point repeated", kPolygonWord,
       {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}, {-10, -10}},
       {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, {0, 0}, {10, 10}},
      {"square around the rectangle", kPolygonWord,
       {{-10, -10}, {30, -10}, {30, 30}, {-10, 30}},
       {{20, 0}, {20, 20}, {0, 20}, {0, 0}}, {0, 0}, {20, 20}},
      {"triangle inside comes back closed", kPolygonWord,
       {{5, 5}, {15, 5}, {10, 15}},
       {{5, 5}, {15, 5}, {10, 15}, {5, 5}}, {5, 5}, {15, 15}},
      {"two-point polyline across", kPolylineWord,
       {{-10, 5}, {30, 5}},
       {{0, 5}, {20, 5}, {20, 5}, {0, 5}}, {0, 5}, {20, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    core::OpFile* op = header_->opFile;
    ASSERT_EQ(core::OpFileSeek(op, 0), kOk);
    // The clip works on a copy, which leaves the const table as written.
    std::vector<Point16> points = c.in;
    ASSERT_EQ(ClipPolygonToRect(header_, c.opWord, points.data(), points.size(), {0, 0}, {20, 20},
                                0, {0, 0}),
              kOk);
    const auto items = Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].op, c.opWord);
    const Poly poly = PolyOf(items[0].payload);
    EXPECT_EQ(poly.points, c.out);
    EXPECT_EQ(poly.boxMin, c.boxMin);
    EXPECT_EQ(poly.boxMax, c.boxMax);
    // The next case overwrites this one.
    ASSERT_EQ(core::OpFileSeek(op, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(op, 0, nullptr, 0), 0);
    ASSERT_EQ(core::OpFileSeek(op, 0), kOk);
  }
}

// Too few points and a ring wholly outside both count as success with no output; only the failed
// allocation is an error.
TEST_F(PolygonClipTest, NothingIsWrittenForTooFewPointsOrARingOutside) {
  Point16 one[] = {{5, 5}};
  EXPECT_EQ(ClipPolygonToRect(header_, kPolygonWord, one, 1, {0, 0}, {20, 20}, 0, {0, 0}), kOk);
  // Rejected on its box before any work block is taken.
  Point16 left[] = {{-30, 0}, {-20, 0}, {-20, 10}};
  // The armed failure is a probe: had the call allocated anything, it would return
  // kErrInsufficientMemory instead of kOk.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(ClipPolygonToRect(header_, kPolygonWord, left, 3, {0, 0}, {20, 20}, 0, {0, 0}), kOk);
  // The failure was not used up by the call above, so it is disarmed here before it can hit an
  // unrelated allocation.
  core::MemFailNextAllocations(0);
  Point16 inside[] = {{5, 5}, {15, 5}, {10, 15}};
  core::MemFailNextAllocations(1);
  EXPECT_EQ(ClipPolygonToRect(header_, kPolygonWord, inside, 3, {0, 0}, {20, 20}, 0, {0, 0}),
            kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  // Covers all three calls, so the one that ran out of memory must not have left a partial item
  // either.
  EXPECT_TRUE(Items().empty());
}

// The result equals that of the first ring case although the corners come in reverse order, the
// angle is a quarter turn and the last point is far away. The corners are therefore put in order,
// and neither the angle nor that point moves the rectangle.
TEST_F(PolygonClipTest, QuarterTurnsClipAgainstTheCornersAsGiven) {
  Point16 square[] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
  ASSERT_EQ(ClipPolygonToRect(header_, kPolygonWord, square, 4, {20, 20}, {0, 0}, 0x4000,
                              {500, -300}),
            kOk);
  const auto items = Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(PolyOf(items[0].payload).points,
            (std::vector<Point16>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
}

// Past the corner, the segment lies on x + y = -5 and meets x = 0 at y = -5 and y = 0 at x = -5,
// both outside, though its ends lie beyond different edges. On x + y = 0 it meets only (0,0),
// which counts as visible with both ends on that point. End points are not compared for invisible
// segments.
TEST(LineClip, SegmentsAgainstTheRectangle) {
  struct Case {
    const char* label;
    Point16 a, b;
    int visible;
    Point16 outA, outB;
  };
  const Case cases[] = {
      {"across", {-10, 5}, {30, 5}, 1, {0, 5}, {20, 5}},
      {"across backwards", {30, 5}, {-10, 5}, 1, {20, 5}, {0, 5}},
      {"below", {-10, 30}, {30, 30}, 0, {-10, 30}, {30, 30}},
      {"inside", {3, 4}, {17, 12}, 1, {3, 4}, {17, 12}},
      {"first end inside", {10, 10}, {10, 40}, 1, {10, 10}, {10, 20}},
      {"second end inside", {-20, 10}, {10, 10}, 1, {0, 10}, {10, 10}},
      {"diagonal through both corners", {-10, -10}, {30, 30}, 1, {0, 0}, {20, 20}},
      {"past the corner", {-10, 5}, {5, -10}, 0, {-10, 5}, {5, -10}},
      {"touching the corner", {-10, 10}, {10, -10}, 1, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Point16 a = c.a;
    Point16 b = c.b;
    EXPECT_EQ(ClipLineToRect(&a, &b, {0, 0}, {20, 20}, 0, 0, 0), c.visible);
    if (c.visible) {
      EXPECT_EQ(a, c.outA);
      EXPECT_EQ(b, c.outB);
    }
  }
}

TEST(LineClip, TurnedRectangleClipsInItsOwnFrame) {
  // An eighth of a turn about the origin: the corners (0, 0) and (100, 100) lie on the
  // rectangle's x axis, so only segments along that diagonal stay.
  Point16 a{10, 10};
  Point16 b{50, 50};
  EXPECT_EQ(ClipLineToRect(&a, &b, {0, 0}, {100, 100}, 0x2000, 0, 0), 1);
  EXPECT_NEAR(a.x, 10, 1);
  EXPECT_NEAR(b.y, 50, 1);
  // This segment runs parallel to the diagonal, 40 / sqrt(2) or about 28 units away from it. It
  // would lie inside the unturned square from (0,0) to (100,100), so only the turn can reject it.
  Point16 c{10, 50};
  Point16 d{20, 60};
  EXPECT_EQ(ClipLineToRect(&c, &d, {0, 0}, {100, 100}, 0x2000, 0, 0), 0);
}

TEST(LineClip, EdgeIntersections) {
  Point16 out;
  // A segment parallel to the edge has no intersection and would mean dividing by zero; the second
  // point is returned instead. The next call is the ordinary case: x = 5 is halfway along, so y is
  // 10.
  vector::IntersectHorizontalEdge({0, 5}, {10, 5}, &out, 20);
  EXPECT_EQ(out, (Point16{10, 5}));
  vector::IntersectVerticalEdge({0, 0}, {10, 20}, &out, 5);
  EXPECT_EQ(out, (Point16{5, 10}));
  // Y grows downwards here: 25 lies past the maximum of 20 and sets the bottom bit, while -1 sets
  // the top bit.
  EXPECT_EQ(vector::ComputeOutcode({-1, 25}, 0, 0, 20, 20), vector::kOutLeft | vector::kOutBottom);
  EXPECT_EQ(vector::ComputeOutcode({21, -1}, 0, 0, 20, 20), vector::kOutRight | vector::kOutTop);
}

}  // namespace
}  // namespace krpls::testvector
