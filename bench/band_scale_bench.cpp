// Band scaling speed: a 4000 x 4000 24-bit picture in packed bands of 4 rows scaled by
// 0.5 (column then row reduction) and by 1.5 (column then row enlargement), band by
// band, the way the raster stage chains the two axes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "raster/band_scale.h"

namespace {

using krpls::Result;
using krpls::engine::ImageHeader;
using namespace krpls::raster;

constexpr uint16_t kSide = 4000;
constexpr uint16_t kBandRows = 4;  // 4 rows of 16,000 bytes fill one item
constexpr size_t kDistinctBands = 16;

// Runs of 8 equal pixels, changing from row block to row block.
uint32_t Pixel(uint32_t x, uint32_t y) {
  return ((x / 8) * 37 + (y / 8) * 91) & 0xFFFFFF;
}

// A few bands whose first row is set before each use; the pattern repeats every
// kDistinctBands bands.
std::vector<void*> MakeBands() {
  std::vector<void*> bands;
  size_t bytes = 0;
  if (PackedBandPayloadBytes(kSide, kBandRows, 24, &bytes) != krpls::kOk) return bands;
  for (size_t i = 0; i < kDistinctBands; ++i) {
    void* item = krpls::core::OpFileAllocItem(krpls::core::kOpPackedBand, bytes);
    std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
    const auto first = static_cast<int16_t>(i * kBandRows);
    PackedBandDesc desc{};
    if (WritePackedBandHeader({0, first, kSide, kBandRows, 24}, payload) != krpls::kOk ||
        InitPackedBandDesc(payload, &desc) != krpls::kOk) {
      return {};
    }
    for (uint16_t y = 0; y < kBandRows; ++y) {
      for (uint16_t x = 0; x < kSide; ++x) {
        const auto row = static_cast<uint16_t>(first + y);
        (void)SetPackedBandPixel(desc, x, row, Pixel(x, row));
      }
    }
    bands.push_back(item);
  }
  return bands;
}

struct Work : StandaloneBandScaler {
  explicit Work(size_t n) : StandaloneBandScaler(n, kScaleSmart) {}
};

using StageWorker = Result (*)(void**, const ImageHeader&, const ImageHeader&, BandScaler&,
                               const BandSink&);

// The second axis' stage behind the first, as the dispatcher would chain them; the
// last sink counts the rows that arrive.
struct Chain {
  StageWorker second;
  const ImageHeader* dst;
  BandScaler* scaler;
  uint64_t rows = 0;

  static Result Count(void* context, void** band, ImageHeader*) {
    static_cast<Chain*>(context)->rows += static_cast<uint16_t>(
        static_cast<uint8_t*>(*band)[6] | static_cast<uint8_t*>(*band)[7] << 8);
    return krpls::kOk;
  }
  static Result Next(void* context, void** band, ImageHeader* header) {
    auto* chain = static_cast<Chain*>(context);
    return chain->second(band, *header, *chain->dst, *chain->scaler, {&Chain::Count, chain});
  }
};

void ScaleImage(benchmark::State& state, StageWorker columns, StageWorker rows, int32_t dstSide) {
  std::vector<void*> bands = MakeBands();
  if (bands.empty()) {
    state.SkipWithError("bands could not be made");
    return;
  }
  ImageHeader src{};
  src.width = src.height = kSide;
  src.bitsPerPixel = 24;
  ImageHeader dst = src;
  dst.width = dst.height = dstSide;
  Work work(static_cast<size_t>(std::max<int32_t>(kSide, dstSide)) + 4);
  Chain chain{rows, &dst, &work.scaler};
  const BandSink first{&Chain::Next, &chain};
  for (auto _ : state) {
    work.scaler.state = {};
    chain.rows = 0;
    for (uint32_t y = 0; y < kSide; y += kBandRows) {
      void* band = bands[(y / kBandRows) % kDistinctBands];
      const auto firstRow = static_cast<uint16_t>(y);
      std::memcpy(static_cast<uint8_t*>(band) + 2, &firstRow, 2);
      if (columns(&band, src, dst, work.scaler, first) != krpls::kOk) {
        state.SkipWithError("scaling failed");
        break;
      }
    }
    benchmark::DoNotOptimize(chain.rows);
  }
  state.counters["rows"] = static_cast<double>(chain.rows);
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  for (void* band : bands) (void)krpls::core::OpFileFreeItem(band);
}

void BM_ScaleBandsHalf(benchmark::State& state) {
  ScaleImage(state, ReduceBandColumns, ReduceBandRows, kSide / 2);
}
BENCHMARK(BM_ScaleBandsHalf)->Unit(benchmark::kMillisecond);

void BM_ScaleBandsOneAndAHalf(benchmark::State& state) {
  ScaleImage(state, EnlargeBandColumns, EnlargeBandRows, kSide * 3 / 2);
}
BENCHMARK(BM_ScaleBandsOneAndAHalf)->Unit(benchmark::kMillisecond);

}  // namespace
