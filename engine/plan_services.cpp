/*
 * Forwards plan steps and run services to functions held in one shared table. A step trampoline
 * has a fixed address that goes into a plan's step list, and it looks its table entry up at each
 * call. The table must therefore be filled before a plan runs, though not before its steps are
 * added. The service functions build and release the colour processors and pipelines those steps
 * receive, and set the caller's pointer only once creation has succeeded.
 */
#include "engine/plan_services.h"

namespace krpls::engine {
namespace {

// The one process-wide table; the upper layers fill it at start-up.
PlanServices gPlanServices{};

}  // namespace

// The reference is to the live table, so a caller that keeps it sees what a later SetPlanServices
// installs.
const PlanServices& GetPlanServices() {
  return gPlanServices;
}

// Replaces the whole table: an entry left null in services clears the one installed before. To
// change a single entry, copy GetPlanServices(), edit the copy and pass it back. The assignment
// takes no lock, so it must not overlap a run on another thread.
void SetPlanServices(const PlanServices& services) {
  gPlanServices = services;
}

// --- Trampolines ---

Result PipelineRecordsStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                           ImageHeader* store, void* pipeline) {
  // An empty entry gives kErrInternal instead of a call through null, and the enclosing steps then
  // return that code and the run ends.
  auto fn = gPlanServices.pipelineRecordsStep;
  return fn ? fn(plan, record, input, store, pipeline) : kErrInternal;
}

Result RasterizeIndexedStep(ProcessingPlan* plan, ImageHeader* store, ImageHeader* destination,
                            void* slot) {
  auto fn = gPlanServices.rasterizeIndexedStep;
  return fn ? fn(plan, store, destination, slot) : kErrInternal;
}

// The parameter list must stay that of pattern 8 (record, header), because CallStepHandler casts
// the stored pointer back by pattern number alone. Its two index bytes pick the record slot first,
// then the header: 0, 2 passes records[0] and headers[2].
Result VectorizeStep(ProcessingPlan* plan, void* record, ImageHeader* input) {
  auto fn = gPlanServices.vectorizeStep;
  return fn ? fn(plan, record, input) : kErrInternal;
}

Result RotateImageOperation(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                            raster::ColorProcessor* processor) {
  auto fn = gPlanServices.rotateImageOperation;
  return fn ? fn(plan, input, output, processor) : kErrInternal;
}

Result HistogramStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output, void* record) {
  auto fn = gPlanServices.histogramStep;
  return fn ? fn(plan, input, output, record) : kErrInternal;
}

Result OptimizePaletteStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                           void* record) {
  auto fn = gPlanServices.optimizePaletteStep;
  return fn ? fn(plan, input, output, record) : kErrInternal;
}

Result RenderPageStep(ProcessingPlan* plan, void* record, ImageHeader* input, ImageHeader* output,
                      void* pipeline) {
  auto fn = gPlanServices.renderPageStep;
  return fn ? fn(plan, record, input, output, pipeline) : kErrInternal;
}

Result RenderAndConvertStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                            raster::ColorProcessor* processor) {
  auto fn = gPlanServices.renderAndConvertStep;
  return fn ? fn(plan, input, output, processor) : kErrInternal;
}

// Pattern 3 order: record slot, input, output, processor. A processor index beyond its array
// arrives here as NULL and is passed on unchanged.
Result ConvertPageStep(ProcessingPlan* plan, void* record, ImageHeader* input, ImageHeader* output,
                       raster::ColorProcessor* processor) {
  auto fn = gPlanServices.convertPageStep;
  return fn ? fn(plan, record, input, output, processor) : kErrInternal;
}

Result CropToSelectionStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                           raster::ColorProcessor* processor) {
  auto fn = gPlanServices.cropToSelectionStep;
  return fn ? fn(plan, input, output, processor) : kErrInternal;
}

Result CropToRegionStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                        raster::ColorProcessor* processor) {
  auto fn = gPlanServices.cropToRegionStep;
  return fn ? fn(plan, input, output, processor) : kErrInternal;
}

Result CopyRasterStep(ProcessingPlan* plan, void* record, ImageHeader* input, ImageHeader* output,
                      raster::ColorProcessor* processor) {
  auto fn = gPlanServices.copyRasterStep;
  return fn ? fn(plan, record, input, output, processor) : kErrInternal;
}

Result MapColorsStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                     raster::ColorProcessor* processor) {
  auto fn = gPlanServices.mapColorsStep;
  return fn ? fn(plan, input, output, processor) : kErrInternal;
}

Result ChangeDepthStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                       raster::ColorProcessor* processor) {
  auto fn = gPlanServices.changeDepthStep;
  return fn ? fn(plan, input, output, processor) : kErrInternal;
}

Result ConvertBlocksStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                         ImageHeader* output, raster::ColorProcessor* processor) {
  auto fn = gPlanServices.convertBlocksStep;
  return fn ? fn(plan, record, input, output, processor) : kErrInternal;
}

// --- Services ---

Result BuildPlanColorProcessor(ProcessingPlan* plan, ImageHeader* src, ImageHeader* dst,
                               raster::ColorProcessor** processor) {
  *processor = nullptr;
  if (!gPlanServices.buildColorProcessor) return kErrInternal;
  // A null result is reported as a memory shortage, and *processor is then still null.
  raster::ColorProcessor* built = gPlanServices.buildColorProcessor(src, dst);
  if (!built) return kErrInsufficientMemory;
  if (gPlanServices.setColorProcessorPlan) gPlanServices.setColorProcessorPlan(built, plan);
  *processor = built;
  return kOk;
}

void FreePlanColorProcessor(raster::ColorProcessor* processor) {
  if (processor && gPlanServices.freeColorProcessor) {
    gPlanServices.freeColorProcessor(processor);
  }
}

// band is the address of the caller's pointer, so the installed function can put another block in
// its place.
Result ConvertPlanRowBlock(void** band, ImageHeader* src, ImageHeader* dst,
                           raster::ColorProcessor* processor) {
  auto fn = gPlanServices.convertRowBlock;
  return fn ? fn(band, src, dst, processor) : kErrInternal;
}

Result RunPlanPreview(ProcessingPlan* plan, ImageHeader* header, ImageHeader* dst) {
  // Tested before the table lookup, so a later page succeeds even with no preview function
  // installed. With stageFlags 0x0110, the AND with 0x0010 is non-zero and the call ends here; a
  // null dst goes on to the service.
  if (dst && (dst->stageFlags & kStageLaterPage)) return kOk;
  auto fn = gPlanServices.runPreviewForDestination;
  return fn ? fn(plan, header, dst) : kErrInternal;
}

Result OpenPlanPipeline(ProcessingPlan* plan, ImageHeader* src, ImageHeader* dst, void** pipeline) {
  *pipeline = nullptr;
  // Closing is required up front because the error path below has to release a pipeline that
  // opened but reports a failure.
  if (!gPlanServices.openPrimitivePipeline || !gPlanServices.closePrimitivePipeline) {
    return kErrInternal;
  }
  void* opened = gPlanServices.openPrimitivePipeline(src, dst);
  if (!opened) return kErrOutOfMemory;
  // Opening can return an object that already holds an error. Without a pipelineError entry, a
  // non-null pipeline counts as good.
  Result error = gPlanServices.pipelineError ? gPlanServices.pipelineError(opened) : kOk;
  if (error != kOk) {
    // The pipeline is closed here and *pipeline stays null, so the caller has nothing to close
    // after a failure.
    gPlanServices.closePrimitivePipeline(opened);
    return error;
  }
  if (gPlanServices.setPipelinePlan) gPlanServices.setPipelinePlan(opened, plan);
  *pipeline = opened;
  return kOk;
}

// Accepts the null that a failed OpenPlanPipeline leaves, so clean-up can call it for each slot
// without a test.
void ClosePlanPipeline(void* pipeline) {
  if (pipeline && gPlanServices.closePrimitivePipeline) {
    gPlanServices.closePrimitivePipeline(pipeline);
  }
}

}  // namespace krpls::engine
