// The run-length coding of Windows bitmaps (compression 1, RLE8, and 2, RLE4), one row
// at a time. Shared by the BMP reader and writer; nothing here allocates.
//
// Codes: {count > 0, value} is a run of count pixels (RLE8: count copies of value; RLE4:
// the high and the low nibble of value in turn, high first). {0, n >= 3} is an absolute
// group of n pixels (RLE8: n bytes; RLE4: n nibbles in (n + 1) / 2 bytes), followed by a
// 0 pad byte when that byte count is odd. {0, 0} ends a row, {0, 1} ends the bitmap and
// {0, 2, dx, dy} moves the next pixel dx to the right and dy rows further on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace krpls::formats {

enum class BmpRleDepth : uint8_t { k4 = 4, k8 = 8 };

// Output room that an encoded row of `pixels` pixels never exceeds: two bytes per pixel
// and the end-of-row code.
[[nodiscard]] constexpr size_t MaxBmpRleRowBytes(size_t pixels) {
  return 2 * pixels + 2;
}

// Pixel i of a 4-bit row: the high nibble of byte i / 2 for even i, the low one for odd i.
[[nodiscard]] inline uint8_t GetBmpNibble(const uint8_t* row, size_t i) {
  uint8_t byte = row[i / 2];
  return (i & 1) ? byte & 0x0F : byte >> 4;
}

// Stores v (its low 4 bits) as pixel i and keeps the other nibble of that byte.
inline void SetBmpNibble(uint8_t* row, size_t i, uint8_t v) {
  uint8_t& byte = row[i / 2];
  byte = (i & 1) ? static_cast<uint8_t>((byte & 0xF0) | (v & 0x0F))
                 : static_cast<uint8_t>((byte & 0x0F) | (v << 4));
}

// Codes the bytes of `row` as RLE8 pixels, ending with {0, 0}. Runs reach at most 254
// pixels; 1 or 2 loose pixels become {1, value} each, 3 to 254 an absolute group.
// Returns the bytes written, or 0 when `out` is shorter than
// MaxBmpRleRowBytes(row.size()).
[[nodiscard]] size_t EncodeBmpRle8Row(std::span<const uint8_t> row, std::span<uint8_t> out);

// Codes the first `pixels` 4-bit pixels of `row` (GetBmpNibble order) as RLE4, ending
// with {0, 0}: runs {length, value * 17}, one loose pixel {1, value << 4}, two {2, first
// << 4 | second}, 3 to 254 an absolute group. Returns the bytes written, or 0 when `row`
// holds fewer than `pixels` pixels or `out` is shorter than MaxBmpRleRowBytes(pixels).
[[nodiscard]] size_t EncodeBmpRle4Row(std::span<const uint8_t> row, size_t pixels,
                                      std::span<uint8_t> out);

// How the codes of one row ended.
enum class BmpRleStop : uint8_t {
  kEndOfRow,     // {0, 0}
  kEndOfBitmap,  // {0, 1}
  kDelta,        // {0, 2, dx, dy} with dy > 0: the row ends, the picture goes on dy rows on
  kEndOfData,    // the source ran out inside or before a code
};

struct BmpRleRowEnd {
  BmpRleStop stop = BmpRleStop::kEndOfData;
  uint32_t x = 0;  // the pixel after the last one the codes reached, at most `width`
  uint8_t dx = 0;  // of a delta that ended the row
  uint8_t dy = 0;
};

// Decodes the codes of one row from `source` (anything with `bool Next(uint8_t&)`, false
// when no byte is left) into `row`, starting at pixel startX. Every pixel lands only
// when it lies below `width`: the rest of a run or group is read and dropped. An empty
// `row` decodes without storing (a scan for where rows begin); otherwise it must hold
// `width` pixels of the depth. A delta with dy 0 moves right within the row.
template <typename Source>
[[nodiscard]] BmpRleRowEnd DecodeBmpRleRow(Source& source, BmpRleDepth depth,
                                           std::span<uint8_t> row, uint32_t width,
                                           uint32_t startX) {
  const bool rle4 = depth == BmpRleDepth::k4;
  const bool store = !row.empty();
  BmpRleRowEnd end;
  uint32_t x = std::min(startX, width);
  auto put = [&](uint8_t value) {
    if (x >= width) return;
    if (store) {
      if (rle4) {
        SetBmpNibble(row.data(), x, value);
      } else {
        row[x] = value;
      }
    }
    ++x;
  };
  for (;;) {
    uint8_t count = 0;
    uint8_t value = 0;
    if (!source.Next(count) || !source.Next(value)) break;
    if (count > 0) {
      if (!rle4) {
        uint32_t n = std::min<uint32_t>(count, width - x);
        if (store && n) std::memset(row.data() + x, value, n);
        x += n;
        continue;
      }
      for (uint32_t i = 0; i < count && x < width; ++i) {
        put((i & 1) ? value & 0x0F : value >> 4);
      }
      continue;
    }
    if (value == 0 || value == 1) {
      end.stop = value == 0 ? BmpRleStop::kEndOfRow : BmpRleStop::kEndOfBitmap;
      end.x = x;
      return end;
    }
    if (value == 2) {
      uint8_t dx = 0;
      uint8_t dy = 0;
      if (!source.Next(dx) || !source.Next(dy)) break;
      x = std::min(x + dx, width);
      if (dy == 0) continue;
      end.stop = BmpRleStop::kDelta;
      end.x = x;
      end.dx = dx;
      end.dy = dy;
      return end;
    }
    const uint32_t dataBytes = rle4 ? (value + 1u) / 2 : value;
    uint32_t pixelsLeft = value;
    bool complete = true;
    for (uint32_t i = 0; i < dataBytes; ++i) {
      uint8_t byte = 0;
      if (!source.Next(byte)) {
        complete = false;
        break;
      }
      if (!rle4) {
        put(byte);
        continue;
      }
      put(byte >> 4);
      if (--pixelsLeft > 0) {
        put(byte & 0x0F);
        --pixelsLeft;
      }
    }
    uint8_t pad = 0;
    if (!complete || ((dataBytes & 1) && !source.Next(pad))) break;
  }
  end.stop = BmpRleStop::kEndOfData;
  end.x = x;
  return end;
}

}  // namespace krpls::formats
