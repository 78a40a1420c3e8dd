// Colour reduction speed: a 4000 x 3000 24-bit photograph-like picture (gradients and
// noise, so nearly every pixel is a run of its own) in packed bands of 4 rows, reduced
// through the raster stage by error diffusion (the in-place fast path, the general
// path, 4 and 1 bits), halftone and ordered dither (cube, corner and colour kernels).
// Every band is restored from a pristine copy before each use, since the fast path
// writes over its input; that copy is part of every measurement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "platform/dirs.h"
#include "raster/band.h"
#include "raster/color_processor.h"
#include "raster/output_palette.h"
#include "raster/raster_stage.h"

namespace {

using krpls::Result;
using krpls::engine::ImageHeader;
using namespace krpls::raster;

constexpr uint16_t kWidth = 4000;
constexpr uint16_t kHeight = 3000;
constexpr uint16_t kBandRows = 4;  // 4 rows of 16,000 bytes fill one item
// Sixteen bands of 4 rows give 64 distinct rows, which then repeat down the picture; this keeps
// the pristine copies small.
constexpr size_t kDistinctBands = 16;

// The colour depends on x and y alone, so the picture is the same on every run. The unsigned
// products may wrap, which is well defined and only scatters the noise.
krpls::engine::Rgb PhotoColour(uint32_t x, uint32_t y) {
  uint32_t seed = (x * 73856093u) ^ (y * 19349663u);
  seed = seed * 1103515245u + 12345u;
  // The remainder 0..40 less 20 gives noise of -20..20, shared by the three channels of a pixel;
  // the clamp below keeps dark and bright ends from wrapping round.
  const int noise = static_cast<int>((seed >> 16) % 41) - 20;
  const auto channel = [noise](uint32_t v) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
  };
  // Red rises to the right, green downwards and blue towards the lower left. Pixel (0, 0) is 0, 0
  // and 3999 * 255 / 6998 = 145 before noise.
  return {channel(x * 255 / (kWidth - 1)), channel(y * 255 / (kHeight - 1)),
          channel(((kWidth - 1 - x) + y) * 255 / (kWidth + kHeight - 2))};
}

// Pristine bands, one per kDistinctBands band rows of the picture, and a working copy.
struct Bands {
  std::vector<std::vector<uint8_t>> pristine;
  void* work = nullptr;
  size_t bytes = 0;

  // May fail halfway; the destructor then still releases the working item if it was allocated.
  bool Make() {
    if (PackedBandPayloadBytes(kWidth, kBandRows, 24, &bytes) != krpls::kOk) return false;
    work = krpls::core::OpFileAllocItem(krpls::core::kOpPackedBand, bytes);
    if (!work) return false;
    for (size_t i = 0; i < kDistinctBands; ++i) {
      std::vector<uint8_t> payload(bytes);
      const auto first = static_cast<int16_t>(i * kBandRows);
      PackedBandDesc desc{};
      // The header has to be written first, because the descriptor is set up from the payload that
      // holds it.
      if (WritePackedBandHeader({0, first, kWidth, kBandRows, 24}, payload) != krpls::kOk ||
          InitPackedBandDesc(payload, &desc) != krpls::kOk) {
        return false;
      }
      for (uint16_t y = 0; y < kBandRows; ++y) {
        // Pixels are addressed by picture row, not by row within the band: the second band writes
        // rows 4 to 7.
        const auto row = static_cast<uint16_t>(first + y);
        for (uint16_t x = 0; x < kWidth; ++x) {
          const krpls::engine::Rgb c = PhotoColour(x, row);
          (void)SetPackedBandPixel(desc, x, row,
                                   MakePackedDirectPixel(24, {c.red, c.green, c.blue}));
        }
      }
      pristine.push_back(std::move(payload));
    }
    return true;
  }
  // The band of picture rows y.. as the working item.
  void* At(uint32_t y) {
    // For y = 68 the band number is 17, and 17 % 16 picks pristine band 1, made for rows 4 to 7.
    std::memcpy(work, pristine[(y / kBandRows) % kDistinctBands].data(), bytes);
    const auto firstRow = static_cast<uint16_t>(y);
    // The copy has just restored the pristine band's own first row, so the real one is written
    // over it afterwards: 68 in place of 4 in that example.
    std::memcpy(static_cast<uint8_t*>(work) + 2, &firstRow, 2);
    return work;
  }
  ~Bands() {
    if (work) (void)krpls::core::OpFileFreeItem(work);
  }
};

// Global because the step handler gets no argument through which this benchmark could pass a
// counter.
uint64_t gRows = 0;

Result CountRows(krpls::engine::ProcessingPlan*, void* record, ImageHeader*) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  // The band's row count is its fourth 16-bit header field, low byte first: bytes 4 and 0 add 4
  // rows.
  gRows += static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  return krpls::kOk;
}

// Source, destination, processor and a plan whose next step counts the rows.
struct Setup {
  ImageHeader src{};
  ImageHeader dst{};
  std::vector<uint8_t> palette;
  krpls::core::TagList* tags = krpls::core::CreateTagList();
  krpls::core::IFile* resources = nullptr;
  krpls::engine::ProcessingPlan* plan = nullptr;
  ColorProcessor* processor = nullptr;

  bool Make(const char* method, uint8_t bits, bool dstPlanar, bool ownColours) {
    const std::string path = krpls::platform::ProgramDirectory() + "DAD.RES";
    if (!tags || krpls::core::OpenResourceFile(&resources, path.c_str(),
                                               krpls::core::kIFileTypeResource) != krpls::kOk) {
      return false;
    }
    // Both headers share one tag list and one resource file, which the destructor releases once
    // each.
    for (ImageHeader* h : {&src, &dst}) {
      h->flags = krpls::engine::kHeaderRaster | krpls::engine::kHeaderPackedBands;
      h->width = kWidth;
      h->height = kHeight;
      h->bufferSize = krpls::engine::kDefaultBufferSize;
      h->tags = tags;
      h->resourceFile = resources;
    }
    std::memcpy(src.tag, "TIF", 4);
    std::memcpy(dst.tag, "BMP", 4);
    src.bitsPerPixel = 24;
    dst.bitsPerPixel = bits;
    // Replaces the flags set above instead of adding to them, so the destination is planar and no
    // longer packed.
    if (dstPlanar) dst.flags = krpls::engine::kHeaderRaster | krpls::engine::kHeaderPlanarBands;
    // Three bytes for each of 2^bits colours: 768 at 8 bits, 48 at 4 and 6 at 1.
    palette.assign(size_t{3} << bits, 0);
    dst.palette = palette.data();
    dst.paletteFlags = krpls::engine::kPalettePresent;
    // The key begins with the source and destination tags set above, so it has to change along
    // with them.
    if (krpls::core::SetTag(tags, "TIFBMPCPROC", method) != krpls::kOk ||
        LoadFixedPalette(src, dst) != krpls::kOk) {
      return false;
    }
    // Done after the fixed palette is loaded, which would otherwise replace these colours, and
    // before the processor is built from the headers. Entry 1 becomes 112, 149, 186.
    if (ownColours) {
      for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 37 + i / 3);
    }
    processor = BuildColorProcessor(&src, &dst);
    if (!processor || krpls::engine::CreatePlan(&plan) != krpls::kOk ||
        krpls::engine::GrowPlanStageArrays(plan) != krpls::kOk) {
      return false;
    }
    plan->stageCount = 1;
    plan->headers[0] = &dst;
    plan->records =
        static_cast<void**>(krpls::core::MemAlloc(krpls::engine::kPlanRecordSlots * sizeof(void*)));
    // The cursor is put on the first step below, so a second one is needed for the row counter to
    // be the step that follows it.
    for (int i = 0; i < 2; ++i) {
      if (krpls::engine::AddPlanStep(plan, krpls::engine::AsStepHandler(CountRows), 8, 2, 0, 0) !=
          krpls::kOk) {
        return false;
      }
    }
    plan->cursor = static_cast<krpls::engine::PlanStep*>(krpls::core::ListHead(plan->steps));
    SetColorProcessorPlan(processor, plan);
    return true;
  }
  // The processor goes before the plan it was given, and the file and tag list that the headers
  // refer to go last.
  ~Setup() {
    FreeColorProcessor(processor);
    krpls::engine::FreePlan(plan);
    if (resources) (void)krpls::core::CloseResourceFile(resources);
    if (tags) (void)krpls::core::DestroyTagList(tags);
  }
};

// Bands and processor are made once, outside the timed loop, and the same processor serves every
// iteration.
void ReduceImage(benchmark::State& state, const char* method, uint8_t bits, bool dstPlanar,
                 bool ownColours = false) {
  Bands bands;
  Setup setup;
  if (!bands.Make() || !setup.Make(method, bits, dstPlanar, ownColours)) {
    state.SkipWithError("the picture or the processor could not be made");
    return;
  }
  for (auto _ : state) {
    // Reset for each picture, so the reported count is that of the last iteration and not a sum
    // over all of them.
    gRows = 0;
    for (uint32_t y = 0; y < kHeight; y += kBandRows) {
      void* band = bands.At(y);
      // The call gets the address of a local pointer, so even if it changes that pointer, the
      // working item that Bands frees stays known.
      if (ConvertRowBlock(&band, &setup.src, &setup.dst, setup.processor) != krpls::kOk) {
        state.SkipWithError("the reduction failed");
        break;
      }
    }
    benchmark::DoNotOptimize(gRows);
  }
  state.counters["rows"] = static_cast<double>(gRows);
  // Read from the processor itself, so the report shows whether the fast path was selected and not
  // just what the benchmark's name says.
  state.counters["fast"] = (setup.processor->workerBits & kProcessorFastDiffusion) ? 1 : 0;
  // Items are pixels, 12,000,000 for each picture.
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_Diffuse8Fast(benchmark::State& state) {
  ReduceImage(state, "DIFF", 8, false);
}
BENCHMARK(BM_Diffuse8Fast)->Unit(benchmark::kMillisecond);

// Differs from the fast case only in its planar destination, so the two times compare the paths at
// the same method and depth.
void BM_Diffuse8General(benchmark::State& state) {
  ReduceImage(state, "DIFF", 8, true);
}
BENCHMARK(BM_Diffuse8General)->Unit(benchmark::kMillisecond);

void BM_Diffuse4(benchmark::State& state) {
  ReduceImage(state, "DIFF", 4, false);
}
BENCHMARK(BM_Diffuse4)->Unit(benchmark::kMillisecond);

void BM_Diffuse1(benchmark::State& state) {
  ReduceImage(state, "DIFF", 1, false);
}
BENCHMARK(BM_Diffuse1)->Unit(benchmark::kMillisecond);

void BM_Dither8Cube(benchmark::State& state) {
  ReduceImage(state, "DITH", 8, false);
}
BENCHMARK(BM_Dither8Cube)->Unit(benchmark::kMillisecond);

void BM_Halftone8Cube(benchmark::State& state) {
  ReduceImage(state, "HALF", 8, false);
}
BENCHMARK(BM_Halftone8Cube)->Unit(benchmark::kMillisecond);

void BM_Dither4Corners(benchmark::State& state) {
  ReduceImage(state, "DITH", 4, false);
}
BENCHMARK(BM_Dither4Corners)->Unit(benchmark::kMillisecond);

// Same method and depth as the cube case, but with the palette overwritten by the computed
// colours.
void BM_Dither8Colour(benchmark::State& state) {
  ReduceImage(state, "DITH", 8, false, true);
}
BENCHMARK(BM_Dither8Colour)->Unit(benchmark::kMillisecond);

}  // namespace
