/*
 * Codes one bitmap row per call into a buffer the caller supplies. Both encoders check the buffer
 * sizes first, then let one shared scan split the row into runs and loose stretches, and hand it
 * callbacks that write the codes for their pixel depth. The end-of-row code follows the last
 * group. No state survives between calls, so rows can be coded in any order.
 */
#include "formats/bitmap/bmp_rle.h"

#include "core/byte_cursor.h"

namespace krpls::formats {
namespace {

// Longest run or absolute group the coders write (the codes would allow 255).
constexpr size_t kMaxGroup = 254;

// The shared scan: pixel(i) gives pixel i; literals(from, to) codes the loose pixels
// [from, to) and run(length, value) one run. Runs are greedy; a stretch of loose pixels
// is coded as soon as it reaches kMaxGroup.
template <typename Pixel, typename Literals, typename Run>
void EncodeRow(size_t pixels, Pixel pixel, Literals literals, Run run) {
  size_t i = 0;
  size_t looseStart = 0;
  while (i < pixels) {
    const uint8_t value = pixel(i);
    size_t length = 1;
    while (i + length < pixels && length < kMaxGroup && pixel(i + length) == value) ++length;
    // Two equal pixels already make a run, so 1 2 3 3 4 becomes loose 1 2, a run of two 3s and a
    // loose 4.
    if (length >= 2) {
      // The stretch is empty when one run directly follows another, so both callbacks must accept
      // a count of 0.
      literals(looseStart, i);
      run(length, value);
      i += length;
      looseStart = i;
      continue;
    }
    ++i;
    if (i - looseStart == kMaxGroup) {
      literals(looseStart, i);
      looseStart = i;
    }
  }
  literals(looseStart, pixels);
}

}  // namespace

size_t EncodeBmpRle8Row(std::span<const uint8_t> row, std::span<uint8_t> out) {
  if (out.size() < MaxBmpRleRowBytes(row.size())) return 0;
  core::ByteWriter writer(out);
  auto literals = [&](size_t from, size_t to) {
    const size_t count = to - from;
    if (count == 0) return;
    // After a 0 byte, the values 1 and 2 mean end of bitmap and delta, so groups this short must
    // be written as runs.
    if (count <= 2) {
      for (size_t i = from; i < to; ++i) {
        writer.PutU8(1);
        writer.PutU8(row[i]);
      }
      return;
    }
    writer.PutU8(0);
    writer.PutU8(static_cast<uint8_t>(count));
    writer.PutBytes(row.data() + from, count);
    if (count & 1) writer.PutU8(0);
  };
  auto run = [&](size_t length, uint8_t value) {
    writer.PutU8(static_cast<uint8_t>(length));
    writer.PutU8(value);
  };
  auto pixel = [&](size_t i) { return row[i]; };
  EncodeRow(row.size(), pixel, literals, run);
  // Writes the two zero bytes of {0, 0}; even an empty row returns 2, which keeps 0 free to signal
  // failure.
  writer.PutU16Le(0);
  return writer.ok() ? writer.size() : 0;
}

size_t EncodeBmpRle4Row(std::span<const uint8_t> row, size_t pixels, std::span<uint8_t> out) {
  if (row.size() < (pixels + 1) / 2 || out.size() < MaxBmpRleRowBytes(pixels)) return 0;
  core::ByteWriter writer(out);
  auto pixel = [&](size_t i) { return GetBmpNibble(row.data(), i); };
  auto literals = [&](size_t from, size_t to) {
    const size_t count = to - from;
    if (count == 0) return;
    if (count <= 2) {
      writer.PutU8(static_cast<uint8_t>(count));
      // A run alternates its two nibbles, so the loose pixels 5 and 9 fit in one code, 02 59.
      uint8_t second = count == 2 ? pixel(from + 1) : 0;
      writer.PutU8(static_cast<uint8_t>(pixel(from) << 4 | second));
      return;
    }
    writer.PutU8(0);
    writer.PutU8(static_cast<uint8_t>(count));
    const size_t dataBytes = (count + 1) / 2;
    for (size_t i = from; i < to; i += 2) {
      uint8_t low = i + 1 < to ? pixel(i + 1) : 0;
      writer.PutU8(static_cast<uint8_t>(pixel(i) << 4 | low));
    }
    // Padding follows the byte count, not the pixel count: 5 pixels take 3 bytes and a pad, 7 take
    // 4 and none.
    if (dataBytes & 1) writer.PutU8(0);
  };
  auto run = [&](size_t length, uint8_t value) {
    writer.PutU8(static_cast<uint8_t>(length));
    // Multiplying by 17 copies the nibble into both halves, 0xA giving 0xAA.
    writer.PutU8(static_cast<uint8_t>(value * 17));
  };
  EncodeRow(pixels, pixel, literals, run);
  writer.PutU16Le(0);
  return writer.ok() ? writer.size() : 0;
}

}  // namespace krpls::formats
