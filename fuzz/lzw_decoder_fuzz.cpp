// Feeds arbitrary bytes to the LZW decoder. The last input byte picks the alphabet and
// the output piece size. The buffer decoder and the one-byte code collector must agree
// byte for byte and on the result, every string must fit the table, and whatever
// decodes must code and decode back to itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/lzw.h"

namespace {

using krpls::core::LzwDecoder;
using krpls::core::LzwEncoder;
using krpls::core::LzwProgress;

// Both decoders test this cap only between steps, so either can pass it, by up to one piece or by
// the strings of one input byte.
constexpr size_t kOutputCap = size_t{1} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<uint8_t> bytes;
  int result = 0;
  bool ended = false;
};

// Offers all the remaining input on every call with room for only `piece` bytes, so the decoder
// has to stop and resume wherever the output fills, even inside a string.
Outcome DecodeInPieces(const uint8_t* data, size_t size, int symbols, size_t piece) {
  LzwDecoder d;
  Outcome r;
  Check(LzwDecoderInit(d, symbols) == 0);
  std::vector<uint8_t> out(piece);
  size_t at = 0;
  while (r.bytes.size() < kOutputCap) {
    const LzwProgress p = LzwDecodeBuffer(d, {data + at, size - at}, out, true);
    Check(p.consumed <= size - at && p.produced <= piece);
    Check(p.result == 0 || p.result == krpls::kErrCompressedData);
    at += p.consumed;
    r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + p.produced);
    r.result = p.result;
    if (p.result != 0 || d.ended) break;
    // Without this, a call that makes no progress would repeat forever.
    Check(p.produced > 0);  // neither an error nor the end: the output must have filled
  }
  r.ended = d.ended != 0;
  return r;
}

Outcome DecodeByteWise(const uint8_t* data, size_t size, int symbols) {
  LzwDecoder d;
  Outcome r;
  Check(LzwDecoderInit(d, symbols) == 0);
  uint8_t string[krpls::core::kLzwTableSize];
  for (size_t i = 0; i < size && r.bytes.size() < kOutputCap && !d.ended; ++i) {
    d.inputByte = data[i];
    const int n = LzwDecodeByte(d);
    if (n < 0) {
      r.result = n;
      break;
    }
    Check(n <= 4);
    for (int k = 0; k < n; ++k) {
      const uint16_t code = d.decodedCodes[k];
      Check(code < krpls::core::kLzwTableSize);
      const uint16_t length = LzwStringLength(d, code);
      // The longest string has one symbol plus one for each table entry left after the symbols,
      // the clear code and the end code.
      Check(length >= 1 && length <= krpls::core::kLzwTableSize - d.symbolCount - 1);
      LzwExpandCode(d, code, string);
      for (uint16_t j = 0; j < length; ++j) Check(string[j] < d.symbolCount);
      r.bytes.insert(r.bytes.end(), string, string + length);
    }
  }
  if (r.result == 0) r.result = d.error;
  // The buffer decoder is told that its input is final and reports this itself; here the same
  // result has to be set by hand for the two to compare equal. Output cut at the cap is no error.
  if (r.result == 0 && !d.ended && r.bytes.size() < kOutputCap) {
    r.result = krpls::kErrCompressedData;  // the data ran out before the end code
  }
  r.ended = d.ended != 0;
  return r;
}

void CheckRoundTrip(const std::vector<uint8_t>& bytes) {
  LzwEncoder e;
  Check(LzwEncoderInit(e, 256) == 0);
  std::vector<uint8_t> coded(bytes.size() * 2 + 64);
  size_t n = LzwPutCode(e, e.clearCode, coded.data());
  // The clear code goes in first, so the buffer encoder writes from offset n.
  const LzwProgress p = LzwEncodeBuffer(e, bytes, {coded.data() + n, coded.size() - n},
                                        krpls::core::kLzwStreamLastCode);
  Check(p.consumed == bytes.size());
  n += p.produced;
  n += LzwEncodeFinish(e, coded.data() + n);
  const Outcome back = DecodeInPieces(coded.data(), n, 256, 4096);
  Check(back.result == 0 && back.ended && back.bytes == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // 256 fills three of the eight slots because only that alphabet goes on to the round trip.
  static constexpr int kSymbols[] = {256, 256, 256, 4, 16, 2, 128, 8};
  const uint8_t options = data[size - 1];
  const int symbols = kSymbols[options & 7];
  // Sizes run from 1 to 3008. Options 0x2B gives 4 symbols (43 & 7 = 3) and pieces of 1 + 5 * 97 =
  // 486 bytes.
  const size_t piece = 1 + (options >> 3) * 97;
  --size;

  const Outcome pieces = DecodeInPieces(data, size, symbols, piece);
  const Outcome bytes = DecodeByteWise(data, size, symbols);
  const size_t common = std::min(pieces.bytes.size(), bytes.bytes.size());
  Check(common == 0 || std::memcmp(pieces.bytes.data(), bytes.bytes.data(), common) == 0);
  // At the cap the two may stop at different lengths, so only the common prefix is comparable.
  if (pieces.bytes.size() < kOutputCap && bytes.bytes.size() < kOutputCap) {
    Check(pieces.bytes.size() == bytes.bytes.size());
    Check(pieces.result == bytes.result && pieces.ended == bytes.ended);
  }
  // Output decoded before an error is round-tripped too.
  if (symbols == 256 && pieces.bytes.size() <= 65536) CheckRoundTrip(pieces.bytes);
  return 0;
}
