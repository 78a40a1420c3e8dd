/*
 * Checks the DDE library's string handles, its service socket and its answers to ill-formed peers,
 * using real local sockets. The fixture gives each test its own runtime directory and one library
 * instance whose callback, Echo, logs the transactions it gets. A client waits for its answers, so
 * Serve runs it on a second thread while the test's thread pumps the message queue. What the
 * client finds goes into captured variables, which are checked after the threads have joined.
 */
#include "platform/dde.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dde_client.h"
#include "platform/instance_socket.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

namespace fs = std::filesystem;

struct Seen {
  std::vector<uint16_t> types;
  std::string lastItem;
};
Seen& Calls() {
  static Seen seen;
  return seen;
}

// Accepts every conversation and answers each request with its item's text.
HDDEDATA Echo(uint16_t type, uint16_t format, HCONV, HSZ, HSZ item, HDDEDATA, uintptr_t,
              uintptr_t) {
  // Logged before any return, so the list also shows the calls that are merely answered with 0.
  Calls().types.push_back(type);
  if (type == XTYP_CONNECT) return 1;
  if (type != XTYP_REQUEST) return 0;
  char text[256];
  (void)DdeQueryString(1, item, text, sizeof text, CP_WINANSI);
  Calls().lastItem = text;
  return DdeCreateDataHandle(1, text, static_cast<uint32_t>(std::strlen(text) + 1), 0, item, format,
                             0);
}

class DdeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing a directory. Clearing
    // it first removes what an earlier process with the same id may have left.
    base_ = fs::temp_directory_path() /
            ("krpls_dde_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
    // The service socket is created below this directory, as krelbo/Krelbo.dde.sock, so the user's
    // real runtime directory stays untouched.
    setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    Calls() = {};
    ASSERT_EQ(DdeInitialize(&instance_, Echo, APPCLASS_STANDARD, 0), DMLERR_NO_ERROR);
    service_ = DdeCreateStringHandle(instance_, "Krelbo", CP_WINANSI);
  }
  void TearDown() override {
    DdeFreeStringHandle(instance_, service_);
    DdeUninitialize(instance_);
    CloseWindowLayer();
    setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    unsetenv("KRPLS_BACKEND");
    fs::remove_all(base_);
  }
  // Runs client on another thread while the queue is served here.
  static void Serve(const std::function<void()>& client) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      client();
      done = true;
    });
    // The limit ends the pumping, not the client: the join below still waits until the client
    // returns.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    MSG msg{};
    while (!done && std::chrono::steady_clock::now() < end) {
      while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After the join the client's results can be read without a lock. The last drain then delivers
    // what its end left in the queue, such as the disconnect.
    thread.join();
    while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  fs::path base_;
  std::string oldRuntime_;
  uint32_t instance_ = 0;
  HSZ service_ = 0;
};

TEST_F(DdeLibrary, StringHandlesAreAtomsWithoutCase) {
  // SetUp has already filled instance_, and initializing the same instance again is refused.
  EXPECT_EQ(DdeInitialize(&instance_, Echo, 0, 0), DMLERR_DLL_USAGE);
  HSZ a = DdeCreateStringHandle(instance_, "Convert", 0);
  HSZ b = DdeCreateStringHandle(instance_, "CONVERT", 0);
  // Both calls return one handle but count as two uses: after the first free the name still
  // resolves, after the second its length is 0.
  EXPECT_EQ(a, b);
  EXPECT_EQ(DdeCmpStringHandles(a, DdeCreateStringHandle(instance_, "Open", 0)), -1);
  char text[4];
  // The result is the full length, 7, although the buffer of 4 takes just "Con" and the
  // terminator.
  EXPECT_EQ(DdeQueryString(instance_, a, text, sizeof text, CP_WINANSI), 7u);
  EXPECT_STREQ(text, "Con");
  EXPECT_TRUE(DdeFreeStringHandle(instance_, a));
  EXPECT_EQ(DdeQueryString(instance_, b, nullptr, 0, CP_WINANSI), 7u);
  EXPECT_TRUE(DdeFreeStringHandle(instance_, b));
  EXPECT_EQ(DdeQueryString(instance_, a, nullptr, 0, CP_WINANSI), 0u);
}

TEST_F(DdeLibrary, TheSocketDirectoryMustBeTheUsersOwn) {
  fs::create_directories(base_ / "krelbo");
  ::chmod((base_ / "krelbo").c_str(), 0755);
  EXPECT_EQ(DdeNameService(instance_, service_, 0, DNS_REGISTER), 0u);
  ::chmod((base_ / "krelbo").c_str(), 0700);
  EXPECT_EQ(DdeNameService(instance_, service_, 0, DNS_REGISTER), 1u);
  EXPECT_TRUE(fs::exists(base_ / "krelbo" / "Krelbo.dde.sock"));
  EXPECT_EQ(DdeNameService(instance_, service_, 0, DNS_UNREGISTER), 1u);
  EXPECT_FALSE(fs::exists(base_ / "krelbo" / "Krelbo.dde.sock"));
}

TEST_F(DdeLibrary, BrokenPeersDoNotReachTheCallback) {
  ASSERT_EQ(DdeNameService(instance_, service_, 0, DNS_REGISTER), 1u);
  const std::string socket = (base_ / "krelbo" / "Krelbo.dde.sock").string();
  // The flags and served start at values that fail their checks, so a client that gives up early
  // cannot pass.
  bool oversizedDropped = false, truncatedDropped = false;
  DdeClient::Answer forged;
  std::optional<std::string> served;
  bool wrongService = true;
  Serve([&] {
    auto closedAfter = [&](const std::string& bytes) {
      int fd = ConnectToOwnSocket(socket);
      // Not getting a connection counts as a failure, or an unreachable server would look like one
      // that dropped the message.
      if (fd < 0) return false;
      (void)SendAllWithin(fd, bytes.data(), bytes.size());
      ::shutdown(fd, SHUT_WR);
      char byte;
      bool closed = ReceiveAllWithin(fd, &byte, 1) == false;
      ::close(fd);
      return closed;
    };
    // Read as a little-endian length, the four bytes announce 2147483647 bytes. The next message
    // announces 64 and delivers one.
    oversizedDropped = closedAfter(std::string("\xFF\xFF\xFF\x7F", 4));
    truncatedDropped = closedAfter(std::string("\x40\x00\x00\x00T", 5));
    DdeClient early;
    wrongService = early.Connect("Other", "Request", nullptr, (base_ / "krelbo").string());
    DdeClient client;
    if (!client.Connect("krelbo", "Request", nullptr, (base_ / "krelbo").string())) return;
    // A client may not pass off a disconnect as a transaction: it is answered with 0 and the
    // conversation goes on, as the request after it shows. The one disconnect in the log comes
    // after that request.
    forged = client.Transact(XTYP_DISCONNECT, "x");
    served = client.Request("caf\xC3\xA9");
  });
  EXPECT_TRUE(oversizedDropped);
  EXPECT_TRUE(truncatedDropped);
  EXPECT_FALSE(wrongService);
  EXPECT_TRUE(forged.answered);
  EXPECT_EQ(forged.value, 0u);
  EXPECT_EQ(served, "caf\xC3\xA9");
  EXPECT_EQ(Calls().lastItem, "caf\xC3\xA9");  // as the client sent it
  // Connect, confirm, the request and the disconnect: nothing else came through.
  EXPECT_EQ(Calls().types, (std::vector<uint16_t>{XTYP_CONNECT, XTYP_CONNECT_CONFIRM, XTYP_REQUEST,
                                                  XTYP_DISCONNECT}));
}

}  // namespace
}  // namespace krpls::platform
