// The executor's entry and the run of one request: the queue loop, a printer's pages,
// and the run that binds a view to its document and drives the plan. What the run sets
// up and lays out first is in view_first_run.cpp, view_device_setup.cpp, view_turn.cpp,
// view_vector_layout.cpp and view_requests.cpp.
#include "view/view_executor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_steps.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/app_state.h"
#include "view/frame_status.h"
#include "view/image_window.h"
#include "view/palette_manager.h"
#include "view/view.h"
#include "view/view_page.h"
#include "view/view_run.h"

namespace krpls::view {

namespace detail {

namespace {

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
