/*
 * Shrinks or widens raster bands along one axis by the ratio b / a, working on rows held as runs
 * of equal pixels instead of on single pixels. A stage worker goes through RunStage, which settles
 * the cases without scaling and otherwise calls a produce lambda; that lambda obtains new bands
 * from a per-layout worker and hands them to the sink through PassMade. The scaling itself is
 * written once as templates over PlanarLayout and PackedLayout. Both ReduceRows and EnlargeRows
 * carry an accumulator and row data from call to call in BandScaler, so the bands of an image must
 * reach them from top to bottom with the same scaler.
 */
#include "raster/band_scale.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/opfile.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;

// Offsets inside the 12-byte band header.
constexpr size_t kRowsOffset = 6;
// x0, firstRow, width and rows take two bytes each, which puts the rows at 6 and the depth at 8 in
// both layouts.
constexpr size_t kDepthOffset = 8;  // planes (u16) or bits per pixel (u8)

// Keeps the bit pattern, so -1 becomes 65535. Band coordinates are compared unsigned, and row
// loops count upwards from this value in 32 bits.
uint16_t U16(int16_t v) {
  return static_cast<uint16_t>(v);
}

// The item pointer is the start of its payload. The span takes its length from the item itself, so
// the header checks compare against what the item really holds.
std::span<uint8_t> ItemPayload(void* item) {
  return {static_cast<uint8_t*>(item), core::OpFileItemLength(item)};
}

// The place and size of a band, whatever its layout; depth is the planes or the bits
// per pixel.
struct BandGeometry {
  int16_t x0 = 0;
  int16_t firstRow = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
  // The packed output is made from this value after Prepare has run, so it is then a storage depth
  // such as 32 and not the nominal 24.
  uint16_t depth = 0;
};

// A policy type: the templates below call its static members by name, so PackedLayout has to offer
// the same set with matching signatures.
struct PlanarLayout {
  using Desc = PlanarBandDesc;
  static constexpr uint16_t kOperator = core::kOpPlanarBand;

  // A plane count needs no normalising; the empty function exists because InputBand::Open calls
  // Prepare for either layout.
  static void Prepare(std::span<uint8_t>) {}
  static bool Read(std::span<uint8_t> payload, Desc* desc, BandGeometry* g) {
    // Both calls must succeed: the first yields the geometry used for scaling, the second the
    // descriptor used for pixel access.
    PlanarBandHeader h;
    if (ReadPlanarBandHeader(payload, &h) != kOk || InitPlanarBandDesc(payload, desc) != kOk) {
      return false;
    }
    *g = {h.x0, h.firstRow, h.width, h.rows, h.planes};
    return true;
  }
  // Bytes of one output row over all planes.
  static uint64_t RowBytes(uint16_t width, uint16_t depth) {
    return uint64_t{PlanarRowBytes(width)} * depth;
  }
  // Returns an item the caller owns, or null when the band does not fit one item, allocation fails
  // or the header is refused. Only the header is written here; the rows are filled through Write.
  static void* Make(const BandGeometry& g) {
    size_t bytes = 0;
    if (PlanarBandPayloadBytes(g.width, g.rows, g.depth, &bytes) != kOk) return nullptr;
    void* item = core::OpFileAllocItem(kOperator, bytes);
    if (!item) return nullptr;
    // The final 0 is bytesPerPlane, which WritePlanarBandHeader derives from width and rows.
    PlanarBandHeader h{g.x0, g.firstRow, g.width, g.rows, g.depth, 0};
    if (WritePlanarBandHeader(h, ItemPayload(item)) != kOk) {
      (void)core::OpFileFreeItem(item);
      return nullptr;
    }
    return item;
  }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPlanarRowRuns(d, runs, x, y);
  }
  // The count of pixels written is dropped on purpose: runs stop at the band's right edge, so a
  // list reaching past the width is simply cut.
  static void Write(const Desc& d, const RunList& runs, uint16_t x, uint16_t y) {
    (void)WritePlanarRowRuns(d, runs, x, y);
  }
};

struct PackedLayout {
  using Desc = PackedBandDesc;
  static constexpr uint16_t kOperator = core::kOpPackedBand;

  // Packed bands travel at their storage depth from here on (24 becomes 32), which
  // changes nothing in their layout.
  static void Prepare(std::span<uint8_t> payload) {
    // A payload too short to hold the depth byte is left alone here and refused by Read. The byte
    // is changed in the caller's own band, not in a copy.
    if (payload.size() > kDepthOffset) {
      payload[kDepthOffset] = static_cast<uint8_t>(StorageBits(payload[kDepthOffset]));
    }
  }
  static bool Read(std::span<uint8_t> payload, Desc* desc, BandGeometry* g) {
    PackedBandHeader h;
    if (ReadPackedBandHeader(payload, &h) != kOk || InitPackedBandDesc(payload, desc) != kOk) {
      return false;
    }
    *g = {h.x0, h.firstRow, h.width, h.rows, h.bitsPerPixel};
    return true;
  }
  static uint64_t RowBytes(uint16_t width, uint16_t depth) { return PackedRowBytes(width, depth); }
  static void* Make(const BandGeometry& g) {
    size_t bytes = 0;
    if (PackedBandPayloadBytes(g.width, g.rows, g.depth, &bytes) != kOk) return nullptr;
    void* item = core::OpFileAllocItem(kOperator, bytes);
    if (!item) return nullptr;
    PackedBandHeader h{g.x0, g.firstRow, g.width, g.rows, static_cast<uint8_t>(g.depth)};
    if (WritePackedBandHeader(h, ItemPayload(item)) != kOk) {
      (void)core::OpFileFreeItem(item);
      return nullptr;
    }
    return item;
  }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPackedRowRuns(d, runs, x, y);
  }
  static void Write(const Desc& d, const RunList& runs, uint16_t x, uint16_t y) {
    (void)WritePackedRowRuns(d, runs, x, y);
  }
};

// The input band of a worker, checked: its descriptor, its geometry and a run list that
// can hold a whole row of it.
template <typename Layout>
struct InputBand {
  typename Layout::Desc desc{};
  BandGeometry geometry;
  RunList* runs = nullptr;

  // Must succeed before ReadRow is used. The run list belongs to scaler.work and is shared, so
  // whatever it held from earlier work is overwritten by the first ReadRow.
  bool Open(void* band, const BandScaler& scaler) {
    if (!band || !scaler.work) return false;
    std::span<uint8_t> payload = ItemPayload(band);
    Layout::Prepare(payload);
    if (!Layout::Read(payload, &desc, &geometry)) return false;
    runs = &scaler.work->runs;
    // Strictly greater, because a row of n pixels can need n + 1 runs: run 0 starts as zero pixels
    // of value 0 and stays empty when the row begins with another value.
    return runs->Capacity() > geometry.width;
  }
  // Reads row y (image row) from the band's x0; runs->count is the number of runs.
  void ReadRow(uint32_t y) {
    // count is an input and an output: it goes in as the number of pixels to read and comes back
    // as the number of runs. It has to be set again for each row, since the previous row left a
    // run count there.
    runs->count = geometry.width;
    runs->count = Layout::Extract(desc, *runs, U16(geometry.x0), static_cast<uint16_t>(y));
  }
};

// An output band and its descriptor; the item is freed unless released.
template <typename Layout>
struct OutputBand {
  void* item = nullptr;
  typename Layout::Desc desc{};

  OutputBand() = default;
  OutputBand(const OutputBand&) = delete;
  OutputBand& operator=(const OutputBand&) = delete;
  ~OutputBand() { (void)core::OpFileFreeItem(item); }

  // Reads the header just written back through Layout::Read, which fills desc for WriteRow. If
  // that fails, item is still owned here and the destructor frees it.
  bool Make(const BandGeometry& g) {
    item = Layout::Make(g);
    BandGeometry unused;
    return item && Layout::Read(ItemPayload(item), &desc, &unused);
  }
  void WriteRow(const RunList& runs, int16_t x0, uint32_t y) {
    Layout::Write(desc, runs, U16(x0), static_cast<uint16_t>(y));
  }
  // Passes ownership to the caller and leaves null behind, so the destructor does not free the
  // finished band. A return before this call discards the partly filled band.
  void* Release() { return std::exchange(item, nullptr); }
};

// b x v / a in 64 bits; a is positive.
int64_t Scale(int64_t v, int64_t a, int64_t b) {
  // Multiplies before dividing: v = 5, a = 3, b = 2 gives 10 / 3 = 3, while b / a first would give
  // 0. The quotient is cut towards zero, so v = -5 gives -3.
  return b * v / a;
}

bool FitsCoordinate(int64_t v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}
// Tests start as an unsigned 16-bit value, as the descriptors do. A start of -10 counts as 65526,
// so an extent of 9 fits and one of 10 does not.
bool FitsExtent(int64_t start, int64_t extent) {
  return extent >= 0 && extent <= 0xFFFF && static_cast<uint16_t>(start) + extent <= 0xFFFF;
}

// Patches only the row count; the item keeps its size, and a planar band keeps the bytesPerPlane
// of the rows it was made for. The header check accepts that, since it refuses only a plane size
// too small for the rows.
void SetBandRows(void* item, uint16_t rows) {
  std::memcpy(static_cast<uint8_t*>(item) + kRowsOffset, &rows, 2);  // little-endian host
}

// --- Columns ---

// New run lengths for a narrower row. A leading run of length 0 stays out of the walk.
// Keeping black, a black run that would vanish takes one pixel from the nearest earlier
// run that still has one, or gets one; the run after a forced one may then come out at
// -1, which counts as 0.
void ReduceRunLengths(RunList& runs, int64_t a, int64_t b, bool keepBlack, int32_t black) {
  const size_t count = std::min<size_t>(runs.count, runs.Capacity());
  // Without this skip, an empty run 0 of value 0 would look like a vanished black run whenever
  // black is 0, and would be given a pixel the row never had.
  const size_t start = (count > 0 && runs.lengths[0] == 0) ? 1 : 0;
  int64_t end = 0;
  int64_t sum = 0;
  for (size_t i = start; i < count; ++i) {
    end += runs.lengths[i];
    // Each run ends at the scaled position of its source end, so rounding does not pile up along
    // the row. sum is what earlier runs really received, which lets the next run absorb any forced
    // pixel.
    int64_t length = Scale(end, a, b) - sum;
    if (keepBlack && length == 0 && runs.values[i] == black) {
      // Example with a = 2, b = 1 and runs white 4, black 1, white 3: the first becomes 2, then
      // the black run gets 5 / 2 - 2 = 0. It takes a pixel from the first run, leaving 1 and 1,
      // and the last run gets 4 - 2 = 2. The total is still 4.
      for (size_t j = i; j-- > start;) {
        if (runs.lengths[j] == 0) continue;
        --runs.lengths[j];
        --sum;
        length = 1;
        break;
      }
      if (length == 0) length = 1;
    }
    // The clamp comes before the cast: a length of -1 would otherwise turn into a run of 65535
    // pixels.
    length = std::clamp<int64_t>(length, 0, 0xFFFF);
    runs.lengths[i] = static_cast<uint16_t>(length);
    sum += length;
  }
}

// New run lengths for a wider row: after k source pixels ceil(k x b / a) output pixels
// have been made (an accumulator adding a per output pixel and taking b per source
// pixel); the runs are then cut to the output width.
void EnlargeRunLengths(RunList& runs, int64_t a, int64_t b, int64_t outWidth) {
  const size_t count = std::min<size_t>(runs.count, runs.Capacity());
  int64_t end = 0;
  int64_t made = 0;
  size_t used = 0;
  for (; used < count; ++used) {
    end += runs.lengths[used];
    // Rounding up can pass the output width, which is rounded down. With a = 2, b = 3 and three
    // source pixels the ceiling is 5 and the width is 4, so the last run is cut to end at 4. For
    // runs of 1, 1 and 1 the targets are 2, 3 and 4, giving lengths 2, 1 and 1.
    const int64_t target = std::min((end * b + a - 1) / a, outWidth);
    runs.lengths[used] = static_cast<uint16_t>(target - made);
    made = target;
    if (made == outWidth) {
      ++used;
      break;
    }
  }
  // Runs after the one that reached the output width are dropped from the list.
  runs.count = static_cast<uint32_t>(used);
}

// Scales the band's left edge and width, then rewrites each row's run lengths in place in the
// shared list and writes them out under the same row number. It uses no state between calls, so
// bands may come in any order. Null covers bad arguments, a bad band and a result beyond 16-bit
// coordinates as well as failed allocation.
template <typename Layout>
void* ReduceColumns(void* band, int32_t a, int32_t b, BandScaler& scaler, bool keepBlack,
                    uint32_t black) {
  InputBand<Layout> in;
  if (a <= 0 || b < 0 || !in.Open(band, scaler)) return nullptr;
  const BandGeometry& g = in.geometry;
  const int64_t x0 = Scale(g.x0, a, b);
  const int64_t width = Scale(g.width, a, b);
  if (!FitsCoordinate(x0) || !FitsExtent(x0, width)) return nullptr;
  BandGeometry outGeometry{static_cast<int16_t>(x0), g.firstRow, static_cast<uint16_t>(width),
                           g.rows, g.depth};
  OutputBand<Layout> out;
  if (!out.Make(outGeometry)) return nullptr;
  // Rows are counted in 32 bits, so a band ending at row 65535 does not wrap the loop counter.
  const uint32_t firstRow = U16(g.firstRow);
  for (uint32_t y = firstRow; y < firstRow + g.rows; ++y) {
    in.ReadRow(y);
    ReduceRunLengths(*in.runs, a, b, keepBlack, static_cast<int32_t>(black));
    out.WriteRow(*in.runs, outGeometry.x0, y);
  }
  return out.Release();
}

// Makes one piece of the widened band per call, because wider rows may no longer fit one band. The
// caller starts with *piece at 0 and calls again with the same band until it is 0 again; a null
// result leaves *piece unchanged.
template <typename Layout>
void* EnlargeColumns(void* band, int32_t a, int32_t b, BandScaler& scaler, uint16_t* piece) {
  InputBand<Layout> in;
  if (a <= 0 || b < 0 || !piece || !in.Open(band, scaler)) return nullptr;
  const BandGeometry& g = in.geometry;
  const int64_t x0 = Scale(g.x0, a, b);
  const int64_t width = Scale(g.width, a, b);
  if (!FitsCoordinate(x0) || !FitsExtent(x0, width)) return nullptr;
  const RowPieces pieces = SplitRowPieces(Layout::RowBytes(static_cast<uint16_t>(width), g.depth),
                                          g.rows, BandBytesLimit(scaler.bufferSize));
  const uint32_t k = *piece;
  if (k >= pieces.count) return nullptr;
  // Pieces before the last have equal height, so the start of piece k follows from k alone and
  // nothing needs to be remembered between calls.
  const uint32_t first = U16(g.firstRow) + k * pieces.rows;
  const uint32_t rows = k + 1 == pieces.count ? pieces.lastRows : pieces.rows;
  BandGeometry outGeometry{static_cast<int16_t>(x0), static_cast<int16_t>(first),
                           static_cast<uint16_t>(width), static_cast<uint16_t>(rows), g.depth};
  OutputBand<Layout> out;
  if (!out.Make(outGeometry)) return nullptr;
  for (uint32_t y = first; y < first + rows; ++y) {
    in.ReadRow(y);
    EnlargeRunLengths(*in.runs, a, b, width);
    out.WriteRow(*in.runs, outGeometry.x0, y);
  }
  *piece = static_cast<uint16_t>(k + 1 == pieces.count ? 0 : k + 1);
  return out.Release();
}

// --- Rows ---

bool WorkRowsHold(const BandScaler& scaler, uint16_t width) {
  // ReduceRows needs one flag and one pending value for each pixel of the row.
  return scaler.work->workFlags.size() >= width && scaler.work->workValues.size() >= width;
}

// Writes pending[0 .. width - 1] as runs of equal values.
template <typename Layout>
void EmitPending(const BandScaler& scaler, uint16_t width, OutputBand<Layout>& out, int16_t x0,
                 uint32_t y) {
  RunList& runs = scaler.work->runs;
  const std::span<const int32_t> pending = scaler.work->workValues.first(width);
  size_t count = 0;
  for (size_t p = 0; p < pending.size();) {
    // The list cannot overflow: there are at most width runs, and Open has checked that the
    // capacity is larger than the width.
    size_t q = p + 1;
    while (q < pending.size() && pending[q] == pending[p]) ++q;
    runs.lengths[count] = static_cast<uint16_t>(q - p);
    runs.values[count] = pending[p];
    ++count;
    p = q;
  }
  runs.count = static_cast<uint32_t>(count);
  out.WriteRow(runs, x0, y);
  // Only the flags are cleared, ready for the next destination row. The pending values stay,
  // because GatherRow compares the next group of rows with them as the pixels above.
  std::fill_n(scaler.work->workFlags.begin(), width, uint16_t{0});
}

// Each pixel not yet decided in this destination row takes the row's value when it
// differs from the pending value (the pixel above).
void GatherRow(const RunList& runs, std::span<uint16_t> decided, std::span<int32_t> pending) {
  size_t p = 0;
  const size_t count = std::min<size_t>(runs.count, runs.Capacity());
  for (size_t i = 0; i < count && p < pending.size(); ++i) {
    const int32_t value = runs.values[i];
    const size_t end = std::min<size_t>(p + runs.lengths[i], pending.size());
    for (; p < end; ++p) {
      // The first differing value in a group wins. With 5 above and source values 5, 7, 9 in the
      // group, the pixel becomes 7 and 9 is ignored. This is how a line one source row high
      // survives the reduction.
      if (decided[p] == 0 && pending[p] != value) {
        pending[p] = value;
        decided[p] = 1;
      }
    }
  }
}

// Merges each group of source rows into one destination row through GatherRow. An accumulator
// gains b per source row and a group closes when it reaches a; its remainder is kept in
// scaler.state for the band that follows.
template <typename Layout>
void* ReduceRows(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  InputBand<Layout> in;
  if (a <= 0 || b < 0 || !in.Open(band, scaler)) return nullptr;
  const BandGeometry& g = in.geometry;
  if (!WorkRowsHold(scaler, g.width)) return nullptr;
  const int64_t first = U16(g.firstRow);
  const int64_t outFirst = Scale(first, a, b);
  // A band that covers less than one destination row still makes that row.
  const int64_t outRows = std::max<int64_t>(1, Scale(first + g.rows, a, b) - outFirst);
  if (!FitsExtent(outFirst, outRows)) return nullptr;
  OutputBand<Layout> out;
  if (!out.Make({g.x0, static_cast<int16_t>(outFirst), g.width, static_cast<uint16_t>(outRows),
                 g.depth})) {
    return nullptr;
  }

  ScalingState& state = scaler.state;
  const std::span<uint16_t> decided = scaler.work->workFlags.first(g.width);
  const std::span<int32_t> pending = scaler.work->workValues.first(g.width);
  // A band that does not continue the previous one, in left edge or row number, starts afresh:
  // values left from other rows must not count as the pixels above. Clearing the whole arrays also
  // covers pixels beyond this band's width.
  if (g.x0 != state.lastX0 || first != state.nextFirstRow) {
    std::fill(scaler.work->workFlags.begin(), scaler.work->workFlags.end(), uint16_t{0});
    std::fill(scaler.work->workValues.begin(), scaler.work->workValues.end(), 0);
    state.accumulator = 0;
  }
  // Recorded only once the output band exists, so a call that fails earlier leaves the state as
  // the previous band left it.
  state.lastX0 = g.x0;
  state.nextFirstRow = static_cast<uint32_t>(first + g.rows);

  int64_t accumulator = state.accumulator;
  int64_t t = 0;
  uint32_t i = 0;
  while (i < g.rows) {
    while (accumulator < a && i < g.rows) {
      in.ReadRow(static_cast<uint32_t>(first + i));
      GatherRow(*in.runs, decided, pending);
      accumulator += b;
      ++i;
    }
    // The band ran out inside a group; the partial sum goes on to the next band.
    if (accumulator < a) break;
    accumulator -= a;
    // The last destination row of the band also takes the rows that follow its group.
    if (t + 1 < outRows) {
      // Example with a = 3, b = 1 and 8 rows from row 0: outRows is 2. Rows 0 to 2 are emitted
      // here as row 0. Rows 3 to 5 close the second group, but emission waits, so rows 6 and 7 are
      // gathered into it too; row 1 is emitted after the loop and the accumulator is left at 2.
      EmitPending(scaler, g.width, out, g.x0, static_cast<uint32_t>(outFirst + t));
      ++t;
    }
  }
  state.accumulator = accumulator;
  if (t < outRows) EmitPending(scaler, g.width, out, g.x0, static_cast<uint32_t>(outFirst + t));
  return out.Release();
}

// Destination row k takes source row ceil((k + 1) a / b) - 1, the row at which an
// accumulator adding b per source row crosses a: the last row of its group. Working
// from row numbers keeps the choice the same however the rows are split into bands.
template <typename Layout>
void* DecimateRows(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  InputBand<Layout> in;
  // b must be positive here, unlike in the other workers, because the row choice below divides by
  // it.
  if (a <= 0 || b <= 0 || !in.Open(band, scaler)) return nullptr;
  const BandGeometry& g = in.geometry;
  const int64_t first = U16(g.firstRow);
  const int64_t outFirst = Scale(first, a, b);
  // May come out as 0, unlike in ReduceRows: with a = 3 and b = 1, source rows 3 and 4 complete no
  // group, so the band made has no rows.
  const int64_t outRows = Scale(first + g.rows, a, b) - outFirst;
  if (!FitsExtent(outFirst, outRows)) return nullptr;
  OutputBand<Layout> out;
  if (!out.Make({g.x0, static_cast<int16_t>(outFirst), g.width, static_cast<uint16_t>(outRows),
                 g.depth})) {
    return nullptr;
  }
  const int64_t last = first + g.rows - 1;
  for (int64_t k = outFirst; k < outFirst + outRows; ++k) {
    // With a = 5 and b = 2, destination rows 0 and 1 take source rows 2 and 4. The clamp keeps the
    // choice inside this band, the only rows that can be read.
    const int64_t source = std::clamp(((k + 1) * a + b - 1) / b - 1, first, last);
    in.ReadRow(static_cast<uint32_t>(source));
    out.WriteRow(*in.runs, g.x0, static_cast<uint32_t>(k));
  }
  return out.Release();
}

// Keeps the current source row for the next EnlargeRows call, since the run list is shared and may
// be refilled in between. Lengths go into workFlags and values into workValues, the arrays
// ReduceRows uses for its flags and pending pixels, so one scaler cannot carry both kinds of row
// state at once.
void SaveRuns(BandScaler& scaler) {
  ProcessorWorkArrays& work = *scaler.work;
  const size_t count = std::min({size_t{work.runs.count}, work.runs.Capacity(),
                                 work.workFlags.size(), work.workValues.size()});
  std::copy_n(work.runs.lengths.begin(), count, work.workFlags.begin());
  std::copy_n(work.runs.values.begin(), count, work.workValues.begin());
  scaler.state.savedRunCount = static_cast<uint32_t>(count);
}

// The counterpart of SaveRuns. On a first call savedRunCount decides how much comes back, and a
// row is read before anything is written as long as the accumulator is below a.
void RestoreRuns(BandScaler& scaler) {
  ProcessorWorkArrays& work = *scaler.work;
  const size_t count = std::min({size_t{scaler.state.savedRunCount}, work.runs.Capacity(),
                                 work.workFlags.size(), work.workValues.size()});
  std::copy_n(work.workFlags.begin(), count, work.runs.lengths.begin());
  std::copy_n(work.workValues.begin(), count, work.runs.values.begin());
  work.runs.count = static_cast<uint32_t>(count);
}

// Repeats source rows until the output band is full or the input is used up. The accumulator gains
// a per row written and loses b per source row finished. Between calls a value of at least a means
// the current source row still has copies to make, and a smaller one means that the next row must
// be read.
template <typename Layout>
void* EnlargeRows(void* band, int32_t a, int32_t b, BandScaler& scaler, int* moreToCome) {
  InputBand<Layout> in;
  if (a <= 0 || b < 0 || !moreToCome || !in.Open(band, scaler)) return nullptr;
  *moreToCome = 0;
  const BandGeometry& g = in.geometry;
  ScalingState& state = scaler.state;
  const int64_t first = U16(g.firstRow);
  const int64_t end = first + g.rows;
  // Both counters at zero mark a fresh start, and the numbering is then taken from this band.
  // Later bands continue from the stored row numbers.
  if (state.nextSourceRow == 0 && state.nextDestRow == 0) {
    state.nextSourceRow = static_cast<uint32_t>(first);
    state.nextDestRow = static_cast<uint32_t>(Scale(first, a, b));
  }
  const int64_t covered = Scale(end, a, b) - Scale(first, a, b);
  const uint64_t rowBytes = Layout::RowBytes(g.width, g.depth);
  // At least one row per band, even if that row exceeds the buffer size; rows of zero bytes skip
  // the division.
  const int64_t capacity =
      rowBytes ? std::max<int64_t>(1, static_cast<int64_t>(BandBytesLimit(scaler.bufferSize) / rowBytes))
               : covered;
  const int64_t dstFirst = state.nextDestRow;
  // Needed before the clamp below, whose upper bound would otherwise be negative and lie under its
  // lower bound.
  if (dstFirst > 0xFFFF) return nullptr;
  const int64_t outRows = std::clamp<int64_t>(std::min(covered, capacity), 0, 0xFFFF - dstFirst);
  OutputBand<Layout> out;
  if (!out.Make({g.x0, static_cast<int16_t>(dstFirst), g.width, static_cast<uint16_t>(outRows),
                 g.depth})) {
    return nullptr;
  }
  // No room for a destination row (a band of no rows, or the last row number reached).
  if (outRows == 0) return out.Release();

  // Must come before the loop: if the last call stopped between copies of a row, the first rows
  // written here use these runs without reading again.
  RestoreRuns(scaler);
  RunList& runs = *in.runs;
  int more = 1;
  int64_t accumulator = state.accumulator;
  int64_t source = state.nextSourceRow;
  int64_t dest = dstFirst;
  int64_t written = 0;
  // source equal to end still enters the loop, because the band's last row may have been read
  // already and have copies left to make.
  while (source <= end) {
    if (accumulator < a) {
      if (source == end) {
        more = 0;
        break;
      }
      in.ReadRow(static_cast<uint32_t>(source));
      ++source;
    }
    bool full = written >= outRows;
    // Example with a = 2, b = 5 and room for 2 rows: source row 0 is written twice, taking the
    // accumulator to 4, and the band is full. The next call finds 4, so it reads nothing, writes
    // row 0 a third time and reaches 6; taking off 5 leaves 1, and row 1 is read.
    while (!full && accumulator < b) {
      out.WriteRow(runs, g.x0, static_cast<uint32_t>(dest));
      ++dest;
      ++written;
      accumulator += a;
      full = written >= outRows;
    }
    if (full) {
      // The row that filled the band was also the last copy of its source row, so its b is taken
      // off now and the next call starts by reading.
      if (accumulator >= b) accumulator -= b;
      break;
    }
    accumulator -= b;
  }
  // A band that lies before the next source row, or a call that could write nothing,
  // has nothing more to give.
  if (source > end || written == 0) more = 0;

  // The band was made for outRows rows, but fewer may have been written. A full band leaves more
  // at 1 even if the source is just used up; the next call then writes nothing and returns a band
  // with 0 rows.
  SetBandRows(out.item, static_cast<uint16_t>(written));
  SaveRuns(scaler);
  state.accumulator = accumulator;
  state.nextSourceRow = static_cast<uint32_t>(source);
  state.nextDestRow = static_cast<uint32_t>(dest);
  *moreToCome = more;
  return out.Release();
}

// --- Stage workers ---

bool IsBand(void* item, bool* planar) {
  // Masks the operator so that only its number is compared and any other bits are ignored.
  const uint16_t op = core::OpFileItemOperator(item) & core::kOpNumberMask;
  *planar = op == core::kOpPlanarBand;
  return op == core::kOpPlanarBand || op == core::kOpPackedBand;
}

// Hands a band made here to the sink and frees it afterwards.
Result PassMade(const BandSink& sink, void* item, ImageHeader* header) {
  // The sink receives the address of this local pointer, and the item freed is the one it holds
  // after the call, whether or not the sink succeeded.
  void* band = item;
  Result r = sink.pass(sink.context, &band, header);
  (void)core::OpFileFreeItem(band);
  return r;
}

enum class Axis { kColumns, kRows };

// The frame every stage worker shares; produce(a, b, planar, header) makes and passes
// the bands of a band that needs scaling.
template <typename Produce>
Result RunStage(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader, Axis axis,
                const BandSink& sink, Produce produce) {
  if (!band || !*band || !sink.pass) return kErrInternal;
  ImageHeader* copy = engine::CloneImageHeader(&srcHeader);
  if (!copy) return kErrInsufficientMemory;
  int32_t a = 0;
  int32_t b = 0;
  // Only the size and origin of the scaled axis are taken from the destination; the other axis
  // still describes the source, as the bands passed on do.
  if (axis == Axis::kColumns) {
    copy->width = dstHeader.width;
    copy->originX = dstHeader.originX;
    a = srcHeader.width;
    b = dstHeader.width;
  } else {
    copy->height = dstHeader.height;
    copy->originY = dstHeader.originY;
    a = srcHeader.height;
    b = dstHeader.height;
  }
  Result r = kOk;
  bool planar = false;
  // Tested first, so with equal sizes any item, band or not, goes to the sink untouched, and the
  // sink gets the caller's own pointer.
  if (a == b) {
    r = sink.pass(sink.context, band, copy);
  } else if (!IsBand(*band, &planar)) {
    // Items other than bands bypass the sink and are written straight to the destination file.
    if (!dstHeader.opFile) {
      r = kErrInternal;
    } else if (core::OpFileWriteBuiltItem(dstHeader.opFile, *band) < 0) {
      r = core::OpFileGetError(dstHeader.opFile);
    }
  } else if (a <= 0 || b <= 0) {
    r = kErrValueOutOfBounds;
  } else {
    r = produce(a, b, planar, copy);
  }
  // Reached on each path after the clone. The sink sees this header only during its calls, so it
  // must not keep the pointer.
  engine::FreeImageHeader(copy);
  return r;
}

// Any mode but kScaleDumb takes the reducing workers that protect black runs or changed pixels;
// kScaleDumb takes the decimating ones.
bool KeepsDetail(const BandScaler& scaler) {
  return scaler.scaling != kScaleDumb;
}

}  // namespace

// --- Per-layout workers ---

void* ReducePlanarBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                              uint32_t blackIndex) {
  return ReduceColumns<PlanarLayout>(band, a, b, scaler, true, blackIndex);
}

void* ReducePackedBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                              uint32_t blackIndex) {
  return ReduceColumns<PackedLayout>(band, a, b, scaler, true, blackIndex);
}

void* DecimatePlanarBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  return ReduceColumns<PlanarLayout>(band, a, b, scaler, false, 0);
}

void* DecimatePackedBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  return ReduceColumns<PackedLayout>(band, a, b, scaler, false, 0);
}

void* ReducePlanarBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  return ReduceRows<PlanarLayout>(band, a, b, scaler);
}

void* ReducePackedBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  return ReduceRows<PackedLayout>(band, a, b, scaler);
}

void* DecimatePlanarBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  return DecimateRows<PlanarLayout>(band, a, b, scaler);
}

void* DecimatePackedBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler) {
  return DecimateRows<PackedLayout>(band, a, b, scaler);
}

void* ScalePlanarBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                             uint16_t* piece) {
  return EnlargeColumns<PlanarLayout>(band, a, b, scaler, piece);
}

void* ScalePackedBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                             uint16_t* piece) {
  return EnlargeColumns<PackedLayout>(band, a, b, scaler, piece);
}

void* ScalePlanarBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler, int* moreToCome) {
  return EnlargeRows<PlanarLayout>(band, a, b, scaler, moreToCome);
}

void* ScalePackedBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler, int* moreToCome) {
  return EnlargeRows<PackedLayout>(band, a, b, scaler, moreToCome);
}

// --- Stage workers ---

Result ReduceBandColumns(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                         BandScaler& scaler, const BandSink& sink) {
  return RunStage(band, srcHeader, dstHeader, Axis::kColumns, sink,
                  [&](int32_t a, int32_t b, bool planar, ImageHeader* copy) {
                    const uint32_t black = dstHeader.blackIndex;
                    void* made = nullptr;
                    if (KeepsDetail(scaler)) {
                      made = planar ? ReducePlanarBandColumns(*band, a, b, scaler, black)
                                    : ReducePackedBandColumns(*band, a, b, scaler, black);
                    } else {
                      made = planar ? DecimatePlanarBandColumns(*band, a, b, scaler)
                                    : DecimatePackedBandColumns(*band, a, b, scaler);
                    }
                    // Null stands for each refusal inside the worker, a bad payload or
                    // out-of-range coordinates included, and all are reported with this one code.
                    if (!made) return kErrInsufficientMemory;
                    return PassMade(sink, made, copy);
                  });
}

Result ReduceBandRows(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                      BandScaler& scaler, const BandSink& sink) {
  return RunStage(band, srcHeader, dstHeader, Axis::kRows, sink,
                  [&](int32_t a, int32_t b, bool planar, ImageHeader* copy) {
                    void* made = nullptr;
                    if (KeepsDetail(scaler)) {
                      made = planar ? ReducePlanarBandRows(*band, a, b, scaler)
                                    : ReducePackedBandRows(*band, a, b, scaler);
                    } else {
                      made = planar ? DecimatePlanarBandRows(*band, a, b, scaler)
                                    : DecimatePackedBandRows(*band, a, b, scaler);
                    }
                    if (!made) return kErrInsufficientMemory;
                    return PassMade(sink, made, copy);
                  });
}

Result EnlargeBandColumns(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                          BandScaler& scaler, const BandSink& sink) {
  return RunStage(band, srcHeader, dstHeader, Axis::kColumns, sink,
                  [&](int32_t a, int32_t b, bool planar, ImageHeader* copy) {
                    uint16_t piece = 0;
                    // Runs at least once and ends when the worker sets piece back to 0 after the
                    // last piece. A sink error stops it early, and the remaining pieces are not
                    // made.
                    do {
                      void* made = planar ? ScalePlanarBandColumns(*band, a, b, scaler, &piece)
                                          : ScalePackedBandColumns(*band, a, b, scaler, &piece);
                      if (!made) return kErrInsufficientMemory;
                      if (Result r = PassMade(sink, made, copy)) return r;
                    } while (piece != 0);
                    return kOk;
                  });
}

Result EnlargeBandRows(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                       BandScaler& scaler, const BandSink& sink) {
  return RunStage(band, srcHeader, dstHeader, Axis::kRows, sink,
                  [&](int32_t a, int32_t b, bool planar, ImageHeader* copy) {
                    int more = 1;
                    // One input band may fill several output bands. Each is passed on before the
                    // next is made, and the worker resumes from scaler.state, so the same band
                    // must be given until more is 0.
                    while (more) {
                      void* made = planar ? ScalePlanarBandRows(*band, a, b, scaler, &more)
                                          : ScalePackedBandRows(*band, a, b, scaler, &more);
                      if (!made) return kErrInsufficientMemory;
                      if (Result r = PassMade(sink, made, copy)) return r;
                    }
                    return kOk;
                  });
}

}  // namespace krpls::raster
