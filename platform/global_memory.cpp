/*
 * Hands out memory blocks by handle from one shared slot table. Allocation fills the first empty
 * slot and stamps it with a new generation; the calls that take a handle resolve it through one
 * lookup, which wants a filled slot and a matching generation. Nothing here takes a lock on the
 * table, so calls must not overlap.
 */
#include "platform/global_memory.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace krpls::platform {
namespace {

struct GlobalBlock {
  // Null marks a free slot. The bytes live outside the table, so a locked address stays put when
  // the table grows.
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  uint16_t generation = 0;
  int locks = 0;
};

// Handles are a slot number (from 1) in the low 16 bits and the slot's generation above.
std::vector<GlobalBlock> blocks;
int failuresLeft = 0;

GlobalBlock* Find(HGLOBAL handle) {
  const uint32_t value = static_cast<uint32_t>(handle);
  const uint32_t slot = value & 0xFFFF;
  if (slot == 0 || slot > blocks.size()) return nullptr;
  GlobalBlock& block = blocks[slot - 1];
  if (!block.bytes || block.generation != (value >> 16)) return nullptr;
  return &block;
}

}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
  if (bytes == 0 || bytes > kGlobalBlockLimit) return kNoGlobal;
  if (failuresLeft > 0) {
    --failuresLeft;
    return kNoGlobal;
  }
  size_t slot = 0;
  while (slot < blocks.size() && blocks[slot].bytes) ++slot;
  if (slot == blocks.size()) {
    // Slot + 1 has to fit the handle's low 16 bits.
    if (blocks.size() >= 0xFFFF) return kNoGlobal;
    blocks.emplace_back();
  }
  GlobalBlock& block = blocks[slot];
  block.bytes.reset(new (std::nothrow) uint8_t[bytes]);
  if (!block.bytes) return kNoGlobal;
  // Unspecified contents are still defined bytes here: a fixed pattern, so a reader
  // that relies on zeros without asking for them shows up.
  std::memset(block.bytes.get(), (flags & GMEM_ZEROINIT) ? 0 : 0xA5, bytes);
  block.size = bytes;
  block.locks = 0;
  block.generation = static_cast<uint16_t>((block.generation + 1) & 0xFFFF);
  // Zero is skipped on wrap. The third slot at generation 5 gives 0x00050003.
  if (block.generation == 0) block.generation = 1;
  return static_cast<HGLOBAL>((uint32_t{block.generation} << 16) | static_cast<uint32_t>(slot + 1));
}

void* GlobalLock(HGLOBAL handle) {
  GlobalBlock* block = Find(handle);
  if (!block) return nullptr;
  ++block->locks;
  return block->bytes.get();
}

bool GlobalUnlock(HGLOBAL handle) {
  GlobalBlock* block = Find(handle);
  if (!block || block->locks == 0) return false;
  // After two locks the first unlock gives true, the second false, as a bad handle does.
  return --block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  GlobalBlock* block = Find(handle);
  if (!block) return handle;
  // Outstanding locks don't hold this back. The generation stays for the next allocation to step.
  block->bytes.reset();
  block->size = 0;
  block->locks = 0;
  return kNoGlobal;
}

size_t GlobalSize(HGLOBAL handle) {
  const GlobalBlock* block = Find(handle);
  return block ? block->size : 0;
}

size_t GlobalBlocksInUse() {
  size_t n = 0;
  for (const GlobalBlock& block : blocks) n += block.bytes != nullptr;
  return n;
}

void FailNextGlobalAllocs(int n) {
  // Replaces any count left; requests refused for their size don't use it up.
  failuresLeft = n;
}

}  // namespace krpls::platform
