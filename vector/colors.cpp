// The colour cache and the pipeline's colour handlers: direct and indexed pen, fill and
// background colours adapted to the destination, fill patterns blended into one colour,
// and the page background.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "raster/color_adjust.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "vector/color_cache.h"
#include "vector/pipeline_handlers.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;
using engine::Rgb;

// MapColorForDestination takes the cache path only when this stage flag is set and SeedColorCache
// has attached a cache to the context; otherwise colours are matched against the palette the
// destination already has.
constexpr uint16_t kStagePaletteFromColours = 0x0200;
constexpr int kBackgroundNearness = 25;

// v & (v - 1) clears the lowest set bit, so only a power of two is left with nothing: 8 & 7 is 0,
// 12 & 11 is 8. Zero would pass that test too and is ruled out first.
bool IsPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Entry `index` of a header's palette; black beyond its 2^bits entries or without one.
Rgb PaletteColorAt(const ImageHeader* header, uint32_t index) {
  // A header without a palette gets 0 entries, so every index fails the next test and no null
  // pointer is read. The depth is capped at 8 bits, which limits the lookup to 256 entries.
  const uint32_t entries = header->palette ? 1u << std::min<uint8_t>(header->bitsPerPixel, 8) : 0;
  if (index >= entries) return {};
  const uint8_t* rgb = header->palette + 3 * size_t{index};
  return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace

// --- The cache ---

ColorIndexCache* CreateColorIndexCache() {
  // The block has to come zeroed: MapColorToIndexCached reads a bucket's count before anything was
  // stored there, and FreeColorIndexCache frees every pointer that is not null.
  return static_cast<ColorIndexCache*>(core::MemAlloc(sizeof(ColorIndexCache)));
}

void FreeColorIndexCache(ColorIndexCache* cache) {
  if (!cache) return;
  for (int b = 0; b < kColorCacheBuckets; ++b) {
    // The two arrays are tested separately, because a bucket whose growth failed halfway can hold
    // colours but no indices.
    if (cache->colours[b]) (void)core::MemFree(cache->colours[b]);
    if (cache->indices[b]) (void)core::MemFree(cache->indices[b]);
  }
  (void)core::MemFree(cache);
}

// Looks the colour up in one bucket only and appends it there when it is missing. Masking must
// come before the bucket is chosen, as it changes the sum: with 300 colours held, {255, 10, 7}
// becomes {252, 8, 4} and goes to bucket 264 / 3 = 88. Past 512 colours each component has 32
// levels left, so at most 32768 more entries can arrive and the 16-bit total cannot wrap.
int32_t MapColorToIndexCached(ColorIndexCache* cache, Rgb* colour) {
  if (cache->total > 512) {
    colour->red &= 0xF8, colour->green &= 0xF8, colour->blue &= 0xF8;
  } else if (cache->total > 256) {
    colour->red &= 0xFC, colour->green &= 0xFC, colour->blue &= 0xFC;
  }
  // The mean of three bytes runs from 0 to 255, one value for each bucket. Equal colours share a
  // mean, so a search of this bucket is enough.
  const int b = (colour->red + colour->green + colour->blue) / 3;
  const uint16_t n = cache->count[b];
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* c = cache->colours[b] + 3 * size_t{i};
    if (c[0] == colour->red && c[1] == colour->green && c[2] == colour->blue) {
      return cache->indices[b][i];
    }
  }
  // Arrays start with one entry and double whenever the count reaches a power of two.
  if (n == 0 || IsPowerOfTwo(n)) {
    // Capacity is not stored anywhere; it follows from the count. Room goes 1, 2, 4, 8 as the
    // count reaches 0, 1, 2, 4, and at a count of 3 the fourth place is still free. Any change to
    // the growth rule must keep the test above and this size in step.
    const size_t room = n == 0 ? 1 : size_t{n} * 2;
    void* colours = core::MemReallocKeep(cache->colours[b], room * 3);
    if (!colours) return kErrInsufficientMemory;
    // Stored at once, before the second array is tried: the block may have moved, and a failure
    // below must leave the bucket pointing at live memory. The count is still the old one then, so
    // the bucket's contents stay valid and the next call tries the same growth again.
    cache->colours[b] = static_cast<uint8_t*>(colours);
    void* indices = core::MemReallocKeep(cache->indices[b], room * sizeof(uint16_t));
    if (!indices) return kErrInsufficientMemory;
    cache->indices[b] = static_cast<uint16_t*>(indices);
  }
  uint8_t* c = cache->colours[b] + 3 * size_t{n};
  c[0] = colour->red, c[1] = colour->green, c[2] = colour->blue;
  // The index is the order of arrival over all buckets, not the place within this one;
  // BuildPaletteFromCache later uses it as the position in the palette.
  cache->indices[b][n] = cache->total;
  cache->count[b] = static_cast<uint16_t>(n + 1);
  return cache->total++;
}

// Indices are spread over the buckets by colour, so the search has to walk them all. Index 0 of a
// view's cache was reserved without a colour and is therefore not found, which gives black;
// BuildPaletteFromCache paints that entry white afterwards.
Rgb CachedColorAt(const ColorIndexCache& cache, uint16_t index) {
  for (int b = 0; b < kColorCacheBuckets; ++b) {
    for (uint16_t i = 0; i < cache.count[b]; ++i) {
      if (cache.indices[b][i] != index) continue;
      const uint8_t* c = cache.colours[b] + 3 * size_t{i};
      return {c[0], c[1], c[2]};
    }
  }
  return {};
}

void AvoidBackgroundColor(Rgb* colour, const PrimitivePipelineContext* ctx) {
  if (!ctx->visibleBackgroundActive) return;
  const Rgb& back = ctx->visibleBackground;
  // One component further away than 25 is enough to keep the colour. On a white background {240,
  // 235, 250} differs by 15, 20 and 5, so it is replaced by {0, 0, 0}; {240, 229, 250} differs by
  // 26 in green and stays.
  if (std::abs(colour->red - back.red) > kBackgroundNearness ||
      std::abs(colour->green - back.green) > kBackgroundNearness ||
      std::abs(colour->blue - back.blue) > kBackgroundNearness) {
    return;
  }
  *colour = {static_cast<uint8_t>(255 - back.red), static_cast<uint8_t>(255 - back.green),
             static_cast<uint8_t>(255 - back.blue)};
}

// Prepares the cache before colours are mapped, so that the first indices have a fixed meaning. A
// destination without the stage flag gets no cache here, and that is no error. When a colour
// cannot be stored, the cache stays attached to the context, which still holds it for freeing.
Result SeedColorCache(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx) {
  if (!(dst->stageFlags & kStagePaletteFromColours)) return kOk;
  ctx->colorCache = CreateColorIndexCache();
  if (!ctx->colorCache) return kErrInsufficientMemory;
  if (IsViewHeader(dst)) {
    // Index 0 is the view's white page: reserved, never matched by a drawn colour.
    ctx->colorCache->total = 1;
    // With the total preset to 1, white receives index 1 and black index 2. The loop works on
    // copies because mapping takes a pointer and may change the colour.
    for (Rgb c : {Rgb{255, 255, 255}, Rgb{0, 0, 0}}) {
      if (MapColorToIndexCached(ctx->colorCache, &c) < 0) return kErrInsufficientMemory;
    }
    return kOk;
  }
  // The background is the first colour stored and so gets index 0, the entry BuildPaletteFromCache
  // declares as whiteIndex. White is used when the source carries no BKGD tag, and a text that
  // does not parse is not treated as an error.
  Rgb background{255, 255, 255};
  const char* text = src->tags ? core::GetTag(src->tags, "BKGD") : nullptr;
  if (text) (void)engine::ParseHexRgb(text, &background);
  return MapColorToIndexCached(ctx->colorCache, &background) < 0 ? kErrInsufficientMemory : kOk;
}

// Turns the collected colours into the destination's palette, each at the index that was already
// written into the items. The palette is built completely before the header is touched, so a
// failed allocation leaves the destination as it was.
Result BuildPaletteFromCache(ImageHeader* src, ImageHeader* dst, ColorIndexCache* cache) {
  const uint32_t n = cache->total;
  // Finds the smallest depth whose entries hold all colours, with 1 bit as the least: for 5
  // colours 2 and 4 entries are too few, so 3 bits and 8 entries are taken.
  uint8_t bits = 1;
  while (bits < 16 && (1u << bits) < n) ++bits;
  const uint32_t entries = 1u << bits;
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} * entries));
  if (!palette) return kErrOutOfMemory;
  for (uint32_t i = 0; i < n; ++i) {
    const Rgb c = CachedColorAt(*cache, static_cast<uint16_t>(i));
    palette[3 * i] = c.red, palette[3 * i + 1] = c.green, palette[3 * i + 2] = c.blue;
  }
  // A view's reserved index 0 is its white page.
  if (IsViewHeader(dst) && n > 0) palette[0] = palette[1] = palette[2] = 255;
  // The rest take the source's palette from its first entry on; index 1, the pen of a
  // picture that never chooses one, draws in the source's foreground.
  const bool ink = src->blackIndex != src->whiteIndex;
  // With 5 colours and 8 entries, places 5, 6 and 7 take the source's entries 0, 1 and 2. The
  // foreground exception can apply only when at most one colour was collected, since otherwise
  // place 1 is already filled. Source entries that do not exist come back black.
  for (uint32_t i = n, j = 0; i < entries; ++i, ++j) {
    const Rgb c = PaletteColorAt(src, ink && i == 1 ? src->blackIndex : j);
    palette[3 * i] = c.red, palette[3 * i + 1] = c.green, palette[3 * i + 2] = c.blue;
  }
  // The old palette is released only when auxBlock is the block that holds it; one that lives
  // elsewhere is left alone. Afterwards both fields point to the new block, so a later call
  // recognises it by the same test.
  if (dst->auxBlock && dst->auxBlock == dst->palette) (void)core::MemFree(dst->auxBlock);
  dst->auxBlock = palette;
  dst->palette = palette;
  dst->bitsPerPixel = bits;
  dst->whiteIndex = 0;
  dst->blackIndex = ink ? 1 : 0;
  return kOk;
}

// Changes the colour in place to what the destination will use and yields its index there. Callers
// must take both results: the colour may have been masked by the cache or inverted against the
// background. With a cache the colour processor is not consulted.
Result MapColorForDestination(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                              Rgb* colour, uint16_t* index) {
  if ((dst->stageFlags & kStagePaletteFromColours) && ctx->colorCache) {
    if (!IsViewHeader(dst)) AvoidBackgroundColor(colour, ctx);
    const int32_t i = MapColorToIndexCached(ctx->colorCache, colour);
    // Negative values are errors, so the test must come before the narrowing to 16 bits, which
    // would turn an error into a plausible index.
    if (i < 0) return kErrInsufficientMemory;
    *index = static_cast<uint16_t>(i);
    return kOk;
  }
  // The processor's step and the background test both precede the palette search, so that the
  // index belongs to the colour finally kept. A destination without a palette gets index 0.
  if (ctx->colorProcessor) {
    raster::MapPaletteColor(*src, *dst, *colour, ctx->colorProcessor->adjust,
                            ctx->colorProcessor->colourMode);
  }
  AvoidBackgroundColor(colour, ctx);
  *index = dst->palette ? raster::FindNearestPaletteIndex(*colour, *dst) : 0;
  return kOk;
}

namespace {

// What the destination shows at index: its palette entry, or the mapped colour while
// the palette is still being built from the colours drawn.
Rgb DestinationColor(const ImageHeader* dst, const PrimitivePipelineContext* ctx, uint16_t index,
                     Rgb mapped) {
  // A cache decides for the mapped colour even when the header has a palette, because the indices
  // handed out refer to the palette still to be built.
  if (ctx->colorCache || !dst->palette) return mapped;
  return PaletteColorAt(dst, index);
}

Result ReadMappedColor(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload, Rgb* colour, uint16_t* index) {
  // A Result of zero is success, so this form returns any error at once, before the context or the
  // destination has been changed.
  if (Result r = engine::ReadColor(RecordBytes(payload), colour)) return r;
  return MapColorForDestination(src, dst, ctx, colour, index);
}

// The index changes its meaning on the way: it is read as a place in the source palette, resolved
// to a colour there, and leaves as the destination's index for that colour.
Result ReadMappedIndex(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload, Rgb* colour, uint16_t* index) {
  if (Result r = engine::ReadWord(RecordBytes(payload), index)) return r;
  // Indices from the record are checked against the source palette: beyond it is black.
  *colour = PaletteColorAt(src, *index);
  return MapColorForDestination(src, dst, ctx, colour, index);
}

}  // namespace

// --- Direct colours ---

Result ForwardColor(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                    void* payload) {
  Rgb colour;
  // Mapping is needed even though the index is not written: it adapts the colour and, with a
  // cache, registers it for the palette.
  uint16_t index = 0;
  if (Result r = ReadMappedColor(src, dst, ctx, payload, &colour, &index)) return r;
  const uint16_t op = engine::OpNumber(RecordWord(payload));
  // The context keeps the mapped colour, not the one in the record, so that later blends work with
  // what the destination really shows.
  if (op == 30) ctx->penColor = colour;
  if (op == 36) ctx->fillColor = colour;
  if (op == 51) ctx->backgroundColor = colour;
  return WriteColorItem(dst, static_cast<GraphicalOp>(op), colour);
}

Result EmulateLineColor(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                        void* payload) {
  Rgb colour;
  uint16_t index = 0;
  if (Result r = ReadMappedColor(src, dst, ctx, payload, &colour, &index)) return r;
  // Both forms are remembered although only the index is written, since other handlers work from
  // the colour.
  ctx->penColorIndex = index;
  ctx->penColor = colour;
  return WriteWordItem(dst, GraphicalOp::PenColorIndex, index);
}

Result EmulateFillColor(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                        void* payload) {
  Rgb colour;
  uint16_t index = 0;
  if (Result r = ReadMappedColor(src, dst, ctx, payload, &colour, &index)) return r;
  // Operators 51 and fill share this handler; the number decides which pair of context fields
  // changes and which index operator goes out.
  if (engine::OpNumber(RecordWord(payload)) == 51) {
    ctx->backgroundIndex = index;
    ctx->backgroundColor = colour;
    return WriteWordItem(dst, GraphicalOp::BackgroundColorIndex, index);
  }
  ctx->fillColorIndex = index;
  ctx->fillColor = colour;
  return WriteWordItem(dst, GraphicalOp::FillColorIndex, index);
}

// --- Indexed colours ---

Result RemapPenColorIndex(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          void* payload) {
  uint16_t index = 0;
  Rgb colour;
  if (Result r = ReadMappedIndex(src, dst, ctx, payload, &colour, &index)) return r;
  ctx->penColorIndex = index;
  // The nearest palette entry can differ from the colour asked for, so the context records the
  // entry itself.
  ctx->penColor = DestinationColor(dst, ctx, index, colour);
  return WriteWordItem(dst, GraphicalOp::PenColorIndex, index);
}

Result ForwardPenIndex(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  uint16_t index = 0;
  Rgb colour;
  if (Result r = ReadMappedIndex(src, dst, ctx, payload, &colour, &index)) return r;
  const uint16_t op = engine::OpNumber(RecordWord(payload));
  // Operator 32 sets the fill; any other operator routed here is taken as the background. The
  // record's own operator number is written back with the new index.
  if (op == 32) {
    ctx->fillColorIndex = index;
    ctx->fillColor = DestinationColor(dst, ctx, index, colour);
  } else {
    ctx->backgroundIndex = index;
    ctx->backgroundColor = DestinationColor(dst, ctx, index, colour);
  }
  return WriteWordItem(dst, static_cast<GraphicalOp>(op), index);
}

Result EmulatePenIndexAlt(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          void* payload) {
  uint16_t index = 0;
  Rgb colour;
  if (Result r = ReadMappedIndex(src, dst, ctx, payload, &colour, &index)) return r;
  // Here an index comes in and a direct colour goes out, so the destination's operator differs
  // from the record's. The context still receives the index as well.
  switch (engine::OpNumber(RecordWord(payload))) {
    case 16:
      ctx->penColorIndex = index, ctx->penColor = colour;
      return WriteColorItem(dst, GraphicalOp::LineColor, colour);
    case 32:
      ctx->fillColorIndex = index, ctx->fillColor = colour;
      return WriteColorItem(dst, GraphicalOp::FillColor, colour);
    default:
      ctx->backgroundIndex = index, ctx->backgroundColor = colour;
      return WriteColorItem(dst, GraphicalOp::BackgroundColor, colour);
  }
}

// --- Fill patterns ---

namespace {

// Cells of the whole pattern by state. Sixty-four bits keep the sums and the products with a
// colour component in Blend from overflowing.
struct PatternCounts {
  int64_t set = 0;
  int64_t clear = 0;
};

// Each row's runs, alternately set and clear, must add up to the column count exactly,
// and there must be as many rows as the first word says: else -1016.
Result ValidatePattern(void* payload, PatternCounts* counts) {
  // Example with 8 columns and 2 rows: the runs 3, 5, 8 give a first row of 3 set and 5 clear
  // cells and a second of 8 set, so 11 set and 5 clear. Each row begins with a set run, so one
  // that begins clear needs a leading run of 0. The counts are meaningful only when the result is
  // kOk.
  engine::FillPatternRecord pattern;
  if (Result r = engine::ReadFillPattern(RecordBytes(payload), &pattern)) return r;
  if (pattern.columns <= 0 || pattern.rows < 0) return kErrPatternDefinition;
  int32_t rows = 0;
  int32_t sum = 0;
  bool set = true;
  for (size_t i = 0; i < pattern.RunCount(); ++i) {
    const int16_t run = pattern.Run(i);
    if (run < 0) return kErrPatternDefinition;
    (set ? counts->set : counts->clear) += run;
    sum += run;
    set = !set;
    // A run may not reach over the end of its row. Testing after every run also keeps the sum
    // small enough for its type.
    if (sum > pattern.columns) return kErrPatternDefinition;
    if (sum == pattern.columns) {
      ++rows;
      sum = 0;
      set = true;
    }
  }
  if (sum != 0 || rows != pattern.rows) return kErrPatternDefinition;
  return kOk;
}

Rgb Blend(const PrimitivePipelineContext* ctx, const PatternCounts& counts) {
  const int64_t total = counts.set + counts.clear;
  // A pattern of 0 rows without runs passes validation, and this keeps it from dividing by zero.
  if (total == 0) return ctx->backgroundColor;
  // Each share is truncated on its own. With 11 set and 5 clear cells, a background of 255 and a
  // fill of 0 give 255 * 5 / 16 = 79; two equal components of 200 give 62 + 137 = 199.
  auto mix = [&](uint8_t back, uint8_t fill) {
    return static_cast<uint8_t>(back * counts.clear / total + fill * counts.set / total);
  };
  return {mix(ctx->backgroundColor.red, ctx->fillColor.red),
          mix(ctx->backgroundColor.green, ctx->fillColor.green),
          mix(ctx->backgroundColor.blue, ctx->fillColor.blue)};
}

Result WriteBlendedFill(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                        const PatternCounts& counts) {
  Rgb blend = Blend(ctx, counts);
  // The blend mixes colours already adapted to the destination, so it is written directly here;
  // mapping is needed only where an index has to be found. Without a fill index operator the pen
  // index carries it.
  if (ctx->hasFillColor) return WriteColorItem(dst, GraphicalOp::FillColor, blend);
  uint16_t index = 0;
  if (Result r = MapColorForDestination(src, dst, ctx, &blend, &index)) return r;
  return WriteWordItem(dst, ctx->lacksFillColorIndex ? GraphicalOp::PenColorIndex
                                                       : GraphicalOp::FillColorIndex,
                         index);
}

// A solid fill style through the table's own FillStyle handler.
Result IssueWord(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                 GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  // A source that never declared the operator has no handler for it to go through.
  if (!engine::HasDeclaredOp(src, MakeOpWord(op))) return kOk;
  if (Result r = engine::BuildWord(op, value, &payload)) return r;
  return DispatchBuiltRecord(src, dst, ctx, MakeOpWord(op), payload);
}

}  // namespace

// Handlers expect their payload as an OpFile item, so the bytes are copied into a temporary one
// and sent through the handler table like a record read from the source. The item is freed
// whatever the handler returns, so a handler must not keep the pointer.
Result DispatchBuiltRecord(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           uint16_t opWord, const engine::Payload& payload) {
  void* item = core::OpFileAllocItem(opWord, payload.size());
  if (!item) return kErrInsufficientMemory;
  // An empty payload may have a null data pointer, which memcpy must not be given even for a
  // length of 0.
  if (!payload.empty()) std::memcpy(item, payload.data(), payload.size());
  const Result r = DispatchPrimitive(ctx, src, dst, item);
  (void)core::OpFileFreeItem(item);
  return r;
}

Result EmulateFillPattern(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          void* payload) {
  PatternCounts counts;
  // Validation comes before anything is issued, so a malformed pattern leaves neither a changed
  // style nor a partial output.
  if (Result r = ValidatePattern(payload, &counts)) return r;
  if (Result r = IssueWord(src, dst, ctx, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
  // The blend stands for the pattern: the style says so for whoever restores it.
  ctx->fillStyle = engine::kFillLastPattern;
  return WriteBlendedFill(src, dst, ctx, counts);
}

Result ForwardFillPattern(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          void* payload) {
  if (engine::HasDeclaredOp(dst, MakeOpWord(GraphicalOp::FillStyle))) {
    PatternCounts counts;
    if (Result r = ValidatePattern(payload, &counts)) return r;
    // A pattern with cells of one kind only is a plain colour: runs of 8 and 8 over 8 columns have
    // no clear cell, and the blend is then the fill colour itself.
    if (counts.set == 0 || counts.clear == 0) {
      if (Result r = IssueWord(src, dst, ctx, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
      return WriteBlendedFill(src, dst, ctx, counts);
    }
  }
  // What is passed on unchanged must hold what its operator needs.
  const engine::PayloadView bytes = RecordBytes(payload);
  if (Result r = engine::CheckOpPayload(RecordWord(payload), bytes)) return r;
  return WriteItem(dst, RecordWord(payload), bytes.data(), bytes.size());
}

// --- Page background ---

Result ForwardOp62(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   void* payload) {
  Rgb colour;
  if (Result r = engine::ReadColor(RecordBytes(payload), &colour)) return r;
  // The header receives the colour as read, while the item written below carries the mapped one;
  // the order of these steps keeps the two apart.
  dst->pageBackground = {colour.red, colour.green, colour.blue};
  dst->flags |= engine::kHeaderPageBackground;
  uint16_t index = 0;
  if (Result r = MapColorForDestination(src, dst, ctx, &colour, &index)) return r;
  return WriteColorItem(dst, GraphicalOp::PageBackground, colour);
}

Result EmulateOp62(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   void* payload) {
  Rgb colour;
  if (Result r = engine::ReadColor(RecordBytes(payload), &colour)) return r;
  // The page's colour lies under the picture: once something is drawn, a rectangle painted
  // now would bury it (a window fills its page first instead; the rasterizer paints the
  // paper it has left).
  if (ctx->pageDrawn) {
    // Late page colours are passed on only for a destination that is being rasterized; for others
    // the record is dropped without an error.
    if (!(dst->stageFlags & engine::kStageVectorToRaster)) return kOk;
    uint16_t index = 0;
    if (Result r = MapColorForDestination(src, dst, ctx, &colour, &index)) return r;
    return WriteColorItem(dst, GraphicalOp::PageBackground, colour);
  }
  const auto declaredBySource = [&](GraphicalOp op) {
    return engine::HasDeclaredOp(src, MakeOpWord(op));
  };
  // The rectangle is drawn with the ordinary operators, whose handlers overwrite this state, so it
  // is saved first and put back afterwards.
  const int16_t formerStyle = ctx->fillStyle;
  const int16_t formerVisibility = ctx->lineVisibility;
  const Rgb formerFill = ctx->fillColor;
  const uint16_t formerFillIndex = ctx->fillColorIndex;
  Result r = kOk;
  if (declaredBySource(GraphicalOp::FillStyle)) {
    r = IssueWord(src, dst, ctx, GraphicalOp::FillStyle, engine::kFillSolid);
  }
  // Invisible lines keep the rectangle from getting an outline. Each step runs only while no
  // earlier one has failed.
  if (!r && declaredBySource(GraphicalOp::LineVisibility)) {
    r = IssueWord(src, dst, ctx, GraphicalOp::LineVisibility, engine::kLinesInvisible);
  }
  if (!r && declaredBySource(GraphicalOp::FillColor)) {
    engine::Payload p;
    r = engine::BuildColor(GraphicalOp::FillColor, colour, &p);
    if (!r) r = DispatchBuiltRecord(src, dst, ctx, MakeOpWord(GraphicalOp::FillColor), p);
  } else if (!r && declaredBySource(GraphicalOp::FillColorIndex)) {
    // The index must be one of the source palette, not the destination's, because the record goes
    // through a handler that resolves it there and maps the colour itself.
    const uint16_t nearest = src->palette ? raster::FindNearestPaletteIndex(colour, *src) : 0;
    r = IssueWord(src, dst, ctx, GraphicalOp::FillColorIndex, nearest);
  }
  if (!r && declaredBySource(GraphicalOp::Polygon)) {
    // The corners are the source's own extent in source coordinates. The record is dispatched like
    // any polygon of the source, so it must not be mapped beforehand.
    const double x0 = src->originX, y0 = src->originY;
    const double x1 = x0 + src->width, y1 = y0 + src->height;
    const engine::FormatPoint corners[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    engine::Payload p;
    r = engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, corners, &p);
    if (!r) r = DispatchBuiltRecord(src, dst, ctx, MakeOpWord(GraphicalOp::Polygon), p);
  }
  if (!r && declaredBySource(GraphicalOp::FillStyle)) {
    r = IssueWord(src, dst, ctx, GraphicalOp::FillStyle, static_cast<uint16_t>(formerStyle));
  }
  if (!r && declaredBySource(GraphicalOp::LineVisibility)) {
    r = IssueWord(src, dst, ctx, GraphicalOp::LineVisibility,
                  static_cast<uint16_t>(formerVisibility));
  }
  ctx->pageDrawn = 0;  // the page's own colour is not drawing
  if (r) return r;
  // The former fill is put back directly and not by dispatch: it was mapped when it was first set,
  // and a second pass could change it again. The destination still has the page's colour as its
  // fill, so the old one is also written out.
  ctx->fillColor = formerFill;
  ctx->fillColorIndex = formerFillIndex;
  if (engine::HasDeclaredOp(dst, MakeOpWord(GraphicalOp::FillColor))) {
    return WriteColorItem(dst, GraphicalOp::FillColor, formerFill);
  }
  if (engine::HasDeclaredOp(dst, MakeOpWord(GraphicalOp::FillColorIndex))) {
    return WriteWordItem(dst, GraphicalOp::FillColorIndex, formerFillIndex);
  }
  return kOk;
}

}  // namespace krpls::vector
