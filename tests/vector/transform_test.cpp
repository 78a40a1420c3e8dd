// The transform layer: points from a real-valued source into an integer destination,
// clipping of its MoveTo and LineTo output, polygons and polygon sets, sub-pictures and
// what they inherit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "tests/vector/transform_test_support.h"
#include "vector/transform.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;

// Checks the transform layer by feeding it single records or a whole record stream and reading
// back what reaches the destination. Most tests declare which operations each side knows, edit the
// source and destination headers, open the pipeline, feed it, then compare the decoded output with
// literal values. A test that loops over cases with different headers or operations reopens the
// pipeline for each of them. The sub-picture tests write a stream to the source's OpFile and run
// the full pass, because a body has to be found and replayed from there. Failure tests arm the
// allocator just before the call under test and disarm it right after.
TEST_F(TransformTest, PointsLandWhereTheHeadersPlaceThem) {
  struct Case {
    const char* label;
    float srcOriginX, srcOriginY;
    int16_t dstOriginX, dstOriginY;
    int32_t dstWidth;
    uint16_t srcFlip, dstFlip;
    const char* rotation;
    double x, y;
    Lines expected;
  };
  // With extents of 1000 on both sides a point moves by the difference of the origins: x 600 - 100
  // + 10 = 510 and y 700 - 200 + 20 = 520. A destination 500 wide halves x only, so 600 becomes
  // 300 while y stays 700.
  const Case cases[] = {
      {"rotation 0: real origin onto integer origin",
       100,
       200,
       10,
       20,
       1000,
       0,
       0,
       nullptr,
       100,
       200,
       {"M 10,20"}},
      {"a point inside", 100, 200, 10, 20, 1000, 0, 0, nullptr, 600, 700, {"M 510,520"}},
      {"half the width", 0, 0, 0, 0, 500, 0, 0, nullptr, 600, 700, {"M 300,700"}},
      {"unequal y directions",
       0,
       0,
       0,
       20,
       1000,
       engine::kHeaderYDown,
       engine::kHeaderYUp,
       nullptr,
       100,
       200,
       {"M 100,800"}},
      {"equal y directions",
       0,
       0,
       0,
       20,
       1000,
       engine::kHeaderYDown,
       engine::kHeaderYDown,
       nullptr,
       100,
       200,
       {"M 100,220"}},
      {"a quarter turn about the centre", 0, 0, 0, 0, 1000, 0, 0, "90", 600, 500, {"M 500,600"}},
  };
  DeclareOps({DeclareF(GraphicalOp::MoveTo)}, {Declare(GraphicalOp::MoveTo)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    src_->floatOrigin = {c.srcOriginX, c.srcOriginY, 0, {}};
    src_->floatRotationCentre = {500, 500, 0};
    // Both y direction bits are cleared before the case's own is set, otherwise the direction of
    // an earlier case would stay in the header.
    src_->flags = static_cast<uint16_t>(
        (src_->flags & ~(engine::kHeaderYDown | engine::kHeaderYUp)) | c.srcFlip);
    dst_->flags = static_cast<uint16_t>(engine::kHeaderVector | c.dstFlip);
    dst_->originX = c.dstOriginX;
    dst_->originY = c.dstOriginY;
    dst_->width = c.dstWidth;
    // The real extent has to follow the integer width, since both describe the same side of the
    // destination.
    dst_->floatExtent.x = static_cast<float>(c.dstWidth);
    // The tag is written for unrotated cases too, as "0", so no case depends on what another left
    // in the tag list. For "90" the point 600,500 lies 100 to the right of the centre 500,500 and
    // ends 100 along y from it, at 500,600.
    ASSERT_EQ(core::SetTag(env_.tags(), "WMFROT", c.rotation ? c.rotation : "0"), kOk);
    // The headers and the tag are complete before the pipeline is reopened; a change made after
    // this line would come too late for the case.
    Reopen();
    ASSERT_EQ(FeedF(GraphicalOp::MoveTo, c.x, c.y), kOk);
    EXPECT_EQ(Describe(Out()), c.expected);
    // The position is compared with the written point, so it is kept in destination coordinates
    // and not in those of the source.
    EXPECT_EQ(ctx_->current, PointOf(Out().at(0).payload)) << "the current position follows";
  }
}

TEST_F(TransformTest, ATwoDimensionalSourceWritesZeroDepth) {
  DeclareOps({DeclareF(GraphicalOp::MoveTo)},
             {{MakeOpWord(GraphicalOp::MoveTo, engine::kFormatI16x3), 0}});
  Open();
  // The depth of 77 must not get through. The expected payload is three little-endian 16-bit
  // values, 10, 20 and 0, so the third coordinate is still present and is zero.
  ASSERT_EQ(FeedF(GraphicalOp::MoveTo, 10, 20, 77), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].op, 0x8001);
  EXPECT_EQ(out[0].payload, (testkit::Bytes{10, 0, 20, 0, 0, 0}));
}

TEST_F(TransformTest, LinesAreClippedToTheCrop) {
  dst_->stageFlags |= engine::kStageCropRect;
  // The crop is the square from 0,0 to 100,100; the larger y comes before the smaller one in this
  // rectangle.
  dst_->cropRect = {0, 100, 100, 0};
  DeclareOps({DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::LineTo)},
             {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  // A MoveTo is passed on even when it lies outside the crop; clipping starts with the line drawn
  // from it.
  ASSERT_EQ(FeedF(GraphicalOp::MoveTo, -100, 50), kOk);
  ASSERT_EQ(FeedF(GraphicalOp::LineTo, 50, 50), kOk);   // enters
  ASSERT_EQ(FeedF(GraphicalOp::LineTo, 50, 200), kOk);  // leaves
  ASSERT_EQ(FeedF(GraphicalOp::MoveTo, 200, 200), kOk);
  ASSERT_EQ(FeedF(GraphicalOp::LineTo, 300, 300), kOk);  // wholly outside
  // The line from -100,50 to 50,50 enters at x = 0, so an extra MoveTo to 0,50 comes before its
  // LineTo. The next line is cut at y = 100 and needs no MoveTo, as it starts inside. The last
  // line leaves no record at all, only the MoveTo before it.
  EXPECT_EQ(Describe(Out()), (Lines{"M -100,50", "M 0,50", "L 50,50", "L 50,100", "M 200,200"}));
}

TEST_F(TransformTest, RealLinesAreClippedWithinAThousandth) {
  dst_->stageFlags |= engine::kStageCropRect;
  dst_->cropRect = {0, 100, 100, 0};
  // The crop is given in real numbers as well, because this destination takes real-valued points.
  dst_->floatCropMin = {0, 0, 0, {}};
  dst_->floatCropMax = {100, 100, 0, {}};
  DeclareOps({DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::LineTo)},
             {DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::LineTo)});
  Open();
  ASSERT_EQ(FeedF(GraphicalOp::MoveTo, -0.0004, 50), kOk);
  ASSERT_EQ(FeedF(GraphicalOp::LineTo, 50, 50), kOk);  // enters 0.0004 from its start
  ASSERT_EQ(FeedF(GraphicalOp::LineTo, 50, 300), kOk);
  const auto out = Out();
  // Three records mean one MoveTo and two LineTo. Were the entry at x = 0 treated as a new start,
  // a second MoveTo would make it four.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].op, 0xB002) << "no MoveTo for an entry within 0.001";
  EXPECT_EQ(out[2].op, 0xB002);
  // Each coordinate takes four bytes, so offset 4 is y: the line towards y = 300 stops at the
  // crop's edge.
  EXPECT_FLOAT_EQ(F32At(out[2].payload, 4), 100) << "the exit point";
}

TEST_F(TransformTest, PolygonsAreClippedInTheirOwnFormat) {
  struct Case {
    const char* label;
    uint8_t format;
    bool cropOnSource;
  } cases[] = {{"integer", engine::kFormatI16, false},
               {"real", kF3, false},
               {"real, the crop on the source", kF3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine::ImageHeader* cropped = c.cropOnSource ? src_ : dst_;
    // Both sides lose their stage flags first, so that the last case is clipped by the source's
    // crop alone and not by the one the destination had in the case before.
    src_->stageFlags = dst_->stageFlags = 0;
    cropped->stageFlags |= engine::kStageCropRect;
    cropped->cropRect = {0, 20, 20, 0};
    cropped->floatCropMin = {0, 0, 0, {}};
    cropped->floatCropMax = {20, 20, 0, {}};
    DeclareOps({DeclareF(GraphicalOp::Polygon)}, {{MakeOpWord(GraphicalOp::Polygon, c.format), 0}});
    Reopen();
    // The square from -10,-10 to 10,10 overlaps the crop in the square from 0,0 to 10,10. The
    // result has just these four corners, starting at 10,0, without a repeat of the first.
    ASSERT_EQ(FeedPolyF(GraphicalOp::Polygon, {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    if (c.format == kF3) {
      const auto points = RealPolyOf(out[0].payload);
      ASSERT_EQ(points.size(), 4u);
      EXPECT_FLOAT_EQ(points[0].x, 10);
      EXPECT_FLOAT_EQ(points[0].y, 0);
    } else {
      EXPECT_EQ(PolyOf(out[0].payload).points,
                (std::vector<Point16>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    }
  }
}

TEST_F(TransformTest, PolygonsCloseOncePolylinesNever) {
  // The two lists differ only in the final vertex. An open polygon gains a copy of its first
  // vertex, 3 + 1 = 4; one that already ends where it began stays at 4; a polyline keeps its 3.
  const std::vector<engine::FormatPoint> open = {{0, 0}, {100, 0}, {0, 100}};
  const std::vector<engine::FormatPoint> closed = {{0, 0}, {100, 0}, {0, 100}, {0, 0}};
  struct Case {
    const char* label;
    GraphicalOp op;
    std::vector<engine::FormatPoint> points;
    size_t expected;
  } cases[] = {
      {"open triangle", GraphicalOp::Polygon, open, 4},
      {"closed triangle", GraphicalOp::Polygon, closed, 4},
      {"polyline", GraphicalOp::Polyline, open, 3},
  };
  DeclareOps({DeclareF(GraphicalOp::Polygon), DeclareF(GraphicalOp::Polyline)},
             {Declare(GraphicalOp::Polygon), Declare(GraphicalOp::Polyline)});
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The pipeline stays open across the cases, so the earlier output has to go before the records
    // are counted.
    ClearOut();
    ASSERT_EQ(FeedPolyF(c.op, c.points), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    const Poly poly = PolyOf(out[0].payload);
    EXPECT_EQ(poly.points.size(), c.expected);
    EXPECT_EQ(poly.boxMin, (Point16{0, 0}));
    EXPECT_EQ(poly.boxMax, (Point16{100, 100}));
  }
}

TEST_F(TransformTest, APolygonSetReachesADestinationWithoutSuchSetsAsOnePolygon) {
  struct Case {
    const char* label;
    std::vector<DeclaredOp> setOps;
  };
  // A destination whose sets are of another kind gets its start emulated; its end must
  // close what the start began, or all that follows is gathered into the set.
  const Case cases[] = {
      {"no sets", {}},
      {"sets of another kind",
       {Declare(GraphicalOp::BeginPolygonSet, 1), Declare(GraphicalOp::EndPolygonSet)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The destination does know MoveTo, LineTo and Polygon in both cases; what varies is whether
    // it declares set operations, and then with flavour 1 where the source has 0.
    std::vector<DeclaredOp> target = {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
                                      Declare(GraphicalOp::Polygon)};
    target.insert(target.end(), c.setOps.begin(), c.setOps.end());
    DeclareOps({DeclareF(GraphicalOp::Polygon), Declare(GraphicalOp::BeginPolygonSet),
                Declare(GraphicalOp::EndPolygonSet)},
               target);
    Reopen();
    ASSERT_EQ(FeedWord(GraphicalOp::BeginPolygonSet, 0), kOk);
    ASSERT_EQ(FeedPolyF(GraphicalOp::Polygon, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}), kOk);
    ASSERT_EQ(FeedPolyF(GraphicalOp::Polygon, {{20, 20}, {30, 20}, {30, 30}, {20, 30}}), kOk);
    // The set's polygons are held back until its end, because their combined vertex count and box
    // are written at the head of the single output record.
    EXPECT_TRUE(Out().empty()) << "nothing before the set ends";
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::EndPolygonSet), {}), kOk);
    auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    const Poly poly = PolyOf(out[0].payload);
    // Each square is closed on its own before it joins the set: 4 + 1 vertices twice makes 10. The
    // box spans both squares, from 0,0 to 30,30.
    EXPECT_EQ(poly.points.size(), 10u);
    EXPECT_EQ(poly.boxMin, (Point16{0, 0}));
    EXPECT_EQ(poly.boxMax, (Point16{30, 30}));
    ClearOut();
    // This triangle shows that the set's state was reset: it comes out at once, with its own 3 + 1
    // vertices and none of the earlier ones.
    ASSERT_EQ(FeedPolyF(GraphicalOp::Polygon, {{40, 40}, {50, 40}, {50, 50}}), kOk);
    out = Out();
    ASSERT_EQ(out.size(), 1u) << "a polygon after the set is drawn";
    EXPECT_EQ(PolyOf(out[0].payload).points.size(), 4u) << "closed";
    ClearOut();
    ASSERT_EQ(FeedWord(GraphicalOp::BeginPolygonSet, 0), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::EndPolygonSet), {}), kOk);
    EXPECT_TRUE(Out().empty()) << "a set of no points writes nothing";
  }
}

TEST_F(TransformTest, SetBuffersRefusePointsBeyondTheirSizeAndSkipRepeats) {
  struct Case {
    const char* label;
    uint8_t format;
    size_t capacity;
  } cases[] = {{"integer", engine::kFormatI16, 2000}, {"real", kF3, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No set operations are declared for the destination, so the points are gathered in the
    // layer's own buffer, whose size depends on the output format.
    DeclareOps({DeclareF(GraphicalOp::Polyline), Declare(GraphicalOp::BeginPolygonSet),
                Declare(GraphicalOp::EndPolygonSet)},
               {{MakeOpWord(GraphicalOp::MoveTo, c.format), 0},
                {MakeOpWord(GraphicalOp::LineTo, c.format), 0},
                {MakeOpWord(GraphicalOp::Polygon, c.format), 0}});
    Reopen();
    std::vector<engine::FormatPoint> points;
    // Neighbouring points always differ, for the row number i / 100 changes whenever i % 100 wraps
    // to 0. The one repeat is therefore the copy added after point 7, and 2100 different points
    // exceed both capacities.
    for (int i = 0; i < 2100; ++i) {
      points.push_back({double(i % 100), double(i / 100)});
      if (i == 7) points.push_back(points.back());  // a repeat is not kept
    }
    ASSERT_EQ(FeedWord(GraphicalOp::BeginPolygonSet, 0), kOk);
    // Points that no longer fit are dropped without an error: the feed still succeeds, and so does
    // the end of the set.
    ASSERT_EQ(FeedPolyF(GraphicalOp::Polyline, points), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::EndPolygonSet), {}), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    // The first two bytes are the vertex count, low byte first. It equals the capacity exactly, so
    // no closing vertex is added to a full buffer.
    EXPECT_EQ(out[0].payload.at(0) | (out[0].payload.at(1) << 8), static_cast<int>(c.capacity));
    if (c.format == kF3) {
      const auto real = RealPolyOf(out[0].payload);
      // Had the repeat been stored, index 8 would hold point 7 again and its x would be 7.
      EXPECT_EQ(real[8].x, 8) << "the repeat of point 7 was skipped";
    } else {
      EXPECT_EQ(PolyOf(out[0].payload).points[8], (Point16{8, 0}));
    }
  }
}

TEST_F(TransformTest, OutputFormatsWithoutValuesGetZeros) {
  for (uint8_t format : {engine::kFormatRaw32, engine::kFormatNormF32, engine::kFormatRaw32x3,
                         engine::kFormatNormF32x3}) {
    SCOPED_TRACE(static_cast<int>(format));
    DeclareOps({DeclareF(GraphicalOp::Polyline)}, {{MakeOpWord(GraphicalOp::Polyline, format), 0}});
    Reopen();
    ASSERT_EQ(FeedPolyF(GraphicalOp::Polyline, {{10, 20, 30}, {40, 50, 60}}), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    const testkit::Bytes& payload = out[0].payload;
    // The payload is a two-byte count followed by four points in the output format: the two
    // corners of the box and the two vertices. The record keeps its full size and its count
    // although the coordinates are not converted.
    ASSERT_EQ(payload.size(), 2 + 4 * engine::PointBytes(format));
    EXPECT_EQ(payload[0], 2);
    EXPECT_TRUE(std::all_of(payload.begin() + 2, payload.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(TransformTest, AnOutputRecordWithoutMemoryIsRefused) {
  DeclareOps({DeclareF(GraphicalOp::Polygon)}, {Declare(GraphicalOp::Polygon)});
  Open();
  engine::Payload payload;
  const std::vector<engine::FormatPoint> points = {{0, 0}, {10, 0}, {0, 10}};
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, kF3, points, &payload), kOk);
  // The record is built and allocated by hand before the failure is armed, so the allocation that
  // fails is one made inside the dispatch.
  void* item = core::OpFileAllocItem(MakeOpWord(GraphicalOp::Polygon, kF3), payload.size());
  ASSERT_NE(item, nullptr);
  std::memcpy(item, payload.data(), payload.size());
  core::MemFailNextAllocations(1);
  EXPECT_EQ(vector::DispatchPrimitive(ctx_, src_, dst_, item), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  // Dispatching does not take the item over; it is still the caller's to free, also after an
  // error.
  ASSERT_EQ(core::OpFileFreeItem(item), kOk);
  EXPECT_TRUE(Out().empty());
}

TEST_F(TransformTest, AnOutputRecordTooLargeForOneItemIsRefused) {
  // 3000 vertices of 24 bytes do not fit the 65,535 bytes of one item.
  DeclareOps({DeclareF(GraphicalOp::Polygon)},
             {{MakeOpWord(GraphicalOp::Polygon, engine::kFormatF64x3), 0}});
  Open();
  std::vector<engine::FormatPoint> points;
  for (int i = 0; i < 3000; ++i) points.push_back({double(i), double(i % 7)});
  // The input itself fits one item: 2 + 24 + 3000 * 12 = 36,026 bytes. The refusal thus concerns
  // the output record, and nothing of it may be written.
  EXPECT_EQ(FeedPolyF(GraphicalOp::Polygon, points), kErrInsufficientMemory);
  EXPECT_TRUE(Out().empty());
}

// Sub-pictures --------------------------------------------------------------------

class SubPictureTest : public TransformTest {
 protected:
  // Sub-picture operations are declared for the source only, so the layer has to expand each
  // placement into plain drawing records. The pen colour is missing from the destination too and
  // can be checked only through the layer's state. A test that declares other operations must
  // reopen the pipeline, as it is opened here.
  void SetUp() override {
    TransformTest::SetUp();
    DeclareOps({DeclareF(GraphicalOp::MoveTo), DeclareF(GraphicalOp::LineTo),
                Declare(GraphicalOp::DefineSubPicture), Declare(GraphicalOp::EndSubPicture),
                Declare(GraphicalOp::CallSubPicture), Declare(GraphicalOp::LineStyle),
                Declare(GraphicalOp::PenColorIndex)},
               {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
                Declare(GraphicalOp::LineStyle)});
    Open();
  }
};

TEST_F(SubPictureTest, EachPlacementDrawsTheBodyThroughItsOwnTransform) {
  const Result r = Run({Define("A", 1, 1), PointF(GraphicalOp::MoveTo, 2, 1),
                        PointF(GraphicalOp::LineTo, 2, 2), EndBody(), Place("A", 100, 100),
                        Place("A", 200, 100, 2, 0x4000), PointF(GraphicalOp::LineTo, 5, 5)});
  ASSERT_EQ(r, kOk);
  // The definition's base point 1,1 is subtracted first, so the body runs from 1,0 to 1,1. The
  // second placement doubles this to 2,0 and 2,2, turns it a quarter to 0,2 and -2,2, and adds
  // 200,100, giving 200,102 and 198,102. The final LineTo is back at the top level and is not
  // transformed.
  EXPECT_EQ(Describe(Out()), (Lines{"M 101,100", "L 101,101", "M 200,102", "L 198,102", "L 5,5"}));
  EXPECT_EQ(ctx_->nesting, 0);
}

TEST_F(SubPictureTest, NamesAreFoundOnlyWhenDefinedBefore) {
  // A placement that comes before its definition, or names none, is skipped and the pass goes on.
  // Reading a definition draws nothing by itself, so the one valid placement gives the only
  // output.
  const Result r = Run({Place("B", 100, 100), Define("B"), PointF(GraphicalOp::MoveTo, 1, 1),
                        EndBody(), Define("B"), PointF(GraphicalOp::MoveTo, 9, 9), EndBody(),
                        Place("B", 100, 100), Place("unknown", 0, 0)});
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(Describe(Out()), (Lines{"M 101,101"}))
      << "the later name is ignored, the first definition counts";
}

TEST_F(SubPictureTest, ADefinitionInsideABodyIsNotedOnce) {
  // The first end belongs to the inner body and the second to the outer. Each placement of the
  // outer one meets the inner definition again, yet the list must stay at two entries.
  const Result r = Run({Define("outer"), Define("inner"), PointF(GraphicalOp::MoveTo, 1, 1),
                        EndBody(), EndBody(), Place("outer", 0, 0), Place("outer", 0, 0),
                        Place("outer", 0, 0), Place("inner", 10, 10)});
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(core::ListCount(ctx_->subPictures), 2u);
  EXPECT_EQ(Describe(Out()), (Lines{"M 11,11"}));
}

TEST_F(SubPictureTest, TheTenthLevelIsRefused) {
  std::vector<testkit::TestRecord> records;
  // Each level adds three records: a definition, one record of content and the body's end. A holds
  // a point, B places A, and so on up to J, so placing a letter nests as deep as its position in
  // the alphabet.
  for (int level = 0; level < 10; ++level) {
    const std::string name(1, static_cast<char>('A' + level));
    records.push_back(Define(name.c_str()));
    if (level > 0) {
      const std::string inner(1, static_cast<char>('A' + level - 1));
      records.push_back(Place(inner.c_str(), 0, 0));
    } else {
      records.push_back(PointF(GraphicalOp::MoveTo, 1, 1));
    }
    records.push_back(EndBody());
  }
  std::vector<testkit::TestRecord> nine = records;
  nine.resize(nine.size() - 3);  // A..I: nine levels
  nine.push_back(Place("I", 0, 0));
  ASSERT_EQ(Run(nine), kOk);
  EXPECT_EQ(Describe(Out()), (Lines{"M 1,1"}));
  vector::ClosePrimitivePipeline(ctx_);
  ctx_ = nullptr;
  // Run writes at the file's current position and then reads from the start. Without this rewind
  // the new records would land behind those of the first run.
  ASSERT_EQ(core::OpFileSeek(src_->opFile, 0), kOk);
  Open();
  records.push_back(Place("J", 0, 0));
  EXPECT_EQ(Run(records), kErrTooManyNestedBlocks);
}

TEST_F(SubPictureTest, PlacementsThatMultiplyAreStopped) {
  // Nine levels each placing the one below eight times would replay 8^8 bodies.
  std::vector<testkit::TestRecord> records;
  for (int level = 0; level < 9; ++level) {
    const std::string name(1, static_cast<char>('A' + level));
    records.push_back(Define(name.c_str()));
    // At level 0 this name is computed but not used, since the lowest body holds points instead of
    // placements.
    const std::string inner(1, static_cast<char>('A' + level - 1));
    for (int k = 0; k < 8; ++k) {
      records.push_back(level ? Place(inner.c_str(), 0, 0) : PointF(GraphicalOp::MoveTo, k, 1));
    }
    records.push_back(EndBody());
  }
  records.push_back(Place("I", 0, 0));
  // Nine levels are within the depth limit, as the test before shows, so the error here comes from
  // the amount of replay. It uses the same code as excessive depth.
  EXPECT_EQ(Run(records), kErrTooManyNestedBlocks);
  EXPECT_LT(Out().size(), 8u * 8 * 8 * 8 * 8 * 8 * 8 * 8);
}

TEST_F(SubPictureTest, InheritedValuesComeFromTheNearestCallThatIsNotADrawingBlock) {
  struct Case {
    const char* inner;
    // X sets 7 and then places the inner body, while 5 was in force when X itself was placed. "Y"
    // inherits from its own call and gets 7; the call of "*DY" is passed over, so the value comes
    // from the call of X and is 5.
    uint16_t expected;
  } cases[] = {{"*DY", 5}, {"Y", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    Reopen();
    // Each case writes its stream over the previous one, so the file must be back at its start
    // before Run begins to write.
    ASSERT_EQ(core::OpFileSeek(src_->opFile, 0), kOk);
    const uint16_t inherit = static_cast<uint16_t>(-31);
    const Result r =
        Run({Define(c.inner), WordRecord(GraphicalOp::LineStyle, inherit),
             WordRecord(GraphicalOp::PenColorIndex, inherit), EndBody(), Define("X"),
             WordRecord(GraphicalOp::LineStyle, 7), WordRecord(GraphicalOp::PenColorIndex, 7),
             Place(c.inner, 0, 0), EndBody(), WordRecord(GraphicalOp::LineStyle, 5),
             WordRecord(GraphicalOp::PenColorIndex, 5), Place("X", 0, 0),
             WordRecord(GraphicalOp::LineStyle, inherit)});
    ASSERT_EQ(r, kOk);
    std::vector<int> styles;
    for (const auto& item : Out()) {
      if (item.op == 29)
        styles.push_back(static_cast<int16_t>(item.payload.at(0) | (item.payload.at(1) << 8)));
    }
    EXPECT_EQ(styles, (std::vector<int>{5, 7, c.expected, -31}))
        << "-31 at the top keeps its value";
    // No later record sets the pen after the inner body, so the value resolved there is still in
    // place when the pass has ended.
    EXPECT_EQ(Layer()->currentPen[2], c.expected);
  }
}

TEST_F(SubPictureTest, AnExtraTransformActsOnTheNextPlacementOnly) {
  DeclareOps({DeclareF(GraphicalOp::MoveTo), Declare(GraphicalOp::DefineSubPicture),
              Declare(GraphicalOp::EndSubPicture), Declare(GraphicalOp::CallSubPicture),
              Declare(GraphicalOp::ViewParameters3D)},
             {Declare(GraphicalOp::MoveTo)});
  Reopen();
  engine::ViewParameters3DRecord extra;
  // The matrix triples x and y. Point 1,2 placed at 100,100 becomes 101,102 and then 303,306; in
  // the reverse order it would be 103,106. The scale of 11 leaves no trace in the result.
  extra.matrix = {3, 0, 0, 0, 3, 0, 0, 0, 1};
  extra.scale = {11, 1, 1};
  engine::Payload payload;
  ASSERT_EQ(engine::BuildViewParameters3D(extra, &payload), kOk);
  // The level's own transform first, then its extra one; the second placement has none.
  const Result r = Run({Define("A"),
                        PointF(GraphicalOp::MoveTo, 1, 2),
                        EndBody(),
                        {MakeOpWord(GraphicalOp::ViewParameters3D), payload},
                        PointF(GraphicalOp::MoveTo, 7, 7),
                        Place("A", 100, 100),
                        Place("A", 100, 100)});
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(Describe(Out()), (Lines{"M 7,7", "M 303,306", "M 101,102"}));
}

TEST_F(SubPictureTest, WithoutMemoryNothingIsDrawnThroughAMissingLevel) {
  ASSERT_EQ(Run({Define("A"), PointF(GraphicalOp::MoveTo, 1, 1), EndBody()}), kOk);
  const testkit::TestRecord place = Place("A", 100, 100);
  void* item = core::OpFileAllocItem(place.op, place.payload.size());
  ASSERT_NE(item, nullptr);
  std::memcpy(item, place.payload.data(), place.payload.size());
  core::MemFailNextAllocations(1);
  EXPECT_EQ(vector::DispatchPrimitive(ctx_, src_, dst_, item), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  // The failed placement must not count as a level, or the records that follow would be treated as
  // part of a body.
  EXPECT_EQ(ctx_->nesting, 0);
  EXPECT_EQ(vector::DispatchPrimitive(ctx_, src_, dst_, item), kOk) << "with memory it is placed";
  // The same item is accepted on the second try. The count stays at 1 because no body end has been
  // dispatched yet.
  EXPECT_EQ(ctx_->nesting, 1);
  ASSERT_EQ(core::OpFileFreeItem(item), kOk);
}

TEST_F(SubPictureTest, ASubPictureWithoutItsBodyEndReturnsNothingHalfDone) {
  // The body runs to the end of the stream: the pass ends there, and close frees the level.
  ASSERT_EQ(Run({Define("A"), PointF(GraphicalOp::MoveTo, 1, 1), Place("A", 10, 10)}), kOk);
  EXPECT_EQ(ctx_->nesting, 0) << "the unended body was never placed";
}

}  // namespace
}  // namespace krpls::testvector
