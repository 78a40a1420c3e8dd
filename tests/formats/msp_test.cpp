// Microsoft Paint reader and writer: the row coder, both versions' headers and rows.
#include "formats/bitmap/msp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::ByteFixture;
using testkit::Image;
using testkit::ReadResult;

// Tests the MSP row coder on bare byte vectors, then the reader on headers and rows built by hand,
// then the writer by reading its files back. MspHeader supplies a header with a valid checksum, to
// which each reader test appends or damages bytes. The writer tests choose the version through
// MSPFLAV, which has to be set before RunWriter. Pictures come back wider than they were written,
// because widths are padded to 16 pixels.
Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }

// The values wrap at 256, so up to 256 bytes no two neighbours are equal and the coder finds no
// run.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// A record is either 0, count, value for a run, or a count from 1 to 255 followed by that many
// literal bytes. Both counts are one byte, so 300 equal bytes become runs of 255 and 45.
TEST(MspRowCoder, WritesRecordsByteForByte) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes coded;
  };
  // The 256 counting bytes exceed one literal record: the first takes 0 to 254, a second takes the
  // lone 255, and the four 7s follow as a run.
  Bytes countingThenSevens = testkit::Concat(Counting(256), Repeat(4, 7));
  Bytes countingCoded = {255};
  countingCoded = testkit::Concat(countingCoded, Counting(255));
  countingCoded = testkit::Concat(countingCoded, {1, 255, 0, 4, 7});
  const std::vector<Case> cases = {
      {"ten 5s", Repeat(10, 5), {0, 10, 5}},
      {"1 2 3 4", {1, 2, 3, 4}, {3, 1, 2, 3, 1, 4}},
      {"300 5s", Repeat(300, 5), {0, 255, 5, 0, 45, 5}},
      {"0..255 and four 7s", countingThenSevens, countingCoded},
      {"pairs then a run, odd", {1, 1, 2, 2, 3, 3, 3}, {4, 1, 1, 2, 2, 0, 3, 3, 1, 0}},
  };
  for (const Case& c : cases) {
    // The buffer starts larger than the coded row, and the returned length trims it before the
    // comparison.
    std::vector<uint8_t> out(2 * c.row.size() + 2);
    const size_t n = EncodeMspRow(c.row, out.data());
    out.resize(n);
    EXPECT_EQ(out, c.coded) << c.name;
    // What the coder writes the reader takes back (the odd row's pad aside).
    Bytes decoded(c.row.size() + (c.row.size() & 1));
    // The decoder needs the exact row length, so an odd row is decoded with its pad byte: the
    // 7-byte case ends in the record 1, 0 and fills 8 bytes.
    EXPECT_TRUE(DecodeMspRow(out, decoded)) << c.name;
    decoded.resize(c.row.size());
    EXPECT_EQ(decoded, c.row) << c.name;
  }
}

// The records must fill the 4-byte row exactly and end with the coded bytes; a row left short is
// refused just like one that overflows.
TEST(MspRowCoder, DecodeRefusesRowsOfTheWrongLength) {
  Bytes row(4);
  EXPECT_FALSE(DecodeMspRow(Bytes{0, 3, 9}, row));           // short
  EXPECT_FALSE(DecodeMspRow(Bytes{0, 5, 9}, row));           // long
  EXPECT_FALSE(DecodeMspRow(Bytes{5, 1, 2}, row));           // literal past the coded bytes
  EXPECT_FALSE(DecodeMspRow(Bytes{0, 4}, row));              // run cut
  // A literal of two bytes and a run of two 7s add up to the 4 bytes wanted.
  EXPECT_TRUE(DecodeMspRow(Bytes{2, 1, 2, 0, 2, 7}, row));
  EXPECT_EQ(row, (Bytes{1, 2, 7, 7}));
}

// A header with its checksum; words past the size are the caller's.
ByteFixture MspHeader(int version, uint16_t width, uint16_t height, uint16_t aspectX = 1,
                      uint16_t aspectY = 1) {
  // Sixteen little-endian words make the 32-byte header. Words that are not set below stay zero.
  std::array<uint16_t, 16> words{};
  words[0] = version == 1 ? 0x6144 : 0x694C;
  words[1] = version == 1 ? 0x4D6E : 0x536E;
  words[2] = width;
  words[3] = height;
  words[4] = aspectX;
  words[5] = aspectY;
  // The checksum in word 12 is the exclusive or of words 0 to 11, so it has to be computed after
  // they are all set. It lies at byte 24 of the file.
  for (size_t i = 0; i < 12; ++i) words[12] ^= words[i];
  ByteFixture f;
  for (uint16_t w : words) f.U16Le(w);
  return f;
}

TEST(MspReader, VersionTwoRowsAndTheWhiteRowEntry) {
  // 16 x 3: row 0 coded as a run of black, row 1 entry 0 (white), row 2 literal.
  ByteFixture f = MspHeader(2, 16, 3);
  // Version 2 puts a table of coded row lengths, one word a row, before the rows. Row 1 has length
  // 0 and so no bytes of its own: row 2's record follows row 0's directly.
  f.U16Le(3).U16Le(0).U16Le(3).U8(0).U8(2).U8(0x00).U8(2).U8(0xF0).U8(0x0F);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(mspReaderDriver, f.bytes(), &out), kOk);
  ASSERT_EQ(out.image.width, 16);
  EXPECT_EQ(out.image.ColorAt(3, 0), (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(out.image.ColorAt(3, 1), (engine::Rgb{255, 255, 255}));
  // A set bit is white. In F0 0F columns 0 to 3 and 12 to 15 are white and the eight between them
  // black.
  EXPECT_EQ(out.image.ColorAt(0, 2), (engine::Rgb{255, 255, 255}));
  EXPECT_EQ(out.image.ColorAt(4, 2), (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(out.image.ColorAt(12, 2), (engine::Rgb{255, 255, 255}));
  // The palette item comes before any band.
  ASSERT_FALSE(out.ops.empty());
  EXPECT_EQ(engine::OpNumber(out.ops[0]), static_cast<uint16_t>(engine::GraphicalOp::Palette));
}

TEST(MspReader, PitchFollowsTheBitmapAspect) {
  struct Case {
    uint16_t aspectX, aspectY, pitchY;
  };
  // The vertical pitch is 847 * aspectY / aspectX: 640 to 480 gives 635.25, cut to 635. A zero on
  // either side falls back to 847, and the result is held within 1 to 65535, as 1 to 200 would
  // give 169400.
  for (const Case& c : {Case{640, 480, 635}, Case{0, 480, 847}, Case{3, 0, 847}, Case{1, 200, 65535},
                        Case{65535, 1, 1}}) {
    ByteFixture f = MspHeader(1, 8, 1, c.aspectX, c.aspectY);
    f.U8(0).U8(0);
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(mspReaderDriver, f.bytes(), &out), kOk);
    EXPECT_EQ(out.pitchX, 847);
    EXPECT_EQ(out.pitchY, c.pitchY) << c.aspectX << ":" << c.aspectY;
  }
}

TEST(MspReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // Flipping one bit of byte 24 leaves every other field valid, so only the checksum can be the
  // cause of the refusal.
  Bytes badSum = MspHeader(1, 8, 1).U8(0).U8(0).bytes();
  badSum[24] ^= 1;
  Bytes badKey = MspHeader(1, 8, 1).U8(0).U8(0).bytes();
  badKey[1] = 'x';
  badKey[24] ^= static_cast<uint8_t>('x' ^ 0x61);
  // The expected code tells the stages apart: a header that is not accepted is the wrong flavour,
  // a zero side or a row that decodes to the wrong length is corrupt, and data that stops before
  // the first row is complete is an unexpected end.
  const std::vector<Case> cases = {
      {"short header", testkit::Slice(MspHeader(1, 8, 1).bytes(), 0, 31), kErrSourceFlavor},
      {"bad checksum", badSum, kErrSourceFlavor},
      {"unknown keys", badKey, kErrSourceFlavor},
      {"width 0", MspHeader(1, 0, 1).bytes(), kErrSourceCorrupt},
      {"height 0", MspHeader(2, 8, 0).bytes(), kErrSourceCorrupt},
      {"cut table", MspHeader(2, 8, 4).U16Le(0).bytes(), kErrUnexpectedEnd},
      {"cut inside the first raw row", MspHeader(1, 16, 3).Fill(0, 1).bytes(), kErrUnexpectedEnd},
      {"cut coded row", MspHeader(2, 16, 1).U16Le(4).U8(3).bytes(), kErrUnexpectedEnd},
      {"row too short", MspHeader(2, 16, 1).U16Le(3).U8(0).U8(1).U8(0).bytes(), kErrSourceCorrupt},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(mspReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

Image Pattern(int32_t width, int32_t height) {
  return testkit::BilevelImage(width, height,
                               [](int32_t x, int32_t y) { return (x / 3 + y) % 4 == 0 || x == y; });
}

// Only the exact spelling "MSP Version 1" selects version 1; the lower-case name and the empty
// string both give version 2.
TEST(MspWriter, RoundTripsBothVersions) {
  for (const char* flavour : {"MSP Version 1", "MSP Version 2", "msp version 1", ""}) {
    testkit::FilterTestEnv env;
    env.Set("MSPFLAV", flavour);
    const Image image = Pattern(100, 9);
    const std::string path = env.Path("out.msp");
    ASSERT_EQ(testkit::RunWriter(env, mspWriterDriver, image, path), kOk) << flavour;
    const Bytes bytes = testkit::ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 32u);
    const bool version1 = std::string(flavour) == "MSP Version 1";
    EXPECT_EQ(bytes[0], version1 ? 'D' : 'L') << flavour;
    // The width is stored rounded up to a multiple of 16, so 100 becomes 112.
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 112) << flavour;
    if (version1) {
      // Version 1 rows are raw: 112 / 8 = 14 bytes for each of the 9 rows after the 32-byte
      // header.
      EXPECT_EQ(bytes.size(), 32u + 14 * 9);
    }
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, mspReaderDriver, testkit::FileInput(path), &out), kOk);
    ASSERT_EQ(out.image.width, 112);
    for (int32_t y = 0; y < 9; ++y) {
      for (int32_t x = 0; x < 112; ++x) {
        // The 12 columns added by the padding must read as white.
        const engine::Rgb expected = x < 100 ? image.ColorAt(x, y) : engine::Rgb{255, 255, 255};
        ASSERT_EQ(out.image.ColorAt(x, y), expected) << flavour << " at " << x << ", " << y;
      }
    }
  }
}

// A file cut after its fourth row (version 1) or inside its coded rows (version 2): the
// rows before the cut are the whole file's, the rest white, with warning 15.
TEST(MspReader, CutFilesKeepTheRowsBeforeTheCut) {
  for (const char* flavour : {"MSP Version 1", "MSP Version 2"}) {
    SCOPED_TRACE(flavour);
    testkit::FilterTestEnv env;
    env.Set("MSPFLAV", flavour);
    const std::string path = env.Path("out.msp");
    ASSERT_EQ(testkit::RunWriter(env, mspWriterDriver, Pattern(100, 9), path), kOk);
    const Bytes whole = testkit::ReadFileBytes(path);
    ReadResult full;
    ASSERT_EQ(testkit::RunReaderOnBytes(mspReaderDriver, whole, &full), kOk);
    const bool version1 = std::string(flavour) == "MSP Version 1";
    // Version 1 is cut 7 bytes into the fifth 14-byte row. For version 2, header and table take 32
    // + 9 * 2 = 50 bytes, so the cut falls halfway through the coded rows.
    const size_t cutAt = version1 ? 32 + 14 * 4 + 7 : (whole.size() + 50) / 2;
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(mspReaderDriver, testkit::Slice(whole, 0, cutAt), &out),
              kOk);
    EXPECT_EQ(out.notices, std::vector<int16_t>{kWarnDataEndsEarly});
    for (int32_t y = 0; y < 9; ++y) {
      // Coded rows vary in length, so for version 2 only the first row is sure to lie before the
      // cut and only the last after it. In version 1 the half-present row 4 counts as lost and is
      // white throughout.
      const bool kept = version1 ? y < 4 : y == 0;
      const bool white = version1 ? y >= 4 : y == 8;
      for (int32_t x = 0; x < 112; ++x) {
        if (kept) {
          ASSERT_EQ(out.image.ColorAt(x, y), full.image.ColorAt(x, y)) << x << ", " << y;
        }
        if (white) {
          ASSERT_EQ(out.image.ColorAt(x, y), (engine::Rgb{255, 255, 255})) << x << ", " << y;
        }
      }
    }
  }
}

TEST(MspWriter, AspectGivesThePitchBack) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("vga.msp");
  ASSERT_EQ(testkit::RunWriter(env, mspWriterDriver, Pattern(640, 480), path), kOk);
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, mspReaderDriver, testkit::FileInput(path), &out), kOk);
  // The same pitch the reader derives from an aspect of 640 to 480.
  EXPECT_EQ(out.pitchY, 635);
}

TEST(MspWriter, RefusesSidesTheHeaderCannotHold) {
  testkit::FilterTestEnv env;
  // 65521 would be padded to 65536, one more than a 16-bit word holds, while 65520 is already a
  // multiple of 16. The height is not padded and fails at 65536 itself. Open refuses these sizes
  // before any row is sent.
  for (const auto& [width, height] : {std::pair{65521, 1}, std::pair{1, 65536}, std::pair{0, 1}}) {
    testkit::HandExport run(env, mspWriterDriver, "PCX", "MSP");
    EXPECT_EQ(run.Open(width, height), kErrSourceCorrupt) << width << " x " << height;
  }
}

}  // namespace
}  // namespace krpls::formats
