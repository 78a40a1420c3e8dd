// MacPaint against netpbm and GraphicsMagick: both read our files (macptopbm skips the
// MacBinary header when told), and pbmtomacp's files read as macptopbm decodes them.
// ImageMagick misplaces MacPaint rows, so it judges nothing.
#include <gtest/gtest.h>

#include <string>

#include "formats/bitmap/mac_paint.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// The stripes alone repeat every 13 rows; the solid corner and the diagonal break that up, so that
// rows out of place are easier to notice.
Image Pattern() {
  return testkit::BilevelImage(576, 720, [](int32_t x, int32_t y) {
    return (x * 5 + y * 3) % 13 < 4 || (x > 300 && y > 500) || x == y;
  });
}

TEST(MacPaintOracleTest, OutsideToolsReadOurFiles) {
  KRPLS_REQUIRE_TOOL("macptopbm");
  KRPLS_REQUIRE_TOOL("gm");
  for (const char* flavour : {"No Header", "MacBinary"}) {
    testkit::FilterTestEnv env;
    env.Set("MACFLAV", flavour);
    const std::string path = env.Path("ours.mac");
    ASSERT_EQ(testkit::RunWriter(env, macPaintWriterDriver, Pattern(), path), kOk) << flavour;
    const bool macBinary = std::string(flavour) == "MacBinary";
    const std::string fromNetpbm = env.Path("netpbm.pbm");
    // The MacBinary form has 128 bytes before the MacPaint data, and macptopbm must be told to
    // skip them.
    ASSERT_TRUE(testkit::RunShell(std::string("macptopbm ") + (macBinary ? "-extraskip 128 " : "") +
                                  path + " > " + fromNetpbm + " 2>/dev/null"));
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(fromNetpbm, &decoded));
    EXPECT_TRUE(testkit::SamePixels(Pattern(), decoded)) << flavour << " macptopbm";
    // gm is given only the form without a MacBinary header.
    if (!macBinary) {
      const std::string fromGm = env.Path("gm.pbm");
      ASSERT_TRUE(testkit::RunShell("gm convert MAC:" + path + " PBM:" + fromGm));
      ASSERT_TRUE(testkit::ReadPnm(fromGm, &decoded));
      EXPECT_TRUE(testkit::SamePixels(Pattern(), decoded)) << flavour << " gm";
    }
  }
}

// What macptopbm decodes is the expected image, not Pattern() itself: the test asks that our
// reader and macptopbm agree on a file that neither of them wrote.
TEST(MacPaintOracleTest, PbmtomacpFilesReadAsMacptopbmDecodesThem) {
  KRPLS_REQUIRE_TOOL("pbmtomacp");
  KRPLS_REQUIRE_TOOL("macptopbm");
  testkit::FilterTestEnv env;
  const std::string source = env.Path("source.pbm");
  // Written as PBM because that is the input pbmtomacp takes.
  ASSERT_TRUE(testkit::WritePnm(source, Pattern(), testkit::PnmFormat::kPbm));
  const std::string path = env.Path("netpbm.mac");
  ASSERT_TRUE(testkit::RunShell("pbmtomacp " + source + " > " + path + " 2>/dev/null"));
  const std::string decoded = env.Path("decoded.pbm");
  ASSERT_TRUE(testkit::RunShell("macptopbm " + path + " > " + decoded + " 2>/dev/null"));
  Image expected;
  ASSERT_TRUE(testkit::ReadPnm(decoded, &expected));
  testkit::ReadResult out;
  // Our reader gets the same file that macptopbm decoded, with no conversion in between.
  ASSERT_EQ(testkit::RunReader(env, macPaintReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(expected, out.image));
}

}  // namespace
}  // namespace krpls::formats
