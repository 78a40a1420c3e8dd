// MacPaint reader and writer: the row packer, where the picture starts, both forms.
#include "formats/bitmap/mac_paint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Neighbouring bytes always differ, so a row made from it offers no run to pack.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(MacPaintRowPacker, WritesPacketsByteForByte) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes coded;
  };
  Bytes oneTwoThree = {1, 2, 3};
  oneTwoThree.resize(72, 0);
  Bytes pairThenTwos = {1, 1};
  pairThenTwos.resize(72, 2);
  Bytes countingCoded = {71};
  countingCoded = testkit::Concat(countingCoded, Counting(72));
  // A literal packet begins with its length less one, a repeat packet with 257 less its length. 72
  // zeros give 257 - 72 = 185; after 1 2 3 the 69 zeros give 188. A row shorter than 72 bytes is
  // filled up with zeros: four bytes leave 68, hence 189. With 71 bytes only one zero is added,
  // too short for a repeat, so it goes out as the literal packet 0, 0.
  const std::vector<Case> cases = {
      {"72 zeros", Bytes(72, 0), {185, 0}},
      {"1 2 3 and 69 zeros", oneTwoThree, {2, 1, 2, 3, 188, 0}},
      {"a 4-byte row", {1, 2, 3, 4}, {3, 1, 2, 3, 4, 189, 0}},
      {"a pair stays literal", pairThenTwos, {1, 1, 1, 187, 2}},
      {"0..71", Counting(72), countingCoded},
      {"71 bytes end in a literal 0", Counting(71), testkit::Concat(
                                                        testkit::Concat({70}, Counting(71)), {0, 0})},
      {"only the first 72 bytes", Bytes(100, 9), {185, 9}},
  };
  for (const Case& c : cases) {
    // The longest coded row here takes 74 bytes: 1 + 71 for the first literal packet and 2 for the
    // last.
    uint8_t out[80];
    const size_t n = PackBitsEncodeRow(c.row, out);
    EXPECT_EQ(Bytes(out, out + n), c.coded) << c.name;
  }
}

// A file whose picture (rows of `row`, packed as 72 literal bytes) starts at `start`.
Bytes MacFile(const Bytes& head, size_t start, uint8_t firstByte) {
  Bytes file = head;
  // Fills the gap between head and picture with zeros; the heads used here are shorter than start.
  file.resize(start, 0);
  for (int y = 0; y < 720; ++y) {
    // 71 announces 72 literal bytes, one whole row.
    file.push_back(71);
    Bytes row(72, 0);
    row[0] = firstByte;
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

TEST(MacPaintReader, FindsThePicture) {
  struct Case {
    const char* name;
    Bytes head;
    size_t start;
  };
  Bytes version2WithType = {0, 0, 0, 2};
  version2WithType.resize(69, 0);
  std::memcpy(version2WithType.data() + 65, "PNTG", 4);
  Bytes macBinary(69, 0);
  std::memcpy(macBinary.data() + 65, "PNTG", 4);
  // Version 2 in the first four bytes settles the start at 512, even with PNTG at 65. Without that
  // version, PNTG at 65 moves the start to 128 + 512 = 640, and a file with neither falls back to
  // 512.
  const std::vector<Case> cases = {
      {"version 2 at 0, not looking at 65", version2WithType, 512},
      {"PNTG at 65", macBinary, 640},
      {"neither", Bytes{0, 0, 0, 0}, 512},
  };
  for (const Case& c : cases) {
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(macPaintReaderDriver, MacFile(c.head, c.start, 0x80), &out),
              kOk)
        << c.name;
    EXPECT_EQ(out.image.width, 576);
    EXPECT_EQ(out.image.height, 720);
    EXPECT_EQ(out.blackIndex, 1);
    EXPECT_EQ(out.whiteIndex, 0);
    // 0x80 sets only the leftmost pixel of each row. A start that is wrong would shift the
    // packets, and the checks on the first and last rows would show it.
    EXPECT_EQ(out.image.At(0, 0), 1u) << c.name;
    EXPECT_EQ(out.image.At(1, 0), 0u) << c.name;
    EXPECT_EQ(out.image.At(0, 719), 1u) << c.name;
  }
}

TEST(MacPaintReader, PacketsStopAtTheRowAndACutFileEndsWhite) {
  ByteFixture f;
  // Four version bytes and 508 zeros make up the 512 bytes before the picture.
  f.U32Be(2).Fill(0, 508);
  // Row 0: a repeat of 100 black bytes, cut at 72; row 1: one black byte then white.
  f.U8(257 - 100).U8(0xFF).U8(0).U8(0x80).U8(257 - 71).U8(0);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(macPaintReaderDriver, f.bytes(), &out), kOk);
  EXPECT_EQ(out.image.At(575, 0), 1u);
  EXPECT_EQ(out.image.At(0, 1), 1u);
  // Would be black if the 28 surplus bytes of row 0's repeat were carried into row 1.
  EXPECT_EQ(out.image.At(1, 1), 0u);
  EXPECT_EQ(out.image.At(8, 1), 0u);
  // The data ends after row 1, and the remaining rows come out white with kOk.
  EXPECT_EQ(out.image.At(0, 2), 0u);
  EXPECT_EQ(out.image.At(575, 719), 0u);
}

TEST(MacPaintReader, AFileWithoutItsHeader) {
  ReadResult out;
  // Two bytes cannot hold even the version, so this is an error, unlike a file cut inside its
  // picture.
  EXPECT_EQ(testkit::RunReaderOnBytes(macPaintReaderDriver, Bytes{0, 0}, &out), kErrEndOfFile);
}

Image Pattern() {
  return testkit::BilevelImage(576, 720, [](int32_t x, int32_t y) {
    return (x / 7 + y / 3) % 5 == 0 || (x > 100 && x < 200 && y > 300 && y < 400);
  });
}

TEST(MacPaintWriter, BothFormsRoundTrip) {
  struct Case {
    const char* flavour;
    size_t headerBytes;
  };
  // The flavour is matched without regard to case, and an empty one gives the form without
  // MacBinary header.
  for (const Case& c : {Case{"macbinary", 640}, Case{"MacBinary", 640}, Case{"No Header", 512},
                        Case{"", 512}}) {
    testkit::FilterTestEnv env;
    env.Set("MACFLAV", c.flavour);
    const std::string path = env.Path("out.mac");
    ASSERT_EQ(testkit::RunWriter(env, macPaintWriterDriver, Pattern(), path), kOk) << c.flavour;
    const Bytes bytes = testkit::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), c.headerBytes);
    // The version begins at 128 behind a MacBinary header and at 0 without one.
    const size_t version = c.headerBytes - 512;
    EXPECT_EQ(testkit::Slice(bytes, version, 4), (Bytes{0, 0, 0, 2})) << c.flavour;
    if (c.headerBytes == 640) {
      EXPECT_EQ(std::string(bytes.begin() + 65, bytes.begin() + 73), "PNTGMPNT");
      EXPECT_EQ(bytes[73], 1);
      EXPECT_EQ(bytes[81], 0x88);
    }
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, macPaintReaderDriver, testkit::FileInput(path), &out), kOk);
    EXPECT_TRUE(testkit::SamePixels(Pattern(), out.image)) << c.flavour;
  }
}

TEST(MacPaintWriter, AFailedWriteIsReportedByProcessAndClose) {
  testkit::FilterTestEnv env;
  // 600 is the number of bytes the output accepts before writes fail.
  testkit::HandExport run(env, macPaintWriterDriver, "PCX", "MAC", engine::kDefaultPitch, 600);
  ASSERT_EQ(run.Open(576, 720), kOk);
  EXPECT_EQ(run.dst()->pitchX, 3528);
  // This pattern gives three different bytes in turn, so rows hardly pack, and 200 of them cannot
  // fit in what 600 bytes leave after the header.
  const Result rows = run.Rows(0, 200, [](int32_t x, int32_t y) { return (x + y) % 3 == 0; }, true);
  EXPECT_LT(rows, 0);
  // Close must report the failure again, even though Rows has already returned it.
  EXPECT_LT(run.Close(), 0);
}

}  // namespace
}  // namespace krpls::formats
