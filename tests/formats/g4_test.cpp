// The Group 4 formats: CALS (one image and tiled), AT&T Group 4, EDMICS and Kofax.
#include "formats/tiff_fax/cals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "formats/tiff_fax/ccitt.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::ByteFixture;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// A pattern that changes every row, with a black last column.
Image G4Picture(int32_t width, int32_t height) {
  // Black runs are 1 + y % 9 pixels wide, one in every four, so they go from 1 pixel in row 0 to 9
  // in row 8 and start again. The diagonal cuts across them, and the black last column makes a
  // width that is off by one show up.
  return testkit::BilevelImage(width, height, [width](int32_t x, int32_t y) {
    return ((x / (1 + y % 9)) + y) % 4 == 0 || x == y || x == width - 1;
  });
}

Image WhitePicture(int32_t width, int32_t height) {
  return testkit::BilevelImage(width, height, [](int32_t, int32_t) { return false; });
}

std::string Text(const Bytes& file, size_t at, size_t n) {
  // A range past the end gives an empty string, so a short file fails the comparison instead of
  // being read out of bounds.
  if (file.size() < at + n) return "";
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Bytes from..to of a file.
Bytes Slice(const Bytes& file, size_t from, size_t to) {
  // testkit::Slice wants a start and a count, this one a start and an end. An end before the start
  // gives an empty slice rather than a count that wraps round.
  return testkit::Slice(file, from, to > from ? to - from : 0);
}

// The T.6 code of a picture's rows as `width`-pixel lines, most significant bit first,
// with the end-of-facsimile block.
Bytes CodeG4(testkit::FilterTestEnv& env, const Image& image, int32_t x0, int32_t y0,
             int32_t width, int32_t height) {
  // The window that starts at (x0, y0) may reach past the picture's right and lower edges; what
  // lies outside is coded as white. Kofax padding and CALS tiles rely on this: a tile at x0 = 512
  // of a 1000-pixel picture gets 24 white columns.
  Bytes out;
  CcittCoder* coder = nullptr;
  EXPECT_EQ(CreateCcittCoder(&coder, env.resourceFile(),
                             CcittParams{static_cast<int16_t>(width), 0}),
            kOk);
  if (!coder) return out;
  coder->bitCount = 0;
  // The bytes reach out through the context pointer, so it must stay alive until EndCcittPage has
  // written the last one.
  const FaxByteWriter sink{[](void* ctx, uint8_t byte) {
                             static_cast<Bytes*>(ctx)->push_back(byte);
                             return kOk;
                           },
                           &out};
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    // A fresh zeroed row for each line leaves the pixels outside the picture and the unused bits
    // of the last byte white.
    std::vector<uint8_t> row(rowBytes, 0);
    for (int32_t x = 0; x < width; ++x) {
      const bool inside = x0 + x < image.width && y0 + y < image.height;
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (inside && image.At(x0 + x, y0 + y)) row[static_cast<size_t>(x) / 8] |= 0x80 >> (x % 8);
    }
    // A row is coded against the one above it, which the coder keeps from the call before, so the
    // rows must come in order from the top.
    EXPECT_EQ(EncodeCcittRow(&sink, coder, row, CcittScheme::kG4), kOk);
  }
  // This still needs the coder for the end-of-facsimile block, so it has to run before the coder
  // is destroyed.
  EXPECT_EQ(EndCcittPage(&sink, coder, CcittScheme::kG4), kOk);
  (void)DestroyCcittCoder(coder);
  return out;
}

// --- CALS header fixtures ---

// A CALS header of type 1 or 2, blank from 1408 on.
Bytes CalsHeader(const char* type, const char* pelcount, const char* density) {
  // What is not written stays blank, so an empty density gives a record with its label and spaces.
  Bytes header(2048, ' ');
  auto put = [&header](size_t at, const std::string& text) {
    std::memcpy(header.data() + at, text.data(), text.size());
  };
  put(0, "srcdocid: NONE");
  put(768, std::string("rtype: ") + type);
  put(1024, std::string("rpelcnt: ") + pelcount);
  put(1152, std::string("rdensty: ") + density);
  return header;
}

using testkit::Concat;

// --- CALS writer ---

TEST(CalsWriter, HeaderRecordsAndValues) {
  struct Case {
    const char* label;
    uint16_t pitchX;
    uint16_t pitchY;
    const char* density;
  };
  // A pitch is 254000 divided by the dpi: 254000 / 200 is 1270 and 254000 / 300 is about 847. The
  // header holds one density, so 300 and 200 dpi are written as their mean, 250.
  const Case cases[] = {
      {"200 dpi", 1270, 1270, "0200"},
      {"300 by 200 dpi averages", 847, 1270, "0250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    env.Set("CAL_NOTES", "scanned");
    // This record starts at 384 and its value at 391, which leaves room for 121 of the 200
    // characters. The check of srcgph at 512 shows that the surplus does not run into the next
    // record.
    env.Set("CAL_FIGID", std::string(200, 'F').c_str());
    const std::string path = env.Path("page.cal");
    testkit::WriteOptions options;
    options.pitchX = c.pitchX;
    options.pitchY = c.pitchY;
    ASSERT_EQ(testkit::RunWriter(env, "CAL", WhitePicture(1728, 2200), path, nullptr, options),
              kOk);
    const Bytes file = testkit::ReadFileBytes(path);
    ASSERT_GT(file.size(), 2048u);
    EXPECT_EQ(Text(file, 0, 14), "srcdocid: NONE");
    EXPECT_EQ(Text(file, 128, 14), "dstdocid: NONE");
    EXPECT_EQ(Text(file, 768, 8), "rtype: 1");
    EXPECT_EQ(Text(file, 1024, 22), "rpelcnt: 001728,002200");
    EXPECT_EQ(Text(file, 1152, 13), std::string("rdensty: ") + c.density);
    EXPECT_EQ(Text(file, 1280, 14), "notes: scanned");
    // A value longer than its record stops at the record's end.
    EXPECT_EQ(Text(file, 391, 121), std::string(121, 'F'));
    EXPECT_EQ(Text(file, 512, 12), "srcgph: NONE");
    EXPECT_EQ(Text(file, 896, 16), "rorient: 000,270");  // portrait, as readers parse it
    EXPECT_EQ(Text(file, 1408, 640), std::string(640, ' '));
  }
}

TEST(CalsWriter, WhiteRowsAreVerticalZeroThenTheEndOfBlock) {
  struct Case {
    int32_t rows;
    Bytes data;  // what follows the header
  };
  // A white row under a white reference line is a single 1 bit whatever its width, and the
  // end-of-facsimile block is 000000000001 twice. Eight rows give FF, then the block as 00 10 01.
  // Four rows give F, and the block goes on in the same byte: F0 01 00 1, with four zero bits to
  // fill up.
  const Case cases[] = {
      {8, {0xFF, 0x00, 0x10, 0x01, 0x00}},  // ends on a byte boundary: a whole zero byte
      {4, {0xF0, 0x01, 0x00, 0x10}},        // the block shifted by four bits, then fill
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    testkit::FilterTestEnv env;
    const std::string path = env.Path("white.cal");
    ASSERT_EQ(testkit::RunWriter(env, "CAL", WhitePicture(64, c.rows), path), kOk);
    EXPECT_EQ(Slice(testkit::ReadFileBytes(path), 2048, ~size_t{0}), c.data);
  }
}

TEST(Cals, RoundTripKeepsEveryPixel) {
  // A row of 1001 pixels takes 126 bytes, so a buffer of 1000 has room for seven rows and one of
  // 16 for none.
  const Image image = G4Picture(1001, 230);
  // Several bands carry the reference line between them; a buffer smaller than a row
  // still gets one row a band.
  for (const char* bufferSize : {"1000", "16"}) {
    SCOPED_TRACE(bufferSize);
    testkit::FilterTestEnv env;
    const std::string path = env.Path("page.cal");
    ASSERT_EQ(testkit::RunWriter(env, "CAL", image, path), kOk);
    // This is set after the page is written, so the small buffer applies to the reader alone.
    env.Set("BUFFERSIZE", bufferSize);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CAL", FileInput(path), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
    EXPECT_GT(result.bands, 1u);
    EXPECT_EQ(result.flags, kFaxReaderFlags);
    EXPECT_EQ(result.pitchX, 847);  // the kit's proposed 300 dpi
  }
}

// --- CALS reader ---

TEST(CalsReader, DataStartAndDensity) {
  testkit::FilterTestEnv env;
  // Enough code to fill the rest of a 2048-byte header read.
  const Image image = G4Picture(300, 100);
  const Bytes code = CodeG4(env, image, 0, 0, 300, 100);
  // A file shorter than 2048 bytes counts as a cut header. Behind a header of 1408 bytes the code
  // must therefore supply at least 640 more.
  ASSERT_GT(code.size(), 640u);
  const Bytes header = CalsHeader("1", "000300,000100", "0300");
  Bytes uniformTail = header;
  std::fill(uniformTail.begin() + 1408, uniformTail.end(), 'x');
  // The reader can tell this layout by the bytes from 1408 to 2047: here they are code and not one
  // repeated value, unlike the two tails above.
  const Bytes shortHeader(header.begin(), header.begin() + 1408);
  struct Case {
    const char* label;
    Bytes file;
    uint16_t pitch;
  };
  // A density of 0000 or a blank one falls back to 200 dpi, pitch 1270. The last case also has
  // blanks instead of leading zeros in its pixel counts, which must still parse.
  const Case cases[] = {
      {"blank tail: data at 2048", Concat(header, code), 847},
      {"tail of one byte: data at 2048", Concat(uniformTail, code), 847},
      {"data at 1408", Concat(shortHeader, code), 847},
      {"density 0000", Concat(CalsHeader("1", "000300,000100", "0000"), code), 1270},
      {"density blank", Concat(CalsHeader("1", "   300,   100", ""), code), 1270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CAL", BytesInput(c.file, "in.cal"), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
    EXPECT_EQ(result.pitchX, c.pitch);
    EXPECT_EQ(result.pitchY, c.pitch);
  }
}

TEST(CalsReader, EndOfDataAfterTheLastLineIsFine) {
  testkit::FilterTestEnv env;
  const Image image = G4Picture(120, 40);
  const Bytes code = CodeG4(env, image, 0, 0, 120, 40);
  const Bytes header = CalsHeader("1", "000120,000040", "0200");
  ReadResult result;
  // Without the end-of-facsimile block.
  const Bytes cut = Concat(header, Slice(code, 0, code.size() - 3));
  // The 40 rows are complete before the cut, so the reader has the lines that the header promises
  // and does not miss the block.
  ASSERT_EQ(testkit::RunReader(env, "CAL", BytesInput(cut, "cut.cal"), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
  // The data ending in an earlier band is the end of the file.
  env.Set("BUFFERSIZE", "32");
  // A row is 15 bytes, so a buffer of 32 has room for two and the page is read in many bands. A
  // third of the code runs out well before row 40, and a later band finds no data.
  const Bytes early = Concat(header, Slice(code, 0, code.size() / 3));
  EXPECT_EQ(testkit::RunReader(env, "CAL", BytesInput(early, "early.cal"), &result),
            kErrEndOfFile);
}

TEST(CalsReader, DamagedHeadersGiveTheirCodes) {
  struct Case {
    const char* label;
    Bytes file;
    Result expected;
  };
  Bytes notCals = CalsHeader("1", "100,20", "200");
  notCals[0] = 'x';
  // 65536 is the first height that needs more than 16 bits. A width of 40000 would fit an unsigned
  // 16-bit field but not the signed width in CcittParams, which ends at 32767.
  const Case cases[] = {
      {"cut header", Slice(CalsHeader("1", "100,20", "200"), 0, 2000), kErrUnexpectedEnd},
      {"no srcdocid", notCals, kErrSourceFlavor},
      {"width 0", CalsHeader("1", "000000,000020", "200"), kErrSourceCorrupt},
      {"height 0", CalsHeader("1", "000100,000000", "200"), kErrSourceCorrupt},
      {"negative width", CalsHeader("1", "-00100,000020", "200"), kErrSourceCorrupt},
      {"height past 65535", CalsHeader("1", "000100,065536", "200"), kErrSourceCorrupt},
      {"width past the coder", CalsHeader("1", "040000,000020", "200"), kErrSourceCorrupt},
      {"huge width", CalsHeader("1", "99999999999999999999", "200"), kErrSourceCorrupt},
      {"raster type 3", CalsHeader("3", "000100,000020", "200"), kErrSourceCorrupt},
  };
  testkit::FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    EXPECT_EQ(testkit::RunReader(env, "CAL", BytesInput(c.file, "bad.cal"), &result), c.expected);
  }
}

// --- Tiled CALS ---

// BER element: tag, definite length (long form for 128 and more), contents.
Bytes Ber(uint8_t tag, const Bytes& contents) {
  Bytes out{tag};
  const size_t n = contents.size();
  // The two forms meet here: a length of 127 is the one byte 7F, while 128 becomes 84 00 00 00 80.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x84);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// The defaults give a readable file, even with an empty type list, so a case sets just the part it
// wants to be different.
struct TiledFile {
  Bytes types;  // contents of the tile-type list
  bool typeList = true;
  uint8_t tileTag = 0x04;
  Bytes extraTopLevel = {};  // an element in front of the document
};

Bytes TiledCals(testkit::FilterTestEnv& env, const Image& image, const TiledFile& spec) {
  Bytes tiles;
  // The tile counts round up: 1000 by 700 makes 2 by 2 tiles. Tiles at the edges are still coded
  // at the full 512 by 512.
  for (int32_t ty = 0; ty < (image.height + 511) / 512; ++ty) {
    for (int32_t tx = 0; tx < (image.width + 511) / 512; ++tx) {
      tiles = Concat(tiles, Ber(spec.tileTag, CodeG4(env, image, tx * 512, ty * 512, 512, 512)));
    }
  }
  // Without the list, A2 holds another element with one byte of content, so the reader fails for
  // want of A9 and not because A2 is empty.
  const Bytes context = spec.typeList ? Ber(0xA2, Ber(0xA9, spec.types)) : Ber(0xA2, {0x05, 0x01, 0x00});
  // The reader has to step over the A0 element to get to the tile types.
  const Bytes set = Ber(0x31, Concat(Ber(0xA0, {0x01}), context));
  const Bytes document = Ber(0xA3, Concat(set, Ber(0x30, tiles)));
  char pelcount[16];
  // Two numbers of six digits, the comma and the terminating zero take 14 of the 16 bytes.
  std::snprintf(pelcount, sizeof pelcount, "%06d,%06d", image.width, image.height);
  Bytes file = CalsHeader("2", pelcount, "300");
  file = Concat(file, spec.extraTopLevel);
  return Concat(file, document);
}

Bytes TileTypes(std::initializer_list<uint8_t> types) {
  Bytes out;
  for (uint8_t t : types) out = Concat(out, {0x02, 0x01, t});
  return out;
}

TEST(TiledCals, TilesFillTheStore) {
  testkit::FilterTestEnv env;
  // 2 x 2 tiles: the right ones deliver 61 bytes a row, the bottom ones lines past 699
  // that are not stored.
  const Image image = G4Picture(1000, 700);
  struct Case {
    const char* label;
    TiledFile spec;
    const char* bufferSize;
  };
  // The picture has four tiles, but the list may be longer or shorter. Types from the fifth on are
  // 7 and must not be checked against a tile; a list with one type leaves three tiles to the
  // default.
  const Case cases[] = {
      {"four types", {TileTypes({2, 2, 2, 2})}, nullptr},
      {"types past the tile count are dropped", {TileTypes({2, 2, 2, 2, 7, 7, 7, 7, 7})}, nullptr},
      {"tiles without a type are coded", {TileTypes({2})}, nullptr},
      {"other elements are skipped", {TileTypes({2}), true, 0x04, Ber(0xA0, {1, 2, 3})}, nullptr},
      {"a buffer smaller than a line", {TileTypes({})}, "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share env, so each sets the buffer size again and does not inherit the one before.
    env.Set("BUFFERSIZE", c.bufferSize);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CAL", BytesInput(TiledCals(env, image, c.spec), "t.cal"),
                                 &result),
              kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
    EXPECT_EQ(result.pitchX, 847);
  }
}

TEST(TiledCals, DamagedDirectoriesGiveTheirCodes) {
  testkit::FilterTestEnv env;
  // 600 by 100 makes one row of two tiles, so the 1 in the list {2, 1} belongs to a tile that
  // exists.
  const Image image = G4Picture(600, 100);
  struct Case {
    const char* label;
    TiledFile spec;
    Result expected;
  };
  // A0 85 announces five length bytes where the reader takes four at most. 02 02 00 02 is the
  // number 2 spread over two bytes, and 02 05 02 claims five bytes of content with one left.
  const Case cases[] = {
      {"a tile not of type 2", {TileTypes({2, 1})}, kErrSourceCorrupt},
      {"no tile-type list", {{}, false}, kErrSourceCorrupt},
      {"tile element not an octet string", {TileTypes({2, 2}), true, 0x05}, kErrSourceCorrupt},
      {"skipped element of length 0", {{}, true, 0x04, {0xA0, 0x00}}, kErrSourceCorrupt},
      {"length of more than 4 bytes", {{}, true, 0x04, {0xA0, 0x85, 0, 0, 0, 0, 1}},
       kErrSourceCorrupt},
      {"a type of 2 bytes", {{0x02, 0x02, 0x00, 0x02}}, kErrSourceCorrupt},
      {"an element longer than its parent", {{0x02, 0x05, 0x02}}, kErrSourceCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    EXPECT_EQ(testkit::RunReader(env, "CAL", BytesInput(TiledCals(env, image, c.spec), "t.cal"),
                                 &result),
              c.expected);
  }
  // A directory cut short.
  const Bytes whole = TiledCals(env, image, {TileTypes({2, 2})});
  ReadResult result;
  // 2060 keeps 12 bytes behind the header: six for the tag and length of A3, two for those of the
  // set, three for the A0 element, and the tag A2 without its length.
  EXPECT_EQ(testkit::RunReader(env, "CAL", BytesInput(Slice(whole, 0, 2060), "t.cal"), &result),
            kErrUnexpectedEnd);
}

// --- AT&T Group 4 ---

uint32_t U32Le(const Bytes& file, size_t at) {
  if (file.size() < at + 4) return 0;
  return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
         uint32_t{file[at + 3]} << 24;
}
uint16_t U16Le(const Bytes& file, size_t at) {
  return file.size() < at + 2 ? 0 : static_cast<uint16_t>(file[at] | file[at + 1] << 8);
}

uint8_t Reverse(uint8_t b) {
  uint8_t out = 0;
  // Bit i moves to 7 - i: 0x2C, 00101100, becomes 0x34, 00110100.
  for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out | ((b >> i) & 1) << (7 - i));
  return out;
}

Bytes ReverseAll(Bytes bytes) {
  for (uint8_t& b : bytes) b = Reverse(b);
  return bytes;
}

TEST(AttG4, WriterHeaderAndRoundTrip) {
  testkit::FilterTestEnv env;
  const Image image = G4Picture(1727, 90);
  const std::string path = env.Path("page.att");
  ASSERT_EQ(testkit::RunWriter(env, "ATT", image, path), kOk);
  const Bytes file = testkit::ReadFileBytes(path);
  ASSERT_GT(file.size(), 26u);
  EXPECT_EQ(U16Le(file, 0), 1);
  EXPECT_EQ(U16Le(file, 2), 215);  // 1727 / 8, rounded down
  EXPECT_EQ(U16Le(file, 4), 90);
  EXPECT_EQ(U32Le(file, 6), file.size() - 26);
  // The 215 bytes a row above would give 1720 pixels, so the exact width needs this field of its
  // own.
  EXPECT_EQ(U16Le(file, 10), 1727);
  EXPECT_EQ(U32Le(file, 12), 0u);
  // The data are the T.6 code least significant bit first, the last byte too.
  EXPECT_EQ(Slice(file, 26, file.size()), ReverseAll(CodeG4(env, image, 0, 0, 1727, 90)));
  ReadResult result;
  // The page is written under the tag ATT and read under CG4, so both must lead to the same
  // format.
  ASSERT_EQ(testkit::RunReader(env, "CG4", FileInput(path), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
  // The kit proposes 300 dpi to the writer, yet the page comes back at 200: the resolution does
  // not travel in this file.
  EXPECT_EQ(result.pitchX, 1270);
  EXPECT_EQ(result.pitchY, 1270);
}

Bytes AttFile(uint16_t width, uint16_t height, uint32_t offset, const Bytes& data) {
  ByteFixture f;
  // The data length is left 0 here and the good cases still read, so the reader must not depend on
  // it.
  f.U16Le(1).U16Le(static_cast<uint16_t>(width / 8)).U16Le(height).U32Le(0).U16Le(width);
  f.U32Le(offset).Fill(0, 10);
  // With an offset of 1024 this puts 998 filler bytes between header and data. They are not zero,
  // so a reader that began at 26 would decode a wrong picture.
  if (offset > 26) f.Fill(0x5A, offset - 26);
  return Concat(f.bytes(), data);
}

TEST(AttG4, ReaderOffsetsAndDamage) {
  testkit::FilterTestEnv env;
  const Image image = G4Picture(200, 30);
  const Bytes data = ReverseAll(CodeG4(env, image, 0, 0, 200, 30));
  struct Case {
    const char* label;
    Bytes file;
    Result expected;
  };
  const Case cases[] = {
      {"offset 0 means 26", AttFile(200, 30, 0, data), kOk},
      {"offset 1024", AttFile(200, 30, 1024, data), kOk},
      {"cut header", Slice(AttFile(200, 30, 0, data), 0, 20), kErrUnexpectedEnd},
      {"width 0", AttFile(0, 30, 0, data), kErrSourceCorrupt},
      {"height 0", AttFile(200, 0, 0, data), kErrSourceCorrupt},
      {"width past the coder", AttFile(40000, 30, 0, data), kErrSourceCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "ATT", BytesInput(c.file, "in.att"), &result), c.expected);
    if (c.expected == kOk) {
      EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
    }
  }
}

// --- Kofax ---

TEST(Kofax, LinesCoverWholeBytes) {
  testkit::FilterTestEnv env;
  // 1725 is no multiple of 8: a row takes 216 bytes, and the page comes back 1728 pixels wide.
  const Image image = G4Picture(1725, 40);
  const std::string path = env.Path("page.kfx");
  ASSERT_EQ(testkit::RunWriter(env, "KFX", image, path), kOk);
  const Bytes file = testkit::ReadFileBytes(path);
  ASSERT_GT(file.size(), 512u);
  EXPECT_EQ(Slice(file, 0, 4), (Bytes{0x2E, 0x4B, 0x46, 0x68}));
  EXPECT_EQ(U16Le(file, 4), 128);
  EXPECT_EQ(U16Le(file, 6), 1);
  EXPECT_EQ(U16Le(file, 12), 216);
  EXPECT_EQ(U16Le(file, 14), 40);
  EXPECT_EQ(U16Le(file, 16), 3);
  EXPECT_EQ(file[18], 0);
  EXPECT_EQ(file[19], 1);  // index 0 white, as the rows are coded
  EXPECT_EQ(U32Le(file, 88), 512u);
  // The length at 92 counts from byte 128, not from the start of the data: 1000 bytes of code
  // would make a file of 1512 bytes and a length of 1384.
  EXPECT_EQ(U32Le(file, 92), file.size() - 128);
  // The expected code is made for lines of 1728 pixels with three white columns at the end; lines
  // of 1725 would give different code.
  EXPECT_EQ(Slice(file, 512, file.size()), ReverseAll(CodeG4(env, image, 0, 0, 1728, 40)));
  ReadResult result;
  ASSERT_EQ(testkit::RunReader(env, "KFX", FileInput(path), &result), kOk);
  ASSERT_EQ(result.image.width, 1728);
  Image wide = testkit::MakeImage(1728, 40, 1);
  wide.palette = image.palette;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 1725; ++x) wide.Set(x, y, image.At(x, y));
  }
  EXPECT_TRUE(testkit::SamePixels(wide, result.image, testkit::Compare::kColors));
  EXPECT_EQ(result.paletteFlags, 0xC0);
}

TEST(Kofax, ReaderFieldsDecide) {
  testkit::FilterTestEnv env;
  const Image image = G4Picture(64, 16);
  const std::string path = env.Path("page.kfx");
  ASSERT_EQ(testkit::RunWriter(env, "KFX", image, path), kOk);
  const Bytes written = testkit::ReadFileBytes(path);
  ASSERT_GT(written.size(), 512u);
  // Each call starts from the file as written, so the patches of one case do not carry over to the
  // next. A pair replaces one byte, which for the two-byte fields is the low or the high half.
  auto patched = [&written](std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    Bytes file = written;
    for (const auto& [at, value] : bytes) file[at] = value;
    return file;
  };
  // The same bits under a palette that begins with black: every pixel shows inverted.
  Image inverted = image;
  // The stored bits stay the same under this palette, which is why the comparison below goes by
  // colours and not by values.
  inverted.palette = {{0, 0, 0}, {255, 255, 255}};
  struct Case {
    const char* label;
    Bytes file;
    Result expected;
    uint16_t pitchX;
    uint16_t pitchY;
    const Image* shown;
  };
  // The byte at 6 decides whether the resolutions at 20 and 22 count. Left at 1, the page is 300
  // dpi; at 0 the fields give 200 by 100 dpi, so pitches of 1270 and 2540, and a zero in them
  // falls back to 300 dpi.
  const Case cases[] = {
      {"300 dpi whatever the fields say", patched({{20, 200}, {22, 100}}), kOk, 847, 847, &image},
      {"the resolution fields", patched({{6, 0}, {20, 200}, {22, 100}}), kOk, 1270, 2540, &image},
      {"resolution 0 is 300 dpi", patched({{6, 0}}), kOk, 847, 847, &image},
      {"selector 0: index 0 black", patched({{19, 0}}), kOk, 847, 847, &inverted},
      {"coding other than 3", patched({{16, 4}}), kErrSourceCorrupt, 0, 0, nullptr},
      {"no bytes per row", patched({{12, 0}, {13, 0}}), kErrSourceCorrupt, 0, 0, nullptr},
      {"height 0", patched({{14, 0}, {15, 0}}), kErrSourceCorrupt, 0, 0, nullptr},
      {"cut header", Slice(written, 0, 100), kErrUnexpectedEnd, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "KFX", BytesInput(c.file, "in.kfx"), &result), c.expected);
    // Failing cases have a null shown, so the comparisons below must not be reached for them.
    if (c.expected != kOk) continue;
    EXPECT_EQ(result.pitchX, c.pitchX);
    EXPECT_EQ(result.pitchY, c.pitchY);
    EXPECT_TRUE(testkit::SamePixels(*c.shown, result.image, testkit::Compare::kColors));
  }
}

// --- EDMICS ---

Bytes EdmicsFile(uint32_t width, uint32_t height, uint16_t dpi, const Bytes& data) {
  ByteFixture f;
  // The fields are big-endian and end at byte 36; zeros fill the header up to 512. The data go in
  // as CodeG4 makes them, without the bit reversal that AT&T and Kofax need.
  f.Fill(0, 24).U32Be(width).U32Be(height).U16Be(0).U16Be(dpi).Fill(0, 512 - 36);
  return Concat(f.bytes(), data);
}

TEST(Edmics, ReaderFieldsAndDamage) {
  testkit::FilterTestEnv env;
  const Image page = WhitePicture(2550, 3300);
  const Bytes pageCode = CodeG4(env, page, 0, 0, 2550, 3300);
  const Bytes large = EdmicsFile(2550, 3300, 300, pageCode);
  // These three checks concern the fixture itself: 2550 is 0x09F6, 3300 is 0x0CE4 and 300 is
  // 0x012C, highest byte first.
  EXPECT_EQ(Slice(large, 24, 28), (Bytes{0x00, 0x00, 0x09, 0xF6}));
  EXPECT_EQ(Slice(large, 28, 32), (Bytes{0x00, 0x00, 0x0C, 0xE4}));
  EXPECT_EQ(Slice(large, 34, 36), (Bytes{0x01, 0x2C}));
  const Image image = G4Picture(333, 50);
  const Bytes code = CodeG4(env, image, 0, 0, 333, 50);
  struct Case {
    const char* label;
    Bytes file;
    Result expected;
    const Image* shown;
    uint16_t pitch;
  };
  // A resolution of 0 means 300 dpi here, while a CALS density of 0000 means 200. The width
  // 0xFFFFFFFF would be -1 as a signed 32-bit number, so it has to be refused before it is used as
  // one.
  const Case cases[] = {
      {"2550 x 3300 at 300 dpi", large, kOk, &page, 847},
      {"200 dpi", EdmicsFile(333, 50, 200, code), kOk, &image, 1270},
      {"resolution 0", EdmicsFile(333, 50, 0, code), kOk, &image, 847},
      {"width 0", EdmicsFile(0, 50, 200, code), kErrSourceCorrupt, nullptr, 0},
      {"height past 65535", EdmicsFile(333, 65536, 200, code), kErrSourceCorrupt, nullptr, 0},
      {"width beyond 32 bits' worth", EdmicsFile(0xFFFFFFFF, 50, 200, code), kErrSourceCorrupt,
       nullptr, 0},
      {"cut header", Slice(EdmicsFile(333, 50, 200, code), 0, 30), kErrUnexpectedEnd, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "ED5", BytesInput(c.file, "in.ed5"), &result), c.expected);
    if (c.expected != kOk) continue;
    EXPECT_TRUE(testkit::SamePixels(*c.shown, result.image, testkit::Compare::kValues));
    EXPECT_EQ(result.pitchX, c.pitch);
    EXPECT_EQ(result.pitchY, c.pitch);
  }
}

// --- Through PCX and back ---

TEST(G4Formats, PcxPageSurvivesTheRoundTrip) {
  testkit::FilterTestEnv env;
  // 1728 pixels are 216 whole bytes, so Kofax adds no columns and can return the page at its own
  // width.
  const Image page = G4Picture(1728, 2200);
  const std::string original = env.Path("page.pcx");
  ASSERT_EQ(testkit::RunWriter(env, "PCX", page, original), kOk);
  ReadResult pcx;
  ASSERT_EQ(testkit::RunReader(env, "PCX", FileInput(original), &pcx), kOk);
  for (const char* tag : {"CAL", "KFX"}) {
    SCOPED_TRACE(tag);
    const std::string middle = env.Path(std::string("page.") + tag);
    ASSERT_EQ(testkit::RunWriter(env, tag, pcx.image, middle), kOk);
    ReadResult back;
    ASSERT_EQ(testkit::RunReader(env, tag, FileInput(middle), &back), kOk);
    const std::string again = env.Path(std::string("again_") + tag + ".pcx");
    ASSERT_EQ(testkit::RunWriter(env, "PCX", back.image, again), kOk);
    // Comparing the files byte for byte covers the PCX header and palette as well as the pixels,
    // so a change of colour order on the way would show even if the page looked the same.
    EXPECT_EQ(testkit::ReadFileBytes(again), testkit::ReadFileBytes(original));
  }
}

}  // namespace
}  // namespace krpls::formats
