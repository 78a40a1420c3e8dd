// Targa reader and writer: origins, depths, run-length packets, scan line tables, colour
// maps, damaged files and the writer's layout.
#include "formats/bitmap/targa.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::ByteFixture;
using testkit::Bytes;
using testkit::Image;
using testkit::ReadResult;

// Tests the Targa reader on hand-built files and the writer on its exact bytes. A Tga holds the
// header fields, by default those of an uncompressed one-pixel 24-bit picture stored from the top
// left; TgaHeader turns it into bytes, and the test appends map, pixels or packets. Read runs the
// reader and also keeps the rows as they were sent in bands, so that row order, padding and the
// fourth byte of a pixel can be checked. Tests that set BUFFERSIZE or push a band by hand set up
// their own environment.
struct Tga {
  uint8_t type = 2;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0x20;  // top-left
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  uint8_t idLength = 0;
};

// Writes the 18 header bytes and then idLength filler bytes. The map flag follows mapLength, so a
// length of 0 also declares that the file has no map.
ByteFixture TgaHeader(const Tga& t) {
  ByteFixture f;
  f.U8(t.idLength).U8(t.mapLength ? 1 : 0).U8(t.type).U16Le(t.mapFirst).U16Le(t.mapLength);
  f.U8(t.mapBits).U16Le(0).U16Le(0).U16Le(t.width).U16Le(t.height).U8(t.depth).U8(t.descriptor);
  f.Fill('i', t.idLength);
  return f;
}

// Makes a new environment for each call, so no setting carries over from one read to the next.
Result Read(const Bytes& bytes, ReadResult* out) {
  testkit::FilterTestEnv env;
  testkit::ReadOptions options;
  options.keepBandRows = true;
  return testkit::RunReader(env, targaReaderDriver, testkit::BytesInput(bytes), out, options);
}

// 3 x 2: pixel (x, y) is blue 10x + y, green 100 + y, red 200 + x.
Bytes Pixel24(int x, int y) {
  // Pixel (2, 1) is 21, 101, 202, in the file's order of blue, green, red.
  return {static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(100 + y),
          static_cast<uint8_t>(200 + x)};
}

TEST(TargaReader, EveryOriginGivesTheSameBands) {
  // Top row first, left to right, four bytes a pixel with the fourth 0, whatever order the file
  // used.
  const Bytes expected = {0, 100, 200, 0, 10, 100, 201, 0, 20, 100, 202, 0,
                          1, 101, 200, 0, 11, 101, 201, 0, 21, 101, 202, 0};
  for (uint8_t origin = 0; origin < 4; ++origin) {
    Tga t;
    t.width = 3;
    t.height = 2;
    // The origin is bits 4 and 5 of the descriptor: bit 4 set means right to left, bit 5 set means
    // top row first. Origin 1 therefore stores pixel (2, 1) first.
    t.descriptor = static_cast<uint8_t>(origin << 4);
    ByteFixture f = TgaHeader(t);
    const bool bottomUp = origin < 2;
    const bool rightToLeft = origin == 1 || origin == 3;
    for (int row = 0; row < 2; ++row) {
      const int y = bottomUp ? 1 - row : row;
      for (int i = 0; i < 3; ++i) f.Append(Pixel24(rightToLeft ? 2 - i : i, y));
    }
    for (const uint8_t type : {uint8_t{2}, uint8_t{10}}) {
      Bytes bytes = f.bytes();
      if (type == 10) {
        // The same pixels as one literal packet across both rows.
        bytes.insert(bytes.begin() + 18, 0x05);
        // Type 10 is the run-length form of type 2. A packet head below 0x80 holds the literal
        // count less one, so the 0x05 put in behind the header covers all six pixels.
        bytes[2] = 10;
      }
      ReadResult out;
      ASSERT_EQ(Read(bytes, &out), kOk) << int{origin} << " type " << int{type};
      EXPECT_EQ(out.image.bitsPerPixel, 24);
      EXPECT_EQ(out.bandRows, expected) << int{origin} << " type " << int{type};
    }
  }
}

TEST(TargaReader, DepthsAndTheFourthByte) {
  struct Case {
    const char* name;
    Tga tga;
    Bytes data;
    uint8_t depth;
    Bytes bandRows;
  };
  // Raw 32-bit pixels hand their fourth byte on, while the packet form puts 0 there. 16-bit pixels
  // are reported as depth 15, yet the top bit stays in the data, as in 0x801F. 0x82 0x00 0x7C is
  // three times 0x7C00. The three grey bytes gain a pad byte that makes the row even.
  const std::vector<Case> cases = {
      {"32 bits keep their alpha",
       {2, 2, 1, 32},
       {1, 2, 3, 4, 5, 6, 7, 8},
       24,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"run-length 32 bits drop it",
       {10, 2, 1, 32},
       {0x81, 1, 2, 3, 4},
       24,
       {1, 2, 3, 0, 1, 2, 3, 0}},
      {"16 bits: the file's values",
       {2, 2, 1, 16},
       {0x1F, 0x80, 0xE0, 0x03},
       15,
       {0x1F, 0x80, 0xE0, 0x03}},
      {"15 bits run-length", {10, 3, 1, 15}, {0x82, 0x00, 0x7C}, 15, {0, 0x7C, 0, 0x7C, 0, 0x7C}},
      {"grey", {3, 3, 1, 8}, {0, 128, 255}, 8, {0, 128, 255, 0}},
  };
  for (const Case& c : cases) {
    ByteFixture f = TgaHeader(c.tga);
    f.Append(c.data);
    ReadResult out;
    ASSERT_EQ(Read(f.bytes(), &out), kOk) << c.name;
    EXPECT_EQ(out.image.bitsPerPixel, c.depth) << c.name;
    EXPECT_EQ(out.bandRows, c.bandRows) << c.name;
  }
}

TEST(TargaReader, RunLengthPacketsCrossRowsInBottomUpFiles) {
  // 4 x 3 8-bit grey, bottom-up: packets of 3 and 5 pixels and a literal of 4.
  Tga t{11, 4, 3, 8, 0x00};
  ByteFixture f = TgaHeader(t);
  // In file order the rows are 7 7 7 9, then 9 9 9 9, then 1 2 3 4: the run of five starts in the
  // first and fills the second. Bands leave top row first, so the row at the very end of the
  // packets has to come out in the first band.
  f.U8(0x82).U8(7).U8(0x84).U8(9).U8(0x03).U8(1).U8(2).U8(3).U8(4);
  testkit::FilterTestEnv env;
  env.Set("BUFFERSIZE", "4");  // one row per band
  testkit::ReadOptions options;
  options.keepBandRows = true;
  ReadResult out;
  ASSERT_EQ(
      testkit::RunReader(env, targaReaderDriver, testkit::BytesInput(f.bytes()), &out, options),
      kOk);
  EXPECT_EQ(out.bands, 3u);
  EXPECT_EQ(out.bandRows, (Bytes{1, 2, 3, 4, 9, 9, 9, 9, 7, 7, 7, 9}));
}

TEST(TargaReader, ScanLineTableGivesTheRows) {
  // 2 x 2 grey, top-left; the rows stored in the other order, found through the table.
  Tga t{3, 2, 2, 8};
  ByteFixture f = TgaHeader(t);
  f.U8(30).U8(31).U8(10).U8(11);  // rows 1, 0 at 18 and 20
  const size_t extension = f.size();
  // The extension area is 495 bytes: its own size, filler, the table's offset at byte 490 and a
  // last byte. The table follows directly, hence extension + 495.
  f.U16Le(495).Fill(0, 488).U32Le(static_cast<uint32_t>(extension + 495)).U8(0);
  // One offset a row, counted from the top: row 0 is at 20 and row 1 at 18.
  f.U32Le(20).U32Le(18);
  // The footer is the file's last 26 bytes: the extension's offset, a second offset left at 0, and
  // the signature with its full stop and closing zero. Nothing may be appended after it.
  f.U32Le(static_cast<uint32_t>(extension)).U32Le(0).Text("TRUEVISION-XFILE.").U8(0);
  ReadResult out;
  ASSERT_EQ(Read(f.bytes(), &out), kOk);
  EXPECT_EQ(out.bandRows, (Bytes{10, 11, 30, 31}));

  // Without the footer the rows are read in file order.
  ReadResult plain;
  // 22 bytes are the header and the four pixels.
  ASSERT_EQ(Read(testkit::Slice(f.bytes(), 0, 22), &plain), kOk);
  EXPECT_EQ(plain.bandRows, (Bytes{30, 31, 10, 11}));
}

TEST(TargaReader, ColourMaps) {
  struct Case {
    const char* name;
    Tga tga;
    Bytes map;
    Bytes pixels;                      // 2 pixels
    std::vector<engine::Rgb> entries;  // palette entries 0 and 1
    Bytes indices;
  };
  // Entries are stored blue first, so 1, 2, 3 is red 3, green 2, blue 1. Five-bit channels widen
  // by repeating their top bits: 0x0210 has green and blue 16, and 16 * 8 + 16 / 4 = 132. The
  // fourth byte of a 32-bit entry is dropped. With first index 10 the palette still starts at
  // entry 0: pixel 11 becomes 1, and pixel 3, which lies below the map, becomes 0.
  const std::vector<Case> cases = {
      {"24-bit entries",
       {1, 2, 1, 8, 0x20, 0, 2, 24},
       {1, 2, 3, 4, 5, 6},
       {1, 0},
       {{3, 2, 1}, {6, 5, 4}},
       {1, 0}},
      {"16-bit entries",
       {1, 2, 1, 8, 0x20, 0, 2, 16},
       {0x1F, 0x00, 0x00, 0x7C},
       {0, 1},
       {{0, 0, 255}, {255, 0, 0}},
       {0, 1}},
      {"15-bit entries widened as pixels are",
       {1, 2, 1, 8, 0x20, 0, 2, 15},
       {0x10, 0x02, 0xFF, 0x7F},
       {0, 1},
       {{0, 132, 132}, {255, 255, 255}},
       {0, 1}},
      {"32-bit entries",
       {1, 2, 1, 8, 0x20, 0, 1, 32},
       {9, 8, 7, 6},
       {0, 0},
       {{7, 8, 9}, {0, 0, 0}},
       {0, 0}},
      {"first index 10",
       {1, 2, 1, 8, 0x20, 10, 2, 24},
       {1, 2, 3, 4, 5, 6},
       {11, 3},
       {{3, 2, 1}, {6, 5, 4}},
       {1, 0}},
  };
  for (const Case& c : cases) {
    ByteFixture f = TgaHeader(c.tga);
    f.Append(c.map).Append(c.pixels);
    ReadResult out;
    ASSERT_EQ(Read(f.bytes(), &out), kOk) << c.name;
    EXPECT_EQ(out.image.bitsPerPixel, 8) << c.name;
    ASSERT_EQ(out.image.palette.size(), 256u) << c.name;
    EXPECT_EQ(out.image.palette[0], c.entries[0]) << c.name;
    EXPECT_EQ(out.image.palette[1], c.entries[1]) << c.name;
    // The palette has 256 entries however short the map is, and those past the map are black.
    EXPECT_EQ(out.image.palette[255], (engine::Rgb{0, 0, 0})) << c.name;
    EXPECT_EQ(testkit::Slice(out.bandRows, 0, 2), c.indices) << c.name;
  }
  // A full 256-entry map of 24-bit entries.
  ByteFixture f = TgaHeader({1, 1, 1, 8, 0x20, 0, 256, 24});
  // Entry i is blue i, green 0, red 255 - i, so entry 200 is red 55 and blue 200. The length 256
  // needs both bytes of its header field.
  for (int i = 0; i < 256; ++i)
    f.U8(static_cast<uint8_t>(i)).U8(0).U8(static_cast<uint8_t>(255 - i));
  f.U8(200);
  ReadResult out;
  ASSERT_EQ(Read(f.bytes(), &out), kOk);
  EXPECT_EQ(out.image.palette[200], (engine::Rgb{55, 0, 200}));
  EXPECT_EQ(out.image.At(0, 0), 200u);
}

TEST(TargaReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // Tga's members are given in order, so {2, 1, 1, 0} is type 2, 1 x 1, depth 0; those left out
  // keep their defaults.
  auto with = [](const Tga& t, const Bytes& data) { return TgaHeader(t).Append(data).bytes(); };
  // A short header, a type such as 0, 4 or 12, or depth 0 gives kErrSourceFlavor. A known type
  // whose size, depth or map does not fit it is corrupt, and missing map, row or packet bytes are
  // an unexpected end. The last case holds a whole run of four, but that is just the lower of two
  // rows.
  const std::vector<Case> cases = {
      {"short header", {0, 0, 2, 0, 0}, kErrSourceFlavor},
      {"type 0", with({0}, {1, 2, 3}), kErrSourceFlavor},
      {"type 4", with({4}, {1, 2, 3}), kErrSourceFlavor},
      {"type 12", with({12}, {1, 2, 3}), kErrSourceFlavor},
      {"pixel depth 0", with({2, 1, 1, 0}, {}), kErrSourceFlavor},
      {"width 0", with({2, 0, 1}, {}), kErrSourceCorrupt},
      {"height 0", with({2, 1, 0}, {}), kErrSourceCorrupt},
      {"16-bit mapped pixels", with({1, 1, 1, 16, 0x20, 0, 1, 24}, {1, 2, 3, 0, 0}),
       kErrSourceCorrupt},
      {"map entries over 32 bits", with({1, 1, 1, 8, 0x20, 0, 1, 40}, Bytes(6)), kErrSourceCorrupt},
      {"a map without entries", with({1, 1, 1, 8, 0x20, 0, 0, 24}, {0}), kErrSourceCorrupt},
      {"grey over 8 bits", with({3, 1, 1, 16}, {0, 0}), kErrSourceCorrupt},
      {"true colour of 8 bits", with({2, 1, 1, 8}, {0}), kErrSourceCorrupt},
      {"map cut", with({1, 1, 1, 8, 0x20, 0, 4, 24}, {1, 2, 3}), kErrUnexpectedEnd},
      {"rows cut", with({2, 2, 2, 24}, Bytes(9)), kErrUnexpectedEnd},
      {"packets cut", with({10, 4, 1, 24}, {0x83, 1, 2}), kErrUnexpectedEnd},
      {"bottom-up packets cut", with({10, 4, 2, 24, 0}, {0x83, 1, 2, 3}), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(targaReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

// Each channel rises by its own step, so swapped channels or rows show: pixel (0, 1) is red 0,
// green 60, blue 8. Red stays within its byte up to x = 6 and green up to y = 4.
Image Colours(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y, static_cast<uint32_t>((x * 40) << 16 | (y * 60) << 8 | (x + y) * 8));
    }
  }
  return image;
}

TEST(TargaWriter, FileDepthsAndBottomUpRows) {
  struct Case {
    const char* name;
    uint8_t sourceDepth;
    uint8_t fileDepth;
    uint8_t descriptor;
  };
  const std::vector<Case> cases = {
      {"8-bit source", 8, 16, 1},
      {"24-bit source", 24, 24, 0},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    Image image = Colours(3, 2);
    if (c.sourceDepth == 8) {
      image = testkit::MakeImage(3, 2, 8);
      // Black and white survive the cut to five bits a channel unchanged, so the round trip can be
      // compared exactly.
      image.pixels = {0, 255, 0, 255, 0, 255};
    }
    image.bitsPerPixel = c.sourceDepth;
    const Bytes file = testkit::WriteToBytes(env, "TGA", image);
    // Rows have no padding: six pixels take 12 bytes at 16 bits and 18 at 24.
    ASSERT_EQ(file.size(), 18u + 6u * c.fileDepth / 8) << c.name;
    EXPECT_EQ(testkit::Slice(file, 0, 18),
              (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, c.fileDepth, c.descriptor}))
        << c.name;
    if (c.fileDepth == 24) {
      // The bottom row first, blue green red.
      EXPECT_EQ(testkit::Slice(file, 18, 3), (Bytes{8, 60, 0})) << c.name;
      // Byte 27 is 18 + 3 * 3, the start of the second stored row. That is the top row, whose
      // first pixel is black.
      EXPECT_EQ(testkit::Slice(file, 27, 3), (Bytes{0, 0, 0})) << c.name;
    }
    if (c.fileDepth == 16) {
      // The bottom row of this picture is 255, 0, 255, so the first pixel is white, 0x7FFF, low
      // byte first.
      EXPECT_EQ(testkit::Slice(file, 18, 2), (Bytes{0xFF, 0x7F})) << c.name;
    }
    ReadResult out;
    ASSERT_EQ(Read(file, &out), kOk) << c.name;
    EXPECT_TRUE(testkit::SamePixels(image, out.image)) << c.name;
  }
}

TEST(TargaWriter, RowsPastTheHeightAreDroppedAtEveryDepth) {
  struct Case {
    uint8_t depth;
    Bytes header;  // bytes 16 and 17
    Bytes rows;    // bottom row first: the band's second row, then its first
  };
  // The band is the same for both cases, so the depth given to Open decides the form: 32 keeps the
  // fourth byte and puts 8, the number of alpha bits, in the descriptor; 24 leaves both out.
  const std::vector<Case> cases = {
      {32, {32, 8}, {2, 20, 30, 40, 1, 20, 30, 40}},
      {24, {24, 0}, {2, 20, 30, 1, 20, 30}},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    testkit::HandExport run(env, targaWriterDriver, "BMP", "TGA");
    ASSERT_EQ(run.Open(1, 2, c.depth), kOk);
    // One band of three rows for a picture of two: blue 1, 2, 3, the fourth byte 40.
    Bytes band(raster::kBandHeaderBytes + 3 * 4);
    raster::PackedBandHeader header;
    header.width = 1;
    header.rows = 3;
    // 24 even though each pixel takes four bytes in the band, the fourth lying beside the three
    // colours.
    header.bitsPerPixel = 24;
    ASSERT_EQ(raster::WritePackedBandHeader(header, band), kOk);
    for (uint8_t y = 0; y < 3; ++y) {
      const Bytes pixel = {static_cast<uint8_t>(y + 1), 20, 30, 40};
      std::copy(pixel.begin(), pixel.end(), band.begin() + raster::kBandHeaderBytes + 4 * y);
    }
    // The row with blue 3 lies below the picture. The file stores the bottom row first, so if that
    // row were counted it would come ahead of the row with blue 2 and displace the real ones.
    ASSERT_EQ(run.Push(engine::MakeOpWord(engine::GraphicalOp::PackedBand), band), kOk);
    ASSERT_EQ(run.Close(), kOk);
    const Bytes file = run.bytes();
    ASSERT_EQ(file.size(), 18 + c.rows.size()) << int{c.depth};
    EXPECT_EQ(testkit::Slice(file, 16, 2), c.header) << int{c.depth};
    EXPECT_EQ(testkit::Slice(file, 18, c.rows.size()), c.rows) << int{c.depth};
  }
}

}  // namespace
}  // namespace krpls::formats
