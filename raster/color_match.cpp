/*
 * Finds palette entries for colours, by search or through prebuilt maps, and complements band
 * data. NearestHalvedIn holds the approximate search, which both FindNearestPaletteIndex functions
 * reach; NearestPaletteEntryExact runs its own loop over RgbDistanceSquared. The map look-ups
 * compute no distances: they reduce a colour to a table position and read one byte. No state is
 * kept between calls, and the maps must have their full size because their length is not checked.
 */
#include "raster/color_match.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "raster/band.h"

namespace krpls::raster {

namespace {

// A sum must come strictly below this to win; the halved metric never exceeds 49,152.
constexpr uint32_t kNearestStartBest = 0x7FFF;
// Components within 0..255 give at most 3 x 255 squared = 195,075, so for them some entry always
// beats this start; only colours far outside that range can fall back to index 0.
constexpr int32_t kExactStartBest = 4'000'000;

// Signed right shift floors: a difference of -1 halves to -1, +1 to 0.
constexpr int HalvedDifference(int a, int b) {
  // Differences of -255..255 become -128..127, so a square is at most 16,384 and three of them
  // 49,152. The order of the arguments matters: 10 against 11 gives -1, 11 against 10 gives 0.
  return (a - b) >> 1;
}

constexpr int ClampComponent(int v) {
  return std::clamp(v, 0, 255);
}

constexpr bool SameColour(engine::Rgb a, engine::Rgb b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The search proper, over count entries of a palette buffer.
uint16_t NearestHalvedIn(engine::Rgb rgb, const uint8_t* palette, uint32_t count) {
  uint32_t best = kNearestStartBest;
  uint16_t bestIndex = 0;
  const uint8_t* p = palette;
  for (uint32_t i = 0; i < count; ++i, p += 3) {
    const int dR = HalvedDifference(rgb.red, p[0]);
    uint32_t sum = static_cast<uint32_t>(dR * dR);
    // The sum can only grow from here, so an entry dropped now could not have won.
    if (sum > best) continue;
    const int dB = HalvedDifference(rgb.blue, p[2]);
    sum += static_cast<uint32_t>(dB * dB);
    if (sum > best) continue;
    const int dG = HalvedDifference(rgb.green, p[1]);
    sum += static_cast<uint32_t>(dG * dG);
    if (sum < best) {
      best = sum;
      bestIndex = static_cast<uint16_t>(i);
    }
  }
  // Halving gives an entry one level below the colour a sum of 0 as well, so the first
  // entry of sum 0 may not be the colour's own; an equal entry, which can only come
  // later, wins over it. Searched here, so the loop above stays as it is.
  if (best != 0 || SameColour(PaletteEntry(palette, bestIndex), rgb)) return bestIndex;
  // Entries before bestIndex need no second look: an equal one would have summed to 0 and been
  // taken first. For grey 101 with entries 100 and 101 in that order, the loop above picks 100 and
  // this one corrects it to 101.
  for (uint32_t i = bestIndex + 1u; i < count; ++i) {
    if (SameColour(PaletteEntry(palette, i), rgb)) return static_cast<uint16_t>(i);
  }
  return bestIndex;
}

}  // namespace

bool HeaderHasPalette(const engine::ImageHeader& header) {
  return (header.paletteFlags & engine::kPalettePresent) != 0 && header.palette != nullptr;
}

std::optional<engine::Rgb> PaletteColour(const engine::ImageHeader& header, uint32_t index) {
  if (!HeaderHasPalette(header) || index >= PaletteEntryCount(header.bitsPerPixel)) {
    return std::nullopt;
  }
  return PaletteEntry(header.palette, index);
}

uint16_t FindNearestPaletteIndex(engine::Rgb rgb, const engine::ImageHeader& header) {
  const uint32_t count = PaletteEntryCount(header.bitsPerPixel);
  // Only the buffer is tested here, not the kPalettePresent flag that PaletteColour also requires.
  if (count == 0 || header.palette == nullptr) return 0;
  return NearestHalvedIn(rgb, header.palette, count);
}

uint16_t FindNearestPaletteIndexCb(engine::Rgb rgb, const engine::ImageHeader& /*srcHeader*/,
                                   const engine::ImageHeader& dstHeader) {
  return FindNearestPaletteIndex(rgb, dstHeader);
}

uint16_t RgbDistanceHalved(engine::Rgb a, engine::Rgb b) {
  const int dR = HalvedDifference(a.red, b.red);
  const int dG = HalvedDifference(a.green, b.green);
  const int dB = HalvedDifference(a.blue, b.blue);
  return static_cast<uint16_t>(dR * dR + dG * dG + dB * dB);
}

int32_t RgbDistanceSquared(SignedRgb colour, engine::Rgb entry) {
  // 64 bits are needed before the cap: a component of -32,768 against 255 differs by 33,023, and
  // three such squares add up to 3,271,555,587.
  const int64_t dR = int64_t{colour.red} - entry.red;
  const int64_t dG = int64_t{colour.green} - entry.green;
  const int64_t dB = int64_t{colour.blue} - entry.blue;
  const int64_t sum = dR * dR + dG * dG + dB * dB;
  return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

uint16_t NearestPaletteEntryExact(SignedRgb colour, const engine::ImageHeader& header) {
  const uint32_t count = PaletteEntryCount(header.bitsPerPixel);
  if (count == 0 || header.palette == nullptr) return 0;
  int32_t best = kExactStartBest;
  uint16_t bestIndex = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t distance = RgbDistanceSquared(colour, PaletteEntry(header.palette, i));
    if (distance < best) {
      best = distance;
      bestIndex = static_cast<uint16_t>(i);
    }
  }
  return bestIndex;
}

uint16_t LookupGrayIndex(const uint8_t* greyMap, SignedRgb colour) {
  return greyMap[ClampComponent(colour.red)];
}

uint16_t LookupInverseColor(const uint8_t* inverseMap, SignedRgb colour) {
  const int negatives = (colour.red < 0) + (colour.green < 0) + (colour.blue < 0);
  // (-5, -1, 200) stops here with entry 0, whereas (-5, 200, 100) has one negative, is held to (0,
  // 200, 100) and reads cell 25 x 32 + 12 = 812.
  if (negatives >= 2) return inverseMap[0];
  return inverseMap[InverseColorCell(ClampComponent(colour.red), ClampComponent(colour.green),
                                     ClampComponent(colour.blue))];
}

size_t LookupInverseColorRow(const uint8_t* inverseMap, std::span<const uint8_t> pixels,
                             std::span<uint8_t> indices) {
  const size_t count = std::min(pixels.size() / 4, indices.size());
  const uint8_t* pixel = pixels.data();
  uint8_t* out = indices.data();
  for (size_t x = 0; x < count; ++x, pixel += 4) {
    // Bytes are already within 0..255, so no clamping is needed; the stored order is blue, green,
    // red, hence the reversed subscripts.
    out[x] = inverseMap[InverseColorCell(pixel[2], pixel[1], pixel[0])];
  }
  return count;
}

void InvertBandData(std::span<uint8_t> payload) {
  if (payload.size() <= kBandHeaderBytes) return;
  // A 25-byte payload has 13 data bytes, of which 12 are inverted: eight in one word, four singly,
  // and the odd last byte keeps its value.
  const size_t bytes = (payload.size() - kBandHeaderBytes) & ~size_t{1};
  uint8_t* data = payload.data() + kBandHeaderBytes;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    // memcpy keeps the access valid at any alignment, as the data begins 12 bytes into the
    // payload.
    std::memcpy(&word, data + i, 8);
    word = ~word;
    std::memcpy(data + i, &word, 8);
  }
  for (; i < bytes; ++i) data[i] = static_cast<uint8_t>(~data[i]);
}

}  // namespace krpls::raster
