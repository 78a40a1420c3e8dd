// The transform layer's figures: curves and arcs, the 3-D entities and view records,
// stroke text and line widths, and the real clippers under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "tests/vector/transform_test_support.h"
#include "vector/clip.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;

// The first letter tells the kinds apart: M for a move, L for a line. Polyline and Polygon share
// P, so that letter would count both.
size_t CountOf(const Lines& lines, char kind) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [kind](const std::string& l) { return l[0] == kind; }));
}

// Curves and arcs -------------------------------------------------------------------

class TransformedFigureTest : public TransformTest {
 protected:
  // The destination gets only moves, lines and polylines unless a test adds more, so curves, arcs
  // and ellipses have to be flattened. This only declares the operations; the caller still has to
  // open or reopen the layer.
  void DeclareFigures(std::vector<DeclaredOp> extraDestination = {}) {
    std::vector<DeclaredOp> destination = {
        Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo), Declare(GraphicalOp::Polyline)};
    destination.insert(destination.end(), extraDestination.begin(), extraDestination.end());
    DeclareOps({DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::CubicCurve),
                DeclareF(GraphicalOp::QuadraticCurve), DeclareF(GraphicalOp::Arc, 4),
                DeclareF(GraphicalOp::Ellipse)},
               destination);
  }
  // The record holds angles and radii but no centre: the arc turns about the current position, so
  // a test feeds a MoveTo first. Angles count 65536 to the turn, which makes 0x4000 a quarter.
  Result FeedArc(uint16_t start, uint16_t end, double rx, double ry) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildArc(kF3, {0, 0, start, end, {rx, ry}}, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::Arc, kF3), payload);
  }
};

TEST_F(TransformedFigureTest, CurvesBecomePolylinesOfTheirDepth) {
  struct Case {
    const char* depth;
    // Expected point counts, one more than the segments: 16 and 24 segments by default, 4 and 6 at
    // depth 1.
    size_t quadratic, cubic;
  } cases[] = {{nullptr, 17, 25}, {"1", 5, 7}};
  DeclareFigures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth ? c.depth : "default");
    // The default case writes "0", which selects the built-in depth. It also replaces a value set
    // earlier, and it is written before the reopen so that the new layer works with it.
    ASSERT_EQ(core::SetTag(env_.tags(), "WMFCRV", c.depth ? c.depth : "0"), kOk);
    Reopen();
    engine::Payload quadratic, cubic;
    ASSERT_EQ(engine::BuildQuadraticCurve(kF3, {{{10, 10}, {50, 90}, {90, 10}}}, &quadratic), kOk);
    ASSERT_EQ(engine::BuildCubicCurve(kF3, {{{10, 10}, {30, 90}, {70, 90}, {90, 10}}}, &cubic),
              kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::QuadraticCurve, kF3), quadratic), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::CubicCurve, kF3), cubic), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 2u);
    const Poly q = PolyOf(out[0].payload), k = PolyOf(out[1].payload);
    EXPECT_EQ(q.points.size(), c.quadratic);
    EXPECT_EQ(k.points.size(), c.cubic);
    EXPECT_EQ(k.points.front(), (Point16{10, 10}));
    EXPECT_EQ(k.points.back(), (Point16{90, 10}));
    EXPECT_EQ(ctx_->current, (Point16{10, 10}))
        << "the curve's first point is the current position";
  }
}

// Steps are angles of 65536 to the turn: 182 is about one degree, 3640 about 20 and 5461 about 30.
// The extreme cases show the step held between 182 and 5461, and radii that are not numbers get
// the coarsest one.
TEST_F(TransformedFigureTest, StepsFollowTheFigureAgainstThePicture) {
  struct Case {
    const char* label;
    int32_t width;
    float radius;
    int32_t step;
  } cases[] = {{"radius 10 of 1000", 1000, 10, 3640},
               {"very large", 1000, 1e6f, 182},
               {"very small", 1000, 0.001f, 5461},
               {"negative radii count their size", 1000, -10, 3640},
               {"a source of no width", 0, 0.01f, 3640},
               {"radii that are not numbers", 1000, std::nanf(""), 5461}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A width of 0 acts like 1: radius 0.01 then has the same ratio, 0.01, as radius 10 in a width
    // of 1000, and both give 3640.
    src_->width = c.width;
    EXPECT_EQ(vector::FlatteningStep(src_, c.radius, c.radius), c.step);
  }
}

// 18 steps of 3640 reach 65520, 16 short of the full 65536, so a separate last line is needed to
// return exactly to the start.
TEST_F(TransformedFigureTest, ACircleIsWalkedInItsSteps) {
  DeclareFigures();
  Open();
  engine::Payload ellipse;
  ASSERT_EQ(engine::BuildEllipse(kF3, {0, 0, {10, 10}, {500, 500}}, &ellipse), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Ellipse, kF3), ellipse), kOk);
  Lines lines = Describe(Out());
  ASSERT_EQ(lines.size(), 20u) << "a move, 18 lines to the multiples of 3640 and the line back";
  EXPECT_EQ(lines.front(), "M 510,500");
  EXPECT_EQ(lines.back(), "L 510,500");
  EXPECT_EQ(CountOf(lines, 'M'), 1u);

  // An arc of equal angles is the whole circle, and its move replaces the one before.
  ClearOut();
  ASSERT_EQ(FeedF(GraphicalOp::MoveTo, 500, 500), kOk);
  ASSERT_EQ(FeedArc(0, 0, 10, 10), kOk);
  lines = Describe(Out());
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "M 510,500");
  // A full turn ends where it began, so the current position is the rim point (510, 500) and not
  // the centre that was fed.
  EXPECT_EQ(ctx_->current, (Point16{510, 500}));
}

// The radius is 10 and the centre (600, 500), so the first spoke ends at (610, 500). The next
// point, at 20 degrees, is (609.4, 503.4) and rounds to (609, 503).
TEST_F(TransformedFigureTest, APieIsItsArcAndTwoSpokesFromItsCentre) {
  DeclareOps({DeclareF(GraphicalOp::Pie)},
             {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  engine::Payload pie;
  ASSERT_EQ(engine::BuildPie(kF3, {0, 0, 0, 0x4000, {10, 10}, {600, 500}}, &pie), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Pie, kF3), pie), kOk);
  const Lines lines = Describe(Out());
  // A quarter turn in steps of 3640 (20 degrees, below half the sweep), then its end.
  EXPECT_EQ(lines, (Lines{"M 600,500", "L 610,500", "L 609,503", "L 608,506", "L 605,509",
                          "L 602,510", "L 600,510", "L 600,500"}));
  // The second spoke leads back to the centre, so drawing goes on from there and not from the
  // arc's end.
  EXPECT_EQ(ctx_->current, (Point16{600, 500}));
}

TEST_F(TransformedFigureTest, FilledFiguresArePolygonsWhereTheDestinationHasThem) {
  // Walked as lines a filled pie or ellipse would lose its fill; hollow ones keep the path.
  struct Case {
    // The fill style is fed before the figures because it decides how they go out. The "op 31"
    // line in the expected output is that record passing through.
    int16_t fill;
    // Polygon 8 counts the centre, the arc's start, four steps, the arc's end and the centre
    // again. Polygon 20 has the same points as the circle walked as a move and 19 lines.
    Lines pie, ellipse;
  } cases[] = {{engine::kFillSolid, {"op 31", "Polygon 8"}, {"Polygon 20"}},
               {engine::kFillHollow, {"op 31", "M 600,500"}, {"M 510,500"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    DeclareOps({DeclareF(GraphicalOp::Pie), DeclareF(GraphicalOp::Ellipse),
                Declare(GraphicalOp::FillStyle)},
               {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
                Declare(GraphicalOp::Polygon), Declare(GraphicalOp::FillStyle)});
    Reopen();
    engine::Payload fill, pie, ellipse;
    ASSERT_EQ(engine::BuildWord(GraphicalOp::FillStyle, static_cast<uint16_t>(c.fill), &fill), kOk);
    ASSERT_EQ(engine::BuildPie(kF3, {0, 0, 0, 0x4000, {10, 10}, {600, 500}}, &pie), kOk);
    ASSERT_EQ(engine::BuildEllipse(kF3, {0, 0, {10, 10}, {500, 500}}, &ellipse), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::FillStyle), fill), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Pie, kF3), pie), kOk);
    Lines lines = Describe(Out());
    // Only the leading lines are compared, since a hollow figure goes on with the rest of its
    // path. The minimum matters because resize would pad a short output with empty strings.
    lines.resize(std::min(lines.size(), c.pie.size()));
    EXPECT_EQ(lines, c.pie);
    EXPECT_EQ(ctx_->current, (Point16{600, 500}));
    // Without this the ellipse's lines would follow those of the pie, and the comparison from the
    // front would read the wrong figure.
    ClearOut();
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Ellipse, kF3), ellipse), kOk);
    lines = Describe(Out());
    lines.resize(std::min(lines.size(), c.ellipse.size()));
    EXPECT_EQ(lines, c.ellipse);
    // The current position is the same whether a polygon or a path went out: the centre after a
    // pie, the rim's start after an ellipse.
    EXPECT_EQ(ctx_->current, (Point16{510, 500}));
  }
}

// The destination accepts arc records for circles only. At 2000 by 2000 a radius of 10 becomes 20
// both ways and the record stands; at 3000 by 2000 the radii differ, so the arc has to be walked
// as lines.
TEST_F(TransformedFigureTest, ArcsStayRecordsWhereTheDestinationDrawsThem) {
  struct Case {
    const char* label;
    int32_t dstWidth;
    bool record;
  } cases[] = {{"a circle stays a circle", 2000, true},
               {"scaled unequally it is flattened", 3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dst_->width = c.dstWidth;
    dst_->height = 2000;
    // The real extent repeats the integer width and height, so both describe the same scale.
    dst_->floatExtent = {static_cast<float>(c.dstWidth), 2000, 0, {}};
    DeclareFigures({{MakeOpWord(GraphicalOp::Arc), engine::kArcCirclesOnly}});
    Reopen();
    ASSERT_EQ(FeedF(GraphicalOp::MoveTo, 500, 500), kOk);
    ASSERT_EQ(FeedArc(0, 0x4000, 10, 10), kOk);
    const auto out = Out();
    ASSERT_FALSE(out.empty());
    // 7 is the arc's operation number. The arc is the last record because the move to its centre
    // goes out before it.
    EXPECT_EQ(out.back().op == 7, c.record);
    if (c.record) {
      // The angles 0 and 0x4000 stand low byte first after four zero bytes, followed by the two
      // doubled radii.
      EXPECT_EQ(out.back().payload, (testkit::Bytes{0, 0, 0, 0, 0, 0, 0, 0x40, 20, 0, 20, 0}));
    }
  }
}

// Mirroring y negates an angle, and the ends swap to keep the direction of travel: 0x1000 to
// 0x3000 becomes 0xD000 to 0xF000. Mirroring x takes angles from 0x8000, giving 0x5000 to 0x7000.
// Both together are a half turn, which adds 0x8000 with no swap.
TEST_F(TransformedFigureTest, MirroredPlacementsTurnAnArcsAngles) {
  struct Case {
    const char* label;
    float sx, sy;
    uint16_t start, end;
  } cases[] = {{"y mirrored", 1, -1, 0xD000, 0xF000},
               {"x mirrored", -1, 1, 0x5000, 0x7000},
               {"both", -1, -1, 0x9000, 0xB000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeclareOps({DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::Arc),
                Declare(GraphicalOp::DefineSubPicture), Declare(GraphicalOp::EndSubPicture),
                Declare(GraphicalOp::CallSubPicture)},
               {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::Arc)});
    Reopen();
    // The source file goes back to its start for each case, before the definition and its call are
    // run again.
    ASSERT_EQ(core::OpFileSeek(src_->opFile, 0), kOk);
    engine::Payload arc, place;
    ASSERT_EQ(engine::BuildArc(kF3, {0, 0, 0x1000, 0x3000, {10, 10}}, &arc), kOk);
    // The mirroring comes from the signs of the two scale factors; the placement itself is at
    // (500, 500) without enlargement.
    ASSERT_EQ(engine::BuildCallSubPicture({500, 500, 0, c.sx, c.sy, 1, 0, "A"}, &place), kOk);
    ASSERT_EQ(Run({Define("A"),
                   PointF(GraphicalOp::MoveTo, 0, 0),
                   {MakeOpWord(GraphicalOp::Arc, kF3), arc},
                   EndBody(),
                   {MakeOpWord(GraphicalOp::CallSubPicture), place}}),
              kOk);
    const auto out = Out();
    // The definition draws nothing by itself; the move and the arc come out once, through the
    // call.
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[1].op, 7);
    const testkit::Bytes& p = out[1].payload;
    EXPECT_EQ(p[4] | (p[5] << 8), c.start);
    EXPECT_EQ(p[6] | (p[7] << 8), c.end);
    EXPECT_EQ(p[8], 10) << "radii made positive";
    EXPECT_EQ(p[10], 10);
  }
}

// 3-D entities -----------------------------------------------------------------------

class ThreeDTest : public TransformTest {
 protected:
  // The base SetUp runs first because it provides the source used on the next line. The 3-D flag
  // and the declarations are in place before the layer opens.
  void SetUp() override {
    TransformTest::SetUp();
    src_->flags |= engine::kHeaderThreeD;
    DeclareOps({DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::ExtrudedQuad),
                DeclareF(GraphicalOp::ExtrudedArc), DeclareF(GraphicalOp::WidePolyline),
                DeclareF(GraphicalOp::PolygonMesh), Declare(GraphicalOp::ViewParameters3D)},
               {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
                Declare(GraphicalOp::Polyline)});
    Open();
  }
  // The axis runs straight up in z from (500, 500, 0) to (500, 500, 10), so base and top fall on
  // the same place in the flat output.
  Result FeedExtrudedArc(float radius) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildExtrudedArc(kF3, {0, 0, radius, radius, {500, 500, 0}, {500, 500, 10}},
                                       &payload),
              kOk);
    return Feed(MakeOpWord(GraphicalOp::ExtrudedArc, kF3), payload);
  }
  // The same width is given twice in the record, so these lines do not taper.
  Result FeedWide(std::vector<engine::FormatPoint> points, float thickness, float width) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildWidePolyline(kF3, {0, thickness, width, width, 0}, points, &payload),
              kOk);
    return Feed(MakeOpWord(GraphicalOp::WidePolyline, kF3), payload);
  }
};

TEST_F(ThreeDTest, AnExtrudedFaceOfNoThicknessStillHasTwelveEdges) {
  engine::Payload payload;
  ASSERT_EQ(
      engine::BuildExtrudedQuad(kF3, {5, 0, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}, &payload),
      kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::ExtrudedQuad, kF3), payload), kOk);
  const Lines lines = Describe(Out());
  // Four edges each for the base and the top, and four joining them. With no thickness the joining
  // edges have no length, yet they are still drawn.
  EXPECT_EQ(CountOf(lines, 'L'), 12u);
  EXPECT_EQ(lines.at(0), "M 0,0");
  EXPECT_EQ(lines.at(2), "L 10,10");
}

// A ring of n segments has n + 1 rim points, the last closing on the first, so the total is 2n + n
// lines: 10 segments give 30. With no radius the rings vanish and only the axis remains.
TEST_F(ThreeDTest, ExtrudedArcsEndTheirRings) {
  struct Case {
    const char* label;
    float radius;
    size_t ringSegments;
  } cases[] = {
      {"large against the picture", 1e6f, 294}, {"negative radii", -5, 10}, {"no radius", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearOut();
    ASSERT_EQ(FeedExtrudedArc(c.radius), kOk);
    const Lines lines = Describe(Out());
    if (c.ringSegments == 0) {
      EXPECT_EQ(lines, (Lines{"M 500,500", "L 500,500"})) << "one line from the base to the top";
      continue;
    }
    // Two rings, then one vertical edge for every rim point but the last.
    const size_t rim = c.ringSegments + 1;
    EXPECT_EQ(CountOf(lines, 'L'), 2 * c.ringSegments + rim - 1);
    EXPECT_LE(c.ringSegments, 295u);
  }
}

// A width of 20 about y = 100 puts the sides at 110 and 90. Both sides are drawn first, then the
// two ends that join them. No vertex draws nothing, and a single vertex gives a line of no length.
TEST_F(ThreeDTest, WidePolylinesAreOutlinedAtHalfTheirWidth) {
  struct Case {
    const char* label;
    std::vector<engine::FormatPoint> points;
    float thickness;
    Lines expected;
  } cases[] = {
      {"no vertex", {}, 0, {}},
      {"one vertex is a point", {{100, 100}}, 0, {"M 100,100", "L 100,100"}},
      {"a straight flat line",
       {{100, 100}, {200, 100}},
       0,
       {"M 100,110", "L 200,110", "M 100,90", "L 200,90", "M 100,110", "L 100,90", "M 200,110",
        "L 200,90"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearOut();
    ASSERT_EQ(FeedWide(c.points, c.thickness, 20), kOk);
    EXPECT_EQ(Describe(Out()), c.expected);
  }
  ClearOut();
  // With a thickness the four-line outline appears at two levels, and four upright edges join the
  // corners: 8 + 4 = 12 lines.
  ASSERT_EQ(FeedWide({{100, 100}, {200, 100}}, 5, 20), kOk);
  EXPECT_EQ(CountOf(Describe(Out()), 'L'), 2 * 4 + 4u)
      << "two levels and an edge at each side's vertex";
}

TEST_F(ThreeDTest, AMeshGivesItsRowsAndColumns) {
  std::vector<engine::FormatPoint> vertices;
  for (int row = 0; row < 3; ++row) {
    // Vertices run along a row before the next row starts, with x taken from the column and y from
    // the row.
    for (int column = 0; column < 4; ++column) vertices.push_back({column * 10.0, row * 10.0, 0});
  }
  engine::Payload payload;
  ASSERT_EQ(engine::BuildPolygonMesh(kF3, 3, 4, 0, vertices, &payload), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::PolygonMesh, kF3), payload), kOk);
  // Three rows of four points come first, then four columns of three.
  EXPECT_EQ(Describe(Out()), (Lines{"Polyline 4", "Polyline 4", "Polyline 4", "Polyline 3",
                                    "Polyline 3", "Polyline 3", "Polyline 3"}));
  // Index 4 is the second column, after three rows and the first column; its last vertex is column
  // 1, row 2, hence (10, 20).
  EXPECT_EQ(PolyOf(Out().at(4).payload).points.back(), (Point16{10, 20}));
}

// The cases share one open layer, so their order matters. 9.95 rounds to 10 and turns the doubling
// matrix on, and -10 takes it off again. 10.4 turns it on once more, and 3 leaves the view as it
// was, so the last case still doubles.
TEST_F(ThreeDTest, ViewRecordsActOnTheirRoundedDirective) {
  struct Case {
    float directive;
    Lines expected;
  } cases[] = {
      {9.95f, {"M 200,200"}}, {-10, {"M 100,100"}}, {10.4f, {"M 200,200"}}, {3, {"M 200,200"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    ClearOut();
    engine::ViewParameters3DRecord view;
    view.matrix = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    // The directive travels in the first scale component.
    view.scale = {c.directive, 1, 1};
    engine::Payload payload;
    ASSERT_EQ(engine::BuildViewParameters3D(view, &payload), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::ViewParameters3D), payload), kOk);
    ASSERT_EQ(FeedF(GraphicalOp::MoveTo, 100, 100), kOk);
    EXPECT_EQ(Describe(Out()), c.expected);
  }
}

// Text and line widths -----------------------------------------------------------------

class StrokeTextTest : public TransformTest {
 protected:
  // The destination takes moves and lines but no text, which forces the characters to be drawn as
  // strokes.
  void SetUp() override {
    TransformTest::SetUp();
    src_->flags |= engine::kHeaderThreeD;
    DeclareOps({DeclareF(GraphicalOp::MoveTo), Declare(GraphicalOp::Text)},
               {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
    Open();
  }
  // The first point drawn of the text at (500, 500), the cell scaled by (sx, 1).
  int16_t FirstX(const char* text, uint8_t align, float sx) {
    // The result is read by index from the output, so earlier records must be gone.
    ClearOut();
    // A cell of sx times the font's design width scales the strokes by sx across; the height keeps
    // its design size. The layer must already be open, as SetUp leaves it.
    Layer()->charWidth = sx * ctx_->font->designWidth;
    Layer()->charHeight = ctx_->font->designHeight;
    ctx_->textAlign[0] = align;
    EXPECT_EQ(FeedF(GraphicalOp::MoveTo, 500, 500), kOk);
    engine::Payload payload;
    EXPECT_EQ(engine::BuildText(text, &payload), kOk);
    EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::Text), payload), kOk);
    const auto out = Out();
    // Record 0 is the move fed above, so the text's first point is record 1. If the move stands
    // alone nothing was drawn, and -1 reports that.
    return out.size() > 1 ? PointOf(out[1].payload).x : int16_t{-1};
  }
};

// At scale 0.5 the text is half its total advance wide. Right alignment shifts the start by that
// whole width, centring by half of it: a total of 40 would give 20 and 10. The tolerance of 1
// covers rounding to whole coordinates.
TEST_F(StrokeTextTest, AlignmentMovesTheStartByTheAdvance) {
  ASSERT_NE(ctx_->font, nullptr);
  const char* text = "HI";
  const float total = static_cast<float>(vector::GetCharAdvance('H', *ctx_->font) +
                                         vector::GetCharAdvance('I', *ctx_->font));
  const int16_t left = FirstX(text, engine::kAlignLeft, 0.5f);
  const int16_t right = FirstX(text, engine::kAlignRight, 0.5f);
  const int16_t centre = FirstX(text, engine::kAlignCentre, 0.5f);
  EXPECT_NEAR(left - right, total * 0.5f, 1);
  EXPECT_NEAR(left - centre, total * 0.25f, 1);
}

TEST_F(StrokeTextTest, NothingIsDrawnWithoutTextOrCell) {
  EXPECT_EQ(FirstX("", engine::kAlignLeft, 1), -1) << "an empty string";
  const int16_t width = ctx_->font->designWidth;
  // FirstX multiplies the design width by its scale, so a zero here makes the layer's cell width
  // zero too. The old width is put back afterwards.
  ctx_->font->designWidth = 0;
  EXPECT_EQ(FirstX("HI", engine::kAlignLeft, 1), -1) << "a cell of no width";
  ctx_->font->designWidth = width;
  // The one record left is the move that FirstX fed, so the -1 above really meant no strokes.
  EXPECT_EQ(Describe(Out()).size(), 1u);
}

// The scale is 2000 / 1000 = 2, so a width of 3 becomes 6. A width of 0 is raised to 1, and a
// source of no width leaves 3 unscaled.
TEST_F(TransformTest, LineWidthsScaleLikeLengths) {
  struct Case {
    const char* label;
    int32_t srcWidth;
    double width;
    int16_t expected;
  } cases[] = {
      {"3 at scale 2", 1000, 3, 6}, {"0 is 1", 1000, 0, 1}, {"a source of no width", 0, 3, 3}};
  dst_->width = 2000;
  dst_->floatExtent.x = 2000;
  DeclareOps({Declare(GraphicalOp::LineWidth)}, {Declare(GraphicalOp::LineWidth)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    src_->width = c.srcWidth;
    // Source width and declarations are set before the layer is reopened, so each case starts with
    // its own scale.
    Reopen();
    engine::Payload payload;
    ASSERT_EQ(engine::BuildLineWidth(engine::kFormatI16, c.width, &payload), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::LineWidth), payload), kOk);
    EXPECT_EQ(ctx_->lineWidth, c.expected);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    // The width goes out as two bytes, low byte first; the values here are small enough for the
    // high byte to be 0.
    EXPECT_EQ(out[0].payload, (testkit::Bytes{static_cast<uint8_t>(c.expected), 0}));
  }
  // A real width goes out real where the destination takes one.
  DeclareOps({{0x3011, 0}}, {{0x3011, 0}});
  // The last case left the source width at 0, which would stop the scaling this part expects.
  src_->width = 1000;
  Reopen();
  engine::Payload payload;
  ASSERT_EQ(engine::BuildLineWidth(engine::kFormatF32, 1.5, &payload), kOk);
  ASSERT_EQ(Feed(0x3011, payload), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].op, 0x3011);
  EXPECT_FLOAT_EQ(F32At(out[0].payload, 0), 3);
  // The real width that went out is 1.5 x 2 = 3, but the context's integer width reads 1 on this
  // path.
  EXPECT_EQ(ctx_->lineWidth, 1);
}

// Real clipping ------------------------------------------------------------------------

using engine::FloatPoint3;

class FloatClipTest : public OpFileTest {
 protected:
  // Clips to the square from (0, 0) to (20, 20) and reads the polygon back from the op file. An
  // empty result means that no item was written.
  std::vector<Real3> Clip(std::vector<FloatPoint3> points) {
    EXPECT_EQ(vector::ClipFloatPolygonToRect(header_, 0xB003, points.data(), points.size(),
                                             {0, 0, 0}, {20, 20, 0}, 0, 0, 0),
              kOk);
    const auto items = Items();
    // The last item is taken because a test may clip twice into the same file.
    return items.empty() ? std::vector<Real3>{} : RealPolyOf(items.back().payload);
  }
};

TEST_F(FloatClipTest, ASquareKeepsItsCornerInside) {
  const auto out = Clip({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
  ASSERT_EQ(out.size(), 4u);
  // (10, 10) is the input vertex inside, (10, 0) and (0, 10) are crossings, and (0, 0) is the
  // corner of the clip rectangle itself.
  const float expected[4][2] = {{10, 0}, {10, 10}, {0, 10}, {0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(out[i].x, expected[i][0]);
    EXPECT_FLOAT_EQ(out[i].y, expected[i][1]);
  }
  const auto payload = Items().back().payload;
  // The box follows the first two bytes as six floats, minimum before maximum, so the maximum
  // starts 12 bytes later, at offset 14.
  EXPECT_FLOAT_EQ(F32At(payload, 2), 0);
  EXPECT_FLOAT_EQ(F32At(payload, 14), 10) << "box maximum x";
  EXPECT_FLOAT_EQ(F32At(payload, 22), 0) << "box z";
}

// The z is not interpolated. The first edge crosses x = 0 halfway between z 1 and 2, which would
// give 1.5, but the point takes the 2 of the vertex it leads to. The last crossing takes 4 instead
// of 3.5 in the same way.
TEST_F(FloatClipTest, CrossingsTakeTheZOfTheVertexBeingProcessed) {
  const auto out = Clip({{-10, 5, 1}, {10, 5, 2}, {10, 15, 3}, {-10, 15, 4}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(out[0].z, 2) << "entering at x = 0 while processing (10, 5)";
  EXPECT_FLOAT_EQ(out[3].z, 4) << "leaving at x = 0 while processing (-10, 15)";
}

TEST_F(FloatClipTest, EndsWithinAThousandthCloseTheRing) {
  // With the ring fed again the last crossing would repeat the first point.
  const auto out = Clip({{5, 5, 0}, {30, 5, 0}, {30, 15, 0}, {5, 15, 0}, {5.0005f, 5, 0}});
  EXPECT_EQ(out.size(), 5u);
  // A gap of 0.002 is over the limit. The ring is closed by going back to the first point, which
  // adds a sixth.
  const auto again = Clip({{5, 5, 0}, {30, 5, 0}, {30, 15, 0}, {5, 15, 0}, {5.002f, 5, 0}});
  EXPECT_EQ(again.size(), 6u);
}

// The end points are changed in place and the return value is 1 if a part lies inside. The second
// segment runs along y = 30, above the rectangle's top at 20, so it returns 0.
TEST_F(FloatClipTest, SegmentsKeepTheirPartInside) {
  FloatPoint3 a{-10, 5, 3}, b{30, 5, 3};
  ASSERT_EQ(vector::ClipFloatLineToRect(&a, &b, {0, 0, 0}, {20, 20, 0}, 0, {0, 0, 0}), 1);
  EXPECT_FLOAT_EQ(a.x, 0);
  EXPECT_FLOAT_EQ(b.x, 20);
  EXPECT_FLOAT_EQ(b.z, 3);
  FloatPoint3 c{-10, 30, 0}, d{30, 30, 0};
  EXPECT_EQ(vector::ClipFloatLineToRect(&c, &d, {0, 0, 0}, {20, 20, 0}, 0, {0, 0, 0}), 0);
}

}  // namespace
}  // namespace krpls::testvector
