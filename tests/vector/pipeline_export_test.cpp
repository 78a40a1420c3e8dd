// Vector pictures exported end to end: a test source through the source pass, the
// primitive pipeline and the writer hand-off into a recording writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "raster/band.h"
#include "raster/raster_stage.h"
#include "tests/vector/pipeline_test_support.h"
#include "tests/vector/transform_test_support.h"
#include "vector/pipeline.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;
using testkit::FilterTable;
using testkit::ScopedFilterBinding;
using testkit::TestRecord;

// Coordinates are built in the 16-bit integer format. The builders here check with EXPECT because
// a fatal gtest check returns without a value and so compiles only in functions returning void. A
// failed build is reported, and the record still goes on with whatever the payload holds.
TestRecord Point(GraphicalOp op, double x, double y) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &payload), kOk);
  return {MakeOpWord(op), payload};
}

TestRecord Word(GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildWord(op, value, &payload), kOk);
  return {MakeOpWord(op), payload};
}

TestRecord Polyline(std::vector<engine::FormatPoint> points) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPoly(GraphicalOp::Polyline, engine::kFormatI16, points, &payload), kOk);
  return {MakeOpWord(GraphicalOp::Polyline), payload};
}

// Fixture for whole exports. The two bindings last as long as the fixture, while the source
// records and the writer's operators sit in scoped objects of the test. Those must be alive when
// Export or ExportItems runs, because the picture file written there is made from the size alone.
class PipelineExportTest : public VectorExportTest {
 protected:

  // Exports the picture the scoped source records describe; the writer's records.
  Lines Export() { return Describe(ExportItems(100, 50)); }

  // Writes a picture file, opens it through the CGM binding, exports it through the WMF binding
  // and pairs up what the writer recorded. The result is read from the recorded calls, not from
  // out.wmf.
  std::vector<testkit::Item> ExportItems(uint16_t width, uint16_t height) {
    const std::string source =
        dir_.WriteFile("picture.cgm", testkit::MakeTestVectorFile(width, height));
    engine::Document* doc = nullptr;
    EXPECT_EQ(engine::OpenDocumentFile(&doc, source.c_str(), "CGM", nullptr), kOk);
    // EXPECT lets the function run on after a failed open, so a null document has to leave here,
    // before the export uses it.
    if (!doc) return {};
    // Clears what was recorded up to now, so that the loop below reads back the export's own
    // calls.
    testkit::ResetFilterCalls();
    EXPECT_EQ(engine::ExportDocumentFile(doc, nullptr, dir_.Path("out.wmf").c_str(), "WMF"), kOk);
    EXPECT_EQ(engine::CloseDocument(doc), kOk);
    std::vector<testkit::Item> items;
    const testkit::FilterCalls& calls = testkit::GetFilterCalls();
    // Entry i of both lists belongs to the same written record, so they are walked with one index.
    for (size_t i = 0; i < calls.writerOps.size(); ++i) {
      items.push_back({calls.writerOps[i], calls.writerPayloads[i]});
    }
    return items;
  }

  ScopedFilterBinding reader_{FilterTable::kReader, "CGM", testkit::TestVectorReader()};
  ScopedFilterBinding writer_{FilterTable::kWriter, "WMF", testkit::RecordingWriter()};
};

TEST_F(PipelineExportTest, RecordsAreForwardedOrEmulatedByWhatTheWriterDeclares) {
  const std::vector<DeclaredOp> sourceOps = {Declare(GraphicalOp::MoveTo),
                                             Declare(GraphicalOp::LineTo),
                                             Declare(GraphicalOp::Polyline),
                                             Declare(GraphicalOp::LineStyle)};
  // The order matters. The LineTo comes before the style and stays solid, and it leaves the
  // current point at 20,0, where the polyline starts. That is why the dashed result has no MoveTo
  // ahead of its first dash.
  const std::vector<TestRecord> records = {
      Point(GraphicalOp::MoveTo, 0, 0), Point(GraphicalOp::LineTo, 20, 0),
      Word(GraphicalOp::LineStyle, engine::kLineDashes), Polyline({{20, 0}, {20, 20}, {0, 20}})};
  struct Case {
    const char* label;
    std::vector<DeclaredOp> writerOps;
    Lines expected;
  };
  // Dashes in the second case, pixel by pixel: y 0 to 6 is drawn, 7 and 8 are the gap, 9 to 15 is
  // drawn. The third dash takes y 18, 19 and 20, the vertex again, then x 19, 18 and 17, which
  // makes 7 and gives "L 17,20". After the gap, x 14 to 8 is drawn, and the dash from x 5 has only
  // 6 pixels left, so just its MoveTo appears.
  const Case cases[] = {
      {"the writer declares everything", sourceOps,
       {"M 0,0", "L 20,0", "op 29", "Polyline 3"}},
      // The polyline becomes segments, dashed in 7 of every 9 pixels walked (the vertex
      // walked twice); the dash under way at the end is not drawn.
      {"the writer takes MoveTo and LineTo only",
       {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)},
       {"M 0,0", "L 20,0", "L 20,6", "M 20,9", "L 20,15", "M 20,18", "L 17,20", "M 14,20",
        "L 8,20", "M 5,20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The picture's y axis points up like the writer's, and its size is kept.
    testkit::ScopedTestVectorRecords picture(
        sourceOps, records, engine::kHeaderVector | engine::kHeaderYUp | engine::kHeaderPitchValid);
    // This object and the picture above end with the iteration, so each case runs the same source
    // records against its own writer operators.
    testkit::ScopedRecordingWriterOps writerOps(c.writerOps);
    ASSERT_EQ(core::SetTag(settings_, "WMFMAT", "ON"), kOk);
    EXPECT_EQ(Export(), c.expected);
  }
}

TestRecord Colour(GraphicalOp op, engine::Rgb colour) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildColor(op, colour, &payload), kOk);
  return {MakeOpWord(op), payload};
}

// The four corners are not closed here. The writer that declares everything still receives
// "Polygon 5", so the first corner is repeated on the way to it.
TestRecord Square(double x, double y, double side) {
  engine::Payload payload;
  const std::vector<engine::FormatPoint> corners = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  EXPECT_EQ(engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, corners, &payload), kOk);
  return {MakeOpWord(GraphicalOp::Polygon), payload};
}

// Every kind of figure and colour, each record built by the operator's own builder.
std::vector<TestRecord> FigureRecords() {
  // The expected lists of the test below follow this order. The four attribute records at the
  // start come out as five items, with op 36 appearing twice.
  std::vector<TestRecord> records = {Word(GraphicalOp::PenColorIndex, 1),
                                     Colour(GraphicalOp::LineColor, {200, 10, 10}),
                                     Colour(GraphicalOp::FillColor, {10, 10, 200})};
  // One payload serves several builders in turn. Each push_back stores a copy, so filling p again
  // leaves the earlier records as they were.
  engine::Payload p;
  EXPECT_EQ(engine::BuildFillPattern(1, 4, std::vector<int16_t>{4}, &p), kOk);
  records.push_back({MakeOpWord(GraphicalOp::FillPattern), p});
  EXPECT_EQ(engine::BuildCubicCurve(engine::kFormatI16, {{{0, 0}, {0, 30}, {30, 30}, {30, 0}}}, &p), kOk);
  records.push_back({MakeOpWord(GraphicalOp::CubicCurve), p});
  // The arc record holds one point fewer than the pie, which carries 50,25 itself. The MoveTo puts
  // the current point there for the arc.
  records.push_back(Point(GraphicalOp::MoveTo, 50, 25));
  EXPECT_EQ(engine::BuildArc(engine::kFormatI16, {0, 0, 0, 0x4000, {10, 10}}, &p), kOk);
  records.push_back({MakeOpWord(GraphicalOp::Arc), p});
  EXPECT_EQ(engine::BuildPie(engine::kFormatI16, {0, 0, 0, 0x4000, {10, 10}, {50, 25}}, &p), kOk);
  records.push_back({MakeOpWord(GraphicalOp::Pie), p});
  EXPECT_EQ(engine::BuildEllipse(engine::kFormatI16, {0, 0, {10, 5}, {20, 20}}, &p), kOk);
  records.push_back({MakeOpWord(GraphicalOp::Ellipse), p});
  records.push_back(Word(GraphicalOp::BeginPolygonSet, 0));
  records.push_back(Square(60, 10, 30));
  // Lies wholly inside the square before it (70 to 80 within 60 to 90, 20 to 30 within 10 to 40),
  // so the polygon set is a ring with a hole.
  records.push_back(Square(70, 20, 10));
  records.push_back({MakeOpWord(GraphicalOp::EndPolygonSet), {}});
  std::vector<uint8_t> band;
  EXPECT_EQ(raster::BuildPackedBand({0, 0, 4, 2, 8}, &band), kOk);
  const std::vector<engine::Rgb> grey = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}};
  EXPECT_EQ(engine::BuildPalette(grey, &p), kOk);
  records.push_back({MakeOpWord(GraphicalOp::Palette), p});
  records.push_back({MakeOpWord(GraphicalOp::PackedBand), band});
  return records;
}

// Serves as the source's declarations and also as the full writer's. LineTo, Polyline, FillStyle,
// RasterPitch and LineVisibility have no record in FigureRecords; declaring them leaves the
// pipeline free to write them when it replaces a figure.
const std::vector<DeclaredOp> kFigureOps = {
    Declare(GraphicalOp::MoveTo),         Declare(GraphicalOp::LineTo),
    Declare(GraphicalOp::Polygon),        Declare(GraphicalOp::Polyline),
    Declare(GraphicalOp::PenColorIndex),  Declare(GraphicalOp::LineColor),
    Declare(GraphicalOp::FillColor),      Declare(GraphicalOp::FillPattern),
    Declare(GraphicalOp::FillStyle),      Declare(GraphicalOp::CubicCurve),
    Declare(GraphicalOp::Arc),            Declare(GraphicalOp::Pie),
    Declare(GraphicalOp::Ellipse),        Declare(GraphicalOp::BeginPolygonSet),
    Declare(GraphicalOp::EndPolygonSet),  Declare(GraphicalOp::PackedBand),
    Declare(GraphicalOp::Palette),        Declare(GraphicalOp::RasterPitch),
    Declare(GraphicalOp::LineVisibility)};

// Operators in the order written, runs of LineTo as one "L".
Lines Shape(const Lines& lines) {
  // Drops the coordinates of moves and lines but keeps other lines whole, point counts included.
  // For example "M 0,0", "L 1,0", "L 2,0", "Polygon 5" becomes "M", "L", "Polygon 5".
  Lines shape;
  for (const std::string& line : lines) {
    const std::string kind = line[0] == 'L' ? "L" : line[0] == 'M' ? "M" : line;
    // Only runs of LineTo shrink, so a test does not depend on how many segments a curve or arc is
    // cut into. Two moves in a row stay two entries.
    if (kind == "L" && !shape.empty() && shape.back() == "L") continue;
    shape.push_back(kind);
  }
  return shape;
}

TEST_F(PipelineExportTest, FiguresAndColoursReachEachWriterInItsOwnTerms) {
  struct Case {
    const char* label;
    std::vector<DeclaredOp> writerOps;
    Lines expected;
  };
  std::vector<DeclaredOp> noFigures;
  for (const DeclaredOp& op : kFigureOps) {
    const uint16_t n = engine::OpNumber(op.opWord);
    // The numbers are CubicCurve, Arc, Pie, Ellipse and the two ends of a polygon set, as the
    // first case's list shows when read beside the records. Everything else stays declared, so the
    // differences between the two cases come from these six.
    if (n != 19 && n != 7 && n != 5 && n != 56 && n != 33 && n != 34) noFigures.push_back(op);
  }
  // The ring's point counts in the second case follow from its corners. Up to y 30 the outline
  // runs 60,10, 90,10, 90,30, 80,30, 80,20, 70,20, 70,30, 60,30, which is 8 points; the strip from
  // y 30 to 40 above the hole is a plain rectangle of 4. The two outlines are closed and so have 5
  // points each.
  const Case cases[] = {
      {"the writer declares everything", kFigureOps,
       {"op 16", "op 30", "op 36", "op 31", "op 36", "op 19", "M", "op 7", "op 5", "op 56",
        "op 33", "Polygon 5", "Polygon 5", "op 34", "op 23", "op 21"}},
      // The curve and the arc become segments (the curve starts at the current point),
      // the pie and the ellipse polygons; the ring is filled without edges in two
      // pieces (up to the hole's top, around the hole, and above it), then outlined.
      {"no curves, arcs or polygon sets", noFigures,
       {"op 16", "op 30", "op 36", "op 31", "op 36", "L", "M", "M", "L", "Polygon 19",
        "Polygon 25", "op 49", "Polygon 8", "Polygon 4", "op 49",
        "Polyline 5", "Polyline 5", "op 23", "op 21"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::ScopedTestVectorRecords picture(
        kFigureOps, FigureRecords(), engine::kHeaderVector | engine::kHeaderYUp | engine::kHeaderPitchValid);
    testkit::ScopedRecordingWriterOps writerOps(c.writerOps);
    ASSERT_EQ(core::SetTag(settings_, "WMFMAT", "ON"), kOk);
    EXPECT_EQ(Shape(Export()), c.expected);
  }
}

// Real-valued pictures ------------------------------------------------------------------

TestRecord Real(GraphicalOp op, engine::Payload payload, uint8_t format = kF3) {
  // The payload parameter is this function's own copy, so moving it leaves the caller's variable
  // intact. Records without real coordinates pass format 0 in place of the default.
  return {MakeOpWord(op, format), std::move(payload)};
}

// Every point a format-0 item carries, in order.
std::vector<Point16> PointsOf(const std::vector<testkit::Item>& items) {
  std::vector<Point16> points;
  for (const testkit::Item& item : items) {
    const uint16_t op = engine::OpNumber(item.op);
    // Ops 1 and 2 carry a single point, 3 and 4 a list. Other operators add nothing, so attribute
    // records do not disturb the comparison.
    if (op == 1 || op == 2) points.push_back(PointOf(item.payload));
    if (op == 3 || op == 4) {
      for (Point16 p : PolyOf(item.payload).points) points.push_back(p);
    }
  }
  return points;
}

TEST_F(PipelineExportTest, AThreeDimensionalPictureIsProjectedOntoTheWriter) {
  // The view turns depth into a shift: x + z / 2, y + z / 4.
  engine::ViewParameters3DRecord view;
  // The last three values are what z adds to x, y and z. The 10 in the scale below does not show
  // in the expected points, which use the matrix alone.
  view.matrix = {1, 0, 0, 0, 1, 0, 0.5f, 0.25f, 1};
  view.scale = {10, 1, 1};
  engine::Payload viewPayload, quad, mesh, wide, define, place1, place2, move, line;
  ASSERT_EQ(engine::BuildViewParameters3D(view, &viewPayload), kOk);
  ASSERT_EQ(
      engine::BuildExtrudedQuad(kF3, {0, 4, {{{10, 10}, {20, 10}, {20, 20}, {10, 20}}}}, &quad),
      kOk);
  ASSERT_EQ(engine::BuildPolygonMesh(kF3, 2, 2, 0,
                                     {{{30, 30, 2}, {40, 30, 2}, {30, 40, 6}, {40, 40, 6}}}, &mesh),
            kOk);
  // One segment of width 4 becomes four lines: the long sides at y 52 and y 48, then the two ends
  // that join them.
  ASSERT_EQ(engine::BuildWidePolyline(kF3, {0, 0, 4, 4, 0}, {{{50, 50}, {70, 50}}}, &wide), kOk);
  ASSERT_EQ(engine::BuildDefineSubPicture({1, 1, 0, "S"}, &define), kOk);
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::MoveTo, kF3, {1, 1, 0}, &move), kOk);
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::LineTo, kF3, {3, 1, 4}, &line), kOk);
  // Placed at 60,10 with scale 2, the line's end 3,1,4 becomes (3 - 1) x 2 + 60 = 64, 10 and depth
  // 8, which the view turns into 68,12.
  ASSERT_EQ(engine::BuildCallSubPicture({60, 10, 0, 2, 2, 2, 0, "S"}, &place1), kOk);
  ASSERT_EQ(engine::BuildCallSubPicture({80, 10, 0, 1, 1, 1, 0, "S"}, &place2), kOk);
  // The move and the line between DefineSubPicture and EndSubPicture belong to the definition.
  // They are expected only where the two calls place them, not at their own coordinates.
  const std::vector<TestRecord> records = {Real(GraphicalOp::ViewParameters3D, viewPayload, 0),
                                           Real(GraphicalOp::ExtrudedQuad, quad),
                                           Real(GraphicalOp::PolygonMesh, mesh),
                                           Real(GraphicalOp::WidePolyline, wide),
                                           Real(GraphicalOp::DefineSubPicture, define, 0),
                                           Real(GraphicalOp::MoveTo, move),
                                           Real(GraphicalOp::LineTo, line),
                                           {MakeOpWord(GraphicalOp::EndSubPicture), {}},
                                           Real(GraphicalOp::CallSubPicture, place1, 0),
                                           Real(GraphicalOp::CallSubPicture, place2, 0)};
  const std::vector<DeclaredOp> sourceOps = {
      DeclareF(GraphicalOp::MoveTo),          DeclareF(GraphicalOp::LineTo),
      DeclareF(GraphicalOp::ExtrudedQuad),    DeclareF(GraphicalOp::PolygonMesh),
      DeclareF(GraphicalOp::WidePolyline),    Declare(GraphicalOp::ViewParameters3D),
      Declare(GraphicalOp::DefineSubPicture), Declare(GraphicalOp::EndSubPicture),
      Declare(GraphicalOp::CallSubPicture)};
  testkit::ScopedTestVectorRecords picture(
      sourceOps, records,
      engine::kHeaderVector | engine::kHeaderYUp | engine::kHeaderPitchValid |
          engine::kHeaderFloatGeometry | engine::kHeaderThreeD);
  // With neither curves nor Polyline on offer, paths have to arrive as moves and lines. PointsOf
  // gives the same points for a path and for a polygon, so the test checks positions and order
  // rather than the operator chosen.
  testkit::ScopedRecordingWriterOps writerOps(
      {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo), Declare(GraphicalOp::Polygon)});
  ASSERT_EQ(core::SetTag(settings_, "WMFMAT", "ON"), kOk);
  const std::vector<Point16> points = PointsOf(ExportItems(100, 100));

  // The mesh's y values land on halves, as in 30 + 2 / 4 = 30.5, so the expected points go through
  // the library's own rounding instead of a rule written here.
  auto project = [](double x, double y, double z) {
    return Point16{vector::RoundFloatToShort(x + z / 2), vector::RoundFloatToShort(y + z / 4)};
  };
  std::vector<Point16> expected;
  // The face: both rings, then the edges between them.
  const double corners[5][2] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}};
  for (double z : {0.0, 4.0}) {
    for (const auto& c : corners) expected.push_back(project(c[0], c[1], z));
  }
  // Stops at 4 because the fifth corner only repeats the first to close the rings; going on would
  // expect one edge twice.
  for (int i = 0; i < 4; ++i) {
    expected.push_back(project(corners[i][0], corners[i][1], 0));
    expected.push_back(project(corners[i][0], corners[i][1], 4));
  }
  // The mesh: two rows, two columns, as paths (the writer has no Polyline).
  for (const auto& pair :
       {std::array<int, 4>{30, 30, 40, 30}, {30, 40, 40, 40}, {30, 30, 30, 40}, {40, 30, 40, 40}}) {
    // The mesh's depth depends on y alone: 2 in the row at y 30, 6 in the row at y 40.
    const double z0 = pair[1] == 30 ? 2 : 6, z1 = pair[3] == 30 ? 2 : 6;
    expected.push_back(project(pair[0], pair[1], z0));
    expected.push_back(project(pair[2], pair[3], z1));
  }
  // The wide polyline, 2 either side of its centre line.
  for (const auto& p : std::vector<std::array<double, 2>>{
           {50, 52}, {70, 52}, {50, 48}, {70, 48}, {50, 52}, {50, 48}, {70, 52}, {70, 48}}) {
    expected.push_back(project(p[0], p[1], 0));
  }
  // The sub-picture twice: (p - base) x scale + insertion.
  for (const auto& at : {std::array<double, 2>{60, 2}, {80, 1}}) {
    const double s = at[1];
    expected.push_back(project(at[0], 10, 0));
    expected.push_back(project(at[0] + 2 * s, 10, 4 * s));
  }
  EXPECT_EQ(points, expected);
}

TEST_F(PipelineExportTest, ARealPictureTurnedLandsNearItsIntegerTwin) {
  const std::vector<engine::FormatPoint> shape = {{100, 100}, {900, 150}, {700, 800}, {250, 600}};
  // Exports the same four corners in the given format. The scoped objects end with the call, so
  // the second export starts from its own declarations and records.
  auto exportAs = [&](uint8_t format, uint16_t flags) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildPoly(GraphicalOp::Polygon, format, shape, &payload), kOk);
    testkit::ScopedTestVectorRecords picture(
        {{MakeOpWord(GraphicalOp::Polygon, format), 0}},
        {{MakeOpWord(GraphicalOp::Polygon, format), payload}},
        engine::kHeaderVector | engine::kHeaderYUp | engine::kHeaderPitchValid | flags);
    testkit::ScopedRecordingWriterOps writerOps({Declare(GraphicalOp::Polygon)});
    return PointsOf(ExportItems(1000, 1000));
  };
  ASSERT_EQ(core::SetTag(settings_, "WMFMAT", "ON"), kOk);
  ASSERT_EQ(core::SetTag(settings_, "WMFROT", "30"), kOk);
  const std::vector<Point16> real = exportAs(engine::kFormatF32, engine::kHeaderFloatGeometry);
  const std::vector<Point16> integer = exportAs(engine::kFormatI16, 0);
  // The loop indexes both lists by the length of the first, so the sizes must agree; an empty
  // result would let it pass without comparing a point.
  ASSERT_EQ(real.size(), integer.size());
  ASSERT_FALSE(real.empty());
  for (size_t i = 0; i < real.size(); ++i) {
    SCOPED_TRACE(i);
    // The real and the integer path may round at different places, so a difference of 2 units is
    // accepted.
    EXPECT_NEAR(real[i].x, integer[i].x, 2);
    EXPECT_NEAR(real[i].y, integer[i].y, 2);
  }
  EXPECT_NE(real[2], (Point16{100, 100})) << "the picture is turned";
}

}  // namespace
}  // namespace krpls::testvector
