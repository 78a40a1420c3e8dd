#include "vector/text_screen.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"

namespace krpls::vector {

Result WritePolygonBitmapItem(engine::ImageHeader* header, void** payload,
                              const TextScreenWindow& window) {
  const auto* bytes = static_cast<const uint8_t*>(*payload);
  engine::TextScreenCells screen;
  Result r = engine::ReadTextScreen({bytes, core::OpFileItemLength(*payload)}, &screen);
  if (r != kOk) return r;
  // The window comes from the file: it is held to the grid, never read beyond it.
  const int32_t firstColumn = std::max<int32_t>(window.firstColumn, 0);
  const int32_t firstRow = std::max<int32_t>(window.firstRow, 0);
  const int32_t lastColumn = std::min<int32_t>(window.lastColumn, int32_t{screen.columns} - 1);
  const int32_t lastRow = std::min<int32_t>(window.lastRow, int32_t{screen.rows} - 1);
  if (lastColumn < firstColumn || lastRow < firstRow) return kOk;
  const auto columns = static_cast<uint16_t>(lastColumn - firstColumn + 1);
  const auto rows = static_cast<uint16_t>(lastRow - firstRow + 1);
  const size_t cellBytes = 2 * size_t{rows} * columns;
  auto* made = static_cast<uint8_t*>(core::OpFileAllocItem(
      static_cast<uint16_t>(engine::GraphicalOp::TextScreen), 6 + cellBytes));
  if (!made) return kErrInsufficientMemory;
  core::ByteWriter out(std::span<uint8_t>(made, 6));
  out.PutU16Le(rows);
  out.PutU16Le(columns);
  out.PutU16Le(screen.attributeMode);
  const size_t stride = 2 * size_t{screen.columns};
  for (uint16_t row = 0; row < rows; ++row) {
    std::memcpy(made + 6 + 2 * size_t{row} * columns,
                screen.cellBytes.data() + (firstRow + row) * stride + 2 * size_t(firstColumn),
                2 * size_t{columns});
  }
  header->width = static_cast<int32_t>(int64_t{header->width} * columns / screen.columns);
  header->height = static_cast<int32_t>(int64_t{header->height} * rows / screen.rows);
  (void)core::OpFileFreeItem(*payload);
  *payload = made;
  return kOk;
}

}  // namespace krpls::vector
