// The fax family's shared code, the generic fax reader and writer (CG3), and the palette
// component depth.
#include "formats/tiff_fax/fax_common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/tiff_fax/palette_depth.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Checks the depth that PaletteLevelBits gives for a palette, then drives the CG3 writer and
// reader from end to end. FaxPicture makes a page, WriteAndRead sends it through both filters, and
// the tests compare file bytes, bands, pitch and pixels. Other tests read stored samples, some
// against the page in page.pbm, or run the whole program on a BMP picture. Settings travel in a
// FilterTestEnv, so a key has to be set before the filter it is meant for runs.
const std::string kSampleDir = std::string(KRPLS_TEST_DATA) + "/formats/cg3/";

// --- Palette component depth ---

TEST(PaletteLevelBits, SmallestGapDecides) {
  struct Case {
    const char* label;
    // Red, green and blue bytes, entry after entry; the entry count handed over is the size
    // divided by three.
    std::vector<uint8_t> rgb;
    int16_t expected;
  };
  std::vector<uint8_t> ramp;
  // Levels 0, 17, 34 and so on up to 255, three times each to make a grey.
  for (int i = 0; i < 16; ++i) ramp.insert(ramp.end(), 3, static_cast<uint8_t>(17 * i));
  // A gap of 255 asks for 1 bit, 127 for 2, 32 for 3, 17 for 4 and 1 for 8. Level 0 alone gives 1,
  // but a palette holding level 1 gives 8 even though its other level, 255, is 254 away.
  const Case cases[] = {
      {"black and white", {0, 0, 0, 255, 255, 255}, 1},
      {"16-level grey ramp", ramp, 4},
      {"0, 128, 255", {0, 0, 0, 128, 128, 128, 255, 255, 255}, 2},
      {"only level 0", {0, 0, 0}, 1},
      {"empty", {}, 1},
      {"levels one apart", {200, 201, 255}, 8},
      {"holds level 1", {1, 255, 255}, 8},
      {"components share the table", {0, 64, 96}, 3},  // gap 32
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaletteLevelBits(static_cast<int16_t>(c.rgb.size() / 3), c.rgb.data()), c.expected)
        << c.label;
  }
  // By the gap rule these levels would give 8, so the answer 1 shows that a negative count keeps
  // them out of the result.
  const uint8_t unread[3] = {1, 2, 3};
  EXPECT_EQ(PaletteLevelBits(-1, unread), 1);
}

// --- Generic fax ---

// A 1-bit picture with white 0 and black 1 and a pattern that changes every row.
Image FaxPicture(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  image.palette = {{255, 255, 255}, {0, 0, 0}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Black runs are 1 to 7 pixels wide, depending on the row, and shift with y. In row 2 the
      // divisor is 3, so x = 9 to 11 gives 3 + 2 = 5 and a run of three black pixels; the diagonal
      // adds x = 2.
      const bool black = ((x / (1 + y % 7)) + y) % 5 == 0 || x == y;
      image.Set(x, y, black ? 1 : 0);
    }
  }
  return image;
}

struct RoundTrip {
  Result written = kOk;
  // Stays kOk when the write failed and no read took place, so a test has to check written before
  // it trusts this.
  Result read = kOk;
  Bytes file;
  ReadResult result;
};

// Both filters run in the same env, so settings made before the call hold for the writer and the
// reader alike.
RoundTrip WriteAndRead(testkit::FilterTestEnv& env, const Image& image) {
  RoundTrip trip;
  const std::string path = env.Path("page.fax");
  trip.written = testkit::RunWriter(env, "CG3", image, path);
  trip.file = testkit::ReadFileBytes(path);
  if (trip.written == kOk)
    trip.read = testkit::RunReader(env, "CG3", FileInput(path), &trip.result);
  return trip;
}

TEST(GenericFax, RoundTripIsExactInBothBitOrders) {
  struct Case {
    const char* label;
    const char* direction;  // NULL: not set
    uint8_t eolNibble;      // the code bits 0001 of the first end of line, as stored
    uint8_t nibbleMask;
  };
  // An end of line is eleven 0 bits and a 1. Its first eight bits fill byte 0 with zeros in either
  // order, and 0001 is left for byte 1: stored from the low bit up it reads 0x08, from the high
  // bit down 0x10.
  const Case cases[] = {
      {"default LSB-first", nullptr, 0x08, 0x0F},
      {"DIRECTION 0", "0", 0x08, 0x0F},
      {"DIRECTION -1", "-1", 0x08, 0x0F},
      {"DIRECTION 1 MSB-first", "1", 0x10, 0xF0},
  };
  const Image image = FaxPicture(kFaxLineWidth, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    env.Set("CG3DIRECTION", c.direction);
    const RoundTrip trip = WriteAndRead(env, image);
    ASSERT_EQ(trip.written, kOk);
    ASSERT_EQ(trip.read, kOk);
    ASSERT_GE(trip.file.size(), 2u);
    EXPECT_EQ(trip.file[0], 0x00);
    // The other half of this byte already belongs to the code of the first row, so it is masked
    // out.
    EXPECT_EQ(trip.file[1] & c.nibbleMask, c.eolNibble);
    EXPECT_TRUE(testkit::SamePixels(image, trip.result.image, testkit::Compare::kValues));
    // Pitches count 1/254000 inch, so 1270 is 254000 / 200, or 200 dpi.
    EXPECT_EQ(trip.result.pitchX, 1270);
    EXPECT_EQ(trip.result.pitchY, 1270);
    EXPECT_EQ(trip.result.flags, kFaxReaderFlags);
    EXPECT_EQ(trip.result.bands, 3u);  // 75 + 75 + 50 rows at the default buffer size
  }
}

TEST(GenericFax, NarrowRowsArePaddedWhiteToTheFaxWidth) {
  testkit::FilterTestEnv env;
  const Image image = FaxPicture(300, 5);
  const RoundTrip trip = WriteAndRead(env, image);
  ASSERT_EQ(trip.written, kOk);
  ASSERT_EQ(trip.read, kOk);
  ASSERT_EQ(trip.result.image.width, kFaxLineWidth);
  ASSERT_EQ(trip.result.image.height, 5);
  // Columns from 300 on keep the value MakeImage gave them, which stands for the white padding
  // here.
  Image expected = testkit::MakeImage(kFaxLineWidth, 5, 1);
  expected.palette = image.palette;
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 300; ++x) expected.Set(x, y, image.At(x, y));
  }
  EXPECT_TRUE(testkit::SamePixels(expected, trip.result.image, testkit::Compare::kValues));
}

TEST(GenericFax, BandsFollowTheBufferSizeWithAtLeastOneRow) {
  struct Case {
    const char* label;
    const char* bufferSize;
    int32_t height;
    // A band that comes back full does not end the page; the end shows only in the next one. Four
    // rows at one row per band therefore take five bands, while 200 rows end in a short band of 50
    // and need no empty one.
    size_t bands;
  };
  const Case cases[] = {
      {"default: 75 rows per band", nullptr, 150, 3},  // two full bands, then an empty one
      {"one row per band", "216", 4, 5},
      {"buffer smaller than a row", "100", 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const Image image = FaxPicture(kFaxLineWidth, c.height);
    const std::string path = env.Path("page.fax");
    ASSERT_EQ(testkit::RunWriter(env, "CG3", image, path), kOk);
    env.Set("BUFFERSIZE", c.bufferSize);  // the reader's bands only
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CG3", FileInput(path), &result), kOk);
    EXPECT_EQ(result.bands, c.bands);
    EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
  }
}

TEST(GenericFax, SamplesReadInEitherBitOrder) {
  Image expected;
  ASSERT_TRUE(testkit::ReadPnm(kSampleDir + "page.pbm", &expected));
  // No CG3DIRECTION is set here, so the reader has to cope with both bit orders without being told
  // which one it gets.
  for (const char* name : {"page_msb.fax", "page_lsb.fax"}) {
    SCOPED_TRACE(name);
    testkit::FilterTestEnv env;
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CG3", FileInput(kSampleDir + name), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(expected, result.image));
  }
}

// Bytes before the page may swallow its first end of line, and with it the first row;
// the page is found at the next two full lines.
TEST(GenericFax, PageIsFoundBehindLeadingBytes) {
  Image page;
  ASSERT_TRUE(testkit::ReadPnm(kSampleDir + "page.pbm", &page));
  testkit::FilterTestEnv env;
  ReadResult result;
  ASSERT_EQ(testkit::RunReader(env, "CG3", FileInput(kSampleDir + "junk_prefix.fax"), &result),
            kOk);
  // Rows can be missing at the top only. With one row lost, row 0 of the result has to match row 1
  // of the page, which is why the copy below reads at y + lost.
  const int32_t lost = page.height - result.image.height;
  // These two checks also keep y + lost inside the page when the rows are copied.
  ASSERT_GE(lost, 0);
  ASSERT_LE(lost, 1);
  Image tail = testkit::MakeImage(page.width, result.image.height, 1);
  tail.palette = page.palette;
  for (int32_t y = 0; y < tail.height; ++y) {
    for (int32_t x = 0; x < tail.width; ++x) tail.Set(x, y, page.At(x, y + lost));
  }
  EXPECT_TRUE(testkit::SamePixels(tail, result.image));
}

TEST(GenericFax, FaxFindsTheGenericFormatWithoutFaxType) {
  testkit::FilterTestEnv env;
  ReadResult result;
  EXPECT_EQ(testkit::RunReader(env, "FAX", FileInput(kSampleDir + "page_msb.fax"), &result), kOk);
  EXPECT_EQ(result.image.height, 6);
}

TEST(GenericFax, CorruptFilesGiveTheirCodes) {
  struct Case {
    const char* label;
    testkit::ReaderInput input;
    Result expected;
  };
  // A whole page does not help if it starts too far into the file: it is refused with the same
  // code as noise. The 5000 zero bytes hold no end of line, because the 1 bit that closes the code
  // is missing.
  const Case cases[] = {
      {"random bytes", FileInput(kSampleDir + "corrupt/random_bytes.fax"), kErrSourceFlavor},
      {"page after byte 10000", FileInput(kSampleDir + "corrupt/page_after_10000.fax"),
       kErrSourceFlavor},
      {"empty file", BytesInput({}), kErrSourceFlavor},
      {"zero bytes", BytesInput(Bytes(5000, 0)), kErrSourceFlavor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    ReadResult result;
    EXPECT_EQ(testkit::RunReader(env, "CG3", c.input, &result), c.expected);
    // A refused file must give its code and nothing more; the kit's fault text has to stay empty
    // even though the read fails.
    EXPECT_EQ(result.fault, "");
  }
}

// A palette picture whose index 0 is black, through the program to the generic fax and
// back: black stays black whether the page is resampled to the fax's pitch or not.
TEST(GenericFax, PalettePicturesKeepTheirPolarity) {
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_fax_home_");
  struct Case {
    const char* label;
    uint8_t depth;
    uint16_t pitch;  // of the picture, 1/254000 inch
    std::vector<std::string> settings;
  };
  // 3528 is about 72 dpi and 1270 is 200 dpi, so a resampled picture of 120 columns takes 120 *
  // 3528 / 1270 = 333 columns of the page. At the fax pitch, or with FAXMAT=ON, it keeps its 120.
  const Case cases[] = {
      {"1 bit, resampled", 1, 3528, {}},
      {"8 bits, resampled", 8, 3528, {}},
      {"1 bit at the fax pitch", 1, 1270, {}},
      {"8 bits, pixel for pixel", 8, 3528, {"+FAXMAT=ON"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Image picture = testkit::MakeImage(120, 80, c.depth);
    // The reverse of FaxPicture, where index 0 is white: a filter that passed indexes on without
    // looking at the palette would turn the page into its negative.
    picture.palette[0] = {0, 0, 0};
    picture.palette[1] = {255, 255, 255};
    for (int32_t y = 0; y < picture.height; ++y) {
      for (int32_t x = 0; x < picture.width; ++x) {
        // The black block is 60 x 40 of 120 x 80 pixels, so it covers the middle half in both
        // directions and leaves a white margin of a quarter on each side.
        picture.Set(x, y, x >= 30 && x < 90 && y >= 20 && y < 60 ? 0 : 1);
      }
    }
    const std::string bmp = env.Path("picture.bmp");
    const std::string fax = env.Path("picture.fax");
    testkit::WriteOptions options;
    options.pitchX = options.pitchY = c.pitch;
    ASSERT_EQ(testkit::RunWriter(env, "BMP", picture, bmp, nullptr, options), kOk);
    std::vector<std::string> args = c.settings;
    args.push_back(bmp);
    args.push_back(fax);
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, args, &output), 0) << output;
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "CG3", FileInput(fax), &read), kOk);
    const Image& page = read.image;
    // The picture's part of the page: its rows, and its width at the page's pitch.
    const int32_t width = c.settings.empty() ? picture.width * c.pitch / 1270 : picture.width;
    ASSERT_GT(page.height, 0);
    ASSERT_LE(width, page.width);
    // Goes through the page's palette, so the result does not depend on which index the reader
    // uses for black.
    const auto black = [&](int32_t x, int32_t y) { return page.ColorAt(x, y).red == 0; };
    EXPECT_TRUE(black(width / 2, page.height / 2));
    EXPECT_FALSE(black(width / 8, page.height / 8));
    EXPECT_FALSE(black(width - 1, page.height - 1));
    // This corner lies in the padding to the right of the picture, which has to be white as well.
    EXPECT_FALSE(black(page.width - 1, 0));
    size_t blackPixels = 0;
    for (int32_t y = 0; y < page.height; ++y) {
      for (int32_t x = 0; x < page.width; ++x) blackPixels += black(x, y);
    }
    // Black is counted over the whole page but divided by the picture's area alone, so black in
    // the padding would push the share above a quarter. The tolerance leaves room for block edges
    // moved by resampling.
    const double share = double(blackPixels) / (double(width) * page.height);
    EXPECT_NEAR(share, 0.25, 0.05);  // the block is a quarter of the picture
  }
}

TEST(GenericFax, AbortStopsTheRead) {
  testkit::FilterTestEnv env;
  ReadResult result;
  testkit::ReadOptions options;
  // The abort is due from the first poll on, so the read has to end with kErrUserAbort although
  // the file itself is good.
  options.abortAfterPolls = 0;
  EXPECT_EQ(
      testkit::RunReader(env, "CG3", FileInput(kSampleDir + "page_msb.fax"), &result, options),
      kErrUserAbort);
}

}  // namespace
}  // namespace krpls::formats
