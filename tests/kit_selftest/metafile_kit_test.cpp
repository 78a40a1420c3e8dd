// The metafile kit: streams drawn by the rasterizer, compared by ink.
#include "tests/kit/metafile_kit.h"

#include <gtest/gtest.h>

namespace krpls::testkit {
namespace {

using engine::GraphicalOp;

// A picture of white paper with a black rectangle.
Image Rectangle(int32_t width, int32_t height, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return BilevelImage(width, height, [=](int32_t x, int32_t y) {
    return x >= left && x < right && y >= top && y < bottom;
  });
}

TEST(MetafileKitTest, RenderedStreamsMatchPicturesByInk) {
  FilterTestEnv env;
  OpStream stream;
  stream.Word(GraphicalOp::LineVisibility, 1)
      .Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Poly(GraphicalOp::Polygon, {{80, 40}, {240, 40}, {240, 160}, {80, 160}});
  Image rendered;
  ASSERT_TRUE(RenderOperatorStream(env, stream, 400, 200, &rendered));
  EXPECT_EQ(rendered.width, 400);
  EXPECT_EQ(rendered.height, 200);
  EXPECT_TRUE(SimilarInk(Rectangle(400, 200, 80, 40, 240, 160), rendered));
  // A rectangle a tenth of the width off is told apart, and so is an empty page.
  EXPECT_FALSE(SimilarInk(Rectangle(400, 200, 120, 40, 280, 160), rendered));
  EXPECT_FALSE(SimilarInk(Rectangle(400, 200, 0, 0, 0, 0), rendered));
  // The comparison scales the pictures to each other.
  EXPECT_TRUE(SimilarInk(Rectangle(200, 100, 40, 20, 120, 80), rendered));
}

TEST(MetafileKitTest, StreamsListTheirOperators) {
  OpStream stream;
  stream.Point(GraphicalOp::MoveTo, 1, 2).Point(GraphicalOp::LineTo, 3, 4).Point(GraphicalOp::LineTo, 5, 6);
  ASSERT_EQ(stream.declared().size(), 2u);
  EXPECT_EQ(stream.declared()[1].opWord, engine::MakeOpWord(GraphicalOp::LineTo));
  const std::string dump = DumpItems(stream.items());
  EXPECT_NE(dump.find("op 1 (4 bytes: 01 00 02 00)"), std::string::npos) << dump;
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3);
}

}  // namespace
}  // namespace krpls::testkit
