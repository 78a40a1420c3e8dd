#include "view/band_cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster/band_table.h"

namespace krpls::view {
namespace {

// A cursor over a hand-made table; no view, so the depth out is 0.
struct Walk {
  explicit Walk(std::vector<raster::BandEntry> bands) : entries(std::move(bands)) {
    table.count = static_cast<uint16_t>(entries.size());
    table.entries = entries.data();
    cursor.table = &table;
  }
  std::vector<raster::BandEntry> entries;
  raster::BandTable table{};
  BandCursor cursor{};
};

// Two bands side by side over rows 0..9, one band under them over rows 10..19.
std::vector<raster::BandEntry> TwoStrips() {
  return {{0, 10, 0, 50, 0}, {0, 10, 50, 100, 0}, {10, 20, 0, 100, 0}};
}

TEST(BandCursor, AreaModeWalksEachStripLeftToRight) {
  Walk walk(TwoStrips());
  BandCursor& c = walk.cursor;
  c.rightLimit = 100;
  c.bottomLimit = 20;
  BandRect r;
  EXPECT_EQ(FirstBandInArea(&c, &r), 1);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 50);
  EXPECT_EQ(r.height, 10);
  c.column = 50;
  EXPECT_EQ(NextBandInArea(&c, &r), 2);
  EXPECT_EQ(r.x, 50);
  EXPECT_EQ(c.lastBand, 2);
  c.column = 100;  // the strip's right end
  EXPECT_EQ(NextBandInArea(&c, &r), 0);
  c.column = 0;
  c.row = 10;
  EXPECT_EQ(FirstBandInArea(&c, &r), 3);
  EXPECT_EQ(r.y, 10);
  EXPECT_EQ(r.width, 100);
  c.row = 20;  // the bottom limit
  EXPECT_EQ(FirstBandInArea(&c, &r), 0);
}

// Of two bands holding the row, the one whose top is nearest above it wins; offsets
// move the bands into device coordinates.
TEST(BandCursor, TheNearestBandAboveTheRowWinsInDeviceCoordinates) {
  Walk walk({{0, 40, 0, 100, 0}, {20, 40, 0, 100, 0}});
  BandCursor& c = walk.cursor;
  c.rightLimit = 100;
  c.bottomLimit = 100;
  c.rowOffset = 10;
  c.columnOffset = 5;
  c.row = 15;  // band rows 25: both hold it, the second starts nearer
  BandRect r;
  EXPECT_EQ(FirstBandInArea(&c, &r), 2);
  EXPECT_EQ(r.y, 10);
  EXPECT_EQ(r.x, -5);
  c.row = 5;  // band row 15: only the first
  EXPECT_EQ(FirstBandInArea(&c, &r), 1);
  c.row = 30;  // band row 40: none
  EXPECT_EQ(FirstBandInArea(&c, &r), 0);
}

TEST(BandCursor, SequentialModeGivesEveryBandInOrder) {
  Walk walk(TwoStrips());
  BandCursor& c = walk.cursor;
  c.row = 500;  // the position plays no part
  std::vector<int16_t> found;
  BandRect r;
  while (int16_t band = FirstBandInArea(&c, &r)) {
    found.push_back(band);
    EXPECT_EQ(NextBandInArea(&c, &r), 0);
  }
  EXPECT_EQ(found, (std::vector<int16_t>{1, 2, 3}));
  Walk empty({});
  EXPECT_EQ(FirstBandInArea(&empty.cursor, &r), 0);
  EXPECT_EQ(ReadBandItem(&empty.cursor, 1), nullptr);
}

}  // namespace
}  // namespace krpls::view
