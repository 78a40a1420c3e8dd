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
  // The program under X starts from the same settings as the frame here.
  if (IsWindow(view::Frame().frameWindow)) DestroyWindow(view::Frame().frameWindow);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment =
      testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int pid = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls"}, environment);
  ASSERT_GT(pid, 0);
  int client = -1;
  for (int tries = 0; tries < 100 && client < 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(home_ / "run" / "krelbo" / DdeSocketName("Krelbo")))
      client =
          testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls-dde", kImport}, environment);
  }
  ASSERT_GT(client, 0) << "the program never served";
  const std::string shown =
      app::GrabWhenEqual(server, (home_ / "grab.pnm").string(), dialogRect, headless);
  EXPECT_TRUE(shown == headless) << "the dialog under X differs from the headless one";
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(client, 10000);
  (void)testkit::WaitTool(pid, 10000);
}

}  // namespace
}  // namespace krpls::interop
