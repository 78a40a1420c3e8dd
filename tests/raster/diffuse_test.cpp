#include "raster/diffuse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/raster_stage.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using engine::Rgb;
using Image = std::vector<std::vector<uint16_t>>;
using PixelFn = std::function<uint32_t(uint32_t x, uint32_t y)>;

// --- A raster stage with a built processor and a recording next step ---

struct Layout {
  bool srcPlanar;
  bool dstPlanar;
  const char* label;
};
constexpr Layout kLayouts[] = {{true, false, "planar to packed"},
                               {false, true, "packed to planar"},
                               {true, true, "planar to planar"},
                               {false, false, "packed to packed"}};

struct PictureSide {
  ImageHeader header{};
  std::vector<uint8_t> palette;
  PictureSide(const char* tag, uint8_t bits, bool planar, uint16_t width, uint16_t height) {
    std::memcpy(header.tag, tag, 4);
    header.flags =
        engine::kHeaderRaster | (planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands);
    header.bitsPerPixel = bits;
    header.width = width;
    header.height = height;
    header.bufferSize = engine::kDefaultBufferSize;
  }
  // Entries beyond the list repeat entry 0, so they are never the nearest.
  void SetPalette(const std::vector<Rgb>& entries) {
    palette.assign(size_t{3} << header.bitsPerPixel, 0);
    for (size_t i = 0; i < palette.size() / 3; ++i) {
      const Rgb c = entries[i < entries.size() ? i : 0];
      palette[3 * i] = c.red;
      palette[3 * i + 1] = c.green;
      palette[3 * i + 2] = c.blue;
    }
    header.palette = palette.data();
    header.paletteFlags = engine::kPalettePresent;
  }
};

struct StageRig {
  PictureSide src;
  PictureSide dst;
  core::TagList* tags = core::CreateTagList();
  ColorProcessor* processor = nullptr;
  testraster::TestPlan plan{{{&dst.header, 0}}};

  StageRig(uint8_t srcBits, bool srcPlanar, uint8_t dstBits, bool dstPlanar, uint16_t width,
           uint16_t height)
      : src("TIF", srcBits, srcPlanar, width, height),
        dst("BMP", dstBits, dstPlanar, width, height) {
    src.header.tags = tags;
    dst.header.tags = tags;
    Option("CPROC", "DIFF");
    plan.Add(testraster::CaptureStep, 8, 0, 0);
    plan.Add(testraster::CaptureStep, 8, 0, 0);
    plan.Start();
  }
  ~StageRig() {
    FreeColorProcessor(processor);
    EXPECT_EQ(core::DestroyTagList(tags), kOk);
  }
  StageRig(const StageRig&) = delete;

  void Option(const char* name, const char* value) {
    EXPECT_EQ(core::SetTag(tags, (std::string("TIFBMP") + name).c_str(), value), kOk);
  }
  bool Build() {
    processor = BuildColorProcessor(&src.header, &dst.header);
    if (processor) SetColorProcessorPlan(processor, plan.get());
    return processor != nullptr;
  }

  // The picture in bands of bandRows rows (the last one shorter), through the stage.
  Result Run(const PixelFn& pixel, uint16_t bandRows, int16_t x0 = 0) {
    const auto width = static_cast<uint16_t>(src.header.width);
    const auto height = static_cast<uint16_t>(src.header.height);
    for (uint16_t y0 = 0; y0 < height; y0 = static_cast<uint16_t>(y0 + bandRows)) {
      const auto rows = static_cast<uint16_t>(std::min<int>(bandRows, height - y0));
      void* band = MakeBand(pixel, x0, y0, width, rows);
      const Result r = ConvertRowBlock(&band, &src.header, &dst.header, processor);
      EXPECT_EQ(core::OpFileFreeItem(band), kOk);
      if (r) return r;
    }
    return kOk;
  }

  void* MakeBand(const PixelFn& pixel, int16_t x0, uint16_t y0, uint16_t width, uint16_t rows) {
    const bool planar = src.header.flags & engine::kHeaderPlanarBands;
    const uint8_t bits = src.header.bitsPerPixel;
    size_t bytes = 0;
    EXPECT_EQ(planar ? PlanarBandPayloadBytes(width, rows, bits, &bytes)
                     : PackedBandPayloadBytes(width, rows, bits, &bytes),
              kOk);
    void* item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
    std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
    const auto first = static_cast<int16_t>(y0);
    if (planar) {
      EXPECT_EQ(WritePlanarBandHeader({x0, first, width, rows, bits, 0}, payload), kOk);
      PlanarBandDesc desc{};
      EXPECT_EQ(InitPlanarBandDesc(payload, &desc), kOk);
      for (uint16_t y = y0; y < y0 + rows; ++y) {
        for (uint16_t x = 0; x < width; ++x) {
          EXPECT_EQ(SetPlanarBandPixel(desc, static_cast<uint16_t>(x0 + x), y, pixel(x, y)), kOk);
        }
      }
      return item;
    }
    EXPECT_EQ(WritePackedBandHeader({x0, first, width, rows, bits}, payload), kOk);
    PackedBandDesc desc{};
    EXPECT_EQ(InitPackedBandDesc(payload, &desc), kOk);
    for (uint16_t y = y0; y < y0 + rows; ++y) {
      for (uint16_t x = 0; x < width; ++x) {
        EXPECT_EQ(SetPackedBandPixel(desc, static_cast<uint16_t>(x0 + x), y, pixel(x, y)), kOk);
      }
    }
    return item;
  }

  // The indices of every band the next step saw, by picture row and column.
  Image Output(int16_t x0 = 0) const {
    Image image(static_cast<size_t>(dst.header.height),
                std::vector<uint16_t>(static_cast<size_t>(dst.header.width), 0xFFFF));
    for (const testraster::CapturedRecord& record : testraster::CapturedRecords()) {
      std::vector<uint8_t> payload = record.payload;
      const uint16_t op = record.operatorWord & core::kOpNumberMask;
      PlanarBandDesc planar{};
      PackedBandDesc packed{};
      const bool isPlanar = op == core::kOpPlanarBand;
      EXPECT_EQ(
          isPlanar ? InitPlanarBandDesc(payload, &planar) : InitPackedBandDesc(payload, &packed),
          kOk);
      const int16_t y0 = isPlanar ? planar.y0 : packed.y0;
      const int16_t y1 = isPlanar ? planar.y1 : packed.y1;
      const int16_t bx0 = isPlanar ? planar.x0 : packed.x0;
      const int16_t bx1 = isPlanar ? planar.x1 : packed.x1;
      EXPECT_EQ(bx0, x0);
      for (int y = y0; y < y1; ++y) {
        for (int x = bx0; x < bx1; ++x) {
          const auto ux = static_cast<uint16_t>(x);
          const auto uy = static_cast<uint16_t>(y);
          image[y][x - x0] = static_cast<uint16_t>(isPlanar ? GetPlanarBandPixel(planar, ux, uy)
                                                            : GetPackedBandPixel(packed, ux, uy));
        }
      }
    }
    return image;
  }

  std::span<const int16_t> ErrorRow() const { return processor->work.errorRow; }
};

uint32_t Direct(bool planar, uint8_t bits, Rgb c) {
  const unsigned down = 8 - DirectChannelBits(bits);
  const ChannelValues v{uint32_t{c.red} >> down, uint32_t{c.green} >> down,
                        uint32_t{c.blue} >> down};
  return planar ? MakePlanarDirectPixel(bits, v) : MakePackedDirectPixel(bits, v);
}

// Gradients in three directions with a little noise, like a photograph.
Rgb PhotoColour(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  uint32_t seed = (x * 73856093u) ^ (y * 19349663u);
  seed = seed * 1103515245u + 12345u;
  const int noise = static_cast<int>((seed >> 16) % 41) - 20;
  const auto channel = [noise](int v) {
    return static_cast<uint8_t>(std::clamp(v + noise, 0, 255));
  };
  return {channel(static_cast<int>(x * 255 / (width - 1))),
          channel(static_cast<int>(y * 255 / (height - 1))),
          channel(static_cast<int>(((width - 1 - x) + y) * 255 / (width + height - 2)))};
}

const std::vector<Rgb> kFourColours = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

size_t Count(const Image& image, uint16_t index) {
  size_t n = 0;
  for (const auto& row : image) n += std::count(row.begin(), row.end(), index);
  return n;
}

// --- Multi-bit diffusion ---

TEST(Diffusion, MidGreyMakesHalfAndHalfAndPaletteColoursNoPattern) {
  struct Case {
    const char* label;
    Rgb colour;
    double whiteShare;  // of white among black and white; < 0: every pixel is `exact`
    uint16_t exact;
  };
  const Case cases[] = {
      {"mid grey", {128, 128, 128}, 0.5, 0},
      {"a palette colour", {255, 0, 0}, -1, 2},
      {"an error below 4 in every channel", {253, 3, 2}, -1, 2},
  };
  for (const Layout& layout : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout.label) + ", " + c.label);
      StageRig rig(24, layout.srcPlanar, 8, layout.dstPlanar, 40, 30);
      rig.dst.SetPalette(kFourColours);
      ASSERT_TRUE(rig.Build());
      ASSERT_EQ(
          rig.Run([&](uint32_t, uint32_t) { return Direct(layout.srcPlanar, 24, c.colour); }, 7),
          kOk);
      // 24-bit packed into 8 bits takes the fast path.
      EXPECT_EQ((rig.processor->workerBits & kProcessorFastDiffusion) != 0,
                !layout.srcPlanar && !layout.dstPlanar);
      const Image out = rig.Output();
      const size_t pixels = 40 * 30;
      if (c.whiteShare < 0) {
        EXPECT_EQ(Count(out, c.exact), pixels);
        for (int16_t e : rig.ErrorRow()) ASSERT_EQ(e, 0);
        continue;
      }
      const size_t black = Count(out, 0);
      const size_t white = Count(out, 1);
      EXPECT_EQ(black + white, pixels);
      EXPECT_NEAR(static_cast<double>(white) / pixels, c.whiteShare, 0.03);
    }
  }
}

// Two grey pixels of 64 against black and white: the first gives nothing below left,
// the second's rightward share is dropped at the row end, and the column beyond the
// band keeps 0.
TEST(Diffusion, SpreadsTheErrorWithFloydSteinbergWeights) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.label);
    StageRig rig(24, layout.srcPlanar, 8, layout.dstPlanar, 2, 1);
    rig.dst.SetPalette({{0, 0, 0}, {255, 255, 255}});
    ASSERT_TRUE(rig.Build());
    ASSERT_EQ(rig.Run(
                  [&](uint32_t, uint32_t) {
                    return Direct(layout.srcPlanar, 24, {64, 64, 64});
                  },
                  1),
              kOk);
    // Pixel 0: v 64, error 64. Pixel 1: v = 64 + (7 x 64) >> 4 = 92, error 92.
    // Entry 0 = 5 x 64 + 3 x 92, entry 1 = 5 x 92 + 64.
    const std::vector<int16_t> expected = {596, 596, 596, 524, 524, 524, 0, 0, 0};
    const std::span<const int16_t> row = rig.ErrorRow();
    ASSERT_GE(row.size(), expected.size());
    EXPECT_EQ(std::vector<int16_t>(row.begin(), row.begin() + expected.size()), expected);
  }
}

TEST(Diffusion, FifteenBitWhiteIsWhiteOnBothPaths) {
  for (const bool planar : {false, true}) {
    SCOPED_TRACE(planar ? "general path" : "fast path");
    StageRig rig(15, planar, 8, false, 1, 1);
    rig.dst.SetPalette({{0, 0, 0}, {255, 255, 255}});
    ASSERT_TRUE(rig.Build());
    ASSERT_EQ(rig.Run([](uint32_t, uint32_t) { return 0x7FFFu; }, 1), kOk);
    EXPECT_EQ(rig.Output()[0][0], 1);
    // Widened to 255, white leaves no error (248 would leave -20 below).
    EXPECT_EQ(rig.ErrorRow()[0], 0);
  }
}

TEST(Diffusion, ResultsDoNotDependOnHowTheRowsAreCutIntoBands) {
  struct Case {
    const char* label;
    uint8_t srcBits;
    bool srcPlanar;
    uint8_t dstBits;
    bool dstPlanar;
    const char* colourOrGrey = nullptr;
  };
  const Case cases[] = {
      {"24 to 8 bits, fast path", 24, false, 8, false},
      {"24 to 4 bits planar", 24, false, 4, true},
      {"24 planar to 3 bits packed", 24, true, 3, false},
      {"8-bit palette to 5 bits, fast path", 8, false, 5, false},
      {"24 to 6 bits in grey mode", 24, false, 6, false, "G"},
      {"24 to 1 bit", 24, false, 1, false},
      {"24 planar to 1 bit planar", 24, true, 1, true},
  };
  constexpr uint16_t kWidth = 37;
  constexpr uint16_t kHeight = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Image reference;
    for (const uint16_t bandRows : {kHeight, uint16_t{1}, uint16_t{2}, uint16_t{5}}) {
      SCOPED_TRACE(bandRows);
      StageRig rig(c.srcBits, c.srcPlanar, c.dstBits, c.dstPlanar, kWidth, kHeight);
      std::vector<Rgb> colours;
      for (int i = 0; i < (1 << c.dstBits); ++i) {
        colours.push_back({static_cast<uint8_t>(i * 53), static_cast<uint8_t>(255 - i * 31),
                           static_cast<uint8_t>(i * 97)});
      }
      if (c.dstBits == 1) colours = {{0, 0, 0}, {255, 255, 255}};
      if (c.colourOrGrey) {
        for (size_t i = 0; i < colours.size(); ++i) {
          const auto v = static_cast<uint8_t>(i * 255 / (colours.size() - 1));
          colours[i] = {v, v, v};
        }
      }
      rig.dst.SetPalette(colours);
      if (c.srcBits == 8) {
        std::vector<Rgb> ramp;
        for (int i = 0; i < 256; ++i) ramp.push_back(PhotoColour(i % 16, i / 16, 16, 16));
        rig.src.SetPalette(ramp);
      }
      if (c.colourOrGrey) rig.Option("COG", c.colourOrGrey);
      ASSERT_TRUE(rig.Build());
      if (c.colourOrGrey) {
        EXPECT_EQ(rig.processor->colourMode, kColourModeGrey);
      }
      const auto pixel = [&](uint32_t x, uint32_t y) {
        if (c.srcBits == 8) return (x * 7 + y * 3) & 0xFF;
        return Direct(c.srcPlanar, 24, PhotoColour(x, y, kWidth, kHeight));
      };
      ASSERT_EQ(rig.Run(pixel, bandRows), kOk);
      const Image out = rig.Output();
      for (const auto& row : out) {
        for (uint16_t index : row) ASSERT_LT(index, 1u << c.dstBits);
      }
      if (reference.empty()) {
        reference = out;
        // Errors carried into a band's first row decide more than one pixel.
        EXPECT_GT(std::set<uint16_t>(out[kHeight - 1].begin(), out[kHeight - 1].end()).size(), 1u);
      } else {
        EXPECT_EQ(out, reference);
      }
    }
  }
}

// The fast path takes colours from the source palette; a packed 8-bit source without
// one is direct colour and goes the general way.
TEST(Diffusion, AShallowSourceWithoutAPaletteTakesTheGeneralPath) {
  StageRig rig(8, false, 8, false, 5, 2);
  rig.dst.SetPalette({{0, 0, 0}, {255, 255, 255}, {192, 0, 0}, {0, 128, 64}});
  ASSERT_TRUE(rig.Build());
  // Two bits per channel, blue lowest: red 3 is 192; green 2, blue 1 are 128 and 64.
  ASSERT_EQ(rig.Run([](uint32_t x, uint32_t) { return x < 3 ? 0x30u : 0x09u; }, 2), kOk);
  EXPECT_EQ(rig.processor->workerBits & kProcessorFastDiffusion, 0);
  const std::vector<uint16_t> expected = {2, 2, 2, 3, 3};
  EXPECT_EQ(rig.Output()[0], expected);
  EXPECT_EQ(rig.Output()[1], expected);
}

TEST(Diffusion, ChoosesTheFastPathOnlyWhereItApplies) {
  struct Case {
    const char* label;
    uint8_t bandBits;
    bool srcPalette;
    uint8_t dstBits;
    std::function<void(ColorProcessor&)> change;
    int expected;
    uint8_t workerBits = 0;  // set before the call
  };
  const Case cases[] = {
      {"24 bits to 8", 24, false, 8, nullptr, 1},
      {"16 bits to 5", 16, false, 5, nullptr, 1},
      {"8-bit palette to 6", 8, true, 6, nullptr, 1},
      {"5-bit palette to 8", 5, true, 8, nullptr, 1},
      {"8 bits without a palette", 8, false, 8, nullptr, 0},
      {"4-bit band", 4, true, 8, nullptr, 0},
      {"destination of 4 bits", 24, false, 4, nullptr, 0},
      {"destination of 9 bits", 24, false, 9, nullptr, 0},
      {"colour adjustment", 24, false, 8, [](ColorProcessor& p) { p.adjust.adjustWord = 1; }, 0},
      {"grey mode", 24, false, 8, [](ColorProcessor& p) { p.colourMode = kColourModeGrey; }, 0},
      {"inverted", 24, false, 8, [](ColorProcessor& p) { p.invert = 1; }, 0},
      {"dither", 24, false, 8, [](ColorProcessor& p) { p.method = kColorMethodDith; }, 0},
      {"no inverse map", 24, false, 8,
       [](ColorProcessor& p) {
         (void)core::MemFree(p.colourTable);
         p.colourTable = nullptr;
       },
       0},
      {"once chosen, for good", 4, true, 4, nullptr, 1, kProcessorFastDiffusion},
      {"once chosen, but no palette for 8 bits", 8, false, 8, nullptr, 0, kProcessorFastDiffusion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ColorProcessor* processor = nullptr;
    ASSERT_EQ(AllocColorProcessor(&processor, 16), kOk);
    processor->method = kColorMethodDiff;
    processor->colourTable = static_cast<uint8_t*>(core::MemAlloc(kInverseColorMapBytes));
    if (c.change) c.change(*processor);
    processor->workerBits = c.workerBits;
    PictureSide src("TIF", c.bandBits, false, 4, 1);
    PictureSide dst("BMP", c.dstBits, false, 4, 1);
    if (c.srcPalette) src.SetPalette(kFourColours);
    void* band = core::OpFileAllocItem(core::kOpPackedBand, 12 + PackedRowBytes(4, c.bandBits));
    EXPECT_EQ(WritePackedBandHeader({0, 0, 4, 1, c.bandBits},
                                    {static_cast<uint8_t*>(band), core::OpFileItemLength(band)}),
              kOk);
    EXPECT_EQ(CanDiffuseFast(band, src.header, dst.header, *processor), c.expected);
    EXPECT_EQ((processor->workerBits & kProcessorFastDiffusion) != 0,
              c.expected == 1 || c.workerBits != 0);
    if (c.bandBits < 5 && c.expected == 1) {
      EXPECT_EQ(DiffusePackedFast(&band, &src.header, &dst.header, processor), kErrInternal);
    }
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
    FreeColorProcessor(processor);
  }
}

// Output bands: pieces of rows / ceil(s / source bits) rows, one more for the rest, and
// no band above the plan's buffer size.
TEST(Diffusion, SplitsItsOutputIntoPieces) {
  struct Case {
    const char* label;
    uint8_t srcBits;
    bool dstPlanar;
    uint16_t rows;
    uint16_t bufferSize;
    std::vector<uint16_t> bandRows;
  };
  const Case cases[] = {
      {"1 to 8 bits: eight pieces", 1, false, 16, 0, {2, 2, 2, 2, 2, 2, 2, 2}},
      {"2 to 8 bits, 10 rows: the rest in a fifth piece", 2, false, 10, 0, {2, 2, 2, 2, 2}},
      {"1 to 8 bits, 3 rows: one piece", 1, false, 3, 0, {3}},
      {"2 bits to 8 planes", 2, true, 9, 0, {2, 2, 2, 2, 1}},
      {"8 bits to 8 planes within a small buffer", 8, true, 5, 12 + 2 * 48, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StageRig rig(c.srcBits, false, 8, c.dstPlanar, 40, c.rows);
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) colours.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    rig.src.SetPalette(colours);
    rig.dst.SetPalette(kFourColours);
    if (c.bufferSize) rig.dst.header.bufferSize = c.bufferSize;
    ASSERT_TRUE(rig.Build());
    ASSERT_EQ(rig.Run([](uint32_t x, uint32_t y) { return x + y; }, c.rows), kOk);
    std::vector<uint16_t> rows;
    for (const auto& record : testraster::CapturedRecords()) {
      rows.push_back(static_cast<uint16_t>(record.payload[6] | (record.payload[7] << 8)));
    }
    EXPECT_EQ(rows, c.bandRows);
    for (const auto& row : rig.Output()) {
      for (uint16_t index : row) ASSERT_NE(index, 0xFFFF);
    }
  }
}

// --- One-bit diffusion ---

TEST(MonoDiffusion, FlatGreysStartAndSettleAsTheyShould) {
  struct Case {
    const char* label;
    uint8_t grey;
    uint16_t first;
    double whiteShare;
  };
  const Case cases[] = {
      {"128 starts white, then one in two", 128, 1, 0.5},
      {"127 starts black", 127, 0, 0.5},
      {"0 stays black", 0, 0, 0.0},
      {"255 stays white", 255, 1, 1.0},
  };
  for (const Layout& layout : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout.label) + ", " + c.label);
      StageRig rig(24, layout.srcPlanar, 1, layout.dstPlanar, 64, 32);
      rig.dst.SetPalette({{0, 0, 0}, {255, 255, 255}});
      ASSERT_TRUE(rig.Build());
      const Rgb colour{c.grey, c.grey, c.grey};
      ASSERT_EQ(
          rig.Run([&](uint32_t, uint32_t) { return Direct(layout.srcPlanar, 24, colour); }, 8),
          kOk);
      const Image out = rig.Output();
      EXPECT_EQ(out[0][0], c.first);
      EXPECT_NEAR(static_cast<double>(Count(out, 1)) / (64 * 32), c.whiteShare, 0.03);
      EXPECT_EQ(Count(out, 0) + Count(out, 1), 64u * 32u);
    }
  }
}

TEST(MonoDiffusion, TakesEachPixelsGreyLevelAndItsPalette) {
  struct Case {
    const char* label;
    bool planar;
    std::vector<Rgb> palette;
    uint16_t index;
    int16_t firstError;
  };
  // Red is grey 76: black, error 76 damped to 75, (5 x 75) >> 4 below.
  const Case cases[] = {
      {"red, packed", false, {{0, 0, 0}, {255, 255, 255}}, 0, 23},
      {"red, planar", true, {{0, 0, 0}, {255, 255, 255}}, 0, 23},
      {"white first in the palette", false, {{255, 255, 255}, {0, 0, 0}}, 1, 23},
      {"one colour only: every pixel black", false, {{255, 255, 255}, {255, 255, 255}}, 0, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StageRig rig(24, c.planar, 1, false, 1, 1);
    rig.dst.SetPalette(c.palette);
    ASSERT_TRUE(rig.Build());
    ASSERT_EQ(rig.Run(
                  [&](uint32_t, uint32_t) {
                    return Direct(c.planar, 24, {255, 0, 0});
                  },
                  1),
              kOk);
    EXPECT_EQ(rig.Output()[0][0], c.index);
    EXPECT_EQ(rig.ErrorRow()[0], c.firstError);
  }
  // With one colour the errors only grow; the pixels all keep that one index.
  StageRig rig(24, false, 1, false, 16, 16);
  rig.dst.SetPalette({{9, 9, 9}, {9, 9, 9}});
  ASSERT_TRUE(rig.Build());
  ASSERT_EQ(rig.Run([](uint32_t, uint32_t) { return 0xFFFFFFu; }, 4), kOk);
  EXPECT_EQ(Count(rig.Output(), 0), 256u);
}

TEST(MonoDiffusion, ABandAwayFromColumnZeroStartsItsErrorRowAtItsFirstPixel) {
  StageRig rig(24, false, 1, false, 3, 1);
  rig.dst.SetPalette({{0, 0, 0}, {255, 255, 255}});
  rig.src.header.originX = 5;
  rig.dst.header.originX = 5;
  ASSERT_TRUE(rig.Build());
  ASSERT_EQ(rig.Run([](uint32_t, uint32_t) { return 0x404040u; }, 1, 5), kOk);
  // Grey 64 stays black three times: errors 63, 90 and 102 after damping.
  EXPECT_EQ(std::vector<int16_t>(rig.ErrorRow().begin(), rig.ErrorRow().begin() + 4),
            (std::vector<int16_t>{19 + 16, 28 + 3 + 19, 31 + 5, 0}));
  EXPECT_EQ(rig.Output(5)[0], (std::vector<uint16_t>{0, 0, 0}));
}

// --- Failures ---

int gPolls = 0;
int CountedCancel(engine::ConversionStatus*) {
  ++gPolls;
  return 1;
}

TEST(Diffusion, ReportsCancelsAndMemoryShortagesAndLeavesNothingBehind) {
  struct Case {
    const char* label;
    bool srcPlanar;
    uint8_t dstBits;
    bool cancel;
    Result expected;
  };
  const Case cases[] = {
      {"cancel, general path", true, 8, true, kErrUserAbort},
      {"cancel, 1 bit", false, 1, true, kErrUserAbort},
      {"no header copy, general path", true, 8, false, kErrInsufficientMemory},
      {"no header copy, fast path", false, 8, false, kErrOutOfMemory},
      {"no header copy, 1 bit", false, 1, false, kErrInsufficientMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t before = core::MemAllocatedBytes();
    {
      StageRig rig(24, c.srcPlanar, c.dstBits, false, 8, 2);
      rig.dst.SetPalette(kFourColours);
      ASSERT_TRUE(rig.Build());
      void* band = rig.MakeBand([](uint32_t, uint32_t) { return 0x808080u; }, 0, 0, 8, 2);
      const BandWorker worker =
          ChooseBandWorker(RouteFactsOf(rig.src.header, rig.dst.header, *rig.processor));
      if (c.cancel) {
        // Asked for the first row, before anything is passed on.
        gPolls = 0;
        rig.src.header.progress = CountedCancel;
        EXPECT_EQ(BandWorkerEntry(worker)(&band, &rig.src.header, &rig.dst.header, rig.processor),
                  c.expected);
        EXPECT_EQ(gPolls, 1);
      } else {
        core::MemFailNextAllocations(1);
        EXPECT_EQ(BandWorkerEntry(worker)(&band, &rig.src.header, &rig.dst.header, rig.processor),
                  c.expected);
        core::MemFailNextAllocations(0);
      }
      EXPECT_TRUE(testraster::CapturedRecords().empty());
      EXPECT_EQ(core::OpFileFreeItem(band), kOk);
    }
    EXPECT_EQ(core::MemAllocatedBytes(), before);
  }
}

TEST(Diffusion, RefusesWhatItCannotServe) {
  StageRig rig(24, false, 8, true, 8, 1);
  rig.dst.SetPalette(kFourColours);
  ASSERT_TRUE(rig.Build());
  void* band = rig.MakeBand([](uint32_t, uint32_t) { return 0u; }, 0, 0, 8, 1);
  // A planar worker given a packed band.
  EXPECT_EQ(DiffuseBandPlanarToPacked(&band, &rig.src.header, &rig.dst.header, rig.processor),
            kErrInvalidOp);
  // A band wider than the error row.
  std::span<int16_t> saved = rig.processor->work.errorRow;
  rig.processor->work.errorRow = saved.first(3 * 7);
  EXPECT_EQ(DiffuseBandPackedToPlanar(&band, &rig.src.header, &rig.dst.header, rig.processor),
            kErrImageTooWide);
  EXPECT_EQ(DiffuseBandToMonoPackedToPacked(&band, &rig.src.header, &rig.dst.header, rig.processor),
            kOk);
  rig.processor->work.errorRow = saved;
  // No destination palette.
  rig.dst.header.paletteFlags = 0;
  EXPECT_EQ(DiffuseBandPackedToPlanar(&band, &rig.src.header, &rig.dst.header, rig.processor),
            kErrInternal);
  EXPECT_EQ(core::OpFileFreeItem(band), kOk);
}

}  // namespace
}  // namespace krpls::raster
