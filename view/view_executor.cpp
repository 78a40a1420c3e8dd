#include "view/view_executor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "engine/plan_steps.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/frame_status.h"
#include "view/gdi_output.h"
#include "view/image_window.h"
#include "view/palette_manager.h"
#include "view/view_page.h"
#include "view/view_run.h"
#include "view/screen_output.h"
#include "view/view.h"
#include "view/window_size.h"

namespace krpls::view {

namespace detail {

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

std::string SourceKey(const Document* document, const char* suffix) {
  return std::string(document->srcHeader->tag, strnlen(document->srcHeader->tag, 3)) + suffix;
}

bool IsListed(const View* view) {
  const ViewList* list = GetViewList();
  for (int i = 0; list && i < list->count; ++i) {
    if (list->order[i] == view) return true;
  }
  return false;
}

}  // namespace

void RemoveBar(View* view, uint16_t flag) {
  if (!(view->flags[0] & flag)) return;
  const int bar = flag == kViewHorzBar ? platform::SB_HORZ : platform::SB_VERT;
  view->flags[0] &= static_cast<uint16_t>(~flag);
  platform::SetScrollRange(view->windowHandle, bar, 0, 0, false);
  platform::ShowScrollBar(view->windowHandle, bar, false);
}

bool OptionIsOn(const core::TagList* tags, const std::string& key) {
  const char* value = tags ? core::GetTag(tags, key.c_str()) : nullptr;
  return value && value[0] != '\0' && (value[1] == 'N' || value[1] == 'n');
}

int16_t ClampI16(int64_t value) {
  return static_cast<int16_t>(value < INT16_MIN   ? INT16_MIN
                              : value > INT16_MAX ? INT16_MAX
                                                  : value);
}

StageRect ToStageRect(const platform::RECT& r) {
  return {ClampI16(r.left), ClampI16(r.top), ClampI16(r.right), ClampI16(r.bottom)};
}

StageRect PageRect(const View* view) {
  return {view->pageX, view->pageY, ClampI16(int64_t{view->pageX} + view->pageWidth),
          ClampI16(int64_t{view->pageY} + view->pageHeight)};
}

bool SameSize(const StageRect& a, const StageRect& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

bool SameRect(const StageRect& a, const StageRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

StageItem* AddReadyItem(StageList* list, uint16_t mode, uint16_t kind, engine::FilterDriver* driver,
                        const StageRect& rect, ImageHeader* header) {
  StageItem* item = engine::AddStageItem(list);
  if (!item) return nullptr;
  engine::InitStageItemData(item, mode, nullptr);
  engine::InitStageItemKind(item, kind, driver, &rect);
  engine::InitStageItemHeader(item, mode, header);
  engine::SetStageItemState(item, engine::kStageActive);
  return item;
}

void ChainViewArea(View* view) {
  StageList* list = view->stageList;
  const int last = list->count - 1;
  if (last < 1 || list->items[last]->kind != engine::kStageViewArea) return;
  StageItem* feeding = list->items[last - 1];
  if (!feeding->header && feeding->kind != engine::kStageSource)
    feeding->header = view->destination;
  list->items[last]->data = feeding->header;
  list->items[last]->header = nullptr;
}

void HeaderToWindow(ImageHeader* header, const VisibleWindow& v) {
  header->originX = ClampI16(int64_t(std::trunc(v.x0)));
  header->originY = ClampI16(int64_t(std::trunc(v.y0)));
  header->width = static_cast<int32_t>(std::trunc(v.w));
  header->height = static_cast<int32_t>(std::trunc(v.h));
}

bool TextGridOf(const View* view, int* columns, int* rows) {
  *columns = view->create.x;
  *rows = view->create.y;
  return *columns > 0 && *rows > 0 && *columns <= 0xFFFF && *rows <= 0xFFFF;
}

ImageWindowRecord* WindowRecordOf(const View* view) {
  if (view->kind != kViewWindow || !platform::IsWindow(view->windowHandle)) return nullptr;
  return GetImageWindowRecord(view->windowHandle);
}

Result ViewRun::Execute() {
  const uint16_t kind = request_ ? request_->kind : engine::kRequestOptions;
  kind_ = kind;
  isNew_ = !(view_->flags[0] & kViewProcessed);
  if (!IsListed(view_)) {
    // A new view the list had no place for can never be shown.
    if (isNew_) {
      (void)DestroyView(view_);
      return Finish(kErrTooManyImages);
    }
    return Finish(kOk);
  }
  if (AppState* app = GetAppState()) app->progressShown = 1;
  if (!isNew_) {
    if (kind == engine::kRequestRerender && !PaletteNeedsPreparing(view_)) return kOk;
    if (view_->kind == kViewWindow && !platform::IsWindow(view_->windowHandle)) return kOk;
    document_ = view_->document;
  } else if (kind == engine::kRequestRerender) {
    return Finish(kOk);
  }
  if (!document_ || !document_->srcHeader || !document_->pageHeader || !document_->stageList) {
    return Finish(kErrBadParameter);
  }
  // Vector pages go to the device-context driver, on windows and printers.
  if (view_->kind != kViewWindow && view_->kind != kViewPrinter && view_->kind != kViewFullScreen) {
    if (isNew_) (void)DestroyView(view_);
    return Finish(kErrDestinationTypeUnsupported);
  }
  // A full-screen view is the active one while it runs, and shows the picture as the
  // active view shows it when that view shows the same document.
  View* const active = GetActiveView();
  activeBefore_ = active;
  const View* const self = view_;  // a failed first run frees it
  const bool takesOver = view_->kind != kViewWindow;
  if (takesOver) {
    sharing_ = active && active != view_ && active->document == document_ &&
               document_->kind == engine::kDocumentRaster && active->stageList;
    if (sharing_) sharedFrom_ = active;
    SetActiveView(view_);
  }
  const Result result = ExecuteBound();
  if (takesOver && active != self && (GetActiveView() == self || !GetActiveView())) {
    SetActiveView(active && IsListed(active) ? active : nullptr);
  }
  return result;
}

Result ViewRun::ExecuteBound() {
  Result r = isNew_ && !laterPage_ ? FirstSetUp() : kOk;
  if (laterPage_) TakePageGeometry();
  if (r) {
    (void)DestroyView(view_);
    return Finish(r);
  }
  Bind();
  // Size changes of a later run come from the executor: the window only records them.
  if (!isNew_) SetSelfSizing(1);
  r = isNew_ ? FirstProcessing() : LaterRun();
  if (r) {
    SetSelfSizing(0);
    if (isNew_) (void)DestroyView(view_);
    return Finish(r);
  }
  // The run may close the view; its window, when still there, is told the run is over.
  const platform::HWND window = view_->kind == kViewWindow ? view_->windowHandle : platform::kNoWindow;
  r = Run();
  if (ImageWindowRecord* record =
          platform::IsWindow(window) ? GetImageWindowRecord(window) : nullptr) {
    record->selfSizing = 0;
  }
  return r;
}

void ViewRun::Bind() {
  ImageHeader* header = view_->destination;
  ImageHeader* src = document_->srcHeader;
  header->progress = document_->pageHeader->progress;
  src->tags = header->tags;
  header->status = src->status;
  if (engine::ConversionStatus* status = src->status) {
    status->view = reinterpret_cast<engine::View*>(view_);
    status->stageList = view_->stageList;
    status->page = header;
  }
  view_->powerOfTwoZoom = OptionIsOn(header->tags, SourceKey(document_, "POW2"));
  scaleToWindow_ = OptionIsOn(header->tags, SourceKey(document_, "SCALE"));
  pageInWidth_ = OptionIsOn(header->tags, SourceKey(document_, "MAXWIDTH"));
  view_->scaleToWindow = scaleToWindow_;
  view_->pageInWidth = pageInWidth_;
  src->originX = view_->pageX;
  src->originY = view_->pageY;
  src->width = view_->pageWidth;
  src->height = view_->pageHeight;
  if (src->flags & engine::kHeaderFloatGeometry) {
    src->floatOrigin = view_->source.floatOrigin;
    src->floatExtent = view_->source.floatExtent;
  }
}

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

// The picture of the active window that has the focus is kept for what draws over it.
void ViewRun::KeepViewBitmap() {
  if (SavedViewBitmap* old = view_->savedBitmap) {
    FreeMemoryDC(old);
    (void)core::MemFree(old);
    view_->savedBitmap = nullptr;
  }
  if (view_ == GetActiveView() && view_->kind == kViewWindow &&
      platform::IsWindow(view_->windowHandle) && platform::GetFocus() == view_->windowHandle) {
    view_->savedBitmap = SaveViewBitmap(view_);
  }
}

// Run preparation: what every run sets just before the plan goes.
void ViewRun::PrepareRun() {
  ImageHeader* header = view_->destination;
  StageList* list = view_->stageList;
  const StageItem* size = engine::FindStageItemByKind(list, engine::kStageSize);
  const StageItem* area = engine::FindStageItemByKind(list, engine::kStageViewArea);
  const bool sameSize = size && area && SameSize(size->rect, area->rect);
  if (sameSize && !(document_->flags & engine::kDocumentSecondRun)) {
    header->flags |= engine::kHeaderVectorWithBands;
  } else {
    header->flags &= static_cast<uint16_t>(~engine::kHeaderVectorWithBands);
  }
  if (LaysOutWholePage()) LayOutWholePage();
  FloatWidthsFromHeader();
  if (AppState* app = GetAppState()) app->cancelRequested = 0;
  // A view of a page reads the source from that page's first record.
  ImageHeader* src = document_->srcHeader;
  if (const engine::PageEntry* page = src->opFile ? engine::CurrentPageEntry(src) : nullptr) {
    (void)core::OpFileSeek(src->opFile, page->opFile == src->opFile ? 0 : page->position);
  }
  SetSelfSizing(0);
  // A change that maps the colours again ends a redo walk.
  if (!isNew_ && kind_ != engine::kRequestUndo) {
    const StageItem* colour = engine::FindStageItemByKind(list, engine::kStageColour);
    if (colour && colour->state == engine::kStageActive)
      view_->flags[0] &= static_cast<uint16_t>(~kViewRedo);
  }
  if (view_->kind == kViewWindow && (isNew_ || scaleToWindow_ || pageInWidth_))
    UpdateTitleZoom(view_);
}

// A source with float geometry is drawn into the header's own size: the pipeline scales
// by the destination's float extent when it has one.
void ViewRun::FloatWidthsFromHeader() {
  if (!(document_->srcHeader->flags & engine::kHeaderFloatGeometry)) return;
  ImageHeader* header = view_->destination;
  header->floatExtent.x = static_cast<float>(header->width);
  header->floatExtent.y = static_cast<float>(header->height);
}

Result ViewRun::RunPlan(engine::RequestQueue* queue) {
  StageList* list = view_->stageList;
  ImageHeader* src = document_->srcHeader;
  Result result = kOk;
  for (;;) {
    PrepareRun();
    if (queue) engine::SetCurrentRequest(queue, node_ ? node_ : engine::RunningWithoutNode());
    if (src->status) src->status->stageList = list;
    ImageWindowRecord* record = WindowRecordOf(view_);
    if (record) record->paintSuppressed = 1;
    engine::ProcessingPlan* plan = engine::BuildPlanForStageList(list);
    result = plan ? engine::RunProcessingPlan(plan, list) : kErrInternal;
    if (record = WindowRecordOf(view_); record) record->paintSuppressed = 0;
    // A document that asks for a second pass gets it once, after a good first one.
    if (result != kOk || !(document_->flags & engine::kDocumentRunTwice) ||
        engine::TestQueueFlags(queue,
                               engine::kQueueFrameCloseQueued | engine::kQueueShutdownQueued)) {
      return result;
    }
    view_->destination->flags &= static_cast<uint16_t>(~engine::kHeaderVectorWithBands);
    document_->flags = static_cast<uint16_t>((document_->flags & ~engine::kDocumentRunTwice) |
                                             engine::kDocumentSecondRun);
  }
}

Result ViewRun::Run() {
  RequestQueue* queue = engine::GetRequestQueue();
  StageList* list = view_->stageList;
  ImageHeader* header = view_->destination;
  Result result = kOk;
  const bool skip =
      !list || (!isNew_ && kind_ == engine::kRequestOptions && engine::CountReadyStages(list) <= 1);
  engine::ProgressFn savedProgress = document_->progress;
  engine::ProgressFn savedHeaderProgress = header->progress;
  const bool quiet = redraw_ || rerender_;
  if (quiet) {
    engine::SetDocumentProgressCallback(document_, nullptr);
    header->progress = engine::DefaultProgressCallback;
  }
  if (!skip) {
    // A source read for the first time is read whole, the view's stages pick the part
    // it shows: a reader given the part's size delivers the page's top left corner.
    if (isNew_ && !(document_->flags & engine::kDocumentSourceRead)) {
      ImageHeader* src = document_->srcHeader;
      src->originX = document_->originX;
      src->originY = document_->originY;
      src->width = document_->width;
      src->height = document_->height;
    }
    core::OpFile* const sourceFile = document_->srcHeader->opFile;
    const core::OpFile* const keptBefore = list->retainedStore;
    const double sourceRotation = list->applied.rotation;
    result = RunPlan(queue);
    ForgetClosedTurnStore();
    if (view_->kind != kViewWindow) KeepSourceFile(sourceFile);
    if (engine::TestQueueFlags(queue,
                               engine::kQueueFrameCloseQueued | engine::kQueueShutdownQueued)) {
      engine::ClearQueueFlags(queue, engine::kQueueShutdownQueued);
      return result;
    }
    if (result == kOk && clonedSelection_) {
      // The clone's header is the selection it shows, as the select leaves it.
      HeaderToWindow(header, view_->visible);
      view_->headerRect = {header->originX, header->originY, header->originX + header->width,
                           header->originY + header->height};
    }
    if (result == kOk) {
      list->items[0]->rect = PageRect(view_);
      list->applied = list->current;
      NoteTurnStore(keptBefore, sourceRotation);
      NoteUndoStore(keptBefore, sourceRotation);
      view_->flags[0] &= static_cast<uint16_t>(~kViewPartial);
      view_->scrollDeltaX = view_->scrollDeltaY = 0;
      KeepViewBitmap();
    }
  }
  if (quiet) {
    engine::SetDocumentProgressCallback(document_, savedProgress);
    header->progress = savedHeaderProgress;
  }
  if (keptHeaderRect_) {
    header->originX = headerRect_.x;
    header->originY = headerRect_.y;
    header->width = headerRect_.w;
    header->height = headerRect_.h;
  }
  result = Finish(result);
  if (!skip) {
    if (Result r = ReleaseSource(); r != kOk) {
      if (queue) engine::SetCurrentRequest(queue, nullptr);
      return r;
    }
  }
  if (result != kOk && !engine::TestQueueFlags(queue, engine::kQueueNoRecovery)) {
    if (isNew_) {
      (void)DestroyView(view_);
      if (queue) engine::SetCurrentRequest(queue, nullptr);
      return result;
    }
    platform::PostMessage(Frame().frameWindow,
                          kind_ == engine::kRequestRedraw ? kMsgRedrawFailed : kMsgUndoView,
                          static_cast<platform::WPARAM>(IndexOfView(view_)), 0);
  }
  if (result == kOk && !isNew_ && platform::IsWindow(view_->windowHandle)) {
    platform::ValidateRect(view_->windowHandle, nullptr);
  }
  if (result != kOk) {
    if (AppState* app = GetAppState()) app->cancelRequested = 0;
    engine::ClearQueueFlags(queue, engine::kQueueNoRecovery);
  }
  engine::SetDocumentFlags(document_, engine::kDocumentSourceRead);
  SetViewDirty(view_, kViewProcessed, 0);
  if (focus_ != platform::kNoWindow && platform::IsWindow(focus_) && GetAppState()->appActive) {
    platform::SetFocus(focus_);
  }
  if (view_->flags[1] & kViewHighSnapStatus) (void)ShowSnapStatus(view_);
  if (queue) engine::SetCurrentRequest(queue, nullptr);
  return result;
}

// A source the run read to its end has no more use for its stream; one it stopped
// early in is opened again, so the next run reads it from its start.
Result ViewRun::ReleaseSource() {
  ImageHeader* src = document_->srcHeader;
  RequestQueue* queue = engine::GetRequestQueue();
  const bool cancelled = queue && node_ && queue->cancelledNode == node_;
  if (queue && cancelled) queue->cancelledNode = nullptr;
  // A vector source is shown again from its OpFile; its reader keeps what the items
  // need (the declared operators) until the document closes.
  if (document_->kind != engine::kDocumentRaster) return kOk;
  if (src->done || cancelled) {
    if ((document_->flags & engine::kDocumentCallerStream) || !src->stream) return kOk;
    if (document_->readerOpened && document_->reader.close) {
      (void)document_->reader.close(src);
      document_->readerOpened = 0;
    }
    engine::CloseSourceStream(src);
    return kOk;
  }
  if (document_->kind != engine::kDocumentRaster || !document_->readerOpened) return kOk;
  if (document_->reader.close) (void)document_->reader.close(src);
  document_->readerOpened = 0;
  const Result r = engine::PrepareDocumentSource(document_);
  if (r == kOk) return kOk;
  // A source that cannot be read again cannot be shown again: its views close, and the
  // last one to go closes the document.
  const Result reported = Finish(r);
  Document* document = document_;
  if (ViewList* views = GetViewList()) {
    std::vector<View*> showing;
    for (int i = 0; i < views->count; ++i) {
      if (views->order[i]->document == document) showing.push_back(views->order[i]);
    }
    for (View* v : showing) (void)DestroyView(v);
  }
  return reported;
}

}  // namespace detail

namespace {

using namespace detail;

Result ExecuteRun(Document* document, ViewRequest* request, View* view, RequestNode* node,
                  bool laterPage) {
  ViewRun run(document, request, view, node);
  run.laterPage_ = laterPage;
  const Result r = run.Execute();
  if (run.replacedTags_) (void)core::DestroyTagList(run.replacedTags_);
  return r;
}

// The pages a new printer view of a paged document prints: "SPAGE" to "EPAGE" of a
// kind-1 request's list (counted from 1; a last page before the first prints the first
// alone), every page when "SPAGE" is 0 or absent. Empty for other views and documents.
std::vector<engine::PageEntry*> PrinterPages(const Document* document, const ViewRequest* request,
                                             const View* view, bool* paged) {
  std::vector<engine::PageEntry*> pages;
  *paged = false;
  const ImageHeader* src = document ? document->srcHeader : nullptr;
  if (!view || view->kind != kViewPrinter || (view->flags[0] & kViewProcessed) || !src ||
      core::ListCount(src->pageIndex) == 0) {
    return pages;
  }
  *paged = true;
  const core::TagList* tags =
      request && request->kind == engine::kRequestOptions ? request->tags : nullptr;
  const int32_t first = tags ? core::GetTagInt(tags, "SPAGE") : 0;
  const int32_t last = tags ? core::GetTagInt(tags, "EPAGE") : 0;
  int32_t n = 1;
  for (void* node = core::ListHead(src->pageIndex); node; node = core::ListNext(node), ++n) {
    if (IsPrintedPage(n, first, last)) pages.push_back(static_cast<engine::PageEntry*>(node));
  }
  return pages;
}

// Between two pages of a printer view: the view is new again, its stages back to the
// ones its set-up made and its driver closed, so the next page is laid out afresh.
void PrepareNextPrinterPage(View* view) {
  (void)ClearViewDirty(view, kViewProcessed, 0);
  if (view->outputDriver && view->outputDriver->close) (void)view->outputDriver->close(view->destination);
  StageList* list = view->stageList;
  const bool vector = view->document && view->document->kind != engine::kDocumentRaster;
  const int keep = vector ? 2 : 1;  // the source stage, and the vector pages' store
  while (list && list->count > keep) engine::RemoveStageItem(list, list->items[list->count - 1]);
  if (view->destination && view->destination->opFile) (void)core::OpFileSeek(view->destination->opFile, 0);
}

Result ExecuteOne(Document* document, ViewRequest* request, View* view, RequestNode* node) {
  if (!view) return engine::FinishDocumentOperation(document, kErrBadParameter);
  bool paged = false;
  std::vector<engine::PageEntry*> pages = PrinterPages(document, request, view, &paged);
  size_t from = 0;
  if (!paged) {
    const bool printer = view->kind == kViewPrinter && !(view->flags[0] & kViewProcessed);
    const Result r = ExecuteRun(document, request, view, node, false);
    if (!printer || r != kOk || !IsListed(view)) return r;
    // A source read for the first time indexes its pages as it goes: the first one is
    // printed, the rest of the range follows.
    (void)ClearViewDirty(view, kViewProcessed, 0);
    pages = PrinterPages(document, request, view, &paged);
    (void)SetViewDirty(view, kViewProcessed, 0);
    while (!pages.empty() && PageNumberOf(view, pages.front()) <= 0) pages.erase(pages.begin());
    if (pages.empty()) return r;
    PrepareNextPrinterPage(view);
    from = 1;
  }
  ImageHeader* src = document->srcHeader;
  engine::PageEntry* shown = from ? static_cast<engine::PageEntry*>(core::ListHead(src->pageIndex))
                                  : engine::CurrentPageEntry(src);
  if (pages.empty()) {
    // A range past the last page prints nothing.
    if (IsListed(view)) (void)DestroyView(view);
    return engine::FinishDocumentOperation(document, kOk);
  }
  Result r = kOk;
  for (size_t i = 0; i < pages.size(); ++i) {
    view->document = document;
    LoadViewPage(view, pages[i]);
    r = ExecuteRun(document, request, view, node, i + from > 0);
    if (r != kOk || !IsListed(view)) break;
    if (i + 1 < pages.size()) PrepareNextPrinterPage(view);
  }
  // The page shown before printing is the current one again.
  if (shown) {
    if (IsListed(view)) {
      LoadViewPage(view, shown);
    } else if (const ViewList* list = GetViewList()) {
      for (int i = 0; i < list->count; ++i) {
        if (list->order[i]->document != document) continue;
        LoadViewPage(list->order[i], shown);
        break;
      }
    }
  }
  return r;
}

void DeliverViewMessage(View* view, uint16_t message, uint16_t wParam, uint32_t lParam) {
  if (!view || view->kind != kViewWindow || !platform::IsWindow(view->windowHandle)) return;
  platform::SendMessage(view->windowHandle, message, wParam, static_cast<platform::LPARAM>(lParam));
}

}  // namespace

bool IsPrintedPage(int32_t page, int32_t first, int32_t last) {
  return first <= 0 || (page >= first && page <= std::max(first, last));
}

Result ExecuteViewRequest(Document* document, ViewRequest* request, View* view) {
  RequestQueue* queue = engine::GetRequestQueue();
  if (!queue) return ExecuteOne(document, request, view, nullptr);
  if (engine::TestQueueFlags(queue, engine::kQueueRunAtOnce)) {
    engine::ClearQueueFlags(queue, engine::kQueueRunAtOnce);
    return ExecuteOne(document, request, view, nullptr);
  }
  RequestNode* node = engine::CreateRequestNode(document, request, view);
  if (!node) return engine::FinishDocumentOperation(document, kErrOutOfMemory);
  (void)engine::EnqueueRequest(queue, node);
  if (engine::GetRunningRequest(queue)) return kOk;
  Result last = kOk;
  while (RequestNode* next = engine::TakeNextRequest(queue, engine::kRequestDrain)) {
    last = ExecuteOne(next->document, next->request, next->view, next);
    engine::FreeRequestNode(next);
    engine::SetCurrentRequest(queue, nullptr);
  }
  return last;
}

void UpdateViewSourceRect(View* view) {
  if (!view) return;
  const StageList* list = view->stageList;
  const StageItem* crop = list ? engine::FindStageItemByKind(list, engine::kStageCrop) : nullptr;
  const StageItem* size = list ? engine::FindStageItemByKind(list, engine::kStageSize) : nullptr;
  const StageItem* from = nullptr;
  if (crop && crop->state == engine::kStageActive) {
    from = crop;
  } else if (size && size->state == engine::kStageActive &&
             (size->flags & engine::kStageFixedRegion)) {
    from = size;
  }
  if (!from) {
    const VisibleWindow& v = view->visible;
    const auto x = static_cast<int32_t>(v.x0);
    const auto y = static_cast<int32_t>(v.y0);
    view->vectorExtent = {x, y, x + static_cast<int32_t>(v.w), y + static_cast<int32_t>(v.h)};
    return;
  }
  const StageRect& r = from->rect;
  view->vectorExtent = {r.left, r.top, r.right, r.bottom};
  view->source.originX = r.left;
  view->source.originY = r.top;
  view->source.width = r.right - r.left;
  view->source.height = r.bottom - r.top;
  if (Document* doc = view->document) {
    doc->originX = r.left;
    doc->originY = r.top;
    doc->width = r.right - r.left;
    doc->height = r.bottom - r.top;
  }
  view->visible = {double(r.left), double(r.top), double(r.right - r.left),
                   double(r.bottom - r.top)};
}

int DropViewSizeStage(View* view) {
  if (!view || !view->stageList) return 1;
  const char* cproc = view->stageList->current.colourProcessor;
  if (std::strncmp(cproc, "DITH", 4) == 0 || std::strncmp(cproc, "DIFF", 4) == 0) return 0;
  StageItem* size = engine::FindStageItemByKind(view->stageList, engine::kStageSize);
  if (size) engine::RemoveStageItem(view->stageList, size);
  // The bands now have the picture's size: the device rectangle becomes the picture's
  // rectangle they are walked in, and the printer's rectangle is where the printer
  // stretches them to.
  if (view->kind == kViewPrinter && view->printSource.right != 0) {
    std::swap(view->device, view->printSource);
    if (StageItem* area = engine::FindStageItemByKind(view->stageList, engine::kStageViewArea)) {
      const StageRect rect = ToStageRect(view->device);
      engine::SetStageItemRect(area, &rect);
    }
  }
  return 1;
}

void FillExecutorHostServices(engine::HostServices& host) {
  host.executeViewRequest = ExecuteViewRequest;
  host.deliverViewMessage = DeliverViewMessage;
}

}  // namespace krpls::view
