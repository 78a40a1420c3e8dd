// TIFF writer: the file layout read back from the bytes written (a small directory
// parser here), flavour choice and tag modifiers, the row codings (also through our
// own TIFF reader), pages, refusals and failures, and the TIFF LZW encoder.
#include "formats/tiff_fax/tiff_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/tiff_fax/tiff_lzw.h"
#include "formats/tiff_fax/tiff_lzw_batch.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

// A pitch is the distance between dots, so a smaller one means a higher resolution. The tests'
// figures fit pitch x dpi = 254000: 254000 / 1270 = 200, while the fax pitches 1246 and 1296 below
// come to 203.9 and 196.0, which the directory gives as 204 and 196.
constexpr uint16_t kPitch200 = 1270;
// Class F pages are written at 204 x 196 dpi.
constexpr uint16_t kFaxPitchX = 1246;
constexpr uint16_t kFaxPitchY = 1296;

// --- Reading what the writer wrote ---

struct TiffEntry {
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t field = 0;             // where the 4-byte value field lies
  uint32_t at = 0;                // where the values lie (the field when inline)
  std::vector<uint32_t> numbers;  // SHORT, LONG, RATIONAL (numerator, denominator, ...)
  Bytes bytes;                    // BYTE, ASCII
};

// One directory, kept in two forms. `tags` holds the tags in the order they stand in the file, so
// a test can check the sorting, while `entries` looks them up by number; a tag that occurred twice
// would show twice in `tags`, and its last entry would stand in the map.
struct TiffDir {
  uint32_t offset = 0;
  std::vector<uint16_t> tags;
  std::map<uint16_t, TiffEntry> entries;
  // Where the 4-byte link to the next directory lies in the file; `next` is the link's value, 0 at
  // the end of the chain.
  uint32_t nextField = 0;
  uint32_t next = 0;

  [[nodiscard]] bool Has(uint16_t tag) const { return entries.count(tag) != 0; }
  // A missing tag, or an index past its numbers, gives 0xDEADBEEF, so a test that compares the
  // value fails instead of reading out of range. BYTE and ASCII entries have no numbers and give
  // the same answer. A RATIONAL takes two places: index 0 is the numerator, index 1 the
  // denominator.
  [[nodiscard]] uint32_t Value(uint16_t tag, size_t i = 0) const {
    auto it = entries.find(tag);
    if (it == entries.end() || i >= it->second.numbers.size()) return 0xDEADBEEF;
    return it->second.numbers[i];
  }
  // An absent tag and an entry without numbers both give an empty list; Has() tells them apart.
  [[nodiscard]] std::vector<uint32_t> Values(uint16_t tag) const {
    auto it = entries.find(tag);
    return it == entries.end() ? std::vector<uint32_t>{} : it->second.numbers;
  }
};

struct TiffFile {
  bool bigEndian = false;
  uint16_t magic = 0;
  uint32_t first = 0;
  std::vector<TiffDir> dirs;
};

// Reads integers in the file's byte order. It keeps a reference to the bytes, which must outlive
// it, and U16 and U32 do not check their range: ParseTiff asks Fits() before it reads.
class FileBytes {
 public:
  FileBytes(const Bytes& b, bool bigEndian) : b_(b), big_(bigEndian) {}
  // Both arguments are 64 bits wide, so a 32-bit offset near the top of its range plus a length
  // cannot wrap round to a small sum that seems to fit.
  bool Fits(uint64_t at, uint64_t n) const { return at + n <= b_.size(); }
  uint16_t U16(uint32_t at) const {
    return big_ ? uint16_t(b_[at] << 8 | b_[at + 1]) : uint16_t(b_[at] | b_[at + 1] << 8);
  }
  uint32_t U32(uint32_t at) const {
    // Put together from two 16-bit reads that already follow the byte order, so just the place of
    // the halves differs. Big-endian 00 00 03 E8 is 0 << 16 | 0x03E8 = 1000.
    return big_ ? uint32_t(U16(at)) << 16 | U16(at + 2) : U16(at) | uint32_t(U16(at + 2)) << 16;
  }

 private:
  const Bytes& b_;
  bool big_;
};

// Bytes per value of the types the parser takes apart. Another type counts as 0 bytes, so its
// entry is treated as inline, passes the range check and is listed with neither numbers nor bytes.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 4;
    case 5:
      return 8;
    default:
      return 0;
  }
}

::testing::AssertionResult ParseTiff(const Bytes& b, TiffFile* out) {
  *out = TiffFile{};
  if (b.size() < 8 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) {
    return ::testing::AssertionFailure() << "no TIFF header";
  }
  out->bigEndian = b[0] == 'M';
  const FileBytes f(b, out->bigEndian);
  // Stored but not judged here; the layout test compares it with 42.
  out->magic = f.U16(2);
  out->first = f.U32(4);
  uint32_t offset = out->first;
  while (offset != 0) {
    // The cap on directories makes a chain that links back to itself end in a failure instead of
    // looping for ever. The two bytes tested here are the entry count read next.
    if (out->dirs.size() > 64 || !f.Fits(offset, 2)) {
      return ::testing::AssertionFailure() << "directory at " << offset << " outside the file";
    }
    TiffDir d;
    d.offset = offset;
    const uint16_t count = f.U16(offset);
    // The directory must hold its count, 12 bytes per entry and the 4-byte link. The product is
    // taken in 64 bits; once this check has passed, the reads of the entry fields and of the link
    // need no further one.
    if (!f.Fits(offset + 2, 12ull * count + 4)) {
      return ::testing::AssertionFailure() << "entries at " << offset << " outside the file";
    }
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t at = offset + 2 + 12 * i;
      const uint16_t tag = f.U16(at);
      TiffEntry e;
      e.type = f.U16(at + 2);
      e.count = f.U32(at + 4);
      e.field = at + 8;
      const uint64_t size = uint64_t(e.count) * TypeSize(e.type);
      // Values of up to 4 bytes stand in the field itself; for longer ones the field holds their
      // offset. Three ASCII bytes are inline, while a single RATIONAL, at 8 bytes, is always
      // elsewhere.
      e.at = size > 4 ? f.U32(at + 8) : at + 8;
      // Checked before the loop below indexes the bytes. For an inline value this repeats a range
      // already known to fit.
      if (!f.Fits(e.at, size)) {
        return ::testing::AssertionFailure() << "values of tag " << tag << " outside the file";
      }
      for (uint32_t k = 0; k < e.count; ++k) {
        switch (e.type) {
          case 1:
          case 2:
            e.bytes.push_back(b[e.at + k]);
            break;
          case 3:
            e.numbers.push_back(f.U16(e.at + 2 * k));
            break;
          case 4:
            e.numbers.push_back(f.U32(e.at + 4 * k));
            break;
          case 5:
            e.numbers.push_back(f.U32(e.at + 8 * k));
            e.numbers.push_back(f.U32(e.at + 8 * k + 4));
            break;
          default:
            break;
        }
      }
      d.tags.push_back(tag);
      d.entries[tag] = e;
    }
    d.nextField = offset + 2 + 12 * count;
    d.next = f.U32(d.nextField);
    offset = d.next;
    out->dirs.push_back(std::move(d));
  }
  return ::testing::AssertionSuccess();
}

// Strip i of a directory.
Bytes Strip(const Bytes& file, const TiffDir& d, size_t i) {
  // Without tag 273 or 279 Value() answers 0xDEADBEEF, and the 64-bit sum then lies past the end
  // of any file these tests write, so the result is empty. Callers that compare two strips have to
  // rule out that case themselves.
  const uint32_t offset = d.Value(273, i);
  const uint32_t count = d.Value(279, i);
  if (uint64_t(offset) + count > file.size()) return {};
  return Bytes(file.begin() + offset, file.begin() + offset + count);
}

// --- Pictures ---

Image Bits(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Black is 0. Blocks 7 pixels wide and 3 rows high are black one time in three, and the
      // diagonal adds single black pixels, so the rows mix long and very short runs: (0,0) is
      // black, (7,0) gives 1 and is white, (7,7) is black through the diagonal.
      image.Set(x, y, ((x / 7 + y / 3) % 3 == 0 || x == y) ? 0 : 1);
    }
  }
  return image;
}

// Sample values climb by 5 per pixel and 3 per row and wrap at the number of levels. At 4 bits
// pixel (3,1) is 18 % 16 = 2.
Image Grey(int32_t width, int32_t height, uint8_t depth) {
  Image image = testkit::MakeImage(width, height, depth);
  const uint32_t levels = 1u << depth;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x * 5 + y * 3) % levels);
  }
  return image;
}

// Pixels are 0xRRGGBB. Red changes along a row, green from row to row and blue with both, so
// swapped channels, rows or columns show up as a difference.
Image Rgb(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y,
                uint32_t((x * 37) & 0xFF) << 16 | uint32_t((y * 51) & 0xFF) << 8 |
                    uint32_t(((x + y) * 29) & 0xFF));
    }
  }
  return image;
}

// A 24-bit picture of one colour. The CCITT tests hand it to 1-bit flavours, so the conversion
// down to bilevel is on their path as well.
Image Solid(int32_t width, int32_t height, uint32_t rgb) {
  Image image = testkit::MakeImage(width, height, 24);
  std::fill(image.pixels.begin(), image.pixels.end(), rgb);
  return image;
}

// Writes the picture with the flavour (NULL: none) and returns the file. The writer
// keeps the conversion's colour mode in the settings; those entries are made first, so
// that the kit's count of memory left allocated balances.
Bytes WriteTiff(FilterTestEnv& env, const Image& image, const char* flavour,
                testkit::WriteOptions options = {}, Result expected = kOk) {
  // The flavour is set anew on each call, so one environment can serve several exports; a NULL
  // here takes away what an earlier call had set.
  env.Set("TIFTYPE", flavour);
  // Made when absent and otherwise left alone, so a colour mode from an earlier export in the same
  // environment stays as it is.
  if (!core::GetTag(env.tags(), "KITTIFCOG")) env.Set("KITTIFCOG", "C");
  env.Set("TIFCOG", nullptr);
  const std::string path = env.Path("out.tif");
  // A mismatch is recorded without leaving the function, which returns a value and so cannot use
  // ASSERT. The bytes are read back after a refusal too; callers that expect one drop them. The
  // output name is the same each time, so a second export replaces the first one's file.
  EXPECT_EQ(testkit::RunWriter(env, "TIF", image, path, nullptr, options), expected)
      << (flavour ? flavour : "(default)");
  return testkit::ReadFileBytes(path);
}

Image ReadTiff(FilterTestEnv& env, const Bytes& file) {
  testkit::ReadResult read;
  // A failed read is reported here, and the image is returned all the same; the pixel comparison
  // of the caller then works on whatever was read.
  EXPECT_EQ(testkit::RunReader(env, "TIF", testkit::BytesInput(file, "in.tif"), &read), kOk);
  return read.image;
}

// --- A destination driven by hand: pages, operator 22, failing streams ---

using testkit::PixelFn;

// The TIFF writer from a PCX source at 200 dpi.
class HandExport : public testkit::HandExport {
 public:
  // The source and target names given here are the ones in the settings key PCXTIFCOG that the
  // tests check. `writeLimit` is the number of bytes the stream takes before its writes fail; the
  // default sets no practical limit.
  explicit HandExport(FilterTestEnv& env, size_t writeLimit = SIZE_MAX)
      : testkit::HandExport(env, tiffWriterDriver, "PCX", "TIF", kPitch200, writeLimit) {}
};

PixelFn Diagonal() {
  return [](int32_t x, int32_t y) { return (x + y) % 11 == 0 || x / 40 == y / 40; };
}

// --- Layout ---

TEST(TiffWriterLayout, DefaultFlavourFaxPage) {
  FilterTestEnv env;
  // The buffer size decides the strip height expected below. A quarter of it, 4096 bytes, holds 18
  // whole rows of 216 bytes (4096 / 216 = 18.96).
  env.Set("BUFFERSIZE", "16384");
  testkit::WriteOptions options;
  options.pitchX = options.pitchY = kPitch200;
  const Image page = Bits(1728, 2200);
  const Bytes file = WriteTiff(env, page, nullptr, options);
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  EXPECT_FALSE(tiff.bigEndian);
  EXPECT_EQ(tiff.magic, 42);
  ASSERT_EQ(tiff.first, 8u);
  ASSERT_EQ(tiff.dirs.size(), 1u);
  const TiffDir& d = tiff.dirs[0];
  EXPECT_EQ(d.tags, (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282,
                                           283, 296}));
  // The directory starts at 8 with a 2-byte count and 13 entries of 12 bytes: 8 + 2 + 156 = 166.
  EXPECT_EQ(d.nextField, 166u);
  EXPECT_EQ(d.next, 0u);
  EXPECT_EQ(d.Value(256), 1728u);
  EXPECT_EQ(d.Value(257), 2200u);
  EXPECT_EQ(d.Value(258), 1u);
  EXPECT_EQ(d.Value(259), 1u);
  EXPECT_EQ(d.Value(262), 1u);
  EXPECT_EQ(d.Value(278), 18u);
  EXPECT_EQ(d.entries.at(273).count, 123u);
  // Values that do not fit their field follow the link in tag order: from 166 + 4 = 170 come 123
  // strip offsets of 4 bytes up to 662, as many byte counts up to 1154, then two resolutions of 8
  // bytes each up to 1170, where the first strip begins.
  EXPECT_EQ(d.entries.at(273).at, 170u);
  EXPECT_EQ(d.entries.at(279).at, 662u);
  EXPECT_EQ(d.entries.at(282).at, 1154u);
  EXPECT_EQ(d.entries.at(283).at, 1162u);
  EXPECT_EQ(d.Values(282), (std::vector<uint32_t>{200, 1}));
  EXPECT_EQ(d.Values(283), (std::vector<uint32_t>{200, 1}));
  EXPECT_EQ(d.Value(296), 2u);
  // The strips follow the values one after the other, 18 rows of 216 bytes each but
  // the last (2200 = 122 x 18 + 4 rows).
  uint32_t expected = 1170;
  for (size_t i = 0; i < 123; ++i) {
    EXPECT_EQ(d.Value(273, i), expected) << "strip " << i;
    EXPECT_EQ(d.Value(279, i), i < 122 ? 18u * 216 : 4u * 216) << "strip " << i;
    expected += d.Value(279, i);
  }
  // Nothing may follow the last strip, so the running sum of offsets has to meet the file size
  // exactly.
  EXPECT_EQ(file.size(), expected);
  // Black is 0 for a black-is-zero page.
  EXPECT_TRUE(testkit::SamePixels(page, ReadTiff(env, file)));
}

struct DirectoryCase {
  const char* label;
  // NULL selects the Interleaf string together with a 4-bit grey picture; the other cases write a
  // bilevel page.
  const char* flavour;
  int32_t width;
  std::function<void(const TiffFile&, const Bytes&)> check;
};

TEST(TiffWriterLayout, DirectoryEdgeCases) {
  const DirectoryCase cases[] = {
      {"an odd ASCII value pads the next one", "I1B1+270,2,5,abcde;", 16,
       [](const TiffFile& t, const Bytes& b) {
         const TiffDir& d = t.dirs[0];
         const TiffEntry& text = d.entries.at(270);
         // Out of line, the last of the counted bytes becomes the terminating zero: five
         // characters with count 5 keep four. The inline case further down keeps all its
         // characters.
         EXPECT_EQ(text.bytes, (Bytes{'a', 'b', 'c', 'd', 0}));
         EXPECT_EQ(text.at % 2, 0u);
         // Five bytes and one byte of padding, since the next value has to start at an even
         // offset.
         EXPECT_EQ(d.entries.at(282).at, text.at + 6);
         EXPECT_EQ(b[text.at + 5], 0);
       }},
      {"strips start right after an odd last value", "I1B1+305,2,7,Krelbo;", 16,
       [](const TiffFile& t, const Bytes&) {
         const TiffDir& d = t.dirs[0];
         const TiffEntry& software = d.entries.at(305);
         EXPECT_EQ(software.bytes, (Bytes{'K', 'r', 'e', 'l', 'b', 'o', 0}));
         // Tag 305 is the highest tag here and so its value comes last. The padding is put in
         // ahead of a further value, not ahead of the strips, which may begin at an odd offset.
         EXPECT_EQ(d.Value(273), software.at + 7);
         EXPECT_EQ(d.Value(273) % 2, 1u);
       }},
      {"big-endian fields", "M1B1+254,4,1,1000;", 258,
       [](const TiffFile& t, const Bytes& b) {
         EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}));
         const TiffDir& d = t.dirs[0];
         const uint32_t subfile = d.entries.at(254).field;
         // 1000 is 0x3E8, and a LONG fills the whole field: 0, 0, 3, 0xE8.
         EXPECT_EQ(Bytes(b.begin() + subfile, b.begin() + subfile + 4), (Bytes{0, 0, 3, 0xE8}));
         const uint32_t width = d.entries.at(256).field;
         // The width 258 is 0x0102. As a SHORT it takes the first two bytes of the field in
         // big-endian files too, and the rest is zero; a value stored as a 4-byte number would
         // read 0, 0, 1, 2.
         EXPECT_EQ(Bytes(b.begin() + width, b.begin() + width + 4), (Bytes{1, 2, 0, 0}));
       }},
      {"an inline ASCII value stands as given", "I1B1+305,2,4,abcd+306,2,3,xyz;", 16,
       [](const TiffFile& t, const Bytes&) {
         const TiffDir& d = t.dirs[0];
         EXPECT_EQ(d.entries.at(305).bytes, (Bytes{'a', 'b', 'c', 'd'}));
         EXPECT_EQ(d.entries.at(305).at, d.entries.at(305).field);
         EXPECT_EQ(d.entries.at(306).bytes, (Bytes{'x', 'y', 'z'}));
       }},
      {"removals, additions and the strip tags coming back", "I1B1-254+255,3,1,1-278-279+305,2,0,;",
       16,
       [](const TiffFile& t, const Bytes&) {
         const TiffDir& d = t.dirs[0];
         EXPECT_FALSE(d.Has(254));
         EXPECT_EQ(d.Value(255), 1u);
         // The string takes out 278 and 279, yet a page written in strips needs both, so the
         // writer puts them back. Tag 254 stays out, as nothing adds it again.
         EXPECT_TRUE(d.Has(278));
         EXPECT_TRUE(d.Has(279));
         // An added entry with a count of 0 leaves no tag in the directory.
         EXPECT_FALSE(d.Has(305));
       }},
      {"the Interleaf modifiers", nullptr, 16,
       [](const TiffFile& t, const Bytes&) {
         const TiffDir& d = t.dirs[0];
         EXPECT_EQ(d.Values(291), (std::vector<uint32_t>{2000, 1119, 847, 681, 562, 468, 391, 326,
                                                         269, 218, 173, 133, 95, 61, 29, 0}));
         EXPECT_EQ(d.Value(254), 0u);
         // The string changes the type as well as the value: it gives 254 as a LONG.
         EXPECT_EQ(d.entries.at(254).type, 4);
         EXPECT_EQ(d.Value(258), 4u);
         EXPECT_EQ(d.Value(290), 3u);
         EXPECT_EQ(d.Value(296), 2u);
         EXPECT_FALSE(d.Has(284));
         EXPECT_FALSE(d.Has(305));
       }},
      {"tags below 254 and unknown types are dropped", "I1B1+100,3,1,5+300,9,1,5+301,3,1,7;", 16,
       [](const TiffFile& t, const Bytes&) {
         const TiffDir& d = t.dirs[0];
         EXPECT_FALSE(d.Has(100));
         EXPECT_FALSE(d.Has(300));
         // The entry after the two dropped ones shows that the rest of the string is still read.
         EXPECT_EQ(d.Value(301), 7u);
       }},
      {"a tag beyond the table's slots grows it", "I1B1+33432,2,6,Krelb;", 16,
       [](const TiffFile& t, const Bytes&) {
         const TiffDir& d = t.dirs[0];
         EXPECT_EQ(d.entries.at(33432).bytes, (Bytes{'K', 'r', 'e', 'l', 'b', 0}));
         // Directory entries have to rise by tag, so a tag added far above the others must come
         // last.
         EXPECT_EQ(d.tags.back(), 33432);
       }},
  };
  // Tag 291 gets one number for each of the 16 levels of a 4-bit sample, 32 bytes in all, so the
  // list also exercises an out-of-line SHORT array.
  const char* interleaf =
      "I4G1-284+254,4,1,0+258,3,1,4+277,3,1,1+290,3,1,3+291,3,16,2000,1119,847,681,562,468,391,"
      "326,269,218,173,133,95,61,29,0+296,3,1,2+305,2,0,;";
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    const Bytes file = c.flavour ? WriteTiff(env, Bits(c.width, 5), c.flavour)
                                 : WriteTiff(env, Grey(c.width, 5, 4), interleaf);
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    ASSERT_EQ(tiff.dirs.size(), 1u);
    c.check(tiff, file);
  }
}

// --- Flavours ---

struct DepthCase {
  const char* flavour;  // NULL: the default
  uint8_t sourceDepth;
  std::vector<uint32_t> bitsPerSample;
  uint32_t photometric;
  uint32_t compression;
};

TEST(TiffWriterFlavour, EntryForTheImageDepth) {
  const char* ami = "I1B2;4P1;8P1;24R1;";
  const DepthCase cases[] = {
      {nullptr, 1, {1}, 1, 1},
      {nullptr, 2, {2}, 1, 1},
      {nullptr, 4, {4}, 1, 1},
      {nullptr, 8, {8}, 1, 1},
      {nullptr, 24, {8, 8, 8}, 2, 1},
      {ami, 1, {1}, 0, 2},  // modified Huffman pages say white-is-zero
      {ami, 4, {4}, 3, 1},
      {ami, 6, {8}, 3, 1},
      {ami, 24, {8, 8, 8}, 2, 1},
      {ami, 32, {8, 8, 8}, 2, 1},
      {"I1G1;4G1;8G1;", 24, {8}, 1, 1},
      {"I32C1;", 24, {8, 8, 8, 8}, 5, 1},
      {"I1B5;4P5;8P5;24R5;", 8, {8}, 3, 5},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(std::string(c.flavour ? c.flavour : "default") + " from " +
                 std::to_string(c.sourceDepth) + " bits");
    FilterTestEnv env;
    const Image image = c.sourceDepth > 8 ? Rgb(21, 6) : Grey(21, 6, c.sourceDepth);
    const Bytes file = WriteTiff(env, image, c.flavour);
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    const TiffDir& d = tiff.dirs[0];
    EXPECT_EQ(d.Values(258), c.bitsPerSample);
    EXPECT_EQ(d.Value(262), c.photometric);
    EXPECT_EQ(d.Value(259), c.compression);
    // The list has one number per sample, so its length is also the samples per pixel: three for
    // RGB, four for CMYK.
    EXPECT_EQ(d.Value(277), c.bitsPerSample.size());
    if (c.photometric == 3) {
      const uint32_t entries = 1u << c.bitsPerSample[0];
      // The colour map holds all reds, then all greens, then all blues, one SHORT each: 48 numbers
      // at 4 bits, 768 at 8. Index entries - 1 is therefore the last red, and 255 x 257 = 65535 is
      // full intensity.
      EXPECT_EQ(d.entries.at(320).count, 3 * entries);
      // A grey source's palette comes through as the colour map (times 257).
      EXPECT_EQ(d.Value(320, 0), 0u);
      EXPECT_EQ(d.Value(320, entries - 1), 255u * 257);
    }
  }
}

TEST(TiffWriterFlavour, GreyClassesHoldTheColourModeUntilClose) {
  struct Case {
    const char* flavour;
    const char* before;  // PCXTIFCOG before the export, NULL: absent
    // The same key between Open and Close. The grey classes turn an absent mode or C into G, leave
    // B alone, and the palette and RGB classes change nothing.
    const char* during;
  };
  const Case cases[] = {
      {"I1B1;", nullptr, "G"}, {"I8G1;", "C", "G"}, {"I1F3;", "C", "G"},
      {"I1B1;", "B", "B"},     {"I8P1;", "C", "C"}, {"I24R1;", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flavour) + " with " + (c.before ? c.before : "no key"));
    FilterTestEnv env;
    env.Set("TIFTYPE", c.flavour);
    env.Set("PCXTIFCOG", c.before);
    {
      HandExport run(env);
      // The second character of the flavour tells the source depth: I8G1 and I8P1 get an 8-bit
      // page, the others a bilevel one.
      ASSERT_EQ(run.Open(40, 3, c.flavour[1] == '8' ? 8 : 1), kOk);
      const char* during = core::GetTag(env.tags(), "PCXTIFCOG");
      EXPECT_STREQ(during ? during : "(absent)", c.during ? c.during : "(absent)");
      ASSERT_EQ(run.Close(), kOk);
    }
    const char* after = core::GetTag(env.tags(), "PCXTIFCOG");
    // Close brings back the mode from before the export. Where the key did not exist and the
    // writer made it, it stays behind as C; where the writer never made it, it is still absent.
    const char* expectedAfter = c.before ? c.before : (c.during ? "C" : nullptr);
    EXPECT_STREQ(after ? after : "(absent)", expectedAfter ? expectedAfter : "(absent)");
    EXPECT_EQ(core::GetTag(env.tags(), "TIFCOG"), nullptr);
  }
}

TEST(TiffWriterFlavour, TheFaxFlavourOfTheEf3Writer) {
  FilterTestEnv env;
  testkit::WriteOptions options;
  options.pitchX = 1246;
  options.pitchY = 1296;
  const Image page = Bits(1728, 90);
  const Bytes file = WriteTiff(env, page,
                               "I1F3-254-284+254,4,1,2+258,3,1,1+262,3,1,0+266,3,1,2+273,4,1,8+"
                               "277,3,1,1+292,4,1,4+296,3,1,2;",
                               options);
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  const TiffDir& d = tiff.dirs[0];
  // The string removes 254 and 284 and then adds 254 again, so 254 is present with the new value
  // and 284 is not. Tags 292 and 297 go with class F.
  EXPECT_EQ(d.tags, (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279,
                                           282, 283, 292, 296, 297}));
  EXPECT_EQ(d.entries.at(254).type, 4);
  EXPECT_EQ(d.Value(254), 2u);
  EXPECT_EQ(d.Value(262), 0u);
  EXPECT_EQ(d.Value(266), 2u);
  EXPECT_EQ(d.Value(292), 4u);
  // The modifier for tag 273 asks for one strip, so the rows per strip are the page height and not
  // a buffer's worth.
  EXPECT_EQ(d.Value(278), 90u);
  EXPECT_EQ(d.Values(282), (std::vector<uint32_t>{204, 1}));
  EXPECT_EQ(d.Values(283), (std::vector<uint32_t>{196, 1}));
  EXPECT_EQ(d.Values(297), (std::vector<uint32_t>{0, 1}));
  ASSERT_EQ(d.entries.at(273).count, 1u);
  // With a single strip after the directory and its values, offset plus byte count has to reach
  // the end of the file.
  EXPECT_EQ(uint64_t(d.Value(273)) + d.Value(279), file.size());
  EXPECT_TRUE(testkit::SamePixels(page, ReadTiff(env, file)));
}

TEST(TiffWriterFlavour, JpegFlavourGoesToTheJpegWriter) {
  FilterTestEnv env;
  // The JPEG settings hold other values beforehand, so the checks after the export show that the
  // flavour overwrites them: the digits after JPEG become the quality.
  env.Set("TIFFLAV", "JPEG Medium Quality");
  env.Set("JPGFLAV", "JFIF");
  env.Set("JPGQ", "99");
  const Bytes file = WriteTiff(env, Rgb(40, 20), "JPEG20");
  EXPECT_STREQ(core::GetTag(env.tags(), "JPGFLAV"), "JTIF");
  EXPECT_STREQ(core::GetTag(env.tags(), "JPGQ"), "20");
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  ASSERT_FALSE(tiff.dirs.empty());
  const uint32_t compression = tiff.dirs[0].Value(259);
  // Two compression numbers are in use for JPEG in TIFF, 6 for the older scheme and 7 for the
  // newer; either is accepted.
  EXPECT_TRUE(compression == 6 || compression == 7) << compression;
  // A later export through the same table record writes plain TIFF again.
  env.Set("TIFFLAV", nullptr);
  const Bytes plain = WriteTiff(env, Bits(16, 4), "I1B1;");
  // ParseTiff clears its result first, so nothing of the JPEG file's directories can be left in
  // `tiff`.
  ASSERT_TRUE(ParseTiff(plain, &tiff));
  EXPECT_EQ(tiff.dirs[0].Value(259), 1u);
}

TEST(TiffWriterFlavour, ANameWithoutAStringTakesItsFlavour) {
  struct Case {
    const char* label;
    const char* name;
    const char* custom;  // TIF_ + name
    Result result;
    uint32_t compression;
    uint32_t photometric;
  };
  const Case cases[] = {
      {"a name of the list, in any case", "ccitt group 4", nullptr, kOk, 4, 0},
      {"a name whose string writes tags", "OmniPage, Caere", nullptr, kOk, 2, 0},
      {"a custom flavour", "Mine", "I1B32773;", kOk, 32773, 1},
      {"an unknown name", "G4", nullptr, kErrBadTagCombination, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    env.Set("TIFFLAV", c.name);
    // A flavour of the user's own is stored under TIF_ and its name, here TIF_Mine.
    if (c.custom) env.Set((std::string("TIF_") + c.name).c_str(), c.custom);
    const Bytes file = WriteTiff(env, Bits(40, 8), nullptr, {}, c.result);
    // A refused export leaves no directory to look at; its result code was already compared in
    // WriteTiff.
    if (c.result != kOk) continue;
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    EXPECT_EQ(tiff.dirs[0].Value(259), c.compression);
    EXPECT_EQ(tiff.dirs[0].Value(262), c.photometric);
  }
  // The OmniPage string's Software keeps the case it is written in.
  FilterTestEnv env;
  env.Set("TIFFLAV", "OmniPage, Caere");
  const Bytes file = WriteTiff(env, Bits(40, 8), nullptr);
  const std::string text(file.begin(), file.end());
  // The length 7 brings the terminating zero into the search text; built from the literal alone,
  // the string would end at the last letter.
  EXPECT_NE(text.find(std::string("Krelbo\0", 7)), std::string::npos);
}

TEST(TiffWriterFlavour, KeywordsOfAStringInAnyCase) {
  FilterTestEnv env;
  const Bytes file = WriteTiff(env, Bits(40, 8), "m1b4;");
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  EXPECT_EQ(file[0], 'M');
  EXPECT_EQ(tiff.dirs[0].Value(259), 4u);
}

// A writer of its own format that runs the TIFF writer's open (as the EF3 writer does).
int wrappedCloses = 0;
Result WrappedOpen(engine::ImageHeader* src, engine::ImageHeader* dst, engine::FilterDriver* self) {
  return OpenTiffWriter(src, dst, self);
}
Result WrappedClose(engine::ImageHeader* dst) {
  ++wrappedCloses;
  return CloseTiffWriter(dst);
}

TEST(TiffWriterFlavour, AnotherWritersRecordKeepsItsEntries) {
  FilterTestEnv env;
  env.Set("KITTIFCOG", "C");
  env.Set("TIFCOG", nullptr);
  // The record has its own open and close around the TIFF writer's. If OpenTiffWriter put its own
  // entries into the record it is given, the later closes would pass the wrapper by and the count
  // below would fall short.
  const engine::FilterDriver record = {WrappedOpen, WriteTiffStrips, WrappedClose, "EF3"};
  wrappedCloses = 0;
  ASSERT_EQ(testkit::RunWriter(env, record, Bits(40, 10), env.Path("own.tif")), kOk);
  EXPECT_EQ(wrappedCloses, 2);  // the probe's close and the real one
}

// --- Row pipeline ---

TEST(TiffWriterRows, StripSizes) {
  struct Case {
    const char* label;
    Image image;
    uint32_t rowsPerStrip;
    uint32_t strips;
  };
  const Case cases[] = {
      {"1728 bilevel pixels: 216 bytes a row", Bits(1728, 40), 18, 3},
      {"24 bits, 1000 pixels: one row", Rgb(1000, 3), 1, 3},
      {"24 bits, 5000 pixels: still one row", Rgb(5000, 2), 1, 2},
      {"10 rows: one strip of 10", Bits(1728, 10), 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    // Bands of 5000 pixels need more than 16384 bytes; a quarter of 65535 holds one row.
    env.Set("BUFFERSIZE", c.image.width > 4000 ? "65535" : nullptr);
    const Bytes file = WriteTiff(env, c.image, nullptr);
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    const TiffDir& d = tiff.dirs[0];
    EXPECT_EQ(d.Value(278), c.rowsPerStrip);
    EXPECT_EQ(d.entries.at(273).count, c.strips);
    // Bilevel rows are rounded up to whole bytes, RGB rows take 3 bytes per pixel.
    const uint32_t rowBytes =
        c.image.bitsPerPixel == 1 ? (c.image.width + 7) / 8 : c.image.width * 3;
    // The last strip holds the rows left over. For the 40-row page these are 40 - 2 x 18 = 4 rows,
    // or 864 bytes.
    EXPECT_EQ(d.Value(279, c.strips - 1),
              rowBytes * (c.image.height - (c.strips - 1) * c.rowsPerStrip));
  }
}

TEST(TiffWriterRows, PackBitsPackets) {
  struct Case {
    const char* label;
    Bytes row;
    Bytes packed;
  };
  Bytes mixed = {1, 2, 3, 3, 3, 4, 5, 5, 6};
  // A packet byte n above 128 repeats the next byte 257 - n times, and one below 128 is followed
  // by n + 1 literal bytes. 300 equal bytes become 128 + 128 + 44: twice 0x81, then 257 - 44 = 213
  // = 0xD5.
  const Case cases[] = {
      {"300 equal bytes", Bytes(300, 0x55), {0x81, 0x55, 0x81, 0x55, 0xD5, 0x55}},
      {"two different bytes", {0x11, 0x22}, {0, 0x11, 0, 0x22}},
      {"literals stop before pairs and the last byte",
       mixed,
       {1, 1, 2, 0xFE, 3, 0, 4, 0xFF, 5, 0, 6}},
      {"a literal of 130 bytes", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes row = c.row;
    Bytes packed = c.packed;
    // An empty row stands for 131 bytes counting up from 0. The first packet takes the largest
    // literal, 128 bytes behind the byte 127; two more bytes follow behind a 1, and the last byte
    // is a packet of its own.
    if (row.empty()) {
      for (int i = 0; i < 131; ++i) row.push_back(uint8_t(i));
      packed = {127};
      packed.insert(packed.end(), row.begin(), row.begin() + 128);
      packed.insert(packed.end(), {1, 128, 129, 0, 130});
    }
    FilterTestEnv env;
    Image image = testkit::MakeImage(int32_t(row.size()), 2, 8);
    for (size_t x = 0; x < row.size(); ++x)
      image.Set(int32_t(x), 0, row[x]), image.Set(int32_t(x), 1, row[x]);
    const Bytes file = WriteTiff(env, image, "I8G32773;");
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    // Rows are packed one by one, so a packet never runs on into the next row, even where both
    // rows are the same byte throughout. The strip is the packed row twice.
    Bytes twice = packed;
    twice.insert(twice.end(), packed.begin(), packed.end());
    EXPECT_EQ(Strip(file, tiff.dirs[0], 0), twice);
  }
}

TEST(TiffWriterRows, CmykFromRgb) {
  FilterTestEnv env;
  Image image = testkit::MakeImage(2, 1, 24);
  image.Set(0, 0, 0xFF0000);
  image.Set(1, 0, 0x808080);
  const Bytes file = WriteTiff(env, image, "I32C1;");
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  // Black is 30 percent of the smallest ink and is taken off the other three. Red has inks 0, 255,
  // 255, so black is 0. For grey 0x80 the inks are 255 - 128 = 127, black is 127 x 3 / 10 = 38 and
  // each ink keeps 127 - 38 = 89.
  EXPECT_EQ(Strip(file, tiff.dirs[0], 0), (Bytes{0, 255, 255, 0, 89, 89, 89, 38}));
}

// `size` is the room for output, not the length expected. Callers add 16 bytes, so a strip that
// decodes to too much comes back too long and fails their comparison instead of being cut to the
// right size.
Bytes DecodeLzwStrip(const Bytes& strip, size_t size) {
  TiffLzwDecoder decoder;
  EXPECT_EQ(InitTiffLzwDecoder(decoder), kOk);
  Bytes out(size);
  const TiffLzwProgress p = DecodeTiffLzw(decoder, strip, out);
  EXPECT_EQ(p.result, kOk);
  // The strip has to finish with the end code; merely running out of input does not count.
  EXPECT_TRUE(decoder.ended);
  out.resize(p.produced);
  return out;
}

TEST(TiffWriterRows, HorizontalPredictor) {
  FilterTestEnv env;
  const Image grey = Grey(30, 4, 8);
  const Bytes file = WriteTiff(env, grey, "I8G5+317,3,1,2;");
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  EXPECT_EQ(tiff.dirs[0].Value(317), 2u);
  const Bytes rows = DecodeLzwStrip(Strip(file, tiff.dirs[0], 0), 30 * 4 + 16);
  ASSERT_EQ(rows.size(), 30u * 4);
  for (int32_t y = 0; y < 4; ++y) {
    // The first sample of a row is stored as it is, so differences never reach across rows.
    EXPECT_EQ(rows[30 * y], grey.At(0, y));
    for (int32_t x = 1; x < 30; ++x) {
      // Differences are taken modulo 256. Grey rises by 5 per pixel, so the samples after the
      // first are all 5 here.
      EXPECT_EQ(rows[30 * y + x], uint8_t(grey.At(x, y) - grey.At(x - 1, y))) << x << "," << y;
    }
  }
  EXPECT_TRUE(testkit::SamePixels(grey, ReadTiff(env, file)));
  // Only 8-bit samples are differenced.
  (void)WriteTiff(env, Grey(30, 4, 4), "I4G5+317,3,1,2;", {}, kErrBadTagCombination);
}

TEST(TiffWriterRows, FillOrderReversesEveryCcittByte) {
  const char* pairs[][2] = {
      {"I1B4;", "I1B4+266,3,1,2;"},
      {"I1B3+292,4,1,4;", "I1B3+292,4,1,4+266,3,1,2;"},
      {"I1B2;", "I1B2+266,3,1,2;"},
  };
  // Mirrors a byte: bit i goes to bit 7 - i, so 0x35 (00110101) becomes 0xAC (10101100).
  static constexpr auto kReverse = [](uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
    return r;
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    FilterTestEnv env;
    const Image page = Bits(300, 30);
    const Bytes msb = WriteTiff(env, page, pair[0]);
    const Bytes lsb = WriteTiff(env, page, pair[1]);
    TiffFile a;
    TiffFile b;
    ASSERT_TRUE(ParseTiff(msb, &a));
    ASSERT_TRUE(ParseTiff(lsb, &b));
    Bytes reversed = Strip(msb, a.dirs[0], 0);
    // Strip() answers with an empty result when the offsets are wrong, and two empty strips would
    // compare as equal.
    ASSERT_FALSE(reversed.empty());
    std::transform(reversed.begin(), reversed.end(), reversed.begin(), kReverse);
    EXPECT_EQ(Strip(lsb, b.dirs[0], 0), reversed);
    EXPECT_TRUE(testkit::SamePixels(page, ReadTiff(env, lsb)));
  }
}

TEST(TiffWriterRows, GroupThreeLinesAndStripEnds) {
  FilterTestEnv env;
  // One all-white row of 1728 pixels: make-up 1728 (010011011) and terminating 0
  // (00110101), each line followed by an end-of-line code, the strip led by one.
  const Bytes plain = WriteTiff(env, Solid(1728, 2, 0xFFFFFF), "I1B3;");
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(plain, &tiff));
  // The bits are 12 for the leading end-of-line code, then twice 9 + 8 for a row and 12 for its
  // end-of-line: 12 + 2 x 29 = 70, padded with zeros to 9 bytes.
  EXPECT_EQ(Strip(plain, tiff.dirs[0], 0),
            (Bytes{0x00, 0x14, 0xD9, 0xA8, 0x00, 0xA6, 0xCD, 0x40, 0x04}));
  // Fill bits: every end-of-line code ends on a byte boundary, 0x01 its last byte.
  const Bytes fill = WriteTiff(env, Solid(1728, 2, 0xFFFFFF), "I1B3+292,4,1,4;");
  ASSERT_TRUE(ParseTiff(fill, &tiff));
  // The leading code gets 4 zero bits in front and fills 2 bytes. Each row's 17 bits get 3 fill
  // bits before the 12-bit code, which makes 32 bits, so the strip is 2 + 4 + 4 = 10 bytes.
  EXPECT_EQ(Strip(fill, tiff.dirs[0], 0),
            (Bytes{0x00, 0x01, 0x4D, 0x9A, 0x80, 0x01, 0x4D, 0x9A, 0x80, 0x01}));
  // Group 4: each strip ends with the end-of-facsimile block and a padded byte; a white
  // row against the white reference is one vertical code.
  const Bytes g4 = WriteTiff(env, Solid(1728, 20, 0xFFFFFF), "I1B4;");
  ASSERT_TRUE(ParseTiff(g4, &tiff));
  ASSERT_EQ(tiff.dirs[0].entries.at(273).count, 2u);
  // 18 rows of one bit, 24 bits of end codes: 42 bits in 6 bytes.
  EXPECT_EQ(Strip(g4, tiff.dirs[0], 0), (Bytes{0xFF, 0xFF, 0xC0, 0x04, 0x00, 0x40}));
  // The second strip has the remaining 2 rows: 2 bits and 24 bits of end codes, 26 in all, padded
  // to 4 bytes. Its first row is again coded against a white reference row, not against the last
  // row of the strip before.
  EXPECT_EQ(Strip(g4, tiff.dirs[0], 1), (Bytes{0xC0, 0x04, 0x00, 0x40}));
}

TEST(TiffWriterRows, ReadBackThroughTheTiffReader) {
  struct Case {
    const char* flavour;
    Image image;
  };
  // Widths such as 77, 203 and 301 leave unused bits in the last byte of a bilevel row, as 33
  // pixels of 2 bits do (66 bits). The modifier 284 with value 2 writes the colours as separate
  // planes.
  const Case cases[] = {
      {"I1B1;", Bits(77, 41)},
      {"I1B2;", Bits(1728, 40)},
      {"I1B3;", Bits(1728, 40)},
      {"I1B3+292,4,1,4;", Bits(301, 60)},
      {"I1B4;", Bits(1728, 77)},
      {"I1B4+273,4,1,0;", Bits(640, 77)},
      {"I1B5;", Bits(203, 97)},
      {"I1B32773;", Bits(203, 97)},
      {"M1B5;", Bits(203, 97)},
      {"I2G1;", Grey(33, 17, 2)},
      {"I4G5;", Grey(600, 40, 4)},
      {"I4P32773;", Grey(600, 40, 4)},
      {"I8G5;", Grey(700, 40, 8)},
      {"M8P5+317,3,1,2;", Grey(257, 30, 8)},
      {"I24R1;", Rgb(99, 31)},
      {"I24R5;", Rgb(400, 31)},
      {"I24R5+317,3,1,2;", Rgb(400, 31)},
      {"M24R5+317,3,1,2;", Rgb(61, 13)},
      {"I24R32773;", Rgb(99, 31)},
      {"I24R1+284,3,1,2;", Rgb(99, 31)},
      {"I24R5+284,3,1,2+317,3,1,2;", Rgb(99, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour);
    FilterTestEnv env;
    const Bytes file = WriteTiff(env, c.image, c.flavour);
    EXPECT_TRUE(testkit::SamePixels(c.image, ReadTiff(env, file)));
  }
}

// LZW strips coded side by side on several threads make the same file as one thread
// does: whole batches, a last batch part full, a last strip part full, the predictor.
TEST(TiffWriterRows, LzwStripsCodedSideBySideMakeTheSameFile) {
  struct Case {
    const char* flavour;
    Image image;
  };
  const Case cases[] = {
      {"I24R5;", Rgb(1000, 301)},
      {"I24R5+317,3,1,2;", Rgb(777, 203)},
      {"I8G5;", Grey(2000, 611, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour);
    std::vector<Bytes> files;
    // The file written with 0 workers comes first and is the reference for the other two. It is
    // also read back, so equal files are known to be right as well as equal.
    for (int workers : {0, 3, 8}) {
      SetTiffLzwBatchWorkersForTest(workers);
      FilterTestEnv env;
      files.push_back(WriteTiff(env, c.image, c.flavour));
      if (workers == 0) {
        EXPECT_TRUE(testkit::SamePixels(c.image, ReadTiff(env, files.back())));
      }
    }
    // The worker count is a setting of the whole process. It goes back to its default before the
    // ASSERT below, which could leave the test and carry the last count into later ones.
    SetTiffLzwBatchWorkersForTest(-1);
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[1] == files[0]) << "3 workers";
    EXPECT_TRUE(files[2] == files[0]) << "8 workers";
  }
}

TEST(TiffWriterRows, ClassFLinesAre1728Pixels) {
  struct Case {
    const char* label;
    int32_t width;
    const char* hoff;  // inches
    int32_t shift;     // pixels at 204 dpi
  };
  const Case cases[] = {
      {"narrower rows are padded white", 1000, nullptr, 0},
      {"wider rows are cut", 2000, nullptr, 0},
      {"the horizontal shift moves rows right", 1000, "0.5", 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    env.Set("TIFHOFF", c.hoff);
    testkit::WriteOptions options;
    // The source is given the fax resolution, so the writer does not rescale it and its pixels can
    // be compared one to one.
    options.pitchX = kFaxPitchX;
    options.pitchY = kFaxPitchY;
    const Image page = Bits(c.width, 30);
    const Bytes file = WriteTiff(env, page, "I1F3;", options);
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    const TiffDir& d = tiff.dirs[0];
    EXPECT_EQ(d.Value(256), 1728u);
    EXPECT_EQ(d.Value(262), 0u);
    EXPECT_EQ(d.Value(266), 2u);
    EXPECT_EQ(d.Value(292), 4u);
    EXPECT_EQ(d.Values(297), (std::vector<uint32_t>{0, 1}));
    const Image read = ReadTiff(env, file);
    ASSERT_EQ(read.width, 1728);
    ASSERT_EQ(read.height, 30);
    Image expected = testkit::MakeImage(1728, 30, 1);
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 1728; ++x) {
        // Column x of the page comes from column x - shift of the source: half an inch at 204 dpi
        // is 102 columns. Columns without a source pixel are white, and source columns past 1728
        // are not looked at, which is the cut.
        const int32_t sx = x - c.shift;
        const bool black = sx >= 0 && sx < c.width && page.At(sx, y) == 0;
        expected.Set(x, y, black ? 0 : 1);
      }
    }
    EXPECT_TRUE(testkit::SamePixels(expected, read));
  }
}

TEST(TiffWriterRows, ClassFBlankLines) {
  FilterTestEnv env;
  env.Set("TIFVOFF", "0.1");
  testkit::WriteOptions options;
  options.pitchX = kFaxPitchX;
  options.pitchY = kFaxPitchY;
  const Image page = Bits(1728, 30);
  const Bytes file = WriteTiff(env, page, "I1F3;", options);
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  // A tenth of an inch at 196 dpi: 19 blank lines.
  EXPECT_EQ(tiff.dirs[0].Value(257), 49u);
  const Image read = ReadTiff(env, file);
  ASSERT_EQ(read.height, 49);
  for (int32_t y = 0; y < 49; ++y) {
    for (int32_t x = 0; x < 1728; x += 13) {
      const bool black = y >= 19 && page.At(x, y - 19) == 0;
      // Compared as a colour, not as a stored bit, because class F pages are white-is-zero and the
      // bit for black depends on that.
      EXPECT_EQ(read.ColorAt(x, y).red, black ? 0 : 255) << x << "," << y;
    }
  }
}

TEST(TiffWriterRows, SingleStripPage) {
  FilterTestEnv env;
  const Image page = Bits(1728, 100);
  const Bytes file = WriteTiff(env, page, "I1B4+273,4,1,0;");
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  const TiffDir& d = tiff.dirs[0];
  // At 18 rows a strip this page would need six strips; the modifier for tag 273 makes it one.
  EXPECT_EQ(d.entries.at(273).count, 1u);
  EXPECT_EQ(d.Value(278), 100u);
  // The vertical resolution is the last out-of-line value and 8 bytes long. The one strip offset
  // stands inside its own field, so the strip begins right behind the resolution.
  EXPECT_EQ(d.Value(273), d.entries.at(283).at + 8);
  EXPECT_EQ(uint64_t(d.Value(273)) + d.Value(279), file.size());
  EXPECT_TRUE(testkit::SamePixels(page, ReadTiff(env, file)));
}

// The coded strips of bilevel pages, as a hash of their bytes, stay what they were when
// the row and code paths were first checked: plain white and black pages, runs that
// start and end at 64-pixel word edges, widths that are no multiple of 8 or 64, many
// short runs, runs of 2560 pixels and more, for every CCITT coding the writer has.
TEST(TiffWriterRows, CcittStripsKeepTheirBytes) {
  // The hash so far is passed in, so the strips of a page can be chained into one value. The order
  // of the two steps, exclusive-or before the product, matters: the other way round gives
  // different hashes.
  const auto fnv = [](const Bytes& bytes, uint64_t h) {
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
  };
  const std::function<bool(int32_t, int32_t)> white = [](int32_t, int32_t) { return false; };
  const std::function<bool(int32_t, int32_t)> black = [](int32_t, int32_t) { return true; };
  // Black pixels sit at the last column of each 64-pixel word and, on odd rows, at the first, so
  // runs end at an edge or cross it. Every third row blackens whole words, and the run from 120 to
  // 199 crosses the edges at 128 and 192.
  const std::function<bool(int32_t, int32_t)> wordEdges = [](int32_t x, int32_t y) {
    const int32_t at = x % 64;
    return at == 63 || (at == 0 && y % 2 == 1) || ((x / 64) % 3 == 1 && y % 3 == 0) ||
           (x >= 120 && x < 200 && y % 4 == 2);
  };
  // Cells of 3 x 2 pixels, about one in five black, picked by an unsigned product that wraps and
  // so gives the same picture on every run.
  const std::function<bool(int32_t, int32_t)> speckle = [](int32_t x, int32_t y) {
    const uint32_t h = (uint32_t(x / 3) * 2654435761u) ^ (uint32_t(y / 2) * 40503u);
    return (h >> 13) % 5 == 0;
  };
  // Even rows have a black run of 2700 pixels, odd rows one of 5150. Make-up codes stop at 2560,
  // so in one-dimensional coding the longer run takes two of them and a third code for the 30
  // pixels left.
  const std::function<bool(int32_t, int32_t)> longRuns = [](int32_t x, int32_t y) {
    return y % 2 == 0 ? x >= 100 && x < 2800 : x < 5150;
  };
  struct Page {
    const char* label;
    int32_t width;
    int32_t height;
    const std::function<bool(int32_t, int32_t)>* black;
  };
  const Page pages[] = {
      {"white", 1728, 6, &white},           {"black", 1728, 6, &black},
      {"word edges", 1728, 12, &wordEdges}, {"word edges, width 331", 331, 12, &wordEdges},
      {"one pixel wide", 1, 5, &wordEdges}, {"width 65", 65, 9, &wordEdges},
      {"speckle", 1001, 40, &speckle},      {"long runs", 5200, 6, &longRuns},
  };
  struct Flavour {
    const char* flavour;
    bool classF;
  };
  const Flavour flavours[] = {
      {"I1B2;", false},           {"I1B3;", false}, {"I1B3+292,4,1,4;", false},
      {"I1B3+266,3,1,2;", false}, {"I1B4;", false}, {"I1F3;", true},
  };
  // FNV-1a of every strip of the page, flavour by flavour, pages in the order above.
  const uint64_t expected[std::size(pages)][std::size(flavours)] = {
      {0xd424d83576d88b1bull, 0xdbe81f03683e14acull, 0x57b1259dec0409caull, 0xeb0f05704c8635dull,
       0xc88cf05c3adde675ull, 0x9ddda25e7b6d9a9full},
      {0xf1af404b1fac4c99ull, 0x168799fd9ad70c50ull, 0x121a255bb45956caull, 0x4e87c3216a022987ull,
       0x4cb3f668705c9169ull, 0x73c3ead9b3b50a35ull},
      {0xa6686d2c479f36f7ull, 0x23f1d25b261a508cull, 0xfb5ef328f1742aceull, 0x83dc1ffdeacdf029ull,
       0x1fffdd70e09a9f27ull, 0xb14d694d0f6b7762ull},
      {0x916a0a65818d04cdull, 0xc9e90ef0e361dc12ull, 0x6d5f8deee5bb33ecull, 0x393ffade2c2b2531ull,
       0x453bd5d22ad9a5c0ull, 0x72956895eee3ab6ull},
      {0xf0950021a459c4d5ull, 0xaecc3174941dc04ull, 0xe9a1a68e450c8d35ull, 0x6bfc79c10ee2de15ull,
       0x58ffd4c70cba4822ull, 0xf3a7c521adad6b8full},
      {0x5d42b4869ba985aaull, 0xaf96d4f8b8275541ull, 0x963624427196e9a0ull, 0xb7445041cad48b11ull,
       0xf9ad092788d25879ull, 0x7d1ee6a99da3b1b4ull},
      {0x79fd53d2a035095dull, 0xfe871b0a6aa32c1cull, 0x7574cd9e2e6e1cddull, 0xa551366fefab95e8ull,
       0xf209fe25ea5961f9ull, 0xba91a90fe8b32061ull},
      {0xc5f22ae48adb06e1ull, 0xce23ed5ebd7a2511ull, 0x97c7fa94157ed10eull, 0xc76e114cdce419a3ull,
       0xcd1cc9a2a7900836ull, 0xa39692c3dd80b1b4ull},
  };
  for (size_t i = 0; i < std::size(pages); ++i) {
    const Page& page = pages[i];
    const Image image = testkit::BilevelImage(page.width, page.height, *page.black);
    for (size_t k = 0; k < std::size(flavours); ++k) {
      SCOPED_TRACE(std::string(page.label) + " " + flavours[k].flavour);
      FilterTestEnv env;
      testkit::WriteOptions options;
      if (flavours[k].classF) {
        options.pitchX = kFaxPitchX;
        options.pitchY = kFaxPitchY;
      }
      const Bytes file = WriteTiff(env, image, flavours[k].flavour, options);
      TiffFile tiff;
      ASSERT_TRUE(ParseTiff(file, &tiff));
      // Each page and flavour starts from the FNV-1a start value, so an entry of the table does
      // not depend on the ones tested before it.
      uint64_t h = 0xCBF29CE484222325ull;
      const size_t strips = tiff.dirs[0].entries.at(273).count;
      for (size_t s = 0; s < strips; ++s) h = fnv(Strip(file, tiff.dirs[0], s), h);
      // The message gives the hash found in hexadecimal, the form the table uses.
      EXPECT_EQ(h, expected[i][k]) << "0x" << std::hex << h;
    }
  }
}

// --- Refusals and failures ---

TEST(TiffWriterRefusals, CombinationsThePipelineCannotWrite) {
  struct Case {
    const char* flavour;
    uint8_t depth;
  };
  const Case cases[] = {
      {"I8G3;", 8},                        // CCITT on more than one bit
      {"I1B3+292,4,1,2;", 1},              // Group 3 uncompressed mode
      {"I1F3+292,4,1,6;", 1},              // class F likewise
      {"I1B4+293,4,1,2;", 1},              // Group 4 uncompressed mode
      {"I8G5+317,3,1,3;", 8},              // unknown predictor
      {"I1B9;", 1},                        // unknown compression
      {"I1F4;", 1},                        // class F is Group 3
      {"I8G1+284,3,1,2+277,3,1,3;", 8},    // planes below 24 bits
      {"I24R1+284,3,1,2+273,4,1,0;", 24},  // one strip of several planes
      {"I40R1;", 24},                      // beyond 32 bits
      {"I3G1;", 4},                        // no row layout for 3 bits
      {"I16G5+317,3,1,2;", 16},            // no 16-bit predictor
      {"I1B3+292,4,1,1;", 1},              // two-dimensional lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour);
    FilterTestEnv env;
    // The source has about the depth of the flavour's entry, and depths above 8 get the RGB
    // picture, so the refusal comes from the flavour and not from a missing picture.
    const Image image = c.depth == 1  ? Bits(40, 30)
                        : c.depth > 8 ? Rgb(40, 30)
                                      : Grey(40, 30, c.depth);
    (void)WriteTiff(env, image, c.flavour, {}, kErrBadTagCombination);
  }
}

// Writes a 200-row LZW page through a stream that takes `limit` bytes; the first
// failing call's result, and the close's.
struct LimitedRun {
  Result first = kOk;
  Result closed = kOk;
  size_t written = 0;
};

LimitedRun RunWithLimit(FilterTestEnv& env, size_t limit) {
  LimitedRun out;
  HandExport run(env, limit);
  Result r = run.Open(1728, 200);
  // Four bands of 50 rows. The loop ends at the first failure, so `first` keeps that result and no
  // rows are sent after it.
  for (int32_t y = 0; r == kOk && y < 200; y += 50) r = run.Rows(y, 50, Diagonal());
  out.first = r;
  // Close runs after a failure too, as it is what releases the writer's state; the check of
  // filterState below relies on it.
  out.closed = run.Close();
  // Read after Close, which writes the final directory, so the total covers the whole file.
  out.written = run.written();
  EXPECT_EQ(run.dst()->filterState, nullptr);
  EXPECT_EQ(run.Close(), kOk);  // harmless twice
  return out;
}

TEST(TiffWriterFailures, AFailedWriteIsNeverAnsweredWithZero) {
  FilterTestEnv env;
  env.Set("TIFTYPE", "I1B5;");
  env.Set("PCXTIFCOG", "C");
  env.Set("TIFCOG", nullptr);
  // The unlimited run gives the file size that the last limit is taken from. It also makes any
  // settings entries the writer adds, so that the memory counts of the later runs balance.
  const LimitedRun whole = RunWithLimit(env, SIZE_MAX);
  ASSERT_EQ(whole.first, kOk);
  ASSERT_EQ(whole.closed, kOk);
  // In the header, in the strips, in the final directory.
  for (size_t limit : {size_t{4}, size_t{2000}, whole.written - 8}) {
    SCOPED_TRACE(limit);
    // The count is taken outside RunWithLimit, whose export object is destroyed on return, so all
    // that the failed run allocated must be gone by the second look.
    const uint32_t before = core::MemAllocatedBytes();
    const LimitedRun failed = RunWithLimit(env, limit);
    // With a limit close to the full size the rows all go through and the failure first shows in
    // Close; with a small one it shows in an earlier call. Either place will do.
    EXPECT_EQ(failed.first == kOk ? failed.closed : failed.first, kErrShortWrite);
    // Close has to report the failed write even when an earlier call already did, so a caller that
    // looks at Close alone still learns of it.
    EXPECT_EQ(failed.closed, kErrShortWrite);
    EXPECT_EQ(core::MemAllocatedBytes(), before);
  }
}

TEST(TiffWriterFailures, AbortStopsTheExport) {
  FilterTestEnv env;
  testkit::WriteOptions options;
  // The first poll already asks to stop, and bands of 10 rows leave much of the page unwritten at
  // that point.
  options.abortAfterPolls = 0;
  options.bandRows = 10;
  (void)WriteTiff(env, Bits(100, 100), nullptr, options, kErrUserAbort);
}

// --- Pages ---

TEST(TiffWriterPages, ClassFPagesInOneFile) {
  FilterTestEnv env;
  env.Set("TIFTYPE", "I1F3;");
  env.Set("TIFMPAGE", "ON");
  HandExport run(env);
  ASSERT_EQ(run.Open(1728, 100), kOk);
  // With several pages turned on, the writer declares the end-of-page operator on the destination
  // header when it opens.
  EXPECT_TRUE(engine::HasDeclaredOp(run.dst(), engine::MakeOpWord(engine::GraphicalOp::EndPage)));
  ASSERT_EQ(run.Rows(0, 100, Diagonal()), kOk);
  // Ends the first page and starts the next one with a size of its own. The page is narrower than
  // a fax line and at 200 dpi, so it is padded to 1728 columns and scaled in height: 60 x 196 /
  // 200 = 58.8, cut to 58.
  ASSERT_EQ(run.EndPage(1000, 60), kOk);
  ASSERT_EQ(run.Rows(0, 60, [](int32_t x, int32_t y) { return x == y; }), kOk);
  ASSERT_EQ(run.Close(), kOk);
  const Bytes file = run.bytes();
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  ASSERT_EQ(tiff.dirs.size(), 2u);
  const TiffDir& first = tiff.dirs[0];
  const TiffDir& second = tiff.dirs[1];
  // The second directory starts at the end of the first page's strips.
  uint32_t end = 0;
  for (size_t i = 0; i < first.entries.at(273).count; ++i) {
    end = std::max(end, first.Value(273, i) + first.Value(279, i));
  }
  EXPECT_EQ(first.next, end);
  EXPECT_EQ(second.next, 0u);
  // Page index and page total. The total is known once the last page is done, so the first
  // directory has to be completed after the second page was written.
  EXPECT_EQ(first.Values(297), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(second.Values(297), (std::vector<uint32_t>{1, 2}));
  // 60 rows at 200 dpi are 58 at the fax page's 196.
  EXPECT_EQ(second.Value(257), 58u);
  EXPECT_EQ(second.Value(256), 1728u);
}

// Decodes a page's LZW strips and compares them with the rows of `black`.
void ExpectLzwPage(const Bytes& file, const TiffDir& d, const PixelFn& black) {
  const uint32_t width = d.Value(256);
  const uint32_t height = d.Value(257);
  const uint32_t rowBytes = (width + 7) / 8;
  Bytes rows;
  for (size_t i = 0; i < d.entries.at(273).count; ++i) {
    // Room for a full strip plus 16 bytes: the last strip may be shorter, and one that is too long
    // is caught by the size check below.
    const Bytes strip = DecodeLzwStrip(Strip(file, d, i), d.Value(278) * rowBytes + 16);
    rows.insert(rows.end(), strip.begin(), strip.end());
  }
  // Has to hold before the loop indexes `rows`. An ASSERT in this helper leaves the helper alone;
  // the calling test goes on with its next page.
  ASSERT_EQ(rows.size(), size_t{height} * rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Black-is-zero: black pixels are 0 bits.
      const bool bit = (rows[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(bit, !black(int32_t(x), int32_t(y))) << x << "," << y;
    }
  }
}

TEST(TiffWriterPages, EveryPageDecodes) {
  FilterTestEnv env;
  env.Set("TIFTYPE", "M1B5;");
  env.Set("TIFMPAGE", "ON");
  const PixelFn pages[] = {Diagonal(), [](int32_t x, int32_t) { return x % 3 == 0; },
                           [](int32_t, int32_t y) { return y == 4; }};
  // No two pages have the same size, so a directory that took its width or height from another
  // page would be noticed. 300 and 123 pixels also leave unused bits at the end of a row.
  const int32_t sizes[][2] = {{300, 40}, {123, 50}, {64, 8}};
  HandExport run(env);
  ASSERT_EQ(run.Open(sizes[0][0], sizes[0][1]), kOk);
  for (size_t page = 0; page < 3; ++page) {
    if (page > 0) {
      ASSERT_EQ(run.EndPage(sizes[page][0], sizes[page][1]), kOk);
    }
    ASSERT_EQ(run.Rows(0, sizes[page][1], pages[page]), kOk);
  }
  ASSERT_EQ(run.Close(), kOk);
  const Bytes file = run.bytes();
  TiffFile tiff;
  ASSERT_TRUE(ParseTiff(file, &tiff));
  EXPECT_TRUE(tiff.bigEndian);
  ASSERT_EQ(tiff.dirs.size(), 3u);
  for (size_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const TiffDir& d = tiff.dirs[page];
    EXPECT_EQ(d.Value(256), uint32_t(sizes[page][0]));
    EXPECT_EQ(d.Value(257), uint32_t(sizes[page][1]));
    // The page number tag belongs to class F; other flavours chain their pages without it.
    EXPECT_FALSE(d.Has(297));
    ExpectLzwPage(file, d, pages[page]);
  }
}

// --- PaintShow ---

TEST(TiffWriterPaintShow, FixedLayout) {
  for (uint8_t depth : {uint8_t{1}, uint8_t{4}}) {
    SCOPED_TRACE(int{depth});
    FilterTestEnv env;
    // The name selects this layout, not the string: the same string under another name gives an
    // ordinary directory.
    env.Set("TIFFLAV", "PaintShow, Logitech");
    const int32_t width = 50;
    const int32_t height = 9;
    const Bytes file =
        WriteTiff(env, depth == 1 ? Bits(width, height) : Grey(width, height, 4), "I1B1;4P1;");
    TiffFile tiff;
    ASSERT_TRUE(ParseTiff(file, &tiff));
    const TiffDir& d = tiff.dirs[0];
    EXPECT_EQ(d.tags,
              (std::vector<uint16_t>{255, 256, 257, 258, 259, 262, 263, 273, 277, 282, 283, 284}));
    EXPECT_EQ(d.next, 0u);
    // Twelve entries make the directory end at 8 + 2 + 144 + 4 = 158. Both resolutions follow, 8
    // bytes each, so the picture starts at 174.
    EXPECT_EQ(d.entries.at(282).at, 158u);
    EXPECT_EQ(d.entries.at(283).at, 166u);
    EXPECT_EQ(d.Values(282), (std::vector<uint32_t>{65, 1}));
    EXPECT_EQ(d.Value(277), depth);
    // Each plane has 1-bit samples in rows of whole bytes: 50 pixels are 7 bytes, times 9 rows
    // makes 63. A 4-bit picture is stored as four such planes.
    const uint32_t planeBytes = (width + 7) / 8 * height;
    if (depth == 1) {
      EXPECT_EQ(d.Value(273), 174u);
      EXPECT_EQ(file.size(), 174u + planeBytes);
    } else {
      EXPECT_EQ(d.entries.at(273).count, 4u);
      // Four LONG offsets do not fit their field. They stand behind the planes, at 174 + 4 x 63 =
      // 426, and not with the other values.
      EXPECT_EQ(d.entries.at(273).at, 174u + 4 * planeBytes);
      EXPECT_EQ(d.Values(273), (std::vector<uint32_t>{174, 174 + planeBytes, 174 + 2 * planeBytes,
                                                      174 + 3 * planeBytes}));
    }
  }
}

TEST(TiffWriterPaintShow, DirectoryEntryValuesGoToTheEnd) {
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, "", core::kStreamWrite | core::kStreamMemory), kOk);
  // Takes over the stream at once, so that an ASSERT that fails further down still closes it.
  core::StreamPtr owner(stream);
  // Fills the stream to 158 bytes, so the end of the data and the place of the entry, set to 10
  // below, are far apart.
  const Bytes zeros(158, 0);
  ASSERT_EQ(stream->write(stream, zeros.data(), zeros.size()), zeros.size());
  ASSERT_EQ(stream->seek(stream, 10, core::kSeekStart), kOk);
  // The 8 bytes of 65/1 do not fit the field: they go to the end of the stream, at 158, and the
  // field holds that offset. The position must then return to 22, behind this entry, where the
  // next call writes.
  ASSERT_EQ(WriteTiffDirEntry(stream, 282, 5, 1, 65, 1), kOk);
  // Two SHORTs share the 4 bytes of the field, so this entry adds nothing at the end and the
  // stream stays at 158 + 8 = 166 bytes.
  ASSERT_EQ(WriteTiffDirEntry(stream, 257, 3, 2, 7, 9), kOk);
  const Bytes b(stream->block, stream->block + stream->osPosition);
  ASSERT_EQ(b.size(), 166u);
  EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 34),
            (Bytes{26, 1, 5, 0, 1, 0, 0, 0, 158, 0, 0, 0, 1, 1, 3, 0, 2, 0, 0, 0, 7, 0, 9, 0}));
  EXPECT_EQ(Bytes(b.begin() + 158, b.end()), (Bytes{65, 0, 0, 0, 1, 0, 0, 0}));
}

// --- TIFF LZW encoder ---

// The codes of a TIFF LZW stream, read with the reader's width rule.
std::vector<uint16_t> LzwCodes(const Bytes& data) {
  std::vector<uint16_t> codes;
  uint32_t bits = 0;
  int count = 0;
  int width = 9;
  uint32_t next = 258;
  bool first = true;
  for (uint8_t byte : data) {
    // Fewer than 12 unread bits remain before each byte is added, so 32 bits are ample; used bits
    // drift out at the top and the mask below ignores them.
    bits = bits << 8 | byte;
    count += 8;
    while (count >= width) {
      count -= width;
      const uint16_t code = uint16_t((bits >> count) & ((1u << width) - 1));
      codes.push_back(code);
      if (code == 257) return codes;
      if (code == 256) {
        next = 258, width = 9, first = true;
      } else if (first) {
        // The first code after a clear has no code before it to form a pair with, so it adds no
        // table entry.
        first = false;
      } else {
        ++next;
      }
      // The width grows one code early, as TIFF has it: it becomes 10 once `next` is 511, not 512.
      // It has to be worked out after each code, since the encoder changes its width at the same
      // points.
      width = next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
    }
  }
  return codes;
}

// Codes one strip through the encoder's three steps: begin, any number of encode calls, end.
// `chunk` is the output room for each encode call; a small one makes the encoder stop and resume
// inside the input.
Bytes EncodeStrip(const Bytes& input, size_t chunk) {
  TiffLzwEncoder encoder;
  EXPECT_EQ(InitTiffLzwEncoder(encoder), kOk);
  Bytes out(kTiffLzwStepBytes);
  // The buffer has the largest size one step may write and is then cut to the number of bytes it
  // did write.
  out.resize(BeginTiffLzwStrip(encoder, out.data()));
  size_t at = 0;
  Bytes room(chunk);
  while (at < input.size()) {
    const TiffLzwProgress p = EncodeTiffLzw(encoder, {input.data() + at, input.size() - at}, room);
    out.insert(out.end(), room.begin(), room.begin() + p.produced);
    // A call takes as much input as its output room allows, so the loop goes on from `consumed`.
    // The room must be enough for some progress; a call that consumed nothing would repeat without
    // end.
    at += p.consumed;
  }
  // The end step writes what is still held back, with the end code. Leaving it out would lose the
  // last bytes of the strip.
  Bytes tail(kTiffLzwStepBytes);
  tail.resize(EndTiffLzwStrip(encoder, tail.data()));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(TiffLzwEncoder, StripsDecodeAndRestartBeforeTheTableFills) {
  // A fixed seed gives the same bytes on every run. Taking them modulo 7 leaves seven values, yet
  // with too little repetition to keep the table from filling.
  std::mt19937 random(7);
  Bytes noise(30000);
  for (uint8_t& b : noise) b = uint8_t(random() % 7);
  Bytes ramp(20000);
  // Runs of 100 equal bytes, from 0 up to 199. They code into long strings, so few table entries
  // are used.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i / 100);
  const Bytes inputs[] = {{}, {42}, {1, 1, 1, 1, 1, 1}, noise, ramp};
  for (const Bytes& input : inputs) {
    for (size_t chunk : {size_t{8}, size_t{64}, size_t{65536}}) {
      SCOPED_TRACE(std::to_string(input.size()) + " bytes, output chunks of " +
                   std::to_string(chunk));
      const Bytes strip = EncodeStrip(input, chunk);
      const std::vector<uint16_t> codes = LzwCodes(strip);
      // Even empty input gives a clear code and an end code. This has to hold before front() and
      // back() are used.
      ASSERT_GE(codes.size(), 2u);
      EXPECT_EQ(codes.front(), 256);
      EXPECT_EQ(codes.back(), 257);
      const size_t clears = size_t(std::count(codes.begin(), codes.end(), 256));
      // The noise, known by its size, is the one input long and irregular enough to need a second
      // clear code; the others have to manage with the opening one.
      EXPECT_EQ(clears > 1, input.size() == noise.size()) << clears;
      // Compared as decoded bytes, so the result must be the same for the three chunk sizes,
      // whichever way the output was split.
      EXPECT_EQ(DecodeLzwStrip(strip, input.size() + 16), input);
    }
  }
}

}  // namespace
}  // namespace krpls::formats
