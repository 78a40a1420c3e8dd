// The generic fax format against netpbm: pages written here decode with g3topbm to the
// bits they came from, and pages coded by pbmtog3 read here to the bits of their source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Strokes, dots and full black rows, so long and short runs of both colours occur.
Image OraclePicture(int32_t height) {
  Image image = testkit::MakeImage(kFaxLineWidth, height, 1);
  // Index 0 is white and index 1 black, which is what the Set call below relies on.
  image.palette = {{255, 255, 255}, {0, 0, 0}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // The wedge right of column 300 grows with the row: row 2 has one pixel and row 229 has 228.
      // Runs above 63 pixels need a make-up code before the terminating one, so both kinds of code
      // are used.
      const bool black = y % 37 == 0 || (x * 7 + y * 3) % 61 < 2 || (x > 300 && x < 300 + y);
      image.Set(x, y, black ? 1 : 0);
    }
  }
  return image;
}

TEST(GenericFaxOracle, OurPagesDecodeWithG3topbm) {
  KRPLS_REQUIRE_TOOL("g3topbm");
  struct Case {
    const char* label;
    const char* direction;
    std::vector<std::string> flags;
  };
  // The writer's bit order and the tool's flag must agree: g3topbm expects the most significant
  // bit first unless -reversebits is given.
  const Case cases[] = {
      {"MSB-first", "1", {}},
      {"LSB-first", "0", {"-reversebits"}},
  };
  const Image image = OraclePicture(230);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new environment per case keeps the direction and the files of one case out of the next.
    testkit::FilterTestEnv env;
    env.Set("CG3DIRECTION", c.direction);
    const std::string fax = env.Path("page.fax");
    const std::string pbm = env.Path("page.pbm");
    ASSERT_EQ(testkit::RunWriter(env, "CG3", image, fax), kOk);
    std::vector<std::string> argv = {"sh", "-c", ""};
    std::string command = "g3topbm";
    for (const std::string& flag : c.flags) command += " " + flag;
    // The shell is needed for the redirection, and the quotes keep a path with spaces in one
    // piece.
    argv[2] = command + " '" + fax + "' > '" + pbm + "'";
    std::string output;
    ASSERT_EQ(testkit::RunTool(argv, &output), 0) << output;
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(pbm, &decoded));
    EXPECT_TRUE(testkit::SamePixels(image, decoded));
  }
}

TEST(GenericFaxOracle, Pbmtog3PagesReadHere) {
  KRPLS_REQUIRE_TOOL("pbmtog3");
  struct Case {
    const char* label;
    const char* flags;
  };
  // The flag carries its own leading space because it is appended straight to the command name.
  const Case cases[] = {{"MSB-first", ""}, {"LSB-first", " -reversebits"}};
  const Image image = OraclePicture(180);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const std::string pbm = env.Path("page.pbm");
    const std::string fax = env.Path("page.fax");
    ASSERT_TRUE(testkit::WritePnm(pbm, image, testkit::PnmFormat::kPbm));
    std::string output;
    ASSERT_EQ(testkit::RunTool(
                  {"sh", "-c", std::string("pbmtog3") + c.flags + " '" + pbm + "' > '" + fax + "'"},
                  &output),
              0)
        << output;
    ReadResult result;
    // CG3DIRECTION isn't set in either case, so the reader has to cope with both bit orders
    // without being told.
    ASSERT_EQ(testkit::RunReader(env, "CG3", FileInput(fax), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image));
  }
}

}  // namespace
}  // namespace krpls::formats
