/*
 * Exercises the band table, which maps image rows to the packed bands stored in an OpFile or image
 * store and serves single pixels from them. Most tests write bands, open a table through an image
 * header, then compare look-ups with pixel values computed from coordinates. The table holds one
 * band at a time, so several tests also check what cachedBand and cachedPosition are after a hit,
 * a switch or a failure. Allocation failures are armed only after the set-up has succeeded. The
 * last tests cover conversion to RGB and access through the PlanServices function table.
 */
#include "raster/band_table.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/plan_services.h"
#include "raster/band.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using testraster::HeaderPtr;
using testraster::MakeStore;
using testraster::OpFilePtr;
using testraster::StoreHeader;

// Lets TablePtr release a table through FreeBandReader even when an ASSERT leaves the test early.
// A local TablePtr is also destroyed before the fixture's header_ and op_.
struct TableFreer {
  void operator()(BandTable* table) const { FreeBandReader(table); }
};
using TablePtr = std::unique_ptr<BandTable, TableFreer>;

// Wider than 8 bits, so it cannot be mistaken for a pixel of the packed bands below.
constexpr uint32_t kFallback = 0xABCDEF;

// An 8-bit packed band of width 6 whose pixel (x, y) is 10 x band + y.
std::vector<uint8_t> PackedBand(int16_t firstRow, uint16_t rows, uint8_t band) {
  std::vector<uint8_t> payload;
  EXPECT_EQ(BuildPackedBand({0, firstRow, 6, rows, 8}, &payload), kOk);
  for (uint16_t y = 0; y < rows; ++y) {
    // Rows are 6 bytes apart with no padding, and y counts from the top of the band, not of the
    // image. Image row 11 is row 3 of band 2, so its pixels are 10 * 2 + 3 = 23. With rows == 0
    // nothing is written here.
    for (uint16_t x = 0; x < 6; ++x) payload[kBandHeaderBytes + y * 6 + x] = uint8_t(10 * band + y);
  }
  return payload;
}

class BandTableTest : public testraster::VmTest {
 protected:
  // A plain memory OpFile with three bands (rows 0-3, 4-7, 8-11) and an unrelated item
  // between the first two.
  void WriteBands() {
    core::OpFile* op = nullptr;
    ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
    // Ownership passes to the fixture at once, so a failing ASSERT further down still closes the
    // file.
    op_.reset(op);
    const uint8_t other[2] = {1, 2};
    for (int band = 0; band < 3; ++band) {
      const std::vector<uint8_t> payload = PackedBand(int16_t(4 * band), 4, uint8_t(band));
      // The write returns the item's position, which the tests later expect from the table;
      // positions_ is indexed by band number.
      positions_.push_back(static_cast<uint32_t>(
          core::OpFileWriteItem(op, core::kOpPackedBand, payload.data(), payload.size())));
      // The extra item makes the scan step over something that is not a band, and keeps band
      // number and item number from matching.
      if (band == 0) {
        ASSERT_GE(core::OpFileWriteItem(op, 17, other, sizeof other), 0);
      }
    }
    ASSERT_EQ(core::OpFileSeek(op, 0), kOk);
    header_.reset(engine::CreateImageHeader(nullptr, op));
  }

  // Declared before header_ so that it is destroyed after it; the header is created over this
  // file.
  OpFilePtr op_;
  HeaderPtr header_;
  std::vector<uint32_t> positions_;
};

TEST_F(BandTableTest, ReadsEveryBandWithItsPosition) {
  WriteBands();
  BandTable* raw = nullptr;
  ASSERT_EQ(OpenBandReader(&raw, header_.get()), kOk);
  TablePtr table(raw);
  // The file holds four items, but only the three bands may become entries.
  ASSERT_EQ(table->count, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table->entries[i].firstRow, uint32_t(4 * i));
    // Ends are exclusive: band 1 covers rows 4 to 7 and has endRow 8.
    EXPECT_EQ(table->entries[i].endRow, uint32_t(4 * i + 4));
    EXPECT_EQ(table->entries[i].firstColumn, 0u);
    EXPECT_EQ(table->entries[i].endColumn, 6u);
    EXPECT_EQ(table->entries[i].position, positions_[i]);
  }
  // The first band starts at position 0, which FindBandForRow cannot tell from "none".
  EXPECT_EQ(positions_[0], 0u);
  EXPECT_EQ(FindBandForRow(table.get(), 2), 0u);
  // The probe is just a 12-byte band header with zero rows; its first row is what varies. Row 2
  // lies in band 0, while row 12 equals the last endRow and so is outside.
  void* item = core::OpFileAllocItem(core::kOpPackedBand, 12);
  std::vector<uint8_t> probe = PackedBand(2, 0, 0);
  std::memcpy(item, probe.data(), 12);
  EXPECT_EQ(IsRowInBands(table.get(), item), 1);
  std::memcpy(item, PackedBand(12, 0, 0).data(), 12);
  EXPECT_EQ(IsRowInBands(table.get(), item), 0);
  (void)core::OpFileFreeItem(item);
  EXPECT_EQ(FindBandForRow(table.get(), 9), positions_[2]);
  uint32_t last = 0;
  EXPECT_EQ(LastBandPosition(table.get(), &last), 1);
  EXPECT_EQ(last, positions_[2]);
}

TEST_F(BandTableTest, FetchesPixelsAndFallsBackOutsideTheBands) {
  WriteBands();
  BandTable* raw = nullptr;
  ASSERT_EQ(OpenBandReader(&raw, header_.get()), kOk);
  TablePtr table(raw);
  struct Case {
    int32_t x;
    int32_t y;
    uint32_t expected;
  };
  // Rows 3, 4 and 11 sit on band edges, and the fallback cases lie just outside the bottom, top,
  // right and left. For (2, 4) the row is the first of band 1, giving 10.
  const Case cases[] = {
      {0, 0, 0},          {5, 3, 3},          {2, 4, 10},        {3, 11, 23},
      {1, 12, kFallback}, {0, -1, kFallback}, {6, 2, kFallback}, {-1, 2, kFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(FetchSourcePixel(c.x, c.y, op_.get(), table.get(), kFallback), c.expected);
  }
}

TEST_F(BandTableTest, AlternatingLookupsReadTheOtherBandEachTime) {
  WriteBands();
  BandTable* raw = nullptr;
  ASSERT_EQ(OpenBandReader(&raw, header_.get()), kOk);
  TablePtr table(raw);
  // Rows 1 and 9 belong to bands 0 and 2, so each of these look-ups after the first has to replace
  // the band the previous one left.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(FetchSourcePixel(1, 1, op_.get(), table.get(), kFallback), 1u);
    EXPECT_EQ(table->cachedPosition, positions_[0]);
    EXPECT_EQ(FetchSourcePixel(1, 9, op_.get(), table.get(), kFallback), 21u);
    EXPECT_EQ(table->cachedPosition, positions_[2]);
    EXPECT_NE(table->cachedBand, nullptr);
    // A further look-up in the same band keeps it.
    const void* second = table->cachedBand;
    // Row 10 is in band 2, like row 9, so the pointer must stay the same.
    EXPECT_EQ(FetchSourcePixel(4, 10, op_.get(), table.get(), kFallback), 22u);
    EXPECT_EQ(table->cachedBand, second);
  }
}

TEST_F(BandTableTest, AnOpFileWithoutBandsGivesAnEmptyTable) {
  core::OpFile* op = nullptr;
  ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
  OpFilePtr owner(op);
  const uint8_t other[2] = {1, 2};
  ASSERT_GE(core::OpFileWriteItem(op, 17, other, sizeof other), 0);
  HeaderPtr header(engine::CreateImageHeader(nullptr, op));
  BandTable* raw = nullptr;
  // Finding no bands is a success with a count of 0, unlike BuildBandTable, which reports an error
  // when it has no image store to work from.
  ASSERT_EQ(OpenBandReader(&raw, header.get()), kOk);
  TablePtr table(raw);
  EXPECT_EQ(table->count, 0);
  EXPECT_EQ(table->cachedPosition, kNoCachedBand);
  EXPECT_EQ(FetchSourcePixel(0, 0, op, table.get(), kFallback), kFallback);
  uint32_t last = 0;
  EXPECT_EQ(LastBandPosition(table.get(), &last), 0);
}

TEST_F(BandTableTest, AnUnreadableBandGivesTheFallbackAndTheTableStaysUsable) {
  WriteBands();
  BandTable* raw = nullptr;
  ASSERT_EQ(OpenBandReader(&raw, header_.get()), kOk);
  TablePtr table(raw);
  const uint32_t good = table->entries[1].position;
  table->entries[1].position = 0x7FF00000;  // no such block
  EXPECT_EQ(FetchSourcePixel(0, 5, op_.get(), table.get(), kFallback), kFallback);
  // Both cache fields must be reset together; a position left behind without its band would look
  // like a hit to the next look-up.
  EXPECT_EQ(table->cachedBand, nullptr);
  EXPECT_EQ(table->cachedPosition, kNoCachedBand);
  table->entries[1].position = good;
  EXPECT_EQ(FetchSourcePixel(0, 13, op_.get(), table.get(), kFallback), kFallback);
}

TEST_F(BandTableTest, ABandWithoutMemoryGivesTheFallback) {
  WriteBands();
  BandTable* raw = nullptr;
  ASSERT_EQ(OpenBandReader(&raw, header_.get()), kOk);
  TablePtr table(raw);
  // Nothing is cached yet, so this first look-up has to allocate, and that allocation fails.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(FetchSourcePixel(0, 1, op_.get(), table.get(), kFallback), kFallback);
  // Disarms the failure so that it cannot hit a later allocation.
  core::MemFailNextAllocations(0);
  EXPECT_EQ(table->cachedBand, nullptr);
  EXPECT_EQ(table->cachedPosition, kNoCachedBand);
}

TEST_F(BandTableTest, AFailedGrowthLeavesAnEmptyTable) {
  BandTable* raw = nullptr;
  // A null header yields an empty table that can be filled by hand.
  ASSERT_EQ(OpenBandReader(&raw, nullptr), kOk);
  TablePtr table(raw);
  void* item = core::OpFileAllocItem(core::kOpPackedBand, 12);
  ASSERT_NE(item, nullptr);
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(AddBandEntry(table.get(), item, i), kOk);
  EXPECT_EQ(table->count, 8);
  // The first eight entries are already in, so the failure strikes the allocation the ninth one
  // needs.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(AddBandEntry(table.get(), item, 8), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  // The failed add drops the eight earlier entries too. The count has to return to 0 along with
  // the null array, or look-ups would walk entries that are gone.
  EXPECT_EQ(table->count, 0);
  EXPECT_EQ(table->entries, nullptr);
  // The table starts over, so the count becomes 1 rather than 9.
  EXPECT_EQ(AddBandEntry(table.get(), item, 9), kOk);
  EXPECT_EQ(table->count, 1);
  (void)core::OpFileFreeItem(item);
}

// Over an image store each entry is one band the store hands out.
TEST_F(BandTableTest, ImageStoreEntriesAreTheStoresBands) {
  struct Case {
    uint16_t bits;
    uint16_t itemBytes;
    uint32_t blockCapacity;
  };
  // The last case repeats the 24-bit one with a block capacity of 350, below its item size of 600.
  const Case cases[] = {{8, 120, 0}, {24, 600, 0}, {4, 40, 0}, {1, 20, 0}, {24, 600, 350}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits");
    auto pixel = [&](uint32_t x, uint32_t y) {
      // At (5, 3) v is 35 + 39 = 74: 0x4A94DE at 24 bits, 74 at 8 bits, 10 at 4 bits and 0 at 1
      // bit.
      const uint32_t v = x * 7 + y * 13;
      return c.bits == 24 ? v * 0x010203 : v & ((1u << c.bits) - 1);
    };
    OpFilePtr store = MakeStore(37, 29, c.bits, pixel, c.itemBytes, 3, 5, c.blockCapacity);
    HeaderPtr header = StoreHeader(store.get(), uint8_t(c.bits));
    BandTable* raw = nullptr;
    ASSERT_EQ(OpenBandReader(&raw, header.get()), kOk);
    TablePtr table(raw);
    ASSERT_GT(table->count, 1);
    // The 37 x 29 image is placed at column 3, row 5, so it ends before column 40 and row 34.
    EXPECT_EQ(table->entries[0].firstRow, 5u);
    EXPECT_EQ(table->entries[table->count - 1].endRow, 34u);
    EXPECT_EQ(table->entries[0].firstColumn, 3u);
    EXPECT_EQ(table->entries[0].endColumn, 40u);
    for (uint32_t y = 0; y < 29; y += 3) {
      for (uint32_t x = 0; x < 37; x += 5) {
        // Look-ups take placed coordinates, hence the added 3 and 5. The expected value is cut to
        // 24 bits because v * 0x010203 outgrows them from v = 255 on.
        ASSERT_EQ(
            FetchSourcePixel(int32_t(x + 3), int32_t(y + 5), store.get(), table.get(), kFallback),
            pixel(x, y) & (c.bits == 24 ? 0xFFFFFF : 0xFF))
            << x << "," << y;
      }
    }
    EXPECT_EQ(FetchSourcePixel(3, 4, store.get(), table.get(), kFallback), kFallback);
    EXPECT_EQ(FetchSourcePixel(40, 6, store.get(), table.get(), kFallback), kFallback);
  }
}

TEST_F(BandTableTest, BuildBandTableRefusesWhatIsNoImageStore) {
  WriteBands();
  BandTable* table = nullptr;
  // The file does contain bands, but it is not an image store, so the build fails and leaves the
  // pointer null.
  EXPECT_EQ(BuildBandTable(&table, header_.get()), kErrInternal);
  EXPECT_EQ(table, nullptr);
  // Items too small for one row: the store hands out nothing.
  OpFilePtr store = MakeStore(
      100, 4, 24, [](uint32_t, uint32_t) { return 0u; }, 100);
  HeaderPtr header = StoreHeader(store.get(), 24);
  // One row needs 100 * 3 = 300 bytes, against an item size of 100.
  EXPECT_EQ(BuildBandTable(&table, header.get()), kErrInternal);
}

TEST_F(BandTableTest, ImagePixelColours) {
  const std::array<uint8_t, 12> palette = {0, 0, 0, 200, 10, 20, 1, 2, 3, 255, 255, 255};
  OpFilePtr indexed = MakeStore(
      8, 4, 8, [](uint32_t x, uint32_t) { return x % 4; }, 64);
  HeaderPtr paletted = StoreHeader(indexed.get(), 2);
  // The header only borrows the test's array; the const_cast is there because the field is not
  // const.
  paletted->palette = const_cast<uint8_t*>(palette.data());
  paletted->paletteFlags = engine::kPalettePresent;
  OpFilePtr direct = MakeStore(
      8, 4, 24, [](uint32_t x, uint32_t y) { return (x << 16) | (y << 8) | 0x55; }, 64);
  HeaderPtr rgb = StoreHeader(direct.get(), 24);
  OpFilePtr big = MakeStore(
      8, 4, 8, [](uint32_t x, uint32_t) { return x; }, 64);
  HeaderPtr beyond = StoreHeader(big.get(), 2);
  beyond->palette = const_cast<uint8_t*>(palette.data());
  beyond->paletteFlags = engine::kPalettePresent;

  struct Case {
    engine::ImageHeader* header;
    int32_t x;
    int32_t y;
    std::array<uint8_t, 3> expected;
  };
  const std::array<uint8_t, 3> untouched = {7, 7, 7};
  const Case cases[] = {
      {paletted.get(), 1, 0, {200, 10, 20}},
      {paletted.get(), 3, 2, {255, 255, 255}},
      {rgb.get(), 5, 3, {5, 3, 0x55}},
      {rgb.get(), 9, 3, {255, 255, 255}},  // outside: the white background
      {beyond.get(), 6, 0, untouched},     // index 6 is past the palette
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // Refilled for each case, so an unchanged result shows that nothing was written.
    std::array<uint8_t, 3> out = untouched;
    GetImagePixelRgb(c.x, c.y, c.header, out.data());
    EXPECT_EQ(out, c.expected);
    // No table was opened by hand: GetImagePixelRgb creates it on demand and leaves it in the
    // header, even when the pixel is outside or its index has no colour.
    EXPECT_NE(c.header->bandTable, nullptr);
  }
  // The palette array belongs to the test, so the headers must let go of it before they are
  // released.
  paletted->palette = nullptr;
  beyond->palette = nullptr;
}

TEST_F(BandTableTest, ServicesReachTheTable) {
  engine::PlanServices services{};
  InstallBandTableServices(services);
  WriteBands();
  BandTable* raw = nullptr;
  // This table is freed through the services rather than by a TablePtr, so the checks up to that
  // call are EXPECTs, which do not return early.
  ASSERT_EQ(services.openBandReader(&raw, header_.get()), kOk);
  EXPECT_EQ(services.findBandForRow(raw, 5), positions_[1]);
  uint32_t last = 0;
  EXPECT_EQ(services.lastBandPosition(raw, &last), 1);
  services.freeBandReader(raw);
}

}  // namespace
}  // namespace krpls::raster
