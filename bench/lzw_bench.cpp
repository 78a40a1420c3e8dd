// LZW coding speed over a few MB of mixed data: runs, short repeats and noise.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/lzw.h"

namespace {

using krpls::core::LzwDecoder;
using krpls::core::LzwEncoder;
using krpls::core::LzwProgress;

// 4 << 20 is 4,194,304 bytes; MixedData makes exactly this many.
constexpr size_t kDataSize = size_t{4} << 20;

std::vector<uint8_t> MixedData() {
  // The fixed seed gives the same bytes in each run, so timings of different runs can be compared.
  std::mt19937 rng(42);
  std::vector<uint8_t> out;
  out.reserve(kDataSize);
  while (out.size() < kDataSize) {
    // Kind 0 repeats one value, kind 1 cycles through five values and kind 2 draws noise from 64
    // values. With value 254, kind 1 gives 254, 255, 0, 1, 2 and starts over, since the cast wraps
    // at 256.
    const uint32_t kind = rng() % 3;
    const size_t len = 1 + rng() % 400;
    const auto value = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < len && out.size() < kDataSize; ++i) {
      if (kind == 0) out.push_back(value);
      if (kind == 1) out.push_back(static_cast<uint8_t>(value + i % 5));
      if (kind == 2) out.push_back(static_cast<uint8_t>(rng() & 0x3F));
    }
  }
  return out;
}

const std::vector<uint8_t>& Data() {
  // Built on the first call and shared by both benchmarks. Each asks for it before its timed loop,
  // so making the data is not measured.
  static const std::vector<uint8_t> data = MixedData();
  return data;
}

// Codes data into out (room for twice its size); returns the coded size.
size_t Encode(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  LzwEncoder e;
  if (LzwEncoderInit(e, 256) != 0) return 0;
  // The stream opens with a clear code; n is where the coded data goes on after it.
  size_t n = LzwPutCode(e, e.clearCode, out.data());
  const LzwProgress p =
      LzwEncodeBuffer(e, data, {out.data() + n, out.size() - n}, krpls::core::kLzwStreamLastCode);
  n += p.produced;
  return n + LzwEncodeFinish(e, out.data() + n);
}

void BM_LzwEncode(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data();
  std::vector<uint8_t> coded(data.size() * 2 + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Encode(data, coded));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data();
  std::vector<uint8_t> coded(data.size() * 2 + 64);
  // Encode runs first and needs the full room; the resize then cuts the buffer to the coded bytes,
  // which are all the decoder is given.
  coded.resize(Encode(data, coded));
  std::vector<uint8_t> out(data.size() + 1);
  for (auto _ : state) {
    LzwDecoder d;
    if (LzwDecoderInit(d, 256) != 0) break;
    const LzwProgress p = LzwDecodeBuffer(d, coded, out, true);
    benchmark::DoNotOptimize(p.produced);
  }
  // Counts uncoded bytes, as the encoder's benchmark does, so the two speeds compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(coded.size()) / static_cast<double>(data.size());
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

}  // namespace
