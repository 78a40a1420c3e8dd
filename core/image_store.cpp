// Image store: raster rows in the blocks of a memory-mode OpFile, reached by row number.
// Band items are unpacked into stored rows and produced again from them.
#include "core/image_store.h"

#include <algorithm>
#include <cstring>

#include "core/list.h"
#include "core/memory.h"
#include "core/vmem.h"

namespace krpls::core {

namespace {

// Band item header, little-endian: x0 i16, first row i16, width u16, rows u16, then
// bits per pixel (packed bands, one byte) or planes (planar bands).
constexpr size_t kBandX0 = 0;
// The first-row field is written for readers of produced items; when a band is stored, neither it
// nor x0 is looked at.
constexpr size_t kBandFirstRow = 2;
constexpr size_t kBandWidth = 4;
constexpr size_t kBandRows = 6;
constexpr size_t kBandBits = 8;
// Rows start at byte 12; the code here neither reads nor writes bytes 9 to 11 of the header.
constexpr size_t kBandHeaderBytes = 12;

// Room after the rows for the end item that ends the image.
constexpr uint64_t kStoreSlackBytes = 36;

// Assembling the value from single bytes works at any alignment and on any host byte order.
uint16_t GetU16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}
void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// Packed storage depth of a bits-per-pixel byte: 1, 2, 4, 8, 16 or 32.
uint32_t StorageBits(uint32_t bits) {
  if (bits == 1 || bits == 2) return bits;
  if (bits == 3 || bits == 4) return 4;
  if (bits >= 5 && bits <= 8) return 8;
  if (bits >= 9 && bits <= 16) return 16;
  // Everything else, 0 and 24 included, counts as 32: a 24-bit pixel travels in four bytes.
  return 32;
}

// Band row length: rows are padded to 16-bit words.
uint32_t BandRowBytes(uint32_t width, uint32_t storageBits) {
  // At 1 bit, width 10 gives 25 / 8 = 3, rounded down to 2 bytes; width 17 gives 32 / 8 = 4 bytes.
  return ((width * storageBits + 15) / 8) & ~uint32_t{1};
}

// Class 0 and classes above 8 fall through to 24 bits.
uint16_t BitsOfDepthClass(uint16_t depthClass) {
  if (depthClass == 1) return 1;
  if (depthClass >= 2 && depthClass <= 4) return 4;
  if (depthClass >= 5 && depthClass <= 8) return 8;
  return 24;
}

// Gives 2 only for a 4-bit store opened with depth class 2. The result also works as a depth
// class, which CloneImageStore relies on: 2 leads back to 4-bit rows with 2-bit bands.
uint32_t ProducedBits(const ImageDescriptor& d) {
  return d.bandBits == 2 && d.bitsPerPixel == 4 ? 2 : d.bitsPerPixel;
}

bool IsStore(const OpFile* op) {
  return op && (op->flags & kOpFileMemory) && (op->flags & kOpFileImageStore) && op->descriptor;
}

// Stores the code in the OpFile and hands it back, so a caller can record and return an error in
// one statement.
Result Fail(OpFile* op, Result code) {
  (void)OpFileSetError(op, code);
  return code;
}

// Item row length of a produced item: for 24 bits the 4-byte pixels are counted as
// rowBytes x 4 / 3, which may exceed the 4 x width bytes they take.
uint32_t ProducedRowLength(const ImageDescriptor& d) {
  // For width 5 the stored row is 16 bytes, so this gives 21 while the pixels take 20.
  if (d.bitsPerPixel == 24) return uint32_t{d.rowBytes} * 4 / 3;
  return BandRowBytes(d.width, ProducedBits(d));
}

// Four 2-bit pixels of a byte as four nibbles of two bytes, and back.
void WidenPixels2(uint8_t* out, const uint8_t* in, size_t inBytes) {
  // The leftmost pixel sits in the top bits: 0x1B, pixels 0 1 2 3, becomes 0x01 0x23. Pixel values
  // stay the same, so the same palette entries apply.
  for (size_t i = 0; i < inBytes; ++i, out += 2) {
    const uint8_t b = in[i];
    out[0] = static_cast<uint8_t>(((b >> 6) & 3) << 4 | ((b >> 4) & 3));
    out[1] = static_cast<uint8_t>(((b >> 2) & 3) << 4 | (b & 3));
  }
}

// Takes the low two bits of each nibble, so 0x01 0x23 becomes 0x1B again. The count is of output
// bytes; twice as many are read.
void NarrowPixels2(uint8_t* out, const uint8_t* in, size_t outBytes) {
  for (size_t i = 0; i < outBytes; ++i, in += 2) {
    out[i] = static_cast<uint8_t>(((in[0] >> 4) & 3) << 6 | (in[0] & 3) << 4 |
                                  ((in[1] >> 4) & 3) << 2 | (in[1] & 3));
  }
}

void PackPixels24(uint8_t* out, const uint8_t* in, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, out += 3, in += 4) std::memcpy(out, in, 3);
}

void ExpandPixels24(uint8_t* out, const uint8_t* in, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, out += 4, in += 3) {
    std::memcpy(out, in, 3);
    // The fourth byte is not stored, so it comes back as 0 whatever the written band held there.
    out[3] = 0;
  }
}

// Splits the total into full blocks and a shorter last one: 1036 bytes in blocks of 400 give 400,
// 400 and 236. blockBytes must not be 0. The limit is checked before anything is made, but a
// failing append leaves the earlier blocks for the caller to free.
Result MakeBlocks(OpFile* op, uint64_t total, uint32_t blockBytes) {
  const uint64_t count = (total + blockBytes - 1) / blockBytes;
  if (count > kOpMaxBlocks) return kErrVirtualMemory;
  for (uint64_t left = total; left > 0;) {
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(blockBytes, left));
    BlockNode* block = nullptr;
    Result r = OpFileAppendBlock(op, size, &block);
    if (r) return r;
    left -= size;
  }
  return kOk;
}

}  // namespace

Result ImageStoreOpen(OpFile* op, uint32_t origin, uint16_t width, uint16_t height,
                      uint16_t depthClass, uint16_t reserved, uint16_t itemBytes) {
  // This comes before the store check, so an OpFile that is no image store is emptied too and
  // still gets kOk.
  OpFileFreeBlocks(op);
  if (!IsStore(op)) return kOk;
  ImageDescriptor& d = *op->descriptor;
  // Both halves are signed: origin 0xFFF60005 means x0 = 5 and first row -10.
  const auto x0 = static_cast<int16_t>(origin & 0xFFFF);
  const auto firstRow = static_cast<int16_t>(origin >> 16);
  const uint16_t bits = BitsOfDepthClass(depthClass);
  const uint32_t rowBytes = ImageStoreRowBytes(width, bits);
  // Rows travel in band items, whose lengths and row numbers are 16 bits.
  if (rowBytes > kOpItemMaxPayload) return Fail(op, kErrImageTooWide);
  // Width 0 would make rowBytes 0, the divisor of rowsPerBlock below. The sum may reach 32768
  // because the last row number is one less, 32767. Height 0 is accepted and leaves only the
  // slack.
  if (width == 0 || int32_t{firstRow} + height > 32768) return Fail(op, kErrValueOutOfBounds);

  (void)MemFreeAndClear(&d.rowBuffer);
  // The descriptor changes only after the checks above, so a refused size leaves its old values,
  // though the old blocks are gone.
  d.x0 = x0;
  d.firstRow = firstRow;
  d.width = width;
  d.height = height;
  d.bitsPerPixel = bits;
  d.bandBits = depthClass == 2 ? 2 : bits;
  d.itemBytes = itemBytes;
  d.reserved = reserved;
  d.rowBytes = static_cast<uint16_t>(rowBytes);
  d.currentRow = 0;
  // Blocks hold whole rows so that a row is found by division alone. Capacity 1000 with 300-byte
  // rows gives 3 rows, hence 900-byte blocks; a row longer than the capacity gets a block to
  // itself.
  d.rowsPerBlock = std::max<uint32_t>(1, op->blockCapacity / rowBytes);
  d.rowBuffer = static_cast<uint8_t*>(MemAlloc(rowBytes));
  if (!d.rowBuffer) return Fail(op, kErrNoMemoryBlock);

  // When the rows fill their blocks exactly, the slack spills into a further block.
  const uint64_t total = uint64_t{rowBytes} * height + kStoreSlackBytes;
  Result r = MakeBlocks(op, total, d.rowsPerBlock * rowBytes);
  if (r) {
    // Drops the blocks made before the failure, so a failed open leaves none behind.
    OpFileFreeBlocks(op);
    return Fail(op, r);
  }
  op->currentBlock = static_cast<BlockNode*>(ListHead(op->blocks));
  return kOk;
}

int64_t ImageStoreWriteRasterItem(OpFile* op, const void* item) {
  if (!item) return kOpWriteFailed;
  return ImageStoreWriteRasterBand(op, OpFileItemOperator(item), item, OpFileItemLength(item));
}

// Rows go to the OpFile's current position, one after another, whatever first row the band names.
// Bands must therefore arrive in row order, or the caller must seek before writing.
int64_t ImageStoreWriteRasterBand(OpFile* op, uint16_t operatorWord, const void* band,
                                  size_t length) {
  if (!IsStore(op) || op->error) return kOpWriteFailed;
  ImageDescriptor& d = *op->descriptor;
  const auto* payload = static_cast<const uint8_t*>(band);
  if (!payload || length < kBandHeaderBytes) {
    (void)Fail(op, kErrInvalidOp);
    return kOpWriteFailed;
  }
  const bool planar = (operatorWord & kOpNumberMask) == kOpPlanarBand;
  const uint32_t width = GetU16(payload + kBandWidth);
  const uint32_t rows = GetU16(payload + kBandRows);
  // A 1-bit planar band has the rows of a 1-bit packed band.
  const uint32_t itemBits = planar ? 1 : StorageBits(payload[kBandBits]);
  const uint32_t itemRowBytes = BandRowBytes(width, itemBits);
  // The product is taken in 64 bits because 65,535 rows of up to 262,140 bytes overflow 32.
  // Testing it before the loop means that a short item stores no row at all.
  if (kBandHeaderBytes + uint64_t{rows} * itemRowBytes > length) {
    (void)Fail(op, kErrInvalidOp);
    return kOpWriteFailed;
  }
  // 2-bit rows are kept as 4-bit rows; no other store can hold them.
  const bool widen = itemBits == 2;
  if (widen && d.bitsPerPixel != 4) {
    (void)Fail(op, kErrInvalidOp);
    return kOpWriteFailed;
  }

  const uint8_t* row = payload + kBandHeaderBytes;
  for (uint32_t i = 0; i < rows; ++i, row += itemRowBytes) {
    const uint8_t* stored = row;
    if (d.bitsPerPixel == 24) {
      // The last bound keeps the copy inside an item row of smaller depth: 100 pixels at 8 bits
      // are 100 bytes, read as at most 25 pixels.
      const size_t pixels = std::min<size_t>({d.width, width, itemRowBytes / 4});
      PackPixels24(d.rowBuffer, row, pixels);
      // rowBuffer still holds the row before, so the rest has to be cleared.
      std::memset(d.rowBuffer + pixels * 3, 0, d.rowBytes - pixels * 3);
      stored = d.rowBuffer;
    } else if (widen) {
      // Each input byte makes two stored bytes, hence half of rowBytes. At width 5 an item row of
      // 2 bytes fills the 4-byte stored row.
      const size_t inBytes = std::min<size_t>(itemRowBytes, d.rowBytes / 2);
      WidenPixels2(d.rowBuffer, row, inBytes);
      std::memset(d.rowBuffer + inBytes * 2, 0, d.rowBytes - inBytes * 2);
      stored = d.rowBuffer;
    } else if (itemRowBytes < d.rowBytes) {
      // Item rows are padded to 16 bits, stored rows to 32: the rest is padding.
      std::memcpy(d.rowBuffer, row, itemRowBytes);
      std::memset(d.rowBuffer + itemRowBytes, 0, d.rowBytes - itemRowBytes);
      stored = d.rowBuffer;
    }
    // An item row at least as long as a stored row is written straight from the payload, cut at
    // rowBytes. When a write fails, the rows before it are not taken back.
    if (OpFileWriteRaw(op, stored, d.rowBytes) < 0) return kOpWriteFailed;
  }
  return op->position;
}

// Row data comes from the OpFile's position, while currentRow only supplies the row number and how
// many rows remain. The two must agree before the call; ImageStoreSeekRow sets both.
void* ImageStoreReadItem(OpFile* op) {
  if (!IsStore(op)) return nullptr;
  ImageDescriptor& d = *op->descriptor;
  const uint32_t rowLength = ProducedRowLength(d);
  // 24-bit rows follow each other at 4 x width, not at rowLength, so the surplus gathers at the
  // item's end: two rows of width 5 use 40 of 42 bytes.
  const uint32_t rowStep = d.bitsPerPixel == 24 ? uint32_t{d.width} * 4 : rowLength;
  uint32_t rows = 0;
  if (rowLength) {
    // The payload, header included, must fit the 16-bit item length; an item size below
    // one row still gives items of one row.
    const uint32_t room = kOpItemMaxPayload - kBandHeaderBytes;
    // With 300-byte rows, itemBytes 1000 gives 3 rows, and itemBytes 200 gives 0, raised to 1
    // below.
    rows = std::min<uint32_t>(d.itemBytes, room) / rowLength;
    if (rows == 0 && d.itemBytes > 0 && rowLength <= room) rows = 1;
  }
  rows = std::min<uint32_t>(rows, d.currentRow < d.height ? d.height - d.currentRow : 0);
  // Also reached when itemBytes is 0 or a row is too long for an item. Only currentRow restarts;
  // the position stays, so another pass needs a seek first.
  if (rows == 0) {
    d.currentRow = 0;
    return nullptr;
  }

  auto* item = static_cast<uint8_t*>(
      OpFileAllocItem(kOpPackedBand, size_t{rows} * rowLength + kBandHeaderBytes));
  if (!item) {
    (void)OpFileSetError(op, kErrNoMemoryBlock);
    return nullptr;
  }
  PutU16(item + kBandX0, static_cast<uint16_t>(d.x0));
  // The sum fits 16 signed bits because of the check in ImageStoreOpen. First row -10 with
  // currentRow 4 is written as -6, 0xFFFA.
  PutU16(item + kBandFirstRow, static_cast<uint16_t>(d.firstRow + d.currentRow));
  PutU16(item + kBandWidth, d.width);
  PutU16(item + kBandRows, static_cast<uint16_t>(rows));
  item[kBandBits] = static_cast<uint8_t>(ProducedBits(d));

  uint8_t* out = item + kBandHeaderBytes;
  for (uint32_t i = 0; i < rows; ++i, out += rowStep) {
    // On failure currentRow keeps its value, while the position may already have passed some rows.
    if (ImageStoreReadRowData(op, d.rowBuffer, d.rowBytes) != kOk) {
      (void)OpFileFreeItem(item);
      return nullptr;
    }
    if (d.bitsPerPixel == 24) {
      ExpandPixels24(out, d.rowBuffer, d.width);
    } else if (ProducedBits(d) == 2) {
      // Reads 2 x rowLength bytes, which is exactly one stored row, since 2-bit rows are padded to
      // 8 pixels in both forms.
      NarrowPixels2(out, d.rowBuffer, rowLength);
    } else {
      // Leaves out the extra stored padding: a 1-bit row of width 10 is stored in 4 bytes and
      // handed out in 2.
      std::memcpy(out, d.rowBuffer, rowLength);
    }
  }
  d.currentRow = static_cast<uint16_t>(d.currentRow + rows);
  return item;
}

// Finds the block by division: with 3 rows of 300 bytes per block, index 7 is block 2, offset 300.
// Failures are returned but not stored in the OpFile.
Result ImageStoreSeekRow(OpFile* op, int32_t row, uint32_t byteOffset) {
  if (!IsStore(op) || !op->blocks || !ListHead(op->blocks)) return kErrImageStore;
  // A seek: a later OpFileSeek must not drop an end item into the row found here.
  op->lastWasWrite = 0;
  ImageDescriptor& d = *op->descriptor;
  auto* first = static_cast<BlockNode*>(ListHead(op->blocks));
  if (row < d.firstRow) {
    first->offset = 0;
    op->currentBlock = first;
    op->position = 0;
    d.currentRow = 0;
    return kErrImageStore;
  }
  const auto index = static_cast<uint32_t>(row - d.firstRow);
  // An index equal to height is allowed: it is the place just after the last row, where the end
  // item goes.
  if (index > d.height || d.rowsPerBlock == 0) return kErrImageStore;
  BlockNode* block = OpFileFindBlock(op, index / d.rowsPerBlock);
  const uint64_t offset = uint64_t{index % d.rowsPerBlock} * d.rowBytes + byteOffset;
  // Only the block's end limits byteOffset, so it may reach into later rows of the same block.
  if (!block || offset > block->size) return kErrImageStore;
  block->offset = static_cast<uint32_t>(offset);
  op->currentBlock = block;
  // The block's offset, currentBlock and position describe one place and have to change together.
  op->position = (uint32_t{block->number} << kOpBlockShift) | block->offset;
  d.currentRow = static_cast<uint16_t>(index);
  return kOk;
}

Result ImageStoreSeek(OpFile* op, uint32_t position) {
  if (!IsStore(op)) return kErrImageStore;
  BlockNode* block = OpFileFindBlock(op, position >> kOpBlockShift);
  const uint32_t offset = position & kOpOffsetMask;
  if (!block || offset > block->size) return Fail(op, kErrImageStore);
  block->offset = offset;
  op->currentBlock = block;
  op->position = position;
  // ImageStoreRowCount works from the position and block just set, so this comes last. The cap
  // matters because the slack can count as rows: at 4 bytes per row, 36 bytes look like 9.
  op->descriptor->currentRow =
      static_cast<uint16_t>(std::min<uint32_t>(ImageStoreRowCount(op), op->descriptor->height));
  return kOk;
}

Result ImageStoreReadRowData(OpFile* op, void* destination, size_t n) {
  op->lastWasWrite = 0;
  BlockNode* block = OpFileSyncBlock(op);
  if (!block) return Fail(op, kErrImageStore);
  // A read is served from one block: a remainder that is too short is skipped, not joined to the
  // next block. Row reads lose nothing by this, as no row crosses a block.
  if (uint64_t{block->offset} + n > block->size) {
    block = static_cast<BlockNode*>(ListNext(block));
    if (!block || n > block->size) return Fail(op, kErrImageStore);
    // The next block may keep an offset from earlier use, so reading restarts at its beginning.
    block->offset = 0;
    op->currentBlock = block;
  }
  Result r = OpFileReadBlock(block, block->offset, destination, n);
  if (r) return Fail(op, r);
  block->offset += static_cast<uint32_t>(n);
  op->position = (uint32_t{block->number} << kOpBlockShift) | block->offset;
  return kOk;
}

uint32_t ImageStoreRowCount(const OpFile* op) {
  if (!IsStore(op) || !op->currentBlock || op->descriptor->rowBytes == 0) return 0;
  const ImageDescriptor& d = *op->descriptor;
  // With 3 rows of 300 bytes per block, block 2 at offset 450 gives 6 + 1 = 7; the partly passed
  // row is not counted.
  return (op->position >> kOpBlockShift) * d.rowsPerBlock +
         (op->position & kOpOffsetMask) / d.rowBytes;
}

int64_t ImageStoreFlushRow(OpFile* op) {
  if (!IsStore(op)) return 0;
  BlockNode* block = OpFileFindBlock(op, op->endItemPosition >> kOpBlockShift);
  if (!block) return 0;
  const uint32_t size = (op->endItemPosition & kOpOffsetMask) + kOpItemHeaderBytes;
  if (size < block->size) {
    if (!VmReAlloc(block->handle, size)) {
      (void)Fail(op, kErrVirtualMemory);
      return 0;
    }
    // The size changes only after the reallocation worked, and the offset is then pulled back so
    // that it stays within the block.
    block->size = size;
    if (block->offset > size) block->offset = size;
  }
  return block->size;
}

Result CloneImageStore(OpFile* source, OpFile** copy) {
  *copy = nullptr;
  if (!IsStore(source)) return kErrImageStore;
  const ImageDescriptor& from = *source->descriptor;
  OpFile* op = nullptr;
  Result r = OpFileOpen(&op, kOpFileMemory | kOpFileImageStore);
  if (r) return r;
  // Must be set before ImageStoreOpen, which derives rowsPerBlock from it.
  op->blockCapacity = source->blockCapacity;
  // Going through uint16_t stops a negative x0 from spreading its sign into the row half: x0 -1
  // and first row 2 give 0x0002FFFF.
  const uint32_t origin =
      static_cast<uint16_t>(from.x0) | (uint32_t{static_cast<uint16_t>(from.firstRow)} << 16);
  r = ImageStoreOpen(op, origin, from.width, from.height, ProducedBits(from), 0, from.itemBytes);
  ImageDescriptor& to = *op->descriptor;
  if (!r && from.palette) {
    // The descriptor keeps no palette length, so the allocator is asked for the block's size.
    const size_t paletteBytes = MemUsableSize(from.palette);
    to.palette = static_cast<uint8_t*>(MemAlloc(paletteBytes));
    if (to.palette) {
      std::memcpy(to.palette, from.palette, paletteBytes);
    } else {
      r = kErrOutOfMemory;
    }
  }

  const uint32_t savedPosition = source->position;
  const uint16_t savedRow = from.currentRow;
  const uint16_t savedLastWasWrite = source->lastWasWrite;
  // Each row passes through the copy's rowBuffer, which fits because equal width and depth give
  // equal rowBytes. The first error ends the loop, and the source's saved values are put back
  // either way.
  for (int32_t i = 0; !r && i < from.height; ++i) {
    const int32_t row = from.firstRow + i;
    r = ImageStoreSeekRow(source, row, 0);
    if (!r) r = ImageStoreReadRowData(source, to.rowBuffer, to.rowBytes);
    if (!r) r = ImageStoreSeekRow(op, row, 0);
    if (!r && OpFileWriteRaw(op, to.rowBuffer, to.rowBytes) < 0) r = OpFileGetError(op);
  }
  source->position = savedPosition;
  source->descriptor->currentRow = savedRow;
  source->lastWasWrite = savedLastWasWrite;

  // The copy ends its rows with an end item and starts at its first row.
  if (!r) r = OpFileSeek(op, 0);
  if (!r) r = OpFileGetError(source);
  if (!r) r = OpFileGetError(op);
  if (r) {
    (void)OpFileClose(op);
    return r;
  }
  *copy = op;
  return kOk;
}

}  // namespace krpls::core
