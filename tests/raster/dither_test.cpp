/*
 * Checks the dither kernels at two levels: one pixel at a time on processors filled by hand, where
 * the expected index can be worked out on paper, and through ConvertRowBlock on whole pictures.
 * KernelRig owns a hand-made processor; Stage owns a source side, a destination side, their shared
 * options and the processor built from them. A stage takes its options and colours first, then
 * Build, Run and Output in that order, since Build works from the options and palette and Output
 * decodes the records that Run left with the capture steps. The picture tests hold that output
 * against direct kernel calls, a repeating pattern, expected palette colours or the source's mean
 * colour.
 */
#include "raster/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "raster/raster_stage.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using engine::Rgb;
using Image = std::vector<std::vector<uint16_t>>;
using KernelFn = uint16_t (*)(uint32_t, uint32_t, Rgb, const ColorProcessor&);

// --- Kernels on hand-made processors ---

struct KernelRig {
  ColorProcessor* p = nullptr;
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not permit.
  KernelRig() { EXPECT_EQ(AllocColorProcessor(&p, 8), kOk); }
  ~KernelRig() { FreeColorProcessor(p); }
  // A copy would hold the same pointer, and the processor would be freed twice.
  KernelRig(const KernelRig&) = delete;

  template <typename T>
  static T* Block(size_t count) {
    // The rig frees nothing but the processor, so a block belongs to the processor once it is
    // assigned to one of its fields.
    return static_cast<T*>(core::MemAlloc(count * sizeof(T)));
  }
  // Replaces the threshold cell, freeing the previous one first, so a test may call it again on
  // the same rig. Values are stored row by row: in a cell 4 wide, column 3 of row 1 lands at 1 x 4
  // + 3 = 7.
  void Cell(uint8_t width, uint8_t height, const std::function<uint8_t(int c, int r)>& value) {
    FreeThresholdCell(&p->cell);
    p->cell = {Block<uint8_t>(size_t{width} * height), width, height};
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) p->cell.cells[r * width + c] = value(c, r);
    }
  }
  // With one value throughout, the pixel's position no longer matters and the answer depends on
  // the colour alone.
  void FlatCell(uint8_t value) {
    Cell(8, 8, [value](int, int) { return value; });
  }
  // Mapping i to i makes a cube kernel return the cube cell number itself. 256 entries are enough
  // for the largest cube, 6 x 6 x 6 = 216.
  void IdentityCubeMap() {
    p->fixedMap = Block<uint8_t>(256);
    for (int i = 0; i < 256; ++i) p->fixedMap[i] = static_cast<uint8_t>(i);
  }
  // Grey map g -> g, every entry reaching `reach` levels up and down.
  void GreyTables(uint8_t reach) {
    // The mode is what sends DitherPixel to the grey kernel. The two tables below are assigned
    // without freeing what was there, so this runs once per rig.
    p->colourMode = kColourModeGrey;
    p->colourTable = Block<uint8_t>(kGrayMapBytes);
    for (int g = 0; g < 256; ++g) p->colourTable[g] = static_cast<uint8_t>(g);
    p->entryExtents = Block<uint8_t>(256 * kGrayExtentBytes);
    std::memset(p->entryExtents, reach, 256 * kGrayExtentBytes);
  }
  // An inverse map giving red >> 3, and entries reaching 8 (d + 1) in direction d.
  void ColourTables() {
    p->colourTable = Block<uint8_t>(kInverseColorMapBytes);
    for (uint32_t cell = 0; cell < kInverseColorMapBytes; ++cell) {
      p->colourTable[cell] = static_cast<uint8_t>(cell >> 10);
    }
    // Red >> 3 gives 0 to 31, hence 32 entries.
    p->entryExtents = Block<uint8_t>(32 * kColorExtentBytes);
    for (int i = 0; i < 32; ++i) {
      // A different reach per direction lets the resulting index tell which direction was taken:
      // direction 1 reaches 16, direction 3 reaches 32 and direction 4 reaches 40.
      for (int d = 0; d < 8; ++d) p->entryExtents[i * 8 + d] = static_cast<uint8_t>(8 * (d + 1));
    }
  }
};

// A fixed-palette kernel with the number of levels it has per channel, so its cube has levels x
// levels x levels cells.
struct Cube {
  const char* label;
  KernelFn kernel;
  int levels;
};
const Cube kCubes[] = {{"eight corners", DitherPixelRgb8, 2},
                       {"3 levels", DitherPixelCube3, 3},
                       {"4 levels", DitherPixelCube4, 4},
                       {"5 levels", DitherPixelCube5, 5},
                       {"6 levels", DitherPixelCube6, 6}};

// The level values of the fixed palettes: level 0 is 255, the last is 0.
uint8_t LevelValue(int level, int levels) {
  // Halves round away from zero: three levels give 255, 128 (from 127.5) and 0, and five give 255,
  // 191, 128, 64 and 0.
  return static_cast<uint8_t>(std::lround(255.0 * (levels - 1 - level) / (levels - 1)));
}

// At the midpoint the cell moves nothing, so a colour that is in the cube must come back as its
// own cell number wherever the pixel lies.
TEST(DitherKernels, CubeColoursStayWhereTheCellIsAtItsMidpoint) {
  for (const Cube& cube : kCubes) {
    SCOPED_TRACE(cube.label);
    KernelRig rig;
    rig.FlatCell(kDitherMidpoint);
    rig.IdentityCubeMap();
    const int n = cube.levels;
    for (int cell = 0; cell < n * n * n; ++cell) {
      // The cell number is read in base n with red as the lowest digit, then green, then blue. For
      // n = 3, cell 5 is red level 2, green level 1 and blue level 0, the colour 0, 128, 255.
      const Rgb colour{LevelValue(cell % n, n), LevelValue(cell / n % n, n),
                       LevelValue(cell / (n * n), n)};
      // The last position lies outside the 8 x 8 cell in both directions, so the wrap of row and
      // column is covered too.
      for (const auto& [x, y] : {std::pair{0u, 0u}, {5u, 3u}, {13u, 40u}}) {
        ASSERT_EQ(cube.kernel(x, y, colour, *rig.p), cell) << cell << " at " << x << "," << y;
      }
    }
  }
}

// The channels in a case mostly sit one level apart on the two sides of a threshold, so an offset
// wrong by one changes the index.
TEST(DitherKernels, MoveTheColourByTheCellValue) {
  struct Case {
    const char* label;
    KernelFn kernel;
    uint8_t cell;
    Rgb colour;
    uint16_t expected;
  };
  // Level 0 is the bright end, so a channel that stays bright adds nothing. For 3 levels, 128 + 63
  // = 191 reaches level 0 while 127 + 63 = 190 stays at level 1, giving 0 + 1 x 3 + 0 = 3. For 6
  // levels, 205 - 25 = 180 is level 1 in the three channels, giving 1 + 6 + 36 = 43.
  const Case cases[] = {
      {"corners, cell 0: 127 is dark, 128 bright", DitherPixelRgb8, 0, {127, 128, 127}, 1 + 4},
      {"corners, cell 200 counts as -56", DitherPixelRgb8, 200, {184, 183, 255}, 2},
      {"3 levels, cell 252 adds 63", DitherPixelCube3, 252, {128, 127, 128}, 3},
      {"4 levels, cell 252 adds 42", DitherPixelCube4, 252, {169, 170, 169}, 1 + 16},
      {"5 levels, cell 2 takes 31", DitherPixelCube5, 2, {254, 253, 254}, 5},
      {"6 levels, cell 0 takes 25, truncated", DitherPixelCube6, 0, {205, 205, 205}, 1 + 6 + 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KernelRig rig;
    rig.FlatCell(c.cell);
    rig.IdentityCubeMap();
    EXPECT_EQ(c.kernel(3, 7, c.colour, *rig.p), c.expected);
  }
}

// Here the move is not a fixed share of the cell value but the reach of the nearest palette entry
// times t, shifted right by 7, where t is the cell value less 126.
TEST(DitherKernels, GeneralKernelsMoveByTheReachOfTheNearestEntry) {
  struct Case {
    const char* label;
    bool grey;
    uint8_t reach;  // grey kernel: up and down
    uint8_t cell;
    Rgb colour;
    uint16_t expected;
  };
  // The shift rounds downwards, so equal reaches give unequal moves: 40 x 126 = 5040 becomes 39
  // and 100 goes up to 139, while -5040 becomes -40 and 100 goes down to 60. A reach of 0 leaves
  // the level alone, so the first case shows the grey weighting by itself.
  const Case cases[] = {
      {"grey: red counts as 76", true, 0, 252, {255, 0, 0}, 76},
      {"grey: up by (40 x 126) >> 7", true, 40, 252, {100, 100, 100}, 139},
      {"grey: down, shifted to the floor", true, 40, 0, {100, 100, 100}, 60},
      {"grey: held to white", true, 120, 252, {250, 250, 250}, 255},
      // Red leans up alone; t = 126 moves it by (40 x 126) >> 7 in direction 4.
      {"colour: one channel up", false, 0, 252, {200, 50, 50}, (200 + 39) >> 3},
      // t < 0 turns the leans to green and blue; their even count negates t: direction 3.
      {"colour: leans turned", false, 0, 0, {200, 50, 50}, (200 - 31) >> 3},
      // Red and green lean up, an even count: t = -126, direction 6 ^ 7 = 1.
      {"colour: direction complemented", false, 0, 252, {200, 200, 50}, (200 - 16) >> 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KernelRig rig;
    rig.FlatCell(c.cell);
    if (c.grey) {
      rig.GreyTables(c.reach);
      EXPECT_EQ(DitherPixelGray(1, 2, c.colour, *rig.p), c.expected);
      // DitherPixel picks between the two general kernels by the processor's mode, so it must
      // agree with the direct call.
      EXPECT_EQ(DitherPixel(1, 2, c.colour, *rig.p), c.expected);
    } else {
      rig.ColourTables();
      EXPECT_EQ(DitherPixelColor(1, 2, c.colour, *rig.p), c.expected);
      EXPECT_EQ(DitherPixel(1, 2, c.colour, *rig.p), c.expected);
    }
  }
}

// One cell entry (column 3, row 1 of a 4 x 2 cell) differs: the general kernels meet it
// at row mod 2, column mod 4, the cube kernels at column mod 2, row mod 4.
TEST(DitherKernels, ReadTheCellAtTheirOwnPosition) {
  // The odd value is byte 7 of the cell. Seen as 4 columns that is row 1, column 3; seen as 2
  // columns it is 3 x 2 + 1, row 3, column 1. Both kernel families therefore read the same bytes
  // with different row lengths.
  KernelRig rig;
  rig.Cell(4, 2, [](int c, int r) { return c == 3 && r == 1 ? 252 : 0; });
  rig.IdentityCubeMap();
  rig.GreyTables(40);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const bool general = y % 2 == 1 && x % 4 == 3;
      EXPECT_EQ(DitherPixelGray(x, y, {100, 100, 100}, *rig.p), general ? 139 : 60);
      // Grey 128 less 4 is dark in every channel; plus 0 bright.
      const bool cube = x % 2 == 1 && y % 4 == 3;
      // As a signed byte 252 is -4, and 128 - 4 = 124 falls below the bright half, so the three
      // dark channels give 1 + 2 + 4 = 7.
      EXPECT_EQ(DitherPixelRgb8(x, y, {128, 128, 128}, *rig.p), cube ? 7 : 0);
    }
  }
}

// A kernel that lacks a table, or has one too short for its cube, answers index 0 instead of
// reading outside it. The steps add or swap one table at a time, so their order matters.
TEST(DitherKernels, AnswerZeroWithoutTheirTables) {
  KernelRig rig;
  rig.IdentityCubeMap();
  rig.GreyTables(40);
  EXPECT_EQ(DitherPixelGray(0, 0, {100, 100, 100}, *rig.p), 0);  // no cell yet
  EXPECT_EQ(DitherPixelCube6(0, 0, {0, 0, 0}, *rig.p), 0);
  rig.FlatCell(126);
  // Black is the last level in each channel: 5 + 5 x 6 + 5 x 36 = 215.
  EXPECT_EQ(DitherPixelCube6(0, 0, {0, 0, 0}, *rig.p), 215);
  (void)core::MemFree(rig.p->fixedMap);
  rig.p->fixedMap = KernelRig::Block<uint8_t>(27);  // too short for 216 cells
  std::memset(rig.p->fixedMap, 9, 27);
  EXPECT_EQ(DitherPixelCube6(0, 0, {0, 0, 0}, *rig.p), 0);
  // 3 x 3 x 3 = 27 cells fit this map exactly, so the smaller cube is still served from it.
  EXPECT_EQ(DitherPixelCube3(0, 0, {0, 0, 0}, *rig.p), 9);
  EXPECT_EQ(DitherPixelColor(0, 0, {0, 0, 0}, *rig.p), 0);  // its extents are grey ones
}

// Grey mode decides first. Otherwise the depth names a cube, which is taken if the index map is
// there and long enough; the general colour kernel covers the rest.
TEST(DitherKernels, ChoosesTheKernelByModeAndDepth) {
  struct Case {
    const char* label;
    unsigned bits;
    bool grey;
    size_t mapEntries;  // 0: no cube index map
    DitherKernel expected;
  };
  // The cubes need 8, 27, 64, 125 and 216 entries. In the last case 125 entries would do for five
  // levels, but 8 bits asks for six.
  const Case cases[] = {
      {"grey mode", 8, true, 256, DitherKernel::kGray},
      {"2 bits", 2, false, 256, DitherKernel::kColor},
      {"3 bits", 3, false, 8, DitherKernel::kRgb8},
      {"4 bits", 4, false, 8, DitherKernel::kRgb8},
      {"5 bits", 5, false, 32, DitherKernel::kCube3},
      {"6 bits", 6, false, 64, DitherKernel::kCube4},
      {"7 bits", 7, false, 128, DitherKernel::kCube5},
      {"8 bits", 8, false, 256, DitherKernel::kCube6},
      {"9 bits", 9, false, 256, DitherKernel::kColor},
      {"no map: the palette lacks the fixed colours", 8, false, 0, DitherKernel::kColor},
      {"a map shorter than the cube", 8, false, 125, DitherKernel::kColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KernelRig rig;
    if (c.grey) rig.p->colourMode = kColourModeGrey;
    // The map's bytes are left unset, as the choice must depend on its presence and length alone.
    if (c.mapEntries) rig.p->fixedMap = KernelRig::Block<uint8_t>(c.mapEntries);
    EXPECT_EQ(ChooseDitherKernel(c.bits, *rig.p), c.expected);
  }
}

// --- Through the raster stage ---

// The resource file the build writes beside the program: the fixed palettes.
struct BuiltResources {
  // Stays null if the open fails, in which case the destructor has nothing to close.
  core::IFile* file = nullptr;
  BuiltResources() {
    const std::string path = std::string(KRPLS_BIN_DIR) + "/DAD.RES";
    EXPECT_EQ(core::OpenResourceFile(&file, path.c_str(), core::kIFileTypeResource), kOk) << path;
  }
  ~BuiltResources() {
    if (file) {
      EXPECT_EQ(core::CloseResourceFile(file), kOk);
    }
  }
  BuiltResources(const BuiltResources&) = delete;
};

// One end of a conversion: a header plus the palette bytes it points to. The header points into
// this object's own vector, so the vector must not be resized after construction, and a copy's
// header would still point at the original's bytes.
struct Side {
  ImageHeader header{};
  std::vector<uint8_t> palette;
  Side(const char* tag, uint8_t bits, bool planar, uint16_t width, uint16_t height) {
    // Four bytes are copied, the three letters of the tag and its terminating zero, so a shorter
    // tag would be read past its end.
    std::memcpy(header.tag, tag, 4);
    header.flags =
        engine::kHeaderRaster | (planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands);
    header.bitsPerPixel = bits;
    header.width = width;
    header.height = height;
    header.bufferSize = engine::kDefaultBufferSize;
    header.pitchX = header.pitchY = engine::kDefaultPitch;
    // Three bytes per colour for 2 to the power of bits colours: 48 bytes at 4 bits. The depth is
    // capped at 8 here, so a 24-bit side gets 768 bytes rather than a huge table.
    palette.assign(size_t{3} << std::min<int>(bits, 8), 0);
    header.palette = palette.data();
  }
  Rgb Entry(uint32_t i) const { return PaletteEntry(palette.data(), i); }
};

// A 24-bit source of photograph-like colours into a destination with a fixed palette
// (or the given colours), built and run through ConvertRowBlock.
struct Stage {
  // The order of these members matters. The file is opened before the headers that refer to it and
  // closed after them, and the plan is built after dst because it takes the address of dst's
  // header.
  BuiltResources resources;
  Side src;
  Side dst;
  core::TagList* tags = core::CreateTagList();
  ColorProcessor* processor = nullptr;
  testraster::TestPlan plan{{{&dst.header, 0}}};

  Stage(bool srcPlanar, uint8_t dstBits, bool dstPlanar, uint16_t width, uint16_t height,
        const char* method)
      : src("TIF", 24, srcPlanar, width, height), dst("BMP", dstBits, dstPlanar, width, height) {
    // Both headers share one option list, which is why the destructor destroys it once.
    src.header.tags = dst.header.tags = tags;
    dst.header.resourceFile = resources.file;
    src.header.resourceFile = resources.file;
    // The option's key starts with the tags of the two sides, source first.
    Option("TIFBMPCPROC", method);
    // The fixed colours go into dst's palette, and the flag below then declares them present; the
    // band converters refuse a destination without that flag.
    EXPECT_EQ(LoadFixedPalette(src.header, dst.header), kOk);
    dst.header.paletteFlags = engine::kPalettePresent;
    plan.Add(testraster::CaptureStep, 8, 0, 0);
    plan.Add(testraster::CaptureStep, 8, 0, 0);
    plan.Start();
  }
  ~Stage() {
    // This body runs before the members are destroyed, so the processor and the options are gone
    // before the resource file closes.
    FreeColorProcessor(processor);
    EXPECT_EQ(core::DestroyTagList(tags), kOk);
  }
  Stage(const Stage&) = delete;

  void Option(const char* key, const char* value) {
    EXPECT_EQ(core::SetTag(tags, key, value), kOk);
  }
  // Overwrites the fixed palette, so it has to run before Build. Entries beyond the given colours
  // repeat the first one, which adds no new colour to match against.
  void SetColours(const std::vector<Rgb>& colours) {
    for (size_t i = 0; i < dst.palette.size() / 3; ++i) {
      const Rgb c = colours[i < colours.size() ? i : 0];
      std::memcpy(&dst.palette[3 * i], &c, 3);
    }
  }
  // Returns false instead of failing by itself, so that the test can stop with ASSERT_TRUE before
  // it uses a null processor.
  bool Build() {
    processor = BuildColorProcessor(&src.header, &dst.header);
    if (processor) SetColorProcessorPlan(processor, plan.get());
    return processor != nullptr;
  }

  // The colour a worker sees for a source colour.
  Rgb Seen(Rgb colour) const {
    // A non-zero adjustWord means the colour is adjusted before it reaches the kernel. Tests that
    // call a kernel directly must do the same to get the index found in the output.
    if (processor->adjust.adjustWord) AdjustColor(processor->adjust, processor->colourMode, colour);
    return colour;
  }

  // Feeds the picture to ConvertRowBlock in bands of bandRows rows and stops at the first error,
  // which it returns. The last band takes what is left: 11 rows in fours give 4, 4 and 3. bandRows
  // must not be 0, or the loop would make no progress.
  Result Run(const std::function<Rgb(uint32_t, uint32_t)>& colour, uint16_t bandRows) {
    const bool planar = src.header.flags & engine::kHeaderPlanarBands;
    const auto width = static_cast<uint16_t>(src.header.width);
    const auto height = static_cast<uint16_t>(src.header.height);
    for (uint16_t y0 = 0; y0 < height; y0 = static_cast<uint16_t>(y0 + bandRows)) {
      const auto rows = static_cast<uint16_t>(std::min<int>(bandRows, height - y0));
      size_t bytes = 0;
      EXPECT_EQ(planar ? PlanarBandPayloadBytes(width, rows, 24, &bytes)
                       : PackedBandPayloadBytes(width, rows, 24, &bytes),
                kOk);
      void* band = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
      std::span<uint8_t> payload(static_cast<uint8_t*>(band), bytes);
      const auto first = static_cast<int16_t>(y0);
      PlanarBandDesc pd{};
      PackedBandDesc kd{};
      if (planar) {
        // The header is written first because the descriptor is then initialised from the same
        // payload.
        EXPECT_EQ(WritePlanarBandHeader({0, first, width, rows, 24, 0}, payload), kOk);
        EXPECT_EQ(InitPlanarBandDesc(payload, &pd), kOk);
      } else {
        EXPECT_EQ(WritePackedBandHeader({0, first, width, rows, 24}, payload), kOk);
        EXPECT_EQ(InitPackedBandDesc(payload, &kd), kOk);
      }
      // Pixels are addressed by their row in the picture, not in the band, so y starts at y0.
      for (uint16_t y = y0; y < y0 + rows; ++y) {
        for (uint16_t x = 0; x < width; ++x) {
          const Rgb c = colour(x, y);
          const ChannelValues v{c.red, c.green, c.blue};
          EXPECT_EQ(planar ? SetPlanarBandPixel(pd, x, y, MakePlanarDirectPixel(24, v))
                           : SetPackedBandPixel(kd, x, y, MakePackedDirectPixel(24, v)),
                    kOk);
        }
      }
      const Result r = ConvertRowBlock(&band, &src.header, &dst.header, processor);
      // The band is freed before the result is looked at, so an error does not leave it allocated.
      EXPECT_EQ(core::OpFileFreeItem(band), kOk);
      if (r) return r;
    }
    return kOk;
  }

  // Puts the captured bands together as one picture of palette indexes. Pixels not covered by a
  // record keep 0xFFFF, which is no index of a palette of up to 256 colours.
  Image Output() const {
    Image image(static_cast<size_t>(dst.header.height),
                std::vector<uint16_t>(static_cast<size_t>(dst.header.width), 0xFFFF));
    for (const testraster::CapturedRecord& record : testraster::CapturedRecords()) {
      // The captured record is const, so the descriptor gets a writable copy, which outlives the
      // reads below.
      std::vector<uint8_t> payload = record.payload;
      PlanarBandDesc pd{};
      PackedBandDesc kd{};
      // The layout comes from the record itself, not from what the stage asked for.
      const bool planar = (record.operatorWord & core::kOpNumberMask) == core::kOpPlanarBand;
      EXPECT_EQ(planar ? InitPlanarBandDesc(payload, &pd) : InitPackedBandDesc(payload, &kd), kOk);
      const int16_t y0 = planar ? pd.y0 : kd.y0;
      const int16_t y1 = planar ? pd.y1 : kd.y1;
      for (int y = y0; y < y1; ++y) {
        for (uint16_t x = 0; x < dst.header.width; ++x) {
          const auto uy = static_cast<uint16_t>(y);
          image[y][x] = static_cast<uint16_t>(planar ? GetPlanarBandPixel(pd, x, uy)
                                                     : GetPackedBandPixel(kd, x, uy));
        }
      }
    }
    return image;
  }
};

// Red rises from left to right, green from top to bottom, and blue towards the lower left, with
// one noise value from -20 to 20 added to the three channels. The noise is a hash of the position,
// so a pixel has the same colour on each call. Width and height must be above 1, as both less 1
// are divisors. At 0,0 in a 96 x 64 picture the noise is -20, and the colour is 0, 0, 133.
Rgb PhotoColour(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  uint32_t seed = (x * 73856093u) ^ (y * 19349663u);
  seed = seed * 1103515245u + 12345u;
  const int noise = static_cast<int>((seed >> 16) % 41) - 20;
  const auto channel = [noise](int v) {
    return static_cast<uint8_t>(std::clamp(v + noise, 0, 255));
  };
  return {channel(static_cast<int>(x * 255 / (width - 1))),
          channel(static_cast<int>(y * 255 / (height - 1))),
          channel(static_cast<int>(((width - 1 - x) + y) * 255 / (width + height - 2)))};
}

struct Layout {
  bool srcPlanar;
  bool dstPlanar;
  const char* label;
};
constexpr Layout kLayouts[] = {{true, false, "planar to packed"},
                               {false, true, "packed to planar"},
                               {true, true, "planar to planar"},
                               {false, false, "packed to packed"}};

// Turns the chosen kernel into the function to compare with. There is no default case, so a
// compiler that warns about unhandled enumerators will point here when one is added.
KernelFn KernelOf(DitherKernel kernel) {
  switch (kernel) {
    case DitherKernel::kGray:
      return DitherPixelGray;
    case DitherKernel::kColor:
      return DitherPixelColor;
    case DitherKernel::kRgb8:
      return DitherPixelRgb8;
    case DitherKernel::kCube3:
      return DitherPixelCube3;
    case DitherKernel::kCube4:
      return DitherPixelCube4;
    case DitherKernel::kCube5:
      return DitherPixelCube5;
    case DitherKernel::kCube6:
      return DitherPixelCube6;
  }
  return nullptr;
}

// Every pixel (x, y) gets its kernel's index at column x + 1, whatever the layouts.
TEST(DitherConverters, GiveEachPixelItsKernelsIndex) {
  struct Case {
    const char* label;
    uint8_t bits;
    const char* method;
    const char* colourOrGrey;
    bool ownColours;  // a palette without the fixed dither colours
    DitherKernel kernel;
  };
  const Case cases[] = {
      {"8 bits, DITH", 8, "DITH", nullptr, false, DitherKernel::kCube6},
      {"7 bits, HALF", 7, "HALF", nullptr, false, DitherKernel::kCube5},
      {"6 bits, DITH", 6, "DITH", nullptr, false, DitherKernel::kCube4},
      {"5 bits, HALF", 5, "HALF", nullptr, false, DitherKernel::kCube3},
      {"4 bits, DITH", 4, "DITH", nullptr, false, DitherKernel::kRgb8},
      {"3 bits, HALF", 3, "HALF", nullptr, false, DitherKernel::kRgb8},
      {"2 bits, DITH", 2, "DITH", nullptr, false, DitherKernel::kColor},
      {"8 bits of other colours, HALF", 8, "HALF", nullptr, true, DitherKernel::kColor},
      {"grey mode, DITH", 6, "DITH", "G", false, DitherKernel::kGray},
  };
  constexpr uint16_t kWidth = 29;
  constexpr uint16_t kHeight = 11;
  for (const Layout& layout : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout.label) + ", " + c.label);
      Stage stage(layout.srcPlanar, c.bits, layout.dstPlanar, kWidth, kHeight, c.method);
      if (c.colourOrGrey) stage.Option("TIFBMPCOG", c.colourOrGrey);
      if (c.ownColours) {
        std::vector<Rgb> colours;
        // The products wrap at 8 bits, which scatters the colours: i = 40 gives red 280 - 256 =
        // 24.
        for (int i = 0; i < 256; ++i) {
          colours.push_back({uint8_t(i * 7), uint8_t(i * 13 + 5), uint8_t(255 - i)});
        }
        stage.SetColours(colours);
      }
      ASSERT_TRUE(stage.Build());
      // Checked before the run, so that a wrong choice of kernel shows up as such and not as a
      // wrong pixel.
      ASSERT_EQ(ChooseDitherKernel(c.bits, *stage.processor), c.kernel);
      const auto colour = [](uint32_t x, uint32_t y) { return PhotoColour(x, y, kWidth, kHeight); };
      // The 11 rows go through as bands of 4, 4 and 3, while the comparison below counts rows over
      // the whole picture.
      ASSERT_EQ(stage.Run(colour, 4), kOk);
      const Image out = stage.Output();
      const KernelFn kernel = KernelOf(c.kernel);
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          ASSERT_EQ(out[y][x], kernel(x + 1, y, stage.Seen(colour(x, y)), *stage.processor))
              << x << "," << y;
        }
      }
    }
  }
}

// The two depths take different paths: 8 bits can use the cube kernel and 2 bits the general
// colour kernel.
TEST(DitherConverters, HalftoneCellsOfSixRepeatEverySixPixels) {
  for (const uint8_t bits : {8, 2}) {
    SCOPED_TRACE(bits);
    Stage stage(false, bits, false, 30, 18, "HALF");
    // One period of 6 x 847 / 254000 inch.
    stage.Option("BMPSFREQ", "5082");
    ASSERT_TRUE(stage.Build());
    ASSERT_EQ(stage.processor->cell.width, 6);
    ASSERT_EQ(stage.processor->cell.height, 6);
    // The colour is constant, so differences between pixels come from the cell alone. Bands of 5
    // rows do not line up with cells of 6, so a pattern that restarted with each band would fail
    // here.
    ASSERT_EQ(stage.Run([](uint32_t, uint32_t) { return Rgb{90, 140, 200}; }, 5), kOk);
    const Image out = stage.Output();
    std::set<uint16_t> used;
    for (uint32_t y = 0; y < 18; ++y) {
      for (uint32_t x = 0; x < 30; ++x) {
        used.insert(out[y][x]);
        ASSERT_EQ(out[y][x], out[y % 6][x % 6]) << x << "," << y;
      }
    }
    // A picture of one index would repeat as well, so at least two must occur.
    EXPECT_GT(used.size(), 1u);
  }
}

// Calls one converter directly, so that its own refusals are seen. Each step takes away something
// it needs and expects either an error or another way to serve.
TEST(DitherConverters, RefuseWhatTheyCannotServe) {
  Stage stage(false, 8, true, 8, 2, "DITH");
  ASSERT_TRUE(stage.Build());
  const auto run = [&](int failingAllocations = 0) {
    size_t bytes = 0;
    EXPECT_EQ(PackedBandPayloadBytes(8, 2, 24, &bytes), kOk);
    void* band = core::OpFileAllocItem(core::kOpPackedBand, bytes);
    EXPECT_EQ(WritePackedBandHeader({0, 0, 8, 2, 24}, {static_cast<uint8_t*>(band), bytes}), kOk);
    // Armed after the band is allocated, so the failure hits the converter's own allocation, and
    // disarmed before the band is freed.
    core::MemFailNextAllocations(failingAllocations);
    const Result r =
        DitherBandPackedToPlanar(&band, &stage.src.header, &stage.dst.header, stage.processor);
    core::MemFailNextAllocations(0);
    EXPECT_EQ(core::OpFileFreeItem(band), kOk);
    return r;
  };
  const uint32_t before = core::MemAllocatedBytes();
  EXPECT_EQ(run(1), kErrOutOfMemory);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
  uint8_t* map = std::exchange(stage.processor->fixedMap, nullptr);
  EXPECT_EQ(run(), kOk);  // the colour kernel serves without the cube
  // The cube map is still away at this point, so the colour kernel would be needed, and without
  // the extents it cannot work.
  uint8_t* extents = std::exchange(stage.processor->entryExtents, nullptr);
  EXPECT_EQ(run(), kErrInternal);
  // Both tables go back so that the processor owns them again when the stage frees it.
  stage.processor->fixedMap = map;
  stage.processor->entryExtents = extents;
  stage.dst.header.paletteFlags = 0;
  EXPECT_EQ(run(), kErrInternal);
  // Of the four runs one succeeded, and the refused ones must not have passed on a band.
  EXPECT_TRUE(testraster::CapturedRecords().size() == 1u);
}

// --- The methods' promises on a photograph ---

// Plain colours snapped to the 16 colours of PC screens take the nearest: yellow, cyan and
// magenta their bright entries (the inverse map of growing cubes gave the dim ones).
TEST(ColourReduction, PlainColoursTakeTheirNearestScreenColour) {
  // Pure yellow is 85 away from 255, 255, 85 in one channel, but 85 away from 170, 170, 0 in two,
  // so the bright entry wins. For pure red it is the other way round: 170, 0, 0 differs in one
  // channel and 255, 85, 85 in two.
  const struct {
    Rgb colour, expected;
  } cases[] = {
      {{255, 255, 0}, {255, 255, 85}}, {{0, 255, 255}, {85, 255, 255}}, {{255, 0, 255}, {255, 85, 255}},
      {{255, 255, 255}, {255, 255, 255}}, {{255, 0, 0}, {170, 0, 0}},   {{0, 0, 0}, {0, 0, 0}},
  };
  constexpr uint16_t kWidth = std::size(cases);
  Stage stage(false, 4, false, kWidth, 1, "SNAP");
  stage.SetColours({{0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
                    {170, 0, 0},     {170, 0, 170},   {170, 170, 0},   {170, 170, 170},
                    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
                    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}});
  ASSERT_TRUE(stage.Build());
  ASSERT_EQ(stage.Run([&](uint32_t x, uint32_t) { return cases[x].colour; }, 1), kOk);
  const Image out = stage.Output();
  for (uint16_t x = 0; x < kWidth; ++x) {
    // Colours are compared rather than indexes, so a failure prints the colour that was taken.
    const Rgb got = stage.dst.Entry(out[0][x]);
    EXPECT_EQ(got, cases[x].expected) << int{got.red} << " " << int{got.green} << " " << int{got.blue};
  }
}

// A 24-bit photograph-like picture reduced to 8, 5, 4 and 1 bits by each method: the
// mean colour stays close to the source's, and only colours the method may give occur.
TEST(ColourReduction, KeepsTheMeanColourOfAPhotograph) {
  struct Case {
    uint8_t bits;
    const char* method;
    double tolerance;  // per channel, in levels of 255
  };
  // Diffusion into the 16 standard colours loses the errors it clamps at the edges of
  // their sparse gamut (green most, 5.1 levels, since each colour takes its nearest
  // entry rather than the dim one of a tie of cubes); the corner kernel's signed cell
  // values average -2.
  const Case cases[] = {
      {8, "DIFF", 1.0}, {8, "HALF", 2.0}, {8, "DITH", 2.0}, {5, "DIFF", 1.0},
      {5, "HALF", 2.0}, {5, "DITH", 2.0}, {4, "DIFF", 5.5}, {4, "HALF", 4.0},
      {4, "DITH", 4.0}, {1, "DIFF", 2.0}, {1, "HALF", 2.0}, {1, "DITH", 2.0},
  };
  constexpr uint16_t kWidth = 96;
  constexpr uint16_t kHeight = 64;
  const auto colour = [](uint32_t x, uint32_t y) { return PhotoColour(x, y, kWidth, kHeight); };
  for (const bool planar : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " to " + std::to_string(c.bits) + " bits" +
                   (planar ? ", planar" : ""));
      Stage stage(planar, c.bits, planar, kWidth, kHeight, c.method);
      ASSERT_TRUE(stage.Build());
      // 64 rows in bands of 3 leave a last band of a single row.
      ASSERT_EQ(stage.Run(colour, 3), kOk);
      const Image out = stage.Output();
      // What the cube kernels may give: the cube index map's entries.
      std::set<uint16_t> allowed;
      // Diffusion does not go through the cube map, so for it the set stays empty and the
      // membership check below is skipped.
      if (stage.processor->fixedMap && std::strcmp(c.method, "DIFF") != 0) {
        const size_t entries = core::MemUsableSize(stage.processor->fixedMap);
        allowed.insert(stage.processor->fixedMap, stage.processor->fixedMap + entries);
      }
      double source[3] = {};
      double reduced[3] = {};
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          const uint16_t index = out[y][x];
          // This also catches a pixel that was not written, since Output leaves 0xFFFF there.
          ASSERT_LT(index, 1u << c.bits) << x << "," << y;
          if (!allowed.empty()) {
            ASSERT_EQ(allowed.count(index), 1u) << x << "," << y;
          }
          const Rgb in = colour(x, y);
          const Rgb got = stage.dst.Entry(index);
          // At 1 bit the source is summed as its grey level in the three channels, so the
          // comparison is one of brightness and not of hue.
          const int grey = GreyLevel(in);
          source[0] += c.bits == 1 ? grey : in.red;
          source[1] += c.bits == 1 ? grey : in.green;
          source[2] += c.bits == 1 ? grey : in.blue;
          reduced[0] += got.red;
          reduced[1] += got.green;
          reduced[2] += got.blue;
        }
      }
      for (int channel = 0; channel < 3; ++channel) {
        // Both sums are divided by 96 x 64 = 6144 pixels, so a tolerance of 1.0 allows the sums to
        // differ by 6144 levels.
        EXPECT_NEAR(reduced[channel] / (kWidth * kHeight), source[channel] / (kWidth * kHeight),
                    c.tolerance)
            << "channel " << channel;
      }
    }
  }
}

}  // namespace
}  // namespace krpls::raster
