// GEM bit image: records, planes, replications across bands, pitches, damaged files and
// the writer's codes.
#include "formats/bitmap/gem_img.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::ByteFixture;
using testkit::Bytes;
using testkit::Image;
using testkit::ReadResult;

// The header is eight big-endian words, 16 bytes, and its second word, 8, gives that length in
// words. The micrometre value is written twice, for x and for y, so a reader must report equal
// pitches.
ByteFixture ImgHeader(uint16_t planes, uint16_t width, uint16_t height, uint16_t micrometres = 85,
                      uint16_t patternLength = 2) {
  ByteFixture f;
  f.U16Be(1).U16Be(8).U16Be(planes).U16Be(patternLength).U16Be(micrometres).U16Be(micrometres);
  f.U16Be(width).U16Be(height);
  return f;
}

// A fresh environment for each call keeps a BUFFERSIZE set for one read from reaching the next.
Result Read(const Bytes& bytes, ReadResult* out, const char* bufferSize = nullptr) {
  testkit::FilterTestEnv env;
  if (bufferSize) env.Set("BUFFERSIZE", bufferSize);
  return testkit::RunReader(env, imgReaderDriver, testkit::BytesInput(bytes), out);
}

TEST(ImgReader, RecordsFillAPlaneRow) {
  struct Case {
    const char* name;
    Bytes records;   // one 1-plane row of 4 bytes (32 pixels)
    Bytes expected;  // its bytes, bit 1 black
  };
  // In a solid run the top bit is the colour and the low seven bits are the byte count: 0x82 gives
  // two 0xFF bytes, 0x02 two zero bytes. 0x80 starts a counted string of literal bytes, 0x00 a
  // counted repeat of a two-byte pattern. A pattern count of zero writes nothing but still takes
  // its two pattern bytes, so the 0x84 behind them is read as a record.
  const std::vector<Case> cases = {
      {"solid runs", {0x82, 0x02}, {0xFF, 0xFF, 0x00, 0x00}},
      {"bit string", {0x80, 4, 1, 2, 3, 4}, {1, 2, 3, 4}},
      {"pattern run", {0x00, 2, 0xA5, 0x5A}, {0xA5, 0x5A, 0xA5, 0x5A}},
      {"empty pattern record", {0x00, 0x00, 0x12, 0x34, 0x84}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"mixed", {0x81, 0x00, 1, 0x33, 0x44, 0x80, 1, 8}, {0xFF, 0x33, 0x44, 8}},
  };
  for (const Case& c : cases) {
    ByteFixture f = ImgHeader(1, 32, 1);
    f.Append(c.records);
    ReadResult out;
    ASSERT_EQ(Read(f.bytes(), &out), kOk) << c.name;
    for (int32_t x = 0; x < 32; ++x) {
      // The leftmost pixel is the top bit of its byte: pixel 0 tests bit 7 of byte 0, pixel 9
      // tests bit 6 of byte 1.
      const bool black = (c.expected[x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(out.image.At(x, 0), black ? 1u : 0u) << c.name << " x " << x;
    }
    EXPECT_EQ(out.image.palette[1], (engine::Rgb{0, 0, 0})) << c.name;
    EXPECT_EQ(out.blackIndex, 1) << c.name;
  }
}

TEST(ImgReader, PlanesGiveThePixelBitsAndThePalette) {
  for (uint16_t planes = 1; planes <= 4; ++planes) {
    // 8 pixels; plane p holds bit p of the pixel value x.
    ByteFixture f = ImgHeader(planes, 8, 1);
    for (uint16_t p = 0; p < planes; ++p) {
      uint8_t bits = 0;
      // For pixel values 0 to 7, plane 0 becomes 0x55, plane 1 0x33, plane 2 0x0F and plane 3
      // zero. The planes of a line follow one another, lowest bit first.
      for (int x = 0; x < 8; ++x) bits |= static_cast<uint8_t>(((x >> p) & 1) << (7 - x));
      f.U8(0x80).U8(1).U8(bits);
    }
    ReadResult out;
    ASSERT_EQ(Read(f.bytes(), &out), kOk) << planes;
    EXPECT_EQ(out.image.bitsPerPixel, planes);
    EXPECT_EQ(out.image.palette.size(), size_t{1} << planes);
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(out.image.At(x, 0), x % (1u << planes)) << planes;
    EXPECT_EQ(out.whiteIndex, 0);
    EXPECT_EQ(out.blackIndex, (1u << planes) - 1);
    if (planes > 1) {
      EXPECT_EQ(out.image.palette[1], (engine::Rgb{0xFF, 0, 0}));
    }
  }
}

TEST(ImgReader, ReplicationCarriesAcrossBands) {
  // 16 pixels (2 bytes a row, band rows of 2 bytes), 5 rows: one line 4 times, then one.
  ByteFixture f = ImgHeader(1, 16, 5);
  f.U8(0).U8(0).U8(0xFF).U8(4).U8(0x80).U8(2).U8(0xF0).U8(0x0F);
  f.U8(0x82);
  ReadResult out;
  // A buffer of 4 bytes holds two rows, so the five rows arrive in bands of 2, 2 and 1. The
  // replicated line starts in the first band and has to go on into the second.
  ASSERT_EQ(Read(f.bytes(), &out, "4"), kOk);
  EXPECT_EQ(out.bands, 3u);
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(out.image.At(0, y), 1u) << y;
    EXPECT_EQ(out.image.At(4, y), 0u) << y;
    EXPECT_EQ(out.image.At(15, y), 1u) << y;
  }
  // Pixel 4 is white in the replicated line. Black here shows that the count ran out after four
  // rows and that the fifth came from the next record.
  EXPECT_EQ(out.image.At(4, 4), 1u);
}

TEST(ImgReader, PitchFromMicrometres) {
  struct Case {
    uint16_t micrometres;
    uint16_t pitch;
  };
  // The pitch is ten times the micrometres, so 85 gives 850. Zero falls back to 847, and 7000
  // would give 70000, which is held at the 16-bit limit of 65535.
  for (const Case& c : {Case{85, 850}, Case{0, 847}, Case{7000, 65535}, Case{1, 10}}) {
    ByteFixture f = ImgHeader(1, 8, 1, c.micrometres);
    f.U8(0x81);
    ReadResult out;
    ASSERT_EQ(Read(f.bytes(), &out), kOk) << c.micrometres;
    EXPECT_EQ(out.pitchX, c.pitch) << c.micrometres;
    EXPECT_EQ(out.pitchY, c.pitch) << c.micrometres;
  }
}

TEST(ImgReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  auto with = [](ByteFixture f, const Bytes& data) { return f.Append(data).bytes(); };
  // A record has to end inside its plane row: 0x82 asks for two bytes where 8 pixels have one, and
  // two pattern repeats need four bytes where 24 pixels have three. A replication is refused after
  // part of a row, and also between the planes of one line. Data that merely stops too early gives
  // kErrUnexpectedEnd.
  const std::vector<Case> cases = {
      {"short header", {0, 1, 0, 8, 0, 1}, kErrSourceFlavor},
      {"0 planes", with(ImgHeader(0, 8, 1), {0x81}), kErrSourceFlavor},
      {"5 planes", with(ImgHeader(5, 8, 1), {0x81}), kErrSourceFlavor},
      {"width 0", with(ImgHeader(1, 0, 1), {0x81}), kErrSourceCorrupt},
      {"height 0", with(ImgHeader(1, 8, 0), {0x81}), kErrSourceCorrupt},
      {"solid run overruns", with(ImgHeader(1, 8, 1), {0x82}), kErrSourceFlavor},
      {"bit string overruns", with(ImgHeader(1, 8, 1), {0x80, 2, 1, 2}), kErrSourceFlavor},
      {"pattern overruns", with(ImgHeader(1, 24, 1), {0x00, 2, 1, 2}), kErrSourceFlavor},
      {"long pattern", with(ImgHeader(1, 8, 1, 85, 60000), {0x00, 1, 1}), kErrSourceFlavor},
      {"replication inside a line", with(ImgHeader(1, 16, 1), {0x81, 0, 0, 0xFF, 2}),
       kErrSourceFlavor},
      {"replication in plane 1", with(ImgHeader(2, 8, 1), {0x81, 0, 0, 0xFF, 2}), kErrSourceFlavor},
      {"no data", ImgHeader(1, 8, 1).bytes(), kErrUnexpectedEnd},
      {"bit string cut", with(ImgHeader(1, 16, 1), {0x80, 2, 1}), kErrUnexpectedEnd},
      {"second line missing", with(ImgHeader(1, 8, 2), {0x81}), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(imgReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

TEST(ImgWriter, EncodeImgRowBytes) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes expected;
  };
  // A run count has seven bits, so 200 zeros split into 127 and 73. A pattern needs two whole
  // repeats: 5 6 5 has one and a half and stays a string. A lone byte pulls the next one into its
  // string, so 5 0 0 0 becomes the string 5 0 and a run of two zeros.
  const std::vector<Case> cases = {
      {"200 zeros", Bytes(200, 0), {0x7F, 0x49}},
      {"ones", Bytes(3, 0xFF), {0x83}},
      {"pattern", {1, 2, 1, 2, 1, 2, 7}, {0x00, 3, 1, 2, 0x80, 1, 7}},
      {"X Y X at the end", {0, 5, 6, 5}, {0x01, 0x80, 3, 5, 6, 5}},
      {"a single byte takes the next", {5, 0, 0, 0}, {0x80, 2, 5, 0, 0x02}},
      {"string up to a pattern", {9, 8, 1, 2, 1, 2}, {0x80, 2, 9, 8, 0x00, 2, 1, 2}},
      {"a pattern right after one byte is taken into the string",
       {9, 1, 2, 1, 2},
       {0x80, 5, 9, 1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    // The encoder writes through a bare pointer and returns its byte count, so the buffer is made
    // larger than the row first and cut to that count afterwards.
    Bytes out(2 * c.row.size() + 4);
    out.resize(EncodeImgRow(c.row, out.data()));
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(ImgWriter, RoundTripsAndHeader) {
  for (const uint8_t depth : {uint8_t{1}, uint8_t{4}}) {
    testkit::FilterTestEnv env;
    // 301 pixels end 5 bits into the 38th byte of a plane row, so the padding of a partly used
    // byte is covered too.
    Image image = testkit::MakeImage(301, 5, depth);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 301; ++x) {
        image.Set(x, y, static_cast<uint32_t>(x < 150 ? y % 2 : (x * 3 + y) % (1 << depth)));
      }
    }
    if (depth == 4) {
      // The fixed sixteen colours, so that the indices pass unchanged.
      testkit::ReadResult probe;
      ByteFixture f = ImgHeader(4, 8, 1);
      // One zero byte for each of the four planes completes the 8-pixel line, which is enough to
      // get the reader's palette.
      f.U8(0x01).U8(0x01).U8(0x01).U8(0x01);
      ASSERT_EQ(Read(f.bytes(), &probe), kOk);
      image.palette = probe.image.palette;
    }
    const Bytes file = testkit::WriteToBytes(env, "IMG", image);
    EXPECT_EQ(testkit::Slice(file, 0, 16),
              (Bytes{0, 1, 0, 8, 0, depth, 0, 2, 0, 85, 0, 85, 0x01, 0x2D, 0, 5}));
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, imgReaderDriver, testkit::BytesInput(file), &out), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, out.image)) << int{depth};
    EXPECT_EQ(out.pitchX, 850);
  }
}

}  // namespace
}  // namespace krpls::formats
