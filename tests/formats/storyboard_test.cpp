// IBM Storyboard reader, on pictures built from the format's tables.
#include "formats/bitmap/storyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::ReadResult;

// Checks storyboardReaderDriver on Storyboard pictures put together byte by byte. Each test fills
// an SbpSpec, SbpFile lays it out as header, palettes and coded data, and the fixture's Read hands
// the bytes to the reader and collects the image and the result code. Expected pixels are worked
// out by hand from the codes; the kinds differ in palette source, data offset and coding. Reads
// within one test share env_, so a BUFFERSIZE once set stays in force for the later ones.
struct SbpSpec {
  uint16_t kind = 1;
  uint16_t width = 16;
  uint16_t height = 3;
  int signature = -1;  // -1: the kind's
  int check1 = -1;
  int check2 = -1;
  Bytes registers = Bytes(16, 0);
  uint8_t paletteFlag = 1;
  Bytes colours = Bytes(48, 0);
  Bytes rowPalette = Bytes(768, 0);
  Bytes data;
};

// Fields left at -1 take the value that belongs to the kind; others are written as given, so a
// test can break one field and keep the rest consistent.
Bytes SbpFile(const SbpSpec& spec) {
  const bool rows = spec.kind >= 10;
  const uint16_t signature = spec.kind == 10 ? 0xC185 : spec.kind == 11 ? 0xC186 : 0xC184;
  const uint16_t check1 = spec.kind == 10 ? 2 : 4;
  const uint16_t check2 = spec.kind == 1 || spec.kind == 10 ? 1 : 2;
  testkit::ByteFixture file;
  file.U8(0).U16Le(spec.signature < 0 ? signature : uint16_t(spec.signature)).U16Le(spec.kind);
  file.U16Le(spec.width).U16Le(spec.height);
  file.U16Le(spec.check1 < 0 ? check1 : uint16_t(spec.check1));
  file.U16Le(spec.check2 < 0 ? check2 : uint16_t(spec.check2));
  // The fields before this end at byte 13, so the registers take 13 to 28, the palette flag falls
  // on byte 55 and the 48 colour bytes start at 56.
  file.Append(spec.registers).Fill(0, 26).U8(spec.paletteFlag).Append(spec.colours).Fill(0, 24);
  if (rows) file.Append(spec.rowPalette);
  const size_t data = spec.kind == 10 ? 1856 : spec.kind == 11 ? 2816 : 2048;
  // The count is unsigned, so what was appended must not already pass the data offset. With the
  // default sizes it is at most 128 + 768 = 896 bytes.
  file.Fill(0, data - file.size());
  file.Append(spec.data);
  return file.bytes();
}

class StoryboardTest : public ::testing::Test {
 protected:
  Result Read(const SbpSpec& spec, ReadResult* out) {
    return testkit::RunReader(env_, storyboardReaderDriver, BytesInput(SbpFile(spec), "t.pic"),
                              out);
  }
  testkit::FilterTestEnv env_;
};

// Register bits: 2, 1, 0 are red, green, blue at two thirds; 5, 4, 3 at one third.
TEST_F(StoryboardTest, PalettesOfTheKinds) {
  Bytes registers(16, 0);
  registers[1] = 0x3F;  // white
  registers[2] = 0x04;  // red 170
  registers[3] = 0x20;  // red 85
  // Bits 4 and 1 together: 85 + 170 = 255.
  registers[4] = 0x12;  // green 255
  Bytes colours(48, 0);
  // Three bytes a colour, red first, six bits each: 63 * 4 = 252.
  colours[3 * 4] = 63;      // colour 4: red 252
  colours[3 * 5 + 2] = 10;  // colour 5: blue 40
  Bytes rowPalette(768, 0);
  // Planar: 256 reds, then 256 greens, then 256 blues, again times four, so 1 gives 4 and 50 gives
  // 200.
  rowPalette[7] = 63;          // red of 7
  rowPalette[256 + 7] = 1;     // green of 7
  rowPalette[512 + 200] = 50;  // blue of 200
  struct Case {
    const char* label;
    uint16_t kind;
    uint8_t flag;
    std::vector<std::pair<uint16_t, engine::Rgb>> entries;
  };
  // The same registers reach different entries by kind: register 4 is entry 5 in the first order
  // and entry 3 in the second, while registers 1 and 2 land on 15 and 6 in both.
  const Case cases[] = {
      {"kind 1: first order",
       1,
       1,
       {{15, {255, 255, 255}}, {6, {170, 0, 0}}, {9, {85, 0, 0}}, {5, {0, 255, 0}}}},
      {"kind 3: second order", 3, 1, {{15, {255, 255, 255}}, {6, {170, 0, 0}}, {3, {0, 255, 0}}}},
      {"kind 7: its own colours", 7, 1, {{3, {252, 0, 0}}, {12, {0, 0, 40}}, {15, {0, 0, 0}}}},
      {"kind 7 with flag 0: the registers", 7, 0, {{15, {255, 255, 255}}, {3, {0, 255, 0}}}},
      {"kind 10", 10, 1, {{7, {252, 4, 0}}, {200, {0, 0, 200}}}},
      {"kind 11", 11, 1, {{7, {252, 4, 0}}, {200, {0, 0, 200}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SbpSpec spec;
    spec.kind = c.kind;
    spec.paletteFlag = c.flag;
    spec.registers = registers;
    spec.colours = colours;
    spec.rowPalette = rowPalette;
    spec.width = 4;
    spec.height = 1;
    spec.data = c.kind >= 10 ? Bytes{0x84, 0} : Bytes{0x88, 0};
    ReadResult result;
    ASSERT_EQ(Read(spec, &result), kOk);
    EXPECT_EQ(result.image.bitsPerPixel, c.kind >= 10 ? 8 : 4);
    EXPECT_EQ(result.flags, c.kind >= 10 ? 0x49 : 0x45);
    EXPECT_EQ(result.pitchX, 847);
    for (const auto& [index, rgb] : c.entries) {
      EXPECT_EQ(result.image.palette[index], rgb) << "entry " << index;
    }
  }
}

// Plane 0: a run of four crosses the bottom of column 0 into column 1; a run crosses
// from plane 1 into plane 2; plane 3 literals.
TEST_F(StoryboardTest, PlaneCodesCrossColumnsAndPlanes) {
  SbpSpec spec;
  // Two byte columns of three rows make six bytes a plane, stored column by column. 0x84 0xFF
  // fills column 0 and the top of column 1, and 0x02 brings two literals below it. In plane 1 a
  // run of four leaves two bytes, so the run of five puts three into plane 2.
  spec.data = {0x84, 0xFF, 0x02, 0x0F, 0xF0,               // plane 0
               0x84, 0x00, 0x85, 0x00,                     // plane 1, into plane 2
               0x83, 0x00,                                 // rest of plane 2
               0x06, 0x80, 0x40, 0x20, 0x01, 0x02, 0x04};  // plane 3
  const uint8_t plane0[3][2] = {{0xFF, 0xFF}, {0xFF, 0x0F}, {0xFF, 0xF0}};
  const uint8_t plane3[3][2] = {{0x80, 0x01}, {0x40, 0x02}, {0x20, 0x04}};
  for (const char* buffer : {"", "1"}) {
    SCOPED_TRACE(std::string("BUFFERSIZE ") + buffer);
    env_.Set("BUFFERSIZE", buffer);
    ReadResult result;
    ASSERT_EQ(Read(spec, &result), kOk);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint32_t bit = 0x80u >> (x % 8);
        // Plane 0 is bit 0 of the index and plane 3 is bit 3: pixel (0, 0) has 0xFF and 0x80, so 1
        // | 8 = 9. Planes 1 and 2 hold zeros and add nothing.
        const uint32_t expected =
            (plane0[y][x / 8] & bit ? 1 : 0) | (plane3[y][x / 8] & bit ? 8 : 0);
        ASSERT_EQ(result.image.At(x, y), expected) << x << "," << y;
      }
    }
  }
  // Data that ends early leaves the rest zero.
  spec.data.resize(5);
  // The five bytes left are exactly plane 0. The read still succeeds, whereas cut row data of kind
  // 11 gives kErrEndOfFile.
  ReadResult cut;
  ASSERT_EQ(Read(spec, &cut), kOk);
  EXPECT_EQ(cut.image.At(0, 2), 1u);
  EXPECT_EQ(cut.image.At(15, 2), 0u);
}

struct RowCase {
  const char* label;
  uint16_t kind;
  uint16_t width;
  uint16_t height;
  const char* bufferSize;  // "6": one row of an odd width of 5 a band
  Bytes data;
  std::vector<uint8_t> pixels;
};

// Codes cross rows and bands; odd widths keep straight rows.
TEST_F(StoryboardTest, RowCodes) {
  std::vector<uint8_t> repeat350(350, 0x33);
  std::vector<uint8_t> counted(10);
  for (int i = 0; i < 10; ++i) counted[i] = uint8_t(40 + i);
  Bytes literal16(3 + counted.size());
  literal16[0] = 0x7F, literal16[1] = 10, literal16[2] = 0;
  std::copy(counted.begin(), counted.end(), literal16.begin() + 3);
  // A set high bit marks a run, a clear one literals, with the count in the low seven bits. A
  // count beyond the picture is cut: in kind 10, 0xFD asks for 125 pixels where 8 remain. Kind 11
  // uses 0x7F, 0xFD, 0xFE and 0xFF as escapes instead, so 0xFF 0x5E 0x01 is 0x015E = 350 copies. A
  // row copy may feed on itself: of the ten pixels after 0xFD, five repeat row 0 and five repeat
  // row 1.
  const RowCase cases[] = {
      {"kind 10: runs and literals across rows",
       10,
       5,
       3,
       "",
       {0x83, 7, 0x04, 1, 2, 3, 4, 0xFD, 9},
       {7, 7, 7, 1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9}},
      {"kind 10: 0x7F is 127 literals", 10, 3, 1, "", {0x7F, 5, 6, 7}, {5, 6, 7}},
      {"kind 11: FE 03 at a band's first row copies the row before",
       11,
       5,
       2,
       "6",
       {0x05, 1, 2, 3, 4, 5, 0xFE, 3, 0x82, 9},
       {1, 2, 3, 4, 5, 1, 2, 3, 9, 9}},
      {"kind 11: FD with a 16-bit count copies across bands",
       11,
       5,
       3,
       "6",
       {0x05, 1, 2, 3, 4, 5, 0xFD, 10, 0},
       {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}},
      {"kind 11: a repeat of 350 across 70 bands",
       11,
       5,
       70,
       "6",
       {0xFF, 0x5E, 0x01, 0x33},
       repeat350},
      {"kind 11: 16-bit literal count across a band", 11, 5, 2, "6", literal16, counted},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.label);
    env_.Set("BUFFERSIZE", c.bufferSize);
    SbpSpec spec;
    spec.kind = c.kind;
    spec.width = c.width;
    spec.height = c.height;
    spec.data = c.data;
    ReadResult result;
    ASSERT_EQ(Read(spec, &result), kOk);
    ASSERT_EQ(result.image.pixels.size(), c.pixels.size());
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      ASSERT_EQ(result.image.pixels[i], c.pixels[i]) << "pixel " << i;
    }
  }
}

TEST_F(StoryboardTest, RefusedAndDamagedFiles) {
  struct Case {
    const char* label;
    SbpSpec spec;
    Result code;
  };
  // Starts from a valid kind 1 picture, so the code returned comes from the change alone.
  auto with = [](auto change) {
    SbpSpec spec;
    spec.data = {0x86, 0};
    change(spec);
    return spec;
  };
  const Case cases[] = {
      {"kind 2", with([](SbpSpec& s) { s.kind = 2; }), kErrSourceFlavor},
      {"a kind-10 signature on kind 1", with([](SbpSpec& s) { s.signature = 0xC185; }),
       kErrSourceFlavor},
      {"first check 2 on kind 1", with([](SbpSpec& s) { s.check1 = 2; }), kErrSourceFlavor},
      {"second check 2 on kind 10", with([](SbpSpec& s) { s.kind = 10, s.check2 = 2; }),
       kErrSourceFlavor},
      {"width 0", with([](SbpSpec& s) { s.width = 0; }), kErrSourceCorrupt},
      {"height 0", with([](SbpSpec& s) { s.kind = 11, s.height = 0; }), kErrSourceCorrupt},
      {"row data cut short", with([](SbpSpec& s) {
         // 0x05 promises five literals and two follow.
         s.kind = 11, s.data = {0x05, 1, 2};
       }),
       kErrEndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    EXPECT_EQ(Read(c.spec, &result), c.code);
  }
  ReadResult result;
  // Sixty zero bytes end before the palettes do; the expected code is that of a short file, not of
  // the wrong signature they also hold.
  EXPECT_EQ(
      testkit::RunReader(env_, storyboardReaderDriver, BytesInput(Bytes(60, 0), "t.pic"), &result),
      kErrEndOfFile);
}

}  // namespace
}  // namespace krpls::formats
