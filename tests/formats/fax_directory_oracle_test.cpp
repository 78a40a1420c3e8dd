// The tag-directory fax formats against libtiff, netpbm and efix: GAM and EFX files
// pass tiffinfo without an error and decode in tifftopnm, tiff2rgba and efix to the
// bits they came from; pages pbmtog3 coded read here behind a MIF directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::ByteFixture;
using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::ReadResult;

// Sets the fax code against outside programs in both directions: pages written here are decoded by
// them, and pages coded by pbmtog3 are read here. OraclePage draws the source for both. Decodes
// runs a shell command that must leave a PNM file, loads that file and compares it with the
// source. The third term of the picture widens a black bar by five pixels a row, so the run
// lengths change from row to row.
Image OraclePage(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 23 == 0 || (x * 5 + y * 11) % 67 < 3 || (x > 200 && x < 200 + 5 * y);
  });
}

::testing::AssertionResult Decodes(const std::string& command, const std::string& pnm,
                                   const Image& expected) {
  std::string output;
  // The tool's output is kept for the failure message only; the picture comes from the file at
  // pnm.
  if (testkit::RunTool({"sh", "-c", command}, &output) != 0) {
    return ::testing::AssertionFailure() << command << ": " << output;
  }
  Image decoded;
  if (auto r = testkit::ReadPnm(pnm, &decoded); !r) return r << " (" << command << ")";
  if (auto r = testkit::SamePixels(expected, decoded); !r) return r << " (" << command << ")";
  return ::testing::AssertionSuccess();
}

TEST(TagDirectoryFaxOracle, OurFilesPassLibtiffAndDecodeToTheirSource) {
  KRPLS_REQUIRE_TOOL("tiffinfo");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  KRPLS_REQUIRE_TOOL("tiff2rgba");
  KRPLS_REQUIRE_TOOL("efix");
  struct Case {
    const char* tag;
    uint16_t pitchX;
    uint16_t pitchY;
  };
  // These are pitches the two writers keep as they are: 1252 by 1323 or 2646 is 203 by 192 or 96
  // dpi, and 1270 by 2540 is 200 by 100.
  const Case cases[] = {{"GAM", 1252, 1323}, {"GAM", 1252, 2646}, {"EFX", 1270, 2540}};
  const Image image = OraclePage(45);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.pitchY));
    testkit::FilterTestEnv env;
    testkit::WriteOptions options;
    options.pitchX = c.pitchX;
    options.pitchY = c.pitchY;
    const std::string tif =
        env.temp().WriteFile("page.tif", testkit::WriteToBytes(env, c.tag, image, options));
    std::string output;
    // With -D tiffinfo decodes the image data too, so faults in the code show as well as faults in
    // the directory.
    ASSERT_EQ(testkit::RunTool({"tiffinfo", "-D", tif}, &output), 0) << output;
    // Without its first letter the word is found in either case, "Error" or "error".
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
    // EFX's own entries (the private tags 32860 and 32861, PageNumber as one LONG) draw
    // warnings; GAM's directory draws none.
    if (std::string(c.tag) == "GAM") {
      EXPECT_EQ(output.find("arning"), std::string::npos) << output;
    }
    const std::string pnm = env.Path("page.pnm");
    const std::string rgba = env.Path("rgba.tif");
    EXPECT_TRUE(Decodes("tifftopnm '" + tif + "' > '" + pnm + "'", pnm, image));
    EXPECT_TRUE(Decodes(
        "tiff2rgba '" + tif + "' '" + rgba + "' && tifftopnm '" + rgba + "' > '" + pnm + "'", pnm,
        image));
    EXPECT_TRUE(Decodes("efix -n '" + pnm + "' -o pbm '" + tif + "'", pnm, image));
  }
}

// pbmtog3's page behind a directory: with the data offset, and found by the width
// without it.
TEST(TagDirectoryFaxOracle, Pbmtog3PagesBehindAMicroFaxDirectoryReadHere) {
  KRPLS_REQUIRE_TOOL("pbmtog3");
  testkit::FilterTestEnv env;
  const Image image = OraclePage(40);
  const std::string pbm = env.Path("page.pbm");
  const std::string g3 = env.Path("page.g3");
  ASSERT_TRUE(testkit::WritePnm(pbm, image, testkit::PnmFormat::kPbm));
  // The bit order of the code and the value of tag 266 must change together: -reversebits goes
  // with 2.
  for (bool lsbFirst : {false, true}) {
    SCOPED_TRACE(lsbFirst);
    std::string output;
    ASSERT_EQ(testkit::RunTool({"sh", "-c",
                                std::string("pbmtog3") + (lsbFirst ? " -reversebits" : "") + " '" +
                                    pbm + "' > '" + g3 + "'"},
                               &output),
              0)
        << output;
    const Bytes code = testkit::ReadFileBytes(g3);
    for (bool withOffset : {true, false}) {
      SCOPED_TRACE(withOffset);
      ByteFixture file;
      const uint16_t entries = withOffset ? 3 : 2;
      file.Text("II").U16Le(42).U32Le(8).U16Le(entries);
      file.U16Le(256).U16Le(4).U32Le(1).U32Le(1728);
      // Type 3 is a 16-bit value. Written as a little-endian 32-bit word it still lies in the
      // first two bytes, where a reader looks for it.
      file.U16Le(266).U16Le(3).U32Le(1).U32Le(lsbFirst ? 2 : 1);
      // Header, entry count, entries and next-directory word: 8 + 2 + 36 + 4 = 50 with three
      // entries, 38 with two. The code is appended right there.
      const uint32_t codeAt = 8 + 2 + 12u * entries + 4;
      if (withOffset) file.U16Le(273).U16Le(4).U32Le(1).U32Le(codeAt);
      file.U32Le(0).Append(code);
      ReadResult read;
      ASSERT_EQ(testkit::RunReader(env, "MIF", BytesInput(file.bytes()), &read), kOk);
      EXPECT_TRUE(testkit::SamePixels(image, read.image));
    }
  }
}

}  // namespace
}  // namespace krpls::formats
