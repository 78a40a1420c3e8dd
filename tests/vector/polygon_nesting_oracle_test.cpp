// Nesting and polygon-by-polygon clipping against Clipper: nested contours that do not
// cross are filled by pieces whose areas add up to Clipper's even-odd area and do not
// overlap; the overlap of two simple polygons keeps Clipper's intersection area within
// what rounding the crossing points to whole units can change.
#include <gtest/gtest.h>
#if KRPLS_HAVE_POLYCLIPPING
#include <clipper.hpp>
#endif

#include <cmath>
#include <random>
#include <vector>

#include "tests/vector/vector_test_support.h"
#include "vector/nesting.h"
#include "vector/point_buffer.h"
#include "vector/polygon_clip.h"

namespace krpls::testvector {
namespace {

#if KRPLS_HAVE_POLYCLIPPING
using Ring = std::vector<Point16>;

// Shoelace area without sign, so pieces can be summed whichever way they run.
double Area(const Ring& ring) {
  double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Point16 a = ring[i], b = ring[(i + 1) % ring.size()];
    twice += double(a.x) * b.y - double(b.x) * a.y;
  }
  return std::fabs(twice) / 2;
}

// The path is not closed by a repeated point; the true passed to AddPath marks it as closed.
ClipperLib::Path PathOf(const Ring& ring) {
  ClipperLib::Path path;
  for (Point16 p : ring) path.push_back({p.x, p.y});
  return path;
}

double ClipperArea(const ClipperLib::Paths& paths) {
  double area = 0;
  // The sign is dropped after the sum, not for each path: an outline of 100 with a hole of 36 must
  // give 64, not 136.
  for (const auto& path : paths) area += ClipperLib::Area(path);  // holes count negative
  return std::fabs(area);
}

// A star-shaped ring about (cx, cy) whose radii stay within [low, high].
Ring Star(std::mt19937& random, double cx, double cy, double low, double high, int n) {
  std::uniform_real_distribution<double> unit(0, 1);
  Ring ring;
  for (int i = 0; i < n; ++i) {
    // Vertex i stays in the first 80 percent of its own sector, so the angles rise with i and
    // neighbours keep at least a fifth of a sector between them. For n = 4, vertex 1 lies between
    // 90 and 162 degrees.
    const double angle = (i + 0.8 * unit(random)) * 6.283185307 / n;
    const double radius = low + (high - low) * unit(random);
    ring.push_back({static_cast<int16_t>(std::lround(cx + radius * std::cos(angle))),
                    static_cast<int16_t>(std::lround(cy + radius * std::sin(angle)))});
  }
  return ring;
}

class NestingOracleTest : public OpFileTest {};

TEST_F(NestingOracleTest, PiecesCoverClippersEvenOddAreaOnce) {
  // A fixed seed, with the round number in the trace, lets a failing round be found again.
  std::mt19937 random(7081);
  std::uniform_int_distribution<int> levels(1, 4), vertices(16, 24), groups(1, 3);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<Ring> contours;
    const int groupCount = groups(random);
    for (int g = 0; g < groupCount; ++g) {
      // Centres lie at least 6000 apart and radii end at 2500, so the groups stay clear of each
      // other.
      const double cx = -6000 + 6000.0 * g, cy = 500.0 * g;
      const int depth = levels(random);
      for (int level = 0; level < depth; ++level) {
        // Rings far enough apart that no chord of one reaches the next.
        const double high = 2500 - 700.0 * level;
        // With 16 or more vertices, neighbours are at most 1.8 / 16 of a turn, or 40.5 degrees,
        // apart. A chord of the outermost ring therefore stays about 2300 * cos(20.25 degrees) =
        // 2158 from the centre, beyond the 1800 that the next ring can reach.
        contours.push_back(Star(random, cx, cy, high - 200, high, vertices(random)));
      }
    }
    std::vector<std::vector<uint8_t>> payloads(contours.size());
    // Payloads and rows get their full count before the loop, since the entries keep pointers into
    // them.
    std::vector<std::vector<uint16_t>> rows(contours.size(), std::vector<uint16_t>(contours.size()));
    std::vector<vector::PolygonSetEntry> entries;
    ClipperLib::Clipper expected;
    for (size_t i = 0; i < contours.size(); ++i) {
      vector::AppendPolyPayload(contours[i].data(), contours[i].size(), &payloads[i]);
      entries.push_back({payloads[i].data(), 0, rows[i].data()});
      expected.AddPath(PathOf(contours[i]), ClipperLib::ptSubject, true);
    }
    ClipperLib::Paths evenOdd;
    // The even-odd rule ignores the direction of the contours and makes each second level a hole,
    // which is the filling expected of the nested pieces.
    ASSERT_TRUE(expected.Execute(ClipperLib::ctUnion, evenOdd, ClipperLib::pftEvenOdd));

    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(vector::NestPolygons(header_, entries.data(), entries.size()), kOk);
    double sum = 0;
    double rounding = 2;
    ClipperLib::Clipper pieces;
    for (const auto& item : Items()) {
      const Poly poly = PolyOf(item.payload);
      sum += Area(poly.points);
      rounding += poly.boxMax.y - poly.boxMin.y;  // half a unit on either side of each band
      pieces.AddPath(PathOf(poly.points), ClipperLib::ptSubject, true);
    }
    ClipperLib::Paths covered;
    ASSERT_TRUE(pieces.Execute(ClipperLib::ctUnion, covered, ClipperLib::pftNonZero));
    // Two checks are needed because a gap and an overlap of equal size would cancel in the sum.
    // The union counts doubly covered ground once, so it falls below the sum where pieces overlap.
    EXPECT_NEAR(sum, ClipperArea(evenOdd), rounding);
    EXPECT_NEAR(ClipperArea(covered), sum, rounding) << "pieces overlap";
  }
}

TEST_F(NestingOracleTest, OverlapOfTwoPolygonsKeepsClippersArea) {
  std::mt19937 random(1213);
  std::uniform_int_distribution<int> vertices(3, 16);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Ring first = Star(random, 0, 0, 300, 2000, vertices(random));
    // The second centre lies within 1500 of the first on each axis while radii run from 300 to
    // 2000, so the overlap can be empty, one region or several.
    const Ring second =
        Star(random, 3000 * unit(random) - 1500, 3000 * unit(random) - 1500, 300, 2000, vertices(random));
    ClipperLib::Clipper clipper;
    clipper.AddPath(PathOf(first), ClipperLib::ptSubject, true);
    clipper.AddPath(PathOf(second), ClipperLib::ptClip, true);
    ClipperLib::Paths overlap;
    ASSERT_TRUE(clipper.Execute(ClipperLib::ctIntersection, overlap, ClipperLib::pftEvenOdd,
                                ClipperLib::pftEvenOdd));
    // Length of the expected outline, because the error from moved crossing points grows with the
    // length of the edges they belong to.
    double perimeter = 0;
    for (const auto& path : overlap) {
      for (size_t i = 0; i < path.size(); ++i) {
        const auto& a = path[i];
        const auto& b = path[(i + 1) % path.size()];
        perimeter += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
      }
    }

    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(vector::ClipPolygonByPolygon(header_, first, second, 1), kOk);
    double area = 0;
    Ring piece;
    for (const auto& item : Items()) {
      const uint16_t op = engine::OpNumber(item.op);
      // Op 33 empties the ring, op 2 extends it and op 34 adds its area, so no point carries over
      // from one piece to the next.
      if (op == 33) piece.clear();
      if (op == 2) piece.push_back(PointOf(item.payload));
      if (op == 34) area += Area(piece);
    }
    // Each crossing moves by at most half a unit in x and y, along its two edges.
    EXPECT_NEAR(area, ClipperArea(overlap), 0.71 * perimeter + 2);
  }
}

#else
// Keeps the suite and test name present in a build without Clipper, where it reports a skip
// instead of vanishing.
TEST(NestingOracleTest, PiecesCoverClippersEvenOddAreaOnce) {
  GTEST_SKIP() << "libpolyclipping-dev is not installed";
}
#endif

}  // namespace
}  // namespace krpls::testvector
