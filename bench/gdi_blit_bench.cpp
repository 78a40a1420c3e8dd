// Screen output speed of the software GDI: a 1920 x 1080 window filled from a 24-bit
// DIB in bands of 64 rows (SetDIBitsToDevice), shrunk to half size (StretchDIBits), and
// row by row through one-row device bitmaps as the screen writer outputs display rows
// (CreateBitmap, BitBlt), on the default 24-bit display and on an 8-bit palette display.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"

namespace {

namespace platform = krpls::platform;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBand = 64;

// The layer, a window of the screen's size and a photograph-like 24-bit DIB.
struct Screen {
  platform::HWND window{};
  platform::HDC dc{};
  platform::BITMAPINFO info{};
  std::vector<uint8_t> bits;

  explicit Screen(const char* mode) {
    setenv("KRPLS_BACKEND", "headless", 1);
    setenv("KRPLS_DISPLAY_MODE", mode, 1);
    (void)platform::OpenWindowLayer();
    unsetenv("KRPLS_DISPLAY_MODE");
    platform::WNDCLASS wc{};
    wc.lpfnWndProc = platform::DefWindowProc;
    wc.lpszClassName = "BenchWin";
    platform::RegisterClass(wc);
    window = platform::CreateWindow("BenchWin", "b", platform::WS_POPUP | platform::WS_VISIBLE, 0,
                                    0, kWidth, kHeight, platform::kNoWindow, platform::HMENU{},
                                    platform::HINSTANCE{}, nullptr);
    dc = platform::GetDC(window);
    info.bmiHeader = platform::BITMAPINFOHEADER{40, kWidth, kHeight, 1, 24, platform::BI_RGB,
                                                0, 0, 0, 0, 0};
    const uint32_t rowBytes = platform::DibRowBytes(kWidth, 24);
    bits.resize(size_t(rowBytes) * kHeight);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245 + 12345;
        uint8_t* p = bits.data() + size_t(y) * rowBytes + 3 * size_t(x);
        p[0] = static_cast<uint8_t>(x * 255 / kWidth + (seed >> 28));
        p[1] = static_cast<uint8_t>(y * 255 / kHeight);
        p[2] = static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight));
      }
  }
  ~Screen() {
    platform::ReleaseDC(window, dc);
    platform::CloseWindowLayer();
    platform::UnregisterClass("BenchWin", platform::HINSTANCE{});
  }
};

void BandsToDevice(benchmark::State& state, const char* mode) {
  Screen screen(mode);
  const uint32_t rowBytes = platform::DibRowBytes(kWidth, 24);
  for (auto _ : state) {
    for (int top = 0; top < kHeight; top += kBand) {
      // Band rows top .. top + kBand - 1 are DIB scans from the bottom.
      const unsigned first = static_cast<unsigned>(kHeight - top - kBand);
      platform::SetDIBitsToDevice(screen.dc, 0, top, kWidth, kBand, 0, static_cast<int>(first),
                                  first, kBand, screen.bits.data() + size_t(first) * rowBytes,
                                  &screen.info, platform::DIB_RGB_COLORS);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void HalfSize(benchmark::State& state, const char* mode) {
  Screen screen(mode);
  for (auto _ : state) {
    platform::StretchDIBits(screen.dc, 0, 0, kWidth / 2, kHeight / 2, 0, 0, kWidth, kHeight,
                            screen.bits.data(), &screen.info, platform::DIB_RGB_COLORS,
                            platform::SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kWidth / 2) * (kHeight / 2));
}

// One row of the display's own bytes at a time (24-bit: blue first).
void DeviceRowBlits(benchmark::State& state) {
  Screen screen("24");
  std::vector<uint8_t> row(size_t(kWidth) * 3 + 2);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7);
  platform::HDC memory = platform::CreateCompatibleDC(screen.dc);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      platform::HBITMAP bitmap = platform::CreateBitmap(kWidth, 1, 1, 24, row.data());
      platform::HGDIOBJ old = platform::SelectObject(memory, bitmap);
      platform::BitBlt(screen.dc, 0, y, kWidth, 1, memory, 0, 0, platform::SRCCOPY);
      platform::SelectObject(memory, old);
      platform::DeleteObject(bitmap);
    }
    benchmark::ClobberMemory();
  }
  platform::DeleteDC(memory);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK_CAPTURE(BandsToDevice, 24bit, "24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BandsToDevice, 8bitPalette, "8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HalfSize, 24bit, "24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HalfSize, 8bitPalette, "8")->Unit(benchmark::kMillisecond);
BENCHMARK(DeviceRowBlits)->Unit(benchmark::kMillisecond);

}  // namespace
