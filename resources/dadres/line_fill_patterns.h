// The line-style dash patterns (DAD.RES items 36 to 41, styles 1 to 6) and the fill-style
// patterns (items 42 to 101, one item per pattern row) in the form both the generator and
// the vector engine read them.
#pragma once

#include <array>
#include <cstdint>

namespace krpls::resources {

// A run of this value is a single dot: it switches on and off without taking steps.
inline constexpr int16_t kDashDot = 255;

struct DashPattern {
  int16_t period;    // pixels until the pattern starts again
  int16_t runCount;  // runs used, drawn and skipped alternately, the first drawn
  int16_t runs[5];
};

inline constexpr int16_t kFirstDashItem = 36;

// Indexed by line style; 0 (solid) has no pattern and 7 repeats 2.
inline constexpr DashPattern kDashPatterns[8] = {
    {0, 0, {}},
    {17, 2, {15, 2}},
    {9, 2, {7, 2}},
    {5, 2, {kDashDot, 3}},
    {3, 3, {kDashDot, 3, kDashDot}},
    {12, 4, {7, 2, kDashDot, 3}},
    {12, 5, {7, 2, kDashDot, 3, kDashDot}},
    {9, 2, {7, 2}},
};

// A fill pattern as bit rows, the most significant bit the first column; a set bit takes
// the fill colour, a clear one the background.
struct FillPatternBits {
  int16_t firstItem;  // DAD.RES item of its first row; 0 for none
  uint8_t size;       // width and height
  std::array<uint8_t, 8> rows;
};

// Indexed by fill style (0 solid, 1 hollow, 9 and 10 without rows).
inline constexpr FillPatternBits kFillPatterns[11] = {
    {94, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0, 0, {}},
    {42, 4, {0xF0, 0x80, 0x80, 0x80}},
    {46, 8, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
    {54, 8, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
    {78, 8, {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}},
    {62, 8, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {70, 8, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {86, 8, {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {0, 0, {}},
    {0, 0, {}},
};

// Run lengths of one pattern row of up to 16 columns, the most significant bit the first
// column, fill first (a row that begins with background starts with a run of 0): the
// count written, at most size + 1.
inline constexpr int FillRowRuns16(uint16_t bits, uint8_t size, uint16_t* runs) {
  int count = 0;
  bool fill = true;
  uint16_t length = 0;
  for (int x = 0; x < size; ++x) {
    const bool set = (bits >> (15 - x)) & 1;
    if (set != fill) {
      runs[count++] = length;
      length = 0;
      fill = set;
    }
    ++length;
  }
  runs[count++] = length;
  return count;
}

// The same for a row of up to 8 columns.
inline constexpr int FillRowRuns(uint8_t bits, uint8_t size, uint16_t* runs) {
  return FillRowRuns16(static_cast<uint16_t>(bits << 8), size, runs);
}

}  // namespace krpls::resources
