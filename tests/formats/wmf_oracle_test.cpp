// Windows metafiles against libwmf: what the writer makes is read and drawn by wmf2svg
// and wmf2gd like our own rasterizer draws the same operators, and metafiles built
// record by record are drawn by the reader like wmf2gd draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "formats/metafile/wmf_records.h"
#include "formats/metafile/wmf_writer.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::OpStream;
using R = testkit::WmfRecordWords;

constexpr int32_t kWidth = 400;
constexpr int32_t kHeight = 300;
constexpr int kLibwmfSide = 800;

// Black lines along the picture's edges: libwmf draws the box its ink spans.
OpStream Framed() {
  OpStream s;
  s.Colour(GraphicalOp::LineColor, {0, 0, 0});
  s.Poly(GraphicalOp::Polyline, {{0, 0}, {kWidth - 1, 0}, {kWidth - 1, kHeight - 1}, {0, kHeight - 1}, {0, 0}});
  return s;
}

OpStream Lines() {
  OpStream s = Framed();
  engine::Payload width;
  EXPECT_EQ(engine::BuildLineWidth(engine::kFormatI16, 3, &width), kOk);
  s.Add(engine::MakeOpWord(GraphicalOp::LineWidth), width);
  s.Point(GraphicalOp::MoveTo, 20, 20).Point(GraphicalOp::LineTo, 380, 20).Point(GraphicalOp::LineTo, 380, 280);
  s.Poly(GraphicalOp::Polyline, {{20, 60}, {200, 250}, {300, 60}});
  return s;
}

OpStream Fills() {
  OpStream s = Framed();
  s.Colour(GraphicalOp::FillColor, {0, 0, 0}).Word(GraphicalOp::FillStyle, engine::kFillSolid);
  s.Poly(GraphicalOp::Polygon, {{40, 40}, {200, 40}, {200, 150}, {40, 150}});
  s.Poly(GraphicalOp::Polygon, {{250, 200}, {360, 280}, {250, 280}});
  return s;
}

OpStream PolygonSet() {
  OpStream s = Framed();
  s.Colour(GraphicalOp::FillColor, {0, 0, 0}).Word(GraphicalOp::FillStyle, engine::kFillSolid);
  s.Word(GraphicalOp::BeginPolygonSet, 2);
  s.Poly(GraphicalOp::Polygon, {{50, 50}, {350, 50}, {350, 250}, {50, 250}});
  s.Poly(GraphicalOp::Polygon, {{150, 100}, {250, 100}, {250, 200}, {150, 200}});
  s.Add(engine::MakeOpWord(GraphicalOp::EndPolygonSet), {});
  return s;
}

OpStream Text() {
  OpStream s = Framed();
  engine::Payload text;
  EXPECT_EQ(engine::BuildText("HHHH", &text), kOk);
  s.Point(GraphicalOp::CharSize, 60, 100);
  s.Point(GraphicalOp::MoveTo, 40, 200).Add(engine::MakeOpWord(GraphicalOp::Text), text);
  return s;
}

TEST(WmfOracle, LibwmfDrawsWhatTheWriterWrites) {
  KRPLS_REQUIRE_TOOL("wmf2gd");
  KRPLS_REQUIRE_TOOL("wmf2svg");
  const struct {
    const char* name;
    OpStream stream;
    testkit::InkTolerance tolerance;
  } cases[] = {{"lines", Lines(), {}},
               {"fills", Fills(), {}},
               {"polygon set", PolygonSet(), {}},
               {"text", Text(), {4, 0.15, 0.08}}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    const std::string wmf = env.Path("picture.wmf");
    ASSERT_TRUE(testkit::ExportOperatorStream(env, t.stream, kWidth, kHeight, "WMF", wmf));
    Image ours, theirs;
    ASSERT_TRUE(testkit::RenderOperatorStream(env, t.stream, kWidth, kHeight, &ours));
    ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, wmf, &theirs, kLibwmfSide));
    EXPECT_TRUE(testkit::SimilarInk(ours, theirs, t.tolerance));
    std::string output;
    EXPECT_EQ(testkit::RunTool({"wmf2svg", "-o", env.Path("picture.svg"), wmf}, &output), 0) << output;
  }
}

TEST(WmfOracle, LibwmfTakesTheWritersBitmaps) {
  KRPLS_REQUIRE_TOOL("wmf2svg");
  FilterTestEnv env;
  const Image image = testkit::BilevelImage(33, 20, [](int32_t x, int32_t y) { return (x / 4 + y / 4) % 2 == 0; });
  const std::string wmf = env.Path("raster.wmf");
  ASSERT_EQ(testkit::RunWriter(env, "WMF", image, wmf), kOk);
  Image extracted;
  ASSERT_TRUE(testkit::ExtractMetafileBitmap(env, wmf, &extracted));
  EXPECT_TRUE(testkit::SamePixels(image, extracted));
}

TEST(WmfOracle, LibwmfTakesTheBandsOfVectorPictures) {
  KRPLS_REQUIRE_TOOL("wmf2svg");
  FilterTestEnv env;
  testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
  run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderVectorWithBands;
  ASSERT_EQ(run.Open(100, 100, 1), kOk);
  // Two rows of 17 pixels: 0xA5 repeated, the last pixel of each row set.
  raster::PackedBandHeader head;
  head.width = 17;
  head.rows = 2;
  head.bitsPerPixel = 1;
  engine::Payload band;
  ASSERT_EQ(raster::BuildPackedBand(head, &band), kOk);
  const uint8_t row[4] = {0xA5, 0xA5, 0x80, 0};
  for (int r = 0; r < 2; ++r) std::copy(row, row + 4, band.begin() + raster::kBandHeaderBytes + 4 * r);
  ASSERT_EQ(run.PushItems({{engine::MakeOpWord(GraphicalOp::PackedBand), band}}), kOk);
  const engine::Rgb colours[2] = {{run.dst()->palette[0], run.dst()->palette[1], run.dst()->palette[2]},
                                  {run.dst()->palette[3], run.dst()->palette[4], run.dst()->palette[5]}};
  ASSERT_EQ(run.Close(), kOk);
  const std::string wmf = env.temp().WriteFile("bands.wmf", run.bytes());
  Image extracted;
  ASSERT_TRUE(testkit::ExtractMetafileBitmap(env, wmf, &extracted));
  Image expected = testkit::MakeImage(17, 2, 24);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 17; ++x) {
      const engine::Rgb c = colours[(row[x / 8] >> (7 - x % 8)) & 1];
      expected.Set(x, y, uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue);
    }
  }
  EXPECT_TRUE(testkit::SamePixels(expected, extracted));
}

TEST(WmfOracle, ReaderDrawsAsLibwmfDoes) {
  KRPLS_REQUIRE_TOOL("wmf2gd");
  const std::vector<R> frame = {{wmf::kSetWindowOrg, {0, 0}},
                                {wmf::kSetWindowExt, {300, 400}},
                                {wmf::kCreatePenIndirect, {0, 1, 0, 0, 0}},
                                {wmf::kSelectObject, {0}},
                                {wmf::kPolyline, {5, 0, 0, 399, 0, 399, 299, 0, 299, 0, 0}}};
  const struct {
    const char* name;
    std::vector<R> records;
  } cases[] = {
      {"lines",
       {{wmf::kCreatePenIndirect, {0, 4, 0, 0, 0}}, {wmf::kSelectObject, {1}},
        {wmf::kMoveTo, {20, 20}}, {wmf::kLineTo, {20, 380}}, {wmf::kLineTo, {280, 380}},
        {wmf::kPolyline, {3, 20, 60, 200, 250, 300, 60}}}},
      {"fills",
       {{wmf::kCreateBrushIndirect, {0, 0, 0, 0}}, {wmf::kSelectObject, {1}},
        {wmf::kRectangle, {150, 200, 40, 40}}, {wmf::kPolygon, {3, 250, 200, 360, 280, 250, 280}}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    std::vector<R> records = frame;
    records.insert(records.end(), t.records.begin(), t.records.end());
    const wmf::PlaceableHeader box{0, 0, 400, 300, 1440};
    const std::string wmf = env.temp().WriteFile("fixture.wmf", testkit::BuildWmf(records, 3, &box));
    Image ours, theirs;
    ASSERT_TRUE(testkit::RenderWithEngine(env, wmf, "WMF", &ours));
    ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, wmf, &theirs, kLibwmfSide));
    EXPECT_TRUE(testkit::SimilarInk(theirs, ours));
  }
}

}  // namespace
}  // namespace krpls::formats
