// The CAN fax format: one page per written file, several pages read one after another,
// standard pages doubled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Writes bilevel pages with the CAN writer, looks at chosen bytes of the result, then reads those
// bytes back, in places after edits, and compares pixels. CanPicture draws the source, WriteCan
// turns it into bytes, and Expected builds the picture the reader should give back. The offsets in
// the tests rest on one layout: an 18-byte file header, a page descriptor from byte 18 and the
// page's code from byte 32. A writer that moved any of these would need the offsets in the tests
// moved too.
Image CanPicture(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 7 == 0 || (x * 3 + y * 5) % 41 < 3;
  });
}

// The horizontal pitch stays at 1270, so the proposed vertical pitch alone chooses the resolution.
// Pitches count 254000 to the inch: 1270 is 200 dpi and 2540 is 100 dpi.
Bytes WriteCan(testkit::FilterTestEnv& env, const Image& image, uint16_t proposedPitchY) {
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = proposedPitchY;
  return testkit::WriteToBytes(env, "CAN", image, options);
}

// Little-endian. Each byte is widened before its shift, so a top byte of 0x80 or more does not run
// into the sign bit of an int. The size is not checked here; the tests assert it first.
uint32_t U32At(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// Row y of the picture, each twice when doubled.
Image Expected(const Image& image, bool doubled, int32_t blankRows = 0) {
  const int32_t copies = doubled ? 2 : 1;
  return testkit::BilevelImage(
      image.width, (image.height + blankRows) * copies, [&](int32_t x, int32_t y) {
        // The doubling is undone before the blank rows are taken off. With two copies y 4 and 5
        // both give row 2; with one copy and 10 blank rows y 0 to 9 give negative rows, which come
        // out white without a look into the image.
        const int32_t row = y / copies - blankRows;
        return row >= 0 && image.At(x, row) != 0;
      });
}

TEST(CanFax, PagesReadBackAt200DpiWithStandardRowsDoubled) {
  struct Case {
    const char* label;
    uint16_t proposed;
    uint8_t resolution;
    bool doubled;
    const char* bufferSize;
  };
  // A row of 1728 pixels takes 216 bytes, so a buffer of "216" holds just one. "100" is less than
  // a row, yet a doubled row must still come out as its pair.
  const Case cases[] = {
      {"fine", 1270, 1, false, nullptr},
      {"standard", 2540, 0, true, nullptr},
      {"standard, bands of two rows", 2540, 0, true, "100"},
      {"fine, one row per band", 1270, 1, false, "216"},
  };
  const Image image = CanPicture(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const Bytes file = WriteCan(env, image, c.proposed);
    ASSERT_GT(file.size(), 32u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x46, 0x58, 0x30, 0x31}));
    EXPECT_EQ(file[20], c.resolution);
    // The descriptor counts the rows as coded, 40 for standard pages too: the doubling to 80
    // happens in the reader.
    EXPECT_EQ(file[23] | file[24] << 8, 40);
    EXPECT_EQ(U32At(file, 25), file.size() - 32);  // the code after byte 31
    // Set after the file is written, so that the small buffer touches the reader alone.
    env.Set("BUFFERSIZE", c.bufferSize);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "CAN", BytesInput(file), &read), kOk);
    EXPECT_EQ(read.pitchX, 1270);
    // Standard pages report 1270 as well, since their doubled rows are at 200 dpi.
    EXPECT_EQ(read.pitchY, 1270);
    EXPECT_TRUE(testkit::SamePixels(Expected(image, c.doubled), read.image,
                                    testkit::Compare::kValues));
  }
}

TEST(CanFax, BlankLinesCountInTheRows) {
  testkit::FilterTestEnv env;
  env.Set("CANVOFF", "0.05");  // 10 lines at 200 dpi
  const Image image = CanPicture(20);
  const Bytes file = WriteCan(env, image, 1270);
  ASSERT_GT(file.size(), 32u);
  EXPECT_EQ(file[23] | file[24] << 8, 30);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CAN", BytesInput(file), &read), kOk);
  EXPECT_TRUE(testkit::SamePixels(Expected(image, false, 10), read.image,
                                  testkit::Compare::kValues));
}

TEST(CanFax, HeadersAndDescriptorsDecide) {
  struct Case {
    const char* label;
    // The bytes are put over the file from here; an empty list changes nothing.
    size_t at;
    Bytes bytes;
    size_t cutTo;  // 0: the whole file
    Result expected;
    int32_t height;
  };
  const Case cases[] = {
      {"FC01", 1, {0x43}, 0, kOk, 10},
      {"FX02", 3, {0x32}, 0, kErrSourceFlavor, 0},
      {"GX01", 0, {0x47}, 0, kErrSourceFlavor, 0},
      {"cut file header", 0, {}, 12, kErrUnexpectedEnd, 0},
      {"cut descriptor", 0, {}, 25, kErrUnexpectedEnd, 0},
      {"page of no rows", 23, {0, 0}, 0, kErrSourceCorrupt, 0},
      // The code ends early: the rest of the rows are white.
      {"more rows than code", 23, {15, 0}, 0, kOk, 15},
  };
  const Image image = CanPicture(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    Bytes file = WriteCan(env, image, 1270);
    for (size_t i = 0; i < c.bytes.size(); ++i) file[c.at + i] = c.bytes[i];
    // A cut to 12 ends inside the file header, a cut to 25 inside the descriptor at 18 to 31.
    if (c.cutTo) file.resize(c.cutTo);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "CAN", BytesInput(file), &read), c.expected);
    EXPECT_EQ(read.fault, "");
    if (c.expected != kOk) continue;
    Image expected = Expected(image, false);
    expected = testkit::BilevelImage(kFaxLineWidth, c.height, [&](int32_t x, int32_t y) {
      // The height test comes first so that At is not asked for rows past the source: with 15 rows
      // stated, 10 to 14 are white.
      return y < image.height && image.At(x, y) != 0;
    });
    EXPECT_TRUE(testkit::SamePixels(expected, read.image, testkit::Compare::kValues));
  }
}

// Page one standard, page two fine: the second comes announced and is not doubled.
TEST(CanFax, TwoPagesComeOneAfterTheOther) {
  testkit::FilterTestEnv env;
  const Bytes standard = WriteCan(env, CanPicture(6), 2540);
  const Bytes fine = WriteCan(env, CanPicture(9), 1270);
  ASSERT_GT(standard.size(), 32u);
  ASSERT_GT(fine.size(), 32u);
  // The second descriptor and its code follow the first page's code.
  const Bytes file = testkit::Concat(standard, testkit::Slice(fine, 18, fine.size()));
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CAN", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.fault, "");
  EXPECT_TRUE(testkit::SamePixels(Expected(CanPicture(6), true), read.image,
                                  testkit::Compare::kValues));
  const uint16_t endPage = engine::MakeOpWord(engine::GraphicalOp::EndPage);
  const uint16_t nop = engine::MakeOpWord(engine::GraphicalOp::Nop);
  std::vector<uint16_t> notBands;
  for (uint16_t op : read.ops) {
    if (engine::OpNumber(op) != 20) notBands.push_back(op);
  }
  // Operations numbered 20 are the bands. What is left is the end of page one, the announcement of
  // page two and the final no-operation.
  EXPECT_EQ(notBands, (std::vector<uint16_t>{endPage, nop, nop}));
  ASSERT_FALSE(read.items.empty());
  // Width and height as little-endian 32-bit words: 0x06C0 is 1728, then 9 rows.
  EXPECT_EQ(read.items[0].payload, (Bytes{0xC0, 0x06, 9, 0, 0, 0, 0, 0}));
  // A band of page two follows the announcement.
  size_t at = 0;
  while (at < read.ops.size() && read.ops[at] != endPage) ++at;
  ASSERT_LT(at + 2, read.ops.size());
  EXPECT_EQ(engine::OpNumber(read.ops[at + 2]), 20);
}

// A next descriptor whose 32-bit position would wrap back to the first must end the file,
// not give the same pages for ever.
TEST(CanFax, ADescriptorChainThatPointsBackEndsTheFile) {
  testkit::FilterTestEnv env;
  Bytes file = WriteCan(env, CanPicture(4), 1270);
  ASSERT_GT(file.size(), 32u);
  // The next descriptor lies at 32 plus the stated length. Here that is 32 + 0xFFFFFFF2, which in
  // 32 bits wraps to 18, the first descriptor.
  const uint32_t wrap = static_cast<uint32_t>(0x100000000ull - 32 + 18);
  file[25] = static_cast<uint8_t>(wrap);
  file[26] = static_cast<uint8_t>(wrap >> 8);
  file[27] = static_cast<uint8_t>(wrap >> 16);
  file[28] = static_cast<uint8_t>(wrap >> 24);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CAN", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.image.height, 4);
  EXPECT_EQ(read.items.size(), 1u);  // the final no-operation item only
}

}  // namespace
}  // namespace krpls::formats
