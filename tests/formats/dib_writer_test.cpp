// The DIB destination: file layout, depths, sizes and row placement.
#include "formats/metafile/dib_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>

#include "core/byte_cursor.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/metafile/wmf_records.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

// What a DIB metafile holds, decoded through the record module.
struct DibFile {
  wmf::MetaHeader header;
  // One entry for each record, the closing one included; sizes runs parallel to it, so sizes[5]
  // belongs to functions[5].
  std::vector<uint16_t> functions;
  std::vector<uint32_t> sizes;
  int16_t extentWidth = 0, extentHeight = 0;
  wmf::Record stretch;
  wmf::BitmapInfoHeader info;
  std::vector<engine::Rgb> table;
  size_t bitsOffset = 0;  // file offset of the bottom row
  Result result = kOk;
};

// Walks the records up to the end record. At the first error it returns what it has, with the code
// in result, so a caller has to check result before using the other fields. A file without an end
// record stops when GetRecord fails.
DibFile Decode(const Bytes& bytes) {
  DibFile f;
  core::ByteCursor in(bytes);
  if ((f.result = wmf::GetMetaHeader(in, &f.header)) != kOk) return f;
  for (;;) {
    // Kept from before the record is read, because bitsOffset is counted from the start of the
    // file.
    const size_t at = in.position();
    wmf::Record record;
    if ((f.result = wmf::GetRecord(in, &record)) != kOk) return f;
    f.functions.push_back(record.function);
    f.sizes.push_back(record.sizeWords);
    if (record.function == wmf::kSetWindowExt) {
      // Metafile records store their parameters in reverse order, so the height comes before the
      // width.
      f.extentHeight = wmf::ParamShort(record, 0);
      f.extentWidth = wmf::ParamShort(record, 1);
    }
    if (record.function == wmf::kStretchDib) {
      f.stretch = record;
      core::ByteCursor params(record.params);
      // The parameters in front of the bitmap header: the raster operation (4 bytes), the colour
      // usage (2) and eight coordinates of 2 bytes, 22 in all.
      params.Skip(22);
      if ((f.result = wmf::GetBitmapInfoHeader(params, &f.info)) != kOk) return f;
      // Below 24 bits the table is taken as full, 2, 16 or 256 entries; at 24 bits there is none,
      // and the pixels start right behind the header.
      const uint32_t colours = f.info.bitsPerPixel < 24 ? 1u << f.info.bitsPerPixel : 0;
      for (uint32_t i = 0; i < colours; ++i) {
        // Entries are stored blue, green, red and a spare byte, which is read and dropped. The
        // declarators are evaluated from left to right, so their order is the order of the bytes.
        const uint8_t b = params.U8(), g = params.U8(), r = params.U8();
        params.U8();
        f.table.push_back({r, g, b});
      }
      // The 6 bytes are the record's own head, a 4-byte size and a 2-byte function, which params
      // does not include.
      f.bitsOffset = at + 6 + params.position();
    }
    if (record.function == wmf::kEof) break;
  }
  return f;
}

// The pixels of the bitmap, top row first, as colours.
std::vector<engine::Rgb> Pixels(const Bytes& bytes, const DibFile& f) {
  std::vector<engine::Rgb> out;
  const uint32_t rowBytes = wmf::DibRowBytes(static_cast<uint32_t>(f.info.width), f.info.bitsPerPixel);
  // The bottom row comes first in the file, so counting y down gives the top row first, the order
  // in which Colours lists the source.
  for (int32_t y = f.info.height - 1; y >= 0; --y) {
    const uint8_t* row = bytes.data() + f.bitsOffset + size_t(y) * rowBytes;
    for (int32_t x = 0; x < f.info.width; ++x) {
      if (f.info.bitsPerPixel == 24) {
        out.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        continue;
      }
      const unsigned bits = f.info.bitsPerPixel;
      const unsigned bit = static_cast<unsigned>(x) * bits;
      // The leftmost pixel lies in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
      // shift 8 - 4 - 4 = 0, the low half. This holds for depths that divide 8.
      const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      out.push_back(f.table[v]);
    }
  }
  return out;
}

std::vector<engine::Rgb> Colours(const Image& image) {
  std::vector<engine::Rgb> out;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) out.push_back(image.ColorAt(x, y));
  }
  return out;
}

TEST(DibWriterTest, OneBitLayout) {
  FilterTestEnv env;
  const Image image = testkit::BilevelImage(100, 50, [](int32_t x, int32_t y) { return (x + y) % 3 == 0; });
  const Bytes bytes = testkit::WriteToBytes(env, "DIB", image);
  // The parts add up: header 18, window extent and origin 10 each, palette records 22, 8 and 6,
  // the bitmap record 876 and the end record 6.
  ASSERT_EQ(bytes.size(), 956u);
  const DibFile f = Decode(bytes);
  ASSERT_EQ(f.result, kOk);
  EXPECT_EQ(f.header.sizeWords, 478u);
  EXPECT_EQ(f.header.objects, 10);
  // The largest record is the bitmap: 6 + 22 + 40 for its head, parameters and bitmap header, 8
  // for two colours and 800 of pixels, 876 bytes or 438 words.
  EXPECT_EQ(f.header.maxRecordWords, 438u);
  const std::vector<uint16_t> functions = {wmf::kSetWindowExt, wmf::kSetWindowOrg, wmf::kCreatePalette,
                                           wmf::kSelectPalette, wmf::kRealizePalette, wmf::kStretchDib,
                                           wmf::kEof};
  EXPECT_EQ(f.functions, functions);
  EXPECT_EQ(f.sizes[2], 2u * 2 + 7);  // two entries and the extra zero one
  EXPECT_EQ(f.sizes[5], 438u);
  EXPECT_EQ(f.info.width, 100);
  EXPECT_EQ(f.info.height, 50);
  // 100 bits take 13 bytes, padded to 16, for 50 rows.
  EXPECT_EQ(f.info.imageBytes, 800u);
  // 300 pixels per inch: 300 / 0.0254 is 11811 when rounded.
  EXPECT_EQ(f.info.xPelsPerMetre, 11811);
  EXPECT_EQ(f.info.coloursUsed, 2u);
  // White is entry 0, black entry 1.
  ASSERT_EQ(f.table.size(), 2u);
  EXPECT_EQ(f.table[0], (engine::Rgb{255, 255, 255}));
  EXPECT_EQ(f.table[1], (engine::Rgb{0, 0, 0}));
  // The first row written is the top one, last in the file.
  EXPECT_EQ(f.bitsOffset + 49 * 16, bytes.size() - 6 - 16);
  EXPECT_EQ(Pixels(bytes, f), Colours(image));
}

TEST(DibWriterTest, DepthsAndPixels) {
  // A depth goes up to the next one a DIB can have, 1, 4, 8 or 24, and 24 is the most.
  EXPECT_EQ(DibDepthOf(1), 1);
  EXPECT_EQ(DibDepthOf(2), 4);
  EXPECT_EQ(DibDepthOf(5), 8);
  EXPECT_EQ(DibDepthOf(16), 24);
  EXPECT_EQ(DibDepthOf(32), 24);

  struct Case {
    uint8_t depth;
    int32_t width;
    const char* maxDepth;
    uint8_t fileDepth;
    // Expected false at 24 bits, which has no colour table, and also where DIBMAXDEP lowers the
    // depth.
    bool paletteRecords;
  };
  const Case cases[] = {
      {4, 13, nullptr, 4, true}, {8, 7, nullptr, 8, true}, {24, 5, nullptr, 24, false},
      {8, 9, "4", 4, false},     {2, 11, nullptr, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.depth) << " bits, width " << c.width);
    FilterTestEnv env;
    env.Set("DIBMAXDEP", c.maxDepth);
    Image image = testkit::MakeImage(c.width, 6, c.depth);
    // Values stay within the smaller of both depths: 16 for 8 bits held to 4, and 4 for a 2-bit
    // source that goes out at 4 bits.
    const uint32_t levels = c.depth == 24 ? 0 : 1u << std::min<uint8_t>(c.fileDepth, c.depth);
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < image.width; ++x) {
        image.Set(x, y, c.depth == 24 ? static_cast<uint32_t>(x * 0x300501 + y * 0x10203)
                                      : static_cast<uint32_t>((x + 2 * y) % levels));
      }
    }
    const Bytes bytes = testkit::WriteToBytes(env, "DIB", image);
    const DibFile f = Decode(bytes);
    ASSERT_EQ(f.result, kOk);
    EXPECT_EQ(f.info.bitsPerPixel, c.fileDepth);
    const bool hasPalette = std::find(f.functions.begin(), f.functions.end(), wmf::kCreatePalette) !=
                            f.functions.end();
    EXPECT_EQ(hasPalette, c.paletteRecords);
    EXPECT_EQ(f.header.sizeWords * 2, bytes.size());
    // With fewer bits than the source the colours need not survive, so that case checks the
    // structure alone.
    if (c.fileDepth >= c.depth) {
      EXPECT_EQ(Pixels(bytes, f), Colours(image));
    }
  }
}

TEST(DibWriterTest, RowsStopAtTheBitmapHeight) {
  FilterTestEnv env;
  testkit::HandExport exp(env, dibWriterDriver, "TST", "DIB");
  ASSERT_EQ(exp.Open(20, 4, 1), kOk);
  // A band wider than the bitmap (black past its width) would spill into the row
  // before; six rows for a bitmap of four would run into the colour table.
  std::vector<uint8_t> wide = {0, 0, 0, 0, 40, 0, 2, 0, 1, 0, 0, 0};
  // Each row is 40 pixels, 5 bytes padded to 6. The first 20 bits, two zero bytes and the high
  // half of 0x0F, fall inside the bitmap and are white; the bits after them are set.
  for (int row = 0; row < 2; ++row) wide.insert(wide.end(), {0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(exp.Push(engine::MakeOpWord(engine::GraphicalOp::PackedBand), wide), kOk);
  // Covers rows 2 to 5. Rows 4 and 5 are black and lie below the bitmap; as the bottom row comes
  // first in the file, they would land just in front of the pixels, on the colour table.
  ASSERT_EQ(exp.Rows(2, 4, [](int32_t, int32_t y) { return y >= 4; }), kOk);
  ASSERT_EQ(exp.Close(), kOk);
  const Bytes bytes = exp.bytes();
  const DibFile f = Decode(bytes);
  ASSERT_EQ(f.result, kOk);
  EXPECT_EQ(bytes.size(), f.header.sizeWords * 2);
  ASSERT_EQ(f.table.size(), 2u);
  EXPECT_EQ(f.table[0], (engine::Rgb{255, 255, 255}));
  for (const engine::Rgb& c : Pixels(bytes, f)) EXPECT_EQ(c, (engine::Rgb{255, 255, 255}));
}

TEST(DibWriterTest, RequestedSizeAndNaturalBitmap) {
  struct Case {
    const char* cproc;
    int32_t bitmapWidth;
  };
  for (const Case c : {Case{nullptr, 300}, Case{"HALF", 600}}) {
    SCOPED_TRACE(c.cproc ? c.cproc : "no screening");
    FilterTestEnv env;
    env.Set("DIBW", "2");
    env.Set("TSTDIBCPROC", c.cproc);
    testkit::HandExport exp(env, dibWriterDriver, "TST", "DIB");
    engine::ImageHeader* dst = exp.dst();
    // The export has already sized the destination from DIBW: 2 inches at 300 dpi.
    exp.src()->width = 300;
    exp.src()->height = 100;
    dst->width = 600;
    dst->height = 200;
    dst->bitsPerPixel = 1;
    exp.src()->bitsPerPixel = 1;
    // The driver is opened directly, not through exp.Open, because the test needs a source and a
    // destination of different sizes.
    ASSERT_EQ(dibWriterDriver.open(exp.src(), dst, nullptr), kOk);
    ASSERT_EQ(CloseDibWriter(dst), kOk);
    const Bytes bytes = exp.bytes();
    const DibFile f = Decode(bytes);
    ASSERT_EQ(f.result, kOk);
    EXPECT_EQ(f.extentWidth, 600);
    EXPECT_EQ(f.extentHeight, 200);
    // Without screening the bitmap keeps the source's 300 pixels and the record stretches it to
    // 600. With HALF the pixels come at the final size, so the source width in the record is 600
    // too.
    EXPECT_EQ(f.info.width, c.bitmapWidth);
    EXPECT_EQ(wmf::ParamShort(f.stretch, 4), c.bitmapWidth);  // source width
    EXPECT_EQ(wmf::ParamShort(f.stretch, 8), 600);  // destination width
    const char* kept = core::GetTag(env.tags(), "DIBW");
    // The setting has to come out of the export as the user gave it.
    EXPECT_STREQ(kept, "2");
  }
}

}  // namespace
}  // namespace krpls::formats
