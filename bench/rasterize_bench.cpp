// The rasterizer on an A4 page at 300 dpi (2480 x 3508) of 10,000 small filled polygons
// and a few lines of stroke text, into 1-bit and 8-bit bands; and the tracer on a
// 2000 x 2000 8-bit picture of blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/vmem.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "platform/dirs.h"
#include "vector/rasterizer.h"
#include "vector/tracer.h"

namespace {

using krpls::kOk;
namespace core = krpls::core;
namespace engine = krpls::engine;
namespace vector = krpls::vector;
using engine::GraphicalOp;

constexpr int32_t kPageWidth = 2480;
constexpr int32_t kPageHeight = 3508;

void Write(core::OpFile* op, GraphicalOp what, const engine::Payload& payload) {
  (void)core::OpFileWriteItem(op, engine::MakeOpWord(what), payload.data(), payload.size());
}

// The page's records: polygons of 3 to 6 points, fill indices 1 to 15, and text.
core::OpFile* MakePage() {
  core::OpFile* op = nullptr;
  if (core::OpFileOpen(&op, core::kOpFileMemory) != kOk) return nullptr;
  // The seed is fixed, but the standard leaves the distributions' algorithm open, so another
  // standard library may draw a different page.
  std::mt19937 random(7);
  // A polygon's origin stays 60 short of the right and bottom edges and its points lie up to 60
  // beyond the origin, so x reaches at most 2420 + 60 = 2480 and y at most 3508.
  std::uniform_int_distribution<int> x(0, kPageWidth - 60);
  std::uniform_int_distribution<int> y(0, kPageHeight - 60);
  std::uniform_int_distribution<int> step(0, 60);
  std::uniform_int_distribution<int> corners(3, 6);
  // One payload serves all the records, so each must be written before the next is built.
  engine::Payload payload;
  // Each polygon follows a fill record of its own. 1 + i % 15 gives 1 for i = 0, 15 for i = 14 and
  // 1 again for i = 15, so index 0 is not used.
  for (int i = 0; i < 10000; ++i) {
    (void)engine::BuildWord(GraphicalOp::FillColorIndex, static_cast<uint16_t>(1 + i % 15), &payload);
    Write(op, GraphicalOp::FillColorIndex, payload);
    const int ox = x(random);
    const int oy = y(random);
    std::vector<engine::FormatPoint> points;
    // Points are drawn independently around the origin, so outlines may cross themselves. Braces
    // evaluate left to right, which fixes the order of the random draws: x before y.
    for (int k = corners(random); k > 0; --k) points.push_back({double(ox + step(random)), double(oy + step(random))});
    (void)engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, points, &payload);
    Write(op, GraphicalOp::Polygon, payload);
  }
  (void)engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, {40, 48}, &payload);
  Write(op, GraphicalOp::CharSize, payload);
  // The lines start at y = 200, 350 and so on to 3050, all on the page.
  for (int line = 0; line < 20; ++line) {
    (void)engine::BuildPointOp(GraphicalOp::MoveTo, engine::kFormatI16, {100, 200.0 + line * 150}, &payload);
    Write(op, GraphicalOp::MoveTo, payload);
    (void)engine::BuildText("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789", &payload);
    Write(op, GraphicalOp::Text, payload);
  }
  return op;
}

engine::ImageHeader* NewHeader(core::OpFile* op, uint8_t bits) {
  engine::ImageHeader* header = engine::CreateImageHeader(nullptr, op);
  if (!header) return nullptr;
  header->bitsPerPixel = bits;
  header->width = kPageWidth;
  header->height = kPageHeight;
  // Three bytes per entry: 6 for 1 bit, 768 for 8 bits.
  header->palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << bits));
  for (size_t i = 0; i < (size_t{1} << bits); ++i) {
    // A falling grey ramp: index 0 is white and the last index black. For 1 bit that is 255 and 0;
    // for 8 bits entry i is 255 - i.
    const auto grey = static_cast<uint8_t>(255 - i * 255 / ((size_t{1} << bits) - 1));
    std::memset(header->palette + 3 * i, grey, 3);
  }
  header->paletteFlags = engine::kPalettePresent;
  return header;
}

void FreeHeader(engine::ImageHeader* header) {
  (void)core::OpFileClose(header->opFile);
  (void)core::MemFree(header->palette);
  // declaredOps points at an array on Rasterize's stack, not at heap memory, so it is detached
  // before the header is destroyed.
  header->declaredOps = nullptr;
  engine::DestroyImageHeader(header);
}

void Rasterize(benchmark::State& state, uint8_t bits) {
  // The search path and the temp directory are both set before VmInit is called.
  const std::string program = krpls::platform::ProgramFilePath();
  core::SetSearchPath(program.empty() ? nullptr : program.c_str());
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  (void)core::VmSetTempPath(temp.c_str());
  if (core::VmInit() != kOk) {
    state.SkipWithError("no virtual memory");
    return;
  }
  engine::DeclaredOp declared[2] = {{engine::MakeOpWord(GraphicalOp::BackgroundMode), 0}, {0, 0}};
  engine::ImageHeader* src = NewHeader(MakePage(), 8);
  core::OpFile* out = nullptr;
  (void)core::OpFileOpen(&out, core::kOpFileMemory);
  engine::ImageHeader* dst = NewHeader(out, bits);
  if (!src || !dst || !src->opFile) {
    state.SkipWithError("no page");
    return;
  }
  src->declaredOps = declared;
  src->flags = engine::kHeaderVector | engine::kHeaderYDown;
  // The destination's band layout follows its depth: planar for 1 bit, packed for 8.
  dst->flags = engine::kHeaderRaster | engine::kHeaderYDown |
               (bits == 1 ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands);
  size_t bands = 0;
  // Opening and closing the rasterizer lies inside the timed loop, so its setup counts as part of
  // a page.
  for (auto _ : state) {
    vector::RasterizerContext* ctx = vector::OpenRasterizer(src, dst);
    if (!ctx) {
      state.SkipWithError("rasterizer did not open");
      break;
    }
    // The sink only counts bands and drops their data, so no output cost is measured. It holds
    // bands by reference, and the total runs on over all iterations.
    ctx->bandSink = [&](void*) {
      ++bands;
      return kOk;
    };
    // dst is reused, and done is still set from the page before; without this reset later
    // iterations would skip the loop below and draw nothing.
    dst->done = 0;
    // One pass over the records need not finish the page, so they are rewound and replayed until
    // done is set.
    while (!dst->done) {
      (void)core::OpFileSeek(src->opFile, 0);
      // A failure leaves only the inner loop, so the context is still closed below; SkipWithError
      // then ends the timed loop.
      if (const krpls::Result r = vector::RasterizeRecords(ctx, src, dst); r != kOk) {
        state.SkipWithError(("rasterizing: " + std::to_string(r)).c_str());
        break;
      }
    }
    vector::CloseRasterizer(ctx);
  }
  // kAvgIterations divides the total by the iterations, giving bands per page.
  state.counters["bands"] = benchmark::Counter(static_cast<double>(bands), benchmark::Counter::kAvgIterations);
  FreeHeader(src);
  FreeHeader(dst);
}

void BM_RasterizeA4OneBit(benchmark::State& state) { Rasterize(state, 1); }
void BM_RasterizeA4EightBit(benchmark::State& state) { Rasterize(state, 8); }
BENCHMARK(BM_RasterizeA4OneBit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterizeA4EightBit)->Unit(benchmark::kMillisecond);

void BM_TraceBlocks(benchmark::State& state) {
  vector::TraceImage image;
  image.width = image.height = 2000;
  // All pixels start as 0, the background around the blocks.
  image.values.resize(size_t{2000} * 2000);
  std::mt19937 random(11);
  // Blocks of 5 to 40 pixels in 8 values, so regions meet in every way.
  for (uint32_t by = 0; by < 2000; by += 40) {
    for (uint32_t bx = 0; bx < 2000; bx += 40) {
      const uint32_t value = random() % 8;
      // 5 + 0..35 gives 5 to 40. A block of 40 fills its grid cell and touches its neighbours; a
      // smaller one leaves background between. A block of value 0 melts into the background.
      const uint32_t size = 5 + random() % 36;
      for (uint32_t y = by; y < std::min(2000u, by + size); ++y) {
        for (uint32_t x = bx; x < std::min(2000u, bx + size); ++x) image.values[size_t{y} * 2000 + x] = value;
      }
    }
  }
  size_t regions = 0;
  for (auto _ : state) {
    // Junctions are found anew in each iteration, and before tracing, because the fitting of each
    // outline uses them.
    vector::JunctionSet junctions;
    vector::BuildJunctions(image, &junctions);
    (void)vector::TraceRegions(image, [&](uint32_t, std::span<const vector::Point16> outline) {
      // The fitted points are dropped after each outline; allocating this vector is part of the
      // measured time.
      std::vector<vector::Point16> fitted;
      (void)vector::FitOutlinePoints(outline, 4, junctions, &fitted);
      ++regions;
      return kOk;
    });
  }
  state.counters["regions"] = benchmark::Counter(static_cast<double>(regions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TraceBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
