// IFF ILBM and PBM: chunks, planes, ByteRun1, HAM and per-row tables, short maps, masks,
// damaged files and the writer's chunks and codes.
#include "formats/bitmap/iff.h"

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

// The defaults describe the smallest useful picture: one row of eight pixels in one plane, without
// mask or compression. The tests fill it by position, as {8, 1, 1, 0, 2} for compression 2, so the
// order of the members must stay.
struct Bmhd {
  uint16_t width = 8;
  uint16_t height = 1;
  uint8_t planes = 1;
  uint8_t masking = 0;
  uint8_t compression = 0;
  uint8_t xAspect = 1;
  uint8_t yAspect = 1;
  uint16_t transparent = 0;
};

// The length field holds the size of the data alone. Data of odd size is followed by a 0 byte that
// is not counted: 3 bytes of data are written as length 3 and 4 bytes. `id` must have four
// characters, which is why PBM carries a space where it is used as a form type.
ByteFixture& Chunk(ByteFixture& f, const char* id, const Bytes& data) {
  f.Text(id).U32Be(static_cast<uint32_t>(data.size())).Append(data);
  if (data.size() % 2) f.U8(0);
  return f;
}

// Gives the 20 bytes of a BMHD. The two zero words are the picture's position, the single 0 is the
// pad byte after the compression, and the last two words repeat the size as the page size.
Bytes BmhdBytes(const Bmhd& b) {
  ByteFixture f;
  f.U16Be(b.width).U16Be(b.height).U16Be(0).U16Be(0).U8(b.planes).U8(b.masking).U8(b.compression);
  f.U8(0).U16Be(b.transparent).U8(b.xAspect).U8(b.yAspect).U16Be(b.width).U16Be(b.height);
  return f.bytes();
}

// FORM type, BMHD, the extra chunks, BODY.
Bytes IffFile(const char* type, const Bmhd& b,
              const std::vector<std::pair<const char*, Bytes>>& chunks, const Bytes& body) {
  // The form type and the chunks are collected first, because the FORM length in front of them
  // must cover them all.
  ByteFixture inner;
  inner.Text(type);
  Chunk(inner, "BMHD", BmhdBytes(b));
  for (const auto& [id, data] : chunks) Chunk(inner, id, data);
  Chunk(inner, "BODY", body);
  ByteFixture f;
  f.Text("FORM").U32Be(static_cast<uint32_t>(inner.size())).Append(inner.bytes());
  return f.bytes();
}

Bytes GreyMap(size_t entries) {
  Bytes map;
  for (size_t i = 0; i < entries; ++i) {
    // The greys run evenly from 0 to 255, so two entries are black and white and 256 entries are
    // each their own index. A single entry would divide by zero and is set to 0 instead.
    const auto v = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
    map.insert(map.end(), {v, v, v});
  }
  return map;
}

Result Read(const Bytes& bytes, ReadResult* out, const char* bufferSize = nullptr) {
  testkit::FilterTestEnv env;
  if (bufferSize) env.Set("BUFFERSIZE", bufferSize);
  testkit::ReadOptions options;
  // Keeps the raw rows in bandRows, where HamAndRowTables looks at the 12-bit pixels as the reader
  // delivers them.
  options.keepBandRows = true;
  return testkit::RunReader(env, iffReaderDriver, testkit::BytesInput(bytes), out, options);
}

TEST(IffReader, FivePlanesByteRun1AndTheAspect) {
  // 320 x 200: plane p of row y is all 0xFF when bit p of (y % 32) is set.
  Bmhd b{320, 200, 5, 0, 1, 10, 11};
  ByteFixture body;
  // A plane row of 320 pixels has 40 bytes, coded as one run: control byte -39 repeats the next
  // byte 1 + 39 = 40 times. Row 17 is binary 10001, so its planes 0 and 4 are 0xFF and all its
  // pixels are 17.
  for (int y = 0; y < 200; ++y) {
    for (int p = 0; p < 5; ++p)
      body.U8(static_cast<uint8_t>(-39)).U8(((y % 32) >> p) & 1 ? 0xFF : 0);
  }
  ReadResult out;
  ASSERT_EQ(Read(IffFile("ILBM", b, {{"CMAP", GreyMap(32)}}, body.bytes()), &out), kOk);
  EXPECT_EQ(out.image.bitsPerPixel, 5);
  // The aspect 10:11 shows in the pitches: 846 * 11 / 10 = 930.6, cut to 930.
  EXPECT_EQ(out.pitchX, 846);
  EXPECT_EQ(out.pitchY, 930);
  EXPECT_EQ(out.flags & 0x45, 0x45);
  for (int32_t y : {0, 1, 17, 31, 199})
    EXPECT_EQ(out.image.At(y % 320, y), static_cast<uint32_t>(y % 32)) << y;
}

TEST(IffReader, ChunkyMaskedAndDeepPictures) {
  struct Case {
    const char* name;
    Bytes file;
    uint8_t depth;
    std::vector<uint32_t> pixels;  // the first row's first pixels
  };
  // In the ByteRun1 cases 0xFD is -3 and repeats the 5 four times, and 0x80 is skipped, so that 1
  // then announces two literal bytes. With masking 1 each plane row of two bytes is followed by a
  // mask row of two bytes; if the 0xFF bytes were taken for picture data, the second row would
  // come out wrong or the rows would shift.
  const std::vector<Case> cases = {
      {"PBM of 8 bits",
       IffFile("PBM ", {4, 1, 8}, {{"CMAP", GreyMap(256)}}, {9, 8, 7, 6}),
       8,
       {9, 8, 7, 6}},
      {"PBM ByteRun1",
       IffFile("PBM ", {4, 1, 8, 0, 1}, {{"CMAP", GreyMap(256)}}, {0xFD, 5}),
       8,
       {5, 5, 5, 5}},
      {"mask rows dropped",
       IffFile("ILBM", {8, 2, 1, 1}, {{"CMAP", GreyMap(2)}},
               {0xF0, 0, 0xFF, 0xFF, 0x0F, 0, 0xFF, 0xFF}),
       1,
       {1, 1, 1, 1, 0, 0, 0, 0}},
      {"a no-op control byte",
       IffFile("ILBM", {8, 1, 1, 0, 1}, {{"CMAP", GreyMap(2)}}, {0x80, 1, 0xAA, 0}),
       1,
       {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    ReadResult out;
    ASSERT_EQ(Read(c.file, &out), kOk) << c.name;
    EXPECT_EQ(out.image.bitsPerPixel, c.depth) << c.name;
    for (size_t x = 0; x < c.pixels.size(); ++x) {
      EXPECT_EQ(out.image.At(static_cast<int32_t>(x), 0), c.pixels[x]) << c.name << " x " << x;
    }
  }
  // 24 planes without a map: planes 0-7 red, 8-15 green, 16-23 blue.
  ByteFixture body;
  // One pixel still takes two bytes in each plane. Plane 0 is the lowest red bit, 0x01, plane 15
  // the highest green bit and plane 23 the highest blue bit, 0x80 each, which gives 0x018080.
  for (int p = 0; p < 24; ++p) body.U8(p == 0 || p == 15 || p == 23 ? 0x80 : 0).U8(0);
  ReadResult out;
  ASSERT_EQ(Read(IffFile("ILBM", {1, 1, 24}, {}, body.bytes()), &out), kOk);
  EXPECT_EQ(out.image.bitsPerPixel, 24);
  EXPECT_EQ(out.image.At(0, 0), 0x018080u);
}

TEST(IffReader, ShortMapsAreCompletedWithHalves) {
  Bytes map;
  // Six planes need 64 entries but the map has 32. Entries 32 to 63 must be entries 0 to 31 with
  // each component halved: entry 31 is (248, 200, 101), so entry 63 is (124, 100, 50). The odd 101
  // shows that halves are cut, not rounded up.
  for (int i = 0; i < 32; ++i) map.insert(map.end(), {static_cast<uint8_t>(8 * i), 200, 101});
  ByteFixture body;
  for (int p = 0; p < 6; ++p) body.U8(0).U8(0);
  ReadResult out;
  ASSERT_EQ(Read(IffFile("ILBM", {8, 1, 6}, {{"CMAP", map}}, body.bytes()), &out), kOk);
  ASSERT_EQ(out.image.palette.size(), 64u);
  EXPECT_EQ(out.image.palette[31], (engine::Rgb{248, 200, 101}));
  EXPECT_EQ(out.image.palette[32], (engine::Rgb{0, 100, 50}));
  EXPECT_EQ(out.image.palette[63], (engine::Rgb{124, 100, 50}));
}

// Six plane rows of a HAM6 row of width 8 from its codes.
ByteFixture& HamRow(ByteFixture& f, const std::vector<uint8_t>& codes) {
  // Turns pixel codes into planes: bit p of the code at x goes to bit 7 - x of plane p. The code
  // 0x1F at x = 1 sets 0x40 in planes 0 to 4. The second byte of each plane row is padding to 16
  // bits, so a row takes no more than eight codes.
  for (int p = 0; p < 6; ++p) {
    uint8_t bits = 0;
    for (size_t x = 0; x < codes.size(); ++x)
      bits |= static_cast<uint8_t>(((codes[x] >> p) & 1) << (7 - x));
    f.U8(bits).U8(0);
  }
  return f;
}

TEST(IffReader, HamAndRowTables) {
  // Entry 0 is 0x123 in 4-bit components and entry 1 is 0xFFF. The resize fills the remaining 14
  // of the 16 entries with black.
  Bytes map = {0x10, 0x20, 0x30, 0xF0, 0xF0, 0xF0};
  map.resize(48);
  // The upper two bits of a code choose the action, the lower four give the value. 0x00 takes
  // entry 0, 0x123; 0x1F sets blue to F, 0x12F; 0x2A sets red to A, 0xA2F; 0x35 sets green to 5,
  // 0xA5F; 0x01 takes entry 1, 0xFFF.
  const std::vector<uint8_t> codes = {0x00, 0x1F, 0x2A, 0x35, 0x01, 0x00, 0x00, 0x00};
  ByteFixture body;
  HamRow(body, codes);
  HamRow(body, {0x15, 0, 0, 0, 0, 0, 0, 0});
  ReadResult out;
  // The CAMG value 0x0800 is the HAM flag, which makes the reader take the six planes as HAM
  // codes.
  ASSERT_EQ(
      Read(IffFile("ILBM", {8, 2, 6}, {{"CMAP", map}, {"CAMG", {0, 0, 0x08, 0}}}, body.bytes()),
           &out),
      kOk);
  EXPECT_EQ(out.image.bitsPerPixel, 12);
  // A 12-bit pixel is a little-endian word with red in bits 8 to 11, green in 4 to 7 and blue in 0
  // to 3, so a row of eight pixels takes 16 bytes.
  auto at = [&](size_t x, size_t y) {
    return out.bandRows[y * 16 + 2 * x] | out.bandRows[y * 16 + 2 * x + 1] << 8;
  };
  EXPECT_EQ(at(0, 0), 0x123);
  EXPECT_EQ(at(1, 0), 0x12F);
  EXPECT_EQ(at(2, 0), 0xA2F);
  EXPECT_EQ(at(3, 0), 0xA5F);
  EXPECT_EQ(at(4, 0), 0xFFF);
  // The next row starts again from entry 0.
  EXPECT_EQ(at(0, 1), 0x125);

  // Per-row tables: entry 1 is red on row 0, green on row 1 (CTBL), green on both
  // rows of a pair (SHAM with one table per two rows).
  ByteFixture rows;
  // Only the first pixel of plane 0 is set, so in both rows pixel 0 has index 1 and the others
  // index 0. Any difference between the rows then comes from the tables.
  for (int y = 0; y < 2; ++y) {
    rows.U8(0x80).U8(0);
    for (int p = 1; p < 4; ++p) rows.U8(0).U8(0);
  }
  ByteFixture tables;
  // Each table has 16 words, here 0, one colour and 28 zero bytes, and CTBL holds one table per
  // row without a header.
  tables.U16Be(0).U16Be(0xF00).Fill(0, 28).U16Be(0).U16Be(0x0F0).Fill(0, 28);
  ReadResult ctbl;
  ASSERT_EQ(
      Read(IffFile("ILBM", {8, 2, 4}, {{"CMAP", map}, {"CTBL", tables.bytes()}}, rows.bytes()),
           &ctbl),
      kOk);
  EXPECT_EQ(ctbl.bandRows[0] | ctbl.bandRows[1] << 8, 0xF00);
  EXPECT_EQ(ctbl.bandRows[16] | ctbl.bandRows[17] << 8, 0x0F0);
  ByteFixture sham;
  // Unlike CTBL, SHAM starts with a word of its own before the first table. Without that extra 0
  // the colour would land in entry 0 instead of entry 1.
  sham.U16Be(0).U16Be(0).U16Be(0x0F0).Fill(0, 28);
  ReadResult shared;
  ASSERT_EQ(Read(IffFile("ILBM", {8, 2, 4}, {{"CMAP", map}, {"SHAM", sham.bytes()}}, rows.bytes()),
                 &shared),
            kOk);
  EXPECT_EQ(shared.bandRows[0] | shared.bandRows[1] << 8, 0x0F0);
  EXPECT_EQ(shared.bandRows[16] | shared.bandRows[17] << 8, 0x0F0);
}

TEST(IffReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  const Bytes map = GreyMap(2);
  // A file that does not begin as a FORM is refused as another flavour. A FORM of another type, or
  // a header with impossible values, is corrupt. Missing data gives kErrUnexpectedEnd: a row of 32
  // pixels needs four bytes but has two, and the control byte 0x03 announces four literals but one
  // follows. The cut at 48 ends the file right after the CMAP chunk's own header, 12 + 28 + 8
  // bytes.
  const std::vector<Case> cases = {
      {"not IFF", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, kErrSourceFlavor},
      {"short", {'F', 'O', 'R', 'M'}, kErrSourceFlavor},
      {"another form", {'F', 'O', 'R', 'M', 0, 0, 0, 4, '8', 'S', 'V', 'X'}, kErrSourceCorrupt},
      {"compression 2", IffFile("ILBM", {8, 1, 1, 0, 2}, {{"CMAP", map}}, {0, 0}),
       kErrSourceCorrupt},
      {"width 0", IffFile("ILBM", {0, 1, 1}, {{"CMAP", map}}, {0, 0}), kErrSourceCorrupt},
      {"height 0", IffFile("ILBM", {8, 0, 1}, {{"CMAP", map}}, {0, 0}), kErrSourceCorrupt},
      {"0 planes", IffFile("ILBM", {8, 1, 0}, {{"CMAP", map}}, {0, 0}), kErrSourceCorrupt},
      {"7 planes without a map", IffFile("ILBM", {8, 1, 7}, {}, Bytes(14)), kErrSourceCorrupt},
      {"27 planes", IffFile("ILBM", {8, 1, 27}, {}, Bytes(54)), kErrSourceCorrupt},
      {"HAM of 9 planes",
       IffFile("ILBM", {8, 1, 9}, {{"CMAP", map}, {"CAMG", {0, 0, 8, 0}}}, Bytes(18)),
       kErrSourceCorrupt},
      {"PBM of 3 bits", IffFile("PBM ", {8, 1, 3}, {{"CMAP", map}}, Bytes(4)), kErrSourceCorrupt},
      {"no BODY", testkit::Slice(IffFile("ILBM", {8, 1, 1}, {{"CMAP", map}}, {}), 0, 48),
       kErrUnexpectedEnd},
      {"body cut inside the first row", IffFile("ILBM", {32, 2, 1}, {{"CMAP", map}}, {0, 0}),
       kErrUnexpectedEnd},
      {"runs cut", IffFile("ILBM", {32, 1, 1, 0, 1}, {{"CMAP", map}}, {0x03, 1}),
       kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(iffReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

// A body cut short: the rows before the cut are the whole file's, the rest 0, with
// warning 15; bands after the one that held the cut are 0 too.
TEST(IffReader, CutBodyKeepsTheRowsBeforeTheCut) {
  Image grey = testkit::MakeImage(40, 32, 8);
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    grey.pixels[i] = static_cast<uint32_t>(i * 7 % 256);
  Image deep = testkit::MakeImage(40, 32, 24);
  for (size_t i = 0; i < deep.pixels.size(); ++i)
    deep.pixels[i] = static_cast<uint32_t>(i * 0x10305);
  for (const Image& image : {grey, deep}) {
    SCOPED_TRACE(image.bitsPerPixel);
    testkit::FilterTestEnv env;
    // Set before the picture is written, so it holds for the writer and for both reads.
    env.Set("BUFFERSIZE", "400");
    const Bytes whole = testkit::WriteToBytes(env, "IFF", image);
    ReadResult full;
    ASSERT_EQ(testkit::RunReader(env, iffReaderDriver, testkit::BytesInput(whole), &full), kOk);
    // The chunk headers keep the sizes of the whole file, so the body ends before its stated
    // length. Unlike the cut inside the first row in DamagedFiles, this one leaves complete rows,
    // and the read succeeds.
    const Bytes cut = testkit::Slice(whole, 0, whole.size() * 3 / 4);
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, iffReaderDriver, testkit::BytesInput(cut), &out), kOk);
    // The list must match exactly, so the warning comes once, however many rows and bands are
    // missing.
    EXPECT_EQ(out.notices, std::vector<int16_t>{kWarnDataEndsEarly});
    ASSERT_EQ(out.image.pixels.size(), full.image.pixels.size());
    const size_t width = 40;
    // Just the first four and the last four rows are compared. Where the cut falls among the rows
    // depends on how well each row was compressed, so the rows around it are left unchecked.
    for (size_t i = 0; i < 4 * width; ++i)
      ASSERT_EQ(out.image.pixels[i], full.image.pixels[i]) << i;
    for (size_t i = out.image.pixels.size() - 4 * width; i < out.image.pixels.size(); ++i) {
      ASSERT_EQ(out.image.pixels[i], 0u) << i;
    }
  }
}

TEST(IffWriter, EncodeIffByteRun1RowBytes) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes expected;
  };
  // A run covers at most 128 bytes: 129 sevens become 0x81, a run of 128, and a literal of one. In
  // the second case control byte 2 announces three literals, 1, 2 and the first 3, and 0xFF
  // repeats 3 twice for the rest. Two equal bytes with nothing before them are coded as a run.
  const std::vector<Case> cases = {
      {"129 equal bytes", Bytes(129, 7), {0x81, 7, 0x00, 7}},
      {"a literal keeps the pair's first byte", {1, 2, 3, 3, 3}, {2, 1, 2, 3, 0xFF, 3}},
      {"two equal bytes", {4, 4}, {0xFF, 4}},
  };
  for (const Case& c : cases) {
    // The encoder gets a bare pointer and no size, so the buffer is made larger than the coded row
    // can become. The returned length then trims it for the comparison.
    Bytes out(2 * c.row.size() + 2);
    out.resize(EncodeIffByteRun1Row(c.row, out.data()));
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// The chunk `id`'s data in a FORM file, or empty.
Bytes FindChunk(const Bytes& file, const char* id) {
  // The walk begins after FORM, its length and the form type, 12 bytes. The loop condition makes
  // sure that a whole chunk header is left before it is read.
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = static_cast<uint32_t>(file[at + 4] << 24 | file[at + 5] << 16 |
                                                file[at + 6] << 8 | file[at + 7]);
    if (std::string(file.begin() + static_cast<long>(at),
                    file.begin() + static_cast<long>(at) + 4) == id) {
      return testkit::Slice(file, at + 8, size);
    }
    // Steps over the header, the data and the pad byte that the size leaves out: a chunk of 3
    // bytes takes 8 + 3 + 1 = 12.
    at += 8 + size + size % 2;
  }
  return {};
}

TEST(IffWriter, ChunksForEachKind) {
  struct Case {
    const char* name;
    Image image;
    uint8_t planes;
    size_t cmapEntries;
    bool ham;
  };
  Image two = testkit::BilevelImage(9, 3, [](int32_t x, int32_t y) { return (x + y) % 3 == 0; });
  Image grey = testkit::MakeImage(5, 2, 8);
  for (size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = static_cast<uint32_t>(i * 25);
  // Greys from 60 to 187 in scattered order. 37 and 128 have no common factor, so each of the 128
  // greys occurs twice, and neither pure black nor pure white is among them.
  for (size_t i = 0; i < grey.palette.size(); ++i) {
    const auto v = static_cast<uint8_t>(60 + (i * 37) % 128);
    grey.palette[i] = {v, v, v};
  }
  Image twelve = testkit::MakeImage(7, 2, 12);
  for (size_t i = 0; i < twelve.pixels.size(); ++i) twelve.pixels[i] = i % 2 ? 0xFF0000 : 0x00FF00;
  Image deep = testkit::MakeImage(3, 1, 24);
  deep.pixels = {0x102030, 0x405060, 0x708090};
  // Up to 8 bits the depth gives the planes and a full map. 12 bits are written as HAM6 with 16
  // map entries and a CAMG, and 24 bits as 24 planes without a map.
  const std::vector<Case> cases = {
      {"two colours", two, 1, 2, false},
      {"256 colours", grey, 8, 256, false},
      {"12 bits", twelve, 6, 16, true},
      {"24 bits", deep, 24, 0, false},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    const Bytes file = testkit::WriteToBytes(env, "IFF", c.image);
    ASSERT_GT(file.size(), 12u) << c.name;
    const Bytes bmhd = FindChunk(file, "BMHD");
    ASSERT_EQ(bmhd.size(), 20u) << c.name;
    // Offsets in the 20 bytes that BmhdBytes lays out: planes at 8, compression at 10 with 1 for
    // ByteRun1, the two aspect bytes at 14 and 15.
    EXPECT_EQ(bmhd[8], c.planes) << c.name;
    EXPECT_EQ(bmhd[10], 1) << c.name;
    EXPECT_EQ(bmhd[14], 3) << c.name;  // pitch 847: aspect 3
    EXPECT_EQ(bmhd[15], 3) << c.name;
    const Bytes cmap = FindChunk(file, "CMAP");
    EXPECT_EQ(cmap.size(), 3 * c.cmapEntries) << c.name;
    // FindChunk gives empty bytes for a missing chunk, so the same comparison also checks that the
    // other kinds have no CAMG.
    EXPECT_EQ(FindChunk(file, "CAMG"), c.ham ? (Bytes{0, 0, 8, 0}) : Bytes{}) << c.name;
    // FORM counts the whole file, pad included; BODY only its data.
    EXPECT_EQ(file.size() % 2, 0u) << c.name;
    EXPECT_EQ(static_cast<size_t>(file[4] << 24 | file[5] << 16 | file[6] << 8 | file[7]),
              file.size() - 8)
        << c.name;
    if (c.cmapEntries == 2) {
      EXPECT_EQ(cmap, (Bytes{0, 0, 0, 255, 255, 255})) << c.name;
    }
    // Byte 765 is 3 * 255, the start of the last map entry.
    if (c.cmapEntries == 256) {
      // No pure black or white: the darkest entry at 0, the lightest at 255.
      EXPECT_EQ(testkit::Slice(cmap, 0, 3), (Bytes{60, 60, 60})) << c.name;
      // The halved distance cannot tell 186 from 187.
      EXPECT_GE(cmap[765], 186) << c.name;
    }
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, iffReaderDriver, testkit::BytesInput(file), &out), kOk)
        << c.name;
    // A HAM picture may differ from its source, so for that case it is enough that the file can be
    // read.
    if (!c.ham) {
      EXPECT_TRUE(testkit::SamePixels(c.image, out.image)) << c.name;
    }
  }
}

TEST(IffWriter, AnOddBodyIsPaddedOutsideItsSize) {
  testkit::FilterTestEnv env;
  // 1 plane, 3 rows of 2 bytes, each coded as {0xFF, byte}: 6 bytes; a width that gives
  // odd coded rows: one literal of 2 bytes -> 3 bytes a row.
  Image image = testkit::BilevelImage(16, 1, [](int32_t x, int32_t) { return x < 8; });
  const Bytes file = testkit::WriteToBytes(env, "IFF", image);
  const Bytes body = FindChunk(file, "BODY");
  // Control byte 1 announces two literals: 0 for the eight black pixels on the left and 0xFF for
  // the white ones. That makes three bytes, and the chunk's size says so.
  EXPECT_EQ(body, (Bytes{1, 0, 0xFF}));  // black is entry 0
  EXPECT_EQ(file.size() % 2, 0u);
  // BODY is the last chunk and its data ends in 0xFF, so a final 0 can only be the pad byte. The
  // FORM length checked below does count it.
  EXPECT_EQ(file.back(), 0);
  EXPECT_EQ(static_cast<size_t>(file[4] << 24 | file[5] << 16 | file[6] << 8 | file[7]),
            file.size() - 8);
}

}  // namespace
}  // namespace krpls::formats
