// The TBF fax format: a header with an index of every 64th line, then records of 20, a
// 16-bit length and one line's code with zero fill, most significant bit first.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/fax_kit.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::Concat;
using testkit::Image;
using testkit::ReadResult;

// Rows 0, 7, 14 and so on are wholly black; the others carry dots three columns or less in every
// 43.
Image TbfPicture(int32_t height, int32_t width = kFaxLineWidth) {
  return testkit::BilevelImage(
      width, height, [](int32_t x, int32_t y) { return y % 7 == 0 || (x * 5 + y * 13) % 43 < 3; });
}

uint32_t U32At(const Bytes& file, size_t at) {
  // Numbers in the header go low byte first, although the line code in the same file runs from the
  // highest bit down.
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
}

// The position of every record from 256 on, by the lengths, the closing one included.
std::vector<size_t> RecordPositions(const Bytes& file) {
  std::vector<size_t> at;
  // A position is taken only if the mark and both length bytes are inside the file.
  for (size_t i = 256; i + 3 <= file.size();) {
    at.push_back(i);
    const size_t length = file[i + 1] | size_t{file[i + 2]} << 8;
    // The position is stored before this test, so the closing record of length 0 is in the list
    // too, and 25 lines give 26 entries. A byte other than the mark also ends the walk.
    if (file[i] != 0x20 || length == 0) break;
    i += 3 + length;
  }
  return at;
}

Bytes WriteTbf(testkit::FilterTestEnv& env, const Image& image, uint16_t proposedPitchY) {
  testkit::WriteOptions options;
  options.pitchX = 1270;
  // This is a proposal: the file keeps just a fine or standard flag, and the reader derives the
  // pitch from it.
  options.pitchY = proposedPitchY;
  return testkit::WriteToBytes(env, "TBF", image, options);
}

TEST(TbfFax, PagesReadBackWithTheirResolution) {
  struct Case {
    const char* label;
    uint16_t proposed;
    uint8_t fine;
    uint16_t pitchY;
    const char* bufferSize;
  };
  // A row of 1728 pixels packs into 216 bytes, so a buffer of 100 can't hold one whole.
  const Case cases[] = {{"fine", 1270, 1, 1270, nullptr},
                        {"standard", 2540, 0, 2540, nullptr},
                        {"a buffer smaller than a row", 1270, 1, 1270, "100"}};
  const Image image = TbfPicture(25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const Bytes file = WriteTbf(env, image, c.proposed);
    ASSERT_GT(file.size(), 260u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'F', 'A', 'X', c.fine}));
    EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{0x20, 0, 0}));
    EXPECT_EQ(RecordPositions(file).size(), 26u);
    // The buffer size is set after the file has been written, so it affects the reading alone.
    if (c.bufferSize) env.Set("BUFFERSIZE", c.bufferSize);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TBF", BytesInput(file), &read), kOk);
    EXPECT_EQ(read.pitchY, c.pitchY);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
}

// Entry k holds the position of line 64 k, blank lines counted; lines past 4031 and
// missing lines leave 0xFFFFFFFF.
TEST(TbfFax, TheIndexNamesEvery64thLine) {
  struct Case {
    const char* label;
    int32_t rows;
    const char* voff;
    uint32_t blank;
  };
  // A pitch of 1270 is 200 lines per inch, so 0.05 inch makes 10 blank lines. The 4100 rows exceed
  // the 63 entries, which cover 63 * 64 = 4032 lines.
  const Case cases[] = {{"200 lines", 200, nullptr, 0},
                        {"10 blank lines first", 100, "0.05", 10},
                        {"more lines than the index holds", 4100, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    if (c.voff) env.Set("TBFVOFF", c.voff);
    const Image image = TbfPicture(c.rows);
    const Bytes file = WriteTbf(env, image, 1270);
    const std::vector<size_t> records = RecordPositions(file);
    const uint32_t lines = c.rows + c.blank;
    ASSERT_EQ(records.size(), lines + 1u);
    EXPECT_EQ(U32At(file, 4), 256u);
    // The 63 entries of four bytes fill the header from 4 up to 256, where the first record
    // starts.
    for (uint32_t k = 0; k < 63; ++k) {
      const uint32_t expected =
          64 * k < lines ? static_cast<uint32_t>(records[64 * k]) : 0xFFFFFFFF;
      EXPECT_EQ(U32At(file, 4 + 4 * k), expected) << "entry " << k;
    }
    if (c.blank == 0) continue;
    // Blank lines come first, and image row 54 is line 64.
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TBF", BytesInput(file), &read), kOk);
    ASSERT_EQ(read.image.height, static_cast<int32_t>(lines));
    for (int32_t x = 0; x < kFaxLineWidth; ++x) {
      ASSERT_EQ(read.image.At(x, 9), 0u);
      ASSERT_EQ(read.image.At(x, 64), image.At(x, 54)) << x;
    }
  }
}

// A white line: the two code words of 1728 (17 bits) and zero fill to the default 48
// bits, the mark counted: 5 bytes, the last two zero.
TEST(TbfFax, WhiteLineRecord) {
  testkit::FilterTestEnv env;
  const Image white =
      testkit::BilevelImage(kFaxLineWidth, 1, [](int32_t, int32_t) { return false; });
  const Bytes file = WriteTbf(env, white, 1270);
  ASSERT_GE(file.size(), 256u + 8u);
  const Bytes code = testkit::FaxLineCode(env, {1728}, false);
  ASSERT_EQ(code.size(), 3u);
  // The fill of 48 bits counts the mark's 8 bits and the 40 bits of code and zeros, but not the
  // two length bytes, so the whole record takes 8 bytes.
  EXPECT_EQ(testkit::Slice(file, 256, 8), Concat(Concat({0x20, 5, 0}, code), {0, 0}));
}

TEST(TbfFax, HandBuiltFilesDecide) {
  testkit::FilterTestEnv env;
  // The index is all 0xFF, so the accepted cases show that the reader manages without any line
  // position in it.
  const Bytes header = Concat({'F', 'A', 'X', 1}, Bytes(252, 0xFF));
  // A record of a line of the runs, with the fill a writer gives it.
  const auto record = [&](const std::vector<uint16_t>& runs) {
    Bytes code = Concat(testkit::FaxLineCode(env, runs, false), {0, 0});
    const auto n = static_cast<uint8_t>(code.size());
    return Concat({0x20, n, 0}, code);
  };
  // The runs add up to 1000, with columns 100 to 399 black; the odd line is 30 pixels wide.
  const Bytes narrow = record({100, 300, 600});
  const Bytes odd = record({10, 20});
  const Bytes end = {0x20, 0, 0};
  struct Case {
    const char* label;
    Bytes file;
    Result result;
    int32_t width;
    int32_t height;
  };
  // The header has no width, so it comes from two neighbouring lines of equal width. Lines before
  // that pair still count as rows: one odd and three narrow lines give a height of 4. Without such
  // a pair the file is refused, while a missing closing record is accepted.
  const Case cases[] = {
      {"the width of two equal lines", Concat(header, Concat(narrow, Concat(narrow, end))), kOk,
       1000, 2},
      {"lines of other widths before the pair",
       Concat(header, Concat(odd, Concat(narrow, Concat(narrow, Concat(narrow, end))))), kOk, 1000,
       4},
      {"a record longer than its code is stepped over",
       Concat(header, Concat(Concat({0x20, static_cast<uint8_t>(narrow[1] + 4), 0},
                                    Concat(Bytes(narrow.begin() + 3, narrow.end()), Bytes(4, 0))),
                             Concat(narrow, end))),
       kOk, 1000, 2},
      {"no closing record", Concat(header, Concat(narrow, narrow)), kOk, 1000, 2},
      {"a short header", Bytes(200, 0), kErrUnexpectedEnd, 0, 0},
      {"no two lines alike", Concat(header, Concat(odd, Concat(narrow, end))), kErrSourceFlavor, 0,
       0},
      {"no lines", Concat(header, end), kErrSourceFlavor, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TBF", BytesInput(c.file), &read), c.result);
    if (c.result != kOk) continue;
    ASSERT_EQ(read.image.width, c.width);
    ASSERT_EQ(read.image.height, c.height);
    for (int32_t x = 0; x < c.width; x += 25) {
      // Each accepted case ends with the narrow line, so the last row has a known pattern whatever
      // came before it.
      EXPECT_EQ(read.image.At(x, c.height - 1), x >= 100 && x < 400 ? 1u : 0u) << x;
    }
  }
}

}  // namespace
}  // namespace krpls::formats
