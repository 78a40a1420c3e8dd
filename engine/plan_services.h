// PlanServices: the entry points through which processing plans reach the work that
// lives above the engine: the raster and vector step handlers, colour-processor
// construction, the destination's re-open before a run, the vector primitive pipelines,
// the rasterizer's progress and the band tables. The engine owns the table; raster/ and
// vector/ fill it when the program or a test starts (never from static constructors).
// It starts empty: a step whose handler is not filled answers -1025, and so does a run
// that needs a service that is not filled.
//
// Plans always hold the engine's trampolines below (PipelineRecordsStep and so on),
// which look the table up when they run, so PlanHasStepHandler can name a step whether
// or not its work is filled in.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/plan.h"

namespace krpls::raster {
struct BandTable;
struct ColorProcessor;
}  // namespace krpls::raster

namespace krpls::engine {

struct ImageHeader;
struct ProcessingPlan;

// What prepareSourcePalette replaced in a header.
struct SourcePaletteSave {
  uint8_t* palette;
  uint8_t bitsPerPixel;
  uint8_t paletteFlags;
};

struct PlanServices {
  // --- Step handlers ---
  StepPattern1Fn pipelineRecordsStep;
  StepPattern9Fn rasterizeIndexedStep;
  StepPattern8Fn vectorizeStep;
  StepPattern5Fn rotateImageOperation;
  StepPattern6Fn histogramStep;
  StepPattern6Fn optimizePaletteStep;
  StepPattern1Fn renderPageStep;
  StepPattern5Fn renderAndConvertStep;
  StepPattern3Fn convertPageStep;
  StepPattern5Fn cropToSelectionStep;
  StepPattern5Fn cropToRegionStep;
  StepPattern3Fn copyRasterStep;
  StepPattern5Fn mapColorsStep;
  StepPattern5Fn changeDepthStep;
  StepPattern3Fn convertBlocksStep;

  // --- Colour processors ---
  // A processor for the way from src to dst, or NULL on any failure.
  raster::ColorProcessor* (*buildColorProcessor)(ImageHeader* src, ImageHeader* dst);
  // Frees it and what it owns; NULL is accepted.
  void (*freeColorProcessor)(raster::ColorProcessor* processor);
  // Records the plan the processor serves.
  void (*setColorProcessorPlan)(raster::ColorProcessor* processor, ProcessingPlan* plan);
  // Converts one band (by reference) and pushes the result on through its plan.
  Result (*convertRowBlock)(void** band, ImageHeader* src, ImageHeader* dst,
                            raster::ColorProcessor* processor);

  // --- Destination re-open ---
  // Closes the plan's writer, rewinds the destination stream and opens the writer again
  // on (header, dst) with the run's colours.
  Result (*runPreviewForDestination)(ProcessingPlan* plan, ImageHeader* header, ImageHeader* dst);
  // Gives header the palette, depth and palette flags the run's colours make of it (the
  // tone curves and remap pairs of a temporary processor, or the grey ramp or direct
  // colour of area averaging), saving what it replaces in *saved. 0 or an error
  // (nothing replaced then).
  Result (*prepareSourcePalette)(ImageHeader* header, const ImageHeader* dst,
                                 SourcePaletteSave* saved);
  // Frees a substituted palette and puts back what *saved holds.
  void (*restoreSourcePalette)(ImageHeader* header, const SourcePaletteSave* saved);

  // --- Vector primitive pipelines ---
  // A pipeline from src to dst, or NULL when none can be allocated; a pipeline whose
  // open failed reports it through pipelineError and must still be closed.
  void* (*openPrimitivePipeline)(ImageHeader* src, ImageHeader* dst);
  Result (*pipelineError)(const void* pipeline);
  // Frees the pipeline and what it owns; NULL is accepted.
  void (*closePrimitivePipeline)(void* pipeline);
  void (*setPipelinePlan)(void* pipeline, ProcessingPlan* plan);
  // Identity colour maps (all 256 entries) and cleared counters.
  void (*resetPipelineColorMaps)(void* pipeline);
  // 1 when the pipeline renders into a raster destination.
  int (*pipelineRasterizes)(const void* pipeline);
  // The read position of the source OpFile after the last record handed to it.
  void (*setPipelineReadPosition)(void* pipeline, uint32_t position);

  // --- Rasterizer ---
  // The rasterizer's percentage for a rasterising pipeline (a PercentFn).
  int (*rasterizerPercent)(const void* pipeline);

  // --- Band tables ---
  // *table = a band table over the header's OpFile: 0 or an error.
  Result (*openBandReader)(raster::BandTable** table, ImageHeader* header);
  // Frees a table; NULL is accepted.
  void (*freeBandReader)(raster::BandTable* table);
  Result (*addBandEntry)(raster::BandTable* table, const void* band, uint32_t position);
  // Position of the band that holds row, 0 when none does.
  uint32_t (*findBandForRow)(const raster::BandTable* table, uint32_t row);
  // 1 with *position the position of the table's last entry; 0 for an empty table.
  int (*lastBandPosition)(const raster::BandTable* table, uint32_t* position);
};

// The table in force (all entries NULL until the upper layers fill it).
[[nodiscard]] const PlanServices& GetPlanServices();
// Replaces the table.
void SetPlanServices(const PlanServices& services);

// Puts a table in force for a scope and restores the previous one after it (tests).
class ScopedPlanServices {
 public:
  explicit ScopedPlanServices(const PlanServices& services) : saved_(GetPlanServices()) {
    SetPlanServices(services);
  }
  ~ScopedPlanServices() { SetPlanServices(saved_); }
  ScopedPlanServices(const ScopedPlanServices&) = delete;
  ScopedPlanServices& operator=(const ScopedPlanServices&) = delete;

 private:
  PlanServices saved_;
};

// --- Trampolines: the steps as plans hold them; each answers -1025 when not filled ---

[[nodiscard]] Result PipelineRecordsStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                                         ImageHeader* store, void* pipeline);
[[nodiscard]] Result RasterizeIndexedStep(ProcessingPlan* plan, ImageHeader* store,
                                          ImageHeader* destination, void* slot);
[[nodiscard]] Result VectorizeStep(ProcessingPlan* plan, void* record, ImageHeader* input);
[[nodiscard]] Result RotateImageOperation(ProcessingPlan* plan, ImageHeader* input,
                                          ImageHeader* output, raster::ColorProcessor* processor);
[[nodiscard]] Result HistogramStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                                   void* record);
[[nodiscard]] Result OptimizePaletteStep(ProcessingPlan* plan, ImageHeader* input,
                                         ImageHeader* output, void* record);
[[nodiscard]] Result RenderPageStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                                    ImageHeader* output, void* pipeline);
[[nodiscard]] Result RenderAndConvertStep(ProcessingPlan* plan, ImageHeader* input,
                                          ImageHeader* output, raster::ColorProcessor* processor);
[[nodiscard]] Result ConvertPageStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                                     ImageHeader* output, raster::ColorProcessor* processor);
[[nodiscard]] Result CropToSelectionStep(ProcessingPlan* plan, ImageHeader* input,
                                         ImageHeader* output, raster::ColorProcessor* processor);
[[nodiscard]] Result CropToRegionStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                                      raster::ColorProcessor* processor);
[[nodiscard]] Result CopyRasterStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                                    ImageHeader* output, raster::ColorProcessor* processor);
[[nodiscard]] Result MapColorsStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                                   raster::ColorProcessor* processor);
[[nodiscard]] Result ChangeDepthStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                                     raster::ColorProcessor* processor);
[[nodiscard]] Result ConvertBlocksStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                                       ImageHeader* output, raster::ColorProcessor* processor);

// --- Services as the engine calls them ---

// *processor = a processor for src to dst serving plan: 0, -1007 when none can be
// built, -1025 when construction is not filled.
[[nodiscard]] Result BuildPlanColorProcessor(ProcessingPlan* plan, ImageHeader* src,
                                             ImageHeader* dst, raster::ColorProcessor** processor);
void FreePlanColorProcessor(raster::ColorProcessor* processor);
// -1025 when the entry is not filled.
[[nodiscard]] Result ConvertPlanRowBlock(void** band, ImageHeader* src, ImageHeader* dst,
                                         raster::ColorProcessor* processor);
[[nodiscard]] Result RunPlanPreview(ProcessingPlan* plan, ImageHeader* header, ImageHeader* dst);
// *pipeline = an open pipeline serving plan: 0, -1006 when none can be allocated, the
// pipeline's own error (it is closed then), -1025 when pipelines are not filled.
[[nodiscard]] Result OpenPlanPipeline(ProcessingPlan* plan, ImageHeader* src, ImageHeader* dst,
                                      void** pipeline);
void ClosePlanPipeline(void* pipeline);

}  // namespace krpls::engine
