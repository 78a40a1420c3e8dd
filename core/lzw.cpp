#include "core/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/stream.h"

namespace krpls::core {

namespace {

constexpr uint16_t kCodeMask = kLzwTableSize - 1;
// The widest code widens no further; 4096 itself is never a code.
constexpr uint16_t kLastWideningCode = kLzwTableSize / 2;

using detail::kLzwSlotCount;

// Room LzwEncodeBuffer keeps for one input byte: a string code, a one-byte code and a
// clear code of 12 bits each plus 7 carried bits.
constexpr size_t kEncodeStepRoom = 8;

bool ValidSymbolCount(int symbols) {
  return symbols >= 2 && symbols <= 256;
}

// Bits that hold every code below `codes`.
uint16_t WidthFor(uint32_t codes) {
  return static_cast<uint16_t>(std::bit_width(codes - 1));
}

bool IsPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// ---- Decoder -------------------------------------------------------------------------

// The part of the decoder state the code loop changes, kept in locals while it runs.
struct DecodeState {
  uint16_t codeWidth;
  uint16_t nextCode;
  uint16_t previousCode;
  uint16_t firstCode;
  uint16_t ended;
};

DecodeState LoadState(const LzwDecoder& d) {
  return {d.codeWidth, d.nextCode, d.previousCode, d.firstCode, d.ended};
}

void StoreState(LzwDecoder& d, const DecodeState& s) {
  d.codeWidth = s.codeWidth;
  d.nextCode = s.nextCode;
  d.previousCode = s.previousCode;
  d.firstCode = s.firstCode;
  d.ended = s.ended;
}

void ResetTable(const LzwDecoder& d, DecodeState& s) {
  s.nextCode = static_cast<uint16_t>(d.symbolCount + 2);
  s.codeWidth = WidthFor(s.nextCode);
  s.firstCode = 1;
}

// 1 for a string code, 0 for a clear or end code, -900 for a code the table cannot
// hold yet. Every entry added has a prefix below its own code, so prefix chains always
// end at a root and each string's length is its prefix's plus one.
inline int TakeCode(LzwTableEntry* table, const LzwDecoder& d, DecodeState& s, uint16_t code) {
  if (code == d.clearCode) {
    ResetTable(d, s);
    return 0;
  }
  if (code == d.endCode) {
    s.ended = 1;
    return 0;
  }
  if (s.firstCode) {
    // No previous string to build on: only a root can come first.
    if (code >= s.nextCode) return kErrCompressedData;
    s.firstCode = 0;
    s.previousCode = code;
    return 1;
  }
  if (code > s.nextCode || (code == s.nextCode && s.nextCode >= kLzwTableSize)) {
    return kErrCompressedData;
  }
  if (s.nextCode < kLzwTableSize) {
    const LzwTableEntry& previous = table[s.previousCode];
    // A code not yet in the table is the previous string plus its own first byte.
    const uint8_t added = code == s.nextCode ? previous.firstByte : table[code].firstByte;
    table[s.nextCode] = {static_cast<int16_t>(s.previousCode),
                         static_cast<uint16_t>(previous.length + 1), added, previous.firstByte};
    ++s.nextCode;
    if (s.nextCode <= kLastWideningCode && IsPowerOfTwo(s.nextCode)) {
      s.codeWidth = static_cast<uint16_t>(std::bit_width(s.nextCode));
    }
  }
  s.previousCode = code;
  return 1;
}

// Writes `length` bytes, the string of `code`, last byte first. The count bounds the
// walk; the mask keeps every table read inside the table.
inline void ExpandString(const LzwTableEntry* table, uint16_t code, uint16_t length, uint8_t* out) {
  uint8_t* p = out + length;
  uint32_t c = code & kCodeMask;
  for (uint16_t i = length; i > 0; --i) {
    const LzwTableEntry& e = table[c];
    *--p = e.lastByte;
    c = static_cast<uint16_t>(e.prefix) & kCodeMask;
  }
}

// ---- Encoder -------------------------------------------------------------------------

using detail::FindSlot;
using detail::PairKey;

// Slot value: the pair's key above the code. Code 0 is never an entry, so 0 is empty.
inline uint32_t SlotValue(uint32_t key, uint16_t code) {
  return (key << 12) | code;
}

void ClearDictionary(LzwEncoder& e) {
  std::memset(e.slots.get(), 0, kLzwSlotCount * sizeof(uint32_t));
  e.nextCode = e.firstFreeCode;
  e.codeWidth = e.firstWidth;
  e.prefix = e.clearCode;
  e.pendingCode = e.clearCode;
}

// The encoder's bit output kept in locals while a buffer is coded.
struct BitSink {
  uint32_t bits;
  uint32_t count;
  uint8_t* out;
  size_t produced;

  void Put(uint16_t code, uint32_t width) {
    bits |= static_cast<uint32_t>(code & ((1u << width) - 1)) << count;
    count += width;
    while (count >= 8) {
      out[produced++] = static_cast<uint8_t>(bits);
      bits >>= 8;
      count -= 8;
    }
  }
};

// The decoder widens after spelling the last string (it adds that string's entry then),
// so the end code goes out at the width the decoder will read it with.
// A string right after a clear adds no entry there.
uint32_t EndCodeWidth(const LzwEncoder& e, bool stringSent) {
  const uint32_t decoderNext = e.nextCode;
  if (stringSent && decoderNext != e.firstFreeCode && decoderNext <= kLastWideningCode &&
      IsPowerOfTwo(decoderNext) && e.codeWidth < kLzwMaxCodeBits) {
    return e.codeWidth + 1u;
  }
  return e.codeWidth;
}

}  // namespace

// ---- Decoder -------------------------------------------------------------------------

Result LzwDecoderInit(LzwDecoder& decoder, int symbols) {
  if (!ValidSymbolCount(symbols)) return kErrCompressedData;
  if (!decoder.table) {
    decoder.table.reset(
        static_cast<LzwTableEntry*>(MemAlloc(kLzwTableSize * sizeof(LzwTableEntry))));
    decoder.pending.reset(static_cast<uint8_t*>(MemAlloc(kLzwTableSize)));
    if (!decoder.table || !decoder.pending) {
      LzwDecoderFree(decoder);
      return kErrNoMemoryBlock;
    }
  }
  decoder.symbolCount = static_cast<uint16_t>(symbols);
  decoder.clearCode = decoder.symbolCount;
  decoder.endCode = static_cast<uint16_t>(decoder.symbolCount + 1);
  LzwTableEntry* table = decoder.table.get();
  for (uint16_t code = 0; code <= decoder.endCode; ++code) {
    const auto value = static_cast<uint8_t>(code);
    table[code] = {-1, 1, value, value};
  }
  DecodeState s{};
  ResetTable(decoder, s);
  StoreState(decoder, s);
  decoder.accumulator = 0;
  decoder.bitCount = 0;
  decoder.inputByte = 0;
  std::memset(decoder.decodedCodes, 0, sizeof(decoder.decodedCodes));
  decoder.previousCode = 0;
  decoder.ended = 0;
  decoder.error = kOk;
  decoder.pendingStart = 0;
  decoder.pendingEnd = 0;
  return kOk;
}

void LzwDecoderFree(LzwDecoder& decoder) {
  decoder.table.reset();
  decoder.pending.reset();
  decoder.pendingStart = 0;
  decoder.pendingEnd = 0;
}

int LzwDecoderTakeCode(LzwDecoder& decoder, uint16_t code) {
  if (decoder.error != kOk) return decoder.error;
  if (decoder.ended) return 0;
  DecodeState s = LoadState(decoder);
  const int r = TakeCode(decoder.table.get(), decoder, s, code);
  StoreState(decoder, s);
  if (r < 0) decoder.error = r;
  return r;
}

int LzwDecodeByte(LzwDecoder& decoder) {
  if (decoder.error != kOk) return decoder.error;
  if (decoder.ended) return 0;
  uint32_t bits =
      decoder.accumulator | (static_cast<uint32_t>(decoder.inputByte & 0xFF) << decoder.bitCount);
  uint32_t count = decoder.bitCount + 8u;
  DecodeState s = LoadState(decoder);
  int placed = 0;
  int r = 0;
  while (count >= s.codeWidth) {
    const auto code = static_cast<uint16_t>(bits & ((1u << s.codeWidth) - 1));
    bits >>= s.codeWidth;
    count -= s.codeWidth;
    r = TakeCode(decoder.table.get(), decoder, s, code);
    if (r < 0) break;
    if (r == 1) decoder.decodedCodes[placed++] = code;
    if (s.ended) {
      bits = 0;  // the rest of the byte is padding
      count = 0;
      break;
    }
  }
  StoreState(decoder, s);
  decoder.accumulator = bits;
  decoder.bitCount = static_cast<uint16_t>(count);
  if (r < 0) {
    // Codes completed before the damaged one are still good; the next call reports it.
    decoder.error = r;
    return placed > 0 ? placed : r;
  }
  return placed;
}

void LzwExpandCode(const LzwDecoder& decoder, uint16_t code, uint8_t* out) {
  const LzwTableEntry* table = decoder.table.get();
  ExpandString(table, code, table[code & kCodeMask].length, out);
}

LzwProgress LzwDecodeBuffer(LzwDecoder& decoder, std::span<const uint8_t> input,
                            std::span<uint8_t> output, bool lastInput) {
  LzwProgress progress;
  if (decoder.error != kOk) {
    progress.result = decoder.error;
    return progress;
  }
  uint8_t* out = output.data();
  const size_t outSize = output.size();
  size_t produced = 0;

  if (decoder.pendingStart < decoder.pendingEnd) {
    const size_t waiting = decoder.pendingEnd - decoder.pendingStart;
    produced = std::min(waiting, outSize);
    std::memcpy(out, decoder.pending.get() + decoder.pendingStart, produced);
    decoder.pendingStart = static_cast<uint16_t>(decoder.pendingStart + produced);
    if (decoder.pendingStart < decoder.pendingEnd) {
      progress.produced = produced;
      return progress;
    }
  }

  LzwTableEntry* table = decoder.table.get();
  DecodeState s = LoadState(decoder);
  uint32_t bits = decoder.accumulator;
  uint32_t count = decoder.bitCount;
  size_t consumed = 0;
  bool inputEmpty = false;
  int r = 0;
  while (!s.ended && produced < outSize) {
    // Take input bytes only as a code needs them, so nothing after the end code is used.
    while (count < s.codeWidth && consumed < input.size()) {
      bits |= static_cast<uint32_t>(input[consumed++]) << count;
      count += 8;
    }
    if (count < s.codeWidth) {
      inputEmpty = true;
      break;
    }
    const auto code = static_cast<uint16_t>(bits & ((1u << s.codeWidth) - 1));
    bits >>= s.codeWidth;
    count -= s.codeWidth;
    r = TakeCode(table, decoder, s, code);
    if (r < 0) break;
    if (r == 0) continue;
    const uint16_t length = table[code].length;
    const size_t room = outSize - produced;
    if (length <= room) {
      ExpandString(table, code, length, out + produced);
      produced += length;
      continue;
    }
    ExpandString(table, code, length, decoder.pending.get());
    std::memcpy(out + produced, decoder.pending.get(), room);
    produced += room;
    decoder.pendingStart = static_cast<uint16_t>(room);
    decoder.pendingEnd = length;
  }
  if (s.ended) {
    bits = 0;
    count = 0;
  }
  StoreState(decoder, s);
  decoder.accumulator = bits;
  decoder.bitCount = static_cast<uint16_t>(count);
  if (r >= 0 && inputEmpty && lastInput) r = kErrCompressedData;
  if (r < 0) decoder.error = r;
  progress.consumed = consumed;
  progress.produced = produced;
  progress.result = r < 0 ? r : kOk;
  return progress;
}

// ---- Encoder -------------------------------------------------------------------------

Result LzwEncoderInit(LzwEncoder& encoder, int symbols) {
  if (!ValidSymbolCount(symbols)) return kErrCompressedData;
  if (!encoder.slots) {
    encoder.slots.reset(static_cast<uint32_t*>(MemAlloc(kLzwSlotCount * sizeof(uint32_t))));
    if (!encoder.slots) return kErrNoMemoryBlock;
  }
  // Two symbols would start at 2-bit codes, too narrow for the first new entry.
  const int codedSymbols = symbols == 2 ? 4 : symbols;
  encoder.symbolCount = static_cast<uint16_t>(codedSymbols);
  encoder.clearCode = encoder.symbolCount;
  encoder.endCode = static_cast<uint16_t>(codedSymbols + 1);
  encoder.firstFreeCode = static_cast<uint16_t>(codedSymbols + 2);
  encoder.firstWidth = static_cast<uint8_t>(WidthFor(encoder.firstFreeCode));
  encoder.currentByte = 0;
  encoder.bitPosition = 0;
  encoder.partialByte = 0;
  encoder.freeSlot = 0;
  ClearDictionary(encoder);
  return kOk;
}

void LzwEncoderReset(LzwEncoder& encoder) {
  ClearDictionary(encoder);
}

void LzwEncoderFree(LzwEncoder& encoder) {
  encoder.slots.reset();
}

void LzwEncoderAddEntry(LzwEncoder& encoder) {
  if (encoder.nextCode >= kLzwTableSize) return;
  uint32_t* slots = encoder.slots.get();
  const uint32_t key = PairKey(encoder.pendingCode, encoder.currentByte);
  uint32_t slot = encoder.freeSlot & detail::kLzwSlotMask;
  // Only the slot of the pair FindPair just missed may be filled.
  if (slots[slot] != 0) slot = FindSlot(slots, key);
  if (slots[slot] != 0) return;
  const uint16_t code = encoder.nextCode++;
  slots[slot] = SlotValue(key, code);
  if (IsPowerOfTwo(code) && encoder.codeWidth < kLzwMaxCodeBits) ++encoder.codeWidth;
}

size_t LzwPutCode(LzwEncoder& encoder, uint16_t code, uint8_t* out) {
  BitSink sink{encoder.partialByte, encoder.bitPosition, out, 0};
  sink.Put(code, encoder.codeWidth);
  encoder.partialByte = static_cast<uint8_t>(sink.bits);
  encoder.bitPosition = static_cast<uint16_t>(sink.count);
  return sink.produced;
}

Result LzwEmitCode(LzwEncoder& encoder, Stream* stream) {
  uint8_t bytes[2];
  const size_t n = LzwPutCode(encoder, encoder.pendingCode, bytes);
  for (size_t i = 0; i < n; ++i) {
    const Result r = stream->putByte(stream, bytes[i]);
    if (r != kOk) return r;
  }
  return kOk;
}

LzwProgress LzwEncodeBuffer(LzwEncoder& encoder, std::span<const uint8_t> input,
                            std::span<uint8_t> output, uint16_t lastCode) {
  LzwProgress progress;
  const uint8_t* in = input.data();
  const size_t inSize = input.size();
  size_t consumed = 0;
  uint16_t prefix = encoder.prefix;
  if (prefix == encoder.clearCode) {
    if (inSize == 0) return progress;
    prefix = in[consumed++];
  }
  uint32_t* slots = encoder.slots.get();
  uint32_t width = encoder.codeWidth;
  uint32_t nextCode = encoder.nextCode;
  const uint32_t stopRoom = output.size() >= kEncodeStepRoom ? output.size() - kEncodeStepRoom : 0;
  BitSink sink{encoder.partialByte, encoder.bitPosition, output.data(), 0};
  while (consumed < inSize && sink.produced <= stopRoom && output.size() >= kEncodeStepRoom) {
    const uint8_t byte = in[consumed++];
    const uint32_t key = PairKey(prefix, byte);
    const uint32_t slot = FindSlot(slots, key);
    const uint32_t value = slots[slot];
    if (value != 0) {
      prefix = static_cast<uint16_t>(value & kCodeMask);
      continue;
    }
    sink.Put(prefix, width);
    if (nextCode < kLzwTableSize) {
      slots[slot] = SlotValue(key, static_cast<uint16_t>(nextCode));
      if (IsPowerOfTwo(nextCode) && width < kLzwMaxCodeBits) ++width;
      ++nextCode;
    }
    prefix = byte;
    if (nextCode <= lastCode) continue;
    // Table full: send the one-byte string at once and start a fresh table.
    sink.Put(prefix, width);
    sink.Put(encoder.clearCode, width);
    std::memset(slots, 0, kLzwSlotCount * sizeof(uint32_t));
    nextCode = encoder.firstFreeCode;
    width = encoder.firstWidth;
    prefix = consumed < inSize ? in[consumed++] : encoder.clearCode;
  }
  encoder.prefix = prefix;
  encoder.pendingCode = prefix;
  encoder.codeWidth = static_cast<uint8_t>(width);
  encoder.nextCode = static_cast<uint16_t>(nextCode);
  encoder.partialByte = static_cast<uint8_t>(sink.bits);
  encoder.bitPosition = static_cast<uint16_t>(sink.count);
  progress.consumed = consumed;
  progress.produced = sink.produced;
  return progress;
}

size_t LzwEncodeFinish(LzwEncoder& encoder, uint8_t* out) {
  BitSink sink{encoder.partialByte, encoder.bitPosition, out, 0};
  const bool stringSent = encoder.prefix != encoder.clearCode;
  if (stringSent) sink.Put(encoder.prefix, encoder.codeWidth);
  sink.Put(encoder.endCode, EndCodeWidth(encoder, stringSent));
  if (sink.count > 0) out[sink.produced++] = static_cast<uint8_t>(sink.bits);
  encoder.partialByte = 0;
  encoder.bitPosition = 0;
  encoder.prefix = encoder.clearCode;
  encoder.pendingCode = encoder.clearCode;
  return sink.produced;
}

// ---- Compressed stream ---------------------------------------------------------------

namespace {

// Coded bytes gathered before each write to the stream.
constexpr size_t kWriteChunk = 2048;
// Bytes taken at once from a memory stream, which has no window to read from.
constexpr size_t kReadChunk = 2048;

StreamOffset SectionPosition(const Stream* s) {
  return s->position - s->baseOffset;
}

// Writes coded bytes; 0, or the stream's error (-254 when it left none).
Result WriteCoded(Stream* s, const uint8_t* bytes, size_t n) {
  if (n == 0) return kOk;
  if (s->write(s, bytes, n) == n) return kOk;
  return s->error != kOk ? s->error : kErrShortWrite;
}

// A section that lost bytes cannot be mended: every later write and flush fails alike.
void FailWrite(LzwStream* lzw, Result error) {
  lzw->writeFailed = 1;
  lzw->writing = 0;
  lzw->error = error;
}

// Starts reading a section at the stream's position: its first code must be the
// clear code. 0, -900, or the stream's error.
Result StartReading(LzwStream* lzw) {
  Stream* s = lzw->stream;
  lzw->reading = 0;
  lzw->writing = 0;
  if (LzwDecoderInit(lzw->decoder, 256) != kOk) return kErrNoMemoryBlock;
  // Two bytes complete the first 9-bit code; a clear code places nothing.
  int placed = 0;
  for (int i = 0; i < 2; ++i) {
    const int byte = s->getByte(s);
    if (byte < 0) return byte;
    lzw->decoder.inputByte = static_cast<uint16_t>(byte);
    placed += LzwDecodeByte(lzw->decoder);
  }
  if (placed != 0 || lzw->decoder.ended || lzw->decoder.error != kOk) {
    lzw->position = -1;
    return kErrCompressedData;
  }
  lzw->reading = 1;
  return kOk;
}

// Decodes from whatever input the stream offers next into out[0..room): its window,
// a piece of a memory stream, or one byte. 0, -900 or the stream's error.
Result DecodeFromStream(LzwStream* lzw, uint8_t* out, size_t room, size_t& produced) {
  Stream* s = lzw->stream;
  LzwDecoder& d = lzw->decoder;
  if (s->position >= s->windowStart && s->position < s->windowEnd) {
    const auto available = static_cast<size_t>(s->windowEnd - s->position);
    const LzwProgress p = LzwDecodeBuffer(d, {s->cursor, available}, {out, room}, false);
    s->position += static_cast<StreamOffset>(p.consumed);
    s->cursor += p.consumed;
    produced = p.produced;
    return p.result;
  }
  if (s->flags & kStreamMemory) {
    const StreamOffset left = s->osPosition - s->position;
    if (left > 0) {
      uint8_t chunk[kReadChunk];
      const size_t want = static_cast<size_t>(std::min<StreamOffset>(left, kReadChunk));
      const size_t got = s->read(s, chunk, want);
      const LzwProgress p = LzwDecodeBuffer(d, {chunk, got}, {out, room}, false);
      produced = p.produced;
      if (got > p.consumed) {
        // Leave the stream just after the last byte the codes used.
        const Result r = s->seek(s, -static_cast<StreamOffset>(got - p.consumed), kSeekCurrent);
        if (r != kOk) return r;
      }
      if (p.result != kOk) return p.result;
      return got == want ? kOk : (s->error != kOk ? s->error : kErrShortRead);
    }
  }
  const int byte = s->getByte(s);
  if (byte < 0) {
    produced = 0;
    return byte;
  }
  const auto value = static_cast<uint8_t>(byte);
  const LzwProgress p = LzwDecodeBuffer(d, {&value, 1}, {out, room}, false);
  produced = p.produced;
  return p.result;
}

}  // namespace

Result CreateLzwStream(LzwStream** out, Stream* stream) {
  *out = nullptr;
  // The record comes from the system's allocator so its statistics see it.
  void* block = MemAlloc(sizeof(LzwStream));
  if (!block) return kErrNoMemory;
  auto* lzw = new (block) LzwStream();
  lzw->stream = stream;
  if (LzwEncoderInit(lzw->encoder, 256) != kOk || LzwDecoderInit(lzw->decoder, 256) != kOk) {
    lzw->~LzwStream();
    (void)MemFree(block);
    return kErrNoMemoryBlock;
  }
  *out = lzw;
  return kOk;
}

Result DestroyLzwStream(LzwStream* lzw) {
  if (!lzw) return kOk;
  const Result r = LzwStreamFlush(lzw);
  lzw->~LzwStream();
  (void)MemFree(lzw);
  return r;
}

size_t LzwStreamWrite(LzwStream* lzw, const void* data, size_t n) {
  if (!lzw) return 0;
  if (lzw->writeFailed) return 0;
  Stream* s = lzw->stream;
  LzwEncoder& e = lzw->encoder;
  uint8_t chunk[kWriteChunk];
  size_t produced = 0;
  if (!lzw->writing || SectionPosition(s) != lzw->position) {
    if (LzwEncoderInit(e, 256) != kOk) {
      FailWrite(lzw, kErrNoMemoryBlock);
      return 0;
    }
    produced = LzwPutCode(e, e.clearCode, chunk);
    lzw->writing = 1;
    lzw->reading = 0;
  }
  std::span<const uint8_t> input(static_cast<const uint8_t*>(data), n);
  while (true) {
    const LzwProgress p =
        LzwEncodeBuffer(e, input, {chunk + produced, kWriteChunk - produced}, kLzwStreamLastCode);
    produced += p.produced;
    input = input.subspan(p.consumed);
    if (input.empty()) break;
    const Result r = WriteCoded(s, chunk, produced);
    if (r != kOk) {
      FailWrite(lzw, r);
      return 0;
    }
    produced = 0;
  }
  const Result r = WriteCoded(s, chunk, produced);
  if (r != kOk) {
    FailWrite(lzw, r);
    return 0;
  }
  lzw->position = SectionPosition(s);
  lzw->error = kOk;
  return n;
}

Result LzwStreamFlush(LzwStream* lzw) {
  if (!lzw) return kOk;
  Stream* s = lzw->stream;
  if (lzw->writeFailed) return lzw->error;
  // Only a layer that wrote has a section to end; one that only read leaves the stream be.
  if (!lzw->writing) return kOk;
  lzw->writing = 0;
  const StreamOffset where = lzw->position;
  lzw->position = -1;
  if (SectionPosition(s) != where) {
    lzw->error = kErrCompressedData;
    return lzw->error;
  }
  uint8_t tail[8];
  const size_t n = LzwEncodeFinish(lzw->encoder, tail);
  const Result r = WriteCoded(s, tail, n);
  if (r != kOk) {
    FailWrite(lzw, r);
    return r;
  }
  lzw->error = kOk;
  return kOk;
}

size_t LzwStreamRead(LzwStream* lzw, void* buffer, size_t n) {
  if (!lzw) return 0;
  Stream* s = lzw->stream;
  if (!lzw->reading || SectionPosition(s) != lzw->position) {
    const Result r = StartReading(lzw);
    if (r != kOk) {
      lzw->error = r;
      return 0;
    }
  }
  auto* out = static_cast<uint8_t*>(buffer);
  size_t delivered = 0;
  Result r = kOk;
  while (delivered < n) {
    const LzwDecoder& d = lzw->decoder;
    if (d.ended && d.pendingStart == d.pendingEnd) {
      r = kErrCompressedEnd;
      break;
    }
    size_t produced = 0;
    if (d.pendingStart < d.pendingEnd) {
      const LzwProgress p =
          LzwDecodeBuffer(lzw->decoder, {}, {out + delivered, n - delivered}, false);
      produced = p.produced;
      r = p.result;
    } else {
      r = DecodeFromStream(lzw, out + delivered, n - delivered, produced);
    }
    delivered += produced;
    if (r != kOk) break;
  }
  lzw->position = SectionPosition(s);
  lzw->error = r;
  return delivered;
}

}  // namespace krpls::core
