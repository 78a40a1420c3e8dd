// Hand-built TIFF files for tests of what reads TIFF structure: directories of entries
// with any tag, type and count, values out of line where they do not fit, and links
// that can be bent to loop or point past the end.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/kit/filter_kit.h"

namespace krpls::testkit {

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint32_t> values;  // BYTE/ASCII bytes, SHORTs, LONGs, RATIONAL pairs
  uint32_t forcedOffset = 0;     // when set, the field holds this offset as it stands
};

// A TIFF file in Intel or Motorola order; each directory's values that do not fit the
// field follow the directory. next[i], when given and not negative, replaces directory
// i's link to the next one.
[[nodiscard]] Bytes BuildTiff(bool motorola, const std::vector<std::vector<TiffEntry>>& dirs,
                              const std::vector<int64_t>& next = {});

}  // namespace krpls::testkit
