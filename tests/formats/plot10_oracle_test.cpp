// Tektronix streams from plotutils (graph -T tek, and the examples it ships) rendered by
// us and by tek2plot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

namespace fs = std::filesystem;
using testkit::Image;

// tek2plot draws the 4096 x 3120 screen across a square page, centred from top to
// bottom: the screen's part of it.
Image ScreenOfSquarePage(const Image& page) {
  const int32_t height = page.width * 3120 / 4096;
  const int32_t top = (page.height - height) / 2;
  Image screen = testkit::MakeImage(page.width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < page.width; ++x) {
      const engine::Rgb c = page.ColorAt(x, y + top);
      screen.Set(x, y, uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue);
    }
  }
  return screen;
}

::testing::AssertionResult RenderWithTek2plot(const testkit::FilterTestEnv& env, const std::string& tek,
                                              Image* out) {
  const std::string pnm = env.Path("tek2plot.pnm");
  if (auto r = testkit::RunShell("tek2plot -T pnm '" + tek + "' > '" + pnm + "'"); !r) return r;
  Image page;
  if (auto r = testkit::ReadPnm(pnm, &page); !r) return r;
  *out = ScreenOfSquarePage(page);
  return ::testing::AssertionSuccess();
}

void ExpectSameDrawing(testkit::FilterTestEnv& env, const std::string& tek) {
  Image ours, theirs;
  ASSERT_TRUE(testkit::RenderWithEngine(env, tek, "P10", &ours));
  ASSERT_TRUE(RenderWithTek2plot(env, tek, &theirs));
  EXPECT_TRUE(testkit::SimilarInk(theirs, ours));
}

TEST(Plot10Oracle, GraphStreamsDrawAsTek2plotDrawsThem) {
  KRPLS_REQUIRE_TOOL("graph");
  KRPLS_REQUIRE_TOOL("tek2plot");
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"a line", "0 0\n1 1\n2 0.5\n3 2\n", {}},
      {"a dashed line in a grid", "0 3\n1 1\n2 2\n3 0\n", {"-m", "2", "-g", "2"}},
      {"labelled axes", "0 0\n10 5\n20 3\n", {"-X", "Time", "-Y", "Level", "-L", "Title"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    const std::string data = env.Path("data.txt");
    (void)env.temp().WriteFile("data.txt", testkit::Bytes(c.data.begin(), c.data.end()));
    std::string command = "graph -T tek";
    for (const std::string& option : c.options) command += " '" + option + "'";
    const std::string tek = env.Path("plot.p10");
    ASSERT_TRUE(testkit::RunShell(command + " '" + data + "' > '" + tek + "'"));
    ExpectSameDrawing(env, tek);
  }
}

TEST(Plot10Oracle, ShippedExamplesDrawAsTek2plotDrawsThem) {
  KRPLS_REQUIRE_TOOL("tek2plot");
  KRPLS_REQUIRE_TOOL("gzip");
  const fs::path examples = "/usr/share/doc/plotutils/tek2plot";
  // Not ocpred, dmerc and fotest: their ink is mostly text in tek2plot's heavier font,
  // the 4014's character-size escapes (which the reader skips) or single points.
  for (const char* name : {"skymap.tek.gz", "skymap2.tek.gz", "usmap.tek.gz", "scale.tek.gz",
                           "aitest.tek.gz", "karney.tek.gz"}) {
    SCOPED_TRACE(name);
    const fs::path source = examples / name;
    ASSERT_TRUE(fs::exists(source)) << "plotutils ships it with tek2plot";
    testkit::FilterTestEnv env;
    const std::string tek = env.Path("example.p10");
    const std::string copy = source.extension() == ".gz" ? "gzip -dc" : "cat";
    ASSERT_TRUE(testkit::RunShell(copy + " '" + source.string() + "' > '" + tek + "'"));
    ExpectSameDrawing(env, tek);
  }
}

}  // namespace
}  // namespace krpls
