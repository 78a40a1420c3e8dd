// The first run of a new view: its destination header, driver and stage list, what it
// takes of the active view, its first layout and stages, and its image window.
#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/app_state.h"
#include "view/gdi_output.h"
#include "view/image_window.h"
#include "view/view.h"
#include "view/view_executor.h"
#include "view/view_run.h"
#include "view/window_size.h"

namespace krpls::view::detail {

namespace {

// A copy of the document's page header for the view; what the copy would share and
// free with the page stays the page's.
ImageHeader* NewDestinationHeader(const Document* document) {
  ImageHeader* header = engine::CloneImageHeaderUnowned(document->pageHeader);
  if (!header) return nullptr;
  header->stream = nullptr;
  header->auxBlock = nullptr;
  header->filterState = nullptr;
  header->pageFiles = nullptr;
  header->declaredOps = nullptr;
  return header;
}

}  // namespace

// The view shows the document's current page.
void ViewRun::TakePageGeometry() {
  Document* doc = document_;
  view_->documentPage = {doc->originX, doc->originY, doc->originX + doc->width,
                         doc->originY + doc->height};
  view_->document = doc;
  view_->pageX = doc->originX;
  view_->pageY = doc->originY;
  view_->pageWidth = doc->width;
  view_->pageHeight = doc->height;
  view_->documentWidth = static_cast<uint32_t>(doc->width);
  view_->documentHeight = static_cast<uint32_t>(doc->height);
  // An export of the shown picture starts from the whole page.
  view_->source.originX = doc->originX;
  view_->source.originY = doc->originY;
  view_->source.width = doc->width;
  view_->source.height = doc->height;
  if (laterPage_ && view_->stageList && view_->stageList->count > 0)
    view_->stageList->items[0]->rect = PageRect(view_);
  KeepFloatGeometry();
}

// A source with float geometry: the view keeps its blocks, which each run gives back to
// the source.
void ViewRun::KeepFloatGeometry() {
  const ImageHeader* src = document_->srcHeader;
  if (!(src->flags & engine::kHeaderFloatGeometry)) return;
  view_->source.floatOrigin = src->floatOrigin;
  view_->source.floatExtent = src->floatExtent;
}

Result ViewRun::FirstSetUp() {
  Document* doc = document_;
  const bool clone = (view_->flags[0] & kViewClone) != 0;
  if (clone) {
    TakeClonedPageGeometry();
  } else {
    TakePageGeometry();
  }
  if (doc->width <= 0 || doc->height <= 0 || view_->pageWidth <= 0 || view_->pageHeight <= 0)
    return kErrSourceCorrupt;
  // A clone brings the options of the view it copies on a header of its own.
  ImageHeader* cloned = clone ? view_->destination : nullptr;
  ImageHeader* header = NewDestinationHeader(doc);
  if (!header) return kErrOutOfMemory;
  view_->destination = header;
  if (request_ && request_->kind == engine::kRequestOptions && request_->tags &&
      request_->tags != doc->tags && !cloned) {
    header->tags = request_->tags;
  } else {
    header->tags = core::PushTagOverrideList(doc->tags);
    if (!header->tags) {
      if (cloned) engine::DestroyImageHeader(cloned);
      return kErrOutOfMemory;
    }
    view_->flags[1] |= kViewHighOwnOptions;
  }
  if (cloned) {
    if (cloned->tags) {
      core::SwapTagEntries(header->tags, cloned->tags);
      (void)core::DestroyTagList(cloned->tags);
      cloned->tags = nullptr;
    }
    engine::DestroyImageHeader(cloned);
  }
  if (core::TagList* settings = engine::GetHostServices().settings) {
    core::SetTagOverrideList(settings, header->tags);
  }
  // The view owns its driver record; the stores go with it.
  auto* driver = static_cast<engine::FilterDriver*>(core::MemAlloc(sizeof(engine::FilterDriver)));
  if (!driver) return kErrOutOfMemory;
  *driver = engine::FilterDriver{};
  view_->outputDriver = driver;
  view_->ownOutputDriver = driver;
  ImageHeader* src = doc->srcHeader;
  const bool vectorPage = doc->kind != engine::kDocumentRaster;
  // A printer view's bands are its own: the printed size is not the picture's.
  const bool ownStore = vectorPage || view_->kind == kViewPrinter;
  if (!ownStore && (std::strncmp(src->tag, engine::kCaptureCode, 3) == 0 || src->done)) {
    header->opFile = src->opFile;
  } else {
    const bool debug = doc->tags && core::GetTag(doc->tags, engine::kOptionDebug);
    const uint16_t flags =
        debug ? core::kOpFileMemory | core::kOpFileKeepTemp : core::kOpFileMemory;
    if (Result r = core::OpFileOpen(&header->opFile, flags)) return r;
  }
  const char* writer = vectorPage ? kGdiOutputTag : "BLT";
  if (Result r = engine::FindWriterForTag(writer, header->tags, driver)) return r;
  GetAppState()->destTag = writer;
  std::memcpy(header->tag, engine::kScreenViewTag, 4);
  // The view's list starts with a copy of the document's source stage.
  const StageItem* source = engine::FindStageItemByKind(doc->stageList, engine::kStageSource);
  if (!source) return kErrOpenSource;
  view_->stageList = engine::CreateStageList(1, doc->progress);
  if (!view_->stageList) return kErrOutOfMemory;
  // The ends are set at once: a list freed after a failed set-up must leave the
  // document's source header alone.
  engine::SetStageListEnds(view_->stageList, src, header);
  StageItem* first = view_->stageList->items[0];
  *first = *source;
  if (doc->flags & engine::kDocumentSourceRead) {
    engine::InitStageItemHeader(first, 0, src);
  } else {
    engine::InitStageItemHeader(first, kWindowStageMode, src);
  }
  // Vector pages pass the pipeline into the view's own OpFile, which the driver draws.
  if (vectorPage &&
      !AddReadyItem(view_->stageList, kWindowStageMode, engine::kStageStore, nullptr, PageRect(view_),
                    nullptr)) {
    return kErrOutOfMemory;
  }
  CopyActiveSettings(doc);
  if (sharing_) {
    view_->stageList->current = sharedFrom_->stageList->applied;
    view_->stageList->applied = sharedFrom_->stageList->applied;
    view_->pageX = sharedFrom_->pageX;
    view_->pageY = sharedFrom_->pageY;
    view_->pageWidth = sharedFrom_->pageWidth;
    view_->pageHeight = sharedFrom_->pageHeight;
  }
  return kOk;
}

// A clone shows the page as the view it copies shows it: the page origin and size
// stay the copied view's.
void ViewRun::TakeClonedPageGeometry() {
  Document* doc = document_;
  view_->documentPage = {doc->originX, doc->originY, doc->originX + doc->width,
                         doc->originY + doc->height};
  view_->document = doc;
}

// What the new view takes of the active view's settings: a view of a document some view
// has read gets the active view's selection when that view shows the same document; a
// clone of another document gets the active view's settings whole. No crop stage is made
// for a copied crop: a raster view's size stage picks the part from the whole picture, a
// vector view's visible window picks it from the items of the whole page.
void ViewRun::CopyActiveSettings(const Document* doc) {
  const View* active = GetActiveView();
  if (!active || active == view_ || !active->stageList) return;
  engine::ProcessingSettings& current = view_->stageList->current;
  const engine::ProcessingSettings& from = active->stageList->current;
  if (doc->flags & engine::kDocumentSourceRead) {
    if (active->document != doc) return;
    current.selectionPending = from.selectionPending;
    current.selectionRect = from.selectionRect;
    current.cropActive = from.cropActive;
    current.cropRect = from.cropRect;
    view_->stageList->floatCrop = active->stageList->floatCrop;
  } else if (view_->flags[0] & kViewClone) {
    current = from;
    view_->stageList->applied = active->stageList->applied;
  } else {
    return;
  }
  clonedSelection_ = (view_->flags[0] & kViewClone) && doc->kind != engine::kDocumentRaster &&
                     (current.cropActive || current.selectionPending);
}

Result ViewRun::FirstProcessing() {
  ImageHeader* src = document_->srcHeader;
  ImageHeader* header = view_->destination;
  KeepUnturnedSource();
  if (Result r = engine::ResolveOutputGeometry(src, header)) return r;
  if (!view_->title && !BuildViewTitle(view_)) return kErrOutOfMemory;
  view_->create.title = view_->title;
  view_->flags[0] &= static_cast<uint16_t>(~kViewWindowActive);
  platform::RECT bounds{};
  GetViewBounds(view_, &bounds);
  RasterWindowSizeInput in{};
  in.sourceWidth = src->width;
  in.sourceHeight = src->height;
  in.headerWidth = header->width;
  in.headerHeight = header->height;
  in.maxWidth = bounds.right - view_->create.cx - bounds.left;
  in.maxHeight = bounds.bottom - view_->create.cy - bounds.top;
  in.frameWidth = view_->create.cx;
  in.frameHeight = view_->create.cy;
  in.scaleToWindow = scaleToWindow_;
  in.pageInWidth = pageInWidth_;
  in.powerOfTwoZoom = view_->powerOfTwoZoom != 0;
  RasterWindowSize size{};
  if (Result r =
          ComputeRasterWindowSize(in, platform::GetSystemMetrics(platform::SM_CXVSCROLL),
                                  platform::GetSystemMetrics(platform::SM_CYHSCROLL), &size)) {
    return r;
  }
  if (clonedSelection_) SizeForClonedSelection(&size);
  if (Result r = SizeVectorWindow(in, &size)) return r;
  header->width = size.headerWidth;
  header->height = size.headerHeight;
  view_->flags[0] &= static_cast<uint16_t>(~(kViewHorzBar | kViewVertBar));
  if (size.horizontalBar) view_->flags[0] |= kViewHorzBar;
  if (size.verticalBar) view_->flags[0] |= kViewVertBar;
  if (view_->kind == kViewFullScreen) {
    FullScreenSetUp(size);
  } else if (view_->kind == kViewPrinter) {
    if (Result r = PrinterSetUp()) return r;
  } else if (Result r = CreateImageWindow(size)) {
    return r;
  }
  // The visible window; a vector clone's stays the one it copied.
  const platform::RECT& d = view_->device;
  if (clonedSelection_) {
  } else if (pageInWidth_) {
    view_->visible.x0 = view_->pageX;
    view_->visible.y0 = view_->pageY;
    view_->visible.w = view_->pageWidth;
    const int dW = d.right - d.left;
    view_->visible.h = dW > 0 ? view_->visible.w * (d.bottom - d.top) / dW : view_->pageHeight;
  } else {
    view_->visible.x0 = view_->pageX;
    view_->visible.y0 = view_->pageY;
    view_->visible.w = (view_->flags[0] & kViewHorzBar) ? d.right : view_->pageWidth;
    view_->visible.h = (view_->flags[0] & kViewVertBar) ? d.bottom : view_->pageHeight;
  }
  ShowWholeVectorPage();
  if (view_->kind == kViewPrinter ||
      (view_->kind == kViewFullScreen && document_->kind == engine::kDocumentRaster))
    TurnDevicePage();
  (void)TurnWindowGeometry();
  // The stages of the first run.
  StageList* list = view_->stageList;
  header->originX = ClampI16(d.left);
  header->originY = ClampI16(d.top);
  header->width = d.right - d.left;
  header->height = d.bottom - d.top;
  KeepVectorPageHeight(size);
  const StageRect destinationRect{0, 0, ClampI16(header->width), ClampI16(header->height)};
  if (scaleToWindow_) {
    sourceRect_ = PageRect(view_);
  } else {
    platform::RECT image{};
    GetViewImageRectInt(view_, &image);
    sourceRect_ = ToStageRect(image);
  }
  // Only a size stage picks a part of the page away from its top left (a clone of a
  // cropped view); a colour stage passes the picture from its origin.
  const StageRect& whole = list->items[0]->rect;
  const bool fromOrigin = sourceRect_.left == whole.left && sourceRect_.top == whole.top;
  const uint16_t stageKind = SameSize(destinationRect, sourceRect_) && fromOrigin
                                 ? engine::kStageColour
                                 : engine::kStageSize;
  view_->visible = {double(sourceRect_.left), double(sourceRect_.top),
                    double(sourceRect_.right - sourceRect_.left),
                    double(sourceRect_.bottom - sourceRect_.top)};
  if (Result r = view_->outputDriver->open(src, header, view_->outputDriver)) return r;
  engine::SetStageListEnds(list, src, header);
  if (!AddReadyItem(list, kWindowStageMode, stageKind, nullptr, sourceRect_, nullptr) ||
      !AddReadyItem(list, kWindowStageMode, engine::kStageViewArea, view_->outputDriver,
                    destinationRect, nullptr)) {
    return kErrOutOfMemory;
  }
  (void)engine::SyncStagesWithOptions(list, &sourceRect_);
  // A view sharing the active one's turned page is at the rotation its options give.
  if (sharing_) list->current.rotation = RequestedRotation();
  if (view_->kind == kViewPrinter) KeepFastPrintStages();
  engine::LayoutStageRects(list);
  StageItem* sizeStage = engine::FindStageItemByKind(list, engine::kStageSize);
  if (sizeStage && list->count > 1 && SameRect(sizeStage->rect, list->items[0]->rect) &&
      SameRect(sizeStage->rect, list->items[list->count - 1]->rect)) {
    engine::RemoveStageItem(list, sizeStage);
    engine::LayoutStageRects(list);
  }
  ChainViewArea(view_);
  SaveClonedBase();
  if (showsPart_) LayOutVectorPart();
  list->owningView = view_;
  UpdateViewSourceRect(view_);
  return kOk;
}

// The state after the first processing is the base of the view's undo ring. A vector
// clone of a selection keeps the reference geometry of the view it copies: its items are
// laid out in the units of that view's whole page, which its visible window counts in.
void ViewRun::SaveClonedBase() {
  ViewUndoSlot& base = view_->undo->base;
  const VisibleWindow visible = base.visible;
  const platform::RECT device = base.device;
  const platform::RECT window = base.window;
  SaveViewUndoState(view_, -1);
  if (!clonedSelection_ || visible.w < 1 || visible.h < 1) return;
  base.visible = visible;
  base.device = device;
  base.window = window;
}

Result ViewRun::CreateImageWindow(const RasterWindowSize& size) {
  using namespace platform;
  ViewList* views = GetViewList();
  platform::MDICREATESTRUCT create{};
  create.szClass = view_->create.className ? view_->create.className : kViewWindowClass;
  create.szTitle = view_->title;
  create.hOwner = view_->create.instance;
  create.x = create.y = (views && views->count > 1) ? CW_USEDEFAULT : 0;
  create.cx = size.cx;
  create.cy = size.cy;
  if (TextScreenMode() && !pageInWidth_) {
    // Text screens show whole character cells: 80 columns by 25 rows.
    const int fx = 2 * GetSystemMetrics(SM_CXFRAME);
    const int fy = 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) - 1;
    create.cx = (create.cx - fx) / 80 * 80 + fx;
    create.cy = (create.cy - fy) / 25 * 25 + fy;
  }
  create.style = view_->create.style | WS_OVERLAPPEDWINDOW;
  if (size.horizontalBar) create.style |= WS_HSCROLL;
  if (size.verticalBar) create.style |= WS_VSCROLL;
  create.lParam = reinterpret_cast<LPARAM>(view_);
  const HWND client = Frame().mdiClientWindow;
  if (!IsWindow(client)) return kErrDestinationTypeUnsupported;
  const auto window =
      static_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&create)));
  if (!IsWindow(window)) return kErrOutOfMemory;
  focus_ = window;
  view_->windowHandle = window;
  // The bars take their room from the client area, as the window's style asks.
  if (view_->flags[0] & kViewVertBar) ShowScrollBar(window, SB_VERT, true);
  if (view_->flags[0] & kViewHorzBar) ShowScrollBar(window, SB_HORZ, true);
  // The size grew from the frame allowances; a window layer that draws less frame than
  // that would show a larger client area, so the window gives the difference back.
  RECT outer{};
  GetWindowRect(window, &outer);
  int frameW = 0;
  int frameH = 0;
  GetViewFrameSize(view_, &frameW, &frameH);
  const int extraX = view_->create.cx - frameW;
  const int extraY = view_->create.cy - frameH;
  if (extraX > 0 || extraY > 0) {
    ImageWindowRecord* record = GetImageWindowRecord(window);
    if (record) record->selfSizing = 1;
    MoveWindow(window, outer.left, outer.top, (outer.right - outer.left) - std::max(extraX, 0),
               (outer.bottom - outer.top) - std::max(extraY, 0), true);
    if (record) record->selfSizing = 0;
  }
  GetViewClientRect(view_, &view_->device);
  GetViewWindowRect(view_, &view_->window);
  view_->firstClient = view_->device;
  const int32_t clientWidth = view_->device.right - view_->device.left;
  view_->backgroundStrip = ClampI16(
      clientWidth > document_->srcHeader->width ? clientWidth - document_->srcHeader->width : 0);
  // A vector page is laid out for the client area: its units are not pixels.
  if (document_->kind != engine::kDocumentRaster) view_->backgroundStrip = 0;
  SetScrollRange(window, SB_VERT, view_->device.top, view_->device.bottom, true);
  SetScrollRange(window, SB_HORZ, view_->device.left, view_->device.right, true);
  SetViewScrollPositions(view_, true);
  return kOk;
}

}  // namespace krpls::view::detail
