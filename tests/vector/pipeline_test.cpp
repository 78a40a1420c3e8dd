/*
 * Exercises the primitive pipeline directly, mostly by feeding it one record at a time and reading
 * back the store it writes. A test first sets header fields and environment variables, then
 * declares what the source sends and what the writer takes, and then opens the context, which
 * reads that setup. Records the writer declares are forwarded through the matrix; others are
 * replaced by simpler operators or kept as state in the context, such as the line style, marker
 * size and current point. Tests that open several contexts close each one and clear the store
 * between rounds.
 */
#include "vector/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/stream.h"
#include "engine/page_files.h"
#include "raster/band.h"
#include "tests/vector/pipeline_test_support.h"
#include "vector/pipeline_handlers.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;

// Two refusals are kept apart. LineTo is a known operator that the writer even takes, but the
// source did not declare it; 63 and 4095 are refused as invalid operators.
TEST_F(PipelineTest, OperatorsTheSourceDidNotDeclareAreRefused) {
  DeclareOps({}, {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  EXPECT_EQ(FeedPoint(GraphicalOp::LineTo, 1, 1), kErrUndeclaredOp);
  EXPECT_EQ(Feed(0, {}), kOk) << "the end record needs no declaration";
  EXPECT_EQ(Feed(63, {}), kErrInvalidOp);
  EXPECT_EQ(Feed(MakeOpWord(uint16_t{4095}), {}), kErrInvalidOp);
}

TEST_F(PipelineTest, ForwardedPointsGoThroughTheMatrix) {
  struct Case {
    const char* label;
    int32_t srcWidth;
    uint16_t srcFlags;
    uint16_t dstFlags;
    Point16 in;
    Point16 out;
  };
  // The destination is 1000 by 1000. Half as wide gives 10 x 1000 / 2000 = 5, and a single y-down
  // side gives 1000 - 20 = 980. With no width the scale is 1000 / 1, so x 1 becomes 1000.
  const Case cases[] = {
      {"same space", 1000, 0, 0, {10, 20}, {10, 20}},
      {"half as wide", 2000, 0, 0, {10, 20}, {5, 20}},
      {"source y down", 1000, engine::kHeaderYDown, 0, {10, 20}, {10, 980}},
      {"both y down", 1000, engine::kHeaderYDown, engine::kHeaderYDown, {10, 20}, {10, 20}},
      // A side of no extent would divide the scale: it counts as 1.
      {"source of no width", 0, 0, 0, {1, 20}, {1000, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    src_->width = c.srcWidth;
    src_->flags = engine::kHeaderVector | c.srcFlags;
    dst_->flags = engine::kHeaderVector | c.dstFlags;
    // The header fields above must be set by now, because Open works the matrix out from them.
    DeclareOps({Declare(GraphicalOp::MoveTo)}, {Declare(GraphicalOp::MoveTo)});
    Open();
    // The store is shared by the rounds, so what it holds is dropped before the one record that is
    // checked.
    ClearOut();
    ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, c.in.x, c.in.y), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(PointOf(out[0].payload), c.out);
    EXPECT_EQ(ctx_->current, c.out);
    vector::ClosePrimitivePipeline(ctx_);
    // Nulled so that nothing later uses the closed context; the next round's Open sets it again.
    ctx_ = nullptr;
  }
}

TEST_F(PipelineTest, RotationTurnsAboutTheRotationCentre) {
  src_->width = 200;
  src_->height = 100;
  src_->flags = engine::kHeaderVector | engine::kHeaderYDown;
  src_->rotationCentreX = 100;
  src_->rotationCentreY = 30;
  dst_->width = 200;
  dst_->height = 100;
  env_.Set("WMFROT", "90");
  DeclareOps({Declare(GraphicalOp::MoveTo)}, {Declare(GraphicalOp::MoveTo)});
  Open();
  // Angles count a full turn as 0x10000, so 90 degrees is 0x10000 / 4 = 0x4000.
  EXPECT_EQ(ctx_->matrix->angle, 0x4000);
  // The centre lands on the destination's centre; the y-down source is flipped about
  // twice the centre's y before the quarter turn.
  const std::pair<Point16, Point16> cases[] = {
      {{100, 30}, {100, 50}}, {{110, 30}, {100, 60}}, {{100, 40}, {110, 50}}};
  // For 100,40 the flip gives y 2 x 30 - 40 = 20, which is 10 below the centre. The quarter turn
  // carries that offset to 10 right of it, and from the destination's centre 100,50 this makes
  // 110,50.
  for (auto [in, out] : cases) {
    EXPECT_EQ(vector::TransformPoint(*ctx_->matrix, in), out) << in.x << "," << in.y;
  }
}

TEST_F(PipelineTest, DefaultFontAndTextOptions) {
  env_.Set("CGMWMFTXTW", "50");
  env_.Set("CGMWMFTXTH", "-3");
  env_.Set("CGMWMFCSCVT", "TOA");
  env_.Set("CGM_DEFAULT", "NOSUCHFONT");
  DeclareOps({}, {});
  Open();
  // Factors are in hundredths of a percent, so 50 becomes 5000. The negative height is not taken
  // over, and that factor stands at 10000, which is 100 percent.
  EXPECT_EQ(ctx_->textWidthFactor, 5000);
  EXPECT_EQ(ctx_->textHeightFactor, 10000);
  EXPECT_EQ(ctx_->textCharset, vector::kCharsetToAnsi);
  ASSERT_NE(ctx_->font, nullptr) << "a missing named font falls back to DEFAULT.TPF";
  EXPECT_EQ(ctx_->font->glyphCount, 95);
}

TEST_F(PipelineTest, TheScreenViewGetsAnEmptyTextBoxList) {
  // The tag is compared as four bytes, so it is copied without a terminator.
  std::memcpy(dst_->tag, engine::kScreenViewTag, 4);
  dst_->textBoxes = core::ListCreate();
  ASSERT_NE(dst_->textBoxes, nullptr);
  void* box = core::ListNewNode(8);
  ASSERT_NE(box, nullptr);
  // A box is put in beforehand, so that the count of 0 after Open shows the old contents are gone
  // and not that the list started out empty.
  ASSERT_EQ(core::ListAppend(dst_->textBoxes, box), kOk);
  DeclareOps({}, {});
  Open();
  ASSERT_NE(dst_->textBoxes, nullptr);
  EXPECT_EQ(core::ListCount(dst_->textBoxes), 0u);
}

TEST_F(PipelineTest, NoDefaultFontFailsTheOpen) {
  testkit::TempDir empty;
  std::filesystem::create_directories(empty.path() / "home");
  // Both places a font could be found in, the search path and KRPLS_HOME, are pointed at empty
  // directories.
  core::SetSearchPath((empty.path() / "krpls").c_str());
  const char* home = std::getenv("KRPLS_HOME");
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string savedHome = home ? home : "";
  ASSERT_EQ(setenv("KRPLS_HOME", (empty.path() / "home").c_str(), 1), 0);
  DeclareOps({}, {});
  // Opened directly because a failure is expected. The call still returns a context, with the
  // reason in its error field, and that context has to be closed like a complete one.
  ctx_ = vector::OpenPrimitivePipeline(src_, dst_);
  ASSERT_NE(ctx_, nullptr);
  EXPECT_EQ(ctx_->error, kErrFontFileNotFound);
  // A variable that was not set is removed again, not set to an empty string. Environment and
  // search path belong to the whole process, so later tests would see what stays changed.
  if (home) {
    setenv("KRPLS_HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("KRPLS_HOME");
  }
  testkit::UseProgramSearchPath();
}

TEST_F(PipelineTest, AHalfBuiltContextCloses) {
  src_->flags |= engine::kHeaderFloatGeometry;
  DeclareOps({}, {});
  // No record is fed and the test does not close the context itself; ctx_ stays set for the
  // fixture to deal with.
  ctx_ = vector::OpenPrimitivePipeline(src_, dst_);
  ASSERT_NE(ctx_, nullptr);
  EXPECT_EQ(ctx_->error, kOk);
  EXPECT_NE(ctx_->transform, nullptr) << "real-valued geometry opens the transform layer";
}

// A 600-point ring (distinct y values) around (5000, 5000).
std::vector<engine::FormatPoint> Ring(int n) {
  std::vector<engine::FormatPoint> points;
  for (int i = 0; i < n; ++i) {
    // The small shift moves mirrored points apart in y. Without it points 0 and 300 of 600 would
    // both lie at y 5000; with it they round to 5003 and 4997.
    const double t = i * 6.283185307 / n + 0.001;
    points.push_back({std::round(5000 + 3000 * std::cos(t)), std::round(5000 + 3000 * std::sin(t))});
  }
  return points;
}

TEST_F(PipelineTest, LargePolygonsAreFilledInPiecesThenOutlined) {
  src_->width = dst_->width = 10000;
  src_->height = dst_->height = 10000;
  DeclareOps({Declare(GraphicalOp::Polygon)},
          {Declare(GraphicalOp::Polygon, 250), Declare(GraphicalOp::FillColorIndex)});
  Open();
  // The limit comes from the writer's Polygon declaration.
  EXPECT_EQ(ctx_->maxPoints, 250);
  ASSERT_EQ(FeedPoly(GraphicalOp::Polygon, Ring(600)), kOk);
  const auto out = Out();
  const Lines lines = Describe(out);
  ASSERT_GE(lines.size(), 6u);
  const std::string penIndex = "op " + std::to_string(MakeOpWord(GraphicalOp::PenColorIndex));
  EXPECT_EQ(lines.front(), penIndex) << "the pen takes the fill colour";
  size_t i = 1;
  size_t pieces = 0;
  // Counts the fill pieces and leaves i on the first record after them. At 250 points a piece, 600
  // points need at least three.
  for (; i < lines.size() && out[i].op == MakeOpWord(GraphicalOp::Polygon); ++i, ++pieces) {
    EXPECT_LE(PolyOf(out[i].payload).points.size(), 250u);
  }
  EXPECT_GE(pieces, 3u);
  ASSERT_LT(i, lines.size());
  EXPECT_EQ(lines[i++], penIndex) << "and the pen colour back for the outline";
  // Each outline record starts at the last point of the one before; the last ends at
  // the first point.
  EXPECT_EQ((Lines(lines.begin() + static_cast<long>(i), lines.end())),
            (Lines{"Polyline 250", "Polyline 250", "Polyline 103"}));
  const Poly second = PolyOf(out[i + 1].payload);
  EXPECT_EQ(second.points.front(), PolyOf(out[i].payload).points.back());
  const Poly last = PolyOf(out.back().payload);
  EXPECT_EQ(last.points.back(), PolyOf(out[i].payload).points.front());
}

// With a limit of 3 points, the five points fit in two records only because 20,0 is written twice:
// 5 + 1 = 2 x 3. The current point ends at the last point of the last piece.
TEST_F(PipelineTest, SplitPolylinesShareTheirJoints) {
  DeclareOps({Declare(GraphicalOp::Polyline)}, {Declare(GraphicalOp::Polyline, 3)});
  Open();
  ASSERT_EQ(FeedPoly(GraphicalOp::Polyline, {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(PolyOf(out[0].payload).points, (std::vector<Point16>{{0, 0}, {10, 0}, {20, 0}}));
  EXPECT_EQ(PolyOf(out[1].payload).points, (std::vector<Point16>{{20, 0}, {30, 0}, {40, 0}}));
  EXPECT_EQ(ctx_->current, (Point16{40, 0}));
}

TEST_F(PipelineTest, RecordsCountingMorePointsThanTheyHoldAreRefused) {
  DeclareOps({Declare(GraphicalOp::Polygon), Declare(GraphicalOp::Polyline),
           Declare(GraphicalOp::PolyMarker), Declare(GraphicalOp::MoveTo),
           Declare(GraphicalOp::ExtrudedArc)},
          {Declare(GraphicalOp::Polygon), Declare(GraphicalOp::PolyMarker),
           Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::ExtrudedArc)});
  Open();
  engine::Payload polygon;
  const std::vector<engine::FormatPoint> three = {{1, 1}, {2, 2}, {3, 1}};
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, three, &polygon), kOk);
  // The payload starts with the point count, low byte first. Three points take 12 bytes, while a
  // count of 200 would ask for 800 and read far past the end.
  polygon[0] = 200;  // the count claims 200 points
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::Polygon), polygon), kErrInvalidOp);
  // The writer does not declare Polyline, so the same payload is checked on the emulation path as
  // well as on the forwarding one above.
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::Polyline), polygon), kErrInvalidOp) << "emulated";
  engine::Payload markers;
  const std::vector<engine::FormatPoint> one = {{1, 1}};
  ASSERT_EQ(engine::BuildPolyMarker(engine::kFormatI16, 2, 0, one, &markers), kOk);
  markers[0] = 9;
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::PolyMarker), markers), kErrInvalidOp);
  // Two 16-bit coordinates need four bytes and this record has three.
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::MoveTo), {1, 0, 2}), kErrInvalidOp);
  // Records passed on unchanged are checked too.
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::ExtrudedArc), {1, 2, 3}), kErrInvalidOp);
  // The checks come before writing, so a refused record leaves no partial output.
  EXPECT_TRUE(Out().empty());
}

TEST_F(PipelineTest, ClippedLinesMoveTheCurrentPointEvenWhenHidden) {
  DeclareOps({Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo), Declare(GraphicalOp::ClipRect)},
          {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  engine::Payload clip;
  // The corners are given upper one first; the clip still covers 0 to 100 on both axes, as the
  // crossing at x 100 shows.
  ASSERT_EQ(engine::BuildClipRect(engine::kFormatI16, {{100, 100}, {0, 0}}, &clip), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::ClipRect), clip), kOk);
  EXPECT_EQ(ctx_->clipActive, 1);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 200, 50), kOk);
  // Nothing is drawn, yet the current point moves to 300,50. The next line has to start there to
  // cross the clip edge at 100,50; it gets its own MoveTo because the writer's pen is elsewhere.
  // The line after that begins where the drawn one ended and needs none.
  ASSERT_EQ(FeedPoint(GraphicalOp::LineTo, 300, 50), kOk);  // wholly outside
  EXPECT_EQ(ctx_->current, (Point16{300, 50}));
  ASSERT_EQ(FeedPoint(GraphicalOp::LineTo, 50, 50), kOk);  // enters at x = 100
  ASSERT_EQ(FeedPoint(GraphicalOp::LineTo, 50, 80), kOk);  // continues from the end
  EXPECT_EQ(Describe(Out()), (Lines{"M 200,50", "M 100,50", "L 50,50", "L 50,80"}));
}

TEST_F(PipelineTest, DashPatternsRunOnAcrossVertices) {
  DeclareOps({Declare(GraphicalOp::Polyline), Declare(GraphicalOp::LineStyle)},
          {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  ASSERT_EQ(FeedWord(GraphicalOp::LineStyle, engine::kLineDots), kOk);
  ASSERT_EQ(FeedPoly(GraphicalOp::Polyline, {{0, 0}, {7, 0}, {12, 0}}), kOk);
  // Dots (a MoveTo and a LineTo on one pixel) every 5 pixels walked; the vertex (7, 0) is
  // walked twice, so the third dot comes at x = 9.
  std::vector<int> dots;
  const auto out = Out();
  // Looks at neighbouring pairs. The condition adds to i instead of subtracting from the size,
  // which would wrap around for an empty list.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i].op == 1 && out[i + 1].op == 2 && out[i].payload == out[i + 1].payload) {
      dots.push_back(PointOf(out[i].payload).x);
    } else if (out[i + 1].op == 2) {
      ADD_FAILURE() << "a line drawn between two pixels at " << i;
    }
  }
  // Counting pixels walked, x 0 to 7 are steps 0 to 7, the vertex again is step 8, and x 8 and 9
  // are steps 9 and 10. Dots fall on steps 0, 5 and 10; step 15 would lie beyond the end at x 12.
  EXPECT_EQ(dots, (std::vector<int>{0, 5, 9}));
}

TEST_F(PipelineTest, DashedAndSolidStyles) {
  struct Case {
    const char* label;
    uint16_t style;
    Lines lines;
  };
  // Pixels 0 to 6 are drawn, 7 and 8 skipped, 9 to 15 drawn, 16 and 17 skipped. From 18 only three
  // pixels remain, so the last dash shows its MoveTo alone.
  const Case cases[] = {
      // The dash under way at the end waits for a segment that continues it.
      {"dashes of 7 in 9", engine::kLineDashes, {"L 6,0", "M 9,0", "L 15,0", "M 18,0"}},
      {"styles above 7 draw solid", 9, {"L 20,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeclareOps({Declare(GraphicalOp::Polyline), Declare(GraphicalOp::LineStyle)},
            {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
    Open();
    ClearOut();
    ASSERT_EQ(FeedWord(GraphicalOp::LineStyle, c.style), kOk);
    ASSERT_EQ(FeedPoly(GraphicalOp::Polyline, {{0, 0}, {20, 0}}), kOk);
    EXPECT_EQ(Describe(Out()), c.lines);
    vector::ClosePrimitivePipeline(ctx_);
    ctx_ = nullptr;
  }
}

TEST_F(PipelineTest, MarkersAreDrawnFromTheShapeTable) {
  src_->width = dst_->width = 2000;
  src_->height = dst_->height = 2000;
  DeclareOps({Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::MarkerSize),
           Declare(GraphicalOp::Marker)},
          {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  // The writer takes no marker operators, so the size is kept in the context until the marker is
  // drawn.
  ASSERT_EQ(FeedWord(GraphicalOp::MarkerSize, 100), kOk);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 1000, 1000), kOk);
  engine::Payload square;
  ASSERT_EQ(engine::BuildMarker({4, 0}, &square), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Marker), square), kOk);
  // Size 100 reaches 50 to each side of 1000,1000, hence the corners at 950 and 1050. After the
  // square comes a dot at the centre, and the last MoveTo puts the writer's pen back on the
  // current point.
  EXPECT_EQ(Describe(Out()), (Lines{"M 1000,1000", "M 1050,1050", "L 1050,1050", "L 1050,950",
                                    "L 950,950", "L 950,1050", "L 1050,1050", "M 1000,1000",
                                    "L 1000,1000", "M 1000,1000"}));
  EXPECT_EQ(ctx_->current, (Point16{1000, 1000}));
  ClearOut();
  engine::Payload unknown;
  ASSERT_EQ(engine::BuildMarker({8, 0}, &unknown), kOk);
  // An unknown shape is accepted without output, so the pass is not stopped by it.
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::Marker), unknown), kOk);
  EXPECT_TRUE(Out().empty()) << "shape 8 draws nothing";
}

TEST_F(PipelineTest, MarkerSizesScaleWithTheWidth) {
  dst_->width = 250;
  DeclareOps({Declare(GraphicalOp::MarkerSize)}, {Declare(GraphicalOp::MarkerSize)});
  Open();
  ASSERT_EQ(FeedWord(GraphicalOp::MarkerSize, 10), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 1u);
  // 10 x 250 / 1000 is 2.5 and is written as 2, low byte first. The context keeps the size in
  // source units.
  EXPECT_EQ(out[0].payload, (testkit::Bytes{2, 0}));
  EXPECT_EQ(ctx_->markerSize, 10);
}

TEST_F(PipelineTest, ForwardedPageEndsFillThePageList) {
  DeclareOps({Declare(GraphicalOp::EndPage)}, {Declare(GraphicalOp::EndPage)});
  Open();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::EndPage), {}), kOk);
  ASSERT_NE(ctx_->pageList, nullptr);
  // Three page ends make four entries, because the page that follows the last end is listed too.
  EXPECT_EQ(core::ListCount(ctx_->pageList), 4u);
  const auto* first = static_cast<const vector::PipelinePage*>(core::ListHead(ctx_->pageList));
  EXPECT_EQ(first->width, 1000);
  EXPECT_EQ(Out().size(), 3u);
}

TEST_F(PipelineTest, EmulatedPageEndsStartTheNextNumberedFile) {
  testkit::TempDir dir;
  const std::string first = dir.Path("PAGE.001");
  ASSERT_EQ(core::OpenStream(&dst_->stream, first.c_str(), 0x302), kOk);
  ASSERT_EQ(engine::SetImageHeaderFileName(dst_, first.c_str()), kOk);
  // The first page goes to the stream opened here, later ones to page files.
  engine::PageFiles pages;
  // The next page's name is worked out from this one, by raising the number in its extension:
  // PAGE.001 leads to PAGE.002.
  pages.name = first;
  dst_->pageFiles = &pages;
  DeclareOps({Declare(GraphicalOp::EndPage)}, {});
  Open();
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::EndPage), {}), kOk);
  ASSERT_NE(dst_->stream, nullptr);
  EXPECT_EQ(pages.name, dir.Path("PAGE.002"));
  EXPECT_TRUE(std::filesystem::exists(pages.temp));
  // A finished page that did not reach its file is reported, and nothing is reopened.
  dst_->stream->writeError = kErrShortWrite;
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::EndPage), {}), kErrShortWrite);
  EXPECT_EQ(dst_->stream, nullptr);
  // Without a stream (the last open failed) the next page end cannot reuse one.
  EXPECT_EQ(Feed(MakeOpWord(GraphicalOp::EndPage), {}), kErrInternal);
  // The page that failed never takes its name.
  EXPECT_EQ(engine::PutPagesInPlace(pages, kErrShortWrite), kErrShortWrite);
  // The page list is a local of this test, so the header must stop pointing at it before it goes.
  dst_->pageFiles = nullptr;
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("PAGE.002")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("PAGE.003")));
  EXPECT_EQ(dir.FileCount(), 1u) << "a temp file is left";
}

TEST_F(PipelineTest, AttributesAreKeptWhetherForwardedOrStored) {
  src_->bitsPerPixel = 2;
  // Two bits per pixel give four colours of three bytes. Index 3 therefore starts at byte 9 and
  // reads 7, 8, 9.
  uint8_t palette[12] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  src_->palette = palette;
  DeclareOps({Declare(GraphicalOp::LineStyle), Declare(GraphicalOp::FillStyle),
           Declare(GraphicalOp::BackgroundColorIndex), Declare(GraphicalOp::LineVisibility)},
          {Declare(GraphicalOp::LineStyle)});
  Open();
  ASSERT_EQ(FeedWord(GraphicalOp::LineStyle, 2), kOk);
  ASSERT_EQ(FeedWord(GraphicalOp::FillStyle, 1), kOk);
  ASSERT_EQ(FeedWord(GraphicalOp::LineVisibility, 255), kOk);
  ASSERT_EQ(FeedWord(GraphicalOp::BackgroundColorIndex, 3), kOk);
  // Accepted, but the background colour keeps its earlier value, which the check below relies on.
  ASSERT_EQ(FeedWord(GraphicalOp::BackgroundColorIndex, 40), kOk);  // beyond the palette
  EXPECT_EQ(ctx_->lineStyle, 2);
  EXPECT_EQ(ctx_->fillStyle, 1);
  EXPECT_EQ(ctx_->lineVisibility, 255);
  EXPECT_EQ(ctx_->backgroundColor, (engine::Rgb{7, 8, 9}));
  EXPECT_EQ(Out().size(), 1u) << "only LineStyle is forwarded";
  // The palette is an array on this test's stack, so the header must not keep the pointer.
  src_->palette = nullptr;
}

TEST_F(PipelineTest, FourBitBandsAreForwardedOnlyAsEightBitHalves) {
  DeclareOps({}, {});
  Open();
  std::vector<uint8_t> band;
  ASSERT_EQ(raster::BuildPackedBand({0, 0, 4, 5, 4}, &band), kOk);
  void* item = core::OpFileAllocItem(MakeOpWord(GraphicalOp::PackedBand), band.size());
  ASSERT_NE(item, nullptr);
  std::memcpy(item, band.data(), band.size());
  // Called directly with an item, past the declaration checks that Feed meets; neither side
  // declares PackedBand here. The item remains the caller's to free.
  EXPECT_EQ(vector::ForwardPrimitive(src_, dst_, ctx_, item), kOk);
  EXPECT_EQ(core::OpFileFreeItem(item), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 2u);
  for (const auto& half : out) {
    raster::PackedBandHeader header;
    ASSERT_EQ(raster::ReadPackedBandHeader(half.payload, &header), kOk);
    EXPECT_EQ(header.bitsPerPixel, 8);
  }
}

TEST_F(PipelineTest, AWholePassStopsAtOperatorsNoPassCarries) {
  DeclareOps({Declare(GraphicalOp::MoveTo)}, {Declare(GraphicalOp::MoveTo)});
  Open();
  engine::Payload point;
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::MoveTo, engine::kFormatI16, {3, 4}, &point), kOk);
  ASSERT_GE(core::OpFileWriteItem(src_->opFile, MakeOpWord(GraphicalOp::MoveTo), point.data(),
                                  point.size()),
            0);
  ASSERT_GE(core::OpFileWriteItem(src_->opFile, 57, nullptr, 0), 0);
  // Writing leaves the position after the last item, so the store is rewound for the pass to read
  // from the first.
  ASSERT_EQ(core::OpFileSeek(src_->opFile, 0), kOk);
  EXPECT_EQ(vector::RunPrimitivePipeline(ctx_, src_, dst_), kErrInvalidOp);
  // The record ahead of the refused one was already handled, and its output stays in the store
  // when the pass stops.
  EXPECT_EQ(Describe(Out()), (Lines{"M 3,4"}));
}

}  // namespace
}  // namespace krpls::testvector
