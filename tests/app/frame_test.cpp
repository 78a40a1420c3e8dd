/*
 * Runs the frame on the headless backend and checks how it starts from its settings, handles keys
 * and faults, paints its status line and closes. FrameTest gives each test its own folder through
 * KRPLS_HOME; a test writes krpls.set there first, because Start reads it, makes the window and
 * runs the waiting messages. Results are then read from state shared by the whole process: the
 * frame, the application state, and the recorded boxes, beeps and hook calls. A test that starts
 * several frames must have the window gone and call EndFrame before the next Start. Time passes
 * only as the test clock is advanced.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/frame.h"
#include "core/setfile.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "interop/capture_hook.h"
#include "platform/headless.h"
#include "platform/speaker.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;
namespace fs = std::filesystem;

// Shared with RecordCommand, which is installed as a plain function and has no fixture to write
// to. SetUp empties it for each test.
std::vector<uint16_t>& Commands() {
  static std::vector<uint16_t> commands;
  return commands;
}
// Collects the commands the frame hands on. Those it carries out itself do not arrive here, so an
// empty list shows that the frame dealt with them.
void RecordCommand(HWND, uint16_t command, LPARAM) {
  Commands().push_back(command);
}

// Reads in binary, so the \r\n line ends compare as written. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A frame on the headless backend with its own settings directory.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folders.
    home_ = fs::temp_directory_path() /
            ("krpls_frame_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A death test's child works in its parent's folder, which the parent looks at and
    // removes: the child ends by its signal, before any TearDown.
    if (const char* parent = std::getenv("KRPLS_HOME"); parent && testkit::InheritsTestFolders())
      home_ = fs::path(parent).parent_path();
    // Clears what an earlier run left. In a death test's child this empties the parent's folder,
    // so whatever is found there afterwards was written by that child.
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The value ends in a slash, which the parent_path call above relies on: for /tmp/a/ it yields
    // /tmp/a, the folder itself and not the one above it.
    setenv("KRPLS_HOME", (home_.string() + "/").c_str(), 1);
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetResourceTables(resources::FrameResourceTables());
    SetMessageBoxLog(nullptr);
    // From here time stands still until a test calls AdvanceTestClock, which makes blinking and
    // timers repeatable.
    UseTestClock(true);
    ResetRecordedMessageBoxes();
    ResetRecordedBeeps();
    interop::ResetRecordedCaptureHookCalls();
    Commands().clear();
    SetFrameCommandHandler(RecordCommand);
  }
  void TearDown() override {
    // Many tests close the window themselves, so it is destroyed only if it still exists. The
    // window goes first, then the frame's state, and the window layer last.
    if (IsWindow(view::Frame().frameWindow)) DestroyWindow(view::Frame().frameWindow);
    EndFrame();
    CloseWindowLayer();
    SetFrameCommandHandler(nullptr);
    SetMessageBoxLog(stderr);
    unsetenv("KRPLS_HOME");
    unsetenv("KRPLS_BACKEND");
    fs::remove_all(home_);
  }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the text is on disk before Start reads it.
  void WriteSettings(const std::string& lines) {
    std::ofstream(home_ / "krpls.set", std::ios::binary) << lines;
  }
  // The first word is the program's name, as on a real command line. Pump runs here too, so the
  // first WM_SIZE is already handled on return; with UNLOAD the window may be closed by then, and
  // the handle is dead.
  HWND Start(std::vector<const char*> args = {"krpls"}, int show = SW_SHOWNORMAL) {
    HWND hwnd = StartFrame(HINSTANCE{1}, args, show);
    Pump();
    return hwnd;
  }
  // The main loop without waiting; the quit code when the loop would end.
  int Pump() { return RunWaitingFrameMessages(); }
  // An empty result can mean a missing file as well as an empty one.
  [[nodiscard]] std::string SavedSettings() const { return ReadText(home_ / "krpls.set"); }
  fs::path home_;
};

TEST(FrameGeometry, PositionsSizesAndStarts) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> keys;
    bool prn;
    // In the first case x = -20 is moved to 0 and the width loses the same 20: 700 - 20 = 680.
    FrameGeometry expected;
    // What XWIDTH holds in the list after the call. The shrunken width is not written back, so 700
    // stays, but a missing width is filled in with the screen's.
    const char* storedWidth;
  } cases[] = {
      {"negative x shrinks the width",
       {{"XPOS", "-20"}, {"XWIDTH", "700"}, {"YHEIGHT", "500"}},
       false,
       {0, 0, 680, 500, 0, StartState::kNormal},
       "700"},
      {"no width: the screen's, stored",
       {{"YHEIGHT", "500"}},
       false,
       {0, 0, kHeadlessScreenWidth, 500, 0, StartState::kNormal},
       "1024"},
      {"MAX in any case",
       {{"XWIDTH", "9"}, {"YHEIGHT", "9"}, {"WINDOWSIZE", "max"}},
       false,
       {0, 0, 9, 9, 0, StartState::kMaximised},
       "9"},
      {"a stored MIN starts as a window",
       {{"XWIDTH", "9"}, {"YHEIGHT", "9"}, {"WINDOWSIZE", "MIN"}},
       false,
       {0, 0, 9, 9, 0, StartState::kNormal},
       "9"},
      {"PRN starts minimised",
       {{"XWIDTH", "9"}, {"YHEIGHT", "9"}, {"WINDOWSIZE", "MAX"}},
       true,
       {0, 0, 9, 9, 0, StartState::kMinimised},
       "9"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh list, because ComputeFrameGeometry can store a width in the one it
    // is given.
    core::TagList* tags = core::CreateTagList();
    for (auto [k, v] : c.keys) (void)core::SetTag(tags, k, v);
    FrameGeometry g = ComputeFrameGeometry(tags, c.prn);
    EXPECT_EQ(g.x, c.expected.x) << c.label;
    EXPECT_EQ(g.width, c.expected.width) << c.label;
    EXPECT_EQ(g.height, c.expected.height) << c.label;
    EXPECT_EQ(g.start, c.expected.start) << c.label;
    EXPECT_STREQ(core::GetTag(tags, "XWIDTH"), c.storedWidth) << c.label;
    (void)core::DestroyTagList(tags);
  }
  // The stored start state replaces an ordinary show command, but a caller that asks for a
  // minimised start without activation keeps it.
  EXPECT_EQ(ResolveShowCommand(SW_SHOWNORMAL, StartState::kMaximised), SW_SHOWMAXIMIZED);
  EXPECT_EQ(ResolveShowCommand(SW_SHOW, StartState::kMinimised), SW_SHOWMINIMIZED);
  EXPECT_EQ(ResolveShowCommand(SW_SHOWMINNOACTIVE, StartState::kMaximised), SW_SHOWMINNOACTIVE);
  TEXTMETRIC tm{};
  tm.tmAveCharWidth = 7;
  tm.tmHeight = 16;
  StatusMetrics m = ComputeStatusMetrics(tm, 6);
  // The average character width times the 6 passed in: 7 * 6 = 42.
  EXPECT_EQ(m.percentWidth, 42);
  EXPECT_EQ(m.cancelWidth, 63);
  EXPECT_EQ(m.statusHeight, 24);
}

TEST_F(FrameTest, StartsWhereTheSettingsSayAndShowsMaximisedOnlyForNormalShow) {
  WriteSettings("XPOS=-20\r\nXWIDTH=700\r\nYHEIGHT=400\r\n");
  HWND hwnd = Start();
  ASSERT_NE(hwnd, kNoWindow);
  RECT r{};
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r, (RECT{0, 0, 680, 400}));
  // The first WM_SIZE put the MDI client above the 24-pixel status bar.
  RECT mdi{};
  GetWindowRect(view::Frame().mdiClientWindow, &mdi);
  // The client starts below the menu bar and ends at 400 - 24 = 376, which is where the status
  // rectangle begins, so the two meet without a gap.
  EXPECT_EQ(mdi, (RECT{0, GetMenuBarHeight(hwnd), 680, 400 - 24}));
  EXPECT_EQ(view::GetAppState()->statusRect, (RECT{0, 376, 680, 400}));
  DestroyWindow(hwnd);
  EndFrame();

  for (int show : {SW_SHOWNORMAL, SW_SHOWMINNOACTIVE}) {
    WriteSettings("WINDOWSIZE=MAX\r\n");
    hwnd = Start({"krpls"}, show);
    // Both rounds have WINDOWSIZE=MAX in the settings; only the show command decides whether it
    // takes effect.
    EXPECT_EQ(IsZoomed(hwnd), show == SW_SHOWNORMAL) << show;
    DestroyWindow(hwnd);
    EndFrame();
  }
}

TEST_F(FrameTest, KeysToTheMdiClientReachTheFrameAndCtrlOOpens) {
  HWND hwnd = Start();
  SetFocus(view::Frame().mdiClientWindow);
  InjectKey('A', true);
  MSG msg{};
  // Takes the key off the queue by hand, so that TranslateFrameMessage can be checked alone,
  // without the main loop.
  ASSERT_TRUE(PeekMessage(&msg, kNoWindow, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, view::Frame().mdiClientWindow);
  // A plain A is no shortcut, so the result is false and the message still has to be dispatched;
  // its target, however, has been changed from the MDI client to the frame.
  EXPECT_FALSE(TranslateFrameMessage(&msg));
  EXPECT_EQ(msg.hwnd, hwnd);
  InjectKey('A', false);
  // The stroke only waits in the queue here. It is handled by the Pump below, once the script that
  // will cancel the dialog is ready.
  InjectKeyStroke('O', true, false, false);
  // Ctrl+O is Open, which the frame runs through its dialog; Esc is Undo, which cancels
  // the operation that runs.
  SetDialogResources(resources::DialogTemplates());
  testkit::DialogScript script;
  script.Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  Pump();
  EXPECT_EQ(script.Captions(), (std::vector<std::string>{"Open"}));
  // The focus is set again so that Esc also starts from the MDI client, whatever the dialog did
  // with it.
  SetFocus(view::Frame().mdiClientWindow);
  view::GetAppState()->busy = 1;
  InjectKeyStroke(VK_ESCAPE, false, false, false);
  Pump();
  EXPECT_EQ(view::GetAppState()->cancelRequested, 1);
  view::GetAppState()->busy = 0;
  // Neither Open nor Undo was passed on to the handler.
  EXPECT_TRUE(Commands().empty());
}

TEST_F(FrameTest, StartUpSettingsChooseWhatIsInstalled) {
  struct Case {
    const char* settings;
    bool faultHandler;
  } cases[] = {{"INTREG=OFF\r\n", false}, {"", true}, {"INTREG=on\r\n", true}};
  for (const Case& c : cases) {
    // CLEARPCL=ON drops the numbered PCLLF keys at start, with one digit or two, and leaves PCLX,
    // which only shares the first letters.
    WriteSettings(std::string(c.settings) + "CLEARPCL=ON\r\nPCLLF1=a\r\nPCLLF22=b\r\nPCLX=c\r\n");
    struct sigaction before {};
    // With a null new action this only reads the handler in force, to compare with the one after
    // Start.
    sigaction(SIGSEGV, nullptr, &before);
    HWND hwnd = Start();
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    EXPECT_EQ(current.sa_handler != before.sa_handler, c.faultHandler) << c.settings;
    EXPECT_EQ(view::GetAppState()->faultHandler, c.faultHandler) << c.settings;
    core::TagList* settings = view::Frame().settingsTags;
    EXPECT_EQ(core::GetTag(settings, "PCLLF1"), nullptr);
    EXPECT_EQ(core::GetTag(settings, "PCLLF22"), nullptr);
    EXPECT_STREQ(core::GetTag(settings, "PCLX"), "c");
    EXPECT_NE(engine::GetDocumentList(), nullptr);
    EXPECT_NE(view::GetViewList(), nullptr);
    EXPECT_NE(engine::GetHostServices().findViewOfDocument, nullptr);
    DestroyWindow(hwnd);
    sigaction(SIGSEGV, nullptr, &current);
    // The old handler is back as soon as the window is destroyed, before EndFrame; the document
    // and view lists last until EndFrame.
    EXPECT_EQ(current.sa_handler, before.sa_handler);
    EndFrame();
    EXPECT_EQ(engine::GetDocumentList(), nullptr);
    EXPECT_EQ(view::GetViewList(), nullptr);
  }
  // The record covers the frames of all the cases, as only SetUp resets it. The size is asserted
  // first because the entries are read by index.
  const auto& calls = interop::RecordedCaptureHookCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].call, interop::CaptureHookCall::kSetHotkey);
  EXPECT_EQ(calls[1].call, interop::CaptureHookCall::kInstall);
  EXPECT_NE(calls[1].window, kNoWindow);
  EXPECT_EQ(calls[2].call, interop::CaptureHookCall::kRemove);
}

TEST_F(FrameTest, ClosingStoresTheGeometryAndWritesTheSettings) {
  WriteSettings("XPOS=5\r\nYPOS=6\r\nXWIDTH=300\r\nYHEIGHT=200\r\n");
  HWND hwnd = Start();
  // The frame is maximised before it closes, yet XPOS and XWIDTH must keep 5 and 300: the
  // maximised state is saved apart from the normal place and size.
  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  // Posted, not sent, so the close happens inside Pump, whose return value is then the quit code.
  PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(Pump(), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  std::string saved = SavedSettings();
  EXPECT_NE(saved.find("WINDOWSIZE=MAX\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("XPOS=5\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("XWIDTH=300\r\n"), std::string::npos) << saved;
}

TEST_F(FrameTest, ASignalClosesTheFrameInOrder) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // Without this the file saved in the previous round could satisfy the check for this signal.
    fs::remove(home_ / "krpls.set");
    HWND hwnd = Start();
    // The process must survive the signal; the frame is closed afterwards, by the messages Pump
    // runs.
    raise(signal);
    EXPECT_EQ(Pump(), 0) << signal;
    EXPECT_FALSE(IsWindow(hwnd)) << signal;
    // No width was set, so the start stored the headless screen's 1024 and the close wrote it out.
    // That the key is there shows that the settings were saved.
    EXPECT_NE(SavedSettings().find("XWIDTH=1024\r\n"), std::string::npos) << signal;
    EndFrame();
  }
}

TEST_F(FrameTest, SettingsAreNotWrittenWhenTheyMustNotBe) {
  // A krpls.set that is there but does not load stays as it is.
  struct Case {
    const char* label;
    std::string bytes;  // a directory when empty
  } cases[] = {{"not a regular file", ""},
               {"no settings in it", "garbage without an equals sign\r\n"}};
  for (const Case& c : cases) {
    if (c.bytes.empty()) {
      fs::create_directory(home_ / "krpls.set");
    } else {
      WriteSettings(c.bytes);
    }
    HWND hwnd = Start();
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(Pump(), 0) << c.label;
    if (c.bytes.empty()) {
      EXPECT_TRUE(fs::is_directory(home_ / "krpls.set")) << c.label;
    } else {
      EXPECT_EQ(SavedSettings(), c.bytes) << c.label;
    }
    EndFrame();
    // Works for both the directory and the plain file, so the next case starts with neither.
    fs::remove_all(home_ / "krpls.set");
  }

  // A command line ending in UNLOAD closes the frame and, like a batch, keeps the file.
  WriteSettings("XWIDTH=300\r\n");
  HWND hwnd = Start({"krpls", "picture.pcx", "UNLOAD"});
  // Already closed when Start returns, since Start runs the waiting messages itself.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(SavedSettings(), "XWIDTH=300\r\n");
}

TEST_F(FrameTest, AFailedSettingsWriteIsReported) {
  HWND hwnd = Start();
  // Changed only after the start, so loading is unaffected. The folder gone does not exist, so the
  // file cannot be created there.
  view::Frame().settingsPath = (home_ / "gone" / "krpls.set").string();
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  // A failed write shows in the quit code, 1 in place of the usual 0, as well as in the message
  // box.
  EXPECT_EQ(Pump(), 1);
  ASSERT_FALSE(RecordedMessageBoxes().empty());
  EXPECT_NE(RecordedMessageBoxes().back().text.find("Cannot write the settings file"),
            std::string::npos);
}

TEST_F(FrameTest, FaultsStopTheOperationAndMemoryClosesTheFrame) {
  HWND hwnd = Start();
  view::AppState* app = view::GetAppState();
  // With busy at 0 the call reports 0; with busy at 1 it reports 1, leaves -234 as the last result
  // and clears the flag, while the window stays open.
  EXPECT_EQ(AbortRunningOperation(), 0);  // nothing runs
  app->busy = 1;
  EXPECT_EQ(AbortRunningOperation(), 1);
  EXPECT_EQ(app->lastResult, -234);
  EXPECT_EQ(app->busy, 0);
  EXPECT_TRUE(IsWindow(hwnd));

  ReportOutOfMemory();
  EXPECT_EQ(RecordedBeeps().size(), 19u);
  EXPECT_EQ(RecordedBeeps().front().frequency, 100);
  EXPECT_EQ(RecordedBeeps().back().frequency, 2000);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].text, "Out of memory.");
  EXPECT_EQ(RecordedMessageBoxes()[0].caption, "Krelbo");
  // Checked before Pump: the report closes the window itself. The settings are still written on
  // this way out, unlike after a fatal signal.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(Pump(), 0);
  EXPECT_TRUE(fs::exists(home_ / "krpls.set"));
}

// The runtime and program folders the test kit made for this run.
std::string FoldersOfThisRun() {
  // A variable that is not set counts as empty, and the line break keeps the two paths apart, so
  // parent and child can compare one string.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* program = std::getenv("KRPLS_DATADIR");
  return std::string(runtime ? runtime : "") + "\n" + (program ? program : "");
}

TEST_F(FrameTest, AFatalSignalEndsWithoutWritingSettings) {
  // In this style the child starts the test program afresh and runs this test from its SetUp on,
  // instead of going on from a fork in the middle.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    // The child must both print the line on stderr and die of that very signal; a handler that
    // printed and then exited with a code would fail here.
    EXPECT_EXIT(
        {
          Start();
          std::ofstream(home_ / "started") << FoldersOfThisRun();
          raise(signal);
        },
        ::testing::KilledBySignal(signal), "krpls: fatal signal " + std::to_string(signal));
    // The child ran in this folder and the test kit's (it leaves none of its own
    // behind), so the settings file it did not write would be here.
    EXPECT_EQ(ReadText(home_ / "started"), FoldersOfThisRun()) << signal;
    EXPECT_FALSE(fs::exists(home_ / "krpls.set")) << signal;
  }
}

TEST_F(FrameTest, TheStatusHighlightBlinksTwiceAndEndsPlain) {
  struct Case {
    const char* settings;
    uint32_t highlighted;  // a pixel of the highlight left of the text
  } cases[] = {{"", 0x3F3F3Fu}, {"STATUS=red\r\n", 0xFF0000u}};
  for (const Case& c : cases) {
    WriteSettings(c.settings);
    HWND hwnd = Start();
    view::AppState* app = view::GetAppState();
    // The pointer is taken once and read after each repaint, so it has to stay valid while the
    // window lives.
    const Surface* surface = WindowSurface(hwnd);
    int x = app->statusRect.left + 8;
    int y = app->statusRect.top + 6;
    EXPECT_EQ(surface->At(x, y), 0xC0C0C0u) << c.settings;
    app->statusHighlight = 1;
    std::vector<uint32_t> seen;
    // The pixel is read before the clock moves on, so the first sample is at 0 seconds. It is lit
    // at 1 and 3 seconds and plain at 0, 2, 4 and 5: two blinks, then rest.
    for (int second = 0; second < 6; ++second) {
      SendMessage(hwnd, WM_TIMER, kFrameTimer, 0);
      Pump();
      seen.push_back(surface->At(x, y));
      AdvanceTestClock(1000);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xC0C0C0u, c.highlighted, 0xC0C0C0u, c.highlighted,
                                           0xC0C0C0u, 0xC0C0C0u}))
        << c.settings;
    // The frame clears the flag itself once the blinking is over; the test set it only once.
    EXPECT_EQ(app->statusHighlight, 0);
    DestroyWindow(hwnd);
    EndFrame();
  }
}

TEST_F(FrameTest, FrameAndStatusLineMatchTheReference) {
  WriteSettings("XWIDTH=400\r\nYHEIGHT=120\r\n");
  HWND hwnd = Start();
  AdvanceTestClock(100);
  Pump();
  std::string pam = WindowPam(hwnd);
  // With the variable set, the picture just drawn is also written to the path it names. The
  // comparison below still runs against the stored reference.
  if (const char* out = std::getenv("KRPLS_WRITE_FRAME_REFERENCE")) std::ofstream(out, std::ios::binary) << pam;
  std::string reference = ReadText(fs::path(KRPLS_TEST_DATA) / "app" / "frame_reference.pam");
  // Compared inside EXPECT_TRUE so that a difference prints this short message and not two whole
  // pictures as bytes. A reference that cannot be read is empty and fails too.
  EXPECT_TRUE(pam == reference) << "frame differs from app/frame_reference.pam";
}

}  // namespace
}  // namespace krpls::app
