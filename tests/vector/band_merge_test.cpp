// Laying raster pieces into the page band: overlap, the four 1-bit copies and the
// luminance of a colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/band.h"
#include "raster/palette_maps.h"
#include "vector/band_merge.h"

namespace krpls::testvector {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes PlanarBand(int16_t x0, int16_t y0, uint16_t width, uint16_t rows, uint8_t fill) {
  Bytes band;
  EXPECT_EQ(raster::BuildPlanarBand({x0, y0, width, rows, 1, 0}, &band), kOk);
  std::fill(band.begin() + raster::kBandHeaderBytes, band.end(), fill);
  return band;
}

TEST(BandMergeTest, LuminanceOfColours) {
  EXPECT_EQ(vector::RgbLuminance({255, 255, 255}), 255);
  EXPECT_EQ(vector::RgbLuminance({255, 0, 0}), 76);
  EXPECT_EQ(vector::RgbLuminance({0, 255, 0}), 150);
  EXPECT_EQ(vector::RgbLuminance({0, 0, 255}), 28);
  EXPECT_EQ(vector::RgbLuminance({0, 0, 0}), 0);
}

// A 1-bit piece 3 pixels right of the page's first byte boundary: shifted by 3, the page
// bits left of it and right of its row kept by every copy.
TEST(BandMergeTest, BitCopiesShiftThePieceAndKeepThePageAroundIt) {
  struct Case {
    const char* label;
    Result (*copy)(std::span<uint8_t>, std::span<const uint8_t>);
    uint8_t page;
    uint8_t first;   // page byte 0 after the copy
    uint8_t second;  // page byte 1
    uint8_t third;   // page byte 2 (the piece's row ends 3 bits into it)
  };
  // The piece's 16 pixels are 1100 1010 0000 1111; at bit 3 they cover page bits 3..18.
  const Case cases[] = {
      {"set ink", vector::CopyBitsSetInk, 0x00, 0x19, 0x41, 0xE0},
      {"set paper", vector::CopyBitsSetPaper, 0x00, 0x06, 0xBE, 0x00},
      {"clear paper", vector::CopyBitsClearPaper, 0xFF, 0xF9, 0x41, 0xFF},
      {"clear ink", vector::CopyBitsClearInk, 0xFF, 0xE6, 0xBE, 0x1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes page = PlanarBand(0, 0, 48, 1, c.page);
    Bytes piece = PlanarBand(3, 0, 16, 1, 0);
    piece[12] = 0xCA;
    piece[13] = 0x0F;
    ASSERT_EQ(c.copy(page, piece), kOk);
    EXPECT_EQ(page[12], c.first);
    EXPECT_EQ(page[13], c.second);
    EXPECT_EQ(page[14], c.third);
    EXPECT_EQ(page[15], c.page);
  }
}

TEST(BandMergeTest, OnlyOverlappingPiecesAreMerged) {
  uint16_t identity[2] = {0, 1};
  const raster::IndexMap map{identity, 2};
  struct Case {
    const char* label;
    int16_t pieceX0;
    bool merged;
  };
  // The page starts at column 16; the piece is 16 pixels wide.
  const Case cases[] = {
      {"wholly left of the page", -1, false},
      {"one column of overlap", 1, true},
      {"inside", 20, true},
      {"right of the page", 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes page = PlanarBand(16, 0, 48, 2, 0x00);
    Bytes piece = PlanarBand(c.pieceX0, 0, 16, 2, 0xFF);
    vector::MergeTarget target;
    target.page = page;
    target.pagePlanar = true;
    target.indexMap = &map;
    ASSERT_EQ(vector::MergeGlyphBitmap(target, piece), kOk);
    bool any = false;
    for (size_t i = 12; i < page.size(); ++i) any = any || page[i] != 0;
    EXPECT_EQ(any, c.merged);
  }
}

// Through the run painters: a packed 4-bit piece remapped into a packed 8-bit page, cut
// at the window.
TEST(BandMergeTest, PackedPiecesArePaintedThroughTheIndexMap) {
  Bytes page;
  ASSERT_EQ(raster::BuildPackedBand({0, 0, 8, 2, 8}, &page), kOk);
  Bytes piece;
  ASSERT_EQ(raster::BuildPackedBand({2, 0, 4, 2, 4}, &piece), kOk);
  piece[12] = 0x12;  // pixels 1, 2, 3, 4 in row 0
  piece[13] = 0x34;
  uint16_t entries[16] = {};
  for (uint16_t i = 0; i < 16; ++i) entries[i] = static_cast<uint16_t>(i + 100);
  const raster::IndexMap map{entries, 16};
  vector::MergeTarget target;
  target.page = page;
  target.indexMap = &map;
  target.xLimit = 5;
  target.windowEndRow = 1;
  ASSERT_EQ(vector::MergePackedBitmap(target, piece), kOk);
  const Bytes row0(page.begin() + 12, page.begin() + 20);
  EXPECT_EQ(row0, (Bytes{0, 0, 101, 102, 103, 0, 0, 0}));
  EXPECT_EQ(page[20 + 2], 0);  // the second row lies outside the window
}

}  // namespace
}  // namespace krpls::testvector
