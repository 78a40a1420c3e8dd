// PCL raster files made by other programs: ghostscript's LaserJet devices (uncompressed,
// run-length and delta rows) and netpbm's pbmtolj, decoded by our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "formats/page/pcl_reader.h"
#include "tests/kit/filter_kit.h"

namespace krpls {
namespace {

struct Box {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
  [[nodiscard]] bool empty() const { return right < left; }
};

bool Ink(const testkit::Image& image, int32_t x, int32_t y) {
  const engine::Rgb c = image.ColorAt(x, y);
  return c.red + c.green + c.blue < 384;
}

Box InkBox(const testkit::Image& image) {
  Box box;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (!Ink(image, x, y)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// The ink of both pictures, each from its own bounding box, scaled by `scale` in the
// expected one.
::testing::AssertionResult SameInk(const testkit::Image& expected, const testkit::Image& decoded,
                                   int32_t scale = 1) {
  const Box e = InkBox(expected), d = InkBox(decoded);
  if (e.empty() || d.empty()) return ::testing::AssertionFailure() << "no ink";
  const int32_t width = (e.right - e.left + 1) * scale, height = (e.bottom - e.top + 1) * scale;
  if (d.right - d.left + 1 != width || d.bottom - d.top + 1 != height) {
    return ::testing::AssertionFailure()
           << "ink box " << d.right - d.left + 1 << " x " << d.bottom - d.top + 1 << ", expected "
           << width << " x " << height;
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (Ink(expected, e.left + x / scale, e.top + y / scale) !=
          Ink(decoded, d.left + x, d.top + y)) {
        return ::testing::AssertionFailure()
               << "pixel " << x << ", " << y << " of the ink box differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class PclOracleTest : public ::testing::Test {
 protected:
  testkit::Image ReadPcl(const std::string& path) {
    testkit::ReadOptions options;
    options.keepVectorBands = true;
    testkit::ReadResult out;
    EXPECT_EQ(
        testkit::RunReader(env_, formats::pclReaderDriver, testkit::FileInput(path), &out, options),
        kOk);
    return out.image;
  }

  testkit::TempDir home_{"krpls_pclo_home_"};
  testkit::ScopedEnvVar homeVar_{"KRPLS_HOME", home_.path().c_str()};
  testkit::FilterTestEnv env_;
};

constexpr char kPage[] = R"(%!PS
newpath 400 500 moveto 560 500 lineto 560 580 lineto 400 580 lineto closepath fill
newpath 300 420 36 0 360 arc 4 setlinewidth stroke
newpath 250 300 moveto 420 360 lineto 330 250 lineto closepath fill
/Helvetica findfont 30 scalefont setfont 220 200 moveto (Raster 123) show
showpage
)";

TEST_F(PclOracleTest, GhostscriptLaserJetDevicesDecodeToItsOwnRendering) {
  KRPLS_REQUIRE_TOOL("gs");
  const std::string ps = env_.Path("page.ps");
  std::ofstream(ps) << kPage;
  const std::string pbm = env_.Path("page.pbm");
  ASSERT_EQ(testkit::RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw",
                              "-sPAPERSIZE=letter", "-r300", "-sOutputFile=" + pbm, ps}),
            0);
  testkit::Image expected;
  ASSERT_TRUE(testkit::ReadPnm(pbm, &expected));
  for (const char* device : {"laserjet", "ljetplus", "ljet2p", "ljet3", "ljet4"}) {
    SCOPED_TRACE(device);
    const std::string pcl = env_.Path(std::string(device) + ".pcl");
    ASSERT_EQ(testkit::RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                std::string("-sDEVICE=") + device, "-sPAPERSIZE=letter", "-r300",
                                "-sOutputFile=" + pcl, ps}),
              0);
    EXPECT_TRUE(SameInk(expected, ReadPcl(pcl)));
  }
}

TEST_F(PclOracleTest, PbmtoljFilesDecodeToTheirBitmap) {
  KRPLS_REQUIRE_TOOL("pbmtolj");
  // A frame, so the ink box is the whole bitmap, around rows that compress well and
  // rows that do not.
  const testkit::Image bitmap = testkit::BilevelImage(203, 61, [](int32_t x, int32_t y) {
    if (x == 0 || y == 0 || x == 202 || y == 60) return true;
    if (y < 20) return x > 40 && x < 90;
    if (y < 40) return ((x * 13 + y * 7) % 5) < 2;
    return y % 3 == 0 && x % 9 < 6;
  });
  const std::string pbm = env_.Path("bitmap.pbm");
  ASSERT_TRUE(testkit::WritePnm(pbm, bitmap, testkit::PnmFormat::kPbm));
  for (int dpi : {75, 100, 150, 300}) {
    for (const char* mode : {"", "-packbits", "-compress"}) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + mode);
      const std::string pcl = env_.Path("bitmap.pcl");
      std::string command =
          "pbmtolj -resolution " + std::to_string(dpi) + " " + mode + " " + pbm + " > " + pcl;
      ASSERT_TRUE(testkit::RunShell(command));
      EXPECT_TRUE(SameInk(bitmap, ReadPcl(pcl), 300 / dpi));
    }
  }
}

}  // namespace
}  // namespace krpls
