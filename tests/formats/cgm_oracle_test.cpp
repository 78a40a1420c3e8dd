// CGM reader against plotutils: metafiles graph and plot write, drawn by us, compared by
// ink with the PNG graph draws of the same data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::testkit {
namespace {

// The text is in graph's ASCII form, one x y pair to a line. The blank line inside kTwoCurves ends
// one data set and starts the next, so graph draws two separate curves rather than one joined
// line.
constexpr char kZigzag[] = "0 0\n1 3\n2 1\n3 4\n4 0\n5 2\n";
constexpr char kTwoCurves[] = "0 0\n2 4\n4 0\n\n0 4\n2 0\n4 4\n";

// The metafile drawn by the program into a BMP, read back.
::testing::AssertionResult DrawWithProgram(FilterTestEnv& env, const std::string& cgm, Image* out) {
  // The name drawn.bmp is fixed within env, as expected.ppm is in ReadPng, so a second call with
  // the same env would overwrite the first picture. The test below that loops over cases therefore
  // makes a new env for each one.
  TempDir home;
  const std::string bmp = env.Path("drawn.bmp");
  std::string output;
  if (RunProgram(home, {cgm, bmp}, &output) != 0) {
    return ::testing::AssertionFailure() << "krpls " << cgm << ": " << output;
  }
  ReadResult read;
  // A Result that is not zero is an error, so this branch is the failure path. The caller's image
  // is assigned only once the program has run and its BMP has been read.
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

// Both files come from the same data and options, with only -T changed, so a difference in ink
// points at how the metafile was written or drawn. The PNG is the reference.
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
    // The data is reached through a pointer here, so its length has to be counted up to the
    // terminating zero, which must not reach graph's input.
    WriteFileBytes(data, Bytes(c.data, c.data + std::char_traits<char>::length(c.data)));
    const std::string cgm = env.Path("graph.cgm"), png = env.Path("graph.png");
    ASSERT_TRUE(RunShell(std::string("graph -T cgm ") + c.options + " < '" + data + "' > '" + cgm + "'"));
    ASSERT_TRUE(RunShell(std::string("graph -T png ") + c.options + " < '" + data + "' > '" + png + "'"));
    Image expected, actual;
    ASSERT_TRUE(ReadPng(env, png, &expected)) << c.label;
    ASSERT_TRUE(DrawWithProgram(env, cgm, &actual)) << c.label;
    InkTolerance tolerance;
    // Two different renderers do not agree pixel for pixel along line edges, so ink is compared
    // with some slack on coverage. The other tolerances keep their defaults.
    tolerance.coverageTolerance = 0.15;
    EXPECT_TRUE(SimilarInk(expected, actual, tolerance)) << c.label;
  }
}

// One intermediate metafile feeds both conversions: plot turns the same graph.meta into the CGM
// under test and into the PNG it is compared with.
TEST(CgmOracle, PlotConvertsAMetafileWeRead) {
  KRPLS_REQUIRE_TOOL("graph");
  KRPLS_REQUIRE_TOOL("plot");
  KRPLS_REQUIRE_TOOL("gm");
  FilterTestEnv env;
  const std::string data = env.Path("data.txt");
  // The constant is an array here, so sizeof gives its length including the terminating zero,
  // which the -1 leaves out.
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

// A face name a drawing gives that is not installed is drawn in the face fontconfig
// substitutes for it, when that is a metric alias: "Helvetica" as fc-match answers.
TEST(CgmOracle, HelveticaTextIsDrawnInTheFaceFontconfigSubstitutes) {
  KRPLS_REQUIRE_TOOL("fc-match");
  constexpr char kUrwFaces[] = "/usr/share/fonts/opentype/urw-base35";
  if (!std::filesystem::is_directory(kUrwFaces)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // The machine's rules that make Nimbus Sans Helvetica's metric alias.
  PrivateFontConfig fonts({kUrwFaces}, {"/etc/fonts/conf.d/30-metric-aliases.conf",
                                        "/etc/fonts/conf.d/61-urw-nimbus-sans.conf"});
  std::string substitute;
  // A font may list several family names, and family[0] prints just the first, which can then be
  // used as a face name in the metafile.
  ASSERT_EQ(RunTool({"fc-match", "-f", "%{family[0]}", "Helvetica"}, &substitute), 0) << substitute;
  // If the answer were Helvetica itself, the named and substituted metafiles would be identical
  // and comparing them would prove nothing.
  if (substitute.empty() || substitute == "Helvetica") GTEST_SKIP() << "fontconfig has no face for Helvetica";
  // The face name is the only thing that differs between the metafiles. It is the sole entry of
  // the font list (1, 13), so the text font index of 1 (5, 10) selects it.
  auto draw = [](const std::string& face, Image* out) {
    FilterTestEnv env;
    const std::string cgm = env.Path("label.cgm");
    const CgmFile file = CgmFile()
                             .Short(0, 1, CgmString("label"))
                             .Long(1, 13, {CgmString(face)})
                             .Short(0, 3, CgmString("p"))
                             .Words(2, 6, {0, 0, 1000, 400})
                             .Short(0, 4, {})
                             .Words(5, 10, {1})
                             .Words(5, 15, {120})
                             .Short(4, 4, TextParams(100, 150, "damped sine"))
                             .Short(0, 5, {})
                             .End();
    WriteFileBytes(cgm, file.bytes());
    return RenderWithEngine(env, cgm, "CGM", out);
  };
  Image named, substituted, stroked;
  ASSERT_TRUE(draw("Helvetica", &named));
  ASSERT_TRUE(draw(substitute, &substituted));
  // The third picture is the control. If Helvetica and its substitute both fell back to the stroke
  // font they would also match each other, and only the difference from this picture rules that
  // out.
  ASSERT_TRUE(draw("No Such Face", &stroked));
  EXPECT_TRUE(SamePixels(substituted, named)) << "Helvetica drawn in " << substitute;
  EXPECT_FALSE(SamePixels(stroked, named)) << "Helvetica drawn in the stroke font";
}

}  // namespace
}  // namespace krpls::testkit
