// The frames the layer draws around MDI children and dialogs: the client area inside
// them, their hit codes, and the mouse moving, sizing, minimising and maximising
// windows by them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {
namespace {

// The client sizes that ChildProc was told of, in order, as rectangles from (0, 0) so that they
// compare directly with GetClientRect.
std::vector<RECT>& Sizes() {
  static std::vector<RECT> sizes;
  return sizes;
}

// Counts WM_MOVE for the windows of ChildProc. SetUp does not reset it, so a test sets it to 0
// before it counts.
int& Moves() {
  static int moves = 0;
  return moves;
}

// Counts WM_INITMENU at the MDI children. They have no menu bar, so it is their system menu that
// opens. Like Moves() it is set to 0 by the test that counts.
int& SystemMenusOpened() {
  static int opened = 0;
  return opened;
}

LRESULT ChildProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) Sizes().push_back(RECT{0, 0, LOWORD(lParam), HIWORD(lParam)});
  if (message == WM_MOVE) ++Moves();
  if (message == WM_INITMENU) ++SystemMenusOpened();
  return DefMDIChildProc(hwnd, message, wParam, lParam);
}

// Answering 0 tells the dialog manager that nothing was handled, so the dialogs here behave by
// default throughout.
intptr_t NoProc(HWND, uint32_t, WPARAM, LPARAM) {
  return 0;
}

// Gives each test a frame, an MDI client in it and two child classes. Child() makes the windows,
// OnScreen() turns a point of one into the screen coordinates that Drag() and Pixel() take.
class NonClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "NcFrame";
    ASSERT_TRUE(RegisterClass(wc));
    // The same WNDCLASS is changed step by step, so NcChild and NcPlain share the procedure and
    // the brush and differ only in CS_DBLCLKS. No class cursor is set, which the pointer test
    // relies on.
    wc.lpfnWndProc = ChildProc;
    wc.style = CS_DBLCLKS;
    // A system colour is given as its index plus 1, so that 0 can still mean no brush.
    wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "NcChild";
    ASSERT_TRUE(RegisterClass(wc));
    wc.style = 0;
    wc.lpszClassName = "NcPlain";
    ASSERT_TRUE(RegisterClass(wc));
    frame_ = CreateWindow("NcFrame", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                          kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    client_ = CreateWindow("MDICLIENT", "", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0,
                           640, 480, frame_,
                           HMENU{}, HINSTANCE{}, nullptr);
    ASSERT_NE(client_, kNoWindow);
    // The list is static and outlives a test, so what earlier tests left in it must go.
    Sizes().clear();
  }
  void TearDown() override {
    // Destroying the frame takes the client and its children along, so no window of a class is
    // left when it is unregistered.
    DestroyWindow(frame_);
    UnregisterClass("NcChild", HINSTANCE{});
    UnregisterClass("NcPlain", HINSTANCE{});
    UnregisterClass("NcFrame", HINSTANCE{});
    CloseWindowLayer();
  }
  HWND Child(const char* title, int x, int y, int width, int height, const char* cls = "NcChild") {
    MDICREATESTRUCT mdi{cls, title, HINSTANCE{}, x, y, width, height, 0, 0};
    // The structure lives on this stack frame. That is enough because SendMessage returns only
    // when the child has been made.
    return static_cast<HWND>(SendMessage(client_, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mdi)));
  }
  // A point of the window's frame (window coordinates) on the screen.
  static POINT OnScreen(HWND hwnd, int x, int y) {
    // The rectangle of a child is in its parent's client coordinates, so the parent's origin on
    // the screen is added. For a child at (10, 20) the point (100, 10) is (110, 30) from that
    // origin. Points outside the window, negative ones too, are allowed.
    RECT r{};
    GetWindowRect(hwnd, &r);
    POINT origin{0, 0};
    ClientToScreen(GetParent(hwnd), &origin);
    return POINT{origin.x + r.left + x, origin.y + r.top + y};
  }
  static void Drag(POINT from, POINT to) {
    InjectMouse(WM_LBUTTONDOWN, from.x, from.y);
    // All four events are queued before the pump runs, with one move halfway and the release at
    // the last point.
    InjectMouse(WM_MOUSEMOVE, (from.x + to.x) / 2, (from.y + to.y) / 2);
    InjectMouse(WM_MOUSEMOVE, to.x, to.y);
    InjectMouse(WM_LBUTTONUP, to.x, to.y);
    PumpWaitingMessages();
  }
  static uint32_t Pixel(POINT screen) {
    // Composes the whole screen anew at each call, so the value is what shows at that moment,
    // outlines included. The mask drops the top byte.
    return ComposeScreen().At(screen.x, screen.y) & 0xFFFFFF;
  }
  HWND frame_{};
  HWND client_{};
};

TEST_F(NonClientTest, AnMdiChildsClientAreaLiesInsideItsCaptionAndBorder) {
  const HWND child = Child("a.bmp", 10, 20, 200, 150);
  ASSERT_NE(child, kNoWindow);
  const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
  // The caption and the frame share one line, hence the - 1 here and the + 1 in the client height.
  // With a frame of 4 and a caption of 20 the client would start at 23 and be 150 - 8 - 20 + 1 =
  // 123 high; 23 + 123 + 4 makes 150 again.
  const int top = GetSystemMetrics(SM_CYCAPTION) + fy - 1;
  RECT client{};
  GetClientRect(child, &client);
  EXPECT_EQ(client.right, 200 - 2 * fx);
  EXPECT_EQ(client.bottom, 150 - 2 * fy - GetSystemMetrics(SM_CYCAPTION) + 1);
  ASSERT_FALSE(Sizes().empty());
  // WM_SIZE has to carry the client area, not the size of the window with its frame.
  EXPECT_EQ(Sizes().back(), client);
  POINT origin{0, 0};
  ClientToScreen(child, &origin);
  EXPECT_EQ(origin.x, 10 + fx);
  EXPECT_EQ(origin.y, 20 + top);

  // The points are in window coordinates of the 200 x 150 child. A corner reaches further along an
  // edge than the border is thick: (1, 12) is still top left, while (1, 75) is left. The minimise
  // box is tried 18 to the left of the maximise box.
  struct Case {
    const char* where;
    int x, y;
    WPARAM hit;
  } const cases[] = {
      {"caption", 100, fy + 8, HTCAPTION},      {"system box", fx + 4, fy + 8, HTSYSMENU},
      {"maximise box", 200 - fx - 4, fy + 8, HTMAXBUTTON},
      {"minimise box", 200 - fx - 22, fy + 8, HTMINBUTTON},
      {"left edge", 1, 75, HTLEFT},             {"right edge", 198, 75, HTRIGHT},
      {"top edge", 100, 1, HTTOP},              {"bottom edge", 100, 148, HTBOTTOM},
      {"top left", 2, 2, HTTOPLEFT},            {"bottom right", 198, 148, HTBOTTOMRIGHT},
      {"left edge near the top", 1, 12, HTTOPLEFT}, {"client", 100, 75, HTCLIENT},
      {"outside", 230, 75, HTNOWHERE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const POINT at = OnScreen(child, c.x, c.y);
    // WM_NCHITTEST takes screen coordinates, packed into the lParam.
    EXPECT_EQ(static_cast<WPARAM>(SendMessage(child, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y))), c.hit);
  }
}

TEST_F(NonClientTest, TheActiveChildsCaptionIsMarkedAndAClickMovesTheMark) {
  const HWND first = Child("first", 0, 0, 200, 150);
  const HWND second = Child("second", 250, 0, 200, 150);
  PumpWaitingMessages();
  // The spot must be bare caption ground, clear of the boxes and of the title's letters, because
  // the whole pixel is compared with the caption colour.
  const POINT firstCaption = OnScreen(first, 60, 8);
  const POINT secondCaption = OnScreen(second, 60, 8);
  const uint32_t active = PixelOf(GetSysColor(COLOR_ACTIVECAPTION));
  const uint32_t inactive = PixelOf(GetSysColor(COLOR_INACTIVECAPTION));
  // The child made last is the active one.
  EXPECT_EQ(Pixel(secondCaption), active);
  EXPECT_EQ(Pixel(firstCaption), inactive);
  // The border sets a white picture off from a white workspace.
  EXPECT_EQ(Pixel(OnScreen(first, 0, 75)), PixelOf(GetSysColor(COLOR_WINDOWFRAME)));
  // A press in the first one's picture makes it the active one.
  const POINT inside = OnScreen(first, 100, 75);
  InjectMouse(WM_LBUTTONDOWN, inside.x, inside.y);
  InjectMouse(WM_LBUTTONUP, inside.x, inside.y);
  PumpWaitingMessages();
  EXPECT_EQ(static_cast<HWND>(SendMessage(client_, WM_MDIGETACTIVE, 0, 0)), first);
  EXPECT_EQ(Pixel(firstCaption), active);
  EXPECT_EQ(Pixel(secondCaption), inactive);
}

TEST_F(NonClientTest, DraggingTheCaptionMovesAndDraggingTheBorderSizes) {
  const HWND child = Child("a.bmp", 10, 20, 200, 150);
  PumpWaitingMessages();
  Drag(OnScreen(child, 100, 10), OnScreen(child, 140, 60));
  RECT r{};
  GetWindowRect(child, &r);
  // The pointer went from (100, 10) to (140, 60), so the window moved by 40 and 50 and kept its
  // 200 x 150.
  EXPECT_EQ(r, (RECT{50, 70, 250, 220}));
  Sizes().clear();
  // The bottom right corner is pulled by 30 and 20: 250 becomes 280 and 220 becomes 240, while
  // left and top stay. The list is cleared first so that it holds just the sizes of this drag.
  Drag(OnScreen(child, 199, 149), OnScreen(child, 229, 169));
  GetWindowRect(child, &r);
  EXPECT_EQ(r, (RECT{50, 70, 280, 240}));
  // One new size, once the button came up.
  RECT client{};
  GetClientRect(child, &client);
  ASSERT_EQ(Sizes().size(), 1u);
  EXPECT_EQ(Sizes()[0], client);
  // The left edge: the right one stays.
  Drag(OnScreen(child, 1, 80), OnScreen(child, -19, 80));
  GetWindowRect(child, &r);
  // The left edge went 20 to the left, so 50 becomes 30 and the width grows from 230 to 250.
  EXPECT_EQ(r, (RECT{30, 70, 280, 240}));
}

// The frame a busy program keeps its cursor over: its WM_SETCURSOR answers for its children.
bool& FrameBusy() {
  static bool busy = false;
  return busy;
}
// A nonzero answer to WM_SETCURSOR ends its handling. The default procedure of a child asks the
// parent first, so a busy frame decides for the windows inside it as well.
LRESULT BusyFrameProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR && FrameBusy()) return 1;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(NonClientTest, ThePointerShowsWhatTheFramePartUnderItDoes) {
  const HWND child = Child("a.bmp", 10, 20, 200, 150);
  PumpWaitingMessages();
  // Replaces the procedure of the frame that SetUp made. It starts out passing everything on,
  // since FrameBusy() is false until the end of this test sets it.
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(BusyFrameProc));
  const HCURSOR program = LoadCursor(HINSTANCE{}, IDC_WAIT);  // the program's own
  SetCursor(program);
  // Moves the pointer to a point of the child and gives the cursor that shows after it.
  const auto over = [&](int x, int y) {
    const POINT at = OnScreen(child, x, y);
    InjectMouse(WM_MOUSEMOVE, at.x, at.y);
    PumpWaitingMessages();
    return GetCursor();
  };
  const auto system = [](uintptr_t id) { return LoadCursor(HINSTANCE{}, id); };
  // The program's cursor is set once, before the rows. The last row expects it back after the
  // caption has shown the arrow, so a frame part's cursor must not replace it for good.
  const struct {
    const char* where;
    int x, y;
    HCURSOR shows;
  } cases[] = {
      {"left edge", 1, 75, system(IDC_SIZEWE)},       {"right edge", 198, 75, system(IDC_SIZEWE)},
      {"bottom edge", 100, 148, system(IDC_SIZENS)},  {"top left", 2, 2, system(IDC_SIZENWSE)},
      {"bottom right", 198, 148, system(IDC_SIZENWSE)}, {"top right", 198, 2, system(IDC_SIZENESW)},
      {"caption", 100, 10, system(IDC_ARROW)},        {"client, no class cursor", 100, 75, program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    (void)over(100, 75);
    // Each row comes from the client area, so the pointer really enters the part it tests. The
    // cursor the program can ask for and the one the layer shows must agree.
    EXPECT_EQ(over(c.x, c.y), c.shows);
    EXPECT_EQ(detail::CurrentPointer().cursor, static_cast<uintptr_t>(c.shows));
  }
  // A border held keeps its cursor while the pointer leaves the window.
  (void)over(198, 75);
  const POINT edge = OnScreen(child, 198, 75);
  InjectMouse(WM_LBUTTONDOWN, edge.x, edge.y);
  // 40 further right is x = 238, outside the window of 200. The press holds the mouse, so the
  // sizing cursor must stay.
  InjectMouse(WM_MOUSEMOVE, edge.x + 40, edge.y);
  PumpWaitingMessages();
  EXPECT_EQ(GetCursor(), system(IDC_SIZEWE));
  // The release makes the child 40 wider. The points used after this, x = 100 and x = 1, still lie
  // in the client area and on the left edge.
  InjectMouse(WM_LBUTTONUP, edge.x + 40, edge.y);
  PumpWaitingMessages();
  // The class's cursor in the client area; a busy frame keeps the one it has.
  const HCURSOR arrow = system(IDC_ARROW);
  // Changes the class and so every NcChild window; TearDown unregisters the class, and the next
  // test starts without a cursor again.
  SetClassLong(child, GCL_HCURSOR, static_cast<uintptr_t>(arrow));
  EXPECT_EQ(over(100, 75), arrow);
  FrameBusy() = true;
  SetCursor(program);
  EXPECT_EQ(over(1, 75), program);
  EXPECT_EQ(over(100, 75), program);
  // The flag is static, so it must be false again for later tests.
  FrameBusy() = false;
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(DefWindowProc));
  // A dialog and its controls show the arrow whatever the program's cursor is.
  static const DialogItemResource items[] = {
      {IDOK, "BUTTON", WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 40, 14, "OK"}};
  static const DialogResource resource{"CURSORS", 300, 200, 120, 60, "Cursors", items, 1};
  const HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, resource, kNoWindow, NoProc, 0);
  ShowWindow(dialog, SW_SHOW);
  PumpWaitingMessages();
  for (const HWND part : {dialog, GetDlgItem(dialog, IDOK)}) {
    // Set again for each part, so the arrow seen on the button is not left over from the dialog.
    SetCursor(program);
    POINT at{2, 2};
    ClientToScreen(part, &at);
    InjectMouse(WM_MOUSEMOVE, at.x, at.y);
    PumpWaitingMessages();
    EXPECT_EQ(GetCursor(), arrow);
  }
  // This dialog has no owner, so destroying the frame in TearDown would not end it.
  DestroyWindow(dialog);
}

// A border drag shows the new border, inverted, as the pointer goes; the size comes
// at the release. The moves of a caption drag waiting together move the window once.
TEST_F(NonClientTest, ABorderDragShowsItsOutlineAndMovesWaitingTogetherMoveOnce) {
  const HWND child = Child("a.bmp", 10, 20, 200, 150);
  PumpWaitingMessages();
  const POINT edge = OnScreen(child, 198, 75);
  const POINT top = OnScreen(child, 0, 0);
  // A point on the outline's right edge at each new right edge, out of the window.
  const auto onRight = [&](int right) { return POINT{top.x + right - 2, top.y + 75}; };
  // Read before the drag begins, as the colours to compare with. Both points lie right of the 200
  // wide window, at x = 228 and 248, where only an outline can change them.
  const uint32_t before30 = Pixel(onRight(230)), before50 = Pixel(onRight(250));
  InjectMouse(WM_LBUTTONDOWN, edge.x, edge.y);
  InjectMouse(WM_MOUSEMOVE, edge.x + 30, edge.y);
  PumpWaitingMessages();
  // The pointer went 30 to the right, so the outline's right edge is at 230. It inverts what it
  // covers, white 0xFFFFFF turning to 0, and inverting once more brings the old colour back, which
  // the next move is checked for.
  EXPECT_EQ(Pixel(onRight(230)), ~before30 & 0xFFFFFF) << "no outline";
  InjectMouse(WM_MOUSEMOVE, edge.x + 50, edge.y);
  PumpWaitingMessages();
  EXPECT_EQ(Pixel(onRight(230)), before30) << "the last outline stayed";
  EXPECT_EQ(Pixel(onRight(250)), ~before50 & 0xFFFFFF);
  RECT r{};
  GetWindowRect(child, &r);
  EXPECT_EQ(r, (RECT{10, 20, 210, 170})) << "sized before the release";
  Sizes().clear();
  InjectMouse(WM_LBUTTONUP, edge.x + 50, edge.y);
  PumpWaitingMessages();
  GetWindowRect(child, &r);
  // The release applies the whole way at once: 210 + 50 = 260.
  EXPECT_EQ(r, (RECT{10, 20, 260, 170}));
  EXPECT_EQ(Sizes().size(), 1u);
  // No outline left below the window, where the last one ran.
  EXPECT_EQ(Pixel(POINT{top.x + 100, top.y + 151}), Pixel(POINT{top.x + 100, top.y + 155}));

  const POINT caption = OnScreen(child, 100, 10);
  Moves() = 0;
  InjectMouse(WM_LBUTTONDOWN, caption.x, caption.y);
  // Ten moves, 3 across and 1 down each, wait in the queue together. The one move made of them
  // must use the last position: 30 and 10 on from (10, 20) is (40, 30). The release at the same
  // spot then adds no move.
  for (int step = 1; step <= 10; ++step) InjectMouse(WM_MOUSEMOVE, caption.x + 3 * step, caption.y + step);
  PumpWaitingMessages();
  EXPECT_EQ(Moves(), 1);
  GetWindowRect(child, &r);
  EXPECT_EQ(r, (RECT{40, 30, 290, 180}));
  InjectMouse(WM_LBUTTONUP, caption.x + 30, caption.y + 10);
  PumpWaitingMessages();
  EXPECT_EQ(Moves(), 1);
}

TEST_F(NonClientTest, TheBoxesMinimiseMaximiseAndRestore) {
  const HWND child = Child("a.bmp", 10, 20, 200, 150);
  PumpWaitingMessages();
  const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
  auto click = [](POINT p) {
    InjectMouse(WM_LBUTTONDOWN, p.x, p.y);
    InjectMouse(WM_LBUTTONUP, p.x, p.y);
    PumpWaitingMessages();
  };
  // A press on a box that ends elsewhere does nothing.
  Drag(OnScreen(child, 200 - fx - 4, fy + 8), OnScreen(child, 100, 75));
  EXPECT_FALSE(IsZoomed(child));
  // 4 to the left of the right frame is inside the maximise box, 8 below the top frame is inside
  // the caption.
  click(OnScreen(child, 200 - fx - 4, fy + 8));
  EXPECT_TRUE(IsZoomed(child));
  // Restored from the same box, which is where the client's right edge put it.
  RECT area{};
  GetClientRect(client_, &area);
  RECT r{};
  GetWindowRect(child, &r);
  // This frame has no menu bar, so the maximised child fills the client area and keeps its own
  // caption, with the box to restore it.
  EXPECT_EQ(r, area);
  click(OnScreen(child, Width(r) - fx - 4, fy + 8));
  EXPECT_FALSE(IsZoomed(child));
  GetWindowRect(child, &r);
  EXPECT_EQ(r, (RECT{10, 20, 210, 170}));
  // The minimise box stands to the left of the other one, 18 further from the edge.
  click(OnScreen(child, 200 - fx - 22, fy + 8));
  EXPECT_TRUE(IsIconic(child));
  // The system-menu box opens the system menu, and so does a click on the icon.
  SystemMenusOpened() = 0;
  click(OnScreen(child, 4, 4));
  EXPECT_EQ(SystemMenusOpened(), 1);
  // Restored by command, because a click on the icon opens the menu instead. The counter goes on
  // from 1, so the next click makes it 2.
  SendMessage(child, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_FALSE(IsIconic(child));
  click(OnScreen(child, fx + 4, fy + 8));
  EXPECT_EQ(SystemMenusOpened(), 2);
}

// Counted apart from SystemMenusOpened(), so a click on the shared bar shows whether the child's
// system menu or the frame's own menu opened.
int& FrameMenusOpened() {
  static int opened = 0;
  return opened;
}
LRESULT MenuFrameProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITMENU) ++FrameMenusOpened();
  // No client window is named to DefFrameProc, so the joining of the titles must work without that
  // argument.
  return DefFrameProc(hwnd, kNoWindow, message, wParam, lParam);
}

// Under a frame with a menu bar a maximised child has no caption of its own: its title
// joins the frame's, its system box and restore box stand at the bar's ends.
TEST_F(NonClientTest, AMaximisedChildsCaptionJoinsTheFramesMenuBar) {
  WNDCLASS wc{};
  wc.lpfnWndProc = MenuFrameProc;
  wc.lpszClassName = "NcMenuFrame";
  ASSERT_TRUE(RegisterClass(wc));
  HMENU bar = CreateMenu();
  HMENU file = CreateMenu();
  AppendMenu(file, MF_STRING, 101, "&Open");
  AppendMenu(bar, MF_POPUP, static_cast<uintptr_t>(static_cast<uint32_t>(file)), "&File");
  const HWND frame = CreateWindow("NcMenuFrame", "Krelbo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  640, 480, kNoWindow, bar, HINSTANCE{}, nullptr);
  // The bar takes the top rows of the frame's client area, so the MDI client has to start below it
  // and be that much shorter. The clicks further down aim at half this height for the same reason.
  const int barHeight = GetMenuBarHeight(frame);
  const HWND client = CreateWindow("MDICLIENT", "", WS_CHILD | WS_VISIBLE, 0, barHeight, 640,
                                   480 - barHeight, frame, HMENU{}, HINSTANCE{}, nullptr);
  // Child() would put the window into client_, which belongs to the fixture's frame, so the
  // structure is filled in by hand here.
  MDICREATESTRUCT mdi{"NcChild", "a.bmp", HINSTANCE{}, 10, 20, 200, 150, 0, 0};
  const auto child = static_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mdi)));
  PumpWaitingMessages();
  SendMessage(child, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  PumpWaitingMessages();
  ASSERT_TRUE(IsZoomed(child));
  RECT area{}, inside{};
  GetClientRect(client, &area);
  GetClientRect(child, &inside);
  EXPECT_EQ(inside, area) << "the child kept a frame";
  EXPECT_EQ(GetWindowText(frame), "Krelbo - [a.bmp]");
  SetWindowText(child, "b.bmp");
  // The frame's title has to follow at once: no messages are pumped between the two lines.
  EXPECT_EQ(GetWindowText(frame), "Krelbo - [b.bmp]");
  const auto click = [&](int x) {
    POINT at{x, barHeight / 2};
    ClientToScreen(frame, &at);
    InjectMouse(WM_LBUTTONDOWN, at.x, at.y);
    InjectMouse(WM_LBUTTONUP, at.x, at.y);
    PumpWaitingMessages();
  };
  SystemMenusOpened() = 0;
  FrameMenusOpened() = 0;
  click(4);  // the child's system box
  EXPECT_EQ(SystemMenusOpened(), 1);
  EXPECT_EQ(FrameMenusOpened(), 0);
  // The child's system box takes about a square at the bar's left end, so File begins after
  // barHeight.
  click(barHeight + 10);  // File, after the box
  EXPECT_EQ(FrameMenusOpened(), 1);
  click(636);  // the restore box
  EXPECT_FALSE(IsZoomed(child));
  EXPECT_EQ(GetWindowText(frame), "Krelbo");
  GetClientRect(child, &inside);
  EXPECT_LT(inside.bottom, 150) << "the caption came back";
  // Maximised and closed: the frame has its own title again.
  SendMessage(child, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_EQ(GetWindowText(frame), "Krelbo - [b.bmp]");
  // Destroyed while still maximised, so the frame has to drop the child's title without a restore
  // before it.
  SendMessage(client, WM_MDIDESTROY, static_cast<WPARAM>(child), 0);
  EXPECT_EQ(GetWindowText(frame), "Krelbo");
  // TearDown knows only the fixture's frame, so this one goes here, and before its class.
  DestroyWindow(frame);
  UnregisterClass("NcMenuFrame", HINSTANCE{});
}

TEST_F(NonClientTest, ADoubleClickOnTheCaptionMaximisesAndOnTheSystemBoxCloses) {
  const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
  auto twice = [](POINT p) {
    // The last argument is the time of the press. The presses are 100 apart by the event times, so
    // the pair counts as a double-click however slowly the test runs.
    InjectMouse(WM_LBUTTONDOWN, p.x, p.y, 1000);
    InjectMouse(WM_LBUTTONUP, p.x, p.y);
    InjectMouse(WM_LBUTTONDOWN, p.x, p.y, 1100);
    InjectMouse(WM_LBUTTONUP, p.x, p.y);
    PumpWaitingMessages();
  };
  // The frame takes double-clicks whether the class asks for them in its client area or not.
  for (const char* cls : {"NcChild", "NcPlain"}) {
    SCOPED_TRACE(cls);
    const HWND child = Child("a.bmp", 10, 20, 200, 150, cls);
    PumpWaitingMessages();
    // The same point lies in the caption at either size, so the first pair maximises and the
    // second restores. The third closes the child, which lets the next round make its own.
    twice(OnScreen(child, 100, fy + 8));
    EXPECT_TRUE(IsZoomed(child));
    twice(OnScreen(child, 100, fy + 8));
    EXPECT_FALSE(IsZoomed(child));
    twice(OnScreen(child, fx + 4, fy + 8));
    EXPECT_FALSE(IsWindow(child));
  }
}

TEST_F(NonClientTest, AClientSmallerThanItsChildGetsBarsThatScrollTheChild) {
  const HWND child = Child("a.bmp", 0, 0, 400, 300);
  PumpWaitingMessages();
  EXPECT_FALSE(IsScrollBarShown(client_, SB_HORZ));
  EXPECT_FALSE(IsScrollBarShown(client_, SB_VERT));
  // The frame made smaller than the window: the client shows bars over the part cut off.
  MoveWindow(client_, 0, 0, 300, 400, true);
  // The child is 400 x 300 and the client now 300 x 400, so it overhangs to the right alone and
  // gets just the horizontal bar.
  EXPECT_TRUE(IsScrollBarShown(client_, SB_HORZ));
  EXPECT_FALSE(IsScrollBarShown(client_, SB_VERT));
  RECT area{};
  GetClientRect(client_, &area);
  int low = 0, high = 0;
  GetScrollRange(client_, SB_HORZ, &low, &high);
  EXPECT_EQ(low, 0);
  // The range is how far the child overhangs: with 300 visible of its 400 it runs from 0 to 100.
  EXPECT_EQ(high, 400 - area.right);
  // Its right arrow brings the child's right part in; at the end the bar stays, its
  // range now on the left.
  SendMessage(client_, WM_HSCROLL, SB_LINEDOWN, 0);
  RECT r{};
  GetWindowRect(child, &r);
  // One line is 16, and scrolling right moves the child left.
  EXPECT_EQ(r.left, -16);
  SendMessage(client_, WM_HSCROLL, SB_PAGEDOWN, 0);
  GetWindowRect(child, &r);
  // A page would go further than the child reaches, so the scroll stops where its right edge meets
  // the client's. With 300 visible its left is then at -100, and the range has turned into -100 to
  // 0.
  EXPECT_EQ(r.right, area.right);
  GetScrollRange(client_, SB_HORZ, &low, &high);
  EXPECT_EQ(low, area.right - 400);
  EXPECT_EQ(high, 0);
  // Room enough again: no bars.
  MoveWindow(client_, 0, 0, 640, 480, true);
  // The scroll left the child's left part outside, which would need a bar however large the client
  // is, so the child goes back to (0, 0) as well.
  MoveWindow(child, 0, 0, 400, 300, true);
  EXPECT_FALSE(IsScrollBarShown(client_, SB_HORZ));
}

TEST_F(NonClientTest, ADialogGetsACaptionAroundItsTemplateAndMovesByIt) {
  static const DialogItemResource items[] = {
      {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 10, 10, 40, 14, "OK"}};
  static const DialogResource resource{"NCDLG", 20, 20, 120, 60, "Moved", items, 1};
  const HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, resource, frame_, NoProc, 0);
  ASSERT_NE(dialog, kNoWindow);
  ShowWindow(dialog, SW_SHOW);
  PumpWaitingMessages();
  // The corners of the template as left, top, right and bottom: 20 + 120 and 20 + 60.
  // MapDialogRect turns the dialog units into pixels, and the client area must have just this
  // size, with caption and border added outside it.
  RECT templateRect{20, 20, 140, 80};
  MapDialogRect(dialog, &templateRect);
  RECT client{};
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, Width(templateRect));
  EXPECT_EQ(client.bottom, Height(templateRect));
  RECT before{};
  GetWindowRect(dialog, &before);
  // A dialog is a top-level window, so its rectangle is already in screen coordinates and
  // OnScreen() is not needed.
  const POINT caption{before.left + Width(before) / 2, before.top + 8};
  EXPECT_EQ(static_cast<WPARAM>(SendMessage(dialog, WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y))),
            HTCAPTION);
  EXPECT_EQ(ComposeScreen().At(caption.x, caption.y) & 0xFFFFFF,
            PixelOf(GetSysColor(COLOR_ACTIVECAPTION)));
  Drag(caption, POINT{caption.x + 30, caption.y + 40});
  RECT after{};
  GetWindowRect(dialog, &after);
  EXPECT_EQ(after.left, before.left + 30);
  EXPECT_EQ(after.top, before.top + 40);
  EXPECT_EQ(Width(after), Width(before));
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace krpls::platform
