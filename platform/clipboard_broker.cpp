/*
 * Answers clipboard requests on a local socket by polling: each ServeClipboardBroker call accepts
 * the waiting connections and runs their waiting requests. Bytes from a PUT stay in the single
 * Broker object in the sender's form, and are converted when the clipboard fetches them through
 * kBrokerPeer. AskClipboardBroker is the client's end.
 */
#include "platform/clipboard_broker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/clipboard.h"
#include "platform/clipboard_targets.h"
#include "platform/instance_socket.h"
#include "platform/socket_requests.h"

namespace krpls::platform {

namespace {

constexpr char kSocketName[] = "clipboard.sock";
constexpr size_t kMaxPutBytes = size_t{256} << 20;

struct Broker {
  InstanceClaim claim;
  std::string directory;
  std::vector<RequestConnection> connections;
  // What another program put: the target's bytes.
  std::string foreignTarget;
  std::vector<uint8_t> foreignBytes;
};

Broker& B() {
  static Broker broker;
  return broker;
}

std::vector<uint8_t> FetchForeign(unsigned format) {
  if (FormatOfTarget(B().foreignTarget) != format) return {};
  return FormatBytesOfTarget(B().foreignTarget, B().foreignBytes);
}

// The format list is not needed: TARGETS and GET read the clipboard as it stands at the request.
void AnnounceOwn(const std::vector<unsigned>&) {
  B().foreignTarget.clear();
  B().foreignBytes.clear();
}

const ClipboardPeer kBrokerPeer{AnnounceOwn, FetchForeign};

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Runs one request. False means the connection must be closed; a refused request still gets a
// reply (1) and keeps it open, as does an unknown verb (2).
bool Serve(RequestConnection& c) {
  std::string line;
  if (!ReadRequestLine(c, &line)) return false;
  std::istringstream words(line);
  std::string verb, target;
  words >> verb >> target;
  if (verb == "TARGETS") {
    std::string names;
    for (const std::string& name : ClipboardTargetNames()) names += name + "\n";
    return WriteReply(c, 0, Bytes(names));
  }
  if (verb == "GET") {
    std::vector<uint8_t> bytes;
    return WriteReply(c, ClipboardTargetBytes(target, &bytes) ? 0 : 1, bytes);
  }
  if (verb == "PUT") {
    size_t count = 0;
    words >> count;
    // A length too big to parse becomes the largest size_t and stops here too. The connection is
    // closed because the unread bytes would be taken for the next request line.
    if (count > kMaxPutBytes) return false;
    std::vector<uint8_t> bytes;
    // Read before the target is judged, so that a refused PUT leaves the stream at the next
    // request.
    if (!ReadRequestBytes(c, count, &bytes)) return false;
    const unsigned format = FormatOfTarget(target);
    if (!format || !BytesFitTarget(target, bytes)) return WriteReply(c, 1, {});
    // Stored before the clipboard is told, so a fetch made during that call finds the new bytes.
    B().foreignTarget = target;
    B().foreignBytes = std::move(bytes);
    TakeForeignClipboard({format});
    return WriteReply(c, 0, {});
  }
  return WriteReply(c, 2, {});
}

}  // namespace

std::string ClipboardBrokerPath() {
  return InstanceSocketDirectory() + kSocketName;
}

bool StartClipboardBroker() {
  Broker& b = B();
  if (b.claim.listener >= 0) return true;
  b.directory = InstanceSocketDirectory();
  b.claim = ClaimServiceSocket(b.directory, kSocketName);
  if (b.claim.role != InstanceRole::kFirst) return false;
  SetClipboardPeer(&kBrokerPeer);
  return true;
}

void StopClipboardBroker() {
  Broker& b = B();
  for (RequestConnection& c : b.connections) ::close(c.fd);
  b.connections.clear();
  // Only a started broker removes the peer; otherwise the one set may belong to someone else.
  if (b.claim.listener >= 0) SetClipboardPeer(nullptr);
  ReleaseServiceSocket(b.claim, b.directory, kSocketName);
  b.foreignTarget.clear();
  b.foreignBytes.clear();
}

void ServeClipboardBroker() {
  Broker& b = B();
  if (b.claim.listener < 0) return;
  for (int fd; (fd = AcceptOwnConnection(b.claim.listener)) >= 0;)
    b.connections.push_back(RequestConnection{fd, {}});
  for (RequestConnection& c : b.connections) {
    while (c.fd >= 0 && RequestWaiting(c)) {
      if (!Serve(c)) {
        ::close(c.fd);
        // Only marked here, since erasing would invalidate the running loop; erase_if removes it
        // afterwards.
        c.fd = -1;
      }
    }
  }
  std::erase_if(b.connections, [](const RequestConnection& c) { return c.fd < 0; });
}

// True means only that the exchange worked: a GET that finds nothing returns true with status 1.
bool AskClipboardBroker(const std::string& line, const std::vector<uint8_t>& data, int* status,
                        std::vector<uint8_t>* reply) {
  const int fd = ConnectToOwnSocket(ClipboardBrokerPath());
  if (fd < 0) return false;
  const bool ok = ExchangeRequest(fd, line, data, status, reply);
  ::close(fd);
  return ok;
}

}  // namespace krpls::platform
