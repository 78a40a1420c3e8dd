// The DRW reader: the record framing and run-length data, the record walk, the object
// conversion with the object and group transforms, text, fonts and embedded bitmaps.
// The whole file is decoded in open; the geometry lives in drw_geometry.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/drawing/drw.h"
#include "formats/drawing/drw_format.h"
#include "formats/drawing/drw_reader_state.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace drw {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Payload;
using engine::Rgb;

constexpr double kTurn = 2 * std::numbers::pi;

// Record types.
constexpr int kPageColour = 1;
constexpr int kPoints = 6;
constexpr int kObject = 7;
constexpr int kTextString = 8;
constexpr int kColour = 9;
constexpr int kColourSwitch = 10;
constexpr int kFont = 21;
constexpr int kGradient = 30;
constexpr int kFontSelect = 31;
constexpr int kBitmapRows = 32;
constexpr int kTextLine = 34;
constexpr int kBitmapPalette = 35;
constexpr int kEndOfDrawing = 254;
constexpr int kFileHeader = 255;
constexpr int kFirstPlainType = 0x60;
constexpr int kLastPlainType = 0xA0;

// Object fields: the common header, then the object's own data from L.
constexpr size_t kL = kObjectData;
constexpr size_t kSecondColour = 56;
constexpr size_t kLineWidth = 60;
constexpr size_t kOffset = 64;
constexpr size_t kOffsetRecordBytes = 68;
// Groups nested deeper than this are taken for a damaged file.
constexpr size_t kMaxGroupDepth = 64;
constexpr uint16_t kPitch = 529;
constexpr int16_t kFrameMargin = 20;
constexpr int32_t kEmptyFrame = 480;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

constexpr engine::DeclaredOp kReaderOps[] = {
    Op(GraphicalOp::MoveTo), Op(GraphicalOp::LineTo), Op(GraphicalOp::Polygon), Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text), Op(GraphicalOp::SelectFont), Op(GraphicalOp::CharSize),
    Op(GraphicalOp::PenColorIndex), Op(GraphicalOp::LineColor), Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex), Op(GraphicalOp::BackgroundColorIndex), Op(GraphicalOp::FillColor),
    Op(GraphicalOp::BackgroundColor), Op(GraphicalOp::Palette), Op(GraphicalOp::IndexTransparency),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny), Op(GraphicalOp::TextAlign, 0x1607),
    Op(GraphicalOp::CubicCurve), Op(GraphicalOp::QuadraticCurve), Op(GraphicalOp::RasterPitch),
    Op(GraphicalOp::PackedBand), Op(GraphicalOp::PlanarBand), Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::BeginPolygonSet), Op(GraphicalOp::EndPolygonSet), Op(GraphicalOp::Pie),
    Op(GraphicalOp::Ellipse), Op(GraphicalOp::Arc), {engine::kOpCharSizeVariant, 0}, Op(GraphicalOp::TextAngle),
    Op(GraphicalOp::CharUpAngle), Op(GraphicalOp::CharOrientation), Op(GraphicalOp::LineVisibility),
    Op(GraphicalOp::LineStyle), Op(GraphicalOp::PageBackground), {0, 0},
};

// Fields of a record's data: little-endian, and 0 past the record's end.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> data) : data_(data) {}
  [[nodiscard]] uint8_t U8(size_t at) const { return at < data_.size() ? data_[at] : 0; }
  [[nodiscard]] int16_t I16(size_t at) const { return static_cast<int16_t>(U8(at) | U8(at + 1) << 8); }
  [[nodiscard]] uint16_t U16(size_t at) const { return static_cast<uint16_t>(I16(at)); }
  [[nodiscard]] Point16 P(size_t at) const { return {I16(at), I16(at + 2)}; }
  [[nodiscard]] Rgb Colour(size_t at) const { return {U8(at), U8(at + 1), U8(at + 2)}; }
  [[nodiscard]] size_t size() const { return data_.size(); }
  [[nodiscard]] std::span<const uint8_t> data() const { return data_; }

 private:
  std::span<const uint8_t> data_;
};

// --- Records ---

struct Record {
  int type = kEndOfDrawing;
  std::vector<uint8_t> data;
};

// One record. The end of the file where a length, a type or data is expected ends the
// drawing; a run passing the record's end is a damaged file.
Result ReadRecord(ImageHeader* h, uint8_t version, Record* out) {
  out->type = kEndOfDrawing;
  out->data.clear();
  core::Stream* stream = h->stream;
  int b = ReadByte(stream);
  if (b == kErrEndOfFile) return kOk;
  if (b < 0) return b;
  size_t length = static_cast<size_t>(b);
  if (b == 255) {
    const int lo = ReadByte(stream), hi = lo < 0 ? lo : ReadByte(stream);
    if (hi == kErrEndOfFile || lo == kErrEndOfFile) return kOk;
    if (lo < 0 || hi < 0) return lo < 0 ? lo : hi;
    length = static_cast<size_t>(lo | hi << 8);
    if (version == 1) {
      for (int i = 0; i < 2; ++i) {
        b = ReadByte(stream);
        if (b == kErrEndOfFile) return kOk;
        if (b < 0) return b;
      }
    }
  }
  const int type = ReadByte(stream);
  if (type == kErrEndOfFile) return kOk;
  if (type < 0) return type;
  std::vector<uint8_t>& data = out->data;
  data.reserve(std::min<size_t>(length, 4096));
  const bool plain = type >= kFirstPlainType && type <= kLastPlainType;
  while (data.size() < length) {
    b = ReadByte(stream);
    if (b == kErrEndOfFile) return kOk;
    if (b < 0) return b;
    if (plain || b != 0xFF) {
      data.push_back(static_cast<uint8_t>(b));
      continue;
    }
    const int count = ReadByte(stream), value = count < 0 ? count : ReadByte(stream);
    if (count == kErrEndOfFile || value == kErrEndOfFile) return kOk;
    if (count < 0 || value < 0) return count < 0 ? count : value;
    if (static_cast<size_t>(count) > length - data.size()) return kErrSourceFlavor;
    data.insert(data.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
  }
  out->type = type;
  return kOk;
}

// --- Groups ---

Result FinishGradientOutline(ReaderState& s, const Transform& t);

// The innermost group counts one member done; groups that are complete close, each a
// finished member of its parent. A compound path writes its end (or its gradient).
Result CloseGroupLevel(ReaderState& s) {
  while (!s.groups.empty()) {
    GroupNode& node = s.groups.back();
    if (node.remaining > 0) --node.remaining;
    if (node.remaining > 0) return kOk;
    const bool outerIsPath = s.groups.size() > 1 && s.groups[s.groups.size() - 2].kind == kGroupCompound;
    if (node.kind == kGroupCompound && !outerIsPath) {
      const Transform t = node.transform;
      const Result r = GradientPending(s) ? FinishGradientOutline(s, t)
                                          : WritePathItem(s, GraphicalOp::EndPolygonSet, {});
      if (r) return r;
    }
    s.groups.pop_back();
  }
  return kOk;
}

Result PushGroup(ReaderState& s, int kind, int32_t count, const Transform& t) {
  if (s.groups.size() >= kMaxGroupDepth) return kErrSourceFlavor;
  s.groups.push_back({kind, count, count, t});
  return kOk;
}

// --- Objects ---

struct Object {
  Fields f;
  int kind = 0;
  int lineStyle = 0;
  uint8_t fillByte = 0;
  Rgb fill{};
  Transform t;
  [[nodiscard]] bool Filled() const { return (fillByte & 0xF0) != 0; }
  [[nodiscard]] Point16 P(size_t at) const { return f.P(kL + at); }
  [[nodiscard]] int16_t I16(size_t at) const { return f.I16(kL + at); }
  [[nodiscard]] uint8_t U8(size_t at) const { return f.U8(kL + at); }
};

Point16 Transformed(const ReaderState& s, const Object& o, Point16 p) {
  TransformObjectPoint(&p, o.t);
  TransformGroupPoint(&p, s);
  return p;
}

int16_t FillStyleValue(uint8_t fillByte) {
  switch (fillByte) {
    case 0x00: return 1;
    case 0x80: return 2;
    case 0xC0: return 7;
    case 0xC1: return 6;
    case 0xC2: return 3;
    case 0xC3: return 4;
    case 0xC4: return 8;
    case 0xC5: return 5;
    default: return 0;
  }
}

bool AsksForGradient(uint8_t fillByte) { return (fillByte & 0xE0) == 0x40 && (fillByte & 0x0F) != 0; }

Result SetFillStyle(ReaderState& s, uint8_t fillByte) {
  if (InPath(s)) return kOk;
  if (Result r = PathWord(s, GraphicalOp::FillStyle, FillStyleValue(fillByte))) return r;
  s.gradientNumber = AsksForGradient(fillByte) && !s.kind17 ? (fillByte & 0x1F) : 0;
  return kOk;
}

Result FillColour(ReaderState& s, const Object& o) {
  if (InPath(s)) return kOk;
  if (o.lineStyle == 5) {
    if (Result r = PathColour(s, GraphicalOp::LineColor, o.fill)) return r;
  }
  return PathColour(s, GraphicalOp::FillColor, o.fill);
}

void SetUpGradient(ReaderState& s, const Object& o, bool withOutline) {
  s.firstColour = o.fill;
  s.secondColour = o.f.Colour(kSecondColour);
  s.outlineColour = o.f.Colour(20);
  s.outlineWanted = o.lineStyle != 5;
  if (withOutline) s.outline.clear();
}

// The collected outline filled with the pending gradient and drawn when wanted.
Result FinishGradientOutline(ReaderState& s, const Transform& t) {
  std::vector<Point16> outline;
  outline.swap(s.outline);
  if (Result r = ConvertGradientFill(s, outline, t)) return r;
  s.gradientNumber = 0;
  if (!s.outlineWanted || outline.empty()) return kOk;
  if (Result r = PathColour(s, GraphicalOp::LineColor, s.outlineColour)) return r;
  return WritePathItem(s, GraphicalOp::Polyline, PolyPayload(outline));
}

// 1/65536 turn of atan2(y, x), truncated.
int32_t TurnOf(int32_t y, int32_t x) { return static_cast<int32_t>(std::atan2(double(y), double(x)) * 65536 / kTurn); }

int16_t HalfLength(int32_t dx, int32_t dy) {
  return static_cast<int16_t>(engine::IntSqrt64(uint64_t(int64_t{dx} * dx + int64_t{dy} * dy)) / 2);
}

struct ArcFrame {
  ArcParams arc;
  Point16 centre;
};

// Arcs, pies and chords: corners at L+13 and L+17, start and end points at L+5 and L+9.
ArcFrame ArcOf(const ReaderState& s, const Object& o) {
  const Point16 rawA = o.P(13), rawB = o.P(17);
  const Point16 a = Transformed(s, o, rawA), b = Transformed(s, o, rawB);
  const Point16 d = Transformed(s, o, {rawA.x, rawB.y});
  ArcFrame frame;
  frame.centre = {static_cast<int16_t>(Midpoint(b.x, a.x)), static_cast<int16_t>(Midpoint(b.y, a.y))};
  frame.arc.rx = HalfLength(b.x - d.x, b.y - d.y);
  frame.arc.ry = HalfLength(a.x - d.x, a.y - d.y);
  frame.arc.rotation = static_cast<uint16_t>(TurnOf(b.y - d.y, d.x - b.x) + 0x8000);
  const int32_t cx = Midpoint(rawA.x, rawB.x), cy = Midpoint(rawA.y, rawB.y);
  const Point16 start = o.P(5), end = o.P(9);
  frame.arc.start = static_cast<uint16_t>(TurnOf(cy - start.y, start.x - cx));
  frame.arc.end = static_cast<uint16_t>(TurnOf(cy - end.y, end.x - cx));
  return frame;
}

Payload ArcPayload(const ArcParams& a) {
  Payload p;
  for (int32_t v : {int32_t{a.rotation}, int32_t{a.axis}, int32_t{a.start}, int32_t{a.end}, int32_t{a.rx},
                    int32_t{a.ry}}) {
    PutWord(p, v);
  }
  return p;
}

Result ConvertArc(ReaderState& s, const Object& o) {
  const ArcFrame frame = ArcOf(s, o);
  if (!s.joining) {
    if (Result r = PathPoint(s, GraphicalOp::MoveTo, frame.centre)) return r;
  }
  if (o.kind == 0) {
    if (InPath(s)) return FlattenPathArc(s, frame.arc, frame.centre);
    return WritePathItem(s, GraphicalOp::Arc, ArcPayload(frame.arc));
  }
  if (Result r = FillColour(s, o)) return r;
  if (Result r = SetFillStyle(s, o.fillByte)) return r;
  Point16 apex = frame.centre;
  if (o.kind == 13) {
    const double u = frame.arc.start * kTurn / 65536;
    apex = {vector::TruncFloatToShort(std::cos(u) * frame.arc.rx + frame.centre.x),
            vector::TruncFloatToShort(std::sin(u) * frame.arc.ry + frame.centre.y)};
  }
  if (GradientPending(s)) {
    SetUpGradient(s, o, false);
    const Result r = FillPieGradient(s, frame.arc, apex, frame.centre, o.t);
    s.gradientNumber = 0;
    return r;
  }
  Payload p = ArcPayload(frame.arc);
  PutPoint(p, apex);
  return WritePathItem(s, GraphicalOp::Pie, p);
}

void MarkLastMember(ReaderState& s) {
  if (!s.groups.empty() && s.groups.back().remaining == 1) s.lastMember = true;
}

Result ConvertPolyHeader(ReaderState& s, const Object& o) {
  if (o.kind == 8) {
    s.pendingKind = kPendingPolyline;
  } else {
    s.pendingKind = kPendingPolygon;
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
  }
  s.pendingCount = std::max<int32_t>(0, o.I16(7));
  Point16 c1 = o.f.P(6), c2 = o.f.P(10);
  TransformGroupPoint(&c1, s);
  TransformGroupPoint(&c2, s);
  s.pendingBox = {c1.x, c1.y, c2.x, c2.y};
  s.pendingTransform = o.t;
  MarkLastMember(s);
  if (InPath(s)) return kOk;
  if (GradientPending(s)) {
    SetUpGradient(s, o, true);
    return kOk;
  }
  return FillColour(s, o);
}

Result ConvertEllipse(ReaderState& s, const Object& o) {
  const Point16 a = Transformed(s, o, o.P(5)), b = Transformed(s, o, o.P(9));
  const Point16 d = Transformed(s, o, {o.P(5).x, o.I16(11)});
  const Point16 centre{static_cast<int16_t>(Midpoint(b.x, a.x)), static_cast<int16_t>(Midpoint(b.y, a.y))};
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, centre)) return r;
  ArcParams arc;
  arc.rx = HalfLength(b.x - d.x, b.y - d.y);
  arc.ry = HalfLength(a.x - d.x, a.y - d.y);
  arc.rotation = b == d ? 0 : static_cast<uint16_t>(TurnOf(b.y - d.y, d.x - b.x));
  if (Result r = FillColour(s, o)) return r;
  if (!o.Filled()) return WritePathItem(s, GraphicalOp::Arc, ArcPayload(arc));
  if (Result r = SetFillStyle(s, o.fillByte)) return r;
  if (GradientPending(s)) {
    SetUpGradient(s, o, false);
    const double u = arc.rotation * kTurn / 65536;
    const Point16 apex{vector::TruncFloatToShort(std::cos(u) * arc.rx + centre.x),
                       vector::TruncFloatToShort(std::sin(u) * arc.ry + centre.y)};
    const Result r = FillPieGradient(s, arc, apex, centre, o.t);
    s.gradientNumber = 0;
    return r;
  }
  Payload p;
  for (int32_t v : {int32_t{arc.rotation}, int32_t{arc.axis}, int32_t{arc.rx}, int32_t{arc.ry}}) PutWord(p, v);
  PutPoint(p, s.lastPoint);
  return WriteDirect(s, GraphicalOp::Ellipse, p);
}

uint16_t TextAngleOf(const Object& o) {
  return static_cast<uint16_t>(int32_t{o.t.rotation} * 65536 / 3600);
}

Result ConvertLine(ReaderState& s, const Object& o) {
  static constexpr int16_t kStyles[] = {0, 2, 3, 5, 6, 7};
  const int16_t style = o.lineStyle < 6 ? kStyles[o.lineStyle] : 0;
  if (style != s.lineStyle) {
    s.lineStyle = style;
    if (Result r = PathWord(s, GraphicalOp::LineStyle, style)) return r;
  }
  const Point16 from = Transformed(s, o, o.P(4)), to = Transformed(s, o, o.P(0));
  if (GradientPending(s)) {
    AppendOutline(s, from);
    AppendOutline(s, to);
    return kOk;
  }
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, from)) return r;
  return PathPoint(s, GraphicalOp::LineTo, to);
}

Result ConvertRectangle(ReaderState& s, const Object& o) {
  if (Result r = FillColour(s, o)) return r;
  GraphicalOp op = GraphicalOp::Polyline;
  if (o.Filled()) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    op = GradientPending(s) ? GraphicalOp::Polyline : GraphicalOp::Polygon;
  }
  const Point16 c5 = o.P(5), c9 = o.P(9);
  const Point16 corners[5] = {c9, {c5.x, c9.y}, c5, {c9.x, c5.y}, c9};
  std::vector<Point16> points;
  for (Point16 c : corners) points.push_back(Transformed(s, o, c));
  Point16 b1 = o.f.P(6), b2 = o.f.P(10);
  TransformGroupPoint(&b1, s);
  TransformGroupPoint(&b2, s);
  const Payload rectangle = PolyPayload(points, {b1.x, b1.y, b2.x, b2.y});
  if (!GradientPending(s)) return WritePathItem(s, op, rectangle);
  s.firstColour = o.fill;
  s.secondColour = o.f.Colour(kSecondColour);
  if (Result r = ConvertGradientFill(s, points, o.t)) return r;
  s.gradientNumber = 0;
  if (InPath(s) || s.colourSwitch || o.lineStyle == 5) return kOk;
  if (Result r = PathColour(s, GraphicalOp::LineColor, o.f.Colour(20))) return r;
  return WritePathItem(s, GraphicalOp::Polyline, rectangle);
}

Result ConvertOpenArc(ReaderState& s, const Object& o) {
  ArcFrame frame = ArcOf(s, o);
  frame.arc.rotation = static_cast<uint16_t>(-frame.arc.rotation);
  const uint16_t start = frame.arc.start;
  frame.arc.start = static_cast<uint16_t>(-frame.arc.end);
  frame.arc.end = static_cast<uint16_t>(-start);
  return FlattenArc(s, frame.arc, frame.centre);
}

Result ConvertThreePointCurve(ReaderState& s, const Object& o) {
  if (Result r = FillColour(s, o)) return r;
  const bool filledHere = o.Filled() && !InPath(s) && o.kind == 15;
  if (filledHere) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    if (GradientPending(s)) {
      SetUpGradient(s, o, true);
    } else if (Result r = PathWord(s, GraphicalOp::BeginPolygonSet, 0)) {
      return r;
    }
  }
  const Point16 start = Transformed(s, o, o.P(5)), middle = Transformed(s, o, o.P(9));
  const Point16 end = Transformed(s, o, o.P(13));
  const Point16 control{vector::ClampToShort(2 * middle.x - Midpoint(start.x, end.x)),
                        vector::ClampToShort(2 * middle.y - Midpoint(start.y, end.y))};
  if (GradientPending(s)) {
    FlattenQuadraticToOutline(s, start, control, end, 3);
  } else {
    if (s.joining) {
      if (Result r = PathPoint(s, GraphicalOp::LineTo, start)) return r;
    }
    Payload p;
    PutPoint(p, start);
    PutPoint(p, control);
    PutPoint(p, end);
    if (Result r = WritePathItem(s, GraphicalOp::QuadraticCurve, p)) return r;
  }
  if (!filledHere) return kOk;
  if (GradientPending(s)) return FinishGradientOutline(s, o.t);
  return WritePathItem(s, GraphicalOp::EndPolygonSet, {});
}

Result ConvertCurveHeader(ReaderState& s, const Object& o) {
  s.pendingSetOpen = false;
  bool openSet = false;
  if ((o.kind == 16 || o.kind == 24) && o.Filled() && !InPath(s)) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    openSet = !GradientPending(s);
  }
  s.pendingKind = o.kind;
  s.pendingCount = std::max<int32_t>(0, o.I16(7));
  s.pendingTransform = o.t;
  MarkLastMember(s);
  if (Result r = FillColour(s, o)) return r;
  if (GradientPending(s) && !InPath(s)) SetUpGradient(s, o, true);
  if (!openSet) return kOk;
  s.pendingSetOpen = true;
  return PathWord(s, GraphicalOp::BeginPolygonSet, 0);
}

Result ConvertPathGroup(ReaderState& s, const Object& o) {
  if (o.kind == 17) s.pendingCurveJoin = false;
  const int32_t count = int32_t{o.I16(9)} + 1;
  if (count <= 1) return kOk;
  if (Result r = FillColour(s, o)) return r;
  if (o.Filled() && !InPath(s) && o.kind == 17) {
    if (Result r = SetFillStyle(s, o.fillByte)) return r;
    if (Result r = PathWord(s, GraphicalOp::BeginPolygonSet, count)) return r;
  }
  return PushGroup(s, o.kind == 17 ? kGroupCompound : kGroupJoined, count, o.t);
}

Result ConvertBitmap(ReaderState& s, const Object& o) {
  if (InPath(s)) return kOk;
  s.bitmapPending = false;
  s.palettePending = false;
  const int32_t x1 = o.f.I16(6), y1 = o.f.I16(8), x2 = o.f.I16(10), y2 = o.f.I16(12);
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, {static_cast<int16_t>(x2), static_cast<int16_t>(y2)})) return r;
  s.bitmapBits = o.I16(10);
  s.bitmapRowBytes = o.I16(12);
  s.bitmapPlanes = o.I16(14);
  s.bitmapHeight = o.I16(16);
  s.bitmapWidth = o.I16(18);
  // A bitmap without pixels or without a rectangle has nothing to scale.
  if (s.bitmapWidth <= 0 || s.bitmapHeight <= 0 || x2 == x1 || y2 == y1) return kOk;
  const auto pitch = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(std::abs(v), 0xFFFF)); };
  Payload p;
  PutWord(p, pitch(int64_t{x2 - x1} * s.h->pitchX / s.bitmapWidth));
  PutWord(p, pitch(int64_t{y2 - y1} * s.h->pitchY / s.bitmapHeight));
  if (Result r = WritePathItem(s, GraphicalOp::RasterPitch, p)) return r;
  s.bitmapX1 = x1 * s.bitmapWidth / (x2 - x1);
  s.bitmapY1 = y1 * s.bitmapHeight / (y2 - y1);
  s.bitmapX2 = x2;
  s.bitmapY2 = y2;
  s.bitmapPending = true;
  s.bitmapEnded = false;
  if (s.bitmapBits > 8) return kOk;
  const int b = s.bitmapPlanes == 1 ? s.bitmapBits : s.bitmapPlanes;
  if (b < 1 || b > 8) return kOk;
  const size_t entries = size_t{1} << b;
  Payload palette(3 * entries, 0);
  uint16_t transparency = 0;
  if (entries == 2) {
    palette[0] = o.fill.red;
    palette[1] = o.fill.green;
    palette[2] = o.fill.blue;
    transparency = engine::kIndexTransparent;
  }
  const int64_t at = core::OpFileWriteItem(s.h->opFile, engine::MakeOpWord(GraphicalOp::Palette), palette.data(),
                                           palette.size());
  if (at < 0) return core::OpFileGetError(s.h->opFile) ? core::OpFileGetError(s.h->opFile) : kErrInsufficientMemory;
  s.palettePosition = static_cast<uint32_t>(at);
  s.palettePending = true;
  Payload mark;
  PutWord(mark, 1);
  PutWord(mark, transparency);
  return WriteDirect(s, GraphicalOp::IndexTransparency, mark);
}

Result ConvertObjectKind(ReaderState& s, Object& o) {
  switch (o.kind) {
    case 0:
    case 9:
    case 13:
      return ConvertArc(s, o);
    case 1:
    case 8:
      return ConvertPolyHeader(s, o);
    case 2:
    case 27: {
      const int32_t count = o.kind == 2 ? int32_t{o.I16(4)} + 1 : 3;
      return count > 1 ? PushGroup(s, kGroupPlain, count, o.t) : kOk;
    }
    case 3:
      return ConvertEllipse(s, o);
    case 5:
      s.textKind = 5;
      s.textPosition = Transformed(s, o, {o.I16(11), o.I16(13)});
      s.textAngle = TextAngleOf(o);
      s.fontId = o.U8(2);
      s.textLength = o.I16(3);
      s.textHeight = o.I16(5);
      s.textWidth = o.I16(7);
      s.textAlignment = o.U8(17);
      return kOk;
    case 25:
      s.textKind = 25;
      s.textPosition = Transformed(s, o, {o.I16(4), o.I16(6)});
      s.textAngle = TextAngleOf(o);
      return kOk;
    case 6:
      return ConvertLine(s, o);
    case 10:
    case 11:
      return ConvertRectangle(s, o);
    case 14:
      return ConvertOpenArc(s, o);
    case 15:
    case 18:
      return ConvertThreePointCurve(s, o);
    case 16:
    case 19:
    case 23:
    case 24:
      return ConvertCurveHeader(s, o);
    case 17:
    case 20:
      return ConvertPathGroup(s, o);
    case 22:
      return ConvertBitmap(s, o);
    default:
      return kOk;
  }
}

Result ConvertObject(ReaderState& s, std::span<const uint8_t> data) {
  Object o{Fields(data), 0, 0, 0, {}, {}};
  o.kind = o.f.U8(0);
  o.lineStyle = o.f.U8(1) & 0x0F;
  o.fillByte = o.U8(0);
  o.fill = o.f.Colour(kL + 1);
  const int16_t visibility = o.lineStyle == 5 ? engine::kLinesInvisible : engine::kLinesVisible;
  if (visibility != s.lineVisibility) {
    s.lineVisibility = visibility;
    if (Result r = PathWord(s, GraphicalOp::LineVisibility, visibility)) return r;
  }
  const int16_t width = o.f.I16(kLineWidth);
  if (width != s.lineWidth) {
    s.lineWidth = width;
    if (Result r = PathWord(s, GraphicalOp::LineWidth, width)) return r;
  }
  if (!InPath(s) && !s.colourSwitch) {
    if (Result r = PathColour(s, GraphicalOp::LineColor, o.f.Colour(20))) return r;
  }
  s.lastMember = false;
  const Point16 c1 = o.f.P(6), c2 = o.f.P(10);
  for (Point16 c : {c1, c2}) {
    s.minX = std::min(s.minX, c.x);
    s.minY = std::min(s.minY, c.y);
    s.maxX = std::max(s.maxX, c.x);
    s.maxY = std::max(s.maxY, c.y);
  }
  o.t.position = o.f.P(2);
  o.t.w = c2.x - c1.x;
  o.t.h = c2.y - c1.y;
  o.t.s = o.t.w + o.f.I16(16);
  o.t.u = o.t.h + o.f.I16(18);
  if (data.size() >= kOffsetRecordBytes) o.t.offset = o.f.P(kOffset);
  o.t.rotation = o.f.I16(14);
  s.kind17 = o.kind == 17;
  if (Result r = ConvertObjectKind(s, o)) return r;
  if (s.lastMember) return kOk;
  return CloseGroupLevel(s);
}

// --- Points, text and bitmap records ---

Result ConvertPoints(ReaderState& s, const Fields& f) {
  const int kind = s.pendingKind;
  const size_t n = std::min<size_t>(static_cast<size_t>(s.pendingCount), f.size() / 4);
  std::vector<Point16> points(n);
  for (size_t i = 0; i < n; ++i) {
    points[i] = f.P(4 * i);
    TransformObjectPoint(&points[i], s.pendingTransform);
    TransformGroupPoint(&points[i], s);
  }
  const bool finishHere = GradientPending(s) && !InPath(s);
  Result r = kOk;
  if (kind == kPendingPolygon || kind == kPendingPolyline) {
    if (GradientPending(s)) {
      for (Point16 p : points) AppendOutline(s, p);
      if (finishHere) r = FinishGradientOutline(s, s.pendingTransform);
    } else {
      const GraphicalOp op = kind == kPendingPolygon ? GraphicalOp::Polygon : GraphicalOp::Polyline;
      if (InPath(s) && kind == kPendingPolyline && !points.empty() &&
          s.groups.back().remaining < s.groups.back().count - 2) {
        r = PathPoint(s, GraphicalOp::LineTo, points.front());
      }
      if (!r) r = WritePathItem(s, op, PolyPayload(points, s.pendingBox));
    }
  } else if (kind == 16 || kind == 19) {
    r = ConvertSmoothCurve(s, points);
    if (!r && finishHere) r = FinishGradientOutline(s, s.pendingTransform);
    s.pendingMove = s.nested && s.lastMember;
  } else if (kind == 23 || kind == 24) {
    for (size_t i = 1; !r && i + 2 < n; i += 3) {
      if (GradientPending(s)) {
        FlattenCubicToOutline(s, points[i - 1], points[i], points[i + 1], points[i + 2], 3);
        continue;
      }
      Payload p;
      for (size_t k = i - 1; k <= i + 2; ++k) PutPoint(p, points[k]);
      r = WritePathItem(s, GraphicalOp::CubicCurve, p);
    }
    if (!r && finishHere) r = FinishGradientOutline(s, s.pendingTransform);
  }
  if (!r && s.pendingSetOpen && !InPath(s)) r = WritePathItem(s, GraphicalOp::EndPolygonSet, {});
  if (r) return r;
  s.pendingSetOpen = false;
  s.pendingKind = 0;
  if (!s.lastMember) return kOk;
  s.lastMember = false;
  return CloseGroupLevel(s);
}

uint8_t HorizontalCode(uint8_t alignment) {
  switch (alignment & 3) {
    case 1: return engine::kAlignCentre;
    case 2: return engine::kAlignRight;
    default: return engine::kAlignLeft;
  }
}

uint8_t VerticalCode(uint8_t alignment) {
  switch (alignment & 0x0C) {
    case 4: return engine::kAlignCellCentre;
    case 8: return engine::kAlignBaseline;
    default: return engine::kAlignCellTop;
  }
}

Result WriteTextAlign(ReaderState& s, uint8_t horizontal, uint8_t vertical) {
  return WritePathItem(s, GraphicalOp::TextAlign, Payload{horizontal, vertical, 0, 0, 0, 0});
}

// length + 1 bytes: the characters the record holds, zero after them.
Payload TextPayload(std::span<const uint8_t> chars, size_t length) {
  Payload p(length + 1, 0);
  std::copy_n(chars.begin(), std::min(length, chars.size()), p.begin());
  return p;
}

Result ConvertText(ReaderState& s, const Fields& f) {
  if (s.textKind != 5) return kOk;
  s.textKind = 0;
  if (Result r = PathWord(s, GraphicalOp::SelectFont, s.fontId)) return r;
  if (Result r = PathWord(s, GraphicalOp::TextAngle, s.textAngle)) return r;
  const size_t length = s.textLength > 0 ? static_cast<size_t>(s.textLength) : 1;
  if (Result r = PathPoint(s, GraphicalOp::CharSize, {s.textWidth, s.textHeight})) return r;
  if (Result r = WriteTextAlign(s, HorizontalCode(s.textAlignment), VerticalCode(s.textAlignment))) return r;
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, s.textPosition)) return r;
  return WritePathItem(s, GraphicalOp::Text, TextPayload(f.data(), length));
}

Result ConvertTextLine(ReaderState& s, const Fields& f) {
  if (f.U8(0) != 4) return kOk;
  const int16_t dx = f.I16(3), dy = f.I16(5), width = f.I16(7), height = f.I16(9), count = f.I16(15);
  if (Result r = PathWord(s, GraphicalOp::TextAngle, s.textAngle)) return r;
  if (count > 0) {
    if (Result r = PathPoint(s, GraphicalOp::CharSize, {static_cast<int16_t>(width / count), height})) return r;
  }
  if (Result r = WriteTextAlign(s, engine::kAlignLeft, VerticalCode(s.lineAlignment))) return r;
  const Point16 at{vector::ClampToShort(s.textPosition.x + dx), vector::ClampToShort(s.textPosition.y + dy)};
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, at)) return r;
  s.textPosition.y = vector::ClampToShort(int32_t{s.textPosition.y} + dy + height);
  if (count <= 0) return kOk;
  const auto chars = f.size() > 17 ? f.data().subspan(17) : std::span<const uint8_t>{};
  return WritePathItem(s, GraphicalOp::Text,
                       TextPayload(chars, std::min(static_cast<size_t>(count), chars.size())));
}

Result ConvertFont(ReaderState& s, const Fields& f) {
  char name[engine::kFontNameMaxChars + 1] = {};
  for (size_t i = 0; i < engine::kFontNameMaxChars && 19 + i < f.size() && f.U8(19 + i) != 0; ++i) {
    name[i] = static_cast<char>(f.U8(19 + i));
  }
  return engine::AppendFontEntry(s.h, static_cast<int8_t>(f.U8(0)), name);
}

// One band item of the record's rows `first` to `first + rows`, the record starting at
// the bitmap's row `recordRow`: packed rows, or the planes one after
// another. Rows of the record are `inRow` bytes apart (a row's planes follow each other);
// rows of the item take the band layout's row size, cut or padded.
Result WriteBitmapBand(ReaderState& s, std::span<const uint8_t> pixels, uint16_t recordRow, uint16_t first,
                       uint16_t rows, size_t inRow) {
  const auto width = static_cast<uint16_t>(s.bitmapWidth);
  const auto x0 = static_cast<int16_t>(s.bitmapX1);
  const auto firstRow = static_cast<int16_t>(recordRow + first + s.bitmapY1);
  Payload band(raster::kBandHeaderBytes, 0);
  GraphicalOp op = GraphicalOp::PackedBand;
  if (s.bitmapPlanes <= 1) {
    const auto bits = static_cast<uint8_t>(s.bitmapBits);
    const size_t outRow = raster::PackedRowBytes(width, bits);
    band.resize(raster::kBandHeaderBytes + outRow * rows, 0);
    if (raster::WritePackedBandHeader({x0, firstRow, width, rows, bits}, band) != kOk) return kErrSourceFlavor;
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t* in = pixels.data() + (first + r) * inRow;
      uint8_t* out = band.data() + raster::kBandHeaderBytes + r * outRow;
      if (bits == 24) {
        // Stored blue, green, red; the band holds red, green, blue and a pad byte.
        for (size_t i = 0; i < width; ++i) {
          out[4 * i] = in[3 * i + 2];
          out[4 * i + 1] = in[3 * i + 1];
          out[4 * i + 2] = in[3 * i];
        }
      } else {
        std::copy_n(in, std::min(inRow, outRow), out);
      }
    }
  } else {
    op = GraphicalOp::PlanarBand;
    const auto planes = static_cast<size_t>(s.bitmapPlanes);
    const size_t planeRow = inRow / planes, outRow = raster::PlanarRowBytes(width);
    const size_t planeBytes = outRow * rows;
    band.resize(raster::kBandHeaderBytes + planeBytes * planes, 0);
    if (raster::WritePlanarBandHeader({x0, firstRow, width, rows, static_cast<uint16_t>(planes),
                                       static_cast<uint16_t>(planeBytes)},
                                      band) != kOk) {
      return kErrSourceFlavor;
    }
    for (size_t r = 0; r < rows; ++r) {
      for (size_t p = 0; p < planes; ++p) {
        std::copy_n(pixels.data() + (first + r) * inRow + p * planeRow, std::min(planeRow, outRow),
                    band.data() + raster::kBandHeaderBytes + p * planeBytes + r * outRow);
      }
    }
  }
  return WritePathItem(s, op, band);
}

Result ConvertBitmapRows(ReaderState& s, const Fields& f) {
  if (!s.bitmapPending || f.size() < 8) return kOk;
  s.h->flags |= engine::kHeaderVectorWithBands;
  const uint16_t firstRow = f.U16(2), rows = f.U16(6);
  const auto pixels = f.data().subspan(8);
  const auto width = static_cast<uint16_t>(s.bitmapWidth);
  const size_t planes = s.bitmapPlanes <= 1 ? 1 : static_cast<size_t>(s.bitmapPlanes);
  // A record's rows are its row bytes per plane apart, 24-bit rows at least three bytes
  // a pixel.
  size_t inRow = planes * static_cast<size_t>(std::max<int16_t>(s.bitmapRowBytes, 0));
  if (planes == 1 && s.bitmapBits == 24) inRow = std::max(inRow, size_t{3} * width);
  if (rows == 0 || inRow == 0) return kOk;
  // A record that does not hold the rows it announces is a damaged file.
  if (pixels.size() / inRow < rows) return kErrSourceFlavor;
  uint16_t most = 0;
  const Result fits = planes == 1 ? raster::MaxPackedBandRows(width, static_cast<uint8_t>(s.bitmapBits),
                                                              engine::kMaxPayloadBytes, &most)
                                  : raster::MaxPlanarBandRows(width, static_cast<uint16_t>(planes),
                                                              engine::kMaxPayloadBytes, &most);
  if (fits != kOk || planes > 32) return kErrSourceFlavor;
  for (uint16_t done = 0; done < rows;) {
    const auto chunk = static_cast<uint16_t>(std::min<int>(most, rows - done));
    if (Result r = WriteBitmapBand(s, pixels, firstRow, done, chunk, inRow)) return r;
    done = static_cast<uint16_t>(done + chunk);
  }
  if (s.bitmapEnded || int32_t{firstRow} + rows < s.bitmapHeight) return kOk;
  s.bitmapEnded = true;
  Payload mark;
  PutWord(mark, 0);
  PutWord(mark, 0);
  return WriteDirect(s, GraphicalOp::IndexTransparency, mark);
}

// The bitmap's palette over the placeholder its object wrote.
Result ConvertBitmapPalette(ReaderState& s, const Fields& f) {
  if (!s.palettePending) return kOk;
  s.palettePending = false;
  const int b = s.bitmapPlanes == 1 ? s.bitmapBits : s.bitmapPlanes;
  const size_t entries = size_t{1} << b;
  Payload palette(3 * entries);
  for (size_t i = 0; i < entries; ++i) {
    for (size_t c = 0; c < 3; ++c) palette[3 * i + c] = f.U8(4 * i + c);
  }
  uint16_t index = 0, value = 0;
  if (entries == 2) {
    const bool black = std::all_of(palette.begin(), palette.end(), [](uint8_t v) { return v == 0; });
    index = black ? 0 : 1;
    value = engine::kIndexTransparent;
    if (black) s.substituteColour = {palette[3], palette[4], palette[5]};
  }
  core::OpFile* op = s.h->opFile;
  const uint32_t end = op->position;
  const uint16_t wasWrite = op->lastWasWrite;
  // Over the placeholder, and back to the end without an end item in between.
  op->lastWasWrite = 0;
  Result r = core::OpFileSeek(op, s.palettePosition);
  if (!r) r = WriteDirect(s, GraphicalOp::Palette, palette);
  Payload mark;
  PutWord(mark, index);
  PutWord(mark, value);
  if (!r) r = WriteDirect(s, GraphicalOp::IndexTransparency, mark);
  op->lastWasWrite = 0;
  const Result back = core::OpFileSeek(op, end);
  op->lastWasWrite = wasWrite;
  return r ? r : back;
}

void ComputeJoinFlags(ReaderState& s) {
  const auto paths = std::count_if(s.groups.begin(), s.groups.end(),
                                   [](const GroupNode& n) { return n.kind == kGroupCompound; });
  const bool after = !s.groups.empty() && s.groups.back().remaining < s.groups.back().count - 1;
  const bool j = s.previousWasJoinedPath;
  s.nested = paths > 1;
  s.joining = (paths > 0 && after) || j;
  s.curveJoining = (paths > 0 && after && !s.lastMember) || j;
}

Result HandleRecord(ReaderState& s, const Record& record) {
  const Fields f(record.data);
  switch (record.type) {
    case kPageColour: {
      const Rgb page = f.Colour(0);
      if (Result r = WriteDirect(s, GraphicalOp::PageBackground, Payload{page.red, page.green, page.blue})) return r;
      return PathColour(s, GraphicalOp::LineColor,
                        {static_cast<uint8_t>(255 - page.red), static_cast<uint8_t>(255 - page.green),
                         static_cast<uint8_t>(255 - page.blue)});
    }
    case kPoints:
      return ConvertPoints(s, f);
    case kObject:
      return ConvertObject(s, record.data);
    case kTextString:
      return ConvertText(s, f);
    case kColour:
      if (!s.colourSwitch) return kOk;
      s.substituteColour = f.Colour(0);
      return PathColour(s, GraphicalOp::LineColor, s.substituteColour);
    case kColourSwitch:
      s.colourSwitch = f.U8(0) != 0;
      return kOk;
    case kFont:
      return ConvertFont(s, f);
    case kGradient: {
      GradientDef& def = s.gradients[f.U8(0) & 0x1F];
      // The first definition of a number is the one found.
      if (def.defined || f.U8(0) > 0x1F) return kOk;
      def = {true, f.U8(0), f.U8(1), f.U8(2), f.U8(3), f.I16(4)};
      return kOk;
    }
    case kFontSelect:
      s.lineAlignment = f.U8(1);
      return PathWord(s, GraphicalOp::SelectFont, static_cast<int8_t>(f.U8(6)));
    case kBitmapRows:
      return ConvertBitmapRows(s, f);
    case kTextLine:
      return ConvertTextLine(s, f);
    case kBitmapPalette:
      return ConvertBitmapPalette(s, f);
    default:
      return kOk;
  }
}

Result WalkRecords(ReaderState& s) {
  s.colourSwitch = false;
  s.lastMember = false;
  s.palettePending = false;
  s.lineVisibility = 0;
  s.lineStyle = 0;
  if (Result r = PathWord(s, GraphicalOp::TextAngle, 0)) return r;
  if (Result r = PathWord(s, GraphicalOp::SelectFont, 1)) return r;
  if (Result r = PathWord(s, GraphicalOp::FillStyle, 0)) return r;
  if (Result r = PathColour(s, GraphicalOp::BackgroundColor, {255, 255, 255})) return r;
  Record record;
  for (;;) {
    if (Aborted(s.h)) return kErrUserAbort;
    ComputeJoinFlags(s);
    if (Result r = ReadRecord(s.h, s.version, &record)) return r;
    if (record.type == kEndOfDrawing) return kOk;
    if (Result r = HandleRecord(s, record)) return r;
    s.previousWasJoinedPath = record.type == kObject && !record.data.empty() && record.data[0] == 20;
  }
}

void FreeReaderBlocks(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  (void)core::MemFreeAndClear(&h->palette);
  (void)core::MemFreeAndClear(&h->declaredOps);
}

Result Open(ImageHeader* h, ReaderState& s) {
  Record record;
  if (Result r = ReadRecord(h, 0, &record)) return r;
  if (record.type != kFileHeader) return kErrSourceFlavor;
  s.version = record.data.empty() ? 0 : record.data[0];
  if (Result r = ReadRecord(h, s.version, &record)) return r;
  if (record.type != 3) return kErrSourceFlavor;

  std::memcpy(h->tag, "DRW", 4);
  if (Result r = InstallDeclaredOps(h, kReaderOps)) return r;
  h->flags |= engine::kHeaderVector | engine::kHeaderYDown;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  if (!InstallDefaultPalette(h)) return kErrOutOfMemory;
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  if (Result r = engine::AppendFontEntry(h, -1, kDefaultFontName)) return r;
  const int32_t steps = core::GetTagInt(h->tags, kDrwGradientStepsOption);
  s.gradientSteps = steps > 0 ? steps : 20;

  if (Result r = WalkRecords(s)) return r;

  if (s.minX > s.maxX || s.minY > s.maxY) {
    // Nothing drawn: one inch.
    h->originX = 0;
    h->originY = 0;
    h->width = kEmptyFrame;
    h->height = kEmptyFrame;
  } else {
    h->originX = vector::ClampToShort(int32_t{s.minX} - kFrameMargin);
    h->originY = vector::ClampToShort(int32_t{s.minY} - kFrameMargin);
    h->width = std::min<int32_t>(int32_t{s.maxX} + kFrameMargin - h->originX, 0xFFFF);
    h->height = std::min<int32_t>(int32_t{s.maxY} + kFrameMargin - h->originY, 0xFFFF);
  }
  (void)core::MemFreeAndClear(&h->palette);
  if (!InstallDefaultPalette(h)) return kErrOutOfMemory;
  return WritePathItem(s, GraphicalOp::Palette, Payload(std::begin(kDefaultPalette), std::end(kDefaultPalette)));
}

}  // namespace
}  // namespace drw

namespace {

Result OpenDrwReader(engine::ImageHeader* h, engine::ImageHeader*, engine::FilterDriver*) {
  return StartReader<drw::ReaderState>(h, [h](drw::ReaderState& s) {
    s.h = h;
    const Result r = drw::Open(h, s);
    if (r == kOk) h->done = 1;
    return r;
  });
}

Result FinishDrwReader(engine::ImageHeader* h) {
  h->done = 1;
  auto* s = static_cast<drw::ReaderState*>(h->filterState);
  return s ? s->failure : kOk;
}

Result CloseDrwReader(engine::ImageHeader* h) {
  drw::FreeReaderBlocks(h);
  FreeFilterState(static_cast<drw::ReaderState*>(h->filterState));
  h->filterState = nullptr;
  return kOk;
}

}  // namespace

engine::FilterDriver drwReaderDriver = {OpenDrwReader, FinishDrwReader, CloseDrwReader, ""};

}  // namespace krpls::formats
