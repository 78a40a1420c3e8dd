#include "raster/crop.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "raster/band.h"
#include "raster/color_processor.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using testraster::CapturedRecords;

struct ItemFreer {
  void operator()(void* item) const { (void)core::OpFileFreeItem(item); }
};
using ItemPtr = std::unique_ptr<void, ItemFreer>;

struct ProcessorFreer {
  void operator()(ColorProcessor* processor) const { FreeColorProcessor(processor); }
};

// Pixel value of an image column and row, within the depth.
uint32_t Value(int32_t x, int32_t y, unsigned bits) {
  const auto v = static_cast<uint32_t>(x * 7 + y * 3 + 1);
  return bits >= 32 ? v * 0x010101 : v & ((1u << bits) - 1);
}

struct BandSpec {
  bool planar;
  int16_t x0;
  int16_t firstRow;
  uint16_t width;
  uint16_t rows;
  uint8_t bits;  // packed bits per pixel, or planes
};

ItemPtr MakeBand(const BandSpec& spec) {
  std::vector<uint8_t> payload;
  if (spec.planar) {
    EXPECT_EQ(
        BuildPlanarBand({spec.x0, spec.firstRow, spec.width, spec.rows, spec.bits, 0}, &payload),
        kOk);
    PlanarBandDesc desc;
    EXPECT_EQ(InitPlanarBandDesc(payload, &desc), kOk);
    for (int32_t y = spec.firstRow; y < spec.firstRow + spec.rows; ++y) {
      for (int32_t x = spec.x0; x < spec.x0 + spec.width; ++x) {
        EXPECT_EQ(SetPlanarBandPixel(desc, uint16_t(x), uint16_t(y), Value(x, y, spec.bits)), kOk);
      }
    }
  } else {
    EXPECT_EQ(BuildPackedBand({spec.x0, spec.firstRow, spec.width, spec.rows, spec.bits}, &payload),
              kOk);
    PackedBandDesc desc;
    EXPECT_EQ(InitPackedBandDesc(payload, &desc), kOk);
    for (int32_t y = spec.firstRow; y < spec.firstRow + spec.rows; ++y) {
      for (int32_t x = spec.x0; x < spec.x0 + spec.width; ++x) {
        EXPECT_EQ(
            SetPackedBandPixel(desc, uint16_t(x), uint16_t(y), Value(x, y, StorageBits(spec.bits))),
            kOk);
      }
    }
  }
  void* item = core::OpFileAllocItem(spec.planar ? core::kOpPlanarBand : core::kOpPackedBand,
                                     payload.size());
  std::memcpy(item, payload.data(), payload.size());
  return ItemPtr(item);
}

class CropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destination_.reset(engine::CreateImageHeader(nullptr, nullptr));
    destination_->paletteFlags = engine::kPalettePresent;  // no conversion: bands pass on
    plan_ = std::make_unique<testraster::TestPlan>(
        std::vector<std::pair<ImageHeader*, uint16_t>>{{destination_.get(), 0}});
    plan_->Add(testraster::CaptureStep, 8, 0, 0);  // the crop's own step
    plan_->Add(testraster::CaptureStep, 8, 0, 0);
    plan_->Start();
    ColorProcessor* processor = nullptr;
    ASSERT_EQ(AllocColorProcessor(&processor, 16), kOk);
    processor_.reset(processor);
    processor_->plan = plan_->get();
  }

  // Crops the band to the rectangle through the worker of its layout.
  Result Crop(const BandSpec& spec, engine::CropRect rect, void** band) {
    ImageHeader source{};
    source.flags = engine::kHeaderRaster |
                   (spec.planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands);
    source.stageFlags = engine::kStageCropRect;
    source.cropRect = rect;
    source.bitsPerPixel = spec.bits;
    destination_->originX = rect.left;
    destination_->originY = rect.top;
    destination_->width = rect.right - rect.left;
    destination_->height = rect.bottom - rect.top;
    destination_->bitsPerPixel = spec.bits;
    return spec.planar ? CropPlanarBand(band, &source, destination_.get(), processor_.get())
                       : CropPackedBand(band, &source, destination_.get(), processor_.get());
  }

  testraster::HeaderPtr destination_;
  std::unique_ptr<testraster::TestPlan> plan_;
  std::unique_ptr<ColorProcessor, ProcessorFreer> processor_;
};

TEST_F(CropTest, CutsBandsToTheRectangle) {
  struct Case {
    const char* name;
    BandSpec band;
    engine::CropRect rect;  // left, bottom, right, top
    int16_t firstRow;       // of the cut band
    uint16_t rows;
    uint32_t rowBytes;
  };
  const Case cases[] = {
      {"10 columns cut", {false, 0, 0, 40, 4, 8}, {10, 100, 30, 0}, 0, 4, 20},
      {"1-bit planar 100 to 20", {true, 0, 0, 100, 3, 1}, {3, 50, 23, 0}, 0, 3, 4},
      {"planar, four planes", {true, 5, 10, 50, 6, 4}, {12, 14, 41, 12}, 12, 2, 4},
      {"4-bit from an odd column", {false, 0, 0, 21, 2, 4}, {3, 2, 14, 0}, 0, 2, 6},
      {"1-bit packed", {false, 0, 20, 70, 5, 1}, {9, 40, 44, 22}, 22, 3, 6},
      {"32-bit", {false, 2, 0, 9, 3, 32}, {4, 2, 8, 1}, 1, 1, 16},
      {"wider than the band", {false, 10, 0, 10, 2, 8}, {5, 2, 25, 0}, 0, 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemPtr item = MakeBand(c.band);
    std::vector<uint8_t> before(
        static_cast<uint8_t*>(item.get()),
        static_cast<uint8_t*>(item.get()) + core::OpFileItemLength(item.get()));
    CapturedRecords().clear();
    void* band = item.get();
    ASSERT_EQ(Crop(c.band, c.rect, &band), kOk);
    ASSERT_EQ(CapturedRecords().size(), 1u);
    std::vector<uint8_t>& cut = CapturedRecords()[0].payload;
    const int32_t width = c.rect.right - c.rect.left;
    const unsigned bits = c.band.planar ? c.band.bits : StorageBits(c.band.bits);
    if (c.band.planar) {
      PlanarBandHeader header;
      ASSERT_EQ(ReadPlanarBandHeader(cut, &header), kOk);
      EXPECT_EQ(header.x0, c.rect.left);
      EXPECT_EQ(header.firstRow, c.firstRow);
      EXPECT_EQ(header.width, width);
      EXPECT_EQ(header.rows, c.rows);
      EXPECT_EQ(PlanarRowBytes(header.width), c.rowBytes);
      EXPECT_EQ(header.bytesPerPlane, c.rows * c.rowBytes);
    } else {
      PackedBandHeader header;
      ASSERT_EQ(ReadPackedBandHeader(cut, &header), kOk);
      EXPECT_EQ(header.x0, c.rect.left);
      EXPECT_EQ(header.firstRow, c.firstRow);
      EXPECT_EQ(header.width, width);
      EXPECT_EQ(header.rows, c.rows);
      EXPECT_EQ(PackedRowBytes(header.width, header.bitsPerPixel), c.rowBytes);
    }
    for (int32_t y = c.firstRow; y < c.firstRow + c.rows; ++y) {
      for (int32_t x = c.rect.left; x < c.rect.right; ++x) {
        const bool covered = x >= c.band.x0 && x < c.band.x0 + c.band.width;
        uint32_t got = 0;
        if (c.band.planar) {
          PlanarBandDesc desc;
          ASSERT_EQ(InitPlanarBandDesc(cut, &desc), kOk);
          got = GetPlanarBandPixel(desc, uint16_t(x), uint16_t(y));
        } else {
          PackedBandDesc desc;
          ASSERT_EQ(InitPackedBandDesc(cut, &desc), kOk);
          got = GetPackedBandPixel(desc, uint16_t(x), uint16_t(y));
        }
        ASSERT_EQ(got, covered ? Value(x, y, bits) : 0u) << x << "," << y;
      }
    }
    // A rectangle wider than the band is cut into a new item; the band stays as it was.
    const bool fresh = std::string(c.name) == "wider than the band";
    EXPECT_EQ(std::equal(before.begin(), before.end(), static_cast<uint8_t*>(item.get())), fresh);
  }
}

TEST_F(CropTest, BandsInsideAboveAndBelow) {
  const BandSpec inside{false, 10, 5, 20, 3, 8};
  const engine::CropRect rect{10, 50, 30, 0};
  ItemPtr item = MakeBand(inside);
  void* band = item.get();
  ASSERT_EQ(Crop(inside, rect, &band), kOk);
  ASSERT_EQ(CapturedRecords().size(), 1u);
  EXPECT_EQ(
      CapturedRecords()[0].payload,
      std::vector<uint8_t>(static_cast<uint8_t*>(item.get()),
                           static_cast<uint8_t*>(item.get()) + core::OpFileItemLength(item.get())));

  // Above the rectangle and below it the bands become empty and do not pass on.
  for (int16_t firstRow : {int16_t(0), int16_t(60)}) {
    CapturedRecords().clear();
    const BandSpec outside{false, 0, firstRow, 40, 4, 8};
    ItemPtr other = MakeBand(outside);
    void* otherBand = other.get();
    ASSERT_EQ(Crop(outside, {10, 50, 30, 20}, &otherBand), kOk);
    EXPECT_TRUE(CapturedRecords().empty());
    PackedBandHeader header;
    ASSERT_EQ(ReadPackedBandHeader({static_cast<uint8_t*>(other.get()), 12}, &header), kOk);
    EXPECT_EQ(header.rows, 0);
  }
}

TEST_F(CropTest, RefusesWhatIsNoBandOfItsLayout) {
  const BandSpec packed{false, 0, 0, 8, 1, 8};
  ItemPtr item = MakeBand(packed);
  void* band = item.get();
  ImageHeader source{};
  source.stageFlags = engine::kStageCropRect;
  EXPECT_EQ(CropPlanarBand(&band, &source, destination_.get(), processor_.get()), kErrInvalidOp);
  // A band whose header announces more rows than the item holds.
  auto* bytes = static_cast<uint8_t*>(item.get());
  bytes[6] = 9;
  EXPECT_EQ(CropPackedBand(&band, &source, destination_.get(), processor_.get()), kErrInvalidOp);
}

}  // namespace
}  // namespace krpls::raster
