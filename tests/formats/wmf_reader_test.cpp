// The Windows metafile reader: headers, window passes, saved states, objects, drawing
// and bitmap records, and damaged records. Fixtures are built record by record.
#include "formats/metafile/wmf_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/metafile/wmf_records.h"
#include "formats/metafile/wmf_writer.h"
#include "platform/font_provider.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "vector/fonts/truetype_font.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Item;
using testkit::ReadResult;
using testkit::WmfRecordWords;
using R = WmfRecordWords;

// Items of the reader's start of every pass: text alignment, fill style, line and
// background colour.
constexpr size_t kPassPrologueItems = 4;

Result Read(FilterTestEnv& env, const Bytes& bytes, ReadResult* out) {
  // The metafile is read from memory through the reader's driver. The result code is handed back
  // unchecked, so tests of refused or damaged input call this and not ReadRecords.
  return testkit::RunReader(env, wmfReaderDriver, testkit::BytesInput(bytes, "picture.wmf"), out);
}

// For input that must be read without error: both the code and the fault text are checked here, so
// callers go straight to the items. The object count goes into the header and bounds the reader's
// object table, as ObjectTableEdges shows.
ReadResult ReadRecords(const std::vector<R>& records, uint16_t objects = 10) {
  FilterTestEnv env;
  ReadResult out;
  EXPECT_EQ(Read(env, testkit::BuildWmf(records, objects), &out), kOk);
  EXPECT_EQ(out.fault, "");
  return out;
}

// The items after the pass's prologue.
std::vector<Item> Drawn(const ReadResult& out) {
  // With fewer items than the prologue, begin() + 4 would lie past the end. An empty result lets
  // the caller's own size check fail instead.
  if (out.items.size() < kPassPrologueItems) return {};
  return {out.items.begin() + kPassPrologueItems, out.items.end()};
}

// The order of the items is kept, so the first and last of a kind can be checked by position.
std::vector<Item> Only(const std::vector<Item>& items, GraphicalOp op) {
  std::vector<Item> found;
  for (const Item& i : items) {
    if (engine::IsOp(i.op, op)) found.push_back(i);
  }
  return found;
}

std::vector<int16_t> Words(const Item& item) {
  std::vector<int16_t> w;
  for (size_t i = 0; i + 1 < item.payload.size(); i += 2) {
    // Payload words are little-endian and signed: the bytes CE FF become -50. An odd last byte is
    // left out by the loop's bound.
    w.push_back(static_cast<int16_t>(item.payload[i] | item.payload[i + 1] << 8));
  }
  return w;
}

std::vector<uint16_t> Ops(const std::vector<Item>& items) {
  std::vector<uint16_t> ops;
  // An item's op word holds more than the operator's number; OpNumber reduces it to what the tests
  // compare with plain numbers such as 1 for MoveTo and 2 for LineTo.
  for (const Item& i : items) ops.push_back(engine::OpNumber(i.op));
  return ops;
}

uint16_t Op(GraphicalOp op) { return static_cast<uint16_t>(op); }

TEST(WmfReader, HeadersGiveSizeAndPitch) {
  const struct {
    const char* name;
    bool placeable;
    uint16_t unitsPerInch;
    int32_t width, height;
    uint16_t pitch;
  } cases[] = {{"plain", false, 0, 5000, 5000, 177}, {"1440 units", true, 1440, 200, 100, 177},
               {"1000 units", true, 1000, 200, 100, 255}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    // Left, top, right and bottom: 200 wide and 100 high, as the two placeable cases expect.
    // Without this header or a window the reader falls back to 5000 x 5000. Fewer units to the
    // inch make each unit larger, and the pitch grows from 177 to 255, about 1440 to 1000.
    wmf::PlaceableHeader box{10, 20, 210, 120, t.unitsPerInch};
    ReadResult out;
    ASSERT_EQ(Read(env, testkit::BuildWmf({}, 1, t.placeable ? &box : nullptr), &out), kOk);
    EXPECT_EQ(out.image.width, t.width);
    EXPECT_EQ(out.image.height, t.height);
    EXPECT_EQ(out.pitchX, t.pitch);
    EXPECT_EQ(out.pitchY, t.pitch);
    EXPECT_EQ(out.flags, engine::kHeaderVector | engine::kHeaderYDown);
    if (t.placeable) {
      EXPECT_EQ(out.originX, 10);
    }
    // An empty metafile still runs one pass, so the prologue is there and nothing else.
    EXPECT_EQ(out.items.size(), kPassPrologueItems);
  }
}

TEST(WmfReader, RefusesWhatIsNoMetafile) {
  Bytes plainBadSize = testkit::BuildWmf({});
  // Byte 2 is the low byte of the header size, the second word of the plain header. A valid header
  // gives 9 words.
  plainBadSize[2] = 8;
  wmf::PlaceableHeader box{0, 0, 10, 10, 1440};
  Bytes placeableBadType = testkit::BuildWmf({}, 1, &box);
  // The placeable header takes 22 bytes, so byte 22 is the type word of the plain header behind
  // it. A good placeable header does not make up for a bad one there.
  placeableBadType[22] = 2;
  // Seventeen bytes are one short of the 18-byte plain header, so that case ends before there is
  // anything to judge and has a different code from the other two.
  const struct {
    const char* name;
    Bytes bytes;
    Result code;
  } cases[] = {{"17 bytes", Bytes(17, 0), kErrUnexpectedEnd},
               {"header size 8", plainBadSize, kErrSourceFlavor},
               {"placeable, type 2", placeableBadType, kErrSourceFlavor}};
  for (const auto& t : cases) {
    FilterTestEnv env;
    ReadResult out;
    EXPECT_EQ(Read(env, t.bytes, &out), t.code) << t.name;
  }
}

TEST(WmfReader, OneWindowSetsThePicture) {
  // The records hold y first: the origin is x 10, y -20, and the extent 300 by -400. The negative
  // height makes y run upwards, and the picture's origin is the lower end, -20 - 400 = -420.
  const ReadResult out = ReadRecords({{wmf::kSetWindowOrg, {uint16_t(-20), 10}},
                                      {wmf::kSetWindowExt, {uint16_t(-400), 300}},
                                      {wmf::kMoveTo, {uint16_t(-50), 40}}});
  EXPECT_EQ(out.originX, 10);
  EXPECT_EQ(out.originY, -420);
  EXPECT_EQ(out.image.width, 300);
  EXPECT_EQ(out.image.height, 400);
  EXPECT_EQ(out.flags & (engine::kHeaderYUp | engine::kHeaderYDown), engine::kHeaderYUp);
  const auto moves = Only(out.items, GraphicalOp::MoveTo);
  ASSERT_EQ(moves.size(), 1u);
  // Items hold x before y, the other way round from the record. The point is not shifted by the
  // window's origin; that is left to the header's originX and originY.
  EXPECT_EQ(Words(moves[0]), (std::vector<int16_t>{40, -50}));
}

TEST(WmfReader, SecondWindowsRestartWithMapping) {
  // Two windows side by side: the frame spans both, each maps onto it.
  const ReadResult out = ReadRecords({{wmf::kSetWindowOrg, {0, 0}},
                                      {wmf::kSetWindowExt, {100, 100}},
                                      {wmf::kMoveTo, {50, 50}},
                                      {wmf::kSetWindowExt, {200, 200}},
                                      {wmf::kMoveTo, {50, 50}},
                                      {wmf::kSetWindowOrg, {0, 0}},
                                      {wmf::kMoveTo, {100, 100}}});
  // The picture is the union of the windows, here 200 x 200. The first MoveTo belongs to the
  // window of 100, so its 50 becomes 50 * 200 / 100 = 100, while points under the window of 200
  // pass unchanged.
  EXPECT_EQ(out.image.width, 200);
  EXPECT_EQ(out.image.height, 200);
  // Every pass writes its prologue; only the last pass's items remain.
  EXPECT_EQ(Ops(out.items).size(), kPassPrologueItems + 3) << testkit::DumpItems(out.items);
  const auto moves = Only(out.items, GraphicalOp::MoveTo);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(Words(moves[0]), (std::vector<int16_t>{100, 100}));  // window 100 onto frame 200
  EXPECT_EQ(Words(moves[1]), (std::vector<int16_t>{50, 50}));
  EXPECT_EQ(Words(moves[2]), (std::vector<int16_t>{100, 100}));
}

TEST(WmfReader, EmptyWindowsAreIgnored) {
  // A zero height or width, or a zero y denominator in the scaling record, makes no window. Just
  // {100, 200} counts, 200 wide and 100 high. The MoveTo comes through as (3, 7), unscaled, so no
  // second window was taken up.
  const ReadResult out = ReadRecords({{wmf::kSetWindowExt, {0, 300}},
                                      {wmf::kSetWindowExt, {100, 200}},
                                      {wmf::kScaleWindowExt, {0, 1, 1, 1}},
                                      {wmf::kSetWindowExt, {100, 0}},
                                      {wmf::kMoveTo, {7, 3}}});
  EXPECT_EQ(out.image.width, 200);
  EXPECT_EQ(out.image.height, 100);
  const auto moves = Only(out.items, GraphicalOp::MoveTo);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(Words(moves[0]), (std::vector<int16_t>{3, 7}));
}

TEST(WmfReader, SavedStatesAreBounded) {
  // 21 SAVEDC, a pen change, then 21 RESTOREDC: the 21st of each does nothing, and the
  // first restore brings the pen back.
  std::vector<R> records = {{wmf::kCreatePenIndirect, {2, 1, 0, 0, 0}}, {wmf::kSelectObject, {0}}};
  // Twenty states are kept and the last SAVEDC stores nothing, so the last RESTOREDC finds the
  // stack empty. Restores 2 to 20 bring back the pen already in use and write nothing, which
  // leaves two LineStyle items in total.
  for (int i = 0; i < 21; ++i) records.push_back({wmf::kSaveDc, {}});
  records.push_back({wmf::kCreatePenIndirect, {5, 1, 0, 0, 0}});
  records.push_back({wmf::kSelectObject, {1}});
  // A parameter of -1 asks for the state saved last.
  for (int i = 0; i < 21; ++i) records.push_back({wmf::kRestoreDc, {uint16_t(-1)}});
  const ReadResult out = ReadRecords(records);
  const auto drawn = Drawn(out);
  // The dotted pen, the null pen, then the restore of the dotted one.
  const auto styles = Only(drawn, GraphicalOp::LineStyle);
  const auto visibility = Only(drawn, GraphicalOp::LineVisibility);
  ASSERT_EQ(styles.size(), 2u) << testkit::DumpItems(drawn);
  EXPECT_EQ(Words(styles[0])[0], 3);
  EXPECT_EQ(Words(styles[1])[0], 3);
  ASSERT_EQ(visibility.size(), 1u);
  // The null pen shows up as a visibility item and not as a line style, so the two lists are
  // checked apart.
  EXPECT_EQ(Words(visibility[0])[0], 255);
}

TEST(WmfReader, TextAlignValues) {
  const struct {
    // The low bits choose the side and 8 and 24 the vertical place: 6 is centre, 2 + 8 is right
    // and bottom, 24 is the baseline. Bit 1, which asks to use the current position, changes
    // neither value, so 1 gives the same as 0.
    uint16_t align;
    uint8_t horizontal, vertical;
  } cases[] = {{24, 1, 2}, {6, 2, 16}, {2 + 8, 4, 1}, {0, 1, 16}, {1, 1, 16}};
  for (const auto& t : cases) {
    const ReadResult out = ReadRecords({{wmf::kSetTextAlign, {t.align}}});
    // The prologue writes a TextAlign of its own, so the count is taken behind it.
    const auto aligns = Only(Drawn(out), GraphicalOp::TextAlign);
    ASSERT_EQ(aligns.size(), 1u);
    EXPECT_EQ(aligns[0].payload, (Bytes{t.horizontal, t.vertical, 0, 0, 0, 0})) << t.align;
  }
}

// A CREATEFONTINDIRECT record's words.
std::vector<uint16_t> FontRecord(int16_t height, int16_t width, int16_t escapement, uint8_t charSet,
                                 uint8_t pitchAndFamily, const std::string& face) {
  // Eighteen bytes of fixed fields and 32 for the face name, zero-filled, so a shorter name ends
  // in zeros. The name is copied without a length check and must not be longer than 32 characters.
  Bytes bytes(18 + 32, 0);
  // Escapement is given twice, as the angle of the line and of the characters; 400 is the normal
  // weight.
  const int16_t words[] = {height, width, escapement, escapement, 400};
  for (int i = 0; i < 5; ++i) bytes[2 * i] = uint8_t(words[i]), bytes[2 * i + 1] = uint8_t(words[i] >> 8);
  bytes[13] = charSet;
  bytes[17] = pitchAndFamily;
  std::copy(face.begin(), face.end(), bytes.begin() + 18);
  return testkit::WordsOfBytes(bytes);
}

TEST(WmfReader, FontsBecomeSizeAngleAndId) {
  const struct {
    const char* name;
    std::vector<uint16_t> font;
    std::vector<int16_t> size;
    int16_t angle;
    int16_t id;
  } cases[] = {
      {"negative height, no width", FontRecord(-12, 0, 900, 0, 0x31, "Nothing"), {5, 12}, 16384, 3},
      {"OEM modern T", FontRecord(20, 8, 0, 255, 0x31, "Tiny"), {8, 20}, 0, 2},
      {"named in the list", FontRecord(20, 8, 0, 0, 0, "Roman (Stroke)"), {8, 20}, 0, 8},
      {"symbol", FontRecord(20, 8, 0, 2, 0, "Whatever"), {8, 20}, 0, 6},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const ReadResult out = ReadRecords({{wmf::kCreateFontIndirect, t.font}, {wmf::kSelectObject, {0}}});
    const auto drawn = Drawn(out);
    const auto sizes = Only(drawn, GraphicalOp::CharSize);
    const auto ids = Only(drawn, GraphicalOp::SelectFont);
    ASSERT_EQ(sizes.size(), 1u) << testkit::DumpItems(drawn);
    // A height of -12 gives characters 12 high, and a width of 0 is worked out from the height,
    // here 5. Sizes are width first, although the record starts with the height.
    EXPECT_EQ(Words(sizes[0]), t.size);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Words(ids[0])[0], t.id);
    const auto angles = Only(drawn, GraphicalOp::TextAngle);
    ASSERT_EQ(angles.size(), 1u);
    // An escapement of 900 tenths of a degree is a quarter turn, and a full turn is 65536, hence
    // 16384. Both sides are compared as unsigned words, so just the bit pattern counts.
    EXPECT_EQ(static_cast<uint16_t>(Words(angles[0])[0]), static_cast<uint16_t>(t.angle));
  }
}

// The installed faces are listed when a font record names one, not for a drawing
// without fonts: listing them reads the whole font configuration.
TEST(WmfReader, TheInstalledFacesAreListedOnlyWhenAFontIsNamed) {
  // The order of the two readings matters: the second one reads the font configuration, so the
  // check that it is still unread has to come after the drawing without fonts and before the one
  // that names a face.
  testkit::PrivateFontConfig fonts;
  (void)ReadRecords({{wmf::kMoveTo, {1, 1}}, {wmf::kLineTo, {20, 20}}});
  EXPECT_FALSE(platform::FontConfigurationRead());
  const ReadResult out = ReadRecords(
      {{wmf::kCreateFontIndirect, FontRecord(20, 8, 0, 0, 0, "DejaVu Sans")}, {wmf::kSelectObject, {0}}});
  EXPECT_TRUE(platform::FontConfigurationRead());
  const auto ids = Only(Drawn(out), GraphicalOp::SelectFont);
  ASSERT_EQ(ids.size(), 1u);
  // Built-in faces have ids below kFirstScreenFontId. The exact id depends on the fonts installed,
  // so the lower bound is what can be checked.
  EXPECT_GE(Words(ids[0])[0], vector::kFirstScreenFontId) << "an installed face, not a built-in name";
}

TEST(WmfReader, ObjectTableEdges) {
  const struct {
    const char* name;
    std::vector<R> records;
    uint16_t objects;
    size_t fillColours;  // op 36 items after the prologue
  } cases[] = {
      {"index past the table", {{wmf::kSelectObject, {40}}, {wmf::kDeleteObject, {40}}}, 2, 0},
      {"short brush record", {{wmf::kCreateBrushIndirect, {0}}, {wmf::kSelectObject, {0}}}, 2, 0},
      {"brush", {{wmf::kCreateBrushIndirect, {0, 0xFF, 0, 0}}, {wmf::kSelectObject, {0}}}, 2, 1},
      // One object and the one spare entry: a third create finds no room and is dropped.
      {"table full",
       {{wmf::kCreatePenIndirect, {0, 1, 0, 0, 0}},
        {wmf::kCreatePenIndirect, {0, 1, 0, 0, 0}},
        {wmf::kCreateBrushIndirect, {0, 0xFF, 0, 0}},
        {wmf::kSelectObject, {2}}},
       1,
       0},
      {"region selected at once", {{wmf::kCreateRegion, std::vector<uint16_t>(11, 5)}, {wmf::kSelectObject, {0}}}, 2, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // A record that cannot be used must not end the reading: ReadRecords expects kOk and no fault
    // in each case, and the number of fill colours tells whether a brush was really selected.
    const ReadResult out = ReadRecords(t.records, t.objects);
    const auto drawn = Drawn(out);
    EXPECT_EQ(Only(drawn, GraphicalOp::FillColor).size(), t.fillColours) << testkit::DumpItems(drawn);
    // Selecting a region must not paint its outline as a polygon.
    EXPECT_TRUE(Only(drawn, GraphicalOp::Polygon).empty());
  }
}

TEST(WmfReader, ClippedLineTo) {
  // The clip record is bottom, right, top, left, so the visible square is 0 to 100. The first line
  // crosses it from x -50 to 150 and is cut at both sides; the second runs wholly outside and
  // writes nothing, but it still moves the current point to (300, 300), where the third one
  // starts.
  const ReadResult out = ReadRecords({{wmf::kIntersectClipRect, {100, 100, 0, 0}},
                                      {wmf::kMoveTo, {50, uint16_t(-50)}},
                                      {wmf::kLineTo, {50, 150}},
                                      {wmf::kLineTo, {300, 300}},
                                      {wmf::kLineTo, {50, 50}}});
  const auto drawn = Drawn(out);
  ASSERT_EQ(Ops(drawn), (std::vector<uint16_t>{Op(GraphicalOp::MoveTo), Op(GraphicalOp::MoveTo),
                                               Op(GraphicalOp::LineTo), Op(GraphicalOp::MoveTo),
                                               Op(GraphicalOp::LineTo)}))
      << testkit::DumpItems(drawn);
  // The first item is the record's own MoveTo, kept though it lies outside. A visible piece whose
  // start was cut gets a new MoveTo at the edge, here (0, 50).
  EXPECT_EQ(Words(drawn[1]), (std::vector<int16_t>{0, 50}));
  EXPECT_EQ(Words(drawn[2]), (std::vector<int16_t>{100, 50}));
  EXPECT_EQ(Words(drawn[4]), (std::vector<int16_t>{50, 50}));
}

TEST(WmfReader, ClippedShapes) {
  const R clip = {wmf::kIntersectClipRect, {100, 100, 0, 0}};
  {
    // A polyline crossing out and back in: two visible pieces.
    const ReadResult out = ReadRecords({clip, {wmf::kPolyline, {3, 50, 50, 150, 50, 50, 90}}});
    // The line leaves at (100, 50) and comes back at (100, 70), halfway from (150, 50) to (50,
    // 90). A cut polyline can fall into pieces, so it is written as MoveTo and LineTo pairs.
    const auto drawn = Drawn(out);
    ASSERT_EQ(Ops(drawn), (std::vector<uint16_t>{1, 2, 1, 2})) << testkit::DumpItems(drawn);
    EXPECT_EQ(Words(drawn[1]), (std::vector<int16_t>{100, 50}));
    EXPECT_TRUE(Only(drawn, GraphicalOp::Polyline).empty());
  }
  {
    const ReadResult out = ReadRecords({clip, {wmf::kPolygon, {4, 50, 50, 150, 50, 150, 80, 50, 80}}});
    const auto polygons = Only(Drawn(out), GraphicalOp::Polygon);
    ASSERT_EQ(polygons.size(), 1u);
    // A polygon's words are the point count, four words of bounding box, then x, y pairs. Starting
    // at 5 in steps of 2 visits the x values, which must not pass the clip's right edge.
    for (size_t i = 5; i < Words(polygons[0]).size(); i += 2) EXPECT_LE(Words(polygons[0])[i], 100);
  }
  {
    const ReadResult out = ReadRecords({clip, {wmf::kPolygon, {3, 200, 200, 300, 200, 300, 300}}});
    // A polygon wholly outside leaves no item at all, not an empty one.
    EXPECT_TRUE(Only(Drawn(out), GraphicalOp::Polygon).empty());
  }
}

TEST(WmfReader, ShapesBecomeOperators) {
  const struct {
    const char* name;
    std::vector<R> records;
    std::vector<uint16_t> ops;
    // An index into the items after the prologue. Where `words` is empty the operators alone are
    // compared and this index is not used.
    size_t check;                 // the item whose words are compared
    std::vector<int16_t> words;
  } cases[] = {
      {"ellipse", {{wmf::kEllipse, {100, 200, 0, 0}}}, {33, 1, 7, 34}, 2, {0, 0, 0, 0, 100, 50}},
      {"ellipse, hollow brush",
       {{wmf::kCreateBrushIndirect, {1, 0, 0, 0}}, {wmf::kSelectObject, {0}}, {wmf::kEllipse, {100, 200, 0, 0}}},
       {31, 36, 1, 7},
       2,
       {100, 50}},
      {"ellipse, solid brush",
       {{wmf::kCreateBrushIndirect, {0, 0, 0, 0}}, {wmf::kSelectObject, {0}}, {wmf::kEllipse, {100, 200, 0, 0}}},
       {31, 36, 33, 1, 7, 34},
       3,
       {100, 50}},
      {"arc, a quarter turn", {{wmf::kArc, {uint16_t(-10), 0, 0, 10, 10, 10, uint16_t(-10), uint16_t(-10)}}},
       {1, 7}, 1, {0, 0, 0, 16384, 10, 10}},
      {"pie", {{wmf::kPie, {uint16_t(-10), 0, 0, 10, 10, 10, uint16_t(-10), uint16_t(-10)}}}, {1, 5}, 1,
       {0, 0, 0, 16384, 10, 10, 0, 0}},
      {"rectangle", {{wmf::kRectangle, {40, 30, 20, 10}}}, {3}, 0, {4, 10, 20, 30, 40, 10, 20, 10, 40, 30, 40, 30, 20}},
      {"polygon of none", {{wmf::kPolygon, {0}}}, {}, 0, {}},
      {"polypolygon", {{wmf::kPolyPolygon, {2, 3, 3, 0, 0, 5, 0, 5, 5, 10, 10, 15, 10, 15, 15}}}, {33, 3, 3, 34}, 2,
       {3, 10, 10, 15, 15, 10, 10, 15, 10, 15, 15}},
      // More polygons and points than the record holds: what it holds is read.
      {"polypolygon, counts too large", {{wmf::kPolyPolygon, {9, 3, 30}}}, {33, 34}, 0, {0}},
      {"set pixel", {{wmf::kSetPixel, {0xFF, 0, 7, 3}}}, {30, 1, 2, 30}, 2, {3, 7}},
      // PATBLT fills without edges: hidden before, the line style back after.
      {"patblt", {{wmf::kPatBlt, {0x21, 0xF0, 20, 30, 5, 10}}}, {49, 3, 49}, 1, {4, 10, 5, 40, 25, 10, 5, 10, 25, 40, 25, 40, 5}},
      {"round rectangle", {{wmf::kRoundRect, {10, 20, 50, 100, 0, 0}}},
       {33, 1, 2, 1, 7, 2, 2, 1, 7, 2, 2, 1, 7, 2, 2, 1, 7, 34}, 4, {0, 0, 0x4000, static_cast<int16_t>(0x8000), 10, 5}},
  };
  // The expected words follow from the records, which are bottom, right, top, left: an ellipse of
  // {100, 200, 0, 0} has radii 100 and 50. In a round rectangle, corners 20 wide and 10 high give
  // radii 10 and 5, and the arc from 0x4000 to 0x8000 is one quarter. PATBLT of 30 x 20 at (10, 5)
  // is the box 10, 5, 40, 25.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const ReadResult out = ReadRecords(t.records);
    const auto drawn = Drawn(out);
    // The operators are asserted before an item is picked by index, since a shorter list would be
    // read past its end.
    ASSERT_EQ(Ops(drawn), t.ops) << testkit::DumpItems(drawn);
    if (!t.words.empty()) {
      EXPECT_EQ(Words(drawn[t.check]), t.words);
    }
  }
}

TEST(WmfReader, TextRecords) {
  const struct {
    const char* name;
    R record;
    std::vector<uint16_t> ops;
    Bytes text;
  } cases[] = {
      {"textout", {wmf::kTextOut, {3, 'a' | 'b' << 8, 'c', 20, 10}}, {1, 54, 14, 54}, {'a', 'b', 'c', 0}},
      {"textout, count past the record", {wmf::kTextOut, {40, 'a' | 'b' << 8, 'c', 20, 10}}, {1, 54, 14, 54},
       {'a', 'b', 'c', 0, 0}},
      {"exttextout", {wmf::kExtTextOut, {20, 10, 2, 0, 'h' | 'i' << 8}}, {1, 54, 14, 54}, {'h', 'i', 0}},
      {"drawtext", {wmf::kDrawText, {0, 2, 0, 0, 9, 9, 'o' | 'k' << 8}}, {54, 14, 54}, {'o', 'k', 0}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const ReadResult out = ReadRecords({t.record});
    const auto drawn = Drawn(out);
    ASSERT_EQ(Ops(drawn), t.ops) << testkit::DumpItems(drawn);
    // Characters are packed two to a word, the first in the low byte, and the payload ends in a
    // zero. A count of 40 is cut to the characters the record holds, so the padding byte of the
    // last word counts as text and a second zero follows.
    EXPECT_EQ(Only(drawn, GraphicalOp::Text)[0].payload, t.text);
    // DRAWTEXT is the one case without a MoveTo. The others hold y before x, so 20, 10 becomes the
    // point (10, 20).
    if (t.ops[0] == 1) {
      EXPECT_EQ(Words(drawn[0]), (std::vector<int16_t>{10, 20}));
    }
    // Operator 54 stands on both sides of the text: transparency is set for the text and written
    // again behind it. The first of the two is checked.
    EXPECT_EQ(Words(Only(drawn, GraphicalOp::IndexTransparency)[0]), (std::vector<int16_t>{1, 0}));
  }
}

// STRETCHDIB of a bitmap drawn at (dx, dy) with its own size.
R StretchDib(int32_t width, int32_t height, uint16_t bits, std::vector<engine::Rgb> colours, const Bytes& rows,
             uint32_t compression = 0, uint32_t coloursUsed = 0) {
  Bytes p;
  core::ByteWriter out(p);
  out.PutU32Le(wmf::kRopSourceCopy);
  // Colour usage, the source's height, width, y and x, then the destination in the same order.
  // Counted in params, the destination's height, width, y and x are words 7 to 10 and the DIB
  // header starts at word 11. BitmapVariants changes single words by these numbers, so the layout
  // must stay as it is.
  for (int v : {0, height, width, 0, 0, height, width, 0, 0}) out.PutU16Le(uint16_t(v));
  wmf::PutBitmapInfoHeader(out, {.width = width, .height = height, .bitsPerPixel = bits, .compression = compression,
                                 .coloursUsed = coloursUsed});
  wmf::PutDibColourTable(out, colours);
  out.PutBytes(rows.data(), rows.size());
  if (p.size() % 2) p.push_back(0);
  return {wmf::kStretchDib, testkit::WordsOfBytes(p)};
}

std::vector<engine::Rgb> Greys(size_t n) {
  std::vector<engine::Rgb> c(n);
  // Entry i is the grey of value i, so the entries differ from one another as long as n is at most
  // 256.
  for (size_t i = 0; i < n; ++i) c[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  return c;
}

TEST(WmfReader, BitmapBackgroundBecomesTransparent) {
  std::vector<engine::Rgb> colours = Greys(256);
  colours[5] = {10, 20, 30};
  // The two words hold the bytes 0A 14 1E, the colour (10, 20, 30) that the table has at entry 5.
  // With the background mode transparent, the pixels of that index are to be left out.
  const ReadResult out = ReadRecords({{wmf::kSetBkColor, {0x140A, 0x1E}},
                                      {wmf::kSetBkMode, {1}},
                                      StretchDib(4, 2, 8, colours, Bytes(8, 5))});
  const auto drawn = Drawn(out);
  const auto palette = Only(drawn, GraphicalOp::Palette);
  ASSERT_EQ(palette.size(), 1u) << testkit::DumpItems(drawn);
  EXPECT_EQ(palette[0].payload.size(), 768u);
  const auto transparency = Only(drawn, GraphicalOp::IndexTransparency);
  ASSERT_EQ(transparency.size(), 1u);
  // The first word is the transparent index, found by looking for the background colour in the
  // bitmap's table. The 768 bytes above are 256 entries of three.
  EXPECT_EQ(Words(transparency[0]), (std::vector<int16_t>{5, 255}));
  EXPECT_TRUE(out.flags & engine::kHeaderVectorWithBands);
  EXPECT_EQ(out.bands, 1u);
}

TEST(WmfReader, BitmapRows) {
  FilterTestEnv env;
  // 24 bits at width 3: 12-byte rows in the file and in the band; the bottom row first.
  Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  ReadResult out;
  testkit::ReadOptions options;
  options.keepBandRows = true;
  ASSERT_EQ(testkit::RunReader(env, wmfReaderDriver,
                               testkit::BytesInput(testkit::BuildWmf({StretchDib(3, 2, 24, {}, rows)})), &out, options),
            kOk);
  EXPECT_EQ(out.bands, 1u);
  // The row stored last comes out first. Both forms take 12 bytes for three pixels, but not in the
  // same way: the file has 9 bytes and 3 of padding at the end, the band has a zero behind each
  // pixel's three bytes.
  EXPECT_EQ(out.bandRows, (Bytes{11, 12, 13, 0, 14, 15, 16, 0, 17, 18, 19, 0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
}

TEST(WmfReader, BitmapVariants) {
  // Four rows of four pixels; at 8 bits a row of 4 bytes needs no padding.
  const Bytes fourRows8(16, 7);
  const struct {
    const char* name;
    R record;
    size_t bands;
    // The band starts with the top row, which a DIB stores last. In the RLE8 case {4, 3} fills the
    // bottom row with 3, {0, 0} ends the line, {2, 9} writes two pixels of the top row and {0, 1}
    // ends the bitmap. The two pixels not written read as 0, hence 9, 9, 0, 0.
    Bytes firstRowBytes;  // of the first band row, when bands
    size_t paletteEntriesSet;
  } cases[] = {
      // Two colours used of 256: the bits follow the two entries.
      {"short colour table", StretchDib(4, 4, 8, Greys(2), fourRows8, 0, 2), 1, {7, 7, 7, 7}, 2},
      {"RLE8", StretchDib(4, 2, 8, Greys(256), {4, 3, 0, 0, 2, 9, 0, 1}, 1), 1, {9, 9, 0, 0}, 256},
      {"destination width 0", [&] {
         R r = StretchDib(4, 4, 8, Greys(256), fourRows8);
         // Word 8 is the destination's width. Nothing can be drawn at width 0, and the bitmap is
         // dropped without an error.
         r.params[8] = 0;
         return r;
       }(), 0, {}, 256},
      // Bands are placed at unsigned 16-bit edges: one above the picture's 0 is left out.
      {"above the picture", [&] {
         R r = StretchDib(4, 4, 8, Greys(256), fourRows8);
         r.params[9] = static_cast<uint16_t>(-100);
         return r;
       }(), 0, {}, 256},
      {"planes 2", [&] {
         R r = StretchDib(4, 4, 8, Greys(256), fourRows8);
         // The planes field is the seventh word of the bitmap header, which starts at word 11.
         r.params[11 + 6] = 2;
         return r;
       }(), 0, {}, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    ReadResult out;
    testkit::ReadOptions options;
    options.keepBandRows = true;
    ASSERT_EQ(testkit::RunReader(env, wmfReaderDriver, testkit::BytesInput(testkit::BuildWmf({t.record})), &out,
                                 options),
              kOk);
    // Bitmaps that are left out count as read: no fault and kOk, just no band.
    EXPECT_EQ(out.fault, "");
    EXPECT_EQ(out.bands, t.bands);
    if (t.bands) {
      EXPECT_EQ(Bytes(out.bandRows.begin(), out.bandRows.begin() + 4), t.firstRowBytes);
    }
  }
}

// A true-colour bitmap of more colours than an 8-bit palette holds is drawn into a
// raster page in its colours.
TEST(WmfReader, ATrueColourBitmapOfManyColoursIsDrawn) {
  constexpr int32_t kSide = 64;
  Bytes rows;
  for (int32_t y = kSide - 1; y >= 0; --y) {
    // Blue is 4 * y and red 4 * x, so the 4096 pixels all differ in colour, far more than 256
    // entries can hold. A row takes 192 bytes, a multiple of 4, so there is no padding to add.
    for (int32_t x = 0; x < kSide; ++x) rows.insert(rows.end(), {uint8_t(4 * y), uint8_t(2 * (x + y)), uint8_t(4 * x)});
  }
  FilterTestEnv env;
  const wmf::PlaceableHeader box{0, 0, kSide, kSide, 1440};
  const std::string path = env.temp().WriteFile("colours.wmf", testkit::BuildWmf({StretchDib(kSide, kSide, 24, {}, rows)}, 3, &box));
  testkit::Image picture;
  ASSERT_TRUE(testkit::RenderWithEngine(env, path, "WMF", &picture));
  // The bitmap's pixel (48, 16) at the page's point three quarters across, a quarter down.
  const engine::Rgb c = picture.ColorAt(picture.width * 3 / 4, picture.height / 4);
  // Neighbouring pixels differ by at most 4 in each channel, so 12 allows a sampling point up to
  // three pixels off. The expected colour is (192, 128, 64).
  EXPECT_NEAR(c.red, 4 * 48, 12);
  EXPECT_NEAR(c.green, 2 * (48 + 16), 12);
  EXPECT_NEAR(c.blue, 4 * 16, 12);
}

TEST(WmfReader, LongRowsStillMakeBands) {
  FilterTestEnv env;
  // A row of 100 bytes is longer than this buffer size. A band must still take at least one whole
  // row, so the two rows come out as two bands.
  env.Set("BUFFERSIZE", "64");
  ReadResult out;
  const Bytes rows(2 * 100, 1);
  ASSERT_EQ(Read(env, testkit::BuildWmf({StretchDib(100, 2, 8, Greys(256), rows)}), &out), kOk);
  EXPECT_EQ(out.bands, 2u);
}

TEST(WmfReader, DamagedRecordsEndThePicture) {
  Bytes sizeBelowThree = testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}, {wmf::kLineTo, {2, 2}}});
  // The plain header is 18 bytes and the MOVETO record 10: four of size, two of function, two
  // words of parameters. The LINETO's size therefore starts at byte 28. Less than 3 words cannot
  // even hold a record's size and function.
  sizeBelowThree[18 + 10] = 2;  // the LINETO's size
  Bytes sizePastTheEnd = testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}, {wmf::kLineTo, {2, 2}}});
  sizePastTheEnd[18 + 10] = 0xFF, sizePastTheEnd[18 + 11] = 0xFF;
  Bytes noEnd = testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}});
  // The end record is 3 words, so cutting 6 bytes removes exactly that.
  noEnd.resize(noEnd.size() - 6);
  const struct {
    const char* name;
    Bytes bytes;
    // In each case the MoveTo before the damage is kept and the LINETO behind it is not: the
    // reader ends the picture at the bad record and does not look for the next one.
    std::vector<uint16_t> ops;
    Result code;
  } cases[] = {
      {"size below 3", sizeBelowThree, {1}, kOk},
      {"size past the end", sizePastTheEnd, {1}, kOk},
      {"no end record", noEnd, {1}, kOk},
      {"polygon size and count disagree",
       testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}, {wmf::kPolygon, {3, 0, 0, 1, 1}}, {wmf::kLineTo, {2, 2}}}), {1}, kOk},
      {"short drawing record", testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}, {wmf::kRectangle, {1, 2}}, {wmf::kLineTo, {2, 2}}}),
       {1}, kOk},
      {"bitmap cut short", testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}, {wmf::kStretchDib, std::vector<uint16_t>(20, 1)}}),
       {1}, kErrMetafileEnded},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    ReadResult out;
    ASSERT_EQ(Read(env, t.bytes, &out), t.code);
    // The cut-off bitmap is a real error with a code of its own; the items and notices are
    // compared for the cases that end quietly.
    if (t.code == kOk) {
      EXPECT_EQ(Ops(Drawn(out)), t.ops) << testkit::DumpItems(out.items);
      // What stands is drawn, and the conversion says the drawing ended early.
      EXPECT_EQ(out.notices, std::vector<int16_t>{kWarnDataEndsEarly});
    }
  }
  // The counterpart: a whole metafile must not give the notice, or the checks above would prove
  // nothing.
  EXPECT_TRUE(ReadRecords({{wmf::kMoveTo, {1, 1}}, {wmf::kLineTo, {2, 2}}}).notices.empty());
}

TEST(WmfReader, PalettesAreClamped) {
  // 300 entries claimed, two present.
  const ReadResult out = ReadRecords({{wmf::kCreatePalette, {0x300, 300, 0x00FF, 0, 0xFF00, 0}}, {wmf::kSelectPalette, {0}}});
  const auto palettes = Only(Drawn(out), GraphicalOp::Palette);
  ASSERT_EQ(palettes.size(), 1u);
  // Each entry takes two words, red, green, blue and a flags byte, so 0x00FF, 0 is red and 0xFF00,
  // 0 is green. The flags are dropped, which leaves 2 * 3 = 6 bytes; the claimed 300 entries must
  // not be read past the record.
  EXPECT_EQ(palettes[0].payload, (Bytes{255, 0, 0, 0, 255, 0}));
}

TEST(WmfReader, DibPatternBrushBecomesRuns) {
  Bytes p;
  core::ByteWriter out(p);
  out.PutU16Le(5);
  out.PutU16Le(0);
  wmf::PutBitmapInfoHeader(out, {.width = 8, .height = 2, .bitsPerPixel = 1});
  wmf::PutDibColourTable(out, std::vector<engine::Rgb>{{0, 0, 0}, {255, 255, 255}});
  // Eight pixels at 1 bit fill one byte, and three zero bytes pad the row to 4.
  for (uint8_t row : {0x0F, 0xFF}) out.PutU8(row), out.PutU8(0), out.PutU16Le(0);
  // The text colour is set to red before the brush is selected. The selection then writes a fill
  // colour (36) ahead of the pattern (48), because the pattern itself holds run lengths and no
  // colour.
  const ReadResult read = ReadRecords({{wmf::kSetTextColor, {0xFF, 0}},
                                       {wmf::kDibCreatePatternBrush, testkit::WordsOfBytes(p)},
                                       {wmf::kSelectObject, {0}}});
  const auto drawn = Drawn(read);
  ASSERT_EQ(Ops(drawn), (std::vector<uint16_t>{36, 31, 48})) << testkit::DumpItems(drawn);
  // Inverted rows 11110000 and 00000000: runs {4, 4} and {0, 8}.
  EXPECT_EQ(Words(drawn[2]), (std::vector<int16_t>{2, 8, 5, 4, 4, 0, 8}));
}

TEST(WmfReader, ReadsWhatTheWriterWrites) {
  FilterTestEnv env;
  // The writer is run by hand and its bytes go straight into the reader, so this test needs no
  // other program. It shows that the two agree with each other; what other programs make of the
  // files is left to the oracle tests.
  testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
  run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
  ASSERT_EQ(run.Open(400, 300), kOk);
  run.dst()->width = 400;
  run.dst()->height = 300;
  testkit::OpStream s;
  engine::Payload text;
  ASSERT_EQ(engine::BuildText("Hi", &text), kOk);
  s.Colour(GraphicalOp::LineColor, {200, 0, 0}).Point(GraphicalOp::MoveTo, 10, 10).Point(GraphicalOp::LineTo, 100, 10);
  s.Colour(GraphicalOp::FillColor, {0, 0, 200}).Poly(GraphicalOp::Polygon, {{50, 50}, {150, 50}, {100, 120}});
  s.Point(GraphicalOp::MoveTo, 20, 200).Add(engine::MakeOpWord(GraphicalOp::Text), text);
  // The writer's pattern brushes (style 3) are taken like the players' (style 5).
  engine::Payload pattern;
  const int16_t runs[] = {4, 4, 2, 6};
  ASSERT_EQ(engine::BuildFillPattern(2, 8, runs, &pattern), kOk);
  s.Add(engine::MakeOpWord(GraphicalOp::FillPattern), pattern).Poly(GraphicalOp::Polygon, {{0, 0}, {9, 0}, {9, 9}});
  // The items go in after Open and the bytes are taken after Close, when the metafile is complete.
  ASSERT_EQ(run.PushItems(s.items()), kOk);
  ASSERT_EQ(run.Close(), kOk);
  ReadResult out;
  ASSERT_EQ(Read(env, run.bytes(), &out), kOk);
  EXPECT_EQ(out.image.width, 400);  // the window, not the placeable box with its margin
  const auto drawn = Drawn(out);
  const auto lines = Only(drawn, GraphicalOp::Polyline);
  ASSERT_EQ(lines.size(), 1u) << testkit::DumpItems(drawn);
  // The MoveTo and LineTo come back as one polyline: two points, the bounding box 10, 10, 100, 10,
  // then the points themselves.
  EXPECT_EQ(Words(lines[0]), (std::vector<int16_t>{2, 10, 10, 100, 10, 10, 10, 100, 10}));
  const auto polygons = Only(drawn, GraphicalOp::Polygon);
  ASSERT_EQ(polygons.size(), 2u);
  // The triangle went in with three points and comes back with a count of 4.
  EXPECT_EQ(Words(polygons[0])[0], 4);
  const auto patterns = Only(drawn, GraphicalOp::FillPattern);
  ASSERT_EQ(patterns.size(), 1u);
  // The four run lengths given to BuildFillPattern, 4, 4 and 2, 6, return unchanged behind the
  // pattern's 2 rows and width of 8.
  EXPECT_EQ(Words(patterns[0]), (std::vector<int16_t>{2, 8, 5, 4, 4, 2, 6}));
  EXPECT_EQ(Only(drawn, GraphicalOp::Text)[0].payload, (Bytes{'H', 'i', 0}));
  const auto colours = Only(drawn, GraphicalOp::LineColor);
  ASSERT_FALSE(colours.empty());  // the initial pen (and the page frame's), then the red one
  EXPECT_EQ(colours.front().payload, (Bytes{0, 0, 0}));
  EXPECT_EQ(colours.back().payload, (Bytes{200, 0, 0}));
  EXPECT_EQ(Only(drawn, GraphicalOp::FillColor)[0].payload, (Bytes{0, 0, 200}));
}

TEST(WmfReader, AbortStopsTheInterpretation) {
  FilterTestEnv env;
  ReadResult out;
  testkit::ReadOptions options;
  // With 0 the abort is asked for from the start, so even a metafile of one record must end with
  // kErrUserAbort and not with kOk.
  options.abortAfterPolls = 0;
  EXPECT_EQ(testkit::RunReader(env, wmfReaderDriver, testkit::BytesInput(testkit::BuildWmf({{wmf::kMoveTo, {1, 1}}})),
                               &out, options),
            kErrUserAbort);
}

}  // namespace
}  // namespace krpls::formats
