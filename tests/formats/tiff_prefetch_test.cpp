// LZW strips decoded ahead on worker threads give what decoding strip by strip from the
// stream gives: the same rows, result code and notices, for intact files and for counts,
// code streams and files that are damaged.
#include "formats/tiff_fax/tiff_prefetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/conversion_status.h"
#include "formats/tiff_fax/tiff_reader.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::FilterTestEnv;
using testkit::ReadResult;
using tifftest::Bytes;
using tifftest::TiffBuilder;

using namespace tifftest::values;

constexpr uint16_t kPredictor = 317;

constexpr uint32_t kWidth = 40;
constexpr uint32_t kHeight = 37;  // the last strip is short
constexpr uint32_t kRowsPerStrip = 4;

// Flat runs and noise, so that strings both long and short cross the rows.
Bytes Samples(uint32_t rowBytes) {
  Bytes out(size_t{rowBytes} * kHeight);
  uint32_t seed = 7;
  for (size_t i = 0; i < out.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = (i / rowBytes) % 3 == 0 ? uint8_t(i / 97) : uint8_t(seed >> 16);
  }
  return out;
}

struct Strips {
  std::vector<Bytes> coded;
  std::vector<uint32_t> counts;
};

Strips CodeStrips(const Bytes& samples, uint32_t rowBytes) {
  Strips s;
  for (uint32_t row = 0; row < kHeight; row += kRowsPerStrip) {
    const uint32_t rows = std::min(kRowsPerStrip, kHeight - row);
    const auto first = samples.begin() + std::ptrdiff_t(size_t{row} * rowBytes);
    s.coded.push_back(
        tifftest::TiffLzwEncode(Bytes(first, first + std::ptrdiff_t(rows * rowBytes))));
    s.counts.push_back(static_cast<uint32_t>(s.coded.back().size()));
  }
  return s;
}

// The strips right after the 8-byte header, with the counts given. With cutLast, the
// last strip is the end of the file and only its first half is there; with fillOrder2,
// every strip byte has its bits reversed.
Bytes BuildFile(uint16_t samplesPerPixel, Strips s, bool differenced, bool cutLast,
                bool fillOrder2 = false) {
  if (fillOrder2) {
    for (Bytes& strip : s.coded) strip = tifftest::Reversed(strip);
  }
  Bytes last;
  if (cutLast) {
    last = s.coded.back();
    s.coded.pop_back();
    last.resize(last.size() / 2);
  }
  std::vector<uint32_t> offsets;
  uint32_t at = 8;
  for (const Bytes& strip : s.coded) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(strip.size());
  }
  auto build = [&](uint32_t lastOffset) {
    TiffBuilder t;
    t.Basic(kWidth, kHeight, 8, samplesPerPixel, samplesPerPixel == 3 ? kRgb : kBlackIsZero, kLzw,
            kRowsPerStrip);
    if (differenced) t.Short(kPredictor, {2});
    if (fillOrder2) t.Short(266, {2});
    std::vector<uint32_t> all = offsets;
    if (cutLast) all.push_back(lastOffset);
    t.Long(273, all).Long(279, s.counts).Strips(s.coded, false).Trailer(last);
    return t.Build();
  };
  if (!cutLast) return build(0);
  // Offsets and counts have a fixed size, so the file's length does not depend on them.
  return build(static_cast<uint32_t>(build(0).size() - last.size()));
}

struct Outcome {
  Result result = kOk;
  ReadResult read;
};

// From a memory stream, or from a file, whose strips the workers read themselves.
Outcome Read(const Bytes& file, int workers, bool fromFile, int abortAfterPolls = -1) {
  SetTiffPrefetchForTesting(workers, 1);
  FilterTestEnv env;
  // Bands of a few rows, which do not line up with the strips.
  env.Set("BUFFERSIZE", "1000");
  testkit::ReaderInput input = testkit::BytesInput(file, "in.tif");
  if (fromFile) {
    const std::string path = env.Path("in.tif");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    input = testkit::FileInput(path);
  }
  Outcome out;
  testkit::ReadOptions options;
  options.abortAfterPolls = abortAfterPolls;
  out.result = testkit::RunReader(env, tiffReaderDriver, input, &out.read, options);
  SetTiffPrefetchForTesting(-1, 0);
  return out;
}

struct DamageCase {
  const char* label;
  std::function<void(Strips&)> damage;
  bool cutLast = false;
  bool decodesAhead = true;
};

TEST(TiffPrefetch, DecodingAheadGivesWhatStripByStripDecodingGives) {
  const std::vector<DamageCase> cases = {
      {"intact", nullptr},
      {"a count too small: the code stream goes on after it", [](Strips& s) { s.counts[2] /= 2; }},
      {"a count of zero", [](Strips& s) { s.counts[3] = 0; }},
      {
          "a count past the end of the file",
          [](Strips& s) { s.counts.back() += 100000; },
      },
      {"a count far larger than the rows", [](Strips& s) { s.counts[1] = 1u << 30; }},
      {"a count larger than the code stream", [](Strips& s) { s.counts[1] += 5; }},
      {
          "an end code after the first row",
          [](Strips& s) {
            const Bytes samples = Samples(kWidth);
            s.coded[4] = tifftest::TiffLzwEncode(Bytes(samples.begin(), samples.begin() + kWidth));
            s.counts[4] = static_cast<uint32_t>(s.coded[4].size());
          },
      },
      {
          "a code the table does not hold",
          [](Strips& s) {
            tifftest::MsbBitWriter bits;
            bits.Put(256, 9);
            for (int i = 0; i < 50; ++i) bits.Put(uint32_t(i), 9);
            bits.Put(500, 9);
            bits.Put(257, 9);
            s.coded[5] = bits.Take();
            s.counts[5] = static_cast<uint32_t>(s.coded[5].size());
          },
      },
      {"fewer counts than strips", [](Strips& s) { s.counts.pop_back(); }, false, false},
      {"the file cut inside the last strip", [](Strips&) {}, true},
  };
  for (const uint16_t samples : {uint16_t{1}, uint16_t{3}}) {
    for (const bool differenced : {false, true}) {
      const Bytes pixels = Samples(kWidth * samples);
      for (const DamageCase& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (samples == 3 ? ", RGB" : ", grey") +
                     (differenced ? ", differenced" : ""));
        Strips strips = CodeStrips(pixels, kWidth * samples);
        if (c.damage) c.damage(strips);
        const Bytes file = BuildFile(samples, strips, differenced, c.cutLast);
        const Outcome serial = Read(file, 0, false);
        if (c.damage == nullptr) {
          ASSERT_EQ(serial.result, kOk);
          EXPECT_TRUE(serial.read.notices.empty());
        }
        for (const auto& [workers, fromFile] : {std::pair{1, false}, {3, false}, {3, true}}) {
          SCOPED_TRACE("workers " + std::to_string(workers) + (fromFile ? ", file" : ", memory"));
          const size_t taken = TiffPrefetchStripsTakenForTesting();
          const Outcome ahead = Read(file, workers, fromFile);
          const size_t decodedAhead = TiffPrefetchStripsTakenForTesting() - taken;
          if (!c.damage) {
            EXPECT_EQ(decodedAhead, strips.coded.size());
          } else if (c.decodesAhead) {
            EXPECT_GT(decodedAhead, 0u);
          } else {
            EXPECT_EQ(decodedAhead, 0u);
          }
          EXPECT_EQ(ahead.result, serial.result);
          EXPECT_EQ(ahead.read.bands, serial.read.bands);
          EXPECT_EQ(ahead.read.notices, serial.read.notices);
          EXPECT_TRUE(testkit::SamePixels(serial.read.image, ahead.read.image));
          EXPECT_EQ(ahead.read.fault, "");
        }
      }
    }
  }
}

TEST(TiffPrefetch, FillOrder2StripsDecodeAheadAsStripByStrip) {
  const Bytes pixels = Samples(kWidth * 3);
  const Strips strips = CodeStrips(pixels, kWidth * 3);
  const Outcome plain = Read(BuildFile(3, strips, false, false), 0, false);
  ASSERT_EQ(plain.result, kOk);
  const Bytes file = BuildFile(3, strips, false, false, true);
  for (const auto& [workers, fromFile] : {std::pair{0, false}, {3, false}, {3, true}}) {
    SCOPED_TRACE("workers " + std::to_string(workers) + (fromFile ? ", file" : ", memory"));
    const size_t taken = TiffPrefetchStripsTakenForTesting();
    const Outcome read = Read(file, workers, fromFile);
    EXPECT_EQ(TiffPrefetchStripsTakenForTesting() - taken, workers ? strips.coded.size() : 0u);
    EXPECT_EQ(read.result, kOk);
    EXPECT_TRUE(testkit::SamePixels(plain.read.image, read.read.image));
  }
}

// A stop while strips are on their way: the workers end with the page, nothing stays
// allocated (the kit checks), and the rows before the stop are those of the stream.
TEST(TiffPrefetch, AStopEndsTheWorkers) {
  const Bytes pixels = Samples(kWidth * 3);
  const Bytes file = BuildFile(3, CodeStrips(pixels, kWidth * 3), false, false);
  const Outcome serial = Read(file, 0, false, 1);
  ASSERT_EQ(serial.result, kErrUserAbort);
  const Outcome ahead = Read(file, 3, true, 1);
  EXPECT_EQ(ahead.result, kErrUserAbort);
  EXPECT_EQ(ahead.read.bands, serial.read.bands);
  EXPECT_EQ(ahead.read.fault, "");
}

}  // namespace
}  // namespace krpls::formats
