// F1 in a dialog: the program under a real X server (Xvfb, keys from xdotool) shows the
// dialog's help window as the headless screen does after the same keys. Skipped without
// Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_dialog.h"
#include "platform/win_help.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

using HelpScene = ImageWindowTest;

// The headless run comes first and supplies the help window's pixels and both window positions;
// the X run then replays the same keys and is measured against them.
TEST_F(HelpScene, F1InSaveAsShowsItsHelpAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  SetDialogResources(resources::DialogTemplates());
  const std::string small = Sample("small.pcx");
  ASSERT_NE(Open(small), kNoWindow);
  RECT dialogArea{}, helpArea{};
  std::string headless, caption;
  testkit::DialogScript script;
  // The steps run while the command sent below is still inside the dialog, so they fill the
  // captured variables before that call returns.
  script.Then([&](HWND saveAs) {
          GetWindowRect(saveAs, &dialogArea);
          testkit::PressKey(VK_F1);
        })
      .Then([&](HWND saveAs) {
        const HWND help = HelpWindow();
        ASSERT_NE(help, kNoWindow);
        caption = GetWindowText(help);
        GetWindowRect(help, &helpArea);
        // Copied while the help is still up, since the next call takes it off the screen.
        headless = CutOut(ComposedBytes(), helpArea);
        (void)WinHelp(help, nullptr, HELP_QUIT, 0);
        testkit::PressButton(saveAs, IDCANCEL);
      });
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  SendMessage(frame_, WM_COMMAND, 102, 0);
  Pump();
  // A failed ASSERT in a script step leaves only that lambda, so the empty caption is what stops
  // the test here.
  ASSERT_EQ(caption, "Save As");
  ASSERT_FALSE(headless.empty());

  testkit::FrameUnderX program(home_.string(), {small});
  ASSERT_TRUE(program.server().running()) << "Xvfb did not start";
  ASSERT_TRUE(program.Started()) << "the frame never showed";
  ASSERT_TRUE(OpenSaveAsUnderX(program, frameRect)) << "Save As never showed";
  auto xdotool = [&](std::vector<std::string> words) { return program.Xdotool(std::move(words)); };
  // The pointer position comes from the headless run: a dialog with left 100 and bottom 400 gives
  // 105, 395, just inside its lower left corner.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(dialogArea.left + 5),
                     std::to_string(dialogArea.bottom - 5)}),
            0);
  EXPECT_EQ(xdotool({"key", "F1"}), 0);
  // Three windows are the frame, Save As and the help.
  EXPECT_GE(testkit::WaitForShownWindows(program.display(), 3), 3u) << "the help never showed";
  const std::string underX =
      GrabWhenEqual(program.server(), (home_ / "grab").string(), helpArea, headless);
  // Esc over the help window closes it and leaves Save As.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(helpArea.left + 20),
                     std::to_string(helpArea.top + 40)}),
            0);
  EXPECT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(testkit::WaitForShownWindows(program.display(), 2, true), 2u)
      << "the help did not close";
  // The count alone does not tell which window closed, so Save As is looked up by its title.
  EXPECT_NE(testkit::FindShownWindow(program.display(), "Save As"), 0u);
  // Compared as a bool so that a mismatch does not print the raw pixel bytes.
  EXPECT_TRUE(underX == headless) << "the help under X differs from the headless one";
}

#else

// Keeps the missing comparison visible as a skipped test in builds without KRPLS_TEST_X11.
TEST(HelpSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
