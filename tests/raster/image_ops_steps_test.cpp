/*
 * Runs the histogram and rotation steps, and the functions that build their stage headers, over
 * small in-memory image stores. A test builds a plan whose middle stage has no header yet, adds
 * the step under test, often with a capture step behind it, and calls the first step through the
 * cursor that Start sets. The results are then read from the plan, the captured records, the
 * document and gLog, where the stubbed services leave their traces. Headers and stores that a step
 * leaves in the plan are taken over by the test, which has to release them.
 */
#include "raster/image_ops_steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/stage_list.h"
#include "raster/color_processor.h"
#include "raster/histogram.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using testraster::CapturedRecords;
using testraster::HeaderPtr;
using testraster::MakeStore;
using testraster::OpFilePtr;
using testraster::ReadStore;
using testraster::StoreHeader;
using testraster::TestPlan;

// What the stubbed plan services saw.
struct ServiceLog {
  int previews = 0;
  ImageHeader* previewSource = nullptr;
  ImageHeader* previewDestination = nullptr;
  int built = 0;
};
// A global because the stubs are captureless lambdas and cannot reach the fixture; SetUp clears it
// so that the counts start at zero in each test.
ServiceLog gLog;

// The real steps are installed first and the stubs assigned afterwards, so the stubs stand
// whatever the installation put in these members.
engine::PlanServices StepServices() {
  engine::PlanServices services{};
  InstallImageOperationSteps(services);
  services.runPreviewForDestination = [](engine::ProcessingPlan*, ImageHeader* header,
                                         ImageHeader* dst) {
    ++gLog.previews;
    gLog.previewSource = header;
    gLog.previewDestination = dst;
    return kOk;
  };
  services.buildColorProcessor = [](ImageHeader*, ImageHeader*) -> ColorProcessor* {
    ColorProcessor* processor = nullptr;
    if (AllocColorProcessor(&processor, 8) != kOk) return nullptr;
    ++gLog.built;
    return processor;
  };
  services.freeColorProcessor = FreeColorProcessor;
  return services;
}

class ImageOpsStepsTest : public testraster::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    gLog = {};
    tags_ = core::CreateTagList();
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    status_->document = &document_;
    destination_.reset(engine::CreateImageHeader(nullptr, nullptr));
    std::memcpy(destination_->tag, "PCX", 4);
  }
  // The document is a plain member, so a curve the histogram step hung on it has to be freed here
  // by hand. The destination header and the service override outlive this method, as they go with
  // the fixture object.
  void TearDown() override {
    (void)core::MemFree(document_.histogram);
    engine::FreeConversionStatus(status_);
    (void)core::DestroyTagList(tags_);
    VmTest::TearDown();
  }

  // The tag list and status are shared, not handed over: TearDown releases both, so a header made
  // here must not be used after it.
  HeaderPtr Source(core::OpFile* op, uint8_t bits) {
    HeaderPtr header = StoreHeader(op, bits);
    header->tags = tags_;
    header->status = status_;
    return header;
  }

  core::TagList* tags_ = nullptr;
  engine::ConversionStatus* status_ = nullptr;
  engine::Document document_{};
  HeaderPtr destination_;
  engine::ScopedPlanServices services_{StepServices()};
};

TEST_F(ImageOpsStepsTest, HistogramStepEqualisesAndRunsOn) {
  // Columns run through the grey levels 100 to 150, four pixels of each; multiplying by 0x010101
  // puts the same level into all three channels.
  OpFilePtr store =
      MakeStore(51, 4, 24, [](uint32_t x, uint32_t) { return (100 + x) * 0x010101u; });
  HeaderPtr source = Source(store.get(), 24);
  TestPlan plan({{source.get(), engine::kPlanSource},
                 {nullptr, engine::kPlanHistogram},
                 {destination_.get(), engine::kPlanOutput}});
  plan.Add(engine::HistogramStep, 6, 0, 1, 0);
  plan.Add(testraster::CaptureStep, 8, 0, 1);
  plan.Start();
  engine::ProcessingPlan* p = plan.get();
  p->processors = static_cast<ColorProcessor**>(core::MemAlloc(sizeof(ColorProcessor*)));
  p->processorCount = 1;
  ASSERT_EQ(AllocColorProcessor(&p->processors[0], 8), kOk);

  ASSERT_EQ(engine::CallCurrentStep(p), kOk);
  const HeaderPtr histogram(p->headers[1]);
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->done, 1);
  EXPECT_EQ(histogram->filterState, nullptr) << "the counts are freed";
  EXPECT_EQ(histogram->opFile, store.get());
  EXPECT_EQ(histogram->fileName, nullptr);
  ASSERT_EQ(CapturedRecords().size(), 1u);
  EXPECT_EQ(CapturedRecords()[0].header, histogram.get());
  EXPECT_EQ(gLog.previews, 1);
  EXPECT_EQ(gLog.previewSource, source.get());
  EXPECT_EQ(gLog.previewDestination, destination_.get());
  EXPECT_EQ(gLog.built, 1);
  ASSERT_NE(document_.histogram, nullptr);
  const auto* curve = static_cast<const uint8_t*>(document_.histogram);
  // No pixel lies at or below level 99, so it maps to 0; all 204 pixels lie at or below 150, which
  // maps to 255.
  EXPECT_EQ(curve[99], 0);
  EXPECT_EQ(curve[150], 255);
  FreeColorProcessor(p->processors[0]);
}

TEST_F(ImageOpsStepsTest, HistogramStepNeedsAnImageStore) {
  core::OpFile* op = nullptr;
  ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
  OpFilePtr owner(op);
  HeaderPtr source(engine::CreateImageHeader(nullptr, op));
  TestPlan plan({{source.get(), engine::kPlanSource},
                 {nullptr, engine::kPlanHistogram},
                 {destination_.get(), engine::kPlanOutput}});
  plan.Add(engine::HistogramStep, 6, 0, 1, 0);
  plan.Start();
  // Taken after the plan is complete, so the comparison covers only what the refused step
  // allocated and had to give back.
  const uint32_t before = core::MemAllocatedBytes();
  EXPECT_EQ(engine::CallCurrentStep(plan.get()), kErrInternal);
  EXPECT_EQ(plan.get()->headers[1], nullptr);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

TEST_F(ImageOpsStepsTest, StageHeadersOwnNothing) {
  OpFilePtr store = MakeStore(4, 4, 8, [](uint32_t, uint32_t) { return 0u; });
  HeaderPtr source = Source(store.get(), 8);
  // The source gets a name so that the null fileName of both stage headers proves it was not
  // passed on.
  ASSERT_EQ(engine::SetImageHeaderFileName(source.get(), "picture.tif"), kOk);
  TestPlan plan({{source.get(), engine::kPlanSource},
                 {nullptr, engine::kPlanRotate},
                 {nullptr, engine::kPlanHistogram},
                 {destination_.get(), engine::kPlanOutput}});
  ImageHeader* rotate = nullptr;
  ASSERT_EQ(CreateRotateStageHeader(plan.get(), source.get(), &rotate), kOk);
  const HeaderPtr rotateOwner(rotate);
  EXPECT_EQ(plan.get()->headers[1], rotate);
  // The source is tagged TIF, so PCX can only come from the output stage.
  EXPECT_STREQ(rotate->tag, "PCX");
  EXPECT_EQ(rotate->opFile, nullptr);
  EXPECT_EQ(rotate->fileName, nullptr);
  EXPECT_EQ(rotate->done, 1);
  ImageHeader* histogram = nullptr;
  ASSERT_EQ(CreateHistogramStageHeader(plan.get(), source.get(), &histogram), kOk);
  const HeaderPtr histogramOwner(histogram);
  EXPECT_EQ(plan.get()->headers[2], histogram);
  EXPECT_NE(HistogramOf(*histogram), nullptr);
  EXPECT_EQ(histogram->fileName, nullptr);
  FreeHistograms(histogram);

  // Without a stage of the kind nothing stays allocated.
  TestPlan bare({{source.get(), engine::kPlanSource}});
  const uint32_t before = core::MemAllocatedBytes();
  EXPECT_EQ(CreateRotateStageHeader(bare.get(), source.get(), &rotate), kErrInternal);
  EXPECT_EQ(CreateHistogramStageHeader(bare.get(), source.get(), &histogram), kErrInternal);
  // Both pointers still held the first headers before these calls, so null shows that a failing
  // call clears its result. rotateOwner and histogramOwner keep the headers themselves alive.
  EXPECT_EQ(rotate, nullptr);
  EXPECT_EQ(histogram, nullptr);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

TEST_F(ImageOpsStepsTest, RotateStepReplacesTheStore) {
  const std::vector<std::vector<uint32_t>> picture = {{1, 2, 3}, {11, 12, 13}};
  OpFilePtr store = MakeStore(3, 2, 8, [&](uint32_t x, uint32_t y) { return picture[y][x]; });
  HeaderPtr source = Source(store.get(), 8);
  ASSERT_EQ(core::SetTag(tags_, "PCXROT", "90"), kOk);
  TestPlan plan({{source.get(), engine::kPlanSource},
                 {nullptr, engine::kPlanRotate},
                 {destination_.get(), engine::kPlanOutput}});
  plan.Add(engine::RotateImageOperation, 5, 0, 1, 0);
  plan.Add(testraster::CaptureStep, 8, 0, 1);
  plan.Start();
  engine::ProcessingPlan* p = plan.get();

  ASSERT_EQ(engine::CallCurrentStep(p), kOk);
  const HeaderPtr rotate(p->headers[1]);
  ASSERT_NE(rotate, nullptr);
  // The stage header does not own its store, so the new one needs an owner of its own here.
  const OpFilePtr rotated(rotate->opFile);
  EXPECT_STREQ(rotate->tag, "TIF") << "the previous stage's tag comes back";
  EXPECT_EQ(rotate->width, 2);
  EXPECT_EQ(rotate->height, 3);
  // Pixel (x, y) lands in row 2 - x, column y: the 3 at (2, 0) comes first and the 11 at (0, 1)
  // last.
  EXPECT_EQ(ReadStore(rotated.get()),
            (std::vector<std::vector<uint32_t>>{{3, 13}, {2, 12}, {1, 11}}));
  EXPECT_EQ(p->headers[0]->opFile, rotated.get()) << "every stage takes the rotated store";
  EXPECT_EQ(destination_->opFile, nullptr) << "but the last";
  EXPECT_EQ(p->retainedStore, store.get());
  EXPECT_EQ(p->retainedFlag, 1);
  ASSERT_EQ(CapturedRecords().size(), 1u);
  EXPECT_EQ(CapturedRecords()[0].header, rotate.get());
}

TEST_F(ImageOpsStepsTest, RotatingByTheAppliedAngleIsRefused) {
  engine::StageList* list = engine::CreateStageList(0, nullptr);
  ASSERT_NE(list, nullptr);
  list->applied.rotation = 90;
  status_->stageList = list;
  OpFilePtr store = MakeStore(3, 2, 8, [](uint32_t x, uint32_t) { return x; });
  HeaderPtr source = Source(store.get(), 8);
  ASSERT_EQ(core::SetTag(tags_, "PCXROT", "90"), kOk);
  TestPlan plan({{source.get(), engine::kPlanSource},
                 {nullptr, engine::kPlanRotate},
                 {destination_.get(), engine::kPlanOutput}});
  plan.Add(engine::RotateImageOperation, 5, 0, 1, 0);
  plan.Add(testraster::CaptureStep, 8, 0, 1);
  plan.Start();
  EXPECT_EQ(engine::CallCurrentStep(plan.get()), kErrInternal);
  EXPECT_TRUE(CapturedRecords().empty());
  const HeaderPtr rotate(plan.get()->headers[1]);
  // A refusal may still leave a stage header in the plan; its store is closed here because
  // destroying the header does not do it.
  if (rotate) (void)core::OpFileClose(rotate->opFile);
  EXPECT_EQ(source->opFile, store.get());
  // Detached before it is freed, or TearDown would release a status that holds a dangling list.
  status_->stageList = nullptr;
  engine::FreeStageList(list);
}

}  // namespace
}  // namespace krpls::raster
