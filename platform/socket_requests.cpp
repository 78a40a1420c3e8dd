#include "platform/socket_requests.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/instance_socket.h"

namespace krpls::platform {

namespace {
constexpr size_t kMaxLineBytes = 4096;
constexpr int kWaitMs = 2000;
}  // namespace

bool ReadRequestLine(RequestConnection& c, std::string* line) {
  for (;;) {
    if (size_t nl = c.pending.find('\n'); nl != std::string::npos) {
      *line = c.pending.substr(0, nl);
      c.pending.erase(0, nl + 1);
      return true;
    }
    if (c.pending.size() > kMaxLineBytes) return false;
    char chunk[512];
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    c.pending.append(chunk, size_t(got));
  }
}

bool ReadRequestBytes(RequestConnection& c, size_t count, std::vector<uint8_t>* bytes) {
  const size_t have = std::min(count, c.pending.size());
  bytes->assign(c.pending.begin(), c.pending.begin() + long(have));
  c.pending.erase(0, have);
  bytes->resize(count);
  return count == have || ReceiveAllWithin(c.fd, bytes->data() + have, count - have);
}

bool WriteReply(RequestConnection& c, int status, const std::vector<uint8_t>& bytes) {
  const std::string head = std::to_string(status) + " " + std::to_string(bytes.size()) + "\n";
  return SendAllWithin(c.fd, head.data(), head.size()) &&
         (bytes.empty() || SendAllWithin(c.fd, bytes.data(), bytes.size()));
}

bool RequestWaiting(const RequestConnection& c) {
  if (c.pending.find('\n') != std::string::npos) return true;
  pollfd p{c.fd, POLLIN, 0};
  return c.fd >= 0 && ::poll(&p, 1, 0) > 0;
}

bool ExchangeRequest(int fd, const std::string& line, const std::vector<uint8_t>& data, int* status,
                     std::vector<uint8_t>* reply) {
  const std::string text = line + "\n";
  if (!SendAllWithin(fd, text.data(), text.size())) return false;
  if (!data.empty() && !SendAllWithin(fd, data.data(), data.size())) return false;
  RequestConnection c{fd, {}};
  std::string head;
  if (!ReadRequestLine(c, &head)) return false;
  std::istringstream words(head);
  size_t length = 0;
  if (!(words >> *status >> length)) return false;
  return ReadRequestBytes(c, length, reply);
}

}  // namespace krpls::platform
