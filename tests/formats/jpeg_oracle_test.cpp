// The JPEG filters against libjpeg-turbo's own tools and GraphicsMagick: files cjpeg
// makes decode exactly as djpeg decodes them (the same library with the same settings),
// and what the writer produces decodes in djpeg and gm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff_fax/jpeg.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::FilterTestEnv;
using testkit::Image;

constexpr char kCjpeg[] = "cjpeg";
constexpr char kDjpeg[] = "djpeg";
constexpr char kGm[] = "gm";

// Sharp edges and colour everywhere, 45 x 29: partial blocks and MCUs on both edges.
Image Pattern() {
  Image image = testkit::MakeImage(45, 29, 24);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t red = static_cast<uint32_t>(x * 255 / 44);
      uint32_t green = static_cast<uint32_t>(y * 255 / 28);
      uint32_t blue = static_cast<uint32_t>((x * y * 7) & 0xFF);
      if ((x / 5 + y / 7) % 2) std::swap(red, blue);
      image.Set(x, y, red << 16 | green << 8 | blue);
    }
  }
  return image;
}

Image Smooth() {
  Image image = testkit::MakeImage(45, 29, 24);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      image.Set(x, y, static_cast<uint32_t>((50 + 2 * x) << 16 | (70 + 3 * y) << 8 | (180 - x)));
    }
  }
  return image;
}

// Runs a command line through the shell (djpeg writes to standard output).
bool Shell(const std::string& command) {
  return testkit::RunTool({"sh", "-c", command}) == 0;
}

::testing::AssertionResult Djpeg(const std::string& jpeg, Image* image) {
  const std::string pnm = jpeg + ".djpeg.pnm";
  if (!Shell(std::string(kDjpeg) + " -pnm '" + jpeg + "' > '" + pnm + "'")) {
    return ::testing::AssertionFailure() << "djpeg failed on " << jpeg;
  }
  return testkit::ReadPnm(pnm, image);
}

::testing::AssertionResult Gm(const std::string& file, Image* image) {
  const std::string pnm = file + ".gm.ppm";
  if (testkit::RunTool({kGm, "convert", file, "ppm:" + pnm}) != 0) {
    return ::testing::AssertionFailure() << "gm failed on " << file;
  }
  return testkit::ReadPnm(pnm, image);
}

TEST(JpegOracle, CjpegFilesDecodeAsDjpegDecodesThem) {
  KRPLS_REQUIRE_TOOL(kCjpeg);
  KRPLS_REQUIRE_TOOL(kDjpeg);
  FilterTestEnv env;
  const std::string ppm = env.Path("pattern.ppm");
  ASSERT_TRUE(testkit::WritePnm(ppm, Pattern(), testkit::PnmFormat::kPpm));
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"baseline", "-quality 75"},
      {"progressive", "-quality 90 -progressive"},
      {"grey", "-grayscale"},
      {"grey progressive", "-grayscale -progressive"},
      {"no subsampling, restarts", "-sample 1x1 -restart 1"},
      {"4:2:2, optimised", "-sample 2x1 -optimize -quality 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = env.Path("cjpeg.jpg");
    ASSERT_TRUE(Shell(std::string(kCjpeg) + " " + c.options + " '" + ppm + "' > '" + jpeg + "'"));
    Image expected;
    ASSERT_TRUE(Djpeg(jpeg, &expected));
    testkit::ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(jpeg), &out), kOk);
    EXPECT_EQ(out.image.bitsPerPixel, 24);
    EXPECT_TRUE(testkit::SamePixels(expected, out.image));
  }
}

TEST(JpegOracle, WrittenFilesDecodeInDjpegAndGm) {
  KRPLS_REQUIRE_TOOL(kDjpeg);
  KRPLS_REQUIRE_TOOL(kGm);
  FilterTestEnv env;
  const Image image = Smooth();
  struct Case {
    const char* quality;
    int tolerance;  // against the picture written, as gm decodes it
  };
  const Case cases[] = {{"2", 3}, {nullptr, 5}, {"255", 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality ? c.quality : "default");
    env.Set(kJpegQualityKey, c.quality);
    const std::string jpeg = env.Path("written.jpg");
    ASSERT_EQ(testkit::RunWriter(env, "JPG", image, jpeg), kOk);
    testkit::ReadResult ours;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(jpeg), &ours), kOk);
    Image byDjpeg;
    ASSERT_TRUE(Djpeg(jpeg, &byDjpeg));
    EXPECT_TRUE(testkit::SamePixels(byDjpeg, ours.image));
    Image byGm;
    ASSERT_TRUE(Gm(jpeg, &byGm));
    EXPECT_TRUE(testkit::SamePixels(image, byGm, testkit::Compare::kColors, c.tolerance));
  }
}

TEST(JpegOracle, TiffFlavourDecodesInGm) {
  KRPLS_REQUIRE_TOOL(kGm);
  FilterTestEnv env;
  const Image image = Smooth();
  env.Set(kJpegQualityKey, "2");
  env.Set(kJpegFlavourKey, "JTIF");
  const std::string tiff = env.Path("written.tif");
  ASSERT_EQ(testkit::RunWriter(env, "JPG", image, tiff), kOk);
  Image byGm;
  ASSERT_TRUE(Gm(tiff, &byGm));
  EXPECT_TRUE(testkit::SamePixels(image, byGm, testkit::Compare::kColors, 6));
}

}  // namespace
}  // namespace krpls::formats
