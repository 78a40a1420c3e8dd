// The bounded cursor: the one way file bytes are read and written, field by field with
// an explicit byte order.
//
// ByteCursor reads a const byte span and never past its end. The first failure (a read,
// skip or seek past the end, or a check that called Fail) is kept: that read returns 0,
// the cursor stays failed, and every later read returns 0 too, so a run of field reads
// is written plainly and checked once with ok(). Sub() hands out a cursor bounded by
// one record or chunk.
//
// ByteWriter writes into a growable std::vector (which grows as needed) or a fixed span
// (which fails, keeping the first error, when full), with the same byte orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "core/result_codes.h"

namespace krpls::core {

// Eight bytes at p as one big-endian word, for codecs that work a word at a time; the
// caller holds the eight bytes.
inline uint64_t LoadU64Be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

class ByteCursor {
 public:
  ByteCursor() = default;
  // pastEndCode is the error a read past the end records.
  ByteCursor(const uint8_t* data, size_t size, Result pastEndCode = kErrShortRead)
      : data_(data), size_(data ? size : 0), pastEndCode_(pastEndCode) {}
  explicit ByteCursor(std::span<const uint8_t> bytes, Result pastEndCode = kErrShortRead)
      : ByteCursor(bytes.data(), bytes.size(), pastEndCode) {}

  [[nodiscard]] bool ok() const { return error_ == kOk; }
  [[nodiscard]] Result error() const { return error_; }
  [[nodiscard]] size_t position() const { return position_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] size_t remaining() const { return size_ - position_; }

  // Records `code` unless an error is already kept; the cursor stays failed.
  void Fail(Result code) {
    if (error_ == kOk) error_ = code == kOk ? pastEndCode_ : code;
    position_ = size_;
  }

  uint8_t U8() {
    if (position_ >= size_) return FailZero();
    return data_[position_++];
  }
  uint16_t U16Le() {
    const uint8_t* p = Advance(2);
    return p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
  }
  uint16_t U16Be() {
    const uint8_t* p = Advance(2);
    return p ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
  }
  uint32_t U32Le() {
    const uint8_t* p = Advance(4);
    return p ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
             : 0;
  }
  uint32_t U32Be() {
    const uint8_t* p = Advance(4);
    return p ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]})
             : 0;
  }
  int16_t I16Le() { return static_cast<int16_t>(U16Le()); }
  int16_t I16Be() { return static_cast<int16_t>(U16Be()); }
  int32_t I32Le() { return static_cast<int32_t>(U32Le()); }
  int32_t I32Be() { return static_cast<int32_t>(U32Be()); }

  // Copies n bytes; on failure the destination is zero-filled.
  bool Bytes(void* destination, size_t n) {
    const uint8_t* p = Advance(n);
    if (!p) {
      if (n) std::memset(destination, 0, n);
      return false;
    }
    if (n) std::memcpy(destination, p, n);
    return true;
  }
  // The next n bytes in place; empty on failure.
  std::span<const uint8_t> Take(size_t n) {
    const uint8_t* p = Advance(n);
    return p ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
  }
  // A cursor over the next n bytes (with the same past-end code); this one moves past
  // them. A failed Sub gives a failed cursor.
  ByteCursor Sub(size_t n) {
    const uint8_t* p = Advance(n);
    ByteCursor child(p, p ? n : 0, pastEndCode_);
    if (!p) child.Fail(error_);
    return child;
  }

  bool Skip(size_t n) { return Advance(n) != nullptr; }
  // Moves to an offset from the start; offset == size() is the end.
  bool Seek(size_t offset) {
    if (error_ != kOk || offset > size_) {
      Fail(pastEndCode_);
      return false;
    }
    position_ = offset;
    return true;
  }

 private:
  const uint8_t* Advance(size_t n) {
    if (n > size_ - position_) {
      Fail(pastEndCode_);
      return nullptr;
    }
    const uint8_t* p = data_ + position_;
    position_ += n;
    return p;
  }
  uint8_t FailZero() {
    Fail(pastEndCode_);
    return 0;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  Result error_ = kOk;
  Result pastEndCode_ = kErrShortRead;
};

class ByteWriter {
 public:
  // Writes from the vector's current end onward, growing it.
  explicit ByteWriter(std::vector<uint8_t>& out, Result overflowCode = kErrWrite)
      : vector_(&out), position_(out.size()), size_(out.size()), overflowCode_(overflowCode) {}
  // Writes from the start of the span; full means failed.
  explicit ByteWriter(std::span<uint8_t> out, Result overflowCode = kErrWrite)
      : fixed_(out.data()), capacity_(out.size()), overflowCode_(overflowCode) {}

  [[nodiscard]] bool ok() const { return error_ == kOk; }
  [[nodiscard]] Result error() const { return error_; }
  [[nodiscard]] size_t position() const { return position_; }
  // Bytes written so far (the high-water mark; for a vector, its size).
  [[nodiscard]] size_t size() const { return size_; }

  void Fail(Result code) {
    if (error_ == kOk) error_ = code == kOk ? overflowCode_ : code;
  }

  void PutU8(uint8_t v) {
    if (uint8_t* p = Reserve(1)) p[0] = v;
  }
  void PutU16Le(uint16_t v) {
    if (uint8_t* p = Reserve(2)) {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    }
  }
  void PutU16Be(uint16_t v) {
    if (uint8_t* p = Reserve(2)) {
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    }
  }
  void PutU32Le(uint32_t v) {
    if (uint8_t* p = Reserve(4)) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  void PutU32Be(uint32_t v) {
    if (uint8_t* p = Reserve(4)) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
  }
  void PutI16Le(int16_t v) { PutU16Le(static_cast<uint16_t>(v)); }
  void PutI16Be(int16_t v) { PutU16Be(static_cast<uint16_t>(v)); }
  void PutI32Le(int32_t v) { PutU32Le(static_cast<uint32_t>(v)); }
  void PutI32Be(int32_t v) { PutU32Be(static_cast<uint32_t>(v)); }
  void PutBytes(const void* source, size_t n) {
    if (uint8_t* p = Reserve(n); p && n) std::memcpy(p, source, n);
  }
  void PutFill(uint8_t v, size_t n) {
    if (uint8_t* p = Reserve(n); p && n) std::memset(p, v, n);
  }

  // Moves to an offset within what was written (to patch a length, say).
  bool Seek(size_t offset) {
    if (error_ != kOk || offset > size_) {
      Fail(overflowCode_);
      return false;
    }
    position_ = offset;
    return true;
  }

 private:
  uint8_t* Reserve(size_t n) {
    if (error_ != kOk) return nullptr;
    size_t limit = vector_ ? vector_->max_size() : capacity_;
    if (n > limit - position_) {
      Fail(overflowCode_);
      return nullptr;
    }
    size_t end = position_ + n;
    uint8_t* base = fixed_;
    if (vector_) {
      if (end > vector_->size()) vector_->resize(end);
      base = vector_->data();
    }
    uint8_t* p = base + position_;
    position_ = end;
    if (end > size_) size_ = end;
    return p;
  }

  std::vector<uint8_t>* vector_ = nullptr;
  uint8_t* fixed_ = nullptr;
  size_t capacity_ = 0;
  size_t position_ = 0;
  size_t size_ = 0;
  Result error_ = kOk;
  Result overflowCode_ = kErrWrite;
};

}  // namespace krpls::core
