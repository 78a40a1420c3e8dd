/*
 * Checks how copies of the program settle, through a Unix socket in a private directory, which one
 * is first, and how a later one hands over its words. ClaimFirstInstance gives the first copy a
 * listener, SendToRunningInstance connects to it, and AcceptHandedOverWords takes the words from
 * it. ReleaseInstance ends the claim and removes the socket file. The tests play both sides within
 * one process, each below a directory of its own.
 */
#include "platform/instance_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirs.h"

namespace krpls::platform {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class InstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("krpls_sock_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Only base_ is created; dir_ itself is left for the code under test to make. The trailing
    // slash lets tests append "instance.sock" directly.
    dir_ = (base_ / "krelbo").string() + "/";
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
  std::string dir_;
};

TEST_F(InstanceSocket, TheDirectoryFollowsTheRuntimeDirectory) {
  setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  EXPECT_EQ(InstanceSocketDirectory(), base_.string() + "/krelbo/");
  // Without the variable the directory falls under the shared temp directory, where the user id in
  // its name keeps users apart.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceSocketDirectory(),
            SystemTempDirectory() + "/krelbo-" + std::to_string(getuid()) + "/");
}

TEST_F(InstanceSocket, AnUnsafeDirectoryIsRefused) {
  std::string why;
  ASSERT_TRUE(PrepareInstanceDirectory(dir_, &why)) << why;
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const std::string other = (base_ / "other").string();
  fs::create_directory(other);
  struct Case {
    const char* label;
    // These paths have no trailing slash: with one, the system would resolve the symbolic link and
    // look at its target instead.
    std::string path;
    std::function<void()> make;
  } cases[] = {
      {"open to others", (base_ / "wide").string(),
       [&] { fs::create_directory(base_ / "wide"); ::chmod((base_ / "wide").c_str(), 0755); }},
      {"a symbolic link", (base_ / "link").string(),
       [&] {
         ::chmod(other.c_str(), 0700);
         // The target has mode 0700 and the right owner, so the link is the only ground for
         // refusal.
         fs::create_directory_symlink(other, base_ / "link");
       }},
      {"a file", (base_ / "file").string(), [&] { (void)::creat((base_ / "file").c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    c.make();
    // Cleared so that a reason left by the previous case cannot pass for this one's.
    why.clear();
    EXPECT_FALSE(PrepareInstanceDirectory(c.path, &why)) << c.label;
    EXPECT_FALSE(why.empty()) << c.label;
    EXPECT_EQ(ClaimFirstInstance(c.path).role, InstanceRole::kFailed) << c.label;
  }
  // Another owner (only root can make one).
  if (getuid() == 0) {
    const std::string foreign = (base_ / "foreign").string();
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    // The mode is already 0700, so only the changed owner can cause the refusal.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PrepareInstanceDirectory(foreign, &why));
  }
}

TEST_F(InstanceSocket, OneCopyIsFirstAndTheOthersHandOver) {
  InstanceClaim first = ClaimFirstInstance(dir_);
  ASSERT_EQ(first.role, InstanceRole::kFirst) << first.why;
  InstanceClaim second = ClaimFirstInstance(dir_);
  EXPECT_EQ(second.role, InstanceRole::kRunning);

  // A word with blanks and an empty word show that the boundaries between words survive the trip.
  const Words sent{"krpls", "a name with blanks.pcx", "", "+K=V"};
  bool taken = false;
  // Sending runs on its own thread so that this one can accept meanwhile. The loop below tries up
  // to 200 times, 10 ms apart, about two seconds.
  std::thread sender([&] { taken = SendToRunningInstance(dir_, sent); });
  Words received;
  for (int i = 0; i < 200 && !AcceptHandedOverWords(first.listener, &received); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The join comes before taken is read, as the other thread writes that plain bool.
  sender.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(AcceptHandedOverWords(first.listener, &received));  // nothing more waits

  ReleaseInstance(first, dir_);
  EXPECT_FALSE(fs::exists(dir_ + "instance.sock"));
  EXPECT_FALSE(SendToRunningInstance(dir_, sent));
}

TEST_F(InstanceSocket, AStaleSocketIsReplaced) {
  std::string why;
  ASSERT_TRUE(PrepareInstanceDirectory(dir_, &why));
  // A socket file left by a copy that ended without removing it.
  const std::string path = dir_ + "instance.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the file and closing the descriptor does not remove it. Nothing listens behind
  // it, so the claim must come out as first, not as running.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));

  InstanceClaim claim = ClaimFirstInstance(dir_);
  EXPECT_EQ(claim.role, InstanceRole::kFirst) << claim.why;
  ReleaseInstance(claim, dir_);
}

TEST_F(InstanceSocket, ABadSenderIsDropped) {
  InstanceClaim first = ClaimFirstInstance(dir_);
  ASSERT_EQ(first.role, InstanceRole::kFirst);
  // A count beyond any command line, then nothing.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir_ + "instance.sock").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Read low byte first, this is 0x7FFFFFFF, or 2147483647 words.
  const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(::write(fd, huge, sizeof huge), 4);
  // Filled beforehand, so the check for empty proves that a failed call clears it. The sender's
  // descriptor is still open during the call, so the drop does not depend on its hanging up.
  Words received{"left"};
  EXPECT_FALSE(AcceptHandedOverWords(first.listener, &received));
  EXPECT_TRUE(received.empty());
  ::close(fd);
  ReleaseInstance(first, dir_);
}

}  // namespace
}  // namespace krpls::platform
