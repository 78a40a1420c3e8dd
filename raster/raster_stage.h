// The raster stage: the dispatcher every raster band passes on its way through a
// processing plan. ConvertRowBlock decides what one band still needs (crop, area
// averaging, width and height scaling, colour conversion by destination depth and
// layout), hands it to the worker that does that one thing and, once nothing is left to
// do, passes it to the plan's next step. Workers give the bands they make back to the
// dispatcher with a copy of the source header that matches the destination in what they
// changed; a copy whose flags word is 0 marks a band as final.
//
// The choice of worker is ChooseBandWorker, a pure function of a few header and
// processor fields; the workers themselves are one table indexed by BandWorker, in
// raster_stage.cpp. A worker that is not built yet answers -1025.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/color_processor.h"

namespace krpls::raster {

// Every worker of the stage, and kPassOn for a band that is finished. The four
// members of an expansion or colour family follow the layout order planar to packed,
// packed to planar, planar to planar, packed to packed.
enum class BandWorker : uint8_t {
  kCropPlanar,
  kCropPacked,
  kAreaAverage,
  kReduceColumns,
  kReduceRows,
  kEnlargeColumns,
  kEnlargeRows,
  kExpandPlanarToPacked,
  kExpandPackedToPlanar,
  kExpandPlanarToPlanar,
  kExpandPackedToPacked,
  kConvertMono,
  kSnapPlanarToPacked,
  kSnapPackedToPlanar,
  kSnapPlanarToPlanar,
  kSnapPackedToPacked,
  kDiffuseMonoPlanarToPacked,
  kDiffuseMonoPackedToPlanar,
  kDiffuseMonoPlanarToPlanar,
  kDiffuseMonoPackedToPacked,
  kScreenMonoPlanarToPacked,
  kScreenMonoPackedToPlanar,
  kScreenMonoPlanarToPlanar,
  kScreenMonoPackedToPacked,
  kDiffusePlanarToPacked,
  kDiffusePackedToPlanar,
  kDiffusePlanarToPlanar,
  kDiffusePackedToPacked,
  kDitherPlanarToPacked,
  kDitherPackedToPlanar,
  kDitherPlanarToPlanar,
  kDitherPackedToPacked,
  kPassOn,
};
inline constexpr int kBandWorkerCount = static_cast<int>(BandWorker::kPassOn);

// What the choice of worker reads.
struct BandRouteFacts {
  uint16_t srcFlags = 0;  // kHeaderPlanarBands, kHeaderPackedBands
  uint16_t dstFlags = 0;
  uint16_t srcStageFlags = 0;  // kStageCropRect, kStageAreaAverage
  int32_t srcOriginX = 0;
  int32_t srcOriginY = 0;
  int32_t srcWidth = 0;
  int32_t srcHeight = 0;
  int32_t dstOriginX = 0;
  int32_t dstOriginY = 0;
  int32_t dstWidth = 0;
  int32_t dstHeight = 0;
  uint8_t srcBitsPerPixel = 0;
  uint8_t dstBitsPerPixel = 0;
  bool dstHasPalette = false;  // paletteFlags kPalettePresent
  uint8_t method = kColorMethodHalf;
  uint8_t palettesMatch = 0;
  uint8_t invert = 0;
  // The destination is a store of the plan's own between source and destination (the
  // size stage's) that took the input's depth and palette: the processor's matching
  // belongs to the last step, so values pass unchanged here.
  bool keepsValues = false;
};

[[nodiscard]] BandRouteFacts RouteFactsOf(const engine::ImageHeader& srcHeader,
                                          const engine::ImageHeader& dstHeader,
                                          const ColorProcessor& processor);

// The worker for a band, in this order: crop, area averaging, width reduction, height
// reduction, width enlargement, height enlargement; for a destination that keeps the
// values, kPassOn (same layout) or kConvertMono (1 bit, relabelled only); else expansion
// to direct colour for a destination without a palette, then colour reduction by
// destination depth, layout pair and method; kPassOn when nothing is left to do.
[[nodiscard]] BandWorker ChooseBandWorker(const BandRouteFacts& facts);

// How every worker of the table is called: the band item by reference, the header that
// describes it, the destination and the processor.
using BandWorkerFn = Result (*)(void** band, engine::ImageHeader* srcHeader,
                                engine::ImageHeader* dstHeader, ColorProcessor* processor);
// The table's entry for a worker (never NULL); NotBuiltBandWorker for those not built.
[[nodiscard]] BandWorkerFn BandWorkerEntry(BandWorker worker);
// -1025.
[[nodiscard]] Result NotBuiltBandWorker(void** band, engine::ImageHeader* srcHeader,
                                        engine::ImageHeader* dstHeader, ColorProcessor* processor);

// One band (an operator 20 or 21 item, by reference) through the stage: -1011 when the
// source's progress callback asks to stop, 0 for a band of no rows (not passed on),
// -1105 for an item that is no band, else the worker's result; a finished band becomes
// the plan's record 0 for RunNextStep (-1025 for a processor without a plan), whose
// result is returned, else the destination OpFile's pending error with its disk-full
// codes as -1034. The band is never freed here.
[[nodiscard]] Result ConvertRowBlock(void** band, engine::ImageHeader* srcHeader,
                                     engine::ImageHeader* dstHeader, ColorProcessor* processor);

// -254, -1008 and -256 become -1034; any other code stays.
[[nodiscard]] Result MapDiskFullCode(Result code);

// Adds the band's rows to *rowsDone and sets the percent word of the header status's
// progress source with that id to rowsDone x 100 / header height (held to 0..100).
// Nothing when the status has no such source or the source computes its own percent.
void AdvanceProgress(const void* band, const engine::ImageHeader& header, uint16_t id,
                     uint32_t* rowsDone);

// The stage's open and close.
[[nodiscard]] ColorProcessor* BuildColorProcessorFor(engine::ImageHeader* srcHeader,
                                                     engine::ImageHeader* dstHeader);
void FreeColorProcessorFor(ColorProcessor* processor);

// Fills the raster entries of the engine's PlanServices (colour-processor construction
// and the dispatcher), keeping the others. Called by the program's start-up and by tests.
void InstallPlanServices();

}  // namespace krpls::raster
