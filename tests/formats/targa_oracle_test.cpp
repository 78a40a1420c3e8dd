// Targa against netpbm, GraphicsMagick and Pillow: netpbm's and GraphicsMagick's files
// read to tgatoppm's decode, both read ours, and the four origin samples read as Pillow
// decodes them (tgatoppm and GraphicsMagick ignore right-to-left rows; ImageMagick 6
// misplaces origins, so it judges nothing).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/targa.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// Judges the Targa reader and writer by the decodes of other programs. For reading, a sample from
// kSampleDir or a file made by pamtotga or gm is decoded once by the judging tool and once by
// ReadOurs, and the two pictures are compared. For writing, our file is decoded by tgatoppm and gm
// and compared with the source picture. Pictures pass between the programs as files in a
// FilterTestEnv, so each step needs what the step before it wrote.
const std::string kSampleDir = std::string(KRPLS_TEST_DATA) + "/formats/tga/";

Image Colours(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  // Six colours fit easily in a colour map, which the -cmap makers need.
  static constexpr uint32_t kColours[6] = {0x000000, 0xF80000, 0x00F800,
                                           0x0000F8, 0xF8F800, 0xFFFFFF};
  for (int32_t y = 0; y < height; ++y) {
    // Runs and literal stretches in each row.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, kColours[(x < 9 ? y : x + y) % 6]);
  }
  return image;
}

Image ReadOurs(testkit::FilterTestEnv& env, const std::string& path) {
  testkit::ReadResult out;
  // EXPECT because gtest's ASSERT macros return without a value, which a function returning an
  // Image cannot do. After a failure the caller still goes on to compare what came back.
  EXPECT_EQ(testkit::RunReader(env, targaReaderDriver, testkit::FileInput(path), &out), kOk)
      << path;
  return out.image;
}

TEST(TargaOracleTest, OriginSamplesReadAsPillowDecodesThem) {
  KRPLS_REQUIRE_TOOL("/usr/bin/python3");
  for (const char* name :
       {"origin_bottom_left", "origin_bottom_right", "origin_top_left", "origin_top_right"}) {
    testkit::FilterTestEnv env;
    const std::string path = kSampleDir + name + ".tga";
    const std::string ppm = env.Path("pillow.ppm");
    ASSERT_TRUE(
        testkit::RunShell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
                          path + " " + ppm));
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(ppm, &decoded));
    EXPECT_TRUE(testkit::SamePixels(decoded, ReadOurs(env, path))) << name;
  }
}

TEST(TargaOracleTest, OutsideFilesReadAsTgatoppmDecodesThem) {
  KRPLS_REQUIRE_TOOL("pamtotga");
  KRPLS_REQUIRE_TOOL("tgatoppm");
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  const std::string ppm = env.Path("source.ppm");
  const std::string pgm = env.Path("source.pgm");
  ASSERT_TRUE(testkit::WritePnm(ppm, Colours(21, 5), testkit::PnmFormat::kPpm));
  // Input for the -mono makers; the other makers take the PPM.
  ASSERT_TRUE(testkit::WritePnm(pgm, Colours(21, 5), testkit::PnmFormat::kPgm));
  const std::vector<std::pair<std::string, std::string>> makers = {
      {"pamtotga -rgb -norle", "pamtotga -rgb -norle " + ppm},
      {"pamtotga -rgb (run-length)", "pamtotga -rgb " + ppm},
      {"pamtotga -cmap -norle", "pamtotga -cmap -norle " + ppm},
      {"pamtotga -cmap (run-length)", "pamtotga -cmap " + ppm},
      {"pamtotga -mono -norle", "pamtotga -mono -norle " + pgm},
      {"pamtotga -mono (run-length)", "pamtotga -mono " + pgm},
      {"gm", "gm convert " + ppm + " TGA:-"},
      {"gm -compress RLE", "gm convert " + ppm + " -compress RLE TGA:-"},
  };
  for (const auto& [label, command] : makers) {
    // This name and decoded.ppm serve again for each maker, so both must be read before the next
    // pass overwrites them.
    const std::string tga = env.Path("outside.tga");
    ASSERT_TRUE(testkit::RunShell(command + " > " + tga + " 2>/dev/null")) << label;
    ASSERT_TRUE(
        testkit::RunShell("tgatoppm " + tga + " > " + env.Path("decoded.ppm") + " 2>/dev/null"))
        << label;
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(env.Path("decoded.ppm"), &decoded));
    EXPECT_TRUE(testkit::SamePixels(decoded, ReadOurs(env, tga))) << label;
  }
  // 16-bit map entries widen as 16-bit pixels do: full scale is 255.
  const std::string tga = env.Path("cmap16.tga");
  ASSERT_TRUE(testkit::RunShell("pamtotga -cmap16 -norle " + ppm + " > " + tga + " 2>/dev/null"));
  ASSERT_TRUE(testkit::RunShell("tgatoppm " + tga + " > " + env.Path("decoded.ppm")));
  Image decoded;
  ASSERT_TRUE(testkit::ReadPnm(env.Path("decoded.ppm"), &decoded));
  // Compared with tgatoppm's decode and not with the source, since 16-bit entries keep five bits a
  // channel.
  EXPECT_TRUE(testkit::SamePixels(decoded, ReadOurs(env, tga)));
}

TEST(TargaOracleTest, OutsideToolsReadOurFiles) {
  KRPLS_REQUIRE_TOOL("tgatoppm");
  KRPLS_REQUIRE_TOOL("gm");
  struct Case {
    const char* name;
    uint8_t depth;  // of the source: 8 gives a 16-bit file
    int tolerance;
  };
  // Five bits a channel give 32 levels, 255 / 31 or about 8.2 apart, so a decoded value may miss
  // the source by a few units and 8 is allowed. 24 bits lose nothing and must match exactly.
  for (const Case& c : {Case{"24-bit", 24, 0}, Case{"16-bit", 8, 8}}) {
    testkit::FilterTestEnv env;
    Image image = Colours(21, 5);
    if (c.depth == 8) {
      image = testkit::MakeImage(21, 5, 8);
      for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i % 7) * 40;
    }
    const std::string path = env.Path("ours.tga");
    ASSERT_EQ(testkit::RunWriter(env, targaWriterDriver, image, path), kOk) << c.name;
    for (const std::string& command : {"tgatoppm " + path, "gm convert " + path + " PPM:-"}) {
      ASSERT_TRUE(testkit::RunShell(command + " > " + env.Path("theirs.ppm") + " 2>/dev/null"));
      Image decoded;
      ASSERT_TRUE(testkit::ReadPnm(env.Path("theirs.ppm"), &decoded));
      EXPECT_TRUE(testkit::SamePixels(image, decoded, testkit::Compare::kColors, c.tolerance))
          << c.name << ": " << command;
    }
  }
}

}  // namespace
}  // namespace krpls::formats
