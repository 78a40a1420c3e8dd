// Rotation of whole pictures held in image stores: a 10000 x 10000 1-bit page and a
// 6000 x 4000 24-bit image, by a quarter turn and by 7 degrees. Virtual memory is held
// to kResidentLimit, so both stores live mostly in the swap file; the counters show the
// process's peak resident size next to the sizes of the two stores, and the peak of
// plain (MemAlloc) memory of the whole run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/image_header.h"
#include "engine/region_steps.h"
#include "raster/rotate.h"

namespace {

using krpls::kOk;
namespace core = krpls::core;
namespace engine = krpls::engine;
namespace raster = krpls::raster;

constexpr uint32_t kResidentLimit = 32u << 20;

double PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// A source store whose rows carry a pattern of runs, so nothing compresses or repeats
// within a block.
core::OpFile* MakeSource(uint16_t width, uint16_t height, uint16_t bits) {
  core::OpFile* op = nullptr;
  if (core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore) != kOk) return nullptr;
  if (core::ImageStoreOpen(op, 0, width, height, bits, 0, 65535) != kOk) return nullptr;
  const uint32_t rowBytes = core::ImageStoreRowBytes(width, bits);
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>((i / 5) * 29 + y * 7);
    if (core::ImageStoreSeekRow(op, static_cast<int32_t>(y), 0) != kOk ||
        core::OpFileWriteRaw(op, row.data(), rowBytes) < 0) {
      return nullptr;
    }
  }
  return op;
}

void Rotate(benchmark::State& state, uint16_t width, uint16_t height, uint16_t bits,
            double degrees) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  (void)core::VmSetTempPath(dir.c_str());
  if (core::VmInit() != kOk) {
    state.SkipWithError("no virtual memory");
    return;
  }
  core::VmSetLimit(kResidentLimit);
  core::TagList* tags = core::CreateTagList();
  (void)core::SetTag(tags, "PCXROT", std::to_string(degrees).c_str());
  core::OpFile* source = MakeSource(width, height, bits);
  engine::ImageHeader* src = engine::CreateImageHeader(nullptr, source);
  if (!source || !src || !tags) {
    state.SkipWithError("no source store");
    return;
  }
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
  src->width = width;
  src->height = height;
  src->bitsPerPixel = static_cast<uint8_t>(bits);
  src->bufferSize = engine::kDefaultBufferSize;
  src->tags = tags;
  std::memcpy(src->tag, "PCX", 4);

  double destinationBytes = 0;
  for (auto _ : state) {
    engine::ImageHeader* stage = engine::CloneImageHeader(src);
    raster::RotationState rotation;
    core::OpFile* out = nullptr;
    if (raster::ComputeRotatedGeometry(*src, *stage, &rotation) != kOk ||
        engine::OpenStageImageStore(stage->originX, stage->originY, stage->width, stage->height,
                                    static_cast<uint8_t>(bits), 65535, &out) != kOk) {
      state.SkipWithError("no destination store");
      break;
    }
    stage->opFile = out;
    if (raster::RotateBands(*src, *stage, rotation) != kOk) state.SkipWithError("rotation failed");
    destinationBytes = double(out->descriptor->rowBytes) * out->descriptor->height;
    (void)core::OpFileClose(out);
    engine::FreeImageHeader(stage);
  }
  state.counters["peak_rss_MB"] = PeakRssBytes() / (1 << 20);
  state.counters["source_store_MB"] =
      double(core::ImageStoreRowBytes(width, bits)) * height / (1 << 20);
  state.counters["rotated_store_MB"] = destinationBytes / (1 << 20);
  state.counters["vm_resident_limit_MB"] = double(kResidentLimit) / (1 << 20);
  state.counters["memalloc_peak_MB"] = double(core::MemGetPeakBytes()) / (1 << 20);
  state.counters["pixels_per_s"] =
      benchmark::Counter(double(width) * height, benchmark::Counter::kIsIterationInvariantRate);

  (void)core::OpFileClose(source);
  engine::DestroyImageHeader(src);
  (void)core::DestroyTagList(tags);
  (void)core::VmShutdown();
}

void BM_RotatePage1Bit(benchmark::State& state) {
  Rotate(state, 10000, 10000, 1, static_cast<double>(state.range(0)));
}
void BM_RotateImage24Bit(benchmark::State& state) {
  Rotate(state, 6000, 4000, 24, static_cast<double>(state.range(0)));
}

BENCHMARK(BM_RotatePage1Bit)->Arg(90)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RotateImage24Bit)->Arg(90)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
