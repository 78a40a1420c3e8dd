// Wicat GED reader and writer: byte order, directory records, row codes, screen modes.
#include "formats/bitmap/ged.h"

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
using testkit::Slice;

// A file in either byte order: 512 unused bytes, the header, records from 576 on.
class GedFile {
 public:
  // 512 zeros, the type, the word 64 and 60 more zeros bring the first record to offset 576.
  GedFile(bool bigEndian, uint16_t type) : big_(bigEndian) {
    f_.Fill(0, 512);
    W(type).W(64).bytes().Fill(0, 60);
  }
  // Every 16-bit value of the file goes through here, so one flag decides the byte order
  // throughout.
  GedFile& W(uint16_t v) {
    big_ ? f_.U16Be(v) : f_.U16Le(v);
    return *this;
  }
  // A record: type byte, count, 4 or 12 zeros, the words.
  GedFile& Record(uint8_t type, std::vector<uint16_t> words, int count = -1) {
    // A negative count means the true number of words. Passing another count makes the record
    // state something its data does not hold.
    f_.U8(type).U8(static_cast<uint8_t>(count < 0 ? words.size() : size_t(count)));
    // Types below 0x80 have a 6-byte record header and the others one of 14 bytes. The type
    // decides this, not the byte order, so a test has to pair the two itself.
    f_.Fill(0, type < 0x80 ? 4 : 12);
    for (uint16_t w : words) W(w);
    return *this;
  }
  GedFile& Palette(uint8_t type, uint16_t index, uint16_t r, uint16_t g, uint16_t b) {
    // Six words, with the index third. It therefore stands 10 bytes into a short record and 18
    // into a long one.
    return Record(type, {0, 0, index, r, g, b});
  }
  // The image record; after 'Z' a 32-bit length, after '[' 16 bits.
  GedFile& Image(uint8_t marker, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2,
                 const Bytes& data) {
    // The image record has no padding after its two leading bytes. Its corners follow at once, so
    // the data begins at offset 14 after 'Z' and at 12 after '['.
    f_.U8(marker).U8(0);
    W(x1).W(y1).W(x2).W(y2);
    if (marker == 'Z') {
      big_ ? f_.U32Be(uint32_t(data.size())) : f_.U32Le(uint32_t(data.size()));
    } else {
      W(static_cast<uint16_t>(data.size()));
    }
    f_.Append(data);
    return *this;
  }
  // Returns a reference into this object. The damage table uses it on temporaries, which works
  // because the bytes are copied into the case before the temporary ends.
  ByteFixture& bytes() { return f_; }

 private:
  ByteFixture f_;
  bool big_;
};

// The top two bits of a code byte pick the kind and the low six hold the count: 0x00 a literal,
// 0x40 zeros, 0x80 bytes of 0xFF, 0xC0 a run of the byte that follows. 100 zeros are thus 0x40 +
// 63 and 0x40 + 37.
TEST(GedRowCode, Pieces) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes expected;
  };
  Bytes literal70(70);
  for (size_t i = 0; i < literal70.size(); ++i) literal70[i] = static_cast<uint8_t>(i);
  // 63 is the largest count, so the 70 bytes go out as a literal of 63 and another of 7, each with
  // its own code byte.
  Bytes literalCode = {0x3F};
  literalCode.insert(literalCode.end(), literal70.begin(), literal70.begin() + 63);
  literalCode.push_back(0x07);
  literalCode.insert(literalCode.end(), literal70.begin() + 63, literal70.end());
  const std::vector<Case> cases = {
      {"100 zeros", Bytes(100, 0), {0x7F, 0x65}},
      {"64 x 0x12", Bytes(64, 0x12), {0xFF, 0x12, 0xC1, 0x12}},
      {"0xFF pair", {0xFF, 0xFF}, {0x82}},
      {"70-byte literal", literal70, literalCode},
      {"literal up to a pair", {1, 2, 2, 3}, {0x01, 1, 0xC2, 2, 0x01, 3}},
  };
  for (const Case& c : cases) {
    // The encoder gets a bare pointer and no size, so the room must be there beforehand. It
    // returns the length used, and the buffer is cut to that before comparing.
    Bytes out(c.row.size() * 2 + 2);
    out.resize(EncodeGedRow(c.row, out.data()));
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(GedReader, DifferenceRowsLittleEndianWithCarriedRun) {
  // 8 bits, 3 x 3. A run of five 7s covers row 0 and two bytes of row 1; after 'Z'
  // each row is combined with the one above.
  GedFile g(false, 13);
  g.Palette(0xE4, 7, 0x1000, 0x2000, 0x3000);
  g.Record(0xCD, {});
  // The codes expand to 7 7 7, 7 7 1 and 0 0 0. XOR with the finished row above turns the second
  // into 0 0 6, since 1 ^ 7 is 6, and the third into 0 0 6 again. The corners are given in
  // reverse, yet the size is 4 - 2 + 1 = 3 and the origin is the smaller corner.
  g.Image('Z', 4, 9, 2, 7, {0xC5, 7, 0x01, 1, 0x43});
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(gedReaderDriver, g.bytes().bytes(), &out), kOk);
  ASSERT_EQ(out.image.width, 3);
  ASSERT_EQ(out.image.height, 3);
  EXPECT_EQ(out.originX, 2);
  EXPECT_EQ(out.originY, 7);
  EXPECT_EQ(out.pitchX, 846);
  const uint32_t expected[3][3] = {{7, 7, 7}, {0, 0, 6}, {0, 0, 6}};
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(out.image.At(x, y), expected[y][x]) << x << "," << y;
  }
  // Little-endian colour words carry their value in the high byte, so 0x1000 gives 0x10. The other
  // two entries checked have no record in the file and show the reader's defaults.
  EXPECT_EQ(out.image.palette[7], (engine::Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(out.image.palette[0], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(out.image.palette[224], (engine::Rgb{0, 252, 252}));
}

TEST(GedReader, PlainRowsBigEndianPaletteAfterTheData) {
  // 1 bit, 10 x 2, '[': rows stand as decoded. The palette record follows the data.
  GedFile g(true, 1);
  g.Record(0x4B, {0, 0});
  // A row of 10 pixels takes two bytes. The literal fills the first row with 0xA5 0xC0, and 0x42
  // gives the two zero bytes of the second.
  g.Image('[', 0, 0, 9, 1, {0x02, 0xA5, 0xC0, 0x42});
  // The reader has to look beyond the image data for this record. Its colours are 4 bits wide and
  // shifted up, so 0x0F becomes 240 and 0x01 becomes 16.
  g.Palette(0x68, 0, 0x0F, 0x00, 0x01);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(gedReaderDriver, g.bytes().bytes(), &out), kOk);
  ASSERT_EQ(out.image.width, 10);
  ASSERT_EQ(out.image.bitsPerPixel, 1);
  EXPECT_EQ(out.image.At(0, 0), 1u);
  EXPECT_EQ(out.image.At(1, 0), 0u);
  EXPECT_EQ(out.image.At(8, 0), 1u);  // 0xC0: the first two pixels of the second byte
  EXPECT_EQ(out.image.At(0, 1), 0u);
  EXPECT_EQ(out.image.palette[0], (engine::Rgb{240, 0, 16}));
  EXPECT_EQ(out.image.palette[1], (engine::Rgb{255, 255, 255}));
}

TEST(GedReader, TwoBitImageWithALargerIndexBecomesFourBits) {
  GedFile g(false, 0);
  // Index 9 does not fit the four entries of a 2-bit picture, and this is what raises the depth to
  // 4.
  g.Palette(0xE4, 9, 0xFF00, 0, 0);
  // 0xC1 is a run of one byte, 0x9F. At 4 bits it holds the pixels 9 and 15; at 2 bits the same
  // byte would start with 2 and 1, so the depth has to be settled before the pixels are unpacked.
  g.Image('[', 0, 0, 1, 0, {0xC1, 0x9F});
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(gedReaderDriver, g.bytes().bytes(), &out), kOk);
  ASSERT_EQ(out.image.bitsPerPixel, 4);
  EXPECT_EQ(out.image.At(0, 0), 9u);
  EXPECT_EQ(out.image.At(1, 0), 15u);
  EXPECT_EQ(out.image.palette[3], (engine::Rgb{0, 0, 0}));  // was 2-bit black
  EXPECT_EQ(out.image.palette[9], (engine::Rgb{255, 0, 0}));
  EXPECT_EQ(out.image.palette[15], (engine::Rgb{0, 0, 0}));
}

TEST(GedReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // A run of two zero bytes, enough for the small images here, so that the fault named in each
  // case is what stops the read.
  const Bytes row = {0xC2, 0};
  // Corners are inclusive, so 0 to 65535 is 65536 pixels, one more than 16 bits can hold. The band
  // case is only 6 wide, but 65530 + 6 reaches 65536 as well. Index 2 is refused at 1 bit, whereas
  // a large index in a 2-bit file raises the depth. Data that ends inside the first row is an
  // error because no complete row exists to keep.
  const std::vector<Case> cases = {
      {"no header", Bytes(100, 0), kErrSourceFlavor},
      {"type 2", GedFile(false, 2).Image('[', 0, 0, 1, 0, row).bytes().bytes(), kErrSourceFlavor},
      {"type 9", GedFile(false, 9).Image('[', 0, 0, 1, 0, row).bytes().bytes(), kErrSourceFlavor},
      {"palette record of 5 words",
       GedFile(false, 13).Record(0xE4, {0, 0, 1, 2, 3}).Image('[', 0, 0, 1, 0, row).bytes().bytes(),
       kErrSourceCorrupt},
      {"index 2 at 1 bit",
       GedFile(true, 1).Palette(0x68, 2, 0, 0, 0).Image('[', 0, 0, 1, 0, row).bytes().bytes(),
       kErrSourceFlavor},
      {"image start with words",
       GedFile(false, 13).Record(0xCD, {1}).Image('[', 0, 0, 1, 0, row).bytes().bytes(),
       kErrSourceFlavor},
      {"width 65536", GedFile(false, 13).Image('[', 0, 0, 65535, 0, row).bytes().bytes(),
       kErrSourceCorrupt},
      {"height 65536", GedFile(false, 13).Image('[', 0, 65535, 0, 0, row).bytes().bytes(),
       kErrSourceCorrupt},
      {"origin and width past a band's edge",
       GedFile(false, 13).Image('[', 65530, 0, 65535, 0, row).bytes().bytes(), kErrSourceCorrupt},
      {"no image record", GedFile(false, 13).Record(0xCB, {0, 0}).bytes().bytes(), kErrEndOfFile},
      {"data cut inside the first row",
       GedFile(false, 13).Image('Z', 0, 0, 3, 1, {0xC2, 1, 0x02}).bytes().bytes(),
       kErrUnexpectedEnd},
      {"literal cut", GedFile(false, 13).Image('[', 0, 0, 3, 0, {0x04, 1, 2}).bytes().bytes(),
       kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(gedReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

// A picture that exercises the row coder: three equal pixels in a row make runs, and each pair of
// equal rows makes a difference row of zeros.
Image Pattern(int32_t width, int32_t height, uint8_t bits) {
  Image image = bits == 1
                    ? testkit::BilevelImage(width, height, [](int32_t, int32_t) { return false; })
                    : testkit::MakeImage(width, height, bits);
  const uint32_t mask = (1u << bits) - 1;
  for (int32_t y = 0; y < height; ++y) {
    // y / 2 * 5 is evaluated from the left, so rows 2 and 3 both add 5. At 8 bits the pixel at x =
    // 6, y = 2 is 2 + 5 = 7.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x / 3 + y / 2 * 5) & mask);
  }
  return image;
}

TEST(GedWriter, ModeByteOrderAndLayout) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    uint8_t bits;
    uint16_t mode;
    bool bigEndian;
    uint8_t fileBits;
  };
  // Size and depth together choose the mode. Two bits fit mode 0 at 300 pixels wide, but at 330
  // the picture moves to mode 5 and is stored with 4 bits. The 8-bit modes are the little-endian
  // ones.
  const std::vector<Case> cases = {
      {"1 bit 640 x 200", 640, 200, 1, 1, true, 1},
      {"2 bits 300 x 150", 300, 150, 2, 0, true, 2},
      {"2 bits 330 x 150", 330, 150, 2, 5, true, 4},
      {"4 bits 330 x 150", 330, 150, 4, 5, true, 4},
      {"8 bits 100 x 100", 100, 100, 8, 13, false, 8},
      {"1 bit 640 x 350", 640, 350, 1, 5, true, 4},
      {"4 bits 700 x 300", 700, 300, 4, 10, true, 4},
      {"8 bits 1024 x 768", 1024, 768, 8, 12, false, 8},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    const Image image = Pattern(c.width, c.height, c.bits);
    const std::string path = env.Path("out.ged");
    testkit::WriteResult written;
    ASSERT_EQ(testkit::RunWriter(env, gedWriterDriver, image, path, &written), kOk) << c.name;
    EXPECT_EQ(written.bitsPerPixel, c.fileBits) << c.name;
    const Bytes bytes = testkit::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 600u) << c.name;
    EXPECT_EQ(bytes.size() % 2, 0u) << c.name;
    auto word = [&](size_t at) {
      return c.bigEndian ? uint16_t(bytes[at] << 8 | bytes[at + 1])
                         : uint16_t(bytes[at + 1] << 8 | bytes[at]);
    };
    // The order of the two words follows the byte order too, not just the bytes within each word.
    auto lng = [&](size_t at) {
      return c.bigEndian ? uint32_t(word(at)) << 16 | word(at + 2)
                         : uint32_t(word(at + 2)) << 16 | word(at);
    };
    EXPECT_EQ(word(512), c.mode) << c.name;
    EXPECT_EQ(word(514), 64) << c.name;
    // This length counts from the first record at 576; the ones checked below count from the
    // header at 512.
    EXPECT_EQ(lng(516), bytes.size() - 576) << c.name;
    for (size_t at : {520, 528, 536, 544, 560, 568})
      EXPECT_EQ(lng(at), bytes.size() - 512) << c.name;
    // The origin record, then one palette record per entry of the picture's depth.
    const size_t record = c.bigEndian ? 18 : 26;
    EXPECT_EQ(bytes[576], c.bigEndian ? 0x4B : 0xCB) << c.name;
    // Skips the origin record, which is a header and two words.
    size_t at = 576 + (c.bigEndian ? 10 : 18);
    // Counts by the picture's depth, not the file's: a 2-bit picture stored with 4 bits still has
    // four palette records.
    for (uint32_t i = 0; i < (1u << c.bits); ++i, at += record) {
      ASSERT_EQ(bytes[at], c.bigEndian ? 0x68 : 0xE4) << c.name << " entry " << i;
      EXPECT_EQ(word(at + (c.bigEndian ? 10 : 18)), i) << c.name;
    }
    EXPECT_EQ(bytes[at], c.bigEndian ? 0x4D : 0xCD) << c.name;
    // The image start record has no words, so only its header is skipped.
    at += c.bigEndian ? 6 : 14;
    ASSERT_EQ(bytes[at], 'Z') << c.name;
    EXPECT_EQ(word(at + 6), c.width - 1) << c.name;
    EXPECT_EQ(word(at + 8), c.height - 1) << c.name;
    // The data begins 14 bytes into the image record and must run exactly to the end of the file.
    EXPECT_EQ(lng(at + 10), bytes.size() - (at + 14)) << c.name;

    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, gedReaderDriver, testkit::FileInput(path), &out), kOk)
        << c.name;
    ASSERT_EQ(out.image.bitsPerPixel, c.fileBits) << c.name;
    ASSERT_EQ(out.image.width, c.width) << c.name;
    ASSERT_EQ(out.image.height, c.height) << c.name;
    // The indices must come back unchanged even where the file uses more bits than the picture.
    EXPECT_EQ(out.image.pixels, image.pixels) << c.name;
  }
}

TEST(GedReader, RowsLongerThanTheBufferComeOneABand) {
  testkit::FilterTestEnv env;
  testkit::FilterTestEnv smallBuffer;
  // A row is 100 bytes, far above 16, yet a band cannot hold less than one row, so 5 rows make 5
  // bands. The setting is in an environment of its own, which leaves the writer's untouched.
  smallBuffer.Set("BUFFERSIZE", "16");
  const Image image = Pattern(100, 5, 8);
  const std::string path = env.Path("wide.ged");
  ASSERT_EQ(testkit::RunWriter(env, gedWriterDriver, image, path), kOk);
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(smallBuffer, gedReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_EQ(out.bands, 5u);
  // The writer stores difference rows, so this holds only if the reader carries the last row of a
  // band over to the next.
  EXPECT_EQ(out.image.pixels, image.pixels);
}

// Data cut short: the rows before the cut are the whole file's, the rest 0 (in this
// band and the bands after it), with warning 15.
TEST(GedReader, CutDataKeepsTheRowsBeforeTheCut) {
  testkit::FilterTestEnv env;
  // Room for two rows of 100 bytes, so the cut leaves several later bands without data.
  env.Set("BUFFERSIZE", "200");
  const Image image = Pattern(100, 20, 8);
  const std::string path = env.Path("whole.ged");
  ASSERT_EQ(testkit::RunWriter(env, gedWriterDriver, image, path), kOk);
  const Bytes whole = testkit::ReadFileBytes(path);
  ReadResult out;
  ASSERT_EQ(
      testkit::RunReader(env, gedReaderDriver,
                         testkit::BytesInput(testkit::Slice(whole, 0, whole.size() - 400)), &out),
      kOk);
  // Exactly one warning, however many bands come after the cut.
  EXPECT_EQ(out.notices, std::vector<int16_t>{kWarnDataEndsEarly});
  ASSERT_EQ(out.image.pixels.size(), image.pixels.size());
  // Only the first four and the last three rows are checked, because the row where the cut falls
  // depends on how well the data packs.
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(out.image.pixels[i], image.pixels[i]) << i;
  // The missing rows must be 0 themselves. Treating them as zero differences would repeat the last
  // good row instead.
  for (size_t i = image.pixels.size() - 300; i < image.pixels.size(); ++i) {
    ASSERT_EQ(out.image.pixels[i], 0u) << i;
  }
}

TEST(GedWriter, PaletteAndPitch) {
  // Little-endian entries keep 8 bits; big-endian ones keep the top 4.
  testkit::FilterTestEnv env;
  // A 4-bit picture gives a big-endian file and an 8-bit one a little-endian file, so both colour
  // forms are covered: 0x12 comes back as 0x10 in the first and intact in the second.
  for (uint8_t bits : {uint8_t{4}, uint8_t{8}}) {
    Image image = testkit::MakeImage(5, 2, bits);
    image.palette[1] = {0x12, 0x34, 0x56};
    image.Set(1, 0, 1);
    const std::string path = env.Path("pal.ged");
    ASSERT_EQ(testkit::RunWriter(env, gedWriterDriver, image, path), kOk);
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, gedReaderDriver, testkit::FileInput(path), &out), kOk);
    const engine::Rgb expected =
        bits == 8 ? engine::Rgb{0x12, 0x34, 0x56} : engine::Rgb{0x10, 0x30, 0x50};
    EXPECT_EQ(out.image.palette[1], expected) << int(bits);
    EXPECT_EQ(out.image.At(1, 0), 1u);
  }
  // The pitch is looked at between Open and Close, so the writer must have set it by the time Open
  // returns.
  testkit::HandExport run(env, gedWriterDriver, "PCX", "GED");
  ASSERT_EQ(run.Open(8, 2), kOk);
  EXPECT_EQ(run.dst()->pitchX, 3387);
  EXPECT_EQ(run.dst()->pitchY, 3387);
  EXPECT_EQ(run.Close(), kOk);
}

TEST(GedWriter, RefusesPicturesBeyondTheLargestScreen) {
  testkit::FilterTestEnv env;
  // One past each limit of 1024 x 768, a size the mode table above accepts. Too great a height is
  // reported with the same code as too great a width.
  for (const auto& [width, height] : {std::pair{1025, 1}, std::pair{1, 769}}) {
    testkit::HandExport run(env, gedWriterDriver, "PCX", "GED");
    EXPECT_EQ(run.Open(width, height), kErrImageTooWide) << width << " x " << height;
  }
}

}  // namespace
}  // namespace krpls::formats
