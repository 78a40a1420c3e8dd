#include "core/strings.h"

#include <cstdint>
#include <cstring>

namespace krpls::core {

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Bytes compare as signed values, so a character with its top bit set sorts below the
// letters.
int SignedByte(char c) { return static_cast<int>(static_cast<signed char>(c)); }

void SortRange(uint8_t* base, size_t first, size_t last, size_t width, SortCompare compare) {
  while (first < last) {
    uint8_t* pivot = base + first * width;
    size_t forward = first + 1;
    size_t backward = last + 1;
    for (;;) {
      while (forward < last && compare(base + forward * width, pivot) <= 0) ++forward;
      while (backward - 1 > first && compare(base + (backward - 1) * width, pivot) >= 0) {
        --backward;
      }
      // backward is one past the element it names until the first step.
      size_t back = backward - 1;
      if (forward < back) {
        SwapBytes(base + forward * width, base + back * width, width);
        continue;
      }
      if (back != first) SwapBytes(pivot, base + back * width, width);
      backward = back;
      break;
    }
    size_t split = backward;
    // Recurse into the smaller part, loop on the larger one.
    size_t leftCount = split - first;
    size_t rightCount = last - split;
    if (leftCount < rightCount) {
      if (split > first + 1) SortRange(base, first, split - 1, width, compare);
      first = split + 1;
    } else {
      if (split + 1 < last) SortRange(base, split + 1, last, width, compare);
      if (split == 0) return;
      last = split - 1;
    }
  }
}

}  // namespace

int StrCmpNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = SignedByte(FoldAscii(*a));
    int cb = SignedByte(FoldAscii(*b));
    if (ca != cb) return Sign(ca - cb);
    if (ca == 0) return 0;
  }
}

int StrNCmpNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = SignedByte(FoldAscii(a[i]));
    int cb = SignedByte(FoldAscii(b[i]));
    if (ca != cb) return Sign(ca - cb);
    if (ca == 0) return 0;
  }
  return 0;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

char* StrUpperInPlace(char* s) {
  for (char* p = s; *p; ++p) *p = FoldAscii(*p);
  return s;
}

int FarMemCompare(const void* a, const void* b, size_t n) {
  const char* pa = static_cast<const char*>(a);
  const char* pb = static_cast<const char*>(b);
  for (size_t i = 0; i < n; ++i) {
    int d = SignedByte(pa[i]) - SignedByte(pb[i]);
    if (d != 0) return Sign(d);
  }
  return 0;
}

void SwapBytes(void* a, void* b, size_t n) {
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  uint8_t chunk[64];
  while (n > 0) {
    size_t step = n < sizeof chunk ? n : sizeof chunk;
    std::memcpy(chunk, pa, step);
    std::memmove(pa, pb, step);
    std::memcpy(pb, chunk, step);
    pa += step;
    pb += step;
    n -= step;
  }
}

void SortArray(void* base, size_t count, size_t width, SortCompare compare) {
  if (count < 2 || width == 0) return;
  uint8_t* bytes = static_cast<uint8_t*>(base);
  bool ordered = true;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (compare(bytes + i * width, bytes + (i + 1) * width) > 0) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;
  SortRange(bytes, 0, count - 1, width, compare);
}

}  // namespace krpls::core
