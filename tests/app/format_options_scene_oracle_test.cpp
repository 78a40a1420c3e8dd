// The JPEG options, opened from Save As with a ".jpg" name and its Options button, their
// quality bar moved one step with the keyboard: the program under a real X server (Xvfb,
// keys from xdotool) shows the dialog, bar and field as the headless screen does after
// the same keys. Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include "dialogs/format_dialogs.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
// Defined where the compiler finds the Xlib header. Without it the scene is compiled out, and a
// test that skips itself stands in its place.
#define KRPLS_TEST_X11 1
#endif

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

constexpr char kTypedName[] = "saved.jpg";

class FormatOptionsScene : public ImageWindowTest {};

TEST_F(FormatOptionsScene, TheJpegQualityBarLooksAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  SetDialogResources(resources::DialogTemplates());
  const std::string small = Sample("small.pcx");
  ASSERT_NE(Open(small), kNoWindow);
  RECT area{};
  std::string headless, quality, caption;
  testkit::DialogScript script;
  script
      .Then([](HWND saveAs) {
        SetFocus(GetDlgItem(saveAs, kFileDlgName));
        // Selecting the whole field first makes the typed name replace what the dialog put there
        // instead of being added to it.
        SendDlgItemMessage(saveAs, kFileDlgName, EM_SETSEL, 0, -1);
        for (char c : std::string(kTypedName)) PostMessage(GetFocus(), WM_CHAR, static_cast<WPARAM>(c), 0);
      })
      .Then([](HWND) { testkit::PressKey('O', false, true); })
      .Then([](HWND) { testkit::PressKey('Q', false, true); })
      .Then([](HWND) { testkit::PressKey(VK_RIGHT); })
      .Then([&](HWND options) {
        // The options dialog is read and cut out while it is still up. Its screen rectangle is
        // kept in area, because the grab under X uses the same one.
        caption = GetWindowText(options);
        quality = GetDlgItemText(options, dialogs::kJpegQualityEdit, 8);
        GetWindowRect(options, &area);
        headless = CutOut(ComposedBytes(), area);
        // Both dialogs end with Cancel, so the headless run confirms neither the options nor the
        // save.
        testkit::PressButton(options, IDCANCEL);
      })
      .Then([](HWND saveAs) { testkit::PressButton(saveAs, IDCANCEL); });
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  // The strings captured by the script are filled in while this command and the pump after it run,
  // so the checks on them have to follow.
  SendMessage(frame_, WM_COMMAND, 102, 0);
  Pump();
  ASSERT_EQ(caption, "JPEG Raster Processing Options");
  // Shows that the Right key reached the bar. Without this check, two dialogs whose bars had both
  // stayed still would also compare equal.
  ASSERT_EQ(quality, "21");
  ASSERT_FALSE(headless.empty());

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int pid = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls", small}, environment);
  ASSERT_GT(pid, 0);
  auto xdotool = [&](std::vector<std::string> words) { return testkit::RunXdotool(server, std::move(words)); };
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_GE(testkit::WaitForShownWindows(display, 1), 1u) << "the frame never showed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // With the focus on PointerRoot, X gives keys to the window under the pointer, so no window
  // manager is needed to hand out the focus. XSync makes the server handle this before xdotool, a
  // separate client, sends its keys.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  // The keyboard follows the pointer: over the frame for Ctrl+A, then over each dialog.
  const int x = frameRect.left + 120, y = frameRect.top + 120;
  // From here to the end failures are recorded without leaving the test, so it still reaches the
  // lines that close the display and stop the program.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  EXPECT_EQ(xdotool({"key", "ctrl+a"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display, 2), 2u) << "Save As never showed";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x + 10), std::to_string(y + 10)}), 0);
  EXPECT_EQ(xdotool({"type", kTypedName}), 0);
  EXPECT_EQ(xdotool({"key", "alt+o"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display, 3), 3u) << "the JPEG options never showed";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Five pixels inside the lower left corner of the headless rectangle: the dialog must stand at
  // the same place under X for the next keys to reach it.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(area.left + 5), std::to_string(area.bottom - 5)}), 0);
  EXPECT_EQ(xdotool({"key", "alt+q"}), 0);
  EXPECT_EQ(xdotool({"key", "Right"}), 0);
  const std::string underX = GrabWhenEqual(server, (home_ / "grab").string(), area, headless);
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
  // Comparing inside EXPECT_TRUE keeps the raw pixel bytes out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(underX == headless) << "the JPEG options under X differ from the headless ones";
}

#else

TEST(FormatOptionsSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
