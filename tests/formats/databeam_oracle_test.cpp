// DataBeam against libtiff's fax2tiff and netpbm's pbmtog3: our coding 5 blocks are T.4
// two-dimensional code, and coding 2 blocks of pbmtog3 lines decode to their source.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/bitmap/databeam.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::Image;

Image Pattern(int32_t width, int32_t height) {
  return testkit::BilevelImage(
      width, height, [](int32_t x, int32_t y) { return (x * 5 + y * 3) % 13 < 5 || x == 3 * y; });
}

// The picture with the pixels of each byte-wide column group in reverse order.
Image ByteReversed(const Image& image) {
  Image out = image;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) out.Set(x, y, image.At(x / 8 * 8 + 7 - x % 8, y));
  }
  return out;
}

uint32_t U32Be(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(DataBeamOracleTest, OurBlocksAreTwoDimensionalT4Code) {
  KRPLS_REQUIRE_TOOL("fax2tiff");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  testkit::FilterTestEnv env;
  const Image image = Pattern(64, 23);
  const std::string path = env.Path("ours.dbx");
  ASSERT_EQ(testkit::RunWriter(env, dataBeamWriterDriver, image, path), kOk);
  const Bytes file = testkit::ReadFileBytes(path);
  const size_t at = U32Be(file, 37);
  ASSERT_LT(at + 6, file.size());
  const size_t length = size_t(file[at]) << 8 | file[at + 1];
  ASSERT_EQ(at + 2 + length, file.size()) << "one block";
  // Fill, an EOL and a 1 bit (a one-dimensional line follows), ending on a byte.
  Bytes g3 = {0x00, 0xC0};
  g3.insert(g3.end(), file.begin() + long(at) + 6, file.end());
  const std::string g3Path = env.Path("blocks.g3");
  WriteBytes(g3Path, g3);
  const std::string tiff = env.Path("blocks.tif");
  const std::string pbm = env.Path("blocks.pbm");
  ASSERT_TRUE(testkit::RunShell("fax2tiff -2 -L -X 64 -o " + tiff + " " + g3Path + " 2>/dev/null"));
  ASSERT_TRUE(testkit::RunShell("tifftopnm " + tiff + " > " + pbm + " 2>/dev/null"));
  Image decoded;
  ASSERT_TRUE(testkit::ReadPnm(pbm, &decoded));
  // The EOL after the last row starts one more (empty) line for fax2tiff.
  ASSERT_GE(decoded.height, image.height);
  decoded.height = image.height;
  decoded.pixels.resize(size_t(image.width) * size_t(image.height));
  EXPECT_TRUE(testkit::SamePixels(ByteReversed(image), decoded));
}

TEST(DataBeamOracleTest, OneDimensionalBlocksOfPbmtog3LinesDecodeToTheSource) {
  KRPLS_REQUIRE_TOOL("pbmtog3");
  testkit::FilterTestEnv env;
  const Image image = Pattern(48, 17);
  const std::string reversedPbm = env.Path("reversed.pbm");
  ASSERT_TRUE(testkit::WritePnm(reversedPbm, ByteReversed(image), testkit::PnmFormat::kPbm));
  const std::string g3Path = env.Path("lines.g3");
  ASSERT_TRUE(
      testkit::RunShell("pbmtog3 -reversebits " + reversedPbm + " > " + g3Path + " 2>/dev/null"));
  const Bytes g3 = testkit::ReadFileBytes(g3Path);
  ASSERT_LT(g3.size(), 60000u);

  // Our own file's headers, with the coding 2 block in place of ours.
  const std::string ours = env.Path("ours.dbx");
  ASSERT_EQ(testkit::RunWriter(env, dataBeamWriterDriver, image, ours), kOk);
  Bytes file = testkit::ReadFileBytes(ours);
  file.resize(U32Be(file, 37));
  const size_t length = g3.size() + 4;
  file.insert(file.end(), {uint8_t(length >> 8), uint8_t(length), 2, 0, 0, 0});
  file.insert(file.end(), g3.begin(), g3.end());
  const std::string path = env.Path("lines.dbx");
  WriteBytes(path, file);
  testkit::ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, dataBeamReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, out.image));
}

}  // namespace
}  // namespace krpls::formats
