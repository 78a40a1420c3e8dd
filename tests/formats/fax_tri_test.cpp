// The TriGem fax format: a header with the line count and width, then 55 and a JET
// record per line, most significant bit first.
#include <gtest/gtest.h>

#include <cstdint>

#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::ReadResult;

// Writes pages with the TGS writer, checks the 256-byte header and reads the files back from
// memory. WriteTri supplies the file bytes, and SetWord changes the line count at byte 5 and the
// width at byte 7 to show what the reader makes of them. BUFFERSIZE matters here because the
// reader compares its line count with the header's between bands.
Image TriPicture(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 4 == 0 || (x * 11 + y * 7) % 37 < 3;
  });
}

Bytes WriteTri(testkit::FilterTestEnv& env, const Image& image, uint16_t proposedPitchY) {
  testkit::WriteOptions options;
  options.pitchX = 1270;
  // The proposed pitch decides the header's fine flag: 1270 sets it, 2540 clears it.
  options.pitchY = proposedPitchY;
  return testkit::WriteToBytes(env, "TGS", image, options);
}

// Stores the low byte first, so 1728, or 0x06C0, becomes C0 06. The file must reach at least to at
// + 1.
void SetWord(Bytes* file, size_t at, uint16_t value) {
  (*file)[at] = static_cast<uint8_t>(value);
  (*file)[at + 1] = static_cast<uint8_t>(value >> 8);
}

TEST(TriGemFax, PagesReadBackWithTheirResolution) {
  struct Case {
    const char* label;
    uint16_t proposed;
    uint8_t fine;
    uint16_t pitchY;
  };
  const Case cases[] = {{"fine", 1270, 1, 1270}, {"standard", 2540, 0, 2540}};
  const Image image = TriPicture(25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const Bytes file = WriteTri(env, image, c.proposed);
    // The header fills bytes 0 to 255; byte 256 opens the first line's record and at least one
    // more byte must follow it.
    ASSERT_GT(file.size(), 257u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{0x01, 0x02, 0x55, c.fine, 0}));
    EXPECT_EQ(file[5] | file[6] << 8, 25);
    EXPECT_EQ(file[7] | file[8] << 8, 1728);
    EXPECT_EQ(std::string(file.begin() + 9, file.begin() + 19), "SoftFax MH");
    EXPECT_EQ(file[256], 0x55);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TGS", BytesInput(file), &read), kOk);
    EXPECT_EQ(read.pitchY, c.pitchY);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
}

TEST(TriGemFax, TheLineCountEndsThePageWithItsBand) {
  testkit::FilterTestEnv env;
  const Image image = TriPicture(40);
  const Bytes written = WriteTri(env, image, 2540);
  // 1728-pixel rows are 216 bytes: 10 rows per band of 2160 bytes.
  env.Set("BUFFERSIZE", "2160");
  struct Case {
    const char* label;
    // With 0 the reader goes on to the end of the data. With 15 the first band ends at row 10,
    // below the count, so a second full band is read and the page gets 20 rows.
    uint16_t lines;
    uint16_t width;
    int32_t height;
  };
  const Case cases[] = {
      {"no count and no width", 0, 0, 40},
      {"a count within a band reads to the band's end", 15, 1728, 20},
      {"a count at a band's end", 10, 1728, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for every case, so one case's header changes do not reach the next.
    Bytes file = written;
    SetWord(&file, 5, c.lines);
    SetWord(&file, 7, c.width);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "TGS", BytesInput(file), &read), kOk);
    EXPECT_EQ(read.image.width, 1728);
    ASSERT_EQ(read.image.height, c.height);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < kFaxLineWidth; ++x) {
        // Rows past the count still carry the picture, as rows 15 to 19 of the second case show.
        ASSERT_EQ(read.image.At(x, y), image.At(x, y)) << x << "," << y;
      }
    }
  }
}

// Blank lines come first and count among the header's lines, so no row is lost.
TEST(TriGemFax, BlankLinesCountInTheLines) {
  testkit::FilterTestEnv env;
  env.Set("TGSVOFF", "0.1");  // ten lines at 100 lines per inch
  const Image image = TriPicture(12);
  const Bytes file = WriteTri(env, image, 2540);
  ASSERT_GT(file.size(), 256u);
  // Ten blank lines and twelve rows of picture.
  EXPECT_EQ(file[5] | file[6] << 8, 22);
  // With one row per band the page stops exactly at the count. Had the header said 12, the last
  // ten rows of the picture would be missing.
  env.Set("BUFFERSIZE", "216");  // a row per band
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "TGS", BytesInput(file), &read), kOk);
  ASSERT_EQ(read.image.height, 22);
  for (int32_t y = 0; y < 22; ++y) {
    for (int32_t x = 0; x < kFaxLineWidth; ++x) {
      // Rows 0 to 9 are blank; after them row y shows picture row y - 10, so row 21 is the
      // picture's last, row 11.
      ASSERT_EQ(read.image.At(x, y), y < 10 ? 0 : image.At(x, y - 10)) << x << "," << y;
    }
  }
}

TEST(TriGemFax, ShortFiles) {
  testkit::FilterTestEnv env;
  Bytes headerOnly(256, 0);
  // 100 bytes end inside the header. 256 zero bytes are a header of full length, but without the
  // opening 01 02 55.
  for (const auto& [file, result] :
       {std::pair{Bytes(100, 0), kErrUnexpectedEnd}, std::pair{headerOnly, kErrSourceFlavor}}) {
    ReadResult read;
    EXPECT_EQ(testkit::RunReader(env, "TGS", BytesInput(file), &read), result);
  }
}

}  // namespace
}  // namespace krpls::formats
