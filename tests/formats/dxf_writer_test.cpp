// The DXF writer: pages of items driven by hand, the file read back as group pairs.
#include "formats/drawing/dxf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/drawing/dxf_reader.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::formats {
namespace {

using testkit::TextItem;

using engine::FormatPoint;
using engine::GraphicalOp;
using engine::Payload;
using testkit::FilterTestEnv;
using testkit::HandExport;

using Items = std::vector<testkit::Item>;

// The value stays raw text with its padding, so integer groups are compared with their leading
// spaces, as in "     3".
struct Group {
  int code;
  std::string value;
};

// An entity, table entry or section marker: its group 0 and what follows up to the next.
struct Entity {
  // The value of the opening group 0. That pair is not repeated in groups, which start with the
  // pair after it.
  std::string name;
  std::vector<Group> groups;
  // Gives the values in file order, since a code may repeat, as 49 does in a dash pattern. A code
  // that is absent gives an empty list, so comparing with {} checks that the writer left the group
  // out.
  [[nodiscard]] std::vector<std::string> All(int code) const {
    std::vector<std::string> out;
    for (const Group& g : groups) {
      if (g.code == code) out.push_back(g.value);
    }
    return out;
  }
  [[nodiscard]] bool Has(int code) const { return !All(code).empty(); }
  // Takes the first value of the code; strtod skips the padding. A missing group gives -12345, a
  // value no test expects, so it can't pass for a coordinate of 0.
  [[nodiscard]] double Real(int code) const {
    const auto values = All(code);
    return values.empty() ? -12345 : std::strtod(values.front().c_str(), nullptr);
  }
};

// The file as group pairs; every line must end in CR LF and pairs must be whole.
std::vector<Entity> Parse(const testkit::Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  size_t at = 0;
  // Each pass takes the text up to the next CR LF and then steps over the two bytes, so a final CR
  // LF leaves no empty line behind.
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
    // The EXPECT above only records the failure, so the loop has to be left here: npos + 2 wraps
    // round to 1, and the scan would start over near the beginning of the text.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    // The search stops at a CR and LF together, so a lone CR or LF would still be inside the line.
    EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos);
    at = end + 2;
  }
  EXPECT_EQ(lines.size() % 2, 0u);
  std::vector<Entity> out;
  // The bound i + 1 keeps the value line in range; with an odd number of lines the last one is
  // dropped after the check above has reported it.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    char* rest = nullptr;
    // Codes may be padded on the left, because strtol skips blanks. Anything left over after the
    // digits fails the check on rest.
    const long code = std::strtol(lines[i].c_str(), &rest, 10);
    EXPECT_TRUE(rest && *rest == 0) << "group code line " << lines[i];
    // Code 0 opens a new entity and every other code joins the latest one. Pairs that come before
    // the first 0 have no owner and are skipped.
    if (code == 0) {
      out.push_back({lines[i + 1], {}});
    } else if (!out.empty()) {
      out.back().groups.push_back({static_cast<int>(code), lines[i + 1]});
    }
  }
  return out;
}

// The entities between ENTITIES and its ENDSEC.
std::vector<Entity> EntitiesOf(const std::vector<Entity>& all) {
  std::vector<Entity> out;
  bool inside = false;
  for (const Entity& e : all) {
    // A section's name is its group 2. Because the whole list is compared, a marker with two names
    // or none doesn't open the section. The markers themselves are never collected.
    if (e.name == "SECTION")
      inside = e.All(2) == std::vector<std::string>{"ENTITIES"};
    else if (e.name == "ENDSEC")
      inside = false;
    else if (inside)
      out.push_back(e);
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Entity>& entities) {
  std::vector<std::string> out;
  for (const Entity& e : entities) out.push_back(e.name);
  return out;
}

// The stream is used to encode a single operator, and its one item is taken out by copy before the
// temporary goes away. The value is cut to 16 bits.
testkit::Item WordItem(GraphicalOp op, int value) {
  return testkit::OpStream().Word(op, static_cast<uint16_t>(value)).items().front();
}

testkit::Item PointItem(GraphicalOp op, double x, double y) {
  return testkit::OpStream().RealPoint(op, x, y).items().front();
}

testkit::Item PolyItem(GraphicalOp op, const std::vector<FormatPoint>& points) {
  return testkit::OpStream().RealPoly(op, points).items().front();
}

// Angles are 16-bit fractions of a turn: the tests expect 0x4000 to come out as 90 degrees and
// 0x8000 as 180. An equal start and end is expected to give a full CIRCLE. The one radius serves
// both axes.
testkit::Item ArcItem(uint16_t start, uint16_t end, double r) {
  engine::ArcRecord arc{0, 0x4000, start, end, {r, r}};
  Payload p;
  EXPECT_EQ(engine::BuildArc(engine::kFormatF32, arc, &p), kOk);
  return {0x3007, p};
}

// The size goes in as 16-bit integers, width first and then height.
testkit::Item SizeItem(int width, int height) {
  Payload p;
  EXPECT_EQ(engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16,
                                 {double(width), double(height)}, &p),
            kOk);
  return {engine::MakeOpWord(GraphicalOp::CharSize), p};
}

testkit::Item WidthItem(int width) {
  Payload p;
  EXPECT_EQ(engine::BuildLineWidth(engine::kFormatI16, width, &p), kOk);
  return {engine::MakeOpWord(GraphicalOp::LineWidth), p};
}

// The page written into a file of the given width.
std::vector<Entity> Write(FilterTestEnv& env, const Items& items, float width = 100) {
  testkit::UseProgramSearchPath();
  HandExport ex(env, dxfWriterDriver, "KMX", "DXF");
  EXPECT_EQ(ex.Open(100, 100), kOk);
  // The extent is set once the export is open and before any item is pushed. Dash lengths scale
  // with its width, so a test that checks them passes a width of its own.
  ex.dst()->floatExtent.x = width;
  ex.dst()->floatExtent.y = 100;
  EXPECT_EQ(ex.PushItems(items), kOk);
  EXPECT_EQ(ex.Close(), kOk);
  // The bytes are read only after Close, when the end of the file has been written too.
  return Parse(ex.bytes());
}

TEST(DxfWriterTest, AnEmptyPageIsAWholeFile) {
  FilterTestEnv env;
  const std::vector<Entity> all = Write(env, {}, 500);
  std::vector<std::string> sections;
  for (const Entity& e : all) {
    if (e.name == "SECTION") sections.push_back(e.All(2).front());
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"HEADER", "TABLES", "BLOCKS", "ENTITIES"}));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "EOF");
  EXPECT_TRUE(EntitiesOf(all).empty());
  std::vector<Entity> lineTypes;
  for (const Entity& e : all) {
    if (e.name == "LTYPE") lineTypes.push_back(e);
    if (e.name == "TABLE" && e.All(2) == std::vector<std::string>{"LTYPE"}) {
      EXPECT_EQ(e.All(70), std::vector<std::string>{"    10"});  // as many as follow
    }
  }
  // Fatal, because the lines below index the list.
  ASSERT_EQ(lineTypes.size(), 10u);
  // u = 0.02 x 500 = 10.
  EXPECT_EQ(lineTypes[1].Real(40), 7.5);
  // A dash is positive and a gap negative. With u = 10 the dash is 0.5u = 5 and the gap 0.25u =
  // 2.5, which add up to the pattern length of 7.5 in group 40.
  EXPECT_EQ(lineTypes[1].All(49), (std::vector<std::string>{"5.000000", "-2.500000"}));
  // The table fragment beside the program follows the line types.
  bool styles = false;
  for (const Entity& e : all) styles |= e.name == "STYLE";
  EXPECT_TRUE(styles);
}

TEST(DxfWriterTest, PolygonsBecomeSolidsOrClosedPolylines) {
  // The square repeats its first corner at the end while the other shapes don't. The cases below
  // expect four VERTEX entries for it, so the repeated corner must not be written again.
  const std::vector<FormatPoint> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  const std::vector<FormatPoint> hexagon{{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}, {-1, 1}};
  const std::vector<FormatPoint> triangle{{0, 0}, {4, 0}, {2, 3}};
  const std::vector<FormatPoint> cup{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  // A filled polygon gets an outline only where the line would show: fill 7 matches the line
  // colour in force and gives SOLID alone, while fill 3 adds a POLYLINE. Line visibility 255 drops
  // that outline, and without a fill style only the outline remains.
  const struct {
    const char* label;
    Items items;
    std::vector<std::string> names;
  } cases[] = {
      {"square, one colour",
       {WordItem(GraphicalOp::FillStyle, 0), WordItem(GraphicalOp::FillColorIndex, 7),
        PolyItem(GraphicalOp::Polygon, square)},
       {"SOLID"}},
      {"square, other fill",
       {WordItem(GraphicalOp::FillStyle, 0), WordItem(GraphicalOp::FillColorIndex, 3),
        PolyItem(GraphicalOp::Polygon, square)},
       {"SOLID", "POLYLINE", "VERTEX", "VERTEX", "VERTEX", "VERTEX", "SEQEND"}},
      {"hexagon, no outline",
       {WordItem(GraphicalOp::FillStyle, 0), WordItem(GraphicalOp::FillColorIndex, 3),
        WordItem(GraphicalOp::LineVisibility, 255), PolyItem(GraphicalOp::Polygon, hexagon)},
       {"SOLID", "SOLID"}},
      // A SOLID holds four corners: a cup is a slab across its foot and one per side.
      {"cup",
       {WordItem(GraphicalOp::FillStyle, 0), WordItem(GraphicalOp::FillColorIndex, 7),
        PolyItem(GraphicalOp::Polygon, cup)},
       {"SOLID", "SOLID", "SOLID"}},
      {"triangle",
       {WordItem(GraphicalOp::FillStyle, 0), PolyItem(GraphicalOp::Polygon, triangle)},
       {"SOLID"}},
      {"hollow square",
       {PolyItem(GraphicalOp::Polygon, square)},
       {"POLYLINE", "VERTEX", "VERTEX", "VERTEX", "VERTEX", "SEQEND"}},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    const std::vector<Entity> entities = EntitiesOf(Write(env, c.items));
    EXPECT_EQ(Names(entities), c.names) << c.label;
    // A wrong list of names doesn't stop the test, so an empty one must be caught before front()
    // is called.
    if (entities.empty()) continue;
    const Entity& first = entities.front();
    if (std::string(c.label) == "square, one colour") {
      // The corners go to 10, 11, 13, 12 in drawing order.
      EXPECT_EQ(first.Real(10), 0);
      // The corners (0,0), (4,0), (4,4), (0,4) land in 10, 11, 13 and 12: a SOLID takes its last
      // two corners crosswise, and plain order would draw a bow tie.
      EXPECT_EQ(first.Real(11), 4);
      EXPECT_EQ(first.Real(13), 4);
      EXPECT_EQ(first.Real(23), 4);
      EXPECT_EQ(first.Real(12), 0);
      EXPECT_EQ(first.Real(22), 4);
      EXPECT_FALSE(first.Has(32));
    }
    if (std::string(c.label) == "triangle") {
      // With three corners the third, (2,3), goes to 12 and 22.
      EXPECT_EQ(first.Real(12), 2);
      EXPECT_EQ(first.Real(22), 3);
    }
    if (std::string(c.label) == "hexagon, no outline") {
      for (const Entity& e : entities)
        EXPECT_EQ(e.All(62), std::vector<std::string>{"     3"}) << e.name;
      // The lower half: its foot, then its widest row crosswise.
      EXPECT_EQ((std::vector<double>{first.Real(10), first.Real(11), first.Real(13), first.Real(12)}),
                (std::vector<double>{0, 2, 3, -1}));
      // The hexagon is cut at y = 1, its widest row, where it runs from x = -1 to x = 3. That row
      // is the top of the lower SOLID and the foot of the upper one.
      EXPECT_EQ(first.Real(23), 1);
    }
    if (std::string(c.label) == "cup") {
      ASSERT_EQ(entities.size(), 3u);
      // Entity 0 is the slab across the foot. The two sides stand on it, from y = 1 up to y = 3.
      for (size_t side = 1; side < 3; ++side) {
        const Entity& e = entities[side];
        EXPECT_EQ(e.Real(20), 1);
        EXPECT_EQ(e.Real(23), 3);
        EXPECT_EQ(e.Real(11) - e.Real(10), 1) << "each side is one unit wide";
      }
      // One side starts at x = 0 and the other at x = 2. Only their difference is checked, so
      // either may come first.
      EXPECT_NE(entities[1].Real(10), entities[2].Real(10));
    }
    if (std::string(c.label) == "square, other fill") {
      EXPECT_EQ(first.All(62), std::vector<std::string>{"     3"});
      // The outline keeps the line's own colour, so the fill's group 62 must not leak into it.
      EXPECT_FALSE(entities[1].Has(62));
    }
  }
}

// A fill of many corners (a ring's worth) is SOLIDs still; one that would take more
// SOLIDs than the bound (teeth reaching to heights all their own) is its outline.
TEST(DxfWriterTest, LargeFillsAreSolidsUpToABound) {
  std::vector<FormatPoint> round, comb;
  // The corners lie on a circle of radius 40 about (50,50). Left and right mirror each other, so
  // the 400 corners share 201 heights, which leaves 200 bands to fill.
  for (int i = 0; i < 400; ++i) {
    const double a = i * 2 * 3.14159265358979 / 400;
    round.push_back({50 + 40 * std::cos(a), 50 + 40 * std::sin(a)});
  }
  for (int i = 0; i < 200; ++i) {
    comb.push_back({i * 0.5, 0});
    // The tips rise by 0.2 from 10 to 49.8, so no two teeth end at the same height and each tip
    // cuts all the taller teeth once more. The number of SOLIDs therefore grows roughly with the
    // square of the number of teeth.
    comb.push_back({i * 0.5 + 0.25, 10 + i * 0.2});
  }
  // These two corners close the comb below its teeth. It has 402 corners, about as many as the
  // circle, so the shape and not the corner count decides the outcome.
  comb.push_back({100, -5});
  comb.push_back({0, -5});
  const struct {
    const char* label;
    std::vector<FormatPoint> points;
    bool solids;
  } cases[] = {{"400 corners", round, true}, {"a comb of 200 teeth", comb, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    const std::vector<Entity> entities =
        EntitiesOf(Write(env, {WordItem(GraphicalOp::FillStyle, 0), WordItem(GraphicalOp::FillColorIndex, 7),
                               PolyItem(GraphicalOp::Polygon, c.points)}));
    ASSERT_FALSE(entities.empty());
    const auto solids = std::count_if(entities.begin(), entities.end(),
                                      [](const Entity& e) { return e.name == "SOLID"; });
    if (c.solids) {
      // Fill 7 matches the line colour, so no outline may follow and every entity has to be a
      // SOLID.
      EXPECT_EQ(static_cast<size_t>(solids), entities.size());
      EXPECT_GT(solids, 100);
    } else {
      // The fallback is all or nothing: no SOLIDs may be left in the file ahead of the outline.
      EXPECT_EQ(solids, 0);
      EXPECT_EQ(entities.front().name, "POLYLINE");
    }
  }
}

TEST(DxfWriterTest, AttributesApplyToWhatFollows) {
  // Only the first entity's group is compared, and an empty values list means the group must be
  // absent. Width 1 gives a LINE without 40, while width 3 needs a POLYLINE to carry it. Angle
  // 0xFFFF counts as a full 360 and not as 359.994507. In text, CR and LF become ^M and ^J, a tab
  // becomes a space, and a caret gains a space so that it doesn't start a code.
  const struct {
    const char* label;
    Items items;
    std::vector<std::string> names;
    int code;
    std::vector<std::string> values;  // of `code` in the first entity
  } cases[] = {
      {"thin", {WidthItem(1), PointItem(GraphicalOp::LineTo, 5, 5)}, {"LINE"}, 40, {}},
      {"thick",
       {WidthItem(3), PointItem(GraphicalOp::LineTo, 5, 5)},
       {"POLYLINE", "VERTEX", "VERTEX", "SEQEND"},
       40,
       {"3.000000"}},
      {"colour 8",
       {WordItem(GraphicalOp::PenColorIndex, 8), PointItem(GraphicalOp::LineTo, 5, 5)},
       {"LINE"},
       62,
       {}},
      {"colour 0",
       {WordItem(GraphicalOp::PenColorIndex, 0), PointItem(GraphicalOp::LineTo, 5, 5)},
       {"LINE"},
       62,
       {"     7"}},
      {"black",
       {WordItem(GraphicalOp::PenColorIndex, 7), PointItem(GraphicalOp::LineTo, 5, 5)},
       {"LINE"},
       62,
       {"     7"}},
      {"style 4",
       {WordItem(GraphicalOp::LineStyle, 4), PointItem(GraphicalOp::LineTo, 5, 5)},
       {"LINE"},
       6,
       {}},
      {"style 3",
       {WordItem(GraphicalOp::LineStyle, 3), PointItem(GraphicalOp::LineTo, 5, 5)},
       {"LINE"},
       6,
       {"DOT"}},
      {"arc",
       {PointItem(GraphicalOp::MoveTo, 1, 2), ArcItem(0x4000, 0x8000, 3)},
       {"ARC"},
       50,
       {"90.000000"}},
      {"arc end", {ArcItem(0x4000, 0x8000, 3)}, {"ARC"}, 51, {"180.000000"}},
      {"circle", {ArcItem(0x1000, 0x1000, 3)}, {"CIRCLE"}, 40, {"3.000000"}},
      {"char size", {SizeItem(7, 10), TextItem("x")}, {"TEXT"}, 40, {"7.000000"}},
      {"width factor", {SizeItem(7, 10), TextItem("x")}, {"TEXT"}, 41, {"1.000000"}},
      {"no height", {SizeItem(7, 0), TextItem("x")}, {"TEXT"}, 41, {}},
      {"angle 0", {WordItem(GraphicalOp::TextAngle, 0), TextItem("x")}, {"TEXT"}, 50, {}},
      {"orientation 0",
       {WordItem(GraphicalOp::CharOrientation, 0), TextItem("x")},
       {"TEXT"},
       51,
       {"0.000000"}},
      {"angle",
       {WordItem(GraphicalOp::TextAngle, 0xFFFF), TextItem("x")},
       {"TEXT"},
       50,
       {"360.000000"}},
      {"empty text", {TextItem("")}, {}, 1, {}},
      {"line breaks", {TextItem("a\r\nb\tc^d")}, {"TEXT"}, 1, {"a^M^Jb c^ d"}},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    const std::vector<Entity> entities = EntitiesOf(Write(env, c.items));
    EXPECT_EQ(Names(entities), c.names) << c.label;
    // The empty text case writes no entity at all, so there is no group to look at.
    if (!entities.empty()) {
      EXPECT_EQ(entities.front().All(c.code), c.values) << c.label;
    }
  }
}

TEST(DxfWriterTest, TheDepthOptionPicksThePalette) {
  // 256 colours take the palette (item 16), fewer the 16-colour table (item 15); entry 0
  // is white whichever it is.
  struct Case {
    const char* value;
    // Depth and table size are separate: "2" gives 3 bits but still takes all 16 entries, and an
    // empty option behaves like "4".
    uint8_t depth;
    int16_t item;
    size_t entries;
  };
  const Case cases[] = {{"5", 8, 16, 256}, {"2", 3, 15, 16}, {"4", 4, 15, 16}, {"", 4, 15, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FilterTestEnv env;
    ASSERT_NE(env.resourceFile(), nullptr);
    // Three bytes per entry: 768 for the palette and 48 for the 16-colour table.
    std::vector<uint8_t> due(3 * c.entries);
    ASSERT_EQ(core::ReadIndexedItem(env.resourceFile(), due.data(), due.size(), c.item), due.size());
    // Set before Open, since the depth and palette are already checked straight after it.
    env.Set("DXFCOLORDEPTH", c.value);
    HandExport ex(env, dxfWriterDriver, "KMX", "DXF");
    ASSERT_EQ(ex.Open(10, 10), kOk);
    EXPECT_EQ(ex.dst()->bitsPerPixel, c.depth);
    const uint8_t* palette = ex.dst()->palette;
    ASSERT_NE(palette, nullptr);
    // Makes sure the block is long enough before the comparisons below read due.size() bytes from
    // it.
    ASSERT_GE(core::MemUsableSize(palette), due.size());
    EXPECT_EQ(std::vector<uint8_t>(palette, palette + 3), (std::vector<uint8_t>{255, 255, 255}));
    // Entry 0 takes the first three bytes and is checked on its own above, so the comparison with
    // the stored table starts at byte 3.
    EXPECT_EQ(std::vector<uint8_t>(palette + 3, palette + due.size()),
              std::vector<uint8_t>(due.begin() + 3, due.end()));
    EXPECT_EQ(ex.Close(), kOk);
  }
}

TEST(DxfWriterTest, AFailedWriteIsReported) {
  FilterTestEnv env;
  HandExport ex(env, dxfWriterDriver, "KMX", "DXF", engine::kDefaultPitch, 200);
  ASSERT_EQ(ex.Open(10, 10), kOk);
  // Open has succeeded by now; the error has to come back from the push itself and not wait for
  // Close.
  EXPECT_EQ(ex.PushItems({PointItem(GraphicalOp::LineTo, 5, 5)}), kErrWrite);
}

// What the writer makes, the reader reads back.
TEST(DxfWriterTest, TheReaderReadsWhatTheWriterWrote) {
  FilterTestEnv env;
  HandExport ex(env, dxfWriterDriver, "KMX", "DXF");
  ASSERT_EQ(ex.Open(100, 100), kOk);
  // Both axes get the same extent as the page passed to Open.
  ex.dst()->floatExtent.x = ex.dst()->floatExtent.y = 100;
  ASSERT_EQ(
      ex.PushItems({WordItem(GraphicalOp::PenColorIndex, 3), PointItem(GraphicalOp::MoveTo, 10, 20),
                   PointItem(GraphicalOp::LineTo, 30, 40), WordItem(GraphicalOp::LineStyle, 2),
                   PolyItem(GraphicalOp::Polyline, {{1, 1}, {5, 1}, {5, 5}})}),
      kOk);
  ASSERT_EQ(ex.Close(), kOk);
  testkit::ReadResult r;
  ASSERT_EQ(
      testkit::RunReader(env, dxfReaderDriver, testkit::BytesInput(ex.bytes(), "back.dxf"), &r),
      kOk);
  std::vector<FormatPoint> points;
  std::vector<int16_t> colours, styles;
  for (const testkit::Item& item : r.items) {
    // Both point operators are gathered into one list, so the LINE comes back as its start
    // followed by its end.
    if (item.op == 0xB001 || item.op == 0xB002) {
      FormatPoint p;
      ASSERT_EQ(engine::ReadPointOp(item.op, item.payload, &p), kOk);
      points.push_back(p);
    }
    // Cleared for each item; a value is kept only when the operator matches and its payload
    // decodes.
    int16_t v = 0;
    if (item.op == 16 && engine::ReadSignedWord(item.payload, &v) == kOk) colours.push_back(v);
    if (item.op == 29 && engine::ReadSignedWord(item.payload, &v) == kOk) styles.push_back(v);
  }
  // Fatal, because the first two points are indexed next. The polyline's points may follow them
  // and are not checked.
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points[0], (FormatPoint{10, 20, 0}));
  EXPECT_EQ(points[1], (FormatPoint{30, 40, 0}));
  // The reader may set a colour or style more than once, so the last setting is the one compared.
  EXPECT_EQ(colours.back(), 3);
  EXPECT_EQ(styles.back(), 2);  // DASHED
}

}  // namespace
}  // namespace krpls::formats
