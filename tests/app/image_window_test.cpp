/*
 * Drives image windows by command lines, window messages, view requests and injected keys, and
 * checks the views, documents, client pixels and posted messages that result. A typical test opens
 * a picture and pumps the message queue until the work of opening is done, then sends one message.
 * It either takes the posted answer off the queue before the frame acts on it, or pumps again and
 * looks at what the frame made of it. Some tests replace functions in a driver or reader, or mark
 * the request queue as busy, to reach failures and waiting that a plain run would not show.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/app/image_window_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame.h"
#include "app/frame_command_line.h"
#include "app/image_window.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/operators.h"
#include "engine/reopen.h"
#include "engine/request_queue.h"
#include "engine/screen_driver.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "raster/raster_stage.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"
#include "view/app_state.h"
#include "view/image_window.h"
#include "view/palette_manager.h"
#include "view/screen_output.h"
#include "view/view.h"
#include "view/view_executor.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;
namespace fs = std::filesystem;

TEST_F(ImageWindowTest, AFileOnTheCommandLineOpensOneImageWindow) {
  const std::string path = Sample("picture.pcx");
  HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  EXPECT_EQ(MdiChildren(view::Frame().mdiClientWindow).size(), 1u);
  EXPECT_EQ(GetWindowText(window), path + " (100%)");
  view::View* v = ViewOf(window);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->flags[0] & view::kViewProcessed);
  // The active window with the focus keeps a copy of its picture.
  EXPECT_EQ(GetFocus(), window);
  EXPECT_NE(v->savedBitmap, nullptr);
  EXPECT_FALSE(v->flags[0] & (view::kViewHorzBar | view::kViewVertBar));
  // The picture is drawn at the client's top left: a 256-colour picture is not blank.
  HDC dc = GetDC(window);
  std::vector<uint32_t> colours;
  for (int y = 0; y < kSampleHeight; ++y) {
    for (int x = 0; x < kSampleWidth; ++x) colours.push_back(GetPixel(dc, x, y));
  }
  ReleaseDC(window, dc);
  // std::unique only drops equal neighbours, so the colours have to be sorted for the count to be
  // that of distinct ones. More than 8 rules out a blank or nearly blank client area.
  std::sort(colours.begin(), colours.end());
  EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 8);
  // Closing the window closes the document no other window shows.
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
}

TEST_F(ImageWindowTest, AFileThatCannotBeShownLeavesNoWindowOrDocument) {
  const fs::path bad = home_ / "broken.pcx";
  // The name says PCX but the content does not, so the failure comes from reading the file and not
  // from an unknown extension.
  FILE* f = std::fopen(bad.c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  CommandLineOutcome outcome = RunFrameCommandWords(frame_, {"krpls", bad.string()});
  EXPECT_NE(outcome.exitStatus, kExitConverted);
  Pump();
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
  // The view list is checked apart from the windows, since a view could stay listed after its
  // window is gone and take up one of the limited places.
  EXPECT_EQ(view::GetViewList()->count, 0);
}

// Takes the place of the screen driver's open function: it fails without touching the headers, so
// a run ends before any picture row is written.
Result FailingOpen(engine::ImageHeader*, engine::ImageHeader*, engine::FilterDriver*) {
  return kErrInsufficientMemory;
}
// Takes the place of a view's process function, so a run fails while writing, in a view that has
// already been opened and shown.
Result FailingWrite(engine::ImageHeader*) {
  return kErrInsufficientMemory;
}

TEST_F(ImageWindowTest, AFailedFirstRunDestroysTheView) {
  engine::screenOutputDriver.open = FailingOpen;
  CommandLineOutcome outcome = RunFrameCommandWords(frame_, {"krpls", Sample("picture.pcx")});
  // The driver record is shared by the whole process, so it is installed anew right after the one
  // run that is meant to fail.
  view::InstallScreenOutput();
  EXPECT_EQ(outcome.lastResult, kErrInsufficientMemory);
  Pump();
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  EXPECT_EQ(view::GetViewList()->count, 0);
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
}

TEST_F(ImageWindowTest, AViewTheListHasNoRoomForIsRefused) {
  const std::string path = Sample("picture.pcx");
  std::vector<view::View*> fillers;
  // Fills the list up to its capacity, so that the view for the command line's picture is the
  // first one too many. The loop ends because each created view raises the count.
  while (view::GetViewList()->count < view::GetViewList()->capacity) {
    view::View* v = nullptr;
    ASSERT_EQ(view::CreateView(&v, view::kViewWindow, view::kViewTag, nullptr), kOk);
    fillers.push_back(v);
  }
  CommandLineOutcome outcome = RunFrameCommandWords(frame_, {"krpls", path});
  EXPECT_EQ(outcome.lastResult, kErrTooManyImages);
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  // The refusal must not leave behind a document that was opened for the view.
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
  // The fillers stay until the checks are done and are then destroyed, as the view list is shared
  // and a full one would refuse the windows of later tests.
  for (view::View* v : fillers) (void)view::DestroyView(v);
}

TEST_F(ImageWindowTest, FailedRunsOfAShownViewAskTheFrameToRecover) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  // Drops what opening may have posted, so that the counts below hold nothing but the messages of
  // the failing runs.
  TakePosted(view::kMsgRedrawFailed);
  TakePosted(kMsgUndoView);
  view::View* v = ViewOf(window);
  const int index = view::IndexOfView(v);
  // A kind-1 request that changes nothing runs nothing.
  v->outputDriver->process = FailingWrite;
  engine::ViewRequest* request = nullptr;
  ASSERT_EQ(engine::AllocRequest(&request, engine::kViewRequestTag), kOk);
  engine::SetRequestSettings(request, v->destination->tags);
  // FailingWrite is already in place here, so kOk can only mean that the process function was not
  // called. The settings are the view's own tags, hence no difference to act on.
  EXPECT_EQ(view::ExecuteViewRequest(v->document, request, v), kOk);
  // Pairs a kind of request with the message its failure must post: a failed redraw asks for
  // view::kMsgRedrawFailed, a failed resize for kMsgUndoView.
  struct FailCase {
    void (*set)(engine::ViewRequest*);
    uint32_t posted;
  };
  const FailCase cases[] = {
      {[](engine::ViewRequest* r) {
         engine::SetRequestRedrawRect(r, {0, 0, 8, 8});
       },
       view::kMsgRedrawFailed},
      {[](engine::ViewRequest* r) { engine::SetRequestResize(r, nullptr); }, kMsgUndoView},
  };
  for (const FailCase& c : cases) {
    // One request object serves both cases, so the resize is set on a request that carried a
    // redraw rectangle before.
    c.set(request);
    EXPECT_NE(view::ExecuteViewRequest(v->document, request, v), kOk);
    std::vector<MSG> posted = TakePosted(c.posted);
    ASSERT_EQ(posted.size(), 1u) << c.posted;
    // The message names the view by its index in the view list, not by its window handle.
    EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(index));
    // Unlike a failed first run, which destroys the view, a failure in a shown view leaves the
    // window open.
    EXPECT_TRUE(IsWindow(window));
  }
  engine::FreeRequest(request);
  // The working function is taken from engine::screenOutputDriver, which relies on the view's
  // driver being a record of its own.
  v->outputDriver->process = engine::screenOutputDriver.process;
}

TEST_F(ImageWindowTest, PaintingPostsOneRedrawInDeviceUnits) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  for (int mapMode : {MM_TEXT, MM_ANISOTROPIC}) {
    // The map mode is written straight into the window's record. The expected rectangle is the
    // same for both modes, so an anisotropic mapping must not change the numbers that are posted.
    view::GetImageWindowRecord(window)->mapMode = static_cast<int16_t>(mapMode);
    // Nothing to paint: nothing posted.
    SendMessage(window, WM_PAINT, 0, 0);
    // In the second round this also shows that the first round's paint validated its area; an area
    // left over would post again here.
    EXPECT_TRUE(TakePosted(kMsgRedrawView).empty()) << mapMode;
    const RECT area{10, 5, 30, 20};
    InvalidateRect(window, &area, false);
    // Emptied so that rects_[0] below belongs to this round's message and not to an earlier one.
    rects_.clear();
    SendMessage(window, WM_PAINT, 0, 0);
    ASSERT_EQ(TakePosted(kMsgRedrawView).size(), 1u) << mapMode;
    EXPECT_EQ(rects_[0].left, 10);
    EXPECT_EQ(rects_[0].top, 5);
    EXPECT_EQ(rects_[0].right, 30);
    EXPECT_EQ(rects_[0].bottom, 20);
  }
  // Without memory for the block nothing is posted and the area stays to be painted.
  const RECT area{0, 0, 8, 8};
  InvalidateRect(window, &area, false);
  // (The frame's own out-of-memory alarm would close it; this test watches the window.)
  core::MemSetOutOfMemoryHandler(nullptr);
  core::MemFailNextAllocations(1);
  SendMessage(window, WM_PAINT, 0, 0);
  // Switches the forced failure off whether or not the paint used it up, so that the redraw pumped
  // below can allocate.
  core::MemFailNextAllocations(0);
  EXPECT_TRUE(TakePosted(kMsgRedrawView).empty());
  RECT left{};
  EXPECT_TRUE(GetUpdateRect(window, &left, false));
  // The frame runs a redraw of the view for the posted rectangle.
  InvalidateRect(window, &area, false);
  Pump();
  EXPECT_FALSE(GetUpdateRect(window, &left, false));
}

TEST_F(ImageWindowTest, KeysPostScrollsAndUndo) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const RECT device = v->device;
  const int w = device.right - device.left;
  const int h = device.bottom - device.top;
  // dx and dy are the distances by which the posted rectangle's left and top must differ from
  // those of the device area.
  struct KeyCase {
    uint16_t key;
    int dx;
    int dy;
  };
  // Arrow keys move by a tenth of the device area, rounded to the nearest pixel: a width of 96
  // gives (96 + 5) / 10 = 10 and a height of 64 gives (64 + 5) / 10 = 6. Page keys move by the
  // full height.
  const KeyCase moves[] = {{VK_LEFT, -(w + 5) / 10, 0}, {VK_RIGHT, (w + 5) / 10, 0},
                           {VK_UP, 0, -(h + 5) / 10},   {VK_DOWN, 0, (h + 5) / 10},
                           {VK_PRIOR, 0, -h},           {VK_NEXT, 0, h}};
  for (const KeyCase& c : moves) {
    rects_.clear();
    SendMessage(window, WM_KEYDOWN, c.key, 0);
    // Taking the message off the queue keeps the frame from scrolling, so each key is measured
    // from the same device rectangle.
    ASSERT_EQ(TakePosted(kMsgScrollView).size(), 1u) << c.key;
    EXPECT_EQ(rects_[0].left, device.left + c.dx) << c.key;
    EXPECT_EQ(rects_[0].top, device.top + c.dy) << c.key;
  }
  // Home is no scroll key here and must not be taken for a reset of the view either.
  SendMessage(window, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_TRUE(TakePosted(kMsgScrollView).empty());
  EXPECT_TRUE(TakePosted(kMsgResetView).empty());
  SendMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessage(window, WM_RBUTTONDOWN, 0, 0);
  // Escape and the right mouse button each ask for an undo, hence two messages.
  EXPECT_EQ(TakePosted(kMsgUndoView).size(), 2u);
}

TEST_F(ImageWindowTest, MessagesArrivingDuringARunWaitAndReplayInOrder) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  engine::RequestQueue* queue = engine::GetRequestQueue();
  ASSERT_NE(queue, nullptr);
  // Marks the queue as busy without a real request behind it, so that messages and requests are
  // treated as if they came in the middle of a run.
  engine::SetCurrentRequest(queue, engine::RunningWithoutNode());
  for (uint32_t message : {WM_SIZE, WM_MOVE, WM_MDIACTIVATE, WM_CLOSE}) {
    // The answer 1 tells that the message was kept for later and not handled. For WM_CLOSE this
    // matters most: the window must outlive the run that uses it.
    EXPECT_EQ(SendMessage(window, message, 0, 0), 1) << message;
  }
  EXPECT_TRUE(IsWindow(window));
  // A view request queued meanwhile gives 0 at once.
  engine::ViewRequest* request = nullptr;
  ASSERT_EQ(engine::AllocRequest(&request, engine::kViewRequestTag), kOk);
  engine::SetRequestRerender(request);
  EXPECT_EQ(view::ExecuteViewRequest(ViewOf(window)->document, request, ViewOf(window)), kOk);
  engine::FreeRequest(request);
  // The busy mark has to go before the next request, or that one would be put in the queue as well
  // and nothing would drain it.
  engine::SetCurrentRequest(queue, nullptr);
  // The next request drains the queue: the deferred close comes back and closes.
  ASSERT_EQ(engine::AllocRequest(&request, engine::kViewRequestTag), kOk);
  engine::SetRequestRedrawRect(request, {0, 0, 4, 4});
  (void)view::ExecuteViewRequest(ViewOf(window)->document, request, ViewOf(window));
  engine::FreeRequest(request);
  // The deferred close arrives through the message queue, so the window is not gone until the
  // queue has been pumped.
  Pump();
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ImageWindowTest, MinimisedWindowsKeepAThumbnailOfTheirShape) {
  struct ThumbCase {
    RECT device;
    int width;
    int height;
  };
  // The longer side always becomes 36 in these cases. For 90 x 30 the true proportion would give a
  // height of 36 * 30 / 90 = 12, yet 24 is expected: the short side of a thin picture is not
  // shrunk that far. The upright case mirrors this, and a square stays square.
  const ThumbCase cases[] = {
      {{0, 0, 90, 30}, 36, 24}, {{0, 0, 50, 50}, 36, 36}, {{0, 0, 30, 90}, 24, 36}};
  for (const ThumbCase& c : cases) {
    const RECT r = ThumbnailRect(c.device);
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.bottom - r.top, c.height);
  }
}

TEST_F(ImageWindowTest, MaximisingAWindowThatShowsItsWholePictureIsRefused) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  const RECT before = ViewOf(window)->window;
  // The answer 1 means that the window took the command itself and refused it, so neither the
  // zoomed state nor the view's width may change.
  EXPECT_EQ(SendMessage(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 1);
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_EQ(view::GetAppState()->statusText,
            "Cannot enlarge window without View/Auto Scale/Scale to Window enabled.");
  EXPECT_EQ(ViewOf(window)->window.right - ViewOf(window)->window.left, before.right - before.left);
}

TEST_F(ImageWindowTest, DisplayColourCounts) {
  struct ColourCase {
    const char* mode;
    uint32_t colours;
  };
  // The number in the mode is its bits per pixel: 4 give 16 colours and 8 give 256. With 32 bits
  // the count is 2^24 = 16777216, as just 24 of them carry colour; 2^32 would not even fit the
  // uint32_t.
  for (const ColourCase& c :
       {ColourCase{"4P", 16}, ColourCase{"8", 256}, ColourCase{"32", 16777216u}}) {
    DisplayMode mode;
    ASSERT_TRUE(ParseDisplayMode(c.mode, &mode)) << c.mode;
    ASSERT_TRUE(SetDisplayMode(mode)) << c.mode;
    EXPECT_EQ(view::GetDisplayColorCount(), c.colours) << c.mode;
  }
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

TEST_F(ImageWindowTest, ActivationAsksForThePaletteUnlessItCannotChange) {
  HWND first = Open(Sample("one.pcx"));
  HWND second = Open(Sample("two.pcx"));
  ASSERT_NE(first, kNoWindow);
  ASSERT_NE(second, kNoWindow);
  Pump();
  struct ModeCase {
    int16_t mode;
    size_t posted;
  };
  // The number is the posts expected for one activation. Each round activates two windows, so the
  // variable mode must give 2 and the other modes 0.
  const ModeCase cases[] = {
      {view::kPaletteFixed, 0}, {view::kPaletteAutomatic, 0}, {view::kPaletteVariable, 1}};
  for (const ModeCase& c : cases) {
    view::SetPaletteMode(c.mode);
    // Anything posted so far, for instance by the change of mode, must not count as an answer to
    // the activations.
    TakePosted(kMsgRealizeView);
    // The second window was opened last and is activated last in each round, so both messages
    // bring a real change of the active window every time.
    SendMessage(view::Frame().mdiClientWindow, WM_MDIACTIVATE, static_cast<WPARAM>(first), 0);
    SendMessage(view::Frame().mdiClientWindow, WM_MDIACTIVATE, static_cast<WPARAM>(second), 0);
    EXPECT_EQ(TakePosted(kMsgRealizeView).size(), 2 * c.posted) << c.mode;
  }
  EXPECT_EQ(view::GetActiveView(), ViewOf(second));
  EXPECT_EQ(SendMessage(view::Frame().mdiClientWindow, WM_MDIGETACTIVE, 0, 0),
            static_cast<LRESULT>(second));
  // The palette mode is not tied to a window, so it is set back to fixed for the tests that
  // follow.
  view::SetPaletteMode(view::kPaletteFixed);
}

// A plain TEST without the fixture: the program runs as a process of its own, and the test needs
// no frame or views in this one.
TEST(ImageWindowProgram, AFileWithoutDestinationShowsAWindowAndEnds) {
  testkit::TempDir home("krpls_iwp_");
  const std::string picture = home.Path("picture.pcx");
  fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", picture);
  // KRPLS_HOME points into the temporary directory, which keeps the run away from the settings of
  // whoever starts the tests.
  const std::string settingsHome = "KRPLS_HOME=" + home.path().string() + "/";
  const int pid = testkit::StartTool({testkit::ProgramPath(), picture, "UNLOAD"},
                                     {"KRPLS_BACKEND=headless", "DISPLAY", settingsHome});
  // All the test can see of the other process is its exit status. 0 shows that a picture without a
  // destination is no usage error on this backend and that the program came to its end.
  EXPECT_EQ(testkit::WaitTool(pid, 20000), 0);
  // Without a display the batch still refuses to show a file.
  EXPECT_EQ(testkit::RunProgram(home, {picture}), kExitUsage);
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

TEST_F(ImageWindowTest, APictureLargerThanTheRoomGetsBarsOrIsFitted) {
  struct RoomCase {
    const char* scale;  // PCXSCALE
    bool bars;
  };
  for (const RoomCase& c : {RoomCase{"OFF", true}, RoomCase{"ON", false}}) {
    // The scale tag and the size of the room must both be in place before Open, because the checks
    // look at the window just as opening left it.
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "PCXSCALE", c.scale), kOk);
    // An MDI client of 60 x 50 pixels.
    MoveWindow(view::Frame().mdiClientWindow, 0, 0, 60, 50, true);
    HWND window = Open(Sample(c.bars ? "bars.pcx" : "fitted.pcx"));
    ASSERT_NE(window, kNoWindow) << c.scale;
    view::View* v = ViewOf(window);
    EXPECT_EQ(IsScrollBarShown(window, SB_HORZ), c.bars) << c.scale;
    EXPECT_EQ(IsScrollBarShown(window, SB_VERT), c.bars) << c.scale;
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_LE(client.right, 60) << c.scale;
    EXPECT_LE(client.bottom, 50) << c.scale;
    if (c.bars) {
      int low = 0;
      int high = 0;
      ASSERT_TRUE(GetScrollRange(window, SB_HORZ, &low, &high));
      // The scroll range is given in device units, so it has to match the view's device rectangle
      // and not the picture's own size.
      EXPECT_EQ(low, v->device.left);
      EXPECT_EQ(high, v->device.right);
    } else {
      // Fitted keeps the picture's shape: 96 x 64 in at most 60 x 50.
      EXPECT_EQ(client.right * kSampleHeight / kSampleWidth, client.bottom) << c.scale;
      // The title tells the scale it is shown at.
      const std::string percent =
          " (" + std::to_string((client.right * 100 + kSampleWidth / 2) / kSampleWidth) + "%)";
      // The percentage is rounded to the nearest: a client 37 wide is 38.54 percent of 96, and
      // (3700 + 48) / 96 gives 39. Only the end of the title is compared, since the path stands
      // before it.
      const std::string title = GetWindowText(window);
      EXPECT_EQ(title.substr(title.size() - percent.size()), percent) << title;
    }
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(ImageWindowTest, ScrollKeysMoveTheShownPartOfALargerPicture) {
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "PCXSCALE", "OFF"), kOk);
  MoveWindow(view::Frame().mdiClientWindow, 0, 0, 60, 50, true);
  HWND window = Open(Sample("bars.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const std::vector<std::vector<uint32_t>> before = ClientRows(window);
  const int h = v->device.bottom - v->device.top;
  // Scaling is off, so one device row is one picture row. The tenth of the height that the Down
  // key moves by is therefore also the first picture row expected after it.
  const int step = (h + 5) / 10;
  // At least one old row must stay in sight, or the loop below would compare nothing and pass.
  ASSERT_GT(int(before.size()), step);
  SendMessage(window, WM_KEYDOWN, VK_DOWN, 0);
  Pump();
  EXPECT_EQ(v->visible.y0, step);
  std::vector<std::vector<uint32_t>> after = ClientRows(window);
  // What was row y + step is now row y. The last rows of the client area came into view with the
  // scroll and have no earlier row to be compared with.
  for (size_t y = 0; y + step < before.size(); ++y) {
    ASSERT_EQ(after[y], before[y + size_t(step)]) << "row " << y;
  }
  // A redraw of the scrolled window keeps what it shows.
  InvalidateRect(window, nullptr, false);
  Pump();
  EXPECT_EQ(ClientRows(window), after);
  // Scrolling past the page's end stops at its last rows; back up to its top.
  for (int i = 0; i < 20; ++i) SendMessage(window, WM_KEYDOWN, VK_NEXT, 0);
  Pump();
  // Twenty pages ask for far more than the 64 rows there are, so the last row shown must be the
  // picture's last and not one beyond it.
  EXPECT_EQ(v->visible.y0 + v->visible.h, kSampleHeight);
  for (int i = 0; i < 20; ++i) SendMessage(window, WM_KEYDOWN, VK_PRIOR, 0);
  Pump();
  EXPECT_EQ(v->visible.y0, 0);
  // Comparing all rows shows that the way down and back left no stale strips in the client area.
  EXPECT_EQ(ClientRows(window), before);
}

TEST_F(ImageWindowTest, ASourceAViewStoppedInIsReadAgainFromItsStart) {
  const std::string path = WriteBandedBmp(home_ / "banded.bmp", 320, 240);
  HWND reference = Open(path);
  ASSERT_NE(reference, kNoWindow);
  // The picture from an undisturbed opening of the same file is the measure for the view that is
  // shown after the stop.
  const std::vector<std::vector<uint32_t>> expected = ClientRows(reference);
  engine::Document* document = OpenHeld(path, "BMP");
  ASSERT_NE(document, nullptr);
  // The first view stops after the source's first band; the next one shows it whole.
  static engine::FilterProcessFn readBand = nullptr;
  static bool stopped = false;
  // The lambda below becomes a plain function pointer and cannot capture, so the real reader and
  // the stop flag are static. They are set here at each run, because a static's initialiser runs
  // only once per process.
  readBand = document->reader.process;
  stopped = false;
  document->reader.process = [](engine::ImageHeader* src) {
    const Result r = readBand(src);
    // The band has been read from the source by the time the abort is reported. A second view that
    // simply read on would miss it, which the comparison with the reference would reveal. Real
    // errors, and all calls after the stop, pass through unchanged.
    if (r != kOk || stopped) return r;
    stopped = true;
    return kErrUserAbort;
  };
  HWND shown = kNoWindow;
  for (const Result expect : {kErrUserAbort, kOk}) {
    view::View* v = nullptr;
    EXPECT_EQ(ShowInNewView(document, view::kViewWindow, &v), expect);
    Pump();
    if (expect == kOk) {
      shown = v->windowHandle;
    } else {
      // After the stop the reader is open again and its header counts nothing as done, so the next
      // view can begin at the first band.
      EXPECT_EQ(document->readerOpened, 1);
      EXPECT_EQ(document->srcHeader->done, 0);
    }
  }
  ASSERT_NE(shown, kNoWindow);
  EXPECT_EQ(ClientRows(shown), expected);
  // Gives up the extra holder that kept the document open between the two views.
  --document->holders;
}

TEST_F(ImageWindowTest, LaterRequestsOfAShownViewKeepItsPicture) {
  for (const char* scale : {"OFF", "ON"}) {
    // The two settings cover both kinds of view: with OFF the window shows a part of the picture
    // beside scroll bars, with ON the whole picture scaled down.
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "PCXSCALE", scale), kOk);
    MoveWindow(view::Frame().mdiClientWindow, 0, 0, 60, 50, true);
    HWND window = Open(Sample((std::string("later_") + scale + ".pcx").c_str()));
    ASSERT_NE(window, kNoWindow) << scale;
    Pump();
    view::View* v = ViewOf(window);
    const std::vector<std::vector<uint32_t>> before = ClientRows(window);
    struct LaterCase {
      const char* label;
      void (*set)(engine::ViewRequest*, core::TagList*);
    };
    const LaterCase cases[] = {
        {"options with size",
         [](engine::ViewRequest* r, core::TagList* t) { engine::SetRequestResize(r, t); }},
        {"re-render",
         [](engine::ViewRequest* r, core::TagList*) { engine::SetRequestRerender(r); }},
        {"redraw",
         [](engine::ViewRequest* r, core::TagList*) {
           engine::SetRequestRedrawRect(r, {0, 0, 20, 20});
         }},
    };
    // The cases run one after another on the same view, so each also starts from what the one
    // before left.
    for (const LaterCase& c : cases) {
      engine::ViewRequest* request = nullptr;
      ASSERT_EQ(engine::AllocRequest(&request, engine::kViewRequestTag), kOk);
      // The tags passed are the view's own, so the resize request goes through a run without any
      // option having changed.
      c.set(request, v->destination->tags);
      EXPECT_EQ(view::ExecuteViewRequest(v->document, request, v), kOk) << scale << " " << c.label;
      engine::FreeRequest(request);
      Pump();
      EXPECT_EQ(ClientRows(window), before) << scale << " " << c.label;
      EXPECT_TRUE(TakePosted(kMsgUndoView).empty()) << scale << " " << c.label;
    }
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// Ctrl+O pressed and let go before the program reads any of it: the dialog it opens
// sees Ctrl up, so the digits typed there are digits and Alt+letter is a mnemonic.
TEST_F(ImageWindowTest, AModifierLetGoBeforeItsDialogOpensIsUpInIt) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  ASSERT_EQ(GetFocus(), window);
  // Starts as 1, so that a dialog that never opens cannot pass for one that saw Ctrl up.
  int ctrlInDialog = 1;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    ctrlInDialog = GetKeyState(VK_CONTROL);
    // The dialog has to be ended inside the step; otherwise its modal loop would keep the Pump
    // below from returning.
    EndDialog(dialog, IDCANCEL);
  });
  // All four key events are queued before anything is read. O goes down while Ctrl is held, which
  // makes it the shortcut, and Ctrl goes up before the dialog can look. The dialog's answer
  // therefore depends on the release being applied although it was still waiting when O was read.
  InjectKey(VK_CONTROL, true);
  InjectKey('O', true);
  InjectKey(VK_CONTROL, false);
  InjectKey('O', false);
  Pump();
  EXPECT_EQ(script.StepsLeft(), 0u) << "Ctrl+O opened no dialog";
  EXPECT_EQ(ctrlInDialog, 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

TEST_F(ImageWindowTest, KeysWithAltReachTheActivePicture) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  TakePosted(kMsgScrollView);
  // With the focus on the frame the key goes to the frame, which must give the focus back to the
  // active picture and pass the key on as a scroll.
  SetFocus(frame_);
  SendMessage(frame_, WM_SYSKEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(GetFocus(), window);
  EXPECT_EQ(TakePosted(kMsgScrollView).size(), 1u);
}

TEST_F(ImageWindowTest, APickedColourTurnsGreyWhenTheViewAsksForIt) {
  uint8_t colour[4] = {200, 100, 50, 0};
  // Without a view there are no settings to ask for grey, so the colour must come back as it was.
  view::GreyColorIfRequested(colour);  // no view
  EXPECT_EQ(colour[0], 200);
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  core::TagList* tags = ViewOf(window)->destination->tags;
  struct GreyCase {
    const char* value;
    uint8_t expected[3];
  };
  // Grey is weighted and not the plain mean: 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2, where
  // the mean would be about 117. Either case of the letter counts. The colour case comes last, so
  // it also shows that the tag is read anew at each call.
  const GreyCase cases[] = {{"G", {124, 124, 124}}, {"g", {124, 124, 124}}, {"C", {200, 100, 50}}};
  for (const GreyCase& c : cases) {
    ASSERT_EQ(core::SetTag(tags, "PCX~~~COG", c.value), kOk);
    // The function changes the colour in place, so each case needs a fresh one.
    uint8_t picked[4] = {200, 100, 50, 0};
    view::GreyColorIfRequested(picked);
    EXPECT_EQ(picked[0], c.expected[0]) << c.value;
    EXPECT_EQ(picked[1], c.expected[1]) << c.value;
    EXPECT_EQ(picked[2], c.expected[2]) << c.value;
  }
}

TEST_F(ImageWindowTest, AFullScreenViewShowsThePictureOnTheScreenAndGivesTheActiveViewBack) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* shown = ViewOf(window);
  ASSERT_EQ(view::GetActiveView(), shown);
  // Taken from the window before the full-screen view exists, so that it cannot hold any of that
  // view's pixels.
  const std::vector<std::vector<uint32_t>> expected = ClientRows(window);
  // The full-screen picture stays until a key.
  PostMessage(frame_, WM_KEYDOWN, VK_SPACE, 0);
  // The key had to be posted first: ShowInNewView does not return until one comes, so a later post
  // would never be reached.
  view::View* screen = nullptr;
  EXPECT_EQ(ShowInNewView(shown->document, view::kViewFullScreen, &screen), kOk);
  EXPECT_EQ(view::GetActiveView(), shown);
  EXPECT_EQ(screen->device, (RECT{0, 0, kSampleWidth, kSampleHeight}));
  EXPECT_EQ(screen->mappingMode, 1);  // it shares the window's view
  // This context covers the whole screen. The picture's device rectangle begins at 0, 0, so screen
  // and picture coordinates are the same in the loops.
  HDC dc = CreateDC("DISPLAY", "", "", nullptr);
  for (int y = 0; y < kSampleHeight; ++y) {
    for (int x = 0; x < kSampleWidth; ++x) {
      ASSERT_EQ(GetPixel(dc, x, y), expected[size_t(y)][size_t(x)]) << x << "," << y;
    }
  }
  DeleteDC(dc);
  (void)view::DestroyView(screen);
}

TEST_F(ImageWindowTest, TextScreensGetWholeCharacterCells) {
  const std::string path = Sample("screen.pcx");
  engine::Document* document = OpenHeld(path, "PCX");
  ASSERT_NE(document, nullptr);
  // The list ends with an entry of zeros. It is static so that it outlasts any use the document
  // makes of the pointer.
  static engine::DeclaredOp textScreen[] = {
      {engine::MakeOpWord(engine::GraphicalOp::TextScreen), 0}, {0, 0}};
  engine::DeclaredOp* declared = document->srcHeader->declaredOps;
  document->srcHeader->declaredOps = textScreen;
  view::View* v = nullptr;
  EXPECT_EQ(ShowInNewView(document, view::kViewWindow, &v), kOk);
  // The document gets its own list back before the test lets go of it, so that it is never closed
  // with the test's array in place.
  document->srcHeader->declaredOps = declared;
  RECT client{};
  GetClientRect(v->windowHandle, &client);
  // 96 x 64 pixels make 80 x 50: whole multiples of 80 columns and 25 rows.
  EXPECT_EQ(client.right, 80);
  // Whole cells are counted by integer division: 64 / 25 gives 2 pixels a row and 2 * 25 = 50,
  // while 96 / 80 gives 1 pixel a column.
  EXPECT_EQ(client.bottom, 50);
  --document->holders;
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// A zoom of a window as high as the room gives it bars out of its client area; Undo All
// brings the window back to the size it opened at, its picture as it showed.
TEST_F(ImageWindowTest, UndoAllAfterAZoomThatAddedBarsBringsTheWindowBack) {
  // The picture is much taller than it is wide, so the window uses up the height of the room and a
  // zoom has to add a vertical bar.
  const HWND window = Open(WriteBandedBmp(home_ / "tall.bmp", 300, 690));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  RECT opened{};
  GetWindowRect(window, &opened);
  const std::vector<std::vector<uint32_t>> before = ClientRows(window);
  const int16_t block[4] = {50, 50, 150, 250};
  // The message carries a pointer to the local block, so it is sent and not posted: the frame
  // reads the block before this call returns.
  SendMessage(frame_, kMsgZoomView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(block));
  Pump();
  // Without a bar from the zoom, the return to the opening size below would prove nothing.
  ASSERT_TRUE(v->flags[0] & view::kViewVertBar);
  SendMessage(frame_, kMsgResetView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  RECT back{};
  GetWindowRect(window, &back);
  // Only the sizes are compared, so the window may come back at another position.
  EXPECT_EQ(back.right - back.left, opened.right - opened.left);
  EXPECT_EQ(back.bottom - back.top, opened.bottom - opened.top);
  EXPECT_FALSE(v->flags[0] & (view::kViewVertBar | view::kViewHorzBar));
  EXPECT_TRUE(SamePixels(ClientRows(window), before));
}

}  // namespace
}  // namespace krpls::app
