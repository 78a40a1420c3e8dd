// The destination's re-open before a run, and the preview colours of a print run.
//
// An export opens its writer before the processing plan exists, so the writer sees the
// source's own depth and palette. Before a run, RunProcessingPlan (through
// PlanServices::runPreviewForDestination) closes the writer, rewinds the destination
// stream and opens the writer again on a source description whose palette already
// carries the run's tone curves and remap pairs. During a print run the writer is
// opened through RenderPreviewImage instead, which first lets the writer of the
// application's current destination format describe the picture and hands that
// description's black and white to the destination as "PREVIEWFRGD" and "PREVIEWBKGD".
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {

struct ImageHeader;
struct ProcessingPlan;

inline constexpr char kOptionPreviewForeground[] = "PREVIEWFRGD";
inline constexpr char kOptionPreviewBackground[] = "PREVIEWBKGD";

// One description of a picture's depth.
struct DepthDescription {
  uint8_t bitsPerPixel;
  uint8_t paletteFlags;
  uint8_t* palette;
};

// A filter that sets kStageSecondDepth on a header keeps this record at the start of
// its filterState: the re-open describes the picture by the second description and
// gives the header the first one back afterwards.
struct TwoDepthState {
  DepthDescription first;
  DepthDescription second;
};

// The re-open of the plan's writer (its last driver) on (header, dst): the header as an
// image store describes it when its OpFile is one, with the second depth description
// under kStageSecondDepth and the run's palette (PlanServices::prepareSourcePalette);
// the writer is closed, the destination stream sought to 0, the destination depth
// resolved, and the writer opened again (RenderPreviewImage while the header's view
// prints). The header has its palette, depth and flags back afterwards. 0, -1025 for a
// plan without drivers or with more than two or when the palette services are not
// filled, -1006 when the store copy cannot be made, or the error of the palette, the
// close, the seek or the open.
[[nodiscard]] Result RunPreviewForDestination(ProcessingPlan* plan, ImageHeader* header,
                                              ImageHeader* dst);

// The destination writer's open during a print run: a copy of dst tagged with the
// current destination format (HostServices) and writing into a self-deleting temp file
// is opened by that format's writer with the header's options of the screen ("~~~")
// renamed to that format; the copy's palette gives the preview colours (black and white
// unless its black and white indices differ), which the destination writer sees as
// "PREVIEWFRGD" and "PREVIEWBKGD" in the header's options while it opens. The keys are
// removed again and the preview writer closed. The destination open's result, or -1025
// for a plan without drivers or with more than two, -1006 for a missing copy or tag
// list, -1004 when no writer has the preview tag, the temp stream's error, a tag copy's
// error, or the preview writer's open error.
[[nodiscard]] Result RenderPreviewImage(ProcessingPlan* plan, ImageHeader* header,
                                        ImageHeader* dst);

// Six upper-case hexadecimal digits and a NUL: red (the low byte of redGreen), green
// (its high byte), then blue.
void FormatRgbHex(uint16_t redGreen, uint8_t blue, char (&out)[7]);

// Fills the destination re-open into the PlanServices table in force.
void InstallDestinationReopen();

}  // namespace krpls::engine
