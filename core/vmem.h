// Virtual memory: large blocks (image rows, operator items) named by 16-bit handles.
// The manager keeps the bytes of resident blocks under a limit (VMEMMAX): when an
// allocation goes over it, the least recently used unlocked block is written to the
// swap file in the temp directory and its memory is freed. Locking a swapped-out block
// reads it back. A block that did not change since it was last written out keeps its
// swap copy and is dropped again without a write, so every write into a block must be
// followed by VmMarkDirty.
//
// One manager serves the process; it is driven from the thread that called VmInit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result_codes.h"

namespace krpls::core {

struct TagList;

// 0 is never a valid handle.
using VmHandle = uint16_t;

// Trim limit before VmConfigureFromTags or VmSetLimit.
inline constexpr uint32_t kVmDefaultLimit = 1'620'018;
// Lowest limit VmConfigureFromTags chooses from the free-memory estimate.
inline constexpr uint32_t kVmMinimumLimit = 1'500'000;

using SwapFailHandler = void (*)();

// Creates the swap file in the directory set by VmSetTempPath (else the temp
// directory) and, while VmBlockSize() is 0, picks it: the first of 2 MB, 1 MB, ...
// that can be allocated, halved. 0; -1007 (no record list) or -250 when the swap
// file cannot be made; -101 when no block of any size can be allocated (everything is
// shut down again then). Calling it again while initialised gives 0 and changes
// nothing. `instance` is not used.
[[nodiscard]] Result VmInit(const void* instance = nullptr);

// Frees every block, closes and deletes the swap file and clears the totals and the
// block size; every handle is invalid afterwards. The limit, temp path and
// swap-failure handler stay. Always 0.
Result VmShutdown();

// Directory of the swap file for the next VmInit; a separator is appended unless the
// text is empty or ends in one. NULL or "" means the temp directory. Always 0.
Result VmSetTempPath(const char* directory);

// Called once per run of failed swap-file writes (NULL: none). A block whose write
// failed stays in memory.
void VmSetSwapFailHandler(SwapFailHandler handler);

// Limit = VMEMMAX when the list holds a decimal number for it (at most 4,294,967,295,
// surrounding blanks allowed); otherwise the free-memory estimate, but at least
// 1,500,000. A NULL list counts as no VMEMMAX.
void VmConfigureFromTags(const TagList* tags);

// Free-memory estimate: MemAvailable of /proc/meminfo, less 2,200,000 when it is
// above that; 0 when it cannot be read; at most 4,294,967,295.
[[nodiscard]] uint32_t GetFreeMemoryBytes();
// The same rule applied to a /proc/meminfo text.
[[nodiscard]] uint32_t FreeMemoryFromMeminfo(std::string_view meminfo);
// The text of /proc/meminfo, "" when it cannot be read.
[[nodiscard]] std::string MeminfoText();
// The figure of a /proc/meminfo line "key: N kB", 0 when absent or malformed.
[[nodiscard]] uint64_t MeminfoKilobytes(std::string_view meminfo, std::string_view key);

void VmSetLimit(uint32_t bytes);
[[nodiscard]] uint32_t VmLimit();
// Usual block size of operator files and image stores; 0 before VmInit chose it.
[[nodiscard]] uint32_t VmBlockSize();
// Sizes of all live blocks, their peak, and the bytes of blocks present in memory
// (each saturates at 4,294,967,295).
[[nodiscard]] uint32_t VmAllocatedBytes();
[[nodiscard]] uint32_t VmPeakBytes();
[[nodiscard]] uint32_t VmResidentBytes();
// Length of the swap file; 0 without one. The file never shrinks while it is open.
[[nodiscard]] uint32_t VmSwapFileSize();
// Sub-heap bytes (as MemAllocatedBytes counts them) of the records that map the swap
// file. Records outlive the blocks they held, to be reused, and go only with
// VmShutdown; a caller that compares MemAllocatedBytes across work that swapped
// leaves them out.
[[nodiscard]] uint32_t VmSwapRecordBytes();

// VmAlloc flag: the block's bytes are left as the memory holds them, not cleared.
inline constexpr uint16_t kVmUncleared = 0x0001;

// A handle to `size` zero bytes (of any bytes with kVmUncleared), unlocked and most
// recently used, or 0 when size is 0, memory runs out or all 65,535 handles are live.
// May swap out another block.
[[nodiscard]] VmHandle VmAlloc(uint16_t flags, uint32_t size);

// The block's bytes, valid until the matching VmUnlock (or a VmReAlloc/VmFree of the
// handle); a locked block is never swapped out. A swapped-out block is read back
// first; NULL when that fails (its swap copy is kept, the alarm sounds per failed
// memory attempt), or for a handle that is not live.
[[nodiscard]] void* VmLock(VmHandle handle);

// Undoes one VmLock (an unlocked block stays unlocked). 0, or -106 for a handle that
// is not live.
[[nodiscard]] Result VmUnlock(VmHandle handle);

// Resizes the block keeping its first min(old, new) bytes, the rest zero; a
// swapped-out block is read back first. The handle and lock count stay, the swap copy
// is dropped, the block becomes the most recently used and earlier VmLock pointers are
// invalid. May swap out another block. The handle, or 0 when size is 0, the handle is
// not live, or memory or the read-back fails after its bounded retries (each failed
// memory attempt sounds the alarm); the block is unchanged then.
[[nodiscard]] VmHandle VmReAlloc(VmHandle handle, uint32_t size);

// Frees the block and its swap copy, locked or not. 0, or -106 for a handle that is
// not live.
[[nodiscard]] Result VmFree(VmHandle handle);

// The block's contents changed: its swap copy is dropped and it becomes the most
// recently used. A block that is swapped out keeps its copy (it is the only one).
void VmMarkDirty(VmHandle handle);

// Swaps out one block: writes it to the swap file unless its copy there is still
// valid, then frees its memory. 1 when the block was swapped out; 0 when it is
// locked, not resident, not live, the caller is not the thread that called VmInit, or
// the write failed (the block stays in memory and the swap-failure handler is called
// when this is the first failure since the last successful write). The manager calls
// it itself when trimming; nothing needs registering.
[[nodiscard]] int VmDiscardNotify(VmHandle handle);

// Test hook: the next `count` attempts to get memory for block contents fail.
void VmFailNextBlockAllocations(int count);

}  // namespace krpls::core
