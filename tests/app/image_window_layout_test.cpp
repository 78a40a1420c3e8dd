// The layout after a size change of an image window: edges dragged, windows enlarged
// past their picture, minimised and restored, and the View commands' fits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;


class ImageWindowLayoutTest : public ImageWindowTest {
 protected:
  HWND Show(int width, int height, const char* scale = "OFF") {
    EXPECT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", scale), kOk);
    MoveWindow(view::Frame().mdiClientWindow, 0, 0, 400, 300, true);
    HWND window = Open(WriteBandedBmp(home_ / "picture.bmp", width, height));
    Pump();
    return window;
  }
  static void Place(HWND window, const RECT& r) {
    MoveWindow(window, r.left, r.top, Width(r), Height(r), true);
  }
  static RECT Client(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return r;
  }
  std::string Status() const { return view::GetAppState()->statusText; }
};

TEST_F(ImageWindowLayoutTest, DraggingTheLeftEdgeKeepsThePictureStill) {
  HWND window = Show(640, 480);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  ASSERT_TRUE(IsScrollBarShown(window, SB_HORZ));
  auto pixel = [window](int x, int y) {
    HDC dc = GetDC(window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
  };
  const COLORREF seen = pixel(30, 5);
  const RECT w0 = v->window;
  // Right by 30: the picture stays where it was on the screen.
  Place(window, {w0.left + 30, w0.top, w0.right, w0.bottom});
  Pump();
  EXPECT_EQ(v->visible.x0, 30);
  EXPECT_EQ(v->window.left, w0.left + 30);
  EXPECT_EQ(pixel(0, 5), seen);
  // Left by 50, past the picture's start: the edge is pushed back to it.
  const RECT w1 = v->window;
  Place(window, {w1.left - 50, w1.top, w1.right, w1.bottom});
  Pump();
  EXPECT_EQ(v->visible.x0, 0);
  EXPECT_EQ(v->window.left, w0.left);
}

TEST_F(ImageWindowLayoutTest, AWindowEnlargedPastItsPictureShrinksBack) {
  HWND window = Show(120, 80);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  const RECT w0 = v->window;
  ASSERT_EQ(Width(Client(window)), 120);
  Place(window, {w0.left, w0.top, w0.right + 40, w0.bottom + 30});
  EXPECT_EQ(Status(), "Cannot enlarge window without View/Auto Scale/Scale to Window enabled.");
  Pump();
  EXPECT_EQ(Width(Client(window)), 120);
  EXPECT_EQ(Height(Client(window)), 80);
  // A larger picture's window grows as far as its picture.
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  window = Show(640, 480);
  v = ViewOf(window);
  const RECT w1 = v->window;
  const int c1 = Width(Client(window));
  Place(window, {w1.left, w1.top, w1.right + 40, w1.bottom});
  Pump();
  // The vertical bar keeps its room beside the client area.
  EXPECT_EQ(Width(v->device), c1 + 40);
  EXPECT_EQ(Width(v->window), Width(w1) + 40);
  EXPECT_EQ(v->visible.w, Width(v->device));
}

TEST_F(ImageWindowLayoutTest, MinimisingMarksTheViewAndTheRestoreRedrawsIt) {
  HWND window = Show(120, 80);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  SendMessage(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(v->flags[0] & view::kViewMinimised);
  TakePosted(kMsgRedrawView);
  SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(v->flags[0] & view::kViewMinimised);
  rects_.clear();
  ASSERT_EQ(TakePosted(kMsgRedrawView).size(), 1u);
  EXPECT_EQ(rects_[0], (RECT{0, 0, 120, 80}));
}

TEST_F(ImageWindowLayoutTest, AClientWithoutHeightGrowsByTen) {
  HWND window = Show(120, 80);
  ASSERT_NE(window, kNoWindow);
  const RECT w0 = ViewOf(window)->window;
  Place(window, {w0.left, w0.top, w0.right, w0.top});
  EXPECT_EQ(Height(Client(window)), 10);
  Pump();
  EXPECT_GT(Height(Client(window)), 0);
}

TEST_F(ImageWindowLayoutTest, ScaleToWindowRefitsThePictureWithoutBars) {
  struct Case {
    const char* pow2;
    int width;  // the client width after a resize to 300 x 300
    int height;
  };
  // 640 x 480 fitted into the 292 a 300-wide window's frame leaves keeps its shape; with
  // powers of two it is a half.
  for (const Case& c : {Case{"OFF", 292, 219}, Case{"ON", 320, 240}}) {
    SCOPED_TRACE(c.pow2);
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPPOW2", c.pow2), kOk);
    HWND window = Show(640, 480, "ON");
    ASSERT_NE(window, kNoWindow);
    view::View* v = ViewOf(window);
    const RECT w0 = v->window;
    Place(window, {w0.left, w0.top, w0.left + 300, w0.top + 300});
    Pump();
    EXPECT_EQ(v->window.left, w0.left);
    EXPECT_EQ(v->window.top, w0.top);
    EXPECT_EQ(Width(Client(window)), c.width);
    EXPECT_EQ(Height(Client(window)), c.height);
    EXPECT_FALSE(IsScrollBarShown(window, SB_HORZ));
    EXPECT_FALSE(IsScrollBarShown(window, SB_VERT));
    EXPECT_EQ(v->visible.w, 640);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(ImageWindowLayoutTest, ZoomOneToOneFillsTheClientOrFitsThePicture) {
  struct Case {
    int width, height;
    RECT window;  // expected, in the MDI client
    RECT client;
  };
  // The large picture's window fills the MDI client; its frame and bars take their room
  // from the client area. The small one's window is the picture and the frame.
  for (const Case& c : {Case{640, 480, {0, 0, 400, 300}, {0, 0, 376, 257}},
                        Case{120, 80, {0, 0, 128, 107}, {0, 0, 120, 80}}}) {
    SCOPED_TRACE(c.width);
    HWND window = Show(c.width, c.height, "ON");
    ASSERT_NE(window, kNoWindow);
    view::View* v = ViewOf(window);
    // Zoom 1 to 1 turns Scale to Window off first.
    v->scaleToWindow = 0;
    SendMessage(window, WM_SIZE, kSizeOneToOne, 0);
    Pump();
    EXPECT_EQ(v->window, c.window);
    EXPECT_EQ(Client(window), c.client);
    EXPECT_EQ(v->visible.w, Width(c.client));
    EXPECT_TRUE(v->flags[1] & view::kViewHighTitle100);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(ImageWindowLayoutTest, PageInWidthLeavesRoomForTheBarOfATallPicture) {
  // 800 wide by 2000 high in a 400 x 300 client: the width fills the room less the bar.
  HWND window = Show(800, 2000);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  SendMessage(window, WM_SIZE, kSizePageInWidth, 0);
  Pump();
  EXPECT_TRUE(IsScrollBarShown(window, SB_VERT));
  EXPECT_FALSE(IsScrollBarShown(window, SB_HORZ));
  EXPECT_EQ(v->visible.w, 800);
  // The window takes the room's width; the frame's and the bar's room come out of the
  // client area.
  EXPECT_EQ(Width(v->window), 400);
  EXPECT_EQ(Width(Client(window)),
            400 - 2 * GetSystemMetrics(SM_CXFRAME) - (GetSystemMetrics(SM_CXVSCROLL) - 1));
  EXPECT_EQ(Width(v->device), Width(Client(window)));
  // The same scale both ways.
  EXPECT_NEAR(v->visible.h / Height(v->device), v->visible.w / Width(v->device), 0.02);
  // A picture narrower than the room is left as it is.
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  window = Show(120, 80);
  const RECT before = ViewOf(window)->window;
  SendMessage(window, WM_SIZE, kSizePageInWidth, 0);
  Pump();
  EXPECT_EQ(ViewOf(window)->window, before);
}

}  // namespace
}  // namespace krpls::app
