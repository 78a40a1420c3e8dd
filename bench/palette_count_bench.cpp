// Colour counting speed for palette optimisation: a 4000-pixel 24-bit row counted into the
// histogram, as codes only (BM_CountRow<false>) and as colours (codes plus the picture's
// own colours while they fit a palette), for a photograph's row and for a row of few
// colours. The photograph's histogram gives up its own colours in the first row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/memory.h"
#include "engine/image_header.h"
#include "raster/palette_optimize.h"

namespace {

namespace raster = krpls::raster;

constexpr size_t kPixels = 4000;

// Blue, green, red per pixel.
std::vector<uint8_t> Row(bool photograph) {
  std::mt19937 rng(3);
  std::vector<uint8_t> row(3 * kPixels);
  for (size_t x = 0; x < kPixels; ++x) {
    if (photograph) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / kPixels / 4 + (rng() & 127));
      row[3 * x + 1] = static_cast<uint8_t>(x * 255 / kPixels);
      row[3 * x + 2] = static_cast<uint8_t>(255 - x * 255 / kPixels);
    } else {
      const auto k = static_cast<uint8_t>(x / 5 % 16);
      row[3 * x] = static_cast<uint8_t>(77 + 11 * k);
      row[3 * x + 1] = static_cast<uint8_t>(250 - 15 * k);
      row[3 * x + 2] = static_cast<uint8_t>(13 + 16 * k);
    }
  }
  return row;
}

template <bool kColours>
void BM_CountRow(benchmark::State& state) {
  const std::vector<uint8_t> row = Row(state.range(0) != 0);
  krpls::engine::ImageHeader header{};
  if (raster::AllocColorHistogram(&header) != krpls::kOk) {
    state.SkipWithError("no histogram");
    return;
  }
  raster::ColorHistogram15& histogram = *raster::ColorHistogramOf(header);
  for (auto _ : state) {
    if constexpr (kColours) {
      raster::CountColorRow24(histogram, row.data(), kPixels);
    } else {
      const uint8_t* p = row.data();
      for (size_t x = 0; x < kPixels; ++x, p += 3)
        raster::CountColorCode(histogram, raster::ColorCode15(p[2], p[1], p[0]));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
  raster::FreeColorHistogram(&header);
}
BENCHMARK_TEMPLATE(BM_CountRow, false)->ArgName("photograph")->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_CountRow, true)->ArgName("photograph")->Arg(1)->Arg(0);

}  // namespace
