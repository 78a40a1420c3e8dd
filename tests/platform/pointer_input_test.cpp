// What a backend's buttons and wheel become: double-clicks told by time and place for the
// classes that ask for them, wheel notches as line scrolls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::platform {
namespace {

// Feeds mouse presses and wheel notches to windows and checks the messages that come out. The
// window procedures append what they get to one static log, which outlives each test, so SetUp and
// some steps clear it. Presses are injected at screen coordinates and read after
// PumpWaitingMessages, while wheel notches go straight to a window through SendMessage and need no
// pumping.
struct Seen {
  uint32_t message;
  WPARAM wParam;
};
std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}

LRESULT LoggingProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The range runs over down, up and double-click of all three buttons. WM_MOUSEWHEEL lies just
  // past it, so a notch shows up only as the WM_VSCROLL it becomes.
  if ((message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK) || message == WM_VSCROLL)
    Log().push_back(Seen{message, wParam});
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class PointerInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    UseTestClock(true);
    // The two classes differ only in CS_DBLCLKS, so a difference in what their windows receive
    // comes from that style.
    for (const auto& [name, style] : {std::pair{"Clicks2", CS_DBLCLKS}, std::pair{"Clicks1", 0u}}) {
      WNDCLASS wc{};
      wc.style = style;
      wc.lpfnWndProc = LoggingProc;
      wc.lpszClassName = name;
      ASSERT_TRUE(RegisterClass(wc));
    }
    Log().clear();
  }
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("Clicks2", HINSTANCE{});
    UnregisterClass("Clicks1", HINSTANCE{});
  }
  // The window covers x 100..299 and y 100..249 of the screen, so the presses at 150, 150 land
  // inside it.
  static HWND Make(const char* cls, uint32_t style = WS_POPUP | WS_VISIBLE) {
    return CreateWindow(cls, "", style, 100, 100, 200, 150, kNoWindow, HMENU{}, HINSTANCE{},
                        nullptr);
  }
  static std::vector<uint32_t> Presses() {
    std::vector<uint32_t> out;
    for (const Seen& s : Log())
      if (s.message != WM_LBUTTONUP && s.message != WM_RBUTTONUP && s.message != WM_MBUTTONUP)
        out.push_back(s.message);
    return out;
  }
};

TEST_F(PointerInputTest, ASecondPressCloseInTimeAndPlaceIsADoubleClick) {
  struct Case {
    const char* what;
    const char* cls;
    uint32_t down;
    uint32_t gapMs;
    int dx;
    uint32_t second;
  };
  // The limits are tested from both sides: 500 ms and 2 pixels still pair, 501 ms or 3 pixels do
  // not.
  const Case cases[] = {
      {"quick, same place", "Clicks2", WM_LBUTTONDOWN, 200, 0, WM_LBUTTONDBLCLK},
      {"at the time limit", "Clicks2", WM_LBUTTONDOWN, 500, 2, WM_LBUTTONDBLCLK},
      {"too slow", "Clicks2", WM_LBUTTONDOWN, 501, 0, WM_LBUTTONDOWN},
      {"too far", "Clicks2", WM_LBUTTONDOWN, 100, 3, WM_LBUTTONDOWN},
      {"class without double-clicks", "Clicks1", WM_LBUTTONDOWN, 100, 0, WM_LBUTTONDOWN},
      {"right button", "Clicks2", WM_RBUTTONDOWN, 100, 1, WM_RBUTTONDBLCLK},
      {"middle button", "Clicks2", WM_MBUTTONDOWN, 100, 0, WM_MBUTTONDBLCLK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again at time 10000 on a new window, and its first press must come out
    // plain whatever the case before it ended with.
    HWND window = Make(c.cls);
    Log().clear();
    // Each button's up message is numbered one above its down message, as 0x0201 and 0x0202 for
    // the left one.
    const uint32_t up = c.down + 1;
    InjectMouse(c.down, 150, 150, 10000);
    InjectMouse(up, 150, 150);
    InjectMouse(c.down, 150 + c.dx, 150, 10000 + c.gapMs);
    InjectMouse(up, 150 + c.dx, 150);
    PumpWaitingMessages();
    EXPECT_EQ(Presses(), (std::vector<uint32_t>{c.down, c.second}));
    DestroyWindow(window);
  }
}

TEST_F(PointerInputTest, AThirdPressStartsOverAndOnlyTimedPressesPair) {
  HWND window = Make("Clicks2");
  // The press at 1200 is only 100 ms after the one at 1100, but that one already completed a pair,
  // so it counts as a first press.
  for (uint32_t t : {1000u, 1100u, 1200u}) InjectMouse(WM_LBUTTONDOWN, 150, 150, t);
  // Injected without a time (a test's click): never half of a double-click.
  InjectMouse(WM_LBUTTONDOWN, 150, 150);
  InjectMouse(WM_LBUTTONDOWN, 150, 150);
  PumpWaitingMessages();
  EXPECT_EQ(Presses(), (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN,
                                              WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
  // A press on another window between the two makes none either.
  HWND other = CreateWindow("Clicks2", "", WS_POPUP | WS_VISIBLE, 400, 100, 50, 50, kNoWindow,
                            HMENU{}, HINSTANCE{}, nullptr);
  Log().clear();
  // The outer presses are 100 ms apart at the same spot and would pair by themselves; only the
  // press at 410, 110, inside the other window, parts them.
  InjectMouse(WM_LBUTTONDOWN, 150, 150, 5000);
  InjectMouse(WM_LBUTTONDOWN, 410, 110, 5050);
  InjectMouse(WM_LBUTTONDOWN, 150, 150, 5100);
  PumpWaitingMessages();
  EXPECT_EQ(Presses(), (std::vector<uint32_t>(3, WM_LBUTTONDOWN)));
  DestroyWindow(other);
  DestroyWindow(window);
}

WPARAM Notch(bool up) {
  // The notch is a signed count in the high word: down is -120, which becomes 0xFF88 and then
  // 0xFF880000. Going through uint16_t keeps the sign from spreading into the bits above.
  return WPARAM{uint16_t(int16_t(up ? WHEEL_DELTA : -WHEEL_DELTA))} << 16;
}

TEST_F(PointerInputTest, TheWheelScrollsTheWindowWithAVerticalBarUnderIt) {
  HWND window = Make("Clicks1", WS_POPUP | WS_VISIBLE | WS_VSCROLL);
  // The range must not be empty, since equal ends would hide the bar.
  SetScrollRange(window, SB_VERT, 0, 100, false);
  // A child without a bar of its own passes the notch to its parent.
  HWND child = CreateWindow("Clicks1", "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, window, HMENU{},
                            HINSTANCE{}, nullptr);
  SendMessage(child, WM_MOUSEWHEEL, Notch(false), 0);
  SendMessage(window, WM_MOUSEWHEEL, Notch(true), 0);
  // One scroll per notch and no SB_ENDSCROLL after it, unlike a click on the bar.
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[0].message, WM_VSCROLL);
  EXPECT_EQ(Log()[0].wParam, SB_LINEDOWN);
  EXPECT_EQ(Log()[1].wParam, SB_LINEUP);
  DestroyWindow(window);
}

TEST_F(PointerInputTest, TheWheelMovesAListBoxsRowsAndStopsAtItsEnds) {
  HWND frame = Make("Clicks1");
  HWND list = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, 0, 100, 60, frame,
                           HMENU{}, HINSTANCE{}, nullptr);
  for (int i = 0; i < 20; ++i)
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(i).c_str()));
  const auto top = [&] { return SendMessage(list, LB_GETTOPINDEX, 0, 0); };
  SendMessage(list, WM_MOUSEWHEEL, Notch(true), 0);
  EXPECT_EQ(top(), 0);
  SendMessage(list, WM_MOUSEWHEEL, Notch(false), 0);
  SendMessage(list, WM_MOUSEWHEEL, Notch(false), 0);
  EXPECT_EQ(top(), 2);
  // With the two before, 42 notches are sent for 20 rows, so the list must stop by itself.
  for (int i = 0; i < 40; ++i) SendMessage(list, WM_MOUSEWHEEL, Notch(false), 0);
  // Whole rows only: at an item height of 16, 58 / 16 gives 3, and the top row ends at 17.
  const LRESULT rows = 58 / SendMessage(list, LB_GETITEMHEIGHT, 0, 0);
  EXPECT_EQ(top(), 20 - rows) << "the last row stays at the bottom";
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR) << "the wheel selects nothing";
  DestroyWindow(frame);
}

TEST_F(PointerInputTest, AListBoxDoubleClickedNotifiesItsOwner) {
  struct Owner {
    static LRESULT Proc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_COMMAND) Log().push_back(Seen{message, wParam});
      return DefWindowProc(hwnd, message, wParam, lParam);
    }
  };
  // The owner's class has no CS_DBLCLKS; the list box under the mouse must notice the double-click
  // itself.
  WNDCLASS wc{};
  wc.lpfnWndProc = Owner::Proc;
  wc.lpszClassName = "ListOwner";
  ASSERT_TRUE(RegisterClass(wc));
  HWND frame = Make("ListOwner");
  HWND list = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, 0, 100, 60, frame,
                           HMENU{}, HINSTANCE{}, nullptr);
  SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a.pcx"));
  InjectMouse(WM_LBUTTONDOWN, 120, 105, 300);
  InjectMouse(WM_LBUTTONUP, 120, 105);
  InjectMouse(WM_LBUTTONDOWN, 120, 105, 400);
  InjectMouse(WM_LBUTTONUP, 120, 105);
  PumpWaitingMessages();
  bool doubled = false;
  // The high word of WM_COMMAND's wParam is the notification code. Any entry may match, as a list
  // box can also report a changed selection.
  for (const Seen& s : Log()) doubled = doubled || HIWORD(static_cast<LPARAM>(s.wParam)) == LBN_DBLCLK;
  EXPECT_TRUE(doubled);
  DestroyWindow(frame);
  // TearDown unregisters only the two shared classes, so this one is removed here, once its window
  // is gone.
  UnregisterClass("ListOwner", HINSTANCE{});
}

}  // namespace
}  // namespace krpls::platform
