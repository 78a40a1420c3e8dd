// The Complete FAX format: its byte code of runs, make-up values, white lines and literal
// pixels, read and written.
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
using testkit::Image;
using testkit::ReadResult;

// Tests the CPF writer and reader together on whole pages, and DecodeCompleteFaxLine alone on
// lines made by hand. WriteCpf gives a file's bytes, Body cuts out the code of its rows, and
// Header makes the front part for files put together in a test. The reader takes rows until an
// empty line or the end of the data, which is why the closing bytes, each an empty line, end the
// page.
constexpr size_t kBodyAt = 101;  // 100 header bytes and the first 69
// Bytes of 0x69 after the last row, not counting the 0x69 that ends the row itself.
constexpr size_t kClosing = 18;

Image CpfPicture(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 7 == 0 || (x * 5 + y * 13) % 41 < 3 || (x > 200 && x < 300);
  });
}

// Without a third argument the page is standard, 100 lines per inch.
Bytes WriteCpf(testkit::FilterTestEnv& env, const Image& image, uint16_t proposedPitchY = 2540) {
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = proposedPitchY;
  return testkit::WriteToBytes(env, "CPF", image, options);
}

// A file too short for both ends gives an empty body, so the two iterators cannot cross. The end
// byte of each row stays in the result.
Bytes Body(const Bytes& file) {
  if (file.size() < kBodyAt + kClosing) return {};
  return Bytes(file.begin() + kBodyAt, file.end() - kClosing);
}

Bytes Header(uint8_t fine) {
  Bytes header(100, 0);
  // Byte 78 holds the resolution: 2 for fine, 0 for standard.
  header[78] = fine;
  return testkit::Concat(header, {0x69});
}

TEST(CompleteFax, PagesReadBackWithTheirResolution) {
  struct Case {
    const char* label;
    uint16_t proposed;
    uint8_t fineByte;
    uint16_t pitchY;
  };
  // A standard page keeps its 40 rows and reads back with pitch 2540; the rows are not doubled
  // here.
  const Case cases[] = {{"fine", 1270, 2, 1270}, {"standard", 2540, 0, 2540}};
  const Image image = CpfPicture(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const Bytes file = WriteCpf(env, image, c.proposed);
    ASSERT_GT(file.size(), kBodyAt + kClosing);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x80, 0x01, 0x40, 0x02}));
    EXPECT_EQ(file[78], c.fineByte);
    EXPECT_EQ(file[100], 0x69);
    EXPECT_EQ(Bytes(file.end() - kClosing, file.end()), Bytes(kClosing, 0x69));
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "CPF", BytesInput(file), &read), kOk);
    EXPECT_EQ(read.pitchX, 1270);
    EXPECT_EQ(read.pitchY, c.pitchY);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
}

TEST(CompleteFax, RowsBecomeTheirBytes) {
  struct Case {
    const char* label;
    testkit::PixelFn black;
    // A run is written as its length modulo 64 plus 1, after 0x40 plus the number of 64s when
    // there are any. So 81 gives 0x41 and 0x12, and 1547 gives 0x58 and 0x0C.
    Bytes line;
  };
  const Case cases[] = {
      {"a white line", [](int32_t, int32_t) { return false; }, {0x7F}},
      // 81 white (64 + 17), 100 black (64 + 36), 1547 white (24 x 64 + 11).
      {"make-up and terminating bytes", [](int32_t x, int32_t) { return x >= 81 && x < 181; },
       {0x41, 0x12, 0x41, 0x25, 0x58, 0x0C, 0x69}},
      // A black start is a white run of 0; 64 is 41 01; 1664 is 26 x 64.
      {"a black start and a run of 64", [](int32_t x, int32_t) { return x < 64; },
       {0x01, 0x41, 0x01, 0x5A, 0x01, 0x69}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    EXPECT_EQ(Body(WriteCpf(env, testkit::BilevelImage(kFaxLineWidth, 1, c.black))), c.line);
  }
}

TEST(CompleteFax, BlankLinesAreWhiteLineBytes) {
  testkit::FilterTestEnv env;
  env.Set("CPFVOFF", "0.1");  // twenty lines at 200 lines per inch
  const Image image = CpfPicture(3);
  const Bytes file = WriteCpf(env, image, 1270);
  const Bytes body = Body(file);
  ASSERT_GT(body.size(), 20u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 20), Bytes(20, 0x7F));
  // Row 0 of the picture is black throughout, so it cannot be a white line byte: the blank lines
  // are exactly twenty.
  EXPECT_NE(body[20], 0x7F);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CPF", BytesInput(file), &read), kOk);
  ASSERT_EQ(read.image.height, 23);
  for (int32_t y = 0; y < 23; ++y) {
    for (int32_t x = 0; x < kFaxLineWidth; ++x) {
      ASSERT_EQ(read.image.At(x, y), y < 20 ? 0 : image.At(x, y - 20)) << x << "," << y;
    }
  }
}

TEST(CompleteFax, LineBytesBecomeRuns) {
  struct Case {
    const char* label;
    Bytes bytes;
    Result result;
    std::vector<uint16_t> runs;
  };
  // Runs alternate from white at index 0. A byte with its top bit set holds seven pixels, highest
  // first: 0x83 is five white and two black. After it 0xFF adds 0 and 7, and the empty white run
  // joins both black runs into nine. A byte below 0x40 adds its value less 1 to the make-up value,
  // so 0x41 0x00 is 64 - 1 = 63.
  const Case cases[] = {
      {"a literal at a line's start", {0xD5, 0x69}, kOk, {0, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
      {"a literal continues the last pixel's run", {0x83, 0xFF, 0x69}, kOk, {5, 2, 0, 7, 0, 0}},
      {"a literal of the other colour starts a run", {0x83, 0x80, 0x69}, kOk,
       {5, 2, 0, 0, 7, 0, 0}},
      {"00 without a make-up value is a run of 0", {0x00, 0x05, 0x69}, kOk, {0, 4}},
      {"00 after a make-up value", {0x41, 0x00, 0x69}, kOk, {63}},
      {"a second make-up value replaces the first", {0x41, 0x42, 0x01, 0x69}, kOk, {128}},
      {"6A-7E is the make-up value alone", {0x43, 0x6A, 0x7E, 0x69}, kOk, {192, 0}},
      {"7F ends the line", {0x7F, 0x05}, kOk, {1728}},
      {"an empty line", {0x69}, kOk, {}},
      {"a line cut by the end of the data", {0x41, 0x12}, kErrEndOfFile, {}},
  };
  testkit::FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new coder for each case, so no runs or make-up value are left from the case before.
    const testkit::CoderPtr coder = testkit::NewFaxCoder(env, 1730, false);
    CcittCoder* raw = coder.get();
    ASSERT_NE(raw, nullptr);
    FaxByteReader reader;
    InitFaxMemoryReader(&reader, c.bytes);
    EXPECT_EQ(DecodeCompleteFaxLine(&reader, raw), c.result);
    EXPECT_EQ(std::vector<uint16_t>(raw->runs, raw->runs + raw->count), c.runs);
  }
}

// Literal bytes add up to nine runs each: a long line stops at the array's size.
TEST(CompleteFax, AnOverlongLineStopsAtTheRunArray) {
  testkit::FilterTestEnv env;
  const testkit::CoderPtr coder = testkit::NewFaxCoder(env, 1730, false);
  CcittCoder* raw = coder.get();
  ASSERT_NE(raw, nullptr);
  // A thousand literals would need thousands of runs, far above the 1730 asked for. The 0x69 ends
  // that line and 0x7F is the next one.
  const Bytes line = testkit::Concat(Bytes(1000, 0xD5), {0x69, 0x7F});
  FaxByteReader reader;
  InitFaxMemoryReader(&reader, line);
  EXPECT_EQ(DecodeCompleteFaxLine(&reader, raw), kOk);
  EXPECT_EQ(raw->count, 1729);
  // The overflow shows in the error count only; the result is still kOk, so the page goes on.
  EXPECT_GT(raw->errors, 0);
  // The rest of the damaged line is passed over: the next line is the white one.
  EXPECT_EQ(DecodeCompleteFaxLine(&reader, raw), kOk);
  EXPECT_EQ(std::vector<uint16_t>(raw->runs, raw->runs + raw->count), (std::vector<uint16_t>{1728}));

  // Through the reader the damaged line is one row, then the white row.
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CPF", BytesInput(testkit::Concat(Header(0), line)), &read),
            kOk);
  EXPECT_EQ(read.image.height, 2);
}

TEST(CompleteFax, ShortAndEmptyFiles) {
  struct Case {
    const char* label;
    Bytes file;
    Result result;
    int32_t height;
  };
  // A whole line of 81 white, 100 black and 1547 white pixels, 1728 together.
  const Bytes row = {0x41, 0x12, 0x41, 0x25, 0x58, 0x0C, 0x69};
  // A header under 100 bytes is an unexpected end, while a whole header without rows is refused as
  // the wrong flavor. With rows present, missing closing bytes do no harm, a line cut short is
  // dropped, and 0x69 right after a finished row hides the 0x7F behind it.
  const Case cases[] = {
      {"a short header", Bytes(60, 0), kErrUnexpectedEnd, 0},
      // A page of no rows is no picture the engine can hold.
      {"the header and 69 bytes only", testkit::Concat(Header(0), Bytes(69, 0x69)),
       kErrSourceFlavor, 0},
      {"the header alone", Bytes(100, 0), kErrSourceFlavor, 0},
      {"no closing bytes", testkit::Concat(Header(0), testkit::Concat(row, row)), kOk, 2},
      {"the last line cut", testkit::Concat(Header(0), testkit::Concat(row, {0x41})), kOk, 1},
      {"an empty line ends the page", testkit::Concat(Header(0), testkit::Concat(row, {0x69, 0x7F})),
       kOk, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "CPF", BytesInput(c.file), &read), c.result);
    if (c.result == kOk) {
      EXPECT_EQ(read.image.height, c.height);
    }
  }
}

TEST(CompleteFax, SmallBuffersStillGiveARowPerBand) {
  testkit::FilterTestEnv env;
  const Image image = CpfPicture(4);
  const Bytes file = WriteCpf(env, image);
  // 50 bytes are less than the 216 of one row, so the reader has to go beyond the setting to give
  // whole rows.
  env.Set("BUFFERSIZE", "50");
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CPF", BytesInput(file), &read), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  // Four rows at one row a band make at least four bands.
  EXPECT_GE(read.bands, 4u);
}

}  // namespace
}  // namespace krpls::formats
