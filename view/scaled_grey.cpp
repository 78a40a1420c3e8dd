/*
 * Turns bilevel rows into grey rows by counting set bits. ReduceBilevelToGrey picks a counter by
 * the reduction factor f, sums f source rows into one accumulator, scales each sum to 0..255 and
 * hands the row to the sink. CanShowScaledToGrey tests whether a drawing suits this path, and
 * BuildGreyRamp gives the colours behind the grey indexes.
 */
#include "view/scaled_grey.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

namespace krpls::view {
namespace {


// Shift of 1..4 with value >> shift == reduced, or 0.
int ReductionShift(int32_t full, int32_t reduced) {
  for (int shift = 1; shift <= 4; ++shift) {
    // Without the test for reduced > 0, an empty destination would match a source of 1, as 1 >> 1
    // is 0.
    if (reduced > 0 && (full >> shift) == reduced) return shift;
  }
  return 0;
}

// Set bits of every byte value: each group's count is one look-up.
constexpr std::array<uint8_t, 256> MakePopCounts() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(std::popcount(i));
  return t;
}
constexpr std::array<uint8_t, 256> kPopCounts = MakePopCounts();

size_t RowBytes(int16_t width) {
  return width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 0;
}

}  // namespace

bool CanShowScaledToGrey(int16_t sourceBits, const platform::RECT& source,
                         const platform::RECT& destination) {
  if (sourceBits != 1) return false;
  const int32_t sw = Width(source), sh = Height(source);
  const int32_t dw = Width(destination), dh = Height(destination);
  if (ReductionShift(sw, dw) == 0 || ReductionShift(sh, dh) == 0) return false;
  // A zero destination has already failed the shift test, so neither division is by zero. 800 x
  // 600 to 200 x 300 gives 4 and 2 and is refused.
  return sw / dw == sh / dh;
}

void SumBits2To1(const uint8_t* row, uint16_t* accumulator, int16_t width) {
  for (size_t i = 0; i < RowBytes(width); ++i) {
    const uint8_t b = row[i];
    // The leftmost pixels are the high bits: byte 0xD2 adds 2, 1, 0 and 1.
    for (int g = 0; g < 4; ++g) accumulator[4 * i + g] += kPopCounts[(b >> (6 - 2 * g)) & 3];
  }
}

void SumBits4To1(const uint8_t* row, uint16_t* accumulator, int16_t width) {
  for (size_t i = 0; i < RowBytes(width); ++i) {
    accumulator[2 * i] += kPopCounts[row[i] >> 4];
    accumulator[2 * i + 1] += kPopCounts[row[i] & 0x0F];
  }
}

void SumBits8To1(const uint8_t* row, uint16_t* accumulator, int16_t width) {
  for (size_t i = 0; i < RowBytes(width); ++i) accumulator[i] += kPopCounts[row[i]];
}

void SumBits16To1(const uint8_t* row, uint16_t* accumulator, int16_t width) {
  const size_t pairs = width > 0 ? (static_cast<size_t>(width) + 15) / 16 : 0;
  for (size_t i = 0; i < pairs; ++i) {
    accumulator[i] += static_cast<uint16_t>(kPopCounts[row[2 * i]] + kPopCounts[row[2 * i + 1]]);
  }
}

std::array<uint8_t, 768> BuildGreyRamp(const uint8_t colour0[3], const uint8_t colour1[3]) {
  std::array<uint8_t, 768> ramp{};
  for (unsigned i = 0; i < 256; ++i) {
    for (unsigned c = 0; c < 3; ++c) {
      // The weights add up to 255, so entries 0 and 255 are exactly the two colours; 200 and 100
      // at i 51 give 45900 / 255 = 180.
      ramp[3 * i + c] = static_cast<uint8_t>((colour0[c] * (255 - i) + colour1[c] * i) / 255);
    }
  }
  return ramp;
}

int32_t FirstSourceByte(int32_t sourceLeft, int32_t storeFirstColumn) {
  // Left edge 13 with first column 4 is pixel 9, inside byte 1, so reading starts at byte 2.
  return (sourceLeft - storeFirstColumn + 7) / 8;
}

int ReduceBilevelToGrey(const platform::RECT& source, int32_t destinationWidth,
                        const BilevelRowReader& readRow, const GreyRowSink& putRow) {
  const int32_t sourceWidth = Width(source);
  // The counters take the width as int16_t, hence the upper limit.
  if (destinationWidth <= 0 || sourceWidth <= 0 || sourceWidth > INT16_MAX) return -1025;
  const int32_t f = sourceWidth / destinationWidth;
  void (*sum)(const uint8_t*, uint16_t*, int16_t) = nullptr;
  switch (f) {
    case 2:
      sum = SumBits2To1;
      break;
    case 4:
      sum = SumBits4To1;
      break;
    case 8:
      sum = SumBits8To1;
      break;
    case 16:
      sum = SumBits16To1;
      break;
    default:
      return -1025;
  }
  const auto width16 = static_cast<int16_t>(sourceWidth);
  // Sized by whole words, so a counter may write past the last shown pixel: width 100 at f 4 has
  // 28 entries, of which SumBits4To1 touches 26 and 25 are shown.
  const size_t entries =
      static_cast<size_t>(16 / f) * ((static_cast<size_t>(sourceWidth) + 15) / 16);
  // The row buffer is padded to whole 16-bit words, as SumBits16To1 reads pairs.
  const size_t bytes = 2 * ((static_cast<size_t>(sourceWidth) + 15) / 16);
  std::vector<uint16_t> accumulator;
  std::vector<uint8_t> row, grey;
  try {
    accumulator.resize(entries);
    row.resize(bytes);
    grey.resize(static_cast<size_t>(destinationWidth));
  } catch (const std::bad_alloc&) {
    return -1007;
  }
  const size_t shown = std::min(grey.size(), entries);
  const int32_t area = f * f;
  // A group is drawn only when all f of its rows lie above the bottom.
  for (int32_t first = source.top; first + f <= source.bottom; first += f) {
    std::fill(accumulator.begin(), accumulator.end(), uint16_t{0});
    for (int32_t y = first; y < first + f; ++y) {
      // The reader need not fill the padding byte, which SumBits16To1 would count if it were not
      // zero.
      std::fill(row.begin(), row.end(), uint8_t{0});
      if (!readRow(y, row.data())) return -1;
      sum(row.data(), accumulator.data(), width16);
    }
    // A sum is at most f x f, so the result stays within 255; 4 set pixels of 16 give 1020 / 16 =
    // 63.
    for (size_t k = 0; k < shown; ++k) grey[k] = static_cast<uint8_t>(255 * accumulator[k] / area);
    if (const int rc = putRow(grey.data(), destinationWidth); rc != 0) return rc;
  }
  return 0;
}

}  // namespace krpls::view
