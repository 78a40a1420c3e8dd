/*
 * Checks how an output header gets its palette: a copy of the source's entries, a grey ramp or a
 * fixed palette from a numbered item of a resource file. Tests pair a source and a destination
 * Header, and the destination's buffer starts out as 0xEE bytes, so untouched entries show. Many
 * resource items are filled with a single marker byte, so the loaded bytes tell which item was
 * chosen. Options are tags on the destination whose key joins source tag, destination tag and
 * option name, as in PCXTIFCOG; SNAPTOL is set on the source without a prefix.
 */
#include "raster/output_palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "raster/palette_maps.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using engine::Rgb;
using Palette = std::vector<Rgb>;

// A resource file in memory holding the given items.
struct Resources {
  core::IFile* file = nullptr;
  Resources(const Resources&) = delete;
  explicit Resources(const std::map<int16_t, std::vector<uint8_t>>& items) {
    core::Stream* stream = nullptr;
    EXPECT_EQ(
        core::OpenStream(&stream, nullptr,
                         core::kStreamMemory | core::kStreamCreate | core::kStreamReadModifyWrite),
        kOk);
    EXPECT_EQ(core::OpenIndexedFile(&file, stream, core::kIFileTypeResource), kOk);
    for (const auto& [id, bytes] : items) {
      EXPECT_EQ(core::WriteIndexedItem(file, bytes.data(), bytes.size(), id), bytes.size());
    }
  }
  ~Resources() { EXPECT_EQ(core::CloseIndexedFileAndStream(file), kOk); }
};

// The resource file the build writes beside the program.
struct BuiltResources {
  core::IFile* file = nullptr;
  // ASSERT macros cannot be used in a constructor, so a failed open is only recorded here; tests
  // check file for null before they use it.
  BuiltResources() {
    const std::string path = std::string(KRPLS_BIN_DIR) + "/DAD.RES";
    EXPECT_EQ(core::OpenResourceFile(&file, path.c_str(), core::kIFileTypeResource), kOk) << path;
  }
  ~BuiltResources() {
    if (file) {
      EXPECT_EQ(core::CloseResourceFile(file), kOk);
    }
  }
};

// Item bytes whose entries all hold the marker, so the test can tell items apart.
std::vector<uint8_t> Marked(uint8_t marker, size_t entries) {
  return std::vector<uint8_t>(entries * 3, marker);
}

// A header with its own palette buffer and tag list.
struct Header {
  std::vector<uint8_t> palette;
  core::TagList* tags = nullptr;
  ImageHeader header{};

  // header.palette points into this object's own vector and the destructor destroys tags, so a
  // copy would share both.
  Header(const Header&) = delete;
  // A depth above 16 gets no buffer. Otherwise it holds three bytes for each of 2^bits entries, 48
  // bytes for 4 bits, filled with 0xEE. The present flag is set only when colours are given; they
  // need the buffer and may be fewer than its entries, the rest staying at 0xEE.
  Header(const char* tag, uint8_t bits, const Palette& colours = {}, bool withBuffer = true) {
    std::memcpy(header.tag, tag, 4);
    header.bitsPerPixel = bits;
    tags = core::CreateTagList();
    header.tags = tags;
    if (withBuffer && bits <= 16) {
      palette.assign(size_t{3} << bits, 0xEE);
      header.palette = palette.data();
    }
    if (!colours.empty()) {
      for (size_t i = 0; i < colours.size(); ++i) Set(i, colours[i]);
      header.paletteFlags = engine::kPalettePresent;
    }
  }
  ~Header() { EXPECT_EQ(core::DestroyTagList(tags), kOk); }

  void Set(size_t i, Rgb c) {
    palette[3 * i] = c.red;
    palette[3 * i + 1] = c.green;
    palette[3 * i + 2] = c.blue;
  }
  Rgb At(size_t i) const { return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]}; }
  Palette Entries() const {
    Palette out;
    for (size_t i = 0; i < palette.size() / 3; ++i) out.push_back(At(i));
    return out;
  }
  void Tag(const char* key, const char* value) { EXPECT_EQ(core::SetTag(tags, key, value), kOk); }
};

std::vector<int> Reds(const Palette& palette) {
  std::vector<int> out;
  for (Rgb c : palette) out.push_back(c.red);
  return out;
}

Palette Greys(std::vector<int> values) {
  Palette out;
  for (int v : values) out.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
  return out;
}

TEST(OutputPalette, FixedPaletteItems) {
  // Item numbers indexed by bit depth. Slot 0 is a filler that is not read: depth 0 is expected to
  // give 144, like the depths from 8 up.
  const int16_t items[] = {137, 137, 138, 139, 21, 141, 142, 143, 144, 144, 144};
  for (unsigned bits = 0; bits <= 10; ++bits) {
    EXPECT_EQ(FixedPaletteItem(bits, false), bits == 0 ? 144 : items[bits]) << bits;
  }
  EXPECT_EQ(FixedPaletteItem(4, true), 140);
}

// The fixed palettes of DAD.RES hold what the dither kernels and display converters
// index: every colour sits at the cell its channel levels give.
TEST(OutputPalette, EveryDepthsFixedPalette) {
  BuiltResources resources;
  ASSERT_NE(resources.file, nullptr);
  const auto load = [&](unsigned bits, const char* cproc) {
    Header src("TIF", 24);
    Header dst("BMP", static_cast<uint8_t>(bits));
    dst.header.resourceFile = resources.file;
    if (cproc) dst.Tag("TIFBMPCPROC", cproc);
    EXPECT_EQ(LoadFixedPalette(src.header, dst.header), kOk) << bits;
    return dst.Entries();
  };

  EXPECT_EQ(load(1, nullptr), Greys({0, 255}));
  EXPECT_EQ(load(2, nullptr), Greys({0, 85, 170, 255}));

  // Cell (red < 128) + 2 (green < 128) + 4 (blue < 128).
  const Palette corners = load(3, nullptr);
  // A set bit in the cell number means a dark channel: cell 0 is white, cell 1 lacks only red and
  // is (0, 255, 255), cell 7 is black.
  for (int cell = 0; cell < 8; ++cell) {
    const Rgb c = corners[cell];
    EXPECT_EQ((c.red < 128) + 2 * (c.green < 128) + 4 * (c.blue < 128), cell);
    EXPECT_TRUE((c.red == 0 || c.red == 255) && (c.green == 0 || c.green == 255) &&
                (c.blue == 0 || c.blue == 255));
  }

  const Palette standard = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  EXPECT_EQ(load(4, "HALF"), standard);
  EXPECT_EQ(load(4, "DITH"), standard);
  EXPECT_EQ(load(4, nullptr), standard);  // the first 16 entries of item 21
  // The corner colours of 4-bit displays are at these indices.
  const int displayCorner[8] = {0, 12, 10, 14, 9, 13, 11, 15};
  // Here a set bit means a bright channel, with red worth 4, green 2 and blue 1: corner 4 is pure
  // red, found at index 9.
  for (int corner = 0; corner < 8; ++corner) {
    const Rgb c = standard[displayCorner[corner]];
    EXPECT_EQ((c.red >= 128) * 4 + (c.green >= 128) * 2 + (c.blue >= 128), corner);
  }

  // The level each cube kernel quantises a channel to.
  struct Cube {
    unsigned bits;
    int levels;
    int (*level)(int v);
    size_t greys;
  };
  // Level 0 is the brightest. For 5 bits, 255 gives 63 / 128 = 0, 128 gives 190 / 128 = 1 and 0
  // gives 318 / 128 = 2.
  const Cube cubes[] = {
      {5, 3, [](int v) { return (318 - v) / 128; }, 5},
      {6, 4, [](int v) { return (296 - v) / 85; }, 0},
      {7, 5, [](int v) { return (286 - v) / 64; }, 3},
      {8, 6, [](int v) { return (281 - v) / 51; }, 40},
  };
  for (const Cube& cube : cubes) {
    SCOPED_TRACE(cube.bits);
    const Palette palette = load(cube.bits, nullptr);
    const int n = cube.levels;
    // Feeding a palette colour back through the kernel's rounding must return its own cell, with
    // red varying fastest: for three levels, cell 1 has red one level down and cell 3 has green
    // one level down.
    for (int cell = 0; cell < n * n * n; ++cell) {
      const Rgb c = palette[cell];
      EXPECT_EQ(cube.level(c.red) + n * cube.level(c.green) + n * n * cube.level(c.blue), cell);
    }
    EXPECT_EQ(palette[0], (Rgb{255, 255, 255}));
    EXPECT_EQ(palette[n * n * n - 1], (Rgb{0, 0, 0}));
    for (size_t i = n * n * n; i < palette.size(); ++i) {
      EXPECT_TRUE(palette[i].red == palette[i].green && palette[i].green == palette[i].blue) << i;
    }
    EXPECT_EQ(palette.size() - n * n * n, cube.greys);
  }

  // 8 bits: the display's cube codes L(r) + 6 L(g) + 36 L(b), L(v) = 5 - (v + 25) / 51,
  // and its grey codes 215 + (v >> 3).
  const Palette display = load(8, nullptr);
  // The display rounds slightly differently from the kernel above: 26 gives 255 / 51 = 5 there but
  // 5 - 51 / 51 = 4 here. The same 216 entries have to suit both, so their values must stay off
  // such edges.
  for (int code = 0; code < 216; ++code) {
    const auto level = [](int v) { return 5 - (v + 25) / 51; };
    const Rgb c = display[code];
    EXPECT_EQ(level(c.red) + 6 * level(c.green) + 36 * level(c.blue), code);
  }
  // Code 216 thus needs a red of 8 to 15 and code 246 one of 248 to 255. Reds below 8 would give
  // 215, the last cube cell, which is already black.
  for (int code = 216; code <= 246; ++code) {
    EXPECT_EQ(215 + (display[code].red >> 3), code);
  }
  EXPECT_EQ(display[246], (Rgb{255, 255, 255}));
}

TEST(OutputPalette, LoadFixedPaletteChecksTheItem) {
  // Item 139 is one byte short of the 24 that 8 entries take, and item 137, wanted for 1 bit, is
  // absent. The others differ in marker, so the bytes loaded name the item.
  Resources resources({{139, std::vector<uint8_t>(23, 7)},
                       {140, Marked(1, 16)},
                       {21, Marked(2, 256)},
                       {144, Marked(3, 256)}});
  struct Case {
    const char* label;
    uint8_t bits;
    const char* cproc;
    bool withFile;
    bool withBuffer;
    Result expect;
    int marker;  // of every entry after success
  };
  const Case cases[] = {
      {"item shorter than 8 entries", 3, nullptr, true, true, kErrRead, 0xEE},
      {"item absent", 1, nullptr, true, true, kErrResourceMissing, 0xEE},
      {"no resource file", 8, nullptr, false, true, kErrResourceMissing, 0xEE},
      {"no palette buffer", 8, nullptr, true, false, kErrColorMapNotAllocated, 0},
      {"4 bits, HALF: item 140", 4, "HALF", true, true, kOk, 1},
      {"4 bits, DITH: item 140", 4, "DITH", true, true, kOk, 1},
      {"4 bits, SNAP: item 21", 4, "SNAP", true, true, kOk, 2},
      {"4 bits, no CPROC: item 21", 4, nullptr, true, true, kOk, 2},
      {"8 bits: item 144", 8, nullptr, true, true, kOk, 3},
      {"16 bits: item 144 is too short", 16, nullptr, true, true, kErrRead, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src("PCX", 8);
    Header dst("TIF", c.bits, {}, c.withBuffer);
    if (c.withFile) dst.header.resourceFile = resources.file;
    if (c.cproc) dst.Tag("PCXTIFCPROC", c.cproc);
    EXPECT_EQ(LoadFixedPalette(src.header, dst.header), c.expect);
    // After a failure 0xEE has to be intact, so nothing may be written before the item's length is
    // known to suffice. Without a buffer the vector is empty and the loop checks nothing.
    for (uint8_t byte : dst.palette) ASSERT_EQ(byte, c.marker);
  }
}

TEST(OutputPalette, LoadDefaultPaletteFillsOnlyTheHeadersEntries) {
  std::vector<uint8_t> item(768);
  for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<uint8_t>(i / 3);
  Resources resources({{21, item}});
  for (uint8_t bits : {8, 4, 1}) {
    SCOPED_TRACE(int(bits));
    Header header("BMP", bits);
    header.header.resourceFile = resources.file;
    EXPECT_EQ(LoadDefaultPalette(header.header), kOk);
    // The buffer holds exactly 3 << bits bytes: 768, 48 and 6. A longer item must be cut to the
    // header's depth, or the copy would run past the buffer.
    EXPECT_EQ(header.palette, std::vector<uint8_t>(item.begin(), item.begin() + (3 << bits)));
  }
  Resources shortItem({{21, std::vector<uint8_t>(100)}});
  Header header("BMP", 8);
  header.header.resourceFile = shortItem.file;
  EXPECT_EQ(LoadDefaultPalette(header.header), kErrRead);
}

TEST(OutputPalette, GreyRampsOfEveryDepth) {
  struct Case {
    uint8_t bits;
    std::vector<int> reds;  // empty: checked by first, step and last
    int step;
    int last;
  };
  // The ramps for 3, 5 and 7 bits end at 254, not 255. At 4 bits, 15 steps of 17 reach 255
  // exactly.
  const Case cases[] = {
      {1, {0, 255}, 0, 255},
      {2, {0, 85, 170, 255}, 0, 255},
      {3, {0, 36, 72, 109, 145, 182, 218, 254}, 0, 254},
      {4, {}, 17, 255},
      {5, {}, 0, 254},
      {6, {}, 0, 255},
      {7, {}, 0, 254},
      {8, {}, 1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.bits));
    Header src("PCX", 24);
    Header dst("TIF", c.bits);
    dst.Tag("PCXTIFCOG", "GREY");
    // No resource file is set, so success also shows that a grey ramp needs none.
    ASSERT_EQ(BuildOutputPalette(src.header, dst.header), kOk);
    const Palette entries = dst.Entries();
    const std::vector<int> reds = Reds(entries);
    if (!c.reds.empty()) {
      EXPECT_EQ(reds, c.reds);
    }
    EXPECT_EQ(reds.front(), 0);
    EXPECT_EQ(reds.back(), c.last);
    for (size_t i = 1; i < reds.size(); ++i) {
      EXPECT_TRUE(entries[i].green == reds[i] && entries[i].blue == reds[i]);
      EXPECT_GT(reds[i], reds[i - 1]);
      if (c.step) {
        EXPECT_EQ(reds[i] - reds[i - 1], c.step);
      }
    }
  }
}

TEST(OutputPalette, BuildOutputPaletteByDepth) {
  Resources resources({{144, Marked(9, 256)}, {140, Marked(8, 16)}, {21, Marked(7, 256)}});
  const Palette blackWhite = {{0, 0, 0}, {255, 255, 255}};
  Palette sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back({uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  Palette greys256;
  for (int i = 0; i < 256; ++i) greys256.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});

  struct Case {
    const char* label;
    uint8_t srcBits;
    const Palette* srcPalette;  // NULL: no palette flag, no buffer
    uint8_t dstBits;
    std::vector<std::pair<const char*, const char*>> tags;
    Result expect;
    Palette expectPalette;  // empty: every entry holds `marker`
    int marker;
  };
  Palette alternating;
  for (int i = 0; i < 15; ++i) alternating.push_back(blackWhite[i % 2]);
  alternating.push_back({255, 255, 255});
  Palette ramp4;
  for (int i = 0; i < 16; ++i) ramp4.push_back({uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)});

  // The cases fix an order of precedence. PAL FIXED beats even a copy at equal depth; a copy at
  // equal depth beats COG; without a readable source palette, COG G gives a ramp and otherwise the
  // fixed palette is loaded. An 8-bit source with a palette going into 4 bits ends in the ramp if
  // it is grey and in the fixed palette if not.
  const Case cases[] = {
      {"1 bit into 4: repeated, entry 15 the complement of black",
       1,
       &blackWhite,
       4,
       {},
       kOk,
       alternating,
       0},
      {"same depth: a copy", 4, &sixteen, 4, {}, kOk, sixteen, 0},
      {"same depth with COG G: still a copy",
       4,
       &sixteen,
       4,
       {{"PCXTIFCOG", "G"}},
       kOk,
       sixteen,
       0},
      {"8-bit grey into 4 bits: an even ramp", 8, &greys256, 4, {}, kOk, ramp4, 0},
      {"24 bits into 8: the fixed palette", 24, nullptr, 8, {}, kOk, {}, 9},
      {"24 bits into 8 with COG G: a ramp", 24, nullptr, 8, {{"PCXTIFCOG", "G"}}, kOk, greys256, 0},
      {"PAL FIXED", 4, &sixteen, 4, {{"PCXTIFPAL", "FIXED"}}, kOk, {}, 7},
      {"PAL FIXED, 4 bits, HALF",
       4,
       &sixteen,
       4,
       {{"PCXTIFPAL", "FIXED"}, {"PCXTIFCPROC", "HALF"}},
       kOk,
       {},
       8},
      {"PAL fixed in lower case", 4, &sixteen, 4, {{"PCXTIFPAL", "fixed"}}, kOk, {}, 7},
      {"PAL other than FIXED does nothing",
       4,
       &sixteen,
       4,
       {{"PCXTIFPAL", "FIX"}},
       kOk,
       sixteen,
       0},
      {"colour source into fewer bits: fixed", 8, &sixteen, 4, {}, kOk, {}, 7},
      // A source of 2 to 8 bits without a palette is never read.
      {"paletteless 4 bits into 4: fixed", 4, nullptr, 4, {}, kOk, {}, 7},
      {"paletteless 4 bits into 4, COG G: a ramp",
       4,
       nullptr,
       4,
       {{"PCXTIFCOG", "G"}},
       kOk,
       ramp4,
       0},
      {"paletteless 2 bits into 8: fixed", 2, nullptr, 8, {}, kOk, {}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src("PCX", c.srcBits, c.srcPalette ? *c.srcPalette : Palette{}, c.srcPalette != nullptr);
    Header dst("TIF", c.dstBits);
    dst.header.resourceFile = resources.file;
    for (auto [key, value] : c.tags) dst.Tag(key, value);
    EXPECT_EQ(BuildOutputPalette(src.header, dst.header), c.expect);
    if (!c.expectPalette.empty()) {
      EXPECT_EQ(dst.Entries(), c.expectPalette);
    } else {
      for (uint8_t byte : dst.palette) ASSERT_EQ(byte, c.marker);
    }
  }

  // A palette flag without a buffer counts as no palette.
  Header flagged("PCX", 4);
  flagged.header.paletteFlags = engine::kPalettePresent;
  flagged.header.palette = nullptr;
  Header dst("TIF", 4);
  dst.header.resourceFile = resources.file;
  EXPECT_EQ(BuildOutputPalette(flagged.header, dst.header), kOk);
  for (uint8_t byte : dst.palette) ASSERT_EQ(byte, 7);
}

TEST(OutputPalette, BuildOutputPaletteRefusals) {
  Header src("PCX", 8, {{1, 2, 3}});
  Header none("TIF", 8, {}, false);
  EXPECT_EQ(BuildOutputPalette(src.header, none.header), kErrColorMapNotAllocated);

  Header fixed("TIF", 8);
  fixed.header.paletteFlags = engine::kPaletteFixed | engine::kPalettePresent;
  EXPECT_EQ(BuildOutputPalette(src.header, fixed.header), kPaletteFixedByFilter);
  for (uint8_t byte : fixed.palette) ASSERT_EQ(byte, 0xEE);

  Header missing("TIF", 8);
  // 24 bits into 8 wants item 144, and no resource file is set.
  EXPECT_EQ(BuildOutputPalette(Header("PCX", 24).header, missing.header), kErrResourceMissing);
}

// An area-averaged source hands its 2^p entries over through a buffer without the flag.
TEST(OutputPalette, AreaAveragedSourcePaletteGoesFirst) {
  Resources resources({{144, Marked(9, 256)}, {21, Marked(7, 256)}, {139, Marked(7, 8)}});
  struct Case {
    size_t entries;
    uint8_t dstBits;
    bool copied;
  };
  // The count must be a power of two from 2 up and fit the destination: 4 into 8 bits and 16 into
  // 4 pass, 16 into 3 bits does not fit, 3 is no power of two and 1 is refused as well.
  for (const Case& c : {Case{4, 8, true}, Case{16, 4, true}, Case{16, 3, false}, Case{3, 8, false},
                        Case{1, 8, false}}) {
    SCOPED_TRACE(std::to_string(c.entries) + " into " + std::to_string(c.dstBits));
    Header src("PCX", 24);
    src.header.stageFlags = engine::kStageAreaAverage;
    // Of what the source passes on, only the size of this block reflects the entry count, so it is
    // taken from the core allocator and not from a vector.
    auto* buffer = static_cast<uint8_t*>(core::MemAlloc(3 * c.entries));
    for (size_t i = 0; i < 3 * c.entries; ++i) buffer[i] = 0x42;
    src.header.palette = buffer;
    Header dst("TIF", c.dstBits);
    dst.header.resourceFile = resources.file;
    EXPECT_EQ(BuildOutputPalette(src.header, dst.header), kOk);
    const uint8_t fixedMarker = c.dstBits == 8 ? 9 : 7;
    for (size_t i = 0; i < dst.palette.size(); ++i) {
      // A copy covers only the first entries; the fixed palette shows behind them. With 4 entries
      // into 8 bits, bytes 0 to 11 are 0x42 and the other 756 are 9.
      ASSERT_EQ(dst.palette[i], c.copied && i < 3 * c.entries ? 0x42 : fixedMarker) << i;
    }
    EXPECT_EQ(core::MemFree(buffer), kOk);
  }
}

TEST(OutputPalette, InterpolatePaletteRange) {
  std::vector<uint8_t> palette(24, 0);
  palette[21] = palette[22] = palette[23] = 255;
  palette[1] = 200;  // green falls
  palette[22] = 4;
  InterpolatePaletteRange(palette, 0, 7);
  std::vector<int> reds;
  std::vector<int> greens;
  for (int i = 0; i < 8; ++i) {
    reds.push_back(palette[3 * i]);
    greens.push_back(palette[3 * i + 1]);
  }
  // The step is truncated once and then repeated: 255 / 7 = 36, so entry 6 is 216, not 218, and
  // the given last entry closes the gap. Green falls by exactly 196 / 7 = 28.
  EXPECT_EQ(reds, (std::vector<int>{0, 36, 72, 108, 144, 180, 216, 255}));
  EXPECT_EQ(greens, (std::vector<int>{200, 172, 144, 116, 88, 60, 32, 4}));

  // Entries outside the palette, or none between: nothing changes.
  const std::vector<uint8_t> before = palette;
  // With 24 bytes the last entry is 7, so 8 lies outside; 3 and 4 have none between them, and 5 to
  // 2 runs backwards.
  InterpolatePaletteRange(palette, 0, 8);
  InterpolatePaletteRange(palette, 3, 4);
  InterpolatePaletteRange(palette, 5, 2);
  EXPECT_EQ(palette, before);
}

TEST(OutputPalette, FixedMapWithinTolerance) {
  BuiltResources resources;
  ASSERT_NE(resources.file, nullptr);
  // The eight corners, scattered over a 4-bit palette.
  const Palette corners = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255}, {0, 0, 255},
                           {255, 255, 0},   {0, 255, 0},   {255, 0, 0},   {0, 0, 0}};
  // at[i] is where corner i goes in the palette; the corners are in the cell order of the 3-bit
  // fixed palette, so the finished map has to equal this list.
  const int at[8] = {15, 3, 9, 1, 12, 6, 4, 0};
  struct Case {
    const char* label;
    uint8_t method;
    uint8_t dstBits;
    int nudge;  // added to the red of the palette's copy of corner 1
    const char* snapTolerance;
    bool mapped;
  };
  // An absent SNAPTOL acts as a tolerance of 1: a red off by 1 still maps, one off by 2 needs the
  // tag.
  const Case cases[] = {
      {"all corners present", kColorMethodHalf, 4, 0, nullptr, true},
      {"one 2 away, SNAPTOL absent", kColorMethodDith, 4, 2, nullptr, false},
      {"one 1 away, SNAPTOL absent", kColorMethodDith, 4, 1, nullptr, true},
      {"one 2 away, SNAPTOL 2", kColorMethodHalf, 4, 2, "2", true},
      {"SNAP builds no map", kColorMethodSnap, 4, 0, nullptr, false},
      {"2 bits build no map", kColorMethodHalf, 2, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Header src("PCX", 24);
    if (c.snapTolerance) src.Tag("SNAPTOL", c.snapTolerance);
    Header dst("TIF", c.dstBits);
    dst.header.resourceFile = resources.file;
    dst.header.paletteFlags = engine::kPalettePresent;
    // The filler is at least 100 away from every corner in each channel, so it cannot be taken for
    // one.
    for (size_t i = 0; i < dst.palette.size() / 3; ++i) dst.Set(i, {100, 100, 100});
    if (c.dstBits == 4) {
      for (int i = 0; i < 8; ++i) dst.Set(at[i], corners[i]);
      dst.palette[3 * at[1]] = static_cast<uint8_t>(dst.palette[3 * at[1]] + c.nudge);
    }
    uint8_t* map = nullptr;
    // No map is not an error: the call still returns kOk and leaves the pointer null. A map that
    // was built belongs to the caller, who frees it below.
    ASSERT_EQ(MapFixedPaletteWithinTolerance(src.header, dst.header, c.method, &map), kOk);
    EXPECT_EQ(map != nullptr, c.mapped);
    if (!map) continue;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(map[i], at[i]) << i;
    EXPECT_EQ(core::MemFree(map), kOk);
  }

  // The fixed palette cannot be loaded, or memory is short.
  Header src("PCX", 24);
  Header dst("TIF", 8);
  dst.header.paletteFlags = engine::kPalettePresent;
  uint8_t* map = nullptr;
  // Without a resource file the load fails, yet the caller sees kErrOutOfMemory, not the
  // kErrResourceMissing that LoadFixedPalette gives by itself.
  EXPECT_EQ(MapFixedPaletteWithinTolerance(src.header, dst.header, kColorMethodHalf, &map),
            kErrOutOfMemory);
  EXPECT_EQ(map, nullptr);
  dst.header.resourceFile = resources.file;
  // With the file now set, one failing allocation is the only obstacle. Resetting the count to 0
  // afterwards keeps a failure from carrying over into later code.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(MapFixedPaletteWithinTolerance(src.header, dst.header, kColorMethodHalf, &map),
            kErrOutOfMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(map, nullptr);
}

}  // namespace
}  // namespace krpls::raster
