#include "raster/output_palette.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "raster/color_match.h"
#include "raster/palette_maps.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;

// Deepest palette the fixed items may describe: beyond it 3 x 2^bits does not fit an item.
constexpr unsigned kMaxFixedPaletteBits = 16;
// Entries the computed palettes (copies, ramps) give a destination, whatever its depth.
constexpr unsigned kMaxBuiltPaletteBits = 8;

std::string Tag(const char* tag) {
  return std::string(tag, strnlen(tag, sizeof(ImageHeader::tag)));
}

// Source tag, destination tag and the option name, read from the destination's tags.
const char* PairOption(const ImageHeader& src, const ImageHeader& dst, const char* name) {
  return core::GetTag(dst.tags, (Tag(src.tag) + Tag(dst.tag) + name).c_str());
}

// A source whose palette may be read: the flag and the buffer are both there.
bool SourcePalette(const ImageHeader& header) {
  return HeaderHasPalette(header) && header.bitsPerPixel <= 8;
}

uint32_t BuiltEntries(unsigned bitsPerPixel) {
  return 1u << std::min(bitsPerPixel, kMaxBuiltPaletteBits);
}

void SetEntry(uint8_t* palette, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
  palette[3 * index] = red;
  palette[3 * index + 1] = green;
  palette[3 * index + 2] = blue;
}

// Entry 0 black, then greys of a running sum of the single-precision step
// 255 / (entries - 1). The sum is kept in single precision, but each entry truncates the
// exact sum of the kept sum and the step (a double holds it), so the ramps of 3, 5 and 7
// bits end at 254.
void WriteGreyRamp(uint8_t* palette, uint32_t entries) {
  SetEntry(palette, 0, 0, 0, 0);
  if (entries < 2) return;
  const float step = 255.0f / static_cast<float>(entries - 1);
  float sum = 0.0f;
  for (uint32_t k = 1; k < entries; ++k) {
    const double exact = static_cast<double>(sum) + static_cast<double>(step);
    sum = static_cast<float>(exact);
    const auto v = static_cast<int32_t>(exact);
    if (v >= 256) break;
    const auto grey = static_cast<uint8_t>(v);
    SetEntry(palette, k, grey, grey, grey);
  }
}

// Source entry k mod 2^sourceBits for every destination entry; the last becomes the
// complement of source entry 0.
void RepeatSourcePalette(const ImageHeader& src, uint8_t* palette, uint32_t entries) {
  const uint32_t sourceEntries = 1u << src.bitsPerPixel;
  for (uint32_t k = 0; k < entries; ++k) {
    std::memcpy(palette + 3 * k, src.palette + 3 * (k % sourceEntries), 3);
  }
  SetEntry(palette, entries - 1, static_cast<uint8_t>(255 - src.palette[0]),
           static_cast<uint8_t>(255 - src.palette[1]), static_cast<uint8_t>(255 - src.palette[2]));
}

// An area-averaged source carries a palette buffer without its flag; its 2^p entries go
// over the first destination entries when the destination has p bits or more.
void CopyAreaAveragePalette(const ImageHeader& src, ImageHeader& dst) {
  if ((src.stageFlags & engine::kStageAreaAverage) == 0 || !src.palette || src.paletteFlags != 0) {
    return;
  }
  const size_t entries = core::MemUsableSize(src.palette) / 3;
  if (entries < 2 || (entries & (entries - 1)) != 0) return;
  const auto bits = static_cast<unsigned>(std::countr_zero(entries));
  if (dst.bitsPerPixel < bits) return;
  std::memcpy(dst.palette, src.palette, 3 * entries);
}

// Loads item `id` and copies its first `bytes` bytes into `palette`.
Result CopyResourcePalette(core::IFile* file, int16_t id, uint8_t* palette, size_t bytes) {
  void* block = nullptr;
  if (Result r = core::LoadResourceItem(file, id, 0, &block)) return r;
  const int64_t size = core::GetIndexedItemSize(file, id);
  Result r = kOk;
  if (size < 0 || static_cast<uint64_t>(size) < bytes) {
    r = kErrRead;
  } else {
    std::memcpy(palette, block, bytes);
  }
  (void)core::FreeResourceItem(block);
  return r;
}

}  // namespace

int16_t FixedPaletteItem(unsigned bitsPerPixel, bool halftoneOrDither) {
  switch (bitsPerPixel) {
    case 1:
      return kFixedPaletteItemMono;
    case 2:
      return kFixedPaletteItemGrey4;
    case 3:
      return kFixedPaletteItemCorners;
    case 4:
      return halftoneOrDither ? kFixedPaletteItemStandard : kDefaultPaletteItem;
    case 5:
      return kFixedPaletteItemCube3;
    case 6:
      return kFixedPaletteItemCube4;
    case 7:
      return kFixedPaletteItemCube5;
    default:
      return kFixedPaletteItemCube6;
  }
}

Result LoadFixedPalette(const ImageHeader& srcHeader, ImageHeader& dstHeader) {
  if (!dstHeader.palette) return kErrColorMapNotAllocated;
  const unsigned bits = dstHeader.bitsPerPixel;
  bool screened = false;
  if (bits == 4) {
    const char* method = PairOption(srcHeader, dstHeader, kOptionColourProcessing);
    screened = method && (core::StrCmpNoCase(method, "HALF") == 0 ||
                           core::StrCmpNoCase(method, "DITH") == 0);
  }
  const int16_t item = FixedPaletteItem(bits, screened);
  // Too deep for any item: the size check below refuses it.
  const size_t bytes = bits <= kMaxFixedPaletteBits ? size_t{3} << bits : SIZE_MAX;
  return CopyResourcePalette(dstHeader.resourceFile, item, dstHeader.palette, bytes);
}

Result LoadDefaultPalette(ImageHeader& header) {
  if (!header.palette) return kErrColorMapNotAllocated;
  // A shallower header's buffer holds only its own entries.
  const size_t bytes =
      header.bitsPerPixel < 8 ? size_t{3} << header.bitsPerPixel : kDefaultPaletteBytes;
  return CopyResourcePalette(header.resourceFile, kDefaultPaletteItem, header.palette, bytes);
}

void InterpolatePaletteRange(std::span<uint8_t> palette, uint16_t first, uint16_t last) {
  if (last <= first + 1 || size_t{last} * 3 + 3 > palette.size()) return;
  const int span = last - first;
  for (int c = 0; c < 3; ++c) {
    const int step = (palette[3 * last + c] - palette[3 * first + c]) / span;
    for (uint32_t k = first + 1u; k < last; ++k) {
      palette[3 * k + c] = static_cast<uint8_t>(palette[3 * (k - 1) + c] + step);
    }
  }
}

Result BuildOutputPalette(const ImageHeader& srcHeader, ImageHeader& dstHeader) {
  if (!dstHeader.palette) return kErrColorMapNotAllocated;
  if (dstHeader.paletteFlags & engine::kPaletteFixed) return kPaletteFixedByFilter;

  const char* pal = PairOption(srcHeader, dstHeader, kOptionPalette);
  if (pal && core::StrCmpNoCase(pal, kPaletteFixedValue) == 0) {
    return LoadFixedPalette(srcHeader, dstHeader);
  }

  // A source whose palette flag or buffer is missing is taken as having no palette, also
  // at 2 to 8 bits: its buffer is never read.
  const bool sourcePalette = SourcePalette(srcHeader);
  const unsigned srcBits = srcHeader.bitsPerPixel;
  const unsigned dstBits = dstHeader.bitsPerPixel;
  const uint32_t entries = BuiltEntries(dstBits);
  uint8_t* palette = dstHeader.palette;
  if (!(sourcePalette && dstBits >= srcBits)) {
    const char* cog = PairOption(srcHeader, dstHeader, kOptionColourOrGrey);
    if (cog && core::FoldAscii(cog[0]) == 'G') {
      WriteGreyRamp(palette, entries);
      return kOk;
    }
  }

  if (sourcePalette && dstBits == srcBits) {
    std::memcpy(palette, srcHeader.palette, size_t{3} * entries);
  } else if (sourcePalette && dstBits > srcBits) {
    RepeatSourcePalette(srcHeader, palette, entries);
  } else if (sourcePalette && IsGrayPalette(srcHeader, 0)) {
    SetEntry(palette, 0, 0, 0, 0);
    SetEntry(palette, entries - 1, 255, 255, 255);
    InterpolatePaletteRange({palette, size_t{3} * entries}, 0, static_cast<uint16_t>(entries - 1));
  } else if (Result r = LoadFixedPalette(srcHeader, dstHeader)) {
    return r;
  }
  CopyAreaAveragePalette(srcHeader, dstHeader);
  return kOk;
}

Result MapFixedPaletteWithinTolerance(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                                      uint8_t method, uint8_t** fixedMap) {
  *fixedMap = nullptr;
  if (method != kColorMethodHalf && method != kColorMethodDith) return kOk;
  if (dstHeader.bitsPerPixel < 3 || dstHeader.bitsPerPixel > 8 || !dstHeader.palette) return kOk;
  int32_t tolerance = core::GetTagInt(srcHeader.tags, kOptionSnapTolerance);
  if (tolerance == 0) tolerance = 1;

  // A 4-bit destination is matched against the eight corners its dither kernel uses.
  ImageHeader* fixed = engine::CloneImageHeader(&dstHeader);
  if (!fixed) return kErrOutOfMemory;
  fixed->bitsPerPixel = dstHeader.bitsPerPixel == 4 ? 3 : dstHeader.bitsPerPixel;
  const uint32_t entries = 1u << fixed->bitsPerPixel;
  fixed->palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} * entries));
  Result r = kOk;
  if (!fixed->palette || LoadFixedPalette(dstHeader, *fixed) != kOk) {
    r = kErrOutOfMemory;
  } else if (auto* map = static_cast<uint8_t*>(core::MemAlloc(entries)); !map) {
    r = kErrInsufficientMemory;
  } else {
    for (uint32_t i = 0; i < entries && map; ++i) {
      const engine::Rgb colour = PaletteEntry(fixed->palette, i);
      const uint16_t j = FindNearestPaletteIndex(colour, dstHeader);
      const engine::Rgb found = PaletteEntry(dstHeader.palette, j);
      if (std::abs(found.red - colour.red) > tolerance ||
          std::abs(found.green - colour.green) > tolerance ||
          std::abs(found.blue - colour.blue) > tolerance) {
        (void)core::MemFree(map);
        map = nullptr;
        break;
      }
      map[i] = static_cast<uint8_t>(j);
    }
    *fixedMap = map;
  }
  if (fixed->palette) (void)core::MemFree(fixed->palette);
  engine::FreeImageHeader(fixed);
  return r;
}

}  // namespace krpls::raster
