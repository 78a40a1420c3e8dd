// Windows icon reader and writer: directory entries, depths and the written layout.
#include "formats/bitmap/icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::ByteFixture;
using testkit::Image;
using testkit::ReadResult;

// One image: entry (count, reserved), info header (bit count), the palette (greys), rows
// of `fileRowBytes` each holding `fill`, and a mask.
Bytes IconFile(uint8_t side, uint8_t count, uint8_t reserved, uint16_t bitCount, uint8_t depth,
               uint8_t fill) {
  // The directory takes 6 bytes and its one entry 16, so the image starts at 22, the offset the
  // entry gives. The info header then puts the palette at 22 + 40 = 62. The entry's bit count and
  // image size stay 0, so these files read only if the reader does without them.
  ByteFixture f;
  f.U16Le(0).U16Le(1).U16Le(1).U8(side).U8(side).U8(count).U8(reserved).U16Le(0).U16Le(0);
  f.U32Le(0).U32Le(22);
  // The height is doubled because it counts the colour rows and the mask rows. bitCount goes only
  // into this header, while palette and rows follow depth, so a test can make the two disagree.
  f.U32Le(40).U32Le(side).U32Le(2u * side).U16Le(1).U16Le(bitCount).U32Le(0).Fill(0, 20);
  // Greys are spread evenly from 0 to 255: at depth 4 the step is 255 / 15 = 17, so entry 1 is 17.
  // Each entry takes four bytes, the last one 0.
  for (size_t e = 0; e < (size_t{1} << depth); ++e) {
    const auto grey = static_cast<uint8_t>(e * 255 / ((1u << depth) - 1));
    f.U8(grey).U8(grey).U8(grey).U8(0);
  }
  // Rows are padded to four bytes: 16 pixels of 1 bit give (16 + 31) / 32 * 4 = 4 bytes, and 16
  // pixels of 4 bits give 8.
  const size_t fileRow = (size_t{depth} * side + 31) / 32 * 4;
  for (size_t y = 0; y < side; ++y) {
    f.U8(static_cast<uint8_t>(y == 0 ? 0 : fill));  // bottom row starts differently
    f.Fill(fill, fileRow - 1);
  }
  // The mask has one bit per pixel with the same padding, 4 * 16 = 64 bytes for side 16. All zero
  // means every pixel is opaque.
  f.Fill(0, (side + 31) / 32 * 4 * size_t{side});
  return f.bytes();
}

TEST(IconReader, DepthComesFromTheEntry) {
  struct Case {
    const char* name;
    uint8_t side, count, reserved;
    uint16_t bitCount;
    uint8_t depth;
  };
  // A colour count other than 0 decides the depth, even against the info header: 16 colours with 8
  // bits there reads as 4, and 8 colours also read as 4. Count 0 with reserved 1 means 256
  // colours; with both 0 the info header's bit count decides.
  for (const Case& c : {Case{"16 x 16, 2 colours", 16, 2, 0, 1, 1},
                        Case{"16 colours though the info says 8 bits", 32, 16, 0, 8, 4},
                        Case{"256 colours as count 0, reserved 1", 32, 0, 1, 8, 8},
                        Case{"count 0, reserved 0: the bit count", 32, 0, 0, 8, 8},
                        Case{"count 0, reserved 0, 4 bits", 16, 0, 0, 4, 4},
                        Case{"64 x 64, 8 colours", 64, 8, 0, 4, 4}}) {
    ReadResult out;
    const Bytes file = IconFile(c.side, c.count, c.reserved, c.bitCount, c.depth, 0x11);
    ASSERT_EQ(testkit::RunReaderOnBytes(iconReaderDriver, file, &out), kOk) << c.name;
    EXPECT_EQ(out.image.bitsPerPixel, c.depth) << c.name;
    EXPECT_EQ(out.image.width, c.side) << c.name;
    // The second pixel of a row filled with 0x11 (binary 00010001): the second bit is 0, the low
    // half of the first byte is 1, and the second byte is 0x11.
    const uint32_t pixel = c.depth == 1 ? 0 : c.depth == 4 ? 1 : 0x11;
    EXPECT_EQ(out.image.At(1, 0), pixel) << c.name;
    EXPECT_EQ(out.image.At(0, c.side - 1), 0u) << c.name;  // the file's first row is the bottom
  }
}

TEST(IconReader, RefusedFiles) {
  // The signature overwrites the start of the info header at 22, where the entry's offset points.
  // The directory stays valid, so the refusal has to come from the image data.
  Bytes png = IconFile(32, 16, 0, 4, 4, 0);
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  std::copy(std::begin(signature), std::end(signature), png.begin() + 22);
  Bytes badReserved = IconFile(32, 16, 0, 4, 4, 0);
  // Byte 0 belongs to the reserved word that opens the file. Byte 2, changed below, is the low
  // byte of the type word, 1 for an icon and 2 for a cursor.
  badReserved[0] = 1;
  Bytes cursor = IconFile(32, 16, 0, 4, 4, 0);
  cursor[2] = 2;
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // A side, colour count or bit count the reader does not take gives kErrSourceFlavor, but 24 and
  // 32 bits give kErrSourceCorrupt. For the cuts, the 16-colour palette ends at 62 + 64 = 126, so
  // 300 falls in the pixel rows, while the 256-colour palette runs from 62 to 1086, so 200 falls
  // inside it.
  const std::vector<Case> cases = {
      {"a PNG image", png, kErrSourceFlavor},
      {"reserved word", badReserved, kErrSourceFlavor},
      {"a cursor", cursor, kErrSourceFlavor},
      {"side 48", IconFile(48, 16, 0, 4, 4, 0), kErrSourceFlavor},
      {"3 colours", IconFile(32, 3, 0, 4, 4, 0), kErrSourceFlavor},
      {"count 0, 24 bits: not read", IconFile(32, 0, 0, 24, 4, 0), kErrSourceCorrupt},
      {"count 0, 32 bits: not read", IconFile(32, 0, 0, 32, 4, 0), kErrSourceCorrupt},
      {"count 0, 12 bits", IconFile(32, 0, 0, 12, 4, 0), kErrSourceFlavor},
      {"cut image", testkit::Slice(IconFile(32, 16, 0, 4, 4, 0), 0, 300), kErrUnexpectedEnd},
      {"cut palette", testkit::Slice(IconFile(32, 0, 1, 8, 8, 0), 0, 200), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(iconReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

Image Colours(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  for (int32_t y = 0; y < height; ++y) {
    // The callers pass depths up to 8, so the values are palette indices. They cycle through the
    // whole palette and each row is shifted by three: at depth 2, (1, 1) gives (1 + 3) % 4 = 0.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x + 3 * y) % (1u << std::min<uint8_t>(depth, 8)));
  }
  return image;
}

TEST(IconWriter, LayoutBySizeAndDepth) {
  struct Case {
    const char* flavour;
    uint8_t sourceDepth;
    int32_t width, height;
    uint8_t depth;
  };
  // Each picture has the size its flavour names. The X may be upper case, the sides may differ,
  // and a 2-bit source is written with 4 bits.
  for (const Case& c : {Case{"", 4, 32, 32, 4}, Case{"32X16", 1, 32, 16, 1},
                        Case{"64x64", 8, 64, 64, 8}, Case{"", 2, 32, 32, 4}}) {
    testkit::FilterTestEnv env;
    env.Set("ICOFLAV", c.flavour);
    const Image image = Colours(c.width, c.height, c.sourceDepth);
    const std::string path = env.Path("out.ico");
    ASSERT_EQ(testkit::RunWriter(env, iconWriterDriver, image, path), kOk) << c.flavour;
    const Bytes bytes = testkit::ReadFileBytes(path);
    const size_t entries = size_t{1} << c.depth;
    // Colour and mask bits together, plus palette and info header: 32 x 32 at 4 bits gives 5 *
    // 1024 / 8 + 64 + 40 = 744. Row padding needs no term because the widths here are multiples of
    // 32.
    const size_t imageBytes = (c.depth + 1u) * c.width * c.height / 8 + 4 * entries + 40;
    ASSERT_EQ(bytes.size(), 22 + imageBytes) << c.flavour;
    EXPECT_EQ(bytes[6], c.width);
    EXPECT_EQ(bytes[7], c.height);
    // The count is a single byte, so 256 colours are stored as 0. With the reserved byte also 0,
    // the reader then has to take the depth from the info header.
    EXPECT_EQ(bytes[8], entries & 0xFF);
    EXPECT_EQ(bytes[9], 0);
    // Only the low two bytes of the entry's 32-bit size are compared, which is enough for the
    // largest case, 5672 bytes.
    EXPECT_EQ(bytes[14] | bytes[15] << 8, imageBytes) << c.flavour;
    // In the info header the height is at 8 and the bit count at 14. The largest doubled height,
    // 128, still fits in the one byte compared.
    EXPECT_EQ(bytes[22 + 8], 2 * c.height) << c.flavour;
    EXPECT_EQ(bytes[22 + 14], c.depth) << c.flavour;
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, iconReaderDriver, testkit::FileInput(path), &out), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, out.image)) << c.flavour;
  }
}

// 766 is 22 bytes of directory and entry plus 744 of image: header 40, palette 64, colour rows 512
// and mask 128.
TEST(IconWriter, FourBitIconIs766Bytes) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("out.ico");
  ASSERT_EQ(testkit::RunWriter(env, iconWriterDriver, Colours(32, 32, 4), path), kOk);
  const Bytes bytes = testkit::ReadFileBytes(path);
  EXPECT_EQ(bytes.size(), 766u);
  EXPECT_EQ(bytes[14] | bytes[15] << 8, 744);
}

TEST(IconWriter, TwentyFourBitsBecomeEight) {
  testkit::FilterTestEnv env;
  Image rgb = testkit::MakeImage(32, 32, 24);
  for (int32_t y = 0; y < 32; ++y) {
    // A checkerboard of pure black and white. Both colours have to survive the reduction to a
    // palette exactly, as the picture read back is compared with the 24-bit original.
    for (int32_t x = 0; x < 32; ++x) rgb.Set(x, y, (x + y) % 2 ? 0xFFFFFF : 0);
  }
  const std::string path = env.Path("out.ico");
  ASSERT_EQ(testkit::RunWriter(env, iconWriterDriver, rgb, path), kOk);
  const Bytes bytes = testkit::ReadFileBytes(path);
  // Stops the test before byte 36 is read from a file too short to have it.
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(bytes[22 + 14], 8);
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, iconReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(rgb, out.image));
}

}  // namespace
}  // namespace krpls::formats
