#include "core/image_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/vmem.h"
#include "tests/kit/filter_kit.h"

namespace krpls::core {
namespace {

struct OpFileCloser {
  void operator()(OpFile* op) const { EXPECT_EQ(OpFileClose(op), kOk); }
};
using OpFilePtr = std::unique_ptr<OpFile, OpFileCloser>;

struct ItemFreer {
  void operator()(void* payload) const { EXPECT_EQ(OpFileFreeItem(payload), kOk); }
};
using ItemPtr = std::unique_ptr<void, ItemFreer>;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Band row length at storage depth s: padded to 16 bits.
size_t BandRow(size_t width, size_t s) {
  return ((width * s + 15) / 8) & ~size_t{1};
}

// A band item whose rows hold distinct bytes (for 32-bit storage, pixels B, G, R, 0).
ItemPtr Band(uint16_t op, uint16_t width, uint16_t rows, uint8_t bits, size_t s, uint8_t seed = 1) {
  const size_t rowLength = BandRow(width, s);
  auto* item = static_cast<uint8_t*>(OpFileAllocItem(op, 12 + rows * rowLength));
  item[4] = static_cast<uint8_t>(width);
  item[5] = static_cast<uint8_t>(width >> 8);
  item[6] = static_cast<uint8_t>(rows);
  item[8] = bits;
  if (op == kOpPlanarBand) item[8] = 1;  // one plane
  for (size_t i = 0; i < rows * rowLength; ++i) {
    item[12 + i] = (s == 32 && i % 4 == 3) ? 0 : static_cast<uint8_t>(seed + i * 13);
  }
  return ItemPtr(item);
}

const uint8_t* Row(const void* item, size_t row, size_t step) {
  return static_cast<const uint8_t*>(item) + 12 + row * step;
}

class ImageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)VmSetTempPath(dir_.path().c_str());
    ASSERT_EQ(VmInit(), kOk);
  }
  void TearDown() override {
    (void)VmShutdown();
    (void)VmSetTempPath(nullptr);
  }

  // An image store; blockCapacity 0 keeps the usual block size.
  OpFilePtr Store(uint16_t depthClass, uint16_t width, uint16_t height, uint16_t itemBytes,
                  int16_t firstRow = 0, uint32_t blockCapacity = 0, int16_t x0 = 0) {
    OpFile* op = nullptr;
    EXPECT_EQ(OpFileOpen(&op, kOpFileMemory | kOpFileImageStore), kOk);
    if (!op) return nullptr;
    if (blockCapacity) op->blockCapacity = blockCapacity;
    const uint32_t origin =
        static_cast<uint16_t>(x0) | (uint32_t{static_cast<uint16_t>(firstRow)} << 16);
    EXPECT_EQ(ImageStoreOpen(op, origin, width, height, depthClass, 5, itemBytes), kOk);
    return OpFilePtr(op);
  }

  testkit::TempDir dir_{"imgstore_"};
};

TEST_F(ImageStoreTest, RowsAreStoredPaddedAndProducedAsBands) {
  struct Case {
    uint16_t depthClass;
    uint16_t width;
    size_t storageBits;  // of the band written
    uint16_t rowBytes;   // stored row
    size_t itemRow;      // counted per row in the produced item
    size_t usedBytes;    // of a stored row
  };
  const Case cases[] = {
      {1, 100, 1, 16, 14, 14},  // item rows are padded to 16 bits only
      {24, 3, 32, 12, 16, 9},   // 3 bytes per stored pixel, 4 per item pixel
      {3, 5, 4, 4, 4, 4},      {8, 5, 8, 8, 6, 6}, {16, 2, 32, 8, 10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depthClass * 1000 + c.width);
    OpFilePtr op = Store(c.depthClass, c.width, 3, 1000);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->descriptor->rowBytes, c.rowBytes);
    ItemPtr band =
        Band(kOpPackedBand, c.width, 3, static_cast<uint8_t>(c.storageBits), c.storageBits);
    const size_t step = BandRow(c.width, c.storageBits);
    ASSERT_EQ(OpFileWriteBuiltItem(op.get(), band.get()), 3 * c.rowBytes);

    // The stored row ends in zeros, not in the bytes of the item's next row.
    std::vector<uint8_t> stored(c.rowBytes);
    ASSERT_EQ(ImageStoreSeekRow(op.get(), 0, 0), kOk);
    ASSERT_EQ(ImageStoreReadRowData(op.get(), stored.data(), stored.size()), kOk);
    for (size_t i = c.usedBytes; i < stored.size(); ++i) EXPECT_EQ(stored[i], 0) << i;

    ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
    ItemPtr item(OpFileReadItem(op.get()));
    ASSERT_TRUE(item);
    EXPECT_EQ(OpFileItemOperator(item.get()), kOpPackedBand);
    EXPECT_EQ(OpFileItemLength(item.get()), 3 * c.itemRow + 12);
    const auto* header = static_cast<const uint8_t*>(item.get());
    EXPECT_EQ(U16(header + 4), c.width);
    EXPECT_EQ(U16(header + 6), 3);
    EXPECT_EQ(header[8], op->descriptor->bitsPerPixel);
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(std::memcmp(Row(item.get(), r, step), Row(band.get(), r, step), step), 0) << r;
    }
    EXPECT_EQ(OpFileReadItem(op.get()), nullptr);
    EXPECT_EQ(OpFileGetError(op.get()), kOk);
  }
}

TEST_F(ImageStoreTest, ItemsHoldWhatFitsAndPassesRepeat) {
  OpFilePtr op = Store(1, 100, 5, 30, /*firstRow=*/10, 0, /*x0=*/-3);
  ItemPtr band = Band(kOpPackedBand, 100, 5, 1, 1);
  ASSERT_GE(OpFileWriteBuiltItem(op.get(), band.get()), 0);

  std::vector<std::vector<uint8_t>> passes[2];
  for (auto& pass : passes) {
    ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
    while (void* payload = OpFileReadItem(op.get())) {
      ItemPtr item(payload);
      const auto* bytes = static_cast<const uint8_t*>(payload);
      pass.emplace_back(bytes, bytes + OpFileItemLength(payload));
    }
    EXPECT_EQ(OpFileGetError(op.get()), kOk);
  }
  ASSERT_EQ(passes[0].size(), 3u);
  EXPECT_EQ(passes[0], passes[1]);
  const uint16_t rows[] = {2, 2, 1};
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* header = passes[0][i].data();
    EXPECT_EQ(static_cast<int16_t>(U16(header)), -3);
    EXPECT_EQ(U16(header + 2), 10 + 2 * i);
    EXPECT_EQ(U16(header + 6), rows[i]);
    EXPECT_EQ(std::memcmp(header + 12, Row(band.get(), 2 * i, 14), rows[i] * 14u), 0);
  }
}

// A buffer size below one row (BUFFERSIZE may be as small as 1) still gives every row.
TEST_F(ImageStoreTest, ItemBytesBelowOneRowGiveItemsOfOneRow) {
  OpFilePtr op = Store(1, 100, 5, 13);
  ItemPtr band = Band(kOpPackedBand, 100, 5, 1, 1);
  ASSERT_GE(OpFileWriteBuiltItem(op.get(), band.get()), 0);
  ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    ItemPtr item(OpFileReadItem(op.get()));
    ASSERT_NE(item.get(), nullptr);
    const auto* header = static_cast<const uint8_t*>(item.get());
    EXPECT_EQ(U16(header + 2), row);
    EXPECT_EQ(U16(header + 6), 1);
    EXPECT_EQ(std::memcmp(header + 12, Row(band.get(), row, 14), 14u), 0);
  }
  EXPECT_EQ(OpFileReadItem(op.get()), nullptr);
  EXPECT_EQ(OpFileGetError(op.get()), kOk);
}

TEST_F(ImageStoreTest, OnlyBandsOfTheStoresKindBecomeRows) {
  struct Case {
    uint16_t depthClass;
    uint16_t op;
    bool intoRows;
  };
  const Case cases[] = {
      {4, kOpPlanarBand, false},  // a 4-bit planar band is an ordinary item
      {1, kOpPlanarBand, true},
      {4, kOpPackedBand, true},
      {8, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depthClass * 100 + c.op);
    OpFilePtr op = Store(c.depthClass, 16, 4, 1000);
    const size_t s = c.depthClass == 1 ? 1 : 4;
    ItemPtr band = Band(c.op, 16, 2, static_cast<uint8_t>(s), s);
    // Rows answer the position after them, an item its own.
    const uint32_t advance =
        c.intoRows ? 2u * op->descriptor->rowBytes : OpFileItemLength(band.get()) + 4u;
    ASSERT_EQ(OpFileWriteBuiltItem(op.get(), band.get()), c.intoRows ? advance : 0);
    EXPECT_EQ(op->position, advance);
  }
}

// Readers write bands from their own buffers with OpFileWriteItem; the store must take
// those as rows too, not as raw items.
TEST_F(ImageStoreTest, BandsFromAnyBufferBecomeRows) {
  for (const uint16_t depthClass : {1, 4, 8}) {
    SCOPED_TRACE(depthClass);
    const uint16_t op = depthClass == 1 ? kOpPlanarBand : kOpPackedBand;
    ItemPtr band = Band(op, 16, 2, static_cast<uint8_t>(depthClass), depthClass);
    const auto* bytes = static_cast<const uint8_t*>(band.get());
    const std::vector<uint8_t> plain(bytes, bytes + OpFileItemLength(band.get()));

    OpFilePtr built = Store(depthClass, 16, 2, 1000);
    OpFilePtr written = Store(depthClass, 16, 2, 1000);
    ASSERT_EQ(OpFileWriteBuiltItem(built.get(), band.get()), 2 * built->descriptor->rowBytes);
    ASSERT_EQ(OpFileWriteItem(written.get(), op, plain.data(), plain.size()),
              2 * written->descriptor->rowBytes);
    for (int32_t row = 0; row < 2; ++row) {
      std::vector<uint8_t> a(built->descriptor->rowBytes), b(a.size());
      ASSERT_EQ(ImageStoreSeekRow(built.get(), row, 0), kOk);
      ASSERT_EQ(ImageStoreReadRowData(built.get(), a.data(), a.size()), kOk);
      ASSERT_EQ(ImageStoreSeekRow(written.get(), row, 0), kOk);
      ASSERT_EQ(ImageStoreReadRowData(written.get(), b.data(), b.size()), kOk);
      EXPECT_EQ(a, b) << row;
      EXPECT_EQ(std::memcmp(a.data(), Row(band.get(), row, BandRow(16, depthClass)),
                            BandRow(16, depthClass)),
                0);
    }
  }
}

TEST_F(ImageStoreTest, TwoBitRowsAreWidenedAndNarrowedBack) {
  // Pixels 0,1,2,3,3,2,1,0 and 1,1,1,1,2,2,2,2 (width 8).
  const uint8_t rows[2][2] = {{0x1B, 0xE4}, {0x55, 0xAA}};
  std::vector<uint8_t> band(12 + 2 * 2, 0);
  band[4] = 8;
  band[6] = 2;
  band[8] = 2;
  std::memcpy(band.data() + 12, rows, sizeof rows);

  OpFilePtr op = Store(2, 8, 2, 1000);
  ASSERT_EQ(op->descriptor->bitsPerPixel, 4);
  ASSERT_EQ(OpFileWriteItem(op.get(), kOpPackedBand, band.data(), band.size()),
            2 * op->descriptor->rowBytes);
  // Stored rows are 4-bit, so the steps that read rows see one pixel per nibble.
  std::vector<uint8_t> stored(op->descriptor->rowBytes);
  ASSERT_EQ(ImageStoreSeekRow(op.get(), 0, 0), kOk);
  ASSERT_EQ(ImageStoreReadRowData(op.get(), stored.data(), stored.size()), kOk);
  EXPECT_EQ(stored, (std::vector<uint8_t>{0x01, 0x23, 0x32, 0x10}));

  OpFile* clone = nullptr;
  ASSERT_EQ(CloneImageStore(op.get(), &clone), kOk);
  OpFilePtr copy(clone);
  for (OpFile* store : {op.get(), copy.get()}) {
    ASSERT_EQ(OpFileSeek(store, 0), kOk);
    ItemPtr item(OpFileReadItem(store));
    ASSERT_TRUE(item);
    const auto* header = static_cast<const uint8_t*>(item.get());
    EXPECT_EQ(header[8], 2);
    ASSERT_EQ(OpFileItemLength(item.get()), 12 + 2 * 2);
    EXPECT_EQ(std::memcmp(header + 12, rows, sizeof rows), 0);
  }

  // No other store can hold 2-bit rows.
  OpFilePtr eight = Store(8, 8, 2, 1000);
  EXPECT_EQ(OpFileWriteItem(eight.get(), kOpPackedBand, band.data(), band.size()), -1);
  EXPECT_EQ(OpFileGetError(eight.get()), kErrInvalidOp);
}

TEST_F(ImageStoreTest, RowsAreReachedByNumber) {
  // 16-byte rows, three to a 50-byte block: blocks of 48, 48 and the rest.
  OpFilePtr op = Store(1, 100, 5, 1000, /*firstRow=*/10, /*blockCapacity=*/50);
  EXPECT_EQ(OpFileFindBlock(op.get(), 0)->size, 48u);
  EXPECT_EQ(OpFileFindBlock(op.get(), 1)->size, 48u);
  EXPECT_EQ(OpFileFindBlock(op.get(), 2)->size, 20u);  // 5 x 16 + 36 in all
  ItemPtr band = Band(kOpPackedBand, 100, 5, 1, 1);
  ASSERT_GE(OpFileWriteBuiltItem(op.get(), band.get()), 0);

  EXPECT_EQ(ImageStoreSeekRow(op.get(), 9, 0), kErrImageStore);
  EXPECT_EQ(op->position, 0u);
  EXPECT_EQ(OpFileGetError(op.get()), kOk);
  ASSERT_EQ(ImageStoreSeekRow(op.get(), 12, 4), kOk);
  EXPECT_EQ(op->position, 2u * 16 + 4);
  EXPECT_EQ(ImageStoreRowCount(op.get()), 2u);
  ASSERT_EQ(ImageStoreSeekRow(op.get(), 13, 0), kOk);
  EXPECT_EQ(op->position, 1u << 20);
  EXPECT_EQ(ImageStoreRowCount(op.get()), 3u);

  ASSERT_EQ(ImageStoreSeekRow(op.get(), 14, 0), kOk);
  ItemPtr last(OpFileReadItem(op.get()));
  ASSERT_TRUE(last);
  const auto* header = static_cast<const uint8_t*>(last.get());
  EXPECT_EQ(U16(header + 2), 14);
  EXPECT_EQ(U16(header + 6), 1);
  EXPECT_EQ(std::memcmp(header + 12, Row(band.get(), 4, 14), 14), 0);

  ASSERT_EQ(OpFileSeek(op.get(), 1u << 20), kOk);
  EXPECT_EQ(op->descriptor->currentRow, 3);
  EXPECT_EQ(OpFileSeek(op.get(), 3u << 20), kErrImageStore);
}

TEST_F(ImageStoreTest, FlushTrimsTheBlockOfTheEndItem) {
  OpFilePtr op = Store(8, 8, 3, 1000);
  ItemPtr band = Band(kOpPackedBand, 8, 3, 8, 8);
  ASSERT_GE(OpFileWriteBuiltItem(op.get(), band.get()), 0);
  ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);  // ends the rows with an end item
  EXPECT_EQ(op->endItemPosition, 24u);
  EXPECT_EQ(OpFileFlushImageRows(op.get()), 28);
  EXPECT_EQ(OpFileFindBlock(op.get(), 0)->size, 28u);

  OpFile* plain = nullptr;
  ASSERT_EQ(OpFileOpen(&plain, kOpFileMemory), kOk);
  EXPECT_EQ(OpFileFlushImageRows(plain), 0);
  EXPECT_EQ(OpFileClose(plain), kOk);
}

TEST_F(ImageStoreTest, RefusesWhatItCannotHold) {
  struct Case {
    uint16_t depthClass;
    uint16_t width;
    uint16_t height;
    int16_t firstRow;
    uint32_t blockCapacity;
    Result code;
  };
  const Case cases[] = {
      {1, 32, 4095, 0, 4, kErrVirtualMemory},       // 4,104 blocks of one 4-byte row
      {24, 30000, 1, 0, 0, kErrImageTooWide},       // a row over 65,535 bytes
      {8, 10, 10, 32760, 0, kErrValueOutOfBounds},  // rows past a band's row numbers
      {8, 0, 10, 0, 0, kErrValueOutOfBounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    OpFile* raw = nullptr;
    ASSERT_EQ(OpFileOpen(&raw, kOpFileMemory | kOpFileImageStore), kOk);
    OpFilePtr op(raw);
    if (c.blockCapacity) op->blockCapacity = c.blockCapacity;
    const uint32_t origin = uint32_t{static_cast<uint16_t>(c.firstRow)} << 16;
    EXPECT_EQ(ImageStoreOpen(op.get(), origin, c.width, c.height, c.depthClass, 0, 100), c.code);
    EXPECT_EQ(OpFileGetError(op.get()), c.code);
    EXPECT_EQ(op->blockCount, 0);
  }
  // 4,009 blocks still fit.
  OpFilePtr op = Store(1, 32, 4000, 100, 0, 4);
  EXPECT_EQ(op->blockCount, 4009);
}

TEST_F(ImageStoreTest, BandWithRowsPastItsPayloadIsRefused) {
  OpFilePtr op = Store(8, 8, 4, 1000);
  ItemPtr band = Band(kOpPackedBand, 8, 2, 8, 8);
  static_cast<uint8_t*>(band.get())[6] = 3;  // claims a third row
  EXPECT_EQ(OpFileWriteBuiltItem(op.get(), band.get()), kOpWriteFailed);
  EXPECT_EQ(OpFileGetError(op.get()), kErrInvalidOp);
  EXPECT_EQ(op->position, 0u);
}

TEST_F(ImageStoreTest, CloneCopiesRowsAndPaletteAndLeavesTheSource) {
  OpFilePtr source = Store(8, 5, 3, 100, /*firstRow=*/4, /*blockCapacity=*/20);
  source->descriptor->palette = static_cast<uint8_t*>(MemAlloc(48));
  for (int i = 0; i < 48; ++i) source->descriptor->palette[i] = static_cast<uint8_t>(i * 5);
  ItemPtr band = Band(kOpPackedBand, 5, 3, 8, 8);
  ASSERT_GE(OpFileWriteBuiltItem(source.get(), band.get()), 0);
  ASSERT_EQ(ImageStoreSeekRow(source.get(), 5, 0), kOk);
  const uint32_t position = source->position;

  OpFile* raw = nullptr;
  ASSERT_EQ(CopyMemoryOpFile(source.get(), &raw), kOk);
  OpFilePtr copy(raw);
  const ImageDescriptor& from = *source->descriptor;
  const ImageDescriptor& to = *copy->descriptor;
  EXPECT_EQ(to.firstRow, from.firstRow);
  EXPECT_EQ(to.width, from.width);
  EXPECT_EQ(to.height, from.height);
  EXPECT_EQ(to.bitsPerPixel, from.bitsPerPixel);
  EXPECT_EQ(to.itemBytes, from.itemBytes);
  EXPECT_EQ(to.reserved, 0);
  ASSERT_NE(to.palette, nullptr);
  EXPECT_NE(to.palette, from.palette);
  EXPECT_EQ(std::memcmp(to.palette, from.palette, 48), 0);

  // The source goes on where it was.
  EXPECT_EQ(source->position, position);
  ItemPtr next(OpFileReadItem(source.get()));
  ASSERT_TRUE(next);
  EXPECT_EQ(U16(static_cast<const uint8_t*>(next.get()) + 2), 5);

  ItemPtr copied(OpFileReadItem(copy.get()));
  ASSERT_TRUE(copied);
  ASSERT_EQ(OpFileItemLength(copied.get()), 3 * 6 + 12);
  EXPECT_EQ(U16(static_cast<const uint8_t*>(copied.get()) + 2), 4);
  EXPECT_EQ(std::memcmp(Row(copied.get(), 0, 6), Row(band.get(), 0, 6), 18), 0);
  EXPECT_EQ(OpFileGetError(copy.get()), kOk);
}

}  // namespace
}  // namespace krpls::core
