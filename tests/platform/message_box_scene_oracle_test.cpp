// The window layer on a real X server (Xvfb), driven from outside with xdotool as a
// person would: a message box shows as its headless picture and waits for its answer
// (keys, a mnemonic, a click), and a minimised window goes to the window manager's icons
// (openbox) or, without one, to an icon window of its own, and comes back drawn when it
// is restored from outside. Skipped without Xvfb, xwd, xwdtopnm, xdotool (and openbox).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xlib.h"
#include "tests/kit/xvfb.h"
#include "tests/platform/layer_under_x.h"

namespace krpls::platform {
namespace {

#ifdef KRPLS_TEST_X11

constexpr char kText[] = "X.BMP has been changed.\nSave file before closing?";
constexpr char kCaption[] = "Krelbo";
constexpr uint32_t kType = MB_YESNOCANCEL | MB_ICONQUESTION;

LRESULT PlainProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The client painted red, so what a restore shows can be told from black.
LRESULT RedProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    RECT client{};
    GetClientRect(hwnd, &client);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &client, red);
    DeleteObject(red);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

HWND MakeWindow(const char* cls, WNDPROC proc, const char* title, uint32_t style, RECT r) {
  WNDCLASS wc{};
  wc.lpfnWndProc = proc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = cls;
  RegisterClass(wc);
  return CreateWindow(cls, title, style, r.left, r.top, Width(r), Height(r), kNoWindow, HMENU{},
                      HINSTANCE{}, nullptr);
}

// A box nobody answered ends after a while, so a broken test fails instead of hanging.
void EndForgottenBox(HWND, uint32_t, uintptr_t, uint32_t) {
  if (!RunningModalDialogs().empty()) EndDialog(RunningModalDialogs().back(), -2);
}

TEST(MessageBoxUnderX, TheBoxLooksAsHeadlessAndWaitsForItsAnswer) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const RECT ownerRect{200, 150, 800, 550};
  // The headless picture of the box, and where its Cancel button is.
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  HWND owner = MakeWindow("BoxOwnerX", PlainProc, "owner", WS_POPUP | WS_VISIBLE, ownerRect);
  HWND box = CreateMessageBoxDialog(owner, kText, kCaption, kType);
  ASSERT_NE(box, kNoWindow);
  PumpWaitingMessages();
  RECT area{}, cancel{};
  GetWindowRect(box, &area);
  GetWindowRect(GetDlgItem(box, IDCANCEL), &cancel);
  // The button stands in the client area, inside the box's caption and frame.
  POINT client{0, 0};
  ClientToScreen(box, &client);
  const std::string headless = app::CutOut(app::ComposedBytes(), area);
  DestroyWindow(box);
  CloseWindowLayer();
  UnregisterClass("BoxOwnerX", HINSTANCE{});

  testkit::Xvfb server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(OpenOnX(server));
  owner = MakeWindow("BoxOwnerX", PlainProc, "owner", WS_POPUP | WS_VISIBLE, ownerRect);
  PumpUntil([] { return false; }, 300);
  testkit::TempDir temp("krpls_box_x_");
  const std::string scratch = temp.Path("grab.ppm");
  const std::string cancelX = std::to_string(client.x + (cancel.left + cancel.right) / 2);
  const std::string cancelY = std::to_string(client.y + (cancel.top + cancel.bottom) / 2);
  struct Case {
    const char* label;
    std::vector<std::string> words;  // xdotool's
    int answer;
  };
  const Case cases[] = {
      {"Tab to No and Enter", {"key", "Tab", "Return"}, IDNO},
      {"Esc", {"key", "Escape"}, IDCANCEL},
      {"the mnemonic of Yes", {"key", "y"}, IDYES},
      {"a click on Cancel", {"mousemove", cancelX, cancelY, "click", "1"}, IDCANCEL},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string shown;
    bool found = false;
    std::thread person([&] {
      Display* display = XOpenDisplay(server.display().c_str());
      Window box = 0;
      found = display && testkit::WaitUntil([&] { return (box = testkit::FindShownWindow(display, kCaption)) != 0; });
      if (first) shown = app::GrabWhenEqual(server, scratch, area, headless);
      // The keys go to the box once it has the focus.
      if (found) found = testkit::WaitForFocus(display, box);
      if (display) XCloseDisplay(display);
      (void)testkit::RunXdotool(server, c.words);
    });
    SetTimer(owner, 7, 20000, EndForgottenBox);
    const int answer = MessageBox(owner, kText, kCaption, kType);
    KillTimer(owner, 7);
    person.join();
    EXPECT_TRUE(found) << "the box never showed, or never took the focus";
    EXPECT_EQ(answer, c.answer);
    if (first) {
      EXPECT_TRUE(shown == headless) << "the box under X differs from the headless one";
    }
    first = false;
  }
  EXPECT_TRUE(RunningModalDialogs().empty());
  DestroyWindow(owner);
  CloseOnX();
  UnregisterClass("BoxOwnerX", HINSTANCE{});
}

struct XState {
  bool exists = false;
  bool viewable = false;
  long wmState = 0;  // 0 withdrawn, 1 normal, 3 iconic
  RECT rect{};       // on the root window
};

XState StateOf(const testkit::Xvfb& server, const char* title) {
  XState state;
  Display* display = XOpenDisplay(server.display().c_str());
  if (!display) return state;
  const Window id = testkit::FindWindowNamed(display, title);
  XWindowAttributes attributes{};
  if (id && XGetWindowAttributes(display, id, &attributes)) {
    state.exists = true;
    state.viewable = attributes.map_state == IsViewable;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    state.rect = RECT{x, y, x + attributes.width, y + attributes.height};
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, wmState, 0, 2, False, wmState, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count >= 1)
      state.wmState = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return state;
}

// The server shows the middle of the window red (its own pixels, not black).
bool ShowsRed(const testkit::Xvfb& server, const std::string& scratch, const XState& state) {
  const std::string screen = testkit::GrabRootWindow(server.display(), scratch);
  const int x = (state.rect.left + state.rect.right) / 2, y = (state.rect.top + state.rect.bottom) / 2;
  const size_t at = (size_t(y) * size_t(kHeadlessScreenWidth) + size_t(x)) * 3;
  return screen.size() > at + 2 && uint8_t(screen[at]) == 255 && uint8_t(screen[at + 1]) == 0 &&
         uint8_t(screen[at + 2]) == 0;
}

// The frame a window manager drew around a window (_NET_FRAME_EXTENTS: left, right, top,
// bottom), or {-1} when it told none.
std::vector<long> FrameExtents(const testkit::Xvfb& server, const char* title) {
  std::vector<long> extents{-1};
  Display* display = XOpenDisplay(server.display().c_str());
  if (!display) return extents;
  const Window id = testkit::FindWindowNamed(display, title);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (id && XGetWindowProperty(display, id, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
                               False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data && count == 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    extents.assign(values, values + 4);
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return extents;
}

intptr_t QuietDialogProc(HWND, uint32_t, WPARAM, LPARAM) {
  return 0;
}

// Under a window manager a dialog has the layer's caption and border only, and a drag
// of that caption moves it.
TEST(DialogUnderAManager, ItHasOnlyItsOwnFrameAndItsCaptionMovesIt) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xdotool");
  KRPLS_REQUIRE_TOOL("openbox");
  testkit::Xvfb server;
  ASSERT_TRUE(server.running());
  const int managerPid = testkit::StartWindowManager(server);
  ASSERT_GT(managerPid, 0) << "openbox did not start";
  ASSERT_TRUE(OpenOnX(server));
  static const DialogItemResource items[] = {
      {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 10, 10, 40, 14, "OK"}};
  static const DialogResource resource{"MOVED", 40, 40, 120, 60, "Moved", items, 1};
  const HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, resource, kNoWindow, QuietDialogProc, 0);
  ASSERT_NE(dialog, kNoWindow);
  ShowWindow(dialog, SW_SHOW);
  auto shown = [&] { return StateOf(server, "Moved"); };
  auto placed = [&] {
    RECT r{};
    GetWindowRect(dialog, &r);
    return shown().viewable && shown().rect == r;
  };
  ASSERT_TRUE(PumpUntil(placed)) << "the dialog never showed where the layer has it";
  EXPECT_TRUE(PumpUntil([&] { return FrameExtents(server, "Moved") == std::vector<long>{0, 0, 0, 0}; }))
      << "the window manager framed the dialog";
  RECT before{};
  GetWindowRect(dialog, &before);
  const int x = before.left + Width(before) / 2, y = before.top + 8;
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", std::to_string(x), std::to_string(y),
                                         "mousedown", "1", "mousemove", std::to_string(x + 40),
                                         std::to_string(y + 30), "mouseup", "1"}),
            0);
  EXPECT_TRUE(PumpUntil([&] {
    RECT r{};
    GetWindowRect(dialog, &r);
    return r.left == before.left + 40 && r.top == before.top + 30 && placed();
  })) << "the caption drag did not move the dialog";
  DestroyWindow(dialog);
  CloseOnX();
  kill(managerPid, SIGTERM);
  (void)testkit::WaitTool(managerPid, 5000);
}

class MinimiseUnderX : public ::testing::TestWithParam<bool> {};

TEST_P(MinimiseUnderX, AMinimisedWindowComesBackDrawn) {
  const bool manager = GetParam();
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  if (manager) KRPLS_REQUIRE_TOOL("openbox");
  testkit::Xvfb server;
  ASSERT_TRUE(server.running());
  int managerPid = -1;
  if (manager) {
    managerPid = testkit::StartWindowManager(server);
    ASSERT_GT(managerPid, 0) << "openbox did not start";
  }
  ASSERT_TRUE(OpenOnX(server));
  testkit::TempDir temp("krpls_minimise_x_");
  const std::string scratch = temp.Path("grab.ppm");
  constexpr char kTitle[] = "MinFrame";
  HWND frame = MakeWindow("MinFrameX", RedProc, kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                          RECT{100, 100, 340, 260});
  GetSystemMenu(frame, false);
  auto shown = [&] { return StateOf(server, kTitle); };
  ASSERT_TRUE(PumpUntil([&] { return shown().viewable && ShowsRed(server, scratch, shown()); }))
      << "the window never showed";

  ShowWindow(frame, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(frame));
  if (manager) {
    EXPECT_TRUE(PumpUntil([&] { return shown().wmState == 3 && !shown().viewable; }))
        << "the window manager did not iconify the window";
    // A box of the minimised window shows on its own (a capture's hint does so).
    bool boxShown = false;
    std::thread person([&] {
      Display* display = XOpenDisplay(server.display().c_str());
      Window box = 0;
      boxShown = display && testkit::WaitUntil([&] {
        // Framed by the manager: not a top-level window of the server's own.
        box = testkit::FindWindowNamed(display, kCaption);
        XWindowAttributes attributes{};
        return box && XGetWindowAttributes(display, box, &attributes) && attributes.map_state == IsViewable;
      });
      // The manager gives the box the focus; Enter goes to it then.
      if (boxShown) boxShown = testkit::WaitForFocus(display, box);
      if (display) XCloseDisplay(display);
      (void)testkit::RunXdotool(server, {"key", "Return"});
    });
    SetTimer(frame, 7, 20000, EndForgottenBox);
    EXPECT_EQ(MessageBox(frame, "Press the hot key.", kCaption, MB_OKCANCEL), IDOK);
    KillTimer(frame, 7);
    person.join();
    EXPECT_TRUE(boxShown) << "the box of a minimised window did not show, or took no focus";
    EXPECT_TRUE(IsIconic(frame));
    // Shown again from outside (a task bar would do the same).
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string id = std::to_string(testkit::FindWindowNamed(display, kTitle));
    XCloseDisplay(display);
    EXPECT_EQ(testkit::RunXdotool(server, {"windowactivate", id}), 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(frame); })) << "the restore was not followed";
    EXPECT_TRUE(PumpUntil([&] { return ShowsRed(server, scratch, shown()); }))
        << "the restored window is not drawn";
    // Iconified by the manager: the layer follows.
    EXPECT_EQ(testkit::RunXdotool(server, {"windowminimize", id}), 0);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(frame); })) << "the iconify was not followed";
    ShowWindow(frame, SW_RESTORE);
    EXPECT_TRUE(PumpUntil([&] { return shown().viewable && ShowsRed(server, scratch, shown()); }))
        << "SW_RESTORE did not bring the window back";
  } else {
    // A small icon window at the bottom left of the screen.
    XState icon;
    EXPECT_TRUE(PumpUntil([&] {
      icon = shown();
      return icon.viewable && Width(icon.rect) < 100 && icon.rect.left == 0 &&
             icon.rect.bottom == GetSystemMetrics(SM_CYSCREEN);
    })) << "no icon window";
    const std::string x = std::to_string((icon.rect.left + icon.rect.right) / 2);
    const std::string y = std::to_string((icon.rect.top + icon.rect.bottom) / 2);
    EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", x, y, "click", "1"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(frame); })) << "a click did not restore it";
    EXPECT_TRUE(PumpUntil([&] {
      const XState now = shown();
      return now.rect == (RECT{100, 100, 340, 260}) && ShowsRed(server, scratch, now);
    })) << "the restored window is not where it was, drawn";
    // The icon's right button opens the system menu; Enter takes its first item, Restore.
    ShowWindow(frame, SW_MINIMIZE);
    EXPECT_TRUE(PumpUntil([&] { return shown().viewable && Width(shown().rect) < 100; }));
    std::atomic<int> keyStatus{-1};
    std::thread person([&] {
      Display* display = XOpenDisplay(server.display().c_str());
      const bool popup = display && testkit::WaitForPaintedWindows(display, 2);
      if (display) XCloseDisplay(display);
      keyStatus = popup ? testkit::RunXdotool(server, {"key", "Return"}) : -2;
    });
    EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", x, y, "click", "3"}), 0);
    const bool restored = PumpUntil([&] { return !IsIconic(frame); });
    person.join();
    EXPECT_EQ(keyStatus, 0) << "the system menu never showed";
    EXPECT_TRUE(restored) << "Restore of the system menu did not restore it";
  }
  DestroyWindow(frame);
  CloseOnX();
  UnregisterClass("MinFrameX", HINSTANCE{});
  if (managerPid > 0) {
    kill(managerPid, SIGTERM);
    (void)testkit::WaitTool(managerPid, 5000);
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, MinimiseUnderX, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "NoManager"; });

#else

TEST(MessageBoxUnderX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::platform
