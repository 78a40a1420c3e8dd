// Row buffers of a colour processor that serves bands of changing widths (the vector
// pipeline's embedded images): growing the per-pixel arrays before a band wider than
// any before it is converted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "raster/palette_maps.h"

namespace krpls::raster {

// 1 when block is a live MemAlloc block whose usable size is at least size bytes, else
// 0 (NULL and blocks of no allocator of ours included).
[[nodiscard]] int IsBlockAtLeast(const void* block, size_t size);

// Makes sure the four row buffers hold count entries: the run lengths and workFlags
// (2 bytes each), the run values and workValues (4 bytes each). A buffer is replaced by
// a new zeroed one only when its block is smaller than that; the old one is freed,
// except run arrays lent by the display palette manager (runsCached): those are left to
// their owner, both are replaced together and runsCached is cleared, since the flag
// covers the pair. For error diffusion (kColorMethodDiff) the error row is always
// replaced by a new zeroed one of 3 x count components. count 0 changes nothing.
// 0, or -1007 when an allocation fails; every buffer not yet replaced then stays as it
// was, and a buffer never loses its block before its replacement exists.
[[nodiscard]] Result EnsureRowBuffers(ProcessorWorkArrays& work, uint8_t method, size_t count);

}  // namespace krpls::raster
