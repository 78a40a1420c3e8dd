// The rasterising store's palette from the colours drawn, and the rewrite of its
// transparency records through the rasterizer's index map.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "raster/palette_maps.h"
#include "tests/vector/pipeline_test_support.h"
#include "tests/vector/vector_test_support.h"
#include "vector/color_cache.h"
#include "vector/pipeline.h"
#include "vector/raster_steps.h"

namespace krpls::testvector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;

// Adds nothing to OpFileTest; its tests call the raster steps directly on headers they build
// themselves, with no records fed through a pipeline.
class RasterStepsTest : public OpFileTest {};

TEST_F(RasterStepsTest, TheStorePaletteHoldsTheColoursDrawn) {
  // The zero entry ends the list. The array is local, so the store only borrows it and must lose
  // it again before it is destroyed.
  engine::DeclaredOp declared[] = {{MakeOpWord(GraphicalOp::Polygon), 1000},
                                   {MakeOpWord(GraphicalOp::PackedBand), 0},
                                   {MakeOpWord(GraphicalOp::IndexTransparency), 0},
                                   {0, 0}};
  engine::ImageHeader* store = engine::CreateImageHeader(nullptr, nullptr);
  ASSERT_NE(store, nullptr);
  store->flags = engine::kHeaderRaster;
  store->declaredOps = declared;
  vector::PrimitivePipelineContext pipeline{};
  // Stands for a picture in which no band was drawn, which is what lets the band and transparency
  // operators be removed below.
  pipeline.vectorOnly = 1;
  pipeline.colorCache = vector::CreateColorIndexCache();
  ASSERT_NE(pipeline.colorCache, nullptr);
  const std::vector<engine::Rgb> colours = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // A negative result would mean failure. Indices are given in the order in which colours first
  // arrive, so colour i must end up as palette entry i.
  for (engine::Rgb c : colours) ASSERT_GE(vector::MapColorToIndexCached(pipeline.colorCache, &c), 0);
  engine::ProcessingPlan plan{};
  ASSERT_EQ(vector::PrepareIndexedPalette(&plan, store, &pipeline), kOk);
  // The step uses up the cache and clears the pointer, so the test has nothing left to free.
  EXPECT_EQ(pipeline.colorCache, nullptr);
  // Two bits hold only 4 entries, so the fifth colour brings the depth to 3.
  EXPECT_EQ(store->bitsPerPixel, 3);  // 5 colours
  ASSERT_NE(store->palette, nullptr);
  for (size_t i = 0; i < colours.size(); ++i) {
    EXPECT_EQ((engine::Rgb{store->palette[3 * i], store->palette[3 * i + 1], store->palette[3 * i + 2]}), colours[i]) << i;
  }
  // No band was drawn: bands and transparency leave the store's vocabulary.
  EXPECT_FALSE(engine::HasDeclaredOp(store, MakeOpWord(GraphicalOp::PackedBand)));
  EXPECT_FALSE(engine::HasDeclaredOp(store, MakeOpWord(GraphicalOp::IndexTransparency)));
  EXPECT_TRUE(engine::HasDeclaredOp(store, MakeOpWord(GraphicalOp::Polygon)));
  // Destroying the header must not reach the local array.
  store->declaredOps = nullptr;
  engine::DestroyImageHeader(store);
}

// A 4-bit store into a 1-bit destination: the transparency records take the
// destination's indices, everything else stays as it was.
TEST_F(RasterStepsTest, TransparencyRecordsAreRewrittenThroughTheIndexMap) {
  core::OpFile* op = nullptr;
  ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
  engine::ImageHeader* store = engine::CreateImageHeader(nullptr, op);
  engine::Payload transparent;
  // Index 5 is the one to be translated; 255 is the record's value and has to survive.
  ASSERT_EQ(engine::BuildIndexTransparency({5, 255}, &transparent), kOk);
  engine::Payload polygon;
  ASSERT_EQ(engine::BuildPoly(GraphicalOp::Polygon, 0, std::vector<engine::FormatPoint>{{1, 1}, {5, 1}, {5, 5}}, &polygon), kOk);
  ASSERT_GE(core::OpFileWriteItem(op, MakeOpWord(GraphicalOp::IndexTransparency), transparent.data(), transparent.size()), 0);
  ASSERT_GE(core::OpFileWriteItem(op, MakeOpWord(GraphicalOp::Polygon), polygon.data(), polygon.size()), 0);
  uint16_t entries[16] = {0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  // The map borrows the local array, so it is never passed to FreeIndexMap.
  const raster::IndexMap map{entries, 16};
  ASSERT_EQ(vector::RewriteStoredRecords(store, map), kOk);
  ASSERT_NE(store->opFile, op);  // a new OpFile took the old one's place
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint16_t> ops;
  // Reading starts at the first item with no rewind here, so the rewrite has to leave the new file
  // at its start. A null item ends the loop.
  while (void* item = core::OpFileReadItem(store->opFile)) {
    ops.push_back(core::OpFileItemOperator(item));
    const auto* bytes = static_cast<const uint8_t*>(item);
    // The item pointer is the payload itself, and its length comes from the OpFile. The bytes are
    // copied because the item is freed right after.
    payloads.emplace_back(bytes, bytes + core::OpFileItemLength(item));
    ASSERT_EQ(core::OpFileFreeItem(item), kOk);
  }
  // Stops the test here if a record was lost or added, before payloads[0] and payloads[1] are
  // read.
  ASSERT_EQ(ops.size(), 2u);
  engine::IndexTransparencyRecord record;
  ASSERT_EQ(engine::ReadIndexTransparency(payloads[0], &record), kOk);
  // entries[5] is 1. An index left as it was would still read 5.
  EXPECT_EQ(record.index, 1);
  EXPECT_EQ(record.value, 255);
  EXPECT_EQ(payloads[1], polygon);
  // The file to close is the one the header holds now, not op, and it is closed while the header
  // can still name it.
  EXPECT_EQ(core::OpFileClose(store->opFile), kOk);
  engine::DestroyImageHeader(store);
}

// A store of more colours than a palette map covers (15 bits) into a 2-bit destination:
// the rasterizer's map reaches every colour drawn, each to its nearest destination entry.
TEST_F(RasterStepsTest, TheIndexMapCoversEveryColourDrawn) {
  // 32768 entries of three bytes, all black except those set below.
  std::vector<uint8_t> storePalette(size_t{3} << 15, 0);
  const auto setColour = [&](uint32_t i, engine::Rgb c) {
    storePalette[3 * i] = c.red, storePalette[3 * i + 1] = c.green, storePalette[3 * i + 2] = c.blue;
  };
  // None of the three colours equals a destination entry, so an exact match is not enough. They
  // lie nearest to white (1), red (2) and blue (3), and the last two have indices past 16383, the
  // highest that 14 bits can hold.
  setColour(1, {250, 250, 250});
  setColour(17000, {240, 10, 10});
  setColour(19999, {10, 10, 230});
  uint8_t destinationPalette[12] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
  // Both headers live on the stack and borrow their palettes, so they are not passed to
  // DestroyImageHeader.
  engine::ImageHeader store{};
  store.bitsPerPixel = 15;
  store.palette = storePalette.data();
  store.paletteFlags = engine::kPalettePresent;
  engine::ImageHeader destination{};
  destination.bitsPerPixel = 2;
  destination.palette = destinationPalette;
  destination.paletteFlags = engine::kPalettePresent;

  raster::IndexMap map;  // none: past 14 bits the processor builds no palette map
  ASSERT_EQ(vector::EnlargeIndexMap(map, 20000, store, destination), kOk);
  // The count asked for is the number of colours, so 19999 is the last valid index.
  ASSERT_EQ(map.count, 20000u);
  EXPECT_EQ(map.entries[0], 0);
  EXPECT_EQ(map.entries[1], 1);
  EXPECT_EQ(map.entries[17000], 2);
  EXPECT_EQ(map.entries[19999], 3);

  // A map that covers the colours stays; a shorter one keeps its entries.
  ASSERT_EQ(vector::EnlargeIndexMap(map, 300, store, destination), kOk);
  // Asking for 300 does not shrink the map.
  EXPECT_EQ(map.count, 20000u);
  raster::FreeIndexMap(map);
  // Taken from core::MemAlloc and not from a local array, because growing the map replaces this
  // block and the test later hands the map to FreeIndexMap.
  auto* entries = static_cast<uint16_t*>(core::MemAlloc(2 * sizeof(uint16_t)));
  ASSERT_NE(entries, nullptr);
  // Deliberately not the nearest entries: black would give 0 and the light grey 1. If the two were
  // worked out anew instead of kept, the checks below would fail.
  entries[0] = 3, entries[1] = 2;
  map = {entries, 2};
  ASSERT_EQ(vector::EnlargeIndexMap(map, 17001, store, destination), kOk);
  // 17001 is the smallest count that still covers index 17000, the red one.
  ASSERT_EQ(map.count, 17001u);
  EXPECT_EQ(map.entries[0], 3);
  EXPECT_EQ(map.entries[1], 2);
  EXPECT_EQ(map.entries[17000], 2);
  raster::FreeIndexMap(map);
}

// As the rasterising step frees its store.
void FreeStore(engine::ImageHeader* store) {
  // The store's parts go first, while the header still points to them. This suits only a store
  // whose operator list was allocated, unlike the local array in the palette test above.
  EXPECT_EQ(core::OpFileClose(store->opFile), kOk);
  (void)core::MemFree(store->declaredOps);
  engine::FreeGeometryRequest(store);
  engine::DestroyImageHeader(store);
}

// The store made on a rasterising plan's first record, for inputs of each kind.
class RasterTargetTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // Emptied first, so that the only services in place are those the vector code installs.
    engine::SetPlanServices(engine::PlanServices{});
    vector::InstallPlanServices();
    ASSERT_EQ(engine::CreatePlan(&plan_), kOk);
    // Room for a stage is made before it is counted. The three stages are the input, the store and
    // the output.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(engine::GrowPlanStageArrays(plan_), kOk);
      ++plan_->stageCount;
    }
    dst_->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
    // Slot 1 stays empty: it belongs to the store, which CreateRasterTarget puts there.
    plan_->headers[0] = src_;
    plan_->headers[2] = dst_;
    plan_->kinds[1] = engine::kPlanStore;
    plan_->kinds[2] = engine::kPlanOutput;
  }
  void TearDown() override {
    // The pipeline is closed before the store and the plan are freed, and the base fixture is torn
    // down last.
    vector::ClosePrimitivePipeline(static_cast<vector::PrimitivePipelineContext*>(pipeline_));
    // A store is still here only when a failed ASSERT left the test before it freed its own. plan_
    // is null if SetUp could not create the plan.
    if (engine::ImageHeader* store = plan_ ? plan_->headers[1] : nullptr) FreeStore(store);
    engine::FreePlan(plan_);
    engine::SetPlanServices(savedPlan_);
    PipelineTest::TearDown();
  }

  engine::ProcessingPlan* plan_ = nullptr;
  void* pipeline_ = nullptr;
  // Initialised when the fixture is constructed, so it holds the services from before SetUp
  // replaces them.
  engine::PlanServices savedPlan_ = engine::GetPlanServices();
};

TEST_F(RasterTargetTest, APhysicalInputGivesTheStoreItsPitchRequest) {
  struct Case {
    const char* name;
    uint16_t flags;
    // Whether the store is expected to carry a valid pitch and a request of its own.
    bool physical;
  };
  // A vector input counts as physical only with a valid pitch, while the raster input does so
  // without that flag.
  const Case cases[] = {
      {"vector", engine::kHeaderVector, false},
      {"vector with a resolution", engine::kHeaderVector | engine::kHeaderPitchValid, true},
      {"raster", engine::kHeaderRaster | engine::kHeaderPackedBands, true},
  };
  DeclareOps({Declare(GraphicalOp::Polygon)}, {Declare(GraphicalOp::PackedBand)});
  engine::GeometryRequest request{};
  request.flags = engine::kRequestPitchX | engine::kRequestPitchY | engine::kRequestWidthPixels;
  request.pitchX = 847;
  request.pitchY = 423;
  request.width = 640;
  src_->request = &request;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    src_->flags = c.flags;
    engine::ImageHeader* store = nullptr;
    ASSERT_EQ(vector::CreateRasterTarget(plan_, src_, &store, &pipeline_), kOk);
    // The new store is returned and also entered as the plan's middle header.
    ASSERT_EQ(plan_->headers[1], store);
    EXPECT_EQ((store->flags & engine::kHeaderPitchValid) != 0, c.physical);
    if (c.physical) {
      // The store's own copy of the request's flags and first pitch.
      ASSERT_NE(store->request, nullptr);
      EXPECT_NE(store->request, &request);
      EXPECT_EQ(store->request->flags, request.flags);
      EXPECT_EQ(store->request->pitchX, 847);
    } else {
      EXPECT_EQ(store->request, nullptr);
    }
    // The next case makes a new store.
    FreeStore(store);
    // Also keeps TearDown from freeing the same store a second time.
    plan_->headers[1] = nullptr;
  }
  // The request is a local of this test, and src_ outlives it in the fixture.
  src_->request = nullptr;
}

}  // namespace
}  // namespace krpls::testvector
