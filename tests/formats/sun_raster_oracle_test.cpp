// Sun raster against outside programs: netpbm's and GraphicsMagick's files read as
// rasttopnm decodes them, and our files decode in both to the picture written.
// ImageMagick is not used: it misreads byte-encoded 1-bit files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/sun_raster.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;
using testkit::PnmFormat;

// Cross-checks the Sun raster reader and writer with pnmtorast, rasttopnm and gm, so that a
// mistake made alike in reader and writer still shows. Sources gives a picture for each of three
// depths. One test has the outside tools make files and compares our reader with rasttopnm's
// decode; the other writes with our driver and compares the tools' decodes with the source
// picture. The steps hand files to each other in a FilterTestEnv, named after source and tool.
Image Rgb(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y, uint32_t((x * 37) & 0xFF) << 16 | uint32_t((y * 51) & 0xFF) << 8 |
                          uint32_t(((x + y) * 29 + 200) & 0xFF));
    }
  }
  return image;
}

Image Grey(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 8);
  for (int32_t y = 0; y < height; ++y) {
    // Four equal pixels and then a step of nine give the byte-encoded form short runs. Pixel (4,
    // 1) is 9 + 31 = 40.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x / 4 * 9 + y * 31) & 0xFF);
  }
  return image;
}

Image Bits(int32_t width, int32_t height) {
  // Bands five pixels wide that shift from row to row, with the diagonal set as well to break them
  // at single pixels.
  return testkit::BilevelImage(width, height,
                               [](int32_t x, int32_t y) { return (x / 5 + y) % 3 == 0 || x == y; });
}

struct Source {
  const char* name;
  Image image;
  PnmFormat format;
};

// The widths leave each row with an odd byte count, so row padding is put to use: 37 bits take 5
// bytes, 33 grey pixels 33, and 29 pixels of 24 bits 87.
std::vector<Source> Sources() {
  return {{"bilevel", Bits(37, 11), PnmFormat::kPbm},
          {"grey", Grey(33, 9), PnmFormat::kPgm},
          {"rgb", Rgb(29, 7), PnmFormat::kPpm}};
}

TEST(SunRasterOracleTest, OutsideFilesReadAsRasttopnmDecodesThem) {
  KRPLS_REQUIRE_TOOL("pnmtorast");
  KRPLS_REQUIRE_TOOL("rasttopnm");
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  for (const Source& source : Sources()) {
    const std::string pnm = env.Path(std::string(source.name) + ".pnm");
    ASSERT_TRUE(testkit::WritePnm(pnm, source.image, source.format));
    const std::vector<std::pair<std::string, std::string>> makers = {
        {"plain", "pnmtorast " + pnm},
        {"rle", "pnmtorast -rle " + pnm},
        {"gm", "gm convert " + pnm + " SUN:-"},
    };
    for (const auto& [maker, command] : makers) {
      const std::string ras = env.Path(std::string(source.name) + "_" + maker + ".ras");
      const std::string decoded = ras + ".pnm";
      ASSERT_TRUE(testkit::RunShell(command + " > " + ras + " 2>/dev/null"));
      ASSERT_TRUE(testkit::RunShell("rasttopnm " + ras + " > " + decoded));
      Image expected;
      // The reference is rasttopnm's decode and not the source, so a change made by the tool that
      // wrote the file does not count against our reader.
      ASSERT_TRUE(testkit::ReadPnm(decoded, &expected));
      testkit::ReadResult out;
      ASSERT_EQ(testkit::RunReader(env, sunRasterReaderDriver, testkit::FileInput(ras), &out), kOk)
          << source.name << " " << maker;
      EXPECT_TRUE(testkit::SamePixels(expected, out.image)) << source.name << " " << maker;
    }
  }
}

TEST(SunRasterOracleTest, OurFilesDecodeInOutsideToolsAsWritten) {
  KRPLS_REQUIRE_TOOL("rasttopnm");
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  for (const Source& source : Sources()) {
    const std::string ras = env.Path(std::string(source.name) + ".ras");
    ASSERT_EQ(testkit::RunWriter(env, sunRasterWriterDriver, source.image, ras), kOk)
        << source.name;
    // The SUN: prefix names the input format for gm, and PNM:- sends its result to standard
    // output.
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"rasttopnm", "rasttopnm " + ras},
        {"gm", "gm convert SUN:" + ras + " PNM:-"},
    };
    for (const auto& [reader, command] : readers) {
      const std::string decoded = ras + "." + reader + ".pnm";
      ASSERT_TRUE(testkit::RunShell(command + " > " + decoded));
      Image actual;
      ASSERT_TRUE(testkit::ReadPnm(decoded, &actual));
      EXPECT_TRUE(testkit::SamePixels(source.image, actual)) << source.name << " " << reader;
    }
  }
}

}  // namespace
}  // namespace krpls::formats
