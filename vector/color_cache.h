// The colour cache: hands out palette indices in the order colours first appear, for a
// destination whose palette is built from the colours drawn.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/operators.h"

namespace krpls::vector {

struct PrimitivePipelineContext;

inline constexpr int kColorCacheBuckets = 256;

struct ColorIndexCache {
  uint16_t count[kColorCacheBuckets];        // colours in each bucket
  uint8_t* colours[kColorCacheBuckets];      // 3 bytes each, in order of arrival
  uint16_t* indices[kColorCacheBuckets];     // parallel to colours
  uint16_t total;                            // colours held, the next index
};

// A zero-filled cache, or NULL when memory is short.
[[nodiscard]] ColorIndexCache* CreateColorIndexCache();
// Frees every bucket and the cache; NULL is accepted.
void FreeColorIndexCache(ColorIndexCache* cache);
// The colour's index (>= 0), appending it when new, or -1007 when a bucket cannot grow.
// Past 256 colours the low 2 bits of each component are cleared first, past 512 the low
// 3 bits; *colour takes that change.
[[nodiscard]] int32_t MapColorToIndexCached(ColorIndexCache* cache, engine::Rgb* colour);
// The colour that has index `index`, or black when none has.
[[nodiscard]] engine::Rgb CachedColorAt(const ColorIndexCache& cache, uint16_t index);
// A colour within 25 of the visible background in every component becomes that
// background inverted, while the context keeps the background visible.
void AvoidBackgroundColor(engine::Rgb* colour, const PrimitivePipelineContext* ctx);

}  // namespace krpls::vector
