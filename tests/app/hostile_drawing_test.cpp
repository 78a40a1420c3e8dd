// Drawings whose numbers ask for far more work than their page can show (a line or pen
// tens of thousands of pixels wide, a font of height -32768, a coordinate extent of
// 1 x 1): converted to BMP and PCX, each is drawn where the page shows it. The files are
// made by tests/app/hostile/make_fixtures.py; bench/hostile_drawing_bench.cpp times them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;

// A place on the page as shares of its width and height.
struct Spot {
  double x, y;
};

bool InkAt(const testkit::Image& image, Spot spot) {
  const auto x = static_cast<int32_t>(spot.x * (image.width - 1));
  const auto y = static_cast<int32_t>(spot.y * (image.height - 1));
  const engine::Rgb c = image.ColorAt(x, y);
  return c.red + c.green + c.blue < 3 * 128;
}

TEST(HostileDrawings, AreDrawnWhereThePageShowsThem) {
  ASSERT_TRUE(fs::exists(testkit::ProgramPath())) << testkit::ProgramPath();
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_hostile_home_");
  struct Case {
    const char* file;
    std::vector<Spot> ink;
    std::vector<Spot> paper;
  };
  const Case cases[] = {
      // One line from 10 % to 90 % across, far wider than the page: the columns it passes.
      {"wide_line.gem", {{0.12, 0.0}, {0.5, 0.5}, {0.88, 1.0}}, {{0.08, 0.5}, {0.92, 0.0}}},
      // A pen as wide zigzagging down and up between 10 % and 90 % of the height, moving
      // right: the rows it passes, across the whole page.
      {"wide_pen.wmf", {{0.0, 0.12}, {0.5, 0.5}, {1.0, 0.88}}, {{0.5, 0.08}, {0.0, 0.92}}},
      // Letters H of height -32768 on the page's foot from its left edge: the first one's
      // left stem, as wide as half the page, rises across it; the rest lie beyond it.
      {"huge_font_40.wmf", {{0.1, 0.5}, {0.3, 0.02}, {0.3, 0.98}}, {{0.6, 0.5}, {0.98, 0.02}}},
      {"huge_font_30000.wmf", {{0.1, 0.5}, {0.3, 0.02}, {0.3, 0.98}}, {{0.6, 0.5}, {0.98, 0.02}}},
      // A polyline from the lower left corner up and right, of a width as large as one
      // unit of the 1 x 1 extent: a band along the rising diagonal.
      {"unit_extent.cgm", {{0.0, 1.0}, {0.5, 0.5}, {1.0, 0.0}}, {{0.02, 0.02}, {0.98, 0.98}}},
  };
  for (const Case& c : cases) {
    const std::string source = (fs::path(KRPLS_TEST_DATA) / "app" / "hostile" / c.file).string();
    for (const char* tag : {"BMP", "PCX"}) {
      SCOPED_TRACE(std::string(c.file) + " to " + tag);
      const std::string destination = env.Path(std::string("out.") + tag);
      std::string output;
      ASSERT_EQ(testkit::RunProgram(home, {source, destination}, &output), kExitConverted) << output;
      testkit::ReadResult read;
      ASSERT_EQ(testkit::RunReader(env, tag, testkit::FileInput(destination), &read), kOk);
      ASSERT_GT(read.image.width, 100);
      ASSERT_GT(read.image.height, 100);
      for (const Spot& spot : c.ink) EXPECT_TRUE(InkAt(read.image, spot)) << spot.x << ", " << spot.y;
      for (const Spot& spot : c.paper) EXPECT_FALSE(InkAt(read.image, spot)) << spot.x << ", " << spot.y;
    }
  }
}

}  // namespace
}  // namespace krpls::app
