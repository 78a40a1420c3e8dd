// Sun raster reader and writer: headers, colour maps, byte-encoded runs and round trips.
#include "formats/bitmap/sun_raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result_codes.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::ByteFixture;
using testkit::Image;
using testkit::ReadResult;
using testkit::Slice;

// Tests the Sun raster reader on files built in memory and the writer on the bytes it puts out.
// SunHeader makes the eight big-endian words of the 32-byte header, and the tests append a colour
// map and pixels behind it. Its data length word stays 0, which the reader has to accept, and the
// header test for the writer patches in the real length. The round trips join both drivers through
// one file, and the damaged files tell an unknown format, bad values and missing data apart by
// result code.
ByteFixture SunHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t type = 1,
                      uint32_t mapType = 0, uint32_t mapLength = 0) {
  ByteFixture f;
  f.U32Be(0x59A66A95).U32Be(width).U32Be(height).U32Be(depth).U32Be(0).U32Be(type);
  f.U32Be(mapType).U32Be(mapLength);
  return f;
}

TEST(SunRasterReader, OneBitWithoutMapReadsZeroAsWhite) {
  // 3 x 2: rows 101 and 010, each padded to 16 bits.
  ByteFixture f = SunHeader(3, 2, 1);
  // 0xA0 is 1010 0000 and 0x40 is 0100 0000. A set bit is black, so the expected picture is black
  // where x + y is even.
  f.U8(0xA0).U8(0).U8(0x40).U8(0);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(sunRasterReaderDriver, f.bytes(), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(
      testkit::BilevelImage(3, 2, [](int32_t x, int32_t y) { return (x + y) % 2 == 0; }),
      out.image));
  EXPECT_EQ(out.whiteIndex, 0);
  EXPECT_EQ(out.blackIndex, 1);
  EXPECT_EQ(out.pitchX, 847);
}

TEST(SunRasterReader, ShortMapFillsItsEntriesAndLeavesTheRestBlack) {
  // 48 map bytes are 16 entries, stored as reds, then greens, then blues, which makes entry 15
  // 240, 241, 242. Pixel 16 points past the map and must keep its index, with black behind it.
  ByteFixture f = SunHeader(2, 1, 8, 1, 1, 48);
  for (int plane = 0; plane < 3; ++plane) {
    for (int i = 0; i < 16; ++i) f.U8(static_cast<uint8_t>(i * 16 + plane));
  }
  f.U8(15).U8(16);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(sunRasterReaderDriver, f.bytes(), &out), kOk);
  ASSERT_EQ(out.image.palette.size(), 256u);
  EXPECT_EQ(out.image.palette[15], (engine::Rgb{240, 241, 242}));
  EXPECT_EQ(out.image.palette[16], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(out.image.At(0, 0), 15u);
  EXPECT_EQ(out.image.At(1, 0), 16u);
}

TEST(SunRasterReader, TwentyFourBitPixelOrderFollowsTheType) {
  // Odd width: each row ends in a pad byte.
  for (const auto& [type, expected] : {std::pair{1u, 0x030201u}, std::pair{3u, 0x010203u}}) {
    ByteFixture f = SunHeader(1, 2, 24, type);
    // Type 1 stores blue first, so bytes 1, 2, 3 are 0x030201; type 3 stores red first. Were the
    // pad taken for data, the second row would start with 0 and read 0x020100 under type 1.
    f.U8(1).U8(2).U8(3).U8(0).U8(1).U8(2).U8(3).U8(0);
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(sunRasterReaderDriver, f.bytes(), &out), kOk) << type;
    EXPECT_EQ(out.image.At(0, 0), expected) << type;
    EXPECT_EQ(out.image.At(0, 1), expected) << type;
  }
}

TEST(SunRasterReader, ByteEncodedRuns) {
  struct Case {
    const char* name;
    Bytes data;      // 8-bit, 4 x 2 picture
    Bytes expected;  // its 8 pixels
  };
  // 0x80 0x00 stands for a single byte 0x80, and 0x80 n v for n + 1 times v. Count 5 thus gives
  // six sevens, pixels 1 to 6, passing the row end after pixel 3.
  const std::vector<Case> cases = {
      {"escaped mark", {0x80, 0x00, 1, 2, 3, 4, 5, 6, 7}, {0x80, 1, 2, 3, 4, 5, 6, 7}},
      {"run of five", {0x80, 0x04, 0x11, 9, 9, 9}, {0x11, 0x11, 0x11, 0x11, 0x11, 9, 9, 9}},
      {"run across rows", {1, 0x80, 0x05, 7, 2}, {1, 7, 7, 7, 7, 7, 7, 2}},
  };
  for (const Case& c : cases) {
    ByteFixture f = SunHeader(4, 2, 8, 2);
    f.Append(c.data);
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(sunRasterReaderDriver, f.bytes(), &out), kOk) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(out.image.At(static_cast<int32_t>(i % 4), static_cast<int32_t>(i / 4)),
                c.expected[i])
          << c.name << " pixel " << i;
    }
  }
}

TEST(SunRasterReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  Bytes wrongMagic = SunHeader(1, 1, 8).Fill(0, 2).bytes();
  // The rest is a complete file, so the magic alone causes the refusal.
  wrongMagic[0] = 0x12;
  // A header that is not recognised gives kErrSourceFlavor, one that is recognised but unusable
  // kErrSourceCorrupt, and too few bytes after it kErrUnexpectedEnd. Depth 4 falls in the first
  // group, depth 32 in the second. Rows count with their pad: 3 pixels of 24 bits take 10 bytes,
  // so 8 do not fill even one row. In the last case 0x80 4 1 yields five of the eight pixels.
  const std::vector<Case> cases = {
      {"wrong magic", wrongMagic, kErrSourceFlavor},
      {"depth 4", SunHeader(1, 1, 4).Fill(0, 2).bytes(), kErrSourceFlavor},
      {"depth 32, not read", SunHeader(1, 1, 32).Fill(0, 4).bytes(), kErrSourceCorrupt},
      {"cut header", Slice(SunHeader(1, 1, 8).bytes(), 0, 20), kErrSourceFlavor},
      {"width 0", SunHeader(0, 1, 8).bytes(), kErrSourceCorrupt},
      {"height 65536", SunHeader(1, 65536, 8).bytes(), kErrSourceCorrupt},
      {"width 2^32 - 1", SunHeader(0xFFFFFFFF, 1, 1).bytes(), kErrSourceCorrupt},
      {"byte-encoded 24 bits", SunHeader(1, 1, 24, 2).Fill(0, 4).bytes(), kErrSourceCorrupt},
      {"cut map", SunHeader(1, 1, 8, 1, 1, 768).Fill(0, 100).bytes(), kErrUnexpectedEnd},
      {"raw data cut", SunHeader(4, 3, 8).Fill(0, 9).bytes(), kErrUnexpectedEnd},
      {"no data", SunHeader(4, 3, 8).bytes(), kErrUnexpectedEnd},
      {"24-bit data cut", SunHeader(3, 2, 24).Fill(0, 8).bytes(), kErrUnexpectedEnd},
      {"run cut", SunHeader(4, 1, 8, 2).U8(0x80).U8(3).bytes(), kErrUnexpectedEnd},
      {"runs end early", SunHeader(4, 2, 8, 2).U8(0x80).U8(4).U8(1).bytes(), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(sunRasterReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

TEST(SunRasterWriter, HeaderSaysStandardTypeAndDataLength) {
  testkit::FilterTestEnv env;
  Image image = testkit::BilevelImage(21, 5, [](int32_t x, int32_t) { return x % 3 == 0; });
  const std::string path = env.Path("out.ras");
  ASSERT_EQ(testkit::RunWriter(env, sunRasterWriterDriver, image, path), kOk);
  const Bytes bytes = testkit::ReadFileBytes(path);
  // 21 bits need 3 bytes and pad to 4, so five rows are 20 bytes. The length word is at offset 16.
  const Bytes expected = SunHeader(21, 5, 1).PatchU32Be(16, 4 * 5).bytes();
  ASSERT_EQ(bytes.size(), 32u + 4 * 5);
  EXPECT_EQ(Slice(bytes, 0, 32), expected);
  // Black pixels are 1 bits: no map, and readers take 0 as white.
  EXPECT_EQ(bytes[32], 0x92);
}

TEST(SunRasterWriter, RoundTrips) {
  struct Case {
    const char* name;
    Image image;
    uint8_t fileDepth;
    size_t mapBytes;
  };
  Image rgb = testkit::MakeImage(7, 5, 24);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 7; ++x) rgb.Set(x, y, uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | 9);
  }
  Image four = testkit::MakeImage(9, 3, 4);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 9; ++x) four.Set(x, y, uint32_t(x + y) % 16);
  }
  Image grey = testkit::MakeImage(5, 4, 8);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 5; ++x) grey.Set(x, y, uint32_t(x * 50 + y));
  }
  // The 4-bit picture goes out with depth 8 and a map, so its file depth differs from the
  // source's.
  const std::vector<Case> cases = {
      {"odd-width 24 bits", rgb, 24, 0},
      {"4 bits as 8", four, 8, 768},
      {"8-bit grey", grey, 8, 768},
      {"1 bit", testkit::BilevelImage(17, 3, [](int32_t x, int32_t y) { return x == y; }), 1, 0},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    const std::string path = env.Path("out.ras");
    ASSERT_EQ(testkit::RunWriter(env, sunRasterWriterDriver, c.image, path), kOk) << c.name;
    const Bytes bytes = testkit::ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 32u) << c.name;
    // Both are big-endian words: the depth's low byte is at 15, the map length's low two at 30 and
    // 31. A map of 3 * 256 = 768 bytes is 0x0300, so they hold 3 and 0.
    EXPECT_EQ(bytes[15], c.fileDepth) << c.name;
    EXPECT_EQ(bytes[31], c.mapBytes & 0xFF) << c.name;
    EXPECT_EQ(bytes[30], c.mapBytes >> 8) << c.name;
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, sunRasterReaderDriver, testkit::FileInput(path), &out), kOk)
        << c.name;
    EXPECT_TRUE(testkit::SamePixels(c.image, out.image)) << c.name;
  }
}

TEST(SunRasterWriter, RefusesSidesBeyondTheFile) {
  testkit::FilterTestEnv env;
  // 65536 is one more than 16 bits can hold. The refusal has to come from Open, before a band is
  // pushed.
  for (const auto& [width, height] : {std::pair{65536, 1}, std::pair{1, 65536}, std::pair{0, 4}}) {
    testkit::HandExport run(env, sunRasterWriterDriver, "PCX", "SUN");
    EXPECT_EQ(run.Open(width, height), kErrSourceCorrupt) << width << " x " << height;
  }
}

}  // namespace
}  // namespace krpls::formats
