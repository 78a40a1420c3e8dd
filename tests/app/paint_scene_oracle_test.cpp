// Two tall pictures tiled, the lower one paged down, then Close All: the program under a
// real X server (Xvfb) shows at each step what the headless frame shows, from the rows
// the page down brings in to the empty frame left at the end. Skipped without Xvfb, xwd,
// xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include "app/frame_files.h"
#include "app/help_commands.h"
#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

TEST_F(ImageWindowTest, TiledPagedAndClosedWindowsShowAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", "OFF"), kOk);
  std::ofstream(home_ / "krpls.set", std::ios::binary) << "BMPSCALE=OFF\r\n";
  const std::string first = WriteBandedBmp(home_ / "first.bmp", 300, 640);
  const std::string second = WriteBandedBmp(home_ / "second.bmp", 300, 640, 20, 0);
  const HWND client = view::Frame().mdiClientWindow;
  const RECT area = ClientAreaOnScreen(client);
  const std::string empty = CutOut(ComposedBytes(), area);
  ASSERT_NE(Open(first), kNoWindow);
  ASSERT_NE(Open(second), kNoWindow);
  Pump();
  const std::string opened = CutOut(ComposedBytes(), area);
  InjectKeyStroke(VK_F4, false, true, false);
  Pump();
  const std::string tiled = CutOut(ComposedBytes(), area);
  ASSERT_NE(tiled, opened);
  InjectKeyStroke(VK_NEXT, false, false, false);
  Pump();
  const std::string paged = CutOut(ComposedBytes(), area);
  ASSERT_NE(paged, tiled);
  InjectKeyStroke('F', false, false, true);
  InjectKeyStroke('L', false, false, false);
  Pump();
  ASSERT_TRUE(MdiChildren(client).empty());
  ASSERT_TRUE(CutOut(ComposedBytes(), area) == empty) << "the closed windows stay on the headless frame";

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const std::string program = std::string(KRPLS_BIN_DIR) + "/krpls";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {first}, &pid);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  // The second picture goes to the running program, as a second start hands it over.
  EXPECT_EQ(testkit::WaitTool(testkit::StartTool({program, second}, environment), 10000), 0);
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, opened) == opened)
      << "the two pictures under X differ from the headless ones";
  // The keyboard follows the pointer, which rests on the frame.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, area.left + 4, area.top + 4);
  XSync(display, False);
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "shift+F4"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, tiled) == tiled)
      << "the tiled windows under X differ from the headless ones";
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "Next"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, paged) == paged)
      << "Page Down under X does not show the rows the headless one shows";
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "alt+f"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display, 2), 2u) << "the File menu never showed";
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "l"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, empty) == empty)
      << "the closed windows stay on the frame under X";
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
}

#else

TEST(PaintScene, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
