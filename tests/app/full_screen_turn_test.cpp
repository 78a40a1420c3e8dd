// A picture turned on the whole screen by the options: the window it came from keeps its
// picture and its source's file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_edit.h"
#include "core/taglist.h"
#include "tests/app/vector_window_fixture.h"
#include "view/view.h"

namespace krpls::app {
namespace {

class FullScreenTurnTest : public VectorWindowTest {};

TEST_F(FullScreenTurnTest, AScreenTurnedByItsOptionsLeavesTheWindowsPictureAlone) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const std::vector<std::vector<uint32_t>> before = ClientRows(window);
  core::TagList* tags = v->document->tags;
  ASSERT_EQ(core::SetTag(tags, "~~~ROT", "90"), kOk);
  PostMessage(frame_, WM_LBUTTONDOWN, 0, 0);
  Command(kCmdImageOnly);
  ASSERT_EQ(core::SetTag(tags, "~~~ROT", nullptr), kOk);
  EXPECT_EQ(view::GetActiveView(), v);
  // Drawn again from its source, the window shows what it showed.
  auto* redraw = static_cast<int16_t*>(core::MemAlloc(4 * sizeof(int16_t)));
  ASSERT_NE(redraw, nullptr);
  redraw[0] = redraw[1] = 0;
  redraw[2] = int16_t(before.empty() ? 0 : before[0].size());
  redraw[3] = int16_t(before.size());
  SendMessage(frame_, kMsgRedrawView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(redraw));
  Pump();
  EXPECT_TRUE(SamePixels(ClientRows(window), before));
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// The whole screen turned by its options shows the picture as a conversion with that turn
// draws it, at the turned size.
TEST_F(FullScreenTurnTest, AScreenTurnedByItsOptionsIsLaidOutTurned) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  core::TagList* settings = engine::GetHostServices().settings;
  for (const char* angle : {"90", "30"}) {
    SCOPED_TRACE(angle);
    (void)core::SetTag(settings, "BMPROT", angle);
    const std::string turned = (home_ / (std::string("turned") + angle + ".bmp")).string();
    (void)RunFrameCommandWords(frame_, {"krpls", picture, turned});
    (void)core::SetTag(settings, "BMPROT", nullptr);
    Pump();
    const std::vector<std::vector<uint32_t>> wanted = ShownInWindow(turned);
    ASSERT_FALSE(wanted.empty());
    const HWND window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    core::TagList* tags = ViewOf(window)->document->tags;
    ASSERT_EQ(core::SetTag(tags, "~~~ROT", angle), kOk);
    PostMessage(frame_, WM_LBUTTONDOWN, 0, 0);
    Command(kCmdImageOnly);
    ASSERT_EQ(core::SetTag(tags, "~~~ROT", nullptr), kOk);
    EXPECT_TRUE(SamePixels(ScreenRows(int(wanted[0].size()), int(wanted.size())), wanted));
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

}  // namespace
}  // namespace krpls::app
