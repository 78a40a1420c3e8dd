// The Info dialog of a two-page TIFF file with its tag report: headless, and the program
// under a real X server (Xvfb) asked for it with Ctrl+I; the dialog's pixels are the same.
// Skipped without Xvfb, xdotool, xwd, netpbm or tiffcp.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "app/file_info.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

TEST_F(ImageWindowTest, TheTiffReportShowsAlikeHeadlessAndUnderX) {
  for (const char* tool : {"Xvfb", "xdotool", "xwd", "xwdtopnm", "tiffcp"}) KRPLS_REQUIRE_TOOL(tool);
  SetDialogResources(resources::DialogTemplates());
  const std::string page = (home_ / "page.tif").string();
  const std::string tiff = (home_ / "two.tif").string();
  ASSERT_EQ(RunFrameCommandWords(frame_, {"krpls", Sample("picture.pcx"), page}).exitStatus, kExitConverted);
  ASSERT_EQ(testkit::RunTool({"tiffcp", page, page, tiff}), 0);
  ASSERT_NE(Open(tiff), kNoWindow);
  Pump();
  RECT area{};
  std::string headless, report;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    GetWindowRect(dialog, &area);
    headless = CutOut(ComposedBytes(), area);
    report = GetWindowText(GetDlgItem(dialog, kInfoReportEdit));
    testkit::PressButton(dialog, IDOK);
  });
  SendMessage(frame_, WM_COMMAND, kCmdInfo, 0);
  Pump();
  ASSERT_FALSE(headless.empty());
  ASSERT_NE(report.find("TIFF Scan of"), report.rfind("TIFF Scan of")) << "not two directories";

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int pid = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls", tiff}, environment);
  ASSERT_GT(pid, 0);
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(testkit::WaitForPaintedWindows(display, 1)) << "the frame never showed";
  // The keyboard follows the pointer, which rests on the frame.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, frameRect.left + 120, frameRect.top + 120);
  XSync(display, False);
  EXPECT_EQ(testkit::RunTool({"env", "DISPLAY=" + server.display(), "xdotool", "key", "ctrl+i"}), 0);
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, headless) == headless)
      << "the Info dialog under X differs from the headless one";
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
}

#else

TEST(FileInfoScene, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
