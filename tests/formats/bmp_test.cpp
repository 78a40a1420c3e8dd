/*
 * Checks the bitmap reader, both writers and the run-length row codec against exact bytes, sample
 * files and each other. Codec tests work on single rows in memory, and reader tests take files
 * from the sample folder or build them with WindowsFile. Writer tests export through the kit,
 * compare bytes at known header offsets and often read the result back, so the exact bytes catch
 * errors that reader and writer might share. FilterTestEnv carries keys such as BUFFERSIZE and the
 * flavour from one run to the next within a test. DirectWrite goes round the kit and calls open,
 * band and close itself, in that order.
 */
#include "formats/bitmap/bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/bitmap/bmp_rle.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

namespace fs = std::filesystem;
using testkit::ByteFixture;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

// Adds the separating slash itself, so names are relative to the bitmap sample folder, subfolders
// included ("corrupt/rle8_cut.bmp").
std::string SamplePath(const std::string& name) {
  return std::string(KRPLS_TEST_DATA) + "/formats/bmp/" + name;
}

// FNV-1a over red, green and blue of every pixel shown, top row first.
uint32_t ColourChecksum(const Image& image) {
  uint32_t hash = 0x811C9DC5u;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      engine::Rgb c = image.ColorAt(x, y);
      // The XOR comes before the multiplication, which is what makes this the 1a variant, and the
      // product wraps modulo 2^32. The order red, green, blue is part of the stored checksums:
      // changing it would invalidate the whole expected table.
      for (uint8_t byte : {c.red, c.green, c.blue}) hash = (hash ^ byte) * 0x01000193u;
    }
  }
  return hash;
}

// A new cursor is made for each call, so offset counts from the start of the file and calls can
// come in whatever order.
uint32_t U32At(const Bytes& bytes, size_t offset) {
  core::ByteCursor cursor(bytes);
  cursor.Skip(offset);
  return cursor.U32Le();
}

uint16_t U16At(const Bytes& bytes, size_t offset) {
  core::ByteCursor cursor(bytes);
  cursor.Skip(offset);
  return cursor.U16Le();
}

// Lines of a whitespace-separated table; '#' starts a comment.
std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::ifstream in(path);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A missing table
  // is recorded as a failure and then yields no rows.
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line. A line that is only a
    // comment becomes empty and is dropped below.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// --- File builders ---

struct InfoFields {
  // The defaults describe one uncompressed 24-bit pixel behind a 40-byte header, so a test sets
  // only what it is about. Height is signed because a negative one marks a file whose rows run
  // from the top down.
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  int32_t ppmX = 0;
  int32_t ppmY = 0;
  uint32_t coloursUsed = 0;
  // Must be at least 40: WindowsFile pads by headerSize - 40, which would wrap round to a huge
  // count for a smaller value.
  uint32_t headerSize = 40;
};

// A Windows file: headers, palette (blue, green, red, 0 each) and data.
Bytes WindowsFile(const InfoFields& f, const std::vector<engine::Rgb>& palette, const Bytes& data) {
  // The pixel data starts right after the palette: with a 40-byte header and two colours, at 14 +
  // 40 + 8 = 62.
  const uint32_t offset = 14 + f.headerSize + 4 * static_cast<uint32_t>(palette.size());
  ByteFixture file;
  file.Text("BM").U32Le(offset + static_cast<uint32_t>(data.size())).U32Le(0).U32Le(offset);
  file.U32Le(f.headerSize).I32Le(f.width).I32Le(f.height).U16Le(1).U16Le(f.bitCount);
  // The data size, the field after the compression, stays 0 for coded files too, so the reader
  // tests run without a size from the header.
  file.U32Le(f.compression).U32Le(0).I32Le(f.ppmX).I32Le(f.ppmY).U32Le(f.coloursUsed).U32Le(0);
  // Headers longer than 40 bytes get zeros for the extra fields, which keeps the palette directly
  // behind whatever size is declared.
  file.Fill(0, f.headerSize - 40);
  for (const engine::Rgb& c : palette) file.U8(c.blue).U8(c.green).U8(c.red).U8(0);
  file.Append(data);
  return file.bytes();
}

// Rows of 8-bit indices as a file stores them, each padded to 4 bytes.
Bytes StoredRows(const Image& image, bool topDown) {
  Bytes data;
  // Rounds up to a multiple of 4: a width of 5 gives 8, and 300 stays 300.
  const size_t rowBytes = (static_cast<size_t>(image.width) + 3) / 4 * 4;
  for (int32_t i = 0; i < image.height; ++i) {
    // Bottom-up files start with the last picture row, so for 400 rows i = 0 picks y = 399.
    const int32_t y = topDown ? i : image.height - 1 - i;
    for (int32_t x = 0; x < image.width; ++x) data.push_back(static_cast<uint8_t>(image.At(x, y)));
    // The bytes added by resize are zero, so the padding is the same on every run.
    data.resize(data.size() + rowBytes - static_cast<size_t>(image.width));
  }
  return data;
}

// Neighbouring rows differ by 3 in every column, and a row repeats only after 256 rows, so a row
// that lands in a nearby wrong place changes the picture.
Image Patterned8(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 8);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, static_cast<uint32_t>((x + 3 * y) & 0xFF));
  }
  return image;
}

// A picture with runs and noise in every row, so that every code kind appears.
Image Synthetic(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  // A constant seed gives the same picture on every call, which lets a test build it again instead
  // of keeping it.
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      // Blocks of five columns take turns, shifted by one block per row: one in three holds noise,
      // the others hold a value that changes every seven columns and so forms runs. The seed
      // advances for each pixel, whether or not its value is used.
      uint32_t v = (x / 5 + y) % 3 == 0 ? seed >> 8 : static_cast<uint32_t>(x / 7 + y * 5);
      if (depth == 24) {
        // The factor spreads a small value over all three channels, so v = 1 becomes 0x010305 and
        // a mixed-up channel order would show.
        v = (v * 0x010305u) & 0xFFFFFF;
      } else {
        v &= (1u << depth) - 1;
      }
      image.Set(x, y, v);
    }
  }
  if (depth <= 8) {
    for (size_t i = 0; i < image.palette.size(); ++i) {
      // Blue falls by one per entry, so no two entries are equal and a comparison by colour still
      // tells indices apart. Entry 0 is {0, 0, 255} and entry 1 is {53, 97, 254}.
      image.palette[i] = {static_cast<uint8_t>(i * 53), static_cast<uint8_t>(i * 97),
                          static_cast<uint8_t>(255 - i)};
    }
  }
  return image;
}

// --- The run-length codec ---

struct SpanSource {
  // Open to the tests, so that they can see how many code bytes the decoder left unread.
  core::ByteCursor cursor;
  // Hands the decoder one byte at a time. At the end of the codes it returns false and leaves byte
  // as it was, which is how the cut-off cases are made.
  bool Next(uint8_t& byte) {
    if (cursor.remaining() == 0) return false;
    byte = cursor.U8();
    return true;
  }
};

// 4-bit pixels packed two to a byte, high nibble first.
Bytes PackNibbles(const Bytes& pixels) {
  // An odd count is rounded up, and the unused low nibble stays 0 from the vector's initial value:
  // {1, 2, 3} becomes 0x12, 0x30.
  Bytes packed((pixels.size() + 1) / 2);
  for (size_t i = 0; i < pixels.size(); ++i) SetBmpNibble(packed.data(), i, pixels[i]);
  return packed;
}

Bytes Encode(BmpRleDepth depth, const Bytes& pixels) {
  // The row encoders write into a buffer that must already hold the worst case, and return the
  // number of bytes used. The buffer is then cut to that length.
  Bytes out(MaxBmpRleRowBytes(pixels.size()));
  size_t n = depth == BmpRleDepth::k8 ? EncodeBmpRle8Row(pixels, out)
                                      : EncodeBmpRle4Row(PackNibbles(pixels), pixels.size(), out);
  out.resize(n);
  return out;
}

Bytes Repeat(uint8_t value, size_t n) {
  return Bytes(n, value);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Values wrap after 255, so Iota(256) holds each byte value once.
Bytes Iota(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Pins the writer's choice among equivalent codes. {n, v} is a run, {0, n} with n of 3 or more
// opens a group of n literal pixels padded to an even number of bytes, and {0, 0} ends the row.
// Decoding alone could not tell one valid choice from another.
TEST(BmpRle, EncodesRowsWithTheWritersCodes) {
  struct Case {
    const char* label;
    BmpRleDepth depth;
    Bytes pixels;
    Bytes codes;
  };
  // Runs and groups stop at 254, so 255 sevens become {254, 7, 1, 7}. Counts below 3 after a zero
  // are control codes, so one or two loose pixels are written as short runs instead. In 4-bit rows
  // a run byte holds two alternating pixels: {2, 0x12} stands for 1, 2.
  const std::vector<Case> cases = {
      {"rle4 pairs and a run",
       BmpRleDepth::k4,
       {1, 2, 3, 3, 4, 5},
       {2, 0x12, 2, 0x33, 2, 0x45, 0, 0}},
      {"rle4 one loose pixel", BmpRleDepth::k4, {7}, {1, 0x70, 0, 0}},
      {"rle4 run", BmpRleDepth::k4, {9, 9, 9}, {3, 0x99, 0, 0}},
      {"rle4 three loose pixels", BmpRleDepth::k4, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {"rle4 five loose pixels, padded",
       BmpRleDepth::k4,
       {1, 2, 3, 4, 5},
       {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {"rle8 254 and 6",
       BmpRleDepth::k8,
       Concat({Repeat(7, 254), Repeat(9, 6)}),
       {254, 7, 6, 9, 0, 0}},
      {"rle8 255", BmpRleDepth::k8, Repeat(7, 255), {254, 7, 1, 7, 0, 0}},
      {"rle8 256 different then two zeros", BmpRleDepth::k8, Concat({Iota(256), Repeat(0, 2)}),
       Concat({{0, 254}, Iota(254), {1, 254, 1, 255, 2, 0, 0, 0}})},
      {"rle8 two loose pixels", BmpRleDepth::k8, {1, 2, 2, 2}, {1, 1, 3, 2, 0, 0}},
      {"rle8 three loose pixels, padded", BmpRleDepth::k8, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {"rle8 empty row", BmpRleDepth::k8, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Encode(c.depth, c.pixels), c.codes);
  }
}

TEST(BmpRle, DecodingUndoesEncoding) {
  for (BmpRleDepth depth : {BmpRleDepth::k4, BmpRleDepth::k8}) {
    // The widths cover odd and even nibble counts, both sides of the 254 limit, and a row that
    // needs several codes in any case.
    for (int32_t width : {1, 2, 3, 7, 254, 255, 256, 600}) {
      SCOPED_TRACE(testing::Message() << "depth " << int(depth) << " width " << width);
      // The enumerators' values are the bit depths themselves, which is why the cast can serve as
      // the image's depth.
      Image image = Synthetic(width, 3, static_cast<uint8_t>(depth));
      for (int32_t y = 0; y < image.height; ++y) {
        Bytes pixels;
        for (int32_t x = 0; x < width; ++x) pixels.push_back(static_cast<uint8_t>(image.At(x, y)));
        Bytes codes = Encode(depth, pixels);
        ASSERT_FALSE(codes.empty());
        // The bound has to hold for every row, since Encode allocates just that much before the
        // encoder writes.
        EXPECT_LE(codes.size(), MaxBmpRleRowBytes(pixels.size()));
        Bytes row(static_cast<size_t>(width), 0);
        SpanSource source{core::ByteCursor(codes)};
        BmpRleRowEnd end = DecodeBmpRleRow(source, depth, row, static_cast<uint32_t>(width), 0);
        EXPECT_EQ(end.stop, BmpRleStop::kEndOfRow);
        EXPECT_EQ(end.x, static_cast<uint32_t>(width));
        // Nothing may remain: the decoder has to take the pad bytes and the row end as well, or
        // the next row would start in the middle of a code.
        EXPECT_EQ(source.cursor.remaining(), 0u);
        Bytes expected = depth == BmpRleDepth::k8 ? pixels : PackNibbles(pixels);
        // The buffer has one byte per pixel, more than packed 4-bit rows need. Width 7 packs into
        // 4 bytes, so the other 3 are dropped before the comparison.
        row.resize(expected.size());
        EXPECT_EQ(row, expected);
      }
    }
  }
}

// Feeds the decoder codes that overrun the row, move within or out of it, or break off. Pixels
// past the width are dropped while their codes are still read, and x stops at the width.
TEST(BmpRle, DecodingStaysInsideTheRow) {
  struct Case {
    const char* label;
    BmpRleDepth depth;
    uint32_t width;
    Bytes codes;
    // Longer than several of the widths used, so a pixel written past the row's end shows up in
    // the comparison.
    Bytes row;  // the row buffer afterwards (8 bytes, starting zeroed)
    BmpRleStop stop;
    uint32_t x;
  };
  // In "delta within the row", {1, 5} moves x to 1, the delta {0, 2, 3, 0} moves it to 4 and {2,
  // 6} fills columns 4 and 5, leaving x = 6 and the skipped columns at 0. In "delta to a later
  // row", the step down ends the row at once with x = 2 + 1 = 3, and the run {7, 7} is not decoded
  // into it.
  const std::vector<Case> cases = {
      {"absolute group longer than the row",
       BmpRleDepth::k8,
       3,
       Concat({{0, 200}, Iota(200), {0, 0}}),
       {0, 1, 2, 0, 0, 0, 0, 0},
       BmpRleStop::kEndOfRow,
       3},
      {"run longer than the row",
       BmpRleDepth::k8,
       2,
       {255, 9, 0, 1},
       {9, 9, 0, 0, 0, 0, 0, 0},
       BmpRleStop::kEndOfBitmap,
       2},
      {"rle4 run longer than the row",
       BmpRleDepth::k4,
       3,
       {255, 0x12, 0, 0},
       {0x12, 0x10, 0, 0, 0, 0, 0, 0},
       BmpRleStop::kEndOfRow,
       3},
      {"delta within the row",
       BmpRleDepth::k8,
       8,
       {1, 5, 0, 2, 3, 0, 2, 6, 0, 0},
       {5, 0, 0, 0, 6, 6, 0, 0},
       BmpRleStop::kEndOfRow,
       6},
      {"delta to a later row",
       BmpRleDepth::k8,
       8,
       {2, 5, 0, 2, 1, 2, 7, 7},
       {5, 5, 0, 0, 0, 0, 0, 0},
       BmpRleStop::kDelta,
       3},
      {"cut inside an absolute group",
       BmpRleDepth::k8,
       8,
       {0, 5, 1, 2},
       {1, 2, 0, 0, 0, 0, 0, 0},
       BmpRleStop::kEndOfData,
       2},
      {"cut before the pad byte",
       BmpRleDepth::k4,
       8,
       {0, 3, 0x12, 0x30},
       {0x12, 0x30, 0, 0, 0, 0, 0, 0},
       BmpRleStop::kEndOfData,
       3},
      {"cut inside a code",
       BmpRleDepth::k8,
       8,
       {4},
       {0, 0, 0, 0, 0, 0, 0, 0},
       BmpRleStop::kEndOfData,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes row(8, 0);
    SpanSource source{core::ByteCursor(c.codes)};
    BmpRleRowEnd end = DecodeBmpRleRow(source, c.depth, row, c.width, 0);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(end.stop, c.stop);
    EXPECT_EQ(end.x, c.x);
  }
}

// --- Reader ---

TEST(BmpReader, SamplesGiveTheirExpectedPictures) {
  FilterTestEnv env;
  const auto rows = ReadTable(SamplePath("expected.txt"));
  // Without this an empty table would let the test pass with nothing checked.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    // The columns are file, width, height, depth, flags, horizontal and vertical pitch, palette
    // flags and checksum. Flags and checksum are hexadecimal, the rest decimal.
    ASSERT_EQ(row.size(), 9u);
    SCOPED_TRACE(row[0]);
    testkit::ReadResult result;
    ASSERT_EQ(
        testkit::RunReader(env, bmpReaderDriver, testkit::FileInput(SamplePath(row[0])), &result),
        kOk);
    EXPECT_EQ(result.image.width, std::stoi(row[1]));
    EXPECT_EQ(result.image.height, std::stoi(row[2]));
    EXPECT_EQ(result.image.bitsPerPixel, std::stoi(row[3]));
    EXPECT_EQ(result.flags, std::stoi(row[4], nullptr, 16));
    EXPECT_EQ(result.pitchX, std::stoi(row[5]));
    EXPECT_EQ(result.pitchY, std::stoi(row[6]));
    EXPECT_EQ(result.paletteFlags, std::stoi(row[7], nullptr, 16));
    // The checksum uses all 32 bits, and stoi would throw for values above 0x7FFFFFFF.
    EXPECT_EQ(ColourChecksum(result.image), std::stoul(row[8], nullptr, 16));
    EXPECT_EQ(result.fault, "");
  }
}

TEST(BmpReader, CorruptFilesGiveTheirCodes) {
  FilterTestEnv env;
  const std::string dir = SamplePath("corrupt");
  std::set<std::string> listed;
  for (const auto& row : ReadTable(dir + "/expected.txt")) {
    // The description is split at its spaces too, so the number of fields varies and only the
    // first two are used.
    ASSERT_GE(row.size(), 2u);  // the file, its code, then what is wrong with it
    SCOPED_TRACE(row[0]);
    listed.insert(row[0]);
    testkit::ReadResult result;
    EXPECT_EQ(
        testkit::RunReader(env, bmpReaderDriver, testkit::FileInput(dir + "/" + row[0]), &result),
        std::stoi(row[1]));
  }
  // Compares in the other direction: a sample added to the folder without a line in the table
  // fails here instead of going untested.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "expected.txt") {
      EXPECT_TRUE(listed.count(name)) << name << " is not listed";
    }
  }
}

// Damage inside the coded data is not an error for the reader: it returns kOk, keeps what it
// decoded and leaves the remaining pixels at 0. The whole picture is compared, so the missing
// pixels are checked too.
TEST(BmpReader, DamagedCodedFilesDecodeWhatTheyHold) {
  FilterTestEnv env;
  struct Case {
    const char* file;
    std::vector<uint32_t> pixels;  // top row first
  };
  const std::vector<Case> cases = {
      // The bottom row is whole, the next is cut inside a code, the top one missing.
      {"rle8_cut.bmp", {0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5}},
      {"rle8_absolute_overrun.bmp", {3, 3, 0, 1}},
      {"rle4_run_overrun.bmp", {1, 2, 1}},
      {"rle8_delta_past_top.bmp", {0, 0, 1, 1}},
      {"rle8_no_data.bmp", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testkit::ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, bmpReaderDriver,
                                 testkit::FileInput(SamplePath(std::string("corrupt/") + c.file)),
                                 &result),
              kOk);
    EXPECT_EQ(result.image.pixels, c.pixels);
  }
}

TEST(BmpReader, PitchComesFromPixelsPerMetre) {
  FilterTestEnv env;
  struct Case {
    int32_t ppmX;
    int32_t ppmY;
    uint16_t pitchX;
    uint16_t pitchY;
    bool fromFile;
  };
  // The pitch is 10,000,000 / pixels per metre, rounded and held within 1 to 65535: 11811 gives
  // 846.7, so 847, while 1 is capped and 30000000 is raised to 1. The horizontal value decides. If
  // it is zero or negative both pitches take the default, even beside a valid vertical one; if
  // only the vertical is unusable it copies the horizontal.
  const std::vector<Case> cases = {
      {11811, 0, 847, 847, true},  {2835, 2835, 3527, 3527, true}, {0, 500, 847, 847, false},
      {-100, 0, 847, 847, false},  {1, 1, 65535, 65535, true},     {30000000, 0, 1, 1, true},
      {11811, -5, 847, 847, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ppmX << " x " << c.ppmY);
    InfoFields fields;
    fields.ppmX = c.ppmX;
    fields.ppmY = c.ppmY;
    testkit::ReadResult result;
    ASSERT_EQ(
        testkit::RunReader(env, bmpReaderDriver,
                           testkit::BytesInput(WindowsFile(fields, {}, Bytes(4, 0))), &result),
        kOk);
    EXPECT_EQ(result.pitchX, c.pitchX);
    EXPECT_EQ(result.pitchY, c.pitchY);
    // The flag has to be checked apart from the pitch, since 847 can come from the file or be the
    // default.
    EXPECT_EQ((result.flags & engine::kHeaderPitchValid) != 0, c.fromFile);
  }
}

TEST(BmpReader, PaletteFollowsTheHeaderWhateverItsSize) {
  FilterTestEnv env;
  const std::vector<engine::Rgb> palette = {{200, 10, 20}, {30, 220, 40}};
  for (uint32_t headerSize : {40u, 52u, 56u, 64u, 108u, 124u}) {
    // Zero colours used means the full palette for the depth, here 2^1 = 2, so both values must
    // read the same file alike.
    for (uint32_t used : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << "header " << headerSize << " colours used " << used);
      InfoFields fields;
      fields.width = 2;
      fields.bitCount = 1;
      fields.headerSize = headerSize;
      fields.coloursUsed = used;
      testkit::ReadResult result;
      ASSERT_EQ(testkit::RunReader(
                    env, bmpReaderDriver,
                    testkit::BytesInput(WindowsFile(fields, palette, {0x40, 0, 0, 0})), &result),
                kOk);
      ASSERT_EQ(result.image.palette.size(), 2u);
      EXPECT_EQ(result.image.palette[0], palette[0]);
      EXPECT_EQ(result.image.palette[1], palette[1]);
      // The data byte 0x40 is 01000000 in binary, and its top two bits are the pixels 0 and 1.
      EXPECT_EQ(result.image.pixels, (std::vector<uint32_t>{0, 1}));
    }
  }
  // Three colours of 256: the rest of the palette is black, and no pixel bytes are read
  // as colours.
  InfoFields fields;
  // The picture is one pixel wide, so the data is index 2 and three padding bytes. A palette read
  // that ran on would turn those four bytes into entry 3.
  fields.bitCount = 8;
  fields.coloursUsed = 3;
  testkit::ReadResult result;
  ASSERT_EQ(
      testkit::RunReader(env, bmpReaderDriver,
                         testkit::BytesInput(WindowsFile(fields, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                                                         {2, 0xEE, 0xEE, 0xEE})),
                         &result),
      kOk);
  ASSERT_EQ(result.image.palette.size(), 256u);
  EXPECT_EQ(result.image.palette[2], (engine::Rgb{7, 8, 9}));
  EXPECT_EQ(result.image.palette[3], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(result.image.pixels, (std::vector<uint32_t>{2}));
}

TEST(BmpReader, RowsComeTopFirstAcrossChunksAndBands) {
  FilterTestEnv env;
  // 300-byte rows: chunks of 166 rows, bands of 54 rows (16384 bytes).
  const Image image = Patterned8(300, 400);
  for (bool topDown : {false, true}) {
    for (const char* bufferSize : {"", "1000", "100"}) {
      SCOPED_TRACE(testing::Message()
                   << (topDown ? "top-down" : "bottom-up") << " buffer " << bufferSize);
      env.Set("BUFFERSIZE", bufferSize);
      InfoFields fields;
      fields.width = image.width;
      // The negative height marks the top-down file; both orders must come out as the same
      // picture.
      fields.height = topDown ? -image.height : image.height;
      fields.bitCount = 8;
      testkit::ReadResult result;
      ASSERT_EQ(testkit::RunReader(env, bmpReaderDriver,
                                   testkit::BytesInput(WindowsFile(fields, testkit::GreyPalette(8),
                                                                   StoredRows(image, topDown))),
                                   &result),
                kOk);
      EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
      // A buffer of 1000 holds 3 rows, which makes 134 bands. A buffer of 100 is smaller than one
      // row, yet a band never has fewer than one, so there are 400. Otherwise 54 rows to a band
      // make 8 bands.
      const size_t rowsPerBand = *bufferSize ? std::max(1, std::stoi(bufferSize) / 300) : 54;
      EXPECT_EQ(result.bands, (400 + rowsPerBand - 1) / rowsPerBand);
    }
  }
  // A null value removes the key, so the default band size applies again below.
  env.Set("BUFFERSIZE", nullptr);
  // A 1000-pixel 8-bit row: 16 rows per band.
  InfoFields fields;
  fields.width = 1000;
  fields.height = 40;
  fields.bitCount = 8;
  testkit::ReadResult result;
  ASSERT_EQ(
      testkit::RunReader(env, bmpReaderDriver,
                         testkit::BytesInput(WindowsFile(fields, testkit::GreyPalette(8),
                                                         StoredRows(Patterned8(1000, 40), false))),
                         &result),
      kOk);
  // 40 rows split into bands of 16, 16 and 8.
  EXPECT_EQ(result.bands, 3u);
}

TEST(BmpReader, CodedRowsComeTopFirstAcrossBands) {
  FilterTestEnv env;
  // Small enough that neither depth fits into a single band, which the last check of the loop
  // confirms.
  env.Set("BUFFERSIZE", "500");
  for (BmpRleDepth depth : {BmpRleDepth::k8, BmpRleDepth::k4}) {
    SCOPED_TRACE(int(depth));
    const Image image = Synthetic(77, 60, static_cast<uint8_t>(depth));
    Bytes data;
    // Coded rows are stored from the bottom up, so the data is built starting with the last row.
    for (int32_t y = image.height - 1; y >= 0; --y) {
      Bytes pixels;
      for (int32_t x = 0; x < image.width; ++x)
        pixels.push_back(static_cast<uint8_t>(image.At(x, y)));
      Bytes codes = Encode(depth, pixels);
      data.insert(data.end(), codes.begin(), codes.end());
    }
    // Each row already ends in {0, 0}; {0, 1} then closes the bitmap.
    data.insert(data.end(), {0, 1});
    InfoFields fields;
    fields.width = image.width;
    fields.height = image.height;
    fields.bitCount = static_cast<uint16_t>(depth);
    // Compression 1 is the 8-bit run-length coding and 2 the 4-bit one, and each must go with its
    // own bit count.
    fields.compression = depth == BmpRleDepth::k8 ? 1 : 2;
    testkit::ReadResult result;
    ASSERT_EQ(
        testkit::RunReader(env, bmpReaderDriver,
                           testkit::BytesInput(WindowsFile(fields, image.palette, data)), &result),
        kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
    EXPECT_GT(result.bands, 1u);
  }
}

TEST(BmpReader, TwoBitRowsPassUnchanged) {
  FilterTestEnv env;
  InfoFields fields;
  fields.width = 5;
  fields.bitCount = 2;
  const std::vector<engine::Rgb> palette = {{0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}};
  testkit::ReadResult result;
  ASSERT_EQ(testkit::RunReader(
                env, bmpReaderDriver,
                testkit::BytesInput(WindowsFile(fields, palette, {0x1B, 0x40, 0, 0})), &result),
            kOk);
  EXPECT_EQ(result.image.bitsPerPixel, 2);
  // 0x1B is 00 01 10 11 in binary, giving 0 to 3, and the top two bits of 0x40 give the fifth
  // pixel.
  EXPECT_EQ(result.image.pixels, (std::vector<uint32_t>{0, 1, 2, 3, 1}));
}

TEST(BmpReader, StopsWhenTold) {
  FilterTestEnv env;
  testkit::ReadOptions options;
  // With no polls allowed before the stop, the run must end in kErrUserAbort instead of
  // completing.
  options.abortAfterPolls = 0;
  testkit::ReadResult result;
  EXPECT_EQ(testkit::RunReader(env, bmpReaderDriver, testkit::FileInput(SamplePath("os2_4bit.bmp")),
                               &result, options),
            kErrUserAbort);
}

// --- Writer ---

class BmpWriterTest : public testing::Test {
 protected:
  // Each call writes to the same path, so the bytes are returned and a caller never goes back to
  // the file of an earlier call. A failed export is recorded, but the test continues with whatever
  // was read.
  Bytes Write(const engine::FilterDriver& driver, const Image& image,
              const testkit::WriteOptions& options = {}) {
    const std::string path = env_.Path("out.bmp");
    EXPECT_EQ(testkit::RunWriter(env_, driver, image, path, nullptr, options), kOk);
    return testkit::ReadFileBytes(path);
  }
  // Runs the reader on bytes the writer made, so a mismatch found through it may lie on either
  // side.
  Image ReadBack(const Bytes& file) {
    testkit::ReadResult result;
    EXPECT_EQ(testkit::RunReader(env_, bmpReaderDriver, testkit::BytesInput(file), &result), kOk);
    return result.image;
  }

  // GoogleTest builds a new fixture for each test, so keys set in one test don't reach another.
  // Within a test they persist from one loop pass to the next.
  FilterTestEnv env_;
};

TEST_F(BmpWriterTest, Rle4RowIsCodedExactly) {
  Image image = testkit::MakeImage(6, 1, 4);
  const uint32_t pixels[] = {1, 2, 3, 3, 4, 5};
  for (int32_t x = 0; x < 6; ++x) image.Set(x, 0, pixels[x]);
  const Bytes file = Write(rleWriterDriver, image);
  // 54 bytes of headers, 16 palette entries of 4 bytes and 10 coded bytes. ASSERT, because the
  // range taken from byte 118 below needs a file at least that long.
  ASSERT_EQ(file.size(), 128u);
  EXPECT_EQ(U32At(file, 2), 128u);
  EXPECT_EQ(U32At(file, 10), 54u + 64u);
  EXPECT_EQ(U32At(file, 30), 2u);   // RLE4
  EXPECT_EQ(U32At(file, 34), 16u);  // 10 coded bytes, rounded up to 16
  // 10,000,000 / 847 is 11806.4. A file that said 11811 therefore comes back as 11806 after a
  // round trip through the whole-number pitch.
  EXPECT_EQ(U32At(file, 38), 11806u);
  EXPECT_EQ(U32At(file, 42), 11806u);
  EXPECT_EQ(U32At(file, 46), 16u);
  EXPECT_EQ(Bytes(file.begin() + 118, file.end()), (Bytes{2, 0x12, 2, 0x33, 2, 0x45, 0, 0, 0, 1}));
  EXPECT_TRUE(testkit::SamePixels(image, ReadBack(file), testkit::Compare::kValues));
}

TEST_F(BmpWriterTest, Rle8RunsAreCodedExactly) {
  struct Case {
    const char* label;
    Bytes row;
    Bytes codes;
  };
  const std::vector<Case> cases = {
      {"254 and 6", Concat({Repeat(7, 254), Repeat(9, 6)}), {254, 7, 6, 9, 0, 0}},
      {"255", Repeat(7, 255), {254, 7, 1, 7, 0, 0}},
      {"256 different and two zeros", Concat({Iota(256), Repeat(0, 2)}),
       Concat({{0, 254}, Iota(254), {1, 254, 1, 255, 2, 0, 0, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Image image = testkit::MakeImage(static_cast<int32_t>(c.row.size()), 1, 8);
    for (size_t x = 0; x < c.row.size(); ++x) image.Set(static_cast<int32_t>(x), 0, c.row[x]);
    const Bytes file = Write(rleWriterDriver, image);
    ASSERT_GT(file.size(), 54u + 1024u);
    EXPECT_EQ(U32At(file, 30), 1u);
    // The file stops right after {0, 1}: no padding follows the codes.
    EXPECT_EQ(Bytes(file.begin() + 54 + 1024, file.end()), Concat({c.codes, {0, 1}}));
    EXPECT_TRUE(testkit::SamePixels(image, ReadBack(file), testkit::Compare::kValues));
  }
}

TEST_F(BmpWriterTest, PitchIsWrittenAsPixelsPerMetre) {
  Image image = testkit::MakeImage(1, 1, 24);
  struct Case {
    uint16_t pitchX;
    uint16_t pitchY;
    uint32_t ppmX;
    uint32_t ppmY;
  };
  // The two axes are converted separately: 10,000,000 / 1270 gives 7874 and 10,000,000 / 3527
  // gives 2835.
  for (const Case& c : std::vector<Case>{{847, 847, 11806, 11806}, {1270, 3527, 7874, 2835}}) {
    SCOPED_TRACE(c.pitchX);
    testkit::WriteOptions options;
    options.pitchX = c.pitchX;
    options.pitchY = c.pitchY;
    const Bytes file = Write(bmpWriterDriver, image, options);
    EXPECT_EQ(U32At(file, 38), c.ppmX);
    EXPECT_EQ(U32At(file, 42), c.ppmY);
  }
}

TEST_F(BmpWriterTest, UncompressedRowsArePaddedAndStoredBottomUp) {
  Image image = testkit::MakeImage(1, 3, 1);
  image.palette = {{10, 20, 30}, {200, 100, 50}};
  // Only the top pixel is set. As rows are stored bottom-up, its 0x80 must start the last of the
  // three 4-byte rows.
  image.Set(0, 0, 1);
  const Bytes file = Write(bmpWriterDriver, image);
  ASSERT_EQ(file.size(), 54u + 8u + 12u);
  EXPECT_EQ(U32At(file, 2), 74u);
  EXPECT_EQ(U32At(file, 10), 62u);
  EXPECT_EQ(U32At(file, 14), 40u);
  EXPECT_EQ(U32At(file, 18), 1u);
  EXPECT_EQ(U32At(file, 22), 3u);
  EXPECT_EQ(U16At(file, 26), 1u);
  EXPECT_EQ(U16At(file, 28), 1u);
  EXPECT_EQ(U32At(file, 30), 0u);
  // Uncompressed files leave the data size and, further down, the number of colours used at 0;
  // coded files fill in both.
  EXPECT_EQ(U32At(file, 34), 0u);
  EXPECT_EQ(U32At(file, 46), 0u);
  // Palette entries are stored blue, green, red and a zero, so {10, 20, 30} appears as 30, 20, 10,
  // 0.
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()),
            (Bytes{30, 20, 10, 0, 50, 100, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}));
}

TEST_F(BmpWriterTest, FlavourChoosesLayoutAndCoding) {
  struct Case {
    const char* flavour;
    uint8_t depth;
    uint32_t headerSize;
    uint32_t compression;
  };
  // "OS/2" is matched in either case, but "rle" in small letters does not turn coding on. Coding
  // wins over the OS/2 layout, because "OS/2 RLE" gives a 40-byte header, and depths other than 4
  // and 8 stay uncompressed even when it is asked for.
  const std::vector<Case> cases = {
      {nullptr, 8, 40, 0}, {"Windows 3", 8, 40, 0},     {"OS/2", 8, 12, 0},
      {"os/2", 4, 12, 0},  {"Windows 3 RLE", 8, 40, 1}, {"RLE", 4, 40, 2},
      {"rle", 8, 40, 0},   {"OS/2 RLE", 4, 40, 2},      {"RLE", 1, 40, 0},
      {"RLE", 24, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.flavour ? c.flavour : "(none)") << " depth " << int{c.depth});
    env_.Set(kBmpFlavourKey, c.flavour);
    const Image image = Synthetic(9, 5, c.depth);
    const Bytes file = Write(bmpWriterDriver, image);
    ASSERT_GT(file.size(), 34u);
    EXPECT_EQ(U32At(file, 14), c.headerSize);
    // The 12-byte header ends at offset 26, so offset 30 holds a compression field only in the
    // longer layout.
    if (c.headerSize == 40) {
      EXPECT_EQ(U32At(file, 30), c.compression);
    }
    EXPECT_TRUE(testkit::SamePixels(image, ReadBack(file)));
  }
}

TEST_F(BmpWriterTest, RleWriterCodesOnlyFourAndEightBitsAndLeavesTheFlavour) {
  struct Case {
    const char* flavour;
    uint8_t depth;
    uint32_t headerSize;
    uint32_t compression;
  };
  // Coding overrides the OS/2 flavour at 8 bits. At 1 bit nothing can be coded, so the flavour
  // stands and the header is 12 bytes.
  const std::vector<Case> cases = {
      {nullptr, 4, 40, 2},  {nullptr, 8, 40, 1}, {nullptr, 1, 40, 0},
      {nullptr, 24, 40, 0}, {"OS/2", 8, 40, 1},  {"OS/2", 1, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.flavour ? c.flavour : "(none)") << " depth " << int{c.depth});
    env_.Set(kBmpFlavourKey, c.flavour);
    const Image image = Synthetic(9, 5, c.depth);
    const Bytes file = Write(rleWriterDriver, image);
    ASSERT_GT(file.size(), 34u);
    EXPECT_EQ(U32At(file, 14), c.headerSize);
    if (c.headerSize == 40) {
      EXPECT_EQ(U32At(file, 30), c.compression);
      // Coded files name their full palette, 16 or 256 colours; the others write 0.
      EXPECT_EQ(U32At(file, 46), c.compression ? 1u << c.depth : 0u);
    }
    // The flavour belongs to the caller: after the export it must read as before, and a key that
    // was absent must still be absent.
    const char* after = core::GetTag(env_.tags(), kBmpFlavourKey);
    if (c.flavour) {
      EXPECT_STREQ(after, c.flavour);
    } else {
      EXPECT_EQ(after, nullptr);
    }
    EXPECT_TRUE(testkit::SamePixels(image, ReadBack(file)));
  }
}

TEST_F(BmpWriterTest, Os2PalettesAreInIndexOrder) {
  env_.Set(kBmpFlavourKey, "OS/2");
  Image image = testkit::MakeImage(3, 1, 1);
  image.palette = {{0, 0, 0}, {255, 255, 255}};
  image.Set(1, 0, 1);
  const Bytes file = Write(bmpWriterDriver, image);
  // 14 + 12 bytes of headers, two palette entries of 3 bytes and one row padded to 4.
  ASSERT_EQ(file.size(), 26u + 6u + 4u);
  EXPECT_EQ(U32At(file, 10), 32u);
  // In the 12-byte header width and bit count are 16-bit fields, at offsets 18 and 24.
  EXPECT_EQ(U16At(file, 18), 3u);
  EXPECT_EQ(U16At(file, 24), 1u);
  EXPECT_EQ(Bytes(file.begin() + 26, file.end()), (Bytes{0, 0, 0, 255, 255, 255, 0x40, 0, 0, 0}));
  EXPECT_TRUE(testkit::SamePixels(image, ReadBack(file), testkit::Compare::kValues));
}

TEST_F(BmpWriterTest, EveryLayoutReadsBack) {
  env_.Set("BUFFERSIZE", "2000");
  for (const char* flavour : {"Windows 3", "OS/2", "RLE"}) {
    for (uint8_t depth : {1, 4, 8, 24}) {
      // Width 1 is mostly padding, 13 leaves a part-filled last byte at 1 and 4 bits, and 258
      // exceeds the longest run or group of 254.
      for (int32_t width : {1, 13, 258}) {
        SCOPED_TRACE(testing::Message()
                     << flavour << " depth " << int{depth} << " width " << width);
        env_.Set(kBmpFlavourKey, flavour);
        const Image image = Synthetic(width, 37, depth);
        EXPECT_TRUE(testkit::SamePixels(image, ReadBack(Write(bmpWriterDriver, image))));
      }
    }
  }
}

TEST_F(BmpWriterTest, RowsGatheredIntoLargeWritesKeepTheirPlaces) {
  // Taller than the rows one write gathers (a megabyte), so several writes and a short
  // last one make the file. The largest outgrows resident memory, so its bands are
  // swapped out and read back.
  for (const auto& [width, height, depth] :
       {std::tuple{4000, 100, uint8_t{24}}, {3000, 400, uint8_t{8}}, {5000, 450, uint8_t{8}}}) {
    SCOPED_TRACE(testing::Message() << "depth " << int{depth});
    const Image image = Synthetic(width, height, depth);
    EXPECT_TRUE(testkit::SamePixels(image, ReadBack(Write(bmpWriterDriver, image))));
  }
}

TEST_F(BmpWriterTest, StopsWhenTold) {
  testkit::WriteOptions options;
  options.abortAfterPolls = 0;
  // Calls RunWriter directly, since the fixture's Write expects kOk.
  EXPECT_EQ(testkit::RunWriter(env_, bmpWriterDriver, Synthetic(4, 4, 8), env_.Path("x.bmp"),
                               nullptr, options),
            kErrUserAbort);
}

// Open, bands and close driven by hand, for what an export through the kit cannot show.
class DirectWrite {
 public:
  // path NULL: a memory stream.
  DirectWrite(FilterTestEnv& env, uint8_t depth, uint16_t sourceFlags, const char* path = nullptr) {
    EXPECT_EQ(
        core::OpenStream(&stream_, path,
                         path ? core::kStreamWrite : core::kStreamMemory | core::kStreamWrite),
        kOk);
    EXPECT_EQ(core::OpFileOpen(&opFile_, core::kOpFileMemory), kOk);
    // Only the destination gets the stream and the op file; the source header just describes the
    // picture.
    src_ = engine::CreateImageHeader(nullptr, nullptr);
    dst_ = engine::CreateImageHeader(stream_, opFile_);
    // Both headers start out the same. A test that needs another size changes dst() before it
    // opens the writer.
    for (engine::ImageHeader* header : {src_, dst_}) {
      header->flags = sourceFlags;
      header->width = 4;
      header->height = 2;
      header->bitsPerPixel = depth;
      header->pitchX = header->pitchY = engine::kDefaultPitch;
      // The tags and the resource file are borrowed from env, so env has to outlive this object.
      header->tags = env.tags();
      header->resourceFile = env.resourceFile();
      // Four bytes, so the terminating zero is copied along with the three letters.
      std::memcpy(header->tag, "BMP", 4);
    }
  }
  ~DirectWrite() {
    // The headers go first, because dst_ refers to the stream and the op file closed after them.
    // The writer itself is not closed here: each test calls CloseBmpWriter and checks its result.
    engine::DestroyImageHeader(src_);
    engine::DestroyImageHeader(dst_);
    (void)core::OpFileClose(opFile_);
    (void)stream_->close(stream_);
  }
  engine::ImageHeader* src() { return src_; }
  engine::ImageHeader* dst() { return dst_; }
  // For the memory stream only: copies from the start of the block up to the stream's position,
  // which after CloseBmpWriter is the end of the file.
  Bytes File() const { return Bytes(stream_->block, stream_->block + stream_->osPosition); }
  // Queues one band, 4 pixels wide, for WriteBmpBand. An ASSERT that fails in here leaves only
  // this helper, and the test goes on.
  void AppendBand(uint8_t bitsPerPixel, uint16_t rows) {
    raster::PackedBandHeader band;
    band.width = 4;
    band.rows = rows;
    band.bitsPerPixel = bitsPerPixel;
    std::vector<uint8_t> payload;
    ASSERT_EQ(raster::BuildPackedBand(band, &payload), kOk);
    ASSERT_GE(core::OpFileWriteItem(opFile_, core::kOpPackedBand, payload.data(), payload.size()),
              0);
    ASSERT_GE(core::OpFileWriteItem(opFile_, core::kOpEndItem, nullptr, 0), 0);
    // Back to the start, so that the writer reads the band just appended rather than the end of
    // the op file.
    ASSERT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  }

 private:
  core::Stream* stream_ = nullptr;
  core::OpFile* opFile_ = nullptr;
  engine::ImageHeader* src_ = nullptr;
  engine::ImageHeader* dst_ = nullptr;
};

TEST(BmpWriter, DepthIsNormalised) {
  FilterTestEnv env;
  // Depths are rounded up to the next one the writer stores (1, 4, 8 or 24), and 32 comes down to
  // 24.
  const std::map<uint8_t, uint8_t> cases = {{1, 1}, {2, 4},   {3, 4},   {4, 4},   {5, 8},  {6, 8},
                                            {8, 8}, {15, 24}, {16, 24}, {24, 24}, {32, 24}};
  for (auto [depth, written] : cases) {
    SCOPED_TRACE(int{depth});
    DirectWrite run(env, depth, engine::kHeaderRaster);
    ASSERT_EQ(OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver), kOk);
    EXPECT_EQ(run.dst()->bitsPerPixel, written);
    EXPECT_EQ(run.dst()->flags, 0x49);
    EXPECT_STREQ(run.dst()->tag, "BMP");
    EXPECT_EQ(run.dst()->paletteFlags, written < 24 ? engine::kPalettePresent : 0);
    EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
    // A second close must be harmless and still report success.
    EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
    EXPECT_EQ(U16At(run.File(), 28), written);
  }
}

TEST(BmpWriter, CloseReportsAFailedWrite) {
  // Writes to this Linux device fail as if the disk were full; systems without it skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FilterTestEnv env;
  for (bool rle : {false, true}) {
    SCOPED_TRACE(rle ? "RLE" : "BMP");
    DirectWrite run(env, 4, engine::kHeaderRaster, "/dev/full");
    // The placeholder header and the palette fit the stream's buffer: the failure shows
    // when the rows or the header are written out.
    EXPECT_EQ(rle ? OpenRleBitmapWriter(run.src(), run.dst(), &rleWriterDriver)
                  : OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver),
              kOk);
    run.AppendBand(4, 2);
    (void)WriteBmpBand(run.dst());
    // The band's own result is ignored, because the error may surface there or only when buffered
    // data goes out. Close must report it in both cases.
    EXPECT_EQ(CloseBmpWriter(run.dst()), kErrShortWrite);
  }
}

TEST(BmpWriter, VectorSourceGivesNoResolution) {
  FilterTestEnv env;
  DirectWrite run(env, 8, engine::kHeaderVector);
  ASSERT_EQ(OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver), kOk);
  EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
  // The header's pitch is set to the default, yet both resolution fields must be 0 because the
  // source is vector.
  EXPECT_EQ(U32At(run.File(), 38), 0u);
  EXPECT_EQ(U32At(run.File(), 42), 0u);
}

TEST(BmpWriter, RefusesBandsOfAnotherDepthAndRowsBeyondTheHeight) {
  FilterTestEnv env;
  {
    DirectWrite run(env, 8, engine::kHeaderRaster);
    ASSERT_EQ(OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver), kOk);
    run.AppendBand(24, 2);
    EXPECT_EQ(WriteBmpBand(run.dst()), kErrInvalidOp);
    // The refusal has to hold on a repeated call too, and the writer can still be closed normally
    // afterwards.
    EXPECT_EQ(WriteBmpBand(run.dst()), kErrInvalidOp);
    EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
  }
  // A band taller than the picture writes its first rows only: nothing lands on the
  // header or the palette.
  DirectWrite run(env, 8, engine::kHeaderRaster);
  ASSERT_EQ(OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver), kOk);
  run.AppendBand(8, 5);
  EXPECT_EQ(WriteBmpBand(run.dst()), kOk);
  EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
  // Only 2 of the 5 rows are stored, at 4 bytes each. In bottom-up order a third row's place would
  // lie before the pixel data, in the end of the palette.
  EXPECT_EQ(run.File().size(), 54u + 1024u + 8u);
  EXPECT_EQ(U32At(run.File(), 14), 40u);
}

TEST(BmpWriter, RefusesSizesTheFileCannotHold) {
  FilterTestEnv env;
  for (int32_t width : {0, 70000}) {
    DirectWrite run(env, 8, engine::kHeaderRaster);
    // Only the destination is changed, so the refusal rests on the size to be written and not on
    // the source's.
    run.dst()->width = width;
    EXPECT_EQ(OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver), kErrValueOutOfBounds);
    EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
    // The size is checked before anything is written, so a refused picture leaves an empty file,
    // and closing after the failed open still succeeds.
    EXPECT_TRUE(run.File().empty());
  }
  DirectWrite run(env, 24, engine::kHeaderRaster);
  // Each side is below the 70000 refused above, but the rows of 196,608 bytes add up to about 12.9
  // billion, far more than a 32-bit size field can hold.
  run.dst()->width = 65535;
  run.dst()->height = 65535;
  EXPECT_EQ(OpenBmpWriter(run.src(), run.dst(), &bmpWriterDriver), kErrValueOutOfBounds);
  EXPECT_EQ(CloseBmpWriter(run.dst()), kOk);
}

}  // namespace
}  // namespace krpls::formats
