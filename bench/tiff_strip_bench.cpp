// TIFF strip coding speed on 4000 x 1000 pictures in strips of 8 rows, each once as flat
// art (rows of one colour with two filled shapes) and once as noise: PackBits decoding
// of 8-bit strips, LZW decoding of 24-bit strips (the reader's way, 4 KiB reads and a
// row at a time, and the decoding ahead's way, a whole strip in one call), and LZW
// coding of whole 24-bit strips as the writer hands them over. Every decoding is checked
// against the picture once before it is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "formats/tiff_fax/packbits.h"
#include "formats/tiff_fax/tiff_lzw.h"

namespace {

namespace formats = krpls::formats;
using Bytes = std::vector<uint8_t>;

constexpr size_t kWidth = 4000;
constexpr size_t kHeight = 1000;
constexpr size_t kStripRows = 8;
constexpr size_t kReadBytes = 4096;  // what the reader takes from its stream at a time

struct Picture {
  size_t rowBytes = 0;
  Bytes pixels;
  std::vector<Bytes> strips;  // coded, one per kStripRows rows

  std::span<const uint8_t> Strip(size_t i) const {
    const size_t bytes = kStripRows * rowBytes;
    return {pixels.data() + i * bytes, std::min(bytes, pixels.size() - i * bytes)};
  }
  size_t StripCount() const { return (kHeight + kStripRows - 1) / kStripRows; }
  double CodedRatio() const {
    size_t coded = 0;
    for (const Bytes& s : strips) coded += s.size();
    return static_cast<double>(coded) / static_cast<double>(pixels.size());
  }
};

// A vertical gradient behind a rectangle and a disc, or uniform noise.
Picture Make(size_t channels, bool flat) {
  Picture p;
  p.rowBytes = kWidth * channels;
  p.pixels.resize(p.rowBytes * kHeight);
  std::mt19937 rng(7);
  uint8_t* out = p.pixels.data();
  for (size_t y = 0; y < kHeight; ++y) {
    for (size_t x = 0; x < kWidth; ++x) {
      for (size_t c = 0; c < channels; ++c, ++out) {
        if (!flat) {
          *out = static_cast<uint8_t>(rng());
          continue;
        }
        const auto dx = static_cast<long>(x) - static_cast<long>(3 * kWidth / 4);
        const auto dy = static_cast<long>(y) - static_cast<long>(kHeight / 2);
        const auto r = static_cast<long>(3 * kHeight / 8);
        if (dx * dx + dy * dy < r * r) {
          *out = static_cast<uint8_t>(c == 1 ? 128 : 32);
        } else if (x > kWidth / 20 && x < kWidth / 2 && y > kHeight / 8 && y < 3 * kHeight / 4) {
          *out = static_cast<uint8_t>(c == 2 ? 0 : 255);
        } else {
          *out = static_cast<uint8_t>(c == 2 ? y * 255 / kHeight : 255 - y * 255 / kHeight);
        }
      }
    }
  }
  return p;
}

// The coded strip handed over in reads of kReadBytes.
struct Reads {
  std::span<const uint8_t> coded;
  size_t head = 0;
  size_t tail = 0;

  std::span<const uint8_t> Window() const { return coded.subspan(head, tail - head); }
  void Take(size_t n) { head += n; }
  bool Refill() {
    if (tail == coded.size()) return false;
    tail = std::min(coded.size(), tail + kReadBytes);
    return true;
  }
};

// The first parameter, unused, gives all strip decoders one type.
bool UnpackStrip(formats::TiffLzwDecoder&, std::span<const uint8_t> coded, std::span<uint8_t> out,
                 size_t rowBytes) {
  formats::PackBitsState state;
  Reads reads{coded};
  for (size_t at = 0; at < out.size(); at += rowBytes) {
    const std::span<uint8_t> row = out.subspan(at, rowBytes);
    size_t filled = 0;
    while (filled < row.size()) {
      if (reads.head == reads.tail && !reads.Refill()) return false;
      const formats::PackBitsProgress p =
          formats::DecodePackBits(state, reads.Window(), row.subspan(filled));
      reads.Take(p.consumed);
      filled += p.produced;
    }
    formats::EndPackBitsRow(state);
  }
  return true;
}

bool LzwDecodeRows(formats::TiffLzwDecoder& d, std::span<const uint8_t> coded,
                   std::span<uint8_t> out, size_t rowBytes) {
  if (formats::InitTiffLzwDecoder(d) != krpls::kOk) return false;
  Reads reads{coded};
  for (size_t at = 0; at < out.size(); at += rowBytes) {
    const std::span<uint8_t> row = out.subspan(at, rowBytes);
    size_t filled = 0;
    for (;;) {
      const formats::TiffLzwProgress p =
          formats::DecodeTiffLzw(d, reads.Window(), row.subspan(filled));
      reads.Take(p.consumed);
      filled += p.produced;
      if (p.result != krpls::kOk) return false;
      if (filled == row.size()) break;
      if (d.ended || !reads.Refill()) return false;
    }
  }
  return true;
}

bool LzwDecodeWhole(formats::TiffLzwDecoder& d, std::span<const uint8_t> coded,
                    std::span<uint8_t> out, size_t) {
  if (formats::InitTiffLzwDecoder(d) != krpls::kOk) return false;
  const formats::TiffLzwProgress p = formats::DecodeTiffLzw(d, coded, out);
  return p.result == krpls::kOk && p.produced == out.size();
}

// The strip's code stream into out, which must have room for it; its size, or 0.
size_t LzwEncodeStrip(formats::TiffLzwEncoder& e, std::span<const uint8_t> strip, Bytes& out) {
  size_t n = formats::BeginTiffLzwStrip(e, out.data());
  while (!strip.empty()) {
    if (out.size() - n < 2 * formats::kTiffLzwStepBytes) return 0;
    const formats::TiffLzwProgress p =
        formats::EncodeTiffLzw(e, strip, {out.data() + n, out.size() - n});
    n += p.produced;
    strip = strip.subspan(p.consumed);
  }
  return n + formats::EndTiffLzwStrip(e, out.data() + n);
}

Bytes CodeRoom(const Picture& p) {
  // Noise takes 12 bits a byte plus a clear code now and then.
  return Bytes(2 * kStripRows * p.rowBytes + 64);
}

std::unique_ptr<formats::TiffLzwEncoder> MakeEncoder() {
  auto e = std::make_unique<formats::TiffLzwEncoder>();
  return formats::InitTiffLzwEncoder(*e) == krpls::kOk ? std::move(e) : nullptr;
}

Picture Coded(size_t channels, bool flat, bool lzw) {
  Picture p = Make(channels, flat);
  const auto encoder = MakeEncoder();
  Bytes room = CodeRoom(p);
  for (size_t i = 0; i < p.StripCount(); ++i) {
    const std::span<const uint8_t> strip = p.Strip(i);
    Bytes coded;
    if (!lzw) {
      // As the TIFF writer codes them, a row at a time.
      coded.resize(strip.size() / p.rowBytes * formats::MaxPackBitsRowBytes(p.rowBytes));
      size_t n = 0;
      for (size_t at = 0; at < strip.size(); at += p.rowBytes) {
        n += formats::EncodePackBitsRow(strip.data() + at, p.rowBytes, coded.data() + n);
      }
      coded.resize(n);
    } else if (encoder) {
      const size_t n = LzwEncodeStrip(*encoder, strip, room);
      coded.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n));
    }
    p.strips.push_back(std::move(coded));
  }
  return p;
}

const Picture& FlatArt8() {
  static const Picture p = Coded(1, true, false);
  return p;
}
const Picture& Noise8() {
  static const Picture p = Coded(1, false, false);
  return p;
}
const Picture& FlatArt24() {
  static const Picture p = Coded(3, true, true);
  return p;
}
const Picture& Noise24() {
  static const Picture p = Coded(3, false, true);
  return p;
}

using PictureFn = const Picture& (*)();
using StripDecoder = bool (*)(formats::TiffLzwDecoder&, std::span<const uint8_t>,
                              std::span<uint8_t>, size_t);

// Decodes every strip of the picture into one strip buffer.
bool DecodePicture(const Picture& p, StripDecoder decode, formats::TiffLzwDecoder& d, Bytes& out,
                   bool check) {
  for (size_t i = 0; i < p.StripCount(); ++i) {
    const std::span<const uint8_t> strip = p.Strip(i);
    const std::span<uint8_t> dst(out.data(), strip.size());
    if (!decode(d, p.strips[i], dst, p.rowBytes)) return false;
    if (check && !std::equal(strip.begin(), strip.end(), dst.begin())) return false;
  }
  return true;
}

void BM_TiffStripDecode(benchmark::State& state, PictureFn pictureFn, StripDecoder decode) {
  const Picture& p = pictureFn();
  auto decoder = std::make_unique<formats::TiffLzwDecoder>();
  Bytes out(kStripRows * p.rowBytes);
  if (p.strips.empty() || !DecodePicture(p, decode, *decoder, out, true)) {
    state.SkipWithError("the strips did not decode to the picture");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodePicture(p, decode, *decoder, out, false));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.pixels.size()));
  state.counters["ratio"] = p.CodedRatio();
}

void BM_TiffLzwEncode(benchmark::State& state, PictureFn pictureFn) {
  const Picture& p = pictureFn();
  const auto encoder = MakeEncoder();
  auto decoder = std::make_unique<formats::TiffLzwDecoder>();
  Bytes room = CodeRoom(p);
  Bytes out(kStripRows * p.rowBytes);
  // The strips were coded by this encoder; they must give the picture back.
  if (!encoder || p.strips.empty() || !DecodePicture(p, LzwDecodeWhole, *decoder, out, true)) {
    state.SkipWithError("the coded strips do not decode to the picture");
    return;
  }
  for (auto _ : state) {
    size_t coded = 0;
    for (size_t i = 0; i < p.StripCount(); ++i) coded += LzwEncodeStrip(*encoder, p.Strip(i), room);
    benchmark::DoNotOptimize(coded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.pixels.size()));
  state.counters["ratio"] = p.CodedRatio();
}

BENCHMARK_CAPTURE(BM_TiffStripDecode, PackBits_FlatArt8, &FlatArt8, &UnpackStrip)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffStripDecode, PackBits_Noise8, &Noise8, &UnpackStrip)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffStripDecode, TiffLzwRows_FlatArt24, &FlatArt24, &LzwDecodeRows)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffStripDecode, TiffLzwRows_Noise24, &Noise24, &LzwDecodeRows)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffStripDecode, TiffLzwWhole_FlatArt24, &FlatArt24, &LzwDecodeWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffStripDecode, TiffLzwWhole_Noise24, &Noise24, &LzwDecodeWhole)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffLzwEncode, FlatArt24, &FlatArt24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffLzwEncode, Noise24, &Noise24)->Unit(benchmark::kMillisecond);

}  // namespace
