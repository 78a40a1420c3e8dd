// Window scroll bars: the room they take from the client area, what they look like on
// the window's surface and what a mouse press on their parts sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

struct Seen {
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
};

std::vector<Seen>& Messages() {
  static std::vector<Seen> seen;
  return seen;
}

LRESULT BarWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
      Messages().push_back({message, wParam, lParam});
      break;
    case WM_PAINT: {
      // The client area in black: a painting that ran over the bars would show.
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(hwnd, &paint);
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    UseTestClock(true);
    WNDCLASS wc{};
    wc.lpfnWndProc = BarWindowProc;
    wc.lpszClassName = "BarWin";
    ASSERT_TRUE(RegisterClass(wc));
    Messages().clear();
  }
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("BarWin", HINSTANCE{});
  }
  // A 200 x 120 window at 100, 50 with a vertical bar over 0..100 at pos.
  static HWND MakeBarWindow(int pos = 50) {
    HWND w = CreateWindow("BarWin", "bars", WS_POPUP | WS_VISIBLE, 100, 50, 200, 120, kNoWindow,
                          HMENU{}, HINSTANCE{}, nullptr);
    ShowScrollBar(w, SB_VERT, true);
    SetScrollRange(w, SB_VERT, 0, 100, false);
    SetScrollPos(w, SB_VERT, pos, true);
    PumpWaitingMessages();
    Messages().clear();
    return w;
  }
  static std::vector<WPARAM> ScrollCodes(uint32_t message) {
    std::vector<WPARAM> codes;
    for (const Seen& s : Messages())
      if (s.message == message) codes.push_back(s.wParam);
    return codes;
  }
  static uint32_t PixelAt(HWND w, int x, int y) {
    const Surface* surface = WindowSurface(w);
    return surface ? surface->At(x, y) : 0xFFFFFFFFu;
  }
  // The first row of the thumb of MakeBarWindow's bar (its black edge over its white
  // one), or -1.
  static int ThumbTop(HWND w) {
    const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
    const int x = 200 - room / 2;
    for (int y = room; y + 1 < 120 - room; ++y) {
      if (PixelAt(w, x, y) == PixelOf(GetSysColor(COLOR_WINDOWFRAME)) &&
          PixelAt(w, x, y + 1) == PixelOf(GetSysColor(COLOR_BTNHIGHLIGHT)))
        return y;
    }
    return -1;
  }
  static void Click(int x, int y) {
    InjectMouse(WM_LBUTTONDOWN, x, y);
    InjectMouse(WM_LBUTTONUP, x, y);
    PumpWaitingMessages();
  }
};

TEST_F(ScrollBarTest, ShownBarsTakeTheirRoomFromTheClientArea) {
  HWND w = CreateWindow("BarWin", "bars", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, kNoWindow, HMENU{},
                        HINSTANCE{}, nullptr);
  PumpWaitingMessages();
  Messages().clear();
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  ASSERT_TRUE(ShowScrollBar(w, SB_VERT, true));
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client, (RECT{0, 0, 200 - room, 120}));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message, WM_SIZE);
  EXPECT_EQ(Messages()[0].lParam, MAKELPARAM(200 - room, 120));
  EXPECT_TRUE(GetWindowStyle(w) & WS_VSCROLL);
  ASSERT_TRUE(ShowScrollBar(w, SB_HORZ, true));
  GetClientRect(w, &client);
  EXPECT_EQ(client, (RECT{0, 0, 200 - room, 120 - room}));
  // Showing a shown bar again changes nothing and sends nothing.
  Messages().clear();
  ASSERT_TRUE(ShowScrollBar(w, SB_HORZ, true));
  EXPECT_TRUE(Messages().empty());
  // An empty range hides the bar: the strip it covered is client area to paint.
  SetScrollRange(w, SB_VERT, 3, 3, false);
  GetClientRect(w, &client);
  EXPECT_EQ(client, (RECT{0, 0, 200, 120 - room}));
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(w, &update, false));
  EXPECT_EQ(update, (RECT{200 - room, 0, 200, 120 - room}));
  EXPECT_FALSE(GetWindowStyle(w) & WS_VSCROLL);
  // A window's painting stays in its client area.
  PumpWaitingMessages();
  EXPECT_EQ(PixelAt(w, 199, 10), 0u);
  EXPECT_EQ(PixelAt(w, 100, 120 - room / 2), PixelOf(GetSysColor(COLOR_SCROLLBAR)));
}

TEST_F(ScrollBarTest, TheBarShowsArrowsAndAThumbAtItsPosition) {
  HWND w = MakeBarWindow(0);
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  const int x = 200 - room;
  const uint32_t face = PixelOf(GetSysColor(COLOR_BTNFACE));
  const uint32_t track = PixelOf(GetSysColor(COLOR_SCROLLBAR));
  const uint32_t frame = PixelOf(GetSysColor(COLOR_WINDOWFRAME));
  // The client area was painted black up to the bar; the bar has its outline.
  EXPECT_EQ(PixelAt(w, x - 1, 60), 0u);
  EXPECT_EQ(PixelAt(w, x, 60), frame);
  // The up arrow: its point in the middle of the button.
  EXPECT_EQ(PixelAt(w, x + room / 2, room / 2 - 1), PixelOf(GetSysColor(COLOR_BTNTEXT)));
  EXPECT_EQ(PixelAt(w, x + 4, room / 2 - 1), face);
  // Thumb at the top of the track, right below the arrow; the track under it.
  EXPECT_EQ(ThumbTop(w), room);
  EXPECT_EQ(PixelAt(w, x + room / 2, 60), track);
  // At the end of the range the thumb is above the down arrow.
  SetScrollPos(w, SB_VERT, 100, true);
  EXPECT_EQ(ThumbTop(w), 120 - 2 * room);
  // Without redraw the bar is not drawn again.
  SetScrollPos(w, SB_VERT, 0, false);
  EXPECT_EQ(ThumbTop(w), 120 - 2 * room);
}

TEST_F(ScrollBarTest, APressOnEachPartSendsItsCode) {
  struct Case {
    int y;  // in the window; the thumb sits at 50 of 0..100
    WPARAM code;
  };
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  const int thumbTop = room + (50 * (120 - 3 * room)) / 100;
  for (const Case& c : {Case{2, SB_LINEUP}, Case{120 - 3, SB_LINEDOWN}, Case{room + 2, SB_PAGEUP},
                        Case{thumbTop + room + 2, SB_PAGEDOWN}}) {
    SCOPED_TRACE(c.y);
    HWND w = MakeBarWindow(50);
    Click(100 + 200 - room / 2, 50 + c.y);
    EXPECT_EQ(ScrollCodes(WM_VSCROLL), (std::vector<WPARAM>{c.code, SB_ENDSCROLL}));
    EXPECT_TRUE(ScrollCodes(WM_LBUTTONDOWN).empty());
    DestroyWindow(w);
  }
  // The client area still gets its clicks, at client coordinates.
  MakeBarWindow(50);
  Click(110, 60);
  ASSERT_EQ(ScrollCodes(WM_LBUTTONDOWN).size(), 1u);
  EXPECT_TRUE(ScrollCodes(WM_VSCROLL).empty());
  EXPECT_EQ(Messages().back().lParam, MAKELPARAM(10, 10));
}

TEST_F(ScrollBarTest, AHeldArrowRepeatsUntilItsButtonComesUp) {
  MakeBarWindow(50);
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  const int x = 100 + 200 - room / 2;
  InjectMouse(WM_LBUTTONDOWN, x, 50 + 120 - 3);
  PumpWaitingMessages();
  EXPECT_EQ(ScrollCodes(WM_VSCROLL).size(), 1u);
  AdvanceTestClock(300);
  PumpWaitingMessages();
  EXPECT_EQ(ScrollCodes(WM_VSCROLL).size(), 1u);
  AdvanceTestClock(150);
  PumpWaitingMessages();
  AdvanceTestClock(120);
  PumpWaitingMessages();
  // Moved off the arrow: no repeat while there.
  InjectMouse(WM_MOUSEMOVE, x, 50 + 60);
  AdvanceTestClock(120);
  PumpWaitingMessages();
  InjectMouse(WM_LBUTTONUP, x, 50 + 60);
  AdvanceTestClock(500);
  PumpWaitingMessages();
  EXPECT_EQ(ScrollCodes(WM_VSCROLL),
            (std::vector<WPARAM>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));
}

TEST_F(ScrollBarTest, DraggingTheThumbTracksAndEndsAtItsPosition) {
  HWND w = MakeBarWindow(0);
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  const int x = 100 + 200 - room / 2;
  // Taken in its middle and moved half the track down: the middle of the range.
  const int track = 120 - 3 * room;
  const int middle = room + room / 2 + track / 2;  // of the dragged thumb
  InjectMouse(WM_LBUTTONDOWN, x, 50 + room + room / 2);
  InjectMouse(WM_MOUSEMOVE, x, 50 + middle);
  // The thumb follows the mouse.
  EXPECT_EQ(ThumbTop(w), room + track / 2);
  InjectMouse(WM_MOUSEMOVE, x + 40, 50 + middle);  // off the bar
  InjectMouse(WM_LBUTTONUP, x, 50 + middle);
  PumpWaitingMessages();
  std::vector<Seen> scrolls;
  for (const Seen& s : Messages())
    if (s.message == WM_VSCROLL) scrolls.push_back(s);
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0].wParam, SB_THUMBTRACK);
  EXPECT_EQ(LOWORD(scrolls[0].lParam), 50);
  EXPECT_EQ(scrolls[1].wParam, SB_THUMBPOSITION);
  EXPECT_EQ(LOWORD(scrolls[1].lParam), 50);
  EXPECT_EQ(scrolls[2].wParam, SB_ENDSCROLL);
  // The window moves the thumb itself; until then it is back at the bar's position.
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 0);
  EXPECT_EQ(ThumbTop(w), room);
}

TEST_F(ScrollBarTest, AChildsBarStaysUnderTheWindowAboveIt) {
  HWND parent = CreateWindow("BarWin", "parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, kNoWindow,
                             HMENU{}, HINSTANCE{}, nullptr);
  HWND lower = CreateWindow("BarWin", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 100, parent, HMENU{},
                            HINSTANCE{}, nullptr);
  HWND upper = CreateWindow("BarWin", "", WS_CHILD | WS_VISIBLE, 100, 10, 100, 100, parent, HMENU{},
                            HINSTANCE{}, nullptr);
  // A small window over the middle of the bar's track, from its left edge.
  HWND small = CreateWindow("BarWin", "", WS_CHILD | WS_VISIBLE, 90, 50, 8, 20, parent, HMENU{},
                            HINSTANCE{}, nullptr);
  PumpWaitingMessages();
  ShowScrollBar(lower, SB_VERT, true);
  SetScrollRange(lower, SB_VERT, 0, 10, true);
  PumpWaitingMessages();
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  const Surface* surface = WindowSurface(parent);
  ASSERT_NE(surface, nullptr);
  // The bar runs from 110 - room to 110; the part over 100 belongs to the upper window.
  EXPECT_EQ(surface->At(110 - room, 60), PixelOf(GetSysColor(COLOR_WINDOWFRAME)));
  EXPECT_EQ(surface->At(105, 60), 0u);
  // Around the small window the track shows above, below and beside it.
  const uint32_t track = PixelOf(GetSysColor(COLOR_SCROLLBAR));
  EXPECT_EQ(surface->At(97, 60), 0u);
  EXPECT_EQ(surface->At(99, 60), track);
  EXPECT_EQ(surface->At(97, 45), track);
  EXPECT_EQ(surface->At(97, 75), track);
  (void)upper;
  (void)small;
}

}  // namespace
}  // namespace krpls::platform
