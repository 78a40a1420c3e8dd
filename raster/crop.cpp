/*
 * Cuts a raster band to the crop rectangle and hands it to ConvertRowBlock with a header copy
 * whose crop request is cleared. Both entry points check the item, read its band header and pass a
 * band that already fits straight on. Otherwise they work out the kept rows, choose where the
 * result goes (the item itself or a fresh one), cut row by row and write the new band header after
 * the pixels. The planar path repeats the cut for each bit plane at 1 bit per pixel, while the
 * packed path runs it once at the storage depth.
 */
#include "raster/crop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "raster/raster_stage.h"

namespace krpls::raster {

using engine::ImageHeader;

namespace {

struct MemFreer {
  void operator()(void* p) const { (void)core::MemFree(p); }
};
struct ItemFreer {
  void operator()(void* item) const { (void)core::OpFileFreeItem(item); }
};

// The crop rectangle as half-open rows and columns.
struct CropArea {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Orders top and bottom, so a rectangle given as top 90, bottom 10 becomes rows 10 to 90. Left and
// right are taken as they stand; if right is not beyond left, KeepRows keeps nothing.
CropArea AreaOf(const ImageHeader& header) {
  const engine::CropRect& rect = header.cropRect;
  return {rect.left, std::min(rect.top, rect.bottom), rect.right, std::max(rect.top, rect.bottom)};
}

// What a band keeps of its rows; rows 0 when nothing.
struct KeptRows {
  int32_t first = 0;
  uint16_t rows = 0;
  bool done = false;  // the band reaches the rectangle's bottom
};

// With area rows 10 to 20, a band of 5 rows from row 8 ends at 13 and keeps 3 rows from row 10.
// One of 5 rows from row 18 keeps 2 and is done. The done mark is set before the early return, so
// a band wholly below the rectangle reports it too.
KeptRows KeepRows(const CropArea& area, int32_t first, uint16_t rows) {
  KeptRows kept;
  const int32_t end = first + rows;
  kept.done = end >= area.bottom;
  if (end <= area.top || first >= area.bottom || area.right <= area.left) return kept;
  kept.first = std::max(first, area.top);
  kept.rows = static_cast<uint16_t>(std::min(end, area.bottom) - kept.first);
  return kept;
}

uint32_t GetPixel(const uint8_t* row, uint32_t index, unsigned bits) {
  switch (bits) {
    case 32:
      row += size_t{index} * 4;
      return row[0] | (uint32_t{row[1]} << 8) | (uint32_t{row[2]} << 16) | (uint32_t{row[3]} << 24);
    case 16:
      row += size_t{index} * 2;
      return row[0] | (uint32_t{row[1]} << 8);
    case 8:
      return row[index];
    default: {
      // Pixels under 8 bits fill a byte from its high end. At 4 bits, index 3 starts at bit 12, so
      // byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is the value. A pixel is read from one
      // byte, which requires a depth that divides 8.
      const uint32_t bit = index * bits;
      return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
  }
}

void PutPixel(uint8_t* row, uint32_t index, unsigned bits, uint32_t value) {
  switch (bits) {
    case 32:
      row += size_t{index} * 4;
      for (int i = 0; i < 4; ++i) row[i] = static_cast<uint8_t>(value >> (8 * i));
      return;
    case 16:
      row += size_t{index} * 2;
      row[0] = static_cast<uint8_t>(value);
      row[1] = static_cast<uint8_t>(value >> 8);
      return;
    case 8:
      row[index] = static_cast<uint8_t>(value);
      return;
    default: {
      const uint32_t bit = index * bits;
      const unsigned shift = 8 - bits - bit % 8;
      // The value is ORed in, so the target bits must be 0 beforehand; CutRow clears the whole row
      // first for this reason.
      row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | ((value & ((1u << bits) - 1)) << shift));
      return;
    }
  }
}

// Copies `count` pixels from pixel `from` of a row of `width` pixels into a zeroed row;
// pixels before the row's start or past its end stay 0.
void CutRow(const uint8_t* row, uint32_t width, int32_t from, uint32_t count, unsigned bits,
            uint8_t* out, size_t outBytes) {
  std::memset(out, 0, outBytes);
  // A negative from means the rectangle starts left of the band. With width 100, from -10 and
  // count 50, pixels 0 to 39 are copied and land at offset 10, leaving the first 10 output pixels
  // 0.
  const int64_t begin = std::max<int64_t>(0, from);
  const int64_t end = std::min<int64_t>(width, int64_t{from} + count);
  if (begin >= end) return;
  const auto offset = static_cast<uint32_t>(begin - from);
  const auto pixels = static_cast<uint32_t>(end - begin);
  const uint64_t srcBit = static_cast<uint64_t>(begin) * bits;
  if (offset == 0 && srcBit % 8 == 0) {
    // The usual case: the rectangle lies inside the band, and for whole bytes of
    // pixels the cut row is a byte copy.
    const size_t bytes = (size_t{pixels} * bits + 7) / 8;
    std::memcpy(out, row + srcBit / 8, bytes);
    const unsigned tail = (pixels * bits) % 8;
    // Whole bytes were copied, so the last one may carry neighbours from beyond the cut. For 13
    // one-bit pixels, 2 bytes are copied, tail is 5 and the mask keeps the top 5 bits of the
    // second byte.
    if (tail) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF << (8 - tail)));
    return;
  }
  // Reached when the output does not begin at pixel 0 or the first source pixel starts inside a
  // byte; each pixel then has to be shifted into its new position.
  for (uint32_t i = 0; i < pixels; ++i) {
    PutPixel(out, offset + i, bits, GetPixel(row, static_cast<uint32_t>(begin) + i, bits));
  }
}

// The cut rows of one plane (or of a packed band), from `from` to `to`, row by row in
// increasing order: a cut row never reaches the source rows still to be read.
Result CutPlane(const uint8_t* from, uint32_t fromRowBytes, uint32_t width, int32_t column,
                uint8_t* to, uint32_t toRowBytes, uint32_t newWidth, uint16_t rows, unsigned bits) {
  // Each row is built apart from the band because in place the cut row can overlap the source row
  // it comes from, and CutRow clears its output before reading.
  std::unique_ptr<uint8_t[], MemFreer> scratch(static_cast<uint8_t*>(core::MemAlloc(toRowBytes)));
  if (!scratch) return kErrInsufficientMemory;
  for (uint16_t i = 0; i < rows; ++i) {
    CutRow(from + size_t{i} * fromRowBytes, width, column, newWidth, bits, scratch.get(),
           toRowBytes);
    std::memcpy(to + size_t{i} * toRowBytes, scratch.get(), toRowBytes);
  }
  return kOk;
}

// The source header copy the cropped band travels with.
ImageHeader CroppedCopy(const ImageHeader& src, const CropArea& area) {
  ImageHeader copy = src;
  // With the flag left set, the band would still ask for a crop when ConvertRowBlock receives it.
  copy.stageFlags &= static_cast<uint16_t>(~engine::kStageCropRect);
  copy.originX = static_cast<int16_t>(area.left);
  copy.originY = static_cast<int16_t>(area.top);
  copy.width = area.right - area.left;
  copy.height = area.bottom - area.top;
  return copy;
}

// Where the cut band goes: back into the item, or into a new one when it needs more room.
struct CutTarget {
  std::unique_ptr<void, ItemFreer> fresh;
  uint8_t* payload = nullptr;
  size_t bytes = 0;
};

// Rows cut in place must not be longer than the rows they replace, or a cut row would
// overwrite source rows not read yet.
Result ChooseTarget(void* band, bool inPlace, size_t needed, uint16_t operatorWord,
                    CutTarget* target) {
  // The item's whole length counts as room, not just the bytes its present rows fill. Needing no
  // more than that is not enough alone: the caller must also confirm through inPlace that rows do
  // not grow.
  const size_t length = core::OpFileItemLength(band);
  if (inPlace && needed <= length) {
    target->payload = static_cast<uint8_t*>(band);
    target->bytes = length;
    return kOk;
  }
  target->fresh.reset(core::OpFileAllocItem(operatorWord, needed));
  if (!target->fresh) return kErrInsufficientMemory;
  target->payload = static_cast<uint8_t*>(target->fresh.get());
  target->bytes = needed;
  return kOk;
}

Result PassOn(void** band, CutTarget& target, ImageHeader* copy, ImageHeader* dst,
              ColorProcessor* processor) {
  // An empty fresh means the cut was made in the caller's item, so the caller's reference goes on.
  // Otherwise a local reference is passed and *band still points to the uncut item.
  if (!target.fresh) return ConvertRowBlock(band, copy, dst, processor);
  void* cut = target.fresh.get();
  return ConvertRowBlock(&cut, copy, dst, processor);
}

bool IsBandOf(const void* band, uint16_t operatorWord) {
  return band && (core::OpFileItemOperator(band) & core::kOpNumberMask) == operatorWord;
}

}  // namespace

Result CropPlanarBand(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                      ColorProcessor* processor) {
  if (!band || !IsBandOf(*band, core::kOpPlanarBand) || !srcHeader) return kErrInvalidOp;
  auto* payload = static_cast<uint8_t*>(*band);
  PlanarBandHeader header;
  Result r = ReadPlanarBandHeader({payload, core::OpFileItemLength(payload)}, &header);
  if (r) return r;
  const CropArea area = AreaOf(*srcHeader);
  ImageHeader copy = CroppedCopy(*srcHeader, area);
  const auto newWidth = static_cast<uint32_t>(std::max(0, area.right - area.left));
  // Columns must match exactly and the rows must lie within the rectangle; the pixels are then
  // already right and only the header copy differs.
  if (header.x0 == area.left && header.width == newWidth && header.firstRow >= area.top &&
      header.firstRow + header.rows <= area.bottom) {
    return ConvertRowBlock(band, &copy, dstHeader, processor);
  }

  const KeptRows kept = KeepRows(area, header.firstRow, header.rows);
  if (kept.done) copy.done = 1;
  const uint32_t oldRowBytes = PlanarRowBytes(header.width);
  const uint32_t newRowBytes = PlanarRowBytes(static_cast<uint16_t>(newWidth));
  // Kept planes are stored without gaps, each taking kept.rows rows of the new length, so the
  // total shrinks with both the rows and the columns.
  const size_t needed = kBandHeaderBytes + size_t{header.planes} * kept.rows * newRowBytes;
  CutTarget target;
  r = ChooseTarget(payload, newRowBytes <= oldRowBytes, needed, core::kOpPlanarBand, &target);
  if (r) return r;
  const uint8_t* data = payload + kBandHeaderBytes;
  uint8_t* out = target.payload + kBandHeaderBytes;
  // Has meaning only when rows were kept. For an empty result kept.first is 0 and the difference
  // may wrap, but the loop below does not run then.
  const size_t skip = size_t{static_cast<uint32_t>(kept.first - header.firstRow)} * oldRowBytes;
  // Band-relative start of the cut: a rectangle from column 40 over a band from column 32 gives 8,
  // and one from column 20 gives -12, which CutRow turns into 12 leading zero pixels.
  const int32_t column = area.left - header.x0;
  for (uint16_t plane = 0; plane < header.planes && kept.rows; ++plane) {
    // Source planes lie bytesPerPlane apart and the cut planes kept.rows x newRowBytes apart.
    // Going up from plane 0 keeps writes in place behind the data still to be read.
    r = CutPlane(data + size_t{plane} * header.bytesPerPlane + skip, oldRowBytes, header.width,
                 column, out + size_t{plane} * kept.rows * newRowBytes, newRowBytes, newWidth,
                 kept.rows, 1);
    if (r) return r;
  }
  PlanarBandHeader cut = header;
  cut.x0 = static_cast<int16_t>(area.left);
  // An empty band keeps its old first row, because kept.first is just the default 0 then.
  cut.firstRow = static_cast<int16_t>(kept.rows ? kept.first : header.firstRow);
  cut.width = static_cast<uint16_t>(newWidth);
  cut.rows = kept.rows;
  r = WritePlanarBandHeader(cut, {target.payload, target.bytes});
  if (r) return r;
  return PassOn(band, target, &copy, dstHeader, processor);
}

Result CropPackedBand(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                      ColorProcessor* processor) {
  if (!band || !IsBandOf(*band, core::kOpPackedBand) || !srcHeader) return kErrInvalidOp;
  auto* payload = static_cast<uint8_t*>(*band);
  PackedBandHeader header;
  Result r = ReadPackedBandHeader({payload, core::OpFileItemLength(payload)}, &header);
  if (r) return r;
  const CropArea area = AreaOf(*srcHeader);
  ImageHeader copy = CroppedCopy(*srcHeader, area);
  const auto newWidth = static_cast<uint32_t>(std::max(0, area.right - area.left));
  if (header.x0 == area.left && header.width == newWidth && header.firstRow >= area.top &&
      header.firstRow + header.rows <= area.bottom) {
    return ConvertRowBlock(band, &copy, dstHeader, processor);
  }

  const KeptRows kept = KeepRows(area, header.firstRow, header.rows);
  if (kept.done) copy.done = 1;
  // Pixels are moved at the width they occupy in memory, which may be more than the announced
  // depth, so padding bits travel with them.
  const unsigned bits = StorageBits(header.bitsPerPixel);
  const uint32_t oldRowBytes = PackedRowBytes(header.width, header.bitsPerPixel);
  const uint32_t newRowBytes = PackedRowBytes(static_cast<uint16_t>(newWidth), header.bitsPerPixel);
  const size_t needed = kBandHeaderBytes + size_t{kept.rows} * newRowBytes;
  CutTarget target;
  r = ChooseTarget(payload, newRowBytes <= oldRowBytes, needed, core::kOpPackedBand, &target);
  if (r) return r;
  // The guard also keeps the skip below from being computed from the default kept.first of an
  // empty result.
  if (kept.rows) {
    const size_t skip = size_t{static_cast<uint32_t>(kept.first - header.firstRow)} * oldRowBytes;
    r = CutPlane(payload + kBandHeaderBytes + skip, oldRowBytes, header.width,
                 area.left - header.x0, target.payload + kBandHeaderBytes, newRowBytes, newWidth,
                 kept.rows, bits);
    if (r) return r;
  }
  // The depth is carried over unchanged; the crop alters position and size alone.
  PackedBandHeader cut = header;
  cut.x0 = static_cast<int16_t>(area.left);
  cut.firstRow = static_cast<int16_t>(kept.rows ? kept.first : header.firstRow);
  cut.width = static_cast<uint16_t>(newWidth);
  cut.rows = kept.rows;
  r = WritePackedBandHeader(cut, {target.payload, target.bytes});
  if (r) return r;
  return PassOn(band, target, &copy, dstHeader, processor);
}

}  // namespace krpls::raster
