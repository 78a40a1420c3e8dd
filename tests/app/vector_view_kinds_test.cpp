// Later requests of a vector view: zoom, scroll, centre and undo move its visible window
// in the picture's own units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/image_window_tools.h"
#include "tests/app/vector_window_fixture.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

class VectorViewKindsTest : public VectorWindowTest {
 protected:
  void SendRect(uint32_t message, view::View* v, const view::VisibleWindow& r) {
    const int16_t block[4] = {int16_t(r.x0), int16_t(r.y0), int16_t(r.x0 + r.w), int16_t(r.y0 + r.h)};
    auto* owned = static_cast<int16_t*>(core::MemAlloc(sizeof block));
    std::memcpy(owned, block, sizeof block);
    // 1129's block is the frame's to free; 1125's stays with the sender.
    SendMessage(frame_, message, WPARAM(view::IndexOfView(v)),
                reinterpret_cast<LPARAM>(message == kMsgScrollView ? owned : block));
    if (message != kMsgScrollView) (void)core::MemFree(owned);
    Pump();
  }
};

TEST_F(VectorViewKindsTest, ZoomScrollCentreAndUndoMoveTheVisibleWindow) {
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const view::VisibleWindow whole = v->visible;
  ASSERT_GT(whole.w, 40);
  const auto wholePixels = ClientRows(window);
  // Zoom to the middle half: the visible window is that rectangle, and it is drawn.
  const view::VisibleWindow half{std::trunc(whole.x0 + whole.w / 4), std::trunc(whole.y0 + whole.h / 4),
                                 std::trunc(whole.w / 2), std::trunc(whole.h / 2)};
  const int wholeWidth = v->device.right - v->device.left;
  const int wholeHeight = v->device.bottom - v->device.top;
  SendRect(kMsgZoomView, v, half);
  // The bars the zoom adds may take their room from the client: the visible window is
  // the rectangle at the window's scale.
  const view::VisibleWindow zoomed = v->visible;
  EXPECT_EQ(zoomed.x0, half.x0);
  EXPECT_EQ(zoomed.y0, half.y0);
  EXPECT_NEAR(zoomed.w / (v->device.right - v->device.left), half.w / wholeWidth, 1e-3);
  EXPECT_NEAR(zoomed.h / (v->device.bottom - v->device.top), half.h / wholeHeight, 1e-3);
  EXPECT_FALSE(ClientRows(window) == wholePixels);
  // A scroll by 10 units to the right.
  view::VisibleWindow moved = half;
  moved.x0 += 10;
  SendRect(kMsgScrollView, v, moved);
  EXPECT_EQ(v->visible.x0, half.x0 + 10);
  EXPECT_EQ(v->visible.w, zoomed.w);
  // Centring on the page's middle.
  const int cx = int(whole.x0 + whole.w / 2);
  const int cy = int(whole.y0 + whole.h / 2);
  SendMessage(frame_, kMsgCentreView, WPARAM(view::IndexOfView(v)), MAKELPARAM(cx, cy));
  Pump();
  EXPECT_NEAR(v->visible.x0 + v->visible.w / 2, cx, 1);
  EXPECT_NEAR(v->visible.y0 + v->visible.h / 2, cy, 1);
  // Undo steps back through what was shown.
  SendMessage(frame_, kMsgUndoView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  EXPECT_EQ(v->visible.x0, half.x0 + 10);
  SendMessage(frame_, kMsgResetView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  // Back at the start of the page; the bars the zoom added may still take their room.
  EXPECT_EQ(v->visible.x0, whole.x0);
  EXPECT_EQ(v->visible.y0, whole.y0);
  EXPECT_GT(v->visible.w, whole.w * 0.97);
  EXPECT_GT(v->visible.h, whole.h * 0.97);
}

// A crop drag on a vector view reports the picture's units; the selection then fills a
// window of the dragged size.
TEST_F(VectorViewKindsTest, ACropDragSelectsInThePicturesUnits) {
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const view::VisibleWindow whole = v->visible;
  const RECT device = v->device;
  SendMessage(window, view::kViewCropMessage, 0, 0);
  auto at = [](int x, int y) { return MAKELPARAM(uint16_t(x), uint16_t(y)); };
  SendMessage(window, WM_LBUTTONDOWN, 0, at(20, 10));
  SendMessage(window, WM_MOUSEMOVE, 0, at(120, 90));
  SendMessage(window, WM_LBUTTONUP, 0, at(120, 90));
  MSG crop{};
  ASSERT_TRUE(PeekMessage(&crop, frame_, kMsgSelectView, kMsgSelectView, PM_NOREMOVE));
  const auto* block = reinterpret_cast<const int16_t*>(crop.lParam);
  const double sx = whole.w / (device.right - device.left);
  const double sy = whole.h / (device.bottom - device.top);
  EXPECT_NEAR(block[0], whole.x0 + 20 * sx, 1);
  EXPECT_NEAR(block[1], whole.y0 + 10 * sy, 1);
  EXPECT_NEAR(block[2], whole.x0 + 120 * sx, 1);
  EXPECT_NEAR(block[3], whole.y0 + 90 * sy, 1);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_NEAR(client.right, 100, 1);
  EXPECT_NEAR(client.bottom, 80, 1);
  EXPECT_NEAR(v->visible.w, 100 * sx, 1);
}

// A vector picture has no store to read: the pick takes the shown pixel, on a display
// of 16 colours too, since the view's page has a palette.
TEST_F(VectorViewKindsTest, AVectorColourPickReadsTheShownPixel) {
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kPlanar4, false}));
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  uint32_t colour = 0xFFFFFFFF;
  SendMessage(window, kMsgColourPick, 0, reinterpret_cast<LPARAM>(&colour));
  SendMessage(window, WM_LBUTTONDOWN, 0, MAKELPARAM(30, 40));
  std::vector<MSG> picked = TakePosted(kMsgColourPick);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].wParam, kPickStored);
  HDC dc = GetDC(window);
  EXPECT_EQ(colour, GetPixel(dc, 30, 40));
  ReleaseDC(window, dc);
  SetDisplayMode(DisplayMode{});
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// A scroll along one axis moves what the window shows and draws only the strip it
// uncovers: the rest keeps its pixels (a mark made on the window moves with them), and
// the window shows what a whole drawing of the new part shows.
TEST_F(VectorViewKindsTest, AScrollDrawsOnlyTheUncoveredStrip) {
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const view::VisibleWindow whole = v->visible;
  SendRect(kMsgZoomView, v, {std::trunc(whole.x0 + whole.w / 4), std::trunc(whole.y0 + whole.h / 4),
                             std::trunc(whole.w / 2), std::trunc(whole.h / 2)});
  const int height = v->device.bottom - v->device.top;
  ASSERT_GT(height, 40);
  const double unitsPerPixel = v->visible.h / height;
  // The window's own DC keeps the view's mapping: the mark is made in pixels.
  HDC dc = GetDC(window);
  SetMapMode(dc, MM_TEXT);
  SetWindowOrg(dc, 0, 0);
  SetViewportOrg(dc, 0, 0);
  SetPixel(dc, 5, 30, 0xFF00FF);
  ReleaseDC(window, dc);
  const view::VisibleWindow before = v->visible;
  view::VisibleWindow moved = before;
  moved.y0 += std::trunc(10 * unitsPerPixel);
  SendRect(kMsgScrollView, v, moved);
  const std::vector<std::vector<uint32_t>> scrolled = ClientRows(window);
  ASSERT_EQ(v->visible.x0, before.x0);
  const int shift = int(std::trunc(height / v->visible.h * (v->visible.y0 - before.y0)));
  ASSERT_GT(shift, 0);
  ASSERT_LT(shift, 30);
  EXPECT_EQ(scrolled[size_t(30 - shift)][5] & 0xFFFFFF, 0xFF00FFu) << "the window was drawn whole";
  // Drawn whole, the window shows the same but for the mark.
  InvalidateRect(window, nullptr, false);
  Pump();
  std::vector<std::vector<uint32_t>> redrawn = ClientRows(window);
  redrawn[size_t(30 - shift)][5] = scrolled[size_t(30 - shift)][5];
  EXPECT_TRUE(SamePixels(scrolled, redrawn));
}

}  // namespace
}  // namespace krpls::app
