// DCX reader and writer, faxable PCX writer.
#include "formats/bitmap/dcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/pcx.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::ReadResult;

// A pitch counts ten-thousandths of a millimetre per pixel: an inch is 254000 of them, and 254000
// / 1270 = 200 pixels per inch.
constexpr uint16_t kPitch200 = 1270;

// Little-endian, without a range check. The top byte is made unsigned before the shift so that a
// value of 0x80 or more does not run into the sign of an int.
uint32_t U32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16At(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A PCX page written by the PCX writer.
Bytes PcxPage(FilterTestEnv& env, const Image& image) {
  // The pages of a test go through one path, each replacing the one before; the bytes returned are
  // what lasts.
  const std::string path = env.Path("page.pcx");
  EXPECT_EQ(testkit::RunWriter(env, pcxWriterDriver, image, path), kOk);
  return testkit::ReadFileBytes(path);
}

// A container of the pages, the table ending with a 0 entry unless it is full.
Bytes DcxFile(const std::vector<Bytes>& pages, size_t tableEntries = 1024) {
  testkit::ByteFixture file;
  file.U32Le(987654321);
  // The first page starts behind the magic and the table: 4 + 4 * 1024 = 4100. Pages of 300 and
  // 200 bytes would get the entries 4100 and 4400, then zeros.
  uint32_t offset = static_cast<uint32_t>(4 + 4 * tableEntries);
  for (size_t i = 0; i < tableEntries; ++i) {
    file.U32Le(i < pages.size() ? offset : 0);
    if (i < pages.size()) offset += static_cast<uint32_t>(pages[i].size());
  }
  for (const Bytes& page : pages) file.Append(page);
  return file.bytes();
}

// Neighbouring rows are shifted by 3, so rows cannot be swapped unnoticed. At depth 4 the pixel
// (5, 4) is 17 % 16 = 1. The depth has to stay small enough for 1 << depth to fit an int.
Image Pattern(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y, static_cast<uint32_t>((x + 3 * y) % (1 << depth)));
    }
  }
  return image;
}

// One environment serves the PCX writer that makes the pages and the reader under test; googletest
// builds a new fixture for each test.
class DcxReaderTest : public ::testing::Test {
 protected:
  Result Read(const Bytes& file, ReadResult* out) {
    return testkit::RunReader(env_, dcxReaderDriver, BytesInput(file, "test.dcx"), out);
  }
  FilterTestEnv env_;
};

// Three pages: page 1's bands, an end of page with page 2's size, page 2's bands, ...
// A colour first page comes with its whole palette.
TEST_F(DcxReaderTest, PagesAreMarkedByEndOfPageItems) {
  Image first = Pattern(33, 9, 4);
  first.palette = testkit::GreyPalette(4);
  // One entry that is not grey makes this a colour page, so the comparison of colours below fails
  // if the palette is lost or comes out as plain greys.
  first.palette[5] = {200, 10, 30};
  const std::vector<Bytes> pages = {PcxPage(env_, first), PcxPage(env_, Pattern(70, 20, 1)),
                                    PcxPage(env_, Pattern(5, 3, 1))};
  ReadResult result;
  ASSERT_EQ(Read(DcxFile(pages), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(first, result.image));
  const uint16_t endPage = engine::MakeOpWord(engine::GraphicalOp::EndPage);
  std::vector<char> shape;
  // How many bands a page is cut into does not matter here: runs of equal letters are collapsed,
  // so b b E b E b b becomes bEbEb. Two page ends in a row would collapse as well, which the count
  // of items below rules out.
  for (uint16_t op : result.ops) shape.push_back(op == endPage ? 'E' : 'b');
  shape.erase(std::unique(shape.begin(), shape.end()), shape.end());
  EXPECT_EQ(std::string(shape.begin(), shape.end()), "bEbEb");
  ASSERT_EQ(result.items.size(), 2u);
  // Width 70 and height 20 as 16-bit little-endian words. The first page has no such item; its
  // size comes with the image itself.
  EXPECT_EQ(result.items[0].payload, (Bytes{70, 0, 20, 0, 0, 0, 0, 0}));
  EXPECT_EQ(result.items[1].payload, (Bytes{5, 0, 3, 0, 0, 0, 0, 0}));
}

// The PCX reader decodes an 8-bit page without its palette trailer in its open: the
// page's bands still follow its end of page.
TEST_F(DcxReaderTest, APageDecodedInItsOpenFollowsItsEndOfPage) {
  Bytes eightBit = PcxPage(env_, Pattern(30, 6, 8));
  // The trailer of an 8-bit PCX file is a marker byte and 256 entries of 3 bytes: 1 + 768 = 769.
  eightBit.resize(eightBit.size() - 769);
  ReadResult result;
  ASSERT_EQ(Read(DcxFile({PcxPage(env_, Pattern(10, 4, 1)), eightBit}), &result), kOk);
  const uint16_t endPage = engine::MakeOpWord(engine::GraphicalOp::EndPage);
  ASSERT_GE(result.ops.size(), 3u);
  EXPECT_NE(result.ops[0], endPage);
  // The first page is small enough for one band, so its end is the second operator. If the bands
  // that page 2 makes while it is opened were passed on at once, one of them would stand here
  // instead.
  EXPECT_EQ(result.ops[1], endPage);
  EXPECT_NE(result.ops.back(), endPage);
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].payload, (Bytes{30, 0, 6, 0, 0, 0, 0, 0}));
}

TEST_F(DcxReaderTest, PageTables) {
  const Bytes page = PcxPage(env_, Pattern(1, 1, 1));
  Bytes wrongMagic = DcxFile({page});
  // Flips the lowest bit of the first byte, 0xB1 to 0xB0; the table and the page stay valid, so
  // the magic alone can cause the refusal.
  wrongMagic[0] ^= 1;
  struct Case {
    const char* label;
    Bytes file;
    Result code;
    size_t pageEnds;
  };
  // The last page has no end-of-page item, so 1024 pages give 1023. That table has no 0 entry, and
  // the reader has to stop at its size instead of taking page data for an offset. The pages are
  // one pixel each to keep the file small.
  const Case cases[] = {
      {"a first entry of 0", DcxFile({}), kErrSourceFlavor, 0},
      {"a wrong magic", wrongMagic, kErrSourceFlavor, 0},
      {"a full table ends after 1024 pages", DcxFile(std::vector<Bytes>(1024, page), 1024), kOk,
       1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(Read(c.file, &result), c.code);
    EXPECT_EQ(result.items.size(), c.pageEnds);
  }
}

// --- Writers ---

struct FaxWriterCase {
  const char* label;
  const engine::FilterDriver* driver;
  // Prefix of the settings, as in DCXHOFF, and the mark by which FirstPage and the write test tell
  // a file with a table from a bare page.
  const char* tag;
};
const FaxWriterCase kWriters[] = {{"DCX", &dcxWriterDriver, "DCX"},
                                  {"FCX", &fcxWriterDriver, "FCX"}};

// The page a writer wrote: at 4100 behind the table in DCX, the whole file in FCX.
Bytes FirstPage(const Bytes& file, const char* tag) {
  if (std::string(tag) == "FCX") return file;
  EXPECT_EQ(U32At(file, 0), 987654321u);
  // The table is 4 + 1024 * 4 bytes long, full or not, so the first page starts at 4100. These
  // checks do not stop the test, and the slice below needs a file of at least that length.
  EXPECT_EQ(U32At(file, 4), 4100u);
  return Bytes(file.begin() + 4100, file.end());
}

Image ReadPcx(FilterTestEnv& env, const Bytes& page) {
  ReadResult result;
  EXPECT_EQ(testkit::RunReader(env, pcxReaderDriver, BytesInput(page, "page.pcx"), &result), kOk);
  return result.image;
}

// Whether the pixel shows white.
bool White(const Image& image, int32_t x, int32_t y) {
  // Red alone decides, which is enough on pages that hold just black and white.
  return image.ColorAt(x, y).red == 255;
}

TEST(FaxPcxWriters, MarginsCutsAndBlankRows) {
  struct Case {
    const char* label;
    int32_t width;
    const char* hoff;
    const char* voff;
    int32_t left;       // white pixels before the image
    int32_t blankRows;  // white rows before the image
  };
  // At 200 pixels per inch, one inch is 200 columns and half an inch down is 100 rows. The 2000
  // pixels have to end at column 1727.
  const Case cases[] = {
      {"1000 pixels one inch in", 1000, "1", nullptr, 200, 0},
      {"half an inch down", 600, nullptr, "0.5", 0, 100},
      {"2000 pixels cut at the line", 2000, nullptr, nullptr, 0, 0},
  };
  for (const FaxWriterCase& w : kWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.label) + ": " + c.label);
      FilterTestEnv env;
      env.Set((std::string(w.tag) + "HOFF").c_str(), c.hoff);
      env.Set((std::string(w.tag) + "VOFF").c_str(), c.voff);
      testkit::HandExport run(env, *w.driver, "PCX", w.tag, kPitch200);
      const int32_t height = 4;
      ASSERT_EQ(run.Open(c.width, height), kOk);
      // Black everywhere but column 3.
      ASSERT_EQ(run.Rows(
                    0, height, [](int32_t x, int32_t) { return x != 3; }, true),
                kOk);
      ASSERT_EQ(run.Close(), kOk);
      const Bytes page = FirstPage(run.bytes(), w.tag);
      // Bytes 8 and 9 of a PCX header hold the last column, not the width: 1728 - 1. Bytes 12 and
      // 14 hold the resolutions across and down.
      EXPECT_EQ(U16At(page, 8), 1727) << "the PCX page holds the fax line";
      EXPECT_EQ(U16At(page, 12), 200);
      EXPECT_EQ(U16At(page, 14), 200);
      const Image image = ReadPcx(env, page);
      ASSERT_EQ(image.width, 1728);
      ASSERT_EQ(image.height, height + c.blankRows);
      for (int32_t y = 0; y < c.blankRows; ++y) {
        for (int32_t x = 0; x < 1728; x += 97) EXPECT_TRUE(White(image, x, y)) << x << "," << y;
      }
      // Row 1 of the image, below the blank rows. The callback ignores y, so one row stands for
      // all four.
      const int32_t y = c.blankRows + 1;
      const int32_t right = std::min(c.left + c.width, 1728);
      for (int32_t x = 0; x < 1728; ++x) {
        // The white column 3 has to appear at left + 3, for example at 203 with a margin of one
        // inch; this shows a shift by a single pixel as well as swapped colours.
        const bool expectWhite = x < c.left || x >= right || x == c.left + 3;
        ASSERT_EQ(White(image, x, y), expectWhite) << "x " << x;
      }
    }
  }
}

TEST(FaxPcxWriters, PitchFollowsTheVerticalResolution) {
  struct Case {
    uint16_t pitch;
    uint16_t dpiDown;
  };
  for (const FaxWriterCase& w : kWriters) {
    for (const Case& c : {Case{847, 200}, Case{2540, 100}}) {
      SCOPED_TRACE(std::string(w.label) + " at pitch " + std::to_string(c.pitch));
      FilterTestEnv env;
      testkit::HandExport run(env, *w.driver, "PCX", w.tag, c.pitch);
      ASSERT_EQ(run.Open(300, 30), kOk);
      EXPECT_EQ(run.dst()->pitchX, 1270);
      // Across, the pitch is 1270 for both cases. Down, pitch 847 (about 300 per inch) becomes
      // 1270, and 2540 (100 per inch) stays.
      EXPECT_EQ(run.dst()->pitchY, c.dpiDown == 200 ? 1270 : 2540);
      // Opening may change the number of rows to go with the new pitch, so the rows are counted by
      // dst and not by the 30 asked for.
      ASSERT_EQ(run.Rows(
                    0, run.dst()->height, [](int32_t, int32_t) { return false; }, true),
                kOk);
      ASSERT_EQ(run.Close(), kOk);
      const Bytes page = FirstPage(run.bytes(), w.tag);
      EXPECT_EQ(U16At(page, 12), 200);
      EXPECT_EQ(U16At(page, 14), c.dpiDown);
      EXPECT_EQ(ReadPcx(env, page).height, run.dst()->height);
    }
  }
}

// Three pages: three table entries, each page a PCX file there; the reader reads all.
TEST(FaxPcxWriters, DcxPagesAndTheirTable) {
  FilterTestEnv env;
  testkit::HandExport run(env, dcxWriterDriver, "PCX", "DCX", kPitch200);
  const int32_t sizes[3][2] = {{100, 10}, {1728, 7}, {40, 25}};
  ASSERT_EQ(run.Open(sizes[0][0], sizes[0][1]), kOk);
  for (int page = 0; page < 3; ++page) {
    if (page > 0) {
      ASSERT_EQ(run.EndPage(sizes[page][0], sizes[page][1]), kOk);
    }
    // The black diagonal starts one column further right on each page, so a table entry that leads
    // to the wrong page shows in the pixels.
    ASSERT_EQ(run.Rows(
                  0, sizes[page][1], [page](int32_t x, int32_t y) { return x == y + page; }, true),
              kOk);
  }
  ASSERT_EQ(run.Close(), kOk);
  const Bytes file = run.bytes();
  std::vector<uint32_t> offsets;
  // The table ends at its first 0 entry or, when full, after 1024 entries.
  for (size_t i = 0; i < 1024 && U32At(file, 4 + 4 * i) != 0; ++i)
    offsets.push_back(U32At(file, 4 + 4 * i));
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_EQ(offsets[0], 4100u);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const Image image = ReadPcx(env, Bytes(file.begin() + offsets[page], file.end()));
    EXPECT_EQ(image.width, 1728);
    EXPECT_EQ(image.height, sizes[page][1]);
    // In row 2 the diagonal is at x = 2 + page: column 2 on page 0, 3 on page 1, 4 on page 2. The
    // pixel to its right is white.
    EXPECT_FALSE(White(image, page + 2, 2));
    EXPECT_TRUE(White(image, page + 3, 2));
  }
  ReadResult back;
  ASSERT_EQ(testkit::RunReader(env, dcxReaderDriver, BytesInput(file, "back.dcx"), &back), kOk);
  EXPECT_EQ(back.items.size(), 2u);
}

TEST(FaxPcxWriters, APageBeyondTheTableStopsTheExport) {
  FilterTestEnv env;
  testkit::HandExport run(env, dcxWriterDriver, "PCX", "DCX", kPitch200);
  ASSERT_EQ(run.Open(8, 1), kOk);
  // Open starts the first page and these 1023 calls bring the count to 1024, a full table. The
  // next call would need entry 1025.
  for (int page = 1; page < 1024; ++page) ASSERT_EQ(run.EndPage(8, 1), kOk);
  EXPECT_EQ(run.EndPage(8, 1), kErrBadTagCombination);
}

TEST(FaxPcxWriters, CloseReportsAFailedWrite) {
  for (const FaxWriterCase& w : kWriters) {
    SCOPED_TRACE(w.label);
    FilterTestEnv env;
    // The output takes 40 bytes beyond the headers: 4100 for the table in DCX and 128 for the PCX
    // header. A row here is one byte value 216 times, coded in four runs of at most 63, about 8
    // bytes, so 200 rows go far past the limit.
    const size_t header = std::string(w.tag) == "DCX" ? 4100 + 128 : 128;
    testkit::HandExport run(env, *w.driver, "PCX", w.tag, kPitch200, header + 40);
    ASSERT_EQ(run.Open(1728, 200), kOk);
    EXPECT_NE(run.Rows(
                  0, 200, [](int32_t x, int32_t y) { return (x ^ y) & 1; }, true),
              kOk);
    // The export failed earlier, in Rows; Close still has to report it, since a caller may look at
    // this result alone.
    EXPECT_EQ(run.Close(), kErrShortWrite);
  }
}

}  // namespace
}  // namespace krpls::formats
