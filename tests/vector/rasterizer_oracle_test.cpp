// Even-odd fills against Clipper: random self-intersecting polygons fill as many pixels
// as Clipper's even-odd area, within the perimeter (each edge may gain or lose a pixel
// per row along it).
#include <gtest/gtest.h>
#if KRPLS_HAVE_POLYCLIPPING
#include <clipper.hpp>
#endif

#include <cmath>
#include <random>
#include <vector>

#include "tests/vector/rasterizer_test_support.h"

namespace krpls::testvector {
namespace {

class RasterizerOracleTest : public RasterPageTest {};

#if KRPLS_HAVE_POLYCLIPPING
TEST_F(RasterizerOracleTest, FilledPixelsMatchClippersEvenOddArea) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> coordinate(0, 199);
  std::uniform_int_distribution<int> count(3, 9);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::vector<engine::FormatPoint> points;
    ClipperLib::Path path;
    double perimeter = 0;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      const int x = coordinate(random);
      const int y = coordinate(random);
      points.push_back({double(x), double(y)});
      path.push_back({x, y});
    }
    for (int i = 0; i < n; ++i) {
      const auto& a = points[i];
      const auto& b = points[(i + 1) % n];
      perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    ClipperLib::Clipper clipper;
    clipper.AddPath(path, ClipperLib::ptSubject, true);
    ClipperLib::Paths evenOdd;
    ASSERT_TRUE(clipper.Execute(ClipperLib::ctUnion, evenOdd, ClipperLib::pftEvenOdd));
    double area = 0;
    for (const auto& piece : evenOdd) area += ClipperLib::Area(piece);

    MakePage(200, 200, 8, 8, false);
    AddWord(GraphicalOp::LineVisibility, 1);
    AddWord(GraphicalOp::FillColorIndex, 1);
    AddPoly(GraphicalOp::Polygon, points);
    ASSERT_EQ(Render(700), kOk);
    size_t filled = 0;
    for (const auto& row : Pixels()) filled += static_cast<size_t>(std::count(row.begin(), row.end(), 1u));
    EXPECT_NEAR(double(filled), std::fabs(area), perimeter + 2);
    ResetPage();
  }
}
#else
TEST_F(RasterizerOracleTest, FilledPixelsMatchClippersEvenOddArea) {
  GTEST_SKIP() << "Clipper (libpolyclipping) is not installed";
}
#endif

}  // namespace
}  // namespace krpls::testvector
