// Knowledge Access reader: run lengths in 4-bit groups behind a TIFF-like directory.
#include "formats/bitmap/cpr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::ByteFixture;
using testkit::Image;
using testkit::ReadResult;

using Groups = std::vector<uint8_t>;

// The groups of a run: its low 3 bits, then 3 bits more in each continuation group.
void AddRun(Groups& groups, uint32_t run) {
  // The first group is pushed even for a run of 0, because runs alternate in colour and an empty
  // one still switches it.
  groups.push_back(static_cast<uint8_t>(run & 7));
  // Bit 3 marks a continuation group, and lower bits come first: a run of 203 becomes 3, then 8 |
  // 1 = 9, then 8 | 3 = 11, since 3 + (1 << 3) + (3 << 6) = 203.
  for (run >>= 3; run != 0; run >>= 3) groups.push_back(static_cast<uint8_t>(8 | (run & 7)));
}

// Groups as words, low byte first, each word's high group first; padded with groups of 0.
Bytes Pack(Groups groups) {
  while (groups.size() % 4) groups.push_back(0);
  Bytes out;
  // The groups 1, 9, 3, 0 form the word 0x1930, stored as 0x30, 0x19, so groups i + 2 and i + 3 go
  // out first. The padding above keeps i + 3 in range, and its groups of 0 are empty runs that
  // draw nothing.
  for (size_t i = 0; i < groups.size(); i += 4) {
    out.push_back(static_cast<uint8_t>(groups[i + 2] << 4 | groups[i + 3]));
    out.push_back(static_cast<uint8_t>(groups[i] << 4 | groups[i + 1]));
  }
  return out;
}

// Turns one row into runs that alternate in colour, starting with white. A row whose first pixel
// is black therefore opens with a run of 0: row 0 of Picture starts with two black pixels, so its
// groups begin 0, 2. Pixels must be 0 or 1, as the colour is flipped with ^ 1.
Groups RowGroups(const Image& image, int32_t y) {
  Groups groups;
  uint32_t colour = 0;
  uint32_t run = 0;
  for (int32_t x = 0; x < image.width; ++x) {
    if (image.At(x, y) != colour) {
      AddRun(groups, run);
      colour ^= 1;
      run = 0;
    }
    ++run;
  }
  // The loop adds a run only when the colour changes, so the last run of the row is still pending
  // here.
  AddRun(groups, run);
  return groups;
}

struct Entry {
  uint16_t tag;
  uint32_t value;
};

// "II" (or mark), 42, the directory at 8, then the rows from the directory's end.
Bytes CprFile(const std::vector<Entry>& entries, const std::vector<Bytes>& rows,
              const char* mark = "II", bool withRowOffset = true) {
  ByteFixture f;
  // The mark changes just these two bytes. The numbers after it stay low byte first even under
  // "MM", which is what the "MM read as II" case depends on.
  f.Text(mark).U16Le(42).U32Le(8);
  const size_t count = entries.size() + (withRowOffset ? 1 : 0);
  f.U16Le(static_cast<uint16_t>(count));
  // 8 bytes of header, 2 of entry count and 10 per entry: with four entries the rows start at 50.
  // An entry has a 16-bit count field here, where TIFF has 32 bits, so it is 10 bytes long and not
  // 12.
  const uint32_t rowsAt = static_cast<uint32_t>(8 + 2 + 10 * count);
  for (const Entry& e : entries) f.U16Le(e.tag).U16Le(4).U16Le(1).U32Le(e.value);
  // This entry goes last, behind any 294 and 295 entries, so the tags are not in rising order and
  // the reader has to cope with that.
  if (withRowOffset) f.U16Le(273).U16Le(4).U16Le(1).U32Le(rowsAt);
  // A row carries its own byte count, which lets the reader find the next row without decoding to
  // the full width.
  for (const Bytes& row : rows) f.U16Le(static_cast<uint16_t>(row.size())).Append(row);
  return f.bytes();
}

std::vector<Entry> SizeEntries(uint32_t width, uint32_t height) {
  return {{256, width}, {257, height}, {259, 32800}};
}

// The divisor grows with y, so run lengths differ from row to row, and rows whose y is a multiple
// of 5 start black.
Image Picture(int32_t width, int32_t height) {
  return testkit::BilevelImage(width, height,
                               [](int32_t x, int32_t y) { return (x * x / (y + 3) + y) % 5 == 0; });
}

// Rows drawn as text, '#' black.
Image FromRows(int32_t width, const std::vector<std::string>& rows) {
  return testkit::BilevelImage(width, static_cast<int32_t>(rows.size()), [&rows](int32_t x, int32_t y) {
    return rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
  });
}

TEST(KnowledgeAccess, RowsResolutionsAndByteOrderMarks) {
  const Image image = Picture(203, 40);
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < image.height; ++y) rows.push_back(Pack(RowGroups(image, y)));
  struct Case {
    const char* label;
    const char* mark;
    std::vector<Entry> resolutions;
    uint16_t pitchX;
    uint16_t pitchY;
  };
  // The expected pitch is 254000 / dpi, rounded: 300 gives 847, 200 gives 1270 and 100 gives 2540.
  // One resolution serves both axes when the other is absent or 0, and with neither the result is
  // that of 300 dpi.
  const Case cases[] = {
      {"II, 300 dpi across", "II", {{294, 300}}, 847, 847},
      {"MM read as II", "MM", {{294, 300}}, 847, 847},
      {"both resolutions", "II", {{294, 200}, {295, 100}}, 1270, 2540},
      {"only the vertical one", "II", {{295, 200}}, 1270, 1270},
      {"none", "II", {}, 847, 847},
      {"0 leaves it to the other", "II", {{294, 0}, {295, 100}}, 2540, 2540},
  };
  testkit::FilterTestEnv env;
  // A row of 203 pixels takes at least 26 bytes, so 40 rows cannot fit in 100 bytes and the
  // picture must arrive in several bands, as checked below.
  env.Set("BUFFERSIZE", "100");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Entry> entries = SizeEntries(203, 40);
    entries.insert(entries.end(), c.resolutions.begin(), c.resolutions.end());
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CPR", BytesInput(CprFile(entries, rows, c.mark)), &result),
              kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
    EXPECT_EQ(result.pitchX, c.pitchX);
    EXPECT_EQ(result.pitchY, c.pitchY);
    EXPECT_GT(result.bands, 1u);
  }
}

TEST(KnowledgeAccess, GroupsMakeRuns) {
  struct Case {
    const char* label;
    std::vector<Bytes> rows;
    std::vector<std::string> expected;
  };
  // The next row's byte count 0x0900: read past the row, its groups 0, 9 would add a
  // black run of 8.
  Bytes longRow(0x0900, 0);
  // In the first case 1, 9 is 1 + (1 << 3) = 9 white, then 3 black; the rest of the row stays
  // white. In the second the run of 0 joins 4 and 2 black pixels into 6. In the last, 4, 10 is 4 +
  // (2 << 3) = 20 black after 2 white, cut to the 14 that fit in 16.
  const Case cases[] = {
      {"run 9 is the groups 1, 9", {Pack({1, 9, 3, 0})}, {".........###...."}},
      {"groups left in the last word are runs", {Pack({4, 4, 0, 2, 3})},
       {"....######......"}},
      {"a row filling its last word takes nothing of the next",
       {Pack({4, 4, 0, 0}), longRow},
       {"....####........", "................"}},
      {"runs past the width are cut", {Pack({2, 4, 10, 1})}, {"..##############"}},
  };
  testkit::FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Image expected = FromRows(16, c.expected);
    ReadResult result;
    const Bytes file = CprFile(SizeEntries(16, static_cast<uint32_t>(c.rows.size())), c.rows);
    ASSERT_EQ(testkit::RunReader(env, "CPR", BytesInput(file), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(expected, result.image, testkit::Compare::kValues));
  }
}

TEST(KnowledgeAccess, DamageGivesItsCode) {
  const std::vector<Bytes> rows = {Pack({4, 4})};
  auto withEntries = [&rows](std::vector<Entry> entries) { return CprFile(entries, rows); };
  Bytes cutDirectory = CprFile(SizeEntries(16, 1), rows);
  // 20 bytes hold the header, the entry count and the first entry, while the count still promises
  // four.
  cutDirectory.resize(20);
  struct Case {
    const char* label;
    Bytes file;
    Result expected;
  };
  // A missing or foreign field means the file is not this format, a value out of range means it is
  // corrupt, and data that stops inside the header or directory is an unexpected end. The
  // seven-group run has one group more than the reader accepts, six of them continuations.
  const Case cases[] = {
      {"mixed mark", CprFile(SizeEntries(16, 1), rows, "IM"), kErrSourceFlavor},
      {"other mark", CprFile(SizeEntries(16, 1), rows, "XX"), kErrSourceFlavor},
      {"other compression", withEntries({{256, 16}, {257, 1}, {259, 32773}}), kErrSourceFlavor},
      {"no width", withEntries({{257, 1}, {259, 32800}}), kErrSourceFlavor},
      {"no row offset", CprFile(SizeEntries(16, 1), rows, "II", false), kErrSourceFlavor},
      {"width past 65535", withEntries(SizeEntries(70000, 1)), kErrSourceCorrupt},
      {"height past 65535", withEntries(SizeEntries(16, 0x10000)), kErrSourceCorrupt},
      {"seven groups in a run", CprFile(SizeEntries(16, 1), {Pack({1, 9, 9, 9, 9, 9, 9})}),
       kErrSourceCorrupt},
      {"cut directory", cutDirectory, kErrUnexpectedEnd},
      {"cut header", Bytes{'I', 'I', 42, 0}, kErrUnexpectedEnd},
  };
  testkit::FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    EXPECT_EQ(testkit::RunReader(env, "CPR", BytesInput(c.file), &result), c.expected);
  }
}

TEST(KnowledgeAccess, EndOfDataLeavesTheRestWhite) {
  // The file declares 10 rows but holds 6. Running out of data between rows is not an error,
  // unlike a cut in the directory.
  const Image image = Picture(64, 10);
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < 6; ++y) rows.push_back(Pack(RowGroups(image, y)));
  testkit::FilterTestEnv env;
  ReadResult result;
  ASSERT_EQ(testkit::RunReader(env, "CPR", BytesInput(CprFile(SizeEntries(64, 10), rows)), &result),
            kOk);
  Image expected = image;
  for (int32_t y = 6; y < 10; ++y) {
    for (int32_t x = 0; x < 64; ++x) expected.Set(x, y, 0);
  }
  EXPECT_TRUE(testkit::SamePixels(expected, result.image, testkit::Compare::kValues));
}

}  // namespace
}  // namespace krpls::formats
