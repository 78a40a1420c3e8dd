// Items 36 to 41 (dash patterns: u16 period, u16 run count, the runs) and 42 to 101 (fill
// pattern rows: u16 run count, the runs, fill first).
#include <array>
#include <utility>

#include "resources/dadres/dadres_items.h"
#include "resources/dadres/line_fill_patterns.h"

namespace krpls::resources {
namespace {

// Style 4, for example, gives the words 3, 3, 255, 3, 255; slots of runs beyond runCount are not
// written.
bool ProduceDash(int style, std::vector<uint8_t>* bytes) {
  const DashPattern& pattern = kDashPatterns[style];
  bytes->clear();
  AddItemWord(bytes, static_cast<uint16_t>(pattern.period));
  AddItemWord(bytes, static_cast<uint16_t>(pattern.runCount));
  for (int i = 0; i < pattern.runCount; ++i) AddItemWord(bytes, static_cast<uint16_t>(pattern.runs[i]));
  return true;
}

// Searches by item range because kFillPatterns is in style order, not item order. Item 47 is row 1
// of the pattern at 46, 0x02, and gives the count 4, then 0, 6, 1, 1.
bool ProduceFillPatternRow(int16_t item, std::vector<uint8_t>* bytes) {
  for (const FillPatternBits& pattern : kFillPatterns) {
    if (pattern.firstItem == 0 || item < pattern.firstItem ||
        item >= pattern.firstItem + pattern.size) {
      continue;
    }
    // Eight columns make at most eight runs, plus the leading 0 of a row that begins with
    // background.
    uint16_t runs[9] = {};
    const int count = FillRowRuns(pattern.rows[item - pattern.firstItem], pattern.size, runs);
    bytes->clear();
    AddItemWord(bytes, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) AddItemWord(bytes, runs[i]);
    return true;
  }
  return false;
}

// The style is a template argument because an item's producer receives only the byte vector.
template <int Style>
bool ProduceDashItem(std::vector<uint8_t>* bytes) {
  return ProduceDash(Style, bytes);
}

template <int16_t Item>
bool ProduceFillItem(std::vector<uint8_t>* bytes) {
  return ProduceFillPatternRow(Item, bytes);
}

template <int16_t... Offsets>
constexpr auto MakeItems(std::integer_sequence<int16_t, Offsets...>) {
  // Both arms are instantiated for every offset, so the remainder keeps the dash style within 1 to
  // 6 even for fill rows: offset 11 is item 47 and takes the fill arm.
  return std::array<DadResItem, sizeof...(Offsets)>{DadResItem{
      static_cast<int16_t>(kFirstDashItem + Offsets),
      Offsets < 6 ? "line-style pattern" : "fill-pattern row",
      Offsets < 6 ? ProduceDashItem<Offsets % 6 + 1> : ProduceFillItem<kFirstDashItem + Offsets>}...};
}

constexpr auto kPatternItems = MakeItems(std::make_integer_sequence<int16_t, 66>());

}  // namespace

std::span<const DadResItem> LineFillPatternItems() {
  return kPatternItems;
}

}  // namespace krpls::resources
