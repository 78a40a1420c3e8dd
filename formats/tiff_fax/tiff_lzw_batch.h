// LZW strips of a page coded several at a time on worker threads. Every strip starts
// with a fresh table, so strips code independently of each other and the bytes that come
// out, strip by strip in order, are the ones one thread would write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"

namespace krpls::formats {

struct TiffLzwBatch;

// A batch for strips of at most stripBytes, or NULL when coding them one by one is as
// fast (one core, or a page of too few strips) or memory is short.
[[nodiscard]] TiffLzwBatch* NewTiffLzwBatch(uint32_t stripBytes, uint32_t strips);
// Waits for the workers; NULL is ignored.
void FreeTiffLzwBatch(TiffLzwBatch* batch);

// Copies one strip's bytes in (at most the batch's strip size). True when the batch is
// full and CodeTiffLzwBatch must run before the next strip comes.
[[nodiscard]] bool AddTiffLzwStrip(TiffLzwBatch& batch, std::span<const uint8_t> strip);
// Strips taken and not yet handed to put.
[[nodiscard]] size_t WaitingTiffLzwStrips(const TiffLzwBatch& batch);

// Each coded strip goes to put(context, bytes), in the order the strips came.
using TiffLzwPut = Result (*)(void* context, std::span<const uint8_t> coded);
// The strips taken go to the workers, which code them while the next strips come in;
// the strips the workers coded before are handed to put first. 0, or put's first
// failure (the strips after it are dropped).
[[nodiscard]] Result CodeTiffLzwBatch(TiffLzwBatch& batch, TiffLzwPut put, void* context);
// Codes whatever is left and hands every strip to put: the batch is empty afterwards.
[[nodiscard]] Result FinishTiffLzwBatch(TiffLzwBatch& batch, TiffLzwPut put, void* context);

// Tests: the number of workers a batch uses (-1: as many as the machine suggests).
void SetTiffLzwBatchWorkersForTest(int workers);

}  // namespace krpls::formats
