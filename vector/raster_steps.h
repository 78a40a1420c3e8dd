// The plan steps that carry a vector picture into raster bands (the rasterising store,
// its palette of the colours drawn and the page loop of the rasterizer) and a raster
// picture into vector records (the tracer).
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {
struct IndexMap;
}

namespace krpls::vector {

struct PrimitivePipelineContext;
struct RasterizerContext;

// The store stage of a rasterising plan: a copy of the destination with a memory OpFile,
// the input's colours and the raster target vocabulary, installed as the plan's store
// stage, and the pipeline from the input to it in *pipeline (the previous one closed).
// 0, -1006 or the pipeline's error.
[[nodiscard]] Result CreateRasterTarget(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                        engine::ImageHeader** store, void** pipeline);

// Pattern 9 (store, destination, slot): the three below, stopping at the first error.
[[nodiscard]] Result RasterizeIndexedStep(engine::ProcessingPlan* plan, engine::ImageHeader* store,
                                          engine::ImageHeader* destination, void* slot);
// The store's palette from the colours the pipeline drew; bands and per-index
// transparency leave its vocabulary when the pipeline wrote none. 0 or -1006.
[[nodiscard]] Result PrepareIndexedPalette(engine::ProcessingPlan* plan, engine::ImageHeader* store,
                                           PrimitivePipelineContext* pipeline);
// The writer re-opened on the store, the pipeline replaced by a rasterizer in *rasterizer
// whose index map covers the pipeline's colours, and the stored transparency records
// rewritten through that map where the destination's palette differs. 0, -1007 or an
// error of the writer or the rewrite.
[[nodiscard]] Result PrepareIndexedTarget(engine::ProcessingPlan* plan, engine::ImageHeader* store,
                                          engine::ImageHeader* destination, uint32_t pipelineColours,
                                          RasterizerContext** rasterizer);
// Gives a map of fewer than `colours` entries one for each store index below it, keeping
// those it has: the destination entry nearest to the store's colour, or the index itself
// when either has no palette. 0 or -1007.
[[nodiscard]] Result EnlargeIndexMap(raster::IndexMap& map, uint32_t colours,
                                     const engine::ImageHeader& store,
                                     const engine::ImageHeader& destination);
// Copies every stored record into a new OpFile that replaces the store's, operator 54
// with its index translated through the map. 0, -1011 on abort, or an OpFile error.
[[nodiscard]] Result RewriteStoredRecords(engine::ImageHeader* store, const raster::IndexMap& map);

// Renders every page of the store into the destination: a page end to a writer that
// takes one, else a numbered file per page. Frees the store and closes the rasterizer.
[[nodiscard]] Result InitIndexedRasterizer(engine::ProcessingPlan* plan, RasterizerContext* rasterizer,
                                           engine::ImageHeader* store,
                                           engine::ImageHeader* destination);

// Pattern 8 (record, input): the tracer runs at the end of the input.
[[nodiscard]] Result VectorizeStep(engine::ProcessingPlan* plan, void* record,
                                   engine::ImageHeader* input);

}  // namespace krpls::vector
