// Turned pictures in image windows: Edit > Rotate turns the window with its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/frame_edit.h"
#include "core/taglist.h"
#include "engine/stage_list.h"
#include "tests/app/vector_window_fixture.h"
#include "view/app_state.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

using Pixels = std::vector<std::vector<uint32_t>>;

// The angle the rotation dialog is "given" by the test; OK unless empty.
std::string& DialogAngle() {
  static std::string angle;
  return angle;
}

int AnswerRotation(HWND, uint16_t) {
  view::View* v = view::GetActiveView();
  if (DialogAngle().empty() || !v) return 0;
  (void)core::SetTag(v->destination->tags, "~~~ROT", DialogAngle().c_str());
  return 1;
}

class ViewRotationTest : public VectorWindowTest {
 protected:
  void SetUp() override {
    VectorWindowTest::SetUp();
    (void)SetEditDialogRunner(AnswerRotation);
  }
  void TearDown() override {
    (void)SetEditDialogRunner(nullptr);
    VectorWindowTest::TearDown();
  }
  void Command(uint16_t id) {
    SendMessage(frame_, WM_COMMAND, id, 0);
    Pump();
  }
  void Rotate(const char* angle) {
    DialogAngle() = angle;
    Command(kCmdRotate);
  }
  // A turn by angle; Undo without one, Undo All for "all".
  void TurnOrUndo(const char* angle) {
    if (!angle) {
      Command(kCmdUndo);
    } else if (std::string(angle) == "all") {
      Command(kCmdUndoAll);
    } else {
      Rotate(angle);
    }
  }
  // The engine's own turn of the file, as a conversion with ROT makes it, shown in a
  // window of its own (closed again).
  Pixels EngineTurn(const std::string& path, const char* angle, const std::string& name) {
    core::TagList* settings = engine::GetHostServices().settings;
    (void)core::SetTag(settings, "BMPROT", angle);
    const std::string turned = (home_ / name).string();
    (void)RunFrameCommandWords(frame_, {"krpls", path, turned});
    (void)core::SetTag(settings, "BMPROT", nullptr);
    Pump();
    HWND window = Open(turned);
    Pump();
    Pixels rows = ClientRows(window);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
    return rows;
  }
};

// Each angle from an unturned window: the window takes the turned picture's size and
// shows it as a conversion with the same turn makes it, also when it is drawn again.
TEST_F(ViewRotationTest, ATurnedWindowShowsThePictureAsTheEngineTurnsIt) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  for (const char* angle : {"90", "180", "270", "45"}) {
    SCOPED_TRACE(angle);
    const Pixels wanted = EngineTurn(picture, angle, std::string("turned") + angle + ".bmp");
    HWND window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    Rotate(angle);
    EXPECT_TRUE(SamePixels(ClientRows(window), wanted));
    InvalidateRect(window, nullptr, true);
    Pump();
    EXPECT_TRUE(SamePixels(ClientRows(window), wanted)) << "drawn again";
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// Turns on a turned window add up; undo goes back through them, and a second undo
// steps forward again. Odd angles after other turns, and undo through them, turn the
// picture as it was read: every step shows what a single turn of the file shows.
TEST_F(ViewRotationTest, TurnsFollowEachOtherAndUndoGoesBack) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const Pixels t30 = EngineTurn(picture, "30", "t30.bmp");
  const Pixels t45 = EngineTurn(picture, "45", "t45.bmp");
  const Pixels t90 = EngineTurn(picture, "90", "t90.bmp");
  const Pixels t180 = EngineTurn(picture, "180", "t180.bmp");
  // A quarter turn the other way round: t90 upside down.
  Pixels t270(t90.rbegin(), t90.rend());
  for (auto& row : t270) std::reverse(row.begin(), row.end());
  Pixels plain;
  struct Step {
    const char* label;
    const char* rotate;    // else Undo, or Undo All with "all"
    const Pixels* wanted;  // none: not checked
  };
  const std::vector<Step> quarters = {
      {"90", "90", &t90},           {"180 after 90", "180", &t180}, {"undo to 90", nullptr, &t90},
      {"redo 180", nullptr, &t180}, {"0 after 180", "0", &plain},   {"undo to 180", nullptr, &t180},
      {"270", "270", &t270},        {"undo all", "all", &plain}};
  const std::vector<Step> odd = {
      {"30", "30", &t30},         {"45 after 30", "45", &t45},  {"undo to 30", nullptr, &t30},
      {"0 after 30", "0", &plain}, {"45", "45", &t45},          {"0 after 45", "0", &plain},
      {"180", "180", nullptr},     {"45 after 180", "45", &t45}, {"90 after 45", "90", &t90},
      {"undo all", "all", &plain}};
  for (const std::vector<Step>* steps : {&quarters, &odd}) {
    HWND window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    plain = ClientRows(window);
    for (const Step& step : *steps) {
      SCOPED_TRACE(step.label);
      TurnOrUndo(step.rotate);
      if (step.wanted) {
        EXPECT_TRUE(SamePixels(ClientRows(window), *step.wanted));
      }
    }
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// A second window of a turned picture, and the whole screen showing it, show it turned.
TEST_F(ViewRotationTest, ACloneAndImageOnlyOfATurnedWindowShowItTurned) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const Pixels wanted = EngineTurn(picture, "45", "t45.bmp");
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  Rotate("45");
  ASSERT_TRUE(SamePixels(ClientRows(window), wanted));
  const std::vector<HWND> before = MdiChildren(view::Frame().mdiClientWindow);
  Command(kCmdCloneView);
  const std::vector<HWND> after = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(SamePixels(ClientRows(after.back()), wanted)) << "clone";
  SendMessage(after.back(), WM_CLOSE, 0, 0);
  Pump();
  PostMessage(frame_, WM_LBUTTONDOWN, 0, 0);
  Command(kCmdImageOnly);
  EXPECT_TRUE(SamePixels(ScreenRows(int(wanted[0].size()), int(wanted.size())), wanted)) << "image only";
}

// A turned picture too tall for the frame gets a scroll bar and shows what the engine's
// turned picture shows in a window of its own.
TEST_F(ViewRotationTest, ATurnedTallPictureGetsABarAndShowsTheTurnedFile) {
  const std::string picture = WriteBandedBmp(home_ / "long.bmp", 900, 100);
  const std::string turned = (home_ / "long90.bmp").string();
  core::TagList* settings = engine::GetHostServices().settings;
  (void)core::SetTag(settings, "BMPROT", "90");
  (void)RunFrameCommandWords(frame_, {"krpls", picture, turned});
  (void)core::SetTag(settings, "BMPROT", nullptr);
  Pump();
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  Rotate("90");
  HWND reference = Open(turned);
  ASSERT_NE(reference, kNoWindow);
  Pump();
  EXPECT_TRUE(ViewOf(window)->flags[0] & view::kViewVertBar);
  RECT turnedFrame{};
  RECT referenceFrame{};
  GetWindowRect(window, &turnedFrame);
  GetWindowRect(reference, &referenceFrame);
  EXPECT_EQ(turnedFrame.right - turnedFrame.left, referenceFrame.right - referenceFrame.left);
  EXPECT_EQ(turnedFrame.bottom - turnedFrame.top, referenceFrame.bottom - referenceFrame.top);
  EXPECT_TRUE(SamePixels(ClientRows(window), ClientRows(reference))) << "turned";
  for (HWND w : {window, reference}) {
    PostMessage(w, WM_KEYDOWN, VK_NEXT, 0);
    Pump();
  }
  EXPECT_TRUE(SamePixels(ClientRows(window), ClientRows(reference))) << "page down";
  for (HWND w : {window, reference}) {
    view::SetActiveView(ViewOf(w));
    Command(kCmdZoomOut2);
  }
  EXPECT_TRUE(SamePixels(ClientRows(window), ClientRows(reference))) << "zoomed out";
}

}  // namespace
}  // namespace krpls::app
