// The TIFF fax writers: Faxable TIFF (FTF) and Everex EFAX 3 (EF3), read back by the
// TIFF reader.
#include "formats/tiff_fax/ftf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Writes bilevel pages with the FTF and EF3 writers, checks the TIFF directory in the raw bytes,
// and reads the files back to compare pitch and pixels. U32Le and RationalNumerator pick values
// out of the file, and OnFaxLine builds the page the reader should show. The EF3 tests also look
// at the tag list: the writer may use the user's TIF keys while it works, but they have to be back
// afterwards, whether the write succeeds or the open fails.
Image FaxPage(int32_t width, int32_t height) {
  return testkit::BilevelImage(width, height,
                               [](int32_t x, int32_t y) { return (x / 3 + y) % 7 == 0 || x == y; });
}

// Gives 0 past the end, so a short file fails the comparison that follows instead of being read
// out of bounds. The bytes C8 00 00 00 give 200.
uint32_t U32Le(const Bytes& file, size_t at) {
  if (file.size() < at + 4) return 0;
  // The bytes are widened to unsigned first; as plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
         uint32_t{file[at + 3]} << 24;
}

// The numerator of a RATIONAL entry of the first directory (little-endian files).
uint32_t RationalNumerator(const Bytes& file, uint16_t tag) {
  // Bytes 4 to 7 of a TIFF file hold the offset of the first directory, which starts with a
  // two-byte entry count.
  const uint32_t directory = U32Le(file, 4);
  if (file.size() < directory + 2) return 0;
  const uint16_t count = static_cast<uint16_t>(file[directory] | file[directory + 1] << 8);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes long: tag, type, count, and at byte 8 the value or its offset.
    const size_t entry = directory + 2 + 12 * size_t{i};
    if (file.size() < entry + 12) return 0;
    // A RATIONAL needs eight bytes and does not fit into the entry's four, so the entry holds an
    // offset; the numerator is the first word found there.
    if ((file[entry] | file[entry + 1] << 8) == tag) return U32Le(file, U32Le(file, entry + 8));
  }
  // An absent tag gives 0, which none of the expected resolutions equals.
  return 0;
}

// The page as the TIFF reader shows it: blank lines first, 1728 pixels wide.
Image OnFaxLine(const Image& image, int32_t blankLines) {
  Image page = testkit::MakeImage(1728, image.height + blankLines, 1);
  page.palette = image.palette;
  for (int32_t y = 0; y < image.height; ++y) {
    // A wider image is cut at column 1728; a narrower one leaves the rest of the row as MakeImage
    // made it.
    for (int32_t x = 0; x < image.width && x < 1728; ++x) page.Set(x, y + blankLines, image.At(x, y));
  }
  return page;
}

TEST(FaxableTiff, DirectoryAndPage) {
  struct Case {
    const char* label;
    uint16_t proposedPitchY;
    const char* direction;
    const char* voff;
    uint32_t fillOrder;
    uint32_t yResolution;
    uint16_t pitchY;  // the writer's, as the TIFF reader reads it back
    int32_t blankLines;
  };
  // The writer knows two vertical pitches, 254000 / 200 = 1270 and 254000 / 100 = 2540. The change
  // lies between 1693 and 1694, which is about 150 dpi. Fill order 2 means the lowest bit comes
  // first, 1 the highest. An offset of 0.1 inch at 200 lines per inch makes 20 blank lines.
  const Case cases[] = {
      {"200 x 200 dpi", 1270, nullptr, nullptr, 2, 200, 1270, 0},
      {"proposed 1693: fine", 1693, nullptr, nullptr, 2, 200, 1270, 0},
      {"proposed 1694: standard", 1694, nullptr, nullptr, 2, 100, 2540, 0},
      {"100 dpi: standard", 2540, nullptr, nullptr, 2, 100, 2540, 0},
      {"FTFDIRECTION 1", 1270, "1", nullptr, 1, 200, 1270, 0},
      {"FTFVOFF lines count in the length", 1270, nullptr, "0.1", 2, 200, 1270, 20},
  };
  const Image image = FaxPage(1728, 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    env.Set("FTFDIRECTION", c.direction);
    env.Set("FTFVOFF", c.voff);
    const std::string path = env.Path("page.ftf");
    testkit::WriteOptions options;
    options.pitchX = 1270;
    options.pitchY = c.proposedPitchY;
    ASSERT_EQ(testkit::RunWriter(env, "FTF", image, path, nullptr, options), kOk);
    const Bytes file = testkit::ReadFileBytes(path);
    ASSERT_GT(file.size(), 222u);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 256), 1728u);
    // Photometric 0 means that 0 bits are white.
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 262), 0u);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 266), c.fillOrder);
    // The strip starts at byte 222, right behind the fixed part of the file, and the word at byte
    // 138 has to cover everything from there to the end.
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 273), 222u);
    EXPECT_EQ(U32Le(file, 138), file.size() - 222);
    EXPECT_EQ(RationalNumerator(file, 282), 200u);
    EXPECT_EQ(RationalNumerator(file, 283), c.yResolution);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "FTF", FileInput(path), &result), kOk);
    EXPECT_EQ(result.pitchY, c.pitchY);
    // A proposed pitch the writer changes resamples the page; the others keep it.
    if (c.proposedPitchY != c.pitchY) continue;
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 257), 120u + c.blankLines);
    // Rows per strip equal the image length, so the page is a single strip. With 20 blank lines
    // both are 140.
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 278), 120u + c.blankLines);
    EXPECT_TRUE(testkit::SamePixels(OnFaxLine(image, c.blankLines), result.image));
  }
}

TEST(FaxableTiff, MinBitsLeavesTheFileAlone) {
  testkit::FilterTestEnv env;
  const Image image = FaxPage(500, 30);
  const std::string plain = env.Path("plain.ftf");
  ASSERT_EQ(testkit::RunWriter(env, "FTF", image, plain), kOk);
  // Set between the two writes, so it is the one setting in which they differ.
  env.Set("FTFMINBITS", "192");
  const std::string shaped = env.Path("shaped.ftf");
  ASSERT_EQ(testkit::RunWriter(env, "FTF", image, shaped), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(plain), testkit::ReadFileBytes(shaped));
}

TEST(FaxableTiff, AFailedWriteIsNeverAnsweredWithZero) {
  // Writes to this device fail as if the disk were full. With buffering the failure may surface
  // only at a flush or at the close, and it has to reach the caller from there too.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  testkit::FilterTestEnv env;
  EXPECT_NE(testkit::RunWriter(env, "FTF", FaxPage(1728, 400), "/dev/full"), kOk);
}

// --- EF3 ---

TEST(Efax3, ResolutionsAndFlavour) {
  struct Case {
    uint16_t proposedPitchY;
    uint16_t pitchY;
    uint32_t yResolution;
  };
  // 847 is 300 dpi and goes to the fine pitch of 1296, about 196 dpi; 2540 goes to 2592, about 98
  // dpi. The other two rows propose a pitch the writer already uses, so their pixels must come
  // back unchanged.
  const Case cases[] = {{847, 1296, 196}, {1296, 1296, 196}, {2540, 2592, 98}, {2592, 2592, 98}};
  const Image image = FaxPage(1728, 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposedPitchY);
    testkit::FilterTestEnv env;
    const std::string path = env.Path("page.fax");
    testkit::WriteOptions options;
    options.pitchX = 1246;
    options.pitchY = c.proposedPitchY;
    ASSERT_EQ(testkit::RunWriter(env, "EF3", image, path, nullptr, options), kOk);
    const Bytes file = testkit::ReadFileBytes(path);
    // Subfile type 2 marks one page of a multi-page file.
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 254), 2u);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 262), 0u);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 266), 2u);
    // T4 option 4 says that fill bits make the end-of-line codes finish on a byte boundary; the
    // bit for two-dimensional coding is clear.
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 292), 4u);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 256), 1728u);
    EXPECT_EQ(RationalNumerator(file, 282), 204u);
    EXPECT_EQ(RationalNumerator(file, 283), c.yResolution);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "EF3", FileInput(path), &result), kOk);
    EXPECT_EQ(result.pitchX, 1246);
    EXPECT_EQ(result.pitchY, c.pitchY);
    if (c.proposedPitchY == c.pitchY) {
      EXPECT_TRUE(testkit::SamePixels(image, result.image));
    }
  }
}

// The user's TIF options before and after.
void SetUserOptions(testkit::FilterTestEnv& env) {
  // TIFTYPE and TIFHR are left unset on purpose: for them, coming back means being absent again.
  env.Set("TIFFLAV", "Photoshop");
  env.Set("TIFMPAGE", "OFF");
  env.Set("PCXTIFCOG", "C");
  env.Set("EF3MPAGE", "OFF");
}

void ExpectUserOptions(const testkit::FilterTestEnv& env) {
  const auto value = [&env](const char* key) {
    // GetTag gives null for a missing key, and a std::string must not be built from null.
    const char* v = core::GetTag(env.tags(), key);
    return std::string(v ? v : "(absent)");
  };
  EXPECT_EQ(value("TIFFLAV"), "Photoshop");
  EXPECT_EQ(value("TIFMPAGE"), "OFF");
  EXPECT_EQ(value("PCXTIFCOG"), "C");
  EXPECT_EQ(value("TIFTYPE"), "(absent)");
  EXPECT_EQ(value("TIFHR"), "(absent)");
  // The writer's own choices remain under the EF3 prefix, apart from the user's TIF keys.
  EXPECT_EQ(value("EF3TYPE"), kEfax3Flavour);
  EXPECT_EQ(value("EF3HR"), "1246");
  EXPECT_EQ(value("EF3MPAGE"), "OFF");
  EXPECT_EQ(value("VSKTMPFLAV"), "(absent)");
}

TEST(Efax3, UserTiffOptionsComeBack) {
  testkit::FilterTestEnv env;
  SetUserOptions(env);
  ASSERT_EQ(testkit::RunWriter(env, "EF3", FaxPage(300, 20), env.Path("page.fax")), kOk);
  ExpectUserOptions(env);
  EXPECT_STREQ(core::GetTag(env.tags(), "EF3VR"), "1296");
}

TEST(Efax3, AFailedOpenMovesTheKeysBackOnce) {
  testkit::FilterTestEnv env;
  SetUserOptions(env);
  engine::ConversionStatus* status = nullptr;
  ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
  engine::ImageHeader* src = engine::CreateImageHeader(nullptr, nullptr);
  // The headers are built by hand, because the open has to meet a destination without a stream and
  // fail.
  engine::ImageHeader* dst = engine::CreateImageHeader(nullptr, nullptr);  // no stream
  ASSERT_TRUE(src && dst);
  std::memcpy(src->tag, "PCX", 4);
  std::memcpy(dst->tag, "EF3", 4);
  dst->tags = env.tags();
  dst->status = status;
  status->source = src;
  dst->width = 100;
  dst->height = 10;
  dst->pitchY = 847;
  EXPECT_NE(OpenEfax3Writer(src, dst, nullptr), kOk);
  // Checked before any close, so the failed open itself must have put the keys back.
  ExpectUserOptions(env);
  // Closing after a failed open, even twice, has to succeed and leave the keys alone; moving them
  // a second time could overwrite the user's values that are already back.
  EXPECT_EQ(CloseEfax3Writer(dst), kOk);
  EXPECT_EQ(CloseEfax3Writer(dst), kOk);
  ExpectUserOptions(env);
  engine::DestroyImageHeader(dst);
  engine::DestroyImageHeader(src);
  engine::FreeConversionStatus(status);
}

}  // namespace
}  // namespace krpls::formats
