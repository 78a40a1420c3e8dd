// Printing speed of pictures on a 1-bit printer, which halftones every DIB it is given:
// an 8-bit palette picture of 425 x 550 stretched three times onto a letter page of
// 1275 x 1650 dots (StretchDIBits, as fast printing sends it) and a 24-bit page of the
// printer's size sent one to one in bands of 64 rows (SetDIBitsToDevice).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"

namespace {

namespace platform = krpls::platform;

constexpr int kPageWidth = 1275;
constexpr int kPageHeight = 1650;
constexpr int kBand = 64;

// The layer and a 1-bit printer DC on a page of the default size.
struct MonoPrinter {
  platform::HDC dc{};
  platform::PrinterMode saved;

  MonoPrinter() {
    setenv("KRPLS_BACKEND", "headless", 1);
    (void)platform::OpenWindowLayer();
    saved = platform::GetPrinterMode();
    platform::PrinterMode mode;
    mode.pageWidth = kPageWidth;
    mode.pageHeight = kPageHeight;
    mode.layout = platform::PixelLayout::kMono1;
    platform::SetPrinterMode(mode);
    dc = platform::CreateDC("PRINTER", "", "", nullptr);
  }
  ~MonoPrinter() {
    platform::DeleteDC(dc);
    platform::SetPrinterMode(saved);
    platform::CloseWindowLayer();
  }
};

// A DIB of width x height at bits (8: a grey ramp palette; 24: blue first), bottom-up,
// of smooth shades with a little noise.
struct Picture {
  platform::BITMAPINFO info{};
  std::vector<uint8_t> bits;

  Picture(int width, int height, int bitCount) {
    info.bmiHeader = platform::BITMAPINFOHEADER{
        40, width, height, 1, static_cast<uint16_t>(bitCount), platform::BI_RGB, 0, 0, 0, 0, 0};
    for (int i = 0; i < 256 && bitCount == 8; ++i)
      info.bmiColors[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                            static_cast<uint8_t>(i / 2), 0};
    const uint32_t rowBytes = platform::DibRowBytes(width, bitCount);
    bits.resize(size_t(rowBytes) * size_t(height));
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bits.data() + size_t(y) * rowBytes;
      for (int x = 0; x < width; ++x) {
        seed = seed * 1103515245 + 12345;
        const auto shade = static_cast<uint8_t>((x + y) * 255 / (width + height) + (seed >> 29));
        if (bitCount == 8) {
          row[x] = shade;
        } else {
          row[3 * x] = shade;
          row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
          row[3 * x + 2] = static_cast<uint8_t>(x * 255 / width);
        }
      }
    }
  }
};

void StretchedPalettePicture(benchmark::State& state) {
  MonoPrinter printer;
  const Picture picture(kPageWidth / 3, kPageHeight / 3, 8);
  for (auto _ : state) {
    platform::StretchDIBits(printer.dc, 0, 0, kPageWidth, kPageHeight, 0, 0, kPageWidth / 3,
                            kPageHeight / 3, picture.bits.data(), &picture.info,
                            platform::DIB_RGB_COLORS, platform::SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPageWidth * kPageHeight);
}

void DirectColourBands(benchmark::State& state) {
  MonoPrinter printer;
  const Picture picture(kPageWidth, kPageHeight, 24);
  const uint32_t rowBytes = platform::DibRowBytes(kPageWidth, 24);
  for (auto _ : state) {
    for (int top = 0; top + kBand <= kPageHeight; top += kBand) {
      const unsigned first = static_cast<unsigned>(kPageHeight - top - kBand);
      platform::SetDIBitsToDevice(printer.dc, 0, top, kPageWidth, kBand, 0, static_cast<int>(first),
                                  first, kBand, picture.bits.data() + size_t(first) * rowBytes,
                                  &picture.info, platform::DIB_RGB_COLORS);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPageWidth * (kPageHeight / kBand * kBand));
}

BENCHMARK(StretchedPalettePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectColourBands)->Unit(benchmark::kMillisecond);

}  // namespace
