// Image stores for the raster tests: a virtual-memory fixture, stores filled from a
// pixel function, and pixel access to stored rows (values as the raster layer reads
// them: 24-bit pixels are blue | green << 8 | red << 16).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/vmem.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "tests/kit/filter_kit.h"

namespace krpls::testraster {

struct OpFileCloser {
  void operator()(core::OpFile* op) const { (void)core::OpFileClose(op); }
};
using OpFilePtr = std::unique_ptr<core::OpFile, OpFileCloser>;

struct HeaderDestroyer {
  void operator()(engine::ImageHeader* header) const { engine::DestroyImageHeader(header); }
};
using HeaderPtr = std::unique_ptr<engine::ImageHeader, HeaderDestroyer>;

using PixelFn = std::function<uint32_t(uint32_t x, uint32_t y)>;

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)core::VmSetTempPath(dir_.path().c_str());
    ASSERT_EQ(core::VmInit(), kOk);
  }
  void TearDown() override {
    (void)core::VmShutdown();
    (void)core::VmSetTempPath(nullptr);
  }

  testkit::TempDir dir_{"raster_"};
};

inline uint32_t StoredPixel(const uint8_t* row, uint32_t x, uint32_t bits) {
  switch (bits) {
    case 24:
      return row[3 * x] | (uint32_t{row[3 * x + 1]} << 8) | (uint32_t{row[3 * x + 2]} << 16);
    case 8:
      return row[x];
    case 4:
      return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    default:
      return (row[x / 8] >> (7 - x % 8)) & 1;
  }
}

inline void PutStoredPixel(uint8_t* row, uint32_t x, uint32_t bits, uint32_t value) {
  switch (bits) {
    case 24:
      row[3 * x] = static_cast<uint8_t>(value);
      row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
      return;
    case 8:
      row[x] = static_cast<uint8_t>(value);
      return;
    case 4:
      row[x / 2] = static_cast<uint8_t>((x & 1) ? (row[x / 2] & 0xF0) | (value & 0x0F)
                                                : (row[x / 2] & 0x0F) | ((value & 0x0F) << 4));
      return;
    default:
      if (value & 1) {
        row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
      } else {
        row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80 >> (x % 8)));
      }
      return;
  }
}

// A store of bits 1, 4, 8 or 24, each row written from pixel(x, y) (x, y from 0), the
// store rewound to its first row. blockCapacity 0 keeps the usual block size.
inline OpFilePtr MakeStore(uint16_t width, uint16_t height, uint16_t bits, const PixelFn& pixel,
                           uint16_t itemBytes = 16384, int16_t x0 = 0, int16_t firstRow = 0,
                           uint32_t blockCapacity = 0) {
  core::OpFile* op = nullptr;
  EXPECT_EQ(core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore), kOk);
  if (!op) return nullptr;
  OpFilePtr store(op);
  if (blockCapacity) op->blockCapacity = blockCapacity;
  const uint32_t origin =
      static_cast<uint16_t>(x0) | (uint32_t{static_cast<uint16_t>(firstRow)} << 16);
  EXPECT_EQ(core::ImageStoreOpen(op, origin, width, height, bits, 0, itemBytes), kOk);
  const uint32_t rowBytes = core::ImageStoreRowBytes(width, bits);
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < width; ++x) PutStoredPixel(row.data(), x, bits, pixel(x, y));
    EXPECT_EQ(core::ImageStoreSeekRow(op, firstRow + static_cast<int32_t>(y), 0), kOk);
    EXPECT_GE(core::OpFileWriteRaw(op, row.data(), rowBytes), 0);
  }
  EXPECT_EQ(core::ImageStoreSeekRow(op, firstRow, 0), kOk);
  return store;
}

// Every pixel of a store, row by row (y from 0).
inline std::vector<std::vector<uint32_t>> ReadStore(core::OpFile* op) {
  const core::ImageDescriptor& d = *op->descriptor;
  std::vector<std::vector<uint32_t>> pixels(d.height, std::vector<uint32_t>(d.width));
  std::vector<uint8_t> row(d.rowBytes);
  for (uint32_t y = 0; y < d.height; ++y) {
    EXPECT_EQ(core::ImageStoreSeekRow(op, d.firstRow + static_cast<int32_t>(y), 0), kOk);
    EXPECT_EQ(core::ImageStoreReadRowData(op, row.data(), row.size()), kOk);
    for (uint32_t x = 0; x < d.width; ++x)
      pixels[y][x] = StoredPixel(row.data(), x, d.bitsPerPixel);
  }
  return pixels;
}

// A header over op (which it does not own) describing the store.
inline HeaderPtr StoreHeader(core::OpFile* op, uint8_t bitsPerPixel) {
  HeaderPtr header(engine::CreateImageHeader(nullptr, op));
  if (!header) return header;
  const core::ImageDescriptor& d = *op->descriptor;
  header->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  header->originX = d.x0;
  header->originY = d.firstRow;
  header->width = d.width;
  header->height = d.height;
  header->bitsPerPixel = bitsPerPixel;
  header->bufferSize = engine::kDefaultBufferSize;
  std::memcpy(header->tag, "TIF", 4);
  return header;
}

// A record handed to a capture step: its operator and payload.
struct CapturedRecord {
  uint16_t operatorWord = 0;
  std::vector<uint8_t> payload;
  engine::ImageHeader* header = nullptr;
};

inline std::vector<CapturedRecord>& CapturedRecords() {
  static std::vector<CapturedRecord> records;
  return records;
}

// Pattern 8: keeps a copy of the record (NULL records too, with operator 0).
inline Result CaptureStep(engine::ProcessingPlan*, void* record, engine::ImageHeader* header) {
  CapturedRecord captured;
  captured.header = header;
  if (record) {
    captured.operatorWord = core::OpFileItemOperator(record);
    const auto* bytes = static_cast<const uint8_t*>(record);
    captured.payload.assign(bytes, bytes + core::OpFileItemLength(record));
  }
  CapturedRecords().push_back(std::move(captured));
  return kOk;
}

// A plan of the given stages (header, kind) with two record slots; steps are added by
// the test, the cursor goes to the first one with Start.
class TestPlan {
 public:
  explicit TestPlan(const std::vector<std::pair<engine::ImageHeader*, uint16_t>>& stages) {
    EXPECT_EQ(engine::CreatePlan(&plan_), kOk);
    for (const auto& [header, kind] : stages) {
      EXPECT_EQ(engine::GrowPlanStageArrays(plan_), kOk);
      plan_->headers[plan_->stageCount] = header;
      plan_->kinds[plan_->stageCount] = kind;
      ++plan_->stageCount;
    }
    plan_->records = static_cast<void**>(core::MemAlloc(engine::kPlanRecordSlots * sizeof(void*)));
    CapturedRecords().clear();
  }
  ~TestPlan() { engine::FreePlan(plan_); }
  TestPlan(const TestPlan&) = delete;
  TestPlan& operator=(const TestPlan&) = delete;

  template <typename Fn>
  void Add(Fn fn, int pattern, uint8_t i0, uint8_t i1, uint8_t i2 = 0, uint8_t i3 = 0) {
    EXPECT_EQ(engine::AddPlanStep(plan_, engine::AsStepHandler(fn), pattern,
                                  engine::StepIndexCount(pattern), i0, i1, i2, i3),
              kOk);
  }
  void Start() { plan_->cursor = static_cast<engine::PlanStep*>(core::ListHead(plan_->steps)); }
  [[nodiscard]] engine::ProcessingPlan* get() const { return plan_; }

 private:
  engine::ProcessingPlan* plan_ = nullptr;
};

}  // namespace krpls::testraster
