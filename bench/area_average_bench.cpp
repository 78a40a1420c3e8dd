// Area averaging speed: a 4000 x 3000 24-bit picture in packed bands of 4 rows averaged
// down to 2000 x 1500, band by band as the raster stage hands them over, through the
// colour intermediate; and the same picture as 8-bit grey through the grey one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "raster/area_average.h"
#include "raster/band.h"
#include "raster/color_processor.h"

namespace {

using krpls::Result;
using krpls::engine::ImageHeader;
using namespace krpls::raster;

constexpr uint16_t kWidth = 4000;
constexpr uint16_t kHeight = 3000;
constexpr uint16_t kBandRows = 4;  // 4 rows of 16,000 bytes fill one 24-bit item
constexpr size_t kDistinctBands = 16;

// Smooth gradients with some texture, changing from row to row.
uint32_t Pixel(uint32_t x, uint32_t y) {
  const uint32_t red = (x / 4 + y) & 0xFF;
  const uint32_t green = (x * 3 + y / 2) & 0xFF;
  const uint32_t blue = ((x ^ y) * 7) & 0xFF;
  return red << 16 | green << 8 | blue;
}

// A few bands whose first row is set before each use; the pattern repeats every
// kDistinctBands bands.
std::vector<void*> MakeBands(unsigned bits) {
  // An empty vector tells the caller that a step failed. Otherwise the caller owns the items and
  // frees them.
  std::vector<void*> bands;
  size_t bytes = 0;
  if (PackedBandPayloadBytes(kWidth, kBandRows, bits, &bytes) != krpls::kOk) return bands;
  for (size_t i = 0; i < kDistinctBands; ++i) {
    void* item = krpls::core::OpFileAllocItem(krpls::core::kOpPackedBand, bytes);
    std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
    const auto first = static_cast<int16_t>(i * kBandRows);
    PackedBandDesc desc{};
    // The header has to be written first, as the descriptor is set up from the payload that holds
    // it.
    if (WritePackedBandHeader({0, first, kWidth, kBandRows, static_cast<uint8_t>(bits)}, payload) !=
            krpls::kOk ||
        InitPackedBandDesc(payload, &desc) != krpls::kOk) {
      return {};
    }
    for (uint16_t y = 0; y < kBandRows; ++y) {
      for (uint16_t x = 0; x < kWidth; ++x) {
        const auto row = static_cast<uint16_t>(first + y);
        // In the 8-bit case the low byte, which is the blue texture, serves as the grey index.
        const uint32_t rgb = Pixel(x, row);
        (void)SetPackedBandPixel(desc, x, row, bits == 8 ? rgb & 0xFF : rgb);
      }
    }
    bands.push_back(item);
  }
  return bands;
}

// The sink at the end of the averaging: it drops the pixels and adds up the rows that arrive.
struct Counter {
  uint64_t rows = 0;
  static Result Count(void* context, void** band, ImageHeader*) {
    const auto* p = static_cast<const uint8_t*>(*band);
    // Bytes 6 and 7 of a band hold its row count, low byte first.
    static_cast<Counter*>(context)->rows += static_cast<uint16_t>(p[6] | p[7] << 8);
    return krpls::kOk;
  }
};

void AverageImage(benchmark::State& state, unsigned bits) {
  std::vector<void*> bands = MakeBands(bits);
  if (bands.empty()) {
    state.SkipWithError("bands could not be made");
    return;
  }
  // 256 palette entries of three equal bytes: i / 3 gives 0, 0, 0, 1, 1, 1 and so on, so each
  // index is its own grey level. The headers only point into this vector, which has to outlive
  // them.
  std::vector<uint8_t> ramp(768);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i / 3);
  ImageHeader src{};
  src.flags = krpls::engine::kHeaderRaster | krpls::engine::kHeaderPackedBands;
  src.width = kWidth;
  src.height = kHeight;
  src.bitsPerPixel = static_cast<uint8_t>(bits);
  if (bits == 8) {
    src.palette = ramp.data();
    src.paletteFlags = krpls::engine::kPalettePresent;
  }
  ImageHeader dst = src;
  dst.width = kWidth / 2;
  dst.height = kHeight / 2;
  Counter counter;
  const BandSink sink{&Counter::Count, &counter};
  for (auto _ : state) {
    ColorProcessor* processor = nullptr;
    // A new processor for each pass, so nothing carries over from the previous picture. Its
    // allocation and release are part of the measured time.
    if (AllocColorProcessor(&processor, kWidth + 4) != krpls::kOk) {
      state.SkipWithError("no processor");
      break;
    }
    counter.rows = 0;
    for (uint32_t y = 0; y < kHeight; y += kBandRows) {
      // Row 64 is band 64 / 4 = 16, which wraps to band 0; its first row, at byte 2, is then
      // rewritten as 64, so that the rows seem to run on through the picture.
      void* band = bands[(y / kBandRows) % kDistinctBands];
      const auto firstRow = static_cast<uint16_t>(y);
      std::memcpy(static_cast<uint8_t*>(band) + 2, &firstRow, 2);
      if (ResampleBandAreaAverage(band, src, dst, *processor, sink) != krpls::kOk) {
        state.SkipWithError("averaging failed");
        // Leaves only the band loop, so the processor is still freed below.
        break;
      }
    }
    FreeColorProcessor(processor);
    // Half of 3000 rows have to come out; a pass that lost some is reported as an error and not as
    // a speed.
    if (counter.rows != kHeight / 2) state.SkipWithError("rows missing");
  }
  // Items are source pixels, 12,000,000 a pass.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  for (void* band : bands) (void)krpls::core::OpFileFreeItem(band);
}

void BM_AreaAverageRgbHalf(benchmark::State& state) {
  AverageImage(state, 24);
}
void BM_AreaAverageGreyHalf(benchmark::State& state) {
  AverageImage(state, 8);
}

BENCHMARK(BM_AreaAverageRgbHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaAverageGreyHalf)->Unit(benchmark::kMillisecond);

}  // namespace
