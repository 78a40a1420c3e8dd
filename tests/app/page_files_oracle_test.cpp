// A later page the reader refuses, in a file libtiff's tiffcp put together.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/headless_conversion.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using formats::tifftest::TiffBuilder;
using testkit::Bytes;
namespace tiffvalues = formats::tifftest::values;

constexpr char kTiffCp[] = "tiffcp";
constexpr uint32_t kSide = 16;

Bytes GreyTiff(uint8_t seed) {
  Bytes pixels(kSide * kSide);
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 5 + seed);
  TiffBuilder tiff;
  tiff.Basic(kSide, kSide, 8, 1, tiffvalues::kBlackIsZero, tiffvalues::kNone, kSide);
  tiff.Strips({pixels});
  return tiff.Build();
}

// The pages before the refused one are written; the refusal reaches stderr and the exit
// status.
TEST_F(HeadlessConversion, ARefusedLaterPageIsReportedAfterThePagesBefore) {
  KRPLS_REQUIRE_TOOL(kTiffCp);
  const std::string first = env_.temp().WriteFile("first.tif", GreyTiff(0));
  const std::string second = env_.temp().WriteFile("second.tif", GreyTiff(99));
  const std::string pages = In("pages.tif");
  std::string output;
  ASSERT_EQ(testkit::RunTool({kTiffCp, first, pages}, &output), 0) << output;
  // The second page in tiles, which the reader does not read.
  ASSERT_EQ(testkit::RunTool({kTiffCp, "-a", "-t", "-w", "16", "-l", "16", second, pages}, &output),
            0)
      << output;
  ASSERT_EQ(Run({first, In("alone.bmp")}).exitStatus, kExitConverted) << ErrText();

  for (const char* destination : {"out.bmp", "turned.bmp"}) {
    SCOPED_TRACE(destination);
    // A stage that works on the whole picture takes the pages another way.
    const bool turned = destination[0] == 't';
    if (turned) env_.Set("BMPROT", "180");
    EXPECT_EQ(Run({pages, In(destination)}).exitStatus, kExitFileFailed);
    env_.Set("BMPROT", nullptr);
    const std::string err = ErrText();
    EXPECT_NE(err.find("krpls: " + pages + ": page 2: Error -1017"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(In(destination)));
    if (!turned) {
      EXPECT_EQ(testkit::ReadFileBytes(In("out.bmp")), testkit::ReadFileBytes(In("alone.bmp")));
    }
    EXPECT_FALSE(fs::exists(In(turned ? "turned2.bmp" : "out2.bmp")));
  }
}

}  // namespace
}  // namespace krpls::app
