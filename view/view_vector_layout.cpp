// The layout of vector pages in windows: a new window at the page's proportion, a turned
// page and the selection it shows, and the whole page laid out for a selection that is
// picked from it.
#include <algorithm>
#include <cmath>

#include "core/rounding.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/view.h"
#include "view/view_geometry.h"
#include "view/view_run.h"
#include "view/window_size.h"

namespace krpls::view::detail {

// Vector items of a view that shows a selection are laid out for the whole page (the
// base's visible window) and the selection picked from them; the header shows the
// selection again after the run.
bool ViewRun::LaysOutWholePage() const {
  if (view_->kind != kViewWindow || document_->kind == engine::kDocumentRaster) return false;
  const engine::ProcessingSettings& settings = view_->stageList->current;
  if (!settings.selectionPending && !settings.cropActive) return false;
  return kind_ == engine::kRequestPageStage || pageAfterUndo_ || (isNew_ && clonedSelection_);
}

void ViewRun::LayOutWholePage() {
  ImageHeader* header = view_->destination;
  if (!keptHeaderRect_ && !(isNew_ && clonedSelection_)) {
    keptHeaderRect_ = true;
    headerRect_ = {header->originX, header->originY, header->width, header->height};
  }
  HeaderToWindow(header, view_->undo->base.visible);
  if (StageItem* area = engine::FindStageItemByKind(view_->stageList, engine::kStageViewArea)) {
    const StageRect rect{header->originX, header->originY,
                         ClampI16(int64_t{header->originX} + header->width),
                         ClampI16(int64_t{header->originY} + header->height)};
    engine::SetStageItemRect(area, &rect);
  }
}

// A vector clone of a selection is as large as the window it copies shows it, without
// bars; the visible window is the selection's.
void ViewRun::SizeForClonedSelection(RasterWindowSize* size) const {
  const platform::RECT& d = view_->device;
  size->headerWidth = std::max<int32_t>(1, d.right - d.left);
  size->headerHeight = std::max<int32_t>(1, d.bottom - d.top);
  size->cx = view_->create.cx + size->headerWidth;
  size->cy = view_->create.cy + size->headerHeight;
  size->horizontalBar = size->verticalBar = false;
}

// A new window of a vector page, not a clone of a selection (which keeps what it copies).
bool ViewRun::VectorWindow() const {
  return view_->kind == kViewWindow && document_->kind != engine::kDocumentRaster && !clonedSelection_ &&
         !TextScreenMode();
}

// The window keeps the page's proportion: the raster rules would stretch it to the room.
Result ViewRun::SizeVectorWindow(const RasterWindowSizeInput& in, RasterWindowSize* size) const {
  if (!VectorWindow()) return kOk;
  return ComputeVectorWindowSize(in, platform::GetSystemMetrics(platform::SM_CXVSCROLL), size);
}

// The visible window is the page laid out in the header, the part a bar leaves of it
// in the device's proportion.
void ViewRun::ShowWholeVectorPage() {
  if (!VectorWindow()) return;
  const ImageHeader* header = view_->destination;
  const platform::RECT& d = view_->device;
  VisibleWindow& v = view_->visible;
  v = {double(header->originX), double(header->originY), double(header->width), double(header->height)};
  if ((view_->flags[0] & kViewVertBar) && d.right > 0) v.h = double(d.bottom) / d.right * v.w;
}

// A page higher than its window stays whole in the header; the window shows part of it.
// The pipeline lays the page out in the header's real extent.
void ViewRun::KeepVectorPageHeight(const RasterWindowSize& size) {
  if (!VectorWindow()) return;
  ImageHeader* header = view_->destination;
  if (size.verticalBar) header->height = size.headerHeight;
  header->floatExtent.x = static_cast<float>(header->width);
  header->floatExtent.y = static_cast<float>(header->height);
}

// Turns start from the source as the page is unturned; a clone has it from the view
// it copies, whose turned page it found in the source: the output geometry turns the
// source by the clone's own options.
void ViewRun::KeepUnturnedSource() {
  ImageHeader* src = document_->srcHeader;
  if (document_->kind == engine::kDocumentRaster) return;
  ViewSourceGeometry& u = view_->unturned;
  if (u.width <= 0 || u.height <= 0) {
    u = {src->originX, src->originY, src->width, src->height, src->rotationCentreX,
         src->rotationCentreY, src->floatRotationCentre, src->floatOrigin, src->floatExtent};
    return;
  }
  src->originX = u.originX;
  src->originY = u.originY;
  src->width = u.width;
  src->height = u.height;
  src->floatOrigin = u.floatOrigin;
  src->floatExtent = u.floatExtent;
}

// A vector window turned by its options: the pipeline turns the page (from "~~~ROT"),
// the view's geometry turns with it and the window takes the turned page's size. A
// new window was sized for the source the output geometry turned already.
bool ViewRun::TurnVectorWindow(double rot, double laidOut) {
  if (view_->kind != kViewWindow || TextScreenMode()) return false;
  if (isNew_) {
    // The output geometry turned the source already; the window was sized for it.
    if (rot != 0) TakeVectorSourceExtent(view_, document_->srcHeader);
    view_->stageList->applied.rotation = rot;
    return false;
  }
  if (NormaliseViewAngle(rot - laidOut) == 0) return false;
  // A turn shows the whole turned page, laid out from the whole unturned one (the base)
  // rather than from what an earlier turn or zoom left.
  const ViewUndoSlot& base = view_->undo->base;
  if (base.stageList && base.stageList->current.rotation == 0 && base.visible.w >= 1 && base.visible.h >= 1) {
    view_->visible = base.visible;
    view_->device.right = view_->device.left + core::RoundToInt32(base.visible.w);
    view_->device.bottom = view_->device.top + core::RoundToInt32(base.visible.h);
    view_->stageList->applied.rotation = 0;
  }
  SizeViewToImage(view_, rot);
  // The pipeline lays the turned page out from the header's origin: what the window
  // shows stays on it.
  ClampVisibleWindow(view_, nullptr);
  if (ShowsVectorSelection()) ShowTurnedSelection(rot);
  return true;
}

bool ViewRun::ShowsVectorSelection() const {
  const engine::ProcessingSettings& settings = view_->stageList->current;
  return settings.selectionPending || settings.cropActive;
}

// The selection in the units of the unturned whole page the view counts in (the base's
// visible window), from the part of the unturned source it cuts.
bool ViewRun::UnturnedSelectionBox(VisibleWindow* box) const {
  const VisibleWindow& base = view_->undo->base.visible;
  const ViewSourceGeometry& u = view_->unturned;
  if (base.w <= 0 || base.h <= 0) return false;
  double left = 0, top = 0, right = 0, bottom = 0, x0 = 0, y0 = 0, w = 0, h = 0;
  if (document_->srcHeader->flags & engine::kHeaderFloatGeometry) {
    const engine::FloatRect& f = view_->stageList->floatCrop;
    left = f.left, top = f.top, right = f.right, bottom = f.bottom;
    x0 = u.floatOrigin.x, y0 = u.floatOrigin.y, w = u.floatExtent.x, h = u.floatExtent.y;
  } else {
    const engine::ProcessingSettings& settings = view_->stageList->current;
    const StageRect& r = settings.selectionPending ? settings.selectionRect : settings.cropRect;
    left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    x0 = u.originX, y0 = u.originY, w = u.width, h = u.height;
  }
  if (!(w > 0) || !(h > 0) || !(right > left) || !(bottom > top)) return false;
  const double sx = base.w / w, sy = base.h / h;
  *box = {std::trunc(base.x0) + (left - x0) * sx, std::trunc(base.y0) + (top - y0) * sy, (right - left) * sx,
          (bottom - top) * sy};
  return true;
}

// A window that shows a selection shows it turned with the whole turned page: the
// bounding box of its turned corners, in a window of that size at the base's zoom,
// without bars. An odd turn shows the page around the selection in the box's corners.
void ViewRun::ShowTurnedSelection(double rot) {
  VisibleWindow box{};
  if (!UnturnedSelectionBox(&box)) return;
  const VisibleWindow& base = view_->undo->base.visible;
  const platform::RECT& baseDevice = view_->undo->base.device;
  const double scale = base.w > 0 && baseDevice.right > baseDevice.left ? (baseDevice.right - baseDevice.left) / base.w : 1;
  VisibleWindow turned = TurnPageBox(view_, rot, box, false);
  turned = {std::round(turned.x0), std::round(turned.y0), std::max(1.0, std::round(turned.w)),
            std::max(1.0, std::round(turned.h))};
  view_->visible = turned;
  view_->backgroundStrip = 0;
  if (WindowRecordOf(view_)) {
    RemoveBar(view_, kViewHorzBar);
    RemoveBar(view_, kViewVertBar);
    MoveClientTo(view_->window.left, view_->window.top, std::max(1, core::RoundToInt32(turned.w * scale)),
                 std::max(1, core::RoundToInt32(turned.h * scale)));
  }
  view_->visible = turned;
}

// A later run that turns a vector window draws the page again into the view's store.
Result ViewRun::TurnVectorWindowView() {
  const double laidOut = view_->stageList ? view_->stageList->applied.rotation : 0;
  if (!TurnWindowGeometry()) {
    // A text screen keeps its window of whole cells: a turn draws its page again.
    const bool turned = !isNew_ && view_->kind == kViewWindow && TextScreenMode() &&
                        NormaliseViewAngle(RequestedRotation() - laidOut) != 0;
    return turned ? ReadyPageStore() : kOk;
  }
  KeepVectorPageArea();
  return ReadyPageStore();
}

// The run lays the page out in the view area: a turned page, or one in width, that the
// window shows part of stays whole there.
void ViewRun::KeepVectorPageArea() {
  if (view_->kind != kViewWindow || document_->kind == engine::kDocumentRaster || TextScreenMode())
    return;
  const engine::ProcessingSettings& settings = view_->stageList->current;
  const bool turned = NormaliseViewAngle(RequestedRotation()) != 0 || settings.rotation != 0;
  // An unturned selection is laid out as its own part; a turned one on the whole page.
  if ((settings.selectionPending || settings.cropActive) && !turned) return;
  if (!turned && !(pageInWidth_ && (view_->flags[0] & kViewVertBar))) return;
  ImageHeader* header = view_->destination;
  destinationRect_ = {header->originX, header->originY, ClampI16(int64_t{header->originX} + header->width),
                      ClampI16(int64_t{header->originY} + header->height)};
  // The pipeline turns about the middle of the header's real extent.
  header->floatExtent.x = static_cast<float>(header->width);
  header->floatExtent.y = static_cast<float>(header->height);
}

}  // namespace krpls::view::detail
