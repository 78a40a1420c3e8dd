/*
 * Removes isolated pixels from a picture held in an image store, working in place with a sliding
 * window of three rows. DespeckleImage checks the store and picks a depth, then Despeckler::Run
 * reads each row, widens it to one 32-bit value per pixel, filters the middle row and packs it
 * back to the same place. Unpacking and packing must agree on the bit layout. At depth 0 neither
 * converts anything, so the stored bytes go back as they were read.
 */
#include "raster/stray_pixels.h"

#include <algorithm>
#include <memory>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"

namespace krpls::raster {

namespace {

struct MemFreer {
  void operator()(void* p) const { (void)core::MemFree(p); }
};
template <typename T>
using MemPtr = std::unique_ptr<T[], MemFreer>;

template <typename T>
MemPtr<T> AllocArray(size_t count) {
  return MemPtr<T>(static_cast<T*>(core::MemAlloc(std::max<size_t>(1, count) * sizeof(T))));
}

bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileMemory) && (op->flags & core::kOpFileImageStore) &&
         op->descriptor;
}

// The depth the rows are filtered at, or 0 to pass them unchanged. Pictures of 1, 4, 8
// and 24 bits are filtered; the values are unpacked by the store's own row layout (a
// 4-bit picture may sit in an 8-bit store), so unpacking never reads past a stored row.
unsigned FilterDepth(const engine::ImageHeader& header, const core::ImageDescriptor& store) {
  const unsigned bits = header.bitsPerPixel;
  if (bits == 24) return store.bitsPerPixel == 24 ? 24 : 0;
  if (bits == 1 || bits == 4 || bits == 8) return store.bitsPerPixel <= 8 ? store.bitsPerPixel : 0;
  return 0;
}

// One stored row and its values.
struct Row {
  MemPtr<uint8_t> stored;
  MemPtr<uint32_t> values;
};

// Borrows the OpFile and keeps a reference to its descriptor, so both must outlive the object.
// Allocate has to succeed before Run, which uses the row buffers unchecked.
class Despeckler {
 public:
  Despeckler(core::OpFile* op, unsigned bits)
      : op_(op), store_(*op->descriptor), bits_(bits), width_(store_.width) {}

  Result Allocate() {
    for (Row& row : rows_) {
      row.stored = AllocArray<uint8_t>(store_.rowBytes);
      row.values = AllocArray<uint32_t>(width_);
      if (!row.stored || !row.values) return kErrInsufficientMemory;
    }
    return kOk;
  }

  Result Read(uint32_t index, Row& row) {
    Result r = core::ImageStoreSeekRow(op_, store_.firstRow + static_cast<int32_t>(index), 0);
    if (!r) r = core::ImageStoreReadRowData(op_, row.stored.get(), store_.rowBytes);
    if (!r) UnpackDespeckleRow(row.values.get(), row.stored.get(), bits_, width_);
    return r;
  }

  Result Write(uint32_t index, Row& row) {
    PackDespeckleRow(row.values.get(), row.stored.get(), bits_, width_);
    // Reading moved the store's position on to a later row, so it must be set back before the
    // write.
    Result r = core::ImageStoreSeekRow(op_, store_.firstRow + static_cast<int32_t>(index), 0);
    if (r) return r;
    if (core::OpFileWriteRaw(op_, row.stored.get(), store_.rowBytes) < 0) {
      // A negative result with no recorded error still becomes kErrImageStore, so a failed write
      // never looks like success.
      r = core::OpFileGetError(op_);
      return r ? r : kErrImageStore;
    }
    return kOk;
  }

  // Changes are made in place: a pixel's left neighbour may already be replaced.
  void Filter(const Row& above, Row& current, const Row& below) const {
    const uint32_t* a = above.values.get();
    uint32_t* c = current.values.get();
    const uint32_t* b = below.values.get();
    // The test x + 1 < width_ leaves out both edge columns and holds for no x when the width is
    // below 3, where width_ - 1 could wrap at 0.
    for (uint32_t x = 1; x + 1 < width_; ++x) {
      const uint32_t v = c[x];
      if (v == a[x - 1] || v == a[x] || v == a[x + 1] || v == c[x - 1] || v == c[x + 1] ||
          v == b[x - 1] || v == b[x] || v == b[x + 1]) {
        continue;
      }
      c[x] = MostFrequentNeighbor(a + x, c + x, b + x);
    }
  }

  Result Run(const engine::ImageHeader& header) {
    const uint32_t height = store_.height;
    Row* above = &rows_[0];
    Row* current = &rows_[1];
    Row* below = &rows_[2];
    // Run needs at least three rows, which DespeckleImage checks, as the first three are read
    // before the loop tests the height.
    Result r = Read(0, *above);
    if (!r) r = Read(1, *current);
    if (!r) r = Read(2, *below);
    for (uint32_t row = 1; !r && row + 1 < height; ++row) {
      Filter(*above, *current, *below);
      // A stop request is honoured before the write, so the row just filtered stays as stored
      // while earlier rows keep their changes.
      if (header.progress && header.progress(header.status)) return kErrUserAbort;
      r = Write(row, *current);
      // The buffers rotate by pointer: the filtered row becomes the one above, so its replacements
      // count for the next row, and the old top buffer is refilled. With 4 rows, the pass for row
      // 1 reads row 3 and the pass for row 2 reads nothing.
      std::swap(above, current);
      std::swap(current, below);
      if (!r && row + 2 < height) r = Read(row + 2, *below);
    }
    if (r) return r;
    (void)core::ImageStoreSeekRow(op_, store_.firstRow + static_cast<int32_t>(height), 0);
    return kOk;
  }

 private:
  core::OpFile* op_;
  const core::ImageDescriptor& store_;
  unsigned bits_;
  uint32_t width_;
  Row rows_[3];
};

}  // namespace

Result DespeckleImage(engine::ImageHeader* header) {
  if (!header || !IsImageStore(header->opFile)) return kErrInternal;
  core::OpFile* op = header->opFile;
  Despeckler despeckler(op, FilterDepth(*header, *op->descriptor));
  // Allocation comes before the height test, so even a picture of one or two rows can return the
  // memory error.
  if (Result r = despeckler.Allocate()) return r;
  if (op->descriptor->height < 3) return kOk;
  return despeckler.Run(*header);
}

void UnpackDespeckleRow(uint32_t* values, const uint8_t* row, unsigned bitsPerPixel,
                        uint32_t width) {
  switch (bitsPerPixel) {
    case 1:
      // Pixel 9, for instance, is in byte 1 at shift 6.
      for (uint32_t x = 0; x < width; ++x) values[x] = (row[x / 8] >> (7 - x % 8)) & 1;
      break;
    case 4:
      for (uint32_t x = 0; x < width; ++x)
        values[x] = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
      break;
    case 8:
      for (uint32_t x = 0; x < width; ++x) values[x] = row[x];
      break;
    case 24:
      for (uint32_t x = 0; x < width; ++x, row += 3) {
        values[x] = row[0] | (uint32_t{row[1]} << 8) | (uint32_t{row[2]} << 16);
      }
      break;
    default:
      break;
  }
}

void PackDespeckleRow(const uint32_t* values, uint8_t* row, unsigned bitsPerPixel, uint32_t width) {
  switch (bitsPerPixel) {
    case 1:
      // The bits are ORed in below, so the old row content must be cleared first.
      std::fill_n(row, (width + 7) / 8, uint8_t{0});
      for (uint32_t x = 0; x < width; ++x) {
        row[x / 8] = static_cast<uint8_t>(row[x / 8] | ((values[x] & 1) << (7 - x % 8)));
      }
      break;
    case 4:
      std::fill_n(row, (width + 1) / 2, uint8_t{0});
      for (uint32_t x = 0; x < width; ++x) {
        row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((values[x] & 0x0F) << ((x & 1) ? 0 : 4)));
      }
      break;
    case 8:
      for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(values[x]);
      break;
    case 24:
      for (uint32_t x = 0; x < width; ++x, row += 3) {
        row[0] = static_cast<uint8_t>(values[x]);
        row[1] = static_cast<uint8_t>(values[x] >> 8);
        row[2] = static_cast<uint8_t>(values[x] >> 16);
      }
      break;
    default:
      break;
  }
}

uint32_t MostFrequentNeighbor(const uint32_t* above, const uint32_t* current,
                              const uint32_t* below) {
  const uint32_t neighbours[8] = {above[-1],  above[0],  above[1], current[-1],
                                  current[1], below[-1], below[0], below[1]};
  uint32_t values[8];
  uint8_t counts[8];
  int used = 0;
  for (uint32_t value : neighbours) {
    int slot = 0;
    while (slot < used && values[slot] != value) ++slot;
    if (slot == used) {
      values[used] = value;
      counts[used++] = 0;
    }
    ++counts[slot];
  }
  if (used == 8) return current[0];
  int best = 0;
  // Strictly greater keeps the value met first on a tie: 5, 5, 7, 7, 7, 9, 9, 9 gives counts 2, 3,
  // 3 and the result is 7.
  for (int slot = 1; slot < used; ++slot) {
    if (counts[slot] > counts[best]) best = slot;
  }
  return values[best];
}

}  // namespace krpls::raster
