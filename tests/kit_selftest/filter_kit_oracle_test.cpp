// The kit's PNM files against an outside implementation: what the kit writes, the tool
// reads, and what the tool writes, the kit reads.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/filter_kit.h"

namespace krpls::testkit {
namespace {

TEST(FilterKitOracle, PnmFilesAgreeWithGraphicsMagick) {
  KRPLS_REQUIRE_TOOL("gm");
  TempDir dir;
  Image bits = TestRasterImage(21, 5, 1);
  bits.palette = {{255, 255, 255}, {0, 0, 0}};
  struct Case {
    const char* label;
    Image image;
    PnmFormat format;
    const char* converted;  // the tool's output, as "FORMAT:name"
  };
  const Case cases[] = {
      {"colour to PAM", TestRasterImage(7, 3, 24), PnmFormat::kPpm, "PAM:out.pam"},
      {"PAM to plain colour", TestRasterImage(4, 6, 24), PnmFormat::kPam, "PPM:out.ppm"},
      {"grey to PGM", TestRasterImage(9, 2, 8), PnmFormat::kPgm, "PGM:out.pgm"},
      {"bitmap to PGM", bits, PnmFormat::kPbm, "PGM:out.pgm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = dir.Path("in.pnm");
    ASSERT_TRUE(WritePnm(in, c.image, c.format));
    const std::string converted = c.converted;
    const std::string out = dir.Path(converted.substr(converted.find(':') + 1));
    const std::string target = converted.substr(0, converted.find(':') + 1) + out;
    std::string output;
    ASSERT_EQ(RunTool({"gm", "convert", in, target}, &output), 0) << output;
    Image back;
    ASSERT_TRUE(ReadPnm(out, &back));
    EXPECT_TRUE(SamePixels(c.image, back));
  }
}

}  // namespace
}  // namespace krpls::testkit
