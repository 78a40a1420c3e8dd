// Printing a paged picture from the frame under a real X server (Xvfb): Ctrl+P shows the
// Print dialog, which waits; pages 2 to 3 and two collated copies chosen there with the
// mouse and keys (xdotool) write the same four PAM pages to the file printer as the
// headless dialog given the same choices. Skipped without Xvfb and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/print_dialog.h"
#include "platform/print_dlg.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/paged_tiff.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

// The choices, made headless as the person makes them under X.
void PagesTwoToThreeTwiceCollated(HWND dialog) {
  CheckRadioButton(dialog, dialogs::kPrintRangeAll, dialogs::kPrintRangePages,
                   dialogs::kPrintRangePages);
  SetDlgItemText(dialog, dialogs::kPrintFromEdit, "2");
  SetDlgItemText(dialog, dialogs::kPrintToEdit, "3");
  SetDlgItemText(dialog, dialogs::kPrintCopiesEdit, "2");
  CheckDlgButton(dialog, dialogs::kPrintCollate, 1);
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

// Where the print dialog's controls are, from its top left corner (the layer's
// children give their place in the dialog).
POINT g_from{}, g_to{}, g_copies{}, g_collate{};
// The controls' places from the dialog's top left, its caption and frame included.
void FindControls(HWND dialog) {
  RECT window{};
  GetWindowRect(dialog, &window);
  POINT client{0, 0};
  ClientToScreen(dialog, &client);
  const int dx = client.x - window.left, dy = client.y - window.top;
  const auto centre = [&](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return POINT{dx + (r.left + r.right) / 2, dy + (r.top + r.bottom) / 2};
  };
  g_from = centre(dialogs::kPrintFromEdit);
  g_to = centre(dialogs::kPrintToEdit);
  g_copies = centre(dialogs::kPrintCopiesEdit);
  RECT collate{};
  GetWindowRect(GetDlgItem(dialog, dialogs::kPrintCollate), &collate);
  g_collate = POINT{dx + collate.left + 6, dy + (collate.top + collate.bottom) / 2};
  PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
}

class PrintScene : public ImageWindowTest {
 protected:
  // The PAM pages of a folder, KRPLS-1.pam on, as bytes.
  static std::vector<std::string> Pages(const fs::path& folder) {
    std::vector<std::string> pages;
    for (int n = 1;; ++n) {
      const std::string page =
          testkit::ReadFileText((folder / ("KRPLS-" + std::to_string(n) + ".pam")).string());
      if (page.empty()) return pages;
      pages.push_back(page);
    }
  }
};

TEST_F(PrintScene, PagesAndCopiesChosenUnderXPrintAsTheHeadlessDialogsChoices) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string tiff = WritePagedTiff(
      home_ / "pages.tif",
      {{96, 64, 4, 255, 255, 255}, {96, 64, 4, 128, 128, 128}, {96, 64, 4, 0, 0, 0}});
  const fs::path headless = home_ / "headless", underX = home_ / "x";
  fs::create_directories(headless);
  fs::create_directories(underX);
  ASSERT_TRUE(
      WriteProfileString("windows", "device", ("Pages,KRPLS,FILE:" + headless.string()).c_str()));
  ASSERT_NE(Open(tiff), kNoWindow);
  Pump();
  PrintDialogResponder old = SetPrintDialogResponder(FindControls);
  SendMessage(frame_, WM_COMMAND, 109, 0);
  Pump();
  SetPrintDialogResponder(PagesTwoToThreeTwiceCollated);
  SendMessage(frame_, WM_COMMAND, 109, 0);
  Pump();
  SetPrintDialogResponder(old);
  const std::vector<std::string> want = Pages(headless);
  ASSERT_EQ(want.size(), 4u);
  ASSERT_TRUE(want[0] == want[2] && want[1] == want[3] && want[0] != want[1]);
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  ASSERT_TRUE(
      WriteProfileString("windows", "device", ("Pages,KRPLS,FILE:" + underX.string()).c_str()));
  fs::remove(home_ / "krpls.set");  // the program under X starts from no choices

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {tiff}, &pid);
  ASSERT_GT(pid, 0);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  const unsigned shown = testkit::WaitForShownWindows(display, 1);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(frameRect.left + 120),
                     std::to_string(frameRect.top + 120)}),
            0);
  EXPECT_EQ(xdotool({"key", "ctrl+p"}), 0);
  EXPECT_GT(testkit::WaitForShownWindows(display, shown + 1), shown)
      << "the Print dialog never showed";
  const unsigned long dialog = testkit::FindShownWindow(display, "Print");
  ASSERT_NE(dialog, 0ul);
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(display, dialog, DefaultRootWindow(display), 0, 0, &left, &top, &child);
  // The dialog waits for the person: shown and painted, and half a second on (the time
  // is what is tested), nothing has printed.
  EXPECT_TRUE(testkit::WaitForPaint(display, dialog)) << "the Print dialog never painted";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Pages(underX).empty()) << "the dialog answered itself";
  const auto typeInto = [&](POINT at, const char* text) {
    EXPECT_EQ(
        xdotool({"mousemove", "--sync", std::to_string(left + at.x), std::to_string(top + at.y)}),
        0);
    EXPECT_EQ(xdotool({"click", "1"}), 0);
    EXPECT_EQ(xdotool({"key", "End", "BackSpace", "BackSpace", "BackSpace"}), 0);
    EXPECT_EQ(xdotool({"type", text}), 0);
  };
  typeInto(g_from, "2");  // typing a page chooses Pages
  typeInto(g_to, "3");
  typeInto(g_copies, "2");
  EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(left + g_collate.x),
                     std::to_string(top + g_collate.y)}),
            0);
  EXPECT_EQ(xdotool({"click", "1"}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  (void)testkit::WaitUntil([&] { return Pages(underX).size() >= want.size(); }, 10000, 100);
  // A while more for a page too many, should the job print one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> got = Pages(underX);
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
  ASSERT_EQ(got.size(), want.size()) << "the pages printed under X";
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "page " << i + 1;
}

#else

TEST(PrintSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
