/*
 * Checks the helpers around the application state: error reporting, unit and rounding arithmetic,
 * resolution tags, paths, the operation queue and rectangle fitting. The fixture opens the
 * headless window layer and installs its own app_ as the current state, which ShowErrorCode
 * changes without being handed it. The path tests follow a fixed order: set the path, split it,
 * then build the full name from the parts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/taglist.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::view {
namespace {

using namespace krpls::platform;

// A frame stand-in that keeps what it was asked to show.
LRESULT StatusFrameProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class AppUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is chosen through the environment, so this comes before the window layer is
    // opened.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    // Message boxes are not logged during the tests, which keeps their text out of the stderr
    // output compared below; TearDown turns the log back to stderr.
    SetMessageBoxLog(nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = StatusFrameProc;
    wc.lpszClassName = "UtilFrame";
    RegisterClass(wc);
    Frame().frameWindow = CreateWindow("UtilFrame", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                       kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    Frame().shortName = "Krelbo";
    SetAppState(&app_);
  }
  void TearDown() override {
    // The current state is a global pointer to a member of this fixture, so it is cleared before
    // the fixture goes away.
    SetAppState(nullptr);
    Frame().frameWindow = kNoWindow;
    CloseWindowLayer();
    UnregisterClass("UtilFrame", HINSTANCE{});
    SetMessageBoxLog(stderr);
    ResetRecordedMessageBoxes();
  }
  AppState app_;
};

TEST_F(AppUtilsTest, ShowErrorCodeReportsEachCodeItsWay) {
  struct Case {
    const char* label;
    Result code;
    bool boxes;
    // What ShowErrorCode returns: 1 for an error, a silent cancel included, and 0 for success.
    int result;
    const char* status;  // NULL: the status line is left alone
    size_t boxCount;
  } cases[] = {
      {"cancel is silent", kErrUserAbort, false, 1, nullptr, 0},
      {"success shows nothing", kOk, false, 0, nullptr, 0},
      {"status line keeps the error", -1006, false, 1, "Error -1006:  Insufficient memory.", 0},
      {"no text: the fallback", -300, false, 1, "Error -300 creating image.", 0},
      {"boxes when asked", -1006, true, 1, nullptr, 1},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh state, so a status text kept by one cannot show up in the
    // next. Assigning in place keeps the address given to SetAppState valid.
    app_ = AppState{};
    app_.errorBoxes = c.boxes;
    // Any value but 0 would do; it lets the check below see that an error on the status line
    // resets the kind.
    app_.operationKind = 3;
    ResetRecordedMessageBoxes();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowErrorCode(c.code, 11060), c.result) << c.label;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app_.lastResult, c.code) << c.label;
    EXPECT_EQ(RecordedMessageBoxes().size(), c.boxCount) << c.label;
    if (c.status) {
      EXPECT_EQ(app_.statusText, c.status) << c.label;
      EXPECT_EQ(app_.statusMode, kStatusErrorKept) << c.label;
      EXPECT_EQ(err, std::string("krpls: ") + c.status + "\n") << c.label;
      EXPECT_EQ(app_.operationKind, 0) << c.label;
    } else {
      EXPECT_TRUE(app_.statusText.empty()) << c.label;
    }
    if (c.code == kErrUserAbort || c.code == kOk) {
      EXPECT_TRUE(err.empty()) << c.label;
    }
  }
  app_ = AppState{};
  // With errors suppressed, even a real error code returns 0, as success does.
  app_.errorsSuppressed = 1;
  EXPECT_EQ(ShowErrorCode(-1006, 11060), 0);
}

TEST_F(AppUtilsTest, UnitsRotationAndRounding) {
  EXPECT_DOUBLE_EQ(ConvertUnits("CM", "IN", 2.54, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(ConvertUnits("IN", "MULT", 3, 0, 0), 1.0);
  // 600 pixels at 300 to the inch are 2 inches.
  EXPECT_DOUBLE_EQ(ConvertUnits("RIR", "IN", 600, 300, 0), 2.0);
  // An unknown unit gives 0.
  EXPECT_DOUBLE_EQ(ConvertUnits("FURLONG", "IN", 5, 0, 0), 0.0);
  double w = 0, h = 0;
  // A quarter turn swaps width and height, but only nearly, since the cosine of 90 degrees does
  // not come out as exactly 0.
  RotatedBounds(90, 200, 100, &w, &h);
  EXPECT_NEAR(w, 100, 1e-6);
  EXPECT_NEAR(h, 200, 1e-6);
  RotatedBounds(0, 200, 100, &w, &h);
  EXPECT_DOUBLE_EQ(w, 200);
  EXPECT_DOUBLE_EQ(h, 100);
  // A step of 0 rounds to whole numbers. With a step of 5, 7.6 is 1.52 steps, which rounds to 2
  // and gives 10.
  EXPECT_DOUBLE_EQ(RoundToStep(7.4, 0), 7);
  EXPECT_DOUBLE_EQ(RoundToStep(7.6, 5), 10);
  EXPECT_EQ(FormatReal(2.5), "2.5");
  EXPECT_EQ(FormatReal(3.0), "3");
}

TEST_F(AppUtilsTest, ResolutionKeysSwapBetweenPitchAndDpi) {
  core::TagList* tags = core::CreateTagList();
  (void)core::SetTag(tags, "TIFHR", "300");
  (void)core::SetTag(tags, "TIFVR", "abc");
  ResolutionTagsToPitch(tags, "TIF");
  // The pitch is in tenths of a micrometre: 254000 / 300 = 846.67, rounded to 847. The way back
  // gives 254000 / 847 = 299.88, which rounds to 300 again. A value that is not a number stays as
  // it is.
  EXPECT_STREQ(core::GetTag(tags, "TIFHR"), "847");
  EXPECT_STREQ(core::GetTag(tags, "TIFVR"), "abc");
  ResolutionTagsToDpi(tags, "TIF");
  EXPECT_STREQ(core::GetTag(tags, "TIFHR"), "300");
  (void)core::DestroyTagList(tags);
}

TEST_F(AppUtilsTest, PathsKeepCaseAndLengthAndStarNeverNamesTheSource) {
  std::string dir = "/tmp/Mixed Case Dir/";
  // Sized so that directory, name and the four characters of ".Tif" make exactly 200.
  std::string name(200 - dir.size() - 4, 'a');
  for (size_t i = 0; i < name.size(); i += 3) name[i] = 'B';
  name[7] = ' ';
  app_.sourcePath = dir + name + ".Tif";
  SplitSourcePath(app_);
  BuildSourcePath(app_, nullptr);
  EXPECT_EQ(app_.sourcePath.size(), 200u);
  EXPECT_EQ(app_.sourceFile, dir + name + ".Tif");
  EXPECT_EQ(app_.sourceExt, "Tif");
  // Only the tag is put in upper case; the extension and the file name keep the case they were
  // given.
  EXPECT_EQ(app_.sourceTag, "TIF");

  struct Case {
    const char* source;
    const char* dest;
    const char* destExt;  // before the split
    const char* destFile;
    // The expected return value of SplitDestinationPath: false when the star, filled with the
    // source's name, leads back to the source file.
    bool notSource;
  } cases[] = {
      {"/d/LOGO.PCX", "/d/*.TIF", "", "/d/LOGO.TIF", true},
      {"/d/LOGO.PCX", "/d/*", "TIF", "/d/LOGO.TIF", true},
      {"/d/LOGO.PCX", "/d/*.PCX", "", "/d/LOGO.PCX", false},
      {"/d/logo.pcx", "/e/*.bmp", "", "/e/logo.bmp", true},
  };
  for (const Case& c : cases) {
    app_ = AppState{};
    app_.sourcePath = c.source;
    SplitSourcePath(app_);
    BuildSourcePath(app_, nullptr);
    app_.destPath = c.dest;
    app_.destExt = c.destExt;
    EXPECT_EQ(SplitDestinationPath(app_), c.notSource) << c.dest;
    BuildDestinationPath(app_, nullptr);
    EXPECT_EQ(app_.destFile, c.destFile) << c.dest;
  }
}

TEST_F(AppUtilsTest, OperationQueueIsFirstInFirstOut) {
  for (int16_t kind = 1; kind <= 8; ++kind) {
    app_.sourcePath = std::to_string(kind);
    app_.sourcePath.insert(0, 1, 's');
    ASSERT_TRUE(PushOperationPaths(app_, kind));
  }
  // The queue holds eight entries; a ninth is refused and leaves the others alone.
  EXPECT_FALSE(PushOperationPaths(app_, 9));
  // A pop copies the oldest entry back into the state, replacing the "s8" left by the last push.
  PopOperationPaths(app_);
  EXPECT_EQ(app_.sourcePath, "s1");
  EXPECT_EQ(app_.operationKind, 1);
  PopOperationPaths(app_);
  EXPECT_EQ(app_.sourcePath, "s2");
  EXPECT_EQ(app_.queueCount, 6);
}

TEST_F(AppUtilsTest, FitKeepsTheAspectInsideTheBounds) {
  RECT bounds{0, 0, 100, 100};
  // The second rectangle gives only the proportions, here 1:1, so the width of 80 stays and the
  // height grows from 40 to 80.
  RECT r = FitRectKeepAspect(RECT{0, 0, 80, 40}, RECT{0, 0, 2, 2}, bounds, true);
  EXPECT_EQ(r, (RECT{0, 0, 80, 80}));
  // Centred: 80 x 80 around (40, 60) sticks out below by 20, less than a third.
  r = FitRectKeepAspect(RECT{0, 40, 80, 80}, RECT{0, 0, 2, 2}, bounds, false);
  EXPECT_EQ(r, (RECT{0, 20, 80, 100}));
  EXPECT_EQ(GetHelpFilePath("/opt/krpls/krpls"), "/opt/krpls/krpls.HLP");
  // The dot in the directory name must not be taken for the start of the extension.
  EXPECT_EQ(GetHelpFilePath("/opt/k.d/krpls.exe"), "/opt/k.d/krpls.HLP");
}

}  // namespace
}  // namespace krpls::view
