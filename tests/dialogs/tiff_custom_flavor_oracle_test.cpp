/*
 * Checks the TIFF flavour feature against outside tools, from sample to finished file.
 * GraphicsMagick makes a Group 4 fax sample, DumpTiffTags turns it into a flavour, and the program
 * writes another picture with that flavour. Then tiffinfo names the compression of the result and
 * GraphicsMagick compares its pixels with the picture.
 */
#include <gtest/gtest.h>

#include <string>

#include "dialogs/tiff_report.h"
#include "tests/kit/filter_kit.h"

namespace krpls::dialogs {
namespace {

// A flavour made from a fax file another program wrote makes the writer write files of
// the same kind, which that program's library reads.
TEST(TiffCustomFlavorOracle, AFlavourFromASampleWritesItsKind) {
  KRPLS_REQUIRE_TOOL("gm");
  KRPLS_REQUIRE_TOOL("tiffinfo");
  testkit::TempDir dir;
  const std::string sample = dir.Path("sample.tif");
  const std::string picture = dir.Path("picture.pcx");
  const std::string written = dir.Path("written.tif");
  ASSERT_EQ(testkit::RunTool({"gm", "convert", "-size", "64x32", "xc:white", "-monochrome", "-compress", "Group4",
                              sample}),
            0);
  ASSERT_EQ(testkit::RunTool({"gm", "convert", "-size", "64x32", "xc:white", "-fill", "black", "-draw",
                              "rectangle 5,5,40,20", "-monochrome", picture}),
            0);
  // A start value other than kOk shows that the call itself reported success.
  Result error = 1;
  const std::string flavor = DumpTiffTags(sample.c_str(), &error, kTiffFlavorMode, nullptr);
  ASSERT_EQ(error, kOk);
  ASSERT_EQ(flavor.rfind("I1B4", 0), 0u) << flavor;
  testkit::TempDir home;
  std::string output;
  // The first argument defines a flavour under the name SAMPLE and the second selects that name
  // for writing; both are passed as settings on the command line.
  ASSERT_EQ(testkit::RunProgram(home, {"+TIF_SAMPLE=" + flavor, "+TIFFLAV=SAMPLE", picture, written}, &output), 0)
      << output;
  std::string info;
  ASSERT_EQ(testkit::RunTool({"tiffinfo", written}, &info), 0) << info;
  EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
  std::string difference;
  ASSERT_EQ(testkit::RunTool({"gm", "compare", "-metric", "mae", picture, written}, &difference), 0);
  // The written file must match the picture and not the blank sample: a flavour carries tags and
  // no image data.
  EXPECT_NE(difference.find("Total: 0.0000000000"), std::string::npos) << difference;
}

}  // namespace
}  // namespace krpls::dialogs
