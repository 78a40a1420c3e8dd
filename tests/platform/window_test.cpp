/*
 * Checks the window layer on its headless backend, from handles, queue order and input to drawing,
 * scroll bars, profile strings and MDI. The fixture opens a new layer for each test, switches to a
 * clock the test moves itself and registers a window class whose procedure records chosen
 * messages. A test then posts or injects input, pumps the queue and looks at the recorded
 * messages, the window state or the pixels of a window's surface. The records, the paint colour
 * and the hook handles outlive a single test, so they are cleared or set before they are relied
 * on.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

std::vector<uint32_t>& Seen() {
  static std::vector<uint32_t> seen;
  return seen;
}

// Records the messages the tests ask about and still passes everything on, so that default
// handling such as validating a painted window goes ahead. A command is stored as 0x10000 plus its
// id, 100 becoming 0x10064, which keeps it apart from plain message numbers.
LRESULT RecordingProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT || message == WM_TIMER || message >= WM_USER || message == WM_COMMAND ||
      message == WM_CLOSE)
    Seen().push_back(message == WM_COMMAND ? 0x10000u + static_cast<uint32_t>(wParam & 0xFFFF)
                                           : message);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is chosen through the environment, so this has to come before the layer opens.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    // Timers now follow AdvanceTestClock, and a test doesn't have to wait for real time to pass.
    UseTestClock(true);
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    // Extra bytes in each window make offset 0 a real slot for SetWindowLong.
    wc.cbWndExtra = 8;
    wc.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = "TestWin";
    ASSERT_TRUE(RegisterClass(wc));
    Seen().clear();
  }
  // The layer closes first, then the class goes. The message box log and record are shared by the
  // process and are put back for whatever runs next.
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("TestWin", HINSTANCE{});
    SetMessageBoxLog(stderr);
    ResetRecordedMessageBoxes();
  }
  // Several tests count on this placement: outer rectangle (10, 20) to (110, 70). The default
  // style lacks WS_VISIBLE, so a window that has to paint must ask for it.
  static HWND MakeWindow(uint32_t style = WS_OVERLAPPEDWINDOW) {
    return CreateWindow("TestWin", "t", style, 10, 20, 100, 50, kNoWindow, HMENU{}, HINSTANCE{},
                        nullptr);
  }
};

TEST_F(WindowLayerTest, StaleHandlesNameNothing) {
  HWND first = MakeWindow();
  ASSERT_TRUE(IsWindow(first));
  ASSERT_TRUE(DestroyWindow(first));
  // A new window is made before the old handle is tried, so that a reused slot would show up as
  // the old handle naming the new window.
  HWND second = MakeWindow();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_NE(first, second);
  EXPECT_FALSE(PostMessage(first, WM_USER, 0, 0));
  EXPECT_EQ(SetWindowLong(first, 0, 5), 0);
  EXPECT_FALSE(IsWindow(kNoWindow));
}

TEST_F(WindowLayerTest, QueueOrderPostedThenPaintThenTimerThenQuit) {
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // The first paint is taken out of the way, so that the paint seen later comes from the
  // InvalidateRect below.
  PumpWaitingMessages();
  Seen().clear();
  SetTimer(hwnd, 1, 100, nullptr);
  AdvanceTestClock(100);
  InvalidateRect(hwnd, nullptr, true);
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  PostQuitMessage(3);
  MSG msg{};
  std::vector<uint32_t> order;
  // GetMessage returns zero at WM_QUIT, which ends the loop with the quit still in msg. The limit
  // of ten stops a queue that never gets to it.
  while (GetMessage(&msg, kNoWindow, 0, 0)) {
    order.push_back(msg.message);
    DispatchMessage(&msg);
    if (order.size() > 10) break;
  }
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // The quit waits for posted messages; paint and timer come only when nothing else does.
  EXPECT_EQ(order, (std::vector<uint32_t>{WM_USER + 1}));
  // The paint and the timer were due all along and are still there after the quit. The paint has
  // to be dispatched to validate the window, or it would come again ahead of the timer.
  EXPECT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  DispatchMessage(&msg);
  EXPECT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  // A timer fires once per period however long nobody asked.
  EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
  AdvanceTestClock(1000);
  // PM_NOREMOVE leaves the timer message in place, so the next call finds the same one and the
  // call after it finds nothing, although ten periods have passed.
  EXPECT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_NOREMOVE | PM_NOYIELD));
  EXPECT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
}

TEST_F(WindowLayerTest, DestroyDropsTimersAndPostedMessages) {
  HWND hwnd = MakeWindow();
  SetTimer(hwnd, 1, 10, nullptr);
  PostMessage(hwnd, WM_USER, 0, 0);
  DestroyWindow(hwnd);
  // Five timer periods, so a timer that outlived its window would be due by now.
  AdvanceTestClock(50);
  MSG msg{};
  EXPECT_FALSE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
}

TEST_F(WindowLayerTest, MaximisedAndMinimisedStarts) {
  struct Case {
    const char* label;
    uint32_t style;
    int show;
    bool zoomed;
    bool iconic;
  } cases[] = {
      {"max style, show maximised", WS_MAXIMIZE, SW_SHOWMAXIMIZED, true, false},
      {"max style, show min no-activate", WS_MAXIMIZE, SW_SHOWMINNOACTIVE, false, true},
      {"plain, normal", 0, SW_SHOWNORMAL, false, false},
  };
  for (const Case& c : cases) {
    HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | c.style);
    // The show command decides over the style: a window made with WS_MAXIMIZE but shown minimised
    // is iconic and not zoomed.
    ShowWindow(hwnd, c.show);
    EXPECT_EQ(IsZoomed(hwnd), c.zoomed) << c.label;
    EXPECT_EQ(IsIconic(hwnd), c.iconic) << c.label;
    // The normal placement has to survive being maximised or minimised, so restoring brings back
    // the rectangle given at creation.
    ShowWindow(hwnd, SW_RESTORE);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r, (RECT{10, 20, 110, 70})) << c.label;
    DestroyWindow(hwnd);
  }
}

TEST_F(WindowLayerTest, AcceleratorNeedsExactModifiers) {
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ACCEL table[] = {{FVIRTKEY | FCONTROL, 'O', 100}, {FVIRTKEY | FSHIFT, VK_INSERT, 125}};
  HACCEL accel = CreateAcceleratorTable(table, 2);
  // Pumps as a program's main loop does: a key the table takes has already become a WM_COMMAND and
  // must not be dispatched as well. Paints go straight to the window.
  auto run = [&] {
    MSG msg{};
    while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_PAINT) {
        DispatchMessage(&msg);
        continue;
      }
      if (!TranslateAccelerator(hwnd, accel, &msg)) DispatchMessage(&msg);
    }
  };
  run();
  Seen().clear();
  // Ctrl+O and Shift+Insert match the table. Ctrl+Shift+O has a modifier too many and a bare O one
  // too few, so two of the four strokes give commands.
  InjectKeyStroke('O', true, false, false);
  InjectKeyStroke('O', true, true, false);
  InjectKeyStroke('O', false, false, false);
  InjectKeyStroke(VK_INSERT, false, true, false);
  run();
  EXPECT_EQ(Seen(), (std::vector<uint32_t>{0x10000u + 100, 0x10000u + 125}));
  EXPECT_TRUE(DestroyAcceleratorTable(accel));
  // The handle is dead after the first call, so a second destroy is refused.
  EXPECT_FALSE(DestroyAcceleratorTable(accel));
}

TEST_F(WindowLayerTest, MessageBoxAnswersWithTheDefaultButton) {
  struct Case {
    uint32_t type;
    int answer;
  } cases[] = {{MB_OK, IDOK},
               {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
               {MB_YESNO | MB_DEFBUTTON2, IDNO},
               {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
               {MB_OKCANCEL | MB_DEFBUTTON3, IDOK}};
  // Nobody answers the box, so the result is its default button. In the last case the third button
  // is asked for where there are only two, and the answer falls back to the first, OK.
  for (const Case& c : cases)
    EXPECT_EQ(MessageBox(kNoWindow, "text", "Krelbo", c.type), c.answer) << c.type;
  ASSERT_EQ(RecordedMessageBoxes().size(), 5u);
  EXPECT_EQ(RecordedMessageBoxes()[0].caption, "Krelbo");
}

std::vector<int>& HookCalls() {
  static std::vector<int> calls;
  return calls;
}
// Kept outside the test because each hook procedure needs its own handle to pass the call on to
// the next.
HHOOK firstHook, secondHook;
LRESULT FirstHook(int code, WPARAM w, LPARAM l) {
  HookCalls().push_back(1);
  return CallNextHookEx(firstHook, code, w, l);
}
// Adds one to what the rest of the chain returns, so the final answer shows both that this hook
// ran and that its result was used.
LRESULT SecondHook(int code, WPARAM w, LPARAM l) {
  HookCalls().push_back(2);
  return CallNextHookEx(secondHook, code, w, l) + 1;
}

TEST_F(WindowLayerTest, MessageFilterHooksChainNewestFirst) {
  firstHook = SetWindowsHookEx(WH_MSGFILTER, FirstHook, HINSTANCE{}, GetCurrentTask());
  secondHook = SetWindowsHookEx(WH_MSGFILTER, SecondHook, HINSTANCE{}, GetCurrentTask());
  MSG msg{};
  HookCalls().clear();
  // The hook set last runs first and calls the older one, whose chain ends in 0. That 0 plus 1
  // makes the filter's answer true.
  EXPECT_TRUE(CallMsgFilter(&msg, MSGF_DIALOGBOX));
  EXPECT_EQ(HookCalls(), (std::vector<int>{2, 1}));
  EXPECT_TRUE(UnhookWindowsHookEx(secondHook));
  EXPECT_TRUE(UnhookWindowsHookEx(firstHook));
  HookCalls().clear();
  EXPECT_FALSE(CallMsgFilter(&msg, MSGF_DIALOGBOX));
  EXPECT_TRUE(HookCalls().empty());
}

TEST_F(WindowLayerTest, SignalArrivesAsPostedMessage) {
  HWND hwnd = MakeWindow();
  ASSERT_TRUE(PostMessageOnSignal(SIGUSR1, hwnd, WM_CLOSE));
  // raise returns only after the signal's handler has run in this thread, so the message can be
  // looked for right away.
  raise(SIGUSR1);
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CLOSE);
  EXPECT_EQ(msg.hwnd, hwnd);
  // Undoes the link between signals and windows, which would otherwise reach past this test.
  ReleaseSignalMessages();
}

TEST_F(WindowLayerTest, DrawingOnAWindowSurface) {
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PumpWaitingMessages();
  HDC dc = GetDC(hwnd);
  const Surface* s = WindowSurface(hwnd);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->At(0, 0), 0xFFFFFFu);  // erased with the application workspace colour
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(dc, red);
  MoveTo(dc, 2, 5);
  LineTo(dc, 6, 5);
  EXPECT_EQ(s->At(2, 5), 0xFF0000u);
  EXPECT_EQ(s->At(5, 5), 0xFF0000u);
  EXPECT_EQ(s->At(6, 5), 0xFFFFFFu);  // the end point is left out
  // A pen in use by a DC can't be deleted. Selecting the old one back frees it, and the same call
  // then succeeds.
  EXPECT_FALSE(DeleteObject(red));    // still selected
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(red));
  RECT r{0, 0, 4, 4};
  // The right and bottom edges are not part of the rectangle: (3, 3) turns from white to black,
  // (4, 4) stays white.
  InvertRect(dc, &r);
  EXPECT_EQ(s->At(3, 3), 0u);
  EXPECT_EQ(s->At(4, 4), 0xFFFFFFu);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  EXPECT_EQ(tm.tmAveCharWidth, 7);
  EXPECT_EQ(tm.tmHeight, 16);
  // Six characters of 7 pixels each make 42.
  EXPECT_EQ(GetTextExtent(dc, "Cancel"), 42);
  SetBkMode(dc, TRANSPARENT);
  TextOut(dc, 10, 10, "I");  // the I's stem: column 2 of the glyph, rows 0 to 6 doubled
  // The glyph starts one pixel in from the text position on both axes. Seven rows doubled are 14
  // pixels, from y = 11 to y = 24, so y = 25 is background again.
  EXPECT_EQ(s->At(10 + 1 + 2, 10 + 1), 0u);
  EXPECT_EQ(s->At(10 + 1 + 2, 10 + 14), 0u);
  EXPECT_EQ(s->At(10 + 1 + 2, 10 + 15), 0xFFFFFFu);
  ReleaseDC(hwnd, dc);
  std::string pam = WindowPam(hwnd);
  std::string header = "P7\nWIDTH 100\nHEIGHT 50\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  // After the text header come three bytes for each pixel, 100 * 50 * 3 = 15000.
  ASSERT_EQ(pam.size(), header.size() + 100 * 50 * 3);
  EXPECT_EQ(pam.substr(0, header.size()), header);
}

// A painting proc that fills its whole client area with the colour of the moment, the
// clip region taken away first: only the update area may change.
COLORREF& PaintColour() {
  static COLORREF colour = 0;
  return colour;
}
LRESULT FillingProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  // A null region takes the DC's clipping away. The fill below then covers the whole client area,
  // and only the limit set by the painting itself can hold it back.
  SelectClipRgn(dc, HRGN{});
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH brush = CreateSolidBrush(PaintColour());
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  EndPaint(hwnd, &paint);
  return 0;
}

TEST_F(WindowLayerTest, PaintingAndItsEraseReachOnlyTheUpdateArea) {
  const auto red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
  // A class with its own DC keeps that DC from one use to the next, so a limit left over from a
  // painting could show there and not with a common DC. Both kinds are run.
  for (const uint32_t classStyle : {0u, CS_OWNDC}) {
    SCOPED_TRACE(classStyle ? "own DC" : "common DC");
    WNDCLASS wc{};
    wc.style = classStyle;
    wc.lpfnWndProc = FillingProc;
    wc.lpszClassName = "FillWin";
    ASSERT_TRUE(RegisterClass(wc));
    HWND hwnd = CreateWindow("FillWin", "f", WS_POPUP | WS_VISIBLE, 10, 20, 100, 50, kNoWindow,
                             HMENU{}, HINSTANCE{}, nullptr);
    const Surface* s = WindowSurface(hwnd);
    PaintColour() = red;
    PumpWaitingMessages();
    // The surface holds red in the high byte, 0xFF0000, while a COLORREF holds it in the low one,
    // so RGB(255, 0, 0) is 0x0000FF there.
    EXPECT_EQ(s->At(50, 25), 0xFF0000u);
    PaintColour() = blue;
    // Covers x from 10 to 29 and y from 5 to 19. The checks take its first and last pixel, then
    // one pixel just outside each side and one far away.
    const RECT part{10, 5, 30, 20};
    InvalidateRect(hwnd, &part, false);
    PumpWaitingMessages();
    EXPECT_EQ(s->At(10, 5), 0x0000FFu);
    EXPECT_EQ(s->At(29, 19), 0x0000FFu);
    for (const POINT p : {POINT{9, 5}, POINT{30, 5}, POINT{10, 4}, POINT{10, 20}, POINT{50, 25}})
      EXPECT_EQ(s->At(p.x, p.y), 0xFF0000u) << p.x << "," << p.y;
    // Outside a painting the DC reaches the whole client area again.
    HDC dc = GetDC(hwnd);
    // If the update limit stayed on the DC, this fill would miss (50, 25), which lies outside the
    // part painted last.
    RECT all{0, 0, 100, 50};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(s->At(50, 25), 0u);
    DestroyWindow(hwnd);
    UnregisterClass("FillWin", HINSTANCE{});
  }
  // A window that scrolls and leaves the erase to DefWindowProc keeps what moved.
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE);
  PumpWaitingMessages();
  const Surface* s = WindowSurface(hwnd);
  HDC dc = GetDC(hwnd);
  // One marked pixel stands for content that the window procedure could not draw again, so an
  // erase of the moved area would lose it for good.
  SetPixel(dc, 40, 30, RGB(255, 0, 0));
  ReleaseDC(hwnd, dc);
  // Rows 10 to 49 move up by ten, taking the pixel from y = 30 to y = 20. Rows 40 to 49 are
  // uncovered, and the check at y = 45 falls among them.
  ScrollWindow(hwnd, 0, -10, nullptr, nullptr);
  PumpWaitingMessages();
  EXPECT_EQ(s->At(40, 20), 0xFF0000u) << "the moved pixel was erased";
  EXPECT_EQ(s->At(40, 45), GetSysColor(COLOR_APPWORKSPACE) & 0xFFFFFFu) << "the strip uncovered";
  DestroyWindow(hwnd);
}

// A destroyed child leaves its place to the parent and the siblings under it.
TEST_F(WindowLayerTest, ADestroyedChildsPlaceIsPaintedAgain) {
  WNDCLASS wc{};
  wc.lpfnWndProc = FillingProc;
  wc.lpszClassName = "FillWin";
  ASSERT_TRUE(RegisterClass(wc));
  HWND parent = MakeWindow(WS_POPUP | WS_VISIBLE);
  // Each child is 30 x 20 at a place in the parent's client area. They share FillingProc, which
  // reads the colour when it paints and not when the child is made.
  const auto child = [&](int x, int y) {
    return CreateWindow("FillWin", "c", WS_CHILD | WS_VISIBLE, x, y, 30, 20, parent, HMENU{},
                        HINSTANCE{}, nullptr);
  };
  PaintColour() = RGB(0, 0, 255);
  HWND under = child(20, 10);
  PaintColour() = RGB(255, 0, 0);
  HWND above = child(40, 20);  // overlaps the first from (40, 20) to (50, 30)
  PumpWaitingMessages();
  const Surface* s = WindowSurface(parent);
  ASSERT_EQ(s->At(45, 25), 0xFF0000u);
  ASSERT_EQ(s->At(65, 35), 0xFF0000u);
  // The colour changes before the child goes, so blue at (45, 25) can only come from a fresh paint
  // of the sibling. The point (65, 35) lay under the destroyed child alone, so there the parent's
  // background has to return.
  PaintColour() = RGB(0, 0, 255);
  DestroyWindow(above);
  PumpWaitingMessages();
  EXPECT_EQ(s->At(45, 25), 0x0000FFu) << "the sibling under it";
  EXPECT_EQ(s->At(65, 35), 0xFFFFFFu) << "the parent's background";
  DestroyWindow(under);
  DestroyWindow(parent);
  UnregisterClass("FillWin", HINSTANCE{});
}

TEST_F(WindowLayerTest, ChildPlacementAndScreenPoints) {
  HWND top = MakeWindow();
  auto child = [&](int x) {
    return CreateWindow("TestWin", "c", WS_CHILD | WS_VISIBLE, x, 5, 40, 30, top, HMENU{},
                        HINSTANCE{}, nullptr);
  };
  HWND a = child(0);
  HWND b = child(50);
  // The screen point is written as the parent's place plus the child's place plus (3, 4), and
  // those last two numbers are what the conversion has to give back.
  POINT p{10 + 50 + 3, 20 + 5 + 4};
  ASSERT_TRUE(ScreenToClient(b, &p));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);

  // a moves and grows but keeps its size where asked to
  ASSERT_TRUE(SetWindowPos(a, HWND_TOP, 7, 8, 0, 0, SWP_NOSIZE));
  RECT r{};
  GetWindowRect(a, &r);
  // A child's rectangle is given in its parent's coordinates, so the parent's (10, 20) doesn't
  // appear. The zero size was ignored: 7 + 40 = 47 and 8 + 30 = 38.
  EXPECT_EQ(r, (RECT{7, 8, 47, 38}));
  ASSERT_TRUE(SetWindowPos(a, HWND_TOP, 0, 0, 60, 10, SWP_NOMOVE | SWP_NOZORDER));
  GetWindowRect(a, &r);
  // Now the place is ignored and the size used: 7 + 60 = 67 and 8 + 10 = 18.
  EXPECT_EQ(r, (RECT{7, 8, 67, 18}));
  ASSERT_TRUE(SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW));
  EXPECT_FALSE(IsWindowVisible(a));
  // A handle that no window ever had is refused.
  EXPECT_FALSE(SetWindowPos(HWND{0x12345}, HWND_TOP, 0, 0, 1, 1, 0));
  (void)b;
}

TEST_F(WindowLayerTest, ACapturedWindowGetsTheMouseWhereverItIs) {
  HWND top = MakeWindow();
  HWND other = CreateWindow("TestWin", "o", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 50, 50,
                            kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  HWND child = CreateWindow("TestWin", "c", WS_CHILD | WS_VISIBLE, 5, 6, 40, 30, top, HMENU{},
                            HINSTANCE{}, nullptr);
  // Presses at a screen point and returns the message that results. The filter leaves paints and
  // other waiting messages in the queue.
  auto pressAt = [](int x, int y) {
    InjectMouse(WM_LBUTTONDOWN, x, y);
    MSG msg{};
    EXPECT_TRUE(PeekMessage(&msg, kNoWindow, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
    return msg;
  };
  EXPECT_EQ(SetCapture(child), kNoWindow);
  EXPECT_EQ(GetCapture(), child);
  // Over another window, and left of the child: the child's own coordinates.
  MSG msg = pressAt(310, 320);
  EXPECT_EQ(msg.hwnd, child);
  // The child's corner is at (10 + 5, 20 + 6) = (15, 26) on the screen, which is taken off the
  // pointer's place.
  EXPECT_EQ(msg.lParam, MAKELPARAM(310 - 15, 320 - 26));
  msg = pressAt(12, 30);
  EXPECT_EQ(msg.hwnd, child);
  // 12 - 15 = -3 comes as an unsigned 16-bit word, so it has to be read as signed to give a point
  // left of the window.
  EXPECT_EQ(int16_t(LOWORD(msg.lParam)), -3);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(pressAt(310, 320).hwnd, other);
  // A destroyed window holds the mouse no more.
  SetCapture(child);
  DestroyWindow(child);
  EXPECT_EQ(GetCapture(), kNoWindow);
  EXPECT_EQ(pressAt(310, 320).hwnd, other);
  // The cursor is shown while the count is not negative.
  EXPECT_EQ(ShowCursor(false), -1);
  EXPECT_EQ(ShowCursor(true), 0);
  EXPECT_EQ(ShowCursor(true), 1);
  // Each call returns the new count, and this last one brings it back to the 0 it started from.
  EXPECT_EQ(ShowCursor(false), 0);
  DestroyWindow(other);
  DestroyWindow(top);
}

TEST_F(WindowLayerTest, ScrollBarsKeepRangeThumbAndVisibility) {
  HWND w = MakeWindow();
  EXPECT_FALSE(IsScrollBarShown(w, SB_HORZ));
  ASSERT_TRUE(ShowScrollBar(w, SB_BOTH, true));
  ASSERT_TRUE(SetScrollRange(w, SB_HORZ, 10, 200, false));
  // SetScrollPos returns the position before the call. Setting the range had already pulled the
  // thumb up from 0 to 10, and the 500 asked for here is cut to the upper end, 200.
  EXPECT_EQ(SetScrollPos(w, SB_HORZ, 500, true), 10);  // the thumb starts inside the range
  EXPECT_EQ(GetScrollPos(w, SB_HORZ), 200);
  int lo = 0, hi = 0;
  ASSERT_TRUE(GetScrollRange(w, SB_HORZ, &lo, &hi));
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 200);
  // an empty range hides the bar and brings the thumb to it
  ASSERT_TRUE(SetScrollRange(w, SB_HORZ, 0, 0, false));
  // Only the horizontal bar is affected. The vertical one, shown by the same SB_BOTH call, stays.
  EXPECT_FALSE(IsScrollBarShown(w, SB_HORZ));
  EXPECT_EQ(GetScrollPos(w, SB_HORZ), 0);
  EXPECT_TRUE(IsScrollBarShown(w, SB_VERT));
  // 7 names none of the bars, so the call fails.
  EXPECT_FALSE(ShowScrollBar(w, 7, true));
  DestroyWindow(w);
  EXPECT_FALSE(SetScrollRange(w, SB_VERT, 0, 5, false));
}

TEST_F(WindowLayerTest, TheVirtualDisplaysCapabilities) {
  HWND w = MakeWindow();
  HDC dc = GetDC(w);
  HDC memory = CreateCompatibleDC(dc);
  for (HDC d : {dc, memory}) {
    EXPECT_EQ(GetDeviceCaps(d, HORZRES), kHeadlessScreenWidth);
    EXPECT_EQ(GetDeviceCaps(d, VERTRES), kHeadlessScreenHeight);
    // The product is checked because the colour depth may be split either way between bits and
    // planes.
    EXPECT_EQ(GetDeviceCaps(d, BITSPIXEL) * GetDeviceCaps(d, PLANES), 24);
    EXPECT_EQ(GetDeviceCaps(d, LOGPIXELSX), 96);
    // HORZSIZE is in millimetres: at 96 dots an inch, 271 / 25.4 * 96 is about 1024 pixels.
    EXPECT_EQ(GetDeviceCaps(d, HORZSIZE), 271);
    EXPECT_EQ(GetDeviceCaps(d, RASTERCAPS) & RC_PALETTE, 0);
  }
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 4);
  HGDIOBJ old = SelectObject(memory, bitmap);
  EXPECT_TRUE(BitBlt(dc, 0, 0, 8, 4, memory, 0, 0, SRCCOPY));
  // The bitmap is taken out of the DC before either is deleted, as an object in use can't be
  // deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(w, dc);
  EXPECT_EQ(GetDeviceCaps(memory, HORZRES), 0);  // a freed DC answers nothing
  EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);
  EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
}

TEST_F(WindowLayerTest, ProfileRoundTripsThroughTheWindowsDirectory) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("krpls_ini_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("KRPLS_HOME", (dir.string() + "/").c_str(), 1);
  EXPECT_EQ(GetProfileString("Extensions", "pcx", "none"), "none");
  EXPECT_TRUE(WriteProfileString("Extensions", "pcx", "krpls.exe ^.pcx"));
  EXPECT_TRUE(WriteProfileString("Krelbo", "Import", "7"));
  // Section and key names are matched without regard to case.
  EXPECT_EQ(GetProfileString("EXTENSIONS", "PCX", ""), "krpls.exe ^.pcx");
  EXPECT_EQ(GetProfileInt("krelbo", "import", 0), 7);
  // A null value removes the key, so the next read gets its default. The other section must come
  // through the rewrite unharmed.
  EXPECT_TRUE(WriteProfileString("Extensions", "pcx", nullptr));
  EXPECT_EQ(GetProfileString("Extensions", "pcx", "gone"), "gone");
  EXPECT_EQ(GetProfileInt("Krelbo", "Import", 0), 7);
  // The variable is cleared before the directory goes, so nothing later in the process is sent to
  // a place that no longer exists.
  unsetenv("KRPLS_HOME");
  std::filesystem::remove_all(dir);
}

// --- MDI ---

struct MdiEvent {
  HWND window;
  WPARAM becomesActive;
};
std::vector<MdiEvent>& MdiEvents() {
  static std::vector<MdiEvent> events;
  return events;
}
// Notes who gained or lost activation, then lets DefMDIChildProc do the actual MDI work, which a
// child procedure must not leave out.
LRESULT MdiChildProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MDIACTIVATE) MdiEvents().push_back({hwnd, wParam});
  return DefMDIChildProc(hwnd, message, wParam, lParam);
}

TEST_F(WindowLayerTest, MdiChildrenAreMadeActivatedPlacedAndClosedByTheirClient) {
  WNDCLASS wc{};
  wc.lpfnWndProc = MdiChildProc;
  wc.lpszClassName = "MdiKid";
  ASSERT_TRUE(RegisterClass(wc));
  HWND top = MakeWindow();
  HMENU windowMenu = CreateMenu();
  ASSERT_TRUE(AppendMenu(windowMenu, MF_STRING, 50, "&Tile"));
  // Gives the client the menu in which to list its children and the command id of the first one,
  // so they become 280 and 281 in order of creation.
  CLIENTCREATESTRUCT ccs{windowMenu, 280};
  HWND client = CreateWindow("MDICLIENT", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, top, HMENU{},
                             HINSTANCE{}, &ccs);
  ASSERT_NE(client, kNoWindow);
  // Cleared just ahead of the first child, as creating a child already activates it and sends the
  // messages counted below.
  MdiEvents().clear();
  MDICREATESTRUCT mdi{"MdiKid", "one", HINSTANCE{}, 10, 10, 100, 80, 0, 42};
  const auto one =
      static_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mdi)));
  // The same structure serves again with a new title, since WM_MDICREATE is sent and has finished
  // with it on return.
  mdi.szTitle = "two";
  const auto two =
      static_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mdi)));
  ASSERT_TRUE(IsWindow(one));
  ASSERT_TRUE(IsWindow(two));
  EXPECT_EQ(GetParent(one), client);
  EXPECT_EQ(SendMessage(client, WM_MDIGETACTIVE, 0, 0), static_cast<LRESULT>(two));
  // The first gains, then loses to the second.
  ASSERT_EQ(MdiEvents().size(), 3u);
  EXPECT_EQ(MdiEvents()[0].window, one);
  EXPECT_EQ(MdiEvents()[0].becomesActive, 1u);
  EXPECT_EQ(MdiEvents()[1].window, one);
  EXPECT_EQ(MdiEvents()[1].becomesActive, 0u);
  EXPECT_EQ(MdiEvents()[2].window, two);

  // The window menu lists the children after its own items, the active one checked;
  // their commands activate them.
  ASSERT_EQ(GetMenuItemCount(windowMenu), 4);
  // The four items are Tile at position 0, the separator at 1 and the two children after it.
  EXPECT_EQ(GetMenuState(windowMenu, 1, MF_BYPOSITION), int(MF_SEPARATOR));
  EXPECT_EQ(GetMenuString(windowMenu, 280, MF_BYCOMMAND), "&1 one");
  EXPECT_EQ(GetMenuString(windowMenu, 281, MF_BYCOMMAND), "&2 two");
  EXPECT_EQ(GetMenuState(windowMenu, 281, MF_BYCOMMAND), int(MF_CHECKED));
  // Stands for choosing the first child in the menu: the frame's default procedure passes the id
  // to the client, which activates that child and moves the check mark.
  EXPECT_EQ(DefFrameProc(top, client, WM_COMMAND, 280, 0), 0);
  EXPECT_EQ(SendMessage(client, WM_MDIGETACTIVE, 0, 0), static_cast<LRESULT>(one));
  EXPECT_EQ(GetMenuState(windowMenu, 280, MF_BYCOMMAND), int(MF_CHECKED));
  EXPECT_EQ(GetMenuState(windowMenu, 281, MF_BYCOMMAND), 0);
  // Makes the second child active again, as the steps below size and then close it.
  SendMessage(client, WM_MDIACTIVATE, static_cast<WPARAM>(static_cast<uint32_t>(two)), 0);
  MdiEvents().clear();

  // Maximised a child fills the client, minimised it is a 36 x 36 icon at the bottom left.
  SendMessage(two, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  RECT r{};
  GetWindowRect(two, &r);
  EXPECT_TRUE(IsZoomed(two));
  EXPECT_EQ(r.right - r.left, 400);
  // 400 x 300 is the client's size, and the icon's bottom edge below is measured against the same
  // 300.
  EXPECT_EQ(r.bottom - r.top, 300);
  SendMessage(two, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  GetWindowRect(two, &r);
  EXPECT_TRUE(IsIconic(two));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, 300);
  EXPECT_EQ(r.right - r.left, 36);
  SendMessage(two, WM_SYSCOMMAND, SC_RESTORE, 0);
  GetWindowRect(two, &r);
  EXPECT_FALSE(IsIconic(two));
  EXPECT_EQ(r.right - r.left, 100);

  // Ctrl+F4 closes the active child; the one below becomes active.
  InjectKey(VK_CONTROL, true);
  // The F4 message built below says nothing of Ctrl, so the injected key has to be pumped through
  // first for the layer to know it is held.
  MSG msg{};
  while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  MSG key{};
  key.hwnd = client;
  key.message = WM_KEYDOWN;
  key.wParam = VK_F4;
  // True means the key was used up. The queue is pumped once more before the checks, so that a
  // close still waiting there is carried out.
  EXPECT_TRUE(TranslateMDISysAccel(client, &key));
  while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Ctrl is let go again so it doesn't count as held for later input.
  InjectKey(VK_CONTROL, false);
  EXPECT_FALSE(IsWindow(two));
  EXPECT_EQ(SendMessage(client, WM_MDIGETACTIVE, 0, 0), static_cast<LRESULT>(one));
  EXPECT_EQ(MdiChildren(client), std::vector<HWND>{one});
  // With one child left there remain Tile, the separator and that child, and the id 281 is gone.
  EXPECT_EQ(GetMenuItemCount(windowMenu), 3);
  EXPECT_EQ(GetMenuString(windowMenu, 281, MF_BYCOMMAND), "");
  // The top window takes the client and the remaining child with it. The menu was never attached
  // to a window as its bar, so it is destroyed separately, and the class goes last.
  DestroyWindow(top);
  DestroyMenu(windowMenu);
  UnregisterClass("MdiKid", HINSTANCE{});
}

}  // namespace
}  // namespace krpls::platform
