// PackBits: the byte-oriented run-length code of TIFF Compression 32773 and of the
// formats that borrow it. A control byte n < 128 copies the next n + 1 bytes, n > 128
// repeats the next byte 257 - n times, and 128 is a no-op.
//
// The encoder codes one row at a time. The decoder works on memory and can be resumed: input may
// end anywhere (inside a literal, between a repeat's control byte and its value), and the next call
// goes on where it stopped. Output ends where the caller says; a format whose rows are packed one
// by one ends each row with EndPackBitsRow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace krpls::formats {

// What the decoder carries between calls: the part of a run not yet written.
struct PackBitsState {
  uint16_t literalLeft = 0;  // bytes of a literal still to be copied from the input
  uint16_t repeatLeft = 0;   // copies of repeatValue still to be written
  uint8_t repeatValue = 0;
  bool awaitingValue = false;  // a repeat's control byte was read, its value not yet
};

struct PackBitsProgress {
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // output bytes written
};

// Decodes from input into output until output is full or input is used up. Never reads
// or writes outside the two spans.
[[nodiscard]] PackBitsProgress DecodePackBits(PackBitsState& state, std::span<const uint8_t> input,
                                              std::span<uint8_t> output);

// Ends a row whose output is full: a repeat cut by the end of the row is dropped, and the
// bytes of a literal that did not fit are left in the input, where the next row reads
// its first byte as a control byte.
void EndPackBitsRow(PackBitsState& state);

// Codes the n bytes of row into out, which needs MaxPackBitsRowBytes(n) bytes; returns the
// bytes coded. No packet crosses the row's end.
[[nodiscard]] size_t EncodePackBitsRow(const uint8_t* row, size_t n, uint8_t* out);
[[nodiscard]] size_t MaxPackBitsRowBytes(size_t n);

}  // namespace krpls::formats
