// A zoom rectangle dragged with the mouse: under a real X server (Xvfb, xdotool) the
// inverted outline during the drag and the zoomed picture after the release look as the
// headless run of the same input. Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

// The headless run comes first and yields three pictures of the client area: before, during and
// after the drag. The X run must then match them in that order.
TEST_F(ImageWindowTest, ADraggedZoomRectangleLooksAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string picture = WriteBandedBmp(home_ / "picture.bmp", 320, 240);
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(window, &origin));
  // The area is in screen coordinates, and the X run reuses it along with both drag points, so the
  // frame has to stand at the same place in both runs.
  const RECT area{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  const POINT from{origin.x + 40, origin.y + 30};
  // The drag spans 160 by 120 pixels, the same 4:3 shape as the 320 by 240 picture.
  const POINT to{origin.x + 200, origin.y + 150};
  InjectMouse(WM_MOUSEMOVE, from.x, from.y);
  InjectMouse(WM_LBUTTONDOWN, from.x, from.y);
  Pump();
  // Taken with the button already down, yet compared under X before the press: pressing alone must
  // draw nothing.
  const std::string shown = CutOut(ComposedBytes(), area);
  InjectMouse(WM_MOUSEMOVE, to.x, to.y);
  Pump();
  const std::string during = CutOut(ComposedBytes(), area);
  // Without a visible change here, the later comparison under X would prove nothing about the
  // outline.
  ASSERT_FALSE(during == shown) << "no outline headless";
  InjectMouse(WM_LBUTTONUP, to.x, to.y);
  Pump();
  const std::string after = CutOut(ComposedBytes(), area);
  ASSERT_FALSE(after == during) << "no zoom headless";

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int program = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls", picture}, environment);
  ASSERT_GT(program, 0);
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(testkit::WaitForShownWindows(display, 1)) << "the frame never showed";
  const std::string scratch = (home_ / "grab.ppm").string();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the raw image bytes.
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, shown) == shown) << "the X picture differs";
  // With --sync, xdotool waits until the pointer has moved, so the press lands on the starting
  // point.
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", "--sync", std::to_string(from.x), std::to_string(from.y)}), 0);
  EXPECT_EQ(testkit::RunXdotool(server, {"mousedown", "1"}), 0);
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", "--sync", std::to_string(to.x), std::to_string(to.y)}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, during) == during)
      << "the outline under X differs from the headless one";
  EXPECT_EQ(testkit::RunXdotool(server, {"mouseup", "1"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, after) == after)
      << "the zoomed picture under X differs from the headless one";
  // The server is a local object and still runs while the connection closes and the program ends.
  XCloseDisplay(display);
  kill(program, SIGTERM);
  (void)testkit::WaitTool(program, 10000);
}

#else

// Keeps a skipped test in the report where Xlib is missing.
TEST(MouseToolsScene, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
