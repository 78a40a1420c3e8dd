// The Import item's file dialog, asked for by another process: headless (in this process)
// and in the program under a real X server (Xvfb), where krpls-dde asks for it. Both
// show the same pixels, the client's caption in the title. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/app/scene_grab.h"
#include "tests/interop/dde_frame_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

namespace krpls::interop {
namespace {

constexpr char kImport[] = "Import(WMF,TIF,Pick a picture,OUT)";

// The program under the server with home as its home, once its DDE socket is there: its
// process id (-1 when it never served) and, in *environment, what its clients need.
int StartServingUnderX(const testkit::Xvfb& server, const fs::path& home,
                       std::vector<std::string>* environment) {
  // It starts from the same settings as the frame here, which gives way to it.
  if (IsWindow(view::Frame().frameWindow)) DestroyWindow(view::Frame().frameWindow);
  *environment = testkit::ProgramEnvironmentUnderX(server, home.string());
  const int pid = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls"}, *environment);
  for (int tries = 0; pid > 0 && tries < 100; ++tries) {
    if (fs::exists(home / "run" / "krelbo" / DdeSocketName("Krelbo"))) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (pid > 0) (void)testkit::WaitTool(pid, 0);
  return -1;
}

TEST_F(DdeServer, ImportDialogFromAnotherProcessUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  RECT dialogRect{};
  std::string headless;
  std::string caption;
  {
    testkit::DialogScript script;
    script.Then([&](HWND dialog) {
      GetWindowRect(dialog, &dialogRect);
      headless = app::CutOut(app::ComposedBytes(), dialogRect);
    });
    EXPECT_EQ(Request(kImport), "cancel ");
    ASSERT_FALSE(script.Captions().empty());
    caption = script.Captions()[0];
  }
  EXPECT_EQ(caption, "Pick a picture");
  ASSERT_FALSE(headless.empty());
  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  std::vector<std::string> environment;
  const int pid = StartServingUnderX(server, home_, &environment);
  ASSERT_GT(pid, 0) << "the program never served";
  const int client =
      testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls-dde", kImport}, environment);
  ASSERT_GT(client, 0);
  const std::string shown =
      app::GrabWhenEqual(server, (home_ / "grab.pnm").string(), dialogRect, headless);
  EXPECT_TRUE(shown == headless) << "the dialog under X differs from the headless one";
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(client, 10000);
  (void)testkit::WaitTool(pid, 10000);
}

// A client that gives up on the Import dialog leaves the server to the next one.
TEST_F(DdeServer, AClientThatTimesOutLeavesNoDialogBehindUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  std::vector<std::string> environment;
  const int pid = StartServingUnderX(server, home_, &environment);
  ASSERT_GT(pid, 0) << "the program never served";
  const std::string dde = std::string(KRPLS_BIN_DIR) + "/krpls-dde";
  const int impatient = testkit::StartTool({dde, "--timeout", "2", kImport}, environment);
  ASSERT_GT(impatient, 0);
  EXPECT_EQ(testkit::WaitTool(impatient, 20000), 1);
  // The next client, with the program's sockets.
  std::vector<std::string> next{"env"};
  for (const std::string& entry : environment)
    if (entry.find('=') != std::string::npos) next.push_back(entry);
  next.insert(next.end(), {dde, "--timeout", "5", "Browser(x)"});
  std::string served;
  for (int tries = 0; tries < 50 && served != "x\n"; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)testkit::RunTool(next, &served);
  }
  EXPECT_EQ(served, "x\n");
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
}

}  // namespace
}  // namespace krpls::interop
