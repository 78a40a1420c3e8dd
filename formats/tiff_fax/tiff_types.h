// The TIFF field types a directory entry names, shared by the reader, the writer and the
// tag report.
#pragma once

#include <cstdint>

namespace krpls::formats {

inline constexpr uint16_t kTiffTypeByte = 1;
inline constexpr uint16_t kTiffTypeAscii = 2;
inline constexpr uint16_t kTiffTypeShort = 3;
inline constexpr uint16_t kTiffTypeLong = 4;
inline constexpr uint16_t kTiffTypeRational = 5;

// Bytes of one value of a type; 0 for a type none of them reads.
[[nodiscard]] constexpr uint32_t TiffTypeSize(uint32_t type) {
  switch (type) {
    case kTiffTypeByte:
    case kTiffTypeAscii:
      return 1;
    case kTiffTypeShort:
      return 2;
    case kTiffTypeLong:
      return 4;
    case kTiffTypeRational:
      return 8;
    default:
      return 0;
  }
}

}  // namespace krpls::formats
