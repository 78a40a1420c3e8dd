// The DXF reader: hand-built drawings, one table of cases per concern.
#include "formats/drawing/dxf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Item;
using testkit::ReadResult;

using Pairs = std::vector<std::pair<int, std::string>>;

// Group codes written right-aligned in three columns, as most programs write them.
std::string PairsText(const Pairs& pairs) {
  std::string out;
  for (const auto& [code, value] : pairs) {
    std::string c = std::to_string(code);
    // Code 8 becomes "  8" and 10 becomes " 10". Codes of three or more digits, such as 1001, get
    // no padding; the comparison also keeps 3 - c.size() from wrapping round, since size_t is
    // unsigned.
    out += std::string(c.size() < 3 ? 3 - c.size() : 0, ' ') + c + "\r\n" + value + "\r\n";
  }
  return out;
}

// Wraps the body in its SECTION and ENDSEC groups. Tests of cut files leave this helper aside and
// write the opening groups by hand.
Pairs Section(const char* name, const Pairs& body) {
  Pairs out{{0, "SECTION"}, {2, name}};
  out.insert(out.end(), body.begin(), body.end());
  out.push_back({0, "ENDSEC"});
  return out;
}

// Keeps the order of the parts and every repeated code. Order is meaning in DXF, where a group
// belongs to the last 0 group before it, so pairs joined after an entity extend that entity.
Pairs Join(std::initializer_list<Pairs> parts) {
  Pairs out;
  for (const Pairs& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a whole file in the usual order HEADER, TABLES, BLOCKS, ENTITIES, EOF. An empty argument
// leaves its section out altogether instead of writing an empty one; ENTITIES is written in every
// case.
std::string Drawing(const Pairs& entities, const Pairs& tables = {}, const Pairs& header = {},
                    const Pairs& blocks = {}) {
  Pairs all;
  if (!header.empty()) all = Join({all, Section("HEADER", header)});
  if (!tables.empty()) all = Join({all, Section("TABLES", tables)});
  if (!blocks.empty()) all = Join({all, Section("BLOCKS", blocks)});
  all = Join({all, Section("ENTITIES", entities), {{0, "EOF"}}});
  return PairsText(all);
}

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Runs the reader on the text from memory. The result code is handed back unchecked, so a test can
// expect a refusal as well as kOk.
Result Read(FilterTestEnv& env, const std::string& text, ReadResult* out) {
  return testkit::RunReader(env, dxfReaderDriver, testkit::BytesInput(ToBytes(text), "drawing.dxf"),
                            out);
}

// Items after the reader's five opening attributes (ops 15, 31, 0x3011, 16, 29).
std::vector<Item> Drawn(const ReadResult& r) {
  // View transforms (op 47) may stand before the opening attributes and are skipped. A block
  // definition may not: with a BLOCKS section the first item is op 40 and this function reports a
  // failure, which is why the block tests walk r.items themselves.
  std::vector<Item> out;
  size_t at = 0;
  while (at < r.items.size() && r.items[at].op == 47) ++at;
  const std::vector<uint16_t> opening{15, 31, 0x3011, 16, 29};
  for (size_t i = 0; i < opening.size(); ++i, ++at) {
    if (at >= r.items.size() || r.items[at].op != opening[i]) {
      // ADD_FAILURE instead of an ASSERT, because gtest's ASSERT macros return without a value and
      // cannot be used in a function that returns one. The empty list then goes back to the
      // caller.
      ADD_FAILURE() << "opening attributes missing:\n" << testkit::DumpItems(r.items);
      return out;
    }
  }
  for (; at < r.items.size(); ++at) {
    // Items with op 0 are dropped too, so the expected lists need not mention them.
    if (r.items[at].op != 0) out.push_back(r.items[at]);
  }
  return out;
}

// The operators drawn, without the layer's colour and line style.
std::vector<uint16_t> Ops(const std::vector<Item>& items) {
  // Colour and line style changes depend on the layer and on what was sent before, so they would
  // clutter lists meant for geometry. Tests that care about them use WordsOf with op 16 or 29.
  std::vector<uint16_t> ops;
  for (const Item& item : items) {
    if (item.op != 16 && item.op != 29) ops.push_back(item.op);
  }
  return ops;
}

// On an unreadable item the test is marked as failed but goes on with whatever p holds.
engine::FormatPoint PointOf(const Item& item) {
  engine::FormatPoint p;
  EXPECT_EQ(engine::ReadPointOp(item.op, item.payload, &p), kOk);
  return p;
}

int16_t WordOf(const Item& item) {
  int16_t v = 0;
  EXPECT_EQ(engine::ReadSignedWord(item.payload, &v), kOk);
  return v;
}

// Order and repeated values are kept, and the tests depend on both: a colour sent twice has to
// appear twice.
std::vector<int16_t> WordsOf(const std::vector<Item>& items, uint16_t op) {
  std::vector<int16_t> out;
  for (const Item& item : items) {
    if (item.op == op) out.push_back(WordOf(item));
  }
  return out;
}

// std::to_string writes six decimals, so 10 becomes "10.000000"; a test that cuts the text inside
// a number counts on that length. Callers append further groups such as 62, 6 or 39 behind the
// points, still within the same entity.
Pairs Line(double x1, double y1, double x2, double y2, const char* layer = "0") {
  return {{0, "LINE"},
          {8, layer},
          {10, std::to_string(x1)},
          {20, std::to_string(y1)},
          {11, std::to_string(x2)},
          {21, std::to_string(y2)}};
}

// Complete op words as they stand in the items, compared without masking any bits.
constexpr uint16_t kMove = 0xB001;
constexpr uint16_t kLine = 0xB002;
constexpr uint16_t kPolygon = 0xB003;
constexpr uint16_t kPolyline = 0xB004;

TEST(DxfReaderTest, RefusesWhatIsNoDrawingAndStopsAtTheEnd) {
  // An entity counts as finished only when the next 0 group arrives. In "entities cut" this line
  // is complete as text, yet nothing follows it, so the file has no finished entity and is
  // refused. The next test shows that one finished entity is enough for kOk.
  const std::string line = PairsText(Line(0, 0, 10, 10));
  // The expected code tells where a file broke: a header that is cut or ends oddly is
  // kErrSourceFlavor, while cut tables, blocks or entities are kErrUnexpectedEnd. The binary case
  // gives its length, 22, because the string has a NUL as its last character and a plain literal
  // would stop there.
  const struct {
    const char* label;
    std::string text;
    Result expected;
  } cases[] = {
      {"comment first", PairsText({{999, "made by hand"}}) + Drawing(Line(0, 0, 1, 1)), kOk},
      {"binary", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "\x00\x00", kErrSourceFlavor},
      {"plain text", "Hello, this is no drawing at all\n", kErrSourceFlavor},
      {"header not closed", PairsText({{0, "SECTION"}, {2, "HEADER"}, {9, "$EXTMIN"}, {10, "0"}}),
       kErrSourceFlavor},
      {"header ends oddly", PairsText({{0, "SECTION"}, {2, "HEADER"}, {0, "LINE"}}),
       kErrSourceFlavor},
      {"tables cut", PairsText({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}}),
       kErrUnexpectedEnd},
      {"blocks cut", PairsText({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B"}}),
       kErrUnexpectedEnd},
      {"entities cut", PairsText({{0, "SECTION"}, {2, "ENTITIES"}}) + line, kErrUnexpectedEnd},
      {"code line no number", PairsText({{0, "SECTION"}, {2, "ENTITIES"}}) + "x\r\nLINE\r\n",
       kErrSourceFlavor},
      {"extrusion in header", PairsText(Section("HEADER", {{9, "$EXTMIN"}, {210, "1"}})),
       kErrInvalidOp},
      {"no entities",
       PairsText(Section("HEADER", {{9, "$CLAYER"}, {8, "0"}})) + PairsText({{0, "EOF"}}), kOk},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    EXPECT_EQ(Read(env, c.text, &r), c.expected) << c.label;
    // A refusal has to be an orderly one: no fault may be recorded, whatever the result code.
    EXPECT_EQ(r.fault, "") << c.label;
  }
}

TEST(DxfReaderTest, EntitiesCutShortKeepThoseFinishedWithOneWarning) {
  const std::string head = PairsText({{0, "SECTION"}, {2, "ENTITIES"}});
  const std::string first = PairsText(Line(0, 0, 10, 10));
  const std::string second = PairsText(Line(0, 10, 10, 0));
  const std::string third = PairsText(Line(5, 5, 6, 6));
  // The record ends in "6.000000" and CR LF; without its last five characters it stops at "6.000",
  // in the middle of the value.
  const std::string cutThird = third.substr(0, third.size() - 5);  // inside its last value
  const auto size = [](const std::string& s) { return static_cast<uint32_t>(s.size()); };
  const struct {
    const char* label;
    std::string text;
    size_t lines;
    // Byte ranges, first and end offset, of what was given up. With no ENDSEC the second line is
    // whole in the text, but no group closes it, so it is dropped and the range starts where it
    // starts. ENDSEC without EOF loses nothing and gives no range.
    std::vector<std::pair<uint32_t, uint32_t>> damaged;
  } cases[] = {
      {"whole", Drawing(Join({Line(0, 0, 10, 10), Line(0, 10, 10, 0)})), 2, {}},
      {"no EOF group after ENDSEC", head + first + second + PairsText({{0, "ENDSEC"}}), 2, {}},
      {"cut inside the third line", head + first + second + cutThird, 2,
       {{size(head + first + second), size(head + first + second + cutThird)}}},
      {"no ENDSEC", head + first + second, 1,
       {{size(head + first), size(head + first + second)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, c.text, &r), kOk);
    const std::vector<uint16_t> ops = Ops(Drawn(r));
    EXPECT_EQ(static_cast<size_t>(std::count(ops.begin(), ops.end(), kLine)), c.lines);
    EXPECT_EQ(r.damaged, c.damaged);
    // One notice per damaged range, and none for a whole file.
    EXPECT_EQ(r.notices.size(), c.damaged.size());
  }
}

TEST(DxfReaderTest, AHeaderVariableOfThirtyValuesIsRefused) {
  Pairs values{{9, "$EXTMIN"}};
  // The groups after a 9 group belong to that variable until the next one, so all thirty values
  // pile up on $EXTMIN.
  for (int i = 0; i < 30; ++i) values.push_back({10, "1"});
  FilterTestEnv env;
  ReadResult r;
  EXPECT_EQ(Read(env, Drawing(Line(0, 0, 1, 1), {}, values), &r), kErrValueOutOfBounds);
}

TEST(DxfReaderTest, SizeComesFromTheHeaderTheLimitsOrTheEntities) {
  // 220 by 220 about the centre (100, 90). With 1 % more the side is 222.2, kept as 222, and the
  // corner is 100 - 111.1 = -11.1 and 90 - 111.1 = -21.1, rounded to -11 and -21.
  const Pairs extents{{9, "$EXTMIN"}, {10, "-10"}, {20, "-20"},
                      {9, "$EXTMAX"}, {10, "210"}, {20, "200"}};
  // In other units than the entities (inches about millimetres).
  const Pairs missing{{9, "$EXTMIN"}, {10, "10"},  {20, "20"},
                      {9, "$EXTMAX"}, {10, "110"}, {20, "220"}};
  // A fixed page the drawing fills a corner of.
  const Pairs wide{{9, "$EXTMIN"}, {10, "0"},    {20, "0"},
                   {9, "$EXTMAX"}, {10, "4000"}, {20, "4000"}};
  // Both extents have y = 5, so their height is zero. The limits run from (-10, 0) to (290, 150)
  // and are used as they are, without the margin: 300 by 150.
  const Pairs flat{{9, "$EXTMIN"}, {10, "5"},      {20, "5"},      {9, "$EXTMAX"},
                   {10, "50"},     {20, "5"},      {9, "$LIMMIN"}, {10, "-10"},
                   {20, "0"},      {9, "$LIMMAX"}, {10, "290"},    {20, "150"}};
  const Pairs flatNoLimits{{9, "$EXTMIN"}, {10, "5"},  {20, "5"},
                           {9, "$EXTMAX"}, {10, "50"}, {20, "5"}};
  const struct {
    const char* label;
    Pairs header;
    const char* minMax;
    int32_t width, height;
    int16_t originX, originY;
  } cases[] = {
      // The header's extents with a 1 % margin about their centre.
      {"header extents", extents, nullptr, 222, 222, -11, -21},
      // Header extents that miss the entities, or that they fill a corner of, give way
      // to the entities' box.
      {"header extents that miss the entities", missing, nullptr, 202, 101, -1, -1},
      {"header extents four thousand wide", wide, nullptr, 202, 101, -1, -1},
      // Without a HEADER the entities' box gets the same margin.
      {"no header", {}, nullptr, 202, 101, -1, -1},
      {"DXFMINMAX", extents, "ON", 202, 101, -1, -1},
      // Header extents of no height fall back to the limits, then to 100 x 100; a zero
      // width makes the entities count.
      {"zero height: limits", flat, nullptr, 300, 150, -10, 0},
      {"zero height, no limits: the default square misses the entities", flatNoLimits, nullptr,
       202, 101, -1, -1},
      {"zero width: entities",
       {{9, "$EXTMIN"}, {10, "5"}, {20, "5"}, {9, "$EXTMAX"}, {10, "5"}, {20, "50"}},
       nullptr,
       202,
       101,
       -1,
       -1},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    // Set only for the case that asks for it; with it the entities' box is used although the
    // header's extents would do.
    if (c.minMax) env.Set("DXFMINMAX", c.minMax);
    ReadResult r;
    // The same line serves all cases. Its box of 200 by 100 with the margin is 202 by 101, and the
    // corner at 100 - 101 = -1 and 50 - 50.5 = -0.5 rounds to (-1, -1). Wherever those numbers are
    // expected, the size came from the entities.
    ASSERT_EQ(Read(env, Drawing(Line(0, 0, 200, 100), {}, c.header), &r), kOk) << c.label;
    EXPECT_EQ(r.image.width, c.width) << c.label;
    EXPECT_EQ(r.image.height, c.height) << c.label;
    EXPECT_EQ(r.originX, c.originX) << c.label;
    EXPECT_EQ(r.originY, c.originY) << c.label;
  }
}

TEST(DxfReaderTest, ATiltedViewWritesOneViewTransformFirst) {
  // Groups 16, 26 and 36 are the view direction. (1, -1, 1) looks at the drawing from an angle;
  // (0, 0, 1) in the second table is the plain view from above and must give no transform.
  const Pairs vport{{0, "TABLE"}, {2, "VPORT"}, {70, "1"}, {0, "VPORT"}, {2, "*ACTIVE"},
                    {16, "1"},    {26, "-1"},   {36, "1"}, {0, "ENDTAB"}};
  const Pairs flatView{{0, "TABLE"}, {2, "VPORT"}, {70, "1"}, {0, "VPORT"}, {2, "*ACTIVE"},
                       {16, "0"},    {26, "0"},    {36, "1"}, {0, "ENDTAB"}};
  for (const auto& [label, tables, views] :
       {std::tuple{"tilted", vport, size_t{1}}, std::tuple{"from above", flatView, size_t{0}}}) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(Join({Line(0, 0, 10, 0), Line(5, 5, 6, 6)}), tables), &r), kOk)
        << label;
    size_t count = 0;
    // All items are counted, not only the first, so a transform repeated for the second line would
    // be noticed.
    for (const Item& item : r.items) count += item.op == 47;
    EXPECT_EQ(count, views) << label;
    if (views) {
      EXPECT_EQ(r.items.front().op, 47) << label;
      EXPECT_TRUE(r.flags & engine::kHeaderThreeD) << label;
    }
  }
}

// Each 49 group is one element of the pattern, a dash when positive and a gap when negative, and
// 73 announces how many follow. Groups 5 and 100 are those of later versions and have to be passed
// over.
Pairs LineType(const char* name, std::initializer_list<const char*> elements) {
  Pairs out{{0, "LTYPE"}, {5, "1F"}, {100, "AcDbSymbolTableRecord"},
            {2, name},    {70, "0"}, {73, std::to_string(elements.size())}};
  for (const char* e : elements) out.push_back({49, e});
  return out;
}

TEST(DxfReaderTest, LineTypesBecomeLineStyles) {
  // The styles are expected from the patterns under names of many kinds: CENTERX2 and FOUR have
  // the same alternation of 1 and -1, once and twice, and both give 5. A type without elements is
  // a solid line, style 0.
  const struct {
    const char* name;
    std::initializer_list<const char*> elements;
    int16_t style;
  } cases[] = {
      {"CENTERX2", {"1", "-1"}, 5},
      {"HALFDASH", {"0.5", "-0.25"}, 2},
      {"LONGDASH", {"0.75", "-0.25"}, 1},
      {"SPARSE", {"0.01", "-0.24"}, 3},
      {"MYSOLID", {}, 0},
      {"FOUR", {"1", "-1", "1", "-1"}, 5},
  };
  for (const auto& c : cases) {
    // A later-version table header: 5, 330 and 100 pairs before the first entry.
    const Pairs tables = Join(
        {{{0, "TABLE"}, {2, "LTYPE"}, {5, "5"}, {330, "0"}, {100, "AcDbSymbolTable"}, {70, "1"}},
         LineType(c.name, c.elements),
         {{0, "ENDTAB"}}});
    // Group 6 appended to the line overrides the line type of its layer.
    Pairs line = Line(0, 0, 1, 1);
    line.push_back({6, c.name});
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(line, tables), &r), kOk) << c.name;
    // After the layer's own line style.
    EXPECT_EQ(WordsOf(Drawn(r), 29), (std::vector<int16_t>{0, c.style})) << c.name;
  }
}

// A negative colour means that the layer is switched off, and bit 1 of the flags that it is
// frozen. Both are read from the same groups that carry ordinary colours and flags.
Pairs Layer(const std::string& name, int colour, int flags = 0) {
  return {{0, "LAYER"},
          {2, name},
          {70, std::to_string(flags)},
          {62, std::to_string(colour)},
          {6, "CONTINUOUS"}};
}

TEST(DxfReaderTest, LayersGiveColoursAndHideWhatIsFrozenOrOff) {
  // The table announces 301 entries but 305 follow. The last of them, the long name, is expected
  // in its own colour 9 and not in the 7 of an unknown layer, so the reader has to go on to ENDTAB
  // whatever the count says.
  Pairs tables{{0, "TABLE"}, {2, "LAYER"}, {70, "301"}};
  for (int i = 0; i < 301; ++i)
    tables = Join({tables, Layer("L" + std::to_string(i), 1 + i % 200)});
  // Names are kept to 33 characters, on both sides.
  const std::string longName = "LONG" + std::string(40, 'x');
  tables = Join({tables,
                 Layer("defpoints", 3),
                 Layer("OFF", -2),
                 Layer("FROZEN", 4, 1),
                 Layer(longName, 9),
                 {{0, "ENDTAB"}}});
  // The colours follow from 1 + i % 200: L256 has 1 + 56 = 57 and L300 has 1 + 100 = 101.
  // defpoints is switched on and has a colour, but is hidden because of its name. A layer the
  // table does not list is drawn in colour 7.
  const struct {
    const char* layer;
    bool drawn;
    int16_t colour;
  } cases[] = {{"L0", true, 1},         {"L300", true, 101},        {"L256", true, 57},
               {"defpoints", false, 0}, {"OFF", false, 0},          {"FROZEN", false, 0},
               {"UNKNOWN", true, 7},    {longName.c_str(), true, 9}};
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(Line(0, 0, 5, 5, c.layer), tables), &r), kOk) << c.layer;
    const std::vector<Item> drawn = Drawn(r);
    size_t lines = 0;
    // Counted and compared with 0 as well, so a hidden layer must leave no LineTo at all.
    for (const Item& item : drawn) lines += item.op == kLine;
    EXPECT_EQ(lines, c.drawn ? 1u : 0u) << c.layer;
    if (c.drawn) {
      EXPECT_EQ(WordsOf(drawn, 16), std::vector<int16_t>{c.colour}) << c.layer;
    }
    // Layer colours above 15 bring the 256-colour palette.
    EXPECT_EQ(r.image.bitsPerPixel, 8) << c.layer;
  }
}

TEST(DxfReaderTest, EntityColoursAndTheAttributeCache) {
  const Pairs tables =
      Join({{{0, "TABLE"}, {2, "LAYER"}, {70, "1"}}, Layer("A", 3), {{0, "ENDTAB"}}});
  Pairs third = Line(2, 2, 3, 3, "A");
  third.push_back({62, "5"});
  Pairs bylayer = Line(4, 4, 5, 5, "A");
  bylayer.push_back({62, "256"});
  // The order is the test: two lines alike, one with its own colour, an insert of a block that is
  // not defined, then a line that asks for its layer's colour. The two 3s in a row at the end of
  // the expected list show that the colour is sent again and not held back as already known.
  const Pairs entities = Join({Line(0, 0, 1, 1, "A"),
                               Line(1, 1, 2, 2, "A"),
                               third,
                               {{0, "INSERT"}, {8, "A"}, {2, "NONE"}, {10, "0"}, {20, "0"}},
                               bylayer});
  FilterTestEnv env;
  ReadResult r;
  ASSERT_EQ(Read(env, Drawing(entities, tables), &r), kOk);
  // Layer A once for the first two lines, op 16 alone for the explicit colour, the
  // layer again after the insert (256 is the layer's colour).
  EXPECT_EQ(WordsOf(Drawn(r), 16), (std::vector<int16_t>{3, 5, 3, 3}));
}

TEST(DxfReaderTest, BlocksAreDefinitionsThatInsertsPlace) {
  // The base point (1, 2) belongs to the BLOCK and the line inside has its own groups. Layer 0 and
  // colour 0 on that line are what turn into BYBLOCK.
  const Pairs blocks{{0, "BLOCK"}, {8, "0"},    {2, "SQUARE"}, {70, "0"}, {10, "1"}, {20, "2"},
                     {30, "0"},    {0, "LINE"}, {8, "0"},      {62, "0"}, {10, "0"}, {20, "0"},
                     {11, "1"},    {21, "0"},   {0, "ENDBLK"}, {8, "0"}};
  // Scale 2 by 3 and a turn of 90 degrees, which in units of 65536 to the circle is 0x4000.
  const Pairs insert{{0, "INSERT"}, {8, "0"},  {2, "SQUARE"}, {10, "5"},
                     {20, "6"},     {41, "2"}, {42, "3"},     {50, "90"}};
  FilterTestEnv env;
  ReadResult r;
  ASSERT_EQ(Read(env, Drawing(insert, {}, {}, blocks), &r), kOk);
  // Asserted, because front() on an empty vector is undefined.
  ASSERT_FALSE(r.items.empty());
  EXPECT_EQ(r.items.front().op, 40);
  engine::DefineSubPictureRecord define;
  ASSERT_EQ(engine::ReadDefineSubPicture(r.items.front().payload, &define), kOk);
  EXPECT_EQ(define.name, "SQUARE");
  EXPECT_EQ(define.baseX, 1.0f);
  EXPECT_EQ(define.baseY, 2.0f);
  // Colour 0 and layer 0 inside a block are BYBLOCK.
  bool byBlock = false, ended = false, called = false;
  // The order is checked through ended, which op 41 sets: the BYBLOCK colour -31 counts only
  // before the definition closes, and the call only after it. A placement inside or ahead of its
  // own definition leaves called false.
  for (const Item& item : r.items) {
    if (item.op == 16 && WordOf(item) == -31 && !ended) byBlock = true;
    if (item.op == 41) ended = true;
    if (item.op == 42) {
      engine::CallSubPictureRecord call;
      ASSERT_EQ(engine::ReadCallSubPicture(item.payload, &call), kOk);
      EXPECT_EQ(call.name, "SQUARE");
      EXPECT_EQ(call.insertX, 5.0f);
      EXPECT_EQ(call.scaleY, 3.0f);
      EXPECT_EQ(call.rotation, 0x4000);
      called = ended;
    }
  }
  EXPECT_TRUE(byBlock);
  EXPECT_TRUE(called);
}

// Blocks that place each other: a cycle, and ten levels of ten placements each.
TEST(DxfReaderTest, PlacementsThatWouldReplayForEverAreRefused) {
  // A places B before B is defined, and B places A again, so the loop shows only once both blocks
  // are known.
  Pairs cycle{{0, "BLOCK"}, {2, "A"}, {0, "INSERT"}, {2, "B"}, {0, "ENDBLK"},
              {0, "BLOCK"}, {2, "B"}, {0, "INSERT"}, {2, "A"}, {0, "ENDBLK"}};
  Pairs fan;
  for (int level = 1; level <= 8; ++level) {
    // F1 holds ten lines and each higher level places the one below it ten times. Placing F8 would
    // thus replay 10^8 lines, and F4 at the end 10^4. No block is large itself; the refusal has to
    // come from multiplying the levels.
    fan = Join({fan, {{0, "BLOCK"}, {2, "F" + std::to_string(level)}}});
    for (int i = 0; i < 10; ++i) {
      fan = Join({fan, level == 1 ? Line(0, 0, 1, 1)
                                  : Pairs{{0, "INSERT"}, {2, "F" + std::to_string(level - 1)}}});
    }
    fan = Join({fan, {{0, "ENDBLK"}}});
  }
  // A cycle and a finite but enormous fan are refused with the same code.
  for (const auto& [label, blocks, name] :
       {std::tuple{"cycle", cycle, "A"}, std::tuple{"fan", fan, "F8"}}) {
    FilterTestEnv env;
    ReadResult r;
    EXPECT_EQ(Read(env, Drawing({{0, "INSERT"}, {2, name}}, {}, {}, blocks), &r),
              kErrTooManyNestedBlocks)
        << label;
  }
  // Four levels of ten are fine.
  FilterTestEnv env;
  ReadResult r;
  // All eight levels are defined here as well; only what is actually placed may lead to a refusal.
  EXPECT_EQ(Read(env, Drawing({{0, "INSERT"}, {2, "F4"}}, {}, {}, fan), &r), kOk);
}

TEST(DxfReaderTest, AnExtrusionBracketsItsEntity) {
  const Pairs circle{{0, "CIRCLE"}, {8, "0"},   {10, "1"},  {20, "1"},
                     {40, "2"},     {210, "0"}, {220, "0"}, {230, "-1"}};
  // The extrusion stands on the POLYLINE, not on its vertices, so its effect has to last until
  // SEQEND, where the polyline is drawn.
  const Pairs polyline{{0, "POLYLINE"}, {8, "0"},   {66, "1"},     {210, "0"},
                       {220, "1"},      {230, "0"}, {0, "VERTEX"}, {8, "0"},
                       {10, "0"},       {20, "0"},  {0, "VERTEX"}, {8, "0"},
                       {10, "3"},       {20, "0"},  {0, "SEQEND"}, {8, "0"}};
  for (const auto& [label, entity, drawn] : {std::tuple{"circle", circle, uint16_t{0x3007}},
                                             std::tuple{"polyline", polyline, kPolyline}}) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(entity), &r), kOk) << label;
    // Directive 10 opens the entity's own coordinate system and -10 closes it again. Without the
    // closing one, later entities would be drawn in the wrong plane.
    std::vector<int> selectors;
    bool between = false;
    for (const Item& item : r.items) {
      if (item.op == 47) {
        engine::ViewParameters3DRecord view;
        ASSERT_EQ(engine::ReadViewParameters3D(item.payload, &view), kOk);
        selectors.push_back(engine::ViewParametersDirective(view));
      }
      // True when exactly one directive has gone by, which means the drawing op stands after the
      // 10 and before the -10.
      if (item.op == drawn) between = selectors.size() == 1;
    }
    EXPECT_EQ(selectors, (std::vector<int>{10, -10})) << label;
    EXPECT_TRUE(between) << label;
  }
}

TEST(DxfReaderTest, Geometry) {
  // In the chord case 10 degrees are 1820.44 units and 10.001 degrees 1820.63; both are cut to
  // 1820, so start and end coincide and a line is drawn. For the circle it is the presence of
  // group 39 that chooses 0xB00A, even with thickness 0. In the 3DFACE flags 5 are bits 1 and 4,
  // which hide the first and third edges and leave two separate strokes.
  const struct {
    const char* label;
    Pairs entities;
    std::vector<uint16_t> ops;
  } cases[] = {
      // The second line starts where the first ended: one MoveTo saved.
      {"line continues", Join({Line(0, 0, 5, 5), Line(5, 5, 9, 0)}), {kMove, kLine, kLine}},
      {"line after circle",
       Join({{{0, "CIRCLE"}, {8, "0"}, {10, "5"}, {20, "5"}, {40, "1"}}, Line(5, 5, 9, 0)}),
       {kMove, 0x3007, kMove, kLine}},
      {"thick line", Join({Line(0, 0, 5, 0), {{39, "2"}}}), {kMove, kLine, kLine, kLine, kLine}},
      // 10 and 10.001 degrees are one 16-bit angle: the chord.
      {"arc chord",
       {{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {50, "10"}, {51, "10.001"}},
       {kMove, kMove, kLine}},
      {"circle 39",
       {{0, "CIRCLE"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {39, "0"}},
       {kMove, 0xB00A}},
      // Flags 5: edges 1-2 and 3-4 invisible.
      {"3dface",
       {{0, "3DFACE"},
        {8, "0"},
        {10, "0"},
        {20, "0"},
        {11, "1"},
        {21, "0"},
        {12, "1"},
        {22, "1"},
        {13, "0"},
        {23, "1"},
        {70, "5"}},
       {kMove, kMove, kLine, kMove, kLine}},
      {"solid",
       {{0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}},
       {kPolygon}},
      {"trace",
       {{0, "TRACE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {13, "1"}, {23, "1"}},
       {kPolyline, 31}},
      {"insert without name", {{0, "INSERT"}, {8, "0"}, {10, "0"}, {20, "0"}}, {}},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(c.entities), &r), kOk) << c.label;
    // The dump in the message shows colours and payloads too, which the compared op list leaves
    // out.
    EXPECT_EQ(Ops(Drawn(r)), c.ops) << c.label << "\n" << testkit::DumpItems(Drawn(r));
  }
}

TEST(DxfReaderTest, PointsFollowTheDisplayMode) {
  // Modes are a basic mark plus 32 for a circle and 64 for a square. 35 is 32 + 3, the diagonal
  // cross in a circle; 66 is 64 + 2, the upright cross in a square. Mode 0 is a dot and mode 1
  // draws nothing.
  const struct {
    int mode;
    std::vector<uint16_t> ops;
  } cases[] = {
      {0, {kMove, kLine}},
      {1, {}},
      {35, {kMove, kLine, kMove, kLine, kMove, 0x3007}},  // diagonal cross, circle
      {66,
       {kMove, kLine, kMove, kLine, kMove, kLine, kLine, kLine, kLine, kMove}},  // cross, square
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    const Pairs header{{9, "$PDMODE"}, {70, std::to_string(c.mode)}, {9, "$PDSIZE"}, {40, "2"}};
    ASSERT_EQ(Read(env, Drawing({{0, "POINT"}, {8, "0"}, {10, "5"}, {20, "5"}}, {}, header), &r),
              kOk)
        << c.mode;
    EXPECT_EQ(Ops(Drawn(r)), c.ops) << c.mode;
  }
}

std::string TextOf(const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.op == 14) {
      std::string_view text;
      EXPECT_EQ(engine::ReadText(item.payload, &text), kOk);
      return std::string(text);
    }
  }
  return "<none>";
}

TEST(DxfReaderTest, TextCodesTranslate) {
  // The results are bytes of code page 437, where 0xF8 is the degree sign and 0xF1 plus-minus.
  // Those literals are split because a hex escape takes every hex digit that follows: "\xF8C"
  // would be read as a single escape. %% and three digits give a character by its decimal code,
  // 065 being A; ^J is the control character 10, and ^ with a space is the caret itself.
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"45%%dC",
       "45\xF8"
       "C"},
      {"%%065BC", "ABC"},
      {"one^Jtwo", "one\ntwo"},
      {"a^ b", "a^b"},
      {"100%%%", "100%"},
      {"%%p1",
       "\xF1"
       "1"},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    const Pairs text{{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {40, "3.5"}, {1, c.in}};
    ASSERT_EQ(Read(env, Drawing(text), &r), kOk) << c.in;
    EXPECT_EQ(TextOf(r.items), c.out) << c.in;
  }
}

TEST(DxfReaderTest, TextPlacementAndLines) {
  // Both placement cases have the two points (1, 2) and (7, 8). Left-aligned text uses the first
  // although the second is given, and group 72 = 1 switches to the second. %%u turns underlining
  // on and off; an overline that is never turned off must still be drawn to the end of the text.
  const struct {
    const char* label;
    Pairs text;
    double x;
    size_t lines;  // underline and overline segments (a MoveTo and a LineTo each)
  } cases[] = {
      {"left",
       {{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {11, "7"}, {21, "8"}, {40, "3"}, {1, "ab"}},
       1,
       0},
      {"centred",
       {{0, "TEXT"},
        {8, "0"},
        {10, "1"},
        {20, "2"},
        {11, "7"},
        {21, "8"},
        {40, "3"},
        {72, "1"},
        {1, "ab"}},
       7,
       0},
      {"underline",
       {{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {40, "3"}, {1, "a%%uBC%%ud"}},
       1,
       1},
      {"open overline",
       {{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {40, "3"}, {1, "a%%oBC"}},
       1,
       1},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(c.text), &r), kOk) << c.label;
    const std::vector<Item> drawn = Drawn(r);
    size_t lineTos = 0;
    double x = -1;
    for (size_t i = 0; i < drawn.size(); ++i) {
      lineTos += drawn[i].op == kLine;
      // The item directly before the text has to be the point that places it; PointOf reports a
      // failure if it is anything else. The i > 0 keeps the index in range.
      if (drawn[i].op == 14 && i > 0) x = PointOf(drawn[i - 1]).x;
    }
    // Text is a single item, so any LineTo here comes from an underline or overline.
    EXPECT_EQ(lineTos, c.lines) << c.label;
    EXPECT_DOUBLE_EQ(x, c.x) << c.label;
  }
  // Height 0 or an invisible attribute draw nothing.
  for (const Pairs& text :
       {Pairs{{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {40, "0"}, {1, "x"}},
        Pairs{{0, "ATTRIB"}, {8, "0"}, {10, "1"}, {20, "2"}, {40, "2"}, {1, "x"}, {70, "1"}}}) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(text), &r), kOk);
    EXPECT_EQ(TextOf(r.items), "<none>");
  }
}

// Each vertex is x, y and bulge, and the bulge shapes the segment from that vertex to the next.
// Group 42 is written only when it is not zero. The extra groups go on the POLYLINE itself, ahead
// of the first VERTEX, where default widths (40, 41), mesh counts (71, 72) and thickness (39)
// belong.
Pairs Polyline(std::initializer_list<std::tuple<double, double, double>> vertices, int flags = 0,
               Pairs extra = {}) {
  Pairs out{{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, std::to_string(flags)}};
  out.insert(out.end(), extra.begin(), extra.end());
  for (const auto& [x, y, bulge] : vertices) {
    out = Join({out, {{0, "VERTEX"}, {8, "0"}, {10, std::to_string(x)}, {20, std::to_string(y)}}});
    if (bulge != 0) out.push_back({42, std::to_string(bulge)});
  }
  out = Join({out, {{0, "SEQEND"}, {8, "0"}}});
  return out;
}

TEST(DxfReaderTest, Polylines) {
  // Flag 1 closes a polyline and 16 makes it a mesh. Two vertices with bulge 1 form a full circle
  // of diameter 4; a width of 0.5 makes it a ring with edges of diameter 4.5 and 3.5, hence two
  // pairs of arcs between ops 33 and 34. Three wide points set the line width, draw, and set it
  // again afterwards. The mesh of 2 by 2 needs four vertices, and the fifth must not upset it.
  const struct {
    const char* label;
    Pairs entities;
    std::vector<uint16_t> ops;
  } cases[] = {
      {"closed square", Polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1), {kPolygon}},
      {"open", Polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), {kPolyline}},
      // V0..V1, the arc V1 -> V2, V2..V3, then the straight closing segment.
      {"closed with a bulge",
       Polyline({{0, 0, 0}, {4, 0, 1}, {4, 4, 0}, {0, 4, 0}}, 1),
       {kPolyline, kMove, 0x3007, kPolyline, kMove, kLine}},
      {"bulge on the last",
       Polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0.5}}, 1),
       {kPolyline, kMove, 0x3007}},
      {"donut",
       Polyline({{0, 0, 1}, {4, 0, 1}}, 1, {{40, "0.5"}, {41, "0.5"}}),
       {33, 31, kMove, 0x3007, 0x3007, kMove, 0x3007, 0x3007, 34, 31}},
      {"wide pair",
       Polyline({{0, 0, 0}, {4, 0, 0}}, 0, {{40, "0.5"}, {41, "0.5"}}),
       {31, 32, kPolygon, 31, 0x3011}},
      {"wide three",
       Polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, 0, {{40, "0.5"}, {41, "0.5"}}),
       {0x3011, kPolyline, 0x3011}},
      {"mesh",
       Join({Polyline({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {9, 9, 0}}, 16,
                      {{71, "2"}, {72, "2"}})}),
       {0xB00C}},
      {"thick", Polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1, {{39, "3"}}), {0xB00B}},
      {"vertex outside",
       {{0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "1"}, {0, "SEQEND"}, {8, "0"}},
       {}},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(c.entities), &r), kOk) << c.label;
    EXPECT_EQ(Ops(Drawn(r)), c.ops) << c.label << "\n" << testkit::DumpItems(Drawn(r));
  }
}

TEST(DxfReaderTest, ThePageHoldsWhatPolylinesDrawBeyondTheirVertices) {
  // The sizes include the 1 % margin. The donut's 120 becomes 121.2, kept as 121, and its left
  // edge 50 - 60.6 = -10.6 becomes -11. The bulge of 1 runs counterclockwise from (0, 0) to (100,
  // 0), so it hangs 50 below: 50.5 gives 51. The wide pair reaches 10 to either side of its line,
  // and 20.2 gives 20. Vertices alone would give flat boxes.
  const struct {
    const char* label;
    Pairs entities;
    int32_t width, height;
    int16_t originX, originY;
  } cases[] = {
      // A ring of radius 50, 20 wide: -10..110 both ways about (50, 0).
      {"donut", Polyline({{0, 0, 1}, {100, 0, 1}}, 1, {{40, "20"}, {41, "20"}}), 121, 121, -11, -61},
      // The half circle below the chord.
      {"bulge", Polyline({{0, 0, 1}, {100, 0, 0}}), 101, 51, -1, -50},
      {"wide pair", Polyline({{0, 0, 0}, {100, 0, 0}}, 0, {{40, "20"}, {41, "20"}}), 101, 20, -1, -10},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(c.entities), &r), kOk) << c.label;
    EXPECT_EQ(r.image.width, c.width) << c.label;
    EXPECT_EQ(r.image.height, c.height) << c.label;
    EXPECT_EQ(r.originX, c.originX) << c.label;
    EXPECT_EQ(r.originY, c.originY) << c.label;
  }
}

TEST(DxfReaderTest, LongPolylinesKeepEveryVertex) {
  // Two lengths, so that a polyline of a few hundred points and one of several thousand go through
  // the same check.
  for (size_t n : {size_t{250}, size_t{7000}}) {
    Pairs polyline{{0, "POLYLINE"}, {8, "0"}, {66, "1"}};
    for (size_t i = 0; i < n; ++i) {
      for (const auto& pair :
           Pairs{{0, "VERTEX"}, {8, "0"}, {10, std::to_string(i)}, {20, std::to_string(i % 7)}}) {
        polyline.push_back(pair);
      }
    }
    polyline.push_back({0, "SEQEND"});
    FilterTestEnv env;
    ReadResult r;
    ASSERT_EQ(Read(env, Drawing(polyline), &r), kOk) << n;
    // Pieces of one payload each share their end points.
    size_t points = 0, pieces = 0;
    double lastX = -1;
    for (const Item& item : Drawn(r)) {
      if (item.op != kPolyline) continue;
      engine::PolyRecord poly;
      ASSERT_EQ(engine::ReadPoly(item.op, item.payload, &poly), kOk);
      points += poly.points.size();
      ++pieces;
      lastX = poly.points[poly.points.size() - 1].x;
    }
    // Each joint between two pieces repeats one point. 7000 vertices in two pieces, for example,
    // hold 7001 points. A lost vertex or a joint without its shared point breaks the sum.
    EXPECT_EQ(points, n + pieces - 1) << n;
    // The x coordinate is the vertex's index, so the last one shows that the tail was not cut off.
    EXPECT_EQ(lastX, static_cast<double>(n - 1)) << n;
  }
}

TEST(DxfReaderTest, LaterEntitiesAreSkippedWithOneWarning) {
  Pairs lwpolyline{{0, "LWPOLYLINE"}, {8, "0"}, {90, "40"}};
  for (int i = 0; i < 40; ++i)
    lwpolyline = Join({lwpolyline, {{10, std::to_string(i)}, {20, "1"}}});
  // The plain line comes last on purpose: it can be drawn correctly only if each skipped entity is
  // passed over to its very end.
  const Pairs entities = Join({lwpolyline,
                               {{0, "MTEXT"}, {8, "0"}, {1, "text"}, {10, "0"}, {20, "0"}},
                               {{0, "HATCH"}, {8, "0"}, {91, "1"}, {10, "0"}},
                               Line(0, 0, 3, 4)});
  FilterTestEnv env;
  ReadResult r;
  ASSERT_EQ(Read(env, Drawing(entities), &r), kOk);
  EXPECT_EQ(Ops(Drawn(r)), (std::vector<uint16_t>{kMove, kLine}));
  EXPECT_EQ(r.notices, std::vector<int16_t>{kWarnDxfLaterEntities});
  // Their points do not widen the drawing.
  EXPECT_EQ(r.image.width, 3);
}

TEST(DxfReaderTest, OverfullEntitiesAndCommentsKeepTheFileInStep) {
  Pairs line = Line(0, 0, 5, 5);
  // 180 extra groups on one entity, whose own coordinates come first and have to survive.
  for (int i = 0; i < 60; ++i) line = Join({line, {{40, "1"}, {70, "2"}, {3, "s"}}});
  // A comment of 900 characters stands between the two lines, and extended data (codes from 1000
  // up) follows the second. Code and value lines alternate, so a value read in two parts would
  // make the reader take values for codes from there on.
  const Pairs entities = Join(
      {line, {{999, std::string(900, 'c')}}, Line(5, 5, 9, 9), {{1001, "APPNAME"}, {1040, "2"}}});
  FilterTestEnv env;
  ReadResult r;
  ASSERT_EQ(Read(env, Drawing(entities), &r), kOk);
  // There is one MoveTo only, because the second line starts at (5, 5), where the first ended; the
  // overfull line therefore kept its true end point.
  EXPECT_EQ(Ops(Drawn(r)), (std::vector<uint16_t>{kMove, kLine, kLine}));
}

TEST(DxfReaderTest, StylesAddFontsAndFixedPitch) {
  // Three styles with different font files. The text names the last one, so the whole table has to
  // be read before its font can be found.
  const Pairs tables{{0, "TABLE"}, {2, "STYLE"}, {70, "3"},         {0, "STYLE"},
                     {2, "MONO"},  {70, "0"},    {3, "monotxt"},    {0, "STYLE"},
                     {2, "NEW1"},  {70, "0"},    {3, "arialx.ttf"}, {0, "STYLE"},
                     {2, "NEW2"},  {70, "0"},    {3, "other.shx"},  {0, "ENDTAB"}};
  FilterTestEnv env;
  ReadResult r;
  const Pairs text{{0, "TEXT"}, {8, "0"}, {7, "NEW2"}, {10, "1"}, {20, "2"}, {40, "3"}, {1, "x"}};
  ASSERT_EQ(Read(env, Drawing(text, tables), &r), kOk);
  // Drawn has already taken off the opening op 15, so the single value left is the font selected
  // for the text through its style.
  EXPECT_EQ(WordsOf(Drawn(r), 15), std::vector<int16_t>{18});
}

}  // namespace
}  // namespace krpls::formats
