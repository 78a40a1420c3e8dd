// The GEM metafile reader's paths: polylines and fill areas as plain polygons, Bezier
// paths, arrow heads, polygons clipped by the clip polygon and gradient fills.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "formats/filter_helpers.h"
#include "formats/metafile/gem_meta_reader_state.h"
#include "vector/polygon_clip.h"

namespace krpls::formats::gem_reader {

// --- Polygons ---

Point16 Mid(Point16 a, Point16 b) {
  // The sum is taken in 32 bits, so two 16-bit coordinates cannot overflow, and the shift rounds
  // down: -3 and 0 give -2, not -1.
  return {static_cast<int16_t>((int32_t{a.x} + b.x) >> 1),
          static_cast<int16_t>((int32_t{a.y} + b.y) >> 1)};
}

// Midpoint subdivision to depth 3: the 8 points after p0, the last one p3.
void FlattenGemBezier(Point16 p0, Point16 p1, Point16 p2, Point16 p3, int depth,
                      std::vector<Point16>* out) {
  // p0 is never stored, so the caller must have pushed it already; each leaf adds just the end of
  // its piece.
  if (depth == 0) {
    out->push_back(p3);
    return;
  }
  // De Casteljau's construction at the half: m lies on the curve, and p0, a, d, m and m, e, c, p3
  // are the control points of its two halves.
  const Point16 a = Mid(p0, p1), b = Mid(p1, p2), c = Mid(p2, p3);
  const Point16 d = Mid(a, b), e = Mid(b, c);
  const Point16 m = Mid(d, e);
  // The half next to p0 goes first so that the points come out in path order; each level doubles
  // them, 2, 4, 8.
  FlattenGemBezier(p0, a, d, m, depth - 1, out);
  FlattenGemBezier(m, e, c, p3, depth - 1, out);
}

// Repeats the subpath's first point at its end unless it is there already; a subpath with no
// points yet is left alone.
void CloseSubpath(std::vector<Point16>* points, size_t start) {
  if (points->size() > start && points->back() != (*points)[start])
    points->push_back((*points)[start]);
}

// The record's points as one polygon; in Bezier mode subpaths are closed and segments
// flattened. Cut at what one polygon item holds.
std::vector<Point16> ReadGemPolygon(const GemReader& s, const Record& rec) {
  std::vector<Point16> points;
  const size_t n = rec.VertexCount();
  if (!s.bezier) {
    for (size_t i = 0; i < n && i < kMaxPoints; ++i) points.push_back(rec.Vertex(i));
    return points;
  }
  size_t start = 0;
  bool placed = false;  // vertex i is already the last point
  // The limit is tested once per round and a segment adds 8 points, so the list can overshoot; the
  // resize at the end brings it back to kMaxPoints.
  for (size_t i = 0; i < n && points.size() < kMaxPoints;) {
    const uint8_t flag = rec.Flag(i);
    // Flag 2 opens a new subpath. Vertex 0 is exempt because no earlier subpath exists to close.
    // Clearing `placed` makes the vertex get stored again as the new start, even when a segment
    // has just ended on it.
    if ((flag & 2) && i > 0) {
      CloseSubpath(&points, start);
      start = points.size();
      placed = false;
    }
    if (!placed) points.push_back(rec.Vertex(i));
    placed = false;
    // A segment takes vertices i to i + 3. One cut short by the end of the record falls through,
    // and its remaining vertices become plain corners.
    if ((flag & 1) && i + 3 < n) {
      FlattenGemBezier(rec.Vertex(i), rec.Vertex(i + 1), rec.Vertex(i + 2), rec.Vertex(i + 3), 3,
                       &points);
      i += 3;
      placed = true;
      // The segment's end vertex is already stored. If it starts another segment it stays current
      // with `placed` set, otherwise it is stepped over. Seven vertices with flags 1, 0, 0, 1, 0,
      // 0, 0 give 1 + 8 + 8 points before closing.
      if (!(rec.Flag(i) & 1)) {
        ++i;
        placed = false;
      }
      continue;
    }
    ++i;
  }
  CloseSubpath(&points, start);
  if (points.size() > kMaxPoints) points.resize(kMaxPoints);
  return points;
}

// The clipper tests every edge against every other edge; past this many pairs a record
// is drawn unclipped, so that a small file cannot keep the reader busy for minutes.
constexpr uint64_t kMaxClipEdgePairs = uint64_t{1} << 23;

Result ClipAgainst(GemReader& s, std::span<const Point16> points) {
  // A clip polygon of 1000 points still clips a polygon of 8388 points (8388000 pairs); with 8389
  // the product passes 8388608 and the polygon goes out whole.
  if (uint64_t{s.clipPolygon.size()} * points.size() > kMaxClipEdgePairs)
    return PutPolygon(s, points);
  return vector::ClipPolygonByPolygon(s.h, s.clipPolygon, points, 1);
}

// --- Gradients ---

struct Ratio {
  int64_t num = 1;
  int64_t den = 1;
};

int64_t Apply(int64_t v, Ratio r) {
  // Multiplies before dividing to keep precision, and truncates toward zero: 7 by 2/3 gives 4. A
  // zero denominator yields 0 instead of a division fault.
  return r.den == 0 ? 0 : v * r.num / r.den;
}

// n / ((k) x d), numerator and denominator halved together until the denominator fits
// 15 bits.
Ratio Shrink(int64_t num, int64_t den) {
  // Halving both sides keeps the quotient roughly the same: 100 / 84000 becomes 50 / 42000 and
  // then 25 / 21000. Small numerators lose their low bits on the way.
  while (den > 0x7FFF || den < -0x7FFF) {
    num /= 2;
    den /= 2;
  }
  return {num, den};
}

uint8_t Toward(uint8_t from, uint8_t to, int32_t i, int32_t n) {
  // The difference is signed, so a channel can also fall: from 200 to 100, step 1 of 10 gives 190.
  // At i == n the result is exactly `to`; n must not be 0.
  return static_cast<uint8_t>(from + (int32_t{to} - from) * i / n);
}

Rgb Blend(Rgb from, Rgb to, int32_t i, int32_t n) {
  return {Toward(from.red, to.red, i, n), Toward(from.green, to.green, i, n),
          Toward(from.blue, to.blue, i, n)};
}

// Draws the polygon n + 1 times, each copy recoloured and mapped about the centre (cx, cy) by a 2
// x 2 matrix of ratios plus an offset. Copies are emitted from i = 0 up, so later ones lie over
// earlier ones.
Result EmitGemGradientFill(GemReader& s, std::span<const Point16> points) {
  const Gradient& g = s.gradient;
  // A negative step count asks for the reader's default, while zero or a zero denominator falls
  // back to one step.
  int32_t n = g.steps < 0 ? s.defaultGradientSteps : g.steps;
  const bool zeroDenominator = g.g[2] == 0 || g.g[4] == 0 || g.g[6] == 0 || g.g[8] == 0;
  if (n <= 0 || zeroDenominator) n = 1;
  n = std::min(n, kMaxGradientSteps);
  // Large polygons get fewer steps: 16384 points leave 1048576 / 16384 = 64. An empty polygon
  // skips this, as it would divide by zero.
  if (!points.empty())
    n = static_cast<int32_t>(
        std::max<int64_t>(1, std::min<int64_t>(n, kMaxGradientPoints / int64_t(points.size()))));
  int32_t dx = g.dx, dy = g.dy;
  Ratio a{g.g[1], g.g[2]}, b{g.g[3], g.g[4]}, c{g.g[5], g.g[6]}, e{g.g[7], g.g[8]};
  const bool fixedRatios = (g.flags & 2) != 0;
  // With flag 2 every copy has the same shape and only slides. More steps than units of travel
  // would repeat positions, so dx = 30, dy = -50 cuts n = 100 to 50. The two ratios applied to x
  // are divided by n + 1, which narrows each copy to its share, and the travel shrinks by about
  // that share: dx = 100 with n = 20 becomes 96.
  if (fixedRatios && !zeroDenominator) {
    const int32_t d = std::max(std::abs(dx), std::abs(dy));
    if (d > 1 && d < n) n = d;
    a = Shrink(g.g[1], int64_t(n + 1) * g.g[2]);
    c = Shrink(g.g[5], int64_t(n + 1) * g.g[6]);
    dx += dx / (-n - 1);
    dy += dy / (-n - 1);
  }
  Rgb fill = g.fillStart, line = g.lineStart;
  std::vector<Point16> step(points.size());
  for (int32_t i = 0; i <= n; ++i) {
    if (Aborted(s.h)) return kErrUserAbort;
    if (g.flags & 4) {
      // Flag 1 moves a tenth of the remaining way each step, so the change slows down: 0 toward
      // 255 runs 0, 25, 48. Integer division stops it once the gap is under 10. Without the flag
      // the blend is linear and ends on the end colour.
      fill = (g.flags & 1) ? (i == 0 ? g.fillStart : Blend(fill, g.fillEnd, 1, 10))
                           : Blend(g.fillStart, g.fillEnd, i, n);
      if (Result r = PutColor(s, GraphicalOp::FillColor, fill)) return r;
      if (g.flags & 8) {
        line = (g.flags & 1) ? (i == 0 ? g.lineStart : Blend(line, g.lineEnd, 1, 10))
                             : Blend(g.lineStart, g.lineEnd, i, n);
      } else {
        line = fill;
      }
      if (Result r = PutColor(s, GraphicalOp::LineColor, line)) return r;
    }
    Ratio sa = a, sb = b, sc = c, se = e;
    int64_t ox = int64_t{i} * dx / n, oy = int64_t{i} * dy / n;
    // No usable matrix: the copies stay in place at full size, and only the colours can change.
    if (zeroDenominator) {
      sa = se = {1, 1};
      sb = sc = {0, 1};
      ox = oy = 0;
    } else if (!fixedRatios) {
      // The x scale runs from 1 at i = 0 to g[1] / g[2] at i = n; with 1 / 5 and n = 4, step 2 has
      // 3 / 5. The cross terms start from 0, so the first copy is the polygon itself.
      const int64_t f = (int64_t{g.g[1]} - g.g[2]) * i / n;
      sa = {g.g[2] + f, g.g[2]};
      sb = {int64_t{i} * g.g[3] / n, g.g[4]};
      sc = {int64_t{i} * g.g[5] / n, g.g[6]};
      se = {g.g[8] + f, g.g[8]};
    }
    for (size_t k = 0; k < points.size(); ++k) {
      const int64_t x = points[k].x - g.cx, y = points[k].y - g.cy;
      step[k] = {ClampToShort(g.cx + ox + Apply(x, sa) + Apply(y, sb)),
                 ClampToShort(g.cy + oy + Apply(x, sc) + Apply(y, se))};
    }
    // Clipping is done per copy, after the mapping, so the clip polygon itself is never scaled or
    // moved.
    if (Result r = s.clip ? ClipAgainst(s, step) : PutPolygon(s, step)) return r;
  }
  return kOk;
}

// Gradient and clip modes take a polyline or a fill area as a polygon: true when one of
// them did.
bool AsModePolygon(GemReader& s, const Record& rec, Result* r) {
  // *r is written only when true is returned. The gradient is asked first, since it does its own
  // clipping.
  if (!s.gradient.on && !s.clip) return false;
  const std::vector<Point16> points = ReadGemPolygon(s, rec);
  *r = s.gradient.on ? EmitGemGradientFill(s, points) : ClipAgainst(s, points);
  return true;
}

// --- Paths ---

// Bezier path of the record from its first vertex on: moves, lines and cubic segments.
Result EmitBezierPath(GemReader& s, const Record& rec) {
  const size_t n = rec.VertexCount();
  if (n == 0) return kOk;
  // The path must open with a move whatever flags vertex 0 carries; the loop therefore writes a
  // move or line only from vertex 1 on.
  if (Result r = PutPoint(s, GraphicalOp::MoveTo, rec.Vertex(0))) return r;
  for (size_t i = 0; i < n;) {
    const uint8_t flag = rec.Flag(i);
    if (i > 0) {
      if (Result r =
              PutPoint(s, (flag & 2) ? GraphicalOp::MoveTo : GraphicalOp::LineTo, rec.Vertex(i)))
        return r;
    }
    if (!(flag & 1)) {
      ++i;
      continue;
    }
    // A segment needs its three further vertices; one cut short ends the path.
    if (i + 3 >= n) break;
    if (Result r =
            PutCurve(s, rec.Vertex(i), rec.Vertex(i + 1), rec.Vertex(i + 2), rec.Vertex(i + 3)))
      return r;
    // An end vertex that starts the next segment is visited again, which writes a line of no
    // length before the next curve; any other end vertex is skipped.
    i += (rec.Flag(i + 3) & 1) ? 3 : 4;
  }
  return kOk;
}

// The vertex moved d units toward `toward`, truncated.
Point16 MovedToward(Point16 from, Point16 toward, double d) {
  // Coinciding points give the angle 0, so the vertex then moves along positive x.
  const double theta = std::atan2(double(toward.y) - from.y, double(toward.x) - from.x);
  return {ClampToShort(static_cast<int64_t>(from.x + std::cos(theta) * d)),
          ClampToShort(static_cast<int64_t>(from.y + std::sin(theta) * d))};
}

Result EmitGemArrowHead(GemReader& s, Point16 q, Point16 p, int16_t style, int16_t width) {
  // q is the tip and p the neighbouring vertex the head points away from. Styles other than 1 draw
  // nothing and leave the attributes alone.
  if (style != 1) return kOk;
  s.ck = kLineKind;
  const Rgb lineRgb = s.kinds[kLineKind].rgb;
  if (s.rgbMode) {
    if (Result r = PutColor(s, GraphicalOp::LineColor, lineRgb)) return r;
    if (Result r = PutColor(s, GraphicalOp::FillColor, lineRgb)) return r;
  } else {
    const uint16_t index = NearestIndex(s, lineRgb);
    if (Result r = PutWord(s, GraphicalOp::PenColorIndex, index)) return r;
    if (Result r = PutWord(s, GraphicalOp::FillColorIndex, index)) return r;
  }
  if (Result r = PutLineWidth(s, 1)) return r;
  if (Result r = PutWord(s, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
  const double w = width;
  const double theta = std::atan2(double(p.y) - q.y, double(p.x) - q.x);
  // The base lies 3 widths from the tip, just where ConvertGemPolyline stops the shortened line,
  // and each wing is 1.5 widths off the axis. A width of 4 gives a head 12 long and 12 across.
  const double bx = q.x + 3 * w * std::cos(theta), by = q.y + 3 * w * std::sin(theta);
  auto wing = [&](double angle) {
    return Point16{ClampToShort(static_cast<int64_t>(bx + 1.5 * w * std::cos(angle))),
                   ClampToShort(static_cast<int64_t>(by + 1.5 * w * std::sin(angle)))};
  };
  const Point16 head[4] = {q, wing(theta + 1.570796), wing(theta + 4.712389), q};
  if (Result r = PutPolygon(s, head)) return r;
  // Puts back the fill style, line width and fill colour the head replaced, so that following
  // records draw as before; the line colour already was the line kind's own.
  if (Result r = PutWord(s, GraphicalOp::FillStyle, s.fillStyleValue)) return r;
  if (Result r = PutLineWidth(s, width)) return r;
  if (s.rgbMode) return PutColor(s, GraphicalOp::FillColor, s.kinds[kFillKind].rgb);
  return PutWord(s, GraphicalOp::FillColorIndex, NearestIndex(s, s.kinds[kFillKind].rgb));
}

Result ConvertGemPolyline(GemReader& s, const Record& rec) {
  Result r = kOk;
  // Gradient and clip modes take the whole record, and Bezier mode returns next, so arrow heads
  // belong to plain polylines only.
  if (AsModePolygon(s, rec, &r)) return r;
  if (s.bezier) return EmitBezierPath(s, rec);
  const size_t n = rec.VertexCount();
  if (n == 0) return kOk;
  if (n == 1) return PutPoint(s, GraphicalOp::MoveTo, rec.Vertex(0));
  const int16_t width = s.kinds[static_cast<size_t>(s.wk)].width;
  Point16 first = rec.Vertex(0), last = rec.Vertex(n - 1);
  // An end with a head is pulled back so that a wide line does not stick out past the tip.
  if (s.arrowStart == 1) first = MovedToward(first, rec.Vertex(1), 3.0 * width);
  if (s.arrowEnd == 1) last = MovedToward(last, rec.Vertex(n - 2), 3.0 * width);
  for (size_t i = 0; i < n; ++i) {
    const Point16 p = i == 0 ? first : (i == n - 1 ? last : rec.Vertex(i));
    if ((r = PutPoint(s, i == 0 ? GraphicalOp::MoveTo : GraphicalOp::LineTo, p))) return r;
  }
  // The tips use the record's own end vertices, not the shortened ones, and come after the line so
  // that the heads cover its ends.
  if ((r = EmitGemArrowHead(s, rec.Vertex(0), rec.Vertex(1), s.arrowStart, width))) return r;
  return EmitGemArrowHead(s, rec.Vertex(n - 1), rec.Vertex(n - 2), s.arrowEnd, width);
}

Result ConvertGemFillArea(GemReader& s, const Record& rec) {
  Result r = kOk;
  if (AsModePolygon(s, rec, &r)) return r;
  const size_t n = rec.VertexCount();
  if (!s.bezier) {
    std::vector<Point16> points;
    for (size_t i = 0; i < n && i < kMaxPoints; ++i) points.push_back(rec.Vertex(i));
    return PutPolygon(s, points);
  }
  if (n == 0) return kOk;
  bool moves = false;
  for (size_t i = 0; i < n; ++i) moves = moves || (rec.Flag(i) & 2);
  // A path with several subpaths and a visible perimeter is drawn twice: first as a filled set
  // with invisible lines, then as open lines in the line colour. Without moves the set alone is
  // enough.
  const bool outline = moves && s.perimeterVisible;
  if (outline) {
    if ((r = PutColor(s, GraphicalOp::LineColor, s.kinds[kFillKind].rgb))) return r;
    if ((r = PutWord(s, GraphicalOp::LineVisibility, engine::kLinesInvisible))) return r;
  }
  if ((r = PutWord(s, GraphicalOp::BeginPolygonSet, 0))) return r;
  if ((r = EmitBezierPath(s, rec))) return r;
  if ((r = PutEmpty(s, GraphicalOp::EndPolygonSet))) return r;
  if (!outline) return kOk;
  if ((r = PutColor(s, GraphicalOp::LineColor, s.kinds[kLineKind].rgb))) return r;
  if ((r = PutWord(s, GraphicalOp::LineVisibility, engine::kLinesVisible))) return r;
  return EmitBezierPath(s, rec);
}

}  // namespace krpls::formats::gem_reader
