// The Windows metafile writer: the file frame, object slots and the records each
// operator becomes.
#include "formats/metafile/wmf_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/metafile/dib_writer.h"
#include "formats/metafile/wmf_records.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::FilterTestEnv;
using testkit::OpStream;
using testkit::WmfContents;
using testkit::WmfRecordWords;

// Exports vector pages through the WMF writer, decodes the bytes back into records and compares
// their functions and 16-bit parameter words. WritePage takes an OpStream through open, push,
// close and decode; Drawing and DrawnOf then drop the fixed leading records, so a test sees what
// its own operators became. Tests that need bands, a byte limit or a progress callback drive
// HandExport themselves, and there too the source flags are set before Open. The eight prologue
// records run from SetWindowExt to SetTextAlign, as the empty-page test lists them, and Drawing's
// offset depends on that count.
constexpr size_t kPrologueRecords = 8;
// The unseen frame of a placeable file: null pen, its polyline, the initial pen again.
constexpr size_t kFrameRecords = 5;

// The stream written as one page of a width x height vector picture (pitch 419, so the
// destination keeps the size).
WmfContents WritePage(FilterTestEnv& env, const OpStream& stream, int32_t width = 1000,
                      int32_t height = 500, Result expected = kOk) {
  // Source flags go in before Open, because the opening code chooses between the record writer and
  // the DIB writer by the vector flag.
  testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
  run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
  EXPECT_EQ(run.Open(width, height), kOk);
  // The size the engine settles on for the page.
  run.dst()->width = width;
  run.dst()->height = height;
  // EXPECT is used here and not ASSERT, since a fatal gtest assertion needs a function returning
  // void. After a failed push the page is therefore still closed and decoded.
  EXPECT_EQ(run.PushItems(stream.items()), expected);
  EXPECT_EQ(run.Close(), kOk);
  return testkit::DecodeWmf(run.bytes());
}

// The records after the prologue, the initial pen and the frame.
std::vector<WmfRecordWords> Drawing(const WmfContents& c) {
  // The 2 stands for the initial pen's create and select records. A placeable file has 8 + 2 + 5 =
  // 15 leading records, a file without the placeable header 10.
  const size_t lead = kPrologueRecords + 2 + (c.placeable ? kFrameRecords : 0);
  // A file too short to hold the lead yields an empty list, which keeps the begin iterator from
  // passing the end.
  if (c.records.size() < lead) return {};
  return {c.records.begin() + static_cast<std::ptrdiff_t>(lead), c.records.end()};
}

// Filters Drawing's result, so the initial pen and the frame's null pen are not counted. A test
// that expects one CreatePenIndirect means one made for its own operators.
std::vector<WmfRecordWords> DrawnOf(const WmfContents& c, uint16_t function) {
  std::vector<WmfRecordWords> of;
  for (const auto& r : Drawing(c)) {
    if (r.function == function) of.push_back(r);
  }
  return of;
}

// Reduces records to their function codes in file order, for tests that check the sequence before
// they look into parameters.
std::vector<uint16_t> Functions(const std::vector<WmfRecordWords>& records) {
  std::vector<uint16_t> f;
  for (const auto& r : records) f.push_back(r.function);
  return f;
}

// Writes the low byte of a word first, so 0x4000 becomes the bytes 00 40, the order the operator
// payloads are read in.
std::vector<uint8_t> Payload(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) bytes.push_back(uint8_t(w)), bytes.push_back(uint8_t(w >> 8));
  return bytes;
}

// A 1-bit band of the width, as the vector engine hands it over.
std::vector<uint8_t> Band(uint16_t width, uint16_t rows) {
  raster::PackedBandHeader head;
  head.width = width;
  head.rows = rows;
  head.bitsPerPixel = 1;
  engine::Payload payload;
  EXPECT_EQ(raster::BuildPackedBand(head, &payload), kOk);
  // The fill starts behind the band header, so the width, rows and depth just built stay intact.
  for (size_t i = raster::kBandHeaderBytes; i < payload.size(); ++i) payload[i] = 0xA5;
  return payload;
}

// Fixes the whole layout of a page with nothing on it. The other tests rely on it, because Drawing
// skips these records by count without looking at them.
TEST(WmfWriter, EmptyPageIsHeaderPenAndEnd) {
  FilterTestEnv env;
  const WmfContents c = WritePage(env, OpStream());
  ASSERT_EQ(c.error, "") << DumpWmf(c);
  // The 59 words are 9 of header, 35 of prologue, 12 for creating and selecting the initial pen
  // and 3 for the end record. The frame adds 8 + 4 + 8 + 4 + 4 = 28.
  EXPECT_EQ(c.header.sizeWords, 59u + 28u);
  // Two slots suffice: the initial pen sits in slot 0 and the frame's null pen in slot 1.
  EXPECT_EQ(c.header.objects, 2);
  // In bytes this is the 22-byte placeable header, then 59 and 28 words at two bytes each. The
  // size in the metafile header above leaves the 22 bytes out.
  EXPECT_EQ(c.fileBytes, 22u + 118u + 56u);
  ASSERT_EQ(c.records.size(), kPrologueRecords + 2 + kFrameRecords);
  EXPECT_EQ(c.Functions(),
            (std::vector<uint16_t>{wmf::kSetWindowExt, wmf::kSetWindowOrg, wmf::kSetRelAbs, wmf::kSetRop2,
                                   wmf::kSetPolyFillMode, wmf::kSetBkMode, wmf::kSetBkColor,
                                   wmf::kSetTextAlign, wmf::kCreatePenIndirect, wmf::kSelectObject,
                                   wmf::kCreatePenIndirect, wmf::kSelectObject, wmf::kPolyline,
                                   wmf::kSelectObject, wmf::kDeleteObject}));
  // Record parameters are stored last argument first, so the height comes before the width.
  EXPECT_EQ(c.records[0].params, (std::vector<uint16_t>{500, 1000}));
  // A colour takes two words, low word first: red and green in the first, blue in the second.
  EXPECT_EQ(c.records[6].params, (std::vector<uint16_t>{0xFFFF, 0x00FF}));  // white
  EXPECT_EQ(c.records[8].params, (std::vector<uint16_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(c.records[9].params, (std::vector<uint16_t>{0}));
  // A null pen draws through the placeable box's corners, so that players which fit
  // what is drawn into the box keep the page's proportions; then the initial pen again.
  EXPECT_EQ(c.records[10].params, (std::vector<uint16_t>{5, 0, 0, 0, 0}));
  EXPECT_EQ(c.records[11].params, (std::vector<uint16_t>{1}));
  // Two points, (-10, -5) and (1010, 505), the corners of the placeable box: for this page, a
  // hundredth of the width and height beyond the edges.
  EXPECT_EQ(c.records[12].params,
            (std::vector<uint16_t>{2, uint16_t(-10), uint16_t(-5), 1010, 505}));
  EXPECT_EQ(c.records[13].params, (std::vector<uint16_t>{0}));
  // Slot 1 is free again from here on, so the first object a drawing creates lands there.
  EXPECT_EQ(c.records[14].params, (std::vector<uint16_t>{1}));
}

// The flavour is matched without regard to case, and an unknown value behaves like none.
TEST(WmfWriter, PlaceableHeaderUnlessVentura) {
  const struct {
    const char* flavour;
    bool placeable;
  } cases[] = {{nullptr, true}, {"VENTURA", false}, {"ventura", false}, {"VenTura", false}, {"OTHER", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavour ? c.flavour : "(none)");
    // A new environment per case keeps one flavour from carrying over into the case that sets
    // none.
    FilterTestEnv env;
    if (c.flavour) env.Set(kWmfFlavourOption, c.flavour);
    const WmfContents file = WritePage(env, OpStream());
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.placeable, c.placeable);
    // The difference of 78 bytes is the 22-byte header plus the 56 bytes of frame records: a file
    // without the box has no frame either.
    EXPECT_EQ(file.fileBytes, c.placeable ? 196u : 118u);
  }
}

TEST(WmfWriter, PlaceableBoxAndChecksum) {
  FilterTestEnv env;
  const WmfContents c = WritePage(env, OpStream(), 1000, 500);
  ASSERT_TRUE(c.placeable);
  EXPECT_EQ(c.box.left, -10);
  EXPECT_EQ(c.box.top, -5);
  EXPECT_EQ(c.box.right, 1010);
  EXPECT_EQ(c.box.bottom, 505);
  // The pitch is a length in ten-thousandths of a millimetre, so an inch holds 254000 / 419 = 606
  // units.
  EXPECT_EQ(c.box.unitsPerInch, 606);
  // The checksum is worked out again from the decoded box, so it must belong to the values really
  // written and not to the page size.
  EXPECT_EQ(c.checksum, wmf::PlaceableChecksum(c.box));
}

// Follows slot numbers through three attribute changes. A new object is selected before the old
// one is deleted, since GDI must not lose an object that is in use; this is why the blue pen gets
// slot 2 while slot 1 is still held.
TEST(WmfWriter, SlotsStayLow) {
  FilterTestEnv env;
  OpStream s;
  s.Point(GraphicalOp::MoveTo, 0, 0);
  s.Colour(GraphicalOp::LineColor, {255, 0, 0}).Point(GraphicalOp::LineTo, 10, 10);
  s.Colour(GraphicalOp::FillColor, {0, 255, 0}).Poly(GraphicalOp::Polygon, {{0, 0}, {5, 0}, {5, 5}});
  s.Colour(GraphicalOp::LineColor, {0, 0, 255}).Point(GraphicalOp::LineTo, 20, 10);
  const WmfContents c = WritePage(env, s);
  std::vector<std::vector<uint16_t>> objectRecords;
  // Create records name no slot. The player gives the object the lowest free one, so the writer
  // has to keep the same count, and its choice shows in the select and delete records.
  for (const auto& r : Drawing(c)) {
    if (r.function == wmf::kSelectObject || r.function == wmf::kDeleteObject) {
      objectRecords.push_back({r.function, r.params[0]});
    }
  }
  // pen 1 (0 freed), brush 0, pen 2: the lowest free slot.
  EXPECT_EQ(objectRecords, (std::vector<std::vector<uint16_t>>{{wmf::kSelectObject, 1},
                                                               {wmf::kDeleteObject, 0},
                                                               {wmf::kSelectObject, 0},
                                                               {wmf::kSelectObject, 2},
                                                               {wmf::kDeleteObject, 1}}))
      << DumpWmf(c);
  // Five objects are created in all (initial pen, null pen, red pen, brush, blue pen), yet the
  // header states the highest number of slots in use, 0 to 2.
  EXPECT_EQ(c.header.objects, 3);
}

// A full table answers -1 and leaves the slots as they are; a released slot is handed out again.
TEST(WmfWriter, HandleTableFullAnswersNoSlot) {
  WmfHandleTable table;
  for (size_t i = 0; i < kWmfHandleSlots; ++i) ASSERT_EQ(AllocWmfHandle(&table), static_cast<int>(i));
  EXPECT_EQ(AllocWmfHandle(&table), -1);
  ReleaseWmfHandle(&table, 7);
  EXPECT_EQ(AllocWmfHandle(&table), 7);
  // The count is a high-water mark: releasing and refilling slot 7 does not raise it.
  EXPECT_EQ(table.objectCount, 1000);
}

TEST(WmfWriter, LineToRunsBecomePolylines) {
  // A record holds the current point and at most 59 more; the next run starts at the
  // last point of the one before.
  const struct {
    int lineTos;
    // With 60 LineTos the first record takes the start point and 59 more, and the second repeats
    // the 59th end point and adds the last one, hence {60, 2}. With 118 both records are full and
    // no remainder follows.
    std::vector<uint16_t> counts;
  } cases[] = {{1, {2}}, {59, {60}}, {60, {60, 2}}, {61, {60, 3}}, {118, {60, 60}}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.lineTos);
    FilterTestEnv env;
    OpStream s;
    s.Point(GraphicalOp::MoveTo, 5, 5);
    for (int i = 1; i <= t.lineTos; ++i) s.Point(GraphicalOp::LineTo, static_cast<int16_t>(5 + i), 5);
    // The MoveTo behind the run must not bring a record of its own; a further polyline would show
    // up in the counts.
    s.Point(GraphicalOp::MoveTo, 0, 0);
    const WmfContents c = WritePage(env, s);
    const auto lines = DrawnOf(c, wmf::kPolyline);
    std::vector<uint16_t> counts;
    for (const auto& line : lines) counts.push_back(line.params[0]);
    EXPECT_EQ(counts, t.counts) << DumpWmf(c);
    for (size_t i = 1; i < lines.size(); ++i) {
      // The points follow the count word, so the last x is the second word from the end. The y is
      // 5 throughout and is not compared.
      EXPECT_EQ(lines[i].params[1], lines[i - 1].params[lines[i - 1].params.size() - 2]);
    }
    EXPECT_EQ(lines.back().params[lines.back().params.size() - 2], 5 + t.lineTos);
  }
}

// A line whose end equals the current point leaves no polyline but a single pixel in the line
// colour. The colour comes first, 0x0201 and 0x0003 for {1, 2, 3}, then y and x.
TEST(WmfWriter, ZeroLengthLineToIsSetPixel) {
  FilterTestEnv env;
  OpStream s;
  s.Colour(GraphicalOp::LineColor, {1, 2, 3}).Point(GraphicalOp::MoveTo, 10, 10).Point(GraphicalOp::LineTo, 10, 10);
  const WmfContents c = WritePage(env, s);
  EXPECT_TRUE(DrawnOf(c, wmf::kPolyline).empty());
  const auto pixels = DrawnOf(c, wmf::kSetPixel);
  ASSERT_EQ(pixels.size(), 1u) << DumpWmf(c);
  EXPECT_EQ(pixels[0].params, (std::vector<uint16_t>{0x0201, 0x0003, 10, 10}));
}

// The first point is appended only where the last one differs from it: three distinct corners
// become 4 points, while the outlines that already end at their start keep 4 and 3.
TEST(WmfWriter, PolygonsAreClosed) {
  const struct {
    std::vector<engine::FormatPoint> points;
    uint16_t written;
  } cases[] = {{{{0, 0}, {10, 0}, {10, 10}}, 4}, {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, 4}, {{{1, 1}, {9, 9}, {1, 1}}, 3}};
  for (const auto& t : cases) {
    FilterTestEnv env;
    const WmfContents c = WritePage(env, OpStream().Poly(GraphicalOp::Polygon, t.points));
    const auto polygons = DrawnOf(c, wmf::kPolygon);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].params[0], t.written);
    // Point k has its x at word 1 + 2k, so the last of n points has it at 2n - 1; it must equal
    // the first x.
    EXPECT_EQ(polygons[0].params[2 * t.written - 1], polygons[0].params[1]);
  }
}

// Polygons between the begin and end operators are gathered into one PolyPolygon record. Its
// counts come from the polygons that arrived, so a declared 1 with two polygons still writes 2.
TEST(WmfWriter, PolygonSetsTakeTheirRealCounts) {
  const std::vector<engine::FormatPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<engine::FormatPoint> triangle = {{20, 0}, {30, 0}, {25, 9}};
  const struct {
    const char* name;
    uint16_t declared;
    bool closed;
  } cases[] = {{"as declared", 2, true}, {"more than declared", 1, true}, {"never closed", 2, false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    OpStream s;
    s.Word(GraphicalOp::BeginPolygonSet, t.declared);
    s.Poly(GraphicalOp::Polygon, square).Poly(GraphicalOp::Polygon, triangle);
    // Without the end operator the set is still open when the page closes, and it has to be
    // written all the same.
    if (t.closed) s.Add(engine::MakeOpWord(GraphicalOp::EndPolygonSet), {});
    const WmfContents c = WritePage(env, s);
    ASSERT_EQ(c.error, "") << DumpWmf(c);
    const auto sets = DrawnOf(c, wmf::kPolyPolygon);
    ASSERT_EQ(sets.size(), 1u);
    // Two polygons follow, and each has been closed with its first point: the square's 4 points
    // become 5, the triangle's 3 become 4.
    EXPECT_EQ((std::vector<uint16_t>(sets[0].params.begin(), sets[0].params.begin() + 3)),
              (std::vector<uint16_t>{2, 5, 4}));
    // Three count words, then 5 + 4 = 9 points of two words.
    EXPECT_EQ(sets[0].params.size(), 3u + 2 * 9);
    EXPECT_TRUE(DrawnOf(c, wmf::kPolygon).empty());
  }
}

// WMF ellipses are upright boxes, so a quarter turn (0x4000) is expressed by exchanging the radii.
// Radii 30 and 10 around (100, 200) give x from 90 to 110 and y from 170 to 230, written as
// bottom, right, top, left.
TEST(WmfWriter, RotatedEllipseSwapsRadii) {
  FilterTestEnv env;
  const WmfContents c =
      WritePage(env, OpStream().Add(engine::MakeOpWord(GraphicalOp::Ellipse), Payload({0x4000, 0, 30, 10, 100, 200})));
  const auto d = Drawing(c);
  ASSERT_EQ(Functions(d), (std::vector<uint16_t>{wmf::kMoveTo, wmf::kEllipse})) << DumpWmf(c);
  // The centre also becomes the current point, with y before x.
  EXPECT_EQ(d[0].params, (std::vector<uint16_t>{200, 100}));
  EXPECT_EQ(d[1].params, (std::vector<uint16_t>{230, 110, 170, 90}));
}

// The arc's centre is the current point (100, 100). From angle 0 to 0x4000 with radii 20 and 10 it
// runs from the right side to the top, which is a smaller y because the page's y points down.
TEST(WmfWriter, ArcFromTheCurrentPoint) {
  FilterTestEnv env;
  OpStream s;
  s.Point(GraphicalOp::MoveTo, 100, 100);
  s.Add(engine::MakeOpWord(GraphicalOp::Arc), Payload({0, 0, 0, 0x4000, 20, 10}));
  const WmfContents c = WritePage(env, s);
  const auto d = Drawing(c);
  ASSERT_EQ(Functions(d), (std::vector<uint16_t>{wmf::kMoveTo, wmf::kArc})) << DumpWmf(c);
  // end (100, 90), start (120, 100), box bottom 110, right 120, top 90, left 80
  EXPECT_EQ(d[1].params, (std::vector<uint16_t>{90, 100, 100, 120, 110, 120, 90, 80}));
}

// In opaque mode GDI fills the gaps of a dashed pen with the background colour. The mode is
// therefore made transparent before the line and set back after it, so that later records meet the
// mode the prologue chose.
TEST(WmfWriter, DashedPolylineLeavesGapsTransparent) {
  FilterTestEnv env;
  OpStream s;
  s.Word(GraphicalOp::LineStyle, engine::kLineDashes).Poly(GraphicalOp::Polyline, {{0, 0}, {50, 0}});
  const WmfContents c = WritePage(env, s);
  const auto d = Drawing(c);
  ASSERT_EQ(Functions(d), (std::vector<uint16_t>{wmf::kSetBkMode, wmf::kCreatePenIndirect, wmf::kSelectObject,
                                                 wmf::kDeleteObject, wmf::kPolyline, wmf::kSetBkMode}))
      << DumpWmf(c);
  EXPECT_EQ(d[0].params[0], 1);
  EXPECT_EQ(d[1].params[0], 1);  // dash
  EXPECT_EQ(d[5].params[0], 2);
}

// Empty text writes nothing, not even the colour or font it would have used. Other text first
// brings its position, colour and font, then the string.
TEST(WmfWriter, TextRecords) {
  FilterTestEnv env;
  engine::Payload empty, abc;
  ASSERT_EQ(engine::BuildText("", &empty), kOk);
  ASSERT_EQ(engine::BuildText("abc", &abc), kOk);
  {
    const WmfContents c = WritePage(env, OpStream().Add(engine::MakeOpWord(GraphicalOp::Text), empty));
    EXPECT_TRUE(Drawing(c).empty()) << DumpWmf(c);
  }
  OpStream s;
  s.Point(GraphicalOp::MoveTo, 40, 60).Add(engine::MakeOpWord(GraphicalOp::Text), abc);
  const WmfContents c = WritePage(env, s);
  const auto d = Drawing(c);
  // No DeleteObject follows the select, because this is the first font and there is no older one
  // to release.
  ASSERT_EQ(Functions(d), (std::vector<uint16_t>{wmf::kMoveTo, wmf::kSetTextColor, wmf::kCreateFontIndirect,
                                                 wmf::kSelectObject, wmf::kSetBkMode, wmf::kTextOut,
                                                 wmf::kSetBkMode}))
      << DumpWmf(c);
  // Five words of size, angle and weight, four words holding the byte-sized fields, and 16 words
  // for the 32-byte face name.
  EXPECT_EQ(d[2].params.size(), 25u);
  EXPECT_EQ(d[2].params[0], 15);
  // The count is in characters. An odd length is padded to a whole word, and the position follows
  // as y, then x.
  EXPECT_EQ(d[5].params, (std::vector<uint16_t>{3, 'a' | 'b' << 8, 'c', 60, 40}));
}

// A value of 0 gives opaque (2), 255 gives transparent (1), and another value such as 7 is passed
// over without a record.
TEST(WmfWriter, BackgroundModeValues) {
  const struct {
    uint16_t value;
    std::vector<uint16_t> modes;
  } cases[] = {{0, {2}}, {255, {1}}, {7, {}}};
  for (const auto& t : cases) {
    FilterTestEnv env;
    const WmfContents c = WritePage(env, OpStream().Word(GraphicalOp::BackgroundMode, t.value));
    std::vector<uint16_t> modes;
    // The first parameter of each drawn record is collected whatever its function, so a stray
    // record would spoil the comparison too.
    for (const auto& r : Drawing(c)) modes.push_back(r.params[0]);
    EXPECT_EQ(modes, t.modes) << t.value;
  }
}

// One run checks a line style and a fill style together. The style 0x1003 gives the same dotted
// pen as 3, so its high bits do not count.
TEST(WmfWriter, StylesMapToPensAndBrushes) {
  // line style -> pen style; fill style -> brush style and hatch
  const struct {
    uint16_t lineStyle, penStyle;
    uint16_t fillStyle, brushStyle, hatch;
  } cases[] = {{3, 2, 1, 1, 0}, {5, 3, 2, 2, 4}, {6, 4, 3, 2, 2}, {4, 1, 4, 2, 3},
               {7, 1, 5, 2, 5}, {2, 1, 6, 2, 1}, {1, 1, 7, 2, 0}, {0x1003, 2, 8, 2, 4}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.fillStyle);
    FilterTestEnv env;
    OpStream s;
    s.Word(GraphicalOp::LineStyle, t.lineStyle).Word(GraphicalOp::FillStyle, t.fillStyle);
    s.Colour(GraphicalOp::FillColor, {1, 1, 1}).Poly(GraphicalOp::Polygon, {{0, 0}, {9, 0}, {9, 9}});
    const WmfContents c = WritePage(env, s);
    const auto pens = DrawnOf(c, wmf::kCreatePenIndirect);
    const auto brushes = DrawnOf(c, wmf::kCreateBrushIndirect);
    ASSERT_EQ(pens.size(), 1u) << DumpWmf(c);
    // Fill style and fill colour were set one after the other, yet one brush is made: the writer
    // waits until a shape needs it.
    ASSERT_EQ(brushes.size(), 1u);
    EXPECT_EQ(pens[0].params[0], t.penStyle);
    EXPECT_EQ(brushes[0].params[0], t.brushStyle);
    // The hatch follows the style word and the two colour words.
    EXPECT_EQ(brushes[0].params[3], t.hatch);
  }
}

// Invisible lines replace the pen's style by the null pen (5) without forgetting the line style
// set earlier, so making lines visible again needs no new LineStyle.
TEST(WmfWriter, HiddenEdgesUseTheNullPen) {
  FilterTestEnv env;
  OpStream s;
  s.Word(GraphicalOp::LineStyle, engine::kLineDots).Word(GraphicalOp::LineVisibility, engine::kLinesInvisible);
  s.Poly(GraphicalOp::Polygon, {{0, 0}, {9, 0}, {9, 9}});
  s.Word(GraphicalOp::LineVisibility, engine::kLinesVisible).Poly(GraphicalOp::Polygon, {{0, 0}, {9, 0}, {9, 9}});
  const WmfContents c = WritePage(env, s);
  const auto pens = DrawnOf(c, wmf::kCreatePenIndirect);
  ASSERT_EQ(pens.size(), 2u) << DumpWmf(c);
  EXPECT_EQ(pens[0].params[0], 5);
  EXPECT_EQ(pens[1].params[0], 2);  // the dotted style comes back
}

// A known font id selects its face; an id that nothing defines, here 999, falls back to Arial.
TEST(WmfWriter, FontsFromIdsAndTheFontList) {
  const struct {
    int16_t id;
    std::string face;
  } cases[] = {{3, "Courier"}, {14, "Symbol"}, {999, "Arial"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.id);
    FilterTestEnv env;
    engine::Payload text;
    ASSERT_EQ(engine::BuildText("x", &text), kOk);
    OpStream s;
    s.Word(GraphicalOp::SelectFont, static_cast<uint16_t>(t.id));
    s.Word(GraphicalOp::TextAngle, 0x4000).Add(engine::MakeOpWord(GraphicalOp::Text), text);
    const WmfContents c = WritePage(env, s);
    const auto fonts = DrawnOf(c, wmf::kCreateFontIndirect);
    ASSERT_EQ(fonts.size(), 1u) << DumpWmf(c);
    std::string face;
    // The face name fills words 9 to 24, two characters to a word with the low byte first; zero
    // bytes are padding and are skipped.
    for (size_t i = 9; i < 25; ++i) {
      for (int b = 0; b < 2; ++b) {
        const char ch = static_cast<char>(fonts[0].params[i] >> (8 * b));
        if (ch) face += ch;
      }
    }
    // A prefix is enough here, so a longer face name that starts with the expected one passes.
    EXPECT_EQ(face.substr(0, t.face.size()), t.face);
    EXPECT_EQ(fonts[0].params[2], 900);  // escapement in tenths of a degree
    EXPECT_EQ(fonts[0].params[3], 900);
  }
}

// For a height of 36 the face's own width is 16.2, so 16 and even 15 are written as 0, while 8 and
// 30 stay. For a height of 100, 45 becomes 0 and 60 stays.
TEST(WmfWriter, TheFacesOwnWidthIsWrittenAsZero) {
  // Players that scale glyphs by the record's width draw a width of 0.45 height at half
  // the face's width; a width within rounding of it is written as 0, others as given.
  const struct {
    int16_t width, height;
    uint16_t written;
  } cases[] = {{16, 36, 0}, {15, 36, 0}, {5, 12, 0}, {30, 36, 30}, {8, 36, 8}, {45, 100, 0}, {60, 100, 60}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.width << " x " << t.height);
    FilterTestEnv env;
    engine::Payload text;
    ASSERT_EQ(engine::BuildText("x", &text), kOk);
    OpStream s;
    s.Point(GraphicalOp::CharSize, t.width, t.height).Add(engine::MakeOpWord(GraphicalOp::Text), text);
    const WmfContents c = WritePage(env, s);
    const auto fonts = DrawnOf(c, wmf::kCreateFontIndirect);
    ASSERT_EQ(fonts.size(), 1u) << DumpWmf(c);
    EXPECT_EQ(fonts[0].params[0], static_cast<uint16_t>(t.height));
    EXPECT_EQ(fonts[0].params[1], t.written);
  }
}

// GDI has no transparent index, so the band is drawn twice: a mask with SRCAND, which keeps the
// page under white and clears it under black, then the colours with SRCPAINT.
TEST(WmfWriter, TransparentIndexWritesMaskThenColours) {
  FilterTestEnv env;
  testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
  run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderVectorWithBands;
  ASSERT_EQ(run.Open(100, 100, 1), kOk);
  engine::Payload transparent;
  ASSERT_EQ(engine::BuildIndexTransparency({0, engine::kIndexTransparent}, &transparent), kOk);
  // The transparency operator goes before the band, because it describes the indices of the band
  // that follows.
  ASSERT_EQ(run.PushItems({{engine::MakeOpWord(GraphicalOp::IndexTransparency), transparent},
                          {engine::MakeOpWord(GraphicalOp::PackedBand), Band(16, 1)}}),
            kOk);
  ASSERT_EQ(run.Close(), kOk);
  const WmfContents c = testkit::DecodeWmf(run.bytes());
  const auto dibs = DrawnOf(c, wmf::kStretchDib);
  ASSERT_EQ(dibs.size(), 2u) << DumpWmf(c);
  // The raster operation is a 32-bit value stored low word first.
  EXPECT_EQ(dibs[0].params[0] | dibs[0].params[1] << 16, 0x008800C6);
  EXPECT_EQ(dibs[1].params[0] | dibs[1].params[1] << 16, 0x00EE0086);
  // mask: white at index 0, black at 1; then the real table
  EXPECT_EQ((std::vector<uint16_t>(dibs[0].params.begin() + 31, dibs[0].params.begin() + 35)),
            (std::vector<uint16_t>{0xFFFF, 0x00FF, 0, 0}));
}

// Runs alternate between set and clear, and each row starts with a set run. The run of 1000 is cut
// to the 8 pixels of row 1, which fills the picture, and the three runs of 5 are dropped.
TEST(WmfWriter, FillPatternRunsAreBounded) {
  FilterTestEnv env;
  engine::Payload pattern;
  // 2 rows of 8: a run far longer than a row, then more runs than the picture holds.
  const int16_t runs[] = {3, 2, 3, 1000, 5, 5, 5};
  ASSERT_EQ(engine::BuildFillPattern(2, 8, runs, &pattern), kOk);
  const WmfContents c = WritePage(env, OpStream().Add(engine::MakeOpWord(GraphicalOp::FillPattern), pattern));
  const auto brushes = DrawnOf(c, wmf::kDibCreatePatternBrush);
  ASSERT_EQ(brushes.size(), 1u) << DumpWmf(c);
  const auto& p = brushes[0].params;
  // Two leading words, the 20-word bitmap header, two colours of two words and two rows of four
  // bytes. The rows thus begin at words 26 and 28.
  ASSERT_EQ(p.size(), 2u + 20 + 4 + 4);
  // row 0: 111 00 111, row 1: all set; inverted.
  EXPECT_EQ(p[26] & 0xFF, 0x18);
  EXPECT_EQ(p[28] & 0xFF, 0x00);
}

// DIB rows are padded to 4 bytes: 17 pixels of one bit need 3 bytes and take 4, 33 need 5 and take
// 8.
TEST(WmfWriter, BandRowsAreRealignedTo32Bits) {
  const struct {
    uint16_t width;
    // Two rows of this many bytes are also this many words, so the value enters the size check
    // below unscaled.
    uint32_t dibRowBytes;
  } cases[] = {{17, 4}, {33, 8}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.width);
    FilterTestEnv env;
    testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
    run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderVectorWithBands;
    ASSERT_EQ(run.Open(100, 100, 1), kOk);
    ASSERT_EQ(run.PushItems({{engine::MakeOpWord(GraphicalOp::PackedBand), Band(t.width, 2)}}), kOk);
    ASSERT_EQ(run.Close(), kOk);
    const WmfContents c = testkit::DecodeWmf(run.bytes());
    ASSERT_EQ(c.error, "") << DumpWmf(c);
    EXPECT_EQ(DrawnOf(c, wmf::kCreatePalette).size(), 1u);
    const auto dibs = DrawnOf(c, wmf::kStretchDib);
    ASSERT_EQ(dibs.size(), 1u);
    // rop, usage, 8 geometry words, 20 header words, 2 colours, the rows
    EXPECT_EQ(dibs[0].params.size(), 2u + 1 + 8 + 20 + 4 + t.dibRowBytes);
    // The bitmap header starts at word 11 behind operation, usage and geometry. Its size, width
    // and height take two words each and the planes one, which puts the bit count at 7.
    EXPECT_EQ(dibs[0].params[11 + 7], 1);  // bit count
  }
}

TEST(WmfWriter, RasterSourceGoesToTheDibDestinationForOneOpen) {
  FilterTestEnv env;
  // A copy is opened, since OpenWmfWriter changes the function pointers of the driver it is given.
  // The shared wmfWriterDriver has to keep its own, which is checked at the end.
  engine::FilterDriver self = wmfWriterDriver;
  testkit::HandExport probe(env, wmfWriterDriver, "BMP", "WMF");
  // HandExport's Open is not called here, so both headers get their size and depth by hand.
  probe.src()->width = probe.dst()->width = 16;
  probe.src()->height = probe.dst()->height = 4;
  probe.src()->bitsPerPixel = probe.dst()->bitsPerPixel = 1;
  ASSERT_EQ(OpenWmfWriter(probe.src(), probe.dst(), &self), kOk);
  EXPECT_EQ(self.process, &WriteDibRows);
  EXPECT_EQ(std::string(probe.dst()->tag), "WMF");
  // Closing goes through the copy's pointer, because the raster path puts its own close function
  // there along with its own process function.
  ASSERT_EQ(self.close(probe.dst()), kOk);
  probe.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
  // A second open of the same copy must put the record writer back; a choice left from the raster
  // open would send vector operators to WriteDibRows.
  ASSERT_EQ(OpenWmfWriter(probe.src(), probe.dst(), &self), kOk);
  EXPECT_EQ(self.process, &WriteWmfRecords);
  EXPECT_EQ(self.close, &CloseWmfWriter);
  EXPECT_EQ(wmfWriterDriver.process, &WriteWmfRecords);
  ASSERT_EQ(self.close(probe.dst()), kOk);
}

TEST(WmfWriter, RasterExportIsOneStretchDib) {
  FilterTestEnv env;
  const testkit::Image image = testkit::BilevelImage(16, 4, [](int32_t x, int32_t y) { return (x + y) % 3 == 0; });
  const testkit::Bytes bytes = testkit::WriteToBytes(env, "WMF", image);
  const WmfContents c = testkit::DecodeWmf(bytes);
  ASSERT_EQ(c.error, "") << DumpWmf(c);
  EXPECT_FALSE(c.placeable);
  // The whole record list is searched, since a raster file does not have the lead that Drawing
  // skips.
  EXPECT_EQ(c.Of(wmf::kStretchDib).size(), 1u);
}

// A limit of 50 bytes runs out in the prologue records. One of 250 lies beyond the 190 bytes
// before the drawing, among the 16-byte polylines. Open succeeds in both cases, and the error
// comes out of pushing the items.
TEST(WmfWriter, WriteFailuresEndThePage) {
  const struct {
    size_t limit;
    Result code;
  } cases[] = {{50, kErrShortWrite}, {250, kErrWrite}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.limit);
    FilterTestEnv env;
    testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch, t.limit);
    run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
    ASSERT_EQ(run.Open(100, 100), kOk);
    OpStream s;
    for (int i = 0; i < 20; ++i) s.Poly(GraphicalOp::Polyline, {{0, 0}, {50, static_cast<double>(i)}});
    EXPECT_EQ(run.PushItems(s.items()), t.code);
  }
}

// A progress callback that returns non-zero ends the page with the user-abort code on the next
// push.
TEST(WmfWriter, AbortEndsThePage) {
  FilterTestEnv env;
  testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
  run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
  ASSERT_EQ(run.Open(100, 100), kOk);
  run.dst()->progress = [](engine::ConversionStatus*) { return 1; };
  EXPECT_EQ(run.PushItems(OpStream().Point(GraphicalOp::MoveTo, 1, 1).items()), kErrUserAbort);
}

}  // namespace
}  // namespace krpls::formats
