/*
 * Runs the JPEG reader and writer through the test kit and checks pixels, pitch, flags and error
 * codes. Reader tests feed sample files, or byte strings built here, and compare a checksum of the
 * decoded colours with a fixed value. Writer tests save a generated gradient, then read it back or
 * pick the written bytes apart. For streams embedded in a larger file, a small driver passes a
 * byte range to the JPEG reader; that range lives in a shared variable, so it has to be set before
 * the reader is run.
 */
#include "formats/tiff_fax/jpeg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

std::string SamplePath(const std::string& name) {
  return std::string(KRPLS_TEST_DATA) + "/formats/jpeg/" + name;
}

// FNV-1a over red, green and blue of every pixel shown, top row first.
uint32_t ColourChecksum(const Image& image) {
  // Only colours enter the hash, not width or height, so a test that cares about the size has to
  // check it separately. An image without pixels returns this start value.
  uint32_t hash = 0x811C9DC5u;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      engine::Rgb c = image.ColorAt(x, y);
      // The exclusive or comes before the multiplication; swapping the two would give other sums
      // than the constants in the tests. The product wraps at 32 bits, which is well defined for
      // unsigned values.
      for (uint8_t byte : {c.red, c.green, c.blue}) hash = (hash ^ byte) * 0x01000193u;
    }
  }
  return hash;
}

// Smooth colour, which JPEG keeps close at its best quality.
Image Gradient(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // Each channel stays inside one byte, so the shifts below cannot spill into a neighbour: red
      // runs from 40 to 166, green from 60 to 201 and blue from 101 to 200. The remainders make
      // sharp jumps only from x = 64, y = 48 or x + y = 100 on. The pictures compared with their
      // source are at most 40 x 33 and stay short of all three.
      const auto red = static_cast<uint32_t>(40 + 2 * (x % 64));
      const auto green = static_cast<uint32_t>(60 + 3 * (y % 48));
      const auto blue = static_cast<uint32_t>(200 - (x + y) % 100);
      image.Set(x, y, red << 16 | green << 8 | blue);
    }
  }
  return image;
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
  core::ByteCursor cursor(bytes);
  cursor.Skip(offset);
  return cursor.U32Le();
}

// The value of a LONG entry of the first directory of a little-endian TIFF file.
uint32_t TiffLongField(const Bytes& file, uint16_t tag) {
  core::ByteCursor cursor(file);
  // Steps over the byte order mark and the number 42, four bytes together, to the offset of the
  // first directory.
  cursor.Skip(4);
  const uint32_t directory = cursor.U32Le();
  // Directory offsets count from the start of the file, so a fresh cursor is used rather than the
  // one that has already moved.
  core::ByteCursor entries(file);
  entries.Skip(directory);
  const uint16_t count = entries.U16Le();
  for (uint16_t i = 0; i < count && entries.ok(); ++i) {
    const uint16_t entryTag = entries.U16Le();
    // A directory entry is 12 bytes: tag 2, type 2, count 4, value 4. The six bytes passed over
    // are type and count, so neither is checked here.
    entries.Skip(6);
    const uint32_t value = entries.U32Le();
    if (entryTag == tag) return value;
  }
  ADD_FAILURE() << "no tag " << tag;
  // The failure is recorded but does not stop the caller, which goes on with 0 as the value.
  return 0;
}

// The TIFF reader's hand-off, as a reader driver over a byte range fixed per test.
struct Range {
  uint32_t offset = 0;
  uint32_t length = 0;
};
// The open entry of a driver is a plain function and cannot capture a test's locals, so the range
// travels through this variable. ReadRange sets it before each run.
Range handOffRange;

Result OpenHandedOver(engine::ImageHeader* src, engine::ImageHeader*, engine::FilterDriver* self) {
  // Passing self on matters: the JPEG open has to replace the entries in that record, or the next
  // call lands in NotRebound.
  return OpenJpegReaderOnStream(src, handOffRange.offset, handOffRange.length, self);
}

Result NotRebound(engine::ImageHeader*) {
  ADD_FAILURE() << "the JPEG open left the caller's entries in place";
  return kErrInternal;
}

// Only the open entry does real work. The other two fail the test if they are ever reached, which
// proves that the open put the JPEG functions in their place.
const engine::FilterDriver kHandOffDriver = {OpenHandedOver, NotRebound, NotRebound, "TIF"};

Result ReadRange(FilterTestEnv& env, const Bytes& bytes, Range range, testkit::ReadResult* out) {
  handOffRange = range;
  return testkit::RunReader(env, kHandOffDriver, testkit::BytesInput(bytes, "page.tif"), out);
}

// The expectation does not end the test, so after a failed write the caller still receives
// whatever the path holds. Writing twice under one name replaces the file, but the bytes returned
// earlier are a copy and stay valid.
Bytes WriteJpeg(FilterTestEnv& env, const Image& image, const std::string& name,
                testkit::WriteResult* result = nullptr) {
  const std::string path = env.Path(name);
  EXPECT_EQ(testkit::RunWriter(env, "JPG", image, path, result), kOk) << name;
  return testkit::ReadFileBytes(path);
}

// --- Reader ---

TEST(JpegReader, SamplesDecodeToTheirPixels) {
  // Checksums of the pictures djpeg makes of the same files.
  struct Case {
    const char* file;
    const char* bufferSize;
    uint32_t checksum;
    size_t bands;
  };
  // Rows that share a checksum hold the same picture: baseline, progressive, and both without an
  // end marker must decode alike, as must the same file read with a small buffer.
  const Case cases[] = {
      {"baseline.jpg", nullptr, 0xbf629678u, 1},
      {"baseline.jpg", "64", 0xbf629678u, 21},  // one row per band
      {"progressive.jpg", nullptr, 0xbf629678u, 1},
      {"grey.jpg", nullptr, 0x4fab4acfu, 1},
      {"restart.jpg", nullptr, 0x9742b15du, 1},
      {"no_end_marker.jpg", nullptr, 0xbf629678u, 1},
      {"progressive_no_end_marker.jpg", nullptr, 0xbf629678u, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.bufferSize ? " buffer " : "") +
                 (c.bufferSize ? c.bufferSize : ""));
    FilterTestEnv env;
    if (c.bufferSize) env.Set(engine::kOptionBufferSize, c.bufferSize);
    testkit::ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(SamplePath(c.file)), &out), kOk);
    EXPECT_EQ(out.image.width, 37);
    EXPECT_EQ(out.image.height, 21);
    EXPECT_EQ(out.image.bitsPerPixel, 24);
    EXPECT_EQ(out.flags, 0x49);
    EXPECT_EQ(out.pitchX, 847);
    EXPECT_EQ(out.pitchY, 847);
    EXPECT_EQ(out.paletteFlags, 0);
    // One process call delivers the whole picture, even where the small buffer splits it into 21
    // bands.
    EXPECT_EQ(out.processCalls, 1);
    EXPECT_EQ(out.bands, c.bands);
    EXPECT_EQ(ColourChecksum(out.image), c.checksum);
  }
}

// --- Density ---

Bytes Segment(uint8_t marker, const Bytes& payload) {
  testkit::ByteFixture f;
  // The length field counts its own two bytes but not the two of the marker. A payload of 14 bytes
  // is therefore stored with length 16 and takes 18 bytes in the file.
  f.U8(0xFF).U8(marker).U16Be(static_cast<uint16_t>(payload.size() + 2)).Append(payload);
  return f.bytes();
}

Bytes Jfif(uint8_t unit, uint16_t x, uint16_t y) {
  testkit::ByteFixture f;
  // After the name and its zero byte come version 1.02, the unit (0 aspect ratio only, 1 per inch,
  // 2 per centimetre), the two densities and a thumbnail of 0 by 0.
  f.Text("JFIF").U8(0).U8(1).U8(2).U8(unit).U16Be(x).U16Be(y).U8(0).U8(0);
  return Segment(0xE0, f.bytes());
}

struct Fraction {
  uint32_t numerator;
  uint32_t denominator;
};

// An EXIF segment whose first directory holds the resolutions (values after it) and,
// when unit is not 0, ResolutionUnit. valueShift moves the values' offsets.
Bytes Exif(bool intel, Fraction x, Fraction y, uint16_t unit, uint32_t valueShift = 0) {
  testkit::ByteFixture f;
  // Both lambdas pick the byte order on every call, so one sequence of writes below yields either
  // an II or an MM directory.
  const auto u16 = [&](uint16_t v) { intel ? f.U16Le(v) : f.U16Be(v); };
  const auto u32 = [&](uint32_t v) { intel ? f.U32Le(v) : f.U32Be(v); };
  const uint16_t entries = unit ? 3 : 2;
  // Offset of the first resolution value, counted from the byte order mark and not from the word
  // Exif: header 8, entry count 2, 12 per entry, next-directory offset 4. Three entries give 50,
  // two give 38.
  const uint32_t values = 8 + 2 + 12u * entries + 4;
  f.Text("Exif").U8(0).U8(0).Text(intel ? "II" : "MM");
  u16(42);
  u32(8);
  u16(entries);
  for (uint16_t tag : {uint16_t{282}, uint16_t{283}}) {
    u16(tag);
    u16(5);
    u32(1);
    // A rational takes 8 bytes, so with three entries tag 282 points to 50 and tag 283 to 58. A
    // large valueShift points both past the end of the segment.
    u32(values + (tag - 282) * 8 + valueShift);
  }
  if (unit) {
    u16(296);
    u16(3);
    u32(1);
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so
    // the padding follows it.
    u16(unit);
    u16(0);
  }
  u32(0);
  for (Fraction v : {x, y}) {
    u32(v.numerator);
    u32(v.denominator);
  }
  return Segment(0xE1, f.bytes());
}

// baseline.jpg with the given segments in place of its JFIF segment.
Bytes WithSegments(const std::vector<Bytes>& segments) {
  const Bytes sample = testkit::ReadFileBytes(SamplePath("baseline.jpg"));
  // Start marker 2, segment marker 2, segment length 16, together 20 bytes. This holds only while
  // the sample has its JFIF segment directly after the start marker.
  constexpr size_t kJfifEnd = 2 + 2 + 16;
  EXPECT_GT(sample.size(), kJfifEnd);
  Bytes out(sample.begin(), sample.begin() + 2);
  for (const Bytes& segment : segments) out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), sample.begin() + kJfifEnd, sample.end());
  return out;
}

TEST(JpegReader, DensityWithAUnitGivesThePitch) {
  struct Case {
    const char* label;
    std::vector<Bytes> segments;
    uint16_t pitchX;
    uint16_t pitchY;
  };
  // The expected pitches agree with 254000 divided by the dots per inch, rounded up: 150 dpi gives
  // 1693.3 and so 1694, 72 dpi gives 3527.8 and so 3528. Per centimetre it is 100000 divided by
  // the density, so 38 gives 2632. 847 is the fallback and also what 300 dpi would give. One
  // unusable EXIF value discards both axes: the zero denominator is in x only, yet y falls back as
  // well.
  const std::vector<Case> cases = {
      {"no density", {}, 847, 847},
      {"JFIF aspect ratio only", {Jfif(0, 72, 72)}, 847, 847},
      {"JFIF 150 dpi", {Jfif(1, 150, 150)}, 1694, 1694},
      {"JFIF 72 by 144 dpi", {Jfif(1, 72, 144)}, 3528, 1764},
      {"JFIF 38 per centimetre: 96.5 dpi", {Jfif(2, 38, 38)}, 2632, 2632},
      {"JFIF of density 0", {Jfif(1, 0, 300)}, 847, 847},
      {"EXIF 240 dpi, little-endian", {Exif(true, {240, 1}, {240, 1}, 2)}, 1059, 1059},
      {"EXIF without ResolutionUnit: inches", {Exif(false, {96, 1}, {72, 1}, 0)}, 2646, 3528},
      {"EXIF 37.8 per centimetre, after an aspect-only JFIF",
       {Jfif(0, 1, 1), Exif(false, {378, 10}, {378, 10}, 3)},
       2646,
       2646},
      {"EXIF without an absolute unit", {Exif(true, {300, 1}, {300, 1}, 1)}, 847, 847},
      {"JFIF density wins over EXIF",
       {Jfif(1, 200, 200), Exif(true, {72, 1}, {72, 1}, 2)},
       1270,
       1270},
      {"EXIF values beyond the segment", {Exif(true, {72, 1}, {72, 1}, 2, 4000)}, 847, 847},
      {"EXIF of zero denominator", {Exif(true, {72, 0}, {72, 1}, 2)}, 847, 847},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    testkit::ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::BytesInput(WithSegments(c.segments), "d.jpg"),
                                 &out),
              kOk);
    EXPECT_EQ(out.pitchX, c.pitchX);
    EXPECT_EQ(out.pitchY, c.pitchY);
    // Density segments must not touch the decoding, so every case still has the checksum of the
    // unchanged sample.
    EXPECT_EQ(ColourChecksum(out.image), 0xbf629678u);
  }
}

TEST(JpegReader, DamagedFilesGiveTheJpegError) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The last case here is a well-formed big-endian directory for a picture of 1 x 1. The values 1
  // << 16 are the SHORT 1 in the upper half of the value field. It names a strip but no JPEG data,
  // so there is nothing to decode.
  std::vector<Case> cases = {
      {"empty", {}},
      {"start marker only", {0xFF, 0xD8}},
      {"a TIFF header only", {'I', 'I', 42, 0}},
      {"a TIFF header of mixed byte order marks", {'I', 'M', 42, 0, 8, 0, 0, 0}},
      {"a TIFF file whose page is not JPEG-compressed", testkit::ByteFixture()
                                                            .Text("MM")
                                                            .U16Be(42)
                                                            .U32Be(8)
                                                            .U16Be(3)
                                                            .U16Be(256)
                                                            .U16Be(3)
                                                            .U32Be(1)
                                                            .U32Be(1 << 16)
                                                            .U16Be(257)
                                                            .U16Be(3)
                                                            .U32Be(1)
                                                            .U32Be(1 << 16)
                                                            .U16Be(273)
                                                            .U16Be(4)
                                                            .U32Be(1)
                                                            .U32Be(0)
                                                            .U32Be(0)
                                                            .bytes()},
  };
  // progressive_huge.jpg asks for gigabytes of coefficients.
  for (const char* file :
       {"bmp_file.jpg", "header_cut.jpg", "baseline_cut.jpg", "progressive_cut.jpg",
        "progressive_scans_missing.jpg", "progressive_huge.jpg"}) {
    cases.push_back({file, testkit::ReadFileBytes(SamplePath(std::string("corrupt/") + file))});
    // An unreadable sample would come back empty, and empty input yields kErrJpeg too, so without
    // this check the case would pass without testing anything.
    ASSERT_FALSE(cases.back().bytes.empty()) << file;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    testkit::ReadResult out;
    EXPECT_EQ(testkit::RunReader(env, "JPG", testkit::BytesInput(c.bytes, "x.jpg"), &out),
              kErrJpeg);
  }
}

TEST(JpegReader, CancelStopsTheDecoding) {
  FilterTestEnv env;
  testkit::ReadOptions options;
  options.abortAfterPolls = 1;  // the second batch of rows
  testkit::ReadResult out;
  EXPECT_EQ(
      testkit::RunReader(env, "JPG", testkit::FileInput(SamplePath("baseline.jpg")), &out, options),
      kErrUserAbort);
  // The first poll lets the decoding continue and the second one cancels it; no further poll may
  // follow.
  EXPECT_EQ(out.polls, 2);
}

TEST(JpegReader, HandOffReadsOnlyItsRange) {
  const Bytes jpeg = testkit::ReadFileBytes(SamplePath("baseline.jpg"));
  ASSERT_FALSE(jpeg.empty());
  // The 100 filler bytes put the stream at offset 100, so a reader that takes offsets from the
  // start of the file instead of the range hits the wrong data.
  Bytes file(100, 0x49);
  file.reserve(file.size() + jpeg.size() + 200);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  // Bytes after the range that a reader running on would take for more data.
  file.insert(file.end(), jpeg.begin(), jpeg.begin() + 200);
  const auto size = static_cast<uint32_t>(jpeg.size());
  struct Case {
    const char* name;
    Range range;
    Result expected;
  };
  // Dropping the two bytes of the end marker is tolerated, while losing half of the data is not. A
  // range starting at 99 begins with a filler byte instead of 0xFF and is refused.
  const Case cases[] = {
      {"exact", {100, size}, kOk},
      {"without the end marker", {100, size - 2}, kOk},
      {"cut in the data", {100, size / 2}, kErrJpeg},
      {"starting early", {99, size}, kErrJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    testkit::ReadResult out;
    ASSERT_EQ(ReadRange(env, file, c.range, &out), c.expected);
    if (c.expected == kOk) {
      EXPECT_EQ(ColourChecksum(out.image), 0xbf629678u);
    }
  }
}

// --- Writer ---

TEST(JpegWriter, EveryRowArrivesWhateverTheStripsLeftOver) {
  // Whole strips only, 16n + 15 rows, fewer rows than a strip, one pixel, several bands
  // per strip.
  struct Case {
    int32_t width;
    int32_t height;
    uint16_t bandRows;
  };
  // With strips of 16 rows, 32 is two whole strips, 31 leaves 15 rows, 5 and 1 never fill a strip,
  // and 33 leaves a single row. In the last case bands of 3 rows do not divide 16, so a band
  // straddles the strip border.
  const Case cases[] = {{37, 32, 0}, {20, 31, 0}, {9, 5, 0}, {1, 1, 0}, {40, 33, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    FilterTestEnv env;
    env.Set(kJpegQualityKey, "2");
    const Image image = Gradient(c.width, c.height);
    testkit::WriteOptions options;
    options.bandRows = c.bandRows;
    testkit::WriteResult written;
    const std::string path = env.Path("out.jpg");
    ASSERT_EQ(testkit::RunWriter(env, "JPG", image, path, &written, options), kOk);
    EXPECT_EQ(written.flags, 0x49);
    EXPECT_EQ(written.bitsPerPixel, 24);
    testkit::ReadResult back;
    ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(path), &back), kOk);
    // JPEG is lossy even at the best quality, so the colours are compared with an allowance of 6
    // instead of exactly.
    EXPECT_TRUE(testkit::SamePixels(image, back.image, testkit::Compare::kColors, 6));
  }
}

TEST(JpegWriter, QualityFactorIsClampedAndChangesTheSize) {
  FilterTestEnv env;
  const Image image = Gradient(64, 48);
  auto write = [&](const char* quality) {
    // All writes go to one file name, which works because WriteJpeg reads the bytes back before
    // the next write replaces them.
    env.Set(kJpegQualityKey, quality);
    return WriteJpeg(env, image, "q.jpg");
  };
  const Bytes standard = write(nullptr);
  // Zero is not pulled up to the lowest factor: it gives the same file as a missing key and as 20.
  // A factor of 1 is raised to 2, and 300 is lowered to 255.
  EXPECT_EQ(write("0"), standard);
  EXPECT_EQ(write("20"), standard);
  const Bytes best = write("2");
  EXPECT_EQ(write("1"), best);
  const Bytes least = write("255");
  EXPECT_EQ(write("300"), least);
  // A larger factor means coarser quality, so the sizes fall as the factor rises from 2 through 20
  // to 255.
  EXPECT_GT(best.size(), standard.size());
  EXPECT_GT(standard.size(), least.size());
}

TEST(JpegWriter, FlavourSelectsJfifOrTiff) {
  FilterTestEnv env;
  const Image image = Gradient(29, 18);
  const Bytes jfif = WriteJpeg(env, image, "plain.jpg");
  // Guards the fixed positions read next, the highest of which is byte 9.
  ASSERT_GT(jfif.size(), 11u);
  EXPECT_EQ(Bytes(jfif.begin(), jfif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_EQ(std::string(jfif.begin() + 6, jfif.begin() + 10), "JFIF");
  // Unknown flavours fall back to plain JFIF, and the output has to match byte for byte.
  for (const char* flavour : {"JFIF", "XYZ", "cmp"}) {
    env.Set(kJpegFlavourKey, flavour);
    EXPECT_EQ(WriteJpeg(env, image, "flavour.jpg"), jfif) << flavour;
  }

  // Lower case is accepted here. The key stays set for the rest of the test, so page96.tif further
  // down is written as a TIFF file too.
  env.Set(kJpegFlavourKey, "jtif");
  const Bytes tiff = WriteJpeg(env, image, "page.tif");
  ASSERT_GT(tiff.size(), 16u);
  EXPECT_EQ(Bytes(tiff.begin(), tiff.begin() + 4), (Bytes{'I', 'I', 42, 0}));
  EXPECT_EQ(TiffLongField(tiff, 256), 29u);
  EXPECT_EQ(TiffLongField(tiff, 257), 18u);
  const uint32_t offset = TiffLongField(tiff, 513);
  const uint32_t length = TiffLongField(tiff, 514);
  EXPECT_EQ(offset, 8u);
  // The stream is named twice, by the JPEG tags 513 and 514 and by the strip tags 273 and 279, and
  // both pairs must agree.
  EXPECT_EQ(TiffLongField(tiff, 273), offset);
  EXPECT_EQ(TiffLongField(tiff, 279), length);
  // Bytes 4 to 7 hold the directory offset, so the stream has to end before the directory begins.
  // The sum is taken in 64 bits so that it cannot wrap and pass by accident.
  ASSERT_LE(uint64_t{offset} + length, U32At(tiff, 4));
  // The embedded stream carries no JFIF marker but the same picture.
  EXPECT_NE(tiff[offset + 3], 0xE0);
  testkit::ReadResult fromTiff;
  ASSERT_EQ(ReadRange(env, tiff, {offset, length}, &fromTiff), kOk);
  testkit::ReadResult fromJfif;
  ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::BytesInput(jfif, "plain.jpg"), &fromJfif), kOk);
  EXPECT_TRUE(testkit::SamePixels(fromJfif.image, fromTiff.image));
  // The JPG reader finds the stream through the TIFF directory, and the pitch in it.
  testkit::ReadResult direct;
  ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::BytesInput(tiff, "page.jpg"), &direct), kOk);
  EXPECT_TRUE(testkit::SamePixels(fromJfif.image, direct.image));
  EXPECT_EQ(direct.pitchX, 847);
  testkit::WriteOptions at96;
  at96.pitchX = at96.pitchY = engine::DpiToPitch(96);
  ASSERT_EQ(testkit::RunWriter(env, "JPG", image, env.Path("page96.tif"), nullptr, at96), kOk);
  ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(env.Path("page96.tif")), &direct),
            kOk);
  // Compared in dots per inch, since turning a density into a whole-number pitch rounds it.
  EXPECT_EQ(engine::PitchToDpi(direct.pitchX), 96);
  EXPECT_EQ(engine::PitchToDpi(direct.pitchY), 96);
}

TEST(JpegWriter, OpenBindsTheCallersEntries) {
  // The TIFF writer hands over by calling the JPEG open with its own record.
  FilterTestEnv env;
  const engine::FilterDriver tiffRecord = {OpenJpegWriter, NotRebound, NotRebound, "TIF"};
  EXPECT_EQ(testkit::RunWriter(env, tiffRecord, Gradient(8, 8), env.Path("tif.jpg")), kOk);
}

TEST(JpegWriter, CancelAndWriteFailuresAreReported) {
  FilterTestEnv env;
  const Image image = Gradient(40, 40);
  testkit::WriteOptions options;
  // The very first poll already cancels, unlike in the reader test, where one poll passes.
  options.abortAfterPolls = 0;
  EXPECT_EQ(testkit::RunWriter(env, "JPG", image, env.Path("cancel.jpg"), nullptr, options),
            kErrUserAbort);
  // On Linux each write to this device fails as if the disk were full.
  const Result full = testkit::RunWriter(env, "JPG", image, "/dev/full");
  EXPECT_LT(full, 0);
  EXPECT_NE(full, kErrJpeg);  // the stream's own error
}

TEST(JpegConversion, JpegToBmpKeepsThePixels) {
  FilterTestEnv env;
  testkit::ReadResult jpeg;
  ASSERT_EQ(testkit::RunReader(env, "JPG", testkit::FileInput(SamplePath("baseline.jpg")), &jpeg),
            kOk);
  const std::string bmp = env.Path("out.bmp");
  ASSERT_EQ(testkit::RunWriter(env, "BMP", jpeg.image, bmp), kOk);
  testkit::ReadResult back;
  ASSERT_EQ(testkit::RunReader(env, "BMP", testkit::FileInput(bmp), &back), kOk);
  // The comparison is with the decoded JPEG, not with its source, and BMP loses nothing, so no
  // allowance is needed.
  EXPECT_TRUE(testkit::SamePixels(jpeg.image, back.image));
}

}  // namespace
}  // namespace krpls::formats
