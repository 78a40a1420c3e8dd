// WPG files of our writer read by libwpg (wpg2svg, wpg2raw; drawn by rsvg-convert) and
// ImageMagick.
#include <gtest/gtest.h>

#include <string>

#include "engine/operators.h"
#include "formats/metafile/wpg.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::FilterTestEnv;
using testkit::Image;

// Checks with outside programs that files of the WPG writer can be read and show the right
// picture. Drawing supplies the vector operators: solid polygons, then a hollow one, then an open
// polyline that relies on the hollow style still being in force. The tests export it or a raster
// image to a temporary path, list the drawing calls libwpg makes of the file, and compare pixels
// or ink with the source.
testkit::OpStream Drawing() {
  testkit::OpStream stream;
  stream.Colour(GraphicalOp::FillColor, {0, 0, 255})
      .Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Word(GraphicalOp::FillStyle, 0)
      .Poly(GraphicalOp::Polygon, {{20, 20}, {140, 20}, {140, 90}, {20, 90}, {20, 20}})
      .Add(engine::MakeOpWord(GraphicalOp::LineWidth), {4, 0})
      .Poly(GraphicalOp::Polygon, {{160, 120}, {230, 120}, {195, 200}, {160, 120}})
      .Word(GraphicalOp::FillStyle, 1)
      .Poly(GraphicalOp::Polygon, {{20, 120}, {80, 120}, {80, 160}, {20, 120}})
      // libwpg fills polylines with the fill style last written; it is hollow here.
      .Poly(GraphicalOp::Polyline, {{10, 200}, {200, 150}, {230, 230}});
  return stream;
}

// Renders the same operators twice, by our own renderer and through libwpg.
TEST(WpgOracleTest, LibwpgDrawsOurVectorFilesAsWeDo) {
  KRPLS_REQUIRE_TOOL("wpg2svg");
  KRPLS_REQUIRE_TOOL("rsvg-convert");
  FilterTestEnv env;
  const testkit::OpStream stream = Drawing();
  const std::string path = env.Path("drawing.wpg");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 240, 240, "WPG", path));
  std::string listing;
  ASSERT_EQ(testkit::RunTool({"wpg2raw", path}, &listing), 0) << listing;
  EXPECT_NE(listing.find("drawPolygon"), std::string::npos) << listing;
  // Polygon and polyline are looked for separately, so an open line that was closed on the way
  // would be noticed.
  EXPECT_NE(listing.find("drawPolyline"), std::string::npos) << listing;
  Image ours, theirs;
  ASSERT_TRUE(testkit::RenderOperatorStream(env, stream, 240, 240, &ours));
  ASSERT_TRUE(testkit::RenderWpgWithLibwpg(env, path, 240, 240, &theirs));
  // Two different renderers are compared, so similar ink is asked for; the raster test demands
  // equal pixels.
  EXPECT_TRUE(testkit::SimilarInk(ours, theirs));
}

TEST(WpgOracleTest, RasterFilesKeepTheirPixels) {
  KRPLS_REQUIRE_TOOL("wpg2svg");
  const std::string im = testkit::ImageMagickConvert();
  KRPLS_REQUIRE_TOOL(im);
  FilterTestEnv env;
  env.Set("WPGFLAV", "WPWIN");
  // A width of 53 fills no whole byte at 1 bit (6.6 bytes) or 4 bits (26.5), so padding at the
  // row's end is tested too.
  for (uint8_t depth : {1, 4, 8}) {
    SCOPED_TRACE(int(depth));
    const Image image = testkit::TestRasterImage(53, 41, depth);
    const std::string path = env.Path("raster.wpg");
    ASSERT_EQ(testkit::RunWriter(env, wpgWriterDriver, image, path), kOk);
    std::string listing;
    ASSERT_EQ(testkit::RunTool({"wpg2raw", path}, &listing), 0) << listing;
    EXPECT_NE(listing.find("drawGraphicObject"), std::string::npos) << listing;
    Image bitmap;
    // libwpg and ImageMagick decode the file independently, and both must return the source
    // pixels.
    ASSERT_TRUE(testkit::ExtractWpgBitmap(env, path, &bitmap));
    EXPECT_TRUE(testkit::SamePixels(image, bitmap));
    const std::string ppm = env.Path("magick.ppm");
    ASSERT_EQ(testkit::RunTool({im, path, ppm}), 0);
    Image magick;
    ASSERT_TRUE(testkit::ReadPnm(ppm, &magick));
    EXPECT_TRUE(testkit::SamePixels(image, magick));
  }
}

TEST(WpgOracleTest, LibwpgReadsOurFilesOfEverySetting) {
  KRPLS_REQUIRE_TOOL("wpg2svg");
  FilterTestEnv env;
  const struct {
    const char* key;
    const char* value;
    const char* drawn;  // what wpg2raw lists
  } settings[] = {{"WPGFLAV", "WPDOS", "drawPolygon"},
                  {"WPGFLAV", "WPWIN", "drawPolygon"},
                  {"CGMWPGCOG", "G", "drawPolygon"},  // the kit's vector source is a CGM file
                  {"WPGRVFORCE", "R", "drawGraphicObject"}};
  // The file is written anew for each setting. Forcing raster turns the same drawing into a
  // bitmap, hence the different call expected in the listing.
  for (const auto& s : settings) {
    SCOPED_TRACE(s.key);
    const std::string path = env.Path("setting.wpg");
    ASSERT_TRUE(
        testkit::ExportOperatorStream(env, Drawing(), 240, 240, "WPG", path, {{s.key, s.value}}));
    std::string listing;
    EXPECT_EQ(testkit::RunTool({"wpg2raw", path}, &listing), 0) << listing;
    EXPECT_NE(listing.find(s.drawn), std::string::npos) << listing;
  }
}

}  // namespace
}  // namespace krpls::formats
