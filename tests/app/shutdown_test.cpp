#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/shutdown.h"

#include "app/frame_files.h"
#include "platform/headless.h"
#include "tests/app/image_window_fixture.h"

namespace krpls::app {
namespace {

std::deque<int>& Answers() {
  static std::deque<int> answers;
  return answers;
}
int Answer(const MessageBoxCall&) {
  if (Answers().empty()) return IDCANCEL;
  const int a = Answers().front();
  Answers().pop_front();
  return a;
}

class ShutdownTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    Answers().clear();
    previous_ = SetMessageBoxResponder(Answer);
    ResetRecordedMessageBoxes();
  }
  void TearDown() override {
    SetMessageBoxResponder(previous_);
    ImageWindowTest::TearDown();
  }
  // Two images, both changed.
  void OpenTwoModified() {
    for (const char* name : {"a.pcx", "b.pcx"}) {
      HWND window = Open(Sample(name));
      ASSERT_NE(window, kNoWindow);
      ViewOf(window)->flags[0] |= view::kViewModified;
    }
    ResetRecordedMessageBoxes();
  }
  MessageBoxResponder previous_ = nullptr;
};

TEST_F(ShutdownTest, CancelOnTheSecondQuestionKeepsBothImages) {
  OpenTwoModified();
  Answers() = {IDNO, IDCANCEL};
  EXPECT_EQ(SendMessage(frame_, WM_CLOSE, 0, 0), 0);
  Pump();
  ASSERT_TRUE(IsWindow(frame_));
  const auto& boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            (home_ / "a.pcx").string() + " has been changed.\nSave file before closing?");
  EXPECT_EQ(boxes[1].text,
            (home_ / "b.pcx").string() + " has been changed.\nSave file before closing?");
  EXPECT_EQ(boxes[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(MdiChildren(view::Frame().mdiClientWindow).size(), 2u);
  // The answered No counts: the first is no longer modified, the second still is.
  std::vector<HWND> children = MdiChildren(view::Frame().mdiClientWindow);
  EXPECT_FALSE(ViewOf(children[0])->flags[0] & view::kViewModified);
  EXPECT_TRUE(ViewOf(children[1])->flags[0] & view::kViewModified);
  // No to both closes the program.
  Answers() = {IDNO};
  ResetRecordedMessageBoxes();
  SendMessage(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_FALSE(IsWindow(frame_));
}

// With nobody to answer a box (no display, no responder), closing a changed picture
// leaves its file as it was: the question's default Yes would write over it unasked.
TEST_F(ShutdownTest, WithNobodyToAnswerAChangedPictureIsNotWrittenOver) {
  OpenTwoModified();
  auto bytes = [this] {
    std::ifstream in(home_ / "a.pcx", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  SetMessageBoxResponder(nullptr);
  EXPECT_EQ(SendMessage(frame_, WM_CLOSE, 0, 0), 0);
  Pump();
  EXPECT_FALSE(IsWindow(frame_));
  EXPECT_TRUE(bytes() == before);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

// Save writes the active image: Yes for a window that is not active saves that window's
// image, not the active one's.
TEST_F(ShutdownTest, YesSavesTheImageItWasAskedAbout) {
  OpenTwoModified();
  for (const char* name : {"a.pcx", "b.pcx"}) {
    fs::last_write_time(home_ / name, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  const auto before = fs::last_write_time(home_ / "b.pcx");
  Answers() = {IDYES, IDCANCEL};
  EXPECT_EQ(SendMessage(frame_, WM_CLOSE, 0, 0), 0);
  EXPECT_GT(fs::last_write_time(home_ / "a.pcx"), before);
  EXPECT_EQ(fs::last_write_time(home_ / "b.pcx"), before);
  EXPECT_TRUE(IsWindow(frame_));
}

// Close, Close All and the window's own close of a changed picture ask first: Yes
// saves, No discards, Cancel keeps everything open.
TEST_F(ShutdownTest, EveryCloseOfAChangedPictureAsksFirst) {
  struct Way {
    const char* label;
    std::function<void(HWND window)> close;
  } ways[] = {
      {"Close", [this](HWND) { SendMessage(frame_, WM_COMMAND, kCmdClose, 0); }},
      {"Close All", [this](HWND) { SendMessage(frame_, WM_COMMAND, kCmdCloseAll, 0); }},
      {"the window's close", [](HWND window) { SendMessage(window, WM_CLOSE, 0, 0); }},
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const Way& way : ways) {
    for (int answer : {IDYES, IDNO, IDCANCEL}) {
      SCOPED_TRACE(std::string(way.label) + " answered " + std::to_string(answer));
      const fs::path path = home_ / "a.pcx";
      fs::remove(path);
      HWND window = Open(Sample("a.pcx"));
      ASSERT_NE(window, kNoWindow);
      ViewOf(window)->flags[0] |= view::kViewModified;
      fs::last_write_time(path, old);
      ResetRecordedMessageBoxes();
      Answers() = {answer};
      way.close(window);
      Pump();
      ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
      EXPECT_EQ(RecordedMessageBoxes()[0].text,
                path.string() + " has been changed.\nSave file before closing?");
      EXPECT_EQ(IsWindow(window), answer == IDCANCEL);
      EXPECT_EQ(fs::last_write_time(path) != old, answer == IDYES);
      Answers() = {IDNO};
      if (IsWindow(window)) SendMessage(frame_, WM_COMMAND, kCmdCloseAll, 0);
      Pump();
      ASSERT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
    }
  }
}

TEST_F(ShutdownTest, AFailedSaveStopsTheClose) {
  HWND window = Open(Sample("a.pcx"));
  ASSERT_NE(window, kNoWindow);
  ViewOf(window)->flags[0] |= view::kViewModified;
  fs::remove(home_ / "a.pcx");
  fs::create_directory(home_ / "a.pcx");  // Save cannot replace it
  for (uint16_t command : {kCmdClose, kCmdCloseAll}) {
    Answers() = {IDYES};
    SendMessage(frame_, WM_COMMAND, command, 0);
    Pump();
    EXPECT_TRUE(IsWindow(window)) << command;
  }
  Answers() = {IDYES};
  SendMessage(frame_, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(IsWindow(frame_));
  EXPECT_TRUE(IsWindow(window));
}

// The window manager's close, File > Exit and Exit's key run the close, which asks about
// every changed picture; the program ends with status 0.
TEST_F(ShutdownTest, ExitAsksAboutEveryChangedPictureAndEndsWithStatusZero) {
  OpenTwoModified();
  Answers() = {IDCANCEL};
  InjectCloseRequest(frame_);
  EXPECT_EQ(Pump(), -1);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  Answers() = {IDNO, IDCANCEL};
  SendMessage(frame_, WM_COMMAND, kCmdExit, 0);
  EXPECT_EQ(Pump(), -1);
  EXPECT_TRUE(IsWindow(frame_));
  EXPECT_EQ(RecordedMessageBoxes().size(), 3u);
  Answers() = {IDNO};
  SetFocus(frame_);
  InjectKeyStroke('X', true, false, false);
  EXPECT_EQ(Pump(), 0);
  EXPECT_FALSE(IsWindow(frame_));
  EXPECT_EQ(RecordedMessageBoxes().size(), 4u);
}

// A frame closed while minimised (a capture minimises it) stores its normal place, so
// the next start shows a window.
TEST_F(ShutdownTest, AMinimisedFrameClosesWithItsNormalPlace) {
  MoveWindow(frame_, 20, 30, 600, 400, true);
  Pump();
  ShowWindow(frame_, SW_MINIMIZE);
  Pump();
  ASSERT_TRUE(IsIconic(frame_));
  SendMessage(frame_, WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindow(frame_));
  std::ifstream stored(home_ / "krpls.set");
  const std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("WINDOWSIZE"), std::string::npos) << text;
  EXPECT_NE(text.find("XWIDTH=600"), std::string::npos) << text;
}

TEST_F(ShutdownTest, TheEndOfTheSessionAsksAndCancelRefuses) {
  OpenTwoModified();
  Answers() = {IDCANCEL};
  EXPECT_EQ(SendMessage(frame_, WM_QUERYENDSESSION, 0, 0), 0);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  Answers() = {IDNO, IDNO};
  EXPECT_EQ(SendMessage(frame_, WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_TRUE(IsWindow(frame_));
}

TEST_F(ShutdownTest, AFailedSaveKeepsTheWindow) {
  HWND window = Open(Sample("a.pcx"));
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  v->flags[0] |= view::kViewModified;
  fs::remove(home_ / "a.pcx");
  fs::create_directory(home_ / "a.pcx");  // Save cannot replace it
  Answers() = {IDYES};
  EXPECT_EQ(QuerySaveImageWindow(window, v), 0);
  EXPECT_TRUE(v->flags[0] & view::kViewModified);
  EXPECT_EQ(QuerySaveImageWindow(kNoWindow, v), 1);
}

TEST_F(ShutdownTest, ExitDuringAConversionStopsItAndClosesAfterwards) {
  fs::create_directories(home_ / "in");
  fs::create_directories(home_ / "out");
  fs::copy_file(Sample("a.pcx"), home_ / "in" / "a.pcx");
  PostMessage(frame_, WM_CLOSE, 0, 0);
  CommandLineOutcome outcome = RunFrameCommandWords(
      frame_, {"krpls", (home_ / "in" / "a.pcx").string(), (home_ / "out" / "a.bmp").string()});
  EXPECT_EQ(outcome.lastResult, kErrUserAbort);
  EXPECT_TRUE(IsWindow(frame_));  // the conversion ended before the frame went
  EXPECT_FALSE(fs::exists(home_ / "out" / "a.bmp"));
  Pump();
  EXPECT_FALSE(IsWindow(frame_));
}

}  // namespace
}  // namespace krpls::app
