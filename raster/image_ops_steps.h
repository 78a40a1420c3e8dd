// The plan's whole-image operation steps of the raster layer (histogram equalisation and
// rotation) and the constructors of their stage headers.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
struct PlanServices;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {

// --- Steps ---

// Pattern 6 (previous stage's header, histogram stage's header, record): counts the
// previous stage's image store, equalises its levels into the document's histogram curve
// and runs the rest of the plan with a colour processor built for that curve. The
// histogram stage header is created when the plan has none. -1006 without a store copy,
// -1025 when the input is not an image store, or the error of the counting, the curve,
// the writer's re-open or the processor; else the result of the next step.
[[nodiscard]] Result HistogramStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                   engine::ImageHeader* output, void* record);

// --- Stage headers ---
// Each is a copy of the header that owns nothing (no file name, band table, OpFile,
// filter state, auxiliary block or text boxes), marked done, installed as the plan's
// stage of that kind; *out is the new header. The header is freed again when it cannot
// be installed (-1025, no stage of that kind) or made.

// Also holds the histogram counts (AllocHistograms). 0; -1025 when the header's OpFile
// is not an image store; -1006 or -1007 without memory.
[[nodiscard]] Result CreateHistogramStageHeader(engine::ProcessingPlan* plan,
                                                const engine::ImageHeader* header,
                                                engine::ImageHeader** out);
// With the destination stage's tag. 0, -1006 or -1025.
[[nodiscard]] Result CreateRotateStageHeader(engine::ProcessingPlan* plan,
                                             const engine::ImageHeader* header,
                                             engine::ImageHeader** out);

// Fills the rotate and histogram step entries of the engine's PlanServices, keeping the
// others.
void InstallImageOperationSteps(engine::PlanServices& services);

}  // namespace krpls::raster
