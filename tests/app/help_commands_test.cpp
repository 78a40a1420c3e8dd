#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/help_commands.h"
#include "platform/win_help.h"
#include "resources/string_table.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_utils.h"
#include "view/frame_status.h"

namespace krpls::app {
namespace {

class HelpTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    ResetRecordedHelpCalls();
  }
  static view::AppState& App() { return *view::GetAppState(); }
  static HelpCall LastCall() {
    const auto& calls = RecordedHelpCalls();
    return calls.empty() ? HelpCall{"", 0, 0} : calls.back();
  }
};

TEST(HelpContexts, CommandsHaveTheirContexts) {
  struct Case {
    unsigned command;
    int context;  // 0 index, -1 re-posted, -2 none
  } cases[] = {{100, 403}, {101, 444}, {102, 402}, {107, 429}, {108, 429}, {110, 0},   {125, 420},
               {144, 431}, {148, 435}, {164, -2},  {170, 437}, {180, 446}, {182, 448}, {184, 404},
               {204, 427}, {222, 0},   {241, -1},  {242, -1},  {106, -2},  {2, -2},    {300, -2}};
  for (const Case& c : cases) EXPECT_EQ(HelpContextOfCommand(c.command), c.context) << c.command;
}

TEST_F(HelpTest, ShiftF1ThenSaveShowsItsHelpAndDoesNotSave) {
  SetFocus(frame_);
  InjectKey(VK_SHIFT, true);
  InjectKey(VK_F1, true);
  InjectKey(VK_F1, false);
  InjectKey(VK_SHIFT, false);
  Pump();
  ASSERT_EQ(App().helpMode, 1);
  EXPECT_EQ(GetCursor(), App().helpCursor);
  App().saveSucceeded = 7;  // Save would clear it first
  SendMessage(frame_, WM_COMMAND, 101, 0);
  EXPECT_EQ(App().saveSucceeded, 7);
  EXPECT_EQ(LastCall().command, HELP_CONTEXT);
  EXPECT_EQ(LastCall().data, 444u);
  EXPECT_EQ(LastCall().file, App().helpFile);
  EXPECT_EQ(App().helpMode, 0);
  // Without a page to show, the status line names the context.
  EXPECT_EQ(App().statusText, "Help context 444");
}

TEST_F(HelpTest, HelpModeKeepsCommandsWithoutHelpAndEndsWithEscape) {
  App().helpMode = 1;
  SendMessage(frame_, WM_COMMAND, 106, 0);  // no help: help mode stays
  EXPECT_EQ(App().helpMode, 1);
  EXPECT_TRUE(RecordedHelpCalls().empty());
  SendMessage(frame_, WM_NCLBUTTONDOWN, 2, 0);  // the caption has no help either
  EXPECT_EQ(App().helpMode, 1);
  SendMessage(frame_, WM_KEYUP, VK_ESCAPE, 0);
  EXPECT_EQ(App().helpMode, 0);
  EXPECT_EQ(GetCursor(), App().arrowCursor);
  // F1 alone opens the index.
  SendMessage(frame_, WM_KEYDOWN, VK_F1, 0);
  EXPECT_EQ(LastCall().command, HELP_INDEX);
}

TEST_F(HelpTest, HelpMenuCommandsNameTheirFiles) {
  App().helpFile = "/opt/krelbo/krpls.HLP";
  SendMessage(frame_, WM_COMMAND, kCmdHelpIndex, 0);
  EXPECT_EQ(LastCall().file, "/opt/krelbo/krpls.HLP");
  SendMessage(frame_, WM_COMMAND, kCmdUsingHelp, 0);
  EXPECT_EQ(LastCall().file, "winhelp.hlp");
  SendMessage(frame_, WM_COMMAND, kCmdTroubleshooting, 0);
  EXPECT_EQ(LastCall().file, "/opt/krelbo/tblshoot.hlp");
  EXPECT_EQ(LastCall().command, HELP_INDEX);
  // A help file without a directory has no troubleshooting file.
  App().helpFile = "krpls.HLP";
  ResetRecordedHelpCalls();
  SendMessage(frame_, WM_COMMAND, kCmdTroubleshooting, 0);
  EXPECT_TRUE(RecordedHelpCalls().empty());
}

TEST_F(HelpTest, TileCountsAndArrangesTheWindowsSideBySide) {
  ASSERT_NE(Open(Sample("a.pcx")), kNoWindow);
  ASSERT_NE(Open(Sample("b.pcx")), kNoWindow);
  const int16_t before = App().tileCount;
  SendMessage(frame_, WM_COMMAND, kCmdTile, 0);
  Pump();
  EXPECT_EQ(App().tileCount, before + 1);
  std::vector<HWND> children = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(children.size(), 2u);
  RECT client{}, a{}, b{};
  GetClientRect(view::Frame().mdiClientWindow, &client);
  a = view::GetChildRectInClient(children[0]);
  b = view::GetChildRectInClient(children[1]);
  // One column of two rows (each window then shrinks back to its picture).
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(b.top, client.bottom / 2);
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(b.left, 0);
}

TEST_F(HelpTest, TheFileDialogsHelpButtonsShowTheirContexts) {
  testkit::DialogScript script;
  script.Then([](HWND dialog) {
    testkit::PressButton(dialog, 1038);
    testkit::PressButton(dialog, IDCANCEL);
  });
  SendMessage(frame_, WM_COMMAND, 100, 0);
  EXPECT_EQ(script.Captions(), std::vector<std::string>{"Open"});
  EXPECT_EQ(LastCall().data, 403u);
}

// A help page goes to the viewer as one argument, whatever its path holds; no shell
// runs in between.
TEST_F(HelpTest, APageGoesToTheViewerAsOneArgument) {
  const fs::path dir = home_ / "a b;$(touch pwned)'";
  fs::create_directories(dir / "help");
  std::ofstream(dir / "help" / "444.html") << "<p>Save</p>";
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  const fs::path record = home_ / "argv.txt";
  const fs::path viewer = bin / "xdg-open";
  std::ofstream(viewer) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                        << record.string() << ".tmp'\nmv '" << record.string() << ".tmp' '"
                        << record.string() << "'\n";
  fs::permissions(viewer, fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  App().helpFile = (dir / "krpls.HLP").string();
  App().statusText.clear();
  EXPECT_EQ(view::ShowHelpContext(frame_, 444), 1);
  setenv("PATH", oldPath.c_str(), 1);
  for (int i = 0; i < 200 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::string line;
  std::vector<std::string> args;
  while (std::getline(in, line)) args.push_back(line);
  EXPECT_EQ(args, std::vector<std::string>{(dir / "help" / "444.html").string()});
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_TRUE(App().statusText.empty());
  // A context without a page falls back to the status line.
  EXPECT_EQ(view::ShowHelpContext(frame_, 403), 0);
  EXPECT_EQ(App().statusText, "Help context 403");
}

}  // namespace
}  // namespace krpls::app
