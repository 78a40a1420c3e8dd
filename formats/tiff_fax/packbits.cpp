#include "formats/tiff_fax/packbits.h"

#include <algorithm>
#include <cstring>

namespace krpls::formats {
namespace {

constexpr uint8_t kNoOp = 128;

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

}  // namespace krpls::formats
