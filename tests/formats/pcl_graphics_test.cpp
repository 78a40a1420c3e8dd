// PCL raster rows and area fill read from byte streams built here, and the PCL writer's
// files: their bytes and what the reader makes of them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "formats/page/pcl_reader.h"
#include "formats/page/pcl_writer.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"

namespace krpls {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::Item;

// Feeds hand-built PCL streams to the reader and checks the page picture, the operators and the
// warnings it produces, then checks the writer's bytes and reads its files back. The small string
// builders compose escape sequences, and Read in the fixture keeps the latest result for Window,
// Items, OpsAfterStart and TextY to query, so each call to it replaces what they see. Many streams
// end in a plain "T": where that text lands shows how far the raster moved the cursor. The last
// tests run the whole program between file formats.
std::string E(const std::string& rest) {
  return "\x1b" + rest;
}
// Builds the string byte by byte, so zero bytes and values above 127 survive; a string literal
// would end at its first zero when converted.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}
// A raster row of these bytes sent uncompressed.
std::string Row(const std::string& bytes) {
  // The count covers the data bytes only. No compression mode is selected here, so the bytes are
  // read in the mode in force: the run-length case sends packed bytes through this after *b2M.
  return E("*b" + std::to_string(bytes.size()) + "W") + bytes;
}

uint16_t Op(const Item& item) {
  return engine::OpNumber(item.op);
}
// Takes a byte offset, not a word index, and reads a signed little-endian word. The payload must
// hold at least two bytes from there.
int16_t Word(const Item& item, size_t at) {
  return static_cast<int16_t>(item.payload[at] | (item.payload[at + 1] << 8));
}

// The page's raster start: the cursor at the margins, 150 dots in and down.
constexpr int32_t kMargin = 150;

class PclGraphicsTest : public ::testing::Test {
 protected:
  // Clears the previous result first, so one test can read many streams without notices or items
  // left over from the last.
  Result Read(const std::string& pcl) {
    result_ = {};
    const Bytes bytes(pcl.begin(), pcl.end());
    testkit::ReadOptions options;
    options.keepVectorBands = true;
    return testkit::RunReader(env_, formats::pclReaderDriver,
                              testkit::BytesInput(bytes, "page.pcl"), &result_, options);
  }
  // Rows of '#' (ink) and '.' from (x, y), w by h.
  std::vector<std::string> Window(int32_t x, int32_t y, int32_t w, int32_t h) const {
    // Positions beyond the picture, or in a page without pixels, count as white, so a window may
    // reach past the edge and a page with no raster gives dots only.
    std::vector<std::string> rows;
    const testkit::Image& image = result_.image;
    for (int32_t r = y; r < y + h; ++r) {
      std::string row;
      for (int32_t c = x; c < x + w; ++c) {
        const bool ink =
            c < image.width && r < image.height && !image.pixels.empty() && image.At(c, r) == 1;
        row += ink ? '#' : '.';
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<Item> Items(GraphicalOp op) const {
    std::vector<Item> found;
    for (const Item& item : result_.items) {
      if (Op(item) == static_cast<uint16_t>(op)) found.push_back(item);
    }
    return found;
  }
  // Operator numbers after the initial attributes (the first CharSize).
  std::vector<uint16_t> OpsAfterStart() const {
    std::vector<uint16_t> ops;
    bool started = false;
    for (const Item& item : result_.items) {
      // The flag is tested before it is updated, which leaves the first CharSize itself out while
      // any later one would be listed.
      if (started) ops.push_back(Op(item));
      started = started || Op(item) == static_cast<uint16_t>(GraphicalOp::CharSize);
    }
    return ops;
  }
  // Where the text after the graphics was placed.
  int16_t TextY() const {
    // Remembers the vertical word of the latest MoveTo and returns it at the first Text. The
    // result is -1 when there is no text, which is how a test sees that the final "T" was
    // swallowed as data.
    int16_t y = -1;
    for (const Item& item : result_.items) {
      if (Op(item) == static_cast<uint16_t>(GraphicalOp::MoveTo)) y = Word(item, 2);
      if (Op(item) == static_cast<uint16_t>(GraphicalOp::Text)) return y;
    }
    return -1;
  }

  // Order matters: homeVar_ takes its value from home_, and members are built from top to bottom,
  // so the directory exists before the variable names it and both precede env_.
  testkit::TempDir home_{"krpls_pclg_home_"};
  testkit::ScopedEnvVar homeVar_{"KRPLS_HOME", home_.path().c_str()};
  testkit::FilterTestEnv env_;
  testkit::ReadResult result_;
};

TEST_F(PclGraphicsTest, RasterRowsBecomeBandsAt300Dpi) {
  struct Case {
    const char* name;
    std::string pcl;
    int32_t width, height;  // the window from the raster start
    std::vector<std::string> ink;
    int16_t textY;  // the text after the rows
  };
  // Streams that set no resolution are read at 75 dpi, so a pixel covers 4 x 4 dots: 0x40 inks
  // columns 4 to 7 and the text lands 4 dots lower. In the run-length case 1 introduces two
  // literal bytes and 0xFE, or -2, repeats 0x81 three times, giving 5 bytes or 40 columns. In the
  // delta cases 0x00 replaces one byte at offset 0, and 0x01 one byte at offset 1 of the row
  // before.
  const Case cases[] = {
      {"300 dpi rows are copied",
       E("*t300R") + E("*r1A") + Row(B({0xA0})) + Row(B({0x01})) + "T",
       9,
       3,
       {"#.#......", ".......#.", "........."},
       kMargin + 2},
      {"75 dpi rows are four times as wide and tall",
       E("*r1A") + Row(B({0x40})) + "T",
       9,
       5,
       {"....####.", "....####.", "....####.", "....####.", "........."},
       kMargin + 4},
      {"the widest row sets the band; shorter rows stay white on the right",
       E("*t300R") + E("*r1A") + Row(B({0x80})) + Row(B({0, 0xFF})) + "T",
       17,
       2,
       {"#................", "........########."},
       kMargin + 2},
      {"run-length rows",
       E("*t300R") + E("*b2M") + Row(B({1, 0xF0, 0x0F, 0xFE, 0x81})) + "T",
       40,
       1,
       {"####........####"
        "#......#"
        "#......#"
        "#......#"},
       kMargin + 1},
      {"delta rows change the seed row; a row of no bytes repeats it",
       E("*t300R") + E("*b3m2W") + B({0x00, 0xC0}) + E("*b2W") + B({0x01, 0x03}) + E("*b0W") + "T",
       17,
       3,
       {"##...............", "##............##.", "##............##."},
       kMargin + 3},
      {"skipped rows move the raster down and clear the seed row",
       E("*t300R") + E("*b3M") + E("*b2W") + B({0x00, 0xC0}) + E("*b2Y") + E("*b0W") + E("*b0M") +
           Row(B({0x80})) + "T",
       3,
       5,
       {"##.", "...", "...", "...", "#.."},
       kMargin + 5},
      {"a lone empty row writes nothing but moves down a row",
       E("*b0W") + "T",
       2,
       1,
       {".."},
       kMargin + 4},
      {"empty rows among others move the raster",
       E("*t300R") + E("*bW") + E("*b0W") + Row(B({0x80})) + "T",
       2,
       3,
       {"..", "..", "#."},
       kMargin + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    // The windows reach at least one column past the ink, and in several cases one row, so a
    // raster that is too large fails as well.
    EXPECT_EQ(Window(kMargin, kMargin, c.width, c.height), c.ink);
    EXPECT_EQ(TextY(), c.textY);
    EXPECT_TRUE(result_.notices.empty());
  }
}

TEST_F(PclGraphicsTest, HundredDpiRowsOfTenBytesMakeOneBand240Wide) {
  // Only the first and last of the 80 pixels are inked. At 100 dpi each covers 3 x 3 dots, so the
  // band is 240 dots wide and its ink sits in columns 0 to 2 and 237 to 239.
  const std::string ten = B({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
  ASSERT_EQ(Read(E("*t100R") + E("*r1A") + Row(ten) + Row(ten)), kOk);
  EXPECT_EQ(result_.bands, 1u);
  // Two rows make 6 dots of height: row 5 is the last with ink and row 6 is already white.
  EXPECT_EQ(Window(kMargin, kMargin, 4, 7)[5], "###.");
  EXPECT_EQ(Window(kMargin, kMargin + 6, 4, 1)[0], "....");
  // The window starts one column before the last pixel and ends one column after the band, so both
  // neighbours must be white.
  EXPECT_EQ(Window(kMargin + 236, kMargin, 5, 6), (std::vector<std::string>(6, ".###.")));
  ASSERT_EQ(Read(E("*t100R") + E("*r1A") + Row(ten) + "T"), kOk);
  EXPECT_EQ(TextY(), kMargin + 3);
}

// Each stream here is still read with kOk. What the reader does not support costs one notice, and
// rows that are too long are cut without any.
TEST_F(PclGraphicsTest, RowsThatWarnOrBreakTheirBounds) {
  struct Case {
    const char* name;
    std::string pcl;
    size_t notices;
    int16_t textY;
  };
  // 400 bytes are 3200 dots, more than the 2550 columns of the page.
  const std::string wide(400, '\xFF');
  // The run-length row expands to four runs of 128 bytes. The delta offset adds up as 31 + 255 +
  // 255 + 255 + 16 = 812 bytes, also far past the page. Each oversized row still moves the text
  // down by one row. The count of 90000 takes in the rest of the stream, the final "T" included,
  // hence no text.
  const Case cases[] = {
      {"mode 1 rows are skipped", E("*b1M") + Row("ABC") + "T", 1, kMargin},
      {"mode 5 rows are skipped", E("*b5M") + Row("ABC") + "T", 1, kMargin},
      {"mode 4 is refused", E("*b4M") + "T", 1, kMargin},
      {"a resolution of 200 dpi is refused", E("*t200R") + "T", 1, kMargin},
      {"raster end warns", E("*rB") + "T", 1, kMargin},
      {"start at the margin and at the cursor",
       E("*r0A") + E("*r1A") + E("*t300R") + E("*b0M") + "T", 0, kMargin},
      {"a plain row wider than the page is cut", E("*t300R") + Row(wide) + "T", 0, kMargin + 1},
      {"a run-length row that expands past the page is cut",
       E("*t300R") + E("*b2M") + E("*b8W") + B({0x81, 0xFF, 0x81, 0xFF, 0x81, 0xFF, 0x81, 0xFF}) +
           "T",
       0, kMargin + 1},
      {"a delta offset past the page is cut",
       E("*t300R") + E("*b3M") + E("*b6W") + B({0x1F, 0xFF, 0xFF, 0xFF, 0x10, 0xAA}) + "T", 0,
       kMargin + 1},
      {"a count past the end of the file", E("*t300R") + E("*b90000W") + "AB", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(result_.notices.size(), c.notices);
    EXPECT_EQ(TextY(), c.textY);
  }
  ASSERT_EQ(Read(E("*t300R") + Row(wide)), kOk);
  // The last ten columns of the page: the cut row must still fill it right up to its edge.
  EXPECT_EQ(Window(2540, kMargin, 10, 1)[0], "##########");  // cut at the page's edge
}

// Colour raster is skipped by its counts with warning 2: no band of noise, and none of
// its bytes read as text.
TEST_F(PclGraphicsTest, ColourRowsAreSkippedByTheirCounts) {
  struct Case {
    const char* name;
    std::string pcl;
    size_t bands;
    std::vector<int16_t> notices;
  };
  // Six bytes of image configuration; the three 8s make up the 24-bit pixels of the first case.
  const std::string rgb = E("*v6W") + B({0, 3, 0, 8, 8, 8});
  // A stream warns once, however many colour rows it skips. The last two cases show that the
  // configuration alone brings the warning: their only row is monochrome and still makes a band.
  // Going back to one plane before any row brings none.
  const Case cases[] = {
      {"rows of 24-bit pixels", rgb + E("*r1A") + Row("ABC") + Row("DEF") + E("*rC") + "T", 0, {2}},
      {"planes of simple colour",
       E("*r3U") + E("*r1A") + E("*b1V") + B({0xFF}) + E("*b1v1V") + B({0xFF, 0xFF}) + Row("A") + "T", 0,
       {2}},
      {"one plane again is monochrome", E("*r3U") + E("*r1U") + E("*t300R") + Row(B({0xFF})) + "T", 1, {}},
      {"a monochrome configuration", E("*v6W") + B({0, 0, 1, 1, 1, 1}) + E("*t300R") + Row(B({0xFF})) + "T",
       1, {2}},
      {"a reset ends colour", rgb + E("E") + E("*t300R") + Row(B({0xFF})) + "T", 1, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(result_.bands, c.bands);
    EXPECT_EQ(result_.notices, c.notices);
    const std::vector<Item> texts = Items(GraphicalOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    // The payload is the text with a closing zero byte. Comparing it whole catches raster bytes
    // such as "ABC" that leaked into the text.
    EXPECT_EQ(std::string(texts[0].payload.begin(), texts[0].payload.end()), std::string("T") + '\0');
  }
}

TEST_F(PclGraphicsTest, ClippedRowsAreDroppedButMoveTheCursor) {
  env_.Set("PCLCLIP", "ON");
  // The cursor is put at dot 3200 before the rows. Both are dropped, yet each moves it one dot at
  // 300 dpi, so the text is placed at 3202.
  ASSERT_EQ(Read(E("*p0x3200Y") + E("*t300R") + Row(B({0xFF})) + Row(B({0xFF})) + "T"), kOk);
  EXPECT_EQ(result_.bands, 0u);
  const std::vector<Item> moves = Items(GraphicalOp::MoveTo);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(Word(moves.back(), 2), 3202);
}

// The dots set in a FillPattern payload's 16 x 16 cell.
int PatternDots(const Item& pattern) {
  // The cell is stored as run lengths after its width and height. The word at byte 4 counts itself
  // as well as the runs, so the runs are numbered from 1 to count - 1.
  int dots = 0;
  const size_t count = static_cast<uint16_t>(Word(pattern, 4));
  // Each row of the cell begins with a run of set dots and alternates from there, so a row that
  // starts white has a first run of 0. Runs of 4 and 12 give 4 dots, runs of 0 and 16 none.
  bool set = true;
  int column = 0;
  for (size_t i = 1; i < count; ++i) {
    const int run = Word(pattern, 4 + 2 * i);
    if (set) dots += run;
    column += run;
    set = !set;
    // Sixteen columns complete a row, and the next starts with set dots again whatever the last
    // run was.
    if (column == 16) {
      column = 0;
      set = true;
    }
  }
  return dots;
}

TEST_F(PclGraphicsTest, ShadingLevelsSnapAndEachPatternIsDarker) {
  // Requested percent, the level it snaps to.
  const std::pair<int, int> snaps[] = {{1, 0},   {2, 2},   {9, 2},   {14, 10}, {29, 15},  {33, 30},
                                       {44, 30}, {69, 45}, {89, 70}, {99, 90}, {250, 100}};
  // Indexed by level, with -1 for levels no request reached. The requests above reach each of the
  // eight levels compared at the end.
  std::vector<int> dotsOfLevel(101, -1);
  for (const auto& [percent, level] : snaps) {
    SCOPED_TRACE(percent);
    ASSERT_EQ(Read(E("*c50a40b" + std::to_string(percent) + "g2P")), kOk);
    const std::vector<Item> patterns = Items(GraphicalOp::FillPattern);
    // Level 0 draws no pattern but is reported with one notice.
    if (level == 0) {
      EXPECT_TRUE(patterns.empty());
      EXPECT_EQ(result_.notices.size(), 1u);
      continue;
    }
    ASSERT_EQ(patterns.size(), 1u);
    EXPECT_EQ(Word(patterns[0], 0), 16);
    EXPECT_EQ(Word(patterns[0], 2), 16);
    EXPECT_EQ(OpsAfterStart(), (std::vector<uint16_t>{48, 3}));
    dotsOfLevel[level] = PatternDots(patterns[0]);
  }
  EXPECT_EQ(dotsOfLevel[30], 77);  // ESC * c 33 G then 2 P: the 30 per cent pattern
  EXPECT_EQ(dotsOfLevel[100], 256);
  // Starting from 0 also demands that the lightest pattern has at least one dot.
  int last = 0;
  // Every level must set strictly more dots than the one before, so no two levels may share a
  // pattern.
  for (int level : {2, 10, 15, 30, 45, 70, 90, 100}) {
    EXPECT_GT(dotsOfLevel[level], last) << level;
    last = dotsOfLevel[level];
  }
}

TEST_F(PclGraphicsTest, RectanglesFillWithAStyle) {
  struct Case {
    const char* name;
    std::string pcl;
    std::vector<uint16_t> ops;
    int16_t style;  // of the FillStyle, -1 when none
    size_t notices;
  };
  // Here g selects the hatch and the number before P the kind of fill. Hatch 6 maps to style 8,
  // and the unknown hatch 9 falls back to the solid fill, giving the same operators as 0P plus a
  // notice. Fill type 1 is reported and emits nothing.
  const Case cases[] = {
      {"solid, without an outline", E("*c100a50b0P"), {49, 31, 3, 49}, 0, 0},
      {"cross-hatch 3", E("*c3g100a50b3P"), {31, 3}, 3, 0},
      {"cross-hatch 6", E("*c6g100a50b3P"), {31, 3}, 8, 0},
      {"cross-hatch 9 is solid", E("*c9g100a50b3P"), {49, 31, 3, 49}, 0, 1},
      {"fill type 1 draws nothing", E("*c100a50b1P"), {}, -1, 1},
      {"font controls", E("*c0f1f2f4f5F") + E("*c3F"), {}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(OpsAfterStart(), c.ops);
    EXPECT_EQ(result_.notices.size(), c.notices);
    const std::vector<Item> styles = Items(GraphicalOp::FillStyle);
    // A case without a style emits no operators at all, which the comparison of the operator list
    // already covers.
    if (c.style >= 0) {
      EXPECT_EQ(Word(styles.back(), 0), c.style);
    }
  }
}

TEST_F(PclGraphicsTest, RectanglePointsInDotsAndDecipoints) {
  struct Case {
    const char* name;
    std::string pcl;
    std::vector<int16_t> words;  // n, box, five points
  };
  // In dots, 100 by 50 from the cursor at 150, 150 ends at 250, 200. Decipoints are 720 to the
  // inch, so 720 by 72 becomes 300 by 30 dots. In landscape the width runs up the page, from 3000
  // to 2900, and the height across it; the box still lists its smaller corner first. The fifth
  // point repeats the first to close the outline.
  const Case cases[] = {
      {"dots",
       E("*c100a50b0P"),
       {5, 150, 150, 250, 200, 150, 150, 250, 150, 250, 200, 150, 200, 150, 150}},
      {"decipoints",
       E("*c720h72v0P"),
       {5, 150, 150, 450, 180, 150, 150, 450, 150, 450, 180, 150, 180, 150, 150}},
      {"landscape",
       E("&l1O") + E("*c100a50b0P"),
       {5, 150, 2900, 200, 3000, 150, 3000, 150, 2900, 200, 2900, 200, 3000, 150, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    const std::vector<Item> polygons = Items(GraphicalOp::Polygon);
    ASSERT_EQ(polygons.size(), 1u);
    std::vector<int16_t> words;
    // Unpacks the whole payload, so a surplus or missing word fails too: 1 count, 4 for the box
    // and 10 for the points.
    for (size_t at = 0; at + 1 < polygons[0].payload.size(); at += 2)
      words.push_back(Word(polygons[0], at));
    EXPECT_EQ(words, c.words);
  }
}

// --- The writer ---

std::string Text(const Bytes& bytes) {
  // Built from the range and not from a pointer, so zero bytes in raster data do not end the
  // string.
  return std::string(bytes.begin(), bytes.end());
}

// Inherits the reader's fixture so that a file just written can be passed straight to Read.
class PclWriterTest : public PclGraphicsTest {
 protected:
  Bytes Write(const testkit::Image& image, uint16_t pitch = 847) {
    testkit::WriteOptions options;
    options.pitchX = options.pitchY = pitch;
    return testkit::WriteToBytes(env_, "PCL", image, options);
  }
};

TEST_F(PclWriterTest, ResolutionFollowsThePitch) {
  struct Case {
    uint16_t pitch;
    const char* sequence;
    uint16_t written;
  };
  // The pitch is the size of a dot, so it grows as the resolution falls: 847 goes with 300 dpi and
  // 1694 with 150. By that scale 3528 is about 72 dpi and goes to 75, while 1270 is about 200 dpi
  // and goes up to 300, not down to 150.
  const Case cases[] = {{847, "\x1b*t300R", 847},
                        {1694, "\x1b*t150R", 1694},
                        {3528, "\x1b*t75R", 3387},
                        {1270, "\x1b*t300R", 847},
                        {1700, "\x1b*t150R", 1694}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    testkit::HandExport hand(env_, formats::pclWriterDriver, "PCX", "PCL", c.pitch);
    ASSERT_EQ(hand.Open(16, 2), kOk);
    // Open stores the pitch of the resolution it chose in dst, so the caller learns what the file
    // will really have and not what it asked for.
    EXPECT_EQ(hand.dst()->pitchX, c.written);
    EXPECT_EQ(hand.dst()->pitchY, c.written);
    EXPECT_EQ(hand.dst()->bitsPerPixel, 1);
    // Requires these three bits and leaves the others open.
    EXPECT_EQ(hand.dst()->flags & 0x45, 0x45);
    ASSERT_EQ(hand.Close(), kOk);
    const std::string file = Text(hand.bytes());
    // The escape and the E are separate literals because E is a hexadecimal digit and would
    // otherwise be read as part of the \x escape.
    EXPECT_EQ(file.substr(0, 2),
              "\x1b"
              "E");
    EXPECT_EQ(file.substr(2, std::strlen(c.sequence)), c.sequence);
    EXPECT_EQ(file.back(), '\f');
  }
}

TEST_F(PclWriterTest, RowsPagesAndOptions) {
  const testkit::PixelFn ink = [](int32_t x, int32_t) { return x == 0 || x == 9; };
  {
    SCOPED_TRACE("plain rows: width 10 is two bytes, the padding cleared");
    testkit::HandExport hand(env_, formats::pclWriterDriver, "PCX", "PCL");
    ASSERT_EQ(hand.Open(10, 1), kOk);
    // A band whose padding bits are set.
    Bytes band;
    raster::PlanarBandHeader header{0, 0, 10, 1, 1, 0};
    ASSERT_EQ(raster::BuildPlanarBand(header, &band), kOk);
    band[raster::kBandHeaderBytes] = 0x80;
    // Bit by bit 0x7F is column 8 white, column 9 ink and six padding bits set. The writer must
    // clear the padding, which leaves 0x40 in the file.
    band[raster::kBandHeaderBytes + 1] = 0x7F;
    ASSERT_EQ(hand.Push(engine::MakeOpWord(GraphicalOp::PlanarBand), band), kOk);
    ASSERT_EQ(hand.Push(engine::MakeOpWord(GraphicalOp::EndPage), {}), kOk);
    ASSERT_EQ(hand.Close(), kOk);
    // The page end adds a form feed and *l0H, and closing the file adds the last form feed.
    EXPECT_EQ(Text(hand.bytes()),
              "\x1b"
              "E\x1b*t300R\x1b*r0A\x1b*b2W\x80\x40\x1b*rB\f\x1b*l0H\f");
  }
  {
    SCOPED_TRACE("without PCLFF nothing before or after; PCLMPAGE off declares no page ends");
    env_.Set("PCLFF", "OFF");
    env_.Set("PCLMPAGE", "off");
    testkit::HandExport hand(env_, formats::pclWriterDriver, "PCX", "PCL");
    ASSERT_EQ(hand.Open(10, 1), kOk);
    // A single operator is declared and the zero word after it ends the list.
    EXPECT_EQ(engine::OpNumber(hand.dst()->declaredOps[0].opWord), 20);
    EXPECT_EQ(hand.dst()->declaredOps[1].opWord, 0);
    ASSERT_EQ(hand.Rows(0, 1, ink, true), kOk);
    ASSERT_EQ(hand.Close(), kOk);
    // The same row as above, but without the reset at the front and the form feeds at the end.
    EXPECT_EQ(Text(hand.bytes()), "\x1b*t300R\x1b*r0A\x1b*b2W\x80\x40\x1b*rB");
    env_.Set("PCLFF", nullptr);
    env_.Set("PCLMPAGE", nullptr);
  }
}

TEST_F(PclWriterTest, CompressionCutsRowsIntoSegmentsOfInk) {
  env_.Set("PCLCOMP", "ON");
  struct Case {
    const char* name;
    std::vector<int> inkBytes;
    uint16_t pitch;
    std::string row;
  };
  // Each row first moves down by its own height, and a white row stops there. Before each segment
  // the cursor goes back up, because the raster row then sent moves it down again; it thus ends
  // below the row however many segments there are. Horizontal positions are absolute: byte 2 is at
  // 2 * 8 = 16 dots, and at 75 dpi byte 1 is at 8 * 4 = 32. Gaps of 17 white bytes stay inside a
  // segment, while 37 split it.
  const Case cases[] = {
      {"a gap of 37 white bytes: two segments",
       {2, 40},
       847,
       "\x1b*p+1Y\x1b*p16X\x1b*p-1Y\x1b*r1A\x1b*b1W\xff\x1b*rB\x1b*p320X\x1b*p-1Y\x1b*r1A\x1b*"
       "b1W\xff\x1b*rB"},
      {"a gap of 17: one segment of 19 bytes",
       {2, 20},
       847,
       "\x1b*p+1Y\x1b*p16X\x1b*p-1Y\x1b*r1A\x1b*b19W\xff" + std::string(17, '\0') + "\xff\x1b*rB"},
      {"a white row only moves", {}, 847, "\x1b*p+1Y"},
      {"at 75 dpi the moves are 4 dots a pixel",
       {1},
       3387,
       "\x1b*p+4Y\x1b*p32X\x1b*p-4Y\x1b*r1A\x1b*b1W\xff\x1b*rB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> bytes = c.inkBytes;
    // The picture is 41 bytes wide, so byte 40 of the first case is the last one of the row.
    const testkit::Image image = testkit::BilevelImage(41 * 8, 1, [&bytes](int32_t x, int32_t) {
      return std::find(bytes.begin(), bytes.end(), x / 8) != bytes.end();
    });
    testkit::HandExport hand(env_, formats::pclWriterDriver, "PCX", "PCL", c.pitch);
    ASSERT_EQ(hand.Open(image.width, 1), kOk);
    ASSERT_EQ(hand.Rows(
                  0, 1, [&image](int32_t x, int32_t y) { return image.At(x, y) == 1; }, true),
              kOk);
    ASSERT_EQ(hand.Close(), kOk);
    const std::string file = Text(hand.bytes());
    // The first R in the file ends the resolution sequence. Everything after it, less the closing
    // form feed, is the coded row.
    const size_t start = file.find('R') + 1;
    EXPECT_EQ(file.substr(start, file.size() - 1 - start), c.row);
  }
}

// A picture written at a resolution comes back from the reader scaled to 300 dpi.
TEST_F(PclWriterTest, FilesReadBackAsWritten) {
  // The last row is all ink, so a picture that loses its final row cannot pass.
  const testkit::Image picture = testkit::BilevelImage(
      200, 90, [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 11 < 4 || y == 89; });
  struct Case {
    const char* name;
    uint16_t pitch;
    int32_t scale;
    bool compress;
    int32_t left;  // where the reader places the picture's first column
  };
  // Segments are placed with absolute horizontal moves, which count from the page's left edge and
  // not from the margin, so their pictures start at column 0. The vertical moves are relative, so
  // the top is at the margin either way.
  const Case cases[] = {{"300 dpi", 847, 1, false, kMargin},
                        {"150 dpi", 1694, 2, false, kMargin},
                        {"75 dpi", 3387, 4, false, kMargin},
                        {"300 dpi in segments", 847, 1, true, 0},
                        {"150 dpi in segments", 1694, 2, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("PCLCOMP", c.compress ? "ON" : nullptr);
    const Bytes file = Write(picture, c.pitch);
    const std::string pcl(file.begin(), file.end());
    ASSERT_EQ(Read(pcl), kOk);
    for (int32_t y = 0; y < picture.height * c.scale; ++y) {
      for (int32_t x = 0; x < picture.width * c.scale; ++x) {
        const bool ink = result_.image.At(c.left + x, kMargin + y) == 1;
        // Each source pixel must fill a block of scale x scale dots: at 75 dpi dots 4 to 7 all
        // come from pixel 1.
        ASSERT_EQ(ink, picture.At(x / c.scale, y / c.scale) == 1) << x << ", " << y;
      }
    }
    // The column just right of the picture must be white over its full height, which catches
    // padding written as ink.
    EXPECT_EQ(Window(c.left + picture.width * c.scale, kMargin, 1, picture.height * c.scale),
              std::vector<std::string>(static_cast<size_t>(picture.height * c.scale), "."));
  }
}

TEST_F(PclWriterTest, PagesInOneFileOrOneFileEach) {
  const std::string pages = "One\fTwo\fThree";
  const std::string source = env_.temp().WriteFile("pages.pcl", Bytes(pages.begin(), pages.end()));
  std::string output;
  ASSERT_EQ(testkit::RunProgram(home_, {source, env_.Path("all.pcl")}, &output), 0) << output;
  const std::string all = Text(testkit::ReadFileBytes(env_.Path("all.pcl")));
  size_t ends = 0;
  // Counts the page ends that are followed by another page. Three pages have two of them, as the
  // form feed closing the file has no *l0H after it.
  for (size_t at = all.find("\f\x1b*l0H"); at != std::string::npos;
       at = all.find("\f\x1b*l0H", at + 1))
    ++ends;
  EXPECT_EQ(ends, 2u);
  EXPECT_EQ(all.substr(0, 2),
            "\x1b"
            "E");
  EXPECT_EQ(all.back(), '\f');
  // A second output file would mean the pages had been split although PCLMPAGE was not turned off.
  EXPECT_FALSE(std::filesystem::exists(env_.Path("all2.pcl")));
  ASSERT_EQ(testkit::RunProgram(home_, {"+PCLMPAGE=OFF", source, env_.Path("each.pcl")}, &output),
            0)
      << output;
  // The first page keeps the name given, and later ones get their number before the extension.
  for (const char* name : {"each.pcl", "each2.pcl", "each3.pcl"}) {
    SCOPED_TRACE(name);
    const std::string page = Text(testkit::ReadFileBytes(env_.Path(name)));
    EXPECT_EQ(page.find("\x1b*l0H"), std::string::npos);
    // Each file must hold raster data of its own and not just the opening and closing sequences.
    EXPECT_NE(page.find("\x1b*b"), std::string::npos);
    EXPECT_EQ(page.back(), '\f');
  }
  EXPECT_FALSE(std::filesystem::exists(env_.Path("each4.pcl")));
}

TEST_F(PclWriterTest, PcxPageToPclAndBack) {
  const testkit::Image picture = testkit::BilevelImage(
      64, 40, [](int32_t x, int32_t y) { return x == y || x == 63 - y || y == 0; });
  testkit::WriteOptions options;
  // 847 is the pitch of 300 dpi, so one pixel stays one dot through both conversions and can be
  // compared without scaling.
  options.pitchX = options.pitchY = 847;
  const std::string pcx = env_.Path("page.pcx");
  ASSERT_EQ(testkit::RunWriter(env_, "PCX", picture, pcx, nullptr, options), kOk);
  std::string output;
  ASSERT_EQ(testkit::RunProgram(home_, {pcx, env_.Path("page.pcl")}, &output), 0) << output;
  ASSERT_EQ(testkit::RunProgram(home_, {env_.Path("page.pcl"), env_.Path("back.pcx")}, &output), 0)
      << output;
  testkit::ReadResult back;
  ASSERT_EQ(testkit::RunReader(env_, "PCX", testkit::FileInput(env_.Path("back.pcx")), &back), kOk);
  // What comes back is the whole page, 8.5 inches at 300 dpi, with the picture at the raster
  // margins.
  ASSERT_EQ(back.image.width, 2550);
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const engine::Rgb c = back.image.ColorAt(kMargin + x, kMargin + y);
      ASSERT_EQ(c.red < 128, picture.At(x, y) == 1) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace krpls

namespace krpls {
namespace {

// Pens of other colours than black reach the 1-bit page: a blue stroke and a black one
// drawn from a plotter file both come back as black ink, in each colour mode.
TEST_F(PclWriterTest, ColouredDrawingsReachThePage) {
  // Pen 2 draws one diagonal of a square and pen 1 the other, so a pen whose colour is lost leaves
  // two opposite corners empty.
  const std::string plot = "IN;SP2;PA1000,1000;PD5000,5000;SP1;PU;PA1000,5000;PD5000,1000;";
  const std::string source = env_.temp().WriteFile("pens.pgl", Bytes(plot.begin(), plot.end()));
  for (const char* mode : {"", "+PGLPCLCOG=C", "+PGLPCLCOG=B"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args;
    // The empty mode stands for the default and adds no argument, since an empty string would be
    // passed on as one.
    if (*mode) args.push_back(mode);
    args.insert(args.end(), {source, env_.Path("pens.pcl")});
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home_, args, &output), 0) << output;
    ASSERT_EQ(testkit::RunProgram(home_, {env_.Path("pens.pcl"), env_.Path("pens.pcx")}, &output), 0)
        << output;
    testkit::ReadResult back;
    ASSERT_EQ(testkit::RunReader(env_, "PCX", testkit::FileInput(env_.Path("pens.pcx")), &back), kOk);
    // The two strokes cross: each corner of the ink's box holds one of their ends.
    int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    for (int32_t y = 0; y < back.image.height; ++y) {
      for (int32_t x = 0; x < back.image.width; ++x) {
        // Anything at least half bright counts as paper; the rest widens the box around the ink.
        if (back.image.ColorAt(x, y).red >= 128) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    // Without ink right is still -1 and the box has no meaning, so the test stops before using it.
    ASSERT_GE(right, 0) << "no ink";
    // The box must be far wider than the search squares below, or one blob of ink could satisfy
    // several corners at once.
    ASSERT_GT(right - left, 100);
    // Looks up to 8 dots to each side, clamped to the picture, because a slanted stroke with some
    // width need not ink the exact corner of its box.
    auto inkNear = [&](int32_t cx, int32_t cy) {
      for (int32_t y = std::max(0, cy - 8); y <= std::min(back.image.height - 1, cy + 8); ++y)
        for (int32_t x = std::max(0, cx - 8); x <= std::min(back.image.width - 1, cx + 8); ++x)
          if (back.image.ColorAt(x, y).red < 128) return true;
      return false;
    };
    EXPECT_TRUE(inkNear(left, top) && inkNear(right, bottom)) << "the blue stroke";
    EXPECT_TRUE(inkNear(left, bottom) && inkNear(right, top)) << "the black stroke";
  }
}

}  // namespace
}  // namespace krpls
