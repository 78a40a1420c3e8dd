/*
 * Runs command lines through the frame in this process, on the headless backend, and judges them
 * by the files written, the status line and the recorded message boxes. Each test has its own home
 * folder; the base fixture opens the window layer before the frame starts and closes it after the
 * frame has ended. Posted messages wait until a test pumps them or a running conversion handles
 * them, and several tests depend on that order. One derived fixture adds an instance socket and
 * copies of the program run as processes. Another calls the progress function directly, with a
 * clock and a percentage that the test sets.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame.h"
#include "app/frame_command_line.h"
#include "app/progress.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/reopen.h"
#include "platform/headless.h"
#include "platform/instance_socket.h"
#include "platform/win.h"
#include "raster/raster_stage.h"
#include "resources/string_table.h"
#include "resources/ui_tables.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"
#include "view/app_state.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Read as binary so that conversions can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A window standing for a DDE client: the percentages it is sent, with the status text
// of that moment.
struct DdeRecord {
  std::vector<int> percents;
  Words statusTexts;
};
// A window procedure gets no pointer to the test, so the record is a static reached from both. It
// outlives a test, which is why SetUp empties it.
DdeRecord& Dde() {
  static DdeRecord record;
  return record;
}
LRESULT DdeProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == kMsgDdePercent) {
    Dde().percents.push_back(static_cast<int>(wParam));
    // The text is taken at the moment of the message, since the status line changes as the
    // conversion goes on. Without an application state a percentage is recorded with no text, so
    // the two lists need not be equally long.
    if (view::AppState* app = view::GetAppState()) Dde().statusTexts.push_back(app->statusText);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Shared by both clocks below and not reset between tests; a test that needs a known time sets it
// first.
uint32_t testTicks = 0;
uint32_t TestTicks() {
  return testTicks;
}
// Every call a refresh.
uint32_t SteppingTicks() {
  return testTicks += kProgressRefreshTicks + 1;
}

// The frame on the headless backend with the conversion services of the program.
class FrameCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and the test's name keep test programs that run at the same time out of each
    // other's folders.
    home_ = fs::temp_directory_path() / ("krpls_fcl_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(home_);
    fs::create_directories(home_ / "in");
    fs::create_directories(home_ / "out");
    setenv("KRPLS_HOME", (home_.string() + "/").c_str(), 1);
    setenv("KRPLS_BACKEND", "headless", 1);
    testkit::UseProgramSearchPath();
    // A failure here skips the test body, but TearDown still runs, so it has to cope with a frame
    // that never started.
    ASSERT_TRUE(OpenWindowLayer());
    SetResourceTables(resources::FrameResourceTables());
    SetMessageBoxLog(nullptr);
    UseTestClock(true);
    ResetRecordedMessageBoxes();
    raster::InstallPlanServices();
    engine::InstallDestinationReopen();
    SetProgressClock(nullptr);
    Dde() = {};
    WNDCLASS wc{};
    wc.lpfnWndProc = DdeProc;
    wc.lpszClassName = "DdeClient";
    RegisterClass(wc);
  }
  void TearDown() override {
    // The frame goes before the window layer it stands on. The check covers tests that never
    // started a frame or whose frame has already gone.
    if (IsWindow(view::Frame().frameWindow)) DestroyWindow(view::Frame().frameWindow);
    EndFrame();
    UnregisterClass("DdeClient", HINSTANCE{});
    CloseWindowLayer();
    SetProgressClock(nullptr);
    SetMessageBoxLog(stderr);
    unsetenv("KRPLS_HOME");
    unsetenv("KRPLS_BACKEND");
    fs::remove_all(home_);
  }
  // Starts the frame with no words but the program's name, and handles the messages left by the
  // start so that they do not mix with those of the test.
  HWND Start() {
    HWND hwnd = StartFrame(HINSTANCE{1}, std::vector<const char*>{"krpls"}, SW_SHOWNORMAL);
    Pump();
    return hwnd;
  }
  int Pump() { return RunWaitingFrameMessages(); }
  // Copies the same picture whatever name is asked for, so the name matters just for matching
  // patterns. The copy throws when the target exists: a test can use a name once.
  std::string Sample(const char* name) {
    fs::path path = home_ / "in" / name;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", path);
    return path.string();
  }
  std::string In(const char* name) const { return (home_ / "in" / name).string(); }
  std::string Out(const char* name) const { return (home_ / "out" / name).string(); }
  static view::AppState& App() { return *view::GetAppState(); }
  // A directory is listed in no fixed order, so the names are sorted, by byte value: "ONE.TIF"
  // comes before "two.TIF". A temporary file left behind would show up here too.
  Words OutFiles() const {
    Words names;
    for (const auto& entry : fs::directory_iterator(home_ / "out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path home_;
};

TEST_F(FrameCommandLine, ConvertsAPatternAsTheBatchDoes) {
  HWND frame = Start();
  ASSERT_NE(frame, kNoWindow);
  Sample("ONE.PCX");
  Sample("two.pcx");
  HWND dde =
      CreateWindow("DdeClient", "", 0, 0, 0, 10, 10, kNoWindow, HMENU{}, HINSTANCE{1}, nullptr);
  App().ddeHandlerWindow = dde;
  // The conversions are short; with a clock that passes the refresh interval at each reading,
  // percentages are reported even so.
  SetProgressClock(SteppingTicks);

  CommandLineOutcome outcome = RunFrameCommandWords(frame, {"krpls", In("*.PCX"), Out("*.TIF")});
  EXPECT_EQ(outcome.exitStatus, kExitConverted);
  EXPECT_EQ(outcome.converted, 2);
  // The pattern "*.PCX" also matched "two.pcx", so case does not count in matching. The base name
  // keeps its own case and the ending comes from the destination pattern.
  EXPECT_EQ(OutFiles(), (Words{"ONE.TIF", "two.TIF"}));
  EXPECT_EQ(App().pathPreset, 0);
  // The percentages reached the DDE window, with the operation's text in the status line.
  ASSERT_FALSE(Dde().percents.empty());
  EXPECT_GT(*std::max_element(Dde().percents.begin(), Dde().percents.end()), 0);
  // A search that may match at position 0 alone is a test for a prefix: the text may go on after
  // the file's name.
  EXPECT_EQ(Dde().statusTexts.front().rfind("Converting " + In("ONE.PCX"), 0), 0u)
      << Dde().statusTexts.front();
  // The return to idle is checked after a pump, so that messages left by the conversion have been
  // handled.
  Pump();
  EXPECT_EQ(App().busy, 0);
  EXPECT_EQ(App().statusText, resources::LoadText(kStrIdle));

  // The batch writes the same bytes.
  HeadlessCommandLineHost batch(view::Frame().settingsTags, nullptr, stderr);
  const std::string batchOut = (home_ / "batch.tif").string();
  const std::string source = In("ONE.PCX");
  std::vector<const char*> argv{"krpls", source.c_str(), batchOut.c_str()};
  ASSERT_EQ(RunCommandLine(argv, view::Frame().settingsTags, batch).exitStatus, kExitConverted);
  EXPECT_EQ(ReadText(batchOut), ReadText(Out("ONE.TIF")));
  // Two files that could not be read would compare equal as empty strings; this rules that out.
  EXPECT_FALSE(ReadText(batchOut).empty());
}

TEST_F(FrameCommandLine, FailuresGoToTheStatusLine) {
  HWND frame = Start();
  // A source that matches nothing.
  CommandLineOutcome outcome = RunFrameCommandWords(frame, {"krpls", In("*.XYZ"), Out("*.TIF")});
  EXPECT_EQ(outcome.lastResult, kErrFileNotFound);
  EXPECT_EQ(App().statusText, "Cannot find file " + In("*.XYZ") + ".");
  EXPECT_EQ(App().statusMode, view::kStatusErrorKept);

  // A settings file that cannot be read is answered No: nothing else happens.
  Sample("a.pcx");
  outcome = RunFrameCommandWords(frame, {"krpls", "-" + In("NONE"), In("a.pcx"), Out("a.bmp")});
  EXPECT_EQ(outcome.lastResult, kAnswerNo);
  // The count covers the whole test so far: the pattern without a match above went to the status
  // line and showed no box.
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].answer, static_cast<int>(IDNO));
  // The source a.pcx exists and reads, so the missing output shows that the words after the
  // settings file were not acted on.
  EXPECT_TRUE(OutFiles().empty());

  // A file that does not read: its error in the status line, the next file converts.
  std::ofstream(In("bad.pcx"), std::ios::binary) << std::string(16, 'A');
  // The pattern takes in both the bad file and a.pcx from the step before. One failure is enough
  // for the failed status, though the other file is written.
  outcome = RunFrameCommandWords(frame, {"krpls", In("*.pcx"), Out("*.bmp")});
  EXPECT_EQ(outcome.exitStatus, kExitFileFailed);
  EXPECT_EQ(OutFiles(), Words{"a.bmp"});
}

TEST_F(FrameCommandLine, ACancelEndsTheBatchWithoutFiles) {
  HWND frame = Start();
  Sample("a.pcx");
  Sample("b.pcx");
  // Posted before the run, the cancel waits in the queue until the conversion handles messages, so
  // it arrives while the first file is in work.
  PostMessage(frame, kMsgCancel, 0, 0);
  CommandLineOutcome outcome = RunFrameCommandWords(frame, {"krpls", In("*.pcx"), Out("*.bmp")});
  EXPECT_EQ(outcome.lastResult, kErrUserAbort);
  EXPECT_EQ(outcome.exitStatus, kExitCancelled);
  // Two files match, but a single one is counted: the batch stopped at the first and did not go on
  // to the second.
  EXPECT_EQ(outcome.converted + outcome.failed, 1);
  EXPECT_TRUE(OutFiles().empty());  // no destination, no temp file beside it
}

TEST_F(FrameCommandLine, UnloadEndsTheProgramWithTheStatusOfItsCommandLine) {
  Sample("good.pcx");
  std::ofstream(In("bad.pcx"), std::ios::binary) << std::string(16, 'A');
  struct Case {
    const char* source;
    int status;
  } cases[] = {{"good.pcx", kExitConverted}, {"bad.pcx", kExitFileFailed}};
  for (const Case& c : cases) {
    const std::string source = In(c.source);
    const std::string dest = Out("x.bmp");
    // The array holds pointers into source and dest, so both strings must live until WinMain
    // returns.
    std::vector<const char*> argv{"krpls", source.c_str(), dest.c_str(), "UNLOAD"};
    EXPECT_EQ(WinMain(HINSTANCE{1}, HINSTANCE{}, argv, SW_SHOWNORMAL), c.status) << c.source;
    // Ends the frame's state between the passes, so the second WinMain does not start on what the
    // first left.
    EndFrame();
    EXPECT_FALSE(fs::exists(home_ / "krpls.set")) << c.source;
  }
}

TEST_F(FrameCommandLine, HandedOverWordsRunAsTheyCame) {
  HWND frame = Start();
  // 1035's text is cut at blanks: two names and a blank give three entries.
  Sample("a.pcx");
  Sample("b.pcx");
  const std::string line = In("a.pcx") + " " + Out("*.bmp");
  SendMessage(frame, kMsgHandOffCommandLine, 0, reinterpret_cast<LPARAM>(line.c_str()));
  MSG posted{};
  // Looks without removing, so the message is still queued for the pump below, which runs the
  // words.
  ASSERT_TRUE(PeekMessage(&posted, frame, kMsgRunCommandWords, kMsgRunCommandWords, PM_NOREMOVE));
  EXPECT_EQ(posted.wParam, 3u);
  Pump();
  EXPECT_EQ(OutFiles(), Words{"a.bmp"});

  // A copy in this process posts its vector (1034): a name with a blank stays one entry.
  Sample("with blank.pcx");
  const std::string source = In("with blank.pcx");
  const std::string dest = Out("*.tif");
  HandOffToRunningCopy(std::vector<const char*>{"krpls", source.c_str(), dest.c_str()});
  Pump();
  // The folder still holds the output of the first hand-over, so both names are expected.
  EXPECT_EQ(OutFiles(), (Words{"a.bmp", "with blank.tif"}));
}

// --- Second copies ---

class SecondCopy : public FrameCommandLine {
 protected:
  void SetUp() override {
    FrameCommandLine::SetUp();
    fs::create_directories(home_ / "run");
    if (const char* previous = getenv("XDG_RUNTIME_DIR")) runtimeBefore_ = previous;
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    // Asked for after the variable is set, so that the socket belongs to the test's own runtime
    // folder.
    socketDir_ = platform::InstanceSocketDirectory();
  }
  void TearDown() override {
    // The frame stops listening before the claim that owns the listener is released. Both calls
    // also run for a test that claimed nothing.
    SetHandOffListener(-1);
    platform::ReleaseInstance(claim_, socketDir_);
    // The program's own runtime folder comes back: later tests must not share the
    // machine's per-user one with other test programs.
    if (runtimeBefore_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", runtimeBefore_.c_str(), 1);
    }
    FrameCommandLine::TearDown();
  }
  // The environment of a copy started by the test: this run directory and settings
  // directory, on the headless backend or without any display.
  std::vector<std::string> Environment(bool headless) const {
    return {"XDG_RUNTIME_DIR=" + (home_ / "run").string(), "KRPLS_HOME=" + home_.string() + "/",
            headless ? "KRPLS_BACKEND=headless" : "KRPLS_BACKEND", "DISPLAY"};
  }
  std::string socketDir_;
  std::string runtimeBefore_;
  platform::InstanceClaim claim_;
};

TEST_F(SecondCopy, HandsItsWordsToTheFirstAndEndsAtOnce) {
  HWND frame = Start();
  claim_ = platform::ClaimFirstInstance(socketDir_);
  ASSERT_EQ(claim_.role, platform::InstanceRole::kFirst) << claim_.why;
  SetHandOffListener(claim_.listener);

  const std::string name = In("with blank.pcx");
  // This copy gets neither the headless backend nor a display, so ending with status 0 shows that
  // it handed over without needing a window.
  int pid = testkit::StartTool({testkit::ProgramPath(), name}, Environment(false));
  ASSERT_GT(pid, 0);
  MSG posted{};
  // Polls for up to 500 times 10 ms, about five seconds, because the copy is a separate process.
  // The message is removed, not dispatched, so the frame does not run the words.
  for (int i = 0; i < 500; ++i) {
    TakeHandedOverCommandLines(frame);
    if (PeekMessage(&posted, frame, kMsgRunCommandWords, kMsgRunCommandWords, PM_REMOVE)) break;
    usleep(10000);
  }
  EXPECT_EQ(testkit::WaitTool(pid, 5000), 0);
  ASSERT_EQ(posted.message, kMsgRunCommandWords);
  // The message carries a heap vector that its receiver owns. Having taken the message out of the
  // queue, the test must free it.
  std::unique_ptr<Words> words(reinterpret_cast<Words*>(posted.lParam));
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[1], name);

  // A file destination never hands over: the copy converts and gives its own status.
  Sample("a.pcx");
  std::ofstream(In("bad.pcx"), std::ios::binary) << std::string(16, 'A');
  testkit::TempDir settings("krpls_fcl_set_");
  EXPECT_EQ(testkit::RunProgram(settings, {In("a.pcx"), Out("a.bmp")}), kExitConverted);
  EXPECT_EQ(testkit::RunProgram(settings, {In("bad.pcx"), Out("bad.bmp")}), kExitFileFailed);
  EXPECT_EQ(OutFiles(), Words{"a.bmp"});
  TakeHandedOverCommandLines(frame);
  // Whatever had come in on the socket would have been posted by the call above; an empty queue
  // shows that neither conversion was handed over.
  EXPECT_FALSE(PeekMessage(&posted, frame, kMsgRunCommandWords, kMsgRunCommandWords, PM_REMOVE));
}

TEST_F(SecondCopy, TwoCopiesStartedTogetherLeaveOneFirstCopy) {
  int a = testkit::StartTool({testkit::ProgramPath()}, Environment(true));
  int b = testkit::StartTool({testkit::ProgramPath()}, Environment(true));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // The second ends by itself once it has handed over, however slowly the two start;
  // the first runs until it is stopped.
  int ended = -1, status = 0;
  // Up to 30 seconds in steps of 10 ms. Once one copy is reaped, the other is not waited for, so
  // status stays that of the copy that ended.
  for (int waited = 0; waited < 30000 && ended < 0; waited += 10) {
    for (int pid : {a, b}) {
      if (ended < 0 && ::waitpid(pid, &status, WNOHANG) == pid) ended = pid;
    }
    if (ended < 0) ::usleep(10000);
  }
  ASSERT_GT(ended, 0) << "neither copy ended";
  const int first = ended == a ? b : a;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // With WNOHANG, waitpid gives 0 for a child that is still running.
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first copy ended too";
  (void)testkit::WaitTool(first, 0);
}

// --- The progress function ---

class ProgressCallback : public FrameCommandLine {
 protected:
  void SetUp() override {
    FrameCommandLine::SetUp();
    frame_ = Start();
    ASSERT_NE(frame_, kNoWindow);
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    // The source is given the address of percent_, so a test moves the progress by writing that
    // field before the next call.
    source_ = engine::AddProgressSource(status_, 100, nullptr, &percent_, 1);
    ASSERT_NE(source_, nullptr);
    SetProgressClock(TestTicks);
    testTicks = 1000;
    // Progress in the status line alone; the progress window has tests of its own.
    (void)core::SetTag(view::Frame().settingsTags, "ABORTBUTTON", "OFF");
    App().operationKind = 3;
    App().catalogues.destKind = 1;
    App().queueCount = 0;
  }
  void TearDown() override {
    engine::FreeConversionStatus(status_);
    FrameCommandLine::TearDown();
  }
  int Call() { return ConversionProgressCallback(status_); }

  HWND frame_{};
  engine::ConversionStatus* status_ = nullptr;
  engine::ProgressSource* source_ = nullptr;
  int16_t percent_ = 10;
};

TEST_F(ProgressCallback, RefreshesEveryFourTicksAndAtOnceWhenTheClockGoesBack) {
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(App().busy, 1);
  EXPECT_EQ(App().statusMode, view::kStatusProcessing);
  // Nonzero during the operation although the progress window is turned off; the end of the
  // operation sets it back to 0.
  EXPECT_EQ(view::Frame().progressWindow, 1u);
  EXPECT_EQ(App().lastPercentDrawn, 10.0f);
  // The first call drew 10 at tick 1000. Ticks 1002 and 1004 are 2 and 4 later and draw nothing;
  // 1005 is 5 later and draws 60. Skipped calls do not restart the interval, or 1005 would be just
  // 1 after 1004. Tick 900 lies before the last refresh and draws 70 at once.
  struct Step {
    uint32_t ticks;
    int16_t percent;
    float shown;
  } steps[] = {
      {1002, 40, 10.0f},  // within 4 ticks: nothing changes
      {1004, 50, 10.0f},  // still within
      {1005, 60, 60.0f},  // 5 ticks on
      {900, 70, 70.0f},   // the clock went back
  };
  for (const Step& step : steps) {
    testTicks = step.ticks;
    percent_ = step.percent;
    EXPECT_EQ(Call(), 0);
    EXPECT_EQ(App().lastPercentDrawn, step.shown) << step.ticks;
  }
}

TEST_F(ProgressCallback, ShowsRasterOutputOncePagesAndNotices) {
  engine::ImageHeader page{};
  page.width = 640;
  page.height = 480;
  page.bitsPerPixel = 8;
  // The status now points at a local variable, so the pointer is cleared at the end of the test,
  // before TearDown frees the status.
  status_->page = &page;
  EXPECT_EQ(Call(), 0);
  // The colour count comes from the depth: 8 bits per pixel give 2 to the power of 8, or 256.
  EXPECT_EQ(App().statusText, "Raster Output => 640 W x 480 H x 256 Colors");

  // Shown once: a later refresh leaves another text alone.
  App().statusText = view::Frame().progressText = "other";
  testTicks += 5;
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(App().statusText, "other");

  // The second page gets its caption.
  status_->currentPage = 1;
  testTicks += 5;
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(App().statusText, "Converting page 2...");

  // A notice: its text, and later failures of this operation go to the status line.
  App().errorBoxes = 1;
  // The notice's 2 is the number of its string, the same one loaded for the comparison below.
  ASSERT_EQ(engine::AddConversionNotice(status_, 2, 1), kOk);
  testTicks += 5;
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(App().errorBoxes, 0);
  EXPECT_EQ(App().snapMessageShown, 1);
  EXPECT_EQ(App().statusText, resources::LoadText(2));
  status_->page = nullptr;
}

TEST_F(ProgressCallback, ACancelAnswersUserAbort) {
  EXPECT_EQ(Call(), 0);
  ASSERT_EQ(App().busy, 1);
  SendMessage(frame_, kMsgCancel, 0, 0);
  ASSERT_EQ(App().cancelRequested, 1);
  // The clock has not moved since the first call, so no refresh is due: a cancel is answered
  // without waiting for the interval.
  EXPECT_EQ(Call(), kErrUserAbort);
  // The cancel flag outlasts the aborted call; it is this message that clears it together with
  // busy, ready for the next operation.
  SendMessage(frame_, view::kMsgEndOfOperation, 0, 0);
  EXPECT_EQ(App().busy, 0);
  EXPECT_EQ(App().cancelRequested, 0);
  EXPECT_EQ(view::Frame().progressWindow, 0u);
}

}  // namespace
}  // namespace krpls::app
