/*
 * Tests the program date text, the scrolling credits window and the About dialog, on the frame and
 * home folder the fixture supplies. The scroll test drives time itself: it advances the test
 * clock, pumps messages and then reads the scroll state or the pixels. The dialog test works from
 * a script that runs while the box is open, copies what it sees into locals and leaves the checks
 * until the command has returned.
 */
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
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025. Noon keeps the
    // date clear of midnight, and a tm_isdst of -1 leaves daylight saving to mktime.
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
  // The middle field is padded to two digits and the outer ones are not: "3/02/2025" with the
  // month first, "2025-03-2" with the year first. Of the separator ".." one character is used.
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
  // The string that follows the last counted line is the "~" end mark, so lineCount covers the
  // list right up to it.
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
  // The direction turns on the click itself, before the clock moves; the position has to fall
  // below the paused one after that.
  SendMessage(credits, WM_LBUTTONDOWN, 0, 0);
  EXPECT_FALSE(CreditsScrollOf(credits).down);
  AdvanceTestClock(250);
  Pump();
  EXPECT_LT(CreditsScrollOf(credits).position, moved);
  // What the scrolling shows is what a full paint at that place shows.
  auto pixels = [&] {
    std::vector<COLORREF> all;
    HDC dc = GetDC(credits);
    // Columns from 180 on are left out, the side where WS_VSCROLL puts the scroll bar.
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 180; ++x) all.push_back(GetPixel(dc, x, y));
    ReleaseDC(credits, dc);
    return all;
  };
  const std::vector<COLORREF> scrolled = pixels();
  InvalidateRect(credits, nullptr, true);
  UpdateWindow(credits);
  EXPECT_EQ(scrolled, pixels());
  DestroyWindow(credits);
}

// The black ink of a paused credits window width x height at its start, painted.
int CreditsInk(HWND parent, int width, int height) {
  HWND credits = CreateWindow(kCreditsWindowClass, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0,
                              width, height, parent, HMENU{}, HINSTANCE{}, nullptr);
  // Pausing before the clock moves keeps the text at its start, so windows of different widths can
  // be compared.
  SendMessage(credits, WM_LBUTTONDOWN, 0, 0);
  InvalidateRect(credits, nullptr, true);
  UpdateWindow(credits);
  HDC dc = GetDC(credits);
  int ink = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) ink += GetPixel(dc, x, y) == RGB(0, 0, 0);
  }
  ReleaseDC(credits, dc);
  DestroyWindow(credits);
  return ink;
}

// Every credits line is whole in the window of the About template: a far wider window
// shows no more of them.
TEST_F(AboutBoxTest, CreditsLinesFitTheWindowOfTheTemplate) {
  const DialogResource* about = FindDialogResource(std::to_string(kAboutTemplate).c_str());
  ASSERT_NE(about, nullptr);
  RECT area{};
  for (size_t i = 0; i < about->itemCount; ++i) {
    const DialogItemResource& item = about->items[i];
    if (item.id == kAboutCredits) area = RECT{0, 0, item.width, item.height};
  }
  const POINT base = GetDialogBaseUnits();
  // Template sizes are in dialog units, a quarter of the base width and an eighth of the base
  // height: with a base of 8 by 16, an item of 100 by 40 becomes 200 by 80 pixels. If the item was
  // not found, the width is 0 and the next check stops the test.
  const int width = area.right * base.x / 4;
  const int height = area.bottom * base.y / 8;
  ASSERT_GT(width, 0);
  const int ink = CreditsInk(frame_, width, height);
  EXPECT_GT(ink, 0);
  EXPECT_EQ(ink, CreditsInk(frame_, 4 * width, height));
}

TEST_F(AboutBoxTest, TheAboutCommandShowsTheBoxWithItsLines) {
  std::string caption;
  std::vector<COLORREF> ground;
  std::vector<COLORREF> edges;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    caption = GetWindowText(dialog);
    UpdateWindow(dialog);
    HDC dc = GetDC(dialog);
    ground.push_back(GetPixel(dc, 2, 150));  // yellow ground below the logo
    // The frame drawn round the credits window sits just outside it.
    RECT credits{};
    GetWindowRect(GetDlgItem(dialog, kAboutCredits), &credits);
    const int middle = (credits.top + credits.bottom) / 2;
    edges = {GetPixel(dc, credits.left - 1, middle), GetPixel(dc, credits.right + 1, middle)};
    ReleaseDC(dialog, dc);
    // Pressing OK ends the box, which lets the SendMessage below return.
    testkit::PressButton(dialog, kAboutOk);
  });
  SendMessage(frame_, WM_COMMAND, 243, 0);
  EXPECT_EQ(caption, "About");
  ASSERT_EQ(ground.size(), 1u);
  EXPECT_EQ(ground[0], RGB(255, 255, 0));
  EXPECT_EQ(edges, std::vector<COLORREF>(2, RGB(0, 0, 0)));
  // The machine has some memory and the program some descriptors free.
  EXPECT_GT(GetFreeSystemResources(), 0u);
  EXPECT_LE(GetFreeSystemResources(), 100u);
}

}  // namespace
}  // namespace krpls::app
