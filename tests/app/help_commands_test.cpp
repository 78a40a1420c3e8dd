#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app/help_commands.h"
#include "dialogs/modal.h"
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
  EXPECT_EQ(ShownHelpPage(), HelpPagePath(App().helpFile, HELP_CONTEXT, 444));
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

// Without a page of its own a context shows the contents; without either the status
// line names the context.
TEST_F(HelpTest, AMissingPageFallsBackToTheContentsThenTheStatusLine) {
  const fs::path dir = home_ / "a b;$(touch pwned)'";
  fs::create_directories(dir / "help");
  App().helpFile = (dir / "krpls.HLP").string();
  App().statusText.clear();
  EXPECT_EQ(view::ShowHelpContext(frame_, 403), 0);
  EXPECT_EQ(App().statusText, "Help context 403");
  EXPECT_EQ(HelpWindow(), kNoWindow);
  std::ofstream(dir / "help" / "index.txt") << "Contents here\n@444 Save\n";
  App().statusText.clear();
  EXPECT_EQ(view::ShowHelpContext(frame_, 403), 1);
  EXPECT_EQ(ShownHelpPage(), (dir / "help" / "index.txt").string());
  EXPECT_EQ(GetWindowText(HelpWindow()), "Contents here");
  EXPECT_TRUE(App().statusText.empty());
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

// The pages shipped beside the program: lines of a page, "" when it cannot be read.
std::vector<std::string> PageLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every context a command or dialog names shows a page of its own (not the contents),
// with a title and a text.
TEST_F(HelpTest, EveryContextNamedHasAPageOfItsOwn) {
  std::set<int> contexts = {401, 404, 405, 406, 407, 409, 410, 411, 412, 413, 414, 415, 416, 417,
                            419, 421, 422, 423, 424, 449, 450, 451, 452, 453, 454, 455, 456, 457};
  for (unsigned command = 0; command < 1000; ++command) {
    if (HelpContextOfCommand(command) > 0) contexts.insert(HelpContextOfCommand(command));
  }
  const std::string contents = HelpContentsPath(App().helpFile);
  for (int context : contexts) {
    EXPECT_EQ(view::ShowHelpContext(frame_, context), 1) << context;
    const std::string page = HelpPagePath(App().helpFile, HELP_CONTEXT, uintptr_t(context));
    EXPECT_EQ(ShownHelpPage(), page) << context;
    const std::vector<std::string> lines = PageLines(page);
    ASSERT_GE(lines.size(), 2u) << page;
    EXPECT_EQ(GetWindowText(HelpWindow()), lines[0]) << context;
    EXPECT_GT(lines[1].size(), 20u) << page;
  }
}

// Every link of every page shipped names a page that is there.
TEST_F(HelpTest, EveryLinkOfThePagesLeadsToAPage) {
  const fs::path folder = fs::path(HelpContentsPath(App().helpFile)).parent_path();
  size_t pages = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    ++pages;
    for (const std::string& line : PageLines(entry.path().string())) {
      if (line.empty() || line[0] != '@') continue;
      const std::string target = line.substr(1, line.find(' ') - 1);
      EXPECT_TRUE(fs::exists(folder / (target + ".txt"))) << entry.path() << ": " << line;
    }
  }
  EXPECT_GT(pages, 50u);
}

// F1 and the Help menu: the contents, Using Help and Troubleshooting pages.
TEST_F(HelpTest, F1AndTheHelpMenuShowTheirPages) {
  const std::string folder = fs::path(HelpContentsPath(App().helpFile)).parent_path().string();
  SetFocus(frame_);
  InjectKey(VK_F1, true);
  InjectKey(VK_F1, false);
  Pump();
  EXPECT_EQ(ShownHelpPage(), folder + "/index.txt");
  EXPECT_EQ(GetFocus(), HelpWindow());
  // Esc in the help window closes it, runs no Undo on the frame and gives the keyboard
  // back.
  InjectKey(VK_ESCAPE, true);
  InjectKey(VK_ESCAPE, false);
  Pump();
  EXPECT_EQ(HelpWindow(), kNoWindow);
  EXPECT_EQ(GetFocus(), frame_);
  const struct {
    uint16_t command;
    const char* page;
  } cases[] = {{kCmdHelpIndex, "index.txt"}, {kCmdUsingHelp, "winhelp.txt"},
               {kCmdTroubleshooting, "tblshoot.txt"}};
  for (const auto& c : cases) {
    SendMessage(frame_, WM_COMMAND, c.command, 0);
    Pump();
    EXPECT_EQ(ShownHelpPage(), folder + "/" + c.page) << c.command;
  }
}

// F1 in each dialog (as its Help button does) shows that dialog's page; the dialogs
// inside others are reached with their buttons' Alt+letter.
TEST_F(HelpTest, F1InADialogShowsItsPage) {
  ASSERT_NE(Open(Sample("a.pcx")), kNoWindow);
  const struct {
    uint16_t command;
    std::vector<uint16_t> altKeys;
    int context;
  } cases[] = {{100, {}, 403}, {102, {}, 402}, {102, {'O'}, 406}, {106, {}, 419},
               {127, {}, 423}, {128, {}, 424}, {141, {}, 409},    {142, {}, 407},
               {143, {}, 422}, {183, {}, 401}, {184, {}, 404},    {200, {}, 425},
               {201, {}, 426}, {202, {}, 418}, {202, {'R'}, 418}, {203, {}, 427},
               {204, {}, 427}, {205, {}, 415}};
  for (const auto& c : cases) {
    std::string shown;
    testkit::DialogScript script;
    for (uint16_t key : c.altKeys) script.Then([key](HWND) { testkit::PressKey(key, false, true); });
    script.Then([](HWND) { testkit::PressKey(VK_F1); })
        .Then([&shown](HWND dialog) {
          shown = ShownHelpPage();
          testkit::PressButton(dialog, IDCANCEL);
        });
    for (size_t i = 0; i < c.altKeys.size(); ++i)
      script.Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
    SendMessage(frame_, WM_COMMAND, c.command, 0);
    Pump();
    EXPECT_EQ(shown, HelpPagePath(App().helpFile, HELP_CONTEXT, uintptr_t(c.context)))
        << c.command << " " << ::testing::PrintToString(script.Captions());
    (void)WinHelp(frame_, nullptr, HELP_QUIT, 0);
  }
}

// Over a dialog the help window keeps its own keys: F1 shows help on using help, Esc
// closes it and gives the keyboard back to the dialog.
TEST_F(HelpTest, TheHelpWindowOverADialogKeepsItsKeys) {
  const std::string folder = fs::path(HelpContentsPath(App().helpFile)).parent_path().string();
  std::string onF1;
  HWND focusAfter = kNoWindow, openDialog = kNoWindow;
  bool closed = false;
  testkit::DialogScript script;
  script.Then([](HWND) { testkit::PressKey(VK_F1); })
      .Then([](HWND) { testkit::PressKey(VK_F1); })
      .Then([&onF1](HWND) {
        onF1 = ShownHelpPage();
        testkit::PressKey(VK_ESCAPE);
      })
      .Then([&](HWND open) {
        closed = HelpWindow() == kNoWindow;
        focusAfter = dialogs::TopLevelDialogOf(GetFocus());
        openDialog = open;
        testkit::PressButton(open, IDCANCEL);
      });
  SendMessage(frame_, WM_COMMAND, 100, 0);
  Pump();
  EXPECT_EQ(script.Captions(), std::vector<std::string>(4, "Open"));
  EXPECT_EQ(onF1, folder + "/winhelp.txt");
  EXPECT_TRUE(closed);
  EXPECT_NE(focusAfter, kNoWindow);
  EXPECT_EQ(focusAfter, openDialog);
}

}  // namespace
}  // namespace krpls::app
