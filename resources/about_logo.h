// The about box's logo: a metafile of records ({u32 size in words, u16 function,
// parameter words}, little-endian) drawn in logical units of kAboutLogoWidth x
// kAboutLogoHeight, ended by the end record (size 3, function 0).
#pragma once

#include <cstdint>
#include <span>

namespace krpls::resources {

inline constexpr int kAboutLogoWidth = 532;
inline constexpr int kAboutLogoHeight = 148;
inline constexpr int kAboutLogoHandles = 4;

[[nodiscard]] std::span<const uint8_t> AboutLogoMetafile();

}  // namespace krpls::resources
