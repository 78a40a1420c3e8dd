// Display row conversion speed: a 1920 x 1080 screen of photograph-like rows (24-bit,
// 8-bit and 4-bit palette) and of a text page (1-bit), each row through the converter
// the screen driver picks for the common display depths: direct colour at 32 and 16
// bits, the 8-bit display palette, 16-colour and black-and-white displays, with the
// snap, dither, halftone and diffusion methods where they apply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/display_convert.h"
#include "raster/render_context.h"

namespace {

namespace raster = krpls::raster;

constexpr int16_t kWidth = 1920;
constexpr int kRows = 1080;
constexpr int kDistinctRows = 16;

// What the threshold cell holds: thresholds for 1-bit displays, offsets centred on zero
// for 4-bit ones, the same divided by 5 for 8-bit ones.
enum class Cell { kThreshold, kOffset, kSmallOffset };

struct Case {
  const char* name;
  raster::DisplayRowConverter fn;
  unsigned bits;
  Cell cell;
};

const Case kCases[] = {
    {"24ToBgrx32", raster::ConvertRow24ToBgrx32, 24, Cell::kOffset},
    {"8ToBgrx32", raster::ConvertRow8ToBgrx32, 8, Cell::kOffset},
    {"1ToBgrx32", raster::ConvertRow1ToBgrx32, 1, Cell::kOffset},
    {"24ToR5G6B5", raster::ConvertRow24ToR5G6B5, 24, Cell::kOffset},
    {"8ToIndex8Mapped", raster::ConvertRow8ToIndex8Mapped, 8, Cell::kSmallOffset},
    {"8GrayToIndex8Diffuse", raster::ConvertRow8GrayToIndex8Diffuse, 8, Cell::kSmallOffset},
    {"4ColorToIndex8Dither", raster::ConvertRow4ColorToIndex8Dither, 4, Cell::kSmallOffset},
    {"4ColorToIndex8Diffuse", raster::ConvertRow4ColorToIndex8Diffuse, 4, Cell::kSmallOffset},
    {"4ToPlanar4Diffuse", raster::ConvertRow4ToPlanar4Diffuse, 4, Cell::kOffset},
    {"4ToIndex4Halftone", raster::ConvertRow4ToIndex4Halftone, 4, Cell::kOffset},
    {"24ToMonoSnap", raster::ConvertRow24ToMonoSnap, 24, Cell::kThreshold},
    {"24ToMonoHalftone", raster::ConvertRow24ToMonoHalftone, 24, Cell::kThreshold},
    {"24ToMonoDiffuse", raster::ConvertRow24ToMonoDiffuse, 24, Cell::kThreshold},
    {"8ToMonoDither", raster::ConvertRow8ToMonoDither, 8, Cell::kThreshold},
};

// A gradient with noise on top, 0..255.
uint8_t Photo(std::mt19937& rng, int x, int y, int channel) {
  const int ramp = channel == 0   ? x * 255 / (kWidth - 1)
                   : channel == 1 ? y * 255 / (kRows - 1)
                                  : (x + y) * 255 / (kWidth + kRows);
  return static_cast<uint8_t>(std::clamp(ramp + static_cast<int>(rng() % 41) - 20, 0, 255));
}

std::vector<uint8_t> SourceRow(unsigned bits, int y, std::mt19937& rng) {
  std::vector<uint8_t> row;
  if (bits == 1) {
    // Runs of ink and paper, as in lines of text.
    row.assign(2 * ((kWidth + 15) / 16), 0);
    bool ink = false;
    for (int x = 0; x < kWidth;) {
      const int run = 1 + static_cast<int>(rng() % (ink ? 6 : 24));
      for (int i = x; i < std::min<int>(x + run, kWidth); ++i) {
        if (ink) row[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
      }
      x += run;
      ink = !ink;
    }
    return row;
  }
  for (int x = 0; x < kWidth; ++x) {
    if (bits == 24) {
      for (int c = 2; c >= 0; --c) row.push_back(Photo(rng, x, y, c));
    } else if (bits == 8) {
      row.push_back(Photo(rng, x, y, 0));
    } else if (x % 2 == 0) {
      row.push_back(static_cast<uint8_t>(Photo(rng, x, y, 0) & 0xF0));
    } else {
      row.back() = static_cast<uint8_t>(row.back() | Photo(rng, x, y, 0) >> 4);
    }
  }
  return row;
}

// A context with every table the converters read, as the driver fills it.
struct Screen {
  std::vector<uint8_t> sourcePalette = std::vector<uint8_t>(768);
  std::vector<uint8_t> displayPalette = std::vector<uint8_t>(768);
  std::vector<uint8_t> indexMap = std::vector<uint8_t>(256);
  std::vector<int16_t> cell = std::vector<int16_t>(64);
  std::vector<int16_t> errors = std::vector<int16_t>(3 * (kWidth + 4));
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> out = std::vector<uint8_t>(4 * kWidth + 16);
  raster::RenderContext context{};

  explicit Screen(const Case& c) {
    // Palette entry i shows the colour of index i of an 8-bit row, or of i x 17 for
    // 4-bit rows; the grey converters read its red byte.
    const unsigned step = c.bits == 4 ? 17 : 1;
    for (unsigned i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i * step);
      sourcePalette[3 * i] = v;
      sourcePalette[3 * i + 1] = static_cast<uint8_t>(v / 2 + 64);
      sourcePalette[3 * i + 2] = static_cast<uint8_t>(255 - v);
    }
    // The display palette holds the colour cube, then the grey steps; codes map to
    // themselves.
    for (unsigned code = 0; code < 256; ++code) {
      indexMap[code] = static_cast<uint8_t>(code);
      for (unsigned k = 0; k < 3; ++k) {
        const unsigned level = code < 216 ? code / (k == 0 ? 1 : k == 1 ? 6 : 36) % 6 : 0;
        displayPalette[3 * code + k] = code < 216
                                           ? static_cast<uint8_t>(255 - 51 * level)
                                           : static_cast<uint8_t>(std::min(255u, (code - 215) * 8));
      }
    }
    // Thresholds 2..254 in a scattered order.
    for (unsigned i = 0; i < 64; ++i) {
      const int t = static_cast<int>((i * 29 + 7) % 64) * 4 + 2;
      cell[i] = static_cast<int16_t>(c.cell == Cell::kThreshold ? t
                                     : c.cell == Cell::kOffset  ? t - 126
                                                                : (t - 126) / 5);
    }
    std::mt19937 rng(3);
    for (int y = 0; y < kDistinctRows; ++y) rows.push_back(SourceRow(c.bits, y, rng));
    context.sourcePalette = sourcePalette.data();
    context.displayPalette = displayPalette.data();
    context.indexMap = indexMap.data();
    context.thresholdCell = cell.data();
    context.cellWidth = context.cellHeight = 8;
    context.errorRow = errors.data();
    context.bilevelPixel0 = 0x000000;
    context.bilevelPixel1 = 0xFFFFFF;
  }
};

void BM_DisplayRows(benchmark::State& state, const Case* c) {
  Screen screen(*c);
  for (auto _ : state) {
    std::fill(screen.errors.begin(), screen.errors.end(), int16_t{0});
    for (int y = 0; y < kRows; ++y) {
      screen.context.rowNumber = static_cast<int16_t>(y);
      c->fn(screen.rows[y % kDistinctRows].data(), screen.out.data(), kWidth, screen.context);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kRows);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("BM_DisplayRows/") + c.name).c_str(), BM_DisplayRows,
                                 &c)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
