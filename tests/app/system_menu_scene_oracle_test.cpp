// The frame's system menu: Alt+Space opens it, with the Capture popup and the two
// clipboard-file items the frame adds, and the headless screen with it open equals what
// the program shows under a real X server (Xvfb) after xdotool presses Alt+Space; Esc
// closes it, and its items reach the frame as WM_SYSCOMMAND. Skipped without Xvfb, xwd,
// xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xlib.h"
#include "tests/kit/xvfb.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

struct Seen {
  std::string screen;               // the first time the menu waited
  std::vector<uint16_t> keys;       // pressed once it shows
  std::vector<WPARAM> sysCommands;  // what reached the frame
};
Seen& Record() {
  static Seen seen;
  return seen;
}
WNDPROC framePrevious = nullptr;
LRESULT WatchTheMenu(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == WPARAM(MSGF_MENU) && Record().screen.empty()) {
    Record().screen = ComposedBytes();
    for (uint16_t key : Record().keys) InjectKeyStroke(key, false, false, false);
  }
  if (message == WM_SYSCOMMAND) Record().sysCommands.push_back(wParam);
  return CallWindowProc(framePrevious, hwnd, message, wParam, lParam);
}

TEST_F(ImageWindowTest, AltSpaceOpensTheSystemMenuAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  RECT frame{};
  GetWindowRect(frame_, &frame);
  const RECT area{frame.left, frame.top, frame.left + 320, frame.top + 320};
  const std::string closed = CutOut(ComposedBytes(), area);
  framePrevious = reinterpret_cast<WNDPROC>(GetWindowLong(frame_, GWL_WNDPROC));
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(WatchTheMenu));
  // Headless: the menu as it opens, then Esc; a second time its Copy File item ('o').
  Record() = Seen{};
  Record().keys = {VK_ESCAPE};
  SetFocus(frame_);
  InjectKeyStroke(VK_SPACE, false, false, true);
  Pump();
  const std::string headless = CutOut(Record().screen, area);
  ASSERT_FALSE(Record().screen.empty()) << "the system menu did not open";
  ASSERT_FALSE(headless == closed);
  EXPECT_EQ(Record().sysCommands, std::vector<WPARAM>{SC_KEYMENU});
  {
    testkit::DialogScript script;
    Record() = Seen{};
    Record().keys = {'O'};
    InjectKeyStroke(VK_SPACE, false, false, true);
    Pump();
    EXPECT_EQ(Record().sysCommands, (std::vector<WPARAM>{SC_KEYMENU, 260}));
  }
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(framePrevious));
  // The Capture popup and the clipboard-file items are in the menu that opened.
  HMENU system = GetSystemMenu(frame_, false);
  EXPECT_GE(GetMenuState(system, 260, MF_BYCOMMAND), 0);
  EXPECT_GE(GetMenuState(system, 261, MF_BYCOMMAND), 0);
  EXPECT_GE(GetMenuState(system, 182, MF_BYCOMMAND), 0);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {}, &pid);
  ASSERT_GT(pid, 0);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  const std::string scratch = (home_ / "grab.ppm").string();
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, closed) == closed)
      << "the frame under X differs from the headless one";
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  // The keyboard follows the pointer, which rests on the frame.
  EXPECT_EQ(xdotool({"mousemove", std::to_string(frame.left + 200), std::to_string(frame.top + 200)}),
            0);
  EXPECT_EQ(xdotool({"key", "alt+space"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display, 2, true)) << "the system menu never showed";
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, headless) == headless)
      << "the system menu under X differs from the headless one";
  EXPECT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display, 1, true)) << "Esc did not close the menu";
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  EXPECT_EQ(testkit::WaitTool(pid, 10000), 0);
}

#else

TEST(SystemMenuSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
