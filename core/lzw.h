// LZW coding with variable code widths, in three pieces that callers combine:
//
// - LzwDecoder: the string table and an LSB-first code collector. GIF reads through
//   LzwDecodeByte one input byte at a time; LzwDecodeBuffer decodes whole buffers;
//   readers with their own bit handling feed codes to LzwDecoderTakeCode and spell
//   them with LzwExpandCode.
// - LzwEncoder: the dictionary of strings (a hash of prefix code and byte) with
//   LzwEncoderFindPair and LzwEncoderAddEntry for writers with their own bit output;
//   LzwEncodeBuffer codes whole buffers with the encoder's own LSB-first bit output.
// - LzwStream: the compression layer over a Stream used for compressed operator-file
//   sections.
//
// With S symbols (256 for bytes) the clear code is S, the end code S + 1 and the first
// free code S + 2. Codes start with the width that holds S + 2 codes and never exceed
// 12 bits. Codes are packed least significant bit first. The decoder widens its codes
// when its next free code reaches a power of two; the encoder, one entry ahead of the
// decoder, widens when the code it just assigned is a power of two. Since the decoder
// adds an entry for the last string before it reads the end code, the end code goes out
// one bit wider when that entry makes the decoder widen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/memory.h"
#include "core/result_codes.h"

namespace krpls::core {

struct Stream;

inline constexpr int kLzwMaxCodeBits = 12;
inline constexpr int kLzwTableSize = 1 << kLzwMaxCodeBits;
// Byte data: the codes of 256 symbols.
inline constexpr uint16_t kLzwByteClearCode = 256;
inline constexpr uint16_t kLzwByteEndCode = 257;
// The compressed stream sends a clear code once this code has been assigned.
inline constexpr uint16_t kLzwStreamLastCode = 4093;

namespace detail {
struct MemFreeDeleter {
  void operator()(void* p) const noexcept { (void)MemFree(p); }
};
template <typename T>
using MemPtr = std::unique_ptr<T, MemFreeDeleter>;
}  // namespace detail

// One string of the decoder's table: its prefix string plus one byte. A root (a single
// symbol) has prefix -1. The length and first byte let strings be written backwards in
// one pass without walking the chain twice.
struct LzwTableEntry {
  int16_t prefix;
  uint16_t length;
  uint8_t lastByte;
  uint8_t firstByte;
};

// What a buffer call took and gave.
struct LzwProgress {
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // output bytes written
  Result result = kOk;  // 0, or -900 for damaged compressed data
};

// Caller-owned decoder state; LzwDecoderInit allocates the table, LzwDecoderFree (or
// destruction) releases it. Every other call needs an initialised decoder.
struct LzwDecoder {
  uint16_t clearCode = 0;
  uint16_t endCode = 0;
  uint16_t symbolCount = 0;
  uint16_t firstCode = 1;               // 1 while the next code is the first after a clear
  detail::MemPtr<LzwTableEntry> table;  // kLzwTableSize entries
  uint16_t codeWidth = 0;
  uint32_t accumulator = 0;  // bits collected, the oldest in the low positions
  uint16_t bitCount = 0;
  uint16_t inputByte = 0;  // LzwDecodeByte consumes this
  uint16_t decodedCodes[4] = {};
  uint16_t nextCode = 0;
  uint16_t previousCode = 0;
  uint16_t ended = 0;  // 1 once the end code was read; later input is ignored
  Result error = kOk;  // -900 once damaged data was seen, until the next init
  // LzwDecodeBuffer: a string that did not fit the output waits here.
  detail::MemPtr<uint8_t> pending;  // kLzwTableSize bytes
  uint16_t pendingStart = 0;
  uint16_t pendingEnd = 0;
};

// Sets up a decoder for `symbols` (2 to 256) symbols, allocating the table when the
// decoder has none yet and resetting every field. 0, -105 without memory, -900 for a
// symbol count outside 2..256.
[[nodiscard]] Result LzwDecoderInit(LzwDecoder& decoder, int symbols);
// Frees the table; the state stays the caller's.
void LzwDecoderFree(LzwDecoder& decoder);

// Takes one code as the code collector would: a clear code resets the table, the end
// code ends the data, any other code adds its table entry. 1 when the code is a string
// to spell (stored in previousCode), 0 for a clear or end code or after the end, -900
// for a code beyond the next free code (or equal to it right after a clear); the error
// stays with the decoder.
[[nodiscard]] int LzwDecoderTakeCode(LzwDecoder& decoder, uint16_t code);

// Consumes `inputByte`, least significant bit first. Returns how many codes the byte
// completed, stored in decodedCodes (at most one for widths of 9 or more, four at
// most); clear and end codes are not stored. -900 for damaged data; when good codes
// came before the damaged one in the same byte they are returned first, and `error`
// holds -900 for every later call.
[[nodiscard]] int LzwDecodeByte(LzwDecoder& decoder);

// Bytes of the string of `code`, a code LzwDecoderTakeCode returned 1 for.
[[nodiscard]] inline uint16_t LzwStringLength(const LzwDecoder& decoder, uint16_t code) {
  return decoder.table.get()[code & (kLzwTableSize - 1)].length;
}
// Writes the string of `code` to out[0 .. LzwStringLength - 1], last byte first.
void LzwExpandCode(const LzwDecoder& decoder, uint16_t code, uint8_t* out);

// Decodes as much of `input` as `output` has room for: first the bytes of a string left
// over from the previous call, then new codes; a string that does not fit is finished
// in the next call. Stops at the end code (decoder.ended). When `lastInput` is set,
// input that runs out before the end code is damaged data (-900).
[[nodiscard]] LzwProgress LzwDecodeBuffer(LzwDecoder& decoder, std::span<const uint8_t> input,
                                          std::span<uint8_t> output, bool lastInput);

// Caller-owned encoder state; LzwEncoderInit allocates the dictionary, which every
// other call needs.
struct LzwEncoder {
  uint8_t codeWidth = 0;
  uint8_t currentByte = 0;   // the byte FindPair and AddEntry work on
  uint16_t prefix = 0;       // the code of the string matched so far; clearCode when none
  uint16_t pendingCode = 0;  // the code to emit next
  uint16_t nextCode = 0;
  uint16_t bitPosition = 0;  // bits of partialByte in use, 0 to 7
  uint8_t partialByte = 0;
  uint16_t symbolCount = 0;
  uint16_t clearCode = 0;
  uint16_t endCode = 0;
  uint16_t firstFreeCode = 0;
  uint8_t firstWidth = 0;
  // Open addressing over (prefix, byte); 0 is an empty slot, else key << 12 | code.
  detail::MemPtr<uint32_t> slots;
  uint32_t freeSlot = 0;  // where the pair FindPair missed belongs
};

// Sets up an encoder for `symbols` (2 to 256; 2 uses the codes of 4), allocating the
// dictionary when it has none. The bit output starts empty. 0, -105 without memory,
// -900 for a symbol count outside 2..256.
[[nodiscard]] Result LzwEncoderInit(LzwEncoder& encoder, int symbols);
// Empties the dictionary and restores the first width and code, keeping the bit output
// (bitPosition, partialByte) for the code stream that goes on after a clear code.
void LzwEncoderReset(LzwEncoder& encoder);
// Frees the dictionary.
void LzwEncoderFree(LzwEncoder& encoder);

// Looks for prefix + currentByte. pendingCode becomes prefix; when the pair exists,
// prefix becomes its code and the result is 1; else 0, and the next AddEntry stores
// the pair.
[[nodiscard]] inline int LzwEncoderFindPair(LzwEncoder& encoder);
// Gives the pair FindPair just missed the code nextCode; widens the codes when that
// code is a power of two. Nothing is added once the table is full.
void LzwEncoderAddEntry(LzwEncoder& encoder);

// Appends `code` at the current width to the bit output; completed bytes go to `out`
// (room for 2 bytes). Returns the bytes written.
[[nodiscard]] size_t LzwPutCode(LzwEncoder& encoder, uint16_t code, uint8_t* out);
// Writes pendingCode with the stream's putByte; 0 or the stream's error.
[[nodiscard]] Result LzwEmitCode(LzwEncoder& encoder, Stream* stream);

// Codes `input` into `output` (the encoder must already have sent its clear code).
// Stops early when `output` has less than 8 bytes of room. After code `lastCode` has
// been assigned, the string's code and a clear code follow and a fresh dictionary
// starts. The string matched at the end stays in prefix for the next call.
[[nodiscard]] LzwProgress LzwEncodeBuffer(LzwEncoder& encoder, std::span<const uint8_t> input,
                                          std::span<uint8_t> output, uint16_t lastCode);
// Ends the code stream: the pending string's code, the end code and the last partial
// byte padded with zero bits. `out` needs room for 5 bytes; returns the bytes written.
[[nodiscard]] size_t LzwEncodeFinish(LzwEncoder& encoder, uint8_t* out);

// The compression layer of a Stream. Writes code their bytes into the stream; reads
// decode from it. A section starts with a clear code and ends with the end code; it
// can be read only from its beginning: any move of the stream between calls starts the
// layer anew.
struct LzwStream {
  Stream* stream = nullptr;
  LzwEncoder encoder;
  LzwDecoder decoder;
  int64_t position = -1;  // the stream's position after the last call, -1 when unset
  Result error = kOk;
  uint8_t writing = 0;  // codes were written and not yet ended by a flush
  uint8_t reading = 0;  // the decoder holds a section being read
  uint8_t writeFailed = 0;
};

// New layer over `stream` (which stays the caller's) in *out. 0, -100 without memory
// for the record, -105 for the tables; *out is NULL on failure.
[[nodiscard]] Result CreateLzwStream(LzwStream** out, Stream* stream);
// Flushes, then frees everything but the stream. Returns the flush's result; NULL is 0.
Result DestroyLzwStream(LzwStream* lzw);

// Codes n bytes into the stream. Returns n and sets error 0; on a stream failure the
// result is 0 and error holds the stream's error, and every later write fails alike.
[[nodiscard]] size_t LzwStreamWrite(LzwStream* lzw, const void* data, size_t n);
// Delivers up to n decoded bytes and sets error: 0, -900 for a section that does not
// begin with the clear code or damaged data, -901 for a read past the end code, or the
// stream's error (-256 at the end of the file). Returns the bytes delivered.
[[nodiscard]] size_t LzwStreamRead(LzwStream* lzw, void* buffer, size_t n);
// Ends the section being written: the pending string, the end code and the last partial
// byte. 0 when nothing was written since the last flush, -900 when the stream was moved
// since the last write, else the stream's error (also the one of an earlier failed
// write).
[[nodiscard]] Result LzwStreamFlush(LzwStream* lzw);

namespace detail {

// Encoder dictionary: a power-of-two table at most half full, so probes stay short.
inline constexpr uint32_t kLzwSlotBits = 13;
inline constexpr uint32_t kLzwSlotCount = 1u << kLzwSlotBits;
inline constexpr uint32_t kLzwSlotMask = kLzwSlotCount - 1;

inline uint32_t PairKey(uint16_t prefix, uint8_t byte) {
  return (static_cast<uint32_t>(prefix) << 8) | byte;
}

// Index of the pair's slot, or of the empty slot where it belongs.
inline uint32_t FindSlot(const uint32_t* slots, uint32_t key) {
  uint32_t i = (key * 0x9E3779B1u) >> (32 - kLzwSlotBits);
  while (slots[i] != 0 && (slots[i] >> 12) != key) i = (i + 1) & kLzwSlotMask;
  return i;
}

}  // namespace detail

// Inline: the writers call it once per input byte.
inline int LzwEncoderFindPair(LzwEncoder& encoder) {
  encoder.pendingCode = encoder.prefix;
  const uint32_t slot = detail::FindSlot(encoder.slots.get(), detail::PairKey(encoder.prefix, encoder.currentByte));
  const uint32_t value = encoder.slots.get()[slot];
  if (value != 0) {
    encoder.prefix = static_cast<uint16_t>(value & (kLzwTableSize - 1));
    return 1;
  }
  encoder.freeSlot = slot;
  return 0;
}

}  // namespace krpls::core
