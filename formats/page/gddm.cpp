#include "formats/page/gddm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr uint8_t kIntroducer = 0xD3;
constexpr uint16_t kGraphicsData = 0xEEBB;
constexpr uint16_t kDataDescriptor = 0xA6BB;
constexpr size_t kIntroducerBytes = 8;
constexpr uint16_t kPitch = 846;
constexpr size_t kMaxPolyPoints = 500;
constexpr size_t kMaxRelativeSteps = 499;
constexpr int kMaxReturns = 20;
constexpr int kPollEvery = 256;
// Orders replayed through segment calls, and orders inspected by area look-aheads:
// segments that call each other multiply, so their work is bounded.
constexpr uint32_t kMaxReplayedOrders = 1u << 20;
constexpr uint16_t kTextAlignFlavour = 0x1705;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

constexpr engine::DeclaredOp kDeclaredOps[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),        Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text),           Op(GraphicalOp::TextAlign, kTextAlignFlavour),
    Op(GraphicalOp::SelectFont),     Op(GraphicalOp::CharSize),
    Op(GraphicalOp::LineWidth),      Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::Arc),            Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::Nop),            Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::CharOrientation, engine::kTextAngleAny),
    Op(GraphicalOp::LineStyle),      Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillPattern),    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::LineVisibility), Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::BackgroundMode), Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),  Op(GraphicalOp::Marker),
    Op(GraphicalOp::MarkerSize),     Op(GraphicalOp::PackedBand),
    {0, 0},
};

// The GOCA colour table: file colours are its indices (8 black, 17 white).
uint8_t kPalette[96] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
    0xFF, 0xA0, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0xAA, 0xAA, 0xAA, 0x00,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0xFF, 0xFF, 0xFF,
};
constexpr uint16_t kBlack = 8;
constexpr uint16_t kWhite = 17;

constexpr const char* kFontNames[] = {"Default", "Don't Care", "Roman", "Swiss",
                                      "Modern",  "Script",     "Decorative"};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Parser {
  ImageHeader* h = nullptr;
  core::Stream* st = nullptr;
  Result error = kOk;  // an item that could not be written ends the parse
  core::StreamOffset fieldEnd = 0;  // position after the field's last byte
  // The current order.
  uint8_t code = 0;
  std::vector<uint8_t> data;
  size_t offset = 0;  // where the points start
  bool implied = false;
  core::StreamOffset orderStart = 0;
  // Coordinates: 16-bit big-endian until a descriptor says otherwise.
  size_t size = 2;
  bool leastFirst = false;
  int32_t windowWidth = 0;
  // Arc parameters.
  double radiusX = 1, radiusY = 1, rotation = 0;
  bool counterClockwise = true;
  Point current;
  // Areas.
  bool inArea = false;
  int contours = 0;
  Point contourStart;
  uint8_t areaVisibility = 0;
  // Attributes: the values in force and the last written.
  int charColor = -1, lineColor = -1, markerColor = -1, fillColor = -1, backColor = -1;
  int lineWritten = -1, fillWritten = -1, backWritten = -1;
  int charAngle = -1, charDirection = -1, markerCell = -1;
  int charWidth = -1, charHeight = -1;
  uint16_t markerSymbol = 1;
  int fillStyleWritten = -1;
  uint8_t lineVisibility = 0;
  uint16_t fillStyle = 1;
  // Segments and calls.
  // Where a segment's orders start and where the field holding them ends.
  struct Place {
    core::StreamOffset at = 0;
    core::StreamOffset fieldEnd = 0;
  };
  std::unordered_map<uint32_t, Place> segments;  // the first of each name
  std::array<Place, kMaxReturns> returns{};
  int returnCount = 0;
  bool pendingCall = false;
  uint32_t replayed = 0;
  int orders = 0;
  // Three-point arcs: -1 no limit.
  int32_t arcLimit = -1;
  int32_t arcsSeen = 0;
  // The image being received.
  bool inImage = false;
  Point imageAt;
  uint16_t imageWidth = 0, imageRows = 0, imageRow = 0;
};

// --- Bytes ---

uint32_t Big(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

int32_t CoordAt(const Parser& p, size_t at) {
  const uint8_t* b = p.data.data() + at;
  if (p.size == 4) return static_cast<int32_t>(Big(b, 4));
  const auto v = p.leastFirst ? static_cast<uint16_t>(b[0] | b[1] << 8) : static_cast<uint16_t>(b[0] << 8 | b[1]);
  return static_cast<int16_t>(v);
}

size_t PairBytes(const Parser& p) { return 2 * p.size; }

size_t PointCount(const Parser& p) {
  const size_t n = p.data.size() > p.offset ? (p.data.size() - p.offset) / PairBytes(p) : 0;
  return n + (p.implied ? 1 : 0);
}

Point PointAt(const Parser& p, size_t k) {
  if (p.implied) {
    if (k == 0) return p.current;
    --k;
  }
  const size_t at = p.offset + k * PairBytes(p);
  return {CoordAt(p, at), CoordAt(p, at + p.size)};
}

// Where the data after the order's first point starts (its own first point, or none when
// the current position stands for it).
size_t AfterFirstPoint(const Parser& p) { return p.offset + (p.implied ? 0 : PairBytes(p)); }

// --- Items ---

void Write(Parser& p, GraphicalOp op, const engine::Payload& payload) {
  if (p.error) return;
  p.error = WriteOpItem(p.h, op, payload.data(), payload.size());
}

engine::FormatPoint F(Point pt) {
  return {double(static_cast<int16_t>(pt.x)), double(static_cast<int16_t>(pt.y))};
}

void WritePoint(Parser& p, GraphicalOp op, Point pt) {
  if (!p.error) p.error = WritePointItem(p.h, op, static_cast<int16_t>(pt.x), static_cast<int16_t>(pt.y));
}

void WriteWord(Parser& p, GraphicalOp op, uint16_t value) {
  if (!p.error) p.error = WriteWordItem(p.h, op, value);
}

void WriteEmpty(Parser& p, GraphicalOp op) {
  engine::Payload payload;
  if (engine::BuildEmpty(op, &payload) == kOk) Write(p, op, payload);
}

void WritePoly(Parser& p, GraphicalOp op, const std::vector<Point>& points) {
  std::vector<engine::FormatPoint> f;
  f.reserve(points.size());
  for (const Point& pt : points) f.push_back(F(pt));
  engine::Payload payload;
  if (engine::BuildPoly(op, engine::kFormatI16, f, &payload) == kOk) Write(p, op, payload);
}

void EmitMove(Parser& p, Point pt) {
  if (p.inArea && pt == p.current) return;
  WritePoint(p, GraphicalOp::MoveTo, pt);
  p.current = pt;
}

// A value's item, written only when it changes what was written last.
void Update(Parser& p, int* written, int value, GraphicalOp op) {
  if (*written == value) return;
  *written = value;
  WriteWord(p, op, static_cast<uint16_t>(value));
}

void SetLineColor(Parser& p, int c) {
  p.lineColor = c;
  Update(p, &p.lineWritten, c, GraphicalOp::PenColorIndex);
}

void SetFillColor(Parser& p, int c) {
  p.fillColor = c;
  Update(p, &p.fillWritten, c, GraphicalOp::FillColorIndex);
}

void SetBackColor(Parser& p, int c) {
  p.backColor = c;
  Update(p, &p.backWritten, c, GraphicalOp::BackgroundColorIndex);
}

void SetAllColors(Parser& p, int c) {
  p.charColor = c;
  SetLineColor(p, c);
  p.markerColor = c;
  SetFillColor(p, c);
}

void SetLineVisibility(Parser& p, uint8_t v) {
  if (p.lineVisibility == v) return;
  p.lineVisibility = v;
  WriteWord(p, GraphicalOp::LineVisibility, v);
}

// --- Attribute orders ---

void SetLineType(Parser& p, uint8_t t) {
  static constexpr uint16_t kStyles[] = {0, 3, 2, 5, 4, 1, 6, 0};
  if (t == 8) {
    SetLineVisibility(p, 255);
    return;
  }
  SetLineVisibility(p, 0);
  if (t < 8) WriteWord(p, GraphicalOp::LineStyle, kStyles[t]);
}

void SetPattern(Parser& p, uint8_t symbol) {
  uint16_t style = 0;
  if (symbol >= 1 && symbol <= 4) style = 5;
  else if (symbol >= 5 && symbol <= 8) style = 2;
  else if (symbol == 9) style = 6;
  else if (symbol == 10) style = 7;
  else if (symbol == 11 || symbol == 12) style = 3;
  else if (symbol == 13 || symbol == 14) style = 4;
  else if (symbol == 15 || symbol == 64) style = 1;
  p.fillStyle = style;
  Update(p, &p.fillStyleWritten, style, GraphicalOp::FillStyle);
}

void SetMarkerSymbol(Parser& p, uint8_t s) {
  static constexpr uint16_t kSymbols[] = {5, 5, 2, 6, 4, 3, 3, 6, 4, 1, 7};
  p.markerSymbol = s < std::size(kSymbols) ? kSymbols[s] : 1;
}

void SetCharCell(Parser& p) {
  if (PointCount(p) < 1) return;
  Point cell = PointAt(p, 0);
  const size_t fractions = p.offset + PairBytes(p);
  if (p.data.size() >= fractions + PairBytes(p)) {
    if (static_cast<uint32_t>(CoordAt(p, fractions)) % 0x10000 >= 0x8000) ++cell.x;
    if (static_cast<uint32_t>(CoordAt(p, fractions + p.size)) % 0x10000 >= 0x8000) ++cell.y;
  }
  const auto w = static_cast<int16_t>(cell.x), hgt = static_cast<int16_t>(cell.y);
  if (w == p.charWidth && hgt == p.charHeight) return;
  p.charWidth = w;
  p.charHeight = hgt;
  WritePoint(p, GraphicalOp::CharSize, {w, hgt});
}

void SetCharAngle(Parser& p) {
  if (PointCount(p) < 1) return;
  const Point v = PointAt(p, 0);
  const double length = std::hypot(double(v.x), double(v.y));
  if (length == 0) return;  // no direction: the last angle stays
  const double angle = std::asin(double(v.y) / length) * 65536.0 / (2 * M_PI);
  Update(p, &p.charAngle, static_cast<uint16_t>(static_cast<int32_t>(angle)), GraphicalOp::TextAngle);
}

void SetCharDirection(Parser& p, uint8_t d) {
  int value = -1;
  if (d <= 1) value = 0;
  else if (d == 2) value = 0xC000;
  else if (d == 3) value = 0x8000;
  else if (d == 4) value = 0x4000;
  if (value >= 0) Update(p, &p.charDirection, value, GraphicalOp::CharOrientation);
}

void SetMarkerCell(Parser& p) {
  if (PointCount(p) < 1) return;
  Update(p, &p.markerCell, static_cast<uint16_t>(PointAt(p, 0).x), GraphicalOp::MarkerSize);
}

void SetArcParameters(Parser& p) {
  if (p.data.size() < 4 * p.size) return;
  const double P = CoordAt(p, 0), Q = CoordAt(p, p.size), R = CoordAt(p, 2 * p.size),
               S = CoordAt(p, 3 * p.size);
  p.radiusX = std::hypot(P, S);
  p.radiusY = std::hypot(R, Q);
  p.rotation = std::atan2(S, P);
  p.counterClockwise = P * Q - R * S > 0;
}

int ExtendedColor(uint16_t v) {
  if (v == 0 || v == 8 || v == 0xFF00 || v == 0xFF08) return kBlack;
  if (v == 7 || v == 0xFF07) return kWhite;
  return v & 0xFF;
}

int ExtendedBackground(uint16_t v) {
  if (v == 0xFF08) return 0;
  if (v == 0 || v == 7 || v == 0xFF00 || v == 0xFF07) return kWhite;
  if (v == 8) return kBlack;
  return v;
}

// Colour by kind and a word least significant byte first; -1 for kinds without one.
int KindColor(const Parser& p) {
  if (p.data.size() < 3) return -1;
  const uint8_t kind = p.data[0];
  const auto w = static_cast<uint16_t>(p.data[1] | p.data[2] << 8);
  if (kind == 0) return w;
  if (kind == 1 || kind == 3) return kBlack;
  if (kind == 2) return (w & 1) ? kBlack : kWhite;
  return -1;
}

void SetAttribute(Parser& p) {
  if (p.data.size() < 4) return;
  const uint8_t kind = p.data[0], cls = p.data[1], v = p.data[3];
  if (kind > 2) return;
  switch (cls * 16 + kind) {
    case 0x11:
      SetLineColor(p, v);
      break;
    case 0x21:
      p.charColor = v;
      break;
    case 0x31:
      p.markerColor = v;
      break;
    case 0x41:
      SetFillColor(p, v);
      break;
    case 0x02:
      SetBackColor(p, v);
      break;
    default:
      break;
  }
}

// --- Drawing orders ---

// A line, relative line or three-point arc inside an area: a first point away from
// where the last contour ended closes it and starts a new one.
void FollowContour(Parser& p, Point first, bool relative) {
  if (!p.inArea) return;
  if (p.contours == 0) {
    p.contourStart = first;
  } else if (!(first == p.current)) {
    if (!(p.current == p.contourStart)) {
      WritePoint(p, GraphicalOp::LineTo, p.contourStart);
      if (relative) p.current = p.contourStart;
    }
    WriteEmpty(p, GraphicalOp::EndPolygonSet);
    WriteWord(p, GraphicalOp::BeginPolygonSet, 0);
    p.contours = 0;
    p.contourStart = first;
  }
  ++p.contours;
}

void DrawLines(Parser& p) {
  const size_t n = PointCount(p);
  if (n == 0) return;
  FollowContour(p, PointAt(p, 0), false);
  if (n == 1) {
    EmitMove(p, PointAt(p, 0));
    return;
  }
  if (n == 2) {
    EmitMove(p, PointAt(p, 0));
    p.current = PointAt(p, 1);
    WritePoint(p, GraphicalOp::LineTo, p.current);
    return;
  }
  // Items of at most 500 points, each after the first going on from the last point of
  // the one before; a single point left is a line to it.
  size_t start = 0;
  std::vector<Point> points;
  while (start + 1 < n && !p.error) {
    if (start > 0 && n - start == 2) {
      p.current = PointAt(p, n - 1);
      WritePoint(p, GraphicalOp::LineTo, p.current);
      return;
    }
    const size_t count = std::min(kMaxPolyPoints, n - start);
    points.clear();
    for (size_t k = start; k < start + count; ++k) points.push_back(PointAt(p, k));
    WritePoly(p, GraphicalOp::Polyline, points);
    p.current = points.back();
    start += count - 1;
  }
}

void DrawRelativeLines(Parser& p) {
  if (PointCount(p) == 0) return;
  const Point first = PointAt(p, 0);
  FollowContour(p, first, true);
  EmitMove(p, first);
  p.current = first;
  const size_t at = AfterFirstPoint(p);
  const size_t steps = p.data.size() > at ? (p.data.size() - at) / 2 : 0;
  std::vector<Point> points;
  for (size_t i = 0; i < steps && !p.error;) {
    const size_t count = std::min(kMaxRelativeSteps, steps - i);
    points.assign(1, p.current);
    for (size_t k = 0; k < count; ++k, ++i) {
      p.current.x += static_cast<int8_t>(p.data[at + 2 * i]);
      p.current.y += static_cast<int8_t>(p.data[at + 2 * i + 1]);
      points.push_back(p.current);
    }
    WritePoly(p, GraphicalOp::Polyline, points);
  }
}

void DrawBox(Parser& p) {
  if (p.data.size() < 2) return;
  const uint8_t flags = p.data[0];
  p.offset = 2;
  if (PointCount(p) < 2) return;
  const Point a = PointAt(p, 0), b = PointAt(p, 1);
  const int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
  const int32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  const bool hideOutline = !(flags & 0x04) && p.lineVisibility != 255;
  const bool hollow = !(flags & 0x02) && p.fillStyle != 1;
  if (hideOutline) WriteWord(p, GraphicalOp::LineVisibility, 255);
  if (hollow) WriteWord(p, GraphicalOp::FillStyle, 1);
  WritePoly(p, GraphicalOp::Polygon, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  if (hollow) WriteWord(p, GraphicalOp::FillStyle, p.fillStyle);
  p.current = {x0, y0};
  if (hideOutline) WriteWord(p, GraphicalOp::LineVisibility, p.lineVisibility);
}

void DrawMarkers(Parser& p) {
  // Markers without a colour of their own take the line's, else black.
  const int color = p.markerColor >= 0 ? p.markerColor : p.lineColor >= 0 ? p.lineColor : kBlack;
  for (size_t k = 0; k < PointCount(p) && !p.error; ++k) {
    EmitMove(p, PointAt(p, k));
    p.current = PointAt(p, k);
    engine::Payload payload;
    if (engine::BuildMarker({static_cast<int16_t>(p.markerSymbol), static_cast<uint16_t>(color)}, &payload) ==
        kOk) {
      Write(p, GraphicalOp::Marker, payload);
    }
  }
}

void DrawText(Parser& p) {
  if (PointCount(p) == 0) return;
  EmitMove(p, PointAt(p, 0));
  size_t at = AfterFirstPoint(p);
  size_t length = p.data.size() > at ? p.data.size() - at : 0;
  if (p.code == 0xF0 || p.code == 0xB0) {
    at += 2 * PairBytes(p) + 2;
    if (p.data.size() < at + 2) return;
    // The stated length is held to what the order carries.
    length = std::min<size_t>(Big(&p.data[at], 2), p.data.size() - at - 2);
    at += 2;
  }
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = EbcdicToAscii(p.data[at + i]);
  if (p.charColor < 0) p.charColor = p.lineColor;
  const bool ownColor = p.charColor != p.lineColor;
  if (ownColor) WriteWord(p, GraphicalOp::PenColorIndex, static_cast<uint16_t>(p.charColor));
  engine::Payload payload;
  if (engine::BuildText(text, &payload) == kOk) Write(p, GraphicalOp::Text, payload);
  if (ownColor) WriteWord(p, GraphicalOp::PenColorIndex, static_cast<uint16_t>(std::max(p.lineColor, 0)));
}

int16_t Radius(double r, double m) {
  return static_cast<int16_t>(std::clamp(std::round(std::fabs(r) * m), 0.0, 32767.0));
}

uint16_t Turn(double radians) {
  return static_cast<uint16_t>(static_cast<int32_t>(radians * 65536.0 / (2 * M_PI)));
}

void WriteArc(Parser& p, uint16_t start, uint16_t end, double m) {
  engine::ArcRecord arc;
  arc.rotation = Turn(p.rotation);
  arc.startAngle = start;
  arc.endAngle = end;
  arc.radius = {double(Radius(p.radiusX, m)), double(Radius(p.radiusY, m))};
  engine::Payload payload;
  if (engine::BuildArc(engine::kFormatI16, arc, &payload) == kOk) Write(p, GraphicalOp::Arc, payload);
}

void DrawFullArc(Parser& p) {
  if (PointCount(p) == 0) return;
  const Point centre = PointAt(p, 0);
  const size_t at = AfterFirstPoint(p);
  if (p.data.size() < at + p.size) return;
  const double m = p.size == 4 ? Big(&p.data[at], 4) / 65536.0 : Big(&p.data[at], 2) / 256.0;
  EmitMove(p, centre);
  p.current = centre;
  WriteArc(p, 0, 0, m);
}

void DrawPartialArc(Parser& p) {
  // At the current position (0xA3) the data starts with the centre.
  const size_t need = (p.implied ? 1 : 2) * PairBytes(p) + p.size + 8;
  if (p.data.size() < need || PointCount(p) < 2) return;
  const Point start = PointAt(p, 0), centre = PointAt(p, 1);
  size_t at = p.offset + (p.implied ? 1 : 2) * PairBytes(p);
  const double m = p.size == 4 ? Big(&p.data[at], 4) / 65536.0 : Big(&p.data[at], 2) / 256.0;
  at += p.size;
  const double startDegrees = static_cast<int32_t>(Big(&p.data[at], 4)) / 65536.0;
  const double sweepDegrees = static_cast<int32_t>(Big(&p.data[at + 4], 4)) / 65536.0;
  EmitMove(p, start);
  auto a0 = static_cast<uint16_t>(static_cast<int64_t>(startDegrees * 65536.0 / 360.0));
  auto a1 = static_cast<uint16_t>(static_cast<int64_t>((startDegrees + sweepDegrees) * 65536.0 / 360.0));
  if (!p.counterClockwise) std::swap(a0, a1);
  const double radians = a0 * 6.2831853 / 65536.0;
  const Point first{centre.x + static_cast<int32_t>(std::round(p.radiusX * m * std::cos(radians))),
                    centre.y + static_cast<int32_t>(std::round(p.radiusY * m * std::sin(radians)))};
  WritePoint(p, GraphicalOp::LineTo, first);
  WritePoint(p, GraphicalOp::MoveTo, centre);
  WriteArc(p, a0, a1, m);
  p.current = start;
}

void DrawThreePointArc(Parser& p) {
  if (p.arcLimit >= 0 && p.arcsSeen++ > p.arcLimit) return;
  if (PointCount(p) < 3) return;
  const Point q0 = PointAt(p, 0), q1 = PointAt(p, 1), q2 = PointAt(p, 2);
  FollowContour(p, q0, false);
  if (q0 == q1 || q1 == q2) {
    WritePoint(p, GraphicalOp::MoveTo, q0);
    WritePoint(p, GraphicalOp::LineTo, q2);
    p.current = q2;
    return;
  }
  const double x0 = q0.x, y0 = q0.y, x1 = q1.x, y1 = q1.y, x2 = q2.x, y2 = q2.y;
  const double c1 = (y1 * y1 - y0 * y0 + x1 * x1 - x0 * x0) / 2;
  const double d = (x1 - x0) * (y1 - y2) - (x1 - x2) * (y1 - y0);
  if (d == 0 || y1 == y0) return;
  const double cx = ((y1 - y2) * c1 - (y1 * y1 - y2 * y2 + x1 * x1 - x2 * x2) * (y1 - y0) / 2) / d;
  const double cy = (c1 - cx * (x1 - x0)) / (y1 - y0);
  constexpr double kTurn = 6.283185;
  auto around = [&](double x, double y) {
    double a = std::atan2(y - cy, x - cx);
    while (a < 0) a += kTurn;
    while (a >= kTurn) a -= kTurn;
    return a;
  };
  double a0 = around(x0, y0), a2 = around(x2, y2);
  const bool leftTurn = (x1 - cx) * (y0 - cy) - (y1 - cy) * (x0 - cx) > 0;
  if (leftTurn && a2 > a0) a0 += kTurn;
  else if (!leftTurn && a2 < a0) a2 += kTurn;
  const double r = (std::hypot(x0 - cx, y0 - cy) + std::hypot(x1 - cx, y1 - cy) + std::hypot(x2 - cx, y2 - cy)) / 3;
  // Without a window width the finest division is used.
  double segments = 80;
  if (p.windowWidth != 0) {
    segments = std::min(80.0, std::trunc(r / p.windowWidth * 50 * std::fabs(a2 - a0) * 6.369426727294922) + 10);
  }
  if (!(segments >= 10)) segments = 80;  // a NaN or a negative width
  const int n = static_cast<int>(segments);
  const double step = (a2 - a0) / n;
  std::vector<Point> points;
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + step * i;
    points.push_back({static_cast<int32_t>(std::round(std::clamp(cx + r * std::cos(a), -2e9, 2e9))),
                      static_cast<int32_t>(std::round(std::clamp(cy + r * std::sin(a), -2e9, 2e9)))});
  }
  WritePoly(p, GraphicalOp::Polyline, points);
  p.current = points.back();
}

void DrawCurves(Parser& p) {
  const size_t n = PointCount(p);
  if (n == 0) return;
  p.current = PointAt(p, 0);
  for (size_t g = 0; g < (n - 1) / 3 && !p.error; ++g) {
    const Point c1 = PointAt(p, 1 + 3 * g), c2 = PointAt(p, 2 + 3 * g), end = PointAt(p, 3 + 3 * g);
    engine::Payload payload;
    if (engine::BuildCubicCurve(engine::kFormatI16, {F(p.current), F(c1), F(c2), F(end)}, &payload) == kOk) {
      Write(p, GraphicalOp::CubicCurve, payload);
    }
    p.current = end;
  }
}

void BeginArea(Parser& p) {
  const uint8_t flags = p.data.empty() ? 0 : p.data[0];
  p.areaVisibility = (flags & 0x02) ? 0 : 255;
  if (p.areaVisibility != p.lineVisibility) WriteWord(p, GraphicalOp::LineVisibility, p.areaVisibility);
  WriteWord(p, GraphicalOp::BeginPolygonSet, 0);
  p.contours = 0;
  p.inArea = true;
}

void EndArea(Parser& p) {
  WriteEmpty(p, GraphicalOp::EndPolygonSet);
  p.inArea = false;
  if (p.lineVisibility != p.areaVisibility) WriteWord(p, GraphicalOp::LineVisibility, p.lineVisibility);
}

void BeginImage(Parser& p) {
  p.inImage = false;
  if (PointCount(p) == 0) return;
  const size_t at = AfterFirstPoint(p);
  if (p.data.size() < at + 6) return;
  p.imageAt = PointAt(p, 0);
  p.imageWidth = static_cast<uint16_t>(Big(&p.data[at + 2], 2));
  p.imageRows = static_cast<uint16_t>(Big(&p.data[at + 4], 2));
  p.imageRow = 0;
  p.inImage = p.imageWidth > 0;
}

// One row of 1-bit pixels: a band of one row, each row below the one before.
void ImageRow(Parser& p) {
  if (!p.inImage || p.imageRow >= p.imageRows) return;
  raster::PackedBandHeader band;
  band.x0 = static_cast<int16_t>(p.imageAt.x);
  band.firstRow = static_cast<int16_t>(p.imageAt.y - p.imageRow);
  band.width = p.imageWidth;
  band.rows = 1;
  band.bitsPerPixel = 1;
  engine::Payload payload;
  if (raster::BuildPackedBand(band, &payload) != kOk) return;
  const size_t rowBytes = (size_t{p.imageWidth} + 7) / 8;
  std::memcpy(payload.data() + raster::kBandHeaderBytes, p.data.data(), std::min(rowBytes, p.data.size()));
  ++p.imageRow;
  // Band edges are unsigned 16-bit: a row placed where they cannot reach is not drawn.
  raster::PackedBandDesc desc;
  if (raster::InitPackedBandDesc(payload, &desc) != kOk) return;
  Write(p, GraphicalOp::PackedBand, payload);
  p.h->flags |= engine::kHeaderVectorWithBands;
}

// --- Orders and fields ---

// The bytes of an order after its code, as its code frames them: 0, or an error for
// an order cut short.
Result ReadOrderData(Parser& p, uint8_t code) {
  size_t length = 0;
  if (code == 0x00 || code == 0xFF) {
    length = 0;
  } else if (code == 0xB0 || code == 0xF0) {
    uint8_t n[2];
    if (Result r = ReadExact(p.st, n, 2)) return r;
    length = Big(n, 2);
  } else if (code & 0x08) {
    length = 1;
  } else {
    const int n = ReadByte(p.st);
    if (n < 0) return n;
    length = static_cast<size_t>(n);
  }
  p.data.resize(length);
  return ReadExact(p.st, p.data.data(), length);
}

Result Seek(Parser& p, core::StreamOffset to) { return SeekToPosition(p.st, to); }

bool PopReturn(Parser& p) {
  if (p.returnCount == 0) return false;
  const Parser::Place& back = p.returns[static_cast<size_t>(--p.returnCount)];
  p.fieldEnd = back.fieldEnd;
  p.error = p.error ? p.error : Seek(p, back.at);
  return true;
}

// The next order of the field: 0, 1 when the field's orders are done, or an error (a
// damaged order, which ends the field).
Result ReadOrder(Parser& p) {
  for (;;) {
    if (p.error) return p.error;
    if (p.st->position >= p.fieldEnd) {
      if (PopReturn(p)) continue;
      return 1;
    }
    p.orderStart = p.st->position;
    int code = ReadByte(p.st);
    if (code == 0xFE) code = ReadByte(p.st);
    if (code < 0) return code;
    p.code = static_cast<uint8_t>(code);
    p.implied = false;
    p.offset = 0;
    // The begin-segment order after a called segment returns from it.
    if (p.code == 0x70 && p.returnCount > 0 && !p.pendingCall) {
      PopReturn(p);
      continue;
    }
    return ReadOrderData(p, p.code);
  }
}

// Orders of the rest of the field, only framed: each end of area followed by a 0xD7
// order opens an area, and the stream comes back where it was.
Result LookAhead(Parser& p) {
  const core::StreamOffset back = p.st->position;
  int previous = -1;
  while (p.st->position < p.fieldEnd && !p.error) {
    if (++p.replayed > kMaxReplayedOrders) break;
    int code = ReadByte(p.st);
    if (code == 0xFE) code = ReadByte(p.st);
    if (code < 0 || ReadOrderData(p, static_cast<uint8_t>(code)) != kOk) break;
    if (previous == 0x7F && code == 0xD7) {
      WriteWord(p, GraphicalOp::BeginPolygonSet, 0);
      p.contours = 0;
      p.inArea = true;
    }
    previous = code;
  }
  return Seek(p, back);
}

void CallSegment(Parser& p) {
  if (p.data.size() < 6 || p.returnCount == kMaxReturns) return;
  const auto found = p.segments.find(Big(&p.data[2], 4));
  if (found == p.segments.end()) return;
  p.returns[static_cast<size_t>(p.returnCount++)] = {p.st->position, p.fieldEnd};
  // The segment's orders are read within the field that holds them.
  p.fieldEnd = found->second.fieldEnd;
  p.error = Seek(p, found->second.at);
  p.pendingCall = true;
}

void BeginSegment(Parser& p) {
  if (p.data.size() >= 6 && (p.data[5] & 1) && !p.pendingCall) {
    p.segments.emplace(Big(p.data.data(), 4), Parser::Place{p.orderStart, p.fieldEnd});
  }
  p.pendingCall = false;
}

// Orders whose form at the current position has this code; the other form is code | 0x40.
bool AtCurrent(uint8_t code) { return code >= 0x80 && code <= 0xBF; }

void Dispatch(Parser& p) {
  const uint8_t code = p.code;
  if (AtCurrent(code) && code != 0x92 && code != 0xA6 && code != 0xA7) p.implied = true;
  switch (code) {
    case 0x0A:
    case 0x4A:
      if (!p.data.empty()) SetAllColors(p, p.data[0]);
      break;
    case 0x26:
    case 0x66:
      if (p.data.size() >= 2) SetAllColors(p, ExtendedColor(static_cast<uint16_t>(Big(p.data.data(), 2))));
      break;
    case 0x25:
    case 0x65:
      if (p.data.size() >= 2) SetBackColor(p, ExtendedBackground(static_cast<uint16_t>(Big(p.data.data(), 2))));
      break;
    case 0x14:
    case 0x54:
      SetAttribute(p);
      break;
    case 0xA6:
    case 0xE6:
      if (const int c = KindColor(p); c >= 0) SetAllColors(p, c);
      break;
    case 0xA7:
    case 0xE7:
      if (const int c = KindColor(p); c >= 0) SetBackColor(p, c);
      break;
    case 0x18:
    case 0x58:
      if (!p.data.empty()) SetLineType(p, p.data[0]);
      break;
    case 0x19:
    case 0x59:
      if (!p.data.empty()) {
        engine::Payload payload;
        if (engine::BuildLineWidth(engine::kFormatI16, p.data[0] ? p.data[0] : 1, &payload) == kOk) {
          Write(p, GraphicalOp::LineWidth, payload);
        }
      }
      break;
    case 0x28:
    case 0x09:
      if (!p.data.empty()) SetPattern(p, p.data[0]);
      break;
    case 0x29:
      if (!p.data.empty()) SetMarkerSymbol(p, p.data[0]);
      break;
    case 0x33:
    case 0x03:
      SetCharCell(p);
      break;
    case 0x34:
    case 0x74:
      SetCharAngle(p);
      break;
    case 0x3A:
    case 0x7A:
      if (!p.data.empty()) SetCharDirection(p, p.data[0]);
      break;
    case 0x37:
    case 0x77:
      SetMarkerCell(p);
      break;
    case 0x22:
      SetArcParameters(p);
      break;
    case 0x21:
    case 0x61:
      if (PointCount(p) > 0) EmitMove(p, PointAt(p, 0));
      break;
    case 0xC1:
    case 0x81:
      DrawLines(p);
      break;
    case 0xE1:
    case 0xA1:
      DrawRelativeLines(p);
      break;
    case 0xC0:
    case 0x80:
      DrawBox(p);
      break;
    case 0xC2:
    case 0x82:
      DrawMarkers(p);
      break;
    case 0xC3:
    case 0x83:
    case 0xF0:
    case 0xB0:
      DrawText(p);
      break;
    case 0xC7:
    case 0x87:
      DrawFullArc(p);
      break;
    case 0xE3:
    case 0xA3:
      DrawPartialArc(p);
      break;
    case 0xC6:
    case 0x86:
      DrawThreePointArc(p);
      break;
    case 0xE5:
    case 0xA5:
      DrawCurves(p);
      break;
    case 0x68:
      BeginArea(p);
      break;
    case 0x60:
      EndArea(p);
      break;
    case 0x7F:
      if (p.inArea) {
        WriteEmpty(p, GraphicalOp::EndPolygonSet);
        p.inArea = false;
      }
      break;
    case 0xD0:
      p.error = LookAhead(p);
      break;
    case 0x70:
      BeginSegment(p);
      break;
    case 0x07:
      CallSegment(p);
      break;
    case 0xD1:
    case 0x91:
      BeginImage(p);
      break;
    case 0x92:
      ImageRow(p);
      break;
    default:
      break;  // orders that draw nothing
  }
}

Result ApplyDescriptor(Parser& p, const std::vector<uint8_t>& field) {
  if (field.size() <= 16) return kErrSourceFlavor;
  switch (field[16]) {
    case 0:
      p.size = 2, p.leastFirst = false;
      break;
    case 4:
      p.size = 2, p.leastFirst = true;
      break;
    case 5:
      p.size = 4, p.leastFirst = false;
      break;
    default:
      break;
  }
  if (field.size() < 18 + 7 * p.size) return kErrSourceFlavor;
  p.data.assign(field.begin() + 18, field.end());
  const int64_t left = CoordAt(p, 3 * p.size), right = CoordAt(p, 4 * p.size);
  const int64_t bottom = CoordAt(p, 5 * p.size), top = CoordAt(p, 6 * p.size);
  p.h->originX = static_cast<int16_t>(left);
  p.h->originY = static_cast<int16_t>(bottom);
  p.h->width = static_cast<int32_t>(std::clamp<int64_t>(right - left, INT32_MIN, INT32_MAX));
  p.h->height = static_cast<int32_t>(std::clamp<int64_t>(top - bottom, INT32_MIN, INT32_MAX));
  p.windowWidth = p.h->width;
  return kOk;
}

// The next structured field: 0 with its type and (for other than Graphics Data) its
// bytes, 1 at the end of the file, or an error.
Result ReadField(Parser& p, uint16_t* type, std::vector<uint8_t>* content) {
  uint8_t head[5];
  const size_t got = p.st->read(p.st, head, 1);
  if (got == 0) return p.st->error == kOk || p.st->error == kErrShortRead || p.st->error == kErrEndOfFile ? 1 : p.st->error;
  if (Result r = ReadExact(p.st, head + 1, 4)) return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
  const uint16_t length = static_cast<uint16_t>(head[0] << 8 | head[1]);
  if (head[2] != kIntroducer || length < kIntroducerBytes) return kErrSourceFlavor;
  *type = static_cast<uint16_t>(head[3] << 8 | head[4]);
  const size_t remaining = length - 5u;
  p.fieldEnd = p.st->position + remaining;
  if (*type == kGraphicsData) {
    uint8_t skipped[3];
    if (ReadExact(p.st, skipped, 3) != kOk) return kErrUnexpectedEnd;
    return kOk;
  }
  content->resize(remaining);
  if (ReadExact(p.st, content->data(), remaining) != kOk) return kErrUnexpectedEnd;
  return kOk;
}

Result ParseGcaFile(Parser& p) {
  WriteWord(p, GraphicalOp::SelectFont, 0);
  WriteWord(p, GraphicalOp::FillStyle, 1);
  p.fillStyleWritten = 1;
  WriteWord(p, GraphicalOp::LineVisibility, 0);
  WriteWord(p, GraphicalOp::BackgroundMode, 0);
  SetBackColor(p, kWhite);
  std::vector<uint8_t> field;
  for (;;) {
    uint16_t type = 0;
    Result r = ReadField(p, &type, &field);
    if (r == 1) break;
    if (r) return r;
    if (type == kDataDescriptor) {
      if (Result d = ApplyDescriptor(p, field)) return d;
      continue;
    }
    if (type != kGraphicsData) continue;  // read whole: the next field follows
    while ((r = ReadOrder(p)) == kOk) {
      if (++p.orders % kPollEvery == 0 && Aborted(p.h)) return kErrUserAbort;
      if (p.returnCount > 0 && ++p.replayed > kMaxReplayedOrders) return p.error;
      Dispatch(p);
    }
    if (p.error) return p.error;
    // A damaged order ends its field; the next field starts at its stated end.
    p.returnCount = 0;
    p.pendingCall = false;
    if (Seek(p, p.fieldEnd) != kOk) break;
  }
  if (p.inArea) WriteEmpty(p, GraphicalOp::EndPolygonSet);
  return p.error;
}

Result AddFonts(ImageHeader* h) {
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  int16_t id = -1;
  for (const char* name : kFontNames) {
    if (Result r = engine::AppendFontEntry(h, id++, name)) return r;
  }
  return kOk;
}

Result OpenGcaReader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  if (Result r = InstallDeclaredOps(h, kDeclaredOps)) return r;
  h->flags |= engine::kHeaderVector | engine::kHeaderYUp;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  h->bitsPerPixel = 5;
  h->palette = kPalette;
  h->paletteBits = 8;
  h->paletteFlags |= engine::kPalettePresent | 0x28;
  h->blackIndex = kBlack;
  h->whiteIndex = kWhite;
  h->firstIndex = 0;
  h->lastIndex = 31;
  if (Result r = AddFonts(h)) return r;
  Parser parser;
  parser.h = h;
  parser.st = h->stream;
  const char* limit = core::GetTag(h->tags, kGcaArcLimitOption);
  if (limit && *limit) parser.arcLimit = std::max<int32_t>(-1, static_cast<int32_t>(std::strtol(limit, nullptr, 10)));
  const Result r = ParseGcaFile(parser);
  if (r == kOk) h->done = 1;
  return r;
}

Result FinishGcaReader(ImageHeader* h) {
  h->done = 1;
  return kOk;
}

Result CloseGcaReader(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  if (h->palette == kPalette) h->palette = nullptr;
  (void)core::MemFreeAndClear(&h->declaredOps);
  return kOk;
}


// --- Writer ---

constexpr engine::DeclaredOp kWriterOps[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),        Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text),           Op(GraphicalOp::TextAlign, 0x201),
    Op(GraphicalOp::SelectFont),     Op(GraphicalOp::CharSize),
    Op(GraphicalOp::LineWidth),      Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::Arc),            Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::Nop),            Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::CharOrientation, engine::kTextAngleRightAngles),
    Op(GraphicalOp::LineStyle),      Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillPattern),    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::LineVisibility), Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::BackgroundMode), Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),  Op(GraphicalOp::Marker),
    Op(GraphicalOp::MarkerSize),     {0, 0},
};

constexpr size_t kFieldHeaderBytes = 47;
constexpr size_t kFieldSplitBytes = 57000;
constexpr size_t kDescriptorAt = 209;  // the descriptor's flag byte in the preamble
constexpr size_t kWindowWords = 24;    // the window's offset after it
constexpr size_t kSegmentLengthAt = 41;
constexpr size_t kLinePoints = 63;    // the points of one line order
constexpr size_t kTextPiece = 255;

// The fixed bytes of a Graphics Data field after its length: the introducer, an order
// the reader skips, no-operation orders and a begin-segment order.
constexpr uint8_t kFieldHeader[kFieldHeaderBytes - 2] = {
    0xD3, 0xEE, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x02, 0xE9, 0x80, 0x16, 0x80, 0xF0,
    0x00, 0x10, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0x70, 0x0C, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

struct GcaWriter {
  core::Stream* out = nullptr;
  Point current;
  core::StreamOffset fieldStart = 0;
  size_t fieldLength = 0;  // 0: no field open
  uint8_t areaFlags = 2;
  bool started = false;  // the preamble is written
  std::array<uint8_t, 128> ebcdic{};
};

GcaWriter* WriterOf(ImageHeader* dst) { return static_cast<GcaWriter*>(dst->filterState); }

void BuildEbcdicTable(GcaWriter& w) {
  w.ebcdic.fill(0);
  for (int code = 0x40; code <= 0xF9; ++code) {
    const char c = EbcdicToAscii(static_cast<uint8_t>(code));
    if (c != ' ') w.ebcdic[static_cast<uint8_t>(c)] = static_cast<uint8_t>(code);
  }
  w.ebcdic[' '] = 0x40;
}

void PutBig16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBig32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Writes at `at` and comes back to the end of the output.
Result Patch(core::Stream* out, core::StreamOffset at, const uint8_t* bytes, size_t n) {
  const core::StreamOffset end = out->position;
  if (Result r = SeekToPosition(out, at)) return r;
  if (Result r = WriteAll(out, bytes, n)) return r;
  return SeekToPosition(out, end);
}

Result CloseField(GcaWriter& w) {
  if (w.fieldLength == 0) return kOk;
  uint8_t length[2], segment[2];
  PutBig16(length, static_cast<int32_t>(w.fieldLength));
  PutBig16(segment, static_cast<int32_t>(w.fieldLength - kFieldHeaderBytes));
  w.fieldLength = 0;
  if (Result r = Patch(w.out, w.fieldStart, length, 2)) return r;
  return Patch(w.out, w.fieldStart + kSegmentLengthAt, segment, 2);
}

Result OpenField(GcaWriter& w) {
  if (w.fieldLength) return kOk;
  w.fieldStart = w.out->position;
  const uint8_t length[2] = {0, 0};
  if (Result r = WriteAll(w.out, length, 2)) return r;
  if (Result r = WriteAll(w.out, kFieldHeader, sizeof kFieldHeader)) return r;
  w.fieldLength = kFieldHeaderBytes;
  return kOk;
}

// An order of its code, a length byte and the data; in a field, which is closed after
// the order that finds it above 57000 bytes.
Result WriteOrder(GcaWriter& w, uint8_t code, const uint8_t* data, size_t n) {
  if (Result r = OpenField(w)) return r;
  const uint8_t head[2] = {code, static_cast<uint8_t>(n)};
  if (Result r = WriteAll(w.out, head, 2)) return r;
  if (Result r = WriteAll(w.out, data, n)) return r;
  const bool full = w.fieldLength > kFieldSplitBytes;
  w.fieldLength += 2 + n;
  return full ? CloseField(w) : kOk;
}

// A two-byte order: its code and one byte.
Result WriteShortOrder(GcaWriter& w, uint8_t code, uint8_t value) {
  if (Result r = OpenField(w)) return r;
  const uint8_t bytes[2] = {code, value};
  if (Result r = WriteAll(w.out, bytes, 2)) return r;
  const bool full = w.fieldLength > kFieldSplitBytes;
  w.fieldLength += 2;
  return full ? CloseField(w) : kOk;
}

Result WritePointsOrder(GcaWriter& w, uint8_t code, std::initializer_list<Point> points) {
  uint8_t data[16];
  size_t n = 0;
  for (const Point& pt : points) {
    PutBig16(data + n, pt.x);
    PutBig16(data + n + 2, pt.y);
    n += 4;
  }
  return WriteOrder(w, code, data, n);
}

Result WriteAttribute(GcaWriter& w, uint8_t kind, uint8_t cls, uint16_t value) {
  const uint8_t data[6] = {kind, cls, 0, static_cast<uint8_t>(value), 0, 0};
  return WriteOrder(w, 0x14, data, sizeof data);
}

// The points as line orders of at most 63 points, each going on from the last point of
// the one before.
Result WriteLines(GcaWriter& w, const engine::PointArray& points) {
  uint8_t data[kLinePoints * 4];
  size_t start = 0;
  while (start < points.size()) {
    const size_t count = std::min(kLinePoints, points.size() - start);
    for (size_t k = 0; k < count; ++k) {
      PutBig16(data + 4 * k, static_cast<int32_t>(points[start + k].x));
      PutBig16(data + 4 * k + 2, static_cast<int32_t>(points[start + k].y));
    }
    if (Result r = WriteOrder(w, 0xC1, data, 4 * count)) return r;
    if (start + count >= points.size()) break;
    start += count - 1;
  }
  return kOk;
}

int32_t RoundGca(double v) { return static_cast<int32_t>(std::round(v)); }

Point RotateGcaPoint(Point p, uint16_t angle) {
  const double t = angle * 6.2831853 / 65536;
  return {RoundGca(p.y * std::sin(t) + p.x * std::cos(t)), RoundGca(p.y * std::cos(t) - p.x * std::sin(t))};
}

Result WriteArcOrders(GcaWriter& w, const engine::ArcRecord& arc) {
  const auto rx = static_cast<int32_t>(arc.radius.x), ry = static_cast<int32_t>(arc.radius.y);
  const Point ps = RotateGcaPoint({rx, 0}, arc.rotation), rq = RotateGcaPoint({0, ry}, arc.rotation);
  uint8_t parameters[8];
  PutBig16(parameters, ps.x);      // P
  PutBig16(parameters + 2, rq.y);  // Q
  PutBig16(parameters + 4, rq.x);  // R
  PutBig16(parameters + 6, ps.y);  // S
  if (Result r = WriteOrder(w, 0x22, parameters, sizeof parameters)) return r;
  const double ts = arc.startAngle * 6.2831853 / 65536;
  const double phi = std::atan2(ry * std::sin(ts), rx * std::cos(ts));
  const Point start{w.current.x + static_cast<int32_t>(rx * std::cos(phi)),
                    w.current.y + static_cast<int32_t>(ry * std::sin(phi))};
  // The angles in 1/65536 degree hold the engine's 1/65536 turn exactly: rounded to whole
  // degrees, an arc of less than one (a slightly bulged segment) lost its sweep and came
  // back as the full circle. Equal angles are the whole turn.
  const uint32_t from = uint32_t{arc.startAngle} * 360;
  const auto turn = static_cast<uint16_t>(arc.endAngle - arc.startAngle);
  const uint32_t sweep = (turn == 0 ? 65536u : turn) * 360u;
  uint8_t data[18];
  PutBig16(data, start.x);
  PutBig16(data + 2, start.y);
  PutBig16(data + 4, w.current.x);
  PutBig16(data + 6, w.current.y);
  PutBig16(data + 8, 0x0100);
  PutBig32(data + 10, from);
  PutBig32(data + 14, sweep);
  return WriteOrder(w, 0xE3, data, sizeof data);
}

Result WriteTextOrders(GcaWriter& w, std::string_view text) {
  uint8_t data[kTextPiece];
  for (size_t at = 0; at < text.size(); at += kTextPiece) {
    const size_t n = std::min(kTextPiece, text.size() - at);
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<uint8_t>(text[at + i]);
      data[i] = c < 128 ? w.ebcdic[c] : 0;
    }
    if (Result r = WriteOrder(w, 0x83, data, n)) return r;
  }
  return kOk;
}

Point ToPoint(engine::FormatPoint p) { return {static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)}; }

Result WriteItemOrders(GcaWriter& w, uint16_t opWord, engine::PayloadView payload) {
  // Only 16-bit coordinates are written; the plan converts the rest.
  if (engine::OpFormat(opWord) != engine::kFormatI16) return kOk;
  uint16_t word = 0;
  switch (static_cast<GraphicalOp>(engine::OpNumber(opWord))) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kOk;
      w.current = ToPoint(p);
      return WritePointsOrder(w, engine::OpNumber(opWord) == 1 ? 0x21 : 0x81, {w.current});
    }
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly) || poly.points.empty()) return kOk;
      const bool area = engine::OpNumber(opWord) == 3;
      if (area) {
        if (Result r = WriteShortOrder(w, 0x68, w.areaFlags)) return r;
      }
      if (Result r = WriteLines(w, poly.points)) return r;
      w.current = ToPoint(poly.points[area ? 0 : poly.points.size() - 1]);
      return area ? WriteShortOrder(w, 0x60, 0) : kOk;
    }
    case GraphicalOp::Arc: {
      engine::ArcRecord arc;
      if (engine::ReadArc(opWord, payload, &arc)) return kOk;
      return WriteArcOrders(w, arc);
    }
    case GraphicalOp::CharSize: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kOk;
      return WritePointsOrder(w, 0x33, {ToPoint(p)});
    }
    case GraphicalOp::Text: {
      std::string_view text;
      if (engine::ReadText(payload, &text)) return kOk;
      return WriteTextOrders(w, text);
    }
    case GraphicalOp::PenColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteAttribute(w, 1, 1, word);
    case GraphicalOp::LineWidth:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteShortOrder(w, 0x19, static_cast<uint8_t>(word));
    case GraphicalOp::CubicCurve: {
      std::array<engine::FormatPoint, 4> c;
      if (engine::ReadCubicCurve(opWord, payload, &c)) return kOk;
      w.current = ToPoint(c[3]);
      return WritePointsOrder(w, 0xE5, {ToPoint(c[0]), ToPoint(c[1]), ToPoint(c[2]), ToPoint(c[3])});
    }
    case GraphicalOp::TextAngle: {
      if (engine::ReadWord(payload, &word)) return kOk;
      const double t = word * 6.2831853 / 65536;
      return WritePointsOrder(w, 0x34, {{static_cast<int32_t>(1000 * std::cos(t)), static_cast<int32_t>(1000 * std::sin(t))}});
    }
    case GraphicalOp::CharOrientation: {
      if (engine::ReadWord(payload, &word)) return kOk;
      const int d = word == 0 ? 1 : word == 0x4000 ? 4 : word == 0x8000 ? 3 : word == 0xC000 ? 2 : 0;
      return d ? WriteShortOrder(w, 0x3A, static_cast<uint8_t>(d)) : kOk;
    }
    case GraphicalOp::LineStyle: {
      static constexpr uint8_t kTypes[] = {7, 5, 2, 1, 4, 3, 6, 8};
      if (engine::ReadWord(payload, &word) || word > 7) return kOk;
      return WriteShortOrder(w, 0x18, kTypes[word]);
    }
    case GraphicalOp::FillStyle: {
      static constexpr uint8_t kPatterns[] = {16, 15, 8, 11, 13, 4, 9, 10};
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteShortOrder(w, 0x28, word <= 7 ? kPatterns[word] : 16);
    }
    case GraphicalOp::FillColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteAttribute(w, 1, 4, word);
    case GraphicalOp::BeginPolygonSet:
      return WriteShortOrder(w, 0x68, w.areaFlags);
    case GraphicalOp::EndPolygonSet:
      return WriteShortOrder(w, 0x60, 0);
    case GraphicalOp::MarkerSize:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WritePointsOrder(w, 0x37, {{word, word}});
    case GraphicalOp::Marker: {
      static constexpr uint8_t kSymbols[] = {9, 9, 2, 5, 4, 1, 3, 10};
      engine::MarkerRecord marker;
      if (engine::ReadMarker(payload, &marker)) return kOk;
      if (Result r = WriteAttribute(w, 1, 3, marker.colorIndex)) return r;
      const uint8_t symbol = marker.shape >= 1 && marker.shape <= 7 ? kSymbols[marker.shape] : 9;
      if (Result r = WriteShortOrder(w, 0x29, symbol)) return r;
      return WriteOrder(w, 0x82, nullptr, 0);
    }
    case GraphicalOp::LineVisibility:
      if (engine::ReadWord(payload, &word)) return kOk;
      w.areaFlags = word == 0 ? 2 : 0;
      return kOk;
    case GraphicalOp::BackgroundColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteAttribute(w, 2, 1, word);
    default:
      return kOk;
  }
}

// The preamble, copied from "gca.pre", with the picture's window in its descriptor.
Result WritePreamble(GcaWriter& w, const ImageHeader* dst) {
  core::Stream* pre = nullptr;
  if (Result r = core::OpenStream(&pre, kGcaPreamble, core::kStreamSearchPath)) return r;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (;;) {
    const size_t n = pre->read(pre, chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  const Result readError = pre->error == kErrShortRead || pre->error == kErrEndOfFile ? kOk : pre->error;
  (void)pre->close(pre);
  if (readError) return readError;
  if (bytes.size() < kDescriptorAt + kWindowWords + 8) return kErrSourceFlavor;
  uint8_t* window = bytes.data() + kDescriptorAt + kWindowWords;
  PutBig16(window, dst->originX);
  PutBig16(window + 2, static_cast<int32_t>(dst->originX + dst->width));
  PutBig16(window + 4, dst->originY);
  PutBig16(window + 6, static_cast<int32_t>(dst->originY + dst->height));
  return WriteAll(w.out, bytes.data(), bytes.size());
}

Result OpenGcaWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst->stream) return kErrOpenDestination;
  if (Result r = InstallDeclaredOps(dst, kWriterOps)) return r;
  dst->flags = engine::kHeaderVector | 0x10 | engine::kHeaderYUp;
  dst->originX = 0;
  dst->originY = 0;
  // Five bits, so that white (17) is among the colours the plan maps to.
  dst->bitsPerPixel = 5;
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  dst->palette = kPalette;
  dst->paletteBits = 8;
  dst->paletteFlags |= engine::kPalettePresent;
  dst->blackIndex = kBlack;
  dst->whiteIndex = kWhite;
  dst->firstIndex = 0;
  dst->lastIndex = 31;
  if (Result r = AddFonts(dst)) return r;
  auto* w = NewFilterState<GcaWriter>();
  if (!w) return kErrOutOfMemory;
  *w = GcaWriter{};
  w->out = dst->stream;
  BuildEbcdicTable(*w);
  dst->filterState = w;
  return kOk;
}

Result WriteGcaOrders(ImageHeader* dst) {
  GcaWriter* w = WriterOf(dst);
  if (!w) return kErrInternal;
  Result r = kOk;
  if (!w->started) {
    w->started = true;
    r = WritePreamble(*w, dst);
  }
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    if (!r) {
      const engine::PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
      r = WriteItemOrders(*w, core::OpFileItemOperator(item), payload);
    }
    (void)core::OpFileFreeItem(item);
  }
  if (r) return r;
  return core::OpFileGetError(dst->opFile);
}

Result CloseGcaWriter(ImageHeader* dst) {
  Result r = kOk;
  if (GcaWriter* w = WriterOf(dst)) {
    r = CloseField(*w);
    if (!r && w->out->error) r = kErrWrite;
    FreeFilterState(w);
    dst->filterState = nullptr;
  }
  engine::FreeFontDictionary(dst);
  if (dst->palette == kPalette) dst->palette = nullptr;
  (void)core::MemFreeAndClear(&dst->declaredOps);
  return r;
}

}  // namespace

char EbcdicToAscii(uint8_t b) {
  static constexpr struct {
    uint8_t first;
    const char* chars;
  } kRuns[] = {
      {0x40, " "},       {0x4B, ".<(+"},      {0x50, "&"},         {0x5A, "!$*);^"},
      {0x60, "-/"},      {0x6B, ",%_>?"},     {0x7A, ":#@'=\""},   {0x81, "abcdefghi"},
      {0x91, "jklmnopqr"}, {0xA1, "~"},       {0xA2, "stuvwxyz"},  {0xC0, "{"},
      {0xC1, "ABCDEFGHI"}, {0xD0, "}"},       {0xD1, "JKLMNOPQR"}, {0xE0, "\\"},
      {0xE2, "STUVWXYZ"},  {0xF0, "0123456789"}, {0xFA, "|"},
  };
  for (const auto& run : kRuns) {
    const size_t n = std::strlen(run.chars);
    if (b >= run.first && b < run.first + n) return run.chars[b - run.first];
  }
  return ' ';
}

engine::FilterDriver gcaReaderDriver = {OpenGcaReader, FinishGcaReader, CloseGcaReader, ""};
engine::FilterDriver gcaWriterDriver = {OpenGcaWriter, WriteGcaOrders, CloseGcaWriter, ""};

}  // namespace krpls::formats
