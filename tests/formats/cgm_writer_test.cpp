// CGM writer: the bytes it writes, taken apart element by element, and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/metafile/cgm.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::CgmElement;
using testkit::FilterTestEnv;
using testkit::OpStream;

// One name and value handed to the environment before the writer opens. A value may be null, as
// the pen width cases do for CGMPWF, and it is passed to Set as it is.
struct Setting {
  const char* key;
  const char* value;
};

// What one export left behind. The elements are parsed from the bytes. Write fills all three
// members; the vector engine test fills the first two by hand and leaves declared empty.
struct Written {
  Bytes bytes;
  std::vector<CgmElement> elements;
  std::vector<engine::DeclaredOp> declared;
};

// The items pushed one by one into the writer, then closed.
Written Write(const OpStream& stream, std::vector<Setting> settings = {}) {
  // The environment is declared before the exporter so that it outlives it, and the settings go in
  // before Open. The checks here are EXPECT and not ASSERT because gtest's ASSERT macros need a
  // function returning void; a failure is therefore recorded and the run goes on.
  FilterTestEnv env;
  for (const Setting& s : settings) env.Set(s.key, s.value);
  testkit::HandExport out(env, cgmWriterDriver, "TST", "CGM");
  Written w;
  EXPECT_EQ(out.Open(1000, 1000, 4), kOk);
  // The operator list may be null and ends at an entry whose opWord is 0. Its entries are copied
  // by value because the exporter is gone once this function returns.
  for (const engine::DeclaredOp* op = out.dst()->declaredOps; op && op->opWord; ++op) w.declared.push_back(*op);
  for (const testkit::Item& item : stream.items()) EXPECT_EQ(out.Push(item.op, item.payload), kOk);
  EXPECT_EQ(out.Close(), kOk);
  // The bytes are taken after Close, so that they include the END PICTURE and END METAFILE
  // elements.
  w.bytes = out.bytes();
  EXPECT_TRUE(testkit::WalkCgmElements(w.bytes, &w.elements));
  return w;
}

// Gives copies of the matching elements in file order. A code holds the element class in its top
// four bits and the element number below: 0x4001 is class 4, element 1 (POLYLINE), and 0x5022 is
// class 5, element 34 (COLOUR TABLE).
std::vector<CgmElement> ElementsOf(const Written& w, uint16_t code) {
  std::vector<CgmElement> found;
  for (const CgmElement& e : w.elements) {
    if (e.code == code) found.push_back(e);
  }
  return found;
}

// Counts in 16-bit words, not bytes, high byte first as CGM stores them. The cast brings back the
// sign: FF F9 is 65529 before it and -7 after. There is no bounds check, so word i needs at least
// 2 * i + 2 parameter bytes.
int16_t ParamWord(const CgmElement& e, size_t i) {
  return static_cast<int16_t>(e.params[2 * i] << 8 | e.params[2 * i + 1]);
}

bool Has(const Written& w, uint16_t code) { return !ElementsOf(w, code).empty(); }

TEST(CgmWriter, MetafileHeaderBytes) {
  const Written w = Write(OpStream());
  // A CGM header word is the class in 4 bits, the element number in 7 and the length in 5. 0x002A
  // is class 0, element 1, length 10: a count byte, eight characters and one pad byte, so the
  // length counts the padding. In 0x105E the length is 30: 1 + 28 + 1 for the first text, 1 + 29
  // for the second. 0x117F is class 1, element 11 with length 31, which means that the real
  // length, 254, follows in its own word.
  const Bytes start = testkit::ByteFixture()
                          .U16Be(0x002A).U8(8).Text("Krelbo 2").U8(0)
                          .U16Be(0x1022).U16Be(1)
                          .U16Be(0x105E).U8(28).Text("Krelbo 2 MIL-D-28003/BASIC-1").U8(0)
                          .U16Be(0x105E).U8(29).Text("Krelbo 2 MIL-D-28003A/BASIC-1")
                          .U16Be(0x117F).U16Be(254).U16Be(63)
                          .bytes();
  // Stops the test here if the output is shorter, since the next line would otherwise build a
  // range past its end.
  ASSERT_GE(w.bytes.size(), start.size());
  EXPECT_EQ(Bytes(w.bytes.begin(), w.bytes.begin() + long(start.size())), start);
  const std::vector<CgmElement> list = ElementsOf(w, 0x100B);
  ASSERT_EQ(list.size(), 1u);
  // A count word of 63 and 63 class and element pairs of 4 bytes each: 2 + 63 * 4 = 254.
  EXPECT_EQ(list[0].params.size(), 254u);
  // Every element in order, the picture framed by its begin and end.
  std::vector<uint16_t> codes;
  for (const CgmElement& e : w.elements) codes.push_back(e.code);
  // With nothing pushed, the picture body holds just VDC INTEGER PRECISION (0x3001) and EDGE
  // VISIBILITY (0x501E). The other attribute defaults do not appear here, which matters to the
  // tests below that count elements after a push.
  const std::vector<uint16_t> expected = {0x0001, 0x1001, 0x1002, 0x1002, 0x100B, 0x1003, 0x1004, 0x1008,
                                          0x1007, 0x100A, 0x0003, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                          0x2006, 0x0004, 0x3001, 0x501E, 0x0005, 0x0002};
  EXPECT_EQ(codes, expected);
  const std::vector<CgmElement> extent = ElementsOf(w, 0x2006);
  // Write opens with 1000 by 1000, yet the extent is 32767 by 24575. The read-back test expects
  // the same two numbers as the image size.
  EXPECT_EQ(extent[0].params, testkit::Words({0, 0, 32767, 24575}));
  // COLOUR SELECTION MODE: 1 is direct colour, 0 is indexed.
  EXPECT_EQ(ElementsOf(w, 0x2002)[0].params, testkit::Words({1}));
}

TEST(CgmWriter, SixteenColours) {
  const Written w = Write(OpStream().Word(GraphicalOp::PenColorIndex, 4), {{"CGM16COL", "ON"}});
  EXPECT_TRUE(Has(w, 0x1006));
  ASSERT_TRUE(Has(w, 0x1009));
  EXPECT_EQ(ElementsOf(w, 0x1009)[0].params, testkit::Words({16}));
  EXPECT_EQ(ElementsOf(w, 0x2002)[0].params, testkit::Words({0}));
  const std::vector<CgmElement> table = ElementsOf(w, 0x5022);
  ASSERT_EQ(table.size(), 16u);
  // Each of the 16 colours has a COLOUR TABLE element of its own: the start index, then red, green
  // and blue, each an 8-bit value in a 16-bit word.
  EXPECT_EQ(table[9].params, testkit::Words({9, 0x55, 0x55, 0xFF}));
  // The pen colour goes to every attribute set by index, fills too (the source has no fill
  // colours of its own).
  for (uint16_t code : {0x5004, 0x5008, 0x501D, 0x500E, 0x5017}) {
    ASSERT_EQ(ElementsOf(w, code).size(), 1u) << std::hex << code;
    EXPECT_EQ(ElementsOf(w, code)[0].params, testkit::Words({4})) << std::hex << code;
  }
  // The same operator without the setting: the index is looked up by the writer and leaves as a
  // colour, here index 4 as AA 00 00, and the elements that belong to indexed colour are missing.
  const Written direct = Write(OpStream().Word(GraphicalOp::PenColorIndex, 4));
  EXPECT_FALSE(Has(direct, 0x1006));
  EXPECT_FALSE(Has(direct, 0x1009));
  EXPECT_FALSE(Has(direct, 0x5022));
  EXPECT_EQ(ElementsOf(direct, 0x5004)[0].params, testkit::Words({0xAA, 0, 0}));
}

TEST(CgmWriter, LineToRunsSplitAt101Points) {
  OpStream stream;
  stream.Point(GraphicalOp::MoveTo, 0, 0);
  // With the MoveTo this makes 251 points, where x is the point's number and y twice that, so a
  // point's position in the run can be read from its coordinates.
  for (int i = 1; i <= 250; ++i) stream.Point(GraphicalOp::LineTo, static_cast<int16_t>(i), static_cast<int16_t>(2 * i));
  const Written w = Write(stream);
  const std::vector<CgmElement> lines = ElementsOf(w, 0x4001);
  ASSERT_EQ(lines.size(), 3u);
  // Each new polyline starts by repeating the last point of the one before, or the drawn line
  // would have gaps. So 251 points and 2 repeats give 101 + 101 + 51 = 253, and the runs start at
  // points 0, 100 and 200.
  const size_t counts[] = {101, 101, 51};
  const int16_t firstX[] = {0, 100, 200};
  for (size_t i = 0; i < 3; ++i) {
    // A point takes two 16-bit words, so the runs are 404, 404 and 204 bytes, all beyond the 30
    // that the short form can hold.
    EXPECT_EQ(lines[i].params.size(), 4 * counts[i]) << i;
    EXPECT_TRUE(lines[i].longForm) << i;
    EXPECT_EQ(ParamWord(lines[i], 0), firstX[i]) << i;
    EXPECT_EQ(ParamWord(lines[i], 1), 2 * firstX[i]) << i;
  }
  // Word 100 is the x of point 50 in the last run, which starts at 200: the final LineTo, 250.
  EXPECT_EQ(ParamWord(lines[2], 2 * 50), 250);
}

TEST(CgmWriter, PolygonFormsAndTextLengths) {
  const auto polygon = [](int n) {
    std::vector<engine::FormatPoint> points;
    for (int i = 0; i < n; ++i) points.push_back({double(i), double(i * i)});
    return points;
  };
  // The polygons sit on either side of the short form's limit: 7 points are 28 bytes, 8 points are
  // 32, and 30 is the most a short header can state. The texts do the same for padding, one ending
  // on an even byte and one on an odd.
  const Written w = Write(OpStream()
                              .Poly(GraphicalOp::Polygon, polygon(7))
                              .Poly(GraphicalOp::Polygon, polygon(8))
                              .Point(GraphicalOp::MoveTo, 5, 6)
                              .Add(engine::MakeOpWord(GraphicalOp::Text), {'A', 'B', 'C', 0})
                              .Add(engine::MakeOpWord(GraphicalOp::Text), {'A', 'B', 0}));
  const std::vector<CgmElement> polygons = ElementsOf(w, 0x4007);
  ASSERT_EQ(polygons.size(), 2u);
  EXPECT_FALSE(polygons[0].longForm);
  EXPECT_EQ(polygons[0].length, 28);
  EXPECT_TRUE(polygons[1].longForm);
  EXPECT_EQ(polygons[1].length, 32);
  const std::vector<CgmElement> texts = ElementsOf(w, 0x4004);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].length, 10);
  // The parameters are x, y, the word 1 that marks the text as final, a count byte and the
  // characters. The operator's closing zero is not counted: ABC gives 6 + 1 + 3 = 10 bytes.
  EXPECT_EQ(texts[0].params, testkit::Concat(testkit::Words({5, 6, 1}), Bytes{3, 'A', 'B', 'C'}));
  EXPECT_EQ(texts[1].length, 10);
  // Two characters give 9 bytes, so a zero is added. The count byte stays 2 while the element's
  // length becomes 10.
  EXPECT_EQ(texts[1].params, testkit::Concat(testkit::Words({5, 6, 1}), Bytes{2, 'A', 'B', 0}));
}

TEST(CgmWriter, PenWidthsByFlavour) {
  // Width 5 becomes 1 for Freelance and 2 for Pagemaker PC, stays 5 for Corel, and stays 5 for
  // Freelance too once CGMPWF is OFF. A width of 0 is written as 1.
  const struct {
    const char* flavour;
    const char* factor;
    int16_t width, written;
  } cases[] = {
      {"Freelance", nullptr, 5, 1}, {"Pagemaker PC", nullptr, 5, 2}, {"Freelance", nullptr, 1, 1},
      {"Freelance", "OFF", 5, 5},   {"Corel", nullptr, 5, 5},         {"Pagemaker PC", nullptr, 0, 1},
  };
  for (const auto& c : cases) {
    const Written w = Write(OpStream().Add(engine::MakeOpWord(GraphicalOp::LineWidth),
                                           testkit::ByteFixture().I16Le(c.width).bytes()),
                            {{"CGMFLAV", c.flavour}, {"CGMPWF", c.factor}});
    // The first LINE WIDTH is the process's default of 1.
    const std::vector<CgmElement> widths = ElementsOf(w, 0x5003);
    ASSERT_EQ(widths.size(), 2u) << c.flavour;
    EXPECT_EQ(ParamWord(widths[1], 0), c.written) << c.flavour << " " << c.width;
    // EDGE WIDTH has to follow LINE WIDTH; the last one is compared, however many were written.
    EXPECT_EQ(ElementsOf(w, 0x501C).back().params, widths[1].params) << c.flavour;
  }
}

TEST(CgmWriter, FillStylesByFlavour) {
  // The source's fill numbers are not CGM's: 0 turns into interior 1 (solid) and 1 into interior 0
  // (hollow). Interior 3 is hatch, and in these cases it is the one that brings a HATCH INDEX. The
  // same source fill 5 gives hatch 6, 1 or -7 depending on the flavour; the negative numbers are
  // private values. The flavour "NULL" is a string, not a null pointer.
  const struct {
    const char* flavour;
    int16_t fill;
    int16_t interior;
    int16_t hatch;  // 0: no HATCH INDEX
  } cases[] = {
      {"NULL", 5, 3, 6}, {"Freelance", 5, 3, 1}, {"Harvard Graphics", 5, 3, -7},
      {"NULL", 0, 1, 0}, {"NULL", 1, 0, 0},      {"Harvard Graphics", 2, -2, 0},
      {"NULL", 3, 3, 3}, {"Freelance", 4, 3, 5}, {"Harvard Graphics", 9, 3, -9},
  };
  for (const auto& c : cases) {
    const Written w = Write(OpStream().Word(GraphicalOp::FillStyle, static_cast<uint16_t>(c.fill)),
                            {{"CGMFLAV", c.flavour}});
    const std::vector<CgmElement> styles = ElementsOf(w, 0x5016);
    // One pushed fill style gives two INTERIOR STYLE elements, although an empty stream gives
    // none. The second is the pushed one, hence index 1 below.
    ASSERT_EQ(styles.size(), 2u) << c.flavour << " " << c.fill;
    EXPECT_EQ(ParamWord(styles[1], 0), c.interior) << c.flavour << " " << c.fill;
    const std::vector<CgmElement> hatches = ElementsOf(w, 0x5018);
    if (c.hatch == 0) {
      EXPECT_TRUE(hatches.empty()) << c.flavour << " " << c.fill;
    } else {
      ASSERT_EQ(hatches.size(), 1u) << c.flavour << " " << c.fill;
      EXPECT_EQ(ParamWord(hatches[0], 0), c.hatch) << c.flavour << " " << c.fill;
    }
  }
}

TEST(CgmWriter, DeclaredFlavours) {
  // Returns -1 for an operator that is not declared, which keeps it apart from one declared with
  // flavour 0. Both answers are expected below.
  const auto flavourOf = [](const Written& w, uint16_t op) {
    for (const engine::DeclaredOp& d : w.declared) {
      if (d.opWord == op) return static_cast<int>(d.flavour);
    }
    return -1;
  };
  const Written cals = Write(OpStream(), {{"CGMFLAV", "CALS3A"}});
  EXPECT_EQ(flavourOf(cals, 3), 1023);
  EXPECT_EQ(flavourOf(cals, 4), 1023);
  const Written cals3 = Write(OpStream(), {{"CGMFLAV", "CALS3"}});
  EXPECT_EQ(flavourOf(cals3, 3), 0);
  // The two CALS settings differ in what is declared to the engine, not in the file: for an empty
  // stream the bytes are identical.
  EXPECT_EQ(cals3.bytes, cals.bytes);
  const Written harvard = Write(OpStream(), {{"CGMFLAV", "Harvard Graphics"}, {"CGM16COL", "ON"}});
  EXPECT_EQ(flavourOf(harvard, 4), 190);
  EXPECT_EQ(flavourOf(harvard, 30), -1);
  const Written wp = Write(OpStream(), {{"CGMFLAV", "Word Perfect"}});
  // Operator 14 is text. Leaving it undeclared is what makes the engine draw text itself for this
  // flavour, as the vector engine test shows.
  EXPECT_EQ(flavourOf(wp, 14), -1);
  EXPECT_EQ(flavourOf(wp, 36), 0);
}

TEST(CgmWriter, ReadsBackWithTheReader) {
  OpStream stream;
  stream.Colour(GraphicalOp::LineColor, {255, 0, 0})
      .Word(GraphicalOp::LineStyle, engine::kLineDots)
      .Point(GraphicalOp::MoveTo, 10, 20)
      .Point(GraphicalOp::LineTo, 300, 20)
      .Point(GraphicalOp::LineTo, 300, 400)
      .Colour(GraphicalOp::FillColor, {0, 0, 255})
      .Poly(GraphicalOp::Polygon, {{0, 0}, {100, 0}, {50, 80}})
      .Point(GraphicalOp::MoveTo, 40, 50)
      .Add(engine::MakeOpWord(GraphicalOp::Text), {'H', 'i', '!', 0});
  const Written w = Write(stream);
  FilterTestEnv env;
  testkit::ReadResult r;
  ASSERT_EQ(testkit::RunReader(env, cgmReaderDriver, testkit::BytesInput(w.bytes), &r), kOk);
  EXPECT_EQ(r.image.width, 32767);
  EXPECT_EQ(r.image.height, 24575);
  std::vector<std::string> drawn;
  for (const testkit::Item& item : r.items) {
    const uint16_t op = engine::OpNumber(item.op);
    // Keeps polylines (3), polygons (4) and text (14) and drops attributes and moves, so the
    // comparison covers what is drawn and in which order. Each item is dumped on its own to give
    // one string per drawing.
    if (op == 3 || op == 4 || op == 14) drawn.push_back(testkit::DumpItems(std::vector{item}));
  }
  // The MoveTo and the two LineTo come back as a single polyline that begins at the MoveTo point.
  // The text has its closing zero again, which the CGM text element does not carry.
  const std::vector<std::string> expected = {
      testkit::DumpItems(OpStream().Poly(GraphicalOp::Polyline, {{10, 20}, {300, 20}, {300, 400}}).items()),
      testkit::DumpItems(OpStream().Poly(GraphicalOp::Polygon, {{0, 0}, {100, 0}, {50, 80}}).items()),
      testkit::DumpItems(OpStream().Add(engine::MakeOpWord(GraphicalOp::Text), {'H', 'i', '!', 0}).items()),
  };
  EXPECT_EQ(drawn, expected);
}

TEST(CgmWriter, CharacterWidthsReadBackAtEveryAngle) {
  // The reader's own width is 20/32 of the height; narrower and wider ones must come
  // back as written, turned text too.
  const struct {
    const char* label;
    int16_t width;
    uint16_t angle;
  } cases[] = {
      {"narrow", 24, 0},
      {"narrow, turned a quarter", 24, 0x4000},
      {"wide, turned an eighth", 70, 0x2000},
      {"nominal", 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OpStream stream;
    // An unturned case pushes no angle at all; the angle read back then stays at its initial 0
    // unless the reader sends one.
    if (c.angle) stream.Word(GraphicalOp::TextAngle, c.angle);
    stream.Add(engine::MakeOpWord(GraphicalOp::CharSize), testkit::ByteFixture().I16Le(c.width).I16Le(80).bytes())
        .Point(GraphicalOp::MoveTo, 40, 50)
        .Add(engine::MakeOpWord(GraphicalOp::Text), {'a', 'b', 0});
    const Written w = Write(stream);
    FilterTestEnv env;
    testkit::ReadResult r;
    ASSERT_EQ(testkit::RunReader(env, cgmReaderDriver, testkit::BytesInput(w.bytes), &r), kOk);
    int16_t width = 0, height = 0;
    uint16_t angle = 0;
    // Later items overwrite earlier ones, so the values compared are the last size and angle the
    // reader sent.
    for (const testkit::Item& item : r.items) {
      if (engine::OpNumber(item.op) == static_cast<uint16_t>(GraphicalOp::CharSize)) {
        // Operator payloads are low byte first, unlike CGM's own words. Reading with at() makes a
        // short payload throw instead of reading past its end.
        width = static_cast<int16_t>(item.payload.at(0) | item.payload.at(1) << 8);
        height = static_cast<int16_t>(item.payload.at(2) | item.payload.at(3) << 8);
      }
      if (engine::OpNumber(item.op) == static_cast<uint16_t>(GraphicalOp::TextAngle)) {
        angle = static_cast<uint16_t>(item.payload.at(0) | item.payload.at(1) << 8);
      }
    }
    EXPECT_EQ(height, 80);
    EXPECT_NEAR(width, c.width, 1);
    // A tolerance of 8 in 65536 is about 0.04 degrees; the width may be off by 1, while the height
    // must be exact.
    EXPECT_NEAR(angle, c.angle, 8);
  }
}

TEST(CgmWriter, ProgramKeepsVectorsFromCgmToCgm) {
  FilterTestEnv env;
  // The first two arguments are element class and number: 2, 6 is the extent, 4, 1 a polyline, 4,
  // 7 a polygon, 5, 15 the character height and 4, 4 a text. The height comes before the text
  // because attributes apply to what follows them.
  const std::string in = env.temp().WriteFile(
      "chart.cgm", testkit::CgmFile()
                       .Short(0, 1, testkit::CgmString("chart"))
                       .Words(2, 6, {0, 0, 4000, 3000})
                       .Words(4, 1, {0, 0, 4000, 3000, 4000, 0})
                       .Words(4, 7, {100, 100, 2000, 100, 1000, 2000})
                       .Words(5, 15, {200})
                       .Short(4, 4, testkit::TextParams(500, 500, "Chart"))
                       .End()
                       .bytes());
  const std::string out = env.Path("copy.cgm");
  testkit::TempDir home;
  std::string output;
  ASSERT_EQ(testkit::RunProgram(home, {in, out}, &output), 0) << output;
  std::vector<CgmElement> elements;
  ASSERT_TRUE(testkit::WalkCgmElements(testkit::ReadFileBytes(out), &elements));
  int polylines = 0, polygons = 0, texts = 0;
  for (const CgmElement& e : elements) {
    polylines += e.code == 0x4001;
    polygons += e.code == 0x4007;
    texts += e.code == 0x4004;
  }
  // The polyline may be split on the way. The polygon and the text must each arrive as exactly one
  // element, which would not hold if they were turned into outlines or a raster.
  EXPECT_GE(polylines, 1);
  EXPECT_EQ(polygons, 1);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(elements.back().code, kCgmEndMetafile);
}

TEST(CgmWriter, TheVectorEngineDrawsWhatTheWriterLacks) {
  // Arcs are not declared: they arrive as polylines. Word Perfect takes no text: it
  // arrives as drawing.
  const struct {
    const char* label;
    const char* flavour;
    uint16_t absent;   // an element that must not be written
    uint16_t present;  // one that must
  } cases[] = {
      {"arc", "NULL", 0x4004, 0x4001},
      {"text under Word Perfect", "Word Perfect", 0x4004, 0x4001},
      {"text", "NULL", 0x0000, 0x4004},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    OpStream stream;
    stream.Point(GraphicalOp::MoveTo, 500, 500);
    // The label chooses the stream as well as naming the case, so renaming "arc" would silently
    // make it a text case.
    if (std::string(c.label) == "arc") {
      stream.Add(engine::MakeOpWord(GraphicalOp::Arc), testkit::ByteFixture()
                                                           .U16Le(0).U16Le(0x4000).U16Le(0).U16Le(0x4000)
                                                           .I16Le(300).I16Le(300).bytes());
    } else {
      stream.Add(engine::MakeOpWord(GraphicalOp::CharSize), testkit::ByteFixture().I16Le(40).I16Le(60).bytes())
          .Add(engine::MakeOpWord(GraphicalOp::Text), {'T', 'e', 'x', 't', 0});
    }
    const std::string path = env.Path("out.cgm");
    // Unlike Write, which pushes items straight into the writer, this goes through the engine,
    // which replaces undeclared operators before the writer sees them.
    ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 1000, 1000, "CGM", path, {{"CGMFLAV", c.flavour}}))
        << c.label;
    Written w;
    w.bytes = testkit::ReadFileBytes(path);
    ASSERT_TRUE(testkit::WalkCgmElements(w.bytes, &w.elements)) << c.label;
    // An absent code of 0 means that the case has nothing to rule out.
    if (c.absent) {
      EXPECT_FALSE(Has(w, c.absent)) << c.label;
    }
    EXPECT_TRUE(Has(w, c.present)) << c.label;
    EXPECT_EQ(w.elements.back().code, kCgmEndMetafile) << c.label;
  }
}

TEST(CgmWriter, ShortStreamFailsAsWriteError) {
  FilterTestEnv env;
  // The last argument limits the stream to 100 bytes. The header needs more: 80 bytes come before
  // the element list, which adds 258. The failure therefore shows up in Open, before any item is
  // pushed.
  testkit::HandExport out(env, cgmWriterDriver, "TST", "CGM", engine::kDefaultPitch, 100);
  EXPECT_EQ(out.Open(100, 100, 4), kErrWrite);
}

}  // namespace
}  // namespace krpls::formats
