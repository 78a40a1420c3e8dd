// The menu keys with a picture open: Alt and a bar item's letter open that menu and
// choose none of its items; Alt alone and F10 open the menu bar; Esc closes an open menu and
// undoes nothing; the hint of the last item goes when the menu closes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/app/image_window_fixture.h"

namespace krpls::app {
namespace {

struct MenuLog {
  std::vector<unsigned> commands;
  int opened = 0;     // idle turns of an open menu
  int undone = 0;     // undos the frame was asked for
  std::vector<uint16_t> keysInMenu;  // pressed once the menu shows
  std::string hintWhileOpen;
};
MenuLog* menuLog = nullptr;
WNDPROC framePrevious = nullptr;

LRESULT LoggingFrame(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) menuLog->commands.push_back(unsigned(wParam & 0xFFFF));
  // Undo comes as the Esc accelerator's command or as the picture's request.
  if (message == kMsgUndoView || (message == WM_COMMAND && (wParam & 0xFFFF) == 120))
    ++menuLog->undone;
  if (message == WM_ENTERIDLE && wParam == WPARAM(MSGF_MENU)) {
    if (menuLog->opened++ == 0) {
      RunWaitingFrameMessages();
      menuLog->hintWhileOpen = view::GetAppState()->statusText;
    }
    for (uint16_t key : menuLog->keysInMenu) InjectKeyStroke(key, false, false, false);
    menuLog->keysInMenu.clear();
  }
  return CallWindowProc(framePrevious, hwnd, message, wParam, lParam);
}

class MenuKeysTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    window_ = Open(Sample("keys.pcx"));
    ASSERT_NE(window_, kNoWindow);
    Pump();
    framePrevious = reinterpret_cast<WNDPROC>(GetWindowLong(frame_, GWL_WNDPROC));
    SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(LoggingFrame));
    menuLog = &log_;
  }
  void TearDown() override {
    SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(framePrevious));
    menuLog = nullptr;
    ImageWindowTest::TearDown();
  }
  HWND window_ = kNoWindow;
  MenuLog log_;
};

TEST_F(MenuKeysTest, AltAndALetterOpensThatMenuAndChoosesNothing) {
  // Each menu holds an item of the bar item's own letter (Save Settings, Change a Color,
  // Capture's Area), which the letter must not choose.
  for (uint16_t letter : {uint16_t('S'), uint16_t('C'), uint16_t('A'), uint16_t('F')}) {
    SCOPED_TRACE(std::string(1, char(letter)));
    log_ = MenuLog{};
    InjectKeyStroke(letter, false, false, true);
    Pump();
    EXPECT_GT(log_.opened, 0) << "no menu opened";
    EXPECT_TRUE(log_.commands.empty()) << "item " << log_.commands.front() << " was chosen";
  }
}

TEST_F(MenuKeysTest, EscClosesTheOpenMenuAndUndoesNothing) {
  enum class Opened { kAltAlone, kAltF, kF10 };
  struct Case {
    const char* what;
    Opened by;
  };
  for (const Case& c : {Case{"Alt let go alone", Opened::kAltAlone}, Case{"Alt+F", Opened::kAltF},
                        Case{"F10 from the picture", Opened::kF10}}) {
    SCOPED_TRACE(c.what);
    log_ = MenuLog{};
    log_.keysInMenu = {VK_ESCAPE};
    ASSERT_EQ(GetFocus(), window_);
    if (c.by == Opened::kAltAlone) {
      InjectKey(VK_MENU, true);
      InjectKey(VK_MENU, false);
    } else if (c.by == Opened::kAltF) {
      InjectKeyStroke('F', false, false, true);
    } else {
      InjectKeyStroke(VK_F10, false, false, false);
    }
    Pump();
    EXPECT_GT(log_.opened, 0) << "no menu opened";
    EXPECT_TRUE(log_.keysInMenu.empty()) << "Esc was never pressed in the menu";
    EXPECT_EQ(log_.undone, 0);
    EXPECT_TRUE(log_.commands.empty());
    // File opens with Open highlighted: its hint shows while the menu is open only.
    EXPECT_FALSE(log_.hintWhileOpen.empty());
    EXPECT_NE(view::GetAppState()->statusText, log_.hintWhileOpen);
  }
  // A line the status keeps (an error's) comes back when the menu closes.
  view::AppState* app = view::GetAppState();
  app->lastResult = kErrNoMemory;
  app->statusText = "kept";
  log_ = MenuLog{};
  log_.keysInMenu = {VK_ESCAPE};
  InjectKeyStroke('F', false, false, true);
  Pump();
  EXPECT_NE(log_.hintWhileOpen, "kept");
  EXPECT_EQ(app->statusText, "kept");
  app->lastResult = kOk;
  // With no menu open, Esc in the picture is its Undo.
  log_ = MenuLog{};
  InjectKeyStroke(VK_ESCAPE, false, false, false);
  Pump();
  EXPECT_GT(log_.undone, 0);
}

}  // namespace
}  // namespace krpls::app
