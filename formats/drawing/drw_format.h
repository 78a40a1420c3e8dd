// What the DRW reader and writer share of the file's layout.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"

namespace krpls::formats::drw {

// The 16 colours of every drawing, index 0 first.
inline constexpr uint8_t kDefaultPalette[48] = {
    255, 255, 255, 0,  0,   0,   0,   0,   170, 0,   170, 0,  0,   170, 170, 170,
    0,   0,   170, 0,  170, 170, 170, 0,   170, 170, 170, 85, 85,  85,  85,  85,
    255, 85,  255, 85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,
};
// Object records: the object's own fields start here.
inline constexpr size_t kObjectData = 34;
inline constexpr char kDefaultFontName[] = "DRW Default Font";

// A new block of the 16 colours as the header's palette (black 1, white 0); false when
// memory is short.
[[nodiscard]] inline bool InstallDefaultPalette(engine::ImageHeader* h) {
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(sizeof kDefaultPalette));
  if (!palette) return false;
  std::memcpy(palette, kDefaultPalette, sizeof kDefaultPalette);
  SetIndexedPalette(h, palette, 4, engine::kPalettePresent | 0x20);
  h->blackIndex = 1;
  h->whiteIndex = 0;
  return true;
}

}  // namespace krpls::formats::drw
