// The vector layer's part of the engine's PlanServices table and the plan steps that
// hand vector records to the primitive pipeline.
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "vector/pipeline.h"
#include "vector/raster_steps.h"

namespace krpls::vector {
namespace {

void* OpenPipeline(engine::ImageHeader* src, engine::ImageHeader* dst) {
  return OpenPrimitivePipeline(src, dst);
}

Result PipelineError(const void* pipeline) {
  return static_cast<const PrimitivePipelineContext*>(pipeline)->error;
}

void ClosePipeline(void* pipeline) {
  ClosePrimitivePipeline(static_cast<PrimitivePipelineContext*>(pipeline));
}

void SetPipelinePlan(void* pipeline, engine::ProcessingPlan* plan) {
  static_cast<PrimitivePipelineContext*>(pipeline)->plan = plan;
}

void SetReadPosition(void* pipeline, uint32_t position) {
  static_cast<PrimitivePipelineContext*>(pipeline)->readPosition = position;
}

int PipelineRasterizes(const void*) {
  return 0;
}

int Complete(const void*) {
  return 100;
}

// A header without a progress callback can't cancel; a nonzero return from the callback becomes
// kErrUserAbort.
Result PollProgress(engine::ImageHeader* header) {
  return header->progress && header->progress(header->status) ? kErrUserAbort : kOk;
}

}  // namespace

// Each record is dispatched into the store as it arrives, and nothing is passed downstream yet. A
// null record marks the end of input: the store is rewound, its rows are flushed, and the next
// step runs once over the finished result.
Result PipelineRecordsStep(engine::ProcessingPlan* plan, void* record, engine::ImageHeader* input,
                           engine::ImageHeader* store, void* pipeline) {
  if (!plan || !input) return kErrInternal;
  // The first record of a rasterising plan makes its store and the pipeline into it.
  if (!store) {
    void** slot = nullptr;
    // The slot is found by comparing pointer values, because CreateRasterTarget puts the new
    // pipeline into the plan's own aux entry. The local pointer is then reloaded from there, and a
    // pipeline that isn't in aux is an internal error.
    for (uint16_t i = 0; i < plan->auxCount; ++i) {
      if (plan->aux[i] == pipeline) slot = &plan->aux[i];
    }
    if (!slot) return kErrInternal;
    if (Result r = CreateRasterTarget(plan, input, &store, slot)) return r;
    pipeline = *slot;
  }
  if (!store->opFile || !pipeline) return kErrInternal;
  auto* ctx = static_cast<PrimitivePipelineContext*>(pipeline);
  if (record) {
    const Result r = DispatchPrimitive(ctx, input, store, record);
    // The position is taken over even when the dispatch failed, so the context keeps pace with the
    // input file.
    if (input->opFile) ctx->readPosition = input->opFile->position;
    return r;
  }
  if (Result r = core::OpFileSeek(store->opFile, 0)) return r;
  (void)core::OpFileFlushImageRows(store->opFile);
  // Source 4 now reports a constant 100 and keeps its weight in the total.
  if (engine::ProgressSource* source = engine::FindProgressSource(input->status, 4)) {
    engine::InitProgressSource(source, source->weight, Complete, nullptr, 4);
  }
  // For a store that isn't a raster, source 1 is measured from here on by how far the store's file
  // has been read.
  if (!(store->flags & engine::kHeaderRaster)) {
    if (engine::ProgressSource* source = engine::FindProgressSource(input->status, 1)) {
      engine::InitProgressSource(source, source->weight, engine::GetOpFilePercent, store->opFile, 1);
    }
  }
  return engine::RunNextStep(plan);
}

// Dispatches one record onto the page and, once the page file stands past its start, replays its
// items through the following steps. A null record goes straight on to the next step.
Result RenderPageStep(engine::ProcessingPlan* plan, void* record, engine::ImageHeader* input,
                      engine::ImageHeader* output, void* pipeline) {
  if (!plan) return kErrInternal;
  if (!record) return engine::RunNextStep(plan);
  if (!input || !output || !output->opFile || !pipeline) return kErrInternal;
  auto* ctx = static_cast<PrimitivePipelineContext*>(pipeline);
  Result r = DispatchPrimitive(ctx, input, output, record);
  if (input->opFile) ctx->readPosition = input->opFile->position;
  core::OpFile* page = output->opFile;
  // Position 0 means there is nothing to replay, so the step ends with the dispatch result.
  if (r || page->position == 0) return r;
  int stage = -1;
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    if (plan->headers[i] == output) stage = i;
  }
  if (stage < 0) return kErrInternal;
  // The cropped page goes on as a picture of the clip rectangle's size.
  engine::ImageHeader* cropped = engine::CloneImageHeader(output);
  if (!cropped) return kErrOutOfMemory;
  // With clipMin.x 100 and clipMax.x 500, the clone gets origin 100 and width 400. The output
  // header itself keeps its full size.
  cropped->originX = ctx->clipMin.x;
  cropped->originY = ctx->clipMin.y;
  cropped->width = int32_t{ctx->clipMax.x} - ctx->clipMin.x;
  cropped->height = int32_t{ctx->clipMax.y} - ctx->clipMin.y;
  plan->headers[stage] = cropped;
  // The following steps take their input from records[0] and headers[stage]. Both are borrowed for
  // the replay and put back below on success and on failure alike.
  void* const saved = plan->records[0];
  r = core::OpFileSeek(page, 0);
  while (!r) {
    void* item = core::OpFileReadItem(page);
    // A null item is either the end of the page or a read error; the file's error code, 0 at the
    // end, tells them apart.
    if (!item) {
      r = core::OpFileGetError(page);
      break;
    }
    plan->records[0] = item;
    r = engine::RunNextStep(plan);
    (void)core::OpFileFreeItem(item);
    // The item is already freed here, so an abort leaves none behind.
    if (!r) r = PollProgress(input);
  }
  plan->records[0] = saved;
  plan->headers[stage] = output;
  engine::FreeImageHeader(cropped);
  // The page is rewound even after an error, since the position test above relies on it for the
  // next record. The first error takes precedence over a failed rewind.
  const Result rewound = core::OpFileSeek(page, 0);
  return r ? r : rewound;
}

void InstallPlanServices() {
  // Starting from the current table keeps the entries that aren't set here.
  engine::PlanServices services = engine::GetPlanServices();
  services.pipelineRecordsStep = PipelineRecordsStep;
  services.renderPageStep = RenderPageStep;
  services.rasterizeIndexedStep = RasterizeIndexedStep;
  services.vectorizeStep = VectorizeStep;
  services.openPrimitivePipeline = OpenPipeline;
  services.pipelineError = PipelineError;
  services.closePrimitivePipeline = ClosePipeline;
  services.setPipelinePlan = SetPipelinePlan;
  services.setPipelineReadPosition = SetReadPosition;
  services.pipelineRasterizes = PipelineRasterizes;
  engine::SetPlanServices(services);
}

}  // namespace krpls::vector
