// Image Only of vector pages: the page (or the part the window shows) on the whole screen.
#include <gtest/gtest.h>

#include "app/frame_edit.h"
#include "engine/stage_list.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/metafile_kit.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

class VectorFullScreenTest : public VectorWindowTest {
 protected:
  // The screen's pixels in rect.
  static testkit::Image OnScreen(const RECT& rect) {
    testkit::Image shown;
    shown.width = rect.right - rect.left;
    shown.height = rect.bottom - rect.top;
    shown.bitsPerPixel = 24;
    HDC dc = CreateDC("DISPLAY", "", "", nullptr);
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) shown.pixels.push_back(PixelOf(GetPixel(dc, x, y)));
    }
    DeleteDC(dc);
    return shown;
  }
};

// The screen shows what the window shows, the whole page or its cropped part, at the
// proportion of the page's units (the window may stretch it a little to fill itself).
TEST_F(VectorFullScreenTest, AMetafileFillsTheScreenAsItsWindowShowsIt) {
  for (const bool cropped : {false, true}) {
    SCOPED_TRACE(cropped ? "cropped" : "whole page");
    HWND window = Open(Corpus("shapes.wmf", "WMF", cropped ? "cropped.wmf" : "whole.wmf"));
    ASSERT_NE(window, kNoWindow);
    Pump();
    view::View* shown = ViewOf(window);
    if (cropped) CropDrag(window, 30, 20, 110, 80);
    const testkit::Image wanted = Shown(window);
    const double pageW = shown->document->width, pageH = shown->document->height;
    const view::VisibleWindow& v = shown->visible;
    const view::VisibleWindow& base = shown->undo->base.visible;
    PostMessage(frame_, WM_KEYDOWN, VK_SPACE, 0);
    view::View* screen = nullptr;
    ASSERT_EQ(ShowInNewView(shown->document, view::kViewFullScreen, &screen), kOk);
    EXPECT_EQ(view::GetActiveView(), shown);
    EXPECT_EQ(screen->mappingMode, MM_ISOTROPIC);
    const RECT d = screen->device;
    // One side is the screen's, the proportion the page's.
    EXPECT_TRUE(d.right == screen->screen.right || d.bottom == screen->screen.bottom);
    const double proportion = (v.w / base.w * pageW) / (v.h / base.h * pageH);
    EXPECT_NEAR(double(d.right) / d.bottom, proportion, 0.01);
    // Where the ink lies: a line of the zoomed part is as wide as the zoom makes it, the
    // window's as wide as its whole page's rounding made it.
    EXPECT_TRUE(testkit::SimilarDrawing(wanted, OnScreen(d)));
    (void)view::DestroyView(screen);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// The frame's command: the page shows until a click, then the window is the active view
// again, the only one.
TEST_F(VectorFullScreenTest, ImageOnlyOfAMetafileEndsBackAtItsWindow) {
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  const testkit::Image wanted = Shown(window);
  const int screenW = ViewOf(window)->screen.right;
  PostMessage(frame_, WM_LBUTTONDOWN, 0, 0);
  Command(kCmdImageOnly);
  EXPECT_EQ(view::GetActiveView(), ViewOf(window));
  EXPECT_EQ(view::GetViewList()->count, 1);
  // shapes.wmf is 3 x 2: the screen's width, two thirds of it high.
  EXPECT_TRUE(testkit::SimilarInk(wanted, OnScreen({0, 0, screenW, (screenW * 2 + 1) / 3})));
}

}  // namespace
}  // namespace krpls::app
