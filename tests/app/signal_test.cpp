// The program stopped by a signal in the middle of a long conversion: every signal that
// asks a program to stop cancels the run the way the Cancel button does, so neither the
// temp file beside the destination nor the swap file in the temp directory stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

extern char** environ;

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using formats::tifftest::TiffBuilder;
using testkit::Bytes;
using testkit::ProgramPath;
using testkit::TempDir;

// Generous: the machine may be loaded; a normal run takes well under a second for each.
constexpr auto kPatience = 60s;

// A white 20000 x 20000 Group 4 page: each row is one vertical-0 code on the white line
// above it, so the file is tiny and the picture large.
Bytes LargeG4Page() {
  constexpr uint32_t kSide = 20000;
  Bytes strip(kSide / 8, 0xFF);
  for (uint8_t b : {0x00, 0x10, 0x01}) strip.push_back(b);  // end of facsimile block
  using namespace formats::tifftest::values;
  return TiffBuilder().Basic(kSide, kSide, 1, 1, kWhiteIsZero, kG4, kSide).Strips({strip}).Build();
}

// An environment variable set for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* saved = std::getenv(name)) saved_ = saved;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

bool HoldsTempFile(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vsk", 0) == 0 || name.rfind("VSK", 0) == 0) return true;
  }
  return false;
}

// The bytes of the temp files of a directory.
uintmax_t TempBytes(const fs::path& dir) {
  uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vsk", 0) == 0 || name.rfind("VSK", 0) == 0) bytes += entry.file_size(error);
  }
  return bytes;
}

// The exit status, or -1 when the program had to be killed or did not exit normally.
int WaitFor(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignalledProgram, CancelsAndLeavesNoTempFiles) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  TempDir home("krpls_signal_home_");
  const Bytes page = LargeG4Page();
  struct Case {
    const char* label;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"SIGHUP", {SIGHUP}},
      {"SIGQUIT", {SIGQUIT}},
      {"SIGPIPE", {SIGPIPE}},
      {"SIGTERM", {SIGTERM}},
      {"two quick SIGINTs", {SIGINT, SIGINT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir work("krpls_signal_");
    TempDir temp("krpls_signal_tmp_");
    const std::string source = work.WriteFile("page.tif", page);
    const std::string destination = work.Path("page.bmp");
    // TEMP comes before TMPDIR when the program picks its temp directory.
    ScopedEnv tempVariable("TEMP", temp.path().string());
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    ScopedEnv settingsHome("KRPLS_HOME", home.path().string());
    // The turn keeps the program busy for a long while after the destination's temp file
    // is made.
    const std::string program = ProgramPath();
    const std::string turn = "+BMPROT=90";
    std::vector<char*> argv;
    for (const std::string& arg : {program, turn, source, destination}) {
      argv.push_back(::strdup(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (char* arg : argv) std::free(arg);

    // The export's probe makes and removes a temp file before the real one, so it is
    // taken as seen once it has appeared, not checked again. The swap file has no name.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool sawTempFile = false;
    while (!sawTempFile && std::chrono::steady_clock::now() < deadline) {
      sawTempFile = HoldsTempFile(work.path());
      if (!sawTempFile) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(sawTempFile) << "the conversion never started";
    for (int signal : c.signals) {
      ASSERT_EQ(::kill(pid, signal), 0);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(WaitFor(pid), kExitCancelled);
    EXPECT_EQ(work.FileCount(), 1u) << "more than the source is left";
    EXPECT_EQ(temp.FileCount(), 0u) << "the swap file is left";
  }
}

// Drawings of a page of many bands, each band re-reading a line 32515 pixels wide or
// 30,000 glyphs: a SIGTERM while the page is drawn ends the run as a cancel, with nothing
// left behind. The line went on for many seconds after the signal when polls came only
// between records.
TEST(SignalledProgram, ACancelEndsALongDrawing) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  TempDir home("krpls_signal_home_");
  for (const char* file : {"wide_line.gem", "huge_font_30000.wmf"}) {
    SCOPED_TRACE(file);
    TempDir work("krpls_signal_");
    TempDir temp("krpls_signal_tmp_");
    const fs::path source = work.path() / file;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / "app" / "hostile" / file, source);
    const int pid = testkit::StartTool(
        {ProgramPath(), "+BMPUNITS=RIR", "+BMPW=30000", "+BMPH=30000", "+BMPDEP=1", source.string(),
         work.Path("out.bmp")},
        {"TEMP=" + temp.path().string(), "TMPDIR=" + temp.path().string(),
         "KRPLS_HOME=" + home.path().string(), "DISPLAY", "KRPLS_BACKEND"});
    ASSERT_GT(pid, 0);
    // The signal comes once bands are drawn (a megabyte of rows is in the destination's
    // temp file), or after two seconds when they are not.
    const auto drawing = std::chrono::steady_clock::now() + 2s;
    while (TempBytes(work.path()) < 1000000 && std::chrono::steady_clock::now() < drawing) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Within a second: a poll comes at every glyph and every band.
    EXPECT_EQ(testkit::WaitTool(pid, 1000), kExitCancelled);
    EXPECT_EQ(work.FileCount(), 1u) << "more than the source is left";
    EXPECT_EQ(temp.FileCount(), 0u) << "the swap file is left";
  }
}

}  // namespace
}  // namespace krpls::app
