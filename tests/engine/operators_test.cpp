/*
 * Exercises the operator codec in both directions: Build functions turn records into payload
 * bytes, and Read functions turn those bytes back into records. An operator word carries the
 * operator number in its low bits and the point format in its top four, so calls whose layout
 * depends on the format take the word or the format beside the payload. CheckOpPayload and
 * NeededPayloadBytes are held against the same built payloads, then damaged ones must be refused.
 * A successful build replaces what the payload held, which lets one variable serve many builds
 * within a test. The last test covers lists of declared operators, which are matched on the whole
 * word. The tests share no state and can run in any order.
 */
#include "engine/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace krpls::engine {
namespace {

using Op = GraphicalOp;

// Runs a builder and hands back its payload, so that a table row can build its bytes in place. It
// uses EXPECT_EQ because ASSERT_EQ returns without a value and is therefore refused in a function
// that returns one. A failed build is reported, but the payload is still returned and the test
// goes on.
Payload Must(const std::function<Result(Payload*)>& build) {
  Payload p;
  EXPECT_EQ(build(&p), kOk);
  return p;
}

// Pins the number behind each format, since payload sizes and operator words in the later tests
// are worked out from these values.
TEST(Operators, PointBytesOfEveryFormat) {
  // Formats 8 to 13 are formats 0 to 5 with a third coordinate, so each size grows by half: 4
  // becomes 6, 8 becomes 12 and 16 becomes 24. The zeros at 6, 7, 14 and 15 mark numbers that are
  // not formats.
  const size_t expected[16] = {4, 8, 8, 8, 16, 8, 0, 0, 6, 12, 12, 12, 24, 12, 0, 0};
  for (uint8_t f = 0; f < 16; ++f) {
    SCOPED_TRACE("format " + std::to_string(f));
    EXPECT_EQ(PointBytes(f), expected[f]);
    EXPECT_EQ(IsThreeDimensional(f), f >= 8);
  }
  // The format is shifted up by 12 bits: format 3 with operator 17 gives 0x3000 + 0x11 = 0x3011.
  // The next checks take 0xB003 apart the same way, into format 11 and operator 3.
  EXPECT_EQ(MakeOpWord(Op::LineWidth, kFormatF32), 0x3011);
  EXPECT_EQ(OpNumber(0xB003), 3);
  EXPECT_EQ(OpFormat(0xB003), kFormatF32x3);
  // IsOp looks at the operator number alone, so a MoveTo in format 11 still counts as MoveTo.
  EXPECT_TRUE(IsOp(0xB001, Op::MoveTo));
}

// Every operator of the vocabulary as producers write it: payload length, and the
// payload refused once it loses its last byte wherever the operator needs that byte.
TEST(Operators, ByteCountsOfEveryOperator) {
  // The points carry a z, yet format 0 writes only x and y. Three of them therefore add 4 * 3
  // bytes to a polygon in format 0 and 12 * 3 in format 11.
  const std::array<FormatPoint, 3> three = {FormatPoint(1, 2, 3), FormatPoint(4, 5, 6),
                                            FormatPoint(7, 8, 9)};
  // The mesh case has 2 rows of 3 vertices, and the builder refuses a vertex list that does not
  // match that product.
  const std::vector<FormatPoint> six(6, FormatPoint(1, 1, 1));
  const PageGeometry page{100, 200, -1, 2};
  // A screen of 2 x 3 cells takes two bytes for each cell, hence 12.
  const std::vector<uint8_t> cells(12, 'x');
  // Three runs give a fill pattern entry count of 4, because the count includes itself. With the
  // two words before it, the payload is 2 * (2 + 4) = 12 bytes.
  const int16_t runs[] = {2, 3, 1};
  const Rgb colors[] = {{1, 2, 3}, {4, 5, 6}};
  // One row pairs an operator word with a built payload and the length worked out by hand from its
  // layout. The lengths are written as head plus items, such as 10 + 4 * 3, so that a changed
  // layout shows which part moved.
  struct Case {
    std::string label;
    uint16_t opWord;
    Payload payload;
    size_t bytes;
    // True where the last byte is required. It is false for payloads that are empty, that end in a
    // NUL the reader can do without, or that end in a palette colour which may be partial.
    bool shortFails;
  };
  // These helpers build at once, while the table is being initialised, so a builder that fails is
  // reported before the loop below starts and without a case label.
  auto word = [](Op op, uint16_t v) {
    return Must([=](Payload* p) { return BuildWord(op, v, p); });
  };
  auto color = [](Op op) { return Must([=](Payload* p) { return BuildColor(op, {9, 8, 7}, p); }); };
  auto empty = [](Op op) { return Must([=](Payload* p) { return BuildEmpty(op, p); }); };
  // The same point goes to 2-D and 3-D formats: format 0 writes 4 bytes and drops z, while format
  // 11 writes all three reals in 12 bytes.
  auto point = [](Op op, uint8_t f) {
    return Must([=](Payload* p) { return BuildPointOp(op, f, {1, 2, 3}, p); });
  };
  // The format defaults to 0, which is also what operators without points use here.
  auto w = [](Op op, uint8_t f = 0) { return MakeOpWord(op, f); };
  const Case cases[] = {
      {"End", w(Op::End), empty(Op::End), 0, false},
      {"MoveTo", w(Op::MoveTo), point(Op::MoveTo, 0), 4, true},
      {"MoveTo 3-D reals", w(Op::MoveTo, 11), point(Op::MoveTo, 11), 12, true},
      {"LineTo", w(Op::LineTo), point(Op::LineTo, 0), 4, true},
      {"LineTo 3-D reals", w(Op::LineTo, 11), point(Op::LineTo, 11), 12, true},
      {"Polygon", w(Op::Polygon),
       Must([&](Payload* p) { return BuildPoly(Op::Polygon, 0, three, p); }), 10 + 4 * 3, true},
      {"Polygon 3-D reals", w(Op::Polygon, 11),
       Must([&](Payload* p) { return BuildPoly(Op::Polygon, 11, three, p); }), 26 + 12 * 3, true},
      {"Polyline", w(Op::Polyline),
       Must([&](Payload* p) { return BuildPoly(Op::Polyline, 0, std::span(three).first(2), p); }),
       10 + 4 * 2, true},
      {"Pie", w(Op::Pie), Must([](Payload* p) { return BuildPie(0, {}, p); }), 16, true},
      {"ClipRect", w(Op::ClipRect), Must([](Payload* p) { return BuildClipRect(0, {}, p); }), 8,
       true},
      {"Arc", w(Op::Arc), Must([](Payload* p) { return BuildArc(0, {}, p); }), 12, true},
      {"CharSize", w(Op::CharSize), point(Op::CharSize, 0), 4, true},
      {"CharSize reals", w(Op::CharSize, 3), point(Op::CharSize, 3), 8, true},
      {"ExtrudedQuad", w(Op::ExtrudedQuad, 11),
       Must([](Payload* p) { return BuildExtrudedQuad(11, {}, p); }), 56, true},
      {"ExtrudedArc", w(Op::ExtrudedArc, 11),
       Must([](Payload* p) { return BuildExtrudedArc(11, {}, p); }), 36, true},
      {"WidePolyline", w(Op::WidePolyline, 11),
       Must([&](Payload* p) { return BuildWidePolyline(11, {}, std::span(three).first(2), p); }),
       44 + 12 * 2, true},
      {"PolygonMesh", w(Op::PolygonMesh, 11),
       Must([&](Payload* p) { return BuildPolygonMesh(11, 2, 3, kMeshRowsClosed, six, p); }),
       6 + 12 * 2 * 3, true},
      {"Text", w(Op::Text), Must([](Payload* p) { return BuildText("abc", p); }), 4, false},
      {"SelectFont", w(Op::SelectFont), word(Op::SelectFont, uint16_t(-1)), 2, true},
      {"PenColorIndex", w(Op::PenColorIndex), word(Op::PenColorIndex, 3), 2, true},
      {"LineWidth", w(Op::LineWidth), Must([](Payload* p) { return BuildLineWidth(0, 3, p); }), 2,
       true},
      {"LineWidth real", w(Op::LineWidth, 3),
       Must([](Payload* p) { return BuildLineWidth(3, 0.5, p); }), 4, true},
      {"Nop", w(Op::Nop), empty(Op::Nop), 0, false},
      {"CubicCurve", w(Op::CubicCurve), Must([](Payload* p) { return BuildCubicCurve(0, {}, p); }),
       16, true},
      {"EndPage", w(Op::EndPage), Must([](Payload* p) { return BuildEndPage(nullptr, p); }), 0,
       false},
      {"EndPage with geometry", w(Op::EndPage),
       Must([&](Payload* p) { return BuildEndPage(&page, p); }), 8, true},
      {"Palette", w(Op::Palette), Must([&](Payload* p) { return BuildPalette(colors, p); }), 6,
       false},
      {"TextAngle", w(Op::TextAngle), word(Op::TextAngle, 0x4000), 2, true},
      {"CharUpAngle", w(Op::CharUpAngle), word(Op::CharUpAngle, 0), 2, true},
      {"CharOrientation", w(Op::CharOrientation), word(Op::CharOrientation, 0), 2, true},
      {"LineStyle", w(Op::LineStyle), word(Op::LineStyle, kLineDashDot), 2, true},
      {"LineColor", w(Op::LineColor), color(Op::LineColor), 3, true},
      {"FillStyle", w(Op::FillStyle), word(Op::FillStyle, kFillHollow), 2, true},
      {"FillColorIndex", w(Op::FillColorIndex), word(Op::FillColorIndex, 1), 2, true},
      {"BeginPolygonSet", w(Op::BeginPolygonSet), word(Op::BeginPolygonSet, 0), 2, true},
      {"EndPolygonSet", w(Op::EndPolygonSet), empty(Op::EndPolygonSet), 0, false},
      {"FillColor", w(Op::FillColor), color(Op::FillColor), 3, true},
      {"RasterPitch", w(Op::RasterPitch), Must([](Payload* p) {
         return BuildRasterPitch({300, 300}, p);
       }),
       4, true},
      {"TextAlign", w(Op::TextAlign), Must([](Payload* p) { return BuildTextAlign({}, p); }), 6,
       true},
      {"DefineSubPicture", w(Op::DefineSubPicture), Must([](Payload* p) {
         // The head is 12 bytes, followed by the two letters of the name and a NUL. Without the
         // NUL the name simply ends with the payload, so the shortened form is still accepted.
         return BuildDefineSubPicture({0, 0, 0, "AB"}, p);
       }),
       12 + 2 + 1, false},
      {"EndSubPicture", w(Op::EndSubPicture), empty(Op::EndSubPicture), 0, false},
      {"CallSubPicture", w(Op::CallSubPicture),
       Must([](Payload* p) { return BuildCallSubPicture({.name = "AB"}, p); }), 26 + 2 + 1, false},
      {"PolyMarker", w(Op::PolyMarker),
       Must([&](Payload* p) { return BuildPolyMarker(0, 3, 0, std::span(three).first(2), p); }),
       14 + 4 * 2, true},
      {"MarkerSize", w(Op::MarkerSize), word(Op::MarkerSize, 5), 2, true},
      {"Marker", w(Op::Marker), Must([](Payload* p) {
         return BuildMarker({2, 1}, p);
       }),
       4, true},
      {"ViewParameters3D", w(Op::ViewParameters3D),
       Must([](Payload* p) { return BuildViewParameters3D({}, p); }), 74, true},
      {"FillPattern", w(Op::FillPattern),
       Must([&](Payload* p) { return BuildFillPattern(1, 6, runs, p); }), 2 * (2 + 4), true},
      {"LineVisibility", w(Op::LineVisibility), word(Op::LineVisibility, kLinesInvisible), 2, true},
      {"BackgroundColorIndex", w(Op::BackgroundColorIndex), word(Op::BackgroundColorIndex, 0), 2,
       true},
      {"BackgroundColor", w(Op::BackgroundColor), color(Op::BackgroundColor), 3, true},
      {"BackgroundMode", w(Op::BackgroundMode), word(Op::BackgroundMode, 255), 2, true},
      {"TextScreen", w(Op::TextScreen), Must([&](Payload* p) {
         // Three header words come before the six two-byte cells, which makes 2 * (3 + 6) = 18
         // bytes.
         return BuildTextScreen({2, 3, kTextScreenMonochrome, cells}, p);
       }),
       2 * (3 + 6), true},
      {"IndexTransparency", w(Op::IndexTransparency), Must([](Payload* p) {
         return BuildIndexTransparency({4, kIndexTransparent}, p);
       }),
       4, true},
      {"QuadraticCurve", w(Op::QuadraticCurve),
       Must([](Payload* p) { return BuildQuadraticCurve(0, {}, p); }), 12, true},
      {"Ellipse", w(Op::Ellipse), Must([](Payload* p) { return BuildEllipse(0, {}, p); }), 12,
       true},
      {"PageBackground", w(Op::PageBackground), color(Op::PageBackground), 3, true},
  };
  // The checks are EXPECT rather than ASSERT, so one wrong operator does not hide the results of
  // the rows after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.payload.size(), c.bytes);
    EXPECT_EQ(CheckOpPayload(c.opWord, c.payload), kOk);
    // Starts at a value that no row expects, so a call that returned kOk without storing a length
    // would fail the comparison below.
    size_t needed = 99;
    EXPECT_EQ(NeededPayloadBytes(c.opWord, c.payload, &needed), kOk);
    if (c.shortFails) {
      // Compared only where the whole payload is required. For the other rows the test asks just
      // that the call succeeds, since their tail is optional and the needed length may be less
      // than the built one.
      EXPECT_EQ(needed, c.bytes);
      EXPECT_EQ(CheckOpPayload(c.opWord, PayloadView(c.payload).first(c.bytes - 1)), kErrInvalidOp);
    } else if (c.bytes > 0) {
      // The guard on the byte count matters: for an empty payload, bytes - 1 would wrap around to
      // a huge size and first() would be called out of range. For the text "abc" this passes the
      // three letters without their NUL.
      EXPECT_EQ(CheckOpPayload(c.opWord, PayloadView(c.payload).first(c.bytes - 1)), kOk);
    }
  }
}

// Follows the bounding box that the polygon builders work out themselves; callers pass points
// only.
TEST(Operators, PolygonBoxesAndPoints) {
  // Producers accumulate the box from 32000 / -32000: an empty polygon keeps it.
  Payload payload;
  // With no points nothing narrows the starting box, so its minimum stays above its maximum. Code
  // that uses the box of a polygon must allow for this inverted form.
  ASSERT_EQ(BuildPoly(Op::Polygon, 0, {}, &payload), kOk);
  PolyRecord poly;
  ASSERT_EQ(ReadPoly(MakeOpWord(Op::Polygon), payload, &poly), kOk);
  EXPECT_EQ(poly.boxMin, FormatPoint(32000, 32000));
  EXPECT_EQ(poly.boxMax, FormatPoint(-32000, -32000));
  EXPECT_TRUE(poly.points.empty());

  // No single point is the smallest or largest on both axes, so the box has to be gathered for x
  // and y separately: the minimum (-3, -5) takes its x from the second point and its y from the
  // first.
  const std::vector<FormatPoint> points = {{10, -5}, {-3, 40}, {7, 7}};
  ASSERT_EQ(BuildPoly(Op::Polyline, 0, points, &payload), kOk);
  // Little-endian words: the count 3, the box minimum -3 (0xFFFD) and -5 (0xFFFB), the box maximum
  // 10 and 40, then the x of the first point. This fixes the byte order, which a round trip alone
  // would not reveal.
  const std::vector<uint8_t> head = {3, 0, 0xFD, 0xFF, 0xFB, 0xFF, 10, 0, 40, 0, 10, 0};
  EXPECT_EQ(Payload(payload.begin(), payload.begin() + 12), head);
  ASSERT_EQ(ReadPoly(MakeOpWord(Op::Polyline), payload, &poly), kOk);
  EXPECT_EQ(poly.boxMin, FormatPoint(-3, -5));
  EXPECT_EQ(poly.boxMax, FormatPoint(10, 40));
  // An ASSERT, because the next line indexes the points and would read out of range if fewer had
  // come back.
  ASSERT_EQ(poly.points.size(), 3u);
  EXPECT_EQ(poly.points[1], FormatPoint(-3, 40));

  // Three-dimensional reals carry z; a 2-D point reads with z = 0.
  const std::vector<FormatPoint> spatial = {{1.5, 2, -3}, {0, 0, 8}};
  ASSERT_EQ(BuildPoly(Op::Polygon, kFormatF32x3, spatial, &payload), kOk);
  ASSERT_EQ(ReadPoly(MakeOpWord(Op::Polygon, kFormatF32x3), payload, &poly), kOk);
  // The z axis takes part in the box as well: -3 comes from the first point and 8 from the second,
  // while the x and y minimum comes from the second.
  EXPECT_EQ(poly.boxMin, FormatPoint(0, 0, -3));
  EXPECT_EQ(poly.boxMax, FormatPoint(1.5, 2, 8));
  EXPECT_EQ(poly.points[0], spatial[0]);
  // The z of 9 is given on purpose: a 2-D format does not store it, so it comes back as 0 and not
  // as 9.
  ASSERT_EQ(BuildPointOp(Op::MoveTo, kFormatI32, {7, 8, 9}, &payload), kOk);
  FormatPoint p;
  ASSERT_EQ(ReadPointOp(MakeOpWord(Op::MoveTo, kFormatI32), payload, &p), kOk);
  EXPECT_EQ(p, FormatPoint(7, 8, 0));

  PolyMarkerRecord markers;
  // A marker list has the points of a polyline and a head that is 4 bytes longer, 14 instead of
  // 10. The value 0xBEEF has its top bit set, so it would come back negative if it were read as a
  // signed word.
  ASSERT_EQ(BuildPolyMarker(0, 4, 0xBEEF, points, &payload), kOk);
  ASSERT_EQ(ReadPolyMarker(MakeOpWord(Op::PolyMarker), payload, &markers), kOk);
  EXPECT_EQ(markers.shape, 4);
  EXPECT_EQ(markers.second, 0xBEEF);
  EXPECT_EQ(markers.points[2], FormatPoint(7, 7));
}

// Probes the edges of each number type, where a conversion must round, refuse or keep the value
// exactly.
TEST(Operators, PointValuesInEachNumberType) {
  struct Case {
    std::string label;
    uint8_t format;
    double in;
    Result result;
    // Only compared when the build succeeds; for refused values the 0 is a filler.
    double out;
  };
  // The limits come in pairs around the last value that fits: 32767 is stored and 32768 refused,
  // -2147483648 is stored and 2147483648 refused. The real inputs 0.25 and -1.5 are exact in 32
  // bits, so they can be compared without a tolerance, while 0.1 survives only because f64 keeps
  // the whole double.
  const Case cases[] = {
      {"i16 rounds half away from zero", kFormatI16, 2.5, kOk, 3},
      {"i16 negative half", kFormatI16, -2.5, kOk, -3},
      {"i16 top", kFormatI16, 32767, kOk, 32767},
      {"i16 too big", kFormatI16, 32768, kErrValueOutOfBounds, 0},
      {"i16 not a number", kFormatI16, std::nan(""), kErrValueOutOfBounds, 0},
      {"i32", kFormatI32, -2147483648.0, kOk, -2147483648.0},
      {"i32 too big", kFormatI32, 2147483648.0, kErrValueOutOfBounds, 0},
      {"raw bit pattern", kFormatRaw32, 4294967295.0, kOk, 4294967295.0},
      {"f32", kFormatF32, 0.25, kOk, 0.25},
      {"f32 overflow", kFormatF32, 1e300, kErrValueOutOfBounds, 0},
      {"f64 exact", kFormatF64, 0.1, kOk, 0.1},
      {"normalised f32", kFormatNormF32, -1.5, kOk, -1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Begins with two stray bytes, so the test can tell that a failed build empties the payload
    // and does not leave old content behind.
    Payload payload = {1, 2};
    ASSERT_EQ(BuildPointOp(Op::LineTo, c.format, {c.in, 0}, &payload), c.result);
    if (c.result != kOk) {
      EXPECT_TRUE(payload.empty());
      // There are no bytes to read back after a refusal, so the round trip below is skipped.
      continue;
    }
    FormatPoint p;
    ASSERT_EQ(ReadPointOp(MakeOpWord(Op::LineTo, c.format), payload, &p), kOk);
    EXPECT_EQ(p.x, c.out);
  }

  // Formats 6, 7, 14 and 15 are none: building and reading their points fail.
  for (uint8_t f : {6, 7, 14, 15}) {
    SCOPED_TRACE("format " + std::to_string(f));
    Payload payload;
    EXPECT_EQ(BuildPointOp(Op::MoveTo, f, {}, &payload), kErrInvalidOp);
    FormatPoint p;
    // 32 bytes are more than the largest point, 24 bytes, so the refusal must come from the format
    // and not from a short payload.
    const Payload bytes(32, 0);
    EXPECT_EQ(ReadPointOp(MakeOpWord(Op::MoveTo, f), bytes, &p), kErrInvalidOp);
    EXPECT_EQ(CheckOpPayload(MakeOpWord(Op::Polygon, f), bytes), kErrInvalidOp);
    // Non-point operators keep their layout whatever the top bits say.
    EXPECT_EQ(CheckOpPayload(MakeOpWord(Op::PenColorIndex, f), bytes), kOk);
  }
}

// Feeds payloads whose counts or lengths contradict their bytes, first to the checker and then to
// the readers, which must agree with it.
TEST(Operators, DamagedPayloadsAreRefused) {
  Payload polygon;
  const std::vector<FormatPoint> points = {{1, 1}, {2, 2}, {3, 3}};
  ASSERT_EQ(BuildPoly(Op::Polygon, 0, points, &polygon), kOk);
  Payload overCounted = polygon;
  // The low byte of the count now claims four points, which need 10 + 4 * 4 = 26 bytes, while the
  // payload still holds the 22 bytes of three.
  overCounted[0] = 4;
  Payload mesh;
  ASSERT_EQ(BuildPolygonMesh(kFormatF32x3, 1, 1, 0, std::vector<FormatPoint>(1), &mesh), kOk);
  Payload hugeMesh = mesh;
  // Rows and columns both become 65535 while one vertex is present. At 12 bytes a vertex that asks
  // for about 51.5 billion bytes, more than 32 bits can hold, so the size must be computed in a
  // wider type before it is compared.
  hugeMesh[0] = hugeMesh[1] = hugeMesh[2] = hugeMesh[3] = 0xFF;
  // The third word is the entry count. As it counts itself, the smallest meaningful value is 1,
  // and taking one off a 0 would not give a usable number of runs.
  const Payload zeroPattern = {1, 0, 1, 0, 0, 0};
  // Claims 65535 x 65535 cells but carries the bytes of a single one after its three header words.
  const Payload bigScreen = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 'a', 7};
  struct Case {
    std::string label;
    uint16_t opWord;
    Payload payload;
  };
  // Several lengths stop exactly where a required part should begin: 12 and 26 bytes are the heads
  // of the two sub-picture operators with no byte left for a name. EndPage takes no bytes or 8,
  // and 5 is neither.
  const Case cases[] = {
      {"polygon with more points than bytes", MakeOpWord(Op::Polygon), overCounted},
      {"polygon without its count", MakeOpWord(Op::Polygon), {3}},
      {"wide polyline without its count", MakeOpWord(Op::WidePolyline, 11), Payload(18, 0)},
      {"mesh of 65535 x 65535 vertices", MakeOpWord(Op::PolygonMesh, 11), hugeMesh},
      {"fill pattern with entry count 0", MakeOpWord(Op::FillPattern), zeroPattern},
      {"text screen with more cells than bytes", MakeOpWord(Op::TextScreen), bigScreen},
      {"end page with half a geometry", MakeOpWord(Op::EndPage), Payload(5, 0)},
      {"empty text", MakeOpWord(Op::Text), {}},
      {"sub-picture without a name", MakeOpWord(Op::DefineSubPicture), Payload(12, 0)},
      {"call without a name", MakeOpWord(Op::CallSubPicture), Payload(26, 0)},
      {"operator above 62", 63, {}},
      {"short band header", MakeOpWord(Op::PackedBand), Payload(11, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CheckOpPayload(c.opWord, c.payload), kErrInvalidOp);
  }

  // The readers refuse the same payloads and leave their output alone.
  PolyRecord poly;
  // A recognisable value set beforehand, so that a reader which fills in the box before it finds
  // the bad count would be noticed.
  poly.boxMin = {5, 5};
  EXPECT_EQ(ReadPoly(MakeOpWord(Op::Polygon), overCounted, &poly), kErrInvalidOp);
  EXPECT_EQ(poly.boxMin, FormatPoint(5, 5));
  PolygonMeshRecord meshRecord;
  EXPECT_EQ(ReadPolygonMesh(MakeOpWord(Op::PolygonMesh, 11), hugeMesh, &meshRecord), kErrInvalidOp);
  FillPatternRecord pattern;
  EXPECT_EQ(ReadFillPattern(zeroPattern, &pattern), kErrInvalidOp);
  TextScreenCells screen;
  EXPECT_EQ(ReadTextScreen(bigScreen, &screen), kErrInvalidOp);
  bool hasGeometry = false;
  PageGeometry page;
  // 7 bytes are one short of a geometry. Being non-empty, they must not pass for the plain form of
  // EndPage either.
  EXPECT_EQ(ReadEndPage(Payload(7, 0), &hasGeometry, &page), kErrInvalidOp);
  PieRecord pie;
  // From here on the lengths are one byte under the layout: 15 of 16 for Pie, 2 of 3 for a colour,
  // 73 of 74 for the view parameters and 1 of 2 for a word.
  EXPECT_EQ(ReadPie(MakeOpWord(Op::Pie), Payload(15, 0), &pie), kErrInvalidOp);
  Rgb rgb;
  EXPECT_EQ(ReadColor(Payload(2, 0), &rgb), kErrInvalidOp);
  ViewParameters3DRecord view;
  EXPECT_EQ(ReadViewParameters3D(Payload(73, 0), &view), kErrInvalidOp);
  uint16_t value = 0;
  EXPECT_EQ(ReadWord(Payload(1, 0), &value), kErrInvalidOp);
  std::string_view text;
  // Text needs at least one byte; a lone NUL is how the empty string is written.
  EXPECT_EQ(ReadText({}, &text), kErrInvalidOp);

  // Longer payloads are fine: one producer appends two words to Marker.
  MarkerRecord marker;
  EXPECT_EQ(ReadMarker(Payload{3, 0, 9, 0, 0xAA, 0xAA, 0xAA, 0xAA}, &marker), kOk);
  EXPECT_EQ(marker.shape, 3);
  EXPECT_EQ(marker.colorIndex, 9);
}

// Two kinds of refusal are kept apart: kErrValueOutOfBounds for content that is too large or does
// not match its counts, and kErrInvalidOp for an operator that the builder does not serve.
TEST(Operators, BuildersRefuseWhatDoesNotFit) {
  Payload payload = {1};
  // 65534 letters and the NUL make 65535 bytes, the longest payload accepted here. One more letter
  // is refused, and the payload is left empty rather than cut short.
  EXPECT_EQ(BuildText(std::string(65534, 'a'), &payload), kOk);
  EXPECT_EQ(payload.size(), 65535u);
  EXPECT_EQ(BuildText(std::string(65535, 'a'), &payload), kErrValueOutOfBounds);
  EXPECT_TRUE(payload.empty());
  // 16,382 points of 4 bytes and a 10-byte head exceed one item; 16,381 fit.
  EXPECT_EQ(BuildPoly(Op::Polygon, 0, std::vector<FormatPoint>(16382), &payload),
            kErrValueOutOfBounds);
  EXPECT_EQ(BuildPoly(Op::Polygon, 0, std::vector<FormatPoint>(16381), &payload), kOk);
  // 10 + 4 * 16381 = 65534; the next point would bring it to 65538, past the limit of 65535.
  EXPECT_EQ(payload.size(), 65534u);
  EXPECT_EQ(BuildPolygonMesh(0, 2, 2, 0, std::vector<FormatPoint>(3), &payload),
            kErrValueOutOfBounds);
  // One row of two cells needs 4 bytes, and 3 are given.
  EXPECT_EQ(BuildTextScreen({1, 2, 0, std::vector<uint8_t>(3)}, &payload), kErrValueOutOfBounds);
  // The runs and the entry count itself make 32768 words, so with the two leading words the
  // payload would take 2 * (2 + 32768) = 65540 bytes.
  EXPECT_EQ(BuildFillPattern(1, 1, std::vector<int16_t>(32767), &payload), kErrValueOutOfBounds);
  // A builder of another layout refuses the operator.
  EXPECT_EQ(BuildWord(Op::LineColor, 1, &payload), kErrInvalidOp);
  // A colour is three bytes and a line style is one word, so neither builder may write the other's
  // operator, even though the value itself would fit.
  EXPECT_EQ(BuildColor(Op::LineStyle, {}, &payload), kErrInvalidOp);
  EXPECT_EQ(BuildEmpty(Op::MoveTo, &payload), kErrInvalidOp);
  EXPECT_EQ(BuildPointOp(Op::Polygon, 0, {}, &payload), kErrInvalidOp);
  EXPECT_EQ(BuildPoly(Op::MoveTo, 0, {}, &payload), kErrInvalidOp);
}

// Round trips for the records, each checked on a few fields chosen to expose a swapped order, a
// lost sign or a wrong width. The builds are ASSERTs because the reads after them depend on the
// payload.
TEST(Operators, ReadersGiveBackWhatBuildersWrote) {
  Payload payload;
  PieRecord pie{.rotation = 0x4000, .startAngle = 10, .endAngle = 10};
  pie.radius = {5, 6};
  pie.centre = {-7, 8};
  ASSERT_EQ(BuildPie(0, pie, &payload), kOk);
  PieRecord pieBack;
  ASSERT_EQ(ReadPie(MakeOpWord(Op::Pie), payload, &pieBack), kOk);
  EXPECT_EQ(pieBack.rotation, 0x4000);
  EXPECT_EQ(pieBack.centre, FormatPoint(-7, 8));
  EXPECT_TRUE(pieBack.IsCompleteEllipse());  // equal angles

  ArcRecord arc{.startAngle = 0, .endAngle = 0x4000};
  arc.radius = {3, 4};
  ASSERT_EQ(BuildArc(0, arc, &payload), kOk);
  ArcRecord arcBack;
  ASSERT_EQ(ReadArc(MakeOpWord(Op::Arc), payload, &arcBack), kOk);
  EXPECT_EQ(arcBack.radius, FormatPoint(3, 4));
  // Only equal angles mean a complete ellipse; 0 and 0x4000 differ, so this stays an open arc.
  EXPECT_FALSE(arcBack.IsCompleteEllipse());

  EllipseRecord ellipse{.rotation = 1};
  ellipse.centre = {9, 9};
  ASSERT_EQ(BuildEllipse(0, ellipse, &payload), kOk);
  EllipseRecord ellipseBack;
  ASSERT_EQ(ReadEllipse(MakeOpWord(Op::Ellipse), payload, &ellipseBack), kOk);
  EXPECT_EQ(ellipseBack.centre, FormatPoint(9, 9));

  ExtrudedArcRecord extruded{.startAngle = 1, .endAngle = 2, .radiusX = 0.5f, .radiusY = 1.5f};
  extruded.upperCentre = {0, 0, 4};
  ASSERT_EQ(BuildExtrudedArc(kFormatF32x3, extruded, &payload), kOk);
  ExtrudedArcRecord extrudedBack;
  ASSERT_EQ(ReadExtrudedArc(MakeOpWord(Op::ExtrudedArc, 11), payload, &extrudedBack), kOk);
  EXPECT_EQ(extrudedBack.radiusY, 1.5f);
  EXPECT_EQ(extrudedBack.upperCentre, FormatPoint(0, 0, 4));

  ExtrudedQuadRecord quad{.elevation = 2, .thickness = 3};
  // Only the last corner is set, so reading it back shows that the corners before it took up their
  // full space.
  quad.corners[3] = {1, 2, 0};
  ASSERT_EQ(BuildExtrudedQuad(kFormatF32x3, quad, &payload), kOk);
  ExtrudedQuadRecord quadBack;
  ASSERT_EQ(ReadExtrudedQuad(MakeOpWord(Op::ExtrudedQuad, 11), payload, &quadBack), kOk);
  EXPECT_EQ(quadBack.thickness, 3);
  EXPECT_EQ(quadBack.corners[3], FormatPoint(1, 2, 0));

  const std::vector<FormatPoint> vertices = {{0, 0, 1}, {4, 0, 1}, {4, 4, 2}};
  // The box is not among the parameters; the builder derives it from the vertices, and the reader
  // returns it as (0, 0, 1) to (4, 4, 2).
  ASSERT_EQ(BuildWidePolyline(kFormatF32x3, {.thickness = 1, .firstWidth = 2, .closed = 1},
                              vertices, &payload),
            kOk);
  WidePolylineRecord wide;
  ASSERT_EQ(ReadWidePolyline(MakeOpWord(Op::WidePolyline, 11), payload, &wide), kOk);
  EXPECT_EQ(wide.params.closed, 1);
  EXPECT_EQ(wide.params.firstWidth, 2);
  EXPECT_EQ(wide.boxMin, FormatPoint(0, 0, 1));
  EXPECT_EQ(wide.boxMax, FormatPoint(4, 4, 2));
  EXPECT_EQ(wide.points[2], vertices[2]);

  ASSERT_EQ(BuildPolygonMesh(kFormatF32x3, 1, 3, kMeshColumnsClosed, vertices, &payload), kOk);
  PolygonMeshRecord mesh;
  ASSERT_EQ(ReadPolygonMesh(MakeOpWord(Op::PolygonMesh, 11), payload, &mesh), kOk);
  EXPECT_EQ(mesh.columns, 3);
  EXPECT_EQ(mesh.flags, kMeshColumnsClosed);
  EXPECT_EQ(mesh.vertices[1], vertices[1]);

  std::array<FormatPoint, 4> cubic = {FormatPoint(1, 2), FormatPoint(3, 4), FormatPoint(5, 6),
                                      FormatPoint(7, 8)};
  ASSERT_EQ(BuildCubicCurve(0, cubic, &payload), kOk);
  std::array<FormatPoint, 4> cubicBack;
  ASSERT_EQ(ReadCubicCurve(MakeOpWord(Op::CubicCurve), payload, &cubicBack), kOk);
  EXPECT_EQ(cubicBack, cubic);
  std::array<FormatPoint, 3> quadratic = {FormatPoint(1, 2), FormatPoint(3, 4), FormatPoint(5, 6)};
  ASSERT_EQ(BuildQuadraticCurve(0, quadratic, &payload), kOk);
  std::array<FormatPoint, 3> quadraticBack;
  ASSERT_EQ(ReadQuadraticCurve(MakeOpWord(Op::QuadraticCurve), payload, &quadraticBack), kOk);
  EXPECT_EQ(quadraticBack, quadratic);

  ASSERT_EQ(BuildClipRect(0, {{0, 1}, {2, 3}}, &payload), kOk);
  ClipRectRecord clip;
  ASSERT_EQ(ReadClipRect(MakeOpWord(Op::ClipRect), payload, &clip), kOk);
  EXPECT_EQ(clip.corner2, FormatPoint(2, 3));

  // Text: a payload of one byte is the empty string; without a NUL the text stops at
  // the payload's end.
  std::string_view text = "x";
  const Payload nulOnly = {0};
  ASSERT_EQ(ReadText(nulOnly, &text), kOk);
  EXPECT_EQ(text, "");
  // Kept in a named variable because a string_view owns no bytes: a temporary payload could be
  // gone before the text is compared.
  const Payload noNul = {'h', 'i'};
  ASSERT_EQ(ReadText(noNul, &text), kOk);
  EXPECT_EQ(text, "hi");
  ASSERT_EQ(BuildText("label", &payload), kOk);
  ASSERT_EQ(ReadText(payload, &text), kOk);
  EXPECT_EQ(text, "label");

  // EndPage: empty ends a page as it is; 8 bytes give the next page's geometry.
  bool hasGeometry = true;
  PageGeometry page;
  ASSERT_EQ(ReadEndPage({}, &hasGeometry, &page), kOk);
  EXPECT_FALSE(hasGeometry);
  const PageGeometry next{640, 480, -10, 20};
  ASSERT_EQ(BuildEndPage(&next, &payload), kOk);
  ASSERT_EQ(ReadEndPage(payload, &hasGeometry, &page), kOk);
  EXPECT_TRUE(hasGeometry);
  EXPECT_EQ(page.height, 480);
  EXPECT_EQ(page.originX, -10);

  const Rgb colors[] = {{255, 0, 0}, {0, 128, 255}};
  ASSERT_EQ(BuildPalette(colors, &payload), kOk);
  payload.push_back(7);  // a partial colour is ignored
  PaletteView palette;
  ASSERT_EQ(ReadPalette(payload, &palette), kOk);
  // The seven bytes hold 7 / 3 = 2 whole colours, and the leftover byte does not add an entry.
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[1], colors[1]);

  double width = 0;
  ASSERT_EQ(BuildLineWidth(kFormatF32, 0.75, &payload), kOk);
  ASSERT_EQ(ReadLineWidth(MakeOpWord(Op::LineWidth, kFormatF32), payload, &width), kOk);
  EXPECT_EQ(width, 0.75);

  int16_t style = 0;
  // The word carries a further bit above the style number, so the style has to be masked before it
  // is compared with a constant.
  ASSERT_EQ(BuildWord(Op::LineStyle, uint16_t(0x1005), &payload), kOk);
  ASSERT_EQ(ReadSignedWord(payload, &style), kOk);
  EXPECT_EQ(style & kLineStyleMask, kLineDashDot);

  // A negative percentage shows that this field is read as signed.
  ASSERT_EQ(BuildTextAlign({kAlignCentre, kAlignVerticalPercent, 0, -25}, &payload), kOk);
  TextAlignRecord align;
  ASSERT_EQ(ReadTextAlign(payload, &align), kOk);
  EXPECT_EQ(align.vertical, kAlignVerticalPercent);
  EXPECT_EQ(align.verticalPercent, -25);

  // The rotation 0x8000 must come back as 32768. Read as a signed word it would be -32768 and the
  // comparison would fail.
  ASSERT_EQ(BuildCallSubPicture({.insertX = 1, .scaleZ = 2, .rotation = 0x8000, .name = "*DOOR"},
                                &payload),
            kOk);
  CallSubPictureRecord call;
  ASSERT_EQ(ReadCallSubPicture(payload, &call), kOk);
  EXPECT_EQ(call.scaleZ, 2);
  EXPECT_EQ(call.rotation, 0x8000);
  EXPECT_EQ(call.name, "*DOOR");
  ASSERT_EQ(BuildDefineSubPicture({1, 2, 3, "DOOR"}, &payload), kOk);
  DefineSubPictureRecord define;
  ASSERT_EQ(ReadDefineSubPicture(payload, &define), kOk);
  EXPECT_EQ(define.baseZ, 3);
  EXPECT_EQ(define.name, "DOOR");

  const int16_t runs[] = {3, -1, 2};
  ASSERT_EQ(BuildFillPattern(2, 3, runs, &payload), kOk);
  FillPatternRecord pattern;
  ASSERT_EQ(ReadFillPattern(payload, &pattern), kOk);
  // Three runs plus the count itself; RunCount takes that one off again.
  EXPECT_EQ(pattern.entryCount, 4);
  ASSERT_EQ(pattern.RunCount(), 3u);
  EXPECT_EQ(pattern.Run(1), -1);

  const std::vector<uint8_t> cells = {'A', 0x0F, 'B', 0x70};
  ASSERT_EQ(BuildTextScreen({1, 2, 0, cells}, &payload), kOk);
  TextScreenCells screen;
  ASSERT_EQ(ReadTextScreen(payload, &screen), kOk);
  EXPECT_EQ(std::vector<uint8_t>(screen.cellBytes.begin(), screen.cellBytes.end()), cells);

  ViewParameters3DRecord view;
  view.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The first scale value also serves as a directive number, rounded to the nearest integer. It is
  // therefore given a fraction here, and -10.6 further down must become -11 rather than the -10
  // that truncation would give.
  view.scale = {10.4f, 1, 1};
  view.angle = -5;
  ASSERT_EQ(BuildViewParameters3D(view, &payload), kOk);
  ViewParameters3DRecord viewBack;
  ASSERT_EQ(ReadViewParameters3D(payload, &viewBack), kOk);
  EXPECT_EQ(viewBack.matrix, view.matrix);
  EXPECT_EQ(viewBack.angle, -5);
  EXPECT_EQ(ViewParametersDirective(viewBack), kViewSetViewTransform);
  viewBack.scale[0] = -10.6f;
  EXPECT_EQ(ViewParametersDirective(viewBack), -11);
  // Neither NaN nor 1e30 has an integer value, and converting such a float directly is undefined
  // in C++. The function must catch both before converting, and answers 1.
  viewBack.scale[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ViewParametersDirective(viewBack), 1);
  viewBack.scale[0] = 1e30f;
  EXPECT_EQ(ViewParametersDirective(viewBack), 1);

  RasterPitchRecord pitch;
  ASSERT_EQ(BuildRasterPitch({120, 240}, &payload), kOk);
  ASSERT_EQ(ReadRasterPitch(payload, &pitch), kOk);
  EXPECT_EQ(pitch.pitchY, 240);
  IndexTransparencyRecord transparency;
  ASSERT_EQ(BuildIndexTransparency({7, kIndexTransparent}, &payload), kOk);
  ASSERT_EQ(ReadIndexTransparency(payload, &transparency), kOk);
  EXPECT_EQ(transparency.index, 7);
  Rgb rgb;
  ASSERT_EQ(BuildColor(Op::PageBackground, {1, 2, 3}, &payload), kOk);
  ASSERT_EQ(ReadColor(payload, &rgb), kOk);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(rgb, (Rgb{1, 2, 3}));
}

// Declared lists say which operator words a writer may use. A lookup compares the full word, so
// the same operator in another format has to be declared on its own.
TEST(Operators, DeclaredOperatorLists) {
  // The null writer's list.
  std::vector<DeclaredOp> nullWriter = MakeDeclaredOpList({{1, 0},
                                                           {2, 0},
                                                           {3, 0},
                                                           {4, 0},
                                                           {14, 0},
                                                           {15, 0},
                                                           {8, 0},
                                                           {16, 0},
                                                           {32, 0},
                                                           {29, 0},
                                                           {31, 0},
                                                           {23, 0},
                                                           {17, 0},
                                                           {7, 0},
                                                           {6, 0},
                                                           {25, 0},
                                                           {26, kTextAngleAny},
                                                           {27, 0},
                                                           {28, 0},
                                                           {5, 0}});
  EXPECT_EQ(DeclaredOpCount(nullWriter), 20u);
  // Stops the test if the entry is missing, since the next line dereferences the result.
  ASSERT_NE(FindDeclaredEntry(std::span<const DeclaredOp>(nullWriter), 26), nullptr);
  EXPECT_EQ(FindDeclaredEntry(std::span<const DeclaredOp>(nullWriter), 26)->flavour, kTextAngleAny);
  EXPECT_EQ(RequireDeclaredOp(nullWriter, MakeOpWord(Op::Polygon)), kOk);
  EXPECT_EQ(RequireDeclaredOp(nullWriter, MakeOpWord(Op::Ellipse)), kErrUndeclaredOp);
  // The operator word includes the format.
  EXPECT_EQ(RequireDeclaredOp(nullWriter, MakeOpWord(Op::Polygon, 11)), kErrUndeclaredOp);

  // LineWidth and MoveTo are declared here only in their real-number forms, so the plain word 17
  // is refused although 0x3011 is accepted.
  std::vector<DeclaredOp> reals = MakeDeclaredOpList({{0x3011, 0}, {0xB001, 0}});
  EXPECT_EQ(RequireDeclaredOp(reals, 17), kErrUndeclaredOp);
  EXPECT_EQ(RequireDeclaredOp(reals, 0x3011), kOk);

  // A disabled entry stays in the list and matches nothing, not even 18.
  EXPECT_EQ(DisableDeclaredEntry(reals, 0x3011), kOk);
  // The count stays at 2: disabling overwrites the word in place, so later entries keep their
  // position and the marker does not end the list the way a 0 would.
  EXPECT_EQ(DeclaredOpCount(reals), 2u);
  EXPECT_EQ(reals[0].opWord, kDisabledOpWord);
  EXPECT_EQ(RequireDeclaredOp(reals, 0x3011), kErrUndeclaredOp);
  EXPECT_EQ(RequireDeclaredOp(reals, kDisabledOpWord), kErrUndeclaredOp);
  EXPECT_EQ(RequireDeclaredOp(reals, 0xB001), kOk);
  // The word is no longer in the list, so disabling it a second time reports it as undeclared.
  EXPECT_EQ(DisableDeclaredEntry(reals, 0x3011), kErrUndeclaredOp);

  // A list whose first entry is 0 declares nothing; entries after the terminator do not
  // count, and a list without one ends with its span.
  const DeclaredOp none[] = {{0, 5}, {1, 0}};
  EXPECT_EQ(DeclaredOpCount(none), 0u);
  EXPECT_EQ(RequireDeclaredOp(none, 1), kErrUndeclaredOp);
  const DeclaredOp unterminated[] = {{1, 0}, {2, 0}};
  EXPECT_EQ(DeclaredOpCount(unterminated), 2u);
  // The search must stop at the end of the span by itself, because no 0 entry is there to halt it.
  EXPECT_EQ(RequireDeclaredOp(unterminated, 3), kErrUndeclaredOp);
  // The horizontal choices are combined as bits and folded with the vertical one into a single
  // flavour value.
  EXPECT_EQ(TextAlignFlavour(kAlignLeft | kAlignRight, kAlignBaseline), 0x0205);
}

}  // namespace
}  // namespace krpls::engine
