// Photo CD: the PCDRES levels, rows top first in bands of any size, rotation, the
// residual levels 4Base and 16Base built on a Base level, and files that are not Photo
// CD images.
#include "formats/bitmap/photo_cd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "core/taglist.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::ReadResult;

// A Base/16 level (192 x 128): luma 10 + row / 2 + column / 4 (neutral chroma), so that
// rows and columns can be told apart; rotation in the byte at 0x0E02.
Bytes PhotoCdFile(uint8_t rotation, size_t cutAt = SIZE_MAX) {
  Bytes file(4 * 2048 + 192 * 128 * 3 / 2, 0);
  const std::string signature = "PCD_IPI";
  std::copy(signature.begin(), signature.end(), file.begin() + 2048);
  file[0x0E02] = rotation;
  size_t at = 4 * 2048;
  for (int y = 0; y < 128; y += 2) {
    for (int dy = 0; dy < 2; ++dy) {
      for (int x = 0; x < 192; ++x) file[at++] = static_cast<uint8_t>(10 + (y + dy) / 2 + x / 4);
    }
    for (int x = 0; x < 96; ++x) file[at++] = 156;
    for (int x = 0; x < 96; ++x) file[at++] = 137;
  }
  if (cutAt < file.size()) file.resize(cutAt);
  return file;
}

uint8_t Grey(int row, int column) {
  return static_cast<uint8_t>(std::lround(1.3584 * (10 + row / 2 + column / 4)));
}

Result Read(const Bytes& file, ReadResult* out, const char* pcdres,
            const char* bufferSize = nullptr) {
  testkit::FilterTestEnv env;
  env.Set("PCDRES", pcdres);
  if (bufferSize) env.Set("BUFFERSIZE", bufferSize);
  return testkit::RunReader(env, photoCdReaderDriver, testkit::BytesInput(file), out);
}

TEST(PhotoCdReader, ResolutionFromTheSetting) {
  struct Case {
    const char* value;
    int resolution;
  };
  const std::vector<Case> cases = {
      {"128x192", 1}, {"256x384", 2}, {"512x768", 3}, {"1024x1536", 4}, {"2048x3072", 5},
      {"512X768", 3}, {"128X192", 3}, {"", 3},        {nullptr, 3},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    env.Set("PCDRES", c.value);
    EXPECT_EQ(PhotoCdResolution(env.tags()), c.resolution) << (c.value ? c.value : "absent");
  }
}

TEST(PhotoCdReader, RowsComeTopFirstInBandsOfAnySize) {
  // 5 rows a band (3840 / 192 / 4): the last band holds the 3 rows left.
  ReadResult out;
  ASSERT_EQ(Read(PhotoCdFile(0), &out, "128x192", "3840"), kOk);
  EXPECT_EQ(out.image.width, 192);
  EXPECT_EQ(out.image.height, 128);
  EXPECT_EQ(out.image.bitsPerPixel, 24);
  EXPECT_EQ(out.bands, 26u);
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{191, 0}, std::pair{0, 127}, std::pair{100, 64}}) {
    const uint32_t g = Grey(y, x);
    EXPECT_EQ(out.image.At(x, y), g << 16 | g << 8 | g) << x << "," << y;
  }
}

TEST(PhotoCdReader, RotationTurnsThePicture) {
  struct Case {
    uint8_t rotation;
    int32_t width;
    // Where the stored top-left pixel (0, 0) and the stored top-right pixel (191, 0) land.
    std::pair<int, int> topLeft;
    std::pair<int, int> topRight;
  };
  const std::vector<Case> cases = {
      {0, 192, {0, 0}, {191, 0}},
      {1, 128, {0, 191}, {0, 0}},
      {2, 192, {191, 127}, {0, 127}},
      {3, 128, {127, 0}, {127, 191}},
  };
  for (const Case& c : cases) {
    ReadResult out;
    ASSERT_EQ(Read(PhotoCdFile(c.rotation), &out, "128x192"), kOk) << int{c.rotation};
    EXPECT_EQ(out.image.width, c.width) << int{c.rotation};
    EXPECT_EQ(out.image.At(c.topLeft.first, c.topLeft.second) & 0xFF, Grey(0, 0))
        << int{c.rotation};
    EXPECT_EQ(out.image.At(c.topRight.first, c.topRight.second) & 0xFF, Grey(0, 191))
        << int{c.rotation};
  }
}

TEST(PhotoCdReader, RefusedFiles) {
  Bytes notPcd = PhotoCdFile(0);
  notPcd[2048] = 'X';
  struct Case {
    const char* name;
    Bytes file;
    const char* pcdres;
  };
  const std::vector<Case> cases = {
      {"no image pack", notPcd, "128x192"},
      {"short", Bytes(100), "128x192"},
      {"cut level", PhotoCdFile(0, 4 * 2048 + 1000), "128x192"},
      {"level not in the file", PhotoCdFile(0), "512x768"},
      {"4Base without its residuals", PhotoCdFile(0), "1024x1536"},
      {"16Base without its residuals", PhotoCdFile(0), "2048x3072"},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(Read(c.file, &out, c.pcdres), kErrPhotoCd) << c.name;
  }
}

using BitWriter = tifftest::MsbBitWriter;

struct ResidualCode {
  uint8_t length;
  uint16_t code;  // right aligned
  int8_t delta;
};

void PutTable(BitWriter& out, const std::vector<ResidualCode>& table) {
  out.Put(static_cast<uint32_t>(table.size() - 1), 8);
  for (const ResidualCode& c : table) {
    out.Put(c.length - 1u, 8);
    out.Put(static_cast<uint32_t>(c.code) << (16 - c.length), 16);
    out.Put(static_cast<uint8_t>(c.delta), 8);
  }
}

void PutRowStart(BitWriter& out, uint32_t plane, uint32_t row) {
  out.Put(0xFFFFFE, 24);
  out.Put(plane, 2);
  out.Put(row, 13);
  out.Put(0, 1);
}

// One coded row: `count` samples, each the code for deltas(x).
template <typename DeltaCode>
void PutRow(BitWriter& out, uint32_t plane, uint32_t row, uint32_t count, DeltaCode code) {
  PutRowStart(out, plane, row);
  for (uint32_t x = 0; x < count; ++x) {
    const ResidualCode c = code(x);
    out.Put(c.code, c.length);
  }
}

// The Base luma of the residual files: 40 + x / 8 at every row, neutral chroma.
uint8_t BaseLuma(uint32_t x) { return static_cast<uint8_t>(40 + std::min<uint32_t>(x, 767) / 8); }

// The Base luma doubled `times` times, at column x of the doubled level.
int DoubledLuma(uint32_t x, int times) {
  if (times == 0) return BaseLuma(x);
  const uint32_t half = x / 2;
  const int left = DoubledLuma(half, times - 1);
  if (x % 2 == 0) return left;
  const uint32_t last = (768u << (times - 1)) - 1;
  const int right = DoubledLuma(std::min(half + 1, last), times - 1);
  return (left + right + 1) / 2;
}

constexpr ResidualCode kZero{1, 0b0, 0};
constexpr ResidualCode kPlusFive{2, 0b10, 5};
constexpr ResidualCode kMinusThree{3, 0b110, -3};
constexpr ResidualCode kPlusTwenty{3, 0b111, 20};

// An image pack whose Base level (sector 96) is BaseLuma, followed by a 4Base stream at
// sector 388 and, when `sixteenBase`, a 16Base stream 12 sectors after the sector where
// the 4Base stream ends.
Bytes ResidualFile(bool sixteenBase, size_t cutStreamAt = SIZE_MAX) {
  constexpr size_t kSector = 2048;
  Bytes file(388 * kSector, 0);
  const std::string signature = "PCD_IPI";
  std::copy(signature.begin(), signature.end(), file.begin() + kSector);
  size_t at = 96 * kSector;
  for (int y = 0; y < 512; y += 2) {
    for (int dy = 0; dy < 2; ++dy) {
      for (uint32_t x = 0; x < 768; ++x) file[at++] = BaseLuma(x);
    }
    for (int x = 0; x < 384; ++x) file[at++] = 156;
    for (int x = 0; x < 384; ++x) file[at++] = 137;
  }
  BitWriter fourBase;
  PutTable(fourBase, {kZero, kPlusFive, kMinusThree, kPlusTwenty});
  // Luma row 0 +5; zero bits of padding; a row number past the level, skipped;
  // chroma 1 row 0 (pixel rows 0 and 1) +20; the last luma row -3 on even columns.
  PutRow(fourBase, 0, 0, 1536, [](uint32_t) { return kPlusFive; });
  fourBase.Put(0, 11);
  PutRow(fourBase, 0, 2000, 1536, [](uint32_t) { return kPlusFive; });
  fourBase.Align();
  PutRow(fourBase, 2, 0, 768, [](uint32_t) { return kPlusTwenty; });
  PutRow(fourBase, 0, 1023, 1536, [](uint32_t x) { return x % 2 ? kZero : kMinusThree; });
  PutRowStart(fourBase, 0, 1024);
  Bytes stream = fourBase.bytes();
  if (cutStreamAt < stream.size()) stream.resize(cutStreamAt);
  file.insert(file.end(), stream.begin(), stream.end());
  if (!sixteenBase) return file;
  const size_t endSector = (388 * kSector * 8 + fourBase.bitCount() - 1) / 8 / kSector;
  file.resize((endSector + 13) * kSector, 0);
  BitWriter sixteen;
  PutTable(sixteen, {kZero, kPlusFive});                  // luma
  PutTable(sixteen, {{1, 0b0, -3}, {1, 0b1, 0}});         // chroma 1: "0" is -3
  PutTable(sixteen, {{1, 0b0, 10}, {1, 0b1, 0}});         // chroma 2: "0" is +10
  PutRow(sixteen, 0, 2047, 3072, [](uint32_t) { return kPlusFive; });
  PutRow(sixteen, 2, 2046, 1536, [](uint32_t) { return ResidualCode{1, 0b0, 0}; });
  PutRow(sixteen, 3, 2046, 1536, [](uint32_t) { return ResidualCode{1, 0b0, 0}; });
  PutRowStart(sixteen, 0, 2048);
  file.insert(file.end(), sixteen.bytes().begin(), sixteen.bytes().end());
  return file;
}

uint8_t FromYcc(double luma, double chroma) {
  return static_cast<uint8_t>(std::clamp(std::lround(1.3584 * luma + chroma), 0L, 255L));
}

TEST(PhotoCdReader, FourBaseAddsItsResidualsToTheDoubledBase) {
  ReadResult out;
  ASSERT_EQ(Read(ResidualFile(false), &out, "1024x1536"), kOk);
  ASSERT_EQ(out.image.width, 1536);
  ASSERT_EQ(out.image.height, 1024);
  for (const uint32_t x : {0u, 1u, 17u, 800u, 1534u, 1535u}) {
    const int base = DoubledLuma(x, 1);
    // Row 0: luma +5 and chroma 1 +20 (blue); row 1: the chroma only; row 500: the
    // doubled Base; the last row: -3 on even columns.
    const struct {
      uint32_t y;
      int luma;
      double blue;
    } rows[] = {{0, base + 5, 2.2179 * 20}, {1, base, 2.2179 * 20}, {500, base, 0},
                {1023, base - (x % 2 ? 0 : 3), 0}};
    for (const auto& row : rows) {
      const engine::Rgb c = out.image.ColorAt(static_cast<int32_t>(x), row.y);
      EXPECT_EQ(c.red, FromYcc(row.luma, 0)) << x << "," << row.y;
      EXPECT_EQ(c.blue, FromYcc(row.luma, row.blue)) << x << "," << row.y;
    }
  }
}

TEST(PhotoCdReader, SixteenBaseBuildsOnFourBase) {
  ReadResult out;
  ASSERT_EQ(Read(ResidualFile(true), &out, "2048x3072"), kOk);
  ASSERT_EQ(out.image.width, 3072);
  ASSERT_EQ(out.image.height, 2048);
  for (const uint32_t x : {0u, 5u, 3071u}) {
    // Row 0 carries 4Base's +5 and +20 through the doubling; the last row adds +5 to
    // the luma, -3 to chroma 1 and +10 to chroma 2.
    const int top = DoubledLuma(x / 2, 1) + 5;
    const int topRight = DoubledLuma(std::min(x / 2 + 1, 1535u), 1) + 5;
    const int topLuma = x % 2 ? (top + topRight + 1) / 2 : top;
    const engine::Rgb first = out.image.ColorAt(static_cast<int32_t>(x), 0);
    EXPECT_EQ(first.red, FromYcc(topLuma, 0)) << x;
    EXPECT_EQ(first.blue, FromYcc(topLuma, 2.2179 * 20)) << x;
    const auto fourBaseLast = [](uint32_t column) {
      return DoubledLuma(column, 1) - (column % 2 ? 0 : 3);
    };
    const int left = fourBaseLast(x / 2);
    const int bottomLuma =
        (x % 2 ? (left + fourBaseLast(std::min(x / 2 + 1, 1535u)) + 1) / 2 : left) + 5;
    const engine::Rgb last = out.image.ColorAt(static_cast<int32_t>(x), 2047);
    EXPECT_EQ(last.red, FromYcc(bottomLuma, 1.8215 * 10)) << x;
    EXPECT_EQ(last.blue, FromYcc(bottomLuma, 2.2179 * -3)) << x;
  }
}

TEST(PhotoCdReader, BrokenResidualsAreRefused) {
  Bytes longCode = ResidualFile(false);
  longCode[388 * 2048 + 1] = 16;  // the first code 17 bits long
  struct Case {
    const char* name;
    Bytes file;
    const char* pcdres;
  };
  const std::vector<Case> cases = {
      {"stream cut before its end", ResidualFile(false, 600), "1024x1536"},
      {"code longer than 16 bits", longCode, "1024x1536"},
      {"16Base missing after 4Base", ResidualFile(false), "2048x3072"},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(Read(c.file, &out, c.pcdres), kErrPhotoCd) << c.name;
  }
}

}  // namespace
}  // namespace krpls::formats
