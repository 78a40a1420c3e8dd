// Colour matching speed: building the inverse colour map of a 256-colour palette,
// turning a 4096-pixel 24-bit row into palette indices through it, and the nearest-colour
// search mapping one 256-colour palette onto another (what a palette conversion does).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/memory.h"
#include "engine/image_header.h"
#include "raster/color_match.h"
#include "raster/palette_maps.h"

namespace {

using krpls::engine::ImageHeader;
namespace raster = krpls::raster;

// The header points into the object's own vector, so a copy would still refer to the first
// object's colours; the benchmarks use it in place as a local. The fixed seed gives each of them
// the same palette on every run.
struct RandomPalette {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(3 * 256);
  ImageHeader header{};

  RandomPalette() {
    std::mt19937 rng(5);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    header.flags = krpls::engine::kHeaderRaster | krpls::engine::kHeaderPackedBands;
    header.bitsPerPixel = 8;
    header.paletteFlags = krpls::engine::kPalettePresent;
    header.palette = bytes.data();
  }
};

void BM_BuildInverseColorMap256(benchmark::State& state) {
  RandomPalette palette;
  for (auto _ : state) {
    // A new map is built and freed in each iteration, so the measured time includes allocation and
    // release as well as the build.
    uint8_t* map = nullptr;
    if (raster::BuildInverseColorMap(palette.header, nullptr, &map) != krpls::kOk) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(map);
    (void)krpls::core::MemFree(map);
  }
}
BENCHMARK(BM_BuildInverseColorMap256)->Unit(benchmark::kMicrosecond);

void BM_LookupInverseColorRow4096(benchmark::State& state) {
  constexpr size_t kPixels = 4096;
  RandomPalette palette;
  uint8_t* map = nullptr;
  // Built once before the timed loop, so that only the lookups are measured.
  if (raster::BuildInverseColorMap(palette.header, nullptr, &map) != krpls::kOk) {
    state.SkipWithError("build failed");
    return;
  }
  std::mt19937 rng(9);
  std::vector<uint8_t> row(4 * kPixels);
  for (uint8_t& b : row) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> indices(kPixels);
  for (auto _ : state) {
    // The result is kept alive here, and the clobber after it makes the bytes written to the index
    // row count as used, so the call can't be dropped.
    benchmark::DoNotOptimize(raster::LookupInverseColorRow(map, row, indices));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
  (void)krpls::core::MemFree(map);
}
BENCHMARK(BM_LookupInverseColorRow4096);

void BM_PaletteIndexMap256(benchmark::State& state) {
  RandomPalette destination;
  std::mt19937 rng(11);
  // Half the colours are the destination's own, half anywhere.
  std::vector<krpls::engine::Rgb> colours(256);
  for (uint32_t i = 0; i < colours.size(); ++i) {
    // Even entries copy the destination's entry i and so have an exact match; odd ones are random.
    // Braced initialisers are evaluated left to right, so the three draws land in the same members
    // with every compiler.
    colours[i] = i % 2 ? krpls::engine::Rgb{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                            static_cast<uint8_t>(rng())}
                       : raster::PaletteEntry(destination.bytes.data(), i);
  }
  for (auto _ : state) {
    for (const auto& c : colours) {
      benchmark::DoNotOptimize(raster::FindNearestPaletteIndex(c, destination.header));
    }
  }
  // One iteration makes 256 searches, so the item rate is searches per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * colours.size()));
}
BENCHMARK(BM_PaletteIndexMap256);

}  // namespace
