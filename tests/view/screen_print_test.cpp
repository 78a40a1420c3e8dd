#include "view/screen_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "raster/band.h"
#include "raster/band_table.h"
#include "raster/render_context.h"
#include "view/app_state.h"
#include "view/band_cursor.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::view {
namespace {

// A packed band item whose pixel (x, y) of 32-bit storage is {x, y, 200, 99}.
void* PackedBand(uint16_t width, uint16_t rows, uint8_t bits, size_t cut = 0) {
  raster::PackedBandHeader header;
  header.x0 = 3;
  header.firstRow = 40;
  header.width = width;
  header.rows = rows;
  header.bitsPerPixel = bits;
  std::vector<uint8_t> payload;
  EXPECT_EQ(raster::BuildPackedBand(header, &payload), kOk);
  const uint32_t rowBytes = raster::PackedRowBytes(width, bits);
  for (uint16_t y = 0; y < rows; ++y) {
    uint8_t* row = payload.data() + raster::kBandHeaderBytes + size_t{y} * rowBytes;
    if (bits == 32 || bits == 24) {
      for (uint16_t x = 0; x < width; ++x) {
        const uint8_t pixel[4] = {uint8_t(x), uint8_t(y), 200, 99};
        std::memcpy(row + 4 * x, pixel, 4);
      }
    } else {
      std::memset(row, 0xA0 + y, rowBytes);
    }
  }
  const size_t length = payload.size() - cut;
  void* item = core::OpFileAllocItem(core::kOpPackedBand, length);
  std::memcpy(item, payload.data(), length);
  return item;
}

TEST(ScreenPrint, A24BitBandPrintsAsABottomUpDibOfThreeBytesAPixel) {
  raster::RenderContext context{};
  void* item = PackedBand(10, 2, 24);
  BandDib dib;
  ASSERT_EQ(CopyBandToDib(item, &context, &dib), kOk);
  EXPECT_EQ(dib.bits, 24);
  EXPECT_EQ(dib.left, 3);
  EXPECT_EQ(dib.top, 40);
  EXPECT_EQ(context.bandRowWords, 15);  // an odd count of words
  EXPECT_EQ(context.rowBytes, 30);
  EXPECT_EQ(context.rowStride, 32u);
  // The band's last row comes first; pixel 9 of it is blue 9, green 1, red 200.
  const uint8_t* lastRow = context.rowBuffer;
  EXPECT_EQ(lastRow[27], 9);
  EXPECT_EQ(lastRow[28], 1);
  EXPECT_EQ(lastRow[29], 200);
  EXPECT_EQ(lastRow[30], 0);  // padding, no alpha byte
  EXPECT_EQ(context.rowBuffer[32 + 1], 0);  // then row 0
  EXPECT_EQ(context.rowBuffer[32 + 2], 200);
  (void)core::OpFileFreeItem(item);
  (void)core::MemFreeAndClear(&context.rowBuffer);
}

TEST(ScreenPrint, BandRowsKeepTheirBytesAndAShortBandIsRefused) {
  raster::RenderContext context{};
  void* item = PackedBand(20, 3, 8);
  BandDib dib;
  ASSERT_EQ(CopyBandToDib(item, &context, &dib), kOk);
  EXPECT_EQ(dib.bits, 8);
  EXPECT_EQ(context.rowStride, 20u);
  EXPECT_EQ(context.rowBuffer[0], 0xA2);
  EXPECT_EQ(context.rowBuffer[40], 0xA0);
  (void)core::OpFileFreeItem(item);
  // Rows announced but not there: nothing is read past the item.
  void* cut = PackedBand(20, 3, 8, 10);
  EXPECT_EQ(CopyBandToDib(cut, &context, &dib), kErrInvalidOp);
  (void)core::OpFileFreeItem(cut);
  (void)core::MemFreeAndClear(&context.rowBuffer);
}

// A printer view of a 100 x 40 device over two half-width bands above one whole-width
// band, the driver's context and cursor set up as open leaves them.
class PrintWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.kind = kViewPrinter;
    view_.device = {0, 0, 100, 40};
    view_.visible = {0, 0, 100, 40};
    table_.count = static_cast<uint16_t>(entries_.size());
    table_.entries = entries_.data();
    cursor_.table = &table_;
    cursor_.view = &view_;
    context_.view = &view_;
    context_.bandCursor = &cursor_;
    context_.firstRow = kNoFirstRow;
    header_.filterState = &context_;
  }
  // Each band printed as "number: left top right bottom" of its part in the area.
  Result Walk(std::vector<std::string>* printed) {
    return WalkPrintBands(&header_, [&](int16_t band, const BandRect&, const platform::RECT& r) {
      printed->push_back(std::to_string(band) + ": " + std::to_string(r.left) + " " +
                         std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                         std::to_string(r.bottom));
      return kOk;
    });
  }
  std::vector<raster::BandEntry> entries_{
      {0, 20, 0, 50, 0}, {0, 20, 50, 100, 0}, {20, 40, 0, 100, 0}};
  raster::BandTable table_{};
  BandCursor cursor_{};
  View view_{};
  raster::RenderContext context_{};
  engine::ImageHeader header_{};
};

TEST_F(PrintWalk, AnImageOfTheDevicesSizePrintsStripByStrip) {
  std::vector<std::string> printed;
  view_.flags[0] = kViewPartial;
  ASSERT_EQ(Walk(&printed), kOk);
  EXPECT_EQ(printed, (std::vector<std::string>{"1: 0 0 50 20", "2: 50 0 100 20", "3: 0 20 100 40"}));
  EXPECT_EQ(context_.rowNumber, 40);
  EXPECT_EQ(view_.flags[0] & kViewPartial, 0);  // the page is complete
}

// Another size: every band in order, one strip per call while a band leaves the strip
// short of the right edge; a band outside the print area is passed over.
TEST_F(PrintWalk, AnyOtherSizePrintsTheBandsInOrder) {
  view_.visible = {0, 0, 200, 80};
  view_.redraw = {0, 0, 100, 20};
  std::vector<std::string> printed;
  ASSERT_EQ(Walk(&printed), kOk);
  EXPECT_EQ(printed, (std::vector<std::string>{"1: 0 0 50 20"}));
  ASSERT_EQ(Walk(&printed), kOk);
  EXPECT_EQ(printed, (std::vector<std::string>{"1: 0 0 50 20", "2: 50 0 100 20"}));
  EXPECT_EQ(context_.rowNumber, 40);  // band 3 lay below the area
  EXPECT_EQ(context_.firstRow, kNoFirstRow);
}

int StopAtOnce(engine::ConversionStatus*) {
  return 1;
}

TEST_F(PrintWalk, AStopMarksAPartlyPrintedPage) {
  std::vector<std::string> printed;
  header_.progress = StopAtOnce;
  EXPECT_EQ(Walk(&printed), kErrUserAbort);
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(view_.flags[0] & kViewPartial, 0);  // nothing printed yet
  header_.progress = nullptr;
  view_.visible = {0, 0, 200, 80};
  cursor_.lastBand = 0;  // a new page
  ASSERT_EQ(Walk(&printed), kOk);  // band 1 of a sequential page
  header_.progress = StopAtOnce;
  EXPECT_EQ(Walk(&printed), kErrUserAbort);
  EXPECT_EQ(view_.flags[0] & kViewPartial, kViewPartial);  // band 1 is on the page
}

// The frame's progress window hides once a page is complete, not while it goes on.
TEST_F(PrintWalk, AFinishedPageHidesTheProgressWindow) {
  ASSERT_TRUE(platform::OpenWindowLayer());
  static int hides = 0;
  hides = 0;
  platform::WNDCLASS wc{};
  wc.lpfnWndProc = [](platform::HWND hwnd, uint32_t message, platform::WPARAM w,
                      platform::LPARAM l) -> platform::LRESULT {
    if (message == kMsgHideProgress) ++hides;
    return platform::DefWindowProc(hwnd, message, w, l);
  };
  wc.lpszClassName = "ProgressProbe";
  ASSERT_TRUE(platform::RegisterClass(wc));
  const platform::HWND progress = platform::CreateWindow("ProgressProbe", "", 0, 0, 0, 10, 10, platform::kNoWindow,
                                                         platform::HMENU{}, platform::HINSTANCE{}, nullptr);
  Frame().progressWindow = static_cast<uint32_t>(progress);
  view_.visible = {0, 0, 200, 80};
  view_.redraw = {0, 0, 100, 20};
  std::vector<std::string> printed;
  ASSERT_EQ(Walk(&printed), kOk);
  EXPECT_EQ(hides, 0);  // the strip goes on at the next call
  ASSERT_EQ(Walk(&printed), kOk);
  EXPECT_EQ(hides, 1);
  // Progress in the status line alone has no window to hide.
  Frame().progressWindow = 1;
  ASSERT_EQ(Walk(&printed), kOk);
  ASSERT_EQ(Walk(&printed), kOk);
  EXPECT_EQ(hides, 1);
  Frame().progressWindow = 0;
  platform::DestroyWindow(progress);
  platform::UnregisterClass("ProgressProbe", platform::HINSTANCE{});
  platform::CloseWindowLayer();
}

TEST(ScreenPrint, ThePrinterDepthRules) {
  struct Case {
    const char* label;
    int dep, printer;
    bool fast;
    int destination, source, depth;
  } const cases[] = {
      {"normalised", 0, 24, true, 6, 8, 8},
      {"normalised to 4", 0, 24, true, 3, 8, 4},
      {"above 8 bits", 0, 24, true, 16, 8, 24},
      {"held to an unmarked printer", 0, 1, false, 8, 8, 1},
      {"a marked printer takes more", 0, 1, true, 8, 8, 8},
      {"~~~DEP holds: the source's depth", 8, 8, true, 24, 4, 4},
      {"~~~DEP of another depth: kept", 4, 8, true, 6, 8, 6},
      {"~~~DEP on an unmarked printer: kept, held", 8, 8, false, 24, 4, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PrinterDestinationDepth(c.dep, c.printer, c.fast, c.destination, c.source), c.depth)
        << c.label;
  const int dib[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {15, 24}, {24, 24}, {32, 24}};
  for (const auto& d : dib) EXPECT_EQ(PrinterDibDepth(d[0]), d[1]) << d[0];
}

}  // namespace
}  // namespace krpls::view
