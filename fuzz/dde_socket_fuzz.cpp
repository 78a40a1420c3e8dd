// Sends the input as it stands to the DDE library's socket, as a peer of any kind would,
// and serves the queue until the library has read it all: every frame that comes back
// must be a whole answer or pair list, and the callback sees only the transactions a
// client may start.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/dde.h"
#include "platform/dde_wire.h"
#include "platform/instance_socket.h"
#include "platform/win.h"

namespace {

using namespace krpls::platform;

// Plays client and server in one process: the input goes through a real socket to a DDE service
// registered here, and the replies are gathered and parsed as length-prefixed frames. The service
// is set up on the first input and shared by all later ones, while each input gets its own
// connection. Sending, dispatching messages and receiving take turns in the same function.
constexpr size_t kMaxInput = 16 * 1024;

HDDEDATA Answer(uint16_t type, uint16_t format, HCONV, HSZ topic, HSZ item, HDDEDATA, uintptr_t,
                uintptr_t) {
  FUZZ_CHECK(type != XTYP_WILDCONNECT || topic == 0 || DdeQueryString(1, topic, nullptr, 0, 0) > 0);
  switch (type) {
    case XTYP_CONNECT:
      return 1;
    case XTYP_WILDCONNECT: {
      // The zero pair ends the list, as a wildcard connect expects.
      const HSZPAIR pairs[] = {{item, topic}, {0, 0}};
      return DdeCreateDataHandle(1, pairs, sizeof pairs, 0, 0, format, 0);
    }
    case XTYP_REQUEST:
    case XTYP_ADVREQ: {
      char text[64];
      (void)DdeQueryString(1, item, text, sizeof text, CP_WINANSI);
      // The length counts the terminating zero, so an item named "abc" is answered with 4 bytes.
      return DdeCreateDataHandle(1, text, static_cast<uint32_t>(std::strlen(text) + 1), 0, item,
                                 format, 0);
    }
    case XTYP_CONNECT_CONFIRM:
    case XTYP_DISCONNECT:
    case XTYP_POKE:
    case XTYP_EXECUTE:
    case XTYP_ADVSTART:
    case XTYP_ADVSTOP:
      return 0;
    default:
      FUZZ_CHECK(!"a transaction no client may start");
      return 0;
  }
}

// mkdtemp replaces the X characters in place, so this must be a writable array; static storage
// also lets the exit handler read it.
char runtimeDir[] = "/tmp/krpls_ddefuzz_XXXXXX";

std::string SocketPath() {
  // Runs once, on the first call. The environment is set before the window layer opens and the
  // service registers, so both start with the temporary directory and the headless backend in
  // place.
  static const std::string path = [] {
    FUZZ_CHECK(::mkdtemp(runtimeDir) != nullptr);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    ::setenv("KRPLS_BACKEND", "headless", 1);
    FUZZ_CHECK(OpenWindowLayer());
    uint32_t instance = 0;
    FUZZ_CHECK(DdeInitialize(&instance, Answer, APPCLASS_STANDARD, 0) == DMLERR_NO_ERROR);
    FUZZ_CHECK(DdeNameService(instance, DdeCreateStringHandle(instance, "Krelbo", CP_WINANSI), 0,
                              DNS_REGISTER) != 0);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(runtimeDir, ignored);
    });
    return InstanceSocketDirectory() + DdeSocketName("Krelbo");
  }();
  return path;
}

void ServeWaiting() {
  MSG msg{};
  while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string path = SocketPath();
  const int fd = ConnectToOwnSocket(path);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(SendAllWithin(fd, data, size));
  ::shutdown(fd, SHUT_WR);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string back;
  // Counts empty polls in a row, and any data resets it. With 100 microseconds between polls, a
  // silent connection is given up after about 0.2 seconds. The socket is non-blocking because a
  // waiting recv would keep this loop from dispatching the messages that produce the reply.
  for (int idle = 0; idle < 2000;) {
    ServeWaiting();
    char bytes[4096];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    if (got == 0) break;
    if (got > 0) {
      back.append(bytes, static_cast<size_t>(got));
      idle = 0;
    } else {
      ++idle;
      ::usleep(100);
    }
  }
  ::close(fd);
  // Dispatches what is still queued after the close, before the next input connects.
  ServeWaiting();
  // What came back is whole frames of the two kinds a server answers with.
  for (size_t at = 0; at < back.size();) {
    FUZZ_CHECK(back.size() - at >= 4);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
      length |= uint32_t{static_cast<uint8_t>(back[at + static_cast<size_t>(i)])} << (8 * i);
    // The length is little-endian and leaves out its own four bytes: 05 00 00 00 means the next
    // frame starts 9 bytes on. The check above keeps the subtraction from wrapping.
    FUZZ_CHECK(length > 0 && back.size() - at - 4 >= length);
    dde_wire::Reader frame(std::string_view(back).substr(at + 4, length));
    const char kind = frame.Kind();
    FUZZ_CHECK(kind == 'A' || kind == 'L');
    if (kind == 'A') {
      (void)frame.Number();
      (void)frame.Number();
      (void)frame.Text();
    } else {
      const uint32_t count = frame.Number();
      for (uint32_t i = 0; i < count; ++i) {
        (void)frame.Text();
        (void)frame.Text();
      }
    }
    FUZZ_CHECK(frame.ok());
    at += 4 + length;
  }
  return 0;
}
