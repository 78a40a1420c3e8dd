// Clients of the program's sockets in processes of their own: the OLE server's (requests
// as lines, replies as a status and bytes; RunOleClient forks one), and any program run
// while the test's frame keeps answering.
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
std::vector<std::string> RunOleClient(
    const std::string& socketPath,
    const std::function<std::vector<std::string>(OleClient&)>& script,
    const std::function<void()>& pump, int timeoutMs = 20000);

// Runs a program (argv[0] a path) in a child process while the parent calls pump, for
// programs that talk to this process's sockets. Its exit status (-1 when it did not end
// in time) and its standard output.
struct PumpedRun {
  int status = -1;
  std::string output;
};
PumpedRun RunProgramPumping(const std::vector<std::string>& argv, const std::function<void()>& pump,
                            int timeoutMs = 20000);

}  // namespace krpls::testkit
