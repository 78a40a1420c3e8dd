// The JPEG filters against libjpeg-turbo's own tools and GraphicsMagick: files cjpeg
// makes decode exactly as djpeg decodes them (the same library with the same settings),
// and what the writer produces decodes in djpeg and gm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/image_header.h"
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

// JPEG inside TIFF, opened as a JPEG file: libtiff's own (Compression 7, its tables
// apart) as libtiff decodes it, and the writer's "JTIF" as gm decodes it.
TEST(JpegOracle, JpegInTiffReadsAsTheToolsDecodeIt) {
  KRPLS_REQUIRE_TOOL("pnmtotiff");
  KRPLS_REQUIRE_TOOL("tiffcp");
  KRPLS_REQUIRE_TOOL("tiff2rgba");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  KRPLS_REQUIRE_TOOL(kGm);
  FilterTestEnv env;
  const std::string ppm = env.Path("smooth.ppm");
  ASSERT_TRUE(testkit::WritePnm(ppm, Smooth(), testkit::PnmFormat::kPpm));
  struct Case {
    const char* label;
    std::string make;  // the TIFF file, {out}
    std::string decode;
    int tolerance;  // two JPEG decoders' rounding
  };
  const std::string tiff = env.Path("page.tif");
  const std::string pnm = env.Path("page.pnm");
  const Case cases[] = {
      {"tiffcp -c jpeg, YCbCr",
       "pnmtotiff '" + ppm + "' > '" + tiff + ".base' && tiffcp -c jpeg -r 1000 '" + tiff +
           ".base' '" + tiff + "'",
       "tiff2rgba -n '" + tiff + "' '" + tiff + ".rgb' && tifftopnm -quiet '" + tiff + ".rgb' > '" +
           pnm + "'",
       2},
      {"tiffcp -c jpeg:r, RGB, big-endian",
       "pnmtotiff '" + ppm + "' > '" + tiff + ".base' && tiffcp -c jpeg:r -r 1000 -B '" + tiff +
           ".base' '" + tiff + "'",
       "tifftopnm -quiet '" + tiff + "' > '" + pnm + "'", 2},
      // gm takes an old-style JPEG page's YCbCr from libtiff, which upsamples and
      // converts it by its own rules.
      {"ours, JPGFLAV=JTIF", "", "gm convert '" + tiff + "' 'ppm:" + pnm + "'", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.make.empty()) {
      env.Set(kJpegFlavourKey, "JTIF");
      ASSERT_EQ(testkit::RunWriter(env, "JPG", Smooth(), tiff), kOk);
      env.Set(kJpegFlavourKey, nullptr);
    } else {
      ASSERT_TRUE(Shell(c.make));
    }
    ASSERT_TRUE(Shell(c.decode));
    Image theirs;
    ASSERT_TRUE(testkit::ReadPnm(pnm, &theirs));
    testkit::ReadResult ours;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(tiff), &ours), kOk);
    EXPECT_TRUE(testkit::SamePixels(theirs, ours.image, testkit::Compare::kColors, c.tolerance));
  }
}

TEST(JpegOracle, DensityIsReadAsPillowReadsIt) {
  KRPLS_REQUIRE_TOOL(kCjpeg);
  KRPLS_REQUIRE_TOOL(kGm);
  KRPLS_REQUIRE_TOOL("/usr/bin/python3");
  FilterTestEnv env;
  const std::string ppm = env.Path("pattern.ppm");
  const std::string jpeg = env.Path("density.jpg");
  ASSERT_TRUE(testkit::WritePnm(ppm, Pattern(), testkit::PnmFormat::kPpm));
  // Pillow reads only XResolution from EXIF, for both directions.
  const std::string pillowExif =
      "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
      "from PIL.TiffImagePlugin import IFDRational as R\nexif = Image.Exif()\n"
      "exif[282] = R(2405, 10); exif[283] = R(2405, 10); exif[296] = 2\n"
      "Image.open(sys.argv[1]).save(sys.argv[2], exif=exif.tobytes())\" '" +
      ppm + "' '" + jpeg + "'";
  struct Case {
    const char* label;
    std::string make;
    bool density;  // whether Pillow finds one
  };
  const Case cases[] = {
      {"cjpeg: aspect ratio only", "cjpeg '" + ppm + "' > '" + jpeg + "'", false},
      {"gm, 150 dpi",
       "gm convert '" + ppm + "' -units PixelsPerInch -density 150x150 '" + jpeg + "'", true},
      {"gm, 59 by 28 per centimetre",
       "gm convert '" + ppm + "' -units PixelsPerCentimeter -density 59x28 '" + jpeg + "'", true},
      {"Pillow, EXIF 240.5 dpi after an aspect-only JFIF", pillowExif, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(Shell(c.make));
    const std::vector<double> dpi = testkit::PillowDpi(jpeg);
    ASSERT_EQ(dpi.size(), c.density ? 2u : 0u);
    testkit::ReadResult ours;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(jpeg), &ours), kOk);
    if (!c.density) {
      EXPECT_EQ(ours.pitchX, engine::kDefaultPitch);
      EXPECT_EQ(ours.pitchY, engine::kDefaultPitch);
      continue;
    }
    // The pitch is whole tenths of a micrometre: within one of the exact value.
    EXPECT_NEAR(ours.pitchX, engine::kPitchUnitsPerInch / dpi[0], 1.0);
    EXPECT_NEAR(ours.pitchY, engine::kPitchUnitsPerInch / dpi[1], 1.0);
  }
}

// A written JFIF states the picture's resolution in dots per inch, as Pillow reads it
// (1694 is the pitch a 150-dpi file reads as).
TEST(JpegOracle, WrittenFilesStateTheirDensity) {
  KRPLS_REQUIRE_TOOL("/usr/bin/python3");
  FilterTestEnv env;
  struct Case {
    uint16_t pitchX, pitchY;
    double dpiX, dpiY;
  };
  for (const Case& c : {Case{1694, 1694, 150, 150}, Case{847, 2540, 300, 100}}) {
    SCOPED_TRACE(c.dpiX);
    const std::string jpeg = env.Path("dense.jpg");
    testkit::WriteOptions options;
    options.pitchX = c.pitchX;
    options.pitchY = c.pitchY;
    ASSERT_EQ(testkit::RunWriter(env, "JPG", Pattern(), jpeg, nullptr, options), kOk);
    const std::vector<double> dpi = testkit::PillowDpi(jpeg);
    ASSERT_EQ(dpi.size(), 2u);
    EXPECT_EQ(dpi[0], c.dpiX);
    EXPECT_EQ(dpi[1], c.dpiY);
  }
}

// A CMYK JPEG is a sound file of a kind not read: -1017, not the JPEG error.
TEST(JpegOracle, CmykFilesAreUnsupported) {
  KRPLS_REQUIRE_TOOL(kGm);
  FilterTestEnv env;
  const std::string ppm = env.Path("pattern.ppm");
  const std::string jpeg = env.Path("cmyk.jpg");
  ASSERT_TRUE(testkit::WritePnm(ppm, Pattern(), testkit::PnmFormat::kPpm));
  ASSERT_TRUE(Shell("gm convert '" + ppm + "' -colorspace CMYK '" + jpeg + "'"));
  testkit::ReadResult ours;
  EXPECT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(jpeg), &ours), kErrSourceCorrupt);
}

}  // namespace
}  // namespace krpls::formats
