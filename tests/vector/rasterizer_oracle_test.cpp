// Even-odd fills against Clipper: random self-intersecting polygons fill as many pixels
// as Clipper's even-odd area, within the perimeter (each edge may gain or lose a pixel
// per row along it).
#include <gtest/gtest.h>
#if KRPLS_HAVE_POLYCLIPPING
#include <clipper.hpp>
#endif

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/font_provider.h"
#include "tests/vector/rasterizer_test_support.h"
#include "vector/fonts/truetype_font.h"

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

// A TrueType string merged into a 1-bit page: its ink is exactly where FreeType's glyph
// bitmaps lie, each placed at the pen and the pen moved by one cell increment (also when
// the string is turned a quarter, which turns it the way stroke text turns).
TEST_F(RasterizerOracleTest, TrueTypeStringsLandWhereTheirGlyphBitmapsLie) {
  for (uint16_t angle : {uint16_t{0}, uint16_t{0x4000}}) {
    SCOPED_TRACE(angle);
    MakePage(160, 160, 1, 1, false, {{255, 255, 255}, {0, 0, 0}}, {{255, 255, 255}, {0, 0, 0}});
    ctx_ = vector::OpenRasterizer(src_, dst_);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(vector::FreeFontRecord(ctx_->fontFile, ctx_->font), kOk);
    ctx_->fontFile = nullptr;
    ctx_->font = nullptr;
    if (vector::LookupWindowsFont("DejaVu Sans", &ctx_->fontFile, &ctx_->font) != kOk) {
      GTEST_SKIP() << "needs the DejaVu Sans face";
    }
    AddWord(GraphicalOp::PenColorIndex, 1);
    AddPoint(GraphicalOp::CharSize, 14, 30);
    AddWord(GraphicalOp::TextAngle, angle);
    AddPoint(GraphicalOp::MoveTo, 40, 80);
    Payload text;
    ASSERT_EQ(engine::BuildText("Hgw", &text), kOk);
    Add(GraphicalOp::Text, text);
    ASSERT_EQ(Render(300), kOk);
    const Page page = Pixels();

    Page expected(160, std::vector<uint32_t>(160, 0));
    const auto face = vector::OpenWindowsFace(*ctx_->font, 30, 14);
    ASSERT_NE(face, nullptr);
    // Turned counter-clockwise on the page as the angle was given: a quarter reads upwards.
    const double degrees = angle * 360.0 / 65536.0;
    int penX = 40;
    int penY = 80;
    for (unsigned char c : std::string("Hgw")) {
      platform::GlyphBitmap glyph;
      ASSERT_TRUE(face->RenderGlyphBitmap(c, degrees, &glyph));
      for (int y = 0; y < glyph.rows; ++y) {
        for (int x = 0; x < glyph.width; ++x) {
          if (!((glyph.bits[size_t(y * glyph.pitch + x / 8)] >> (7 - x % 8)) & 1)) continue;
          const int px = penX + glyph.originX + x;
          const int py = penY - glyph.originY + y;
          if (px >= 0 && px < 160 && py >= 0 && py < 160) expected[py][px] = 1;
        }
      }
      penX += glyph.cellIncX;
      penY -= glyph.cellIncY;
    }
    size_t inked = 0;
    for (const auto& row : expected) inked += static_cast<size_t>(std::count(row.begin(), row.end(), 1u));
    EXPECT_GT(inked, 50u);
    EXPECT_EQ(page, expected);
    ResetPage();
  }
}

}  // namespace
}  // namespace krpls::testvector
