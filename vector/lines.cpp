// The pipeline's handlers of MoveTo, LineTo, Polygon, Polyline, ClipRect and LineWidth,
// and the segment output every emulation draws through: a segment in destination
// coordinates is clipped when the destination cannot clip, dashed when it has no line
// styles, or collected into the polygon set being built.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "vector/clip.h"
#include "vector/pipeline_handlers.h"
#include "vector/point_buffer.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;

// The collected points grow by this fixed step, while the list of subpath starts begins at its
// first size and doubles.
constexpr size_t kCollectGrowPoints = 2000;
constexpr size_t kFirstSubpaths = 500;

// True when a clip rectangle has been stored and the destination has none of its own. Where the
// destination does clip, figures are passed on whole.
bool ClipsHere(const PrimitivePipelineContext* ctx) {
  return !ctx->hasClipRect && ctx->clipActive;
}

// The record's points in 16 bits, not yet through the matrix.
Result ReadPolyPoints(void* payload, PointBuffer* points) {
  engine::PolyRecord record;
  if (Result r = engine::ReadPoly(RecordWord(payload), RecordBytes(payload), &record)) return r;
  // The room is reserved before the loop, which is why the results of the single pushes are
  // dropped.
  if (!points->Reserve(record.points.size() + 2)) return kErrInsufficientMemory;
  for (size_t i = 0; i < record.points.size(); ++i) (void)points->Push(ToPoint16(record.points[i]));
  return kOk;
}

// Works in place: afterwards the buffer holds destination coordinates, so it must run just once
// per record.
void TransformAll(const PrimitivePipelineContext* ctx, PointBuffer* points) {
  for (size_t i = 0; i < points->size(); ++i) {
    points->data()[i] = TransformPoint(*ctx->matrix, points->data()[i]);
  }
}

// Sets the destination's pen in the form it takes: a colour record when it has line colours,
// otherwise a palette index. Callers pass both, as either may be needed.
Result SetPen(ImageHeader* dst, const PrimitivePipelineContext* ctx, engine::Rgb color,
              uint16_t index) {
  if (ctx->hasLineColor) return WriteColorItem(dst, GraphicalOp::LineColor, color);
  return WriteWordItem(dst, GraphicalOp::PenColorIndex, index);
}

// Gives the pen the fill's colour, so that edges drawn next do not stand out from the area.
// PenBack has to follow, or later lines would keep that colour.
Result PenToFill(ImageHeader* dst, const PrimitivePipelineContext* ctx) {
  return SetPen(dst, ctx, ctx->fillColor, ctx->fillColorIndex);
}

Result PenBack(ImageHeader* dst, const PrimitivePipelineContext* ctx) {
  return SetPen(dst, ctx, ctx->penColor, ctx->penColorIndex);
}

// A Polyline clipped segment by segment: each visible part as a LineTo, after a MoveTo
// to its start when that is not where the last part ended.
Result WriteClippedPolyline(ImageHeader* dst, const PrimitivePipelineContext* ctx,
                            const Point16* points, size_t n) {
  // Needed beside end, whose initial (0,0) could also be the true start of the first visible part.
  bool written = false;
  Point16 end{};
  for (size_t i = 0; i + 1 < n; ++i) {
    Point16 a = points[i];
    Point16 b = points[i + 1];
    // Clipping moves a and b themselves. With x limited to 0..100, the line (50,50), (150,50),
    // (150,80), (50,80) loses its middle segment; the third then starts at the right edge at y 80,
    // away from where the first part ended, and so gets a MoveTo.
    if (!ClipLineToRect(&a, &b, ctx->clipMin, ctx->clipMax, 0, 0, 0)) continue;
    if (!written || a != end) {
      if (Result r = WritePointItem(dst, GraphicalOp::MoveTo, a)) return r;
    }
    if (Result r = WritePointItem(dst, GraphicalOp::LineTo, b)) return r;
    written = true;
    end = b;
  }
  return kOk;
}

// Without clipping here the points go out as one record, which must not exceed kMaxPolyPoints.
// With it, a polyline breaks up into separate lines, while a polygon has to be clipped as an area
// so that it can still be filled.
Result WritePolyRecord(ImageHeader* dst, const PrimitivePipelineContext* ctx, GraphicalOp op,
                       Point16* points, size_t n) {
  if (!ClipsHere(ctx)) {
    if (n > kMaxPolyPoints) return kErrValueOutOfBounds;
    std::vector<uint8_t> payload;
    AppendPolyPayload(points, n, &payload);
    return WriteItem(dst, MakeOpWord(op), payload.data(), payload.size());
  }
  if (op == GraphicalOp::Polyline) return WriteClippedPolyline(dst, ctx, points, n);
  return ClipPolygonToRect(dst, MakeOpWord(op), points, n, ctx->clipMin, ctx->clipMax,
                           ctx->matrix->angle, {dst->originX, dst->originY});
}

// The points in records of at most ctx->maxPoints (all at once when 0). Each record
// after the first starts with the last point of the one before, so no segment is lost
// at a joint; a closed figure ends with its first point.
Result WriteRecords(ImageHeader* dst, const PrimitivePipelineContext* ctx, GraphicalOp op,
                    const PointBuffer& points, bool close) {
  const size_t n = points.size();
  // At least 2, because each later record spends one place on the joint: with a limit of 1 it
  // would hold the joint alone and the loop would never advance.
  const size_t limit = ctx->maxPoints ? std::max<size_t>(ctx->maxPoints, 2) : kMaxPolyPoints;
  PointBuffer record;
  if (!record.Reserve(std::min(limit, n + 1))) return kErrInsufficientMemory;
  size_t next = 0;
  // Nothing is left to close when closing was not asked for, when there are no points, or when the
  // last point already repeats the first.
  bool closed = !close || n == 0 || points.back() == points.data()[0];
  while (next < n || !closed) {
    record.Clear();
    if (next > 0) (void)record.Push(points.data()[next - 1]);
    while (next < n && record.size() < limit) (void)record.Push(points.data()[next++]);
    // The closing point goes in only if the record has room; otherwise the loop runs once more for
    // it. Five points with a limit of 3 give the records 0-1-2, 2-3-4 and 4-0.
    if (next == n && !closed && record.size() < limit) {
      (void)record.Push(points.data()[0]);
      closed = true;
    }
    if (record.failed()) return kErrInsufficientMemory;
    // A last record of the joint alone would only repeat a point.
    if (record.size() < 2 && next > 1) break;
    if (Result r = WritePolyRecord(dst, ctx, op, record.data(), record.size())) return r;
  }
  return kOk;
}

}  // namespace

// Only the bits under the mask decide, so other bits set in the style do not matter. Low values of
// 0 or above 7 are drawn as plain lines.
bool IsDashedStyle(int16_t style) {
  const int low = style & engine::kLineStyleMask;
  return low >= 1 && low <= 7;
}

Result AppendPolylinePoint(Point16 p, PrimitivePipelineContext* ctx) {
  if (ctx->collectedCount == ctx->collectedCapacity) {
    const size_t grown = ctx->collectedCapacity + kCollectGrowPoints;
    // The result is held apart until it is known to be good, so a failed growth leaves ctx with
    // its old block, count and capacity.
    void* block = core::MemReallocKeep(ctx->collected, grown * sizeof(Point16));
    if (!block) return kErrInsufficientMemory;
    ctx->collected = static_cast<Point16*>(block);
    ctx->collectedCapacity = grown;
  }
  ctx->collected[ctx->collectedCount++] = p;
  return kOk;
}

// Records the index the point is about to get, so the start must be noted before the point is
// appended.
Result StartCollectedSubpath(Point16 p, PrimitivePipelineContext* ctx) {
  const auto start = static_cast<uint32_t>(ctx->collectedCount);
  // The last start can already equal the count when its point was dropped but the start was kept.
  // It is then used again, since a second entry would describe an empty subpath.
  const bool continues = ctx->subpathCount > 0 && ctx->subpathStarts[ctx->subpathCount - 1] == start;
  if (!continues) {
    // The list grows, so a set of many outlines keeps each one (and room for the end).
    if (ctx->subpathCount + 1 >= ctx->subpathCapacity) {
      // The capacity goes 500, 1000, 2000 and so on. It grows one entry early, at 499 starts for
      // the first block, so that one slot stays free behind the last start.
      const size_t grown = ctx->subpathCapacity ? 2 * ctx->subpathCapacity : kFirstSubpaths;
      void* block = core::MemReallocKeep(ctx->subpathStarts, grown * sizeof(uint32_t));
      if (!block) return kErrInsufficientMemory;
      ctx->subpathStarts = static_cast<uint32_t*>(block);
      ctx->subpathCapacity = grown;
    }
    ctx->subpathStarts[ctx->subpathCount++] = start;
  }
  return AppendPolylinePoint(p, ctx);
}

// Writes the figure as a single polygon, clipped if need be. It is not cut to ctx->maxPoints, so a
// caller that has to respect that limit must do so beforehand.
Result WriteFigurePolygon(ImageHeader* dst, const PrimitivePipelineContext* ctx, Point16* points,
                          size_t n) {
  return WritePolyRecord(dst, ctx, GraphicalOp::Polygon, points, n);
}

// Takes back the last point and, on request, a last subpath left without points. With 10 points
// and a last start of 9, the count falls to 9 and the start goes too; a start of 8 still has its
// point and stays.
void DropLastCollectedPoint(PrimitivePipelineContext* ctx, bool withSubpathStart) {
  if (ctx->collectedCount > 0) --ctx->collectedCount;
  if (withSubpathStart && ctx->subpathCount > 0 &&
      ctx->subpathStarts[ctx->subpathCount - 1] >= ctx->collectedCount) {
    --ctx->subpathCount;
  }
}

// Draws or collects the visible part of a to b. The copies from and to are what clipping shortens;
// a and b keep the true ends, as the current point needs them.
Result EmitClippedSegment(Point16 a, Point16 b, ImageHeader* dst, PrimitivePipelineContext* ctx) {
  Point16 from = a;
  Point16 to = b;
  Result r = kOk;
  const bool visible =
      !ClipsHere(ctx) || ClipLineToRect(&from, &to, ctx->clipMin, ctx->clipMax,
                                        ctx->matrix->angle, dst->originX, dst->originY);
  if (visible && ctx->collecting) {
    if (ctx->collectedCount == 0) {
      r = AppendPolylinePoint(from, ctx);
    } else if (std::abs(ctx->collected[ctx->collectedCount - 1].x - from.x) > 1) {
      r = StartCollectedSubpath(from, ctx);
    }
    // A segment of no length adds no second point to the set.
    if (!r && from != to) r = AppendPolylinePoint(to, ctx);
  } else if (visible) {
    // A MoveTo is needed only when the visible part does not start at the current point, as for a
    // new figure or where clipping cut the start off.
    if (from != ctx->current) r = WritePointItem(dst, GraphicalOp::MoveTo, from);
    if (!r && !ctx->hasLineStyle && IsDashedStyle(ctx->lineStyle)) {
      r = EmitDashedSegment(from, to, dst, ctx);
    } else if (!r) {
      r = WritePointItem(dst, GraphicalOp::LineTo, to);
    }
  }
  // The unclipped end, even when the segment was not visible. With x limited to 100, a line from
  // 50 to 150 is drawn to 100 but leaves 150 as current; the way back then starts at 100, differs
  // from it and gets its own MoveTo.
  ctx->current = b;
  return r;
}

Result ForwardPoint(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    void* payload) {
  engine::FormatPoint point;
  const uint16_t word = RecordWord(payload);
  if (Result r = engine::ReadPointOp(word, RecordBytes(payload), &point)) return r;
  const Point16 p = TransformPoint(*ctx->matrix, ToPoint16(point));
  const bool lineTo = engine::IsOp(word, GraphicalOp::LineTo);
  // While a polygon set is being built nothing is written to dst: a LineTo adds a point and a
  // MoveTo opens a subpath. Neither is clipped at this stage.
  if (ctx->collecting) {
    if (lineTo) return AppendPolylinePoint(p, ctx);
    ctx->current = p;
    return StartCollectedSubpath(p, ctx);
  }
  // Must come before current is changed, because the old value is the segment's start;
  // EmitClippedSegment then sets the new one itself.
  if (lineTo && ClipsHere(ctx)) return EmitClippedSegment(ctx->current, p, dst, ctx);
  ctx->current = p;
  return WritePointItem(dst, lineTo ? GraphicalOp::LineTo : GraphicalOp::MoveTo, p);
}

// Passes the figure on as records the destination can take. The pen may be recoloured on the way,
// so the steps after that carry r along instead of returning, and the pen is put back at the end.
Result ForwardPolyline(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  PointBuffer points;
  if (Result r = ReadPolyPoints(payload, &points)) return r;
  // With neither edges nor a fill to show, nothing is written and the current point stays as it
  // was.
  if (ctx->lineVisibility == engine::kLinesInvisible && ctx->fillStyle == engine::kFillHollow) {
    return kOk;
  }
  const bool polygon = engine::IsOp(RecordWord(payload), GraphicalOp::Polygon);
  // A destination that cannot hide edges gets them in the fill's colour instead.
  const bool hideEdges =
      !ctx->hasLineVisibility && polygon && ctx->lineVisibility == engine::kLinesInvisible;
  Result r = hideEdges ? PenToFill(dst, ctx) : kOk;
  GraphicalOp op = polygon ? GraphicalOp::Polygon : GraphicalOp::Polyline;
  if (!r) TransformAll(ctx, &points);
  bool outline = true;
  if (!r && ctx->maxPoints && polygon && points.size() > ctx->maxPoints) {
    // The filled area in pieces the destination takes, then the outline as polylines.
    const bool noFill = ctx->lacksFillColorIndex && !ctx->hasFillColor;
    // The pieces are drawn with the pen in the fill's colour, so that the cuts between them do not
    // show as lines. With hidden edges the pen already has that colour and keeps it until the end.
    if (!noFill && !hideEdges) r = PenToFill(dst, ctx);
    if (!r) r = SplitLargePolygon(dst, points.size(), points.data(), ctx->maxPoints);
    if (!r && !noFill && !hideEdges) r = PenBack(dst, ctx);
    outline = !noFill;
    // The record type changes but polygon stays true, and WriteRecords takes it as its close
    // argument, so the outline still gets the edge back to the first point.
    op = GraphicalOp::Polyline;
  }
  if (!r && outline) r = WriteRecords(dst, ctx, op, points, polygon);
  // A closed figure's last record ends at its first point.
  if (!r && outline && !points.empty()) ctx->current = polygon ? points.data()[0] : points.back();
  // Runs after a failure as well, so the pen is not left in the fill's colour; the earlier error
  // is the one reported.
  if (hideEdges) {
    const Result back = PenBack(dst, ctx);
    if (!r) r = back;
  }
  return r;
}

// Draws the outline edge by edge, without a fill, or adds the edges to the set being collected.
// Points 0, 1, 2 give the segments 0-1, 1-2 and 2-0.
Result EmulatePolygon(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                      void* payload) {
  PointBuffer points;
  if (Result r = ReadPolyPoints(payload, &points)) return r;
  if (points.empty()) return kOk;
  TransformAll(ctx, &points);
  const Point16* p = points.data();
  for (size_t i = 0; i < points.size(); ++i) {
    const Point16 to = i + 1 < points.size() ? p[i + 1] : p[0];
    if (Result r = EmitClippedSegment(p[i], to, dst, ctx)) return r;
  }
  ctx->current = p[0];
  return kOk;
}

Result EmulatePolyline(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  PointBuffer points;
  if (Result r = ReadPolyPoints(payload, &points)) return r;
  // A single point makes no segment: nothing is written and the current point does not move.
  if (points.size() < 2) return kOk;
  TransformAll(ctx, &points);
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    if (Result r = EmitClippedSegment(points.data()[i], points.data()[i + 1], dst, ctx)) return r;
  }
  return kOk;
}

namespace {

Result ReadClipCorners(void* payload, PrimitivePipelineContext* ctx) {
  engine::ClipRectRecord rect;
  if (Result r = engine::ReadClipRect(RecordWord(payload), RecordBytes(payload), &rect)) return r;
  const Point16 a = TransformPoint(*ctx->matrix, ToPoint16(rect.corner1));
  const Point16 b = TransformPoint(*ctx->matrix, ToPoint16(rect.corner2));
  // Sorted only after the matrix, since the corners may come in either order and the matrix can
  // swap or mirror the axes. Corners (10,80) and (60,20) become the minimum (10,20) and the
  // maximum (60,80).
  ctx->clipMin = {std::min(a.x, b.x), std::min(a.y, b.y)};
  ctx->clipMax = {std::max(a.x, b.x), std::max(a.y, b.y)};
  return kOk;
}

}  // namespace

// Writes the rectangle in sorted form, in destination coordinates. The corners stay in ctx too,
// but clipActive is not set here, so this alone does not turn on clipping in the pipeline.
Result ForwardClipRect(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  if (Result r = ReadClipCorners(payload, ctx)) return r;
  engine::Payload out;
  const engine::ClipRectRecord rect{ToFormatPoint(ctx->clipMin), ToFormatPoint(ctx->clipMax)};
  if (Result r = engine::BuildClipRect(engine::kFormatI16, rect, &out)) return r;
  return WriteItem(dst, MakeOpWord(GraphicalOp::ClipRect), out.data(), out.size());
}

// Writes nothing; it turns on the clipping that ClipsHere asks about. A record that cannot be read
// returns first and leaves the former rectangle and flag in force.
Result StoreClipRect(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  if (Result r = ReadClipCorners(payload, ctx)) return r;
  ctx->clipActive = 1;
  return kOk;
}

Result ForwardLineWidth(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext*,
                        void* payload) {
  double width = 0;
  if (Result r = engine::ReadLineWidth(RecordWord(payload), RecordBytes(payload), &width)) {
    return r;
  }
  int64_t w = RoundFloatToLong(width);
  // Scaled by the ratio of the image widths, multiplying first in 64 bits so that the fraction is
  // not lost early. Width 3 from 1000 to 2000 gives 6; from 1000 to 200 it gives 0, which is
  // raised to 1 so that the line does not vanish. A negative width loses its sign.
  w = w * ExtentOrOne(dst->width) / ExtentOrOne(src->width);
  if (w == 0) w = 1;
  if (w < 0) w = -w;
  engine::Payload out;
  if (Result r = engine::BuildLineWidth(engine::kFormatI16, ClampToShort(w), &out)) return r;
  return WriteItem(dst, MakeOpWord(GraphicalOp::LineWidth), out.data(), out.size());
}

// Keeps the width for later drawing in ctx, rounded but not scaled to the destination as
// ForwardLineWidth does.
Result StoreLineWidth(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  double width = 0;
  if (Result r = engine::ReadLineWidth(RecordWord(payload), RecordBytes(payload), &width)) {
    return r;
  }
  ctx->lineWidth = RoundFloatToShort(width);
  return kOk;
}

}  // namespace krpls::vector
