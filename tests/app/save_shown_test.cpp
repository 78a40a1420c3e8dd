// Save and Save As write the picture as its window shows it, and count as saved only
// when the file was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_edit.h"
#include "app/frame_files.h"
#include "core/taglist.h"
#include "platform/win_commdlg.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using Pixels = std::vector<std::vector<uint32_t>>;

class SaveShownTest : public VectorWindowTest {
 protected:
  // Save As through its dialog, the name typed and OK pressed.
  void SaveAs(const std::string& path) {
    testkit::DialogScript script;
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kFileDlgName, path);
      testkit::PressButton(dialog, IDOK);
    });
    SendMessage(frame_, WM_COMMAND, kCmdSaveAs, 0);
    Pump();
  }
};

// A crop, a turn and a colour change made in the window are what Save As writes; the window goes on
// drawing afterwards.
TEST_F(SaveShownTest, SaveAsWritesTheCropAndTheTurnTheWindowShows) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const std::string part = WriteBandedBmp(home_ / "part.bmp", 50, 32, 10, 8);
  struct Case {
    const char* label;
    bool crop;
    const char* angle;
    bool grey;
    bool cropAfterTurn = false;
    const char* secondTurn = nullptr;  // "undo" for Undo
  } cases[] = {{"crop", true, nullptr, false},
               {"turn", false, "90", false},
               {"grey, then crop", true, nullptr, true},
               {"crop, then turn", true, "90", false},
               {"grey, then turn", false, "270", true},
               {"turn, then crop", false, "90", false, true},
               {"crop, then an odd turn", true, "30", false},
               {"two turns", false, "90", false, false, "180"},
               {"a turn undone", true, "90", false, false, "undo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HWND window = Open(picture);
    ASSERT_NE(window, kNoWindow);
    Pump();
    if (c.grey) Command(kCmdGrayscale);
    if (c.crop) CropDrag(window, 10, 8, 60, 40);
    if (c.angle) RotateTo(c.angle);
    if (c.secondTurn) TurnOrUndo(std::string(c.secondTurn) == "undo" ? nullptr : c.secondTurn);
    if (c.cropAfterTurn) CropDrag(window, 8, 10, 40, 60);
    const Pixels wanted = ClientRows(window);
    ASSERT_TRUE(ViewOf(window)->flags[0] & view::kViewModified);
    const std::string saved = (home_ / ("saved " + std::string(c.label) + ".bmp")).string();
    SaveAs(saved);
    EXPECT_EQ(view::GetAppState()->saveSucceeded, 1);
    EXPECT_FALSE(ViewOf(window)->flags[0] & view::kViewModified);
    InvalidateRect(window, nullptr, true);
    Pump();
    EXPECT_TRUE(SamePixels(ClientRows(window), wanted)) << "drawn again";
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(SamePixels(ShownInWindow(saved), wanted));
  }
  // The crop is the part of the file.
  if (!HasFailure()) {
    EXPECT_TRUE(SamePixels(ShownInWindow(part), ShownInWindow((home_ / "saved crop.bmp").string())));
  }
}

// Save writes the turned picture back over its own file.
TEST_F(SaveShownTest, SaveWritesTheTurnedPictureBack) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  RotateTo("90");
  const Pixels wanted = ClientRows(window);
  SendMessage(frame_, WM_COMMAND, kCmdSave, 0);
  Pump();
  EXPECT_EQ(view::GetAppState()->saveSucceeded, 1);
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(SamePixels(ShownInWindow(picture), wanted));
}

// A failed export leaves the picture changed and not saved, also when its error was
// shown already (a progress window's list), so that the error box is not shown again.
TEST_F(SaveShownTest, AFailedSaveCountsAsNotSavedWhereverItsErrorWasShown) {
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  RotateTo("90");
  fs::remove(picture);
  fs::create_directory(picture);  // the written file cannot take its place
  for (int16_t shownAlready : {0, 1}) {
    SCOPED_TRACE(shownAlready);
    view::GetAppState()->errorsSuppressed = shownAlready;
    SendMessage(frame_, WM_COMMAND, kCmdSave, 0);
    Pump();
    EXPECT_EQ(view::GetAppState()->saveSucceeded, 0);
    EXPECT_TRUE(ViewOf(window)->flags[0] & view::kViewModified);
  }
  view::GetAppState()->errorsSuppressed = 0;
}

int& ReplaceAnswer() {
  static int answer = IDNO;
  return answer;
}

// Save As onto a file that exists asks "Replace file?" in a box: No keeps the file and
// the dialog, Yes writes it.
TEST_F(SaveShownTest, SaveAsAsksBeforeItReplacesAFile) {
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "OWNOTIFY", "ON"), kOk);
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const std::string other = WriteBandedBmp(home_ / "other.bmp", 8, 8);
  const auto before = fs::file_size(other);
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  CropDrag(window, 10, 8, 60, 40);
  const MessageBoxResponder previous = SetMessageBoxResponder(
      [](const MessageBoxCall&) -> int { return ReplaceAnswer(); });
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    ReplaceAnswer() = answer;
    ResetRecordedMessageBoxes();
    testkit::DialogScript script;
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kFileDlgName, other);
      testkit::PressButton(dialog, IDOK);
      // No leaves the dialog open for another name.
      if (ReplaceAnswer() == IDNO) testkit::PressButton(dialog, IDCANCEL);
    });
    SendMessage(frame_, WM_COMMAND, kCmdSaveAs, 0);
    Pump();
    ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
    EXPECT_NE(RecordedMessageBoxes()[0].text.find("already exists"), std::string::npos);
    EXPECT_EQ(RecordedMessageBoxes()[0].type & 0x0F, unsigned{MB_YESNO});
    EXPECT_EQ(fs::file_size(other) != before, answer == IDYES);
    EXPECT_EQ(view::GetAppState()->saveSucceeded, answer == IDYES ? 1 : 0);
  }
  SetMessageBoxResponder(previous);
}

}  // namespace
}  // namespace krpls::app
