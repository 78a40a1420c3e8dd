#include <gtest/gtest.h>

#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"

namespace krpls::app {
namespace {

class StatusBarTest : public ImageWindowTest {
 protected:
  static view::AppState& App() { return *view::GetAppState(); }
  static void Set(const char* key, const char* value) {
    (void)core::SetTag(view::Frame().settingsTags, key, value);
  }
  COLORREF StatusPixel(int x, int y) {
    HDC dc = GetDC(frame_);
    COLORREF c = GetPixel(dc, App().statusRect.left + x, App().statusRect.top + y);
    ReleaseDC(frame_, dc);
    return c;
  }
};

TEST_F(StatusBarTest, AnOperationTakesThePercentBoxAndTheCancelPlace) {
  HWND button = CreateWindow("STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, frame_, HMENU{},
                             HINSTANCE{}, nullptr);
  const int full = App().statusRect.right - App().statusRect.left;
  struct Case {
    const char* label;
    const char* abortButton;  // nullptr: absent
    const char* percentDone;
    uintptr_t progress;  // 1: the status line only, 2: the window
    int expected;
  } cases[] = {
      {"both shown", nullptr, nullptr, 2, full - App().cancelWidth - App().percentWidth},
      {"both off", "OFF", "OFF", 2, full},
      {"no window, percent shown", nullptr, "ON", 1, full - App().percentWidth},
      {"cancel only", "on", "off", 2, full - App().cancelWidth},
  };
  App().busy = 1;
  App().operationKind = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.abortButton)
      Set("ABORTBUTTON", c.abortButton);
    else
      (void)core::DeleteTagsWithPrefix(view::Frame().settingsTags, "ABORTBUTTON");
    if (c.percentDone)
      Set("PERCENTDONE", c.percentDone);
    else
      (void)core::DeleteTagsWithPrefix(view::Frame().settingsTags, "PERCENTDONE");
    view::Frame().progressWindow =
        c.progress == 2 ? static_cast<uintptr_t>(static_cast<uint32_t>(button)) : 1;
    EXPECT_EQ(LayOutStatusBar(App()).textWidth, c.expected);
  }
  // An ImportForFilter conversion keeps the whole bar: its progress has a window.
  App().operationKind = 10;
  EXPECT_EQ(LayOutStatusBar(App()).textWidth, full);
  App().busy = 0;
  view::Frame().progressWindow = 0;
  DestroyWindow(button);
}

TEST_F(StatusBarTest, RedProgressCoversTheDonePartOfTheTextArea) {
  Set("STATUS", "RED");
  Set("PERCENTDONE", "OFF");
  App().busy = 1;
  App().operationKind = 3;
  App().progressShown = 1;
  App().statusMode = view::kStatusProcessing;
  App().statusText.clear();
  App().progressPercent = 50;
  view::Frame().progressWindow = 1;
  PaintStatusBar();
  const int width = App().statusRect.right - App().statusRect.left;
  // The highlight area starts at 7 and ends 9 short of the right edge.
  const int area = (width - 9) - 7;
  const COLORREF red = RGB(255, 0, 0);
  EXPECT_EQ(StatusPixel(7 + area / 4, 8), red);
  EXPECT_EQ(StatusPixel(7 + area / 2 - 2, 8), red);
  EXPECT_NE(StatusPixel(7 + area / 2 + 2, 8), red);
  EXPECT_NE(StatusPixel(7 + 3 * area / 4, 8), red);
  // Without STATUS=RED the done part is inverted instead.
  (void)core::DeleteTagsWithPrefix(view::Frame().settingsTags, "STATUS");
  PaintStatusBar();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF inverted =
      RGB(255 - (face & 0xFF), 255 - ((face >> 8) & 0xFF), 255 - (face >> 16));
  EXPECT_EQ(StatusPixel(7 + area / 4, 8), inverted);
  EXPECT_EQ(StatusPixel(7 + 3 * area / 4, 8), face);
  App().busy = 0;
  view::Frame().progressWindow = 0;
}

TEST_F(StatusBarTest, AnUnchangedMemoryLineIsNotWrittenAgain) {
  App().memCheck = 1;
  (void)UpdateMemoryStatusLine();
  App().statusText = "something else";
  EXPECT_EQ(UpdateMemoryStatusLine(), 0);
  EXPECT_EQ(App().statusText, "something else");
  // A new allocation changes the figures: the line is written.
  void* block = core::MemAlloc(4096);
  EXPECT_EQ(UpdateMemoryStatusLine(), 1);
  EXPECT_EQ(App().statusText.rfind("Virtual: ", 0), 0u) << App().statusText;
  EXPECT_NE(App().statusText.find(" used; System: "), std::string::npos);
  EXPECT_EQ(App().statusMode, view::kStatusExplicit);
  (void)core::MemFree(block);
  App().memCheck = 0;
}

TEST_F(StatusBarTest, AnActiveImageWindowSetsTheZoomHintMode) {
  ASSERT_NE(Open(Sample("a.pcx")), kNoWindow);
  App().statusMode = view::kStatusReset;
  UpdateStatusMode();
  EXPECT_EQ(App().statusMode, view::kStatusImageActive);
  App().statusMode = view::kStatusErrorKept;
  UpdateStatusMode();
  EXPECT_EQ(App().statusMode, view::kStatusErrorKept);
}

}  // namespace
}  // namespace krpls::app
