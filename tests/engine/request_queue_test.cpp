/*
 * Feeds request nodes into the queue and checks which one comes out next and which are dropped,
 * merged, parked, moved forward or handled inside the queue. The fixture installs a new queue in a
 * scoped host table whose callbacks write to one shared log, so a test reads the outcome from the
 * queued kinds, the queue's fields and the logged lines. Log and processed flag are statics that
 * outlive a test, which is why SetUp resets both. An enqueued node passes to the queue; a node
 * handed back by a take, or set as the running request, is freed by the test side.
 */
#include "engine/request_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/list.h"
#include "engine/document.h"
#include "engine/host_services.h"

namespace krpls::engine {
namespace {

// What the view and frame entry points were asked to do, in order.
std::vector<std::string>& HostLog() {
  // Built on first use and shared by the whole process, so lines of an earlier test or table case
  // stay until someone clears them.
  static std::vector<std::string> log;
  return log;
}
// Logs the kind as a decimal number and reports success, so the queue carries on as if the view
// had run the request.
Result LogViewRequest(Document*, ViewRequest* request, view::View*) {
  HostLog().push_back("execute " + std::to_string(request->kind));
  return kOk;
}
// All numbers are logged in decimal: an lParam written as 0x00200010 in a test shows up as
// 2097168.
void LogViewMessage(view::View*, uint16_t message, uint16_t wParam, uint32_t lParam) {
  HostLog().push_back("message " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                      std::to_string(lParam));
}
void LogCancel() {
  HostLog().push_back("cancel");
}
void LogFrameClose(uint16_t wParam, uint32_t lParam) {
  HostLog().push_back("frame close " + std::to_string(wParam) + " " + std::to_string(lParam));
}

// What the queue is told of a view.
bool& ViewsProcessed() {
  // Starts as false, which tells the queue that no view has finished its first processing yet.
  static bool processed = false;
  return processed;
}
// Gives the same answer for whichever view is asked about, so one test cannot hold a processed and
// an unprocessed view at the same time.
int StandInProcessed(const view::View*) {
  return ViewsProcessed() ? 1 : 0;
}
// The fixed origin (2, 1) is what the merged scrolls are measured from: a scroll to (7, 6) counts
// there as a move by (5, 5).
void StandInScrollOrigin(const view::View*, int32_t* x, int32_t* y) {
  *x = 2;
  *y = 1;
}
// Leaves a trace when the queue performs an undo step itself instead of returning a node for it.
void LogUndoStep(view::View*) {
  HostLog().push_back("undo step");
}

// Stand-ins: the queue only compares these pointers.
view::View* const kViewA = reinterpret_cast<view::View*>(uintptr_t{0x1000});
// The four values differ from one another, so a view or document mix-up in the queue cannot pass
// as a match. No test may dereference them.
view::View* const kViewB = reinterpret_cast<view::View*>(uintptr_t{0x2000});
Document* const kDocA = reinterpret_cast<Document*>(uintptr_t{0x3000});
Document* const kDocB = reinterpret_cast<Document*>(uintptr_t{0x4000});

class RequestQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostLog().clear();
    queue_ = CreateRequestQueue();
    ASSERT_NE(queue_, nullptr);
    // Starting from the headless table leaves the entries not replaced below with working
    // defaults, so the queue can call them without a real host.
    HostServices host = HeadlessHostServices();
    host.requestQueue = queue_;
    host.executeViewRequest = LogViewRequest;
    host.deliverViewMessage = LogViewMessage;
    host.cancelRunningOperation = LogCancel;
    host.postFrameClose = LogFrameClose;
    host.viewProcessed = StandInProcessed;
    host.viewScrollOrigin = StandInScrollOrigin;
    host.undoViewStep = LogUndoStep;
    // Must be reset here because a test that set it to true does not set it back.
    ViewsProcessed() = false;
    scope_ = std::make_unique<ScopedHostServices>(host);
  }
  // The order matters: the queue forgets the running node before that node is freed, and the host
  // table stays installed until the queue is gone, so callbacks made while freeing it still find
  // the log functions.
  void TearDown() override {
    SetCurrentRequest(queue_, nullptr);
    running_.reset();
    FreeRequestQueue(queue_);
    scope_.reset();
  }

  // The request lives on the stack, so this works only because the node takes its own copy. The
  // tag has to be set, since the setters ignore records without it. A null result is reported with
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  RequestNode* Node(Document* document, uint16_t kind, view::View* view = nullptr) {
    ViewRequest request{};
    request.tag = kViewRequestTag;
    request.kind = kind;
    RequestNode* node = CreateRequestNode(document, &request, view);
    EXPECT_NE(node, nullptr);
    return node;
  }
  // Passing no request makes the node bring its own tagged record; without the tag
  // SetRequestMessage would leave it unchanged. Such nodes carry no document, just the view.
  RequestNode* Message(view::View* view, uint16_t message, uint16_t wParam, uint32_t lParam) {
    RequestNode* node = CreateRequestNode(nullptr, nullptr, view);
    SetRequestMessage(node->request, message, wParam, lParam);
    return node;
  }
  // Writes the rectangle straight into the node's record. Going through a setter such as
  // SetRequestScrollTo would also overwrite the kind the caller asked for.
  RequestNode* RectNode(view::View* view, uint16_t kind, RequestRect rect) {
    RequestNode* node = Node(kDocA, kind, view);
    node->request->rect = rect;
    return node;
  }
  // Makes a node of the view the running request; the test frees it.
  RequestNode* Run(uint16_t kind, view::View* view, RequestRect rect = {}) {
    // The new node becomes current before reset() frees the node of an earlier Run, so the queue
    // does not point at freed memory between the two steps.
    RequestNode* node = RectNode(view, kind, rect);
    SetCurrentRequest(queue_, node);
    running_.reset(node);
    return node;
  }
  // Makes the unique_ptr release nodes with FreeRequestNode, which also frees what the node's
  // request owns; a plain delete would not match how nodes are made.
  struct NodeFree {
    void operator()(RequestNode* node) const { FreeRequestNode(node); }
  };
  std::unique_ptr<RequestNode, NodeFree> running_;

  // Kinds of the queued nodes, head first.
  std::vector<uint16_t> QueuedKinds() const {
    std::vector<uint16_t> kinds;
    // Walks the list without taking anything out, so a test may look at the order and then go on
    // using the queue.
    for (void* node = core::ListHead(queue_->list); node; node = core::ListNext(node)) {
      kinds.push_back(static_cast<RequestNode*>(node)->request->kind);
    }
    return kinds;
  }

  // A plain pointer released in TearDown, because it has to go between the running node and the
  // host table.
  RequestQueue* queue_ = nullptr;
  std::unique_ptr<ScopedHostServices> scope_;
};

// A nested scope replaces the whole table and does not merge with the outer one: the queue is null
// inside although the fixture installed one, while missing functions get defaults. Leaving the
// scope brings the outer table back.
TEST_F(RequestQueueTest, HostTableFillsMissingEntriesAndRestores) {
  const HostServices& current = GetHostServices();
  EXPECT_EQ(current.requestQueue, queue_);
  EXPECT_EQ(current.executeViewRequest, &LogViewRequest);
  {
    HostServices partial{};
    ScopedHostServices scope(partial);
    const HostServices& table = GetHostServices();
    EXPECT_EQ(table.requestQueue, nullptr);
    // An ASSERT, since the following lines call through the table and a null entry would crash the
    // test program.
    ASSERT_NE(table.paletteMode, nullptr);
    EXPECT_EQ(table.paletteMode(), kPaletteModeFixed);
    EXPECT_EQ(table.findViewOfDocument(nullptr), nullptr);
    EXPECT_EQ(table.currentDestination().kind, 1);
    EXPECT_EQ(GetRequestQueue(), nullptr);
  }
  EXPECT_EQ(GetHostServices().requestQueue, queue_);
}

// With a null queue and none in the host table either, questions get an empty answer, setting a
// flag leaves nothing behind, and enqueueing reports an error.
TEST_F(RequestQueueTest, WithoutAQueueNothingIsEverBusy) {
  ScopedHostServices headless(HeadlessHostServices());
  EXPECT_EQ(GetRunningRequest(nullptr), nullptr);
  EXPECT_EQ(TestGlobalQueueFlags(0xFFFF), 0);
  SetGlobalQueueFlags(kQueueRunAtOnce);
  EXPECT_EQ(TestGlobalQueueFlags(kQueueRunAtOnce), 0);
  EXPECT_EQ(TakeNextRequest(nullptr, kRequestDrain), nullptr);
  EXPECT_EQ(EnqueueRequest(nullptr, Node(kDocA, kRequestClose)), kErrInvalidList);
}

TEST_F(RequestQueueTest, FlagsAndTheRunningQuestion) {
  // kQueueAskRunning is a question, not a stored bit: its answer comes from the running request.
  // It is masked out here so that just the stored flags are compared with their initial value.
  EXPECT_EQ(TestQueueFlags(queue_, 0xFFFF & ~kQueueAskRunning), kQueueInitialFlags);
  EXPECT_EQ(TestQueueFlags(queue_, kQueueAskRunning), 0);
  // Marks an operation as running that has no node behind it; the flag test must still answer yes.
  SetCurrentRequest(queue_, RunningWithoutNode());
  EXPECT_EQ(TestQueueFlags(queue_, kQueueAskRunning), kQueueAskRunning);
  SetQueueFlags(queue_, kQueueBusy);
  EXPECT_EQ(queue_->busy, 1);
  ClearQueueFlags(queue_, kQueueBusy);
  EXPECT_EQ(queue_->busy, 0);
  // Held: callers stop queueing behind the old operation.
  SetQueueFlags(queue_, kQueueHeld);
  // The current request has not been cleared at this point. The held flag alone makes both
  // questions answer as if nothing were running.
  EXPECT_EQ(GetRunningRequest(queue_), nullptr);
  EXPECT_EQ(TestQueueFlags(queue_, kQueueAskRunning), 0);
}

TEST_F(RequestQueueTest, OpenNodeOfTheRunningRequestRecordsItsDocument) {
  RequestNode* open = Node(kDocA, kRequestOpen);
  // Making an open request current also records its document, which the next enqueues are compared
  // with. kDocA's list request arrives after kDocB's close and still ends up in front of it.
  SetCurrentRequest(queue_, open);
  EXPECT_EQ(queue_->openingDocument, kDocA);
  // What arrives for the document being opened runs right after the open.
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestClose)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestListAdd)), kOk);
  EXPECT_EQ(QueuedKinds(), (std::vector<uint16_t>{kRequestListAdd, kRequestClose}));
  SetCurrentRequest(queue_, nullptr);
  EXPECT_EQ(queue_->openingDocument, nullptr);
  // Freed by hand, and not before the queue has let go of it as its current request.
  FreeRequestNode(open);
  // A null view stands for all views here, so this empties the list.
  DropRequestsOfView(queue_, nullptr);
  EXPECT_TRUE(QueuedKinds().empty());
}

TEST_F(RequestQueueTest, FrameCloseCancelsDropsAndHolds) {
  RequestNode* running = Node(kDocA, kRequestExport);
  // The export has a document but no view, so the later closingDocument check gets its kDocA from
  // this running node.
  SetCurrentRequest(queue_, running);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestClose)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Message(kViewA, kMsgClose, 0, 0)), kOk);
  // The queued window close notes which request was running when it arrived.
  EXPECT_EQ(queue_->recordedClose, running);

  // A frame close clears the list, so both the document close and the window close queued above
  // vanish. It also stops the running export and puts the queue on hold, which sends later nodes
  // to the parking slot.
  ASSERT_EQ(EnqueueRequest(queue_, Message(nullptr, kRequestFrameClose, 7, 99)), kOk);
  EXPECT_EQ(HostLog(), std::vector<std::string>{"cancel"});
  EXPECT_EQ(QueuedKinds(), std::vector<uint16_t>{kRequestFrameClose});
  EXPECT_EQ(TestQueueFlags(queue_, kQueueHeld | kQueueFrameCloseQueued),
            kQueueHeld | kQueueFrameCloseQueued);
  EXPECT_EQ(queue_->closingDocument, kDocA);
  EXPECT_EQ(queue_->cancelledNode, running);

  // Later requests wait in the single parking slot; the newest replaces the older.
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestListAdd)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestListRemove)), kOk);
  ASSERT_NE(queue_->parkedNode, nullptr);
  EXPECT_EQ(queue_->parkedNode->request->kind, kRequestListRemove);

  // The frame close is not returned as a node: the take posts its two parameters, 7 and 99, to the
  // host and gives back null. It also forgets the running node without freeing it, which leaves
  // that to the test.
  EXPECT_EQ(TakeNextRequest(queue_, kRequestDrain), nullptr);
  EXPECT_EQ(HostLog().back(), "frame close 7 99");
  EXPECT_EQ(queue_->runningNode, nullptr);
  FreeRequestNode(running);
}

TEST_F(RequestQueueTest, HeldWithoutFrameCloseHandsBackTheParkedNode) {
  // Set before enqueueing, so the node goes to the parking slot. The first take hands back that
  // same pointer and passes ownership to the caller; the second finds the slot empty.
  SetQueueFlags(queue_, kQueueHeld);
  RequestNode* parked = Node(kDocA, kRequestOptions, kViewA);
  ASSERT_EQ(EnqueueRequest(queue_, parked), kOk);
  EXPECT_EQ(TakeNextRequest(queue_, kRequestDrain), parked);
  EXPECT_EQ(TakeNextRequest(queue_, kRequestDrain), nullptr);
  FreeRequestNode(parked);
}

TEST_F(RequestQueueTest, RequestsForADocumentBeingClosedAreDiscarded) {
  queue_->closingDocument = kDocA;
  // The result is kOk even though the node is thrown away, so a caller cannot tell from it that
  // the request will run and must not use the node afterwards.
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestOptions, kViewA)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestOptions, kViewB)), kOk);
  EXPECT_EQ(QueuedKinds(), std::vector<uint16_t>{kRequestOptions});
  // Both nodes had the same kind, so the document is what shows which one survived.
  EXPECT_EQ(static_cast<RequestNode*>(core::ListHead(queue_->list))->document, kDocB);
}

TEST_F(RequestQueueTest, DrainDeliversMessagesAndReturnsTheFirstViewRequest) {
  ASSERT_EQ(EnqueueRequest(queue_, Message(kViewA, kMsgSize, 3, 0x00200010)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestOptions, kViewA)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestResize, kViewB)), kOk);

  // The size message is handed to the host on the way, the options request is returned, and the
  // resize behind it stays queued for the second half of the test.
  RequestNode* next = TakeNextRequest(queue_, kRequestDrain);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->request->kind, kRequestOptions);
  EXPECT_EQ(HostLog(), std::vector<std::string>{"message 5 3 2097168"});
  FreeRequestNode(next);

  // Asked for another kind, the view requests met on the way run at once.
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestExport)), kOk);
  // The resize still stands before the export. As it is not the kind asked for, it goes to
  // executeViewRequest, which logs its kind as 13, and the search continues to the export.
  RequestNode* export_ = TakeNextRequest(queue_, kRequestExport);
  ASSERT_NE(export_, nullptr);
  EXPECT_EQ(export_->request->kind, kRequestExport);
  FreeRequestNode(export_);
  EXPECT_EQ(HostLog().back(), "execute 13");
  // Running requests at once is limited to that one take; a flag left on would change how later
  // requests are handled.
  EXPECT_EQ(TestQueueFlags(queue_, kQueueRunAtOnce), 0);
  EXPECT_TRUE(QueuedKinds().empty());
}

// Nothing is running, so the close just waits in the list and kViewA's options request can still
// be queued behind it. The take then processes the close, drops that request and reaches kViewB's.
TEST_F(RequestQueueTest, WindowCloseDropsTheViewsQueuedRequests) {
  ASSERT_EQ(EnqueueRequest(queue_, Message(kViewA, kMsgClose, 0, 0)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestOptions, kViewA)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocB, kRequestOptions, kViewB)), kOk);
  RequestNode* next = TakeNextRequest(queue_, kRequestDrain);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->view, kViewB);
  FreeRequestNode(next);
}

TEST_F(RequestQueueTest, NodesOwnCopiesOfTheirNames) {
  ViewRequest* request = nullptr;
  ASSERT_EQ(AllocRequest(&request, kViewRequestTag), kOk);
  request->kind = kRequestOpen;
  request->name = MakeNameWithStream("picture.tif", nullptr);
  ASSERT_EQ(SetRequestCode(request, "TIF"), kOk);
  RequestNode* node = CreateRequestNode(kDocA, request, nullptr);
  ASSERT_NE(node, nullptr);
  // The original goes first, so a node that merely shared the name would be caught reading freed
  // memory by the checks below.
  FreeRequest(request);
  ASSERT_NE(node->request->name, nullptr);
  EXPECT_STREQ(node->request->name->name, "picture.tif");
  EXPECT_STREQ(node->request->code, "TIF");
  EXPECT_EQ(node->request->tag, kViewRequestTag);
  FreeRequestNode(node);

  ViewRequest code{};
  // Thirteen characters are too many for a code; the call reports an error instead of cutting the
  // text.
  EXPECT_EQ(SetRequestCode(&code, "ABCDEFGHIJKLM"), kErrSourceTypeUnsupported);
}

TEST_F(RequestQueueTest, MessagesBecomeKinds) {
  struct Case {
    uint16_t message;
    uint16_t kind;
  };
  // The last row is a message without a kind of its own: the kind set beforehand stays, while the
  // message number is stored all the same.
  const Case cases[] = {{kMsgMove, kRequestWindowMove},
                        {kMsgSize, kRequestWindowSize},
                        {kMsgClose, kRequestWindowClose},
                        {kMsgMdiActivate, 102},
                        {kMsgCommand, kRequestWindowCommand},
                        {20, kRequestFrameClose},
                        {23, kRequestShutdown},
                        {0x0200, kRequestOptions}};
  for (const Case& c : cases) {
    ViewRequest request{};
    request.tag = kViewRequestTag;
    request.kind = kRequestOptions;
    SetRequestMessage(&request, c.message, 1, 2);
    EXPECT_EQ(request.kind, c.kind) << c.message;
    EXPECT_EQ(request.message, c.message);
  }
  // Records without the request tag are left alone.
  ViewRequest foreign{};
  SetRequestMessage(&foreign, kMsgClose, 1, 2);
  SetRequestSettings(&foreign, nullptr);
  EXPECT_EQ(foreign.kind, 0);
  EXPECT_EQ(foreign.message, 0);
}


TEST_F(RequestQueueTest, SettersFillTheirPayload) {
  ViewRequest request{};
  request.tag = kViewRequestTag;
  const RequestRect r{1, 2, 3, 4};
  struct Case {
    void (*set)(ViewRequest*, const RequestRect&);
    uint16_t kind;
  };
  for (const Case& c : {Case{SetRequestZoomRect, kRequestZoomRect}, {SetRequestScrollTo, kRequestScrollTo},
                        {SetRequestSelect, kRequestSelect}, {SetRequestRedrawRect, kRequestRedraw},
                        {SetRequestVisibleRect, kRequestVisibleRect}}) {
    // One record serves all rows, so the rectangle is cleared first; a right edge of 3 can then
    // come only from the setter under test.
    request.rect = {};
    c.set(&request, r);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.rect.right, 3);
  }
  SetRequestRerender(&request);
  EXPECT_EQ(request.kind, kRequestRerender);
  EXPECT_EQ(request.rect.right, 0);
  // Depends on the loop above, whose last setter left a left edge of 1. A re-render clears the
  // right edge and keeps the left one, so an empty width marks it as having no rectangle.
  EXPECT_EQ(request.rect.left, 1);
  SetRequestZoomFactor(&request, 2.5f);
  EXPECT_EQ(request.factor, 2.5f);
  SetRequestCenter(&request, RequestPoint{7, 8});
  EXPECT_EQ(request.kind, kRequestCenter);
  EXPECT_EQ(request.point.y, 8);
  struct Bare {
    void (*set)(ViewRequest*);
    uint16_t kind;
  };
  for (const Bare& b : {Bare{SetRequestUndoAll, kRequestUndoAll}, {SetRequestUndo, kRequestUndo},
                        {SetRequestPageStage, kRequestPageStage}}) {
    b.set(&request);
    EXPECT_EQ(request.kind, b.kind);
  }
  SetRequestResize(&request, nullptr);
  EXPECT_EQ(request.kind, kRequestResize);
  // Its tag is zero, so neither setter may touch it.
  ViewRequest foreign{};
  SetRequestZoomRect(&foreign, r);
  SetRequestUndo(&foreign);
  EXPECT_EQ(foreign.kind, 0);
  EXPECT_EQ(foreign.rect.right, 0);
}

TEST_F(RequestQueueTest, ARedrawInsideTheRunningOneIsReleased) {
  Run(kRequestRedraw, kViewA, {0, 0, 100, 100});
  // The result is kOk, yet nothing is queued or cancelled: 10 to 20 lies inside the 0 to 100
  // already being drawn.
  ASSERT_EQ(EnqueueRequest(queue_, RectNode(kViewA, kRequestRedraw, {10, 10, 20, 20})), kOk);
  EXPECT_TRUE(QueuedKinds().empty());
  EXPECT_TRUE(HostLog().empty());
  // One reaching outside: the union, at the head, and the running redraw stops.
  ASSERT_EQ(EnqueueRequest(queue_, RectNode(kViewA, kRequestRedraw, {50, 50, 150, 120})), kOk);
  ASSERT_EQ(QueuedKinds(), std::vector<uint16_t>{kRequestRedraw});
  // A reference into a node the queue still owns, valid as long as it stays queued. Joining {0, 0,
  // 100, 100} with {50, 50, 150, 120} gives {0, 0, 150, 120}.
  const RequestRect& u = static_cast<RequestNode*>(core::ListHead(queue_->list))->request->rect;
  EXPECT_EQ(u.right, 150);
  EXPECT_EQ(u.left, 0);
  EXPECT_EQ(HostLog(), std::vector<std::string>{"cancel"});
}

TEST_F(RequestQueueTest, AChangeWaitsForTheFirstProcessingThenSupersedes) {
  Run(kRequestOptions, kViewA);  // the first processing
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestZoomRect, kViewA)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestZoomRect, kViewA)), kOk);
  EXPECT_EQ(QueuedKinds(), (std::vector<uint16_t>{kRequestZoomRect, kRequestZoomRect}));
  EXPECT_TRUE(HostLog().empty());
  // Empties the list so that the second half starts without the two waiting zooms.
  DropRequestsOfView(queue_, nullptr);

  ViewsProcessed() = true;
  Run(kRequestZoomRect, kViewA);
  // Queued first for another view, to show that the zoom of the running view is put in front of it
  // and does not just join the end.
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestOptions, kViewB)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestZoomRect, kViewA)), kOk);
  EXPECT_EQ(QueuedKinds(), (std::vector<uint16_t>{kRequestZoomRect, kRequestOptions}));
  EXPECT_EQ(HostLog(), std::vector<std::string>{"cancel"});
}

// Same view and already processed, the situation in which a zoom stops a running zoom. A re-render
// is queued but lets the running one finish.
TEST_F(RequestQueueTest, AReRenderNeverCancelsAReRender) {
  ViewsProcessed() = true;
  Run(kRequestRerender, kViewA);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestRerender, kViewA)), kOk);
  EXPECT_EQ(QueuedKinds(), std::vector<uint16_t>{kRequestRerender});
  EXPECT_TRUE(HostLog().empty());
}

TEST_F(RequestQueueTest, WindowChangesOfTheRunningView) {
  Run(kRequestScrollTo, kViewA);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestOptions, kViewA)), kOk);
  // The size message overtakes the options request that was queued before it.
  ASSERT_EQ(EnqueueRequest(queue_, Message(kViewA, kMsgSize, 0, 0)), kOk);
  EXPECT_EQ(QueuedKinds(), (std::vector<uint16_t>{kRequestWindowSize, kRequestOptions}));
  // A close drops what the view had queued and releases the running view's source.
  ASSERT_EQ(EnqueueRequest(queue_, Message(kViewA, kMsgClose, 0, 0)), kOk);
  EXPECT_EQ(QueuedKinds(), std::vector<uint16_t>{kRequestWindowClose});
  EXPECT_EQ(queue_->cancelledNode, running_.get());
  EXPECT_EQ(HostLog(), (std::vector<std::string>{"cancel", "cancel"}));
}

// Merging happens as the node is taken: the queue folds later requests of the same view into the
// first and returns one node, leaving the rest in place.
TEST_F(RequestQueueTest, DrainMergesTheQueuedRequestsOfAView) {
  struct Queued {
    uint16_t kind;
    RequestRect rect;
    view::View* view = kViewA;
  };
  struct Case {
    const char* label;
    std::vector<Queued> queued;
    uint16_t runs;
    RequestRect rect;
    std::vector<uint16_t> left;
    std::vector<std::string> log;
  };
  // In the first case the scroll to (12, 3) is the base. With the origin at (2, 1), (7, 6) adds
  // (5, 5) and (3, 2) adds (1, 1), giving (18, 9); right and bottom carry the added sum, 6 and 6.
  // A single scroll keeps its target and a zero sum. For two undos, one is performed at once and
  // logged, the other is returned.
  const Case cases[] = {
      {"three scrolls by their sum, from the device origin",
       {{kRequestScrollTo, {12, 3, 0, 0}}, {kRequestScrollTo, {7, 6, 0, 0}}, {kRequestScrollTo, {3, 2, 0, 0}}},
       kRequestScrollTo, {12 + 5 + 1, 3 + 5 + 1, 6, 6}, {}, {}},
      {"a redraw then a scroll runs the scroll",
       {{kRequestRedraw, {0, 0, 5, 5}}, {kRequestScrollTo, {9, 9, 0, 0}}}, kRequestScrollTo, {9, 9, 0, 0}, {}, {}},
      {"two undos: one step at once",
       {{kRequestUndo, {}}, {kRequestUndo, {}}}, kRequestUndo, {}, {}, {"undo step"}},
      {"redraws unite",
       {{kRequestRedraw, {0, 0, 5, 5}}, {kRequestRedraw, {4, 4, 9, 9}}}, kRequestRedraw, {0, 0, 9, 9}, {}, {}},
      {"another view ends the walk",
       {{kRequestScrollTo, {1, 1, 0, 0}}, {kRequestScrollTo, {4, 4, 0, 0}, kViewB}}, kRequestScrollTo,
       {1, 1, 0, 0}, {kRequestScrollTo}, {}},
      {"other requests of the view are walked past",
       {{kRequestUndo, {}}, {kRequestZoomRect, {}}, {kRequestUndo, {}}}, kRequestUndo, {},
       {kRequestZoomRect}, {"undo step"}},
      {"a scroll behind a zoom ends the walk",
       {{kRequestZoomRect, {}}, {kRequestScrollTo, {}}}, kRequestZoomRect, {}, {kRequestScrollTo}, {}},
      {"repeated re-renders and undo-alls fold",
       {{kRequestRerender, {}}, {kRequestRerender, {}}, {kRequestSelect, {}}, {kRequestRerender, {}}},
       kRequestRerender, {}, {kRequestSelect}, {}},
  };
  for (const Case& c : cases) {
    HostLog().clear();
    for (const Queued& q : c.queued) ASSERT_EQ(EnqueueRequest(queue_, RectNode(q.view, q.kind, q.rect)), kOk);
    RequestNode* node = TakeNextRequest(queue_, kRequestDrain);
    ASSERT_NE(node, nullptr) << c.label;
    EXPECT_EQ(node->request->kind, c.runs) << c.label;
    EXPECT_EQ(node->request->rect.left, c.rect.left) << c.label;
    EXPECT_EQ(node->request->rect.top, c.rect.top) << c.label;
    EXPECT_EQ(node->request->rect.right, c.rect.right) << c.label;
    EXPECT_EQ(QueuedKinds(), c.left) << c.label;
    EXPECT_EQ(HostLog(), c.log) << c.label;
    FreeRequestNode(node);
    // Some cases leave nodes behind on purpose; without this they would be merged into the next
    // case.
    DropRequestsOfView(queue_, nullptr);
  }
}

TEST_F(RequestQueueTest, HeadExportsAndClosesAndTheCancelledRun) {
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestExport)), kOk);
  ASSERT_EQ(EnqueueRequest(queue_, Node(kDocA, kRequestClose)), kOk);
  // Both take functions look at the head alone. The close is second, so it cannot be had until the
  // export has been taken.
  EXPECT_EQ(TakeQueuedClose(queue_), nullptr);
  RequestNode* exported = TakeQueuedExport(queue_);
  ASSERT_NE(exported, nullptr);
  FreeRequestNode(exported);
  RequestNode* closed = TakeQueuedClose(queue_);
  ASSERT_NE(closed, nullptr);
  FreeRequestNode(closed);
  EXPECT_EQ(TakeQueuedExport(queue_), nullptr);

  struct Case {
    uint16_t kind;
    view::View* view;
    bool processed;
    bool cancelled;
  };
  // An export without a view is cancelled whatever the processed flag says, a view's options
  // request only while the view is unprocessed, and a close not at all.
  for (const Case& c : {Case{kRequestExport, nullptr, true, true}, {kRequestOptions, kViewA, false, true},
                        {kRequestOptions, kViewA, true, false}, {kRequestClose, nullptr, false, false}}) {
    // Cleared because Run frees the previous node and a new one may get the same address, which
    // would look like a cancellation.
    queue_->cancelledNode = nullptr;
    ViewsProcessed() = c.processed;
    Run(c.kind, c.view);
    DispatchRequest(queue_);
    EXPECT_EQ(queue_->cancelledNode == running_.get(), c.cancelled) << c.kind << " " << c.processed;
  }
  SetCurrentRequest(queue_, RunningWithoutNode());
  DispatchRequest(queue_);  // nothing to cancel without a node
}

TEST_F(RequestQueueTest, WhileHeldNothingRuns) {
  Run(kRequestOptions, kViewA);
  EXPECT_EQ(TestQueueFlags(queue_, kQueueAskRunning), kQueueAskRunning);
  // The frame close puts the queue on hold, so the options request no longer counts as running,
  // although the fixture still owns its node.
  ASSERT_EQ(EnqueueRequest(queue_, Message(nullptr, kRequestFrameClose, 0, 0)), kOk);
  EXPECT_EQ(TestQueueFlags(queue_, kQueueAskRunning), 0);
  EXPECT_EQ(GetRunningRequest(queue_), nullptr);
}

}  // namespace
}  // namespace krpls::engine
