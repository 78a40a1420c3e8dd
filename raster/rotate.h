// Rotation of a raster picture held in an image store: quarter and half turns move
// pixels exactly; any other angle is resampled by nearest neighbour, with a background
// colour ("BKGD", else white) where the turned picture does not cover its new bounding
// rectangle. The result is a new image store of the rotated size, written as packed
// bands from its top row, at the source's storage depth raised to a power of two (24-bit
// pixels travel as 32-bit bands).
//
// Memory: the source is read from its image store a few rows at a time, in tiles of the
// destination (a strip of whole output bands by a fixed number of columns), so a step
// holds one strip of output bands and the source rows of one tile, never the picture.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {

struct BandTable;
struct ColorProcessor;

inline constexpr char kOptionBackground[] = "BKGD";  // RRGGBB, in the header's tags

// Turn codes.
inline constexpr int16_t kTurnNone = 0;
inline constexpr int16_t kTurnOther = -1;

// The geometry of one rotate step. Centres are an origin plus half the size (shifted
// arithmetically); cosine and sine are mantissa / 2^shift with 65,536 <= |mantissa| <
// 131,072 (0 with shift 0 for a zero value).
struct RotationState {
  int32_t destinationCentreX = 0;
  int32_t destinationCentreY = 0;
  int32_t cosMantissa = 0;
  uint8_t cosShift = 0;
  int32_t sinMantissa = 0;
  uint8_t sinShift = 0;
  int32_t sourceCentreX = 0;
  int32_t sourceCentreY = 0;
  int16_t turnCode = kTurnNone;  // 90, 180 or 270 exactly, 0 for no turn, -1 otherwise
  uint32_t background = 0;
};

// The fixed-point form of v: 0 gives 0 and 0; otherwise |v| is doubled until it reaches
// 65,536 and truncated (negated for v < 0). Magnitudes below 2^-32 count as 0.
void ToFixedPoint(double v, int32_t* mantissa, uint8_t* shift);

// The clockwise turn s = (360 - requested) - (360 - applied), brought into 0..360 (a
// value that is not finite counts as 0).
[[nodiscard]] double RotationAngle(double requested, double applied);

// The rotate step's geometry: the angle from the applied ROT of the run's stage list
// (the stage header's status; 0 without one) and the requested <tag>ROT of the stage
// header's tags, the rotated width and height (|c| W + |s| H and |s| W + |c| H, rounded
// half away from zero) written into the stage header, the centres, the fixed-point
// cosine and sine and the background. 0, or -1104 when a rotated size exceeds 65,535
// (the stage header unchanged).
[[nodiscard]] Result ComputeRotatedGeometry(const engine::ImageHeader& source,
                                            engine::ImageHeader& stage, RotationState* state);

// The same for a clockwise turn of s degrees (0..360, as RotationAngle gives it): the
// turn code by exact comparison (0 and 360 none, 90, 180, 270, else any other angle).
[[nodiscard]] Result ComputeTurnGeometry(const engine::ImageHeader& source, double s,
                                         engine::ImageHeader& stage, RotationState* state);

// "BKGD" of the header's tags as RRGGBB, else white: for a picture of at most 8 bits
// with a palette the nearest palette index, otherwise red << 16 | green << 8 | blue.
[[nodiscard]] uint32_t GetRotationBackground(const engine::ImageHeader& header);

// The source pixel that lands on destination pixel (x, y) (destination coordinates,
// origin included) for an angle that is no quarter turn: the background when it falls
// outside the source, else FetchSourcePixel through the table. Products and sums are
// 64-bit, so pictures wider or taller than 32,767 pixels map as smaller ones do.
[[nodiscard]] uint32_t RotatedSourcePixel(int32_t x, int32_t y, const engine::ImageHeader& source,
                                          const RotationState& state, BandTable* table);

// Writes the rotated picture as packed bands into the stage header's OpFile, from
// position 0, raising the stage header's depth to its storage depth. The source is read
// from its image store (any other OpFile through a band table). Rows per band: the stage
// header's bufferSize (0 counts as 16,384) over the row length, at least 1, at most what
// one item holds. 0; -1025 for no turn; -1110 when one rotated row does not fit a band
// item; -1007 without memory; -1011 when the stage header's progress callback asks to
// stop (the bands written so far stay); the source's or destination's OpFile error.
[[nodiscard]] Result RotateBands(engine::ImageHeader& source, engine::ImageHeader& stage,
                                 const RotationState& state);

// The plan's rotate step (pattern 5: previous stage's header, rotate stage's header, the
// stage's processor, which the rotation does not need): a store copy of the previous
// stage, the rotate stage header created when the plan has none, its geometry computed
// under the destination's tag, a new image store of the rotated size (its items hold at
// least one row) filled by RotateBands and rewound, which then becomes every stage's
// store but the last's; the previous stage's store is kept as the plan's retained store
// the first time in a run and closed after that. The result of the next step, or -1006
// (no copy), -1025 (no turn), the error of the stage header, the geometry, the store or
// the rotation.
[[nodiscard]] Result RotateImageOperation(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                          engine::ImageHeader* output, ColorProcessor* processor);

}  // namespace krpls::raster
