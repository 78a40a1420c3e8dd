// The DIB destination's files as libwmf reads them: wmf2svg extracts the bitmap, which
// must hold the source's pixels; wmf2gd renders the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using testkit::FilterTestEnv;
using testkit::Image;

Image Pattern(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  // The shift is skipped from 24 bits on, where it could reach the width of the type; the 0 is not
  // used there because colours are then computed directly.
  const uint32_t levels = depth >= 24 ? 0 : 1u << depth;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y, depth >= 24 ? static_cast<uint32_t>(x * 0x0B1507 + y * 0x031D0B)
                                  : static_cast<uint32_t>((x * 5 + y * 3) % levels));
    }
  }
  return image;
}

struct Case {
  uint8_t depth;
  int32_t width;
  int32_t height;
};
// Rows of a DIB are padded to 4 bytes, and each width here needs padding: 37 bits take 5 bytes of
// 8, 13 nibbles 7 of 8, 21 bytes 21 of 24, and 19 colour pixels 57 of 60.
constexpr Case kCases[] = {{1, 37, 11}, {4, 13, 9}, {8, 21, 7}, {24, 19, 5}};

TEST(DibWriterOracleTest, Wmf2svgExtractsTheSourcePixels) {
  KRPLS_REQUIRE_TOOL("wmf2svg");
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.depth) << " bits, " << c.width << " x " << c.height);
    FilterTestEnv env;
    const Image image = Pattern(c.width, c.height, c.depth);
    const std::string wmf = env.Path("picture.wmf");
    ASSERT_EQ(testkit::RunWriter(env, "DIB", image, wmf), kOk);
    Image bitmap;
    ASSERT_TRUE(testkit::ExtractMetafileBitmap(env, wmf, &bitmap));
    EXPECT_TRUE(testkit::SamePixels(image, bitmap));
  }
}

TEST(DibWriterOracleTest, Wmf2gdRendersThePicture) {
  KRPLS_REQUIRE_TOOL("wmf2gd");
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.depth) << " bits");
    FilterTestEnv env;
    const Image image = Pattern(c.width * 4, c.height * 4, c.depth);
    const std::string wmf = env.Path("picture.wmf");
    ASSERT_EQ(testkit::RunWriter(env, "DIB", image, wmf), kOk);
    Image rendered;
    ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, wmf, &rendered));
    // A rendering need not keep the bitmap's pixels one for one, so the ink in a grid of cells is
    // compared with a tolerance. The picture is made four times as large to give the cells enough
    // pixels.
    EXPECT_TRUE(testkit::SimilarInk(image, rendered, {.cells = 4, .coverageTolerance = 0.15}));
  }
}

}  // namespace
}  // namespace krpls::formats
