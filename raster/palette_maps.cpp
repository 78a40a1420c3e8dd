#include "raster/palette_maps.h"

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "raster/color_adjust.h"
#include "raster/color_match.h"

namespace krpls::raster {

namespace {

constexpr engine::Rgb kPureRed{255, 0, 0};

// Inverse-map construction works on cell numbers 0..31 per component.
constexpr int kCells = 32;
constexpr uint16_t kUnclaimed = 0xFFFF;
// Two tables of 16 red cells each (red cell numbers 0..15 and 16..31): the original
// address space allowed no larger block, and the allocation statistics keep that shape.
constexpr size_t kHalfCells = 16 * kCells * kCells;

template <typename T>
bool AllocSpan(std::span<T>& span, size_t count) {
  if (count == 0) {
    span = {};
    return true;
  }
  auto* data = static_cast<T*>(core::MemAlloc(count * sizeof(T)));
  if (data == nullptr) return false;
  span = {data, count};
  return true;
}

template <typename T>
void FreeSpan(std::span<T>& span) {
  if (span.data() != nullptr) (void)core::MemFree(span.data());
  span = {};
}

void FreeBlock(void* block) {
  if (block != nullptr) (void)core::MemFree(block);
}

bool SameBandLayout(const engine::ImageHeader& a, const engine::ImageHeader& b) {
  constexpr uint16_t kPlanar = engine::kHeaderPlanarBands;
  constexpr uint16_t kPacked = engine::kHeaderPackedBands;
  return ((a.flags & kPlanar) && (b.flags & kPlanar)) ||
         ((a.flags & kPacked) && (b.flags & kPacked));
}

// Element counts of the work arrays, taken before they are released.
struct WorkArraySizes {
  size_t runLengths = 0;
  size_t runValues = 0;
  size_t workFlags = 0;
  size_t workValues = 0;
  size_t areaSums = 0;
  size_t areaChannels = 0;
  size_t errorRow = 0;
};

WorkArraySizes MeasureWorkArrays(const ProcessorWorkArrays& work) {
  WorkArraySizes sizes;
  if (!work.runsCached) {
    sizes.runLengths = work.runs.lengths.size();
    sizes.runValues = work.runs.values.size();
  }
  sizes.workFlags = work.workFlags.size();
  sizes.workValues = work.workValues.size();
  sizes.areaSums = work.areaSums.size();
  sizes.areaChannels = work.areaChannels.size();
  sizes.errorRow = work.errorRow.size();
  return sizes;
}

// Allocates again what MeasureWorkArrays recorded; false at the first failure (what was
// allocated stays with the arrays, for their owner to free).
bool ReallocateWorkArrays(ProcessorWorkArrays& work, const WorkArraySizes& sizes) {
  if (!work.runsCached) {
    if (!AllocSpan(work.runs.lengths, sizes.runLengths)) return false;
    if (!AllocSpan(work.runs.values, sizes.runValues)) return false;
  }
  return AllocSpan(work.workFlags, sizes.workFlags) &&
         AllocSpan(work.workValues, sizes.workValues) && AllocSpan(work.areaSums, sizes.areaSums) &&
         AllocSpan(work.areaChannels, sizes.areaChannels) &&
         AllocSpan(work.errorRow, sizes.errorRow);
}

// The claim tables of the inverse-map construction, one u16 per cell.
struct CellTables {
  uint16_t* halves[2] = {};

  uint16_t* Row(int red, int green) const {
    return halves[red >> 4] + ((red & 15) << 10) + (green << 5);
  }
};

// Every cell goes to the entry nearest to the cell's middle colour (squared distance,
// the lower index on a tie), after each entry has taken its own cell (the first of
// several in one cell). Growing cubes around the entries instead gave a cell to the
// entry nearest along the farthest component, so pure yellow, cyan and magenta went to
// the dim entries of a 16-colour palette. The entries are searched outward in order of
// red, which a cell's red difference bounds. kErrUserAbort when the progress callback
// stops it (asked once per red cell).
Result FillInverseCells(const engine::ImageHeader& header, uint32_t count, const CellTables& tables) {
  struct Entry {
    int red, green, blue;
    uint16_t index;
  };
  std::array<Entry, 256> byRed{};
  for (uint32_t i = 0; i < count; ++i) {
    const engine::Rgb c = PaletteEntry(header.palette, i);
    byRed[i] = {c.red, c.green, c.blue, static_cast<uint16_t>(i)};
    uint16_t& cell = tables.Row(c.red >> 3, c.green >> 3)[c.blue >> 3];
    if (cell == kUnclaimed) cell = static_cast<uint16_t>(i);
  }
  const auto entries = std::span(byRed).first(count);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.red < b.red; });
  for (int r = 0; r < kCells; ++r) {
    if (header.progress != nullptr && header.progress(header.status) != 0) return kErrUserAbort;
    const int red = 8 * r + 4;
    const auto start = static_cast<size_t>(
        std::lower_bound(entries.begin(), entries.end(), red, [](const Entry& e, int v) { return e.red < v; }) -
        entries.begin());
    for (int g = 0; g < kCells; ++g) {
      uint16_t* row = tables.Row(r, g);
      const int green = 8 * g + 4;
      for (int b = 0; b < kCells; ++b) {
        if (row[b] != kUnclaimed) continue;
        const int blue = 8 * b + 4;
        int best = INT32_MAX;
        uint16_t owner = 0;
        const auto consider = [&](const Entry& e) {
          const int d = (e.red - red) * (e.red - red) + (e.green - green) * (e.green - green) +
                        (e.blue - blue) * (e.blue - blue);
          if (d < best || (d == best && e.index < owner)) best = d, owner = e.index;
        };
        for (size_t k = start; k < count && (entries[k].red - red) * (entries[k].red - red) <= best; ++k) {
          consider(entries[k]);
        }
        for (size_t k = start; k-- > 0 && (entries[k].red - red) * (entries[k].red - red) <= best;) {
          consider(entries[k]);
        }
        row[b] = owner;
      }
    }
  }
  return kOk;
}

// Extent in grey levels from grey c in steps of 8: every step is counted, the first
// whose map entry differs included.
uint8_t GrayReach(const uint8_t* greyMap, int c, int step) {
  const uint8_t own = greyMap[c];
  int steps = 0;
  for (int v = c + step; v >= 0 && v <= 255; v += step) {
    ++steps;
    if (greyMap[v] != own) break;
  }
  return static_cast<uint8_t>(std::min(8 * steps, int{kMaxEntryExtent}));
}

uint8_t ColorReach(const uint8_t* inverseMap, engine::Rgb entry, int direction) {
  const int stepRed = (direction & 4) ? 8 : -8;
  const int stepGreen = (direction & 2) ? 8 : -8;
  const int stepBlue = (direction & 1) ? 8 : -8;
  const auto outside = [](int v) { return v < 0 || v > 255; };
  const SignedRgb start{entry.red, entry.green, entry.blue};
  const uint16_t base = LookupInverseColor(inverseMap, start);
  int r = entry.red, g = entry.green, b = entry.blue;
  int steps = 0;
  // All three components move every step, so at most 33 steps take them all outside.
  for (;;) {
    r += stepRed;
    g += stepGreen;
    b += stepBlue;
    if (outside(r) && outside(g) && outside(b)) break;
    ++steps;
    const SignedRgb next{static_cast<int16_t>(r), static_cast<int16_t>(g), static_cast<int16_t>(b)};
    if (LookupInverseColor(inverseMap, next) != base) break;
  }
  const int extent = std::min(8 * steps, int{kMaxEntryExtent});
  return static_cast<uint8_t>(extent == 0 ? 0 : extent - 1);
}

}  // namespace

void FreeIndexMap(IndexMap& map) {
  FreeBlock(map.entries);
  map = {};
}

bool IsGrayPalette(const engine::ImageHeader& header, int16_t tolerance) {
  if (header.bitsPerPixel > 8 || header.palette == nullptr) return false;
  const uint32_t count = PaletteEntryCount(header.bitsPerPixel);
  if (count <= 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const engine::Rgb c = PaletteEntry(header.palette, i);
    const int mean = (c.red + c.green + c.blue) / 3;
    if (std::abs(c.red - mean) > tolerance || std::abs(c.green - mean) > tolerance ||
        std::abs(c.blue - mean) > tolerance) {
      return false;
    }
  }
  return true;
}

Result BuildPaletteIndexMap(const engine::ImageHeader& srcHeader,
                            const engine::ImageHeader& dstHeader, bool palettesMatch,
                            IndexMap& map) {
  FreeIndexMap(map);
  if (!HeaderHasPalette(srcHeader) || !HeaderHasPalette(dstHeader)) return kOk;
  const bool vector = (srcHeader.flags & engine::kHeaderVector) != 0;
  if (!vector && palettesMatch && SameBandLayout(srcHeader, dstHeader)) return kOk;
  const uint32_t count = PaletteEntryCount(srcHeader.bitsPerPixel);
  if (count == 0) return kOk;
  auto* entries = static_cast<uint16_t*>(core::MemAlloc(count * sizeof(uint16_t)));
  if (entries == nullptr) return kErrInsufficientMemory;
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = FindNearestPaletteIndex(PaletteEntry(srcHeader.palette, i), dstHeader);
  }
  map = {entries, count};
  return kOk;
}

void RemapRunValues(RunList& runs, const IndexMap& map) {
  if (map.entries == nullptr) return;
  const size_t count = std::min<size_t>(runs.count, runs.values.size());
  for (size_t i = 0; i < count; ++i) {
    const auto index = static_cast<uint32_t>(runs.values[i]) & 0xFFFF;
    runs.values[i] = index < map.count ? map.entries[index] : 0;
  }
}

Result BuildGrayIndexMap(const engine::ImageHeader& header, uint8_t** greyMap,
                         uint8_t* colourMode) {
  auto* map = static_cast<uint8_t*>(core::MemAlloc(kGrayMapBytes));
  if (map == nullptr) return kErrInsufficientMemory;
  // Searched through a copy of the header, so the caller's header never points at the
  // temporary palette.
  engine::ImageHeader search = header;
  uint8_t* paletteCopy = nullptr;
  const uint32_t count = PaletteEntryCount(header.bitsPerPixel);
  if (header.palette != nullptr && count != 0 && !IsGrayPalette(header, 0)) {
    paletteCopy = static_cast<uint8_t*>(core::MemAlloc(3 * size_t{count}));
    if (paletteCopy == nullptr) {
      FreeBlock(map);
      return kErrOutOfMemory;
    }
    // Colour entries take part only as pure red, far from most greys.
    for (uint32_t i = 0; i < count; ++i) {
      engine::Rgb c = PaletteEntry(header.palette, i);
      if (c.red != c.green || c.green != c.blue) c = kPureRed;
      paletteCopy[3 * i] = c.red;
      paletteCopy[3 * i + 1] = c.green;
      paletteCopy[3 * i + 2] = c.blue;
    }
    search.palette = paletteCopy;
  }
  for (int g = 0; g < 256; ++g) {
    const auto level = static_cast<int16_t>(g);
    map[g] = static_cast<uint8_t>(NearestPaletteEntryExact({level, level, level}, search));
  }
  FreeBlock(paletteCopy);
  *greyMap = map;
  *colourMode = kColourModeGrey;
  return kOk;
}

size_t ReleaseProcessorWorkArrays(ProcessorWorkArrays& work) {
  const size_t channelBytes = core::MemUsableSize(work.areaChannels.data());
  if (!work.runsCached) {
    FreeSpan(work.runs.lengths);
    FreeSpan(work.runs.values);
  }
  FreeSpan(work.workFlags);
  FreeSpan(work.workValues);
  FreeSpan(work.areaSums);
  FreeSpan(work.areaChannels);
  FreeSpan(work.errorRow);
  return channelBytes;
}

Result BuildInverseColorMap(const engine::ImageHeader& header, ProcessorWorkArrays* work,
                            uint8_t** inverseMap) {
  if (!HeaderHasPalette(header) || header.bitsPerPixel > 8) return kOk;
  const uint32_t count = PaletteEntryCount(header.bitsPerPixel);

  CellTables tables;
  uint8_t* result = nullptr;
  const auto allocate = [&] {
    for (uint16_t*& half : tables.halves) {
      if (half == nullptr) half = static_cast<uint16_t*>(core::MemAlloc(kHalfCells * 2));
    }
    if (result == nullptr) result = static_cast<uint8_t*>(core::MemAlloc(kInverseColorMapBytes));
    return tables.halves[0] != nullptr && tables.halves[1] != nullptr && result != nullptr;
  };
  const auto freeTables = [&] {
    for (uint16_t*& half : tables.halves) FreeBlock(std::exchange(half, nullptr));
  };

  bool released = false;
  WorkArraySizes sizes;
  if (!allocate()) {
    if (work != nullptr) {
      sizes = MeasureWorkArrays(*work);
      (void)ReleaseProcessorWorkArrays(*work);
      released = true;
    }
    if (!allocate()) {
      freeTables();
      FreeBlock(result);
      return kErrInsufficientMemory;
    }
  }

  for (uint16_t* half : tables.halves) std::memset(half, 0xFF, kHalfCells * 2);
  const Result grown = FillInverseCells(header, count, tables);

  // An unclaimed cell keeps the low byte of its mark, 255.
  for (int h = 0; h < 2; ++h) {
    uint8_t* out = result + h * kHalfCells;
    const uint16_t* cells = tables.halves[h];
    for (size_t i = 0; i < kHalfCells; ++i) out[i] = static_cast<uint8_t>(cells[i]);
  }
  freeTables();
  *inverseMap = result;

  if (released && !ReallocateWorkArrays(*work, sizes)) return kErrInsufficientMemory;
  return grown;
}

Result BuildColorLookupTables(const engine::ImageHeader& dstHeader, uint8_t method,
                              uint8_t colourMode, const uint8_t* colourTable,
                              uint8_t** entryExtents) {
  if (method != kColorMethodHalf && method != kColorMethodDith) return kOk;
  if (!HeaderHasPalette(dstHeader) || colourTable == nullptr || dstHeader.bitsPerPixel == 24) {
    return kOk;
  }
  const uint32_t count = PaletteEntryCount(dstHeader.bitsPerPixel);
  if (count == 0) return kOk;
  const bool grey = colourMode == kColourModeGrey || dstHeader.bitsPerPixel == 1;
  const size_t entryBytes = grey ? kGrayExtentBytes : kColorExtentBytes;
  auto* extents = static_cast<uint8_t*>(core::MemAlloc(count * entryBytes));
  if (extents == nullptr) return kErrInsufficientMemory;
  for (uint32_t i = 0; i < count; ++i) {
    const engine::Rgb c = PaletteEntry(dstHeader.palette, i);
    uint8_t* out = extents + i * entryBytes;
    if (grey) {
      const int level = (30 * c.red + 59 * c.green + 11 * c.blue) / 100;
      out[0] = GrayReach(colourTable, level, 8);
      out[1] = GrayReach(colourTable, level, -8);
      continue;
    }
    for (int d = 0; d < 8; ++d) out[d] = ColorReach(colourTable, c, d);
  }
  *entryExtents = extents;
  return kOk;
}

}  // namespace krpls::raster
