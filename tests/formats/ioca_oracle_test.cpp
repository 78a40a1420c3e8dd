// IBM IOCA against libtiff: a Group 4 strip from tiffcp, put into an image object of
// compression 0x82, decodes to the source bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/bitmap/ioca.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;

// Wraps a Group 4 strip made by libtiff in hand-written IOCA fields and checks that the reader
// gives back the generated bitmap. The pixels go through a PBM file, a plain TIFF and a
// recompressed TIFF before the strip bytes are cut out. Both external tools are needed, and the
// coded data owes nothing to the project's own encoder.
TEST(IocaOracleTest, GroupFourStripFromTiffcpDecodesToTheSource) {
  KRPLS_REQUIRE_TOOL("pnmtotiff");
  KRPLS_REQUIRE_TOOL("tiffcp");
  testkit::FilterTestEnv env;
  const int32_t width = 203;
  const int32_t height = 61;
  const testkit::Image image = testkit::BilevelImage(
      width, height, [](int32_t x, int32_t y) { return (x * 3 + y * y) % 11 < 4 || x == 2 * y; });
  const std::string pbm = env.Path("source.pbm");
  ASSERT_TRUE(testkit::WritePnm(pbm, image, testkit::PnmFormat::kPbm));
  const std::string plain = env.Path("plain.tif");
  const std::string g4 = env.Path("g4.tif");
  ASSERT_TRUE(testkit::RunShell("pnmtotiff -miniswhite " + pbm + " > " + plain + " 2>/dev/null"));
  // 100000 rows per strip is far above the 61 rows here, so the page is one strip and tags 273 and
  // 279 hold one value each.
  ASSERT_TRUE(testkit::RunShell("tiffcp -c g4 -r 100000 " + plain + " " + g4));
  const Bytes tiff = testkit::ReadFileBytes(g4);
  ASSERT_EQ(testkit::TiffFirstDirectoryValue(tiff, 262), 0u) << "min-is-white";
  const uint32_t offset = testkit::TiffFirstDirectoryValue(tiff, 273);
  const uint32_t count = testkit::TiffFirstDirectoryValue(tiff, 279);
  ASSERT_LE(uint64_t{offset} + count, tiff.size());
  ASSERT_LT(count, 60000u);

  testkit::ByteFixture f;
  f.U8(0x70).U8(0).U8(0x91).U8(1).U8(0xFF);
  f.U8(0x94).U8(9).U8(0).U16Be(3000).U16Be(3000).U16Be(width).U16Be(height);
  f.U8(0x95).U8(2).U8(0x82).U8(0x01);
  // The Image Data length is a 16-bit field, which is why count was bounded before this cast.
  f.U16Be(0xFE92).U16Be(static_cast<uint16_t>(count));
  f.Append(Bytes(tiff.begin() + offset, tiff.begin() + offset + count));
  f.U8(0x93).U8(0).U8(0x71).U8(0);
  testkit::ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, f.bytes(), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, out.image));
}

}  // namespace
}  // namespace krpls::formats
