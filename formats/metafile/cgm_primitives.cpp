// CGM reader: the graphical primitives of class 4 and the bookkeeping that keeps CGM's
// separate line, marker, text and edge attributes apart on the one set of attribute
// items (line style, line width, line colour) the operator stream has.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/cgm_reader_state.h"
#include "vector/affine.h"

namespace krpls::formats::cgm {
namespace {

using engine::GraphicalOp;

// IsPrimitive tests these codes as two ranges and InterpretPrimitive sends whatever its switches
// don't name to Ellipse, so a new code here needs a look at both.
constexpr uint16_t kPolyline = 0x4001;
constexpr uint16_t kDisjointPolyline = 0x4002;
constexpr uint16_t kPolymarker = 0x4003;
constexpr uint16_t kText = 0x4004;
constexpr uint16_t kRestrictedText = 0x4005;
constexpr uint16_t kAppendText = 0x4006;
constexpr uint16_t kPolygon = 0x4007;
constexpr uint16_t kPolygonSet = 0x4008;
constexpr uint16_t kRectangle = 0x400B;
constexpr uint16_t kCircle = 0x400C;
constexpr uint16_t kArc3Point = 0x400D;
constexpr uint16_t kArc3PointClose = 0x400E;
constexpr uint16_t kArcCentre = 0x400F;
constexpr uint16_t kArcCentreClose = 0x4010;
constexpr uint16_t kEllipse = 0x4011;
constexpr uint16_t kEllipticalArc = 0x4012;
constexpr uint16_t kEllipticalArcClose = 0x4013;

// Angles are 16-bit fractions of a turn: 65536 would be a full circle, so 0x4000 is 90 degrees and
// uint16_t arithmetic wraps by itself. As the second word of an Arc or Pie item, a quarter turn
// means the two axes are perpendicular, which gives a plain circle when the radii are equal.
constexpr uint16_t kQuarterTurn = 0x4000;
constexpr uint16_t kHalfTurn = 0x8000;
// Edge flags that follow each point of a polygon set. The two closing values end a contour; a flag
// that matches none of the three draws no edge and ends nothing.
constexpr int16_t kEdgeFlagVisible = 1;
constexpr int16_t kEdgeFlagCloseInvisible = 2;
constexpr int16_t kEdgeFlagCloseVisible = 3;
// Any other close type is taken as a chord.
constexpr int16_t kClosePie = 0;
// The length byte and its padding give at most 255 characters, so a terminating zero always fits.
constexpr size_t kTextBufferBytes = 257;

constexpr double kTurn = 2 * std::numbers::pi;

// Shapes with these interior styles have no fill, so their callers emit a Polyline in place of a
// Polygon.
bool Hollow(const ReaderState& s) { return s.interiorStyle == 0 || s.interiorStyle == 4; }

// Takes four bytes, x first. Callers read several points in one declaration, which is well defined
// because declarators are initialised from left to right.
Point ReadPoint(core::ByteCursor& p) {
  Point pt;
  pt.x = p.I16Be();
  pt.y = p.I16Be();
  return pt;
}

// Angle of a vector in 1/65536 turn, truncated; (0, 0) counts as (1, 0).
uint16_t Angle(double x, double y) {
  // Keeps a zero vector from leaving the direction open. The cast below goes through int32_t
  // because atan2 is negative for the lower half: (0, -1) gives -16384, which wraps to 49152,
  // three quarters of a turn, whereas converting a negative double straight to an unsigned type is
  // undefined.
  if (x == 0 && y == 0) x = 1;
  return static_cast<uint16_t>(static_cast<int32_t>(std::atan2(y, x) * 65536.0 / kTurn));
}

double Radians(uint16_t angle) { return angle * kTurn / 65536.0; }

// Coordinates come in as 32 bits so that callers can add radii and offsets without wrapping; they
// are narrowed only here.
Result PutPoint(ReaderState& s, GraphicalOp op, int32_t x, int32_t y) {
  return PutWords(s, op, {SaturateToShort(x), SaturateToShort(y)});
}

// Leaves the current position at the second point, which the marker shapes use to finish on their
// centre.
Result PutLine(ReaderState& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Result r = PutPoint(s, GraphicalOp::MoveTo, x0, y0);
  return r == kOk ? PutPoint(s, GraphicalOp::LineTo, x1, y1) : r;
}

// --- Attribute sets ---

Result UseAttributes(ReaderState& s, int colourSource, engine::Rgb colour, int styleSource,
                     int16_t style, int widthSource, int16_t width) {
  // Only the source is compared, not the value: an item is written when another attribute set
  // wrote that attribute last. A new colour, style or width within the same set is not noticed
  // here. A negative styleSource or widthSource leaves that attribute as it is.
  Result r = kOk;
  if (s.colourSource != colourSource) {
    s.colourSource = colourSource;
    r = PutColour(s, GraphicalOp::LineColor, colour);
  }
  if (r == kOk && styleSource >= 0 && s.styleSource != styleSource) {
    s.styleSource = styleSource;
    r = PutWords(s, GraphicalOp::LineStyle, {style});
  }
  if (r == kOk && widthSource >= 0 && s.widthSource != widthSource) {
    s.widthSource = widthSource;
    r = PutWords(s, GraphicalOp::LineWidth, {width});
  }
  return r;
}

// Style and width sources have their own numbering, 0 for lines, 1 for edges and 2 for text, while
// the colour source is the colour slot.
Result UseLineSet(ReaderState& s) {
  return UseAttributes(s, kLineSlot, s.colours[kLineSlot], 0, s.lineType, 0, s.lineWidth);
}

Result UseEdgeSet(ReaderState& s) {
  // With edges invisible the outline takes the fill colour and so blends into the filled area.
  // Both cases share the source kEdgeSlot, so a change of edgeVisible alone writes no new colour.
  const engine::Rgb colour = s.edgeVisible ? s.colours[kEdgeSlot] : s.colours[kFillSlot];
  return UseAttributes(s, kEdgeSlot, colour, 1, s.edgeType, 1, s.edgeWidth);
}

// Text is always drawn with a solid line of width 1, whatever the line and edge attributes say.
Result UseTextSet(ReaderState& s) {
  return UseAttributes(s, kTextSlot, s.colours[kTextSlot], 2, engine::kLineSolid, 2, 1);
}

// Markers change the colour only, so their strokes keep the style and width of the set used last.
Result UseMarkerSet(ReaderState& s) {
  return UseAttributes(s, kMarkerSlot, s.colours[kMarkerSlot], -1, 0, -1, 0);
}

// --- Lines and polygons ---

Result Polyline(ReaderState& s, ElementReader& element, bool polygon) {
  Result r = polygon ? UseEdgeSet(s) : UseLineSet(s);
  core::ByteCursor p;
  while (r == kOk && element.Next(&p)) {
    // Four bytes a point; leftover bytes are ignored. Each piece from Next becomes an item of its
    // own.
    const size_t n = p.size() / 4;
    // An empty piece must be skipped, as points.front() below needs at least one point.
    if (n == 0) continue;
    std::vector<Point> points;
    points.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
      points.push_back(ReadPoint(p));
      Track(s, points.back().x, points.back().y);
    }
    GraphicalOp op = polygon ? GraphicalOp::Polygon : GraphicalOp::Polyline;
    if (polygon && Hollow(s)) {
      // A polyline doesn't close itself, so the first point is repeated. The reserve above left
      // room for it, and the reference to front() therefore stays valid during the push.
      points.push_back(points.front());
      op = GraphicalOp::Polyline;
    }
    r = PutPoly(s, op, points);
  }
  return r;
}

// Points pair up into separate segments: A, B, C, D become a move to A, a line to B, a move to C
// and a line to D. The pairing starts afresh in each piece.
Result DisjointPolyline(ReaderState& s, ElementReader& element) {
  Result r = UseLineSet(s);
  bool first = true;
  core::ByteCursor p;
  while (r == kOk && element.Next(&p)) {
    const size_t n = p.size() / 4;
    for (size_t i = 0; r == kOk && i < n; ++i) {
      const Point pt = ReadPoint(p);
      Track(s, pt.x, pt.y);
      const bool move = first || i % 2 == 0;
      r = PutPoint(s, move ? GraphicalOp::MoveTo : GraphicalOp::LineTo, pt.x, pt.y);
      first = false;
    }
  }
  return r;
}

// Each entry is six bytes, a point and its edge flag. The fills go out first as one set of
// contours, then the edges in a second pass over the same flags.
Result PolygonSet(ReaderState& s, ElementReader& element) {
  Result r = kOk;
  core::ByteCursor p;
  while (r == kOk && element.Next(&p)) {
    const size_t n = p.size() / 6;
    std::vector<Point> points(n);
    std::vector<int16_t> flags(n);
    for (size_t i = 0; i < n; ++i) {
      points[i] = ReadPoint(p);
      flags[i] = p.I16Be();
    }
    if (s.edgeVisible) r = PutWords(s, GraphicalOp::LineVisibility, {engine::kLinesInvisible});
    if (r == kOk) r = PutWords(s, GraphicalOp::BeginPolygonSet, {0});
    // Each closing flag ends a contour; the last entry ends the last one.
    for (size_t start = 0, i = 0; r == kOk && i < n; ++i) {
      // With flags 1, 1, 3, 1, 1, 3 the entries at index 2 and 5 close, giving contours of points
      // 0 to 2 and 3 to 5. Data that ends without a closing flag still yields its last contour.
      const bool closes = flags[i] == kEdgeFlagCloseInvisible || flags[i] == kEdgeFlagCloseVisible;
      if (!closes && i + 1 < n) continue;
      r = PutPoly(s, GraphicalOp::Polygon,
                  std::vector<Point>(points.begin() + long(start), points.begin() + long(i) + 1));
      start = i + 1;
    }
    if (r == kOk) r = PutWords(s, GraphicalOp::EndPolygonSet, {});
    for (size_t start = 0, i = 0; r == kOk && i < n; ++i) {
      if (flags[i] == kEdgeFlagVisible) {
        // The modulo keeps the index in range when the last entry has a visible edge; that edge
        // then runs to the first point of the piece.
        const Point& to = points[(i + 1) % n];
        r = PutLine(s, points[i].x, points[i].y, to.x, to.y);
      } else if (flags[i] == kEdgeFlagCloseVisible) {
        // A closing edge goes back to the first point of its own contour, which is why start is
        // moved on only after the edge is drawn.
        r = PutLine(s, points[i].x, points[i].y, points[start].x, points[start].y);
      }
      if (flags[i] == kEdgeFlagCloseInvisible || flags[i] == kEdgeFlagCloseVisible) start = i + 1;
    }
    if (r == kOk && s.edgeVisible) r = PutWords(s, GraphicalOp::LineVisibility, {engine::kLinesVisible});
  }
  return r;
}

Result Rectangle(ReaderState& s, core::ByteCursor& p) {
  Result r = UseEdgeSet(s);
  if (r != kOk) return r;
  const Point a = ReadPoint(p), b = ReadPoint(p);
  Track(s, a.x, a.y);
  Track(s, b.x, b.y);
  // The two points are opposite corners in either order. The fifth corner repeats the first, so
  // the same list closes the shape as a polyline too.
  const std::vector<Point> corners = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}, {a.x, a.y}};
  return PutPoly(s, Hollow(s) ? GraphicalOp::Polyline : GraphicalOp::Polygon, corners);
}

// --- Markers ---

Result Plus(ReaderState& s, int32_t x, int32_t y, int32_t h) {
  // The first and last strokes are halves of the horizontal bar, so drawing starts and ends on the
  // marker's centre. Cross and Asterisk are split in the same way.
  Result r = PutLine(s, x, y, x + h, y);
  if (r == kOk) r = PutLine(s, x, y + h, x, y - h);
  if (r == kOk) r = PutLine(s, x - h, y, x, y);
  return r;
}

Result Cross(ReaderState& s, int32_t x, int32_t y, int32_t h) {
  Result r = PutLine(s, x, y, x + h, y + h);
  if (r == kOk) r = PutLine(s, x - h, y + h, x + h, y - h);
  if (r == kOk) r = PutLine(s, x - h, y - h, x, y);
  return r;
}

Result Asterisk(ReaderState& s, int32_t x, int32_t y, int32_t size, int32_t h, int32_t q) {
  // 866/1000 approximates the sine of 60 degrees. For size 100, h is 50, q 25, a 43 and b 86: the
  // slanted strokes run between (x+43, y+25) and (x-43, y-25) and its mirror image, the upright
  // one from y+50 to y-50.
  const int32_t a = h * 866 / 1000, b = size * 866 / 1000;
  Result r = PutLine(s, x, y, x, y + h);
  if (r == kOk) r = PutLine(s, x + a, y + h - q, x + a - b, y - q);
  if (r == kOk) r = PutLine(s, x + a - b, y + h - q, x + a, y - q);
  if (r == kOk) r = PutLine(s, x, y - 2 * q, x, y - 2 * q + h);
  return r;
}

Result Outline(ReaderState& s, const std::vector<Point>& points) {
  // Needs at least one point, and closes the figure only if the last point repeats the first.
  Result r = PutPoint(s, GraphicalOp::MoveTo, points[0].x, points[0].y);
  for (size_t i = 1; r == kOk && i < points.size(); ++i) {
    r = PutPoint(s, GraphicalOp::LineTo, points[i].x, points[i].y);
  }
  return r;
}

// Equal start and end angles stand for the full circle. The centre is the current position, so a
// MoveTo must come first; Polymarker writes it.
Result CircleMarker(ReaderState& s, int32_t h) {
  return PutWords(s, GraphicalOp::Arc, {0, kQuarterTurn, 0, 0, h, h});
}

Point P(int32_t x, int32_t y) { return {SaturateToShort(x), SaturateToShort(y)}; }

// Draws one marker whose centre is already the current position. Rewriting a negative type changes
// the reader state, so the new type also holds for the markers that follow. The shape then depends
// on the type and on the producer flags gss and freelance.
Result Marker(ReaderState& s, int32_t x, int32_t y) {
  // Freelance's negative types stand for its filled shapes.
  if (s.freelance && (s.markerType == -7 || s.markerType == -9)) s.markerType = -s.markerType;
  if (s.markerType == -8) s.markerType = 8;
  const int32_t size = s.markerSize, h = size / 2, q = size / 4;
  const std::vector<Point> triangle = {P(x + h, y - h), P(x - h, y - h), P(x, y + h), P(x + h, y - h)};
  const std::vector<Point> square = {P(x + h, y + h), P(x - h, y + h), P(x - h, y - h),
                                     P(x + h, y - h), P(x + h, y + h)};
  switch (s.markerType) {
    case 2:
      return Plus(s, x, y, h);
    case 3:
      return Asterisk(s, x, y, size, h, q);
    case 4:
      return CircleMarker(s, h);
    case 5:
      if (s.gss) return Plus(s, x, y, h);
      return s.freelance ? Outline(s, triangle) : Cross(s, x, y, h);
    case 9:
    case -9:
      if (s.gss) return Plus(s, x, y, h);
      return s.freelance ? PutPoly(s, GraphicalOp::Polygon, triangle) : Cross(s, x, y, h);
    case 0:
      if (s.freelance) return kOk;
      break;
    case 6:
    case -6:
      if (s.freelance) return PutLine(s, x + h, y, x - h, y);
      break;
    case 7:
    case -7:
      if (!s.freelance) return CircleMarker(s, h);
      // A filled disc: a full-turn Pie whose closing point (x+h, y) lies at angle 0, where the
      // outline starts and ends.
      return PutWords(s, GraphicalOp::Pie,
                      {0, kQuarterTurn, 0, 0, h, h, SaturateToShort(x + h), SaturateToShort(y)});
    case 8:
    // Freelance gets a square, filled for type 8 and outlined for -1, and GSS gets a diamond. With
    // neither flag set nothing is drawn.
    case -1: {
      Result r = kOk;
      if (s.freelance) {
        r = s.markerType == 8 ? PutPoly(s, GraphicalOp::Polygon, square) : Outline(s, square);
      }
      if (r == kOk && s.gss) {
        r = Outline(s, {P(x + h, y), P(x, y + h), P(x - h, y), P(x, y - h), P(x + h, y)});
      }
      return r;
    }
    default:
      break;
  }
  // Other types become a dot: a line of no length, ending on the point where Polymarker's MoveTo
  // put the position.
  return PutPoint(s, GraphicalOp::LineTo, x, y);
}

Result Polymarker(ReaderState& s, ElementReader& element) {
  Result r = UseMarkerSet(s);
  // The filled marker shapes need a solid fill whatever the current interior is; the style held in
  // the state is put back after the last marker.
  if (r == kOk) r = PutWords(s, GraphicalOp::FillStyle, {engine::kFillSolid});
  core::ByteCursor p;
  while (r == kOk && element.Next(&p)) {
    const size_t n = p.size() / 4;
    for (size_t i = 0; r == kOk && i < n; ++i) {
      const Point pt = ReadPoint(p);
      Track(s, pt.x, pt.y);
      r = PutPoint(s, GraphicalOp::MoveTo, pt.x, pt.y);
      if (r == kOk) r = Marker(s, pt.x, pt.y);
    }
  }
  if (r == kOk) r = PutWords(s, GraphicalOp::FillStyle, {s.fillStyle});
  return r;
}

// --- Circles, arcs and ellipses ---

Result Circle(ReaderState& s, core::ByteCursor& p, uint16_t code) {
  const bool closed = code != kArcCentre;
  // Must be worked out before UseEdgeSet, which sets colourSource to kEdgeSlot; afterwards the
  // test on colourSource would hold for every closed shape.
  const bool hideEdges = closed && s.colourSource == kEdgeSlot && !s.edgeVisible;
  Result r = closed ? UseEdgeSet(s) : UseLineSet(s);
  if (r != kOk) return r;
  const Point c = ReadPoint(p);
  if ((r = PutPoint(s, GraphicalOp::MoveTo, c.x, c.y)) != kOk) return r;
  // A full circle keeps both angles at 0. The parameters are read strictly in sequence: centre,
  // the two direction vectors for arcs, radius, then the close type for closed arcs.
  uint16_t start = 0, end = 0;
  if (code != kCircle) {
    const Point from = ReadPoint(p), to = ReadPoint(p);
    start = Angle(from.x, from.y);
    end = Angle(to.x, to.y);
  }
  const int32_t radius = p.I16Be();
  if (hideEdges && (r = PutWords(s, GraphicalOp::LineVisibility, {engine::kLinesInvisible}))) {
    return r;
  }
  if (code == kArcCentre) {
    r = PutWords(s, GraphicalOp::Arc, {0, kQuarterTurn, start, end, radius, radius});
  } else {
    // The last two words of a Pie are the point through which it closes. For a full circle this is
    // the point at angle 0, so the closing line has no length; for a pie it is the centre. For a
    // chord it is the arc's start: centre (100, 100), radius 50 and start 0x4000 give (100, 150).
    int32_t x = c.x + radius, y = c.y;
    if (code == kArcCentreClose) {
      if (p.I16Be() == kClosePie) {
        x = c.x;
      } else {
        x = c.x + static_cast<int32_t>(radius * std::cos(Radians(start)));
        y = c.y + static_cast<int32_t>(radius * std::sin(Radians(start)));
      }
    }
    r = PutWords(s, GraphicalOp::Pie, {0, kQuarterTurn, start, end, radius, radius,
                                       SaturateToShort(x), SaturateToShort(y)});
  }
  if (r == kOk && hideEdges) r = PutWords(s, GraphicalOp::LineVisibility, {engine::kLinesVisible});
  // Opposite corners of the whole circle's box, even when only an arc of it is drawn.
  Track(s, c.x + radius, c.y + radius);
  Track(s, c.x - radius, c.y - radius);
  return r;
}

// 64 bits are needed: differences of 16-bit coordinates reach 65535, and the sum of two such
// squares exceeds 32 bits.
int64_t Squared(int64_t dx, int64_t dy) { return dx * dx + dy * dy; }

Result Arc3Point(ReaderState& s, core::ByteCursor& p, bool closed) {
  Result r = closed ? UseEdgeSet(s) : UseLineSet(s);
  if (r != kOk) return r;
  const Point p1 = ReadPoint(p), p2 = ReadPoint(p), p3 = ReadPoint(p);
  const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y;
  // The centre is the circumcentre of the three points. For (10, 0), (0, 10), (-10, 0), d is 400
  // and both numerators are 0, so the centre is (0, 0). All terms are whole numbers well below
  // 2^53, hence exact in a double, and comparing d with 0 finds points on one line, coinciding
  // points included, reliably.
  const double d = 2 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
  const double q1 = x1 * x1 + y1 * y1, q2 = x2 * x2 + y2 * y2, q3 = x3 * x3 + y3 * y3;
  const double mx = d == 0 ? 0 : (q1 * (y2 - y3) + q2 * (y3 - y1) + q3 * (y1 - y2)) / d;
  const double my = d == 0 ? 0 : (q1 * (x3 - x2) + q2 * (x1 - x3) + q3 * (x2 - x1)) / d;
  // Points on one line have no circle (and nearly so, one far off the 16-bit plane):
  // the arc is the path through them.
  if (d == 0 || std::fabs(mx) > INT16_MAX || std::fabs(my) > INT16_MAX) {
    for (const Point& pt : {p1, p2, p3}) Track(s, pt.x, pt.y);
    return PutPoly(s, GraphicalOp::Polyline, {p1, p2, p3});
  }
  const auto cx = static_cast<int32_t>(mx), cy = static_cast<int32_t>(my);
  if ((r = PutPoint(s, GraphicalOp::MoveTo, cx, cy)) != kOk) return r;
  // Measured from the truncated centre to the last point, so the radius fits the centre that was
  // written. It can exceed 16 bits, so the item takes the narrowed rr while the box uses the full
  // value.
  const int32_t radius = engine::IntSqrt64(static_cast<uint64_t>(Squared(p3.x - cx, p3.y - cy)));
  const int16_t rr = SaturateToShort(radius);
  const uint16_t start = Angle(p1.x - cx, p1.y - cy), end = Angle(p3.x - cx, p3.y - cy);
  if (!closed) {
    r = PutWords(s, GraphicalOp::Arc, {0, kQuarterTurn, start, end, rr, rr});
  } else {
    const bool pie = p.I16Be() == kClosePie;
    r = PutWords(s, GraphicalOp::Pie, {0, kQuarterTurn, start, end, rr, rr, pie ? cx : p1.x,
                                       pie ? cy : p1.y});
  }
  Track(s, cx + radius, cy + radius);
  Track(s, cx - radius, cy - radius);
  return r;
}

// The parametric angle of a direction on an ellipse of radii rx, ry sheared by k.
uint16_t ParametricAngle(const vector::AffineMatrix& m, Point v, int32_t rx, int32_t ry) {
  // As in Angle, a zero direction counts as (1, 0).
  if (v.x == 0 && v.y == 0) v.x = 1;
  vector::Point16 out;
  (void)vector::TransformPointFixed(m, {v.x, v.y}, &out);
  // The matrix has taken out rotation and shear. A point at parameter t is (rx cos t, ry sin t),
  // so tan t is rx*y / (ry*x). A transformed vector of (100, 100) with radii 200 and 100 gives
  // atan2(20000, 10000), about 63 degrees rather than 45.
  double a = double(rx) * out.y, b = double(ry) * out.x;
  // A zero radius can make both terms vanish; the tiny values keep atan2 from getting two zeros.
  if (a == 0) a = 0.0001;
  if (b == 0) b = 0.0001;
  return static_cast<uint16_t>(static_cast<int32_t>(std::atan2(a, b) * 65536.0 / kTurn));
}

// The ellipse comes as its centre and one end point of each of two conjugate diameters. These are
// turned into a rotation, the angle between the diameters and two radii; arcs also need their
// direction vectors turned into parametric angles.
Result Ellipse(ReaderState& s, core::ByteCursor& p, uint16_t code) {
  const bool line = code == kEllipticalArc;
  Result r = line ? UseLineSet(s) : UseEdgeSet(s);
  if (r != kOk) return r;
  const Point m = ReadPoint(p);
  Point d1 = ReadPoint(p), d2 = ReadPoint(p);
  // An end point lying on the centre would give a vector of no length, so it is moved by one unit.
  if (d1.x == m.x && d1.y == m.y) d1.x = SaturateToShort(d1.x + 1);
  if (d2.x == m.x && d2.y == m.y) d2.x = SaturateToShort(d2.x + 1);
  if ((r = PutPoint(s, GraphicalOp::MoveTo, m.x, m.y)) != kOk) return r;
  const int64_t dx1 = d1.x - m.x, dy1 = d1.y - m.y, dx2 = d2.x - m.x, dy2 = d2.y - m.y;
  uint16_t rotation = Angle(double(dx1), double(dy1));
  const auto between = static_cast<uint16_t>(Angle(double(dx2), double(dy2)) - rotation);
  const int32_t rx = engine::IntSqrt64(static_cast<uint64_t>(Squared(dx1, dy1)));
  // The second radius is the height of the second diameter's end above the first diameter, not its
  // length. Offsets (200, 0) and (100, 100) give between 8192, an eighth of a turn, and a length
  // of 141, so ry is 99 after truncation.
  const auto ry = static_cast<int32_t>(
      std::fabs(engine::IntSqrt64(static_cast<uint64_t>(Squared(dx2, dy2))) * std::sin(Radians(between))));
  const int16_t rxs = SaturateToShort(rx), rys = SaturateToShort(ry);
  Track(s, m.x + rx, m.y + ry);
  Track(s, m.x - rx, m.y - ry);
  if (code == kEllipse) return PutWords(s, GraphicalOp::Ellipse, {rotation, between, rxs, rys, m.x, m.y});

  const Point from = ReadPoint(p), to = ReadPoint(p);
  // A negative cross product means that the second diameter lies on the other side of the first.
  // The rotation then gets half a turn, wrapping in 16 bits, and the start and end angles are
  // swapped further down.
  const bool reversed = dy2 * dx1 - dx2 * dy1 < 0;
  if (reversed) rotation = static_cast<uint16_t>(rotation + kHalfTurn);
  const double degrees = std::floor(rotation * 360.0 / 65536.0 + 0.5);
  // At 0 or half a turn the tangent is zero and the shear would be infinite, so multiples of a
  // quarter turn use no shear. An eighth of a turn gives a shear of 1.
  const bool rightAngle = between % kQuarterTurn == 0;
  const double k = rightAngle ? 0.0 : 1.0 / std::tan(Radians(between));
  vector::AffineMatrix* matrix = vector::CreateAffineMatrixReversed(
      1.0f, 1.0f, static_cast<float>(k), 0.0f, static_cast<float>(-degrees), 0.0f, 0.0f);
  if (!matrix) return kErrNoMemory;
  uint16_t start = ParametricAngle(*matrix, from, rx, ry);
  uint16_t end = ParametricAngle(*matrix, to, rx, ry);
  // The matrix is owned here and serves only the two angles, so it is freed before any of the
  // returns below.
  vector::FreeAffineMatrix(matrix);
  if (reversed) std::swap(start, end);
  if (line) return PutWords(s, GraphicalOp::Arc, {rotation, between, start, end, rxs, rys});

  int32_t x = m.x, y = m.y;
  if (p.I16Be() != kClosePie) {
    // Uses start after a possible swap, so the chord closes at the start angle the item carries.
    // Radii 200 and 100, start 0x4000 and no rotation give the point 100 above the centre's y.
    const double t = Radians(start), phi = Radians(rotation);
    const double ex = rx * std::cos(t), ey = ry * std::sin(t);
    x = m.x + static_cast<int32_t>(ex * std::cos(phi) - ey * std::sin(phi));
    y = m.y + static_cast<int32_t>(ex * std::sin(phi) + ey * std::cos(phi));
  }
  return PutWords(s, GraphicalOp::Pie, {rotation, between, start, end, rxs, rys, SaturateToShort(x),
                                        SaturateToShort(y)});
}

// --- Text ---

uint8_t MapAlignHorizontal(int16_t cgm) {
  // Every value but 2 and 3 falls back to left; the vertical mapping falls back to the baseline in
  // the same way.
  if (cgm == 2) return engine::kAlignCentre;
  return cgm == 3 ? engine::kAlignRight : engine::kAlignLeft;
}

uint8_t MapAlignVertical(int16_t cgm) {
  switch (cgm) {
    case 1:
      return engine::kAlignCellTop;
    case 2:
      return engine::kAlignCapTop;
    case 3:
      return engine::kAlignCellCentre;
    case 5:
      return engine::kAlignBottom;
    default:
      return engine::kAlignBaseline;
  }
}

Result PutText(ReaderState& s, const char* text, size_t bytes) {
  return WriteOpItem(s.header, GraphicalOp::Text, text, bytes);
}

// Characters drawn one at a time, each followed by a move of (dx, dy).
Result StepText(ReaderState& s, const char* text, int32_t* x, int32_t* y, int32_t dx, int32_t dy) {
  Result r = kOk;
  // Ends at the first zero byte. On return *x and *y hold the place where one more character would
  // go, unlimited to 16 bits; callers replace one of them to set the next text position.
  for (size_t i = 0; r == kOk && text[i] != '\0'; ++i) {
    const char one[2] = {text[i], '\0'};
    r = PutText(s, one, sizeof one);
    *x += dx;
    *y += dy;
    if (r == kOk) r = PutPoint(s, GraphicalOp::MoveTo, *x, *y);
  }
  return r;
}

Result DrawTextPartition(ReaderState& s, core::ByteCursor& p, uint16_t code) {
  int16_t dx = 0, dy = 0;
  // Restricted text has its box size ahead of the position, so these two words must be taken
  // first. Appended text has no position and goes on from nextX and nextY.
  if (code == kRestrictedText) {
    dx = p.I16Be();
    dy = p.I16Be();
  }
  int32_t x = s.nextX, y = s.nextY;
  if (code != kAppendText) {
    const Point at = ReadPoint(p);
    x = at.x;
    y = at.y;
  }
  (void)p.I16Be();  // final flag
  const size_t n = p.U8();
  // The pad byte after an even count is read with the string.
  const size_t count = n % 2 == 0 ? n + 1 : n;
  // Zero filled, so the string is terminated whatever its length; data that runs out early also
  // yields zeros.
  char text[kTextBufferBytes] = {};
  for (size_t i = 0; i < count && i + 1 < sizeof text; ++i) {
    text[i] = p.remaining() > 0 ? static_cast<char>(p.U8()) : '\0';
  }
  // Restricted text divides its width by the characters: with none, nothing is drawn.
  if (code == kRestrictedText && n == 0) return kOk;
  Track(s, x, y);
  Result r = PutPoint(s, GraphicalOp::MoveTo, x, y);
  if (r == kOk && code == kRestrictedText) {
    // The box width is shared among the characters: a width of 1000 with 8 characters gives 125
    // each.
    r = PutWords(s, GraphicalOp::CharSize, {static_cast<int16_t>(dx / static_cast<int32_t>(n)), dy});
  }
  // Only the first two of the six bytes carry the alignment; the others are zero.
  const uint8_t align[6] = {MapAlignHorizontal(s.alignHorizontal), MapAlignVertical(s.alignVertical)};
  if (r == kOk) r = WriteOpItem(s.header, GraphicalOp::TextAlign, align, sizeof align);
  if (r != kOk) return r;
  const int32_t w = s.charWidth, h = s.charHeight;
  int32_t cx = x, cy = y;
  switch (s.textPath) {
    case 1:
      cx = x - w - 5;
      r = PutPoint(s, GraphicalOp::MoveTo, cx, cy);
      if (r == kOk) r = StepText(s, text, &cx, &cy, 5 - w, 0);
      if (r == kOk) r = PutPoint(s, GraphicalOp::MoveTo, x, y);
      cy = y + h + 10;
      break;
    case 2:
      r = PutPoint(s, GraphicalOp::MoveTo, cx, cy);
      if (r == kOk) r = StepText(s, text, &cx, &cy, 0, h + 5);
      if (r == kOk) r = PutPoint(s, GraphicalOp::MoveTo, x, y);
      cx = x + w + 10;
      break;
    case 3:
      cy = y - h - 5;
      r = PutPoint(s, GraphicalOp::MoveTo, cx, cy);
      if (r == kOk) r = StepText(s, text, &cx, &cy, 0, 5 - h);
      if (r == kOk) r = PutPoint(s, GraphicalOp::MoveTo, x, y);
      cx = x + w + 10;
      break;
    default: {
      // Counts the terminating zero, and the pad byte if there is one: a length of 4 gives count 5
      // and 6 bytes.
      const size_t bytes = std::min(count, sizeof text - 1) + 1;
      r = PutText(s, text, bytes);
      cx = x + static_cast<int32_t>(bytes) * w;
      cy = y + h + 10;
      break;
    }
  }
  // Remembered in the state for an append text element, and tracked so that the extent takes in
  // the end of the text.
  s.nextX = SaturateToShort(cx);
  s.nextY = SaturateToShort(cy);
  Track(s, s.nextX, s.nextY);
  return r;
}

Result Text(ReaderState& s, ElementReader& element) {
  Result r = UseTextSet(s);
  core::ByteCursor p;
  while (r == kOk && element.Next(&p)) r = DrawTextPartition(s, p, element.code());
  return r;
}

}  // namespace

// Codes 0x4009 and 0x400A lie between the two ranges and are left out.
bool IsPrimitive(uint16_t code) {
  return (code >= kPolyline && code <= kPolygonSet) || (code >= kRectangle && code <= kEllipticalArcClose);
}

Result InterpretPrimitive(ReaderState& s, ElementReader& element) {
  const uint16_t code = element.code();
  // Elements with a variable amount of data loop over all their pieces themselves. The fixed-size
  // ones handled after this switch read just the first piece.
  switch (code) {
    case kPolyline:
    case kPolygon:
      return Polyline(s, element, code == kPolygon);
    case kDisjointPolyline:
      return DisjointPolyline(s, element);
    case kPolymarker:
      return Polymarker(s, element);
    case kText:
    case kRestrictedText:
    case kAppendText:
      return Text(s, element);
    case kPolygonSet:
      return PolygonSet(s, element);
    default:
      break;
  }
  core::ByteCursor p;
  // A stream error is the element loop's to report.
  if (!element.Next(&p)) return kOk;
  switch (code) {
    case kRectangle:
      return Rectangle(s, p);
    case kCircle:
    case kArcCentre:
    case kArcCentreClose:
      return Circle(s, p, code);
    case kArc3Point:
    case kArc3PointClose:
      return Arc3Point(s, p, code == kArc3PointClose);
    // Leaves the ellipse and the two elliptical arcs, provided that only codes accepted by
    // IsPrimitive come in.
    default:
      return Ellipse(s, p, code);
  }
}

}  // namespace krpls::formats::cgm
