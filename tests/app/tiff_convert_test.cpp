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

// A checkerboard of tiles 4 wide and 3 high: pixel (5, 0) gives 1 + 0, so 1, and pixel (5, 4)
// gives 1 + 1, so 0.
Image Bits(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, (x / 4 + y / 3) % 2);
  }
  return image;
}

// Columns vary the high byte and rows the low one. For the 30 rows used below the low part reaches
// 29 * 7 = 203, so it never spills into the middle byte.
Image Colour(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x * 9) << 16 | uint32_t(y * 7));
  }
  return image;
}

TEST(TiffConversion, PcxPatternToTiffPattern) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  // A width of 203 is 25 whole bytes and 3 bits, so the 1 bit rows end inside a byte.
  const Image pictures[] = {Bits(203, 61), Colour(40, 30)};
  const char* names[] = {"page", "photo"};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(testkit::RunWriter(env, "PCX", pictures[i], env.Path(std::string(names[i]) + ".pcx")),
              kOk);
  }
  std::string output;
  // A flavour named for the run: modified Huffman for 1 bit, RGB for colour.
  ASSERT_EQ(RunProgram(home,
                       {"+TIFFLAV=Ami Professional, Lotus Development", env.Path("*.pcx"),
                        env.Path("*.tif")},
                       &output),
            0)
      << output;
  // Tag 259 is TIFF's Compression; 2 is modified Huffman and 4, expected further down, is Group 4.
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(testkit::ReadFileBytes(env.Path("page.tif")), 259),
            2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string tiff = env.Path(std::string(names[i]) + ".tif");
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TIF", testkit::FileInput(tiff), &read), kOk);
    // Comparing with the picture made in memory covers the whole path from PCX through the program
    // to TIFF.
    EXPECT_TRUE(testkit::SamePixels(pictures[i], read.image));
  }
  // A flavour string given for the run codes the page with Group 4.
  ASSERT_EQ(RunProgram(home, {"+TIFTYPE=I1B4;", env.Path("page.pcx"), env.Path("g4.tif")}, &output),
            0)
      << output;
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(testkit::ReadFileBytes(env.Path("g4.tif")), 259), 4u);
  testkit::ReadResult g4;
  ASSERT_EQ(testkit::RunReader(env, "TIF", testkit::FileInput(env.Path("g4.tif")), &g4), kOk);
  EXPECT_TRUE(testkit::SamePixels(pictures[0], g4.image));
  // Neither run leaves a settings file in the home directory, so the options held for their own
  // run only.
  EXPECT_FALSE(fs::exists(home.path() / "krpls.set"));
}

TEST(TiffConversion, AnUnknownFlavourStopsWithTheKeyNamed) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const std::string source = env.Path("page.pcx");
  // The source is a valid picture, so the flavour is what stops the run.
  ASSERT_EQ(testkit::RunWriter(env, "PCX", Bits(40, 8), source), kOk);
  const std::string line = "BMPFLAV=OS2\n";
  // The returned path becomes an argument below, with a leading "-" to name a settings file, where
  // "+" sets a single key.
  const std::string settingsFile = home.WriteFile("old.set", Bytes(line.begin(), line.end()));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* destination;
    const char* named;
  };
  const Case cases[] = {
      {"a TIFF name on the command line", {"+TIFFLAV=Nonsense"}, "out.tif", "TIFFLAV=Nonsense"},
      {"a BMP flavour of a settings file", {"-" + settingsFile}, "out.bmp", "BMPFLAV=OS2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The case is const, so its options are copied before the source and then the destination are
    // added behind them.
    std::vector<std::string> args = c.args;
    args.push_back(source);
    args.push_back(env.Path(c.destination));
    std::string output;
    EXPECT_EQ(RunProgram(home, args, &output), 1) << output;
    EXPECT_NE(output.find(c.named), std::string::npos) << output;
    // Stopping must leave no output behind. Each case has its own destination, so a file left by
    // one cannot fail the other.
    EXPECT_FALSE(fs::exists(env.Path(c.destination)));
  }
}

}  // namespace
}  // namespace krpls::app
