/*
 * Checks the Lotus PIC reader and writer against literal item descriptions and byte sequences. The
 * reader tests join a fixed header to a short opcode body, and ReadPic hands back the described
 * items that follow the four opening ones. The writer tests push operator items by hand through
 * Export, then look at the bytes or give them to ReadPic again. The last tests send whole streams
 * through the engine and compare the drawing of the exported file with the drawing of the stream
 * itself. Settings such as PICW15 and PICFLAV live in a FilterTestEnv, so they must be set before
 * the reader or writer runs in it.
 */
#include "formats/page/lotus_pic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::WordItem;
using testkit::TextItem;

using engine::GraphicalOp;
using testkit::Bytes;
using Lines = std::vector<std::string>;

// Serves both directions: reader tests put these 17 bytes before a body, and ItemsBecomeOpcodes
// expects the writer to begin its file with them. The last byte, at index 16, is the one
// OtherHeadersAreRefused changes.
const Bytes kHeader{0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                    0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};
// Items the reader gives before those of the body. ReadPic compares and strips them with a literal
// 4, so a change in their number must be made there too.
const Lines kOpening{"op 31: 0", "op 50: 0", "op 16: 1", "op 32: 1"};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// When the opening items differ from kOpening, items stays empty and the full list is found only
// in out.items.
struct Read {
  Result result = kOk;
  testkit::ReadResult out;
  Lines items;  // after the opening items
};

Read ReadPic(testkit::FilterTestEnv& env, const Bytes& file) {
  Read r;
  r.result = testkit::RunReader(env, "PIC", testkit::BytesInput(file, "chart.pic"), &r.out);
  const Lines all = testkit::DescribeItems(r.out.items);
  // The size is tested first, since begin() + 4 would pass the end of a shorter list.
  if (all.size() >= kOpening.size() && Lines(all.begin(), all.begin() + 4) == kOpening) {
    r.items.assign(all.begin() + 4, all.end());
  }
  return r;
}

TEST(LotusPicReader, OpcodesGiveTheirItems) {
  struct Case {
    const char* name;
    Bytes body;
    Lines items;
    // Expected image width; only the last case overrides it. There the x bytes 0x0D 0x00, high
    // byte first, give 3328, and the width becomes 3328 too.
    int32_t width = formats::kLotusPicWidth;
  };
  // Coordinates take two bytes, high byte first. The byte after 0x30 or 0xD0 is the number of
  // points less one: {0x30, 1, ...} holds two points, described as the count 2, the bounds 1 2 5
  // 6, then the points 1 2 and 5 6. The cut polyline announces four points but has bytes for one
  // whole point and half of an x, so only 1 2 remains. The high half of the byte after 0xA8
  // chooses the angle: 0x27 gives 32767, 0x0C gives 0. Opcode 0x60 ends the reading, so the move
  // behind it yields nothing.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a move and a line", {0xA0, 0, 10, 0, 20, 0xA2, 0, 30, 0, 40}, {"op 1: 10 20", "op 2: 30 40"}},
      {"a polygon", {0x30, 1, 0, 1, 0, 2, 0, 5, 0, 6}, {"op 3: 2 1 2 5 6 1 2 5 6"}},
      {"a polyline cut short keeps its points", {0xD0, 3, 0, 1, 0, 2, 0, 5}, {"op 4: 1 1 2 1 2 1 2"}},
      {"pen 0 is pen 15", {0xB0}, {"op 16: 15", "op 32: 15", "op 17: 1"}},
      {"a font", {0xA7, 1}, {"op 15: 1"}},
      {"a character size", {0xAC, 0, 0, 0, 64}, {"op 8: 28 64"}},
      {"text 0x27", {0xA8, 0x27, 'H', 'i', 0}, {"op 38: 1 2", "op 26: 32767", "op 1: 0 0", "op 14: Hi"}},
      {"alignment codes past the table are left and baseline", {0xA8, 0x0C, 'X', 0},
       {"op 38: 1 2", "op 26: 0", "op 1: 0 0", "op 14: X"}},
      {"the end of the picture", {0x60, 0xA0, 0, 1, 0, 1}, {}},
      {"points past the plane widen it", {0xA0, 0x0D, 0x00, 0, 5}, {"op 1: 3328 5"}, 3328},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    const Read r = ReadPic(env, Cat({kHeader, c.body}));
    EXPECT_EQ(r.result, kOk);
    EXPECT_EQ(r.out.fault, "");
    EXPECT_EQ(r.items, c.items);
    EXPECT_EQ(r.out.image.width, c.width);
    // The height is the same for each case; no body here has a y beyond the plane.
    EXPECT_EQ(r.out.image.height, formats::kLotusPicHeight);
  }
}

TEST(LotusPicReader, SettingsGivePenColoursAndWidths) {
  testkit::FilterTestEnv env;
  env.Set("PICW15", "3");
  env.Set("PICP1", "FF0000");
  const Read r = ReadPic(env, Cat({kHeader, {0xB0, 0xB1}}));
  // 0xB0 selects pen 15, which takes its width 3 from PICW15; 0xB1 selects pen 1, which has no
  // width setting and gets 1. PICP1 changes a palette entry and adds no item.
  EXPECT_EQ(r.items, (Lines{"op 16: 15", "op 32: 15", "op 17: 3", "op 16: 1", "op 32: 1", "op 17: 1"}));
  ASSERT_GE(r.out.image.palette.size(), 2u);
  EXPECT_EQ(r.out.image.palette[1], (engine::Rgb{255, 0, 0}));
  EXPECT_EQ(r.out.image.palette[15], (engine::Rgb{0, 0, 0}));
}

TEST(LotusPicReader, OtherHeadersAreRefused) {
  // Length 5 is a header cut short. Length 17 is a complete one whose last byte is 0x07 in place
  // of 0x06, so a reader that tested only the size would accept it.
  for (size_t length : {size_t{5}, size_t{17}}) {
    Bytes file = kHeader;
    file.resize(length);
    if (length == 17) file[16] = 0x07;
    testkit::FilterTestEnv env;
    testkit::ReadResult out;
    EXPECT_EQ(testkit::RunReader(env, "PIC", testkit::BytesInput(file), &out), kErrSourceFlavor) << length;
  }
}

// --- Writer ---

struct Written {
  Bytes file;
  // The first failure among the pushes; later ones do not replace it.
  Result processed = kOk;
  Result closed = kOk;
};

Written Export(testkit::FilterTestEnv& env, const std::vector<testkit::Item>& items) {
  testkit::HandExport exp(env, formats::lotusPicWriterDriver, "TST", "PIC");
  // Set before Open, so that the writer already finds a vector source when it opens.
  exp.src()->flags = engine::kHeaderVector;
  Written w;
  EXPECT_EQ(exp.Open(3200, 2311, 24), kOk);
  for (const testkit::Item& item : items) {
    // Pushing goes on after a failure. The test relies on kOk being zero: r is true only for a
    // failure, and !w.processed only while none has been kept.
    if (Result r = exp.Push(item.op, item.payload); r && !w.processed) w.processed = r;
  }
  w.closed = exp.Close();
  // Taken after Close, so that bytes put out while closing are included.
  w.file = exp.bytes();
  return w;
}

TEST(LotusPicWriter, ItemsBecomeOpcodes) {
  std::vector<engine::FormatPoint> points;
  // 600 points are more than one opcode's count byte can announce, which forces the polygon to be
  // split.
  for (int i = 0; i < 600; ++i) points.push_back({double(i), double(i % 9)});
  engine::Payload polygon;
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, points, &polygon), kOk);
  testkit::FilterTestEnv env;
  const Written w = Export(env, {{engine::MakeOpWord(GraphicalOp::Polygon), polygon},
                                 WordItem(GraphicalOp::SelectFont, 0xFFFF), WordItem(GraphicalOp::PenColorIndex, 0x13),
                                 WordItem(GraphicalOp::TextAngle, 0x4004), TextItem("AB")});
  ASSERT_EQ(w.processed, kOk);
  ASSERT_EQ(w.closed, kOk);
  ASSERT_GE(w.file.size(), kHeader.size());
  EXPECT_EQ(Bytes(w.file.begin(), w.file.begin() + 17), kHeader);
  size_t at = 17;
  // Each part is an opcode, a count byte of points less one, and four bytes a point: 0xFD stands
  // for 254 points and 1018 bytes, 0x5B for 92 points and 370 bytes. 254 + 254 + 92 is 600, so no
  // point is repeated between parts.
  for (const auto& [count, n] : {std::pair{0xFD, 254}, {0xFD, 254}, {0x5B, 92}}) {
    EXPECT_EQ(w.file[at], 0x30);
    EXPECT_EQ(w.file[at + 1], count);
    at += 2 + 4 * static_cast<size_t>(n);
  }
  // Font 0xFFFF keeps its low byte, and pen 0x13 its low four bits, giving 0xB3. Angle 0x4004,
  // four units past a quarter turn, still counts as one and gives the high half of 0x17.
  EXPECT_EQ(Bytes(w.file.begin() + at, w.file.end()), (Bytes{0xA7, 0xFF, 0xB3, 0xA8, 0x17, 'A', 'B', 0, 0x60}));
}

TEST(LotusPicWriter, OnlyQuarterTurnsOfTextAreWritten) {
  // 0x4010 lies 16 units past a quarter turn and 1 lies one unit past no turn; both are refused,
  // while 0x4004 passes in ItemsBecomeOpcodes.
  for (uint16_t angle : {uint16_t{0x4010}, uint16_t{1}}) {
    testkit::FilterTestEnv env;
    const Written w = Export(env, {WordItem(GraphicalOp::TextAngle, angle), TextItem("A")});
    EXPECT_EQ(w.processed, kErrInvalidFlavor) << angle;
  }
}

TEST(LotusPicWriter, WhatItWritesReadsBack) {
  engine::Payload line;
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polyline, engine::kFormatI16,
                              std::vector<engine::FormatPoint>{{10, 10}, {100, 50}, {200, 10}}, &line),
            kOk);
  testkit::FilterTestEnv env;
  // With this flavour the polygon comes back as op 4, the polyline item, and not as op 3.
  env.Set("PICFLAV", "open");
  engine::Payload polygon;
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16,
                              std::vector<engine::FormatPoint>{{1, 1}, {5, 1}, {5, 5}}, &polygon),
            kOk);
  const Written w = Export(env, {WordItem(GraphicalOp::PenColorIndex, 4),
                                 {engine::MakeOpWord(GraphicalOp::Polyline), line},
                                 {engine::MakeOpWord(GraphicalOp::Polygon), polygon}, TextItem("Chart")});
  ASSERT_EQ(w.closed, kOk);
  testkit::FilterTestEnv readEnv;
  const Read r = ReadPic(readEnv, w.file);
  EXPECT_EQ(r.result, kOk);
  // The polyline returns as a move and lines. The text stands at 200 10, the polyline's last
  // point, so the polygon between them does not move the current point.
  EXPECT_EQ(r.items, (Lines{"op 16: 4", "op 32: 4", "op 17: 1", "op 1: 10 10", "op 2: 100 50", "op 2: 200 10",
                            "op 4: 3 1 1 5 5 1 1 5 1 5 5", "op 38: 1 2", "op 26: 0", "op 1: 200 10",
                            "op 14: Chart"}));
}


// The stream exported to PIC through the engine and read back draws as the stream does.
::testing::AssertionResult DrawnAsTheStream(testkit::FilterTestEnv& env, const testkit::OpStream& stream) {
  const std::string path = env.Path("drawn.pic");
  // A failed step returns its own message, so a broken export is not reported as a difference in
  // the drawing.
  if (auto r = testkit::ExportOperatorStream(env, stream, 1000, 1000, "PIC", path); !r) return r;
  testkit::Image expected, actual;
  if (auto r = testkit::RenderOperatorStream(env, stream, 1000, 1000, &expected); !r) return r;
  if (auto r = testkit::RenderWithEngine(env, path, "PIC", &actual); !r) return r;
  return testkit::SimilarDrawing(expected, actual);
}

// White has no pen (code 0 selects black): a white page behind a drawing stays paper.
TEST(LotusPicWriter, WhiteIsLeftAsPaper) {
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  // The white polygon comes first and covers 0 to 999 both ways, the whole page. Written in black
  // it would bury the two lines drawn after it.
  stream.Colour(GraphicalOp::LineColor, {255, 255, 255})
      .Colour(GraphicalOp::FillColor, {255, 255, 255})
      .Word(GraphicalOp::FillStyle, 0)
      .Poly(GraphicalOp::Polygon, {{0, 0}, {999, 0}, {999, 999}, {0, 999}})
      .Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Point(GraphicalOp::MoveTo, 100, 100)
      .Point(GraphicalOp::LineTo, 900, 900)
      .Point(GraphicalOp::LineTo, 900, 100);
  EXPECT_TRUE(DrawnAsTheStream(env, stream));
}

// A polygon is drawn in one pen, so its fill and its edges go in turn: a light fill keeps
// its black edges, and a hollow polygon is its edges alone.
TEST(LotusPicWriter, PolygonsKeepTheirEdges) {
  const struct {
    const char* label;
    // 0 fills the polygon, 1 leaves it hollow.
    int16_t fillStyle;
  } cases[] = {{"filled in yellow", 0}, {"hollow", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    testkit::OpStream stream;
    stream.Colour(GraphicalOp::LineColor, {0, 0, 0})
        .Colour(GraphicalOp::FillColor, {255, 255, 0})
        .Word(GraphicalOp::FillStyle, static_cast<uint16_t>(c.fillStyle))
        .Poly(GraphicalOp::Polygon, {{100, 100}, {900, 100}, {900, 700}, {100, 700}});
    EXPECT_TRUE(DrawnAsTheStream(env, stream));
  }
}

}  // namespace
}  // namespace krpls
