// The raster options of a PCX destination, opened from Save As with its Options button
// and a width typed into it: the program under a real X server (Xvfb, keys from xdotool)
// shows the dialog as the headless screen does after the same keys. Skipped without
// Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include "dialogs/raster_options.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define KRPLS_TEST_X11 1
#endif

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

constexpr char kTypedName[] = "saved.pcx";
constexpr char kTypedWidth[] = "4.5";

void TypeCharacters(const std::string& text) {
  for (char c : text) PostMessage(GetFocus(), WM_CHAR, static_cast<WPARAM>(c), 0);
}

class OptionsScene : public ImageWindowTest {};

TEST_F(OptionsScene, RasterOptionsLookAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  SetDialogResources(resources::DialogTemplates());
  const std::string small = Sample("small.pcx");
  ASSERT_NE(Open(small), kNoWindow);
  RECT area{};
  std::string headless, width;
  testkit::DialogScript script;
  script
      .Then([](HWND saveAs) {
        SetFocus(GetDlgItem(saveAs, kFileDlgName));
        SendDlgItemMessage(saveAs, kFileDlgName, EM_SETSEL, 0, -1);
        TypeCharacters(kTypedName);
      })
      .Then([](HWND) { testkit::PressKey('O', false, true); })
      .Then([](HWND) { testkit::PressKey('W', false, true); })
      .Then([](HWND) { TypeCharacters(kTypedWidth); })
      .Then([&](HWND options) {
        width = GetDlgItemText(options, dialogs::kRasterWidth, 32);
        GetWindowRect(options, &area);
        headless = CutOut(ComposedBytes(), area);
        testkit::PressButton(options, IDCANCEL);
      })
      .Then([](HWND saveAs) { testkit::PressButton(saveAs, IDCANCEL); });
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  SendMessage(frame_, WM_COMMAND, 102, 0);
  Pump();
  ASSERT_EQ(width, kTypedWidth);
  ASSERT_FALSE(headless.empty());

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment =
      testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int pid = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls", small}, environment);
  ASSERT_GT(pid, 0);
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  // The keyboard follows the pointer: over the frame for Ctrl+A, then over each dialog.
  const int x = frameRect.left + 120, y = frameRect.top + 120;
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  EXPECT_EQ(xdotool({"key", "ctrl+a"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x + 10), std::to_string(y + 10)}), 0);
  EXPECT_EQ(xdotool({"type", kTypedName}), 0);
  EXPECT_EQ(xdotool({"key", "alt+o"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(xdotool({"mousemove", std::to_string(area.left + 5), std::to_string(area.bottom - 5)}),
            0);
  EXPECT_EQ(xdotool({"key", "alt+w"}), 0);
  EXPECT_EQ(xdotool({"type", kTypedWidth}), 0);
  const std::string scratch = (home_ / "grab").string();
  const std::string underX = GrabWhenEqual(server, scratch, area, headless);
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
  EXPECT_TRUE(underX == headless) << "the raster options under X differ from the headless ones";
}

#else

TEST(OptionsSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
