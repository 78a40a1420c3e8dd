// Images drawn through the "BLT" driver into a window view of the headless window layer,
// on each layout of the virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "raster/band.h"
#include "raster/render_context.h"
#include "tests/kit/filter_kit.h"
#include "view/display_paint.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using namespace krpls::platform;

// The test image's colours: entry i of its palette.
const engine::Rgb kColours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                                {0, 0, 255},   {255, 255, 0},   {0, 255, 255},  {255, 0, 255},
                                {51, 102, 153}};
constexpr int kWidth = 9;
constexpr int kHeight = 4;

class ScreenPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    unsetenv("KRPLS_DISPLAY_MODE");
    ASSERT_TRUE(OpenWindowLayer());
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "PaintWin";
    ASSERT_TRUE(RegisterClass(wc));
    ViewList* list = nullptr;
    ASSERT_EQ(CreateViewList(&list, kViewListCapacity), 0);
    SetViewList(list);
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    FreeDisplayIndexMapCache();
  }
  void TearDown() override {
    for (engine::ImageHeader* h : headers_) {
      if (h->opFile) (void)core::OpFileClose(h->opFile);
      h->opFile = nullptr;
      engine::DestroyImageHeader(h);
    }
    engine::FreeConversionStatus(status_);
    FreeViewList(GetViewList());
    SetViewList(nullptr);
    FreeDisplayIndexMapCache();
    CloseWindowLayer();
    UnregisterClass("PaintWin", HINSTANCE{});
  }

  // A window view on the display mode, its window w x h at the screen's origin.
  View* NewWindowView(const char* mode, int w = 48, int h = 16) {
    DisplayMode display;
    EXPECT_TRUE(ParseDisplayMode(mode, &display)) << mode;
    EXPECT_TRUE(SetDisplayMode(display)) << mode;
    View* view = nullptr;
    EXPECT_EQ(CreateView(&view, kViewWindow, kViewTag, nullptr), 0);
    view->windowHandle = CreateWindow("PaintWin", "p", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                                      kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    PumpWaitingMessages();
    view->device = {0, 0, kWidth, kHeight};
    view->vectorExtent = {0, 0, kWidth, kHeight};
    status_->view = reinterpret_cast<engine::View*>(view);
    return view;
  }

  engine::ImageHeader* Header(const char* tag, uint8_t bits) {
    engine::ImageHeader* h = engine::CreateImageHeader(nullptr, nullptr);
    std::memcpy(h->tag, tag, 4);
    h->bitsPerPixel = bits;
    h->width = kWidth;
    h->height = kHeight;
    h->tags = env_.tags();
    h->resourceFile = env_.resourceFile();
    h->status = status_;
    h->bufferSize = engine::kDefaultBufferSize;
    headers_.push_back(h);
    return h;
  }

  // The 8-bit test image in an image store: row y, column x holds colour x.
  engine::ImageHeader* StoredImage() {
    engine::ImageHeader* h = Header("~~~", 8);
    core::OpFile* op = nullptr;
    EXPECT_EQ(core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore), kOk);
    h->opFile = op;
    EXPECT_EQ(core::ImageStoreOpen(op, 0, kWidth, kHeight, 8, 0, 4096), kOk);
    auto* palette = static_cast<uint8_t*>(core::MemAlloc(768));
    for (size_t i = 0; i < std::size(kColours); ++i) {
      palette[3 * i] = kColours[i].red;
      palette[3 * i + 1] = kColours[i].green;
      palette[3 * i + 2] = kColours[i].blue;
    }
    op->descriptor->palette = palette;
    raster::PackedBandHeader band;
    band.width = kWidth;
    band.rows = kHeight;
    band.bitsPerPixel = 8;
    std::vector<uint8_t> payload;
    EXPECT_EQ(raster::BuildPackedBand(band, &payload), kOk);
    const uint32_t rowBytes = raster::PackedRowBytes(kWidth, 8);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        payload[raster::kBandHeaderBytes + size_t(y) * rowBytes + size_t(x)] = uint8_t(x);
    EXPECT_GE(core::ImageStoreWriteRasterBand(op, core::kOpPackedBand, payload.data(), payload.size()), 0);
    return h;
  }

  // Opens, paints and closes the driver on the stored image.
  Result Paint(engine::ImageHeader* destination) {
    engine::ImageHeader* source = Header("BMP", 8);
    Result r = OpenScreenOutput(source, destination, nullptr);
    if (r == kOk) r = WriteScreenOutput(destination);
    (void)CloseScreenOutput(destination);
    return r;
  }

  static uint32_t Shown(View* view, int x, int y) {
    return WindowSurface(view->windowHandle)->At(x, y);
  }

  testkit::FilterTestEnv env_;
  engine::ConversionStatus* status_ = nullptr;
  std::vector<engine::ImageHeader*> headers_;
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
      {"4P", 8, true},      {"4", 8, true},       {"8", 9, false},     {"15", 8, false},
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

// Black and white only: colours of a grey level from 128 up show white.
TEST_F(ScreenPaintTest, AMonochromeDisplayShowsBlackAndWhite) {
  env_.Set("BMP~~~CPROC", "SNAP");
  View* view = NewWindowView("1");
  ASSERT_EQ(Paint(StoredImage()), kOk);
  const uint32_t expected[kWidth] = {0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0};
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(Shown(view, x, 1), expected[x]) << x;
}

}  // namespace
}  // namespace krpls::view
