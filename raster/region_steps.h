// The plan's raster region, colour and depth steps: crop a whole image store to the
// selection or the view, scale and copy streaming bands, map the colours of a whole
// store, change its depth, convert streaming bands, and cut a crop out of a raster page.
// They work on single bands that stream through the plan (the band in record slot 0) or
// on a whole image store, and convert pixels only through ConvertRowBlock, which pushes
// every finished band on to the plan's next step. The engine reaches them through its
// PlanServices table (InstallRegionStepServices).
//
// Every step takes the plan first and the arguments of its pattern (engine/plan.h); the
// colour processor is the plan's P[0]. Each answers 0 or an error: -1025 for an input
// that is not an image store where one is needed, a record that is not a band, a
// missing input stage or processor; -1006 and -1007 when memory is short; -1011 when a
// progress callback asks to stop; the errors of the image store, of ConvertRowBlock and
// of the steps after it unchanged. Header copies and adjusted palettes made for a call
// are freed before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
struct PlanServices;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {

struct ColorProcessor;

// Most pixels a 24-bit row table holds: three 32-bit values per pixel in 16-bit counts.
inline constexpr size_t kMaxTripleRowTableCount = 21845;
inline constexpr size_t kMaxRowTableCount = 65535;

// --- Whole-store steps (pattern 5: previous stage, this stage, processor) ---

// Re-renders the input's image store into a new store of the plan's size rectangle
// (origin its left and top, size its extent; the input's extent when it is empty), of
// the output's depth; the destination takes the same size and origin. The output is
// created (CreateStageRasterStore) when the stage has none. Every band goes through
// ConvertRowBlock, whose result the following step writes into the new store. Then the
// input's store is kept (KeepFirstStageOpFile), the new store becomes every stage's
// (SetPlanOpFile) and the step after the write step runs.
[[nodiscard]] Result CropToSelectionStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                         engine::ImageHeader* output, ColorProcessor* processor);
// The same set-up with the plan's view rectangle (the destination's size and origin when
// it is empty), without a store of its own: every band goes through ConvertRowBlock into
// the plan. 0 when all bands are done.
[[nodiscard]] Result CropToRegionStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                      engine::ImageHeader* output, ColorProcessor* processor);
// Converts the whole image store of the input (NULL: the plan's size stage, else its
// source stage) band by band into the plan, its palette first adjusted by the processor.
[[nodiscard]] Result MapColorsStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                   engine::ImageHeader* output, ColorProcessor* processor);
// Input as for MapColorsStep. When the input has more than 8 bits, the output another
// depth, or the input's OpFile is positioned: a new store of the input's geometry at the
// output's depth, filled by CopyImageStoreRows (24 to 24 bits without remap pairs, INV
// or grey), by ConvertRowBlock through the following write step (at most 8 or exactly
// 24 bits) or by ConvertImageStoreRows (9 to 23 bits), which becomes every stage's
// store, with the output's palette. Otherwise (the same depth of at most 8 bits) the
// output's store gets the input's palette adjusted by the processor; the original is
// kept for the end of the run (CopyStorePaletteOnce). Then the step after the write step
// runs.
[[nodiscard]] Result ChangeDepthStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                     engine::ImageHeader* output, ColorProcessor* processor);
// Crops the input's image store to the plan's crop rectangle into a new store of the
// input store's depth (the output, created with CreateCropStageHeader when absent), from
// the rectangle's top row until a band reaches its bottom, then as CropToSelectionStep.
[[nodiscard]] Result RenderAndConvertStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                          engine::ImageHeader* output, ColorProcessor* processor);

// --- Band steps (pattern 3: record, previous stage, this stage, processor) ---

// Scales or passes one band. The output (created with CreateStageRasterStore when the
// stage has none) takes the destination's size and origin. A destination with
// stageFlags 0x2000 gets the band unchanged; with an empty size rectangle the band is
// converted as it is; with 0x1000 on the destination, a size rectangle of the view
// rectangle's extent and CanPassRunLengthBlock it goes on unchanged past the following
// step; otherwise the destination loses 0x1000 and the band is converted clipped to the
// size rectangle. A NULL record (the end of the input) goes on as it is.
[[nodiscard]] Result CopyRasterStep(engine::ProcessingPlan* plan, void* record,
                                    engine::ImageHeader* input, engine::ImageHeader* output,
                                    ColorProcessor* processor);
// Converts one band from the input to the output with a copy of the input describing
// the band (its layout, the processor's area averaging, no clip, the input's palette
// adjusted by the processor). A band that already fits (CanPassRunLengthBlock, or
// stageFlags 0x2000 on the output with a packed band of the output's depth, unless both
// are direct colour above 23 bits and the processor adjusts colours) goes on unchanged.
// A NULL record goes on as it is.
[[nodiscard]] Result ConvertBlocksStep(engine::ProcessingPlan* plan, void* record,
                                       engine::ImageHeader* input, engine::ImageHeader* output,
                                       ColorProcessor* processor);
// Cuts one band of a raster page to the plan's crop rectangle: the output (created with
// CreateCropStageHeader when absent) takes the rectangle as origin, size and clip
// without a band layout, the last stage loses stageFlags 0x1000, and the band goes
// through ConvertRowBlock with a copy of the input clipped to the rectangle. A NULL
// record goes on as it is.
[[nodiscard]] Result ConvertPageStep(engine::ProcessingPlan* plan, void* record,
                                     engine::ImageHeader* input, engine::ImageHeader* output,
                                     ColorProcessor* processor);

// --- Support ---

// 1 when the band in record slot 0 may go from src to dst unchanged: never when both
// depths are above 23 and the plan's processor adjusts colours; for a destination whose
// tag begins with '~' when the processor snaps a packed band of dst's depth, when dst
// has 1 bit and the band is 1-bit (a planar one is relabelled packed), or for a packed
// band with both depths of 24 or more. Else 0 (also without a band or a processor).
[[nodiscard]] int CanPassRunLengthBlock(engine::ProcessingPlan* plan,
                                        const engine::ImageHeader* srcHeader,
                                        const engine::ImageHeader* dstHeader);

// Copies every row of the 24-bit image store of storeHeader into dstHeader's 24-bit
// store, each component through the processor's first tone table (the identity without
// one). Progress goes to source 2 after each row and the progress callback is polled.
// 0; -1025 when either OpFile is not a 24-bit image store or the output is narrower or
// lower; -1011; the stores' errors.
[[nodiscard]] Result CopyImageStoreRows(engine::ImageHeader* storeHeader,
                                        engine::ImageHeader* dstHeader, ColorProcessor* processor);

// Makes the processor's row tables (areaSums: count entries; areaChannels: count, or 3 x
// count with triple set) hold at least that many, replacing both only when either is
// too small. 0; -1007 when count is above 65,535, above 21,845 with triple set (3 x count
// would not fit the 16-bit count), or memory is short (the old tables then stay).
[[nodiscard]] Result AllocRowTables(ColorProcessor* processor, size_t count, bool triple);

// Grows the processor's run lists and work rows to the wider of the two headers'
// originX + width, plus 4 (never shrinks them; the error row keeps its contents). 0 or
// -1007.
[[nodiscard]] Result EnsureRunBuffers(const engine::ImageHeader* srcHeader,
                                      const engine::ImageHeader* dstHeader,
                                      ColorProcessor* processor);

// Fills the step entries of the engine's PlanServices that these steps implement.
void InstallRegionStepServices(engine::PlanServices& services);

}  // namespace krpls::raster
