// The dynamic data exchange library of the window layer: one server instance per
// process, reached by other processes over the per-user socket SERVICE + ".dde.sock" in
// the directory of the instance socket (InstanceSocketDirectory, same checks). Each
// connection is one conversation. Whatever arrives on a socket becomes a message of the
// one queue, so the callback runs on the program's thread, from the loop or from any
// message pumping inside a callback (which may therefore be re-entered).
//
// Other programs speak UTF-8, and string handles and CF_TEXT data hold the text as they
// sent it: arguments that name files reach the file system unchanged. Text that is shown
// in a window is converted where it is shown.
//
// The wire: frames of a 32-bit little-endian length and that many bytes, the first a
// kind letter, then 32-bit numbers and strings (a 32-bit length and the bytes):
//   client 'C' service topic hasContext flags country codePage language security
//          'W' service topic            'T' type format item data
//   server 'A' value hasData data       'L' count (service topic)...
//          'N' message wParam window    (a notice, at any time)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clipboard.h"

namespace krpls::platform {

using HSZ = uint32_t;
using HCONV = uint32_t;
using HDDEDATA = uint32_t;

inline constexpr uint16_t XCLASS_BOOL = 0x1000;
inline constexpr uint16_t XCLASS_DATA = 0x2000;
inline constexpr uint16_t XCLASS_FLAGS = 0x4000;
inline constexpr uint16_t XCLASS_NOTIFICATION = 0x8000;
inline constexpr uint16_t XCLASS_MASK = 0xF000;
inline constexpr uint16_t XTYP_ADVREQ = 0x0022 | XCLASS_DATA;
inline constexpr uint16_t XTYP_ADVSTART = 0x0030 | XCLASS_BOOL;
inline constexpr uint16_t XTYP_ADVSTOP = 0x0040 | XCLASS_NOTIFICATION;
inline constexpr uint16_t XTYP_EXECUTE = 0x0050 | XCLASS_FLAGS;
inline constexpr uint16_t XTYP_CONNECT = 0x0060 | XCLASS_BOOL;
inline constexpr uint16_t XTYP_CONNECT_CONFIRM = 0x0070 | XCLASS_NOTIFICATION;
inline constexpr uint16_t XTYP_POKE = 0x0090 | XCLASS_FLAGS;
inline constexpr uint16_t XTYP_REQUEST = 0x00B0 | XCLASS_DATA;
inline constexpr uint16_t XTYP_DISCONNECT = 0x00C0 | XCLASS_NOTIFICATION;
inline constexpr uint16_t XTYP_WILDCONNECT = 0x00E0 | XCLASS_DATA;

inline constexpr uint32_t DDE_FACK = 0x8000;
inline constexpr int CP_WINANSI = 1004;
inline constexpr uint32_t DNS_REGISTER = 1;
inline constexpr uint32_t DNS_UNREGISTER = 2;
inline constexpr uint32_t APPCLASS_STANDARD = 0;
inline constexpr uint32_t DMLERR_NO_ERROR = 0;
inline constexpr uint32_t DMLERR_DLL_USAGE = 0x4004;

struct CONVCONTEXT {
  uint16_t cb = 16;
  uint16_t wFlags = 0;
  uint16_t wCountryID = 0;
  int16_t iCodePage = CP_WINANSI;
  uint32_t dwLangID = 0;
  uint32_t dwSecurity = 0;
};

struct HSZPAIR {
  HSZ hszSvc;
  HSZ hszTopic;
};

// type, format, conversation, first string (topic), second string (item or service),
// data, data1 (XTYP_CONNECT: a CONVCONTEXT* or 0), data2.
using PFNCALLBACK = HDDEDATA (*)(uint16_t type, uint16_t format, HCONV conversation, HSZ hsz1,
                                 HSZ hsz2, HDDEDATA data, uintptr_t data1, uintptr_t data2);

// DMLERR_NO_ERROR with *instance set, DMLERR_DLL_USAGE when an instance exists already.
uint32_t DdeInitialize(uint32_t* instance, PFNCALLBACK callback, uint32_t command,
                       uint32_t reserved);
// Ends every conversation (without calling back), closes the socket, frees the handles.
bool DdeUninitialize(uint32_t instance);
// DNS_REGISTER opens the service's socket (non-zero on success; 0 when the directory
// was refused or another process of this user serves the name); DNS_UNREGISTER closes
// it.
HDDEDATA DdeNameService(uint32_t instance, HSZ service, HSZ reserved, uint32_t command);

// String handles are atoms: one handle per text, compared without case; each create
// takes a reference that a free gives back. 0 for NULL text.
HSZ DdeCreateStringHandle(uint32_t instance, const char* text, int codePage);
bool DdeFreeStringHandle(uint32_t instance, HSZ hsz);
// The text into buffer (at most size - 1 bytes and a NUL); its whole length. NULL
// buffer: only the length.
uint32_t DdeQueryString(uint32_t instance, HSZ hsz, char* buffer, uint32_t size, int codePage);
// -1, 0 or 1 comparing the texts without case; 0 handles sort first.
int DdeCmpStringHandles(HSZ a, HSZ b);

// A data object of size bytes (from data + offset, or zeros for NULL data).
HDDEDATA DdeCreateDataHandle(uint32_t instance, const void* data, uint32_t size, uint32_t offset,
                             HSZ item, uint16_t format, uint32_t command);
// Bytes copied from offset on (or, with NULL buffer, the object's size).
uint32_t DdeGetData(HDDEDATA data, void* buffer, uint32_t size, uint32_t offset);
bool DdeFreeDataHandle(HDDEDATA data);

// --- Beyond the library: what the server tells its clients ---

// A notice frame to the client of conversation; false when it is gone.
bool DdePostNotice(HCONV conversation, uint32_t message, uint32_t wParam, uint32_t window);
// Prepares the notice a fatal signal sends to conversation (wParam filled in then);
// conversation 0 disarms it.
void DdeArmFaultNotice(HCONV conversation, uint32_t message, uint32_t window);
// Async-signal-safe: one send(2) of the armed notice with wParam, nothing else.
void DdeSendFaultNoticeFromSignal(uint32_t wParam);

// The socket's name for a service.
[[nodiscard]] std::string DdeSocketName(const std::string& service);

}  // namespace krpls::platform
