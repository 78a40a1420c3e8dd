// Later requests of a shown view through the frame's messages: zooms, select, undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/request_queue.h"
#include "tests/app/image_window_fixture.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;


// Drives a view that is already open, either through the frame's messages or with a request run
// directly on the view. Pump() follows each step, so the checks read the view after the posted
// messages have been handled.
class ViewKindsTest : public ImageWindowTest {
 protected:
  // A banded BMP of width x height shown in an MDI client of room (0 keeps the client).
  HWND Show(int width, int height, int roomW = 0, int roomH = 0) {
    // The client is resized before the picture opens, so the new window is laid out in that room.
    // A roomW of 0 skips the resize whatever roomH says.
    if (roomW) MoveWindow(view::Frame().mdiClientWindow, 0, 0, roomW, roomH, true);
    HWND window = Open(WriteBandedBmp(home_ / "picture.bmp", width, height));
    Pump();
    return window;
  }
  // Sends a view message whose rectangle stays with the sender.
  void SendRect(uint32_t message, view::View* v, const RECT& r) {
    // The block holds edges, not a size, in 16 bits each, so coordinates must stay within -32768
    // to 32767. It may live on the stack because SendMessage returns only after the frame has
    // handled it.
    const int16_t block[4] = {int16_t(r.left), int16_t(r.top), int16_t(r.right), int16_t(r.bottom)};
    SendMessage(frame_, message, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(block));
    Pump();
  }
  // Runs a zoom request on the view without a frame message. The factor multiplies the image units
  // per pixel: above 1 zooms out, so 2 shows 320 units in 160 pixels. The request is freed whether
  // or not it succeeds, and the caller still has to pump.
  static Result ZoomBy(view::View* v, float factor) {
    engine::ViewRequest* request = nullptr;
    if (Result r = engine::AllocRequest(&request, engine::kViewRequestTag)) return r;
    engine::SetRequestZoomFactor(request, factor);
    const Result r = view::ExecuteViewRequest(v->document, request, v);
    engine::FreeRequest(request);
    return r;
  }
};

TEST_F(ViewKindsTest, AZoomRectangleWithPowerOfTwoZoomChangesTheExtentByAPowerOfTwo) {
  struct Case {
    const char* pow2;
    double zoom;  // image units per pixel after zooming to 100 of 320 pixels at 1:1
  };
  // 100 units over 320 pixels is 0.3125 units per pixel. With "ON" the expected scale is the power
  // of two below it, 0.25, and the tolerance of 0.005 keeps the two cases apart.
  for (const Case& c : {Case{"ON", 0.25}, Case{"OFF", 100.0 / 320}}) {
    SCOPED_TRACE(c.pow2);
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPPOW2", c.pow2), kOk);
    HWND window = Show(320, 240);
    ASSERT_NE(window, kNoWindow);
    view::View* v = ViewOf(window);
    ASSERT_EQ(v->visible.w, 320);
    // 100 x 75 units has the 4:3 shape of the picture, so both axes ask for the same scale: 100 /
    // 320 = 75 / 240.
    SendRect(kMsgZoomView, v, {40, 20, 140, 95});
    EXPECT_NEAR(v->visible.w / Width(v->device), c.zoom, 0.005);
    EXPECT_EQ(v->visible.x0, 40);
    EXPECT_EQ(v->visible.y0, 20);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(ViewKindsTest, ZoomingByAFactorResizesTheWindowOrShowsMoreOfThePage) {
  // Without a horizontal bar the window halves and shows the same part.
  HWND window = Show(320, 240);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  ASSERT_EQ(ZoomBy(v, 2), kOk);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(Width(client), 160);
  EXPECT_EQ(Height(client), 120);
  EXPECT_EQ(v->visible.w, 320);
  EXPECT_EQ(v->visible.h, 240);
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();

  // With bars, zooming out past the page's size shows it whole from its left edge.
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", "OFF"), kOk);
  window = Show(640, 480, 300, 200);
  ASSERT_NE(window, kNoWindow);
  v = ViewOf(window);
  ASSERT_TRUE(IsScrollBarShown(window, SB_HORZ));
  // Scrolls away from the left edge first; otherwise the later check that visible.x0 is 0 would
  // prove nothing.
  SendMessage(window, WM_KEYDOWN, VK_RIGHT, 0);
  Pump();
  ASSERT_GT(v->visible.x0, 0);
  // At a quarter of its size the page is 640 / 4 = 160 pixels wide, which fits the 300 pixel
  // client, so the horizontal bar has to go.
  ASSERT_EQ(ZoomBy(v, 4), kOk);
  Pump();
  EXPECT_FALSE(IsScrollBarShown(window, SB_HORZ));
  EXPECT_FALSE(v->flags[0] & view::kViewHorzBar);
  EXPECT_EQ(v->visible.x0, 0);
  EXPECT_EQ(v->visible.w, 640);
  GetClientRect(window, &client);
  EXPECT_LT(Width(client), 300);
}

TEST_F(ViewKindsTest, ASelectShowsExactlyTheSelectedRectangleWithoutBars) {
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", "OFF"), kOk);
  HWND window = Show(640, 480, 300, 200);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  ASSERT_TRUE(IsScrollBarShown(window, SB_VERT));
  const RECT before = v->window;
  SendRect(kMsgSelectView, v, {10, 20, 110, 80});
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(Width(client), 100);
  EXPECT_EQ(Height(client), 60);
  EXPECT_FALSE(IsScrollBarShown(window, SB_HORZ));
  EXPECT_FALSE(IsScrollBarShown(window, SB_VERT));
  // The window moves by the selection's own offset, so at 1:1 the selected pixels stay where they
  // were on the screen.
  EXPECT_EQ(v->window.left, before.left + 10);
  EXPECT_EQ(v->window.top, before.top + 20);
  EXPECT_EQ(v->visible.x0, 10);
  EXPECT_EQ(v->visible.w, 100);
}

TEST_F(ViewKindsTest, UndoWithTheRedoFlagWalksTheRingForward) {
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", "OFF"), kOk);
  HWND window = Show(320, 480, 300, 200);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  // Scrolls fill the ring up to slot 3, each slot a different place.
  for (int i = 0; i < 4 && v->undoCounter != 3; ++i) {
    SendMessage(window, WM_KEYDOWN, VK_DOWN, 0);
    Pump();
  }
  ASSERT_EQ(v->undoCounter, 3);
  const view::ViewUndoSlot* slots = v->undo->slots;
  // Neighbouring slots must differ, or the walk below could restore the wrong slot and still
  // match.
  ASSERT_NE(slots[1].visible.y0, slots[2].visible.y0);
  ASSERT_NE(slots[2].visible.y0, slots[3].visible.y0);
  std::vector<int> walked;
  for (int i = 0; i < 4; ++i) {
    // The flag turns the undo message into a step forward.
    v->flags[0] |= view::kViewRedo;
    SendMessage(frame_, kMsgUndoView, WPARAM(view::IndexOfView(v)), 0);
    Pump();
    walked.push_back(v->undoCounter);
    EXPECT_EQ(v->visible.y0, slots[v->undoCounter].visible.y0) << i;
    EXPECT_TRUE(v->flags[0] & view::kViewRedo) << i;
  }
  // From slot 3 the walk wraps to 1, not 0, then goes 2, 3 and 1 again.
  EXPECT_EQ(walked, (std::vector<int>{1, 2, 3, 1}));
  // Another change ends the walk.
  SendMessage(window, WM_KEYDOWN, VK_DOWN, 0);
  Pump();
  EXPECT_FALSE(v->flags[0] & view::kViewRedo);
  // Undo all goes back to the first picture.
  SendMessage(frame_, kMsgResetView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  EXPECT_EQ(v->visible.y0, 0);
}

TEST_F(ViewKindsTest, AReopenTakesTheNewOptionsAndShowsTheWholePicture) {
  HWND window = Show(120, 80);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  SendMessage(window, WM_KEYDOWN, VK_RIGHT, 0);
  Pump();
  core::TagList* options = core::CopyTagList(v->destination->tags);
  ASSERT_NE(options, nullptr);
  engine::ViewRequest* request = nullptr;
  ASSERT_EQ(engine::AllocRequest(&request, engine::kViewRequestTag), kOk);
  engine::SetRequestReopen(request, options);
  // EXPECT rather than ASSERT, so a failure still reaches the call that frees the request.
  EXPECT_EQ(view::ExecuteViewRequest(v->document, request, v), kOk);
  engine::FreeRequest(request);
  Pump();
  // Compares pointers: the view now uses this very list, not a copy. The window is therefore
  // closed before the test destroys the list.
  EXPECT_EQ(v->destination->tags, options);
  EXPECT_EQ(v->visible.x0, 0);
  EXPECT_EQ(v->visible.w, 120);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(Width(client), 120);
  EXPECT_EQ(Height(client), 80);
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  (void)core::DestroyTagList(options);
}

}  // namespace
}  // namespace krpls::app
