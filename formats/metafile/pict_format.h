// What the PICT reader and writer share: layout constants, the Macintosh font names and
// text-face letters, and PackBits over 16-bit units with the PICT row rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result_codes.h"
#include "engine/image_header.h"

namespace krpls::formats::pict {

inline constexpr size_t kPreambleBytes = 512;
inline constexpr uint16_t kOpVersion = 0x0011;
inline constexpr uint16_t kOpHeader = 0x0C00;
inline constexpr uint16_t kOpEndV1 = 0xFF;
inline constexpr uint16_t kOpEndV2 = 0x00FF;
inline constexpr size_t kHeaderOpBytes = 24;
inline constexpr uint16_t kPixMapFlag = 0x8000;
// The row length in rowBytes: bits 14 and 15 are flags.
inline constexpr uint16_t kRowBytesMask = 0x3FFF;
// Rows shorter than this are stored without packing.
inline constexpr uint16_t kMinPackedRowBytes = 8;
// Rows of more bytes than this carry a two-byte count.
inline constexpr uint16_t kOneByteCountRowBytes = 250;

inline constexpr int kFontCount = 25;  // numbers 0 to 24
inline constexpr char kFaceLetters[] = "biuosce";  // bits 0 to 6

// The Macintosh name of font number n (0 to 24).
[[nodiscard]] const char* MacFontName(int number);
// "times bi": the name, a space and the letters of the face bits set.
[[nodiscard]] std::string PictFontName(int number, uint8_t face);

// Appends {id, 0, 0, name} (cut to the longest name) to the header's font dictionary:
// 0, or -1007 when memory is short.
[[nodiscard]] Result AppendFontEntry(engine::ImageHeader* header, int16_t id, std::string_view name);

// Whether the row's byte count is a word: by rowBytes, as other programs read it.
[[nodiscard]] constexpr bool WordByteCount(uint32_t rowBytes) {
  return rowBytes > kOneByteCountRowBytes;
}

// PackBits over big-endian 16-bit units into `out` (units.size() x 2 bytes, each pixel
// stored little-endian); output past the row is dropped. Returns the units written.
size_t DecodePackBits16(std::span<const uint8_t> input, std::span<uint8_t> out);

// PICT's PackBits coder over units of `unitBytes` (1 or 2) bytes: runs of 2 to 128
// equal units repeat, other units become literal packets of at most 128, a literal
// ending where two equal units begin. `out` needs MaxPackedBytes(n, unitBytes).
size_t EncodePictPackBits(const uint8_t* row, size_t units, size_t unitBytes, uint8_t* out);
[[nodiscard]] constexpr size_t MaxPackedBytes(size_t units, size_t unitBytes) {
  return units * unitBytes + units / 2 + 2;
}

}  // namespace krpls::formats::pict
