// The transform layer: carries the records of a picture with real-valued geometry (or
// into one) from source to destination space. Points are read in the coordinate format
// the source declared for their operator, pushed through the view transform, the
// sub-picture levels, their extra transforms and the base transform, and written in the
// format the destination declared; MoveTo and LineTo output is clipped here, and while a
// polygon set is collected it goes to one of the set buffers instead.
//
// The pipeline creates the layer at open when either header has float geometry, makes
// each record current with PrepareTransformRecord before its handler runs, and frees
// the layer at close. Reads of a record's points are checked against its length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "vector/fixed16.h"

namespace krpls::vector {

struct PrimitivePipelineContext;

// The high four bits of an operator word: bit 15 three values a point, bits 12-14 the
// number type. 0x6000, 0x7000, 0xE000 and 0xF000 are no formats.
using CoordinateFormat = uint16_t;
inline constexpr CoordinateFormat kCoordI16 = 0x0000;
inline constexpr CoordinateFormat kCoordI32 = 0x1000;
inline constexpr CoordinateFormat kCoordRaw32 = 0x2000;
inline constexpr CoordinateFormat kCoordF32 = 0x3000;
inline constexpr CoordinateFormat kCoordF64 = 0x4000;
inline constexpr CoordinateFormat kCoordNorm = 0x5000;
inline constexpr CoordinateFormat kCoord3D = 0x8000;
inline constexpr CoordinateFormat kCoordI16x3 = 0x8000;
inline constexpr CoordinateFormat kCoordI32x3 = 0x9000;
inline constexpr CoordinateFormat kCoordRaw32x3 = 0xA000;
inline constexpr CoordinateFormat kCoordF32x3 = 0xB000;
inline constexpr CoordinateFormat kCoordF64x3 = 0xC000;
inline constexpr CoordinateFormat kCoordNormx3 = 0xD000;
// The entry of an operator the destination does not declare.
inline constexpr uint16_t kUndeclaredFormat = 6;

// Bytes of one point of the format (4 to 24), 0 for a value that is no format.
[[nodiscard]] size_t CoordinatePointWidth(CoordinateFormat format);

// One point in transit: its values in the layout of its format from the start of
// `coords`, then the format word.
struct TaggedPoint {
  alignas(8) uint8_t coords[24];
  uint16_t format;
};

// One affine transform in reals (the base, pre- and view transforms, each sub-picture
// level and its extra transform): p' = matrix x (p - origin) + offset, with
// x' = m0 x + m3 y + m6 z; the scales are kept apart for sizes. It is the payload of
// ViewParameters3D, 74 bytes.
using TransformRecord = engine::ViewParameters3DRecord;

struct OperatorFormatEntry {
  uint16_t sourceFormat;  // bits 12-14 of the source's declared word
  uint16_t sourcePointWidth;
  uint16_t sourceThreeD;       // 0x8000 or 0
  uint16_t destinationFormat;  // all three destination fields 6 when undeclared
  uint16_t destinationPointWidth;
  uint16_t destinationThreeD;
};

inline constexpr size_t kTransformLevels = 10;
inline constexpr size_t kIntSetPoints = 2000;
inline constexpr size_t kRealSetPoints = 1000;

struct IntPolygonSet {
  uint16_t count;
  Point16 boxMin;
  Point16 boxMax;
  Point16 points[kIntSetPoints];
};

struct RealPolygonSet {
  uint16_t count;
  engine::FloatPoint3 boxMin;
  engine::FloatPoint3 boxMax;
  engine::FloatPoint3 points[kRealSetPoints];
};

struct TransformContext {
  TransformRecord base;
  TransformRecord pre;
  int16_t preActive;
  TransformRecord view;
  int16_t viewActive;
  // Set by ViewParameters3D directive 11 for the level the next placement opens; freed
  // when that level ends.
  TransformRecord* extra[kTransformLevels];
  IntPolygonSet* intSet;
  RealPolygonSet* realSet;
  int16_t collecting;
  engine::ImageHeader* src;
  engine::ImageHeader* dst;
  const uint8_t* record;  // the current source record's payload
  uint16_t recordLength;
  uint8_t* output;  // the output record under construction (an OpFile item)
  TaggedPoint currentOutput;
  float lastSource[3];       // of the last MoveTo, LineTo or Polyline point read
  TaggedPoint currentPoint;  // the pipeline's current position, in full
  uint16_t op;
  uint16_t outputOp;
  CoordinateFormat sourceFormat;
  CoordinateFormat outputFormat;
  int16_t threeDOutput;
  int16_t threeDSource;
  int16_t yFlip;
  PrimitivePipelineContext* pipeline;
  float extentWidth;
  float extentHeight;
  float yFlipReference;
  uint32_t lastMovePosition;
  uint16_t lastOutputOp;  // 1 after a MoveTo, 2 after a LineTo
  uint16_t calledPen[kTransformLevels];
  uint16_t calledSecond[kTransformLevels];
  uint16_t calledStyle[kTransformLevels];
  uint16_t currentPen[kTransformLevels];
  uint16_t currentSecond[kTransformLevels];
  uint16_t currentStyle[kTransformLevels];
  uint16_t starD[kTransformLevels];  // the level's call named a "*D" sub-picture
  OperatorFormatEntry formats[63];
  uint16_t headerSizes[63];
  float charWidth;  // source units; set by the character-size handlers
  float charHeight;
};

// --- Life ---

// NULL when memory runs out (the pipeline reports -1007). Reads the destination's ROT
// and stores its angle in the pipeline context too.
[[nodiscard]] TransformContext* CreateTransformContext(engine::ImageHeader* src,
                                                       engine::ImageHeader* dst,
                                                       PrimitivePipelineContext* pipeline);
// Frees the context with its extra transforms, set buffers and output record.
void FreeTransformContext(TransformContext* tc);
// Makes the record current: operator, formats, the "*D" flags and called-with values of
// a CallSubPicture, and the -31 inheritance of pen colour and line style inside a
// sub-picture (written into the payload). Always 0.
Result PrepareTransformRecord(TransformContext* tc, void* payload);

// The output format of operator op, with its 3-D flag; kUndeclaredFormat when the
// destination does not declare it.
[[nodiscard]] CoordinateFormat DestinationFormat(const TransformContext* tc, uint16_t op);

// --- Points ---

// Point `index` of the current record (after the operator's header): 0, or 1 when the
// source format is no format or the record does not hold the point.
[[nodiscard]] int GetRecordPoint(TransformContext* tc, size_t index, TaggedPoint* out);
// Any point as three reals (z 0 for a 2-D one); raw formats give zeros.
void PointToFloats(const TaggedPoint& point, float out[3]);
// Three reals in a format: integers rounded half away from zero, 2-D formats without z;
// the raw and normalised formats get no values (zero-filled).
void FloatsToPoint(CoordinateFormat format, const float v[3], TaggedPoint* out);
// The same into the current output format.
void WritePointInOutputFormat(const TransformContext* tc, const float v[3], TaggedPoint* out);
// A point of three reals tagged format | 0x5000 (so 2-D gives 0x5000, 3-D 0xD000).
[[nodiscard]] TaggedPoint MakeFloatPoint(CoordinateFormat format, float x, float y, float z);
// One affine step on (x, y, z); z terms only for a 3-D source.
void ApplyTransformRecord(const TransformContext* tc, const TransformRecord& record,
                          const float in[3], float out[3]);
// The whole point transform; the result in the current output format.
void TransformPointThroughStack(const TransformContext* tc, const TransformRecord& base,
                                const TaggedPoint& in, TaggedPoint* out);
// The same, as reals.
void TransformFloatsThroughStack(const TransformContext* tc, const TransformRecord& base,
                                 const float in[3], float out[3]);
// A size (radii, a character size, a width) by the scales only.
void TransformArcThroughStack(const TransformContext* tc, const TransformRecord& base,
                              const TaggedPoint& size, TaggedPoint* out);
void TransformSizeFloats(const TransformContext* tc, const TransformRecord& base, const float in[3],
                         float out[3]);
// angle plus every level's angle plus the record's, in 16 bits.
[[nodiscard]] uint16_t SumStackAngles(const TransformContext* tc, const TransformRecord& record,
                                      uint16_t angle);
// Stores the point as the pipeline's current position, in full and in 16 bits.
void SetCurrentPointFromPoint(PrimitivePipelineContext* ctx, const TaggedPoint& point);
// 1 when two points are the same: 16-bit formats exactly, f32 formats within 0.0001.
[[nodiscard]] bool PointRecordsEqual(const TaggedPoint& a, const TaggedPoint& b);

// --- Output ---

// Allocates the output record for count points of opWord's format: 0, or 1.
[[nodiscard]] int BeginOutputRecord(TransformContext* tc, uint16_t opWord, size_t count);
void SetOutputPoint(TransformContext* tc, size_t index, const TaggedPoint& point);
// The first four 16-bit words of the output record.
void SetOutputWord(TransformContext* tc, size_t index, uint16_t value);
// box[0] minimum, box[1] maximum; with point NULL starts an empty box in the output
// format.
void UpdateOutputBoundingBox(const TransformContext* tc, TaggedPoint box[2],
                             const TaggedPoint* point);
// Writes the output record (a Polygon or Polyline clipped when the destination cannot
// clip; while a set is collected its vertices go to the set buffer) and frees it. 0,
// -1007, -1104 or the OpFile's error.
[[nodiscard]] Result EmitClippedPolygon(TransformContext* tc);
// MoveTo and LineTo output in the destination's formats. 0 or the OpFile's error.
[[nodiscard]] Result EmitMoveTo(TransformContext* tc, const TaggedPoint& point);
[[nodiscard]] Result EmitLineTo(TransformContext* tc, const TaggedPoint& point);
// Takes back the MoveTo written last (or the point it added to a set).
[[nodiscard]] Result TakeBackLastMove(TransformContext* tc);

// --- Polygon-set buffers ---

// 0, or 1 when the buffer is full; a point equal to the last is skipped.
[[nodiscard]] int AppendPolygonSetPoint(TransformContext* tc, const TaggedPoint& point);
void DropLastPolygonSetPoint(TransformContext* tc);

// --- Record fields ---

[[nodiscard]] uint16_t RecordWordAt(const TransformContext* tc, size_t offset);
[[nodiscard]] float RecordRealAt(const TransformContext* tc, size_t offset);
// 1 when the current record holds `bytes` bytes.
[[nodiscard]] bool RecordHolds(const TransformContext* tc, size_t bytes);

}  // namespace krpls::vector
