// IBM IOCA reader: the three arrangements, field checks, pitches, CCITT and raw data.
#include "formats/bitmap/ioca.h"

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
using testkit::ReadResult;

// Checks the IOCA reader on streams assembled byte by byte, and the writer through its byte layout
// and by reading its files back. Fields describes a valid 16 x 3 raw picture by default, and a
// test changes just the members it is about. Parameters turns it into bytes, ImageData adds the
// pixels or codes, and Unwrapped, Wrapped or Gddm arranges both as a file for iocaReaderDriver.
// The writer tests depend on fixed offsets, so a change to the leading field's size shifts what
// they look at.
struct Fields {
  int unitBase = 0;  // -1: no Image Size field
  uint16_t resolution = 3000;
  uint16_t width = 16;
  uint16_t height = 3;
  Bytes encoding = {0x03, 0x01};  // empty: no Image Encoding field
  int ideSize = 1;                // 0 or more: an IDE Size field
};

// Begin Segment up to the Image Data code (exclusive).
Bytes Parameters(const Fields& f) {
  ByteFixture b;
  b.U8(0x70).U8(0).U8(0x91).U8(1).U8(0xFF);
  if (f.unitBase >= 0) {
    // The length 9 counts the unit base byte and four 16-bit values. A unitBase of -1 leaves out
    // the whole field, so resolution, width and height vanish together.
    b.U8(0x94).U8(9).U8(uint8_t(f.unitBase)).U16Be(f.resolution).U16Be(f.resolution);
    b.U16Be(f.width).U16Be(f.height);
  }
  // The length byte follows the vector, so a two-byte encoding has no bit order byte and a
  // three-byte one does.
  if (!f.encoding.empty()) b.U8(0x95).U8(uint8_t(f.encoding.size())).Append(f.encoding);
  if (f.ideSize >= 0) b.U8(0x96).U8(1).U8(uint8_t(f.ideSize));
  return b.bytes();
}

Bytes ImageData(const Bytes& data) {
  ByteFixture b;
  // The length is cut to 16 bits, so one call can carry at most 65535 bytes; larger data would
  // need several fields, as Wrapped and Gddm show.
  b.U16Be(0xFE92).U16Be(uint16_t(data.size())).Append(data);
  return b.bytes();
}

const Bytes kEnd = {0x93, 0x00, 0x71, 0x00};

Bytes Unwrapped(const Fields& f, const Bytes& data) {
  return testkit::Concat(testkit::Concat(Parameters(f), ImageData(data)), kEnd);
}

Bytes Introduced(uint8_t kind, const Bytes& content) {
  ByteFixture b;
  // The length counts its own two bytes and the rest of the 8-byte introducer. The IDD's 9 content
  // bytes thus give 17, the value the writer test expects at offset 0.
  b.U16Be(uint16_t(content.size() + 8)).U8(0xD3).U8(kind).U8(0xFB).U8(0).U16Be(0).Append(content);
  return b.bytes();
}

// An IDD (with sizes the reader must not use), then the data split over two IPDs.
Bytes Wrapped(const Fields& f, const Bytes& data) {
  ByteFixture idd;
  // 999 x 999 contradicts the size in the Image Size field, so a reader that took its dimensions
  // from here would fail the width and height checks.
  idd.U8(0).U16Be(100).U16Be(100).U16Be(999).U16Be(999);
  // Each half gets an Image Data field of its own, in its own IPD. The reader has to join them
  // into one run of rows, and then finds End Segment alone in a third IPD.
  const size_t half = data.size() / 2;
  Bytes out = Introduced(0xA6, idd.bytes());
  out = testkit::Concat(
      out,
      Introduced(0xEE, testkit::Concat(Parameters(f),
                                       ImageData(Bytes(data.begin(), data.begin() + long(half))))));
  out = testkit::Concat(
      out, Introduced(0xEE, testkit::Concat(ImageData(Bytes(data.begin() + long(half), data.end())),
                                            {0x93, 0x00})));
  return testkit::Concat(out, Introduced(0xEE, {0x71, 0x00}));
}

// The stream in 3600-byte records with CR LF: the first Image Data field fills the first
// record, the rest of the data follows in the second.
Bytes Gddm(const Fields& f, const Bytes& data) {
  Bytes first = Parameters(f);
  // The 4 is the Image Data code and length. With the default fields the parameters take 23 bytes,
  // so piece is 3573 and the split falls inside row 1786. The data must be at least piece bytes
  // long, or the iterators below run past its end.
  const size_t piece = 3600 - first.size() - 4;
  first = testkit::Concat(first, ImageData(Bytes(data.begin(), data.begin() + long(piece))));
  first.push_back('\r');
  first.push_back('\n');
  Bytes second = testkit::Concat(ImageData(Bytes(data.begin() + long(piece), data.end())), kEnd);
  // Pads the record with zeros after End Segment. The remaining data and its codes must fit in
  // 3600 bytes, because resize would cut off a longer record.
  second.resize(3600, 0);
  second.push_back('\r');
  second.push_back('\n');
  return testkit::Concat(first, second);
}

const Bytes kRawRows = {0x80, 0x01, 0xFF, 0x00, 0x12, 0x34};  // 16 x 3

TEST(IocaReader, ArrangementsOfRawRows) {
  struct Case {
    const char* name;
    bool gddm;
    Bytes file;
  };
  Fields f;
  f.height = 2000;
  // 4000 bytes are more than the first GDDM record can hold, so that arrangement really spills
  // into its second record.
  Bytes rows(2 * 2000);
  // The i / 5 term keeps the bytes from repeating every 256, so a lost, doubled or shifted piece
  // shows up as wrong pixels.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 + i / 5);
  const std::vector<Case> cases = {
      {"unwrapped", false, Unwrapped(f, rows)},
      {"wrapped", false, Wrapped(f, rows)},
      {"GDDM", true, Gddm(f, rows)},
  };
  for (const Case& c : cases) {
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, c.file, &out), kOk) << c.name;
    ASSERT_EQ(out.image.width, 16) << c.name;
    ASSERT_EQ(out.image.height, 2000) << c.name;
    // 3000 per ten inches is 300 dpi, and 254000 / 300 = 846.67 tenths of a micrometre rounds to
    // 847.
    EXPECT_EQ(out.pitchX, 847) << c.name;
    int wrong = 0;
    for (int32_t y = 0; y < 2000; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        // Two bytes make a row and the leftmost pixel is the high bit: x = 9 reads bit 6 of the
        // row's second byte.
        const uint32_t bit = (rows[size_t(2 * y + x / 8)] >> (7 - x % 8)) & 1;
        wrong += out.image.At(x, y) != bit;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
    // The same bits mean opposite colours: 1 is white in the GDDM arrangement and black in the
    // other two. The pixel comparison above works on indexes, so only these checks see the
    // difference.
    EXPECT_EQ(out.blackIndex, c.gddm ? 0 : 1) << c.name;
    EXPECT_EQ(out.image.palette[1], c.gddm ? (engine::Rgb{255, 255, 255}) : (engine::Rgb{0, 0, 0}))
        << c.name;
  }
}

TEST(IocaReader, ShortFileIsNeverGddm) {
  const Bytes file = Unwrapped(Fields{}, kRawRows);
  // Guards the premise: the file is 37 bytes long, too short to hold a full 3600-byte record and
  // its line end.
  ASSERT_LT(file.size(), 3601u);
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, file, &out), kOk);
  EXPECT_EQ(out.blackIndex, 1);
}

TEST(IocaReader, PitchByUnitBase) {
  struct Case {
    int unitBase;
    uint16_t resolution;
    uint16_t pitchX;
  };
  // Unit base 0 counts per ten inches, so 2000 gives 254000 / 200 = 1270. Unit base 1 counts per
  // ten centimetres, so 1181 gives 1000000 / 1181 = 846.7, or 847. The resolutions 5 and 0, and
  // unit base 2, are expected to end at the 300-dpi pitch.
  const std::vector<Case> cases = {
      {0, 3000, 847}, {0, 2000, 1270}, {0, 5, 847}, {1, 1181, 847}, {1, 0, 847}, {2, 7, 847},
  };
  for (const Case& c : cases) {
    Fields f;
    f.unitBase = c.unitBase;
    f.resolution = c.resolution;
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, Unwrapped(f, kRawRows), &out), kOk)
        << c.unitBase << " " << c.resolution;
    EXPECT_EQ(out.pitchX, c.pitchX) << c.unitBase << " " << c.resolution;
    EXPECT_EQ(out.pitchY, c.pitchX) << c.unitBase << " " << c.resolution;
  }
}

TEST(IocaReader, RefusedFiles) {
  struct Case {
    const char* name;
    Bytes file;
    Result expected;
  };
  // Starts from the valid default fields, so a refusal comes from the one change made and not from
  // another part of the stream.
  auto with = [](auto change) {
    Fields f;
    change(f);
    return Unwrapped(f, kRawRows);
  };
  // Has valid parameters but closes the image content before any Image Data field has appeared.
  Bytes endFirst = testkit::Concat(Parameters(Fields{}), {0x93, 0x00});
  Bytes foreign = Introduced(0xA8, {0, 0});
  const std::vector<Case> cases = {
      {"no Image Encoding", with([](Fields& f) { f.encoding.clear(); }), kErrSourceFlavor},
      {"IDE size 4", with([](Fields& f) { f.ideSize = 4; }), kErrSourceCorrupt},
      {"IDE size 0", with([](Fields& f) { f.ideSize = 0; }), kErrSourceFlavor},
      {"compression 5", with([](Fields& f) {
         f.encoding = {0x05, 0x01};
       }),
       kErrSourceFlavor},
      {"recording 2", with([](Fields& f) {
         f.encoding = {0x03, 0x02};
       }),
       kErrSourceFlavor},
      {"bit order 2", with([](Fields& f) {
         // The third byte is the bit order. Leaving it out means most significant bit first and 1
         // means least significant first, as CodedRows uses them.
         f.encoding = {0x03, 0x01, 2};
       }),
       kErrSourceFlavor},
      {"unit base 3", with([](Fields& f) { f.unitBase = 3; }), kErrSourceFlavor},
      {"unit base 2 without resolution", with([](Fields& f) {
         f.unitBase = 2;
         // The zero matters here: unit base 2 with resolution 7 is accepted in PitchByUnitBase.
         f.resolution = 0;
       }),
       kErrSourceFlavor},
      {"raw without height", with([](Fields& f) { f.height = 0; }), kErrSourceFlavor},
      {"raw without width", with([](Fields& f) { f.unitBase = -1; }), kErrSourceFlavor},
      {"End Image Content first", endFirst, kErrSourceFlavor},
      {"another structured field", testkit::Concat(Parameters(Fields{}), foreign),
       kErrSourceFlavor},
      {"ends before the data", Parameters(Fields{}), kErrEndOfFile},
  };
  for (const Case& c : cases) {
    ReadResult out;
    EXPECT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, c.file, &out), c.expected) << c.name;
  }
}

// Code bits given as '0' and '1', packed most significant bit first (or least).
Bytes Pack(const std::string& bits, bool lsbFirst = false) {
  // Rounds up to whole bytes and leaves the unused bits 0, so 9 code bits take two bytes with 7
  // fill bits.
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1')
      out[i / 8] |= static_cast<uint8_t>(lsbFirst ? 1u << (i % 8) : 0x80u >> (i % 8));
  }
  return out;
}

// Must stay above kG3 and kMmr, which are built from it during initialisation in order of
// definition. In kG3 the bit after it tells how the next row is coded, 1 for one-dimensional and 0
// for two-dimensional, and six of them with a 1 end the page.
const std::string kEol = "000000000001";
// Width 8, two rows: white 3 black 5, then the same again.
const std::string kG3 = kEol + "1" +
                        "1000"
                        "0011" +
                        kEol + "0" + "11" + kEol + "1" + kEol + "1" + kEol + "1" + kEol + "1" +
                        kEol + "1" + kEol + "1";
// The same two rows without line ends: horizontal mode 001 with white 3 and black 5, then two
// vertical-zero codes that repeat the row above. Two end-of-line codes close the block.
const std::string kMmr =
    "001"
    "1000"
    "0011"
    "11" +
    kEol + kEol;

TEST(IocaReader, CodedRows) {
  struct Case {
    const char* name;
    Fields fields;
    Bytes data;
  };
  auto fields = [](Bytes encoding, int unitBase, uint16_t height) {
    Fields f;
    f.encoding = std::move(encoding);
    f.unitBase = unitBase;
    // Does not reach the file when unitBase is -1; the reader must then find the width in the
    // codes.
    f.width = 8;
    f.height = height;
    return f;
  };
  const std::vector<Case> cases = {
      {"G3, encoding of length 2", fields({0x01, 0x01}, 0, 2), Pack(kG3)},
      {"G3, least significant bit first", fields({0x01, 0x01, 1}, 0, 2), Pack(kG3, true)},
      {"G3 without height", fields({0x01, 0x01}, 0, 0), Pack(kG3)},
      {"G3 without width or height", fields({0x01, 0x01}, -1, 0), Pack(kG3)},
      {"MMR", fields({0x82, 0x01}, 0, 2), Pack(kMmr)},
      {"MMR without height", fields({0x82, 0x01}, 0, 0), Pack(kMmr)},
  };
  for (const Case& c : cases) {
    ReadResult out;
    ASSERT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, Unwrapped(c.fields, c.data), &out), kOk)
        << c.name;
    // Where the fields leave the size out, it follows from the data: the first row's runs add up
    // to 3 + 5 = 8 pixels, and two rows precede the end codes.
    ASSERT_EQ(out.image.width, 8) << c.name;
    ASSERT_EQ(out.image.height, 2) << c.name;
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 8; ++x)
        EXPECT_EQ(out.image.At(x, y), x >= 3 ? 1u : 0u) << c.name << " " << x << "," << y;
    }
    // Without a height every row comes during open; the band call only reports done.
    if (c.fields.height == 0) {
      EXPECT_EQ(out.processCalls, 1) << c.name;
    }
  }
}

// Two coded rows of a picture five high: the two rows come out, the rest of the page is 0,
// with warning 15.
TEST(IocaReader, CodedDataEndingBeforeTheHeightKeepsItsRows) {
  Fields f;
  f.encoding = {0x01, 0x01};
  f.width = 8;
  f.height = 5;
  ReadResult out;
  ASSERT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, Unwrapped(f, Pack(kG3)), &out), kOk);
  // The early end is reported as a notice while the result stays kOk, so both have to be checked.
  EXPECT_EQ(out.notices, std::vector<int16_t>{kWarnDataEndsEarly});
  ASSERT_EQ(out.image.height, 5);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(out.image.At(x, y), y < 2 && x >= 3 ? 1u : 0u) << x << "," << y;
    }
  }
}

// Raw data that ends before the stated height: the whole rows come out, the rest of the
// page is 0, with warning 15; data ending inside the first row leaves nothing to show.
TEST(IocaReader, RawDataEndingBeforeTheHeightKeepsItsWholeRows) {
  ReadResult out;
  // Three bytes are one whole row and half of the next. The stray 0xFF of row 1 must not show, so
  // just pixels 0 and 15 of row 0 are set.
  ASSERT_EQ(testkit::RunReaderOnBytes(
                iocaReaderDriver,
                Unwrapped(Fields{}, Bytes(kRawRows.begin(), kRawRows.begin() + 3)), &out),
            kOk);
  EXPECT_EQ(out.notices, std::vector<int16_t>{kWarnDataEndsEarly});
  ASSERT_EQ(out.image.height, 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(out.image.At(x, y), y == 0 && (x == 0 || x == 15) ? 1u : 0u) << x << "," << y;
    }
  }
  EXPECT_EQ(testkit::RunReaderOnBytes(iocaReaderDriver, Unwrapped(Fields{}, {0x80}), &out),
            kErrUnexpectedEnd);
}

}  // namespace
}  // namespace krpls::formats

namespace krpls::formats {
namespace {

uint16_t WordAt(const Bytes& b, size_t at) {
  // Big-endian, with no bounds check: the caller makes sure that at + 1 lies inside b.
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(IocaWriter, ArrangementsReadBack) {
  struct Case {
    const char* flavour;  // NULL: no ICAFLAV
    bool gddm;
    bool wrapped;
  };
  const std::vector<Case> cases = {{nullptr, false, true},
                                   {"0101M", false, true},
                                   {"0101N", false, false},
                                   {"GDDM", true, false}};
  const testkit::Image image = testkit::BilevelImage(
      301, 157, [](int32_t x, int32_t y) { return (x * x + 3 * y) % 7 < 3 || x == y; });
  for (const Case& c : cases) {
    const std::string name = c.flavour ? c.flavour : "default";
    testkit::FilterTestEnv env;
    if (c.flavour) env.Set("ICAFLAV", c.flavour);
    const std::string path = env.Path("out.ica");
    ASSERT_EQ(testkit::RunWriter(env, iocaWriterDriver, image, path), kOk) << name;
    const Bytes bytes = testkit::ReadFileBytes(path);
    if (c.wrapped) {
      // 17 is the 8-byte introducer and 9 bytes of IDD content. After the unit base at offset 8
      // come the two resolutions at 9 and 11, then the width at 13.
      ASSERT_EQ(WordAt(bytes, 0), 17) << name;
      EXPECT_EQ(WordAt(bytes, 9), 3000) << name;  // 300 dpi x 10
      EXPECT_EQ(WordAt(bytes, 13), 301) << name;
    }
    if (c.gddm) {
      // A record is 3600 bytes and CR LF, and the last one is filled up too, so the file is a
      // whole number of 3602-byte units.
      ASSERT_EQ(bytes.size() % 3602, 0u) << name;
      for (size_t at = 3600; at < bytes.size(); at += 3602) {
        EXPECT_EQ(bytes[at], '\r') << name << " " << at;
        EXPECT_EQ(bytes[at + 1], '\n') << name << " " << at;
      }
      EXPECT_EQ(bytes[bytes.size() - 3], 0) << name;
    }
    ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, iocaReaderDriver, testkit::FileInput(path), &out), kOk)
        << name;
    EXPECT_EQ(out.pitchX, 847) << name;
    EXPECT_EQ(out.pitchY, 847) << name;
    // GDDM rows are written with 1 for white, so the colours survive the reader's palette.
    EXPECT_TRUE(testkit::SamePixels(image, out.image)) << name;
  }
}

TEST(IocaWriter, EmptyImageStillGetsItsFieldsAndEndCodes) {
  testkit::FilterTestEnv env;
  testkit::HandExport run(env, iocaWriterDriver, "PCX", "ICA");
  ASSERT_EQ(run.Open(40, 3), kOk);
  ASSERT_EQ(run.Close(), kOk);
  const Bytes bytes = run.bytes();
  // Keeps the fixed offsets from both ends of the file, used below, inside the buffer.
  ASSERT_GT(bytes.size(), 60u);
  // Offset 25 is past the 17-byte IDD and the 8-byte introducer of the first IPD, where the
  // segment begins.
  EXPECT_EQ(Bytes(bytes.begin() + 25, bytes.begin() + 30), (Bytes{0x70, 0x00, 0x91, 0x01, 0xFF}));
  const Bytes tail(bytes.end() - 12, bytes.end());
  // End Image Content closes one IPD, and End Segment follows in an IPD of its own with length 8 +
  // 2 = 10.
  EXPECT_EQ(tail, (Bytes{0x93, 0x00, 0x00, 0x0A, 0xD3, 0xEE, 0xFB, 0x00, 0x00, 0x00, 0x71, 0x00}));
}

TEST(IocaWriter, WrappedPiecesFillTheBufferSize) {
  testkit::FilterTestEnv env;
  const testkit::Image noise = testkit::BilevelImage(
      1000, 600, [](int32_t x, int32_t y) { return ((x * 7919 + y * 104729) >> 3) % 3 == 0; });
  const std::string path = env.Path("noise.ica");
  ASSERT_EQ(testkit::RunWriter(env, iocaWriterDriver, noise, path), kOk);
  const Bytes bytes = testkit::ReadFileBytes(path);
  std::vector<uint16_t> lengths;
  // Walks the IPDs from the end of the IDD. The step uses the length pushed in the body, so it is
  // not read before one exists.
  for (size_t at = 17; at + 8 <= bytes.size(); at += lengths.back()) {
    ASSERT_EQ(bytes[at + 2], 0xD3);
    ASSERT_EQ(bytes[at + 3], 0xEE);
    lengths.push_back(WordAt(bytes, at));
    // A zero length would leave at unchanged and the loop would never end.
    ASSERT_GT(lengths.back(), 0);
  }
  ASSERT_GE(lengths.size(), 4u);
  // Leaves out the last two fields: the piece with whatever data remained, and the 10-byte one
  // with End Segment. With at least four lengths, two or more full pieces are compared.
  for (size_t i = 0; i + 2 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 16384) << i;
  EXPECT_EQ(lengths.back(), 10);
  ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, iocaReaderDriver, testkit::FileInput(path), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(noise, out.image));
}

}  // namespace
}  // namespace krpls::formats
