#include "engine/request_queue.h"

#include <algorithm>
#include <cstring>

#include "core/list.h"
#include "core/memory.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"

namespace krpls::engine {
namespace {

bool IsRealNode(const RequestNode* node) {
  return node != nullptr && node != RunningWithoutNode();
}

bool IsWindowMessage(uint16_t kind) {
  return kind > 100;
}

uint16_t KindOf(const RequestNode* node) {
  return node->request ? node->request->kind : 0;
}

// Unlinks a queued node and releases it.
void DropNode(RequestQueue* queue, RequestNode* node) {
  (void)core::ListUnlink(queue->list, node);
  FreeRequestNode(node);
}

// Runs a document operation taken from the queue as the current request. The run-at-once
// flag tells the operation it is being run, not asked for; it is cleared afterwards in
// case the operation returned before looking at it.
void RunDocumentOperation(RequestQueue* queue, RequestNode* node) {
  RequestNode* previous = queue->runningNode;
  SetCurrentRequest(queue, node);
  SetQueueFlags(queue, kQueueRunAtOnce);
  ViewRequest* request = node->request;
  switch (request->kind) {
    case kRequestClose:
      (void)CloseDocument(node->document);
      break;
    case kRequestListRemove:
      (void)RemoveDocumentFromList(GetDocumentList(), node->document);
      break;
    case kRequestListAdd:
      (void)AddDocumentToList(GetDocumentList(), node->document);
      break;
    case kRequestOpen:
      // The open runs on the document the node holds; its outcome goes through
      // FinishDocumentOperation.
      (void)OpenDocument(&node->document, request->name, request->code, request->progress);
      break;
    case kRequestExport:
      (void)ExportDocument(node->document, request, request->name, request->code);
      break;
    default:
      break;
  }
  ClearQueueFlags(queue, kQueueRunAtOnce);
  SetCurrentRequest(queue, previous);
}

void RunViewRequest(RequestQueue* queue, RequestNode* node) {
  SetQueueFlags(queue, kQueueRunAtOnce);
  (void)GetHostServices().executeViewRequest(node->document, node->request, node->view);
  ClearQueueFlags(queue, kQueueRunAtOnce);
}

bool IsEmptyRect(const RequestRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

bool SameRect(const RequestRect& a, const RequestRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The smallest rectangle holding both; an empty one adds nothing.
RequestRect UnionRect(const RequestRect& a, const RequestRect& b) {
  if (IsEmptyRect(a)) return IsEmptyRect(b) ? RequestRect{} : b;
  if (IsEmptyRect(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The newer request supersedes the running one: the running one is asked to stop and
// the new one runs next.
Result CancelAndPutFirst(RequestQueue* queue, RequestNode* node) {
  GetHostServices().cancelRunningOperation();
  (void)core::ListPrepend(queue->list, node);
  return kOk;
}

// Rules for a request that meets a running one: true when the node was taken care of.
bool SupersedeRunning(RequestQueue* queue, RequestNode* node) {
  RequestNode* running = queue->runningNode;
  if (!IsRealNode(running)) return false;
  const HostServices& host = GetHostServices();
  const uint16_t kind = KindOf(node);
  const uint16_t runningKind = KindOf(running);
  // A re-render never cancels another: both must map their colours. Document
  // operations never supersede each other: a second open or export is work of its own.
  if (!host.cancelRequested() && running->view == node->view && runningKind == kind &&
      kind != kRequestRerender && kind <= kRequestResize) {
    if (kind != kRequestRedraw) {
      (void)CancelAndPutFirst(queue, node);
      return true;
    }
    const RequestRect& drawing = running->request->rect;
    const RequestRect u = UnionRect(drawing, node->request->rect);
    if (!IsEmptyRect(u) && SameRect(u, drawing)) {
      FreeRequestNode(node);  // the running redraw covers it
      return true;
    }
    if (!IsEmptyRect(u)) node->request->rect = u;
    (void)CancelAndPutFirst(queue, node);
    return true;
  }
  if (!running->view || running->view != node->view) return false;
  if ((kind == kRequestWindowSize || kind == kRequestWindowMove) &&
      (runningKind == kRequestRedraw || runningKind == kRequestScrollTo ||
       runningKind == kRequestCenter)) {
    (void)CancelAndPutFirst(queue, node);
    return true;
  }
  if (kind == kRequestWindowClose) {
    DropRequestsOfView(queue, node->view);
    (void)CancelAndPutFirst(queue, node);
    queue->cancelledNode = running;
    return true;
  }
  // While the view's first processing runs, a change waits for it.
  if (kind >= kRequestZoomRect && kind <= kRequestUndo && host.viewProcessed(node->view)) {
    (void)CancelAndPutFirst(queue, node);
    return true;
  }
  return false;
}

// Folds the requests of node's view queued right behind it into node, and returns the
// node to execute.
RequestNode* MergeFollowing(RequestQueue* queue, RequestNode* node) {
  const HostServices& host = GetHostServices();
  auto* next = static_cast<RequestNode*>(core::ListHead(queue->list));
  while (next) {
    auto* after = static_cast<RequestNode*>(core::ListNext(next));
    if (next->view != node->view) break;
    const uint16_t kind = KindOf(node);
    const uint16_t nextKind = KindOf(next);
    if (kind == kRequestRedraw &&
        (nextKind == kRequestScrollTo || nextKind == kRequestUndoAll || nextKind == kRequestUndo)) {
      // The scroll or undo redraws everything anyway.
      FreeRequestNode(node);
      return static_cast<RequestNode*>(core::ListPopHead(queue->list));
    }
    if (nextKind == kRequestScrollTo) {
      if (kind != kRequestScrollTo) break;
      int32_t originX = 0;
      int32_t originY = 0;
      host.viewScrollOrigin(node->view, &originX, &originY);
      const int32_t dx = next->request->rect.left - originX;
      const int32_t dy = next->request->rect.top - originY;
      RequestRect& r = node->request->rect;
      r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
      DropNode(queue, next);
    } else if (nextKind == kRequestUndoAll || nextKind == kRequestRerender) {
      if (kind == nextKind) DropNode(queue, next);
    } else if (nextKind == kRequestUndo) {
      if (kind != kRequestUndo) break;
      // One step now; node then performs the second.
      host.undoViewStep(node->view);
      DropNode(queue, next);
    } else if (nextKind == kRequestRedraw) {
      if (kind == kRequestRedraw) {
        const RequestRect u = UnionRect(node->request->rect, next->request->rect);
        if (!IsEmptyRect(u)) node->request->rect = u;
      }
      DropNode(queue, next);
    }
    next = after;
  }
  return node;
}

// The head node when it is of kind, unlinked.
RequestNode* TakeHeadOfKind(RequestQueue* queue, uint16_t kind) {
  if (!queue) return nullptr;
  auto* head = static_cast<RequestNode*>(core::ListHead(queue->list));
  if (!head || KindOf(head) != kind) return nullptr;
  (void)core::ListUnlink(queue->list, head);
  return head;
}

void DeliverWindowMessage(RequestQueue* queue, RequestNode* node) {
  const ViewRequest* request = node->request;
  if (request->kind == kRequestWindowClose) DropRequestsOfView(queue, node->view);
  GetHostServices().deliverViewMessage(node->view, request->message, request->wParam,
                                       request->lParam);
}

}  // namespace

// --- Names ---

NameWithStream* MakeNameWithStream(const char* name, core::Stream* stream) {
  size_t nameBytes = name ? std::strlen(name) + 1 : 0;
  auto* record = static_cast<NameWithStream*>(core::MemAlloc(sizeof(NameWithStream) + nameBytes));
  if (!record) return nullptr;
  record->stream = stream;
  if (name) {
    char* copy = reinterpret_cast<char*>(record + 1);
    std::memcpy(copy, name, nameBytes);
    record->name = copy;
  }
  return record;
}

Result CopyNameWithStream(const NameWithStream* source, NameWithStream** out) {
  *out = nullptr;
  if (!source) return kOk;
  *out = MakeNameWithStream(source->name, source->stream);
  return *out ? kOk : kErrOutOfMemory;
}

void FreeNameWithStream(NameWithStream* record) {
  if (record) (void)core::MemFree(record);
}

const char* ResolveNameAndStream(const NameWithStream* record, core::Stream** stream) {
  if (stream) *stream = record ? record->stream : nullptr;
  return record ? record->name : nullptr;
}

// --- Requests ---

Result AllocRequest(ViewRequest** out, uint16_t tag) {
  *out = static_cast<ViewRequest*>(core::MemAlloc(sizeof(ViewRequest)));
  if (!*out) return kErrOutOfMemory;
  (*out)->tag = tag;
  return kOk;
}

void FreeRequest(ViewRequest* request) {
  if (!request) return;
  FreeNameWithStream(request->name);
  (void)core::MemFree(request);
}


namespace {

bool Settable(const ViewRequest* request) {
  return request && request->tag == kViewRequestTag;
}

void SetKindAndTags(ViewRequest* request, uint16_t kind, core::TagList* tags) {
  if (!Settable(request)) return;
  request->kind = kind;
  request->tags = tags;
}

void SetKindAndRect(ViewRequest* request, uint16_t kind, const RequestRect& rect) {
  if (!Settable(request)) return;
  request->kind = kind;
  request->rect = rect;
}

void SetKindOnly(ViewRequest* request, uint16_t kind) {
  if (Settable(request)) request->kind = kind;
}

}  // namespace

void SetRequestSettings(ViewRequest* request, core::TagList* tags) {
  SetKindAndTags(request, kRequestOptions, tags);
}

void SetRequestResize(ViewRequest* request, core::TagList* tags) {
  SetKindAndTags(request, kRequestResize, tags);
}

void SetRequestReopen(ViewRequest* request, core::TagList* tags) {
  SetKindAndTags(request, kRequestReopen, tags);
}

void SetRequestZoomRect(ViewRequest* request, const RequestRect& rect) {
  SetKindAndRect(request, kRequestZoomRect, rect);
}

void SetRequestScrollTo(ViewRequest* request, const RequestRect& rect) {
  SetKindAndRect(request, kRequestScrollTo, rect);
}

void SetRequestSelect(ViewRequest* request, const RequestRect& rect) {
  SetKindAndRect(request, kRequestSelect, rect);
}

void SetRequestRedrawRect(ViewRequest* request, const RequestRect& rect) {
  SetKindAndRect(request, kRequestRedraw, rect);
}

void SetRequestVisibleRect(ViewRequest* request, const RequestRect& rect) {
  SetKindAndRect(request, kRequestVisibleRect, rect);
}

void SetRequestZoomFactor(ViewRequest* request, float factor) {
  if (!Settable(request)) return;
  request->kind = kRequestZoomFactor;
  request->factor = factor;
}

void SetRequestCenter(ViewRequest* request, const RequestPoint& point) {
  if (!Settable(request)) return;
  request->kind = kRequestCenter;
  request->point = point;
}

void SetRequestUndoAll(ViewRequest* request) {
  SetKindOnly(request, kRequestUndoAll);
}

void SetRequestUndo(ViewRequest* request) {
  SetKindOnly(request, kRequestUndo);
}

void SetRequestPageStage(ViewRequest* request) {
  SetKindOnly(request, kRequestPageStage);
}

void SetRequestRerender(ViewRequest* request) {
  if (!Settable(request)) return;
  request->kind = kRequestRerender;
  request->rect.right = 0;
}

void SetRequestMessage(ViewRequest* request, uint16_t message, uint16_t wParam, uint32_t lParam) {
  if (!request || request->tag != kViewRequestTag) return;
  switch (message) {
    case kMsgMove:
      request->kind = kRequestWindowMove;
      break;
    case kMsgSize:
      request->kind = kRequestWindowSize;
      break;
    case kMsgClose:
      request->kind = kRequestWindowClose;
      break;
    case kMsgMdiActivate:
      request->kind = kRequestWindowActivate;
      break;
    case kMsgCommand:
      request->kind = kRequestWindowCommand;
      break;
    case kRequestFrameClose:
    case kRequestShutdown:
      request->kind = message;
      break;
    default:
      break;
  }
  request->message = message;
  request->wParam = wParam;
  request->lParam = lParam;
}

Result SetRequestCode(ViewRequest* request, const char* code) {
  std::memset(request->code, 0, sizeof request->code);
  if (!code) return kOk;
  size_t length = std::strlen(code);
  if (length >= sizeof request->code) return kErrSourceTypeUnsupported;
  std::memcpy(request->code, code, length);
  return kOk;
}

// --- Nodes ---

RequestNode* CreateRequestNode(Document* document, const ViewRequest* request, view::View* view) {
  auto* node = static_cast<RequestNode*>(core::ListNewNode(sizeof(RequestNode)));
  if (!node) return nullptr;
  ViewRequest* copy = nullptr;
  if (AllocRequest(&copy, kViewRequestTag) != kOk) {
    (void)core::ListFreeNode(node);
    return nullptr;
  }
  if (request) {
    *copy = *request;
    copy->name = nullptr;
    if (CopyNameWithStream(request->name, &copy->name) != kOk) {
      FreeRequest(copy);
      (void)core::ListFreeNode(node);
      return nullptr;
    }
  }
  node->document = document;
  node->view = view;
  node->request = copy;
  return node;
}

void FreeRequestNode(RequestNode* node) {
  if (!IsRealNode(node)) return;
  if (KindOf(node) == kRequestOpen) {
    RequestQueue* queue = GetRequestQueue();
    if (queue && queue->pendingOpens > 0) --queue->pendingOpens;
  }
  FreeRequest(node->request);
  (void)core::ListFreeNode(node);
}

// --- The queue ---

RequestQueue* CreateRequestQueue() {
  auto* queue = static_cast<RequestQueue*>(core::MemAlloc(sizeof(RequestQueue)));
  if (!queue) return nullptr;
  queue->list = core::ListCreate();
  if (!queue->list) {
    (void)core::MemFree(queue);
    return nullptr;
  }
  queue->flags = kQueueInitialFlags;
  return queue;
}

void FreeRequestQueue(RequestQueue* queue) {
  if (!queue) return;
  DropRequestsOfView(queue, nullptr);
  FreeRequestNode(queue->parkedNode);
  (void)core::ListDestroy(queue->list);
  (void)core::MemFree(queue);
}

Result EnqueueRequest(RequestQueue* queue, RequestNode* node) {
  if (!queue) {
    FreeRequestNode(node);
    return kErrInvalidList;
  }
  if (!IsRealNode(node)) return kOk;
  const uint16_t kind = KindOf(node);
  RequestNode* running = queue->runningNode;

  // While held, one node waits in the parking slot; a node parked earlier never runs.
  if (queue->flags & kQueueHeld) {
    FreeRequestNode(queue->parkedNode);
    queue->parkedNode = node;
    return kOk;
  }
  if (kind == kRequestWindowClose && running) queue->recordedClose = running;

  // A frame close or a shutdown supersedes everything: the running operation is asked
  // to stop, the queue is emptied and held until the close has been delivered.
  if (kind == kRequestFrameClose || kind == kRequestShutdown) {
    GetHostServices().cancelRunningOperation();
    DropRequestsOfView(queue, nullptr);
    (void)core::ListPrepend(queue->list, node);
    if (IsRealNode(running)) {
      queue->closingDocument = running->document;
      queue->cancelledNode = running;
    }
    queue->flags |= kQueueHeld;
    queue->flags |= kind == kRequestFrameClose ? kQueueFrameCloseQueued : kQueueShutdownQueued;
    return kOk;
  }
  if (queue->closingDocument && node->document == queue->closingDocument) {
    FreeRequestNode(node);
    return kOk;
  }
  // What is asked for the document being opened runs right after the open.
  if (queue->openingDocument && node->document == queue->openingDocument) {
    (void)core::ListPrepend(queue->list, node);
    return kOk;
  }
  if (SupersedeRunning(queue, node)) return kOk;
  (void)core::ListAppend(queue->list, node);
  return kOk;
}

RequestNode* TakeNextRequest(RequestQueue* queue, uint16_t kind) {
  if (!queue) return nullptr;
  if ((queue->flags & kQueueHeld) && !(queue->flags & kQueueFrameCloseQueued)) {
    RequestNode* parked = queue->parkedNode;
    queue->parkedNode = nullptr;
    return parked;
  }
  while (auto* node = static_cast<RequestNode*>(core::ListPopHead(queue->list))) {
    const uint16_t nodeKind = KindOf(node);
    if (nodeKind == kRequestFrameClose) {
      queue->runningNode = nullptr;
      GetHostServices().postFrameClose(node->request->wParam, node->request->lParam);
      FreeRequestNode(node);
      return nullptr;
    }
    if (IsWindowMessage(nodeKind)) {
      DeliverWindowMessage(queue, node);
      FreeRequestNode(node);
      continue;
    }
    if (kind != kRequestDrain && nodeKind == kind) return node;
    if (nodeKind >= kRequestExport && nodeKind <= kRequestOpen) {
      RunDocumentOperation(queue, node);
      FreeRequestNode(node);
      continue;
    }
    // A view request: drain hands it to the caller to execute; asked for another kind,
    // it runs now.
    if (kind == kRequestDrain) return MergeFollowing(queue, node);
    RunViewRequest(queue, node);
    FreeRequestNode(node);
  }
  return nullptr;
}

void DropRequestsOfView(RequestQueue* queue, const view::View* view) {
  if (!queue) return;
  auto* node = static_cast<RequestNode*>(core::ListHead(queue->list));
  while (node) {
    auto* next = static_cast<RequestNode*>(core::ListNext(node));
    if (!view || node->view == view) DropNode(queue, node);
    node = next;
  }
}

RequestNode* TakeQueuedExport(RequestQueue* queue) {
  return TakeHeadOfKind(queue, kRequestExport);
}

RequestNode* TakeQueuedClose(RequestQueue* queue) {
  return TakeHeadOfKind(queue, kRequestClose);
}

void DispatchRequest(RequestQueue* queue) {
  if (!queue || !IsRealNode(queue->runningNode)) return;
  RequestNode* running = queue->runningNode;
  if (KindOf(running) == kRequestExport ||
      (running->view && !GetHostServices().viewProcessed(running->view)))
    queue->cancelledNode = running;
}

RequestNode* GetRunningRequest(const RequestQueue* queue) {
  if (!queue || (queue->flags & kQueueHeld)) return nullptr;
  return queue->runningNode;
}

void SetCurrentRequest(RequestQueue* queue, RequestNode* node) {
  if (!queue) return;
  queue->runningNode = node;
  queue->openingDocument =
      IsRealNode(node) && KindOf(node) == kRequestOpen ? node->document : nullptr;
}

void SetQueueFlags(RequestQueue* queue, uint16_t bits) {
  if (!queue) return;
  queue->flags |= bits;
  if (bits & kQueueBusy) queue->busy = 1;
}

void ClearQueueFlags(RequestQueue* queue, uint16_t bits) {
  if (!queue) return;
  queue->flags &= static_cast<uint16_t>(~bits);
  if (bits & kQueueBusy) queue->busy = 0;
}

uint16_t TestQueueFlags(const RequestQueue* queue, uint16_t bits) {
  if (!queue) return 0;
  auto result = static_cast<uint16_t>(queue->flags & bits & ~kQueueAskRunning);
  if ((bits & kQueueAskRunning) && GetRunningRequest(queue)) result |= kQueueAskRunning;
  return result;
}

void SetGlobalQueueFlags(uint16_t bits) {
  SetQueueFlags(GetRequestQueue(), bits);
}

void ClearGlobalQueueFlags(uint16_t bits) {
  ClearQueueFlags(GetRequestQueue(), bits);
}

uint16_t TestGlobalQueueFlags(uint16_t bits) {
  return TestQueueFlags(GetRequestQueue(), bits);
}

RequestQueue* GetRequestQueue() {
  return GetHostServices().requestQueue;
}

void RecordFailedOpen(RequestQueue* queue, Document* document) {
  if (queue) queue->failedOpenDocument = document;
}

bool IsFailedOpen(const RequestQueue* queue, const Document* document) {
  return queue && document && queue->failedOpenDocument == document;
}

void ForgetDocument(RequestQueue* queue, const Document* document) {
  if (!queue || !document) return;
  auto* node = static_cast<RequestNode*>(core::ListHead(queue->list));
  while (node) {
    auto* next = static_cast<RequestNode*>(core::ListNext(node));
    if (node->document == document) DropNode(queue, node);
    node = next;
  }
  if (queue->parkedNode && queue->parkedNode->document == document) {
    FreeRequestNode(queue->parkedNode);
    queue->parkedNode = nullptr;
  }
  if (queue->failedOpenDocument == document) queue->failedOpenDocument = nullptr;
  if (queue->openingDocument == document) queue->openingDocument = nullptr;
  if (queue->closingDocument == document) queue->closingDocument = nullptr;
}

}  // namespace krpls::engine
