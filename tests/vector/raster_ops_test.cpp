/*
 * Runs raster records through a primitive pipeline one at a time and checks the records that come
 * out at the other end. A test first sets depths, palettes, pitches and tags on the source and
 * destination headers, then declares the operators of both sides, opens the pipeline, feeds
 * records and reads the output. The headers, the context and the collected output are shared
 * fixture state, so a test with several cases clears the output or reopens the pipeline between
 * them. Buffers lent to a header are locals or fixture members, and the tests detach them from the
 * header before they finish.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "engine/conversion_status.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "raster/palette_maps.h"
#include "raster/row_buffers.h"
#include "tests/vector/pipeline_test_support.h"

namespace krpls::testvector {
namespace {

class RasterOpsTest : public PipelineTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a void function, and this one returns the
  // result of the feed. The pixels stay as BuildPackedBand leaves them, so callers check depth and
  // row counts and not colours.
  Result FeedBand(uint8_t depth, uint16_t width = 4, uint16_t rows = 2) {
    std::vector<uint8_t> band;
    EXPECT_EQ(raster::BuildPackedBand({0, 0, width, rows, depth}, &band), kOk);
    return Feed(MakeOpWord(GraphicalOp::PackedBand), band);
  }
  // Black and white in the source, white and black in the destination, both taking
  // index transparency.
  void OpenWithOppositePalettes() {
    src_->palette = blackWhite_;
    src_->bitsPerPixel = 1;
    dst_->palette = whiteBlack_;
    dst_->bitsPerPixel = 1;
    DeclareOps({Declare(GraphicalOp::IndexTransparency)}, {Declare(GraphicalOp::IndexTransparency)});
    Open();
  }
  Result FeedPitch(uint16_t x, uint16_t y) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildRasterPitch({x, y}, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::RasterPitch), payload);
  }
  // Three bytes per entry, two entries for one bit. The second array is the first reversed, so a
  // colour at index 0 on one side sits at index 1 on the other, and an index that was not
  // translated shows up at once.
  uint8_t blackWhite_[6] = {0, 0, 0, 255, 255, 255};
  uint8_t whiteBlack_[6] = {255, 255, 255, 0, 0, 0};
};

TEST_F(RasterOpsTest, RasterPitchFollowsPitchesAndSizes) {
  struct Case {
    const char* label;
    uint16_t srcPitch, dstPitch;
    // The first case, with equal sizes, is 1000 wide, so 2000 doubles the result. The expected
    // pitch is the one fed times the width ratio and times dstPitch / srcPitch: 300 * 150 / 300 =
    // 150, or 300 * 2 = 600.
    int32_t dstWidth;
    uint16_t out;
  };
  const Case cases[] = {
      {"equal pitches and sizes", 300, 300, 1000, 300},
      {"half the pitch", 300, 150, 1000, 150},
      {"twice as wide", 300, 300, 2000, 600},
      // A pitch of 0 would divide: the image is placed 1:1.
      {"no source pitch", 0, 300, 1000, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    src_->pitchX = src_->pitchY = c.srcPitch;
    dst_->pitchX = dst_->pitchY = c.dstPitch;
    dst_->width = c.dstWidth;
    // Each case gets a pipeline of its own, opened after the headers have taken the new pitches
    // and width.
    Close();
    DeclareOps({Declare(GraphicalOp::RasterPitch)}, {Declare(GraphicalOp::RasterPitch)});
    Open();
    ASSERT_EQ(FeedPitch(300, 300), kOk);
    const auto out = Out();
    ASSERT_EQ(out.size(), 1u);
    // The pitch is stored low byte first: 300 is 0x2C, 0x01, read back as 44 + 256.
    EXPECT_EQ(out[0].payload[0] | (out[0].payload[1] << 8), c.out);
    // The context keeps the same number as the divisor of its horizontal scale, which the planar
    // band test below sets by hand.
    EXPECT_EQ(ctx_->placement[1], c.out);
  }
}

// A planar band whose pixels are larger than the page's is resampled to the page's.
TEST_F(RasterOpsTest, PlanarBandsOfAnotherPitchAreScaledToThePage) {
  // Four bytes take the three letters and the closing zero.
  std::memcpy(src_->tag, "PCL", 4);
  DeclareOps({Declare(GraphicalOp::PlanarBand)}, {Declare(GraphicalOp::PlanarBand)});
  Open();
  ctx_->placement[0] = 2;  // two page pixels across and three down per band pixel
  ctx_->placement[1] = 1;
  ctx_->placement[2] = 3;
  ctx_->placement[3] = 1;
  std::vector<uint8_t> band;
  ASSERT_EQ(raster::BuildPlanarBand({10, 20, 2, 2, 1, 0}, &band), kOk);
  // Pixels follow a 12-byte header, leftmost in the top bit. A row of 2 pixels still takes 2
  // bytes, so row 1 begins at byte 14.
  band[12] = 0x80;      // row 0: 1 0
  band[12 + 2] = 0x40;  // row 1: 0 1
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::PlanarBand), band), kOk);
  const auto out = Out();
  ASSERT_EQ(out.size(), 1u);
  std::vector<uint8_t> scaled = out[0].payload;
  raster::PlanarBandDesc desc{};
  ASSERT_EQ(raster::InitPlanarBandDesc(scaled, &desc), kOk);
  EXPECT_EQ(desc.x0, 10);
  EXPECT_EQ(desc.y0, 20);
  // x1 and y1 lie one past the last pixel. 2 pixels * 2 gives 4 columns and 2 * 3 gives 6 rows,
  // while the origin stays at 10, 20 unscaled.
  ASSERT_EQ(desc.x1 - desc.x0, 4);
  ASSERT_EQ(desc.y1 - desc.y0, 6);
  std::string rows;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 4; ++x) rows += raster::GetPlanarBandPixel(desc, uint16_t(10 + x), uint16_t(20 + y)) ? '#' : '.';
    rows += '/';
  }
  // The set pixel of row 0 becomes columns 0-1 of rows 0-2, and that of row 1 columns 2-3 of rows
  // 3-5.
  EXPECT_EQ(rows, "##../##../##../..##/..##/..##/");
}

TEST_F(RasterOpsTest, TheScreenViewTakesBandsAtTheirStoredDepth) {
  std::memcpy(dst_->tag, "~~~", 4);
  DeclareOps({Declare(GraphicalOp::PackedBand)}, {Declare(GraphicalOp::PackedBand, 3)});
  Open();
  uint8_t grey[12] = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
  src_->palette = grey;
  src_->bitsPerPixel = 2;
  // 2-bit and 16-bit bands are converted (to 4 bits, and to 24 bits stored in 32), the
  // others only relabelled.
  const std::pair<uint8_t, uint8_t> cases[] = {{3, 4}, {6, 8}, {8, 8}, {1, 1},
                                               {24, 24}, {2, 4}, {16, 32}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(int(in));
    ClearOut();
    ASSERT_EQ(FeedBand(in), kOk);
    const auto items = Out();
    ASSERT_FALSE(items.empty());
    uint32_t rows = 0;
    for (const auto& item : items) {
      raster::PackedBandHeader header;
      ASSERT_EQ(raster::ReadPackedBandHeader(item.payload, &header), kOk);
      EXPECT_EQ(header.bitsPerPixel, out);
      // A band may leave in several pieces, so the rows are added up instead of expecting one
      // item.
      rows += header.rows;
    }
    EXPECT_EQ(rows, 2u);
  }
  // Bands went through, so the context must not say that the picture is vectors only.
  EXPECT_EQ(ctx_->vectorOnly, 0);
  src_->palette = nullptr;
}

TEST_F(RasterOpsTest, BandsForwardedWhereTheDepthIsTakenAndDroppedWithoutPackedBands) {
  std::memcpy(dst_->tag, "PCT", 4);
  DeclareOps({Declare(GraphicalOp::PackedBand)},
             {Declare(GraphicalOp::PackedBand, 0x08), Declare(GraphicalOp::Palette),
              Declare(GraphicalOp::RasterPitch)});
  Open();
  ASSERT_EQ(FeedBand(8), kOk);
  EXPECT_EQ(Out().size(), 1u);
  // The band is 4 pixels wide. Even when it is forwarded at its own depth, the processor's run
  // buffer must hold at least 10 bytes afterwards.
  EXPECT_TRUE(raster::IsBlockAtLeast(ctx_->colorProcessor->work.runs.lengths.data(), 5 * 2));

  engine::ConversionStatus* status = nullptr;
  ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
  src_->status = status;
  Close();
  // The destination now takes polygons only, so a band has nowhere to go. Feeding it still
  // succeeds, and the second band shows that the notice is not repeated.
  DeclareOps({Declare(GraphicalOp::PackedBand)}, {Declare(GraphicalOp::Polygon)});
  Open();
  ASSERT_EQ(FeedBand(8), kOk);
  ASSERT_EQ(FeedBand(8), kOk);
  EXPECT_TRUE(Out().empty());
  EXPECT_EQ(core::ListCount(status->notices), 1u) << "warning 11, once";
  EXPECT_EQ(engine::NextNoticeByMask(status, 1), 11);
  // The header lets go of the status before it is freed, because the fixture goes on using src_.
  src_->status = nullptr;
  engine::FreeConversionStatus(status);
}

TEST_F(RasterOpsTest, BandsOfDepthsTheDestinationLacksAreConverted) {
  std::memcpy(dst_->tag, "PCT", 4);
  DeclareOps({Declare(GraphicalOp::PackedBand)},
             {Declare(GraphicalOp::PackedBand, 0x02), Declare(GraphicalOp::Palette),
              Declare(GraphicalOp::RasterPitch)});
  Open();
  std::vector<uint8_t> band;
  // A 24-bit pixel is stored in four bytes, so a row of 4 pixels is 16 bytes and row 0 covers
  // bytes 12 to 27.
  ASSERT_EQ(raster::BuildPackedBand({0, 0, 4, 2, 24}, &band), kOk);
  // White pixels on the first row, black on the second.
  for (size_t i = 12; i < 12 + 16; ++i) band[i] = 0xFF;
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::PackedBand), band), kOk);
  const auto out = Out();
  ASSERT_FALSE(out.empty());
  uint32_t rows = 0;
  for (const auto& item : out) {
    raster::PackedBandHeader header;
    ASSERT_EQ(raster::ReadPackedBandHeader(item.payload, &header), kOk);
    EXPECT_EQ(header.bitsPerPixel, 1);
    EXPECT_EQ(header.width, 4);
    rows += header.rows;
  }
  EXPECT_EQ(rows, 2u);
  ASSERT_EQ(out.size(), 1u);
  // 12 header bytes and two 1-bit rows of 2 bytes each, which the reads of bytes 12 and 14 rely
  // on.
  ASSERT_GE(out[0].payload.size(), 16u);
  // Four pixels fill only the upper half of the byte; the mask leaves the padding bits out of the
  // comparison.
  EXPECT_EQ(out[0].payload[12] & 0xF0, 0xF0) << "white row";
  EXPECT_EQ(out[0].payload[14] & 0xF0, 0x00) << "black row";
}

TEST_F(RasterOpsTest, TransparentIndicesAreTranslatedToTheDestinationsPalette) {
  OpenWithOppositePalettes();
  for (const auto& [in, out] : {std::pair<uint16_t, uint16_t>{0, 1}, {1, 0}}) {
    ClearOut();
    engine::Payload payload;
    ASSERT_EQ(engine::BuildIndexTransparency({in, 255}, &payload), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::IndexTransparency), payload), kOk);
    const auto items = Out();
    ASSERT_EQ(items.size(), 1u);
    // Source index 0 is black, which is entry 1 of the destination. The record's second word, at
    // byte 2, is no index and passes unchanged.
    EXPECT_EQ(items[0].payload[0], out);
    EXPECT_EQ(items[0].payload[2], 255);
  }
  // Closing can put a source palette back, as the palette test at the end shows, so the palettes
  // are detached only afterwards. Clearing ctx_ keeps the closed pipeline from being used again.
  vector::ClosePrimitivePipeline(ctx_);
  ctx_ = nullptr;
  src_->palette = nullptr;
  dst_->palette = nullptr;
}

TEST_F(RasterOpsTest, TransparentIndicesGoThroughTheProcessorsInverseColourTable) {
  OpenWithOppositePalettes();
  raster::ColorProcessor* processor = ctx_->colorProcessor;
  ASSERT_NE(processor, nullptr);
  // A table unlike the nearest colours: black's cell gives 0, white's 1.
  std::vector<uint8_t> table(raster::kInverseColorMapBytes, 0);
  // With this single cell set, black maps to 0 and white to 1, the reverse of the nearest entries
  // in the white and black palette. The result therefore tells which route was taken.
  table[raster::InverseColorCell(255, 255, 255)] = 1;
  struct Case {
    const char* name;
    uint8_t* colourTable;
    uint8_t colourMode;
    // Destination indices expected for source index 0 (black) and source index 1 (white).
    uint16_t black;
    uint16_t white;
  };
  const Case cases[] = {
      {"inverse colour table", table.data(), raster::kColourModeColour, 0, 1},
      {"a grey map is no colour table", table.data(), raster::kColourModeGrey, 1, 0},
      {"no table: nearest entries", nullptr, raster::kColourModeColour, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropped so that each case is worked out from the table and mode set here, not from a map an
    // earlier case left behind.
    raster::FreeIndexMap(processor->indexMap);
    processor->colourTable = c.colourTable;
    // The table's memory belongs to the vector above, so the processor must not free it.
    processor->colourTableBorrowed = true;
    processor->colourMode = c.colourMode;
    for (const auto& [in, out] : {std::pair<uint16_t, uint16_t>{0, c.black}, {1, c.white}}) {
      ClearOut();
      engine::Payload payload;
      ASSERT_EQ(engine::BuildIndexTransparency({in, 7}, &payload), kOk);
      ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::IndexTransparency), payload), kOk);
      const auto items = Out();
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].payload[0], out) << "index " << in;
    }
  }
  // The processor gives up the local table before the pipeline that owns the processor is closed.
  processor->colourTable = nullptr;
  processor->colourTableBorrowed = false;
  processor->colourMode = raster::kColourModeColour;
  vector::ClosePrimitivePipeline(ctx_);
  ctx_ = nullptr;
  src_->palette = nullptr;
  dst_->palette = nullptr;
}

TEST_F(RasterOpsTest, PalettesTakeTheFewestBitsThatHoldThem) {
  uint8_t own[6] = {1, 2, 3, 4, 5, 6};
  src_->palette = own;
  src_->bitsPerPixel = 1;
  DeclareOps({Declare(GraphicalOp::Palette)}, {Declare(GraphicalOp::Palette)});
  Open();
  // The bits are the smallest with 1 << bits >= n, but at least 1: 3 colours need 2 bits, 5 need
  // 3, and a single one still takes 1. The order makes the palette shrink as well as grow.
  const std::pair<size_t, uint8_t> cases[] = {{3, 2}, {1, 1}, {2, 1}, {5, 3}};
  for (const auto& [n, bits] : cases) {
    SCOPED_TRACE(n);
    std::vector<engine::Rgb> colours(n, engine::Rgb{9, 9, 9});
    engine::Payload payload;
    ASSERT_EQ(engine::BuildPalette(colours, &payload), kOk);
    ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Palette), payload), kOk);
    EXPECT_EQ(src_->bitsPerPixel, bits);
    // The block has room for every index of the depth, not just for the colours given: 5 colours
    // take 3 bits and so 3 << 3 = 24 bytes, though only 15 are filled.
    EXPECT_TRUE(raster::IsBlockAtLeast(src_->palette, 3u << bits));
    EXPECT_EQ(src_->palette[0], 9);
  }
  // The reader's palette and depth return on closing, so this must come before the checks below.
  vector::ClosePrimitivePipeline(ctx_);
  ctx_ = nullptr;
  EXPECT_EQ(src_->palette, own) << "the reader's palette comes back";
  EXPECT_EQ(src_->bitsPerPixel, 1);
  src_->palette = nullptr;
}

}  // namespace
}  // namespace krpls::testvector
