// Polygon sets for destinations that cannot take them as they come: every outline of the
// set is collected as points in destination space, split into sub-paths at each MoveTo,
// and at the end of the set written as one Polygon, as a counted set of Polygons, or as
// the nested fill followed by the outlines.
#include <algorithm>
#include <vector>

#include "engine/image_header.h"
#include "vector/clip.h"
#include "vector/nesting.h"
#include "vector/pipeline_handlers.h"
#include "vector/point_buffer.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;

constexpr uint16_t kFlavourNested = 0;
constexpr uint16_t kFlavourCounted = 1;
constexpr uint16_t kFlavourOnePolygon = 2;
constexpr uint16_t kSetFigures[7] = {3, 4, 5, 7, 19, 55, 56};

// The sub-paths as Polygon payloads: from point 0 to the first start, then from start to
// start, the last one ending with the points.
Result BuildSubpaths(const PrimitivePipelineContext* ctx, std::vector<std::vector<uint8_t>>* polygons) {
  std::vector<size_t> bounds = {0};
  for (size_t i = 0; i < ctx->subpathCount; ++i) {
    if (ctx->subpathStarts[i] != 0) bounds.push_back(ctx->subpathStarts[i]);
  }
  bounds.push_back(ctx->collectedCount);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const size_t n = bounds[i + 1] - bounds[i];
    if (n > kMaxPolyPoints) return kErrInsufficientMemory;
    polygons->emplace_back();
    AppendPolyPayload(ctx->collected + bounds[i], n, &polygons->back());
  }
  return kOk;
}

Result WritePolygons(ImageHeader* dst, uint16_t opWord,
                     const std::vector<std::vector<uint8_t>>& polygons) {
  for (const auto& polygon : polygons) {
    if (polygon[0] == 0 && polygon[1] == 0) continue;
    if (Result r = WriteItem(dst, opWord, polygon.data(), polygon.size())) return r;
  }
  return kOk;
}

Result WriteNested(ImageHeader* dst, PrimitivePipelineContext* ctx,
                   std::vector<std::vector<uint8_t>>& polygons) {
  const bool outlined = ctx->lineVisibility == engine::kLinesVisible;
  // The fill goes without edges; the outlines follow it.
  if (outlined) {
    if (Result r = WriteWordItem(dst, GraphicalOp::LineVisibility, engine::kLinesInvisible)) return r;
    ctx->lineVisibility = engine::kLinesInvisible;
  }
  std::vector<std::vector<uint16_t>> rows(polygons.size(), std::vector<uint16_t>(polygons.size()));
  std::vector<PolygonSetEntry> entries;
  for (size_t i = 0; i < polygons.size(); ++i) entries.push_back({polygons[i].data(), 0, rows[i].data()});
  if (Result r = NestPolygons(dst, entries.data(), entries.size())) return r;
  if (!outlined) return kOk;
  if (Result r = WriteWordItem(dst, GraphicalOp::LineVisibility, engine::kLinesVisible)) return r;
  ctx->lineVisibility = engine::kLinesVisible;
  return WritePolygons(dst, MakeOpWord(GraphicalOp::Polyline), polygons);
}

Result WriteCollectedSet(ImageHeader* dst, PrimitivePipelineContext* ctx) {
  size_t n = ctx->subpathCount;
  if (n == 1 && ctx->subpathStarts[0] == 0) n = 0;
  if (ctx->polygonSetFlavour == kFlavourOnePolygon) n = 0;
  if (n == 0) {
    if (ctx->collectedCount == 0) return kOk;
    // More points than one item holds cannot be one Polygon: its count would wrap.
    if (ctx->collectedCount > kMaxPolyPoints) return kErrInsufficientMemory;
    return WriteFigurePolygon(dst, ctx, ctx->collected, ctx->collectedCount);
  }
  // Every sub-path is built before anything is written, so a set that cannot be written
  // leaves no half of it behind.
  std::vector<std::vector<uint8_t>> polygons;
  const bool counted = ctx->polygonSetFlavour == kFlavourCounted;
  try {
    if (Result r = BuildSubpaths(ctx, &polygons)) return r;
    if (!counted) return WriteNested(dst, ctx, polygons);
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  const size_t count = n + (ctx->subpathStarts[0] != 0 ? 1 : 0);
  if (count > 0xFFFF) return kErrValueOutOfBounds;
  if (Result r = WriteWordItem(dst, GraphicalOp::BeginPolygonSet, static_cast<uint16_t>(count))) return r;
  if (Result r = WritePolygons(dst, MakeOpWord(GraphicalOp::Polygon), polygons)) return r;
  engine::Payload end;
  if (Result r = engine::BuildEmpty(GraphicalOp::EndPolygonSet, &end)) return r;
  return WriteItem(dst, MakeOpWord(GraphicalOp::EndPolygonSet), end.data(), end.size());
}

}  // namespace

Result CollectPolygonSetStart(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  // Without Polygon the outlines are drawn as lines by their own handlers.
  if (ctx->lacksPolygon) {
    ctx->collecting = 0;
    return kOk;
  }
  if (ctx->collecting) return kOk;  // a set inside a set joins it
  ctx->collectedCount = 0;
  ctx->subpathCount = 0;
  ctx->collecting = 1;
  const PrimitiveHandler collectors[7] = {EmulatePolygon, EmulatePolyline, EmulateOp5,   EmulateOp7,
                                          FlattenCurve4,  FlattenCurve3,   EmulateOp56};
  for (size_t i = 0; i < 7; ++i) {
    ctx->savedSetEntries[i] = ctx->table[kSetFigures[i]];
    // An operator the source never declared stays refused.
    if (ctx->table[kSetFigures[i]].handler != RejectUndeclaredOperator) {
      ctx->table[kSetFigures[i]] = {0, collectors[i]};
    }
  }
  return kOk;
}

Result ResolvePolygonSet(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx, void*) {
  if (!ctx->collecting) return kOk;
  ctx->collecting = 0;
  for (size_t i = 0; i < 7; ++i) ctx->table[kSetFigures[i]] = ctx->savedSetEntries[i];
  const Result r = WriteCollectedSet(dst, ctx);
  ctx->collectedCount = 0;
  ctx->subpathCount = 0;
  return r;
}

Result ForwardPolygonSetMarker(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                               void* payload) {
  const uint16_t word = RecordWord(payload);
  if (engine::IsOp(word, GraphicalOp::EndPolygonSet) && ctx->polygonSetFlavour != kFlavourNested &&
      ctx->collecting) {
    return ResolvePolygonSet(src, dst, ctx, payload);
  }
  return WriteItem(dst, word, nullptr, 0);
}

}  // namespace krpls::vector
