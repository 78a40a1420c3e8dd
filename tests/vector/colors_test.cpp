/*
 * Checks how colours become indices, palettes, blended fills and page rectangles on their way to a
 * destination. The cache is first tested by itself; the other tests declare which records the
 * source sends and which the destination accepts, open the pipeline, feed records and read the
 * translated ones back. Colour state lives in the context between records, so the order of feeding
 * matters. Where a palette is expected, it is there only after the pipeline has been run to its
 * end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vector/pipeline_test_support.h"
#include "vector/color_cache.h"
#include "vector/pipeline_handlers.h"

namespace krpls::testvector {
namespace {

using engine::Rgb;

// Set in dst_->stageFlags before Open(). The palette tests below then get colours translated to
// indices and, after the run, a palette in dst_.
constexpr uint16_t kPaletteFromColours = 0x0200;

// Lets unique_ptr release the cache through its own function, also when a failed ASSERT leaves the
// test early.
struct CacheDeleter {
  void operator()(vector::ColorIndexCache* cache) const { vector::FreeColorIndexCache(cache); }
};
using CachePtr = std::unique_ptr<vector::ColorIndexCache, CacheDeleter>;

// An index is the number of colours held when the colour first arrived. Red and green both add up
// to 255, a third of which is bucket 85, so a lookup has to compare the colours within a bucket
// and not just find the bucket. The colour is passed by pointer because the cache may replace it
// with the coarser one it stored.
TEST(ColorIndexCache, IndicesInOrderOfArrivalAndCoarserPastEachLimit) {
  CachePtr cache(vector::CreateColorIndexCache());
  ASSERT_NE(cache, nullptr);
  Rgb red{255, 0, 0};
  Rgb green{0, 255, 0};
  EXPECT_EQ(vector::MapColorToIndexCached(cache.get(), &red), 0);
  EXPECT_EQ(vector::MapColorToIndexCached(cache.get(), &green), 1) << "the same bucket, 85";
  EXPECT_EQ(cache->count[85], 2);
  Rgb again{255, 0, 0};
  EXPECT_EQ(vector::MapColorToIndexCached(cache.get(), &again), 0);
  // Distinct colours up to 256 entries in all, then the next ones.
  for (int i = 2; i < 256; ++i) {
    // Red and green plus these 254 make 256. The fixed 1 and 3 keep each of them different from
    // the first two.
    Rgb c{static_cast<uint8_t>(i), 1, 3};
    ASSERT_EQ(vector::MapColorToIndexCached(cache.get(), &c), i);
  }
  struct Case {
    const char* label;
    Rgb in;
    Rgb out;
  };
  Rgb fill{7, 7, 7};
  // The limit is tested against the number already held: 256 is not yet past it, so this colour
  // keeps its exact value.
  ASSERT_EQ(vector::MapColorToIndexCached(cache.get(), &fill), 256) << "the 257th is kept whole";
  EXPECT_EQ(fill, (Rgb{7, 7, 7}));
  Rgb cut{7, 7, 7};
  // The same colour as before gets a new index, since it is cut to 4, 4, 4 before the lookup and
  // no longer matches the 7, 7, 7 held under 256.
  EXPECT_EQ(vector::MapColorToIndexCached(cache.get(), &cut), 257);
  EXPECT_EQ(cut, (Rgb{4, 4, 4})) << "with 257 held, components are cut to multiples of 4";
  for (int i = 258; i <= 512; ++i) {
    // Each i gives a different pair of remainder and quotient, and all components are multiples of
    // 4, so cutting merges none of them. The 258 colours held before the loop grow by 255 to 513,
    // just past the next limit.
    Rgb c{static_cast<uint8_t>(4 * (i % 64)), static_cast<uint8_t>(4 * (i / 64)), 200};
    (void)vector::MapColorToIndexCached(cache.get(), &c);
  }
  ASSERT_GT(cache->total, 512);
  Rgb coarse{15, 15, 15};
  (void)vector::MapColorToIndexCached(cache.get(), &coarse);
  EXPECT_EQ(coarse, (Rgb{8, 8, 8})) << "past 512, multiples of 8";
}

class ColorPipelineTest : public PipelineTest {
 protected:
  std::vector<DeclaredOp> AllColours() {
    return {Declare(GraphicalOp::LineColor),        Declare(GraphicalOp::FillColor),
            Declare(GraphicalOp::PenColorIndex),    Declare(GraphicalOp::FillColorIndex),
            Declare(GraphicalOp::FillStyle),        Declare(GraphicalOp::FillPattern),
            Declare(GraphicalOp::BackgroundColor),  Declare(GraphicalOp::Polygon),
            Declare(GraphicalOp::LineVisibility),   Declare(GraphicalOp::PageBackground)};
  }
  Result FeedColor(GraphicalOp op, Rgb c) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildColor(op, c, &payload), kOk);
    return Feed(MakeOpWord(op), payload);
  }
  // Runs are lengths of set and clear pixels in turn, and each row starts again with a set run. In
  // 4 columns, {4, 4} is therefore two full rows, while {1, 3} is one row with a single pixel set.
  Result FeedPattern(int16_t rows, int16_t columns, std::vector<int16_t> runs) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildFillPattern(rows, columns, runs, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::FillPattern), payload);
  }
  // Words are stored low byte first. The checked at() turns a payload that is too short into a
  // test failure instead of a read past its end.
  static uint16_t WordOf(const testkit::Item& item) {
    return static_cast<uint16_t>(item.payload.at(0) | (item.payload.at(1) << 8));
  }
  static Rgb ColorOf(const testkit::Item& item) {
    return {item.payload.at(0), item.payload.at(1), item.payload.at(2)};
  }
  // Black, white, red and blue as RGB triples: the four entries that 2 bits per pixel can address.
  uint8_t palette_[3 * 4] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
};

// With this tag, index 0 is kept for the page, white holds 1 and black 2 before anything is drawn,
// so the first other colour gets 3. Feeding black again must return 2 and not add an entry.
TEST_F(ColorPipelineTest, AViewsCacheReservesItsPage) {
  std::memcpy(dst_->tag, "~~~", 4);
  dst_->stageFlags = kPaletteFromColours;
  DeclareOps({Declare(GraphicalOp::LineColor)}, {Declare(GraphicalOp::PenColorIndex)});
  Open();
  ASSERT_NE(ctx_->colorCache, nullptr);
  const std::pair<Rgb, uint16_t> cases[] = {
      {{0, 0, 0}, 2}, {{255, 255, 255}, 1}, {{10, 20, 30}, 3}, {{0, 0, 0}, 2}};
  for (const auto& [colour, index] : cases) {
    ClearOut();
    ASSERT_EQ(FeedColor(GraphicalOp::LineColor, colour), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].op, MakeOpWord(GraphicalOp::PenColorIndex));
    EXPECT_EQ(WordOf(out[0]), index);
  }
  // The destination becomes a raster only now, after the colours were fed; the run then turns the
  // cache into a palette. Indices 0 to 3 need 2 bits, hence 12 palette bytes.
  dst_->flags = engine::kHeaderRaster;
  ASSERT_EQ(vector::RunPrimitivePipeline(ctx_, src_, dst_), kOk);
  ASSERT_NE(dst_->palette, nullptr);
  EXPECT_EQ(dst_->bitsPerPixel, 2);
  const std::vector<uint8_t> palette(dst_->palette, dst_->palette + 12);
  EXPECT_EQ(palette, (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 0, 0, 0, 10, 20, 30}))
      << "the page, white, black, then the colours drawn";
}

TEST_F(ColorPipelineTest, VisibleBackgroundTurnsNearColoursToItsInverse) {
  dst_->stageFlags = kPaletteFromColours;
  // The variable and the stage flag are set before Open(), and the check right after it shows that
  // the context has picked them up.
  env_.Set("CGMWMFBVIS", "ON");
  DeclareOps({Declare(GraphicalOp::LineColor)}, {Declare(GraphicalOp::LineColor)});
  Open();
  ASSERT_EQ(ctx_->visibleBackgroundActive, 1);
  // The first colour is 15, 5 and 20 away from white and turns black. The second differs only in
  // red, 55 away, and passes unchanged: a single distant component is enough to keep a colour.
  const std::pair<Rgb, Rgb> cases[] = {{{240, 250, 235}, {0, 0, 0}},
                                       {{200, 250, 235}, {200, 250, 235}}};
  for (const auto& [in, out] : cases) {
    ClearOut();
    ASSERT_EQ(FeedColor(GraphicalOp::LineColor, in), kOk);
    const auto items = Out();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ColorOf(items[0]), out);
  }
}

TEST_F(ColorPipelineTest, IndicesBeyondTheSourcePaletteAreBlack) {
  src_->palette = palette_;
  src_->bitsPerPixel = 2;
  DeclareOps({Declare(GraphicalOp::PenColorIndex)}, {Declare(GraphicalOp::LineColor)});
  Open();
  // Index 3 reads the last triple of the palette, 4 is the first index past it and 65535 the
  // largest a word can hold. The last two must give black without reading beyond the 12 bytes.
  const std::pair<uint16_t, Rgb> cases[] = {{2, {255, 0, 0}}, {3, {0, 0, 255}}, {4, {0, 0, 0}},
                                            {65535, {0, 0, 0}}};
  for (const auto& [index, colour] : cases) {
    SCOPED_TRACE(index);
    ClearOut();
    ASSERT_EQ(FeedWord(GraphicalOp::PenColorIndex, index), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].op, MakeOpWord(GraphicalOp::LineColor));
    EXPECT_EQ(ColorOf(out[0]), colour);
  }
  // The header only borrowed this array, which is a member of the fixture, so the pointer is taken
  // back before teardown.
  src_->palette = nullptr;
}

TEST_F(ColorPipelineTest, FillPatterns) {
  DeclareOps(AllColours(), {Declare(GraphicalOp::FillStyle), Declare(GraphicalOp::FillColor),
                            Declare(GraphicalOp::FillPattern)});
  Open();
  ctx_->fillColor = {200, 100, 0};
  ctx_->backgroundColor = {0, 0, 100};
  // A row of 9 pixels in an 8-column pattern, and too few rows.
  EXPECT_EQ(FeedPattern(1, 8, {5, 4}), kErrPatternDefinition);
  EXPECT_EQ(FeedPattern(2, 8, {4, 4}), kErrPatternDefinition);
  // Both bad patterns are refused before anything is written, so no fill style or colour is left
  // half changed at the destination.
  EXPECT_TRUE(Out().empty());
  // All set: a solid fill in the fill colour.
  ASSERT_EQ(FeedPattern(2, 4, {4, 4}), kOk);
  // The destination does accept patterns, yet one without clear pixels is replaced by fill style 0
  // and the plain fill colour.
  auto out = Out();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].op, MakeOpWord(GraphicalOp::FillStyle));
  EXPECT_EQ(WordOf(out[0]), 0);
  EXPECT_EQ(out[1].op, MakeOpWord(GraphicalOp::FillColor));
  EXPECT_EQ(ColorOf(out[1]), (Rgb{200, 100, 0}));
  // A real pattern is forwarded unchanged.
  ClearOut();
  ASSERT_EQ(FeedPattern(2, 4, {1, 3, 2, 2}), kOk);
  out = Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].op, MakeOpWord(GraphicalOp::FillPattern));
}

// The destination has no pattern record, so a quarter of the fill colour is mixed with three
// quarters of the background: 200/4 = 50, 100/4 = 25 and 3 * 100/4 = 75.
TEST_F(ColorPipelineTest, EmulatedPatternsBlendFillAndBackground) {
  DeclareOps(AllColours(), {Declare(GraphicalOp::FillColor), Declare(GraphicalOp::FillStyle)});
  Open();
  ctx_->fillColor = {200, 100, 0};
  ctx_->backgroundColor = {0, 0, 100};
  ASSERT_EQ(FeedPattern(1, 4, {1, 3}), kOk);  // one pixel in four set
  const auto out = Out();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(ColorOf(out[1]), (Rgb{50, 25, 75}));
  // The context goes on recording a pattern fill although the destination was given a plain
  // colour.
  EXPECT_EQ(ctx_->fillStyle, engine::kFillLastPattern);
}

// Line and fill colours share one cache: red arrives as a line colour and takes 1, blue as a fill
// colour takes 2, and the second red finds 1 again.
TEST_F(ColorPipelineTest, ARasterDestinationGetsThePaletteOfTheColoursDrawn) {
  dst_->flags = engine::kHeaderRaster;
  dst_->stageFlags = kPaletteFromColours;
  DeclareOps({Declare(GraphicalOp::LineColor), Declare(GraphicalOp::FillColor)},
             {Declare(GraphicalOp::PenColorIndex), Declare(GraphicalOp::FillColorIndex)});
  Open();
  ASSERT_EQ(FeedColor(GraphicalOp::LineColor, {255, 0, 0}), kOk);
  ASSERT_EQ(FeedColor(GraphicalOp::FillColor, {0, 0, 255}), kOk);
  ASSERT_EQ(FeedColor(GraphicalOp::LineColor, {255, 0, 0}), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(WordOf(out[0]), 1) << "the white background holds index 0";
  EXPECT_EQ(out[1].op, MakeOpWord(GraphicalOp::FillColorIndex));
  EXPECT_EQ(WordOf(out[1]), 2);
  EXPECT_EQ(WordOf(out[2]), 1);
  ASSERT_EQ(vector::RunPrimitivePipeline(ctx_, src_, dst_), kOk);
  EXPECT_EQ(dst_->bitsPerPixel, 2);
  ASSERT_NE(dst_->palette, nullptr);
  const std::vector<uint8_t> palette(dst_->palette, dst_->palette + 12);
  // Three colours are held but 2 bits address four entries, so the last triple is filled with
  // zeros. The cache is gone from the context once the palette has been made.
  EXPECT_EQ(palette, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0}));
  EXPECT_EQ(ctx_->colorCache, nullptr);
}

TEST_F(ColorPipelineTest, APageBackgroundIsARectangleDrawnThroughTheTable) {
  DeclareOps(AllColours(), {Declare(GraphicalOp::FillColor), Declare(GraphicalOp::Polygon),
                            Declare(GraphicalOp::FillStyle), Declare(GraphicalOp::LineVisibility)});
  Open();
  // Differs from the page colour, so the last record can show that the former fill colour was
  // restored.
  ctx_->fillColor = {1, 2, 3};
  ASSERT_EQ(FeedColor(GraphicalOp::PageBackground, {9, 9, 9}), kOk);
  const auto out = Out();
  std::vector<uint16_t> ops;
  for (const auto& item : out) ops.push_back(item.op);
  // Three settings come before the polygon (3) and the same three follow it: the rectangle needs
  // its own fill state, and the state found before it is put back afterwards.
  EXPECT_EQ(ops, (std::vector<uint16_t>{31, 49, 36, 3, 31, 49, 36}));
  EXPECT_EQ(ColorOf(out[2]), (Rgb{9, 9, 9}));
  EXPECT_EQ(PolyOf(out[3].payload).points.size(), 5u) << "four corners, closed";
  EXPECT_EQ(ColorOf(out[6]), (Rgb{1, 2, 3})) << "the former fill colour comes back";
}

}  // namespace
}  // namespace krpls::testvector
