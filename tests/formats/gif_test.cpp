// GIF reader and writer, driven through their driver records.
#include "formats/bitmap/gif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/lzw.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "tests/formats/gif_fixture.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::ReadResult;
using namespace gif_fixture;

// Each test gets its own environment, and what a test sets in it holds for the later Read calls of
// that test.
class GifReaderTest : public ::testing::Test {
 protected:
  Result Read(const Bytes& file, ReadResult* out) {
    return testkit::RunReader(env_, gifReaderDriver, BytesInput(file, "test.gif"), out);
  }
  testkit::FilterTestEnv env_;
};

// Indices from 0 to colours - 1. At width 10 with 4 colours, row 0 starts 0, 3, 2, 1 and row 1
// starts with (70 + 1) % 4 = 3. The height only decides where the pattern stops, so a taller
// pattern begins with the rows of a shorter one.
std::vector<uint8_t> Pattern(uint16_t width, uint16_t height, unsigned colours) {
  std::vector<uint8_t> pixels(size_t{width} * height);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i * 7 + i / width) % colours);
  return pixels;
}

// The size check comes first because the loop indexes both. A failed ASSERT leaves only this
// helper; the calling test runs on.
void ExpectPixels(const Image& image, const std::vector<uint8_t>& pixels) {
  ASSERT_EQ(image.pixels.size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(image.pixels[i], pixels[i]) << "pixel " << i % image.width << "," << i / image.width;
  }
}

// No rows at all: the kit's reader run would call that a missing page, so by hand.
TEST_F(GifReaderTest, TrailerFirstOpensDoneWithTheScreenSize) {
  GifFile file(30, 20, Greys(1));
  const Bytes bytes = file.Trailer().bytes();
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, nullptr, core::kStreamMemory | core::kStreamReadModifyWrite),
            kOk);
  ASSERT_EQ(stream->write(stream, bytes.data(), bytes.size()), bytes.size());
  // The write left the position at the end of the stream, and the reader has to start at the
  // signature.
  ASSERT_EQ(stream->seek(stream, 0, core::kSeekStart), kOk);
  engine::ImageHeader* header = engine::CreateImageHeader(stream, nullptr);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(OpenGifReader(header, nullptr, nullptr), kOk);
  // `done` is already set on opening, as no image follows. The size then comes from the logical
  // screen.
  EXPECT_EQ(header->done, 1);
  EXPECT_EQ(header->width, 30);
  EXPECT_EQ(header->height, 20);
  // Taken down in reverse order: the reader works on the header, and the header was created over
  // the stream.
  EXPECT_EQ(CloseGifReader(header), kOk);
  engine::DestroyImageHeader(header);
  (void)stream->close(stream);
}

// Depths, code sizes and interlacing: the band depth and the pixels as coded.
TEST_F(GifReaderTest, DepthsCodeSizesAndInterlacing) {
  struct Case {
    const char* label;
    uint8_t depth;
    int codeSize;
    bool interlaced;
    uint16_t height;
  };
  const Case cases[] = {
      {"2 colours at code size 2: 1-bit rows", 1, 2, false, 5},
      {"4 colours", 2, 2, false, 4},
      {"8 colours: 4-bit pixels", 3, 3, false, 6},
      {"16 colours at code size 8", 4, 8, false, 7},
      {"16 colours at code size 8, interlaced", 4, 8, true, 7},
      {"2 colours at code size 8", 1, 8, false, 5},
      {"4 colours at code size 8, interlaced", 2, 8, true, 6},
      {"32 colours at code size 8", 5, 8, false, 3},
      {"16 colours at code size 2 (indices below 4)", 4, 2, false, 4},
      {"256 colours", 8, 8, false, 3},
      {"interlaced height 1", 4, 4, true, 1},
      {"interlaced height 2", 4, 4, true, 2},
      {"interlaced height 3", 4, 4, true, 3},
      {"interlaced height 5", 1, 2, true, 5},
      {"interlaced height 8", 8, 8, true, 8},
      {"interlaced height 13", 3, 3, true, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint16_t width = 21;
    // The colours are limited by the code size as well as the table. 16 colours at code size 2 can
    // only carry indices 0 to 3; the fixture would mask larger ones and the comparison would no
    // longer hold.
    const auto pixels = Pattern(width, c.height, 1u << std::min<int>(c.depth, c.codeSize));
    GifFile file(width, c.height, Greys(c.depth));
    file.Image(ImageSpec(width, c.height).Interlaced(c.interlaced).CodeSize(c.codeSize), pixels);
    ReadResult result;
    ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
    // The depth follows the colour table and not the code size: 16 colours coded at size 8 still
    // read as 4 bits. The flags and pitch checked below are the same for all cases.
    EXPECT_EQ(result.image.bitsPerPixel, c.depth);
    EXPECT_EQ(result.flags, 0x49);
    EXPECT_EQ(result.pitchX, 846);
    ExpectPixels(result.image, pixels);
  }
}

// Coded at size 8 over a 2-bit table: indices past the table read as 0.
TEST_F(GifReaderTest, IndicesPastTheTableReadAsZero) {
  GifFile file(4, 2, Greys(2));
  // At code size 8 the fixture's mask leaves these values whole. 4, 200 and 255 have no entry in
  // the four-colour table, while both 3s do and must survive. The empty list is the unused pixel
  // argument.
  file.Image(ImageSpec(4, 2).CodeSize(8).CodedPixels({0, 1, 2, 3, 4, 200, 255, 3}), {});
  ReadResult result;
  ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
  EXPECT_EQ(result.image.bitsPerPixel, 2);
  ExpectPixels(result.image, {0, 1, 2, 3, 0, 0, 0, 3});
}

TEST_F(GifReaderTest, OutOfRangeValuesAreRefused) {
  struct Case {
    const char* label;
    ImageSpec spec;
    uint8_t depth;
    Result code;
  };
  // The two edge cases are the smallest that overflow: 65534 + 2 and 65533 + 3 both make 65536,
  // one more than 16 bits hold. The code sizes 9 and 1 lie just outside the range 2 to 8.
  const Case cases[] = {
      {"width 0", ImageSpec(0, 3), 2, kErrSourceCorrupt},
      {"height 0", ImageSpec(3, 0), 2, kErrSourceCorrupt},
      {"bottom beyond 16 bits", ImageSpec(3, 2).At(0, 65534), 2, kErrSourceCorrupt},
      {"right edge beyond 16 bits", ImageSpec(3, 2).At(65533, 0), 2, kErrSourceCorrupt},
      {"code size 9", ImageSpec(3, 3).CodeSize(9), 2, kErrSourceCorrupt},
      {"code size 1", ImageSpec(3, 3).CodeSize(1), 1, kErrSourceCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GifFile file(3, 3, Greys(c.depth));
    // A zero width or height makes this list empty, so the image then carries only a clear and an
    // end code.
    file.Image(c.spec, std::vector<uint8_t>(size_t{c.spec.width} * c.spec.height, 1));
    ReadResult result;
    EXPECT_EQ(Read(file.Trailer().bytes(), &result), c.code);
  }
  ReadResult result;
  // An unknown version and an unknown block type count as the wrong flavour, unlike the bad values
  // above, which count as damage.
  EXPECT_EQ(Read(Bytes{'G', 'I', 'F', '9', '0', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, &result),
            kErrSourceFlavor);
  GifFile stray(3, 3, Greys(1));
  stray.Raw({'x'});
  EXPECT_EQ(Read(stray.Trailer().bytes(), &result), kErrSourceFlavor);
}

TEST_F(GifReaderTest, ExtensionsOf89aWarnOnceAndAreSkipped) {
  const auto pixels = Pattern(9, 4, 4);
  GifFile plain(9, 4, Greys(2));
  // The same picture without extensions, as the counterpart: it must read without any notice.
  plain.Image(ImageSpec(9, 4), pixels);
  GifFile file(9, 4, Greys(2), "GIF89a");
  file.Raw({0x21, 0xF9, 4, 1, 0, 0, 3, 0});                       // graphic control
  // Two sub-blocks of 3 and 2 bytes, so skipping has to follow the length bytes up to the 0 and
  // cannot stop after the first block.
  file.Raw({0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});       // comment
  file.Raw({0x21, 0xFF, 11}).Raw(Bytes(11, 'N')).Raw({1, 1, 0});  // application
  file.Image(ImageSpec(9, 4), pixels);
  ReadResult result;
  ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
  // Three extensions, yet a single notice.
  EXPECT_EQ(result.notices, std::vector<int16_t>{kWarnGifText});
  ExpectPixels(result.image, pixels);
  ReadResult plainResult;
  ASSERT_EQ(Read(plain.Trailer().bytes(), &plainResult), kOk);
  EXPECT_TRUE(plainResult.notices.empty());
}

TEST_F(GifReaderTest, BackgroundAndLocalTables) {
  // Global: black, red, green, white; background 3 (white).
  const std::vector<engine::Rgb> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
  const std::vector<engine::Rgb> local = {{250, 250, 250}, {0, 0, 10}, {9, 9, 9}, {1, 1, 200}};
  struct Case {
    const char* label;
    uint8_t background;
    bool withLocal;
    uint16_t white;
    uint16_t black;
  };
  // The white index follows the background entry, whatever its colour. Background 9 has no entry
  // among four, so entry 0 counts, which is black here, and the black index becomes 3. With the
  // local table, the global background is white, and its nearest local colour is 250, 250, 250 at
  // index 0.
  const Case cases[] = {
      {"global table, background 3", 3, false, 3, 0},
      {"background beyond the table counts as 0", 9, false, 0, 3},
      {"local table: nearest to the global background", 3, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GifFile file(4, 2, global, "GIF87a", c.background);
    ImageSpec spec(4, 2);
    if (c.withLocal) spec.Local(local);
    file.Image(spec, {0, 1, 2, 3, 3, 2, 1, 0});
    ReadResult result;
    ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
    // Entry 0 differs between the two tables, so this tells which one was used.
    EXPECT_EQ(result.image.palette[0], (c.withLocal ? local : global)[0]);
    EXPECT_EQ(result.whiteIndex, c.white);
    EXPECT_EQ(result.blackIndex, c.black);
  }
}

// A band of one row ends inside a sub-block and inside the string of a long run.
TEST_F(GifReaderTest, BandsResumeInsideSubBlocksAndStrings) {
  const uint16_t width = 50;
  std::vector<uint8_t> pixels(size_t{width} * 40, 2);
  // A 1 at every 37th pixel leaves runs of 36 twos. As rows are 50 wide, runs cross row ends at
  // changing places, and the strings coded for them do too.
  for (size_t i = 0; i < pixels.size(); i += 37) pixels[i] = 1;
  GifFile file(width, 40, Greys(2));
  file.Image(ImageSpec(width, 40).BlockSize(7), pixels);
  // Shrinks the buffer until a band holds a single row, so 40 rows arrive as 40 bands and the
  // decoder must pick up where it stopped 39 times.
  env_.Set("BUFFERSIZE", "1");
  ReadResult result;
  ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
  EXPECT_EQ(result.bands, 40u);
  ExpectPixels(result.image, pixels);
}

TEST_F(GifReaderTest, TwoImagesAreTwoPages) {
  GifFile file(40, 30, Greys(2));
  file.Image(ImageSpec(10, 5), Pattern(10, 5, 4));
  const std::vector<engine::Rgb> local = {{1, 2, 3}, {4, 5, 6}};
  // Differs from the first image in size, position and table, so each of these has to reach the
  // second page's items.
  file.Image(ImageSpec(7, 3).At(20, 9).Local(local), Pattern(7, 3, 2));
  ReadResult result;
  ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
  const uint16_t endPage = engine::MakeOpWord(engine::GraphicalOp::EndPage);
  const uint16_t palette = engine::MakeOpWord(engine::GraphicalOp::Palette);
  ASSERT_GE(result.items.size(), 2u);
  // The payload is width, height, left and top as 16-bit values, low byte first: 7, 3, 20, 9. The
  // new palette follows as its own item.
  EXPECT_EQ(result.items[0], (testkit::Item{endPage, {7, 0, 3, 0, 20, 0, 9, 0}}));
  EXPECT_EQ(result.items[1], (testkit::Item{palette, {1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(result.items.back().op, engine::MakeOpWord(engine::GraphicalOp::Nop));
  // The result's image is the first page; the second one shows in the items.
  ExpectPixels(result.image, Pattern(10, 5, 4));
}

// Codes past the last pixel are dropped; data that ends early leaves zero rows; either
// way the next image is found, not a later data block read as a code size.
TEST_F(GifReaderTest, CodeDataLongerOrShorterThanTheImage) {
  struct Case {
    const char* label;
    uint16_t codedRows;
  };
  for (const Case& c : {Case{"longer", 7}, Case{"shorter", 2}}) {
    SCOPED_TRACE(c.label);
    // The image has 24 pixels. Seven coded rows make 42, and two make 12.
    std::vector<uint8_t> coded = Pattern(6, c.codedRows, 4);
    GifFile file(6, 4, Greys(2));
    // Blocks of 3 bytes spread the code data over several sub-blocks, so any left unread must be
    // skipped up to the terminator before the next image can be found.
    file.Image(ImageSpec(6, 4).CodedPixels(coded).BlockSize(3), {});
    file.Image(ImageSpec(5, 2), Pattern(5, 2, 4));
    ReadResult result;
    ASSERT_EQ(Read(file.Trailer().bytes(), &result), kOk);
    // One call serves both cases: 42 values are cut to the first 24, and 12 are filled up with two
    // rows of zeros.
    coded.resize(24, 0);
    ExpectPixels(result.image, coded);
    ASSERT_GE(result.items.size(), 2u);
    // The second image's size of 5 by 2 at position 0, 0 shows that reading resumed at the right
    // byte.
    EXPECT_EQ(result.items[0], (testkit::Item{engine::MakeOpWord(engine::GraphicalOp::EndPage),
                                              {5, 0, 2, 0, 0, 0, 0, 0}}));
  }
}

// Code data that ends early, at the file's end or at a terminator: the rows decoded
// before the end are the whole file's, the rest are zero, and the conversion gets
// warning 15. A terminator before any whole row leaves nothing to show.
TEST_F(GifReaderTest, CodeDataEndingEarlyKeepsTheRowsBeforeTheEnd) {
  const uint16_t width = 16;
  const uint16_t height = 16;
  const std::vector<uint8_t> pixels = Pattern(width, height, 4);
  GifFile whole(width, height, Greys(2));
  whole.Image(ImageSpec(width, height).BlockSize(3), pixels);
  Bytes cut = whole.bytes();
  cut.resize(cut.size() - 12);  // the trailer, the terminator and ten bytes of code data
  const Bytes codes = LzwCodes(pixels, 2);
  // Builds a file whose code stream stops after `bytes` bytes but is framed properly: code size 2,
  // blocks of 3, terminator, trailer. The count must not exceed codes.size(). The lambda returns a
  // copy of the bytes, which it needs to because `file` is local to it.
  const auto terminatedAfter = [&](size_t bytes) {
    Bytes data{2};
    const Bytes blocks = SubBlocks(Bytes(codes.begin(), codes.begin() + ptrdiff_t(bytes)), 3);
    data.insert(data.end(), blocks.begin(), blocks.end());
    GifFile file(width, height, Greys(2));
    return file.Image(ImageSpec(width, height).CodeData(data), {}).Trailer().bytes();
  };
  struct Case {
    const char* label;
    Bytes file;
    Result code;
  };
  // Two bytes are 16 bits: a 3-bit clear code and at most four codes after it, too few for a row
  // of 16 pixels of this pattern. With no whole row the file is refused instead of warned about.
  const Case cases[] = {
      {"the file ends inside the code data", cut, kOk},
      {"a terminator halfway through the code data", terminatedAfter(codes.size() / 2), kOk},
      {"a terminator inside the first row", terminatedAfter(2), kErrSourceCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    ASSERT_EQ(Read(c.file, &result), c.code);
    if (c.code != kOk) continue;
    EXPECT_EQ(result.notices, std::vector<int16_t>{kWarnDataEndsEarly});
    ASSERT_EQ(result.image.pixels.size(), pixels.size());
    // Only the first and last rows are compared. Where decoding stops in between depends on the
    // cut, so the test leaves the middle open.
    for (size_t i = 0; i < width; ++i) EXPECT_EQ(result.image.pixels[i], pixels[i]) << i;
    for (size_t i = pixels.size() - width; i < pixels.size(); ++i) {
      EXPECT_EQ(result.image.pixels[i], 0u) << i;
    }
  }
}

TEST_F(GifReaderTest, DamagedFiles) {
  struct Case {
    const char* label;
    Bytes file;
    Result code;
  };
  GifFile cut(6, 4, Greys(2));
  cut.Image(ImageSpec(6, 4), Pattern(6, 4, 4));
  Bytes truncated = cut.bytes();
  // Here the file stops before a whole row is decoded, so the result is an end-of-file error and
  // not the warning of the test above.
  truncated.resize(truncated.size() - 8);
  GifFile garbage(6, 4, Greys(2));
  // Code size 2, then one block of two 0xFF bytes. The first 3-bit code is therefore 7, above the
  // clear code 4 and the end code 5, and no string has been entered yet.
  garbage.Image(ImageSpec(6, 4).CodeData({2, 2, 0xFF, 0xFF, 0}), {});
  const Case cases[] = {
      {"signature only", Bytes{'G', 'I', 'F', '8', '7', 'a'}, kErrEndOfFile},
      {"cut inside the first row's code data", truncated, kErrEndOfFile},
      {"codes beyond the table", garbage.Trailer().bytes(), kErrSourceCorrupt},
      {"no image and a screen of height 0", GifFile(3, 0, Greys(1)).Trailer().bytes(),
       kErrSourceCorrupt},
  };
  // The last case has no image, so the size would come from the screen, as in
  // TrailerFirstOpensDoneWithTheScreenSize; a screen height of 0 is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    EXPECT_EQ(Read(c.file, &result), c.code);
  }
}

// --- Writer ---

class GifWriterTest : public ::testing::Test {
 protected:
  // Reads the file back whatever the writer returned, so callers check the result before they use
  // the bytes.
  Result Write(const Image& image, Bytes* file) {
    const std::string path = env_.Path("out.gif");
    testkit::WriteOptions options;
    options.tag = "GIF";
    const Result r = testkit::RunWriter(env_, gifWriterDriver, image, path, nullptr, options);
    *file = testkit::ReadFileBytes(path);
    return r;
  }
  Result ReadBack(const Bytes& file, ReadResult* out) {
    return testkit::RunReader(env_, gifReaderDriver, BytesInput(file, "back.gif"), out);
  }
  testkit::FilterTestEnv env_;
};

// Repeatable noise: the same size, depth and seed give the same picture. The arithmetic wraps at
// 32 bits, and values come from bit 16 up because the low bits of such a generator repeat quickly.
// Seed 1 first yields 16838, which is 198 at 8 bits and 2 at 2 bits.
Image Indexed(uint16_t width, uint16_t height, uint8_t depth, uint32_t seed = 1) {
  Image image = testkit::MakeImage(width, height, depth);
  uint32_t state = seed;
  for (uint32_t& v : image.pixels) {
    state = state * 1103515245u + 12345u;
    v = (state >> 16) % (1u << depth);
  }
  return image;
}

// Narrows to bytes without loss for depths up to 8, which is what the code stream helpers take.
std::vector<uint8_t> Values(const Image& image) {
  return std::vector<uint8_t>(image.pixels.begin(), image.pixels.end());
}

// The code size, the clear code first at the first width, and the pixels back.
TEST_F(GifWriterTest, CodeSizesAndRoundTrips) {
  struct Case {
    const char* label;
    uint8_t depth;
    uint8_t codeSize;
    uint16_t width;
    uint16_t height;
  };
  const Case cases[] = {
      {"2 colours", 1, 2, 17, 5},  {"4 colours", 2, 2, 9, 4},     {"8 colours", 3, 3, 13, 6},
      {"16 colours", 4, 4, 31, 3}, {"256 colours", 8, 8, 40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Image image = Indexed(c.width, c.height, c.depth);
    Bytes file;
    ASSERT_EQ(Write(image, &file), kOk);
    const ParsedGif gif = ParseGif(file);
    EXPECT_EQ(gif.signature, "GIF87a");
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    // The high bit says there is a global table. The image flags checked below have that bit
    // clear, so a single page carries no local table, but both name the same depth.
    EXPECT_EQ(gif.flags, 0xF0 | (c.depth - 1));
    EXPECT_TRUE(gif.trailer);
    ASSERT_EQ(gif.images.size(), 1u);
    const ParsedImage& coded = gif.images[0];
    EXPECT_EQ(coded.flags, c.depth - 1);
    EXPECT_EQ(coded.codeSize, c.codeSize);
    // ReadCodes works out the widths by itself, so the checks on the first and last code do not
    // depend on the reader under test.
    const auto codes = ReadCodes(coded.data, coded.codeSize);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0].value, 1u << c.codeSize);
    EXPECT_EQ(codes[0].width, c.codeSize + 1);
    EXPECT_EQ(codes.back().value, (1u << c.codeSize) + 1) << "the end code closes the data";
    ReadResult back;
    ASSERT_EQ(ReadBack(file, &back), kOk);
    EXPECT_EQ(back.image.bitsPerPixel, c.depth);
    EXPECT_EQ(Values(back.image), Values(image));
  }
}

// Noise fills the table: the one-byte string, then a clear code, both 12 bits wide.
TEST_F(GifWriterTest, AFullTableStartsAFreshOne) {
  // 12000 noisy pixels. Strings stay short in noise, and nearly each code adds an entry, so the
  // 4096 slots run out before the picture ends.
  const Image image = Indexed(200, 60, 8, 7);
  Bytes file;
  ASSERT_EQ(Write(image, &file), kOk);
  const ParsedGif gif = ParseGif(file);
  ASSERT_EQ(gif.images.size(), 1u);
  const auto codes = ReadCodes(gif.images[0].data, 8);
  size_t clears = 0;
  // Starts at 1 to pass over the clear code that opens the stream; only those written for a full
  // table are of interest.
  for (size_t i = 1; i < codes.size(); ++i) {
    if (codes[i].value != 256) continue;
    ++clears;
    EXPECT_EQ(codes[i].width, 12);
    EXPECT_EQ(codes[i - 1].width, 12);
    EXPECT_LT(codes[i - 1].value, 256) << "the string before the clear code is one byte";
  }
  // Without this the loop could pass by never meeting a clear code.
  EXPECT_GE(clears, 1u);
  ReadResult back;
  ASSERT_EQ(ReadBack(file, &back), kOk);
  EXPECT_EQ(Values(back.image), Values(image));
}

// Code data of a whole number of 255-byte sub-blocks: the terminator follows the last.
TEST_F(GifWriterTest, DataEndingOnASubBlockBoundary) {
  Image found;
  // No width is known beforehand to give such a length, so the test looks for one with the
  // fixture's encoder. An Image of width 0 means none has been found yet.
  for (uint16_t width = 100; width < 2000 && found.width == 0; ++width) {
    const Image image = Indexed(width, 1, 8, 3);
    if (LzwCodes(Values(image), 8).size() % 255 == 0) found = image;
  }
  ASSERT_GT(found.width, 0);
  Bytes file;
  ASSERT_EQ(Write(found, &file), kOk);
  const ParsedGif gif = ParseGif(file);
  ASSERT_EQ(gif.images.size(), 1u);
  // Also confirms that the writer's stream is as long as the fixture's: another length would leave
  // a shorter last block.
  for (size_t n : gif.images[0].blockSizes) EXPECT_EQ(n, 255u);
  // ParseGif stops at a byte that starts no known block, so an extra 0 after the terminator would
  // leave this false.
  EXPECT_TRUE(gif.trailer);
  ReadResult back;
  ASSERT_EQ(ReadBack(file, &back), kOk);
  EXPECT_EQ(Values(back.image), Values(found));
}

TEST_F(GifWriterTest, InterlacedRowsAreStoredInPassOrder) {
  env_.Set("GIFINT", "ON");
  // Heights 1 to 9 include those where some passes have no rows, up to 9, where the first pass
  // holds rows 0 and 8.
  for (uint16_t height = 1; height <= 9; ++height) {
    SCOPED_TRACE(height);
    Image image = testkit::MakeImage(3, height, 4);
    for (int32_t y = 0; y < height; ++y) {
      // Each row is filled with its own number, so a row in the wrong place names itself. Up to 8
      // these fit into 4 bits.
      for (int32_t x = 0; x < 3; ++x) image.Set(x, y, static_cast<uint32_t>(y));
    }
    Bytes file;
    ASSERT_EQ(Write(image, &file), kOk);
    const ParsedGif gif = ParseGif(file);
    ASSERT_EQ(gif.images.size(), 1u);
    EXPECT_EQ(gif.images[0].flags, 0x40 | 3);
    // The stored order is checked apart from the reader; the round trip below alone would miss a
    // mistake that reader and writer share.
    EXPECT_EQ(Decompress(gif.images[0].data, 4, size_t{3} * height),
              InterlaceRows(Values(image), 3, height));
    ReadResult back;
    ASSERT_EQ(ReadBack(file, &back), kOk);
    EXPECT_EQ(Values(back.image), Values(image));
  }
}

// Two pages of other sizes and palettes: two images with local tables, the larger
// screen; a band reaching below the image keeps only its rows above the end.
TEST_F(GifWriterTest, PagesInOneFile) {
  env_.Set("GIFMPAGE", "ON");
  testkit::HandExport run(env_, gifWriterDriver, "PCX", "GIF");
  ASSERT_EQ(run.Open(20, 4, 1), kOk);
  // The indices are asked for and not assumed, since the expected pixels below are built from
  // them.
  const uint16_t black = run.dst()->blackIndex;
  const uint16_t white = run.dst()->whiteIndex;
  ASSERT_NE(black, white);
  EXPECT_TRUE(engine::HasDeclaredOp(run.dst(), engine::MakeOpWord(engine::GraphicalOp::EndPage)));
  // Six rows for a page of four: the last two must not reach the file.
  ASSERT_EQ(run.Rows(0, 6, [](int32_t x, int32_t y) { return x == y; }), kOk);
  ASSERT_EQ(run.EndPage(7, 9), kOk);
  // Three colours need 2 bits per pixel, so the palette also changes the depth of the second page
  // from 1 to 2.
  const std::vector<uint8_t> palette = {10, 0, 0, 20, 0, 0, 30, 0, 0};
  ASSERT_EQ(run.Push(engine::MakeOpWord(engine::GraphicalOp::Palette), palette), kOk);
  EXPECT_EQ(run.dst()->bitsPerPixel, 2);
  raster::PackedBandHeader band;
  band.width = 7;
  band.rows = 9;
  band.bitsPerPixel = 2;
  std::vector<uint8_t> payload;
  ASSERT_EQ(raster::BuildPackedBand(band, &payload), kOk);
  // Only the bytes after the band header are filled. 0x9C is 10 01 11 00 in bits, so each byte
  // holds the pixels 2, 1, 3, 0.
  for (size_t i = raster::kBandHeaderBytes; i < payload.size(); ++i) payload[i] = 0x9C;
  ASSERT_EQ(run.Push(core::kOpPackedBand, payload), kOk);
  ASSERT_EQ(run.Close(), kOk);

  const ParsedGif gif = ParseGif(run.bytes());
  // Neither page is 20 by 9: the screen takes the width of the first and the height of the second.
  EXPECT_EQ(gif.width, 20);
  EXPECT_EQ(gif.height, 9);
  ASSERT_EQ(gif.images.size(), 2u);
  EXPECT_EQ(gif.images[0].flags, 0x80);
  EXPECT_EQ(gif.images[0].localTable.size(), 6u);
  EXPECT_EQ(gif.images[1].flags, 0x81);
  EXPECT_EQ(gif.images[1].width, 7);
  EXPECT_EQ(gif.images[1].height, 9);
  EXPECT_EQ(gif.images[1].codeSize, 2);
  // The three colours are filled up with a black fourth, as a table of depth 2 always has four
  // entries.
  EXPECT_EQ(gif.images[1].localTable, (Bytes{10, 0, 0, 20, 0, 0, 30, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> first;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 20; ++x) first.push_back(static_cast<uint8_t>(x == y ? black : white));
  }
  EXPECT_EQ(Decompress(gif.images[0].data, 2, 80), first);
  std::vector<uint8_t> second;
  // Seven 2-bit pixels take two bytes, and each row starts on a new one. So i % 7 restarts the
  // sequence: every row reads 2, 1, 3, 0, 2, 1, 3, and the eighth pixel of the byte pair is
  // padding.
  for (int i = 0; i < 63; ++i) second.push_back(std::array<uint8_t, 4>{2, 1, 3, 0}[i % 7 % 4]);
  EXPECT_EQ(Decompress(gif.images[1].data, 2, 63), second);
}

}  // namespace
}  // namespace krpls::formats
