// Second windows of a picture: a clone shows what the view it copies shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_edit.h"
#include "engine/stage_list.h"
#include "tests/app/vector_window_fixture.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

using Pixels = std::vector<std::vector<uint32_t>>;

class ViewClonesTest : public VectorWindowTest {
 protected:
  // The clone made of the active window.
  HWND CloneActive() {
    const std::vector<HWND> before = MdiChildren(view::Frame().mdiClientWindow);
    Command(kCmdCloneView);
    const std::vector<HWND> after = MdiChildren(view::Frame().mdiClientWindow);
    return after.size() == before.size() + 1 ? after.back() : kNoWindow;
  }
};

// The part of rows from (x, y), w x h.
Pixels Part(const Pixels& rows, int x, int y, int w, int h) {
  Pixels part;
  for (int r = y; r < y + h && r < int(rows.size()); ++r) {
    const auto& row = rows[size_t(r)];
    part.emplace_back(row.begin() + x, row.begin() + std::min<int>(x + w, int(row.size())));
  }
  return part;
}

// Raster pictures are cloned from a second reading of the file, vector pictures share
// the document: either way the clone shows the cropped part, nothing else.
TEST_F(ViewClonesTest, ACloneOfACroppedPictureShowsTheCroppedPart) {
  for (const bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "vector" : "raster");
    HWND window = Open(vector ? Corpus("shapes.wmf") : WriteBandedBmp(home_ / "bands.bmp", 160, 120));
    ASSERT_NE(window, kNoWindow);
    Pump();
    const Pixels whole = ClientRows(window);
    CropDrag(window, 30, 20, 110, 80);
    const Pixels cropped = ClientRows(window);
    ASSERT_EQ(cropped.size(), 60u);
    ASSERT_EQ(cropped[0].size(), 80u);
    ASSERT_TRUE(SamePixels(cropped, Part(whole, 30, 20, 80, 60)));
    HWND clone = CloneActive();
    ASSERT_NE(clone, kNoWindow);
    EXPECT_TRUE(SamePixels(ClientRows(clone), cropped));
    for (HWND w : MdiChildren(view::Frame().mdiClientWindow)) SendMessage(w, WM_CLOSE, 0, 0);
    Pump();
  }
}

// A vector page laid out again while the window shows a selection keeps showing the
// selected part: after a font change, and after undoing one (which lays it out again).
TEST_F(ViewClonesTest, AVectorSelectionSurvivesANewLayoutOfThePage) {
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  CropDrag(window, 30, 20, 110, 80);
  const Pixels cropped = ClientRows(window);
  ASSERT_EQ(cropped.size(), 60u);
  view::View* v = ViewOf(window);
  SendMessage(frame_, kMsgPageStageView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  EXPECT_TRUE(SamePixels(ClientRows(window), cropped));
  view::SetViewDirty(v, view::kViewPageAfterUndo, 0);
  SendMessage(frame_, kMsgUndoView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  EXPECT_TRUE(SamePixels(ClientRows(window), cropped));
}

// The whole screen shows a picture as its window shows it: Image Only of a cropped
// picture shows the cropped part.
TEST_F(ViewClonesTest, ImageOnlyOfACroppedPictureShowsTheCroppedPart) {
  HWND window = Open(WriteBandedBmp(home_ / "bands.bmp", 160, 120));
  ASSERT_NE(window, kNoWindow);
  Pump();
  CropDrag(window, 30, 20, 110, 80);
  const Pixels cropped = ClientRows(window);
  ASSERT_EQ(cropped.size(), 60u);
  PostMessage(frame_, WM_LBUTTONDOWN, 0, 0);
  Command(kCmdImageOnly);
  EXPECT_TRUE(SamePixels(ScreenRows(int(cropped[0].size()), int(cropped.size())), cropped));
}

}  // namespace
}  // namespace krpls::app
