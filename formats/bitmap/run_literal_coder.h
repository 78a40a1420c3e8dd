// The byte run coder that several bitmap formats share: runs of two or more equal bytes
// and literal stretches, each record at most maxRecord bytes. A literal stretch ends
// before the first byte that repeats the one before it, so it keeps the first byte of
// the pair that starts the next run. The formats differ only in their control bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace krpls::formats {

// Codes row into out (room for 2 x row.size() + 2 bytes): {runControl(n), byte} for a
// run of n and {literalControl(n), n bytes} for a literal of n; a run's remainder of
// one byte is still coded as a run. Returns the bytes coded.
template <typename RunControl, typename LiteralControl>
[[nodiscard]] size_t EncodeRunsAndLiterals(std::span<const uint8_t> row, uint8_t* out,
                                           size_t maxRecord, RunControl runControl,
                                           LiteralControl literalControl) {
  uint8_t* at = out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      const uint8_t value = row[i];
      i += run;
      for (; run > maxRecord; run -= maxRecord) {
        *at++ = runControl(maxRecord);
        *at++ = value;
      }
      *at++ = runControl(run);
      *at++ = value;
      continue;
    }
    size_t end = i + 1;
    while (end < row.size() && row[end] != row[end - 1]) ++end;
    for (size_t length = end - i; length > 0;) {
      const size_t n = length > maxRecord ? maxRecord : length;
      *at++ = literalControl(n);
      std::memcpy(at, row.data() + i, n);
      at += n;
      i += n;
      length -= n;
    }
  }
  return static_cast<size_t>(at - out);
}

}  // namespace krpls::formats
