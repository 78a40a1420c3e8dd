/*
 * Drives the frame's status bar through shared application state and checks the result by returned
 * widths, painted pixels and the status text. Options go in as tags of the frame's settings list,
 * while a running operation is imitated by setting busy, operationKind and progressWindow
 * directly. Layout, painting and the refresh calls then read that state, so each test sets it up
 * before calling them. Tests that set busy, memCheck or progressWindow put them back to 0 at their
 * end.
 */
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
  // Takes x and y from the top left corner of the status bar and reads the frame's own device
  // context, so the bar has to be painted before a pixel is sampled.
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
  // Tags outlast a case, so each round either sets or deletes both of them; otherwise the OFF
  // values of the second case would still hold in the third.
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
    // The handle goes through uint32_t first, so widening it fills the upper bits with zeros and
    // not with copies of a sign bit.
    view::Frame().progressWindow =
        c.progress == 2 ? static_cast<uintptr_t>(static_cast<uint32_t>(button)) : 1;
    EXPECT_EQ(LayOutStatusBar(App()).textWidth, c.expected);
  }
  // An ImportForFilter conversion keeps the whole bar: its progress has a window.
  App().operationKind = 10;
  // The last case's state still stands, cancel on and percent off, which gave full - cancelWidth;
  // only the operation kind has changed.
  EXPECT_EQ(LayOutStatusBar(App()).textWidth, full);
  App().busy = 0;
  // Cleared before the button is destroyed, so the frame never holds the handle of a dead window.
  view::Frame().progressWindow = 0;
  DestroyWindow(button);
}

TEST_F(StatusBarTest, RedProgressCoversTheDonePartOfTheTextArea) {
  Set("STATUS", "RED");
  // With no percent box, and no cancel place because progressWindow is 1, the text area spans the
  // whole bar that the sums below start from.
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
  // For a bar 316 wide, area is 300 and the samples fall at 82, 155, 159 and 232. The middle two
  // lie 2 pixels either side of the halfway point 157, which leaves room for rounding.
  EXPECT_EQ(StatusPixel(7 + area / 4, 8), red);
  EXPECT_EQ(StatusPixel(7 + area / 2 - 2, 8), red);
  EXPECT_NE(StatusPixel(7 + area / 2 + 2, 8), red);
  EXPECT_NE(StatusPixel(7 + 3 * area / 4, 8), red);
  // Without STATUS=RED the done part is inverted instead.
  (void)core::DeleteTagsWithPrefix(view::Frame().settingsTags, "STATUS");
  PaintStatusBar();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // A COLORREF keeps red in its low byte and has a zero top byte, so the last shift needs no mask.
  // A face of 0xC0C0C0 gives 0x3F3F3F.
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
  // A marker text: if the next call wrote the line despite equal figures, the marker would be
  // gone.
  App().statusText = "something else";
  EXPECT_EQ(UpdateMemoryStatusLine(), 0);
  EXPECT_EQ(App().statusText, "something else");
  // A new allocation changes the figures: the line is written.
  void* block = core::MemAlloc(4096);
  EXPECT_EQ(UpdateMemoryStatusLine(), 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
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
  // The image window is still active here, so only the error mode itself can keep the zoom hint
  // from replacing it.
  App().statusMode = view::kStatusErrorKept;
  UpdateStatusMode();
  EXPECT_EQ(App().statusMode, view::kStatusErrorKept);
}

// The columns of text ink (the button text's colour) between rows top and bottom of a
// memory picture, as {first, last}; {-1, -1} for none.
std::pair<int, int> InkColumns(HDC dc, int width, int top, int bottom) {
  std::pair<int, int> ink{-1, -1};
  const COLORREF text = GetSysColor(COLOR_BTNTEXT);
  // Columns run left to right, so the first match fixes ink.first and the last one leaves
  // ink.second at the rightmost column. Only exact matches of the text colour count.
  for (int x = 0; x < width; ++x) {
    for (int y = top; y < bottom; ++y) {
      if (GetPixel(dc, x, y) != text) continue;
      if (ink.first < 0) ink.first = x;
      ink.second = x;
    }
  }
  return ink;
}

// The Cancel place and the percent box show their whole text, clear of their frames.
TEST_F(StatusBarTest, CancelAndPercentTextsFitTheirPlaces) {
  const int height = App().statusHeight;
  const int width = std::max<int>(App().cancelWidth, App().percentWidth);
  HDC screen = GetDC(frame_);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The text lies between rows 4 and height - 4, inside the sunken frame.
  RECT cancel{0, 0, App().cancelWidth, height};
  DrawProgressButton(dc, cancel, false);
  std::pair<int, int> ink = InkColumns(dc, App().cancelWidth, 5, height - 5);
  // This also fails when no text was drawn, since ink.first is then -1.
  EXPECT_GT(ink.first, 9);
  EXPECT_LT(ink.second, App().cancelWidth - 10);
  App().progressPercent = 100;
  App().statusRect = RECT{0, 0, width, height};
  PaintStatusProgress(dc, 0, false);
  ink = InkColumns(dc, App().percentWidth, 5, height - 5);
  EXPECT_GT(ink.first, 1);
  EXPECT_LT(ink.second, App().percentWidth - 8);
  // The bitmap has to be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(frame_, screen);
}

}  // namespace
}  // namespace krpls::app
