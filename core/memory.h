// The one allocator of the system: zero-filled blocks carved from a private sub-heap
// of large aligned segments, each with the guard word 0xCDAB after its data, a running
// total and peak, and an out-of-memory handler. Freeing a damaged or foreign block
// gives -106 and sounds the alarm (2000 Hz, 100 units) without freeing anything.
//
// Logical sizes and statistics are those of the 16-bit original (MemAlloc(5): usable
// size 6, allocated bytes +8); payloads are 16-byte aligned. Large image data lives in
// virtual-memory blocks instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {

inline constexpr uint16_t kGuardWord = 0xCDAB;
inline constexpr uint16_t kFreedGuardWord = 0x3254;

// Largest request MemAlloc serves; anything above fails like an exhausted heap.
inline constexpr size_t kMemAllocMax = size_t{256} << 20;

// Size of an ordinary sub-heap segment; a larger request gets a segment of its own,
// sized for it, which goes back to the system when its block is freed. The table holds
// 1024 segments; when all are in use, allocations that need a new one fail.
inline constexpr size_t kFarHeapSegmentBytes = size_t{64} << 10;

// Highest tone of the out-of-memory alarm.
inline constexpr uint16_t kOutOfMemoryAlarmTopHz = 1000;

using OutOfMemoryHandler = void (*)();

// n zero bytes (the pad byte of an odd n included), 16-byte aligned, or NULL. n == 0 gives NULL
// without calling the handler; a failed allocation (also n > kMemAllocMax) calls the handler once,
// then gives NULL.
[[nodiscard]] void* MemAlloc(size_t n);

// 0, or -106 (alarm, nothing freed) when p is not a live block of this allocator,
// NULL included.
[[nodiscard]] Result MemFree(void* p);

// 0 when *pp is NULL; else MemFree(*pp), and *pp = NULL when that gave 0.
[[nodiscard]] Result MemFreeAndClear(void** pp);
template <typename T>
[[nodiscard]] Result MemFreeAndClear(T** pp) {
  void* p = *pp;
  Result r = MemFreeAndClear(&p);
  *pp = static_cast<T*>(p);
  return r;
}

// New block of n bytes holding the first min(MemUsableSize(old), n) bytes of old, the
// rest zero. old is freed in every case, also when the new allocation fails.
[[nodiscard]] void* MemRealloc(void* old, size_t n);

// As MemRealloc, but on failure returns NULL and leaves old allocated.
// Both behave as MemAlloc(n) when old is NULL.
[[nodiscard]] void* MemReallocKeep(void* old, size_t n);

// Usable byte count of a live block (n, or n + 1 for odd n); 0 for anything else.
[[nodiscard]] size_t MemUsableSize(const void* p);

// Highest value the allocated total has reached.
[[nodiscard]] uint32_t MemGetPeakBytes();
// Current sum of the sub-heap sizes of live MemAlloc blocks.
[[nodiscard]] uint32_t MemAllocatedBytes();

// Sum of the sizes of all blocks in use, found by a heap walk, or -108 when the walk
// finds the heap damaged.
[[nodiscard]] int64_t FarHeapUsedBytes();

void MemSetOutOfMemoryHandler(OutOfMemoryHandler handler);

// 1 when p lies inside a sub-heap segment, else 0. Reads nothing outside the heap.
[[nodiscard]] int IsValidFarPointer(const void* p);

// Sub-heap level, used by the allocator itself. A block's 16-byte header lies right
// before it. FarHeapAlloc gives at least n bytes (n rounded up to even, at least 2),
// not cleared, or NULL; it does not call the out-of-memory handler.
[[nodiscard]] void* FarHeapAlloc(size_t n);
// 1 when p was a block in use in a heap segment (now freed), else 0; NULL gives 0.
[[nodiscard]] int FarHeapFree(void* p);

struct FarHeapWalkState {
  void* block = nullptr;  // NULL to start
  size_t size = 0;
  bool inUse = false;
  int segment = 0;  // private to the walk
};
inline constexpr int kHeapWalkEmpty = -1;
inline constexpr int kHeapWalkOk = -2;
inline constexpr int kHeapWalkBadBegin = -3;
inline constexpr int kHeapWalkBadNode = -4;
inline constexpr int kHeapWalkEnd = -5;
// -2 with the next block, -5 after the last block, -1 when no segment exists, -3 when
// the first block of the first segment has size 0, -4 for a damaged segment (a block
// running past its segment, a misplaced end mark, a header the heap did not write) or a
// state that no longer names a block. Segments come in table order.
[[nodiscard]] int FarHeapWalk(FarHeapWalkState* state);

// Diagnostics: segments in use, and the table entry of the segment holding p (-1 when
// none).
[[nodiscard]] int FarHeapSegmentCount();
[[nodiscard]] int FarHeapSegmentIndex(const void* p);

// Test hook: the next `count` allocations from the sub-heap fail.
void MemFailNextAllocations(int count);

// The application's out-of-memory alarm: rising tones from 100 Hz up to
// kOutOfMemoryAlarmTopHz in steps of 100 Hz, 100 units each.
void AppOutOfMemoryAlarm();

}  // namespace krpls::core
