// The OAZ fax format: a 1024-byte header with a page directory, then the pages' one-
// dimensional code, least significant bit first, page after page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::ByteFixture;
using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::ReadResult;

// The heights differ, so a page delivered in the wrong order or with another page's size shows up.
constexpr int32_t kPageRows[3] = {4, 5, 6};

bool PagePixel(int page, int32_t x, int32_t y) {
  // The page number moves the slanted line to the right and widens the dots, so no two pages look
  // alike. On page 2, row 1 has its line pixel at column 5.
  return x == y * 3 + page || (x * 7 + y) % 97 < 2 + page;
}

uint32_t U32At(const Bytes& file, size_t at) {
  // The lowest byte comes first. The top byte is widened before its shift because a value of 0x80
  // or more moved up 24 bits doesn't fit a signed int. The caller must make sure that four bytes
  // are there.
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
}

// The pages of kPageRows written by hand into one file (OAZMPAGE "ON").
Bytes ThreePages(testkit::FilterTestEnv& env) {
  env.Set("OAZMPAGE", "ON");
  testkit::HandExport run(env, oazWriterDriver, "CG3", "OAZ", 1270);
  // Open already carries the size of the first page, so EndPage is called just before the later
  // pages and takes the size of the page to come. The checks are EXPECT, since ASSERT can't be
  // used in a function that returns a value.
  EXPECT_EQ(run.Open(kFaxLineWidth, kPageRows[0]), kOk);
  for (int page = 0; page < 3; ++page) {
    if (page > 0) {
      EXPECT_EQ(run.EndPage(kFaxLineWidth, kPageRows[page]), kOk);
    }
    EXPECT_EQ(run.Rows(
                  0, kPageRows[page],
                  [page](int32_t x, int32_t y) { return PagePixel(page, x, y); }, true),
              kOk);
  }
  EXPECT_EQ(run.Close(), kOk);
  // The setting is cleared so that the caller's later runs with the same environment don't inherit
  // it.
  env.Set("OAZMPAGE", nullptr);
  return run.bytes();
}

TEST(NetFax, PagesGoOneAfterAnotherBehindTheDirectory) {
  testkit::FilterTestEnv env;
  const Bytes file = ThreePages(env);
  ASSERT_GT(file.size(), 1100u);
  // After the four signature bytes come the version as 1, 0, 0, 0, the page count in byte 8 and
  // the resolution in byte 9, where 0xFF stands for the fine pitch of 1270.
  EXPECT_EQ(testkit::Slice(file, 0, 10), (Bytes{0x0F, 0x0F, 0x0F, 0x0F, 1, 0, 0, 0, 3, 0xFF}));
  // The first page starts with 14 zero bytes and 80 (MINBITS 120).
  EXPECT_EQ(testkit::Slice(file, 1024, 15), testkit::Concat(Bytes(14, 0), {0x80}));
  // Each group 00 08 80 holds two 12-bit ends of line, eleven zeros and a one, lowest bit first.
  // Three groups make the six that close a page.
  const Bytes pageEnd = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
  size_t start = 1024;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    // A directory entry takes six bytes from offset 61: a 32-bit length and two zero bytes. It
    // stores no position, so a page's start is 1024 plus the lengths of the pages before it.
    const uint32_t length = U32At(file, 61 + 6 * page);
    EXPECT_EQ(testkit::Slice(file, 65 + 6 * page, 2), (Bytes{0, 0}));
    start += length;
    ASSERT_LE(start, file.size());
    EXPECT_EQ(testkit::Slice(file, start - 9, 9), pageEnd);
  }
  // The lengths must account for the whole file, closing codes included, with nothing after the
  // last page.
  EXPECT_EQ(start, file.size());
  // The entry after the third page, at offset 79, stays zero.
  EXPECT_EQ(U32At(file, 61 + 18), 0u);
}

TEST(NetFax, ReaderDeliversPageAfterPage) {
  testkit::FilterTestEnv env;
  const Bytes file = ThreePages(env);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "OAZ", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.fault, "");
  EXPECT_EQ(read.pitchY, 1270);
  // The image holds the first page alone; the later pages are checked through the operators and
  // items below.
  EXPECT_TRUE(testkit::SamePixels(
      testkit::BilevelImage(kFaxLineWidth, kPageRows[0],
                            [](int32_t x, int32_t y) { return PagePixel(0, x, y); }),
      read.image, testkit::Compare::kValues));
  // Open, then an empty call, a call per further page, and the end.
  EXPECT_EQ(read.processCalls, 4);
  const uint16_t endPage = engine::MakeOpWord(engine::GraphicalOp::EndPage);
  const uint16_t nop = engine::MakeOpWord(engine::GraphicalOp::Nop);
  std::vector<uint16_t> pages;
  // Operator 20 is left out of the list so that the comparison covers just the page changes and
  // the closing Nop.
  for (uint16_t op : read.ops) {
    if (engine::OpNumber(op) != 20) pages.push_back(op);
  }
  EXPECT_EQ(pages, (std::vector<uint16_t>{endPage, endPage, nop}));
  ASSERT_GE(read.items.size(), 2u);
  // The payload of a page change starts with the size of the page that follows: 0x06C0 is 1728,
  // then come 5 rows, and 6 for the last page.
  EXPECT_EQ(read.items[0].payload, (Bytes{0xC0, 0x06, 5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read.items[1].payload, (Bytes{0xC0, 0x06, 6, 0, 0, 0, 0, 0}));
}

TEST(NetFax, HandBuiltHeadersDecide) {
  testkit::FilterTestEnv env;
  const Bytes good = ThreePages(env);
  // Each call changes one byte in a fresh copy, so the cases don't affect one another.
  const auto with = [&](size_t at, uint8_t v) {
    Bytes file = good;
    file[at] = v;
    return file;
  };
  struct Case {
    const char* label;
    Bytes file;
    Result result;
    uint16_t pitchY;
  };
  // Byte 9 must be 0xFF or 0x00; 0x80 is refused. In the last case the 32-bit patch at 8 sets one
  // page and also clears byte 9, which is a valid resolution, so the refusal comes from a page
  // with no line in it.
  const Case cases[] = {
      {"standard resolution", with(9, 0x00), kOk, 2540},
      {"resolution byte 80", with(9, 0x80), kErrSourceFlavor, 0},
      {"a wrong signature", with(2, 0x0E), kErrSourceFlavor, 0},
      {"version 2", with(4, 2), kErrSourceFlavor, 0},
      {"no pages", with(8, 0), kErrSourceCorrupt, 0},
      {"a short header", testkit::Slice(good, 0, 9), kErrUnexpectedEnd, 0},
      {"a directory cut off", testkit::Slice(with(8, 200), 0, 70), kErrUnexpectedEnd, 0},
      {"nothing but ends of line",
       ByteFixture()
           .Append(testkit::Slice(good, 0, 1024))
           .PatchU32Le(8, 1)
           .Fill(0, 14)
           .U8(0x80)
           .Fill(0, 30)
           .bytes(),
       kErrSourceFlavor, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "OAZ", BytesInput(c.file), &read), c.result);
    if (c.result == kOk) {
      EXPECT_EQ(read.pitchY, c.pitchY);
    }
  }
}

// A directory entry whose length leads past the file's end ends the file there: the
// page is cut, not read from elsewhere.
TEST(NetFax, APageStartPastTheEndIsAnError) {
  testkit::FilterTestEnv env;
  Bytes file = ThreePages(env);
  // The low three bytes turn the first page's length into at least 16777215, which puts the start
  // of the second page far behind the end of this small file.
  file[61] = 0xFF;
  file[62] = 0xFF;
  file[63] = 0xFF;
  ReadResult read;
  // Any error will do here; the test doesn't fix which one.
  EXPECT_NE(testkit::RunReader(env, "OAZ", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.fault, "");
}

// With DEBUG set the record files of pages 2 and 3 stay in the temp directory.
TEST(NetFax, DebugKeepsThePageRecordFiles) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    testkit::FilterTestEnv env;
    const Bytes file = ThreePages(env);
    if (debug) env.Set("DEBUG", "ON");
    // The count is taken after the source has been written, so the difference comes from the
    // reader alone.
    const size_t before = env.temp().FileCount();
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "OAZ", BytesInput(file), &read), kOk);
    EXPECT_EQ(env.temp().FileCount(), before + (debug ? 2 : 0));
  }
}

// The directory has room for 160 pages; the 161st stops the export.
TEST(NetFax, APageBeyondTheDirectoryStopsTheExport) {
  // The entries start at 61 and take six bytes each: 160 of them end at 1021, inside the 1024-byte
  // header, while 161 would end at 1027.
  for (int pages : {160, 161}) {
    SCOPED_TRACE(pages);
    testkit::FilterTestEnv env;
    env.Set("OAZMPAGE", "ON");
    testkit::HandExport run(env, oazWriterDriver, "CG3", "OAZ", 1270);
    ASSERT_EQ(run.Open(kFaxLineWidth, 1), kOk);
    Result result = kOk;
    // The loop stops at the first failure and keeps its code, so the refusal may come from
    // EndPage, Rows or Close.
    for (int page = 0; page < pages && result == kOk; ++page) {
      if (page > 0) result = run.EndPage(kFaxLineWidth, 1);
      if (result == kOk) {
        result = run.Rows(
            0, 1, [](int32_t x, int32_t) { return x < 10; }, true);
      }
    }
    if (result == kOk) result = run.Close();
    if (pages == 160) {
      ASSERT_EQ(result, kOk);
      EXPECT_EQ(run.bytes()[8], 160);
    } else {
      EXPECT_EQ(result, kErrBadTagCombination);
    }
  }
}

// Through the program: OAZMPAGE "ON" gathers the pages of a conversion into one file,
// otherwise each page gets a file of its own; the file of three pages converts back.
TEST(NetFax, MultiPageOptionGathersThePages) {
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_oaz_home_");
  const std::string source = env.temp().WriteFile("source.oaz", ThreePages(env));
  struct Case {
    const char* label;
    std::vector<std::string> settings;
    size_t files;
  };
  // The value is matched by case: "on" counts as absent and gives three files.
  const Case cases[] = {
      {"absent", {}, 3},
      {"lower case", {"+OAZMPAGE=on"}, 3},
      {"ON", {"+OAZMPAGE=ON"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory for each case keeps the file count free of earlier output.
    testkit::TempDir out("krpls_oaz_out_");
    std::vector<std::string> args = c.settings;
    args.push_back("+SKIPVERIFY=ON");
    args.push_back(source);
    args.push_back("/OAZ");
    args.push_back(out.Path("page.oaz"));
    args.push_back("/OAZ");
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, args, &output), 0) << output;
    ASSERT_EQ(out.FileCount(), c.files);
    size_t pages = 0;
    int32_t rows = 0;
    // The order of the directory entries is unspecified, so the test adds up pages and rows
    // instead of checking files one by one.
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      const Bytes file = testkit::ReadFileBytes(entry.path().string());
      ASSERT_GT(file.size(), 9u);
      pages += file[8];
      ReadResult read;
      ASSERT_EQ(testkit::RunReader(env, "OAZ", BytesInput(file), &read), kOk);
      rows += read.image.height;
    }
    EXPECT_EQ(pages, 3u);
    // The reader's image holds just the first page of a file. With one page per file the heights
    // add up to 4 + 5 + 6 = 15, while the gathered file would give 4.
    if (c.files == 3) {
      EXPECT_EQ(rows, kPageRows[0] + kPageRows[1] + kPageRows[2]);
    }
  }
}

}  // namespace
}  // namespace krpls::formats
