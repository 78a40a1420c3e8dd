/*
 * Checks how the screen driver sets itself up for a display and releases what it took, without
 * painting a pixel. The fixture links a view to a conversion status and each header to that
 * status, so OpenScreenOutput can reach the view's depth from the destination header. Opening
 * hangs a RenderContext on the destination's filterState, and the tests read the chosen colour
 * method, threshold cell and index map from there until CloseScreenOutput clears it. The palette
 * manager and the index map cache outlive a single test, so the fixture resets both.
 */
#include "view/screen_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/screen_driver.h"
#include "raster/palette_maps.h"
#include "raster/render_context.h"
#include "raster/threshold.h"
#include "tests/kit/filter_kit.h"
#include "view/display_paint.h"
#include "view/palette_manager.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using raster::RenderContext;

// A view of the given device depth drawing an image of imageBits through the driver.
class ScreenOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    view_.kind = kViewWindow;
    view_.planes = 1;
    // The engine has its own View type, so the pointer is cast; view_ must stay in place for as
    // long as the status is used.
    status_->view = reinterpret_cast<engine::View*>(&view_);
    // A map left by an earlier test would be reused and spoil the search counts.
    FreeDisplayIndexMapCache();
  }
  // The frame's palette manager for a display of bits.
  void UseDisplay(uint16_t bits) {
    view_.bitsPerPixel = bits;
    FreePaletteManager();
    ASSERT_EQ(InitPaletteManager(static_cast<int16_t>(bits)), 0);
  }
  void TearDown() override {
    // Headers go before the status they point to.
    for (engine::ImageHeader* h : headers_) engine::DestroyImageHeader(h);
    engine::FreeConversionStatus(status_);
    FreeDisplayIndexMapCache();
    FreePaletteManager();
  }
  // The fixture owns the returned header and destroys it in TearDown. The tag must have exactly
  // three characters, because four bytes are copied and the last has to be the terminator.
  engine::ImageHeader* Header(const char* tag, uint8_t bits) {
    engine::ImageHeader* h = engine::CreateImageHeader(nullptr, nullptr);
    std::memcpy(h->tag, tag, 4);
    h->bitsPerPixel = bits;
    h->width = 16;
    h->height = 8;
    h->tags = env_.tags();
    h->resourceFile = env_.resourceFile();
    h->status = status_;
    headers_.push_back(h);
    return h;
  }
  // Null before an open and after a close; a pointer taken earlier is dead once the driver has
  // closed.
  static RenderContext* Context(const engine::ImageHeader* h) {
    return static_cast<RenderContext*>(h->filterState);
  }

  testkit::FilterTestEnv env_;
  engine::ConversionStatus* status_ = nullptr;
  View view_{};
  std::vector<engine::ImageHeader*> headers_;
};

TEST_F(ScreenOutputTest, TheTablesBltEntryIsFilledAtStartUp) {
  engine::FilterDriver driver{};
  engine::ResetScreenOutputDriver();
  ASSERT_EQ(engine::FindWriterForTag("BLT", nullptr, &driver), kOk);
  // Until the driver is installed the entry can be found, but its open only reports an unsupported
  // destination.
  EXPECT_EQ(driver.open(nullptr, nullptr, &driver), kErrDestinationTypeUnsupported);
  InstallScreenOutput();
  // Looked up again because driver still holds the functions found before the installation.
  ASSERT_EQ(engine::FindWriterForTag("BLT", nullptr, &driver), kOk);
  EXPECT_EQ(driver.open, &OpenScreenOutput);
  EXPECT_EQ(driver.process, &WriteScreenOutput);
  EXPECT_EQ(driver.close, &CloseScreenOutput);
  // The table is shared by the whole process, so the entry is put back to its unfilled state for
  // the tests that follow.
  engine::ResetScreenOutputDriver();
}

TEST_F(ScreenOutputTest, OpenOnA24BitDisplayAndCloseFreesEverything) {
  view_.bitsPerPixel = 24;
  engine::ImageHeader* source = Header("BMP", 8);
  engine::ImageHeader* destination = Header("XYZ", 8);
  // Taken after the headers exist, so the difference at the end counts only what open and close
  // allocate and free.
  const uint32_t before = core::MemAllocatedBytes();
  ASSERT_EQ(OpenScreenOutput(source, destination, nullptr), kOk);
  // Opening renames the destination, whatever its tag was, so later lookups by tag see a screen.
  EXPECT_STREQ(destination->tag, "~~~");
  EXPECT_EQ(destination->flags, kScreenHeaderFlags);
  ASSERT_NE(destination->declaredOps, nullptr);
  // One operation is declared; the zero word after it ends the list.
  EXPECT_EQ(destination->declaredOps[0].opWord, 21);
  EXPECT_EQ(destination->declaredOps[1].opWord, 0);
  RenderContext* context = Context(destination);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->view, &view_);
  EXPECT_EQ(context->firstRow, kNoFirstRow);
  EXPECT_NE(context->bandCursor, nullptr);
  EXPECT_EQ(context->method, raster::kColorMethodSnap);  // deeper than 8 bits
  EXPECT_EQ(context->indexMap, nullptr);                 // only 8-bit displays map
  ASSERT_NE(destination->palette, nullptr);
  EXPECT_EQ(destination->paletteFlags, engine::kPalettePresent);
  EXPECT_EQ(destination->lastIndex, 256);
  EXPECT_EQ(CloseScreenOutput(destination), kOk);
  EXPECT_EQ(destination->filterState, nullptr);
  EXPECT_EQ(destination->palette, nullptr);
  EXPECT_EQ(destination->declaredOps, nullptr);
  // Closing twice is allowed: with filterState already null there is nothing left to free.
  EXPECT_EQ(CloseScreenOutput(destination), kOk);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

// The engine's raster stages treat the screen alone specially; a printer view's '~'
// destination is no screen.
TEST_F(ScreenOutputTest, OnlyWindowViewsAreScreenDestinations) {
  engine::HostServices host = engine::HeadlessHostServices();
  FillViewHostServices(host);
  // The view's services are in force only while this object lives; the engine asks them what kind
  // of view it has.
  engine::ScopedHostServices scoped(host);
  engine::ImageHeader* destination = Header("~~~", 8);
  destination->flags = engine::kHeaderRaster;
  EXPECT_TRUE(engine::IsScreenDestination(destination));
  view_.kind = kViewPrinter;
  EXPECT_FALSE(engine::IsScreenDestination(destination));
  // With no view at all the '~' tag alone decides, and the destination counts as a screen.
  status_->view = nullptr;
  EXPECT_TRUE(engine::IsScreenDestination(destination));
}

// A destination that skips the display preparation keeps the palette it came with.
TEST_F(ScreenOutputTest, ASkippedPreparationLeavesTheHeadersPalette) {
  view_.bitsPerPixel = 24;
  engine::ImageHeader* source = Header("BMP", 8);
  engine::ImageHeader* destination = Header("~~~", 8);
  destination->stageFlags = kScreenSkipDisplaySetup;
  // Room for 256 entries of three bytes. The contents don't matter, since only the pointer is
  // compared.
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(768));
  destination->palette = palette;
  ASSERT_EQ(OpenScreenOutput(source, destination, nullptr), kOk);
  EXPECT_EQ(Context(destination)->thresholdCell, nullptr);
  EXPECT_EQ(CloseScreenOutput(destination), kOk);
  // Closing must not free a palette the driver did not allocate, so the test still owns it and
  // frees it below.
  EXPECT_EQ(destination->palette, palette);
  (void)core::MemFreeAndClear(&destination->palette);
}

// The tag's name joins the source tag, the destination tag and CPROC. Matching is exact: "snap"
// and "X" both fall back to HALF, while an absent tag means DITH at this depth.
TEST_F(ScreenOutputTest, TheMethodComesFromTheSourceAndDestinationTags) {
  view_.bitsPerPixel = 8;
  struct Case {
    const char* value;
    uint8_t method;
  } const cases[] = {
      {nullptr, raster::kColorMethodDith}, {"HALF", raster::kColorMethodHalf},
      {"SNAP", raster::kColorMethodSnap},  {"DIFF", raster::kColorMethodDiff},
      {"DITH", raster::kColorMethodDith},  {"snap", raster::kColorMethodHalf},
      {"X", raster::kColorMethodHalf},
  };
  engine::ImageHeader* source = Header("BMP", 8);
  engine::ImageHeader* destination = Header("~~~", 8);
  RenderContext context{};
  context.view = &view_;
  destination->filterState = &context;
  for (const Case& c : cases) {
    env_.Set("BMP~~~CPROC", c.value);
    // A value no case expects, so a call that leaves the method alone fails instead of passing on
    // the previous result.
    context.method = 99;
    ReadDisplayCprocTag(source, destination);
    EXPECT_EQ(context.method, c.method) << (c.value ? c.value : "absent");
  }
  // The tag still holds "X", which gave HALF at 8 bits; above 8 bits the depth wins and the method
  // is SNAP.
  view_.bitsPerPixel = 16;
  ReadDisplayCprocTag(source, destination);
  EXPECT_EQ(context.method, raster::kColorMethodSnap);
  // The context is on the stack, so the header must let go of it before the fixture destroys the
  // header.
  destination->filterState = nullptr;
}

// On an 8-bit display the dither cell is re-centred around zero: (t - 126) / 5.
TEST_F(ScreenOutputTest, AnEightBitDisplayGetsItsMapAndACentredCell) {
  UseDisplay(8);
  engine::ImageHeader* source = Header("BMP", 8);
  engine::ImageHeader* destination = Header("~~~", 8);
  ASSERT_EQ(OpenScreenOutput(source, destination, nullptr), kOk);
  RenderContext* context = Context(destination);
  ASSERT_NE(context->indexMap, nullptr);
  ASSERT_NE(context->logicalPalette, nullptr);
  ASSERT_NE(context->displayPalette, nullptr);
  ASSERT_EQ(context->cellWidth, 8);
  ASSERT_EQ(context->cellHeight, 8);
  // The division truncates toward zero: a threshold of 200 gives 74 / 5 = 14, and one of 100 gives
  // -26 / 5 = -5.
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(context->thresholdCell[i], (int(raster::kDitherMatrix[i]) - 126) / 5) << i;
  EXPECT_EQ(CloseScreenOutput(destination), kOk);
}

// A large halftone cell reaches thresholds of 254 and 255; on a 4-bit display their
// offsets stay the lightest (128, 129), not wrapped round to the darkest.
TEST_F(ScreenOutputTest, AFourBitDisplaysHalftoneOffsetsDoNotWrap) {
  UseDisplay(4);
  env_.Set("BMP~~~CPROC", "HALF");
  env_.Set("~~~SFREQ", "33880");  // 40 pixels at the default pitch
  engine::ImageHeader* source = Header("BMP", 8);
  engine::ImageHeader* destination = Header("~~~", 8);
  ASSERT_EQ(OpenScreenOutput(source, destination, nullptr), kOk);
  const RenderContext* context = Context(destination);
  ASSERT_EQ(context->cellWidth, 40);
  const int16_t* cells = context->thresholdCell;
  const size_t entries = size_t{context->cellWidth} * context->cellHeight;
  // At this depth the offset is t - 126 without the division, so 255 gives 129 and 0 gives -126.
  // As a signed byte 129 would turn into -127, which is why the cell holds 16-bit values.
  EXPECT_EQ(*std::max_element(cells, cells + entries), 129);
  EXPECT_EQ(*std::min_element(cells, cells + entries), -126);
  EXPECT_EQ(CloseScreenOutput(destination), kOk);
}

// The map of the same pair of palettes is copied, not searched again; another display
// palette is searched anew.
TEST_F(ScreenOutputTest, ASecondPaintReusesTheIndexMap) {
  UseDisplay(8);
  engine::ImageHeader* source = Header("BMP", 8);
  engine::ImageHeader* first = Header("~~~", 8);
  engine::ImageHeader* second = Header("~~~", 8);
  // The counter keeps running across opens, so the test compares differences and not totals.
  const uint32_t before = DisplayIndexMapSearches();
  ASSERT_EQ(OpenScreenOutput(source, first, nullptr), kOk);
  const uint32_t afterFirst = DisplayIndexMapSearches();
  // One search for each of the 256 palette entries.
  EXPECT_EQ(afterFirst - before, 256u);
  ASSERT_EQ(OpenScreenOutput(source, second, nullptr), kOk);
  EXPECT_EQ(DisplayIndexMapSearches(), afterFirst);
  EXPECT_EQ(std::memcmp(Context(first)->indexMap, Context(second)->indexMap, 256), 0);
  // Equal contents in separate buffers: each context frees its own map on closing.
  EXPECT_NE(Context(first)->indexMap, Context(second)->indexMap);
  // A different display palette: searched again.
  RenderContext* context = Context(second);
  // Changing one byte is enough for the stored pair of palettes to no longer match.
  context->displayPalette[0] ^= 0xFF;
  (void)core::MemFreeAndClear(&context->indexMap);
  ASSERT_EQ(BuildDisplayIndexMap(second), kOk);
  EXPECT_EQ(DisplayIndexMapSearches() - afterFirst, 256u);
  EXPECT_EQ(CloseScreenOutput(first), kOk);
  EXPECT_EQ(CloseScreenOutput(second), kOk);
}

}  // namespace
}  // namespace krpls::view
