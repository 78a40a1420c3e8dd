// The window layer on a real X server (Xvfb), driven with xdotool as a person would, each
// step's picture compared with the same steps' headless picture: a combo box's dropped
// list under the wheel and a click elsewhere. Skipped without Xvfb, xwd, xwdtopnm and
// xdotool.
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

LRESULT PlainProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

intptr_t QuietDialogProc(HWND, uint32_t, WPARAM, LPARAM) {
  return 0;
}

// A plain window behind the scene, so that every grabbed pixel is a window's.
HWND MakeBackdrop() {
  WNDCLASS wc{};
  wc.lpfnWndProc = PlainProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = "SceneBackdrop";
  RegisterClass(wc);
  return CreateWindow("SceneBackdrop", "backdrop", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, kNoWindow,
                      HMENU{}, HINSTANCE{}, nullptr);
}

void EndBackdrop(HWND backdrop) {
  DestroyWindow(backdrop);
  UnregisterClass("SceneBackdrop", HINSTANCE{});
}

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
  static const DialogItemResource items[] = {
      {13, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 8, 8, 90, 70, ""},
      {IDOK, "BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 8, 40, 14, "OK"},
  };
  static const DialogResource resource{"COMBOX", 60, 50, 160, 50, "Sizes", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, resource, kNoWindow, QuietDialogProc, 0);
  HWND combo = GetDlgItem(dialog, 13);
  for (int i = 1; i <= 20; ++i)
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("Size " + std::to_string(i)).c_str()));
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  ShowWindow(dialog, SW_SHOW);
  return dialog;
}

struct ComboSpots {
  POINT face{}, empty{};
};

ComboSpots SpotsOf(HWND dialog) {
  ComboSpots spots{POINT{10, 6}, POINT{}};
  ClientToScreen(GetDlgItem(dialog, 13), &spots.face);
  RECT client{};
  GetClientRect(dialog, &client);
  spots.empty = POINT{client.right - 6, client.bottom - 6};  // beside the list, under OK
  ClientToScreen(dialog, &spots.empty);
  return spots;
}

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
  HWND list = FindWindow("ComboLBox", nullptr);
  ASSERT_NE(list, kNoWindow);
  RECT listRect{};
  GetWindowRect(list, &listRect);
  const POINT inList{listRect.left + 10, listRect.top + 10};
  InjectWheel(inList.x, inList.y, -2);
  PumpWaitingMessages();
  ASSERT_EQ(GetScrollPos(list, SB_VERT), 2);
  const RECT area = Around(dialog, list);
  const std::string droppedHeadless = app::CutOut(app::ComposedBytes(), area);
  InjectMouse(WM_LBUTTONDOWN, spots.empty.x, spots.empty.y);
  InjectMouse(WM_LBUTTONUP, spots.empty.x, spots.empty.y);
  PumpWaitingMessages();
  ASSERT_FALSE(IsWindow(list));
  ASSERT_EQ(SendMessage(GetDlgItem(dialog, 13), CB_GETCURSEL, 0, 0), 0);
  const std::string closedHeadless = app::CutOut(app::ComposedBytes(), area);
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
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(spots.face.x), Spot(spots.face.y), "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return (list = FindWindow("ComboLBox", nullptr)) != kNoWindow; }))
      << "the click on the face dropped no list";
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(inList.x), Spot(inList.y), "click", "5",
                                         "click", "5"}),
            0);
  EXPECT_TRUE(PumpUntil([&] { return GetScrollPos(list, SB_VERT) == 2; }))
      << "the wheel did not move the dropped list";
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(app::GrabWhenEqual(server, scratch, area, droppedHeadless) == droppedHeadless)
      << "the dropped list under X differs from the headless one";
  EXPECT_EQ(testkit::RunXdotool(server, {"mousemove", Spot(spots.empty.x), Spot(spots.empty.y), "click", "1"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(list); })) << "a click elsewhere left the list dropped";
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(app::GrabWhenEqual(server, scratch, area, closedHeadless) == closedHeadless)
      << "the closed combo under X differs from the headless one";
  DestroyWindow(dialog);
  EndBackdrop(backdrop);
  CloseOnX();
}

#else

TEST(ComboUnderX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::platform
