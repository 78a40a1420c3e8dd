/*
 * Opens a conversation on a service's socket, sends each request as one frame and reads frames
 * until the answer comes. Connect finds the socket through ServiceSocket and exchanges the opening
 * frames; Transact and Request need the fd_ it leaves behind. Frames come in through ReadOne:
 * ReadReply sets aside in notices_ the notices that arrive ahead of an answer, and WaitForNotice
 * picks them up between requests. A broken read closes fd_, after which transactions fail until
 * the next Connect.
 */
#include "platform/dde_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/code_pages.h"
#include "platform/dde_wire.h"
#include "platform/instance_socket.h"

namespace krpls::platform {
namespace {

// The result ends in '/' because callers append a socket name directly; an empty result stays
// empty rather than becoming the root directory.
std::string SocketDirectory(const std::string& directory) {
  std::string dir = directory.empty() ? InstanceSocketDirectory() : directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool SendFrame(int fd, dde_wire::Writer& frame) {
  const std::string& bytes = frame.Finish().bytes();
  return SendAllWithin(fd, bytes.data(), bytes.size());
}

// A peer that hung up also counts as readable, so the read that follows finds the end of the
// stream. An interrupted poll starts again instead of passing for a timeout.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Every "*.dde.sock" of the directory.
std::vector<std::string> ServiceSockets(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  // The name for an empty service is the bare ending, so the scan follows whatever naming
  // DdeSocketName uses. The size test below skips a file named by the ending alone.
  const std::string suffix = DdeSocketName("");
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix)) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Service names compare without case; socket names do not.
std::string ServiceSocket(const std::string& dir, const std::string& service) {
  // The exact spelling is tried first and saves the directory scan. When nothing matches, the
  // exact name goes back anyway and the caller's connect fails on it.
  const std::string exact = DdeSocketName(service);
  if (::access((dir + exact).c_str(), F_OK) == 0) return exact;
  for (const std::string& name : ServiceSockets(dir)) {
    if (CompareTextNoCase(name, exact) == 0) return name;
  }
  return exact;
}

}  // namespace

DdeClient::~DdeClient() {
  Disconnect();
}

// Can be called repeatedly. Notices already received stay in notices_.
void DdeClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DdeClient::Connect(const std::string& service, const std::string& topic,
                        const CONVCONTEXT* context, const std::string& directory) {
  Disconnect();
  std::string why;
  const std::string dir = SocketDirectory(directory);
  if (!PrepareInstanceDirectory(dir, &why)) return false;
  fd_ = ConnectToOwnSocket(dir + ServiceSocket(dir, service));
  if (fd_ < 0) return false;
  dde_wire::Writer frame('C');
  frame.Text(service);
  frame.Text(topic);
  CONVCONTEXT c = context ? *context : CONVCONTEXT{};
  // The context numbers follow even when the flag is 0, filled with the defaults, so the frame has
  // one shape.
  frame.Number(context ? 1 : 0);
  frame.Number(c.wFlags);
  frame.Number(c.wCountryID);
  // Widened with its sign before it becomes unsigned: -1 travels as 0xFFFFFFFF, 1004 as 1004.
  frame.Number(static_cast<uint32_t>(static_cast<int32_t>(c.iCodePage)));
  frame.Number(c.dwLangID);
  frame.Number(c.dwSecurity);
  std::string reply;
  bool accepted = SendFrame(fd_, frame) && ReadReply(&reply, 10000);
  if (accepted) {
    dde_wire::Reader in(reply);
    // Kind must come first, since it moves the reader past the kind letter; Number would otherwise
    // start on that letter.
    accepted = in.Kind() == 'A' && in.Number() != 0 && in.ok();
  }
  if (!accepted) Disconnect();
  return accepted;
}

std::vector<std::pair<std::string, std::string>> DdeClient::WildConnect(
    const std::string& service, const std::string& topic, const std::string& directory) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string why;
  const std::string dir = SocketDirectory(directory);
  if (!PrepareInstanceDirectory(dir, &why)) return pairs;
  std::vector<std::string> sockets =
      service.empty() ? ServiceSockets(dir) : std::vector<std::string>{ServiceSocket(dir, service)};
  for (const std::string& name : sockets) {
    // A fresh client per socket: its destructor closes the connection on every continue, and one
    // silent service costs its own timeout without ending the search.
    DdeClient probe;
    probe.fd_ = ConnectToOwnSocket(dir + name);
    if (probe.fd_ < 0) continue;
    dde_wire::Writer frame('W');
    frame.Text(service);
    frame.Text(topic);
    std::string reply;
    if (!SendFrame(probe.fd_, frame) || !probe.ReadReply(&reply, 10000)) continue;
    dde_wire::Reader in(reply);
    if (in.Kind() != 'L') continue;
    const uint32_t count = in.Number();
    // The count comes from the frame and may promise more than it holds. With a count of 5 and two
    // pairs present, the third read clears ok(), adds nothing and ends the loop.
    for (uint32_t i = 0; i < count && in.ok(); ++i) {
      std::string svc = in.Text();
      std::string top = in.Text();
      if (in.ok()) pairs.emplace_back(std::move(svc), std::move(top));
    }
  }
  return pairs;
}

DdeClient::Answer DdeClient::Transact(uint16_t type, const std::string& item,
                                      const std::string& data, uint16_t format, int timeoutMs) {
  Answer answer;
  if (fd_ < 0) return answer;
  dde_wire::Writer frame('T');
  frame.Number(type);
  frame.Number(format);
  frame.Text(item);
  frame.Text(data);
  std::string reply;
  if (!SendFrame(fd_, frame) || !ReadReply(&reply, timeoutMs)) return answer;
  dde_wire::Reader in(reply);
  if (in.Kind() != 'A') return answer;
  // Set before the frame is known to be whole, so callers must look at answered before they use
  // value.
  answer.value = in.Number();
  const bool hasData = in.Number() != 0;
  // Read whether or not data came, because the field is in the frame either way. The flag alone
  // separates empty data (an empty string) from no data (nullopt).
  std::string bytes = in.Text();
  if (!in.ok()) return answer;
  answer.answered = true;
  if (hasData) answer.data = std::move(bytes);
  return answer;
}

std::optional<std::string> DdeClient::Request(const std::string& item, int timeoutMs) {
  return Transact(XTYP_REQUEST, item, {}, CF_TEXT, timeoutMs).data;
}

bool DdeClient::ReadOne(std::string* frame, int timeoutMs) {
  if (fd_ < 0 || !Readable(fd_, timeoutMs)) return false;
  if (dde_wire::ReceiveFrame(fd_, frame)) return true;
  // A failed read may have stopped inside a frame, and the next length could not be found again. A
  // plain timeout above keeps the connection.
  Disconnect();
  return false;
}

bool DdeClient::ReadReply(std::string* frame, int timeoutMs) {
  // One deadline covers all the frames read: with 10000 ms and a notice after 3000, the answer has
  // 7000 left.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left < 0 || !ReadOne(frame, static_cast<int>(left))) return false;
    dde_wire::Reader in(*frame);
    if (in.Kind() != 'N') return true;
    Notice notice;
    notice.message = in.Number();
    notice.wParam = in.Number();
    notice.window = in.Number();
    if (in.ok()) notices_.push_back(notice);
  }
}

bool DdeClient::WaitForNotice(int timeoutMs) {
  std::string frame;
  if (!ReadOne(&frame, timeoutMs)) return false;
  dde_wire::Reader in(frame);
  if (in.Kind() != 'N') return false;
  Notice notice;
  notice.message = in.Number();
  notice.wParam = in.Number();
  notice.window = in.Number();
  if (!in.ok()) return false;
  notices_.push_back(notice);
  return true;
}

// Also true when nothing was ever connected. The peek leaves a waiting byte in the socket, so the
// next ReadOne still sees the whole frame; only an orderly end of the stream reads as 0.
bool DdeClient::ServerGone() {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
    Disconnect();
    return true;
  }
  return false;
}

}  // namespace krpls::platform
