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
  // The file as a conversion with ROT turns it, in the test's home under name.
  std::string TurnedFile(const std::string& path, const char* angle, const std::string& name) {
    core::TagList* settings = engine::GetHostServices().settings;
    (void)core::SetTag(settings, "BMPROT", angle);
    const std::string turned = (home_ / name).string();
    (void)RunFrameCommandWords(frame_, {"krpls", path, turned});
    (void)core::SetTag(settings, "BMPROT", nullptr);
    Pump();
    return turned;
  }
  // The engine's own turn of the file, as a conversion with ROT makes it, shown in a
  // window of its own (closed again).
  Pixels EngineTurn(const std::string& path, const char* angle, const std::string& name) {
    return ShownInWindow(TurnedFile(path, angle, name));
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

// A window zoomed out while turned stays zoomed out when turned on, as a window of the
// turned file zoomed out the same.
TEST_F(ViewRotationTest, AZoomMadeWhileTurnedStaysThroughTheNextTurn) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  HWND reference = Open(TurnedFile(picture, "90", "t90.bmp"));
  ASSERT_NE(reference, kNoWindow);
  Pump();
  Command(kCmdZoomOut2);
  const Pixels wanted = ClientRows(reference);
  SendMessage(reference, WM_CLOSE, 0, 0);
  Pump();
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  Rotate("45");
  Command(kCmdZoomOut2);
  Rotate("90");
  EXPECT_TRUE(SamePixels(ClientRows(window), wanted));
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
  const std::string turned = TurnedFile(picture, "90", "long90.bmp");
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

// The rows and columns [left, right) x [top, bottom) of a picture.
Pixels Part(const Pixels& rows, int left, int top, int right, int bottom) {
  Pixels part;
  for (int y = top; y < bottom && y < int(rows.size()); ++y)
    part.emplace_back(rows[size_t(y)].begin() + left, rows[size_t(y)].begin() + right);
  return part;
}

// The picture turned a quarter: clockwise, or the other way round.
Pixels Quarter(const Pixels& rows, bool clockwise) {
  const size_t h = rows.size();
  const size_t w = h ? rows[0].size() : 0;
  Pixels turned(w, std::vector<uint32_t>(h));
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (clockwise) {
        turned[x][h - 1 - y] = rows[y][x];
      } else {
        turned[w - 1 - x][y] = rows[y][x];
      }
    }
  }
  return turned;
}

// A cropped window turns the part it shows, again and again from the part as read, and
// undo goes back to the crop; a crop of a turned window shows that part of the turned
// picture.
TEST_F(ViewRotationTest, ACropTurnsAndATurnedPictureCrops) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const std::string part = WriteBandedBmp(home_ / "part.bmp", 50, 32, 10, 8);
  const Pixels part45 = EngineTurn(part, "45", "part45.bmp");
  const Pixels part90 = EngineTurn(part, "90", "part90.bmp");
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  CropDrag(window, 10, 8, 60, 40);
  const Pixels cropped = ClientRows(window);
  ASSERT_EQ(cropped.size(), 32U);
  struct Step {
    const char* label;
    const char* rotate;  // else Undo
    const Pixels& wanted;
  } steps[] = {{"90", "90", part90},         {"undo to the crop", nullptr, cropped},
               {"45", "45", part45},         {"90 after 45", "90", part90},
               {"0 after 90", "0", cropped}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    TurnOrUndo(step.rotate);
    EXPECT_TRUE(SamePixels(ClientRows(window), step.wanted));
  }
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  const Pixels plain = ClientRows(window);
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  for (const char* angle : {"90", "45"}) {
    SCOPED_TRACE(std::string(angle) + ", then crop");
    const Pixels turned = EngineTurn(picture, angle, std::string("whole") + angle + ".bmp");
    window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    Rotate(angle);
    ASSERT_TRUE(SamePixels(ClientRows(window), turned));
    CropDrag(window, 8, 12, 40, 70);
    EXPECT_TRUE(SamePixels(ClientRows(window), Part(turned, 8, 12, 40, 70)));
    InvalidateRect(window, nullptr, true);
    Pump();
    EXPECT_TRUE(SamePixels(ClientRows(window), Part(turned, 8, 12, 40, 70))) << "drawn again";
    if (std::string(angle) == "90") {
      // A further quarter turns the part as the first quarter turned the picture.
      const bool clockwise = SamePixels(Quarter(plain, true), turned);
      ASSERT_TRUE(clockwise || SamePixels(Quarter(plain, false), turned));
      Rotate("180");
      EXPECT_TRUE(SamePixels(ClientRows(window), Quarter(Part(turned, 8, 12, 40, 70), clockwise)))
          << "turned on";
    }
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// A 24-bit BMP of what a window showed.
std::string WritePixelsBmp(const fs::path& path, const Pixels& rows) {
  const int height = int(rows.size());
  const int width = height ? int(rows[0].size()) : 0;
  const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
  std::string bytes = BmpHeaders(width, height, 24);
  for (int y = height - 1; y >= 0; --y) {
    for (uint32_t c : rows[size_t(y)]) {
      bytes.push_back(char(c >> 16));
      bytes.push_back(char(c >> 8));
      bytes.push_back(char(c));
    }
    bytes.append(rowBytes - uint32_t(width) * 3, '\0');
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// An odd turn of a window cropped while turned turns the part it shows whole: all its
// corners stay in the window, as a conversion turns that part.
TEST_F(ViewRotationTest, AnOddTurnOfACropMadeWhileTurnedKeepsItsCorners) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  struct Case {
    int first;  // the turn before the crop
    RECT crop;  // in the turned window
  };
  const Case cases[] = {
      {90, {8, 12, 40, 70}}, {45, {20, 20, 80, 90}}, {30, {10, 10, 90, 70}}, {0, {10, 8, 60, 40}}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string tag = std::to_string(n++);
    const Pixels part = Part(EngineTurn(picture, std::to_string(c.first).c_str(), "first" + tag + ".bmp"),
                             c.crop.left, c.crop.top, c.crop.right, c.crop.bottom);
    const std::string partFile = WritePixelsBmp(home_ / ("part" + tag + ".bmp"), part);
    // The window's rotations after the crop, each as a turn of the part as cropped.
    std::vector<std::pair<int, Pixels>> turns;
    for (int by : {30, 120, -57, 0}) {
      const std::string angle = std::to_string(by);
      turns.emplace_back(c.first + by, EngineTurn(partFile, angle.c_str(), "turn" + tag + "_" + angle + ".bmp"));
    }
    HWND window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    Rotate(std::to_string(c.first).c_str());
    CropDrag(window, c.crop.left, c.crop.top, c.crop.right, c.crop.bottom);
    ASSERT_TRUE(SamePixels(ClientRows(window), part));
    for (const auto& [rotation, wanted] : turns) {
      Rotate(std::to_string(rotation).c_str());
      EXPECT_TRUE(SamePixels(ClientRows(window), wanted)) << "at " << rotation;
    }
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// A change of the whole picture (a crop) keeps the picture before it: undo shows that
// one, redo the changed one again, and an undo of a later change that kept nothing (a
// zoom) leaves the changed picture. Each step shows a new picture (-1) or the one seen
// after step k (0: as opened).
TEST_F(ViewRotationTest, UndoOfACropShowsThePictureBeforeIt) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  struct Step {
    const char* action;  // "crop", "zoom", "undo" or an angle
    int shows;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a crop undone and redone", {{"crop", -1}, {"undo", 0}, {"undo", 1}}},
      {"a zoom after a crop undone", {{"crop", -1}, {"zoom", -1}, {"undo", 1}, {"undo", 2}}},
      {"a crop of a turned picture undone", {{"90", -1}, {"crop", -1}, {"undo", 1}, {"undo", 2}}},
      {"a crop again after an undone one", {{"crop", -1}, {"undo", 0}, {"crop", 1}, {"undo", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    std::vector<Pixels> seen{ClientRows(window)};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::string action = step.action;
      if (action == "crop") {
        CropDrag(window, 5, 5, 40, 30);
      } else if (action == "zoom") {
        Command(kCmdZoomOut2);
      } else if (action == "undo") {
        Command(kCmdUndo);
      } else {
        Rotate(step.action);
      }
      seen.push_back(ClientRows(window));
      if (step.shows < 0) {
        for (size_t k = 0; k + 1 < seen.size(); ++k)
          EXPECT_FALSE(SamePixels(seen.back(), seen[k])) << "step " << i + 1 << " shows step " << k << "'s picture";
      } else {
        EXPECT_TRUE(SamePixels(seen.back(), seen[size_t(step.shows)])) << "step " << i + 1;
      }
    }
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

}  // namespace
}  // namespace krpls::app
