#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/win_help.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

class MenuBarTest : public ImageWindowTest {
 protected:
  // The dialogs the queued input opens, each cancelled.
  std::vector<std::string> DialogsOpened() {
    testkit::DialogScript script;
    Pump();
    return script.Captions();
  }
};

TEST_F(MenuBarTest, KeysOpenAPopupAndChooseAnItem) {
  SetFocus(frame_);
  struct Case {
    const char* label;
    std::vector<std::pair<uint16_t, bool>> keys;  // key, with Alt
    std::vector<std::string> dialogs;
  } cases[] = {
      {"Alt+F Enter: Open", {{'F', true}, {VK_RETURN, false}}, {"Open"}},
      {"Alt+H Up Enter: About, the last item",
       {{'H', true}, {VK_UP, false}, {VK_RETURN, false}},
       {"About"}},
      {"grayed Save is not chosen", {{'F', true}, {VK_DOWN, false}, {VK_RETURN, false}}, {}},
      {"Right goes to the next popup: Edit's Undo is grayed",
       {{'F', true}, {VK_RIGHT, false}, {VK_RETURN, false}},
       {}},
      {"a mnemonic chooses: Setup's Preferences", {{'S', true}, {'P', false}}, {"Preferences"}},
      {"Esc closes", {{'F', true}, {VK_ESCAPE, false}, {VK_RETURN, false}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [key, alt] : c.keys) InjectKeyStroke(key, false, false, alt);
    EXPECT_EQ(DialogsOpened(), c.dialogs);
  }
}

// F1 with a menu open: the highlighted item's command arrives in help mode and shows
// its help instead of running.
TEST_F(MenuBarTest, F1InAnOpenMenuShowsTheItemsHelp) {
  SetFocus(frame_);
  ResetRecordedHelpCalls();
  InjectKeyStroke('F', false, false, true);
  InjectKey(VK_F1, true);
  EXPECT_TRUE(DialogsOpened().empty());
  InjectKey(VK_F1, false);
  Pump();
  ASSERT_FALSE(RecordedHelpCalls().empty());
  EXPECT_EQ(RecordedHelpCalls().back().data, 403u);
  EXPECT_EQ(view::GetAppState()->helpMode, 0);
}

TEST_F(MenuBarTest, ClicksOnTheBarAndAnItemChooseIt) {
  RECT frame{};
  GetWindowRect(frame_, &frame);
  // "File" is the bar's first item; Open the first item of its popup.
  InjectMouse(WM_LBUTTONDOWN, frame.left + 10, frame.top + 8);
  InjectMouse(WM_LBUTTONUP, frame.left + 10, frame.top + 8);
  InjectMouse(WM_MOUSEMOVE, frame.left + 30, frame.top + GetMenuBarHeight(frame_) + 10);
  InjectMouse(WM_LBUTTONDOWN, frame.left + 30, frame.top + GetMenuBarHeight(frame_) + 10);
  InjectMouse(WM_LBUTTONUP, frame.left + 30, frame.top + GetMenuBarHeight(frame_) + 10);
  EXPECT_EQ(DialogsOpened(), std::vector<std::string>{"Open"});
  // A click away from the menu closes it without a command.
  InjectMouse(WM_LBUTTONDOWN, frame.left + 10, frame.top + 8);
  InjectMouse(WM_LBUTTONDOWN, frame.left + 300, frame.top + 200);
  InjectMouse(WM_LBUTTONUP, frame.left + 30, frame.top + GetMenuBarHeight(frame_) + 10);
  EXPECT_TRUE(DialogsOpened().empty());
}

// What the screen shows while the File menu is open: a popup below "File" listing the
// items, those the state grays in grey.
TEST_F(MenuBarTest, TheOpenPopupShowsItsItems) {
  static Surface shown;
  static WNDPROC frameProc = nullptr;
  frameProc = reinterpret_cast<WNDPROC>(GetWindowLong(frame_, GWL_WNDPROC));
  SetWindowLong(frame_, GWL_WNDPROC,
                reinterpret_cast<LPARAM>(+[](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
                  if (m == WM_ENTERIDLE && w == WPARAM(MSGF_MENU)) shown = ComposeScreen();
                  return CallWindowProc(frameProc, h, m, w, l);
                }));
  RECT frame{};
  GetWindowRect(frame_, &frame);
  InjectMouse(WM_LBUTTONDOWN, frame.left + 10, frame.top + 8);
  Pump();
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(frameProc));
  ASSERT_GT(shown.width, 0);
  const int top = frame.top + GetMenuBarHeight(frame_);
  // The popup's frame line just below the bar, and menu white inside it.
  EXPECT_EQ(ColorOfPixel(shown.At(frame.left + 5, top)), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(ColorOfPixel(shown.At(frame.left + 3, top + 4)), GetSysColor(COLOR_MENU));
  // The bar item is highlighted while its popup is open.
  EXPECT_EQ(ColorOfPixel(shown.At(frame.left + 2, frame.top + 2)), GetSysColor(COLOR_HIGHLIGHT));
  // Once closed, only the frame is left and the bar is drawn plain again.
  Surface after = ComposeScreen();
  EXPECT_EQ(ColorOfPixel(after.At(frame.left + 2, frame.top + 2)), GetSysColor(COLOR_MENU));
}

}  // namespace
}  // namespace krpls::app
