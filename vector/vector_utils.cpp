/*
 * Provides angle and vector arithmetic and two routines that write to a header's OpFile.
 * SplitLargePolygon sorts a copy of the points to find its band limits, then clips the whole
 * outline once for each band. PlacePackedBand moves a band's position inside the caller's payload
 * and, for 4-bit bands, has WriteEightBitHalf expand and write the rows in two items. An error
 * ends either routine at once, and items written before it stay in the OpFile.
 */
#include "vector/vector_utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "vector/clip.h"
#include "vector/point_buffer.h"

namespace krpls::vector {
namespace {

constexpr double kTwoPi = 6.2831853;

// The cast to unsigned comes first so that a negative value splits into its two's complement
// bytes, low byte first: -2 gives FE FF.
void PutI16(uint8_t* at, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  at[0] = static_cast<uint8_t>(u);
  at[1] = static_cast<uint8_t>(u >> 8);
}

// The band must already carry its placed position. firstRow counts from the band's own top and
// serves both as the offset into rows and as the shift of the half's position.
Result WriteEightBitHalf(engine::ImageHeader* header, const raster::PackedBandHeader& band,
                         std::span<const uint8_t> rows, uint16_t firstRow, uint16_t count) {
  raster::PackedBandHeader half = band;
  half.bitsPerPixel = 8;
  half.rows = count;
  // The sum is made in 64 bits and then clamped, so 32760 + 100 gives 32767 and does not wrap to a
  // negative row.
  half.firstRow = ClampToShort(int64_t{band.firstRow} + firstRow);
  std::vector<uint8_t> payload;
  if (Result r = raster::BuildPackedBand(half, &payload)) return r;
  const uint32_t sourceRow = raster::PackedRowBytes(band.width, 4);
  const uint32_t targetRow = raster::PackedRowBytes(band.width, 8);
  // A width of 5 takes 3 source bytes, which ExpandNibbles turns into 6 target bytes, the last of
  // them from the unused nibble.
  const size_t nibbleBytes = (size_t{band.width} + 1) / 2;
  for (uint16_t r = 0; r < count; ++r) {
    const uint8_t* from = rows.data() + (size_t{firstRow} + r) * sourceRow;
    uint8_t* to = payload.data() + raster::kBandHeaderBytes + size_t{r} * targetRow;
    ExpandNibbles(from, to, nibbleBytes);
  }
  if (core::OpFileWriteItem(header->opFile, core::kOpPackedBand, payload.data(), payload.size()) <
      0) {
    return core::OpFileGetError(header->opFile);
  }
  return kOk;
}

}  // namespace

// An angle of 16384 is a quarter turn and gives 1.
float SinOfAngle(uint16_t angle) {
  return static_cast<float>(std::sin(angle * kTwoPi / 65536.0));
}

float CosOfAngle(uint16_t angle) {
  return static_cast<float>(std::cos(angle * kTwoPi / 65536.0));
}

// For the cosine and sine of a quarter turn, (1, 0) becomes (0, -1). The inputs are taken by
// value, so outX and outY may point at the caller's own x and y.
void RotateVector(float x, float y, float c, float s, float* outX, float* outY) {
  *outX = x * c + y * s;
  *outY = y * c - x * s;
}

float VectorAngle(float x, float y) {
  // The zero vector also ends here and gives three quarters of a turn, as y <= 0 holds for it.
  if (std::fabs(x) < 0.0001f) return y <= 0 ? 4.712389f : 1.5707964f;
  if (std::fabs(y) < 0.0001f) return x <= 0 ? 3.1415927f : 0.0f;
  float angle = std::atan2(y, x);
  // atan2 gives negative angles below the x axis: (1, -1) yields -0.785, which becomes 5.498.
  if (angle < 0) angle += 6.2831855f;
  return angle;
}

int IsNearZero(float x) {
  return std::fabs(x) < 0.0001f ? 1 : 0;
}

float IntToFloat(int32_t v) {
  return static_cast<float>(v);
}

int CompareByY(const void* a, const void* b) {
  const int16_t ya = static_cast<const Point16*>(a)->y;
  const int16_t yb = static_cast<const Point16*>(b)->y;
  return ya > yb ? 1 : (ya < yb ? -1 : 0);
}

Result AllocRasterizerRecord(RasterizerRecord** record) {
  *record = static_cast<RasterizerRecord*>(core::MemAlloc(sizeof(RasterizerRecord)));
  // The count of 0 comes with the memory MemAlloc hands out, as no line here sets it.
  if (!*record) return kErrInsufficientMemory;
  (*record)->blocks = static_cast<void**>(core::MemAlloc(sizeof(void*)));
  if (!(*record)->blocks) {
    (void)core::MemFreeAndClear(record);
    return kErrInsufficientMemory;
  }
  return kOk;
}

void FreeRasterizerRecord(RasterizerRecord* record) {
  if (!record) return;
  if (record->blocks) {
    // The blocks go before the array that holds them, and count must not exceed the array's
    // length. Null entries are skipped.
    for (uint16_t i = 0; i < record->count; ++i) {
      if (record->blocks[i]) (void)core::MemFree(record->blocks[i]);
    }
    (void)core::MemFree(record->blocks);
  }
  (void)core::MemFree(record);
}

Result SplitLargePolygon(engine::ImageHeader* header, size_t count, const Point16* points,
                         uint16_t maximum) {
  if (count == 0) return kOk;
  auto* sorted = static_cast<Point16*>(core::MemAlloc(count * sizeof(Point16)));
  if (!sorted) return kErrInsufficientMemory;
  // The points' own order is the outline, so the sort works on a copy and serves only to find the
  // band limits.
  std::memcpy(sorted, points, count * sizeof(Point16));
  core::SortArray(sorted, count, sizeof(Point16), CompareByY);
  int16_t xmin = points[0].x;
  int16_t xmax = points[0].x;
  for (size_t i = 1; i < count; ++i) {
    xmin = std::min(xmin, points[i].x);
    xmax = std::max(xmax, points[i].x);
  }
  // The clip may turn its points; a turned clip never happens at angle 0, but each band
  // still works on a copy so the caller's points stay as they were.
  PointBuffer copy;
  if (!copy.Reserve(count)) {
    (void)core::MemFree(sorted);
    return kErrInsufficientMemory;
  }
  // A maximum of 0 would never advance.
  const size_t step = std::max<size_t>(1, maximum - maximum / 3);
  Result result = kOk;
  for (size_t g = 0; g < count && result == kOk;) {
    const auto top = ClampToShort(int64_t{sorted[g].y} - 1);
    // Advancing before bottom is read makes the band end at the y where the next one starts. With
    // the widening by 1 on both sides, neighbours overlap by 2 units. The last band ends at the
    // largest y.
    g += step;
    const auto bottom = ClampToShort(int64_t{sorted[std::min(g, count - 1)].y} + 1);
    copy.Clear();
    for (size_t i = 0; i < count; ++i) (void)copy.Push(points[i]);
    result = ClipPolygonToRect(header, engine::MakeOpWord(engine::GraphicalOp::Polygon),
                               copy.data(), count, {ClampToShort(int64_t{xmin} - 1), top},
                               {ClampToShort(int64_t{xmax} + 1), bottom}, 0, {0, 0});
  }
  (void)core::MemFree(sorted);
  return result;
}

// The two buffers must not overlap: the first step writes two bytes and would destroy source[1]
// before it is read.
void ExpandNibbles(const uint8_t* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[2 * i] = static_cast<uint8_t>(source[i] >> 4);
    destination[2 * i + 1] = static_cast<uint8_t>(source[i] & 15);
  }
}

Result PlacePackedBand(engine::ImageHeader* header, const AffineMatrix& matrix,
                       std::span<uint8_t> payload, bool* replaced) {
  *replaced = false;
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  // Only the band's corner goes through the matrix; its width and row count stay the same.
  const Point16 placed = TransformPoint(matrix, {band.x0, band.firstRow});
  PutI16(payload.data(), placed.x);
  PutI16(payload.data() + 2, placed.y);
  // These bands are finished once moved: *replaced stays false and the caller forwards the changed
  // payload.
  if (band.bitsPerPixel != 4 || band.rows == 0) return kOk;
  band.x0 = placed.x;
  band.firstRow = placed.y;
  const std::span<const uint8_t> rows = payload.subspan(raster::kBandHeaderBytes);
  // Five rows split into 3 and 2, while a single row gives an upper half alone.
  const auto upper = static_cast<uint16_t>((band.rows + 1) / 2);
  if (Result r = WriteEightBitHalf(header, band, rows, 0, upper)) return r;
  *replaced = true;
  // *replaced is already true here, so if the second half fails, the error returns with the first
  // half already written.
  if (band.rows > upper) {
    return WriteEightBitHalf(header, band, rows, upper, static_cast<uint16_t>(band.rows - upper));
  }
  return kOk;
}

}  // namespace krpls::vector
