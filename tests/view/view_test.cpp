/*
 * Exercises views through their whole life: creation and listing, the active view, flags, undo,
 * titles, zoom, scroll bars, saved pictures, cloning and rotation. The fixture opens the window
 * layer on the headless backend and installs a fresh global view list, through which new views are
 * registered, numbered and found. Tests then set the fields of a view directly and call one
 * operation on it, so little depends on real drawing. The list, the active view and the record of
 * received messages are global state, which the fixture resets around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/stage_list.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "view/screen_geometry.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using namespace krpls::platform;

// The window procedure is a plain function without access to the fixture, so the messages it sees
// are kept in a function static that SetUp clears.
std::vector<uint32_t>& Received() {
  static std::vector<uint32_t> seen;
  return seen;
}

LRESULT ViewWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // System messages lie below WM_USER and are left out, so a test can compare the whole record
  // without knowing what the window layer sends on its own.
  if (message >= WM_USER) Received().push_back(message);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is chosen through the environment, so it has to be set before the layer opens.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = ViewWindowProc;
    wc.lpszClassName = "ViewTestWin";
    ASSERT_TRUE(RegisterClass(wc));
    ViewList* list = nullptr;
    ASSERT_EQ(CreateViewList(&list, kViewListCapacity), 0);
    SetViewList(list);
    Received().clear();
  }
  void TearDown() override {
    // Views that were never listed, or were taken off the list, are destroyed one by one before
    // the list is freed.
    for (View* v : unlisted_) DestroyView(v);
    FreeViewList(GetViewList());
    SetActiveView(nullptr);
    CloseWindowLayer();
    UnregisterClass("ViewTestWin", HINSTANCE{});
    SetMessageBoxLog(stderr);
  }
  View* NewView(uint16_t kind = kViewWindow) {
    View* view = nullptr;
    PrinterRecord printer{};
    // A printer view is created with a printer record, a window view with null.
    EXPECT_EQ(CreateView(&view, kind, kViewTag, kind == kViewPrinter ? &printer : nullptr), 0);
    return view;
  }
  static HWND NewWindow(int width = 200, int height = 100) {
    return CreateWindow("ViewTestWin", "v", WS_OVERLAPPEDWINDOW, 0, 0, width, height, kNoWindow,
                        HMENU{}, HINSTANCE{}, nullptr);
  }
  // A test that leaves a view outside the list must push it here for TearDown.
  std::vector<View*> unlisted_;
};

// The list keeps two arrays. The order array closes up when a view goes, while the slots array
// leaves a gap, and IndexOfView gives the slot. A view's index therefore stays valid for its
// lifetime, but its place in the order does not.
TEST_F(ViewTest, RemovingAViewKeepsTheSlotsOfTheOthers) {
  View* a = NewView();
  View* b = NewView();
  View* c = NewView();
  const int ib = IndexOfView(b);
  const int ic = IndexOfView(c);
  EXPECT_NE(ib, ic);
  DestroyView(a);
  ViewList* list = GetViewList();
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->order[0], b);
  EXPECT_EQ(list->order[1], c);
  EXPECT_EQ(list->order[2], nullptr);
  EXPECT_EQ(IndexOfView(b), ib);
  EXPECT_EQ(IndexOfView(c), ic);
  // the freed slot is the next view's
  View* d = NewView();
  // The new view goes to the end of the order yet into slot 0, the one that the first view left.
  EXPECT_EQ(list->order[2], d);
  EXPECT_EQ(list->slots[0], d);
}

TEST_F(ViewTest, AViewBeyondTheCapacityIsMadeButNotListed) {
  for (int i = 0; i < kViewListCapacity; ++i) NewView();
  // CreateView still reports success when the list is full, so a caller cannot tell from its
  // result that the view is unlisted. Adding it by hand returns 1.
  View* extra = NewView();
  ASSERT_NE(extra, nullptr);
  unlisted_.push_back(extra);
  EXPECT_EQ(GetViewList()->count, kViewListCapacity);
  for (int i = 0; i < kViewListCapacity; ++i) EXPECT_NE(GetViewList()->order[i], extra);
  EXPECT_EQ(AddViewToList(GetViewList(), extra), 1);
}

TEST_F(ViewTest, TheActiveWindowViewGoesWithTheLastListedView) {
  View* window = NewView();
  SetActiveView(window);
  EXPECT_EQ(GetActiveView(), window);
  EXPECT_EQ(GetActiveViewAny(), window);
  // Removing the last listed view also clears the active view; no separate call is needed.
  RemoveViewFromList(GetViewList(), window);
  unlisted_.push_back(window);
  EXPECT_EQ(GetActiveView(), nullptr);  // the list emptied

  View* printer = NewView(kViewPrinter);
  RemoveViewFromList(GetViewList(), printer);
  unlisted_.push_back(printer);
  // A printer view can be active without being listed. GetActiveView returns it whatever its kind,
  // while GetActiveViewAny wants a window view and finds none in the empty list.
  SetActiveView(printer);
  EXPECT_EQ(GetActiveView(), printer);
  EXPECT_EQ(GetActiveViewAny(), nullptr);  // no window view to fall back on
}

TEST_F(ViewTest, TheCropFlagIsAMessageNotAFlag) {
  View* view = NewView();
  view->windowHandle = NewWindow();
  // The view needs a window here, as the crop request is delivered to its window procedure. The
  // comparison with a single message also shows that the scroll bar flag passed along sends
  // nothing of its own.
  SetViewDirty(view, kViewCropSelection | kViewHorzBar, 0);
  EXPECT_EQ(Received(), std::vector<uint32_t>{kViewCropMessage});
  EXPECT_EQ(TestViewFlags(view, kViewCropSelection | kViewHorzBar, 0), 0);

  // The second argument belongs to the first flag word and the third to the second word, so equal
  // bit values in the two do not clash.
  SetViewDirty(view, kViewModified, kViewHighTitle100);
  EXPECT_EQ(TestViewFlags(view, 0, kViewHighTitle100), 1);
  EXPECT_EQ(ClearViewDirty(view, kViewModified, 0), 0);
  EXPECT_EQ(ClearViewDirty(view, 0, kViewHighTitle100), 1);
  // A null view is accepted: setting does nothing and testing gives 0.
  SetViewDirty(nullptr, 1, 1);
  EXPECT_EQ(TestViewFlags(nullptr, 0xFFFF, 0xFFFF), 0);
  DestroyWindow(view->windowHandle);
  // The window is already gone, so the view must not keep its handle when it is freed later.
  view->windowHandle = kNoWindow;
}

TEST_F(ViewTest, UndoStepsBackThroughTheRing) {
  View* view = NewView();
  struct Case {
    int16_t counter;
    uint16_t mask;
    int expected;
    int16_t counterAfter;
  };
  // Bit n of the mask marks slot n as saved. Stepping back from 0 wraps to slot 3 only if bit 3 is
  // set: mask 0x8 gives 3, mask 0x7 stays at 0. Going from 1 to 0 works even with mask 0x2, where
  // bit 0 is clear.
  for (const Case& c : {Case{1, 0x2, 0, 0}, {3, 0xE, 2, 2}, {0, 0x0, 0, 0}, {0, 0x8, 3, 3},
                        {0, 0x7, 0, 0}}) {
    view->undoCounter = c.counter;
    view->savedSlotMask = c.mask;
    EXPECT_EQ(PrevUndoSlot(view), c.expected) << c.counter << " " << c.mask;
    EXPECT_EQ(view->undoCounter, c.counterAfter);
  }
  view->undoCounter = 0;
  std::vector<int> ring;
  // Going forward wraps from 3 to 1 and passes over slot 0.
  for (int i = 0; i < 4; ++i) ring.push_back(NextUndoSlot(view));
  EXPECT_EQ(ring, (std::vector<int>{1, 2, 3, 1}));
}

TEST_F(ViewTest, ASavedStateComesBackWithItsOwnCopies) {
  View* view = NewView();
  view->destination = engine::CreateImageHeader(nullptr, nullptr);
  view->destination->tags = core::CreateTagList();
  ASSERT_EQ(core::SetTag(view->destination->tags, "BLTDEP", "8"), 0);
  view->flags[1] |= kViewHighOwnOptions;
  view->stageList = engine::CreateStageList(2, nullptr);
  view->stageList->current.contrast = 5;
  view->visible = {10, 20, 300, 200};
  view->device = {0, 0, 150, 100};
  SaveViewUndoState(view, 1);
  // Saving into slot 1 sets bit 1 of the mask, 1 << 1 = 0x2.
  EXPECT_EQ(view->savedSlotMask, 0x2);

  // The live state is changed after the save. If the slot shared the tag list or the stage list
  // with the view, these new values would come back instead of the saved ones.
  view->visible = {0, 0, 1, 1};
  view->stageList->current.contrast = 9;
  ASSERT_EQ(core::SetTag(view->destination->tags, "BLTDEP", "1"), 0);
  RestoreViewUndoState(view, 1);
  EXPECT_DOUBLE_EQ(view->visible.x0, 10);
  EXPECT_DOUBLE_EQ(view->visible.w, 300);
  EXPECT_EQ(view->stageList->current.contrast, 5);
  // The test writes the contrast to the current settings only; after the restore the applied
  // settings hold it too.
  EXPECT_EQ(view->stageList->applied.contrast, 5);
  EXPECT_TRUE(TestViewFlags(view, kViewProcessed, 0));
  EXPECT_STREQ(core::GetTag(view->destination->tags, "BLTDEP"), "8");
  // the slot kept a copy of its own: the view's list is not the slot's
  EXPECT_NE(view->destination->tags, view->undo->slots[1].tags);
  EXPECT_NE(view->stageList, view->undo->slots[1].stageList);
}

TEST_F(ViewTest, DuplicateTitlesAreNumbered) {
  char upper[] = "A.BMP";
  char lower[] = "a.bmp";
  engine::Document first{};
  first.path = upper;
  engine::Document second{};
  second.path = lower;
  // The first view of a name has no number, and the second starts at 2.
  const char* expected[] = {"A.BMP (100%)", "A.BMP:2 (100%)", "A.BMP:3 (100%)"};
  for (const char* title : expected) {
    View* view = NewView();
    view->document = &first;
    ASSERT_NE(BuildViewTitle(view), nullptr);
    EXPECT_STREQ(view->title, title);
  }
  View* other = NewView();
  other->document = &second;
  // Names are compared without regard to case and across documents: a.bmp is a different document,
  // yet it follows the three A.BMP views as number 4 and keeps its own spelling.
  EXPECT_STREQ(BuildViewTitle(other), "a.bmp:4 (100%)");
  EXPECT_EQ(GetTitleWithoutZoom(other), "a.bmp:4");
}

TEST_F(ViewTest, AFullLengthFileNameIsCutToFitTheTitle) {
  // The name is far longer than a title can hold. The cut has to fall in the name, since both the
  // view number and the zoom after it must survive.
  std::string path(4095, 'n');
  engine::Document document{};
  document.path = path.data();
  View* a = NewView();
  View* b = NewView();
  a->document = b->document = &document;
  ASSERT_NE(BuildViewTitle(a), nullptr);
  ASSERT_NE(BuildViewTitle(b), nullptr);
  for (const View* v : {a, b}) {
    const std::string title(v->title);
    EXPECT_LT(title.size(), kViewTitleBytes);
    // The zoom suffix is 7 characters long.
    EXPECT_EQ(title.substr(title.size() - 7), " (100%)");
  }
  EXPECT_NE(std::string(b->title).find(":2 (100%)"), std::string::npos);
}

TEST_F(ViewTest, TitlesTakeAtMost147Characters) {
  View* view = NewView();
  EXPECT_EQ(SetViewTitle(view, std::string(147, 't').c_str()), 1);
  // A title that is too long is refused whole, not cut, and the old one stays in place.
  EXPECT_EQ(SetViewTitle(view, std::string(148, 'u').c_str()), 0);
  EXPECT_EQ(std::string(view->title), std::string(147, 't'));
  // This compares pointers: the creation record refers to the same string as the view, so the two
  // have to change together.
  EXPECT_EQ(view->create.title, view->title);
}

TEST_F(ViewTest, AVectorViewNearItsBaseScaleShows100) {
  char path[] = "P.CGM";
  engine::Document document{};
  document.path = path;
  document.kind = engine::kDocumentVector;
  View* view = NewView();
  view->document = &document;
  ASSERT_NE(BuildViewTitle(view), nullptr);
  view->undo->base.visible = {0, 0, 1000, 500};
  // A vector view has no pixel size, so its zoom is measured against this saved base scale.
  view->undo->base.device = {0, 0, 500, 250};  // 2 units a pixel
  view->device = {0, 0, 500, 250};
  struct Case {
    double visibleWidth;
    int32_t percent;
  };
  // The zoom is the base scale over the current one. A width of 500 over 500 pixels is 1 unit a
  // pixel against 2, so 200%. A width of 1010 gives about 99% and 990 about 101%, and both are
  // shown as 100.
  for (const Case& c : {Case{1010, 100}, {990, 100}, {500, 200}, {2000, 50}}) {
    view->visible.w = c.visibleWidth;
    UpdateTitleZoom(view);
    EXPECT_EQ(view->zoomPercent, c.percent) << c.visibleWidth;
    EXPECT_EQ(std::string(view->title), "P.CGM (" + std::to_string(c.percent) + "%)");
  }
}

TEST_F(ViewTest, ARasterViewShowsItsSizeStagesScale) {
  char path[] = "R.PCX";
  engine::Document document{};
  document.path = path;
  View* view = NewView();
  view->document = &document;
  view->stageList = engine::CreateStageList(2, nullptr);
  ASSERT_NE(BuildViewTitle(view), nullptr);
  engine::StageItem* size = view->stageList->items[0];
  engine::StageItem* area = view->stageList->items[1];
  const engine::StageRect sizeRect{0, 0, 200, 100};
  const engine::StageRect areaRect{0, 0, 50, 25};
  engine::InitStageItemKind(size, engine::kStageSize, nullptr, &sizeRect);
  engine::InitStageItemKind(area, engine::kStageViewArea, nullptr, &areaRect);
  size->state = engine::kStageActive;
  // The zoom is the view area over the full size, so it needs both stages; with the size stage
  // alone the old title is kept.
  UpdateTitleZoom(view);  // one ready stage: the title stays
  EXPECT_STREQ(view->title, "R.PCX (100%)");
  area->state = engine::kStageActive;
  UpdateTitleZoom(view);
  // The area of 50 is a quarter of the size of 200.
  EXPECT_STREQ(view->title, "R.PCX (25%)");
  // The flag overrides the stages, which still amount to 25%.
  SetViewDirty(view, 0, kViewHighTitle100);
  UpdateTitleZoom(view);
  EXPECT_STREQ(view->title, "R.PCX (100%)");
}

TEST_F(ViewTest, ImageAndDeviceCoordinatesMapBothWays) {
  View* view = NewView();
  view->device = {0, 0, 200, 100};
  view->visible = {50, 10, 400, 50};
  int16_t dx = 0, dy = 0;
  // Half the image's width fits the device, so x is (150.5 - 50) * 200 / 400 = 50.25, and y is (35
  // - 10) * 100 / 50 = 50.
  ImageToDevice(view, 150.5, 35, &dx, &dy);
  EXPECT_EQ(dx, 50);  // 50.25
  EXPECT_EQ(dy, 50);
  double x = 0, y = 0;
  DeviceToImage(view, dx, dy, &x, &y);
  // The way back gives 50 * 400 / 200 + 50 = 150; the half unit was lost when the device column
  // was rounded.
  EXPECT_DOUBLE_EQ(x, 150);
  EXPECT_DOUBLE_EQ(y, 35);
  view->visible.w = 0;  // an empty window maps nothing
  ImageToDevice(view, 1, 1, &dx, &dy);
  EXPECT_EQ(dx, 0);
  // Only the x axis is empty. The y axis still maps, to (9.75 - 10) * 2 = -0.5.
  ImageToDevice(view, 0, 10 - 0.25, &dx, &dy);
  EXPECT_EQ(dy, -1);  // -0.5 rounds away from zero
}

TEST_F(ViewTest, ScrollBarsFollowThePage) {
  View* view = NewView();
  view->windowHandle = NewWindow(0, 0);  // no client area yet
  view->device = {0, 0, 200, 100};
  // The page is five times as wide as the visible part but no higher, so just the horizontal bar
  // is needed.
  view->pageWidth = 1000;
  view->pageHeight = 100;
  view->visible = {0, 0, 200, 100};
  RECT w{0, 0, 200, 100};
  EXPECT_EQ(UpdateViewScrollBars(view, &w, 1), 1);
  EXPECT_TRUE(TestViewFlags(view, kViewHorzBar, 0));
  EXPECT_FALSE(TestViewFlags(view, kViewVertBar, 0));
  EXPECT_TRUE(IsScrollBarShown(view->windowHandle, SB_HORZ));
  int lo = -1, hi = -1;
  GetScrollRange(view->windowHandle, SB_HORZ, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 200);
  // The caller's rectangle grows downward to make room for the bar, less one pixel.
  EXPECT_EQ(w.bottom, 100 + GetSystemMetrics(SM_CYHSCROLL) - 1);
  EXPECT_DOUBLE_EQ(view->visible.w, 200);  // nothing to rescale from an empty client
  EXPECT_EQ(GetScrollPos(view->windowHandle, SB_HORZ), 0);

  view->visible.x0 = 800;  // the right edge shows
  SetViewScrollPositions(view, true);
  // The visible part now ends at 800 + 200 = 1000, the page's right edge, so the thumb stands at
  // the end of its range of 0 to 200.
  EXPECT_EQ(GetScrollPos(view->windowHandle, SB_HORZ), 200);
  view->visible.x0 = 1001;
  // The view's own clamp pulls an origin past the page back to 1000 - 200.
  ClampVisibleWindow(view, nullptr);
  EXPECT_DOUBLE_EQ(view->visible.x0, 800);

  RECT narrow{0, 0, 50, 100};
  EXPECT_EQ(UpdateViewScrollBars(view, &narrow, 0), 0);
  DestroyWindow(view->windowHandle);
  view->windowHandle = kNoWindow;
}

TEST_F(ViewTest, TheSavedPictureIsCopiedAndPaintedBack) {
  View* view = NewView();
  view->windowHandle = NewWindow(120, 80);
  ShowWindow(view->windowHandle, SW_SHOW);
  view->device = {0, 0, 120, 80};
  SavedViewBitmap* saved = SaveViewBitmap(view);
  ASSERT_NE(saved, nullptr);
  // Covering means holding the whole rectangle; one that reaches column 2000 leaves the saved 120
  // x 80 picture.
  EXPECT_EQ(SavedBitmapCovers(saved, RECT{10, 10, 20, 20}), 1);
  EXPECT_EQ(SavedBitmapCovers(saved, RECT{10, 10, 2000, 20}), 0);
  EXPECT_TRUE(DrawSavedBitmap(saved, RECT{0, 0, 10, 10}));
  view->savedBitmap = saved;
  DestroyWindow(view->windowHandle);
  view->windowHandle = kNoWindow;
  // Without a window there is nothing to copy, and the result is null.
  EXPECT_EQ(SaveViewBitmap(view), nullptr);
}

// Only views activated later cover a view window; a hidden window shows nothing.
TEST_F(ViewTest, TheFrameRectIsWhatLaterViewsLeaveUncovered) {
  View* below = NewView();
  View* above = NewView();
  below->windowHandle = NewWindow(200, 100);
  above->windowHandle = NewWindow(200, 100);
  // The numbers are set by hand, and the higher one counts as lying above. Both windows have the
  // same place and size, so the upper one hides the lower completely.
  below->activationNumber = 1;
  above->activationNumber = 2;
  RECT frame{};
  // Being activated last is not enough: the window has not been shown yet.
  EXPECT_EQ(GetViewFrameRect(above, &frame), 0);  // hidden
  ShowWindow(below->windowHandle, SW_SHOW);
  ShowWindow(above->windowHandle, SW_SHOW);
  EXPECT_EQ(GetViewFrameRect(below, &frame), 0);  // wholly covered
  ASSERT_EQ(GetViewFrameRect(above, &frame), 1);
  EXPECT_EQ(frame.left, 0);
  EXPECT_GT(frame.right, 0);
  EXPECT_GT(frame.bottom, 0);
  MoveWindow(above->windowHandle, 150, 0, 200, 100, false);
  ASSERT_EQ(GetViewFrameRect(below, &frame), 1);
  const int frameX = GetSystemMetrics(SM_CXFRAME);
  // The window starts at 0 but its client area starts after the frame, so the columns up to 150
  // are that much fewer when counted from the client's edge.
  EXPECT_EQ(frame.right, 150 - frameX);  // the client's left edge to the cover's
}

TEST_F(ViewTest, TheEngineSeesTheViewsThroughItsTable) {
  // The table starts with the headless services, and the view's own functions are then filled in.
  engine::HostServices host = engine::HeadlessHostServices();
  FillViewHostServices(host);
  engine::Document shown{};
  engine::Document other{};
  View* view = NewView();
  view->document = &shown;
  view->device = {3, 4, 100, 100};
  EXPECT_EQ(host.findViewOfDocument(&shown), view);
  EXPECT_EQ(host.findViewOfDocument(&other), nullptr);
  SetActiveView(view);
  EXPECT_EQ(host.activeViewDocument(), &shown);
  int32_t x = 0, y = 0;
  // A raster document scrolls by its device rectangle. A vector document, tested next, scrolls by
  // its visible window, rounded half away from zero: 10.5 gives 11 and -2.5 gives -3.
  host.viewScrollOrigin(view, &x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  shown.kind = engine::kDocumentVector;
  view->visible = {10.5, -2.5, 1, 1};
  host.viewScrollOrigin(view, &x, &y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, -3);
  shown.kind = engine::kDocumentRaster;

  // A merged undo steps back once and keeps the window's mark.
  EXPECT_EQ(host.viewProcessed(view), 0);
  view->visible = {1, 2, 3, 4};
  SaveViewUndoState(view, 0);
  // Counter and mask are set by hand as if slots 0 and 1 were saved and 1 were current, so one
  // step back lands on slot 0.
  view->undoCounter = 1;
  view->savedSlotMask = 0x3;
  view->visible = {9, 9, 9, 9};
  // The mark is set after the save, so slot 0 does not contain it; it survives because the undo
  // step keeps it.
  view->flags[0] = kViewWindowMark;
  host.undoViewStep(view);
  EXPECT_EQ(view->undoCounter, 0);
  EXPECT_DOUBLE_EQ(view->visible.x0, 1);
  EXPECT_TRUE(TestViewFlags(view, kViewWindowMark, 0));
  EXPECT_EQ(host.viewProcessed(view), 1);
}

TEST_F(ViewTest, ACloneStartsAfreshOnTheSameDocument) {
  engine::ImageHeader page{};
  page.width = 40;
  page.height = 30;
  engine::Document document{};
  document.pageHeader = &page;
  View* source = NewView();
  source->document = &document;
  source->pageWidth = 40;
  source->flags[0] = kViewProcessed | kViewModified;
  ASSERT_EQ(SetViewTitle(source, "T"), 1);
  View* clone = nullptr;
  ASSERT_EQ(CloneView(&clone, source), 0);
  // None of the source's flags carry over; the clone has just its own mark.
  EXPECT_EQ(clone->flags[0], kViewClone);
  EXPECT_EQ(clone->title, nullptr);
  EXPECT_EQ(clone->pageWidth, 40);
  // Each view has its own undo storage, so undoing in the clone cannot disturb the source.
  EXPECT_NE(clone->undo, source->undo);
  ASSERT_NE(clone->destination, nullptr);
  EXPECT_STREQ(clone->destination->tag, "~~~");
  EXPECT_EQ(clone->destination->width, 40);
  EXPECT_NE(IndexOfView(clone), IndexOfView(source));
}

TEST_F(ViewTest, ARotationTurnsThePageTheWindowAndTheDevice) {
  struct Result {
    RECT device;
    int32_t pageWidth;
    int32_t pageHeight;
    VisibleWindow visible;
  };
  // Each angle gets a new view. The results are copied out by value because the view is destroyed
  // before they are checked.
  auto turn = [&](double angle) {
    engine::ImageHeader source{};
    source.width = 200;
    source.height = 100;
    engine::Document document{};
    document.srcHeader = &source;
    View* view = NewView();
    view->document = &document;
    view->stageList = engine::CreateStageList(1, nullptr);
    view->pageWidth = 200;
    view->pageHeight = 100;
    view->visible = {0, 0, 200, 100};
    view->device = {0, 0, 200, 100};
    view->flags[0] = kViewProcessed;
    SizeViewToImage(view, angle);
    Result r{view->device, view->pageWidth, view->pageHeight, view->visible};
    EXPECT_DOUBLE_EQ(view->stageList->applied.rotation, NormaliseViewAngle(angle));
    // The document lives on this lambda's stack, so the view is detached from it before being
    // destroyed.
    view->document = nullptr;
    DestroyView(view);
    return r;
  };
  const Result quarter = turn(90);
  // A quarter turn swaps 200 x 100 to 100 x 200 in the device, the page and the visible window
  // alike, and the origin stays at 0.
  EXPECT_EQ(quarter.device, (RECT{0, 0, 100, 200}));
  EXPECT_EQ(quarter.pageWidth, 100);
  EXPECT_EQ(quarter.pageHeight, 200);
  EXPECT_DOUBLE_EQ(quarter.visible.x0, 0);
  EXPECT_DOUBLE_EQ(quarter.visible.y0, 0);
  EXPECT_DOUBLE_EQ(quarter.visible.w, 100);
  EXPECT_DOUBLE_EQ(quarter.visible.h, 200);

  const Result whole = turn(360);  // a whole turn is none
  EXPECT_EQ(whole.device, (RECT{0, 0, 200, 100}));
  EXPECT_EQ(whole.pageWidth, 200);
  EXPECT_DOUBLE_EQ(whole.visible.w, 200);

  // An angle of -450 reduces to -90, so both calls must give the same geometry.
  const Result back = turn(-450);
  const Result minusQuarter = turn(-90);
  EXPECT_EQ(back.device, minusQuarter.device);
  EXPECT_EQ(back.pageHeight, 200);
  EXPECT_DOUBLE_EQ(back.visible.x0, minusQuarter.visible.x0);
}

}  // namespace
}  // namespace krpls::view
