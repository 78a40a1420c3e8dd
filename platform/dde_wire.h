// The frames of the DDE sockets (see dde.h), shared by the server and the client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/instance_socket.h"

namespace krpls::platform::dde_wire {

// A frame larger than this is not one of ours.
inline constexpr uint32_t kMaxFrameBytes = 1024 * 1024;

class Writer {
 public:
  explicit Writer(char kind) : bytes_(4, '\0') { bytes_ += kind; }
  void Number(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(value >> (8 * i));
  }
  void Text(std::string_view text) {
    Number(static_cast<uint32_t>(text.size()));
    bytes_.append(text);
  }
  // Fills in the length; the frame is then ready to send.
  Writer& Finish() {
    const auto length = static_cast<uint32_t>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i)
      bytes_[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return *this;
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads a frame's fields in order; a field past the end reads as 0 or empty and makes
// ok() false.
class Reader {
 public:
  explicit Reader(std::string_view frame) : frame_(frame) {}
  [[nodiscard]] char Kind() {
    if (frame_.empty()) {
      ok_ = false;
      return 0;
    }
    at_ = 1;
    return frame_[0];
  }
  [[nodiscard]] uint32_t Number() {
    if (frame_.size() - at_ < 4 || at_ > frame_.size()) {
      ok_ = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value |= uint32_t{static_cast<uint8_t>(frame_[at_ + static_cast<size_t>(i)])} << (8 * i);
    at_ += 4;
    return value;
  }
  [[nodiscard]] std::string Text() {
    const uint32_t size = Number();
    if (!ok_ || frame_.size() - at_ < size) {
      ok_ = false;
      return {};
    }
    std::string text(frame_.substr(at_, size));
    at_ += size;
    return text;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::string_view frame_;
  size_t at_ = 0;
  bool ok_ = true;
};

// One whole frame (without its length); false when the peer went, stalled or sent
// more than a frame may hold.
inline bool ReceiveFrame(int fd, std::string* frame) {
  unsigned char head[4];
  if (!ReceiveAllWithin(fd, head, sizeof head)) return false;
  const uint32_t length = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 |
                          uint32_t{head[3]} << 24;
  if (length == 0 || length > kMaxFrameBytes) return false;
  frame->assign(length, '\0');
  return ReceiveAllWithin(fd, frame->data(), length);
}

}  // namespace krpls::platform::dde_wire
