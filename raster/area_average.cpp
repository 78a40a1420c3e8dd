/*
 * Scales raster bands by averaging the source area that falls under each destination pixel. A band
 * is first unpacked into 8-bit grey or 32-bit colour rows; each of these is resampled across, then
 * summed down the columns, and finished rows leave in packed bands through a BandSink. A
 * destination row may need source rows from two bands, so the unit counters stay in
 * processor.scaler.state and the partial sums in processor.work. Bands of an image must therefore
 * come from top to bottom with the same processor, and zeroed counters mark the start of a new
 * image.
 */
#include "raster/area_average.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/plan.h"
#include "raster/band.h"
#include "raster/palette_maps.h"
#include "raster/raster_stage.h"
#include "raster/region_steps.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;

// Band coordinates and extents are 16-bit.
constexpr uint32_t kMaxSide = 65535;
constexpr size_t kGrayRampEntries = 256;

std::span<uint8_t> ItemPayload(void* item) {
  return {static_cast<uint8_t*>(item), core::OpFileItemLength(item)};
}

// Band headers keep coordinates in int16_t although they run to 65535: column 40000 is stored as
// -25536, and this cast turns it back into 40000.
uint16_t U16(int16_t v) {
  return static_cast<uint16_t>(v);
}

// Masks the operator down to its number, so comparisons ignore the other bits.
uint16_t ItemOperator(const void* item) {
  return core::OpFileItemOperator(item) & core::kOpNumberMask;
}

struct ItemDeleter {
  void operator()(void* item) const { (void)core::OpFileFreeItem(item); }
};
using Item = std::unique_ptr<void, ItemDeleter>;

struct HeaderCopyDeleter {
  void operator()(ImageHeader* copy) const { engine::FreeImageHeader(copy); }
};
using HeaderCopy = std::unique_ptr<ImageHeader, HeaderCopyDeleter>;

struct BlockDeleter {
  void operator()(uint8_t* block) const { (void)core::MemFree(block); }
};
using Block = std::unique_ptr<uint8_t, BlockDeleter>;

// Source and destination sizes, each 1..65535.
struct Sizes {
  uint32_t sw = 0;
  uint32_t sh = 0;
  uint32_t dw = 0;
  uint32_t dh = 0;
};

bool InRange(int32_t side) {
  return side >= 1 && static_cast<uint32_t>(side) <= kMaxSide;
}

bool ReadSizes(const ImageHeader& src, const ImageHeader& dst, Sizes* sizes) {
  // Zero and negative sides are refused as well as large ones. The passes divide by these sizes
  // and rely on the upper bound to keep their sums in range.
  if (!InRange(src.width) || !InRange(src.height) || !InRange(dst.width) || !InRange(dst.height)) {
    return false;
  }
  *sizes = {static_cast<uint32_t>(src.width), static_cast<uint32_t>(src.height),
            static_cast<uint32_t>(dst.width), static_cast<uint32_t>(dst.height)};
  return true;
}

// The buffer size of the plan's first header bounds every band made here, and one item
// bounds it too.
uint64_t BandBytesLimit(const ColorProcessor& processor) {
  const engine::ProcessingPlan* plan = processor.plan;
  // The plan, its header table and the first header may each be absent; the limit is then worked
  // out from a buffer size of 0.
  const bool first = plan && plan->headers && plan->stageCount > 0 && plan->headers[0];
  return raster::BandBytesLimit(first ? plan->headers[0]->bufferSize : uint16_t{0});
}

// A new packed band and its descriptor; the item is freed unless released.
struct OutputBand {
  Item item;
  PackedBandDesc desc{};

  bool Make(uint32_t x0, uint32_t firstRow, uint32_t width, uint32_t rows, unsigned bits) {
    // Checked before the casts below, which would otherwise cut a larger value to its low 16 bits
    // without notice.
    if (x0 > kMaxSide || firstRow > kMaxSide || width > kMaxSide || rows > kMaxSide) return false;
    size_t bytes = 0;
    if (PackedBandPayloadBytes(static_cast<uint16_t>(width), static_cast<uint16_t>(rows), bits,
                               &bytes) != kOk) {
      return false;
    }
    item.reset(core::OpFileAllocItem(core::kOpPackedBand, bytes));
    if (!item) return false;
    const PackedBandHeader header{static_cast<int16_t>(static_cast<uint16_t>(x0)),
                                  static_cast<int16_t>(static_cast<uint16_t>(firstRow)),
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                                  static_cast<uint8_t>(bits)};
    std::span<uint8_t> payload = ItemPayload(item.get());
    return WritePackedBandHeader(header, payload) == kOk &&
           InitPackedBandDesc(payload, &desc) == kOk;
  }
};

// Reads the row count straight from the payload, low byte first, behind three 16-bit fields: bytes
// 0x2C 0x01 give 300.
uint16_t BandRowsOf(void* item) {
  const uint8_t* p = static_cast<const uint8_t*>(item);
  return static_cast<uint16_t>(p[6] | p[7] << 8);
}

// Hands a band made here to the sink and frees whatever the sink left in place.
Result PassMade(const BandSink& sink, Item& made, ImageHeader* header) {
  // Ownership is given up before the call because the sink may free the band or put another in its
  // place. It also leaves made empty, which tells Accumulate to allocate a new band for the next
  // row.
  void* band = made.release();
  const Result r = sink.pass(sink.context, &band, header);
  (void)core::OpFileFreeItem(band);
  return r;
}

// --- Intermediate rows ---

struct Colour {
  uint32_t red = 0;
  uint32_t green = 0;
  uint32_t blue = 0;
};

// Turns run values of the source into intermediate pixels.
class SourceDecoder {
 public:
  SourceDecoder(const ImageHeader& src, bool planar, bool grey)
      : bits_(src.bitsPerPixel), grey_(grey) {
    if (src.palette && bits_ <= 8) {
      // The palette pointer is borrowed from the header, so the decoder mustn't outlive it. Deeper
      // pixels hold their channels directly and ignore a palette.
      palette_ = src.palette;
      entries_ = uint32_t{1} << bits_;
    }
    const unsigned c = DirectChannelBits(bits_);
    mask_ = (uint32_t{1} << c) - 1;
    channelBits_ = c;
    // Packed pixels put blue lowest, planar ones red.
    redAt_ = planar ? 0 : 2 * c;
    blueAt_ = planar ? 2 * c : 0;
    greenAt_ = c;
  }

  // A grey level, or blue | green << 8 | red << 16.
  uint32_t Pixel(uint32_t value) const {
    const Colour c = ColourOf(value);
    // The weights add up to 100, so white stays 255 and a grey colour keeps its level; pure green
    // gives 59 * 255 / 100 = 150.
    if (grey_) return (30 * c.red + 59 * c.green + 11 * c.blue) / 100;
    return c.blue | c.green << 8 | c.red << 16;
  }

 private:
  Colour ColourOf(uint32_t value) const {
    if (palette_) {
      // An index past the palette's end takes entry 0 instead of reading beyond the table.
      const uint8_t* entry = palette_ + 3 * size_t{value < entries_ ? value : 0};
      return {entry[0], entry[1], entry[2]};
    }
    if (bits_ <= 8) {
      // Indices without a palette: a grey ramp over the index range.
      const uint32_t top = (uint32_t{1} << bits_) - 1;
      // Stretches the index range to 0..255: with 4 bits top is 15, and index 5 becomes 5 * 255 /
      // 15 = 85.
      const uint32_t level = top == 0 ? 0 : (value & top) * 255 / top;
      return {level, level, level};
    }
    return {WidenChannel((value >> redAt_) & mask_, channelBits_),
            WidenChannel((value >> greenAt_) & mask_, channelBits_),
            WidenChannel((value >> blueAt_) & mask_, channelBits_)};
  }

  const uint8_t* palette_ = nullptr;
  uint32_t entries_ = 0;
  unsigned bits_;
  bool grey_;
  uint32_t mask_ = 0;
  unsigned channelBits_ = 0;
  unsigned redAt_ = 0;
  unsigned greenAt_ = 0;
  unsigned blueAt_ = 0;
};

// Writes one source row's runs into an intermediate row of width pixels.
void FillIntermediateRow(const RunList& runs, const SourceDecoder& decoder, bool grey,
                         uint32_t width, uint8_t* row) {
  uint32_t at = 0;
  const size_t count = std::min<size_t>(runs.count, runs.Capacity());
  for (size_t i = 0; i < count && at < width; ++i) {
    // Clips the run at the row's end, so run lengths that add up to more than width can't write
    // past the row.
    const uint32_t length = std::min<uint32_t>(runs.lengths[i], width - at);
    if (length == 0) continue;
    const uint32_t pixel = decoder.Pixel(static_cast<uint32_t>(runs.values[i]));
    if (grey) {
      std::memset(row + at, static_cast<int>(pixel), length);
    } else {
      uint8_t* p = row + 4 * size_t{at};
      for (uint32_t x = 0; x < length; ++x, p += 4) {
        p[0] = static_cast<uint8_t>(pixel);
        p[1] = static_cast<uint8_t>(pixel >> 8);
        p[2] = static_cast<uint8_t>(pixel >> 16);
        p[3] = 0;
      }
    }
    at += length;
  }
}

struct BandGeometry {
  int16_t x0 = 0;
  int16_t firstRow = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
};

// Adapters that give both band kinds the same Read and Extract, so MakeIntermediateRows is written
// once. kPlanar tells the decoder which channel order the run values have.
struct PlanarLayout {
  using Desc = PlanarBandDesc;
  static constexpr bool kPlanar = true;
  static bool Read(std::span<uint8_t> payload, Desc* desc, BandGeometry* g) {
    PlanarBandHeader h;
    if (ReadPlanarBandHeader(payload, &h) != kOk || InitPlanarBandDesc(payload, desc) != kOk) {
      return false;
    }
    *g = {h.x0, h.firstRow, h.width, h.rows};
    return true;
  }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPlanarRowRuns(d, runs, x, y);
  }
};

struct PackedLayout {
  using Desc = PackedBandDesc;
  static constexpr bool kPlanar = false;
  static bool Read(std::span<uint8_t> payload, Desc* desc, BandGeometry* g) {
    PackedBandHeader h;
    if (ReadPackedBandHeader(payload, &h) != kOk || InitPackedBandDesc(payload, desc) != kOk) {
      return false;
    }
    *g = {h.x0, h.firstRow, h.width, h.rows};
    return true;
  }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPackedRowRuns(d, runs, x, y);
  }
};

// Unpacks one piece of a band into a new packed band that the caller owns. *piece is the index of
// the piece to make; on success it moves to the next one, or back to 0 after the last, which is
// how the caller's loop knows it's done. On failure the result is null and *piece is unchanged.
template <typename Layout>
void* MakeIntermediateRows(void* band, const ImageHeader& srcHeader,
                           const ImageHeader& intermediateHeader, ColorProcessor& processor,
                           uint16_t* piece) {
  if (!band || !piece) return nullptr;
  typename Layout::Desc desc{};
  BandGeometry g;
  if (!Layout::Read(ItemPayload(band), &desc, &g)) return nullptr;
  RunList& runs = processor.work.runs;
  // The run list must have room for one entry more than the row has pixels: a row of 1000 needs at
  // least 1001.
  if (runs.Capacity() <= g.width) return nullptr;
  const bool grey = intermediateHeader.bitsPerPixel == 8;
  const unsigned bits = grey ? 8 : 32;
  // Unpacking can make a band much larger, from 1 bit per pixel to 8 or 32, so the rows are split
  // to keep each new band within the limit.
  const RowPieces pieces =
      SplitRowPieces(PackedRowBytes(g.width, bits), g.rows, BandBytesLimit(processor));
  const uint32_t k = *piece;
  if (k >= pieces.count) return nullptr;
  const uint32_t first = U16(g.firstRow) + k * pieces.rows;
  const uint32_t rows = pieces.RowsOf(k);
  OutputBand out;
  if (!out.Make(U16(g.x0), first, g.width, rows, bits)) return nullptr;
  const SourceDecoder decoder(srcHeader, Layout::kPlanar, grey);
  for (uint32_t y = first; y < first + rows; ++y) {
    // Set anew for each row: count holds the row's width going in, and the call's result replaces
    // it with the number of runs.
    runs.count = g.width;
    runs.count = Layout::Extract(desc, runs, U16(g.x0), static_cast<uint16_t>(y));
    uint8_t* row = PackedBandRow(out.desc, static_cast<uint16_t>(y));
    if (row) FillIntermediateRow(runs, decoder, grey, g.width, row);
  }
  *piece = static_cast<uint16_t>(k + 1 == pieces.count ? 0 : k + 1);
  return out.item.release();
}

// --- Horizontal pass ---
// Each source pixel spans Dw units and each destination pixel Sw units. A stretch of a
// source pixel that starts rem units before its end takes ((Dw - rem) cur + rem prev) /
// Dw, so the value rises from the left neighbour's to the pixel's own across it. An axis
// that keeps its size takes every pixel's own value: there each stretch starts at a
// leading edge, and the blend would move the picture by a whole pixel. With both widths
// at most 65535 every sum stays below 2^24.

void HorizontalGray(const uint8_t* row, uint32_t width, const Sizes& s, int32_t* out) {
  // rem is what is left of the current source pixel, cap what the destination pixel still lacks.
  // Going from 3 to 2 pixels with levels 10, 40, 70: the first takes 2 units of 10 and 1 of 10, so
  // 30 / 3 = 10; the second takes 1 unit of (40 + 10) / 2 = 25 and 2 of 40, so 105 / 3 = 35.
  uint32_t rem = s.dw;
  uint32_t cap = s.sw;
  uint32_t acc = 0;
  uint32_t i = 0;
  uint32_t cur = width > 0 ? row[0] : 0;
  uint32_t prev = cur;
  const bool sameWidth = s.sw == s.dw;
  for (uint32_t made = 0; made < s.dw;) {
    uint32_t v = cur;
    if (!sameWidth) v = rem == s.dw ? prev : ((s.dw - rem) * cur + rem * prev) / s.dw;
    // When cap equals rem the other branch runs and leaves cap at 0; the pixel is then written on
    // the next turn with nothing added.
    if (cap < rem) {
      acc += cap * v;
      rem -= cap;
      out[made++] = static_cast<int32_t>(acc / s.sw);
      acc = 0;
      cap = s.sw;
    } else {
      acc += rem * v;
      cap -= rem;
      rem = s.dw;
      prev = cur;
      // At the end of the row the last pixel is repeated, so nothing beyond width is read. With
      // width 0 the row isn't read at all and the output is 0.
      if (i + 1 < width) cur = row[++i];
    }
  }
}

// The same walk as HorizontalGray with three sums. Input pixels are 4 bytes wide and the fourth is
// ignored; the output packs the channels into one value with the first byte lowest, as
// Vertical::Channel expects.
void HorizontalRgb(const uint8_t* row, uint32_t width, const Sizes& s, int32_t* out) {
  uint32_t rem = s.dw;
  uint32_t cap = s.sw;
  uint32_t acc[3] = {};
  uint32_t i = 0;
  uint32_t cur[3] = {};
  if (width > 0) std::copy_n(row, 3, cur);
  uint32_t prev[3] = {cur[0], cur[1], cur[2]};
  const bool sameWidth = s.sw == s.dw;
  for (uint32_t made = 0; made < s.dw;) {
    uint32_t v[3] = {prev[0], prev[1], prev[2]};
    if (sameWidth) {
      std::copy_n(cur, 3, v);
    } else if (rem != s.dw) {
      for (int ch = 0; ch < 3; ++ch) v[ch] = ((s.dw - rem) * cur[ch] + rem * prev[ch]) / s.dw;
    }
    if (cap < rem) {
      uint32_t pixel = 0;
      for (int ch = 0; ch < 3; ++ch) {
        acc[ch] += cap * v[ch];
        // The limit of 255 keeps a channel inside its own 8 bits of the packed pixel.
        pixel |= std::min<uint32_t>(255, acc[ch] / s.sw) << (8 * ch);
        acc[ch] = 0;
      }
      out[made++] = static_cast<int32_t>(pixel);
      rem -= cap;
      cap = s.sw;
    } else {
      for (int ch = 0; ch < 3; ++ch) {
        acc[ch] += rem * v[ch];
        prev[ch] = cur[ch];
      }
      cap -= rem;
      rem = s.dw;
      if (i + 1 < width) {
        ++i;
        std::copy_n(row + 4 * size_t{i}, 3, cur);
      }
    }
  }
}

// --- Vertical pass ---
// Each source row spans Dh units and each destination row Sh units. acc[x] sums
// ((Dh - r) current + r previous) x units for every stretch of the destination row, so
// it reaches 255 x Sh x Dh: 64 bits.

// The vertical accumulators: two of the areaChannels table's 32-bit entries each
// (AllocRowTables sizes the table for 2 x Dw pixels).
std::span<uint64_t> Accumulators(ProcessorWorkArrays& work, size_t count) {
  int32_t* data = work.areaChannels.data();
  // An empty span stands for a table that is absent, too short or not aligned for 64-bit values,
  // and Accumulate reports it as a lack of memory. Colour asks for 3 x Dw sums, which take 6 x Dw
  // entries.
  if (!data || work.areaChannels.size() < 2 * count ||
      reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0) {
    return {};
  }
  return {reinterpret_cast<uint64_t*>(data), count};
}

// Works on the processor's tables through spans and owns nothing. That is why a half-summed
// destination row outlives this object and is continued by the one made for the next band.
template <bool kRgb>
struct Vertical {
  static constexpr unsigned kChannels = kRgb ? 3 : 1;

  std::span<int32_t> previous;
  std::span<int32_t> current;
  std::span<uint64_t> acc;
  Sizes s;

  static uint64_t Channel(int32_t packed, unsigned ch) {
    // A grey entry is a plain level and is used whole; a colour entry is split into its 8-bit
    // channels.
    return kRgb ? (static_cast<uint32_t>(packed) >> (8 * ch)) & 0xFF
                : static_cast<uint32_t>(packed);
  }

  // Adds units of the current source row, r of its units still ahead; as across, an
  // unchanged height takes each row's own value.
  void Add(uint64_t r, uint64_t units) {
    // With r at 0 the previous row gets no weight and the current one gets all of Dh.
    if (s.sh == s.dh) r = 0;
    const uint64_t lead = s.dh - r;
    for (size_t x = 0; x < s.dw; ++x) {
      for (unsigned ch = 0; ch < kChannels; ++ch) {
        acc[x * kChannels + ch] +=
            (lead * Channel(current[x], ch) + r * Channel(previous[x], ch)) * units;
      }
    }
  }

  // Adds the last units of a destination row and writes it (8 or 32 bits per pixel).
  void Emit(uint64_t r, uint64_t units, uint8_t* row) {
    Add(r, units);
    // The two weights in Add sum to Dh and the units of a destination row sum to Sh, hence the
    // product. Going from 3 to 2 rows with levels 10, 40, 70, the sums are 60 and 210, and
    // dividing by 6 gives 10 and 35.
    const uint64_t divisor = uint64_t{s.sh} * s.dh;
    for (size_t x = 0; x < s.dw; ++x) {
      for (unsigned ch = 0; ch < kChannels; ++ch) {
        uint64_t& sum = acc[x * kChannels + ch];
        const auto level = static_cast<uint8_t>(std::min<uint64_t>(255, sum / divisor));
        if constexpr (kRgb) {
          row[4 * x + ch] = level;
        } else {
          row[x] = level;
        }
        // Cleared at once, so the next destination row starts from zero even if it begins in
        // another band.
        sum = 0;
      }
      if constexpr (kRgb) row[4 * x + 3] = 0;
    }
  }

  // Copies instead of swapping the spans: the next band builds a new Vertical over the same
  // tables, and swapped roles would be lost there.
  void Rotate() { std::copy_n(current.begin(), s.dw, previous.begin()); }
};

// Makes the work tables hold what an image of this destination width needs.
Result PrepareTables(const ImageHeader& intermediateHeader, const ImageHeader& dstHeader,
                     ColorProcessor& processor, uint32_t dw, bool rgb) {
  if (Result r = EnsureRunBuffers(&intermediateHeader, &dstHeader, &processor)) return r;
  // Twice the destination width gives the channel table room for 64-bit sums made of two 32-bit
  // entries.
  return AllocRowTables(&processor, 2 * size_t{dw}, rgb);
}

// Resamples the rows of one intermediate band and passes on the destination rows that they
// complete. The input band stays with the caller. Whatever remains of an unfinished destination
// row is kept in the processor for the next call.
template <bool kRgb>
Result Accumulate(void* band, const ImageHeader& intermediateHeader, const ImageHeader& dstHeader,
                  ColorProcessor& processor, const BandSink& sink) {
  if (!band || !sink.pass) return kErrInternal;
  constexpr unsigned kBits = kRgb ? 32 : 8;
  PackedBandHeader h;
  PackedBandDesc in{};
  std::span<uint8_t> payload = ItemPayload(band);
  if (ItemOperator(band) != core::kOpPackedBand || ReadPackedBandHeader(payload, &h) != kOk ||
      InitPackedBandDesc(payload, &in) != kOk || StorageBits(h.bitsPerPixel) != kBits) {
    return kErrInvalidOp;
  }
  Sizes s;
  if (!ReadSizes(intermediateHeader, dstHeader, &s)) return kErrValueOutOfBounds;

  ScalingState& state = processor.scaler.state;
  // Both counters are zero only before the first band. Later the source counter is at least 1,
  // because it is either reset to Dh or reduced by a smaller number.
  const bool starting = state.areaSourceUnits == 0 && state.areaDestUnits == 0;
  if (starting) {
    // Done only at the start, since from then on the tables hold the previous row and the partial
    // sums.
    if (Result r = PrepareTables(intermediateHeader, dstHeader, processor, s.dw, kRgb)) return r;
  }
  ProcessorWorkArrays& work = processor.work;
  Vertical<kRgb> vertical{work.workValues, work.areaSums,
                          Accumulators(work, size_t{s.dw} * Vertical<kRgb>::kChannels), s};
  if (vertical.previous.size() < s.dw || vertical.current.size() < s.dw || vertical.acc.empty()) {
    return kErrInsufficientMemory;
  }

  const uint32_t first = U16(h.firstRow);
  // Rows that reach below the image are left out; a band that lies wholly below it changes nothing
  // and counts as success.
  const uint32_t end = std::min(first + h.rows, s.sh);
  if (first >= end) return kOk;
  HeaderCopy copy(engine::CloneImageHeader(&intermediateHeader));
  if (!copy) return kErrInsufficientMemory;
  // The bands made here already have the destination's size but still the intermediate pixel
  // format, so the header that goes with them combines the two.
  copy->originX = dstHeader.originX;
  copy->originY = dstHeader.originY;
  copy->width = dstHeader.width;
  copy->height = dstHeader.height;

  const auto horizontal = [&](uint32_t y) {
    const uint8_t* row = PackedBandRow(in, static_cast<uint16_t>(y));
    // A row that can't be found counts as width 0 and comes out as zeros.
    const uint32_t width = row ? h.width : 0;
    if constexpr (kRgb) {
      HorizontalRgb(row, width, s, vertical.current.data());
    } else {
      HorizontalGray(row, width, s, vertical.current.data());
    }
  };

  uint64_t r = state.areaSourceUnits;
  uint64_t c = state.areaDestUnits;
  // Kept within this band, so a stored row number can't lead to a row that the band doesn't hold.
  uint32_t next = std::clamp(state.areaNextRow, first, end);
  bool pending = state.areaRowPending;
  if (starting) {
    std::fill(vertical.acc.begin(), vertical.acc.end(), 0);
    horizontal(first);
    // The top row has no neighbour above it, so it's used as its own previous row.
    vertical.Rotate();
    r = s.dh;
    c = s.sh;
    next = first + 1;
    pending = false;
  } else if (pending && next < end) {
    // The previous band ended on a source row boundary: its successor opens this band.
    horizontal(next++);
    pending = false;
  }

  // Rounding both ends down makes neighbouring bands join without gaps or repeats. From 100 to 30
  // rows, source rows 16..31 give 480 / 100 = 4 up to 960 / 100 = 9, so rows 4..8, and the next
  // band starts at 9.
  const uint64_t destFirst = uint64_t{s.dh} * first / s.sh;
  const auto rows = static_cast<uint32_t>(uint64_t{s.dh} * end / s.sh - destFirst);
  const RowPieces pieces = SplitRowPieces(PackedRowBytes(static_cast<uint16_t>(s.dw), kBits), rows,
                                          BandBytesLimit(processor));
  const uint64_t x0 = uint64_t{U16(h.x0)} * s.dw / s.sw;
  OutputBand piece;
  uint32_t pieceIndex = 0;
  uint32_t pieceFirst = static_cast<uint32_t>(destFirst);
  uint32_t pieceDone = 0;
  uint32_t emitted = 0;
  Result result = kOk;
  for (;;) {
    if (c < r) {
      // A destination row ends inside the current source row.
      if (emitted == rows) break;
      // Allocated when a piece's first row is due, so a band that completes no destination row
      // allocates nothing.
      if (!piece.item && !piece.Make(static_cast<uint32_t>(x0), pieceFirst, s.dw,
                                     pieces.RowsOf(pieceIndex), kBits)) {
        result = kErrInsufficientMemory;
        break;
      }
      vertical.Emit(r, c, PackedBandRow(piece.desc, static_cast<uint16_t>(pieceFirst + pieceDone)));
      ++emitted;
      r -= c;
      c = s.sh;
      if (++pieceDone == pieces.RowsOf(pieceIndex)) {
        // A full piece is passed on at once, and only one finished band is held at a time. An
        // error from the sink ends the loop and becomes the result.
        if ((result = PassMade(sink, piece.item, copy.get())) != kOk) break;
        pieceFirst += pieceDone;
        pieceDone = 0;
        ++pieceIndex;
      }
      continue;
    }
    // The current source row ends inside the destination row.
    if (emitted == rows && next >= end) break;
    // Takes all that is left of the source row. It becomes the previous row below, and the next
    // one starts with its full Dh units.
    vertical.Add(r, r);
    c -= r;
    r = s.dh;
    vertical.Rotate();
    if (next < end) {
      horizontal(next++);
    } else {
      // The row wanted next lies in the following band. current still holds the old row, so the
      // next call must load a new one before it adds anything.
      pending = true;
    }
  }

  // Saved after an error too; the next call resumes from these four values and doesn't go back to
  // earlier rows.
  state.areaSourceUnits = static_cast<uint32_t>(r);
  state.areaDestUnits = static_cast<uint32_t>(c);
  state.areaNextRow = next;
  state.areaRowPending = pending;
  return result;
}

}  // namespace

bool UsesGrayIntermediate(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                          const ColorProcessor& processor) {
  // One condition is enough: a 1-bit image on either side takes the grey path whatever colours its
  // palette has.
  return processor.colourMode == kColourModeGrey || srcHeader.bitsPerPixel == 1 ||
         dstHeader.bitsPerPixel == 1 || IsGrayPalette(srcHeader, 0);
}

void* ResampleAreaPlanarRows(void* band, const ImageHeader& srcHeader,
                             const ImageHeader& intermediateHeader, ColorProcessor& processor,
                             uint16_t* piece) {
  return MakeIntermediateRows<PlanarLayout>(band, srcHeader, intermediateHeader, processor, piece);
}

void* ResampleAreaPackedRows(void* band, const ImageHeader& srcHeader,
                             const ImageHeader& intermediateHeader, ColorProcessor& processor,
                             uint16_t* piece) {
  return MakeIntermediateRows<PackedLayout>(band, srcHeader, intermediateHeader, processor, piece);
}

Result AccumulateAreaGray8(void* band, const ImageHeader& intermediateHeader,
                           const ImageHeader& dstHeader, ColorProcessor& processor,
                           const BandSink& sink) {
  return Accumulate<false>(band, intermediateHeader, dstHeader, processor, sink);
}

Result AccumulateAreaRgb24(void* band, const ImageHeader& intermediateHeader,
                           const ImageHeader& dstHeader, ColorProcessor& processor,
                           const BandSink& sink) {
  return Accumulate<true>(band, intermediateHeader, dstHeader, processor, sink);
}

// Runs both passes for one source band: it describes the intermediate format in a copied header,
// then makes the pieces one by one and accumulates each before the next is made. The band itself
// isn't freed here.
Result ResampleBandAreaAverage(void* band, const ImageHeader& srcHeader,
                               const ImageHeader& dstHeader, ColorProcessor& processor,
                               const BandSink& sink) {
  if (!band || !sink.pass) return kErrInternal;
  const uint16_t op = ItemOperator(band);
  if (op != core::kOpPlanarBand && op != core::kOpPackedBand) return kErrInvalidOp;
  Sizes sizes;
  if (!ReadSizes(srcHeader, dstHeader, &sizes)) return kErrValueOutOfBounds;

  const bool grey = UsesGrayIntermediate(srcHeader, dstHeader, processor);
  HeaderCopy intermediate(engine::CloneImageHeader(&srcHeader));
  if (!intermediate) return kErrOutOfMemory;
  intermediate->flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
  intermediate->paletteBits = 8;
  intermediate->blackIndex = intermediate->whiteIndex = 0;
  intermediate->firstIndex = intermediate->lastIndex = 0;
  // The bands made later carry a copy of this header, which must no longer ask for the scaling
  // that has already been done.
  intermediate->stageFlags &= static_cast<uint16_t>(~engine::kStageAreaAverage);
  Block ramp;
  if (grey) {
    ramp.reset(static_cast<uint8_t*>(core::MemAlloc(3 * kGrayRampEntries)));
    if (!ramp) return kErrOutOfMemory;
    for (size_t i = 0; i < kGrayRampEntries; ++i) {
      // Entry i is the grey (i, i, i), so an intermediate level serves as its own palette index.
      std::memset(ramp.get() + 3 * i, static_cast<int>(i), 3);
    }
    intermediate->bitsPerPixel = 8;
    intermediate->palette = ramp.get();
    intermediate->paletteFlags = engine::kPalettePresent;
  } else {
    // The header says 24 bits while the rows take 4 bytes per pixel; MakeIntermediateRows tests
    // only for 8 and uses 32 otherwise.
    intermediate->bitsPerPixel = 24;
    intermediate->palette = nullptr;
    intermediate->paletteFlags = 0;
  }

  const ScalingState& state = processor.scaler.state;
  if (state.areaSourceUnits == 0 && state.areaDestUnits == 0) {
    // Unpacking needs the run list before Accumulate gets to prepare its own tables, so it's made
    // ready here on the first band.
    if (Result r = EnsureRunBuffers(&srcHeader, &dstHeader, &processor)) return r;
  }
  const bool planar = op == core::kOpPlanarBand;
  uint16_t piece = 0;
  do {
    Item rows(planar ? ResampleAreaPlanarRows(band, srcHeader, *intermediate, processor, &piece)
                     : ResampleAreaPackedRows(band, srcHeader, *intermediate, processor, &piece));
    if (!rows) return kErrInsufficientMemory;
    // In a do loop continue goes to the condition, so an empty last piece still ends the loop.
    if (BandRowsOf(rows.get()) == 0) continue;
    const Result r =
        grey ? AccumulateAreaGray8(rows.get(), *intermediate, dstHeader, processor, sink)
             : AccumulateAreaRgb24(rows.get(), *intermediate, dstHeader, processor, sink);
    if (r) return r;
  } while (piece != 0);
  return kOk;
}

// Sends the finished bands on to ConvertRowBlock. *band is only read as the source and still
// belongs to the caller afterwards.
Result ResampleBandAreaAverage(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                               ColorProcessor* processor) {
  if (!band || !*band || !srcHeader || !dstHeader || !processor) return kErrInternal;
  struct Target {
    ImageHeader* dstHeader;
    ColorProcessor* processor;
  } target{dstHeader, processor};
  // The lambda captures nothing and gets the header and processor through the context pointer.
  // target lives on this stack frame, which is enough because the sink is used only during the
  // call below.
  const BandSink sink{[](void* context, void** made, ImageHeader* header) {
                        auto* t = static_cast<Target*>(context);
                        return ConvertRowBlock(made, header, t->dstHeader, t->processor);
                      },
                      &target};
  return ResampleBandAreaAverage(*band, *srcHeader, *dstHeader, *processor, sink);
}

}  // namespace krpls::raster
