// TIFF LZW (Compression 5): codes of 9 to 12 bits packed most significant bit first,
// clear code 256, end code 257, and the "early change" of TIFF: the code width grows
// one code before the table needs it (to 10 bits when the next free code reaches 511,
// to 11 at 1023, to 12 at 2047). Each strip is one code stream that starts afresh.
//
// The string table is the core LZW decoder's (core/lzw.h); this layer adds the
// bit order and the width rule and runs its own code loop over that table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/lzw.h"
#include "core/result_codes.h"

namespace krpls::formats {

inline constexpr uint16_t kTiffLzwFirstWidth = 9;

// Caller-owned decoder; InitTiffLzwDecoder allocates the table, destruction frees it.
struct TiffLzwDecoder {
  core::LzwDecoder table;
  uint32_t bits = 0;  // input bits not yet used, the oldest the most significant
  uint16_t bitCount = 0;
  uint16_t codeWidth = kTiffLzwFirstWidth;
  bool ended = false;  // the end code was read; later input is not looked at
  // A string that did not fit the output waits here for the next call.
  uint16_t pendingStart = 0;
  uint16_t pendingEnd = 0;
  uint8_t pending[core::kLzwTableSize] = {};
  // Output bytes produced since init; where the last string began; and for each code
  // where its prefix string began, so strings still in the output are copied from it.
  uint64_t delivered = 0;
  uint64_t previousStart = 0;
  uint64_t prefixStart[core::kLzwTableSize] = {};
};

// Sets the decoder up for a new code stream, allocating the table on first use. 0, or
// -105 without memory.
[[nodiscard]] Result InitTiffLzwDecoder(TiffLzwDecoder& decoder);

struct TiffLzwProgress {
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // output bytes written
  Result result = kOk;  // 0, or -900 for a code the table cannot hold
};

// Decodes as much of `input` as `output` has room for: first what is left of a string
// from the previous call, then new codes. Stops at the end code (decoder.ended), when
// the input is used up, or when the output is full. After -900 every call answers it.
[[nodiscard]] TiffLzwProgress DecodeTiffLzw(TiffLzwDecoder& decoder, std::span<const uint8_t> input,
                                            std::span<uint8_t> output);

// Encoder: the writer's side of the same code streams. A strip is BeginTiffLzwStrip,
// any number of EncodeTiffLzw calls, then EndTiffLzwStrip. Every code is preceded by
// a new table entry (two before the end code), so the width grows exactly where the
// early-change reader above expects it; once the table's next code passes 4093 the
// strip goes on after a clear code with a fresh table.
inline constexpr uint16_t kTiffLzwLastCode = 4093;
// Output room EncodeTiffLzw keeps free, and the most the begin and end calls write.
inline constexpr size_t kTiffLzwStepBytes = 8;

// Caller-owned encoder; InitTiffLzwEncoder allocates the table, destruction frees it.
struct TiffLzwEncoder {
  core::LzwEncoder table;
  uint32_t bits = 0;  // output bits not yet in a whole byte, the oldest the most significant
  uint16_t bitCount = 0;
  bool hasString = false;  // table.prefix holds the string matched so far
};

// Allocates the table on first use and empties the encoder. 0, or -105 without memory.
[[nodiscard]] Result InitTiffLzwEncoder(TiffLzwEncoder& encoder);
// Starts a code stream with a fresh table: the clear code, whose whole bytes go to `out`
// (room for kTiffLzwStepBytes). Returns the bytes written.
[[nodiscard]] size_t BeginTiffLzwStrip(TiffLzwEncoder& encoder, uint8_t* out);
// Codes `input` into `output`, stopping early while fewer than kTiffLzwStepBytes of
// output room are left. The string matched at the end waits for the next call.
[[nodiscard]] TiffLzwProgress EncodeTiffLzw(TiffLzwEncoder& encoder, std::span<const uint8_t> input,
                                            std::span<uint8_t> output);
// Ends the code stream: the pending string, the end code and the last byte padded with
// zero bits, into `out` (room for kTiffLzwStepBytes). Returns the bytes written.
[[nodiscard]] size_t EndTiffLzwStrip(TiffLzwEncoder& encoder, uint8_t* out);

}  // namespace krpls::formats
