// Transform-layer handlers of MoveTo, LineTo, Polygon, Polyline and polygon sets.
#include <algorithm>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"

namespace krpls::vector {
namespace {

// Moves, lines, polygons, polylines and polygon sets are carried through the transform stack to
// the output. The drawing handlers read points of the current record, transform them and send them
// on either as a path of move and line calls or as one record with its bounding box. A polygon
// takes the path while a set is being collected, or when the output operator is neither 3 nor 4. A
// set lives in the transform context between its start and its end: the collecting flag plus an
// integer or a real point buffer, which the end handler turns into one polygon record and frees.
Result MoveOrLine(PrimitivePipelineContext* ctx, bool line) {
  TransformContext* tc = ctx->transform;
  TaggedPoint p, out;
  if (GetRecordPoint(tc, 0, &p)) return kErrInvalidOp;
  TransformPointThroughStack(tc, tc->base, p, &out);
  const Result r = line ? EmitLineTo(tc, out) : EmitMoveTo(tc, out);
  // The position kept is the transformed point, and it is updated even when the emit call failed;
  // the result is returned afterwards.
  SetCurrentPointFromPoint(ctx, out);
  return r;
}

// The vertex count of a Polygon or Polyline record, checked against its points.
bool VertexCount(TransformContext* tc, size_t* n) {
  *n = RecordWordAt(tc, 0);
  // Points 0 and 1 are the box, so vertex i is point i + 2 and the last of n is point n + 1: three
  // vertices need point 4. Checking that one here lets the loops of the callers ignore the result
  // of GetRecordPoint.
  TaggedPoint last;
  return RecordHolds(tc, 2) && GetRecordPoint(tc, *n + 1, &last) == 0;
}

}  // namespace

Result TransformMoveTo(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  return MoveOrLine(ctx, false);
}

Result TransformLineTo(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  return MoveOrLine(ctx, true);
}

Result TransformPolyline(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  TransformContext* tc = ctx->transform;
  size_t n = 0;
  if (!VertexCount(tc, &n)) return kErrInvalidOp;
  // This tests the source operator: a polygon gets a closing line and leaves the current position
  // at its first vertex, a polyline stays open and leaves it at its last.
  const bool polygon = tc->op == 3;
  TaggedPoint first{}, out{};
  for (size_t i = 0; i < n; ++i) {
    TaggedPoint p;
    (void)GetRecordPoint(tc, i + 2, &p);
    TransformPointThroughStack(tc, tc->base, p, &out);
    if (i == 0) first = out;
    if (Result r = i == 0 ? EmitMoveTo(tc, out) : EmitLineTo(tc, out)) return r;
    if (i == 0 && polygon) SetCurrentPointFromPoint(ctx, out);
  }
  // Without vertices, first and out were never filled, so leave before either is used.
  if (n == 0) return kOk;
  if (polygon) return EmitLineTo(tc, first);
  SetCurrentPointFromPoint(ctx, out);
  return kOk;
}

Result TransformPolygon(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                        void* payload) {
  TransformContext* tc = ctx->transform;
  const bool record = tc->outputOp == 3 || tc->outputOp == 4;
  if (tc->collecting || !record) return TransformPolyline(src, dst, ctx, payload);
  size_t n = 0;
  if (!VertexCount(tc, &n)) return kErrInvalidOp;
  if (n == 0) return kOk;
  const uint16_t op = tc->outputOp;
  const bool polygon = op == 3;
  // Two slots for the box, n vertices and, for a polygon, one for the closing vertex: an open
  // triangle takes 6 slots and is written with a count of 4.
  const size_t slots = n + 2 + (polygon ? 1 : 0);
  if (BeginOutputRecord(tc, static_cast<uint16_t>(op | tc->outputFormat), slots)) {
    return kErrInsufficientMemory;
  }
  size_t count = n + (polygon ? 1 : 0);
  TaggedPoint box[2];
  UpdateOutputBoundingBox(tc, box, nullptr);
  TaggedPoint firstSource{}, lastSource{}, first{}, out{};
  for (size_t i = 0; i < n; ++i) {
    TaggedPoint p;
    (void)GetRecordPoint(tc, i + 2, &p);
    if (i == 0) firstSource = p;
    lastSource = p;
    TransformPointThroughStack(tc, tc->base, p, &out);
    if (i == 0) first = out;
    SetOutputPoint(tc, i + 2, out);
    UpdateOutputBoundingBox(tc, box, &out);
  }
  if (polygon) {
    SetCurrentPointFromPoint(ctx, first);
    // A ring already closed in the source keeps its points.
    if (n > 1 && PointRecordsEqual(firstSource, lastSource)) {
      count = n;
    } else {
      SetOutputPoint(tc, n + 2, first);
    }
  } else {
    SetCurrentPointFromPoint(ctx, out);
  }
  // The count and the box go in last, since both are known only after the vertices have been
  // walked.
  SetOutputWord(tc, 0, static_cast<uint16_t>(count));
  SetOutputPoint(tc, 0, box[0]);
  SetOutputPoint(tc, 1, box[1]);
  return EmitClippedPolygon(tc);
}

Result TransformPolygonSetStart(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  TransformContext* tc = ctx->transform;
  const OperatorFormatEntry& move = tc->formats[1];
  if (move.destinationFormat == kUndeclaredFormat) return kOk;
  const CoordinateFormat format =
      static_cast<CoordinateFormat>(move.destinationFormat | move.destinationThreeD);
  if (format == kCoordI16) {
    if (!tc->intSet)
      tc->intSet = static_cast<IntPolygonSet*>(core::MemAlloc(sizeof(IntPolygonSet)));
    if (!tc->intSet) return kErrInsufficientMemory;
    tc->intSet->count = 0;
    // The box starts inside out, so that the first point taken in can set both corners.
    tc->intSet->boxMin = {0x7FFF, 0x7FFF};
    tc->intSet->boxMax = {-0x8000, -0x8000};
  } else if (format == kCoordF32x3) {
    if (!tc->realSet)
      tc->realSet = static_cast<RealPolygonSet*>(core::MemAlloc(sizeof(RealPolygonSet)));
    if (!tc->realSet) return kErrInsufficientMemory;
    tc->realSet->count = 0;
    tc->realSet->boxMin = {1e10f, 1e10f, 0};
    tc->realSet->boxMax = {-1e10f, -1e10f, 0};
  } else {
    return kOk;
  }
  // Raised only once a buffer is ready: with another format or a failed allocation the flag is
  // left as it was.
  tc->collecting = 1;
  return kOk;
}

Result TransformPolygonSetEnd(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  TransformContext* tc = ctx->transform;
  if (!tc->collecting) return kOk;
  tc->collecting = 0;
  // The result is held rather than returned early, so both buffers are freed after a failure too.
  // An empty set writes no record and gives kOk.
  Result r = kOk;
  if (tc->intSet && tc->intSet->count > 0) {
    const IntPolygonSet& set = *tc->intSet;
    if (BeginOutputRecord(tc, 3, set.count + 2)) {
      r = kErrInsufficientMemory;
    } else {
      SetOutputWord(tc, 0, set.count);
      for (size_t i = 0; i < set.count; ++i) {
        const float v[3] = {static_cast<float>(set.points[i].x),
                            static_cast<float>(set.points[i].y), 0};
        TaggedPoint p;
        FloatsToPoint(kCoordI16, v, &p);
        SetOutputPoint(tc, i + 2, p);
      }
      const float lo[3] = {static_cast<float>(set.boxMin.x), static_cast<float>(set.boxMin.y), 0};
      const float hi[3] = {static_cast<float>(set.boxMax.x), static_cast<float>(set.boxMax.y), 0};
      TaggedPoint low, high;
      FloatsToPoint(kCoordI16, lo, &low);
      FloatsToPoint(kCoordI16, hi, &high);
      SetOutputPoint(tc, 0, low);
      SetOutputPoint(tc, 1, high);
      r = EmitClippedPolygon(tc);
    }
  } else if (tc->realSet && tc->realSet->count > 0) {
    const RealPolygonSet& set = *tc->realSet;
    if (BeginOutputRecord(tc, kCoordF32x3 | 3, set.count + 2)) {
      r = kErrInsufficientMemory;
    } else {
      SetOutputWord(tc, 0, set.count);
      for (size_t i = 0; i < set.count; ++i) {
        SetOutputPoint(tc, i + 2,
                       MakeFloatPoint(kCoord3D, set.points[i].x, set.points[i].y, set.points[i].z));
      }
      SetOutputPoint(tc, 0, MakeFloatPoint(kCoord3D, set.boxMin.x, set.boxMin.y, 0));
      SetOutputPoint(tc, 1, MakeFloatPoint(kCoord3D, set.boxMax.x, set.boxMax.y, 0));
      r = EmitClippedPolygon(tc);
    }
  }
  (void)core::MemFreeAndClear(&tc->intSet);
  (void)core::MemFreeAndClear(&tc->realSet);
  return r;
}

Result TransformPolygonSetEndMarker(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                    void* payload) {
  // The flag must be read before TransformPolygonSetEnd runs, because that call clears it.
  if (ctx->transform->collecting) return TransformPolygonSetEnd(src, dst, ctx, payload);
  return ForwardPolygonSetMarker(src, dst, ctx, payload);
}

}  // namespace krpls::vector
