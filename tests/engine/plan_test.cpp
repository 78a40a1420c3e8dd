/*
 * Checks how a stage list becomes a processing plan, how the plan calls its steps, and what a run
 * prepares before the first step. PlanBuildTest hands small lists to BuildPlan and compares the
 * steps, stages and drivers that result. ExecutorTest lends its own arrays to an empty plan and
 * calls steps that note their arguments or the cursor. RunSetUpTest runs a plan whose single step
 * copies the progress state while it exists. Handlers are plain functions, so they report through
 * the globals gCall, gLog and gRun, which are cleared before each use.
 */
#include "engine/plan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/plan_services.h"
#include "engine/plan_steps.h"
#include "engine/stage_list.h"

namespace krpls::engine {
namespace {

// --- A step as the tests expect it ---

struct StepSpec {
  PlanStepHandler handler;
  // Selects the handler's parameter list and, with it, which of the plan's arrays each index
  // points into.
  int pattern;
  // Meaning depends on the pattern: {0, 1} is header 0 and driver 1 for pattern 2, but record 0
  // and header 1 for pattern 8.
  std::vector<int> indices;
};

// AsStepHandler turns handlers of different signatures into one pointer type, so an expected step
// can be compared with the handler stored in the plan.
template <typename Fn>
StepSpec Step(Fn fn, int pattern, std::vector<int> indices) {
  return {AsStepHandler(fn), pattern, std::move(indices)};
}

std::vector<StepSpec> StepsOf(const ProcessingPlan* plan) {
  std::vector<StepSpec> steps;
  for (void* node = core::ListHead(plan->steps); node; node = core::ListNext(node)) {
    const auto* step = static_cast<const PlanStep*>(node);
    StepSpec spec{step->handler, step->pattern, {}};
    // Copies as many indices as the pattern uses, so unused places in a step do not take part in
    // the comparison.
    for (int i = 0; i < StepIndexCount(step->pattern); ++i)
      spec.indices.push_back(step->indices[i]);
    steps.push_back(spec);
  }
  return steps;
}

// --- Stage lists built by hand, as the export builds them ---

enum Header { kNone, kSrc, kDst };

// One row of a hand-made list. The defaults describe an active raster item without headers, so a
// test spells out just what differs.
struct ItemSpec {
  uint16_t kind;
  Header data = kNone;
  Header header = kNone;
  uint16_t state = kStageActive;
  uint16_t headerState = kStageRasterData;
  uint16_t flags = 0;
  StageRect rect = {};
};

// The tests fill a list, build a plan from it and look at the plan without running it. Both
// headers start as raster; a test that wants vectors changes the flags before it calls BuildPlan.
class PlanBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = CreateImageHeader(nullptr, nullptr);
    dst_ = CreateImageHeader(nullptr, nullptr);
    ASSERT_TRUE(src_ && dst_);
    std::memcpy(src_->tag, "PCX", 4);
    std::memcpy(dst_->tag, "TIF", 4);
    src_->flags = kHeaderRaster;
    dst_->flags = kHeaderRaster;
  }
  void TearDown() override {
    // Plan and list go first, since both hold pointers to the headers destroyed after them.
    FreePlan(plan_);
    FreeStageList(list_);
    DestroyImageHeader(src_);
    DestroyImageHeader(dst_);
  }

  // The tables name headers by enumerator, and the name is turned into a pointer here, when the
  // fixture's headers exist.
  ImageHeader* HeaderOf(Header h) {
    if (h == kSrc) return src_;
    if (h == kDst) return dst_;
    return nullptr;
  }

  void MakeList(std::initializer_list<ItemSpec> specs) {
    list_ = CreateStageList(0, nullptr);
    ASSERT_NE(list_, nullptr);
    SetStageListEnds(list_, src_, dst_);
    for (const ItemSpec& spec : specs) {
      // Each item is finished before the next is added, because adding one may move those already
      // in the list.
      StageItem* item = AddStageItem(list_);
      ASSERT_NE(item, nullptr);
      FilterDriver* driver = nullptr;
      if (spec.kind == kStageSource) driver = &reader_;
      // Source items get the reader, destination and view-area items the writer; the stages in
      // between have no driver.
      if (spec.kind == kStageDestination || spec.kind == kStageViewArea) driver = &writer_;
      InitStageItemData(item, kStageRasterData, HeaderOf(spec.data));
      InitStageItemKind(item, static_cast<uint16_t>(spec.kind | spec.flags), driver, &spec.rect);
      InitStageItemHeader(item, spec.headerState, HeaderOf(spec.header));
      SetStageItemState(item, spec.state);
    }
  }

  void ExpectSteps(const std::vector<StepSpec>& expected) {
    ASSERT_NE(plan_, nullptr);
    const std::vector<StepSpec> steps = StepsOf(plan_);
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(steps[i].handler, expected[i].handler);
      EXPECT_EQ(steps[i].pattern, expected[i].pattern);
      EXPECT_EQ(steps[i].indices, expected[i].indices);
    }
    // A plan fresh from BuildPlan stands on its first step and can be run at once.
    EXPECT_EQ(plan_->cursor, core::ListHead(plan_->steps));
  }

  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  FilterDriver reader_{};
  FilterDriver writer_{};
  StageList* list_ = nullptr;
  ProcessingPlan* plan_ = nullptr;
};

TEST_F(PlanBuildTest, SourceOnlyListGetsTheSourceStepAlone) {
  // A source alone is accepted although there is no destination; RefusedLists shows that adding a
  // colour stage to such a list makes one necessary.
  MakeList({{kStageSource, kNone, kSrc}});
  plan_ = BuildPlan(list_);
  ExpectSteps({Step(PassRowBlocksStep, 2, {0, 0})});
  EXPECT_EQ(plan_->stageCount, 1);
  EXPECT_EQ(plan_->kinds[0], kPlanSource);
  EXPECT_EQ(plan_->driverCount, 1);
  EXPECT_EQ(plan_->drivers[0], &reader_);
}

TEST_F(PlanBuildTest, RasterToRasterAtTheSameSize) {
  MakeList({{kStageSource, kNone, kSrc}, {kStageColour, kSrc, kDst}, {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  // Read by pattern, convert gets record 0, header 0 as input, header 1 as output and processor 0,
  // and store gets record 0, header 1 and driver 1.
  ExpectSteps({Step(PassRowBlocksStep, 2, {0, 0}), Step(ConvertBlocksStep, 3, {0, 0, 1, 0}),
               Step(StoreAllRecordsStep, 4, {0, 1, 1})});
  // Three items give two stages. The destination adds no stage of its own; it marks the one before
  // it with kPlanOutput and contributes the writer as driver 1.
  ASSERT_EQ(plan_->stageCount, 2);
  EXPECT_EQ(plan_->headers[1], dst_);
  EXPECT_EQ(plan_->kinds[1], kPlanColour | kPlanOutput);
  ASSERT_EQ(plan_->driverCount, 2);
  EXPECT_EQ(plan_->drivers[1], &writer_);
}

TEST_F(PlanBuildTest, RasterToRasterAtANewSize) {
  MakeList({{kStageSource, kNone, kSrc},
            {kStageSize, kSrc, kNone},
            {kStageColour, kNone, kDst},
            {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  // The size stage takes header index 1 although the list names no header for it, which moves the
  // colour stage from headers 0 and 1 to headers 1 and 2.
  ExpectSteps({Step(PassRowBlocksStep, 2, {0, 0}), Step(CopyRasterStep, 3, {0, 0, 1, 0}),
               Step(ConvertBlocksStep, 3, {0, 1, 2, 0}), Step(StoreAllRecordsStep, 4, {0, 2, 1})});
}

TEST_F(PlanBuildTest, UnreadRasterSourceKeepsItsBands) {
  // The last value is the header state, 2 instead of the default, and it alone makes BuildPlan
  // choose the other source step.
  MakeList({{kStageSource, kNone, kSrc, kStageActive, 2},
            {kStageColour, kSrc, kDst},
            {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  ASSERT_NE(plan_, nullptr);
  EXPECT_EQ(StepsOf(plan_)[0].handler, AsStepHandler(PassRowBlocksStepB));
}

TEST_F(PlanBuildTest, RasterToVector) {
  dst_->flags = kHeaderVector;
  MakeList({{kStageSource, kNone, kSrc},
            {kStageVectorise, kSrc, kNone},
            {kStageStore, kNone, kDst},
            {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  // Vectorising takes record 0 and header 0. The pipeline then reads header 1, writes header 2 and
  // uses context 0, and the rewind step works on that output with driver 1, the writer.
  ExpectSteps({Step(PassOrRerenderStep, 2, {0, 0}), Step(VectorizeStep, 8, {0, 0}),
               Step(PipelineRecordsStep, 1, {0, 1, 2, 0}), Step(RewindAndContinueStep, 2, {2, 1})});
}

TEST_F(PlanBuildTest, VectorToVector) {
  src_->flags = kHeaderVector;
  dst_->flags = kHeaderVector;
  MakeList({{kStageSource, kNone, kSrc}, {kStageStore, kSrc, kDst}, {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  ExpectSteps({Step(PassRecordsStep, 0, {0, 0, 0}), Step(PipelineRecordsStep, 1, {0, 0, 1, 0}),
               Step(RewindAndContinueStep, 2, {1, 1})});
}

TEST_F(PlanBuildTest, VectorToRasterWithAnIdleSource) {
  src_->flags = kHeaderVector;
  // An idle source contributes its header but not its driver. The writer therefore becomes driver
  // 0, which is why the store step ends in 0 here and in 1 in the other lists.
  MakeList({{kStageSource, kNone, kSrc, kStageIdle},
            {kStageStore, kSrc, kNone},
            {kStageRasterise, kNone, kDst},
            {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  // Without an active source item the writer is the only driver.
  ExpectSteps({Step(PassRecordsStep, 0, {0, 0, 0}), Step(PipelineRecordsStep, 1, {0, 0, 1, 0}),
               Step(RasterizeIndexedStep, 9, {1, 2, 0}), Step(StoreAllRecordsStep, 4, {0, 2, 0})});
  EXPECT_EQ(plan_->headers[0], src_);
  EXPECT_EQ(plan_->kinds[2], kPlanRasterise | kPlanOutput);
}

TEST_F(PlanBuildTest, WholeStoreStages) {
  MakeList({{kStageSource, kNone, kSrc},
            {kStagePalette, kSrc, kNone},
            {kStageRotate, kNone, kNone},
            {kStageHistogram, kNone, kNone},
            {kStageSize, kNone, kNone},
            {kStageColour, kNone, kDst},
            {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  // Palette, rotation and histogram work from header to header, with each step's output index
  // being the next one's input. In this list the source step is PassOrRerenderStep, and the size
  // stage becomes CropToRegionStep where the plain resize above used CopyRasterStep.
  ExpectSteps({Step(PassOrRerenderStep, 2, {0, 0}), Step(OptimizePaletteStep, 6, {0, 1, 0}),
               Step(RotateImageOperation, 5, {1, 2, 0}), Step(HistogramStep, 6, {2, 3, 0}),
               Step(CropToRegionStep, 5, {3, 4, 0}), Step(ConvertBlocksStep, 3, {0, 4, 5, 0}),
               Step(StoreAllRecordsStep, 4, {0, 5, 1})});
}

TEST_F(PlanBuildTest, RefusedLists) {
  struct Case {
    const char* label;
    std::initializer_list<ItemSpec> items;
  };
  const Case cases[] = {
      {"destination reads another header",
       {{kStageSource, kNone, kSrc}, {kStageColour, kSrc, kDst}, {kStageDestination, kSrc}}},
      {"two colour stages",
       {{kStageSource, kNone, kSrc},
        {kStageColour, kSrc, kDst},
        {kStageColour, kDst, kDst},
        {kStageDestination, kDst}}},
      {"no destination", {{kStageSource, kNone, kSrc}, {kStageColour, kSrc, kDst}}},
      {"kind 7 has no steps",
       {{kStageSource, kNone, kSrc}, {kStageKind7, kSrc, kDst}, {kStageDestination, kDst}}},
      {"source with data", {{kStageSource, kSrc, kSrc}, {kStageDestination, kSrc}}},
      {"destination with an output header",
       {{kStageSource, kNone, kSrc}, {kStageColour, kSrc, kDst}, {kStageDestination, kDst, kDst}}},
  };
  // Taken before the lists are made. Each list is freed inside the loop, so what remains at the
  // end could only be left over from a refused plan.
  const uint32_t before = core::MemAllocatedBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeList(c.items);
    // A refused list stays with the caller, which frees it below.
    EXPECT_EQ(BuildPlan(list_), nullptr);
    FreeStageList(list_);
    list_ = nullptr;
  }
  EXPECT_EQ(core::MemAllocatedBytes(), before) << "a refused build frees its partial plan";
}

TEST_F(PlanBuildTest, RectanglesReachTheStages) {
  // The size rectangle from (2, 3) to (12, 13) becomes the clip of the source, while the
  // destination's rectangle from (0, 0) to (40, 30) sets its width and height.
  MakeList({{kStageSource, kNone, kSrc},
            {kStageSize, kSrc, kNone, kStageActive, 1, 0, {2, 3, 12, 13}},
            {kStageColour, kNone, kDst},
            {kStageDestination, kDst, kNone, kStageActive, 1, 0, {0, 0, 40, 30}}});
  plan_ = BuildPlan(list_);
  ASSERT_NE(plan_, nullptr);
  // The source is clipped to the size rectangle, the destination takes the view's.
  EXPECT_TRUE(src_->stageFlags & kStageCropRect);
  EXPECT_EQ(src_->cropRect.left, 2);
  EXPECT_EQ(src_->cropRect.top, 3);
  EXPECT_EQ(src_->cropRect.right, 12);
  EXPECT_EQ(src_->cropRect.bottom, 13);
  EXPECT_EQ(dst_->width, 40);
  EXPECT_EQ(dst_->height, 30);
  // The destination uses its rectangle as a size, not as a clip, so the flag must stay off.
  EXPECT_FALSE(dst_->stageFlags & kStageCropRect);
}

TEST_F(PlanBuildTest, TwoStagePlanDropsTheSourceClip) {
  // Set by hand before the build, so the check below shows that BuildPlan itself clears a clip
  // left on the source.
  src_->stageFlags = kStageCropRect;
  src_->flags = kHeaderVector;
  dst_->flags = kHeaderVector;
  MakeList({{kStageSource, kNone, kSrc}, {kStageStore, kSrc, kDst}, {kStageDestination, kDst}});
  plan_ = BuildPlan(list_);
  ASSERT_NE(plan_, nullptr);
  EXPECT_FALSE(src_->stageFlags & kStageCropRect);
}

// --- The executor ---

struct CallRecord {
  // No step has this pattern, so a handler that was not called can't be mistaken for pattern 0.
  int pattern = -1;
  std::vector<const void*> args;
};
// Holds the last call alone; the tests reset it so that an earlier call can't satisfy a check.
CallRecord gCall;

// One function for each pattern and parameter list. The pattern is part of the result, 100 + P,
// which proves both that this handler ran and that its answer came back. Arguments are kept as
// plain addresses so different types fit into one vector.
template <int P, typename... Args>
Result Record(ProcessingPlan*, Args... args) {
  gCall.pattern = P;
  gCall.args = {static_cast<const void*>(args)...};
  return 100 + P;
}

// The plan borrows arrays that are members of the fixture, so each argument a handler receives can
// be compared with a known address.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreatePlan(&plan_), kOk);
    for (auto& h : headers_) h = CreateImageHeader(nullptr, nullptr);
    plan_->headers = headers_.data();
    plan_->stageCount = 3;
    plan_->drivers = drivers_.data();
    plan_->driverCount = 2;
    plan_->processors = processors_.data();
    plan_->processorCount = 1;
    plan_->aux = aux_.data();
    plan_->auxCount = 2;
    plan_->records = records_.data();
  }
  // FreePlan would release the arrays along with the plan, so they are taken away from it first.
  // The headers are destroyed afterwards, one by one.
  void TearDown() override {
    // The arrays are the test's own.
    plan_->headers = nullptr;
    plan_->drivers = nullptr;
    plan_->processors = nullptr;
    plan_->aux = nullptr;
    plan_->records = nullptr;
    FreePlan(plan_);
    for (auto* h : headers_) DestroyImageHeader(h);
  }

  // Runs a plan of the single step given.
  Result CallOne(PlanStepHandler handler, int pattern, std::array<uint8_t, 4> at) {
    while (void* step = core::ListPopHead(plan_->steps)) (void)core::ListFreeNode(step);
    Result r =
        AddPlanStep(plan_, handler, pattern, StepIndexCount(pattern), at[0], at[1], at[2], at[3]);
    // When the step is refused the list is empty and there is nothing to point the cursor at.
    if (r) return r;
    // The cursor may still hold the step freed above, so it has to be set again before the call.
    plan_->cursor = static_cast<PlanStep*>(core::ListHead(plan_->steps));
    return CallStepHandler(plan_);
  }

  ProcessingPlan* plan_ = nullptr;
  std::array<ImageHeader*, 3> headers_{};
  std::array<FilterDriver, 2> driverRecords_{};
  std::array<FilterDriver*, 2> drivers_{&driverRecords_[0], &driverRecords_[1]};
  // Its address stands for a processor. The handlers compare the pointer and do not look behind
  // it.
  int processorToken_ = 0;
  std::array<raster::ColorProcessor*, 1> processors_{
      reinterpret_cast<raster::ColorProcessor*>(&processorToken_)};
  std::array<int, 2> auxTokens_{};
  std::array<void*, 2> aux_{&auxTokens_[0], &auxTokens_[1]};
  std::array<int, 2> recordTokens_{};
  std::array<void*, 2> records_{&recordTokens_[0], &recordTokens_[1]};
};

TEST_F(ExecutorTest, EachPatternHandsItsArrays) {
  using H = ImageHeader*;
  using D = FilterDriver*;
  using P = raster::ColorProcessor*;
  using V = void*;
  const H* h = headers_.data();
  const V* x = aux_.data();
  const V* r = records_.data();
  struct Case {
    int pattern;
    PlanStepHandler handler;
    // Indices into the arrays the pattern uses. Two headers in one case have different indices, so
    // swapped arguments would be noticed.
    std::array<uint8_t, 4> at;
    std::vector<const void*> expected;
  };
  // In the first case {2, 1, 1} selects header 2, driver 1 and context 1. In the second {1, 0, 2,
  // 0} selects record 1, headers 0 and 2, and context 0.
  const Case cases[] = {
      {0, AsStepHandler(Record<0, H, D, V>), {2, 1, 1}, {h[2], drivers_[1], x[1]}},
      {1, AsStepHandler(Record<1, V, H, H, V>), {1, 0, 2, 0}, {r[1], h[0], h[2], x[0]}},
      {2, AsStepHandler(Record<2, H, D>), {1, 0}, {h[1], drivers_[0]}},
      {3, AsStepHandler(Record<3, V, H, H, P>), {0, 1, 2, 0}, {r[0], h[1], h[2], processors_[0]}},
      {4, AsStepHandler(Record<4, V, H, D>), {1, 2, 1}, {r[1], h[2], drivers_[1]}},
      {5, AsStepHandler(Record<5, H, H, P>), {0, 1, 0}, {h[0], h[1], processors_[0]}},
      {6, AsStepHandler(Record<6, H, H, V>), {2, 1, 1}, {h[2], h[1], r[1]}},
      {7, AsStepHandler(Record<7, H, H, D>), {1, 2, 0}, {h[1], h[2], drivers_[0]}},
      {8, AsStepHandler(Record<8, V, H>), {0, 2}, {r[0], h[2]}},
      {9, AsStepHandler(Record<9, H, H, V>), {0, 2, 1}, {h[0], h[2], x[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pattern " + std::to_string(c.pattern));
    gCall = {};
    EXPECT_EQ(CallOne(c.handler, c.pattern, c.at), 100 + c.pattern);
    EXPECT_EQ(gCall.pattern, c.pattern);
    EXPECT_EQ(gCall.args, c.expected);
  }
}

TEST_F(ExecutorTest, IndexCountMustFitThePattern) {
  // Number of indices for patterns 0 to 9. Of the four counts tried for each pattern exactly one
  // may be accepted.
  const int counts[] = {3, 4, 2, 4, 3, 3, 3, 3, 2, 3};
  for (int pattern = 0; pattern < 10; ++pattern) {
    SCOPED_TRACE("pattern " + std::to_string(pattern));
    for (int count = 1; count <= 4; ++count) {
      const Result expected = count == counts[pattern] ? kOk : kPlanStepRefused;
      // One handler does for all patterns, because the steps are added here and not called.
      EXPECT_EQ(AddPlanStep(plan_, AsStepHandler(Record<0, ImageHeader*, FilterDriver*, void*>),
                            pattern, count, 0, 0, 0, 0),
                expected);
    }
  }
}

TEST_F(ExecutorTest, BadStepsAnswerInternalError) {
  auto handler = AsStepHandler(Record<2, ImageHeader*, FilterDriver*>);
  EXPECT_EQ(CallOne(handler, 12, {0, 0, 0}), kErrInternal) << "pattern outside 0 to 9";
  // The plan has 3 stages and 2 drivers, so 3 and 2 are the first indices past the end.
  EXPECT_EQ(CallOne(handler, 2, {3, 0}), kErrInternal) << "header index beyond the stages";
  EXPECT_EQ(CallOne(handler, 2, {0, 2}), kErrInternal) << "driver index beyond the drivers";
  auto record = AsStepHandler(Record<8, void*, ImageHeader*>);
  EXPECT_EQ(CallOne(record, 8, {2, 0}), kErrInternal) << "record slot beyond the two";
  // Processors and contexts that a run did not set up arrive as NULL.
  gCall = {};
  // Index 4 lies beyond the single processor. Unlike a bad header, driver or record this does not
  // stop the call: the handler runs, gets null and answers 100 + 5.
  EXPECT_EQ(CallOne(AsStepHandler(Record<5, ImageHeader*, ImageHeader*, raster::ColorProcessor*>),
                    5, {0, 1, 4}),
            105);
  EXPECT_EQ(gCall.args[2], nullptr);
}

// A chain of steps that log where the cursor stands and go on.
std::vector<std::string> gLog;

// Turns the cursor into a step number for the log, or -1 when it stands on none of the plan's
// steps.
int CursorIndex(const ProcessingPlan* plan) {
  int i = 0;
  for (void* node = core::ListHead(plan->steps); node; node = core::ListNext(node), ++i) {
    if (node == plan->cursor) return i;
  }
  return -1;
}

// Writes two lines: B@1 on entry, with the cursor's place, and B<0@1 on return, with the answer of
// the later steps and the cursor's place once they have come back.
template <char Name, int Result_ = 0>
Result LogStep(ProcessingPlan* plan, ImageHeader*, FilterDriver*) {
  gLog.push_back(std::string(1, Name) + "@" + std::to_string(CursorIndex(plan)));
  // A step given a result answers it without calling the next one, so it leaves an entry line but
  // no return line.
  if (Result_) return Result_;
  Result r = RunNextStep(plan);
  gLog.push_back(std::string(1, Name) + "<" + std::to_string(r) + "@" +
                 std::to_string(CursorIndex(plan)));
  return r;
}

// Logs its entry and goes on with the step after the next; at the end of the plan that call
// answers 0.
template <char Name>
Result SkipStep(ProcessingPlan* plan, ImageHeader*, FilterDriver*) {
  gLog.push_back(std::string(1, Name) + "@" + std::to_string(CursorIndex(plan)));
  return RunStepAfterNext(plan);
}

// Each step calls the next and answers what it answered; the cursor comes back to the
// first step whatever the steps did.
TEST_F(ExecutorTest, StepsCallTheirNextDepthFirstAndAnswerBack) {
  struct Case {
    const char* label;
    std::array<PlanStepHandler, 3> steps;
    Result result;
    std::vector<std::string> log;
  };
  // In the error case B answers -1011 and C is not reached; A passes the same value on with the
  // cursor back on step 0.
  const Case cases[] = {
      // The last step's RunNextStep answers 0 with the cursor on the first step; every
      // caller gets its own step back.
      {"RunNextStep walks depth first",
       {AsStepHandler(LogStep<'A'>), AsStepHandler(LogStep<'B'>), AsStepHandler(LogStep<'C'>)},
       kOk,
       {"A@0", "B@1", "C@2", "C<0@0", "B<0@1", "A<0@0"}},
      {"RunStepAfterNext skips one",
       {AsStepHandler(SkipStep<'A'>), AsStepHandler(LogStep<'B'>), AsStepHandler(SkipStep<'C'>)},
       kOk,
       {"A@0", "C@2"}},
      {"the first error travels back",
       {AsStepHandler(LogStep<'A'>), AsStepHandler(LogStep<'B', -1011>),
        AsStepHandler(LogStep<'C'>)},
       kErrUserAbort,
       {"A@0", "B@1", "A<-1011@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    while (void* step = core::ListPopHead(plan_->steps)) (void)core::ListFreeNode(step);
    gLog.clear();
    for (PlanStepHandler step : c.steps) ASSERT_EQ(AddPlanStep(plan_, step, 2, 2, 0, 0), kOk);
    // The steps of the previous case were freed above, so the cursor has to be put on the new
    // first step.
    plan_->cursor = static_cast<PlanStep*>(core::ListHead(plan_->steps));
    EXPECT_EQ(CallCurrentStep(plan_), c.result);
    EXPECT_EQ(gLog, c.log);
    EXPECT_EQ(CursorIndex(plan_), 0);
  }
}

// With two steps, stepping back from the first leaves the cursor at 0, and advancing twice ends at
// 1 instead of running past the last step.
TEST_F(ExecutorTest, CursorStaysAtEitherEnd) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(AddPlanStep(plan_, AsStepHandler(LogStep<'A'>), 2, 2, 0, 0), kOk);
  }
  plan_->cursor = static_cast<PlanStep*>(core::ListHead(plan_->steps));
  StepCursorBack(plan_);
  EXPECT_EQ(CursorIndex(plan_), 0);
  AdvancePlanCursor(plan_);
  AdvancePlanCursor(plan_);
  EXPECT_EQ(CursorIndex(plan_), 1);
}

TEST(PlanMemoryTest, FreePlanReleasesEverything) {
  const uint32_t before = core::MemAllocatedBytes();
  ProcessingPlan* plan = nullptr;
  ASSERT_EQ(CreatePlan(&plan), kOk);
  StageItem source{};
  // Header and driver live on the stack: the plan refers to them, and FreePlan must release its
  // own memory and leave these two alone.
  ImageHeader header{};
  FilterDriver driver{};
  source.kind = kStageSource;
  source.header = &header;
  source.driver = &driver;
  ASSERT_EQ(AddPlanStageForItem(&source, plan), kOk);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(AddPlanStep(plan, AsStepHandler(EmptyStep), 2, 2, 0, 0), kOk);
  }
  FreePlan(plan);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

TEST(PlanMemoryTest, CreatePlanWithoutMemory) {
  const uint32_t before = core::MemAllocatedBytes();
  ProcessingPlan* plan = nullptr;
  // Makes the very next allocation fail. CreatePlan then has to report it, leave the caller's
  // pointer null and keep no memory.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(CreatePlan(&plan), kErrOutOfMemory);
  EXPECT_EQ(plan, nullptr);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

// --- Run set-up ---

struct RunFakes {
  // The rotation tag as it stood each time a pipeline was opened, with "(none)" for a missing tag.
  std::vector<std::string> rotationAtOpen;
  int opened = 0;
  int closed = 0;
  // Copied by value, because the run clears the status's list before the test can look at it.
  std::vector<ProgressSource> sources;  // as the first step saw them
  // Addresses to compare with, not to read through: the slots belong to the plan, which the run
  // frees.
  std::vector<const void*> slots;       // the plan's percent slots, first to last
};
RunFakes gRun;
// Begins with WMF, the tag that Stages gives to the last header.
const char* gRotationKey = "WMFROT";

Result NoPreview(ProcessingPlan*, ImageHeader*, ImageHeader*) {
  return kOk;
}
int gProcessorToken = 0;
raster::ColorProcessor* TokenProcessor(ImageHeader*, ImageHeader*) {
  return reinterpret_cast<raster::ColorProcessor*>(&gProcessorToken);
}
// The processor handed out is the address of a static int, so there is nothing to free.
void NoFree(raster::ColorProcessor*) {}
void* CountingOpen(ImageHeader*, ImageHeader* dst) {
  const char* rotation = core::GetTag(dst->tags, gRotationKey);
  gRun.rotationAtOpen.push_back(rotation ? rotation : "(none)");
  ++gRun.opened;
  // Any address other than null serves as the pipeline; CountingClose does not use it.
  return &gRun;
}
void CountingClose(void*) {
  ++gRun.closed;
}

// The plan's only step. It runs between set-up and clean-up, when progress sources and percent
// slots both exist, and ends the run by not calling a next step.
Result InspectRun(ProcessingPlan* plan, ImageHeader* source, FilterDriver*) {
  for (void* node = core::ListHead(source->status->sources); node; node = core::ListNext(node)) {
    gRun.sources.push_back(*static_cast<const ProgressSource*>(node));
  }
  for (uint16_t i = 0; i < plan->percentSlotCount; ++i) {
    gRun.slots.push_back(&plan->percentSlots[i].percent);
  }
  return kOk;
}

// Plans are put together from single stage items, without a stage list, and given InspectRun as
// their step. All headers share one status and one tag list, so what a run changes there is seen
// through each of them.
class RunSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRun = {};
    PlanServices services{};
    services.runPreviewForDestination = NoPreview;
    services.buildColorProcessor = TokenProcessor;
    services.freeColorProcessor = NoFree;
    services.openPrimitivePipeline = CountingOpen;
    services.closePrimitivePipeline = CountingClose;
    // Held by a member and not by SetUp, so the fake services stay installed for the whole test.
    scoped_ = std::make_unique<ScopedPlanServices>(services);
    ASSERT_EQ(CreateConversionStatus(&status_), kOk);
    tags_ = core::CreateTagList();
    ASSERT_NE(tags_, nullptr);
    for (auto& h : headers_) {
      h = CreateImageHeader(nullptr, nullptr);
      ASSERT_NE(h, nullptr);
      h->status = status_;
      h->tags = tags_;
    }
    ASSERT_EQ(CreatePlan(&plan_), kOk);
  }
  void TearDown() override {
    // The headers point at the shared tags and status, so they go first.
    for (auto* h : headers_) DestroyImageHeader(h);
    core::DestroyTagList(tags_);
    FreeConversionStatus(status_);
  }

  // Stages of the given kinds, the first the source, the last the destination's input.
  void Stages(std::initializer_list<uint16_t> kinds) {
    // Counts the headers handed out; there are four, so a test can give at most four kinds.
    size_t i = 0;
    for (uint16_t kind : kinds) {
      StageItem item{};
      item.kind = kind;
      item.header = headers_[i++];
      if (kind == kStageSource) item.driver = &reader_;
      ASSERT_EQ(AddPlanStageForItem(&item, plan_), kOk);
    }
    std::memcpy(headers_[i - 1]->tag, "WMF", 4);
    StageItem destination{};
    destination.kind = kStageDestination;
    // The destination reads the header of the last stage, the link BuildPlan also asks for in a
    // list.
    destination.data = headers_[i - 1];
    destination.driver = &writer_;
    ASSERT_EQ(AddPlanStageForItem(&destination, plan_), kOk);
    // Pattern 2 with indices 0 and 0 hands InspectRun the source header and the first driver.
    ASSERT_EQ(AddPlanStep(plan_, AsStepHandler(InspectRun), 2, 2, 0, 0), kOk);
    plan_->cursor = static_cast<PlanStep*>(core::ListHead(plan_->steps));
  }

  std::unique_ptr<ScopedPlanServices> scoped_;
  ConversionStatus* status_ = nullptr;
  core::TagList* tags_ = nullptr;
  std::array<ImageHeader*, 4> headers_{};
  FilterDriver reader_{};
  FilterDriver writer_{};
  ProcessingPlan* plan_ = nullptr;  // freed by the run
};

TEST_F(RunSetUpTest, PaletteAndRotateShareOutThePercentSlots) {
  headers_[0]->flags = kHeaderRaster;
  headers_[3]->flags = kHeaderRaster;
  Stages({kStageSource, kStagePalette, kStageRotate, kStageColour});
  // No stage list is passed, as the plan was put together without one.
  ASSERT_EQ(RunProcessingPlan(plan_, nullptr), kOk);
  ASSERT_EQ(gRun.slots.size(), 4u);
  struct Expected {
    int16_t id;
    int16_t weight;
    int slot;
  };
  // The sources stand in a different order from their slots: the one using slot 0 comes last. Of
  // the four slots three are tied to a source here.
  const Expected expected[] = {{6, 20, 1}, {8, 40, 2}, {2, 20, 0}};
  ASSERT_EQ(gRun.sources.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("source " + std::to_string(i));
    EXPECT_EQ(gRun.sources[i].id, expected[i].id);
    EXPECT_EQ(gRun.sources[i].weight, expected[i].weight);
    // A source reports through a pointer, so it must hold the address of the percent value in its
    // own slot.
    EXPECT_EQ(gRun.sources[i].arg, gRun.slots[expected[i].slot]);
  }
  EXPECT_EQ(core::ListHead(status_->sources), nullptr) << "cleared with the plan";
}

TEST_F(RunSetUpTest, CropPipelineOpensUnrotated) {
  // Run once with a rotation of 90 and once without a tag, because putting back a missing tag
  // means removing it and not writing a value.
  for (const char* rotation : {"90", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(rotation ? rotation : "no rotation");
    gRun = {};
    ASSERT_EQ(core::SetTag(tags_, gRotationKey, rotation), kOk);
    // Set in each round, since the run turns the crop stage's header into a vector one.
    headers_[0]->flags = kHeaderVector;
    headers_[1]->flags = kHeaderRaster;
    headers_[1]->cropRect = CropRect{10, 40, 30, 20};
    // The first round uses the plan made in SetUp. That run frees it, so the second round needs a
    // new one.
    if (!plan_) {
      ASSERT_EQ(CreatePlan(&plan_), kOk);
    }
    Stages({kStageSource, kStageCrop, kStageStore});
    ASSERT_EQ(RunProcessingPlan(plan_, nullptr), kOk);
    plan_ = nullptr;
    const std::string restored = rotation ? rotation : "(none)";
    // The crop stage's pipeline opens first and must see 0; the store stage's opens next and must
    // see the tag as it was before the run.
    EXPECT_EQ(gRun.rotationAtOpen, (std::vector<std::string>{"0", restored}));
    const char* after = core::GetTag(tags_, gRotationKey);
    EXPECT_EQ(after ? std::string(after) : "(none)", restored);
    EXPECT_EQ(gRun.closed, 2) << "both pipelines are closed";
    EXPECT_TRUE(headers_[1]->flags & kHeaderVector) << "the crop stage cuts vectors";
  }
}

// --- Services ---

Result FilledConvert(ProcessingPlan*, void* record, ImageHeader*, ImageHeader*,
                     raster::ColorProcessor*) {
  // The two results tell whether the record came through: 7 with one, 8 without.
  return record ? 7 : 8;
}

TEST(PlanServicesTest, UnfilledStepsAnswerInternalError) {
  // Every entry is null and so is every argument, so the steps have to check the table before they
  // use what they are given.
  ScopedPlanServices none(PlanServices{});
  EXPECT_EQ(ConvertBlocksStep(nullptr, nullptr, nullptr, nullptr, nullptr), kErrInternal);
  EXPECT_EQ(PipelineRecordsStep(nullptr, nullptr, nullptr, nullptr, nullptr), kErrInternal);
  EXPECT_EQ(RasterizeIndexedStep(nullptr, nullptr, nullptr, nullptr), kErrInternal);
  raster::ColorProcessor* processor = nullptr;
  EXPECT_EQ(BuildPlanColorProcessor(nullptr, nullptr, nullptr, &processor), kErrInternal);
  void* pipeline = nullptr;
  EXPECT_EQ(OpenPlanPipeline(nullptr, nullptr, nullptr, &pipeline), kErrInternal);
  EXPECT_EQ(RunPlanPreview(nullptr, nullptr, nullptr), kErrInternal);
}

TEST(PlanServicesTest, FilledStepsRunAndTheTableIsRestored) {
  const PlanServices before = GetPlanServices();
  {
    // The inner block ends the life of the scoped object, so the check after it sees the restored
    // table.
    PlanServices services{};
    services.convertBlocksStep = FilledConvert;
    ScopedPlanServices scoped(services);
    int record = 0;
    // An answer of 7 shows that the call reached FilledConvert with the record in its place.
    EXPECT_EQ(ConvertBlocksStep(nullptr, &record, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(GetPlanServices().convertBlocksStep, FilledConvert);
  }
  EXPECT_EQ(GetPlanServices().convertBlocksStep, before.convertBlocksStep);
}

}  // namespace
}  // namespace krpls::engine
