// The help window: which page a call shows (and its fallbacks), its keys, links and
// buttons, and pages that are not what a page should be.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_help.h"

namespace krpls::platform {
namespace {

namespace fs = std::filesystem;

// Each test opens the headless window layer and works on a scratch help directory. Pages are
// written with Page, shown through WinHelp, and checked by comparing ShownHelpPage with PathOf.
class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    // The name holds only the process id, so tests run in one process share it; the directory is
    // removed before use as well as after.
    dir_ = fs::temp_directory_path() / ("krpls_help_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "help");
    // The .HLP file itself is never created. Its path only tells WinHelp where to look: pages lie
    // in help/ beside it, and its stem names its own index page, krpls.txt.
    helpFile_ = (dir_ / "krpls.HLP").string();
  }
  // Help is told to quit while the layer is still open, so no help window outlives a test.
  void TearDown() override {
    (void)WinHelp(kNoWindow, helpFile_.c_str(), HELP_QUIT, 0);
    CloseWindowLayer();
    fs::remove_all(dir_);
  }
  // The stream is a temporary that closes at the end of the statement, so the page is complete on
  // disk before WinHelp reads it.
  void Page(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "help" / (name + ".txt"), std::ios::binary) << text;
  }
  std::string PathOf(const std::string& name) { return (dir_ / "help" / (name + ".txt")).string(); }
  // Queues a press and a release, then runs the queue, so the effect of the key can be checked on
  // return.
  static void Key(uint16_t key) {
    InjectKey(key, true);
    InjectKey(key, false);
    PumpWaitingMessages();
  }
  fs::path dir_;
  std::string helpFile_;
};

TEST_F(HelpWindowTest, ACallShowsItsPageOrTheContents) {
  struct Case {
    const char* label;
    std::vector<const char*> pages;
    unsigned command;
    uintptr_t data;
    const char* shown;  // "" when nothing can show
  } cases[] = {
      {"a context's page", {"403", "index"}, HELP_CONTEXT, 403, "403"},
      {"a context without a page", {"index"}, HELP_CONTEXT, 403, "index"},
      {"the index page of the help file", {"krpls", "index"}, HELP_INDEX, 0, "krpls"},
      {"the index without a page of its own", {"index"}, HELP_INDEX, 0, "index"},
      {"no pages at all", {}, HELP_CONTEXT, 403, ""},
      {"no contents either", {"444"}, HELP_INDEX, 0, ""},
      {"an unknown command", {"index"}, 77, 0, ""},
  };
  // Every case starts without a window and with an empty help/, so nothing left by the case before
  // can satisfy its checks.
  for (const Case& c : cases) {
    (void)WinHelp(kNoWindow, helpFile_.c_str(), HELP_QUIT, 0);
    fs::remove_all(dir_ / "help");
    fs::create_directories(dir_ / "help");
    for (const char* name : c.pages) Page(name, std::string("Title of ") + name + "\nText.\n");
    const bool shows = WinHelp(kNoWindow, helpFile_.c_str(), c.command, c.data);
    PumpWaitingMessages();
    // The first character of shown decides: "" gives 0, so the call must return false, name no
    // page and leave no window.
    EXPECT_EQ(shows, *c.shown != 0) << c.label;
    EXPECT_EQ(ShownHelpPage(), *c.shown ? PathOf(c.shown) : "") << c.label;
    EXPECT_EQ(HelpWindow() != kNoWindow, *c.shown != 0) << c.label;
    if (*c.shown) {
      // The window takes its title from the first line of the page.
      EXPECT_EQ(GetWindowText(HelpWindow()), std::string("Title of ") + c.shown) << c.label;
    }
  }
  // A second call shows its page in the same window.
  Page("index", "Contents\n");
  Page("444", "Save\nText.\n");
  EXPECT_TRUE(WinHelp(kNoWindow, helpFile_.c_str(), HELP_INDEX, 0));
  // The loop ended on a case that opens nothing, so this window is new; its handle must stay the
  // same when page 444 replaces the contents.
  const HWND first = HelpWindow();
  ASSERT_NE(first, kNoWindow);
  EXPECT_TRUE(WinHelp(kNoWindow, helpFile_.c_str(), HELP_CONTEXT, 444));
  EXPECT_EQ(HelpWindow(), first);
  EXPECT_EQ(ShownHelpPage(), PathOf("444"));
  EXPECT_TRUE(WinHelp(kNoWindow, helpFile_.c_str(), HELP_QUIT, 0));
  EXPECT_EQ(HelpWindow(), kNoWindow);
}

// A help file named without a directory has its pages beside the program.
TEST_F(HelpWindowTest, ABareHelpFileNameIsFoundBesideTheProgram) {
  // ProgramDirectory ends in a slash, as the joined path relies on. The page has to lie beside the
  // test program, or the test stops here and prints the path.
  const std::string page = ProgramDirectory() + "help/winhelp.txt";
  ASSERT_TRUE(fs::exists(page)) << page;
  EXPECT_EQ(HelpPagePath("winhelp.hlp", HELP_INDEX, 0), page);
  EXPECT_TRUE(WinHelp(kNoWindow, "winhelp.hlp", HELP_INDEX, 0));
  EXPECT_EQ(ShownHelpPage(), page);
}

TEST_F(HelpWindowTest, KeysScrollPickAndFollowLinksAndClose) {
  std::string contents = "Contents\n";
  // Eighty lines are more than the window holds, which gives the scroll bar a range to test.
  for (int i = 0; i < 80; ++i) contents += "Line " + std::to_string(i) + "\n";
  // The first @ line names a path instead of a page and must stay plain text. The real link is the
  // last line, so bringing it into view means scrolling to the end.
  contents += "@../../etc/passwd Not a link\n@403 Open\n";
  Page("index", contents);
  Page("403", "Open\nOpens pictures.\n");
  ASSERT_TRUE(WinHelp(kNoWindow, helpFile_.c_str(), HELP_INDEX, 0));
  PumpWaitingMessages();
  const HWND help = HelpWindow();
  // Injected keys go to the window with the focus, so the key checks below mean nothing without
  // it.
  ASSERT_EQ(GetFocus(), help);
  EXPECT_TRUE(IsScrollBarShown(help, SB_VERT));
  int low = 0, high = 0;
  GetScrollRange(help, SB_VERT, &low, &high);
  EXPECT_GT(high, 40);
  Key(VK_END);
  EXPECT_EQ(GetScrollPos(help, SB_VERT), high);
  Key(VK_HOME);
  EXPECT_EQ(GetScrollPos(help, SB_VERT), 0);
  Key(VK_NEXT);
  // Positions count lines: the Down key after this must add exactly 1 to wherever Page Down
  // stopped.
  const int page = GetScrollPos(help, SB_VERT);
  EXPECT_GT(page, 10);
  Key(VK_DOWN);
  EXPECT_EQ(GetScrollPos(help, SB_VERT), page + 1);
  Key(VK_PRIOR);  // a page of the lines below the title: back to the top, or one line below
  EXPECT_LE(GetScrollPos(help, SB_VERT), 1);
  // Tab picks the one real link, scrolling it into view; Enter follows it.
  Key(VK_TAB);
  EXPECT_EQ(GetScrollPos(help, SB_VERT), high);
  Key(VK_RETURN);
  EXPECT_EQ(ShownHelpPage(), PathOf("403"));
  EXPECT_EQ(GetWindowText(help), "Open");
  // Contents goes back; F1 asks for the page on using help, here missing: the contents.
  SendMessage(help, WM_COMMAND, 100, 0);
  EXPECT_EQ(ShownHelpPage(), PathOf("index"));
  Key(VK_F1);
  EXPECT_EQ(ShownHelpPage(), PathOf("index"));
  Key(VK_ESCAPE);
  EXPECT_FALSE(IsWindow(help));
  EXPECT_EQ(HelpWindow(), kNoWindow);
}

TEST_F(HelpWindowTest, AClickOnALinkFollowsItAndCloseCloses) {
  Page("index", "Contents\n@444 Save\n");
  Page("444", "Save\nWrites the picture.\n");
  // Context 1 has no page, so the call falls back to the contents, which hold the link.
  ASSERT_TRUE(WinHelp(kNoWindow, helpFile_.c_str(), HELP_CONTEXT, 1));
  PumpWaitingMessages();
  const HWND help = HelpWindow();
  // The link is the line under the title.
  HDC dc = GetDC(help);
  TEXTMETRIC title{}, text{};
  // Measures the title in a bold font of its own and the text in the font the DC came with,
  // because the link's height on the page depends on both.
  HFONT bold = CreateFontIndirect(LOGFONT{16, 0, FW_BOLD, "Helv"});
  HGDIOBJ old = SelectObject(dc, bold);
  GetTextMetrics(dc, &title);
  // The old font goes back first, since a font must not be deleted while it is selected into a DC.
  SelectObject(dc, old);
  DeleteObject(bold);
  GetTextMetrics(dc, &text);
  ReleaseDC(help, dc);
  // Top margin, title, gap, then half a text line: with heights of 16 and 13 this gives 8 + 16 + 6
  // + 6 = 36. Both points share that height; x = 300 lies right of the short link text and x = 12
  // on it.
  POINT beside{300, 8 + title.tmHeight + 6 + text.tmHeight / 2};
  POINT on{12, beside.y};
  ClientToScreen(help, &beside);
  ClientToScreen(help, &on);
  InjectMouse(WM_LBUTTONDOWN, beside.x, beside.y);
  InjectMouse(WM_LBUTTONUP, beside.x, beside.y);
  PumpWaitingMessages();
  // A click on the link's line but beside its words must not follow it.
  EXPECT_EQ(ShownHelpPage(), PathOf("index"));
  InjectMouse(WM_LBUTTONDOWN, on.x, on.y);
  InjectMouse(WM_LBUTTONUP, on.x, on.y);
  PumpWaitingMessages();
  EXPECT_EQ(ShownHelpPage(), PathOf("444"));
  SendMessage(help, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(HelpWindow(), kNoWindow);
}

// Pages that are not text: one long word, control bytes, a huge file, no title line.
TEST_F(HelpWindowTest, PagesThatAreNotTextShowWithoutHarm) {
  // The second text needs its explicit length of 14, because it holds a zero byte that would
  // otherwise end it after "Bin".
  const std::string cases[] = {
      "Word\n" + std::string(40000, 'x') + "\n",
      std::string("Bin\0\x01\x02\x1b[2J\n\x7f\xff\n", 14),
      "Big\n" + std::string(200000, ' ') + "\n",
      "",
      "\n\n\n",
      "@\n@ \n@@@ x\n",
  };
  // The window stays open between cases, so each page also replaces the odd one before it.
  for (const std::string& text : cases) {
    Page("index", text);
    EXPECT_TRUE(WinHelp(kNoWindow, helpFile_.c_str(), HELP_INDEX, 0));
    PumpWaitingMessages();
    ASSERT_NE(HelpWindow(), kNoWindow);
    Key(VK_END);
    Key(VK_TAB);
    Key(VK_RETURN);
    // None of the texts holds a link to a page, so Tab and Enter must leave the same page showing.
    EXPECT_EQ(ShownHelpPage(), PathOf("index"));
  }
}

}  // namespace
}  // namespace krpls::platform
