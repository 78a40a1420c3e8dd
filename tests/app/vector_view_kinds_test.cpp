// Later requests of a vector view: zoom, scroll, centre and undo move its visible window
// in the picture's own units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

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

bool Same(const view::VisibleWindow& a, const view::VisibleWindow& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.w == b.w && a.h == b.h;
}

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
  SendRect(kMsgZoomView, v, half);
  EXPECT_TRUE(Same(v->visible, half));
  EXPECT_FALSE(ClientRows(window) == wholePixels);
  // A scroll by 10 units to the right.
  view::VisibleWindow moved = half;
  moved.x0 += 10;
  SendRect(kMsgScrollView, v, moved);
  EXPECT_EQ(v->visible.x0, half.x0 + 10);
  EXPECT_EQ(v->visible.w, half.w);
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

}  // namespace
}  // namespace krpls::app
