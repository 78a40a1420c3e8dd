// The TIFF fax writers against libtiff, netpbm and efax: FTF and EF3 files pass tiffinfo
// without a complaint and decode in tifftopnm, tiff2rgba and efix to the bits they came
// from; a 300-dpi page goes into every class F file at fax resolution, whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

Image OraclePage(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 29 == 0 || (x * 5 + y * 3) % 53 < 2 || (x > 500 && x < 500 + y);
  });
}

std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

// The top left of `decoded` as large as `expected`; the rest must be white.
::testing::AssertionResult SameTopLeft(const Image& expected, const Image& decoded) {
  if (decoded.width < expected.width || decoded.height < expected.height) {
    return ::testing::AssertionFailure()
           << "decoded " << decoded.width << " x " << decoded.height << " is smaller";
  }
  Image crop = testkit::MakeImage(expected.width, expected.height, 1);
  crop.palette = decoded.palette;
  for (int32_t y = 0; y < decoded.height; ++y) {
    for (int32_t x = 0; x < decoded.width; ++x) {
      const bool inside = x < expected.width && y < expected.height;
      if (inside) {
        crop.Set(x, y, decoded.At(x, y));
      } else if (decoded.ColorAt(x, y).red == 0) {
        return ::testing::AssertionFailure() << "black at (" << x << ", " << y << ") past the page";
      }
    }
  }
  return testkit::SamePixels(expected, crop);
}

TEST(FaxTiffOracle, ToolsDecodeOurFiles) {
  for (const char* tool : {"tiffinfo", "tifftopnm", "tiff2rgba", "efix"}) KRPLS_REQUIRE_TOOL(tool);
  struct Case {
    const char* tag;
    uint16_t pitchX;
    uint16_t pitchY;
    const char* efixResolution;
  };
  const Case cases[] = {
      {"FTF", 1270, 1270, "200x200"},
      {"FTF", 1270, 2540, "200x100"},
      {"EF3", 1246, 1296, "204x196"},
      {"EF3", 1246, 2592, "204x98"},
  };
  const Image image = OraclePage(160);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.efixResolution);
    testkit::FilterTestEnv env;
    const std::string tif = env.Path("page.tif");
    testkit::WriteOptions options;
    options.pitchX = c.pitchX;
    options.pitchY = c.pitchY;
    ASSERT_EQ(testkit::RunWriter(env, c.tag, image, tif, nullptr, options), kOk);

    std::string output;
    ASSERT_EQ(testkit::RunTool({"tiffinfo", "-D", tif}, &output), 0) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;

    const std::string viaNetpbm = env.Path("netpbm.pnm");
    ASSERT_EQ(testkit::RunTool({"sh", "-c", "tifftopnm " + Quote(tif) + " > " + Quote(viaNetpbm)},
                               &output),
              0)
        << output;
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(viaNetpbm, &decoded));
    EXPECT_TRUE(testkit::SamePixels(image, decoded));

    const std::string rgba = env.Path("rgba.tif");
    const std::string viaRgba = env.Path("rgba.pnm");
    ASSERT_EQ(testkit::RunTool({"sh", "-c",
                                "tiff2rgba " + Quote(tif) + " " + Quote(rgba) + " && tifftopnm " +
                                    Quote(rgba) + " > " + Quote(viaRgba)},
                               &output),
              0)
        << output;
    ASSERT_TRUE(testkit::ReadPnm(viaRgba, &decoded));
    EXPECT_TRUE(testkit::SamePixels(image, decoded));

    const std::string viaEfix = env.Path("efix.pbm");
    const std::string resolution = c.efixResolution;
    ASSERT_EQ(testkit::RunTool({"sh", "-c",
                                "efix -v '' -i tiffg3 -o pbm -R " + resolution + " -r " +
                                    resolution + " " + Quote(tif) + " > " + Quote(viaEfix)},
                               &output),
              0)
        << output;
    ASSERT_TRUE(testkit::ReadPnm(viaEfix, &decoded));
    // efix keeps a page's last line only when end-of-page codes follow it, which class F
    // strips do not carry (libtiff writes none either): the lines before it must agree.
    Image allButLast = image;
    allButLast.height -= 1;
    allButLast.pixels.resize(size_t(allButLast.width) * size_t(allButLast.height));
    if (decoded.height == image.height) {
      decoded.height -= 1;
      decoded.pixels.resize(size_t(decoded.width) * size_t(decoded.height));
    }
    EXPECT_TRUE(SameTopLeft(allButLast, decoded));
  }
}

// An A4 page at 300 dpi through the program into each class F file: tiffinfo shows the
// fax resolution and 1728-pixel lines, and a bar near the page's right edge is drawn.
TEST(FaxTiffOracle, APageAt300DpiIsScaledToTheFaxLine) {
  for (const char* tool : {"tiffinfo", "tifftopnm", "gm"}) KRPLS_REQUIRE_TOOL(tool);
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_classf_home_");
  const int32_t width = 2480;  // A4 at 300 dpi
  const int32_t height = 3508;
  const Image a4 = testkit::BilevelImage(width, height, [](int32_t x, int32_t y) {
    return (x >= 2380 && x < 2440) || (x < 60 && y < 300);
  });
  ASSERT_TRUE(testkit::WritePnm(env.Path("a4.pbm"), a4, testkit::PnmFormat::kPbm));
  const std::string source = env.Path("a4.bmp");
  ASSERT_EQ(testkit::RunTool({"gm", "convert", env.Path("a4.pbm"), "-units", "PixelsPerInch",
                              "-density", "300", source}),
            0);
  struct Case {
    const char* label;
    std::vector<std::string> args;  // before the source
    const char* destination;
  };
  const Case cases[] = {
      {"TIFFLAV=Class F", {"+TIFFLAV=Class F"}, "page.tif"},
      {"TIFTYPE=I1F3;", {"+TIFTYPE=I1F3;"}, "page.tif"},
      {"EF3", {}, "page.ef3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = env.Path(c.destination);
    std::vector<std::string> args = c.args;
    args.push_back(source);
    args.push_back(out);
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, args, &output), 0) << output;
    ASSERT_EQ(testkit::RunTool({"tiffinfo", out}, &output), 0) << output;
    EXPECT_NE(output.find("Image Width: 1728"), std::string::npos) << output;
    EXPECT_NE(output.find("Resolution: 204, 196 pixels/inch"), std::string::npos) << output;
    const std::string pnm = env.Path("decoded.pnm");
    ASSERT_EQ(testkit::RunTool({"sh", "-c", "tifftopnm " + Quote(out) + " > " + Quote(pnm)}), 0);
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(pnm, &decoded));
    ASSERT_EQ(decoded.width, 1728);
    EXPECT_NEAR(decoded.height, height * 196 / 300, 2);
    // The bar at 2380..2439 of 300 dpi lies at about 1618..1658 of 204 dpi.
    for (int32_t y : {10, decoded.height / 2, decoded.height - 10}) {
      EXPECT_EQ(decoded.ColorAt(1638, y).red, 0) << y;
      EXPECT_EQ(decoded.ColorAt(1700, y).red, 255) << y;
    }
  }
}

}  // namespace
}  // namespace krpls::formats
