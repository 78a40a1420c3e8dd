#include "formats/tiff_fax/tiff_lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace krpls::formats {
namespace {

constexpr int kByteSymbols = 256;

// Early change: the width holds the next free code plus one.
uint16_t WidthFor(uint16_t nextCode) {
  const auto width = static_cast<uint16_t>(std::bit_width(uint32_t{nextCode} + 1));
  return std::clamp<uint16_t>(width, kTiffLzwFirstWidth, core::kLzwMaxCodeBits);
}

}  // namespace

Result InitTiffLzwDecoder(TiffLzwDecoder& decoder) {
  if (Result r = core::LzwDecoderInit(decoder.table, kByteSymbols)) return r;
  decoder.bits = 0;
  decoder.bitCount = 0;
  decoder.codeWidth = kTiffLzwFirstWidth;
  decoder.ended = false;
  decoder.pendingStart = 0;
  decoder.pendingEnd = 0;
  return kOk;
}

TiffLzwProgress DecodeTiffLzw(TiffLzwDecoder& decoder, std::span<const uint8_t> input,
                              std::span<uint8_t> output) {
  TiffLzwProgress progress;
  if (decoder.table.error != kOk) {
    progress.result = decoder.table.error;
    return progress;
  }
  uint8_t* out = output.data();
  const size_t outSize = output.size();
  size_t produced = 0;

  if (decoder.pendingStart < decoder.pendingEnd) {
    const size_t waiting = decoder.pendingEnd - decoder.pendingStart;
    produced = std::min(waiting, outSize);
    std::memcpy(out, decoder.pending + decoder.pendingStart, produced);
    decoder.pendingStart = static_cast<uint16_t>(decoder.pendingStart + produced);
  }

  const uint8_t* in = input.data();
  const size_t inSize = input.size();
  size_t consumed = 0;
  uint32_t bits = decoder.bits;
  uint32_t count = decoder.bitCount;
  uint16_t width = decoder.codeWidth;
  while (produced < outSize && !decoder.ended) {
    // Input bytes are taken only as a code needs them, so nothing after the end code
    // is used.
    while (count < width && consumed < inSize) {
      bits = (bits << 8) | in[consumed++];
      count += 8;
    }
    if (count < width) break;
    count -= width;
    const auto code = static_cast<uint16_t>((bits >> count) & ((1u << width) - 1));
    bits &= (1u << count) - 1;

    const int taken = core::LzwDecoderTakeCode(decoder.table, code);
    if (taken < 0) {
      progress.result = taken;
      break;
    }
    width = WidthFor(decoder.table.nextCode);
    if (taken == 0) {
      if (decoder.table.ended) decoder.ended = true;
      continue;
    }
    const uint16_t length = core::LzwStringLength(decoder.table, code);
    const size_t room = outSize - produced;
    if (length <= room) {
      core::LzwExpandCode(decoder.table, code, out + produced);
      produced += length;
      continue;
    }
    core::LzwExpandCode(decoder.table, code, decoder.pending);
    std::memcpy(out + produced, decoder.pending, room);
    produced += room;
    decoder.pendingStart = static_cast<uint16_t>(room);
    decoder.pendingEnd = length;
  }
  decoder.bits = bits;
  decoder.bitCount = static_cast<uint16_t>(count);
  decoder.codeWidth = width;
  progress.consumed = consumed;
  progress.produced = produced;
  return progress;
}

// --- Encoder ---

namespace {

// Codes go out most significant bit first; at most 7 bits wait between calls.
void PutTiffLzwCode(TiffLzwEncoder& encoder, uint16_t code, uint8_t* out, size_t& produced) {
  const uint16_t width = encoder.table.codeWidth;
  uint32_t bits = (encoder.bits << width) | (code & ((1u << width) - 1));
  uint32_t count = encoder.bitCount + width;
  while (count >= 8) {
    count -= 8;
    out[produced++] = static_cast<uint8_t>(bits >> count);
  }
  encoder.bits = bits & ((1u << count) - 1);
  encoder.bitCount = static_cast<uint16_t>(count);
}

// The table entry a reader adds for the string just sent, when no new pair goes with it
// (the last string and the end code): the width grows as LzwEncoderAddEntry grows it.
void AddPlaceholderEntry(core::LzwEncoder& table) {
  const uint16_t code = table.nextCode;
  if (code >= core::kLzwTableSize) return;
  table.nextCode = static_cast<uint16_t>(code + 1);
  if (std::has_single_bit(code) && table.codeWidth < core::kLzwMaxCodeBits) ++table.codeWidth;
}

}  // namespace

Result InitTiffLzwEncoder(TiffLzwEncoder& encoder) {
  if (Result r = core::LzwEncoderInit(encoder.table, kByteSymbols)) return r;
  encoder.bits = 0;
  encoder.bitCount = 0;
  encoder.hasString = false;
  return kOk;
}

size_t BeginTiffLzwStrip(TiffLzwEncoder& encoder, uint8_t* out) {
  core::LzwEncoderReset(encoder.table);
  encoder.hasString = false;
  size_t produced = 0;
  PutTiffLzwCode(encoder, core::kLzwByteClearCode, out, produced);
  return produced;
}

TiffLzwProgress EncodeTiffLzw(TiffLzwEncoder& encoder, std::span<const uint8_t> input,
                              std::span<uint8_t> output) {
  TiffLzwProgress progress;
  core::LzwEncoder& table = encoder.table;
  const uint8_t* in = input.data();
  const size_t inSize = input.size();
  uint8_t* out = output.data();
  const size_t stop = output.size() >= kTiffLzwStepBytes ? output.size() - kTiffLzwStepBytes : 0;
  if (output.size() < kTiffLzwStepBytes) return progress;
  size_t consumed = 0;
  size_t produced = 0;
  if (!encoder.hasString && consumed < inSize) {
    table.prefix = in[consumed++];
    encoder.hasString = true;
  }
  while (consumed < inSize && produced <= stop) {
    const uint8_t byte = in[consumed++];
    table.currentByte = byte;
    if (core::LzwEncoderFindPair(table)) continue;
    core::LzwEncoderAddEntry(table);
    PutTiffLzwCode(encoder, table.pendingCode, out, produced);
    table.prefix = byte;
    if (table.nextCode <= kTiffLzwLastCode) continue;
    // The table is about to fill: the one-byte string goes out at once, then a clear
    // code, and the next byte starts a fresh table.
    PutTiffLzwCode(encoder, byte, out, produced);
    PutTiffLzwCode(encoder, core::kLzwByteClearCode, out, produced);
    core::LzwEncoderReset(table);
    encoder.hasString = false;
    if (consumed < inSize) {
      table.prefix = in[consumed++];
      encoder.hasString = true;
    }
  }
  progress.consumed = consumed;
  progress.produced = produced;
  return progress;
}

size_t EndTiffLzwStrip(TiffLzwEncoder& encoder, uint8_t* out) {
  core::LzwEncoder& table = encoder.table;
  size_t produced = 0;
  if (encoder.hasString) {
    AddPlaceholderEntry(table);
    PutTiffLzwCode(encoder, table.prefix, out, produced);
    encoder.hasString = false;
  }
  AddPlaceholderEntry(table);
  PutTiffLzwCode(encoder, core::kLzwByteEndCode, out, produced);
  if (encoder.bitCount > 0) {
    out[produced++] = static_cast<uint8_t>(encoder.bits << (8 - encoder.bitCount));
    encoder.bits = 0;
    encoder.bitCount = 0;
  }
  return produced;
}

}  // namespace krpls::formats
