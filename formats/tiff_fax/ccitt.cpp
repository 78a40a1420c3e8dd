// The CCITT run-length coder: rows and runs, T.4 one-dimensional and T.4/T.6 two-
// dimensional coding and decoding, fax options, and the plain G3 and G4 row framings.
//
// Decoding walks the trees of "DAD.RES" as they are, one bit per node, but through a
// lookup the coder derives from each tree when it is made: kLookupBits bits at once from
// the root give the node (or leaf) the walk would reach and the bits it would take. The
// walk goes bit by bit only past the lookup's depth, from inner nodes and when the data
// runs short, so the answers are those of the plain walk. Bits come from a 64-bit buffer
// filled from the reader's bytes; a call hands back to the reader every byte it did not
// start, and keeps the byte it stopped in as bitByte and bitCount.
#include "formats/tiff_fax/ccitt.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"

namespace krpls::formats {

namespace {

constexpr unsigned kLookupBits = 10;
constexpr uint32_t kLookupSize = 1u << kLookupBits;
constexpr uint32_t kLookupMask = kLookupSize - 1;
constexpr uint16_t kLookupLeaf = 0x8000;
constexpr unsigned kLookupBitsShift = 8;

constexpr int32_t kMaxRun = 0xFFFF;
constexpr uint8_t kLastTerminatingSymbol = 64;
constexpr uint8_t kSymbolEndOfLine = 92;
constexpr uint16_t kMakeUp2560Index = 103;
constexpr uint32_t kMakeUpRunLimit = 2560;
constexpr unsigned kRunCodeLengthShift = 27;
constexpr uint32_t kRunCodeMask = (1u << kRunCodeLengthShift) - 1;
constexpr uint32_t kMaxCapacity = 0xFFFF;
constexpr int kEndOfPageCodes = 6;   // T.4: six end-of-line codes end a page
constexpr int kEndOfBlockCodes = 2;  // T.6: two

// Each table's item, load mode, and the size its layout indexes (smaller items are
// padded with zeros, so every index a byte or a code index can form stays inside).
struct TableSlot {
  int16_t id;
  int mode;
  size_t size;
  uint8_t* CcittCoder::*field;
};
constexpr TableSlot kTables[] = {
    {kCcittBlackTreeItem, 0, 512, &CcittCoder::blackTree},
    {kCcittWhiteTreeItem, 0, 512, &CcittCoder::whiteTree},
    {kCcittSymbolValuesItem, 1, 512, &CcittCoder::symbolValues},
    {kCcittBitReversalItem, 0, 256, &CcittCoder::bitReversal},
    {kCcittBlackCodesItem, 0, 104, &CcittCoder::blackCodes},
    {kCcittBlackLengthsItem, 0, 104, &CcittCoder::blackLengths},
    {kCcittWhiteCodesItem, 0, 104, &CcittCoder::whiteCodes},
    {kCcittWhiteLengthsItem, 0, 104, &CcittCoder::whiteLengths},
    {kCcittModeTreeItem, 0, 512, &CcittCoder::modeTree},
    {kCcittModeCodesItem, 0, 9, &CcittCoder::modeCodes},
    {kCcittModeLengthsItem, 0, 9, &CcittCoder::modeLengths},
};

}  // namespace

struct CcittLookup {
  // Per tree: node (or leaf node) reached | bits taken << 8 | kLookupLeaf.
  uint16_t white[kLookupSize];
  uint16_t black[kLookupSize];
  uint16_t mode[kLookupSize];
  int32_t values[256];  // item 104, native
  // Per colour and run below 2560: the make-up and terminating codes one after the
  // other | their length << kRunCodeLengthShift; 0 when they do not fit.
  uint32_t whiteRuns[kMakeUpRunLimit];
  uint32_t blackRuns[kMakeUpRunLimit];
  bool runsJoined;  // every entry of both and the 2560 make-up code fit
};

namespace {

// --- Byte source ----------------------------------------------------------------------

const uint8_t* ReaderData(const FaxByteReader& r) {
  return r.memory ? r.memory : r.buffer;
}

// Moves the unread bytes to the front of the buffer and adds what the source gives.
// 0 when at least one byte came, else the source's error.
Result RefillReader(FaxByteReader& r) {
  if (r.memory) return kErrEndOfFile;
  if (r.head > 0) {
    std::memmove(r.buffer, r.buffer + r.head, r.tail - r.head);
    r.tail -= r.head;
    r.head = 0;
  }
  const size_t room = kFaxReaderBufferSize - r.tail;
  if (room == 0) return 0;
  if (r.stream) {
    if (r.limit == 0) return kErrEndOfFile;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, r.limit));
    const size_t got = r.stream->read(r.stream, r.buffer + r.tail, want);
    // Memory streams end with -255, file streams with -256: both are the end of the data.
    if (got == 0) {
      const Result e = r.stream->error;
      return e == 0 || e == kErrShortRead ? kErrEndOfFile : e;
    }
    r.tail += std::min(got, want);
    r.limit -= std::min(got, want);
    return 0;
  }
  if (!r.getByte) return kErrEndOfFile;
  // Bytes taken from a byte function cannot go back to its source: take no more than
  // one decoding step can use.
  const size_t want = std::min<size_t>(room, 8);
  for (size_t k = 0; k < want; ++k) {
    const int value = r.getByte(r.ctx);
    if (value < 0) return k == 0 ? value : 0;
    r.buffer[r.tail++] = static_cast<uint8_t>(value);
  }
  return 0;
}

// --- Bit cursor -----------------------------------------------------------------------

// The bits of one decoding call: the rest of the coder's current byte, then the reader's
// bytes, next bit in bit 0 of `acc`. Bytes are only peeked at while the call runs; Commit
// takes those it consumed from the reader and leaves the last one it entered in the coder.
class BitCursor {
 public:
  BitCursor(FaxByteReader& reader, CcittCoder& coder)
      : reader_(reader), coder_(coder), reverse_(coder.bitOrder == kCcittReadMsbFirst) {
    if (coder.bitCount < 8) {
      acc_ = coder.bitByte >> coder.bitCount;
      avail_ = 8u - coder.bitCount;
    }
  }
  BitCursor(const BitCursor&) = delete;
  BitCursor& operator=(const BitCursor&) = delete;

  // Tops the buffer up to more than 56 bits while the source has bytes.
  void Fill() {
    while (avail_ <= 56) {
      if (reader_.head + loaded_ >= reader_.tail) {
        if (sourceError_ != 0) return;
        Settle();
        const Result r = RefillReader(reader_);
        if (r != 0) {
          sourceError_ = r;
          return;
        }
        continue;
      }
      uint8_t byte = ReaderData(reader_)[reader_.head + loaded_];
      if (reverse_) byte = coder_.bitReversal[byte];
      acc_ |= uint64_t{byte} << avail_;
      avail_ += 8;
      ++loaded_;
    }
  }

  [[nodiscard]] uint64_t Peek() const { return acc_; }
  [[nodiscard]] unsigned Avail() const { return avail_; }
  void Skip(unsigned n) {
    acc_ >>= n;
    avail_ -= n;
  }

  // The next bit, or the source's error when none is left.
  [[nodiscard]] int Bit() {
    if (avail_ == 0) {
      Fill();
      if (avail_ == 0) return sourceError_ != 0 ? sourceError_ : kErrEndOfFile;
    }
    const int bit = static_cast<int>(acc_ & 1);
    Skip(1);
    return bit;
  }

  void Commit() {
    const int64_t consumed = int64_t{8} * static_cast<int64_t>(loaded_) - avail_;
    if (consumed < 0) {
      coder_.bitCount = static_cast<uint16_t>(8 + consumed);  // still in the coder's byte
      return;
    }
    if (consumed == 0) {
      coder_.bitCount = 8;
      return;
    }
    const auto last = static_cast<size_t>((consumed - 1) / 8);
    uint8_t byte = ReaderData(reader_)[reader_.head + last];
    coder_.bitByte = reverse_ ? coder_.bitReversal[byte] : byte;
    coder_.bitCount = static_cast<uint16_t>(consumed - int64_t{8} * static_cast<int64_t>(last));
    reader_.head += last + 1;
  }

 private:
  // Drops the bytes already consumed, so a refill has room.
  void Settle() {
    const int64_t consumed = int64_t{8} * static_cast<int64_t>(loaded_) - avail_;
    if (consumed < 8) return;
    const auto whole = static_cast<size_t>(consumed / 8);
    reader_.head += whole;
    loaded_ -= whole;
  }

  FaxByteReader& reader_;
  CcittCoder& coder_;
  const bool reverse_;
  uint64_t acc_ = 0;
  unsigned avail_ = 0;
  size_t loaded_ = 0;  // reader bytes in acc_ or consumed, from reader_.head on
  Result sourceError_ = 0;
};

// --- Trees ----------------------------------------------------------------------------

bool IsLeaf(const uint8_t* tree, unsigned node) {
  return tree[node * 2] == tree[node * 2 + 1];
}

// Fills the entries of every index whose low `depth` bits are `prefix`, the walk of
// those bits having reached `node`: a leaf serves every index it ends, one store each.
void FillLookup(const uint8_t* tree, uint16_t* lookup, unsigned node, unsigned depth,
                uint32_t prefix) {
  for (unsigned bit = 0; bit < 2; ++bit) {
    const unsigned next = tree[node * 2 + bit];
    const uint32_t path = prefix | bit << depth;
    const unsigned taken = depth + 1;
    if (IsLeaf(tree, next)) {
      const auto entry = static_cast<uint16_t>(next | taken << kLookupBitsShift | kLookupLeaf);
      for (uint32_t index = path; index < kLookupSize; index += 1u << taken) lookup[index] = entry;
    } else if (taken == kLookupBits) {
      lookup[path] = static_cast<uint16_t>(next | kLookupBits << kLookupBitsShift);
    } else {
      FillLookup(tree, lookup, next, taken, path);
    }
  }
}

void BuildLookup(const uint8_t* tree, uint16_t* lookup) {
  FillLookup(tree, lookup, 0, 0, 0);
}

// Walks from the root to the first leaf, or returns the source's error. The lookup
// serves whenever the walk stands at the root and the bits it takes are all there.
template <typename LeafFn>
int WalkToLeaf(BitCursor& bits, const uint8_t* tree, const uint16_t* lookup, LeafFn onLeaf) {
  unsigned node = 0;
  for (;;) {
    if (node == 0) {
      if (bits.Avail() < kLookupBits) bits.Fill();
      const uint16_t entry = lookup[bits.Peek() & kLookupMask];
      const unsigned taken = (entry >> kLookupBitsShift) & 0xF;
      if (taken <= bits.Avail()) {
        bits.Skip(taken);
        node = entry & 0xFF;
        if ((entry & kLookupLeaf) == 0) continue;
        int answer = 0;
        if (onLeaf(node, &answer)) return answer;
        continue;
      }
    }
    const int bit = bits.Bit();
    if (bit < 0) return bit;
    node = tree[node * 2 + static_cast<unsigned>(bit)];
    if (!IsLeaf(tree, node)) continue;
    int answer = 0;
    if (onLeaf(node, &answer)) return answer;
  }
}

int DecodeRun(BitCursor& bits, CcittCoder& c, bool black) {
  const uint8_t* tree = black ? c.blackTree : c.whiteTree;
  const uint16_t* lookup = black ? c.lookup->black : c.lookup->white;
  int32_t sum = 0;
  return WalkToLeaf(bits, tree, lookup, [&](unsigned& node, int* answer) {
    const uint8_t symbol = tree[node * 2];
    if (symbol == 0) {
      // The invalid leaf: the next bit leads from it back to the root.
      if (c.errors < 0xFFFF) ++c.errors;
      return false;
    }
    sum = std::min(sum + c.lookup->values[symbol], kMaxRun);
    node = 0;
    if (symbol > kLastTerminatingSymbol && symbol != kSymbolEndOfLine) return false;
    *answer = sum;
    return true;
  });
}

int DecodeMode(BitCursor& bits, CcittCoder& c) {
  return WalkToLeaf(bits, c.modeTree, c.lookup->mode, [&](unsigned& node, int* answer) {
    const int mode = static_cast<int8_t>(c.modeTree[node * 2]);
    // A value outside the modes would read as an error code.
    *answer = mode >= kCcittModeInvalid && mode <= kCcittModeEndOfLine ? mode : kCcittModeInvalid;
    return true;
  });
}

// --- Tables ---------------------------------------------------------------------------

Result LoadTable(core::IFile* file, const TableSlot& slot, uint8_t** out) {
  *out = nullptr;
  const int64_t size = core::GetIndexedItemSize(file, slot.id);
  void* block = nullptr;
  const Result r = core::LoadResourceItem(file, slot.id, slot.mode, &block);
  if (r != 0) return r;
  if (size < 0 || static_cast<uint64_t>(size) < slot.size) {
    void* padded = core::MemReallocKeep(block, slot.size);
    if (!padded) {
      (void)core::MemFree(block);
      return kErrInsufficientMemory;
    }
    block = padded;
  }
  *out = static_cast<uint8_t*>(block);
  return 0;
}

void FreeTables(CcittCoder* c) {
  for (const TableSlot& slot : kTables) (void)core::MemFreeAndClear(&(c->*slot.field));
  (void)core::MemFreeAndClear(&c->lookup);
}

// The codes of every run below 2560 joined once, so that coding a run is one lookup.
bool BuildRunCodes(const uint8_t* codes, const uint8_t* lengths, uint32_t* runs) {
  const auto code = [&](unsigned index) {
    return lengths[index] >= 8 ? uint32_t{codes[index]}
                               : codes[index] & ((1u << lengths[index]) - 1);
  };
  bool all = true;
  for (uint32_t run = 0; run < kMakeUpRunLimit; ++run) {
    const unsigned last = run & 63;
    uint32_t bits = code(last);
    unsigned length = lengths[last];
    if (run >= 64) {
      const unsigned makeUp = (run >> 6) + 63;
      length += lengths[makeUp];
      bits |= length < 32 ? code(makeUp) << lengths[last] : 0;
    }
    runs[run] = length > 0 && length < 32 && (bits >> kRunCodeLengthShift) == 0
                    ? bits | length << kRunCodeLengthShift
                    : 0;
    all = all && runs[run] != 0;
  }
  return all;
}

Result LoadTables(CcittCoder* c, core::IFile* file) {
  for (const TableSlot& slot : kTables) {
    const Result r = LoadTable(file, slot, &(c->*slot.field));
    if (r != 0) return r;
  }
  c->lookup = static_cast<CcittLookup*>(core::MemAlloc(sizeof(CcittLookup)));
  if (!c->lookup) return kErrInsufficientMemory;
  for (unsigned symbol = 0; symbol < 256; ++symbol) {
    const auto value =
        static_cast<int16_t>(c->symbolValues[symbol * 2] | c->symbolValues[symbol * 2 + 1] << 8);
    // Values below -1 would read as error codes.
    if (value < kCcittEndOfLine) return kErrResourceBad;
    c->lookup->values[symbol] = value;
  }
  BuildLookup(c->whiteTree, c->lookup->white);
  BuildLookup(c->blackTree, c->lookup->black);
  BuildLookup(c->modeTree, c->lookup->mode);
  const bool white = BuildRunCodes(c->whiteCodes, c->whiteLengths, c->lookup->whiteRuns);
  const bool black = BuildRunCodes(c->blackCodes, c->blackLengths, c->lookup->blackRuns);
  c->lookup->runsJoined = white && black && c->whiteLengths[kMakeUp2560Index] <= 24;
  return 0;
}

void SetWhiteLine(uint16_t* runs, uint16_t capacity, int16_t width) {
  if (!runs || capacity == 0) return;
  std::fill(runs, runs + capacity, uint16_t{0});
  runs[0] = static_cast<uint16_t>(std::max<int16_t>(width, 0));
}

// Clears the entries after a line's runs up to the first zero entry.
void ClearAfter(uint16_t* runs, uint32_t from, uint16_t capacity) {
  for (uint32_t k = from; k < capacity && runs[k] != 0; ++k) runs[k] = 0;
}

Result InitDecoderRecord(CcittCoder* c, uint16_t capacity, core::IFile* file) {
  (void)FreeCcittDecoder(c);
  *c = CcittCoder{};
  capacity = std::max<uint16_t>(capacity, 2);
  c->runs = static_cast<uint16_t*>(core::MemAlloc(size_t{capacity} * 2));
  c->reference = static_cast<uint16_t*>(core::MemAlloc(size_t{capacity} * 2));
  Result r = (c->runs && c->reference) ? LoadTables(c, file) : kErrInsufficientMemory;
  if (r != 0) {
    (void)FreeCcittDecoder(c);
    return r;
  }
  c->capacity = capacity;
  c->count = 1;
  c->width = -1;
  c->bitCount = 8;
  return 0;
}

// --- Bit packing ----------------------------------------------------------------------

// Appends `length` bits of `code`, most significant first (bits above 31 are zeros).
// Every completed byte is delivered, also after a failed one. The bits of the unfinished
// byte wait in bitByte (shifted left by one) and bitCount & 7 counts them; the code is
// joined with them in one register, and whole bytes go out from its top.
Result PutBits(const FaxByteWriter& w, CcittCoder& c, uint32_t code, unsigned length) {
  Result last = 0;
  while (length > 32) {
    const unsigned zeros = std::min(length - 32, 24u);
    last = PutBits(w, c, 0, zeros);
    length -= zeros;
  }
  unsigned pending = c.bitCount & 7u;
  uint64_t bits = (uint64_t{c.bitByte} >> 1) & ((1u << pending) - 1);
  bits = (bits << length) | (uint64_t{code} & ((uint64_t{1} << length) - 1));
  unsigned held = pending + length;
  while (held >= 8) {
    held -= 8;
    const auto value = static_cast<uint8_t>(bits >> held);
    c.bitCount = static_cast<uint16_t>(c.bitCount + 8 - pending);
    c.bitByte = static_cast<uint8_t>(value << 1);
    pending = 0;
    const uint8_t out = c.bitOrder == kCcittWriteLsbFirst ? c.bitReversal[value] : value;
    last = w.putByte(w.ctx, out);
  }
  c.bitCount = static_cast<uint16_t>(c.bitCount + held - pending);
  c.bitByte = static_cast<uint8_t>((bits & ((1u << held) - 1)) << 1);
  return last;
}

// The code words of one encoding call: gathered in a register with the unfinished byte
// of the coder, whole bytes leaving in order (in blocks where the sink takes them),
// the sink's first failure ending the call. Finish leaves bitByte and bitCount as
// PutBits leaves them.
class BitWriter {
 public:
  BitWriter(const FaxByteWriter& w, CcittCoder& c)
      : w_(w), c_(c), reverse_(c.bitOrder == kCcittWriteLsbFirst), held_(c.bitCount & 7u) {
    acc_ = (uint64_t{c.bitByte} >> 1) & ((1u << held_) - 1);
  }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // Bits above 32 are zeros.
  [[gnu::always_inline]] Result Put(uint32_t code, unsigned length) {
    if (length > 32) [[unlikely]]
      return PutLong(code, length);
    return PutShort(code, length);
  }

  Result PutTable(const uint8_t* codes, const uint8_t* lengths, unsigned index) {
    return Put(codes[index], lengths[index]);
  }

  Result Finish() {
    (void)Drain();
    if (failure_ == 0 && fill_ > 0) Deliver();
    if (failure_ != 0) {
      // As PutBits stops: the failed byte counted and held as the last one.
      c_.bitCount = static_cast<uint16_t>(c_.bitCount + failedAt_);
      c_.bitByte = static_cast<uint8_t>(failedByte_ << 1);
      return failure_;
    }
    c_.bitCount = static_cast<uint16_t>(c_.bitCount + bits_);
    c_.bitByte = static_cast<uint8_t>((acc_ & ((1u << held_) - 1)) << 1);
    return 0;
  }

 private:
  [[gnu::noinline]] Result Drain() {
    while (held_ >= 8 && failure_ == 0) {
      held_ -= 8;
      last_ = static_cast<uint8_t>(acc_ >> held_);
      const uint8_t value = reverse_ ? c_.bitReversal[last_] : last_;
      if (w_.putBytes) {
        buffer_[fill_++] = value;
        if (fill_ == sizeof(buffer_)) Deliver();
      } else if ((failure_ = w_.putByte(w_.ctx, value)) != 0) {
        Failed();
      }
    }
    return failure_;
  }

 public:
  // The one-dimensional code of `count` runs, white first, from the joined codes (the
  // coder's lookup has them all) into a block sink; the register is kept in locals
  // between the blocks.
  Result PutJoinedRuns(const uint16_t* runs, uint16_t count) {
    const CcittLookup& lookup = *c_.lookup;
    const uint32_t longCode = c_.whiteCodes[kMakeUp2560Index];
    const unsigned longLength = c_.whiteLengths[kMakeUp2560Index];
    uint64_t acc = acc_;
    unsigned held = held_;
    uint32_t bits = bits_;
    size_t fill = fill_;
    const auto sync = [&] {
      acc_ = acc;
      held_ = held;
      bits_ = bits;
      fill_ = fill;
    };
    const auto put = [&](uint32_t code, unsigned length) {
      acc = acc << length | (code & ((uint32_t{1} << length) - 1));
      held += length;
      bits += length;
      if (held < 32) return true;
      if (fill + 4 > sizeof(buffer_)) {
        sync();
        Deliver();
        if (failure_ != 0) return false;
        fill = 0;
      }
      held -= 32;
      const auto top = static_cast<uint32_t>(acc >> held);
      for (unsigned k = 0; k < 4; ++k) {
        const auto value = static_cast<uint8_t>(top >> (24 - 8 * k));
        buffer_[fill++] = reverse_ ? c_.bitReversal[value] : value;
      }
      last_ = static_cast<uint8_t>(top);
      return true;
    };
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t run = runs[i];
      for (; run >= kMakeUpRunLimit; run -= kMakeUpRunLimit) {
        if (!put(longCode, longLength)) return failure_;
      }
      const uint32_t joined = ((i & 1) ? lookup.blackRuns : lookup.whiteRuns)[run];
      if (!put(joined & kRunCodeMask, joined >> kRunCodeLengthShift)) return failure_;
    }
    sync();
    return 0;
  }

 private:
  [[gnu::noinline]] Result PutLong(uint32_t code, unsigned length) {
    while (length > 32) {
      (void)PutShort(0, 24);
      length -= 24;
    }
    return PutShort(code, length);
  }

  // Up to 32 bits, with fewer than 32 held; fewer than 32 are held afterwards.
  [[gnu::always_inline]] Result PutShort(uint32_t code, unsigned length) {
    if (failure_ != 0) return failure_;
    acc_ = acc_ << length | (uint64_t{code} & ((uint64_t{1} << length) - 1));
    held_ += length;
    bits_ += length;
    if (held_ < 32) return 0;
    if (!w_.putBytes || fill_ + 4 > sizeof(buffer_)) return Drain();
    // Four bytes at once.
    held_ -= 32;
    const auto top = static_cast<uint32_t>(acc_ >> held_);
    for (unsigned k = 0; k < 4; ++k) {
      last_ = static_cast<uint8_t>(top >> (24 - 8 * k));
      buffer_[fill_++] = reverse_ ? c_.bitReversal[last_] : last_;
    }
    if (fill_ == sizeof(buffer_)) Deliver();
    return failure_;
  }

  [[gnu::noinline]] void Deliver() {
    failure_ = w_.putBytes(w_.ctx, buffer_, fill_);
    fill_ = 0;
    if (failure_ != 0) Failed();
  }

  void Failed() {
    failedAt_ = bits_ - held_;
    failedByte_ = last_;
  }

  const FaxByteWriter& w_;
  CcittCoder& c_;
  const bool reverse_;
  unsigned held_;
  uint64_t acc_ = 0;
  uint32_t bits_ = 0;
  Result failure_ = 0;
  uint32_t failedAt_ = 0;  // bits up to the end of the failed byte
  uint8_t last_ = 0;       // the last byte that went out, unreversed
  uint8_t failedByte_ = 0;
  size_t fill_ = 0;
  uint8_t buffer_[256];
};

Result EncodeRunLength(BitWriter& bits, const CcittCoder& c, uint32_t run, bool black) {
  const uint8_t* codes = black ? c.blackCodes : c.whiteCodes;
  const uint8_t* lengths = black ? c.blackLengths : c.whiteLengths;
  while (run >= kMakeUpRunLimit) {
    const Result r = bits.PutTable(c.whiteCodes, c.whiteLengths, kMakeUp2560Index);
    if (r != 0) return r;
    run -= kMakeUpRunLimit;
  }
  if (c.lookup) {
    const uint32_t joined = (black ? c.lookup->blackRuns : c.lookup->whiteRuns)[run];
    if (joined != 0) return bits.Put(joined & kRunCodeMask, joined >> kRunCodeLengthShift);
  }
  if (run >= 64) {
    const Result r = bits.PutTable(codes, lengths, (run >> 6) + 63);
    if (r != 0) return r;
    run &= 63;
  }
  return bits.PutTable(codes, lengths, run);
}

bool UsableCoder(const CcittCoder* c) {
  return c && c->runs && c->reference && c->lookup && c->capacity > 0;
}

// Reference-line entries, 0 beyond the array: damaged lines cannot lead a walk outside.
struct RunView {
  const uint16_t* runs;
  int32_t capacity;
  [[nodiscard]] int32_t At(int32_t k) const { return k >= 0 && k < capacity ? runs[k] : 0; }
};

// b1 moves on to the next change of its colour beyond a0, two entries at a time,
// stopping at the width.
[[gnu::always_inline]] inline void AdvancePastA0(const RunView& ref, int32_t width, int32_t a0,
                                                 int32_t& b1, int32_t& j) {
  while (b1 <= a0 && j < ref.capacity + 2) {
    b1 += ref.At(j++);
    if (b1 == width) return;
    b1 += ref.At(j++);
  }
}

// After a vertical code a0's colour flips: b1 steps back one change first.
[[gnu::always_inline]] inline void StepBackAndAdvance(const RunView& ref, int32_t width, int32_t a0,
                                                      int32_t& b1, int32_t& j) {
  --j;
  b1 -= ref.At(j);
  AdvancePastA0(ref, width, a0, b1, j);
}

// Merges zero-length runs after the first into their neighbours and drops trailing
// ones: such runs are no changes, and coding them would emit codes past the line's end.
uint16_t MergeEmptyRuns(uint16_t* runs, uint16_t count) {
  if (count == 0) return 0;
  uint32_t out = 1;
  for (uint32_t k = 1; k < count; ++k) {
    if (runs[k] != 0) {
      runs[out++] = runs[k];
      continue;
    }
    if (k + 1 < count) {
      runs[out - 1] =
          static_cast<uint16_t>(std::min<uint32_t>(runs[out - 1] + runs[k + 1], kMaxRun));
      ++k;
    }
  }
  for (uint32_t k = out; k < count; ++k) runs[k] = 0;
  return static_cast<uint16_t>(out);
}

// --- Row scanning ---------------------------------------------------------------------

// Up to 8 bytes from `at` as a big-endian word, zeros past the row.
uint64_t LoadWord(const uint8_t* row, size_t rowBytes, size_t at) {
  uint64_t word = 0;
  if (at + 8 <= rowBytes) return core::LoadU64Be(row + at);
  for (size_t k = 0; k < 8; ++k) word = word << 8 | (at + k < rowBytes ? row[at + k] : 0);
  return word;
}

// Stores the top `bytes` bytes of a big-endian word at `out`.
void StoreWord(uint8_t* out, uint64_t word, size_t bytes) {
  if (bytes == 8) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out, &word, 8);
    return;
  }
  for (size_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(word >> (56 - 8 * k));
}

// --- Options --------------------------------------------------------------------------

int16_t HoldToInt16(double value, double low) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int16_t>(std::clamp(std::trunc(value), low, 32767.0));
}

std::string OptionKey(const engine::ImageHeader* dst, const char* suffix) {
  return std::string(dst->tag, strnlen(dst->tag, sizeof(dst->tag))) + suffix;
}

}  // namespace

// --- Byte sources and sinks -----------------------------------------------------------

void InitFaxStreamReader(FaxByteReader* reader, core::Stream* stream, uint64_t limit) {
  *reader = FaxByteReader{};
  reader->stream = stream;
  reader->limit = limit;
}

void InitFaxFunctionReader(FaxByteReader* reader, FaxGetByteFn getByte, void* ctx) {
  *reader = FaxByteReader{};
  reader->getByte = getByte;
  reader->ctx = ctx;
}

void InitFaxMemoryReader(FaxByteReader* reader, std::span<const uint8_t> bytes) {
  *reader = FaxByteReader{};
  static const uint8_t kNothing = 0;
  reader->memory = bytes.empty() ? &kNothing : bytes.data();
  reader->tail = bytes.size();
}

int FaxReaderGetByte(FaxByteReader* reader) {
  if (reader->head >= reader->tail) {
    const Result r = RefillReader(*reader);
    if (r != 0) return r;
    if (reader->head >= reader->tail) return kErrEndOfFile;
  }
  return ReaderData(*reader)[reader->head++];
}

size_t FaxReaderBufferedBytes(const FaxByteReader* reader) {
  return reader->tail - reader->head;
}

Result ReleaseFaxStreamReader(FaxByteReader* reader) {
  if (!reader->stream || reader->memory) return 0;
  const size_t unread = reader->tail - reader->head;
  reader->head = reader->tail = 0;
  if (unread == 0) return 0;
  if (reader->limit != kFaxReaderNoLimit) reader->limit += unread;
  return reader->stream->seek(reader->stream, -static_cast<core::StreamOffset>(unread),
                              core::kSeekCurrent);
}

namespace {
Result StreamPutByte(void* ctx, uint8_t byte) {
  auto* stream = static_cast<core::Stream*>(ctx);
  return stream->putByte(stream, byte);
}
}  // namespace

FaxByteWriter FaxStreamWriter(core::Stream* stream) {
  return FaxByteWriter{StreamPutByte, stream};
}

// --- Coders ---------------------------------------------------------------------------

Result CreateCcittCoder(CcittCoder** out, core::IFile* resources) {
  *out = nullptr;
  auto* coder = static_cast<CcittCoder*>(core::MemAlloc(sizeof(CcittCoder)));
  if (!coder) return kErrInsufficientMemory;
  *coder = CcittCoder{};
  const Result r = InitDecoderRecord(coder, kCcittInitialCapacity, resources);
  if (r != 0) {
    (void)core::MemFree(coder);
    return r;
  }
  *out = coder;
  return 0;
}

Result CreateCcittCoder(CcittCoder** out, const engine::ImageHeader* header) {
  return CreateCcittCoder(out, header ? header->resourceFile : nullptr);
}

Result CreateCcittCoder(CcittCoder** out, core::IFile* resources, const CcittParams& params) {
  Result r = CreateCcittCoder(out, resources);
  if (r != 0) return r;
  CcittCoder* coder = *out;
  coder->width = params.width;
  coder->bitOrder = params.bitOrder;
  if (params.width > 0) r = GrowCcittRuns(coder, static_cast<uint32_t>(params.width) + 2);
  if (r != 0) {
    (void)DestroyCcittCoder(coder);
    *out = nullptr;
    return r;
  }
  ResetCcittRuns(coder);
  ResetCcittReference(coder);
  return 0;
}

Result CreateCcittDecoder(CcittCoder* coder, uint16_t capacity, core::IFile* resources) {
  return InitDecoderRecord(coder, capacity, resources);
}

Result CreateCcittDecoder(CcittCoder* coder, uint16_t capacity, const engine::ImageHeader* header) {
  return InitDecoderRecord(coder, capacity, header ? header->resourceFile : nullptr);
}

Result FreeCcittDecoder(CcittCoder* coder) {
  if (!coder) return 0;
  (void)core::MemFreeAndClear(&coder->runs);
  (void)core::MemFreeAndClear(&coder->reference);
  FreeTables(coder);
  coder->capacity = 0;
  coder->count = 0;
  return 0;
}

Result DestroyCcittCoder(CcittCoder* coder) {
  if (!coder) return 0;
  (void)FreeCcittDecoder(coder);
  (void)core::MemFree(coder);
  return 0;
}

Result GrowCcittRuns(CcittCoder* coder, uint32_t capacity) {
  if (capacity <= coder->capacity) return 0;
  if (capacity > kMaxCapacity) return kErrInsufficientMemory;
  for (uint16_t** array : {&coder->runs, &coder->reference}) {
    void* grown = core::MemReallocKeep(*array, size_t{capacity} * 2);
    if (!grown) return kErrInsufficientMemory;
    *array = static_cast<uint16_t*>(grown);
  }
  coder->capacity = static_cast<uint16_t>(capacity);
  return 0;
}

void ResetCcittRuns(CcittCoder* coder) {
  SetWhiteLine(coder->runs, coder->capacity, coder->width);
  coder->count = 1;
}

void ResetCcittReference(CcittCoder* coder) {
  SetWhiteLine(coder->reference, coder->capacity, coder->width);
}

void SwapCcittRuns(CcittCoder* coder) {
  std::swap(coder->runs, coder->reference);
}

// --- Runs -----------------------------------------------------------------------------

// A word at a time: the bits where a pixel differs from the one before it (the one
// before the row being white) are the changes, taken from the top one by one.
uint16_t BitsToRuns(std::span<const uint8_t> row, std::span<uint16_t> runs, uint16_t width) {
  if (runs.size() < size_t{width} + 2) return 0;
  const uint32_t pixels = static_cast<uint32_t>(std::min<size_t>(width, row.size() * 8));
  uint32_t count = 0;
  uint32_t start = 0;
  uint64_t before = 0;  // the last pixel of the previous word, in bit 63
  for (uint32_t base = 0; base < pixels; base += 64) {
    const uint64_t word = LoadWord(row.data(), row.size(), base >> 3);
    uint64_t changes = word ^ (word >> 1 | before);
    if (pixels - base < 64) changes &= ~(~uint64_t{0} >> (pixels - base));
    while (changes != 0) {
      const auto at = static_cast<uint32_t>(std::countl_zero(changes));
      runs[count++] = static_cast<uint16_t>(base + at - start);
      start = base + at;
      changes &= ~(uint64_t{1} << (63 - at));
    }
    before = word << 63;
  }
  runs[count++] = static_cast<uint16_t>(pixels - start);
  runs[count] = 0;
  return static_cast<uint16_t>(count);
}

// Pixels gather in a big-endian word that is stored whenever it is full; whole words
// of one colour are set at once.
void RunsToBits(std::span<uint8_t> row, const uint16_t* runs, uint16_t count) {
  uint8_t* out = row.data();
  uint64_t left = uint64_t{row.size()} * 8;
  uint64_t word = 0;
  unsigned used = 0;  // pixels in word
  for (uint16_t k = 0; k < count && left > 0; ++k) {
    uint64_t length = std::min<uint64_t>(runs[k], left);
    left -= length;
    const bool black = (k & 1) != 0;
    const unsigned room = 64 - used;
    if (length < room) {
      const auto take = static_cast<unsigned>(length);
      if (black && take > 0) word |= (~uint64_t{0} >> (64 - take)) << (room - take);
      used += take;
      continue;
    }
    if (black) word |= ~uint64_t{0} >> used;
    StoreWord(out, word, 8);
    out += 8;
    length -= room;
    const uint64_t whole = length / 64;
    if (whole > 0) {
      std::memset(out, black ? 0xFF : 0x00, static_cast<size_t>(whole * 8));
      out += whole * 8;
      length -= whole * 64;
    }
    used = static_cast<unsigned>(length);
    word = black && used > 0 ? ~uint64_t{0} << (64 - used) : 0;
  }
  if (used > 0) StoreWord(out, word, (used + 7) / 8);
}

Result ShiftRuns(CcittCoder* coder, uint16_t width, int16_t shift) {
  if (!coder->runs || coder->capacity == 0) return 0;
  uint16_t* runs = coder->runs;
  uint32_t n = std::min(coder->count, coder->capacity);
  if (shift >= 0) {
    if (n > 0) runs[0] = static_cast<uint16_t>(std::min<int32_t>(runs[0] + shift, kMaxRun));
  } else {
    int32_t cut = -int32_t{shift};
    uint32_t k = 0;
    while (k < n && runs[k] <= cut) {
      cut -= runs[k];
      runs[k++] = 0;
    }
    if (k < n) {
      runs[k] = static_cast<uint16_t>(runs[k] - cut);
    } else {
      n = 0;  // nothing left
    }
  }

  uint64_t sum = 0;
  uint32_t kept = n;
  for (uint32_t k = 0; k < n; ++k) {
    if (sum + runs[k] >= width) {
      runs[k] = static_cast<uint16_t>(width - sum);
      sum = width;
      kept = k + 1;
      break;
    }
    sum += runs[k];
  }
  for (uint32_t k = kept; k < n; ++k) runs[k] = 0;

  if (sum < width) {
    const auto missing = static_cast<uint16_t>(width - sum);
    if (kept == 0) {
      runs[0] = width;
      kept = 1;
    } else if (kept & 1) {
      runs[kept - 1] = static_cast<uint16_t>(runs[kept - 1] + missing);
    } else {
      if (kept + 2 > coder->capacity) {
        const Result r = GrowCcittRuns(coder, kept + 2);
        if (r != 0) return r;
        runs = coder->runs;
      }
      runs[kept++] = missing;
    }
  }
  ClearAfter(runs, kept, coder->capacity);
  coder->count = static_cast<uint16_t>(kept);
  return 0;
}

// --- Encoding -------------------------------------------------------------------------

Result EncodeCcittRun(const FaxByteWriter* writer, CcittCoder* coder, uint16_t index) {
  const uint32_t run = index < coder->capacity ? coder->runs[index] : 0;
  BitWriter bits(*writer, *coder);
  (void)EncodeRunLength(bits, *coder, run, (index & 1) != 0);
  return bits.Finish();
}

Result EncodeCcitt1dLine(const FaxByteWriter* writer, CcittCoder* coder) {
  const uint16_t count = std::min(coder->count, coder->capacity);
  BitWriter bits(*writer, *coder);
  if (writer->putBytes && coder->lookup && coder->lookup->runsJoined) {
    (void)bits.PutJoinedRuns(coder->runs, count);
    return bits.Finish();
  }
  for (uint16_t i = 0; i < count; ++i) {
    if (EncodeRunLength(bits, *coder, coder->runs[i], (i & 1) != 0) != 0) break;
  }
  return bits.Finish();
}

Result EncodeCcittMode(const FaxByteWriter* writer, CcittCoder* coder, uint16_t index) {
  if (index > kCcittHorizontalIndex) return kErrInternal;
  BitWriter bits(*writer, *coder);
  (void)bits.PutTable(coder->modeCodes, coder->modeLengths, index);
  return bits.Finish();
}

namespace {

Result Encode2dLine(BitWriter& bits, CcittCoder& c, uint16_t count) {
  const uint16_t capacity = c.capacity;
  const RunView line{c.runs, capacity};
  const RunView ref{c.reference, capacity};
  const int32_t width = c.width;
  const auto mode = [&](uint16_t index) {
    return bits.PutTable(c.modeCodes, c.modeLengths, index);
  };
  int32_t a0 = 0;
  int32_t b1 = ref.At(0);
  int32_t j = 1;
  int32_t i = 0;
  int32_t pending = 0;  // a0's move by pass codes since the last change
  while (i < count) {
    const int32_t a1 = a0 + line.At(i);
    const int32_t b2 = b1 + ref.At(j);
    // Only a reference change beyond b1 can be passed; an exhausted reference has none.
    if (b2 < a1 && ref.At(j) > 0) {
      if (Result r = mode(kCcittPassIndex); r != 0) return r;
      pending = b2 - a0;
      if (b1 != width) {
        b1 += ref.At(j) + ref.At(j + 1);
        j += 2;
      }
      continue;
    }
    const int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      if (Result r = mode(static_cast<uint16_t>(d + 4)); r != 0) return r;
      pending = 0;
      a0 = a1;
      ++i;
      StepBackAndAdvance(ref, width, a0, b1, j);
      continue;
    }
    if (Result r = mode(kCcittHorizontalIndex); r != 0) return r;
    const int32_t first = std::max(line.At(i) - pending, 0);
    if (Result r = EncodeRunLength(bits, c, static_cast<uint32_t>(first), (i & 1) != 0); r != 0) {
      return r;
    }
    if (Result r = EncodeRunLength(bits, c, static_cast<uint32_t>(line.At(i + 1)), (i & 1) == 0);
        r != 0) {
      return r;
    }
    pending = 0;
    a0 += line.At(i) + line.At(i + 1);
    i += 2;
    if (b1 != width) AdvancePastA0(ref, width, a0, b1, j);
  }
  return 0;
}

}  // namespace

Result EncodeCcitt2dLine(const FaxByteWriter* writer, CcittCoder* coder) {
  CcittCoder& c = *coder;
  const uint16_t capacity = c.capacity;
  uint16_t count = std::min(c.count, capacity);
  ClearAfter(c.runs, count, capacity);
  count = MergeEmptyRuns(c.runs, count);
  c.count = count;
  if (count == 0) return 0;
  BitWriter bits(*writer, c);
  (void)Encode2dLine(bits, c, count);
  if (Result r = bits.Finish(); r != 0) return r;
  SwapCcittRuns(&c);
  ClearAfter(c.reference, count, capacity);
  return 0;
}

Result WriteCodeBits(const FaxByteWriter* writer, CcittCoder* coder, uint16_t code, uint16_t bits) {
  return PutBits(*writer, *coder, code, bits);
}

// --- Decoding -------------------------------------------------------------------------

int DecodeRunLength(FaxByteReader* reader, CcittCoder* coder, uint16_t colour) {
  if (!coder->lookup) return kErrInternal;
  BitCursor bits(*reader, *coder);
  const int run = DecodeRun(bits, *coder, colour != 0);
  bits.Commit();
  return run;
}

int DecodeCcittModeCode(FaxByteReader* reader, CcittCoder* coder) {
  if (!coder->lookup) return kErrInternal;
  BitCursor bits(*reader, *coder);
  const int mode = DecodeMode(bits, *coder);
  bits.Commit();
  return mode;
}

int ReadCodeBit(FaxByteReader* reader, CcittCoder* coder) {
  if (!coder->lookup) return kErrInternal;
  BitCursor bits(*reader, *coder);
  const int bit = bits.Bit();
  bits.Commit();
  return bit;
}

namespace {

// Fits a decoded line to the width, as every reader must before drawing it or taking it
// as a reference.
Result FitDecodedLine(CcittCoder& c) {
  if (c.width <= 0 || c.count == 0) return 0;
  return ShiftRuns(&c, static_cast<uint16_t>(c.width), 0) == 0 ? 0 : kErrNoMemoryBlock;
}

Result Decode1dLine(BitCursor& bits, CcittCoder& c) {
  int value = DecodeRun(bits, c, false);
  if (value == kCcittEndOfLine) {
    // End-of-line codes before a line are skipped; five in a row end the page.
    int more = 0;
    while (more < 4 && value == kCcittEndOfLine) {
      value = DecodeRun(bits, c, false);
      ++more;
    }
    if (value == kCcittEndOfLine) {
      c.count = 0;
      ClearAfter(c.runs, 0, c.capacity);
      return 0;
    }
  }
  uint32_t n = 0;
  while (value >= 0) {
    if (n + 1 >= c.capacity && GrowCcittRuns(&c, uint32_t{c.capacity} + kCcittGrowEntries) != 0) {
      c.count = static_cast<uint16_t>(n);
      ClearAfter(c.runs, n, c.capacity);
      return kErrNoMemoryBlock;
    }
    c.runs[n++] = static_cast<uint16_t>(value);
    value = DecodeRun(bits, c, (n & 1) != 0);
  }
  c.count = static_cast<uint16_t>(n);
  ClearAfter(c.runs, n, c.capacity);
  const Result fitted = FitDecodedLine(c);
  if (value != kCcittEndOfLine) return value;
  return fitted;
}

int Decode2dLine(BitCursor& bits, CcittCoder& c) {
  const int32_t width = c.width;
  int32_t a0 = 0;
  int32_t pending = 0;
  int32_t i = 0;
  int32_t j = 1;
  int32_t b1 = c.runs[0];
  bool endOfLine = false;
  for (;;) {
    if (c.capacity < i + 4 && GrowCcittRuns(&c, uint32_t{c.capacity} + kCcittGrowEntries) != 0) {
      return kErrNoMemoryBlock;
    }
    const RunView ref{c.runs, c.capacity};
    uint16_t* out = c.reference;
    if (a0 + pending >= width) {
      if (a0 + pending > width) {
        if (c.errors < 0xFFFF) ++c.errors;
      } else if (pending > 0) {
        out[i++] = static_cast<uint16_t>(pending);  // a pass code reached the end
      }
      break;
    }
    const int mode = DecodeMode(bits, c);
    if (mode == kCcittModeInvalid) {
      if (c.errors < 0xFFFF) ++c.errors;
      continue;
    }
    if (mode == kCcittModeEndOfLine) {
      endOfLine = true;
      break;
    }
    if (mode < kCcittModeInvalid) return mode;  // the source's error
    if (mode == kCcittModePass) {
      if (ref.At(j) != 0) b1 += ref.At(j++);
      pending = std::max(b1 - a0, 0);
      if (ref.At(j) != 0) b1 += ref.At(j++);
      continue;
    }
    if (mode != kCcittModeHorizontal) {
      pending = 0;
      int32_t a1 = b1 + mode;
      if (a1 < a0) {
        if (c.errors < 0xFFFF) ++c.errors;
        a1 = a0;
      }
      const int32_t run = std::min(a1 - a0, kMaxRun);
      out[i++] = static_cast<uint16_t>(run);
      a0 += run;
      StepBackAndAdvance(ref, width, a0, b1, j);
      continue;
    }
    for (int half = 0; half < 2; ++half) {
      const int run = DecodeRun(bits, c, (i & 1) != 0);
      if (run < kCcittEndOfLine) return run;
      if (run == kCcittEndOfLine) {
        // An end-of-line code inside a horizontal code: the line is damaged and ends.
        if (c.errors < 0xFFFF) ++c.errors;
        endOfLine = true;
        break;
      }
      const int32_t length = std::min(run + pending, kMaxRun);
      pending = 0;
      out[i++] = static_cast<uint16_t>(length);
      a0 += length;
    }
    if (endOfLine) break;
    if (b1 != width) AdvancePastA0(ref, width, a0, b1, j);
  }

  // An end-of-line code at once is no line: the previous line stays the reference.
  if (i == 0) return 0;
  // A line cut short by an end-of-line code loses its last run and is padded white.
  uint16_t* out = c.reference;
  if (endOfLine && i > 0) {
    out[i - 1] = 0;
    if (i > 1) --i;
  }
  ClearAfter(out, static_cast<uint32_t>(i), c.capacity);
  SwapCcittRuns(&c);
  c.count = static_cast<uint16_t>(i);
  const Result fitted = FitDecodedLine(c);
  if (fitted != 0) return fitted;
  return c.count;
}

}  // namespace

Result DecodeCcitt1dLine(FaxByteReader* reader, CcittCoder* coder) {
  if (!coder->runs) return 0;
  if (!UsableCoder(coder)) return kErrInternal;
  BitCursor bits(*reader, *coder);
  const Result r = Decode1dLine(bits, *coder);
  bits.Commit();
  return r;
}

int DecodeCcitt2dLine(FaxByteReader* reader, CcittCoder* coder) {
  if (!UsableCoder(coder) || coder->width <= 0) return kErrInternal;
  BitCursor bits(*reader, *coder);
  const int r = Decode2dLine(bits, *coder);
  bits.Commit();
  return r;
}

// --- Options --------------------------------------------------------------------------

Result ReadCcittOptions(engine::ImageHeader* src, engine::ImageHeader* dst, FaxWriterState* state) {
  engine::RequestPitchX(dst, dst->pitchX);
  engine::RequestPitchY(dst, dst->pitchY);
  const Result sized = engine::ReadSizeRequestTags(src, dst);
  if (sized != 0) return sized;

  const int32_t minBits = core::GetTagInt(dst->tags, OptionKey(dst, "MINBITS").c_str());
  if (minBits > 0 && minBits <= 0xFFFF) state->minBits = static_cast<uint16_t>(minBits);

  double voff = core::GetTagDouble(dst->tags, OptionKey(dst, "VOFF").c_str());
  if (!std::isfinite(voff) || std::trunc(voff) < 0) voff = 0.0;
  state->blankLines = HoldToInt16(engine::PitchToDpi(dst->pitchY) * voff, 0.0);

  const double hoff = core::GetTagDouble(dst->tags, OptionKey(dst, "HOFF").c_str());
  state->shift = HoldToInt16(engine::PitchToDpi(dst->pitchX) * hoff, -32768.0);
  return 0;
}

// --- Rows -----------------------------------------------------------------------------

Result LoadCcittRow(CcittCoder* coder, std::span<const uint8_t> row, uint16_t width) {
  if (const Result r = GrowCcittRuns(coder, uint32_t{width} + 2); r != 0) return r;
  coder->count = BitsToRuns(row, {coder->runs, coder->capacity}, width);
  ClearAfter(coder->runs, coder->count, coder->capacity);
  return 0;
}

namespace {

bool RowFits(const CcittCoder* coder, size_t rowBytes) {
  return UsableCoder(coder) && coder->width > 0 &&
         rowBytes * 8 >= static_cast<size_t>(coder->width);
}

Result WriteEol(const FaxByteWriter& w, CcittCoder& c) {
  return WriteCodeBits(&w, &c, kCcittEolCode, kCcittEolBits);
}

}  // namespace

Result EncodeCcittRow(const FaxByteWriter* writer, CcittCoder* coder, std::span<const uint8_t> row,
                      CcittScheme scheme, bool oneD) {
  if (!RowFits(coder, row.size())) return kErrInternal;
  if (Result r = LoadCcittRow(coder, row, static_cast<uint16_t>(coder->width)); r != 0) return r;
  if (scheme == CcittScheme::kG4) return EncodeCcitt2dLine(writer, coder);
  if (Result r = WriteEol(*writer, *coder); r != 0) return r;
  if (scheme == CcittScheme::kG3OneD) return EncodeCcitt1dLine(writer, coder);
  if (Result r = WriteCodeBits(writer, coder, oneD ? 1 : 0, 1); r != 0) return r;
  if (!oneD) return EncodeCcitt2dLine(writer, coder);
  const Result r = EncodeCcitt1dLine(writer, coder);
  SwapCcittRuns(coder);
  return r;
}

Result EndCcittPage(const FaxByteWriter* writer, CcittCoder* coder, CcittScheme scheme) {
  const int codes = scheme == CcittScheme::kG4 ? kEndOfBlockCodes : kEndOfPageCodes;
  for (int k = 0; k < codes; ++k) {
    if (Result r = WriteEol(*writer, *coder); r != 0) return r;
    if (scheme == CcittScheme::kG3TwoD) {
      if (Result r = WriteCodeBits(writer, coder, 1, 1); r != 0) return r;
    }
  }
  const unsigned spare = coder->bitCount & 7u;
  if (spare == 0) return 0;
  return WriteCodeBits(writer, coder, 0, static_cast<uint16_t>(8 - spare));
}

namespace {

// A one-dimensional line of T.4 two-dimensional data: runs until they reach the width.
// 1 for a line, 0 when an end-of-line code comes first (the end of the page), or the
// source's error; a line the data ends in is delivered.
int DecodeWidthLine(BitCursor& bits, CcittCoder& c) {
  const int32_t width = c.width;
  int32_t sum = 0;
  uint32_t n = 0;
  while (sum < width) {
    const int run = DecodeRun(bits, c, (n & 1) != 0);
    if (run < 0) {
      if (n == 0) return run == kCcittEndOfLine ? 0 : run;
      if (run == kCcittEndOfLine && c.errors < 0xFFFF) ++c.errors;
      break;
    }
    if (n + 1 >= c.capacity && GrowCcittRuns(&c, uint32_t{c.capacity} + kCcittGrowEntries) != 0) {
      return kErrNoMemoryBlock;
    }
    c.runs[n++] = static_cast<uint16_t>(run);
    sum += run;
  }
  c.count = static_cast<uint16_t>(n);
  ClearAfter(c.runs, n, c.capacity);
  const Result fitted = FitDecodedLine(c);
  return fitted != 0 ? fitted : 1;
}

// Skips to the next end-of-line code; 0 or the source's error.
Result SkipToEol(BitCursor& bits, CcittCoder& c) {
  for (;;) {
    const int value = DecodeRun(bits, c, false);
    if (value == kCcittEndOfLine) return 0;
    if (value < kCcittEndOfLine) return value;
    if (c.errors < 0xFFFF) ++c.errors;
  }
}

// Takes the end-of-line codes that follow the one that ended the page, each with its tag
// bit in two-dimensional G3, while they are there.
void SkipEndOfPageCodes(BitCursor& bits, bool tagged) {
  const unsigned length = kCcittEolBits + (tagged ? 1 : 0);
  const uint64_t pattern =
      (uint64_t{1} << (kCcittEolBits - 1)) | (tagged ? uint64_t{1} << kCcittEolBits : 0);
  for (;;) {
    bits.Fill();
    if (bits.Avail() < length || (bits.Peek() & ((uint64_t{1} << length) - 1)) != pattern) return;
    bits.Skip(length);
  }
}

int DecodeRowRuns(BitCursor& bits, CcittCoder& c, CcittScheme scheme) {
  if (scheme == CcittScheme::kG4) {
    const int count = Decode2dLine(bits, c);
    if (count == 0) SkipEndOfPageCodes(bits, false);
    return count < 0 ? count : (count > 0 ? 1 : 0);
  }
  if (scheme == CcittScheme::kG3OneD) {
    const Result r = Decode1dLine(bits, c);
    if (r == 0) return c.count > 0 ? 1 : 0;
    return c.count > 0 && r == kErrEndOfFile ? 1 : r;
  }
  if (Result r = SkipToEol(bits, c); r != 0) return r;
  const int tag = bits.Bit();
  if (tag < 0) return tag;
  if (tag == 1) {
    const int line = DecodeWidthLine(bits, c);
    if (line == 0) {
      // The tag bit of the end-of-line code that ended the page.
      bits.Fill();
      if (bits.Avail() > 0 && (bits.Peek() & 1) != 0) bits.Skip(1);
      SkipEndOfPageCodes(bits, true);
    }
    return line;
  }
  const int count = Decode2dLine(bits, c);
  return count < 0 ? count : (count > 0 ? 1 : 0);
}

}  // namespace

int DecodeCcittRow(FaxByteReader* reader, CcittCoder* coder, CcittScheme scheme,
                   std::span<uint8_t> row) {
  if (!RowFits(coder, row.size())) return kErrInternal;
  BitCursor bits(*reader, *coder);
  const int r = DecodeRowRuns(bits, *coder, scheme);
  bits.Commit();
  if (r == 1) RunsToBits(row, coder->runs, coder->count);
  return r;
}

}  // namespace krpls::formats
