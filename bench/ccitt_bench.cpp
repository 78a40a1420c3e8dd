// CCITT coding speed on text-like pages: a 1728 x 2200 fax page and a 5100 x 6600 page
// (letter size at 600 dpi), decoded from G4 and G3 and coded to G4 and G3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "formats/tiff_fax/ccitt.h"
#include "platform/dirs.h"

namespace {

using krpls::formats::CcittCoder;
using krpls::formats::CcittScheme;
using Bytes = std::vector<uint8_t>;

// Lets CoderPtr end a coder through the library's own function on every path out of a scope.
struct CoderDeleter {
  void operator()(CcittCoder* coder) const { (void)krpls::formats::DestroyCcittCoder(coder); }
};
using CoderPtr = std::unique_ptr<CcittCoder, CoderDeleter>;

// Opened once, on the first call, then shared by all coders and left open until the process ends.
// The file has to lie in the program directory.
krpls::core::IFile* Resources() {
  static krpls::core::IFile* file = [] {
    const std::string path = krpls::platform::ProgramDirectory() + "DAD.RES";
    krpls::core::IFile* opened = nullptr;
    (void)krpls::core::OpenResourceFile(&opened, path.c_str(), krpls::core::kIFileTypeResource);
    return opened;
  }();
  return file;
}

// Returns null when the coder can't be created. The width has to fit 16 signed bits, which both
// 1728 and 5100 do.
CoderPtr MakeCoder(int width, uint8_t bitOrder) {
  CcittCoder* coder = nullptr;
  if (krpls::formats::CreateCcittCoder(&coder, Resources(),
                                       {static_cast<int16_t>(width), bitOrder}) != 0) {
    return nullptr;
  }
  return CoderPtr(coder);
}

struct Page {
  int width = 0;
  int height = 0;
  size_t rowBytes = 0;
  Bytes bits;  // rows one after the other
};

// Lines of glyphs made of strokes that wander a little from row to row.
Page TextPage(int width, int height, int scale, uint32_t seed) {
  // Rows are padded to whole bytes: 1728 pixels take 216 bytes, and 5100 take 638 with 4 bits
  // unused.
  Page page{width, height, static_cast<size_t>(width + 7) / 8, {}};
  page.bits.assign(page.rowBytes * static_cast<size_t>(height), 0);
  // A fixed seed gives the same page on every run, which keeps the timings comparable.
  std::mt19937 rng(seed);
  auto set = [&](int x, int y) {
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte.
    page.bits[static_cast<size_t>(y) * page.rowBytes + static_cast<size_t>(x / 8)] |=
        static_cast<uint8_t>(0x80 >> (x % 8));
  };
  const int stroke = 2 * scale;
  // Lines of text lie 36 to 55 units apart and glyphs are at most 27 high, so lines never overlap.
  for (int top = 40 * scale; top + 40 * scale < height;
       top += (36 + static_cast<int>(rng() % 20)) * scale) {
    for (int x = 30 * scale; x + 30 * scale < width;) {
      const int glyphWidth = (6 + static_cast<int>(rng() % 14)) * scale;
      const int glyphHeight = (14 + static_cast<int>(rng() % 14)) * scale;
      std::vector<int> strokes(1 + rng() % 3);
      for (int& s : strokes) s = static_cast<int>(rng() % static_cast<uint32_t>(glyphWidth));
      for (int y = top; y < top + glyphHeight; ++y) {
        for (int& s : strokes) {
          // Moves the stroke by -1, 0 or 1 pixel. The clamp also pulls in a start too near the
          // right edge; its upper bound stays positive, as a glyph is at least 6 units wide and a
          // stroke 2.
          s = std::clamp(s + static_cast<int>(rng() % 3) - 1, 0, glyphWidth - stroke);
          for (int k = 0; k < stroke; ++k) set(x + s + k, y);
        }
        // Now and then a full bar across the glyph, on average one in 9 * scale rows.
        if (rng() % (9 * scale) == 0) {
          for (int k = 0; k < glyphWidth; ++k) set(x + k, y);
        }
      }
      // Gaps of 2 to 7 units, with 25 more about once in seven glyphs, like the space between
      // words.
      x += glyphWidth + (2 + static_cast<int>(rng() % 6) + (rng() % 7 == 0 ? 25 : 0)) * scale;
    }
  }
  return page;
}

krpls::Result Collect(void* ctx, uint8_t byte) {
  static_cast<Bytes*>(ctx)->push_back(byte);
  return 0;
}

// Appends to the same vector as Collect, so the output stays in order whichever of the two the
// encoder calls.
krpls::Result CollectBlock(void* ctx, const uint8_t* bytes, size_t count) {
  auto* out = static_cast<Bytes*>(ctx);
  out->insert(out->end(), bytes, bytes + count);
  return 0;
}

// Returns an empty vector when the coder can't be made or a row fails.
Bytes Encode(const Page& page, CcittScheme scheme) {
  CoderPtr coder = MakeCoder(page.width, 0);
  Bytes out;
  if (!coder) return out;
  const krpls::formats::FaxByteWriter writer{Collect, &out, CollectBlock};
  for (int y = 0; y < page.height; ++y) {
    const std::span<const uint8_t> row(page.bits.data() + static_cast<size_t>(y) * page.rowBytes,
                                       page.rowBytes);
    if (krpls::formats::EncodeCcittRow(&writer, coder.get(), row, scheme, y % 4 == 0) != 0) {
      return {};
    }
  }
  (void)krpls::formats::EndCcittPage(&writer, coder.get(), scheme);
  return out;
}

// Built on the first call, which the benchmarks make before their timed loop, and kept for later
// ones.
const Page& FaxPage() {
  static const Page page = TextPage(1728, 2200, 1, 1);
  return page;
}
const Page& LargePage() {
  static const Page page = TextPage(5100, 6600, 3, 2);
  return page;
}

using PageFn = const Page& (*)();

// Codes the page once, outside the timing, then decodes it row by row into one reused buffer. Only
// the number of rows is checked, not their pixels.
void BM_Decode(benchmark::State& state, PageFn pageFn, CcittScheme scheme) {
  const Page& page = pageFn();
  const Bytes coded = Encode(page, scheme);
  Bytes row(page.rowBytes);
  for (auto _ : state) {
    // Coder and reader start afresh in each pass, so that decoding begins at the top of the page;
    // making them is timed too.
    CoderPtr coder = MakeCoder(page.width, krpls::formats::kCcittReadMsbFirst);
    krpls::formats::FaxByteReader reader;
    krpls::formats::InitFaxMemoryReader(&reader, coded);
    int rows = 0;
    while (krpls::formats::DecodeCcittRow(&reader, coder.get(), scheme, row) == 1) ++rows;
    if (rows != page.height) state.SkipWithError("the page did not decode");
    benchmark::DoNotOptimize(row.data());
  }
  // Throughput counts the unpacked page, 216 * 2200 = 475,200 bytes for the fax page, which makes
  // the schemes comparable whatever their coded size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bits.size()));
  state.counters["coded_bytes"] = static_cast<double>(coded.size());
}

// The time includes making the coder and growing the output vector, since Encode does both.
void BM_Encode(benchmark::State& state, PageFn pageFn, CcittScheme scheme) {
  const Page& page = pageFn();
  for (auto _ : state) {
    const Bytes coded = Encode(page, scheme);
    benchmark::DoNotOptimize(coded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bits.size()));
}

// The page functions are passed as pointers, so registering a benchmark builds no page.
BENCHMARK_CAPTURE(BM_Decode, G4_1728x2200, &FaxPage, CcittScheme::kG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, G3_1D_1728x2200, &FaxPage, CcittScheme::kG3OneD)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, G4_5100x6600, &LargePage, CcittScheme::kG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, G4_1728x2200, &FaxPage, CcittScheme::kG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, G4_5100x6600, &LargePage, CcittScheme::kG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, G3_1D_5100x6600, &LargePage, CcittScheme::kG3OneD)
    ->Unit(benchmark::kMillisecond);

}  // namespace
