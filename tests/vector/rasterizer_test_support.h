// A page rendered by the rasterizer from records written into a source OpFile: the
// bands it hands on and their pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"
#include "vector/rasterizer.h"

namespace krpls::testvector {

using engine::GraphicalOp;
using engine::MakeOpWord;
using engine::Payload;

using Page = std::vector<std::vector<uint32_t>>;  // [y][x]

// A test calls MakePage, adds records, calls Render and reads the result with Pixels. MakePage
// overwrites the header pointers without freeing them, so a test with several pages must call
// ResetPage in between.
class RasterPageTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseProgramSearchPath(); }
  void TearDown() override { ResetPage(); }

  // Frees the page, its rasterizer and headers, so that a next case can make its own.
  void ResetPage() {
    // The context was opened on the two headers and is closed before they go. The pointers are
    // cleared because TearDown runs this again after a test that called it itself.
    vector::CloseRasterizer(ctx_);
    ctx_ = nullptr;
    for (engine::ImageHeader* header : {src_, dst_}) {
      if (!header) continue;
      (void)core::OpFileClose(header->opFile);
      (void)core::MemFree(header->palette);
      // The source's declaredOps points at declared_, an array inside the fixture and not on the
      // heap, so it is detached before the header is destroyed.
      header->declaredOps = nullptr;
      engine::DestroyImageHeader(header);
    }
    src_ = dst_ = nullptr;
  }

  engine::ImageHeader* NewHeader(const char* tag, uint8_t bits, std::vector<engine::Rgb> colours) {
    core::OpFile* op = nullptr;
    EXPECT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
    engine::ImageHeader* header = engine::CreateImageHeader(nullptr, op);
    // Four bytes take the three letters of the tag together with its terminating zero.
    std::memcpy(header->tag, tag, 4);
    header->tags = env_.tags();
    header->bitsPerPixel = bits;
    const size_t entries = size_t{1} << bits;
    header->palette = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
    for (size_t i = 0; i < entries; ++i) {
      // Greys fall evenly from 255 to 0: with 4 bits, entry 1 is 255 - 255 / 15 = 238. The depth
      // must be at least 1, as a single entry would divide by zero.
      const auto grey = static_cast<uint8_t>(255 - i * 255 / (entries - 1));
      const engine::Rgb c = i < colours.size() ? colours[i] : engine::Rgb{grey, grey, grey};
      header->palette[3 * i] = c.red, header->palette[3 * i + 1] = c.green, header->palette[3 * i + 2] = c.blue;
    }
    header->paletteFlags = engine::kPalettePresent;
    return header;
  }

  // A source of `bits` and a destination page of width x height; both palettes hold
  // `colours` first, then greys from white.
  void MakePage(int32_t width, int32_t height, uint8_t srcBits, uint8_t dstBits, bool planar,
                std::vector<engine::Rgb> srcColours = {}, std::vector<engine::Rgb> dstColours = {}) {
    // Without colours, equal depths give both headers the same palette, which is why tests can
    // look for a source index directly in the page. Both also get the same size, so record
    // coordinates are page pixels.
    src_ = NewHeader("CGM", srcBits, srcColours);
    src_->flags = engine::kHeaderVector | engine::kHeaderYDown;
    src_->declaredOps = declared_;
    src_->blackIndex = 1;
    dst_ = NewHeader("BMP", dstBits, dstColours);
    dst_->flags = static_cast<uint16_t>(engine::kHeaderRaster | engine::kHeaderYDown |
                                        (planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands));
    dst_->width = width;
    dst_->height = height;
    src_->width = width;
    src_->height = height;
  }

  // A negative result means that the write failed. A failed ASSERT returns from this helper alone,
  // and the test that called it runs on with the failure recorded.
  void Add(GraphicalOp op, const Payload& payload) {
    ASSERT_GE(core::OpFileWriteItem(src_->opFile, MakeOpWord(op), payload.data(), payload.size()), 0);
  }
  void AddWord(GraphicalOp op, uint16_t value) {
    Payload payload;
    ASSERT_EQ(engine::BuildWord(op, value, &payload), kOk);
    Add(op, payload);
  }
  void AddPoint(GraphicalOp op, double x, double y) {
    Payload payload;
    ASSERT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &payload), kOk);
    Add(op, payload);
  }
  void AddPoly(GraphicalOp op, std::vector<engine::FormatPoint> points) {
    Payload payload;
    ASSERT_EQ(engine::BuildPoly(op, engine::kFormatI16, points, &payload), kOk);
    Add(op, payload);
  }
  // Width and style are written for each line, ahead of the points, so that a line does not take
  // over those of the line before it.
  void AddLine(double x0, double y0, double x1, double y1, int width, int style = 0) {
    Payload payload;
    ASSERT_EQ(engine::BuildLineWidth(engine::kFormatI16, width, &payload), kOk);
    Add(GraphicalOp::LineWidth, payload);
    AddWord(GraphicalOp::LineStyle, static_cast<uint16_t>(style));
    AddPoint(GraphicalOp::MoveTo, x0, y0);
    AddPoint(GraphicalOp::LineTo, x1, y1);
  }

  // Renders the page band by band: the bands as they were handed on.
  Result Render(uint16_t bufferSize = 0) {
    bands_.clear();
    dst_->bufferSize = bufferSize;
    dst_->done = 0;
    // A context that is already open is kept, so a test can open one itself and change its font
    // before it renders. For another run from scratch the test has to close it and clear ctx_.
    if (!ctx_) ctx_ = vector::OpenRasterizer(src_, dst_);
    if (!ctx_) return kErrInternal;
    ctx_->bandSink = [this](void* band) {
      const auto* bytes = static_cast<const uint8_t*>(band);
      // The band's bytes are copied, so Pixels can decode them after the rasterizer has moved on.
      bands_.emplace_back(bytes, bytes + core::OpFileItemLength(band));
      return kOk;
    };
    Result r = kOk;
    while (!r && !dst_->done) {
      // Each pass reads the records from the start again, because any of them may touch the next
      // band. The loop ends when the destination is marked done or a call fails.
      r = core::OpFileSeek(src_->opFile, 0);
      if (!r) r = vector::RasterizeRecords(ctx_, src_, dst_);
    }
    return r;
  }

  Page Pixels() {
    // 999 marks pixels that no band delivered. No index of a page of up to 8 bits can equal it, so
    // a gap between bands shows up in a comparison.
    Page page(static_cast<size_t>(dst_->height), std::vector<uint32_t>(static_cast<size_t>(dst_->width), 999));
    const bool planar = dst_->flags & engine::kHeaderPlanarBands;
    for (std::vector<uint8_t>& band : bands_) {
      raster::PlanarBandDesc pd;
      raster::PackedBandDesc kd;
      // Only the descriptor that matches the band layout is filled in; the lines below must choose
      // by the same flag.
      EXPECT_EQ(planar ? raster::InitPlanarBandDesc(band, &pd) : raster::InitPackedBandDesc(band, &kd), kOk);
      const int16_t y0 = planar ? pd.y0 : kd.y0;
      const int16_t y1 = planar ? pd.y1 : kd.y1;
      // y1 is the row after the band's last one, and rows are counted from the top of the page,
      // not of the band.
      for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < dst_->width; ++x) {
          const auto ux = static_cast<uint16_t>(x);
          const auto uy = static_cast<uint16_t>(y);
          page[y][x] = planar ? raster::GetPlanarBandPixel(pd, ux, uy) : raster::GetPackedBandPixel(kd, ux, uy);
        }
      }
    }
    return page;
  }

  // The headers use the tags of env_. TearDown frees them before the fixture's members are
  // destroyed, so the tags outlast both.
  testkit::FilterTestEnv env_;
  engine::DeclaredOp declared_[2] = {{MakeOpWord(GraphicalOp::BackgroundMode), 0}, {0, 0}};
  engine::ImageHeader* src_ = nullptr;
  engine::ImageHeader* dst_ = nullptr;
  vector::RasterizerContext* ctx_ = nullptr;
  std::vector<std::vector<uint8_t>> bands_;
};

}  // namespace krpls::testvector
