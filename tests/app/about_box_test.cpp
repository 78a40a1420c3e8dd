#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include "app/about_box.h"
#include "resources/string_table.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

class AboutBoxTest : public ImageWindowTest {
 protected:
  // A file dated 2 March 2025 (local time).
  std::string DatedFile() {
    const fs::path path = home_ / "krpls";
    std::ofstream(path) << "x";
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    utimbuf times{std::mktime(&t), std::mktime(&t)};
    utime(path.c_str(), &times);
    return path.string();
  }
};

TEST_F(AboutBoxTest, TheProgramDateFollowsTheIntlSettings) {
  const std::string file = DatedFile();
  struct Case {
    const char* iDate;
    const char* sDate;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "3/02/2025"},
      {"1", ".", "2.03.2025"},
      {"2", "-", "2025-03-2"},
      {"1", "..", "2.03.2025"},
  };
  for (const Case& c : cases) {
    WriteProfileString("intl", "iDate", c.iDate);
    WriteProfileString("intl", "sDate", c.sDate);
    EXPECT_EQ(FormatProgramFileDate(file), c.expected) << (c.iDate ? c.iDate : "-");
  }
  EXPECT_EQ(FormatProgramFileDate((home_ / "missing").string()), "");
}

TEST_F(AboutBoxTest, ACreditsClickStopsTheScrollAndASecondReversesIt) {
  HWND credits = CreateWindow(kCreditsWindowClass, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0,
                              200, 60, frame_, HMENU{}, HINSTANCE{}, nullptr);
  ASSERT_NE(credits, kNoWindow);
  ASSERT_GT(CreditsScrollOf(credits).lineCount, 0);
  EXPECT_EQ(
      std::string(resources::LoadString(uint16_t(14200 + CreditsScrollOf(credits).lineCount))),
      "~");
  AdvanceTestClock(350);
  Pump();
  const int moved = CreditsScrollOf(credits).position;
  EXPECT_GT(moved, 0);
  EXPECT_TRUE(CreditsScrollOf(credits).down);
  SendMessage(credits, WM_LBUTTONDOWN, 0, 0);
  AdvanceTestClock(500);
  Pump();
  EXPECT_TRUE(CreditsScrollOf(credits).paused);
  EXPECT_EQ(CreditsScrollOf(credits).position, moved);
  SendMessage(credits, WM_LBUTTONDOWN, 0, 0);
  EXPECT_FALSE(CreditsScrollOf(credits).down);
  AdvanceTestClock(250);
  Pump();
  EXPECT_LT(CreditsScrollOf(credits).position, moved);
  DestroyWindow(credits);
}

TEST_F(AboutBoxTest, TheAboutCommandShowsTheBoxWithItsLines) {
  std::string caption;
  std::vector<COLORREF> ground;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    caption = GetWindowText(dialog);
    UpdateWindow(dialog);
    HDC dc = GetDC(dialog);
    ground.push_back(GetPixel(dc, 2, 150));  // yellow ground below the logo
    ReleaseDC(dialog, dc);
    testkit::PressButton(dialog, kAboutOk);
  });
  SendMessage(frame_, WM_COMMAND, 243, 0);
  EXPECT_EQ(caption, "About");
  ASSERT_EQ(ground.size(), 1u);
  EXPECT_EQ(ground[0], RGB(255, 255, 0));
  EXPECT_EQ(GetFreeSystemResources(), 0u);
}

}  // namespace
}  // namespace krpls::app
