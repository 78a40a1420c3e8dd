// A scene for the screen output driver's tests: an 8-bit (or 24-bit) test image in an
// image store, drawn through the driver into a window view of the window layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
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
#include "tests/kit/filter_kit.h"
#include "view/display_paint.h"
#include "view/palette_manager.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::view::scene {

using namespace krpls::platform;

// The test image's colours: entry i of its palette.
inline constexpr engine::Rgb kColours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                                {0, 0, 255},   {255, 255, 0},   {0, 255, 255},  {255, 0, 255},
                                {51, 102, 153}};
inline constexpr int kWidth = 9;
inline constexpr int kHeight = 4;

// Views, headers and the window layer of a scene; Start opens the layer on a backend,
// Stop closes everything.
class ScreenScene {
 public:
  void Start(const char* backend) {
    setenv("KRPLS_BACKEND", backend, 1);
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
  void Stop() {
    for (engine::ImageHeader* h : headers_) {
      if (h->opFile) (void)core::OpFileClose(h->opFile);
      h->opFile = nullptr;
      engine::DestroyImageHeader(h);
    }
    engine::FreeConversionStatus(status_);
    FreeViewList(GetViewList());
    SetViewList(nullptr);
    FreeDisplayIndexMapCache();
    FreePaletteManager();
    CloseWindowLayer();
    UnregisterClass("PaintWin", HINSTANCE{});
    headers_.clear();
  }

  // A window view on the display mode, its window w x h at the screen's origin.
  View* NewWindowView(const char* mode, int w = 48, int h = 16) {
    DisplayMode display;
    EXPECT_TRUE(ParseDisplayMode(mode, &display)) << mode;
    EXPECT_TRUE(SetDisplayMode(display)) << mode;
    View* view = nullptr;
    EXPECT_EQ(CreateView(&view, kViewWindow, kViewTag, nullptr), 0);
    // The frame's palette manager, for the display's depth.
    FreePaletteManager();
    EXPECT_EQ(InitPaletteManager(static_cast<int16_t>(view->bitsPerPixel * view->planes)), 0);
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

  // The test image in an image store: row y, column x holds colour x (8 bits: index x,
  // 24 bits: its colour).
  // An image store of width x height at bits with the palette's colours and one band
  // whose rows fill(row y, its bytes) writes; the store hands out bands of up to
  // itemBytes.
  template <typename Fill>
  engine::ImageHeader* Store(uint8_t bits, int width, int height, std::span<const engine::Rgb> colours,
                             Fill fill, uint16_t itemBytes = 4096) {
    engine::ImageHeader* h = Header("~~~", bits);
    h->width = width;
    h->height = height;
    core::OpFile* op = nullptr;
    EXPECT_EQ(core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore), kOk);
    h->opFile = op;
    EXPECT_EQ(core::ImageStoreOpen(op, 0, uint16_t(width), uint16_t(height), bits, 0, itemBytes), kOk);
    auto* palette = static_cast<uint8_t*>(core::MemAlloc(bits == 1 ? 6 : 768));
    for (size_t i = 0; i < colours.size(); ++i) {
      palette[3 * i] = colours[i].red;
      palette[3 * i + 1] = colours[i].green;
      palette[3 * i + 2] = colours[i].blue;
    }
    op->descriptor->palette = palette;
    raster::PackedBandHeader band;
    band.width = uint16_t(width);
    band.rows = uint16_t(height);
    band.bitsPerPixel = bits == 24 ? 32 : bits;
    std::vector<uint8_t> payload;
    EXPECT_EQ(raster::BuildPackedBand(band, &payload), kOk);
    const uint32_t rowBytes = raster::PackedRowBytes(band.width, band.bitsPerPixel);
    for (int y = 0; y < height; ++y)
      fill(y, payload.data() + raster::kBandHeaderBytes + size_t(y) * rowBytes);
    EXPECT_GE(core::ImageStoreWriteRasterBand(op, core::kOpPackedBand, payload.data(), payload.size()), 0);
    return h;
  }

  // The test image in an image store: row y, column x holds colour x (8 bits: index x,
  // 24 bits: its colour).
  engine::ImageHeader* StoredImage(uint8_t bits = 8, uint16_t itemBytes = 4096) {
    return Store(bits, kWidth, kHeight, kColours, [bits](int, uint8_t* row) {
      for (int x = 0; x < kWidth; ++x) {
        if (bits == 8) {
          row[x] = uint8_t(x);
          continue;
        }
        row[4 * x] = kColours[x].blue;
        row[4 * x + 1] = kColours[x].green;
        row[4 * x + 2] = kColours[x].red;
      }
    }, itemBytes);
  }

  // Opens, paints and closes the driver on the stored image.
  Result Paint(engine::ImageHeader* destination) {
    engine::ImageHeader* source = Header("BMP", destination->bitsPerPixel);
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

}  // namespace krpls::view::scene
