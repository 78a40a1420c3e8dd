// Sub-pictures for destinations that do not take them: a definition is noted and its
// body skipped; a placement replays the body from the source's OpFile one nesting level
// deeper, through the placement's transform, and the body's end returns after it.
#include <algorithm>
#include <cstring>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

constexpr int16_t kMaxNesting = 9;
// Placements inside bodies multiply (k placements a level replay k^9 bodies), so a small
// file could keep the pipeline busy for ever: the bodies replayed for one picture are
// bounded in bytes, far above what real drawings place.
constexpr uint64_t kMaxReplayedBytes = uint64_t{8} << 20;

const SubPictureDefinition* FindDefinition(const PrimitivePipelineContext* ctx,
                                           std::string_view name) {
  if (!ctx->subPictures) return nullptr;
  for (void* node = core::ListHead(ctx->subPictures); node; node = core::ListNext(node)) {
    const auto* definition = static_cast<const SubPictureDefinition*>(node);
    if (std::string_view(definition->name) == name) return definition;
  }
  return nullptr;
}

bool IsNoted(const PrimitivePipelineContext* ctx, uint32_t position) {
  for (void* node = core::ListHead(ctx->subPictures); node; node = core::ListNext(node)) {
    if (static_cast<const SubPictureDefinition*>(node)->position == position) return true;
  }
  return false;
}

// Where the record being handled starts in the source: just read, it ends at the
// OpFile's position.
uint32_t RecordStart(const ImageHeader* src, const void* payload) {
  return src->opFile->position - static_cast<uint32_t>(core::kOpItemHeaderBytes) -
         core::OpFileItemLength(payload);
}

}  // namespace

Result EmulateOp40(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  engine::DefineSubPictureRecord define;
  if (engine::ReadDefineSubPicture(RecordBytes(payload), &define)) return kErrInvalidOp;
  if (!src->opFile) return kErrInternal;
  if (!ctx->subPictures) ctx->subPictures = core::ListCreate();
  if (!ctx->subPictures) return kErrInsufficientMemory;
  const uint32_t position = RecordStart(src, payload);
  // A definition inside a body is met again at every placement: it is noted once.
  SubPictureDefinition* definition = nullptr;
  if (!IsNoted(ctx, position)) {
    definition = static_cast<SubPictureDefinition*>(
        core::ListNewNode(sizeof(SubPictureDefinition) + define.name.size()));
    if (!definition) return kErrInsufficientMemory;
    definition->position = position;
    std::memcpy(definition->name, define.name.data(), define.name.size());
    definition->name[define.name.size()] = 0;
    if (Result r = core::ListAppend(ctx->subPictures, definition)) return r;
  }
  // The body is drawn only where it is placed. Positions of a memory OpFile jump between
  // blocks, so the body's length is summed from its items.
  uint32_t length = static_cast<uint32_t>(core::kOpItemHeaderBytes) + core::OpFileItemLength(payload);
  while (void* record = core::OpFileReadItem(src->opFile)) {
    const bool end = engine::OpNumber(RecordWord(record)) == 41;
    length += static_cast<uint32_t>(core::kOpItemHeaderBytes) + core::OpFileItemLength(record);
    (void)core::OpFileFreeItem(record);
    if (end) break;
  }
  if (definition) definition->length = length;
  return core::OpFileGetError(src->opFile);
}

Result EmulateOp42(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  engine::CallSubPictureRecord call;
  if (engine::ReadCallSubPicture(RecordBytes(payload), &call)) return kErrInvalidOp;
  if (ctx->nesting >= kMaxNesting) return kErrTooManyNestedBlocks;
  const SubPictureDefinition* definition = FindDefinition(ctx, call.name);
  if (!definition || !src->opFile) return kOk;
  ctx->replayedBytes += definition->length;
  if (ctx->replayedBytes > kMaxReplayedBytes) return kErrTooManyNestedBlocks;
  // No body is drawn through a level that has no transform.
  auto* level = static_cast<TransformRecord*>(core::MemAlloc(sizeof(TransformRecord)));
  if (!level) return kErrInsufficientMemory;
  const uint32_t back = src->opFile->position;
  Result r = core::OpFileSeek(src->opFile, definition->position);
  void* record = r ? nullptr : core::OpFileReadItem(src->opFile);
  engine::DefineSubPictureRecord define;
  if (!record || engine::OpNumber(RecordWord(record)) != 40 ||
      engine::ReadDefineSubPicture(RecordBytes(record), &define)) {
    (void)core::OpFileFreeItem(record);
    (void)core::MemFree(level);
    if (!r) r = core::OpFileGetError(src->opFile);
    const Result returned = core::OpFileSeek(src->opFile, back);
    return r ? r : (returned ? returned : kErrInternal);
  }
  const float c = CosOfAngle(call.rotation), s = SinOfAngle(call.rotation);
  level->matrix = {call.scaleX * c, call.scaleX * s, 0, -call.scaleY * s, call.scaleY * c, 0, 0, 0,
                   call.scaleZ};
  level->origin = {define.baseX, define.baseY, define.baseZ};
  level->offset = {call.insertX, call.insertY, call.insertZ};
  level->scale = {call.scaleX, call.scaleY, call.scaleZ};
  level->angle = static_cast<int16_t>(call.rotation);
  (void)core::OpFileFreeItem(record);
  const int16_t depth = static_cast<int16_t>(ctx->nesting + 1);
  ctx->nesting = depth;
  ctx->levels[depth] = level;
  ctx->levelReturn[depth] = back;
  if (TransformContext* tc = ctx->transform) {
    // The body starts with what was in force where it was placed.
    tc->currentPen[depth] = tc->currentPen[depth - 1];
    tc->currentSecond[depth] = tc->currentSecond[depth - 1];
    tc->currentStyle[depth] = tc->currentStyle[depth - 1];
  }
  return kOk;
}

Result EmulateOp41(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void*) {
  if (ctx->nesting <= 0) return kOk;
  const int16_t depth = ctx->nesting;
  (void)core::MemFreeAndClear(&ctx->levels[depth]);
  if (ctx->transform) (void)core::MemFreeAndClear(&ctx->transform->extra[depth]);
  ctx->nesting = static_cast<int16_t>(depth - 1);
  if (!src->opFile) return kErrInternal;
  return core::OpFileSeek(src->opFile, ctx->levelReturn[depth]);
}

void FreeSubPictureState(PrimitivePipelineContext* ctx) {
  for (size_t level = 1; level < kTransformLevels; ++level)
    (void)core::MemFreeAndClear(&ctx->levels[level]);
  if (ctx->subPictures) (void)core::ListDestroy(ctx->subPictures);
  ctx->subPictures = nullptr;
}

}  // namespace krpls::vector
