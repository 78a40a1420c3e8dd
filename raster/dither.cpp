/*
 * Maps RGB pixels to destination palette indices by ordered dithering: a value from a repeating
 * cell shifts the colour, and a table turns the shifted colour into an index. The grey and colour
 * kernels scale that shift by a per-index extent table, while the cube kernels use a fixed divisor
 * or none and look up the cube index map. Whole bands go through DitherBand, which picks a kernel,
 * checks its tables and hands DitherRow to the shared row reducer. Single pixels go through
 * DitherOne, which gathers and checks the tables on each call. Kernels check nothing themselves,
 * so a HasTables test has to come before any of them runs.
 */
#include "raster/dither.h"

#include <algorithm>

#include "core/memory.h"
#include "raster/color_match.h"
#include "raster/diffuse.h"
#include "raster/palette_maps.h"
#include "raster/threshold.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;
using engine::Rgb;

constexpr int ClampByte(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// What the kernels read, taken from the processor once. Table sizes come from the
// blocks themselves, so no index read from a table can reach past another.
struct DitherTables {
  // Borrowed pointers; cells holds cellWidth x cellHeight bytes, row after row.
  const uint8_t* cells = nullptr;
  uint32_t cellWidth = 0;
  uint32_t cellHeight = 0;
  const uint8_t* colourTable = nullptr;
  const uint8_t* extents = nullptr;
  uint32_t maxExtentIndex = 0;  // entries of extents - 1
  const uint8_t* fixedMap = nullptr;
  size_t fixedEntries = 0;
};

DitherTables TablesOf(const ColorProcessor& processor) {
  DitherTables t;
  // A cell with a zero side leaves cells null, so HasTables refuses it before any modulo by that
  // side.
  if (processor.cell.cells && processor.cell.width && processor.cell.height) {
    t.cells = processor.cell.cells;
    t.cellWidth = processor.cell.width;
    t.cellHeight = processor.cell.height;
  }
  t.colourTable = processor.colourTable;
  // The entry size follows the colour mode, so the grey kernel belongs with a grey-mode processor
  // and the colour kernel with any other; mixing them would make maxExtentIndex count the wrong
  // units.
  const size_t entryBytes =
      processor.colourMode == kColourModeGrey ? kGrayExtentBytes : kColorExtentBytes;
  const size_t extentEntries = core::MemUsableSize(processor.entryExtents) / entryBytes;
  // Without one whole entry extents stays null; this also keeps the subtraction below from
  // wrapping around.
  if (extentEntries > 0) {
    t.extents = processor.entryExtents;
    t.maxExtentIndex = static_cast<uint32_t>(extentEntries - 1);
  }
  t.fixedMap = processor.fixedMap;
  t.fixedEntries = core::MemUsableSize(processor.fixedMap);
  return t;
}

// --- Kernels on a cell value ---

uint16_t GrayKernel(const DitherTables& t, int cell, Rgb colour) {
  int grey = GreyLevel(colour);
  // The undithered index selects the extent entry, held to the last one when the table is shorter
  // than the palette.
  const uint32_t i = std::min<uint32_t>(t.colourTable[grey], t.maxExtentIndex);
  const int offset = cell - kDitherMidpoint;
  // Byte 0 of an entry is the reach upwards, byte 1 the reach downwards. With reach 20, an offset
  // of 64 adds 1280 >> 7 = 10 to the grey.
  const int reach = t.extents[kGrayExtentBytes * i + (offset >= 0 ? 0 : 1)];
  grey = ClampByte(grey + ((reach * offset) >> 7));
  return t.colourTable[grey];
}

// Moves the colour along one of the four diagonals of the RGB cube, chosen by the half each
// channel lies in. A cell above the midpoint always moves it towards a corner with an odd number
// of raised channels, one below towards an even number. For (200, 50, 50) and offset 32, direction
// is 4; with reach 40 the move is 10, giving (210, 40, 40).
uint16_t ColorKernel(const DitherTables& t, int cell, Rgb colour) {
  int upRed = colour.red >= 128;
  int upGreen = colour.green >= 128;
  int upBlue = colour.blue >= 128;
  int offset = cell - kDitherMidpoint;
  if (offset < 0) {
    upRed ^= 1;
    upGreen ^= 1;
    upBlue ^= 1;
  }
  // An even count reverses the sign, not the flags. For (200, 200, 50) and offset 32 the flags are
  // 1, 1, 0 and the offset becomes -32, so red and green fall and blue rises.
  if ((upRed + upGreen + upBlue) % 2 == 0) offset = -offset;
  int direction = 4 * upRed + 2 * upGreen + upBlue;
  // With a negative offset the channels move against their flags, so the complement names the real
  // direction: 6 becomes 1 in the case above. The extent must be read for the way the colour
  // actually goes.
  if (offset < 0) direction ^= 7;
  const uint32_t i = std::min<uint32_t>(
      t.colourTable[InverseColorCell(colour.red, colour.green, colour.blue)], t.maxExtentIndex);
  const int move = (t.extents[kColorExtentBytes * i + direction] * offset) >> 7;
  const int red = ClampByte(colour.red + (upRed ? move : -move));
  const int green = ClampByte(colour.green + (upGreen ? move : -move));
  const int blue = ClampByte(colour.blue + (upBlue ? move : -move));
  return t.colourTable[InverseColorCell(red, green, blue)];
}

uint16_t Rgb8Kernel(const DitherTables& t, int cell, Rgb colour) {
  // The cell byte is taken as signed here, without the midpoint: 200 means -56.
  const int offset = static_cast<int8_t>(static_cast<uint8_t>(cell));
  // Bit 0 is set for dark red, bit 1 for green, bit 2 for blue, so entry 0 of the map is white and
  // entry 7 black. Colour (100, 200, 30) with cell 40 becomes (140, 240, 70) and gives 4.
  const int dark = (ClampByte(colour.red + offset) < 128) +
                   2 * (ClampByte(colour.green + offset) < 128) +
                   4 * (ClampByte(colour.blue + offset) < 128);
  return t.fixedMap[dark];
}

// A cube of n levels: offset divisor k, level (c - v) / d.
template <int N, int K, int C, int D>
uint16_t CubeKernel(const DitherTables& t, int cell, Rgb colour) {
  // Division truncates towards zero, so small offsets of either sign vanish.
  const int offset = (cell - kDitherMidpoint) / K;
  // Level 0 is the lightest and N - 1 the darkest; C is 255 plus about half a step, which rounds
  // to the nearest level. The clamp keeps levels in range: in the six-level cube -26 would give
  // 307 / 51 = 6.
  const auto level = [offset](int channel) { return (C - ClampByte(channel + offset)) / D; };
  // Red varies fastest. In the six-level cube (100, 200, 30) with offset 0 has levels 3, 1 and 4,
  // so the entry is 3 + 6 + 144 = 153.
  return t.fixedMap[level(colour.red) + N * level(colour.green) + N * N * level(colour.blue)];
}

// Kernel entries by kind, with how they read the cell.
struct GrayK {
  static constexpr bool kTransposed = false;
  static uint16_t Map(const DitherTables& t, int cell, Rgb c) { return GrayKernel(t, cell, c); }
};
struct ColorK {
  static constexpr bool kTransposed = false;
  static uint16_t Map(const DitherTables& t, int cell, Rgb c) { return ColorKernel(t, cell, c); }
};
struct Rgb8K {
  static constexpr bool kTransposed = true;
  static constexpr size_t kCells = 8;
  static uint16_t Map(const DitherTables& t, int cell, Rgb c) { return Rgb8Kernel(t, cell, c); }
};
template <int N, int K, int C, int D>
struct CubeK {
  static constexpr bool kTransposed = true;
  static constexpr size_t kCells = N * N * N;
  static uint16_t Map(const DitherTables& t, int cell, Rgb c) {
    return CubeKernel<N, K, C, D>(t, cell, c);
  }
};
using Cube3K = CubeK<3, 2, 318, 128>;
using Cube4K = CubeK<4, 3, 296, 85>;
using Cube5K = CubeK<5, 4, 286, 64>;
using Cube6K = CubeK<6, 5, 281, 51>;

template <typename Kernel>
bool HasTables(const DitherTables& t) {
  if (!t.cells) return false;
  if constexpr (Kernel::kTransposed) {
    // Requiring the full cube here is what lets the cube kernels index fixedMap unchecked.
    return t.fixedMap && t.fixedEntries >= Kernel::kCells;
  } else {
    return t.colourTable && t.extents;
  }
}

template <typename Kernel>
int CellAt(const DitherTables& t, uint32_t column, uint32_t row) {
  if constexpr (Kernel::kTransposed) {
    // Transposed kernels let the column choose the cell's row and the row its column, so the
    // pattern repeats every cellHeight pixels across.
    return t.cells[(column % t.cellHeight) * t.cellWidth + row % t.cellWidth];
  } else {
    return t.cells[(row % t.cellHeight) * t.cellWidth + column % t.cellWidth];
  }
}

// Dithers one pixel. A result of 0 can also mean that tables are missing, and the index is not
// limited to a destination depth as DitherRow does.
template <typename Kernel>
uint16_t DitherOne(uint32_t column, uint32_t row, Rgb colour, const ColorProcessor& processor) {
  const DitherTables t = TablesOf(processor);
  if (!HasTables<Kernel>(t)) return 0;
  return Kernel::Map(t, CellAt<Kernel>(t, column, row), colour);
}

// --- Converters ---

struct DitherContext {
  DitherTables tables;
  // Highest index the destination depth can hold.
  uint32_t maxIndex = 0;
};

// One row through one kernel; the cell position moves along with the column instead
// of being divided out per pixel.
template <typename Kernel>
void DitherRow(void* context, const ReductionRow& row) {
  const auto& c = *static_cast<const DitherContext*>(context);
  const DitherTables& t = c.tables;
  const size_t width = row.colours.size();
  // Kernels see the column plus one.
  const uint32_t firstColumn = uint32_t{row.x0} + 1;
  const uint8_t* cell = nullptr;
  uint32_t stride = 0;
  uint32_t position = 0;
  uint32_t period = 0;
  if constexpr (Kernel::kTransposed) {
    // Walks down one cell column, a full cell row per step.
    cell = t.cells + row.row % t.cellWidth;
    stride = t.cellWidth;
    period = t.cellHeight;
  } else {
    cell = t.cells + (row.row % t.cellHeight) * t.cellWidth;
    stride = 1;
    period = t.cellWidth;
  }
  position = firstColumn % period;
  for (size_t k = 0; k < width; ++k) {
    const uint16_t index = Kernel::Map(t, cell[position * stride], row.colours[k]);
    row.indices[k] = static_cast<uint16_t>(std::min<uint32_t>(index, c.maxIndex));
    // Wraps without a division: with period 8 and x0 = 6 the positions run 7, 0, 1 and so on.
    if (++position == period) position = 0;
  }
}

// KernelHasTables must keep the same pairing of kernels and types, since DitherRow relies on that
// check.
ReduceRowFn RowFunction(DitherKernel kernel) {
  switch (kernel) {
    case DitherKernel::kGray:
      return DitherRow<GrayK>;
    case DitherKernel::kRgb8:
      return DitherRow<Rgb8K>;
    case DitherKernel::kCube3:
      return DitherRow<Cube3K>;
    case DitherKernel::kCube4:
      return DitherRow<Cube4K>;
    case DitherKernel::kCube5:
      return DitherRow<Cube5K>;
    case DitherKernel::kCube6:
      return DitherRow<Cube6K>;
    case DitherKernel::kColor:
      break;
  }
  return DitherRow<ColorK>;
}

bool KernelHasTables(DitherKernel kernel, const DitherTables& t) {
  switch (kernel) {
    case DitherKernel::kGray:
      return HasTables<GrayK>(t);
    case DitherKernel::kRgb8:
      return HasTables<Rgb8K>(t);
    case DitherKernel::kCube3:
      return HasTables<Cube3K>(t);
    case DitherKernel::kCube4:
      return HasTables<Cube4K>(t);
    case DitherKernel::kCube5:
      return HasTables<Cube5K>(t);
    case DitherKernel::kCube6:
      return HasTables<Cube6K>(t);
    case DitherKernel::kColor:
      break;
  }
  return HasTables<ColorK>(t);
}

// Entries a cube kernel needs in the cube index map.
size_t CubeCells(DitherKernel kernel) {
  switch (kernel) {
    case DitherKernel::kRgb8:
      return Rgb8K::kCells;
    case DitherKernel::kCube3:
      return Cube3K::kCells;
    case DitherKernel::kCube4:
      return Cube4K::kCells;
    case DitherKernel::kCube5:
      return Cube5K::kCells;
    case DitherKernel::kCube6:
      return Cube6K::kCells;
    default:
      return 0;
  }
}

Result DitherBand(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor,
                  bool planarIn, bool planarOut) {
  if (!band || !*band || !src || !dst || !processor) return kErrInternal;
  if (!HeaderHasPalette(*dst)) return kErrInternal;
  DitherContext context;
  context.tables = TablesOf(*processor);
  const DitherKernel kernel = ChooseDitherKernel(dst->bitsPerPixel, *processor);
  // Refused before any row is converted, because DitherRow reads the tables unchecked.
  if (!KernelHasTables(kernel, context.tables)) return kErrInternal;
  // 4 bits give 15. The cap at 16 matches the 16-bit indices and keeps the shift within range for
  // any depth.
  context.maxIndex = (1u << std::min<unsigned>(dst->bitsPerPixel, 16)) - 1;
  ReductionForm form =
      MultiBitReductionForm(planarIn, planarOut, src->bitsPerPixel, dst->bitsPerPixel);
  form.pollAbort = false;
  form.noHeaderCopy = kErrOutOfMemory;
  // The context lives on this stack frame, so it is valid only during this call.
  return ReduceBandByRows(band, src, dst, processor, form, RowFunction(kernel), &context);
}

}  // namespace

// Grey mode wins over everything else. A cube is used only with a cube index map and 3 to 8
// destination bits, and is one whose entries fit the depth: 8 for 3 and 4 bits, then 27, 64, 125
// and 216 for 5 to 8.
DitherKernel ChooseDitherKernel(unsigned dstBits, const ColorProcessor& processor) {
  if (processor.colourMode == kColourModeGrey) return DitherKernel::kGray;
  if (!processor.fixedMap || dstBits < 3 || dstBits > 8) return DitherKernel::kColor;
  DitherKernel cube = DitherKernel::kRgb8;
  if (dstBits == 5) cube = DitherKernel::kCube3;
  if (dstBits == 6) cube = DitherKernel::kCube4;
  if (dstBits == 7) cube = DitherKernel::kCube5;
  if (dstBits == 8) cube = DitherKernel::kCube6;
  // A map too short for the cube cannot stand for it.
  if (core::MemUsableSize(processor.fixedMap) < CubeCells(cube)) return DitherKernel::kColor;
  return cube;
}

uint16_t DitherPixelGray(uint32_t column, uint32_t row, Rgb colour,
                         const ColorProcessor& processor) {
  return DitherOne<GrayK>(column, row, colour, processor);
}

uint16_t DitherPixelColor(uint32_t column, uint32_t row, Rgb colour,
                          const ColorProcessor& processor) {
  return DitherOne<ColorK>(column, row, colour, processor);
}

uint16_t DitherPixelRgb8(uint32_t column, uint32_t row, Rgb colour,
                         const ColorProcessor& processor) {
  return DitherOne<Rgb8K>(column, row, colour, processor);
}

uint16_t DitherPixelCube3(uint32_t column, uint32_t row, Rgb colour,
                          const ColorProcessor& processor) {
  return DitherOne<Cube3K>(column, row, colour, processor);
}

uint16_t DitherPixelCube4(uint32_t column, uint32_t row, Rgb colour,
                          const ColorProcessor& processor) {
  return DitherOne<Cube4K>(column, row, colour, processor);
}

uint16_t DitherPixelCube5(uint32_t column, uint32_t row, Rgb colour,
                          const ColorProcessor& processor) {
  return DitherOne<Cube5K>(column, row, colour, processor);
}

uint16_t DitherPixelCube6(uint32_t column, uint32_t row, Rgb colour,
                          const ColorProcessor& processor) {
  return DitherOne<Cube6K>(column, row, colour, processor);
}

// Tests the tables of the kernel DitherPixel would choose, so a caller can tell a real index 0
// from a missing table.
bool CanDitherPixel(const ColorProcessor& processor) {
  const DitherTables t = TablesOf(processor);
  return processor.colourMode == kColourModeGrey ? HasTables<GrayK>(t) : HasTables<ColorK>(t);
}

// Chooses by colour mode alone and never uses the cube kernels, so its index may differ from a
// band's where ChooseDitherKernel picks a cube.
uint16_t DitherPixel(uint32_t column, uint32_t row, Rgb colour, const ColorProcessor& processor) {
  if (processor.colourMode == kColourModeGrey)
    return DitherPixelGray(column, row, colour, processor);
  return DitherPixelColor(column, row, colour, processor);
}

Result DitherBandPlanarToPacked(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                ColorProcessor* processor) {
  return DitherBand(band, srcHeader, dstHeader, processor, true, false);
}

Result DitherBandPackedToPlanar(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                ColorProcessor* processor) {
  return DitherBand(band, srcHeader, dstHeader, processor, false, true);
}

Result DitherBandPlanarToPlanar(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                ColorProcessor* processor) {
  return DitherBand(band, srcHeader, dstHeader, processor, true, true);
}

Result DitherBandPackedToPacked(void** band, ImageHeader* srcHeader, ImageHeader* dstHeader,
                                ColorProcessor* processor) {
  return DitherBand(band, srcHeader, dstHeader, processor, false, false);
}

}  // namespace krpls::raster
