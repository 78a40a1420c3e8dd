// The keys that reach the menu bar: F10 from any window inside a frame opens its first
// menu as Alt alone does; in an open menu a Ctrl+Alt+letter from the keyboard is a
// mnemonic like the letter, while an Alt+letter a window passed on chooses nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/headless.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

struct Log {
  int menusOpened = 0;
  std::vector<WPARAM> commands;
  std::function<void()> inMenu;  // run once the menu shows
};
Log log;

LRESULT FrameProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) log.commands.push_back(wParam & 0xFFFF);
  if (message == WM_ENTERIDLE && wParam == WPARAM(MSGF_MENU)) {
    if (log.menusOpened++ == 0 && log.inMenu) log.inMenu();
  }
  return DefFrameProc(hwnd, kNoWindow, message, wParam, lParam);
}

class SystemKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    WNDCLASS wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "KeysFrame";
    ASSERT_TRUE(RegisterClass(wc));
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "KeysChild";
    ASSERT_TRUE(RegisterClass(wc));
    HMENU bar = CreateMenu();
    HMENU file = CreateMenu();
    AppendMenu(file, MF_STRING, 101, "&Open");
    AppendMenu(file, MF_STRING, 102, "&Close");
    AppendMenu(bar, MF_POPUP, static_cast<uintptr_t>(static_cast<uint32_t>(file)), "&File");
    frame_ = CreateWindow("KeysFrame", "keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                          kNoWindow, bar, HINSTANCE{}, nullptr);
    child_ = CreateWindow("KeysChild", "", WS_CHILD | WS_VISIBLE, 10, 30, 100, 100, frame_, HMENU{},
                          HINSTANCE{}, nullptr);
    SetFocus(child_);
    log = Log{};
  }
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("KeysFrame", HINSTANCE{});
    UnregisterClass("KeysChild", HINSTANCE{});
  }
  HWND frame_{}, child_{};
};

TEST_F(SystemKeysTest, F10FromAChildOpensTheMenuBar) {
  struct Case {
    const char* what;
    bool ctrl, shift;
    bool opens;
  };
  for (const Case& c : {Case{"F10", false, false, true}, Case{"Shift+F10", false, true, false},
                        Case{"Ctrl+F10", true, false, false}}) {
    SCOPED_TRACE(c.what);
    log = Log{};
    InjectKeyStroke(VK_F10, c.ctrl, c.shift, false);
    PumpWaitingMessages();
    EXPECT_EQ(log.menusOpened > 0, c.opens);
    EXPECT_TRUE(log.commands.empty());
  }
}

TEST_F(SystemKeysTest, InAnOpenMenuOnlyTheKeyboardsCtrlAltLetterChooses) {
  // Alt+F held open, then Ctrl and C: a key-down with Alt's bit, as a real Ctrl+Alt+C is.
  SetFocus(frame_);
  InjectKey(VK_MENU, true);
  InjectKey('F', true);
  log.inMenu = [] {
    for (const auto& [key, down] : {std::pair{VK_CONTROL, true}, std::pair{uint16_t('C'), true},
                                    std::pair{uint16_t('C'), false}, std::pair{VK_CONTROL, false},
                                    std::pair{uint16_t('F'), false}, std::pair{VK_MENU, false}})
      InjectKey(key, down);
  };
  PumpWaitingMessages();
  EXPECT_GT(log.menusOpened, 0);
  EXPECT_EQ(log.commands, std::vector<WPARAM>{102});
  // The same key-down passed on by a window (no Ctrl held) chooses nothing.
  log = Log{};
  SetFocus(child_);
  log.inMenu = [this] { PostMessage(child_, WM_KEYDOWN, 'C', LPARAM{1} << 29); };
  InjectKeyStroke(VK_F10, false, false, false);
  PumpWaitingMessages();
  EXPECT_GT(log.menusOpened, 0);
  EXPECT_TRUE(log.commands.empty());
}

}  // namespace
}  // namespace krpls::platform
