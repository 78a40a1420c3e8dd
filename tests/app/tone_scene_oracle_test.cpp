// Contrast and Brightness opened with Ctrl+B on a picture, its contrast thumb dragged to
// the right end with the mouse: the program under a real X server (Xvfb, the mouse and
// keys from xdotool) shows the dialog and its preview as the headless screen does after
// the same drag. Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>

#include "dialogs/tone_dialog.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

constexpr unsigned kToneCommand = 142;

class ToneScene : public ImageWindowTest {};

// The headless run comes first and yields what the X run needs: the dialog's rectangle, both ends
// of the drag and the expected pixels. The second half replays the drag at the same screen
// coordinates, so it depends on the dialog opening at the same place.
TEST_F(ToneScene, AContrastDragLooksAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string small = Sample("small.pcx");
  ASSERT_NE(Open(small), kNoWindow);
  // The script's steps hold these locals by reference and fill them in while the dialog is up.
  RECT area{};
  RECT preview{};
  POINT grab{};
  POINT to{};
  std::string before;
  std::string headless;
  std::string contrast;
  testkit::DialogScript script;
  script
      .Then([&](HWND dialog) {
        // ASSERT inside a lambda leaves only this step, not the test; contrast then lacks the
        // dragged value and the check after the dialog catches it.
        ASSERT_NE(GetDlgItem(dialog, dialogs::kTonePreviewFrame), kNoWindow) << "no preview";
        GetWindowRect(dialog, &area);
        POINT origin{0, 0};
        ClientToScreen(dialog, &origin);
        GetWindowRect(GetDlgItem(dialog, dialogs::kTonePreviewFrame), &preview);
        // The rectangles of the dialog's controls count from its client area here, so the client
        // origin is added to reach screen coordinates; the dialog's own rectangle is used as it
        // is.
        preview = RECT{preview.left + origin.x, preview.top + origin.y, preview.right + origin.x,
                       preview.bottom + origin.y};
        before = CutOut(ComposedBytes(), preview);
        RECT bar{};
        GetWindowRect(GetDlgItem(dialog, dialogs::kContrastScroll), &bar);
        const int thickness = bar.bottom - bar.top;
        // The thumb is taken to be as long as the bar is thick, which leaves span for its travel.
        // For a bar 200 wide and 16 high, span is 184, the grab lies at 92 + 8 = 100, the middle,
        // and the release at 100 + 92 + 5 = 197, five pixels past the last thumb centre but still
        // on the bar.
        const int span = bar.right - bar.left - thickness;
        grab = POINT{origin.x + bar.left + span / 2 + thickness / 2, origin.y + bar.top + thickness / 2};
        to = POINT{grab.x + span / 2 + 5, grab.y};
        InjectMouse(WM_LBUTTONDOWN, grab.x, grab.y);
        InjectMouse(WM_MOUSEMOVE, to.x, to.y);
        InjectMouse(WM_LBUTTONUP, to.x, to.y);
      })
      .Then([](HWND) { AdvanceTestClock(200); })
      .Then([&](HWND dialog) {
        contrast = GetDlgItemText(dialog, dialogs::kContrastEdit, 16);
        // Taken before Cancel, while the dialog is still on the screen.
        headless = CutOut(ComposedBytes(), area);
        // Comparing inside EXPECT_FALSE keeps a failure message from printing the raw pixel
        // strings.
        EXPECT_FALSE(CutOut(ComposedBytes(), preview) == before) << "the preview did not change";
        testkit::PressButton(dialog, IDCANCEL);
      });
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  SendMessage(frame_, WM_COMMAND, kToneCommand, 0);
  Pump();
  ASSERT_EQ(contrast, "100");
  ASSERT_FALSE(headless.empty());

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {small}, &pid);
  ASSERT_GT(pid, 0);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  // The keyboard follows the pointer: over the frame for Ctrl+B.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(frameRect.left + 120), std::to_string(frameRect.top + 120)}), 0);
  EXPECT_EQ(xdotool({"key", "ctrl+b"}), 0);
  // The frame and the dialog make two windows; a press sent before the dialog is painted could
  // miss the thumb.
  ASSERT_TRUE(testkit::WaitForPaintedWindows(display, 2)) << "the dialog never showed";
  EXPECT_EQ(xdotool({"mousemove", std::to_string(grab.x), std::to_string(grab.y)}), 0);
  EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y)}), 0);
  EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
  const std::string scratch = (home_ / "grab").string();
  const std::string underX = GrabWhenEqual(server, scratch, area, headless);
  // Closed while the server still runs, since Xlib ends the whole process by default when it loses
  // its connection.
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
  EXPECT_TRUE(underX == headless) << "the dialog under X differs from the headless one";
}

#else

TEST(ToneSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
