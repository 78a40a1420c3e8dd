/*
 * Serves DDE conversations to other processes over a local socket, turning their frames into calls
 * of the program's DDE callback and its results into answer frames. DdeInitialize makes a window
 * whose messages announce readable sockets, and DdeNameService then claims the service's socket.
 * LinkProc accepts clients or reads one frame per message and hands it to the connect, wildcard or
 * transaction handler. String handles, data handles and connections live in the one Server record,
 * which DdeUninitialize resets. Apart from the answers, the server can push notices, one of them
 * prepared in advance so that a signal handler can send it.
 */
#include "platform/dde.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/code_pages.h"
#include "platform/dde_wire.h"
#include "platform/instance_socket.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

constexpr char kLinkClass[] = "KrplsDdeLink";
// Private to the layer: a socket of the server has something to read.
constexpr uint32_t kMsgSocketReady = 0x7E00;
constexpr uint32_t kInstanceId = 1;

// Handle n is entry n - 1 of the atom list, so 0 is free to mean no string. An entry with no
// references is an empty slot that waits for reuse.
struct Atom {
  std::string text;
  int references = 0;
};

// One client's socket. The conversation stays 0 until the callback accepts a connect; topic and
// service then hold string references that CloseConnection gives back.
struct Connection {
  int fd = -1;
  HCONV conversation = 0;
  HSZ topic = 0;
  HSZ service = 0;
  int depth = 0;      // callbacks running for it
  bool gone = false;  // the peer went while a callback ran
};

struct Server {
  bool initialised = false;
  PFNCALLBACK callback = nullptr;
  std::vector<Atom> atoms;
  std::map<HDDEDATA, std::string> data;
  HDDEDATA nextData = 1;
  HCONV nextConversation = 1;
  HWND link{};
  InstanceClaim claim;
  std::string directory;
  std::string socketName;
  HSZ service = 0;
  std::map<int, std::unique_ptr<Connection>> connections;  // by descriptor
};

Server& S() {
  static Server server;
  return server;
}

// The armed fault notice, read by a signal handler.
volatile sig_atomic_t faultFd = -1;
// The notice lies ready in static storage, so the signal handler only has to fill in four bytes at
// faultWParamAt and send.
unsigned char faultFrame[32];
size_t faultLength = 0;
size_t faultWParamAt = 0;

// The pointer leads into the atom vector, so it holds only until the next new string handle, which
// may move the entries.
const Atom* FindAtom(HSZ hsz) {
  Server& s = S();
  if (hsz == 0 || hsz > s.atoms.size() || s.atoms[hsz - 1].references == 0) return nullptr;
  return &s.atoms[hsz - 1];
}

HSZ AtomOf(const std::string& text) {
  return DdeCreateStringHandle(kInstanceId, text.c_str(), CP_WINANSI);
}

std::string DataText(HDDEDATA handle) {
  auto it = S().data.find(handle);
  return it == S().data.end() ? std::string() : it->second;
}

// CF_TEXT leaves without its NUL; other formats as they are.
std::string OutgoingData(const std::string& bytes, uint16_t format) {
  if (format != CF_TEXT) return bytes;
  return std::string(bytes.c_str());
}

// Once the peer is gone nothing more is written, so handlers may answer without asking first.
void Send(Connection& c, const dde_wire::Writer& frame) {
  if (!c.gone) (void)SendAllWithin(c.fd, frame.bytes().data(), frame.bytes().size());
}

void SendAnswer(Connection& c, uint32_t value, bool hasData, const std::string& bytes) {
  dde_wire::Writer frame('A');
  frame.Number(value);
  frame.Number(hasData ? 1 : 0);
  frame.Text(bytes);
  Send(c, frame.Finish());
}

// With no callback the result is 0, which the handlers take as a refusal or as no data. The depth
// count keeps the connection's record alive if the callback runs a message loop in which the
// peer's departure is noticed.
HDDEDATA CallBack(Connection* c, uint16_t type, uint16_t format, HCONV conversation, HSZ hsz1,
                  HSZ hsz2, HDDEDATA data, uintptr_t data1) {
  if (!S().callback) return 0;
  if (c) ++c->depth;
  HDDEDATA result = S().callback(type, format, conversation, hsz1, hsz2, data, data1, 0);
  if (c) --c->depth;
  return result;
}

void CloseConnection(int fd) {
  Server& s = S();
  auto it = s.connections.find(fd);
  if (it == s.connections.end()) return;
  Connection& c = *it->second;
  if (c.topic) DdeFreeStringHandle(kInstanceId, c.topic);
  if (c.service) DdeFreeStringHandle(kInstanceId, c.service);
  // The armed notice is withdrawn before the descriptor is closed; otherwise the signal handler
  // could write to a later socket that got the same number.
  if (static_cast<int>(faultFd) == fd) DdeArmFaultNotice(0, 0, 0);
  ::close(fd);
  s.connections.erase(it);
}

// The peer went: the server hears of it once; the record stays while a callback for
// it still runs.
void ConnectionGone(Connection& c) {
  if (c.gone) return;
  StopReadableMessages(c.fd);
  // Set before the callback, so that a nested call for the same connection returns at once and the
  // server gets a single XTYP_DISCONNECT.
  c.gone = true;
  if (c.conversation) {
    HCONV conversation = c.conversation;
    (void)CallBack(&c, XTYP_DISCONNECT, 0, conversation, 0, 0, 0, 0);
  }
  // With a callback or handler still running, the closing is left to OnConnectionReady, which does
  // it when the depth is back at 0.
  if (c.depth == 0) CloseConnection(c.fd);
}

// A service, topic or item name as the server sees it: a name ends at its first NUL, as
// every name handle's text does.
std::string NameText(dde_wire::Reader& in) {
  std::string name = in.Text();
  name.resize(std::strlen(name.c_str()));
  return name;
}

void OnConnect(Connection& c, dde_wire::Reader& in) {
  std::string service = NameText(in);
  std::string topic = NameText(in);
  CONVCONTEXT context{};
  bool hasContext = in.Number() != 0;
  context.wFlags = static_cast<uint16_t>(in.Number());
  context.wCountryID = static_cast<uint16_t>(in.Number());
  context.iCodePage = static_cast<int16_t>(in.Number());
  context.dwLangID = in.Number();
  context.dwSecurity = in.Number();
  const Atom* ours = FindAtom(S().service);
  // A connection carries one conversation at most, so a second connect on it is refused, as is any
  // service name but the registered one, compared without regard to ASCII case.
  if (!in.ok() || c.conversation || !ours || CompareTextNoCase(service, ours->text) != 0) {
    SendAnswer(c, 0, false, {});
    return;
  }
  HSZ topicHsz = AtomOf(topic);
  HSZ serviceHsz = AtomOf(service);
  HDDEDATA accepted = CallBack(&c, XTYP_CONNECT, 0, 0, topicHsz, serviceHsz, 0,
                               hasContext ? reinterpret_cast<uintptr_t>(&context) : 0);
  // The peer may have gone while the callback ran. No conversation was stored yet, so both string
  // references are returned here and not by CloseConnection.
  if (!accepted || c.gone) {
    DdeFreeStringHandle(kInstanceId, topicHsz);
    DdeFreeStringHandle(kInstanceId, serviceHsz);
    SendAnswer(c, 0, false, {});
    return;
  }
  c.conversation = S().nextConversation++;
  c.topic = topicHsz;
  c.service = serviceHsz;
  // The answer leaves before XTYP_CONNECT_CONFIRM, so a notice the server posts from that callback
  // reaches the client after it.
  SendAnswer(c, 1, false, {});
  (void)CallBack(&c, XTYP_CONNECT_CONFIRM, 0, c.conversation, topicHsz, serviceHsz, 0, 0);
}

void OnWildConnect(Connection& c, dde_wire::Reader& in) {
  std::string service = NameText(in);
  std::string topic = NameText(in);
  if (!in.ok()) return;
  // An empty name becomes handle 0, which tells the callback that any service or topic will do.
  HSZ serviceHsz = service.empty() ? 0 : AtomOf(service);
  HSZ topicHsz = topic.empty() ? 0 : AtomOf(topic);
  HDDEDATA pairs = CallBack(&c, XTYP_WILDCONNECT, CF_TEXT, 0, topicHsz, serviceHsz, 0, 0);
  dde_wire::Writer frame('L');
  std::vector<std::pair<std::string, std::string>> names;
  const std::string bytes = DataText(pairs);
  // The callback's result is an array of HSZPAIR closed by a pair of zeros; the end of the data
  // closes it too. Each pair is copied out, as the string's bytes need not be aligned for it. The
  // names are gathered first because their count goes ahead of them in the frame.
  for (size_t at = 0; at + sizeof(HSZPAIR) <= bytes.size(); at += sizeof(HSZPAIR)) {
    HSZPAIR pair{};
    std::memcpy(&pair, bytes.data() + at, sizeof pair);
    if (pair.hszSvc == 0 && pair.hszTopic == 0) break;
    const Atom* svc = FindAtom(pair.hszSvc);
    const Atom* top = FindAtom(pair.hszTopic);
    names.emplace_back(svc ? svc->text : "", top ? top->text : "");
  }
  DdeFreeDataHandle(pairs);
  frame.Number(static_cast<uint32_t>(names.size()));
  for (const auto& [svc, top] : names) {
    frame.Text(svc);
    frame.Text(top);
  }
  Send(c, frame.Finish());
  if (serviceHsz) DdeFreeStringHandle(kInstanceId, serviceHsz);
  if (topicHsz) DdeFreeStringHandle(kInstanceId, topicHsz);
}

void OnTransaction(Connection& c, dde_wire::Reader& in) {
  const auto type = static_cast<uint16_t>(in.Number());
  const auto format = static_cast<uint16_t>(in.Number());
  std::string item = NameText(in);
  std::string payload = in.Text();
  const uint16_t kind = type & XCLASS_MASK;
  // Only what a client may start: connects and disconnects come from the connection.
  const bool allowed = type == XTYP_REQUEST || type == XTYP_POKE || type == XTYP_EXECUTE ||
                       type == XTYP_ADVSTART || type == XTYP_ADVSTOP || type == XTYP_ADVREQ;
  if (!in.ok() || !c.conversation || !allowed) {
    SendAnswer(c, 0, false, {});
    return;
  }
  HSZ itemHsz = item.empty() ? 0 : AtomOf(item);
  HDDEDATA data = 0;
  // In DDEML the types of this class are poke and execute, which bring data along. The handle
  // includes the closing NUL, so a payload of "abc" makes 4 bytes.
  if (kind == XCLASS_FLAGS) {
    data = DdeCreateDataHandle(kInstanceId, payload.c_str(),
                               static_cast<uint32_t>(payload.size() + 1), 0, itemHsz, format, 0);
  }
  HDDEDATA result = CallBack(&c, type, format, c.conversation, c.topic, itemHsz, data, 0);
  // The data handle belongs to this function and lasts only for the callback; a server that wants
  // to keep the bytes has to copy them with DdeGetData.
  if (data) DdeFreeDataHandle(data);
  if (itemHsz) DdeFreeStringHandle(kInstanceId, itemHsz);
  if (kind == XCLASS_DATA) {
    // A result counts as data only if it is a live handle. An empty block still does: it goes out
    // with the data flag set, unlike a refusal. The handle the callback returned is freed after
    // sending.
    const bool hasData = result != 0 && S().data.count(result) != 0;
    SendAnswer(c, hasData ? 1 : 0, hasData, hasData ? OutgoingData(DataText(result), format) : "");
    DdeFreeDataHandle(result);
    return;
  }
  SendAnswer(c, result, false, {});
}

void OnConnectionReady(int fd) {
  Server& s = S();
  auto it = s.connections.find(fd);
  if (it == s.connections.end()) return;
  Connection& c = *it->second;
  // A message left from a closed connection whose number came back is no data: a read
  // would wait on a peer that sent nothing.
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0) return;
  std::string frame;
  if (!dde_wire::ReceiveFrame(fd, &frame)) {
    ConnectionGone(c);
    return;
  }
  dde_wire::Reader in(frame);
  // Raised for the whole handler and not just for its callbacks, so the reference to the
  // connection stays good until the last answer is sent.
  ++c.depth;
  switch (in.Kind()) {
    case 'C':
      OnConnect(c, in);
      break;
    case 'W':
      OnWildConnect(c, in);
      break;
    case 'T':
      OnTransaction(c, in);
      break;
    default:
      SendAnswer(c, 0, false, {});
      break;
  }
  --c.depth;
  if (c.gone && c.depth == 0) CloseConnection(fd);
}

void OnListenerReady() {
  Server& s = S();
  // One message may stand for several waiting clients, so the loop accepts until accept4 returns
  // no descriptor.
  for (;;) {
    int fd = ::accept4(s.claim.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Checked before a record is made, so no frame is read from a peer that is turned down.
    if (!PeerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    s.connections[fd] = std::move(c);
    (void)PostMessageOnReadable(fd, s.link, kMsgSocketReady);
  }
}

// The message's wParam carries the descriptor that became readable, which tells the listener from
// the clients.
LRESULT LinkProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != kMsgSocketReady) return DefWindowProc(hwnd, message, wParam, lParam);
  const int fd = static_cast<int>(wParam);
  if (fd == S().claim.listener) {
    OnListenerReady();
  } else {
    OnConnectionReady(fd);
  }
  return 0;
}

void CloseService() {
  Server& s = S();
  // CloseConnection erases the entry, so the loop takes the first one anew each time. The callback
  // gets no XTYP_DISCONNECT for conversations ended this way.
  while (!s.connections.empty()) {
    const int fd = s.connections.begin()->first;
    StopReadableMessages(fd);
    CloseConnection(fd);
  }
  if (s.claim.listener >= 0) StopReadableMessages(s.claim.listener);
  ReleaseServiceSocket(s.claim, s.directory, s.socketName);
  s.claim = InstanceClaim{};
  if (s.service) DdeFreeStringHandle(kInstanceId, s.service);
  s.service = 0;
}

}  // namespace

std::string DdeSocketName(const std::string& service) {
  return service + ".dde.sock";
}

uint32_t DdeInitialize(uint32_t* instance, PFNCALLBACK callback, uint32_t, uint32_t) {
  Server& s = S();
  // There is a single server record, so a second call before DdeUninitialize is refused.
  if (!instance || s.initialised) return DMLERR_DLL_USAGE;
  WNDCLASS wc{};
  wc.lpfnWndProc = LinkProc;
  wc.lpszClassName = kLinkClass;
  RegisterClass(wc);
  s.link = CreateWindow(kLinkClass, "", 0, 0, 0, 0, 0, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  if (s.link == kNoWindow) {
    UnregisterClass(kLinkClass, HINSTANCE{});
    return DMLERR_DLL_USAGE;
  }
  s.initialised = true;
  s.callback = callback;
  *instance = kInstanceId;
  return DMLERR_NO_ERROR;
}

bool DdeUninitialize(uint32_t instance) {
  Server& s = S();
  if (!s.initialised || instance != kInstanceId) return false;
  // Sockets and string references go first, while the record still holds them; the window they
  // post to follows, then its class. The reset drops the remaining string and data handles.
  CloseService();
  if (IsWindow(s.link)) DestroyWindow(s.link);
  UnregisterClass(kLinkClass, HINSTANCE{});
  s = Server{};
  return true;
}

HDDEDATA DdeNameService(uint32_t instance, HSZ service, HSZ, uint32_t command) {
  Server& s = S();
  if (!s.initialised || instance != kInstanceId) return 0;
  // Unregistering ignores the service handle: it closes the socket and ends every conversation.
  if (command & DNS_UNREGISTER) {
    CloseService();
    return 1;
  }
  const Atom* name = FindAtom(service);
  // One service at a time: while a listener is open, another registration returns 0.
  if (!(command & DNS_REGISTER) || !name || s.claim.listener >= 0) return 0;
  s.directory = InstanceSocketDirectory();
  s.socketName = DdeSocketName(name->text);
  s.claim = ClaimServiceSocket(s.directory, s.socketName);
  if (s.claim.role != InstanceRole::kFirst) {
    s.claim = InstanceClaim{};
    return 0;
  }
  if (!PostMessageOnReadable(s.claim.listener, s.link, kMsgSocketReady)) {
    ReleaseServiceSocket(s.claim, s.directory, s.socketName);
    return 0;
  }
  s.service = DdeCreateStringHandle(instance, name->text.c_str(), CP_WINANSI);
  return 1;
}

// Texts that differ only in ASCII case share a handle and keep the first spelling: "System" and
// then "SYSTEM" give the same handle with two references. The whole list is searched before a free
// slot is used, since the text may stand behind it.
HSZ DdeCreateStringHandle(uint32_t instance, const char* text, int) {
  Server& s = S();
  if (!s.initialised || instance != kInstanceId || !text) return 0;
  const std::string wanted(text);
  HSZ freeSlot = 0;
  for (size_t i = 0; i < s.atoms.size(); ++i) {
    Atom& atom = s.atoms[i];
    if (atom.references == 0) {
      if (!freeSlot) freeSlot = static_cast<HSZ>(i + 1);
      continue;
    }
    if (CompareTextNoCase(atom.text, wanted) == 0) {
      ++atom.references;
      return static_cast<HSZ>(i + 1);
    }
  }
  if (!freeSlot) {
    s.atoms.push_back({});
    freeSlot = static_cast<HSZ>(s.atoms.size());
  }
  s.atoms[freeSlot - 1] = Atom{wanted, 1};
  return freeSlot;
}

bool DdeFreeStringHandle(uint32_t instance, HSZ hsz) {
  if (instance != kInstanceId || !FindAtom(hsz)) return false;
  Atom& atom = S().atoms[hsz - 1];
  // The slot stays in the list when the last reference goes, so the numbers of the other handles
  // do not shift.
  if (--atom.references == 0) atom.text.clear();
  return true;
}

// The full length is returned even when the copy is cut: "System" with a size of 4 gives "Sys" and
// 6. A null buffer asks for the length alone.
uint32_t DdeQueryString(uint32_t instance, HSZ hsz, char* buffer, uint32_t size, int) {
  const Atom* atom = instance == kInstanceId ? FindAtom(hsz) : nullptr;
  if (!atom) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
  }
  if (buffer && size) {
    size_t n = std::min<size_t>(atom->text.size(), size - 1);
    std::memcpy(buffer, atom->text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(atom->text.size());
}

int DdeCmpStringHandles(HSZ a, HSZ b) {
  const Atom* x = FindAtom(a);
  const Atom* y = FindAtom(b);
  // An invalid handle sorts before a valid one, and two invalid ones count as equal.
  if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
  return CompareTextNoCase(x->text, y->text);
}

HDDEDATA DdeCreateDataHandle(uint32_t instance, const void* data, uint32_t size, uint32_t offset,
                             HSZ, uint16_t, uint32_t) {
  Server& s = S();
  if (!s.initialised || instance != kInstanceId) return 0;
  std::string bytes(size, '\0');
  // The offset applies to the caller's buffer, not to the new block. Without a source the block
  // stays filled with zeros.
  if (data && size) std::memcpy(bytes.data(), static_cast<const char*>(data) + offset, size);
  HDDEDATA handle = s.nextData++;
  // 0 means no data, so the counter passes over it when it wraps.
  if (s.nextData == 0) s.nextData = 1;
  s.data[handle] = std::move(bytes);
  return handle;
}

// A null buffer asks for the whole size, whatever the offset. Of a 10-byte block, size 8 at offset
// 4 copies 6 bytes.
uint32_t DdeGetData(HDDEDATA data, void* buffer, uint32_t size, uint32_t offset) {
  auto it = S().data.find(data);
  if (it == S().data.end()) return 0;
  const std::string& bytes = it->second;
  if (!buffer) return static_cast<uint32_t>(bytes.size());
  if (offset >= bytes.size()) return 0;
  size_t n = std::min<size_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return static_cast<uint32_t>(n);
}

bool DdeFreeDataHandle(HDDEDATA data) {
  return S().data.erase(data) != 0;
}

bool DdePostNotice(HCONV conversation, uint32_t message, uint32_t wParam, uint32_t window) {
  for (auto& [fd, c] : S().connections) {
    if (c->conversation != conversation || c->gone) continue;
    dde_wire::Writer frame('N');
    frame.Number(message);
    frame.Number(wParam);
    frame.Number(window);
    const std::string& bytes = frame.Finish().bytes();
    return SendAllWithin(fd, bytes.data(), bytes.size());
  }
  return false;
}

void DdeArmFaultNotice(HCONV conversation, uint32_t message, uint32_t window) {
  // Disarmed first, so a signal during the rebuilding finds no descriptor and sends no
  // half-written frame. It stays so if the conversation is 0 or not found, or the frame is larger
  // than the buffer.
  faultFd = -1;
  if (conversation == 0) return;
  for (auto& [fd, c] : S().connections) {
    if (c->conversation != conversation || c->gone) continue;
    dde_wire::Writer frame('N');
    frame.Number(message);
    faultWParamAt = frame.bytes().size();
    frame.Number(0);
    frame.Number(window);
    const std::string& bytes = frame.Finish().bytes();
    if (bytes.size() > sizeof faultFrame) return;
    std::memcpy(faultFrame, bytes.data(), bytes.size());
    faultLength = bytes.size();
    // The frame is whole before a handler can see the descriptor.
    std::atomic_signal_fence(std::memory_order_release);
    faultFd = fd;
    return;
  }
}

// Meant to run inside a signal handler, so it allocates nothing and does not look at the Server
// record. The value goes in low byte first, 0x1234 as 34 12 00 00. The send neither waits on a
// full socket nor raises SIGPIPE.
void DdeSendFaultNoticeFromSignal(uint32_t wParam) {
  const int fd = faultFd;
  if (fd < 0) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  for (int i = 0; i < 4; ++i)
    faultFrame[faultWParamAt + i] = static_cast<unsigned char>(wParam >> (8 * i));
  (void)!::send(fd, faultFrame, faultLength, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace krpls::platform
