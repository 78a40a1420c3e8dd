/*
 * Writes pictures as "RIR" files, reads them back, and also reads files put together item by item,
 * some of them damaged. A file is a set of numbered items: 0 describes the screen, 1 is the
 * palette, 2 the tile layout, and the tiles start at 0x8000. ReadItems and WriteItems reach those
 * items through the core's indexed files, past the RIR filter, so that writer and reader can be
 * checked apart as well as in a round trip. The byte offsets used to build headers are the same
 * ones the writer tests look at.
 */
#include "formats/metafile/rir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::Bytes;
using testkit::Image;

// A picture whose pixels run through every value of its depth.
Image Pattern(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  for (int32_t y = 0; y < height; ++y) {
    // Values change every three columns, so runs cross byte boundaries, and each row starts 7
    // further on, so neighbouring rows differ at each depth used here. At depth 4 the pixel (4, 2)
    // is (1 + 14) % 16 = 15.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, static_cast<uint32_t>((x / 3 + y * 7) % (1 << depth)));
  }
  return image;
}

// The items of a RIR file.
struct Items {
  Bytes screen, palette, layout;
  // In id order from 0x8000, still coded as in the file.
  std::vector<Bytes> tiles;
};

Items ReadItems(const std::string& path) {
  Items items;
  core::IFile* file = nullptr;
  EXPECT_EQ(core::OpenIndexedFileByName(&file, path.c_str(), 0, core::kIFileTypeAny), kOk);
  // The EXPECT above does not stop the function, so a failed open must leave here with empty
  // items.
  if (!file) return items;
  auto load = [&](int16_t id) {
    // A negative size counts as zero, so an absent item loads as an empty vector and the caller's
    // size check reports it.
    Bytes bytes(static_cast<size_t>(std::max<int64_t>(core::GetIndexedItemSize(file, id), 0)));
    if (!bytes.empty()) {
      EXPECT_EQ(core::ReadIndexedItem(file, bytes.data(), bytes.size(), id), bytes.size());
    }
    return bytes;
  };
  items.screen = load(0);
  items.palette = load(1);
  items.layout = load(2);
  // The ids run upwards from -32768, which is 0x8000 in 16 bits. The first absent or empty id ends
  // the loop, so tiles after a gap are not counted.
  for (int16_t id = static_cast<int16_t>(0x8000); core::GetIndexedItemSize(file, id) > 0; ++id) items.tiles.push_back(load(id));
  EXPECT_EQ(core::CloseIndexedFileAndStream(file), kOk);
  return items;
}

// Low byte first, like the 16-bit fields of the layout item.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The fixed colours of 4-bit screens, which RIR palettes hold exactly.
const std::vector<engine::Rgb> kScreenColours = {
    {0, 0, 0},       {0, 0, 0xAA},    {0, 0xAA, 0},    {0, 0xAA, 0xAA}, {0xAA, 0, 0},    {0xAA, 0, 0xAA},
    {0xAA, 0xAA, 0}, {0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

TEST(RirFile, GraphicsScreensReadBackAsWritten) {
  struct Case {
    int32_t width, height;
    uint8_t depth;
  };
  // 17 and 33 pixels do not fill whole bytes, so row padding is exercised; 640 x 480 needs many
  // tiles.
  for (const Case c : {Case{17, 9, 1}, Case{100, 40, 2}, Case{33, 70, 4}, Case{640, 480, 4}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
    testkit::FilterTestEnv env;
    Image source = Pattern(c.width, c.height, c.depth);
    // Fixed colours that the file can hold exactly let the colour comparison below run at 4 bits.
    if (c.depth == 4) source.palette = kScreenColours;
    const std::string path = env.Path("screen.rir");
    ASSERT_EQ(testkit::RunWriter(env, "RIR", source, path), kOk);
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "RIR", testkit::FileInput(path), &read), kOk);
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.image.bitsPerPixel, c.depth);
    // Pixel values must match at every depth, also where the colours are not compared.
    EXPECT_EQ(read.image.pixels, source.pixels);
    // Two-bit palettes are stored as intensity codes, the others exactly.
    if (c.depth != 2) {
      EXPECT_TRUE(testkit::SamePixels(source, read.image));
    }
  }
}

TEST(RirFile, TheTilesOfALargeScreen) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("vga.rir");
  ASSERT_EQ(testkit::RunWriter(env, "RIR", Pattern(640, 480, 4), path), kOk);
  const Items items = ReadItems(path);
  ASSERT_EQ(items.layout.size(), 8u);
  EXPECT_EQ(U16(items.layout, 0), 69);   // tile height
  EXPECT_EQ(U16(items.layout, 2), 112);  // tile width
  // Tile rows, then columns: 7 * 69 = 483 covers the 480 lines, and 6 * 112 = 672 covers the 640
  // pixels. Together they make the 42 tiles expected below, a count that byte 29 of the screen
  // item repeats.
  EXPECT_EQ(U16(items.layout, 4), 7);
  EXPECT_EQ(U16(items.layout, 6), 6);
  EXPECT_EQ(items.tiles.size(), 42u);
  ASSERT_EQ(items.screen.size(), 32u);
  EXPECT_EQ(items.screen[29], 42);
  // A band holds what the buffer holds, rows of 4 planes of 80 bytes.
  struct Case {
    const char* label;
    int32_t bufferSize;
    size_t bands;
  };
  // A row takes 4 * 80 = 320 bytes. 65519 / 320 gives 204 whole rows, so 480 rows come as 204, 204
  // and 72; 16384 / 320 gives 51, so nine full bands and a last one of 21.
  const Case cases[] = {
      {"no buffer size: 65519 bytes, 204 rows", 0, 3},
      {"the engine's default of 16384 bytes, 51 rows", -1, 10},
  };
  env.Set("BUFFERSIZE", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::ReadOptions options;
    options.bufferSize = c.bufferSize;
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "RIR", testkit::FileInput(path), &read, options), kOk);
    EXPECT_EQ(read.bands, c.bands);
  }
}

TEST(RirFile, DeepSourcesTakeFourPlanes) {
  for (const uint8_t depth : {uint8_t{3}, uint8_t{8}}) {
    SCOPED_TRACE(int{depth});
    testkit::FilterTestEnv env;
    const std::string path = env.Path("deep.rir");
    testkit::WriteResult written;
    ASSERT_EQ(testkit::RunWriter(env, "RIR", Pattern(20, 10, depth), path, &written), kOk);
    EXPECT_EQ(written.bitsPerPixel, 4);
    const Items items = ReadItems(path);
    ASSERT_EQ(items.screen.size(), 32u);
    // Byte 22 holds the number of planes; the handmade headers below set the same byte.
    EXPECT_EQ(items.screen[22], 4);
  }
}

TEST(RirFile, AGreySourceStoresTheGreyRamp) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("grey.rir");
  ASSERT_EQ(testkit::RunWriter(env, "RIR", Pattern(16, 8, 2), path), kOk);
  const Items items = ReadItems(path);
  ASSERT_EQ(items.palette.size(), 64u);
  // Sixteen entries of four bytes, the checked level in the second byte. All 16 steps from 0 to 17
  // * 15 = 255 are there, although a 2-bit source has only four values.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(items.palette[4 * i + 1], 17 * i) << i;
}

// A file of these items, written with the core's indexed files.
std::string WriteItems(testkit::FilterTestEnv& env, const std::vector<std::pair<int16_t, Bytes>>& items) {
  const std::string path = env.Path("made.rir");
  core::IFile* file = nullptr;
  EXPECT_EQ(core::OpenIndexedFileByName(&file, path.c_str(), core::kStreamWrite | core::kStreamCreate, 3), kOk);
  // Each id and its bytes go in as given, with no check of the format, which is what lets the
  // tests make damaged files.
  for (const auto& [id, bytes] : items) EXPECT_EQ(core::WriteIndexedItem(file, bytes.data(), bytes.size(), id), bytes.size());
  EXPECT_EQ(core::CloseIndexedFileAndStream(file), kOk);
  return path;
}

Bytes TextScreenHeader(uint8_t mode, uint8_t bits, uint8_t columns, uint8_t rows) {
  // Byte 1 stays 0 here, while GraphicsScreen sets it to 1.
  Bytes screen(32, 0);
  screen[0] = mode;
  screen[2] = bits;
  screen[5] = columns;
  screen[6] = rows;
  screen[25] = 0;
  screen[26] = 4;
  return screen;
}

TEST(RirFile, TextScreensBecomeOneScreenItem) {
  testkit::FilterTestEnv env;
  // Two rows of three cells, characters ABC / ABD, attribute 7: the characters come
  // first, the attributes after them, in lines of six bytes; the second line is coded
  // against the first (a mask byte, then the bytes that changed).
  Bytes coded{'A', 'B', 'C', 'A', 'B', 'D', 0b11111100, 7, 7, 7, 7, 7, 7};
  // Six characters stand as they are, then a mask whose top six bits say that all six bytes of the
  // second line differ, then six attributes: 13 bytes for 12 cell bytes. The mask is used from its
  // top bit down, and its two lowest bits lie past the end of the line.
  const std::string path =
      WriteItems(env, {{0, TextScreenHeader(7, 4, 3, 2)}, {1, Bytes(64, 0)}, {2, Bytes(8, 0)}, {17, Bytes(46, 0)},
                       {static_cast<int16_t>(0x8000), coded}});
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "RIR", testkit::FileInput(path), &read), kOk);
  EXPECT_EQ(read.fault, "");
  ASSERT_EQ(read.items.size(), 2u);
  EXPECT_EQ(engine::OpNumber(read.items[1].op), 53);
  engine::TextScreenCells screen;
  ASSERT_EQ(engine::ReadTextScreen(read.items[1].payload, &screen), kOk);
  EXPECT_EQ(screen.rows, 2);
  EXPECT_EQ(screen.columns, 3);
  ASSERT_EQ(screen.cellBytes.size(), 12u);
  // The cells come out with character and attribute side by side, unlike in the file, so the sixth
  // cell is at bytes 10 and 11.
  EXPECT_EQ(screen.cellBytes[10], 'D');
  EXPECT_EQ(screen.cellBytes[11], 7);
  EXPECT_EQ(screen.attributeMode, 1) << "mode 7 is monochrome";
  ASSERT_GE(read.image.palette.size(), 8u);
  // The stored palette is all zeros, so this white comes with the monochrome mode and not from the
  // file.
  EXPECT_EQ(read.image.palette[7], (engine::Rgb{255, 255, 255}));
  EXPECT_EQ(read.image.palette[1], (engine::Rgb{0, 0, 0}));
}

// The screen record of a one-plane graphics screen.
Bytes GraphicsScreen(uint8_t width, uint8_t height) {
  // The width at 18, the height at 20 and the planes at 22 get one byte each, so a size can be at
  // most 255.
  Bytes graphics(32, 0);
  graphics[1] = 1;
  graphics[18] = width;
  graphics[20] = height;
  graphics[22] = 1;
  return graphics;
}

TEST(RirFile, DamagedFilesAreRefused) {
  const Bytes graphics = GraphicsScreen(16, 4);
  // The four fields are in the order tile height, tile width, rows, columns, each with a zero high
  // byte.
  auto layout = [](int height, int width, int rows, int columns) {
    return Bytes{static_cast<uint8_t>(height), 0, static_cast<uint8_t>(width), 0, static_cast<uint8_t>(rows), 0,
                 static_cast<uint8_t>(columns), 0};
  };
  Bytes five = graphics;
  five[22] = 5;
  struct Case {
    const char* name;
    std::vector<std::pair<int16_t, Bytes>> items;
    Result result;
  };
  const int16_t first = static_cast<int16_t>(0x8000);
  // Sizes are chosen so that the named defect decides. Two columns of 12 do cover 16 pixels,
  // leaving only the whole-byte rule broken, while one column of 8 falls short. A 16 x 4 tile
  // needs two bytes for its first line and at least one mask byte for each of the other three,
  // five in all, so three bytes end too soon.
  const Case cases[] = {
      {"no size record", {{0, graphics}, {1, Bytes(64, 0)}, {2, layout(4, 16, 1, 1)}}, kErrItemRead},
      {"five planes", {{0, five}, {1, Bytes(64, 0)}, {2, layout(4, 16, 1, 1)}, {17, Bytes(46, 0)}}, kErrItemRead},
      {"tiles of no height", {{0, graphics}, {1, Bytes(64, 0)}, {2, layout(0, 16, 1, 1)}, {17, Bytes(46, 0)}}, kErrItemRead},
      {"a tile width not of whole bytes",
       {{0, graphics}, {1, Bytes(64, 0)}, {2, layout(4, 12, 1, 2)}, {17, Bytes(46, 0)}}, kErrItemRead},
      {"tiles that do not cover the width",
       {{0, graphics}, {1, Bytes(64, 0)}, {2, layout(4, 8, 1, 1)}, {17, Bytes(46, 0)}}, kErrItemRead},
      {"a tile cut short",
       {{0, graphics}, {1, Bytes(64, 0)}, {2, layout(4, 16, 1, 1)}, {17, Bytes(46, 0)}, {first, Bytes(3, 0)}},
       kErrItemRead},
      {"a missing tile", {{0, graphics}, {1, Bytes(64, 0)}, {2, layout(4, 16, 1, 1)}, {17, Bytes(46, 0)}}, kErrItemRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    const std::string path = WriteItems(env, c.items);
    testkit::ReadResult read;
    EXPECT_EQ(testkit::RunReader(env, "RIR", testkit::FileInput(path), &read), c.result);
    EXPECT_EQ(read.fault, "");
  }
}

// The second of two tile rows missing: the first tile's rows are delivered, the rest
// are 0, with warning 15.
TEST(RirFile, AMissingLaterTileKeepsTheRowsBeforeIt) {
  const Bytes graphics = GraphicsScreen(16, 8);
  // Tiles 4 high and 16 wide, in two rows and one column. Only the tile for the upper row is
  // written: its first line is AA 55, and three zero masks repeat that line, filling rows 0 to 3.
  const Bytes layout{4, 0, 16, 0, 2, 0, 1, 0};
  testkit::FilterTestEnv env;
  const std::string path =
      WriteItems(env, {{0, graphics},
                       {1, Bytes(64, 0)},
                       {2, layout},
                       {17, Bytes(46, 0)},
                       {static_cast<int16_t>(0x8000), Bytes{0xAA, 0x55, 0, 0, 0}}});
  testkit::ReadResult read;
  // The read still succeeds, unlike in the case above where the very first tile is missing.
  ASSERT_EQ(testkit::RunReader(env, "RIR", testkit::FileInput(path), &read), kOk);
  EXPECT_EQ(read.fault, "");
  EXPECT_EQ(read.notices, std::vector<int16_t>{kWarnDataEndsEarly});
  ASSERT_EQ(read.image.pixels.size(), 16u * 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // The leftmost pixel is the top bit of its byte: x = 0 takes bit 7 of 0xAA, which is 1, and
      // x = 8 takes bit 7 of 0x55, which is 0.
      const uint32_t bit = y < 4 ? (x < 8 ? 0xAA : 0x55) >> (7 - x % 8) & 1 : 0;
      ASSERT_EQ(read.image.pixels[static_cast<size_t>(y * 16 + x)], bit) << x << ", " << y;
    }
  }
}

// A drawing of four colours goes onto a 2-plane screen; each colour comes back as drawn
// (white was read back as AA AA AA grey).
TEST(RirFile, ADrawingKeepsItsColours) {
  using engine::GraphicalOp;
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  stream.Colour(GraphicalOp::FillColor, {255, 0, 0})
      .Colour(GraphicalOp::LineColor, {0, 0, 255})
      .Word(GraphicalOp::FillStyle, engine::kFillSolid)
      .Poly(GraphicalOp::Polygon, {{100, 100}, {500, 100}, {500, 500}, {100, 500}})
      .Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Point(GraphicalOp::MoveTo, 600, 600)
      .Point(GraphicalOp::LineTo, 900, 900);
  const std::string path = env.Path("drawing.rir");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 1000, 1000, "RIR", path));
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "RIR", testkit::FileInput(path), &read), kOk);
  // Red, blue, black and the white background are four colours, just what two planes can hold.
  EXPECT_EQ(read.image.bitsPerPixel, 2);
  Image drawn;
  // The same stream at the same size, drawn without passing through a file, gives the reference
  // for both pixels and colours.
  ASSERT_TRUE(testkit::RenderOperatorStream(env, stream, 1000, 1000, &drawn));
  EXPECT_TRUE(testkit::SamePixels(drawn, read.image));
}

}  // namespace
}  // namespace krpls
