// The request lines of the program's service sockets (the OLE server's, the clipboard
// broker's): a request is a line of words, perhaps followed by bytes; a reply is
// "STATUS LENGTH\n" and LENGTH bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krpls::platform {

struct RequestConnection {
  int fd = -1;
  std::string pending;  // bytes read past the last line
};

// The next whole line, waiting a moment for it; false at the end, on a line that is too
// long, or when nothing comes in time.
[[nodiscard]] bool ReadRequestLine(RequestConnection& c, std::string* line);
[[nodiscard]] bool ReadRequestBytes(RequestConnection& c, size_t count,
                                    std::vector<uint8_t>* bytes);
[[nodiscard]] bool WriteReply(RequestConnection& c, int status, const std::vector<uint8_t>& bytes);
// True when a line waits or the socket has bytes.
[[nodiscard]] bool RequestWaiting(const RequestConnection& c);
// The client's side: sends line and data, reads the reply. False when the exchange failed.
[[nodiscard]] bool ExchangeRequest(int fd, const std::string& line,
                                   const std::vector<uint8_t>& data, int* status,
                                   std::vector<uint8_t>* reply);

}  // namespace krpls::platform
