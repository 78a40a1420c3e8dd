// The frame under a real X server (Xvfb) asks before it acts, as a person meets it with
// the keyboard and mouse (xdotool): a turned picture closed by the window manager's close
// (WM_DELETE_WINDOW) or by Ctrl+C shows the save question, which looks as the headless box
// does, and its No, Yes and Cancel keep, write or leave the picture; a truncated JPEG opened
// shows a box naming the file; Print with no printer named shows how to name one; File >
// Exit ends the program with status 0. Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_edit.h"
#include "app/frame_files.h"
#include "app/print_command.h"
#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/xlib.h"
#include "tests/kit/xvfb.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

// The rotation dialog turns by a quarter, clockwise, as the person chooses it under X.
int AnswerQuarterTurn(HWND, uint16_t) {
  view::View* v = view::GetActiveView();
  if (!v) return 0;
  (void)core::SetTag(v->destination->tags, "~~~ROT", "90");
  return 1;
}

MessageBoxCall& Asked() {
  static MessageBoxCall call;
  return call;
}

class FrameAsksScene : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    if (HasFailure()) return;
    picture_ = home_ / "x.bmp";
    original_ = testkit::ReadFileText(WriteBandedBmp(home_ / "bands.bmp", kSampleWidth, kSampleHeight));
  }
  // A fresh copy of the picture where the program opens it.
  void PutPicture() { std::ofstream(picture_, std::ios::binary | std::ios::trunc) << original_; }

  // The save question as the headless frame shows it over the turned window: its
  // place on the screen, its pixels and the centres of its Yes, No and Cancel buttons.
  void HeadlessQuestion() {
    PutPicture();
    HWND window = Open(picture_.string());
    ASSERT_NE(window, kNoWindow);
    Pump();
    const EditDialogRunner old = SetEditDialogRunner(AnswerQuarterTurn);
    SendMessage(frame_, WM_COMMAND, kCmdRotate, 0);
    Pump();
    SetEditDialogRunner(old);
    const MessageBoxResponder previous = SetMessageBoxResponder([](const MessageBoxCall& call) -> int {
      Asked() = call;
      return IDCANCEL;
    });
    Asked() = MessageBoxCall{};
    SendMessage(frame_, WM_COMMAND, kCmdClose, 0);
    Pump();
    SetMessageBoxResponder(previous);
    ASSERT_NE(Asked().text.find("x.bmp"), std::string::npos) << Asked().text;
    HWND box = CreateMessageBoxDialog(Asked().owner, Asked().text.c_str(), Asked().caption.c_str(),
                                      Asked().type);
    ASSERT_NE(box, kNoWindow);
    PumpWaitingMessages();
    GetWindowRect(box, &box_);
    // The buttons stand in the client area, inside the box's caption and frame.
    POINT client{0, 0};
    ClientToScreen(box, &client);
    for (int id : {IDYES, IDNO, IDCANCEL}) {
      RECT r{};
      GetWindowRect(GetDlgItem(box, id), &r);
      buttons_[id] = POINT{client.x + (r.left + r.right) / 2, client.y + (r.top + r.bottom) / 2};
    }
    boxPixels_ = CutOut(ComposedBytes(), box_);
    DestroyWindow(box);
    Pump();
    GetWindowRect(frame_, &frameRect_);
    // The picture a quarter turn by the engine, as Yes must write it.
    const std::string turned = (home_ / "turned.bmp").string();
    (void)RunFrameCommandWords(frame_, {"krpls", "+BMPROT=90", (home_ / "bands.bmp").string(), turned});
    Pump();
    turnedRows_ = ShownInWindow(turned);
    ASSERT_FALSE(turnedRows_.empty());
    fs::remove(home_ / "krpls.set");  // the program under X starts from no choices
  }

  // The box that `act` makes the headless frame show (answered OK), as its pixels; its
  // place is kept in box_, the frame's in frameRect_. The program under X then starts
  // from no choices.
  std::string HeadlessBoxOf(const std::function<void()>& act) {
    const MessageBoxResponder previous =
        SetMessageBoxResponder([](const MessageBoxCall& call) -> int {
          Asked() = call;
          return IDOK;
        });
    Asked() = MessageBoxCall{};
    act();
    Pump();
    SetMessageBoxResponder(previous);
    HWND box = CreateMessageBoxDialog(Asked().owner, Asked().text.c_str(), Asked().caption.c_str(),
                                      Asked().type);
    EXPECT_NE(box, kNoWindow);
    if (box == kNoWindow) return {};
    PumpWaitingMessages();
    GetWindowRect(box, &box_);
    std::string pixels = CutOut(ComposedBytes(), box_);
    DestroyWindow(box);
    Pump();
    GetWindowRect(frame_, &frameRect_);
    fs::remove(home_ / "krpls.set");
    return pixels;
  }
  // The same box shows under X as headless, and Enter closes it.
  void ExpectTheBoxUnderX(const std::string& headless) {
    ASSERT_TRUE(WaitForWindow(Asked().caption)) << "no box showed";
    EXPECT_TRUE(GrabWhenEqual(*server_, (home_ / "grab.ppm").string(), box_, headless) == headless)
        << "the box under X differs from the headless one";
    EXPECT_EQ(Xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(WaitForWindow(Asked().caption, false)) << "Enter did not close the box";
  }

  // The server lives until TearDown, which closes the connections to it first.
  void StartServer() {
    server_ = std::make_unique<testkit::Xvfb>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
  }
  int Xdotool(std::vector<std::string> words) { return testkit::RunXdotool(*server_, std::move(words)); }
  // Waits about ten seconds for a shown window titled title, painted: its dialog runs
  // and takes keys (or for its going).
  bool WaitForWindow(const std::string& title, bool shown = true) {
    unsigned long window = 0;
    if (!testkit::WaitUntil([&] { return ((window = testkit::FindShownWindow(display_, title)) != 0) == shown; }))
      return false;
    return !shown || testkit::WaitForPaint(display_, window);
  }
  // krpls under X with args, the pointer resting on its frame.
  void Start(const std::vector<std::string>& args) {
    display_ = testkit::StartFrameUnderX(*server_, home_.string(), args, &pid_);
    ASSERT_GT(pid_, 0);
    ASSERT_NE(display_, nullptr) << "the frame never showed";
    const std::vector<unsigned long> shown = testkit::TopLevelWindows(display_, true);
    ASSERT_FALSE(shown.empty());
    frameWindow_ = shown.front();
    EXPECT_EQ(Xdotool({"mousemove", "--sync", std::to_string(frameRect_.left + 200),
                       std::to_string(frameRect_.top + 200)}),
              0);
  }
  // Edit > Rotate by its key: 90 typed into the dialog, Enter.
  void TurnUnderX() {
    EXPECT_EQ(Xdotool({"key", "ctrl+r"}), 0);
    ASSERT_TRUE(WaitForWindow("Rotation Options")) << "the rotation dialog never showed";
    EXPECT_EQ(Xdotool({"key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}), 0);
    EXPECT_EQ(Xdotool({"type", "90"}), 0);
    EXPECT_EQ(Xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(WaitForWindow("Rotation Options", false)) << "the rotation dialog stayed";
  }
  // The window manager's close: WM_DELETE_WINDOW to the frame.
  void DeleteFrameWindow() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = frameWindow_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, frameWindow_, False, NoEventMask, &event);
    XFlush(display_);
  }
  void Click(POINT at) {
    EXPECT_EQ(Xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)}), 0);
    EXPECT_EQ(Xdotool({"click", "1"}), 0);
  }
  // The program's exit status within ten seconds (-1 when it did not end).
  int Ended() {
    const int status = testkit::WaitTool(pid_, 10000);
    pid_ = -1;
    return status;
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)testkit::WaitTool(pid_, 5000);
    }
    if (keeper_) XCloseDisplay(keeper_);
    server_.reset();
    ImageWindowTest::TearDown();
  }

  fs::path picture_;
  std::string original_, boxPixels_;
  std::vector<std::vector<uint32_t>> turnedRows_;
  RECT box_{}, frameRect_{};
  POINT buttons_[8]{};
  std::unique_ptr<testkit::Xvfb> server_;
  Display* display_ = nullptr;
  Display* keeper_ = nullptr;
  Window frameWindow_ = 0;
  int pid_ = -1;
};

// Closed by the window manager: No keeps the file and ends the program, Yes writes the
// turned picture and ends it, Cancel keeps the frame; Ctrl+C asks the same, and File >
// Exit ends the program with status 0.
TEST_F(FrameAsksScene, ATurnedPictureClosedAsksAndTheAnswerIsKept) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  HeadlessQuestion();
  ASSERT_FALSE(HasFatalFailure());
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  testkit::Xvfb& server = *server_;
  // Held for the whole test: the server resets when its last client goes.
  keeper_ = XOpenDisplay(server.display().c_str());
  ASSERT_NE(keeper_, nullptr);
  const std::string scratch = (home_ / "grab.ppm").string();
  const std::string caption = Asked().caption;
  struct Case {
    const char* label;
    int button;
  };
  for (const Case& c : {Case{"No", IDNO}, Case{"Yes", IDYES}, Case{"Cancel", IDCANCEL}}) {
    SCOPED_TRACE(c.label);
    PutPicture();
    Start({picture_.string()});
    ASSERT_FALSE(HasFatalFailure());
    TurnUnderX();
    ASSERT_FALSE(HasFatalFailure());
    DeleteFrameWindow();
    ASSERT_TRUE(WaitForWindow(caption)) << "the save question never showed";
    if (c.button == IDNO) {
      EXPECT_TRUE(GrabWhenEqual(server, scratch, box_, boxPixels_) == boxPixels_)
          << "the box under X differs from the headless one";
    }
    Click(buttons_[c.button]);
    ASSERT_TRUE(WaitForWindow(caption, false)) << "the box stayed after " << c.label;
    if (c.button == IDCANCEL) break;
    EXPECT_EQ(Ended(), 0);
    if (c.button == IDNO) {
      EXPECT_TRUE(testkit::ReadFileText(picture_.string()) == original_);
    } else {  // what Yes wrote shows as the engine's quarter turn does
      EXPECT_TRUE(SamePixels(ShownInWindow(picture_.string()), turnedRows_));
    }
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  // After Cancel the frame and its picture stay, unsaved: once it asks again below, for
  // File > Close by its key, the frame has done all that Cancel did.
  EXPECT_TRUE(testkit::FindShownWindow(display_, caption) == 0);
  EXPECT_EQ(testkit::TopLevelWindows(display_, true).size(), 1u);
  // File > Close by its key asks the same; No (its mnemonic) closes the picture.
  EXPECT_EQ(Xdotool({"key", "ctrl+c"}), 0);
  const bool askedAgain = WaitForWindow(caption);
  int status = 0;
  EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the program ended on Cancel";
  EXPECT_TRUE(testkit::ReadFileText(picture_.string()) == original_);
  ASSERT_TRUE(askedAgain) << "Ctrl+C did not ask";
  EXPECT_TRUE(GrabWhenEqual(server, scratch, box_, boxPixels_) == boxPixels_)
      << "the box of Ctrl+C differs from the headless one";
  EXPECT_EQ(Xdotool({"key", "n"}), 0);
  ASSERT_TRUE(WaitForWindow(caption, false)) << "No did not close the box";
  EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "Close ended the program";
  EXPECT_TRUE(testkit::ReadFileText(picture_.string()) == original_);
  // File > Exit from the menu, by its keys.
  EXPECT_EQ(Xdotool({"key", "alt+f"}), 0);
  EXPECT_EQ(testkit::WaitForShownWindows(display_, 2, true), 2u) << "the File menu never showed";
  EXPECT_EQ(Xdotool({"key", "x"}), 0);
  EXPECT_EQ(Ended(), 0) << "File > Exit";
}

// A truncated JPEG opened from the command line shows a box naming the file, as the
// headless frame shows it; OK leaves the frame.
TEST_F(FrameAsksScene, ATruncatedJpegShowsABoxNamingTheFile) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string whole =
      testkit::ReadFileText(std::string(KRPLS_TEST_DATA) + "/corpus/reader_fuzz_JPG/restart.jpg");
  ASSERT_GT(whole.size(), 1000u);
  const std::string cut = (home_ / "cut.jpg").string();
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const std::string headless =
      HeadlessBoxOf([&] { (void)RunFrameCommandWords(frame_, {"krpls", cut}); });
  ASSERT_NE(Asked().text.find("cut.jpg"), std::string::npos) << "asked: " << Asked().text;
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  Start({cut});
  ASSERT_FALSE(HasFatalFailure());
  ExpectTheBoxUnderX(headless);
}

// Print by its key with no printer named in win.ini shows the box that says how to name
// one, as the headless frame shows it; Enter leaves the frame and prints nothing.
TEST_F(FrameAsksScene, PrintWithoutAPrinterShowsHowToSetOneUp) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  ASSERT_TRUE(WriteProfileString("windows", "device", nullptr));
  PutPicture();
  ASSERT_NE(Open(picture_.string()), kNoWindow);
  Pump();
  const std::string headless =
      HeadlessBoxOf([&] { SendMessage(frame_, WM_COMMAND, kCmdPrint, 0); });
  ASSERT_NE(Asked().text.find("win.ini"), std::string::npos) << "asked: " << Asked().text;
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  Start({picture_.string()});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Xdotool({"key", "ctrl+p"}), 0);
  ExpectTheBoxUnderX(headless);
  int status = 0;
  EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the program ended";
}

#else

TEST(FrameAsksSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
