// The fax formats with short and product headers: what each writer puts around its page,
// and that each reader gives the page back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Rows that differ from each other, with long and short runs of both colours.
Image HeaderFaxPicture(int32_t height) {
  // Rows 0, 9, 18 and so on are all black, and the wide black run moves and grows with y: x 202 to
  // 401 in row 1, 203 to 403 in row 2. The inversion test relies on pixel (0, 0) being black and
  // (1, 1) being white, where (5 + 3) % 47 is 8.
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 9 == 0 || (x * 5 + y * 3) % 47 < 3 || (x > 200 + y && x < 400 + 2 * y);
  });
}

// Six ends of line in a row close a T.4 page. Each group of three bytes packs two of them,
// 000000000001 twice, which is 00 10 01 MSB-first; reversing the bits of each byte gives 00 08 80.
Bytes EndOfPage(bool lsbFirst) {
  Bytes group = lsbFirst ? Bytes{0x00, 0x08, 0x80} : Bytes{0x00, 0x10, 0x01};
  Bytes all;
  for (int i = 0; i < 3; ++i) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// The size is compared first, so the iterators stay inside the file and a short file gives false.
// An empty expectation matches, which the formats without a header or trailer rely on.
bool StartsWith(const Bytes& file, size_t at, const Bytes& expected) {
  return file.size() >= at + expected.size() &&
         Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + expected.size())) == expected;
}

// The bytes are read back whatever the writer returned, so look at result before trusting file.
struct Written {
  Result result = kOk;
  Bytes file;
  std::string path;
};

// The tag is part of the file name, so pages of different formats can be written in one
// environment without replacing each other.
Written WriteFax(testkit::FilterTestEnv& env, const char* tag, const Image& image,
                 uint16_t proposedPitchY = 1270) {
  Written out;
  out.path = env.Path(std::string("page.") + tag);
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = proposedPitchY;
  out.result = testkit::RunWriter(env, tag, image, out.path, nullptr, options);
  out.file = testkit::ReadFileBytes(out.path);
  return out;
}

TEST(HeaderFax, EachFormatFramesItsPageAndReadsItBack) {
  struct Case {
    const char* tag;
    uint16_t proposed;    // the engine's vertical pitch for the destination
    Bytes header;         // the file's first bytes
    size_t headerBytes;
    Bytes pageStart;      // right after the header
    bool lsbFirst;
    Bytes trailer;        // after the end of page
    uint16_t readPitchX;
    uint16_t readPitchY;
  };
  const Bytes aa(160, 0xAA);
  // D8 is 216, the bytes of a row of 1728 pixels, and the 1 at offset 9 marks the fine resolution.
  const Bytes smf = {'F', 'A', 'X', '1', 'D', 0xD8, 0x00, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // An end of line with long fill: 14 zero bytes and the seven low bits of 80 make 119 zeros
  // before the 1, least significant bit first.
  const Bytes jtfStart = testkit::Concat(Bytes(14, 0), {0x80});
  const Bytes ric = {0x10, 0x13, 'F', 'A', 'X', 'N', 'E', 'T', '/', 'R', 'I', 'C', 'O', 'H'};
  const Bytes wpf = {1, 0, 'W', 'O', 'R', 'L', 'D', 'P', 'O', 'R', 'T', 0, 1, 0, 1, 0, 0};
  // Both 200s are dpi values of two bytes, and C0 06 is 1728, low byte first.
  const Bytes brk = {0xBB, 1, 0, 1, 200, 0, 200, 0, 1, 0xC0, 6, 1, 0};
  // Some readers return fixed pitches: ADT and EZF give 1246 and 2592 for a page proposed at 1270,
  // and SCI gives 1270 for one proposed at 2540. The others follow the resolution in their header.
  // The 30 in PRD's header is the row count of the picture below, so the two must change together.
  const Case cases[] = {
      {"ADT", 1270, aa, 160, {0x00, 0x00, 0x80}, true, {}, 1246, 2592},
      {"SMF", 1270, smf, 16, {0x00, 0x80}, true, {}, 1270, 1270},
      {"EZF", 1270, {}, 0, {0x00, 0x01}, false, {}, 1246, 2592},
      {"JTF", 1270, {0, 0x40, 0, 0, 0, 0, 0, 0}, 8, jtfStart, true, {}, 1270, 1270},
      {"TEF", 2540, {7}, 16, {0x00, 0x00, 0x80}, true, {}, 1270, 2540},
      {"SCI", 2540, {'D', 'T', '='}, 3, {0x00, 0x80}, true, {0x04}, 1270, 1270},
      {"PRD", 2540, {2, 0, 0, 0xC0, 0x06, 30, 0}, 128, {0x00, 0x80}, true, {}, 1270, 2540},
      {"RIC", 1270, ric, 256, {0x00, 0x80}, true, {}, 1246, 1296},
      {"WPF", 1270, wpf, 54, {0x00, 0x00, 0x00, 0x01}, false, {}, 1270, 1270},
      {"F96", 2540, Bytes(92, 0), 1024, {0x00, 0x80}, true, {}, 1270, 2540},
      {"BRK", 1270, brk, 128, {0x00, 0x00, 0x01}, false, {}, 1270, 1270},
  };
  const Image image = HeaderFaxPicture(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    testkit::FilterTestEnv env;
    const Written w = WriteFax(env, c.tag, image, c.proposed);
    ASSERT_EQ(w.result, kOk);
    EXPECT_TRUE(StartsWith(w.file, 0, c.header));
    // Bytes between the listed start of the header and headerBytes are not compared.
    EXPECT_TRUE(StartsWith(w.file, c.headerBytes, c.pageStart));
    const Bytes tail = testkit::Concat(EndOfPage(c.lsbFirst), c.trailer);
    // Keeps the subtraction below from wrapping when the file is shorter than its expected tail.
    ASSERT_GE(w.file.size(), tail.size());
    EXPECT_TRUE(StartsWith(w.file, w.file.size() - tail.size(), tail));
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, c.tag, FileInput(w.path), &read), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
    EXPECT_EQ(read.pitchX, c.readPitchX);
    EXPECT_EQ(read.pitchY, c.readPitchY);
  }
}

TEST(HeaderFax, WritersChooseTheirResolution) {
  struct Case {
    const char* tag;
    uint16_t proposed;
    // Offset of the byte that records the resolution. EZF has no header, so its offset 0 is simply
    // the first byte of the page.
    size_t at;
    uint8_t expected;
    uint16_t readPitchY;
  };
  // Each pair of pitches straddles the point where a writer changes from fine to standard. SMF,
  // JTF and BRK change after 1693, TEF one step later, and RIC, WPF and F96 after 1944, about 130
  // dpi. RIC and BRK store the dpi itself, so 196 reads back as 254000 / 196, or 1296.
  const Case cases[] = {
      {"SMF", 1693, 9, 1, 1270},    {"SMF", 1694, 9, 0, 2540},
      {"JTF", 1693, 1, 0x40, 1270}, {"JTF", 1694, 1, 0, 2540},
      {"TEF", 1694, 0, 6, 1270},    {"TEF", 1695, 0, 7, 2540},
      {"EZF", 1693, 0, 0x00, 2592},  // read back at 98 dpi whatever it was written at
      {"RIC", 1944, 132, 196, 1296},  {"RIC", 1945, 132, 98, 2592},
      {"WPF", 1944, 14, 1, 1270},     {"WPF", 1945, 14, 0, 2540},
      {"F96", 1944, 92, 1, 1270},     {"F96", 1945, 92, 0, 2540},
      {"BRK", 1693, 6, 200, 1270},    {"BRK", 1694, 6, 100, 2540},
  };
  const Image image = HeaderFaxPicture(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.proposed));
    testkit::FilterTestEnv env;
    const Written w = WriteFax(env, c.tag, image, c.proposed);
    ASSERT_EQ(w.result, kOk);
    ASSERT_GT(w.file.size(), c.at);
    EXPECT_EQ(w.file[c.at], c.expected);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, c.tag, FileInput(w.path), &read), kOk);
    EXPECT_EQ(read.pitchY, c.readPitchY);
  }
}

// A written file with one header byte or word changed, read again.
TEST(HeaderFax, ReadersTakeWhatTheirHeadersSay) {
  // The bytes replace those of a good file from offset at onward. Width and pitch stay 0 where an
  // error is expected, since they are not looked at then.
  struct Case {
    const char* label;
    const char* tag;
    size_t at;
    std::vector<uint8_t> bytes;
    Result expected;
    int32_t width;
    uint16_t pitchY;
  };
  // SMF's width is bytes times 8, so 100 gives 800. RIC multiplies two words: 100 x 20 is 2000
  // pixels, while 256 x 256 is 65536 and is refused. A vertical dpi of 0 or FFFF falls back to
  // 1270, and BRK's 012C is 300 dpi, 254000 / 300 rounded to 847. In F96 only a word of 1 means
  // fine, whereas any non-zero byte does in JTF.
  const Case cases[] = {
      {"SMF 216 bytes per line", "SMF", 5, {216, 0}, kOk, 1728, 1270},
      {"SMF 100 bytes per line", "SMF", 5, {100, 0}, kOk, 800, 1270},
      {"SMF standard", "SMF", 9, {0}, kOk, 1728, 2540},
      {"SMF other magic", "SMF", 0, {'X'}, kErrSourceFlavor, 0, 0},
      {"JTF byte 1 other non-zero", "JTF", 1, {0x01}, kOk, 1728, 1270},
      {"JTF byte 1 zero", "JTF", 1, {0x00}, kOk, 1728, 2540},
      {"TEF 6", "TEF", 0, {6}, kOk, 1728, 1270},
      {"TEF 5", "TEF", 0, {5}, kErrSourceTypeUnsupported, 0, 0},
      {"SCI other magic", "SCI", 0, {'D', 'X'}, kErrSourceFlavor, 0, 0},
      {"RIC 100 x 20 pixels", "RIC", 134, {100, 0, 20, 0}, kOk, 2000, 1296},
      {"RIC width 0", "RIC", 134, {0, 0}, kErrSourceCorrupt, 0, 0},
      {"RIC width past 16 bits", "RIC", 134, {0, 1, 0, 1}, kErrSourceCorrupt, 0, 0},
      {"RIC vertical dpi 0", "RIC", 132, {0, 0}, kOk, 1728, 1270},
      {"RIC negative vertical dpi", "RIC", 132, {0xFF, 0xFF}, kOk, 1728, 1270},
      {"F96 word 92 of 2", "F96", 92, {2, 0}, kOk, 1728, 2540},
      {"BRK vertical dpi 0", "BRK", 6, {0, 0}, kOk, 1728, 1270},
      {"BRK vertical dpi 300", "BRK", 6, {0x2C, 0x01}, kOk, 1728, 847},
  };
  const Image image = HeaderFaxPicture(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    Written w = WriteFax(env, c.tag, image);
    ASSERT_EQ(w.result, kOk);
    for (size_t i = 0; i < c.bytes.size(); ++i) w.file[c.at + i] = c.bytes[i];
    ReadResult read;
    // Reads the changed copy in memory; the file on disk still has the original header.
    ASSERT_EQ(testkit::RunReader(env, c.tag, BytesInput(w.file), &read), c.expected);
    EXPECT_EQ(read.fault, "");
    if (c.expected != kOk) continue;
    EXPECT_EQ(read.pitchY, c.pitchY);
    ASSERT_EQ(read.image.width, c.width);
    ASSERT_EQ(read.image.height, image.height);
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // A page read wider than it was written is white past x 1727; a narrower one is compared
        // only up to its own width.
        const uint32_t expected = x < image.width ? image.At(x, y) : 0;
        ASSERT_EQ(read.image.At(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(HeaderFax, ShortAndDamagedFilesGiveTheirCodes) {
  struct Case {
    const char* label;
    const char* tag;
    Bytes bytes;
    Result expected;
  };
  // Headers cut short, several by a single byte, give kErrUnexpectedEnd, except that SCI gives
  // kErrEndOfFile. A complete header without any row behind it gives kErrSourceFlavor, even when a
  // full end of page follows, as in the SMF case.
  const Case cases[] = {
      {"SMF cut header", "SMF", {'F', 'A', 'X'}, kErrUnexpectedEnd},
      {"JTF cut header", "JTF", {0, 0x40}, kErrUnexpectedEnd},
      {"TEF cut header", "TEF", {6, 0, 0}, kErrUnexpectedEnd},
      {"PRD cut header", "PRD", Bytes(100, 0), kErrUnexpectedEnd},
      {"SCI cut header", "SCI", {'D'}, kErrEndOfFile},
      {"RIC cut header", "RIC", Bytes(255, 0), kErrUnexpectedEnd},
      {"WPF cut header", "WPF", Bytes(53, 0), kErrUnexpectedEnd},
      {"F96 cut header", "F96", Bytes(1000, 0), kErrUnexpectedEnd},
      {"BRK cut header", "BRK", Bytes(127, 0), kErrUnexpectedEnd},
      {"ADT without a page", "ADT", Bytes(160, 0xAA), kErrSourceFlavor},
      {"EZF without a page", "EZF", {0x00, 0x01}, kErrSourceFlavor},
      {"SMF page of no rows", "SMF",
       testkit::Concat({'F', 'A', 'X', '1', 'D', 216, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
                       {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80}),
       kErrSourceFlavor},
      {"TEF header only", "TEF", Bytes{6, '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       kErrSourceFlavor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    ReadResult read;
    EXPECT_EQ(testkit::RunReader(env, c.tag, BytesInput(c.bytes), &read), c.expected);
    EXPECT_EQ(read.fault, "");
  }
}

TEST(HeaderFax, TefaxHeaderHoldsTheCodeLength) {
  testkit::FilterTestEnv env;
  // Enough rows for a length of five digits.
  const Written w = WriteFax(env, "TEF", HeaderFaxPicture(400));
  ASSERT_EQ(w.result, kOk);
  // The header stores the number of bytes behind its own 16, as decimal text from offset 1.
  const std::string length = std::to_string(w.file.size() - 16);
  // The comparison below takes exactly five characters, and the zero at offset 6 shows that the
  // unused sixth digit is not filled.
  ASSERT_EQ(length.size(), 5u);
  EXPECT_EQ(std::string(w.file.begin() + 1, w.file.begin() + 6), length);
  EXPECT_EQ(w.file[6], 0);
  EXPECT_EQ(w.file[7], 0);
  // The row count, low byte first: 144 + 1 * 256 is 400.
  EXPECT_EQ(w.file[8] | w.file[9] << 8, 400);
}

// A million bytes of code do not fit the header's six digits.
TEST(HeaderFax, TefaxRefusesALengthItsHeaderCannotHold) {
  testkit::FilterTestEnv env;
  // Every pixel changes colour: about 1.6 bytes of code per pair of pixels and row.
  const Image noisy = testkit::BilevelImage(kFaxLineWidth, 1200,
                                            [](int32_t x, int32_t y) { return (x + y) % 2 == 0; });
  // A white run of 1 takes 6 bits and a black one 3, so the 864 pairs of a row need at least 972
  // bytes, and 1200 rows more than 1,166,000. Fewer rows could bring the code back under the limit
  // of 999,999.
  const Written w = WriteFax(env, "TEF", noisy);
  EXPECT_EQ(w.result, kErrBadTagCombination);
}

// Rows ending exactly where the fill would reach a zero byte stop it there; blank lines
// keep the whole fill.
TEST(HeaderFax, SciRowsEndEarlierThanBlankLines) {
  testkit::FilterTestEnv env;
  // The minimum line length in bits; a row whose code is shorter is filled with zeros.
  env.Set("SCIMINBITS", "400");
  env.Set("SCIVOFF", "0.01");  // two blank lines at 200 dpi
  const Image image = HeaderFaxPicture(3);
  const Written w = WriteFax(env, "SCI", image);
  ASSERT_EQ(w.result, kOk);
  // A blank line holds at least 400 bits before its end of line; image rows far fewer.
  size_t longest = 0;
  size_t zeros = 0;
  size_t lines = 0;
  // Starts behind the three header bytes and the first end of line, 00 80. A run of zero bytes is
  // measured when a non-zero byte ends it.
  for (size_t i = 5; i < w.file.size(); ++i) {
    if (w.file[i] == 0) {
      ++zeros;
    } else {
      if (w.file[i] == 0x80 && zeros > 0) ++lines;
      longest = std::max(longest, zeros);
      zeros = 0;
    }
  }
  // The code of a white line takes 17 of the 400 bits, which leaves 383 zeros, or about 47 whole
  // bytes. The limit of 40 leaves room for the bytes shared with codes.
  EXPECT_GE(longest, 40u);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "SCI", FileInput(w.path), &read), kOk);
  ASSERT_EQ(read.image.height, 5);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // The two blank lines come first, so picture row y is row y + 2 of the page.
      ASSERT_EQ(read.image.At(x, y + 2), image.At(x, y)) << x << "," << y;
    }
  }
}

TEST(HeaderFax, AliasesOpenTheirFormats) {
  struct Case {
    const char* alias;
    uint8_t firstByte;
  };
  // 001 is RIC's as well as EZF's; RIC comes first.
  const Case cases[] = {{"F01", 0xAA}, {"F02", 0xAA}, {"001", 0x10}, {"301", 0xBB}};
  testkit::FilterTestEnv env;
  const Image image = HeaderFaxPicture(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    const Written w = WriteFax(env, c.alias, image);
    ASSERT_EQ(w.result, kOk);
    ASSERT_FALSE(w.file.empty());
    // The first byte tells which format the alias reached: AA is ADT's lead, 10 RIC's and BB
    // BRK's. Had 001 opened EZF, it would be 00.
    EXPECT_EQ(w.file[0], c.firstByte);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, c.alias, FileInput(w.path), &read), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
}

// The option changes no code: only the header records it, and the page reads back with
// black and white exchanged.
TEST(HeaderFax, RicohInversionIsRecordedAndHonouredOnRead) {
  struct Case {
    const char* value;
    uint8_t byte140;
  };
  // Only the exact value "ON" sets the byte; "on" leaves it 0, as if the option were absent.
  const Case cases[] = {{nullptr, 0}, {"ON", 1}, {"on", 0}};
  const Image image = HeaderFaxPicture(8);
  Bytes plainCode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    testkit::FilterTestEnv env;
    env.Set("KITRICINV", c.value);
    const Written w = WriteFax(env, "RIC", image);
    ASSERT_EQ(w.result, kOk);
    ASSERT_GT(w.file.size(), 256u);
    EXPECT_EQ(w.file[140], c.byte140);
    const Bytes code = testkit::Slice(w.file, 256, w.file.size());
    // The unset case runs first and supplies the code that the later cases must match, so it has
    // to stay at the head of the table.
    if (plainCode.empty()) plainCode = code;
    EXPECT_EQ(code, plainCode);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "RIC", FileInput(w.path), &read), kOk);
    ASSERT_EQ(read.image.height, image.height);
    const bool inverted = c.byte140 != 0;
    EXPECT_EQ(read.image.ColorAt(0, 0).red, inverted ? 255 : 0);  // row 0 is black
    EXPECT_EQ(read.image.ColorAt(1, 1).red, inverted ? 0 : 255);  // white on the page
    // Inversion changes the colours the bits stand for, not the bits, so the pixel values match in
    // all three cases while the colours above swap.
    EXPECT_EQ(read.image.pixels, image.pixels);                   // the same bits
  }
}

// Byte 129 picks the bit order: an MSB-first page (WPF's) behind a RIC header with 2.
TEST(HeaderFax, RicohByte129PicksTheBitOrder) {
  testkit::FilterTestEnv env;
  const Image image = HeaderFaxPicture(10);
  const Written wpf = WriteFax(env, "WPF", image);
  const Written ric = WriteFax(env, "RIC", image);
  ASSERT_EQ(wpf.result, kOk);
  ASSERT_EQ(ric.result, kOk);
  // RIC's 256 header bytes in front of everything after WPF's 54, which brings WPF's own end of
  // page along.
  Bytes file = testkit::Concat(testkit::Slice(ric.file, 0, 256),
                               testkit::Slice(wpf.file, 54, wpf.file.size()));
  // RIC's own pages are least significant bit first, so the header taken from one has to be
  // changed before it fits this code.
  file[129] = 2;
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "RIC", BytesInput(file), &read), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
}

}  // namespace
}  // namespace krpls::formats
