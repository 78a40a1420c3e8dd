// Photo CD: the PCDRES levels, rows top first in bands of any size, rotation, and files
// that are not Photo CD images.
#include "formats/bitmap/photo_cd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "core/taglist.h"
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
      {"4Base", PhotoCdFile(0), "1024x1536"},
      {"16Base", PhotoCdFile(0), "2048x3072"},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(Read(c.file, &out, c.pcdres), kErrPhotoCd) << c.name;
  }
}

}  // namespace
}  // namespace krpls::formats
