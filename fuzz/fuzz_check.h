// The fuzz targets' check: a failed condition names itself and aborts, so both
// libFuzzer and the replay in ctest report it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Font names in the input are looked up among no TrueType faces, never the machine's: a
// run's result does not depend on the fonts installed, and fontconfig's own memory is
// not counted against the input. Once per process, before the first font is looked up.
inline void UseNoFontConfiguration() {
  char config[] = "/tmp/krpls_fuzz_fonts_XXXXXX";
  const int fd = ::mkstemp(config);
  FUZZ_CHECK(fd >= 0);
  static constexpr char kNoFonts[] = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  FUZZ_CHECK(::write(fd, kNoFonts, sizeof kNoFonts - 1) == ssize_t(sizeof kNoFonts - 1));
  ::close(fd);
  ::setenv("FONTCONFIG_FILE", config, 1);
  static const std::string configPath = config;
  std::atexit([] { ::unlink(configPath.c_str()); });
}

}  // namespace krpls::fuzz
