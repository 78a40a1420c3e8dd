// The program converting PCX files to TIFF from the command line: a TIFF option set
// for the run reaches the TIFF writer, and every file of the pattern converts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::ProgramPath;
using testkit::RunProgram;
using testkit::TempDir;

Image Bits(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, (x / 4 + y / 3) % 2);
  }
  return image;
}

Image Colour(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x * 9) << 16 | uint32_t(y * 7));
  }
  return image;
}

// The Compression value of the file's first directory (little-endian files only).
uint32_t FirstCompression(const Bytes& b) {
  if (b.size() < 8 || b[0] != 'I') return 0;
  const auto u16 = [&b](size_t at) {
    return at + 2 <= b.size() ? uint32_t(b[at] | b[at + 1] << 8) : 0u;
  };
  const uint32_t ifd = u16(4) | u16(6) << 16;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    if (u16(ifd + 2 + 12 * i) == 259) return u16(ifd + 2 + 12 * i + 8);
  }
  return 0;
}

TEST(TiffConversion, PcxPatternToTiffPattern) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const Image pictures[] = {Bits(203, 61), Colour(40, 30)};
  const char* names[] = {"page", "photo"};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(testkit::RunWriter(env, "PCX", pictures[i], env.Path(std::string(names[i]) + ".pcx")),
              kOk);
  }
  std::string output;
  ASSERT_EQ(RunProgram(home, {"+TIFFLAV=G4", env.Path("*.pcx"), env.Path("*.tif")}, &output), 0)
      << output;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string tiff = env.Path(std::string(names[i]) + ".tif");
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TIF", testkit::FileInput(tiff), &read), kOk);
    EXPECT_TRUE(testkit::SamePixels(pictures[i], read.image));
  }
  // A flavour string given for the run codes the page with Group 4.
  ASSERT_EQ(RunProgram(home, {"+TIFTYPE=I1B4;", env.Path("page.pcx"), env.Path("g4.tif")}, &output),
            0)
      << output;
  EXPECT_EQ(FirstCompression(testkit::ReadFileBytes(env.Path("g4.tif"))), 4u);
  testkit::ReadResult g4;
  ASSERT_EQ(testkit::RunReader(env, "TIF", testkit::FileInput(env.Path("g4.tif")), &g4), kOk);
  EXPECT_TRUE(testkit::SamePixels(pictures[0], g4.image));
  EXPECT_FALSE(fs::exists(home.path() / "krpls.set"));
}

}  // namespace
}  // namespace krpls::app
