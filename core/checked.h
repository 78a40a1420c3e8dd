// Checked size arithmetic for values taken from files: every product of dimensions,
// depths and counts goes through these, so an overflow is an error instead of a wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace krpls::core {

// a * b, or nullopt when the product does not fit T.
template <typename T>
[[nodiscard]] constexpr std::optional<T> CheckedMul(T a, T b) {
  T out{};
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a + b, or nullopt when the sum does not fit T.
template <typename T>
[[nodiscard]] constexpr std::optional<T> CheckedAdd(T a, T b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Bytes of one row of `width` pixels at `bitsPerPixel`, rounded up to whole bytes and
// then to a multiple of `alignBytes` (1, 2 or 4); nullopt on overflow.
[[nodiscard]] constexpr std::optional<uint64_t> RowBytes(uint64_t width, uint64_t bitsPerPixel,
                                                         uint64_t alignBytes = 1) {
  auto bits = CheckedMul<uint64_t>(width, bitsPerPixel);
  if (!bits || alignBytes == 0) return std::nullopt;
  uint64_t bytes = (*bits + 7) / 8;
  uint64_t padded = (bytes + alignBytes - 1) / alignBytes * alignBytes;
  if (padded < bytes) return std::nullopt;
  return padded;
}

// Narrows v to T, or nullopt when it does not fit.
template <typename T, typename U>
[[nodiscard]] constexpr std::optional<T> CheckedNarrow(U v) {
  if (v < static_cast<U>(0) && !std::numeric_limits<T>::is_signed) return std::nullopt;
  T out = static_cast<T>(v);
  if (static_cast<U>(out) != v) return std::nullopt;
  if ((out < T{}) != (v < U{})) return std::nullopt;
  return out;
}

}  // namespace krpls::core
