/*
 * Decides which process of a user listens on a Unix socket and carries a command line from a later
 * process to that listener. A claim checks the directory, takes a file lock, probes the socket by
 * connecting, and binds it only when nobody answers. The sender then writes a word count and
 * length-prefixed words, and the listener answers with one byte once it has them all. Both ends
 * check the peer's user id before they exchange data, and both hold to the same size limits. A
 * claim that became first has to be released to close its listener and remove the socket file.
 */
#include "platform/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dirs.h"

namespace krpls::platform {
namespace {

constexpr char kSocketName[] = "instance.sock";
// A vector larger than this is not a command line.
constexpr uint32_t kMaxWords = 4096;
// Checked by sender and receiver alike; the receiver tests it before it allocates, so a length
// prefix can cost at most 64 KiB.
constexpr uint32_t kMaxWordBytes = 64 * 1024;
constexpr int kIoTimeoutMs = 2000;
// The receiver's one-byte answer, sent only after the last word has arrived.
constexpr char kTaken = 'K';

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// False when the path doesn't fit. The test is >= because one byte must stay for the terminating
// zero, which the memset has already put there.
bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

// Every byte within the time, or false.
bool WaitFor(int fd, short events, int timeoutMs = kIoTimeoutMs) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The time left of one transfer's allowance; a peer that trickles its bytes cannot hold
// the program longer than that.
class Deadline {
 public:
  Deadline() : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs)) {}
  [[nodiscard]] int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait for ever"; at 0 it still looks
    // once and returns.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  const Deadline deadline;
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, deadline.LeftMs())) return false;
    ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
    // Neither error ends the transfer: the loop polls again with whatever time the deadline has
    // left.
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  const Deadline deadline;
  while (size > 0) {
    if (!WaitFor(fd, POLLIN, deadline.LeftMs())) return false;
    ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A recv of 0 means the peer closed before size bytes came, which counts as failure. A size of
    // 0 never gets here and succeeds.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteWord(int fd, uint32_t value) {
  // Lowest byte first, whatever the machine's order: 300 goes out as 44, 1, 0, 0. ReadWord puts it
  // together the same way.
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16),
                            static_cast<unsigned char>(value >> 24)};
  return WriteAll(fd, bytes, sizeof bytes);
}

bool ReadWord(int fd, uint32_t* value) {
  unsigned char bytes[4];
  if (!ReadAll(fd, bytes, sizeof bytes)) return false;
  *value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  return true;
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  if (!SocketAddress(path, &address)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The socket file must be a socket of this user; anything else there is not replaced.
bool IsOwnSocketFile(const std::string& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link to a socket is not taken for one.
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

}  // namespace

bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Closes connections of other users and goes on to the next. Gives -1 as soon as accept fails,
// which on a non-blocking listener includes having nobody waiting. The caller owns the returned
// descriptor.
int AcceptOwnConnection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (PeerIsThisUser(fd)) return fd;
    ::close(fd);
  }
}

int ConnectToOwnSocket(const std::string& path) {
  int fd = ConnectTo(path);
  if (fd >= 0 && !PeerIsThisUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAllWithin(int fd, const void* data, size_t size) {
  return WriteAll(fd, data, size);
}

bool ReceiveAllWithin(int fd, void* data, size_t size) {
  return ReadAll(fd, data, size);
}

std::string InstanceSocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as missing. With /run/user/1000 the result is
  // /run/user/1000/krelbo/.
  if (runtime && *runtime) return WithSlash(runtime) + "krelbo/";
  return WithSlash(SystemTempDirectory()) + "krelbo-" + std::to_string(::getuid()) + "/";
}

bool PrepareInstanceDirectory(const std::string& directory, std::string* why) {
  // Trailing slashes must go before lstat: with one, a symbolic link would be followed and its
  // target examined instead.
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // An existing entry is no error here; the checks below decide whether it will do. Only the last
  // path component is created.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *why = path + " is not a directory";
    return false;
  }
  if (info.st_uid != ::getuid()) {
    *why = path + " belongs to another user";
    return false;
  }
  // Any group or other bit refuses the directory: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((info.st_mode & 077) != 0) {
    *why = path + " is open to other users (it must have mode 0700)";
    return false;
  }
  return true;
}

InstanceClaim ClaimFirstInstance(const std::string& directory) {
  return ClaimServiceSocket(directory, kSocketName);
}

InstanceClaim ClaimServiceSocket(const std::string& directory, const std::string& socketName) {
  InstanceClaim claim;
  if (!PrepareInstanceDirectory(directory, &claim.why)) return claim;
  const std::string socketPath = WithSlash(directory) + socketName;
  sockaddr_un address{};
  if (!SocketAddress(socketPath, &address)) {
    claim.why = socketPath + ": the path is too long for a socket";
    return claim;
  }
  // The lock of NAME.sock is NAME.lock.
  std::string lockName = socketName;
  // "instance.sock" becomes "instance", hence "instance.lock". A name without the suffix is kept
  // whole.
  if (lockName.size() > 5 && lockName.ends_with(".sock")) lockName.resize(lockName.size() - 5);
  const std::string lockPath = WithSlash(directory) + lockName + ".lock";
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Blocks until a rival claimant closes its descriptor, which drops the lock. The lock file
  // itself stays on disk.
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    claim.why = lockPath + ": " + std::strerror(errno);
    if (lock >= 0) ::close(lock);
    return claim;
  }
  // Under the lock: a socket that answers is a running copy; one that does not is left
  // over from a copy that ended without removing it.
  if (int peer = ConnectTo(socketPath); peer >= 0) {
    bool own = PeerIsThisUser(peer);
    ::close(peer);
    ::close(lock);
    claim.role = own ? InstanceRole::kRunning : InstanceRole::kFailed;
    if (!own) claim.why = socketPath + ": the listener is another user";
    return claim;
  }
  // bind fails on an existing path, so the leftover has to go first. An entry that isn't this
  // user's socket stays, and the bind then ends in kFailed.
  if (IsOwnSocketFile(socketPath)) ::unlink(socketPath.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Listening begins before the lock is dropped, so the next claimant's probe connects and finds
  // this process.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd, 8) == 0) {
    claim.role = InstanceRole::kFirst;
    claim.listener = fd;
  } else {
    // The message is built before close, which could change errno.
    claim.why = socketPath + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  ::close(lock);
  return claim;
}

void ReleaseInstance(InstanceClaim& claim, const std::string& directory) {
  ReleaseServiceSocket(claim, directory, kSocketName);
}

void ReleaseServiceSocket(InstanceClaim& claim, const std::string& directory,
                          const std::string& socketName) {
  // Without a listener nothing is removed, so a kRunning claim can't delete the socket of the copy
  // that is listening. A second release does nothing either.
  if (claim.listener < 0) return;
  ::close(claim.listener);
  claim.listener = -1;
  const std::string socketPath = WithSlash(directory) + socketName;
  if (IsOwnSocketFile(socketPath)) ::unlink(socketPath.c_str());
}

bool SendToRunningInstance(const std::string& directory, const std::vector<std::string>& words) {
  std::string why;
  if (words.size() > kMaxWords || !PrepareInstanceDirectory(directory, &why)) return false;
  int fd = ConnectTo(WithSlash(directory) + kSocketName);
  if (fd < 0) return false;
  // The words {"a.txt"} travel as the count 1, the length 5 and five bytes, 13 bytes in all.
  bool sent = PeerIsThisUser(fd) && WriteWord(fd, static_cast<uint32_t>(words.size()));
  for (size_t i = 0; sent && i < words.size(); ++i) {
    sent = words[i].size() <= kMaxWordBytes && WriteWord(fd, static_cast<uint32_t>(words[i].size())) &&
           WriteAll(fd, words[i].data(), words[i].size());
  }
  char answer = 0;
  // Having sent everything isn't enough: without the answer byte the result is false.
  bool taken = sent && ReadAll(fd, &answer, 1) && answer == kTaken;
  ::close(fd);
  return taken;
}

bool AcceptHandedOverWords(int listener, std::vector<std::string>* words) {
  if (listener < 0) return false;
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // Cleared only once a connection was accepted; when nobody is waiting, the caller's vector stays
  // as it was.
  words->clear();
  uint32_t count = 0;
  bool ok = PeerIsThisUser(fd) && ReadWord(fd, &count) && count <= kMaxWords;
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t size = 0;
    ok = ReadWord(fd, &size) && size <= kMaxWordBytes;
    if (!ok) break;
    std::string word(size, '\0');
    ok = ReadAll(fd, word.data(), size);
    if (ok) words->push_back(std::move(word));
  }
  // If the answer can't be sent the words are dropped below, since the sender won't count them as
  // taken.
  ok = ok && WriteAll(fd, &kTaken, 1);
  ::close(fd);
  if (!ok) words->clear();
  return ok;
}

}  // namespace krpls::platform
