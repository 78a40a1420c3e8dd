// Global memory behind handles: blocks that two parties hand each other by handle (a
// transfer buffer, a capability container) and lock to reach their bytes. A stale or
// zero handle names nothing: every call checks it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krpls::platform {

enum class HGLOBAL : uint32_t {};
inline constexpr HGLOBAL kNoGlobal{};

inline constexpr uint32_t GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040;

// The largest block handed out; a larger request fails like one memory cannot hold.
inline constexpr size_t kGlobalBlockLimit = size_t{1} << 30;

// A block of bytes (zero-filled with GMEM_ZEROINIT, else unspecified), or kNoGlobal when
// bytes is 0, above kGlobalBlockLimit, or memory is short.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
// The block's bytes, with its lock count raised; NULL for a handle that names nothing.
void* GlobalLock(HGLOBAL block);
// Lowers the lock count; true while the block stays locked.
bool GlobalUnlock(HGLOBAL block);
// Frees the block: kNoGlobal, or the handle itself when it names nothing.
HGLOBAL GlobalFree(HGLOBAL block);
// Its size in bytes, 0 for a handle that names nothing.
size_t GlobalSize(HGLOBAL block);

// A handle carried in a pointer-sized field and back, as records that hold either a
// pointer or a handle keep it.
inline void* GlobalHandleAsPointer(HGLOBAL block) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(block));
}
inline HGLOBAL GlobalHandleFromPointer(const void* value) {
  return static_cast<HGLOBAL>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
}

// For tests: the blocks in use, and the next n allocations fail.
[[nodiscard]] size_t GlobalBlocksInUse();
void FailNextGlobalAllocs(int n);

}  // namespace krpls::platform
