// The raster-to-vector tracer: every region of equal pixel value (8-connected) becomes a
// filled polygon of its colour. Stray pixels are removed first; the image is scanned in
// row order for the top-left pixel of each region not yet traced, the region's outer
// boundary is followed along pixel edges (clockwise on screen, rightwards along the top
// first), and the outline goes to the plan's next step as a Polygon after a LineColor and
// FillColor of the region's colour. A hole is traced later as a region of its own and
// drawn over its surround. With a tolerance (option GENTOL) outlines of 6 or more points
// are fitted, keeping the corners where three or more regions meet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "vector/fixed16.h"
#include "vector/outline_fit.h"

namespace krpls::engine {
struct ImageHeader;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::vector {

// Pixel values of a whole picture, row by row.
struct TraceImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> values;
  [[nodiscard]] uint32_t At(uint32_t x, uint32_t y) const { return values[size_t{y} * width + x]; }
};

// Reads every row of the header's image store (1, 4, 8 or 24 bits). 0; -1025 when the
// OpFile is no image store; -1007 when memory runs out; the store's error.
[[nodiscard]] Result LoadTraceImage(engine::ImageHeader* header, TraceImage* image);

// The corners the outline fitter must keep: inside, every corner whose four pixels hold
// three or more values, or two placed diagonally; on the top and bottom borders where the
// value changes along the row; on the left and right borders where it changes between
// rows.
void BuildJunctions(const TraceImage& image, JunctionSet* junctions);

// Receives each region: its pixel value and outline (a single pixel's closes on its first
// point, others do not repeat it). A non-zero answer ends the trace with it.
using RegionSink = std::function<Result(uint32_t value, std::span<const Point16> outline)>;

// Traces every region in scan order. 0, the sink's or the poll's answer (the poll is
// asked once per row with the row), -1007 for an outline of more than 16379 points, -1025
// for a boundary that does not close.
[[nodiscard]] Result TraceRegions(const TraceImage& image, const RegionSink& sink,
                                  const std::function<Result(uint32_t row)>& poll = {});

// RGB of a pixel value: through the palette when there is one, else by depth (15/16 bits
// 5-5-5, 24/32 bits 8-8-8, others 4-4-4).
[[nodiscard]] engine::Rgb TracedColor(const engine::ImageHeader& header, uint32_t value);

struct TracerState {
  TraceImage image;
  JunctionSet junctions;
  int16_t tolerance = 0;
  int16_t percent = 0;  // what progress source 12 reads
  bool colorEmitted = false;
  uint32_t lastValue = 0;
};

// The state for tracing the source (its image store): NULL when memory runs out or the
// store cannot be read. The tolerance is <src tag><dst tag>GENTOL of the source's tags.
[[nodiscard]] std::unique_ptr<TracerState> CreateTracer(engine::ImageHeader* source,
                                                        const engine::ImageHeader* destination);

// Traces into the plan's next step (records of the traced header's colours): 0 or an
// error; -1011 when the source's progress callback asks to stop.
[[nodiscard]] Result TraceAllRegions(engine::ProcessingPlan* plan, engine::ImageHeader* source,
                                     TracerState* state);

// The whole vectorise step: despeckle, the traced header as the plan's vectorise stage,
// the pipeline from it to the destination, the trace and the end of the picture.
[[nodiscard]] Result VectorizeRaster(engine::ProcessingPlan* plan, engine::ImageHeader* source,
                                     engine::ImageHeader* destination);

}  // namespace krpls::vector
