// Dr. Halo CUT against GraphicsMagick and ImageMagick: both read our CUT files, with the
// palette file beside them, to the colours written. Nothing on the machine writes CUT.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/halo_cut.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

Image Colours(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 8);
  for (size_t i = 0; i < 256; ++i) {
    image.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(37 * i),
                        static_cast<uint8_t>(255 - i)};
  }
  for (int32_t y = 0; y < height; ++y) {
    // Runs, literal stretches and pairs in every row.
    for (int32_t x = 0; x < width; ++x)
      image.Set(x, y, static_cast<uint32_t>(x < 150 ? y : (x * 7 + y) / 2 % 256));
  }
  return image;
}

TEST(HaloCutOracleTest, OutsideToolsReadOurFiles) {
  KRPLS_REQUIRE_TOOL("gm");
  const std::string im = testkit::ImageMagickConvert();
  KRPLS_REQUIRE_TOOL(im);
  testkit::FilterTestEnv env;
  const Image image = Colours(301, 7);
  const std::string path = env.Path("ours.cut");
  ASSERT_EQ(testkit::RunWriter(env, haloCutWriterDriver, image, path), kOk);
  const std::vector<std::pair<std::string, std::string>> readers = {
      {"gm", "gm convert " + path + " " + env.Path("gm.ppm")},
      {"im", im + " " + path + " " + env.Path("im.ppm")},
  };
  for (const auto& [reader, command] : readers) {
    ASSERT_TRUE(testkit::RunShell(command + " 2>/dev/null")) << reader;
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(env.Path(reader + ".ppm"), &decoded)) << reader;
    EXPECT_TRUE(testkit::SamePixels(image, decoded)) << reader;
  }
}

}  // namespace
}  // namespace krpls::formats
