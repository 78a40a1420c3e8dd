// Two image windows with their captions and borders, the active one marked: the program
// under a real X server (Xvfb) shows what the headless frame shows, and a caption drag
// and a border drag of the mouse (xdotool) move and size the window, its picture laid
// out again, as the same drags do headless. Skipped without Xvfb, xwd, xwdtopnm and
// xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

// A point of a window's frame (its window coordinates) on the screen.
POINT OnScreen(HWND window, int x, int y) {
  RECT r{};
  GetWindowRect(window, &r);
  POINT origin{0, 0};
  ClientToScreen(GetParent(window), &origin);
  return POINT{origin.x + r.left + x, origin.y + r.top + y};
}

uint32_t ShownPixel(POINT p) {
  return ComposeScreen().At(p.x, p.y) & 0xFFFFFF;
}

void HeadlessDrag(POINT from, POINT to) {
  InjectMouse(WM_LBUTTONDOWN, from.x, from.y);
  InjectMouse(WM_MOUSEMOVE, to.x, to.y);
  InjectMouse(WM_LBUTTONUP, to.x, to.y);
}

int XDrag(const testkit::Xvfb& server, POINT from, POINT to) {
  return testkit::RunXdotool(server, {"mousemove", std::to_string(from.x), std::to_string(from.y),
                                      "mousedown", "1", "mousemove", std::to_string(to.x),
                                      std::to_string(to.y), "mouseup", "1"});
}

TEST_F(ImageWindowTest, CaptionsBordersAndTheirDragsAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string first = WriteBandedBmp(home_ / "first.bmp", 240, 160);
  const std::string second = WriteBandedBmp(home_ / "second.bmp", 200, 120, 30, 10);
  ASSERT_NE(Open(first), kNoWindow);
  ASSERT_NE(Open(second), kNoWindow);
  Pump();
  const HWND client = view::Frame().mdiClientWindow;
  const std::vector<HWND> windows = MdiChildren(client);
  ASSERT_EQ(windows.size(), 2u);
  const HWND back = windows[0], front = windows[1];
  ASSERT_EQ(static_cast<HWND>(SendMessage(client, WM_MDIGETACTIVE, 0, 0)), front);
  // The MDI client on the screen.
  RECT area{};
  GetClientRect(client, &area);
  POINT origin{0, 0};
  ASSERT_TRUE(ScreenToClient(client, &origin));
  area = {-origin.x, -origin.y, area.right - origin.x, area.bottom - origin.y};
  const std::string opened = CutOut(ComposedBytes(), area);
  const uint32_t active = PixelOf(GetSysColor(COLOR_ACTIVECAPTION));
  const uint32_t inactive = PixelOf(GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(ShownPixel(OnScreen(front, 30, 8)), active);

  // The front window's caption dragged away uncovers the other's, drawn inactive.
  const POINT grab = OnScreen(front, 60, 10);
  const POINT dropped{grab.x + 300, grab.y + 120};
  HeadlessDrag(grab, dropped);
  Pump();
  RECT moved{};
  GetWindowRect(front, &moved);
  EXPECT_EQ(moved.left, 300);
  EXPECT_EQ(moved.top, 120);
  EXPECT_EQ(ShownPixel(OnScreen(front, 30, 8)), active);
  EXPECT_EQ(ShownPixel(OnScreen(back, 30, 8)), inactive);
  const std::string afterMove = CutOut(ComposedBytes(), area);
  ASSERT_TRUE(afterMove != opened);

  // Its bottom right corner dragged in: the window shrinks and its picture is laid out
  // for the smaller client area, with bars.
  RECT clientBefore{};
  GetClientRect(front, &clientBefore);
  const view::View* v = ViewOf(front);
  const RECT deviceBefore = v->device;
  ASSERT_FALSE(IsScrollBarShown(front, SB_HORZ));
  const POINT corner = OnScreen(front, Width(moved) - 2, Height(moved) - 2);
  const POINT pulled{corner.x - 60, corner.y - 40};
  HeadlessDrag(corner, pulled);
  Pump();
  RECT clientAfter{};
  GetClientRect(front, &clientAfter);
  EXPECT_LT(clientAfter.right, clientBefore.right);
  EXPECT_TRUE(IsScrollBarShown(front, SB_HORZ));
  EXPECT_TRUE(IsScrollBarShown(front, SB_VERT));
  EXPECT_FALSE(v->device == deviceBefore) << "the picture was not laid out again";
  const std::string afterSize = CutOut(ComposedBytes(), area);
  ASSERT_TRUE(afterSize != afterMove);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const std::string program = std::string(KRPLS_BIN_DIR) + "/krpls";
  const int pid = testkit::StartTool({program, first}, environment);
  ASSERT_GT(pid, 0);
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  // Painted, the frame is in its message loop, where it takes a second copy's files.
  ASSERT_TRUE(testkit::WaitForPaintedWindows(display, 1)) << "the frame never showed";
  EXPECT_EQ(testkit::WaitTool(testkit::StartTool({program, second}, environment), 10000), 0);
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, opened) == opened)
      << "the framed windows under X differ from the headless ones";
  EXPECT_EQ(XDrag(server, grab, dropped), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, afterMove) == afterMove)
      << "the caption drag under X did not move the window as headless";
  EXPECT_EQ(XDrag(server, corner, pulled), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, afterSize) == afterSize)
      << "the border drag under X did not size the window as headless";
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
}

#else

TEST(WindowFrameScene, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
