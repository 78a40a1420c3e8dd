// The File menu open: the headless screen with the popup shown equals what the program
// shows under a real X server (Xvfb) after xdotool clicks "File"; a click on Open then
// opens the Open dialog, and a name typed into it opens the picture. Skipped without
// Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

std::string& OpenMenuScreen() {
  static std::string screen;
  return screen;
}
WNDPROC framePrevious = nullptr;
LRESULT DumpWhileMenuOpen(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == WPARAM(MSGF_MENU) && OpenMenuScreen().empty())
    OpenMenuScreen() = ComposedBytes();
  return CallWindowProc(framePrevious, hwnd, message, wParam, lParam);
}

TEST_F(ImageWindowTest, TheFileMenuShowsAlikeAndOpensAFileUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string picture = Sample("small.pcx");
  RECT frame{};
  GetWindowRect(frame_, &frame);
  const int fileX = frame.left + 12, fileY = frame.top + 8;
  // The File popup with its items: below the bar, over the MDI client.
  const RECT area{frame.left, frame.top, frame.left + 320, frame.top + 320};
  OpenMenuScreen().clear();
  framePrevious = reinterpret_cast<WNDPROC>(GetWindowLong(frame_, GWL_WNDPROC));
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(DumpWhileMenuOpen));
  InjectMouse(WM_LBUTTONDOWN, fileX, fileY);
  Pump();
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(framePrevious));
  ASSERT_FALSE(OpenMenuScreen().empty()) << "the menu did not open";
  const std::string headless = CutOut(OpenMenuScreen(), area);
  const std::string closed = CutOut(ComposedBytes(), area);
  ASSERT_FALSE(headless == closed);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment =
      testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int pid = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls"}, environment);
  ASSERT_GT(pid, 0);
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(testkit::WaitForShownWindows(display, 1, true)) << "the frame never showed";
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, closed) == closed)
      << "the frame under X differs from the headless one";
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(fileX), std::to_string(fileY), "click", "1"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display, 2, true)) << "the popup never showed";
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, headless) == headless)
      << "the open File menu under X differs from the headless one";
  // Open is the popup's first item.
  const int openY = frame.top + GetMenuBarHeight(frame_) + 11;
  const unsigned long popup = testkit::TopShownWindow(display);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(fileX + 20), std::to_string(openY), "click", "1"}),
            0);
  // The popup goes and the dialog takes its place beside the frame.
  EXPECT_TRUE(testkit::WaitUntil([&] {
    return testkit::TopLevelWindows(display, true).size() == 2 && testkit::TopShownWindow(display) != popup;
  }) && testkit::WaitForPaint(display, testkit::TopShownWindow(display)))
      << "the Open dialog never showed";
  EXPECT_EQ(xdotool({"mousemove", std::to_string(frame.left + 130), std::to_string(frame.top + 130)}),
            0);
  EXPECT_EQ(xdotool({"type", picture}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display, 1, true)) << "the Open dialog stayed";
  const RECT client{frame.left + 40, frame.top + 60, frame.left + 120, frame.top + 100};
  const std::string empty = CutOut(closed, RECT{40, 60, 120, 100});
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return CutOut(testkit::GrabRootWindow(server.display(), scratch), client) != empty; }, 10000, 100))
      << "the picture did not open";
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
}

#else

TEST(MenuSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
