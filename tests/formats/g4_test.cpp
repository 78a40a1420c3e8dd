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

// A 1-bit picture, white 0 and black 1, whose pattern changes every row.
Image G4Picture(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  image.palette = {{255, 255, 255}, {0, 0, 0}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool black = ((x / (1 + y % 9)) + y) % 4 == 0 || x == y || x == width - 1;
      image.Set(x, y, black ? 1 : 0);
    }
  }
  return image;
}

Image WhitePicture(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  image.palette = {{255, 255, 255}, {0, 0, 0}};
  return image;
}

std::string Text(const Bytes& file, size_t at, size_t n) {
  if (file.size() < at + n) return "";
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + n));
}

Bytes Slice(const Bytes& file, size_t from, size_t to) {
  to = std::min(to, file.size());
  from = std::min(from, to);
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
               file.begin() + static_cast<std::ptrdiff_t>(to));
}

// The T.6 code of a picture's rows as `width`-pixel lines, most significant bit first,
// with the end-of-facsimile block.
Bytes CodeG4(testkit::FilterTestEnv& env, const Image& image, int32_t x0, int32_t y0,
             int32_t width, int32_t height) {
  Bytes out;
  CcittCoder* coder = nullptr;
  EXPECT_EQ(CreateCcittCoder(&coder, env.resourceFile(),
                             CcittParams{static_cast<int16_t>(width), 0}),
            kOk);
  if (!coder) return out;
  coder->bitCount = 0;
  const FaxByteWriter sink{[](void* ctx, uint8_t byte) {
                             static_cast<Bytes*>(ctx)->push_back(byte);
                             return kOk;
                           },
                           &out};
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int32_t x = 0; x < width; ++x) {
      const bool inside = x0 + x < image.width && y0 + y < image.height;
      if (inside && image.At(x0 + x, y0 + y)) row[static_cast<size_t>(x) / 8] |= 0x80 >> (x % 8);
    }
    EXPECT_EQ(EncodeCcittRow(&sink, coder, row, CcittScheme::kG4), kOk);
  }
  EXPECT_EQ(EndCcittPage(&sink, coder, CcittScheme::kG4), kOk);
  (void)DestroyCcittCoder(coder);
  return out;
}

// --- CALS header fixtures ---

// A CALS header of type 1 or 2, blank from 1408 on.
Bytes CalsHeader(const char* type, const char* pelcount, const char* density) {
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

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- CALS writer ---

TEST(CalsWriter, HeaderRecordsAndValues) {
  struct Case {
    const char* label;
    uint16_t pitchX;
    uint16_t pitchY;
    const char* density;
  };
  const Case cases[] = {
      {"200 dpi", 1270, 1270, "0200"},
      {"300 by 200 dpi averages", 847, 1270, "0250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    env.Set("CAL_NOTES", "scanned");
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
    EXPECT_EQ(Text(file, 512, 7), "srcgph:");
    EXPECT_EQ(Text(file, 1408, 640), std::string(640, ' '));
  }
}

TEST(CalsWriter, WhiteRowsAreVerticalZeroThenTheEndOfBlock) {
  struct Case {
    int32_t rows;
    Bytes data;  // what follows the header
  };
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
  testkit::FilterTestEnv env;
  env.Set("BUFFERSIZE", "1000");  // several bands, the reference line carried between them
  const Image image = G4Picture(1001, 230);
  const std::string path = env.Path("page.cal");
  ASSERT_EQ(testkit::RunWriter(env, "CAL", image, path), kOk);
  ReadResult result;
  ASSERT_EQ(testkit::RunReader(env, "CAL", FileInput(path), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
  EXPECT_GT(result.bands, 1u);
  EXPECT_EQ(result.flags, kFaxReaderFlags);
  EXPECT_EQ(result.pitchX, 847);  // the kit's proposed 300 dpi
}

// --- CALS reader ---

TEST(CalsReader, DataStartAndDensity) {
  testkit::FilterTestEnv env;
  // Enough code to fill the rest of a 2048-byte header read.
  const Image image = G4Picture(300, 100);
  const Bytes code = CodeG4(env, image, 0, 0, 300, 100);
  ASSERT_GT(code.size(), 640u);
  const Bytes header = CalsHeader("1", "000300,000100", "0300");
  Bytes uniformTail = header;
  std::fill(uniformTail.begin() + 1408, uniformTail.end(), 'x');
  const Bytes shortHeader(header.begin(), header.begin() + 1408);
  struct Case {
    const char* label;
    Bytes file;
    uint16_t pitch;
  };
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
  ASSERT_EQ(testkit::RunReader(env, "CAL", BytesInput(cut, "cut.cal"), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, result.image, testkit::Compare::kValues));
  // The data ending in an earlier band is the end of the file.
  env.Set("BUFFERSIZE", "32");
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
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x84);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

struct TiledFile {
  Bytes types;  // contents of the tile-type list
  bool typeList = true;
  uint8_t tileTag = 0x04;
  Bytes extraTopLevel = {};  // an element in front of the document
};

Bytes TiledCals(testkit::FilterTestEnv& env, const Image& image, const TiledFile& spec) {
  Bytes tiles;
  for (int32_t ty = 0; ty < (image.height + 511) / 512; ++ty) {
    for (int32_t tx = 0; tx < (image.width + 511) / 512; ++tx) {
      tiles = Concat(tiles, Ber(spec.tileTag, CodeG4(env, image, tx * 512, ty * 512, 512, 512)));
    }
  }
  const Bytes context = spec.typeList ? Ber(0xA2, Ber(0xA9, spec.types)) : Ber(0xA2, {0x05, 0x01, 0x00});
  const Bytes set = Ber(0x31, Concat(Ber(0xA0, {0x01}), context));
  const Bytes document = Ber(0xA3, Concat(set, Ber(0x30, tiles)));
  char pelcount[16];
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
  const Case cases[] = {
      {"four types", {TileTypes({2, 2, 2, 2})}, nullptr},
      {"types past the tile count are dropped", {TileTypes({2, 2, 2, 2, 7, 7, 7, 7, 7})}, nullptr},
      {"tiles without a type are coded", {TileTypes({2})}, nullptr},
      {"other elements are skipped", {TileTypes({2}), true, 0x04, Ber(0xA0, {1, 2, 3})}, nullptr},
      {"a buffer smaller than a line", {TileTypes({})}, "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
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
  const Image image = G4Picture(600, 100);
  struct Case {
    const char* label;
    TiledFile spec;
    Result expected;
  };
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
  EXPECT_EQ(testkit::RunReader(env, "CAL", BytesInput(Slice(whole, 0, 2060), "t.cal"), &result),
            kErrUnexpectedEnd);
}

}  // namespace
}  // namespace krpls::formats
