/*
 * Turns the engine's graphical operators into little-endian payload bytes and back. An operator
 * word carries the operator number and a point format, and the format decides how wide each
 * coordinate is. A builder clears its output, writes through a ByteWriter that carries any
 * failure, and lets Finish turn that into the result. A reader runs a size check or relies on its
 * ByteCursor, and fills the caller's record once the reads have succeeded. Builders, readers and
 * NeededPayloadBytes describe the same layouts, so a layout change has to reach all three. The
 * last functions search and edit declared-operator lists, which end at an entry whose word is 0.
 */
#include "engine/operators.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/byte_cursor.h"

namespace krpls::engine {

namespace {

using core::ByteCursor;
using core::ByteWriter;

constexpr uint16_t Num(GraphicalOp op) {
  return static_cast<uint16_t>(op);
}

// Fixed bytes in front of the points, and the offset of the point count, of the
// operators whose payload carries a counted point array after a two-point box.
constexpr size_t kPolyHeaderBytes = 2;
// Count, shape and second, two bytes each.
constexpr size_t kPolyMarkerHeaderBytes = 6;
// Four f32 values, the closed word and the point count: 4 * 4 + 2 + 2.
constexpr size_t kWidePolylineHeaderBytes = 20;
// Unlike the other counted arrays, the count comes last in the header, behind 16 bytes of floats
// and the closed word.
constexpr size_t kWidePolylineCountOffset = 18;
constexpr size_t kMeshHeaderBytes = 6;
// Rotation, second, start angle and end angle, two bytes each; the arc header has the same four.
constexpr size_t kPieHeaderBytes = 8;
constexpr size_t kArcHeaderBytes = 8;
constexpr size_t kEllipseHeaderBytes = 4;
constexpr size_t kExtrudedQuadHeaderBytes = 8;
// Two 16-bit angles and two f32 radii: 4 + 8.
constexpr size_t kExtrudedArcHeaderBytes = 12;
// The i16 angle takes the last 2 bytes, which leaves 72 for the f32 arrays, 18 values in all.
constexpr size_t kViewParametersBytes = 74;
// Three f32 base coordinates; the name follows.
constexpr size_t kDefineSubPictureFixedBytes = 12;
// Six f32 values and the 16-bit rotation, 24 + 2; the name follows.
constexpr size_t kCallSubPictureFixedBytes = 26;
constexpr size_t kTextScreenHeaderBytes = 6;
constexpr size_t kEndPageGeometryBytes = 8;
constexpr size_t kBandHeaderBytes = 12;

// Producers accumulate a polygon's box from these, so an empty polygon keeps them.
constexpr double kBoxStartMin = 32000;
// The minimum starts above the maximum so that ordinary points replace both, and an empty box
// stays recognisably inverted. Both start values fit an i16, so even the narrowest format can
// store them.
constexpr double kBoxStartMax = -32000;

// PointBytes gives 0 for a format it does not know. Size calculations must not go on with such a
// format, because every point would then count as zero bytes.
bool IsFormat(uint8_t format) {
  return PointBytes(format) != 0;
}

float ReadF32(ByteCursor& c) {
  return std::bit_cast<float>(c.U32Le());
}

void PutF32(ByteWriter& w, float v) {
  w.PutU32Le(std::bit_cast<uint32_t>(v));
}

// The low three bits choose the stored type, and every type widens to double without loss. Type 2
// comes back unsigned, so a -1 that WriteValue stored as a bit pattern reads as 4294967295.
double ReadValue(ByteCursor& c, uint8_t format) {
  switch (format & 7) {
    case 0:
      return c.I16Le();
    case 1:
      return c.I32Le();
    case 2:
      return c.U32Le();
    case 3:
    case 5:
      return ReadF32(c);
    case 4: {
      // An f64 is stored as two 32-bit halves, low half first; WriteValue splits it the same way.
      const uint64_t low = c.U32Le();
      const uint64_t high = c.U32Le();
      return std::bit_cast<double>(low | high << 32);
    }
    default:
      // The 0 returned here is only a filler: the failure stays in the cursor, and callers test
      // c.ok() before they use any value.
      c.Fail(kErrInvalidOp);
      return 0;
  }
}

// The format decides whether two or three values are consumed. For a flat format z keeps the value
// FormatPoint starts with.
FormatPoint ReadPoint(ByteCursor& c, uint8_t format) {
  FormatPoint p;
  p.x = ReadValue(c, format);
  p.y = ReadValue(c, format);
  if (IsThreeDimensional(format)) p.z = ReadValue(c, format);
  return p;
}

// An integral value rounded half away from zero when it lies in [lowest, highest].
bool RoundInto(double v, double lowest, double highest, double* rounded) {
  // NaN and the infinities have no integer form, and a NaN would slip through both range
  // comparisons below.
  if (!std::isfinite(v)) return false;
  // Rounding comes before the range test, so for an i16 32767.4 is stored as 32767, while 32767.5
  // becomes 32768 and is refused.
  const double r = std::round(v);
  if (r < lowest || r > highest) return false;
  *rounded = r;
  return true;
}

// The inverse of ReadValue. A value that does not fit its type fails the whole payload instead of
// being clamped, so a picture is never silently distorted.
void WriteValue(ByteWriter& w, uint8_t format, double v) {
  double r = 0;
  switch (format & 7) {
    case 0:
      if (!RoundInto(v, INT16_MIN, INT16_MAX, &r)) return w.Fail(kErrValueOutOfBounds);
      return w.PutI16Le(static_cast<int16_t>(r));
    case 1:
      if (!RoundInto(v, INT32_MIN, INT32_MAX, &r)) return w.Fail(kErrValueOutOfBounds);
      return w.PutI32Le(static_cast<int32_t>(r));
    case 2:
      // Raw values are bit patterns; a negative one stands for its 32-bit two's complement.
      if (!RoundInto(v, INT32_MIN, UINT32_MAX, &r)) return w.Fail(kErrValueOutOfBounds);
      // Converting a negative double straight to an unsigned type is undefined, hence the step
      // through int32_t: -1 is stored as 0xFFFFFFFF.
      return w.PutU32Le(r < 0 ? static_cast<uint32_t>(static_cast<int32_t>(r))
                              : static_cast<uint32_t>(r));
    case 3:
    case 5:
      // Only finite values are tested: NaN and infinity have a float form and pass, while a finite
      // double beyond the float range has none.
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        return w.Fail(kErrValueOutOfBounds);
      }
      return PutF32(w, static_cast<float>(v));
    case 4: {
      const uint64_t bits = std::bit_cast<uint64_t>(v);
      w.PutU32Le(static_cast<uint32_t>(bits));
      return w.PutU32Le(static_cast<uint32_t>(bits >> 32));
    }
    default:
      return w.Fail(kErrInvalidOp);
  }
}

void WritePoint(ByteWriter& w, uint8_t format, const FormatPoint& p) {
  WriteValue(w, format, p.x);
  WriteValue(w, format, p.y);
  if (IsThreeDimensional(format)) WriteValue(w, format, p.z);
}

void WritePoints(ByteWriter& w, uint8_t format, std::span<const FormatPoint> points) {
  for (const FormatPoint& p : points) WritePoint(w, format, p);
}

// The NUL is part of the payload, so even an empty name takes one byte. TakeName stops at the
// first NUL, which means a NUL inside the name shortens it for the reader.
void WriteName(ByteWriter& w, std::string_view name) {
  w.PutBytes(name.data(), name.size());
  w.PutU8(0);
}

// The box of a point list as producers write it.
void WriteBox(ByteWriter& w, uint8_t format, std::span<const FormatPoint> points) {
  FormatPoint lo(kBoxStartMin, kBoxStartMin, kBoxStartMin);
  FormatPoint hi(kBoxStartMax, kBoxStartMax, kBoxStartMax);
  for (const FormatPoint& p : points) {
    // fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves the box
    // as it was. z is tracked for flat formats too, but WritePoint then leaves it out.
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  WritePoint(w, format, lo);
  WritePoint(w, format, hi);
}

// The field holds at most 65535. A larger count fails here, since a truncated one would make
// readers take the wrong number of points.
void WriteCount(ByteWriter& w, size_t count) {
  if (count > UINT16_MAX) return w.Fail(kErrValueOutOfBounds);
  w.PutU16Le(static_cast<uint16_t>(count));
}

// Starts a payload in *out.
ByteWriter Start(Payload* out) {
  // Builders may be handed a payload that was used before; without the clear the new bytes would
  // follow the old ones.
  out->clear();
  return ByteWriter(*out, kErrValueOutOfBounds);
}

// Every builder that starts writing ends here. A failure during writing is reported first, then
// the size limit is applied, and on either error the output is emptied so that no half-written
// payload can be appended by mistake.
Result Finish(const ByteWriter& w, Payload* out) {
  Result r = w.ok() && out->size() > kMaxPayloadBytes ? kErrValueOutOfBounds : w.error();
  if (r != kOk) out->clear();
  return r;
}

// Clears the output before judging the format, so a builder that returns at once leaves an empty
// payload behind as well.
Result NeedFormat(uint8_t format, Payload* out) {
  out->clear();
  return IsFormat(format) ? kOk : kErrInvalidOp;
}

// The point total is 64 bits wide because a mesh can ask for 65535 * 65535 points, and multiplying
// that by the bytes of a point goes past 32 bits.
size_t PointsNeed(uint8_t format, size_t headerBytes, uint64_t points) {
  return headerBytes + static_cast<size_t>(points * PointBytes(format));
}

// The u16 at `offset`, when the payload reaches that far.
bool CountAt(PayloadView payload, size_t offset, uint16_t* count) {
  // This cursor only answers whether the bytes were there; callers choose the error themselves.
  // When the result is false the count must not be used.
  ByteCursor c(payload);
  c.Skip(offset);
  *count = c.U16Le();
  return c.ok();
}

// Operators whose payload is a single 16-bit value. BuildWord accepts exactly this set and
// FixedBytes asks two bytes for it, so one new case here changes both.
bool IsWordOp(uint16_t op) {
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::SelectFont:
    case GraphicalOp::PenColorIndex:
    case GraphicalOp::TextAngle:
    case GraphicalOp::CharUpAngle:
    case GraphicalOp::CharOrientation:
    case GraphicalOp::LineStyle:
    case GraphicalOp::FillStyle:
    case GraphicalOp::FillColorIndex:
    case GraphicalOp::BeginPolygonSet:
    case GraphicalOp::MarkerSize:
    case GraphicalOp::LineVisibility:
    case GraphicalOp::BackgroundColorIndex:
    case GraphicalOp::BackgroundMode:
      return true;
    default:
      return false;
  }
}

// Operators whose payload is red, green and blue, one byte each; used by BuildColor and FixedBytes
// alike.
bool IsColorOp(uint16_t op) {
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::LineColor:
    case GraphicalOp::FillColor:
    case GraphicalOp::BackgroundColor:
    case GraphicalOp::PageBackground:
      return true;
    default:
      return false;
  }
}

// Operators that BuildEmpty accepts. EndPage is among them although BuildEndPage can also give it
// geometry; Palette is not, even though FixedBytes asks no bytes for it.
bool IsEmptyOp(uint16_t op) {
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::End:
    case GraphicalOp::Nop:
    case GraphicalOp::EndPolygonSet:
    case GraphicalOp::EndSubPicture:
    case GraphicalOp::EndPage:
      return true;
    default:
      return false;
  }
}

// Operators whose payload is one point and nothing else, as BuildPointOp writes it.
bool IsPointOp(uint16_t op) {
  return op == Num(GraphicalOp::MoveTo) || op == Num(GraphicalOp::LineTo) ||
         op == Num(GraphicalOp::CharSize) || op == kOpCharSizeVariant;
}

// Payload bytes needed by the operators whose points follow a fixed header.
bool FixedPointLayout(uint16_t op, size_t* header, size_t* points) {
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo:
    case GraphicalOp::CharSize:
      *header = 0, *points = 1;
      return true;
    case GraphicalOp::ClipRect:
      *header = 0, *points = 2;
      return true;
    case GraphicalOp::Pie:
      *header = kPieHeaderBytes, *points = 2;
      return true;
    case GraphicalOp::Arc:
      *header = kArcHeaderBytes, *points = 1;
      return true;
    case GraphicalOp::Ellipse:
      *header = kEllipseHeaderBytes, *points = 2;
      return true;
    case GraphicalOp::CubicCurve:
      *header = 0, *points = 4;
      return true;
    case GraphicalOp::QuadraticCurve:
      *header = 0, *points = 3;
      return true;
    case GraphicalOp::ExtrudedQuad:
      *header = kExtrudedQuadHeaderBytes, *points = 4;
      return true;
    case GraphicalOp::ExtrudedArc:
      *header = kExtrudedArcHeaderBytes, *points = 2;
      return true;
    default:
      // The variant is matched by its number here and shares the layout of CharSize.
      if (op != kOpCharSizeVariant) return false;
      *header = 0, *points = 1;
      return true;
  }
}

// The counted point arrays: fixed header, count offset; two box points precede the points.
bool CountedPointLayout(uint16_t op, size_t* header, size_t* countOffset) {
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline:
      *header = kPolyHeaderBytes, *countOffset = 0;
      return true;
    case GraphicalOp::PolyMarker:
      *header = kPolyMarkerHeaderBytes, *countOffset = 0;
      return true;
    case GraphicalOp::WidePolyline:
      *header = kWidePolylineHeaderBytes, *countOffset = kWidePolylineCountOffset;
      return true;
    default:
      return false;
  }
}

// Bytes needed by the operators whose payload does not depend on the point format.
bool FixedBytes(uint16_t op, size_t* bytes) {
  // The comma expression stores the size and then returns true.
  if (IsWordOp(op)) return *bytes = 2, true;
  if (IsColorOp(op)) return *bytes = 3, true;
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::End:
    case GraphicalOp::Nop:
    case GraphicalOp::EndPolygonSet:
    case GraphicalOp::EndSubPicture:
    // A palette may have any length, so no minimum can be demanded; ReadPalette works out the
    // number of colours from the size.
    case GraphicalOp::Palette:
      *bytes = 0;
      return true;
    case GraphicalOp::RasterPitch:
    case GraphicalOp::IndexTransparency:
    case GraphicalOp::Marker:
      *bytes = 4;
      return true;
    case GraphicalOp::TextAlign:
      *bytes = 6;
      return true;
    case GraphicalOp::ViewParameters3D:
      *bytes = kViewParametersBytes;
      return true;
    // BuildText writes at least the NUL, so an empty payload cannot be a text.
    case GraphicalOp::Text:
      *bytes = 1;
      return true;
    // The extra byte is the shortest possible name, a lone NUL; the sub-picture call below follows
    // the same rule.
    case GraphicalOp::DefineSubPicture:
      *bytes = kDefineSubPictureFixedBytes + 1;
      return true;
    case GraphicalOp::CallSubPicture:
      *bytes = kCallSubPictureFixedBytes + 1;
      return true;
    // Only the fixed header is asked for. Passing this check says nothing about how much band data
    // follows it.
    case GraphicalOp::PlanarBand:
    case GraphicalOp::PackedBand:
      *bytes = kBandHeaderBytes;
      return true;
    default:
      return false;
  }
}

// Checks the payload against operator `op` in the item's format, for the readers.
Result Need(GraphicalOp op, uint16_t opWord, PayloadView payload) {
  // The operator number comes from op and only the format from opWord. That lets one reader serve
  // several operators of equal layout, and it also means a reader does not notice being called for
  // the wrong operator.
  return CheckOpPayload(MakeOpWord(op, OpFormat(opWord)), payload);
}

// A name running to its NUL, or to the end of the bytes.
std::string_view TakeName(ByteCursor& c) {
  // Takes everything that is left, so a name has to be the last field read. The view points into
  // the payload and is valid only as long as those bytes are.
  std::span<const uint8_t> rest = c.Take(c.remaining());
  const auto* chars = reinterpret_cast<const char*>(rest.data());
  // An empty span may have a null data pointer, which memchr must not be given even for zero
  // bytes.
  const void* nul = rest.empty() ? nullptr : std::memchr(chars, 0, rest.size());
  const size_t length = nul ? static_cast<const char*>(nul) - chars : rest.size();
  return std::string_view(chars, length);
}

// For readers without a size check of their own, such as ReadWord and ReadColor, this cursor is
// what reports a payload that is too short.
ByteCursor Cursor(PayloadView payload) {
  return ByteCursor(payload, kErrInvalidOp);
}

}  // namespace

// --- Points ---

PointArray::PointArray(uint8_t format, std::span<const uint8_t> bytes, size_t count)
    : format_(format), data_(bytes.data()), count_(count) {}

// Decodes a point at each access from bytes the array does not own. There is no range check: i
// must be below the count, and the payload must still exist.
FormatPoint PointArray::operator[](size_t i) const {
  // Two 16-bit values: what nearly every reader stores, read without the cursor.
  if (format_ == kFormatI16) {
    const uint8_t* at = data_ + i * 4;
    // The cast restores the sign after the bytes are joined: FF FF gives 65535 and then -1.
    return FormatPoint(static_cast<int16_t>(at[0] | at[1] << 8),
                       static_cast<int16_t>(at[2] | at[3] << 8));
  }
  const size_t width = PointBytes(format_);
  ByteCursor c(data_ + i * width, width);
  return ReadPoint(c, format_);
}

// Takes the first scale value, rounded to the nearest integer, as the directive: 2.6 gives 3.
// Anything not finite or beyond 1000 either way counts as 1, which also keeps lround within its
// range.
int ViewParametersDirective(const ViewParameters3DRecord& record) {
  const float v = record.scale[0];
  if (!std::isfinite(v) || std::fabs(v) > 1000.0f) return 1;
  return static_cast<int>(std::lround(v));
}

// --- Payload sizes ---

Result NeededPayloadBytes(uint16_t opWord, PayloadView payload, size_t* needed) {
  // Works out the smallest valid payload for an operator word, looking into the payload itself
  // where a stored count decides. Each operator belongs to one of the layout tables or to the
  // switch below, and on an error *needed is left unset.
  const uint16_t op = OpNumber(opWord);
  const uint8_t format = OpFormat(opWord);
  size_t header = 0, points = 0, countOffset = 0, bytes = 0;
  uint16_t count = 0;

  // Numbers above the last operator are refused, whereas unlisted numbers up to it reach the
  // default case and need no bytes.
  if (op > kLastOperator) return kErrInvalidOp;
  if (FixedPointLayout(op, &header, &points)) {
    if (!IsFormat(format)) return kErrInvalidOp;
    *needed = PointsNeed(format, header, points);
    return kOk;
  }
  if (CountedPointLayout(op, &header, &countOffset)) {
    // The two extra points are the box, which the stored count leaves out. A polygon of 3 points
    // in two 16-bit values needs 2 + 5 * 4 = 22 bytes, a wide polyline of 4 such points 20 + 6 * 4
    // = 44.
    if (!IsFormat(format) || !CountAt(payload, countOffset, &count)) return kErrInvalidOp;
    *needed = PointsNeed(format, header, uint64_t{count} + 2);
    return kOk;
  }
  if (FixedBytes(op, &bytes)) {
    *needed = bytes;
    return kOk;
  }
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::PolygonMesh: {
      uint16_t rows = 0, columns = 0;
      // A mesh has no box, only rows * columns vertices: 3 by 2 in two 16-bit values needs 6 + 6 *
      // 4 = 30 bytes.
      if (!IsFormat(format) || !CountAt(payload, 0, &rows) || !CountAt(payload, 2, &columns)) {
        return kErrInvalidOp;
      }
      *needed = PointsNeed(format, kMeshHeaderBytes, uint64_t{rows} * columns);
      return kOk;
    }
    case GraphicalOp::LineWidth:
      // A width is one coordinate, so the size of a single value counts here, not that of a point.
      if (ValueBytes(format) == 0) return kErrInvalidOp;
      *needed = ValueBytes(format);
      return kOk;
    // Two forms are valid, empty or with the next page's geometry. Any byte at all demands the
    // full 8, so a payload of 1 to 7 bytes is refused.
    case GraphicalOp::EndPage:
      *needed = payload.empty() ? 0 : kEndPageGeometryBytes;
      return kOk;
    case GraphicalOp::FillPattern:
      // The count follows rows and columns and includes itself, so 0 is impossible. Three runs are
      // stored as a count of 4 and need 2 * (2 + 4) = 12 bytes.
      if (!CountAt(payload, 4, &count) || count == 0) return kErrInvalidOp;
      *needed = 2 * (2 + size_t{count});
      return kOk;
    case GraphicalOp::TextScreen: {
      uint16_t rows = 0, columns = 0;
      // Each cell takes two bytes: 25 rows of 80 columns need 6 + 4000 bytes.
      if (!CountAt(payload, 0, &rows) || !CountAt(payload, 2, &columns)) return kErrInvalidOp;
      *needed = kTextScreenHeaderBytes + 2 * size_t{rows} * columns;
      return kOk;
    }
    default:
      // Numbers no producer writes: nothing is known about them to check.
      *needed = 0;
      return kOk;
  }
}

Result CheckOpPayload(uint16_t opWord, PayloadView payload) {
  size_t needed = 0;
  // kOk is zero, so the condition holds for errors only; builders and readers use the same pattern
  // throughout.
  if (Result r = NeededPayloadBytes(opWord, payload, &needed)) return r;
  // This is a minimum, not an exact match: bytes beyond the needed size are accepted, and the
  // readers leave them alone.
  return payload.size() >= needed ? kOk : kErrInvalidOp;
}

// --- Builders ---

Result BuildEmpty(GraphicalOp op, Payload* out) {
  out->clear();
  return IsEmptyOp(Num(op)) ? kOk : kErrInvalidOp;
}

Result BuildPointOp(GraphicalOp op, uint8_t format, FormatPoint point, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  // NeedFormat has already cleared the output, so this early return leaves it empty.
  if (!IsPointOp(Num(op))) return kErrInvalidOp;
  ByteWriter w = Start(out);
  WritePoint(w, format, point);
  return Finish(w, out);
}

Result BuildClipRect(uint8_t format, const ClipRectRecord& rect, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  // The corners are stored in the order given, without sorting, so a reader cannot assume which
  // one is the smaller.
  ByteWriter w = Start(out);
  WritePoint(w, format, rect.corner1);
  WritePoint(w, format, rect.corner2);
  return Finish(w, out);
}

Result BuildPoly(GraphicalOp op, uint8_t format, std::span<const FormatPoint> points,
                 Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  if (op != GraphicalOp::Polygon && op != GraphicalOp::Polyline) return kErrInvalidOp;
  ByteWriter w = Start(out);
  // The count covers the caller's points only. The box goes between it and the points, where
  // ReadBoxAndPoints expects it.
  WriteCount(w, points.size());
  WriteBox(w, format, points);
  WritePoints(w, format, points);
  return Finish(w, out);
}

Result BuildPolyMarker(uint8_t format, int16_t shape, uint16_t second,
                       std::span<const FormatPoint> points, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  WriteCount(w, points.size());
  // Shape and second stand between the count and the box, which is why this layout has a longer
  // header than a polygon.
  w.PutI16Le(shape);
  w.PutU16Le(second);
  WriteBox(w, format, points);
  WritePoints(w, format, points);
  return Finish(w, out);
}

Result BuildPie(uint8_t format, const PieRecord& pie, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  w.PutU16Le(pie.rotation);
  w.PutU16Le(pie.second);
  w.PutU16Le(pie.startAngle);
  w.PutU16Le(pie.endAngle);
  // The radius is written as a point, one extent per axis, and comes before the centre; a
  // three-dimensional format stores a z for both.
  WritePoint(w, format, pie.radius);
  WritePoint(w, format, pie.centre);
  return Finish(w, out);
}

Result BuildArc(uint8_t format, const ArcRecord& arc, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  w.PutU16Le(arc.rotation);
  w.PutU16Le(arc.second);
  w.PutU16Le(arc.startAngle);
  w.PutU16Le(arc.endAngle);
  // Unlike a pie, an arc stores no centre, and its layout therefore counts a single point.
  WritePoint(w, format, arc.radius);
  return Finish(w, out);
}

Result BuildEllipse(uint8_t format, const EllipseRecord& ellipse, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  w.PutU16Le(ellipse.rotation);
  w.PutU16Le(ellipse.second);
  WritePoint(w, format, ellipse.radius);
  WritePoint(w, format, ellipse.centre);
  return Finish(w, out);
}

Result BuildCubicCurve(uint8_t format, const std::array<FormatPoint, 4>& points, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  // The number of points is fixed by the operator, so no count is stored.
  WritePoints(w, format, points);
  return Finish(w, out);
}

Result BuildQuadraticCurve(uint8_t format, const std::array<FormatPoint, 3>& points, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  WritePoints(w, format, points);
  return Finish(w, out);
}

Result BuildExtrudedQuad(uint8_t format, const ExtrudedQuadRecord& quad, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  // Elevation and thickness stay f32 whatever the point format is; only the corners follow it.
  PutF32(w, quad.elevation);
  PutF32(w, quad.thickness);
  WritePoints(w, format, quad.corners);
  return Finish(w, out);
}

Result BuildExtrudedArc(uint8_t format, const ExtrudedArcRecord& arc, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  w.PutU16Le(arc.startAngle);
  w.PutU16Le(arc.endAngle);
  PutF32(w, arc.radiusX);
  PutF32(w, arc.radiusY);
  WritePoint(w, format, arc.lowerCentre);
  WritePoint(w, format, arc.upperCentre);
  return Finish(w, out);
}

Result BuildWidePolyline(uint8_t format, const WidePolylineParams& params,
                         std::span<const FormatPoint> points, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  ByteWriter w = Start(out);
  PutF32(w, params.elevation);
  PutF32(w, params.thickness);
  PutF32(w, params.firstWidth);
  PutF32(w, params.otherWidth);
  // The closed word must come before the count, because the size check looks for the count at byte
  // 18.
  w.PutU16Le(params.closed);
  WriteCount(w, points.size());
  WriteBox(w, format, points);
  WritePoints(w, format, points);
  return Finish(w, out);
}

Result BuildPolygonMesh(uint8_t format, uint16_t rows, uint16_t columns, uint16_t flags,
                        std::span<const FormatPoint> vertices, Payload* out) {
  if (Result r = NeedFormat(format, out)) return r;
  // The vertices must fill the grid exactly, since rows and columns are all a reader has to find
  // their number. The product is taken as size_t because two 16-bit factors could overflow an int.
  if (vertices.size() != size_t{rows} * columns) return kErrValueOutOfBounds;
  ByteWriter w = Start(out);
  w.PutU16Le(rows);
  w.PutU16Le(columns);
  w.PutU16Le(flags);
  WritePoints(w, format, vertices);
  return Finish(w, out);
}

Result BuildText(std::string_view text, Payload* out) {
  ByteWriter w = Start(out);
  WriteName(w, text);
  return Finish(w, out);
}

Result BuildWord(GraphicalOp op, uint16_t value, Payload* out) {
  // Cleared here as well as in Start, so a refused operator does not leave the previous payload in
  // place.
  out->clear();
  if (!IsWordOp(Num(op))) return kErrInvalidOp;
  ByteWriter w = Start(out);
  w.PutU16Le(value);
  return Finish(w, out);
}

Result BuildLineWidth(uint8_t format, double width, Payload* out) {
  out->clear();
  if (ValueBytes(format) == 0) return kErrInvalidOp;
  ByteWriter w = Start(out);
  // A width too large for the format fails like a coordinate: 40000 cannot be stored as an i16.
  WriteValue(w, format, width);
  return Finish(w, out);
}

Result BuildColor(GraphicalOp op, Rgb color, Payload* out) {
  out->clear();
  if (!IsColorOp(Num(op))) return kErrInvalidOp;
  ByteWriter w = Start(out);
  w.PutU8(color.red);
  w.PutU8(color.green);
  w.PutU8(color.blue);
  return Finish(w, out);
}

Result BuildEndPage(const PageGeometry* nextPage, Payload* out) {
  ByteWriter w = Start(out);
  // NULL produces an empty payload, which ReadEndPage reports as a page end without geometry.
  if (nextPage) {
    w.PutU16Le(nextPage->width);
    w.PutU16Le(nextPage->height);
    w.PutI16Le(nextPage->originX);
    w.PutI16Le(nextPage->originY);
  }
  return Finish(w, out);
}

Result BuildPalette(std::span<const Rgb> colors, Payload* out) {
  ByteWriter w = Start(out);
  // No count is stored: two colours make six bytes, and the reader gets the number back from the
  // size. Finish limits how many colours one payload can hold.
  for (const Rgb& c : colors) {
    w.PutU8(c.red);
    w.PutU8(c.green);
    w.PutU8(c.blue);
  }
  return Finish(w, out);
}

Result BuildRasterPitch(RasterPitchRecord pitch, Payload* out) {
  ByteWriter w = Start(out);
  w.PutU16Le(pitch.pitchX);
  w.PutU16Le(pitch.pitchY);
  return Finish(w, out);
}

Result BuildTextAlign(const TextAlignRecord& align, Payload* out) {
  ByteWriter w = Start(out);
  w.PutU8(align.horizontal);
  w.PutU8(align.vertical);
  w.PutI16Le(align.horizontalPercent);
  w.PutI16Le(align.verticalPercent);
  return Finish(w, out);
}

Result BuildDefineSubPicture(const DefineSubPictureRecord& define, Payload* out) {
  ByteWriter w = Start(out);
  PutF32(w, define.baseX);
  PutF32(w, define.baseY);
  PutF32(w, define.baseZ);
  WriteName(w, define.name);
  return Finish(w, out);
}

Result BuildCallSubPicture(const CallSubPictureRecord& call, Payload* out) {
  ByteWriter w = Start(out);
  for (float v :
       {call.insertX, call.insertY, call.insertZ, call.scaleX, call.scaleY, call.scaleZ}) {
    // The order of the list above is the order of the fields in the payload; ReadCallSubPicture
    // reads them back in that sequence.
    PutF32(w, v);
  }
  w.PutU16Le(call.rotation);
  WriteName(w, call.name);
  return Finish(w, out);
}

Result BuildMarker(MarkerRecord marker, Payload* out) {
  ByteWriter w = Start(out);
  w.PutI16Le(marker.shape);
  w.PutU16Le(marker.colorIndex);
  return Finish(w, out);
}

Result BuildViewParameters3D(const ViewParameters3DRecord& view, Payload* out) {
  ByteWriter w = Start(out);
  // The arrays follow each other without counts or padding, so their lengths in the record are
  // part of the payload layout.
  for (float v : view.matrix) PutF32(w, v);
  for (float v : view.origin) PutF32(w, v);
  for (float v : view.offset) PutF32(w, v);
  for (float v : view.scale) PutF32(w, v);
  w.PutI16Le(view.angle);
  return Finish(w, out);
}

Result BuildFillPattern(int16_t rows, int16_t columns, std::span<const int16_t> runs,
                        Payload* out) {
  ByteWriter w = Start(out);
  w.PutI16Le(rows);
  w.PutI16Le(columns);
  // The entry count is an i16.
  if (runs.size() + 1 > INT16_MAX) w.Fail(kErrValueOutOfBounds);
  // The entry counts itself, hence the one more than the runs; at most 32766 runs fit. For a
  // longer list the shortened value does no harm, because the writer has failed already and Finish
  // discards the payload.
  w.PutU16Le(static_cast<uint16_t>(runs.size() + 1));
  for (int16_t run : runs) w.PutI16Le(run);
  return Finish(w, out);
}

Result BuildTextScreen(const TextScreenCells& screen, Payload* out) {
  out->clear();
  // Two bytes for each cell, exactly. A mismatch is refused because the reader takes the number of
  // cells from rows and columns alone.
  if (screen.cellBytes.size() != 2 * size_t{screen.rows} * screen.columns) {
    return kErrValueOutOfBounds;
  }
  ByteWriter w = Start(out);
  w.PutU16Le(screen.rows);
  w.PutU16Le(screen.columns);
  w.PutU16Le(screen.attributeMode);
  w.PutBytes(screen.cellBytes.data(), screen.cellBytes.size());
  return Finish(w, out);
}

Result BuildIndexTransparency(IndexTransparencyRecord record, Payload* out) {
  ByteWriter w = Start(out);
  w.PutU16Le(record.index);
  w.PutU16Le(record.value);
  return Finish(w, out);
}

// --- Readers ---
// Each checks the payload first, so the cursor reads below stay inside it; the cursor's
// own check is the second line of defence.

Result ReadPointOp(uint16_t opWord, PayloadView payload, FormatPoint* out) {
  // MoveTo stands for every operator with a single-point payload, since their sizes are the same.
  if (Result r = Need(GraphicalOp::MoveTo, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  FormatPoint p = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = p;
  return kOk;
}

Result ReadClipRect(uint16_t opWord, PayloadView payload, ClipRectRecord* out) {
  if (Result r = Need(GraphicalOp::ClipRect, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  ClipRectRecord rect;
  rect.corner1 = ReadPoint(c, OpFormat(opWord));
  rect.corner2 = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = rect;
  return kOk;
}

namespace {

// The box and the points of a counted point array, after its count was read.
template <typename Record>
Result ReadBoxAndPoints(ByteCursor& c, uint8_t format, uint16_t count, Record* out) {
  // Starts from a copy of *out so that fields the caller has already read, such as a marker's
  // shape or the wide-line parameters, survive, and *out stays as it was when a read fails.
  Record record = *out;
  record.boxMin = ReadPoint(c, format);
  record.boxMax = ReadPoint(c, format);
  // The points are not decoded here: the array refers to the payload, which must outlive the
  // record.
  record.points = PointArray(format, c.Take(size_t{count} * PointBytes(format)), count);
  if (!c.ok()) return c.error();
  *out = record;
  return kOk;
}

}  // namespace

Result ReadPoly(uint16_t opWord, PayloadView payload, PolyRecord* out) {
  // Polygon and polyline share one layout, so this check serves both; the caller tells them apart
  // by the operator word.
  if (Result r = Need(GraphicalOp::Polygon, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  const uint16_t count = c.U16Le();
  PolyRecord record;
  if (Result r = ReadBoxAndPoints(c, OpFormat(opWord), count, &record)) return r;
  *out = record;
  return kOk;
}

Result ReadPolyMarker(uint16_t opWord, PayloadView payload, PolyMarkerRecord* out) {
  if (Result r = Need(GraphicalOp::PolyMarker, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  const uint16_t count = c.U16Le();
  PolyMarkerRecord record;
  // These fields lie between the count and the box and have to be read before the shared helper
  // takes over.
  record.shape = c.I16Le();
  record.second = c.U16Le();
  if (Result r = ReadBoxAndPoints(c, OpFormat(opWord), count, &record)) return r;
  *out = record;
  return kOk;
}

Result ReadPie(uint16_t opWord, PayloadView payload, PieRecord* out) {
  if (Result r = Need(GraphicalOp::Pie, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  PieRecord pie;
  pie.rotation = c.U16Le();
  pie.second = c.U16Le();
  pie.startAngle = c.U16Le();
  pie.endAngle = c.U16Le();
  pie.radius = ReadPoint(c, OpFormat(opWord));
  pie.centre = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = pie;
  return kOk;
}

Result ReadArc(uint16_t opWord, PayloadView payload, ArcRecord* out) {
  if (Result r = Need(GraphicalOp::Arc, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  ArcRecord arc;
  arc.rotation = c.U16Le();
  arc.second = c.U16Le();
  arc.startAngle = c.U16Le();
  arc.endAngle = c.U16Le();
  arc.radius = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = arc;
  return kOk;
}

Result ReadEllipse(uint16_t opWord, PayloadView payload, EllipseRecord* out) {
  if (Result r = Need(GraphicalOp::Ellipse, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  EllipseRecord ellipse;
  ellipse.rotation = c.U16Le();
  ellipse.second = c.U16Le();
  ellipse.radius = ReadPoint(c, OpFormat(opWord));
  ellipse.centre = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = ellipse;
  return kOk;
}

namespace {

// N comes from the caller's array and must equal the number of points the layout table gives for
// op: 4 for the cubic curve, 3 for the quadratic one.
template <size_t N>
Result ReadCurve(GraphicalOp op, uint16_t opWord, PayloadView payload,
                 std::array<FormatPoint, N>* out) {
  if (Result r = Need(op, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  std::array<FormatPoint, N> points;
  for (FormatPoint& p : points) p = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = points;
  return kOk;
}

}  // namespace

Result ReadCubicCurve(uint16_t opWord, PayloadView payload, std::array<FormatPoint, 4>* out) {
  return ReadCurve(GraphicalOp::CubicCurve, opWord, payload, out);
}

Result ReadQuadraticCurve(uint16_t opWord, PayloadView payload, std::array<FormatPoint, 3>* out) {
  return ReadCurve(GraphicalOp::QuadraticCurve, opWord, payload, out);
}

Result ReadExtrudedQuad(uint16_t opWord, PayloadView payload, ExtrudedQuadRecord* out) {
  if (Result r = Need(GraphicalOp::ExtrudedQuad, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  ExtrudedQuadRecord quad;
  // Reads have to follow the builder's order, because the cursor only moves forward and the fields
  // carry no marks of their own.
  quad.elevation = ReadF32(c);
  quad.thickness = ReadF32(c);
  for (FormatPoint& p : quad.corners) p = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = quad;
  return kOk;
}

Result ReadExtrudedArc(uint16_t opWord, PayloadView payload, ExtrudedArcRecord* out) {
  if (Result r = Need(GraphicalOp::ExtrudedArc, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  ExtrudedArcRecord arc;
  arc.startAngle = c.U16Le();
  arc.endAngle = c.U16Le();
  arc.radiusX = ReadF32(c);
  arc.radiusY = ReadF32(c);
  arc.lowerCentre = ReadPoint(c, OpFormat(opWord));
  arc.upperCentre = ReadPoint(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = arc;
  return kOk;
}

Result ReadWidePolyline(uint16_t opWord, PayloadView payload, WidePolylineRecord* out) {
  if (Result r = Need(GraphicalOp::WidePolyline, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  WidePolylineRecord record;
  record.params.elevation = ReadF32(c);
  record.params.thickness = ReadF32(c);
  record.params.firstWidth = ReadF32(c);
  record.params.otherWidth = ReadF32(c);
  record.params.closed = c.U16Le();
  // The last header field; the cursor now stands at byte 20, where the box begins.
  const uint16_t count = c.U16Le();
  if (Result r = ReadBoxAndPoints(c, OpFormat(opWord), count, &record)) return r;
  *out = record;
  return kOk;
}

Result ReadPolygonMesh(uint16_t opWord, PayloadView payload, PolygonMeshRecord* out) {
  if (Result r = Need(GraphicalOp::PolygonMesh, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  PolygonMeshRecord mesh;
  mesh.rows = c.U16Le();
  mesh.columns = c.U16Le();
  mesh.flags = c.U16Le();
  // Without the size_t factor both operands would be promoted to int, and 65535 * 65535 does not
  // fit one.
  const size_t count = size_t{mesh.rows} * mesh.columns;
  const uint8_t format = OpFormat(opWord);
  mesh.vertices = PointArray(format, c.Take(count * PointBytes(format)), count);
  if (!c.ok()) return c.error();
  *out = mesh;
  return kOk;
}

Result ReadText(PayloadView payload, std::string_view* out) {
  // A lone NUL is a valid empty text, an empty payload is an error. A text without a NUL is
  // accepted and runs to the end of the payload.
  if (payload.empty()) return kErrInvalidOp;
  ByteCursor c = Cursor(payload);
  *out = TakeName(c);
  return kOk;
}

Result ReadWord(PayloadView payload, uint16_t* out) {
  // Needs no operator word, since the layout is the same for all word operators; the cursor
  // reports a payload below two bytes.
  ByteCursor c = Cursor(payload);
  const uint16_t v = c.U16Le();
  if (!c.ok()) return c.error();
  *out = v;
  return kOk;
}

Result ReadSignedWord(PayloadView payload, int16_t* out) {
  uint16_t v = 0;
  // Reads the same two bytes and reinterprets them: 0xFFFF becomes -1.
  if (Result r = ReadWord(payload, &v)) return r;
  *out = static_cast<int16_t>(v);
  return kOk;
}

Result ReadLineWidth(uint16_t opWord, PayloadView payload, double* out) {
  if (Result r = Need(GraphicalOp::LineWidth, opWord, payload)) return r;
  ByteCursor c = Cursor(payload);
  const double v = ReadValue(c, OpFormat(opWord));
  if (!c.ok()) return c.error();
  *out = v;
  return kOk;
}

Result ReadColor(PayloadView payload, Rgb* out) {
  ByteCursor c = Cursor(payload);
  Rgb color;
  color.red = c.U8();
  color.green = c.U8();
  color.blue = c.U8();
  if (!c.ok()) return c.error();
  *out = color;
  return kOk;
}

Result ReadEndPage(PayloadView payload, bool* hasGeometry, PageGeometry* out) {
  // With an empty payload only the flag is set and *out keeps its old content, so callers must
  // look at the flag first.
  if (payload.empty()) {
    *hasGeometry = false;
    return kOk;
  }
  ByteCursor c = Cursor(payload);
  PageGeometry page;
  page.width = c.U16Le();
  page.height = c.U16Le();
  page.originX = c.I16Le();
  page.originY = c.I16Le();
  if (!c.ok()) return c.error();
  *hasGeometry = true;
  *out = page;
  return kOk;
}

Result ReadPalette(PayloadView payload, PaletteView* out) {
  // Cuts an incomplete colour off the end, 8 bytes becoming 6, and never fails. The view shares
  // the payload's bytes.
  out->bytes = payload.first(payload.size() / 3 * 3);
  return kOk;
}

Result ReadRasterPitch(PayloadView payload, RasterPitchRecord* out) {
  ByteCursor c = Cursor(payload);
  RasterPitchRecord pitch;
  pitch.pitchX = c.U16Le();
  pitch.pitchY = c.U16Le();
  if (!c.ok()) return c.error();
  *out = pitch;
  return kOk;
}

Result ReadTextAlign(PayloadView payload, TextAlignRecord* out) {
  ByteCursor c = Cursor(payload);
  TextAlignRecord align;
  align.horizontal = c.U8();
  align.vertical = c.U8();
  align.horizontalPercent = c.I16Le();
  align.verticalPercent = c.I16Le();
  if (!c.ok()) return c.error();
  *out = align;
  return kOk;
}

Result ReadDefineSubPicture(PayloadView payload, DefineSubPictureRecord* out) {
  // The operator number is passed without a format, because the size of this payload does not
  // depend on one.
  if (Result r = CheckOpPayload(Num(GraphicalOp::DefineSubPicture), payload)) return r;
  ByteCursor c = Cursor(payload);
  DefineSubPictureRecord define;
  define.baseX = ReadF32(c);
  define.baseY = ReadF32(c);
  define.baseZ = ReadF32(c);
  // The name has no stored length and takes all remaining bytes up to its NUL, so it has to be
  // read last.
  define.name = TakeName(c);
  if (!c.ok()) return c.error();
  *out = define;
  return kOk;
}

Result ReadCallSubPicture(PayloadView payload, CallSubPictureRecord* out) {
  if (Result r = CheckOpPayload(Num(GraphicalOp::CallSubPicture), payload)) return r;
  ByteCursor c = Cursor(payload);
  CallSubPictureRecord call;
  call.insertX = ReadF32(c);
  call.insertY = ReadF32(c);
  call.insertZ = ReadF32(c);
  call.scaleX = ReadF32(c);
  call.scaleY = ReadF32(c);
  call.scaleZ = ReadF32(c);
  call.rotation = c.U16Le();
  call.name = TakeName(c);
  if (!c.ok()) return c.error();
  *out = call;
  return kOk;
}

Result ReadMarker(PayloadView payload, MarkerRecord* out) {
  ByteCursor c = Cursor(payload);
  MarkerRecord marker;
  marker.shape = c.I16Le();
  marker.colorIndex = c.U16Le();
  if (!c.ok()) return c.error();
  *out = marker;
  return kOk;
}

Result ReadViewParameters3D(PayloadView payload, ViewParameters3DRecord* out) {
  ByteCursor c = Cursor(payload);
  ViewParameters3DRecord view;
  // There is no size check in front: a short payload makes the cursor fail somewhere in these
  // loops, and the single test after them catches it.
  for (float& v : view.matrix) v = ReadF32(c);
  for (float& v : view.origin) v = ReadF32(c);
  for (float& v : view.offset) v = ReadF32(c);
  for (float& v : view.scale) v = ReadF32(c);
  view.angle = c.I16Le();
  if (!c.ok()) return c.error();
  *out = view;
  return kOk;
}

Result ReadFillPattern(PayloadView payload, FillPatternRecord* out) {
  if (Result r = CheckOpPayload(Num(GraphicalOp::FillPattern), payload)) return r;
  ByteCursor c = Cursor(payload);
  FillPatternRecord pattern;
  pattern.rows = c.I16Le();
  pattern.columns = c.I16Le();
  pattern.entryCount = c.U16Le();
  // The size check has refused a count of 0, which would make this subtraction wrap to a huge
  // length. A count of 4 takes the 6 bytes of three runs.
  pattern.runBytes = c.Take(2 * (size_t{pattern.entryCount} - 1));
  if (!c.ok()) return c.error();
  *out = pattern;
  return kOk;
}

Result ReadTextScreen(PayloadView payload, TextScreenCells* out) {
  if (Result r = CheckOpPayload(Num(GraphicalOp::TextScreen), payload)) return r;
  ByteCursor c = Cursor(payload);
  TextScreenCells screen;
  screen.rows = c.U16Le();
  screen.columns = c.U16Le();
  screen.attributeMode = c.U16Le();
  // Repeats the size calculation of NeededPayloadBytes; the cell bytes are a view into the
  // payload, not a copy.
  screen.cellBytes = c.Take(2 * size_t{screen.rows} * screen.columns);
  if (!c.ok()) return c.error();
  *out = screen;
  return kOk;
}

Result ReadIndexTransparency(PayloadView payload, IndexTransparencyRecord* out) {
  ByteCursor c = Cursor(payload);
  IndexTransparencyRecord record;
  record.index = c.U16Le();
  record.value = c.U16Le();
  if (!c.ok()) return c.error();
  *out = record;
  return kOk;
}

// --- Declared-operator lists ---

std::vector<DeclaredOp> MakeDeclaredOpList(std::initializer_list<DeclaredOp> entries) {
  // Appends the closing entry, so callers list only real operators and the result can be walked to
  // its terminator.
  std::vector<DeclaredOp> list(entries);
  list.push_back({});
  return list;
}

size_t DeclaredOpCount(std::span<const DeclaredOp> list) {
  // Stops at the first entry with word 0, or at the end of the span when there is none; the
  // terminator itself is not counted.
  size_t n = 0;
  while (n < list.size() && list[n].opWord != 0) ++n;
  return n;
}

const DeclaredOp* FindDeclaredEntry(std::span<const DeclaredOp> list, uint16_t opWord) {
  // Without this test a search for the disabled word would return an entry that was switched off.
  if (opWord == 0 || opWord == kDisabledOpWord) return nullptr;
  for (const DeclaredOp& entry : list.first(DeclaredOpCount(list))) {
    // The whole word has to match, point format included, and with duplicates the first entry
    // wins.
    if (entry.opWord == opWord) return &entry;
  }
  return nullptr;
}

DeclaredOp* FindDeclaredEntry(std::span<DeclaredOp> list, uint16_t opWord) {
  // The explicit const span selects the other overload; without it this function would call
  // itself. Casting const away is valid because the entries came in as a mutable span.
  return const_cast<DeclaredOp*>(FindDeclaredEntry(std::span<const DeclaredOp>(list), opWord));
}

Result RequireDeclaredOp(std::span<const DeclaredOp> list, uint16_t opWord) {
  return FindDeclaredEntry(list, opWord) ? kOk : kErrUndeclaredOp;
}

Result DisableDeclaredEntry(std::span<DeclaredOp> list, uint16_t opWord) {
  DeclaredOp* entry = FindDeclaredEntry(list, opWord);
  if (!entry) return kErrUndeclaredOp;
  // The entry is overwritten, not removed or zeroed: a 0 would end the list here and hide the
  // entries behind it. Only the first match changes, and once no match is left a further call
  // returns kErrUndeclaredOp.
  entry->opWord = kDisabledOpWord;
  return kOk;
}

}  // namespace krpls::engine
