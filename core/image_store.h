// Image store: a memory-mode OpFile (flags 0x4000 | 0x1000) that keeps a raster image
// as plain rows, so that stages which rotate, crop or redraw can reach any row.
//
// Band items written to it (operator 21, and operator 20 for a 1-bit image) are
// unpacked into stored rows: 1-, 4- and 8-bit rows as in the bands, 2-bit rows widened
// to 4 bits, 24-bit rows as 3 bytes per pixel, every row padded to a multiple of 4
// bytes. Reading hands the rows out again as operator 21 items of bandBits (a 2-bit
// store narrows its rows back) of at most itemBytes bytes of rows each. All blocks
// are made when the store is opened; each holds a whole number of rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/opfile.h"
#include "core/result_codes.h"

namespace krpls::core {

struct ImageDescriptor {
  int16_t x0;        // copied into every band item produced
  int16_t firstRow;  // image row of the first stored row
  uint16_t width;
  uint16_t height;
  uint16_t bitsPerPixel;  // 1, 4, 8 or 24
  uint16_t itemBytes;     // largest row data of a produced item
  uint16_t reserved;      // given at opening, never read
  uint16_t rowBytes;      // stored row length
  uint16_t currentRow;    // next row to produce, from firstRow
  uint8_t* rowBuffer;     // MemAlloc, rowBytes
  uint8_t* palette;       // optional MemAlloc block owned by the store, else NULL
  uint32_t rowsPerBlock;  // rows of every block but the last
  uint16_t bandBits;      // depth of the band items handed out: bitsPerPixel, or 2
};

// Stored row length: ceil(width x bits / 32) x 4 for 1, 4 and 8 bits,
// (3 x width + 3) rounded down to a multiple of 4 for 24 bits.
[[nodiscard]] constexpr uint32_t ImageStoreRowBytes(uint32_t width, uint32_t bitsPerPixel) {
  if (bitsPerPixel == 24) return (3 * width + 3) & ~uint32_t{3};
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// Frees the OpFile's blocks and restarts its block count; for an image store also
// sets up the descriptor and makes every block: rowBytes x height + 36 bytes in
// blocks of whole rows. `origin` holds x0 in its low half and firstRow in its high
// half. The depth class maps to bitsPerPixel: 1 -> 1, 2..4 -> 4, 5..8 -> 8, else 24;
// depth class 2 keeps 4-bit rows but hands out 2-bit bands.
// Returns 0, -105 (row buffer), -101 (a block, or more than 4,096 of them), -1007 (a
// block node), -1110 when a row does not fit 65,535 bytes, -1104 when a row number
// would not fit a band's first-row field; the error is also stored.
[[nodiscard]] Result ImageStoreOpen(OpFile* op, uint32_t origin, uint16_t width, uint16_t height,
                                    uint16_t depthClass, uint16_t reserved, uint16_t itemBytes);

// Appends every row of a band item as a stored row (a short item row is completed
// with zeros, a longer one cut to the stored length; 24-bit pixels are packed to 3
// bytes, 2-bit pixels widened to 4 bits in a 4-bit store). Returns the OpFile's
// position, or -1 when an error is pending (-1105 for an item whose rows run past its
// payload, -1105 too for 2-bit rows in a store of another depth).
[[nodiscard]] int64_t ImageStoreWriteRasterItem(OpFile* op, const void* item);

// The same for a band payload of `length` bytes given with its operator word (an item
// that is not a whole block, as OpFileWriteItem takes it).
[[nodiscard]] int64_t ImageStoreWriteRasterBand(OpFile* op, uint16_t operatorWord,
                                                const void* payload, size_t length);

// The next operator 21 item {x0, firstRow + currentRow, width, rows, bandBits, 0, 0}
// holding as many rows as fit itemBytes (at least one), or NULL at the end of the rows
// (currentRow then restarts at 0), without memory or when a row cannot be read.
[[nodiscard]] void* ImageStoreReadItem(OpFile* op);

// Positions at image row `row` (absolute) plus `byteOffset` inside it and makes it the
// next row to produce. 0, or -300 (not stored) when the row is before firstRow (the
// position is then left at the first row), past the last row, or no block holds it.
[[nodiscard]] Result ImageStoreSeekRow(OpFile* op, int32_t row, uint32_t byteOffset);

// Positions at an OpFile position and recomputes currentRow. 0 or -300.
[[nodiscard]] Result ImageStoreSeek(OpFile* op, uint32_t position);

// Copies n bytes from the current position, going on at the next block when the rest
// of the current one is shorter. 0 or -300 (no block left).
[[nodiscard]] Result ImageStoreReadRowData(OpFile* op, void* destination, size_t n);

// Whole rows before the current position; 0 without blocks.
[[nodiscard]] uint32_t ImageStoreRowCount(const OpFile* op);

// Shrinks the block holding endItemPosition to end 4 bytes after it when that is
// smaller. Returns the block's size, or 0 for an OpFile that is not an image store.
[[nodiscard]] int64_t ImageStoreFlushRow(OpFile* op);

// A new image store in *copy with the source's descriptor values (reserved 0), a copy
// of its palette and of every row. The source's position is restored. 0, -1006 (the
// palette), or the source's or the copy's error; *copy is NULL on failure.
[[nodiscard]] Result CloneImageStore(OpFile* source, OpFile** copy);

}  // namespace krpls::core
