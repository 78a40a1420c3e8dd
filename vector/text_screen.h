// Character-cell screens (TextScreen records) cut to a window of their cells.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

// Inclusive cell window.
struct TextScreenWindow {
  int16_t firstColumn;
  int16_t firstRow;
  int16_t lastColumn;
  int16_t lastRow;
};

// Replaces the TextScreen item *payload (an OpFile item) by one holding the cells of the
// window, which is first held to the grid, and scales the header's width and height by
// the columns and rows kept. A window that keeps no cell (or a grid of none) leaves
// item and size alone. 0, -1105 for an item that does not hold its cells, or -1007 when
// the new item cannot be made (the old one stays).
[[nodiscard]] Result WritePolygonBitmapItem(engine::ImageHeader* header, void** payload,
                                            const TextScreenWindow& window);

}  // namespace krpls::vector
