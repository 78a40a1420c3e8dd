// GEM metafiles: files built record by record and read, the writer's records taken
// apart, round trips through both for each flavour, and pictures drawn by our
// rasterizer. No outside program reads these files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/metafile/gem_meta_format.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "vector/rasterizer.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::FilterTestEnv;
using Lines = std::vector<std::string>;

// --- Files built record by record ---

struct Header {
  // Counts the header's 16-bit words, the leading -1 included. Values other than 15 build headers
  // that are shorter or longer than the usual one.
  int16_t words = 15;
  int16_t extents[4] = {0, 0, 1000, 1000};
  // In tenths of a millimetre. Point sizes depend on it: the reader turns them into drawing units
  // by the ratio of the window's height to this height.
  int16_t pageHeight = 2794;
  int16_t window[4] = {0, 1000, 1000, 0};  // lower-left x, y, upper-right x, y
};

// Vertex words of a ring of n points about (500, 500), turned by `turn` thousandths.
std::vector<int16_t> RingWords(size_t n, int turn) {
  std::vector<int16_t> words;
  for (size_t k = 0; k < n; ++k) {
    // The angle goes once round the circle in radians. Radii of 450 and 300 alternate, so the
    // outline is a star with points from 50 to 950, and two rings with a slightly different turn
    // cross each other in very many places.
    const double a = 6.283185 * double(k) / double(n) + turn / 1000.0;
    const double r = k % 2 ? 300 : 450;
    words.push_back(static_cast<int16_t>(500 + r * std::cos(a)));
    words.push_back(static_cast<int16_t>(500 + r * std::sin(a)));
  }
  return words;
}

class GemFile {
 public:
  explicit GemFile(const Header& h = {}) {
    // Word 2 is the version, words 4 to 7 the extents, 8 and 9 the page size and 10 to 13 the
    // window. The order must match what the writer's tests expect at the same indices.
    const int16_t words[15] = {-1,           h.words,      310,          2,           h.extents[0],
                               h.extents[1], h.extents[2], h.extents[3], 2159,        h.pageHeight,
                               h.window[0],  h.window[1],  h.window[2],  h.window[3], 0};
    // Fifteen words go out even when h.words is 14, so a test of the shorter header has to remove
    // the last one itself.
    for (int i = 0; i < 15; ++i) f_.I16Le(words[i]);
    // The filler is neither zero nor the end word, so a reader that starts too early on the
    // records meets a nonsense operation number and not something it could pass over quietly.
    for (int i = 15; i < h.words; ++i) f_.U16Le(0x7777);
  }
  GemFile& Rec(uint16_t op, const std::vector<int16_t>& vertexWords,
               const std::vector<int16_t>& ints = {}, uint16_t sub = 0) {
    // The second word counts vertices, not words: {0, 64} is one vertex. vertexWords must
    // therefore have an even length, or the counts would no longer match the data and the next
    // record would be read from the wrong place.
    f_.U16Le(op)
        .U16Le(static_cast<uint16_t>(vertexWords.size() / 2))
        .U16Le(static_cast<uint16_t>(ints.size()))
        .U16Le(sub);
    for (int16_t v : vertexWords) f_.I16Le(v);
    for (int16_t v : ints) f_.I16Le(v);
    return *this;
  }
  // The end word is written on request, so a file without this call is one whose records stop
  // without it.
  GemFile& End() {
    f_.U16Le(0xFFFF);
    return *this;
  }
  [[nodiscard]] Bytes bytes() const { return f_.bytes(); }

 private:
  testkit::ByteFixture f_;
};

struct Read {
  Result result = kOk;
  testkit::ReadResult out;
  Lines items;  // after the opening op 50
};

Read ReadGem(FilterTestEnv& env, const Bytes& file, const testkit::ReadOptions& options = {}) {
  Read r;
  r.result =
      testkit::RunReader(env, "GEM", testkit::BytesInput(file, "drawing.gem"), &r.out, options);
  r.items = testkit::DescribeItems(r.out.items);
  // The opening item is dropped when it has exactly this text, so the expected lists can start
  // with what the records themselves produce. With another value it stays and makes the comparison
  // fail.
  if (!r.items.empty() && r.items.front() == "op 50: 0") r.items.erase(r.items.begin());
  return r;
}

Read ReadGem(const Bytes& file) {
  FilterTestEnv env;
  return ReadGem(env, file);
}

// A polyline alone emits no pen items, but text, fills and markers first state pen colour 1 and
// line width 1, printed as op 16 and op 17. After text the polyline states them again, since text
// has changed the pen.
TEST(GemMetafileReader, RecordsGiveTheirItems) {
  struct Case {
    const char* name;
    GemFile file;
    // A polygon prints as its point count, its bounding box and its points: "3 0 0 4 4 0 0 4 0 4
    // 4" is three points inside 0 0 to 4 4. Colours print as red, green and blue, and 32-bit
    // angles as two words, low word first.
    Lines items;
    size_t cut = 0;          // bytes taken off the end
    bool countOnly = false;  // polygons compared by their point count
  };
  // Worked values: a character is 5/8 as wide as high, rounded down, so 64 gives 40 and 30 gives
  // 18. Twelve points are 42.33 tenths of a millimetre, and 42.33 x 32767 / 2794 gives a height of
  // 496. An angle of 900 tenths becomes 16384 of 65536. A 48 % shade leaves 255 x 0.52 = 132 in
  // the components the colour lacks. Justified text of length 200 with two characters makes each
  // 100 wide. Colour components in thousandths scale to 255, so 500 gives 127.
  const Case cases[] = {
      {"a polyline",
       GemFile().Rec(6, {1, 2, 30, 40, 50, 60}),
       {"op 1: 1 2", "op 2: 30 40", "op 2: 50 60"}},
      {"one vertex is a move",
       GemFile().Rec(17, {}, {2}).Rec(6, {5, 5}),
       {"op 16: 2", "op 1: 5 5"}},
      {"a polyline after text takes the line colour and width again",
       GemFile().Rec(8, {0, 0}, {'x'}).Rec(6, {5, 5}),
       {"op 16: 1", "op 17: 1", "op 1: 0 0", "op 14: x", "op 16: 1", "op 17: 1", "op 1: 5 5"}},
      {"colour indices past the palette are the default pen",
       GemFile().Rec(17, {}, {99}).Rec(22, {}, {-3}),
       {"op 16: 1", "op 16: 1"}},
      {"text at its point",
       GemFile().Rec(8, {10, 20}, {'H', 'i'}),
       {"op 16: 1", "op 17: 1", "op 1: 10 20", "op 14: Hi"}},
      {"character height", GemFile().Rec(12, {0, 64}), {"op 8: 40 64"}},
      {"12 points on a window of 32767 units and a page of 2794",
       GemFile(Header{15, {0, 0, 1000, 1000}, 2794, {0, 32767, 1000, 0}}).Rec(107, {}, {12}),
       {"op 8: 310 496"}},
      {"a page height of 0 scales nothing",
       GemFile(Header{15, {0, 0, 10, 10}, 0, {0, 10, 10, 0}}).Rec(107, {}, {12}),
       {}},
      {"baseline angle in tenths of degrees", GemFile().Rec(13, {}, {900}), {"op 26: 16384"}},
      {"line types",
       GemFile().Rec(15, {}, {3}).Rec(15, {}, {5}).Rec(15, {}, {9}),
       {"op 29: 3", "op 29: 2", "op 29: 0"}},
      {"a line width is the width kind's",
       GemFile().Rec(16, {3, 0}).Rec(6, {0, 0, 9, 9}),
       {"op 17: 3", "op 1: 0 0", "op 2: 9 9"}},
      {"markers",
       GemFile().Rec(18, {}, {4}).Rec(19, {0, 25}).Rec(7, {1, 1, 2, 2}),
       {"op 44: 25", "op 16: 1", "op 17: 1", "op 1: 1 1", "op 45: 4 1", "op 1: 2 2", "op 45: 4 1"}},
      {"alignment",
       GemFile().Rec(39, {}, {1, 5}).Rec(39, {}, {2, 3}),
       {"op 38: 2 16", "op 38: 4 1"}},
      {"text effects pick the face",
       GemFile().Rec(21, {}, {14}).Rec(106, {}, {5}).Rec(21, {}, {2}).Rec(106, {}, {1}),
       {"op 15: 14", "op 15: 17", "op 15: 2", "op 15: 8"}},
      {"interior 2 style 4 shades the fill colour 48 %",
       GemFile().Rec(24, {}, {4}).Rec(25, {}, {3}).Rec(23, {}, {2}),
       {"op 32: 3", "op 31: 0", "op 36: 132 255 132"}},
      {"a shade density",
       GemFile().Rec(23, {}, {2}).Rec(25, {}, {4}).Rec(133, {}, {500}),
       {"op 31: 0", "op 36: 255 255 255", "op 31: 0", "op 36: 229 229 255", "op 31: 0",
        "op 36: 127 127 255"}},
      {"hatches",
       GemFile().Rec(23, {}, {3}).Rec(24, {}, {7}).Rec(23, {}, {0}),
       {"op 31: 8", "op 31: 4", "op 31: 1"}},
      {"a bar",
       GemFile().Rec(11, {0, 0, 10, 20}, {}, 1),
       {"op 16: 1", "op 17: 1", "op 3: 5 0 0 10 20 0 0 0 20 10 20 10 0 0 0"}},
      {"an arc and a pie of the same centre, radius and angles",
       GemFile()
           .Rec(11, {50, 50, 0, 0, 0, 0, 30, 0}, {0, 900}, 2)
           .Rec(11, {50, 50, 0, 0, 0, 0, 30, 0}, {0, 900}, 3),
       {"op 1: 50 50", "op 7: 0 16384 0 16384 30 30", "op 16: 1", "op 17: 1", "op 1: 50 50",
        "op 5: 0 16384 0 16384 30 30 50 50"}},
      {"a circle has no angles",
       GemFile().Rec(11, {50, 50, 0, 0, 40, 0}, {}, 4),
       {"op 16: 1", "op 17: 1", "op 1: 50 50", "op 5: 0 16384 0 0 40 40 50 50"}},
      {"justified text spreads its length",
       GemFile().Rec(12, {0, 30}).Rec(11, {5, 6, 200, 0}, {0, 0, 'A', 'B'}, 10),
       {"op 8: 18 30", "op 16: 1", "op 17: 1", "op 1: 5 6", "op 8: 100 30", "op 14: AB"}},
      {"arrows shorten the line by 3 widths and add triangles",
       GemFile().Rec(16, {2, 0}).Rec(108, {}, {1, 1}).Rec(6, {0, 0, 100, 0}),
       {"op 17: 2", "op 1: 6 0", "op 2: 94 0", "op 16: 1", "op 32: 1", "op 17: 1", "op 31: 0",
        "op 3: 4 0 -2 6 2 0 0 6 2 6 -2 0 0", "op 31: 0", "op 17: 2", "op 32: 1", "op 16: 1",
        "op 32: 1", "op 17: 1", "op 31: 0", "op 3: 4 93 -2 100 3 100 0 93 -2 93 3 100 0",
        "op 31: 0", "op 17: 2", "op 32: 1"}},
      {"a Bezier segment cut short ends the path",
       GemFile().Rec(11, {0, 0}, {}, 13).Rec(6, {0, 0, 5, 5, 9, 9}, {1}),
       {"op 1: 0 0"}},
      {"Bezier paths",
       GemFile().Rec(11, {0, 0}, {}, 13).Rec(6, {0, 0, 1, 1, 2, 1, 3, 0, 8, 8, 9, 9}, {1, 0, 2}),
       {"op 1: 0 0", "op 19: 0 0 1 1 2 1 3 0", "op 1: 8 8", "op 2: 9 9"}},
      {"RGB colours",
       GemFile().Rec(138, {}, {1000, 0, 500}, 2).Rec(6, {0, 0, 4, 4}),
       {"op 30: 255 0 127", "op 1: 0 0", "op 2: 4 4"}},
      {"a perimeter turned off fills with the fill colour",
       GemFile().Rec(104, {}, {0}).Rec(9, {0, 0, 4, 0, 4, 4}),
       {"op 49: 255", "op 30: 0 0 0", "op 17: 1", "op 3: 3 0 0 4 4 0 0 4 0 4 4"}},
      {"a clipped fill area",
       GemFile().Rec(139, {0, 0, 10, 0, 10, 10, 0, 10}).Rec(9, {5, 5, 20, 5, 20, 20, 5, 20}),
       {"op 16: 1", "op 17: 1", "op 33: 0", "op 1: 5 5", "op 2: 5 5", "op 2: 10 5", "op 2: 10 10",
        "op 2: 5 10", "op 34:"}},
      {"a clip polygon and a polygon too large to clip in time draw unclipped",
       GemFile().Rec(139, RingWords(3000, 0)).Rec(9, RingWords(3000, 7)),
       {"op 16: 1", "op 17: 1", "op 3: 3000"},
       0,
       true},
      {"a Bezier fill area with a second subpath draws its outline apart",
       GemFile().Rec(11, {0, 0}, {}, 13).Rec(9, {0, 0, 10, 0, 20, 20, 30, 20}, {2 << 8}),
       {"op 16: 1", "op 17: 1", "op 30: 0 0 0", "op 49: 255", "op 33: 0", "op 1: 0 0", "op 1: 10 0",
        "op 2: 20 20", "op 2: 30 20", "op 34:", "op 30: 0 0 0", "op 49: 0", "op 1: 0 0",
        "op 1: 10 0", "op 2: 20 20", "op 2: 30 20"}},
      {"records after the end word are not read", GemFile().End().Rec(6, {0, 0, 1, 1}), {}},
      {"a record cut short ends the file",
       GemFile().Rec(12, {0, 30}).Rec(6, {0, 0, 1, 1}),
       {"op 8: 18 30"},
       2},
  };
  // In Bezier mode the integers hold one flag byte for each vertex, low byte first. {1, 0, 2}
  // marks vertex 0 as the start of a curve and vertex 4 as a jump: vertices 0 to 3 form the curve,
  // 4 is a move and 5 a line. A curve flag with fewer than three vertices behind it leaves just
  // the move to its start. {2 << 8} marks vertex 1 as a jump.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.file.bytes();
    // Shortening the finished bytes leaves the counts in the last record as they were, so the
    // record promises more data than the file holds.
    bytes.resize(bytes.size() - c.cut);
    const Read r = ReadGem(bytes);
    // A record cut short is still a success: the reader keeps what came before it and drops the
    // incomplete one.
    EXPECT_EQ(r.result, kOk);
    EXPECT_EQ(r.out.fault, "");
    Lines items = r.items;
    for (std::string& line : items) {
      // Index 6 is the first digit of the count in "op 3: 3000 ...", so the search finds the space
      // behind the count and the cut removes the bounding box and the 3000 points.
      if (c.countOnly && line.rfind("op 3:", 0) == 0) line = line.substr(0, line.find(' ', 6));
    }
    EXPECT_EQ(items, c.items);
  }
}

TEST(GemMetafileReader, HeaderGivesThePage) {
  struct Case {
    const char* name;
    Header header;
    int16_t originX, originY;
    int32_t width, height;
  };
  // The window gives the page when its spans differ from those of the extents: x from -10 to 290
  // gives origin -10 and width 300, y from 20 to 300 gives origin 20 and height 280. When the
  // spans are equal the extents decide, so the second case starts at 5, 6 and not at 0, 0.
  const Case cases[] = {
      {"a window wider than the extents",
       {15, {0, 0, 100, 100}, 2794, {-10, 300, 290, 20}},
       -10,
       20,
       300,
       280},
      {"equal spans take the extents",
       {15, {5, 6, 105, 106}, 2794, {0, 100, 100, 0}},
       5,
       6,
       100,
       100},
      {"a header of 14 words steps back", {14, {0, 0, 50, 40}, 2794, {0, 40, 50, 0}}, 0, 0, 50, 40},
      {"a longer header is skipped", {18, {0, 0, 50, 40}, 2794, {0, 40, 50, 0}}, 0, 0, 50, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GemFile file(c.header);
    Bytes bytes = file.Rec(12, {0, 32}).bytes();
    // A 14-word header ends at byte 28: its fifteenth word belongs to the first record.
    if (c.header.words == 14) bytes.erase(bytes.begin() + 28, bytes.begin() + 30);
    const Read r = ReadGem(bytes);
    EXPECT_EQ(r.result, kOk);
    // This item proves that the records were found at the right byte for headers of 14, 15 and 18
    // words. A wrong start would read other words as the operation and its counts.
    EXPECT_EQ(r.items, (Lines{"op 8: 20 32"}));
    EXPECT_EQ(r.out.originX, c.originX);
    EXPECT_EQ(r.out.originY, c.originY);
    EXPECT_EQ(r.out.image.width, c.width);
    EXPECT_EQ(r.out.image.height, c.height);
    EXPECT_EQ(r.out.image.bitsPerPixel, 4);
    // The size has to be asserted before the index below, which would otherwise run past the end
    // of a shorter palette. The font list is guarded in the same way.
    ASSERT_EQ(r.out.image.palette.size(), 16u);
    EXPECT_EQ(r.out.image.palette[13], (engine::Rgb{0x00, 0xAA, 0xAA}));
    ASSERT_EQ(r.out.fonts.size(), 17u);
    // The last face is the one that the text effects case reaches: face 14 with effects 5 becomes
    // face 17.
    EXPECT_EQ(r.out.fonts[16], (std::pair<int16_t, std::string>{17, "Dutch 801 Bold Ital"}));
  }
}

TEST(GemMetafileReader, BrokenFilesAndCancelGiveTheirCodes) {
  Bytes notGem = GemFile().bytes();
  // The first word is -1 in a valid file. Changing its low byte is enough for the file to be
  // refused as a foreign format.
  notGem[0] = 0xFE;
  // 29 bytes are one short of fifteen words. The first word is still -1 here, so the mark alone
  // does not make a file acceptable.
  const Bytes shortHeader(29, 0xFF);
  for (const Bytes& file : {notGem, shortHeader}) {
    const Read r = ReadGem(file);
    EXPECT_EQ(r.result, kErrSourceFlavor);
  }
  FilterTestEnv env;
  testkit::ReadOptions options;
  options.abortAfterPolls = 0;
  // The file is readable in itself, so the code has to come from the cancel request in the
  // options.
  EXPECT_EQ(ReadGem(env, GemFile().Rec(6, {0, 0, 1, 1}).bytes(), options).result, kErrUserAbort);
}

TEST(GemMetafileReader, RecordsEndingBeforeTheEndWordKeepWhatTheyDraw) {
  const GemFile drawn = GemFile().Rec(6, {0, 0, 10, 10});
  const Bytes noEnd = drawn.bytes();
  // 46 bytes: 30 for the header, 8 for the record's four leading words and 8 for two vertices.
  const uint32_t all = uint32_t(noEnd.size());
  // Rec changes the object it is called on, so a copy is extended and drawn stays as the common
  // start of the three files.
  Bytes cut = GemFile(drawn).Rec(6, {20, 20, 30, 30}).bytes();
  cut.resize(cut.size() - 3);
  const struct {
    const char* label;
    Bytes file;
    // Byte ranges, start and end. Without an end word the range is empty and lies at the end of
    // the file, 46 to 46. The cut file has 46 + 16 - 3 = 59 bytes, and its range runs from the
    // start of the broken record to the end, 46 to 59.
    std::vector<std::pair<uint32_t, uint32_t>> damaged;
  } cases[] = {
      {"whole", GemFile(drawn).End().bytes(), {}},
      {"no end word", noEnd, {{all, all}}},
      {"cut inside a record", cut, {{all, uint32_t(cut.size())}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Read r = ReadGem(c.file);
    ASSERT_EQ(r.result, kOk);
    // The damaged files must draw exactly what the whole file draws, so the broken record may not
    // leave a partial line behind.
    EXPECT_EQ(r.items, ReadGem(GemFile(drawn).End().bytes()).items);
    EXPECT_EQ(r.out.damaged, c.damaged);
    EXPECT_EQ(r.out.notices.size(), c.damaged.size());
  }
}

// Every pattern style gives a pattern the rasterizer can fill with.
TEST(GemMetafileReader, PatternStylesComeFromTheResourceFile) {
  for (int16_t style = 9; style <= 25; ++style) {
    SCOPED_TRACE(style);
    FilterTestEnv env;
    // Record 23 selects the pattern interior before record 24 picks the style within it, so the
    // style has a pattern to produce.
    const Read r = ReadGem(env, GemFile().Rec(23, {}, {2}).Rec(24, {}, {style}).bytes());
    ASSERT_EQ(r.result, kOk);
    const testkit::Item* pattern = nullptr;
    for (const testkit::Item& item : r.out.items) {
      // The last pattern item wins, since the first record may already produce one before the
      // style is known. The pointer goes into r.out.items and is valid as long as r lives.
      if (engine::IsOp(item.op, GraphicalOp::FillPattern)) pattern = &item;
    }
    ASSERT_NE(pattern, nullptr);
    engine::FillPatternRecord record;
    ASSERT_EQ(engine::ReadFillPattern(pattern->payload, &record), kOk);
    // The height is part of the pattern's data, not a constant: style 15 has 16 rows and the other
    // styles in this range have 8.
    EXPECT_EQ(record.rows, style == 15 ? 16 : 8);
    vector::RasterFillPattern raster;
    EXPECT_EQ(vector::BuildUserFillPattern(record, &raster), kOk);
  }
}

TEST(GemMetafileReader, GradientsFillInSteps) {
  struct Case {
    const char* name;
    std::initializer_list<int16_t> geometry;  // steps, g1 to g8
    const char* steps = nullptr;              // GEMGRADFILL
    size_t polygons;
  };
  // A gradient of n steps draws n + 1 polygons. A negative count takes GEMGRADFILL, so "4" gives
  // five. Zero is raised to one step and gives two, and so does a zero in g2, which would
  // otherwise be a division by zero, whatever count was asked for.
  const Case cases[] = {
      {"two steps", {2, 1, 1, 0, 1, 0, 1, 1, 1}, nullptr, 3},
      {"the default steps", {-1, 1, 1, 0, 1, 0, 1, 1, 1}, "4", 5},
      {"a step count of 0 is one step", {0, 1, 1, 0, 1, 0, 1, 1, 1}, nullptr, 2},
      {"a zero denominator is one step", {7, 1, 0, 0, 1, 0, 1, 1, 1}, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    if (c.steps) env.Set("GEMGRADFILL", c.steps);
    GemFile file;
    // After the leading 4 come four colours of three words, in thousandths. The second is white,
    // and it has to be the fill of the last polygon in each case, however many steps lie between.
    file.Rec(141, {}, {4, 0, 0, 0, 1000, 1000, 1000, 0, 0, 0, 0, 0, 0});
    const Bytes bytes =
        file.Rec(140, {0, 0, 10, 0}, c.geometry).Rec(9, {0, 0, 10, 0, 10, 10}).bytes();
    const Read r = ReadGem(env, bytes);
    ASSERT_EQ(r.result, kOk);
    size_t polygons = 0;
    std::string lastFill;
    for (const std::string& line : r.items) {
      if (line.rfind("op 3:", 0) == 0) ++polygons;
      if (line.rfind("op 36:", 0) == 0) lastFill = line;
    }
    EXPECT_EQ(polygons, c.polygons);
    EXPECT_EQ(lastFill, "op 36: 255 255 255");
  }
  // Two steps of a shift by 10: the last polygon moved 10 to the right.
  const Read r = ReadGem(GemFile()
                             .Rec(140, {0, 0, 10, 0}, {2, 1, 1, 0, 1, 0, 1, 1, 1})
                             .Rec(9, {0, 0, 10, 0, 10, 10})
                             .bytes());
  // back() on an empty vector is undefined, so an empty result has to stop the test here.
  ASSERT_FALSE(r.items.empty());
  EXPECT_EQ(r.items.back(), "op 3: 3 10 0 20 10 10 0 20 0 20 10");
}

// --- The writer ---

struct GemRecord {
  uint16_t op = 0, sub = 0;
  std::vector<int16_t> vertexWords, ints;
  // The defaulted comparison covers operation, sub-operation and both word lists, so whole record
  // lists can be compared in one step.
  friend bool operator==(const GemRecord&, const GemRecord&) = default;
};

struct Written {
  Bytes bytes;
  std::vector<int16_t> header;  // 24 words
  std::vector<GemRecord> records;
  // True when the end word was found and nothing follows it.
  bool ended = false;
  Result processed = kOk;
  uint8_t depth = 0;
  std::vector<uint16_t> declared;  // operator numbers
};

// Takes the file apart without using the reader, so a mistake that reader and writer share would
// still show in the record tests. It stops at the end word. When the data runs out first, ended
// stays false.
void Decode(Written* w) {
  core::ByteCursor c(w->bytes);
  for (int i = 0; i < 24; ++i) w->header.push_back(c.I16Le());
  while (c.ok() && c.remaining() >= 2) {
    GemRecord rec;
    rec.op = c.U16Le();
    if (rec.op == 0xFFFF) {
      w->ended = c.remaining() == 0;
      return;
    }
    // The two declarators are evaluated from left to right, so n takes the vertex count and m the
    // integer count, in file order.
    const uint16_t n = c.U16Le(), m = c.U16Le();
    rec.sub = c.U16Le();
    for (int i = 0; i < 2 * n; ++i) rec.vertexWords.push_back(c.I16Le());
    for (int i = 0; i < m; ++i) rec.ints.push_back(c.I16Le());
    // A record that ran past the end of the data would hold made-up words, so it is left out.
    if (c.ok()) w->records.push_back(rec);
  }
}

struct Setting {
  const char* key;
  const char* value;
};

Written Write(const testkit::OpStream& stream, std::vector<Setting> settings = {},
              int32_t width = 1000, int32_t height = 1000,
              std::vector<engine::DeclaredOp> sourceOps = {}) {
  FilterTestEnv env;
  for (const Setting& s : settings) env.Set(s.key, s.value);
  testkit::HandExport out(env, gemMetafileWriterDriver, "TST", "GEM");
  out.src()->flags = engine::kHeaderVector;
  // A zero operator word ends the list, and it has to be added before data() is taken, because
  // push_back may move the elements.
  sourceOps.push_back({0, 0});
  out.src()->declaredOps = sourceOps.data();
  Written w;
  EXPECT_EQ(out.Open(width, height, 4), kOk);
  // Depth and declared operators are read after Open, when the writer has set them for the chosen
  // flavour.
  w.depth = out.dst()->bitsPerPixel;
  for (const engine::DeclaredOp* op = out.dst()->declaredOps; op && op->opWord; ++op) {
    w.declared.push_back(engine::OpNumber(op->opWord));
  }
  // The result is stored and not checked, since some callers expect an error here.
  w.processed = out.PushItems(stream.items());
  EXPECT_EQ(out.Close(), kOk);
  // sourceOps is destroyed when this function returns, so the source header may not go on pointing
  // into it.
  out.src()->declaredOps = nullptr;
  // The bytes are fetched after Close, when the file is complete with its end word.
  w.bytes = out.bytes();
  Decode(&w);
  return w;
}

// The records between the defaults (15, and the Bezier switch in the Bezier flavours)
// and the Bezier flavours' closing switch.
std::vector<GemRecord> Body(const Written& w, size_t defaults = 15) {
  // More than 15 defaults means that the Bezier switch was written too, and then the last record
  // is the switch turned off again, which does not belong to the body either.
  const size_t end = w.records.size() - (defaults > 15 ? 1 : 0);
  std::vector<GemRecord> body;
  for (size_t i = defaults; i < end; ++i) body.push_back(w.records[i]);
  return body;
}

GemRecord Rec(uint16_t op, std::vector<int16_t> vertexWords, std::vector<int16_t> ints = {},
              uint16_t sub = 0) {
  // The arguments follow the order of GemFile::Rec, with sub last, while the struct holds sub in
  // second place.
  return {op, sub, std::move(vertexWords), std::move(ints)};
}

bool HasOp(const std::vector<uint16_t>& ops, uint16_t op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

TEST(GemMetafileWriter, FlavoursFromTheSetting) {
  struct Case {
    const char* flavour;
    std::vector<engine::DeclaredOp> sourceOps;
    int16_t version;
    uint8_t depth;
    bool bezier;  // the Bezier switch records
    bool sets;    // op 34 declared
  };
  const engine::DeclaredOp curves{engine::MakeOpWord(GraphicalOp::CubicCurve), 0};
  // The name is compared with its case: "ventura" gives the same result as no setting. For Ventura
  // the source decides as well: without a declared cubic curve it writes no Bezier switch and does
  // not declare polygon sets.
  const Case cases[] = {
      {nullptr, {}, 310, 4, false, false},       {"ventura", {}, 310, 4, false, false},
      {"Ventura", {curves}, 101, 3, true, true}, {"Ventura", {}, 101, 3, false, false},
      {"Artline 1.0", {}, 310, 10, true, true},  {"Artline 2.0", {}, 400, 4, true, true},
      {"Draw Plus 3.0", {}, 400, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour ? c.flavour : "none");
    std::vector<Setting> settings;
    if (c.flavour) settings.push_back({"GEMFLAV", c.flavour});
    const Written w = Write(testkit::OpStream(), settings, 1000, 1000, c.sourceOps);
    ASSERT_EQ(w.processed, kOk);
    ASSERT_EQ(w.header.size(), 24u);
    EXPECT_EQ(w.header[0], -1);
    EXPECT_EQ(w.header[1], 24);
    EXPECT_EQ(w.header[2], c.version);
    EXPECT_EQ(w.depth, c.depth);
    EXPECT_TRUE(w.ended);
    EXPECT_EQ(HasOp(w.declared, 34), c.sets);
    // The two switches share operation and sub-operation and differ in the vertex: one vertex
    // turns Bezier mode on, none turns it off.
    const GemRecord on = Rec(11, {0, 0}, {}, 13), off = Rec(11, {}, {}, 13);
    EXPECT_EQ(std::find(w.records.begin(), w.records.end(), on) != w.records.end(), c.bezier);
    // The closing switch must be the very last record, while the opening one may stand anywhere
    // among the defaults.
    EXPECT_EQ(!w.records.empty() && w.records.back() == off, c.bezier);
  }
}

TEST(GemMetafileWriter, ItemsBecomeRecords) {
  struct Case {
    const char* name;
    testkit::OpStream stream;
    std::vector<GemRecord> body;
  };
  testkit::OpStream polyline;
  polyline.Point(GraphicalOp::MoveTo, 0, 0);
  for (int16_t i = 1; i <= 249; ++i) polyline.Point(GraphicalOp::LineTo, i, 0);
  std::vector<GemRecord> polylineRecords;
  // A move and 249 lines make 250 points, and a record takes up to 101. Neighbouring records
  // repeat the shared point so that the line has no gap: 0 to 100, 100 to 200, then 200 to 249
  // with 50 points.
  for (auto [from, count] : {std::pair{0, 101}, {100, 101}, {200, 50}}) {
    GemRecord r = Rec(6, {});
    for (int i = 0; i < count; ++i)
      r.vertexWords.insert(r.vertexWords.end(), {int16_t(from + i), 0});
    polylineRecords.push_back(r);
  }
  engine::Payload text;
  EXPECT_EQ(engine::BuildText("AB", &text), kOk);
  // One item often needs several records. A pen colour goes into the line, text and fill colours.
  // For the styled outline the perimeter is turned off, the area filled, its points drawn as a
  // polyline and the perimeter turned on again. An arc takes its centre from the move before it,
  // while a pie carries its own. The quarter turn 0x40000000 becomes 900 tenths of a degree, and
  // two zero angles mean the complete ellipse, which is written without angles.
  const Case cases[] = {
      {"a move and 249 lines", polyline, polylineRecords},
      {"line style 4 is line type 3",
       testkit::OpStream().Word(GraphicalOp::LineStyle, 4),
       {Rec(15, {}, {3})}},
      {"justified text",
       testkit::OpStream()
           .Point(GraphicalOp::MoveTo, 7, 8)
           .Point(GraphicalOp::CharSize, 100, 200)
           .Add(engine::MakeOpWord(GraphicalOp::Text), text),
       {Rec(12, {0, 200}), Rec(11, {7, 8, 200, 200}, {1, 1, 'A', 'B'}, 10)}},
      {"a pen colour is the line and text colour",
       testkit::OpStream().Word(GraphicalOp::PenColorIndex, 3),
       {Rec(17, {}, {3}, 5), Rec(22, {}, {3}), Rec(25, {}, {3})}},
      {"a line width is odd",
       testkit::OpStream().Add(engine::MakeOpWord(GraphicalOp::LineWidth), {4, 0}),
       {Rec(16, {5, 0})}},
      {"a hollow fill",
       testkit::OpStream().Word(GraphicalOp::FillStyle, 1),
       {Rec(23, {}, {0}), Rec(24, {}, {0})}},
      {"a styled outline is drawn after the fill",
       testkit::OpStream()
           .Word(GraphicalOp::LineStyle, 2)
           .Poly(GraphicalOp::Polygon, {{0, 0}, {5, 0}, {5, 5}}),
       {Rec(15, {}, {5}), Rec(104, {}, {0}), Rec(9, {0, 0, 5, 0, 5, 5}), Rec(6, {0, 0, 5, 0, 5, 5}),
        Rec(104, {}, {1})}},
      {"a quarter arc",
       testkit::OpStream()
           .Point(GraphicalOp::MoveTo, 50, 60)
           .Add(engine::MakeOpWord(GraphicalOp::Arc), {0, 0, 0, 0, 0, 0, 0, 0x40, 30, 0, 20, 0}),
       {Rec(11, {50, 60, 30, 20}, {0, 900}, 6)}},
      {"a complete ellipse",
       testkit::OpStream().Add(engine::MakeOpWord(GraphicalOp::Pie),
                               {0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 20, 0, 50, 0, 60, 0}),
       {Rec(11, {50, 60, 30, 20}, {}, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = Write(c.stream);
    ASSERT_EQ(w.processed, kOk);
    EXPECT_TRUE(w.ended);
    EXPECT_EQ(Body(w), c.body);
  }
}

TEST(GemMetafileWriter, RgbColoursNeedAFlavourWithThem) {
  const testkit::OpStream stream = testkit::OpStream().Colour(GraphicalOp::LineColor, {255, 0, 0});
  // The default flavour has no RGB records, so the item is refused and not replaced by a near
  // palette colour.
  EXPECT_EQ(Write(stream).processed, kErrInvalidOp);
  const Written plus = Write(stream, {{"GEMFLAV", "Draw Plus 3.0"}});
  EXPECT_EQ(plus.processed, kOk);
  EXPECT_EQ(Body(plus, 16),
            (std::vector<GemRecord>{Rec(138, {}, {1000, 0, 0}, 2), Rec(138, {}, {1000, 0, 0}, 1)}));
  const Written ventura = Write(stream, {{"GEMFLAV", "Ventura"}});
  EXPECT_EQ(ventura.processed, kOk);
  const std::vector<int16_t> escape = {1000, 0, 0, 300};
  // Ventura writes palette index 2 first and then an escape that repeats the operation number, 17,
  // 22 or 25, with the exact colour in thousandths. Body uses its default of 15 here, since no
  // curves were declared and there is no switch to leave out.
  EXPECT_EQ(Body(ventura),
            (std::vector<GemRecord>{Rec(17, {}, {2}, 5), Rec(5, {}, {17, 1000, 0, 0, 300}, 18500),
                                    Rec(22, {}, {2}), Rec(5, {}, {22, 1000, 0, 0, 300}, 18500),
                                    Rec(25, {}, {2}), Rec(5, {}, {25, 1000, 0, 0, 300}, 18500)}));
}

TEST(GemMetafileWriter, PageFollowsThePicture) {
  struct Case {
    const char* flavour;
    int32_t width, height;
    int16_t w6, w7, w8, w9;
  };
  // The window is the drawing's extent; the page is the part of the flavour's page it fills.
  const Case cases[] = {
      {"Draw", 3000, 1000, 20000, 6666, 2538, 846},
      {"Draw", 1000, 2000, 10000, 20000, 1269, 2538},
      {"Artline 2.0", 1000, 1000, 17000, 17000, 2158, 2157},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Written w = Write(testkit::OpStream(), {{"GEMFLAV", c.flavour}}, c.width, c.height);
    ASSERT_EQ(w.header.size(), 24u);
    EXPECT_EQ(w.header[6], c.w6);
    EXPECT_EQ(w.header[7], c.w7);
    EXPECT_EQ(w.header[8], c.w8);
    EXPECT_EQ(w.header[9], c.w9);
    // Words 11 and 12 are the window's lower-left y and upper-right x, so the window starts at
    // zero and spans the same size as the extents.
    EXPECT_EQ(w.header[11], c.w7);
    EXPECT_EQ(w.header[12], c.w6);
  }
}

TEST(GemMetafileWriter, BezierFlavoursWriteSetsCurvesAndTints) {
  engine::Payload curve;
  ASSERT_EQ(
      engine::BuildCubicCurve(engine::kFormatI16, {{{10, 0}, {12, 5}, {14, 5}, {16, 0}}}, &curve),
      kOk);
  const uint16_t curveOp = engine::MakeOpWord(GraphicalOp::CubicCurve);
  struct Case {
    const char* name;
    const char* flavour;
    testkit::OpStream stream;
    std::vector<GemRecord> body;
  };
  // The flag bytes in the first case are 40, 8, 9, 16, 16 and 12: first point, line point, curve
  // start, two control points and last point. Point 10, 0 appears twice, as the end of the line
  // and as the start of the curve. The pen colour between them writes no record, as it would tear
  // the set apart. A tint index is 16 + 63 x base + step, so 16 + 63 x 2 + 10 is step 10 of colour
  // 2.
  const Case cases[] = {
      {"a polygon set gathers its points and flags",
       "Artline 2.0",
       testkit::OpStream()
           .Word(GraphicalOp::BeginPolygonSet, 0)
           .Point(GraphicalOp::MoveTo, 0, 0)
           .Point(GraphicalOp::LineTo, 10, 0)
           .Add(curveOp, curve)
           .Word(GraphicalOp::PenColorIndex, 3)
           .Add(engine::MakeOpWord(GraphicalOp::EndPolygonSet), {}),
       {Rec(9, {0, 0, 10, 0, 10, 0, 12, 5, 14, 5, 16, 0}, {40 | 8 << 8, 9 | 16 << 8, 16 | 12 << 8},
            13)}},
      {"an empty set leaves nothing",
       "Artline 2.0",
       testkit::OpStream()
           .Word(GraphicalOp::BeginPolygonSet, 0)
           .Add(engine::MakeOpWord(GraphicalOp::EndPolygonSet), {}),
       {}},
      {"a curve outside a set",
       "Pres. Team 2.0",
       testkit::OpStream().Add(curveOp, curve),
       {Rec(6, {10, 0, 12, 5, 14, 5, 16, 0}, {41, 12 << 8}, 13)}},
      {"a tint is its base colour and a shade",
       "Artline 1.0",
       testkit::OpStream().Word(GraphicalOp::FillColorIndex, 16 + 63 * 2 + 10),
       {Rec(25, {}, {2}), Rec(23, {}, {2}, 13), Rec(24, {}, {2}, 13), Rec(133, {}, {824}, 13)}},
      // The shade counts from the base colour's own component, not from black.
      {"a tint of grey",
       "Artline 1.0",
       testkit::OpStream().Word(GraphicalOp::FillColorIndex, 16 + 63 * 8),
       {Rec(25, {}, {8}), Rec(23, {}, {2}, 13), Rec(24, {}, {2}, 13), Rec(133, {}, {977}, 13)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = Write(c.stream, {{"GEMFLAV", c.flavour}});
    ASSERT_EQ(w.processed, kOk);
    EXPECT_EQ(Body(w, 16), c.body);
  }
  // Ventura with curves fills with Bezier flags, which read back as one plain subpath.
  const std::vector<engine::DeclaredOp> curves{{engine::MakeOpWord(GraphicalOp::CubicCurve), 0}};
  const testkit::OpStream triangle =
      testkit::OpStream().Poly(GraphicalOp::Polygon, {{0, 0}, {9, 0}, {9, 9}});
  const Written ventura = Write(triangle, {{"GEMFLAV", "Ventura"}}, 1000, 1000, curves);
  EXPECT_EQ(Body(ventura, 16),
            (std::vector<GemRecord>{Rec(9, {0, 0, 9, 0, 9, 9}, {40 | 8 << 8, 12}, 13)}));
  const Read filled = ReadGem(ventura.bytes);
  // The iterator end() - 5 below is valid only with at least five items.
  ASSERT_GE(filled.items.size(), 5u);
  EXPECT_EQ(Lines(filled.items.end() - 5, filled.items.end()),
            (Lines{"op 33: 0", "op 1: 0 0", "op 2: 9 0", "op 2: 9 9", "op 34:"}));
  // The tint reads back as the shade of its base colour.
  const Read r = ReadGem(Write(cases[3].stream, {{"GEMFLAV", "Artline 1.0"}}).bytes);
  ASSERT_EQ(r.result, kOk);
  ASSERT_FALSE(r.items.empty());
  EXPECT_EQ(r.items.back(), "op 36: 255 44 44");
}

TEST(GemMetafileWriter, FailuresGiveTheirCodes) {
  const testkit::OpStream stream =
      testkit::OpStream().Point(GraphicalOp::MoveTo, 0, 0).Point(GraphicalOp::LineTo, 5, 5);
  {
    FilterTestEnv env;
    testkit::HandExport out(env, gemMetafileWriterDriver, "TST", "GEM", engine::kDefaultPitch, 60);
    out.src()->flags = engine::kHeaderVector;
    ASSERT_EQ(out.Open(100, 100, 4), kOk);
    // Open succeeds in spite of the small limit given above, so the failed write has to be
    // reported while the items are pushed.
    EXPECT_EQ(out.PushItems(stream.items()), kErrWrite);
  }
  FilterTestEnv env;
  testkit::HandExport out(env, gemMetafileWriterDriver, "TST", "GEM");
  out.src()->flags = engine::kHeaderVector;
  ASSERT_EQ(out.Open(100, 100, 4), kOk);
  // A progress callback that returns non-zero cancels. It is set after Open, so that the cancel
  // falls into the items and not into the opening.
  out.dst()->progress = [](engine::ConversionStatus*) { return 1; };
  EXPECT_EQ(out.PushItems(stream.items()), kErrUserAbort);
  out.dst()->progress = nullptr;
}

TEST(GemMetafileWriter, PhysicalSizeIsKeptInTwoThousandthsOfAnInch) {
  FilterTestEnv env;
  env.Set("GEMW", "1");
  testkit::HandExport out(env, gemMetafileWriterDriver, "TST", "GEM");
  out.src()->flags = engine::kHeaderVector;
  ASSERT_EQ(out.Open(900, 1800, 4), kOk);  // 3 x 6 inches at a pitch of 847
  // The size is converted by the ratio of the pitches: 900 x 847 / 127 is 6002.4 and 1800 x 847 /
  // 127 is 12004.7, both rounded down. Exact inches would give 6000 and 12000, but 847 is itself a
  // rounded pitch.
  EXPECT_EQ(out.dst()->width, 6002);
  EXPECT_EQ(out.dst()->height, 12004);
  EXPECT_EQ(out.dst()->pitchX, 127);
}

// What the writer makes of a picture reads back as the same drawing in every flavour.
TEST(GemMetafileWriter, EveryFlavourReadsBack) {
  for (const char* flavour :
       {"Draw", "Artline 1.0", "Ventura", "Artline 2.0", "Pres. Team 2.0", "Draw Plus 3.0"}) {
    SCOPED_TRACE(flavour);
    FilterTestEnv env;
    // RGB colours serve for the flavours with a palette too, because ExportOperatorStream stands
    // between this stream and the writer. Pushed directly, as in the RGB test above, the same line
    // colour is refused by the default flavour.
    testkit::OpStream stream;
    stream.Colour(GraphicalOp::LineColor, {0, 0, 0})
        .Colour(GraphicalOp::FillColor, {0, 0, 0})
        .Word(GraphicalOp::FillStyle, 0)
        .Point(GraphicalOp::MoveTo, 100, 100)
        .Point(GraphicalOp::LineTo, 900, 100)
        .Point(GraphicalOp::LineTo, 900, 300)
        .Poly(GraphicalOp::Polygon, {{100, 500}, {500, 500}, {500, 900}, {100, 900}});
    const std::string path = env.Path("drawing.gem");
    ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 1000, 1000, "GEM", path,
                                              {{"GEMFLAV", flavour}}));
    testkit::Image expected, actual;
    // The same stream drawn without a file gives the expected picture, so a difference comes from
    // the way through the GEM file.
    ASSERT_TRUE(testkit::RenderOperatorStream(env, stream, 1000, 1000, &expected));
    ASSERT_TRUE(testkit::RenderWithEngine(env, path, "GEM", &actual));
    // The file's page is the flavour's, larger than the drawing: compared where the ink lies.
    EXPECT_TRUE(testkit::SimilarDrawing(expected, actual));
  }
}

// Drawn back by our rasterizer: a wide drawing keeps its proportion, and a fill without
// a pen (as glyph outlines come) keeps its own colour when the pen changes.
TEST(GemMetafileWriter, DrawingsReadBackAsDrawn) {
  FilterTestEnv env;
  testkit::OpStream wide;
  wide.Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Point(GraphicalOp::MoveTo, 0, 0)
      .Point(GraphicalOp::LineTo, 3999, 0)
      .Point(GraphicalOp::LineTo, 3999, 999)
      .Point(GraphicalOp::LineTo, 0, 999)
      .Point(GraphicalOp::LineTo, 0, 0);
  const std::string widePath = env.Path("wide.gem");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, wide, 4000, 1000, "GEM", widePath));
  testkit::Image actual;
  ASSERT_TRUE(testkit::RenderWithEngine(env, widePath, "GEM", &actual));
  const testkit::InkBox box = testkit::InkBoxOf(actual);
  // An empty box would make the ratio below a division by zero.
  ASSERT_FALSE(box.empty());
  EXPECT_NEAR(double(box.width()) / box.height(), 4.0, 0.2);
  // The page is checked as well as the ink: a page of the wrong shape could still hold a drawing
  // with the right proportion.
  EXPECT_NEAR(double(actual.width) / actual.height, 4.0, 0.2);

  testkit::OpStream glyph;
  glyph.Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Word(GraphicalOp::FillStyle, 0)
      .Word(GraphicalOp::LineVisibility, 255)
      .Colour(GraphicalOp::LineColor, {255, 255, 255})
      .Poly(GraphicalOp::Polygon, {{100, 100}, {900, 100}, {900, 900}, {100, 900}});
  const std::string glyphPath = env.Path("glyph.gem");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, glyph, 1000, 1000, "GEM", glyphPath));
  testkit::Image expected;
  ASSERT_TRUE(testkit::RenderOperatorStream(env, glyph, 1000, 1000, &expected));
  ASSERT_TRUE(testkit::RenderWithEngine(env, glyphPath, "GEM", &actual));
  EXPECT_TRUE(testkit::SimilarInk(expected, actual));
}

// A file built here, drawn by our rasterizer, against the picture the same shapes give.
TEST(GemMetafileReader, FilesDrawAsTheirShapes) {
  FilterTestEnv env;
  // The order matters: the bar comes before the width record and keeps an outline of width 1,
  // while the line and the circle after it are drawn 9 wide. The shapes below change the width at
  // the same place.
  const Bytes file = GemFile(Header{15, {0, 0, 400, 400}, 2794, {0, 400, 400, 0}})
                         .Rec(25, {}, {1})
                         .Rec(23, {}, {1})
                         .Rec(11, {40, 40, 200, 360}, {}, 1)
                         .Rec(16, {9, 0})
                         .Rec(6, {240, 40, 360, 360})
                         .Rec(11, {300, 120, 0, 0, 50, 0}, {}, 4)
                         .End()
                         .bytes();
  const std::string path = env.temp().WriteFile("shapes.gem", file);
  testkit::OpStream shapes;
  shapes.Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Word(GraphicalOp::FillStyle, 0)
      .Poly(GraphicalOp::Polygon, {{40, 40}, {40, 360}, {200, 360}, {200, 40}})
      .Add(engine::MakeOpWord(GraphicalOp::LineWidth), {9, 0})
      .Point(GraphicalOp::MoveTo, 240, 40)
      .Point(GraphicalOp::LineTo, 360, 360)
      .Point(GraphicalOp::MoveTo, 300, 120)
      .Add(engine::MakeOpWord(GraphicalOp::Pie),
           {0, 0, 0, 0x40, 0, 0, 0, 0, 50, 0, 50, 0, 44, 1, 120, 0});
  testkit::Image expected, actual;
  ASSERT_TRUE(testkit::RenderOperatorStream(env, shapes, 400, 400, &expected));
  ASSERT_TRUE(testkit::RenderWithEngine(env, path, "GEM", &actual));
  EXPECT_TRUE(testkit::SimilarInk(expected, actual));
}

}  // namespace
}  // namespace krpls::formats
