// PCL soft fonts: downloads that become font files and cache records, hostile
// downloads, and the choice of a font by ID, by symbol set and by attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/ifile.h"
#include "engine/operators.h"
#include "formats/page/pcl_reader.h"
#include "platform/dirs.h"
#include "tests/kit/filter_kit.h"
#include "vector/fonts/soft_font_cache.h"
#include "vector/fonts/tpf_font.h"

namespace krpls {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::Item;

// Keeping the escape byte in a literal of its own matters: in "\x1bE" the E would be taken as a
// third hex digit of the escape sequence.
std::string E(const std::string& rest) {
  return "\x1b" + rest;
}
std::string N(int v) {
  return std::to_string(v);
}
// Copies by iterator range, so zero bytes inside the data are kept instead of ending the string.
std::string Str(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Tests fill this with designated initializers, which must follow the declaration order, so moving
// a field breaks the callers. The defaults describe a font with ID 1 that the reader stores as
// FONT0.
struct FontSpec {
  int id = 1;
  std::string name = "FONT";
  int spacing = 0;
  // A symbol set is its number times 32 plus its letter's code minus 64: 8U gives 8 * 32 + 21 =
  // 277, and 8u gives 8 * 32 + 53 = 309.
  int symbolSet = 277;
  int weight = 0;
  int descriptorSize = 64;
};

// ESC * c # D, then the font header (a 64-byte descriptor, big-endian).
std::string FontHeader(const FontSpec& f) {
  // The field order is the format. Spacing lands at byte 13, the symbol set at bytes 14 and 15,
  // the weight at byte 24 and the name at bytes 48 to 63. The first field states the descriptor's
  // size as the spec gives it.
  testkit::ByteFixture d;
  d.U16Be(static_cast<uint16_t>(f.descriptorSize))
      .U8(0)
      .U8(0)
      .U16Be(0)
      .U16Be(40)
      .U16Be(30)
      .U16Be(50)
      .U8(0);
  d.U8(static_cast<uint8_t>(f.spacing))
      .U16Be(static_cast<uint16_t>(f.symbolSet))
      .U16Be(120)
      .U16Be(200);
  d.U16Be(0).U8(0).U8(0).U8(static_cast<uint8_t>(f.weight)).U8(3);
  // The fields so far take 26 bytes, so 22 zeros bring the name to offset 48. The subtraction is
  // unsigned: fields running past 48 bytes would wrap it to a huge count.
  d.Fill(0, 48 - d.size());
  std::string name = f.name;
  // Cuts a longer name and pads a shorter one with spaces, so the name field is 16 bytes whatever
  // the spec holds.
  name.resize(16, ' ');
  d.Text(name);
  // A descriptorSize of 300 adds 236 zeros after the 64 bytes. The max keeps a size below 64 from
  // turning into a huge unsigned count.
  d.Fill(0, static_cast<size_t>(std::max(0, f.descriptorSize - 64)));
  // The W command carries the real byte count, so the stream stays in step even when the
  // descriptor's own size field is unusual. The default spec gives a count of 64.
  return E("*c" + N(f.id) + "D") + E(")s" + N(static_cast<int>(d.size())) + "W") + Str(d.bytes());
}

// ESC * c # E, then a character: its 16-byte descriptor and `bitmap`.
std::string Glyph(int code, int width, int height, const std::string& bitmap, int top = 8,
                  int left = 0) {
  // Width and height are written as given and never checked against the bitmap, which lets the
  // hostile cases pair a large glyph with two bytes of data.
  testkit::ByteFixture d;
  d.U8(4)
      .U8(0)
      .U8(14)
      .U8(1)
      .U8(0)
      .U8(0)
      .I16Be(static_cast<int16_t>(left))
      .I16Be(static_cast<int16_t>(top));
  // The last field is the advance in quarter dots, two dots more than the width: a glyph 8 wide
  // stores 4 * 10 = 40, which is 10 dots.
  d.U16Be(static_cast<uint16_t>(width))
      .U16Be(static_cast<uint16_t>(height))
      .I16Be(static_cast<int16_t>(4 * (width + 2)));
  // The count covers the descriptor and the bitmap together: an 8 x 6 solid glyph has 16 + 6 = 22
  // bytes.
  return E("*c" + N(code) + "E") + E("(s" + N(static_cast<int>(d.size() + bitmap.size())) + "W") +
         Str(d.bytes()) + bitmap;
}

// Rows are padded to whole bytes: 8 x 6 gives 1 * 6 = 6 bytes and 16 x 12 gives 2 * 12 = 24.
// Padding bits would be set as well, so the tests use widths that are multiples of 8.
std::string Solid(int width, int height) {
  return std::string(static_cast<size_t>((width + 7) / 8 * height), '\xFF');
}

// Read() runs a PCL stream through the reader and leaves the outcome in result_, which
// SelectedFont() searches, while FontFiles() looks at what the run left on disk. The directories
// live as long as the test, so a second Read() finds the fonts and cache records of the first.
class PclSoftFontTest : public ::testing::Test {
 protected:
  PclSoftFontTest() {
    for (const char* file : {"SOFTFNT.ORG", "DEFAULT.TPF"}) {
      std::filesystem::copy_file(platform::ProgramDirectory() + file, dirs_.InProgram(file));
    }
  }
  // Clears result_ first, so items and fonts of an earlier read cannot satisfy a later check. The
  // input name matters too: a cached font is chosen only for the file that downloaded it, so tests
  // about ownership pass different names.
  Result Read(const std::string& pcl, const char* name = "fonts.pcl") {
    result_ = {};
    const Bytes bytes(pcl.begin(), pcl.end());
    return testkit::RunReader(env_, formats::pclReaderDriver, testkit::BytesInput(bytes, name),
                              &result_);
  }
  // The file name of the font the last SelectFont chose.
  std::string SelectedFont() const {
    // Every SelectFont overwrites the index, so the last one counts. Its payload starts with a
    // 16-bit number, low byte first, which is then looked up in the font list. No match gives an
    // empty string, which also satisfies a check that some font was not chosen.
    int16_t index = -2;
    for (const Item& item : result_.items) {
      if (engine::OpNumber(item.op) == static_cast<uint16_t>(GraphicalOp::SelectFont)) {
        index = static_cast<int16_t>(item.payload[0] | item.payload[1] << 8);
      }
    }
    for (const auto& [id, name] : result_.fonts) {
      if (id == index) return name;
    }
    return "";
  }
  std::vector<std::string> FontFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dirs_.program())) {
      const std::string name = entry.path().filename().string();
      // The comparison is case-sensitive, so the DEFAULT.TPF copied by the constructor is not
      // counted as a downloaded font.
      if (name.ends_with(".tpf")) files.push_back(name);
    }
    // Directory iteration has no defined order, and the tests compare the whole list.
    std::sort(files.begin(), files.end());
    return files;
  }

  testkit::FilterTestEnv env_;
  testkit::ScopedFontDirectories dirs_;
  testkit::ReadResult result_;
};

TEST_F(PclSoftFontTest, ADownloadBecomesAFontFileAndACacheRecord) {
  // The space is dropped from the name and a 0 appended, giving MYFONT0. B has neither size nor
  // bitmap, to show what an empty character leaves behind.
  const std::string pcl = FontHeader({.id = 5, .name = "MY FONT", .spacing = 1}) +
                          Glyph('A', 8, 6, Solid(8, 6)) + Glyph('B', 0, 0, "") + E("(5X") + "AB";
  ASSERT_EQ(Read(pcl), kOk);
  EXPECT_EQ(FontFiles(), (std::vector<std::string>{"MYFONT0.tpf"}));
  EXPECT_EQ(SelectedFont(), "MYFONT0");
  EXPECT_TRUE(result_.flags & engine::kHeaderVectorWithBands);
  vector::TpfFontFile* file = nullptr;
  vector::FontHeader* font = nullptr;
  ASSERT_EQ(vector::LoadFontFile(dirs_.InProgram("MYFONT0.tpf").c_str(), &file, &font), kOk);
  EXPECT_EQ(font->glyphCount, 2);  // a width entry for the empty character too
  EXPECT_EQ(font->designWidth, 8);
  EXPECT_EQ(font->designHeight, 6);
  // A letter page in dots at 300 per inch: 8.5 * 300 = 2550 and 11 * 300 = 3300.
  EXPECT_EQ(font->pageWidth, 2550);
  EXPECT_EQ(font->pageHeight, 3300);
  EXPECT_GT(core::GetIndexedItemSize(file, vector::GlyphItemId('A')), 0);
  // A negative size means the file has no such item: B is counted as a glyph but has no shape
  // stored.
  EXPECT_LT(core::GetIndexedItemSize(file, vector::GlyphItemId('B')), 0);
  EXPECT_EQ(vector::FreeFontRecord(file, font), kOk);
  vector::SoftFontCache cache;
  ASSERT_EQ(vector::OpenSoftFontCache(nullptr, &cache), kOk);
  vector::SoftFontRecord record{};
  EXPECT_EQ(vector::FindSoftFontById(&cache, 5, nullptr, &record), 1);
  EXPECT_STREQ(record.fileName, "MYFONT0");
  EXPECT_EQ(record.spacing, 1);
  // A's advance was sent as 4 * (8 + 2) = 40 quarter dots, and the record keeps it as 10 whole
  // dots.
  EXPECT_EQ(record.charBytes['A'], 10);  // delta x in quarter dots
  EXPECT_EQ(vector::CloseSoftFontCache(&cache), kOk);
}

TEST_F(PclSoftFontTest, HostileDownloads) {
  struct Case {
    const char* name;
    std::string pcl;
    Result result;
    std::vector<std::string> files;
  };
  // The third stream needs its explicit length of 4 because it contains a zero byte; its size
  // field claims 256 bytes. In the short bitmap case, 64 x 200 would need 8 * 200 = 1600 bytes and
  // gets 2. The last case switches to ID 9, which has no header, before sending a character, and
  // is the one that must fail.
  const Case cases[] = {
      {"a character before any font header is skipped",
       Glyph('A', 8, 6, Solid(8, 6)) + "T",
       kOk,
       {}},
      {"a descriptor longer than 64 bytes",
       FontHeader({.descriptorSize = 300}) + Glyph('A', 8, 6, Solid(8, 6)) + "T",
       kOk,
       {"FONT0.tpf"}},
      {"a descriptor that claims more than the data",
       E("*c1D") + E(")s4W") + std::string("\x01\x00xy", 4) + "T",
       kOk,
       {"Generic0.tpf"}},
      {"separators and control bytes leave the name",
       FontHeader({.name = "../a\\b:c\x01"}) + "T",
       kOk,
       {"abc0.tpf"}},
      {"a name of nothing safe", FontHeader({.name = "/:.*"}) + "T", kOk, {"Generic0.tpf"}},
      {"a code above 255",
       FontHeader({}) + Glyph(300, 8, 6, Solid(8, 6)) + "T",
       kOk,
       {"FONT0.tpf"}},
      {"a bitmap shorter than its rows",
       FontHeader({}) + Glyph('A', 64, 200, Solid(8, 2)) + "T",
       kOk,
       {"FONT0.tpf"}},
      {"a glyph too large for one band",
       FontHeader({}) + Glyph('A', 4000, 300, Solid(8, 2)) + "T",
       kOk,
       {"FONT0.tpf"}},
      {"a character of a font the cache does not hold",
       FontHeader({}) + E("*c9D") + Glyph('A', 8, 6, Solid(8, 6)),
       kErrSoftFontHeader,
       {"FONT0.tpf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has to start with an empty cache, or a font left by the one before would change
    // the file list and the choice of font. Removing a file that does not exist just returns
    // false, so both index locations can be tried.
    for (const std::string& file : FontFiles()) std::filesystem::remove(dirs_.InProgram(file));
    std::filesystem::remove(dirs_.InWindows(vector::kSoftFontIndexName));
    std::filesystem::remove(dirs_.InProgram(vector::kSoftFontIndexName));
    ASSERT_EQ(Read(c.pcl), c.result);
    EXPECT_EQ(FontFiles(), c.files);
    if (c.result == kOk) {
      ASSERT_FALSE(result_.items.empty());
      // The closing T shows that the reader was back in step after the bad download: it is the
      // last item and holds the letter and its terminating zero, with no download bytes mixed in.
      EXPECT_EQ(Str(result_.items.back().payload), std::string("T") + '\0');
    }
  }
}

// The font file a macro opens stays open after the macro's state is restored, and is
// completed and closed once (RunReader fails the test for a file or block left over).
TEST_F(PclSoftFontTest, ADownloadInAnOverlayRunAtEveryPageEnd) {
  // Macro 1 is defined between &f0X and &f1X with the font header as its body, and &f4X makes it
  // the overlay. The two form feeds end two pages, so the download is run more than once before
  // the T.
  ASSERT_EQ(Read(E("&f1Y") + E("&f0X") + FontHeader({}) + E("&f1X") + E("&f4X") + "One\fTwo\fT"),
            kOk);
  EXPECT_FALSE(FontFiles().empty());
  EXPECT_EQ(Str(result_.items.back().payload), std::string("T") + '\0');
}

TEST_F(PclSoftFontTest, AFontTheCacheHoldsIsRebuiltOnlyAfterAResetThatFollowedAPage) {
  const std::string first = FontHeader({}) + Glyph('A', 8, 6, Solid(8, 6));
  const std::string again = FontHeader({}) + Glyph('B', 8, 6, Solid(8, 6)) + E("(1X") + "B";
  // Only the third stream ends a page with a form feed before its reset. The first has no reset,
  // and the second resets before any page has ended. The explicit std::string gives all three
  // pairs the same type, which the list requires.
  for (const auto& [between, rebuilt] :
       {std::pair{std::string("x"), false}, std::pair{"x" + E("E"), false},
        std::pair{"x\fy" + E("E"), true}}) {
    SCOPED_TRACE(rebuilt);
    for (const std::string& file : FontFiles()) std::filesystem::remove(dirs_.InProgram(file));
    std::filesystem::remove(dirs_.InWindows(vector::kSoftFontIndexName));
    std::filesystem::remove(dirs_.InProgram(vector::kSoftFontIndexName));
    ASSERT_EQ(Read(first + between + again), kOk);
    ASSERT_EQ(FontFiles(), (std::vector<std::string>{"FONT0.tpf"}));
    vector::TpfFontFile* file = nullptr;
    vector::FontHeader* font = nullptr;
    ASSERT_EQ(vector::LoadFontFile(dirs_.InProgram("FONT0.tpf").c_str(), &file, &font), kOk);
    EXPECT_EQ(core::GetIndexedItemSize(file, vector::GlyphItemId('B')) > 0, rebuilt);
    // When the font is not rebuilt the second download changes nothing: B is missing and the count
    // stays at 1 for A.
    EXPECT_EQ(font->glyphCount, rebuilt ? 2 : 1);
    EXPECT_EQ(vector::FreeFontRecord(file, font), kOk);
  }
}

// A font file is made or updated on a copy put in its place whole: a reader of the
// file before keeps its bytes, and no copy is left.
TEST_F(PclSoftFontTest, AFontFileIsReplacedWholeAndNeverWrittenInPlace) {
  ASSERT_EQ(Read(FontHeader({}) + Glyph('A', 8, 6, Solid(8, 6))), kOk);
  ASSERT_EQ(FontFiles(), (std::vector<std::string>{"FONT0.tpf"}));
  const std::string font = dirs_.InProgram("FONT0.tpf");
  const Bytes before = testkit::ReadFileBytes(font);
  // The link is a second name for the same file on disk. Writing in place would change the bytes
  // seen through it, while putting a new file under the old name leaves them alone. It sits in the
  // other directory, so the listing below does not include it.
  std::filesystem::create_hard_link(font, dirs_.InWindows("HELD"));
  // The stream opens with a finished page and a reset, because a font already in the cache is
  // rebuilt only after those.
  ASSERT_EQ(Read("x\fy" + E("E") + FontHeader({}) + Glyph('B', 8, 6, Solid(8, 6)) + E("(1X") + "B"), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(dirs_.InWindows("HELD")), before);
  // Shows that the font really was updated; without this, an untouched file would pass the check
  // above.
  EXPECT_NE(testkit::ReadFileBytes(font), before);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dirs_.program())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // Compares the complete directory, so a temporary copy left under whatever name would show up.
  EXPECT_EQ(left, (std::vector<std::string>{"DEFAULT.TPF", "FONT0.tpf", "SOFTFNT.HDR", "SOFTFNT.ORG"}));
}

TEST_F(PclSoftFontTest, FontsChosenByIdSymbolSetAndAttributes) {
  const std::string glyph = Glyph('A', 8, 6, Solid(8, 6));
  // The three fonts share one glyph and differ in ID, name, weight and symbol set, so the chosen
  // name alone tells which attribute decided.
  const std::string fonts = FontHeader({.id = 1, .name = "W2", .symbolSet = 277, .weight = 2}) +
                            glyph +
                            FontHeader({.id = 2, .name = "W5", .symbolSet = 277, .weight = 5}) +
                            glyph + FontHeader({.id = 3, .name = "S9", .symbolSet = 309}) + glyph;
  struct Case {
    const char* name;
    std::string select;
    const char* font;
  };
  // Weight 3 takes 5 although 2 is nearer, so a positive request looks to the heavier side and a
  // negative one to the lighter. Rows that begin with 8u first move the request to set 309, so
  // that returning to 277, or staying, is visible in the result.
  const Case cases[] = {
      {"by ID", E("(2X"), "W50"},
      {"weight 3 among 2 and 5 takes 5", E("(s3B"), "W50"},
      {"weight -3 takes 2", E("(s-3B"), "W20"},
      {"ESC ( 8 u is symbol set 309", E("(8u"), "S90"},
      {"ESC ( 8 U is symbol set 277", E("(8u") + E("(8U"), "W20"},
      {"ESC ( 3 @ restores the default request", E("(8u") + E("(3@") + E("(s0B"), "W20"},
      {"ESC ( 2 @ does nothing", E("(8u") + E("(2@") + E("(s0B"), "S90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(fonts + c.select + "A"), kOk);
    EXPECT_EQ(SelectedFont(), c.font);
  }
}

// An earlier file left a complete font and one downloaded without characters in the
// cache, which a later file's text never stops at.
TEST_F(PclSoftFontTest, AFontWithoutCharactersNeverStopsALaterText) {
  // BARE keeps the default weight 0, so the weight request in the first case below fits it better
  // than FULL with its weight of 3. Only its lack of characters can rule it out.
  ASSERT_EQ(Read(FontHeader({.id = 6, .name = "FULL", .weight = 3}) + Glyph('H', 8, 6, Solid(8, 6)) +
                 FontHeader({.id = 5, .name = "BARE"})),
            kOk);
  ASSERT_EQ(FontFiles(), (std::vector<std::string>{"BARE0.tpf", "FULL0.tpf"}));
  struct Case {
    const char* name;
    std::string pcl;
    const char* font;
  };
  const Case cases[] = {
      {"a request by attributes passes over it for the next best", E("(s0B") + "H", "FULL0"},
      {"an id nothing downloaded, while a download is open, keeps the font",
       FontHeader({.id = 7, .name = "OPEN"}) + E("(9X") + "H", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(Str(result_.items.back().payload), std::string("H") + '\0');
    // A null font means that the case checks only that the text came through, not which font drew
    // it.
    if (c.font) {
      EXPECT_EQ(SelectedFont(), c.font);
    }
  }
}

// A font one file downloads (here with A to C only) never draws another file's text, and
// once its font file is gone its record is dropped, never an error of any file.
TEST_F(PclSoftFontTest, AFontServesTheFileThatDownloadedIt) {
  std::string abc = FontHeader({.id = 7, .name = "ABC", .weight = 3});
  for (char c : {'A', 'B', 'C'}) abc += Glyph(c, 8, 6, Solid(8, 6));
  ASSERT_EQ(Read(abc + E("(7X") + "ABC", "first.pcl"), kOk);
  ASSERT_EQ(SelectedFont(), "ABC0");
  // The request for weight 3 fits ABC exactly, so only the different input name can keep the font
  // from being chosen.
  ASSERT_EQ(Read(E("(s3B") + "HELLO", "second.pcl"), kOk);
  EXPECT_NE(SelectedFont(), "ABC0");
  EXPECT_EQ(Str(result_.items.back().payload), std::string("HELLO") + '\0');
  // This stream downloads nothing: the font comes from the cache, because the input name is again
  // the one that downloaded it.
  ASSERT_EQ(Read(E("(s3B") + "ABC", "first.pcl"), kOk);
  EXPECT_EQ(SelectedFont(), "ABC0");

  // Only the font file goes; its cache record stays, so the next reads meet a record that points
  // to nothing.
  ASSERT_TRUE(std::filesystem::remove(dirs_.InProgram("ABC0.tpf")));
  EXPECT_EQ(Read(E("(s3B") + "HELLO", "third.pcl"), kOk);
  EXPECT_EQ(Read(E("(s3B") + "ABC", "first.pcl"), kOk);
  EXPECT_NE(SelectedFont(), "ABC0");
  vector::SoftFontCache cache;
  ASSERT_EQ(vector::OpenSoftFontCache(nullptr, &cache), kOk);
  vector::SoftFontRecord record{};
  // A return of 0 means no record with that ID, where a found record gives 1.
  EXPECT_EQ(vector::FindSoftFontById(&cache, 7, nullptr, &record), 0);
  EXPECT_EQ(vector::CloseSoftFontCache(&cache), kOk);
}

TEST_F(PclSoftFontTest, OfRecordsEqualInEveryPassTheEarlierWins) {
  ASSERT_EQ(Read(FontHeader({.name = "F"}) + Glyph('A', 8, 6, Solid(8, 6)) + "A"), kOk);
  // The second record needs a font file of its own to point at, or it could lose for lacking one
  // and not for its position.
  std::filesystem::copy_file(dirs_.InProgram("F0.tpf"), dirs_.InProgram("G0.tpf"));
  vector::SoftFontRecord first{}, second{};
  {
    vector::SoftFontCache cache;
    ASSERT_EQ(vector::OpenSoftFontCache(nullptr, &cache), kOk);
    ASSERT_EQ(vector::FindSoftFontById(&cache, 1, nullptr, &first), 1);
    ASSERT_EQ(vector::CloseSoftFontCache(&cache), kOk);
  }
  // The same font made for another page: a record of its own, equal in every pass.
  second = first;
  std::strcpy(second.fileName, "G0");
  // The differing page width makes this a separate record when stored, not a replacement of the
  // first.
  second.pageWidth = 1000;
  // The same two records are stored in both orders, so neither the name nor the page width can
  // explain the winner.
  for (const auto& [earlier, later, winner] :
       {std::tuple{first, second, "F0"}, std::tuple{second, first, "G0"}}) {
    SCOPED_TRACE(winner);
    // Only the index is removed here: F0.tpf and G0.tpf must stay, since the records stored next
    // refer to them.
    std::filesystem::remove(dirs_.InWindows(vector::kSoftFontIndexName));
    std::filesystem::remove(dirs_.InProgram(vector::kSoftFontIndexName));
    vector::SoftFontCache cache;
    ASSERT_EQ(vector::OpenSoftFontCache(nullptr, &cache), kOk);
    ASSERT_EQ(vector::StoreSoftFontRecord(&cache, earlier), kOk);
    ASSERT_EQ(vector::StoreSoftFontRecord(&cache, later), kOk);
    ASSERT_EQ(vector::CloseSoftFontCache(&cache), kOk);
    ASSERT_EQ(Read(E("(s0B") + "A"), kOk);
    EXPECT_EQ(SelectedFont(), winner);
  }
}

TEST_F(PclSoftFontTest, PitchAndHeightSetTheCell) {
  struct Case {
    const char* select;
    int16_t width, height;  // of the CharSize written
    size_t notices;
  };
  // Widths are 300 dots divided by the pitch: 10 gives 30, 12 gives 25, and 16.67 gives 17.996,
  // rounded to 18. A height of 24 points is 24 / 72 * 300 = 100 dots. The last two requests leave
  // the cell at 30 x 50 and add one notice.
  const Case cases[] = {{"(s10H", 30, 50, 0},  {"(s16.67H", 18, 50, 0}, {")s12H", 25, 50, 0},
                        {"(s24V", 30, 100, 0}, {"(s0H", 30, 50, 1},     {"(s9Q", 30, 50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    ASSERT_EQ(Read(E(c.select) + "A"), kOk);
    const Item* size = nullptr;
    for (const Item& item : result_.items) {
      // Keeps a pointer to the last CharSize in result_.items, valid until the next Read()
      // replaces the items.
      if (engine::OpNumber(item.op) == static_cast<uint16_t>(GraphicalOp::CharSize)) size = &item;
    }
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(static_cast<int16_t>(size->payload[0] | size->payload[1] << 8), c.width);
    EXPECT_EQ(static_cast<int16_t>(size->payload[2] | size->payload[3] << 8), c.height);
    EXPECT_EQ(result_.notices.size(), c.notices);
  }
}

// In a proportional soft font a character after a backspace is moved back by its glyph's
// left offset, so the two overstrike.
TEST_F(PclSoftFontTest, OverstrikeTakesTheGlyphsOffset) {
  const std::string font = FontHeader({.id = 5, .spacing = 1}) + Glyph('A', 8, 6, Solid(8, 6)) +
                           Glyph('B', 8, 6, Solid(8, 6), 8, 4) + E("(5X");
  // The first A stands at 150 and advances 10 dots, so a plain B lands at 160. After a backspace
  // the position is 150 again: B, with left offset 4, moves to 146, and A, with offset 0, stays at
  // 150.
  for (const auto& [text, x] :
       {std::pair{"AB", 160}, std::pair{"A\bB", 146}, std::pair{"A\bA", 150}}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(Read(font + text), kOk);
    int16_t last = -1;
    for (const Item& item : result_.items) {
      if (engine::OpNumber(item.op) == static_cast<uint16_t>(GraphicalOp::MoveTo)) {
        last = static_cast<int16_t>(item.payload[0] | item.payload[1] << 8);
      }
    }
    EXPECT_EQ(last, x);
  }
}

// For one scope, the program the tests run has a directory of its own holding what it
// needs to read PCL, where its soft-font cache starts empty.
struct ProgramData {
  // Members are initialized before this body runs, so the variable already points at the new
  // directory, and the files must be copied from the path saved in source.
  ProgramData() {
    for (const char* file : {"DAD.RES", "SOFTFNT.ORG", "DEFAULT.TPF"}) {
      std::filesystem::copy_file(source + file, dir.Path(file));
    }
  }
  const std::string source = platform::ProgramDirectory();  // before var changes it
  testkit::TempDir dir{"krpls_pcl_data_"};
  testkit::ScopedEnvVar var{"KRPLS_DATADIR", dir.path().c_str()};
};

// A downloaded font drawn by the program: the glyph's ink where the text stands.
TEST(PclSoftFontProgramTest, TextInADownloadedFontDrawsItsGlyphs) {
  const ProgramData data;
  testkit::TempDir home{"krpls_pcl_dhome_"};
  testkit::FilterTestEnv env;
  // The glyph is 12 rows high with a top offset of 12, so it stands on the baseline at y 600. Each
  // advance is 18 dots, so the two blocks span 18 + 16 = 34 dots.
  const std::string pcl = FontHeader({.id = 4, .name = "BLOCK"}) +
                          Glyph('A', 16, 12, Solid(16, 12), 12) + E("(4X") + E("*p600x600Y") + "AA";
  const std::string source = env.temp().WriteFile("glyphs.pcl", Bytes(pcl.begin(), pcl.end()));
  std::string output;
  ASSERT_EQ(testkit::RunProgram(home, {source, env.Path("glyphs.pcx")}, &output), 0) << output;
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(env.Path("glyphs.pcx")), &read), kOk);
  int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
  for (int32_t y = 0; y < read.image.height; ++y) {
    for (int32_t x = 0; x < read.image.width; ++x) {
      if (read.image.ColorAt(x, y).red >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Without ink the edges keep their starting values, and the size checks below would work on
  // meaningless numbers.
  ASSERT_GE(right, 0) << "no ink";
  EXPECT_EQ(bottom - top + 1, 12);
  EXPECT_GE(right - left + 1, 32);  // two blocks side by side
  // The tolerance of 20 dots leaves room for small placement differences, while the height above
  // has to match exactly.
  EXPECT_NEAR(left, 600, 20);
  EXPECT_NEAR(bottom, 600, 20);
}

// Every PCL file of the fuzz corpus converts, and again after the others, whose fonts
// (some downloaded without a character) the cache then holds.
TEST(PclSoftFontProgramTest, EveryCorpusFileConvertsAfterTheOthersFilledTheCache) {
  const ProgramData data;
  testkit::TempDir home{"krpls_pcl_chome_"};
  testkit::TempDir out{"krpls_pcl_cout_"};
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_PCL")) {
    files.push_back(entry.path());
  }
  // Directory order is unspecified, and what the cache holds for each file depends on those before
  // it, so a fixed order keeps a failure repeatable.
  std::sort(files.begin(), files.end());
  // Guards against a missing or thinned-out corpus, with which the loops would pass while testing
  // little or nothing.
  ASSERT_GE(files.size(), 18u);
  // The first pass fills the cache file by file; in the second every file meets the fonts left by
  // all the others.
  for (const int pass : {1, 2}) {
    for (const std::filesystem::path& file : files) {
      SCOPED_TRACE(std::to_string(pass) + " " + file.filename().string());
      std::string output;
      const int status = testkit::RunProgram(home, {file.string(), out.Path("page.bmp")}, &output);
      // Made by the fuzzer to leave a font file half written: refused with a message.
      if (file.filename() == "overlay_download_leak_6.pcl" && status != 0) {
        // This one file may either convert or fail. If it fails it must print an error message,
        // and a status of 0 goes on to the ordinary check.
        EXPECT_NE(output.find("Error -"), std::string::npos) << output;
        continue;
      }
      EXPECT_EQ(status, 0) << output;
    }
  }
}

}  // namespace
}  // namespace krpls
