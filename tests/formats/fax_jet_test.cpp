// The JetFax format: one-dimensional lines in length-prefixed records behind "FX".
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "tests/kit/fax_kit.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::Concat;
using testkit::Image;
using testkit::ReadResult;

// Rows 0, 6, 12 and so on are wholly black, and columns 501 to 519 are black in every row. The
// black row 0 makes a shift by leading blank lines visible.
Image JetPicture(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 6 == 0 || (x * 3 + y * 17) % 47 < 4 || (x > 500 && x < 520);
  });
}

// A record of the runs' code, LSB-first, zero-filled to the byte.
Bytes Record(const testkit::FilterTestEnv& env, const std::vector<uint16_t>& runs) {
  const Bytes code = testkit::FaxLineCode(env, runs, true);
  // The length counts the code bytes without its own two and goes low byte first. The 2000
  // one-pixel runs used below need the high byte: 1000 white codes of 6 bits and 1000 black codes
  // of 3 bits make 1125 bytes.
  const auto n = static_cast<uint16_t>(code.size());
  return Concat({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}, code);
}

TEST(JetFax, PagesReadBackAtFineResolution) {
  testkit::FilterTestEnv env;
  const Image image = JetPicture(30);
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = 2540;
  const Bytes file = testkit::WriteToBytes(env, "JET", image, options);
  // Four signature bytes and three closing bytes make 7, so the two slices below stay in bounds
  // and at least one byte lies between them.
  ASSERT_GT(file.size(), 7u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'F', 'X', 1, 0}));
  EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{0, 0, 0x1A}));
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "JET", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.pitchX, 1270);
  // The file reads back at 1270 although 2540 was proposed for the vertical pitch.
  EXPECT_EQ(read.pitchY, 1270);
  EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
}

TEST(JetFax, HandBuiltFilesDecide) {
  testkit::FilterTestEnv env;
  // Runs start with white and add up to 1728, so columns 100 to 299 are black.
  const Bytes plain = Record(env, {100, 200, 1428});
  const Bytes white = Record(env, {1728});
  const Bytes overlong = Record(env, std::vector<uint16_t>(2000, 1));
  const Bytes code(plain.begin() + 2, plain.end());
  // The code is 47 bits, or 6 bytes, so the record claims 11 and the high length byte can stay 0.
  const auto padded = static_cast<uint8_t>(code.size() + 5);
  struct Case {
    const char* label;
    Bytes file;
    Result result;
    int32_t height;
  };
  const Bytes fx = {'F', 'X', 1, 0};
  // Each accepted file ends its page with the plain line, because the pixel check looks at the
  // last row. The cut record still passes it: 4 of its 6 bytes remain, and the first two runs take
  // 31 of those 32 bits.
  const Case cases[] = {
      {"data before the signature", Concat(Concat(Bytes(12, 0x33), fx), Concat(white, plain)), kOk,
       2},
      {"SF", Concat({'S', 'F', 1, 0}, plain), kOk, 1},
      {"FF", Concat({'F', 'F', 1, 0}, plain), kOk, 1},
      {"the empty record ends the page", Concat(fx, Concat(plain, Concat({0, 0, 0x1A}, plain))),
       kOk, 1},
      {"a record longer than its line is stepped over",
       Concat(fx, Concat(Concat({padded, 0}, Concat(code, Bytes(5, 0))), plain)),
       kOk, 2},
      {"a line of more runs than the width", Concat(fx, Concat(overlong, plain)), kOk, 2},
      {"a record cut by the end of the file", Concat(fx, Bytes(plain.begin(), plain.end() - 2)),
       kOk, 1},
      {"no signature", Bytes(40, 0x33), kErrSourceFlavor, 0},
      {"nothing after the signature", fx, kErrSourceFlavor, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "JET", BytesInput(c.file), &read), c.result);
    if (c.result != kOk) continue;
    ASSERT_EQ(read.image.height, c.height);
    // Steps of 50 land on both edges: 100 is the first black column and 300 the first white one
    // after it.
    for (int32_t x = 0; x < kFaxLineWidth; x += 50) {
      EXPECT_EQ(read.image.At(x, c.height - 1), x >= 100 && x < 300 ? 1u : 0u) << x;
    }
  }
}

TEST(JetFax, BlankLinesAreWhiteRecords) {
  testkit::FilterTestEnv env;
  env.Set("JETVOFF", "0.02");  // two lines at 100 lines per inch
  const Image image = JetPicture(3);
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = 2540;
  const Bytes file = testkit::WriteToBytes(env, "JET", image, options);
  const Bytes white = Record(env, {1728});
  ASSERT_GT(file.size(), 4 + 2 * white.size());
  // Just the first blank record is compared byte by byte; the pixel loop below covers the second.
  EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 4 + static_cast<std::ptrdiff_t>(white.size())),
            white);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "JET", BytesInput(file), &read), kOk);
  ASSERT_EQ(read.image.height, 5);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < kFaxLineWidth; ++x) {
      // The picture follows the two blank rows, so file row 2 must equal image row 0.
      ASSERT_EQ(read.image.At(x, y), y < 2 ? 0 : image.At(x, y - 2)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace krpls::formats
