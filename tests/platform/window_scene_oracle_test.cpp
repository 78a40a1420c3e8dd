// The window layer on a real X server (Xvfb), driven with xdotool as a person would, each
// step's picture compared with the same steps' headless picture: a combo box's dropped
// list under the wheel and a click elsewhere, a window scrolled by the wheel that paints
// only what the scroll uncovered, and the outline of a border drag. Skipped without
// Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xlib.h"
#include "tests/kit/xvfb.h"
#include "tests/platform/layer_under_x.h"

namespace krpls::platform {
namespace {

#ifdef KRPLS_TEST_X11

// It adds nothing to DefWindowProc, so the backdrop's erase and paint are the layer's default
// ones.
LRESULT PlainProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Zero tells the dialog manager that the message was not handled, so the default dialog behaviour
// applies throughout.
intptr_t QuietDialogProc(HWND, uint32_t, WPARAM, LPARAM) {
  return 0;
}

// A plain window behind the scene, so that every grabbed pixel is a window's.
HWND MakeBackdrop() {
  WNDCLASS wc{};
  wc.lpfnWndProc = PlainProc;
  // A system colour given as a class brush is its index plus one, because a zero handle means no
  // brush.
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = "SceneBackdrop";
  RegisterClass(wc);
  return CreateWindow("SceneBackdrop", "backdrop", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, kNoWindow,
                      HMENU{}, HINSTANCE{}, nullptr);
}

// The window goes before its class, since a class cannot be unregistered while a window of it
// exists. Each test opens the layer twice and registers the class anew the second time.
void EndBackdrop(HWND backdrop) {
  DestroyWindow(backdrop);
  UnregisterClass("SceneBackdrop", HINSTANCE{});
}

// The smallest rectangle holding both windows, in screen coordinates for top-level windows. With
// kNoWindow for b it is a's rectangle alone.
RECT Around(HWND a, HWND b) {
  RECT ra{}, rb{};
  GetWindowRect(a, &ra);
  if (b != kNoWindow) GetWindowRect(b, &rb);
  if (b == kNoWindow) return ra;
  return RECT{std::min(ra.left, rb.left), std::min(ra.top, rb.top), std::max(ra.right, rb.right),
              std::max(ra.bottom, rb.bottom)};
}

std::string Spot(int v) {
  return std::to_string(v);
}

// A list-only combo box with more items than its dropped list shows.
HWND MakeComboDialog() {
  // In a dialog template a drop-down combo's height takes in its opened list. Here 8 + 70 = 78
  // runs past the dialog's own 50 units, so the list can hang out below the dialog and the picture
  // has to cover both windows.
  static const DialogItemResource items[] = {
      {13, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 8, 8, 90, 70, ""},
      {IDOK, "BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 8, 40, 14, "OK"},
  };
  static const DialogResource resource{"COMBOX", 60, 50, 160, 50, "Sizes", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, resource, kNoWindow, QuietDialogProc, 0);
  HWND combo = GetDlgItem(dialog, 13);
  // The temporary string lives to the end of the statement, and SendMessage returns only when the
  // message is handled, so the pointer holds for the whole call.
  for (int i = 1; i <= 20; ++i)
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("Size " + std::to_string(i)).c_str()));
  // The choice is made before the dialog is shown, so both runs start from the same face, and
  // index 0 is what the test looks for again after the list has closed.
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  ShowWindow(dialog, SW_SHOW);
  return dialog;
}

// Screen points worked out once in the headless run and used again for xdotool. This works only
// while the dialog lands on the same place under both backends.
struct ComboSpots {
  POINT face{}, empty{};
};

ComboSpots SpotsOf(HWND dialog) {
  // Both points start in client coordinates, the face in the combo's and the empty spot in the
  // dialog's, and ClientToScreen converts them in place.
  ComboSpots spots{POINT{10, 6}, POINT{}};
  ClientToScreen(GetDlgItem(dialog, 13), &spots.face);
  RECT client{};
  GetClientRect(dialog, &client);
  spots.empty = POINT{client.right - 6, client.bottom - 6};  // beside the list, under OK
  ClientToScreen(dialog, &spots.empty);
  return spots;
}

// The headless half yields the click points, the area and the two expected pictures. The X half
// repeats the steps and must arrive at the same pixels, so a change to one half needs the same
// change in the other.
TEST(ComboUnderX, ADroppedListFollowsTheWheelAndGoesAtAClickElsewhere) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  // Headless: the face clicked, two notches down over the list, a click on the dialog.
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  HWND backdrop = MakeBackdrop();
  HWND dialog = MakeComboDialog();
  PumpWaitingMessages();
  const ComboSpots spots = SpotsOf(dialog);
  InjectMouse(WM_LBUTTONDOWN, spots.face.x, spots.face.y);
  InjectMouse(WM_LBUTTONUP, spots.face.x, spots.face.y);
  PumpWaitingMessages();
  // The dropped list is a top-level window of its own, found by class. The null title matches
  // whatever title it has.
  HWND list = FindWindow("ComboLBox", nullptr);
  ASSERT_NE(list, kNoWindow);
  RECT listRect{};
  GetWindowRect(list, &listRect);
  const POINT inList{listRect.left + 10, listRect.top + 10};
  InjectWheel(inList.x, inList.y, -2);
  PumpWaitingMessages();
  // One notch moves the list by one item: from 0, two notches down give position 2.
  ASSERT_EQ(GetScrollPos(list, SB_VERT), 2);
  // The area is taken while the list is still open, as its rectangle can't be asked for later. The
  // closed picture uses the same area, so it also shows whether what lay under the list was
  // painted again.
  const RECT area = Around(dialog, list);
  const std::string droppedHeadless = app::CutOut(app::ComposedBytes(), area);
  InjectMouse(WM_LBUTTONDOWN, spots.empty.x, spots.empty.y);
  InjectMouse(WM_LBUTTONUP, spots.empty.x, spots.empty.y);
  PumpWaitingMessages();
  ASSERT_FALSE(IsWindow(list));
  // Neither the wheel over the list nor the click that closed it may change the choice made at the
  // start.
  ASSERT_EQ(SendMessage(GetDlgItem(dialog, 13), CB_GETCURSEL, 0, 0), 0);
  const std::string closedHeadless = app::CutOut(app::ComposedBytes(), area);
  // The headless windows and layer are gone before the X layer opens. The handle variables are
  // then given new values, while the points, the area and the pictures are kept.
  DestroyWindow(dialog);
  EndBackdrop(backdrop);
  CloseWindowLayer();

  testkit::Xvfb server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(OpenOnX(server));
  testkit::TempDir temp("krpls_combo_x_");
  const std::string scratch = temp.Path("grab.ppm");
  backdrop = MakeBackdrop();
  dialog = MakeComboDialog();
  // The condition is never true, so this simply pumps until its limit runs out, which lets the new
  // windows appear and paint before the pointer acts on them.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(spots.face.x), Spot(spots.face.y), "click", "1"}), 0);
  // The condition also stores the new handle in list, which until now held the closed headless
  // one. The steps below depend on it, hence the ASSERT.
  ASSERT_TRUE(PumpUntil([&] { return (list = FindWindow("ComboLBox", nullptr)) != kNoWindow; }))
      << "the click on the face dropped no list";
  // X reports the wheel as buttons, 5 being one notch down, so two clicks match the -2 of the
  // headless run.
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(inList.x), Spot(inList.y), "click", "5",
                                         "click", "5"}),
            0);
  EXPECT_TRUE(PumpUntil([&] { return GetScrollPos(list, SB_VERT) == 2; }))
      << "the wheel did not move the dropped list";
  // The scroll position may change before the new picture has reached the server, so the queue is
  // pumped a little longer ahead of the grab.
  PumpUntil([] { return false; }, 200);
  // EXPECT_TRUE on a comparison keeps a failure from printing both pictures' bytes, as EXPECT_EQ
  // would.
  EXPECT_TRUE(app::GrabWhenEqual(server, scratch, area, droppedHeadless) == droppedHeadless)
      << "the dropped list under X differs from the headless one";
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(spots.empty.x), Spot(spots.empty.y), "click", "1"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(list); })) << "a click elsewhere left the list dropped";
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(app::GrabWhenEqual(server, scratch, area, closedHeadless) == closedHeadless)
      << "the closed combo under X differs from the headless one";
  DestroyWindow(dialog);
  EndBackdrop(backdrop);
  // This comes before the end of the scope, where the server object is destroyed, so the layer
  // closes while its server still runs.
  CloseOnX();
}

// Stripes of three colours, ten rows each, scrolled by its bar ten rows a line: a paint
// draws the rows of its update area only and leaves the erase to DefWindowProc.
int scrolled = 0;
// The paint works out its rows from scrolled, so the order in the scroll branch matters: first the
// offset, then the moved pixels, then the paint of the strip. With the old offset the strip would
// get the wrong rows.
LRESULT StripesProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VSCROLL && (wParam & 0xFFFF) == SB_LINEDOWN) {
    scrolled += 10;
    SetScrollPos(hwnd, SB_VERT, scrolled, true);
    // With 200 rows, rows 10 to 199 move up to 0 to 189 and rows 190 to 199 become the update
    // area.
    ScrollWindow(hwnd, 0, -10, nullptr, nullptr);
    // Painting at once finishes this strip before the next notch moves the pixels again.
    UpdateWindow(hwnd);
    return 0;
  }
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 150, 0), RGB(0, 0, 220)};
  for (int y = paint.rcPaint.top; y < paint.rcPaint.bottom; ++y) {
    // Rows count from the top of the scrolled content, so a new strip joins what moved. With
    // scrolled at 20, y = 190 is row 210: 210 % 10 = 0 draws it, and 21 % 3 = 0 makes it red.
    const int row = y + scrolled;
    if (row % 10 >= 6) continue;  // white between the stripes, as erased
    // The colours repeat every 30 rows, so the test's scroll of 20 shows in the picture. A scroll
    // of 30 would look like none at all.
    HBRUSH brush = CreateSolidBrush(colours[(row / 10) % 3]);
    const RECT line{paint.rcPaint.left, y, paint.rcPaint.right, y + 1};
    FillRect(dc, &line, brush);
    DeleteObject(brush);
  }
  EndPaint(hwnd, &paint);
  return 0;
}

HWND MakeStripes() {
  WNDCLASS wc{};
  wc.lpfnWndProc = StripesProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "SceneStripes";
  RegisterClass(wc);
  // The offset is a global that the first run leaves at 20. It is reset before the window exists,
  // so that no paint sees the old value.
  scrolled = 0;
  HWND hwnd = CreateWindow("SceneStripes", "stripes", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 100, 100,
                           300, 200, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  SetScrollRange(hwnd, SB_VERT, 0, 200, true);
  return hwnd;
}

void EndStripes(HWND hwnd) {
  DestroyWindow(hwnd);
  UnregisterClass("SceneStripes", HINSTANCE{});
}

TEST(PaintUnderX, AScrollThatPaintsTheUncoveredStripKeepsWhatMoved) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  HWND window = MakeStripes();
  PumpWaitingMessages();
  RECT area{};
  GetWindowRect(window, &area);
  // A point well inside the window, so the wheel reaches it. The X run uses the same point.
  const POINT at{area.left + 100, area.top + 100};
  InjectWheel(at.x, at.y, -2);
  PumpWaitingMessages();
  // Each notch must arrive as a single SB_LINEDOWN of ten rows.
  ASSERT_EQ(scrolled, 20);
  const std::string headless = app::CutOut(app::ComposedBytes(), area);
  // What the window shows after the two scrolls is what it paints whole there.
  InvalidateRect(window, nullptr, true);
  UpdateWindow(window);
  // This compares the headless layer with itself, the picture pieced together by scrolling against
  // one full repaint, so that a wrong picture doesn't become the standard for X.
  EXPECT_TRUE(app::CutOut(app::ComposedBytes(), area) == headless)
      << "the scroll lost what it moved";
  EndStripes(window);
  CloseWindowLayer();

  testkit::Xvfb server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(OpenOnX(server));
  testkit::TempDir temp("krpls_scroll_x_");
  window = MakeStripes();
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(at.x), Spot(at.y), "click", "5", "click", "5"}), 0);
  // The offset only proves that the messages came. Whether the pixels followed is for the grab
  // below to tell.
  EXPECT_TRUE(PumpUntil([] { return scrolled == 20; })) << "the wheel did not scroll";
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(app::GrabWhenEqual(server, temp.Path("grab.ppm"), area, headless) == headless)
      << "the scrolled window under X differs from the headless one";
  EndStripes(window);
  CloseOnX();
}

// A frame, its MDI client and one framed child, for a border drag.
struct MdiScene {
  HWND frame{}, client{}, child{};
};

// Builds the same scene for both runs. The client is made without a CLIENTCREATESTRUCT, and the
// child is made by asking the client with WM_MDICREATE, which answers with the new handle.
MdiScene MakeMdiScene() {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "SceneMdiFrame";
  RegisterClass(wc);
  wc.lpfnWndProc = DefMDIChildProc;
  wc.lpszClassName = "SceneMdiChild";
  RegisterClass(wc);
  MdiScene scene;
  scene.frame = CreateWindow("SceneMdiFrame", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                             480, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  scene.client = CreateWindow("MDICLIENT", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, scene.frame,
                              HMENU{}, HINSTANCE{}, nullptr);
  MDICREATESTRUCT mdi{"SceneMdiChild", "sized", HINSTANCE{}, 40, 30, 240, 160, 0, 0};
  scene.child =
      static_cast<HWND>(SendMessage(scene.client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mdi)));
  return scene;
}

// Destroying the frame takes the client and the child with it, after which both classes are free
// to go.
void EndMdiScene(const MdiScene& scene) {
  DestroyWindow(scene.frame);
  UnregisterClass("SceneMdiChild", HINSTANCE{});
  UnregisterClass("SceneMdiFrame", HINSTANCE{});
}

TEST(FrameUnderX, ABorderDragShowsItsOutlineThenTheNewSize) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const RECT area{0, 0, 640, 480};
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  MdiScene scene = MakeMdiScene();
  ASSERT_NE(scene.child, kNoWindow);
  PumpWaitingMessages();
  // The bottom right corner, and where the drag takes it.
  RECT placed{};
  GetWindowRect(scene.child, &placed);
  // Two pixels inside the right and bottom edges, to land on the sizing border. GetWindowRect
  // gives a child's place in its parent's coordinates in this layer, so the point is converted
  // from the client's to the screen's.
  POINT corner{placed.right - 2, placed.bottom - 2};
  ClientToScreen(scene.client, &corner);
  const POINT to{corner.x + 60, corner.y + 40};
  const std::string before = app::CutOut(app::ComposedBytes(), area);
  InjectMouse(WM_LBUTTONDOWN, corner.x, corner.y);
  InjectMouse(WM_MOUSEMOVE, to.x, to.y);
  PumpWaitingMessages();
  const std::string heldHeadless = app::CutOut(app::ComposedBytes(), area);
  ASSERT_FALSE(heldHeadless == before) << "the drag shows no outline";
  RECT still{};
  GetWindowRect(scene.child, &still);
  // While the button is held only the outline moves, and the window keeps its old rectangle until
  // the release.
  ASSERT_EQ(still, placed);
  InjectMouse(WM_LBUTTONUP, to.x, to.y);
  PumpWaitingMessages();
  const std::string sizedHeadless = app::CutOut(app::ComposedBytes(), area);
  RECT sized{};
  GetWindowRect(scene.child, &sized);
  // Dragging the bottom right corner leaves left and top alone: 240 x 160 becomes 300 x 200.
  ASSERT_EQ(sized, (RECT{placed.left, placed.top, placed.right + 60, placed.bottom + 40}));
  EndMdiScene(scene);
  CloseWindowLayer();

  testkit::Xvfb server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(OpenOnX(server));
  testkit::TempDir temp("krpls_outline_x_");
  const std::string scratch = temp.Path("grab.ppm");
  scene = MakeMdiScene();
  PumpUntil([] { return false; }, 300);
  // No mouseup is sent here, so the button stays down after xdotool has exited and the outline can
  // be grabbed.
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(corner.x), Spot(corner.y), "mousedown", "1",
                                         "mousemove", Spot(to.x), Spot(to.y)}),
            0);
  // The child's rectangle doesn't change during the drag, so there is no state to wait for, only
  // time to give.
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(app::GrabWhenEqual(server, scratch, area, heldHeadless) == heldHeadless)
      << "the outline under X differs from the headless one";
  EXPECT_EQ(testkit::RunXdotool(server, {"mouseup", "1"}), 0);
  EXPECT_TRUE(PumpUntil([&] {
    RECT r{};
    GetWindowRect(scene.child, &r);
    return r == sized;
  })) << "the release did not size the window";
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(app::GrabWhenEqual(server, scratch, area, sizedHeadless) == sizedHeadless)
      << "the sized window under X differs from the headless one";
  EndMdiScene(scene);
  CloseOnX();
}

// A program that looks at its queue while it is activated, as the frame does to drop
// the activating click; the keys it is given.
std::vector<WPARAM> keysSeen;
LRESULT PeekingOnActivationProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ACTIVATEAPP && wParam) {
    MSG click{};
    // The filter takes button messages only. A key already waiting must stay in the queue through
    // this nested read, made while the activation is still being handled.
    while (PeekMessage(&click, hwnd, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE)) {
    }
  }
  if (message == WM_KEYDOWN) keysSeen.push_back(wParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(FocusUnderX, AKeyQueuedBehindTheFocusReachesTheWindow) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  testkit::Xvfb server("320x240x24");
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(OpenOnX(server));
  WNDCLASS wc{};
  wc.lpfnWndProc = PeekingOnActivationProc;
  wc.lpszClassName = "PeekingFrame";
  RegisterClass(wc);
  HWND hwnd = CreateWindow("PeekingFrame", "peeking", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                           150, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == hwnd; })) << "the window never took the focus";
  // A second connection acts as another X client, moving the focus and sending the key from
  // outside the layer.
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window id = testkit::FindWindowNamed(display, "peeking");
  ASSERT_NE(id, 0u);
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  // Requests wait in Xlib's buffer. XSync sends them and returns once the server has handled them.
  XSync(display, False);
  ASSERT_TRUE(PumpUntil([] { return GetFocus() == kNoWindow; })) << "the window kept the focus";
  // The focus comes back and a key follows at once: both wait in the queue together, as
  // they do when the program is slow to read it.
  keysSeen.clear();
  // Requests on one connection are handled in order, so the focus change is ahead of the key sent
  // below.
  XSetInputFocus(display, id, RevertToParent, CurrentTime);
  XEvent key{};
  key.xkey.type = KeyPress;
  key.xkey.display = display;
  key.xkey.window = id;
  key.xkey.root = DefaultRootWindow(display);
  key.xkey.same_screen = True;
  key.xkey.keycode = XKeysymToKeycode(display, XStringToKeysym("Down"));
  XSendEvent(display, id, False, KeyPressMask, &key);
  XSync(display, False);
  EXPECT_TRUE(PumpUntil([] { return !keysSeen.empty(); }, 2000)) << "the key was lost";
  // Just one key-down is expected: a lost key leaves the list empty and a doubled one makes it
  // longer.
  EXPECT_EQ(keysSeen, std::vector<WPARAM>{VK_DOWN});
  EXPECT_EQ(GetFocus(), hwnd);
  XCloseDisplay(display);
  DestroyWindow(hwnd);
  UnregisterClass("PeekingFrame", HINSTANCE{});
  CloseOnX();
}

#else

// Without Xlib the tests above are not built, and this one makes the run report a skip in their
// place.
TEST(ComboUnderX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::platform
