/*
 * Calls the conversion progress callback by hand, as a running conversion would, and checks where
 * progress and failures appear: a button in the status bar, the status line alone, a processing
 * box or an import dialog. The fixture makes a conversion status with one progress source and a
 * clock that the tests move. Call() starts or advances an operation, and DocumentOperationFinished
 * or an end message closes it. The tests share the global app state and the frame, so each one has
 * to end with no operation left over.
 */
#include <gtest/gtest.h>

#include "app/progress.h"
#include "app/progress_windows.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "platform/speaker.h"
#include "resources/string_table.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_utils.h"

namespace krpls::app {
namespace {

// Stands still until a test adds to it, so no result depends on how fast the machine runs.
uint32_t ticks = 0;
uint32_t Ticks() {
  return ticks;
}

class ProgressWindowTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    ASSERT_NE(engine::AddProgressSource(status_, 100, nullptr, &percent_, 1), nullptr);
    SetProgressClock(Ticks);
    // The variable outlives a test, so each one starts again from 1000 and not from where the last
    // one stopped.
    ticks = 1000;
    App().queueCount = 0;
    App().operationKind = 3;
    App().sourceFile = "in.pcx";
    App().destFile = "out.bmp";
    // Cleared here so that the counts a test checks hold only its own beeps and boxes.
    ResetRecordedBeeps();
    ResetRecordedMessageBoxes();
  }
  void TearDown() override {
    engine::FreeConversionStatus(status_);
    SetProgressClock(nullptr);
    ImageWindowTest::TearDown();
  }
  static view::AppState& App() { return *view::GetAppState(); }
  static uintptr_t Progress() { return view::Frame().progressWindow; }
  // 0 (no progress) and 1 (status line only) are states, not handles, so both give kNoWindow; a
  // test that must tell them apart reads Progress().
  static HWND ProgressWindow() {
    return Progress() > 1 ? static_cast<HWND>(Progress()) : kNoWindow;
  }
  // A call of the progress function as the engine makes it; the kind is set again,
  // since starting the progress takes the kind of the queued operation.
  int Call(int16_t kind = 3) {
    // The result is 0 to go on or kErrUserAbort to stop. The kind is put back only when the
    // callback left it at 0.
    const int r = ConversionProgressCallback(status_);
    if (App().operationKind == 0) App().operationKind = kind;
    return r;
  }
  engine::ConversionStatus* status_ = nullptr;
  int16_t percent_ = 10;
};

TEST_F(ProgressWindowTest, TheButtonSitsAtTheStatusBarsRightEnd) {
  EXPECT_EQ(Call(), 0);
  HWND button = ProgressWindow();
  ASSERT_NE(button, kNoWindow);
  EXPECT_EQ(GetParent(button), frame_);
  RECT r = view::GetChildRectInClient(button);
  EXPECT_EQ(r.right, App().statusRect.right);
  EXPECT_EQ(r.bottom, App().statusRect.bottom);
  EXPECT_EQ(r.right - r.left, App().cancelWidth);
  // The text area leaves its room, and the room of the percent box.
  EXPECT_EQ(LayOutStatusBar(App()).textWidth,
            App().statusRect.right - App().cancelWidth - App().percentWidth);
  // A resized frame places it at the status bar's new end.
  MoveWindow(frame_, 0, 0, 500, 300, true);
  Pump();
  r = view::GetChildRectInClient(button);
  // The frame was made 500 wide, and the button's right edge is expected at client x 500, so this
  // counts on a frame without side borders.
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.bottom, App().statusRect.bottom);
  DocumentOperationFinished(nullptr, kOk);
  EXPECT_EQ(Progress(), 0u);
  EXPECT_EQ(App().busy, 0);
  // Finishing destroys the button as well as clearing progressWindow and busy.
  EXPECT_FALSE(IsWindow(button));
  // The next operation of the same command starts at once, without a cancel left over.
  EXPECT_EQ(Call(), 0);
  EXPECT_NE(ProgressWindow(), kNoWindow);
  DocumentOperationFinished(nullptr, kOk);
}

TEST_F(ProgressWindowTest, SomeStartsShowProgressInTheStatusLineOnly) {
  struct Case {
    const char* label;
    const char* abortButton;
    bool minimised;
    bool inactive;
  } cases[] = {
      {"ABORTBUTTON=OFF", "OFF", false, false},
      {"a minimised frame", nullptr, true, false},
      {"an inactive frame", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.abortButton) (void)core::SetTag(view::Frame().settingsTags, "ABORTBUTTON", c.abortButton);
    if (c.minimised) ShowWindow(frame_, SW_SHOWMINIMIZED);
    HWND other = kNoWindow;
    if (c.inactive) {
      other = CreateWindow("STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50,
                           kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
      // Making another top-level window active is what leaves the frame inactive for this case.
      SetActiveWindow(other);
    }
    EXPECT_EQ(Call(), 0);
    // 1 records that an operation is in progress without a window of its own.
    EXPECT_EQ(Progress(), 1u);
    SendMessage(frame_, view::kMsgEndOfOperation, 0, 0);
    EXPECT_EQ(Progress(), 0u);
    (void)core::DeleteTagsWithPrefix(view::Frame().settingsTags, "ABORTBUTTON");
    // Each case is undone before the next: a frame still minimised would give the inactive case
    // its 1 for the wrong reason.
    if (c.minimised) ShowWindow(frame_, SW_SHOWNORMAL);
    if (other != kNoWindow) DestroyWindow(other);
    SetActiveWindow(frame_);
    Pump();
  }
}

TEST_F(ProgressWindowTest, PressingTheButtonEndsTheOperationSilently) {
  EXPECT_EQ(Call(), 0);
  HWND button = ProgressWindow();
  ASSERT_NE(button, kNoWindow);
  RECT r{};
  GetWindowRect(button, &r);
  // Injected mouse positions are screen coordinates, hence GetWindowRect and not the client
  // rectangle; 5 pixels in lands inside the button.
  InjectMouse(WM_LBUTTONDOWN, r.left + 5, r.top + 5);
  InjectMouse(WM_LBUTTONUP, r.left + 5, r.top + 5);
  // The engine's next call pumps the click and answers the cancel.
  ticks += 5;
  EXPECT_EQ(Call(), kErrUserAbort);
  // The abort code is both returned and kept in lastResult, and the button is already gone before
  // the operation is reported finished.
  EXPECT_EQ(App().lastResult, kErrUserAbort);
  EXPECT_FALSE(IsWindow(button));
  DocumentOperationFinished(nullptr, kErrUserAbort);
  Pump();
  EXPECT_EQ(App().busy, 0);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  // A cancel is answered with one beep and no box. The size is asserted first because the next
  // line indexes the list.
  ASSERT_EQ(RecordedBeeps().size(), 1u);
  EXPECT_EQ(RecordedBeeps()[0].frequency, 1000);
}

TEST_F(ProgressWindowTest, AFailureFillsTheProcessingBoxOrAfterANoticeTheStatusLine) {
  EXPECT_EQ(Call(), 0);
  ASSERT_NE(ProgressWindow(), kNoWindow);
  App().errorBoxes = 1;
  std::vector<std::string> lines, texts;
  testkit::DialogScript script;
  // The step is set up before the failure is reported, and reads the texts while the box is open,
  // since OK closes it.
  script.Then([&](HWND dialog) {
    lines = testkit::ListItems(dialog, kProcessingList);
    texts = {GetDlgItemText(dialog, kProcessingSource), GetDlgItemText(dialog, kProcessingDest)};
    testkit::PressButton(dialog, IDOK);
  });
  DocumentOperationFinished(nullptr, -202);
  Pump();
  ASSERT_EQ(script.Captions(), std::vector<std::string>{"Converting"});
  EXPECT_EQ(texts, (std::vector<std::string>{"in.pcx", "out.bmp"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Conversion Failed with code : -202");
  // The message is found under the error code without its sign: -202 gives string 202.
  EXPECT_EQ(lines[1], std::string(resources::LoadString(202)));
  EXPECT_EQ(App().errorsSuppressed, 1);

  // After a notice the same failure goes to the status line.
  EXPECT_EQ(Call(), 0);
  // Set to 1 again so that the 0 checked below can only come from the callback handling the
  // notice.
  App().errorBoxes = 1;
  ASSERT_EQ(engine::AddConversionNotice(status_, 2, 1), kOk);
  ticks += 5;
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(App().errorBoxes, 0);
  // A script without steps only watches: its empty caption list shows that no dialog came up.
  testkit::DialogScript none;
  DocumentOperationFinished(nullptr, -202);
  Pump();
  EXPECT_TRUE(none.Captions().empty());
  EXPECT_EQ(App().statusText, std::string(resources::LoadString(202)));
  EXPECT_EQ(App().statusMode, view::kStatusErrorKept);
}

// Kind 10 brings up a dialog with a list in place of the button, and a failure leaves that dialog
// open to be read.
TEST_F(ProgressWindowTest, AnImportForFilterFailureStaysOpenWithOk) {
  App().operationKind = 10;
  App().sourcePath = "/tmp/in.pcx";
  // Passes 10 so that Call() does not put back its default kind of 3.
  EXPECT_EQ(Call(10), 0);
  HWND dialog = ProgressWindow();
  ASSERT_NE(dialog, kNoWindow);
  EXPECT_EQ(GetWindowText(dialog), "Krelbo Import Filter");
  std::vector<std::string> lines = testkit::ListItems(dialog, kImportList);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Importing /TMP/IN.PCX...");
  DocumentOperationFinished(nullptr, -202);
  ASSERT_TRUE(IsWindow(dialog));
  lines = testkit::ListItems(dialog, kImportList);
  // The code is the last line but one, as one more line follows it.
  EXPECT_EQ(lines[lines.size() - 2], "Conversion Failed with code : -202");
  EXPECT_EQ(GetDlgItemText(dialog, kImportCancel), "OK");
  // Closing it ends the operation without a cancel.
  SendMessage(dialog, WM_COMMAND, kImportCancel, 0);
  EXPECT_FALSE(IsWindow(dialog));
  // The control that cancels a running import has the same id after the failure, but pressing it
  // now must not count as a user abort.
  EXPECT_NE(App().lastResult, kErrUserAbort);
  Pump();
  EXPECT_EQ(App().busy, 0);
}

}  // namespace
}  // namespace krpls::app
