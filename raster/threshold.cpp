/*
 * Turns bands of indexed or direct-colour pixels into 1-bit bands by comparing the grey level of
 * each pixel with a threshold from a small cell tiled over the image. SetupHalftoneScreen chooses
 * the cell size and BuildThresholdCell fills the cell, from a fixed matrix or from the ranks laid
 * down by FillHalftoneOrder; this has to happen before a band is screened. ScreenBand then reads
 * each row as runs, screens it and hands the finished band to the sink. The cell belongs to the
 * caller until FreeThresholdCell.
 */
#include "raster/threshold.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "raster/color_match.h"
#include "raster/palette_maps.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;
using engine::Rgb;

// Band coordinates are stored signed but counted as unsigned: a stored -25536 stands for column
// 40000.
uint16_t U16(int16_t v) {
  return static_cast<uint16_t>(v);
}

// Smallest s with s x s >= n.
uint32_t CeilSqrt(uint32_t n) {
  uint32_t s = engine::IntSqrt32(n);
  return s * s < n ? s + 1 : s;
}

uint8_t EvenCellSide(uint32_t side) {
  side = std::clamp<uint32_t>(side, kMinHalftoneCell, kMaxHalftoneCell);
  // An odd side goes up by one, 5 to 6 for instance, because FillHalftoneOrder cuts the cell into
  // quadrants and refuses odd sides.
  return static_cast<uint8_t>(side + (side & 1));
}

// One pass of the order fill: strokes alternate between a column and a row of the
// shrinking rectangle, each cell taking the current value, which then moves by 2.
// The rectangle keeps columns [left, c) and rows [top, bottom) of the quadrant.
class OrderPass {
 public:
  OrderPass(std::span<uint16_t> order, uint32_t width, int32_t value, int32_t step)
      : order_(order), width_(width), value_(value), step_(step) {}

  // The pass is handed to the fill functions by value, so each quadrant runs its own counter; the
  // value left after the last cell, -2 in the first quadrant, is never stored.
  void Put(uint32_t row, uint32_t column) {
    order_[row * width_ + column] = static_cast<uint16_t>(value_);
    value_ += step_;
  }

 private:
  std::span<uint16_t> order_;
  uint32_t width_;
  int32_t value_;
  int32_t step_;
};

// Top-left and bottom-right: columns from the bottom of the rectangle up, rows right to
// left, closing in on the rectangle's top-left corner.
void FillTowardsTop(OrderPass pass, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right) {
  uint32_t m = bottom;
  uint32_t c = right;
  while (c > left && m > top) {
    for (uint32_t r = m; r-- > top;) pass.Put(r, c - 1);
    --c;
    if (c > left) {
      for (uint32_t col = c; col-- > left;) pass.Put(m - 1, col);
    }
    --m;
  }
}

// Top-right and bottom-left: columns from the top of the rectangle down, rows right to
// left, closing in on the rectangle's bottom-left corner.
void FillTowardsBottom(OrderPass pass, uint32_t top, uint32_t left, uint32_t bottom,
                       uint32_t right) {
  uint32_t k = top;
  uint32_t c = right;
  while (c > left && k < bottom) {
    for (uint32_t r = k; r < bottom; ++r) pass.Put(r, c - 1);
    --c;
    if (c > left) {
      for (uint32_t col = c; col-- > left;) pass.Put(k, col);
    }
    ++k;
  }
}

// strnlen stops at the size of the tag field, so a tag that fills it without a terminator is not
// read past its end.
std::string OptionKey(const char* tag, const char* name) {
  return std::string(tag, strnlen(tag, sizeof(ImageHeader::tag))) + name;
}

// --- Screening ---

// Grey level of a run value: through the palette for a source with one, else from its
// direct-colour channels (adjusted when the processor asks for it).
class GreyOfValue {
 public:
  GreyOfValue(const ImageHeader& src, const ScreenSetup& setup, bool planar)
      : setup_(setup), planar_(planar), bits_(src.bitsPerPixel) {
    if (HeaderHasPalette(src) && src.bitsPerPixel <= 8) {
      palette_ = src.palette;
      // Masking with the entry count less one keeps stray high bits of a value from indexing
      // outside the palette.
      indexMask_ = PaletteEntryCount(src.bitsPerPixel) - 1;
    }
    channelBits_ = DirectChannelBits(bits_);
    adjust_ = setup.adjust && setup.adjust->adjustWord != 0;
  }

  uint8_t operator()(uint32_t value) const {
    if (palette_) return GreyLevel(PaletteEntry(palette_, value & indexMask_));
    const ChannelValues c =
        planar_ ? SplitPlanarDirectPixel(bits_, value) : SplitPackedDirectPixel(bits_, value);
    Rgb colour{WidenChannel(c.red, channelBits_), WidenChannel(c.green, channelBits_),
               WidenChannel(c.blue, channelBits_)};
    if (adjust_) AdjustColor(*setup_.adjust, setup_.colourMode, colour);
    return GreyLevel(colour);
  }

 private:
  const ScreenSetup& setup_;
  bool planar_;
  unsigned bits_;
  const uint8_t* palette_ = nullptr;
  uint32_t indexMask_ = 0;
  unsigned channelBits_ = 0;
  bool adjust_ = false;
};

struct PlanarIn {
  using Desc = PlanarBandDesc;
  static constexpr uint16_t kOperator = core::kOpPlanarBand;
  static constexpr bool kPlanar = true;
  static Result Init(std::span<uint8_t> payload, Desc* d) { return InitPlanarBandDesc(payload, d); }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPlanarRowRuns(d, runs, x, y);
  }
};

struct PackedIn {
  using Desc = PackedBandDesc;
  static constexpr uint16_t kOperator = core::kOpPackedBand;
  static constexpr bool kPlanar = false;
  static Result Init(std::span<uint8_t> payload, Desc* d) { return InitPackedBandDesc(payload, d); }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPackedRowRuns(d, runs, x, y);
  }
};

// A 1-bit band of either layout: both store a row as 2 x ceil(width / 16) bytes, first
// pixel in the most significant bit, so only the header differs.
void* MakeMonoBand(bool planar, int16_t x0, int16_t firstRow, uint16_t width, uint16_t rows,
                   Result* error) {
  // The caller owns the item returned; on a null result *error holds the reason and nothing stays
  // allocated.
  size_t bytes = 0;
  *error = planar ? PlanarBandPayloadBytes(width, rows, 1, &bytes)
                  : PackedBandPayloadBytes(width, rows, 1, &bytes);
  if (*error != kOk) return nullptr;
  void* item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
  if (!item) {
    *error = kErrInsufficientMemory;
    return nullptr;
  }
  std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
  *error = planar ? WritePlanarBandHeader({x0, firstRow, width, rows, 1, 0}, payload)
                  : WritePackedBandHeader({x0, firstRow, width, rows, 1}, payload);
  if (*error != kOk) {
    (void)core::OpFileFreeItem(item);
    return nullptr;
  }
  return item;
}

// Screens one row of runs into a zeroed 1-bit output row. The cell is anchored at image
// coordinates, so the result does not depend on where the band starts.
void ScreenRow(const RunList& runs, uint32_t firstColumn, const uint8_t* cellRow,
               uint32_t cellWidth, const GreyOfValue& grey, uint32_t black, uint32_t white,
               uint8_t* outRow, uint32_t width) {
  uint32_t x = 0;
  // A band that starts at column 10 with a cell 4 wide begins at cell column 2.
  uint32_t cellColumn = firstColumn % cellWidth;
  const size_t count = std::min<size_t>(runs.count, runs.Capacity());
  for (size_t i = 0; i < count && x < width; ++i) {
    const uint32_t end = std::min<uint32_t>(x + runs.lengths[i], width);
    if (x == end) continue;
    const uint8_t level = grey(static_cast<uint32_t>(runs.values[i]));
    // Bits are only ORed in, so the row must start as zeros; a 1 for pixel 10 sets mask 0x20 of
    // byte 1.
    for (; x < end; ++x) {
      // A grey level equal to the threshold stays black.
      const uint32_t bit = (cellRow[cellColumn] < level ? white : black) & 1;
      outRow[x >> 3] = static_cast<uint8_t>(outRow[x >> 3] | (bit << (7 - (x & 7))));
      if (++cellColumn == cellWidth) cellColumn = 0;
    }
  }
}

template <typename In>
Result ScreenBand(void** band, const ImageHeader& src, const ImageHeader& dst,
                  const ScreenSetup& setup, const BandSink& sink, bool planarOut) {
  if (!setup.cell || !setup.cell->cells || setup.cell->width == 0 || setup.cell->height == 0 ||
      !setup.runs || !sink.pass) {
    return kErrInternal;
  }
  if (!band || !*band || (core::OpFileItemOperator(*band) & core::kOpNumberMask) != In::kOperator) {
    return kErrInvalidOp;
  }
  std::span<uint8_t> payload(static_cast<uint8_t*>(*band), core::OpFileItemLength(*band));
  typename In::Desc in{};
  if (Result r = In::Init(payload, &in)) return r;
  const uint16_t width = static_cast<uint16_t>(U16(in.x1) - U16(in.x0));
  const uint16_t rows = static_cast<uint16_t>(U16(in.y1) - U16(in.y0));

  Result r = kOk;
  void* out = MakeMonoBand(planarOut, in.x0, in.y0, width, rows, &r);
  if (!out) return r;
  ImageHeader* copy = engine::CloneImageHeader(&src);
  if (!copy) {
    (void)core::OpFileFreeItem(out);
    return kErrInsufficientMemory;
  }
  copy->flags = 0;

  // The output bits follow the destination palette, so black may be 1 and white 0.
  const uint32_t black = FindNearestPaletteIndex({0, 0, 0}, dst);
  const uint32_t white = FindNearestPaletteIndex({255, 255, 255}, dst);
  const GreyOfValue grey(src, setup, In::kPlanar);
  const ThresholdCell& cell = *setup.cell;
  const uint32_t rowBytes = PlanarRowBytes(width);
  uint8_t* outRow = static_cast<uint8_t*>(out) + kBandHeaderBytes;
  RunList& runs = *setup.runs;
  // y is 32 bits wide, so a band that ends at row 65536 does not wrap and loop for ever.
  for (uint32_t y = U16(in.y0); y < uint32_t{U16(in.y0)} + rows; ++y, outRow += rowBytes) {
    runs.count = width;
    runs.count = In::Extract(in, runs, U16(in.x0), static_cast<uint16_t>(y));
    const uint8_t* cellRow = cell.cells + (y % cell.height) * cell.width;
    ScreenRow(runs, U16(in.x0), cellRow, cell.width, grey, black, white, outRow, width);
  }

  // The sink gets the address of out, so the free below acts on whatever pointer it leaves there.
  // The input band is not released here.
  r = sink.pass(sink.context, &out, copy);
  (void)core::OpFileFreeItem(out);
  engine::FreeImageHeader(copy);
  return r;
}

}  // namespace

CellSize HalftoneCellSize(int32_t screenPeriod, uint16_t pitchX, uint16_t pitchY,
                          unsigned sourceBits) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (screenPeriod >= 1) {
    // A pitch left at 0 by a reader counts as the default, as everywhere else.
    const uint32_t px = static_cast<uint32_t>(engine::EffectivePitch(pitchX));
    const uint32_t py = static_cast<uint32_t>(engine::EffectivePitch(pitchY));
    const uint32_t period = static_cast<uint32_t>(screenPeriod);
    // Adding half the pitch rounds to the nearest whole pixel: a period of 1400 at a pitch of 254
    // gives 6. Width and height are computed apart, so unequal pitches can give a cell that is not
    // square.
    width = (period + px / 2) / px;
    height = (period + py / 2) / py;
  } else {
    // Without a period the cell is sized to hold at least one threshold per source level: 16
    // levels need a side of 4, 256 a side of 16 before the cap.
    const uint32_t levels = sourceBits <= 8 ? 1u << sourceBits : kDeepSourceLevels;
    width = height = std::min<uint32_t>(CeilSqrt(levels), kMaxDefaultHalftoneCell);
  }
  return {EvenCellSide(width), EvenCellSide(height)};
}

void FillHalftoneOrder(CellSize size, std::span<uint16_t> order) {
  const uint32_t w = size.width;
  const uint32_t h = size.height;
  // An unsuitable size returns with order untouched.
  if (w == 0 || h == 0 || (w & 1) || (h & 1) || order.size() < size_t{w} * h) return;
  const uint32_t a = w / 2;
  const uint32_t b = h / 2;
  const int32_t n = static_cast<int32_t>(w * h);
  const int32_t quadrant = static_cast<int32_t>(a * b);
  // The quadrants share out the ranks 0 to n - 1, each used once: even ranks below n / 2 top left,
  // odd ones bottom right, then the even upper ranks top right and the odd ones bottom left. A 4 x
  // 4 cell gets the rows 0 4 12 8, 2 6 14 10, 13 9 1 5 and 15 11 3 7, so low and high ranks each
  // fill two diagonally opposite quadrants.
  FillTowardsTop(OrderPass(order, w, 2 * (quadrant - 1), -2), 0, 0, b, a);
  FillTowardsTop(OrderPass(order, w, n - 1 - 2 * quadrant, -2), b, a, h, w);
  FillTowardsBottom(OrderPass(order, w, n - 2 * quadrant, 2), 0, a, b, w);
  FillTowardsBottom(OrderPass(order, w, n + 1 - 2 * quadrant, 2), b, 0, h, a);
}

// Overwrites the cell without freeing it, so one that still owns memory must go through
// FreeThresholdCell first. Methods other than kColorMethodHalf take a copy of the fixed matrix and
// ignore the size.
Result BuildThresholdCell(uint8_t method, CellSize size, ThresholdCell* cell) {
  *cell = {};
  if (method != kColorMethodHalf) {
    auto* cells = static_cast<uint8_t*>(core::MemAlloc(kDitherMatrix.size()));
    if (!cells) return kErrInsufficientMemory;
    std::copy(kDitherMatrix.begin(), kDitherMatrix.end(), cells);
    *cell = {cells, kDitherCellSize, kDitherCellSize};
    return kOk;
  }
  size = {EvenCellSide(size.width), EvenCellSide(size.height)};
  const size_t entries = size_t{size.width} * size.height;
  auto* cells = static_cast<uint8_t*>(core::MemAlloc(entries));
  auto* order = static_cast<uint16_t*>(core::MemAlloc(entries * sizeof(uint16_t)));
  if (!cells || !order) {
    if (cells) (void)core::MemFree(cells);
    if (order) (void)core::MemFree(order);
    return kErrInsufficientMemory;
  }
  FillHalftoneOrder(size, {order, entries});
  for (size_t i = 0; i < entries; ++i) {
    // Ranks are scaled from 0..entries - 1 to 0..255, and the quotient stays below 256 because a
    // rank stays below entries. In a 16-entry cell rank 6 becomes 96 and rank 15 becomes 240, so
    // grey 100 turns 7 of 16 pixels white.
    cells[i] = static_cast<uint8_t>(uint32_t{order[i]} * 256 / entries);
  }
  (void)core::MemFree(order);
  *cell = {cells, size.width, size.height};
  return kOk;
}

Result SetupHalftoneScreen(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                           uint8_t method, ThresholdCell* cell) {
  CellSize size;
  if (method == kColorMethodHalf) {
    // The period is read from the destination's tags under its own tag plus the option name; a
    // value below 1 makes HalftoneCellSize derive the size from the source depth.
    const int32_t period =
        core::GetTagInt(dstHeader.tags, OptionKey(dstHeader.tag, kOptionScreenPeriod).c_str());
    size = HalftoneCellSize(period, dstHeader.pitchX, dstHeader.pitchY, srcHeader.bitsPerPixel);
  }
  return BuildThresholdCell(method, size, cell);
}

// Clearing the struct after the free makes a second call do nothing.
void FreeThresholdCell(ThresholdCell* cell) {
  if (cell->cells) (void)core::MemFree(cell->cells);
  *cell = {};
}

// In this and the next three functions the template argument fixes the input layout, and the last
// argument is true for planar output. An item of the other input layout ends in kErrInvalidOp.
Result ScreenBandToMonoPlanarToPacked(void** band, const ImageHeader& srcHeader,
                                      const ImageHeader& dstHeader, const ScreenSetup& setup,
                                      const BandSink& sink) {
  return ScreenBand<PlanarIn>(band, srcHeader, dstHeader, setup, sink, false);
}

Result ScreenBandToMonoPackedToPlanar(void** band, const ImageHeader& srcHeader,
                                      const ImageHeader& dstHeader, const ScreenSetup& setup,
                                      const BandSink& sink) {
  return ScreenBand<PackedIn>(band, srcHeader, dstHeader, setup, sink, true);
}

Result ScreenBandToMonoPlanarToPlanar(void** band, const ImageHeader& srcHeader,
                                      const ImageHeader& dstHeader, const ScreenSetup& setup,
                                      const BandSink& sink) {
  return ScreenBand<PlanarIn>(band, srcHeader, dstHeader, setup, sink, true);
}

Result ScreenBandToMonoPackedToPacked(void** band, const ImageHeader& srcHeader,
                                      const ImageHeader& dstHeader, const ScreenSetup& setup,
                                      const BandSink& sink) {
  return ScreenBand<PackedIn>(band, srcHeader, dstHeader, setup, sink, false);
}

}  // namespace krpls::raster
