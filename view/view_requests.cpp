// The request kinds of a later run, in their raster and vector forms: options, scroll,
// centre, zoom, undo, select, visible rectangle and reopen; and the tail every later run
// ends with, which readies the stages for the plan.
#include <algorithm>
#include <cmath>

#include "core/rounding.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/app_utils.h"
#include "view/view.h"
#include "view/view_executor.h"
#include "view/view_geometry.h"
#include "view/view_run.h"

namespace krpls::view::detail {

namespace {

// The view-area stage, found or added, pointed at the driver and the destination.
StageItem* ReadyViewArea(View* view, uint16_t mode, const StageRect& rect) {
  StageList* list = view->stageList;
  StageItem* area = engine::FindStageItemByKind(list, engine::kStageViewArea);
  if (!area)
    return AddReadyItem(list, mode, engine::kStageViewArea, view->outputDriver, rect, nullptr);
  engine::InitStageItemData(area, mode, area->data);
  engine::InitStageItemKind(area, engine::kStageViewArea, view->outputDriver, &rect);
  engine::SetStageItemState(area, engine::kStageActive);
  return area;
}

}  // namespace

// The rotation the view asks for: "~~~ROT" of a kind-1 request's list, else of the
// view's own list.
double ViewRun::RequestedRotation() const {
  const core::TagList* tags = view_->destination->tags;
  if (request_ && request_->kind == engine::kRequestOptions && request_->tags)
    tags = request_->tags;
  return tags ? core::GetTagDouble(tags, "~~~ROT") : 0;
}

StageItem* ViewRun::SetSizeStage(const StageRect& rect) {
  StageList* list = view_->stageList;
  StageItem* size = engine::FindStageItemByKind(list, engine::kStageSize);
  if (!size)
    return AddReadyItem(list, kWindowStageMode, engine::kStageSize, nullptr, rect, nullptr);
  engine::InitStageItemKind(
      size, static_cast<uint16_t>(engine::kStageSize | (size->flags & 0xFF00)), nullptr, &rect);
  engine::SetStageItemState(size, engine::kStageActive);
  return size;
}

StageItem* ViewRun::EnsureColourStage(const StageRect* rect) {
  StageList* list = view_->stageList;
  StageItem* colour = engine::FindStageItemByKind(list, engine::kStageColour);
  if (!colour)
    colour = AddReadyItem(list, kWindowStageMode, engine::kStageColour, nullptr,
                          rect ? *rect : StageRect{}, nullptr);
  if (colour) engine::SetStageItemState(colour, engine::kStageActive);
  return colour;
}

// Options of kinds 1 and 13: the request's list becomes the view's.
void ViewRun::TakeRequestOptions() {
  ImageHeader* header = view_->destination;
  if (request_ && request_->tags && request_->tags != header->tags) {
    if (view_->flags[1] & kViewHighOwnOptions) (void)core::DestroyTagList(header->tags);
    view_->flags[1] &= static_cast<uint16_t>(~kViewHighOwnOptions);
    header->tags = request_->tags;
  }
  if (core::TagList* settings = engine::GetHostServices().settings) {
    core::SetTagOverrideList(settings, header->tags);
  }
  StageList* list = view_->stageList;
  if (list->current.rotation != RequestedRotation()) {
    if (StageItem* size = engine::FindStageItemByKind(list, engine::kStageSize)) {
      engine::SetStageItemRect(size, &sourceRect_);
    }
  }
  document_->srcHeader->tags = header->tags;
}

// A raster scroll: the request's rectangle (device units) moves the visible window;
// the size stage then shows the part of the page it covers.
Result ViewRun::ScrollRaster(const engine::RequestRect& to) {
  const VisibleWindow& v = view_->visible;
  const platform::RECT& d = view_->device;
  const int dW = d.right - d.left;
  const int dH = d.bottom - d.top;
  if (dW <= 0 || dH <= 0) return kOk;
  return MoveVisibleBy(std::trunc(double(to.left - d.left) / dW * v.w),
                       std::trunc(double(to.top - d.top) / dH * v.h));
}

void ViewRun::SetSelfSizing(int16_t on) {
  if (ImageWindowRecord* record = WindowRecordOf(view_)) record->selfSizing = on;
}

void ViewRun::MoveClientTo(int left, int top, int width, int height) {
  MoveViewClient(view_, left, top, width, height);
}

void ViewRun::DestinationFromDevice() {
  const platform::RECT& d = view_->device;
  destinationRect_ = {0, 0, ClampI16(d.right - d.left), ClampI16(d.bottom - d.top)};
}

namespace {

platform::RECT ImageRect(const View* view) {
  platform::RECT r{};
  GetViewImageRectInt(view, &r);
  return r;
}

}  // namespace

Result ViewRun::MoveVisibleBy(double dx, double dy) {
  VisibleWindow& v = view_->visible;
  const platform::RECT& d = view_->device;
  const double oldX = v.x0;
  const double oldY = v.y0;
  v.x0 = core::RoundHalfAwayFromZero(v.x0 + dx);
  v.y0 = core::RoundHalfAwayFromZero(v.y0 + dy);
  platform::RECT image = ImageRect(view_);
  ClampVisibleWindow(view_, &image);
  view_->scrollDeltaX = ClampI16(view_->scrollDeltaX + int64_t(std::trunc(v.x0 - oldX)));
  view_->scrollDeltaY = ClampI16(view_->scrollDeltaY + int64_t(std::trunc(v.y0 - oldY)));
  if (!SetSizeStage(ToStageRect(image))) return kErrOutOfMemory;
  if (image.right - image.left != d.right - d.left || image.bottom - image.top != d.bottom - d.top) {
    view_->scrollDeltaX = view_->scrollDeltaY = 0;
  }
  return kOk;
}

// A raster centring: the device point becomes the middle of the visible window.
Result ViewRun::CentreRaster(const engine::RequestPoint& at) {
  const VisibleWindow& v = view_->visible;
  const platform::RECT& d = view_->device;
  const int dW = d.right - d.left;
  const int dH = d.bottom - d.top;
  if (dW <= 0 || dH <= 0) return kOk;
  const double x = double(at.x - d.left) / dW * v.w + v.x0;
  const double y = double(at.y - d.top) / dH * v.h + v.y0;
  return MoveVisibleBy(std::trunc(x - (v.x0 + v.w / 2)), std::trunc(y - (v.y0 + v.h / 2)));
}

// The rectangle (device pixels) becomes the shown part.
Result ViewRun::ZoomToRect(const engine::RequestRect& to) {
  view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
  ImageHeader* header = view_->destination;
  const platform::RECT& d = view_->device;
  if (ImageWindowRecord* record = WindowRecordOf(view_); record && record->selfSizing) {
    platform::RECT w{};
    GetViewWindowRect(view_, &w);
    if (AddScrollBarsIfNeeded(view_, w)) {
      header->originX = ClampI16(d.left);
      header->originY = ClampI16(d.top);
      header->width = d.right - d.left;
      header->height = d.bottom - d.top;
      DestinationFromDevice();
    }
  }
  if (header->width <= 0 || header->height <= 0 || to.right <= to.left || to.bottom <= to.top)
    return kOk;
  VisibleWindow& v = view_->visible;
  v.x0 += core::RoundHalfAwayFromZero(v.w / header->width * (to.left - d.left));
  v.y0 += core::RoundHalfAwayFromZero(v.h / header->height * (to.top - d.top));
  if (view_->powerOfTwoZoom) {
    const double f = SnapZoomToStep(double(to.right - to.left) / header->width);
    v.w *= f;
    v.h *= f;
  } else {
    v.w = v.w / header->width * (to.right - to.left);
    v.h = v.h / header->height * (to.bottom - to.top);
  }
  v.w = core::RoundHalfAwayFromZero(v.w);
  v.h = core::RoundHalfAwayFromZero(v.h);
  platform::RECT image = ImageRect(view_);
  ClampVisibleWindow(view_, &image);
  return SetSizeStage(ToStageRect(image)) ? kOk : kErrOutOfMemory;
}

// Zoom by a factor (above 1 shows more of the page, below 1 less).
Result ViewRun::ZoomByFactor(double f) {
  if (!(f > 0)) return kOk;
  if (view_->powerOfTwoZoom) f = SnapZoomToStep(f);
  view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
  const bool window = WindowRecordOf(view_) != nullptr;
  const platform::RECT d = view_->device;
  const int dW = d.right - d.left;
  const int dH = d.bottom - d.top;
  if (dW <= 0 || dH <= 0) return kOk;
  VisibleWindow& v = view_->visible;
  if (!(view_->flags[0] & kViewHorzBar)) {
    // The window changes size; the visible part stays.
    if (window) {
      MoveClientTo(view_->window.left, view_->window.top, core::RoundToInt32(dW / f),
                   core::RoundToInt32(dH / f));
    }
    DestinationFromDevice();
    return SetSizeStage(ToStageRect(ImageRect(view_))) ? kOk : kErrOutOfMemory;
  }
  const double oldW = v.w;
  const double oldH = v.h;
  const double cx = v.x0 + v.w / 2;
  const double cy = v.y0 + v.h / 2;
  v.x0 = core::RoundHalfAwayFromZero(cx - 0.5 * f * v.w);
  v.y0 = core::RoundHalfAwayFromZero(cy - 0.5 * f * v.h);
  v.w *= f;
  v.h *= f;
  const PageBounds page = ViewPageBounds(view_);
  const bool wider = page.pW < v.w;
  const bool higher = page.pH < v.h;
  if (wider || higher) {
    // The page no longer fills the window in that direction: the window shrinks to it.
    const double s = (wider ? oldW / dW : oldH / dH) * f;
    if (window) {
      if (higher) RemoveBar(view_, kViewVertBar);
      if (wider) RemoveBar(view_, kViewHorzBar);
    }
    v.x0 = page.px;
    v.y0 = page.py;
    int clientW = dW;
    int clientH = dH;
    if (wider) {
      v.w = page.pW;
      clientW = core::RoundToInt32(page.pW / s);
    } else {
      v.w = dW * s;
    }
    if (higher) {
      v.h = page.pH;
      clientH = core::RoundToInt32(page.pH / s);
    } else {
      v.h = dH * s;
    }
    if (wider && !higher) clientW += ScrollBarRoom(platform::SB_VERT);
    if (higher && !wider) clientH += ScrollBarRoom(platform::SB_HORZ);
    if (window) MoveClientTo(view_->window.left, view_->window.top, clientW, clientH);
    DestinationFromDevice();
    return SetSizeStage(ToStageRect(ImageRect(view_))) ? kOk : kErrOutOfMemory;
  }
  if (window && v.h > 0 && std::fabs(v.w / v.h - double(dW) / dH) > 0.05) {
    // The window takes the visible window's shape, anchored at its top left.
    const platform::RECT client{0, 0, dW, dH};
    const platform::RECT shape{0, 0, core::RoundToInt32(v.w), core::RoundToInt32(v.h)};
    const platform::RECT fitted = FitRectKeepAspect(client, shape, client, true);
    RemoveBar(view_, kViewHorzBar);
    RemoveBar(view_, kViewVertBar);
    MoveClientTo(view_->window.left, view_->window.top, fitted.right - fitted.left,
                 fitted.bottom - fitted.top);
  }
  v.w = core::RoundHalfAwayFromZero(v.w);
  v.h = core::RoundHalfAwayFromZero(v.h);
  ImageHeader* header = view_->destination;
  header->originX = 0;
  header->width = view_->device.right - view_->device.left;
  header->height = view_->device.bottom - view_->device.top;
  DestinationFromDevice();
  ClampVisibleWindow(view_, nullptr);
  return SetSizeStage(ToStageRect(ImageRect(view_))) ? kOk : kErrOutOfMemory;
}

// Undo all (the base state) and undo; with the redo flag the ring is walked forward.
Result ViewRun::UndoRaster(uint16_t kind) {
  uint16_t& low = view_->flags[0];
  low &= static_cast<uint16_t>(~kViewPageAfterUndo);
  if (kind == engine::kRequestUndoAll) {
    RestoreViewUndoState(view_, -1);
  } else {
    const uint16_t kept = low & (kViewWindowMark | kViewClientOpen | kViewRedo);
    low &= static_cast<uint16_t>(~kViewWindowMark);
    const bool redo = (kept & kViewRedo) != 0;
    const int left = view_->undoCounter;
    const int slot = redo ? NextUndoSlot(view_) : PrevUndoSlot(view_);
    // Leaving the state whose run changed the whole picture gives the source the picture
    // before it; coming back gives it the changed one again.
    if (view_->storeSlot != 0 &&
        (redo ? slot == view_->storeSlot && view_->storeExchanged : left == view_->storeSlot && !view_->storeExchanged)) {
      ExchangeUndoStore();
    }
    RestoreViewUndoState(view_, slot);
    StageList* list = view_->stageList;
    for (int i = 0; list && i < list->count; ++i) {
      StageItem* item = list->items[i];
      const uint16_t k = item->kind & 0xFF;
      if (k == engine::kStageCrop || k == engine::kStageRotate || k == engine::kStagePalette ||
          k == 7 || (k == engine::kStageSize && (item->flags & engine::kStageFixedRegion))) {
        engine::SetStageItemState(item, engine::kStageIdle);
      }
    }
    low = static_cast<uint16_t>(
        (low & ~(kViewWindowMark | kViewClientOpen | kViewRedo)) | kept);
  }
  if (!ReadyAfterUndo()) return kErrOutOfMemory;
  return ShowImageRectOnDevice();
}

// Only the selected device rectangle is shown, in a window of exactly its size.
Result ViewRun::SelectRaster(const engine::RequestRect& to) {
  view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
  if (to.right <= to.left || to.bottom <= to.top) return kOk;
  double ox = 0, oy = 0, ex = 0, ey = 0;
  DeviceToImage(view_, ClampI16(to.left), ClampI16(to.top), &ox, &oy);
  DeviceToImage(view_, ClampI16(to.right), ClampI16(to.bottom), &ex, &ey);
  VisibleWindow& v = view_->visible;
  v = {core::RoundHalfAwayFromZero(ox), core::RoundHalfAwayFromZero(oy),
       core::RoundHalfAwayFromZero(ex - ox), core::RoundHalfAwayFromZero(ey - oy)};
  const platform::RECT image = ImageRect(view_);
  view_->pageX = ClampI16(image.left);
  view_->pageY = ClampI16(image.top);
  view_->pageWidth = image.right - image.left;
  view_->pageHeight = image.bottom - image.top;
  if (WindowRecordOf(view_)) {
    RemoveBar(view_, kViewHorzBar);
    RemoveBar(view_, kViewVertBar);
    MoveClientTo(view_->window.left + to.left, view_->window.top + to.top, to.right - to.left,
                 to.bottom - to.top);
  }
  DestinationFromDevice();
  const StageRect selection = ToStageRect(image);
  engine::SetStageListSelection(view_->stageList, &selection);
  return SetSizeStage(selection) ? kOk : kErrOutOfMemory;
}

// The whole page drawn into the given device rectangle.
Result ViewRun::ShowVisibleRect(const engine::RequestRect& to) {
  destinationRect_ = {ClampI16(to.left), ClampI16(to.top), ClampI16(to.right),
                      ClampI16(to.bottom)};
  view_->visible = {double(view_->pageX), double(view_->pageY), double(view_->pageWidth),
                    double(view_->pageHeight)};
  (void)NextUndoSlot(view_);
  return SetSizeStage(PageRect(view_)) ? kOk : kErrOutOfMemory;
}

// The options are read again as for a new picture: the size they ask for is shown whole.
Result ViewRun::Reopen() {
  view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
  ImageHeader* header = view_->destination;
  ImageHeader* src = document_->srcHeader;
  if (request_ && request_->tags && request_->tags != header->tags) {
    // The view's own list stays until the request ends: the settings may still read it.
    if (view_->flags[1] & kViewHighOwnOptions) replacedTags_ = header->tags;
    view_->flags[1] &= static_cast<uint16_t>(~kViewHighOwnOptions);
    header->tags = request_->tags;
    if (core::TagList* settings = engine::GetHostServices().settings) {
      core::SetTagOverrideList(settings, header->tags);
    }
    src->tags = header->tags;
  }
  if (Result r = engine::ReadSizeRequestTags(src, header)) return r;
  document_->originX = src->originX = header->originX;
  document_->originY = src->originY = header->originY;
  document_->width = src->width = header->width;
  document_->height = src->height = header->height;
  view_->visible = {double(document_->originX), double(document_->originY),
                    double(document_->width), double(document_->height)};
  StageItem* size = SetSizeStage(sourceRect_);
  if (!size) return kErrOutOfMemory;
  size->flags |= engine::kStageFixedRegion;
  if (WindowRecordOf(view_)) {
    MoveClientTo(view_->window.left, view_->window.top, header->width, header->height);
  }
  DestinationFromDevice();
  return kOk;
}

// --- Later runs of vector pages: the visible window is in the picture's own units ---

// After an undo: the view area is ready, the selection and the options are the view's.
bool ViewRun::ReadyAfterUndo() {
  if (!ReadyViewArea(view_, kWindowStageMode, destinationRect_)) return false;
  if (view_->selectionPresent) {
    const StageRect selection = ToStageRect(view_->selection);
    engine::SetStageListSelection(view_->stageList, &selection);
  }
  document_->srcHeader->tags = view_->destination->tags;
  return true;
}

Result ViewRun::MoveVectorBy(double dx, double dy) {
  VisibleWindow& v = view_->visible;
  const double oldX = v.x0;
  const double oldY = v.y0;
  v.x0 = core::RoundHalfAwayFromZero(v.x0 + dx);
  v.y0 = core::RoundHalfAwayFromZero(v.y0 + dy);
  ClampVisibleWindow(view_, nullptr);
  view_->scrollDeltaX = ClampI16(view_->scrollDeltaX + int64_t(std::trunc(v.x0 - oldX)));
  view_->scrollDeltaY = ClampI16(view_->scrollDeltaY + int64_t(std::trunc(v.y0 - oldY)));
  return kOk;
}

// The store stage runs the pipeline into the view's OpFile again (a changed page or
// options for its text).
Result ViewRun::ReadyPageStore() {
  StageList* list = view_->stageList;
  if (StageItem* store = engine::FindStageItemByKind(list, engine::kStageStore)) {
    engine::SetStageItemState(store, engine::kStageActive);
    return kOk;
  }
  return AddReadyItem(list, kWindowStageMode, engine::kStageStore, nullptr, sourceRect_, nullptr)
             ? kOk
             : kErrOutOfMemory;
}

Result ViewRun::UndoVector(uint16_t kind) {
  uint16_t& low = view_->flags[0];
  const bool pageAfterUndo = (low & kViewPageAfterUndo) != 0;
  pageAfterUndo_ = pageAfterUndo;
  low &= static_cast<uint16_t>(~kViewPageAfterUndo);
  const double laidOut = view_->stageList ? view_->stageList->applied.rotation : 0;
  if (kind == engine::kRequestUndoAll) {
    RestoreViewUndoState(view_, -1);
  } else {
    const uint16_t kept = low & (kViewWindowMark | kViewClientOpen | kViewRedo);
    low &= static_cast<uint16_t>(~kViewWindowMark);
    RestoreViewUndoState(view_, PrevUndoSlot(view_));
    low = static_cast<uint16_t>((low & ~(kViewWindowMark | kViewClientOpen | kViewRedo)) | kept);
  }
  // A turn of a selection undone lays the page out whole again, the selection picked
  // from it.
  if (view_->stageList && ShowsVectorSelection() &&
      NormaliseViewAngle(view_->stageList->applied.rotation - laidOut) != 0)
    pageAfterUndo_ = true;
  if (!ReadyAfterUndo()) return kErrOutOfMemory;
  ImageHeader* header = view_->destination;
  destinationRect_ = {ClampI16(header->originX), ClampI16(header->originY),
                      ClampI16(int64_t{header->originX} + header->width),
                      ClampI16(int64_t{header->originY} + header->height)};
  // A font change undone brings the page's text back as it was.
  return pageAfterUndo_ ? ReadyPageStore() : kOk;
}

// Only the rectangle (the picture's units) is shown, in a window of its size on the
// screen.
Result ViewRun::SelectVector(const engine::RequestRect& to) {
  view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
  if (to.right <= to.left || to.bottom <= to.top) return kOk;
  VisibleWindow& v = view_->visible;
  StageList* list = view_->stageList;
  StageRect r{};
  const engine::ProcessingSettings& settings = list->current;
  const bool selected = settings.selectionPending || settings.cropActive;
  VisibleWindow shown{double(to.left), double(to.top), double(to.right - to.left),
                      double(to.bottom - to.top)};
  StageRect cells{};
  const bool textCells = SelectTextCells(to, &cells, &shown);
  // A turned window shows the whole turned page: the part of the unturned page the
  // rectangle covers is the bounding box of its corners turned back.
  const double laidOut = NormaliseViewAngle(list->applied.rotation);
  const bool turned = laidOut != 0 && !textCells && view_->kind == kViewWindow;
  engine::RequestRect from = to;
  if (turned) {
    const VisibleWindow back = TurnPageBox(view_, laidOut, shown, true);
    from = {int32_t(std::floor(back.x0)), int32_t(std::floor(back.y0)), int32_t(std::ceil(back.x0 + back.w)),
            int32_t(std::ceil(back.y0 + back.h))};
  }
  if (SelectFloatPart(from, turned, &r)) {
  } else if (textCells) {
    r = cells;
  } else if (selected && !turned) {
    const StageRect& old = settings.selectionPending ? settings.selectionRect : settings.cropRect;
    const double sw = old.right - old.left;
    const double sh = old.bottom - old.top;
    if (v.w <= 0 || v.h <= 0) return kOk;
    r = {ClampI16(old.left + core::RoundToInt32((to.left - v.x0) * sw / v.w)),
         ClampI16(old.top + core::RoundToInt32((to.top - v.y0) * sh / v.h)),
         ClampI16(old.left + core::RoundToInt32((to.right - v.x0) * sw / v.w)),
         ClampI16(old.top + core::RoundToInt32((to.bottom - v.y0) * sh / v.h))};
  } else {
    const VisibleWindow& base = view_->undo->base.visible;
    if (base.w <= 0 || base.h <= 0) return kOk;
    const double fx = document_->width / base.w;
    const double fy = document_->height / base.h;
    r = {ClampI16(document_->originX + core::RoundToInt32((from.left - base.x0) * fx)),
         ClampI16(document_->originY + core::RoundToInt32((from.top - base.y0) * fy)),
         ClampI16(document_->originX + core::RoundToInt32((from.right - base.x0) * fx)),
         ClampI16(document_->originY + core::RoundToInt32((from.bottom - base.y0) * fy))};
  }
  engine::SetStageListSelection(list, &r);
  int16_t d1x = 0, d1y = 0, d2x = 0, d2y = 0;
  ImageToDevice(view_, shown.x0, shown.y0, &d1x, &d1y);
  ImageToDevice(view_, shown.x0 + shown.w, shown.y0 + shown.h, &d2x, &d2y);
  v = shown;
  // The window is exactly the selection; no strip is left beside it.
  view_->backgroundStrip = 0;
  if (WindowRecordOf(view_)) {
    RemoveBar(view_, kViewHorzBar);
    RemoveBar(view_, kViewVertBar);
    MoveClientTo(view_->window.left + d1x, view_->window.top + d1y, std::max(1, d2x - d1x),
                 std::max(1, d2y - d1y));
  }
  ImageHeader* header = view_->destination;
  // The turned page stays whole in the header: the pipeline turns it about its middle.
  if (!turned) {
    header->originX = ClampI16(core::RoundToInt32(v.x0));
    header->originY = ClampI16(core::RoundToInt32(v.y0));
    header->width = core::RoundToInt32(v.w);
    header->height = core::RoundToInt32(v.h);
  }
  view_->headerRect = {header->originX, header->originY, header->originX + header->width,
                       header->originY + header->height};
  return kOk;
}

// A text screen is selected in whole character cells: the rectangle (device units of the
// window) becomes the cells it covers of those the view shows, at least one, none off
// the screen. The view's selection is in cells; *r is the cells in the document's units
// and *shown the cells in the units of the whole page (the base) the window counts in.
bool ViewRun::SelectTextCells(const engine::RequestRect& to, StageRect* r, VisibleWindow* shown) {
  int columns = 0, rows = 0;
  if (!TextScreenMode() || !TextGridOf(view_, &columns, &rows)) return false;
  const VisibleWindow& v = view_->visible;
  const VisibleWindow& base = view_->undo->base.visible;
  const platform::RECT& d = view_->device;
  const int dW = d.right - d.left, dH = d.bottom - d.top;
  if (base.w < 1 || base.h < 1 || dW <= 0 || dH <= 0) return false;
  // The cells the window shows now: all of them until a selection.
  const double c0 = (v.x0 - base.x0) / base.w * columns, cw = v.w / base.w * columns;
  const double r0 = (v.y0 - base.y0) / base.h * rows, rh = v.h / base.h * rows;
  auto cell = [](double at, int count) { return std::clamp(core::RoundToInt32(at), 0, count); };
  int left = cell(c0 + double(to.left - d.left) / dW * cw, columns);
  int right = cell(c0 + double(to.right - d.left) / dW * cw, columns);
  int top = cell(r0 + double(to.top - d.top) / dH * rh, rows);
  int bottom = cell(r0 + double(to.bottom - d.top) / dH * rh, rows);
  if (right <= left) right = std::min(columns, left + 1), left = right - 1;
  if (bottom <= top) bottom = std::min(rows, top + 1), top = bottom - 1;
  view_->selection = {left, top, right, bottom};
  view_->selectionPresent = 1;
  const platform::RECT& page = view_->documentPage;
  const double pw = page.right - page.left, ph = page.bottom - page.top;
  *r = {ClampI16(page.left + core::RoundToInt32(left * pw / columns)),
        ClampI16(page.top + core::RoundToInt32(top * ph / rows)),
        ClampI16(page.left + core::RoundToInt32(right * pw / columns)),
        ClampI16(page.top + core::RoundToInt32(bottom * ph / rows))};
  // Whole units: the header, which the bars measure the window by, is the rounded window.
  const double x0 = std::round(base.x0 + left * base.w / columns);
  const double y0 = std::round(base.y0 + top * base.h / rows);
  *shown = {x0, y0, std::round(base.x0 + right * base.w / columns) - x0,
            std::round(base.y0 + bottom * base.h / rows) - y0};
  return true;
}

// A source with float geometry keeps the selection in its own units as well (what an
// export of the shown part cuts), measured on the whole page the view counts in; *r is
// it rounded. A turned window's rectangle is already turned back onto the unturned page,
// whose units are those of the source as it was before the turn.
bool ViewRun::SelectFloatPart(const engine::RequestRect& to, bool turned, StageRect* r) {
  if (!(document_->srcHeader->flags & engine::kHeaderFloatGeometry)) return false;
  const VisibleWindow& base = view_->undo->base.visible;
  if (base.w <= 0 || base.h <= 0) return false;
  const ViewSourceGeometry& u = view_->unturned;
  const bool unturned = turned && u.width > 0 && u.height > 0;
  const engine::FloatGeometryBlock& origin = unturned ? u.floatOrigin : view_->source.floatOrigin;
  const engine::FloatGeometryBlock& extent = unturned ? u.floatExtent : view_->source.floatExtent;
  auto x = [&](double at) { return (at - std::trunc(base.x0)) * extent.x / base.w + origin.x; };
  auto y = [&](double at) { return (at - std::trunc(base.y0)) * extent.y / base.h + origin.y; };
  engine::FloatRect& f = view_->stageList->floatCrop;
  f = {float(x(to.left)), float(y(to.top)), float(x(to.right)), float(y(to.bottom))};
  // Drawing units reach far past 16 bits (and a damaged file gives NaN): held before the
  // cast.
  auto whole = [](float v) {
    const double t = std::trunc(double(v) + 0.5);
    return ClampI16(std::isnan(t) ? 0 : int64_t(std::clamp(t, -65536.0, 65536.0)));
  };
  *r = {whole(f.left), whole(f.top), whole(f.right), whole(f.bottom)};
  return true;
}

// The kinds whose vector form differs from the raster one; *handled tells whether the
// request was one of them.
Result ViewRun::LaterVectorKind(bool* handled) {
  *handled = true;
  VisibleWindow& v = view_->visible;
  const platform::RECT d = view_->device;
  const int dW = d.right - d.left;
  const int dH = d.bottom - d.top;
  switch (kind_) {
    case engine::kRequestZoomRect: {
      view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
      const engine::RequestRect& to = request_->rect;
      if (to.right > to.left && to.bottom > to.top) {
        v = {double(to.left), double(to.top), double(to.right - to.left), double(to.bottom - to.top)};
      }
      return kOk;
    }
    case engine::kRequestZoomFactor: {
      double f = request_->factor;
      if (!(f > 0) || dW <= 0 || dH <= 0) return kOk;
      if (view_->powerOfTwoZoom) f = SnapZoomToStep(f);
      view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
      if (!(view_->flags[0] & kViewHorzBar)) {
        if (WindowRecordOf(view_)) {
          MoveClientTo(view_->window.left, view_->window.top, core::RoundToInt32(dW / f),
                       core::RoundToInt32(dH / f));
        }
        DestinationFromDevice();
        return kOk;
      }
      const double cx = v.x0 + v.w / 2;
      const double cy = v.y0 + v.h / 2;
      v.x0 = core::RoundHalfAwayFromZero(cx - 0.5 * f * v.w);
      v.y0 = core::RoundHalfAwayFromZero(cy - 0.5 * f * v.h);
      v.w = core::RoundHalfAwayFromZero(v.w * f);
      v.h = core::RoundHalfAwayFromZero(v.h * f);
      ClampVisibleWindow(view_, nullptr);
      return kOk;
    }
    case engine::kRequestCenter: {
      const engine::RequestPoint& at = request_->point;
      return MoveVectorBy(std::trunc(at.x - (v.x0 + v.w / 2)), std::trunc(at.y - (v.y0 + v.h / 2)));
    }
    case engine::kRequestScrollTo: {
      const engine::RequestRect& to = request_->rect;
      return MoveVectorBy(to.left - std::trunc(v.x0), to.top - std::trunc(v.y0));
    }
    case engine::kRequestUndoAll:
    case engine::kRequestUndo:
      return UndoVector(kind_);
    case engine::kRequestSelect:
      return SelectVector(request_->rect);
    case engine::kRequestVisibleRect: {
      const engine::RequestRect& to = request_->rect;
      destinationRect_ = {ClampI16(to.left), ClampI16(to.top), ClampI16(to.right), ClampI16(to.bottom)};
      const ImageHeader* header = view_->destination;
      v = {double(header->originX), double(header->originY), double(header->width),
           double(header->height)};
      (void)NextUndoSlot(view_);
      return kOk;
    }
    case engine::kRequestPageStage:
      return ReadyPageStore();
    case engine::kRequestReopen:
      view_->flags[1] &= static_cast<uint16_t>(~kViewHighTitle100);
      return kOk;
    default:
      *handled = false;
      return kOk;
  }
}

Result ViewRun::LaterRun() {
  StageList* list = view_->stageList;
  if (!list) return kOk;
  engine::ResetStageStates(list);
  kind_ = request_ ? request_->kind : engine::kRequestOptions;
  const platform::RECT& d = view_->device;
  destinationRect_ = {0, 0, ClampI16(d.right - d.left), ClampI16(d.bottom - d.top)};
  KeepVectorPageArea();
  sourceRect_ = list->items[0]->rect;
  if (!ReadyViewArea(view_, kWindowStageMode, destinationRect_)) return kErrOutOfMemory;
  hadSizeStage_ = engine::FindStageItemByKind(list, engine::kStageSize) != nullptr;
  // A view showing less than its source rectangle without a size stage is brought
  // up to date as a scroll to where it stands.
  engine::RequestRect scrollTo{};
  if (request_) scrollTo = request_->rect;
  const bool scrollable = kind_ == engine::kRequestOptions || kind_ == engine::kRequestRedraw ||
                          kind_ == engine::kRequestRerender ||
                          kind_ == engine::kRequestVisibleRect || kind_ == engine::kRequestResize;
  const bool raster = document_->kind == engine::kDocumentRaster;
  if (raster && scrollable && !hadSizeStage_ && list->current.rotation == 0 &&
      RequestedRotation() == 0) {
    const VisibleWindow& v = view_->visible;
    const auto x = ClampI16(core::RoundToInt32(v.x0));
    const auto y = ClampI16(core::RoundToInt32(v.y0));
    const StageRect shown{x, y, ClampI16(x + int64_t{core::RoundToInt32(v.w)}),
                          ClampI16(y + int64_t{core::RoundToInt32(v.h)})};
    if (!SameRect(shown, sourceRect_)) {
      kind_ = engine::kRequestScrollTo;
      scrollTo = {ClampI16(d.left), ClampI16(d.top), ClampI16(d.right), ClampI16(d.bottom)};
    }
  }
  // A redraw's rectangle holds for its own run only: a later run of a window that has
  // changed size since would take the old area as what to paint or scroll.
  view_->redraw = {};
  if (!raster) {
    bool handled = false;
    if (Result r = LaterVectorKind(&handled)) return r;
    if (handled) return CommonTail();
  }
  switch (kind_) {
    case engine::kRequestRedraw:
      redraw_ = true;
      view_->redraw = {request_->rect.left, request_->rect.top, request_->rect.right,
                       request_->rect.bottom};
      break;
    case engine::kRequestRerender: {
      if (request_->rect.right != 0) {
        view_->redraw = {request_->rect.left, request_->rect.top, request_->rect.right,
                         request_->rect.bottom};
      }
      if (view_ == GetActiveView()) engine::ResetPaletteState();
      if (!EnsureColourStage(&sourceRect_)) return kErrOutOfMemory;
      rerender_ = true;
      break;
    }
    case engine::kRequestOptions:
    case engine::kRequestResize:
      TakeRequestOptions();
      if (Result r = TurnWindowView()) return r;
      if (kind_ == engine::kRequestResize && !EnsureColourStage(&sourceRect_))
        return kErrOutOfMemory;
      break;
    case engine::kRequestScrollTo:
      if (Result r = ScrollRaster(scrollTo)) return r;
      break;
    case engine::kRequestCenter:
      if (Result r = CentreRaster(request_->point)) return r;
      break;
    case engine::kRequestZoomRect:
      if (Result r = ZoomToRect(request_->rect)) return r;
      break;
    case engine::kRequestZoomFactor:
      if (Result r = ZoomByFactor(request_->factor)) return r;
      break;
    case engine::kRequestUndoAll:
    case engine::kRequestUndo: {
      const double sourceRotation = list->applied.rotation;
      if (Result r = UndoRaster(kind_)) return r;
      TakeBackTurn(sourceRotation);
      break;
    }
    case engine::kRequestSelect:
      if (Result r = SelectRaster(request_->rect)) return r;
      break;
    case engine::kRequestVisibleRect:
      if (Result r = ShowVisibleRect(request_->rect)) return r;
      break;
    case engine::kRequestReopen:
      if (Result r = Reopen()) return r;
      break;
    default:
      // Page stages belong to vector pages; the rest go straight to the tail.
      break;
  }
  return CommonTail();
}

Result ViewRun::CommonTail() {
  StageList* list = view_->stageList;
  ImageHeader* header = view_->destination;
  if (StageItem* destination = engine::FindStageItemByKind(list, engine::kStageDestination)) {
    engine::RemoveStageItem(list, destination);
  }
  if (!ReadyViewArea(view_, kWindowStageMode, destinationRect_)) return kErrOutOfMemory;
  if (kind_ == engine::kRequestRedraw) {
    ChainViewArea(view_);
    return kOk;
  }
  if (platform::IsIconic(view_->windowHandle)) {
    keptHeaderRect_ = true;
    headerRect_ = {header->originX, header->originY, header->width, header->height};
  }
  StageItem* size = engine::FindStageItemByKind(list, engine::kStageSize);
  StageItem* area = engine::FindStageItemByKind(list, engine::kStageViewArea);
  if (size && area && SameRect(size->rect, list->items[0]->rect) &&
      SameRect(size->rect, area->rect)) {
    const bool colour = engine::FindStageItemByKind(list, engine::kStageColour) != nullptr;
    engine::RemoveStageItem(list, size);
    size = nullptr;
    if (colour && !EnsureColourStage(&sourceRect_)) return kErrOutOfMemory;
  }
  // A size stage that shows the whole page at its own size only copies.
  const VisibleWindow& v = view_->visible;
  const StageRect& first = list->items[0]->rect;
  const int32_t extentW = core::RoundToInt32(v.w);
  const int32_t extentH = core::RoundToInt32(v.h);
  if (size && !scaleToWindow_ && !hadSizeStage_ && first.right - first.left == extentW &&
      first.bottom - first.top == extentH &&
      extentW == destinationRect_.right - destinationRect_.left &&
      extentH == destinationRect_.bottom - destinationRect_.top) {
    engine::RemoveStageItem(list, size);
    size = nullptr;
    keptHeaderRect_ = true;
    headerRect_ = {header->originX, header->originY, header->width, header->height};
  }
  // A size stage feeds the view through a colour stage.
  if (size && !EnsureColourStage(nullptr)) return kErrOutOfMemory;
  (void)engine::SyncStagesWithOptions(list, &sourceRect_);
  engine::LayoutStageRects(list);
  UpdateViewSourceRect(view_);
  if (ImageWindowRecord* record = WindowRecordOf(view_)) {
    platform::RECT r{};
    GetViewWindowRect(view_, &r);
    if (record->selfSizing && UpdateViewScrollBars(view_, &r, 1)) {
      (void)MoveViewWindow(view_, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
    }
    if (kind_ != engine::kRequestUndo && kind_ != engine::kRequestRerender &&
        !platform::IsIconic(view_->windowHandle)) {
      SaveViewUndoState(view_, NextUndoSlot(view_));
    }
  }
  ChainViewArea(view_);
  return kOk;
}

}  // namespace krpls::view::detail
