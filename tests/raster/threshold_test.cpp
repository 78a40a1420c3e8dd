/*
 * Checks how threshold cells are sized, filled and applied when a picture is reduced to one bit
 * per pixel. The first tests take the steps one by one: cell side, order numbers, thresholds, then
 * the setup that joins them. The screening tests cut a Source into bands and run them through the
 * workers of kWorkers; the sink in Screened paints the resulting 1-bit bands back into one
 * picture, which is compared with expected bits. The test allocates and frees the input bands,
 * also when a worker fails. Injected allocation failures are shared state and are reset to 0 after
 * use.
 */
#include "raster/threshold.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "raster/palette_maps.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using engine::Rgb;

std::vector<uint8_t> Cells(const ThresholdCell& cell) {
  return {cell.cells, cell.cells + size_t{cell.width} * cell.height};
}

// A cell owned by the test.
struct Cell {
  ThresholdCell cell;
  Cell() = default;
  // Two copies would hold the same block, and both destructors would free it.
  Cell(const Cell&) = delete;
  // The block comes from MemAlloc because the destructor hands it to FreeThresholdCell. thresholds
  // must hold width x height entries, row by row, as the cell is read by its sides.
  Cell(uint8_t width, uint8_t height, std::vector<uint8_t> thresholds) {
    cell.cells = static_cast<uint8_t*>(core::MemAlloc(thresholds.size()));
    std::copy(thresholds.begin(), thresholds.end(), cell.cells);
    cell.width = width;
    cell.height = height;
  }
  ~Cell() { FreeThresholdCell(&cell); }
};

// Three rows are compared as samples and the set covers the rest: 64 different values with 252 on
// top. Bayer number 32 becomes 128 and the last one, 63, becomes 252, so grey 255 lies above the
// whole matrix.
TEST(Threshold, DitherMatrixIsTheBayerMatrixTimesFour) {
  const std::vector<uint8_t> row0 = {0, 128, 32, 160, 8, 136, 40, 168};
  const std::vector<uint8_t> row3 = {240, 112, 208, 80, 248, 120, 216, 88};
  const std::vector<uint8_t> row7 = {252, 124, 220, 92, 244, 116, 212, 84};
  EXPECT_EQ(std::vector<uint8_t>(kDitherMatrix.begin(), kDitherMatrix.begin() + 8), row0);
  EXPECT_EQ(std::vector<uint8_t>(kDitherMatrix.begin() + 24, kDitherMatrix.begin() + 32), row3);
  EXPECT_EQ(std::vector<uint8_t>(kDitherMatrix.begin() + 56, kDitherMatrix.end()), row7);
  std::set<uint8_t> distinct(kDitherMatrix.begin(), kDitherMatrix.end());
  EXPECT_EQ(distinct.size(), 64u);
  EXPECT_EQ(*distinct.rbegin(), 252);
}

TEST(Threshold, HalftoneCellSize) {
  struct Case {
    const char* label;
    // Shares its unit with the pitches: period / pitch is the cell side in pixels. At 0 or below,
    // the side follows sourceBits instead.
    int32_t period;
    uint16_t pitchX, pitchY;
    unsigned sourceBits;
    uint8_t width, height;
  };
  // The quotient is rounded before it is made even: 4234 / 847 is just under 5, and cutting it to
  // 4 would give side 4 instead of 6. 4234 / 1693 is about 2.5, so 3 and then 4. Sides stop at 40.
  // Without a period the side grows with the depth: 4 bits have 16 levels and a 4 x 4 cell has 16
  // thresholds, 6 bits have 64 and get 8 x 8, and deeper sources stay at 8.
  const Case cases[] = {
      {"60-line screen at 300 dpi: 5, made even", 4234, 847, 847, 8, 6, 6},
      {"period of one pixel", 847, 847, 847, 8, 2, 2},
      {"period of 55 pixels", 847 * 55, 847, 847, 8, 40, 40},
      {"300 x 150 dpi: 5 and 3, made even", 4234, 847, 1693, 8, 6, 4},
      {"pitch 0 counts as 847", 4234, 0, 0, 8, 6, 6},
      {"no period, 24-bit source", 0, 847, 847, 24, 8, 8},
      {"no period, 8-bit source", 0, 847, 847, 8, 8, 8},
      {"no period, 6-bit source", 0, 847, 847, 6, 8, 8},
      {"no period, 5-bit source", 0, 847, 847, 5, 6, 6},
      {"no period, 4-bit source", 0, 847, 847, 4, 4, 4},
      {"no period, 3-bit source: 3 made even", 0, 847, 847, 3, 4, 4},
      {"no period, 2-bit source", 0, 847, 847, 2, 2, 2},
      {"no period, 1-bit source", 0, 847, 847, 1, 2, 2},
      {"negative period counts as none", -5, 847, 847, 4, 4, 4},
      {"huge period", INT32_MAX, 1, 1, 8, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CellSize size = HalftoneCellSize(c.period, c.pitchX, c.pitchY, c.sourceBits);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(Threshold, HalftoneOrderNumbers) {
  std::vector<uint16_t> order(16);
  FillHalftoneOrder({4, 4}, order);
  EXPECT_EQ(order, (std::vector<uint16_t>{0, 4, 12, 8, 2, 6, 14, 10, 13, 9, 1, 5, 15, 11, 3, 7}));

  // Every even size, square or not, uses each number once.
  for (uint8_t w = 2; w <= kMaxHalftoneCell; w += 2) {
    // The byte counters need kMaxHalftoneCell below 254: from 254, adding 2 wraps to 0 and the
    // loop would not end.
    for (uint8_t h = 2; h <= kMaxHalftoneCell; h += 2) {
      // 0xFFFF is no valid order number, so an entry left unwritten sorts to the end and fails the
      // check. A byte would not do for the numbers: 18 x 18 already needs 0 to 323.
      std::vector<uint16_t> numbers(size_t{w} * h, 0xFFFF);
      FillHalftoneOrder({w, h}, numbers);
      // Once sorted, the numbers 0 to n - 1 stand at their own index; a duplicate or a gap shifts
      // the entries behind it.
      std::sort(numbers.begin(), numbers.end());
      for (size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], i) << int(w) << " x " << int(h);
      }
    }
  }
}

TEST(Threshold, BuildingCells) {
  struct Case {
    const char* label;
    uint8_t method;
    CellSize size;
    uint8_t width, height;
    std::vector<uint8_t> cells;  // empty: the dither matrix
  };
  // A HALF threshold is the order number x 256 / (width x height). The 2 x 2 cell has the order 0,
  // 2, 3, 1 times 64; in the 4 x 4 cell the third number, 12, becomes 12 x 16 = 192.
  const Case cases[] = {
      {"HALF 2 x 2", kColorMethodHalf, {2, 2}, 2, 2, {0, 128, 192, 64}},
      {"HALF 4 x 4: order x 16",
       kColorMethodHalf,
       {4, 4},
       4,
       4,
       {0, 64, 192, 128, 32, 96, 224, 160, 208, 144, 16, 80, 240, 176, 48, 112}},
      {"DITH ignores the size", kColorMethodDith, {4, 4}, 8, 8, {}},
      {"SNAP uses the dither matrix", kColorMethodSnap, {}, 8, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ThresholdCell cell;
    ASSERT_EQ(BuildThresholdCell(c.method, c.size, &cell), kOk);
    EXPECT_EQ(cell.width, c.width);
    EXPECT_EQ(cell.height, c.height);
    const std::vector<uint8_t> expect =
        c.cells.empty() ? std::vector<uint8_t>(kDitherMatrix.begin(), kDitherMatrix.end())
                        : c.cells;
    EXPECT_EQ(Cells(cell), expect);
    FreeThresholdCell(&cell);
    EXPECT_EQ(cell.cells, nullptr);
  }

  // No memory for the cell or for the order array: -1007 and nothing kept.
  for (int failures : {1, 2}) {
    ThresholdCell cell;
    // Armed right before the call so that the failure falls inside BuildThresholdCell; the reset
    // after it keeps a leftover failure away from later allocations.
    core::MemFailNextAllocations(failures);
    EXPECT_EQ(BuildThresholdCell(kColorMethodHalf, {6, 6}, &cell), kErrInsufficientMemory);
    core::MemFailNextAllocations(0);
    EXPECT_EQ(cell.cells, nullptr);
  }
}

// The period counts only for a destination whose tag matches the start of the entry's name. With
// PCL, 4234 / 847 gives side 6; with TIF the entry does not apply and the 24-bit source gives 8.
// DITH takes its 8 x 8 matrix in spite of the PCL period.
TEST(Threshold, SetupReadsTheScreenPeriodOfTheDestination) {
  core::TagList* tags = core::CreateTagList();
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(core::SetTag(tags, "PCLSFREQ", "4234"), kOk);
  ImageHeader src{};
  src.bitsPerPixel = 24;
  ImageHeader dst{};
  // Four bytes are the three letters and the closing NUL.
  std::memcpy(dst.tag, "PCL", 4);
  dst.tags = tags;
  dst.pitchX = dst.pitchY = 847;

  struct Case {
    uint8_t method;
    const char* tag;
    uint8_t side;
  };
  for (const Case& c : {Case{kColorMethodHalf, "PCL", 6}, Case{kColorMethodHalf, "TIF", 8},
                        Case{kColorMethodDith, "PCL", 8}}) {
    SCOPED_TRACE(c.tag);
    std::memcpy(dst.tag, c.tag, 4);
    ThresholdCell cell;
    ASSERT_EQ(SetupHalftoneScreen(src, dst, c.method, &cell), kOk);
    EXPECT_EQ(cell.width, c.side);
    EXPECT_EQ(cell.height, c.side);
    FreeThresholdCell(&cell);
  }
  EXPECT_EQ(core::DestroyTagList(tags), kOk);
}

// --- Screening ---

// A source picture of band values and the header that describes it.
struct Source {
  uint16_t width;
  uint16_t height;
  // One entry per pixel at index y * width + x, holding what a band stores: a palette index or a
  // direct colour already put together for the band's layout. Starts as all 0.
  std::vector<uint32_t> values;
  std::vector<uint8_t> palette;
  ImageHeader header{};

  // header.palette points into this object's own vector, so a copied header would still point at
  // the storage of the original.
  Source(const Source&) = delete;
  Source(uint16_t w, uint16_t h, uint8_t bits, std::vector<uint8_t> pal = {})
      : width(w), height(h), values(size_t{w} * h), palette(std::move(pal)) {
    header.width = w;
    header.height = h;
    header.bitsPerPixel = bits;
    header.flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
    if (!palette.empty()) {
      header.palette = palette.data();
      header.paletteFlags = engine::kPalettePresent;
    }
  }

  // Rows [first, first + rows) as a band item of columns [x0, width).
  void* Band(bool planar, uint16_t first, uint16_t rows, uint16_t x0 = 0) const {
    const auto bandWidth = static_cast<uint16_t>(width - x0);
    const unsigned bits = header.bitsPerPixel;
    size_t bytes = 0;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a pointer.
    EXPECT_EQ(planar ? PlanarBandPayloadBytes(bandWidth, rows, static_cast<uint16_t>(bits), &bytes)
                     : PackedBandPayloadBytes(bandWidth, rows, bits, &bytes),
              kOk);
    // The operator tells the workers the layout of the band. The item belongs to the caller, who
    // frees it with OpFileFreeItem.
    void* item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
    std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
    const auto sx = static_cast<int16_t>(x0);
    const auto sy = static_cast<int16_t>(first);
    PlanarBandDesc pd{};
    PackedBandDesc kd{};
    if (planar) {
      // The header has to be written first: the descriptor is set up from the payload, and the
      // pixel setters work through the descriptor.
      EXPECT_EQ(
          WritePlanarBandHeader({sx, sy, bandWidth, rows, static_cast<uint16_t>(bits), 0}, payload),
          kOk);
      EXPECT_EQ(InitPlanarBandDesc(payload, &pd), kOk);
    } else {
      EXPECT_EQ(
          WritePackedBandHeader({sx, sy, bandWidth, rows, static_cast<uint8_t>(bits)}, payload),
          kOk);
      EXPECT_EQ(InitPackedBandDesc(payload, &kd), kOk);
    }
    // Pixels are set by image coordinates, not band coordinates: in a band that starts at row 5,
    // the first row is y = 5.
    for (uint16_t y = first; y < first + rows; ++y) {
      for (uint16_t x = x0; x < width; ++x) {
        const uint32_t v = values[size_t{y} * width + x];
        EXPECT_EQ(planar ? SetPlanarBandPixel(pd, x, y, v) : SetPackedBandPixel(kd, x, y, v), kOk);
      }
    }
    return item;
  }
};

// A 1-bit destination with black at `black` and white at the other index.
struct MonoDestination {
  std::vector<uint8_t> palette;
  ImageHeader header{};
  // The palette alone decides which bit means white. With black at 0, white is bit 1; any other
  // argument puts white at index 0 and turns the expected bits over.
  explicit MonoDestination(int black = 0) {
    palette = black == 0 ? std::vector<uint8_t>{0, 0, 0, 255, 255, 255}
                         : std::vector<uint8_t>{255, 255, 255, 0, 0, 0};
    header.bitsPerPixel = 1;
    header.palette = palette.data();
    header.paletteFlags = engine::kPalettePresent;
  }
};

// The sink: records the 1-bit pixels of every band at their image position.
struct Screened {
  uint16_t width;
  uint16_t height;
  // -1 marks a pixel that no band has delivered. It equals neither bit value, so a gap shows up in
  // the comparison.
  std::vector<int> bits;
  std::vector<uint16_t> ops;
  std::vector<uint16_t> headerFlags;
  // What Pass returns to the worker; set it to an error to see whether the worker hands that on.
  Result answer = kOk;

  Screened(uint16_t w, uint16_t h) : width(w), height(h), bits(size_t{w} * h, -1) {}

  // Static, because a BandSink pairs a plain function with a context pointer; the context leads
  // back to the object that records.
  static Result Pass(void* context, void** band, ImageHeader* header) {
    auto* self = static_cast<Screened*>(context);
    self->headerFlags.push_back(header->flags);
    // The layout is taken from the item itself, and ops keeps it so that a test can compare it
    // with the layout the worker should produce.
    const uint16_t op = core::OpFileItemOperator(*band);
    self->ops.push_back(op);
    std::span<uint8_t> payload(static_cast<uint8_t*>(*band), core::OpFileItemLength(*band));
    if (op == core::kOpPlanarBand) {
      PlanarBandDesc d{};
      EXPECT_EQ(InitPlanarBandDesc(payload, &d), kOk);
      EXPECT_EQ(d.planes, 1);
      self->Paint(d.x0, d.y0, d.x1, d.y1,
                  [&](uint16_t x, uint16_t y) { return GetPlanarBandPixel(d, x, y); });
    } else {
      PackedBandDesc d{};
      EXPECT_EQ(InitPackedBandDesc(payload, &d), kOk);
      // The depth follows the four 16-bit fields of position and size, which makes it byte 8.
      EXPECT_EQ(payload[8], 1);
      self->Paint(d.x0, d.y0, d.x1, d.y1,
                  [&](uint16_t x, uint16_t y) { return GetPackedBandPixel(d, x, y); });
    }
    return self->answer;
  }

  template <typename Get>
  void Paint(int x0, int y0, int x1, int y1, Get get) {
    // x1 and y1 lie one past the box. Since the box is in image coordinates, successive bands land
    // in their own rows; it must lie within the width and height given to the constructor.
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        bits[size_t(y) * width + x] = static_cast<int>(get(uint16_t(x), uint16_t(y)));
      }
    }
  }
  // Carries the address of this object, which must stay in place while a worker uses the sink.
  BandSink Sink() { return {&Screened::Pass, this}; }
};

struct Runs {
  std::vector<uint16_t> lengths;
  std::vector<int32_t> values;
  RunList list;
  explicit Runs(size_t n) : lengths(n), values(n) {
    list.lengths = lengths;
    list.values = values;
  }
};

using ScreenWorker = Result (*)(void**, const ImageHeader&, const ImageHeader&, const ScreenSetup&,
                                const BandSink&);
struct Worker {
  const char* name;
  ScreenWorker fn;
  // planarIn selects the band that Source builds and how direct colours are put together;
  // planarOut selects the operator expected at the sink.
  bool planarIn;
  bool planarOut;
};
// The complement check picks the packed to packed worker as entry 3, so the order matters.
const Worker kWorkers[] = {
    {"planar to packed", ScreenBandToMonoPlanarToPacked, true, false},
    {"packed to planar", ScreenBandToMonoPackedToPlanar, false, true},
    {"planar to planar", ScreenBandToMonoPlanarToPlanar, true, true},
    {"packed to packed", ScreenBandToMonoPackedToPacked, false, false},
};

// Runs the picture through one worker, band by band, and returns what the sink recorded. bandRows
// should add up to the picture's height; rows left out and columns before x0 stay -1.
Screened Screen(const Worker& worker, const Source& source, const ImageHeader& dst,
                const ThresholdCell& cell, std::vector<uint16_t> bandRows, uint16_t x0 = 0,
                const ColorAdjustment* adjust = nullptr) {
  Screened out(source.width, source.height);
  // A row splits into at most one run per pixel, so the width bounds the room needed. One list
  // serves the bands in turn.
  Runs runs(source.width + 4);
  ScreenSetup setup{&cell, &runs.list, adjust, kColourModeColour};
  uint16_t first = 0;
  for (uint16_t rows : bandRows) {
    void* band = source.Band(worker.planarIn, first, rows, x0);
    EXPECT_EQ(worker.fn(&band, source.header, dst, setup, out.Sink()), kOk);
    // The worker leaves the input band to its caller.
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
    first = static_cast<uint16_t>(first + rows);
  }
  return out;
}

// Entry v is grey v, so the value of a pixel is also its grey level.
std::vector<uint8_t> GreyRampPalette() {
  std::vector<uint8_t> palette;
  for (int v = 0; v < 256; ++v) palette.insert(palette.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  return palette;
}

// White where the threshold lies below the grey level; a grey equal to the threshold
// stays black.
TEST(Threshold, ScreeningComparesGreyWithTheCell) {
  Cell cell(2, 2, {0, 128, 192, 64});
  struct Case {
    const char* label;
    uint8_t grey;
    std::vector<int> bits;  // 4 x 2 pixels
  };
  // The cell repeats every 2 columns. For grey 129, row 0 meets 0 and 128, both below it, and
  // gives 1 1; row 1 meets 192 and 64 and gives 0 1. Grey 64 passes only threshold 0. Even that
  // one is not below grey 0, so black stays solid.
  const Case cases[] = {
      {"grey 0: all black", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"grey 255: all white", 255, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"grey 128 equals a threshold", 128, {1, 0, 1, 0, 0, 1, 0, 1}},
      {"grey 129", 129, {1, 1, 1, 1, 0, 1, 0, 1}},
      {"grey 64 equals a threshold", 64, {1, 0, 1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (const Worker& w : kWorkers) {
      SCOPED_TRACE(std::string(c.label) + ", " + w.name);
      Source source(4, 2, 8, GreyRampPalette());
      std::fill(source.values.begin(), source.values.end(), c.grey);
      MonoDestination dst;
      const Screened out = Screen(w, source, dst.header, cell.cell, {2});
      EXPECT_EQ(out.bits, c.bits);
      ASSERT_EQ(out.ops.size(), 1u);
      EXPECT_EQ(out.ops[0], w.planarOut ? core::kOpPlanarBand : core::kOpPackedBand);
      // The source header has the raster and packed-band flags set; the header that reaches the
      // sink has none.
      EXPECT_EQ(out.headerFlags[0], 0);
    }
  }

  // A destination whose white entry is index 0 gets the complement.
  Source source(4, 2, 8, GreyRampPalette());
  std::fill(source.values.begin(), source.values.end(), 128);
  MonoDestination reversed(1);
  EXPECT_EQ(Screen(kWorkers[3], source, reversed.header, cell.cell, {2}).bits,
            (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 0}));
}

// Pure red is grey 76 in either layout's channel order; direct colours pass the colour
// adjustment, palette sources do not.
TEST(Threshold, DirectColourGreyLevels) {
  // The thresholds close in on one level: white at 75 and black at 76 is possible for grey 76
  // alone. Threshold 0 adds an entry that stays white.
  Cell cell(2, 2, {75, 76, 77, 0});
  MonoDestination dst;
  for (const Worker& w : kWorkers) {
    SCOPED_TRACE(w.name);
    Source red(2, 2, 24);
    const ChannelValues channels{255, 0, 0};
    // The channel order differs between the layouts, so the pixel must be built for the worker's
    // input; red and blue swapped would give another grey.
    const uint32_t pixel =
        w.planarIn ? MakePlanarDirectPixel(24, channels) : MakePackedDirectPixel(24, channels);
    std::fill(red.values.begin(), red.values.end(), pixel);
    EXPECT_EQ(Screen(w, red, dst.header, cell.cell, {2}).bits, (std::vector<int>{1, 0, 0, 1}));

    // Curves that turn every colour white.
    std::vector<uint8_t> curve(256, 255);
    ColorAdjustment adjust;
    adjust.adjustWord = 1;
    adjust.curves[0] = adjust.curves[1] = adjust.curves[2] = curve.data();
    EXPECT_EQ(Screen(w, red, dst.header, cell.cell, {2}, 0, &adjust).bits,
              (std::vector<int>{1, 1, 1, 1}));
    // The pixels are index 0, which is black. Had the curves been applied, the picture would be
    // white as above.
    Source indexed(2, 2, 8, GreyRampPalette());
    EXPECT_EQ(Screen(w, indexed, dst.header, cell.cell, {2}, 0, &adjust).bits,
              (std::vector<int>{0, 0, 0, 0}));
  }
}

// The cell is anchored at image column 0 and row 0: splitting the rows into bands, or
// starting the bands at another column, gives the same pixels.
TEST(Threshold, ScreeningDoesNotDependOnBands) {
  // Neither 23 nor 17 is a multiple of 6, so cells are also cut off at the right and bottom edges.
  Source source(23, 17, 8, GreyRampPalette());
  // The fixed seed gives the same picture on each run.
  std::mt19937 rng(7);
  for (uint32_t& v : source.values) v = rng() & 0xFF;
  ThresholdCell cell;
  ASSERT_EQ(BuildThresholdCell(kColorMethodHalf, {6, 6}, &cell), kOk);
  MonoDestination dst;
  for (const Worker& w : kWorkers) {
    SCOPED_TRACE(w.name);
    const Screened whole = Screen(w, source, dst.header, cell, {17});
    // These bands start at rows 0, 5, 6 and 13. Rows 5 and 13 fall inside a cell, so a worker that
    // began the cell afresh with each band would give other pixels.
    EXPECT_EQ(Screen(w, source, dst.header, cell, {5, 1, 7, 4}).bits, whole.bits);
    const Screened right = Screen(w, source, dst.header, cell, {9, 8}, 5);
    for (size_t y = 0; y < 17; ++y) {
      // Columns 0 to 4 are in no band and still hold -1, so the comparison starts at 5.
      for (size_t x = 5; x < 23; ++x) ASSERT_EQ(right.bits[y * 23 + x], whole.bits[y * 23 + x]);
    }
    // And it does follow the cell: pixel (x, y) meets entry (x mod 6, y mod 6).
    for (size_t y = 0; y < 17; ++y) {
      for (size_t x = 0; x < 23; ++x) {
        // Pixel (7, 8), for example, meets entry (1, 2), which is cells[2 * 6 + 1] = cells[13].
        const int expect = cell.cells[(y % 6) * 6 + x % 6] < source.values[y * 23 + x] ? 1 : 0;
        ASSERT_EQ(whole.bits[y * 23 + x], expect);
      }
    }
  }
  FreeThresholdCell(&cell);
}

TEST(Threshold, ScreeningFailures) {
  Cell cell(2, 2, {0, 128, 192, 64});
  Source source(4, 2, 8, GreyRampPalette());
  MonoDestination dst;
  Runs runs(8);
  const ScreenSetup setup{&cell.cell, &runs.list, nullptr, kColourModeColour};
  struct Case {
    const char* label;
    bool planarBand;  // handed to the packed-input worker
    int failAllocations;
    Result sinkAnswer;
    bool noCell;
    Result expect;
  };
  const Case cases[] = {
      {"a planar band for a packed worker", true, 0, kOk, false, kErrInvalidOp},
      {"no output band", false, 1, kOk, false, kErrInsufficientMemory},
      {"the sink's error", false, 0, kErrUserAbort, false, kErrUserAbort},
      {"no cell", false, 0, kOk, true, kErrInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Screened out(4, 2);
    out.answer = c.sinkAnswer;
    // Built before the failure is armed, so that the failing allocation is the worker's output
    // band and not this one.
    void* band = source.Band(c.planarBand, 0, 2);
    // A fresh copy for each case keeps the empty cell out of the others.
    ScreenSetup used = setup;
    ThresholdCell empty;
    if (c.noCell) used.cell = &empty;
    core::MemFailNextAllocations(c.failAllocations);
    EXPECT_EQ(ScreenBandToMonoPackedToPacked(&band, source.header, dst.header, used, out.Sink()),
              c.expect);
    core::MemFailNextAllocations(0);
    // The input band still belongs to the caller after an error, whichever step failed.
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
  }
}

}  // namespace
}  // namespace krpls::raster
