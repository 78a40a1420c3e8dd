// Vector pictures converted to raster files by the command line, read back by netpbm: a
// test source of filled and dashed polygons and stroke text into BMP and PCX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/headless_conversion.h"
#include "vector/pipeline.h"

namespace krpls::app {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;
using testkit::TestRecord;

// Shared end of the helpers below. A failed build is reported but still gives a record, because a
// function returning a value cannot use ASSERT.
TestRecord Build(GraphicalOp op, Result built, const engine::Payload& payload) {
  EXPECT_EQ(built, kOk);
  return {MakeOpWord(op), payload};
}
TestRecord Word(GraphicalOp op, uint16_t value) {
  engine::Payload p;
  const Result built = engine::BuildWord(op, value, &p);
  return Build(op, built, p);
}
TestRecord Colour(GraphicalOp op, engine::Rgb colour) {
  engine::Payload p;
  const Result built = engine::BuildColor(op, colour, &p);
  return Build(op, built, p);
}
// Points are stored as 16-bit integers, so coordinates should be whole numbers within that range.
TestRecord Poly(GraphicalOp op, std::vector<engine::FormatPoint> points) {
  engine::Payload p;
  const Result built = engine::BuildPoly(op, engine::kFormatI16, points, &p);
  return Build(op, built, p);
}
TestRecord Point(GraphicalOp op, double x, double y) {
  engine::Payload p;
  const Result built = engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &p);
  return Build(op, built, p);
}

TestRecord Text(const char* text) {
  engine::Payload p;
  const Result built = engine::BuildText(text, &p);
  return Build(GraphicalOp::Text, built, p);
}

engine::DeclaredOp Declare(GraphicalOp op) {
  return {MakeOpWord(op), 0};
}

// Binds the test vector reader to the name CGM, so converting picture.cgm plays the records a test
// sets up instead of parsing a real CGM drawing.
class VectorToRasterOracle : public HeadlessConversion {
 protected:
  void SetUp() override {
    HeadlessConversion::SetUp();
    vector::InstallPlanServices();
  }
  testkit::ScopedFilterBinding reader_{testkit::FilterTable::kReader, "CGM", testkit::TestVectorReader()};
};

TEST_F(VectorToRasterOracle, PolygonsAndStrokeTextReachBmpAndPcx) {
  KRPLS_REQUIRE_TOOL("bmptopnm");
  KRPLS_REQUIRE_TOOL("pcxtoppm");
  // Names each operation the records below use; a record with a new operation needs its entry here
  // too.
  const std::vector<engine::DeclaredOp> declared = {
      Declare(GraphicalOp::Polygon),   Declare(GraphicalOp::Polyline),      Declare(GraphicalOp::FillColor),
      Declare(GraphicalOp::LineColor), Declare(GraphicalOp::LineStyle),     Declare(GraphicalOp::LineVisibility),
      Declare(GraphicalOp::MoveTo),    Declare(GraphicalOp::CharSize),      Declare(GraphicalOp::Text)};
  // Order matters, as colours, line style, character size and position apply to what is drawn
  // after them. Style 0 ends the dashes before the text, whose strokes take the black line colour.
  const std::vector<TestRecord> records = {
      Word(GraphicalOp::LineVisibility, 1),
      Colour(GraphicalOp::FillColor, {255, 0, 0}),
      Poly(GraphicalOp::Polygon, {{5, 5}, {45, 5}, {45, 30}, {5, 30}}),
      Colour(GraphicalOp::FillColor, {0, 0, 255}),
      Poly(GraphicalOp::Polygon, {{60, 5}, {95, 5}, {95, 30}}),
      Colour(GraphicalOp::LineColor, {0, 128, 0}),
      Word(GraphicalOp::LineStyle, engine::kLineDashes),
      Poly(GraphicalOp::Polyline, {{2, 40}, {98, 40}}),
      Word(GraphicalOp::LineStyle, 0),
      Colour(GraphicalOp::LineColor, {0, 0, 0}),
      Point(GraphicalOp::CharSize, 8, 8),
      Point(GraphicalOp::MoveTo, 50, 48),
      Text("KR"),
  };
  // Has to outlive both conversions in the loop, which each read these records. With y running
  // down, row 5 lies near the top of the page.
  testkit::ScopedTestVectorRecords picture(
      declared, records, engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderPitchValid);
  // The page is 100 x 50 units and the output 100 x 50 pixels, so the record coordinates can be
  // probed directly as pixels.
  ASSERT_TRUE(testkit::WriteTestFile(In("picture.cgm"), testkit::MakeTestVectorFile(100, 50)));
  for (const char* name : {"out.bmp", "out.pcx"}) {
    SCOPED_TRACE(name);
    env_.Set("BMPMAT", "ON");
    env_.Set("PCXMAT", "ON");
    ASSERT_EQ(Run({In("picture.cgm"), In(name)}).exitStatus, kExitConverted) << ErrText();
    const std::string ppm = In(name) + std::string(".ppm");
    const std::string tool = std::string(name).ends_with("bmp") ? "bmptopnm" : "pcxtoppm";
    ASSERT_TRUE(testkit::RunShell(tool + " '" + In(name) + "' > '" + ppm + "' 2>/dev/null"));
    testkit::Image image;
    ASSERT_TRUE(testkit::ReadPnm(ppm, &image));
    ASSERT_EQ(image.width, 100);
    ASSERT_EQ(image.height, 50);
    EXPECT_EQ(image.ColorAt(20, 20), (engine::Rgb{255, 0, 0}));
    // The triangle's slanted edge runs from (60, 5) to (95, 30). At x 90 it is at y 5 + 30 * 25 /
    // 35, about 26, so row 10 is inside; at x 65 it is at about 8.6, so row 25 is outside and
    // shows the background.
    EXPECT_EQ(image.ColorAt(90, 10), (engine::Rgb{0, 0, 255}));
    EXPECT_EQ(image.ColorAt(65, 25), (engine::Rgb{255, 255, 255}));  // beside the triangle
    EXPECT_EQ(image.ColorAt(1, 1), (engine::Rgb{255, 255, 255}));
    // The dashes: drawn runs of 7 with gaps of 2 along row 40.
    std::string dashes;
    // Starts at the line's first point, x 2, and covers 18 pixels: two whole periods of 7 + 2.
    for (int x = 2; x < 20; ++x) dashes += image.ColorAt(x, 40) == engine::Rgb{0, 128, 0} ? '#' : '.';
    EXPECT_EQ(dashes, "#######..#######..");
    // The stroke text is inked above its base line at x 50.
    int inked = 0;
    // The box holds two characters 8 wide from x 50 and reaches past the base line at y 48. The
    // dashed line crosses it at row 40 but is green, so it adds nothing to the black count.
    for (int y = 38; y < 50; ++y) {
      for (int x = 50; x < 70; ++x) inked += image.ColorAt(x, y) == engine::Rgb{0, 0, 0};
    }
    EXPECT_GT(inked, 5);
  }
}

}  // namespace
}  // namespace krpls::app
