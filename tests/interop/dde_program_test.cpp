// The program's DDE server driven from other processes: krpls runs headless in the
// background, krpls-dde and the client class talk to it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dde_client.h"
#include "tests/kit/filter_kit.h"

namespace krpls {
namespace {

using platform::DdeClient;
namespace fs = std::filesystem;

// The client tool from the build's program directory. Dde starts it anew for each call, so each of
// those conversations comes from a separate process.
std::string DdeTool() {
  return std::string(KRPLS_BIN_DIR) + "/krpls-dde";
}

// The program with its own settings directory, without a display; -1 when it did not
// start serving in time.
int StartServer(const testkit::TempDir& home) {
  const int pid = testkit::StartTool(
      {testkit::ProgramPath()}, {"KRPLS_HOME=" + home.Dir(), "KRPLS_BACKEND=headless", "DISPLAY"});
  if (pid < 0) return -1;
  // Starting the process doesn't mean that it serves yet, so a connection is tried every 50 ms for
  // up to 30 seconds. The steady clock keeps the limit right if the system time changes.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    // A new client for each try; it goes out of scope at once, so no probe stays around after the
    // server has answered.
    DdeClient probe;
    if (probe.Connect("Krelbo", "System")) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)testkit::WaitTool(pid, 0);
  return -1;
}

// Returns what the tool printed; its exit status is stored only if the caller passes a pointer.
std::string Dde(const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv{DdeTool()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  const int result = testkit::RunTool(argv, &output);
  if (status) *status = result;
  return output;
}

TEST(DdeProgram, OtherProcessesConvertAndClose) {
  testkit::TempDir home("krpls_ddeprog_");
  // The sample is copied into the test's directory, so the conversions read and write only there.
  fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", home.Path("A.PCX"));
  const int pid = StartServer(home);
  ASSERT_GT(pid, 0);

  int status = -1;
  EXPECT_EQ(Dde({"Convert(" + home.Path("A.PCX") + "," + home.Path("A.TIF") + ")"}, &status),
            "0\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(home.Path("A.TIF")));
  // Names beyond ASCII, inside code page 1252 and outside it, name their files as sent.
  for (const std::string name : {"Bild-\xC3\xBC", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xE5\x86\x99"}) {
    // The second name's literal is split before its "d" because a hex escape takes in all hex
    // digits that follow it; unsplit, \xB3d would be one escape.
    SCOPED_TRACE(name);
    fs::copy_file(home.Path("A.PCX"), home.Path(name + ".pcx"));
    EXPECT_EQ(Dde({"Convert(" + home.Path(name + ".pcx") + "," + home.Path(name + ".tif") + ")"}),
              "0\n");
    EXPECT_TRUE(fs::exists(home.Path(name + ".tif")));
  }
  // Two items in one call print one line each, in the order given.
  EXPECT_EQ(Dde({"--topic", "System", "Formats", "Topics"}),
            "TEXT\nSystem\tExecute\tPoke\tRequest\tAdvise\n");
  EXPECT_EQ(Dde({"--wild"}),
            "Krelbo System\nKrelbo Execute\nKrelbo Poke\nKrelbo Request\nKrelbo Advise\n");
  // The empty first argument leaves the service open, so only the topic narrows the answer.
  EXPECT_EQ(Dde({"--wild", "", "Request"}), "Krelbo Request\n");
  (void)Dde({"--context", "0,0,850,0,0", "SourceFormatsList"}, &status);
  // The same item is asked for under two contexts, and only the exit status is compared: 3 for
  // this one, 0 for the next.
  EXPECT_EQ(status, 3);
  (void)Dde({"--context", "0,49,1004,7,0", "SourceFormatsList"}, &status);
  EXPECT_EQ(status, 0);

  // Must come last, since it ends the server that the calls above talk to.
  EXPECT_EQ(Dde({"Close"}), "0\n");
  EXPECT_EQ(testkit::WaitTool(pid, 30000), 0);
  // A normal close writes the settings, the counterpart of the fault test, where this file must be
  // absent.
  EXPECT_TRUE(fs::exists(home.Path("krpls.set")));
}

TEST(DdeProgram, AFaultTellsTheRegisteredClient) {
  testkit::TempDir home("krpls_ddefault_");
  const int pid = StartServer(home);
  ASSERT_GT(pid, 0);
  DdeClient client;
  ASSERT_TRUE(client.Connect("Krelbo", "Request"));
  // The number given here comes back as the notice's window, checked below as 77, which shows that
  // the notice went to the registered handler. The client stays connected while the server faults.
  EXPECT_EQ(client.Request("RegisterHandler(77)"), "1");
  ASSERT_EQ(::kill(pid, SIGSEGV), 0);
  ASSERT_TRUE(client.WaitForNotice(20000));
  ASSERT_EQ(client.notices().size(), 1u);
  EXPECT_EQ(client.notices()[0].message, 2022u);
  EXPECT_EQ(client.notices()[0].wParam, 13u);
  EXPECT_EQ(client.notices()[0].window, 77u);
  // Death by a signal is reported as 128 plus its number, here 128 + 11 = 139. The server thus
  // sends its notice and still ends by the signal, not with a normal exit.
  EXPECT_EQ(testkit::WaitTool(pid, 30000), 128 + SIGSEGV);
  // A program in an unknown state writes no settings.
  EXPECT_FALSE(fs::exists(home.Path("krpls.set")));
}

}  // namespace
}  // namespace krpls
