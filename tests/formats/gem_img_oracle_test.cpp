// GEM bit image against netpbm: gemtopnm reads our 1- and 4-plane files, and pbmtogem's
// files read to the bitmap they were made from (up to 255 bytes a row: pbmtogem keeps
// only the low byte of longer runs and strings, which no reader can undo).
#include <gtest/gtest.h>

#include <string>

#include "formats/bitmap/gem_img.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

Image ReadOurs(testkit::FilterTestEnv& env, const std::string& path) {
  testkit::ReadResult out;
  EXPECT_EQ(testkit::RunReader(env, imgReaderDriver, testkit::FileInput(path), &out), kOk) << path;
  return out.image;
}

TEST(ImgOracleTest, GemtopnmReadsOurFiles) {
  KRPLS_REQUIRE_TOOL("gemtopnm");
  for (const uint8_t depth : {uint8_t{1}, uint8_t{4}}) {
    testkit::FilterTestEnv env;
    // The fixed colours of the depth, from a tiny file of ours.
    testkit::ByteFixture probe;
    probe.U16Be(1).U16Be(8).U16Be(depth).U16Be(2).U16Be(85).U16Be(85).U16Be(8).U16Be(1);
    for (uint8_t p = 0; p < depth; ++p) probe.U8(0x01);
    const Image fixed = ReadOurs(env, env.temp().WriteFile("probe.img", probe.bytes()));
    Image image = testkit::MakeImage(203, 9, depth);
    image.palette = fixed.palette;
    for (int32_t y = 0; y < 9; ++y) {
      for (int32_t x = 0; x < 203; ++x) {
        image.Set(x, y,
                  static_cast<uint32_t>(x < 60   ? 0
                                        : x < 90 ? (x / 2 + y) % 2
                                                 : (x * 5 + y) % (1 << depth)));
      }
    }
    const std::string path = env.Path("ours.img");
    ASSERT_EQ(testkit::RunWriter(env, imgWriterDriver, image, path), kOk);
    ASSERT_TRUE(testkit::RunShell("gemtopnm " + path + " > " + env.Path("theirs.pnm")));
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(env.Path("theirs.pnm"), &decoded));
    EXPECT_TRUE(testkit::SamePixels(image, decoded)) << int{depth};
  }
}

TEST(ImgOracleTest, PbmtogemFilesReadToTheirBitmap) {
  KRPLS_REQUIRE_TOOL("pbmtogem");
  for (const int width : {100, 2039}) {
    testkit::FilterTestEnv env;
    const Image page = testkit::BilevelImage(width, 23, [](int32_t x, int32_t y) {
      return y % 5 == 0 ? (x / 2) % 2 == 0 : x % 37 < 5 || (x * 7 + y) % 13 == 0;
    });
    const std::string pbm = env.Path("page.pbm");
    ASSERT_TRUE(testkit::WritePnm(pbm, page, testkit::PnmFormat::kPbm));
    const std::string img = env.Path("page.img");
    ASSERT_TRUE(testkit::RunShell("pbmtogem " + pbm + " > " + img + " 2>/dev/null"));
    EXPECT_TRUE(testkit::SamePixels(page, ReadOurs(env, img))) << width;
  }
}

}  // namespace
}  // namespace krpls::formats
