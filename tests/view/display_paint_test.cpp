#include "view/display_paint.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "raster/render_context.h"
#include "raster/resample.h"

namespace krpls::view {
namespace {

int g_conversions = 0;

// Copies the row and counts the call.
void CountingCopy(const uint8_t* source, uint8_t* destination, int16_t count,
                  const raster::RenderContext&) {
  ++g_conversions;
  for (int16_t i = 0; i < count; ++i) destination[i] = source[i];
}

struct Drawn {
  std::vector<int32_t> read;
  std::vector<uint8_t> firstPixels;  // of each row put
  int conversions = 0;
};

// An 8-bit image whose row y holds the value y, drawn at the destination's size.
Drawn Draw(int sourceRows, int destinationRows, bool snap, int sourceWidth = 8,
           int destinationWidth = 8) {
  Drawn drawn;
  raster::RenderContext context{};
  std::vector<uint8_t> readBuffer(64), resampled(64), displayRow(64);
  PaintRowLoop loop;
  loop.source = {0, 0, sourceWidth, sourceRows};
  loop.destinationWidth = static_cast<int16_t>(destinationWidth);
  loop.destinationHeight = static_cast<int16_t>(destinationRows);
  loop.convert = CountingCopy;
  if (sourceRows != destinationRows || sourceWidth != destinationWidth)
    loop.resample = raster::ResampleRow8;
  loop.convertOnce = snap;
  loop.readBuffer = readBuffer.data();
  loop.resampled = resampled.data();
  loop.displayRow = displayRow.data();
  loop.readRow = [&](int32_t y, uint8_t* into) {
    drawn.read.push_back(y);
    for (int x = 0; x < sourceWidth; ++x) into[x] = static_cast<uint8_t>(y);
    return kOk;
  };
  loop.putRow = [&](const uint8_t* row) {
    drawn.firstPixels.push_back(row[0]);
    ++context.rowNumber;
    return kOk;
  };
  g_conversions = 0;
  EXPECT_EQ(DrawImageRows(context, loop), kOk);
  drawn.conversions = g_conversions;
  return drawn;
}

TEST(DisplayPaint, AReductionNeverReadsTheRowsItDrops) {
  const Drawn half = Draw(8, 4, true, 8, 4);
  EXPECT_EQ(half.read, (std::vector<int32_t>{0, 2, 4, 6}));
  EXPECT_EQ(half.firstPixels, (std::vector<uint8_t>{0, 2, 4, 6}));
  EXPECT_EQ(half.conversions, 4);
}

TEST(DisplayPaint, SnapConvertsARepeatedRowOnce) {
  const Drawn snap = Draw(2, 4, true);
  EXPECT_EQ(snap.read, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(snap.firstPixels, (std::vector<uint8_t>{0, 0, 1, 1}));
  EXPECT_EQ(snap.conversions, 2);
  // The other methods convert every row again (their patterns follow the row).
  const Drawn dither = Draw(2, 4, false);
  EXPECT_EQ(dither.firstPixels, (std::vector<uint8_t>{0, 0, 1, 1}));
  EXPECT_EQ(dither.conversions, 4);
  const Drawn same = Draw(3, 3, false);
  EXPECT_EQ(same.read, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(same.conversions, 3);
}

// The shown part of the page may reach past the image (a view scrolled to its edge, an
// extent from another page): what lies outside is never read or drawn.
TEST(DisplayPaint, ThePaintedPartIsHeldToTheImage) {
  using platform::RECT;
  struct Case {
    const char* label;
    RECT source, destination;
    RECT clippedSource, clippedDestination;
  } const cases[] = {
      {"inside", {10, 5, 60, 25}, {0, 0, 100, 40}, {10, 5, 60, 25}, {0, 0, 100, 40}},
      {"wider than the image", {0, 0, 300, 40}, {0, 0, 300, 40}, {0, 0, 100, 40}, {0, 0, 300, 40}},
      {"past the right edge", {50, 0, 150, 40}, {0, 0, 200, 80}, {50, 0, 100, 40}, {0, 0, 100, 80}},
      {"past the bottom", {0, 30, 100, 50}, {0, 0, 100, 20}, {0, 30, 100, 40}, {0, 0, 100, 10}},
      {"before the first row", {0, -10, 100, 10}, {0, 0, 100, 20}, {0, 0, 100, 10}, {0, 10, 100, 20}},
      {"outside", {200, 0, 250, 40}, {0, 0, 50, 40}, {200, 0, 200, 40}, {0, 0, 0, 40}},
  };
  for (const Case& c : cases) {
    RECT source = c.source;
    RECT destination = c.destination;
    ClipPaintRects(0, 0, 100, 40, &source, &destination);
    EXPECT_EQ(source, c.clippedSource) << c.label;
    EXPECT_EQ(destination, c.clippedDestination) << c.label;
  }
}

// Each 2 x 2 block becomes the share of its set pixels between the two palette colours
// (blue and yellow), converted for a red-first 24-bit display; the fifth source row, a
// partial group, is neither read nor drawn.
TEST(DisplayPaint, AReducedBilevelImageIsDrawnInLevelsBetweenItsColours) {
  raster::RenderContext context{};
  uint8_t palette[6] = {0, 0, 255, 255, 255, 0};
  context.sourcePalette = palette;
  context.method = 1;
  std::vector<uint8_t> displayRow(64);
  context.displayRow = displayRow.data();
  // Rows 0-1: block 0 all set, block 1 one pixel set; rows 2-3: nothing set.
  const uint8_t rows[5] = {0xE0, 0xC0, 0x00, 0x00, 0xFF};
  std::vector<int32_t> read;
  std::vector<std::vector<uint8_t>> put;
  const Result r = DrawScaledToGrey(
      context, {0, 0, 8, 5}, {0, 0, 4, 2}, 24, 2, false,
      [&](int32_t y, uint8_t* bytes) {
        read.push_back(y);
        bytes[0] = rows[y];
        return true;
      },
      [&](const uint8_t* row) {
        put.emplace_back(row, row + 12);
        return kOk;
      });
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(read, (std::vector<int32_t>{0, 1, 2, 3}));
  ASSERT_EQ(put.size(), 2u);
  EXPECT_EQ(put[0], (std::vector<uint8_t>{255, 255, 0, 63, 63, 192, 0, 0, 255, 0, 0, 255}));
  EXPECT_EQ(put[1][0], 0);
  EXPECT_EQ(put[1][2], 255);
  EXPECT_EQ(context.sourcePalette, palette);  // the ramp is gone again
  // A factor of 3 has no summing routine.
  EXPECT_EQ(DrawScaledToGrey(
                context, {0, 0, 12, 6}, {0, 0, 4, 2}, 24, 2, false,
                [](int32_t, uint8_t*) { return true; }, [](const uint8_t*) { return kOk; }),
            kErrInternal);
}

// A 4-bit image whose 16 entries are grey takes the grey converters; a DIFF converter
// comes with a cleared error row of three entries a pixel.
TEST(DisplayPaint, TheConverterFollowsThePaletteAndTheMethod) {
  raster::RenderContext context{};
  context.method = 1;
  uint8_t grey[48], colour[48];
  for (int i = 0; i < 16; ++i) {
    grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = uint8_t(17 * i);
    colour[3 * i] = uint8_t(17 * i);
    colour[3 * i + 1] = colour[3 * i + 2] = 0;
  }
  EXPECT_EQ(ChooseDisplayConverter(context, 8, 4, 0, grey, 16, 10, false),
            &raster::ConvertRow4GrayToIndex8Snap);
  EXPECT_EQ(ChooseDisplayConverter(context, 8, 4, 0, colour, 16, 10, false),
            &raster::ConvertRow4ColorToIndex8Snap);
  EXPECT_EQ(context.errorRow, nullptr);
  context.method = 2;
  ASSERT_NE(ChooseDisplayConverter(context, 8, 4, 0, colour, 16, 10, false), nullptr);
  ASSERT_NE(context.errorRow, nullptr);
  EXPECT_GE(core::MemUsableSize(context.errorRow), (10u + 4) * 3 * sizeof(int16_t));
  context.errorRow[5] = 7;
  ASSERT_NE(ChooseDisplayConverter(context, 8, 4, 0, colour, 16, 10, false), nullptr);
  EXPECT_EQ(context.errorRow[5], 0);  // cleared for every drawing
  (void)core::MemFreeAndClear(&context.errorRow);
}

}  // namespace
}  // namespace krpls::view
