// The cell font of the DOS text screens ("IBMPCDOS", code page 437): every code fills a
// cell of the font's width x height. Box-drawing, shade and block characters are drawn
// here as lines and areas that meet those of the neighbouring cells; the others come
// from an installed monospaced face by their Unicode characters. Only platform/ uses it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace krpls::platform::detail {

inline constexpr std::string_view kCellFontFace = "IBMPCDOS";
// The largest cell side drawn; fonts asking for more get cells of this size.
inline constexpr int kMaxCellExtent = 1024;

// The glyph of `code` in a width x height cell (each side 1 .. kMaxCellExtent): one byte a pixel, rows top down, 1 for
// ink. False when neither the drawn forms nor the installed face have the character.
[[nodiscard]] bool CellGlyph(uint8_t code, int width, int height, std::vector<uint8_t>* mask);

}  // namespace krpls::platform::detail
