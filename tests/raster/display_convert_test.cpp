/*
 * Checks the display row converters one row at a time, comparing output bytes with values worked
 * out by hand. A Context owns the palettes, index map, threshold cell and error row that the
 * RenderContext points to, and a test changes those tables before calling a converter. One
 * table-driven test runs the listed converters over guarded buffers to check how far they write;
 * the other tests pin down packing, palette codes, dithering and error diffusion. The error row is
 * the state that carries from one call to the next, so a test either keeps its Context to continue
 * an image or makes a new one to start clean.
 */
#include "raster/display_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

namespace krpls::raster {
namespace {

// Fields are in palette order: red, green, blue. The 24-bit source rows in these tests are laid
// out the other way, blue first, so {200, 100, 50} appears there as 50, 100, 200.
struct Rgb {
  uint8_t red, green, blue;
};

// A context with its tables: palettes of 256 entries, an identity index map (outputs
// are then the codes themselves), a cell and an error row.
struct Context {
  // Holds pointers into the containers below, so those must keep their size and stay alive for as
  // long as a converter may use c.
  RenderContext c{};
  std::vector<uint8_t> sourcePalette = std::vector<uint8_t>(768);
  std::vector<uint8_t> displayPalette = std::vector<uint8_t>(768);
  std::array<uint8_t, 256> indexMap{};
  std::vector<int16_t> cell = std::vector<int16_t>(64);
  // Colour diffusion uses three entries per pixel and grey or mono diffusion one. The longest row
  // here, 37 pixels, needs 111 colour entries, well inside the 204 provided. Starting at zero
  // means the first row receives no error from above.
  std::vector<int16_t> errors = std::vector<int16_t>(3 * 64 + 12);

  Context() {
    std::iota(indexMap.begin(), indexMap.end(), uint8_t{0});
    c.sourcePalette = sourcePalette.data();
    c.displayPalette = displayPalette.data();
    c.indexMap = indexMap.data();
    c.thresholdCell = cell.data();
    // Eight by eight matches the 64 entries of cell. A test that sets another size must keep width
    // times height within those 64.
    c.cellWidth = c.cellHeight = 8;
    c.errorRow = errors.data();
  }
  // A copy would duplicate the tables but leave c pointing into the original's, so edits to the
  // copy's tables would not reach the converters. Declaring this also suppresses the implicit
  // move.
  Context(const Context&) = delete;
  void SetEntry(size_t i, Rgb rgb) {
    sourcePalette[3 * i] = rgb.red;
    sourcePalette[3 * i + 1] = rgb.green;
    sourcePalette[3 * i + 2] = rgb.blue;
  }
  void GreyRamp() {
    for (size_t i = 0; i < 256; ++i) SetEntry(i, {uint8_t(i), uint8_t(i), uint8_t(i)});
  }
};

// --- Every member ---

enum class Out { k32, k24, k16, k8, kPacked4, kPlanes4, kMono, kMonoWords };

// One converter with what is needed to size its buffers: sourceBits drives SourceBytes, out drives
// OutputBytes, and name identifies it in failure messages.
struct Member {
  const char* name;
  DisplayRowConverter fn;
  unsigned sourceBits;
  Out out;
};

// Stringises the function's own name, so the label cannot drift from the pointer stored beside it.
#define MEMBER(name, bits, out) \
  { #name, name, bits, Out::out }
const Member kMembers[] = {
    MEMBER(ConvertRow24ToBgrx32, 24, k32),
    MEMBER(ConvertRow8ToBgrx32, 8, k32),
    MEMBER(ConvertRow4ToBgrx32, 4, k32),
    MEMBER(ConvertRow24ToRgb24, 24, k24),
    MEMBER(ConvertRow8ToRgb24, 8, k24),
    MEMBER(ConvertRow4ToRgb24, 4, k24),
    MEMBER(ConvertRow24ToBgr24, 24, k24),
    MEMBER(ConvertRow8ToBgr24, 8, k24),
    MEMBER(ConvertRow4ToBgr24, 4, k24),
    MEMBER(ConvertRow24ToR6G6B4, 24, k16),
    MEMBER(ConvertRow8ToR6G6B4, 8, k16),
    MEMBER(ConvertRow4ToR6G6B4, 4, k16),
    MEMBER(ConvertRow24ToR6G5B5, 24, k16),
    MEMBER(ConvertRow8ToR6G5B5, 8, k16),
    MEMBER(ConvertRow4ToR6G5B5, 4, k16),
    MEMBER(ConvertRow24ToR5G6B5, 24, k16),
    MEMBER(ConvertRow8ToR5G6B5, 8, k16),
    MEMBER(ConvertRow4ToR5G6B5, 4, k16),
    MEMBER(ConvertRow24ToB5G6R5, 24, k16),
    MEMBER(ConvertRow8ToB5G6R5, 8, k16),
    MEMBER(ConvertRow4ToB5G6R5, 4, k16),
    MEMBER(ConvertRow24ToR5G5B5, 24, k16),
    MEMBER(ConvertRow8ToR5G5B5, 8, k16),
    MEMBER(ConvertRow4ToR5G5B5, 4, k16),
    MEMBER(ConvertRow24ToB5G5R5, 24, k16),
    MEMBER(ConvertRow8ToB5G5R5, 8, k16),
    MEMBER(ConvertRow4ToB5G5R5, 4, k16),
    MEMBER(ConvertRow1ToBgrx32, 1, k32),
    MEMBER(ConvertRow1To24, 1, k24),
    MEMBER(ConvertRow1To16, 1, k16),
    MEMBER(ConvertRow1To15, 1, k16),
    MEMBER(ConvertRow8GrayToIndex8Snap, 8, k8),
    MEMBER(ConvertRow8GrayToIndex8Dither, 8, k8),
    MEMBER(ConvertRow8GrayToIndex8Halftone, 8, k8),
    MEMBER(ConvertRow8GrayToIndex8Diffuse, 8, k8),
    MEMBER(ConvertRow4GrayToIndex8Snap, 4, k8),
    MEMBER(ConvertRow4GrayToIndex8Dither, 4, k8),
    MEMBER(ConvertRow4GrayToIndex8Halftone, 4, k8),
    MEMBER(ConvertRow4GrayToIndex8Diffuse, 4, k8),
    MEMBER(ConvertRow4ColorToIndex8Snap, 4, k8),
    MEMBER(ConvertRow4ColorToIndex8Dither, 4, k8),
    MEMBER(ConvertRow4ColorToIndex8Halftone, 4, k8),
    MEMBER(ConvertRow4ColorToIndex8Diffuse, 4, k8),
    MEMBER(ConvertRow1ToIndex8, 1, k8),
    MEMBER(ConvertRow8ToIndex8Mapped, 8, k8),
    MEMBER(ConvertRow4ToIndex8Mapped, 4, k8),
    MEMBER(ConvertRow1ToIndex8Mapped, 1, k8),
    MEMBER(ConvertRow4ToPlanar4Snap, 4, kPlanes4),
    MEMBER(ConvertRow4ToPlanar4Dither, 4, kPlanes4),
    MEMBER(ConvertRow4ToPlanar4Halftone, 4, kPlanes4),
    MEMBER(ConvertRow4ToPlanar4Diffuse, 4, kPlanes4),
    MEMBER(ConvertRow1ToPlanar4, 1, kPlanes4),
    MEMBER(ConvertRow4ToIndex4Snap, 4, kPacked4),
    MEMBER(ConvertRow4ToIndex4Dither, 4, kPacked4),
    MEMBER(ConvertRow4ToIndex4Halftone, 4, kPacked4),
    MEMBER(ConvertRow4ToIndex4Diffuse, 4, kPacked4),
    MEMBER(ConvertRow1ToIndex4, 1, kPacked4),
    MEMBER(ConvertRow24ToMonoSnap, 24, kMono),
    MEMBER(ConvertRow24ToMonoDither, 24, kMono),
    MEMBER(ConvertRow24ToMonoHalftone, 24, kMono),
    MEMBER(ConvertRow24ToMonoDiffuse, 24, kMono),
    MEMBER(ConvertRow8ToMonoSnap, 8, kMono),
    MEMBER(ConvertRow8ToMonoDither, 8, kMono),
    MEMBER(ConvertRow8ToMonoHalftone, 8, kMono),
    MEMBER(ConvertRow8ToMonoDiffuse, 8, kMono),
    MEMBER(ConvertRow4ToMonoSnap, 4, kMono),
    MEMBER(ConvertRow4ToMonoDither, 4, kMono),
    MEMBER(ConvertRow4ToMonoHalftone, 4, kMono),
    MEMBER(ConvertRow4ToMonoDiffuse, 4, kMono),
    MEMBER(ConvertRow1ToMono, 1, kMonoWords),
    MEMBER(ConvertRow24ToIndex8Snap, 24, k8),
    MEMBER(ConvertRow24ToIndex8Dither, 24, k8),
    MEMBER(ConvertRow24ToIndex8Halftone, 24, k8),
    MEMBER(ConvertRow24ToIndex8Diffuse, 24, k8),
    MEMBER(ConvertRow8ColorToIndex8Snap, 8, k8),
    MEMBER(ConvertRow8ColorToIndex8Dither, 8, k8),
    MEMBER(ConvertRow8ColorToIndex8Halftone, 8, k8),
    MEMBER(ConvertRow8ColorToIndex8Diffuse, 8, k8),
    MEMBER(ConvertRow24ToPlanar4Snap, 24, kPlanes4),
    MEMBER(ConvertRow24ToPlanar4Dither, 24, kPlanes4),
    MEMBER(ConvertRow24ToPlanar4Halftone, 24, kPlanes4),
    MEMBER(ConvertRow24ToPlanar4Diffuse, 24, kPlanes4),
    MEMBER(ConvertRow8ToPlanar4Snap, 8, kPlanes4),
    MEMBER(ConvertRow8ToPlanar4Dither, 8, kPlanes4),
    MEMBER(ConvertRow8ToPlanar4Halftone, 8, kPlanes4),
    MEMBER(ConvertRow8ToPlanar4Diffuse, 8, kPlanes4),
    MEMBER(ConvertRow24ToIndex4Snap, 24, kPacked4),
    MEMBER(ConvertRow24ToIndex4Dither, 24, kPacked4),
    MEMBER(ConvertRow24ToIndex4Halftone, 24, kPacked4),
    MEMBER(ConvertRow24ToIndex4Diffuse, 24, kPacked4),
    MEMBER(ConvertRow8ToIndex4Snap, 8, kPacked4),
    MEMBER(ConvertRow8ToIndex4Dither, 8, kPacked4),
    MEMBER(ConvertRow8ToIndex4Halftone, 8, kPacked4),
    MEMBER(ConvertRow8ToIndex4Diffuse, 8, kPacked4),
};
#undef MEMBER
// Ties the table to a fixed count, so an entry dropped or added by accident stops the build.
// Change the number together with the table.
static_assert(std::size(kMembers) == 94);

// Bytes of a one-bit row padded to whole 16-bit words: 16 pixels take 2 bytes, 17 take 4. The cast
// makes a negative count huge, so pass only counts of 0 or more.
size_t Words(int count) {
  return 2 * ((static_cast<size_t>(count) + 15) / 16);
}

// One-bit rows are padded to words, while the other depths end at the last byte that holds a
// pixel. For 17 pixels that is 4 bytes at 1 bit, 9 at 4 bits, 17 at 8 bits and 51 at 24 bits.
size_t SourceBytes(unsigned bits, int count) {
  if (bits == 1) return Words(count);
  return bits == 4 ? (static_cast<size_t>(count) + 1) / 2 : static_cast<size_t>(count) * bits / 8;
}

// Gives the most a converter may write for count pixels, padding included. For 17 pixels, kPacked4
// gives 9 bytes, kPlanes4 four planes of 4 bytes each, kMono 3 bytes, and kMonoWords 4 because
// that layout writes whole words.
size_t OutputBytes(Out out, int count) {
  const auto n = static_cast<size_t>(count);
  switch (out) {
    case Out::k32:
      return 4 * n;
    case Out::k24:
      return 3 * n;
    case Out::k16:
      return 2 * n;
    case Out::k8:
      return n;
    case Out::kPacked4:
      return (n + 1) / 2;
    case Out::kPlanes4:
      return 4 * Words(count);
    case Out::kMono:
      return (n + 7) / 8;
    case Out::kMonoWords:
      return Words(count);
  }
  // Reached only for a value outside the enumerators, since each of them returns from the switch.
  return 0;
}

constexpr uint8_t kGuard = 0x5A;

// Every member, fed an exactly sized source row (ASan sees over-reads), writes inside
// its layout's bytes only, and nothing at all for a count of 0 or less.
TEST(DisplayConvert, EveryMemberStaysInsideItsRows) {
  for (const Member& m : kMembers) {
    // The counts sit around the packing boundaries: 16 fills a word exactly, 17 starts the next
    // one, and the odd counts leave half a byte over in 4-bit rows.
    for (int count : {1, 7, 16, 17, 37}) {
      Context ctx;
      for (size_t i = 0; i < 256; ++i)
        ctx.SetEntry(i, {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i)});
      // Gives thresholds of both signs, from -126 to 126 in steps of 4. For small i the unsigned
      // subtraction wraps, and narrowing to int16_t turns the result back into the negative value.
      for (size_t i = 0; i < ctx.cell.size(); ++i) ctx.cell[i] = int16_t(i * 4 - 126);
      std::vector<uint8_t> source(SourceBytes(m.sourceBits, count));
      for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 151 + 17);
      const size_t bytes = OutputBytes(m.out, count);
      // Eight guard bytes follow the permitted output, so a write just past the end shows up as a
      // changed value at index bytes or later.
      std::vector<uint8_t> out(bytes + 8, kGuard);
      m.fn(source.data(), out.data(), static_cast<int16_t>(count), ctx.c);
      for (size_t i = bytes; i < out.size(); ++i) {
        ASSERT_EQ(out[i], kGuard) << m.name << " count " << count << " byte " << i;
      }
    }
    Context ctx;
    const std::vector<uint8_t> source(64, 0xC3);
    for (int count : {0, -5}) {
      std::vector<uint8_t> out(64, kGuard);
      m.fn(source.data(), out.data(), static_cast<int16_t>(count), ctx.c);
      EXPECT_EQ(out, std::vector<uint8_t>(64, kGuard)) << m.name << " count " << count;
    }
  }
}

// --- Direct colour ---

TEST(DisplayConvert, DirectColourPackings) {
  const Rgb colour{200, 100, 50};
  struct Case {
    const char* label;
    DisplayRowConverter from24, from8, from4;
    // For R5G6B5, 200 >> 3 is 25, 100 >> 2 is 25 and 50 >> 3 is 6, which packs to 0xCB26 and is
    // stored low byte first as 0x26, 0xCB.
    std::vector<uint8_t> pixel;  // the bytes of one pixel of colour; 0xEE: left alone
  };
  const Case cases[] = {
      {"10 BGRX",
       ConvertRow24ToBgrx32,
       ConvertRow8ToBgrx32,
       ConvertRow4ToBgrx32,
       {50, 100, 200, 0xEE}},
      {"2 RGB", ConvertRow24ToRgb24, ConvertRow8ToRgb24, ConvertRow4ToRgb24, {200, 100, 50}},
      {"3 BGR", ConvertRow24ToBgr24, ConvertRow8ToBgr24, ConvertRow4ToBgr24, {50, 100, 200}},
      {"9 R6G6B4", ConvertRow24ToR6G6B4, ConvertRow8ToR6G6B4, ConvertRow4ToR6G6B4, {0x93, 0xC9}},
      {"8 R6G5B5", ConvertRow24ToR6G5B5, ConvertRow8ToR6G5B5, ConvertRow4ToR6G5B5, {0x86, 0xC9}},
      {"6 R5G6B5", ConvertRow24ToR5G6B5, ConvertRow8ToR5G6B5, ConvertRow4ToR5G6B5, {0x26, 0xCB}},
      {"7 B5G6R5", ConvertRow24ToB5G6R5, ConvertRow8ToB5G6R5, ConvertRow4ToB5G6R5, {0x39, 0x33}},
      {"4 R5G5B5", ConvertRow24ToR5G5B5, ConvertRow8ToR5G5B5, ConvertRow4ToR5G5B5, {0x86, 0x65}},
      {"5 B5G5R5", ConvertRow24ToB5G5R5, ConvertRow8ToB5G5R5, ConvertRow4ToB5G5R5, {0x99, 0x19}},
  };
  // Three pixels: the colour, black, the colour. The 4-bit row's unread last nibble
  // names a white entry.
  Context ctx;
  ctx.SetEntry(1, colour);
  ctx.SetEntry(15, {255, 255, 255});
  const std::vector<uint8_t> row24 = {50, 100, 200, 0, 0, 0, 50, 100, 200};
  const std::vector<uint8_t> row8 = {1, 0, 1};
  const std::vector<uint8_t> row4 = {0x10, 0x1F};
  for (const Case& c : cases) {
    const size_t size = c.pixel.size();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) {
      for (size_t b = 0; b < size; ++b) {
        // The marker equals the fill value of out, so a byte the converter must leave alone is
        // expected to read 0xEE in the black pixel too, where the colour bytes are 0.
        const uint8_t keep = c.pixel[b] == 0xEE ? 0xEE : 0;
        expected.push_back(i == 1 ? keep : c.pixel[b]);
      }
    }
    for (auto [fn, row, depth] :
         {std::tuple{c.from24, &row24, "24"}, std::tuple{c.from8, &row8, "8"},
          std::tuple{c.from4, &row4, "4"}}) {
      std::vector<uint8_t> out(3 * size, 0xEE);
      fn(row->data(), out.data(), 3, ctx.c);
      EXPECT_EQ(out, expected) << c.label << " from " << depth << " bits";
    }
  }
}

TEST(DisplayConvert, OneBitSourcesWriteTheirPixelValuesWhole) {
  Context ctx;
  ctx.c.bilevelPixel0 = 0x11223344;
  ctx.c.bilevelPixel1 = 0xAABBCCDD;
  // The leftmost pixel is the top bit. The row is two bytes long because one-bit sources come in
  // whole 16-bit words.
  const uint8_t row[2] = {0xA0, 0x00};  // 1, 0, 1
  struct Case {
    DisplayRowConverter fn;
    size_t bytes;
  };
  for (const Case& c : {Case{ConvertRow1ToBgrx32, 4}, Case{ConvertRow1To24, 3},
                        Case{ConvertRow1To16, 2}, Case{ConvertRow1To15, 2}}) {
    std::vector<uint8_t> out(3 * c.bytes, 0xEE);
    c.fn(row, out.data(), 3, ctx.c);
    const uint8_t one[4] = {0xDD, 0xCC, 0xBB, 0xAA};
    const uint8_t zero[4] = {0x44, 0x33, 0x22, 0x11};
    std::vector<uint8_t> expected;
    // A pixel value goes out low byte first and is cut to the pixel's size, so 0xAABBCCDD becomes
    // DD CC BB at three bytes and DD CC at two.
    for (const uint8_t* v : {one, zero, one}) expected.insert(expected.end(), v, v + c.bytes);
    EXPECT_EQ(out, expected) << c.bytes << " bytes";
  }
}

// --- 8-bit display palette ---

TEST(DisplayConvert, GreyCodesAndCubeLevelBoundaries) {
  Context ctx;
  ctx.GreyRamp();
  // Grey codes start at 215 and rise by one for each 8 levels: 7 >> 3 is 0 and gives 215, 8 gives
  // 216, 247 gives 215 + 30 = 245, and 248 to 255 share 246.
  const std::vector<uint8_t> greys = {0, 7, 8, 247, 248, 255};
  std::vector<uint8_t> out(greys.size());
  ConvertRow8GrayToIndex8Snap(greys.data(), out.data(), int16_t(greys.size()), ctx.c);
  EXPECT_EQ(out, (std::vector<uint8_t>{215, 215, 216, 245, 246, 246}));

  struct Case {
    Rgb colour;
    uint8_t code;
  };
  // Cube levels run backwards, 0 for the brightest and 5 for the darkest, with weights 1 for red,
  // 6 for green and 36 for blue. The inputs sit on either side of the steps: 25 is level 5 and 26
  // level 4, 76 is 4 and 77 is 3, 127 is 3 and 128 is 2, 229 is 1 and 230 is 0.
  const Case cases[] = {
      {{25, 26, 229}, 5 + 6 * 4 + 36 * 1},
      {{230, 76, 77}, 0 + 6 * 4 + 36 * 3},
      {{127, 128, 178}, 3 + 6 * 2 + 36 * 2},
      {{255, 255, 255}, 0},
      {{0, 0, 0}, 215},
  };
  for (size_t i = 0; i < std::size(cases); ++i) ctx.SetEntry(i, cases[i].colour);
  // The high nibble is the left pixel, so these bytes name entries 0 to 4 in order, and the sixth
  // nibble lies beyond the count.
  const uint8_t row[3] = {0x01, 0x23, 0x40};
  uint8_t codes[5] = {};
  ConvertRow4ColorToIndex8Snap(row, codes, 5, ctx.c);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(codes[i], cases[i].code) << i;

  // The index map translates every code.
  for (size_t i = 0; i < 256; ++i) ctx.indexMap[i] = uint8_t(255 - i);
  ConvertRow4ColorToIndex8Snap(row, codes, 1, ctx.c);
  EXPECT_EQ(codes[0], 255 - cases[0].code);
}

// Pins the cell indexing, where x selects the group of entries and the row number selects the
// entry within it. Swapping the two would still look plausible on a square cell, so the halftone
// half uses a cell whose width and height differ.
TEST(DisplayConvert, CellsAreReadTransposed) {
  Context ctx;
  ctx.GreyRamp();
  // DITH: entry (x & 7) x 8 + (row & 7); row 10 reads column 2 of each cell row. Grey
  // members add t >> 3, rounding down: -1 takes 8 to 7 (code 215).
  ctx.c.rowNumber = 10;
  ctx.cell[0 * 8 + 2] = -1;
  ctx.cell[1 * 8 + 2] = 7;
  // 64 >> 3 adds 8, which lifts the grey from 8 to 16 and its code to 217.
  ctx.cell[2 * 8 + 2] = 64;
  ctx.cell[0 * 8 + 0] = 100;  // the wrong row: would lift pixel 0
  const uint8_t greys[3] = {8, 8, 8};
  uint8_t out[3] = {};
  ConvertRow8GrayToIndex8Dither(greys, out, 3, ctx.c);
  EXPECT_EQ(out[0], 215);
  EXPECT_EQ(out[1], 216);
  EXPECT_EQ(out[2], 217);

  // HALF: a 2 wide, 3 high cell; entry (x mod 3) x 2 + (row mod 2).
  Context half;
  half.GreyRamp();
  half.c.cellWidth = 2;
  half.c.cellHeight = 3;
  half.c.rowNumber = 5;
  // Row 5 mod 2 is 1, so only the odd entries count: 80, 160 and -80 shift to 10, 20 and -10.
  // Pixel 3 wraps round to the first of them, giving greys 110, 120, 90, 110.
  const int16_t cell[6] = {0, 80, 0, 160, 0, -80};
  std::copy(std::begin(cell), std::end(cell), half.cell.begin());
  const uint8_t mid[4] = {100, 100, 100, 100};
  uint8_t codes[4] = {};
  ConvertRow8GrayToIndex8Halftone(mid, codes, 4, half.c);
  EXPECT_EQ(codes[0], GreyCode(110));
  EXPECT_EQ(codes[1], GreyCode(120));
  EXPECT_EQ(codes[2], GreyCode(90));
  EXPECT_EQ(codes[3], GreyCode(110));
}

// Colour members add the threshold unshifted to each channel and then limit it to 0..255. With
// +20, 250 becomes 255 and not a wrapped 14; with -20, 10 becomes 0 and not 246. Entries 0 and 8
// of the cell serve pixels 0 and 1 of row 0.
TEST(DisplayConvert, ColourOffsetsClampEachChannel) {
  Context ctx;
  ctx.SetEntry(0, {250, 10, 128});
  ctx.cell[0] = 20;
  ctx.cell[8] = -20;
  const uint8_t row[1] = {0x00};
  uint8_t out[2] = {};
  ConvertRow4ColorToIndex8Dither(row, out, 2, ctx.c);
  EXPECT_EQ(out[0], CubeCode(255, 30, 148));
  EXPECT_EQ(out[1], CubeCode(230, 0, 108));
}

TEST(DisplayConvert, MappedMembersTranslateImageIndices) {
  Context ctx;
  for (size_t i = 0; i < 256; ++i) ctx.indexMap[i] = uint8_t(i ^ 0x5A);
  const uint8_t row8[3] = {0, 7, 255};
  uint8_t out[3] = {};
  ConvertRow8ToIndex8Mapped(row8, out, 3, ctx.c);
  EXPECT_EQ(out[2], 255 ^ 0x5A);
  const uint8_t row4[2] = {0x3C, 0x90};
  ConvertRow4ToIndex8Mapped(row4, out, 3, ctx.c);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 3)),
            (std::vector<uint8_t>{3 ^ 0x5A, 12 ^ 0x5A, 9 ^ 0x5A}));
  // The top bits are 0, 1, 0, so the expected bytes are the map's entries for 0, 1 and 0; no
  // palette colour is involved.
  const uint8_t row1[2] = {0x40, 0};
  ConvertRow1ToIndex8Mapped(row1, out, 3, ctx.c);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 3)), (std::vector<uint8_t>{0x5A, 1 ^ 0x5A, 0x5A}));

  ctx.SetEntry(0, {0, 0, 0});
  ctx.SetEntry(1, {255, 0, 0});
  // Puts the identity map back so that the expected bytes below are plain codes: 215 for black and
  // the cube code for red.
  std::iota(ctx.indexMap.begin(), ctx.indexMap.end(), uint8_t{0});
  ConvertRow1ToIndex8(row1, out, 3, ctx.c);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 3)),
            (std::vector<uint8_t>{215, CubeCode(255, 0, 0), 215}));
}

// --- Error diffusion ---

TEST(DisplayConvert, MonoDiffusionOfGrey128) {
  Context ctx;
  ctx.GreyRamp();
  const uint8_t row[3] = {128, 128, 128};
  uint8_t out[1] = {};
  // Each pixel passes 7/16 of its error to the right, rounded down: 7 * -124 >> 4 is -55, so the
  // second pixel is 128 - 55 = 73, and 7 * 72 >> 4 is 31, so the third is 159. Errors are cut
  // toward zero to a multiple of 4, which is why 73 leaves 72.
  ConvertRow8ToMonoDiffuse(row, out, 3, ctx.c);
  EXPECT_EQ(out[0], 0xA0) << "1, 0, 1";
  // 128 -> 1 (e -127, cut to -124), then 73 -> 0 (e 72), then 159 -> 1 (e -96): the next
  // row receives 3/16, 5/16 and 1/16 of each.
  EXPECT_EQ(ctx.errors[0], -620 + 3 * 72);
  EXPECT_EQ(ctx.errors[1], -124 + 5 * 72 + 3 * -96);
  EXPECT_EQ(ctx.errors[2], 72 + 5 * -96);
  // The last pixel's 1/16 share would fall beyond the row's end; it is dropped, so the entry stays
  // 0 instead of becoming -96.
  EXPECT_EQ(ctx.errors[3], 0);
}

TEST(DisplayConvert, DiffusionCarriesIntoTheNextRow) {
  Context ctx;
  ctx.GreyRamp();
  const std::vector<uint8_t> row(16, 100);
  std::vector<uint8_t> first(2);
  std::vector<uint8_t> second(2);
  ConvertRow8ToMonoDiffuse(row.data(), first.data(), 16, ctx.c);
  ctx.c.rowNumber = 1;
  // Same source and same Context as the first call, so the difference can come only from the
  // stored errors and the row number. Clearing the error row between rows would defeat the test.
  ConvertRow8ToMonoDiffuse(row.data(), second.data(), 16, ctx.c);
  EXPECT_NE(second, first) << "the first row's errors reach the second";
}

TEST(DisplayConvert, GreyAndColourDiffusionOnTheDisplayPalette) {
  Context ctx;
  ctx.GreyRamp();
  // The display shows grey code k as k - 215 times 8: the level of every output.
  for (size_t k = 215; k < 247; ++k) {
    const auto v = uint8_t((k - 215) * 8);
    ctx.displayPalette[3 * k] = v;
  }
  const uint8_t row[2] = {100, 100};
  uint8_t out[2] = {};
  ConvertRow8GrayToIndex8Diffuse(row, out, 2, ctx.c);
  // 100 -> code 227 (level 96), e 4; then 100 + (28 >> 4) = 101 -> code 227 again.
  EXPECT_EQ(out[0], 227);
  EXPECT_EQ(out[1], 227);
  // The second pixel's error is 101 - 96 = 5, cut to 4, so both pixels contribute a 4: five parts
  // from the first and three from the second.
  EXPECT_EQ(ctx.errors[0], 5 * 4 + 3 * 4);

  // Colour: the three channels keep their own errors, three entries per pixel.
  Context colour;
  colour.SetEntry(0, {100, 200, 30});
  const uint8_t code = CubeCode(100, 200, 30);
  // The stored errors are source minus displayed level, cut toward zero to a multiple of 4: 100 -
  // 102 = -2 becomes 0, 200 - 204 stays -4, and 30 - 51 = -21 becomes -20. Each is then weighted
  // by 5 for the entry directly below.
  colour.displayPalette[3 * code] = 102;
  colour.displayPalette[3 * code + 1] = 204;
  colour.displayPalette[3 * code + 2] = 51;
  const uint8_t row4[1] = {0x00};
  ConvertRow4ColorToIndex8Diffuse(row4, out, 1, colour.c);
  EXPECT_EQ(out[0], code);
  EXPECT_EQ((std::vector<int16_t>(colour.errors.begin(), colour.errors.begin() + 3)),
            (std::vector<int16_t>{0, 5 * -4, 5 * -20}));
}

// The packed 4-bit display with DIFF diffuses as the four planes do.
TEST(DisplayConvert, PackedFourBitDiffusionMatchesThePlanes) {
  Context planes;
  Context packed;
  // Both contexts start with the same palette but keep separate error rows, so each layout
  // diffuses its own image and neither disturbs the other.
  for (Context* c : {&planes, &packed}) {
    for (size_t i = 0; i < 16; ++i)
      c->SetEntry(i, {uint8_t(i * 16), uint8_t(100 + i * 9), uint8_t(255 - i * 16)});
  }
  const std::vector<uint8_t> row = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x77};
  const int count = 17;
  std::vector<uint8_t> planeOut(4 * Words(count), 0);
  std::vector<uint8_t> packedOut((count + 1) / 2, 0xEE);
  // Three rows let errors from earlier rows take part, so a difference in how either layout stores
  // them would show up as differing pixels.
  for (int16_t y = 0; y < 3; ++y) {
    planes.c.rowNumber = packed.c.rowNumber = y;
    ConvertRow4ToPlanar4Diffuse(row.data(), planeOut.data(), count, planes.c);
    ConvertRow4ToIndex4Diffuse(row.data(), packedOut.data(), count, packed.c);
    const size_t planeBytes = Words(count);
    for (int x = 0; x < count; ++x) {
      unsigned fromPlanes = 0;
      for (unsigned k = 0; k < 4; ++k) {
        // Plane k holds bit k of the colour number, leftmost pixel in the top bit, and the planes
        // follow one another planeBytes apart.
        if (planeOut[k * planeBytes + x / 8] & (0x80 >> (x % 8))) fromPlanes |= 1u << k;
      }
      const unsigned fromPacked = x % 2 ? packedOut[x / 2] & 15 : packedOut[x / 2] >> 4;
      EXPECT_EQ(fromPacked, fromPlanes) << "row " << y << " pixel " << x;
    }
    // With 17 pixels the last byte holds one pixel in its high nibble, and the unused low nibble
    // is written as 0, not left at its old value.
    EXPECT_EQ(packedOut.back() & 0x0F, 0);
  }
}

// --- 4-bit displays ---

TEST(DisplayConvert, FourBitDisplaysTakeCornerColours) {
  Context ctx;
  ctx.SetEntry(0, {0, 0, 0});
  ctx.SetEntry(1, {127, 128, 255});  // green and blue: cyan
  ctx.SetEntry(2, {200, 10, 130});   // red and blue: magenta
  ctx.SetEntry(3, {255, 255, 255});
  ctx.SetEntry(15, {255, 255, 0});  // the unread last nibble
  // A channel counts as on from 128 upward. Bit 0 is red, bit 1 green, bit 2 blue, and bit 3 is
  // set for the corners other than black, so cyan is 14, magenta 13 and white 15. Five pixels
  // leave the last nibble unread and its output nibble 0.
  const uint8_t row[3] = {0x01, 0x23, 0x3F};
  std::vector<uint8_t> packed(3, 0xEE);
  ConvertRow4ToIndex4Snap(row, packed.data(), 5, ctx.c);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x0E, 0xDF, 0xF0}));

  // DITH adds t to each channel without a shift: 127 + 1 passes 128.
  ctx.cell[8] = 1;
  ConvertRow4ToIndex4Dither(row, packed.data(), 2, ctx.c);
  EXPECT_EQ(packed[0], 0x0F);
}

TEST(DisplayConvert, FourPlanesAndOneBitSources) {
  Context ctx;
  ctx.SetEntry(0, {0, 0, 255});    // blue: 12, planes 2 and 3
  ctx.SetEntry(1, {255, 255, 0});  // yellow: 11, planes 0, 1 and 3
  // 17 pixels: 1, then 0 x 15, then 1. Each plane is 4 bytes; its fourth stays.
  const uint8_t row[4] = {0x80, 0x00, 0x80, 0x00};
  std::vector<uint8_t> planes(16, 0xEE);
  ConvertRow1ToPlanar4(row, planes.data(), 17, ctx.c);
  // Seventeen pixels fill 3 bytes of each 4-byte plane. Blue pixels 1 to 15 appear in plane 2 as
  // 0x7F, 0xFF, where yellow pixels 0 and 16 are clear; plane 3 is set for both colours, giving
  // 0xFF, 0xFF, 0x80.
  EXPECT_EQ(planes, (std::vector<uint8_t>{0x80, 0x00, 0x80, 0xEE, 0x80, 0x00, 0x80, 0xEE,  //
                                          0x7F, 0xFF, 0x00, 0xEE, 0xFF, 0xFF, 0x80, 0xEE}));
  // The same from 4-bit pixels.
  const uint8_t row4[9] = {0x10, 0, 0, 0, 0, 0, 0, 0, 0x1F};
  std::vector<uint8_t> fromFour(16, 0xEE);
  ConvertRow4ToPlanar4Snap(row4, fromFour.data(), 17, ctx.c);
  EXPECT_EQ(fromFour, planes);

  std::vector<uint8_t> packed(9, 0xEE);
  ConvertRow1ToIndex4(row, packed.data(), 17, ctx.c);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0xBC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xB0}));
}

// --- 1-bit displays ---

TEST(DisplayConvert, MonoLuminanceRoundsEachTerm) {
  Context ctx;
  // Threshold 0 everywhere: a pixel is white once its luminance reaches 1. Red 2 gives
  // (60 + 50) / 100 = 1 (a truncated sum would give 0), red 1 gives 0.
  const uint8_t row[12] = {0, 0, 2, 0, 0, 1, 0, 0, 0, 255, 255, 255};
  uint8_t out[1] = {};
  // The comparison is strictly greater than the threshold. The four luminances are 1, 0, 0 and
  // 255, so the bits are 1001 and the rest of the byte is 0.
  ConvertRow24ToMonoDither(row, out, 4, ctx.c);
  EXPECT_EQ(out[0], 0x90);
  EXPECT_EQ(DisplayLuminance(255, 255, 255), 255);

  // A luminance equal to the threshold stays black.
  ctx.cell[0] = 1;
  ConvertRow24ToMonoDither(row, out, 1, ctx.c);
  EXPECT_EQ(out[0], 0x00);

  // SNAP: white above 127.
  ctx.GreyRamp();
  const uint8_t greys[2] = {127, 128};
  ConvertRow8ToMonoSnap(greys, out, 2, ctx.c);
  // 127 stays black and 128 turns white, giving the bits 01 from the top.
  EXPECT_EQ(out[0], 0x40);
}

// A one-bit row is either copied or inverted as a whole, depending on whether the red byte of
// palette entry 1 is nonzero. Green alone therefore inverts, and a red of just 1 is enough to
// copy.
TEST(DisplayConvert, OneBitRowsOnOneBitDisplays) {
  struct Case {
    const char* label;
    Rgb entry1;
    std::vector<uint8_t> expected;
  };
  const uint8_t row[4] = {0xA5, 0x0F, 0x80, 0x33};
  const Case cases[] = {
      {"white entry 1 copies", {255, 255, 255}, {0xA5, 0x0F, 0x80, 0x33}},
      {"pure green entry 1 complements", {0, 255, 0}, {0x5A, 0xF0, 0x7F, 0xCC}},
      {"only the red byte counts", {1, 0, 0}, {0xA5, 0x0F, 0x80, 0x33}},
  };
  for (const Case& c : cases) {
    Context ctx;
    ctx.SetEntry(1, c.entry1);
    std::vector<uint8_t> out(6, 0xEE);
    ConvertRow1ToMono(row, out.data(), 17, ctx.c);
    std::vector<uint8_t> expected = c.expected;
    expected.insert(expected.end(), {0xEE, 0xEE});
    EXPECT_EQ(out, expected) << c.label;
  }
}

// 24-bit and 8-bit colour sources: cube codes, corner colours in both 4-bit layouts,
// and a 24-bit source needs no palette.
TEST(DisplayConvert, ColourSourcesOnPaletteDisplays) {
  Context ctx;
  ctx.SetEntry(3, {255, 255, 255});
  ctx.SetEntry(4, {26, 26, 26});
  ctx.SetEntry(5, {200, 0, 0});
  const uint8_t bgr[] = {255, 255, 255, 0, 0, 0, 26, 26, 26, 0, 0, 200};
  const uint8_t indices[] = {3, 0, 4, 5};  // entry 0 is black
  // Grey 26 is level 4 in each channel: 4 + 6 * 4 + 36 * 4 = 172.
  const std::vector<uint8_t> expectedCube = {0, 215, 172, uint8_t(CubeCode(200, 0, 0))};
  std::vector<uint8_t> out(4);
  ConvertRow24ToIndex8Snap(bgr, out.data(), 4, ctx.c);
  EXPECT_EQ(out, expectedCube);
  ConvertRow8ColorToIndex8Snap(indices, out.data(), 4, ctx.c);
  EXPECT_EQ(out, expectedCube);

  std::vector<uint8_t> packed(2);
  ConvertRow24ToIndex4Snap(bgr, packed.data(), 4, ctx.c);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0xF0, 0x09}));
  ConvertRow8ToIndex4Snap(indices, packed.data(), 4, ctx.c);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0xF0, 0x09}));

  // A row of palette indices cannot be resolved without a source palette, so the 8-bit member must
  // leave its output as it was, while the 24-bit member reads its colours straight from the row.
  ctx.c.sourcePalette = nullptr;
  ConvertRow24ToIndex8Snap(bgr, out.data(), 4, ctx.c);
  EXPECT_EQ(out, expectedCube);
  out.assign(4, kGuard);
  ConvertRow8ColorToIndex8Snap(indices, out.data(), 4, ctx.c);
  EXPECT_EQ(out, std::vector<uint8_t>(4, kGuard));
}

TEST(DisplayConvert, ColourSourcesInFourBitLayouts) {
  Context ctx;
  ctx.SetEntry(9, {255, 0, 0});   // corner 9 (red)
  ctx.SetEntry(10, {0, 255, 0});  // 10 (green)
  ctx.SetEntry(12, {0, 0, 255});  // 12 (blue)
  ctx.SetEntry(15, {255, 255, 255});
  // The entries were placed so that each index equals its corner's number, so the packed output
  // repeats the input: 9 and 10 give 0x9A, and 12 lands in the next high nibble.
  const uint8_t odd[] = {9, 10, 12};
  std::vector<uint8_t> packed(2, 0xFF);
  ConvertRow8ToIndex4Snap(odd, packed.data(), 3, ctx.c);
  EXPECT_EQ(packed[0], 0x9A);
  EXPECT_EQ(packed[1] & 0xF0, 0xC0);

  // Nine white pixels but the last black: planes of two bytes, pixel 8 in bit 7 of the
  // second byte of each plane.
  std::vector<uint8_t> nine(9, 15);
  nine[8] = 0;
  // The fill has bit 7 set in each byte, so the black ninth pixel passes only if the converter
  // clears that bit. The second call then has to set it again.
  std::vector<uint8_t> planes(8, 0xA5);
  ConvertRow8ToPlanar4Snap(nine.data(), planes.data(), 9, ctx.c);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(planes[2 * k], 0xFF) << "plane " << k;
    EXPECT_EQ(planes[2 * k + 1] & 0x80, 0) << "plane " << k;
  }
  nine[8] = 15;
  ConvertRow8ToPlanar4Snap(nine.data(), planes.data(), 9, ctx.c);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(planes[2 * k + 1] & 0x80, 0x80) << "plane " << k;
}

// Flat mid-grey diffused to the corners: white, black, white, black in both layouts.
TEST(DisplayConvert, ColourDiffusionOfGrey128OnFourBits) {
  std::vector<uint8_t> bgr(3 * 4, 128);
  Context ctx;
  std::vector<uint8_t> packed(2);
  // The channels follow the same steps as the mono case: 128 turns on, 73 off, 159 on with error
  // -96, and 128 - 42 = 86 off.
  ConvertRow24ToIndex4Diffuse(bgr.data(), packed.data(), 4, ctx.c);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0xF0, 0xF0}));
  // A fresh Context, because the error row left by the packed run would alter this one.
  Context again;
  std::vector<uint8_t> planes(8);
  ConvertRow24ToPlanar4Diffuse(bgr.data(), planes.data(), 4, again.c);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(planes[2 * k] & 0xF0, 0xA0) << "plane " << k;
}

}  // namespace
}  // namespace krpls::raster
