/*
 * Feeds short texts in a TrueType face through the pipeline and checks the polygons that reach the
 * destination. OpenWithFace prepares font, size and start point, FeedText clears the output and
 * sends one string, and Polygons collects what that string produced. The tests look at holes,
 * rotation, very long outlines and, pixel by pixel, agreement with a bitmap of the same glyph.
 * Expected positions are relative to (100, 100), where OpenWithFace leaves the current point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "platform/font_provider.h"
#include "tests/vector/pipeline_test_support.h"
#include "vector/fonts/truetype_font.h"
#include "vector/pipeline_handlers.h"

namespace krpls::testvector {
namespace {

struct Polygon {
  std::vector<Point16> points;
};

// TrueType text into a destination that takes polygons but no text: the face DejaVu
// Sans, substituted for the picture's "Arial".
class TextOutlinesTest : public PipelineTest {
 protected:
  void OpenWithFace(int16_t width, int16_t height) {
    env_.Set("CGMSFArial", "DejaVu Sans");
    // The pointer is overwritten with a new list, so a test that opens twice frees the old
    // dictionary before the second call.
    src_->fontDictionary = core::ListCreate();
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    ASSERT_NE(entry, nullptr);
    *entry = {};
    entry->id = 1;
    std::strcpy(entry->name, "Arial");
    ASSERT_EQ(core::ListAppend(src_->fontDictionary, entry), kOk);
    DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::SelectFont), Declare(GraphicalOp::CharSize),
                Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::TextAngle)},
               {Declare(GraphicalOp::Polygon), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
    Open();
    ASSERT_EQ(FeedWord(GraphicalOp::SelectFont, 1), kOk);
    ASSERT_NE(ctx_->font, nullptr);
    ASSERT_TRUE(ctx_->font->flags & vector::kFontWindows);
    engine::Payload size;
    ASSERT_EQ(engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, {double(width), double(height)},
                                   &size),
              kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::CharSize), size), kOk);
    ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 100, 100), kOk);
  }
  Result FeedText(const std::string& text) {
    ClearOut();
    engine::Payload payload;
    // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns a
    // Result.
    EXPECT_EQ(engine::BuildText(text, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::Text), payload);
  }
  std::vector<Polygon> Polygons() const {
    std::vector<Polygon> polygons;
    for (const testkit::Item& item : Out()) {
      if (engine::OpNumber(item.op) != 3) continue;
      const auto poly = PolyOf(item.payload);
      polygons.push_back({poly.points});
    }
    return polygons;
  }
  void TearDown() override {
    engine::FreeFontDictionary(src_);
    PipelineTest::TearDown();
  }
};

TEST_F(TextOutlinesTest, HolesAreBridgedIntoTheirContour) {
  OpenWithFace(0, 48);
  ASSERT_EQ(FeedText("O"), kOk);
  std::vector<Polygon> polygons = Polygons();
  ASSERT_EQ(polygons.size(), 1u);
  // Around the outside, across, around the inside and back: the crossing twice.
  const std::vector<Point16>& points = polygons[0].points;
  size_t repeated = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    // A point that occurs again later adds one, so the run A B C A B gives 2: both ends of the
    // crossing are visited twice.
    repeated += std::count(points.begin() + static_cast<ptrdiff_t>(i) + 1, points.end(), points[i]) > 0;
  }
  EXPECT_GE(repeated, 2u);
  // The dot and the stem of i stay apart; a B has two holes in one contour.
  ASSERT_EQ(FeedText("i"), kOk);
  EXPECT_EQ(Polygons().size(), 2u);
  ASSERT_EQ(FeedText("B"), kOk);
  EXPECT_EQ(Polygons().size(), 1u);
  ASSERT_EQ(FeedText("I"), kOk);
  EXPECT_EQ(Polygons().size(), 1u);
}

TEST_F(TextOutlinesTest, TheTextAngleTurnsTheOutlines) {
  OpenWithFace(0, 48);
  ASSERT_EQ(FeedWord(GraphicalOp::TextAngle, 0x2000), kOk);  // 45 degrees
  ASSERT_EQ(FeedText("l"), kOk);
  std::vector<Polygon> polygons = Polygons();
  ASSERT_EQ(polygons.size(), 1u);
  // The stem's top-left corner lies up and to the left of its foot.
  Point16 top = polygons[0].points[0];
  // y grows upwards, so the largest y is the highest point; a turn the other way would put it to
  // the right of the foot.
  for (const Point16& p : polygons[0].points) {
    if (p.y > top.y) top = p;
  }
  EXPECT_LT(top.x, 100);
  EXPECT_GT(top.y, 120);
}

TEST_F(TextOutlinesTest, LongOutlinesGrowUntilOnePolygonCannotHoldThem) {
  env_.Set("WMFCRV", "9");
  OpenWithFace(0, 8000);
  ASSERT_EQ(FeedText("O"), kOk);
  std::vector<Polygon> polygons = Polygons();
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_GT(polygons[0].points.size(), 2000u);
  // The test opens a second pipeline, so the first is closed and its dictionary freed by hand; the
  // changed option is set before the new one opens.
  vector::ClosePrimitivePipeline(ctx_);
  ctx_ = nullptr;
  engine::FreeFontDictionary(src_);
  env_.Set("WMFCRV", "10");
  OpenWithFace(0, 30000);
  EXPECT_EQ(FeedText("@"), kErrInsufficientMemory);
  // FeedText cleared the output beforehand, so an empty list shows that the failed text left no
  // partial outline.
  EXPECT_TRUE(Polygons().empty());
}

// Casts a ray to the right and flips the result at each edge it crosses, over all polygons
// together. A bridge to a hole is run in both directions, so its two crossings cancel out. In a
// square from (0,0) to (10,10), the point (5,5) crosses only the edge at x = 10 and is inside.
bool InsideEvenOdd(const std::vector<Polygon>& polygons, double x, double y) {
  bool inside = false;
  for (const Polygon& polygon : polygons) {
    const std::vector<Point16>& p = polygon.points;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      // Using > for both ends counts a vertex at the ray's height once, and it drops horizontal
      // edges, which would divide by zero below.
      if ((p[i].y > y) != (p[j].y > y) &&
          x < (p[j].x - p[i].x) * (y - p[i].y) / double(p[j].y - p[i].y) + p[i].x) {
        inside = !inside;
      }
    }
  }
  return inside;
}

double DistanceToEdge(const std::vector<Polygon>& polygons, double x, double y) {
  double best = 1e9;
  for (const Polygon& polygon : polygons) {
    const std::vector<Point16>& p = polygon.points;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      const double ax = p[j].x, ay = p[j].y, bx = p[i].x, by = p[i].y;
      const double dx = bx - ax, dy = by - ay;
      const double len = dx * dx + dy * dy;
      // Projects the point on the edge and clamps to its ends: for (0,0)-(10,0) and the point
      // (12,3), t is 1.2, held to 1, and the distance is hypot(2,3). An edge of no length counts
      // as a point.
      const double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(x - (ax + t * dx), y - (ay + t * dy)));
    }
  }
  return best;
}

// Our polygons against FreeType's own 1-bit rendering of the same face and size: every
// pixel centre agrees except within a pixel of an outline edge.
TEST_F(TextOutlinesTest, PolygonsCoverWhatTheFaceRenders) {
  for (const int16_t height : {12, 48}) {
    SCOPED_TRACE(height);
    OpenWithFace(0, height);
    std::unique_ptr<platform::FontFace> face = vector::OpenWindowsFace(*ctx_->font, height, 0);
    ASSERT_NE(face, nullptr);
    for (const char c : std::string("OiegA&%8")) {
      SCOPED_TRACE(c);
      ASSERT_EQ(FeedText(std::string(1, c)), kOk);
      const std::vector<Polygon> polygons = Polygons();
      ASSERT_FALSE(polygons.empty());
      platform::GlyphBitmap bitmap;
      ASSERT_TRUE(face->RenderGlyphBitmap(static_cast<uint8_t>(c), 0, &bitmap));
      // Two extra pixels on each side count as blank, so outlines that spill over the bitmap are
      // noticed too.
      for (int row = -2; row < bitmap.rows + 2; ++row) {
        for (int col = -2; col < bitmap.width + 2; ++col) {
          const bool ink = row >= 0 && col >= 0 && row < bitmap.rows && col < bitmap.width &&
                           (bitmap.bits[size_t(row) * bitmap.pitch + col / 8] & (0x80 >> (col % 8)));
          // Bitmap rows run downwards from originY while y runs upwards: with an origin of (3,
          // 35), pixel (0, 0) has its centre at (103.5, 134.5).
          const double x = 100 + bitmap.originX + col + 0.5;
          const double y = 100 + bitmap.originY - row - 0.5;
          if (InsideEvenOdd(polygons, x, y) == ink) continue;
          // The limit is just above the square root of 2, the diagonal of a pixel.
          EXPECT_LT(DistanceToEdge(polygons, x, y), 1.4143) << "pixel " << col << "," << row;
        }
      }
    }
    vector::ClosePrimitivePipeline(ctx_);
    ctx_ = nullptr;
    engine::FreeFontDictionary(src_);
  }
}

}  // namespace
}  // namespace krpls::testvector
