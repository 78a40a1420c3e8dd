/*
 * Runs small pictures through ResampleBandAreaAverage band by band and compares what reaches a
 * sink with worked-out results. A Job cuts its source Picture into band items, hands each to the
 * worker with one Processor that lasts for the whole run, and returns the Collector whose Pass
 * callback painted the output. Runs that differ only in band heights or buffer size must give the
 * same image, which shows that cutting the source leaves no trace. Paints are counted as well,
 * since comparing images would miss a pixel painted twice with the same value. The closing test
 * enters through ConvertRowBlock instead and records the output in a plan step.
 */
#include "raster/area_average.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "raster/band.h"
#include "raster/raster_stage.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;

// A picture of pixel values: grey levels, or blue | green << 8 | red << 16.
struct Picture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;

  Picture(uint16_t w, uint16_t h, uint32_t fill = 0)
      : width(w), height(h), pixels(size_t{w} * h, fill) {}
  Picture(uint16_t w, uint16_t h, const std::function<uint32_t(uint32_t, uint32_t)>& f)
      : Picture(w, h) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) At(x, y) = f(x, y);
    }
  }
  uint32_t& At(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
  // Copies the row out, so that it can be compared with a plain list of values; y must be below
  // height, which nothing checks.
  std::vector<uint32_t> Row(uint32_t y) const {
    return {pixels.begin() + y * width, pixels.begin() + (y + 1) * width};
  }
  // Compares width and height as well as pixels, so a 2 x 3 picture never equals a 3 x 2 one
  // holding the same values.
  bool operator==(const Picture&) const = default;
};

// Puts a slash after each row for failure messages: a 2 x 2 picture of 1, 2, 3, 4 reads "1 2 / 3 4
// / ".
std::string Text(const Picture& p) {
  std::string text;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) text += std::to_string(p.At(x, y)) + " ";
    text += "/ ";
  }
  return text;
}

struct Palette {
  // Three bytes an entry, red first; 8 bits give 3 << 8 = 768 bytes.
  std::vector<uint8_t> bytes;
  explicit Palette(unsigned bits, const std::function<uint32_t(uint32_t)>& rgb)
      : bytes(size_t{3} << bits) {
    // The function answers with blue in the low byte, as Picture holds colours, so the bytes are
    // stored from the top one down to bring red first.
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      const uint32_t c = rgb(i);
      bytes[3 * i] = static_cast<uint8_t>(c >> 16);
      bytes[3 * i + 1] = static_cast<uint8_t>(c >> 8);
      bytes[3 * i + 2] = static_cast<uint8_t>(c);
    }
  }
};

// Entry i is grey level i, so a pixel's index and its level are the same number. The palette is
// static because headers keep a bare pointer to its bytes.
const Palette& GreyRamp() {
  static const Palette ramp(8, [](uint32_t i) { return i << 16 | i << 8 | i; });
  return ramp;
}

// The palette is borrowed: the header points into its vector, so the palette must outlive the
// header and every copy of it. Without one, the zeroed header has a null palette and no palette
// flag.
ImageHeader Header(uint8_t bits, int32_t width, int32_t height, const Palette* palette = nullptr) {
  ImageHeader h{};
  std::memcpy(h.tag, "TIF", 4);
  h.flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
  h.bitsPerPixel = bits;
  h.width = width;
  h.height = height;
  if (palette) {
    h.palette = const_cast<uint8_t*>(palette->bytes.data());
    h.paletteFlags = engine::kPalettePresent;
  }
  return h;
}

// A band item with rows [first, first + rows) of the picture; planar bands get the
// values as they are (direct colour with red lowest must be given so).
void* MakeBand(const Picture& p, bool planar, unsigned bits, uint16_t first, uint16_t rows) {
  // The size covers the band header as well as the rows.
  size_t bytes = 0;
  EXPECT_EQ(planar ? PlanarBandPayloadBytes(p.width, rows, static_cast<uint16_t>(bits), &bytes)
                   : PackedBandPayloadBytes(p.width, rows, bits, &bytes),
            kOk);
  // The caller owns the item and frees it with OpFileFreeItem.
  void* item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
  std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
  const auto y0 = static_cast<int16_t>(first);
  if (planar) {
    EXPECT_EQ(
        WritePlanarBandHeader({0, y0, p.width, rows, static_cast<uint16_t>(bits), 0}, payload),
        kOk);
    // The descriptor is set up from the payload, so the band header has to be written before this.
    PlanarBandDesc d{};
    EXPECT_EQ(InitPlanarBandDesc(payload, &d), kOk);
    // Rows are addressed by their number in the picture, not in the band: 2 rows from row 4 are
    // written at y = 4 and y = 5.
    for (uint16_t y = first; y < first + rows; ++y) {
      for (uint16_t x = 0; x < p.width; ++x)
        EXPECT_EQ(SetPlanarBandPixel(d, x, y, p.At(x, y)), kOk);
    }
    return item;
  }
  EXPECT_EQ(WritePackedBandHeader({0, y0, p.width, rows, static_cast<uint8_t>(bits)}, payload),
            kOk);
  PackedBandDesc d{};
  EXPECT_EQ(InitPackedBandDesc(payload, &d), kOk);
  for (uint16_t y = first; y < first + rows; ++y) {
    for (uint16_t x = 0; x < p.width; ++x) EXPECT_EQ(SetPackedBandPixel(d, x, y, p.At(x, y)), kOk);
  }
  return item;
}

// A processor of small run arrays; the worker grows what it needs. bufferSize, when
// given, is that of the plan's first header.
struct Processor {
  ColorProcessor* p = nullptr;
  engine::ProcessingPlan plan{};
  ImageHeader first{};
  // Points into this same object. A copied struct would still lead to the original's header, hence
  // the deleted copy constructor.
  ImageHeader* headers[1] = {&first};

  // With 0 no plan is attached here, so the run has no buffer size to keep to.
  explicit Processor(uint16_t bufferSize = 0) {
    EXPECT_EQ(AllocColorProcessor(&p, 8), kOk);
    if (bufferSize) {
      first.bufferSize = bufferSize;
      plan.headers = headers;
      plan.stageCount = 1;
      p->plan = &plan;
    }
  }
  Processor(const Processor&) = delete;
  ~Processor() { FreeColorProcessor(p); }
};

// Wider than 24 bits, so a pixel that no band painted can't pass for a grey level or a colour.
constexpr uint32_t kUnpainted = 0xDEADBEEF;

// The sink: paints every band into the destination picture and keeps what came with it.
struct Collector {
  Picture image;
  std::vector<uint16_t> paints;  // per pixel
  std::vector<ImageHeader> headers;
  // A copied header holds only the palette's pointer, so the bytes are saved while the callback
  // runs and later checks don't depend on the palette still existing.
  std::vector<uint8_t> firstPalette;
  size_t largestBand = 0;  // data bytes
  // What Pass returns to the worker; setting an error here makes a sink that gives up.
  Result answer = kOk;

  Collector(uint16_t w, uint16_t h) : image(w, h, kUnpainted), paints(size_t{w} * h) {}

  // Static, because BandSink takes a plain function; the collector itself travels as the context
  // pointer.
  static Result Pass(void* context, void** band, ImageHeader* header) {
    auto* self = static_cast<Collector*>(context);
    self->headers.push_back(*header);
    // Takes 256 entries of 3 bytes whatever the header's depth, so a palette arriving here must be
    // of full 8-bit size.
    if (self->firstPalette.empty() && header->palette) {
      self->firstPalette.assign(header->palette, header->palette + 768);
    }
    std::span<uint8_t> payload(static_cast<uint8_t*>(*band), core::OpFileItemLength(*band));
    EXPECT_EQ(core::OpFileItemOperator(*band) & core::kOpNumberMask, core::kOpPackedBand);
    PackedBandHeader h;
    PackedBandDesc d{};
    EXPECT_EQ(ReadPackedBandHeader(payload, &h), kOk);
    EXPECT_EQ(InitPackedBandDesc(payload, &d), kOk);
    self->largestBand = std::max(self->largestBand, payload.size() - kBandHeaderBytes);
    for (uint32_t y = static_cast<uint16_t>(h.firstRow); y < uint32_t(h.firstRow) + h.rows; ++y) {
      for (uint32_t x = static_cast<uint16_t>(h.x0); x < uint32_t(h.x0) + h.width; ++x) {
        // A stray pixel is reported and skipped; writing it would run past the vectors.
        if (x >= self->image.width || y >= self->image.height) {
          ADD_FAILURE() << "pixel " << x << "," << y << " outside the destination";
          continue;
        }
        const uint32_t v =
            GetPackedBandPixel(d, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        // The top byte of a 32-bit pixel carries no colour and is dropped, so that expected values
        // can be written as 24-bit colours.
        self->image.At(x, y) = h.bitsPerPixel == 32 ? v & 0xFFFFFF : v;
        ++self->paints[size_t{y} * self->image.width + x];
      }
    }
    return self->answer;
  }
  BandSink Sink() { return {&Collector::Pass, this}; }
  // Catches both gaps (0) and overlaps (2 or more) between output bands.
  bool EveryPixelOnce() const {
    return std::all_of(paints.begin(), paints.end(), [](uint16_t n) { return n == 1; });
  }
};

// Runs a whole picture through the worker in bands of the given heights (repeated).
struct Job {
  Picture source;
  ImageHeader srcHeader;
  ImageHeader dstHeader;
  // Depth of the band items, set apart from the header's bits per pixel: colour runs have 24-bit
  // headers and 32-bit bands.
  unsigned bandBits = 8;
  bool planar = false;
  uint16_t bufferSize = 0;
  uint8_t colourMode = kColourModeColour;

  // The heights are used in turn until the source is used up, and must be non-empty and not all
  // zero. For 17 rows, {4, 1, 2} gives bands of 4, 1, 2, 4, 1, 2 and a last one cut from 4 to 3.
  Collector Go(const std::vector<uint16_t>& heights) const {
    Collector out(static_cast<uint16_t>(dstHeader.width), static_cast<uint16_t>(dstHeader.height));
    Processor processor(bufferSize);
    processor.p->colourMode = colourMode;
    size_t k = 0;
    for (uint16_t y = 0; y < source.height; ++k) {
      const auto rows =
          static_cast<uint16_t>(std::min<uint32_t>(heights[k % heights.size()], source.height - y));
      void* band = MakeBand(source, planar, bandBits, y, rows);
      EXPECT_EQ(ResampleBandAreaAverage(band, srcHeader, dstHeader, *processor.p, out.Sink()), kOk)
          << "band at row " << y;
      // The worker gets the item by value and leaves it to the caller, so each band is freed here
      // once it has been used.
      EXPECT_EQ(core::OpFileFreeItem(band), kOk);
      y = static_cast<uint16_t>(y + rows);
    }
    return out;
  }
};

Job GreyRun(const Picture& source, int32_t dw, int32_t dh) {
  return {source, Header(8, source.width, source.height, &GreyRamp()),
          Header(8, dw, dh, &GreyRamp())};
}

Job ColourRun(const Picture& source, int32_t dw, int32_t dh) {
  Job run{source, Header(24, source.width, source.height), Header(24, dw, dh)};
  run.bandBits = 32;
  return run;
}

// --- One row: the horizontal blend ---

TEST(AreaAverage, RowsAverageCoveredAreasBlendingTowardsTheLeft) {
  struct Case {
    const char* label;
    std::vector<uint32_t> row;
    int32_t width;
    std::vector<uint32_t> expected;
  };
  // Results lean to the left and are cut to whole numbers. The plain mean of 0, 100, 200 would be
  // 100, yet 33 is expected; 0, 255, 0, 255 halved gives 0 and 127, not 127 twice.
  const Case cases[] = {
      {"alternating halved", {0, 255, 0, 255}, 2, {0, 127}},
      {"two steps halved", {0, 0, 255, 255}, 2, {0, 127}},
      {"leading edges take the left neighbour", {0, 255}, 4, {0, 0, 0, 127}},
      {"each stretch takes its leading edge's blend", {0, 100, 200}, 1, {33}},
      {"an unchanged width keeps every pixel", {10, 20, 30}, 3, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    Picture source(static_cast<uint16_t>(c.row.size()), 1);
    source.pixels = c.row;
    const Collector out = GreyRun(source, c.width, 1).Go({1});
    EXPECT_EQ(out.image.Row(0), c.expected) << c.label;
  }
}

TEST(AreaAverage, AnUnchangedHeightKeepsEveryRow) {
  // Levels 10, 20, 30 down the rows, fed as bands of 2 and 1; any mixing between rows would show
  // as a level in between.
  const Picture source(2, 3, [](uint32_t, uint32_t y) { return 10 * (y + 1); });
  const Collector out = GreyRun(source, 1, 3).Go({2});
  EXPECT_EQ(out.image, Picture(1, 3, [](uint32_t, uint32_t y) { return 10 * (y + 1); }))
      << Text(out.image);
}

TEST(AreaAverage, UniformPicturesKeepTheirLevelAtAnySize) {
  struct Case {
    uint16_t sw, sh;
    int32_t dw, dh;
  };
  // Shrinking, enlarging and both at once on different axes. A flat picture shows up lost weight
  // or rounding, as any shortfall would turn 77 into 76. For 16 x 16 to 1 x 1, a single pixel
  // gathers from six bands.
  const Case cases[] = {{5, 7, 3, 2}, {3, 2, 8, 11}, {7, 5, 7, 13}, {16, 16, 1, 1}, {1, 1, 9, 4}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                              std::to_string(c.dw) + "x" + std::to_string(c.dh);
    const Collector grey = GreyRun(Picture(c.sw, c.sh, 77), c.dw, c.dh).Go({3});
    EXPECT_EQ(grey.image, Picture(uint16_t(c.dw), uint16_t(c.dh), 77)) << label;
    EXPECT_TRUE(grey.EveryPixelOnce()) << label;
    // Three different channel values, so that swapped channels can't go unnoticed.
    const uint32_t colour = 30 << 16 | 20 << 8 | 10;
    const Collector rgb = ColourRun(Picture(c.sw, c.sh, colour), c.dw, c.dh).Go({2});
    EXPECT_EQ(rgb.image, Picture(uint16_t(c.dw), uint16_t(c.dh), colour)) << label;
  }
}

// --- Bands ---

TEST(AreaAverage, BandSplitsAndBufferSizesLeaveNoSeams) {
  const Picture source(
      13, 17, [](uint32_t x, uint32_t y) { return (x * 37 + y * 59 + x * y * 13) & 0xFF; });
  struct Size {
    int32_t dw, dh;
  };
  // Halving, 17 -> 34 and 17 -> 1 put destination row ends exactly on source row ends.
  const Size sizes[] = {{7, 8}, {6, 34}, {20, 29}, {13, 5}, {4, 1}, {26, 11}};
  const std::vector<std::vector<uint16_t>> splits = {{1}, {2}, {3}, {4, 1, 2}, {5}, {16, 1}};
  for (const Size& size : sizes) {
    const std::string label = std::to_string(size.dw) + "x" + std::to_string(size.dh);
    Job run = GreyRun(source, size.dw, size.dh);
    // The reference run: all 17 rows in one band with no buffer size. It is checked for gaps and
    // overlaps before anything is measured against it.
    const Collector whole = run.Go({17});
    ASSERT_TRUE(whole.EveryPixelOnce()) << label << ": " << Text(whole.image);
    for (const auto& split : splits) {
      // At 8 bits a row of 26 pixels fits into 40 bytes but two rows don't, so the widest size has
      // to go out row by row.
      for (uint16_t buffer : {uint16_t{0}, uint16_t{40}}) {
        run.bufferSize = buffer;
        const Collector parts = run.Go(split);
        EXPECT_EQ(parts.image, whole.image)
            << label << " bands of " << split[0] << ", buffer " << buffer;
        EXPECT_TRUE(parts.EveryPixelOnce()) << label;
        if (buffer) {
          EXPECT_LE(parts.largestBand, buffer) << label;
        }
      }
    }
  }
}

TEST(AreaAverage, ColourBandSplitsLeaveNoSeams) {
  const Picture source(9, 10, [](uint32_t x, uint32_t y) {
    return (x * 29 & 0xFF) << 16 | (y * 23 & 0xFF) << 8 | ((x + y) * 17 & 0xFF);
  });
  Job run = ColourRun(source, 5, 4);
  const Collector whole = run.Go({10});
  // Four rows of 5 colour pixels take at least 60 bytes, so 48 forces the output into more than
  // one band.
  run.bufferSize = 48;
  EXPECT_EQ(run.Go({1, 3}).image, whole.image);
  EXPECT_EQ(run.Go({5}).image, whole.image);
}

// --- Intermediates ---

TEST(AreaAverage, OneBitSourcesGoThroughTheGreyRamp) {
  const Palette blackWhite(1, [](uint32_t i) { return i ? 0xFFFFFFu : 0u; });
  Picture source(4, 1);
  source.pixels = {0, 1, 0, 1};
  // The destination asks for 1 bit, but the bands that reach the sink must be 8-bit grey. Through
  // the palette 0, 1, 0, 1 becomes 0, 255, 0, 255, which halves to 0 and 127.
  Job run{source, Header(1, 4, 1, &blackWhite), Header(1, 2, 1)};
  run.bandBits = 1;
  const Collector out = run.Go({1});
  EXPECT_EQ(out.image.Row(0), (std::vector<uint32_t>{0, 127}));
  ASSERT_FALSE(out.headers.empty());
  const ImageHeader& h = out.headers[0];
  EXPECT_EQ(h.bitsPerPixel, 8);
  EXPECT_EQ(h.paletteFlags & engine::kPalettePresent, engine::kPalettePresent);
  EXPECT_EQ(h.stageFlags & engine::kStageAreaAverage, 0);
  EXPECT_EQ(h.width, 2);
  ASSERT_EQ(out.firstPalette.size(), 768u);
  EXPECT_EQ(out.firstPalette[3 * 200], 200);
  EXPECT_EQ(out.firstPalette[3 * 200 + 2], 200);
}

TEST(AreaAverage, IntermediateFollowsTheSourceAndTheColourMode) {
  const uint32_t red = 255u << 16;
  struct Case {
    const char* label;
    bool planar;
    uint8_t colourMode;
    uint32_t pixel;     // as stored in the band
    uint32_t expected;  // grey, or blue | green << 8 | red << 16
    uint8_t bits;       // of the header copies
    uint8_t srcBits = 24;
  };
  // Planar input is given with red 30 in the low byte and must come out with red on top. Pure red
  // turns to grey 76, in line with a weight of 0.299 (76.2 cut). A 15-bit channel at its top value
  // 31 must reach 255, where a bare shift by 3 would stop at 248.
  const Case cases[] = {
      {"packed colour keeps blue lowest", false, kColourModeColour, 30u << 16 | 20u << 8 | 10u,
       30u << 16 | 20u << 8 | 10u, 24},
      {"planar colour has red lowest", true, kColourModeColour, 10u << 16 | 20u << 8 | 30u,
       30u << 16 | 20u << 8 | 10u, 24},
      {"grey mode makes grey", false, kColourModeGrey, red, 76, 8},
      {"15-bit channels reach full scale", false, kColourModeColour, 0x7FFF | 3u << 5,
       255u << 16 | 255u << 8 | 255u, 24, 15},
  };
  for (const Case& c : cases) {
    Job run = ColourRun(Picture(6, 4, c.pixel), 3, 2);
    run.planar = c.planar;
    run.bandBits = c.planar ? 24 : 32;
    // A 15-bit source travels in 16-bit bands, so header and band depth change together.
    if (c.srcBits == 15) {
      run.srcHeader = Header(15, 6, 4);
      run.bandBits = 16;
    }
    run.colourMode = c.colourMode;
    const Collector out = run.Go({4});
    EXPECT_EQ(out.image, Picture(3, 2, c.expected)) << c.label;
    ASSERT_FALSE(out.headers.empty()) << c.label;
    EXPECT_EQ(out.headers[0].bitsPerPixel, c.bits) << c.label;
  }
}

TEST(AreaAverage, GreyPaletteSourceAndIndexBeyondThePalette) {
  // Entries are 0x00, 0x55, 0xAA and 0xFF grey; a picture filled with index 2 must average to
  // 0xAA, the level, and not to 2.
  const Palette fourGreys(2, [](uint32_t i) { return i * 0x555555u; });
  Picture source(2, 2, 2);
  Job run{source, Header(2, 2, 2, &fourGreys), Header(8, 1, 1)};
  run.bandBits = 2;
  EXPECT_EQ(run.Go({2}).image.At(0, 0), 0xAAu);

  // A 4-bit header whose 8-bit band holds an index past its 16 entries reads entry 0.
  const Palette sixteen(4, [](uint32_t i) { return i == 0 ? 0x404040u : 0xFFFFFFu; });
  Job beyond{Picture(2, 1, 200), Header(4, 2, 1, &sixteen), Header(8, 1, 1)};
  EXPECT_EQ(beyond.Go({1}).image.At(0, 0), 0x40u);
}

// Sh x Dh above 2^32 / 255: 32-bit accumulators would wrap.
TEST(AreaAverage, TallPicturesAverageWithoutOverflow) {
  // 5000 x 4000 = 20,000,000; times 255 that is 5,100,000,000, past 2^32, while level 100 gives
  // 2,000,000,000 and still fits.
  for (uint32_t level : {255u, 100u}) {
    const Collector out = GreyRun(Picture(1, 5000, level), 1, 4000).Go({1000});
    EXPECT_EQ(out.image, Picture(1, 4000, level)) << level;
    EXPECT_TRUE(out.EveryPixelOnce());
  }
}

// --- Failures ---

TEST(AreaAverage, BadInputsAndSinkResults) {
  const Picture source(4, 2, 9);
  const ImageHeader src = Header(8, 4, 2, &GreyRamp());
  struct Case {
    const char* label;
    ImageHeader dst;
    Result expected;
  };
  const Case cases[] = {
      {"width 0", Header(8, 0, 2), kErrValueOutOfBounds},
      {"height beyond 16 bits", Header(8, 2, 70000), kErrValueOutOfBounds},
      {"colour wider than the work tables", Header(24, 11000, 1), kErrInsufficientMemory},
  };
  for (const Case& c : cases) {
    Processor processor;
    Collector out(1, 1);
    void* band = MakeBand(source, false, 8, 0, 2);
    const ImageHeader colourSrc = Header(24, 4, 2);
    // The source header follows the destination's depth, so that the colour case reaches the width
    // limit; the band itself stays 8-bit.
    const ImageHeader& from = c.dst.bitsPerPixel == 24 ? colourSrc : src;
    EXPECT_EQ(ResampleBandAreaAverage(band, from, c.dst, *processor.p, out.Sink()), c.expected)
        << c.label;
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }

  Processor processor;
  Collector out(2, 1);
  void* notBand = core::OpFileAllocItem(7, 16);
  EXPECT_EQ(ResampleBandAreaAverage(notBand, src, Header(8, 2, 1), *processor.p, out.Sink()),
            kErrInvalidOp);
  EXPECT_EQ(core::OpFileFreeItem(notBand), kOk);

  // The sink's own result must come back unchanged, and the band still belongs to the caller after
  // the failure.
  out.answer = kErrUserAbort;
  void* band = MakeBand(source, false, 8, 0, 2);
  EXPECT_EQ(ResampleBandAreaAverage(band, src, Header(8, 2, 1), *processor.p, out.Sink()),
            kErrUserAbort);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

// --- Through the raster stage ---

std::vector<std::vector<uint8_t>>* gSeen = nullptr;

// A step handler has no context argument of its own, so the bytes go to the vector that gSeen
// points to. They are copied because the record is only borrowed for the call.
Result RecordBand(engine::ProcessingPlan*, void* record, ImageHeader*) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  gSeen->emplace_back(bytes, bytes + core::OpFileItemLength(record));
  return kOk;
}

TEST(AreaAverage, RasterStageSendsSmoothScalingHere) {
  std::vector<std::vector<uint8_t>> seen;
  gSeen = &seen;
  ImageHeader src = Header(8, 4, 2, &GreyRamp());
  // This flag sends the block to area averaging.
  src.stageFlags = engine::kStageAreaAverage;
  ImageHeader dst = Header(8, 2, 1, &GreyRamp());
  engine::ProcessingPlan* plan = nullptr;
  ASSERT_EQ(engine::CreatePlan(&plan), kOk);
  ASSERT_EQ(engine::GrowPlanStageArrays(plan), kOk);
  plan->stageCount = 1;
  plan->headers[0] = &dst;
  plan->records = static_cast<void**>(core::MemAlloc(engine::kPlanRecordSlots * sizeof(void*)));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(engine::AddPlanStep(plan, engine::AsStepHandler(RecordBand), 8, 2, 0, 0), kOk);
  }
  plan->cursor = static_cast<engine::PlanStep*>(core::ListHead(plan->steps));
  Processor processor;
  processor.p->plan = plan;
  processor.p->palettesMatch = 1;

  Picture source(4, 2);
  // Both rows are alike, so the vertical average changes nothing and the result is the 0 and 127
  // of a single halved row.
  source.pixels = {0, 255, 0, 255, 0, 255, 0, 255};
  void* band = MakeBand(source, false, 8, 0, 2);
  EXPECT_EQ(ConvertRowBlock(&band, &src, &dst, processor.p), kOk);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].size(), kBandHeaderBytes + 2);
  EXPECT_EQ(seen[0][kBandHeaderBytes], 0);
  EXPECT_EQ(seen[0][kBandHeaderBytes + 1], 127);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  // The processor is destroyed at the end of the scope, after the plan is freed, so it must let go
  // of the plan first. Likewise gSeen must not keep pointing at the local vector.
  processor.p->plan = nullptr;
  engine::FreePlan(plan);
  gSeen = nullptr;
}

}  // namespace
}  // namespace krpls::raster
