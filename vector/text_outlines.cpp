// TrueType text as filled polygons: each character's outline from the font provider,
// its splines flattened, turned by the text angle and written as Polygon records. A
// character whose contours hold holes (the counters of O, A, e) is written as one
// polygon per outer contour, each hole joined in along a horizontal bridge.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/strings.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "platform/font_provider.h"
#include "vector/clip.h"
#include "vector/fonts/truetype_font.h"
#include "vector/pipeline_handlers.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using platform::FixedPoint;

// One Polygon record holds at most this many points.
constexpr size_t kMaxOutlinePoints = 16381;

Point16 IntegerPart(FixedPoint p) {
  return {ClampToShort(p.x >> 16), ClampToShort(p.y >> 16)};
}

FixedPoint MidPointFx(FixedPoint a, FixedPoint b) {
  return {static_cast<int32_t>((int64_t{a.x} + b.x) >> 1), static_cast<int32_t>((int64_t{a.y} + b.y) >> 1)};
}

struct Box {
  Point16 min{32767, 32767};
  Point16 max{-32767, -32767};
};

void Widen(Box* box, Point16 p) {
  box->min = {std::min(box->min.x, p.x), std::min(box->min.y, p.y)};
  box->max = {std::max(box->max.x, p.x), std::max(box->max.y, p.y)};
}

struct Contour {
  std::vector<Point16> points;  // the current polygon: holes joined in replace it
  Box box;
  bool pending = true;
  // The bridge of a hole.
  bool bridged = false;
  size_t container = 0;
  Point16 entry{};
  Point16 edgeA{};
  Point16 edgeB{};
  Point16 crossing{};
};

// Glyph point to destination: the integer parts through the matrix, then the pen.
Point16 TransformOutlinePoint(FixedPoint p, Contour* item, Point16 pen, const AffineMatrix& m) {
  const Point16 turned = TransformPoint(m, IntegerPart(p));
  const Point16 out{ClampToShort(int32_t{turned.x} + pen.x), ClampToShort(int32_t{turned.y} + pen.y)};
  Widen(&item->box, out);
  return out;
}

// The contour's points: its splines flattened in glyph space, each point then placed.
Result BuildContour(const platform::OutlineContour& outline, int depth, Point16 pen,
                    const AffineMatrix& m, Contour* out) {
  std::vector<Point16> glyph{IntegerPart(outline.start)};
  FixedPoint previous = outline.start;
  for (const platform::OutlineCurve& curve : outline.curves) {
    const std::vector<FixedPoint>& q = curve.points;
    if (q.empty()) continue;
    if (curve.type == platform::kCurveLine) {
      for (const FixedPoint& p : q) glyph.push_back(IntegerPart(p));
      previous = q.back();
      continue;
    }
    if (q.size() == 1) {
      glyph.push_back(IntegerPart(q[0]));
    } else {
      // Between two control points the outline passes through their midpoint.
      FixedPoint from = previous;
      for (size_t i = 0; i + 1 < q.size(); ++i) {
        const FixedPoint to = i + 2 == q.size() ? q[i + 1] : MidPointFx(q[i], q[i + 1]);
        FlattenQuadraticPoints(IntegerPart(from), IntegerPart(q[i]), IntegerPart(to), depth, &glyph);
        from = to;
      }
    }
    previous = q.back();
    if (glyph.size() > kMaxOutlinePoints) return kErrInsufficientMemory;
  }
  // The last point closes on the first.
  if (glyph.size() > 1 && glyph.back() == glyph.front()) glyph.pop_back();
  if (glyph.size() > kMaxOutlinePoints) return kErrInsufficientMemory;
  out->points.clear();
  for (const Point16& p : glyph) {
    out->points.push_back(TransformOutlinePoint({int32_t{p.x} * 65536, int32_t{p.y} * 65536}, out, pen, m));
  }
  return kOk;
}

Result WriteContour(ImageHeader* dst, PrimitivePipelineContext* ctx, std::vector<Point16>& points) {
  if (points.size() > kMaxOutlinePoints) return kErrInsufficientMemory;
  if (points.size() < 2) return kOk;
  return WriteFigurePolygon(dst, ctx, points.data(), points.size());
}

bool BoxesApart(const Box& a, const Box& b) {
  return a.max.x < b.min.x || b.max.x < a.min.x || a.max.y < b.min.y || b.max.y < a.min.y;
}

enum class RayHit { kSkip, kCounts, kThroughEnd };

// How the leftward ray from s meets the edge (a, b).
RayHit Examine(Point16 s, Point16 a, Point16 b, Point16* crossing) {
  if ((a.y < s.y && b.y < s.y) || (a.y > s.y && b.y > s.y) || (a.x > s.x && b.x > s.x)) {
    return RayHit::kSkip;
  }
  for (const auto& [first, other] : {std::pair{a, b}, std::pair{b, a}}) {
    if (first.x == s.x && other.x > s.x && first.y != s.y) return RayHit::kSkip;
    if (first.y == s.y && other.y != s.y && first.x > s.x) return RayHit::kSkip;
  }
  for (const auto& [first, other] : {std::pair{a, b}, std::pair{b, a}}) {
    if (first.x == s.x && other.x < s.x) {
      if ((first.y < s.y && s.y < other.y) || (other.y < s.y && s.y < first.y)) {
        *crossing = {s.x, s.y};
        return RayHit::kCounts;
      }
      return RayHit::kThroughEnd;
    }
  }
  const bool sharesEnd = a.x == s.x || b.x == s.x || a.y == s.y || b.y == s.y;
  if (sharesEnd) return RayHit::kThroughEnd;
  const int32_t x = a.x + static_cast<int32_t>(int64_t{s.y - a.y} * (b.x - a.x) / (b.y - a.y));
  *crossing = {ClampToShort(x), s.y};
  if (a.x < s.x && b.x < s.x) return RayHit::kCounts;
  return x < s.x ? RayHit::kCounts : RayHit::kSkip;
}

// Finds the bridge of contour c (odd count: a hole) from the first of its vertices that
// the ray leaves cleanly.
void FindBridge(std::vector<Contour>& contours, size_t c) {
  Contour& hole = contours[c];
  for (const Point16& s : hole.points) {
    int counted = 0;
    bool restart = false;
    Contour candidate;
    for (size_t o = 0; o < contours.size() && !restart; ++o) {
      if (o == c || !contours[o].pending) continue;
      const std::vector<Point16>& pts = contours[o].points;
      for (size_t i = 0; i < pts.size() && !restart; ++i) {
        const Point16 a = pts[i];
        const Point16 b = pts[(i + 1) % pts.size()];
        Point16 crossing{};
        switch (Examine(s, a, b, &crossing)) {
          case RayHit::kSkip: break;
          case RayHit::kThroughEnd: restart = true; break;
          case RayHit::kCounts:
            if (counted++ == 0) {
              candidate.container = o;
              candidate.edgeA = a;
              candidate.edgeB = b;
              candidate.crossing = crossing;
            }
            break;
        }
      }
    }
    if (restart) continue;
    if (counted % 2 == 1) {
      hole.bridged = true;
      hole.container = candidate.container;
      hole.entry = s;
      hole.edgeA = candidate.edgeA;
      hole.edgeB = candidate.edgeB;
      hole.crossing = candidate.crossing;
    }
    return;
  }
}

// The container with the hole joined in at the bridge.
Result JoinHole(Contour& container, const Contour& hole) {
  const std::vector<Point16>& outer = container.points;
  auto at = std::find_if(outer.begin(), outer.end(),
                         [&](Point16 p) { return p == hole.edgeA || p == hole.edgeB; });
  if (at == outer.end()) return kOk;
  const size_t split = static_cast<size_t>(at - outer.begin()) + 1;
  const auto entry = std::find(hole.points.begin(), hole.points.end(), hole.entry);
  const size_t s = static_cast<size_t>(entry - hole.points.begin());
  std::vector<Point16> joined(outer.begin(), outer.begin() + static_cast<ptrdiff_t>(split));
  joined.push_back(hole.crossing);
  for (size_t i = s; i < hole.points.size(); ++i) joined.push_back(hole.points[i]);
  for (size_t i = 0; i <= s; ++i) joined.push_back(hole.points[i]);
  joined.push_back(hole.crossing);
  joined.insert(joined.end(), outer.begin() + static_cast<ptrdiff_t>(split), outer.end());
  if (joined.size() > kMaxOutlinePoints) return kErrInsufficientMemory;
  container.points = std::move(joined);
  return kOk;
}

// Writes a character's contours: apart ones at once, holes joined into their
// containers, the rest as they are.
Result ProcessOutlinePolygons(ImageHeader* dst, PrimitivePipelineContext* ctx,
                              std::vector<Contour>& contours) {
  for (size_t c = 0; c < contours.size(); ++c) {
    bool apart = true;
    for (size_t o = 0; o < contours.size() && apart; ++o) {
      if (o != c && !BoxesApart(contours[c].box, contours[o].box)) apart = false;
    }
    if (!apart) continue;
    contours[c].pending = false;
    if (Result r = WriteContour(dst, ctx, contours[c].points)) return r;
  }
  for (size_t c = 0; c < contours.size(); ++c) {
    if (contours[c].pending) FindBridge(contours, c);
  }
  for (Contour& hole : contours) {
    if (!hole.bridged) continue;
    if (Result r = JoinHole(contours[hole.container], hole)) return r;
    hole.pending = false;
  }
  for (Contour& contour : contours) {
    if (!contour.pending || contour.bridged) continue;
    if (Result r = WriteContour(dst, ctx, contour.points)) return r;
  }
  return kOk;
}

}  // namespace

Result WriteTextAsOutlines(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           std::string_view text, Point16 origin) {
  if (!ctx->font || !(ctx->font->flags & kFontWindows)) return kErrBadFontFile;
  std::unique_ptr<platform::FontFace> face = OpenWindowsFace(*ctx->font, ctx->charHeight, ctx->charWidth);
  if (!face || !face->IsTrueType()) return kErrBadFontFile;
  const auto degrees = static_cast<float>(std::floor(ctx->textAngle * 360.0 / 65536.0 + 0.5));
  AffineMatrix* turn = CreateAffineMatrix(1, 1, 0, 0, degrees, 0, 0);
  if (!turn) return kErrNoMemory;
  (void)ApplyYAxisFlip(turn, dst);
  const int depth = CurveDepth(src, dst);
  Result r = kOk;
  MatrixPen advanced(*ctx->fontMatrix, origin.x, origin.y);
  for (char c : text) {
    const MatrixPen::Place at = advanced.At();
    const Point16 pen{ClampToShort(at.x), ClampToShort(at.y)};
    const auto code = static_cast<uint8_t>(c);
    std::vector<platform::OutlineContour> outline;
    // A glyph the face cannot give ends the text; what is written stays.
    if (!face->GlyphOutline(code, &outline)) break;
    std::vector<Contour> contours(outline.size());
    for (size_t i = 0; i < outline.size() && r == kOk; ++i) {
      r = BuildContour(outline[i], depth, pen, *turn, &contours[i]);
    }
    if (r == kOk && contours.size() == 1) r = WriteContour(dst, ctx, contours[0].points);
    if (r == kOk && contours.size() > 1) r = ProcessOutlinePolygons(dst, ctx, contours);
    if (r != kOk) break;
    advanced.Advance(GetCharAdvance(code, *ctx->font));
  }
  FreeAffineMatrix(turn);
  return r;
}

}  // namespace krpls::vector
