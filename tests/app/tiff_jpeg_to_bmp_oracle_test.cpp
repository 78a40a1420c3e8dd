// The program converting TIFF and JPEG files written by other tools to BMP: the pixels
// of the BMP are the pixels those tools' own decoders see.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::ProgramPath;
using testkit::RunProgram;
using testkit::TempDir;

// Red rises from left to right, green from top to bottom, and blue is a sawtooth that wraps at
// 256, so a shifted, flipped or channel-swapped picture differs from the source. At 123 x 45 the
// pixel (61, 22) gets r = 15555 / 123 = 126, g = 5610 / 45 = 124 and b = 713 % 256 = 201, packed
// as 0x7E7CC9.
Image Photo(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // As x < width and y < height, both quotients stay below 255 and cannot spill into the next
      // channel's bits.
      const uint32_t r = uint32_t(x * 255 / width), g = uint32_t(y * 255 / height);
      const uint32_t b = uint32_t((x * 7 + y * 13) % 256);
      image.Set(x, y, r << 16 | g << 8 | b);
    }
  }
  return image;
}

// The BMP the program made, read back by our BMP reader.
Image ReadBmp(FilterTestEnv& env, const std::string& path) {
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value: after a
  // failed read the caller still gets the image as it stands.
  testkit::ReadResult read;
  EXPECT_EQ(testkit::RunReader(env, "BMP", testkit::FileInput(path), &read), kOk);
  return read.image;
}

TEST(ForeignFilesToBmp, TiffFromGraphicsMagick) {
  KRPLS_REQUIRE_TOOL("gm");
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const Image source = Photo(123, 45);
  ASSERT_TRUE(testkit::WritePnm(env.Path("photo.ppm"), source, testkit::PnmFormat::kPpm));
  // All three compressions are lossless, so the source picture itself serves as the reference.
  const char* compressions[] = {"None", "LZW", "RLE"};
  for (const char* compression : compressions) {
    SCOPED_TRACE(compression);
    const std::string tiff = env.Path(std::string("photo_") + compression + ".tif");
    const std::string bmp = env.Path(std::string("photo_") + compression + ".bmp");
    ASSERT_EQ(
        testkit::RunTool({"gm", "convert", env.Path("photo.ppm"), "-compress", compression, tiff}),
        0);
    std::string output;
    ASSERT_EQ(RunProgram(home, {tiff, bmp}, &output), 0) << output;
    EXPECT_TRUE(testkit::SamePixels(source, ReadBmp(env, bmp)));
  }
}

TEST(ForeignFilesToBmp, JpegFromCjpegMatchesDjpeg) {
  KRPLS_REQUIRE_TOOL("cjpeg");
  KRPLS_REQUIRE_TOOL("djpeg");
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  ASSERT_TRUE(testkit::WritePnm(env.Path("photo.ppm"), Photo(97, 64), testkit::PnmFormat::kPpm));
  // JPEG loses detail, so the reference is djpeg's decoding of the same file, not the photo. The
  // empty entry runs cjpeg with its defaults.
  const std::vector<std::vector<std::string>> flavours = {{}, {"-progressive"}, {"-grayscale"}};
  int n = 0;
  for (const auto& flags : flavours) {
    SCOPED_TRACE(flags.empty() ? "baseline" : flags[0]);
    const std::string jpeg = env.Path("photo" + std::to_string(n) + ".jpg");
    const std::string bmp = env.Path("photo" + std::to_string(n) + ".bmp");
    // The increment belongs in the last of the three names: the first round uses photo0.jpg,
    // photo0.bmp and reference0.pnm, the next one number 1.
    const std::string reference = env.Path("reference" + std::to_string(n++) + ".pnm");
    std::vector<std::string> cjpeg = {"cjpeg"};
    cjpeg.insert(cjpeg.end(), flags.begin(), flags.end());
    // The input file has to follow the switches on cjpeg's command line.
    cjpeg.insert(cjpeg.end(), {"-outfile", jpeg, env.Path("photo.ppm")});
    ASSERT_EQ(testkit::RunTool(cjpeg), 0);
    ASSERT_EQ(testkit::RunTool({"djpeg", "-pnm", "-outfile", reference, jpeg}), 0);
    std::string output;
    ASSERT_EQ(RunProgram(home, {jpeg, bmp}, &output), 0) << output;
    Image expected;
    ASSERT_TRUE(testkit::ReadPnm(reference, &expected));
    EXPECT_TRUE(testkit::SamePixels(expected, ReadBmp(env, bmp)));
  }
}

}  // namespace
}  // namespace krpls::app
