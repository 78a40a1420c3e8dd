/*
 * Feeds hand-built GCA files to the reader and compares the items it emits, then drives the writer
 * item by item and checks its bytes at fixed offsets. The builders nest: points and raw bytes go
 * into orders, orders into a graphics field, and a descriptor field goes in front. ReadFile runs
 * the reader on the result and strips the items every successful read starts with, so expected
 * lists hold just what the orders produce. Several writer tests pass the exported file back
 * through ReadFile, which ties the two directions together.
 */
#include "formats/page/gddm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::PointItem;
using testkit::WordItem;

using engine::GraphicalOp;
using testkit::Bytes;
using Lines = std::vector<std::string>;

// "op N: w0 w1 ..." with the payload as signed 16-bit words; texts as "op 14: text".
Lines Describe(const std::vector<testkit::Item>& items) { return testkit::DescribeItems(items); }

// ReadFile compares the first five items with this list and cuts them off. The literal 5 there has
// to change together with the number of entries here.
const Lines kOpening{"op 15: 0", "op 31: 1", "op 49: 0", "op 52: 0", "op 50: 17"};

// High byte first. A negative value goes out in two's complement, so -32768 becomes 0x80 0x00.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A structured field: 2 length bytes, 0xD3, a 2-byte type, 3 zero bytes, then the data.
Bytes Field(uint16_t type, const Bytes& data) {
  Bytes b;
  // The length counts the 8 introducer bytes, itself included, so a field with 12 data bytes
  // states 20.
  Put16(b, static_cast<int>(data.size() + 8));
  b.push_back(0xD3);
  Put16(b, type);
  b.insert(b.end(), {0, 0, 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A descriptor in 16-bit format (0 or 4) with the window left, right, bottom, top.
Bytes Descriptor(uint8_t format, int left, int right, int bottom, int top) {
  // 15 leading bytes and seven words make 29. The window is the last four words, at offsets 21 to
  // 28.
  Bytes data(15 + 7 * 2, 0);
  // Format 4 swaps the bytes of the window words only; the field's own length and type stay high
  // byte first.
  data[13] = format;
  const int values[] = {left, right, bottom, top};
  for (int k = 0; k < 4; ++k) {
    const size_t at = 15 + (3 + k) * 2;
    const auto v = static_cast<uint16_t>(values[k]);
    data[at] = static_cast<uint8_t>(format == 4 ? v : v >> 8);
    data[at + 1] = static_cast<uint8_t>(format == 4 ? v >> 8 : v);
  }
  return Field(0xA6BB, data);
}

// Takes orders already joined together, since one field can carry many of them.
Bytes Graphics(const Bytes& orders) { return Field(0xEEBB, orders); }

// An order with a 1-byte length.
Bytes Order(uint8_t code, const Bytes& data) {
  // The length is a single byte, so data must stay within 255 bytes or the stated length wraps.
  Bytes b{code, static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each point takes 4 bytes, x before y.
Bytes Points(const std::vector<std::pair<int, int>>& points) {
  Bytes b;
  for (auto [x, y] : points) {
    Put16(b, x);
    Put16(b, y);
  }
  return b;
}

// Joins parts in order. An inner list such as {0x0A, 3} is an order whose code is followed
// directly by its value, with no length byte.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct Read {
  Result result = kOk;
  testkit::ReadResult out;
  Lines items;  // after the opening items
};

// Reads a file from memory. The result and any fault are left for the caller to judge; only
// missing opening items fail the test here.
Read ReadFile(const Bytes& file) {
  testkit::FilterTestEnv env;
  Read r;
  r.result = testkit::RunReader(env, "GCA", testkit::BytesInput(file, "picture.gca"), &r.out);
  Lines all = Describe(r.out.items);
  // The size is checked first so that the slice of five stays inside a short list.
  if (all.size() >= kOpening.size() && Lines(all.begin(), all.begin() + 5) == kOpening) {
    r.items.assign(all.begin() + 5, all.end());
  } else {
    // A non-fatal failure: the caller still gets a Read, with empty items.
    ADD_FAILURE() << "no opening items";
  }
  return r;
}

// The window most tests share, 1000 wide and 800 high. The damaged-file cases are made from copies
// of it.
const Bytes kDescriptor = Descriptor(0, 0, 1000, 0, 800);

TEST(GcaReader, OrdersGiveTheirItems) {
  struct Case {
    const char* name;
    Bytes orders;
    Lines items;
  };
  // Some results need arithmetic. In the character cell, -32768 is the fraction 0x8000, a half, so
  // 12.5 by 20 gives 13 20. The relative line adds signed byte pairs to 100,100: (5, 0) gives
  // 105,100 and (0, -5) gives 105,95. A polyline item lists its point count, then its bounding
  // box, then the points. The arc's 0x01 0x80 is 1.5, which comes out as radius 2. The last case
  // states 0x7FFF text bytes where two are left, and yields just those two.
  const Case cases[] = {
      {"set colour once", Cat({{0x0A, 3}, {0x0A, 3}}), {"op 16: 3", "op 32: 3"}},
      {"extended colours", Cat({Order(0x26, {0xFF, 0x07}), Order(0x26, {0x01, 0x02})}),
       {"op 16: 17", "op 32: 17", "op 16: 2", "op 32: 2"}},
      {"line type 8 then 1", Cat({{0x18, 8}, {0x18, 1}}), {"op 49: 255", "op 49: 0", "op 29: 3"}},
      {"patterns 16 then 15", Cat({{0x28, 16}, {0x28, 15}}), {"op 31: 0", "op 31: 1"}},
      {"character cell with fractions", Order(0x33, Points({{12, 20}, {-32768, 0}})), {"op 8: 13 20"}},
      {"a character angle of no direction keeps the last",
       Cat({Order(0x34, Points({{0, 10}})), Order(0x34, Points({{0, 0}}))}), {"op 26: 16384"}},
      {"EBCDIC text", Order(0xC3, Cat({Points({{5, 6}}), {0xC8, 0x85, 0x93, 0x93, 0x96, 0x15}})),
       {"op 1: 5 6", "op 14: Hello "}},
      {"a polyline", Order(0xC1, Points({{0, 0}, {10, 0}, {10, 10}})),
       {"op 4: 3 0 0 10 10 0 0 10 0 10 10"}},
      {"a line at the current position", Cat({Order(0x21, Points({{7, 8}})), Order(0x81, Points({{9, 9}}))}),
       {"op 1: 7 8", "op 1: 7 8", "op 2: 9 9"}},
      {"relative lines", Cat({Order(0x21, Points({{100, 100}})), Order(0xA1, {5, 0, 0, 0xFB})}),
       {"op 1: 100 100", "op 1: 100 100", "op 4: 3 100 95 105 100 100 100 105 100 105 95"}},
      {"a box with outline and fill", Order(0xC0, Cat({{0x06, 0}, Points({{10, 20}, {0, 0}})})),
       {"op 3: 4 0 0 10 20 0 0 0 20 10 20 10 0"}},
      {"a hollow box without outline", Order(0xC0, Cat({{0x00, 0}, Points({{1, 1}, {2, 2}})})),
       {"op 49: 255", "op 3: 4 1 1 2 2 1 1 1 2 2 2 2 1", "op 49: 0"}},
      {"markers", Cat({{0x29, 2}, Order(0xC2, Points({{1, 2}, {3, 4}}))}),
       {"op 1: 1 2", "op 45: 2 8", "op 1: 3 4", "op 45: 2 8"}},
      {"a full arc of multiplier 1.5", Order(0xC7, Cat({Points({{50, 50}}), {0x01, 0x80}})),
       {"op 1: 50 50", "op 7: 0 0 0 0 2 2"}},
      {"areas close contours that do not meet",
       Cat({{0x68, 0x02}, Order(0xC1, Points({{0, 0}, {10, 0}, {10, 10}})),
            Order(0xC1, Points({{20, 20}, {30, 30}})), Order(0x60, {})}),
       {"op 33: 0", "op 4: 3 0 0 10 10 0 0 10 0 10 10", "op 2: 0 0", "op 34:", "op 33: 0", "op 1: 20 20",
        "op 2: 30 30", "op 34:"}},
      {"a call of an unknown segment", Order(0x07, {0, 0, 'N', 'O', 'N', 'E'}), {}},
      {"a called segment draws again",
       Cat({Order(0x70, {'S', 'E', 'G', '1', 0, 1}), Order(0x21, Points({{1, 1}})),
            Order(0x70, {'S', 'E', 'G', '2', 0, 0}), Order(0x07, {0, 0, 'S', 'E', 'G', '1'}),
            Order(0x21, Points({{2, 2}}))}),
       {"op 1: 1 1", "op 1: 1 1", "op 1: 2 2"}},
      {"a stated text length is held to the order",
       Cat({{0xF0, 0, 18}, Points({{3, 4}, {0, 0}, {0, 0}}), {0, 0, 0x7F, 0xFF, 0xC1, 0xC2}}),
       {"op 1: 3 4", "op 14: AB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The descriptor goes first so that the reader has a format and a window before the orders
    // arrive.
    const Read r = ReadFile(Cat({kDescriptor, Graphics(c.orders)}));
    EXPECT_EQ(r.result, kOk);
    EXPECT_EQ(r.out.fault, "");
    EXPECT_EQ(r.items, c.items);
  }
}

// The size is the plain difference of the edges: 900 - (-100) = 1000 and 850 - 50 = 800. The left
// and bottom edges become the origin, and a descriptor with no graphics field is still a valid
// file.
TEST(GcaReader, TheDescriptorSetsTheFormatAndTheWindow) {
  Read r = ReadFile(Descriptor(0, -100, 900, 50, 850));
  EXPECT_EQ(r.result, kOk);
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(r.out.originX, -100);
  EXPECT_EQ(r.out.originY, 50);
  EXPECT_EQ(r.out.image.width, 1000);
  EXPECT_EQ(r.out.image.height, 800);
  // Least significant byte first.
  r = ReadFile(Cat({Descriptor(4, 0, 10, 0, 10), Graphics(Order(0xC1, {1, 0, 2, 0, 3, 1, 4, 0}))}));
  // The bytes 3, 1 read low byte first are 0x0103 = 259; read the other way they would be 769. A
  // polyline of two points comes back as a move and a line, not as a polyline item.
  EXPECT_EQ(r.items, (Lines{"op 1: 1 2", "op 2: 259 4"}));
}

TEST(GcaReader, PicturesDrawInTheirColoursAndWindow) {
  // A red filled box from (20, 20) to (80, 60) and a blue line across the right half of
  // a 200 x 100 window.
  const Bytes orders = Cat({{0x0A, 2, 0x28, 16}, Order(0xC0, Cat({{0x06, 0}, Points({{20, 20}, {80, 60}})})),
                            {0x0A, 1}, Order(0xC1, Points({{100, 10}, {190, 90}}))});
  testkit::FilterTestEnv env;
  (void)env.temp().WriteFile("picture.gca", Cat({Descriptor(0, 0, 200, 0, 100), Graphics(orders)}));
  testkit::Image picture;
  ASSERT_TRUE(testkit::RenderWithEngine(env, env.Path("picture.gca"), "GCA", &picture));
  ASSERT_GT(picture.width, 0);
  // Maps window coordinates to pixels. The window's y grows upwards and the image's rows grow
  // downwards, hence 100 - y: (50, 40) lies a quarter across and 60 percent down.
  const auto at = [&](double x, double y) {
    return picture.ColorAt(static_cast<int32_t>(x / 200 * picture.width),
                           static_cast<int32_t>((100 - y) / 100 * picture.height));
  };
  const engine::Rgb red{255, 0, 0}, white{255, 255, 255};
  EXPECT_EQ(at(50, 40), red);
  EXPECT_EQ(at(25, 25), red);
  EXPECT_EQ(at(10, 10), white);
  EXPECT_EQ(at(90, 70), white);
  EXPECT_EQ(at(150, 20), white);
  // The line is thin: some pixel near its middle is blue.
  bool blue = false;
  // The line from (100, 10) to (190, 90) has its middle at (145, 50). Searching 3 pixels each way
  // allows for rounding in the scaling and the line drawing.
  const int32_t cx = picture.width * 145 / 200, cy = picture.height * 50 / 100;
  for (int32_t y = cy - 3; y <= cy + 3; ++y) {
    for (int32_t x = cx - 3; x <= cx + 3; ++x) blue |= picture.ColorAt(x, y) == engine::Rgb{0, 0, 255};
  }
  EXPECT_TRUE(blue);
}

// Structural damage gives kErrSourceFlavor, while bytes that run out give kErrUnexpectedEnd. An
// empty fault is expected in both cases.
TEST(GcaReader, DamagedFilesAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
    Result result;
  };
  Bytes notD3 = kDescriptor;
  // Byte 2 holds the 0xD3 that follows the length.
  notD3[2] = 0xD2;
  Bytes short8 = kDescriptor;
  // A stated length of 7 is less than the 8 introducer bytes it has to cover.
  short8[0] = 0, short8[1] = 7;
  const Case cases[] = {
      {"no introducer", notD3, kErrSourceFlavor},
      {"a field shorter than its introducer", short8, kErrSourceFlavor},
      {"a descriptor too short for its window", Field(0xA6BB, Bytes(20, 0)), kErrSourceFlavor},
      {"a field cut short", Bytes(kDescriptor.begin(), kDescriptor.end() - 3), kErrUnexpectedEnd},
      {"an introducer cut short", Bytes(kDescriptor.begin(), kDescriptor.begin() + 3), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    testkit::ReadResult out;
    // The reader is called directly because ReadFile would report the missing opening items as a
    // failure.
    EXPECT_EQ(testkit::RunReader(env, "GCA", testkit::BytesInput(c.file), &out), c.result);
    EXPECT_EQ(out.fault, "");
  }
}

TEST(GcaReader, SegmentsThatCallEachOtherEnd) {
  // Each segment calls itself twice: the calls nest 20 deep and would replay 2^20 times.
  const Bytes orders = Cat({Order(0x70, {'L', 'O', 'O', 'P', 0, 1}), Order(0x21, Points({{1, 1}})),
                            Order(0x07, {0, 0, 'L', 'O', 'O', 'P'}), Order(0x07, {0, 0, 'L', 'O', 'O', 'P'}),
                            Order(0x70, {'E', 'N', 'D', '0', 0, 0})});
  const Read r = ReadFile(Cat({kDescriptor, Graphics(orders)}));
  EXPECT_EQ(r.result, kOk);
  EXPECT_EQ(r.out.fault, "");
  // The number of items is left open; what counts is that the read ends normally and has drawn
  // something.
  EXPECT_FALSE(r.items.empty());
}

// --- Writer ---

class GcaWriterTest : public ::testing::Test {
 protected:
  // The file the writer makes of these items, on a 1000 x 800 picture.
  Bytes Export(const std::vector<testkit::Item>& items, Result* closed = nullptr) {
    // Export opens, pushes the items in the given order and closes before it takes the bytes, so
    // what the writer holds back until Close is included.
    testkit::UseProgramSearchPath();
    testkit::HandExport exp(env_, formats::gcaWriterDriver, "TST", "GCA");
    // Set before Open, so the source is already marked as vector data when the writer starts.
    exp.src()->flags = engine::kHeaderVector;
    EXPECT_EQ(exp.Open(1000, 800, 24), kOk);
    for (const testkit::Item& item : items) EXPECT_EQ(exp.Push(item.op, item.payload), kOk);
    const Result r = exp.Close();
    // With no pointer given, a failed Close fails the test; otherwise the caller receives the
    // result and judges it.
    if (closed) *closed = r;
    else EXPECT_EQ(r, kOk);
    return exp.bytes();
  }
  testkit::FilterTestEnv env_;
};

// Bytes in front of the first graphics field. They end with the descriptor, whose four window
// words therefore sit at 233 to 239.
constexpr size_t kPreambleBytes = 241;
// 47 bytes of each graphics field come before its orders: the 8-byte introducer and 39 more, with
// the orders' byte count in the word at 41.
constexpr size_t kOrdersAt = kPreambleBytes + 47;

uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

TEST_F(GcaWriterTest, OneFieldHoldsTheOrdersAfterThePreamble) {
  const Bytes file = Export({PointItem(GraphicalOp::MoveTo, 10, 20), PointItem(GraphicalOp::LineTo, 30, 40)});
  // Two orders of 6 bytes each (code, length, one point) make 12, and 47 + 12 = 59.
  ASSERT_EQ(file.size(), kPreambleBytes + 59);
  // The descriptor's window is the picture's.
  EXPECT_EQ(Word(file, 233), 0);
  EXPECT_EQ(Word(file, 235), 1000);
  EXPECT_EQ(Word(file, 237), 0);
  EXPECT_EQ(Word(file, 239), 800);
  EXPECT_EQ(Word(file, kPreambleBytes), 59);
  EXPECT_EQ(Bytes(file.begin() + kPreambleBytes + 2, file.begin() + kPreambleBytes + 5), (Bytes{0xD3, 0xEE, 0xBB}));
  EXPECT_EQ(Word(file, kPreambleBytes + 41), 12);
  EXPECT_EQ(Bytes(file.begin() + kOrdersAt, file.end()),
            (Bytes{0x21, 4, 0, 10, 0, 20, 0x81, 4, 0, 30, 0, 40}));
  // And the reader takes it back.
  const Read r = ReadFile(file);
  EXPECT_EQ(r.result, kOk);
  // The move shows up twice because the reader emits one for the position order and another where
  // the line starts.
  EXPECT_EQ(r.items, (Lines{"op 1: 10 20", "op 1: 10 20", "op 2: 30 40"}));
  EXPECT_EQ(r.out.image.width, 1000);
}

// An order's length byte cannot exceed 255, so at 4 bytes a point one order holds at most 63
// points, or 252 bytes.
TEST_F(GcaWriterTest, LongPolygonsAndTextsAreSplit) {
  std::vector<engine::FormatPoint> points;
  // x equals the point's index, which lets a point be recognised in the output by its x alone.
  for (int i = 0; i < 100; ++i) points.push_back({double(i), double(2 * i)});
  engine::Payload polygon;
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, points, &polygon), kOk);
  engine::Payload text;
  ASSERT_EQ(engine::BuildText(std::string(300, 'A'), &text), kOk);
  const Bytes file = Export({{engine::MakeOpWord(GraphicalOp::Polygon), polygon},
                             {engine::MakeOpWord(GraphicalOp::Text), text},
                             WordItem(GraphicalOp::CharOrientation, 0x4000)});
  // From here on, at steps from order to order, so a wrong size in one order throws off the checks
  // after it.
  size_t at = kOrdersAt;
  EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 2), (Bytes{0x68, 2}));
  at += 2;
  EXPECT_EQ(file[at], 0xC1);
  EXPECT_EQ(file[at + 1], 63 * 4);
  at += 2 + 63 * 4;
  EXPECT_EQ(file[at], 0xC1);
  // 100 - 63 leaves 37 points, and the repeated joining point makes 38. Without it the outline
  // would have a gap between the two orders.
  EXPECT_EQ(file[at + 1], 38 * 4);
  EXPECT_EQ(Word(file, at + 2), 62) << "the 63rd point again";
  at += 2 + 38 * 4;
  EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 2), (Bytes{0x60, 0}));
  at += 2;
  EXPECT_EQ(file[at], 0x83);
  // The 300 characters split into 255 and 45.
  EXPECT_EQ(file[at + 1], 255);
  EXPECT_EQ(file[at + 2], 0xC1) << "A in EBCDIC";
  at += 2 + 255;
  EXPECT_EQ(file[at], 0x83);
  EXPECT_EQ(file[at + 1], 45);
  at += 2 + 45;
  // Comparing up to the end of the file also shows that nothing follows the last order.
  EXPECT_EQ(Bytes(file.begin() + at, file.end()), (Bytes{0x3A, 0x04}));
}

TEST_F(GcaWriterTest, ArcsKeepTheirSweepExactly) {
  // Angles go out in 1/65536 degree: a sweep below one degree (a slightly bulged
  // segment) must not round to nothing and come back as the whole circle; equal angles
  // are the whole circle.
  const struct {
    uint16_t start, end;
    uint32_t sweep;  // as written, 1/65536 degree
    std::string back;
  } cases[] = {{0x1000, 0x1020, 0x20 * 360, "op 7: 0 0 4096 4128 300 300"},
               {0x4000, 0x2000, 0xE000 * 360, "op 7: 0 0 16384 8192 300 300"},
               {0x3000, 0x3000, 65536 * 360, "op 7: 0 0 12288 12288 300 300"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.back);
    engine::Payload arc;
    ASSERT_EQ(engine::BuildArc(engine::kFormatI16, {0, 0, t.start, t.end, {300, 300}}, &arc), kOk);
    const Bytes file = Export({PointItem(GraphicalOp::MoveTo, 500, 400), {engine::MakeOpWord(GraphicalOp::Arc), arc}});
    const size_t at = kOrdersAt + 6 + 10;  // after the move and the arc parameters
    ASSERT_EQ(file.size(), at + 20);
    EXPECT_EQ(file[at], 0xE3);
    const auto big32 = [&](size_t o) { return uint32_t{Word(file, o)} << 16 | Word(file, o + 2); };
    // The widening to 32 bits comes before the multiplication, and the start angle is checked
    // apart from the sweep.
    EXPECT_EQ(big32(at + 12), uint32_t{t.start} * 360);
    EXPECT_EQ(big32(at + 16), t.sweep);
    const Read r = ReadFile(file);
    ASSERT_EQ(r.result, kOk);
    // Searched for rather than compared as a list, because the move items come back too.
    EXPECT_NE(std::find(r.items.begin(), r.items.end(), t.back), r.items.end()) << testing::PrintToString(r.items);
  }
}

// 12000 lines of 6 bytes are 72000 bytes, more than a 16-bit field length can state, so the writer
// has to begin a second field.
TEST_F(GcaWriterTest, LargePicturesTakeSeveralFields) {
  std::vector<testkit::Item> items;
  for (int i = 0; i < 12000; ++i) items.push_back(PointItem(GraphicalOp::LineTo, i % 1000, i % 800));
  const Bytes file = Export(items);
  size_t at = kPreambleBytes, fields = 0, lines = 0;
  while (at + 47 <= file.size()) {
    const uint16_t length = Word(file, at);
    // Besides checking the header, this keeps the loop moving: a zero length would repeat the same
    // field forever.
    ASSERT_GE(length, 47);
    ASSERT_LE(at + length, file.size());
    EXPECT_EQ(Word(file, at + 41), length - 47);
    // Steps from order to order, starting afresh in each field. An order split between two fields
    // would put the steps out of line and spoil the count.
    for (size_t o = at + 47; o < at + length; o += 6) lines += file[o] == 0x81;
    at += length;
    ++fields;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(fields, 2u);
  EXPECT_EQ(lines, 12000u);
}

TEST_F(GcaWriterTest, WriteFailuresAreReported) {
  testkit::UseProgramSearchPath();
  testkit::HandExport exp(env_, formats::gcaWriterDriver, "TST", "GCA", engine::kDefaultPitch, 100);
  exp.src()->flags = engine::kHeaderVector;
  ASSERT_EQ(exp.Open(1000, 800, 24), kOk);
  // Open has succeeded, so the failure must surface with the first item, and Close must still
  // report it afterwards.
  EXPECT_NE(exp.Push(PointItem(GraphicalOp::MoveTo, 1, 2).op, PointItem(GraphicalOp::MoveTo, 1, 2).payload), kOk);
  EXPECT_EQ(exp.Close(), kErrWrite);
}

TEST_F(GcaWriterTest, AnExportThatWritesNothingHasNoFile) {
  // Opening and closing without an item must not leave a lone preamble behind.
  EXPECT_TRUE(Export({}).empty());
}

}  // namespace
}  // namespace krpls
