#include "raster/row_buffers.h"

#include <algorithm>
#include <optional>
#include <span>

#include "core/checked.h"
#include "core/memory.h"

namespace krpls::raster {

namespace {

// Error diffusion keeps red, green and blue per pixel.
constexpr size_t kErrorComponents = 3;

template <typename T>
bool Holds(std::span<T> span, size_t count) {
  return IsBlockAtLeast(span.data(), count * sizeof(T)) != 0;
}

// A new zeroed array of count elements, or an empty span.
template <typename T>
std::span<T> NewArray(size_t count) {
  const std::optional<size_t> bytes = core::CheckedMul(count, sizeof(T));
  if (!bytes) return {};
  auto* block = static_cast<T*>(core::MemAlloc(*bytes));
  if (block == nullptr) return {};
  return {block, count};
}

template <typename T>
void FreeArray(std::span<T> span) {
  if (span.data() != nullptr) (void)core::MemFree(span.data());
}

// Grows one array the processor owns; a block that is large enough only has its span
// widened to count.
template <typename T>
bool EnsureOwned(std::span<T>& span, size_t count) {
  if (Holds(span, count)) {
    span = {span.data(), std::max(span.size(), count)};
    return true;
  }
  std::span<T> fresh = NewArray<T>(count);
  if (fresh.empty()) return false;
  FreeArray(span);
  span = fresh;
  return true;
}

// The run arrays as a pair: borrowed ones are never freed here, and once either is
// replaced the processor owns both.
bool EnsureRunArrays(ProcessorWorkArrays& work, size_t count) {
  RunList& runs = work.runs;
  if (!work.runsCached) {
    return EnsureOwned(runs.lengths, count) && EnsureOwned(runs.values, count);
  }
  if (Holds(runs.lengths, count) && Holds(runs.values, count)) {
    runs.lengths = {runs.lengths.data(), std::max(runs.lengths.size(), count)};
    runs.values = {runs.values.data(), std::max(runs.values.size(), count)};
    return true;
  }
  std::span<uint16_t> lengths = NewArray<uint16_t>(count);
  std::span<int32_t> values = NewArray<int32_t>(count);
  if (lengths.empty() || values.empty()) {
    FreeArray(lengths);
    FreeArray(values);
    return false;
  }
  runs.lengths = lengths;
  runs.values = values;
  work.runsCached = false;
  return true;
}

}  // namespace

int IsBlockAtLeast(const void* block, size_t size) {
  return block != nullptr && core::MemUsableSize(block) >= size ? 1 : 0;
}

Result EnsureRowBuffers(ProcessorWorkArrays& work, uint8_t method, size_t count) {
  if (count == 0) return kOk;
  if (!EnsureRunArrays(work, count) || !EnsureOwned(work.workFlags, count) ||
      !EnsureOwned(work.workValues, count)) {
    return kErrInsufficientMemory;
  }
  if (method != kColorMethodDiff) return kOk;
  const std::optional<size_t> components = core::CheckedMul(count, kErrorComponents);
  if (!components) return kErrInsufficientMemory;
  std::span<int16_t> errorRow = NewArray<int16_t>(*components);
  if (errorRow.empty()) return kErrInsufficientMemory;
  FreeArray(work.errorRow);
  work.errorRow = errorRow;
  return kOk;
}

}  // namespace krpls::raster
