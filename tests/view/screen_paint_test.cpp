// Images drawn through the "BLT" driver into a window view of the headless window layer,
// on each layout of the virtual display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/view/screen_scene.h"

namespace krpls::view {
namespace {

using namespace krpls::platform;
using namespace krpls::view::scene;

class ScreenPaintTest : public ::testing::Test, protected ScreenScene {
 protected:
  void SetUp() override { Start("headless"); }
  void TearDown() override { Stop(); }
  // A printer view on a new printer DC, its image window the size of its device, no
  // page printed yet.
  View* NewPrinterView(PrinterRecord* printer) {
    (void)TakePrintedPages();
    *printer = {kNoWindow, CreateDC("PRINTER", "", "", nullptr)};
    View* view = nullptr;
    if (CreateView(&view, kViewPrinter, kViewTag, printer) != kOk) return nullptr;
    view->device = {0, 0, kWidth, kHeight};
    view->visible = {0, 0, kWidth, kHeight};
    return view;
  }
};

uint32_t PixelOfRgb(engine::Rgb c) {
  return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

// What a colour shows as on the display: the layout's nearest colour.
uint32_t NearestShown(HWND window, engine::Rgb c) {
  const HDC dc = GetDC(window);
  const COLORREF shown = GetNearestColor(dc, RGB(c.red, c.green, c.blue));
  ReleaseDC(window, dc);
  return PixelOf(shown);
}

TEST_F(ScreenPaintTest, EveryDisplayLayoutShowsTheImage) {
  env_.Set("BMP~~~CPROC", "SNAP");
  struct Case {
    const char* mode;
    size_t exactColours;  // colours 0 .. n - 1 must show exactly, the others as near
                          // as the layout has them
    bool corners;         // 16 colours: SNAP takes the corner of each channel's half
  } const cases[] = {
      {"4P", 8, true},      {"4", 8, true},       {"8", 9, false},     {"8,NOPALETTE", 9, false},
      {"15", 8, false},
      {"B5G5R5", 8, false}, {"16", 8, false},     {"B5G6R5", 8, false}, {"R6G5B5", 8, false},
      {"R6G6B4", 8, false}, {"24", 9, false},     {"RGB24", 9, false}, {"32", 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    View* view = NewWindowView(c.mode);
    engine::ImageHeader* destination = StoredImage();
    ASSERT_EQ(Paint(destination), kOk);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const engine::Rgb colour = kColours[x];
        uint32_t expected = size_t(x) < c.exactColours ? PixelOfRgb(colour)
                                                       : NearestShown(view->windowHandle, colour);
        if (c.corners && size_t(x) >= c.exactColours) expected = 0x0000FF;  // (51, 102, 153)
        ASSERT_EQ(Shown(view, x, y), expected) << "pixel " << x << ", " << y;
      }
    }
    DestroyWindow(view->windowHandle);
    view->windowHandle = kNoWindow;
  }
}

// An 8-bit display without a hardware palette realises nothing: its own fixed colours
// are the ones matched, for palette images as for direct colour ones.
TEST_F(ScreenPaintTest, AnEightBitDisplayWithoutAPaletteShowsTheImagesColours) {
  env_.Set("BMP~~~CPROC", "SNAP");
  for (const uint8_t bits : {uint8_t{8}, uint8_t{24}}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    View* view = NewWindowView("8,NOPALETTE");
    ASSERT_EQ(Paint(StoredImage(bits)), kOk);
    for (int x = 0; x < 9; ++x) ASSERT_EQ(Shown(view, x, 3), PixelOfRgb(kColours[x])) << x;
    DestroyWindow(view->windowHandle);
    view->windowHandle = kNoWindow;
  }
}

// The shown part reaching past the image's right edge and bottom: only the image's own
// pixels are read and drawn, at the view's scale.
TEST_F(ScreenPaintTest, AnExtentPastTheImageDrawsOnlyTheImage) {
  env_.Set("BMP~~~CPROC", "SNAP");
  View* view = NewWindowView("24", 20, 8);
  view->vectorExtent = {5, 2, 14, 6};
  view->device = {0, 0, 9, 4};
  ASSERT_EQ(Paint(StoredImage()), kOk);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Shown(view, x, y), PixelOfRgb(kColours[x + 5])) << x << ", " << y;
  EXPECT_NE(Shown(view, 4, 0), PixelOfRgb(kColours[8]));
  EXPECT_NE(Shown(view, 0, 2), PixelOfRgb(kColours[5]));
}

// A 24-bit image on a 16-bit display found by the probe (DISPTYPE absent).
TEST_F(ScreenPaintTest, ADirectColourImageOnAProbedSixteenBitDisplay) {
  View* view = NewWindowView("16");
  ASSERT_EQ(Paint(StoredImage(24)), kOk);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Shown(view, x, 3), PixelOfRgb(kColours[x])) << x;
  EXPECT_EQ(Shown(view, 8, 3), NearestShown(view->windowHandle, kColours[8]));
}

// A 1-bit image shown at half size both ways: each 2 x 2 block becomes the share of
// its set pixels between the palette's black and white.
TEST_F(ScreenPaintTest, AHalvedBilevelImageShowsGreyLevels) {
  View* view = NewWindowView("24", 8, 4);
  const uint8_t rows[4] = {0xF0, 0x80, 0xFF, 0xFF};
  const engine::Rgb blackWhite[2] = {{0, 0, 0}, {255, 255, 255}};
  engine::ImageHeader* image =
      Store(1, 8, 4, blackWhite, [&](int y, uint8_t* row) { row[0] = rows[y]; });
  view->vectorExtent = {0, 0, 8, 4};
  view->device = {0, 0, 4, 2};
  ASSERT_EQ(Paint(image), kOk);
  const uint32_t expected[2][4] = {{0xBFBFBF, 0x7F7F7F, 0, 0},
                                   {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Shown(view, x, y), expected[y][x]) << x << ", " << y;
}

// Black and white only: colours of a grey level from 128 up show white.
TEST_F(ScreenPaintTest, AMonochromeDisplayShowsBlackAndWhite) {
  env_.Set("BMP~~~CPROC", "SNAP");
  View* view = NewWindowView("1");
  ASSERT_EQ(Paint(StoredImage()), kOk);
  const uint32_t expected[kWidth] = {0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0};
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(Shown(view, x, 1), expected[x]) << x;
}

// DISPTYPE -1: rows go out as device-independent bitmaps, a buffer of rows at a time
// (one row when BUFFERSIZE holds no more); the display shows them in its own layout.
TEST_F(ScreenPaintTest, DibRowsShowTheImage) {
  env_.Set("BMP~~~CPROC", "SNAP");
  env_.Set("DISPTYPE", "-1");
  struct Case {
    const char* mode;
    uint16_t bufferSize;
    int exactColours;  // on 8 bits the view's own palette holds the ninth colour too
  } const cases[] = {{"24", engine::kDefaultBufferSize, 9}, {"24", 32, 9}, {"16", 32, 8}, {"8", 100, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " / " + std::to_string(c.bufferSize));
    View* view = NewWindowView(c.mode);
    engine::ImageHeader* destination = StoredImage();
    destination->bufferSize = c.bufferSize;
    ASSERT_EQ(Paint(destination), kOk);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < c.exactColours; ++x)
        ASSERT_EQ(Shown(view, x, y), PixelOfRgb(kColours[x])) << "pixel " << x << ", " << y;
    DestroyWindow(view->windowHandle);
    view->windowHandle = kNoWindow;
  }
}

// Scrolled right by 4 pixels, the window's picture moves left and only the uncovered
// strip at the right edge is painted; the rest keeps the moved pixels.
TEST_F(ScreenPaintTest, AScrollRepaintsOnlyTheUncoveredStrip) {
  env_.Set("BMP~~~CPROC", "SNAP");
  View* view = NewWindowView("24", 9, 4);
  ASSERT_EQ(Paint(StoredImage()), kOk);
  // Colours 0..4 at x 0..4 would be drawn, were the painting not held to the strip.
  view->vectorExtent = {0, 0, 5, 4};
  view->device = {0, 0, 5, 4};
  view->scrollDeltaX = 4;
  ASSERT_EQ(Paint(StoredImage()), kOk);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Shown(view, x, 2), PixelOfRgb(kColours[x + 4])) << x;
  view->scrollDeltaX = 0;
  ASSERT_EQ(Paint(StoredImage()), kOk);  // without a scroll the whole window is painted
  EXPECT_EQ(Shown(view, 0, 0), PixelOfRgb(kColours[0]));
}

TEST_F(ScreenPaintTest, TheBackgroundStripTakesBkgd) {
  View* view = NewWindowView("24", 20, 4);
  view->backgroundStrip = 6;
  ASSERT_EQ(Paint(StoredImage()), kOk);
  EXPECT_EQ(Shown(view, 9, 1), 0xFFFFFFu);  // white without BKGD
  env_.Set("BKGD", "FF0000");
  ASSERT_EQ(Paint(StoredImage()), kOk);
  EXPECT_EQ(Shown(view, 9, 1), 0xFF0000u);
  EXPECT_EQ(Shown(view, 14, 3), 0xFF0000u);
  EXPECT_NE(Shown(view, 15, 3), 0xFF0000u);  // the strip is 6 wide
  EXPECT_EQ(Shown(view, 8, 1), PixelOfRgb(kColours[8]));
}

// A printer view gets the page's bands as DIBs one to one, and never a background strip.
TEST_F(ScreenPaintTest, APrinterViewPrintsTheBands) {
  env_.Set("BKGD", "FF0000");
  PrinterRecord printer{};
  View* view = NewPrinterView(&printer);
  ASSERT_NE(view, nullptr);
  view->backgroundStrip = 6;
  status_->view = reinterpret_cast<engine::View*>(view);
  engine::ImageHeader* destination = StoredImage(24);
  ASSERT_EQ(Paint(destination), kOk);
  FillViewBackground(view, printer.dc, destination);
  const std::vector<PrintedPage> pages = TakePrintedPages();
  ASSERT_EQ(pages.size(), 1u);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(pages[0].page.At(x, 2), PixelOfRgb(kColours[x])) << x;
  EXPECT_EQ(pages[0].page.At(kWidth + 1, 1), 0xFFFFFFu);
  EXPECT_EQ(PrinterSurface(printer.dc)->At(kWidth + 1, 1), 0xFFFFFFu);
  DeleteDC(printer.dc);
}

int g_polls = 0;
int StopAtTheSecondBand(engine::ConversionStatus*) {
  return ++g_polls >= 2 ? 1 : 0;
}

// A page ends once, however its bands end: at the print area's bottom, above it (the
// driver's close ends it), with a print area below the device's top, or stopped after
// its first band (the job is closed with what was printed).
TEST_F(ScreenPaintTest, EveryPrintedPageEndsOnce) {
  struct Case {
    const char* label;
    RECT device;
    RECT redraw;
    bool stop;
    int firstRow, endRow;  // the rows printed
  } const cases[] = {
      {"the device's size", {0, 0, kWidth, kHeight}, {}, false, 0, kHeight},
      {"bands ending above the bottom", {0, 0, kWidth, kHeight + 2}, {}, false, 0, kHeight},
      {"an area below the top", {0, 0, kWidth, kHeight}, {0, 1, kWidth, kHeight}, false, 1, kHeight},
      {"stopped", {0, 0, kWidth, kHeight}, {}, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PrinterRecord printer{};
    View* view = NewPrinterView(&printer);
    ASSERT_NE(view, nullptr);
    view->device = c.device;
    view->redraw = c.redraw;
    status_->view = reinterpret_cast<engine::View*>(view);
    engine::ImageHeader* destination = StoredImage(24, 80);  // bands of two rows
    g_polls = 0;
    if (c.stop) destination->progress = StopAtTheSecondBand;
    EXPECT_EQ(Paint(destination), c.stop ? kErrUserAbort : kOk);
    const std::vector<PrintedPage> pages = TakePrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    for (int y = 0; y < c.device.bottom; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool printed = y >= c.firstRow && y < c.endRow;
        ASSERT_EQ(pages[0].page.At(x, y), printed ? PixelOfRgb(kColours[x]) : 0xFFFFFFu)
            << x << ", " << y;
      }
    }
    DeleteDC(printer.dc);
  }
}

// A printer marked for fast printing gets the bands at image size and stretches them to
// its printable rectangle.
TEST_F(ScreenPaintTest, AFastPrinterStretchesTheBands) {
  PrinterRecord printer{};
  View* view = NewPrinterView(&printer);
  ASSERT_NE(view, nullptr);
  view->printSource = {10, 20, 10 + 2 * kWidth, 20 + 2 * kHeight};
  status_->view = reinterpret_cast<engine::View*>(view);
  engine::ImageHeader* destination = StoredImage(24);
  destination->stageFlags |= kScreenFastPrint;
  ASSERT_EQ(Paint(destination), kOk);
  const std::vector<PrintedPage> pages = TakePrintedPages();
  ASSERT_EQ(pages.size(), 1u);
  for (int x = 0; x < kWidth; ++x) {
    EXPECT_EQ(pages[0].page.At(10 + 2 * x, 20), PixelOfRgb(kColours[x])) << x;
    EXPECT_EQ(pages[0].page.At(11 + 2 * x, 27), PixelOfRgb(kColours[x])) << x;
  }
  EXPECT_EQ(pages[0].page.At(9, 20), 0xFFFFFFu);
  EXPECT_EQ(GetMapMode(printer.dc), MM_TEXT);  // the view's mapping is back
  DeleteDC(printer.dc);
}

}  // namespace
}  // namespace krpls::view
