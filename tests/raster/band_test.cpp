/*
 * Exercises the packed and planar band code from raw payload bytes up to run lists. The fixtures
 * build a zeroed payload and then a descriptor over it, so a test can write through the descriptor
 * and check the bytes that changed. Later tests rest on the earlier rules: row sizes first, then
 * header layout and size limits, single pixels, and runs read, written or filled along a row. The
 * last test repeats a few of these calls through the two access tables, where the descriptor is an
 * untyped pointer the table must also free.
 */
#include "raster/band.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory.h"

namespace krpls::raster {
namespace {

// A packed band payload with its descriptor; the rows start zeroed.
struct PackedFixture {
  std::vector<uint8_t> payload;
  // Works on the bytes inside payload, so payload must not be resized or reallocated while desc is
  // in use.
  PackedBandDesc desc{};

  PackedFixture(uint16_t width, uint16_t rows, uint8_t bits, int16_t x0 = 0, int16_t y0 = 0) {
    // EXPECT rather than ASSERT, because ASSERT returns from the enclosing function with a value
    // and cannot be used in a constructor.
    EXPECT_EQ(BuildPackedBand({x0, y0, width, rows, bits}, &payload), kOk);
    EXPECT_EQ(InitPackedBandDesc(payload, &desc), kOk);
  }
  const uint8_t* Data() const { return payload.data() + kBandHeaderBytes; }
};

// The planar counterpart, also starting zeroed. The last header field is passed as 0 because the
// builder works out the bytes per plane itself: 20 pixels by 3 rows gives 3 rows of 4 bytes, so
// 12.
struct PlanarFixture {
  std::vector<uint8_t> payload;
  PlanarBandDesc desc{};

  PlanarFixture(uint16_t width, uint16_t rows, uint16_t planes, int16_t x0 = 0, int16_t y0 = 0) {
    EXPECT_EQ(BuildPlanarBand({x0, y0, width, rows, planes, 0}, &payload), kOk);
    EXPECT_EQ(InitPlanarBandDesc(payload, &desc), kOk);
  }
};

// Run storage for tests: the arrays and a list over them.
struct Runs {
  std::vector<uint16_t> lengths;
  std::vector<int32_t> values;
  RunList list;

  // The list refers to this object's own arrays, so a copy would have a list still pointing at the
  // original's storage.
  Runs(const Runs&) = delete;
  // Leaves list.count for the test to set. Its meaning depends on the call: extraction reads it as
  // the number of pixels to scan, while writing and filling read it as the number of runs.
  explicit Runs(size_t capacity) : lengths(capacity), values(capacity) {
    list.lengths = lengths;
    list.values = values;
  }
  Runs(std::initializer_list<std::pair<uint16_t, int32_t>> runs) : Runs(runs.size()) {
    size_t i = 0;
    for (auto [length, value] : runs) {
      lengths[i] = length;
      values[i++] = value;
    }
    list.count = static_cast<uint16_t>(runs.size());
  }
};

TEST(Band, RowBytesForEveryDepthAndLayout) {
  struct Case {
    uint16_t width;
    unsigned bits;
    uint32_t packedRow;
  };
  // Depths are stored as 1, 2, 4, 8, 16 or 32 bits and rows are rounded up to an even number of
  // bytes. Width 17 at 1 bit needs 3 bytes and takes 4; 5 pixels of depth 3 are stored as 4 bits,
  // need 3 bytes and take 4. Depth 0 and depths from 17 up take 4 bytes a pixel.
  const Case cases[] = {
      {17, 1, 4},  {16, 1, 2},  {1, 1, 2},   {9, 2, 4}, {5, 3, 4},  {3, 4, 2},
      {4, 4, 2},   {5, 4, 4},   {3, 8, 4},   {2, 5, 2}, {3, 16, 6}, {3, 15, 6},
      {3, 24, 12}, {3, 32, 12}, {3, 17, 12}, {0, 8, 0}, {1, 0, 4},  {16380, 24, 65520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " bits " + std::to_string(c.bits));
    EXPECT_EQ(PackedRowBytes(c.width, c.bits), c.packedRow);
  }
  // Planar rows depend on the width only; every plane has the same rows.
  EXPECT_EQ(PlanarRowBytes(17), 4u);
  EXPECT_EQ(PlanarRowBytes(3), 2u);
  EXPECT_EQ(PlanarRowBytes(32), 4u);
  EXPECT_EQ(PlanarRowBytes(0), 0u);

  // A 24-bit planar band of width 3: 24 planes of 2-byte rows.
  PlanarFixture planar(3, 2, 24);
  EXPECT_EQ(planar.desc.rowBytes, 2);
  EXPECT_EQ(planar.desc.bytesPerPlane, 4);
  EXPECT_EQ(planar.payload.size(), kBandHeaderBytes + 24 * 4);

  // Descriptor row lengths: words, 32-bit units for storage code 5.
  struct DescCase {
    uint8_t bits;
    uint16_t code;
    uint16_t rowLength;
  };
  // With 20 pixels, 1 bit needs 3 bytes, rounded to 4, which is 2 words; 8 bits needs 20 bytes,
  // which is 10 words. At 24 bits the row is 80 bytes, counted as 20 units of 4 bytes rather than
  // 40 words.
  const DescCase descCases[] = {{1, 0, 2},   {2, 1, 3},   {3, 2, 5},  {8, 3, 10}, {16, 4, 20},
                                {24, 5, 20}, {32, 5, 20}, {0, 5, 20}, {12, 4, 20}};
  for (const DescCase& c : descCases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    PackedFixture band(20, 2, c.bits);
    EXPECT_EQ(band.desc.storageCode, c.code);
    EXPECT_EQ(band.desc.rowLength, c.rowLength);
    EXPECT_EQ(band.payload.size(), kBandHeaderBytes + 2 * PackedBandRowBytes(band.desc));
  }
}

TEST(Band, HeadersAreLittleEndianAtFixedOffsets) {
  std::vector<uint8_t> packed;
  ASSERT_EQ(BuildPackedBand({-2, 0x0102, 3, 2, 24}, &packed), kOk);
  // The first row -2 is at offset 0 as x0, 0xFFFE, so its low byte 0xFE comes first. The fields
  // that follow are first row, width, row count and depth, then two zero bytes.
  const std::vector<uint8_t> packedHead = {0xFE, 0xFF, 0x02, 0x01, 3, 0, 2, 0, 24, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 12), packedHead);
  EXPECT_EQ(packed.size(), 12u + 24);

  std::vector<uint8_t> planar;
  ASSERT_EQ(BuildPlanarBand({5, 7, 17, 3, 2, 0}, &planar), kOk);
  // Bytes 10 and 11 hold 12 although 0 was passed in: the builder stores 3 rows of 4 bytes for
  // width 17.
  const std::vector<uint8_t> planarHead = {5, 0, 7, 0, 17, 0, 3, 0, 2, 0, 12, 0};
  EXPECT_EQ(std::vector<uint8_t>(planar.begin(), planar.begin() + 12), planarHead);

  PlanarBandHeader back;
  ASSERT_EQ(ReadPlanarBandHeader(planar, &back), kOk);
  EXPECT_EQ(back.x0, 5);
  EXPECT_EQ(back.firstRow, 7);
  EXPECT_EQ(back.bytesPerPlane, 12);

  // A 1-bit band has the same data in both layouts: only bytes 8 to 11 differ.
  std::vector<uint8_t> onePacked, onePlanar;
  ASSERT_EQ(BuildPackedBand({0, 0, 17, 3, 1}, &onePacked), kOk);
  ASSERT_EQ(BuildPlanarBand({0, 0, 17, 3, 1, 0}, &onePlanar), kOk);
  EXPECT_EQ(onePacked.size(), onePlanar.size());
}

TEST(Band, DamagedAndOversizedBandsAreRefused) {
  std::vector<uint8_t> packed;
  ASSERT_EQ(BuildPackedBand({0, 0, 10, 4, 8}, &packed), kOk);  // rows of 10 bytes
  std::vector<uint8_t> planar;
  ASSERT_EQ(BuildPlanarBand({0, 0, 20, 3, 4, 0}, &planar), kOk);  // planes of 12 bytes

  struct Case {
    std::string label;
    bool isPlanar;
    size_t keepBytes;                                 // payload truncated to this
    std::function<void(std::vector<uint8_t>&)> edit;  // then edited
    Result expected;
  };
  // Captures by value because the returned lambda outlives offset and v. Offsets follow the
  // header: 0 is x0, 2 the first row, 4 the width, 6 the rows, 8 the depth or plane count, 10 the
  // bytes per plane.
  auto setU16 = [](size_t offset, uint16_t v) {
    return [=](std::vector<uint8_t>& p) { std::memcpy(p.data() + offset, &v, 2); };
  };
  auto none = [](std::vector<uint8_t>&) {};
  // The packed data is 40 bytes: 5 rows would need 50, width 11 rounds to 12 bytes a row and needs
  // 48, and 16 bits needs 80. The planar data is 48 bytes, where 5 planes would need 60 and a
  // plane of 11 bytes cannot hold 3 rows of 4. A start of 0xFFFE plus 4 rows, or 0xFFF0 plus 20
  // columns, runs past 65535.
  const Case cases[] = {
      {"packed whole", false, packed.size(), none, kOk},
      {"packed one byte short", false, packed.size() - 1, none, kErrInvalidOp},
      {"packed header only", false, 12, none, kErrInvalidOp},
      {"packed shorter than header", false, 11, none, kErrInvalidOp},
      {"packed more rows than data", false, packed.size(), setU16(6, 5), kErrInvalidOp},
      {"packed wider than data", false, packed.size(), setU16(4, 11), kErrInvalidOp},
      {"packed deeper than data", false, packed.size(), [](auto& p) { p[8] = 16; }, kErrInvalidOp},
      {"packed rows wrap the coordinates", false, packed.size(), setU16(2, 0xFFFE),
       kErrValueOutOfBounds},
      {"planar whole", true, planar.size(), none, kOk},
      {"planar one byte short", true, planar.size() - 1, none, kErrInvalidOp},
      {"planar more planes than data", true, planar.size(), setU16(8, 5), kErrInvalidOp},
      {"planar plane smaller than its rows", true, planar.size(), setU16(10, 11), kErrInvalidOp},
      {"planar 33 planes", true, planar.size(), setU16(8, 33), kErrInvalidOp},
      {"planar x wraps the coordinates", true, planar.size(), setU16(0, 0xFFF0),
       kErrValueOutOfBounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = c.isPlanar ? planar : packed;
    bytes.resize(c.keepBytes);
    c.edit(bytes);
    if (c.isPlanar) {
      // Starts as a non-null value so that the null check below shows the create call itself
      // clears the pointer when it refuses the payload.
      PlanarBandDesc* desc = reinterpret_cast<PlanarBandDesc*>(1);
      EXPECT_EQ(CreatePlanarBandDesc(bytes, &desc), c.expected);
      EXPECT_EQ(desc == nullptr, c.expected != kOk);
      // Runs for refused payloads too, where the pointer is null.
      FreePlanarBandDesc(desc);
    } else {
      PackedBandDesc* desc = reinterpret_cast<PackedBandDesc*>(1);
      EXPECT_EQ(CreatePackedBandDesc(bytes, &desc), c.expected);
      EXPECT_EQ(desc == nullptr, c.expected != kOk);
      FreePackedBandDesc(desc);
    }
  }

  // Producers: a 24-bit row wider than one item is an error, not a wrap.
  size_t bytes = 0;
  // 16380 pixels of 4 bytes make 65520, and 12 more for the header still fit in 65535. One pixel
  // more gives 65536.
  EXPECT_EQ(PackedBandPayloadBytes(16380, 1, 24, &bytes), kOk);
  EXPECT_EQ(bytes, 12u + 65520);
  EXPECT_EQ(PackedBandPayloadBytes(16381, 1, 24, &bytes), kErrImageTooWide);
  EXPECT_EQ(PackedBandPayloadBytes(65535, 1, 32, &bytes), kErrImageTooWide);
  // One row of 4000 bytes fits, but 17 rows make 68000, so the error is about the rows and not the
  // width.
  EXPECT_EQ(PackedBandPayloadBytes(1000, 17, 32, &bytes), kErrValueOutOfBounds);
  // 21840 pixels take 2730 bytes in each of 24 planes, 65520 in all. Pixel 21841 rounds the plane
  // row up to 2732 bytes, 65568 in all.
  EXPECT_EQ(PlanarBandPayloadBytes(21840, 1, 24, &bytes), kOk);
  EXPECT_EQ(PlanarBandPayloadBytes(21841, 1, 24, &bytes), kErrImageTooWide);
  EXPECT_EQ(PlanarBandPayloadBytes(16, 1, 33, &bytes), kErrValueOutOfBounds);
  std::vector<uint8_t> payload;
  EXPECT_EQ(BuildPackedBand({0, 0, 20000, 1, 24}, &payload), kErrImageTooWide);

  uint16_t rows = 0;
  EXPECT_EQ(MaxPackedBandRows(16380, 24, kMaxBandPayloadBytes, &rows), kOk);
  EXPECT_EQ(rows, 1);
  // The caller's budget of 1000000 is cut to the payload limit of 65535 bytes, which leaves 655
  // rows of 100 bytes.
  EXPECT_EQ(MaxPackedBandRows(100, 8, 1000000, &rows), kOk);
  EXPECT_EQ(rows, (65535 - 12) / 100);
  // 112 bytes hold the 12-byte header and exactly one row. With 111 not even one row fits, which
  // is reported as an error and not as zero rows.
  EXPECT_EQ(MaxPackedBandRows(100, 8, 112, &rows), kOk);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(MaxPackedBandRows(100, 8, 111, &rows), kErrImageTooWide);
  EXPECT_EQ(MaxPlanarBandRows(16, 24, kMaxBandPayloadBytes, &rows), kOk);
  // A row of 16 pixels takes 2 bytes in each of 24 planes, 48 in all, giving 1365 rows.
  EXPECT_EQ(rows, (65535 - 12) / 48);

  // The header writer refuses a buffer shorter than the band it announces.
  std::vector<uint8_t> shortBuffer(12 + 19);
  EXPECT_EQ(WritePackedBandHeader({0, 0, 10, 2, 8}, shortBuffer), kErrValueOutOfBounds);
}

TEST(Band, PackedPixelsOfEveryDepth) {
  // A 4-bit row holding 1, 2, 3 begins with the bytes 0x12, 0x30.
  PackedFixture four(3, 1, 4);
  for (uint16_t x = 0; x < 3; ++x) ASSERT_EQ(SetPackedBandPixel(four.desc, x, 0, x + 1), kOk);
  EXPECT_EQ(four.Data()[0], 0x12);
  EXPECT_EQ(four.Data()[1], 0x30);
  EXPECT_EQ(GetPackedBandPixel(four.desc, 1, 0), 2u);

  struct Case {
    uint8_t bits;
    uint16_t x;
    uint32_t value;
    std::vector<uint8_t> rowBytes;  // row 1 after the set
  };
  // The leftmost pixel sits in the highest bits of a byte: at 1 bit, pixel 9 is the second bit of
  // byte 1, 0x40; at 2 bits, pixel 5 is the second pair of byte 1, 0x30. Values too wide for the
  // storage lose their high bits, so 0x1AB becomes 0xAB at 8 bits. Depth 24 keeps all 32 bits, top
  // byte included.
  const Case cases[] = {
      {1, 9, 1, {0x00, 0x40}},
      {2, 5, 0x3, {0x00, 0x30}},
      {4, 2, 0xF, {0x00, 0xF0}},
      {8, 1, 0x1AB, {0x00, 0xAB}},
      {16, 1, 0x12345, {0x00, 0x00, 0x45, 0x23}},
      {24, 1, 0x01020304, {0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    // The origin is (4, 10), so coordinates are given in image space and y 11 is the second row of
    // the band. A setter that ignored the origin would hit the wrong byte.
    PackedFixture band(12, 3, c.bits, 4, 10);
    ASSERT_EQ(SetPackedBandPixel(band.desc, 4 + c.x, 11, c.value), kOk);
    const uint8_t* row = band.Data() + PackedBandRowBytes(band.desc);
    EXPECT_EQ(std::vector<uint8_t>(row, row + c.rowBytes.size()), c.rowBytes);
    // Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t stored =
        StorageBits(c.bits) == 32 ? c.value : c.value & ((1u << StorageBits(c.bits)) - 1);
    EXPECT_EQ(GetPackedBandPixel(band.desc, 4 + c.x, 11), stored);
    EXPECT_EQ(PackedBandRow(band.desc, 11), row);
  }

  // The band's edges: x1 and y1 are outside, so are negative coordinates; nothing changes.
  PackedFixture band(4, 2, 8, 3, 5);
  const std::vector<uint8_t> before = band.payload;
  struct Point {
    int x, y;
  };
  for (Point p : {Point{7, 5}, Point{3, 7}, Point{2, 5}, Point{3, 4}, Point{-1, 5}}) {
    // The cast turns -1 into 65535, which lies past the right edge, so negative positions fail the
    // same bounds test as large ones.
    EXPECT_EQ(SetPackedBandPixel(band.desc, uint16_t(p.x), uint16_t(p.y), 1), kErrValueOutOfBounds);
    // A read outside the band gives 0, which is also a valid pixel value. Only the setter's result
    // tells the two apart.
    EXPECT_EQ(GetPackedBandPixel(band.desc, uint16_t(p.x), uint16_t(p.y)), 0u);
  }
  EXPECT_EQ(band.payload, before);
  EXPECT_EQ(SetPackedBandPixel(band.desc, 6, 6, 9), kOk);
  EXPECT_EQ(PackedBandRow(band.desc, 7), nullptr);
}

TEST(Band, PlanarPixelsGatherOneBitPerPlane) {
  PlanarFixture band(20, 2, 3, 0, 0);
  ASSERT_EQ(SetPlanarBandPixel(band.desc, 9, 1, 0b101), kOk);
  // Plane 0 and plane 2 get bit 6 of byte 1 of row 1; plane 1 stays clear.
  EXPECT_EQ(PlanarBandRow(band.desc, 0, 1)[1], 0x40);
  EXPECT_EQ(PlanarBandRow(band.desc, 1, 1)[1], 0x00);
  EXPECT_EQ(PlanarBandRow(band.desc, 2, 1)[1], 0x40);
  EXPECT_EQ(GetPlanarBandPixel(band.desc, 9, 1), 0b101u);
  // Planes are numbered from 0, so 3 is the first one past the end.
  EXPECT_EQ(PlanarBandRow(band.desc, 3, 1), nullptr);
  EXPECT_EQ(SetPlanarBandPixel(band.desc, 20, 0, 1), kErrValueOutOfBounds);
  EXPECT_EQ(SetPlanarBandPixel(band.desc, 0, 2, 1), kErrValueOutOfBounds);
}

TEST(Band, DirectColourChannelOrders) {
  // Pure red: packed 24-bit has 255 in bits 16-23 (bytes blue, green, red, 0); planar has
  // it in bits 0-7, planes 0 to 7.
  PackedFixture packed(3, 1, 24);
  ASSERT_EQ(SetPackedBandPixel(packed.desc, 0, 0, MakePackedDirectPixel(24, {255, 0, 0})), kOk);
  EXPECT_EQ(GetPackedBandPixel(packed.desc, 0, 0), 0x00FF0000u);
  EXPECT_EQ(packed.Data()[2], 255);
  PlanarFixture planar(3, 1, 24);
  ASSERT_EQ(SetPlanarBandPixel(planar.desc, 0, 0, MakePlanarDirectPixel(24, {255, 0, 0})), kOk);
  EXPECT_EQ(GetPlanarBandPixel(planar.desc, 0, 0), 0x000000FFu);
  // Plane 7 holds the top bit of red, and pixel 0 is the highest bit of its byte. Plane 8 is the
  // lowest bit of green, which is 0 here.
  EXPECT_EQ(PlanarBandRow(planar.desc, 7, 0)[0], 0x80);
  EXPECT_EQ(PlanarBandRow(planar.desc, 8, 0)[0], 0x00);

  // 15- and 16-bit: blue 0-4, green 5-9, red 10-14.
  EXPECT_EQ(MakePackedDirectPixel(16, {1, 2, 3}), (1u << 10) | (2u << 5) | 3u);
  // Planar values reverse the order, with red in bits 0-4 and blue in bits 10-14: 1 + 64 + 3072 =
  // 3137.
  EXPECT_EQ(MakePlanarDirectPixel(15, {1, 2, 3}), 1u | (2u << 5) | (3u << 10));
  ChannelValues back = SplitPackedDirectPixel(16, (1u << 10) | (2u << 5) | 3u);
  EXPECT_EQ(back.red, 1u);
  EXPECT_EQ(back.green, 2u);
  EXPECT_EQ(back.blue, 3u);
  back = SplitPlanarDirectPixel(24, 0x00030201);
  EXPECT_EQ(back.red, 1u);
  EXPECT_EQ(back.blue, 3u);
}

// Turns a signed origin into the unsigned form the pixel calls take; -1 becomes 65535.
uint16_t U16Of(int16_t v) {
  return static_cast<uint16_t>(v);
}

// Writes a row of pixel values through the setter so run extraction has something to read.
template <typename Fixture, typename Set>
void FillRow(Fixture& band, uint16_t y, const std::vector<uint32_t>& pixels, Set set) {
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The sum is computed in size_t and cast back to 16 bits, so it wraps as coordinates do. A
    // failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(set(band.desc, static_cast<uint16_t>(U16Of(band.desc.x0) + i), y, pixels[i]), kOk);
  }
}

// The first run extracted stands for value 0 and has length 0 when the row starts with another
// value. So 5 5 0 gives three runs: none of 0, two of 5, one of 0.
TEST(Band, ExtractRowRuns) {
  struct Case {
    std::string label;
    std::vector<uint32_t> row;
    uint16_t count;
    std::vector<std::pair<uint16_t, int32_t>> runs;
  };
  std::vector<uint32_t> longRow(40, 1);  // whole uniform bytes after the first
  // At 1 bit the leading ones fill four whole bytes and three bits of the next, 35 pixels, so the
  // scan has to leave its whole-byte steps inside a byte.
  longRow[35] = 0;
  const Case cases[] = {
      {"0 0 5 5 5", {0, 0, 5, 5, 5}, 5, {{2, 0}, {3, 5}}},
      {"5 5 0", {5, 5, 0}, 3, {{0, 0}, {2, 5}, {1, 0}}},
      {"count below the row", {0, 0, 5, 5, 5}, 3, {{2, 0}, {1, 5}}},
      {"long uniform row", longRow, 40, {{0, 0}, {35, 1}, {1, 0}, {4, 1}}},
  };
  for (const Case& c : cases) {
    for (uint8_t bits : {1, 4, 8, 16, 32}) {
      // Rows with values that do not fit the depth are skipped, as the setter would cut them: 5 at
      // 1 bit would be stored as 1. Only the long row is run at 1 bit.
      uint32_t mask = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
      bool fits = true;
      for (uint32_t v : c.row) fits = fits && (v & mask) == v;
      if (!fits) continue;
      SCOPED_TRACE(c.label + ", packed bits " + std::to_string(bits));
      // Three spare columns make sure the scan ends because of the count and not at the band's
      // edge. Row 2 is the band's second row, since y0 is 1.
      PackedFixture band(uint16_t(c.row.size() + 3), 2, bits, 2, 1);
      FillRow(band, 2, c.row, SetPackedBandPixel);
      // The worst case is a leading empty run plus one run for each pixel.
      Runs runs(c.row.size() + 1);
      // On input this is the number of pixels to scan; the number of runs found is the return
      // value.
      runs.list.count = c.count;
      const uint32_t n = ExtractPackedRowRuns(band.desc, runs.list, 2, 2);
      ASSERT_EQ(n, c.runs.size());
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(runs.lengths[i], c.runs[i].first) << "run " << i;
        EXPECT_EQ(runs.values[i], c.runs[i].second) << "run " << i;
      }
    }
    SCOPED_TRACE(c.label + ", planar");
    // Three planes are just enough for the value 5, binary 101.
    PlanarFixture band(uint16_t(c.row.size() + 3), 2, 3, 2, 1);
    FillRow(band, 2, c.row, SetPlanarBandPixel);
    Runs runs(c.row.size() + 1);
    runs.list.count = c.count;
    const uint32_t n = ExtractPlanarRowRuns(band.desc, runs.list, 2, 2);
    ASSERT_EQ(n, c.runs.size());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(runs.lengths[i], c.runs[i].first) << "run " << i;
      EXPECT_EQ(runs.values[i], c.runs[i].second) << "run " << i;
    }
  }

  // Count 0 returns 0 and leaves the lists alone.
  PackedFixture band(8, 1, 8);
  Runs runs({{7, 9}});
  runs.list.count = 0;
  EXPECT_EQ(ExtractPackedRowRuns(band.desc, runs.list, 0, 0), 0);
  EXPECT_EQ(runs.lengths[0], 7);
  EXPECT_EQ(runs.values[0], 9);

  // A list too small for the row stops when full instead of writing past it; a count
  // past the right edge stops at the edge.
  PackedFixture alternating(6, 1, 8);
  FillRow(alternating, 0, {1, 2, 1, 2, 1, 2}, SetPackedBandPixel);
  // The leading empty run of 0 takes one of the three places, followed by one pixel of 1 and one
  // of 2. The other four pixels are not reported.
  Runs small(3);
  small.list.count = 6;
  EXPECT_EQ(ExtractPackedRowRuns(alternating.desc, small.list, 0, 0), 3);
  EXPECT_EQ(small.lengths[2], 1);
  Runs wide(10);
  // From x 4 only two pixels are left, a 1 and a 2, so the result is the empty run and two runs of
  // length 1.
  wide.list.count = 100;
  EXPECT_EQ(ExtractPackedRowRuns(alternating.desc, wide.list, 4, 0), 3);
  EXPECT_EQ(wide.lengths[1] + wide.lengths[2], 2);
}

TEST(Band, WriteRowRuns) {
  struct Case {
    uint8_t bits;
    uint16_t width;
    std::vector<uint8_t> row;  // expected row bytes
  };
  // Runs {3 x 1, 0 x 7, 10 x 2, 2 x 3} from x = 1.
  const Case cases[] = {
      {1, 17, {0x70, 0x03, 0x00, 0x00}},  // values masked to 1 bit: 1, 0, 1
      {2, 17, {0x15, 0xAA, 0xAA, 0xAF, 0x00, 0x00}},
      {4, 17, {0x01, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x33, 0x00, 0x00}},
      {8, 17, {0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits));
    PackedFixture band(c.width, 2, c.bits);
    Runs runs({{3, 1}, {0, 7}, {10, 2}, {2, 3}});
    // Returns the pixels advanced, 3 + 0 + 10 + 2; the empty run of 7 paints nothing.
    EXPECT_EQ(WritePackedRowRuns(band.desc, runs.list, 1, 1), 15);
    const uint8_t* row = band.Data() + PackedBandRowBytes(band.desc);
    // At 1 bit, value 1 sets pixels 1 to 3, giving 0x70, value 2 is cut to 0, and value 3 is cut
    // to 1 and sets pixels 14 and 15, giving 0x03. At 2 bits the first byte holds 0, 1, 1, 1,
    // which is 0x15.
    EXPECT_EQ(std::vector<uint8_t>(row, row + c.row.size()), c.row);
    EXPECT_EQ(band.Data()[0], 0);  // row 0 untouched
  }
  for (uint8_t bits : {16, 32}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    PackedFixture band(6, 1, bits);
    // The first value is negative as a signed number; its bit pattern must be stored unchanged, or
    // as 0xCDEF at 16 bits.
    Runs runs({{2, int32_t(0x89ABCDEF)}, {3, 0x0102}});
    EXPECT_EQ(WritePackedRowRuns(band.desc, runs.list, 1, 0), 5);
    for (uint16_t x = 0; x < 6; ++x) {
      uint32_t expected = x == 0 ? 0 : x < 3 ? 0x89ABCDEF : 0x0102;
      if (bits == 16) expected &= 0xFFFF;
      EXPECT_EQ(GetPackedBandPixel(band.desc, x, 0), expected) << "x " << x;
    }
  }

  // Planar: bit k of each value into plane k, across byte boundaries.
  PlanarFixture planar(24, 1, 2);
  // From x 2 the runs cover 2 to 6, 7 to 18 and 19 to 20, so each of them crosses or ends away
  // from a byte boundary.
  Runs runs({{5, 1}, {12, 3}, {2, 2}});
  EXPECT_EQ(WritePlanarRowRuns(planar.desc, runs.list, 2, 0), 19);
  for (uint16_t x = 0; x < 24; ++x) {
    const uint32_t expected = x < 2 ? 0 : x < 7 ? 1 : x < 19 ? 3 : x < 21 ? 2 : 0;
    EXPECT_EQ(GetPlanarBandPixel(planar.desc, x, 0), expected) << "x " << x;
  }

  // A start outside the band writes nothing; runs stop at the right edge instead of
  // running into the next row.
  PackedFixture band(8, 2, 8, 0, 4);
  const std::vector<uint8_t> before = band.payload;
  Runs one({{3, 5}});
  EXPECT_EQ(WritePackedRowRuns(band.desc, one.list, 0, 3), 0);  // y = y0 - 1
  EXPECT_EQ(WritePackedRowRuns(band.desc, one.list, 8, 4), 0);  // x = x1
  EXPECT_EQ(WritePlanarRowRuns(planar.desc, one.list, 0, 1), 0);
  one.list.count = 0;
  EXPECT_EQ(WritePackedRowRuns(band.desc, one.list, 0, 4), 0);
  EXPECT_EQ(band.payload, before);
  Runs tooLong({{20, 7}});
  // Only x 5, 6 and 7 are left in the row. Rows here are 8 bytes with no padding, so a ninth pixel
  // would land on (0, 5), checked next.
  EXPECT_EQ(WritePackedRowRuns(band.desc, tooLong.list, 5, 4), 3);
  EXPECT_EQ(GetPackedBandPixel(band.desc, 0, 5), 0u);
  EXPECT_EQ(GetPackedBandPixel(band.desc, 7, 4), 7u);
}

// A nonzero entry in the skip map, looked up by run value, makes a fill step over that run without
// painting it.
TEST(Band, FillRunsWithSkipMap) {
  std::array<uint8_t, 256> skip{};
  skip[7] = 1;
  // Runs {3 x 7, 2 x 9}, 7 skipped: the first three pixels stay, the next two are painted.
  for (uint8_t bits : {4, 8, 16, 32}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    PackedFixture band(8, 1, bits);
    FillRow(band, 0, {1, 1, 1, 1, 1, 1, 1, 1}, SetPackedBandPixel);
    Runs runs({{3, 7}, {2, 9}});
    // The result counts skipped pixels as well, 3 + 2, so a caller can use it to move along the
    // row.
    EXPECT_EQ(FillRunsPacked(band.desc, runs.list, 0, 0, skip), 5);
    for (uint16_t x = 0; x < 8; ++x) {
      EXPECT_EQ(GetPackedBandPixel(band.desc, x, 0), x >= 3 && x < 5 ? 9u : 1u) << "x " << x;
    }
  }
  PlanarFixture planar(8, 1, 4);
  Runs runs({{3, 7}, {2, 9}});
  EXPECT_EQ(FillRunsPlanar(planar.desc, runs.list, 0, 0, skip), 5);
  for (uint16_t x = 0; x < 8; ++x) {
    EXPECT_EQ(GetPlanarBandPixel(planar.desc, x, 0), x >= 3 && x < 5 ? 9u : 0u) << "x " << x;
  }

  // The map is indexed by the low 16 bits; values past a short map are painted.
  PackedFixture wide(4, 1, 32);
  // The low 16 bits of 0x10007 are 7, which is skipped, while 300 lies past the 256 entries and is
  // painted.
  Runs high({{1, 0x10007}, {1, 300}});
  EXPECT_EQ(FillRunsPacked32(wide.desc, high.list, 0, 0, skip), 2);
  EXPECT_EQ(GetPackedBandPixel(wide.desc, 0, 0), 0u);
  EXPECT_EQ(GetPackedBandPixel(wide.desc, 1, 0), 300u);
  EXPECT_EQ(FillRunsPacked(wide.desc, high.list, 0, 1, skip), 0);  // outside
}

TEST(Band, AccessTablesDriveEitherLayout) {
  struct Case {
    const char* label;
    const BandAccessMethods* methods;
    std::vector<uint8_t> payload;
  };
  std::vector<uint8_t> planar, packed;
  ASSERT_EQ(BuildPlanarBand({0, 0, 10, 2, 8, 0}, &planar), kOk);
  ASSERT_EQ(BuildPackedBand({0, 0, 10, 2, 8}, &packed), kOk);
  Case cases[] = {{"planar", &kPlanarBandAccess, planar}, {"packed", &kPackedBandAccess, packed}};
  // Taken before a descriptor exists and compared after the loop, so a descriptor that freeDesc
  // fails to release shows up as a difference.
  const uint32_t allocated = core::MemAllocatedBytes();
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* desc = nullptr;
    // ASSERT, because the calls below would use desc even if it had not been created.
    ASSERT_EQ(c.methods->createDesc(c.payload, &desc), kOk);
    EXPECT_EQ(c.methods->setPixel(desc, 9, 1, 0xA5), kOk);
    EXPECT_EQ(c.methods->setPixel(desc, 10, 1, 0xA5), kErrValueOutOfBounds);
    Runs runs({{4, 0x3C}});
    EXPECT_EQ(c.methods->writeRowRuns(desc, runs.list, 0, 0), 4);
    std::array<uint8_t, 256> skip{};
    skip[0x3C] = 1;
    // The run's only value is marked as skipped, so this reports 4 pixels and paints none of them.
    EXPECT_EQ(c.methods->fillRuns(desc, runs.list, 4, 0, skip), 4);
    c.methods->freeDesc(desc);
    // Compares with the untouched original: the writes must have reached the case's own bytes, not
    // a private copy held by the descriptor.
    EXPECT_NE(c.payload, c.methods == &kPlanarBandAccess ? planar : packed);
  }
  EXPECT_EQ(core::MemAllocatedBytes(), allocated);

  // Makes the next allocation fail. The pointer starts non-null to show that the failure path
  // clears it.
  core::MemFailNextAllocations(1);
  void* desc = reinterpret_cast<void*>(1);
  EXPECT_EQ(kPackedBandAccess.createDesc(packed, &desc), kErrInsufficientMemory);
  EXPECT_EQ(desc, nullptr);
}

}  // namespace
}  // namespace krpls::raster
