// Windows icon against netpbm and ImageMagick: both read our icons to the picture
// written, and their icons read here as they decode them. GraphicsMagick fails on 1-bit
// masks, so it judges nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/icon.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// The same string serves as the tool that must be present and as the first word of the ImageMagick
// commands in both tests.
const std::string kIm = testkit::ImageMagickConvert();

// Each component is 0 or 255 and at most eight colours occur, so a palette icon can hold the
// picture without loss and the comparisons need no tolerance.
Image Colours(int32_t side) {
  Image image = testkit::MakeImage(side, side, 24);
  static constexpr uint32_t kColours[8] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                           0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
  for (int32_t y = 0; y < side; ++y) {
    // Runs of three pixels, each row starting five colours further on: (4, 1) gives 4 / 3 + 5 = 6,
    // so 0xFF00FF. Row y and its mirror row start an odd number of colours apart, so a picture
    // read upside down cannot pass.
    for (int32_t x = 0; x < side; ++x) image.Set(x, y, kColours[(x / 3 + y * 5) % 8]);
  }
  return image;
}

TEST(IconOracleTest, OutsideToolsReadOurIcons) {
  KRPLS_REQUIRE_TOOL("winicontopam");
  KRPLS_REQUIRE_TOOL(kIm);
  // The flavour and the side go together: an empty ICOFLAV must give a 32 x 32 icon.
  for (const auto& [flavour, side] : {std::pair{"", 32}, std::pair{"64x64", 64}}) {
    testkit::FilterTestEnv env;
    env.Set("ICOFLAV", flavour);
    const Image image = Colours(side);
    const std::string path = env.Path("ours.ico");
    ASSERT_EQ(testkit::RunWriter(env, iconWriterDriver, image, path), kOk);
    // winicontopam writes PAM, which pamtopnm turns into the PPM that ReadPnm gets. For
    // ImageMagick, [0] takes the first image in the icon, and -alpha off leaves the plain colours
    // whatever the mask says.
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"winicontopam", "winicontopam " + path + " | pamtopnm > " + env.Path("netpbm.ppm")},
        {"imagemagick", kIm + " ICO:" + path + "[0] -alpha off PPM:" +
                            env.Path("imagemagick.ppm")},
    };
    for (const auto& [reader, command] : readers) {
      ASSERT_TRUE(testkit::RunShell(command + " 2>/dev/null"));
      Image decoded;
      ASSERT_TRUE(testkit::ReadPnm(env.Path(reader == "winicontopam" ? "netpbm.ppm" : "imagemagick.ppm"),
                                   &decoded));
      EXPECT_TRUE(testkit::SamePixels(image, decoded)) << flavour << " " << reader;
    }
  }
}

TEST(IconOracleTest, OutsideIconsReadAsTheyDecodeThem) {
  KRPLS_REQUIRE_TOOL("pamtowinicon");
  KRPLS_REQUIRE_TOOL("winicontopam");
  KRPLS_REQUIRE_TOOL(kIm);
  testkit::FilterTestEnv env;
  const std::string source = env.Path("source.ppm");
  ASSERT_TRUE(testkit::WritePnm(source, Colours(32), testkit::PnmFormat::kPpm));
  // The maker's name also becomes the icon's file name. The source has no more than eight colours,
  // so -colors 16 asks for a palette without merging any of them. ICO:- sends the icon to standard
  // output, where the shell redirect below picks it up.
  const std::vector<std::pair<std::string, std::string>> makers = {
      {"pamtowinicon", "pamtowinicon " + source},
      {"imagemagick", kIm + " " + source + " -colors 16 ICO:-"},
  };
  for (const auto& [maker, command] : makers) {
    const std::string path = env.Path(maker + ".ico");
    ASSERT_TRUE(testkit::RunShell(command + " > " + path + " 2>/dev/null"));
    const std::string decoded = path + ".ppm";
    // The reference is winicontopam's decode of the icon, not source.ppm, so a maker that alters
    // colours does not fail the reader.
    ASSERT_TRUE(testkit::RunShell("winicontopam " + path + " | pamtopnm > " + decoded));
    Image expected;
    ASSERT_TRUE(testkit::ReadPnm(decoded, &expected));
    testkit::ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, iconReaderDriver, testkit::FileInput(path), &out), kOk) << maker;
    EXPECT_TRUE(testkit::SamePixels(expected, out.image)) << maker;
  }
}

}  // namespace
}  // namespace krpls::formats
