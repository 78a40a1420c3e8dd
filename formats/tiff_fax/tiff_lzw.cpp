#include "formats/tiff_fax/tiff_lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/byte_cursor.h"

namespace krpls::formats {
namespace {

constexpr int kByteSymbols = 256;
constexpr uint16_t kCodeMask = core::kLzwTableSize - 1;

// Early change: the width holds the next free code plus one.
uint32_t WidthFor(uint32_t nextCode) {
  return std::min<uint32_t>(std::bit_width(nextCode + 1), core::kLzwMaxCodeBits);
}

// Writes the `length` bytes of `code`'s string, last byte first, by walking its prefix
// chain. The count bounds the walk; the mask keeps every read inside the table.
inline void WalkString(const core::LzwTableEntry* table, uint32_t code, uint32_t length,
                       uint8_t* out) {
  uint8_t* p = out + length;
  for (uint32_t i = length; i > 0; --i) {
    const core::LzwTableEntry& e = table[code & kCodeMask];
    *--p = e.lastByte;
    code = static_cast<uint16_t>(e.prefix);
  }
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
  decoder.delivered = 0;
  decoder.previousStart = 0;
  return kOk;
}

TiffLzwProgress DecodeTiffLzw(TiffLzwDecoder& decoder, std::span<const uint8_t> input,
                              std::span<uint8_t> output) {
  TiffLzwProgress progress;
  core::LzwDecoder& state = decoder.table;
  if (state.error != kOk) {
    progress.result = state.error;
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

  // Output positions count from the decoder's start, so a string written earlier in
  // this call can be copied from the output instead of walked through the table.
  const uint64_t base = decoder.delivered;
  core::LzwTableEntry* table = state.table.get();
  uint64_t* starts = decoder.prefixStart;
  uint32_t nextCode = state.nextCode;
  uint32_t previous = state.previousCode;
  bool first = state.firstCode != 0;
  uint64_t previousStart = decoder.previousStart;

  const uint8_t* in = input.data();
  const size_t inSize = input.size();
  size_t consumed = 0;
  // Bits not yet used sit in the low `count` positions, the oldest the most significant.
  uint64_t bits = decoder.bits;
  uint32_t count = decoder.bitCount;
  uint32_t width = decoder.codeWidth;
  bool starved = false;
  bool ended = decoder.ended;
  while (produced < outSize && !ended) {
    if (count < width) {
      if (inSize - consumed >= 8) {
        const uint32_t take = (63 - count) >> 3;
        bits = (bits << (take * 8)) | (core::LoadU64Be(in + consumed) >> (64 - take * 8));
        consumed += take;
        count += take * 8;
      } else {
        while (count < width && consumed < inSize) {
          bits = (bits << 8) | in[consumed++];
          count += 8;
        }
        if (count < width) {
          starved = true;
          break;
        }
      }
    }
    count -= width;
    const auto code = static_cast<uint32_t>((bits >> count) & ((1u << width) - 1));

    if (code == core::kLzwByteClearCode) {
      nextCode = kByteSymbols + 2;
      first = true;
      width = WidthFor(nextCode);
      continue;
    }
    if (code == core::kLzwByteEndCode) {
      ended = true;
      break;
    }
    if (first) {
      // No previous string to build on: only a root can come first.
      if (code >= nextCode) {
        progress.result = kErrCompressedData;
        break;
      }
      first = false;
    } else {
      if (code > nextCode || (code == nextCode && nextCode >= core::kLzwTableSize)) {
        progress.result = kErrCompressedData;
        break;
      }
      if (nextCode < core::kLzwTableSize) {
        const core::LzwTableEntry& prior = table[previous];
        // A code not yet in the table is the previous string plus its own first byte.
        const uint8_t added = code == nextCode ? prior.firstByte : table[code].firstByte;
        table[nextCode] = {static_cast<int16_t>(previous), static_cast<uint16_t>(prior.length + 1),
                           added, prior.firstByte};
        starts[nextCode] = previousStart;
        ++nextCode;
        width = WidthFor(nextCode);
      }
    }
    previous = code;
    previousStart = base + produced;

    uint8_t* dst = out + produced;
    if (code < kByteSymbols) {
      *dst = static_cast<uint8_t>(code);
      ++produced;
      continue;
    }
    const core::LzwTableEntry& entry = table[code];
    const uint32_t length = entry.length;
    const size_t room = outSize - produced;
    if (length <= room) {
      const uint64_t start = starts[code];
      if (start >= base) {
        // The prefix string is already in this output, wholly before dst, so eight
        // bytes at a time never overwrite a byte still to be copied; with room to spare
        // the bytes past the string are scratch.
        const uint8_t* src = out + (start - base);
        const uint32_t copy = length - 1;
        if (copy + 8 <= room) {
          for (uint32_t i = 0; i < copy; i += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, src + i, 8);
            std::memcpy(dst + i, &chunk, 8);
          }
        } else {
          std::memcpy(dst, src, copy);
        }
        dst[copy] = entry.lastByte;
      } else {
        WalkString(table, code, length, dst);
      }
      produced += length;
      continue;
    }
    WalkString(table, code, length, decoder.pending);
    std::memcpy(dst, decoder.pending, room);
    produced += room;
    decoder.pendingStart = static_cast<uint16_t>(room);
    decoder.pendingEnd = static_cast<uint16_t>(length);
  }
  if (!starved) {
    // Whole bytes loaded ahead of need (the newest, lowest bits) go back to the caller.
    consumed -= count >> 3;
    bits >>= count & ~7u;
    count &= 7;
  }
  if (progress.result != kOk) state.error = progress.result;
  state.nextCode = static_cast<uint16_t>(nextCode);
  state.previousCode = static_cast<uint16_t>(previous);
  state.firstCode = first ? 1 : 0;
  decoder.ended = ended;
  state.ended = ended ? 1 : 0;
  decoder.previousStart = previousStart;
  decoder.delivered = base + produced;
  decoder.bits = static_cast<uint32_t>(bits & ((uint64_t{1} << count) - 1));
  decoder.bitCount = static_cast<uint16_t>(count);
  decoder.codeWidth = static_cast<uint16_t>(width);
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
