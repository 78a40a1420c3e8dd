// Microsoft Paint against Pillow: it reads our files of both versions to the picture
// written, and its own (version 1) files read here as it decodes them.
#include <gtest/gtest.h>

#include <string>

#include "formats/bitmap/msp.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// Checks the MSP writer and reader against an independent decoder. In one test our writer makes
// the file and Pillow turns it into PBM for a pixel comparison; in the other Pillow makes the
// file, and our reader must agree with Pillow's own decoding of it. Both directions go through
// PillowConvert, which runs a Python one-liner in the shell.
constexpr char kPython[] = "/usr/bin/python3";

// Converts between image files with Pillow (the format from the names).
::testing::AssertionResult PillowConvert(const std::string& from, const std::string& to) {
  // Both paths are joined into the command line unquoted, so they must hold no spaces or shell
  // characters.
  return testkit::RunShell(std::string(kPython) +
                           " -c 'import sys; from PIL import Image; "
                           "Image.open(sys.argv[1]).convert(\"1\").save(sys.argv[2])' " +
                           from + " " + to);
}

Image Pattern(int32_t width, int32_t height) {
  return testkit::BilevelImage(
      width, height, [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 11 < 4 || x == 2 * y; });
}

TEST(MspOracleTest, PillowReadsOurFiles) {
  KRPLS_REQUIRE_TOOL(kPython);
  for (const char* flavour : {"MSP Version 1", "MSP Version 2"}) {
    testkit::FilterTestEnv env;
    env.Set("MSPFLAV", flavour);
    // 96 is a multiple of 16, the step the writer pads widths to, so the decoded picture has the
    // same size as the source.
    const Image image = Pattern(96, 37);
    const std::string path = env.Path("ours.msp");
    ASSERT_EQ(testkit::RunWriter(env, mspWriterDriver, image, path), kOk) << flavour;
    const std::string decoded = env.Path("ours.pbm");
    ASSERT_TRUE(PillowConvert(path, decoded)) << flavour;
    Image actual;
    ASSERT_TRUE(testkit::ReadPnm(decoded, &actual));
    EXPECT_TRUE(testkit::SamePixels(image, actual)) << flavour;
  }
}

TEST(MspOracleTest, PillowFilesReadAsItDecodesThem) {
  KRPLS_REQUIRE_TOOL(kPython);
  testkit::FilterTestEnv env;
  const std::string source = env.Path("source.pbm");
  ASSERT_TRUE(testkit::WritePnm(source, Pattern(45, 21), testkit::PnmFormat::kPbm));
  const std::string path = env.Path("pillow.msp");
  ASSERT_TRUE(PillowConvert(source, path));
  const std::string decoded = env.Path("pillow.pbm");
  ASSERT_TRUE(PillowConvert(path, decoded));
  // Expected pixels come from Pillow's reading of its own file and not from Pattern, so whatever
  // Pillow did to the 45-pixel width is in both pictures.
  Image expected;
  ASSERT_TRUE(testkit::ReadPnm(decoded, &expected));
  testkit::ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, mspReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(expected, out.image));
}

}  // namespace
}  // namespace krpls::formats
