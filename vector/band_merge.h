// Laying raster pieces into the page band the rasterizer builds: bands embedded in the
// picture, glyphs of bitmap fonts and glyph bitmaps of outline fonts. Both merges cut the
// piece to the page band and to the output window and paint its rows as runs through the
// index map (and a mask table when one is given); a 1-bit piece on a 1-bit page takes one
// of four bit copies instead.
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "raster/palette_maps.h"

namespace krpls::vector {

// (30 red + 59 green + 11 blue) / 100.
[[nodiscard]] constexpr int16_t RgbLuminance(const engine::Rgb& colour) {
  return static_cast<int16_t>((30 * colour.red + 59 * colour.green + 11 * colour.blue) / 100);
}

// Where and how a piece is merged.
struct MergeTarget {
  std::span<uint8_t> page;  // the page band's payload (header and rows)
  bool pagePlanar = false;  // operator 20, else 21
  const raster::IndexMap* indexMap = nullptr;
  bool remap = true;                   // values go through indexMap
  std::span<const uint8_t> maskTable;  // empty: none; a non-zero entry leaves its pixels
  bool paperIsOne = false;             // a 1 bit of the 1-bit page means paper
  int32_t windowFirstRow = 0;          // rows outside [first, end) are not merged
  int32_t windowEndRow = 65535;
  int32_t xLimit = 65535;  // columns from here on are not merged
};

// A planar (MergeGlyphBitmap) or packed (MergePackedBitmap) piece into the page band:
// 0 (also when they do not overlap), -1105 for a band that does not hold its rows, -1007
// when a descriptor cannot be made.
[[nodiscard]] Result MergeGlyphBitmap(const MergeTarget& target, std::span<uint8_t> source);
[[nodiscard]] Result MergePackedBitmap(const MergeTarget& target, std::span<uint8_t> source);

// The four copies of a 1-bit piece into a 1-bit page at the piece's offset from the page:
// ink sets or clears the page where the piece has 1 bits, paper where it has 0 bits.
// Page bits outside the piece's rows (to their 16-bit boundary) never change.
[[nodiscard]] Result CopyBitsSetInk(std::span<uint8_t> page, std::span<const uint8_t> source);
[[nodiscard]] Result CopyBitsSetPaper(std::span<uint8_t> page, std::span<const uint8_t> source);
[[nodiscard]] Result CopyBitsClearPaper(std::span<uint8_t> page, std::span<const uint8_t> source);
[[nodiscard]] Result CopyBitsClearInk(std::span<uint8_t> page, std::span<const uint8_t> source);

}  // namespace krpls::vector
