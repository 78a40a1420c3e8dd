/*
 * Tests the workers that convert raster bands between palettes, depths and layouts, and the row
 * buffers used for such work. A typical test builds source and destination headers, makes a band
 * item from an image, and passes both with a converter and a sink to a worker. The worker hands
 * its output bands to the sink, which paints them into an image and records geometry, header and
 * bytes for the checks. The test still owns the source band afterwards and frees it, and the
 * fixture compares allocated bytes at start and end, so a leaked block fails the test.
 */
#include "raster/snap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "raster/color_match.h"
#include "raster/row_buffers.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using engine::Rgb;

// A picture of pixel values, row by row.
struct Image {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;

  Image(uint16_t w, uint16_t h, uint32_t fill = 0)
      : width(w), height(h), pixels(size_t{w} * h, fill) {}
  uint32_t& At(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// A writable view into the item itself, valid only while the item lives.
std::span<uint8_t> Payload(void* item) {
  return {static_cast<uint8_t*>(item), core::OpFileItemLength(item)};
}

// A band item holding rows [firstRow, firstRow + rows) of the image.
void* MakeBand(bool planar, unsigned depth, const Image& image, uint16_t firstRow, uint16_t rows) {
  size_t bytes = 0;
  const auto planes = static_cast<uint16_t>(depth);
  EXPECT_EQ(planar ? PlanarBandPayloadBytes(image.width, rows, planes, &bytes)
                   : PackedBandPayloadBytes(image.width, rows, depth, &bytes),
            kOk);
  void* item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
  const auto y0 = static_cast<int16_t>(firstRow);
  if (planar) {
    EXPECT_EQ(WritePlanarBandHeader({0, y0, image.width, rows, planes, 0}, Payload(item)), kOk);
    PlanarBandDesc d{};
    EXPECT_EQ(InitPlanarBandDesc(Payload(item), &d), kOk);
    for (uint16_t y = firstRow; y < firstRow + rows; ++y) {
      for (uint16_t x = 0; x < image.width; ++x) {
        EXPECT_EQ(SetPlanarBandPixel(d, x, y, image.At(x, y)), kOk);
      }
    }
  } else {
    EXPECT_EQ(WritePackedBandHeader({0, y0, image.width, rows, static_cast<uint8_t>(depth)},
                                    Payload(item)),
              kOk);
    PackedBandDesc d{};
    EXPECT_EQ(InitPackedBandDesc(Payload(item), &d), kOk);
    for (uint16_t y = firstRow; y < firstRow + rows; ++y) {
      for (uint16_t x = 0; x < image.width; ++x) {
        EXPECT_EQ(SetPackedBandPixel(d, x, y, image.At(x, y)), kOk);
      }
    }
  }
  return item;
}

// A header of the given depth and layout, with a palette when colours are given (entries
// not given repeat the first).
struct Header {
  std::vector<uint8_t> palette;
  ImageHeader header{};

  // header.palette points into this object's own vector, so a copy would refer to another object's
  // storage.
  Header(const Header&) = delete;
  Header(bool planar, uint8_t bits, std::vector<Rgb> colours = {}) {
    header.flags = static_cast<uint16_t>(
        engine::kHeaderRaster | (planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands));
    header.bitsPerPixel = bits;
    if (colours.empty()) return;
    // Brings the palette to exactly 2^bits entries: two colours at 8 bits are followed by 254
    // repeats of the first, and sixteen colours at 1 bit are cut to two.
    colours.resize(size_t{1} << bits, colours.front());
    for (Rgb c : colours) palette.insert(palette.end(), {c.red, c.green, c.blue});
    header.paletteFlags = engine::kPalettePresent;
    // Taken after the last insert, since a growing vector moves its data.
    header.palette = palette.data();
  }
};

// The processor's share, with a run list for rows of up to n pixels.
struct Converter {
  std::vector<uint16_t> lengths;
  std::vector<int32_t> values;
  RunList runs;
  ColorConverter converter;

  // runs views the two vectors and converter.runs points at runs, so a copy would work in this
  // object's arrays.
  Converter(const Converter&) = delete;
  // n is the length of both arrays. A row that starts with an empty run can need one more run than
  // it has pixels, so the tests with very wide rows pass the width plus one.
  explicit Converter(size_t n = 64) : lengths(n), values(n) {
    runs.lengths = lengths;
    runs.values = values;
    converter.runs = &runs;
  }
};

struct BandRecord {
  uint16_t op;
  int16_t firstRow;
  uint16_t rows;
  uint16_t depth;
  size_t payloadBytes;
};

// The sink: paints every band into an image and records its geometry and header copy.
struct Collector {
  // Starts filled with 0xDEAD, so a pixel that no band delivered stands out.
  Image image;
  std::vector<BandRecord> bands;
  std::vector<ImageHeader> headers;
  // Addresses for comparison only, to tell whether the source band itself was passed on; the item
  // behind one may be gone by then.
  std::vector<void*> seen;
  // Copies, because a band need not outlive the sink call.
  std::vector<std::vector<uint8_t>> payloads;
  Result answer = kOk;
  // When not 0, this many allocations fail once the first band has arrived, which puts the failure
  // in the middle of a worker's run.
  int failAllocationsAfterFirst = 0;

  Collector(uint16_t w, uint16_t h) : image(w, h, 0xDEAD) {}

  // A BandSink pairs a function with a context pointer, so this is static and finds its collector
  // through context. It copies header and payload before decoding, takes the layout from the
  // item's operator, and uses the band's own header for rows and width, so a wrong split or depth
  // is recorded as it came.
  static Result Pass(void* context, void** band, ImageHeader* header) {
    auto* self = static_cast<Collector*>(context);
    self->headers.push_back(*header);
    self->seen.push_back(*band);
    std::span<uint8_t> payload = Payload(*band);
    self->payloads.emplace_back(payload.begin(), payload.end());
    const uint16_t op = core::OpFileItemOperator(*band);
    BandRecord record{op, 0, 0, 0, payload.size()};
    if (op == core::kOpPlanarBand) {
      PlanarBandHeader h;
      PlanarBandDesc d{};
      EXPECT_EQ(ReadPlanarBandHeader(payload, &h), kOk);
      EXPECT_EQ(InitPlanarBandDesc(payload, &d), kOk);
      record = {op, h.firstRow, h.rows, h.planes, payload.size()};
      for (uint16_t y = 0; y < h.rows; ++y) {
        for (uint16_t x = 0; x < h.width; ++x) {
          const auto row = static_cast<uint16_t>(h.firstRow + y);
          // A band may reach outside the image; those pixels are skipped, while its record is
          // still kept.
          if (row < self->image.height && x < self->image.width) {
            self->image.At(x, row) = GetPlanarBandPixel(d, x, row);
          }
        }
      }
    } else {
      PackedBandHeader h;
      PackedBandDesc d{};
      EXPECT_EQ(ReadPackedBandHeader(payload, &h), kOk);
      EXPECT_EQ(InitPackedBandDesc(payload, &d), kOk);
      record = {op, h.firstRow, h.rows, h.bitsPerPixel, payload.size()};
      for (uint16_t y = 0; y < h.rows; ++y) {
        for (uint16_t x = 0; x < h.width; ++x) {
          const auto row = static_cast<uint16_t>(h.firstRow + y);
          if (row < self->image.height && x < self->image.width) {
            self->image.At(x, row) = GetPackedBandPixel(d, x, row);
          }
        }
      }
    }
    self->bands.push_back(record);
    if (self->bands.size() == 1 && self->failAllocationsAfterFirst) {
      core::MemFailNextAllocations(self->failAllocationsAfterFirst);
    }
    return self->answer;
  }
  // The sink holds this object's address, so the collector must outlive the worker call.
  BandSink Sink() { return {&Collector::Pass, this}; }
  std::vector<uint16_t> Rows() const {
    std::vector<uint16_t> rows;
    for (const BandRecord& b : bands) rows.push_back(b.rows);
    return rows;
  }
};

// Every MemAlloc block a test makes is gone at its end.
class SnapTest : public ::testing::Test {
 protected:
  void SetUp() override { allocated_ = core::MemAllocatedBytes(); }
  void TearDown() override {
    // A test that ended early may have left failures armed, and they must not reach the next one.
    core::MemFailNextAllocations(0);
    EXPECT_EQ(core::MemAllocatedBytes(), allocated_);
  }

 private:
  uint32_t allocated_ = 0;
};

// Repeat(1, 8, {2}) stands for eight bands of one row and a last one of two.
std::vector<uint16_t> Repeat(uint16_t value, size_t count, std::vector<uint16_t> tail = {}) {
  std::vector<uint16_t> rows(count, value);
  rows.insert(rows.end(), tail.begin(), tail.end());
  return rows;
}

// --- Expansion to direct colour ---

constexpr Rgb kRed{255, 0, 0};

TEST_F(SnapTest, ExpansionEncodesForTheDestinationLayout) {
  struct Case {
    const char* label;
    ColorWorkerFn worker;
    bool srcPlanar;
    uint8_t srcBits;
    std::vector<Rgb> srcPalette;  // empty: direct colour
    // The depth the source band is stored in, which can exceed srcBits: packed 15-bit pixels lie
    // in 16 bits and packed 24-bit ones in 32.
    unsigned bandDepth;
    bool dstPlanar;
    uint8_t dstBits;
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
    uint16_t outDepth;
  };
  const std::vector<Rgb> palette{{0, 0, 0}, {1, 2, 3}, kRed, {8, 8, 8}};
  // Packed pixels have red in the highest bits, planar ones in the lowest, so 24-bit red is
  // 0xFF0000 or 0x0000FF. At 16 bits a channel keeps its top five: {8, 8, 8} gives 1 for each, (1
  // << 10) + (1 << 5) + 1 = 0x0421. In the other direction the 31 in 0x7C00 widens to 255.
  const Case cases[] = {
      {"palette red, packed 24",
       ExpandBandToRgbPlanarToPacked,
       true,
       8,
       palette,
       8,
       false,
       24,
       {2, 2, 1},
       {0xFF0000, 0xFF0000, 0x010203},
       32},
      {"palette red, planar 24",
       ExpandBandToRgbPackedToPlanar,
       false,
       8,
       palette,
       8,
       true,
       24,
       {2, 1},
       {0x0000FF, 0x030201},
       24},
      {"palette red, packed 16",
       ExpandBandToRgbPackedToPacked,
       false,
       8,
       palette,
       8,
       false,
       16,
       {2, 3},
       {0x7C00, 0x0421},
       16},
      {"index beyond the palette takes entry 0",
       ExpandBandToRgbPlanarToPacked,
       true,
       2,
       palette,
       4,
       false,
       24,
       {9, 1},
       {0x000000, 0x010203},
       32},
      {"direct 24 to packed 16",
       ExpandBandToRgbPackedToPacked,
       false,
       24,
       {},
       32,
       false,
       16,
       {0xFF0000, 0x00FF00, 0x0000FF},
       {0x7C00, 0x03E0, 0x001F},
       16},
      {"direct 15 packed to planar 24",
       ExpandBandToRgbPackedToPlanar,
       false,
       15,
       {},
       16,
       true,
       24,
       {0x7C00, 0x001F},
       {0x0000FF, 0xFF0000},
       24},
      {"direct planar 24 to packed 24",
       ExpandBandToRgbPlanarToPacked,
       true,
       24,
       {},
       24,
       false,
       24,
       {0x0000FF, 0x030201},
       {0xFF0000, 0x010203},
       32},
      {"direct packed 24 to planar 15",
       ExpandBandToRgbPackedToPlanar,
       false,
       24,
       {},
       32,
       true,
       15,
       {0xFF0000, 0x0000FF},
       {0x001F, 0x7C00},
       15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src(c.srcPlanar, c.srcBits, c.srcPalette);
    Header dst(c.dstPlanar, c.dstBits);
    Image image(static_cast<uint16_t>(c.in.size()), 2);
    for (uint32_t x = 0; x < image.width; ++x) image.At(x, 0) = image.At(x, 1) = c.in[x];
    void* band = MakeBand(c.srcPlanar, c.bandDepth, image, 0, 2);
    Converter conv;
    Collector out(image.width, 2);
    ASSERT_EQ(c.worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
    ASSERT_FALSE(out.bands.empty());
    EXPECT_EQ(out.bands[0].op, c.dstPlanar ? core::kOpPlanarBand : core::kOpPackedBand);
    EXPECT_EQ(out.bands[0].depth, c.outDepth);
    // Header puts flags into the source and destination headers, yet the copy passed with a band
    // must have them cleared.
    EXPECT_EQ(out.headers[0].flags, 0);
    for (uint32_t x = 0; x < image.width; ++x) {
      EXPECT_EQ(out.image.At(x, 0), c.out[x]) << "pixel " << x;
      EXPECT_EQ(out.image.At(x, 1), c.out[x]) << "pixel " << x;
    }
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

TEST_F(SnapTest, PaletteRedIsStoredAsBlueGreenRedPad) {
  Header src(true, 8, {{0, 0, 0}, kRed});
  Header dst(false, 24);
  Image image(1, 1, 1);
  void* band = MakeBand(true, 8, image, 0, 1);
  Converter conv;
  Collector out(1, 1);
  ASSERT_EQ(
      ExpandBandToRgbPlanarToPacked(&band, src.header, dst.header, conv.converter, out.Sink()),
      kOk);
  ASSERT_EQ(out.payloads.size(), 1u);
  const std::vector<uint8_t>& bytes = out.payloads[0];
  ASSERT_GE(bytes.size(), kBandHeaderBytes + 4);
  // Compared as raw bytes, which pins the order in memory independently of the pixel accessors
  // used elsewhere.
  EXPECT_EQ(
      std::vector<uint8_t>(bytes.begin() + kBandHeaderBytes, bytes.begin() + kBandHeaderBytes + 4),
      (std::vector<uint8_t>{0, 0, 255, 0}));
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

TEST_F(SnapTest, SameLayoutExpansionPassesOnlyUnchangedDirectColour) {
  // A curve that turns each red level into 0, so an adjustment that was applied shows as lost red.
  uint8_t zeroRed[256] = {};
  ColorAdjustment curves;
  curves.adjustWord = 1;
  curves.curves[0] = zeroRed;
  struct Case {
    const char* label;
    ColorWorkerFn worker;
    bool planar;
    uint8_t srcBits;
    bool paletted;
    int16_t brightness;
    const ColorAdjustment* adjust;
    // Whether the sink must get the source item itself instead of a new band.
    bool passed;
    uint32_t outPixel;
  };
  // Pure red is still 0xFF0000 with brightness 10, so there only the new item shows that the
  // pixels were processed. In the paletted case 8 bits leave 8 / 3 = 2 bits a channel: red 255
  // becomes 3, placed at bit 4, which is 0x30.
  const Case cases[] = {
      {"packed 24 unadjusted", ExpandBandToRgbPackedToPacked, false, 24, false, 0, nullptr, true,
       0xFF0000},
      {"planar 24 unadjusted", ExpandBandToRgbPlanarToPlanar, true, 24, false, 0, nullptr, true,
       0xFF0000},
      {"packed 24 with brightness", ExpandBandToRgbPackedToPacked, false, 24, false, 10, nullptr,
       false, 0xFF0000},
      {"packed 24 adjusted", ExpandBandToRgbPackedToPacked, false, 24, false, 0, &curves, false,
       0x000000},
      // Indices of a paletted source are no direct colours.
      {"paletted 8 to direct 8", ExpandBandToRgbPackedToPacked, false, 8, true, 0, nullptr, false,
       0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src(c.planar, c.srcBits,
               c.paletted ? std::vector<Rgb>{{0, 0, 0}, kRed} : std::vector<Rgb>{});
    Header dst(c.planar, c.srcBits);
    Image image(3, 2, c.paletted ? 1 : 0xFF0000);
    const unsigned depth = c.planar ? c.srcBits : StorageBits(c.srcBits);
    void* band = MakeBand(c.planar, depth, image, 0, 2);
    // Byte 8 of a packed band header is the depth. For the 24-bit cases MakeBand has laid the
    // pixels out in 32 bits, and from here on the header says 24.
    if (!c.planar) Payload(band)[8] = c.srcBits;  // packed 24 as readers write it
    // Taken after the depth byte is set, since a passed band must match in its header too.
    const std::vector<uint8_t> before(Payload(band).begin(), Payload(band).end());
    Converter conv;
    conv.converter.brightness = c.brightness;
    conv.converter.adjust = c.adjust;
    Collector out(3, 2);
    ASSERT_EQ(c.worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
    EXPECT_EQ(out.image.At(2, 1), c.outPixel);
    ASSERT_FALSE(out.bands.empty());
    EXPECT_EQ(out.headers[0].flags, 0);
    if (c.passed) {
      ASSERT_EQ(out.bands.size(), 1u);
      EXPECT_EQ(out.seen[0], band);
      EXPECT_EQ(out.payloads[0], before);
    } else {
      EXPECT_NE(out.seen[0], band);
      if (!c.planar) {
        EXPECT_EQ(out.bands[0].depth, c.srcBits <= 16 ? 16 : 32);
      }
    }
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

// --- Band splitting ---

TEST_F(SnapTest, OutputBandsFollowTheSplitRules) {
  struct Case {
    const char* label;
    ColorWorkerFn worker;
    bool srcPlanar;
    uint8_t srcBits;
    uint8_t dstBits;
    bool dstPlanar;
    uint16_t rows;
    std::vector<uint16_t> expect;
    uint16_t outDepth;
  };
  // Wider output tends to be cut into bands of fewer rows. From 4 to 8 bits 10 rows go out as 5
  // and 5; from 8 bits to packed 24, stored in 32, the growth is fourfold and 12 rows make bands
  // of 3. A remainder goes last: 7 rows from 2 to 4 bits come as 3, 3 and 1. The rows listed for a
  // case add up to its input rows.
  const Case cases[] = {
      {"snap 8 planar to 4 packed", SnapBandPlanarToPacked, true, 8, 4, false, 10, {10}, 4},
      {"snap 1 planar to 8 planar", SnapBandPlanarToPlanar, true, 1, 8, true, 10, Repeat(1, 8, {2}),
       8},
      {"snap 1 planar to 8 packed, 3 rows", SnapBandPlanarToPacked, true, 1, 8, false, 3, {3}, 8},
      {"snap 4 packed to 8 packed", SnapBandPackedToPacked, false, 4, 8, false, 10, {5, 5}, 8},
      {"snap 3 packed to 6 packed (ladder 4 to 8)",
       SnapBandPackedToPacked,
       false,
       3,
       6,
       false,
       5,
       {2, 2, 1},
       8},
      {"snap 2 packed to 4 planar", SnapBandPackedToPlanar, false, 2, 4, true, 7, {3, 3, 1}, 4},
      {"expand 4 planar to 24 planar", ExpandBandToRgbPlanarToPlanar, true, 4, 24, true, 10,
       Repeat(1, 10), 24},
      {"expand 5 planar to 24 planar, 12 rows", ExpandBandToRgbPlanarToPlanar, true, 5, 24, true,
       12, Repeat(2, 6), 24},
      {"expand 4 planar to 24 planar, 3 rows", ExpandBandToRgbPlanarToPlanar, true, 4, 24, true, 3,
       Repeat(1, 3), 24},
      {"expand 8 packed to 16 packed, 7 rows", ExpandBandToRgbPackedToPacked, false, 8, 16, false,
       7, Repeat(1, 7), 16},
      {"expand 8 packed to 24 packed, 12 rows", ExpandBandToRgbPackedToPacked, false, 8, 24, false,
       12, Repeat(3, 4), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Rgb> colours(size_t{1} << c.srcBits);
    // Red equals the index, so after expansion the pixel value still tells which index it came
    // from.
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = {static_cast<uint8_t>(i), 0, 0};
    Header src(c.srcPlanar, c.srcBits, colours);
    Header dst(c.dstPlanar, c.dstBits);
    Image image(5, c.rows);
    for (uint32_t y = 0; y < c.rows; ++y) {
      for (uint32_t x = 0; x < 5; ++x) image.At(x, y) = (x + 2 * y) % (1u << c.srcBits);
    }
    // A start other than 0 shows that output bands carry on the source's row numbers.
    const uint16_t firstRow = 7;
    // MakeBand reads absolute rows, so the picture is moved down by seven.
    Image placed(5, static_cast<uint16_t>(firstRow + c.rows));
    for (uint32_t y = 0; y < c.rows; ++y) {
      for (uint32_t x = 0; x < 5; ++x) placed.At(x, firstRow + y) = image.At(x, y);
    }
    void* band = MakeBand(c.srcPlanar, c.srcBits, placed, firstRow, c.rows);
    Converter conv;
    Collector out(5, placed.height);
    ASSERT_EQ(c.worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
    EXPECT_EQ(out.Rows(), c.expect);
    int16_t next = firstRow;
    for (const BandRecord& b : out.bands) {
      EXPECT_EQ(b.firstRow, next);
      EXPECT_EQ(b.depth, c.outDepth);
      next = static_cast<int16_t>(next + b.rows);
    }
    // Without an index map SNAP keeps the indices (at the output depth); expansion makes
    // red = index, lowest in planar pixels and highest in packed ones.
    const bool expands = c.dstBits >= 15;
    // Bits per channel: 16 / 3 = 5, 24 / 3 = 8.
    const unsigned a = std::min(8, c.dstBits / 3);
    for (uint32_t y = 0; y < c.rows; ++y) {
      for (uint32_t x = 0; x < 5; ++x) {
        uint32_t want = image.At(x, y);
        // At a smaller depth only the low bits remain: index 22 at x 4, y 9 becomes 6 in 4 bits.
        if (!expands) want &= (1u << c.outDepth) - 1;
        // The index, now the red level, is cut to the channel's width and placed. Index 16 to
        // packed 16 gives 16 >> 3 = 2, then 2 << 10 = 0x0800; in planar pixels red stays at bit 0.
        if (expands) want = (want >> (8 - a)) << (c.dstPlanar ? 0 : 2 * a);
        ASSERT_EQ(out.image.At(x, firstRow + y), want) << "x " << x << " y " << y;
      }
    }
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

TEST_F(SnapTest, BandsTooLargeForOneItemAreCutFurther) {
  // 2-byte input rows become 48-byte planar rows: the rule's three bands of 10,000 rows
  // would not fit an item.
  Header src(false, 8, {{0, 0, 0}, kRed});
  Header dst(true, 24);
  const uint16_t rows = 30000;
  Image image(1, rows);
  for (uint32_t y = 0; y < rows; ++y) image.At(0, y) = y % 2;
  void* band = MakeBand(false, 8, image, 0, rows);
  Converter conv;
  Collector out(1, rows);
  ASSERT_EQ(
      ExpandBandToRgbPackedToPlanar(&band, src.header, dst.header, conv.converter, out.Sink()),
      kOk);
  uint32_t next = 0;
  // The bands must still join up: each begins where the one before ended, and together they cover
  // all 30,000 rows.
  for (const BandRecord& b : out.bands) {
    EXPECT_EQ(static_cast<uint16_t>(b.firstRow), next);
    EXPECT_LE(b.payloadBytes, kMaxBandPayloadBytes);
    next += b.rows;
  }
  EXPECT_EQ(next, rows);
  EXPECT_GT(out.bands.size(), 3u);
  // An odd step alternates between even and odd rows, so both colours are sampled.
  for (uint32_t y = 0; y < rows; y += 997) {
    ASSERT_EQ(out.image.At(0, y), y % 2 ? 0xFFu : 0u) << y;
  }
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

// --- SNAP colour choice ---

const std::vector<Rgb> kSourceColours{
    {0, 0, 0},      {255, 255, 255}, {200, 10, 10},  {10, 200, 10}, {10, 10, 200}, {128, 128, 128},
    {250, 240, 10}, {60, 30, 90},    {90, 200, 220}, {5, 5, 5},     {140, 70, 0},  {255, 0, 255},
    {30, 30, 30},   {220, 220, 200}, {0, 128, 128},  {180, 0, 60}};
const std::vector<Rgb> kDestColours{{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                    {0, 0, 255}, {128, 128, 128}, {255, 255, 0}, {0, 255, 255}};

TEST_F(SnapTest, PalettedSnapPicksWhatTheNearestSearchPicks) {
  struct Case {
    const char* label;
    ColorWorkerFn worker;
    bool srcPlanar;
    bool dstPlanar;
  };
  const Case cases[] = {
      {"planar to packed", SnapBandPlanarToPacked, true, false},
      {"packed to planar", SnapBandPackedToPlanar, false, true},
      {"planar to planar", SnapBandPlanarToPlanar, true, true},
      {"packed to packed", SnapBandPackedToPacked, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src(c.srcPlanar, 4, kSourceColours);
    Header dst(c.dstPlanar, 3, kDestColours);
    IndexMap map;
    ASSERT_EQ(BuildPaletteIndexMap(src.header, dst.header, false, map), kOk);
    ASSERT_EQ(map.count, 16u);
    Image image(16, 1);
    // Pixel i holds index i, so one row goes through each of the 16 map entries.
    std::iota(image.pixels.begin(), image.pixels.end(), 0u);
    void* band = MakeBand(c.srcPlanar, 4, image, 0, 1);
    Converter conv;
    conv.converter.indexMap = &map;
    Collector out(16, 1);
    ASSERT_EQ(c.worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
    for (uint32_t i = 0; i < 16; ++i) {
      // The expected index comes from a direct search for each colour, so map and worker are
      // checked together and no index is written out here.
      EXPECT_EQ(out.image.At(i, 0), FindNearestPaletteIndex(kSourceColours[i], dst.header))
          << "entry " << i;
    }
    // The map is the test's to free; TearDown would count it as a leak.
    FreeIndexMap(map);
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

// The widest row a band holds, alternating from a white first pixel: 65,536 runs, the
// first of length 0. Every pixel comes out, the last one too.
TEST_F(SnapTest, TheWidestAlternatingRowKeepsEveryPixel) {
  constexpr uint16_t kWidest = 0xFFFF;
  const std::pair<const char*, ColorWorkerFn> workers[] = {
      {"planar to packed", SnapBandPlanarToPacked},
      {"packed to planar", SnapBandPackedToPlanar},
      {"planar to planar", SnapBandPlanarToPlanar},
      {"packed to packed", SnapBandPackedToPacked},
  };
  for (const auto& [label, worker] : workers) {
    SCOPED_TRACE(label);
    const bool srcPlanar = worker == SnapBandPlanarToPacked || worker == SnapBandPlanarToPlanar;
    const bool dstPlanar = worker == SnapBandPackedToPlanar || worker == SnapBandPlanarToPlanar;
    Header src(srcPlanar, 1, {{0, 0, 0}, {255, 255, 255}});
    // White, the last pixel, maps to a non-zero index: a lost pixel shows.
    Header dst(dstPlanar, 2, {{0, 0, 0}, {90, 90, 90}, {170, 170, 170}, {255, 255, 255}});
    IndexMap map;
    ASSERT_EQ(BuildPaletteIndexMap(src.header, dst.header, false, map), kOk);
    Image image(kWidest, 1);
    // 65,535 is odd, so the last pixel, x = 65,534, is white like the first.
    for (uint32_t x = 0; x < kWidest; ++x) image.At(x, 0) = (x + 1) & 1;
    void* band = MakeBand(srcPlanar, 1, image, 0, 1);
    // One entry above the width, for the empty run in front of the first white pixel.
    Converter conv(size_t{kWidest} + 1);
    conv.converter.indexMap = &map;
    Collector out(kWidest, 1);
    ASSERT_EQ(worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
    uint32_t wrong = 0;
    // Black stays 0 and white becomes 3, the place of white in the destination palette. Counting
    // keeps a failure to one message.
    for (uint32_t x = 0; x < kWidest; ++x) wrong += out.image.At(x, 0) != (x % 2 ? 0u : 3u);
    EXPECT_EQ(wrong, 0u) << "last pixel " << out.image.At(kWidest - 1, 0);
    FreeIndexMap(map);
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

// Packed to packed indices go through a table, the other layouts as runs: both must
// give the same bytes, padding included, with and without a map (one shorter than the
// source's indices, whose missing entries give 0).
TEST_F(SnapTest, PackedIndexTableMatchesTheRunPath) {
  const unsigned depths[] = {1, 2, 4, 8};
  for (unsigned srcBits : depths) {
    for (unsigned dstBits : depths) {
      for (bool mapped : {false, true}) {
        SCOPED_TRACE(std::to_string(srcBits) + " to " + std::to_string(dstBits) +
                     (mapped ? " mapped" : " unmapped"));
        Header src(false, static_cast<uint8_t>(srcBits), kSourceColours);
        Header dst(false, static_cast<uint8_t>(dstBits), kDestColours);
        const uint32_t values = 1u << srcBits;
        // From 2 bits up the last index has no entry, leaving 15 of 16 at 4 bits; at 1 bit the map
        // is complete.
        std::vector<uint16_t> entries(values > 2 ? values - 1 : values);
        for (size_t i = 0; i < entries.size(); ++i) {
          // Entries can exceed the output depth, 17 for index 2 against a 4-bit output, and both
          // paths must treat them alike.
          entries[i] = static_cast<uint16_t>((i * 7 + 3) % 256);
        }
        // Views the vector's storage, so this map must not go to FreeIndexMap.
        IndexMap map{entries.data(), static_cast<uint32_t>(entries.size())};
        // Below 8 bits 13 pixels fill no whole number of bytes, so rows end in padding.
        Image image(13, 3);
        for (size_t i = 0; i < image.pixels.size(); ++i) {
          image.pixels[i] = static_cast<uint32_t>((i / 2 * 5 + i % 3) % values);
        }
        Collector viaRuns(13, 3);
        Collector viaTable(13, 3);
        for (bool planar : {true, false}) {
          void* band = MakeBand(planar, srcBits, image, 0, 3);
          Converter conv;
          if (mapped) conv.converter.indexMap = &map;
          src.header.flags =
              static_cast<uint16_t>(engine::kHeaderRaster | (planar ? engine::kHeaderPlanarBands
                                                                    : engine::kHeaderPackedBands));
          ColorWorkerFn worker = planar ? SnapBandPlanarToPacked : SnapBandPackedToPacked;
          Collector& out = planar ? viaRuns : viaTable;
          ASSERT_EQ(worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
          EXPECT_EQ(core::OpFileFreeItem(band), kOk);
        }
        // Payloads also hold headers and padding, which a comparison of pixels alone would not
        // see.
        EXPECT_EQ(viaTable.payloads, viaRuns.payloads);
        EXPECT_EQ(viaTable.image.pixels, viaRuns.image.pixels);
      }
    }
  }
}

TEST_F(SnapTest, DirectColourSnapUsesTheColourLookUp) {
  Header dst(false, 3, kDestColours);
  uint8_t* inverse = nullptr;
  ASSERT_EQ(BuildInverseColorMap(dst.header, nullptr, &inverse), kOk);
  uint8_t* greyMap = nullptr;
  uint8_t greyMode = 0;
  ASSERT_EQ(BuildGrayIndexMap(dst.header, &greyMap, &greyMode), kOk);
  uint8_t zeroRed[256] = {};
  ColorAdjustment noRed;
  noRed.adjustWord = 1;
  noRed.curves[0] = zeroRed;

  // Weights in percent with the fraction dropped: {200, 10, 10} gives (6000 + 590 + 110) / 100 =
  // 67.
  const auto grey = [](Rgb c) {
    return static_cast<uint8_t>((30 * c.red + 59 * c.green + 11 * c.blue) / 100);
  };
  struct Case {
    const char* label;
    uint8_t colourMode;
    const uint8_t* table;
    const ColorAdjustment* adjust;
    // The expected index, worked out from the source colour by the look-up the case calls for.
    std::function<uint32_t(Rgb)> expect;
  };
  // Colour and grey mode are both tried with and without a table: when colourTable is null the
  // worker must fall back to the nearest search, on {g, g, g} in grey mode. The last case drops
  // red before the look-up, which fixes the order of adjusting and searching.
  const Case cases[] = {
      {"inverse colour map", kColourModeColour, inverse, nullptr,
       [&](Rgb c) {
         return LookupInverseColor(inverse, {c.red, c.green, c.blue});
       }},
      {"grey map by grey level", kColourModeGrey, greyMap, nullptr,
       [&](Rgb c) { return greyMap[grey(c)]; }},
      {"no table: nearest search", kColourModeColour, nullptr, nullptr,
       [&](Rgb c) { return FindNearestPaletteIndex(c, dst.header); }},
      {"no table, grey mode", kColourModeGrey, nullptr, nullptr,
       [&](Rgb c) {
         const uint8_t g = grey(c);
         return FindNearestPaletteIndex({g, g, g}, dst.header);
       }},
      {"adjusted before the look-up", kColourModeColour, inverse, &noRed,
       [&](Rgb c) {
         return LookupInverseColor(inverse, {0, c.green, c.blue});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool planar : {false, true}) {
      SCOPED_TRACE(planar ? "planar source" : "packed source");
      Header src(planar, 24);
      Image image(static_cast<uint16_t>(kSourceColours.size()), 1);
      for (size_t i = 0; i < kSourceColours.size(); ++i) {
        const Rgb s = kSourceColours[i];
        // The two layouts order the channels differently, so each needs its own encoding of the
        // same colour.
        image.pixels[i] = planar ? MakePlanarDirectPixel(24, {s.red, s.green, s.blue})
                                 : MakePackedDirectPixel(24, {s.red, s.green, s.blue});
      }
      void* band = MakeBand(planar, planar ? 24 : 32, image, 0, 1);
      Converter conv;
      conv.converter.colourMode = c.colourMode;
      conv.converter.colourTable = c.table;
      conv.converter.adjust = c.adjust;
      Collector out(image.width, 1);
      ColorWorkerFn worker = planar ? SnapBandPlanarToPacked : SnapBandPackedToPacked;
      ASSERT_EQ(worker(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
      for (size_t i = 0; i < kSourceColours.size(); ++i) {
        EXPECT_EQ(out.image.At(static_cast<uint32_t>(i), 0), c.expect(kSourceColours[i]))
            << "colour " << i;
      }
      EXPECT_EQ(core::OpFileFreeItem(band), kOk);
    }
  }
  EXPECT_EQ(core::MemFree(inverse), kOk);
  EXPECT_EQ(core::MemFree(greyMap), kOk);
}

TEST_F(SnapTest, ReducedChannelsAreScaledToEightBits) {
  // A 15-bit source: 31 becomes 255 before the search, not 248.
  Header src(false, 15);
  // The palette holds both possible results: 31 * 8 = 248 would pick entry 1, full scaling to 255
  // picks entry 2. Blue offers just 248, so its 255 lands on entry 3 as the nearest.
  Header dst(false, 2, {{0, 0, 0}, {248, 0, 0}, {255, 0, 0}, {0, 0, 248}});
  Image image(2, 1);
  image.pixels = {0x7C00, 0x001F};
  void* band = MakeBand(false, 16, image, 0, 1);
  Converter conv;
  Collector out(2, 1);
  ASSERT_EQ(SnapBandPackedToPacked(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
  EXPECT_EQ(out.image.At(0, 0), 2u);
  EXPECT_EQ(out.image.At(1, 0), 3u);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

// --- 1-bit to 1-bit ---

TEST_F(SnapTest, MonoBandIsRelabelledAndInvertedWhenCalledFor) {
  struct Case {
    const char* label;
    bool srcPlanar;
    bool dstPlanar;
    uint8_t palettesMatch;
    uint8_t invert;
    // The bits flip when palettesMatch and invert are equal, both 0 or both 1. Differing black
    // indices already call for a flip, and INV adds a second one that cancels it.
    bool inverted;
  };
  const Case cases[] = {
      {"black indices differ, INV off", true, false, 0, 0, true},
      {"black indices differ, INV on", false, true, 0, 1, false},
      {"palettes agree, INV off", true, true, 1, 0, false},
      {"palettes agree, INV on", false, false, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src(c.srcPlanar, 1, {{0, 0, 0}, {255, 255, 255}});
    // The palettes are the same opposite pair in all four cases, so the outcome rests on the
    // converter's palettesMatch field.
    Header dst(c.dstPlanar, 1, {{255, 255, 255}, {0, 0, 0}});
    Image image(20, 7);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i * 7 / 3) % 2;
    void* band = MakeBand(c.srcPlanar, 1, image, 4, 3);
    // The worker changes the band in place, so the original bytes must be kept beforehand.
    const std::vector<uint8_t> before(Payload(band).begin(), Payload(band).end());
    Converter conv;
    conv.converter.palettesMatch = c.palettesMatch;
    conv.converter.invert = c.invert;
    Collector out(20, 8);
    ASSERT_EQ(ConvertMonoBand(&band, src.header, dst.header, conv.converter, out.Sink()), kOk);
    ASSERT_EQ(out.bands.size(), 1u);
    EXPECT_EQ(out.seen[0], band);
    EXPECT_EQ(out.headers[0].flags, 0);
    EXPECT_EQ(out.bands[0].op, c.dstPlanar ? core::kOpPlanarBand : core::kOpPackedBand);
    const std::vector<uint8_t>& after = out.payloads[0];
    // Bytes 10 and 11, low byte first, hold the size of one plane: three rows in a planar band, 0
    // in a packed one. Relabelling has to set it along with the operator.
    const uint16_t planeBytes = static_cast<uint16_t>(after[10] | after[11] << 8);
    EXPECT_EQ(planeBytes, c.dstPlanar ? 3 * PlanarRowBytes(20) : 0);
    for (size_t i = kBandHeaderBytes; i < before.size(); ++i) {
      // The whole payload behind the header flips, padding bits included.
      EXPECT_EQ(after[i], c.inverted ? uint8_t(~before[i]) : before[i]) << "byte " << i;
    }
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 20; ++x) {
        const uint32_t was = image.At(x, 4 + y);
        EXPECT_EQ(out.image.At(x, 4 + y), c.inverted ? 1 - was : was);
      }
    }
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

// --- Failures ---

TEST_F(SnapTest, FailuresEndTheWorkerAndFreeWhatItMade) {
  Header src(true, 1, {{0, 0, 0}, {255, 255, 255}});
  Header dst(true, 8);
  Header deep(true, 8, {{0, 0, 0}});
  Header zeroBits(true, 0, {{0, 0, 0}});
  // Ten rows from 1 to 8 bits make several bands, so there is a second output band whose
  // allocation can fail.
  Image image(8, 10, 1);
  struct Case {
    const char* label;
    const ImageHeader* src;
    bool packedItem;
    // Entries in the run list. 8 entries for 8 pixels are refused, since a leading empty run may
    // need a ninth.
    size_t runCapacity;
    // Allocations to fail from the start of the worker; failAfterFirst does the same once the
    // first band has been passed.
    int failFirst;
    int failAfterFirst;
    Result sinkAnswer;
    Result expect;
    // Bands already passed stay passed: a failure at the second one still leaves one at the sink.
    size_t bandsPassed;
  };
  const Case cases[] = {
      {"sink error at the first band", &src.header, false, 64, 0, 0, -1034, -1034, 1},
      {"header copy", &src.header, false, 64, 1, 0, kOk, kErrInsufficientMemory, 0},
      {"second output band", &src.header, false, 64, 0, 1, kOk, kErrInsufficientMemory, 1},
      {"item of the other layout", &src.header, true, 64, 0, 0, kOk, kErrInvalidOp, 0},
      {"run list narrower than the band", &src.header, false, 8, 0, 0, kOk, kErrImageTooWide, 0},
      {"source of 0 bits", &zeroBits.header, false, 64, 0, 0, kOk, kErrValueOutOfBounds, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* band = MakeBand(!c.packedItem, 1, image, 0, 10);
    Converter conv(c.runCapacity);
    Collector out(8, 10);
    out.answer = c.sinkAnswer;
    out.failAllocationsAfterFirst = c.failAfterFirst;
    // Armed only after the band and the converter exist, so the failure falls on the worker and
    // not on the setup.
    core::MemFailNextAllocations(c.failFirst);
    EXPECT_EQ(SnapBandPlanarToPlanar(&band, *c.src, dst.header, conv.converter, out.Sink()),
              c.expect);
    core::MemFailNextAllocations(0);
    EXPECT_EQ(out.bands.size(), c.bandsPassed);
    // A failed worker leaves the source band alone, so the test can still free it.
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }

  // A destination row that no item can hold.
  Header wideSrc(true, 8, {{0, 0, 0}});
  Header packed24(false, 24);
  // 30,000 pixels of 4 bytes make a row of 120,000 bytes.
  Image wide(30000, 1);
  void* band = MakeBand(true, 8, wide, 0, 1);
  Converter conv(30001);
  Collector out(1, 1);
  EXPECT_EQ(ExpandBandToRgbPlanarToPacked(&band, wideSrc.header, packed24.header, conv.converter,
                                          out.Sink()),
            kErrImageTooWide);
  EXPECT_TRUE(out.bands.empty());
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);

  // ConvertMonoBand takes 1-bit bands only.
  void* eightBit = MakeBand(true, 8, image, 0, 2);
  EXPECT_EQ(ConvertMonoBand(&eightBit, deep.header, dst.header, conv.converter, out.Sink()),
            kErrInvalidOp);
  // This is the collector from the check above, still empty, so neither call has passed a band.
  EXPECT_TRUE(out.bands.empty());
  EXPECT_EQ(core::OpFileFreeItem(eightBit), kOk);
}

// --- Row buffers ---

template <typename T>
std::span<T> Block(size_t count) {
  // A MemAlloc block with its element count; whoever ends up with the span has to free the block.
  return {static_cast<T*>(core::MemAlloc(count * sizeof(T))), count};
}

TEST_F(SnapTest, IsBlockAtLeastReadsTheUsableSize) {
  void* five = core::MemAlloc(5);  // usable size 6
  int onStack = 0;
  struct Case {
    const char* label;
    const void* block;
    size_t size;
    int expect;
  };
  // The size is compared with the usable one, 6, not the 5 asked for, so 6 passes and 7 fails. A
  // null pointer fails even for size 0, and an address that MemAlloc did not give out is answered
  // with 0.
  const Case cases[] = {
      {"NULL", nullptr, 0, 0},
      {"exact", five, 6, 1},
      {"smaller", five, 1, 1},
      {"one more", five, 7, 0},
      {"no block of ours", &onStack, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBlockAtLeast(c.block, c.size), c.expect) << c.label;
  }
  EXPECT_EQ(core::MemFree(five), kOk);
}

TEST_F(SnapTest, RowBuffersGrowOnlyWhenTooSmall) {
  // Run lengths and work values start too short for 50 pixels, run values and flags long enough,
  // so one call shows both growing and keeping.
  ProcessorWorkArrays work;
  work.runs.lengths = Block<uint16_t>(4);
  work.runs.values = Block<int32_t>(100);
  work.workFlags = Block<uint16_t>(100);
  work.workValues = Block<int32_t>(2);
  work.errorRow = Block<int16_t>(300);
  int32_t* keptValues = work.runs.values.data();
  uint16_t* keptFlags = work.workFlags.data();
  int16_t* oldError = work.errorRow.data();

  ASSERT_EQ(EnsureRowBuffers(work, kColorMethodSnap, 50), kOk);
  EXPECT_GE(work.runs.lengths.size(), 50u);
  EXPECT_TRUE(IsBlockAtLeast(work.runs.lengths.data(), 100));
  EXPECT_EQ(work.runs.values.data(), keptValues);
  EXPECT_EQ(work.workFlags.data(), keptFlags);
  EXPECT_GE(work.workValues.size(), 50u);
  EXPECT_TRUE(IsBlockAtLeast(work.workValues.data(), 200));
  EXPECT_EQ(work.errorRow.data(), oldError);  // only error diffusion has one

  // Error diffusion always gets a fresh error row of three components a pixel.
  ASSERT_EQ(EnsureRowBuffers(work, kColorMethodDiff, 50), kOk);
  EXPECT_NE(work.errorRow.data(), nullptr);
  // The old row had 300 elements, more than the 50 * 3 = 150 needed. A size of exactly 150 shows
  // that it was replaced, not kept.
  EXPECT_EQ(work.errorRow.size(), 150u);
  EXPECT_TRUE(IsBlockAtLeast(work.errorRow.data(), 300));

  // A failed allocation leaves every buffer usable.
  uint16_t* lengths = work.runs.lengths.data();
  // 1000 pixels need longer buffers, so the call has to allocate and meets the failure at once.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(EnsureRowBuffers(work, kColorMethodSnap, 1000), kErrInsufficientMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(work.runs.lengths.data(), lengths);
  // The recorded length must still match the block behind it.
  EXPECT_TRUE(IsBlockAtLeast(work.runs.lengths.data(), 2 * work.runs.lengths.size()));
  (void)ReleaseProcessorWorkArrays(work);
}

TEST_F(SnapTest, LentRunArraysAreNeverFreed) {
  std::span<uint16_t> lentLengths = Block<uint16_t>(20);
  std::span<int32_t> lentValues = Block<int32_t>(20);
  ProcessorWorkArrays work;
  work.runs.lengths = lentLengths;
  work.runs.values = lentValues;
  // Marks the two run arrays as lent: they may be used but not freed.
  work.runsCached = true;

  // Twenty pixels fit the lent arrays, so they stay in use and stay marked as lent.
  ASSERT_EQ(EnsureRowBuffers(work, kColorMethodHalf, 20), kOk);
  EXPECT_TRUE(work.runsCached);
  EXPECT_EQ(work.runs.lengths.data(), lentLengths.data());

  // Thirty do not fit. Both arrays are replaced by own blocks, and runsCached is cleared because
  // those are no longer lent.
  ASSERT_EQ(EnsureRowBuffers(work, kColorMethodHalf, 30), kOk);
  EXPECT_FALSE(work.runsCached);
  EXPECT_NE(work.runs.lengths.data(), lentLengths.data());
  EXPECT_NE(work.runs.values.data(), lentValues.data());
  EXPECT_TRUE(IsBlockAtLeast(work.runs.values.data(), 120));
  // The lender's blocks are still live: freeing them succeeds.
  EXPECT_EQ(core::MemFree(lentLengths.data()), kOk);
  EXPECT_EQ(core::MemFree(lentValues.data()), kOk);
  (void)ReleaseProcessorWorkArrays(work);
}

}  // namespace
}  // namespace krpls::raster
