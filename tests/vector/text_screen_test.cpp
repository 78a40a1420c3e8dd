/*
 * Checks how a text screen item is cut down to a window of cells and how the image size in the
 * header follows. Grid builds an item whose cells tell their own row and column, so that Cells,
 * reading the result back, shows which part survived.
 */
#include "vector/text_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"

namespace krpls::vector {
namespace {

// A rows x columns grid whose cell (r, c) holds character 'A' + r and attribute c.
void* Grid(uint16_t rows, uint16_t columns) {
  std::vector<uint8_t> cells;
  for (uint16_t r = 0; r < rows; ++r) {
    for (uint16_t c = 0; c < columns; ++c) {
      // Two bytes per cell, row by row: cell (2, 3) becomes 'C' and 3.
      cells.push_back(static_cast<uint8_t>('A' + r));
      cells.push_back(static_cast<uint8_t>(c));
    }
  }
  engine::Payload payload;
  EXPECT_EQ(engine::BuildTextScreen({rows, columns, 7, cells}, &payload), kOk);
  void* item = core::OpFileAllocItem(53, payload.size());
  std::memcpy(item, payload.data(), payload.size());
  return item;
}

engine::TextScreenCells Cells(void* item) {
  engine::TextScreenCells screen;
  EXPECT_EQ(engine::ReadTextScreen(
                {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)}, &screen),
            kOk);
  return screen;
}

TEST(TextScreenCropTest, WindowsAreHeldToTheGrid) {
  testkit::FilterTestEnv env;
  struct Case {
    const char* label;
    TextScreenWindow window;
    uint16_t rows, columns;
    int32_t width, height;
    uint8_t firstChar, firstAttribute;
  } const cases[] = {
      {"whole grid", {0, 0, 79, 24}, 25, 80, 640, 400, 'A', 0},
      {"one cell", {3, 2, 3, 2}, 1, 1, 8, 16, 'C', 3},
      {"a block", {10, 5, 19, 9}, 5, 10, 80, 80, 'F', 10},
      {"beyond the grid", {70, 20, 200, 90}, 5, 10, 80, 80, 'U', 70},
      {"before the grid", {-5, -5, 1, 0}, 1, 2, 16, 16, 'A', 0},
      {"no cell", {5, 5, 4, 9}, 25, 80, 640, 400, 'A', 0},
      {"entirely outside", {90, 30, 99, 40}, 25, 80, 640, 400, 'A', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine::ImageHeader header{};
    header.width = 640;
    header.height = 400;
    void* item = Grid(25, 80);
    // The item goes in by address because cropping may replace it, so later steps use and free
    // whatever the pointer holds now.
    ASSERT_EQ(WritePolygonBitmapItem(&header, &item, c.window), kOk);
    const engine::TextScreenCells screen = Cells(item);
    EXPECT_EQ(screen.rows, c.rows);
    EXPECT_EQ(screen.columns, c.columns);
    EXPECT_EQ(screen.attributeMode, 7);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(screen.cellBytes[0], c.firstChar);
    EXPECT_EQ(screen.cellBytes[1], c.firstAttribute);
    // The last cell of the window is the window's last cell.
    const size_t last = screen.cellBytes.size() - 2;
    // For the block this is 'F' + 4 = 'J', with attribute 10 + 9 = 19.
    EXPECT_EQ(screen.cellBytes[last], c.firstChar + c.rows - 1);
    EXPECT_EQ(screen.cellBytes[last + 1], c.firstAttribute + c.columns - 1);
    EXPECT_EQ(core::OpFileFreeItem(item), kOk);
  }
  // A grid of no rows keeps its item and the size.
  engine::ImageHeader header{};
  header.width = 640;
  header.height = 400;
  void* empty = Grid(0, 80);
  void* before = empty;
  ASSERT_EQ(WritePolygonBitmapItem(&header, &empty, {0, 0, 0, 0}), kOk);
  EXPECT_EQ(empty, before);
  EXPECT_EQ(header.width, 640);
  EXPECT_EQ(core::OpFileFreeItem(empty), kOk);
}

}  // namespace
}  // namespace krpls::vector
