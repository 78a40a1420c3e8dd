// CGM reader against plotutils: metafiles graph and plot write, drawn by us, compared by
// ink with the PNG graph draws of the same data.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::testkit {
namespace {

constexpr char kZigzag[] = "0 0\n1 3\n2 1\n3 4\n4 0\n5 2\n";
constexpr char kTwoCurves[] = "0 0\n2 4\n4 0\n\n0 4\n2 0\n4 4\n";

// The metafile drawn by the program into a BMP, read back.
::testing::AssertionResult DrawWithProgram(FilterTestEnv& env, const std::string& cgm, Image* out) {
  TempDir home;
  const std::string bmp = env.Path("drawn.bmp");
  std::string output;
  if (RunProgram(home, {cgm, bmp}, &output) != 0) {
    return ::testing::AssertionFailure() << "krpls " << cgm << ": " << output;
  }
  ReadResult read;
  if (const Result r = RunReader(env, "BMP", FileInput(bmp), &read)) {
    return ::testing::AssertionFailure() << "reading " << bmp << ": " << r;
  }
  *out = read.image;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadPng(FilterTestEnv& env, const std::string& png, Image* out) {
  const std::string ppm = env.Path("expected.ppm");
  if (auto r = RunShell("gm convert '" + png + "' '" + ppm + "'"); !r) return r;
  return ReadPnm(ppm, out);
}

TEST(CgmOracle, GraphMetafilesDrawLikeGraphsPng) {
  KRPLS_REQUIRE_TOOL("graph");
  KRPLS_REQUIRE_TOOL("gm");
  const struct {
    const char* label;
    const char* data;
    const char* options;
  } cases[] = {
      {"zigzag", kZigzag, "-g 0 -W 0.01"},
      {"two curves, thick", kTwoCurves, "-g 0 -W 0.02"},
      {"with axes", kZigzag, "-g 1 -W 0.01"},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    const std::string data = env.Path("data.txt");
    WriteFileBytes(data, Bytes(c.data, c.data + std::char_traits<char>::length(c.data)));
    const std::string cgm = env.Path("graph.cgm"), png = env.Path("graph.png");
    ASSERT_TRUE(RunShell(std::string("graph -T cgm ") + c.options + " < '" + data + "' > '" + cgm + "'"));
    ASSERT_TRUE(RunShell(std::string("graph -T png ") + c.options + " < '" + data + "' > '" + png + "'"));
    Image expected, actual;
    ASSERT_TRUE(ReadPng(env, png, &expected)) << c.label;
    ASSERT_TRUE(DrawWithProgram(env, cgm, &actual)) << c.label;
    InkTolerance tolerance;
    tolerance.coverageTolerance = 0.15;
    EXPECT_TRUE(SimilarInk(expected, actual, tolerance)) << c.label;
  }
}

TEST(CgmOracle, PlotConvertsAMetafileWeRead) {
  KRPLS_REQUIRE_TOOL("graph");
  KRPLS_REQUIRE_TOOL("plot");
  KRPLS_REQUIRE_TOOL("gm");
  FilterTestEnv env;
  const std::string data = env.Path("data.txt");
  WriteFileBytes(data, Bytes(kTwoCurves, kTwoCurves + sizeof kTwoCurves - 1));
  const std::string meta = env.Path("graph.meta"), cgm = env.Path("plot.cgm"), png = env.Path("plot.png");
  ASSERT_TRUE(RunShell("graph -T meta -g 0 -W 0.01 < '" + data + "' > '" + meta + "'"));
  ASSERT_TRUE(RunShell("plot -T cgm '" + meta + "' > '" + cgm + "'"));
  ASSERT_TRUE(RunShell("plot -T png '" + meta + "' > '" + png + "'"));
  Image expected, actual;
  ASSERT_TRUE(ReadPng(env, png, &expected));
  ASSERT_TRUE(DrawWithProgram(env, cgm, &actual));
  InkTolerance tolerance;
  tolerance.coverageTolerance = 0.15;
  EXPECT_TRUE(SimilarInk(expected, actual, tolerance));
}

}  // namespace
}  // namespace krpls::testkit
