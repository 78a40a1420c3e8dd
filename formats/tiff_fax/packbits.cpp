#include "formats/tiff_fax/packbits.h"

#include <algorithm>
#include <cstring>

namespace krpls::formats {
namespace {

constexpr uint8_t kNoOp = 128;
// At most 128 bytes per packet; 0x81 repeats the next byte 128 times.
constexpr size_t kPackBitsMaxRun = 128;
constexpr uint8_t kPackBitsRepeat128 = 0x81;
constexpr uint8_t kPackBitsLiteral128 = 127;

}  // namespace

PackBitsProgress DecodePackBits(PackBitsState& state, std::span<const uint8_t> input,
                                std::span<uint8_t> output) {
  const uint8_t* in = input.data();
  uint8_t* out = output.data();
  size_t i = 0;
  size_t o = 0;
  const size_t inSize = input.size();
  const size_t outSize = output.size();
  while (o < outSize) {
    if (state.awaitingValue) {
      if (i >= inSize) break;
      state.repeatValue = in[i++];
      state.awaitingValue = false;
      continue;
    }
    if (state.repeatLeft > 0) {
      const size_t n = std::min<size_t>(state.repeatLeft, outSize - o);
      std::memset(out + o, state.repeatValue, n);
      o += n;
      state.repeatLeft = static_cast<uint16_t>(state.repeatLeft - n);
      continue;
    }
    if (state.literalLeft > 0) {
      const size_t n = std::min({size_t{state.literalLeft}, outSize - o, inSize - i});
      if (n == 0) break;
      std::memcpy(out + o, in + i, n);
      o += n;
      i += n;
      state.literalLeft = static_cast<uint16_t>(state.literalLeft - n);
      continue;
    }
    if (i >= inSize) break;
    const uint8_t control = in[i++];
    if (control < kNoOp) {
      state.literalLeft = static_cast<uint16_t>(control + 1);
    } else if (control > kNoOp) {
      state.repeatLeft = static_cast<uint16_t>(257 - control);
      state.awaitingValue = true;
    }
  }
  return {i, o};
}

void EndPackBitsRow(PackBitsState& state) {
  state = PackBitsState{};
}

// The costliest input is a single byte between repeated pairs: a literal packet of one
// byte and a repeat packet, four bytes for three. Longer literals cost less per byte, even
// with a header every 128 bytes; a lone last byte costs two.
size_t MaxPackBitsRowBytes(size_t n) {
  return n + n / 3 + 2;
}

// Runs of two or more repeat, a single byte at the row's end stands alone, and literals
// stop before a repeated pair and before the last byte.
size_t EncodePackBitsRow(const uint8_t* row, size_t n, uint8_t* out) {
  size_t o = 0;
  size_t at = 0;
  while (at < n) {
    const uint8_t value = row[at];
    size_t run = 1;
    while (at + run < n && row[at + run] == value) ++run;
    if (run >= 2) {
      at += run;
      for (; run > kPackBitsMaxRun; run -= kPackBitsMaxRun) {
        out[o++] = kPackBitsRepeat128;
        out[o++] = value;
      }
      out[o++] = static_cast<uint8_t>(1 - static_cast<int>(run));
      out[o++] = value;
      continue;
    }
    if (at == n - 1) {
      out[o++] = 0;
      out[o++] = value;
      ++at;
      continue;
    }
    size_t end = at + 1;
    while (end < n - 1 && row[end] != row[end + 1]) ++end;
    size_t length = end - at;
    for (; length > kPackBitsMaxRun; length -= kPackBitsMaxRun, at += kPackBitsMaxRun) {
      out[o++] = kPackBitsLiteral128;
      std::memcpy(out + o, row + at, kPackBitsMaxRun);
      o += kPackBitsMaxRun;
    }
    out[o++] = static_cast<uint8_t>(length - 1);
    std::memcpy(out + o, row + at, length);
    o += length;
    at += length;
  }
  return o;
}

}  // namespace krpls::formats
