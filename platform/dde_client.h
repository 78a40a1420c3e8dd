// The client side of the DDE sockets (dde.h), for other programs: the krpls-dde tool and
// tests. One object is one conversation. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dde.h"

namespace krpls::platform {

class DdeClient {
 public:
  // A notice the server sent (2021 progress, 2022 fault) for the client's window.
  struct Notice {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t window = 0;
  };
  // The server's answer: value (DDE_FACK or the boolean of the class; 1 when data came)
  // and, for the data class, the data.
  struct Answer {
    bool answered = false;  // false: no answer in time, or the server went
    uint32_t value = 0;
    std::optional<std::string> data;
  };

  DdeClient() = default;
  ~DdeClient();
  DdeClient(const DdeClient&) = delete;
  DdeClient& operator=(const DdeClient&) = delete;

  // A conversation with the service on topic, with the context when one is given.
  // directory: where the sockets are (InstanceSocketDirectory() when empty).
  bool Connect(const std::string& service, const std::string& topic,
               const CONVCONTEXT* context = nullptr, const std::string& directory = {});
  // The (service, topic) pairs a wild connect finds: an empty service asks every
  // service's socket in the directory, an empty topic every topic.
  static std::vector<std::pair<std::string, std::string>> WildConnect(
      const std::string& service, const std::string& topic, const std::string& directory = {});

  Answer Transact(uint16_t type, const std::string& item, const std::string& data = {},
                  uint16_t format = CF_TEXT, int timeoutMs = 120000);
  // XTYP_REQUEST in CF_TEXT: the reply text, or nothing when no data came.
  std::optional<std::string> Request(const std::string& item, int timeoutMs = 120000);

  // Waits up to timeoutMs for a notice; true when one more arrived.
  bool WaitForNotice(int timeoutMs);
  [[nodiscard]] const std::vector<Notice>& notices() const { return notices_; }
  // True when the server ended the connection (it ended, or dropped the conversation).
  [[nodiscard]] bool ServerGone();

  void Disconnect();
  [[nodiscard]] bool connected() const { return fd_ >= 0; }

 private:
  // Reads frames until one that is not a notice; false when none came in time.
  bool ReadReply(std::string* frame, int timeoutMs);
  bool ReadOne(std::string* frame, int timeoutMs);

  int fd_ = -1;
  std::vector<Notice> notices_;
};

}  // namespace krpls::platform
