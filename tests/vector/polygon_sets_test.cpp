/*
 * Feeds polygon sets through the primitive pipeline and checks what the destination receives for
 * each flavour declared by the source. Begin() starts collecting, the outlines fed after it are
 * held back, and End() decides how they are written, so both output and size errors are checked
 * after End(). OpenWithFlavour() has to come first, since it declares the operators and opens the
 * pipeline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vector/pipeline_test_support.h"

namespace krpls::testvector {
namespace {

using engine::FormatPoint;
using Lines = std::vector<std::string>;

class PolygonSetTest : public PipelineTest {
 protected:
  void OpenWithFlavour(uint16_t flavour, bool withPolygon = true) {
    std::vector<DeclaredOp> destination = {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
                                           Declare(GraphicalOp::Polyline),
                                           Declare(GraphicalOp::LineVisibility)};
    if (withPolygon) destination.push_back(Declare(GraphicalOp::Polygon));
    // Flavour 0 in the destination means the sets pass as they are; the source names
    // the form otherwise.
    DeclareOps({Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo), Declare(GraphicalOp::Polygon),
                Declare(GraphicalOp::Ellipse), Declare(GraphicalOp::BeginPolygonSet, flavour),
                Declare(GraphicalOp::EndPolygonSet)},
               destination);
    Open();
  }
  // Four corners go in, but the expected lines say "Polygon 5" because the collected outline
  // repeats its first point to close. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void Square(double x, double y, double side) {
    ASSERT_EQ(FeedPoly(GraphicalOp::Polygon, {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}), kOk);
  }
  Result Begin() { return FeedWord(GraphicalOp::BeginPolygonSet, 0); }
  Result End() { return Feed(MakeOpWord(GraphicalOp::EndPolygonSet), {}); }
};

TEST_F(PolygonSetTest, OneOutlineIsOnePolygonWhateverTheFlavour) {
  for (uint16_t flavour : {0, 1, 2}) {
    SCOPED_TRACE(flavour);
    // Closing first releases the previous flavour's pipeline and empties the output.
    Close();
    OpenWithFlavour(flavour);
    ctx_->lineVisibility = engine::kLinesInvisible;
    ASSERT_EQ(Begin(), kOk);
    Square(0, 0, 100);
    ASSERT_EQ(End(), kOk);
    EXPECT_EQ(Describe(Out()), (Lines{"Polygon 5"}));
  }
}

TEST_F(PolygonSetTest, CountedSetsCountTheOutlineBeforeTheFirstMove) {
  OpenWithFlavour(1);
  ASSERT_EQ(Begin(), kOk);
  Square(0, 0, 100);
  Square(20, 20, 10);
  ASSERT_EQ(End(), kOk);
  EXPECT_EQ(Describe(Out()), (Lines{"op 33", "Polygon 5", "Polygon 5", "op 34"}));
  // The source's Begin carries 0, so the 2 written here, low byte first, comes from counting the
  // collected outlines.
  EXPECT_EQ(Out()[0].payload, (testkit::Bytes{2, 0}));
}

TEST_F(PolygonSetTest, NestedSetsFillWithoutEdgesThenOutline) {
  OpenWithFlavour(0);
  ASSERT_EQ(Begin(), kOk);
  Square(0, 0, 100);
  Square(20, 20, 10);
  ASSERT_EQ(End(), kOk);
  const Lines out = Describe(Out());
  // The shortest valid output is op 49, one Polygon, op 49 and two Polylines. This must hold
  // before the last three lines are taken; the number of fill pieces between is left open.
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out.front(), "op 49");
  EXPECT_EQ(Out().front().payload, (testkit::Bytes{255, 0}));
  const Lines tail(out.end() - 3, out.end());
  EXPECT_EQ(tail, (Lines{"op 49", "Polyline 5", "Polyline 5"}));
  for (size_t i = 1; i + 3 < out.size(); ++i) EXPECT_EQ(out[i].substr(0, 7), "Polygon");
  EXPECT_EQ(ctx_->lineVisibility, engine::kLinesVisible);
}

TEST_F(PolygonSetTest, WithoutPolygonNothingIsCollected) {
  OpenWithFlavour(1, false);
  ASSERT_EQ(Begin(), kOk);
  // A destination without Polygon never enters collecting, yet Begin and End still succeed.
  EXPECT_EQ(ctx_->collecting, 0);
  ASSERT_EQ(End(), kOk);
  EXPECT_TRUE(Out().empty());
}

TEST_F(PolygonSetTest, ManyOutlinesAreAllKept) {
  OpenWithFlavour(1);
  ASSERT_EQ(Begin(), kOk);
  for (int i = 0; i < 700; ++i) Square(10 * (i % 40), 10 * (i / 40), 5);
  ASSERT_EQ(End(), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 702u) << "past the first 500 sub-paths too";
  // 700 is 2 * 256 + 188, so the bytes are 188 and 2.
  EXPECT_EQ(out[0].payload, (testkit::Bytes{700 & 0xFF, 700 >> 8}));
}

TEST_F(PolygonSetTest, ASetTooLargeForOnePolygonFails) {
  OpenWithFlavour(2);
  ASSERT_EQ(Begin(), kOk);
  // The corners alone are 4200 * 4 = 16800 points, or 67200 bytes at 4 bytes a point.
  for (int i = 0; i < 4200; ++i) Square(10 * (i % 60), 10 * (i / 60), 5);
  EXPECT_EQ(End(), kErrInsufficientMemory);
  EXPECT_TRUE(Out().empty());
}

TEST_F(PolygonSetTest, AnOutlineTooLargeForOnePolygonLeavesNoHalfSet) {
  OpenWithFlavour(1);
  ASSERT_EQ(Begin(), kOk);
  Square(0, 0, 10);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 100, 100), kOk);
  // With the MoveTo this outline has 16401 points, or 65604 bytes. Each LineTo is still accepted;
  // the error appears at End(), and the small square collected earlier must not be written either.
  for (int i = 0; i < 16400; ++i) {
    ASSERT_EQ(FeedPoint(GraphicalOp::LineTo, 100 + i % 2000, 100 + (i % 2) * 50), kOk);
  }
  EXPECT_EQ(End(), kErrInsufficientMemory);
  EXPECT_TRUE(Out().empty()) << "not even the BeginPolygonSet";
}

TEST_F(PolygonSetTest, EllipsesInASetAreCollected) {
  OpenWithFlavour(1);
  ASSERT_EQ(Begin(), kOk);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 500, 500), kOk);
  engine::Payload ellipse;
  ASSERT_EQ(engine::BuildEllipse(engine::kFormatI16, {0, 0, {100, 100}, {500, 500}}, &ellipse), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Ellipse), ellipse), kOk);
  ASSERT_EQ(End(), kOk);
  // A lone Polygon without op 33 shows that the set counted one outline.
  EXPECT_EQ(Describe(Out()), (Lines{"Polygon 72"})) << "the MoveTo's point is taken back";
}

}  // namespace
}  // namespace krpls::testvector
