/*
 * Checks histogram equalisation from the counting of pixels to the finished curve. The first tests
 * feed hand-made counts to the table and curve builders; the fixture's tests then count pixels
 * from small image stores and pass a curve on to a color processor and a document. A histogram
 * hangs on an image header: it is allocated there, filled by AccumulateHistogram, read through
 * HistogramOf and released by FreeHistograms before the header goes.
 */
#include "raster/histogram.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "raster/color_processor.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using testraster::HeaderPtr;
using testraster::MakeStore;
using testraster::OpFilePtr;
using testraster::StoreHeader;
using Table = std::array<uint8_t, 256>;

// Starts from a zeroed table, so a level that the builder skipped would show up as 0.
Table Equalise(const std::array<uint16_t, 256>& counts) {
  Table out{};
  BuildEqualisationTable(counts.data(), out.data());
  return out;
}

TEST(EqualisationTableTest, Tables) {
  std::array<uint16_t, 256> none{};
  Table identity{};
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  // Nothing counted (a depth that is not counted) leaves every level as it is.
  EXPECT_EQ(Equalise(none), identity);

  std::array<uint16_t, 256> single{};
  single[100] = 50;
  // An entry is the share of pixels at or below its level, scaled to 255. With a single level
  // counted, that share jumps from nothing to the whole at 100.
  const Table step = Equalise(single);
  EXPECT_EQ(step[99], 0);
  EXPECT_EQ(step[100], 255);
  EXPECT_EQ(step[255], 255);

  // Every count full: the sum times 255 passes 32 bits.
  std::array<uint16_t, 256> full;
  full.fill(kMaxHistogramCount);
  // Equal counts give (level + 1) x 255 / 256, rounded down: 127.5 becomes 127 at level 127, and
  // level 0 gets 0.
  const Table even = Equalise(full);
  EXPECT_EQ(even[0], 0);
  EXPECT_EQ(even[127], 127);
  EXPECT_EQ(even[254], 254);
  EXPECT_EQ(even[255], 255);
}

// A count that has reached the limit stays there; wrapping round would turn the most frequent
// level into a rare one.
TEST(EqualisationTableTest, CountsStopAtTheirLimit) {
  std::array<uint16_t, 256> table{};
  table[5] = kMaxHistogramCount - 1;
  CountPaletteIndex(table.data(), 0x105);  // the low byte counts
  EXPECT_EQ(table[5], kMaxHistogramCount);
  CountPaletteIndex(table.data(), 5);
  EXPECT_EQ(table[5], kMaxHistogramCount);
}

Table Curve(const HistogramState& state) {
  Table curve{};
  ComputeEqualisationCurve(state, curve.data());
  return curve;
}

// The curve averages the three channel tables and then stretches the result so that entry 0
// becomes 0 and entry 255 stays 255.
TEST(EqualisationCurveTest, Curves) {
  HistogramState grey{};
  // 51 levels of 40 pixels make 2040, so each level adds 40 x 255 / 2040 = 5: the entries run 5,
  // 10 and so on up to 255, strictly rising.
  for (int level = 100; level <= 150; ++level) {
    grey.red[level] = grey.green[level] = grey.blue[level] = 40;
  }
  const Table spread = Curve(grey);
  EXPECT_EQ(spread[99], 0);
  EXPECT_EQ(spread[150], 255);
  for (int level = 101; level <= 150; ++level) EXPECT_GT(spread[level], spread[level - 1]) << level;

  HistogramState one{};
  one.red[77] = one.green[77] = one.blue[77] = 9;
  const Table step = Curve(one);
  EXPECT_EQ(step[76], 0);
  EXPECT_EQ(step[77], 255);

  // Entry 0 already equals entry 255: nothing is stretched.
  HistogramState black{};
  black.red[0] = black.green[0] = black.blue[0] = 1000;
  // The range to stretch would be 255 - 255 = 0, so the averages are kept as they are.
  for (uint8_t v : Curve(black)) EXPECT_EQ(v, 255);

  // A black-and-white picture counts its two colours once: black stays 0, white 255.
  HistogramState bw{};
  bw.red[0] = bw.green[0] = bw.blue[0] = 1;
  bw.red[255] = bw.green[255] = bw.blue[255] = 1;
  // With one pixel of two at level 0, the tables start at 127; the stretch from 127 to 255 brings
  // that back to 0.
  const Table kept = Curve(bw);
  EXPECT_EQ(kept[0], 0);
  EXPECT_EQ(kept[255], 255);

  // The channels are averaged before the stretch.
  HistogramState channels{};
  channels.red[0] = 1;
  channels.green[255] = 1;
  channels.blue[128] = 1;
  const Table averaged = Curve(channels);
  // Averages: 85 below 128, 170 from 128, 255 at 255; stretched from 85 to 255.
  EXPECT_EQ(averaged[0], 0);
  // (170 - 85) x 255 / (255 - 85) = 127.5, cut to 127.
  EXPECT_EQ(averaged[128], 127);
  EXPECT_EQ(averaged[255], 255);
}

// Keeps the headers that carry histograms until TearDown, which frees the histograms while their
// headers still exist and before the base class shuts down.
class HistogramTest : public testraster::VmTest {
 protected:
  // The width is set before AllocHistograms because the work rows are sized from it. The caller
  // puts the header into counted_; otherwise its histogram is not freed at the end.
  HeaderPtr Counted() {
    HeaderPtr header(engine::CreateImageHeader(nullptr, nullptr));
    header->width = 10;
    EXPECT_EQ(AllocHistograms(header.get()), kOk);
    return header;
  }
  void TearDown() override {
    for (HeaderPtr& header : counted_) FreeHistograms(header.get());
    VmTest::TearDown();
  }
  std::vector<HeaderPtr> counted_;
};

TEST_F(HistogramTest, CountsByTheStoresDepth) {
  // Four colours of three bytes, matching the header depth of 2 bits used with them.
  const std::array<uint8_t, 12> palette = {0, 0, 0, 10, 20, 30, 200, 100, 50, 255, 255, 255};
  struct Case {
    const char* name;
    uint16_t width;
    uint16_t bits;
    uint8_t headerBits;
    testraster::PixelFn pixel;
    bool paletted;
    // Expected (channel table, level, count) triples.
    std::vector<std::array<int, 3>> expected;
  };
  // The stores have two rows, so a column's value counts twice. In the 4-bit case index 1 occurs 2
  // x 2 = 4 times and index 3 twice; level 0 must stay empty, which shows that the unused half
  // byte at the end of an odd row is not counted.
  const std::vector<Case> cases = {
      {"24-bit",
       3,
       24,
       24,
       [](uint32_t x, uint32_t y) { return 0x102030u + x + 0x10000 * y; },
       false,
       {{0, 0x10, 3}, {0, 0x11, 3}, {1, 0x20, 6}, {2, 0x30, 2}, {2, 0x32, 2}}},
      {"8-bit through the palette",
       5,
       8,
       2,
       [](uint32_t x, uint32_t) { return x; },
       true,
       {{0, 0, 2}, {0, 10, 2}, {1, 100, 2}, {2, 255, 2}, {2, 50, 2}}},  // 4 is past it
      {"4-bit, odd width",
       3,
       4,
       2,
       [](uint32_t x, uint32_t) { return x == 2 ? 3u : 1u; },
       true,
       {{0, 10, 4}, {0, 255, 2}, {0, 0, 0}}},
      {"1-bit: the two colours once",
       40,
       1,
       1,
       [](uint32_t, uint32_t) { return 1u; },
       true,
       {{0, 0, 1}, {1, 20, 1}, {2, 30, 1}}},
      {"8-bit without a palette", 5, 8, 8, [](uint32_t x, uint32_t) { return x; }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpFilePtr store = MakeStore(c.width, 2, c.bits, c.pixel);
    HeaderPtr image = StoreHeader(store.get(), c.headerBits);
    if (c.paletted) {
      image->palette = const_cast<uint8_t*>(palette.data());
      image->paletteFlags = engine::kPalettePresent;
    }
    // A fresh histogram for each case, since counts add up over calls.
    counted_.push_back(Counted());
    engine::ImageHeader& histogram = *counted_.back();
    ASSERT_EQ(AccumulateHistogram(*image, histogram), kOk);
    const HistogramState& state = *HistogramOf(histogram);
    const uint16_t* tables[3] = {state.red, state.green, state.blue};
    uint32_t total = 0;
    for (int i = 0; i < 256; ++i) total += state.red[i];
    for (const auto& [table, level, count] : c.expected) {
      EXPECT_EQ(tables[table][level], count) << table << " " << level;
    }
    if (c.expected.empty()) {
      EXPECT_EQ(total, 0u);
    }
    // The palette is a local array, so the header gives it up before it is destroyed.
    image->palette = nullptr;
  }
}

TEST_F(HistogramTest, RefusalsAndCancel) {
  OpFilePtr store = MakeStore(4, 30, 24, [](uint32_t x, uint32_t) { return x; });
  HeaderPtr image = StoreHeader(store.get(), 24);
  HeaderPtr bare(engine::CreateImageHeader(nullptr, nullptr));
  EXPECT_EQ(AccumulateHistogram(*image, *bare), kErrInternal);
  counted_.push_back(Counted());
  HeaderPtr plain(engine::CreateImageHeader(nullptr, nullptr));
  EXPECT_EQ(AccumulateHistogram(*plain, *counted_.back()), kErrImageStore);
  // Static because a lambda without captures is needed for the callback; the reset on the next
  // line keeps a repeated run of the test right.
  static int calls = 0;
  calls = 0;
  image->progress = [](engine::ConversionStatus*) { return ++calls == 5 ? 1 : 0; };
  EXPECT_EQ(AccumulateHistogram(*image, *counted_.back()), kErrUserAbort);
  EXPECT_EQ(calls, 5);
  // The row is counted before its progress call, so the row that cancels is included. The pixel
  // values 0 to 3 leave red at 0, which puts the 20 pixels there.
  EXPECT_EQ(HistogramOf(*counted_.back())->red[0], 5 * 4);  // five rows of four
}

TEST_F(HistogramTest, AllocationFailuresLeaveNothing) {
  HeaderPtr header(engine::CreateImageHeader(nullptr, nullptr));
  const uint32_t before = core::MemAllocatedBytes();
  core::MemFailNextAllocations(1);
  EXPECT_EQ(AllocHistograms(header.get()), kErrOutOfMemory);
  core::MemFailNextAllocations(0);
  // Work rows beyond what the allocator serves.
  header->width = 200'000'000;
  EXPECT_EQ(AllocHistograms(header.get()), kErrInsufficientMemory);
  EXPECT_EQ(header->filterState, nullptr);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
  // Freeing must also work on a header whose allocation failed.
  FreeHistograms(header.get());
}

TEST_F(HistogramTest, CurvesGoToTheProcessorAndTheDocument) {
  engine::ConversionStatus* status = nullptr;
  ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
  engine::Document document{};
  status->document = &document;
  counted_.push_back(Counted());
  engine::ImageHeader& histogram = *counted_.back();
  histogram.status = status;
  HistogramState& state = *HistogramOf(histogram);
  state.red[100] = state.green[100] = state.blue[100] = 3;
  ColorProcessor* processor = nullptr;
  ASSERT_EQ(AllocColorProcessor(&processor, 8), kOk);
  // Non-zero values to begin with, so that the reset to 0 can be seen.
  processor->brightness = 12;
  processor->contrast = -4;

  ASSERT_EQ(BuildEqualisationCurves(histogram, processor), kOk);
  EXPECT_EQ(processor->brightness, 0);
  EXPECT_EQ(processor->contrast, 0);
  EXPECT_NE(processor->adjust.adjustWord, 0);
  ASSERT_NE(document.histogram, nullptr);
  const auto* curve = static_cast<const uint8_t*>(document.histogram);
  EXPECT_EQ(curve[99], 0);
  EXPECT_EQ(curve[100], 255);
  for (const uint8_t* table : processor->adjust.curves) {
    ASSERT_NE(table, nullptr);
    // The document's curve is a separate block, compared by content, and the test frees it apart
    // from the processor.
    EXPECT_EQ(std::memcmp(table, curve, 256), 0);
  }
  FreeColorProcessor(processor);
  (void)core::MemFree(document.histogram);
  engine::FreeConversionStatus(status);

  HeaderPtr bare(engine::CreateImageHeader(nullptr, nullptr));
  // The refusal for a header without a histogram has to come before the processor is used, which
  // is null here.
  EXPECT_EQ(BuildEqualisationCurves(*bare, nullptr), kErrInternal);
}

}  // namespace
}  // namespace krpls::raster
