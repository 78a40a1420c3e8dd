// PCL raster files made by other programs: ghostscript's LaserJet devices (uncompressed,
// run-length and delta rows) and netpbm's pbmtolj, decoded by our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "formats/page/pcl_reader.h"
#include "tests/kit/filter_kit.h"

namespace krpls {
namespace {

// The default box is inside out, left at INT32_MAX and right at -1, so the first pixel merged in
// with min and max sets all four edges. The edges are inclusive, which makes a width right - left
// + 1.
struct Box {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
  [[nodiscard]] bool empty() const { return right < left; }
};

// The channel sum is compared with 384, three times 128: a grey of 127 sums to 381 and is ink, a
// grey of 128 sums to 384 and is not.
bool Ink(const testkit::Image& image, int32_t x, int32_t y) {
  const engine::Rgb c = image.ColorAt(x, y);
  return c.red + c.green + c.blue < 384;
}

// Visits every pixel and widens the box around the dark ones. A picture without ink returns the
// untouched default, so a caller must test empty() before using the edges.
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
  // Two blank pictures would otherwise have equal boxes and pass without one pixel compared.
  if (e.empty() || d.empty()) return ::testing::AssertionFailure() << "no ink";
  const int32_t width = (e.right - e.left + 1) * scale, height = (e.bottom - e.top + 1) * scale;
  if (d.right - d.left + 1 != width || d.bottom - d.top + 1 != height) {
    return ::testing::AssertionFailure()
           << "ink box " << d.right - d.left + 1 << " x " << d.bottom - d.top + 1 << ", expected "
           << width << " x " << height;
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Integer division maps each block of scale by scale decoded pixels to one expected pixel:
      // at scale 4, decoded columns 0 to 3 all read expected column 0.
      if (Ink(expected, e.left + x / scale, e.top + y / scale) !=
          Ink(decoded, d.left + x, d.top + y)) {
        return ::testing::AssertionFailure()
               << "pixel " << x << ", " << y << " of the ink box differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr char kPage[] = R"(%!PS
newpath 400 500 moveto 560 500 lineto 560 580 lineto 400 580 lineto closepath fill
newpath 300 420 36 0 360 arc 4 setlinewidth stroke
newpath 250 300 moveto 420 360 lineto 330 250 lineto closepath fill
/Helvetica findfont 30 scalefont setfont 220 200 moveto (Raster 123) show
showpage
)";

// Ghostscript() writes a file into env_'s directory and ReadPcl() decodes one into the image that
// SameInk compares. Both record a failure without ending the test, so callers assert on the
// returned path themselves.
class PclOracleTest : public ::testing::Test {
 protected:
  // kPage written by Ghostscript's device into the environment's file name; "" when gs
  // fails (a test failure).
  std::string Ghostscript(const std::string& device, const std::string& name,
                          const std::vector<std::string>& options = {}) {
    const std::string ps = env_.Path("page.ps");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes
    // page.ps before gs opens it.
    std::ofstream(ps) << kPage;
    const std::string out = env_.Path(name);
    // With -dNOPAUSE and -dBATCH gs neither waits for a key after a page nor stays at its prompt
    // when the file ends.
    std::vector<std::string> argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-sOutputFile=" + out);
    argv.push_back(ps);
    std::string output;
    if (testkit::RunTool(argv, &output) != 0) {
      ADD_FAILURE() << "gs -sDEVICE=" << device << ": " << output;
      return "";
    }
    return out;
  }
  testkit::Image ReadPcl(const std::string& path) {
    testkit::ReadOptions options;
    options.keepVectorBands = true;
    testkit::ReadResult out;
    // An ASSERT macro cannot be used in a function that returns a value, so a failed read is only
    // recorded and the image is returned anyway.
    EXPECT_EQ(
        testkit::RunReader(env_, formats::pclReaderDriver, testkit::FileInput(path), &out, options),
        kOk);
    return out.image;
  }

  // Declaration order matters: the directory must exist before homeVar_ takes its path, and the
  // variable is set before env_ is built. Destruction runs the other way round.
  testkit::TempDir home_{"krpls_pclo_home_"};
  testkit::ScopedEnvVar homeVar_{"KRPLS_HOME", home_.path().c_str()};
  testkit::FilterTestEnv env_;
};

TEST_F(PclOracleTest, GhostscriptLaserJetDevicesDecodeToItsOwnRendering) {
  KRPLS_REQUIRE_TOOL("gs");
  // The reference has the same paper and resolution as the device files below, so the two pictures
  // compare at scale 1.
  const std::string pbm = Ghostscript("pbmraw", "page.pbm", {"-sPAPERSIZE=letter", "-r300"});
  ASSERT_FALSE(pbm.empty());
  testkit::Image expected;
  ASSERT_TRUE(testkit::ReadPnm(pbm, &expected));
  for (const char* device : {"laserjet", "ljetplus", "ljet2p", "ljet3", "ljet4"}) {
    SCOPED_TRACE(device);
    const std::string pcl = Ghostscript(device, std::string(device) + ".pcl", {"-sPAPERSIZE=letter", "-r300"});
    ASSERT_FALSE(pcl.empty());
    EXPECT_TRUE(SameInk(expected, ReadPcl(pcl)));
  }
}

TEST_F(PclOracleTest, PbmtoljFilesDecodeToTheirBitmap) {
  KRPLS_REQUIRE_TOOL("pbmtolj");
  // A frame, so the ink box is the whole bitmap, around rows that compress well and
  // rows that do not.
  const testkit::Image bitmap = testkit::BilevelImage(203, 61, [](int32_t x, int32_t y) {
    // The last column is 202 and the last row 60. A width of 203 is 25 bytes and 3 bits, so each
    // row also ends in a partly used byte.
    if (x == 0 || y == 0 || x == 202 || y == 60) return true;
    if (y < 20) return x > 40 && x < 90;
    // This pattern repeats every 5 pixels, out of step with the 8 pixels of a byte, so
    // neighbouring bytes differ. The rows above it hold one solid run, and below it only every
    // third row has ink inside the frame.
    if (y < 40) return ((x * 13 + y * 7) % 5) < 2;
    return y % 3 == 0 && x % 9 < 6;
  });
  const std::string pbm = env_.Path("bitmap.pbm");
  ASSERT_TRUE(testkit::WritePnm(pbm, bitmap, testkit::PnmFormat::kPbm));
  // Each resolution divides 300 evenly, giving whole scales of 4, 3, 2 and 1 for SameInk. At 75
  // dpi the 203 x 61 bitmap must come back as 812 x 244.
  for (int dpi : {75, 100, 150, 300}) {
    for (const char* mode : {"", "-packbits", "-compress"}) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + mode);
      const std::string pcl = env_.Path("bitmap.pcl");
      std::string command =
          "pbmtolj -resolution " + std::to_string(dpi) + " " + mode + " " + pbm + " > " + pcl;
      // The tool writes to standard output, so the command needs a shell for its redirection. An
      // empty mode only leaves an extra space there.
      ASSERT_TRUE(testkit::RunShell(command));
      EXPECT_TRUE(SameInk(bitmap, ReadPcl(pcl), 300 / dpi));
    }
  }
}

// Ghostscript's PCL XL devices write a PJL job entering PCLXL: the program refuses the
// file as not this format instead of drawing its bytes as text.
TEST_F(PclOracleTest, GhostscriptPclXlIsRefused) {
  KRPLS_REQUIRE_TOOL("gs");
  for (const char* device : {"pxlmono", "pxlcolor"}) {
    SCOPED_TRACE(device);
    const std::string pcl = Ghostscript(device, std::string(device) + ".pcl");
    ASSERT_FALSE(pcl.empty());
    testkit::ReadResult out;
    EXPECT_EQ(testkit::RunReader(env_, formats::pclReaderDriver, testkit::FileInput(pcl), &out),
              kErrSourceFlavor);
    std::string output;
    // The reader's result is checked first, then the whole program on the same file: it must exit
    // with an error, print the code and leave no output picture.
    EXPECT_NE(testkit::RunProgram(home_, {pcl, env_.Path("page.bmp")}, &output), 0) << output;
    EXPECT_NE(output.find("-1003"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(env_.Path("page.bmp")));
  }
}

// Pages whose drawing is HP-GL/2 (gnuplot's PCL 5 terminal) or colour raster (a colour
// LaserJet's): one page each, warning 2, and none of those bytes drawn as text.
TEST_F(PclOracleTest, HpglAndColourRasterPagesAreSkippedWithAWarning) {
  KRPLS_REQUIRE_TOOL("gs");
  const std::string colour = Ghostscript("cljet5", "colour.pcl", {"-r100"});
  ASSERT_FALSE(colour.empty());
  std::vector<std::string> files = {colour};
  if (testkit::ToolAvailable("gnuplot")) {
    const std::string plot = env_.Path("gnuplot.pcl");
    ASSERT_EQ(testkit::RunTool({"gnuplot", "-e",
                                "set terminal pcl5; set output '" + plot + "'; plot sin(x)"}),
              0);
    files.push_back(plot);
  } else {
    // This failure does not end the test, so the colour file is still checked on a machine without
    // gnuplot.
    ADD_FAILURE() << "needs gnuplot (scripts/install-deps.sh test installs it)";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    testkit::ReadResult out;
    ASSERT_EQ(testkit::RunReader(env_, formats::pclReaderDriver, testkit::FileInput(file), &out), kOk);
    EXPECT_EQ(out.notices, (std::vector<int16_t>{2}));
    size_t texts = 0, pages = 0;
    for (const testkit::Item& item : out.items) {
      // IsOp's result counts as 0 or 1, so each sum is the number of matching operators.
      texts += engine::IsOp(item.op, engine::GraphicalOp::Text);
      pages += engine::IsOp(item.op, engine::GraphicalOp::EndPage);
    }
    EXPECT_EQ(texts, 0u);
    EXPECT_LE(pages, 1u);
    EXPECT_EQ(out.bands, 0u);
  }
}

}  // namespace
}  // namespace krpls
