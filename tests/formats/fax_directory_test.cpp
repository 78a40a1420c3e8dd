// The fax formats with a little-endian tag directory: MIF (read only), CFP, GAM (read by
// the TIFF reader, or by the small directory reader when that one refuses the file) and
// EFX (written here, read by the TIFF reader).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "engine/document.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "platform/dirs.h"
#include "tests/kit/fax_kit.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::ByteFixture;
using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::ReadResult;

// Takes files with a little-endian tag directory, some put together by hand and some from the
// writers, and checks their bytes, their directory values and the pixels read back. DirectoryFile
// places an entry list and a coded page at fixed offsets, so a case can drop or spoil one entry
// and keep the rest. For written files the tests look at raw offsets first and then run the reader
// on the same bytes. One GAM test also patches a written file by entry position, so it depends on
// the order of that writer's entries.
Image DirectoryPicture(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 5 == 0 || (x * 13 + y * 5) % 41 < 3 || (x > 900 && x < 940);
  });
}

// "II", 42, a directory at 8 of up to eight entries, the two rationals at 112 and 120,
// then from 128 junk bytes and the code.
constexpr uint32_t kRationalXAt = 112;
// A rational is two 32-bit words, so the second starts 8 bytes after the first and the code 8
// bytes after that.
constexpr uint32_t kRationalYAt = 120;
constexpr uint32_t kCodeAt = 128;
// One directory entry, written with type 4 and count 1. For 282 and 283 the value is the offset of
// a rational, not the resolution.
struct DirEntry {
  uint16_t tag;
  uint32_t value;
};
// The four words are numerator and denominator for x, then for y; the default is 200 by 200. They
// are in the file in every case, but only entries 282 and 283 point to them.
Bytes DirectoryFile(const std::vector<DirEntry>& entries, const Bytes& code,
                    const uint32_t (&rationals)[4] = {200, 1, 200, 1}, const Bytes& junk = {}) {
  ByteFixture f;
  f.Text("II").U16Le(42).U32Le(8).U16Le(static_cast<uint16_t>(entries.size()));
  for (const DirEntry& e : entries) f.U16Le(e.tag).U16Le(4).U32Le(1).U32Le(e.value);
  // Eight entries end at 8 + 2 + 96 + 4 = 110, which leaves two bytes to fill. With a ninth the
  // size would pass 112 and the unsigned difference would wrap.
  f.U32Le(0).Fill(0, kRationalXAt - f.size());
  for (uint32_t v : rationals) f.U32Le(v);
  f.Append(junk).Append(code);
  return f.bytes();
}

uint32_t U32At(const Bytes& file, size_t at) {
  // The top byte alone needs widening: shifted by 24 it could reach the sign bit of an int, the
  // others cannot.
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
}

TEST(MicroFax, DirectoriesDecide) {
  testkit::FilterTestEnv env;
  const Image image = DirectoryPicture(12);
  // The same page in both bit orders. A case passes only when the reader takes the order its
  // directory states, or MSB-first when 266 is missing.
  const Bytes msb = testkit::FaxG3Page(env, image, false);
  const Bytes lsb = testkit::FaxG3Page(env, image, true);
  const DirEntry width{256, 1728};
  const DirEntry data{273, kCodeAt};
  const DirEntry resX{282, kRationalXAt};
  const DirEntry resY{283, kRationalYAt};
  struct Case {
    const char* label;
    Bytes file;
    Result result;
    uint16_t pitchX;
    uint16_t pitchY;
  };
  // The defaults are 1270 by 2540, and each axis falls back by itself: 204/0 keeps 1270 while 98/1
  // still gives 2592. The quotient is a whole number, so 1/2 and 3/4 are both 0. Pitches come out
  // rounded up: 254000 / 204 is 1245.1 and gives 1246. A width must be above 0 and below 65536,
  // and without 273 the reader looks for a line of that width.
  const Case cases[] = {
      {"266 = 2 is LSB-first", DirectoryFile({width, {266, 2}, data}, lsb), kOk, 1270, 2540},
      {"266 = 1 is MSB-first", DirectoryFile({width, {266, 1}, data}, msb), kOk, 1270, 2540},
      {"without 266 MSB-first", DirectoryFile({width, data}, msb), kOk, 1270, 2540},
      {"204/1 and 98/1", DirectoryFile({width, data, resX, resY}, msb, {204, 1, 98, 1}), kOk, 1246,
       2592},
      {"a denominator of 0 keeps the default",
       DirectoryFile({data, resX, resY}, msb, {204, 0, 98, 1}), kOk, 1270, 2592},
      {"a quotient of 0 keeps the default", DirectoryFile({data, resX, resY}, msb, {1, 2, 3, 4}),
       kOk, 1270, 2540},
      {"without 273 the first line of the width", DirectoryFile({width}, msb), kOk, 1270, 2540},
      {"width 0", DirectoryFile({{256, 0}, data}, msb), kErrSourceCorrupt, 0, 0},
      {"width 65536", DirectoryFile({{256, 65536}, data}, msb), kErrSourceCorrupt, 0, 0},
      {"no line of the width", DirectoryFile({{256, 1000}}, msb), kErrSourceFlavor, 0, 0},
      {"a directory past the end",
       ByteFixture().Text("II").U16Le(42).U32Le(5000).Append(msb).bytes(), kErrUnexpectedEnd, 0, 0},
      {"entries cut off", testkit::Slice(DirectoryFile({width, data}, msb), 0, 20),
       kErrUnexpectedEnd, 0, 0},
      {"a rational past the end", DirectoryFile({width, data, {282, 90000}}, msb),
       kErrUnexpectedEnd, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "MIF", BytesInput(c.file), &read), c.result);
    // Failing cases carry pitches of 0 that are not compared.
    if (c.result != kOk) continue;
    EXPECT_EQ(read.pitchX, c.pitchX);
    EXPECT_EQ(read.pitchY, c.pitchY);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
}

TEST(FaxPortable, WrittenFilesReadBackWhole) {
  testkit::FilterTestEnv env;
  const Image image = DirectoryPicture(40);
  testkit::WriteOptions options;
  options.pitchX = options.pitchY = 1270;
  const Bytes file = testkit::WriteToBytes(env, "CFP", image, options);
  ASSERT_GT(file.size(), 380u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'I', 'I', 42, 0}));
  // The row count is at 42 and the code's length at 150, the code being all that follows byte 360.
  EXPECT_EQ(U32At(file, 42), 40u);
  EXPECT_EQ(U32At(file, 150), file.size() - 360);
  // An end-of-line code, zeros and then a 1, filled up to end on a byte boundary.
  EXPECT_EQ(testkit::Slice(file, 360, 2), (Bytes{0x00, 0x01}));
  // Each 00 10 01 is two end-of-line codes of eleven zeros and a 1, so the page closes with six in
  // a row.
  EXPECT_EQ(testkit::Slice(file, file.size() - 9, 9),
            (Bytes{0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01}));
  // The directory of the header names the code, its width and order.
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 273), 360u);
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 256), 1728u);
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 266), 1u);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "CFP", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.pitchX, 1270);
  EXPECT_EQ(read.pitchY, 1270);
  // The end of line at 360 goes with the first row, which is kept.
  EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
}

// The header comes from the resource file; without its item the export stops.
TEST(FaxPortable, AResourceFileWithoutTheHeaderStopsTheExport) {
  testkit::TempDir dir("krpls_cfp_res_");
  const std::string path = dir.Path("DAD.RES");
  // The test works on a copy, since it changes the file and other tests need the program's own
  // one.
  std::filesystem::copy_file(platform::ProgramDirectory() + engine::kResourceFileName, path);
  core::IFile* file = nullptr;
  ASSERT_EQ(core::OpenIndexedFileByName(&file, path.c_str(), core::kStreamWrite,
                                        core::kIFileTypeResource),
            kOk);
  core::IFileEntry* entry = core::FindIndexedEntry(file, 145);
  ASSERT_NE(entry, nullptr);
  // The entry gets another id, so a search for 145 finds nothing though the data is still there.
  entry->id = 9145;
  ASSERT_EQ(core::CloseIndexedFileAndStream(file), kOk);
  // Made after the file is closed, so that the environment opens the changed copy.
  testkit::FilterTestEnv env(path);
  ASSERT_NE(env.resourceFile(), nullptr);
  testkit::WriteOptions options;
  options.pitchX = options.pitchY = 1270;
  EXPECT_EQ(
      testkit::RunWriter(env, "CFP", DirectoryPicture(4), env.Path("out.001"), nullptr, options),
      kErrResourceNotInFile);
}

TEST(GammaLinkFax, PitchFollowsTheProposedResolution) {
  struct Case {
    const char* label;
    uint16_t proposed;
    uint16_t pitchY;
    uint32_t dpiY;
  };
  // The writer moves a proposed pitch to its own one: 1296 is 196 dpi and becomes 1323, which is
  // 192; 2592 is 98 dpi and becomes 2646, which is 96.
  const Case cases[] = {{"196 dpi", 1296, 1323, 192}, {"98 dpi", 2592, 2646, 96}};
  const Image image = DirectoryPicture(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    testkit::WriteOptions options;
    options.pitchX = 1252;
    options.pitchY = c.proposed;
    const Bytes file = testkit::WriteToBytes(env, "GAM", image, options);
    ASSERT_GT(file.size(), 280u);
    EXPECT_EQ(testkit::Slice(file, 0, 10), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 15, 0}));
    // The numerators of the two rationals, at 250 and 258. The second ends at 266, where the code
    // starts.
    EXPECT_EQ(U32At(file, 250), 203u);
    EXPECT_EQ(U32At(file, 258), c.dpiY);
    // Values of the seventh and tenth entries, at 10 + 6 x 12 + 8 = 90 and 10 + 9 x 12 + 8 = 126:
    // the offset of the code and its length up to the end of the file.
    EXPECT_EQ(U32At(file, 90), 266u);
    EXPECT_EQ(U32At(file, 126), file.size() - 266);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 262), 0u);
    // Two end-of-line codes with the least significant bit first: turned round, the bytes are 00
    // 10 01.
    EXPECT_EQ(testkit::Slice(file, file.size() - 3, 3), (Bytes{0x00, 0x08, 0x80}));
    // At the pitch it writes, the page reads back through the TIFF reader unchanged.
    options.pitchY = c.pitchY;
    const Bytes same = testkit::WriteToBytes(env, "GAM", image, options);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "GAM", BytesInput(same), &read), kOk);
    EXPECT_EQ(read.pitchX, 1252);
    EXPECT_EQ(read.pitchY, c.pitchY);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
    // The TIFF reader served that open only: the table's record is unchanged.
    EXPECT_EQ(gamReaderDriver.process, &FinishFaxReader);
    EXPECT_EQ(gamReaderDriver.close, &CloseFaxReader);
  }
}

// A file the TIFF reader refuses (compression 99) goes to the small directory reader,
// least significant bit first unless 266 says otherwise.
TEST(GammaLinkFax, FilesTheTiffReaderRefusesReadWithTheDirectory) {
  testkit::FilterTestEnv env;
  const Image image = DirectoryPicture(20);
  testkit::WriteOptions options;
  options.pitchX = 1252;
  options.pitchY = 1323;
  Bytes file = testkit::WriteToBytes(env, "GAM", image, options);
  ASSERT_GT(file.size(), 280u);
  // Entry 4 (259) gets compression 99; entry 6 (266) becomes tag 267, passed over.
  file[10 + 3 * 12 + 8] = 99;
  // Copied after the compression is changed, so the TIFF reader refuses this file as well.
  Bytes noOrder = file;
  // 266 is 0x010A, so a low byte of 0x0B makes it 267.
  noOrder[10 + 5 * 12] = 0x0B;
  const DirEntry width{256, 1728};
  const DirEntry data{273, kCodeAt};
  struct Case {
    const char* label;
    Bytes file;
  };
  const Case cases[] = {
      {"266 = 2", file},
      {"without 266", noOrder},
      {"266 = 1",
       DirectoryFile({width, {259, 99}, {266, 1}, data}, testkit::FaxG3Page(env, image, false))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "GAM", BytesInput(c.file), &read), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
  ReadResult read;
  // Bytes 4 to 7 taken as a directory offset are 0x55555555, far past the 40 bytes of this file.
  EXPECT_EQ(testkit::RunReader(env, "GAM", BytesInput(Bytes(40, 0x55)), &read), kErrUnexpectedEnd);
}

TEST(Efax2Fax, DirectoryFollowsTheCode) {
  testkit::FilterTestEnv env;
  const Image image = DirectoryPicture(30);
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = 2540;
  const Bytes file = testkit::WriteToBytes(env, "EFX", image, options);
  ASSERT_GT(file.size(), 300u);
  // The writer puts the directory last, so its offset at byte 4 also marks the end of the code
  // that starts at 8.
  const uint32_t directory = U32At(file, 4);
  ASSERT_LT(directory + 2u, file.size());
  // The opening end-of-line code, least significant bit first: 0x80 turned round is 0x01.
  EXPECT_EQ(testkit::Slice(file, 8, 2), (Bytes{0x00, 0x80}));
  EXPECT_EQ(testkit::Slice(file, directory - 3, 3), (Bytes{0x00, 0x08, 0x80}));
  const uint16_t count = static_cast<uint16_t>(file[directory] | file[directory + 1] << 8);
  ASSERT_EQ(count, 16);
  // The rationals lie behind the directory and its next-directory word.
  EXPECT_EQ(file.size(), directory + 2u + count * 12u + 4u + 16u);
  std::vector<uint16_t> tags;
  for (uint16_t i = 0; i < count; ++i)
    tags.push_back(file[directory + 2 + 12 * i] | file[directory + 3 + 12 * i] << 8);
  // The tags must rise, as TIFF asks of a directory, so a new entry belongs at its sorted place.
  EXPECT_EQ(tags, (std::vector<uint16_t>{255, 256, 257, 258, 259, 262, 266, 270, 273, 279, 282, 283,
                                         292, 297, 32860, 32861}));
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 279), directory - 8);
  EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 257), 30u);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "EFX", BytesInput(file), &read), kOk);
  EXPECT_EQ(read.pitchX, 1270);
  EXPECT_EQ(read.pitchY, 2540);
  EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
}

// Blank lines come before the rows, so the stated height counts them too; otherwise
// readers that stop at the height lose the last rows.
TEST(TagDirectoryFax, BlankLinesCountInTheHeight) {
  struct Case {
    const char* tag;
    const char* key;
    uint16_t pitchY;
    // Parts of a line are dropped: 0.05 x 96 is 4.8 and gives 4, 0.05 x 100 gives 5.
    uint32_t lines;
  };
  // 0.05 inch at 96 and 100 lines per inch.
  const Case cases[] = {{"GAM", "GAMVOFF", 2646, 4}, {"EFX", "EFXVOFF", 2540, 5}};
  const Image image = DirectoryPicture(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    testkit::FilterTestEnv env;
    env.Set(c.key, "0.05");
    testkit::WriteOptions options;
    // Each format gets its own horizontal pitch, so the picture's columns can be compared one to
    // one.
    options.pitchX = std::string(c.tag) == "GAM" ? 1252 : 1270;
    options.pitchY = c.pitchY;
    const Bytes file = testkit::WriteToBytes(env, c.tag, image, options);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(file, 257), 10 + c.lines);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, c.tag, BytesInput(file), &read), kOk);
    // Checked before the loops, which take their bound from the image read and would pass over
    // missing rows.
    ASSERT_EQ(read.image.height, static_cast<int32_t>(10 + c.lines));
    for (int32_t y = 0; y < read.image.height; ++y) {
      for (int32_t x = 0; x < kFaxLineWidth; ++x) {
        // The subtraction is unsigned, but it is reached only when y is at least the number of
        // blank lines, so it does not wrap.
        const uint32_t expected = y < static_cast<int32_t>(c.lines) ? 0 : image.At(x, y - c.lines);
        ASSERT_EQ(read.image.At(x, y), expected) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace krpls::formats
