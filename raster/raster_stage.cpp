/*
 * Takes one raster band and moves it a single change closer to its destination per call.
 * ConvertRowBlock checks the item, gathers the facts from both headers and the processor, lets
 * ChooseBandWorker pick a worker and calls it through the table. The wrapped workers receive a
 * sink whose PassBack calls ConvertRowBlock again, so a band needing several changes is handled by
 * nested calls, each with a source header that has fewer differences left. When none is left, the
 * band is lent to the plan's record slot and the next step runs inside the same call chain. All
 * levels share one ColorProcessor with its scaler, work buffers and row count.
 */
#include "raster/raster_stage.h"

#include <algorithm>
#include <optional>

#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/plan.h"
#include "raster/area_average.h"
#include "raster/band.h"
#include "raster/band_scale.h"
#include "raster/crop.h"
#include "raster/diffuse.h"
#include "raster/dither.h"
#include "raster/snap.h"
#include "raster/threshold.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;

// The plan's raster steps read their band from record slot 0.
constexpr int kBandRecordSlot = 0;
// The progress source of the raster source.
constexpr uint16_t kRasterSourceProgress = 2;
// Payload offset of the band's row count, a 16-bit word stored low byte first.
constexpr size_t kBandRowsOffset = 6;

constexpr uint16_t kBandLayouts = engine::kHeaderPlanarBands | engine::kHeaderPackedBands;

// --- Choosing the worker ---

// Index of a layout pair inside a family of four, or -1 when either side names no
// layout.
int LayoutPair(uint16_t srcFlags, uint16_t dstFlags) {
  const bool srcPlanar = (srcFlags & engine::kHeaderPlanarBands) != 0;
  const bool srcPacked = (srcFlags & engine::kHeaderPackedBands) != 0;
  const bool dstPlanar = (dstFlags & engine::kHeaderPlanarBands) != 0;
  const bool dstPacked = (dstFlags & engine::kHeaderPackedBands) != 0;
  if (!(srcPlanar || srcPacked) || !(dstPlanar || dstPacked)) return -1;
  // Planar wins when a flags word has both bits. The numbers are offsets into a family of four:
  // planar to packed is 0, packed to planar 1, and the two unchanged layouts are 2 and 3, which
  // IsSameLayout relies on.
  if (srcPlanar) return dstPlanar ? 2 : 0;
  return dstPlanar ? 1 : 3;
}

constexpr bool IsSameLayout(int pair) {
  return pair >= 2;
}

// Needs the four enumerators of a family to stand together in layout order: kSnapPlanarToPacked
// plus 3 is kSnapPackedToPacked. The pair must be 0 to 3; with -1 the snap family would land on
// kConvertMono.
BandWorker FamilyMember(BandWorker first, int pair) {
  return static_cast<BandWorker>(static_cast<int>(first) + pair);
}

// Snap has one family for mono and deeper destinations alike, the other methods have two. A method
// that is neither snap nor diff ends in the screen or dither family.
BandWorker ColourFamily(uint8_t method, bool monoDestination) {
  if (method == kColorMethodSnap) return BandWorker::kSnapPlanarToPacked;
  if (method == kColorMethodDiff) {
    return monoDestination ? BandWorker::kDiffuseMonoPlanarToPacked
                           : BandWorker::kDiffusePlanarToPacked;
  }
  return monoDestination ? BandWorker::kScreenMonoPlanarToPacked
                         : BandWorker::kDitherPlanarToPacked;
}

std::optional<BandWorker> ChooseScalingWorker(const BandRouteFacts& f) {
  if (f.srcStageFlags & engine::kStageAreaAverage) {
    // The destination's far edge measured from the source's origin; if it equals the source's
    // extent on both axes, averaging has nothing left to do. With both origins at 0, a width of
    // 800 going to 400 gives 400 against 800 and averages; a band that comes back described as 400
    // wide gives 400 against 400 and falls through. The 64-bit sums keep extreme origins from
    // overflowing.
    const int64_t reachX = int64_t{f.dstOriginX} - f.srcOriginX + f.dstWidth;
    const int64_t reachY = int64_t{f.dstOriginY} - f.srcOriginY + f.dstHeight;
    if (reachX != f.srcWidth || reachY != f.srcHeight) return BandWorker::kAreaAverage;
  }
  // A picture of equal width that merely sits at another x also counts as a reduction, so a pure
  // shift goes to the reducing worker; the height test below follows the same rule.
  if (f.dstWidth < f.srcWidth || (f.dstWidth == f.srcWidth && f.dstOriginX != f.srcOriginX)) {
    return BandWorker::kReduceColumns;
  }
  if (f.dstHeight < f.srcHeight || (f.dstHeight == f.srcHeight && f.dstOriginY != f.srcOriginY)) {
    return BandWorker::kReduceRows;
  }
  // Reached once neither axis calls for a reduction, so enlarging comes after the pixels have been
  // cut down. From 100 x 200 to 200 x 100 the rows are reduced first, then the columns enlarged.
  if (f.dstWidth > f.srcWidth) return BandWorker::kEnlargeColumns;
  if (f.dstHeight > f.srcHeight) return BandWorker::kEnlargeRows;
  return std::nullopt;
}

// --- The workers ---

// Where a worker hands its bands: back into the dispatcher, towards the same destination.
struct StageSink {
  ImageHeader* dstHeader;
  ColorProcessor* processor;
};

// The context is the StageSink on the calling worker's stack, valid while that worker runs. The
// header is the worker's new description of the band; destination and processor stay the same, and
// the result travels back through the worker.
Result PassBack(void* context, void** band, ImageHeader* header) {
  auto* sink = static_cast<StageSink*>(context);
  return ConvertRowBlock(band, header, sink->dstHeader, sink->processor);
}

uint16_t FirstHeaderBufferSize(const engine::ProcessingPlan* plan) {
  if (!plan || !plan->headers || plan->stageCount == 0 || !plan->headers[0]) return 0;
  return plan->headers[0]->bufferSize;
}

// Returns the processor's own scaler, not a copy, so what it holds from one band is still there
// for the next. The work pointer, scaling and buffer size are set anew on each call.
BandScaler& ScalerOf(ColorProcessor& processor) {
  BandScaler& scaler = processor.scaler;
  scaler.work = &processor.work;
  scaler.scaling = processor.scaling;
  scaler.bufferSize = FirstHeaderBufferSize(processor.plan);
  return scaler;
}

// Builds a fresh converter for each call, with pointers into the processor, so it must not outlive
// it. An index map without entries is passed as null.
ColorConverter ConverterOf(ColorProcessor& processor) {
  ColorConverter converter;
  converter.runs = &processor.work.runs;
  converter.indexMap = processor.indexMap.entries ? &processor.indexMap : nullptr;
  converter.colourTable = processor.colourTable;
  converter.colourMode = processor.colourMode;
  converter.palettesMatch = processor.palettesMatch;
  converter.invert = processor.invert;
  converter.brightness = processor.brightness;
  converter.contrast = processor.contrast;
  converter.adjust = &processor.adjust;
  return converter;
}

ScreenSetup ScreenSetupOf(ColorProcessor& processor) {
  ScreenSetup setup;
  setup.cell = &processor.cell;
  setup.runs = &processor.work.runs;
  setup.adjust = &processor.adjust;
  setup.colourMode = processor.colourMode;
  return setup;
}

using ScalingFn = Result (*)(void**, const ImageHeader&, const ImageHeader&, BandScaler&,
                             const BandSink&);
using ScreenFn = Result (*)(void**, const ImageHeader&, const ImageHeader&, const ScreenSetup&,
                            const BandSink&);

// Turns a scaling function into a table entry: Fn is a template argument, so the entry is a plain
// function pointer with the common signature. The sink lives in this frame, so a band can be
// handed back only while Fn runs.
template <ScalingFn Fn>
Result ScalingWorker(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor) {
  StageSink sink{dst, processor};
  return Fn(band, *src, *dst, ScalerOf(*processor), BandSink{PassBack, &sink});
}

template <ColorWorkerFn Fn>
Result ColourWorker(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor) {
  StageSink sink{dst, processor};
  return Fn(band, *src, *dst, ConverterOf(*processor), BandSink{PassBack, &sink});
}

// A 1-bit band into a store that keeps its values: the layout changes, the bits do not.
Result RelabelMonoBand(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor) {
  StageSink sink{dst, processor};
  ColorConverter converter = ConverterOf(*processor);
  // Overrides the local converter alone. The processor keeps its own match and invert settings for
  // the last step; an inversion made here and again there would cancel out.
  converter.palettesMatch = 1;
  converter.invert = 0;
  return ConvertMonoBand(band, *src, *dst, converter, BandSink{PassBack, &sink});
}

template <ScreenFn Fn>
Result ScreenWorker(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor) {
  StageSink sink{dst, processor};
  return Fn(band, *src, *dst, ScreenSetupOf(*processor), BandSink{PassBack, &sink});
}

// The one table of workers, in BandWorker order. Workers still to come answer -1025
// through NotBuiltBandWorker; filling one in is replacing its entry here.
constexpr BandWorkerFn kBandWorkers[kBandWorkerCount] = {
    CropPlanarBand,                                // kCropPlanar
    CropPackedBand,                                // kCropPacked
    ResampleBandAreaAverage,                       // kAreaAverage
    ScalingWorker<ReduceBandColumns>,              // kReduceColumns
    ScalingWorker<ReduceBandRows>,                 // kReduceRows
    ScalingWorker<EnlargeBandColumns>,             // kEnlargeColumns
    ScalingWorker<EnlargeBandRows>,                // kEnlargeRows
    ColourWorker<ExpandBandToRgbPlanarToPacked>,   // kExpandPlanarToPacked
    ColourWorker<ExpandBandToRgbPackedToPlanar>,   // kExpandPackedToPlanar
    ColourWorker<ExpandBandToRgbPlanarToPlanar>,   // kExpandPlanarToPlanar
    ColourWorker<ExpandBandToRgbPackedToPacked>,   // kExpandPackedToPacked
    ColourWorker<ConvertMonoBand>,                 // kConvertMono
    ColourWorker<SnapBandPlanarToPacked>,          // kSnapPlanarToPacked
    ColourWorker<SnapBandPackedToPlanar>,          // kSnapPackedToPlanar
    ColourWorker<SnapBandPlanarToPlanar>,          // kSnapPlanarToPlanar
    ColourWorker<SnapBandPackedToPacked>,          // kSnapPackedToPacked
    DiffuseBandToMonoPlanarToPacked,               // kDiffuseMonoPlanarToPacked
    DiffuseBandToMonoPackedToPlanar,               // kDiffuseMonoPackedToPlanar
    DiffuseBandToMonoPlanarToPlanar,               // kDiffuseMonoPlanarToPlanar
    DiffuseBandToMonoPackedToPacked,               // kDiffuseMonoPackedToPacked
    ScreenWorker<ScreenBandToMonoPlanarToPacked>,  // kScreenMonoPlanarToPacked
    ScreenWorker<ScreenBandToMonoPackedToPlanar>,  // kScreenMonoPackedToPlanar
    ScreenWorker<ScreenBandToMonoPlanarToPlanar>,  // kScreenMonoPlanarToPlanar
    ScreenWorker<ScreenBandToMonoPackedToPacked>,  // kScreenMonoPackedToPacked
    DiffuseBandPlanarToPacked,                     // kDiffusePlanarToPacked
    DiffuseBandPackedToPlanar,                     // kDiffusePackedToPlanar
    DiffuseBandPlanarToPlanar,                     // kDiffusePlanarToPlanar
    DiffuseBandPackedToPacked,                     // kDiffusePackedToPacked
    DitherBandPlanarToPacked,                      // kDitherPlanarToPacked
    DitherBandPackedToPlanar,                      // kDitherPackedToPlanar
    DitherBandPlanarToPlanar,                      // kDitherPlanarToPlanar
    DitherBandPackedToPacked,                      // kDitherPackedToPacked
};

// --- Bands ---

bool IsBandItem(const void* item) {
  // The mask drops the other bits of the operator word before the comparison. The length test
  // makes sure that the fixed header offsets, such as the row count, lie inside the item.
  const uint16_t op = core::OpFileItemOperator(item) & core::kOpNumberMask;
  return (op == core::kOpPlanarBand || op == core::kOpPackedBand) &&
         core::OpFileItemLength(item) >= kBandHeaderBytes;
}

uint16_t BandRows(const void* band) {
  const auto* bytes = static_cast<const uint8_t*>(band);
  // Put together byte by byte, so neither alignment nor host byte order matters: bytes 0x2C 0x01
  // give 300 rows.
  return static_cast<uint16_t>(bytes[kBandRowsOffset] | (bytes[kBandRowsOffset + 1] << 8));
}

// A finished band goes to the plan's next step as its record.
Result PassToNextStep(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                      ColorProcessor* processor) {
  // Rows count towards progress here, at the end of the chain, and not in the workers' nested
  // calls, where the same rows would be added once per change.
  if (dstHeader->flags & kBandLayouts) {
    AdvanceProgress(*band, *srcHeader, kRasterSourceProgress, &processor->progressRows);
  }
  engine::ProcessingPlan* plan = processor->plan;
  if (!plan || !plan->records) return kErrInternal;
  // The slot gets back what it held, so it never keeps a band the worker frees.
  void* held = plan->records[kBandRecordSlot];
  plan->records[kBandRecordSlot] = *band;
  // Runs while the slot still lends out the band; the slot is restored before the result is looked
  // at, so a failing step leaves it restored too.
  const Result r = engine::RunNextStep(plan);
  plan->records[kBandRecordSlot] = held;
  if (r) return r;
  // The step's own error has priority; after a step that succeeded, a write error still pending in
  // the destination's file is reported here.
  return MapDiskFullCode(dstHeader->opFile ? core::OpFileGetError(dstHeader->opFile) : kOk);
}

}  // namespace

// --- Choosing the worker ---

BandRouteFacts RouteFactsOf(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                            const ColorProcessor& processor) {
  BandRouteFacts facts;
  facts.srcFlags = srcHeader.flags;
  facts.dstFlags = dstHeader.flags;
  facts.srcStageFlags = srcHeader.stageFlags;
  facts.srcOriginX = srcHeader.originX;
  facts.srcOriginY = srcHeader.originY;
  facts.srcWidth = srcHeader.width;
  facts.srcHeight = srcHeader.height;
  facts.dstOriginX = dstHeader.originX;
  facts.dstOriginY = dstHeader.originY;
  facts.dstWidth = dstHeader.width;
  facts.dstHeight = dstHeader.height;
  facts.srcBitsPerPixel = srcHeader.bitsPerPixel;
  facts.dstBitsPerPixel = dstHeader.bitsPerPixel;
  facts.dstHasPalette = (dstHeader.paletteFlags & engine::kPalettePresent) != 0;
  facts.method = processor.method;
  facts.palettesMatch = processor.palettesMatch;
  facts.invert = processor.invert;
  // Palettes are compared by address, not by content: two equal palettes in different blocks count
  // as different. The plan's own destination is excluded by header address, and without a plan the
  // answer is false.
  facts.keepsValues =
      processor.plan && &dstHeader != engine::PlanDestinationHeader(processor.plan) &&
      dstHeader.bitsPerPixel == srcHeader.bitsPerPixel && dstHeader.palette == srcHeader.palette &&
      dstHeader.paletteFlags == srcHeader.paletteFlags;
  return facts;
}

BandWorker ChooseBandWorker(const BandRouteFacts& f) {
  // A clip flag on a source that names no layout picks no crop worker and falls through to the
  // scaling tests.
  if (f.srcStageFlags & engine::kStageCropRect) {
    if (f.srcFlags & engine::kHeaderPlanarBands) return BandWorker::kCropPlanar;
    if (f.srcFlags & engine::kHeaderPackedBands) return BandWorker::kCropPacked;
  }
  if (const std::optional<BandWorker> scaling = ChooseScalingWorker(f)) return *scaling;

  const int pair = LayoutPair(f.srcFlags, f.dstFlags);
  // A kept store that differs in layout and is not 1-bit is not settled here; it goes on through
  // the ordinary colour rules below.
  if (f.keepsValues) {
    if (pair < 0 || IsSameLayout(pair)) return BandWorker::kPassOn;
    if (f.srcBitsPerPixel == 1 && f.srcFlags != 0) return BandWorker::kConvertMono;
  }
  // Expansion is chosen even for equal layouts. It does not repeat, because a band handed back
  // with a flags word of 0 has no layout pair and reaches kPassOn.
  if (!f.dstHasPalette && pair >= 0) return FamilyMember(BandWorker::kExpandPlanarToPacked, pair);
  if (f.dstBitsPerPixel == 1) {
    if (f.srcBitsPerPixel == 1 && f.srcFlags != 0 && (f.dstFlags & kBandLayouts)) {
      return BandWorker::kConvertMono;
    }
    // Example: an 8-bit packed band 800 wide, for a 1-bit packed destination with a palette, 400
    // wide and of equal height, first gets kReduceColumns. It returns 400 wide with pair 3; with
    // palettesMatch 0 and the snap method the answer is kSnapPackedToPacked. Returned with flags
    // 0, it gets kPassOn.
    if (pair >= 0 && (!IsSameLayout(pair) || f.palettesMatch == 0 || f.invert == 1)) {
      return FamilyMember(ColourFamily(f.method, true), pair);
    }
    return BandWorker::kPassOn;
  }
  // Unlike the 1-bit case, inversion alone does not send a band of matching layout and palette to
  // a worker.
  if (f.dstBitsPerPixel > 1 && pair >= 0 && (!IsSameLayout(pair) || f.palettesMatch == 0)) {
    return FamilyMember(ColourFamily(f.method, false), pair);
  }
  return BandWorker::kPassOn;
}

BandWorkerFn BandWorkerEntry(BandWorker worker) {
  const int index = static_cast<int>(worker);
  // kPassOn equals kBandWorkerCount and so has no entry; it gets the same refusal as a number out
  // of range.
  if (index < 0 || index >= kBandWorkerCount) return NotBuiltBandWorker;
  return kBandWorkers[index];
}

Result NotBuiltBandWorker(void** /*band*/, ImageHeader* /*srcHeader*/, ImageHeader* /*dstHeader*/,
                          ColorProcessor* /*processor*/) {
  return kErrInternal;
}

// --- The dispatcher ---

Result ConvertRowBlock(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                       ColorProcessor* processor) {
  if (!srcHeader || !dstHeader || !processor) return kErrInternal;
  // Asked on every entry, nested ones included, so a long chain of changes can be stopped between
  // two workers.
  if (srcHeader->progress && srcHeader->progress(srcHeader->status) != 0) return kErrUserAbort;
  if (!band || !*band || !IsBandItem(*band)) return kErrInvalidOp;
  if (BandRows(*band) == 0) return kOk;
  // Gathered again on each entry, because the source header is a new one after each worker and the
  // choice depends on what it now says.
  const BandRouteFacts facts = RouteFactsOf(*srcHeader, *dstHeader, *processor);
  const BandWorker worker = ChooseBandWorker(facts);
  if (worker == BandWorker::kPassOn) return PassToNextStep(band, srcHeader, dstHeader, processor);
  // kConvertMono covers two cases: a store that keeps its values needs the relabelling form,
  // otherwise the table's entry applies the processor's matching and inversion.
  if (worker == BandWorker::kConvertMono && facts.keepsValues) {
    return RelabelMonoBand(band, srcHeader, dstHeader, processor);
  }
  return BandWorkerEntry(worker)(band, srcHeader, dstHeader, processor);
}

Result MapDiskFullCode(Result code) {
  if (code == kErrShortWrite || code == kErrDiskFull || code == kErrEndOfFile) {
    return kErrTempDiskSpace;
  }
  return code;
}

void AdvanceProgress(const void* band, const ImageHeader& header, uint16_t id, uint32_t* rowsDone) {
  if (!band || !rowsDone || !header.status) return;
  engine::ProgressSource* source =
      engine::FindProgressSource(header.status, static_cast<int16_t>(id));
  // The percent function tells what arg points at: with ReadPercentWord it is the 16-bit word
  // written below, with another function it may be something else. On this return the row count
  // does not move either.
  if (!source || source->percent != engine::ReadPercentWord || !source->arg) return;
  const uint32_t rows = IsBandItem(band) ? BandRows(band) : 0;
  *rowsDone = rows > UINT32_MAX - *rowsDone ? UINT32_MAX : *rowsDone + rows;
  if (header.height <= 0) return;
  // 150 rows done of 600 give 25. The product is formed in 64 bits, since 50,000,000 rows x 100 no
  // longer fits in 32, and a count past the height is held to 100.
  const int64_t percent = std::min<int64_t>(100, int64_t{*rowsDone} * 100 / header.height);
  *static_cast<int16_t*>(source->arg) = static_cast<int16_t>(percent);
}

// --- Open and close ---

ColorProcessor* BuildColorProcessorFor(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  return BuildColorProcessor(srcHeader, dstHeader);
}

void FreeColorProcessorFor(ColorProcessor* processor) {
  FreeColorProcessor(processor);
}

}  // namespace krpls::raster
