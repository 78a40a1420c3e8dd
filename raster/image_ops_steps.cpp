/*
 * Connects the histogram and rotation code to the plan: two constructors make stage headers, and
 * one step drives the equalisation. HistogramStep finds or creates the histogram header, has the
 * store counted into it and hands over to EqualiseHistogramStage, which runs the rest of the plan
 * before returning. InstallImageOperationSteps must have filled the service table before the
 * engine can reach these steps through it.
 */
#include "raster/image_ops_steps.h"

#include <cstring>
#include <memory>

#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/region_steps.h"
#include "raster/histogram.h"
#include "raster/rotate.h"

namespace krpls::raster {

using engine::ImageHeader;

Result CreateHistogramStageHeader(engine::ProcessingPlan* plan, const ImageHeader* header,
                                  ImageHeader** out) {
  *out = nullptr;
  if (!plan || !engine::IsImageStoreHeader(header)) return kErrInternal;
  ImageHeader* copy = engine::CloneStageHeader(header);
  if (!copy) return kErrOutOfMemory;
  Result r = AllocHistograms(copy);
  if (!r) r = engine::SetPlanStageByKind(plan, copy, engine::kPlanHistogram);
  // Covers a failed allocation as well as a failed install, because FreeHistograms accepts a
  // header without counts.
  if (r) {
    FreeHistograms(copy);
    engine::DestroyImageHeader(copy);
    return r;
  }
  *out = copy;
  return kOk;
}

Result CreateRotateStageHeader(engine::ProcessingPlan* plan, const ImageHeader* header,
                               ImageHeader** out) {
  *out = nullptr;
  if (!plan || !header) return kErrInternal;
  ImageHeader* copy = engine::CloneStageHeader(header);
  if (!copy) return kErrOutOfMemory;
  copy->opFile = nullptr;
  // Without an output stage the copy keeps the tag it was cloned with.
  if (const ImageHeader* destination = engine::GetPlanStageByKind(plan, engine::kPlanOutput)) {
    std::memcpy(copy->tag, destination->tag, sizeof copy->tag);
  }
  if (Result r = engine::SetPlanStageByKind(plan, copy, engine::kPlanRotate)) {
    engine::DestroyImageHeader(copy);
    return r;
  }
  *out = copy;
  return kOk;
}

Result HistogramStep(engine::ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                     void* /*record*/) {
  if (!plan || !input) return kErrInternal;
  // The copy is freed on every return, but not before the later steps have run, since they run
  // inside this call.
  const std::unique_ptr<ImageHeader, void (*)(ImageHeader*)> copy(
      engine::CloneHeaderForStore(input), engine::FreeImageHeader);
  if (!copy) return kErrOutOfMemory;
  if (!output) output = engine::FindPlanStageByKind(plan, engine::kPlanHistogram);
  Result r = kOk;
  if (!output) {
    r = CreateHistogramStageHeader(plan, copy.get(), &output);
  } else if (!engine::IsImageStoreHeader(copy.get())) {
    // CreateHistogramStageHeader makes this test itself, so it is needed here only for a header
    // the plan already had.
    r = kErrInternal;
  } else if (!HistogramOf(*output)) {
    // Counts already present are kept, and the new ones add to them.
    r = AllocHistograms(output);
  }
  if (r) return r;
  r = AccumulateHistogram(*copy, *output);
  if (!r) {
    // Read before the stage call, which frees the plan's first processor. With none, the document
    // still gets its curve, but the stage then ends in kErrInternal.
    ColorProcessor* processor = plan->processorCount ? plan->processors[0] : nullptr;
    r = EqualiseHistogramStage(plan, output, processor);
  }
  // The counts are freed once the curve is made; a failure before that frees them here.
  FreeHistograms(output);
  return r;
}

void InstallImageOperationSteps(engine::PlanServices& services) {
  services.rotateImageOperation = RotateImageOperation;
  services.histogramStep = HistogramStep;
}

}  // namespace krpls::raster
