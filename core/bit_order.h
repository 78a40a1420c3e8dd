// Bytes whose first bit sits in bit 0 instead of bit 7 (TIFF FillOrder 2, and fax files
// written that way): one table turns them round for every reader and for the coder's
// own resource.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace krpls::core {

// The byte with its bits in the reverse order: bit 7 becomes bit 0.
[[nodiscard]] constexpr uint8_t ReverseBits(uint8_t byte) {
  uint8_t reversed = 0;
  for (int k = 0; k < 8; ++k)
    reversed = static_cast<uint8_t>(reversed | ((byte >> k) & 1) << (7 - k));
  return reversed;
}

inline constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> table{};
  for (size_t b = 0; b < table.size(); ++b) table[b] = ReverseBits(static_cast<uint8_t>(b));
  return table;
}();

// Reverses the bits of every byte, in place.
inline void ReverseBitsInPlace(std::span<uint8_t> bytes) {
  for (uint8_t& byte : bytes) byte = kReversedBits[byte];
}

}  // namespace krpls::core
