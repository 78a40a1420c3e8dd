// Rectangle clipping against Clipper's polygon intersection: random star-shaped (so
// simple, mostly concave) polygons clipped to random rectangles cover the same area,
// within the perimeter of the piece that remains (every clipped vertex may lose up to
// one unit to truncation).
#include <gtest/gtest.h>
#if KRPLS_HAVE_POLYCLIPPING
#include <clipper.hpp>
#endif

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "tests/vector/transform_test_support.h"
#include "tests/vector/vector_test_support.h"
#include "vector/clip.h"

namespace krpls::testvector {
namespace {

#if KRPLS_HAVE_POLYCLIPPING
// Sums the cross products of neighbouring vertices; the modulo joins the last vertex to the first.
// For the square (0,0), (10,0), (10,10), (0,10) the terms are 0, 100, 100 and 0, so twice is 200
// and the area 100. The absolute value makes the ring's direction irrelevant, a repeated closing
// point adds a zero term, and an empty ring gives 0. It is a template because the tests pass both
// 16-bit and real points.
template <typename P>
double ShoelaceArea(const std::vector<P>& ring) {
  double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const P a = ring[i];
    const P b = ring[(i + 1) % ring.size()];
    twice += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return std::fabs(twice) / 2;
}

// Counts the closing edge from the last vertex back to the first, as Clipper's paths do not repeat
// their first point.
double Perimeter(const ClipperLib::Path& path) {
  double length = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto& a = path[i];
    const auto& b = path[(i + 1) % path.size()];
    length += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
  }
  return length;
}

class ClipOracleTest : public OpFileTest {};

// A star-shaped polygon (simple, mostly concave) and a rectangle, both in units of `size`
// (1000 gives the ranges of 16-bit pictures).
struct StarCase {
  std::vector<std::array<double, 2>> points;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Vertex i stays within the first 0.8 of its own sector of the circle, so the angles increase
// strictly and the ring does not cross itself. With the centre within one size of the origin and
// radii up to 1.55 sizes, coordinates reach at most 2.55 sizes: 2550 for size 1000, well inside 16
// bits. Each statement draws one number, so reordering the statements changes the shapes a seed
// produces.
StarCase RandomStar(std::mt19937& random, double size) {
  std::uniform_int_distribution<int> vertexCount(3, 40);
  std::uniform_real_distribution<double> unit(0, 1);
  StarCase star;
  const int n = vertexCount(random);
  const double cx = size * (2 * unit(random) - 1);
  const double cy = size * (2 * unit(random) - 1);
  for (int i = 0; i < n; ++i) {
    const double angle = (i + 0.8 * unit(random)) * 6.283185307 / n;
    const double radius = size * (0.05 + 1.5 * unit(random));
    star.points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
  }
  star.x1 = size * (3 * unit(random) - 1.5);
  star.y1 = size * (3 * unit(random) - 1.5);
  // Here x2 and y2 are extents, not a corner; callers add them to x1 and y1. The 0.001 keeps the
  // rectangle from collapsing: at size 1000 it is at least one unit wide and high.
  star.x2 = size * (0.001 + 1.5 * unit(random));
  star.y2 = size * (0.001 + 1.5 * unit(random));
  return star;
}

// Clipper's area of subject within the rectangle, and the perimeter of what remains.
double ClipperIntersection(const ClipperLib::Path& subject, ClipperLib::cInt x1,
                           ClipperLib::cInt y1, ClipperLib::cInt x2, ClipperLib::cInt y2,
                           double* perimeter) {
  const ClipperLib::Path rectangle = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  ClipperLib::Clipper clipper;
  clipper.AddPath(subject, ClipperLib::ptSubject, true);
  clipper.AddPath(rectangle, ClipperLib::ptClip, true);
  ClipperLib::Paths pieces;
  // A concave subject can fall apart into several pieces, so the result is a list of paths. The
  // even-odd rule makes the direction of either input path irrelevant.
  EXPECT_TRUE(clipper.Execute(ClipperLib::ctIntersection, pieces, ClipperLib::pftEvenOdd,
                              ClipperLib::pftEvenOdd));
  double area = 0;
  *perimeter = 0;
  for (const auto& piece : pieces) {
    // The sign of Clipper's area follows the path's direction, hence the absolute value before
    // adding.
    area += std::fabs(ClipperLib::Area(piece));
    *perimeter += Perimeter(piece);
  }
  return area;
}

TEST_F(ClipOracleTest, ConcavePolygonsKeepClippersArea) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const StarCase star = RandomStar(random, 1000);
    std::vector<Point16> polygon;
    ClipperLib::Path subject;
    for (const auto& p : star.points) {
      // Both clippers get the same rounded vertices, so this rounding cannot cause a difference
      // between the two areas.
      const auto x = static_cast<int16_t>(std::lround(p[0]));
      const auto y = static_cast<int16_t>(std::lround(p[1]));
      polygon.push_back({x, y});
      subject.push_back({x, y});
    }
    const auto x1 = static_cast<int16_t>(std::lround(star.x1));
    const auto y1 = static_cast<int16_t>(std::lround(star.y1));
    const auto x2 = static_cast<int16_t>(x1 + std::lround(star.x2));
    const auto y2 = static_cast<int16_t>(y1 + std::lround(star.y2));
    double perimeter = 0;
    const double expected = ClipperIntersection(subject, x1, y1, x2, y2, &perimeter);

    // Every round writes at the start of the same op file, so the position has to be reset before
    // the clip.
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(vector::ClipPolygonToRect(header_, engine::MakeOpWord(engine::GraphicalOp::Polygon),
                                        polygon.data(), polygon.size(), {x1, y1}, {x2, y2}, 0,
                                        {0, 0}),
              kOk);
    const auto items = Items();
    double area = 0;
    // When nothing was written the area stays 0 and is still compared below, so dropping a polygon
    // that is clearly visible fails the round.
    if (!items.empty()) {
      // One ring stands for everything that remains, even where Clipper returns several pieces.
      // The areas agree only if the stretches linking those pieces enclose no area themselves.
      ASSERT_EQ(items.size(), 1u);
      const Poly poly = PolyOf(items[0].payload);
      for (Point16 p : poly.points) {
        EXPECT_TRUE(p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2);
      }
      area = ShoelaceArea(poly.points);
    }
    // A remaining 10 by 10 square has perimeter 40 and may differ by 42 from its area of 100. The
    // constant 2 leaves some slack when Clipper finds nothing and the perimeter is 0.
    EXPECT_NEAR(area, expected, perimeter + 2);
    // Puts an empty item over this round's polygon. Without it, a later round that writes nothing
    // would read the old polygon back as its own result.
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
  }
}

// Real polygons in units of 1/1000 for Clipper; the real clip loses nothing to
// truncation, so the areas agree within single-precision rounding.
TEST_F(ClipOracleTest, RealPolygonsKeepClippersArea) {
  // Clipper takes integer coordinates, so lengths are multiplied by this factor and its areas
  // divided by the square of it.
  constexpr double kScale = 1000;
  std::mt19937 random(20261229);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const StarCase star = RandomStar(random, 10);
    std::vector<engine::FloatPoint3> polygon;
    ClipperLib::Path subject;
    for (const auto& p : star.points) {
      // The value is narrowed to float first and scaled afterwards, so Clipper sees the number the
      // real clip gets, to within half a grid step.
      const auto x = static_cast<float>(p[0]);
      const auto y = static_cast<float>(p[1]);
      polygon.push_back({x, y, 0});
      subject.push_back({std::llround(x * kScale), std::llround(y * kScale)});
    }
    // Corners on the grid Clipper sees.
    const auto x1 = static_cast<float>(std::round(star.x1 * kScale) / kScale);
    const auto y1 = static_cast<float>(std::round(star.y1 * kScale) / kScale);
    const auto x2 = static_cast<float>(x1 + std::round(star.x2 * kScale) / kScale);
    const auto y2 = static_cast<float>(y1 + std::round(star.y2 * kScale) / kScale);
    double perimeter = 0;
    const double expected =
        ClipperIntersection(subject, std::llround(x1 * kScale), std::llround(y1 * kScale),
                            std::llround(x2 * kScale), std::llround(y2 * kScale), &perimeter) /
        (kScale * kScale);

    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(vector::ClipFloatPolygonToRect(header_, 0xB003, polygon.data(), polygon.size(),
                                             {x1, y1, 0}, {x2, y2, 0}, 0, 0, 0),
              kOk);
    const auto items = Items();
    double area = 0;
    if (!items.empty()) {
      ASSERT_EQ(items.size(), 1u);
      const std::vector<Real3> kept = RealPolyOf(items[0].payload);
      for (const Real3& p : kept) {
        // The bounds are compared without a tolerance: a clipped vertex may not overshoot the
        // rectangle even by a rounding step.
        EXPECT_TRUE(p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2);
      }
      area = ShoelaceArea(kept);
    }
    // The tolerance grows with the area but never falls below 0.002: an expected area of 50 allows
    // 0.102. It also has to cover Clipper rounding its own intersection points to the 1/1000 grid.
    EXPECT_NEAR(area, expected, 0.002 * (1 + expected));
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
  }
}

#else
// Keeps the suite visible in the results as skipped when the library is absent, instead of letting
// it vanish from the run.
TEST(ClipOracleTest, ConcavePolygonsKeepClippersArea) {
  GTEST_SKIP() << "libpolyclipping-dev is not installed";
}
#endif

}  // namespace
}  // namespace krpls::testvector
