// A client of the OLE server's socket for tests, meant to run in a process of its own
// (RunOleClient forks one): requests as lines, replies as a status and bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krpls::testkit {

struct OleReply {
  int status = -1;  // -1: no reply (the connection failed)
  std::vector<uint8_t> bytes;
  [[nodiscard]] std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

class OleClient {
 public:
  explicit OleClient(const std::string& socketPath);
  ~OleClient();
  OleClient(const OleClient&) = delete;
  OleClient& operator=(const OleClient&) = delete;
  [[nodiscard]] bool Connected() const { return fd_ >= 0; }
  // One request line (without its line end) and the data that follows it.
  OleReply Request(const std::string& line, const std::vector<uint8_t>& data = {});

 private:
  int fd_ = -1;
};

// Runs script in a child process with a client of the socket; the parent calls pump
// until the child ends (at most timeoutMs). The child's lines (what script returned)
// come back; empty when the child failed.
std::vector<std::string> RunOleClient(const std::string& socketPath,
                                      const std::function<std::vector<std::string>(OleClient&)>& script,
                                      const std::function<void()>& pump, int timeoutMs = 20000);

}  // namespace krpls::testkit
