// The frame with two image windows, one of them with scroll bars: the program under a
// real X server (Xvfb) shows what the headless frame shows, and a Down key pressed on
// the X keyboard (xdotool) scrolls the picture as the headless key does. Skipped
// without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

TEST_F(ImageWindowTest, TwoPicturesShowAndScrollAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  // The large picture is shown at its size, with bars; the program under X reads the
  // same setting from its settings file.
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", "OFF"), kOk);
  std::ofstream(home_ / "krpls.set", std::ios::binary) << "BMPSCALE=OFF\r\n";
  const std::string small = Sample("small.pcx");
  const std::string large = WriteBandedBmp(home_ / "large.bmp", 640, 1200);
  ASSERT_NE(Open(small), kNoWindow);
  ASSERT_NE(Open(large), kNoWindow);
  Pump();
  const HWND client = view::Frame().mdiClientWindow;
  const std::vector<HWND> windows = MdiChildren(client);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(IsScrollBarShown(windows[1], SB_VERT));
  EXPECT_FALSE(IsScrollBarShown(windows[0], SB_VERT));
  // The MDI client on the screen: the two pictures and the room around them.
  RECT area{};
  GetClientRect(client, &area);
  POINT origin{0, 0};
  ASSERT_TRUE(ScreenToClient(client, &origin));
  area = {-origin.x, -origin.y, area.right - origin.x, area.bottom - origin.y};
  const std::string before = CutOut(ComposedBytes(), area);
  ASSERT_EQ(GetFocus(), windows[1]);
  InjectKeyStroke(VK_DOWN, false, false, false);
  Pump();
  const std::string after = CutOut(ComposedBytes(), area);
  ASSERT_FALSE(after == before) << "the headless key did not scroll";

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  // The second file goes to the running program, as a second start hands it over; the
  // programs under X have a runtime directory of their own, away from this process's.
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const std::string program = std::string(KRPLS_BIN_DIR) + "/krpls";
  const int first = testkit::StartTool({program, small}, environment);
  ASSERT_GT(first, 0);
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  // Painted, the frame is in its message loop, where it takes a second copy's files.
  ASSERT_TRUE(testkit::WaitForPaintedWindows(display, 1)) << "the frame never showed";
  EXPECT_EQ(testkit::WaitTool(testkit::StartTool({program, large}, environment), 10000), 0);
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, before) == before)
      << "the X frame differs from the headless frame";
  // The keyboard follows the pointer, which rests on the frame: it goes there first, so
  // that the frame never loses the focus on its way to the key.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, area.left + 4, area.top + 4);
  XSync(display, False);
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "Down"}), 0);
  const std::string shown = GrabWhenEqual(server, scratch, area, after);
  EXPECT_TRUE(shown == after) << "Down under X did not scroll as the headless key did"
                              << (shown == before ? " (nothing changed)" : "");
  XCloseDisplay(display);
  kill(first, SIGTERM);
  (void)testkit::WaitTool(first, 10000);
}

#else

TEST(ImageWindowScene, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
