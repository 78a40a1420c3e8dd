// The fuzz targets' check: a failed condition names itself and aborts, so both
// libFuzzer and the replay in ctest report it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "core/vmem.h"

#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace krpls::fuzz {

// The heap a run must give back: the swap file's records stay for the process's life
// (a freed record keeps its place, and reusing part of one splits it).
inline uint32_t HeapInUse() {
  return core::MemAllocatedBytes() - core::VmSwapRecordBytes();
}

}  // namespace krpls::fuzz
