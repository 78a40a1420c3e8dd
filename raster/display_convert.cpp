/*
 * Converts single rows of pixels at 1, 4, 8 or 24 bits each into display formats: direct colour,
 * 8-bit palette indexes, 4-bit colours (packed or in planes) and 1-bit mono. The public functions
 * mostly just choose a template, which checks its inputs, walks the row from left to right through
 * a ForEach helper and hands each pixel to a layout or colour chooser. The RenderContext supplies
 * the palettes, index map, threshold cell and error row. Diffusion writes to that error row, so
 * diffused rows depend on the order in which they are converted. A count of zero or less, or a
 * missing palette or index map that the conversion needs, leaves the destination untouched.
 */
#include "raster/display_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace krpls::raster {

namespace {

// Tabulates Fn for all 256 byte values at compile time, so Fn has to be constexpr.
template <uint8_t (*Fn)(uint8_t)>
constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
  // would not end.
  for (unsigned v = 0; v < 256; ++v) table[v] = Fn(static_cast<uint8_t>(v));
  return table;
}

// Red's 30% share of the luminance, with 50 added so that the division rounds to nearest: 255
// gives 7700 / 100 = 77. The three shares are rounded separately, and for white they come to 77 +
// 150 + 28 = 255, so their sum in Luminance always fits a byte. Changing a weight or the rounding
// means checking that sum again.
constexpr uint8_t RedTerm(uint8_t v) {
  return static_cast<uint8_t>((30 * v + 50) / 100);
}
constexpr uint8_t GreenTerm(uint8_t v) {
  return static_cast<uint8_t>((59 * v + 50) / 100);
}
constexpr uint8_t BlueTerm(uint8_t v) {
  return static_cast<uint8_t>((11 * v + 50) / 100);
}

// Per-channel lookups, so that converting a pixel costs table reads and additions instead of
// divisions.
constexpr std::array<uint8_t, 256> kLevels = MakeTable<DisplayLevel>();
constexpr std::array<uint8_t, 256> kRedTerms = MakeTable<RedTerm>();
constexpr std::array<uint8_t, 256> kGreenTerms = MakeTable<GreenTerm>();
constexpr std::array<uint8_t, 256> kBlueTerms = MakeTable<BlueTerm>();

// Channels are held by name, so the byte order of a source or destination matters only where a
// Colour is read or stored.
struct Colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// Combines the three channel levels into one index, red stepping by 1, green by 6 and blue by 36.
// The index is unique per combination as long as levels stay in 0..5; levels 5, 2 and 1 give 5 +
// 12 + 36 = 53. An indexMap used with this has to be laid out in the same order.
uint8_t Cube(Colour c) {
  return static_cast<uint8_t>(kLevels[c.red] + 6 * kLevels[c.green] + 36 * kLevels[c.blue]);
}
// 0..7: red, green and blue each 128 or more, red the highest bit.
uint8_t CornerIndex(Colour c) {
  return static_cast<uint8_t>((c.red >= 128 ? 4 : 0) + (c.green >= 128 ? 2 : 0) +
                              (c.blue >= 128 ? 1 : 0));
}
// The display's 4-bit colour for the nearest corner of the colour cube. Diffusion works with the
// corner index itself, because its bits tell the channel levels, and translates to the display
// colour afterwards.
uint8_t Corner(Colour c) {
  return kCornerColours[CornerIndex(c)];
}
// Cannot overflow: each term grows with its channel, and the largest terms add up to 255.
uint8_t Luminance(Colour c) {
  return static_cast<uint8_t>(kRedTerms[c.red] + kGreenTerms[c.green] + kBlueTerms[c.blue]);
}

// Takes an int so that sums below 0 or above 255 arrive intact; narrowing first would wrap 260 to
// 4 instead of giving 255.
uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
// Adds the same threshold to all three channels, each clamped on its own: (250, 100, 3) with t =
// 10 becomes (255, 110, 13).
Colour Offset(Colour c, int t) {
  return {Clamp(c.red + t), Clamp(c.green + t), Clamp(c.blue + t)};
}
// Palette entries are three bytes in the order red, green, blue, the reverse of a 24-bit source
// pixel. No bounds check is made, so the palette must cover every index the source row can hold.
Colour PaletteColour(const uint8_t* palette, unsigned index) {
  const uint8_t* entry = palette + 3 * index;
  return {entry[0], entry[1], entry[2]};
}

// --- Source pixels, left to right ---

// fn(x, index) for 8-bit and 4-bit rows; 4-bit rows go a byte (two pixels) at a time.
template <int Bits, typename Fn>
void ForEachIndex(const uint8_t* source, int count, Fn&& fn) {
  if constexpr (Bits == 8) {
    for (int x = 0; x < count; ++x) fn(x, source[x]);
  } else {
    static_assert(Bits == 4);
    int x = 0;
    // Whole bytes only: the high nibble is the left pixel. The x + 1 < count test keeps an odd
    // last pixel out of this loop.
    for (; x + 1 < count; x += 2) {
      const uint8_t pair = *source++;
      fn(x, pair >> 4);
      fn(x + 1, pair & 0x0F);
    }
    // With an odd count the last pixel is the high nibble of one more byte, whose low nibble is
    // ignored. A count of 5 reads three bytes; a count of 4 reads two and never touches a third.
    if (x < count) fn(x, *source >> 4);
  }
}

// fn(x, colour): 24-bit rows as they are, indexed rows through the palette.
template <int Bits, typename Fn>
void ForEachColour(const uint8_t* source, int count, const uint8_t* palette, Fn&& fn) {
  // The 24-bit branch does not use the palette, which is why callers demand one only for indexed
  // rows.
  if constexpr (Bits == 24) {
    // Source pixels are stored blue, green, red, so the bytes are picked in reverse to fill red,
    // green, blue.
    for (int x = 0; x < count; ++x, source += 3) fn(x, Colour{source[2], source[1], source[0]});
  } else {
    ForEachIndex<Bits>(source, count,
                       [&](int x, unsigned index) { fn(x, PaletteColour(palette, index)); });
  }
}

// fn(x, grey): the red byte of each pixel's palette entry.
template <int Bits, typename Fn>
void ForEachGrey(const uint8_t* source, int count, const uint8_t* palette, Fn&& fn) {
  // Works for 8-bit and 4-bit rows only. Green and blue are not looked at, so the result is a true
  // grey only if the palette entries have equal channels.
  ForEachIndex<Bits>(source, count, [&](int x, unsigned index) { fn(x, palette[3 * index]); });
}

// fn(x0, bits, pixels): a 1-bit row a source byte (up to eight pixels) at a time.
template <typename Fn>
void ForEachBitByte(const uint8_t* source, int count, Fn&& fn) {
  // The leftmost pixel is bit 7 of each byte. A count of 20 gives calls at x0 = 0, 8 and 16 with
  // 8, 8 and 4 pixels; in the last call the low four bits are padding that fn has to ignore.
  for (int x = 0; x < count; x += 8) fn(x, *source++, std::min(8, count - x));
}

// --- Destination layouts ---

struct MonoRow {
  uint8_t* row;
  void Put(int x, bool white) {
    uint8_t& byte = row[x >> 3];
    // The first pixel of a byte clears it, so the destination needs no clearing beforehand and the
    // unused bits after the last pixel end up 0. This relies on pixels arriving from left to right
    // starting at 0; starting in mid-byte would mix in old contents.
    if ((x & 7) == 0) byte = 0;
    if (white) byte |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
};

// Two pixels per byte, the left one in the high nibble. The even pixel assigns the whole byte and
// the odd one is ORed in, so pixels must come in order, and after an odd count the last low nibble
// is 0. A colour must be at most 15, or its upper bits would spill into the left neighbour.
struct PackedNibbleRow {
  uint8_t* row;
  void Put(int x, uint8_t colour) {
    uint8_t& byte = row[x >> 1];
    if (x & 1) {
      byte |= colour;
    } else {
      byte = static_cast<uint8_t>(colour << 4);
    }
  }
};

// Bytes in one bit plane of a row, rounded up to whole 16-bit words: 16 pixels take 2 bytes, 17
// take 4.
size_t PlaneBytes(int count) {
  return 2 * ((static_cast<size_t>(count) + 15) / 16);
}

// Four bit planes for the same row, one after another and planeBytes apart, with bit k of a colour
// going to plane k. Pixel 10 with colour 5 sets mask 0x20 in byte 1 of planes 0 and 2.
struct FourPlaneRow {
  uint8_t* planes;
  size_t planeBytes;
  void Put(int x, uint8_t colour) {
    const size_t at = static_cast<size_t>(x) >> 3;
    const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
    for (unsigned k = 0; k < 4; ++k) {
      uint8_t& byte = planes[k * planeBytes + at];
      // Clears the byte in each plane before its first pixel, so pixels have to arrive left to
      // right here too. Only bytes that hold pixels are written: for 17 pixels the fourth byte of
      // each plane, which is word padding, keeps its old value.
      if ((x & 7) == 0) byte = 0;
      if ((colour >> k) & 1) byte |= mask;
    }
  }
};

// Low byte first whatever the byte order of the host, and without needing p to be aligned.
void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// --- Thresholds ---

enum class Method { kSnap, kDither, kHalftone, kDiffuse };

// A cell that is missing or too small for its method reads as zeros.
constexpr int16_t kZeroCell[64] = {};

// The threshold cell entry at column x of the context's row: DITH reads entry
// (x & 7) x 8 + (row & 7), HALF (x mod cellHeight) x cellWidth + (row mod cellWidth).
class Thresholds {
 public:
  // Fixes everything that depends on the row once, so At only has to work out the part that
  // depends on x. The cell is referenced, not copied, and must outlive this object.
  Thresholds(const RenderContext& context, Method method) {
    // Going through uint16_t keeps the row non-negative: -1 becomes 65535, so the masks and
    // remainders below yield valid offsets.
    const unsigned row = static_cast<uint16_t>(context.rowNumber);
    const unsigned entries = unsigned{context.cellWidth} * context.cellHeight;
    if (method == Method::kDither) {
      // Dithering addresses a fixed 8 x 8 block whatever the cell's own width and height, so 64
      // entries are the least it can read from. Otherwise the zero cell stays in place and At
      // returns 0.
      if (context.thresholdCell && entries >= 64) {
        cells_ = context.thresholdCell;
        column_ = row & 7;
      }
      return;
    }
    dither_ = false;
    // A non-zero product means that both dimensions are non-zero, which protects the remainder
    // here and the one in At from dividing by zero. When this is skipped, width and height stay 1
    // and At reads entry 0 of the zero cell.
    if (context.thresholdCell && entries > 0) {
      cells_ = context.thresholdCell;
      width_ = context.cellWidth;
      height_ = context.cellHeight;
      column_ = row % width_;
    }
  }
  // The column picks the group of entries and the row picks the place inside it. Dithering at x =
  // 10, row 3 reads entry 2 x 8 + 3 = 19; halftoning with a cell 4 wide and 3 high at x = 7, row 5
  // reads 1 x 4 + 1 = 5. x must not be negative.
  int At(int x) const {
    const auto ux = static_cast<unsigned>(x);
    if (dither_) return cells_[(ux & 7) * 8 + column_];
    return cells_[(ux % height_) * width_ + column_];
  }

 private:
  const int16_t* cells_ = kZeroCell;
  bool dither_ = true;
  unsigned width_ = 1;
  unsigned height_ = 1;
  unsigned column_ = 0;
};

// --- Error diffusion ---

// Errors of up to three channels: 7/16 to the next pixel, 3/16, 5/16 and 1/16 to the
// pixels below-left, below and below-right through the error row. Without an error row
// the error still reaches the next pixel.
class Diffusion {
 public:
  // Made anew for each row, so the error carried to the right starts at 0, while the errors for
  // the row below live on in the caller's array. That array needs count x channels entries, and
  // what it holds on entry is taken as the errors from the row above. At most three channels fit
  // left_.
  Diffusion(int16_t* errors, unsigned channels) : errors_(errors), channels_(channels) {}

  // The channel value plus the error carried to it, clamped.
  int Take(int x, unsigned channel, int value) const {
    // Slot x still holds what the row above left for this pixel, because Give has so far
    // overwritten only slots to its left. Take must therefore come before Give for the same pixel
    // and channel.
    const int below = errors_ ? errors_[Slot(x, channel)] : 0;
    // Errors are kept in sixteenths and divided only once, by the shift in the next line, which
    // rounds down. An error of 100 from the left alone gives 700 >> 4 = 43. With errors of at most
    // 252 the sum stays within 16 x 252 = 4032, well inside int16_t.
    const auto carried = static_cast<int16_t>(7 * left_[channel] + below);
    return Clamp(value + (carried >> 4));
  }
  // Passes on value - level, its magnitude cut to a multiple of 4.
  void Give(int x, unsigned channel, int value, int level) {
    int e = value - level;
    // Negative errors are cut by magnitude, so both signs shrink towards 0: 103 becomes 100 and
    // -103 becomes -100. Masking the negative number directly would give -104.
    e = e >= 0 ? (e & ~3) : -((-e) & ~3);
    if (errors_) {
      // The first pixel has no neighbour below-left, so its 3/16 share is dropped.
      if (x > 0) {
        int16_t& belowLeft = errors_[Slot(x - 1, channel)];
        belowLeft = static_cast<int16_t>(belowLeft + 3 * e);
      }
      // Replaces the used-up value from the row above with the first shares for the row below:
      // 1/16 of the previous pixel's error, still in left_, plus 5/16 of this one's. The next
      // pixel adds its 3/16 later. left_ must not be updated until after this line.
      errors_[Slot(x, channel)] = static_cast<int16_t>(left_[channel] + 5 * e);
    }
    // Kept whole; the factor 7 is applied when the next pixel calls Take.
    left_[channel] = e;
  }

 private:
  size_t Slot(int x, unsigned channel) const {
    return static_cast<size_t>(x) * channels_ + channel;
  }

  // Errors in sixteenths, the channels of a pixel side by side. May be null, and then error moves
  // only to the right.
  int16_t* errors_;
  unsigned channels_;
  int left_[3] = {};
};

// Diffuses a colour towards the output choose() picks; level(output, channel) is the
// channel level of that output.
template <typename Choose, typename Level>
uint8_t DiffuseColour(Diffusion& diffusion, int x, Colour c, Choose&& choose, Level&& level) {
  // All three channels are corrected first, because choose needs the complete colour to pick one
  // output.
  const int red = diffusion.Take(x, 0, c.red);
  const int green = diffusion.Take(x, 1, c.green);
  const int blue = diffusion.Take(x, 2, c.blue);
  const uint8_t output = choose(
      Colour{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
  // The error is measured from the corrected values, not from c, so error that was carried in but
  // not used up moves on. With corner outputs, corrected (100, 200, 128) picks corner 3 with
  // levels 0, 255, 255 and passes on 100, -52 and -124 after the cut to multiples of 4.
  diffusion.Give(x, 0, red, level(output, 0));
  diffusion.Give(x, 1, green, level(output, 1));
  diffusion.Give(x, 2, blue, level(output, 2));
  return output;
}

// --- Direct colour ---

struct Bgrx32 {
  static void Put(uint8_t* row, int x, Colour c) {
    uint8_t* p = row + 4 * static_cast<size_t>(x);
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
  }
};
struct Rgb24 {
  static void Put(uint8_t* row, int x, Colour c) {
    uint8_t* p = row + 3 * static_cast<size_t>(x);
    p[0] = c.red;
    p[1] = c.green;
    p[2] = c.blue;
  }
};
struct Bgr24 {
  static void Put(uint8_t* row, int x, Colour c) {
    uint8_t* p = row + 3 * static_cast<size_t>(x);
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
  }
};

// A 16-bit packing: the channel that goes highest, its shift, and so on down.
template <uint16_t (*Pack)(Colour)>
struct Word16 {
  static void Put(uint8_t* row, int x, Colour c) {
    StoreWord(row + 2 * static_cast<size_t>(x), Pack(c));
  }
};

// Channels are reduced by dropping their low bits, without rounding. Red lands in bits 10 to 15,
// green in 4 to 9 and blue in 0 to 3: (255, 0, 255) packs to 0xFC0F.
uint16_t PackR6G6B4(Colour c) {
  return static_cast<uint16_t>((c.red >> 2) << 10 | (c.green >> 2) << 4 | c.blue >> 4);
}
uint16_t PackR6G5B5(Colour c) {
  return static_cast<uint16_t>((c.red >> 2) << 10 | (c.green >> 3) << 5 | c.blue >> 3);
}
// Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4: (255, 128, 0) gives 31 << 11 | 32 << 5 =
// 0xFC00.
uint16_t PackR5G6B5(Colour c) {
  return static_cast<uint16_t>((c.red >> 3) << 11 | (c.green >> 2) << 5 | c.blue >> 3);
}
uint16_t PackB5G6R5(Colour c) {
  return static_cast<uint16_t>((c.blue >> 3) << 11 | (c.green >> 2) << 5 | c.red >> 3);
}
// Five bits per channel fill only bits 0 to 14, so bit 15 is always 0.
uint16_t PackR5G5B5(Colour c) {
  return static_cast<uint16_t>((c.red >> 3) << 10 | (c.green >> 3) << 5 | c.blue >> 3);
}
uint16_t PackB5G5R5(Colour c) {
  return static_cast<uint16_t>((c.blue >> 3) << 10 | (c.green >> 3) << 5 | c.red >> 3);
}

template <int Bits, typename Layout>
void ToDirect(const uint8_t* source, uint8_t* destination, int16_t count,
              const RenderContext& context) {
  // Only indexed rows need a palette, so a 24-bit row converts even when the context has none.
  if (count <= 0 || (Bits != 24 && !context.sourcePalette)) return;
  ForEachColour<Bits>(source, count, context.sourcePalette,
                      [&](int x, Colour c) { Layout::Put(destination, x, c); });
}

// bytes of the pixel value, least significant first, for every source pixel.
template <unsigned Bytes>
void BilevelToDirect(const uint8_t* source, uint8_t* destination, int16_t count,
                     const RenderContext& context) {
  if (count <= 0) return;
  // Both possible pixels are split into bytes once, before the loop. No palette is read here: the
  // context's two values must already be in the display's format. With Bytes = 2 a value of 0x1234
  // is written as 0x34, 0x12 and its higher bytes are ignored.
  uint8_t values[2][4];
  for (unsigned i = 0; i < 4; ++i) {
    values[0][i] = static_cast<uint8_t>(context.bilevelPixel0 >> (8 * i));
    values[1][i] = static_cast<uint8_t>(context.bilevelPixel1 >> (8 * i));
  }
  ForEachBitByte(source, count, [&](int x0, uint8_t bits, int pixels) {
    uint8_t* p = destination + Bytes * static_cast<size_t>(x0);
    for (int i = 0; i < pixels; ++i, p += Bytes) {
      std::memcpy(p, values[(bits >> (7 - i)) & 1], Bytes);
    }
  });
}

// --- 8-bit display palette ---

template <int Bits>
bool HasIndexTables(const RenderContext& context, Method method) {
  // Diffusion also needs the display palette, to learn which colour the chosen index really shows
  // and so how large the error is. The other methods only need the index.
  return (Bits == 24 || context.sourcePalette) && context.indexMap &&
         (method != Method::kDiffuse || context.displayPalette);
}

template <int Bits, Method M>
void GreyToIndex8(const uint8_t* source, uint8_t* destination, int16_t count,
                  const RenderContext& context) {
  if (count <= 0 || !HasIndexTables<Bits>(context, M)) return;
  const uint8_t* map = context.indexMap;
  const Thresholds cell(context, M);
  // One error entry per pixel, where the colour converters use three. An error row filled by one
  // kind therefore cannot be continued by the other.
  Diffusion diffusion(context.errorRow, 1);
  ForEachGrey<Bits>(source, count, context.sourcePalette, [&](int x, uint8_t v) {
    if constexpr (M == Method::kSnap) {
      destination[x] = map[GreyCode(v)];
    } else if constexpr (M == Method::kDiffuse) {
      const int value = diffusion.Take(x, 0, v);
      const uint8_t index = map[GreyCode(static_cast<uint8_t>(value))];
      // Only the red byte of the display colour is compared, which treats the mapped entries as
      // greys. The error comes from the colour shown, not from the grey asked for.
      diffusion.Give(x, 0, value, context.displayPalette[3 * index]);
      destination[x] = index;
    } else {
      // Greys get an eighth of the cell entry, while ColourToIndex8 adds it in full. With v = 100
      // and an entry of 40 the lookup uses 105. The shift rounds down, so an entry of -3 still
      // subtracts 1.
      destination[x] = map[GreyCode(Clamp(v + (cell.At(x) >> 3)))];
    }
  });
}

template <int Bits, Method M>
void ColourToIndex8(const uint8_t* source, uint8_t* destination, int16_t count,
                    const RenderContext& context) {
  if (count <= 0 || !HasIndexTables<Bits>(context, M)) return;
  const uint8_t* map = context.indexMap;
  const Thresholds cell(context, M);
  Diffusion diffusion(context.errorRow, 3);
  ForEachColour<Bits>(source, count, context.sourcePalette, [&](int x, Colour c) {
    if constexpr (M == Method::kSnap) {
      destination[x] = map[Cube(c)];
    } else if constexpr (M == Method::kDiffuse) {
      // The map picks the index and the display palette tells what it looks like, so the three
      // errors also make up for palette entries that differ from the requested cube colour.
      destination[x] = DiffuseColour(
          diffusion, x, c, [&](Colour v) { return map[Cube(v)]; },
          [&](uint8_t index, unsigned channel) {
            return context.displayPalette[3 * index + channel];
          });
    } else {
      destination[x] = map[Cube(Offset(c, cell.At(x)))];
    }
  });
}

// Each source bit picks one of two output bytes.
void BilevelToBytes(const uint8_t* source, uint8_t* destination, int count,
                    const uint8_t outputs[2]) {
  // Goes only up to the given pixel count, so padding bits in the last source byte produce no
  // output.
  ForEachBitByte(source, count, [&](int x0, uint8_t bits, int pixels) {
    for (int i = 0; i < pixels; ++i) destination[x0 + i] = outputs[(bits >> (7 - i)) & 1];
  });
}

template <int Bits>
void IndexToMapped(const uint8_t* source, uint8_t* destination, int16_t count,
                   const RenderContext& context) {
  if (count <= 0 || !context.indexMap) return;
  // Here indexMap is addressed by the source index itself, not by Cube or GreyCode, so the context
  // must carry a map built for that use.
  ForEachIndex<Bits>(source, count,
                     [&](int x, unsigned index) { destination[x] = context.indexMap[index]; });
}

// --- 4-bit displays ---

template <int Bits, Method M, typename Row>
void ColourToCorners(const uint8_t* source, int16_t count, const RenderContext& context, Row row) {
  if (count <= 0 || (Bits != 24 && !context.sourcePalette)) return;
  const Thresholds cell(context, M);
  Diffusion diffusion(context.errorRow, 3);
  ForEachColour<Bits>(source, count, context.sourcePalette, [&](int x, Colour c) {
    if constexpr (M == Method::kSnap) {
      row.Put(x, Corner(c));
    } else if constexpr (M == Method::kDiffuse) {
      // The chooser returns the corner index rather than the display colour, since its bits give
      // the levels directly: bit 2 is red, bit 1 green, bit 0 blue, each either 0 or 255.
      const uint8_t corner = DiffuseColour(
          diffusion, x, c, CornerIndex,
          [](uint8_t index, unsigned channel) { return ((index >> (2 - channel)) & 1) ? 255 : 0; });
      row.Put(x, kCornerColours[corner]);
    } else {
      // The threshold works by moving channels across 128: red 100 with an entry of 30 becomes 130
      // and turns on, with an entry of 20 it stays off.
      row.Put(x, Corner(Offset(c, cell.At(x))));
    }
  });
}

template <Method M, int Bits = 4>
void ToPlanar4(const uint8_t* source, uint8_t* destination, int16_t count,
               const RenderContext& context) {
  // The plane size is worked out before count is checked. For a negative count it is meaningless
  // but unused, as ColourToCorners returns before storing a pixel.
  ColourToCorners<Bits, M>(source, count, context, FourPlaneRow{destination, PlaneBytes(count)});
}

template <Method M, int Bits = 4>
void ToIndex4(const uint8_t* source, uint8_t* destination, int16_t count,
              const RenderContext& context) {
  ColourToCorners<Bits, M>(source, count, context, PackedNibbleRow{destination});
}

// --- 1-bit displays ---

template <int Bits, Method M>
void ToMono(const uint8_t* source, uint8_t* destination, int16_t count,
            const RenderContext& context) {
  if (count <= 0 || (Bits != 24 && !context.sourcePalette)) return;
  const Thresholds cell(context, M);
  Diffusion diffusion(context.errorRow, 1);
  MonoRow row{destination};
  ForEachColour<Bits>(source, count, context.sourcePalette, [&](int x, Colour c) {
    // The colour is reduced to luminance before any method is applied, so one error channel is
    // enough even for colour sources.
    const int lum = Luminance(c);
    if constexpr (M == Method::kSnap) {
      row.Put(x, lum > 127);
    } else if constexpr (M == Method::kDiffuse) {
      const int value = diffusion.Take(x, 0, lum);
      const bool white = value >= 128;
      // The display shows only 0 or 255, so the error is taken against those. A value of 100 goes
      // black and passes on 100, adding 43 to the next pixel; a value of 200 goes white and passes
      // on -52.
      diffusion.Give(x, 0, value, white ? 255 : 0);
      row.Put(x, white);
    } else {
      // The cell entry is the limit itself here, not an offset as on colour displays. With the
      // zero cell every pixel with a luminance above 0 turns white.
      row.Put(x, lum > cell.At(x));
    }
  });
}

}  // namespace

// --- Direct colour ---

void ConvertRow24ToBgrx32(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Bgrx32>(s, d, n, c);
}
void ConvertRow8ToBgrx32(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Bgrx32>(s, d, n, c);
}
void ConvertRow4ToBgrx32(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Bgrx32>(s, d, n, c);
}
void ConvertRow24ToRgb24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Rgb24>(s, d, n, c);
}
void ConvertRow8ToRgb24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Rgb24>(s, d, n, c);
}
void ConvertRow4ToRgb24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Rgb24>(s, d, n, c);
}
void ConvertRow24ToBgr24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext&) {
  // Source and destination share the same byte order, so the row is copied as it is. The two rows
  // must not overlap.
  if (n > 0) std::memcpy(d, s, 3 * static_cast<size_t>(n));
}
void ConvertRow8ToBgr24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Bgr24>(s, d, n, c);
}
void ConvertRow4ToBgr24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Bgr24>(s, d, n, c);
}
void ConvertRow24ToR6G6B4(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Word16<PackR6G6B4>>(s, d, n, c);
}
void ConvertRow8ToR6G6B4(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Word16<PackR6G6B4>>(s, d, n, c);
}
void ConvertRow4ToR6G6B4(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Word16<PackR6G6B4>>(s, d, n, c);
}
void ConvertRow24ToR6G5B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Word16<PackR6G5B5>>(s, d, n, c);
}
void ConvertRow8ToR6G5B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Word16<PackR6G5B5>>(s, d, n, c);
}
void ConvertRow4ToR6G5B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Word16<PackR6G5B5>>(s, d, n, c);
}
void ConvertRow24ToR5G6B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Word16<PackR5G6B5>>(s, d, n, c);
}
void ConvertRow8ToR5G6B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Word16<PackR5G6B5>>(s, d, n, c);
}
void ConvertRow4ToR5G6B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Word16<PackR5G6B5>>(s, d, n, c);
}
void ConvertRow24ToB5G6R5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Word16<PackB5G6R5>>(s, d, n, c);
}
void ConvertRow8ToB5G6R5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Word16<PackB5G6R5>>(s, d, n, c);
}
void ConvertRow4ToB5G6R5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Word16<PackB5G6R5>>(s, d, n, c);
}
void ConvertRow24ToR5G5B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Word16<PackR5G5B5>>(s, d, n, c);
}
void ConvertRow8ToR5G5B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Word16<PackR5G5B5>>(s, d, n, c);
}
void ConvertRow4ToR5G5B5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Word16<PackR5G5B5>>(s, d, n, c);
}
void ConvertRow24ToB5G5R5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<24, Word16<PackB5G5R5>>(s, d, n, c);
}
void ConvertRow8ToB5G5R5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<8, Word16<PackB5G5R5>>(s, d, n, c);
}
void ConvertRow4ToB5G5R5(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToDirect<4, Word16<PackB5G5R5>>(s, d, n, c);
}

void ConvertRow1ToBgrx32(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  BilevelToDirect<4>(s, d, n, c);
}
void ConvertRow1To24(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  // Serves either 24-bit byte order, because the order is already contained in the context's two
  // pixel values.
  BilevelToDirect<3>(s, d, n, c);
}
void ConvertRow1To16(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  BilevelToDirect<2>(s, d, n, c);
}
void ConvertRow1To15(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  // Same as the 16-bit case: how the bits are divided among the channels is settled by the pixel
  // values, and both formats take two bytes.
  BilevelToDirect<2>(s, d, n, c);
}

// --- 8-bit display palette ---

void ConvertRow8GrayToIndex8Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  // The Gray converters address indexMap by GreyCode and the Color ones by Cube, so a context
  // prepared for one kind does not suit the other.
  GreyToIndex8<8, Method::kSnap>(s, d, n, c);
}
void ConvertRow8GrayToIndex8Dither(const uint8_t* s, uint8_t* d, int16_t n,
                                   const RenderContext& c) {
  GreyToIndex8<8, Method::kDither>(s, d, n, c);
}
void ConvertRow8GrayToIndex8Halftone(const uint8_t* s, uint8_t* d, int16_t n,
                                     const RenderContext& c) {
  GreyToIndex8<8, Method::kHalftone>(s, d, n, c);
}
void ConvertRow8GrayToIndex8Diffuse(const uint8_t* s, uint8_t* d, int16_t n,
                                    const RenderContext& c) {
  GreyToIndex8<8, Method::kDiffuse>(s, d, n, c);
}
void ConvertRow4GrayToIndex8Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  GreyToIndex8<4, Method::kSnap>(s, d, n, c);
}
void ConvertRow4GrayToIndex8Dither(const uint8_t* s, uint8_t* d, int16_t n,
                                   const RenderContext& c) {
  GreyToIndex8<4, Method::kDither>(s, d, n, c);
}
void ConvertRow4GrayToIndex8Halftone(const uint8_t* s, uint8_t* d, int16_t n,
                                     const RenderContext& c) {
  GreyToIndex8<4, Method::kHalftone>(s, d, n, c);
}
void ConvertRow4GrayToIndex8Diffuse(const uint8_t* s, uint8_t* d, int16_t n,
                                    const RenderContext& c) {
  GreyToIndex8<4, Method::kDiffuse>(s, d, n, c);
}
void ConvertRow4ColorToIndex8Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ColourToIndex8<4, Method::kSnap>(s, d, n, c);
}
void ConvertRow4ColorToIndex8Dither(const uint8_t* s, uint8_t* d, int16_t n,
                                    const RenderContext& c) {
  ColourToIndex8<4, Method::kDither>(s, d, n, c);
}
void ConvertRow4ColorToIndex8Halftone(const uint8_t* s, uint8_t* d, int16_t n,
                                      const RenderContext& c) {
  ColourToIndex8<4, Method::kHalftone>(s, d, n, c);
}
void ConvertRow4ColorToIndex8Diffuse(const uint8_t* s, uint8_t* d, int16_t n,
                                     const RenderContext& c) {
  ColourToIndex8<4, Method::kDiffuse>(s, d, n, c);
}

void ConvertRow1ToIndex8(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  if (n <= 0 || !c.sourcePalette || !c.indexMap) return;
  // A 1-bit row has only two colours, so both are mapped up front and the loop merely selects
  // between them. No threshold or error is applied.
  const uint8_t outputs[2] = {c.indexMap[Cube(PaletteColour(c.sourcePalette, 0))],
                              c.indexMap[Cube(PaletteColour(c.sourcePalette, 1))]};
  BilevelToBytes(s, d, n, outputs);
}

void ConvertRow8ToIndex8Mapped(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  IndexToMapped<8>(s, d, n, c);
}
void ConvertRow4ToIndex8Mapped(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  IndexToMapped<4>(s, d, n, c);
}
void ConvertRow1ToIndex8Mapped(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  if (n <= 0 || !c.indexMap) return;
  // Uses the first two map entries directly, so no source palette is required, unlike
  // ConvertRow1ToIndex8.
  const uint8_t outputs[2] = {c.indexMap[0], c.indexMap[1]};
  BilevelToBytes(s, d, n, outputs);
}

// --- 4-bit displays ---

void ConvertRow4ToPlanar4Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kSnap>(s, d, n, c);
}
void ConvertRow4ToPlanar4Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kDither>(s, d, n, c);
}
void ConvertRow4ToPlanar4Halftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kHalftone>(s, d, n, c);
}
void ConvertRow4ToPlanar4Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kDiffuse>(s, d, n, c);
}

void ConvertRow1ToPlanar4(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  if (n <= 0 || !c.sourcePalette) return;
  const uint8_t corners[2] = {Corner(PaletteColour(c.sourcePalette, 0)),
                              Corner(PaletteColour(c.sourcePalette, 1))};
  // Same plane layout as FourPlaneRow, but filled eight pixels at a time.
  const size_t planeBytes = PlaneBytes(n);
  // Plane k of a source byte: its 1 bits where colour 1 has bit k, its 0 bits where
  // colour 0 has; bits past the last pixel stay 0.
  ForEachBitByte(s, n, [&](int x0, uint8_t bits, int pixels) {
    // Keeps the leftmost pixels only: 4 pixels give 0xF0. Without it, the inverted padding bits
    // could show up as set pixels.
    const auto valid = static_cast<uint8_t>(0xFF << (8 - pixels));
    for (unsigned k = 0; k < 4; ++k) {
      uint8_t plane = 0;
      // If both colours have bit k the two parts join to all ones, and if neither has it the plane
      // byte is 0. With colours 1 and 5 for source bits 0 and 1, plane 0 is solid, plane 2 equals
      // the source bits, and planes 1 and 3 are empty.
      if ((corners[1] >> k) & 1) plane |= bits;
      if ((corners[0] >> k) & 1) plane |= static_cast<uint8_t>(~bits);
      d[k * planeBytes + (static_cast<size_t>(x0) >> 3)] = plane & valid;
    }
  });
}

void ConvertRow4ToIndex4Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kSnap>(s, d, n, c);
}
void ConvertRow4ToIndex4Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kDither>(s, d, n, c);
}
void ConvertRow4ToIndex4Halftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kHalftone>(s, d, n, c);
}
void ConvertRow4ToIndex4Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kDiffuse>(s, d, n, c);
}

void ConvertRow1ToIndex4(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  if (n <= 0 || !c.sourcePalette) return;
  const uint8_t corners[2] = {Corner(PaletteColour(c.sourcePalette, 0)),
                              Corner(PaletteColour(c.sourcePalette, 1))};
  // The output byte of each pair of source bits.
  uint8_t pairs[4];
  for (unsigned p = 0; p < 4; ++p) {
    // The higher bit of p is the left pixel and goes to the high nibble, as in PackedNibbleRow.
    // Pair 2 (binary 10) is colour 1 followed by colour 0.
    pairs[p] = static_cast<uint8_t>(corners[p >> 1] << 4 | corners[p & 1]);
  }
  ForEachBitByte(s, n, [&](int x0, uint8_t bits, int pixels) {
    // Eight source pixels fill four output bytes, so x0 = 8 starts at byte 4.
    uint8_t* out = d + (static_cast<size_t>(x0) >> 1);
    for (int i = 0; i < pixels; i += 2) {
      uint8_t byte = pairs[(bits >> (6 - i)) & 3];
      // With an odd number of pixels the last pair includes a padding bit. Its nibble is cleared,
      // leaving the same 0 that PackedNibbleRow leaves.
      if (i + 1 == pixels) byte &= 0xF0;
      *out++ = byte;
    }
  });
}

// --- 1-bit displays ---

void ConvertRow24ToMonoSnap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<24, Method::kSnap>(s, d, n, c);
}
void ConvertRow24ToMonoDither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<24, Method::kDither>(s, d, n, c);
}
void ConvertRow24ToMonoHalftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<24, Method::kHalftone>(s, d, n, c);
}
void ConvertRow24ToMonoDiffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<24, Method::kDiffuse>(s, d, n, c);
}
void ConvertRow8ToMonoSnap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<8, Method::kSnap>(s, d, n, c);
}
void ConvertRow8ToMonoDither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<8, Method::kDither>(s, d, n, c);
}
void ConvertRow8ToMonoHalftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<8, Method::kHalftone>(s, d, n, c);
}
void ConvertRow8ToMonoDiffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<8, Method::kDiffuse>(s, d, n, c);
}
void ConvertRow4ToMonoSnap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<4, Method::kSnap>(s, d, n, c);
}
void ConvertRow4ToMonoDither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<4, Method::kDither>(s, d, n, c);
}
void ConvertRow4ToMonoHalftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<4, Method::kHalftone>(s, d, n, c);
}
void ConvertRow4ToMonoDiffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToMono<4, Method::kDiffuse>(s, d, n, c);
}

void ConvertRow1ToMono(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  if (n <= 0 || !c.sourcePalette) return;
  const size_t bytes = PlaneBytes(n);
  // Copies whole 16-bit words, so both rows must be that long: even one pixel moves 2 bytes. The
  // bits after the last pixel are copied too, not cleared as MonoRow does.
  std::memcpy(d, s, bytes);
  // Entry 1 shown dark: the image's 1 bits are the display's black.
  if (c.sourcePalette[3] == 0) {
    for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
  }
}

// --- 24-bit and 8-bit colour sources on 8-bit and 4-bit displays ---

void ConvertRow24ToIndex8Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  // The 24-bit variants need no source palette, only indexMap, and the display palette when
  // diffusing.
  ColourToIndex8<24, Method::kSnap>(s, d, n, c);
}
void ConvertRow24ToIndex8Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ColourToIndex8<24, Method::kDither>(s, d, n, c);
}
void ConvertRow24ToIndex8Halftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ColourToIndex8<24, Method::kHalftone>(s, d, n, c);
}
void ConvertRow24ToIndex8Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ColourToIndex8<24, Method::kDiffuse>(s, d, n, c);
}
void ConvertRow8ColorToIndex8Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ColourToIndex8<8, Method::kSnap>(s, d, n, c);
}
void ConvertRow8ColorToIndex8Dither(const uint8_t* s, uint8_t* d, int16_t n,
                                    const RenderContext& c) {
  ColourToIndex8<8, Method::kDither>(s, d, n, c);
}
void ConvertRow8ColorToIndex8Halftone(const uint8_t* s, uint8_t* d, int16_t n,
                                      const RenderContext& c) {
  ColourToIndex8<8, Method::kHalftone>(s, d, n, c);
}
void ConvertRow8ColorToIndex8Diffuse(const uint8_t* s, uint8_t* d, int16_t n,
                                     const RenderContext& c) {
  ColourToIndex8<8, Method::kDiffuse>(s, d, n, c);
}
void ConvertRow24ToPlanar4Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  // Bits follows the method in the template arguments because it defaults to 4; 24-bit and 8-bit
  // sources have to name it.
  ToPlanar4<Method::kSnap, 24>(s, d, n, c);
}
void ConvertRow24ToPlanar4Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kDither, 24>(s, d, n, c);
}
void ConvertRow24ToPlanar4Halftone(const uint8_t* s, uint8_t* d, int16_t n,
                                   const RenderContext& c) {
  ToPlanar4<Method::kHalftone, 24>(s, d, n, c);
}
void ConvertRow24ToPlanar4Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kDiffuse, 24>(s, d, n, c);
}
void ConvertRow8ToPlanar4Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kSnap, 8>(s, d, n, c);
}
void ConvertRow8ToPlanar4Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kDither, 8>(s, d, n, c);
}
void ConvertRow8ToPlanar4Halftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kHalftone, 8>(s, d, n, c);
}
void ConvertRow8ToPlanar4Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToPlanar4<Method::kDiffuse, 8>(s, d, n, c);
}
void ConvertRow24ToIndex4Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kSnap, 24>(s, d, n, c);
}
void ConvertRow24ToIndex4Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kDither, 24>(s, d, n, c);
}
void ConvertRow24ToIndex4Halftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kHalftone, 24>(s, d, n, c);
}
void ConvertRow24ToIndex4Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kDiffuse, 24>(s, d, n, c);
}
void ConvertRow8ToIndex4Snap(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kSnap, 8>(s, d, n, c);
}
void ConvertRow8ToIndex4Dither(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kDither, 8>(s, d, n, c);
}
void ConvertRow8ToIndex4Halftone(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kHalftone, 8>(s, d, n, c);
}
void ConvertRow8ToIndex4Diffuse(const uint8_t* s, uint8_t* d, int16_t n, const RenderContext& c) {
  ToIndex4<Method::kDiffuse, 8>(s, d, n, c);
}

}  // namespace krpls::raster
