#include "engine/request_queue.h"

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

void SetRequestSettings(ViewRequest* request, core::TagList* tags) {
  if (!request || request->tag != kViewRequestTag) return;
  request->kind = kRequestOptions;
  request->tags = tags;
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
    if (kind == kRequestDrain) return node;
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
