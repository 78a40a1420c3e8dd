// DataBeam reader and writer: headers, block placement, CCITT blocks, the date text.
#include "formats/bitmap/databeam.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "platform/clock.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::ByteFixture;
using testkit::Bytes;
using testkit::Image;
using testkit::ReadResult;
using testkit::Slice;

// One block to be written by DbxFile. The data excludes the 6 header bytes, and nothing here is
// checked, so tests can describe blocks that are out of order, oversized or invalid.
struct Block {
  uint8_t coding;
  uint16_t firstRow;
  uint8_t plane;
  Bytes data;
};

// A file of `bits` planes with an 8-bit palette of `entries` greys (entry i = 16 i) and
// the blocks given.
Bytes DbxFile(uint16_t width, uint16_t height, uint8_t bits, const std::vector<Block>& blocks,
              uint16_t entries = 0, const char* version = "01.01", uint32_t imageOffset = 85) {
  // 0 asks for a full palette of 2^bits entries. Tests with 0 or 9 bits pass their own count, so
  // the depth is the only thing wrong with the file.
  if (entries == 0) entries = static_cast<uint16_t>(1u << bits);
  ByteFixture f;
  // The version field is 6 bytes, so the text may have at most 6 characters; a longer one would
  // make the fill size wrap around.
  f.Text(version).Fill(0, 6 - std::string(version).size()).U8(0).U16Be(1024).Fill(0, 20);
  // These offsets land at bytes 29, 33 and 37. The one at 37 points to the first block, past the
  // 78-byte image header and 3 bytes per palette entry. It moves with imageOffset, so a file with
  // the header at 84 is still consistent in itself. imageOffset must be at least 41, the bytes
  // written so far.
  f.U32Be(imageOffset).U32Be(0).U32Be(imageOffset + 78 + 3u * entries);
  f.Fill(0, imageOffset - 41);
  f.U16Be(256).U8(0).U16Be(width).U16Be(height).U8(bits).U8(1).U8(1);
  f.U16Be(0).U16Be(0).U16Be(width).U16Be(height);
  // The 78 is the palette's position counted from the image header, not from the start of the
  // file.
  f.Fill(0, 11).U16Be(entries).Fill(0, 33).U8(8).U8(1).U32Be(78).Fill(0, 8);
  // The grey is cut to a byte, so it repeats after 16 entries: entry 3 is 48, entry 16 is 0 again.
  for (uint16_t i = 0; i < entries; ++i)
    f.U8(uint8_t(i * 16)).U8(uint8_t(i * 16)).U8(uint8_t(i * 16));
  for (const Block& b : blocks) {
    // The length counts the 4 bytes of coding, row and plane as well as the data, but not itself.
    f.U16Be(static_cast<uint16_t>(b.data.size() + 4)).U8(b.coding).U16Be(b.firstRow).U8(b.plane);
    f.Append(b.data);
  }
  return f.bytes();
}

// Code bits given as '0' and '1', packed least significant bit first.
Bytes LsbFirst(const std::string& bits) {
  // Rounds up to whole bytes and leaves the spare high bits 0. "10000011" has bits 0, 6 and 7 set
  // and becomes 0xC1.
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return out;
}

TEST(DataBeamReader, RawBlocksArePlacedByRowAndPlane) {
  // 8 x 4, 2 planes. Blocks out of order; row 1 of plane 0 is written twice (the later
  // block wins); rows 0 and 1 of plane 1 are never written; a block running past the
  // last row loses its extra rows.
  const std::vector<Block> blocks = {
      {1, 2, 1, {0x0F, 0xAA}},
      {1, 0, 0, {0x80, 0x11, 0x01}},
      {1, 1, 0, {0x22}},
      {1, 3, 0, {0x03, 0xFF, 0xFF}},
  };
  // At 8 pixels a row is one byte per plane, so the data bytes are consecutive rows. The last
  // block starts at row 3, which leaves its two 0xFF bytes without a row.
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(dataBeamReaderDriver, DbxFile(8, 4, 2, blocks), &out), kOk);
  ASSERT_EQ(out.image.bitsPerPixel, 2);
  EXPECT_EQ(out.pitchX, 847);
  // Plane 0 gives the low bit of a pixel and the leftmost pixel is the top bit of its byte. At x =
  // 6, y = 3 both 0x03 and 0xAA have bit 1 set, so the value is 3.
  const uint8_t plane0[4] = {0x80, 0x22, 0x01, 0x03};
  const uint8_t plane1[4] = {0, 0, 0x0F, 0xAA};
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const uint32_t v = ((plane0[y] >> (7 - x)) & 1) | ((plane1[y] >> (7 - x)) & 1) << 1;
      EXPECT_EQ(out.image.At(x, y), v) << x << "," << y;
    }
  }
  EXPECT_EQ(out.image.palette[3], (engine::Rgb{48, 48, 48}));
}

TEST(DataBeamReader, OneDimensionalCodeBlocks) {
  // Width 8: white 3, black 5 (the row byte 00011111 bit-reversed: 0xF8), then white 8.
  const std::string eol = "000000000001";
  // The first row has no EOL in front; an EOL follows each row instead. The 37 bits are padded to
  // 5 bytes.
  const Bytes code = LsbFirst(
      "1000"
      "0011" +
      eol + "10011" + eol);
  ReadResult out;
  ASSERT_EQ(
      testkit::RunReaderOnBytes(dataBeamReaderDriver, DbxFile(8, 2, 1, {{2, 0, 0, code}}), &out),
      kOk);
  for (int32_t x = 0; x < 8; ++x) {
    // Pixels are mirrored within a byte: coded columns 3 to 7, the black run, land on 4 to 0.
    EXPECT_EQ(out.image.At(x, 0), x < 5 ? 1u : 0u) << x;
    EXPECT_EQ(out.image.At(x, 1), 0u) << x;
  }
}

TEST(DataBeamReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  const Block row = {1, 0, 0, {0xFF}};
  // Origin 0xFFFC is 65532, and 65532 + 8 = 65540 no longer fits in 16 bits.
  Bytes farOrigin = DbxFile(8, 1, 1, {row});
  farOrigin[85 + 12] = 0xFF;  // x origin 0xFFFC: its 8 columns pass a band's 16-bit edge
  farOrigin[85 + 13] = 0xFC;
  // A short file header, a missing dot or a misplaced image header means the format is not
  // recognised. Past that point bad values are corrupt and missing bytes an unexpected end. A
  // block starting at row 2 of 2 is refused, although rows running over the end of a valid block
  // are merely dropped. The cut block keeps 2 of its 4 data bytes, after 6 of palette and 6 of
  // block header; the cut palette keeps 30 of 768 bytes.
  const std::vector<Case> cases = {
      {"origin and width past a band's edge", farOrigin, kErrSourceCorrupt},
      {"cut file header", Bytes(30, 0), kErrSourceFlavor},
      {"no dot", DbxFile(8, 1, 1, {row}, 0, "01-01"), kErrSourceFlavor},
      {"image header at 84", DbxFile(8, 1, 1, {row}, 0, "01.01", 84), kErrSourceFlavor},
      {"0 bits", DbxFile(8, 1, 0, {}, 2), kErrSourceCorrupt},
      {"9 bits", DbxFile(8, 1, 9, {}, 2), kErrSourceCorrupt},
      {"width 0", DbxFile(0, 1, 1, {row}), kErrSourceCorrupt},
      {"plane 1 of 1", DbxFile(8, 1, 1, {{1, 0, 1, {0xFF}}}), kErrSourceCorrupt},
      {"first row past the height", DbxFile(8, 2, 1, {{1, 2, 0, {0xFF}}}), kErrSourceCorrupt},
      {"coding 3", DbxFile(8, 1, 1, {{3, 0, 0, {0xFF}}}), kErrSourceCorrupt},
      {"cut block", Slice(DbxFile(8, 4, 1, {{1, 0, 0, {1, 2, 3, 4}}}), 0, 85 + 78 + 6 + 6 + 2),
       kErrUnexpectedEnd},
      {"cut palette", Slice(DbxFile(8, 1, 8, {}), 0, 85 + 78 + 30), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(dataBeamReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

TEST(DataBeamReader, ShortPaletteIsPaddedBlack) {
  ReadResult out;
  // Four planes need 16 colours and the file has 3. It also has no blocks at all, which the reader
  // accepts.
  ASSERT_EQ(testkit::RunReaderOnBytes(dataBeamReaderDriver, DbxFile(8, 1, 4, {}, 3), &out), kOk);
  ASSERT_EQ(out.image.palette.size(), 16u);
  EXPECT_EQ(out.image.palette[2], (engine::Rgb{32, 32, 32}));
  EXPECT_EQ(out.image.palette[3], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(out.image.palette[15], (engine::Rgb{0, 0, 0}));
}

// Fixes the calendar time so that the date texts in written files can be compared exactly. Hour,
// minute and second have one digit each, which shows whether they are padded with zeros. The
// setting is not held in the fixture, so TearDown has to make the matching call with null.
class DataBeamWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const platform::CalendarTime christmas{1994, 12, 25, 9, 5, 7};
    platform::SetFixedCalendarTime(&christmas);
  }
  void TearDown() override { platform::SetFixedCalendarTime(nullptr); }
};

// The blocks of a file written by us: {coding, first row, plane, length}.
std::vector<std::array<uint32_t, 4>> Blocks(const Bytes& file) {
  // Follows the chain from the big-endian offset at byte 37, so the file must have at least 41
  // bytes. A block with 10 data bytes has length 14 and the next one starts 16 bytes on. The check
  // after the loop fails if the chain stops short of the file's end or runs past it.
  std::vector<std::array<uint32_t, 4>> blocks;
  size_t at =
      uint32_t(file[37]) << 24 | uint32_t(file[38]) << 16 | uint32_t(file[39]) << 8 | file[40];
  while (at + 6 <= file.size()) {
    const uint32_t length = uint32_t(file[at]) << 8 | file[at + 1];
    blocks.push_back(
        {file[at + 2], uint32_t(file[at + 3]) << 8 | file[at + 4], file[at + 5], length});
    at += 2 + length;
  }
  EXPECT_EQ(at, file.size());
  return blocks;
}

TEST_F(DataBeamWriterTest, RoundTripsWithItsLayout) {
  struct Case {
    uint8_t bits;
    std::vector<uint16_t> sixteen;
  };
  // The second member is the expected table of 16 words in the image header: the numbers of the
  // palette entries in use, then zeros, and nothing but zeros at 8 bits.
  const std::vector<Case> cases = {
      {1, {0, 1}},
      {2, {0, 1, 2, 3}},
      {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {8, {}},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    // 37 is not a multiple of 8, so the last byte of a row is only partly used and its padding is
    // tested too.
    Image image = c.bits == 1 ? testkit::BilevelImage(
                                    37, 9, [](int32_t x, int32_t y) { return (x * y) % 5 == 1; })
                              : testkit::MakeImage(37, 9, c.bits);
    const uint32_t mask = (1u << c.bits) - 1;
    if (c.bits > 1) {
      for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 37; ++x) image.Set(x, y, uint32_t(x * 7 + y * 3) & mask);
      }
    }
    const std::string path = env.Path("out.dbx");
    ASSERT_EQ(testkit::RunWriter(env, dataBeamWriterDriver, image, path), kOk) << int(c.bits);
    const Bytes bytes = testkit::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 200u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "01.01");
    EXPECT_EQ(bytes[32], 85);
    // 85 + 78 bytes of headers, the palette, and 32 bytes more than DbxFile puts before its
    // blocks: 201 at 1 bit, 963 at 8. That fits in 16 bits, so the low two bytes of the offset are
    // enough.
    const uint32_t dataOffset = 195 + 3 * (1u << c.bits);
    EXPECT_EQ(bytes[39] << 8 | bytes[40], dataOffset) << int(c.bits);
    // Both texts are read up to their zero byte. 17 characters and that zero fill 41 to 58 and 59
    // to 76, and the 8 characters at 77 run up to the image header at 85.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[41])), "09:05:07 12/25/94");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[59])), "09:05:07 12/25/94");
    EXPECT_EQ(std::string(bytes.begin() + 77, bytes.begin() + 85), "Krelbo 2");
    for (size_t i = 0; i < 16; ++i) {
      const uint16_t expected = i < c.sixteen.size() ? c.sixteen[i] : 0;
      EXPECT_EQ(bytes[85 + 32 + 2 * i] << 8 | bytes[85 + 33 + 2 * i], expected)
          << int(c.bits) << " " << i;
    }
    EXPECT_EQ(bytes[dataOffset - 32], 100);
    const auto blocks = Blocks(bytes);
    // Nine short rows fit in one block, so there is exactly one per plane, in plane order.
    ASSERT_EQ(blocks.size(), c.bits) << int(c.bits);
    for (uint32_t p = 0; p < c.bits; ++p) {
      EXPECT_EQ(blocks[p][0], 5u);
      EXPECT_EQ(blocks[p][2], p);
    }
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, dataBeamReaderDriver, testkit::FileInput(path), &out), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, out.image, testkit::Compare::kValues)) << int(c.bits);
  }
}

TEST_F(DataBeamWriterTest, BlocksCloseNearOneKilobyteAndLongRowsStandAlone) {
  // The seed is fixed and the standard defines this generator's sequence, so the noise is the same
  // on every run.
  std::mt19937 random(7);
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
  };
  for (const Case& c : {Case{"noise 3000 wide", 3000, 12}, Case{"noise 20000 wide", 20000, 3}}) {
    testkit::FilterTestEnv env;
    Image image = testkit::BilevelImage(c.width, c.height,
                                        [&](int32_t, int32_t) { return random() % 2 == 0; });
    const std::string path = env.Path("noise.dbx");
    ASSERT_EQ(testkit::RunWriter(env, dataBeamWriterDriver, image, path), kOk) << c.name;
    const auto blocks = Blocks(testkit::ReadFileBytes(path));
    ASSERT_GT(blocks.size(), 1u) << c.name;
    uint32_t nextRow = 0;
    for (const auto& b : blocks) {
      EXPECT_EQ(b[1], nextRow) << c.name;
      // With a single plane, first rows must run 0, 1, 2 and so on, so two rows sharing a block
      // fail unless it is the last one.
      nextRow = b[1] + 1;
      if (c.width == 20000) {
        // A row of 20000 noisy pixels codes to more than a kilobyte and must still stay whole in
        // its block.
        EXPECT_GT(b[3], 1024u) << c.name;  // one row a block
      }
    }
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, dataBeamReaderDriver, testkit::FileInput(path), &out), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, out.image, testkit::Compare::kValues)) << c.name;
  }
}

TEST_F(DataBeamWriterTest, RowsLongerThanTheBufferComeOneABand) {
  // 4 planes of 64 pixels: 32 bytes a row, twice the buffer.
  testkit::FilterTestEnv env;
  // Only the reader gets the small buffer; the file is written with the other environment.
  testkit::FilterTestEnv smallBuffer;
  smallBuffer.Set("BUFFERSIZE", "16");
  Image image = testkit::MakeImage(64, 3, 4);
  // Since 3 and 16 share no factor, the first 48 columns already put all 16 values in each of the
  // three rows, so every plane has content in every row.
  for (int32_t x = 0; x < 64; ++x) image.Set(x, x % 3, uint32_t(x % 16));
  const std::string path = env.Path("wide.dbx");
  ASSERT_EQ(testkit::RunWriter(env, dataBeamWriterDriver, image, path), kOk);
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(smallBuffer, dataBeamReaderDriver, testkit::FileInput(path), &out),
            kOk);
  EXPECT_EQ(out.bands, 3u);
  EXPECT_TRUE(testkit::SamePixels(image, out.image, testkit::Compare::kValues));
}

TEST(DataBeamDate, TwoDigitFields) {
  EXPECT_EQ(DataBeamDateText({1994, 12, 25, 9, 5, 7}), "09:05:07 12/25/94");
  // The year keeps its last two digits with a leading zero, and the month precedes the day: 2
  // January 2003 is 01/02/03.
  EXPECT_EQ(DataBeamDateText({2003, 1, 2, 23, 59, 0}), "23:59:00 01/02/03");
}

}  // namespace
}  // namespace krpls::formats
