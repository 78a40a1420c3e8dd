// The request queue: the single queue of document and view requests. The program runs
// on one thread, but long operations pump messages through their progress callback, so
// an open, close, list change or export (or a view change) can be asked for while
// another request runs. Such a request is queued and run afterwards, in order.
//
// The queue lives in the engine because the document operations queue themselves here;
// what only the view layer knows (running a view request, delivering a deferred window
// message, cancelling the running operation, posting the frame's close) is reached
// through HostServices. The queue itself is reached through HostServices().requestQueue;
// without a queue (the headless default) every operation runs at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {
struct List;
struct Stream;
struct TagList;
}  // namespace krpls::core

namespace krpls::view {
struct View;
}  // namespace krpls::view

namespace krpls::engine {

struct ConversionStatus;
struct Document;

using ProgressFn = int (*)(ConversionStatus* status);

// --- Names that may carry a stream ---

// A file name, or an open stream the caller supplies together with the name it stands
// for. The engine never closes a caller's stream. On the stack it is a view of the
// caller's strings; MakeNameWithStream makes an owned copy in one block.
struct NameWithStream {
  core::Stream* stream;  // NULL for a plain path
  const char* name;      // NUL-terminated; NULL for an internal source
};

// One MemAlloc block holding the record and a copy of name (NULL stays NULL), or NULL
// when memory is short. Freed with FreeNameWithStream.
[[nodiscard]] NameWithStream* MakeNameWithStream(const char* name, core::Stream* stream);
// A copy of the whole record (NULL gives NULL with *out NULL and 0). 0 or -1006.
[[nodiscard]] Result CopyNameWithStream(const NameWithStream* source, NameWithStream** out);
void FreeNameWithStream(NameWithStream* record);
// The name, with *stream set to the caller's stream or NULL; NULL record gives NULL.
[[nodiscard]] const char* ResolveNameAndStream(const NameWithStream* record, core::Stream** stream);

// --- Requests ---

inline constexpr uint16_t kViewRequestTag = 140;

// Request kinds. 1 to 13 are view changes, 14 to 18 document operations, above 100
// window messages that must wait until the running request ends.
inline constexpr uint16_t kRequestOptions = 1;
inline constexpr uint16_t kRequestZoomRect = 2;
inline constexpr uint16_t kRequestZoomFactor = 3;
inline constexpr uint16_t kRequestCenter = 4;
inline constexpr uint16_t kRequestScrollTo = 5;
inline constexpr uint16_t kRequestUndoAll = 6;
inline constexpr uint16_t kRequestUndo = 7;
inline constexpr uint16_t kRequestSelect = 8;
inline constexpr uint16_t kRequestRedraw = 9;
inline constexpr uint16_t kRequestRerender = 10;
inline constexpr uint16_t kRequestVisibleRect = 11;
inline constexpr uint16_t kRequestPageStage = 12;
inline constexpr uint16_t kRequestResize = 13;
inline constexpr uint16_t kRequestExport = 14;
inline constexpr uint16_t kRequestClose = 15;
inline constexpr uint16_t kRequestListRemove = 16;
inline constexpr uint16_t kRequestListAdd = 17;
inline constexpr uint16_t kRequestOpen = 18;
inline constexpr uint16_t kRequestDrain = 19;  // only as TakeNextRequest's kind
inline constexpr uint16_t kRequestFrameClose = 20;
inline constexpr uint16_t kRequestReopen = 22;
inline constexpr uint16_t kRequestShutdown = 23;
inline constexpr uint16_t kRequestWindowSize = 101;
inline constexpr uint16_t kRequestWindowActivate = 102;
inline constexpr uint16_t kRequestWindowClose = 103;
inline constexpr uint16_t kRequestWindowMove = 104;
inline constexpr uint16_t kRequestWindowCommand = 273;

// Window messages that SetRequestMessage turns into kinds.
inline constexpr uint16_t kMsgMove = 0x0003;
inline constexpr uint16_t kMsgSize = 0x0005;
inline constexpr uint16_t kMsgClose = 0x0010;
inline constexpr uint16_t kMsgMdiActivate = 0x0222;
inline constexpr uint16_t kMsgCommand = 0x0111;

// Logical units (device pixels for raster pages, image units for vector pages), or
// device units for redraws.
struct RequestRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct RequestPoint {
  int32_t x;
  int32_t y;
};

// Allocated zeroed; trivially copyable, so a node takes a byte copy (and its own copy
// of the owned name).
struct ViewRequest {
  uint16_t tag;  // kViewRequestTag; setters leave other records alone
  uint16_t kind;
  core::TagList* tags;   // kinds 1, 13, 14, 22: the option list, not owned
  NameWithStream* name;  // kinds 14, 18: owned
  char code[13];         // kinds 14, 18: the format code
  ProgressFn progress;   // kind 18
  uint16_t message;      // deferred messages (20, 23, above 100)
  uint16_t wParam;
  uint32_t lParam;
  RequestRect rect;      // kinds 2, 5, 8, 9, 10, 11
  RequestPoint point;    // kind 4
  float factor;          // kind 3
};

// A zeroed request carrying tag in *out. 0, or -1006 (then *out is NULL).
[[nodiscard]] Result AllocRequest(ViewRequest** out, uint16_t tag);
// Frees the owned name and the request; NULL is ignored.
void FreeRequest(ViewRequest* request);
// Kind 1 with the option list. Every setter leaves a record without the request tag
// alone.
void SetRequestSettings(ViewRequest* request, core::TagList* tags);
// Kinds 13 (options with the size stages rebuilt) and 22 with the option list.
void SetRequestResize(ViewRequest* request, core::TagList* tags);
void SetRequestReopen(ViewRequest* request, core::TagList* tags);
// Kinds 2, 5, 8, 9 and 11 with a copy of the rectangle.
void SetRequestZoomRect(ViewRequest* request, const RequestRect& rect);
void SetRequestScrollTo(ViewRequest* request, const RequestRect& rect);
void SetRequestSelect(ViewRequest* request, const RequestRect& rect);
void SetRequestRedrawRect(ViewRequest* request, const RequestRect& rect);
void SetRequestVisibleRect(ViewRequest* request, const RequestRect& rect);
void SetRequestZoomFactor(ViewRequest* request, float factor);
void SetRequestCenter(ViewRequest* request, const RequestPoint& point);
// Kinds 6, 7 and 12 carry nothing.
void SetRequestUndoAll(ViewRequest* request);
void SetRequestUndo(ViewRequest* request);
void SetRequestPageStage(ViewRequest* request);
// Kind 10: the whole view drawn again (a right edge of 0 names no area).
void SetRequestRerender(ViewRequest* request);
// The kind from the message (WM_MOVE 104, WM_SIZE 101, WM_CLOSE 103, WM_MDIACTIVATE
// 102, WM_COMMAND 273, 20 and 23 themselves; any other leaves the kind) and the three
// values.
void SetRequestMessage(ViewRequest* request, uint16_t message, uint16_t wParam, uint32_t lParam);
// Stores the format code (at most 12 characters kept). 0, or -1002 when it is longer.
[[nodiscard]] Result SetRequestCode(ViewRequest* request, const char* code);

// --- Nodes ---

// The payload of a queue list node. The node owns its request.
struct RequestNode {
  Document* document;
  view::View* view;  // NULL for document operations
  ViewRequest* request;
};

// A new node holding a copy of request (a fresh zeroed request with the tag when request
// is NULL), the owned name copied too. NULL when memory is short.
[[nodiscard]] RequestNode* CreateRequestNode(Document* document, const ViewRequest* request,
                                             view::View* view);
// Frees the request and the node; an open request lowers the global queue's count of
// pending opens. The node must not be linked. NULL is ignored.
void FreeRequestNode(RequestNode* node);

// --- The queue ---

inline constexpr uint16_t kQueueInitialFlags = 0x0001;
inline constexpr uint16_t kQueueNoRecovery = 0x0002;
inline constexpr uint16_t kQueueRunAtOnce = 0x0004;   // a queued request is being run
inline constexpr uint16_t kQueueHeld = 0x0008;        // a close or shutdown is queued
inline constexpr uint16_t kQueueBusy = 0x0020;        // mirrors the busy word
inline constexpr uint16_t kQueueAskRunning = 0x0040;  // TestQueueFlags: is a request running
inline constexpr uint16_t kQueueFrameCloseQueued = 0x0080;
inline constexpr uint16_t kQueueShutdownQueued = 0x0100;

struct RequestQueue {
  RequestNode* parkedNode;   // the one node kept while held
  RequestNode* runningNode;  // NULL when idle; RunningWithoutNode() for an unqueued run
  core::List* list;          // of RequestNode, in execution order
  uint16_t flags;
  uint16_t busy;                 // the busy word: set while anything renders or converts
  Document* openingDocument;     // document of the running open request
  Document* closingDocument;     // requests for it are discarded
  RequestNode* cancelledNode;    // running node whose source is released when it ends
  int16_t pendingOpens;          // open requests created and not yet freed
  Document* failedOpenDocument;  // the document whose open failed last
  RequestNode* recordedClose;    // running node when a window close was queued
};

// Marks an operation that runs without a queue node.
[[nodiscard]] inline RequestNode* RunningWithoutNode() {
  return reinterpret_cast<RequestNode*>(~uintptr_t{0});
}

// A queue with an empty list and the initial flags, or NULL when memory is short.
[[nodiscard]] RequestQueue* CreateRequestQueue();
// Frees every queued node, the parked node, the list and the queue. NULL is ignored.
void FreeRequestQueue(RequestQueue* queue);

// Queues the node (rules in the .cpp): parked while held; a frame close or shutdown
// cancels the running operation, drops the queue and holds it; nodes for a document
// being closed are released; nodes for the document being opened go to the head; a
// request that supersedes the running one (same view and kind, or a change of a
// processed view) cancels it and goes to the head, a redraw already covered by the
// running one is released; everything else to the tail. The queue takes the node in
// every case. 0, or -801 for a NULL queue (the node is then released).
Result EnqueueRequest(RequestQueue* queue, RequestNode* node);

// The next node to run, unlinked, or NULL. While held without a queued frame close,
// the parked node. kind 19 (drain) runs every queued document operation and window
// message met and returns the first view request, with the requests of the same view
// queued behind it merged into it; another kind returns the first node
// of that kind and runs every other node met before it (view requests through
// HostServices). The caller runs and frees what it gets.
[[nodiscard]] RequestNode* TakeNextRequest(RequestQueue* queue, uint16_t kind);

// Removes and releases every queued node of the view, or every queued node for NULL.
void DropRequestsOfView(RequestQueue* queue, const view::View* view);

// The head node, unlinked, when it is an export (a close); else NULL.
[[nodiscard]] RequestNode* TakeQueuedExport(RequestQueue* queue);
[[nodiscard]] RequestNode* TakeQueuedClose(RequestQueue* queue);

// The user cancelled the running operation: a running export, or a view request whose
// view has not had its first processing, becomes the cancelled node (its source is
// released when it ends).
void DispatchRequest(RequestQueue* queue);

// The running node; NULL when none runs, when the queue is held, or for no queue.
[[nodiscard]] RequestNode* GetRunningRequest(const RequestQueue* queue);
// The running node becomes node (NULL clears, RunningWithoutNode() marks a run without
// a node); the document being opened becomes the node's document for an open request,
// else NULL.
void SetCurrentRequest(RequestQueue* queue, RequestNode* node);

// Flag word access; kQueueBusy also sets or clears the busy word. A NULL queue has no
// flags set, and setting does nothing.
void SetQueueFlags(RequestQueue* queue, uint16_t bits);
void ClearQueueFlags(RequestQueue* queue, uint16_t bits);
// flags & bits; with kQueueAskRunning, that bit is set exactly when GetRunningRequest
// gives a node.
[[nodiscard]] uint16_t TestQueueFlags(const RequestQueue* queue, uint16_t bits);
// The same on the queue of HostServices.
void SetGlobalQueueFlags(uint16_t bits);
void ClearGlobalQueueFlags(uint16_t bits);
[[nodiscard]] uint16_t TestGlobalQueueFlags(uint16_t bits);

// The queue of HostServices, or NULL.
[[nodiscard]] RequestQueue* GetRequestQueue();

// The document whose open failed last: exports queued for it are skipped.
void RecordFailedOpen(RequestQueue* queue, Document* document);
[[nodiscard]] bool IsFailedOpen(const RequestQueue* queue, const Document* document);
// Forgets everything the queue records about a document that is being freed, and
// releases the requests still queued or parked for it.
void ForgetDocument(RequestQueue* queue, const Document* document);

}  // namespace krpls::engine
