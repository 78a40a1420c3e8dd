// PICT writer: the bytes of vector pictures item by item, raster pictures read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "engine/operators.h"
#include "formats/metafile/pict.h"
#include "tests/formats/pict_fixture.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::Rgb;
using testkit::Bytes;
using testkit::Image;

// The 512-byte preamble, size word, frame, version opcode and its word, header opcode and its 24
// bytes, clip opcode and its 10-byte region: 564 bytes in all. VectorHeaderAndEnd spells out their
// contents. Raster pictures start their image opcode at the same offset.
constexpr size_t kVectorHeaderBytes = 512 + 2 + 8 + 4 + 2 + 24 + 2 + 10;

uint16_t Word(GraphicalOp op) {
  return engine::MakeOpWord(op);
}

// Item payloads are low byte first, while the picture's own words are high byte first. The
// expected bodies below therefore show the same number the other way round.
Bytes WordPayload(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}

Bytes PointPayload(int16_t x, int16_t y) {
  return {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
}

// A vector export of 100 x 80 units driven item by item.
class VectorExport {
 public:
  // The flags must be set before Open, which decides from them whether the picture is vector or
  // raster. A constructor cannot use the ASSERT macros, so the result is kept for the test to
  // check through opened().
  explicit VectorExport(testkit::FilterTestEnv& env) : hand_(env, pictWriterDriver, "KMX", "PCT") {
    hand_.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
    opened_ = hand_.Open(100, 80);
  }
  Result opened() const { return opened_; }
  // The picture's size as the writer's open settled it.
  uint16_t width() { return uint16_t(hand_.dst()->width); }
  uint16_t height() { return uint16_t(hand_.dst()->height); }
  // Expects success, so a test that wants an item to fail has to drive a HandExport itself.
  // Returning the export lets items be chained.
  VectorExport& Push(GraphicalOp op, const Bytes& payload) {
    EXPECT_EQ(hand_.Push(Word(op), payload), kOk) << int(op);
    return *this;
  }
  // Adds a font to the dictionary that SelectFont refers to by id, so it has to be called before
  // that item is pushed. It returns nothing because the ASSERT macros need a void function.
  void AddFont(int16_t id, const char* name) {
    auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    ASSERT_NE(e, nullptr);
    e->id = id;
    std::strncpy(e->name, name, sizeof e->name - 1);
    ASSERT_EQ(core::ListAppend(hand_.dst()->fontDictionary, e), kOk);
  }
  // The whole file, closed.
  Bytes Finish() {
    // Closing comes first, since the bytes are complete only once the end opcode is in them.
    // Finish and Body both close the export, so a test calls one of them, once, after its last
    // item.
    EXPECT_EQ(hand_.Close(), kOk);
    return hand_.bytes();
  }
  // What the items wrote between the header and the end opcode.
  Bytes Body() {
    const Bytes file = Finish();
    // A file too short for a header and an end opcode gives an empty body, because the range below
    // would otherwise run backwards.
    if (file.size() < kVectorHeaderBytes + 2) return {};
    return Bytes(file.begin() + long(kVectorHeaderBytes), file.end() - 2);
  }

 private:
  testkit::HandExport hand_;
  Result opened_ = kOk;
};

TEST(PictWriter, VectorHeaderAndEnd) {
  testkit::FilterTestEnv env;
  VectorExport x(env);
  ASSERT_EQ(x.opened(), kOk);
  x.Push(GraphicalOp::BackgroundMode, WordPayload(0));
  // The size is taken from the opened export and not assumed to be 100 x 80, as the writer may
  // settle on its own units.
  const uint16_t w = x.width();
  const uint16_t h = x.height();
  const Bytes file = x.Finish();
  testkit::ByteFixture want;
  // The size appears twice, here as its low 16 bits and in the header in full. With one pen mode
  // as the body, the file is 564 + 4 + 2 = 570 bytes.
  want.Fill(0, 512).U16Be(uint16_t(file.size()));
  want.U16Be(0).U16Be(0).U16Be(h).U16Be(w);
  want.U16Be(0x0011).U16Be(0x02FF).U16Be(0x0C00).U32Be(uint32_t(file.size()));
  // Width and height are 16.16 fixed-point numbers, so the whole part sits in the high word.
  want.U32Be(0).U32Be(0).U32Be(uint32_t(w) << 16).U32Be(uint32_t(h) << 16).U32Be(0);
  want.U16Be(0x0001).U16Be(10).U16Be(0).U16Be(0).U16Be(h).U16Be(w);
  want.U16Be(0x0008).U16Be(0x0008).U16Be(0x00FF);
  EXPECT_EQ(file, want.bytes());
}

TEST(PictWriter, ItemsBecomeOpcodes) {
  struct Item {
    GraphicalOp op;
    Bytes payload;
  };
  struct Case {
    const char* label;
    std::vector<Item> items;
    Bytes body;
  };
  const Bytes square = [] {
    engine::Payload p;
    EXPECT_EQ(engine::BuildPoly(GraphicalOp::Polygon, 0, std::vector<engine::FormatPoint>{{1, 2}, {5, 2}, {5, 6}}, &p), kOk);
    return p;
  }();
  // 0x16 is 22: 10 for the size word and bounds, 12 for three points. The bounds are top 2, left
  // 1, bottom 6, right 5, and points are stored y before x, so (1, 2) becomes 2, 1.
  const Bytes polyData = {0x00, 0x16, 0, 2, 0, 1, 0, 6, 0, 5, 0, 2, 0, 1, 0, 2, 0, 5, 0, 6, 0, 5};
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes pattern = [] {
    engine::Payload p;
    // Each row of 8 pixels is a run of 4 on and 4 off, which becomes the byte 0xF0 in the expected
    // pen pattern.
    const std::vector<int16_t> runs = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(engine::BuildFillPattern(8, 8, runs, &p), kOk);
    return p;
  }();
  // A pen of 3 shifts lines by 3 / 2 = 1, the reverse of what the reader adds, so (10, 20) is
  // written as y 19, x 9. The patterned polygon must restore black and the solid pattern before
  // its frame. The empty text ends in a pad byte after its zero count. Radii 10 and 5 round (50,
  // 40) give the bounds 35, 40, 45, 60, and the angle 0x4000, a quarter of 65536, becomes 90
  // degrees.
  const Case cases[] = {
      {"patCopy", {{GraphicalOp::BackgroundMode, WordPayload(0)}}, {0, 8, 0, 8}},
      {"patOr", {{GraphicalOp::BackgroundMode, WordPayload(255)}}, {0, 8, 0, 9}},
      {"a pen of 3 moves lines one unit up and left",
       {{GraphicalOp::LineWidth, WordPayload(3)},
        {GraphicalOp::MoveTo, PointPayload(10, 20)},
        {GraphicalOp::LineTo, PointPayload(30, 40)}},
       {0, 7, 0, 3, 0, 3, 0, 0x20, 0, 19, 0, 9, 0, 39, 0, 29}},
      {"a hollow polygon is only framed", {{GraphicalOp::Polygon, square}}, cat({{0, 0x70}, polyData})},
      {"a patterned polygon is painted, then framed",
       {{GraphicalOp::FillPattern, pattern}, {GraphicalOp::Polygon, square}},
       cat({{0, 9, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0},
            {0, 0x1A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
            {0, 0x71},
            polyData,
            {0, 0x1A, 0, 0, 0, 0, 0, 0},
            {0, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
            {0, 0x70},
            polyData})},
      {"invisible lines leave a hollow polygon out",
       {{GraphicalOp::LineVisibility, WordPayload(255)}, {GraphicalOp::Polygon, square}},
       {}},
      {"character size", {{GraphicalOp::CharSize, PointPayload(7, 12)}},
       {0, 0x0D, 0, 12, 0, 0x10, 0, 1, 0, 56, 0, 1, 0, 60}},
      {"an empty text", {{GraphicalOp::MoveTo, PointPayload(3, 4)}, {GraphicalOp::Text, {0}}},
       {0, 0x28, 0, 4, 0, 3, 0, 0}},
      {"a whole oval and an arc",
       {{GraphicalOp::MoveTo, PointPayload(50, 40)},
        {GraphicalOp::Arc, {0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 5, 0}},
        {GraphicalOp::Arc, {0, 0, 0, 0, 0, 0, 0, 0x40, 10, 0, 5, 0}}},
       {0, 0x50, 0, 35, 0, 40, 0, 45, 0, 60, 0, 0x60, 0, 35, 0, 40, 0, 45, 0, 60, 0, 0, 0, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    // Pen, colour and position carry over from item to item, so each case starts a new export.
    VectorExport x(env);
    ASSERT_EQ(x.opened(), kOk);
    for (const Item& i : c.items) x.Push(i.op, i.payload);
    EXPECT_EQ(x.Body(), c.body);
  }
}

TEST(PictWriter, FontsByTheirFirstWordAndFaceLetters) {
  struct Case {
    const char* name;
    uint16_t number;
    uint8_t face;
  };
  // Font numbers come from the first word and face bits from the letters after it: "bi" gives 1 +
  // 2 = 3. The match depends on case, so "Helvetica" gets the same number, 25, as an empty name.
  const Case cases[] = {{"helvetica b", 21, 0x01}, {"helv", 21, 0}, {"times bi", 20, 0x03},
                        {"", 25, 0}, {"Helvetica", 25, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    VectorExport x(env);
    ASSERT_EQ(x.opened(), kOk);
    x.AddFont(7, c.name);
    x.Push(GraphicalOp::SelectFont, WordPayload(7));
    // The face is a single byte, so a zero follows it to keep the next opcode on an even offset.
    EXPECT_EQ(x.Body(), (Bytes{0, 3, 0, uint8_t(c.number), 0, 4, c.face, 0}));
  }
}

TEST(PictWriter, LongTextsAreCutIntoPieces) {
  testkit::FilterTestEnv env;
  VectorExport x(env);
  ASSERT_EQ(x.opened(), kOk);
  // A text's count is one byte, so 300 characters need a piece of 255 and one of 45. The zero
  // added next ends the item's text and must not be written as a character.
  Bytes text(300, 'a');
  text.push_back(0);
  x.Push(GraphicalOp::MoveTo, PointPayload(10, 20)).Push(GraphicalOp::Text, text);
  const Bytes body = x.Body();
  ASSERT_EQ(body.size(), 2 + 4 + 1 + 255 + 2 + 4 + 1 + 45);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 7), (Bytes{0, 0x28, 0, 20, 0, 10, 255}));
  const size_t second = 7 + 255;
  // The second piece has to start where the first one ends: 255 characters of the default width 7
  // from x 10 give 1795, or 0x0703.
  const int16_t x2 = 10 + 255 * 7;
  EXPECT_EQ(Bytes(body.begin() + long(second), body.begin() + long(second) + 7),
            (Bytes{0, 0x28, 0, 20, uint8_t(x2 >> 8), uint8_t(x2), 45}));
}

TEST(PictWriter, AFailedWriteIsPassedOnAndKept) {
  testkit::FilterTestEnv env;
  testkit::HandExport hand(env, pictWriterDriver, "KMX", "PCT", engine::kDefaultPitch, 600);
  hand.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
  ASSERT_EQ(hand.Open(100, 80), kOk);
  Bytes text(200, 'a');
  text.push_back(0);
  // The header's 564 bytes fit below the 600 given to the export, so Open succeeds. The text needs
  // 2 + 4 + 1 + 200 = 207 more and goes past it.
  const Result r = hand.Push(Word(GraphicalOp::Text), text);
  EXPECT_LT(r, 0);
  // The pen mode would be a valid item by itself. It must return the first error again, so that a
  // caller who misses one result still sees the failure.
  EXPECT_EQ(hand.Push(Word(GraphicalOp::BackgroundMode), WordPayload(0)), r);
}

TEST(PictWriter, FillStylesComeFromTheResourcePatterns) {
  testkit::FilterTestEnv env;
  VectorExport x(env);
  ASSERT_EQ(x.opened(), kOk);
  engine::Payload square;
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, 0, std::vector<engine::FormatPoint>{{1, 2}, {5, 2}, {5, 6}}, &square), kOk);
  // Hidden lines drop the frame of each polygon, which leaves the painting and its pattern.
  x.Push(GraphicalOp::LineVisibility, WordPayload(255));
  x.Push(GraphicalOp::FillStyle, WordPayload(2)).Push(GraphicalOp::Polygon, square);
  x.Push(GraphicalOp::FillStyle, WordPayload(7)).Push(GraphicalOp::Polygon, square);
  const Bytes body = x.Body();
  // The fine cross (4-pixel rows doubled) and the horizontal lines, each before its paintPoly.
  const Bytes cross = {0, 9, 0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88};
  const Bytes lines = {0, 9, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(std::search(body.begin(), body.end(), cross.begin(), cross.end()), body.end());
  EXPECT_NE(std::search(body.begin(), body.end(), lines.begin(), lines.end()), body.end());
}

// --- Raster pictures ---

Image Sample(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The product term changes the step between pixels from place to place, so rows mix runs and
      // literals less evenly than a plain ramp. Indexed depths are reduced to the palette's range,
      // for example 0 to 15 at 4 bits.
      const uint32_t v = uint32_t(x * 37 + y * 11 + (x / 3) * (y % 5));
      image.Set(x, y, depth <= 8 ? v % (1u << depth) : (v * 0x010307u) & 0xFFFFFF);
    }
  }
  return image;
}

TEST(PictWriter, RasterPicturesReadBack) {
  struct Case {
    int32_t width;
    int32_t height;
    uint8_t depth;
  };
  // Narrow rows (unpacked), odd widths, rows around a one-byte count, 32-bit rows of
  // word counts.
  const Case cases[] = {{1, 3, 1}, {13, 5, 1}, {3, 4, 8}, {7, 4, 8}, {220, 3, 8}, {251, 3, 8}, {300, 2, 8}, {110, 2, 16},
                        {9, 6, 4}, {1, 2, 24}, {70, 3, 24}, {63, 2, 24}, {17, 3, 24}};
  // Word counts start where the row length passes 250: 220 pixels of 8 bits stay below it, 251 go
  // above, and 63 pixels of 24 bits are written as 4 * 63 = 252 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << int(c.depth));
    testkit::FilterTestEnv env;
    const Image image = Sample(c.width, c.height, c.depth);
    const std::string path = env.Path("out.pct");
    testkit::WriteResult w;
    ASSERT_EQ(testkit::RunWriter(env, pictWriterDriver, image, path, &w), kOk);
    testkit::ReadResult r;
    ASSERT_EQ(testkit::RunReader(env, pictReaderDriver, testkit::FileInput(path), &r), kOk);
    EXPECT_TRUE(r.flags & engine::kHeaderRaster);
    // 16 bits keep five bits a channel.
    EXPECT_TRUE(testkit::SamePixels(image, r.image, testkit::Compare::kColors, c.depth == 16 ? 8 : 0));
  }
}

TEST(PictWriter, DirectColourHeaderAndForcedRaster) {
  testkit::FilterTestEnv env;
  // Five pixels at four bytes each give the row length 20 expected below, with 0x80 in the byte
  // before it.
  const Bytes file = testkit::WriteToBytes(env, "PCT", Sample(5, 2, 24));
  ASSERT_GT(file.size(), 600u);
  // After the clip region: DirectBitsRect, baseAddr, rowBytes with the pixel-map bit.
  const size_t at = kVectorHeaderBytes;
  EXPECT_EQ(Bytes(file.begin() + long(at), file.begin() + long(at) + 8), (Bytes{0, 0x9A, 0, 0, 0, 0xFF, 0x80, 20}));
  EXPECT_EQ(file[at + 8 + 8 + 2 + 1], 4);                // packType
  // The steps pass the bounds, version, packType, packSize, both resolutions, pixelType and
  // pixelSize. The final 1 picks the low byte of the word.
  EXPECT_EQ(file[at + 8 + 8 + 2 + 2 + 4 + 8 + 2 + 2 + 1], 3);  // cmpCount

  // PCTRVFORCE: R turns a vector source into one image; V leaves a raster one raster.
  for (const char* value : {"R", "V"}) {
    testkit::FilterTestEnv forced;
    forced.Set("PCTRVFORCE", value);
    testkit::HandExport hand(forced, pictWriterDriver, "KMX", "PCT");
    // With R the source must be vector for the setting to have something to change. With V the
    // flags stay as they are, a raster source, which the setting cannot turn into vectors.
    if (value[0] == 'R') hand.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
    ASSERT_EQ(hand.Open(8, 2), kOk) << value;
    EXPECT_TRUE(hand.dst()->flags & engine::kHeaderRaster) << value;
    EXPECT_EQ(hand.Close(), kOk);
  }
}

TEST(PictWriter, VectorPicturesReadBack) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("drawing.pct");
  testkit::OpStream stream;
  stream.Colour(GraphicalOp::LineColor, {255, 0, 0})
      .Point(GraphicalOp::MoveTo, 10, 10)
      .Point(GraphicalOp::LineTo, 90, 10)
      .Poly(GraphicalOp::Polyline, {{10, 20}, {50, 60}, {90, 20}});
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 100, 80, "PCT", path));
  testkit::ReadResult r;
  ASSERT_EQ(testkit::RunReader(env, pictReaderDriver, testkit::FileInput(path), &r), kOk);
  EXPECT_TRUE(r.flags & engine::kHeaderVector);
  // One LineTo comes from the single line and two from the three-point polyline, as the picture
  // stores the polyline's segments as lines.
  size_t lines = 0;
  bool red = false;
  for (const testkit::Item& i : r.items) {
    lines += engine::IsOp(i.op, GraphicalOp::LineTo);
    red = red || (engine::IsOp(i.op, GraphicalOp::LineColor) && i.payload == Bytes{255, 0, 0});
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_TRUE(red);
}

}  // namespace
}  // namespace krpls::formats
