// The SANE "test" device acquired by the program under a real X server (Xvfb): Ctrl+Q
// opens the source's dialog, Enter (Scan) brings the page into a window, and both
// look as they do on the headless screen of the same steps (dumped beside the test's
// files). Skipped without libsane, Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_twain.h"
#include "engine/twain_driver.h"
#include "interop/twain.h"
#include "interop/twn_reader.h"
#include "platform/headless.h"
#include "platform/library.h"
#include "platform/twain_manager.h"
#include "tests/app/image_window_fixture.h"
#include "tests/interop/twain_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/sane_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

using TwainScene = TwainWindowTest;

TEST_F(TwainScene, TheSourceDialogAndThePageLookAlikeHeadlessAndUnderX) {
  if (!SaneSourcesBuilt()) GTEST_SKIP() << "built without libsane";
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  testkit::SaneTestDevice device;
  ASSERT_FALSE(device.directory().empty());

  interop::InstallTwainSource();
  interop::ResetTwainState();
  ASSERT_TRUE(device.OfferToTwain());
  SendMessage(frame_, WM_COMMAND, kCmdAcquire, 0);
  Pump();
  const HWND dialog = TwainSourceWindow();
  ASSERT_NE(dialog, kNoWindow);
  RECT dialogRect{}, scanRect{}, frameRect{};
  GetWindowRect(dialog, &dialogRect);
  GetWindowRect(GetDlgItem(dialog, kTwainScanButton), &scanRect);
  GetWindowRect(frame_, &frameRect);
  const std::string dialogShown = CutOut(ComposedBytes(), dialogRect);
  ASSERT_TRUE(WriteFileAtomically((home_ / "twain_source_dialog.pam").string(), WindowPam(dialog)));
  testkit::PressButton(dialog, kTwainScanButton);
  Pump();
  const HWND client = view::Frame().mdiClientWindow;
  const std::vector<HWND> windows = MdiChildren(client);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(WriteFileAtomically((home_ / "twain_page.pam").string(), WindowPam(windows[0])));
  RECT area{};
  GetClientRect(client, &area);
  POINT origin{0, 0};
  ASSERT_TRUE(ScreenToClient(client, &origin));
  area = {-origin.x, -origin.y, area.right - origin.x, area.bottom - origin.y};
  const std::string pageShown = CutOut(ComposedBytes(), area);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {}, &pid,
                                               {"SANE_CONFIG_DIR=" + device.directory()});
  ASSERT_GT(pid, 0);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  // The keyboard follows the pointer, which rests on the frame's MDI client.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(area.left + 4), std::to_string(area.top + 4)}), 0);
  EXPECT_EQ(xdotool({"key", "ctrl+q"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display, 2)) << "the source's dialog never showed";
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, dialogRect, dialogShown) == dialogShown)
      << "the source's dialog under X differs from the headless one";
  // Enter over the dialog presses its default button, Scan.
  const int x = (scanRect.left + scanRect.right) / 2, y = (scanRect.top + scanRect.bottom) / 2;
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, pageShown) == pageShown)
      << "the acquired page under X differs from the headless one"
      << (testkit::TopLevelWindows(display, true).size() > 1 ? " (the source's dialog still shows)" : "");
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
}

#else

TEST(TwainSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
