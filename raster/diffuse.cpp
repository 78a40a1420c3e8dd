/*
 * Reduces bands to palette indices by error diffusion, to several bits or to one bit per pixel.
 * The general way opens a band of either layout, decodes a row into colours, lets a row function
 * choose indices, writes them to a new band and sends it to ConvertRowBlock, possibly as several
 * pieces. Packed bands that qualify take a shorter way that writes 8-bit indices over their own
 * data. Both keep the unspent error in the processor's error row, which outlives the band, so rows
 * and bands have to come in order from top to bottom. Nothing here clears that row.
 */
#include "raster/diffuse.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/plan.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/raster_stage.h"
#include "raster/threshold.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;
using engine::Rgb;

// The bits-per-pixel byte of a packed band header.
constexpr size_t kPackedDepthOffset = 8;
constexpr unsigned kMaxSourceBits = 32;
// Row functions hand over indices as uint16_t, so a deeper output could not be represented.
constexpr unsigned kMaxOutputBits = 16;
// Multi-bit diffusion keeps red, green and blue per pixel.
constexpr size_t kErrorChannels = 3;

std::span<uint8_t> ItemPayload(void* item) {
  return {static_cast<uint8_t*>(item), core::OpFileItemLength(item)};
}

uint16_t ItemOperator(const void* item) {
  return core::OpFileItemOperator(item) & core::kOpNumberMask;
}

// Band coordinates are stored signed but counted unsigned: row 40,000 is held as -25,536 and comes
// back as 40,000 here.
uint16_t U16(int16_t v) {
  return static_cast<uint16_t>(v);
}

struct HeaderCopyDeleter {
  void operator()(ImageHeader* copy) const { engine::FreeImageHeader(copy); }
};
using HeaderCopy = std::unique_ptr<ImageHeader, HeaderCopyDeleter>;

// The copy finished bands travel with: flags 0 marks them final.
HeaderCopy FinalHeaderCopy(const ImageHeader& srcHeader) {
  HeaderCopy copy(engine::CloneImageHeader(&srcHeader));
  if (copy) copy->flags = 0;
  return copy;
}

struct MemBlockDeleter {
  void operator()(void* block) const { (void)core::MemFree(block); }
};
// A scratch row of count elements from the system allocator (which counts it and can
// be made to fail in tests); never empty, so a band of width 0 still gets a block.
template <typename T>
std::unique_ptr<T[], MemBlockDeleter> ScratchRow(size_t count) {
  return std::unique_ptr<T[], MemBlockDeleter>(
      static_cast<T*>(core::MemAlloc(std::max<size_t>(count, 1) * sizeof(T))));
}

struct ItemDeleter {
  void operator()(void* item) const { (void)core::OpFileFreeItem(item); }
};
using OwnedItem = std::unique_ptr<void, ItemDeleter>;

// --- Source colours ---

// The 8-bit colour of a run value: the source palette entry (entry 0 for an index
// beyond the palette), or the direct colour of min(8, bits / 3) bits per channel in
// the layout's order, each channel widened to 8 bits and adjusted when asked.
class SourceColours {
 public:
  SourceColours(const ImageHeader& src, bool planar, const ColorProcessor& processor) {
    // entries_ stays 0 for direct colour, which also leaves palette_ null; the call operator
    // decides between the two kinds by that pointer.
    if (HeaderHasPalette(src)) entries_ = PaletteEntryCount(src.bitsPerPixel);
    if (entries_ != 0) palette_ = src.palette;
    bits_ = DirectChannelBits(src.bitsPerPixel);
    mask_ = (1u << bits_) - 1;
    redLow_ = planar;
    if (processor.adjust.adjustWord != 0) adjust_ = &processor.adjust;
    colourMode_ = processor.colourMode;
  }

  // Palette colours return before the adjustment, so tone curves and remap pairs touch direct
  // colour alone here. For a direct 15-bit value 0x7C00 the channels have 5 bits, high is 31 and
  // the others are 0: that is full red in a packed band and full blue in a planar one.
  [[nodiscard]] Rgb operator()(uint32_t value) const {
    if (palette_) return PaletteEntry(palette_, value < entries_ ? value : 0);
    const uint8_t low = WidenChannel(value & mask_, bits_);
    const uint8_t middle = WidenChannel((value >> bits_) & mask_, bits_);
    const uint8_t high = WidenChannel((value >> (2 * bits_)) & mask_, bits_);
    Rgb colour = redLow_ ? Rgb{low, middle, high} : Rgb{high, middle, low};
    if (adjust_) AdjustColor(*adjust_, colourMode_, colour);
    return colour;
  }

 private:
  const uint8_t* palette_ = nullptr;
  uint32_t entries_ = 0;
  unsigned bits_ = 0;
  uint32_t mask_ = 0;
  bool redLow_ = false;  // planar direct colour keeps red in the lowest bits
  const ColorAdjustment* adjust_ = nullptr;
  uint8_t colourMode_ = kColourModeColour;
};

// --- Bands of either layout ---

struct BandPlace {
  int16_t x0 = 0;
  int16_t firstRow = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
};

// A source band opened for row reading.
struct SourceBand {
  bool planar = false;
  PlanarBandDesc planarDesc{};
  PackedBandDesc packedDesc{};
  BandPlace place;

  // The operator is checked first so that the payload is not read under the wrong layout. The
  // descriptor refers to the item's own memory, so the item must outlive this object.
  Result Open(void* item, bool planarLayout) {
    planar = planarLayout;
    if (ItemOperator(item) != (planar ? core::kOpPlanarBand : core::kOpPackedBand)) {
      return kErrInvalidOp;
    }
    const std::span<uint8_t> payload = ItemPayload(item);
    if (planar) {
      PlanarBandHeader h;
      if (Result r = ReadPlanarBandHeader(payload, &h)) return r;
      place = {h.x0, h.firstRow, h.width, h.rows};
      return InitPlanarBandDesc(payload, &planarDesc);
    }
    PackedBandHeader h;
    if (Result r = ReadPackedBandHeader(payload, &h)) return r;
    place = {h.x0, h.firstRow, h.width, h.rows};
    return InitPackedBandDesc(payload, &packedDesc);
  }

  // The count is set to the band width again before each row. ReduceBandByRows has by then refused
  // a band whose width reaches the list's capacity.
  uint32_t Extract(RunList& runs, uint16_t y) const {
    runs.count = place.width;
    return planar ? ExtractPlanarRowRuns(planarDesc, runs, U16(place.x0), y)
                  : ExtractPackedRowRuns(packedDesc, runs, U16(place.x0), y);
  }
};

// The width of a band item of the given layout, for checks made before the frame runs.
Result BandWidth(void* item, bool planar, uint16_t* width) {
  SourceBand band;
  if (Result r = band.Open(item, planar)) return r;
  *width = band.place.width;
  return kOk;
}

// An output band being filled row by row.
struct OutputBand {
  OwnedItem item;
  bool planar = false;
  PlanarBandDesc planarDesc{};
  PackedBandDesc packedDesc{};

  // Size, item, header and descriptor have to come in this order, as the descriptor is read from
  // the header just written. After a failure the item, if there is one, is freed with this object.
  Result Make(const ReductionForm& form, const BandPlace& place) {
    planar = form.planarOut;
    size_t bytes = 0;
    Result r = planar ? PlanarBandPayloadBytes(place.width, place.rows, form.depth, &bytes)
                      : PackedBandPayloadBytes(place.width, place.rows, form.depth, &bytes);
    if (r) return r;
    item.reset(core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes));
    if (!item) return kErrInsufficientMemory;
    const std::span<uint8_t> payload = ItemPayload(item.get());
    if (planar) {
      r = WritePlanarBandHeader({place.x0, place.firstRow, place.width, place.rows, form.depth, 0},
                                payload);
      return r ? r : InitPlanarBandDesc(payload, &planarDesc);
    }
    // The band announces the storage depth from the form rather than the destination's own depth,
    // so its header agrees with how WriteIndexRow packs the pixels.
    r = WritePackedBandHeader(
        {place.x0, place.firstRow, place.width, place.rows, static_cast<uint8_t>(form.depth)},
        payload);
    return r ? r : InitPackedBandDesc(payload, &packedDesc);
  }
};

// --- Writing index rows ---

// Indices at s bits (1, 2, 4, 8 or 16) into a zeroed packed row, first pixel in the
// most significant bits of its byte.
void PackIndexRow(const uint16_t* indices, uint32_t width, unsigned s, uint8_t* out) {
  if (s == 8) {
    for (uint32_t k = 0; k < width; ++k) out[k] = static_cast<uint8_t>(indices[k]);
    return;
  }
  if (s == 16) {
    for (uint32_t k = 0; k < width; ++k) {
      // Low byte first, the order in which Decode16 also reads 16-bit pixels.
      out[2 * k] = static_cast<uint8_t>(indices[k]);
      out[2 * k + 1] = static_cast<uint8_t>(indices[k] >> 8);
    }
    return;
  }
  // At 4 bits a byte takes two pixels: indices 3 and 10 give 0x30 | 0x0A = 0x3A. A row that ends
  // inside a byte leaves that byte's low bits 0, and the mask keeps an oversized index out of its
  // neighbours.
  const uint32_t mask = (1u << s) - 1;
  const uint32_t perByte = 8 / s;
  for (uint32_t x = 0; x < width; x += perByte) {
    const uint32_t end = std::min(x + perByte, width);
    uint32_t byte = 0;
    unsigned shift = 8;
    for (uint32_t k = x; k < end; ++k) {
      shift -= s;
      byte |= (indices[k] & mask) << shift;
    }
    *out++ = static_cast<uint8_t>(byte);
  }
}

// Bit k of every index into zeroed plane k.
void PlaneIndexRow(const uint16_t* indices, uint32_t width, const PlanarBandDesc& desc,
                   uint16_t y) {
  for (uint16_t plane = 0; plane < desc.planes; ++plane) {
    uint8_t* out = PlanarBandRow(desc, plane, y);
    if (!out) return;
    for (uint32_t x = 0; x < width; x += 8) {
      const uint32_t end = std::min<uint32_t>(x + 8, width);
      uint32_t byte = 0;
      // Index 5 at pixel 9 sets bit 6 of byte 1 in planes 0 and 2 and leaves it clear in plane 1.
      for (uint32_t k = x; k < end; ++k) byte |= ((indices[k] >> plane) & 1u) << (7 - (k - x));
      out[x / 8] = static_cast<uint8_t>(byte);
    }
  }
}

void WriteIndexRow(const OutputBand& out, const uint16_t* indices, uint32_t width, uint16_t y) {
  if (out.planar) {
    PlaneIndexRow(indices, width, out.planarDesc, y);
    return;
  }
  uint8_t* row = PackedBandRow(out.packedDesc, y);
  // The storage code is the base-2 logarithm of the pixel size, so code 3 means 8 bits.
  if (row) PackIndexRow(indices, width, 1u << out.packedDesc.storageCode, row);
}

// --- The frame ---

uint16_t PlanBufferSize(const ColorProcessor& processor) {
  // 0 stands for no known size; OutputRowLimit replaces it with the default buffer size.
  const engine::ProcessingPlan* plan = processor.plan;
  if (!plan || !plan->headers || plan->stageCount == 0 || !plan->headers[0]) return 0;
  return plan->headers[0]->bufferSize;
}

// Most rows one output band may have: what fits one item, and the plan's buffer size
// where that allows at least one row.
Result OutputRowLimit(const ReductionForm& form, uint16_t width, uint16_t bufferSize,
                      uint16_t* rows) {
  const auto fit = [&](size_t bytes, uint16_t* out) {
    return form.planarOut ? MaxPlanarBandRows(width, form.depth, bytes, out)
                          : MaxPackedBandRows(width, form.depth, bytes, out);
  };
  // The item limit comes first because it is binding: if it cannot be worked out, the band is
  // refused.
  if (Result r = fit(kMaxBandPayloadBytes, rows)) return r;
  uint16_t buffered = 0;
  const size_t buffer = bufferSize ? bufferSize : engine::kDefaultBufferSize;
  // A buffer too small for one row is ignored and the item limit stands. The floor of one row
  // after it matters to ReduceBandByRows, whose inner loop would not advance with a limit of 0.
  if (fit(buffer, &buffered) == kOk && buffered > 0) *rows = std::min(*rows, buffered);
  *rows = std::max<uint16_t>(*rows, 1);
  return kOk;
}

// Rows of piece k of count, split as rows / count with the remainder in one more piece.
struct PieceSplit {
  uint32_t count = 0;
  uint32_t rows = 0;
  uint32_t lastRows = 0;
};

// 10 rows in 3 pieces become 3, 3, 3 and 1, that is four pieces with lastRows 1; 9 rows become
// three of 3. With fewer rows than pieces, such as 2 in 3, a single piece takes them all.
PieceSplit SplitIntoPieces(uint32_t rows, uint32_t pieces) {
  if (rows == 0) return {};
  pieces = std::max<uint32_t>(pieces, 1);
  const uint32_t each = rows / pieces;
  const uint32_t rest = rows % pieces;
  if (each == 0) return {1, rows, rows};
  if (rest == 0) return {pieces, each, each};
  return {pieces + 1, each, rest};
}

// Holds references and borrowed pointers to locals of ReduceBandByRows, so it must not outlive
// that call.
struct FrameRun {
  const SourceBand& in;
  const SourceColours& colours;
  ImageHeader* srcHeader;
  ImageHeader* dstHeader;
  ColorProcessor* processor;
  ImageHeader* copy;
  const ReductionForm& form;
  ReduceRowFn reduceRow;
  void* context;
  Rgb* colourRow;
  uint16_t* indexRow;
};

// Source row y into the colour row, one colour per run.
void DecodeRow(const FrameRun& run, uint16_t y) {
  RunList& runs = run.processor->work.runs;
  const uint32_t count = run.in.Extract(runs, y);
  const uint32_t width = run.in.place.width;
  uint32_t x = 0;
  for (uint32_t i = 0; i < count && x < width; ++i) {
    // Run lengths are cut at the band width, so a run that is too long cannot write past the
    // colour row.
    const uint32_t end = std::min<uint32_t>(x + runs.lengths[i], width);
    if (end == x) continue;
    const Rgb colour = run.colours(static_cast<uint32_t>(runs.values[i]));
    // Channel by channel: a whole Rgb copied through memory stalls on its 3 bytes.
    for (; x < end; ++x) {
      run.colourRow[x].red = colour.red;
      run.colourRow[x].green = colour.green;
      run.colourRow[x].blue = colour.blue;
    }
  }
  // The colour row is reused for the whole band; without this, pixels that no run covers would
  // show the previous row's colours.
  for (; x < width; ++x) run.colourRow[x] = {};
}

Result ReducePiece(const FrameRun& run, const BandPlace& place) {
  OutputBand out;
  if (Result r = out.Make(run.form, place)) return r;
  const uint32_t width = place.width;
  // The counter has 32 bits because the end row may pass 65,535; a 16-bit counter would wrap
  // before reaching it.
  for (uint32_t y = U16(place.firstRow); y < uint32_t{U16(place.firstRow)} + place.rows; ++y) {
    const auto row = static_cast<uint16_t>(y);
    DecodeRow(run, row);
    // Asked once per row, before the row adds to the error state. On an abort the unfinished
    // output band is freed with out, while earlier pieces have already been passed on.
    if (run.form.pollAbort && run.srcHeader->progress &&
        run.srcHeader->progress(run.srcHeader->status) != 0) {
      return kErrUserAbort;
    }
    run.reduceRow(run.context, {row, U16(place.x0), {run.colourRow, width}, {run.indexRow, width}});
    WriteIndexRow(out, run.indexRow, width, row);
  }
  // ConvertRowBlock gets a separate variable, so that a reference it changed can be told from the
  // pointer owned here.
  void* item = out.item.get();
  const Result r = ConvertRowBlock(&item, run.copy, run.dstHeader, run.processor);
  // Whatever the dispatcher left in the reference is ours to free.
  if (item != out.item.get()) {
    (void)out.item.release();
    (void)core::OpFileFreeItem(item);
  }
  return r;
}

// Rounds up: 8 over 3 gives (8 + 2) / 3 = 3. b must not be 0, which is why MultiBitReductionForm
// raises a source depth of 0 to 1.
uint32_t CeilRatio(uint32_t a, uint32_t b) {
  return (a + b - 1) / b;
}

// The source depth mapped like the storage depth, 16 for anything above 8 bits.
unsigned StorageLadder(unsigned bits) {
  return bits > 8 ? 16 : StorageBits(bits);
}

}  // namespace

// The piece count is the growth in bits per pixel, rounded up, so that a piece holds roughly as
// much data as the source band. A planar 4-bit source going to 8 planes gives 2 pieces; a 24-bit
// source gives 1. Packed output is measured by storage depth instead, as that is what its pixels
// occupy.
ReductionForm MultiBitReductionForm(bool planarIn, bool planarOut, unsigned srcBits,
                                    unsigned dstBits) {
  ReductionForm form;
  form.planarIn = planarIn;
  form.planarOut = planarOut;
  srcBits = std::max(srcBits, 1u);
  if (planarOut) {
    form.depth = static_cast<uint16_t>(dstBits);
    form.pieces = CeilRatio(dstBits, srcBits);
    return form;
  }
  const unsigned s = StorageBits(dstBits);
  form.depth = static_cast<uint16_t>(s);
  form.pieces = CeilRatio(s, planarIn ? srcBits : StorageLadder(srcBits));
  return form;
}

Result ReduceBandByRows(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                        ColorProcessor* processor, const ReductionForm& form, ReduceRowFn reduceRow,
                        void* context) {
  if (!band || !*band || !srcHeader || !dstHeader || !processor || !reduceRow) {
    return kErrInternal;
  }
  if (srcHeader->bitsPerPixel == 0 || srcHeader->bitsPerPixel > kMaxSourceBits || form.depth == 0 ||
      form.depth > kMaxOutputBits) {
    return kErrValueOutOfBounds;
  }
  SourceBand in;
  if (Result r = in.Open(*band, form.planarIn)) return r;
  const BandPlace& place = in.place;
  // The run list must have at least one entry more than the band has pixels; a capacity equal to
  // the width is refused too.
  if (processor->work.runs.Capacity() <= place.width) return kErrImageTooWide;
  uint16_t rowLimit = 0;
  if (Result r = OutputRowLimit(form, place.width, PlanBufferSize(*processor), &rowLimit)) {
    return r;
  }
  HeaderCopy copy = FinalHeaderCopy(*srcHeader);
  // The error for a failed header copy is chosen by the caller through the form, unlike the
  // scratch rows' error below.
  if (!copy) return form.noHeaderCopy;
  auto colourRow = ScratchRow<Rgb>(place.width);
  auto indexRow = ScratchRow<uint16_t>(place.width);
  if (!colourRow || !indexRow) return kErrInsufficientMemory;

  const SourceColours colours(*srcHeader, form.planarIn, *processor);
  // The initialisers follow the member order of FrameRun, so a member added or moved there has to
  // be matched here.
  const FrameRun run{in,   colours,   srcHeader, dstHeader,       processor,     copy.get(),
                     form, reduceRow, context,   colourRow.get(), indexRow.get()};
  const PieceSplit split = SplitIntoPieces(place.rows, form.pieces);
  uint32_t y = U16(place.firstRow);
  for (uint32_t k = 0; k < split.count; ++k) {
    uint32_t pieceRows = k + 1 == split.count ? split.lastRows : split.rows;
    while (pieceRows > 0) {
      // A piece is cut again where it exceeds the row limit: 100 rows in 2 pieces with a limit of
      // 30 go out as 30, 20, 30 and 20.
      const uint32_t rows = std::min<uint32_t>(pieceRows, rowLimit);
      const BandPlace piece{place.x0, static_cast<int16_t>(y), place.width,
                            static_cast<uint16_t>(rows)};
      // Stops at the first failure; pieces already passed on are not taken back.
      if (Result r = ReducePiece(run, piece)) return r;
      pieceRows -= rows;
      y += rows;
    }
  }
  return kOk;
}

// --- Multi-bit diffusion ---

namespace {

// The magnitude's two low bits cleared. Without branches: the sign of an error is
// noise to the branch predictor.
constexpr int TruncateToFour(int v) {
  // sign is -1 or 0, and XOR followed by subtraction negates when it is -1. For -7 the magnitude
  // is 6 + 1 = 7, masked to 4, and the same step turns it back into -4. Masking the negative
  // number directly would give -8.
  const int sign = v < 0 ? -1 : 0;
  const int magnitude = ((v ^ sign) - sign) & ~3;
  return (magnitude ^ sign) - sign;
}
static_assert(TruncateToFour(7) == 4 && TruncateToFour(-7) == -4 && TruncateToFour(-3) == 0);

constexpr int ClampByte(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// One row of Floyd-Steinberg diffusion. error holds three entries per pixel (red,
// green, blue): on entry what the row above left for each column, on exit what this
// row leaves for the next one.
template <typename Lookup, typename Index>
void DiffuseColourRow(const Rgb* colours, uint32_t width, int16_t* error, const uint8_t* palette,
                      uint32_t maxIndex, const Lookup lookup, Index* indices) {
  int lastRed = 0;
  int lastGreen = 0;
  int lastBlue = 0;
  for (uint32_t k = 0; k < width; ++k) {
    // Entries hold weighted sums in sixteenths, divided by 16 when they are used. The shift rounds
    // down: an error of -28 gives the right neighbour (7 x -28) >> 4 = -13 if nothing came from
    // above. The entry for this column has to be read here, before it is overwritten below.
    int16_t* e = error + kErrorChannels * k;
    const int red = ClampByte(colours[k].red + ((7 * lastRed + e[0]) >> 4));
    const int green = ClampByte(colours[k].green + ((7 * lastGreen + e[1]) >> 4));
    const int blue = ClampByte(colours[k].blue + ((7 * lastBlue + e[2]) >> 4));
    // The limit keeps the palette read on the next line within the entries the destination's depth
    // allows.
    const uint32_t index = std::min<uint32_t>(lookup(red, green, blue), maxIndex);
    const uint8_t* entry = palette + 3 * size_t{index};
    const int errRed = TruncateToFour(red - entry[0]);
    const int errGreen = TruncateToFour(green - entry[1]);
    const int errBlue = TruncateToFour(blue - entry[2]);
    // The 3/16 share goes below and to the left, into an entry that already belongs to the next
    // row. The first pixel has no left neighbour, so its share is dropped.
    if (k > 0) {
      e[-3] = static_cast<int16_t>(e[-3] + 3 * errRed);
      e[-2] = static_cast<int16_t>(e[-2] + 3 * errGreen);
      e[-1] = static_cast<int16_t>(e[-1] + 3 * errBlue);
    }
    // Replaces what the row above left with 5/16 of this error and 1/16 of the previous pixel's;
    // the next pixel then adds its 3/16. Errors are at most 252 in size, so an entry stays within
    // 9 x 252 = 2268 and fits 16 bits.
    e[0] = static_cast<int16_t>(5 * errRed + lastRed);
    e[1] = static_cast<int16_t>(5 * errGreen + lastGreen);
    e[2] = static_cast<int16_t>(5 * errBlue + lastBlue);
    lastRed = errRed;
    lastGreen = errGreen;
    lastBlue = errBlue;
    indices[k] = static_cast<Index>(index);
  }
}

// The channels index the map unchecked, which relies on DiffuseColourRow having clamped them to 0
// to 255.
struct InverseLookup {
  const uint8_t* map;
  uint32_t operator()(int r, int g, int b) const {
    return map[InverseColorCell(static_cast<uint32_t>(r), static_cast<uint32_t>(g),
                                static_cast<uint32_t>(b))];
  }
};

// The grey map is read by red, as LookupGrayIndex does.
struct GreyLookup {
  const uint8_t* map;
  uint32_t operator()(int r, int, int) const { return map[r]; }
};

// Used when no table was built; it searches the destination palette anew for each pixel.
struct NearestLookup {
  const ImageHeader* dst;
  uint32_t operator()(int r, int g, int b) const {
    return FindNearestPaletteIndex(
        {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)}, *dst);
  }
};

// error points into the processor's row rather than at a copy, which is how the error passes from
// one piece or band to the next.
struct DiffusionContext {
  int16_t* error = nullptr;
  const uint8_t* palette = nullptr;
  uint32_t maxIndex = 0;
  const uint8_t* table = nullptr;
  const ImageHeader* dst = nullptr;
};

template <typename Lookup>
void DiffuseRowWith(void* context, const ReductionRow& row, const Lookup& lookup) {
  const auto& c = *static_cast<const DiffusionContext*>(context);
  DiffuseColourRow(row.colours.data(), static_cast<uint32_t>(row.colours.size()), c.error,
                   c.palette, c.maxIndex, lookup, row.indices.data());
}

void DiffuseRowInverse(void* context, const ReductionRow& row) {
  DiffuseRowWith(context, row, InverseLookup{static_cast<DiffusionContext*>(context)->table});
}

void DiffuseRowGrey(void* context, const ReductionRow& row) {
  DiffuseRowWith(context, row, GreyLookup{static_cast<DiffusionContext*>(context)->table});
}

void DiffuseRowNearest(void* context, const ReductionRow& row) {
  DiffuseRowWith(context, row, NearestLookup{static_cast<DiffusionContext*>(context)->dst});
}

// Palette indices of a destination up to 16 bits; the look-ups never give more.
uint32_t MaxPaletteIndex(const ImageHeader& dst) {
  // 8 bits give 255. Holding the depth to 16 also keeps the shift within the width of the type.
  return (1u << std::min<unsigned>(dst.bitsPerPixel, kMaxOutputBits)) - 1;
}

// The size counts 16-bit entries, not bytes: 1,000 pixels need 3,000 entries for colour and 1,000
// for one-bit work.
bool ErrorRowHolds(const ColorProcessor& processor, uint32_t width, size_t channels) {
  return processor.work.errorRow.size() >= size_t{width} * channels;
}

Result DiffuseGeneral(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor,
                      bool planarIn, bool planarOut) {
  if (!band || !*band || !src || !dst || !processor) return kErrInternal;
  // The row functions take the error from the palette entry they chose, so a destination without a
  // palette cannot be served.
  if (!HeaderHasPalette(*dst)) return kErrInternal;
  uint16_t width = 0;
  if (Result r = BandWidth(*band, planarIn, &width)) return r;
  // The row functions index the error row without a check of their own, so its size has to be
  // settled before the frame starts.
  if (!ErrorRowHolds(*processor, width, kErrorChannels)) return kErrImageTooWide;

  DiffusionContext context;
  context.error = processor->work.errorRow.data();
  context.palette = dst->palette;
  context.maxIndex = MaxPaletteIndex(*dst);
  context.table = processor->colourTable;
  context.dst = dst;
  ReduceRowFn rowFn = DiffuseRowNearest;
  // The table's meaning depends on the colour mode: a grey map is indexed by one channel, an
  // inverse map by a cell made from three. Reading one as the other would pick unrelated indices.
  if (context.table) {
    rowFn = processor->colourMode == kColourModeGrey ? DiffuseRowGrey : DiffuseRowInverse;
  }
  ReductionForm form =
      MultiBitReductionForm(planarIn, planarOut, src->bitsPerPixel, dst->bitsPerPixel);
  form.pollAbort = true;
  form.noHeaderCopy = kErrInsufficientMemory;
  return ReduceBandByRows(band, src, dst, processor, form, rowFn, &context);
}

// --- The fast path ---

// Row decoders: width pixels of one packed row into colours.
struct Decode8 {
  // Has an entry for each byte value, so no range check is needed per pixel.
  std::array<Rgb, 256> palette{};
  void operator()(const uint8_t* row, uint32_t width, Rgb* colours) const {
    for (uint32_t k = 0; k < width; ++k) colours[k] = palette[row[k]];
  }
};

struct Decode16 {
  unsigned bits = 5;
  void operator()(const uint8_t* row, uint32_t width, Rgb* colours) const {
    const uint32_t mask = (1u << bits) - 1;
    const auto widen = [&](uint32_t c) { return WidenChannel(c, bits); };
    for (uint32_t k = 0; k < width; ++k) {
      const uint32_t v = uint32_t{row[2 * k]} | (uint32_t{row[2 * k + 1]} << 8);
      // Red sits in the highest channel and blue in the lowest, as SourceColours reads packed
      // direct colour.
      colours[k] = {widen((v >> (2 * bits)) & mask), widen((v >> bits) & mask), widen(v & mask)};
    }
  }
};

struct Decode32 {
  void operator()(const uint8_t* row, uint32_t width, Rgb* colours) const {
    for (uint32_t k = 0; k < width; ++k) {
      // Bytes are stored blue, green, red; the fourth is ignored.
      colours[k] = {row[4 * k + 2], row[4 * k + 1], row[4 * k]};
    }
  }
};

// The band's indices go over its own data from the start, one byte per pixel: row y
// of the output never reaches past input row y, and each row is decoded before it is
// written.
template <typename Decode>
Result DiffuseInPlace(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor,
                      unsigned minBits, unsigned maxBits, const Decode& decode) {
  if (!band || !*band || !src || !dst || !processor) return kErrInternal;
  if (ItemOperator(*band) != core::kOpPackedBand) return kErrInvalidOp;
  const std::span<uint8_t> payload = ItemPayload(*band);
  PackedBandHeader header;
  PackedBandDesc desc{};
  if (Result r = ReadPackedBandHeader(payload, &header)) return r;
  // The depth range ties the band to its decoder, which assumes a fixed number of bytes per pixel.
  if (header.bitsPerPixel < minBits || header.bitsPerPixel > maxBits) return kErrInvalidOp;
  if (Result r = InitPackedBandDesc(payload, &desc)) return r;
  if (!processor->colourTable || !HeaderHasPalette(*dst)) return kErrInternal;
  const uint32_t width = header.width;
  if (!ErrorRowHolds(*processor, width, kErrorChannels)) return kErrImageTooWide;
  // The header copy and the scratch row are obtained before the first pixel is overwritten, so
  // running out of memory leaves the band as it was.
  HeaderCopy copy = FinalHeaderCopy(*src);
  if (!copy) return kErrOutOfMemory;
  auto colours = ScratchRow<Rgb>(width);
  if (!colours) return kErrOutOfMemory;

  const InverseLookup lookup{processor->colourTable};
  const uint32_t maxIndex = MaxPaletteIndex(*dst);
  int16_t* error = processor->work.errorRow.data();
  const uint32_t outRowBytes = PackedRowBytes(header.width, 8);
  uint8_t* out = desc.data;
  // out moves by the 8-bit row length while the input row is found from the old layout, so output
  // falls further behind input when the source has 16 or 32 bits per pixel.
  for (uint32_t y = U16(desc.y0); y < U16(desc.y1); ++y, out += outRowBytes) {
    decode(PackedBandRow(desc, static_cast<uint16_t>(y)), width, colours.get());
    DiffuseColourRow(colours.get(), width, error, dst->palette, maxIndex, lookup, out);
    // Clears the byte behind the last pixel in a padded row, where old pixel data would otherwise
    // remain.
    if (outRowBytes > width) out[width] = 0;
  }
  // The data now holds one byte per pixel, and the header must say so before ConvertRowBlock sees
  // the band. The item keeps its length, so a deeper band ends with unused bytes.
  payload[kPackedDepthOffset] = 8;
  return ConvertRowBlock(band, copy.get(), dst, processor);
}

uint32_t SourcePaletteEntries(const ImageHeader& src) {
  return HeaderHasPalette(src) ? PaletteEntryCount(src.bitsPerPixel) : 0;
}

}  // namespace

Result DiffuseBandPlanarToPacked(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                 ColorProcessor* processor) {
  return DiffuseGeneral(band, srcHeader, dstHeader, processor, true, false);
}

Result DiffuseBandPackedToPlanar(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                 ColorProcessor* processor) {
  return DiffuseGeneral(band, srcHeader, dstHeader, processor, false, true);
}

Result DiffuseBandPlanarToPlanar(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                 ColorProcessor* processor) {
  return DiffuseGeneral(band, srcHeader, dstHeader, processor, true, true);
}

Result DiffuseBandPackedToPacked(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                 ColorProcessor* processor) {
  // The pointers are tested before *band is read; if one is null, DiffuseGeneral returns the
  // error.
  if (band && *band && srcHeader && dstHeader && processor &&
      CanDiffuseFast(*band, *srcHeader, *dstHeader, *processor)) {
    return DiffusePackedFast(band, srcHeader, dstHeader, processor);
  }
  return DiffuseGeneral(band, srcHeader, dstHeader, processor, false, false);
}

int CanDiffuseFast(const void* band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                   ColorProcessor& processor) {
  // The length test makes sure that the depth byte exists before it is read.
  if (!band || ItemOperator(band) != core::kOpPackedBand ||
      core::OpFileItemLength(band) < kBandHeaderBytes) {
    return 0;
  }
  const unsigned bandBits = static_cast<const uint8_t*>(band)[kPackedDepthOffset];
  // The fast path reads every colour of a shallow band from the source palette, and
  // matches through the inverse map only: without them the general path serves.
  if (!processor.colourTable) return 0;
  if (bandBits <= 8 && SourcePaletteEntries(srcHeader) == 0) return 0;
  // Once a band has qualified, the bit spares later bands the tests below. The table and palette
  // tests above still run for each band.
  if (processor.workerBits & kProcessorFastDiffusion) return 1;
  // These are the cases the in-place path can reproduce: its decoders apply no adjustment, its
  // look-up reads the table as an inverse colour map, which rules out grey work, and its output
  // has 8 bits per pixel.
  if (bandBits < 5 || dstHeader.bitsPerPixel < 5 || dstHeader.bitsPerPixel > 8 ||
      processor.adjust.adjustWord != 0 || processor.colourMode != kColourModeColour ||
      processor.invert != 0 || processor.method != kColorMethodDiff) {
    return 0;
  }
  processor.workerBits |= kProcessorFastDiffusion;
  return 1;
}

Result DiffusePackedFast(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                         ColorProcessor* processor) {
  if (!band || !*band || ItemOperator(*band) != core::kOpPackedBand ||
      core::OpFileItemLength(*band) < kBandHeaderBytes) {
    return kErrInvalidOp;
  }
  const unsigned bandBits = static_cast<const uint8_t*>(*band)[kPackedDepthOffset];
  // Tested from the deepest down, so each branch needs just its lower bound. Bands under 5 bits
  // have no decoder here, and their pixels could not grow to a byte in place.
  if (bandBits > 16) return DiffusePacked32Fast(band, srcHeader, dstHeader, processor);
  if (bandBits > 8) return DiffusePacked16Fast(band, srcHeader, dstHeader, processor);
  if (bandBits >= 5) return DiffusePacked8Fast(band, srcHeader, dstHeader, processor);
  return kErrInternal;
}

Result DiffusePacked8Fast(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                          ColorProcessor* processor) {
  if (!srcHeader) return kErrInternal;
  const uint32_t entries = SourcePaletteEntries(*srcHeader);
  if (entries == 0) return kErrInternal;
  Decode8 decode;
  // A byte beyond the source palette takes entry 0.
  for (uint32_t i = 0; i < decode.palette.size(); ++i) {
    decode.palette[i] = PaletteEntry(srcHeader->palette, i < entries ? i : 0);
  }
  return DiffuseInPlace(band, srcHeader, dstHeader, processor, 5, 8, decode);
}

Result DiffusePacked16Fast(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                           ColorProcessor* processor) {
  if (!srcHeader) return kErrInternal;
  // A header that does not agree with its 16-bit band is read as 9 to 16 bits.
  Decode16 decode;
  // 9 bits give 3 per channel, while 15 and 16 both give 5, which leaves the top bit of a 16-bit
  // value unread. A header that says 24 is held to 16 and also gives 5.
  decode.bits = std::clamp<unsigned>(srcHeader->bitsPerPixel, 9, 16) / 3;
  return DiffuseInPlace(band, srcHeader, dstHeader, processor, 9, 16, decode);
}

Result DiffusePacked32Fast(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                           ColorProcessor* processor) {
  // 255 is the largest value the depth byte can hold, so in effect just the lower bound selects.
  return DiffuseInPlace(band, srcHeader, dstHeader, processor, 17, 255, Decode32{});
}

// --- One-bit diffusion ---

namespace {

// The error row has one entry per pixel here, in whole grey levels rather than in the sixteenths
// of the colour path.
struct MonoContext {
  int16_t* error = nullptr;
  uint16_t black = 0;
  uint16_t white = 0;
};

void DiffuseMonoRow(void* context, const ReductionRow& row) {
  const auto& c = *static_cast<const MonoContext*>(context);
  const bool oneColour = c.black == c.white;
  int16_t* error = c.error;
  const Rgb* colours = row.colours.data();
  uint16_t* indices = row.indices.data();
  const size_t width = row.colours.size();
  int carried = 0;
  for (size_t k = 0; k < width; ++k) {
    // Grey 100 with no error around it gives n = 100: black, with e = 100 lowered to 99. The next
    // pixel then receives (7 x 99) >> 4 = 43, and the entry below gets (5 x 99) >> 4 = 30.
    const int n = ((7 * carried) >> 4) + error[k] + GreyLevel(colours[k]);
    const bool white = n >= 128;
    // White stands for 255, so n = 200 leaves -55, which the next line moves to -54. If black and
    // white share one index, nothing is subtracted and the error is the whole of n.
    int e = n - 255 * static_cast<int>(white && !oneColour);
    e += e > 0 ? -1 : 1;
    // Every share is shifted on its own, so errors of 2 or less carry nothing.
    if (k > 0) error[k - 1] = static_cast<int16_t>(error[k - 1] + ((3 * e) >> 4));
    // carried still belongs to the previous pixel here, and its 1/16 falls below and to the right
    // of that pixel. It must not be updated until after this line.
    error[k] = static_cast<int16_t>(((5 * e) >> 4) + (carried >> 4));
    carried = e;
    indices[k] = white ? c.white : c.black;
  }
}

Result DiffuseMono(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor,
                   bool planarIn, bool planarOut) {
  if (!band || !*band || !src || !dst || !processor) return kErrInternal;
  uint16_t width = 0;
  if (Result r = BandWidth(*band, planarIn, &width)) return r;
  // One channel is enough, as the colours are reduced to grey before the error is added.
  if (!ErrorRowHolds(*processor, width, 1)) return kErrImageTooWide;
  MonoContext context;
  context.error = processor->work.errorRow.data();
  // The two output indices are looked up in the destination palette for each band, so this path
  // needs no colour table.
  context.black = FindNearestPaletteIndex({0, 0, 0}, *dst);
  context.white = FindNearestPaletteIndex({255, 255, 255}, *dst);
  ReductionForm form;
  form.planarIn = planarIn;
  form.planarOut = planarOut;
  // One bit per pixel is no deeper than the source, so the output does not outgrow the band and a
  // single piece will do; the row limit may still divide it.
  form.depth = 1;
  form.pieces = 1;
  form.pollAbort = true;
  form.noHeaderCopy = kErrInsufficientMemory;
  return ReduceBandByRows(band, src, dst, processor, form, DiffuseMonoRow, &context);
}

}  // namespace

Result DiffuseBandToMonoPlanarToPacked(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                       ColorProcessor* processor) {
  return DiffuseMono(band, srcHeader, dstHeader, processor, true, false);
}

Result DiffuseBandToMonoPackedToPlanar(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                       ColorProcessor* processor) {
  return DiffuseMono(band, srcHeader, dstHeader, processor, false, true);
}

Result DiffuseBandToMonoPlanarToPlanar(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                       ColorProcessor* processor) {
  return DiffuseMono(band, srcHeader, dstHeader, processor, true, true);
}

Result DiffuseBandToMonoPackedToPacked(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                       ColorProcessor* processor) {
  return DiffuseMono(band, srcHeader, dstHeader, processor, false, false);
}

}  // namespace krpls::raster
