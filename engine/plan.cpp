/*
 * Turns a list of conversion stages into a ProcessingPlan, runs it and tears it down. BuildPlan
 * appends one header per stage plus the reader and writer drivers, picks the steps for each stage
 * from its kind and its neighbours, then sets clips and sizes on the headers. RunProcessingPlan
 * registers progress sources, prepares a colour processor or drawing pipelines, calls the first
 * step, passes the results to the stage list and frees the plan. Steps are nested: a running
 * handler reaches the following one through RunNextStep, and plan->cursor marks the step in
 * progress. Steps name their operands by index, looked up at each call, so a header exchanged
 * during the run is seen by later calls. The plan owns its arrays and step nodes, but not the
 * headers or drivers they refer to.
 */
#include "engine/plan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/plan_steps.h"

namespace krpls::engine {
namespace {

bool IsRaster(const ImageHeader* header) {
  return header && (header->flags & kHeaderRaster);
}

bool IsPositioned(const ImageHeader* header) {
  return header && (header->flags & kHeaderPositioned);
}

bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileImageStore);
}

bool HasTag(const ImageHeader* header, const char* tag) {
  // The count ends the comparison at the edge of the field, so a tag that fills it without a
  // terminator is not read past its end.
  return header && std::strncmp(header->tag, tag, sizeof header->tag) == 0;
}

bool IsRectEmpty(const StageRect& rect) {
  // Zero and inverted extents both count as empty, so a rectangle still all zero is treated as not
  // given.
  return rect.right <= rect.left || rect.bottom <= rect.top;
}

void SetClipRect(ImageHeader* header, const StageRect& rect) {
  // The braces fill CropRect by position, with bottom ahead of top, so this line depends on the
  // order in which CropRect declares its members.
  header->cropRect = CropRect{rect.left, rect.bottom, rect.right, rect.top};
}

// Maps a list item's kind to the plan's stage bit. Source, destination and view area have no bit
// here and give 0, because AddPlanStageForItem handles them before it asks; it refuses any other
// kind that gives 0.
uint16_t StageBitOfKind(uint16_t kind) {
  switch (kind) {
    case kStageStore:
      return kPlanStore;
    case kStagePalette:
      return kPlanPalette;
    case kStageRotate:
      return kPlanRotate;
    case kStageKind7:
      return kPlanKind7;
    case kStageHistogram:
      return kPlanHistogram;
    case kStageRasterise:
      return kPlanRasterise;
    case kStageSize:
      return kPlanSize;
    case kStageColour:
      return kPlanColour;
    case kStageVectorise:
      return kPlanVectorise;
    case kStageCrop:
      return kPlanCrop;
    default:
      return 0;
  }
}

template <typename T>
[[nodiscard]] bool GrowArray(T** array, size_t count) {
  // The new pointer is held apart until it is known to be good: on failure *array still points at
  // the old block, which FreePlan releases later.
  void* grown = core::MemReallocKeep(*array, count * sizeof(T));
  if (!grown) return false;
  *array = static_cast<T*>(grown);
  return true;
}

template <typename T>
void FreeArray(T** array) {
  (void)core::MemFreeAndClear(array);
}

// --- Steps ---

template <typename Fn>
[[nodiscard]] Result AddStep(ProcessingPlan* plan, Fn fn, int pattern, uint8_t i0, uint8_t i1,
                             uint8_t i2 = 0, uint8_t i3 = 0) {
  // The index count is derived from the pattern, so it passes the check in AddPlanStep.
  // AsStepHandler drops the function's type, and CallStepHandler casts it back by pattern alone:
  // the pattern given here must match the real signature of fn, because the compiler cannot check
  // it.
  return AddPlanStep(plan, AsStepHandler(fn), pattern, StepIndexCount(pattern), i0, i1, i2, i3);
}

// Picks the step that feeds the plan from stage 0 and driver 0. The tests run from the most
// specific to the general: a single-stage plan, a non-raster source, a raster whose whole store
// may be needed, then row blocks.
Result AddSourceStep(ProcessingPlan* plan, const StageList* list) {
  const uint8_t a = 0;
  const ImageHeader* source = plan->headers[0];
  // Stage 0 carries the output bit only when the destination item marked it, which means the plan
  // has one stage. AddPlanSteps then adds nothing after this step.
  const bool output = plan->kinds[0] & kPlanOutput;
  const ImageHeader* last = PlanLastHeader(plan);
  if (!IsRaster(source)) {
    if (output) return AddStep(plan, RewindAndContinueStep, 2, a, 0);
    // The last index picks aux[0], the pipeline that SetUpVectorRun opens before the first step is
    // called.
    return AddStep(plan, PassRecordsStep, 0, a, 0, 0);
  }
  if (output) return AddStep(plan, RewindAndContinueStep, 2, 0, 0);
  if (IsScreenDestination(last) || IsImageStore(source ? source->opFile : nullptr) ||
      HasTag(source, "CAP") || PlanNeedsRasterStore(plan)) {
    return AddStep(plan, PassOrRerenderStep, 2, a, 0);
  }
  const StageItem* sourceItem = FindStageItemByKind(list, kStageSource);
  if ((sourceItem && sourceItem->headerState == 2) || HasTag(last, "EPS")) {
    return AddStep(plan, PassRowBlocksStepB, 2, a, 0);
  }
  return AddStep(plan, PassRowBlocksStep, 2, a, 0);
}

// Stage a is the crop and the stage before it supplies the picture. A non-raster source is drawn
// through a pipeline; a raster source is cut through the colour processor and followed by a step
// that hands on record 0.
Result AddCropSteps(ProcessingPlan* plan, uint8_t a) {
  const auto before = static_cast<uint8_t>(a - 1);
  // The final 1 selects aux[1], the pipeline from the source to the crop stage opened by
  // SetUpCropPipelines; aux[0] runs from the cropped picture to the destination.
  if (!IsRaster(plan->headers[0])) return AddStep(plan, RenderPageStep, 1, 0, before, a, 1);
  Result r;
  if (IsScreenDestination(PlanLastHeader(plan))) {
    r = AddStep(plan, RenderAndConvertStep, 5, before, a, 0);
    return r ? r : AddStep(plan, WriteRecordStep, 8, 0, a);
  }
  r = AddStep(plan, ConvertPageStep, 3, 0, before, a, 0);
  return r ? r : AddStep(plan, PassRecordStep, 8, 0, a);
}

// Reads headers[0] without a test; BuildPlan refuses a plan whose first header is null before any
// step is added.
bool NeedsWholeStore(const ProcessingPlan* plan) {
  return PlanNeedsRasterStore(plan) || IsImageStore(plan->headers[0]->opFile);
}

// Adds the steps of the size stage. How the picture is cut depends on whether the destination is a
// screen and whether the source is held as a whole store; a record step follows only in some of
// those cases.
Result AddSizeSteps(ProcessingPlan* plan, const StageList* list, uint8_t a) {
  const auto before = static_cast<uint8_t>(a - 1);
  const StageItem* sizeItem = FindStageItemByKind(list, kStageSize);
  const bool screen = IsScreenDestination(PlanLastHeader(plan));
  const bool fixedRegion = sizeItem && (sizeItem->flags & kStageFixedRegion);
  Result r = kOk;
  if (screen) {
    // For a screen without a fixed region the stage stays in the plan but gets no step, so the
    // step of an earlier stage is followed directly by that of a later one.
    if (!fixedRegion) return kOk;
    r = AddStep(plan, CropToSelectionStep, 5, before, a, 0);
    return r ? r : AddStep(plan, WriteRecordStep, 8, 0, a);
  }
  if (NeedsWholeStore(plan)) {
    // ApplyPlanRectangles tests the same pair, smooth scaling and a palette stage, and then makes
    // the size rectangle equal to the view rectangle. The two conditions have to stay the same, or
    // the step and the rectangle it works with no longer belong together.
    if (StageListHasSmoothScaling(list) && PlanHasStageKind(plan, kPlanPalette)) {
      r = AddStep(plan, CropToSelectionStep, 5, before, a, 0);
      if (!r) r = AddStep(plan, WriteRecordStep, 8, 0, a);
    } else {
      r = AddStep(plan, CropToRegionStep, 5, before, a, 0);
    }
  } else {
    r = AddStep(plan, CopyRasterStep, 3, 0, before, a, 0);
  }
  if (r) return r;
  if (sizeItem && sizeItem->headerState == 2) {
    return AddStep(plan, WriteRecordUnlessFlaggedStep, 8, 0, a);
  }
  return kOk;
}

bool DepthOptionChanged(const StageList* list) {
  // Both values start at 0, so options that are filled in on neither side compare equal and count
  // as unchanged.
  int16_t current = 0;
  int16_t applied = 0;
  (void)GetOptionCurrent(list, kOptionDepthIndex, &current, sizeof current);
  (void)GetOptionApplied(list, kOptionDepthIndex, &applied, sizeof applied);
  return current != applied;
}

// Adds the colour stage's steps. A screen destination gets a depth change only when something
// calls for it; for other destinations the choice is between mapping a whole store at once and
// converting it block by block.
Result AddColourSteps(ProcessingPlan* plan, const StageList* list, uint8_t a) {
  const auto before = static_cast<uint8_t>(a - 1);
  if (IsScreenDestination(PlanLastHeader(plan))) {
    // Headless runs have no views: a view that is printing is never seen here.
    // A page store of the screen's own palette depth is drawn with its own colours, as
    // the first page is: the screen's fixed palette would lose them.
    const bool page = plan->stageCount == 2 && IsPositioned(plan->headers[0]);
    const uint8_t pageBits = page ? plan->headers[0]->bitsPerPixel : 0;
    // An 8-bit page store on an 8-bit screen keeps its own colours and needs no step unless an
    // option or a histogram asks for one. A 24-bit page store fails the first test, so change
    // becomes true and ChangeDepthStep is added.
    const bool ownColours = page && pageBits <= 8 && pageBits == PlanLastHeader(plan)->bitsPerPixel;
    const bool change = ColorOptionsChanged(list) || PlanHasStageKind(plan, kPlanHistogram) ||
                        DepthOptionChanged(list) || (page && !ownColours);
    if (!change) return kOk;
    Result r = AddStep(plan, ChangeDepthStep, 5, before, a, 0);
    return r ? r : AddStep(plan, WriteRecordStep, 8, 0, a);
  }
  // The whole store is mapped when no size stage is present, or when smooth scaling with a palette
  // stage made AddSizeSteps use CropToSelectionStep. With an ordinary size stage the conversion
  // goes by blocks and takes record 0.
  const bool mapWholeStore =
      NeedsWholeStore(plan) &&
      ((StageListHasSmoothScaling(list) && PlanHasStageKind(plan, kPlanPalette)) ||
       !PlanHasStageKind(plan, kPlanSize));
  if (mapWholeStore) return AddStep(plan, MapColorsStep, 5, before, a, 0);
  return AddStep(plan, ConvertBlocksStep, 3, 0, before, a, 0);
}

Result AddStageSteps(ProcessingPlan* plan, const StageList* list, uint8_t a) {
  const auto before = static_cast<uint8_t>(a - 1);
  // The output bit is masked off because the last stage carries it beside its own kind; without
  // the mask that stage would match no case and the plan would be refused.
  switch (plan->kinds[a] & ~kPlanOutput) {
    case kPlanStore:
      return AddStep(plan, PipelineRecordsStep, 1, 0, before, a, 0);
    case kPlanRasterise:
      return AddStep(plan, RasterizeIndexedStep, 9, before, a, 0);
    case kPlanVectorise:
      return AddStep(plan, VectorizeStep, 8, 0, before);
    case kPlanRotate:
      return AddStep(plan, RotateImageOperation, 5, before, a, 0);
    case kPlanHistogram:
      return AddStep(plan, HistogramStep, 6, before, a, 0);
    case kPlanPalette:
      return AddStep(plan, OptimizePaletteStep, 6, before, a, 0);
    case kPlanCrop:
      return AddCropSteps(plan, a);
    case kPlanSize:
      return AddSizeSteps(plan, list, a);
    case kPlanColour:
      return AddColourSteps(plan, list, a);
    default:
      // Reached by a kind that has a stage bit but no step of its own, such as kPlanKind7, so a
      // list with such an active item yields no plan.
      return kErrInternal;
  }
}

// Adds the step that hands the result to the writer, which is the driver appended last. With both
// a source and a destination driver, driverCount is 2 and the writer is index 1.
Result AddDestinationStep(ProcessingPlan* plan, const StageList* list) {
  const StageItem* item = FindStageItemByKind(list, kStageDestination);
  if (!item) item = FindStageItemByKind(list, kStageViewArea);
  if (!item || plan->driverCount == 0) return kErrInternal;
  const auto a = static_cast<uint8_t>(plan->stageCount - 1);
  const auto writer = static_cast<uint8_t>(plan->driverCount - 1);
  const ImageHeader* header = plan->headers[a];
  if (IsRaster(header) && !IsScreenDestination(header)) {
    // Pattern 4 passes record 0, the last header and the writer. Only the handler differs with
    // dataState; the operands are the same in both cases.
    if (item->dataState == 2) return AddStep(plan, StoreRecordsStep, 4, 0, a, writer);
    return AddStep(plan, StoreAllRecordsStep, 4, 0, a, writer);
  }
  return AddStep(plan, RewindAndContinueStep, 2, a, writer);
}

Result AddPlanSteps(ProcessingPlan* plan, const StageList* list) {
  Result r = AddSourceStep(plan, list);
  // With one stage the source step already passes the header on to the driver, so a destination
  // step here would hand over the same data twice.
  if (r || plan->stageCount == 1) return r;
  for (uint16_t i = 1; i < plan->stageCount; ++i) {
    r = AddStageSteps(plan, list, static_cast<uint8_t>(i));
    if (r) return r;
  }
  return AddDestinationStep(plan, list);
}

// Copies the rectangles into the plan so that ApplyPlanRectangles can work from them later. The
// view area item is preferred to the destination item. A rectangle whose item is absent is left as
// it was in the new plan.
void CopyListRectangles(ProcessingPlan* plan, const StageList* list) {
  if (const StageItem* crop = FindStageItemByKind(list, kStageCrop)) plan->cropRect = crop->rect;
  if (const StageItem* size = FindStageItemByKind(list, kStageSize)) plan->sizeRect = size->rect;
  const StageItem* view = FindStageItemByKind(list, kStageViewArea);
  if (!view) view = FindStageItemByKind(list, kStageDestination);
  if (view) plan->viewRect = view->rect;
}

// --- Run set-up ---

void* PercentArg(ProcessingPlan* plan, int slot) {
  return &plan->percentSlots[slot].percent;
}

void CallProgress(ImageHeader* header) {
  if (header && header->progress) (void)header->progress(header->status);
}

// The sources a run adds point into the plan, its pipelines and OpFiles; none of them
// may outlive the run.
void ClearProgressSources(ConversionStatus* status) {
  if (!status) return;
  while (auto* source = static_cast<ProgressSource*>(core::ListHead(status->sources))) {
    RemoveProgressSource(status, source);
  }
}

// Allocates the percent block and adds the sources of the palette, histogram, rasterise
// and rotate stages; *lastSlot is the slot of the last one added (0 when none).
Result AddStageProgress(ProcessingPlan* plan, ConversionStatus* status, int* lastSlot) {
  struct StageSource {
    uint16_t bit;
    int16_t weight;
    int16_t id;
  };
  static constexpr StageSource kSources[] = {{kPlanPalette, 20, 6},
                                             {kPlanHistogram, 20, 7},
                                             {kPlanRasterise, 40, 3},
                                             {kPlanRotate, 40, 8}};
  // PlanHasStageKind answers exactly 1 or 0, so the answers can be summed. With palette and rotate
  // present the sum is 2 and four slots are allocated: palette takes slot 1, rotate slot 2, and
  // *lastSlot ends as 2.
  int present = 0;
  for (const StageSource& s : kSources) present += PlanHasStageKind(plan, s.bit);
  const int slots = present + 2;
  plan->percentSlots = static_cast<PercentSlot*>(core::MemAlloc(slots * sizeof(PercentSlot)));
  if (!plan->percentSlots) return kErrOutOfMemory;
  plan->percentSlotCount = static_cast<uint16_t>(slots);
  // Slot 0 is kept back: RunProcessingPlan gives it to the source of a raster run, and a run
  // without any of these stages uses it through a *lastSlot of 0.
  int next = 1;
  *lastSlot = 0;
  for (const StageSource& s : kSources) {
    if (!PlanHasStageKind(plan, s.bit)) continue;
    (void)AddProgressSource(status, s.weight, nullptr, PercentArg(plan, next), s.id);
    *lastSlot = next++;
  }
  return kOk;
}

// Prepares a raster run of several stages: the preview and the colour processor are worked out
// against a clone that describes the source's stored picture, so the real source header keeps its
// own values. The clone is freed on success and on failure alike.
Result SetUpRasterRun(ProcessingPlan* plan, StageList* list, ImageHeader* source,
                      ImageHeader* destination) {
  if (destination->status) {
    destination->status->stageList = list;
    destination->status->plan = plan;
  }
  ImageHeader* clone = CloneHeaderForStore(source);
  if (!clone) return kErrOutOfMemory;
  raster::ColorProcessor* processor = nullptr;
  Result r = RunPlanPreview(plan, clone, destination);
  if (!r) r = BuildPlanColorProcessor(plan, clone, destination, &processor);
  if (!r) {
    plan->processors =
        static_cast<raster::ColorProcessor**>(core::MemAlloc(sizeof(raster::ColorProcessor*)));
    if (plan->processors) {
      // From here ReleaseRunState frees the processor. The count is raised only after the slot is
      // filled, so a failed set-up never makes that loop visit an empty array.
      plan->processors[0] = processor;
      plan->processorCount = 1;
    } else {
      FreePlanColorProcessor(processor);
      r = kErrInsufficientMemory;
    }
  }
  FreeImageHeader(clone);
  return r;
}

// The count is set before any pipeline is opened, so after a failed set-up ReleaseRunState passes
// every slot to ClosePlanPipeline, including those not opened yet. The slots must therefore start
// out null.
Result AllocAux(ProcessingPlan* plan, uint16_t count) {
  plan->aux = static_cast<void**>(core::MemAlloc(count * sizeof(void*)));
  if (!plan->aux) return kErrInsufficientMemory;
  plan->auxCount = count;
  return kOk;
}

// Opens the pipeline from the source to the crop stage with the destination's rotation
// held at "0": the crop stage cuts the unrotated picture.
Result OpenUnrotatedPipeline(ProcessingPlan* plan, ImageHeader* source, ImageHeader* crop,
                             ImageHeader* destination, void** pipeline) {
  core::TagList* tags = destination->tags;
  if (!tags) return OpenPlanPipeline(plan, source, crop, pipeline);
  // The option's key is the first three characters of the destination's tag followed by the option
  // name; strnlen keeps a shorter tag from bringing its terminator into the key.
  std::string key(destination->tag, strnlen(destination->tag, 3));
  key += kOptionRotate;
  const char* former = core::GetTag(tags, key.c_str());
  const bool hadValue = former != nullptr;
  // The value is copied before SetTag replaces it, because the pointer from GetTag refers to the
  // list's own entry. hadValue keeps an option that was absent apart from one that was set to an
  // empty string.
  const std::string saved = hadValue ? former : "";
  Result r = core::SetTag(tags, key.c_str(), "0");
  if (r) return r;
  r = OpenPlanPipeline(plan, source, crop, pipeline);
  // The option is put back whether or not the pipeline opened, so the pipeline from the cropped
  // picture to the destination, opened next, sees the real rotation. An option that was absent is
  // passed back as null.
  const Result restored = core::SetTag(tags, key.c_str(), hadValue ? saved.c_str() : nullptr);
  // If only the restore failed, the open pipeline is closed and its slot cleared, so
  // ReleaseRunState does not close it a second time. When opening failed as well, the error from
  // opening is the one returned.
  if (!r && restored) {
    ClosePlanPipeline(*pipeline);
    *pipeline = nullptr;
    r = restored;
  }
  return r;
}

// Splits a cropped vector run into two pipelines: aux[1] from the source to the crop stage and
// aux[0] from the cropped picture to the destination. The clone stands for the cropped picture and
// lives only until both are open.
Result SetUpCropPipelines(ProcessingPlan* plan, ImageHeader* source, ImageHeader* crop,
                          ImageHeader* destination) {
  destination->originX = 0;
  destination->originY = 0;
  crop->flags = static_cast<uint16_t>((crop->flags & ~kHeaderRaster) | kHeaderVector);
  ImageHeader* copy = CloneImageHeader(crop);
  if (!copy) return kErrOutOfMemory;
  if (destination->flags & kHeaderFloatGeometry) {
    copy->floatOrigin.x = crop->floatCropMin.x;
    copy->floatOrigin.y = crop->floatCropMin.y;
    copy->floatExtent.x = crop->floatCropMax.x - crop->floatCropMin.x;
    copy->floatExtent.y = crop->floatCropMax.y - crop->floatCropMin.y;
  }
  // The clone's page becomes exactly the crop rectangle: a crop from left 10 to right 110 gives
  // originX 10 and width 100. Its clip flag is then dropped, since the clone's extent already is
  // the clip.
  copy->originX = crop->cropRect.left;
  copy->originY = crop->cropRect.top;
  copy->width = int32_t{crop->cropRect.right} - crop->cropRect.left;
  copy->height = int32_t{crop->cropRect.bottom} - crop->cropRect.top;
  copy->stageFlags &= static_cast<uint16_t>(~kStageCropRect);
  Result r = RunPlanPreview(plan, copy, destination);
  if (!r) r = AllocAux(plan, 2);
  if (!r) r = OpenUnrotatedPipeline(plan, source, crop, destination, &plan->aux[1]);
  if (!r) {
    if (GetPlanServices().resetPipelineColorMaps) {
      GetPlanServices().resetPipelineColorMaps(plan->aux[1]);
    }
    // The source's tag goes in after the preview and before the second pipeline opens, so the
    // preview works with the crop header's tag and the pipeline with the source's.
    std::memcpy(copy->tag, source->tag, sizeof copy->tag);
    r = OpenPlanPipeline(plan, copy, destination, &plan->aux[0]);
  }
  FreeImageHeader(copy);
  return r;
}

// Opens the pipelines that draw a vector source. A crop stage needs two of them, otherwise a
// single one leads straight to the destination. Either way aux[0] is the one that ends at the
// destination.
Result SetUpVectorRun(ProcessingPlan* plan, ImageHeader* source, ImageHeader* destination) {
  Result r;
  const int cropIndex = FindPlanStageIndex(plan, kPlanCrop);
  if (cropIndex >= 0) {
    ImageHeader* crop = plan->headers[cropIndex];
    if (!crop) return kErrInternal;
    r = SetUpCropPipelines(plan, source, crop, destination);
  } else {
    r = RunPlanPreview(plan, source, destination);
    if (!r) r = AllocAux(plan, 1);
    if (!r) r = OpenPlanPipeline(plan, source, destination, &plan->aux[0]);
  }
  if (r) return r;
  const PlanServices& services = GetPlanServices();
  if (services.pipelineRasterizes && services.rasterizerPercent &&
      services.pipelineRasterizes(plan->aux[0])) {
    // Source 4 was added by RunProcessingPlan to report the position in the source's op file. When
    // the pipeline rasterises, the same entry is turned over to the rasteriser's own percentage
    // rather than a second one being added.
    if (ProgressSource* progress = FindProgressSource(source->status, 4)) {
      InitProgressSource(progress, 20, services.rasterizerPercent, plan->aux[0], 4);
    }
  }
  return kOk;
}

// Frees what the run set up; the plan itself goes with FreePlan.
void ReleaseRunState(ProcessingPlan* plan, ImageHeader* destination) {
  // The counts are zero when set-up stopped early, so this also serves a run that failed halfway.
  // Entries are cleared after they are freed; the arrays themselves are left to FreePlan.
  for (uint16_t i = 0; i < plan->processorCount; ++i) {
    FreePlanColorProcessor(plan->processors[i]);
    plan->processors[i] = nullptr;
  }
  for (uint16_t i = 0; i < plan->auxCount; ++i) {
    ClosePlanPipeline(plan->aux[i]);
    plan->aux[i] = nullptr;
  }
  destination->stageFlags &= static_cast<uint16_t>(~kStageVectorToRaster);
}

// The status records the plan only while it runs.
void ForgetPlan(ImageHeader* destination, const ProcessingPlan* plan) {
  // The comparison leaves the status alone when it already records some other plan.
  if (destination && destination->status && destination->status->plan == plan) {
    destination->status->plan = nullptr;
  }
}

// Ends a run whose set-up failed. The progress sources hold pointers into percentSlots and the
// status may hold the plan itself, so both are cleared before FreePlan releases that memory. The
// error is returned unchanged so callers can return this call directly.
Result AbortRun(ProcessingPlan* plan, ImageHeader* source, ImageHeader* destination,
                Result result) {
  ReleaseRunState(plan, destination);
  ClearProgressSources(source->status);
  ForgetPlan(destination, plan);
  FreePlan(plan);
  return result;
}


// Hands a palette to an image store's descriptor, which then owns it.
void GiveStorePalette(core::OpFile* store, uint8_t* palette) {
  if (!palette) return;
  // Without a descriptor to hold it the palette is freed here, so the caller must drop its pointer
  // whichever way this goes.
  if (!IsImageStore(store) || !store->descriptor) {
    (void)core::MemFree(palette);
    return;
  }
  // The former palette is freed only if it is a different block; giving a store the palette it
  // already has would otherwise leave it with freed memory.
  if (store->descriptor->palette != palette) (void)core::MemFree(store->descriptor->palette);
  store->descriptor->palette = palette;
}

}  // namespace

bool IsScreenDestination(const ImageHeader* header) {
  // The tag is tested first, so the host is asked about printing only for a raster header whose
  // tag starts with '~'.
  if (!IsRaster(header) || header->tag[0] != '~') return false;
  // Printer views use '~' tags too; the view layer tells them apart.
  return !GetHostServices().viewIsPrinting(header->status);
}

// --- Plans ---

Result CreatePlan(ProcessingPlan** out) {
  *out = nullptr;
  // Only the step list is set here, while BuildPlan and FreePlan read the counts and array
  // pointers straight away, so the block must come from MemAlloc zeroed.
  auto* plan = static_cast<ProcessingPlan*>(core::MemAlloc(sizeof(ProcessingPlan)));
  if (!plan) return kErrOutOfMemory;
  plan->steps = core::ListCreate();
  if (!plan->steps) {
    (void)core::MemFree(plan);
    return kErrInsufficientMemory;
  }
  *out = plan;
  return kOk;
}

// Puts back the palette, depth and indices that a header had before the plan lent it pagePalette,
// then frees the lent one. Calling it again does nothing, since pagePalette is null by then.
void RestorePagePalette(ProcessingPlan* plan) {
  if (!plan->pagePalette) return;
  ImageHeader* header = plan->pageHeader;
  // The saved values go back only while the header still shows the lent palette; if another has
  // been put there since, that one and its depth are kept.
  if (header && header->palette == plan->pagePalette) {
    header->palette = plan->savedPalette;
    header->bitsPerPixel = plan->savedBitsPerPixel;
    header->paletteFlags = plan->savedPaletteFlags;
    header->blackIndex = plan->savedBlackIndex;
    header->whiteIndex = plan->savedWhiteIndex;
  }
  (void)core::MemFree(plan->pagePalette);
  plan->pagePalette = nullptr;
  plan->pageHeader = nullptr;
}

// Accepts null and a plan at any point of building. The headers must still be alive at this call,
// because RestorePagePalette may write to one of them; only the array of header pointers is freed,
// not what it points to.
void FreePlan(ProcessingPlan* plan) {
  if (!plan) return;
  RestorePagePalette(plan);
  if (plan->steps) {
    while (void* step = core::ListPopHead(plan->steps)) (void)core::ListFreeNode(step);
    (void)core::ListDestroy(plan->steps);
  }
  FreeArray(&plan->drivers);
  FreeArray(&plan->headers);
  FreeArray(&plan->kinds);
  FreeArray(&plan->processors);
  FreeArray(&plan->aux);
  FreeArray(&plan->records);
  FreeArray(&plan->percentSlots);
  (void)core::MemFree(plan);
}

// Appends one step at the end of the list, so the order of the calls is the order of execution.
// The handler is stored without its type, and the index count guards against a caller whose idea
// of the pattern differs from the table's.
Result AddPlanStep(ProcessingPlan* plan, PlanStepHandler handler, int pattern, int indexCount,
                   uint8_t i0, uint8_t i1, uint8_t i2, uint8_t i3) {
  if (pattern < 0 || pattern > 0xFFFF || indexCount != StepIndexCount(pattern)) {
    return kPlanStepRefused;
  }
  auto* step = static_cast<PlanStep*>(core::ListNewNode(sizeof(PlanStep)));
  if (!step) return kErrInsufficientMemory;
  step->handler = handler;
  step->indices[0] = i0;
  step->indices[1] = i1;
  step->indices[2] = i2;
  step->indices[3] = i3;
  step->pattern = static_cast<uint16_t>(pattern);
  // A node that did not get into the list is out of reach of FreePlan, so it is freed here.
  if (core::ListAppend(plan->steps, step) != kOk) {
    (void)core::ListFreeNode(step);
    return kErrInsufficientMemory;
  }
  return kOk;
}

Result AppendPlanStep(ProcessingPlan* plan, PlanStepHandler handler, int pattern, int indexCount,
                      uint8_t i0, uint8_t i1, uint8_t i2, uint8_t i3) {
  return AddPlanStep(plan, handler, pattern, indexCount, i0, i1, i2, i3);
}

// Makes room for one more stage without raising stageCount, which AppendStage does once the slot
// is filled. If headers grows and kinds does not, the count still describes both arrays correctly
// and the extra slot is just unused.
Result GrowPlanStageArrays(ProcessingPlan* plan) {
  const size_t count = size_t{plan->stageCount} + 1;
  if (count > kMaxStageItems) return kErrInternal;
  if (!GrowArray(&plan->headers, count) || !GrowArray(&plan->kinds, count)) {
    return kErrInsufficientMemory;
  }
  plan->headers[count - 1] = nullptr;
  plan->kinds[count - 1] = 0;
  return kOk;
}

// Grows the drivers array, not the headers, by one cleared slot. AppendDriver fills the slot and
// raises driverCount.
Result GrowHeaderArray(ProcessingPlan* plan) {
  if (plan->driverCount >= kPlanMaxDrivers) return kErrInternal;
  const size_t count = size_t{plan->driverCount} + 1;
  if (!GrowArray(&plan->drivers, count)) return kErrInsufficientMemory;
  plan->drivers[count - 1] = nullptr;
  return kOk;
}

namespace {

// Appends a stage; the arrays grow first, so a failure leaves the plan as it was.
Result AppendStage(ProcessingPlan* plan, ImageHeader* header, uint16_t bit) {
  Result r = GrowPlanStageArrays(plan);
  if (r) return r;
  plan->headers[plan->stageCount] = header;
  plan->kinds[plan->stageCount] = bit;
  ++plan->stageCount;
  return kOk;
}

Result AppendDriver(ProcessingPlan* plan, FilterDriver* driver) {
  Result r = GrowHeaderArray(plan);
  if (r) return r;
  plan->drivers[plan->driverCount++] = driver;
  return kOk;
}

}  // namespace

// In an empty plan the item's data header becomes the source stage; this happens when the list's
// source item is not active and the walk starts at a later one. In a plan with stages it only
// checks that no stage already has this exact kind.
Result AddFirstPlanStage(ProcessingPlan* plan, const StageItem* item, uint16_t bit) {
  if (plan->stageCount == 0) return AppendStage(plan, item->data, kPlanSource);
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    if (plan->kinds[i] == bit) return kErrInternal;
  }
  return kOk;
}

// Turns one active list item into plan entries. A source adds a stage and the reader, a
// destination or view area adds only the writer and marks the last stage as output, and the other
// kinds add a stage without a driver.
Result AddPlanStageForItem(const StageItem* item, ProcessingPlan* plan) {
  const auto kind = static_cast<uint16_t>(item->kind & 0xFF);
  if (kind == kStageSource) {
    if (item->data || !item->header || !item->driver || plan->stageCount || plan->driverCount) {
      return kErrInternal;
    }
    Result r = AppendStage(plan, item->header, kPlanSource);
    return r ? r : AppendDriver(plan, item->driver);
  }
  if (kind == kStageDestination || kind == kStageViewArea) {
    Result r = AddFirstPlanStage(plan, item, kPlanOutput);
    if (r) return r;
    const uint16_t last = plan->stageCount - 1;
    // A second destination would hand the run to two writers.
    if (item->header || !item->driver || item->data != plan->headers[last] ||
        (plan->kinds[last] & kPlanOutput)) {
      return kErrInternal;
    }
    r = AppendDriver(plan, item->driver);
    if (r) return r;
    plan->kinds[last] |= kPlanOutput;
    return kOk;
  }
  const uint16_t bit = StageBitOfKind(kind);
  if (!bit) return kErrInternal;
  Result r = AddFirstPlanStage(plan, item, bit);
  return r ? r : AppendStage(plan, item->header, bit);
}

// With kind -1 the search starts at the source item itself, otherwise just after the first item of
// that kind. Items that are not active are skipped. A list without a source item gives null even
// when other items are active.
StageItem* FindNextActiveStageItem(const StageList* list, int kind) {
  if (!list) return nullptr;
  const StageItem* source = FindStageItemByKind(list, kStageSource);
  if (!source) return nullptr;
  int from = IndexOfStageItem(list, source);
  if (kind != -1) {
    const StageItem* first = FindStageItemByKind(list, static_cast<uint16_t>(kind));
    if (!first) return nullptr;
    from = IndexOfStageItem(list, first) + 1;
  }
  for (int i = from; i >= 0 && i < list->count; ++i) {
    if (list->items[i]->state == kStageActive) return list->items[i];
  }
  return nullptr;
}

// Returns a plan ready for RunProcessingPlan, or null after freeing whatever was built. A null
// list, a refused item, an endless walk and lack of memory all look the same to the caller.
ProcessingPlan* BuildPlan(StageList* list) {
  if (!list) return nullptr;
  ProcessingPlan* plan = nullptr;
  if (CreatePlan(&plan)) return nullptr;
  plan->stageList = list;
  Result r = kOk;
  // The walk is bounded by the list's size: a refused item ends it.
  int guard = kMaxStageItems;
  for (StageItem* item = FindNextActiveStageItem(list, -1); item && !r && guard-- > 0;
       item = FindNextActiveStageItem(list, item->kind & 0xFF)) {
    r = AddPlanStageForItem(item, plan);
  }
  // guard drops below zero only when an item is still waiting after kMaxStageItems have been
  // taken; a list of exactly that many ends with guard at 0 and is accepted.
  if (!r && (plan->stageCount == 0 || !plan->headers[0] || guard < 0)) r = kErrInternal;
  if (!r) {
    // The tag has to be in place before the steps are chosen, because AddSourceStep compares the
    // first header's tag.
    SyncFirstStageTag(plan, list);
    CopyListRectangles(plan, list);
    r = AddPlanSteps(plan, list);
  }
  if (!r) {
    plan->cursor = static_cast<PlanStep*>(core::ListHead(plan->steps));
    plan->records = static_cast<void**>(core::MemAlloc(kPlanRecordSlots * sizeof(void*)));
    if (!plan->records) r = kErrInsufficientMemory;
  }
  if (r) {
    FreePlan(plan);
    return nullptr;
  }
  // Done only once nothing can fail any more, so a plan that is refused has not changed the sizes
  // or clips of the caller's headers.
  ApplyPlanRectangles(plan);
  ImageHeader* first = plan->headers[0];
  ImageHeader* last = PlanLastHeader(plan);
  // A positioned raster page shown on a screen is displayed from its own store, so every stage is
  // made to share the first header's op file.
  if (IsRaster(first) && IsPositioned(first) && IsScreenDestination(last)) {
    last->opFile = first->opFile;
    PropagatePlanOutput(plan);
  }
  return plan;
}

ProcessingPlan* BuildPlanForStageList(StageList* list) {
  return BuildPlan(list);
}

// Takes over the plan: it is freed on every path, including the early refusals, and the caller
// must not use it afterwards. The result is that of the set-up or of the first step, which returns
// after the steps nested in it.
Result RunProcessingPlan(ProcessingPlan* plan, StageList* list) {
  if (!plan) return kErrInternal;
  ImageHeader* source = PlanSourceHeader(plan);
  ImageHeader* destination = PlanDestinationHeader(plan);
  if (!source || !destination || !plan->cursor) {
    FreePlan(plan);
    return kErrInternal;
  }
  RewindPlanStageOpFiles(plan);
  // Both headers then report through the same callback, whichever of them CallProgress is given
  // below.
  source->progress = destination->progress;
  ConversionStatus* status = source->status;
  ClearProgressSources(status);

  int lastSlot = 0;
  Result r = AddStageProgress(plan, status, &lastSlot);
  if (r) return AbortRun(plan, source, destination, r);
  const bool single = plan->stageCount == 1;
  const bool rasterSource = IsRaster(source);
  if (rasterSource && (destination->flags & kHeaderVector)) {
    CallProgress(destination);
  } else if (rasterSource) {
    if (single) {
      (void)AddProgressSource(status, 20, GetOpFilePercent, source->opFile, 2);
    } else {
      (void)AddProgressSource(status, 20, nullptr, PercentArg(plan, 0), 2);
    }
    CallProgress(source);
    if (!single) {
      r = SetUpRasterRun(plan, list, source, destination);
      if (r) return AbortRun(plan, source, destination, r);
    }
  } else {
    if (single) {
      (void)AddProgressSource(status, 20, GetOpFilePercent, destination->opFile, 1);
    } else {
      // The flag lasts only for the run: ReleaseRunState clears it again, also when the set-up
      // fails.
      if (IsRaster(destination)) destination->stageFlags |= kStageVectorToRaster;
      if (!source->done && source->stream) {
        (void)AddProgressSource(status, 20, GetStreamPercent, source->stream, 0);
      }
      (void)AddProgressSource(status, 20, nullptr, PercentArg(plan, lastSlot), 1);
      (void)AddProgressSource(status, 20, GetOpFilePercent, source->opFile, 4);
      r = SetUpVectorRun(plan, source, destination);
      if (r) return AbortRun(plan, source, destination, r);
    }
    CallProgress(destination);
  }

  // Only the first step is called from here; later ones run inside it, so when this returns the
  // whole chain has finished or stopped with an error.
  const Result result = CallCurrentStep(plan);

  ReleaseRunState(plan, destination);
  if (IsImageStore(destination->opFile)) PropagatePlanOutput(plan);
  // Headers and the retained store are handed over while the plan still exists. FreePlan comes
  // last, and after it no step or slot may be touched.
  AttachPlanStagesToList(list, plan);
  if (result == kOk) {
    RetainPlanStore(list, plan);
    ImageHeader* first = plan->headers[0];
    if (IsRaster(first) && IsPositioned(first) && IsScreenDestination(PlanLastHeader(plan))) {
      FixPageIndexStore(source);
    }
  } else {
    FinishPlanPalette(plan);
  }
  CallProgress(destination);
  ClearProgressSources(status);
  ForgetPlan(destination, plan);
  FreePlan(plan);
  return result;
}

// --- Executor ---

Result CallStepHandler(ProcessingPlan* plan) {
  const PlanStep* step = plan ? plan->cursor : nullptr;
  if (!step || !step->handler || step->pattern >= kPlanPatternCount) return kErrInternal;
  const uint8_t* at = step->indices;
  // The lookups set bad when an index is out of range, because a null result alone is no error: a
  // stage may have a null header and a record slot may be empty. Each case tests the flag once,
  // after all its lookups.
  bool bad = false;
  auto header = [&](uint8_t i) -> ImageHeader* {
    if (i < plan->stageCount) return plan->headers[i];
    bad = true;
    return nullptr;
  };
  auto driver = [&](uint8_t i) -> FilterDriver* {
    if (i < plan->driverCount) return plan->drivers[i];
    bad = true;
    return nullptr;
  };
  auto record = [&](uint8_t i) -> void* {
    if (plan->records && i < kPlanRecordSlots) return plan->records[i];
    bad = true;
    return nullptr;
  };
  // Processors and contexts exist only for the runs that use them.
  auto processor = [&](uint8_t i) -> raster::ColorProcessor* {
    // An index beyond the count gives null without setting bad, so handlers of patterns 3 and 5
    // must be ready for a null processor; the aux lookup below works the same way for patterns 0,
    // 1 and 9.
    return i < plan->processorCount ? plan->processors[i] : nullptr;
  };
  auto aux = [&](uint8_t i) -> void* { return i < plan->auxCount ? plan->aux[i] : nullptr; };
  const PlanStepHandler h = step->handler;
  switch (step->pattern) {
    case 0: {
      auto a1 = header(at[0]);
      auto a2 = driver(at[1]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern0Fn>(h)(plan, a1, a2, aux(at[2]));
    }
    case 1: {
      auto a1 = record(at[0]);
      auto a2 = header(at[1]);
      auto a3 = header(at[2]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern1Fn>(h)(plan, a1, a2, a3, aux(at[3]));
    }
    case 2: {
      auto a1 = header(at[0]);
      auto a2 = driver(at[1]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern2Fn>(h)(plan, a1, a2);
    }
    case 3: {
      auto a1 = record(at[0]);
      auto a2 = header(at[1]);
      auto a3 = header(at[2]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern3Fn>(h)(plan, a1, a2, a3, processor(at[3]));
    }
    case 4: {
      auto a1 = record(at[0]);
      auto a2 = header(at[1]);
      auto a3 = driver(at[2]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern4Fn>(h)(plan, a1, a2, a3);
    }
    case 5: {
      auto a1 = header(at[0]);
      auto a2 = header(at[1]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern5Fn>(h)(plan, a1, a2, processor(at[2]));
    }
    case 6: {
      auto a1 = header(at[0]);
      auto a2 = header(at[1]);
      auto a3 = record(at[2]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern6Fn>(h)(plan, a1, a2, a3);
    }
    case 7: {
      auto a1 = header(at[0]);
      auto a2 = header(at[1]);
      auto a3 = driver(at[2]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern7Fn>(h)(plan, a1, a2, a3);
    }
    case 8: {
      auto a1 = record(at[0]);
      auto a2 = header(at[1]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern8Fn>(h)(plan, a1, a2);
    }
    case 9: {
      auto a1 = header(at[0]);
      auto a2 = header(at[1]);
      if (bad) return kErrInternal;
      return reinterpret_cast<StepPattern9Fn>(h)(plan, a1, a2, aux(at[2]));
    }
    default:
      return kErrInternal;
  }
}

Result CallCurrentStep(ProcessingPlan* plan) {
  return CallStepHandler(plan);
}

namespace {

// Runs the step a given number of places after the current one, inside the call of the current
// handler. The cursor is moved for that time, so a nested call counts from the step then running.
Result RunStepAhead(ProcessingPlan* plan, int ahead) {
  PlanStep* calling = plan->cursor;
  void* target = calling;
  for (int i = 0; i < ahead && target; ++i) target = core::ListNext(target);
  // There is no such step when the last handler asks for the next one. The chain ends there with
  // kOk and the cursor on the first step.
  if (!target) {
    plan->cursor = static_cast<PlanStep*>(core::ListHead(plan->steps));
    return kOk;
  }
  plan->cursor = static_cast<PlanStep*>(target);
  const Result r = CallStepHandler(plan);
  // Putting the cursor back lets a handler call RunNextStep again and again, for example once for
  // each block, and reach the same step each time.
  plan->cursor = calling;
  return r;
}

}  // namespace

Result RunNextStep(ProcessingPlan* plan) {
  return RunStepAhead(plan, 1);
}

// Leaves out the step directly after the caller: from the first of steps A, B and C it runs C.
Result RunStepAfterNext(ProcessingPlan* plan) {
  return RunStepAhead(plan, 2);
}

// Moves the cursor for good, unlike RunNextStep. On the last step it stays where it is, so the
// cursor never becomes null by advancing; StepCursorBack stops at the first step in the same way.
void AdvancePlanCursor(ProcessingPlan* plan) {
  if (!plan->cursor) return;
  if (void* next = core::ListNext(plan->cursor)) plan->cursor = static_cast<PlanStep*>(next);
}

void StepCursorBack(ProcessingPlan* plan) {
  if (!plan->cursor) return;
  if (void* prev = core::ListPrev(plan->cursor)) plan->cursor = static_cast<PlanStep*>(prev);
}

// --- Stages ---

int FindPlanStageIndex(const ProcessingPlan* plan, uint16_t mask) {
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    if (plan->kinds[i] & mask) return i;
  }
  return -1;
}

ImageHeader* FindPlanStageByKind(const ProcessingPlan* plan, uint16_t mask) {
  const int i = FindPlanStageIndex(plan, mask);
  return i < 0 ? nullptr : plan->headers[i];
}

// Unlike FindPlanStageByKind, falls back to the first header when no stage matches, so a header
// returned here does not prove that the stage exists. Null comes back for an empty plan or an
// empty slot.
ImageHeader* GetPlanStageByKind(const ProcessingPlan* plan, uint16_t mask) {
  const int i = FindPlanStageIndex(plan, mask);
  if (i >= 0) return plan->headers[i];
  return plan->stageCount ? plan->headers[0] : nullptr;
}

// Exchanges the header of an existing stage. The former header is not freed, and steps called from
// now on receive the new one because they refer to it by index.
Result SetPlanStageByKind(ProcessingPlan* plan, ImageHeader* header, uint16_t mask) {
  const int i = FindPlanStageIndex(plan, mask);
  if (i < 0) return kErrInternal;
  plan->headers[i] = header;
  return kOk;
}

int PlanHasStageKind(const ProcessingPlan* plan, uint16_t mask) {
  return FindPlanStageIndex(plan, mask) >= 0 ? 1 : 0;
}

int PlanHasStepHandler(const ProcessingPlan* plan, PlanStepHandler handler) {
  for (void* node = core::ListHead(plan->steps); node; node = core::ListNext(node)) {
    if (static_cast<const PlanStep*>(node)->handler == handler) return 1;
  }
  return 0;
}

// True when the source header asks for a whole store or when a vectorise, histogram, palette or
// rotate stage is present. The source, size and colour steps all base their choice on this, so a
// change here alters several of them together.
int PlanNeedsRasterStore(const ProcessingPlan* plan) {
  if (plan->stageCount && plan->headers[0] && (plan->headers[0]->flags & kHeaderWholeStore)) {
    return 1;
  }
  return PlanHasStageKind(plan, kPlanVectorise | kPlanHistogram | kPlanPalette | kPlanRotate);
}

ImageHeader* PlanSourceHeader(const ProcessingPlan* plan) {
  return GetPlanStageByKind(plan, kPlanSource);
}

ImageHeader* PlanDestinationHeader(const ProcessingPlan* plan) {
  return GetPlanStageByKind(plan, kPlanOutput);
}

ImageHeader* PlanLastHeader(const ProcessingPlan* plan) {
  return plan->stageCount ? plan->headers[plan->stageCount - 1] : nullptr;
}

FilterDriver* PlanLastDriver(const ProcessingPlan* plan) {
  return plan->driverCount ? plan->drivers[plan->driverCount - 1] : nullptr;
}

// Copies the pointer only: all stages then share one op file, and the ones they had before are not
// closed here.
void PropagatePlanOutput(ProcessingPlan* plan) {
  const ImageHeader* last = PlanLastHeader(plan);
  if (!last) return;
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    if (plan->headers[i]) plan->headers[i]->opFile = last->opFile;
  }
}

// Gives list items without a header the one their stage ended the run with, so it stays reachable
// after the plan is freed. Items that already have a header are left alone.
void AttachPlanStagesToList(StageList* list, ProcessingPlan* plan) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) {
    StageItem* item = list->items[i];
    const auto kind = static_cast<uint16_t>(item->kind & 0xFF);
    if (item->state != kStageActive || item->header || kind == kStageSource ||
        kind == kStageDestination || kind == kStageViewArea) {
      continue;
    }
    uint16_t bit = 0;
    // Store, rasterise and vectorise items have stage bits too but are left out on purpose by the
    // default case, whose continue moves on to the next list item.
    switch (kind) {
      case kStagePalette:
      case kStageRotate:
      case kStageKind7:
      case kStageHistogram:
      case kStageSize:
      case kStageColour:
      case kStageCrop:
        bit = StageBitOfKind(kind);
        break;
      default:
        continue;
    }
    ImageHeader* header = FindPlanStageByKind(plan, bit);
    // The list's own source and destination headers are already held by the list; attaching one to
    // an item would make two entries refer to the same header.
    if (!header || header == list->source || header == list->destination) continue;
    item->header = header;
  }
}

void RewindPlanStageOpFiles(ProcessingPlan* plan) {
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    ImageHeader* header = plan->headers[i];
    if (!header || !header->opFile) continue;
    // The tag is tested directly instead of through IsScreenDestination, so printer views are
    // skipped as well. These headers and positioned ones keep their current place in the op file.
    if ((IsRaster(header) && header->tag[0] == '~') || IsPositioned(header)) continue;
    (void)core::OpFileSeek(header->opFile, 0);
  }
}

PageEntry* CurrentPageEntry(const ImageHeader* header) {
  if (!header->status || !header->pageIndex) return nullptr;
  // Counts down from the current page, so page 0 is the first node and page 2 the third. A number
  // beyond the end of the list gives null.
  uint16_t index = header->status->currentPage;
  for (void* node = core::ListHead(header->pageIndex); node; node = core::ListNext(node)) {
    if (index-- == 0) return static_cast<PageEntry*>(node);
  }
  return nullptr;
}

void FixPageIndexStore(ImageHeader* header) {
  if (!header) return;
  if (PageEntry* entry = CurrentPageEntry(header)) {
    if (entry->opFile != header->opFile) entry->opFile = header->opFile;
  }
}

void SyncFirstStageTag(ProcessingPlan* plan, const StageList* list) {
  ImageHeader* first = plan->stageCount ? plan->headers[0] : nullptr;
  ImageHeader* last = PlanLastHeader(plan);
  // When first and last are the same header the plan has a single stage, and overwriting its tag
  // would change the destination's as well.
  if (!first || first == last || !list || !list->source) return;
  std::memcpy(first->tag, list->source->tag, 3);
  first->tag[3] = '\0';
}

// Writes the plan's rectangles into the headers: the view sets origin and size, while crop and
// size rectangles become clips. Vector headers keep a clip flag they came with; on the others it
// is cleared first and set again only where a rectangle applies.
void ApplyPlanRectangles(ProcessingPlan* plan) {
  if (StageListHasSmoothScaling(plan->stageList) && PlanHasStageKind(plan, kPlanPalette)) {
    plan->sizeRect = plan->viewRect;
  }
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    ImageHeader* header = plan->headers[i];
    if (!header) continue;
    if (!(header->flags & kHeaderVector)) {
      header->stageFlags &= static_cast<uint16_t>(~kStageCropRect);
    }
    const uint16_t kind = plan->kinds[i];
    // The order of the tests matters because the last stage has two bits: a size stage that is
    // also the output takes the view rectangle here and gets no clip from the size rectangle.
    if (kind & (kPlanOutput | kPlanColour)) {
      const StageRect& view = plan->viewRect;
      if (IsRectEmpty(view)) continue;
      header->originX = view.left;
      header->originY = view.top;
      header->width = int32_t{view.right} - view.left;
      header->height = int32_t{view.bottom} - view.top;
    } else if (kind & kPlanCrop) {
      if (IsRectEmpty(plan->cropRect)) continue;
      SetClipRect(header, plan->cropRect);
      header->stageFlags |= kStageCropRect;
    } else if (kind & (kPlanSource | kPlanSize)) {
      if (IsRectEmpty(plan->sizeRect)) continue;
      SetClipRect(header, plan->sizeRect);
      header->stageFlags |= kStageCropRect;
    }
  }
  const int output = FindPlanStageIndex(plan, kPlanOutput);
  if (output >= 0) {
    ImageHeader* destination = plan->headers[output];
    // The screen gets the rectangle only; kStageCropRect is not set with it.
    if (IsScreenDestination(destination)) SetClipRect(destination, plan->sizeRect);
  }
  // A stage that takes the whole picture ends every clip before it; after a rotation
  // the size rectangle is in the turned picture's terms as well.
  int lastWhole = -1;
  // Finds the last stage that needs the whole picture. For source, rotate, size and colour that is
  // index 1, so only the source loses its clip and the size stage keeps its own.
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    if (plan->kinds[i] & (kPlanHistogram | kPlanPalette | kPlanRotate)) lastWhole = i;
  }
  // With two stages the first one always gives up its clip, whatever the kind of the second.
  if (plan->stageCount == 2) lastWhole = std::max(lastWhole, 1);
  for (int i = 0; i < lastWhole; ++i) {
    if (plan->headers[i]) plan->headers[i]->stageFlags &= static_cast<uint16_t>(~kStageCropRect);
  }
}

// Moves the retained store and palette from the plan to the list after a successful run. The
// plan's pointers are then cleared, so ownership is held in one place only.
void RetainPlanStore(StageList* list, ProcessingPlan* plan) {
  if (!plan->retainedFlag || !list) return;
  // The list's former store is closed unless the run retained that same store, which would
  // otherwise be closed while still in use.
  if (list->retainedStore && list->retainedStore != plan->retainedStore) {
    (void)core::OpFileClose(list->retainedStore);
  }
  list->retainedStore = plan->retainedStore;
  // The list keeps no palette of its own: the store carries it.
  GiveStorePalette(plan->retainedStore, plan->retainedPalette);
  plan->retainedPalette = nullptr;
  plan->retainedStore = nullptr;
  plan->retainedFlag = 0;
}

// The counterpart of RetainPlanStore for a failed run: the palette goes to the first stage's store
// and nothing is given to the list. The palette comes first, since SetPlanOpFile replaces the op
// file it is given to.
void FinishPlanPalette(ProcessingPlan* plan) {
  if (!plan->retainedFlag) return;
  ImageHeader* first = plan->stageCount ? plan->headers[0] : nullptr;
  if (first) {
    GiveStorePalette(first->opFile, plan->retainedPalette);
  } else {
    (void)core::MemFree(plan->retainedPalette);
  }
  plan->retainedPalette = nullptr;
  SetPlanOpFile(plan, plan->retainedStore);
}

void SetPlanOpFile(ProcessingPlan* plan, core::OpFile* opFile) {
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    ImageHeader* header = plan->headers[i];
    if (!header) continue;
    // The last stage keeps its own op file unless it is a screen, so a destination file is not
    // swapped for an intermediate store.
    if (i + 1 == plan->stageCount && !IsScreenDestination(header)) continue;
    header->opFile = opFile;
  }
}

// Makes a header that describes the picture as it lies in the store, whose origin, size and depth
// may differ from the header's. Without a store the clone keeps the header's values, apart from
// the cleared stage flags.
ImageHeader* CloneHeaderForStore(const ImageHeader* header) {
  ImageHeader* copy = CloneImageHeader(header);
  if (!copy) return nullptr;
  copy->stageFlags = 0;
  const core::OpFile* op = header->opFile;
  const core::ImageDescriptor* store = op ? op->descriptor : nullptr;
  if (!store) return copy;
  copy->originX = store->x0;
  copy->originY = store->firstRow;
  copy->width = store->width;
  copy->height = store->height;
  copy->bitsPerPixel = static_cast<uint8_t>(store->bitsPerPixel);
  if (store->palette) {
    // The number of entries is taken from the size of the memory block at three bytes each, and
    // bits is the smallest depth that can index them all: 48 bytes are 16 entries and need 4 bits,
    // 768 bytes are 256 entries and need 8.
    const size_t entries = core::MemUsableSize(store->palette) / 3;
    uint8_t bits = 1;
    while (bits < 16 && (size_t{1} << bits) < entries) ++bits;
    // The pointer is shared with the store rather than copied, so the clone must not be used after
    // the store's palette is replaced.
    copy->palette = store->palette;
    copy->paletteFlags |= kPalettePresent;
    copy->bitsPerPixel = bits;
  } else {
    // A store without a palette is described as 24-bit, whatever depth was taken from its
    // descriptor above.
    copy->bitsPerPixel = 24;
    copy->paletteFlags &= static_cast<uint8_t>(~kPalettePresent);
  }
  return copy;
}

}  // namespace krpls::engine
