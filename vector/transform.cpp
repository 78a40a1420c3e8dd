/*
 * Maps the points, sizes and angles of drawing records from a source picture to a destination and
 * writes them in the number formats the destination declares. A context ties both headers to a
 * pipeline. PrepareTransformRecord must run first for each record, since it sets the operator,
 * formats and payload that the point readers, field readers and stack transforms use. Results
 * leave as a built record through BeginOutputRecord and EmitClippedPolygon, or as single moves and
 * lines. Both ways feed a polygon set while one is being collected, and otherwise clip in the
 * formats the clippers take.
 */
#include "vector/transform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "vector/clip.h"
#include "vector/pipeline_handlers.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

// Read from an unsigned record word, so it compares as 65505. Inside a sub-picture it asks for the
// value in force at the call.
constexpr uint16_t kInheritValue = static_cast<uint16_t>(-31);
constexpr float kRealSame = 0.001f;

// Payload bytes in front of the points, by operator.
uint16_t HeaderSize(uint16_t op) {
  switch (op) {
    case 3:
    case 4:
      // The two bytes are the vertex count. The two bounding-box points that follow are not part
      // of this header; they count as points 0 and 1, so vertices begin at point 2.
      return 2;
    case 5:
    case 7:
    case 9:
      return 8;
    case 10:
      return 12;
    case 11:
      return 20;
    case 12:
      return 6;
    case 56:
      return 4;
    default:
      return 0;
  }
}

// Accepts only the top four bits of an operator word, and only a type that has a point size.
bool IsFormat(CoordinateFormat format) {
  return (format & 0x0FFF) == 0 && CoordinatePointWidth(format) != 0;
}

// Built byte by byte, low byte first, so payloads need no alignment and read the same on any host.
uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t LoadU64(const uint8_t* p) {
  return uint64_t{LoadU32(p)} | (uint64_t{LoadU32(p + 4)} << 32);
}
void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Bits 12 to 14 choose the number type and i counts values, not bytes. Large 32-bit integers lose
// precision on the way to float: 16777217 reads as 16777216. Types without a case read as 0.
float ValueAt(CoordinateFormat format, const uint8_t* coords, int i) {
  switch ((format >> 12) & 7) {
    case 0:
      return static_cast<int16_t>(LoadU16(coords + 2 * i));
    case 1:
      return static_cast<float>(static_cast<int32_t>(LoadU32(coords + 4 * i)));
    case 3:
    case 5:
      return std::bit_cast<float>(LoadU32(coords + 4 * i));
    case 4:
      return NarrowToFloat(std::bit_cast<double>(LoadU64(coords + 8 * i)));
    default:
      return 0;
  }
}

// The counterpart of ValueAt. Integer types are rounded, and a type without a case leaves the
// bytes as they were, which is why FloatsToPoint clears them first.
void StoreValue(CoordinateFormat format, uint8_t* coords, int i, float v) {
  switch ((format >> 12) & 7) {
    case 0:
      StoreU16(coords + 2 * i, static_cast<uint16_t>(RoundFloatToShort(v)));
      break;
    case 1:
      StoreU32(coords + 4 * i, static_cast<uint32_t>(RoundFloatToLong(v)));
      break;
    case 3:
    case 5:
      StoreU32(coords + 4 * i, std::bit_cast<uint32_t>(v));
      break;
    case 4:
      StoreU64(coords + 8 * i, std::bit_cast<uint64_t>(static_cast<double>(v)));
      break;
    default:
      break;
  }
}

// Never answers 0, so callers may divide by it: a real extent of 0 with an integer extent of 640
// gives 640, and with both 0 it gives 1.
float RealExtent(float real, int32_t integer) {
  if (real != 0 && std::isfinite(real)) return real;
  return static_cast<float>(integer == 0 ? 1 : integer);
}

// The length is bounded because a tag that fills its array has no terminator.
std::string Tag(const engine::ImageHeader* header) {
  return std::string(header->tag, strnlen(header->tag, sizeof header->tag));
}

// The destination side is filled for every operator it declares: the layer writes
// MoveTo, LineTo and polygons for records of other operators too.
void FillFormats(TransformContext* tc, const engine::ImageHeader* src,
                 const engine::ImageHeader* dst) {
  for (uint16_t op = 0; op < 63; ++op) {
    OperatorFormatEntry& entry = tc->formats[op];
    // An operator the destination does not declare keeps kUndeclaredFormat, which
    // DestinationFormat tests for.
    entry = {0, 4, 0, kUndeclaredFormat, kUndeclaredFormat, kUndeclaredFormat};
    if (const engine::DeclaredOp* source = FindDeclaredByNumber(src->declaredOps, op)) {
      const CoordinateFormat format = source->opWord & 0xF000;
      // The number type and the 3-D bit are kept apart, so that EmitLineTo can take one from the
      // line and the other from the move. DestinationFormat joins them again.
      entry.sourceFormat = format & 0x7000;
      entry.sourceThreeD = format & kCoord3D;
      entry.sourcePointWidth = static_cast<uint16_t>(CoordinatePointWidth(format));
    }
    if (const engine::DeclaredOp* target = FindDeclaredByNumber(dst->declaredOps, op)) {
      const CoordinateFormat out = target->opWord & 0xF000;
      entry.destinationFormat = out & 0x7000;
      entry.destinationThreeD = out & kCoord3D;
      entry.destinationPointWidth = static_cast<uint16_t>(CoordinatePointWidth(out));
    }
  }
}

// Builds the outermost step, from source picture to destination. Without rotation a point becomes
// (p - origin) * ratio + offset: from width 200 to width 100 with destination origin 10, x = 50
// gives 25 + 10 = 35. It reads threeDSource, so that must be set first.
void BuildBase(TransformContext* tc, const engine::ImageHeader* src, const engine::ImageHeader* dst,
               int16_t angle) {
  TransformRecord& base = tc->base;
  const float rx =
      RealExtent(dst->floatExtent.x, dst->width) / RealExtent(src->floatExtent.x, src->width);
  const float ry =
      RealExtent(dst->floatExtent.y, dst->height) / RealExtent(src->floatExtent.y, src->height);
  // Depth is scaled by the horizontal ratio, and a flat source gets 0.
  const float rz = tc->threeDSource ? rx : 0;
  const auto a = static_cast<uint16_t>(angle);
  const float c = CosOfAngle(a);
  const float s = SinOfAngle(a);
  // Stored by columns, as ApplyTransformRecord reads it. The rotation comes first and each output
  // axis is scaled after it; at a quarter turn with equal extents, (1, 0) becomes (0, 1).
  base.matrix = {c * rx, s * ry, 0, -s * rx, c * ry, 0, 0, 0, rz};
  base.scale = {rx, ry, rz};
  base.angle = angle;
  if (angle != 0) {
    const bool real = (src->flags & engine::kHeaderFloatGeometry) != 0;
    // A rotated picture turns about its rotation centre, and the offset puts that centre in the
    // middle of the destination. The header's geometry flag tells whether the real or the integer
    // centre counts.
    base.origin = {real ? src->floatRotationCentre.x : src->rotationCentreX,
                   real ? src->floatRotationCentre.y : src->rotationCentreY, src->floatOrigin.z};
    base.offset = {dst->floatOrigin.x + RealExtent(dst->floatExtent.x, dst->width) / 2,
                   dst->floatOrigin.y + RealExtent(dst->floatExtent.y, dst->height) / 2, 0};
  } else {
    base.origin = {src->floatOrigin.x, src->floatOrigin.y, src->floatOrigin.z};
    base.offset = {static_cast<float>(dst->originX), static_cast<float>(dst->originY), 0};
  }
}

bool Clipping(const TransformContext* tc) {
  return tc->pipeline->clipActive && !tc->pipeline->hasClipRect;
}

// The point's bytes are written as they stand, so it must already be in the given format.
Result WritePoint(TransformContext* tc, uint16_t op, CoordinateFormat format,
                  const TaggedPoint& point) {
  return WriteItem(tc->dst, static_cast<uint16_t>(op | format), point.coords,
                   CoordinatePointWidth(format));
}

// The pen colour or line style in force where the nearest enclosing call that is not
// to a "*D" sub-picture was made.
uint16_t Inherited(const TransformContext* tc, const uint16_t* called, int depth) {
  // A call made at level n stores its values in called[n], so the search begins one level above
  // the current one. At depth 3, with the call at level 2 going to a "*D" sub-picture and the one
  // at level 1 not, the answer is called[1]. The search stops at level 0 in any case.
  int level = depth - 1;
  while (level > 0 && tc->starD[level]) --level;
  return called[std::max(level, 0)];
}

// Keeps the nesting within the per-level arrays; deeper sub-pictures share the last level.
int Depth(const TransformContext* tc) {
  return std::clamp<int>(tc->pipeline->nesting, 0, static_cast<int>(kTransformLevels) - 1);
}

engine::FloatPoint3 AsFloatPoint(const TaggedPoint& p) {
  float v[3];
  PointToFloats(p, v);
  return {v[0], v[1], v[2]};
}

TaggedPoint FromFloatPoint(CoordinateFormat format, const engine::FloatPoint3& p) {
  const float v[3] = {p.x, p.y, p.z};
  TaggedPoint out;
  FloatsToPoint(format, v, &out);
  return out;
}

// Depth is ignored, so two points that differ only in z count as the same.
bool RealSame(const engine::FloatPoint3& a, const engine::FloatPoint3& b) {
  return std::fabs(a.x - b.x) < kRealSame && std::fabs(a.y - b.y) < kRealSame;
}

// The real clip rectangle of the header the crop was taken from, as the pipeline's own.
void RealClip(const TransformContext* tc, engine::FloatPoint3* low, engine::FloatPoint3* high) {
  // The source's rectangle is used only when the source alone carries the crop flag; with both or
  // neither flagged it is the destination's.
  const engine::ImageHeader* cropped = (tc->dst->stageFlags & engine::kStageCropRect) ||
                                               !(tc->src->stageFlags & engine::kStageCropRect)
                                           ? tc->dst
                                           : tc->src;
  *low = {cropped->floatCropMin.x, cropped->floatCropMin.y, 0};
  *high = {cropped->floatCropMax.x, cropped->floatCropMax.y, 0};
}

Result WriteLine(TransformContext* tc, CoordinateFormat format, TaggedPoint point) {
  // Only these two formats can be clipped here; lines in other formats are written whole.
  if (Clipping(tc) && (format == kCoordI16 || format == kCoordF32x3)) {
    if (format == kCoordI16) {
      float from[3];
      // The current output point may be held in another format, so it goes through floats.
      PointToFloats(tc->currentOutput, from);
      Point16 a{RoundFloatToShort(from[0]), RoundFloatToShort(from[1])};
      Point16 b{static_cast<int16_t>(LoadU16(point.coords)),
                static_cast<int16_t>(LoadU16(point.coords + 2))};
      const Point16 start = a;
      const Point16 end = b;
      if (!ClipLineToRect(&a, &b, tc->pipeline->clipMin, tc->pipeline->clipMax, 0, 0, 0)) {
        return kOk;
      }
      // When the line enters the rectangle part of the way along, the pen must first move to the
      // entry point. With a clip from (0, 0) to (100, 100), a line from (-10, 5) to (20, 5)
      // becomes a move to (0, 5) and a line to (20, 5).
      if (a != start) {
        TaggedPoint entry{};
        StoreU16(entry.coords, static_cast<uint16_t>(a.x));
        StoreU16(entry.coords + 2, static_cast<uint16_t>(a.y));
        entry.format = kCoordI16;
        if (Result r = WritePoint(tc, 1, kCoordI16, entry)) return r;
      }
      if (b != end) {
        StoreU16(point.coords, static_cast<uint16_t>(b.x));
        StoreU16(point.coords + 2, static_cast<uint16_t>(b.y));
      }
    } else {
      engine::FloatPoint3 a = AsFloatPoint(tc->currentOutput);
      engine::FloatPoint3 b = AsFloatPoint(point);
      const engine::FloatPoint3 start = a;
      const engine::FloatPoint3 end = b;
      engine::FloatPoint3 low, high;
      RealClip(tc, &low, &high);
      if (!ClipFloatLineToRect(&a, &b, low, high, 0, {0, 0, 0})) return kOk;
      if (!RealSame(a, start)) {
        if (Result r = WritePoint(tc, 1, format, FromFloatPoint(format, a))) return r;
      }
      if (!RealSame(b, end)) point = FromFloatPoint(format, b);
    }
  }
  if (Result r = WritePoint(tc, 2, format, point)) return r;
  tc->currentOutput = point;
  return kOk;
}

}  // namespace

// The operator indexes a table of 63 entries, so callers must have ruled out larger numbers.
CoordinateFormat DestinationFormat(const TransformContext* tc, uint16_t op) {
  const OperatorFormatEntry& e = tc->formats[op];
  if (e.destinationFormat == kUndeclaredFormat) return kUndeclaredFormat;
  return static_cast<CoordinateFormat>(e.destinationFormat | e.destinationThreeD);
}

// Answers 0 for a type without a point size, and callers use that as the sign of an unusable
// format.
size_t CoordinatePointWidth(CoordinateFormat format) {
  return engine::PointBytes(static_cast<uint8_t>(format >> 12));
}

// --- Life ---

TransformContext* CreateTransformContext(engine::ImageHeader* src, engine::ImageHeader* dst,
                                         PrimitivePipelineContext* pipeline) {
  auto* tc = static_cast<TransformContext*>(core::MemAlloc(sizeof(TransformContext)));
  if (!tc) return nullptr;
  tc->src = src;
  tc->dst = dst;
  tc->pipeline = pipeline;
  for (uint16_t op = 0; op < 63; ++op) tc->headerSizes[op] = HeaderSize(op);
  // A picture without the y-down flag counts as y-up, as for the pipeline's own matrix;
  // otherwise a destination that states no direction would be turned over.
  tc->yFlip = ((src->flags ^ dst->flags) & engine::kHeaderYDown) != 0;
  // The rotation is an option in degrees, named by the destination's tag followed by ROT.
  const double degrees = dst->tags ? core::GetTagDouble(dst->tags, (Tag(dst) + "ROT").c_str()) : 0;
  // A full turn is 65536 units, so 90 degrees is 16384. The remainder keeps the figure small
  // enough for the integer conversion, and an infinite or undefined option counts as no rotation.
  const double turns = std::isfinite(degrees) ? std::fmod(degrees, 360.0) * 65536 / 360 : 0;
  // 270 degrees gives 49152, which is out of range for a direct conversion from double to 16 bits.
  // Going through 32 bits wraps it to -16384, the same direction.
  const auto angle = static_cast<int16_t>(static_cast<int32_t>(turns));
  pipeline->rotationAngle = static_cast<uint16_t>(angle);
  tc->threeDSource = (src->flags & engine::kHeaderThreeD) != 0;
  tc->threeDOutput = tc->threeDSource && dst->declaredOps && dst->declaredOps[0].opWord != 0;
  FillFormats(tc, src, dst);
  BuildBase(tc, src, dst, angle);
  tc->extentWidth = RealExtent(dst->floatExtent.x, dst->width);
  tc->extentHeight = RealExtent(dst->floatExtent.y, dst->height);
  // The flip computes this minus y. With origin 0 and height 100, y = 30 becomes 70.
  tc->yFlipReference = static_cast<float>(dst->originY) + tc->extentHeight;
  return tc;
}

// Frees the records, sets and unfinished output the context owns. The headers and the pipeline are
// only borrowed and stay.
void FreeTransformContext(TransformContext* tc) {
  if (!tc) return;
  for (TransformRecord*& extra : tc->extra) (void)core::MemFreeAndClear(&extra);
  (void)core::MemFreeAndClear(&tc->intSet);
  (void)core::MemFreeAndClear(&tc->realSet);
  (void)core::OpFileFreeItem(tc->output);
  (void)core::MemFree(tc);
}

Result PrepareTransformRecord(TransformContext* tc, void* payload) {
  auto* bytes = static_cast<uint8_t*>(payload);
  // The payload is kept by pointer and not copied. It must stay valid while the record is worked
  // on, and resolved values are written back into it below.
  tc->record = bytes;
  tc->recordLength = core::OpFileItemLength(payload);
  const uint16_t word = core::OpFileItemOperator(payload);
  tc->op = engine::OpNumber(word);
  tc->sourceFormat = word & 0xF000;
  // The tables end at operator 62. For larger numbers only the record, its length, the operator
  // and the source format are set.
  if (tc->op >= 63) return kOk;
  const int depth = Depth(tc);
  if (tc->op == 42) {
    engine::CallSubPictureRecord call;
    const bool named = engine::ReadCallSubPicture(RecordBytes(payload), &call) == kOk;
    // An unreadable call clears the flag too, so a stale one from an earlier call at this level
    // cannot mislead Inherited.
    tc->starD[depth] = named && call.name.size() >= 2 && call.name[0] == '*' && call.name[1] == 'D';
    // Saves what is in force at the moment of the call; records inside the sub-picture find it one
    // level up.
    tc->calledPen[depth] = tc->currentPen[depth];
    tc->calledSecond[depth] = tc->currentSecond[depth];
    tc->calledStyle[depth] = tc->currentStyle[depth];
  }
  const bool word16 = tc->recordLength >= 2;
  if (word16 && (tc->op == 16 || tc->op == 32 || tc->op == 29)) {
    uint16_t value = LoadU16(bytes);
    if (tc->op == 29) {
      // At the top level there is no caller, so the value is kept as it is.
      if (depth > 0 && value == kInheritValue) value = Inherited(tc, tc->calledStyle, depth);
      tc->currentStyle[depth] = value;
    } else if (tc->op == 16) {
      if (depth > 0 && value == kInheritValue) value = Inherited(tc, tc->calledPen, depth);
      tc->currentPen[depth] = value;
    } else if (depth > 0) {
      // A fill inside a sub-picture takes the pen colour of its level.
      value = tc->currentPen[depth];
    }
    // The record itself is changed, so whoever reads it later sees the resolved value.
    StoreU16(bytes, value);
  }
  const CoordinateFormat out = DestinationFormat(tc, tc->op);
  if (out == kUndeclaredFormat) {
    // The destination does not know this operator, so its shape will be drawn with lines, and
    // points are converted to the line format.
    tc->outputOp = 2;
    tc->outputFormat = DestinationFormat(tc, 2);
  } else {
    tc->outputOp = tc->op;
    tc->outputFormat = out;
  }
  return kOk;
}

// --- Points ---

int GetRecordPoint(TransformContext* tc, size_t index, TaggedPoint* out) {
  // Answers 1 for an unusable format, a missing record or an index past the payload, and then
  // leaves *out alone.
  const CoordinateFormat format = tc->sourceFormat;
  const size_t width = CoordinatePointWidth(format);
  if (!IsFormat(format) || !tc->record) return 1;
  // Points start after the operator's fixed header. For operator 3 with 4-byte points, index 2
  // lies at 2 + 2 * 4 = 10.
  const size_t at = tc->headerSizes[tc->op < 63 ? tc->op : 0] + index * width;
  if (at + width > tc->recordLength) return 1;
  // Cleared first, so a short point leaves no bytes of an earlier one behind it.
  std::memset(out->coords, 0, sizeof out->coords);
  std::memcpy(out->coords, tc->record + at, width);
  out->format = format;
  if (tc->op == 1 || tc->op == 2 || tc->op == 4) PointToFloats(*out, tc->lastSource);
  return 0;
}

// A flat format always gives z = 0, so callers can work with three values throughout.
void PointToFloats(const TaggedPoint& point, float out[3]) {
  const bool threeD = (point.format & kCoord3D) != 0;
  out[0] = ValueAt(point.format, point.coords, 0);
  out[1] = ValueAt(point.format, point.coords, 1);
  out[2] = threeD ? ValueAt(point.format, point.coords, 2) : 0;
}

void FloatsToPoint(CoordinateFormat format, const float v[3], TaggedPoint* out) {
  std::memset(out->coords, 0, sizeof out->coords);
  out->format = format;
  const uint16_t type = (format >> 12) & 7;
  // These types are not written as values; the point keeps its format with all coordinates zero.
  if (type == 2 || type == 5 || type > 5) return;
  const int values = (format & kCoord3D) ? 3 : 2;
  for (int i = 0; i < values; ++i) StoreValue(format, out->coords, i, v[i]);
}

void WritePointInOutputFormat(const TransformContext* tc, const float v[3], TaggedPoint* out) {
  FloatsToPoint(tc->outputFormat, v, out);
}

// Stores all three reals whatever the format says, but PointToFloats returns z only when the
// format is three-dimensional.
TaggedPoint MakeFloatPoint(CoordinateFormat format, float x, float y, float z) {
  TaggedPoint p{};
  p.format = static_cast<uint16_t>(format | kCoordNorm);
  StoreU32(p.coords, std::bit_cast<uint32_t>(x));
  StoreU32(p.coords + 4, std::bit_cast<uint32_t>(y));
  StoreU32(p.coords + 8, std::bit_cast<uint32_t>(z));
  return p;
}

// Subtracts the origin, applies the matrix by columns and adds the offset. With scale 2, origin 10
// and offset 5, 12 becomes 2 * 2 + 5 = 9. The input is copied first, so in and out may be the same
// array, as the stack walk requires.
void ApplyTransformRecord(const TransformContext* tc, const TransformRecord& record,
                          const float in[3], float out[3]) {
  float p[3] = {in[0], in[1], tc->threeDSource ? in[2] : 0};
  // The base record is recognised by its address. The extra matrix therefore applies only when
  // tc->base itself is passed, and a copy of it would skip this step.
  if (&record == &tc->base && tc->preActive) {
    const auto& m = tc->pre.matrix;
    const float q[3] = {m[0] * p[0] + m[3] * p[1] + m[6] * p[2],
                        m[1] * p[0] + m[4] * p[1] + m[7] * p[2],
                        m[2] * p[0] + m[5] * p[1] + m[8] * p[2]};
    p[0] = q[0], p[1] = q[1], p[2] = tc->threeDSource ? q[2] : 0;
  }
  const float x = p[0] - record.origin[0];
  const float y = p[1] - record.origin[1];
  const float z = tc->threeDSource ? p[2] - record.origin[2] : 0;
  const auto& m = record.matrix;
  out[0] = m[0] * x + m[3] * y + m[6] * z + record.offset[0];
  out[1] = m[1] * x + m[4] * y + m[7] * z + record.offset[1];
  out[2] = tc->threeDSource ? m[2] * x + m[5] * y + m[8] * z + record.offset[2] : 0;
}

void TransformFloatsThroughStack(const TransformContext* tc, const TransformRecord& base,
                                 const float in[3], float out[3]) {
  float v[3] = {in[0], in[1], in[2]};
  if (tc->viewActive) ApplyTransformRecord(tc, tc->view, v, v);
  // Goes from the innermost sub-picture outwards, because each level's result is in the
  // coordinates of the level that placed it. Levels without a record are passed over.
  for (int level = Depth(tc); level >= 1; --level) {
    if (const TransformRecord* placed = tc->pipeline->levels[level]) {
      ApplyTransformRecord(tc, *placed, v, v);
    }
    if (tc->extra[level]) ApplyTransformRecord(tc, *tc->extra[level], v, v);
  }
  ApplyTransformRecord(tc, base, v, v);
  // Last, because the reference is measured in destination coordinates.
  if (tc->yFlip) v[1] = tc->yFlipReference - v[1];
  out[0] = v[0], out[1] = v[1], out[2] = v[2];
}

namespace {

using FloatStep = void (*)(const TransformContext*, const TransformRecord&, const float*, float*);

// A tagged point through a step on reals, into the current output format.
void ThroughReals(const TransformContext* tc, const TransformRecord& base, const TaggedPoint& in,
                  TaggedPoint* out, FloatStep step) {
  float v[3];
  PointToFloats(in, v);
  // Input and output are the same array, so a step has to copy its input before writing, as both
  // steps used here do.
  step(tc, base, v, v);
  WritePointInOutputFormat(tc, v, out);
}

}  // namespace

void TransformPointThroughStack(const TransformContext* tc, const TransformRecord& base,
                                const TaggedPoint& in, TaggedPoint* out) {
  ThroughReals(tc, base, in, out, TransformFloatsThroughStack);
}

// Multiplies by the scales alone. A size has no position, so origins and offsets play no part.
void TransformSizeFloats(const TransformContext* tc, const TransformRecord& base, const float in[3],
                         float out[3]) {
  float v[3] = {in[0], in[1], tc->threeDSource ? in[2] : 0};
  const int depth = Depth(tc);
  // For operator 8 below the first level, each level's pair of scales is turned by its angle
  // before use. Scales of 2 and 3 at a quarter turn change places; the absolute values drop the
  // sign the rotation brings.
  const bool charSize = tc->outputOp == 8 && depth > 1;
  for (int level = depth; level >= 1; --level) {
    const TransformRecord* placed = tc->pipeline->levels[level];
    if (!placed) continue;
    float sx = placed->scale[0];
    float sy = placed->scale[1];
    if (charSize) {
      uint16_t angle = static_cast<uint16_t>(placed->angle + tc->pipeline->rotationAngle);
      // The text's own angle is added only at the innermost level, where the text stands.
      if (level == depth) angle = static_cast<uint16_t>(angle + tc->pipeline->textAngle);
      RotateVector(sx, sy, CosOfAngle(angle), SinOfAngle(angle), &sx, &sy);
      sx = std::fabs(sx), sy = std::fabs(sy);
    }
    v[0] *= sx;
    v[1] *= sy;
    v[2] = tc->threeDSource ? v[2] * placed->scale[2] : 0;
  }
  if (tc->viewActive) {
    v[0] *= tc->view.matrix[0], v[1] *= tc->view.matrix[4], v[2] *= tc->view.matrix[8];
  } else {
    v[0] *= base.scale[0], v[1] *= base.scale[1], v[2] *= base.scale[2];
  }
  out[0] = v[0], out[1] = v[1], out[2] = v[2];
}

void TransformArcThroughStack(const TransformContext* tc, const TransformRecord& base,
                              const TaggedPoint& size, TaggedPoint* out) {
  ThroughReals(tc, base, size, out, TransformSizeFloats);
}

uint16_t SumStackAngles(const TransformContext* tc, const TransformRecord& record, uint16_t angle) {
  // Angles are added as unsigned 16-bit units, so the final cast wraps at a full turn: 49152 +
  // 32768 = 81920 becomes 16384, as 270 + 180 degrees is 90. Negative angles wrap the same way.
  uint32_t sum = angle + static_cast<uint16_t>(record.angle);
  for (int level = Depth(tc); level >= 1; --level) {
    if (const TransformRecord* placed = tc->pipeline->levels[level]) {
      sum += static_cast<uint16_t>(placed->angle);
    }
  }
  return static_cast<uint16_t>(sum);
}

void SetCurrentPointFromPoint(PrimitivePipelineContext* ctx, const TaggedPoint& point) {
  // The point is kept twice: in its own format in the transform, when there is one, and as a
  // 16-bit pair in the pipeline.
  if (ctx->transform) ctx->transform->currentPoint = point;
  float v[3];
  PointToFloats(point, v);
  const uint16_t type = (point.format >> 12) & 7;
  if (type == 0) {
    ctx->current = {static_cast<int16_t>(LoadU16(point.coords)),
                    static_cast<int16_t>(LoadU16(point.coords + 2))};
  } else if (type == 1) {
    ctx->current = {static_cast<int16_t>(LoadU16(point.coords)),
                    static_cast<int16_t>(LoadU16(point.coords + 4))};
  } else if (type == 5) {
    // This type rounds, while the other real types below are cut off: 2.7 gives 3 here and 2
    // there.
    ctx->current = {RoundFloatToShort(v[0]), RoundFloatToShort(v[1])};
  } else {
    ctx->current = {TruncFloatToShort(v[0]), TruncFloatToShort(v[1])};
  }
}

bool PointRecordsEqual(const TaggedPoint& a, const TaggedPoint& b) {
  // Points in different formats are never equal, even where their coordinates would agree.
  if (a.format != b.format) return false;
  const size_t width = CoordinatePointWidth(a.format);
  if (a.format == kCoordI16 || a.format == kCoordI16x3) {
    return std::memcmp(a.coords, b.coords, width) == 0;
  }
  if (a.format == kCoordF32 || a.format == kCoordF32x3) {
    float u[3], v[3];
    PointToFloats(a, u);
    PointToFloats(b, v);
    for (int i = 0; i < 3; ++i) {
      // Written as a negated comparison so that a value that is not a number also counts as
      // different.
      if (!(std::fabs(u[i] - v[i]) <= 0.0001f)) return false;
    }
    return true;
  }
  // Any other format answers false, even for identical bytes.
  return false;
}

// --- Output ---

int BeginOutputRecord(TransformContext* tc, uint16_t opWord, size_t count) {
  (void)core::OpFileFreeItem(tc->output);
  // An unfinished record is dropped and the pointer cleared, so after a failure below
  // EmitClippedPolygon finds no record and reports the error.
  tc->output = nullptr;
  const uint16_t op = engine::OpNumber(opWord);
  const CoordinateFormat format = opWord & 0xF000;
  const size_t width = CoordinatePointWidth(format);
  // For operators 3 and 4 the count must include the two box points: four vertices of 4 bytes need
  // 2 + 6 * 4 = 26 bytes.
  const size_t bytes = (op < 63 ? tc->headerSizes[op] : 0) + count * width;
  if (width == 0 || bytes > core::kOpItemMaxPayload) return 1;
  tc->output = static_cast<uint8_t*>(core::OpFileAllocItem(opWord, bytes));
  if (!tc->output) return 1;
  // Set only once the record exists. From here on they replace the choice made by
  // PrepareTransformRecord, also for WritePointInOutputFormat.
  tc->outputOp = op;
  tc->outputFormat = format;
  return 0;
}

void SetOutputPoint(TransformContext* tc, size_t index, const TaggedPoint& point) {
  if (!tc->output) return;
  const size_t width = CoordinatePointWidth(tc->outputFormat);
  const size_t at = tc->headerSizes[tc->outputOp] + index * width;
  // A point that does not fit entirely in the record is ignored.
  if (at + width > core::OpFileItemLength(tc->output)) return;
  TaggedPoint converted = point;
  if (point.format != tc->outputFormat) {
    float v[3];
    PointToFloats(point, v);
    FloatsToPoint(tc->outputFormat, v, &converted);
  }
  std::memcpy(tc->output + at, converted.coords, width);
}

// The index counts 16-bit words from the start of the payload, so word 0 of a polygon is its
// vertex count.
void SetOutputWord(TransformContext* tc, size_t index, uint16_t value) {
  if (!tc->output || 2 * index + 2 > core::OpFileItemLength(tc->output)) return;
  StoreU16(tc->output + 2 * index, value);
}

void UpdateOutputBoundingBox(const TransformContext* tc, TaggedPoint box[2],
                             const TaggedPoint* point) {
  const CoordinateFormat format = tc->outputFormat;
  const bool integer = format == kCoordI16 || format == kCoordI16x3;
  const bool real = format == kCoordF32 || format == kCoordF32x3;
  if (!integer && !real) {
    // Other formats keep no box: its slots stay zero.
    const float zero[3] = {0, 0, 0};
    if (!point) FloatsToPoint(format, zero, &box[0]), FloatsToPoint(format, zero, &box[1]);
    return;
  }
  // Callers begin with a null point, which turns the box inside out so that the first real point
  // sets both corners. After (5, 9) and (2, 12) the box runs from (2, 9) to (5, 12).
  if (!point) {
    const float low = integer ? 32767.0f : 1e10f;
    const float high = integer ? -32768.0f : -1e10f;
    const float lows[3] = {low, low, low};
    const float highs[3] = {high, high, high};
    FloatsToPoint(format, lows, &box[0]);
    FloatsToPoint(format, highs, &box[1]);
    if (integer) {
      // The lowest 16-bit value is stored as its bit pattern rather than through the rounding, and
      // read back the same way below.
      for (int i = 0; i < 3; ++i) StoreU16(box[1].coords + 2 * i, 0x8000);
    }
    return;
  }
  float v[3], lo[3], hi[3];
  PointToFloats(*point, v);
  PointToFloats(box[0], lo);
  PointToFloats(box[1], hi);
  if (integer) {
    for (int i = 0; i < 3; ++i) hi[i] = static_cast<int16_t>(LoadU16(box[1].coords + 2 * i));
  }
  const int values = (format & kCoord3D) ? 3 : 2;
  for (int i = 0; i < values; ++i) {
    lo[i] = std::min(lo[i], v[i]);
    hi[i] = std::max(hi[i], v[i]);
  }
  FloatsToPoint(format, lo, &box[0]);
  FloatsToPoint(format, hi, &box[1]);
}

// Takes the record out of the context and frees it on every path that follows, whether it was
// collected, clipped or written.
Result EmitClippedPolygon(TransformContext* tc) {
  uint8_t* item = tc->output;
  tc->output = nullptr;
  if (!item) return kErrInsufficientMemory;
  const uint16_t op = tc->outputOp;
  const CoordinateFormat format = tc->outputFormat;
  const size_t width = CoordinatePointWidth(format);
  const uint16_t length = core::OpFileItemLength(item);
  tc->lastOutputOp = op;
  Result r = kOk;
  const bool poly = op == 3 || op == 4;
  const size_t count = poly && length >= 2 ? LoadU16(item) : 0;
  // Only a polygon whose payload really holds its vertices and the two box points is taken apart.
  // Four vertices of 4 bytes need 26 bytes; anything shorter is written as it stands.
  const bool holds = poly && 2 + (count + 2) * width <= length;
  std::vector<TaggedPoint> vertices;
  if (holds && (tc->collecting || Clipping(tc))) {
    vertices.resize(count);
    for (size_t i = 0; i < count; ++i) {
      std::memset(vertices[i].coords, 0, sizeof vertices[i].coords);
      // Skips the two box points in front of the vertices.
      std::memcpy(vertices[i].coords, item + 2 + (i + 2) * width, width);
      vertices[i].format = format;
    }
  }
  if (holds && tc->collecting) {
    // The figure joins the set being collected as one more outline.
    for (size_t i = 0; i < count && !r; ++i)
      r = i == 0 ? EmitMoveTo(tc, vertices[i]) : EmitLineTo(tc, vertices[i]);
    // Operator 3 is a closed figure, so its first vertex is repeated at the end; operator 4 stays
    // open.
    if (!r && op == 3 && count > 0) r = EmitLineTo(tc, vertices[0]);
  } else if (holds && Clipping(tc) && format == kCoordF32x3) {
    // The clipper gets the bare vertices and the record's own operator word, so it writes to the
    // destination itself and the built record is only freed.
    engine::FloatPoint3 low, high;
    RealClip(tc, &low, &high);
    std::vector<engine::FloatPoint3> points;
    for (const TaggedPoint& v : vertices) points.push_back(AsFloatPoint(v));
    r = ClipFloatPolygonToRect(tc->dst, core::OpFileItemOperator(item), points.data(),
                               points.size(), low, high, 0, 0, 0);
  } else if (holds && Clipping(tc) && format == kCoordI16) {
    std::vector<Point16> points;
    for (const TaggedPoint& v : vertices) {
      points.push_back(
          {static_cast<int16_t>(LoadU16(v.coords)), static_cast<int16_t>(LoadU16(v.coords + 2))});
    }
    r = ClipPolygonToRect(tc->dst, core::OpFileItemOperator(item), points.data(), points.size(),
                          tc->pipeline->clipMin, tc->pipeline->clipMax, 0, {0, 0});
  } else if (!tc->dst->opFile || core::OpFileWriteBuiltItem(tc->dst->opFile, item) < 0) {
    r = tc->dst->opFile ? core::OpFileGetError(tc->dst->opFile) : kErrInternal;
  }
  (void)core::OpFileFreeItem(item);
  return r;
}

Result EmitMoveTo(TransformContext* tc, const TaggedPoint& point) {
  // Taken before anything is written, so TakeBackLastMove can return to the start of the move. If
  // no move is written below, the position has not changed and going back to it does nothing.
  tc->lastMovePosition = tc->dst->opFile ? tc->dst->opFile->position : 0;
  tc->lastOutputOp = 1;
  const CoordinateFormat format = DestinationFormat(tc, 1);
  if (format == kUndeclaredFormat || !IsFormat(format) || (format & 0x7000) == kCoordRaw32 ||
      (format & 0x7000) >= kCoordF64) {
    return kOk;
  }
  float v[3];
  PointToFloats(point, v);
  TaggedPoint out;
  FloatsToPoint(format, v, &out);
  // While a set is being collected, points in its two formats go there and not to the file.
  if (tc->collecting && (format == kCoordI16 || format == kCoordF32x3)) {
    (void)AppendPolygonSetPoint(tc, out);
    return kOk;
  }
  if (Result r = WritePoint(tc, 1, format, out)) return r;
  // WriteLine clips the next line from this point, so it is kept as written.
  tc->currentOutput = out;
  return kOk;
}

Result EmitLineTo(TransformContext* tc, const TaggedPoint& point) {
  tc->lastOutputOp = 2;
  const CoordinateFormat lineFormat = DestinationFormat(tc, 2);
  if (lineFormat == kUndeclaredFormat) return kOk;
  const CoordinateFormat moveFormat = DestinationFormat(tc, 1);
  // The number type comes from the line's declaration but the 3-D bit from the move's, so a line
  // has as many coordinates as the move before it.
  const auto format = static_cast<CoordinateFormat>(
      (lineFormat & 0x7000) |
      ((moveFormat == kUndeclaredFormat ? lineFormat : moveFormat) & kCoord3D));
  const uint16_t type = format & 0x7000;
  // Lines in any other type are left out without an error.
  if (type != kCoordI16 && type != kCoordI32 && type != kCoordF32) return kOk;
  float v[3];
  PointToFloats(point, v);
  TaggedPoint out;
  FloatsToPoint(format, v, &out);
  if (tc->collecting && (format == kCoordI16 || format == kCoordF32x3)) {
    (void)AppendPolygonSetPoint(tc, out);
    return kOk;
  }
  return WriteLine(tc, format, out);
}

Result TakeBackLastMove(TransformContext* tc) {
  // Only a move that was the last thing emitted can be taken back; after a line it already belongs
  // to a figure.
  if (tc->lastOutputOp != 1) return kOk;
  if (tc->collecting) {
    DropLastPolygonSetPoint(tc);
    return kOk;
  }
  if (!tc->dst->opFile) return kOk;
  // The next record written then takes the place of the move.
  return core::OpFileSeek(tc->dst->opFile, tc->lastMovePosition);
}

// --- Polygon-set buffers ---

int AppendPolygonSetPoint(TransformContext* tc, const TaggedPoint& point) {
  float v[3];
  PointToFloats(point, v);
  // The point's format picks the set. If that set was not allocated, the point is ignored and the
  // answer is 0.
  if (point.format == kCoordI16 && tc->intSet) {
    IntPolygonSet& set = *tc->intSet;
    const Point16 p{RoundFloatToShort(v[0]), RoundFloatToShort(v[1])};
    // A point equal to the one before adds nothing to an outline. This is tested before the limit,
    // so a repeat is accepted even in a full set.
    if (set.count > 0 && set.points[set.count - 1] == p) return 0;
    if (set.count >= kIntSetPoints) return 1;
    set.points[set.count++] = p;
    set.boxMin = {std::min(set.boxMin.x, p.x), std::min(set.boxMin.y, p.y)};
    set.boxMax = {std::max(set.boxMax.x, p.x), std::max(set.boxMax.y, p.y)};
    return 0;
  }
  if (point.format == kCoordF32x3 && tc->realSet) {
    RealPolygonSet& set = *tc->realSet;
    const engine::FloatPoint3 p{v[0], v[1], v[2]};
    // Same within 0.001 in x and y, so a step in depth alone adds no point either.
    if (set.count > 0 && RealSame(set.points[set.count - 1], p)) return 0;
    if (set.count >= kRealSetPoints) return 1;
    set.points[set.count++] = p;
    // The box covers x and y only; its depth stays 0.
    set.boxMin = {std::min(set.boxMin.x, p.x), std::min(set.boxMin.y, p.y), 0};
    set.boxMax = {std::max(set.boxMax.x, p.x), std::max(set.boxMax.y, p.y), 0};
    return 0;
  }
  return 0;
}

void DropLastPolygonSetPoint(TransformContext* tc) {
  // Only the count goes back. The point stays in the array until the next one overwrites it.
  if (tc->intSet && tc->intSet->count > 0) --tc->intSet->count;
  if (tc->realSet && tc->realSet->count > 0) --tc->realSet->count;
}

// --- Record fields ---

bool RecordHolds(const TransformContext* tc, size_t bytes) {
  // The argument is the end of the field counted from the payload's start, not the field's size.
  return tc->record && bytes <= tc->recordLength;
}

uint16_t RecordWordAt(const TransformContext* tc, size_t offset) {
  // A field past the end reads as 0, so callers who must tell a missing field from a stored 0 have
  // to ask RecordHolds.
  return RecordHolds(tc, offset + 2) ? LoadU16(tc->record + offset) : 0;
}

float RecordRealAt(const TransformContext* tc, size_t offset) {
  // The four bytes are taken as the bits of a float, not converted from an integer.
  return RecordHolds(tc, offset + 4) ? std::bit_cast<float>(LoadU32(tc->record + offset)) : 0;
}

}  // namespace krpls::vector
