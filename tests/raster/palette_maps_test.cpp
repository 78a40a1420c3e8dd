/*
 * Checks the palette tables built from image headers: the grey test, palette-to-palette index
 * maps, the grey and inverse colour maps, and the extents walked through those maps. The tests
 * feed small hand-made palettes to the builders and compare the results with worked values, or
 * with a plain search of every entry. The grey map and the inverse map are also inputs: the extent
 * tests pass one of them on to BuildColorLookupTables. Memory shortage is simulated with
 * MemFailNextAllocations, a counter shared by later allocations, so each test sets it back to 0
 * before going on. Cancelling runs through a progress callback with global counters, which must be
 * reset before each build.
 */
#include "raster/palette_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "raster/color_adjust.h"
#include "raster/color_match.h"

namespace krpls::raster {
namespace {

using engine::Rgb;

// A raster header with a palette of 2^bits entries; entries not given repeat entry 0.
struct PaletteHeader {
  // Owns the palette memory that header.palette points into, three bytes per entry in the order
  // red, green, blue.
  std::vector<uint8_t> bytes;
  engine::ImageHeader header{};

  // A copied header would still point into the first object's bytes, so copying is ruled out.
  PaletteHeader(const PaletteHeader&) = delete;
  PaletteHeader(uint8_t bits, std::vector<Rgb> colours) {
    // The list must not be empty, as its first colour is the filler. Four greys at 8 bits become
    // 256 entries, the last 252 of them repeating entry 0.
    colours.resize(size_t{1} << bits, colours.front());
    for (Rgb c : colours) bytes.insert(bytes.end(), {c.red, c.green, c.blue});
    header.flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
    header.bitsPerPixel = bits;
    header.paletteFlags = engine::kPalettePresent;
    // Taken only after the last insert: growing the vector later could move its storage and leave
    // this pointer dangling.
    header.palette = bytes.data();
  }
};

// A MemAlloc block freed at the end of the scope.
template <typename T>
struct Owned {
  // Tests pass &p as the builder's out-parameter. It starts null, so a build that stores nothing
  // leaves nothing to free.
  T* p = nullptr;
  Owned() = default;
  // Two owners of one block would free it twice.
  Owned(const Owned&) = delete;
  ~Owned() {
    if (p != nullptr) {
      // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
      // used in a destructor.
      EXPECT_EQ(core::MemFree(p), kOk);
    }
  }
};

uint8_t Cell(const uint8_t* map, Rgb c) {
  return map[InverseColorCell(c.red, c.green, c.blue)];
}

// The nearest entry to each cell's middle colour by plain search of every entry, after
// each entry's own cell has gone to the first entry in it.
std::vector<uint8_t> ReferenceInverseMap(const std::vector<Rgb>& palette) {
  // One slot for each of the 32 x 32 x 32 cells. The type is int so that -1 can mean unclaimed,
  // since 0 to 255 are all possible entry indices.
  std::vector<int> cells(32768, -1);
  for (size_t i = 0; i < palette.size(); ++i) {
    int& own = cells[InverseColorCell(palette[i].red, palette[i].green, palette[i].blue)];
    // Only an unclaimed cell is taken, so of several entries in one cell the lowest index wins.
    if (own < 0) own = static_cast<int>(i);
  }
  std::vector<uint8_t> out(cells.size());
  for (size_t cell = 0; cell < cells.size(); ++cell) {
    // Red is in bits 10 to 14 of the cell number, green in bits 5 to 9, blue in bits 0 to 4. Cell
    // 16912 is 16, 16, 16, whose middle is 16 * 8 + 4 = 132 in each component.
    const int r = static_cast<int>(cell >> 10) * 8 + 4, g = static_cast<int>(cell >> 5 & 31) * 8 + 4,
              b = static_cast<int>(cell & 31) * 8 + 4;
    // A claimed cell keeps its owner even where an entry from another cell lies nearer to the
    // middle.
    if (cells[cell] >= 0) {
      out[cell] = static_cast<uint8_t>(cells[cell]);
      continue;
    }
    size_t best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
      const int d = (palette[i].red - r) * (palette[i].red - r) + (palette[i].green - g) * (palette[i].green - g) +
                    (palette[i].blue - b) * (palette[i].blue - b);
      // The strict comparison keeps the lower index when two entries are equally far away.
      if (d < bestDistance) bestDistance = d, best = i;
    }
    out[cell] = static_cast<uint8_t>(best);
  }
  return out;
}

TEST(PaletteMaps, IsGrayPalette) {
  const std::vector<Rgb> greys{{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
  // Entry 1 has the mean (10 + 12 + 11) / 3 = 11 and strays from it by at most 1, so tolerance 1
  // accepts it and tolerance 0 does not.
  const std::vector<Rgb> nearGrey{{0, 0, 0}, {10, 12, 11}, {170, 170, 170}, {255, 255, 255}};
  struct Case {
    const char* label;
    uint8_t bits;
    std::vector<Rgb> palette;
    int16_t tolerance;
    bool grey;
  };
  const Case cases[] = {
      {"two entries are never grey", 1, {{0, 0, 0}, {255, 255, 255}}, 0, false},
      {"four greys", 2, greys, 0, true},
      {"within 1 of the mean", 2, nearGrey, 1, true},
      {"not within 0", 2, nearGrey, 0, false},
      {"a colour entry", 2, {{0, 0, 0}, {255, 0, 0}, {9, 9, 9}, {1, 1, 1}}, 100, false},
      {"a grey 8-bit palette", 8, greys, 0, true},
      {"more than 8 bits", 9, greys, 0, false},
      {"negative tolerance", 2, greys, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PaletteHeader p(c.bits, c.palette);
    EXPECT_EQ(IsGrayPalette(p.header, c.tolerance), c.grey);
    // The buffer decides, not paletteFlags.
    p.header.paletteFlags = 0;
    EXPECT_EQ(IsGrayPalette(p.header, c.tolerance), c.grey);
    // Without a buffer the answer is false, also for the palettes that were grey a moment ago.
    p.header.palette = nullptr;
    EXPECT_FALSE(IsGrayPalette(p.header, c.tolerance));
  }
}

TEST(PaletteMaps, PaletteIndexMapAndRunRemap) {
  PaletteHeader src(2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
  // No colour but white occurs in both palettes, so three of the four entries have to be matched
  // by nearness.
  PaletteHeader dst(2, {{0, 0, 0}, {255, 255, 255}, {250, 0, 0}, {0, 0, 250}});
  IndexMap map;
  ASSERT_EQ(BuildPaletteIndexMap(src.header, dst.header, false, map), kOk);
  ASSERT_EQ(map.count, 4u);
  // Red goes to 250, 0, 0 and blue to 0, 0, 250. Green has no near partner: black is 255² away and
  // white 2 * 255², so it gets index 0.
  EXPECT_EQ(std::vector<uint16_t>(map.entries, map.entries + 4),
            (std::vector<uint16_t>{2, 0, 3, 1}));

  std::vector<uint16_t> lengths(6, 1);
  // 0x10003 has the low half 3 and becomes 1. 7 and -1 (low half 65535) lie beyond the four
  // entries and become 0. The sixth value is outside the count of 5: it stays 2, where remapping
  // would make it 3.
  std::vector<int32_t> values{0, 1, 0x10003, 7, -1, 2};
  RunList runs{lengths, values, 5};
  RemapRunValues(runs, map);
  // The low 16 bits index the map; beyond the map gives 0; runs past count stay.
  EXPECT_EQ(values, (std::vector<int32_t>{2, 0, 1, 0, 0, 2}));
  // An empty map means no remapping: the values stay as they are and are not zeroed.
  RemapRunValues(runs, IndexMap{});
  EXPECT_EQ(values, (std::vector<int32_t>{2, 0, 1, 0, 0, 2}));

  struct Case {
    const char* label;
    uint16_t srcFlags, dstFlags;
    bool palettesMatch;
    bool built;
  };
  constexpr uint16_t kPacked = engine::kHeaderRaster | engine::kHeaderPackedBands;
  constexpr uint16_t kPlanar = engine::kHeaderRaster | engine::kHeaderPlanarBands;
  // The map is left out only when the caller says the palettes match and both headers are rasters
  // of one layout. The two palettes here really differ, so the first two cases also show that
  // palettesMatch is believed and not checked against the entries.
  const Case cases[] = {
      {"matching palettes, same layout", kPacked, kPacked, true, false},
      {"matching palettes, planar", kPlanar, kPlanar, true, false},
      {"matching palettes, other layout", kPlanar, kPacked, true, true},
      {"matching palettes, vector source", engine::kHeaderVector | engine::kHeaderPackedBands,
       kPacked, true, true},
      {"palettes differ", kPacked, kPacked, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    src.header.flags = c.srcFlags;
    dst.header.flags = c.dstFlags;
    // Building again frees the map held before.
    ASSERT_EQ(BuildPaletteIndexMap(src.header, dst.header, c.palettesMatch, map), kOk);
    EXPECT_EQ(map.entries != nullptr, c.built);
  }
  // The last case left a map behind. Without a destination palette the call still succeeds, but it
  // must drop that old map.
  dst.header.paletteFlags = 0;
  ASSERT_EQ(BuildPaletteIndexMap(src.header, dst.header, false, map), kOk);
  EXPECT_EQ(map.entries, nullptr);
  dst.header.paletteFlags = engine::kPalettePresent;

  // The palette flag is back, so this build does try to allocate; its failure must leave the map
  // empty.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(BuildPaletteIndexMap(src.header, dst.header, false, map), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(map.entries, nullptr);
  // Freeing a map that holds nothing is allowed.
  FreeIndexMap(map);
}

TEST(PaletteMaps, GrayIndexMap) {
  struct Case {
    const char* label;
    uint8_t bits;
    std::vector<Rgb> palette;
    std::vector<std::pair<int, uint8_t>> levels;  // grey level, index expected
  };
  // The change of index lies halfway between neighbouring greys. Level 42 is 42 from 0 and 43 from
  // 85, so it keeps entry 0; level 43 is the other way round and gets entry 1.
  const Case cases[] = {
      {"grey palette",
       2,
       {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}},
       {{0, 0}, {42, 0}, {43, 1}, {127, 1}, {128, 2}, {212, 2}, {213, 3}, {255, 3}}},
      {"a tie keeps the lower index", 1, {{10, 10, 10}, {12, 12, 12}}, {{11, 0}, {12, 1}}},
      // Colour entries count as pure red: the near-grey entry 1 does not catch grey 100.
      {"colour entries as red", 1, {{0, 0, 0}, {200, 200, 190}}, {{100, 0}, {200, 1}}},
      {"no exact grey: everything to entry 0",
       2,
       {{10, 0, 0}, {0, 200, 0}, {0, 0, 90}, {50, 60, 70}},
       {{0, 0}, {128, 0}, {255, 0}}},
      {"grey entries among colours",
       2,
       {{255, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 255, 0}},
       {{0, 1}, {127, 1}, {128, 2}, {255, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PaletteHeader p(c.bits, c.palette);
    // Colour entries are treated as red during the build, and this must not show in the caller's
    // palette: both the pointer and the bytes are compared afterwards.
    const std::vector<uint8_t> paletteBefore = p.bytes;
    Owned<uint8_t> map;
    // Starts as colour so that the change to grey is seen to come from the builder.
    uint8_t mode = kColourModeColour;
    ASSERT_EQ(BuildGrayIndexMap(p.header, &map.p, &mode), kOk);
    EXPECT_EQ(mode, kColourModeGrey);
    EXPECT_EQ(core::MemUsableSize(map.p), kGrayMapBytes);
    for (auto [level, index] : c.levels) EXPECT_EQ(map.p[level], index) << "grey " << level;
    EXPECT_EQ(p.header.palette, p.bytes.data());
    EXPECT_EQ(p.bytes, paletteBefore);
  }

  PaletteHeader p(1, {{0, 0, 0}, {255, 255, 255}});
  uint8_t* map = nullptr;
  uint8_t mode = kColourModeColour;
  // A failed build must leave both out-parameters alone: the map stays null and the mode stays
  // colour, so the caller never sees grey mode without a grey map.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(BuildGrayIndexMap(p.header, &map, &mode), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(mode, kColourModeColour);
}

TEST(PaletteMaps, InverseMapOfBlackAndWhite) {
  PaletteHeader p(1, {{0, 0, 0}, {255, 255, 255}});
  Owned<uint8_t> map;
  // The null argument stands for the work arrays that could be released when memory is short; here
  // there are none to give up.
  ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &map.p), kOk);
  ASSERT_EQ(core::MemUsableSize(map.p), kInverseColorMapBytes);
  struct Case {
    Rgb colour;
    uint8_t index;
  };
  // The nearer of the two to the cell's middle colour (component 8 n + 4). Yellow is
  // nearer white on two components of three: growing cubes gave it to black, whose cube
  // reached it in as many steps.
  const Case cases[] = {
      {{128, 128, 128}, 1},  // cells 16: 132 from black, 123 from white
      {{127, 127, 127}, 0},  // cells 15
      {{0, 255, 0}, 0},      {{255, 0, 0}, 0}, {{128, 0, 0}, 0},
      {{255, 255, 0}, 1},    {{255, 255, 8}, 1},
  };
  for (const Case& c : cases) {
    // The components are printed as int because a uint8_t would be streamed as a character.
    EXPECT_EQ(Cell(map.p, c.colour), c.index)
        << int{c.colour.red} << " " << int{c.colour.green} << " " << int{c.colour.blue};
  }
  // No cell may be left unclaimed after a complete build; such a cell would read 255.
  EXPECT_TRUE(std::all_of(map.p, map.p + kInverseColorMapBytes, [](uint8_t v) { return v <= 1; }));
}

TEST(PaletteMaps, InverseMapGivesEachCellItsNearestEntry) {
  // The fixed seed gives the same palettes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  struct Case {
    const char* label;
    uint8_t bits;
    int distinct;  // colours drawn; the rest repeat them
  };
  const Case cases[] = {
      {"256 colours", 8, 256}, {"256 entries, 40 colours", 8, 40},
      {"16 colours", 4, 16},   {"two colours", 1, 2},
      {"one entry", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Rgb> palette(size_t{1} << c.bits);
    for (size_t i = 0; i < palette.size(); ++i) {
      if (static_cast<int>(i) < c.distinct) {
        palette[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      } else {
        // Draws from the leading colours only, which are all set by now. The repeats force many
        // entries to compete for the same cell.
        palette[i] = palette[rng() % c.distinct];
      }
    }
    PaletteHeader p(c.bits, palette);
    Owned<uint8_t> map;
    ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &map.p), kOk);
    const std::vector<uint8_t> expected = ReferenceInverseMap(palette);
    // Compares all 32768 cells, and stops the test at the first palette that differs.
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), map.p));
    // Each colour's own cell goes to the first entry in that cell.
    for (size_t i = 0; i < palette.size(); ++i) {
      size_t first = 0;
      // Needs no bound: the search ends at entry i at the latest, as an entry shares its own cell.
      while (InverseColorCell(palette[first].red, palette[first].green, palette[first].blue) !=
             InverseColorCell(palette[i].red, palette[i].green, palette[i].blue)) {
        ++first;
      }
      EXPECT_EQ(Cell(map.p, palette[i]), first) << i;
    }
  }
}

TEST(PaletteMaps, InverseMapDuplicatesGiveTheLowerIndex) {
  // Entry 2 repeats entry 0 exactly. Entry 3 differs from entry 1 by one level of blue, and both
  // 20 and 21 fall in blue cell 2.
  PaletteHeader p(2, {{200, 30, 30}, {20, 200, 20}, {200, 30, 30}, {20, 200, 21}});
  Owned<uint8_t> map;
  ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &map.p), kOk);
  EXPECT_EQ(Cell(map.p, {200, 30, 30}), 0);
  EXPECT_EQ(Cell(map.p, {20, 200, 20}), 1);
  // A later entry of the same colour is never the nearer: it gets nothing. One a level
  // of blue away shares the first one's cell but is the nearer to the cells above it.
  EXPECT_EQ(std::count(map.p, map.p + kInverseColorMapBytes, 2), 0);
  // Blue 60 is in cell 7 with the middle 60: entry 3 is 39 away and entry 1 is 40. Blue 0 is in
  // cell 0 with the middle 4, where entry 1 is nearer by 16 to 17.
  EXPECT_EQ(Cell(map.p, {20, 200, 60}), 3);
  EXPECT_EQ(Cell(map.p, {20, 200, 0}), 1);
}

TEST(PaletteMaps, InverseMapBuildsNothingWithoutAPalette) {
  PaletteHeader p(8, {{1, 2, 3}});
  uint8_t* map = nullptr;
  // Unlike IsGrayPalette, this builder does heed paletteFlags: with the flag cleared it builds
  // nothing although the buffer is there.
  p.header.paletteFlags = 0;
  EXPECT_EQ(BuildInverseColorMap(p.header, nullptr, &map), kOk);
  p.header.paletteFlags = engine::kPalettePresent;
  p.header.palette = nullptr;
  EXPECT_EQ(BuildInverseColorMap(p.header, nullptr, &map), kOk);
  // The buffer is put back so that the depth of 9 bits is the only reason left for building
  // nothing. All three calls return kOk, so a caller has to test the map pointer and not just the
  // result.
  p.header.palette = p.bytes.data();
  p.header.bitsPerPixel = 9;
  EXPECT_EQ(BuildInverseColorMap(p.header, nullptr, &map), kOk);
  EXPECT_EQ(map, nullptr);
}

// Global because the header takes a plain function as its callback. The count runs on between
// builds unless it is reset.
int gProgressCalls = 0;
int gStopAtCall = 0;
int CountingProgress(engine::ConversionStatus*) {
  // A result other than 0 asks the builder to stop. The count is raised before the comparison and
  // so starts at 1, which means that gStopAtCall = 0 never stops a build.
  return ++gProgressCalls == gStopAtCall ? 1 : 0;
}

TEST(PaletteMaps, InverseMapCancel) {
  PaletteHeader p(1, {{0, 0, 0}, {255, 255, 255}});
  p.header.progress = CountingProgress;

  // Asked once per red cell.
  gProgressCalls = 0;
  gStopAtCall = 0;
  Owned<uint8_t> full;
  ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &full.p), kOk);
  const int passes = gProgressCalls;
  EXPECT_EQ(passes, 32);

  // Stopped before the first red cell: only the seeds are claimed, the rest reads 255.
  gProgressCalls = 0;
  gStopAtCall = 1;
  Owned<uint8_t> seeds;
  ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &seeds.p), kErrUserAbort);
  // A cancelled build still hands over its unfinished map, and the caller has to free it.
  ASSERT_NE(seeds.p, nullptr);
  EXPECT_EQ(Cell(seeds.p, {0, 0, 0}), 0);
  EXPECT_EQ(Cell(seeds.p, {255, 255, 255}), 1);
  // Two seeds out of 32768 cells leave 32766 unclaimed.
  EXPECT_EQ(std::count(seeds.p, seeds.p + kInverseColorMapBytes, 255), 32766);

  // Stopped before the third: red cells 0 and 1 are filled, the others hold only the seeds.
  gProgressCalls = 0;
  // The callback is asked before each red cell, so the third call comes when red cells 0 and 1 are
  // done.
  gStopAtCall = 3;
  Owned<uint8_t> partial;
  ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &partial.p), kErrUserAbort);
  EXPECT_EQ(gProgressCalls, 3);
  EXPECT_EQ(Cell(partial.p, {8, 0, 0}), 0);
  // Red cell 1 was searched properly and not just filled with black: the middle 12, 252, 252 is
  // far nearer to white.
  EXPECT_EQ(Cell(partial.p, {8, 255, 255}), 1);
  EXPECT_EQ(Cell(partial.p, {16, 16, 16}), 255);
  // Two red cells hold 2 * 1024 = 2048 cells, with black's seed among them. White's seed in red
  // cell 31 is the one further claimed cell.
  EXPECT_EQ(std::count(partial.p, partial.p + kInverseColorMapBytes, 255), 32768 - 2048 - 1);
}

// Work arrays in MemAlloc blocks, of width n.
struct WorkFixture {
  ProcessorWorkArrays work;
  static constexpr size_t kWidth = 10;

  // The spans only point at their blocks, so a copy would free the same memory a second time.
  WorkFixture(const WorkFixture&) = delete;
  WorkFixture() {
    work.runs.lengths = Alloc<uint16_t>(kWidth);
    work.runs.values = Alloc<int32_t>(kWidth);
    work.runs.count = kWidth;
    work.workFlags = Alloc<uint16_t>(kWidth);
    work.workValues = Alloc<int32_t>(kWidth);
    work.areaSums = Alloc<int32_t>(kWidth);
    // Three channels for each column, as in errorRow.
    work.areaChannels = Alloc<int32_t>(3 * kWidth);
    work.errorRow = Alloc<int16_t>(3 * kWidth);
  }
  ~WorkFixture() {
    // Cached run arrays count as somebody else's. A test that sets runsCached must clear it before
    // the fixture ends, or these two blocks are never freed.
    if (!work.runsCached) {
      Free(work.runs.lengths);
      Free(work.runs.values);
    }
    Free(work.workFlags);
    Free(work.workValues);
    Free(work.areaSums);
    Free(work.areaChannels);
    Free(work.errorRow);
  }
  template <typename T>
  static std::span<T> Alloc(size_t n) {
    return {static_cast<T*>(core::MemAlloc(n * sizeof(T))), n};
  }
  template <typename T>
  static void Free(std::span<T> s) {
    // A released array is an empty span with no block behind it.
    if (s.data() != nullptr) {
      EXPECT_EQ(core::MemFree(s.data()), kOk);
    }
  }
  // Sizes are in bytes: 2 or 4 per element times the width, and three times that for the arrays
  // with three channels. It holds for a new fixture and must hold again once a build has released
  // the arrays and restored them.
  void ExpectFullSize() const {
    EXPECT_EQ(core::MemUsableSize(work.runs.lengths.data()), 2 * kWidth);
    EXPECT_EQ(work.runs.values.size(), kWidth);
    EXPECT_EQ(core::MemUsableSize(work.runs.values.data()), 4 * kWidth);
    EXPECT_EQ(core::MemUsableSize(work.workFlags.data()), 2 * kWidth);
    EXPECT_EQ(core::MemUsableSize(work.workValues.data()), 4 * kWidth);
    EXPECT_EQ(core::MemUsableSize(work.areaSums.data()), 4 * kWidth);
    EXPECT_EQ(core::MemUsableSize(work.areaChannels.data()), 12 * kWidth);
    EXPECT_EQ(core::MemUsableSize(work.errorRow.data()), 6 * kWidth);
    EXPECT_EQ(work.runs.count, kWidth);
  }
};

TEST(PaletteMaps, ReleaseProcessorWorkArrays) {
  WorkFixture owned;
  // The result is 12 * 10 = 120, the size of areaChannels, which is the largest single block. The
  // sum of all seven would be 34 bytes per column.
  EXPECT_EQ(ReleaseProcessorWorkArrays(owned.work), 12 * WorkFixture::kWidth);
  EXPECT_TRUE(owned.work.runs.lengths.empty());
  EXPECT_TRUE(owned.work.runs.values.empty());
  EXPECT_TRUE(owned.work.workFlags.empty() && owned.work.workValues.empty());
  EXPECT_TRUE(owned.work.areaSums.empty() && owned.work.areaChannels.empty());
  EXPECT_TRUE(owned.work.errorRow.empty());
  // With everything gone already, a second release frees nothing and returns 0.
  EXPECT_EQ(ReleaseProcessorWorkArrays(owned.work), 0u);

  // Run arrays of the display palette manager stay.
  WorkFixture cached;
  cached.work.runsCached = true;
  const uint16_t* lengths = cached.work.runs.lengths.data();
  (void)ReleaseProcessorWorkArrays(cached.work);
  EXPECT_EQ(cached.work.runs.lengths.data(), lengths);
  EXPECT_EQ(core::MemUsableSize(lengths), 2 * WorkFixture::kWidth);
  EXPECT_TRUE(cached.work.workFlags.empty());
  // Gives the run arrays back to the fixture, whose destructor then frees them.
  cached.work.runsCached = false;
}

TEST(PaletteMaps, InverseMapWhenMemoryIsShort) {
  PaletteHeader p(2, {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}});
  Owned<uint8_t> reference;
  // Built with memory to spare; each map built under shortage must equal it byte for byte.
  ASSERT_EQ(BuildInverseColorMap(p.header, nullptr, &reference.p), kOk);

  struct Case {
    const char* label;
    int failures;
    bool cached;
  };
  // The first attempt makes three allocations; any failure there releases the arrays.
  const Case cases[] = {{"one failure", 1, false},
                        {"the whole first attempt", 3, false},
                        {"cached run arrays", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkFixture fixture;
    // Set before the build, so that the release in the middle of it must spare the run arrays.
    fixture.work.runsCached = c.cached;
    const uint16_t* lengths = fixture.work.runs.lengths.data();
    Owned<uint8_t> map;
    core::MemFailNextAllocations(c.failures);
    ASSERT_EQ(BuildInverseColorMap(p.header, &fixture.work, &map.p), kOk);
    core::MemFailNextAllocations(0);
    ASSERT_TRUE(std::equal(reference.p, reference.p + kInverseColorMapBytes, map.p));
    // The build succeeded only after giving up the work arrays, and by the time it returns they
    // must be there again at full size.
    fixture.ExpectFullSize();
    if (c.cached) {
      // The same address shows that cached arrays were kept, not freed and allocated anew.
      EXPECT_EQ(fixture.work.runs.lengths.data(), lengths);
    }
    fixture.work.runsCached = false;
  }

  // Failing again after the release: -1007, nothing stored, the arrays stay released.
  WorkFixture fixture;
  uint8_t* map = nullptr;
  // Three failures use up the first attempt, and the fourth hits the retry after the release.
  core::MemFailNextAllocations(4);
  EXPECT_EQ(BuildInverseColorMap(p.header, &fixture.work, &map), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(map, nullptr);
  EXPECT_TRUE(fixture.work.workFlags.empty() && fixture.work.runs.values.empty());

  // Nothing to release: the second attempt fails the same way.
  core::MemFailNextAllocations(4);
  EXPECT_EQ(BuildInverseColorMap(p.header, nullptr, &map), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(map, nullptr);
}

TEST(PaletteMaps, GreyExtents) {
  struct Case {
    const char* label;
    uint8_t bits;
    std::vector<Rgb> palette;
    uint8_t mode;
    std::vector<std::array<uint8_t, 2>> extents;  // up, down per entry
  };
  // Extents come from walking through the grey map in steps of 8. From 85 upwards, 125 still maps
  // to entry 1 and 133 to entry 2, which makes 6 steps or 48. At the ends of the scale there is no
  // room for a step, hence the zeros.
  const Case cases[] = {
      // The step on which the map changes is counted: 6 steps of 8 from 0 reach 48.
      {"four greys",
       2,
       {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}},
       kColourModeGrey,
       {{48, 0}, {48, 48}, {48, 48}, {0, 48}}},
      // Sixteen steps: 128 is held to 126.
      {"black and white, 1 bit",
       1,
       {{0, 0, 0}, {255, 255, 255}},
       kColourModeColour,
       {{126, 0}, {0, 126}}},
      // Red's grey is 76, which the map sends to black up to 127.
      {"grey of a colour entry",
       1,
       {{0, 0, 0}, {255, 0, 0}},
       kColourModeColour,
       {{126, 0}, {56, 72}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PaletteHeader p(c.bits, c.palette);
    Owned<uint8_t> greyMap;
    // A copy, because BuildGrayIndexMap overwrites it with grey; the extents below must be built
    // with the mode of the case.
    uint8_t mode = c.mode;
    ASSERT_EQ(BuildGrayIndexMap(p.header, &greyMap.p, &mode), kOk);
    Owned<uint8_t> extents;
    // The 1-bit cases pass colour mode and still get an up and a down value per entry, so a 1-bit
    // palette is walked along grey in either mode.
    ASSERT_EQ(BuildColorLookupTables(p.header, kColorMethodHalf, c.mode, greyMap.p, &extents.p),
              kOk);
    ASSERT_NE(extents.p, nullptr);
    EXPECT_EQ(core::MemUsableSize(extents.p), 2 * c.extents.size());
    for (size_t i = 0; i < c.extents.size(); ++i) {
      EXPECT_EQ(extents.p[2 * i], c.extents[i][0]) << "entry " << i << " up";
      // Red shows both ways a walk can end. Upwards from 76 the index changes at 132, after 56.
      // Downwards it never changes, so the last step still in range counts: 76 - 72 = 4.
      EXPECT_EQ(extents.p[2 * i + 1], c.extents[i][1]) << "entry " << i << " down";
    }
  }
}

TEST(PaletteMaps, ColourExtents) {
  // Cells with red cell number 20 or more go to entry 1, all others to entry 0.
  std::vector<uint8_t> inverse(kInverseColorMapBytes, 0);
  // Red is the top part of the cell number and each red cell spans 1024 cells, so the border lies
  // at red 160.
  std::fill(inverse.begin() + 20 * 1024, inverse.end(), 1);
  // Entry 0 needs 10 steps of 8 from red 80 to reach 160, stored as 10 * 8 - 1 = 79. With all
  // three going down the index never changes, and blue 100 is the last to leave the range, after
  // 12 steps: 95.
  PaletteHeader p(2, {{80, 80, 100}, {200, 0, 0}, {0, 0, 0}, {255, 255, 255}});
  Owned<uint8_t> extents;
  ASSERT_EQ(BuildColorLookupTables(p.header, kColorMethodDith, kColourModeColour, inverse.data(),
                                   &extents.p),
            kOk);
  // Eight directions of one byte for each of the four entries.
  ASSERT_EQ(core::MemUsableSize(extents.p), 32u);
  // Directions: red up with bit 2, green with bit 1, blue with bit 0. Two negative
  // components read entry 0 of the map; the walk ends once all three are outside.
  const std::array<uint8_t, 8> entry0{95, 125, 125, 125, 79, 79, 79, 79};
  // Direction 0 makes green and blue negative at the first step, so entry 0 of the map is read,
  // the index changes and 8 - 1 = 7 is stored. In direction 1 only green is negative, and red has
  // to fall to 152, six steps: 47. Where the index never changes within sixteen steps, the value
  // is held to 125.
  const std::array<uint8_t, 8> entry1{7, 47, 47, 47, 7, 125, 125, 125};
  for (int d = 0; d < 8; ++d) {
    EXPECT_EQ(extents.p[d], entry0[d]) << "entry 0 direction " << d;
    EXPECT_EQ(extents.p[8 + d], entry1[d]) << "entry 1 direction " << d;
  }
}

TEST(PaletteMaps, ExtentsOnlyForHalftoneAndDither) {
  PaletteHeader p(2, {{0, 0, 0}, {255, 255, 255}});
  std::vector<uint8_t> table(kInverseColorMapBytes, 0);
  struct Case {
    const char* label;
    uint8_t method;
    uint8_t bits;
    bool palette;
    bool table;
    bool built;
  };
  const Case cases[] = {
      {"HALF", kColorMethodHalf, 2, true, true, true},
      {"DITH", kColorMethodDith, 2, true, true, true},
      {"SNAP", kColorMethodSnap, 2, true, true, false},
      {"DIFF", kColorMethodDiff, 2, true, true, false},
      {"no palette", kColorMethodHalf, 2, false, true, false},
      {"no colour table", kColorMethodHalf, 2, true, false, false},
      {"24 bits", kColorMethodHalf, 24, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    p.header.bitsPerPixel = c.bits;
    // Only the flag changes; the buffer stays in place, so the flag alone decides the case without
    // a palette.
    p.header.paletteFlags = c.palette ? engine::kPalettePresent : 0;
    Owned<uint8_t> extents;
    ASSERT_EQ(BuildColorLookupTables(p.header, c.method, kColourModeColour,
                                     c.table ? table.data() : nullptr, &extents.p),
              kOk);
    EXPECT_EQ(extents.p != nullptr, c.built);
  }
  // The last case left the depth at 24 bits, for which nothing is built. Without this reset the
  // allocation meant to fail would never be tried.
  p.header.bitsPerPixel = 2;
  p.header.paletteFlags = engine::kPalettePresent;
  uint8_t* extents = nullptr;
  core::MemFailNextAllocations(1);
  EXPECT_EQ(
      BuildColorLookupTables(p.header, kColorMethodHalf, kColourModeColour, table.data(), &extents),
      kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(extents, nullptr);
}

}  // namespace
}  // namespace krpls::raster
