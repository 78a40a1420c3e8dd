// The sub-heap: a table of large aligned segments, each a chain of blocks. A block is a
// 16-byte header (its byte count, bit 0 set while free) followed by its bytes, padded to
// the next 16 bytes; a used header of size 0 in the segment's last 16 bytes ends the
// chain. A used header holds the logical size, a free one its whole padded span.
//
// Every header position is also marked in a bitmap beside the segment, so a pointer can
// be checked without reading a single byte outside the heap. Headers, padding and free
// space stay poisoned for AddressSanitizer; only the accessors below read them.
#include "core/memory.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/speaker.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KRPLS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRPLS_ASAN 1
#endif
#endif

#ifdef KRPLS_ASAN
// Not inlined into instrumented callers, so the poison stays in force for everyone else.
#define KRPLS_HEAP_META __attribute__((no_sanitize_address, noinline))
#else
#define KRPLS_HEAP_META inline
#endif

namespace krpls::core {

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kGrain = 16;
constexpr uint64_t kFreeBit = 1;
constexpr int kSegmentTableEntries = 1024;
// Largest sub-heap request: a MemAlloc block plus its guard word.
constexpr size_t kFarHeapMax = kMemAllocMax + 2;
// Space of a segment that no block can use: the first header and the end mark.
constexpr size_t kSegmentOverhead = 2 * kHeaderBytes;

struct Segment {
  uint8_t* base = nullptr;  // empty table entry when null
  size_t size = 0;          // bytes, a multiple of kGrain
  size_t freeBytes = 0;     // upper bound of the free space, a quick pre-check
  // Upper bound of the largest free run; exact after a walk that found no room, so a
  // segment is not walked again for a size it cannot hold until something is freed.
  size_t largestFree = 0;
  size_t usedBlocks = 0;
  size_t walkStart = 0;           // every block before this header offset is in use
  uint64_t* headerMap = nullptr;  // one bit per kGrain bytes: a header starts here
  // One bit per kGrain bytes: a free block's header starts here. The search for room
  // jumps from free block to free block, however many blocks are in use between them.
  uint64_t* freeMap = nullptr;
};

struct HeapState {
  std::array<Segment, kSegmentTableEntries> table{};
  int highWater = 0;  // entries ever used; bounds every scan of the table
  // Indices of the segments in use, by ascending base address, for pointer lookups.
  std::array<int16_t, kSegmentTableEntries> byAddress{};
  int segmentCount = 0;
  int lastSegment = 0;
  bool created = false;
  uint64_t allocatedBytes = 0;
  uint64_t peakBytes = 0;
  OutOfMemoryHandler outOfMemoryHandler = nullptr;
  int failNext = 0;
};

// The one owner of the allocator's state; constant-initialised and never destroyed, so
// it is usable from any static constructor or destructor.
constinit HeapState gHeap;

struct BlockRef {
  int segment;
  size_t offset;  // of the header
  size_t size;
};

constexpr size_t RoundGrain(size_t n) {
  return (n + kGrain - 1) & ~(kGrain - 1);
}

KRPLS_HEAP_META uint64_t ReadHeader(const uint8_t* at) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | at[i];
  return word;
}

KRPLS_HEAP_META void WriteHeader(uint8_t* at, uint64_t word) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

KRPLS_HEAP_META uint16_t ReadGuard(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

KRPLS_HEAP_META void WriteGuard(uint8_t* at, uint16_t guard) {
  at[0] = static_cast<uint8_t>(guard);
  at[1] = static_cast<uint8_t>(guard >> 8);
}


// The first free header at or after `from`, or `end` when there is none before it.
size_t NextFreeHeader(const Segment& seg, size_t from, size_t end) {
  size_t slot = from / kGrain;
  const size_t endSlot = end / kGrain;
  while (slot < endSlot) {
    uint64_t word = seg.freeMap[slot / 64] >> (slot % 64);
    if (word != 0) {
      slot += static_cast<size_t>(__builtin_ctzll(word));
      return slot < endSlot ? slot * kGrain : end;
    }
    slot = (slot / 64 + 1) * 64;
  }
  return end;
}

bool IsHeader(const Segment& seg, size_t offset) {
  size_t slot = offset / kGrain;
  return (seg.headerMap[slot / 64] >> (slot % 64)) & 1;
}

void MarkGrain(uint64_t* map, size_t offset, bool set) {
  size_t slot = offset / kGrain;
  uint64_t bit = uint64_t{1} << (slot % 64);
  if (set) {
    map[slot / 64] |= bit;
  } else {
    map[slot / 64] &= ~bit;
  }
}

void MarkHeader(Segment& seg, size_t offset, bool present) {
  MarkGrain(seg.headerMap, offset, present);
}

void MarkFree(Segment& seg, size_t offset, bool free) {
  MarkGrain(seg.freeMap, offset, free);
}

size_t EndMarkOffset(const Segment& seg) {
  return seg.size - kHeaderBytes;
}

// True when a block of `size` bytes with its header at `offset` ends at or before the
// end mark. Written so that no size read from a damaged header can overflow.
bool BlockFits(const Segment& seg, size_t offset, size_t size) {
  if (offset > seg.size - kSegmentOverhead) return false;
  size_t room = seg.size - kSegmentOverhead - offset;
  return size <= room && RoundGrain(size) <= room;
}

uintptr_t BaseAddress(int index) {
  return reinterpret_cast<uintptr_t>(gHeap.table[index].base);
}

// Position in byAddress of the first segment based above `address`.
int UpperBoundByAddress(uintptr_t address) {
  auto first = gHeap.byAddress.begin();
  auto last = first + gHeap.segmentCount;
  auto at = std::upper_bound(first, last, address,
                             [](uintptr_t a, int16_t index) { return a < BaseAddress(index); });
  return static_cast<int>(at - first);
}

// The segment whose bytes, or whose end, p addresses; -1 when none. Reads only the table.
int FindSegment(const void* p) {
  if (p == nullptr) return -1;
  auto address = reinterpret_cast<uintptr_t>(p);
  int position = UpperBoundByAddress(address);
  if (position == 0) return -1;
  int index = gHeap.byAddress[position - 1];
  return address - BaseAddress(index) <= gHeap.table[index].size ? index : -1;
}

void IndexSegment(int index) {
  int position = UpperBoundByAddress(BaseAddress(index));
  auto at = gHeap.byAddress.begin() + position;
  std::copy_backward(at, gHeap.byAddress.begin() + gHeap.segmentCount,
                     gHeap.byAddress.begin() + gHeap.segmentCount + 1);
  *at = static_cast<int16_t>(index);
  ++gHeap.segmentCount;
}

void UnindexSegment(int index) {
  auto first = gHeap.byAddress.begin();
  auto last = first + gHeap.segmentCount;
  auto at = std::find(first, last, static_cast<int16_t>(index));
  std::copy(at + 1, last, at);
  --gHeap.segmentCount;
}

// Finds the block whose bytes start at p. Reads only the segment table, the header
// bitmap and the segment itself.
bool LocateLiveBlock(const void* p, BlockRef* out) {
  int index = FindSegment(p);
  if (index < 0) return false;
  const Segment& seg = gHeap.table[index];
  size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(p) - seg.base);
  if (offset < kHeaderBytes || offset % kGrain != 0) return false;
  size_t header = offset - kHeaderBytes;
  if (header > seg.size - kSegmentOverhead || !IsHeader(seg, header)) return false;
  uint64_t word = ReadHeader(seg.base + header);
  if ((word & kFreeBit) != 0 || word == 0 || !BlockFits(seg, header, word)) return false;
  *out = BlockRef{index, header, static_cast<size_t>(word)};
  return true;
}

void ReleaseSegment(int index) {
  Segment& seg = gHeap.table[index];
  UnindexSegment(index);
  ASAN_UNPOISON_MEMORY_REGION(seg.base, seg.size);
  std::free(seg.base);
  std::free(seg.headerMap);  // freeMap shares its block
  seg = Segment{};
}

// A new segment with room for `need` bytes (a multiple of kGrain) in its first block,
// in the first empty table entry or behind the last used one; its index, or -1.
int AddSegment(size_t need) {
  int index = 0;
  while (index < gHeap.highWater && gHeap.table[index].base != nullptr) ++index;
  if (index == kSegmentTableEntries) return -1;

  size_t size = std::max(kFarHeapSegmentBytes, need + kSegmentOverhead);
  size_t mapWords = (size / kGrain + 63) / 64;
  // Raw blocks: the allocator sits below every owning type, and the table entry owns
  // both until ReleaseSegment.
  auto* base = static_cast<uint8_t*>(std::aligned_alloc(kGrain, size));
  auto* map = static_cast<uint64_t*>(std::calloc(2 * mapWords, sizeof(uint64_t)));
  if (base == nullptr || map == nullptr) {
    std::free(base);
    std::free(map);
    return -1;
  }
  ASAN_POISON_MEMORY_REGION(base, size);
  Segment& seg = gHeap.table[index];
  seg = Segment{base, size, size - kSegmentOverhead, size - kSegmentOverhead, 0, 0, map,
                map + mapWords};
  WriteHeader(base, (size - kSegmentOverhead) | kFreeBit);
  WriteHeader(base + EndMarkOffset(seg), 0);
  MarkHeader(seg, 0, true);
  MarkFree(seg, 0, true);
  if (index == gHeap.highWater) ++gHeap.highWater;
  IndexSegment(index);
  return index;
}

// First fit from the first block that may be free, visiting free blocks only. Free
// neighbours are merged only here, when a free block is too small on its own.
void* AllocInSegment(int index, size_t n) {
  Segment& seg = gHeap.table[index];
  size_t need = RoundGrain(n);
  if (seg.base == nullptr || seg.freeBytes < need || seg.largestFree < need) return nullptr;

  const size_t end = EndMarkOffset(seg);
  size_t firstFree = end;
  size_t largest = 0;
  size_t offset = seg.walkStart;
  while ((offset = NextFreeHeader(seg, offset, end)) < end) {
    uint64_t word = ReadHeader(seg.base + offset);
    // A damaged chain ends the walk; nothing past it is trusted.
    if ((word & kFreeBit) == 0 || !BlockFits(seg, offset, word & ~kFreeBit)) break;
    size_t avail = RoundGrain(word & ~kFreeBit);
    while (avail < need) {
      size_t next = offset + kHeaderBytes + avail;
      if (next >= end) break;
      uint64_t nextWord = ReadHeader(seg.base + next);
      if ((nextWord & kFreeBit) == 0 || !BlockFits(seg, next, nextWord & ~kFreeBit)) break;
      avail += kHeaderBytes + RoundGrain(nextWord & ~kFreeBit);
      MarkHeader(seg, next, false);
      MarkFree(seg, next, false);
      WriteHeader(seg.base + offset, avail | kFreeBit);
    }
    if (avail < need) {
      firstFree = std::min(firstFree, offset);
      largest = std::max(largest, avail);
      offset += kHeaderBytes + avail;
      continue;
    }
    // The rest is a multiple of kGrain: either nothing or room for a header.
    size_t rest = avail - need;
    if (rest != 0) {
      size_t restHeader = offset + kHeaderBytes + need;
      WriteHeader(seg.base + restHeader, (rest - kHeaderBytes) | kFreeBit);
      MarkHeader(seg, restHeader, true);
      MarkFree(seg, restHeader, true);
    }
    WriteHeader(seg.base + offset, n);
    MarkFree(seg, offset, false);
    ++seg.usedBlocks;
    seg.freeBytes -= need;
    seg.largestFree = std::min(seg.largestFree, seg.freeBytes);
    seg.walkStart = firstFree != end ? firstFree : offset + kHeaderBytes + need;
    uint8_t* block = seg.base + offset + kHeaderBytes;
    ASAN_UNPOISON_MEMORY_REGION(block, n);
    return block;
  }
  // Every free run met on the way was merged as far as it goes, so `largest` is exact.
  seg.walkStart = firstFree;
  seg.largestFree = largest;
  return nullptr;
}

void FreeBlock(const BlockRef& ref) {
  Segment& seg = gHeap.table[ref.segment];
  size_t span = RoundGrain(ref.size);
  WriteHeader(seg.base + ref.offset, span | kFreeBit);
  MarkFree(seg, ref.offset, true);
  ASAN_POISON_MEMORY_REGION(seg.base + ref.offset + kHeaderBytes, span);
  seg.freeBytes += span;
  seg.largestFree = seg.freeBytes;
  --seg.usedBlocks;
  seg.walkStart = std::min(seg.walkStart, ref.offset);
  if (seg.usedBlocks == 0) ReleaseSegment(ref.segment);
}

int NextSegment(int after) {
  for (int i = after + 1; i < gHeap.highWater; ++i) {
    if (gHeap.table[i].base != nullptr) return i;
  }
  return -1;
}

int ReportBlock(FarHeapWalkState* state, int index, size_t offset) {
  const Segment& seg = gHeap.table[index];
  uint64_t word = ReadHeader(seg.base + offset);
  if (!IsHeader(seg, offset) || !BlockFits(seg, offset, word & ~kFreeBit)) {
    return kHeapWalkBadNode;
  }
  state->block = seg.base + offset + kHeaderBytes;
  state->size = static_cast<size_t>(word & ~kFreeBit);
  state->inUse = (word & kFreeBit) == 0;
  state->segment = index;
  return kHeapWalkOk;
}

// The first block of a segment; size 0 there means the chain is gone.
int ReportFirstBlock(FarHeapWalkState* state, int index, bool firstSegment) {
  if ((ReadHeader(gHeap.table[index].base) & ~kFreeBit) == 0) {
    return firstSegment ? kHeapWalkBadBegin : kHeapWalkBadNode;
  }
  return ReportBlock(state, index, 0);
}

void OutOfMemory() {
  if (gHeap.outOfMemoryHandler != nullptr) gHeap.outOfMemoryHandler();
}

void BadFreeAlarm() {
  platform::SpeakerBeep(2000, 100);
}

}  // namespace

void* FarHeapAlloc(size_t n) {
  if (n > kFarHeapMax) return nullptr;
  if (gHeap.failNext > 0) {
    --gHeap.failNext;
    return nullptr;
  }
  // A used block of size 0 would read as the end of its chain.
  n = std::max<size_t>(2, n + (n & 1));
  if (!gHeap.created) {
    int first = AddSegment(0);
    if (first < 0) return nullptr;
    gHeap.created = true;
    gHeap.lastSegment = first;
  }
  if (void* block = AllocInSegment(gHeap.lastSegment, n)) return block;
  for (int i = 0; i < gHeap.highWater; ++i) {
    if (i == gHeap.lastSegment) continue;
    if (void* block = AllocInSegment(i, n)) {
      gHeap.lastSegment = i;
      return block;
    }
  }
  int added = AddSegment(RoundGrain(n));
  if (added < 0) return nullptr;
  gHeap.lastSegment = added;
  return AllocInSegment(added, n);
}

int FarHeapFree(void* p) {
  BlockRef ref{};
  if (!LocateLiveBlock(p, &ref)) return 0;
  FreeBlock(ref);
  return 1;
}

int IsValidFarPointer(const void* p) {
  return FindSegment(p) >= 0 ? 1 : 0;
}

int FarHeapWalk(FarHeapWalkState* state) {
  if (state == nullptr) return kHeapWalkBadNode;
  int first = NextSegment(-1);
  if (first < 0) return kHeapWalkEmpty;
  if (state->block == nullptr) return ReportFirstBlock(state, first, true);

  int index = state->segment;
  if (index < 0 || index >= gHeap.highWater || gHeap.table[index].base == nullptr) {
    return kHeapWalkBadNode;
  }
  const Segment& seg = gHeap.table[index];
  auto address = reinterpret_cast<uintptr_t>(state->block);
  auto base = reinterpret_cast<uintptr_t>(seg.base);
  if (address < base + kHeaderBytes || address - base > seg.size - kHeaderBytes ||
      (address - base) % kGrain != 0) {
    return kHeapWalkBadNode;
  }
  size_t header = address - base - kHeaderBytes;
  uint64_t word = ReadHeader(seg.base + header);
  if (!IsHeader(seg, header) || !BlockFits(seg, header, word & ~kFreeBit)) {
    return kHeapWalkBadNode;
  }
  size_t next = header + kHeaderBytes + RoundGrain(word & ~kFreeBit);
  if (next == EndMarkOffset(seg)) {
    if (ReadHeader(seg.base + next) != 0) return kHeapWalkBadNode;
    int following = NextSegment(index);
    if (following < 0) return kHeapWalkEnd;
    return ReportFirstBlock(state, following, false);
  }
  // An end mark anywhere but in the last word is damage.
  if (ReadHeader(seg.base + next) == 0) return kHeapWalkBadNode;
  return ReportBlock(state, index, next);
}

int64_t FarHeapUsedBytes() {
  FarHeapWalkState state;
  int64_t sum = 0;
  int status = 0;
  while ((status = FarHeapWalk(&state)) == kHeapWalkOk) {
    if (state.inUse) sum += static_cast<int64_t>(state.size);
  }
  if (status == kHeapWalkEnd || status == kHeapWalkEmpty) return sum;
  return kErrHeapCorrupt;
}

int FarHeapSegmentCount() {
  return gHeap.segmentCount;
}

int FarHeapSegmentIndex(const void* p) {
  return FindSegment(p);
}

void* MemAlloc(size_t n) {
  if (n == 0) return nullptr;
  void* block = n <= kMemAllocMax ? FarHeapAlloc(n + 2) : nullptr;
  if (block == nullptr) {
    OutOfMemory();
    return nullptr;
  }
  size_t size = (n + 3) & ~size_t{1};
  auto* bytes = static_cast<uint8_t*>(block);
  // The pad byte of an odd size is cleared too: it is part of the usable size, and a
  // later MemRealloc copies it.
  std::memset(bytes, 0, size - 2);
  WriteGuard(bytes + size - 2, kGuardWord);
  gHeap.allocatedBytes += size;
  gHeap.peakBytes = std::max(gHeap.peakBytes, gHeap.allocatedBytes);
  return block;
}

Result MemFree(void* p) {
  BlockRef ref{};
  if (!LocateLiveBlock(p, &ref)) {
    BadFreeAlarm();
    return kErrBadFree;
  }
  uint8_t* guard = static_cast<uint8_t*>(p) + ref.size - 2;
  if (ReadGuard(guard) != kGuardWord) {
    BadFreeAlarm();
    return kErrBadFree;
  }
  WriteGuard(guard, kFreedGuardWord);
  gHeap.allocatedBytes -= std::min<uint64_t>(gHeap.allocatedBytes, ref.size);
  FreeBlock(ref);
  return kOk;
}

Result MemFreeAndClear(void** pp) {
  if (pp == nullptr) {
    BadFreeAlarm();
    return kErrBadFree;
  }
  if (*pp == nullptr) return kOk;
  Result result = MemFree(*pp);
  if (result == kOk) *pp = nullptr;
  return result;
}

size_t MemUsableSize(const void* p) {
  BlockRef ref{};
  return LocateLiveBlock(p, &ref) ? ref.size - 2 : 0;
}

namespace {

void* ReallocCopy(void* old, size_t n, bool keepOnFailure) {
  if (old == nullptr) return MemAlloc(n);
  void* fresh = MemAlloc(n);
  if (fresh == nullptr && keepOnFailure) return nullptr;
  if (fresh != nullptr) std::memcpy(fresh, old, std::min(MemUsableSize(old), n));
  // A bad old block has sounded the alarm; the new block stands either way.
  (void)MemFree(old);
  return fresh;
}

}  // namespace

void* MemRealloc(void* old, size_t n) {
  return ReallocCopy(old, n, false);
}

void* MemReallocKeep(void* old, size_t n) {
  return ReallocCopy(old, n, true);
}

uint32_t MemGetPeakBytes() {
  return static_cast<uint32_t>(std::min<uint64_t>(gHeap.peakBytes, UINT32_MAX));
}

uint32_t MemAllocatedBytes() {
  return static_cast<uint32_t>(std::min<uint64_t>(gHeap.allocatedBytes, UINT32_MAX));
}

void MemSetOutOfMemoryHandler(OutOfMemoryHandler handler) {
  gHeap.outOfMemoryHandler = handler;
}

void MemFailNextAllocations(int count) {
  gHeap.failNext = std::max(0, count);
}

void AppOutOfMemoryAlarm() {
  for (uint16_t frequency = 100; frequency <= kOutOfMemoryAlarmTopHz; frequency += 100) {
    platform::SpeakerBeep(frequency, 100);
  }
}

}  // namespace krpls::core
