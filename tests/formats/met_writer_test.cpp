/*
 * Takes the MET files that the writer produces apart into structured fields and drawing orders,
 * and checks those instead of whole files byte for byte. Export pushes items through the writer
 * and returns its results and bytes. Parse then uses Fields to split the file and Orders to split
 * each graphics-data field, and fails on any length that does not add up. It also checks the fixed
 * head and tail fields and drops each block's default orders, so the tests see only what their
 * items caused. The last test converts a sample plot through the engine.
 */
#include "formats/metafile/met_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::WordItem;
using testkit::PolyItem;
using testkit::TextItem;

using engine::GraphicalOp;
using testkit::Bytes;

// Lengths and types of fields have their high byte first, while the coordinates inside orders have
// the low byte first, as Le32 builds them. The caller makes sure that at + 1 lies inside b.
uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

struct Field {
  uint16_t type = 0;  // the two bytes after X'D3'
  // The introducer is included, so offsets into it count from the two length bytes: the field's
  // own data begins at 8.
  Bytes bytes;        // the whole field
};

struct Order {
  uint16_t code = 0;  // 0xFExx for extended orders
  Bytes parameters;
};

// Splits a file into structured fields; every length must lie inside the file.
::testing::AssertionResult Fields(const Bytes& file, std::vector<Field>* out) {
  out->clear();
  for (size_t at = 0; at < file.size();) {
    // An introducer takes 8 bytes, and fewer than that cannot be read as a field.
    if (file.size() - at < 8) return ::testing::AssertionFailure() << "a cut introducer at " << at;
    const uint16_t length = Be16(file, at);
    // The length counts the introducer too. Refusing less than 8 also keeps the loop moving, since
    // a length of 0 would leave at where it is.
    if (length < 8 || at + length > file.size() || file[at + 2] != 0xD3) {
      return ::testing::AssertionFailure() << "a bad field at " << at;
    }
    out->push_back({Be16(file, at + 3), Bytes(file.begin() + at, file.begin() + at + length)});
    at += length;
  }
  return ::testing::AssertionSuccess();
}

// The drawing orders of one graphics-data field after its begin-segment order; every
// order's length must end inside the field and the last one at its end.
::testing::AssertionResult Orders(const Field& field, std::vector<Order>* out) {
  const Bytes& b = field.bytes;
  // The orders start at 24: the 8-byte introducer, the two bytes 0x70 0x0E, and the 14 bytes which
  // that 0x0E announces. The size is tested first, so the fixed offsets below 24 can be read.
  if (b.size() < 24 || b[8] != 0x70 || b[9] != 0x0E) return ::testing::AssertionFailure() << "no segment";
  // The segment length covers everything after the introducer, the begin-segment order included.
  if (Be16(b, 16) != b.size() - 8) return ::testing::AssertionFailure() << "segment length " << Be16(b, 16);
  for (size_t at = 24; at < b.size();) {
    Order o;
    o.code = b[at];
    size_t start = at + 1, length = 0;
    // Code 0 is a single byte without a length or parameters.
    if (o.code == 0x00) {
      length = 0;
    } else if (o.code == 0xFE) {
      if (at + 4 > b.size()) return ::testing::AssertionFailure() << "a cut extended order";
      // An extended order has a second code byte and then a two-byte length. 0xFE 0xF0 becomes the
      // code 0xFEF0, which cannot be mistaken for a one-byte code.
      o.code = static_cast<uint16_t>(0xFE00 | b[at + 1]);
      length = Be16(b, at + 2);
      start = at + 4;
    } else if ((o.code & 0x88) == 0x08) {
      // Codes with bit 0x08 set and bit 0x80 clear carry one parameter byte and no length byte:
      // 0x0D, 0x28 and 0x49 are of this kind, while 0x21 and 0xD0 go to the branch below.
      length = 1;
    } else {
      if (at + 2 > b.size()) return ::testing::AssertionFailure() << "a cut order";
      length = b[at + 1];
      start = at + 2;
    }
    // Tested before the copy, which would otherwise read beyond the field.
    if (start + length > b.size()) {
      return ::testing::AssertionFailure() << "order " << o.code << " passes the field's end";
    }
    o.parameters.assign(b.begin() + start, b.begin() + start + length);
    out->push_back(o);
    // As no order may pass the end, the loop can stop only exactly at the end of the field.
    at = start + length;
  }
  return ::testing::AssertionSuccess();
}

struct Metafile {
  std::vector<Field> fields;
  // One entry for each graphics-data field, empty when the block holds its defaults alone.
  std::vector<std::vector<Order>> blocks;  // after each block's 60 bytes of defaults
};

constexpr uint16_t kGraphicsData = 0xEEBB;
constexpr size_t kDefaultOrders = 12;  // the orders of every block's fixed defaults

::testing::AssertionResult Parse(const Bytes& file, Metafile* out) {
  if (auto r = Fields(file, &out->fields); !r) return r;
  // The order of these types fixes the indices used elsewhere: field 3 is the colour table, field
  // 10 the descriptor, and field 11 the first block.
  const std::vector<uint16_t> head = {0xA8A8, 0xA8C6, 0xA877, 0xB077, 0xA977, 0xA8BB,
                                      0xA8C7, 0xAB77, 0xAB8A, 0xA9C7, 0xA6BB};
  const std::vector<uint16_t> tail = {0xA9BB, 0xA9C6, 0xA9A8};
  const auto& f = out->fields;
  // At least one block must stand between head and tail, so 11 + 1 + 3 = 15 fields is the minimum.
  // With that known, the indices below stay in range.
  if (f.size() < head.size() + 1 + tail.size()) return ::testing::AssertionFailure() << f.size() << " fields";
  for (size_t i = 0; i < head.size(); ++i) {
    if (f[i].type != head[i]) return ::testing::AssertionFailure() << "field " << i << " is " << f[i].type;
  }
  for (size_t i = 0; i < tail.size(); ++i) {
    if (f[f.size() - tail.size() + i].type != tail[i]) return ::testing::AssertionFailure() << "the tail";
  }
  // The colour table: its head and 14 records of 15 bytes.
  const Bytes& colours = f[3].bytes;
  if (colours.size() != 11 + 14 * 15) return ::testing::AssertionFailure() << "colour table " << colours.size();
  for (size_t at = 11; at < colours.size(); at += 15) {
    if (colours[at] != 15) return ::testing::AssertionFailure() << "colour record at " << at;
  }
  // The descriptor's parameters fill it exactly.
  const Bytes& gdd = f[10].bytes;
  // Each parameter is two bytes plus as many as its second byte says. A length that runs too far
  // leaves at beyond the size, and a single leftover byte leaves it short; both fail the
  // comparison.
  size_t at = 8;
  while (at + 2 <= gdd.size()) at += 2 + gdd[at + 1];
  if (at != gdd.size()) return ::testing::AssertionFailure() << "descriptor parameters";
  out->blocks.clear();
  for (size_t i = head.size(); i < f.size() - tail.size(); ++i) {
    // Only graphics data may stand between head and tail.
    if (f[i].type != kGraphicsData) return ::testing::AssertionFailure() << "field " << i << " between blocks";
    std::vector<Order> orders;
    if (auto r = Orders(f[i], &orders); !r) return r;
    // Needed before begin() + kDefaultOrders, which would pass the end of a shorter list.
    if (orders.size() < kDefaultOrders) return ::testing::AssertionFailure() << "block defaults";
    out->blocks.emplace_back(orders.begin() + kDefaultOrders, orders.end());
  }
  return ::testing::AssertionSuccess();
}

Bytes Le32(int32_t v) {
  // Shifting the unsigned value gives the two's complement bytes of a negative number: -2 becomes
  // FE FF FF FF.
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Builds the payload as 16-bit words, low byte first, in the order rotation, zero, start, end, rx,
// ry. Angles count 65536 units to a turn, so 16384 is 90 degrees.
testkit::Item ArcItem(uint16_t start, uint16_t end, int16_t rx = 100, int16_t ry = 50, uint16_t rotation = 0) {
  testkit::Item item{engine::MakeOpWord(GraphicalOp::Arc), {}};
  for (uint16_t w : {rotation, uint16_t{0}, start, end, static_cast<uint16_t>(rx), static_cast<uint16_t>(ry)}) {
    item.payload.push_back(static_cast<uint8_t>(w));
    item.payload.push_back(static_cast<uint8_t>(w >> 8));
  }
  return item;
}

struct Written {
  Result processed = kOk;
  Result closed = kOk;
  Bytes file;
};

// writeLimit is the number of bytes the output accepts, without a practical limit by default.
Written Export(const std::vector<testkit::Item>& items, size_t writeLimit = SIZE_MAX,
               engine::ProgressFn progress = nullptr) {
  testkit::FilterTestEnv env;
  testkit::HandExport exp(env, formats::metWriterDriver, "TST", "MET", engine::kDefaultPitch, writeLimit);
  exp.src()->flags = engine::kHeaderVector;
  Written w;
  EXPECT_EQ(exp.Open(3000, 2000, 24), kOk);
  // Set only after Open, so opening has to succeed even when the callback aborts the conversion.
  exp.dst()->progress = progress;
  w.processed = exp.PushItems(items);
  // Close runs even when the pushes failed, so a test can look at both results.
  w.closed = exp.Close();
  w.file = exp.bytes();
  return w;
}

// Reduces a block to its codes, so one comparison checks the sequence before parameters are looked
// at by index.
std::vector<uint16_t> Codes(const std::vector<Order>& orders) {
  std::vector<uint16_t> codes;
  for (const Order& o : orders) codes.push_back(o.code);
  return codes;
}

TEST(MetWriter, AnEmptyPictureIsAHeadOneBlockAndTheTail) {
  const Written w = Export({});
  ASSERT_EQ(w.processed, kOk);
  ASSERT_EQ(w.closed, kOk);
  Metafile m;
  ASSERT_TRUE(Parse(w.file, &m));
  ASSERT_EQ(m.blocks.size(), 1u);
  EXPECT_TRUE(m.blocks[0].empty());
  const Field& block = m.fields[11];
  // 24 bytes up to the first order and 60 of defaults make 84; the segment length at 16 leaves out
  // the 8-byte introducer and is 76.
  EXPECT_EQ(Be16(block.bytes, 0), 84);
  EXPECT_EQ(Be16(block.bytes, 16), 76);
  // The colour records carry the palette's entries 1 to 15 but 7, in order.
  const Bytes& colours = m.fields[3].bytes;
  std::vector<int> indices;
  // Byte 6 of each 15-byte record is the palette index, and the last three bytes, 12 to 14, are
  // its colour.
  for (size_t at = 11; at < colours.size(); at += 15) indices.push_back(colours[at + 6]);
  EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(Bytes(colours.begin() + 11 + 12, colours.begin() + 11 + 15), (Bytes{0, 0, 0}));  // index 1 black
}

TEST(MetWriter, OperatorsBecomeDrawingOrders) {
  struct Case {
    const char* name;
    std::vector<testkit::Item> items;
    std::vector<Order> orders;
  };
  const Bytes zero6(6, 0);
  // Expected orders without the block defaults. Pen colour 0x0105 leaves 5 in the second parameter
  // byte. Solid and hollow fills share pattern 0x40 and differ in the 0x0D order, 2 against 0. The
  // move's payload 10, 0, 0xFE, 0xFF is the 16-bit point 10, -2, and is widened to 32 bits. A
  // whole ellipse sends its radii first, then the factor 0x10000, which is 1 with 16 fraction
  // bits. A quarter turn of text becomes the direction 0, 1000. The move in another coordinate
  // format is dropped without an error.
  const Case cases[] = {
      {"pen colour keeps the low byte", {WordItem(GraphicalOp::PenColorIndex, 0x0105)}, {{0xA6, {0, 5, 0, 0}}}},
      {"fill colour", {WordItem(GraphicalOp::FillColorIndex, 3)}, {{0xA7, {0, 3, 0, 0}}}},
      {"solid fill", {WordItem(GraphicalOp::FillStyle, 0)}, {{0x28, {0x40}}, {0x0D, {2}}}},
      {"hollow fill", {WordItem(GraphicalOp::FillStyle, 1)}, {{0x28, {0x40}}, {0x0D, {0}}}},
      {"hatch 6", {WordItem(GraphicalOp::FillStyle, 6)}, {{0x28, {9}}, {0x0D, {2}}}},
      {"pattern 20", {WordItem(GraphicalOp::FillStyle, 20)}, {{0x28, {20}}, {0x0D, {2}}}},
      {"line style and width carry nothing",
       {WordItem(GraphicalOp::LineStyle, 3), testkit::Item{engine::MakeOpWord(GraphicalOp::LineWidth), {9, 0}}},
       {{0x18, {0}}, {0x15, zero6}}},
      {"no operation", {{engine::MakeOpWord(GraphicalOp::Nop), {}}}, {{0x00, {}}}},
      {"move and line",
       {{engine::MakeOpWord(GraphicalOp::MoveTo), {10, 0, 0xFE, 0xFF}},
        {engine::MakeOpWord(GraphicalOp::LineTo), {20, 0, 30, 0}}},
       {{0x21, Cat({Le32(10), Le32(-2)})}, {0x81, Cat({Le32(20), Le32(30)})}}},
      {"a whole ellipse at the current point",
       {ArcItem(0, 0)},
       {{0x22, Cat({Le32(100), Le32(50), Le32(0), Le32(0)})}, {0x87, Le32(0x10000)}}},
      {"a text angle of a quarter turn",
       {WordItem(GraphicalOp::TextAngle, 0x4000)},
       {{0x34, Cat({Le32(0), Le32(1000)})}}},
      {"coordinates of another format match nothing",
       {{engine::MakeOpWord(GraphicalOp::MoveTo, engine::kFormatF64), Bytes(24, 0)}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = Export(c.items);
    ASSERT_EQ(w.processed, kOk);
    Metafile m;
    ASSERT_TRUE(Parse(w.file, &m));
    ASSERT_EQ(m.blocks.size(), 1u);
    // Stops the case when the counts differ, so the loop below can index both lists.
    ASSERT_EQ(m.blocks[0].size(), c.orders.size());
    for (size_t i = 0; i < c.orders.size(); ++i) {
      EXPECT_EQ(m.blocks[0][i].code, c.orders[i].code) << i;
      EXPECT_EQ(m.blocks[0][i].parameters, c.orders[i].parameters) << i;
    }
  }
}

TEST(MetWriter, PolygonsGoInGroupsOfTwentyFivePoints) {
  std::vector<engine::FormatPoint> points;
  for (int i = 1; i <= 30; ++i) points.push_back({double(i), double(2 * i)});
  const Written w = Export({PolyItem(GraphicalOp::Polygon, points), PolyItem(GraphicalOp::Polyline, points)});
  ASSERT_EQ(w.processed, kOk);
  Metafile m;
  ASSERT_TRUE(Parse(w.file, &m));
  const std::vector<Order>& o = m.blocks.at(0);
  // Both shapes start with a move to the first point and send their 30 points in two 0x81 orders.
  // Only the polygon has a third, which closes it.
  EXPECT_EQ(Codes(o), (std::vector<uint16_t>{0x21, 0xD0, 0x81, 0x81, 0x81, 0x7F, 0xD7,  // polygon
                                             0x21, 0xD2, 0x81, 0x81, 0x49}));
  // A point takes 8 bytes. The first group holds points 1 to 25, the second points 25 to 30: it
  // repeats point 25, that is 25, 50, so that the line goes on from there.
  EXPECT_EQ(o[2].parameters.size(), 25u * 8);
  EXPECT_EQ(o[3].parameters.size(), 6u * 8);
  EXPECT_EQ(Bytes(o[3].parameters.begin(), o[3].parameters.begin() + 8), Cat({Le32(25), Le32(50)}));
  EXPECT_EQ(o[4].parameters, Cat({Le32(1), Le32(2)}));  // back to the first point
  EXPECT_EQ(o[1].parameters, Cat({Bytes{0, 0}, Le32(1)}));
  EXPECT_EQ(o[8].parameters, (Bytes{0, 0, 0, 0x81}));
}

TEST(MetWriter, PartialArcs) {
  struct Case {
    uint16_t start, end;
    int32_t startDegrees, sweep;
  };
  // Start and end are each rounded to whole degrees before the sweep is taken, so 91 to 180 leaves
  // 89. Units 100 and 101 are both about 0.55 degrees and round to 1; the difference of 0 is
  // written as 360. From 270 to 90 the difference is negative and a full turn is added, giving
  // 180.
  const Case cases[] = {
      {16384, 32768, 90, 90},
      {16476, 32768, 91, 89},  // 90.505 degrees rounds up
      {16475, 32768, 90, 90},  // 90.4999 down
      {100, 101, 1, 360},      // one unit apart is a whole turn
      {49152, 16384, 270, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const Written w = Export({ArcItem(c.start, c.end)});
    Metafile m;
    ASSERT_TRUE(Parse(w.file, &m));
    const std::vector<Order>& o = m.blocks.at(0);
    ASSERT_EQ(Codes(o), (std::vector<uint16_t>{0x22, 0x21, 0xA3}));
    const Bytes& p = o[2].parameters;
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 12), Le32(0x10000));
    // Degrees are stored with 16 fraction bits, hence the shift.
    EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 16), Le32(c.startDegrees << 16));
    EXPECT_EQ(Bytes(p.begin() + 16, p.end()), Le32(c.sweep << 16));
    // The arc starts on the ellipse at its start angle.
    const double a = c.start * 6.2831853 / 65536;
    // The casts cut the fraction off, so the expected point is truncated and not rounded. No move
    // comes before the arc, so no offset is added.
    EXPECT_EQ(o[1].parameters, Cat({Le32(static_cast<int32_t>(100 * std::cos(a))),
                                    Le32(static_cast<int32_t>(50 * std::sin(a)))}));
  }
}

TEST(MetWriter, TextIsAnExtendedStringThatMovesTheCurrentPoint) {
  const Written w = Export({TextItem("AB"), TextItem("C")});
  Metafile m;
  ASSERT_TRUE(Parse(w.file, &m));
  const std::vector<Order>& o = m.blocks.at(0);
  // Each string becomes five orders, so the 0xFEF0 orders of the two strings are at 2 and 7.
  ASSERT_EQ(Codes(o), (std::vector<uint16_t>{0x0D, 0xD2, 0xFEF0, 0x49, 0x0D, 0x0D, 0xD2, 0xFEF0, 0x49, 0x0D}));
  const Bytes& first = o[2].parameters;
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), Cat({Le32(0), Le32(0)}));
  EXPECT_EQ(Bytes(first.begin() + 26, first.end()), (Bytes{0, 3, 'A', 'B', 0, 0}));
  // Two characters of width 5 further on.
  EXPECT_EQ(Bytes(o[7].parameters.begin(), o[7].parameters.begin() + 8), Cat({Le32(10), Le32(0)}));
}

TEST(MetWriter, BlocksCloseBeforeTheirLengthsOverflow) {
  // Many small operators, then one polygon larger than a block.
  std::vector<testkit::Item> items;
  // Each polyline takes 44 bytes of orders, 132000 in all, which is already more than two fields
  // with 16-bit lengths can hold.
  for (int i = 0; i < 3000; ++i) items.push_back(PolyItem(GraphicalOp::Polyline, {{0, 0}, {double(i), 5}, {9, 9}}));
  std::vector<engine::FormatPoint> big;
  // 16000 points take 128000 bytes, so the polygon has to be spread over blocks even when it
  // starts in a fresh one.
  for (int i = 0; i < 16000; ++i) big.push_back({double(i % 1000), double(i / 1000)});
  items.push_back(PolyItem(GraphicalOp::Polygon, big));
  const Written w = Export(items);
  ASSERT_EQ(w.processed, kOk);
  ASSERT_EQ(w.closed, kOk);
  Metafile m;
  ASSERT_TRUE(Parse(w.file, &m));
  EXPECT_GE(m.blocks.size(), 4u);
  size_t lines = 0;
  for (const std::vector<Order>& block : m.blocks) {
    // Counts points, 8 bytes each, and not orders, so a point lost at a block boundary changes the
    // sum.
    for (const Order& o : block) lines += o.code == 0x81 ? o.parameters.size() / 8 : 0;
  }
  // Each group after the first repeats one point; the polygon closes with one more.
  EXPECT_EQ(lines, 3000u * 3 + 16000 + (16000 - 25 + 23) / 24 + 1);
}

// A progress callback that returns nonzero stops the conversion, and the pushes must return
// kErrUserAbort.
int Abort(engine::ConversionStatus*) { return 1; }

TEST(MetWriter, FailuresAreReported) {
  EXPECT_EQ(Export({WordItem(GraphicalOp::PenColorIndex, 1)}, SIZE_MAX, Abort).processed, kErrUserAbort);
  // With 100 bytes not even the colour table of 221 bytes fits. Export still expects Open to
  // succeed, so the failure has to appear in the pushes or in Close; either is accepted.
  for (size_t limit : {size_t{100}, size_t{700}}) {
    const Written w = Export({PolyItem(GraphicalOp::Polyline, {{0, 0}, {1, 1}})}, limit);
    EXPECT_TRUE(w.processed != kOk || w.closed != kOk) << limit;
  }
}

TEST(MetWriter, DrawingsConvertThroughTheEngine) {
  testkit::FilterTestEnv env;
  const std::string met = env.Path("plot.met");
  ASSERT_TRUE(testkit::ConvertWithEngine(std::string(KRPLS_TEST_DATA) + "/../samples/plot.p10", "P10", met, "MET"));
  Metafile m;
  // Parse already requires sound lengths and the fixed head and tail, so the count below only has
  // to show that something was drawn.
  ASSERT_TRUE(Parse(testkit::ReadFileBytes(met), &m));
  size_t lines = 0;
  for (const std::vector<Order>& block : m.blocks) {
    // Counts line orders here, not their points.
    for (const Order& o : block) lines += o.code == 0x81;
  }
  EXPECT_GT(lines, 20u);
}

}  // namespace
}  // namespace krpls
