// The GOCA orders of a GDDM picture turned into items: attribute orders (colours, line
// types, patterns, character cells, angles and directions, marker cells, arc
// parameters) and drawing orders (lines, relative lines, boxes, markers, EBCDIC text,
// full, partial and three-point arcs, curves, areas and 1-bit image rows), with the
// coordinate access and item writers they use and the dispatch by order code.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/page/gddm.h"
#include "formats/page/gddm_internal.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using namespace gca;

constexpr size_t kMaxPolyPoints = 500;
// A relative polyline starts with its own starting point, so 499 steps make 500 points, the same
// limit as kMaxPolyPoints.
constexpr size_t kMaxRelativeSteps = 499;

// --- Bytes ---

size_t PairBytes(const Parser& p) { return 2 * p.size; }

// Whole coordinate pairs from p.offset on, plus one when the current position stands for the
// first. A cut-off last pair is not counted, and an offset past the data counts as none: 10 bytes
// of 2-byte coordinates give 2 points, or 3 when implied.
size_t PointCount(const Parser& p) {
  const size_t n = p.data.size() > p.offset ? (p.data.size() - p.offset) / PairBytes(p) : 0;
  return n + (p.implied ? 1 : 0);
}

// Does not check the range, so callers test PointCount first. In an implied order point 0 is read
// live from p.current: a method that needs it must read it before moving the current position,
// while later indexes shift down by one into the data.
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
  // The first error sticks: once p.error is set the item writers do nothing, so drawing code can
  // go on without testing each call.
  if (p.error) return;
  p.error = WriteOpItem(p.h, op, payload.data(), payload.size());
}

// Keeps the low 16 bits of each coordinate as a signed value, so one from a 4-byte order wraps:
// 40000 becomes -25536.
engine::FormatPoint F(Point pt) {
  return {double(static_cast<int16_t>(pt.x)), double(static_cast<int16_t>(pt.y))};
}

void WritePoint(Parser& p, GraphicalOp op, Point pt) {
  if (!p.error) p.error = WritePointItem(p.h, op, static_cast<int16_t>(pt.x), static_cast<int16_t>(pt.y));
}

// If the payload cannot be built, the item is left out and p.error stays as it was, so the picture
// goes on.
void WritePoly(Parser& p, GraphicalOp op, const std::vector<Point>& points) {
  std::vector<engine::FormatPoint> f;
  f.reserve(points.size());
  for (const Point& pt : points) f.push_back(F(pt));
  engine::Payload payload;
  if (engine::BuildPoly(op, engine::kFormatI16, f, &payload) == kOk) Write(p, op, payload);
}

// Within an area, a move to the place already reached is dropped, so that orders joining end to
// end stay one contour. Outside an area the move is written even when nothing changes.
void EmitMove(Parser& p, Point pt) {
  if (p.inArea && pt == p.current) return;
  WritePoint(p, GraphicalOp::MoveTo, pt);
  p.current = pt;
}

// A value's item, written only when it changes what was written last.
void Update(Parser& p, int* written, int value, GraphicalOp op) {
  // The last written value is kept apart from the parser's attribute. Code that writes the same
  // operator directly, as DrawBox and DrawText do, must put the old value back or this test would
  // skip a needed item.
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

// Line and fill colours become items at once. Character and marker colours are just stored, since
// DrawText and DrawMarkers apply them when they draw.
void SetAllColors(Parser& p, int c) {
  p.charColor = c;
  SetLineColor(p, c);
  p.markerColor = c;
  SetFillColor(p, c);
}

void SetLineVisibility(Parser& p, uint8_t v) {
  // p.lineVisibility is what the line type asks for, 0 for shown and 255 for hidden. Boxes and
  // areas override the written value for a while without changing this field, and restore from it.
  if (p.lineVisibility == v) return;
  p.lineVisibility = v;
  WriteWord(p, GraphicalOp::LineVisibility, v);
}

// --- Attribute orders ---

void SetLineType(Parser& p, uint8_t t) {
  // Indexed by the order's line type; the writer's kTypes is its inverse for styles 0 to 6. Type 1
  // becomes style 3, and the writer turns style 3 back into type 1.
  static constexpr uint16_t kStyles[] = {0, 3, 2, 5, 4, 1, 6, 0};
  // Type 8 hides lines instead of choosing a style. Types above 8 make lines visible again but
  // leave the style as it was.
  if (t == 8) {
    SetLineVisibility(p, 255);
    return;
  }
  SetLineVisibility(p, 0);
  if (t < 8) WriteWord(p, GraphicalOp::LineStyle, kStyles[t]);
}

void SetPattern(Parser& p, uint8_t symbol) {
  // Symbols not matched below keep style 0.
  uint16_t style = 0;
  if (symbol >= 1 && symbol <= 4) style = 5;
  else if (symbol >= 5 && symbol <= 8) style = 2;
  else if (symbol == 9) style = 6;
  else if (symbol == 10) style = 7;
  else if (symbol == 11 || symbol == 12) style = 3;
  else if (symbol == 13 || symbol == 14) style = 4;
  else if (symbol == 15 || symbol == 64) style = 1;
  // DrawBox reads this field to decide whether a box is already hollow (style 1) and which style
  // to restore after it.
  p.fillStyle = style;
  Update(p, &p.fillStyleWritten, style, GraphicalOp::FillStyle);
}

void SetMarkerSymbol(Parser& p, uint8_t s) {
  static constexpr uint16_t kSymbols[] = {5, 5, 2, 6, 4, 3, 3, 6, 4, 1, 7};
  // Symbols past the table, from 11 up, fall back to shape 1. The writer picks symbols that this
  // table maps back to the shape it was given.
  p.markerSymbol = s < std::size(kSymbols) ? kSymbols[s] : 1;
}

void SetCharCell(Parser& p) {
  if (PointCount(p) < 1) return;
  Point cell = PointAt(p, 0);
  const size_t fractions = p.offset + PairBytes(p);
  // A second pair, when the order has one, holds the fractions of the cell size. From 0x8000 on,
  // half a unit, the size goes up by one: a width of 12 with fraction 0x8000 becomes 13.
  if (p.data.size() >= fractions + PairBytes(p)) {
    // CoordAt extends the sign of 2-byte values, so the cast and remainder bring the fraction back
    // to its 16 unsigned bits before the comparison.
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
  // The slope of the direction vector in 1/65536 of a turn: (0, 1000) gives asin(1), a quarter
  // turn, 0x4000.
  const double angle = std::asin(double(v.y) / length) * 65536.0 / (2 * M_PI);
  // The step through int32_t lets a negative angle wrap to the upper half of the circle, so -16384
  // becomes 0xC000; a negative double cast straight to an unsigned type has no defined result.
  Update(p, &p.charAngle, static_cast<uint16_t>(static_cast<int32_t>(angle)), GraphicalOp::TextAngle);
}

void SetCharDirection(Parser& p, uint8_t d) {
  // Stays -1 for directions above 4, which leave the last orientation in force.
  int value = -1;
  if (d <= 1) value = 0;
  else if (d == 2) value = 0xC000;
  else if (d == 3) value = 0x8000;
  else if (d == 4) value = 0x4000;
  if (value >= 0) Update(p, &p.charDirection, value, GraphicalOp::CharOrientation);
}

void SetMarkerCell(Parser& p) {
  if (PointCount(p) < 1) return;
  // The marker size is one number, so the cell's width is taken and its height ignored.
  Update(p, &p.markerCell, static_cast<uint16_t>(PointAt(p, 0).x), GraphicalOp::MarkerSize);
}

void SetArcParameters(Parser& p) {
  if (p.data.size() < 4 * p.size) return;
  // The four numbers map the unit circle to an ellipse: (P, S) is where its x axis goes and (R, Q)
  // where its y axis goes.
  const double P = CoordAt(p, 0), Q = CoordAt(p, p.size), R = CoordAt(p, 2 * p.size),
               S = CoordAt(p, 3 * p.size);
  // The lengths of the two axis vectors are the radii and the direction of the first is the
  // rotation. With P=100, Q=50, R=S=0 the radii are 100 and 50 and the rotation is 0.
  p.radiusX = std::hypot(P, S);
  p.radiusY = std::hypot(R, Q);
  p.rotation = std::atan2(S, P);
  // The sign of the determinant tells whether the mapping keeps the sense of turning: 100 * 50 is
  // positive, so counterclockwise, while Q=-50 would mirror the arc. DrawPartialArc uses this to
  // order its angles.
  p.counterClockwise = P * Q - R * S > 0;
}

int ExtendedColor(uint16_t v) {
  if (v == 0 || v == 8 || v == 0xFF00 || v == 0xFF08) return kBlack;
  if (v == 7 || v == 0xFF07) return kWhite;
  // A high byte of 0xFF is dropped, so 0xFF02 selects colour 2.
  return v & 0xFF;
}

// The special words differ from those of ExtendedColor: 0 is white here, where it is black for the
// foreground.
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
  // Bytes 00 02 01 give colour word 0x0102.
  if (kind == 0) return w;
  if (kind == 1 || kind == 3) return kBlack;
  if (kind == 2) return (w & 1) ? kBlack : kWhite;
  return -1;
}

void SetAttribute(Parser& p) {
  if (p.data.size() < 4) return;
  const uint8_t kind = p.data[0], cls = p.data[1], v = p.data[3];
  // Kinds above 2 must leave before the key is formed, because a large kind would spill into the
  // class digit: class 0 with kind 0x11 would make the same key as class 1 with kind 1.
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
  // p.contours counts the orders that joined the contour being built. Zero means none has yet, so
  // this order's first point becomes the point to close to.
  if (p.contours == 0) {
    p.contourStart = first;
  } else if (!(first == p.current)) {
    // With a contour from (0,0) that ended at (10,0) and a new first point (50,50), a line goes
    // back to (0,0), the polygon set is ended and another begun, and (50,50) becomes the new
    // start.
    if (!(p.current == p.contourStart)) {
      WritePoint(p, GraphicalOp::LineTo, p.contourStart);
      // The closing line has moved the output to the contour's start, so the EmitMove that follows
      // in DrawRelativeLines must compare with that point.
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
  // Must come before p.current changes, since it compares this order's first point with where the
  // previous one ended.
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
  // For 1000 points the first item takes points 0 to 499, the second 499 to 998, and the two left,
  // 998 and 999, become a single line.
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
    // Moving the current position here cannot disturb an implied point 0, which was read for the
    // first item.
    p.current = points.back();
    // Steps one short of the count, so the next item starts on the shared last point and the line
    // has no gap.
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
  // Each step is two signed bytes, x then y, from -128 to 127; an odd last byte is ignored.
  const size_t steps = p.data.size() > at ? (p.data.size() - at) / 2 : 0;
  std::vector<Point> points;
  for (size_t i = 0; i < steps && !p.error;) {
    const size_t count = std::min(kMaxRelativeSteps, steps - i);
    // Each polyline starts from the point reached so far, and the inner loop advances i, so a long
    // run goes on unbroken in the next item.
    points.assign(1, p.current);
    for (size_t k = 0; k < count; ++k, ++i) {
      // From (100, 100), bytes 0xFB 0x0A lead to (95, 110).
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
  // The flag byte and one byte after it come before the corners, so the offset moves before
  // PointCount and PointAt are used.
  p.offset = 2;
  if (PointCount(p) < 2) return;
  const Point a = PointAt(p, 0), b = PointAt(p, 1);
  // The corners may come in either order; sorting them gives one winding and makes the corner of
  // smallest x and y the current position afterwards.
  const int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
  const int32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  // Flag 0x04 asks for the outline and 0x02 for the fill. The one not asked for is switched off
  // around the polygon, unless the attributes already have it off.
  const bool hideOutline = !(flags & 0x04) && p.lineVisibility != 255;
  const bool hollow = !(flags & 0x02) && p.fillStyle != 1;
  if (hideOutline) WriteWord(p, GraphicalOp::LineVisibility, 255);
  if (hollow) WriteWord(p, GraphicalOp::FillStyle, 1);
  WritePoly(p, GraphicalOp::Polygon, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  // The override bypassed fillStyleWritten, so the style is put back here to keep that cache true
  // to the output.
  if (hollow) WriteWord(p, GraphicalOp::FillStyle, p.fillStyle);
  p.current = {x0, y0};
  if (hideOutline) WriteWord(p, GraphicalOp::LineVisibility, p.lineVisibility);
}

void DrawMarkers(Parser& p) {
  // Markers without a colour of their own take the line's, else black.
  const int color = p.markerColor >= 0 ? p.markerColor : p.lineColor >= 0 ? p.lineColor : kBlack;
  // An implied order counts the current position as its first point, so one with no data draws a
  // single marker there.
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
  // These two codes carry two more pairs and two bytes, then a length word before the characters.
  // For 0xF0 with 2-byte coordinates the length is at 14 and the text starts at 16. The other two
  // codes treat the rest of the data as text.
  if (p.code == 0xF0 || p.code == 0xB0) {
    at += 2 * PairBytes(p) + 2;
    if (p.data.size() < at + 2) return;
    // The stated length is held to what the order carries.
    length = std::min<size_t>(Big(&p.data[at], 2), p.data.size() - at - 2);
    at += 2;
  }
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = EbcdicToAscii(p.data[at + i]);
  // Text with no colour of its own takes the line colour, and keeps that one even if the line
  // colour changes later.
  if (p.charColor < 0) p.charColor = p.lineColor;
  // Text is drawn with the pen colour, so a different character colour is switched on for this
  // item alone. These writes bypass lineWritten, so the line colour must be put back afterwards;
  // one not yet set is negative and is written as 0.
  const bool ownColor = p.charColor != p.lineColor;
  if (ownColor) WriteWord(p, GraphicalOp::PenColorIndex, static_cast<uint16_t>(p.charColor));
  engine::Payload payload;
  if (engine::BuildText(text, &payload) == kOk) Write(p, GraphicalOp::Text, payload);
  if (ownColor) WriteWord(p, GraphicalOp::PenColorIndex, static_cast<uint16_t>(std::max(p.lineColor, 0)));
}

int16_t Radius(double r, double m) {
  // Clamped before the cast, because a double beyond the range of int16_t has no defined
  // conversion. A radius of -100 with multiplier 1.5 gives 150.
  return static_cast<int16_t>(std::clamp(std::round(std::fabs(r) * m), 0.0, 32767.0));
}

uint16_t Turn(double radians) {
  // Negative angles wrap through int32_t: minus a quarter turn is -16384, which becomes 0xC000.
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
  // The multiplier is fixed point, with 16 fraction bits for 4-byte coordinates and 8 for 2-byte
  // ones: 0x0180 is 1.5.
  const double m = p.size == 4 ? Big(&p.data[at], 4) / 65536.0 : Big(&p.data[at], 2) / 256.0;
  EmitMove(p, centre);
  p.current = centre;
  // Equal start and end angles stand for the whole turn.
  WriteArc(p, 0, 0, m);
}

void DrawPartialArc(Parser& p) {
  // At the current position (0xA3) the data starts with the centre.
  const size_t need = (p.implied ? 1 : 2) * PairBytes(p) + p.size + 8;
  // With 2-byte coordinates code 0xE3 needs 18 bytes: two points, a 2-byte multiplier and two
  // 4-byte angles, the size WriteArcOrders produces.
  if (p.data.size() < need || PointCount(p) < 2) return;
  const Point start = PointAt(p, 0), centre = PointAt(p, 1);
  size_t at = p.offset + (p.implied ? 1 : 2) * PairBytes(p);
  const double m = p.size == 4 ? Big(&p.data[at], 4) / 65536.0 : Big(&p.data[at], 2) / 256.0;
  at += p.size;
  // Angles are signed degrees with 16 fraction bits, so 0x002D0000 is 45 degrees; the second is a
  // sweep from the first and not an end angle.
  const double startDegrees = static_cast<int32_t>(Big(&p.data[at], 4)) / 65536.0;
  const double sweepDegrees = static_cast<int32_t>(Big(&p.data[at + 4], 4)) / 65536.0;
  EmitMove(p, start);
  // Degrees become 1/65536 turns and wrap at a full turn: a start of 270 and sweep of 180 end at
  // 450 degrees, 81920, which is cut to 16384, a quarter turn.
  auto a0 = static_cast<uint16_t>(static_cast<int64_t>(startDegrees * 65536.0 / 360.0));
  auto a1 = static_cast<uint16_t>(static_cast<int64_t>((startDegrees + sweepDegrees) * 65536.0 / 360.0));
  if (!p.counterClockwise) std::swap(a0, a1);
  // Uses a0 after the swap, so the joining line below meets the arc where its item starts.
  const double radians = a0 * 6.2831853 / 65536.0;
  const Point first{centre.x + static_cast<int32_t>(std::round(p.radiusX * m * std::cos(radians))),
                    centre.y + static_cast<int32_t>(std::round(p.radiusY * m * std::sin(radians)))};
  WritePoint(p, GraphicalOp::LineTo, first);
  // The arc item is centred on the output's position, so the move must come between the joining
  // line and the arc. These points are written directly, leaving p.current alone.
  WritePoint(p, GraphicalOp::MoveTo, centre);
  WriteArc(p, a0, a1, m);
  p.current = start;
}

void DrawThreePointArc(Parser& p) {
  // A negative limit means no limit, and then the orders are not counted either.
  if (p.arcLimit >= 0 && p.arcsSeen++ > p.arcLimit) return;
  if (PointCount(p) < 3) return;
  const Point q0 = PointAt(p, 0), q1 = PointAt(p, 1), q2 = PointAt(p, 2);
  FollowContour(p, q0, false);
  // Two neighbouring points that coincide fix no circle, so a straight line to the last point is
  // drawn.
  if (q0 == q1 || q1 == q2) {
    WritePoint(p, GraphicalOp::MoveTo, q0);
    WritePoint(p, GraphicalOp::LineTo, q2);
    p.current = q2;
    return;
  }
  const double x0 = q0.x, y0 = q0.y, x1 = q1.x, y1 = q1.y, x2 = q2.x, y2 = q2.y;
  // The centre is equally far from all three points, which gives two linear equations; cy is
  // eliminated to find cx. For (10,0), (0,10), (-10,0), c1 is 0, d is -200 and the centre comes
  // out as (0,0).
  const double c1 = (y1 * y1 - y0 * y0 + x1 * x1 - x0 * x0) / 2;
  const double d = (x1 - x0) * (y1 - y2) - (x1 - x2) * (y1 - y0);
  // d is zero when the points lie on one line. Both values divide below, so they are tested first.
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
  // The side on which the middle point lies from the first, seen from the centre, sets the
  // direction. One angle then gains a turn if needed, so that a2 - a0 has the right sign; in the
  // example above the angle runs from 0 up to half a turn.
  const bool leftTurn = (x1 - cx) * (y0 - cy) - (y1 - cy) * (x0 - cx) > 0;
  if (leftTurn && a2 > a0) a0 += kTurn;
  else if (!leftTurn && a2 < a0) a2 += kTurn;
  const double r = (std::hypot(x0 - cx, y0 - cy) + std::hypot(x1 - cx, y1 - cy) + std::hypot(x2 - cx, y2 - cy)) / 3;
  // Without a window width the finest division is used.
  double segments = 80;
  if (p.windowWidth != 0) {
    // Larger arcs relative to the window and longer sweeps get more segments, between 10 and 80.
    segments = std::min(80.0, std::trunc(r / p.windowWidth * 50 * std::fabs(a2 - a0) * 6.369426727294922) + 10);
  }
  if (!(segments >= 10)) segments = 80;  // a NaN or a negative width
  const int n = static_cast<int>(segments);
  const double step = (a2 - a0) / n;
  std::vector<Point> points;
  // Includes both ends, so n segments give n + 1 points, at most 81.
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + step * i;
    // The clamp keeps the value within int32_t before the cast, as nearly straight points can give
    // a huge radius.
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
  // Each curve takes three more points and starts where the last one ended; 8 points make two
  // curves and leave the last point unused. The item holds its own start, so no move is written.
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
  // Flag 0x02 asks for the area's outline. The choice goes to the output but not to
  // p.lineVisibility, from which EndArea restores.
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
  // Cleared first, so that a header too short to read makes the rows after it be ignored.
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
  // With y pointing up, each further row lies one unit lower.
  band.firstRow = static_cast<int16_t>(p.imageAt.y - p.imageRow);
  band.width = p.imageWidth;
  band.rows = 1;
  band.bitsPerPixel = 1;
  engine::Payload payload;
  if (raster::BuildPackedBand(band, &payload) != kOk) return;
  const size_t rowBytes = (size_t{p.imageWidth} + 7) / 8;
  // Copies no more than the band's row holds: 10 pixels need 2 bytes, and extra data is cut off. A
  // shorter row copies what it has.
  std::memcpy(payload.data() + raster::kBandHeaderBytes, p.data.data(), std::min(rowBytes, p.data.size()));
  // Counted before the placement check, so that a row that is not drawn still takes its place and
  // later rows keep their positions.
  ++p.imageRow;
  // Band edges are unsigned 16-bit: a row placed where they cannot reach is not drawn.
  raster::PackedBandDesc desc;
  if (raster::InitPackedBandDesc(payload, &desc) != kOk) return;
  Write(p, GraphicalOp::PackedBand, payload);
  p.h->flags |= engine::kHeaderVectorWithBands;
}

// Orders whose form at the current position has this code; the other form is code | 0x40.
bool AtCurrent(uint8_t code) { return code >= 0x80 && code <= 0xBF; }

}  // namespace

namespace gca {

uint32_t Big(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  // Holds 32 bits, so n may be at most 4. The caller makes sure the bytes are there.
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

int32_t CoordAt(const Parser& p, size_t at) {
  const uint8_t* b = p.data.data() + at;
  // The least-first byte order applies to 2-byte coordinates alone; 4-byte ones are read most
  // significant byte first. Short values are signed, so FF 9C is -100.
  if (p.size == 4) return static_cast<int32_t>(Big(b, 4));
  const auto v = p.leastFirst ? static_cast<uint16_t>(b[0] | b[1] << 8) : static_cast<uint16_t>(b[0] << 8 | b[1]);
  return static_cast<int16_t>(v);
}

void WriteWord(Parser& p, GraphicalOp op, uint16_t value) {
  if (!p.error) p.error = WriteWordItem(p.h, op, value);
}

void WriteEmpty(Parser& p, GraphicalOp op) {
  engine::Payload payload;
  if (engine::BuildEmpty(op, &payload) == kOk) Write(p, op, payload);
}

void SetBackColor(Parser& p, int c) {
  p.backColor = c;
  Update(p, &p.backWritten, c, GraphicalOp::BackgroundColorIndex);
}

void Dispatch(Parser& p) {
  const uint8_t code = p.code;
  // Codes 0x92, 0xA6 and 0xA7 lie in the range but carry no position. The flag is set here and not
  // cleared, so the caller must hand over each order with it false.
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
      // A negative result means the kind names no colour, and the colours stay.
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
        // A width of zero is raised to one.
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
      // Ends a polygon set still open at this point, so begin and end items stay paired.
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

}  // namespace gca

}  // namespace krpls::formats
