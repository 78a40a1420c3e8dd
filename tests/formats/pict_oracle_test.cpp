// PICT against netpbm and ImageMagick: ppmtopict's and ImageMagick's raster PICTs read
// as their source pixels, and ImageMagick reads our raster PICTs back to the same
// pixels. No tool here reads vector PICT; vector pictures are checked by round trips in
// the unit tests.
#include <gtest/gtest.h>

#include <string>

#include "formats/metafile/pict.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// A colour picture of at most `colours` distinct colours.
Image ColourPicture(int32_t width, int32_t height, uint32_t colours) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t k = uint32_t(x * 7 + y * 3 + (x ^ y)) % colours;
      image.Set(x, y, (k * 0x3B1F57u + 0x102030u) & 0xFFFFFF);
    }
  }
  return image;
}

Image BilevelPicture(int32_t width, int32_t height) {
  return testkit::BilevelImage(width, height, [](int32_t x, int32_t y) { return (x * 3 + y * 5) % 7 < 3; });
}

::testing::AssertionResult ReadsAs(testkit::FilterTestEnv& env, const std::string& pict, const Image& expected) {
  testkit::ReadResult r;
  const Result code = testkit::RunReader(env, pictReaderDriver, testkit::FileInput(pict), &r);
  if (code != kOk) return ::testing::AssertionFailure() << "read " << pict << ": " << code;
  if (!(r.flags & engine::kHeaderRaster)) return ::testing::AssertionFailure() << "not a raster picture";
  return testkit::SamePixels(expected, r.image);
}

TEST(PictOracleTest, PpmtopictFilesReadAsTheirSource) {
  KRPLS_REQUIRE_TOOL("ppmtopict");
  // Odd widths, and rows on both sides of the one-byte count.
  for (int32_t width : {9, 17, 250, 251, 333}) {
    SCOPED_TRACE(width);
    testkit::FilterTestEnv env;
    const Image source = ColourPicture(width, 7, 200);
    const std::string ppm = env.Path("source.ppm");
    ASSERT_TRUE(testkit::WritePnm(ppm, source, testkit::PnmFormat::kPpm));
    const std::string pict = env.Path("netpbm.pct");
    ASSERT_TRUE(testkit::RunShell("ppmtopict " + ppm + " > " + pict + " 2>/dev/null"));
    EXPECT_TRUE(ReadsAs(env, pict, source));
  }
}

TEST(PictOracleTest, ImageMagickFilesReadAsTheirSource) {
  const std::string im = testkit::ImageMagickConvert();
  KRPLS_REQUIRE_TOOL(im);
  struct Case {
    const char* label;
    Image source;
    testkit::PnmFormat format;
  };
  // ImageMagick switches its 32-bit rows to word counts inside widths 63 to 83; width
  // 1100 needs rowBytes past 12 bits.
  std::vector<Case> cases = {{"1 bit", BilevelPicture(37, 9), testkit::PnmFormat::kPbm},
                             {"8 bits", ColourPicture(41, 6, 100), testkit::PnmFormat::kPpm},
                             {"32 bits, width 1100", ColourPicture(1100, 3, 5000), testkit::PnmFormat::kPpm}};
  for (int32_t width = 63; width <= 83; width += 4) {
    cases.push_back({"32 bits", ColourPicture(width, 4, 5000), testkit::PnmFormat::kPpm});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << ", width " << c.source.width);
    testkit::FilterTestEnv env;
    const std::string pnm = env.Path("source.pnm");
    ASSERT_TRUE(testkit::WritePnm(pnm, c.source, c.format));
    const std::string pict = env.Path("magick.pct");
    ASSERT_TRUE(testkit::RunShell(im + " " + pnm + " PICT:" + pict));
    EXPECT_TRUE(ReadsAs(env, pict, c.source));
  }
}

TEST(PictOracleTest, ImageMagickReadsOurRasterPictures) {
  const std::string im = testkit::ImageMagickConvert();
  KRPLS_REQUIRE_TOOL(im);
  struct Case {
    const char* label;
    Image source;
  };
  std::vector<Case> cases = {{"1 bit", BilevelPicture(37, 9)},
                             {"8 bits", testkit::MakeImage(29, 5, 8)},
                             {"24 bits, width 1100", ColourPicture(1100, 3, 5000)}};
  Image& grey = cases[1].source;
  for (int32_t y = 0; y < grey.height; ++y) {
    for (int32_t x = 0; x < grey.width; ++x) grey.Set(x, y, uint32_t(x * 9 + y * 31) & 0xFF);
  }
  // ImageMagick and GraphicsMagick give 32-bit rows a word count only from 67 pixels
  // (three planes of more than 200 bytes); QuickDraw's rule, which we write, does from 63
  // (rowBytes above 250). Widths 63 to 66 are read both ways by our reader only.
  for (int32_t width = 67; width <= 83; width += 4) cases.push_back({"24 bits", ColourPicture(width, 4, 5000)});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << ", width " << c.source.width);
    testkit::FilterTestEnv env;
    const std::string pict = env.Path("ours.pct");
    ASSERT_EQ(testkit::RunWriter(env, pictWriterDriver, c.source, pict), kOk);
    const std::string ppm = env.Path("magick.ppm");
    ASSERT_TRUE(testkit::RunShell(im + " PICT:" + pict + " -depth 8 PPM:" + ppm));
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(ppm, &decoded));
    EXPECT_TRUE(testkit::SamePixels(c.source, decoded));
  }
}

}  // namespace
}  // namespace krpls::formats
