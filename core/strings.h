// Comparison and sorting shared by the settings store, fonts, formats and palettes.
// Case folding is ASCII only (a-z); every other byte compares by its signed value.
#pragma once

#include <cstddef>
#include <string_view>

namespace krpls::core {

// -1, 0 or 1.
[[nodiscard]] int StrCmpNoCase(const char* a, const char* b);
[[nodiscard]] int StrNCmpNoCase(const char* a, const char* b, size_t n);
// Equal texts of equal length, case folded.
[[nodiscard]] bool SameNoCase(std::string_view a, std::string_view b);
char* StrUpperInPlace(char* s);
[[nodiscard]] int FarMemCompare(const void* a, const void* b, size_t n);
void SwapBytes(void* a, void* b, size_t n);

using SortCompare = int (*)(const void* a, const void* b);
// In-place, not stable; an ordered array costs count - 1 comparisons and no moves.
void SortArray(void* base, size_t count, size_t width, SortCompare compare);

[[nodiscard]] inline char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace krpls::core
