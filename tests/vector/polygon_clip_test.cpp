/*
 * Checks segment crossing, point-in-polygon, clipping one polygon by another and nesting of
 * contours against small figures whose answers can be worked out by hand. The first two are pure
 * calls on points. The other two write items through header_, and the tests read them back with
 * Items() and compare areas computed by Area(). Table-driven tests reuse one output file, so each
 * case empties it before its call. Nesting tests queue contours with Add(), run Nest() and then
 * look at the relation rows, the entry flags and the pieces.
 */
#include "vector/polygon_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/vector/vector_test_support.h"
#include "vector/nesting.h"
#include "vector/point_buffer.h"

namespace krpls::testvector {
namespace {

using vector::IntersectSegments;

TEST(IntersectSegments, MeetingParallelAndApart) {
  struct Case {
    const char* label;
    Point16 a0, a1, b0, b1;
    // Only 0 means that the segments meet; 512 and 513 are two different ways of not meeting. The
    // result has to be tested before the point is used, because the point may be written on a miss
    // too. In the last case the lines y = x and y = 10 - x cross at (5, 5), past the end (4, 4) of
    // the first segment, and the call gives 513 with (5, 5) stored.
    int result;
    Point16 out;  // (99, 99): untouched
  };
  const Case cases[] = {
      {"crossing", {0, 0}, {4, 2}, {0, 2}, {4, 0}, 0, {2, 1}},
      {"crossing diagonals", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 0, {1, 1}},
      {"boxes apart", {0, 0}, {1, 1}, {5, 5}, {6, 7}, 513, {99, 99}},
      {"parallel, boxes overlapping", {0, 0}, {4, 4}, {1, 0}, {5, 4}, 512, {0, 0}},
      {"two verticals on distinct lines", {0, 0}, {0, 4}, {3, 0}, {3, 4}, 513, {99, 99}},
      {"collinear verticals", {0, 0}, {0, 4}, {0, 2}, {0, 6}, 513, {99, 99}},
      {"collinear horizontals", {0, 0}, {4, 0}, {2, 0}, {6, 0}, 513, {99, 99}},
      {"a single point", {1, 1}, {1, 1}, {0, 0}, {2, 2}, 513, {99, 99}},
      {"meeting beyond one end", {0, 0}, {4, 4}, {0, 10}, {6, 4}, 513, {5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Point16 out{99, 99};
    EXPECT_EQ(IntersectSegments(c.a0, c.a1, c.b0, c.b1, &out), c.result);
    EXPECT_EQ(out, c.out);
  }
}

TEST(PointInOtherPolygon, NotchesVerticesAndEdges) {
  // A square with a slot cut in from y = 0, covering x from 4 to 6 up to y = 5. Points at y = 5
  // are level with the slot's floor, where a ray runs along an edge and through two vertices. (5,
  // 3) lies in the slot and is outside, (5, 7) is above it and inside, and the vertex (4, 5)
  // itself counts as inside.
  const std::vector<Point16> notch = {{0, 0}, {4, 0}, {4, 5}, {6, 5}, {6, 0}, {10, 0}, {10, 10}, {0, 10}};
  const vector::RingBox box = vector::BoxOf(notch);
  struct Case {
    Point16 p;
    bool inside;
  };
  const Case cases[] = {{{8, 5}, true},  {{5, 3}, false}, {{5, 7}, true},  {{2, 5}, true},
                        {{4, 5}, true},  {{11, 5}, false}, {{9, 9}, true},
                        {{-1, 5}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
    EXPECT_EQ(vector::PointInOtherPolygon(c.p, notch, box, -1), c.inside);
  }
}

class PolygonOverlapTest : public OpFileTest {
 protected:
  // Each piece's points, as LineTos between BeginPolygonSet and EndPolygonSet.
  std::vector<std::vector<Point16>> Pieces() const {
    std::vector<std::vector<Point16>> pieces;
    for (const auto& item : Items()) {
      const uint16_t op = engine::OpNumber(item.op);
      // Op 33 starts a piece and op 2 adds a point to the latest one. MoveTos are skipped, so a
      // full ring depends on the LineTos naming all its corners.
      if (op == 33) pieces.emplace_back();
      if (op == 2 && !pieces.empty()) pieces.back().push_back(PointOf(item.payload));
    }
    return pieces;
  }
};

// Shoelace sum, made absolute so that the direction of the ring does not matter. The square from
// (2, 2) to (6, 6) gives -8 + 24 + 24 - 8 = 32, halved to 16. A closing point equal to the first
// adds zero, so open and closed rings give the same area.
double Area(const std::vector<Point16>& ring) {
  double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Point16 a = ring[i], b = ring[(i + 1) % ring.size()];
    twice += double(a.x) * b.y - double(b.x) * a.y;
  }
  return std::fabs(twice) / 2;
}

TEST_F(PolygonOverlapTest, Overlaps) {
  struct Case {
    const char* label;
    std::vector<Point16> first, second;
    size_t pieces;
    double area;
  };
  const std::vector<Point16> big = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Point16> small = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  // The inner square is tried on both sides because the overlap must not depend on the order of
  // the arguments. Polygons that lie apart are a success with no pieces, not an error.
  const Case cases[] = {
      {"inner square first", small, big, 1, 16},
      {"inner square second", big, small, 1, 16},
      {"corners overlapping", big, {{5, 5}, {15, 5}, {15, 15}, {5, 15}}, 1, 25},
      {"apart", big, {{20, 20}, {30, 20}, {30, 30}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An item with op word 0 at the start ends the file there, and the second seek lets the next
    // output begin over it. Without this the pieces of the previous case would be counted again.
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(vector::ClipPolygonByPolygon(header_, c.first, c.second, 1), kOk);
    const auto pieces = Pieces();
    ASSERT_EQ(pieces.size(), c.pieces);
    double area = 0;
    for (const auto& piece : pieces) area += Area(piece);
    EXPECT_DOUBLE_EQ(area, c.area);
  }
}

// Contours as Polygon payloads with their relation rows.
class NestingTest : public OpFileTest {
 protected:
  void Add(const std::vector<Point16>& points) {
    payloads_.emplace_back();
    vector::AppendPolyPayload(points.data(), points.size(), &payloads_.back());
  }
  Result Nest() {
    // The entries hold raw pointers into payloads_ and rows_, so the rows are sized first and
    // neither may change until the results have been read. rows_[i][j] receives the relation of
    // contour i to contour j.
    rows_.assign(payloads_.size(), std::vector<uint16_t>(payloads_.size(), 0));
    entries_.clear();
    for (size_t i = 0; i < payloads_.size(); ++i) entries_.push_back({payloads_[i].data(), 0, rows_[i].data()});
    return vector::NestPolygons(header_, entries_.data(), entries_.size());
  }
  // Areas of overlapping pieces count twice here, so an exact total also speaks against overlaps.
  double FilledArea() const {
    double area = 0;
    for (const auto& item : Items()) area += Area(PolyOf(item.payload).points);
    return area;
  }
  static std::vector<Point16> Square(int16_t x, int16_t y, int16_t side) {
    // The sums are of type int, and braces do not allow narrowing without the casts.
    return {{x, y}, {int16_t(x + side), y}, {int16_t(x + side), int16_t(y + side)}, {x, int16_t(y + side)}};
  }
  std::vector<std::vector<uint8_t>> payloads_;
  std::vector<std::vector<uint16_t>> rows_;
  std::vector<vector::PolygonSetEntry> entries_;
};

TEST_F(NestingTest, TouchingBoxesAreApartAndLoneContoursAreWrittenAsTheyAre) {
  Add(Square(0, 0, 10));
  Add(Square(10, 0, 10));
  ASSERT_EQ(Nest(), kOk);
  // The squares share the edge x = 10, which still counts as apart, so both are written byte for
  // byte as they came in.
  EXPECT_EQ(rows_[0][1], vector::kRelationBoxesApart);
  EXPECT_EQ(rows_[1][0], vector::kRelationBoxesApart);
  const auto items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].payload, payloads_[0]);
  EXPECT_EQ(entries_[0].flags & vector::kContourWrittenAlone, vector::kContourWrittenAlone);
}

TEST_F(NestingTest, RingsAndIslandsFillByTheEvenOddRule) {
  Add(Square(0, 0, 100));
  Add(Square(20, 20, 60));
  Add(Square(40, 40, 20));
  ASSERT_EQ(Nest(), kOk);
  EXPECT_EQ(rows_[1][0], vector::kRelationInside);
  EXPECT_EQ(rows_[0][1], vector::kRelationContains);
  EXPECT_EQ(rows_[2][0], vector::kRelationInside);
  // The relation is recorded at each depth, not just to the direct parent: the island is inside
  // the outermost square as well.
  EXPECT_EQ(rows_[2][1], vector::kRelationInside);
  EXPECT_EQ(entries_[0].flags & vector::kContourWrittenAlone, 0);
  EXPECT_DOUBLE_EQ(FilledArea(), 10000 - 3600 + 400) << "the island is filled, its hole is not";
  for (const auto& item : Items()) EXPECT_NE(item.payload, payloads_[0]);
}

TEST_F(NestingTest, BandsEndAtTheTopsOfTheHolesAndEachConnectedPartIsOnePiece) {
  // A hole meeting the top line of its band is cut out of the one piece around it, also
  // where it meets the line in a single vertex; a hole crossing a band splits it.
  struct Case {
    const char* name;
    std::vector<std::vector<Point16>> contours;
    std::vector<double> pieceAreas;  // bottom band first
  };
  // In "holes of two heights" the bands end at y = 10, 15 and 30. The lowest is 300 - 25 - 50 =
  // 225, the next is split by the taller hole into 75 and 25, and the last is 30 * 15 = 450.
  const std::vector<Case> cases = {
      {"ring", {Square(0, 0, 10), Square(3, 3, 4)}, {54, 30}},
      {"hole with a pointed top", {Square(0, 0, 20), {{10, 4}, {14, 8}, {10, 12}, {6, 8}}}, {208, 160}},
      {"holes of two heights", {Square(0, 0, 30), Square(5, 5, 5), Square(15, 5, 10)}, {225, 75, 25, 450}},
      {"island", {Square(0, 0, 100), Square(20, 20, 60), Square(40, 40, 20)}, {3600, 400, 400, 400, 2000}},
      {"clockwise ring", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{3, 3}, {3, 7}, {7, 7}, {7, 3}}}, {54, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    payloads_.clear();
    for (const auto& contour : c.contours) Add(contour);
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(Nest(), kOk);
    std::vector<double> areas;
    for (const auto& item : Items()) areas.push_back(Area(PolyOf(item.payload).points));
    // Compares order as well as size. Whole coordinates give areas that are multiples of one half,
    // so doubles hold them exactly.
    EXPECT_EQ(areas, c.pieceAreas);
  }
}

TEST_F(NestingTest, ARayThroughAVertexDecidesNothing) {
  // The triangle's first vertex lies level with the diamond's left corner: its ray
  // passes through that corner and decides nothing; the second vertex decides.
  Add({{0, 10}, {10, 0}, {20, 10}, {10, 20}});
  // At y = 8, the height of the second vertex, the diamond spans x from 2 to 18, so a ray from
  // (12, 8) crosses edges and not corners.
  Add({{8, 10}, {12, 8}, {12, 12}});
  ASSERT_EQ(Nest(), kOk);
  EXPECT_EQ(rows_[1][0], vector::kRelationInside) << "decided by the second vertex";
  EXPECT_DOUBLE_EQ(FilledArea(), 200 - 8);
}

}  // namespace
}  // namespace krpls::testvector
