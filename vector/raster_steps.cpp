/*
 * Turns a vector picture into raster bands through an intermediate store of drawing records, and
 * passes a raster picture to the tracer once its input has ended. CreateRasterTarget builds the
 * store from the destination header and opens the pipeline that feeds it. RasterizeIndexedStep
 * then settles the store's palette, swaps the pipeline for a rasterizer and replays the stored
 * records page by page. The order matters: the palette step consumes the pipeline's colour cache
 * and tests a flag that the next step clears. Plan headers, the store's OpFile and the index map
 * are the state these steps share.
 */
#include "vector/raster_steps.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/plan_steps.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "raster/palette_maps.h"
#include "vector/color_cache.h"
#include "vector/fonts/pcl_fonts.h"
#include "vector/pipeline.h"
#include "vector/pipeline_handlers.h"
#include "vector/rasterizer.h"
#include "vector/tracer.h"

namespace krpls::vector {
namespace {

using engine::DeclaredOp;
using engine::GraphicalOp;
using engine::ImageHeader;

constexpr uint16_t Op(GraphicalOp op) {
  return static_cast<uint16_t>(op);
}

// What a rasterising store takes; the pipeline maps every source operator onto it.
constexpr DeclaredOp kRasterTargetOps[] = {
    {Op(GraphicalOp::MoveTo), 0},         {Op(GraphicalOp::LineTo), 0},
    {Op(GraphicalOp::Polygon), 1000},     {Op(GraphicalOp::Polyline), 0},
    {Op(GraphicalOp::LineWidth), 0},      {Op(GraphicalOp::PenColorIndex), 0},
    {Op(GraphicalOp::FillColorIndex), 0}, {Op(GraphicalOp::LineStyle), 0},
    {Op(GraphicalOp::ClipRect), 0},       {Op(GraphicalOp::Nop), 0},
    {Op(GraphicalOp::EndPage), 0},        {Op(GraphicalOp::PlanarBand), 0},
    {Op(GraphicalOp::PackedBand), 0},     {Op(GraphicalOp::FillStyle), 0},
    {Op(GraphicalOp::Text), 0},           {Op(GraphicalOp::SelectFont), 0},
    {Op(GraphicalOp::CharSize), 0},       {Op(GraphicalOp::TextAngle), 3},
    {Op(GraphicalOp::FillPattern), 0},    {Op(GraphicalOp::FillStyle), 0},
    {Op(GraphicalOp::LineVisibility), 0}, {Op(GraphicalOp::BackgroundColorIndex), 0},
    {Op(GraphicalOp::BackgroundMode), 0}, {Op(GraphicalOp::IndexTransparency), 0},
    {0, 0},
};

// Added to the store's OpFile flags when the input carries a DEBUG tag.
constexpr uint16_t kOpFileDebugKept = 0x0001;

uint16_t StoreOpFileFlags(const ImageHeader* input) {
  const bool debug = input->tags && core::GetTag(input->tags, "DEBUG");
  return static_cast<uint16_t>(core::kOpFileMemory | (debug ? kOpFileDebugKept : 0));
}

// The store and what it owns besides what DestroyImageHeader frees.
void DestroyStore(ImageHeader* store) {
  // Null is accepted. The OpFile, vocabulary and request are reached through the header, so they
  // are released before the header itself.
  if (!store) return;
  (void)core::OpFileClose(store->opFile);
  (void)core::MemFree(store->declaredOps);
  engine::FreeGeometryRequest(store);
  engine::DestroyImageHeader(store);
}

// Gives RasterizerPercent the untyped signature that the progress source calls back with.
int RasterizerProgress(const void* rasterizer) {
  return RasterizerPercent(static_cast<const RasterizerContext*>(rasterizer));
}

// Whether another page follows the position: a record other than the end is there.
bool PageFollows(ImageHeader* store, uint32_t position) {
  // Position 0 means no further page was recorded, and a failed seek also ends the page loop
  // instead of raising an error. The file position moves here, so the caller seeks again before it
  // draws.
  if (position == 0 || core::OpFileSeek(store->opFile, position)) return false;
  void* item = core::OpFileReadItem(store->opFile);
  const bool follows = item != nullptr;
  (void)core::OpFileFreeItem(item);
  return follows;
}

// Moves the output on to another page. A destination that declares EndPage gets a page end record
// and keeps its file; otherwise the writer is closed, the next file opened and the writer opened
// again, stopping at the first error.
Result StartNextPage(engine::ProcessingPlan* plan, ImageHeader* store, ImageHeader* destination) {
  engine::FilterDriver* writer = engine::PlanLastDriver(plan);
  if (!writer) return kErrInternal;
  // The count advances before either path runs, so it stays advanced even if the page change then
  // fails.
  if (destination->status) ++destination->status->currentPage;
  if (engine::HasDeclaredOp(destination, Op(GraphicalOp::EndPage))) {
    void* pageEnd = core::OpFileAllocItem(Op(GraphicalOp::EndPage), 0);
    if (!pageEnd) return kErrInsufficientMemory;
    const Result r = engine::PassPageEndToWriter(destination, writer, pageEnd);
    (void)core::OpFileFreeItem(pageEnd);
    return r;
  }
  // One file per page: the finished page's writer and file report their errors.
  Result r = writer->close(destination);
  if (!r) r = engine::OpenNextPageFile(destination);
  if (!r) r = writer->open(store, destination, writer);
  return r;
}

// Compares only the indices that both the palette and the map cover. With entries 256 and a map of
// {0, 1, 3, 2}, i = 2 finds 3 and the result is false; {0, 1, 2, 3} gives true. A map without
// entries translates nothing and counts as identity.
bool IsIdentity(const raster::IndexMap& map, uint32_t entries) {
  if (!map.entries) return true;
  for (uint32_t i = 0; i < std::min(entries, map.count); ++i) {
    if (map.entries[i] != i) return false;
  }
  return true;
}

}  // namespace

// Builds the complete copy before touching store->opFile, so a failed read, write or abort leaves
// the store with its old records. Positions within the file must be taken after this call, because
// the file itself is replaced.
Result RewriteStoredRecords(ImageHeader* store, const raster::IndexMap& map) {
  core::OpFile* rewritten = nullptr;
  if (Result r = core::OpFileOpen(&rewritten, core::kOpFileMemory)) return r;
  Result r = core::OpFileSeek(store->opFile, 0);
  while (!r) {
    void* item = core::OpFileReadItem(store->opFile);
    // A null item means either the end or a read error; the OpFileGetError call after the loop
    // tells them apart.
    if (!item) break;
    const uint16_t opWord = core::OpFileItemOperator(item);
    // The length test guards the two bytes read and patched below; a shorter record is copied
    // unchanged.
    if (engine::OpNumber(opWord) == Op(GraphicalOp::IndexTransparency) &&
        core::OpFileItemLength(item) >= 2) {
      auto* bytes = static_cast<uint8_t*>(item);
      // The index is stored low byte first: bytes 05 01 give 261. If the map sends 261 to 7, they
      // become 07 00. An index beyond the map is kept.
      const uint16_t index = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
      const uint16_t mapped = index < map.count && map.entries ? map.entries[index] : index;
      bytes[0] = static_cast<uint8_t>(mapped & 0xFF);
      bytes[1] = static_cast<uint8_t>(mapped >> 8);
    }
    if (core::OpFileWriteBuiltItem(rewritten, item) < 0) r = core::OpFileGetError(rewritten);
    (void)core::OpFileFreeItem(item);
    if (!r && store->progress && store->progress(store->status)) r = kErrUserAbort;
  }
  if (!r) r = core::OpFileGetError(store->opFile);
  // The loop stops at the end without copying it, so the new file needs its own closing record
  // with operator 0.
  if (!r && core::OpFileWriteItem(rewritten, 0, nullptr, 0) < 0) r = core::OpFileGetError(rewritten);
  if (r) {
    (void)core::OpFileClose(rewritten);
    return r;
  }
  (void)core::OpFileClose(store->opFile);
  store->opFile = rewritten;
  return core::OpFileSeek(rewritten, 0);
}

// Existing entries are kept and only the missing ones are filled: a map of 4 raised to 6 colours
// keeps 0 to 3 and computes 4 and 5. If the allocation fails, the map is unchanged.
Result EnlargeIndexMap(raster::IndexMap& map, uint32_t colours, const ImageHeader& store,
                       const ImageHeader& destination) {
  if (map.count >= colours) return kOk;
  auto* entries = static_cast<uint16_t*>(core::MemAlloc(size_t{colours} * sizeof(uint16_t)));
  if (!entries) return kErrInsufficientMemory;
  // A map can have a count but no entries; nothing is kept then and the fill starts at 0.
  const uint32_t kept = map.entries ? map.count : 0;
  if (kept) std::memcpy(entries, map.entries, size_t{kept} * sizeof(uint16_t));
  // The store's palette holds 2^bpp colours, more than a palette map covers past 14 bits.
  const bool nearest = raster::HeaderHasPalette(store) && raster::HeaderHasPalette(destination) &&
                       store.bitsPerPixel <= 16 && colours <= (1u << store.bitsPerPixel);
  // The palette is consulted only if it holds all the colours asked for. At 8 bits, 256 colours
  // are matched by nearest entry, while 300 fall back to the index itself.
  for (uint32_t i = kept; i < colours; ++i) {
    entries[i] = nearest ? raster::FindNearestPaletteIndex(raster::PaletteEntry(store.palette, i), destination)
                         : static_cast<uint16_t>(i);
  }
  // The old entries were copied above, so they can go now; freeing them earlier would lose the
  // kept part.
  raster::FreeIndexMap(map);
  map = {entries, colours};
  return kOk;
}

Result CreateRasterTarget(engine::ProcessingPlan* plan, ImageHeader* input, ImageHeader** store,
                          void** pipeline) {
  const int destinationStage = engine::FindPlanStageIndex(plan, engine::kPlanOutput);
  const int storeStage = engine::FindPlanStageIndex(plan, engine::kPlanStore);
  // The plan must have both stages, and the output header must already exist because the store is
  // cloned from it.
  if (destinationStage < 0 || storeStage < 0 || !plan->headers[destinationStage]) return kErrInternal;
  ImageHeader* destination = plan->headers[destinationStage];
  ImageHeader* made = engine::CloneImageHeader(destination);
  if (!made) return kErrOutOfMemory;
  // Whatever the clone holds in these fields is dropped, so that DestroyStore closes and frees
  // only what is made for the store below and not the destination's own resources.
  made->stream = nullptr;
  made->opFile = nullptr;
  made->fileName = nullptr;
  made->auxBlock = nullptr;
  made->filterState = nullptr;
  made->bandTable = nullptr;
  made->freeBandTable = nullptr;
  made->textBoxes = nullptr;
  made->pageIndex = nullptr;
  made->pageFiles = nullptr;
  made->declaredOps = nullptr;
  made->request = nullptr;
  Result r = core::OpFileOpen(&made->opFile, StoreOpFileFlags(input));
  if (!r && destination->fileName) r = engine::SetImageHeaderFileName(made, destination->fileName);
  if (!r) {
    made->declaredOps = static_cast<DeclaredOp*>(core::MemAlloc(sizeof kRasterTargetOps));
    if (!made->declaredOps) r = kErrOutOfMemory;
  }
  // Any failure up to here, including one from the OpFile or the file name, is reported as out of
  // memory.
  if (r) {
    DestroyStore(made);
    return kErrOutOfMemory;
  }
  // The copy includes the closing {0, 0} entry of the table.
  std::copy(std::begin(kRasterTargetOps), std::end(kRasterTargetOps), made->declaredOps);
  engine::TakeInputPalette(made, *input);
  made->paletteFlags |= engine::kPalettePresent;
  // Store coordinates run downwards whatever the destination's direction is.
  made->flags = static_cast<uint16_t>((destination->flags & ~engine::kHeaderYUp) | engine::kHeaderYDown);
  // The pointer itself is assigned, so store and input refer to the same dictionary.
  made->fontDictionary = input->fontDictionary;
  // A picture whose size is physical keeps it so in the store, with the pitch it asked for.
  if (input->flags & (engine::kHeaderRaster | engine::kHeaderPitchValid)) {
    made->flags |= engine::kHeaderPitchValid;
    if (input->request) {
      made->request = static_cast<engine::GeometryRequest*>(core::MemAlloc(sizeof(engine::GeometryRequest)));
      if (!made->request) {
        DestroyStore(made);
        return kErrOutOfMemory;
      }
      *made->request = {};
      // Only the flags and the horizontal pitch are carried over; the rest of the request stays
      // zero.
      made->request->flags = input->request->flags;
      made->request->pitchX = input->request->pitchX;
    }
  }
  // From here the plan holds the store. An error below returns without destroying it, unlike the
  // failures above.
  plan->headers[storeStage] = made;
  *store = made;
  // The previous pipeline is closed before the new one opens, and the caller's pointer is cleared
  // so that it does not keep the closed one if opening fails.
  engine::ClosePlanPipeline(*pipeline);
  *pipeline = nullptr;
  r = engine::OpenPlanPipeline(plan, input, made, pipeline);
  if (r) return r;
  input->stageFlags |= engine::kStageRasterTarget;
  // A PCL page's fonts are made for the destination's pixels before it is drawn.
  if (std::strncmp(input->tag, kPclSourceTag, 3) == 0 && (destination->flags & engine::kHeaderRaster)) {
    r = PrepareResolutionFonts(input, destination, static_cast<PrimitivePipelineContext*>(*pipeline));
    if (!r) r = BuildPclFontMatrices(input, destination);
  }
  return r;
}

Result PrepareIndexedPalette(engine::ProcessingPlan* plan, ImageHeader* store,
                             PrimitivePipelineContext* pipeline) {
  // The raster flag came with the clone of the destination. PrepareIndexedTarget clears it, so
  // this step has to run first to have any effect.
  if (!(store->flags & engine::kHeaderRaster) || !pipeline) return kOk;
  if (pipeline->vectorOnly) {
    for (GraphicalOp op : {GraphicalOp::IndexTransparency, GraphicalOp::PlanarBand, GraphicalOp::PackedBand}) {
      // PrepareIndexedTarget looks for these same operators to decide whether the stored records
      // may be rewritten.
      engine::DisableDeclaredOp(store, Op(op));
    }
  }
  if (!pipeline->colorCache) return kOk;
  ImageHeader* first = plan->stageCount ? plan->headers[0] : store;
  const Result r = BuildPaletteFromCache(first, store, pipeline->colorCache);
  // The cache is released even when building the palette failed, and the pointer is cleared so
  // that the pipeline, closed later, no longer refers to it.
  FreeColorIndexCache(pipeline->colorCache);
  pipeline->colorCache = nullptr;
  return r;
}

Result PrepareIndexedTarget(engine::ProcessingPlan* plan, ImageHeader* store, ImageHeader* destination,
                            uint32_t pipelineColours, RasterizerContext** rasterizer) {
  const ImageHeader* first = plan->stageCount ? plan->headers[0] : nullptr;
  if (first) {
    std::memcpy(store->tag, first->tag, sizeof store->tag);
    // The store takes over the first header's identity, but not the mark that CreateRasterTarget
    // left on the input.
    store->stageFlags = static_cast<uint16_t>(first->stageFlags & ~(engine::kStageRasterTarget | 0x0080));
  }
  // Until now the store was described as raster output; from here it is the vector source that the
  // writer and rasterizer are opened on.
  store->flags = static_cast<uint16_t>((store->flags & ~engine::kHeaderRaster) | engine::kHeaderVector);
  destination->done = 0;
  if (Result r = engine::RunPlanPreview(plan, store, destination)) return r;
  RasterizerContext* made = OpenRasterizer(store, destination);
  if (!made) return kErrInsufficientMemory;
  made->plan = plan;
  if (made->processor) made->processor->plan = plan;
  *rasterizer = made;
  // The rasterizer has already been handed to the caller, so an error from here on leaves it for
  // the caller to close.
  if (made->processor) {
    if (Result r = EnlargeIndexMap(made->processor->indexMap, pipelineColours, *store, *destination)) return r;
  }
  // If one of these operators is still declared, or the rasterizer is in index mode, the records
  // stay as they are.
  const bool ownColours = engine::HasDeclaredOp(store, Op(GraphicalOp::PlanarBand)) ||
                          engine::HasDeclaredOp(store, Op(GraphicalOp::PackedBand)) ||
                          engine::HasDeclaredOp(store, Op(GraphicalOp::IndexTransparency)) ||
                          made->indexMode;
  if (ownColours) return kOk;
  // The shift is capped at 16 bits: 8 bits give 256 entries, 24 bits give 65536.
  const uint32_t entries = 1u << std::min<uint8_t>(store->bitsPerPixel, 16);
  // Fewer destination bits are reason enough, even with an identity map: 8 bits to 4 rewrites.
  // Without a processor the empty map leaves each index as it was.
  if (destination->bitsPerPixel < store->bitsPerPixel ||
      (made->processor && !IsIdentity(made->processor->indexMap, entries))) {
    const raster::IndexMap empty;
    return RewriteStoredRecords(store, made->processor ? made->processor->indexMap : empty);
  }
  return kOk;
}

// Draws the stored pages one after another and closes the rasterizer on success and on error. The
// store is left to the caller, RasterizeIndexedStep, which destroys it.
Result InitIndexedRasterizer(engine::ProcessingPlan* plan, RasterizerContext* rasterizer,
                             ImageHeader* store, ImageHeader* destination) {
  engine::ProgressSource* progress =
      store->status ? engine::FindProgressSource(store->status, 4) : nullptr;
  if (progress) engine::InitProgressSource(progress, 20, RasterizerProgress, rasterizer, 4);
  uint32_t pageStart = 0;
  Result r = kOk;
  for (;;) {
    destination->done = 0;
    rasterizer->bandFirstRow = 0;
    // The page's records are replayed from pageStart until the destination is marked done, so one
    // page may take several passes. Both files are repositioned before each pass.
    while (!r && !destination->done) {
      r = core::OpFileSeek(store->opFile, pageStart);
      if (!r && destination->opFile) r = core::OpFileSeek(destination->opFile, 0);
      if (!r) r = RasterizeRecords(rasterizer, store, destination);
    }
    if (r) break;
    // Drawing the page leaves the start of the following one here. With nextPage 480 and a record
    // at 480, the next round seeks to 480; with 0 the loop ends.
    const uint32_t next = rasterizer->nextPage;
    if (!PageFollows(store, next)) break;
    pageStart = next;
    r = StartNextPage(plan, store, destination);
    if (r) break;
  }
  // The source holds a pointer to the rasterizer, so its callback is removed before the rasterizer
  // is closed, provided the status still lists the same source.
  if (progress && store->status && engine::FindProgressSource(store->status, 4) == progress) {
    engine::InitProgressSource(progress, 20, nullptr, nullptr, 4);
  }
  CloseRasterizer(rasterizer);
  return r;
}

Result RasterizeIndexedStep(engine::ProcessingPlan* plan, ImageHeader* store, ImageHeader* destination,
                            void* slot) {
  // This early return frees nothing. Past it, the step releases both the pipeline and the store,
  // whatever the result.
  if (!plan || !store || !destination || !store->opFile) return kErrInternal;
  auto* pipeline = static_cast<PrimitivePipelineContext*>(slot);
  // The palette step frees the colour table; the rasterizer's map must still cover it.
  const uint32_t colours = pipeline && pipeline->colorCache ? pipeline->colorCache->total : 0;
  Result r = PrepareIndexedPalette(plan, store, pipeline);
  RasterizerContext* rasterizer = nullptr;
  if (!r) r = PrepareIndexedTarget(plan, store, destination, colours, &rasterizer);
  // The slot's pipeline has done its work; the rasterizer takes its place.
  for (uint16_t i = 0; i < plan->auxCount; ++i) {
    // The plan's reference is cleared before the pipeline is closed, so the plan cannot reach it
    // afterwards.
    if (plan->aux[i] == slot) plan->aux[i] = nullptr;
  }
  engine::ClosePlanPipeline(slot);
  if (!r) {
    r = InitIndexedRasterizer(plan, rasterizer, store, destination);
  } else {
    CloseRasterizer(rasterizer);
  }
  const int storeStage = engine::FindPlanStageIndex(plan, engine::kPlanStore);
  // Cleared before DestroyStore for the same reason; the lookup of headers[0] below then cannot
  // return the destroyed store from this stage.
  if (storeStage >= 0 && plan->headers[storeStage] == store) plan->headers[storeStage] = nullptr;
  DestroyStore(store);
  // The fonts prepared for this destination go with the run.
  engine::ConversionStatus* status = plan->stageCount && plan->headers[0] ? plan->headers[0]->status : nullptr;
  // Runs after errors too, and clears the list pointer so that the status does not keep freed
  // fonts.
  if (status && status->pclFonts) {
    FreePclFontList(status->pclFonts);
    status->pclFonts = nullptr;
  }
  return r;
}

Result VectorizeStep(engine::ProcessingPlan* plan, void* record, ImageHeader* input) {
  if (!plan || !input) return kErrInternal;
  // The bands fill the source's image store; the trace reads it whole at the end.
  if (record) return kOk;
  const int storeStage = engine::FindPlanStageIndex(plan, engine::kPlanStore);
  // A plan without a store stage sends the traced records straight to its last header.
  ImageHeader* destination = storeStage >= 0 ? plan->headers[storeStage] : engine::PlanLastHeader(plan);
  return VectorizeRaster(plan, input, destination);
}

}  // namespace krpls::vector
