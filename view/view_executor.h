// The view request executor: the one entry through which a view is shown and changed.
// A request is queued; when nothing runs, the queue is drained here, each view request
// adjusting its view's geometry and stage list and running the engine's plan from the
// document's source header to the view's "~~~" destination, whose "BLT" writer draws
// into the image window. The first request of a new view sets the view up and creates
// its window.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct Document;
struct HostServices;
struct ViewRequest;
}  // namespace krpls::engine

namespace krpls::view {

struct View;

// Messages the executor posts to the frame (wParam the view's index).
inline constexpr uint32_t kMsgUndoView = 1130;
inline constexpr uint32_t kMsgRedrawFailed = 9;

// 0 or the run's negative code. A request queued behind a running one gives 0 at once
// and runs later in the running call's loop. Window, printer and full-screen views
// run here, of raster and vector documents alike.
Result ExecuteViewRequest(engine::Document* document, engine::ViewRequest* request, View* view);

// Whether a printer view of a paged document prints page (counted from 1) of the range
// "SPAGE" first to "EPAGE" last: every page when first is 0 or less; a last page before
// the first prints the first alone.
[[nodiscard]] bool IsPrintedPage(int32_t page, int32_t first, int32_t last);

// The rectangle the view's picture is drawn from: the active crop stage's, else a size
// stage's that scales a fixed region (both then also become the view's source geometry,
// the document's origin and size and its visible window), else the visible window.
void UpdateViewSourceRect(View* view);

// 0 when the view's colour processing diffuses or dithers (a size stage must stay);
// else the size stage is removed and 1 returned.
int DropViewSizeStage(View* view);

// executeViewRequest and deliverViewMessage.
void FillExecutorHostServices(engine::HostServices& host);

}  // namespace krpls::view
