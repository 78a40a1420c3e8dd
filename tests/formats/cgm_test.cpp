// CGM reader: hand-built metafiles, element by element.
#include "formats/metafile/cgm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::CgmFile;
using testkit::FilterTestEnv;
using testkit::Item;
using testkit::ReadResult;

// A setting such as CGMMINMAX, put into the environment before the reader starts.
struct Setting {
  const char* key;
  const char* value;
};

// Each call builds its own FilterTestEnv, so the settings of one case cannot carry over to the
// next.
Result Read(const Bytes& bytes, ReadResult* out, std::vector<Setting> settings = {}) {
  FilterTestEnv env;
  for (const Setting& s : settings) env.Set(s.key, s.value);
  return testkit::RunReader(env, cgmReaderDriver, testkit::BytesInput(bytes, "in.cgm"), out);
}

// Items come back in the order the reader emitted them, so back() is the last value set and index
// 0 the first. The result is empty when the op never occurs, which callers must check before
// indexing.
std::vector<Item> ItemsOf(const ReadResult& r, GraphicalOp op) {
  std::vector<Item> found;
  for (const Item& item : r.items) {
    if (engine::IsOp(item.op, op)) found.push_back(item);
  }
  return found;
}

// Words are stored low byte first, so the bytes 0x00 0x40 give 0x4000. The cast brings back the
// sign: 0xFF 0xFF is -1. The index is not checked against the payload's length.
int16_t WordAt(const Item& item, size_t index) {
  return static_cast<int16_t>(item.payload[2 * index] | item.payload[2 * index + 1] << 8);
}

// The points of an op 3 or op 4 item, x and y in turn.
std::vector<int16_t> PolyPoints(const Item& item) {
  // Word 0 is the point count, words 1 to 4 hold the bounding box and the points start at word 5.
  // Two points therefore read words 5 to 8. The count is taken as unsigned so that more than 32767
  // points would not turn negative.
  std::vector<int16_t> xy;
  for (size_t i = 0; i < 2u * static_cast<uint16_t>(WordAt(item, 0)); ++i) xy.push_back(WordAt(item, 5 + i));
  return xy;
}

engine::Rgb ColourOf(const Item& item) { return {item.payload[0], item.payload[1], item.payload[2]}; }

// The colour of the last op 30 (or op 36) item.
engine::Rgb LastColour(const ReadResult& r, GraphicalOp op) {
  const std::vector<Item> items = ItemsOf(r, op);
  // No case expects the colour 1, 2, 3, so a missing item fails the comparison instead of passing
  // as black.
  return items.empty() ? engine::Rgb{1, 2, 3} : ColourOf(items.back());
}

// The name "test" stands for no particular producer. Cases that need a producer's handling either
// start from a bare CgmFile with another name or add a metafile description (1, 2).
CgmFile Begin() { return CgmFile().Short(0, 1, testkit::CgmString("test")); }

TEST(CgmReader, PictureExtent) {
  // In the CGMMINMAX row the points (5, 6), (50, 60) and (20, 8) span 45 by 54 from origin (5, 6),
  // and the 1000 by 1000 extent is ignored. The GSS rows keep a width of 32767 and take their
  // height from the points, but not less than 24575: a y of 30000 gives 30000, while a y of 10
  // gives 24575.
  const struct {
    const char* label;
    CgmFile file;
    std::vector<Setting> settings;
    int32_t width, height, originX, originY;
  } cases[] = {
      {"VDC extent, no END METAFILE", Begin().Words(2, 6, {10, 20, 110, 220}), {}, 100, 200, 10, 20},
      {"later clip rectangle wins",
       Begin().Words(2, 6, {10, 20, 110, 220}).Words(3, 5, {0, 0, 50, 40}).End(), {}, 50, 40, 0, 0},
      {"extent running down", Begin().Words(2, 6, {0, 300, 400, 0}).End(), {}, 400, 300, 0, 0},
      {"nothing sets it", Begin().End(), {}, 32767, 32767, 0, 0},
      {"CGMMINMAX ON: the primitives",
       Begin().Words(2, 6, {0, 0, 1000, 1000}).Words(4, 1, {5, 6, 50, 60, 20, 8}).End(),
       {{"CGMMINMAX", "ON"}}, 45, 54, 5, 6},
      {"producer MGX tracks",
       CgmFile().Short(0, 1, testkit::CgmString("MGX")).Words(2, 6, {0, 0, 1000, 1000})
           .Words(4, 1, {100, 100, 300, 200}).End(), {}, 200, 100, 100, 100},
      {"GSS", Begin().Short(1, 2, testkit::CgmString("GSS plot")).Words(4, 1, {0, 0, 100, 30000}).End(),
       {}, 32767, 30000, 0, 0},
      {"GSS small", Begin().Short(1, 2, testkit::CgmString("GSS plot")).Words(4, 1, {0, 0, 10, 10}).End(),
       {}, 32767, 24575, 0, 0},
  };
  for (const auto& c : cases) {
    ReadResult r;
    ASSERT_EQ(Read(c.file.bytes(), &r, c.settings), kOk) << c.label;
    EXPECT_EQ(r.image.width, c.width) << c.label;
    EXPECT_EQ(r.image.height, c.height) << c.label;
    EXPECT_EQ(r.originX, c.originX) << c.label;
    EXPECT_EQ(r.originY, c.originY) << c.label;
  }
}

TEST(CgmReader, RefusedMetafiles) {
  // A real VDC type has an error of its own, an unsupported precision counts as corrupt, and an
  // element too short for its parameters counts as the wrong flavor. Running out of bytes is not
  // an error: the header 0x40 0x28 announces a POLYLINE of 8 bytes, only 2 follow, and the read
  // still returns kOk.
  const struct {
    const char* label;
    CgmFile file;
    Result expected;
  } cases[] = {
      {"VDC TYPE real", Begin().Words(1, 3, {1}).Words(4, 1, {0, 0, 5, 5}).End(), kErrRealPrecisionCgm},
      {"VDC TYPE integer", Begin().Words(1, 3, {0}).Words(4, 1, {0, 0, 5, 5}).End(), kOk},
      {"32-bit integers", Begin().Words(1, 4, {32}).End(), kErrSourceCorrupt},
      {"8-bit indices", Begin().Words(1, 6, {8}).End(), kErrSourceCorrupt},
      {"32-bit VDC", Begin().Words(3, 1, {32}).End(), kErrSourceCorrupt},
      {"16-bit precisions", Begin().Words(1, 4, {16}).Words(1, 6, {16}).Words(3, 1, {16}).End(), kOk},
      {"short VDC extent", Begin().Words(2, 6, {0, 0}).End(), kErrSourceFlavor},
      {"short clip rectangle", Begin().Words(3, 5, {0, 0, 5}).End(), kErrSourceFlavor},
      {"cut inside an element", CgmFile().Raw({0x40, 0x28, 0x00, 0x01}), kOk},
      {"cut inside a header", CgmFile().Raw({0x40}), kOk},
      {"empty", CgmFile(), kOk},
  };
  for (const auto& c : cases) {
    ReadResult r;
    EXPECT_EQ(Read(c.file.bytes(), &r), c.expected) << c.label;
    // The row with the real VDC type has a POLYLINE after the refused element, so this also checks
    // that reading stops there and does not go on to draw.
    if (c.expected != kOk) {
      EXPECT_TRUE(ItemsOf(r, GraphicalOp::Polyline).empty()) << c.label;
    }
  }
}

TEST(CgmReader, ElementsEndingBeforeEndMetafileKeepWhatTheyDraw) {
  // BEGIN METAFILE (8 bytes) then a POLYLINE (10 bytes).
  const CgmFile drawn = Begin().Words(4, 1, {0, 0, 5, 5});
  Bytes cut = drawn.bytes();
  cut.insert(cut.end(), {0x40, 0x28, 0x00, 0x01});  // a second POLYLINE, 2 of its 8 bytes
  // The damaged range runs from the first byte that could not be used to the end of the data. The
  // complete elements take 8 + 10 = 18 bytes, so a missing END METAFILE gives the empty range 18
  // to 18, and the four bytes of the cut POLYLINE give 18 to 22.
  const struct {
    const char* label;
    Bytes bytes;
    std::vector<std::pair<uint32_t, uint32_t>> damaged;
  } cases[] = {
      {"whole", Begin().Words(4, 1, {0, 0, 5, 5}).End().bytes(), {}},
      {"no END METAFILE", drawn.bytes(), {{18, 18}}},
      {"cut inside an element", cut, {{18, 22}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    ASSERT_EQ(Read(c.bytes, &r), kOk);
    EXPECT_EQ(ItemsOf(r, GraphicalOp::Polyline).size(), 1u);
    EXPECT_EQ(r.damaged, c.damaged);
    // Each damaged range comes with one notice, and a whole file has neither.
    EXPECT_EQ(r.notices.size(), c.damaged.size());
  }
}

TEST(CgmReader, AbortStops) {
  FilterTestEnv env;
  ReadResult r;
  testkit::ReadOptions options;
  // The metafile itself is complete and tiny, so the error can come only from the abort, and the
  // reader has to poll even on input this short.
  options.abortAfterPolls = 1;
  const Bytes bytes = Begin().Words(4, 1, {0, 0, 5, 5}).End().bytes();
  EXPECT_EQ(testkit::RunReader(env, cgmReaderDriver, testkit::BytesInput(bytes), &r, options),
            kErrUserAbort);
}

TEST(CgmReader, Colours) {
  const engine::Rgb red{255, 0, 0};
  // Components are scaled to 0..255 and cut, not rounded: 50 in an extent of 0..100 is 127.5 and
  // gives 127, as does 500 out of 1000. The GSS entry 50, 25, 0 comes out as 255, 127, 0, keeping
  // its proportions, while an entry of zeros stays black. The Freelance tint goes halfway from the
  // fill colour to white: 0, 100, 200 becomes 127, 177, 227.
  const struct {
    const char* label;
    CgmFile file;
    GraphicalOp op;
    engine::Rgb expected;
  } cases[] = {
      {"index shifted into range", Begin().Words(5, 4, {0x0300}), GraphicalOp::LineColor, {0, 0xAA, 0xAA}},
      {"maximum 0xFF00 is 255",
       Begin().Words(1, 9, {0xFF00}).Short(5, 34, {0, 200, 255, 0, 0}).Words(5, 4, {200}),
       GraphicalOp::LineColor, red},
      {"index past the palette draws in the foreground",
       Begin().Words(1, 9, {255}).Words(5, 4, {40}), GraphicalOp::LineColor, {0, 0, 0}},
      {"the first table entry of an index counts",
       Begin().Short(5, 34, {3, 255, 0, 0}).Short(5, 34, {3, 0, 255, 0}).Words(5, 4, {3}),
       GraphicalOp::LineColor, red},
      {"GB tables start at 0",
       Begin().Short(1, 2, testkit::CgmString("GB x")).Short(5, 34, {255, 0, 0}).Words(5, 4, {0}),
       GraphicalOp::LineColor, red},
      {"value extent 0..100",
       Begin().Short(1, 10, {0, 0, 0, 100, 100, 100}).Words(2, 2, {1}).Short(5, 4, {50, 0, 100}),
       GraphicalOp::LineColor, {127, 0, 255}},
      {"outside the extent is held",
       Begin().Short(1, 10, {0, 0, 0, 100, 100, 100}).Words(2, 2, {1}).Short(5, 4, {200, 0, 0}),
       GraphicalOp::LineColor, {255, 0, 0}},
      {"16-bit components",
       Begin().Words(1, 7, {16}).Words(1, 10, {0, 0, 0, 1000, 1000, 1000}).Words(2, 2, {1})
           .Words(5, 23, {1000, 500, 0}),
       GraphicalOp::FillColor, {255, 127, 0}},
      {"GSS dark table",
       Begin().Short(1, 2, testkit::CgmString("GSS")).Short(5, 34, {1, 50, 25, 0}).Words(5, 4, {1}),
       GraphicalOp::LineColor, {255, 127, 0}},
      {"GSS black table stays black",
       Begin().Short(1, 2, testkit::CgmString("GSS")).Short(5, 34, {1, 0, 0, 0}).Words(5, 4, {1}),
       GraphicalOp::LineColor, {0, 0, 0}},
      {"Freelance tint halfway to white",
       Begin().Short(1, 2, testkit::CgmString("Freelance")).Words(2, 2, {1}).Short(5, 23, {0, 100, 200})
           .Words(5, 22, {3}).Words(5, 24, {-11}),
       GraphicalOp::FillColor, {127, 177, 227}},
  };
  for (const auto& c : cases) {
    ReadResult r;
    // The row is const, so END METAFILE is added to a copy of its file.
    ASSERT_EQ(Read(CgmFile(c.file).End().bytes(), &r), kOk) << c.label;
    EXPECT_EQ(LastColour(r, c.op), c.expected) << c.label;
  }
}

TEST(CgmReader, BackgroundSetsPaletteColours) {
  ReadResult r;
  // A black background: white (15) becomes the foreground, black (0) the background.
  ASSERT_EQ(Read(Begin().Short(2, 7, {0, 0, 0}).End().bytes(), &r), kOk);
  // The two palette indices trade places, and the items must agree with them: the page takes the
  // black, and lines left at their default colour turn white so that they still show.
  EXPECT_EQ(r.whiteIndex, 0);
  EXPECT_EQ(r.blackIndex, 15);
  EXPECT_EQ(LastColour(r, GraphicalOp::PageBackground), (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(LastColour(r, GraphicalOp::LineColor), (engine::Rgb{255, 255, 255}));
  // With a Micrografx metafile name, the same background element must not colour the page.
  ReadResult m;
  ASSERT_EQ(Read(CgmFile().Long(0, 1, {testkit::CgmString("Micrografx Designer")}).Short(2, 7, {0, 0, 0})
                     .End().bytes(), &m), kOk);
  EXPECT_TRUE(ItemsOf(m, GraphicalOp::PageBackground).empty());
}

// The background colour is the page's, under what is drawn, wherever the element stands:
// one that follows the drawing colours the page and does not bury it.
TEST(CgmReader, ABackgroundColourLiesUnderThePicture) {
  // Blue exceeds red by 255 - 64 = 191 here, far more than the margin of 64 tested below, while a
  // white or grey page has no difference at all.
  const Bytes blue = {0x40, 0x60, 0xFF};
  // Interior style 1 fills the rectangle solid, so the pixel at its centre shows the fill and not
  // the page behind it.
  const CgmFile extent = Begin().Words(2, 6, {0, 0, 100, 100}).Words(5, 22, {1});
  const struct {
    const char* label;
    CgmFile file;
    bool pageColoured;
  } cases[] = {
      {"before the drawing", CgmFile(extent).Short(2, 7, blue).Words(4, 11, {30, 30, 70, 70}), true},
      {"after the drawing", CgmFile(extent).Words(4, 11, {30, 30, 70, 70}).Short(2, 7, blue), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    const std::string path = env.Path("page.cgm");
    testkit::WriteFileBytes(path, CgmFile(c.file).End().bytes());
    testkit::Image picture;
    // The picture is rendered because what covers what shows only in the pixels; the list of items
    // alone would not settle it.
    ASSERT_TRUE(testkit::RenderWithEngine(env, path, "CGM", &picture));
    ASSERT_GT(picture.width, 0);
    // The rectangle covers 30 to 70 of an extent of 100, so the middle of the picture falls inside
    // it and the pixel at (2, 2) falls on bare page.
    const engine::Rgb centre = picture.ColorAt(picture.width / 2, picture.height / 2);
    const engine::Rgb corner = picture.ColorAt(2, 2);
    EXPECT_NE(centre, corner) << "the rectangle is drawn";
    EXPECT_EQ(corner.blue > corner.red + 64, c.pageColoured) << "the page's colour";
  }
}

TEST(CgmReader, HatchAndInteriorStyles) {
  // The hatch index may come before or after the interior style, and both orders must end in the
  // same kind of fill. Producers number their hatches differently: 1 is horizontal in a plain
  // metafile, while GSS writes -12 for vertical and Freelance 2 for the forward diagonal.
  const struct {
    const char* label;
    CgmFile file;
    int16_t fillStyle;
  } cases[] = {
      {"hollow", Begin().Words(5, 22, {0}), engine::kFillHollow},
      {"empty", Begin().Words(5, 22, {4}), engine::kFillHollow},
      {"solid", Begin().Words(5, 22, {1}), engine::kFillSolid},
      {"hatch 1", Begin().Words(5, 24, {1}).Words(5, 22, {3}), engine::kFillHorizontal},
      {"hatch index after the style", Begin().Words(5, 22, {3}).Words(5, 24, {4}),
       engine::kFillBackwardDiagonal},
      {"GSS hatch -12", Begin().Short(1, 2, testkit::CgmString("GSS")).Words(5, 22, {3}).Words(5, 24, {-12}),
       engine::kFillVertical},
      {"Freelance hatch 2", Begin().Short(1, 2, testkit::CgmString("Freelance")).Words(5, 22, {3})
           .Words(5, 24, {2}), engine::kFillForwardDiagonal},
  };
  for (const auto& c : cases) {
    ReadResult r;
    ASSERT_EQ(Read(CgmFile(c.file).End().bytes(), &r), kOk) << c.label;
    const std::vector<Item> styles = ItemsOf(r, GraphicalOp::FillStyle);
    // Setting up the picture may emit fill styles of its own, so only the last one is compared.
    ASSERT_FALSE(styles.empty()) << c.label;
    EXPECT_EQ(WordAt(styles.back(), 0), c.fillStyle) << c.label;
  }
}

TEST(CgmReader, FramingAndPadding) {
  // An odd short form (a three-byte name and its pad), a long form in two partitions of
  // which the first is odd and padded, then a short polyline.
  const Bytes bytes = CgmFile()
                          .Short(0, 1, testkit::CgmString("AB"))
                          .Long(1, 13, {testkit::CgmString("Symbol"), testkit::CgmString("Times")})
                          .Words(5, 10, {2})
                          .Words(4, 1, {1, 2, 3, 4})
                          .End()
                          .bytes();
  // A pad byte that was not skipped would put every later header one byte out, so a polyline with
  // the right points shows that both kinds of padding were handled.
  ReadResult r;
  ASSERT_EQ(Read(bytes, &r), kOk);
  const std::vector<Item> lines = ItemsOf(r, GraphicalOp::Polyline);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(PolyPoints(lines[0]), (std::vector<int16_t>{1, 2, 3, 4}));
  const std::vector<Item> fonts = ItemsOf(r, GraphicalOp::SelectFont);
  ASSERT_EQ(fonts.size(), 2u);  // the default font, then font 2
  // Times is the second name and sits in the second partition, so index 2 works only if the list
  // carries on across the partition boundary.
  EXPECT_EQ(WordAt(fonts[1], 0), 2);
  // A long polyline in two partitions gives two items.
  ReadResult two;
  // The partitions hold two and three points. Each is drawn as it arrives, so the points are not
  // joined into one polyline of five.
  ASSERT_EQ(Read(Begin().Long(4, 1, {testkit::Words({0, 0, 1, 1}), testkit::Words({2, 2, 3, 3, 4, 4})})
                     .End().bytes(), &two), kOk);
  EXPECT_EQ(ItemsOf(two, GraphicalOp::Polyline).size(), 2u);
}

TEST(CgmReader, FontIdsStopAtSixteenBits) {
  // 40,000 one-letter names: ids run 1 to 32767, later names are dropped rather than
  // wrapping round to negative ids.
  std::vector<Bytes> partitions;
  for (int i = 0; i < 4; ++i) {
    Bytes names;
    // Each name is a length byte of 1 and one letter, which makes 20,000 bytes to a partition.
    // That stays under the 32767 bytes that a partition's 15-bit length can express, so the list
    // has to be split in four.
    for (int n = 0; n < 10000; ++n) names.insert(names.end(), {1, 'F'});
    partitions.push_back(names);
  }
  ReadResult r;
  // The number -32768 is what id 32768 would become if it wrapped in 16 bits. Selecting it must
  // give no item, so 32767 stays the last font chosen.
  ASSERT_EQ(Read(Begin().Long(1, 13, partitions).Words(5, 10, {32767}).Words(5, 10, {-32768}).End().bytes(), &r),
            kOk);
  const std::vector<Item> fonts = ItemsOf(r, GraphicalOp::SelectFont);
  ASSERT_EQ(fonts.size(), 2u);  // the default font, then 32767
  EXPECT_EQ(WordAt(fonts[1], 0), 32767);
}

TEST(CgmReader, PolygonsAndRectangles) {
  // A hollow outline is a polyline and has to repeat its first point to close, while a solid
  // polygon is closed by its op and keeps the points given. A rectangle is written as five points,
  // ending where it began. Three points on a straight line have no circle through them, so that
  // arc becomes a line through the three.
  const struct {
    const char* label;
    CgmFile file;
    GraphicalOp op;
    std::vector<int16_t> points;
    std::vector<int16_t> box;
  } cases[] = {
      {"hollow polygon closes", Begin().Words(5, 22, {0}).Words(4, 7, {0, 0, 10, 0, 10, 10}), GraphicalOp::Polyline,
       {0, 0, 10, 0, 10, 10, 0, 0}, {0, 0, 10, 10}},
      {"solid polygon", Begin().Words(5, 22, {1}).Words(4, 7, {0, 0, 10, 0, 10, 10}), GraphicalOp::Polygon,
       {0, 0, 10, 0, 10, 10}, {0, 0, 10, 10}},
      {"polyline box", Begin().Words(4, 1, {5, 7, 9, 3}), GraphicalOp::Polyline, {5, 7, 9, 3}, {5, 3, 9, 7}},
      {"rectangle", Begin().Words(4, 11, {10, 10, 0, 0}), GraphicalOp::Polygon,
       {10, 10, 0, 10, 0, 0, 10, 0, 10, 10}, {0, 0, 10, 10}},
      {"hollow rectangle", Begin().Words(5, 22, {0}).Words(4, 11, {0, 0, 4, 4}), GraphicalOp::Polyline,
       {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}, {0, 0, 4, 4}},
      {"collinear arc is a polyline", Begin().Words(4, 13, {0, 0, 5, 5, 10, 10}), GraphicalOp::Polyline,
       {0, 0, 5, 5, 10, 10}, {0, 0, 10, 10}},
  };
  for (const auto& c : cases) {
    ReadResult r;
    ASSERT_EQ(Read(CgmFile(c.file).End().bytes(), &r), kOk) << c.label;
    const std::vector<Item> items = ItemsOf(r, c.op);
    ASSERT_EQ(items.size(), 1u) << c.label;
    EXPECT_EQ(PolyPoints(items[0]), c.points) << c.label;
    // The box holds the smaller x and y first, whatever order the points came in: a line from (5,
    // 7) to (9, 3) has the box 5, 3, 9, 7.
    EXPECT_EQ((std::vector<int16_t>{WordAt(items[0], 1), WordAt(items[0], 2), WordAt(items[0], 3),
                                    WordAt(items[0], 4)}),
              c.box)
        << c.label;
  }
}

TEST(CgmReader, PolygonSetWithVisibleEdges) {
  ReadResult r;
  // Each vertex is x, y and an edge flag, where 1 makes the edge that leaves the vertex visible.
  ASSERT_EQ(Read(Begin().Words(4, 8, {0, 0, 1, 10, 0, 1, 10, 10, 1}).End().bytes(), &r), kOk);
  ASSERT_EQ(ItemsOf(r, GraphicalOp::Polygon).size(), 1u);
  EXPECT_EQ(ItemsOf(r, GraphicalOp::BeginPolygonSet).size(), 1u);
  EXPECT_EQ(ItemsOf(r, GraphicalOp::EndPolygonSet).size(), 1u);
  // The edges are drawn as separate lines, three for three vertices. The last one runs from (10,
  // 10) back to (0, 0), since the element does not repeat its first vertex.
  std::vector<int16_t> ends;
  for (const Item& item : ItemsOf(r, GraphicalOp::LineTo)) {
    ends.push_back(WordAt(item, 0));
    ends.push_back(WordAt(item, 1));
  }
  EXPECT_EQ(ends, (std::vector<int16_t>{10, 0, 10, 10, 0, 0}));
  const std::vector<Item> visibility = ItemsOf(r, GraphicalOp::LineVisibility);
  // Lines are turned off and then on again, so the setting is back to visible for whatever is
  // drawn next.
  ASSERT_EQ(visibility.size(), 2u);
  EXPECT_EQ(WordAt(visibility[0], 0), engine::kLinesInvisible);
  EXPECT_EQ(WordAt(visibility[1], 0), engine::kLinesVisible);
}

TEST(CgmReader, AsteriskMarker) {
  ReadResult r;
  ASSERT_EQ(Read(Begin().Words(5, 6, {3}).Words(5, 7, {100}).Words(4, 3, {1000, 1000}).End().bytes(), &r), kOk);
  // Lines through or from the centre whose ends lie half the size away: six half-lines.
  int halfLines = 0;
  const std::vector<Item>& items = r.items;
  // A stroke is a LineTo straight after a MoveTo, so the scan starts at 1 to have an item before
  // it.
  for (size_t i = 1; i < items.size(); ++i) {
    if (!engine::IsOp(items[i].op, GraphicalOp::LineTo) || !engine::IsOp(items[i - 1].op, GraphicalOp::MoveTo)) {
      continue;
    }
    for (const Item* end : {&items[i - 1], &items[i]}) {
      const double d = std::hypot(WordAt(*end, 0) - 1000, WordAt(*end, 1) - 1000);
      // An end at the centre is not an arm. A stroke from the centre therefore counts once and a
      // stroke through it twice, and either way of drawing gives six. The slack of 1.5 allows for
      // whole-number coordinates: an end at (25, 43.3) from the centre is stored as (25, 43),
      // which is 49.7 away instead of 50.
      if (d < 1.5) continue;
      EXPECT_NEAR(d, 50, 1.5);
      ++halfLines;
    }
  }
  EXPECT_EQ(halfLines, 6);
  const std::vector<Item> styles = ItemsOf(r, GraphicalOp::FillStyle);
  ASSERT_EQ(styles.size(), 2u);  // solid around the marker, then the fill style again
  EXPECT_EQ(WordAt(styles[0], 0), engine::kFillSolid);
}

TEST(CgmReader, CirclesAndArcs) {
  ReadResult r;
  ASSERT_EQ(Read(Begin().Words(4, 12, {100, 200, 30}).Words(4, 15, {0, 0, 1, 0, 0, 1, 50}).End().bytes(), &r), kOk);
  const std::vector<Item> pies = ItemsOf(r, GraphicalOp::Pie);
  ASSERT_EQ(pies.size(), 1u);
  // Angles count 0x4000 to a quarter turn. The first two words are the directions of the axes,
  // then come the start and end angles, where equal values mean the full circle, then the two
  // radii, and last the point on the rim at 100 + 30, 200. The centre itself is set by the MoveTo
  // before the item.
  const std::vector<int16_t> pie = {WordAt(pies[0], 0), WordAt(pies[0], 1), WordAt(pies[0], 2), WordAt(pies[0], 3),
                                    WordAt(pies[0], 4), WordAt(pies[0], 5), WordAt(pies[0], 6), WordAt(pies[0], 7)};
  EXPECT_EQ(pie, (std::vector<int16_t>{0, 0x4000, 0, 0, 30, 30, 130, 200}));
  const std::vector<Item> moves = ItemsOf(r, GraphicalOp::MoveTo);
  ASSERT_GE(moves.size(), 2u);
  EXPECT_EQ(WordAt(moves[0], 0), 100);
  EXPECT_EQ(WordAt(moves[0], 1), 200);
  const std::vector<Item> arcs = ItemsOf(r, GraphicalOp::Arc);
  ASSERT_EQ(arcs.size(), 1u);
  // Angles use the whole unsigned range of a word, hence the casts. The arc runs from direction
  // (1, 0) to (0, 1), which is 0 to 0x4000.
  EXPECT_EQ(static_cast<uint16_t>(WordAt(arcs[0], 2)), 0);
  EXPECT_EQ(static_cast<uint16_t>(WordAt(arcs[0], 3)), 0x4000);
}

TEST(CgmReader, WideArcRadiusIsHeld) {
  // Points on a circle of radius 65536 about (-20000, -20000): the squared distance is
  // past 32 bits, and the radius is held to what the item can carry.
  ReadResult r;
  ASSERT_EQ(Read(Begin().Words(4, 13, {30203, 22126, 26341, 26341, 22126, 30203}).End().bytes(), &r), kOk);
  const std::vector<Item> arcs = ItemsOf(r, GraphicalOp::Arc);
  ASSERT_EQ(arcs.size(), 1u);
  // The middle point is 46341 from the centre both ways, and twice 46341 squared is 4294976562,
  // just 9266 past 2^32. A sum kept in 32 bits would wrap to that remainder and give a radius of
  // about 96 instead of one too large for the item.
  EXPECT_EQ(WordAt(arcs[0], 4), INT16_MAX);
  EXPECT_EQ(WordAt(arcs[0], 5), INT16_MAX);
}

TEST(CgmReader, EllipseAxes) {
  ReadResult r;
  // The parameters are the centre and one end of each axis. The end (140, 100) gives length 40 at
  // angle 0, and (100, 120) gives length 20 at 0x4000, a quarter turn on.
  ASSERT_EQ(Read(Begin().Words(4, 17, {100, 100, 140, 100, 100, 120}).End().bytes(), &r), kOk);
  const std::vector<Item> ellipses = ItemsOf(r, GraphicalOp::Ellipse);
  ASSERT_EQ(ellipses.size(), 1u);
  std::vector<int16_t> words;
  for (size_t i = 0; i < 6; ++i) words.push_back(WordAt(ellipses[0], i));
  EXPECT_EQ(words, (std::vector<int16_t>{0, 0x4000, 40, 20, 100, 100}));
}

TEST(CgmReader, TextPaths) {
  // Character height 32: width 20.
  ReadResult right;
  ASSERT_EQ(Read(Begin().Words(5, 15, {32}).Short(4, 4, testkit::TextParams(100, 50, "AB"))
                     .Short(4, 6, testkit::AppendParams("C")).End().bytes(), &right), kOk);
  const std::vector<Item> texts = ItemsOf(right, GraphicalOp::Text);
  ASSERT_EQ(texts.size(), 2u);
  // The string ends in a zero byte and is padded to an even length, so two letters take four
  // bytes, while the single letter checked further down takes two.
  EXPECT_EQ(texts[0].payload, (Bytes{'A', 'B', 0, 0}));
  // APPEND TEXT goes on four widths along and one line up.
  const std::vector<Item> moves = ItemsOf(right, GraphicalOp::MoveTo);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(WordAt(moves[1], 0), 100 + 4 * 20);
  EXPECT_EQ(WordAt(moves[1], 1), 50 + 32 + 10);

  ReadResult up;
  ASSERT_EQ(Read(Begin().Words(5, 15, {32}).Words(5, 17, {2}).Short(4, 4, testkit::TextParams(0, 0, "XYZ"))
                     .End().bytes(), &up), kOk);
  const std::vector<Item> chars = ItemsOf(up, GraphicalOp::Text);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[2].payload, (Bytes{'Z', 0}));
  std::vector<int16_t> ys;
  for (const Item& m : ItemsOf(up, GraphicalOp::MoveTo)) ys.push_back(WordAt(m, 1));
  // Letters going up are placed one by one, 37 apart, which is the height of 32 and a gap of 5.
  // Three letters reach 111, and the last move goes back to the starting y.
  EXPECT_EQ(ys, (std::vector<int16_t>{0, 0, 37, 74, 111, 0}));

  // Restricted text is fitted to its box: 100 shared by four letters gives a width of 25, and the
  // height is the full 40. An empty string has no letters to share the width, so it must draw
  // nothing and set no size.
  ReadResult restricted;
  ASSERT_EQ(Read(Begin().Short(4, 5, testkit::Concat(testkit::Words({100, 40}), testkit::TextParams(0, 0, "")))
                     .Short(4, 5, testkit::Concat(testkit::Words({100, 40}), testkit::TextParams(0, 0, "ABCD")))
                     .End().bytes(), &restricted), kOk);
  ASSERT_EQ(ItemsOf(restricted, GraphicalOp::Text).size(), 1u);
  const std::vector<Item> sizes = ItemsOf(restricted, GraphicalOp::CharSize);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(WordAt(sizes[0], 0), 25);
  EXPECT_EQ(WordAt(sizes[0], 1), 40);
}

TEST(CgmReader, AttributeSetsStayApart) {
  ReadResult r;
  ASSERT_EQ(Read(Begin().Words(2, 2, {1}).Short(5, 4, {255, 0, 0}).Short(5, 29, {0, 0, 255}).Words(5, 3, {7})
                     .Words(4, 1, {0, 0, 1, 1}).Words(4, 1, {0, 0, 2, 2}).Words(4, 7, {0, 0, 5, 0, 5, 5})
                     .End().bytes(), &r), kOk);
  // After the edge colour, the first polyline takes the line colour back; the second
  // needs nothing; the polygon takes the edge colour, type and width.
  std::vector<std::string> ops;
  // Recording begins at the line width of 7, which no default item carries, so the items that set
  // up the picture stay out of the list.
  bool started = false;
  for (const Item& item : r.items) {
    if (engine::IsOp(item.op, GraphicalOp::LineWidth) && WordAt(item, 0) == 7) started = true;
    if (!started) continue;
    ops.push_back(std::to_string(engine::OpNumber(item.op)));
  }
  // Op 17 is the width, 30 the colour and 29 the type; 4 is a polyline and 3 a polygon. Lines and
  // edges keep separate attributes but share these ops, so they are sent again only when drawing
  // passes from one kind to the other. Nothing stands between the two 4s because the second
  // polyline finds its attributes already set.
  EXPECT_EQ(ops, (std::vector<std::string>{"17", "30", "29", "4", "4", "30", "29", "17", "3"}));
}

}  // namespace
}  // namespace krpls::formats
