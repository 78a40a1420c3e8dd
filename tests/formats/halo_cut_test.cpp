// Dr. Halo CUT: row records, palette files beside the picture, the writer's codes and
// its palette file placed only with a complete picture.
#include "formats/bitmap/halo_cut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

// Feeds hand-built CUT pictures and palette files to the reader and checks pixels, palettes and
// result codes, then checks the bytes the row encoder and the writer produce. A picture is
// normally CutHeader plus rows, each a 16-bit little-endian byte count followed by its records.
// PaletteFile lays out a palette and Ramp gives the colours expected back from it. Palette tests
// put both files in one FilterTestEnv directory, because the reader looks beside the picture
// unless a setting names another file, and settings must be made before the run they affect.
ByteFixture CutHeader(uint16_t width, uint16_t height, uint16_t reserved = 0) {
  ByteFixture f;
  f.U16Le(width).U16Le(height).U16Le(reserved);
  return f;
}

// A palette file: the 40-byte header and entries[0..count), laid out in blocks.
Bytes PaletteFile(uint8_t fileType, int16_t maxIndex, const std::vector<engine::Rgb>& entries) {
  ByteFixture f;
  f.Text("AH").U16Le(227).U16Le(0).U8(fileType).U8(0).U16Le(92).U16Le(0x8A9E);
  // These fields end at byte 20 and the fill at 40, where entry 0 starts. maxIndex is written as
  // given, whatever the number of entries, so a case can promise more than it holds.
  f.I16Le(maxIndex).U16Le(255).U16Le(255).U16Le(255).Fill(0, 20);
  for (const engine::Rgb& e : entries) {
    // An entry may not straddle a 512-byte block. The first block holds 78 entries, 40 + 78 x 6 =
    // 508, and its last 4 bytes become spaces; later blocks hold 85 and leave 2.
    if (512 - f.size() % 512 < 6) f.Fill(' ', 512 - f.size() % 512);
    f.U16Le(e.red).U16Le(e.green).U16Le(e.blue);
  }
  return f.bytes();
}

// Red equals the index, so up to 256 entries all differ and one read from the wrong offset fails
// the comparison.
std::vector<engine::Rgb> Ramp(size_t count) {
  std::vector<engine::Rgb> entries;
  for (size_t i = 0; i < count; ++i) {
    entries.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
  }
  return entries;
}

TEST(HaloCutReader, RecordsFillRowsAndNeverPassThem) {
  struct Case {
    const char* name;
    Bytes row;  // count and records of one 4-pixel row
    Bytes expected;
  };
  // In the first case the count is 5; 0x82 repeats 7 twice and 2 copies the next two bytes, giving
  // 7 7 1 2. In the second, the run 0x84 9 must still fill the row after the empty records.
  const std::vector<Case> cases = {
      {"run and literal", {5, 0, 0x82, 7, 2, 1, 2}, {7, 7, 1, 2}},
      {"0 and 0x80 hold nothing", {6, 0, 0x80, 0, 0x84, 9, 0, 0}, {9, 9, 9, 9}},
      {"a run past the row is cut", {3, 0, 0x8A, 5, 0}, {5, 5, 5, 5}},
      {"a literal past the row is cut", {7, 0, 6, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
      {"missing pixels stay 0", {3, 0, 0x81, 3, 0}, {3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ByteFixture f = CutHeader(4, 2);
    // The same row twice shows that the reader resumes where the count ends: bytes cut from an
    // overlong first row must not spill into the second.
    f.Append(c.row).Append(c.row);
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(haloCutReaderDriver, f.bytes(), &out), kOk) << c.name;
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(out.image.At(x, y), c.expected[x]) << c.name;
    }
  }
}

TEST(HaloCutReader, WithoutPaletteFileTheGreyPalette) {
  ByteFixture f = CutHeader(3, 1);
  f.U16Le(4).U8(3).U8(0).U8(1).U8(2);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(haloCutReaderDriver, f.bytes(), &out), kOk);
  ASSERT_EQ(out.image.palette.size(), 256u);
  EXPECT_EQ(out.image.palette[0], (engine::Rgb{0, 0, 0}));
  // Index 1 is near-white instead of grey level 1, which agrees with the whiteIndex expected
  // below.
  EXPECT_EQ(out.image.palette[1], (engine::Rgb{254, 254, 254}));
  EXPECT_EQ(out.image.palette[2], (engine::Rgb{2, 2, 2}));
  EXPECT_EQ(out.image.bitsPerPixel, 8);
  EXPECT_EQ(out.pitchX, 846);
  EXPECT_EQ(out.whiteIndex, 1);
  EXPECT_EQ(out.blackIndex, 0);
}

TEST(HaloCutReader, DamagedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // An end inside the 6-byte header has its own code, kErrEndOfFile; the ends after a full header
  // give kErrUnexpectedEnd. The zero sizes have no rows either, yet must report kErrSourceCorrupt,
  // so the size has to be judged before rows are read.
  const std::vector<Case> cases = {
      {"short header", {4, 0, 1}, kErrEndOfFile},
      {"reserved word", CutHeader(1, 1, 1).U16Le(1).U8(0).bytes(), kErrSourceFlavor},
      {"width 0", CutHeader(0, 1).bytes(), kErrSourceCorrupt},
      {"height 0", CutHeader(1, 0).bytes(), kErrSourceCorrupt},
      {"no rows", CutHeader(1, 1).bytes(), kErrUnexpectedEnd},
      {"count cut", CutHeader(1, 1).U8(3).bytes(), kErrUnexpectedEnd},
      {"records cut", CutHeader(2, 1).U16Le(3).U8(0x82).bytes(), kErrUnexpectedEnd},
      {"literal cut", CutHeader(2, 1).U16Le(4).U8(3).U8(1).bytes(), kErrUnexpectedEnd},
      {"second row missing", CutHeader(1, 2).U16Le(2).U8(0x81).U8(1).bytes(), kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(haloCutReaderDriver, c.bytes, &out), c.expected) << c.name;
  }
}

TEST(HaloCutReader, WideRowsTakeABandEach) {
  testkit::FilterTestEnv env;
  env.Set("BUFFERSIZE", "512");
  ByteFixture f = CutHeader(1000, 3);
  for (int y = 0; y < 3; ++y) {
    // Seven runs of 2 bytes, the last run of 2 and the closing 0 make 17.
    f.U16Le(17);
    for (int run = 0; run < 7; ++run) f.U8(0xFF).U8(static_cast<uint8_t>(y));
    f.U8(0x80 | 111).U8(static_cast<uint8_t>(y)).U8(0);  // 7 x 127 + 111 = 1000
  }
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, haloCutReaderDriver, testkit::BytesInput(f.bytes()), &out),
            kOk);
  EXPECT_EQ(out.bands, 3u);
  // The last pixel of the last row holds its row number, so a row cut short, which would leave 0,
  // or a misplaced band shows here.
  EXPECT_EQ(out.image.At(999, 2), 2u);
}

TEST(CutPaletteFile, EntriesFollowTheBlockRule) {
  struct Case {
    const char* name;
    Bytes palette;
    size_t setEntries;  // entries taken from the ramp, the rest black
    Result expected;
  };
  // maxIndex is the last index, so 15 means 16 entries, -1 none, and 300 is held to 256. A file of
  // type 9 is no error but leaves the palette black, not grey. Index 100 asks for 101 entries
  // where 50 exist, which fails the read.
  const std::vector<Case> cases = {
      {"maximum index 15", PaletteFile(10, 15, Ramp(16)), 16, kOk},
      {"256 entries across four blocks", PaletteFile(10, 255, Ramp(256)), 256, kOk},
      {"maximum index beyond 255", PaletteFile(10, 300, Ramp(256)), 256, kOk},
      {"negative maximum index", PaletteFile(10, -1, Ramp(4)), 0, kOk},
      {"not a palette", PaletteFile(9, 15, Ramp(16)), 0, kOk},
      {"entries cut", PaletteFile(10, 100, Ramp(50)), 50, kErrUnexpectedEnd},
      {"header cut", testkit::Slice(PaletteFile(10, 15, Ramp(16)), 0, 30), 0, kErrUnexpectedEnd},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    const std::string cut =
        env.temp().WriteFile("pic.cut", CutHeader(1, 1).U16Le(2).U8(0x81).U8(1).bytes());
    (void)env.temp().WriteFile("pic.PAL", c.palette);
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, haloCutReaderDriver, testkit::FileInput(cut), &out),
              c.expected)
        << c.name;
    // A failed read is judged by its code alone, so setEntries plays no part in those cases.
    if (c.expected != kOk) continue;
    const std::vector<engine::Rgb> ramp = Ramp(256);
    for (size_t i = 0; i < 256; ++i) {
      const engine::Rgb expected = i < c.setEntries ? ramp[i] : engine::Rgb{0, 0, 0};
      ASSERT_EQ(out.image.palette[i], expected) << c.name << " entry " << i;
    }
  }
}

TEST(CutPaletteFile, FoundWithoutCaseOrByTheSetting) {
  testkit::FilterTestEnv env;
  const std::string cut =
      env.temp().WriteFile("Photo.Cut", CutHeader(1, 1).U16Le(2).U8(0x81).U8(1).bytes());
  (void)env.temp().WriteFile("photo.pal", PaletteFile(10, 1, {{1, 2, 3}, {4, 5, 6}}));
  (void)env.temp().WriteFile("other.pal", PaletteFile(10, 1, {{9, 9, 9}, {7, 7, 7}}));
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, haloCutReaderDriver, testkit::FileInput(cut), &out), kOk);
  EXPECT_EQ(out.image.palette[1], (engine::Rgb{4, 5, 6}));
  // photo.pal still lies beside the picture, so the second read shows that the setting wins over
  // it.
  env.Set("CUTIPAL", env.Path("other.pal").c_str());
  ASSERT_EQ(testkit::RunReader(env, haloCutReaderDriver, testkit::FileInput(cut), &out), kOk);
  EXPECT_EQ(out.image.palette[1], (engine::Rgb{7, 7, 7}));
}

TEST(CutPaletteFile, NameBesideThePicture) {
  struct Case {
    const char* picture;
    const char* palette;
  };
  // An extension of up to three characters is replaced, even an empty one as in "x."; the four of
  // "cutx" stay and .PAL is added. A dot in a directory name does not count.
  const std::vector<Case> cases = {
      {"PIC.CUT", "PIC.PAL"},   {"PICTURE", "PICTURE.PAL"},
      {"dir/a.b", "dir/a.PAL"}, {"dir.x/photo", "dir.x/photo.PAL"},
      {"a.cutx", "a.cutx.PAL"}, {"x.", "x.PAL"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutPaletteName(c.picture), c.palette) << c.picture;
}

TEST(HaloCutWriter, EncodeCutRowBytes) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes expected;
  };
  // 300 splits into 127 + 127 + 46, and 46 with the high bit set is 0xAE. In the second case the
  // literal takes the first 3, which leaves a run of two.
  const std::vector<Case> cases = {
      {"300 equal bytes", Bytes(300, 9), {0xFF, 9, 0xFF, 9, 0xAE, 9}},
      {"literal then run", {1, 2, 3, 3, 3}, {3, 1, 2, 3, 0x82, 3}},
      {"one byte", {4}, {1, 4}},
      {"run of 128", Bytes(128, 5), {0xFF, 5, 0x81, 5}},
  };
  for (const Case& c : cases) {
    // EncodeCutRow writes through a bare pointer and returns the length used, so the buffer is
    // sized beforehand and trimmed afterwards.
    Bytes out(2 * c.row.size() + 2);
    out.resize(EncodeCutRow(c.row, out.data()));
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // A literal stretch of 200 bytes: 127, then 73.
  Bytes ramp(200);
  // No two neighbours are equal, so no run can form.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  Bytes out(2 * ramp.size() + 2);
  out.resize(EncodeCutRow(ramp, out.data()));
  ASSERT_EQ(out.size(), 202u);
  EXPECT_EQ(out[0], 127);
  // Offset 128 comes after the first count and its 127 bytes; the second stretch then starts with
  // ramp[127].
  EXPECT_EQ(out[128], 73);
  EXPECT_EQ(out[129], 127);
}

// Temp files an export leaves beside its destination.
size_t TempFilesBeside(const testkit::FilterTestEnv& env) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(env.temp().path())) {
    // Only the prefix marks a temp file, so the finished picture and palette in the same directory
    // are not counted.
    count += entry.path().filename().string().starts_with("vsk");
  }
  return count;
}

Image Sixteen(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 4);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, static_cast<uint32_t>((x + 3 * y) % 16));
  }
  return image;
}

TEST(HaloCutWriter, SixteenColoursRepeatToTheWholePaletteAndReadBack) {
  testkit::FilterTestEnv env;
  const Image image = Sixteen(301, 5);
  const std::string path = env.Path("PIC.CUT");
  ASSERT_EQ(testkit::RunWriter(env, haloCutWriterDriver, image, path), kOk);
  const Bytes pal = testkit::ReadFileBytes(env.Path("PIC.PAL"));
  ASSERT_EQ(pal.size(), 2048u);
  EXPECT_EQ(testkit::Slice(pal, 0, 14),
            (Bytes{'A', 'H', 227, 0, 0, 0, 10, 0, 92, 0, 0x9E, 0x8A, 255, 0}));
  EXPECT_EQ(std::string(pal.begin() + 20, pal.begin() + 38), "Vesko Systems Inc.");
  // Entry i: at 40 + 6i in the first block (78 entries), then 85 per block.
  auto entryAt = [](size_t i) {
    // Entry 77 is at 502, entry 78 opens the second block at 512 and entry 163 the third at 1024.
    if (i < 78) return 40 + 6 * i;
    return 512 * (1 + (i - 78) / 85) + 6 * ((i - 78) % 85);
  };
  EXPECT_EQ(testkit::Slice(pal, 508, 4), (Bytes{' ', ' ', ' ', ' '}));
  for (size_t i = 0; i < 256; ++i) {
    // Entry 15 is 255 and entry 16 starts again at 0, so the sixteen greys appear sixteen times.
    const uint8_t grey = static_cast<uint8_t>(17 * (i % 16));
    ASSERT_EQ(testkit::Slice(pal, entryAt(i), 6), (Bytes{grey, 0, grey, 0, grey, 0})) << i;
  }
  // The fourth block holds just entries 248 to 255, ending at byte 1584; spaces fill it to 2048.
  EXPECT_EQ(pal.back(), ' ');

  ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, haloCutReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, out.image));
  EXPECT_EQ(TempFilesBeside(env), 0u);
}

TEST(HaloCutWriter, RowsAreCountedAndEnded) {
  testkit::FilterTestEnv env;
  Image image = testkit::MakeImage(3, 2, 8);
  image.pixels = {1, 2, 3, 4, 4, 4};
  const Bytes file = testkit::WriteToBytes(env, "CUT", image);
  // Each count includes the closing 0 but not its own two bytes: 5 for 3 1 2 3 0, and 3 for 0x83 4
  // 0.
  EXPECT_EQ(file, (Bytes{3, 0, 2, 0, 0, 0, 5, 0, 3, 1, 2, 3, 0, 3, 0, 0x83, 4, 0}));
}

TEST(HaloCutWriter, AFailedExportLeavesNoPaletteFile) {
  testkit::FilterTestEnv env;
  testkit::WriteOptions options;
  options.abortAfterPolls = 0;
  options.bandRows = 1;
  EXPECT_EQ(testkit::RunWriter(env, haloCutWriterDriver, Sixteen(8, 4), env.Path("pic.cut"),
                               nullptr, options),
            kErrUserAbort);
  EXPECT_FALSE(std::filesystem::exists(env.Path("pic.PAL")));
  EXPECT_EQ(TempFilesBeside(env), 0u);

  // The directory "missing" is never created, so the palette cannot be placed, and that alone must
  // fail the export.
  env.Set("CUTOPAL", env.Path("missing/x.pal").c_str());
  EXPECT_EQ(testkit::RunWriter(env, haloCutWriterDriver, Sixteen(8, 4), env.Path("b.cut")),
            kErrFileNotFound);
}

}  // namespace
}  // namespace krpls::formats
