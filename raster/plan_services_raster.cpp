// The raster layer's part of the engine's PlanServices table.
#include "raster/raster_stage.h"

#include "engine/plan_services.h"
#include "raster/color_processor.h"
#include "raster/band_table.h"
#include "raster/image_ops_steps.h"
#include "raster/palette_optimize.h"
#include "raster/region_steps.h"

namespace krpls::raster {
namespace {

// The writer is re-opened with the source as the run will present it: a temporary
// processor supplies the tone tables and remap pairs, and is freed at once.
Result PrepareSourcePaletteFor(engine::ImageHeader* header, const engine::ImageHeader* dst,
                               engine::SourcePaletteSave* saved) {
  // Nothing is allocated before this test, so a missing argument costs no clean-up.
  if (!header || !dst || !saved) return kErrInternal;
  ColorProcessor* temp = nullptr;
  Result r = AllocColorProcessor(&temp, 1);
  if (r) {
    FreeColorProcessor(temp);
    return r;
  }
  ReadToneAndScaling(*header, *dst, *temp);
  r = BuildToneTables(*header, *dst, *temp);
  if (!r) r = LoadColorRemapPairs(*header, *dst, *temp);
  if (r) {
    // Whatever code the tone tables or the remap pairs gave, the caller gets
    // kErrInsufficientMemory; the palette step below hands back its own code.
    FreeColorProcessor(temp);
    return kErrInsufficientMemory;
  }
  SkipAreaAverageWhenUnscaled(*header, *dst, *temp);
  SavedSourcePalette kept;
  r = PrepareSourcePalette(*header, *dst, *temp, &kept);
  // Freed before r is tested, so success and failure share one release; kept is a separate local
  // and can still be read afterwards.
  FreeColorProcessor(temp);
  // On failure *saved stays as the caller had it, so its fields describe this header only after
  // kOk.
  if (r) return r;
  saved->palette = kept.palette;
  saved->bitsPerPixel = kept.bitsPerPixel;
  saved->paletteFlags = kept.paletteFlags;
  return kOk;
}

void RestoreSourcePaletteFor(engine::ImageHeader* header, const engine::SourcePaletteSave* saved) {
  if (!header || !saved) return;
  SavedSourcePalette kept;
  kept.palette = saved->palette;
  kept.bitsPerPixel = saved->bitsPerPixel;
  kept.paletteFlags = saved->paletteFlags;
  RestoreSourcePalette(*header, kept);
}

}  // namespace

void InstallPlanServices() {
  // Starts from the table in force, so entries that nothing below sets stay as they were.
  engine::PlanServices services = engine::GetPlanServices();
  services.buildColorProcessor = BuildColorProcessorFor;
  services.freeColorProcessor = FreeColorProcessorFor;
  services.setColorProcessorPlan = SetColorProcessorPlan;
  services.convertRowBlock = ConvertRowBlock;
  services.prepareSourcePalette = PrepareSourcePaletteFor;
  services.restoreSourcePalette = RestoreSourcePaletteFor;
  InstallRegionStepServices(services);
  InstallBandTableServices(services);
  InstallImageOperationSteps(services);
  InstallPaletteOptimizeSteps(services);
  // The installers above fill this local table by reference; the engine gets all the entries
  // together here.
  engine::SetPlanServices(services);
}

}  // namespace krpls::raster
