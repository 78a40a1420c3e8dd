// The plan steps that hand vector records to the pipeline.
#include <gtest/gtest.h>

#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "tests/vector/pipeline_test_support.h"
#include "vector/pipeline.h"

namespace krpls::testvector {
namespace {

// Header fields are copied out at the moment of the call, because the tested step may lend the
// next one a header that changes once the call is over.
struct Seen {
  uint16_t op;
  int16_t originX;
  int16_t originY;
  int32_t width;
  int32_t height;
};
// Step handlers are plain functions without a place for test state, so the results go to globals,
// which SetUp clears for each test.
std::vector<Seen> gSeen;
int gEnds = 0;

// Pattern 8: what the step after the tested one receives.
Result RecordWhatComes(engine::ProcessingPlan*, void* record, engine::ImageHeader* header) {
  // A null record marks the end of the input; it is counted apart from the records.
  if (!record) {
    ++gEnds;
    return kOk;
  }
  gSeen.push_back({core::OpFileItemOperator(record), header->originX, header->originY,
                   header->width, header->height});
  return kOk;
}

class PipelineStepTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    gSeen.clear();
    gEnds = 0;
    ASSERT_EQ(engine::CreatePlan(&plan_), kOk);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(engine::GrowPlanStageArrays(plan_), kOk);
      ++plan_->stageCount;
    }
    plan_->headers[0] = src_;
    plan_->headers[1] = dst_;
    plan_->records = static_cast<void**>(core::MemAlloc(engine::kPlanRecordSlots * sizeof(void*)));
    plan_->aux = static_cast<void**>(core::MemAlloc(sizeof(void*)));
    ASSERT_NE(plan_->records, nullptr);
    ASSERT_NE(plan_->aux, nullptr);
    plan_->auxCount = 1;
  }
  void TearDown() override {
    // The plan goes first, since it still points at the headers and the context of the base
    // fixture.
    engine::FreePlan(plan_);
    PipelineTest::TearDown();
  }
  // The step under test, then RecordWhatComes on the output stage.
  template <typename Fn>
  void AddSteps(Fn step) {
    // Call this after Open, because the context pointer is copied into the plan here. The tested
    // step is added first and the cursor is set to the head of the list, so CallCurrentStep enters
    // there.
    ASSERT_EQ(engine::AddPlanStep(plan_, engine::AsStepHandler(step), 1, 4, 0, 0, 1, 0), kOk);
    ASSERT_EQ(engine::AddPlanStep(plan_, engine::AsStepHandler(RecordWhatComes), 8, 2, 0, 1), kOk);
    plan_->aux[0] = ctx_;
    plan_->cursor = static_cast<engine::PlanStep*>(core::ListHead(plan_->steps));
  }
  Result Push(uint16_t opWord, const engine::Payload& payload) {
    void* item = core::OpFileAllocItem(opWord, payload.size());
    EXPECT_NE(item, nullptr);
    // An empty payload may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) std::memcpy(item, payload.data(), payload.size());
    plan_->records[0] = item;
    const Result r = engine::CallCurrentStep(plan_);
    // Clearing the slot leaves no pointer to the item freed next, and makes a later bare
    // CallCurrentStep mean the end of the input.
    plan_->records[0] = nullptr;
    EXPECT_EQ(core::OpFileFreeItem(item), kOk);
    return r;
  }

  engine::ProcessingPlan* plan_ = nullptr;
};

TEST_F(PipelineStepTest, RenderedRecordsGoOnAsAPictureOfTheClip) {
  DeclareOps({Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)},
             {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  // The picture passed on takes the clip's corner as its origin and the clip's extent as its size:
  // 110 - 10 = 100 wide and 70 - 20 = 50 high.
  ctx_->clipMin = {10, 20};
  ctx_->clipMax = {110, 70};
  AddSteps(vector::RenderPageStep);
  engine::Payload point;
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::LineTo, engine::kFormatI16, {40, 40}, &point), kOk);
  ASSERT_EQ(Push(MakeOpWord(GraphicalOp::LineTo), point), kOk);
  ASSERT_EQ(Push(MakeOpWord(GraphicalOp::LineTo), point), kOk);
  // Two and not three: the second push does not bring the first record along again.
  ASSERT_EQ(gSeen.size(), 2u);
  for (const Seen& seen : gSeen) {
    EXPECT_EQ(seen.op, MakeOpWord(GraphicalOp::LineTo));
    EXPECT_EQ(seen.originX, 10);
    EXPECT_EQ(seen.originY, 20);
    EXPECT_EQ(seen.width, 100);
    EXPECT_EQ(seen.height, 50);
  }
  EXPECT_EQ(plan_->headers[1], dst_) << "the stage gets its own header back";
  EXPECT_EQ(dst_->opFile->position, 0u);
  ASSERT_EQ(engine::CallCurrentStep(plan_), kOk);  // the end of the input
  EXPECT_EQ(gEnds, 1);
}

TEST_F(PipelineStepTest, PipelinedRecordsFillTheStoreAndTheEndGoesOn) {
  DeclareOps({Declare(GraphicalOp::MoveTo)}, {Declare(GraphicalOp::MoveTo)});
  Open();
  AddSteps(vector::PipelineRecordsStep);
  engine::Payload point;
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::MoveTo, engine::kFormatI16, {5, 6}, &point), kOk);
  ASSERT_EQ(Push(MakeOpWord(GraphicalOp::MoveTo), point), kOk);
  EXPECT_TRUE(gSeen.empty()) << "records stay in the store until the end";
  // The refused record returns its error to the caller but leaves the store usable: the MoveTo
  // before it is still there at the end.
  ASSERT_EQ(Push(99, {}), kErrInvalidOp);
  ASSERT_EQ(engine::CallCurrentStep(plan_), kOk);
  EXPECT_EQ(gEnds, 1);
  EXPECT_EQ(dst_->opFile->position, 0u) << "the store is rewound for the writer";
  EXPECT_EQ(Describe(Out()), (std::vector<std::string>{"M 5,6"}));
}

}  // namespace
}  // namespace krpls::testvector
