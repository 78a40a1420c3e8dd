// Band scaling: changing the pixel size of a raster image while its bands stream through
// the raster stage, one axis per worker. Rows are read as runs, the run lengths are
// recomputed for the new size and the runs are written into new bands, so every output
// pixel carries the value of some source pixel; nothing is blended.
//
// Reduction comes in two families chosen by the option SCALE: DUMB decimates, SMART,
// SMOOTH and AUTO keep thin detail (a black run that would vanish keeps one pixel; in
// row reduction each destination pixel takes the first value of its source rows that
// differs from the pixel above). Enlargement repeats pixels and rows the same way for
// every SCALE value. Output bands never hold more than the buffer size of the plan's
// first header (option BUFFERSIZE), and sizes are multiplied in 64 bits.
//
// Every band is an OpFile item (OpFileAllocItem or OpFileReadItem) of operator 20
// (PlanarBand) or 21 (PackedBand); the bands made here come from OpFileAllocItem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "raster/palette_maps.h"

namespace krpls::raster {

// Scaling methods of the option SCALE.
inline constexpr uint8_t kScaleSmart = 0;
inline constexpr uint8_t kScaleSmooth = 1;
inline constexpr uint8_t kScaleDumb = 2;
inline constexpr uint8_t kScaleAuto = 3;

// Where a worker hands each band it made: the raster stage's dispatcher, given the band
// by reference and the header copy that describes it. Whatever *band holds after the
// call is freed by the worker (OpFileFreeItem); a sink that keeps the band sets *band to
// NULL.
struct BandSink {
  Result (*pass)(void* context, void** band, engine::ImageHeader* header) = nullptr;
  void* context = nullptr;
};

// What the scaling workers carry from band to band of one image (one page); all zero
// for a new image.
struct ScalingState {
  int64_t accumulator = 0;     // row reduction and enlargement
  uint32_t nextSourceRow = 0;  // row enlargement; both 0 until the first band
  uint32_t nextDestRow = 0;
  int16_t lastX0 = 0;  // row reduction: a band elsewhere starts afresh
  uint32_t nextFirstRow = 0;
  uint32_t savedRunCount = 0;  // row enlargement keeps the run list between calls
  // Area averaging (raster/area_average.h): units left of the current source row and of
  // the current destination row (both 0 until the first band), the next source row, and
  // whether that row is still to become the current one when the next band arrives.
  uint32_t areaSourceUnits = 0;
  uint32_t areaDestUnits = 0;
  uint32_t areaNextRow = 0;
  bool areaRowPending = false;
};

// The colour processor's part in scaling. work supplies the run list (scratch for one
// row) and the two per-pixel rows: row reduction keeps its decided flags and pending
// values there, row enlargement its copy of the run list. They should hold the image
// width plus one; a worker given a band wider than they hold fails.
struct BandScaler {
  ProcessorWorkArrays* work = nullptr;
  ScalingState state;
  uint8_t scaling = kScaleAuto;
  uint16_t bufferSize = 0;  // of the plan's first header; 0 counts as kDefaultBufferSize
};

// A BandScaler with work arrays of its own, of n pixels each, for bands scaled outside
// a colour processor (glyph bitmaps).
struct StandaloneBandScaler {
  std::vector<uint16_t> lengths;
  std::vector<int32_t> values;
  std::vector<uint16_t> flags;
  std::vector<int32_t> pending;
  ProcessorWorkArrays work;
  BandScaler scaler;

  StandaloneBandScaler(const StandaloneBandScaler&) = delete;
  StandaloneBandScaler& operator=(const StandaloneBandScaler&) = delete;
  StandaloneBandScaler(size_t n, uint8_t scaling, uint16_t bufferSize = 0)
      : lengths(n), values(n), flags(n), pending(n) {
    work.runs.lengths = lengths;
    work.runs.values = values;
    work.runs.count = static_cast<uint32_t>(n);
    work.workFlags = flags;
    work.workValues = pending;
    scaler.work = &work;
    scaler.scaling = scaling;
    scaler.bufferSize = bufferSize;
  }
};

// Stage workers. Each copies the source header, gives the copy the destination's size
// and origin on its axis (width and originX for columns, height and originY for rows)
// and hands the bands it made to the sink with that copy, freeing each afterwards. Equal
// sizes pass the band itself on unchanged; an item that is no band is appended unchanged
// to the destination's OpFile. Packed bands of 3, 5..7, 9..15 or 17..31 bits per pixel
// are raised to their storage depth in the input band itself (24 becomes 32). 0, the
// sink's first non-zero result, -1007 when memory is short or a band cannot be made,
// -1104 for a size of 0 or below on the worked axis, or the OpFile's error.
//
// ReduceBandColumns: destination narrower (or as wide with another originX); SMART,
// SMOOTH and AUTO keep black runs (the destination's blackIndex), DUMB decimates.
[[nodiscard]] Result ReduceBandColumns(void** band, const engine::ImageHeader& srcHeader,
                                       const engine::ImageHeader& dstHeader, BandScaler& scaler,
                                       const BandSink& sink);
// ReduceBandRows: destination lower (or as high with another originY).
[[nodiscard]] Result ReduceBandRows(void** band, const engine::ImageHeader& srcHeader,
                                    const engine::ImageHeader& dstHeader, BandScaler& scaler,
                                    const BandSink& sink);
// EnlargeBandColumns: destination wider; a band whose output exceeds the buffer size
// goes on as several bands of whole rows.
[[nodiscard]] Result EnlargeBandColumns(void** band, const engine::ImageHeader& srcHeader,
                                        const engine::ImageHeader& dstHeader, BandScaler& scaler,
                                        const BandSink& sink);
// EnlargeBandRows: destination higher; destination row j repeats source row
// floor(j x a / b), in bands no larger than the buffer size.
[[nodiscard]] Result EnlargeBandRows(void** band, const engine::ImageHeader& srcHeader,
                                     const engine::ImageHeader& dstHeader, BandScaler& scaler,
                                     const BandSink& sink);

// Per-layout workers: a is the source size and b the destination size on the axis
// (1 or more). Each returns a new band item (free it with OpFileFreeItem), or NULL when
// the band is malformed, too wide for the work arrays, or its output cannot be made.
//
// Column reduction: x0' = b x0 / a, width' = b x width / a, rows unchanged. A run keeps
// b x end / a - (lengths so far) pixels, end being where it ends in the band. Keeping
// black runs, a run of blackIndex that would get no pixel takes one from the nearest
// earlier run that has any, or gets one.
[[nodiscard]] void* ReducePlanarBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                                            uint32_t blackIndex);
[[nodiscard]] void* ReducePackedBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                                            uint32_t blackIndex);
[[nodiscard]] void* DecimatePlanarBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler);
[[nodiscard]] void* DecimatePackedBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler);

// Row reduction: the band covers destination rows b x first / a up to
// b x (first + rows) / a; keeping detail, a band that covers none still makes one row.
// Decimation makes each destination row the last source row of its group, and a band
// that covers no destination row comes back with 0 rows.
[[nodiscard]] void* ReducePlanarBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler);
[[nodiscard]] void* ReducePackedBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler);
[[nodiscard]] void* DecimatePlanarBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler);
[[nodiscard]] void* DecimatePackedBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler);

// Column enlargement, one piece of whole rows per call: *piece is the piece to build
// (start with 0) and comes back as the next one, or 0 after the last.
[[nodiscard]] void* ScalePlanarBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                                           uint16_t* piece);
[[nodiscard]] void* ScalePackedBandColumns(void* band, int32_t a, int32_t b, BandScaler& scaler,
                                           uint16_t* piece);

// Row enlargement, one output band per call, continuing at the scaler's next destination
// row: *moreToCome comes back 1 while the band still has rows to give, 0 when it is
// used up (the last band made may then hold 0 rows).
[[nodiscard]] void* ScalePlanarBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler,
                                        int* moreToCome);
[[nodiscard]] void* ScalePackedBandRows(void* band, int32_t a, int32_t b, BandScaler& scaler,
                                        int* moreToCome);

}  // namespace krpls::raster
