// WPG: version 1 and 2 files built record by record, and the writer's records and rows.
#include "formats/metafile/wpg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::ByteFixture;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::Item;
using testkit::ReadResult;

// Tests the WPG reader and writer against each other's format at byte level. For the reader,
// Wpg1File and Wpg2File assemble files record by record, Read runs them, and FindItem and Word
// pick the resulting operators and payload words apart. For the writer, an export is split by
// Records into types and data, which are compared with expected bytes. Round trips at the end of
// each writer group join both sides. The builders take their record lengths from the writer's own
// encoder, so the test of those lengths supports the others.
constexpr uint16_t Op(GraphicalOp op) {
  return engine::MakeOpWord(op);
}

// Five bytes are enough for the longest form: the 0xFF marker and two 16-bit words.
Bytes Length(uint32_t n) {
  uint8_t bytes[5];
  const size_t size = EncodeWpgLength(n, bytes);
  return Bytes(bytes, bytes + size);
}

// A version 1 file: the header, then records of a type and their data.
class Wpg1File {
 public:
  // Sixteen bytes: the signature, the offset 16 at which the records start, product and file type,
  // version 1.0 and four zero bytes. DamagedFilesAreRefused patches bytes 9 and 10, the file type
  // and the major version, so their places matter.
  Wpg1File() { f_.U8(0xFF).Text("WPC").U32Le(16).U8(1).U8(0x16).U8(1).U8(0).U32Le(0); }
  // The length is derived from the data, so a record made here is consistent in itself. Damage has
  // to come in through Raw or by slicing the finished bytes.
  Wpg1File& Record(uint8_t type, const Bytes& data) {
    f_.U8(type).Append(Length(static_cast<uint32_t>(data.size()))).Append(data);
    return *this;
  }
  // Type 15 opens the picture. The reader reports this width and height unchanged as the image
  // size.
  Wpg1File& Start(uint16_t width = 2400, uint16_t height = 1200) {
    return Record(15, ByteFixture().U8(1).U8(0).U16Le(width).U16Le(height).bytes());
  }
  // Adds bytes without type or length, for records that are meant to be cut short.
  Wpg1File& Raw(const Bytes& bytes) {
    f_.Append(bytes);
    return *this;
  }
  // Appends the end record, two bytes with its zero length, to this builder and then returns the
  // bytes. Calling it twice would add two end records; bytes() gives the file without one.
  Bytes End() {
    Record(16, {});
    return f_.bytes();
  }
  [[nodiscard]] Bytes bytes() const { return f_.bytes(); }

 private:
  ByteFixture f_;
};

Bytes Shorts(std::initializer_list<int> values) {
  ByteFixture f;
  // The cast wraps a negative value to its 16-bit pattern and lets flag words such as 0x8000 pass,
  // so both can be given as plain ints.
  for (int v : values) f.U16Le(static_cast<uint16_t>(v));
  return f.bytes();
}

Result Read(FilterTestEnv& env, const Bytes& file, ReadResult* out) {
  return testkit::RunReader(env, wpgReaderDriver, testkit::BytesInput(file, "in.wpg"), out);
}

// The items after the background colour that every version 1 picture starts with.
std::vector<uint16_t> OpsAfterBackground(const ReadResult& r) {
  std::vector<uint16_t> ops;
  // Starting at 1 also leaves the result empty when the reader produced nothing.
  for (size_t i = 1; i < r.items.size(); ++i) ops.push_back(r.items[i].op);
  return ops;
}

const Item* FindItem(const ReadResult& r, GraphicalOp op, size_t nth = 0) {
  for (const Item& item : r.items) {
    // The counter goes down only for items with the right operator, because && skips it for
    // others. So nth = 1 is the second LineTo, however many other items lie between.
    if (item.op == Op(op) && nth-- == 0) return &item;
  }
  return nullptr;
}

// The index counts words, not bytes. The result is signed, so coordinates below zero compare as
// such.
int16_t Word(const Bytes& payload, size_t index) {
  return static_cast<int16_t>(payload[2 * index] | (payload[2 * index + 1] << 8));
}

// A start record and an end record already make a valid vector picture, with y pointing up and a
// white background as its one item.
TEST(WpgReaderTest, EmptyPictureIsDoneAtOnce) {
  FilterTestEnv env;
  ReadResult r;
  ASSERT_EQ(Read(env, Wpg1File().Start(2400, 1200).End(), &r), kOk);
  EXPECT_EQ(r.flags, engine::kHeaderVector | engine::kHeaderYUp);
  EXPECT_EQ(r.image.width, 2400);
  EXPECT_EQ(r.image.height, 1200);
  EXPECT_EQ(r.bands, 0u);
  // The pitch of a vector picture is 846, while a bitmap of 300 dpi gets 847 further down; the two
  // values are not interchangeable.
  EXPECT_EQ(r.pitchX, 846);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].op, Op(GraphicalOp::BackgroundColor));
  EXPECT_EQ(r.items[0].payload, (Bytes{255, 255, 255}));
}

// The code tells two kinds of refusal apart: kErrSourceFlavor where the file is not recognised or
// ends with nothing drawn, and kErrSourceCorrupt where a recognised file breaks its own rules,
// such as a line record with one of its four coordinates.
TEST(WpgReaderTest, DamagedFilesAreRefused) {
  FilterTestEnv env;
  const Bytes good = Wpg1File().Start().End();
  Bytes magic = good;
  magic[1] = 'X';
  Bytes wpg2 = good;
  // Byte 10 is the major version and byte 9 the file type. The version alone would make this a
  // version 2 file; the changed type is what gets it refused.
  wpg2[10] = 2;
  wpg2[9] = 0x17;
  const struct {
    const char* label;
    Bytes file;
    Result code;
  } cases[] = {
      {"short header", testkit::Slice(good, 0, 15), kErrSourceFlavor},
      {"magic", magic, kErrSourceFlavor},
      {"no end record", testkit::Slice(good, 0, good.size() - 2), kErrSourceFlavor},
      {"version 2 of another file type", wpg2, kErrSourceCorrupt},
      {"short line record",
       Wpg1File().Start().Record(2, Shorts({0x101, 1})).Record(5, Shorts({1})).End(),
       kErrSourceCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    EXPECT_EQ(Read(env, c.file, &r), c.code);
  }
}

TEST(WpgReaderTest, RecordsEndingBeforeTheEndRecordKeepWhatTheyDraw) {
  FilterTestEnv env;
  // End and Raw change the builder they are called on, so the cases below work on copies and this
  // drawing stays without an end record.
  Wpg1File drawn;
  drawn.Start().Record(2, Shorts({0x101, 1})).Record(5, Shorts({0, 0, 10, 10}));
  const Bytes noEnd = drawn.bytes();
  const uint32_t all = uint32_t(noEnd.size());
  // A second line record, 3 of its 8 bytes there.
  const Bytes cut = Wpg1File(drawn).Raw({5, 8, 1, 2, 3}).bytes();
  // Damage is a pair of file offsets. A missing end record gives an empty range at the end of the
  // file; a cut record gives the range from its type byte to the last byte present, here 5 bytes.
  const struct {
    const char* label;
    Bytes file;
    std::vector<std::pair<uint32_t, uint32_t>> damaged;
  } cases[] = {
      {"whole", Wpg1File(drawn).End(), {}},
      {"no end record", noEnd, {{all, all}}},
      {"cut inside a record", cut, {{all, all + 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    ASSERT_EQ(Read(env, c.file, &r), kOk);
    EXPECT_EQ(r.flags, engine::kHeaderVector | engine::kHeaderYUp);
    EXPECT_EQ(r.image.width, 2400);
    ASSERT_NE(FindItem(r, GraphicalOp::LineTo), nullptr);
    // The cut line has one coordinate and a half of its four, so it must not be drawn; a second
    // LineTo would mean it was.
    EXPECT_EQ(FindItem(r, GraphicalOp::LineTo, 1), nullptr);
    EXPECT_EQ(r.damaged, c.damaged);
    // One notice goes with each damaged range, and a whole file brings none.
    EXPECT_EQ(r.notices.size(), c.damaged.size());
  }
}

// With line style 0 the rectangle has no outline of its own. The reader then draws the edge in the
// fill colour and one unit wide, ignoring the colour 4 and width 9 of the line record.
TEST(WpgReaderTest, RectangleWithoutLineStyleIsOutlinedInTheFillColour) {
  FilterTestEnv env;
  ReadResult r;
  const Bytes file = Wpg1File()
                         .Start()
                         .Record(2, ByteFixture().U8(0).U8(4).U16Le(9).bytes())
                         .Record(1, {1, 9})
                         .Record(7, Shorts({10, 20, 100, 50}))
                         .End();
  ASSERT_EQ(Read(env, file, &r), kOk);
  EXPECT_EQ(OpsAfterBackground(r),
            (std::vector<uint16_t>{Op(GraphicalOp::LineColor), Op(GraphicalOp::LineWidth),
                                   Op(GraphicalOp::FillColor), Op(GraphicalOp::FillStyle),
                                   Op(GraphicalOp::Polygon)}));
  // Colour 9 of the default palette is blue.
  EXPECT_EQ(r.items[1].payload, (Bytes{0, 0, 255}));
  EXPECT_EQ(r.items[2].payload, (Bytes{1, 0}));
  EXPECT_EQ(r.items[3].payload, (Bytes{0, 0, 255}));
  EXPECT_EQ(r.items[4].payload, (Bytes{0, 0}));  // solid
  const Bytes& poly = r.items[5].payload;
  // A polygon payload starts with the point count and the bounding box, and its points begin at
  // word 5. The 10, 20, 100, 50 of the record are corner and size, so the opposite corner is (110,
  // 70), and the fifth point closes the outline.
  EXPECT_EQ(Word(poly, 0), 5);
  EXPECT_EQ((std::vector<int16_t>{Word(poly, 1), Word(poly, 2), Word(poly, 3), Word(poly, 4)}),
            (std::vector<int16_t>{10, 20, 110, 70}));
  EXPECT_EQ(Word(poly, 5), 10);
  EXPECT_EQ(Word(poly, 8), 70);
}

// The angles and the flag word decide the operator. From 0 to 360 is an ellipse even with the pie
// flag. 450 equals 90 after a full turn, and with no flag it becomes a pie closed at its start
// point: 90 degrees on a vertical radius of 300 is (1000, 1300).
TEST(WpgReaderTest, EllipseRecordsBecomeEllipsesPiesAndArcs) {
  const struct {
    const char* label;
    int start, end, flags;
    GraphicalOp op;
    int16_t lastX, lastY;  // the pie's closing point
  } cases[] = {
      {"full turn", 0, 360, 1, GraphicalOp::Ellipse, 0, 0},
      {"equal angles close at the start point", 90, 450, 0, GraphicalOp::Pie, 1000, 1300},
      {"pie closes at the centre", 0, 90, 1, GraphicalOp::Pie, 1000, 1000},
      {"chord closes at the start point", 0, 90, 2, GraphicalOp::Pie, 1200, 1000},
      {"open arc", 0, 90, 0, GraphicalOp::Arc, 0, 0},
  };
  FilterTestEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    const Bytes file = Wpg1File()
                           .Start()
                           .Record(2, ByteFixture().U8(1).U8(0).U16Le(1).bytes())
                           .Record(9, Shorts({1000, 1000, 200, 300, 0, c.start, c.end, c.flags}))
                           .End();
    ASSERT_EQ(Read(env, file, &r), kOk);
    ASSERT_FALSE(r.items.empty());
    const Item& last = r.items.back();
    ASSERT_EQ(last.op, Op(c.op));
    if (c.op == GraphicalOp::Pie) {
      // Words 6 and 7 hold the point the pie closes at: the centre for flag 1, the start of the
      // arc for flag 2, here (1000 + 200, 1000).
      EXPECT_EQ(Word(last.payload, 6), c.lastX);
      EXPECT_EQ(Word(last.payload, 7), c.lastY);
    }
    if (c.op == GraphicalOp::Ellipse) {
      // Radii stand at words 2 and 3, the centre at words 4 and 5.
      EXPECT_EQ(Word(last.payload, 2), 200);
      EXPECT_EQ(Word(last.payload, 4), 1000);
    }
    if (c.op == GraphicalOp::Arc) {
      // A full turn is 65536, so 90 degrees is a quarter of that.
      EXPECT_EQ(Word(last.payload, 3), 16384);  // 90 degrees
    }
  }
}

// A map can raise the picture's depth but not lower it: 16 entries after 2 give 4 bits, 16 entries
// after 256 leave it at 8.
TEST(WpgReaderTest, ColourMapsSetTheDepthOnlyUpwards) {
  FilterTestEnv env;
  // Builds entries of the form {i, 1, 2}, so the red value tells which entry a colour came from.
  auto map = [](uint16_t first, uint16_t count) {
    ByteFixture f;
    f.U16Le(first).U16Le(count);
    for (uint16_t i = 0; i < count; ++i) f.U8(static_cast<uint8_t>(i)).U8(1).U8(2);
    return f.bytes();
  };
  const struct {
    const char* label;
    std::vector<Bytes> maps;
    uint8_t depth;
    uint8_t paletteFlags;
  } cases[] = {
      {"16 entries on a 1-bit picture", {map(0, 2), map(0, 16)}, 4, 0xA8},
      {"16 entries on an 8-bit picture", {map(0, 256), map(0, 16)}, 8, 0xA8},
      {"entries past 256 are ignored", {map(250, 16)}, 8, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Wpg1File file;
    file.Start();
    for (const Bytes& m : c.maps) file.Record(14, m);
    // The line is there to use colour 3, which makes the palette visible in the items as a
    // LineColor.
    file.Record(2, ByteFixture().U8(1).U8(3).U16Le(1).bytes()).Record(5, Shorts({0, 0, 5, 5}));
    ReadResult r;
    ASSERT_EQ(Read(env, file.End(), &r), kOk);
    EXPECT_EQ(r.image.bitsPerPixel, c.depth);
    EXPECT_EQ(r.paletteFlags, c.paletteFlags);
    if (c.paletteFlags == 0xA8) {
      // Line colour 3 from the last map.
      EXPECT_EQ(FindItem(r, GraphicalOp::LineColor)->payload, (Bytes{3, 1, 2}));
    }
  }
}

// Text needs colours even if no attribute record came before it, so line and fill colour are
// written from entry 0, black, ahead of the position.
TEST(WpgReaderTest, TextBeforeAnyAttributesUsesColourZero) {
  FilterTestEnv env;
  ReadResult r;
  const Bytes file =
      Wpg1File()
          .Start()
          .Record(12, ByteFixture().U16Le(2).I16Le(100).I16Le(200).Text("Hi").bytes())
          .End();
  ASSERT_EQ(Read(env, file, &r), kOk);
  EXPECT_EQ(OpsAfterBackground(r),
            (std::vector<uint16_t>{Op(GraphicalOp::LineColor), Op(GraphicalOp::FillColor),
                                   Op(GraphicalOp::MoveTo), Op(GraphicalOp::Text)}));
  EXPECT_EQ(r.items[1].payload, (Bytes{0, 0, 0}));
  // The record gives a length and no terminator; the Text payload gets a closing zero.
  EXPECT_EQ(r.items.back().payload, (Bytes{'H', 'i', 0}));
}

// The attribute record takes effect at once, without text behind it. Its colour 9 is blue in the
// default palette and is given as the line colour, and its 90 degrees become 0x4000.
TEST(WpgReaderTest, TextAttributesGiveSizeFontAlignmentColourAndAngle) {
  FilterTestEnv env;
  ReadResult r;
  ByteFixture attributes;
  attributes.U16Le(40).U16Le(60).Fill(0, 10).U16Le(0x1150).U8(0).U8(2).U8(4).U8(9).U16Le(90);
  const Bytes file = Wpg1File().Start().Record(13, attributes.bytes()).End();
  ASSERT_EQ(Read(env, file, &r), kOk);
  EXPECT_EQ(OpsAfterBackground(r),
            (std::vector<uint16_t>{Op(GraphicalOp::CharSize), Op(GraphicalOp::SelectFont),
                                   Op(GraphicalOp::TextAlign), Op(GraphicalOp::LineColor),
                                   Op(GraphicalOp::TextAngle)}));
  EXPECT_EQ(r.items[1].payload, (Bytes{40, 0, 60, 0}));
  EXPECT_EQ(r.items[2].payload, (Bytes{2, 0}));
  // The alignment bytes 2 and 4 of the record come out as 4 and 0x10, one byte of the payload
  // each.
  EXPECT_EQ(r.items[3].payload[0], 4);
  EXPECT_EQ(r.items[3].payload[1], 0x10);
  EXPECT_EQ(r.items[4].payload, (Bytes{0, 0, 255}));
  EXPECT_EQ(r.items[5].payload, (Bytes{0, 0x40}));
}

// The point count is limited by what the record's 14 bytes can hold, so 20000 becomes 3. The
// 70,000-byte record has a length beyond 16 bits; cut to 16 bits it would be 4464, and the reader
// would go on in the middle of the filler.
TEST(WpgReaderTest, PointCountsAreHeldToTheRecordAndLongRecordsSkipped) {
  FilterTestEnv env;
  ReadResult r;
  // A count of 20000 with three points in the record; then a record of 70,000 bytes
  // and a line after it.
  const Bytes file = Wpg1File()
                         .Start()
                         .Record(2, ByteFixture().U8(1).U8(0).U16Le(1).bytes())
                         .Record(6, Shorts({20000, 1, 1, 2, 2, 3, 3}))
                         .Record(0x19, Bytes(70000, 0x10))
                         .Record(5, Shorts({7, 8, 9, 10}))
                         .End();
  ASSERT_EQ(Read(env, file, &r), kOk);
  const Item* line = FindItem(r, GraphicalOp::Polyline);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(Word(line->payload, 0), 3);
  // Ten bytes of count and bounding box, then three points of four bytes.
  EXPECT_EQ(line->payload.size(), 10u + 12u);
  const Item* to = FindItem(r, GraphicalOp::LineTo);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->payload, (Bytes{9, 0, 10, 0}));
}

// Type 47 opens a group and type 48 ends it. The line inside is passed over, and the one behind
// the group is drawn, so skipping stops exactly at the end record.
TEST(WpgReaderTest, GroupsAreSkippedToTheirEnd) {
  FilterTestEnv env;
  ReadResult r;
  const Bytes file = Wpg1File()
                         .Start()
                         .Record(2, ByteFixture().U8(1).U8(0).U16Le(1).bytes())
                         .Record(47, {})
                         .Record(5, Shorts({1, 1, 2, 2}))
                         .Record(48, {})
                         .Record(5, Shorts({3, 3, 4, 4}))
                         .End();
  ASSERT_EQ(Read(env, file, &r), kOk);
  ASSERT_NE(FindItem(r, GraphicalOp::LineTo), nullptr);
  EXPECT_EQ(FindItem(r, GraphicalOp::LineTo)->payload, (Bytes{4, 0, 4, 0}));
  EXPECT_EQ(FindItem(r, GraphicalOp::LineTo, 1), nullptr);
}

// A bitmap of the first kind: fields, then the rows' codes.
Bytes Bitmap1(uint16_t width, uint16_t height, uint16_t bits, const Bytes& codes,
              uint16_t dpi = 75) {
  // The ten bytes of fields are width, height, depth and the resolution for both directions; the
  // row codes follow directly.
  return ByteFixture()
      .U16Le(width)
      .U16Le(height)
      .U16Le(bits)
      .U16Le(dpi)
      .U16Le(dpi)
      .Append(codes)
      .bytes();
}

// Codes are read by their first byte. 0x02 takes two literal bytes, 0x83 repeats the next byte
// three times, 0x80 n stands for n bytes of 0xFF, and 0 n repeats the row above n times. In the
// last case the run of 5 is cut to the 2 pixels of row 0, the literals 2, 3, 4 to the two of row
// 1, and the picture is then full, so 0x82 9 is not used.
TEST(WpgReaderTest, FirstKindBitmapRowsAreDecoded) {
  const struct {
    const char* label;
    uint16_t width, height;
    Bytes codes;
    std::vector<uint8_t> rows;  // unpadded bytes, row after row
  } cases[] = {
      {"literal and run", 5, 1, {0x02, 1, 2, 0x83, 7}, {1, 2, 7, 7, 7}},
      {"runs of 0xFF", 4, 1, {0x80, 4}, {255, 255, 255, 255}},
      {"00 03 repeats the row above three times", 2, 4, {0x82, 5, 0, 3}, {5, 5, 5, 5, 5, 5, 5, 5}},
      {"a repeat of 0 repeats nothing", 2, 1, {0, 0, 0x82, 6}, {6, 6}},
      {"runs and literals are cut at the row's end",
       2,
       2,
       {0x85, 1, 0x03, 2, 3, 4, 0x82, 9},
       {1, 1, 2, 3}},
  };
  FilterTestEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    const Bytes file =
        Wpg1File().Start().Record(11, Bitmap1(c.width, c.height, 8, c.codes)).bytes();
    ASSERT_EQ(Read(env, file, &r), kOk);
    // As a raster picture it has y pointing down, whereas the vector files have it pointing up.
    EXPECT_EQ(r.flags, engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown);
    ASSERT_EQ(r.image.width, c.width);
    ASSERT_EQ(r.image.height, c.height);
    EXPECT_EQ(r.pitchX, 3387);  // 75 dpi
    std::vector<uint8_t> got;
    // Pixels are kept as 32-bit values even at 8 bits, so they are narrowed to compare with the
    // row bytes.
    for (uint32_t v : r.image.pixels) got.push_back(static_cast<uint8_t>(v));
    EXPECT_EQ(got, c.rows);
  }
}

// Covers a resolution of 0, a depth and a width that are refused, and codes that run out after the
// first of two rows. Unlike a cut vector record, the missing row ends the read with an error.
TEST(WpgReaderTest, FirstKindBitmapEdgesAndDamage) {
  FilterTestEnv env;
  ReadResult r;
  // 1 bit at 0 dpi: black and white, 300 dpi.
  ASSERT_EQ(Read(env, Wpg1File().Start().Record(11, Bitmap1(8, 1, 1, {0x81, 0x0F}, 0)).bytes(), &r),
            kOk);
  EXPECT_EQ(r.pitchX, 847);
  ASSERT_EQ(r.image.palette.size(), 2u);
  EXPECT_EQ(r.image.palette[0], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(r.image.palette[1], (engine::Rgb{255, 255, 255}));
  // The byte 0x0F is 00001111, and the highest bit is the leftmost pixel, so the change from 0 to
  // 1 lies between pixels 3 and 4.
  EXPECT_EQ(r.image.At(3, 0), 0u);
  EXPECT_EQ(r.image.At(4, 0), 1u);
  for (const auto& bad : {Bitmap1(8, 1, 3, {}), Bitmap1(0, 1, 8, {})}) {
    EXPECT_EQ(Read(env, Wpg1File().Start().Record(11, bad).bytes(), &r), kErrSourceCorrupt);
  }
  EXPECT_EQ(Read(env, Wpg1File().Start().Record(11, Bitmap1(4, 2, 8, {0x84, 1})).bytes(), &r),
            kErrEndOfFile);
}

Bytes Bitmap2(uint16_t rotation, uint16_t width, uint16_t height, const Bytes& codes) {
  // The placement box starts at the origin and gives each pixel 16 units. The products are cut to
  // 16 bits, so a width of 65535 yields a box edge of 0xFFF0 while the width field itself stays
  // 65535.
  return ByteFixture()
      .U16Le(rotation)
      .U16Le(0)
      .U16Le(0)
      .U16Le(static_cast<uint16_t>(width * 16))
      .U16Le(static_cast<uint16_t>(height * 16))
      .U16Le(width)
      .U16Le(height)
      .U16Le(8)
      .U32Le(0)
      .Append(codes)
      .bytes();
}

// A bitmap of this kind has a place on the page, so it can be either the whole picture or a band
// within a vector picture. The cases show what decides: alone and unrotated it is the picture;
// rotated, or with a second bitmap, the file remains a vector picture.
TEST(WpgReaderTest, SecondKindBitmaps) {
  FilterTestEnv env;
  {
    SCOPED_TRACE("alone it is the picture");
    ReadResult r;
    ASSERT_EQ(
        Read(env, Wpg1File().Start().Record(20, Bitmap2(0, 3, 2, {0x83, 9, 0x03, 1, 2, 3})).End(),
             &r),
        kOk);
    EXPECT_EQ(r.flags & (engine::kHeaderRaster | engine::kHeaderVector), engine::kHeaderRaster);
    ASSERT_EQ(r.image.width, 3);
    ASSERT_EQ(r.image.height, 2);
    // The run fills the first row and the literals the second.
    EXPECT_EQ(r.image.pixels, (std::vector<uint32_t>{9, 9, 9, 1, 2, 3}));
    EXPECT_TRUE(r.notices.empty());
  }
  {
    SCOPED_TRACE("rotated, it is placed unrotated in a vector picture with a notice");
    ReadResult r;
    ASSERT_EQ(Read(env, Wpg1File().Start().Record(20, Bitmap2(90, 3, 1, {0x83, 9})).End(), &r),
              kOk);
    EXPECT_EQ(r.flags, engine::kHeaderVector | engine::kHeaderYUp | engine::kHeaderVectorWithBands);
    EXPECT_EQ(r.notices, (std::vector<int16_t>{7}));
    EXPECT_EQ(r.bands, 1u);
    const Item* pitch = FindItem(r, GraphicalOp::RasterPitch);
    ASSERT_NE(pitch, nullptr);
    // The bitmap's 16 units per pixel divide the page's pitch: 846 / 16 is 52 in whole numbers.
    EXPECT_EQ(Word(pitch->payload, 0), 846 / 16);
    const Item* palette = FindItem(r, GraphicalOp::Palette);
    ASSERT_NE(palette, nullptr);
    // An embedded band brings its own palette of 256 colours at three bytes each.
    EXPECT_EQ(palette->payload.size(), 768u);
  }
  {
    SCOPED_TRACE("a few repeat codes may not stand for more pixels than a file can hold");
    ReadResult r;
    // The sides multiply to about 4.3 billion pixels, so the size has to be refused from the
    // fields, before memory is taken for rows.
    const Bytes huge = Bitmap2(0, 65535, 65535, {});
    EXPECT_EQ(Read(env, Wpg1File().Start().Record(20, huge).End(), &r), kErrSourceCorrupt);
  }
  {
    SCOPED_TRACE("a placement whose band edges pass 16 bits is refused");
    ReadResult r;
    ByteFixture far;
    // The fields are written out here because Bitmap2 would put the box at the origin. It starts
    // at x = 30000, and the bitmap is 40000 pixels wide.
    far.U16Le(0).U16Le(30000).U16Le(0).U16Le(65535).U16Le(10).U16Le(40000).U16Le(1).U16Le(8);
    far.U32Le(0).U8(0x80).U8(1);
    EXPECT_EQ(Read(env, Wpg1File().Start().Record(20, far.bytes()).End(), &r), kErrSourceCorrupt);
  }
  {
    SCOPED_TRACE("a first-kind bitmap after an embedded one is passed over");
    ReadResult r;
    const Bytes file = Wpg1File()
                           .Start()
                           .Record(20, Bitmap2(90, 3, 1, {0x83, 9}))
                           .Record(11, Bitmap1(8, 1, 1, {0x81, 0x0F}))
                           .End();
    ASSERT_EQ(Read(env, file, &r), kOk);
    // Alone, a first-kind bitmap would have turned the file into a raster picture. Once a band is
    // embedded it no longer does, and the band count stays at 1.
    EXPECT_TRUE(r.flags & engine::kHeaderVector);
    EXPECT_EQ(r.bands, 1u);
  }
  {
    SCOPED_TRACE("two bitmaps stay a vector picture");
    ReadResult r;
    // Each of the two could be a picture by itself; their number alone keeps the file a vector
    // one.
    const Bytes bitmap = Bitmap2(0, 3, 1, {0x83, 9});
    ASSERT_EQ(Read(env, Wpg1File().Start().Record(20, bitmap).Record(20, bitmap).End(), &r), kOk);
    EXPECT_TRUE(r.flags & engine::kHeaderVector);
    EXPECT_EQ(r.bands, 2u);
  }
}

// --- Version 2 ---

// A version 2 file: the header, then records of class 0x0F, a type, extension 0, a length.
class Wpg2File {
 public:
  // Differs from the version 1 header in the major version, byte 10.
  Wpg2File() { f_.U8(0xFF).Text("WPC").U32Le(16).U8(1).U8(0x16).U8(2).U8(0).U32Le(0); }
  Wpg2File& Record(uint8_t type, const Bytes& data) {
    f_.U8(0x0F).U8(type).U8(0).Append(Length(static_cast<uint32_t>(data.size()))).Append(data);
    return *this;
  }
  // Gives units per inch, a precision byte and eight coordinates. Only the last two are 1000; they
  // are the far corner of the image, which is where the width of 1000 in the tests comes from.
  Wpg2File& Start(uint16_t unitsX = 1200, uint16_t unitsY = 1200, uint8_t precision = 0) {
    ByteFixture f;
    f.U16Le(unitsX).U16Le(unitsY).U8(precision);
    const int coords = 8;
    for (int i = 0; i < coords; ++i) {
      const uint16_t v = i >= 6 ? 1000 : 0;
      // With precision 1 a coordinate is 32 bits wide, a fraction word followed by the whole
      // number, so 1000 is written as 0, 1000.
      if (precision) f.U16Le(0);
      f.U16Le(v);
    }
    return Record(1, f.bytes());
  }
  Wpg2File& Raw(const Bytes& bytes) {
    f_.Append(bytes);
    return *this;
  }
  [[nodiscard]] const Bytes& bytes() const { return f_.bytes(); }

 private:
  ByteFixture f_;
};

TEST(Wpg2ReaderTest, StartRecordAndPitches) {
  FilterTestEnv env;
  {
    ReadResult r;
    // A drawing record before the start record is refused, as neither units nor precision are
    // known yet.
    EXPECT_EQ(Read(env, Wpg2File().Record(21, Shorts({0x8000, 1, 5, 5})).bytes(), &r),
              kErrSourceCorrupt);
  }
  const struct {
    uint16_t unitsX, unitsY;
    uint16_t pitchX, pitchY;
  } cases[] = {{0, 1200, 212, 212}, {1200, 0, 212, 212}, {0, 0, 847, 847}, {300, 600, 847, 424}};
  // The pitch is 254000 divided by the units per inch, rounded up: 211.7 gives 212 and 423.3 gives
  // 424. An axis of 0 units borrows the other's value, and with both at 0 the result equals that
  // of 300 units.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unitsX << " x " << c.unitsY);
    ReadResult r;
    ASSERT_EQ(Read(env, Wpg2File().Start(c.unitsX, c.unitsY).bytes(), &r), kOk);
    EXPECT_EQ(r.pitchX, c.pitchX);
    EXPECT_EQ(r.pitchY, c.pitchY);
    EXPECT_EQ(r.flags, engine::kHeaderVector | engine::kHeaderYUp);
    EXPECT_EQ(r.image.width, 1000);
    // With no colour map in the file, the depth stays at 1 bit.
    EXPECT_EQ(r.image.bitsPerPixel, 1);
  }
}

// The first word holds flags: 0x8000 is framed, 0x4000 closed and 0x2000 filled. With none set,
// lines are switched off (255), the fill is hollow (1), and the operator is a polyline; 0xE000
// sets the three and gives a visible, solid polygon.
TEST(Wpg2ReaderTest, PolylinesTakeTheirFlagsAndPrecision) {
  FilterTestEnv env;
  {
    SCOPED_TRACE("framed clear, open");
    ReadResult r;
    ASSERT_EQ(Read(env, Wpg2File().Start().Record(21, Shorts({0, 2, 1, 2, 3, 4})).bytes(), &r),
              kOk);
    EXPECT_EQ(FindItem(r, GraphicalOp::LineVisibility)->payload, (Bytes{255, 0}));
    EXPECT_EQ(FindItem(r, GraphicalOp::FillStyle)->payload, (Bytes{1, 0}));
    EXPECT_EQ(r.items.back().op, Op(GraphicalOp::Polyline));
    EXPECT_EQ(Word(r.items.back().payload, 5), 1);
  }
  {
    SCOPED_TRACE("closed, filled, framed; 1.5 reads as 1");
    ReadResult r;
    ByteFixture points;
    // After flags and count come x and y as a fraction and a whole word each: 0x8000, 1 is 1.5,
    // and the fraction is dropped rather than rounded. The y of 0, 2 is exactly 2.
    points.U16Le(0xE000).U16Le(1).U16Le(0x8000).U16Le(1).U16Le(0).U16Le(2);
    ASSERT_EQ(Read(env, Wpg2File().Start(1200, 1200, 1).Record(22, points.bytes()).bytes(), &r),
              kOk);
    EXPECT_EQ(FindItem(r, GraphicalOp::LineVisibility)->payload, (Bytes{0, 0}));
    EXPECT_EQ(FindItem(r, GraphicalOp::FillStyle)->payload, (Bytes{0, 0}));
    ASSERT_EQ(r.items.back().op, Op(GraphicalOp::Polygon));
    EXPECT_EQ(Word(r.items.back().payload, 5), 1);
    EXPECT_EQ(Word(r.items.back().payload, 6), 2);
  }
}

// Version 2 files here have no end record, so the drawing without one is whole and reports
// nothing. A file that stops inside a record, or after two bytes of a record's header, keeps the
// first polyline and gives a notice.
TEST(Wpg2ReaderTest, RecordsCutByTheFileKeepWhatTheyDraw) {
  FilterTestEnv env;
  const Bytes line = Shorts({0, 2, 1, 2, 3, 4});
  Wpg2File drawn;
  drawn.Start().Record(21, line);
  const uint32_t whole = uint32_t(drawn.bytes().size());
  Bytes cutRecord = Wpg2File(drawn).Record(21, line).bytes();
  cutRecord.resize(cutRecord.size() - 3);
  const struct {
    const char* label;
    Bytes file;
    std::vector<std::pair<uint32_t, uint32_t>> damaged;
  } cases[] = {
      {"whole", drawn.bytes(), {}},
      {"cut inside a record", cutRecord, {{whole, whole + 16}}},
      {"cut inside a record header", Wpg2File(drawn).Raw({0x0F, 21}).bytes(), {{whole, whole + 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    ASSERT_EQ(Read(env, c.file, &r), kOk);
    ASSERT_NE(FindItem(r, GraphicalOp::Polyline), nullptr);
    // The second, shortened polyline repeats the first, so its absence shows that a cut record is
    // dropped completely.
    EXPECT_EQ(FindItem(r, GraphicalOp::Polyline, 1), nullptr);
    EXPECT_EQ(r.damaged, c.damaged);
    EXPECT_EQ(r.notices.size(), c.damaged.size());
  }
}

TEST(Wpg2ReaderTest, LongLengthsAndGradientBrushes) {
  FilterTestEnv env;
  ReadResult r;
  // A record whose length FF 01 80 00 00 is 0x10000 bytes, then a gradient brush and a
  // polygon filled with it.
  Wpg2File file;
  // In the length the top bit of 0x8001 marks the long form; the other 15 bits are the upper half
  // and the next word is the lower, so 1 << 16 plus 0. Misreading it would leave the reader inside
  // the filler and the brush unseen.
  file.Start().Raw({0x0F, 0x30, 0, 0xFF, 0x01, 0x80, 0x00, 0x00}).Raw(Bytes(0x10000, 0x15));
  file.Record(
      49, ByteFixture().U8(1).U16Le(2).U8(255).U8(0).U8(0).U8(0).U8(0).U8(0).U8(255).U8(0).bytes());
  file.Record(21, Shorts({0x6000, 1, 4, 4}));
  ASSERT_EQ(Read(env, file.bytes(), &r), kOk);
  ASSERT_NE(FindItem(r, GraphicalOp::FillColor), nullptr);
  // A gradient is reduced to the mean of its colours: red and blue give 255 / 2 = 127 in both
  // channels, rounded down. The polygon's 0x6000 means closed and filled.
  EXPECT_EQ(FindItem(r, GraphicalOp::FillColor)->payload, (Bytes{127, 0, 127}));
}

// In a closed curve n triples make n segments. The closing one comes first: from the last anchor
// (5,5) by its outgoing handle (6,6) and the first incoming handle (1,1) to the anchor (2,2). The
// next then continues from (2,2), so the pieces join into one outline inside the polygon set.
TEST(Wpg2ReaderTest, PolycurvesCloseWithTheirFirstSegment) {
  FilterTestEnv env;
  ReadResult r;
  // Two triples {in, anchor, out}: (1,1) (2,2) (3,3) and (4,4) (5,5) (6,6).
  const Bytes file = Wpg2File()
                         .Start()
                         .Record(23, Shorts({0x4000, 2, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}))
                         .bytes();
  ASSERT_EQ(Read(env, file, &r), kOk);
  std::vector<uint16_t> ops = OpsAfterBackground(r);
  // The iterator arithmetic below needs at least four operators, so this check has to stop the
  // test.
  ASSERT_GE(ops.size(), 4u);
  EXPECT_EQ((std::vector<uint16_t>(ops.end() - 4, ops.end())),
            (std::vector<uint16_t>{Op(GraphicalOp::BeginPolygonSet), Op(GraphicalOp::CubicCurve),
                                   Op(GraphicalOp::CubicCurve), Op(GraphicalOp::EndPolygonSet)}));
  const Item* first = FindItem(r, GraphicalOp::CubicCurve);
  const Item* second = FindItem(r, GraphicalOp::CubicCurve, 1);
  auto coords = [](const Item* item) {
    std::vector<int16_t> v;
    for (size_t i = 0; i < 8; ++i) v.push_back(Word(item->payload, i));
    return v;
  };
  EXPECT_EQ(coords(first), (std::vector<int16_t>{5, 5, 6, 6, 1, 1, 2, 2}));
  EXPECT_EQ(coords(second), (std::vector<int16_t>{2, 2, 3, 3, 4, 4, 5, 5}));
}

// An arc becomes an ellipse only if it is closed and its start and end points coincide; other arcs
// are dropped without failing the read.
TEST(Wpg2ReaderTest, OnlyFullEllipsesAreDrawn) {
  FilterTestEnv env;
  const struct {
    const char* label;
    uint16_t flags;
    int endX;
    bool drawn;
  } cases[] = {
      {"closed, start on end", 0xC000, 10, true},
      {"open", 0x8000, 10, false},
      {"closed, start off end", 0xC000, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult r;
    // A translation of (100, 0) moves the centre.
    ByteFixture arc;
    // The flag 0x02 announces a translation in front of the arc's own data. It is added to the
    // centre: 50 + 100 = 150, with the radii left alone.
    arc.U16Le(static_cast<uint16_t>(c.flags | 0x02)).U16Le(0).U32Le(100).U16Le(0).U32Le(0);
    for (int v : {50, 60, 20, 30, 10, 10, c.endX, 10}) arc.I16Le(static_cast<int16_t>(v));
    ASSERT_EQ(Read(env, Wpg2File().Start().Record(25, arc.bytes()).bytes(), &r), kOk);
    const Item* ellipse = FindItem(r, GraphicalOp::Ellipse);
    EXPECT_EQ(ellipse != nullptr, c.drawn);
    if (ellipse) {
      EXPECT_EQ((std::vector<int16_t>{Word(ellipse->payload, 2), Word(ellipse->payload, 3),
                                      Word(ellipse->payload, 4), Word(ellipse->payload, 5)}),
                (std::vector<int16_t>{20, 30, 150, 60}));
    }
  }
}

// --- Writer ---

TEST(WpgWriterTest, RecordLengths) {
  const struct {
    uint32_t length;
    Bytes bytes;
  } cases[] = {
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {0x7FFE, {0xFF, 0xFE, 0x7F}},
      {0x7FFF, {0xFF, 0x00, 0x80, 0xFF, 0x7F}},
      {0x10000, {0xFF, 0x01, 0x80, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Length(c.length), c.bytes);
  }
}

// Owns a copy of its data, so it may outlive the bytes it was split from.
struct Record {
  uint8_t type;
  Bytes data;
};

// The records of a version 1 file behind its header, up to its end record.
std::vector<Record> Records(const Bytes& file) {
  std::vector<Record> records;
  core::ByteCursor c(file);
  // The file header's 16 bytes are passed over unchecked.
  c.Skip(16);
  while (c.remaining() > 0) {
    const uint8_t type = c.U8();
    uint32_t length = c.U8();
    if (length == 0xFF) {
      length = c.U16Le();
      // The top bit shows that a second word follows. For FF 01 80 00 00 the first word is 0x8001,
      // and the length becomes 1 << 16 | 0 = 65536.
      if (length & 0x8000) length = ((length & 0x7FFF) << 16) | c.U16Le();
    }
    // Checked before the data is taken, so a wrong length fails the test and ends the split with
    // the records found so far.
    if (!c.ok() || length > c.remaining()) {
      ADD_FAILURE() << "record " << int(type) << " passes the end of the file";
      break;
    }
    const auto data = c.Take(length);
    records.push_back({type, Bytes(data.begin(), data.end())});
    // The end record is stored before the loop stops, so callers can check that it is the last
    // one.
    if (type == 16) break;
  }
  return records;
}

// Returns the first record of the type as a pointer into the caller's vector, which has to stay
// alive as long as the pointer is used.
const Record* FindRecord(const std::vector<Record>& records, uint8_t type) {
  for (const Record& r : records) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// The start record counts 1200 units per inch and the bitmap 300 dots, so 2400 pixels become 9600.
// A width of 9000 would become 36000, past a signed 16-bit word; the bitmap is halved to 4500 and
// the page to 18000.
TEST(WpgWriterTest, StartRecordSizesAndHalving) {
  FilterTestEnv env;
  env.Set("WPGDEP", "1");
  const struct {
    int32_t width, height;
    uint16_t startW, startH;
    uint16_t bitmapW;
  } cases[] = {{2400, 3000, 9600, 12000, 2400}, {9000, 9000, 18000, 18000, 4500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    testkit::HandExport exp(env, wpgWriterDriver, "TST", "WPG");
    ASSERT_EQ(exp.Open(c.width, c.height, 1), kOk);
    // No rows are pushed, yet start record, colour map, bitmap fields and end record have to be
    // there.
    ASSERT_EQ(exp.Close(), kOk);
    const std::vector<Record> records = Records(exp.bytes());
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[0].type, 15);
    EXPECT_EQ(records[0].data, (ByteFixture().U8(1).U8(0).U16Le(c.startW).U16Le(c.startH).bytes()));
    const Record* bitmap = FindRecord(records, 11);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->data[0] | (bitmap->data[1] << 8), c.bitmapW);
    // The resolution field stays at 300 even for the halved bitmap.
    EXPECT_EQ(bitmap->data[6] | (bitmap->data[7] << 8), 300);
    // A 1-bit bitmap's colour map: 16 entries, black then white.
    const Record* map = FindRecord(records, 14);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->data.size(), 4u + 48u);
    EXPECT_EQ(map->data[2], 16);
    EXPECT_EQ(Bytes(map->data.begin() + 4, map->data.begin() + 7), (Bytes{0, 0, 0}));
    // Entries 1 to 15 are white, 15 x 3 = 45 bytes.
    EXPECT_EQ(Bytes(map->data.begin() + 7, map->data.end()), Bytes(45, 255));
    EXPECT_EQ(records.back().type, 16);
  }
}

// The bitmap record's codes behind its ten bytes of fields.
Bytes BitmapCodes(const Bytes& file) {
  const std::vector<Record> records = Records(file);
  const Record* bitmap = FindRecord(records, 11);
  // Without a complete bitmap record the result is empty, so the comparison with the expected
  // codes fails instead of reading past the data.
  if (!bitmap || bitmap->data.size() < 10) return {};
  return Bytes(bitmap->data.begin() + 10, bitmap->data.end());
}

// Turns lists of values into an 8-bit image, one list per row. Each list needs at least width
// values, as they are read by index without a check.
Image GreyRows(int32_t width, const std::vector<std::vector<uint8_t>>& rows) {
  Image image = testkit::MakeImage(width, static_cast<int32_t>(rows.size()), 8);
  for (size_t y = 0; y < rows.size(); ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, static_cast<int32_t>(y), rows[y][x]);
  }
  return image;
}

// Looks at the codes themselves, since several codings would decode to the same pixels. 300 bytes
// of 0xFF are split as 255 + 45, a run of 130 sevens as 127 + 3, and 300 repeated rows again as
// 255 + 45. A row with no repeats after it is followed by 00 00.
TEST(WpgWriterTest, RowsAreRunLengthCoded) {
  FilterTestEnv env;
  env.Set("WPGFLAV", "WPWIN");
  const std::vector<uint8_t> equalRow(300, 0xFF);
  const struct {
    const char* label;
    Image image;
    Bytes codes;
  } cases[] = {
      {"300 bytes of 0xFF", GreyRows(300, {equalRow}), {0x80, 0xFF, 0x80, 0x2D, 0x00, 0x00}},
      {"a literal group stops where a run begins",
       GreyRows(5, {{0x41, 0x42, 0x43, 0x43, 0x43}}),
       {0x03, 0x41, 0x42, 0x43, 0x82, 0x43, 0x00, 0x00}},
      {"runs of other bytes",
       GreyRows(130, {std::vector<uint8_t>(130, 7)}),
       {0xFF, 7, 0x83, 7, 0x00, 0x00}},
      {"300 equal rows after the first",
       GreyRows(2, std::vector<std::vector<uint8_t>>(301, {1, 1})),
       {0x82, 1, 0x00, 0xFF, 0x00, 0x2D}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BitmapCodes(testkit::WriteToBytes(env, "WPG", c.image)), c.codes);
  }
}

// Writer and reader must agree on the pixels. At 37 pixels a row ends inside a byte for 4 bits and
// 1 bit, so the padding must not reach the image.
TEST(WpgWriterTest, RasterFilesReadBackToTheirPixels) {
  FilterTestEnv env;
  const struct {
    const char* flavour;
    uint8_t depth;
  } cases[] = {{"WPWIN", 8}, {"WPWIN", 4}, {"WPDOS", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flavour << " " << int(c.depth));
    env.Set("WPGFLAV", c.flavour);
    const Image image = testkit::TestRasterImage(37, 300, c.depth);
    const std::string path = env.Path("round.wpg");
    ASSERT_EQ(testkit::RunWriter(env, wpgWriterDriver, image, path), kOk);
    ReadResult r;
    ASSERT_EQ(testkit::RunReader(env, wpgReaderDriver, testkit::FileInput(path), &r), kOk);
    EXPECT_EQ(r.image.bitsPerPixel, c.depth);
    EXPECT_TRUE(testkit::SamePixels(image, r.image));
  }
}

// The option name starts with the source's name, TST here, as given to HandExport. An 8-bit source
// is then written with 4 bits and a map of 16 greys.
TEST(WpgWriterTest, GreyFlavourWritesSixteenGreys) {
  FilterTestEnv env;
  env.Set("TSTWPGCOG", "G");
  testkit::HandExport exp(env, wpgWriterDriver, "TST", "WPG");
  ASSERT_EQ(exp.Open(10, 10, 8), kOk);
  ASSERT_EQ(exp.Close(), kOk);
  const std::vector<Record> records = Records(exp.bytes());
  const Record* map = FindRecord(records, 14);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->data.size(), 4u + 48u);
  // Entry n of the map begins at 4 + 3n, behind first index and count; the last of the greys is 15
  // x 16 = 240.
  EXPECT_EQ(map->data[4 + 3 * 15], 240);
  const Record* bitmap = FindRecord(records, 11);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->data[4], 4);
}

// The records a vector export of the stream writes, between the palette indices and
// the end record.
std::vector<Record> VectorRecords(FilterTestEnv& env, const testkit::OpStream& stream) {
  // EXPECT is used here because the function returns a value. A failed export leads to a short or
  // empty list in the calling test.
  const std::string path = env.Path("vector.wpg");
  EXPECT_TRUE(testkit::ExportOperatorStream(env, stream, 2400, 2400, "WPG", path));
  std::vector<Record> records = Records(testkit::ReadFileBytes(path));
  std::vector<Record> body;
  bool inBody = false;
  for (const Record& r : records) {
    if (r.type == 16) break;
    if (inBody) body.push_back(r);
    // Set after the test above, so record 18 itself is left out and collecting begins with the one
    // behind it. A file without it gives an empty list.
    if (r.type == 18) inBody = true;
  }
  return body;
}

// Line and fill attributes are written when a shape first needs them, and the second polygon,
// drawn with the same ones, adds only its own record.
TEST(WpgWriterTest, FilledPolygonsShareTheirAttributeRecords) {
  FilterTestEnv env;
  testkit::OpStream stream;
  stream.Colour(GraphicalOp::FillColor, {0, 0, 255})
      .Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Word(GraphicalOp::FillStyle, 0)
      .Poly(GraphicalOp::Polygon, {{100, 100}, {500, 100}, {500, 500}, {100, 100}})
      .Poly(GraphicalOp::Polygon, {{600, 600}, {900, 600}, {900, 900}, {600, 600}});
  std::vector<uint8_t> types;
  for (const Record& r : VectorRecords(env, stream)) types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<uint8_t>{2, 1, 8, 8}));
}

// The drawing records: those after the picture's start and colour records, before the end.
std::vector<Record> BodyRecords(const Bytes& file) {
  // Works on finished bytes, for tests that drive the writer by hand instead of exporting a
  // stream.
  std::vector<Record> body;
  bool inBody = false;
  for (const Record& r : Records(file)) {
    if (r.type == 16) break;
    if (inBody) body.push_back(r);
    if (r.type == 18) inBody = true;
  }
  return body;
}

// Pushes operators one by one and checks which records they cause and in what order. Attribute
// records appear ahead of the shape that needs them: a hollow fill before the open arc, a new line
// record after lines are hidden, text attributes before the text, and marker attributes before the
// marker.
TEST(WpgWriterTest, ItemsBecomeRecordsWithTheirAttributes) {
  FilterTestEnv env;
  testkit::HandExport exp(env, wpgWriterDriver, "TST", "WPG");
  exp.src()->flags = engine::kHeaderVector;
  ASSERT_EQ(exp.Open(2400, 2400, 8), kOk);
  // The last two words are the point where the pie closes. The current point (100, 100) is the
  // centre, so px = 100 closes there, and px = 150 is the start of the arc at radius 50.
  const auto pie = [](uint16_t start, uint16_t end, int16_t px) {
    return Shorts({0, 0, start, end, 50, 60, px, 100});
  };
  const std::vector<std::pair<GraphicalOp, Bytes>> items = {
      {GraphicalOp::PenColorIndex, Shorts({3})},
      {GraphicalOp::FillColorIndex, Shorts({9})},
      {GraphicalOp::FillStyle, Shorts({0})},
      {GraphicalOp::MoveTo, Shorts({100, 100})},
      {GraphicalOp::Pie, pie(0x4000, 0x4000, 100)},  // the same whole degree: a full turn
      {GraphicalOp::Pie, pie(0, 0x4000, 100)},       // closed at the centre
      {GraphicalOp::Pie, pie(0, 0x4000, 150)},       // closed at the start point
      {GraphicalOp::Arc, Shorts({0, 0, 0, 0x8000, 50, 60})},
      {GraphicalOp::LineVisibility, Shorts({255})},
      {GraphicalOp::Text, {'H', 'i', 0}},
      {GraphicalOp::Marker, Shorts({2, 4})},
  };
  // The order of pushing matters: colours, styles and the current point apply to the items after
  // them.
  for (const auto& [op, payload] : items) ASSERT_EQ(exp.Push(Op(op), payload), kOk);
  ASSERT_EQ(exp.Close(), kOk);
  const std::vector<Record> body = BodyRecords(exp.bytes());
  std::vector<uint8_t> types;
  for (const Record& r : body) types.push_back(r.type);
  ASSERT_EQ(types, (std::vector<uint8_t>{2, 1, 9, 9, 9, 1, 9, 2, 13, 12, 3, 4}));
  EXPECT_EQ(body[0].data, (Bytes{1, 3, 16, 0}));  // the engine's hairline is a point wide
  EXPECT_EQ(body[1].data, (Bytes{1, 9}));
  // Equal start and end angles are written as 0 to 360, for 90 to 90 would describe an arc of no
  // extent.
  EXPECT_EQ(body[2].data, Shorts({100, 100, 50, 60, 0, 0, 360, 0}));
  EXPECT_EQ(body[3].data, Shorts({100, 100, 50, 60, 0, 0, 90, 1}));
  // The closing point is translated into the flag word: 1 for the centre, 2 for the start point
  // and 0 for an open arc.
  EXPECT_EQ(body[4].data, Shorts({100, 100, 50, 60, 0, 0, 90, 2}));
  // Only the style changes to hollow; colour 9 is kept in the record.
  EXPECT_EQ(body[5].data, (Bytes{0, 9}));
  EXPECT_EQ(body[6].data, Shorts({100, 100, 50, 60, 0, 0, 180, 0}));
  ByteFixture attributes;
  attributes.U16Le(0).U16Le(0).Fill(0, 10).U16Le(0x0D50).U8(0).U8(0).U8(3).U8(3).U16Le(0);
  EXPECT_EQ(body[8].data, attributes.bytes());
  // The text goes out with its length of 2 and without the closing zero of the payload.
  EXPECT_EQ(body[9].data, ByteFixture().U16Le(2).U16Le(100).U16Le(100).Text("Hi").bytes());
  EXPECT_EQ(body[10].data, (Bytes{2, 4, 1, 0}));
  // The marker is a list of one point, the current point, which the arcs and the text have not
  // moved.
  EXPECT_EQ(body[11].data, Shorts({1, 100, 100}));
}

// The width check covers 0, values on both sides of the limit and one well above it. The shapes
// are a solid polygon and then a polyline, so the second fill record must appear between them.
TEST(WpgWriterTest, LinesAreAtLeastAPointWideAndPolylinesHollow) {
  // Players draw widths in 1/1200 inch: thinner than a point (16) fades away. An open
  // polyline after a solid fill would be filled by libwpg: a hollow fill comes first.
  const struct {
    uint16_t width, written;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 16}, {40, 40}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.width);
    FilterTestEnv env;
    testkit::HandExport exp(env, wpgWriterDriver, "TST", "WPG");
    exp.src()->flags = engine::kHeaderVector;
    ASSERT_EQ(exp.Open(2400, 2400, 8), kOk);
    const std::vector<std::pair<GraphicalOp, Bytes>> items = {
        {GraphicalOp::LineWidth, Shorts({static_cast<int16_t>(t.width)})},
        {GraphicalOp::FillColorIndex, Shorts({9})},
        {GraphicalOp::FillStyle, Shorts({0})},
        {GraphicalOp::Polygon, Shorts({3, 0, 0, 10, 10, 0, 0, 10, 0, 10, 10})},
        {GraphicalOp::Polyline, Shorts({2, 0, 0, 10, 10, 0, 0, 10, 10})},
    };
    for (const auto& [op, payload] : items) ASSERT_EQ(exp.Push(Op(op), payload), kOk);
    ASSERT_EQ(exp.Close(), kOk);
    const std::vector<Record> body = BodyRecords(exp.bytes());
    std::vector<uint8_t> types;
    for (const Record& r : body) types.push_back(r.type);
    ASSERT_EQ(types, (std::vector<uint8_t>{2, 1, 8, 1, 6}));
    EXPECT_EQ(body[0].data, (Bytes{1, 0, static_cast<uint8_t>(t.written), 0}));
    EXPECT_EQ(body[1].data, (Bytes{1, 9}));
    // The hollow fill keeps the colour index 9, so it differs from the earlier record in the style
    // byte alone.
    EXPECT_EQ(body[3].data, (Bytes{0, 9}));
  }
}

// Forcing raster must leave a bitmap record and no polyline record, so the drawing is not written
// twice.
TEST(WpgWriterTest, VectorPicturesForcedToRasterBecomeABitmap) {
  FilterTestEnv env;
  testkit::OpStream stream;
  stream.Poly(GraphicalOp::Polyline, {{10, 10}, {200, 150}});
  const std::string path = env.Path("forced.wpg");
  ASSERT_TRUE(
      testkit::ExportOperatorStream(env, stream, 240, 240, "WPG", path, {{"WPGRVFORCE", "R"}}));
  const std::vector<Record> records = Records(testkit::ReadFileBytes(path));
  EXPECT_NE(FindRecord(records, 11), nullptr);
  EXPECT_EQ(FindRecord(records, 6), nullptr);
}

// Checks the way back twice: the reader's items must carry the two colours, and a conversion of
// the file to BMP by the whole program must look like the stream drawn directly.
TEST(WpgWriterTest, VectorPicturesReadBackAsTheyWereDrawn) {
  FilterTestEnv env;
  testkit::OpStream stream;
  stream.Colour(GraphicalOp::FillColor, {0, 0, 255})
      .Colour(GraphicalOp::LineColor, {255, 0, 0})
      .Word(GraphicalOp::FillStyle, 0)
      .Add(Op(GraphicalOp::LineWidth), {3, 0})
      .Poly(GraphicalOp::Polygon, {{20, 20}, {120, 20}, {120, 90}, {20, 20}})
      .Poly(GraphicalOp::Polyline, {{10, 200}, {200, 150}, {230, 230}});
  const std::string path = env.Path("drawn.wpg");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 240, 240, "WPG", path));
  Image expected, actual;
  ASSERT_TRUE(testkit::RenderOperatorStream(env, stream, 240, 240, &expected));
  ReadResult r;
  ASSERT_EQ(testkit::RunReader(env, wpgReaderDriver, testkit::FileInput(path), &r), kOk);
  // The first item of its kind is taken, so a colour written ahead of the one set by the stream
  // would be noticed.
  const Item* fill = FindItem(r, GraphicalOp::FillColor);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->payload, (Bytes{0, 0, 255}));
  const Item* line = FindItem(r, GraphicalOp::LineColor);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->payload, (Bytes{255, 0, 0}));
  const std::string bmp = env.Path("drawn.bmp");
  testkit::TempDir home("krpls_wpg_home_");
  ASSERT_EQ(testkit::RunProgram(home, {path, bmp}), 0);
  ReadResult drawn;
  ASSERT_EQ(testkit::RunReader(env, "BMP", testkit::FileInput(bmp), &drawn), kOk);
  // Only similar ink is required, because the coordinates and line width have passed through the
  // file's own units on the way.
  EXPECT_TRUE(testkit::SimilarInk(expected, drawn.image));
}

}  // namespace
}  // namespace krpls::formats
