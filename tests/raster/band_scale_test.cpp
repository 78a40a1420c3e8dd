/*
 * Feeds generated images through the workers that reduce or enlarge a band's columns or rows, and
 * checks the pixels and the geometry of the bands they pass on. Feed cuts an image into band
 * items, runs them from the top down through one worker with one shared Scaler, and returns a
 * Collector. Its Pass callback paints each output band into an image and records its place, depth
 * and size. Expected images often come from Resampled, which takes each destination pixel from a
 * single source pixel. A worker changes one axis only, so the destination headers usually keep the
 * source's size on the other.
 */
#include "raster/band_scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;

// A picture of pixel values, row by row.
struct Image {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;

  Image(uint16_t w, uint16_t h, uint32_t fill = 0)
      : width(w), height(h), pixels(size_t{w} * h, fill) {}
  uint32_t& At(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
  // Sizes count too, so images of different shape are never equal even when their pixel lists
  // match.
  bool operator==(const Image&) const = default;
};

// Gives failure messages one slash-ended group per row: 1, 2 over 3, 4 reads "1 2 / 3 4 / ".
std::string Rows(const Image& image) {
  std::string text;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) text += std::to_string(image.At(x, y)) + " ";
    text += "/ ";
  }
  return text;
}

// A band item holding rows [firstRow, firstRow + rows) of the image.
void* MakeBand(bool planar, unsigned depth, const Image& image, uint16_t firstRow, uint16_t rows) {
  // Planar bands are measured in planes and packed ones in bits per pixel; both sizes include the
  // band header.
  size_t bytes = 0;
  Result r = planar
                 ? PlanarBandPayloadBytes(image.width, rows, static_cast<uint16_t>(depth), &bytes)
                 : PackedBandPayloadBytes(image.width, rows, depth, &bytes);
  EXPECT_EQ(r, kOk);
  // Whoever calls this owns the item and has to free it.
  void* item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
  std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
  // Row numbers above 32,767 turn negative in the signed field; readers cast back to 16 unsigned
  // bits to recover them.
  const auto y0 = static_cast<int16_t>(firstRow);
  if (planar) {
    EXPECT_EQ(
        WritePlanarBandHeader({0, y0, image.width, rows, static_cast<uint16_t>(depth), 0}, payload),
        kOk);
    PlanarBandDesc d{};
    EXPECT_EQ(InitPlanarBandDesc(payload, &d), kOk);
    // Pixels are set at image coordinates, since the descriptor knows the band's first row from
    // the header just written. The rows must exist in the image, as At checks nothing.
    for (uint16_t y = firstRow; y < firstRow + rows; ++y) {
      for (uint16_t x = 0; x < image.width; ++x)
        EXPECT_EQ(SetPlanarBandPixel(d, x, y, image.At(x, y)), kOk);
    }
  } else {
    EXPECT_EQ(
        WritePackedBandHeader({0, y0, image.width, rows, static_cast<uint8_t>(depth)}, payload),
        kOk);
    PackedBandDesc d{};
    EXPECT_EQ(InitPackedBandDesc(payload, &d), kOk);
    for (uint16_t y = firstRow; y < firstRow + rows; ++y) {
      for (uint16_t x = 0; x < image.width; ++x)
        EXPECT_EQ(SetPackedBandPixel(d, x, y, image.At(x, y)), kOk);
    }
  }
  return item;
}

// The processor's share: run list and work rows of n pixels.
using Scaler = StandaloneBandScaler;

// Geometry as read from the band's own header. For planar bands depth is the number of planes, for
// packed ones the bits per pixel; payloadBytes includes the band header.
struct BandRecord {
  uint16_t op;
  int16_t x0;
  int16_t firstRow;
  uint16_t width;
  uint16_t rows;
  uint16_t depth;
  size_t payloadBytes;
};

// The sink: paints every band it is given into an image and records its geometry and
// the header copy it came with.
struct Collector {
  Image image;
  std::vector<BandRecord> bands;
  std::vector<ImageHeader> headers;
  // Kept to compare addresses only; nothing reads through these pointers after the callback.
  std::vector<void*> seen;
  Result answer = kOk;

  // The fill is above any 8-bit value, so a pixel left unpainted shows up in the comparisons of
  // shallower images.
  Collector(uint16_t w, uint16_t h) : image(w, h, 0xDEAD) {}

  // The two layouts have different headers and pixel readers, so each branch fills the record and
  // gives Paint a getter. The record is stored before the answer goes back, so even a refused band
  // is counted.
  static Result Pass(void* context, void** band, ImageHeader* header) {
    auto* self = static_cast<Collector*>(context);
    self->headers.push_back(*header);
    self->seen.push_back(*band);
    std::span<uint8_t> payload(static_cast<uint8_t*>(*band), core::OpFileItemLength(*band));
    const uint16_t op = core::OpFileItemOperator(*band);
    BandRecord record{op, 0, 0, 0, 0, 0, payload.size()};
    if (op == core::kOpPlanarBand) {
      PlanarBandHeader h;
      PlanarBandDesc d{};
      EXPECT_EQ(ReadPlanarBandHeader(payload, &h), kOk);
      EXPECT_EQ(InitPlanarBandDesc(payload, &d), kOk);
      record = {op, h.x0, h.firstRow, h.width, h.rows, h.planes, payload.size()};
      self->Paint(record, [&](uint16_t x, uint16_t y) { return GetPlanarBandPixel(d, x, y); });
    } else {
      PackedBandHeader h;
      PackedBandDesc d{};
      EXPECT_EQ(ReadPackedBandHeader(payload, &h), kOk);
      EXPECT_EQ(InitPackedBandDesc(payload, &d), kOk);
      record = {op, h.x0, h.firstRow, h.width, h.rows, h.bitsPerPixel, payload.size()};
      self->Paint(record, [&](uint16_t x, uint16_t y) { return GetPackedBandPixel(d, x, y); });
    }
    self->bands.push_back(record);
    return self->answer;
  }

  template <typename Get>
  void Paint(const BandRecord& r, Get get) {
    // Both ends go through 16 unsigned bits: row 49,991 is stored as -15,545 and the cast restores
    // it.
    for (uint32_t y = static_cast<uint16_t>(r.firstRow);
         y < static_cast<uint16_t>(r.firstRow) + r.rows; ++y) {
      for (uint32_t x = static_cast<uint16_t>(r.x0); x < static_cast<uint16_t>(r.x0) + r.width;
           ++x) {
        // Pixels outside the image are dropped without a failure, which lets a test use a small
        // collector when only the recorded geometry matters.
        if (x < image.width && y < image.height) {
          image.At(x, y) = get(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        }
      }
    }
  }

  BandSink Sink() { return {&Collector::Pass, this}; }
};

// Everything but the size stays zero, including both origins and the black index.
ImageHeader Header(int32_t width, int32_t height) {
  ImageHeader h{};
  h.width = width;
  h.height = height;
  return h;
}

using StageWorker = Result (*)(void**, const ImageHeader&, const ImageHeader&, BandScaler&,
                               const BandSink&);

// Runs the image through a stage worker in bands of the given heights; the output
// image has the destination's size.
Collector Feed(StageWorker worker, const Image& source, const ImageHeader& dst,
               std::vector<uint16_t> bandRows, bool planar, unsigned depth, Scaler& scaler,
               Result expect = kOk) {
  // The band heights must not add up to more than the source's height, because MakeBand reads
  // those rows unchecked.
  Collector out(static_cast<uint16_t>(dst.width), static_cast<uint16_t>(dst.height));
  const ImageHeader src = Header(source.width, source.height);
  uint16_t first = 0;
  for (uint16_t rows : bandRows) {
    void* band = MakeBand(planar, depth, source, first, rows);
    // The worker gets the address of the pointer and may put another item in its place, so the
    // free below releases whatever it holds afterwards.
    EXPECT_EQ(worker(&band, src, dst, scaler.scaler, out.Sink()), expect);
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
    first = static_cast<uint16_t>(first + rows);
  }
  return out;
}

// The expected result of repeating or picking source pixels: destination (x, y) takes
// source (map(x, width), map(y, height)).
template <typename MapX, typename MapY>
Image Resampled(const Image& source, uint16_t width, uint16_t height, MapX mapX, MapY mapY) {
  Image out(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) out.At(x, y) = source.At(mapX(x), mapY(y));
  }
  return out;
}

// Neighbouring pixels differ by 1 or 7 and neighbouring rows by 13 before masking, so at 8 bits a
// result shifted by one column or row doesn't match. For example x = 4, y = 1 gives 1 * 7 + 13 + 1
// = 21.
Image Striped(uint16_t width, uint16_t height, unsigned bits) {
  Image image(width, height);
  // Shifting a 32-bit 1 by 32 is undefined, so the full mask is written out.
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      image.At(x, y) = (x / 3 * 7 + y * 13 + (x % 3 == 1)) & mask;
  }
  return image;
}

constexpr uint32_t kWhite = 1;
constexpr uint32_t kBlack = 0;

Image Line(uint16_t width, uint16_t height, bool vertical, uint32_t at, uint32_t line,
           uint32_t ground) {
  Image image(width, height, ground);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if ((vertical ? x : y) == at) image.At(x, y) = line;
    }
  }
  return image;
}

// True if at least one whole column (or row) has the value; a broken line doesn't count. The inner
// loop stops at the first pixel that differs.
bool HasLine(const Image& image, bool vertical, uint32_t value) {
  const uint32_t across = vertical ? image.width : image.height;
  const uint32_t along = vertical ? image.height : image.width;
  for (uint32_t i = 0; i < across; ++i) {
    bool whole = true;
    for (uint32_t j = 0; j < along && whole; ++j) {
      whole = (vertical ? image.At(i, j) : image.At(j, i)) == value;
    }
    if (whole) return true;
  }
  return false;
}

TEST(BandScale, OnePixelLinesThatSmartKeepsAndDumbLoses) {
  struct Case {
    const char* label;
    bool vertical;
    uint32_t at;  // line position in a 9 x 9 picture reduced to 3 x 3
    uint32_t line;
    uint8_t scaling;
    bool survives;
  };
  // 9 to 3 makes groups of three, and position 4 is the middle of the group 3, 4, 5. DUMB keeps
  // the last of a group, so a line at 4 is lost and one at 5 survives. SMART protects only black
  // among columns, while among rows a line of either colour is kept.
  const Case cases[] = {
      {"black column, SMART", true, 4, kBlack, kScaleSmart, true},
      {"black column, AUTO", true, 4, kBlack, kScaleAuto, true},
      {"black column, DUMB", true, 4, kBlack, kScaleDumb, false},
      {"white column, SMART: no protection", true, 4, kWhite, kScaleSmart, false},
      {"black row, SMART", false, 4, kBlack, kScaleSmart, true},
      {"white row, SMART", false, 4, kWhite, kScaleSmart, true},
      {"black row inside its group, DUMB", false, 4, kBlack, kScaleDumb, false},
      {"black row last of its group, DUMB", false, 5, kBlack, kScaleDumb, true},
  };
  for (const Case& c : cases) {
    for (bool planar : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (planar ? " planar" : " packed"));
      // XOR with 1 gives the ground the opposite value, so the line is the only thing that can
      // match.
      const Image source = Line(9, 9, c.vertical, c.at, c.line, c.line ^ 1);
      Scaler scaler(16, c.scaling);
      // Only the axis across the line shrinks; the line keeps its full length of 9.
      ImageHeader dst = c.vertical ? Header(3, 9) : Header(9, 3);
      dst.blackIndex = kBlack;
      const Collector out = Feed(c.vertical ? ReduceBandColumns : ReduceBandRows, source, dst, {9},
                                 planar, 1, scaler);
      EXPECT_EQ(HasLine(out.image, c.vertical, c.line), c.survives) << Rows(out.image);
    }
  }
}

TEST(BandScale, EnlargingTwoRowsToThreeRepeatsTheFirst) {
  Image source(4, 2);
  for (uint32_t x = 0; x < 4; ++x) {
    source.At(x, 0) = 10 + x;
    source.At(x, 1) = 20 + x;
  }
  for (bool planar : {false, true}) {
    SCOPED_TRACE(planar ? "planar" : "packed");
    Scaler scaler(8, kScaleSmart);
    const Collector out = Feed(EnlargeBandRows, source, Header(4, 3), {2}, planar, 8, scaler);
    // Rows 0, 1, 2 map to 0, 2 / 3 = 0 and 4 / 3 = 1, so the first source row appears twice.
    const Image expect = Resampled(
        source, 4, 3, [](uint32_t x) { return x; }, [](uint32_t y) { return y * 2 / 3; });
    EXPECT_EQ(out.image, expect) << Rows(out.image);
    EXPECT_EQ(out.image.At(0, 1), 10u);
  }
}

// Destination row j repeats source row floor(j a / b) and column i source column
// floor(i a / b), whatever the band heights and the buffer size.
TEST(BandScale, EnlargementRepeatsRowsAndColumnsAcrossBands) {
  struct Case {
    const char* label;
    bool columns;
    uint16_t srcW, srcH, dstW, dstH;
    std::vector<uint16_t> bands;
    uint16_t bufferSize;
  };
  // Ratios that don't divide evenly, so rows repeat an uneven number of times: in 7 to 17,
  // destination row 5 takes 5 * 7 / 17 = source row 2. Cutting the source into bands must not
  // restart that count.
  const Case cases[] = {
      {"rows 7 -> 17, one band", false, 5, 7, 5, 17, {7}, 0},
      {"rows 7 -> 17, bands 2 3 2", false, 5, 7, 5, 17, {2, 3, 2}, 0},
      {"rows 5 -> 23, 1-row bands, 3-row buffer", false, 5, 5, 5, 23, {1, 1, 1, 1, 1}, 3 * 6},
      {"columns 5 -> 13", true, 5, 4, 13, 4, {4}, 0},
      {"columns 3 -> 7, bands 1 3", true, 3, 4, 7, 4, {1, 3}, 0},
  };
  for (const Case& c : cases) {
    for (bool planar : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (planar ? " planar" : " packed"));
      const Image source = Striped(c.srcW, c.srcH, 8);
      // The buffer has to hold the same number of rows in both layouts. A packed row of 5 pixels
      // takes 6 bytes and a planar one 8 planes of 2 bytes, so 18 becomes 18 / 6 * 16 = 48, again
      // three rows. A size of 0 stays 0.
      Scaler scaler(20, kScaleDumb, planar ? c.bufferSize / 6 * 16 : c.bufferSize);
      const Collector out = Feed(c.columns ? EnlargeBandColumns : EnlargeBandRows, source,
                                 Header(c.dstW, c.dstH), c.bands, planar, 8, scaler);
      const Image expect = Resampled(
          source, c.dstW, c.dstH, [&](uint32_t x) { return x * c.srcW / c.dstW; },
          [&](uint32_t y) { return y * c.srcH / c.dstH; });
      EXPECT_EQ(out.image, expect) << Rows(out.image);
    }
  }
}

// Output bands never exceed the buffer size of the plan's first header; each continues
// where the previous one ended.
TEST(BandScale, EnlargedBandsSplitByBufferSize) {
  struct Case {
    const char* label;
    bool columns;
    uint16_t srcW, srcH, dstW, dstH;
    uint16_t bufferSize;
    std::vector<uint16_t> rows;  // of the bands made
  };
  // A buffer smaller than one row still gets one row a band: in the last case 40-byte rows go out
  // singly although the buffer holds 30.
  const Case cases[] = {
      // 16 bytes a row, 4 rows a band.
      {"rows 4 -> 10", false, 16, 4, 16, 10, 64, {4, 4, 2}},
      // 40 bytes a row: 400 bytes in 3 pieces of 3 rows leave 4 rows, too many: 3 3 3 1.
      {"columns 4 -> 40, 10 rows", true, 4, 10, 40, 10, 150, {3, 3, 3, 1}},
      {"columns, one row above the buffer", true, 4, 3, 40, 3, 30, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Image source = Striped(c.srcW, c.srcH, 8);
    Scaler scaler(48, kScaleSmart, c.bufferSize);
    const Collector out = Feed(c.columns ? EnlargeBandColumns : EnlargeBandRows, source,
                               Header(c.dstW, c.dstH), {c.srcH}, false, 8, scaler);
    std::vector<uint16_t> rows;
    int32_t next = 0;
    for (const BandRecord& band : out.bands) {
      rows.push_back(band.rows);
      // A band without rows covers nothing and is left out of the chain, though its 0 is still
      // compared with the expected list.
      if (band.rows == 0) continue;
      EXPECT_EQ(band.firstRow, next);
      next = band.firstRow + band.rows;
      // A single row can't be split further, so only bands of two or more rows are held to the
      // limit.
      if (band.rows > 1) {
        EXPECT_LE(band.payloadBytes - kBandHeaderBytes, c.bufferSize);
      }
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(next, c.dstH);
  }
}

// Reducing with SMART when a band covers less than one destination row still yields a
// row for that band; DUMB gives such a band no rows, and picks the last row of each
// group however the rows are split.
TEST(BandScale, RowReductionOfShortBands) {
  // Nine rows to three: source rows 0 to 2 belong to destination row 0, 3 to 5 to row 1 and 6 to 8
  // to row 2.
  const Image source = Striped(6, 9, 8);
  const ImageHeader dst = Header(6, 3);
  const std::vector<uint16_t> oneRowBands(9, 1);

  Scaler smart(8, kScaleSmart);
  const Collector kept = Feed(ReduceBandRows, source, dst, oneRowBands, false, 8, smart);
  ASSERT_EQ(kept.bands.size(), 9u);
  for (size_t i = 0; i < kept.bands.size(); ++i) {
    EXPECT_EQ(kept.bands[i].rows, 1u);
    // Three bands in a row carry the same destination row: source rows 3, 4 and 5 all come out as
    // row 1, and the last one painted stays.
    EXPECT_EQ(kept.bands[i].firstRow, static_cast<int16_t>(i / 3)) << i;
  }

  const Image lastOfGroup = Resampled(
      source, 6, 3, [](uint32_t x) { return x; }, [](uint32_t y) { return y * 3 + 2; });
  // With {2, 2, 5} the first band holds rows 0 and 1 and gives nothing, the second holds row 2 and
  // gives one, and the third holds rows 5 and 8 and gives two.
  for (const std::vector<uint16_t>& bands :
       {std::vector<uint16_t>{9}, oneRowBands, {2, 2, 5}, {4, 1, 4}}) {
    Scaler dumb(8, kScaleDumb);
    const Collector picked = Feed(ReduceBandRows, source, dst, bands, false, 8, dumb);
    EXPECT_EQ(picked.image, lastOfGroup) << Rows(picked.image);
    // The picture alone wouldn't show a destination row sent twice, so the rows are also added up.
    uint32_t rows = 0;
    for (const BandRecord& band : picked.bands) rows += band.rows;
    EXPECT_EQ(rows, 3u);
  }
}

// The widest row a band holds, alternating from its first pixel: starting with 1 it is
// 65,536 runs (the first of length 0), more than 16 bits count.
TEST(BandScale, TheWidestAlternatingRowKeepsEveryPixel) {
  constexpr uint16_t kWidest = 0xFFFF;
  struct Case {
    const char* label;
    StageWorker worker;
    uint16_t srcRows, dstRows;
    uint8_t scaling;
  };
  const Case cases[] = {
      {"rows enlarged", EnlargeBandRows, 1, 3, kScaleSmart},
      {"rows reduced, SMART", ReduceBandRows, 3, 1, kScaleSmart},
      {"rows reduced, DUMB", ReduceBandRows, 3, 1, kScaleDumb},
  };
  for (const Case& c : cases) {
    for (bool planar : {false, true}) {
      for (uint32_t first : {1u, 0u}) {
        SCOPED_TRACE(testing::Message()
                     << c.label << (planar ? " planar" : " packed") << ", first pixel " << first);
        Image source(kWidest, c.srcRows);
        for (uint32_t y = 0; y < c.srcRows; ++y) {
          for (uint32_t x = 0; x < kWidest; ++x) source.At(x, y) = (x + first) & 1;
        }
        // One more than the width, to make room for the empty run in front when the first pixel is
        // 1.
        Scaler scaler(size_t{kWidest} + 1, c.scaling);
        const Collector out =
            Feed(c.worker, source, Header(kWidest, c.dstRows), {c.srcRows}, planar, 1, scaler);
        // All source rows are alike, so every destination row must equal source row 0, whichever
        // rows are repeated or dropped.
        const Image expect = Resampled(
            source, kWidest, c.dstRows, [](uint32_t x) { return x; }, [](uint32_t) { return 0u; });
        EXPECT_TRUE(out.image == expect) << "last pixel " << out.image.At(kWidest - 1, 0);
      }
    }
  }
}

// In each destination row a pixel takes the first value of its group that differs from
// the pixel above; with none it repeats the value above.
TEST(BandScale, SmartRowReductionTakesFirstDifferingValue) {
  Image source(3, 6);
  // Pending values start at 0 for a new image.
  const uint32_t rows[6][3] = {{0, 0, 0}, {0, 2, 0}, {3, 0, 0}, {3, 2, 0}, {3, 5, 4}, {3, 7, 8}};
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 3; ++x) source.At(x, y) = rows[y][x];
  }
  // This runs with kScaleSmooth, which reduces rows by the same rule as SMART. Four planes are
  // needed because the values go up to 8.
  Scaler scaler(8, kScaleSmooth);
  const Collector out = Feed(ReduceBandRows, source, Header(3, 2), {6}, true, 4, scaler);
  Image expect(3, 2);
  // Middle column: 0, 2, 0 against 0 above gives 2, then 2, 5, 7 against that 2 gives 5. The left
  // column ends with 3, 3, 3 under a 3 and repeats it. The right one stays 0 at first and then
  // takes 4, not the later 8.
  const uint32_t want[2][3] = {{3, 2, 0}, {3, 5, 4}};
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x) expect.At(x, y) = want[y][x];
  }
  EXPECT_EQ(out.image, expect) << Rows(out.image);
}

TEST(BandScale, EqualSizesPassTheBandWithTheDestinationsOrigin) {
  const Image source = Striped(4, 3, 8);
  ImageHeader src = Header(4, 3);
  ImageHeader dst = Header(4, 3);
  dst.originX = 4;
  dst.originY = 2;
  Scaler scaler(8, kScaleSmart);
  // With nothing to scale, the worker must hand on the very item it was given, not a rebuilt one.
  // Only the header copy differs, and only in the origin of the worker's own axis.
  for (StageWorker worker : {ReduceBandColumns, ReduceBandRows}) {
    Collector out(4, 3);
    void* band = MakeBand(false, 8, source, 0, 3);
    void* original = band;
    EXPECT_EQ(worker(&band, src, dst, scaler.scaler, out.Sink()), kOk);
    ASSERT_EQ(out.seen.size(), 1u);
    EXPECT_EQ(out.seen[0], original);
    EXPECT_EQ(band, original);
    const bool columns = worker == ReduceBandColumns;
    EXPECT_EQ(out.headers[0].originX, columns ? 4 : 0);
    EXPECT_EQ(out.headers[0].originY, columns ? 0 : 2);
    EXPECT_EQ(out.image, source);
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

TEST(BandScale, HeaderCopyTakesTheDestinationSizeOnTheWorkedAxis) {
  const Image source = Striped(8, 4, 8);
  ImageHeader dst = Header(4, 2);
  dst.originX = 1;
  dst.originY = 3;
  Scaler scaler(16, kScaleSmart);
  // Only the column worker runs, so height and vertical origin must still be the source's: 4 and
  // 0, not the destination's 2 and 3.
  const Collector columns = Feed(ReduceBandColumns, source, dst, {4}, false, 8, scaler);
  ASSERT_EQ(columns.headers.size(), 1u);
  EXPECT_EQ(columns.headers[0].width, 4);
  EXPECT_EQ(columns.headers[0].originX, 1);
  EXPECT_EQ(columns.headers[0].height, 4);
  EXPECT_EQ(columns.headers[0].originY, 0);
}

TEST(BandScale, PackedBandsTravelAtTheirStorageDepth) {
  const Image source = Striped(6, 2, 24);
  Scaler scaler(16, kScaleDumb);
  Collector out(3, 2);
  // Made at 24 bits on purpose: the input item itself must also be at 32 bits afterwards, which is
  // why its header is read again after the call.
  void* band = MakeBand(false, 24, source, 0, 2);
  EXPECT_EQ(ReduceBandColumns(&band, Header(6, 2), Header(3, 2), scaler.scaler, out.Sink()), kOk);
  ASSERT_EQ(out.bands.size(), 1u);
  EXPECT_EQ(out.bands[0].depth, 32u);
  PackedBandHeader input;
  EXPECT_EQ(
      ReadPackedBandHeader({static_cast<uint8_t*>(band), core::OpFileItemLength(band)}, &input),
      kOk);
  EXPECT_EQ(input.bitsPerPixel, 32u);
  // The second pixel of each pair is kept: destination columns 0, 1, 2 take source columns 1, 3,
  // 5.
  EXPECT_EQ(out.image,
            Resampled(
                source, 3, 2, [](uint32_t x) { return x * 2 + 1; }, [](uint32_t y) { return y; }))
      << Rows(out.image);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

// Positions beyond 2^31 / b need 64-bit products: 50,000 x 59,999 does not fit 32 bits.
TEST(BandScale, LargeSizesComputeIn64Bits) {
  // One black pixel at the very end. 50,000 * 59,999 = 2,999,950,000 is past 2^31, and divided by
  // 60,000 it gives 49,999, the last destination pixel; its neighbour must stay white.
  Image row(60000, 1, kWhite);
  row.At(59999, 0) = kBlack;
  Scaler scaler(60001, kScaleSmart);
  ImageHeader dst = Header(50000, 1);
  dst.blackIndex = kBlack;
  const Collector out = Feed(ReduceBandColumns, row, dst, {1}, false, 1, scaler);
  ASSERT_EQ(out.bands.size(), 1u);
  EXPECT_EQ(out.bands[0].width, 50000u);
  EXPECT_EQ(out.image.At(49999, 0), kBlack);
  EXPECT_EQ(out.image.At(49998, 0), kWhite);

  // A band far down a tall picture: its destination rows start at 50,000 x 59,990 / 60,000.
  Image strip(2, 1, 7);
  // The band is built at row 0 and its first row patched afterwards, because MakeBand would
  // otherwise read row 59,990 of an image that has only one. The bytes 56 EA are 0xEA56 = 59,990
  // with the low byte first.
  void* band = MakeBand(false, 8, strip, 0, 1);
  std::memcpy(static_cast<uint8_t*>(band) + 2, "\x56\xEA", 2);  // first row 59,990
  Scaler rows(8, kScaleSmart);
  // The row lands far outside this small image, so nothing is painted and only the recorded
  // geometry is checked.
  Collector tall(2, 1);
  EXPECT_EQ(ReduceBandRows(&band, Header(2, 60000), Header(2, 50000), rows.scaler, tall.Sink()),
            kOk);
  ASSERT_EQ(tall.bands.size(), 1u);
  // 50,000 * 59,990 / 60,000 = 49,991.67, cut to 49,991; the cast undoes the signed storage of the
  // row number.
  EXPECT_EQ(static_cast<uint16_t>(tall.bands[0].firstRow), 49991u);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

TEST(BandScale, FailuresEndTheStage) {
  const Image source = Striped(8, 4, 8);
  const ImageHeader src = Header(8, 4);
  struct Case {
    const char* label;
    StageWorker worker;
    ImageHeader dst;
    size_t workPixels;
    int failAllocations;
    Result sinkAnswer;
    Result expect;
  };
  // Each case has one cause of failure: the sink's answer, one refused allocation, a work row of 8
  // pixels that is too short for a source 8 wide, or a width of 0. The sink's error must come back
  // unchanged.
  const Case cases[] = {
      {"sink error, reduction", ReduceBandColumns, Header(4, 4), 16, 0, kErrUserAbort,
       kErrUserAbort},
      {"sink error, enlargement", EnlargeBandRows, Header(8, 9), 16, 0, kErrUserAbort,
       kErrUserAbort},
      {"no header copy", ReduceBandRows, Header(8, 2), 16, 1, kOk, kErrInsufficientMemory},
      {"work rows too short", ReduceBandColumns, Header(4, 4), 8, 0, kOk, kErrInsufficientMemory},
      {"destination of no width", EnlargeBandColumns, Header(0, 4), 16, 0, kOk,
       kErrValueOutOfBounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scaler scaler(c.workPixels, kScaleSmart);
    Collector out(8, 9);
    out.answer = c.sinkAnswer;
    void* band = MakeBand(false, 8, source, 0, 4);
    // Set only once the band exists, since MakeBand allocates as well, and cleared right after the
    // call so that no leftover failure hits later code.
    core::MemFailNextAllocations(c.failAllocations);
    EXPECT_EQ(c.worker(&band, src, c.dst, scaler.scaler, out.Sink()), c.expect);
    core::MemFailNextAllocations(0);
    // A failing sink ends the stage at its first band.
    EXPECT_LE(out.bands.size(), 1u);
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }

  // A per-layout worker whose output band cannot be had answers NULL.
  Scaler scaler(16, kScaleSmart);
  void* band = MakeBand(true, 8, source, 0, 4);
  int more = 0;
  uint16_t piece = 0;
  // One failure is armed afresh before each call, because the worker before it has used up its
  // own.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(ReducePlanarBandRows(band, 4, 2, scaler.scaler), nullptr);
  core::MemFailNextAllocations(1);
  EXPECT_EQ(ScalePlanarBandRows(band, 4, 8, scaler.scaler, &more), nullptr);
  core::MemFailNextAllocations(1);
  EXPECT_EQ(ScalePlanarBandColumns(band, 8, 16, scaler.scaler, &piece), nullptr);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

TEST(BandScale, ItemsThatAreNoBandsGoToTheDestination) {
  core::OpFile* op = nullptr;
  ASSERT_EQ(core::OpFileOpen(&op, 0), kOk);
  ImageHeader dst = Header(2, 2);
  // Gives the worker a place to write items that it can't scale.
  dst.opFile = op;
  void* item = core::OpFileAllocItem(static_cast<uint16_t>(engine::GraphicalOp::LineWidth), 2);
  Scaler scaler(8, kScaleSmart);
  Collector out(2, 2);
  EXPECT_EQ(ReduceBandColumns(&item, Header(4, 2), dst, scaler.scaler, out.Sink()), kOk);
  EXPECT_TRUE(out.bands.empty());
  // Back to the start, so that the read finds the item just written. It comes back as a separate
  // item, and both have to be freed.
  EXPECT_EQ(core::OpFileSeek(op, 0), kOk);
  void* back = core::OpFileReadItem(op);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(core::OpFileItemOperator(back), static_cast<uint16_t>(engine::GraphicalOp::LineWidth));
  EXPECT_EQ(core::OpFileFreeItem(back), kOk);
  EXPECT_EQ(core::OpFileFreeItem(item), kOk);
  EXPECT_EQ(core::OpFileClose(op), kOk);
}

}  // namespace
}  // namespace krpls::raster
