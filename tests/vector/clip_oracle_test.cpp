// Rectangle clipping against Clipper's polygon intersection: random star-shaped (so
// simple, mostly concave) polygons clipped to random rectangles cover the same area,
// within the perimeter of the piece that remains (every clipped vertex may lose up to
// one unit to truncation).
#include <gtest/gtest.h>
#if KRPLS_HAVE_POLYCLIPPING
#include <clipper.hpp>
#endif

#include <cmath>
#include <random>
#include <vector>

#include "tests/vector/vector_test_support.h"
#include "vector/clip.h"

namespace krpls::testvector {
namespace {

#if KRPLS_HAVE_POLYCLIPPING
double ShoelaceArea(const std::vector<Point16>& ring) {
  double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Point16 a = ring[i];
    const Point16 b = ring[(i + 1) % ring.size()];
    twice += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return std::fabs(twice) / 2;
}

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

TEST_F(ClipOracleTest, ConcavePolygonsKeepClippersArea) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> vertexCount(3, 40);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int n = vertexCount(random);
    const double cx = 2000 * unit(random) - 1000;
    const double cy = 2000 * unit(random) - 1000;
    std::vector<Point16> polygon;
    ClipperLib::Path subject;
    for (int i = 0; i < n; ++i) {
      const double angle = (i + 0.8 * unit(random)) * 6.283185307 / n;
      const double radius = 50 + 1500 * unit(random);
      const auto x = static_cast<int16_t>(std::lround(cx + radius * std::cos(angle)));
      const auto y = static_cast<int16_t>(std::lround(cy + radius * std::sin(angle)));
      polygon.push_back({x, y});
      subject.push_back({x, y});
    }
    const auto x1 = static_cast<int16_t>(std::lround(3000 * unit(random) - 1500));
    const auto y1 = static_cast<int16_t>(std::lround(3000 * unit(random) - 1500));
    const auto x2 = static_cast<int16_t>(x1 + std::lround(1 + 1500 * unit(random)));
    const auto y2 = static_cast<int16_t>(y1 + std::lround(1 + 1500 * unit(random)));
    const ClipperLib::Path rectangle = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};

    ClipperLib::Clipper clipper;
    clipper.AddPath(subject, ClipperLib::ptSubject, true);
    clipper.AddPath(rectangle, ClipperLib::ptClip, true);
    ClipperLib::Paths pieces;
    ASSERT_TRUE(clipper.Execute(ClipperLib::ctIntersection, pieces, ClipperLib::pftEvenOdd,
                                ClipperLib::pftEvenOdd));
    double expected = 0;
    double perimeter = 0;
    for (const auto& piece : pieces) {
      expected += std::fabs(ClipperLib::Area(piece));
      perimeter += Perimeter(piece);
    }

    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_EQ(vector::ClipPolygonToRect(header_, engine::MakeOpWord(engine::GraphicalOp::Polygon),
                                        polygon.data(), polygon.size(), {x1, y1}, {x2, y2}, 0,
                                        {0, 0}),
              kOk);
    const auto items = Items();
    double area = 0;
    if (!items.empty()) {
      ASSERT_EQ(items.size(), 1u);
      const Poly poly = PolyOf(items[0].payload);
      for (Point16 p : poly.points) {
        EXPECT_TRUE(p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2);
      }
      area = ShoelaceArea(poly.points);
    }
    EXPECT_NEAR(area, expected, perimeter + 2);
    ASSERT_EQ(core::OpFileSeek(header_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(header_->opFile, 0, nullptr, 0), 0);
  }
}

#else
TEST(ClipOracleTest, ConcavePolygonsKeepClippersArea) {
  GTEST_SKIP() << "libpolyclipping-dev is not installed";
}
#endif

}  // namespace
}  // namespace krpls::testvector
