// PCX reader and writer, driven through their driver records.
#include "formats/bitmap/pcx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;
using testkit::Bytes;
using testkit::BytesInput;
using testkit::Compare;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Ends in a slash because the tests append bare file names from the tables.
const std::string kSampleDir = std::string(KRPLS_TEST_DATA) + "/formats/pcx/";

// --- File fixtures ---

// Header fields of a test file, set by name: Spec().Bits(1).Planes(4).Width(9).
struct PcxSpec {
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bitsPerPlane = 8;
  uint8_t planes = 1;
  int16_t xMin = 0;
  int16_t yMin = 0;
  int32_t width = 1;
  int32_t height = 1;
  // Counts one plane's bytes and is not derived from the width, so a test can give lines that are
  // padded or too short.
  uint16_t bytesPerLine = 2;
  Bytes palette;  // the header's 16-colour area, zero-filled to 48 bytes

  // The comma expression assigns first and then yields *this, which lets the setters be chained.
  PcxSpec& Version(uint8_t v) { return version = v, *this; }
  PcxSpec& Encoding(uint8_t v) { return encoding = v, *this; }
  PcxSpec& Bits(uint8_t v) { return bitsPerPlane = v, *this; }
  PcxSpec& Planes(uint8_t v) { return planes = v, *this; }
  PcxSpec& XMin(int16_t v) { return xMin = v, *this; }
  PcxSpec& YMin(int16_t v) { return yMin = v, *this; }
  PcxSpec& Width(int32_t v) { return width = v, *this; }
  PcxSpec& Height(int32_t v) { return height = v, *this; }
  PcxSpec& Line(uint16_t v) { return bytesPerLine = v, *this; }
  PcxSpec& Palette(Bytes v) { return palette = std::move(v), *this; }
};

// The setters return a reference to this temporary, which lives until the end of the full
// expression. Copy the chain's result into a PcxSpec or pass it on at once; a reference kept to it
// would dangle.
PcxSpec Spec() {
  return {};
}

// Builds the 128-byte header and appends the data untouched, so the caller decides about run
// coding and trailer. The parts add up as 16 bytes up to the palette, 48 of palette, 6 of plane
// and line fields and 58 of fill.
Bytes PcxFile(const PcxSpec& spec, const Bytes& data) {
  testkit::ByteFixture file;
  file.U8(10).U8(spec.version).U8(spec.encoding).U8(spec.bitsPerPlane);
  file.I16Le(spec.xMin).I16Le(spec.yMin);
  // The file holds the last column, not the width. With xMin -32768 and width 65536 it is 32767,
  // which still fits the field; a height of 0 from yMin 0 gives -1.
  file.I16Le(static_cast<int16_t>(spec.xMin + spec.width - 1));
  file.I16Le(static_cast<int16_t>(spec.yMin + spec.height - 1));
  file.U16Le(300).U16Le(300);
  Bytes palette = spec.palette;
  // Fills up a short palette with zeros and would cut one longer than 48 bytes.
  palette.resize(48, 0);
  file.Append(palette).U8(0).U8(spec.planes).U16Le(spec.bytesPerLine).U16Le(1).Fill(0, 58);
  file.Append(data);
  return file.bytes();
}

// Codes bytes the plain way a test can check by eye: every byte that looks like a count
// goes out as a run of one, everything else as itself.
Bytes Literal(const Bytes& raw) {
  Bytes coded;
  for (uint8_t v : raw) {
    // A byte with both top bits set is read as a count in its low six bits. {0x1B, 0xC5} therefore
    // becomes {0x1B, 0xC1, 0xC5}; without the 0xC1 the 0xC5 would repeat the next byte five times.
    if (v >= 0xC0) coded.push_back(0xC1);
    coded.push_back(v);
  }
  return coded;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// With a full palette of 768 bytes this makes 769. The length is not checked, which the test of a
// cut trailer relies on.
Bytes Trailer(const Bytes& palette) {
  return Concat({Bytes{12}, palette});
}

// 256 entries that no default palette has: {i, 255 - i, 7 i}.
Bytes DistinctPalette() {
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    // Blue wraps at 256: entry 40 is {40, 215, 24}, as 280 - 256 = 24.
    palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(7 * i)});
  }
  return palette;
}

// A 32-bit FNV-1a hash over red, green and blue of each pixel, row by row. It sees the colours and
// not the indexes, so one number checks pixels and palette together.
uint32_t ColourFnv(const Image& image) {
  uint32_t hash = 0x811C9DC5u;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const engine::Rgb c = image.ColorAt(x, y);
      for (uint8_t byte : {c.red, c.green, c.blue}) hash = (hash ^ byte) * 0x01000193u;
    }
  }
  return hash;
}

std::vector<engine::Rgb> Rgbs(std::initializer_list<std::array<uint8_t, 3>> entries) {
  std::vector<engine::Rgb> out;
  for (const auto& e : entries) out.push_back({e[0], e[1], e[2]});
  return out;
}

// The lines of a table file without comments and blank lines, split at blanks.
std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  // A missing table fails here and returns no rows, so the callers' checks of the row count stop
  // them before they index anything.
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    // Fields are split at white space, so a file name in a table cannot contain a blank.
    for (std::string field; fields >> field;) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

class PcxTest : public ::testing::Test {
 protected:
  Result Read(const Bytes& file, ReadResult* out, const testkit::ReadOptions& options = {}) {
    return testkit::RunReader(env_, pcxReaderDriver, BytesInput(file, "test.pcx"), out, options);
  }
  // The destination's tag names the writer's options (PCXDEP).
  Result Write(const Image& image, Bytes* file, testkit::WriteOptions options = {}) {
    const std::string path = env_.Path("out.pcx");
    // A tag the caller has set is kept; only a null one becomes PCX.
    if (!options.tag) options.tag = "PCX";
    Result r = testkit::RunWriter(env_, pcxWriterDriver, image, path, nullptr, options);
    *file = testkit::ReadFileBytes(path);
    return r;
  }

  testkit::FilterTestEnv env_;
};

// --- Reader ---

TEST_F(PcxTest, SampleFilesMatchTheirTable) {
  const auto rows = ReadTable(kSampleDir + "samples.txt");
  // An exact count, so that a table cut short does not pass unnoticed. Each row holds name, width,
  // height, depth, flags in hex and the colour hash in hex.
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), 6u);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env_, pcxReaderDriver, FileInput(kSampleDir + row[0]), &result),
              kOk);
    EXPECT_EQ(result.image.width, std::stoi(row[1]));
    EXPECT_EQ(result.image.height, std::stoi(row[2]));
    EXPECT_EQ(result.image.bitsPerPixel, std::stoi(row[3]));
    EXPECT_EQ(result.flags, std::stoul(row[4], nullptr, 16));
    // 847 is what 300 dpi comes to in this unit: 254000 / 300 = 846.67, rounded.
    EXPECT_EQ(result.pitchX, 847);
    EXPECT_EQ(result.pitchY, 847);
    EXPECT_EQ(result.paletteFlags, result.image.indexed() ? 0xA8 : 0);
    EXPECT_EQ(ColourFnv(result.image), std::stoul(row[5], nullptr, 16));
  }
}

TEST_F(PcxTest, CorruptFilesGiveTheirCodes) {
  const auto rows = ReadTable(kSampleDir + "corrupt/codes.txt");
  // A lower bound lets the table grow, while an empty one still fails.
  ASSERT_GE(rows.size(), 10u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    ReadResult result;
    // The codes in the table are plain numbers, so changing the value of a Result means changing
    // the table as well.
    EXPECT_EQ(testkit::RunReader(env_, pcxReaderDriver, FileInput(kSampleDir + "corrupt/" + row[0]),
                                 &result),
              std::stoi(row[1]));
  }
}

// One header and its data with the expected outcome. When `code` is not kOk, the fields after it
// are not looked at.
struct LayoutCase {
  const char* label;
  PcxSpec spec;
  Bytes data;
  Result code;
  uint8_t depth;
  // Tells the row layouts apart: the 2- and 4-bit single-plane cases expect 0x49, those with two
  // or three planes 0x45.
  uint16_t flags;
  std::vector<engine::Rgb> palette;  // leading entries expected
  std::vector<uint32_t> pixels;
};

// Leaves depth, flags, palette and pixels empty, since the test skips them for a refused file.
LayoutCase Refused(const char* label, PcxSpec spec, Bytes data, Result code) {
  return {label, std::move(spec), std::move(data), code, 0, 0, {}, {}};
}

TEST_F(PcxTest, LayoutsPalettesAndHeaderChecks) {
  // The four greys expected when the header palette holds only zeros: the steps are 16 apart and
  // so do not reach white.
  const auto grey4 = Rgbs({{0, 0, 0}, {16, 16, 16}, {32, 32, 32}, {48, 48, 48}});
  const Bytes headerPalette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // Packed pixels start at the high bits: 0x1B is 00 01 10 11, so 0, 1, 2, 3. In planar rows the
  // first plane gives the lowest bit: planes 0xA0 and 0xC0 read 1010 and 1100, so the pixels are
  // 3, 2, 1, 0. Three planes 0x80, 0x40, 0xC0 give 1 + 4 = 5 and 2 + 4 = 6. The refused case of
  // width 65536 has a sufficient line length of 65536 / 8 = 8192, so its width alone is at fault.
  const LayoutCase cases[] = {
      {"2-bit version 0: white, magenta, cyan, black",
       Spec().Version(0).Bits(2).Width(4).Line(2),
       Literal({0x1B, 0}),
       kOk,
       2,
       0x49,
       Rgbs({{255, 255, 255}, {255, 0, 255}, {0, 255, 255}, {0, 0, 0}}),
       {0, 1, 2, 3}},
      {"2-bit version 2 with a zero header palette: a grey ramp",
       Spec().Version(2).Bits(2).Width(4).Line(2),
       Literal({0xE4, 0}),
       kOk,
       2,
       0x49,
       grey4,
       {3, 2, 1, 0}},
      {"2-bit version 5 takes the header palette",
       Spec().Version(5).Bits(2).Width(4).Line(2).Palette(headerPalette),
       Literal({0x1B, 0}),
       kOk,
       2,
       0x49,
       Rgbs({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}}),
       {0, 1, 2, 3}},
      {"4-bit single plane is packed",
       Spec().Version(3).Bits(4).Width(3).Line(2),
       Literal({0x9F, 0x30}),
       kOk,
       4,
       0x49,
       Rgbs({{0, 0, 0}, {0, 0, 170}}),
       {9, 15, 3}},
      {"two 1-bit planes are planar of depth 2",
       Spec().Version(0).Bits(1).Planes(2).Width(4).Line(1),
       Literal({0xA0, 0xC0}),
       kOk,
       2,
       0x45,
       Rgbs({{255, 255, 255}}),
       {3, 2, 1, 0}},
      {"three 1-bit planes take the 8-colour palette",
       Spec().Version(4).Bits(1).Planes(3).Width(2).Line(1),
       Literal({0x80, 0x40, 0xC0}),
       kOk,
       3,
       0x45,
       Rgbs({{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}}),
       {5, 6}},
      {"a plane count of 0 counts as one plane",
       Spec().Bits(1).Planes(0).Width(3).Line(1),
       Literal({0xA0}),
       kOk,
       1,
       0x45,
       Rgbs({{0, 0, 0}, {255, 255, 255}}),
       {1, 0, 1}},
      {"1 bit takes black and white whatever the version",
       Spec().Version(9).Bits(1).Width(2).Line(2),
       Literal({0x40, 0}),
       kOk,
       1,
       0x49,
       Rgbs({{0, 0, 0}, {255, 255, 255}}),
       {0, 1}},
      {"raw rows",
       Spec().Encoding(0).Bits(8).Width(3).Line(4),
       Concat({{0xC3, 7, 0xFF, 9}, Trailer(DistinctPalette())}),
       kOk,
       8,
       0x49,
       Rgbs({{0, 255, 0}, {1, 254, 7}}),
       {0xC3, 7, 0xFF}},
      {"origin away from 0",
       Spec().Bits(8).XMin(-5).YMin(100).Width(2).Height(2).Line(2),
       Concat({Literal({1, 2, 3, 4}), Trailer(DistinctPalette())}),
       kOk,
       8,
       0x49,
       {},
       {1, 2, 3, 4}},
      Refused("version 6 has no 2- to 4-bit palette", Spec().Version(6).Bits(2).Width(4).Line(2),
              Literal({0, 0}), kErrSourceFlavor),
      Refused("3 bits in one plane", Spec().Bits(3).Width(4).Line(2), Literal({0, 0}),
              kErrSourceFlavor),
      Refused("five 1-bit planes", Spec().Bits(1).Planes(5).Width(4).Line(1),
              Literal({0, 0, 0, 0, 0}), kErrSourceFlavor),
      Refused("two 8-bit planes", Spec().Bits(8).Planes(2).Width(4).Line(4), Literal(Bytes(8, 0)),
              kErrSourceFlavor),
      Refused("no bytes per line", Spec().Bits(1).Width(4).Line(0), {}, kErrSourceCorrupt),
      Refused("24-bit lines one byte short", Spec().Bits(8).Planes(3).Width(5).Line(4),
              Literal(Bytes(12, 0)), kErrSourceCorrupt),
      Refused("height of 0", Spec().Bits(8).Width(4).Height(0).Line(4), {}, kErrSourceCorrupt),
      Refused("width of 65536", Spec().Bits(1).XMin(-32768).Width(65536).Line(8192), {},
              kErrSourceCorrupt),
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(Read(PcxFile(c.spec, c.data), &result), c.code);
    if (c.code != kOk) continue;
    EXPECT_EQ(result.image.bitsPerPixel, c.depth);
    EXPECT_EQ(result.flags, c.flags);
    // A case lists only the leading entries it cares about; an empty list checks no colour at all.
    ASSERT_GE(result.image.palette.size(), c.palette.size());
    for (size_t i = 0; i < c.palette.size(); ++i) {
      EXPECT_EQ(result.image.palette[i], c.palette[i]) << "entry " << i;
    }
    EXPECT_EQ(result.image.pixels, c.pixels);
  }
}

TEST_F(PcxTest, RunsCarryAcrossRowsPlanesAndPadding) {
  struct RunCase {
    const char* label;
    PcxSpec spec;
    Bytes data;
    std::vector<uint32_t> pixels;
  };
  // Gives the 8-bit cases their palette, so they do not depend on the default one.
  const Bytes trailer = Trailer(DistinctPalette());
  // A run counts bytes of the coded stream and knows nothing of rows. In the first case the lines
  // are 5 7 7 7 and 7 7 9 0, of which three bytes each are pixels. In the last, 0xCA stands for
  // ten bytes 0x80: all six of row 1 and the red and green planes of row 2, which leaves 0x11 and
  // 0x22 for blue. The second pixel of each pair is padding, so row 2 shows 0x808011.
  const RunCase cases[] = {
      {"a run of 5 crosses the end of the first row",
       Spec().Width(3).Height(2).Line(4),
       Concat({{5, 0xC5, 7, 9, 0}, trailer}),
       {5, 7, 7, 7, 7, 9}},
      {"a run fills a row's padding and starts the next row",
       Spec().Width(2).Height(2).Line(6),
       Concat({{1, 2, 0xC6, 0xEE, 3, 0xC3, 0}, trailer}),
       {1, 2, 0xEE, 0xEE}},
      {"a count of 0 stands for nothing",
       Spec().Width(2).Height(1).Line(2),
       Concat({{0xC0, 0x55, 4, 0xC1, 0xC0}, trailer}),
       {4, 0xC0}},
      {"a run crosses from one plane into the next",
       Spec().Bits(1).Planes(2).Width(8).Height(1).Line(2),
       {0xC3, 0xF0, 0x00},
       {3, 3, 3, 3, 0, 0, 0, 0}},
      {"a run crosses the planes of a 24-bit row and the row end",
       Spec().Bits(8).Planes(3).Width(1).Height(2).Line(2),
       {0xCA, 0x80, 0x11, 0x22},
       {0x808080, 0x808011}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(Read(PcxFile(c.spec, c.data), &result), kOk);
    EXPECT_EQ(result.image.pixels, c.pixels);
  }
}

// Lines longer than the band row (padded files) are decoded and the rest dropped, in
// every layout; nothing is stored beyond the band row.
TEST_F(PcxTest, PaddedLinesAreDroppedBeyondTheBandRow) {
  struct PaddedCase {
    const char* label;
    uint8_t bitsPerPlane;
    uint8_t planes;
    int32_t width;
    std::vector<uint32_t> rowPixels;  // what a row of 0x5A bytes holds
  };
  // 0x5A is 0101 1010. That reads as 0, 1, 0 in single bits, 1, 1, 2 in pairs and 5, 10 in
  // nibbles, with the third nibble taken from the next byte. Four equal planes set all four bits
  // or none, hence 0, 15, 0.
  const PaddedCase cases[] = {
      {"1 bit", 1, 1, 3, {0, 1, 0}},   {"2 bits", 2, 1, 3, {1, 1, 2}},
      {"4 bits", 4, 1, 3, {5, 10, 5}}, {"8 bits", 8, 1, 3, {0x5A, 0x5A, 0x5A}},
      {"planar", 1, 4, 3, {0, 15, 0}}, {"24 bits", 8, 3, 3, {0x5A5A5A, 0x5A5A5A, 0x5A5A5A}},
  };
  for (const PaddedCase& c : cases) {
    SCOPED_TRACE(c.label);
    constexpr uint16_t kLine = 40;
    constexpr int32_t kRows = 3;
    // Three bytes of 0x5A cover the widest case, three 8-bit pixels. The rest is 0xEE, so padding
    // that got into the picture would show as a different value.
    const Bytes line = Concat({Bytes(3, 0x5A), Bytes(kLine - 3, 0xEE)});
    Bytes data;
    // Each plane of each row has a full line of its own, padding included.
    for (int i = 0; i < kRows * c.planes; ++i) data = Concat({data, Literal(line)});
    // Only the single 8-bit plane looks for a palette behind the data.
    if (c.bitsPerPlane == 8 && c.planes == 1) data = Concat({data, Trailer(DistinctPalette())});
    ReadResult result;
    ASSERT_EQ(Read(PcxFile(Spec()
                               .Bits(c.bitsPerPlane)
                               .Planes(c.planes)
                               .Width(c.width)
                               .Height(kRows)
                               .Line(kLine),
                           data),
                   &result),
              kOk);
    std::vector<uint32_t> expected;
    for (int32_t y = 0; y < kRows; ++y) {
      expected.insert(expected.end(), c.rowPixels.begin(), c.rowPixels.end());
    }
    EXPECT_EQ(result.image.pixels, expected);
  }
}

TEST_F(PcxTest, EightBitPaletteSources) {
  const Bytes distinct = DistinctPalette();
  const Bytes image = Literal({1, 2, 3, 4, 5, 6});  // 3 x 2, 3 bytes per line
  const PcxSpec spec = Spec().Width(3).Height(2).Line(3);
  struct PaletteCase {
    const char* label;
    Bytes tail;
    engine::Rgb entry1;
    // Set where the palette is not found at its usual place, 769 bytes before the end. Open must
    // then decode the rows first to learn where the data stops.
    bool decodedAtOpen;
  };
  // The second case moves the marker away from the file's end by five bytes. The third keeps the
  // length but has 0 in place of 12, and its colours are still expected. The last has nothing to
  // read and falls back on the default palette, whose entry 1 is {128, 0, 0}.
  const PaletteCase cases[] = {
      {"trailer at the end", Trailer(distinct), {1, 254, 7}, false},
      {"marker right after the data, more after the palette",
       Concat({Trailer(distinct), Bytes(5, 0)}),
       {1, 254, 7},
       true},
      {"768 bytes after a byte that is not the marker",
       Concat({Bytes{0}, distinct}),
       {1, 254, 7},
       true},
      {"nothing after the data: the default palette", {}, {128, 0, 0}, true},
  };
  env_.Set("BUFFERSIZE", "4");  // one row per band
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(Read(PcxFile(spec, Concat({image, c.tail})), &result), kOk);
    ASSERT_EQ(result.image.palette.size(), 256u);
    EXPECT_EQ(result.image.palette[1], c.entry1);
    EXPECT_EQ(result.image.pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // Two rows at one row per band; the count is the same whether they were decoded in open or
    // later.
    EXPECT_EQ(result.bands, 2u);
    // Decoded inside open, the first process call only ends the picture.
    EXPECT_EQ(result.processCalls, c.decodedAtOpen ? 1 : 2);
  }
}

TEST(PcxDefaultPalette, MissingResourceFileIsAnError) {
  // No search path either: an earlier test's would find the program's own file.
  core::SetSearchPath(nullptr);
  // The environment is built here and not taken from the fixture, because this test needs a
  // resource path that does not exist.
  testkit::FilterTestEnv env("/nonexistent/DAD.RES");
  ReadResult result;
  // No trailer, so the reader has to ask for the default palette, which comes from the resource
  // file.
  const Bytes file = PcxFile(Spec().Width(2).Line(2), Literal({1, 2}));
  EXPECT_EQ(testkit::RunReader(env, pcxReaderDriver, BytesInput(file), &result),
            kErrResourceMissing);
}

TEST_F(PcxTest, TruncatedFiles) {
  // 4 rows of 2 pixels; the data stops after the first row and a half.
  struct TruncatedCase {
    const char* label;
    PcxSpec spec;
    Bytes data;
    Result code;
    std::vector<uint32_t> pixels;
  };
  // Half a row is kept: in the 24-bit case row 1 is red 1 2, green 3 4, blue 5 6, and the lone 7
  // is the first red of row 2, which gives 0x070000. The count byte 0xC2 without a value adds
  // nothing, so that file has no complete first row and is refused. Planar files are refused as
  // soon as the data runs out.
  const TruncatedCase cases[] = {
      {"packed: the missing rows are zero",
       Spec().Bits(4).Width(2).Height(4).Line(2),
       {0x12, 0x00, 0x34},
       kOk,
       {1, 2, 3, 4, 0, 0, 0, 0}},
      {"packed, ending after a count byte inside the first row: nothing to show",
       Spec().Bits(4).Width(2).Height(4).Line(2),
       {0x12, 0xC2},
       kErrEndOfFile,
       {}},
      {"8 bits without a trailer: zero rows and the default palette",
       Spec().Bits(8).Width(2).Height(4).Line(2),
       {1, 2, 3},
       kOk,
       {1, 2, 3, 0, 0, 0, 0, 0}},
      {"24 bits: the missing rows are zero",
       Spec().Bits(8).Planes(3).Width(2).Height(4).Line(2),
       {1, 2, 3, 4, 5, 6, 7},
       kOk,
       {0x010305, 0x020406, 0x070000, 0, 0, 0, 0, 0}},
      {"planar: end of file",
       Spec().Bits(1).Planes(2).Width(2).Height(4).Line(2),
       {0x80, 0, 0x40},
       kErrEndOfFile,
       {}},
  };
  for (const TruncatedCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(Read(PcxFile(c.spec, c.data), &result), c.code);
    if (c.code != kOk) continue;
    EXPECT_EQ(result.image.pixels, c.pixels);
    // The whole list is compared, so the early end must be reported exactly once and with no other
    // notice.
    EXPECT_EQ(result.notices, std::vector<int16_t>{kWarnDataEndsEarly});
    if (c.spec.bitsPerPlane == 8 && c.spec.planes == 1) {
      EXPECT_EQ(result.image.palette.at(1), (engine::Rgb{128, 0, 0}));
    }
  }
}

TEST_F(PcxTest, ACutPaletteTrailerKeepsTheEntriesItHolds) {
  const PcxSpec spec = Spec().Bits(8).Width(2).Height(4).Line(2);
  const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8};
  ReadResult plain;
  ASSERT_EQ(Read(PcxFile(spec, rows), &plain), kOk);
  // Complete rows without any trailer count as a whole file; only a trailer that has begun and
  // then breaks off brings the notice.
  EXPECT_TRUE(plain.notices.empty());
  // The marker, two entries and a third cut after its green.
  ReadResult cut;
  ASSERT_EQ(Read(PcxFile(spec, Concat({rows, Trailer({9, 8, 7, 1, 2, 3, 4, 5})})), &cut), kOk);
  EXPECT_EQ(cut.image.pixels, plain.image.pixels);
  EXPECT_EQ(cut.notices, std::vector<int16_t>{kWarnDataEndsEarly});
  ASSERT_EQ(cut.image.palette.size(), plain.image.palette.size());
  EXPECT_EQ(cut.image.palette[0], (engine::Rgb{9, 8, 7}));
  EXPECT_EQ(cut.image.palette[1], (engine::Rgb{1, 2, 3}));
  // Red and green come from the file, while blue keeps its value from the default palette.
  EXPECT_EQ(cut.image.palette[2], (engine::Rgb{4, 5, plain.image.palette[2].blue}));
  EXPECT_TRUE(std::equal(cut.image.palette.begin() + 3, cut.image.palette.end(),
                         plain.image.palette.begin() + 3));
}

TEST_F(PcxTest, BandsFollowTheBufferSize) {
  const int32_t width = 10;
  const int32_t height = 7;
  Bytes data;
  // The values run from 0 to 69, all below 0xC0, so the coded rows equal the raw ones.
  for (int i = 0; i < width * height; ++i) data.push_back(uint8_t(i));
  const Bytes file = PcxFile(Spec().Width(width).Height(height).Line(width),
                             Concat({Literal(data), Trailer(DistinctPalette())}));
  struct BandCase {
    const char* bufferSize;
    size_t bands;
  };
  // Rows are 10 pixels wide. A buffer of 36 takes three of them, so the 7 rows come as 3 + 3 + 1.
  // A buffer of 5 is less than one row, yet a band still holds one, which gives 7. With no setting
  // the picture fits into one band.
  for (const BandCase& c : {BandCase{"36", 3}, BandCase{"5", 7}, BandCase{nullptr, 1}}) {
    // The null that stands for an unset value must not reach the trace as a string.
    SCOPED_TRACE(c.bufferSize ? c.bufferSize : "default");
    env_.Set("BUFFERSIZE", c.bufferSize);
    ReadResult result;
    ASSERT_EQ(Read(file, &result), kOk);
    EXPECT_EQ(result.bands, c.bands);
    EXPECT_EQ(result.image.pixels.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(result.image.pixels[i], data[i]) << i;
  }
}

TEST_F(PcxTest, AbortStopsTheReader) {
  const Bytes file = PcxFile(Spec().Bits(1).Width(8).Height(3).Line(2), Literal(Bytes(6, 0x0F)));
  ReadResult result;
  // Even for a picture of three rows the reader has to poll for an abort at least once, or this
  // would return kOk.
  EXPECT_EQ(Read(file, &result, {.abortAfterPolls = 0}), kErrUserAbort);
}

// Outside the engine's own driving: the DCX reader runs the entries on a copy of its
// header over a stream positioned at a page.
class PcxHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpFileOpen(&opFile_, core::kOpFileMemory), kOk); }
  void TearDown() override {
    // The stream may be null, either because the test opened none or because it closed its own and
    // cleared the pointer.
    if (stream_) (void)stream_->close(stream_);
    (void)core::OpFileClose(opFile_);
  }
  // The fixture keeps a single stream and closes it in TearDown. A test that wants another must
  // first close this one and clear the pointer.
  core::Stream* MemoryStream(const Bytes& bytes) {
    EXPECT_EQ(core::OpenStream(&stream_, nullptr, core::kStreamMemory | core::kStreamWrite), kOk);
    if (!bytes.empty()) {
      EXPECT_EQ(stream_->write(stream_, bytes.data(), bytes.size()), bytes.size());
    }
    // Goes back to the start for reading; a test that wants to append must seek to the end itself.
    EXPECT_EQ(stream_->seek(stream_, 0, core::kSeekStart), kOk);
    return stream_;
  }
  // Copies straight from the stream's memory block, up to osPosition. Valid only while the stream
  // is open.
  Bytes StreamBytes() const { return Bytes(stream_->block, stream_->block + stream_->osPosition); }

  testkit::FilterTestEnv env_;
  core::Stream* stream_ = nullptr;
  core::OpFile* opFile_ = nullptr;
};

TEST_F(PcxHeaderTest, ReaderOnACopyLeavesTheStreamAfterItsData) {
  // 0xC5 0xF0 stands for five bytes and 0x0F for the sixth: three rows of two bytes from three
  // coded bytes.
  const Bytes page = PcxFile(Spec().Bits(1).Width(8).Height(3).Line(2), {0xC5, 0xF0, 0x0F});
  // Foreign bytes on both sides of the page show that the reader takes its offsets from where the
  // stream stands and stops at the end of its data.
  core::Stream* stream = MemoryStream(Concat({Bytes(50, 0xAA), page, Bytes(30, 0xBB)}));
  ASSERT_EQ(stream->seek(stream, 50, core::kSeekStart), kOk);
  ImageHeader* header = engine::CreateImageHeader(stream, opFile_);
  ASSERT_NE(header, nullptr);
  // Four bytes, so the terminating zero is copied too. Open is expected to replace this foreign
  // tag with its own.
  std::memcpy(header->tag, "FCX", 4);
  header->resourceFile = env_.resourceFile();
  ImageHeader* copy = engine::CloneImageHeader(header);
  ASSERT_NE(copy, nullptr);

  ASSERT_EQ(pcxReaderDriver.open(copy, nullptr, nullptr), kOk);
  EXPECT_STREQ(copy->tag, "PCX");
  EXPECT_EQ(copy->width, 8);
  while (!copy->done) ASSERT_EQ(pcxReaderDriver.process(copy), kOk);
  // 181: the 50 bytes in front, the header and the three coded bytes. Reading ahead into the 0xBB
  // bytes without going back would fail here.
  EXPECT_EQ(stream->position, 50 + 128 + 3);
  // The bands are in the shared OpFile.
  ASSERT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  void* item = core::OpFileReadItem(opFile_);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(core::OpFileItemOperator(item), core::kOpPackedBand);
  (void)core::OpFileFreeItem(item);

  EXPECT_EQ(pcxReaderDriver.close(copy), kOk);
  EXPECT_EQ(copy->filterState, nullptr);
  EXPECT_EQ(copy->palette, nullptr);
  // Closing twice must do no harm, which is why the first close has to leave filterState and
  // palette null.
  EXPECT_EQ(pcxReaderDriver.close(copy), kOk);
  // The clone and the original are given up through different calls; the original goes last.
  engine::FreeImageHeader(copy);
  engine::DestroyImageHeader(header);
}

// --- Writer ---

// The coded bytes of the rows of an 8-bit picture of one row.
Bytes CodedRow(const Bytes& file) {
  // A file too short for header and trailer gives an empty result, so the comparison fails instead
  // of forming a bad range.
  if (file.size() < 128 + 769) return {};
  return Bytes(file.begin() + 128, file.end() - 769);
}

TEST_F(PcxTest, RowCodingIsByteExact) {
  struct CodingCase {
    const char* label;
    Bytes row;
    Bytes coded;
  };
  // A run holds at most 63 bytes: 70 splits into 63 + 7, coded 0xFF and 0xC7. Of 64 one byte is
  // left over, which goes out as itself because 0x11 cannot be taken for a count. A single 0xC5
  // can, so it needs the 0xC1 in front. Rows of odd width get one zero byte at the end.
  const CodingCase cases[] = {
      {"70 equal bytes", Bytes(70, 0x11), {0xFF, 0x11, 0xC7, 0x11}},
      {"64 equal bytes", Bytes(64, 0x11), {0xFF, 0x11, 0x11}},
      {"63 equal count-like bytes", Bytes(63, 0xC0), {0xFF, 0xC0, 0}},
      {"one 0xC5 and the pad byte", {0xC5}, {0xC1, 0xC5, 0}},
      {"two 0xC5", {0xC5, 0xC5}, {0xC2, 0xC5}},
      {"literals and a pair", {1, 2, 2, 3}, {1, 0xC2, 2, 3}},
      {"odd width: the row and then 0", {9, 8, 7}, {9, 8, 7, 0}},
  };
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.label);
    Image image = testkit::MakeImage(int32_t(c.row.size()), 1, 8);
    for (size_t x = 0; x < c.row.size(); ++x) image.pixels[x] = c.row[x];
    Bytes file;
    ASSERT_EQ(Write(image, &file), kOk);
    EXPECT_EQ(CodedRow(file), c.coded);
  }
}

// Low byte first. The offset is not checked, so make sure of the file size before calling this.
uint16_t U16At(const Bytes& file, size_t offset) {
  return uint16_t(file[offset] | file[offset + 1] << 8);
}

TEST_F(PcxTest, HeaderFieldsByDepth) {
  struct HeaderCase {
    uint8_t depth;
    uint8_t bitsPerPlane;
    uint8_t planes;
    uint16_t bytesPerLine;  // for 13 pixels
    uint16_t flags;
    size_t trailer;
  };
  // 13 pixels take 13 bits or 2 bytes per 1-bit plane, 26 bits or 4 bytes at 2 bits, and 13 bytes,
  // made even as 14, at 8 bits per plane. The 24-bit file has a trailer as well, although its
  // pixels need no palette.
  const HeaderCase cases[] = {
      {1, 1, 1, 2, 0x45, 0},    {2, 2, 1, 4, 0x49, 0},     {4, 1, 4, 2, 0x45, 0},
      {8, 8, 1, 14, 0x49, 769}, {24, 8, 3, 14, 0x49, 769},
  };
  env_.Set("PCXDEP", "2");
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(int{c.depth});
    const Image image = testkit::MakeImage(13, 3, c.depth);
    Bytes file;
    testkit::WriteResult written;
    // Two different pitches show that the axes are not swapped: 254000 / 1270 = 200 dpi and 254000
    // / 847 = 299.9, stored as 300.
    ASSERT_EQ(testkit::RunWriter(env_, pcxWriterDriver, image, env_.Path("h.pcx"), &written,
                                 {.tag = "PCX", .pitchX = 1270, .pitchY = 847}),
              kOk);
    file = testkit::ReadFileBytes(env_.Path("h.pcx"));
    ASSERT_GE(file.size(), 128u + c.trailer);
    EXPECT_EQ(written.flags, c.flags);
    EXPECT_EQ(file[0], 10);
    EXPECT_EQ(file[1], 5);
    EXPECT_EQ(file[2], 1);
    EXPECT_EQ(file[3], c.bitsPerPlane);
    EXPECT_EQ(U16At(file, 4), 0);
    EXPECT_EQ(U16At(file, 6), 0);
    // Last column and last row, 13 - 1 here and 3 - 1 below.
    EXPECT_EQ(U16At(file, 8), 12);
    EXPECT_EQ(U16At(file, 10), 2);
    EXPECT_EQ(U16At(file, 12), 200);
    EXPECT_EQ(U16At(file, 14), 300);
    EXPECT_EQ(file[65], c.planes);
    EXPECT_EQ(U16At(file, 66), c.bytesPerLine);
    // The kit gives indexed pictures a grey palette.
    EXPECT_EQ(U16At(file, 68), c.depth >= 2 && c.depth <= 8 ? 2 : 1);
    if (c.trailer) {
      EXPECT_EQ(file[file.size() - 769], 12);
      if (c.depth == 24) {
        // The trailer of a 24-bit file is a grey ramp: entry n is {n, n, n}.
        for (size_t i = 0; i < 768; ++i) ASSERT_EQ(file[file.size() - 768 + i], i / 3) << i;
      }
    }
    // The header's palette area, 48 bytes from offset 16. At 8 and 24 bits it stays zero.
    const Bytes area(file.begin() + 16, file.begin() + 64);
    switch (c.depth) {
      case 1:
        // Black for entry 0 and white for the other fifteen, though 1-bit pixels reach only two of
        // them.
        EXPECT_EQ(area, Concat({Bytes(3, 0), Bytes(45, 0xFF)}));
        break;
      case 2:
        EXPECT_EQ(area, Concat({{0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255}, Bytes(36, 0)}));
        break;
      case 4:
        // Sixteen greys in steps of 17, so that entry 15 reaches 255.
        for (size_t i = 0; i < 48; ++i) ASSERT_EQ(area[i], (i / 3) * 17) << i;
        break;
      default:
        EXPECT_EQ(area, Bytes(48, 0));
    }
  }
}

TEST_F(PcxTest, RoundTripsThroughTheReader) {
  struct RoundCase {
    uint8_t depth;
    int32_t width;
    int32_t height;
  };
  env_.Set("PCXDEP", "2");
  // Small enough that the 8-bit picture of 70 x 4, with 280 bytes of pixels, does not fit into one
  // band.
  env_.Set("BUFFERSIZE", "200");
  for (const RoundCase& c : {RoundCase{1, 37, 9}, RoundCase{2, 13, 5}, RoundCase{4, 21, 6},
                             RoundCase{8, 70, 4}, RoundCase{24, 9, 7}, RoundCase{8, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << int{c.depth} << " bits, " << c.width << " x " << c.height);
    Image image = testkit::MakeImage(c.width, c.height, c.depth);
    const uint32_t mask = c.depth == 24 ? 0xFFFFFF : (1u << c.depth) - 1;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      // Two shift widths vary the bits that are used, and the mask keeps them within the depth. At
      // 24 bits, i = 1 gives 0x9E3779B1 >> 8 = 0x9E3779.
      image.pixels[i] = uint32_t(i * 2654435761u >> (i % 7 < 3 ? 8 : 20)) & mask;
    }
    // The 2-bit palette is the writer's own.
    if (c.depth == 2)
      image.palette = Rgbs({{0, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}});
    Bytes file;
    ASSERT_EQ(Write(image, &file), kOk);
    ReadResult result;
    ASSERT_EQ(Read(file, &result), kOk);
    // Indexes and colours are compared separately, as a reordered palette could keep the colours
    // and change the indexes.
    EXPECT_TRUE(testkit::SamePixels(image, result.image, Compare::kValues));
    EXPECT_TRUE(testkit::SamePixels(image, result.image, Compare::kColors));
  }
}

// Direct calls for what the kit does not drive: options, palettes, failing streams and
// the row writer the DCX and faxable PCX writers use.
class PcxWriterTest : public PcxHeaderTest {
 protected:
  void SetUp() override {
    // The base must run first, because it opens the OpFile that dst_ is given two lines further
    // down.
    PcxHeaderTest::SetUp();
    src_ = engine::CreateImageHeader(nullptr, nullptr);
    dst_ = engine::CreateImageHeader(nullptr, opFile_);
    ASSERT_TRUE(src_ && dst_);
    for (ImageHeader* h : {src_, dst_}) {
      h->tags = env_.tags();
      h->resourceFile = env_.resourceFile();
      h->width = 16;
      h->height = 2;
      h->pitchX = h->pitchY = 847;
      h->flags = engine::kHeaderRaster | engine::kHeaderYDown;
    }
    std::memcpy(dst_->tag, "PCX", 4);
  }
  void TearDown() override {
    (void)pcxWriterDriver.close(dst_);
    // Both headers go before the base closes the OpFile and the stream that dst_ refers to.
    engine::DestroyImageHeader(src_);
    engine::DestroyImageHeader(dst_);
    PcxHeaderTest::TearDown();
  }
  // Opens the writer at the given depth. A stream the test has already set is kept; otherwise an
  // empty memory stream is made.
  Result Open(uint8_t depth) {
    if (!dst_->stream) dst_->stream = MemoryStream({});
    dst_->bitsPerPixel = depth;
    return pcxWriterDriver.open(src_, dst_, nullptr);
  }
  // Adds one band with all its bytes set to `fill`, row padding included. The OpFile then stands
  // behind the band, so seek it to 0 before calling process.
  void AppendPackedRows(uint8_t depth, uint16_t width, uint16_t rows, uint8_t fill) {
    raster::PackedBandHeader band;
    band.width = width;
    band.rows = rows;
    band.bitsPerPixel = depth;
    std::vector<uint8_t> payload;
    ASSERT_EQ(raster::BuildPackedBand(band, &payload), kOk);
    std::fill(payload.begin() + raster::kBandHeaderBytes, payload.end(), fill);
    ASSERT_GE(core::OpFileWriteItem(opFile_, core::kOpPackedBand, payload.data(), payload.size()),
              0);
  }

  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
};

TEST_F(PcxWriterTest, DepthRules) {
  struct DepthCase {
    uint8_t in;
    const char* dep;
    uint8_t out;
  };
  // Depths are rounded up to 1, 4, 8 or 24. Two bits survive only with PCXDEP at 2, and the same
  // setting leaves 3 bits at 4.
  const DepthCase cases[] = {{0, nullptr, 1},  {1, nullptr, 1},  {2, nullptr, 4}, {2, "0", 4},
                             {2, "2", 2},      {3, "2", 4},      {5, nullptr, 8}, {8, nullptr, 8},
                             {9, nullptr, 24}, {32, nullptr, 24}};
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.in} << " DEP " << (c.dep ? c.dep : "-"));
    env_.Set("PCXDEP", c.dep);
    ASSERT_EQ(Open(c.in), kOk);
    EXPECT_EQ(dst_->bitsPerPixel, c.out);
    EXPECT_STREQ(dst_->tag, "PCX");
    if (c.out < 24) {
      EXPECT_EQ(dst_->lastIndex, (1u << c.out) - 1);
    }
    ASSERT_EQ(pcxWriterDriver.close(dst_), kOk);
    ASSERT_EQ(stream_->close(stream_), kOk);
    // Both pointers are cleared so that the next Open makes a fresh stream and TearDown does not
    // close this one again.
    stream_ = dst_->stream = nullptr;
  }
}

TEST_F(PcxWriterTest, FourBitPaletteIsOrderedDarkestFirst) {
  // Source palette: entry 6 the darkest, entry 2 the lightest.
  uint8_t palette[48];
  for (int i = 0; i < 16; ++i) std::memset(palette + 3 * i, 60 + 10 * i, 3);
  std::memset(palette + 3 * 6, 5, 3);
  std::memset(palette + 3 * 2, 250, 3);
  // One entry with unequal channels makes the palette a colour one, which is why the field at
  // offset 68 is expected to be 1 and not 2.
  palette[3 * 3] = 200;  // not grey
  src_->bitsPerPixel = 4;
  src_->palette = palette;
  src_->paletteBits = 8;
  src_->paletteFlags = engine::kPalettePresent;
  src_->lastIndex = 15;
  ASSERT_EQ(Open(4), kOk);
  const uint8_t* out = dst_->palette;
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[3 * 15], 250);
  // The two entries trade places and the palette is not sorted. The darkest goes to 0 and the old
  // entry 0, with 60, moves to 6; the lightest goes to 15 and the old entry 15, with 210, moves to
  // 2.
  EXPECT_EQ(out[3 * 6], 60);
  EXPECT_EQ(out[3 * 2], 60 + 10 * 15);
  EXPECT_EQ(dst_->blackIndex, 0);
  EXPECT_EQ(dst_->whiteIndex, 15);
  const Bytes file = StreamBytes();
  // After open the file holds the header alone; the rows come with process and the trailer with
  // close.
  ASSERT_EQ(file.size(), 128u);
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 64), Bytes(out, out + 48));
  EXPECT_EQ(U16At(file, 68), 1);
}

TEST_F(PcxWriterTest, PitchesOutsideTheDpiFieldAreHeld) {
  dst_->pitchX = 0;  // unset: 300 dpi
  dst_->pitchY = 1;  // 254000 dpi does not fit the field
  ASSERT_EQ(Open(8), kOk);
  const Bytes file = StreamBytes();
  ASSERT_EQ(file.size(), 128u);
  EXPECT_EQ(U16At(file, 12), 300);
  // The largest value of the 16-bit field; cutting 254000 down to its low 16 bits would give a
  // wrong but plausible figure.
  EXPECT_EQ(U16At(file, 14), 65535);
}

TEST_F(PcxWriterTest, SizeLimits) {
  struct SizeCase {
    int32_t width;
    int32_t height;
    Result code;
  };
  // Width and height have different limits, 65535 and 65536. The code for a picture that is too
  // wide also reports too many rows and a width of 0.
  for (const SizeCase& c :
       {SizeCase{65535, 1, kOk}, SizeCase{65536, 1, kErrImageTooWide}, SizeCase{1, 65536, kOk},
        SizeCase{1, 65537, kErrImageTooWide}, SizeCase{0, 5, kErrImageTooWide}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    dst_->width = c.width;
    dst_->height = c.height;
    EXPECT_EQ(Open(1), c.code);
    // Close must succeed after a refused open too.
    EXPECT_EQ(pcxWriterDriver.close(dst_), kOk);
  }
}

// A stream that takes `room` bytes and then fails like a full disk.
struct FailingStream {
  static size_t Write(core::Stream* s, const void*, size_t n) {
    // The stream only borrows the counter, through a field it has no other use for. The caller's
    // variable must outlive the stream.
    auto* room = static_cast<size_t*>(s->pageTable);
    size_t taken = std::min(n, *room);
    *room -= taken;
    s->position += taken;
    // Describes the latest write only. With 100 bytes of room, a 128-byte header is taken up to
    // byte 100 and the error set.
    s->error = taken < n ? kErrDiskFull : kOk;
    return taken;
  }
  static Result PutByte(core::Stream* s, uint8_t b) {
    return Write(s, &b, 1) == 1 ? kOk : s->error;
  }
  // Frees the record and leaves the counter alone, as it belongs to the test.
  static Result Close(core::Stream* s) {
    core::FreeStreamRecord(s);
    return kOk;
  }
  static core::Stream* Make(size_t* room) {
    core::Stream* s = core::AllocStreamRecord(core::kStreamWrite);
    s->pageTable = room;
    s->write = Write;
    s->putByte = PutByte;
    s->close = Close;
    return s;
  }
};

TEST_F(PcxWriterTest, FailedWritesAreReportedToTheEnd) {
  struct FailCase {
    const char* label;
    uint8_t depth;
    size_t room;
    Result open;
    Result process;
    Result close;
  };
  // An 8-bit row of 16 equal pixels is coded in two bytes, 0xD0 0x33. A room of 130 therefore ends
  // after the first row, and 128 + 2 * 2 holds both rows, so that the trailer written by close is
  // the first to fail. A 1-bit row of two bytes needs at least two coded bytes, but 129 leaves
  // one.
  const FailCase cases[] = {
      {"header", 8, 100, kErrDiskFull, kErrDiskFull, kErrDiskFull},
      {"rows", 8, 130, kOk, kErrDiskFull, kErrDiskFull},
      {"trailer", 8, 128 + 2 * 2, kOk, kOk, kErrDiskFull},
      {"1-bit rows", 1, 129, kOk, kErrDiskFull, kErrDiskFull},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy, because the stream counts it down and the cases are const.
    size_t room = c.room;
    dst_->stream = FailingStream::Make(&room);
    EXPECT_EQ(Open(c.depth), c.open);
    if (c.open == kOk) {
      if (c.depth == 8) {
        AppendPackedRows(8, 16, 2, 0x33);
      } else {
        raster::PlanarBandHeader band;
        band.width = 16;
        band.rows = 2;
        band.planes = 1;
        std::vector<uint8_t> payload;
        ASSERT_EQ(raster::BuildPlanarBand(band, &payload), kOk);
        ASSERT_GE(
            core::OpFileWriteItem(opFile_, core::kOpPlanarBand, payload.data(), payload.size()), 0);
      }
      ASSERT_EQ(core::OpFileSeek(opFile_, 0), kOk);
      EXPECT_EQ(pcxWriterDriver.process(dst_), c.process);
      if (c.process != kOk) {
        // The error sticks: a further call reports it again instead of going on with the next
        // band.
        EXPECT_EQ(pcxWriterDriver.process(dst_), c.process);
      }
    }
    EXPECT_EQ(pcxWriterDriver.close(dst_), c.close);
    (void)dst_->stream->close(dst_->stream);
    dst_->stream = nullptr;
    (void)core::OpFileClose(opFile_);
    // A fresh OpFile for each case, as the bands of the last one would otherwise be read again.
    // dst_ holds its own pointer and needs the new one.
    ASSERT_EQ(core::OpFileOpen(&opFile_, core::kOpFileMemory), kOk);
    dst_->opFile = opFile_;
  }
}

TEST_F(PcxWriterTest, BandsTheOpenDidNotAskForAreRefused) {
  ASSERT_EQ(Open(8), kOk);
  // Open has settled on 8 bits per pixel, so a band of 4 bits must be refused and not converted.
  AppendPackedRows(4, 16, 1, 0x12);
  ASSERT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  EXPECT_EQ(pcxWriterDriver.process(dst_), kErrInvalidOp);
}

// The DCX writer's way: the header at the page's start, one-row bands 1728 pixels wide
// through the planar row writer, from a narrower band too.
TEST_F(PcxWriterTest, PlanarRowWriterOnACopyAtAPageOffset) {
  core::Stream* stream = MemoryStream(Bytes(100, 0xAA));
  // MemoryStream rewinds, so without this seek the header would overwrite the 100 bytes in front
  // of the page.
  ASSERT_EQ(stream->seek(stream, 0, core::kSeekEnd), kOk);
  dst_->stream = stream;
  dst_->width = 1728;
  dst_->height = 2;
  ImageHeader* page = engine::CloneImageHeader(dst_);
  ASSERT_NE(page, nullptr);
  page->bitsPerPixel = 1;
  ASSERT_EQ(pcxWriterDriver.open(src_, page, nullptr), kOk);
  page->width = 1000;  // the page width goes back after the open

  for (uint16_t width : {uint16_t{1728}, uint16_t{8}}) {
    raster::PlanarBandHeader band;
    band.width = width;
    band.rows = 1;
    band.planes = 1;
    std::vector<uint8_t> payload;
    ASSERT_EQ(raster::BuildPlanarBand(band, &payload), kOk);
    // Fills the row padding as well. The band 8 pixels wide has rows of two bytes, and both reach
    // the file as 0xFF.
    std::fill(payload.begin() + raster::kBandHeaderBytes, payload.end(), 0xFF);
    ASSERT_EQ(WritePcxPlanarRows(page, payload), kOk);
  }
  ASSERT_EQ(pcxWriterDriver.close(page), kOk);
  engine::FreeImageHeader(page);

  const Bytes file = StreamBytes();
  ASSERT_GT(file.size(), 100u + 128);
  const Bytes pcx(file.begin() + 100, file.end());
  EXPECT_EQ(pcx[0], 10);
  // 1728 - 1: header and line length keep the width from the time of open, not the 1000 set
  // afterwards.
  EXPECT_EQ(U16At(pcx, 8), 1727);
  // 1728 / 8 = 216 bytes, coded for the first row as 3 x 63 + 27, so the last count is 0xDB. The
  // narrow row gives two bytes 0xFF, coded 0xC2 0xFF, and is filled up with 214 zeros, 3 x 63 +
  // 25, ending in the count 0xD9.
  EXPECT_EQ(U16At(pcx, 66), 216);
  // Row 1: 216 bytes of 0xFF; row 2: one 0xFF, then 215 zero bytes.
  EXPECT_EQ(Bytes(pcx.begin() + 128, pcx.end()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF, 0xC2, 0xFF, 0xFF, 0, 0xFF, 0,
                   0xFF, 0, 0xD9, 0}));
}

}  // namespace
}  // namespace krpls::formats
