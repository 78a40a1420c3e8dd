// Items 110 to 125, the fill patterns of GEM metafiles' pattern styles 9 to 24 (style 24
// and any style without an item of its own take item 125): the entry count (runs + 1)
// and the run lengths of every row, fill first, as a FillPattern record carries them.
// Style 15 is 16 x 16, the others 8 x 8.
#include <array>
#include <utility>
#include <vector>

#include "resources/dadres/dadres_items.h"
#include "resources/dadres/line_fill_patterns.h"

namespace krpls::resources {
namespace {

struct GemPattern {
  uint8_t size;
  std::array<uint16_t, 16> rows;  // the most significant bit the first column
};

constexpr uint16_t R(uint8_t bits) {
  return static_cast<uint16_t>(bits << 8);
}

constexpr GemPattern kGemPatterns[16] = {
    {8, {R(0xFF), R(0x80), R(0x80), R(0x80), R(0xFF), R(0x08), R(0x08), R(0x08)}},  // bricks
    {8,
     {R(0x80), R(0x40), R(0x20), R(0x10), R(0x28), R(0x44), R(0x82), R(0x01)}},  // diagonal bricks
    {8, {R(0x00), R(0x44), R(0x28), R(0x10), R(0x00), R(0x11), R(0x0A), R(0x04)}},  // grass
    {8, {R(0x10), R(0x38), R(0x7C), R(0x10), R(0x00), R(0x01), R(0x83), R(0x01)}},  // trees
    {8,
     {R(0x81), R(0x00), R(0x24), R(0x00), R(0x00), R(0x24), R(0x00), R(0x81)}},  // dashed crosses
    {8, {R(0x3C), R(0x42), R(0x81), R(0x81), R(0x81), R(0x42), R(0x3C), R(0x00)}},  // cobbles
    {16,
     {0x8000, 0x0010, 0x0200, 0x4000, 0x0004, 0x0400, 0x0001, 0x2000, 0x0040, 0x0008, 0x1000,
      0x0100, 0x0002, 0x0800, 0x0080, 0x0020}},                                     // sand
    {8, {R(0xC0), R(0x30), R(0x0C), R(0x03), R(0xC0), R(0x30), R(0x0C), R(0x03)}},  // rough weave
    {8, {R(0xFF), R(0x81), R(0x42), R(0x24), R(0x18), R(0x24), R(0x42), R(0x81)}},  // quilt
    {8, {R(0x18), R(0x18), R(0xFF), R(0xFF), R(0x18), R(0x18), R(0x00), R(0x00)}},  // crosses
    {8, {R(0x00), R(0x3C), R(0x7E), R(0x7E), R(0x7E), R(0x7E), R(0x3C), R(0x00)}},  // balls
    {8,
     {R(0x88), R(0x88), R(0x50), R(0x20), R(0x88), R(0x88), R(0x05), R(0x02)}},  // upright scales
    {8,
     {R(0x80), R(0x41), R(0x22), R(0x1C), R(0x08), R(0x14), R(0x22), R(0xC1)}},  // slanted scales
    {8, {R(0xF0), R(0xF0), R(0xF0), R(0xF0), R(0x0F), R(0x0F), R(0x0F), R(0x0F)}},  // checkers
    {8, {R(0x10), R(0x38), R(0x7C), R(0xFE), R(0x7C), R(0x38), R(0x10), R(0x00)}},  // diamonds
    {8, {R(0x11), R(0x22), R(0x44), R(0x88), R(0x44), R(0x22), R(0x11), R(0x00)}},  // herringbone
};

constexpr int16_t kFirstGemPatternItem = 110;

bool ProduceGemPattern(int index, std::vector<uint8_t>* bytes) {
  const GemPattern& pattern = kGemPatterns[index];
  std::vector<uint16_t> runs;
  for (int row = 0; row < pattern.size; ++row) {
    uint16_t rowRuns[17] = {};
    const int count = FillRowRuns16(pattern.rows[static_cast<size_t>(row)], pattern.size, rowRuns);
    runs.insert(runs.end(), rowRuns, rowRuns + count);
  }
  bytes->clear();
  AddItemWord(bytes, static_cast<uint16_t>(runs.size() + 1));
  for (const uint16_t run : runs) AddItemWord(bytes, run);
  return true;
}

template <int Index>
bool ProduceGemPatternItem(std::vector<uint8_t>* bytes) {
  return ProduceGemPattern(Index, bytes);
}

template <int... Indices>
constexpr auto MakeItems(std::integer_sequence<int, Indices...>) {
  return std::array<DadResItem, sizeof...(Indices)>{
      DadResItem{static_cast<int16_t>(kFirstGemPatternItem + Indices), "GEM fill pattern",
                 ProduceGemPatternItem<Indices>}...};
}

constexpr auto kGemPatternItems = MakeItems(std::make_integer_sequence<int, 16>());

}  // namespace

std::span<const DadResItem> GemFillPatternItems() {
  return kGemPatternItems;
}

}  // namespace krpls::resources
