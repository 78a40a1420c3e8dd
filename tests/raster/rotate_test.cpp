/*
 * Tests picture rotation from the requested angle down to single pixels. The fixture puts the
 * angle into a tag list, has the geometry computed into a stage header and a RotationState, runs
 * RotateBands into the stage's op file and reads the result back as rows of pixels. The geometry
 * has to come first, because the output store is opened at the rotated size and RotateBands needs
 * the same state. Quarter and half turns are compared with exact pixel formulas, other angles with
 * RotatedSourcePixel, which answers for one destination pixel at a time.
 */
#include "raster/rotate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/region_steps.h"
#include "engine/stage_list.h"
#include "raster/band.h"
#include "raster/band_table.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using testraster::HeaderPtr;
using testraster::MakeStore;
using testraster::OpFilePtr;
using testraster::ReadStore;
using testraster::StoreHeader;
using Pixels = std::vector<std::vector<uint32_t>>;

// Lets a unique_ptr release a band reader, also when an ASSERT leaves the test early.
struct TableFreer {
  void operator()(BandTable* table) const { FreeBandReader(table); }
};
using TablePtr = std::unique_ptr<BandTable, TableFreer>;

uint32_t Mask(uint32_t bits) {
  return bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
}

// Owns the tag list that the source headers of a test share. The base class is set up first and
// torn down last, so the list lives wholly within its lifetime.
class RotateTest : public testraster::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    tags_ = core::CreateTagList();
    ASSERT_NE(tags_, nullptr);
  }
  void TearDown() override {
    (void)core::DestroyTagList(tags_);
    VmTest::TearDown();
  }

  // The angle travels as text with six decimals, 123.4 as 123.400000. ASSERT returns only from
  // this helper, so a failure here is recorded but the calling test goes on.
  void Request(double degrees) {
    ASSERT_EQ(core::SetTag(tags_, "PCXROT", std::to_string(degrees).c_str()), kOk);
  }

  // The header gets the pointer to the fixture's list, not a copy, so a tag set later is seen
  // through headers made earlier.
  HeaderPtr SourceHeader(core::OpFile* store, uint8_t bits) {
    HeaderPtr header = StoreHeader(store, bits);
    header->tags = tags_;
    return header;
  }

  // The stage header of a rotation of source by the requested degrees, its geometry
  // computed.
  HeaderPtr Stage(const ImageHeader& source, double degrees, RotationState* state) {
    Request(degrees);
    HeaderPtr stage(engine::CloneImageHeader(&source));
    std::memcpy(stage->tag, "PCX", 4);
    stage->opFile = nullptr;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(ComputeRotatedGeometry(source, *stage, state), kOk);
    return stage;
  }

  // The rotated picture of a store, through a new store of the source's depth.
  Pixels Rotate(core::OpFile* source, uint8_t bits, double degrees, uint16_t bufferSize = 16384,
                RotationState* stateOut = nullptr) {
    HeaderPtr src = SourceHeader(source, bits);
    RotationState state;
    HeaderPtr stage = Stage(*src, degrees, &state);
    stage->bufferSize = bufferSize;
    core::OpFile* out = nullptr;
    // The store takes its origin and size from the computed stage, so this has to follow Stage().
    EXPECT_EQ(
        engine::OpenStageImageStore(stage->originX, stage->originY, stage->width, stage->height,
                                    source->descriptor->bitsPerPixel, 16384, &out),
        kOk);
    OpFilePtr rotated(out);
    stage->opFile = out;
    EXPECT_EQ(RotateBands(*src, *stage, state), kOk);
    if (stateOut) *stateOut = state;
    return ReadStore(out);
  }

  core::TagList* tags_ = nullptr;
};

TEST(RotationGeometryTest, FixedPoint) {
  struct Case {
    double v;
    int32_t mantissa;
    uint8_t shift;
  };
  // The value is mantissa / 2^shift, with the mantissa's size from 65536 up to but not including
  // 131072. So 0.75 becomes 98304 / 2^17 and -0.25 becomes -65536 / 2^18. Zero and the tiny 1e-12
  // become 0 with shift 0.
  const Case cases[] = {{0, 0, 0},         {1, 65536, 16},      {-1, -65536, 16}, {0.5, 65536, 17},
                        {0.75, 98304, 17}, {-0.25, -65536, 18}, {1e-12, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    // Start values that no case expects, so an output left unset fails, also where 0 is right.
    int32_t mantissa = -7;
    uint8_t shift = 99;
    ToFixedPoint(c.v, &mantissa, &shift);
    EXPECT_EQ(mantissa, c.mantissa);
    EXPECT_EQ(shift, c.shift);
  }
  int32_t m = 0;
  uint8_t s = 0;
  ToFixedPoint(std::cos(6.2831853 * 45 / 360), &m, &s);
  EXPECT_GE(m, 65536);
  EXPECT_LT(m, 131072);
}

// A turn whose size a store cannot hold is refused before the stage header changes.
TEST_F(RotateTest, AnOversizedTurnLeavesTheStageHeaderAsItWas) {
  OpFilePtr store = MakeStore(4, 4, 8, [](uint32_t, uint32_t) { return 0u; });
  // Each result has a side of 70,000 or more: a 50,000 square at 45 degrees spans 50,000 * 1.414,
  // about 70,700, and the last case is too high without any turn.
  struct Case {
    int32_t width, height;
    double turn;
  } cases[] = {{50000, 50000, 45}, {70000, 10, 90}, {10, 70000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.turn);
    HeaderPtr source = SourceHeader(store.get(), 8);
    source->width = c.width;
    source->height = c.height;
    HeaderPtr stage(engine::CloneImageHeader(source.get()));
    stage->opFile = nullptr;
    stage->width = 7;
    stage->height = 9;
    RotationState state;
    EXPECT_EQ(ComputeTurnGeometry(*source, c.turn, *stage, &state), kErrValueOutOfBounds);
    EXPECT_EQ(stage->width, 7);
    EXPECT_EQ(stage->height, 9);
  }
}

TEST_F(RotateTest, GeometryOfTurns) {
  struct Case {
    int32_t width;
    int32_t height;
    double requested;
    int16_t turnCode;
    int32_t rotatedWidth;
    int32_t rotatedHeight;
  };
  // At 45 degrees a 100 square spans 100 * (0.7071 + 0.7071) = 141.4, rounded to 141. At 30
  // degrees 300 x 100 gives 300 * 0.866 + 100 * 0.5 = 309.8, so 310, and 300 * 0.5 + 100 * 0.866 =
  // 236.6, so 237. Full turns come back as 0 and -90 as 270.
  const Case cases[] = {
      {200, 100, 90, 90, 100, 200},   {200, 100, -90, 270, 100, 200},
      {200, 100, 270, 270, 100, 200}, {200, 100, 180, 180, 200, 100},
      {100, 100, 45, -1, 141, 141},   {100, 100, 0, 0, 100, 100},
      {100, 100, 360, 0, 100, 100},   {100, 100, 720, 0, 100, 100},
      {300, 100, 30, -1, 310, 237},
  };
  OpFilePtr store = MakeStore(4, 4, 8, [](uint32_t, uint32_t) { return 0u; });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.requested);
    HeaderPtr source = SourceHeader(store.get(), 8);
    source->width = c.width;
    source->height = c.height;
    RotationState state;
    HeaderPtr stage = Stage(*source, c.requested, &state);
    EXPECT_EQ(state.turnCode, c.turnCode);
    EXPECT_EQ(stage->width, c.rotatedWidth);
    EXPECT_EQ(stage->height, c.rotatedHeight);
    EXPECT_EQ(state.destinationCentreX, c.rotatedWidth / 2);
    EXPECT_EQ(state.sourceCentreY, c.height / 2);
  }
}

TEST_F(RotateTest, TheAppliedAngleIsNoTurn) {
  engine::ConversionStatus* status = nullptr;
  ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
  engine::StageList* list = engine::CreateStageList(0, nullptr);
  ASSERT_NE(list, nullptr);
  // Marks the picture as already turned by 30 degrees, so a request counts only by its difference:
  // 30 - 30 leaves nothing to do.
  list->applied.rotation = 30;
  status->stageList = list;
  OpFilePtr store = MakeStore(10, 10, 8, [](uint32_t x, uint32_t) { return x; });
  HeaderPtr source = SourceHeader(store.get(), 8);
  source->status = status;
  RotationState state;
  HeaderPtr stage = Stage(*source, 30, &state);
  EXPECT_EQ(state.turnCode, kTurnNone);
  // 40 requested on 30 applied turns back by 10 degrees.
  HeaderPtr other = Stage(*source, 40, &state);
  EXPECT_EQ(state.turnCode, kTurnOther);
  core::OpFile* out = nullptr;
  ASSERT_EQ(core::OpFileOpen(&out, core::kOpFileMemory), kOk);
  OpFilePtr owner(out);
  stage->opFile = out;
  // A state that no geometry call has filled holds no turn to carry out, and RotateBands refuses
  // it.
  RotationState none;
  EXPECT_EQ(RotateBands(*source, *stage, none), kErrInternal);
  engine::FreeStageList(list);
  engine::FreeConversionStatus(status);
}

// Quarter and half turns move every pixel exactly, whatever the depth and origin.
TEST_F(RotateTest, QuarterTurnsMoveEveryPixel) {
  // The tens digit is the row and the units digit the column, so a moved pixel tells where it came
  // from.
  const Pixels small = {{1, 2, 3}, {11, 12, 13}};
  auto pixel = [&](uint32_t x, uint32_t y) { return small[y][x]; };
  OpFilePtr store = MakeStore(3, 2, 8, pixel, 16384, 5, 7);
  // ROT 90 on an unrotated picture: the top row becomes the left column, top-right first.
  EXPECT_EQ(Rotate(store.get(), 8, 90), (Pixels{{3, 13}, {2, 12}, {1, 11}}));
  // ROT -90: clockwise, the bottom-left pixel comes to the top-left.
  EXPECT_EQ(Rotate(store.get(), 8, -90), (Pixels{{11, 1}, {12, 2}, {13, 3}}));
  EXPECT_EQ(Rotate(store.get(), 8, 180), (Pixels{{13, 12, 11}, {3, 2, 1}}));

  for (uint16_t bits : {1, 4, 8, 24}) {
    for (double degrees : {90.0, 180.0, 270.0}) {
      SCOPED_TRACE(testing::Message() << bits << " bits by " << degrees);
      // 301 is no multiple of 8, so 1-bit source rows end inside a byte. The 1024-byte buffer used
      // below is far smaller than the 45,150 bytes of the 8-bit picture, and the origin has a
      // negative part.
      const uint32_t w = 301;
      const uint32_t h = 150;
      auto value = [&](uint32_t x, uint32_t y) { return (x * 31 + y * 17 + x * y) & Mask(bits); };
      OpFilePtr source = MakeStore(w, h, bits, value, 16384, -3, 2);
      const Pixels out = Rotate(source.get(), uint8_t(bits), degrees, 1024);
      const bool quarter = degrees != 180.0;
      ASSERT_EQ(out.size(), quarter ? w : h);
      ASSERT_EQ(out[0].size(), quarter ? h : w);
      for (uint32_t y = 0; y < out.size(); ++y) {
        for (uint32_t x = 0; x < out[y].size(); ++x) {
          // Each formula goes back from a destination pixel to its source. For (0, 0) a request of
          // 90 reads (300, 0), the top right pixel, 270 reads (0, 149), the bottom left, and 180
          // reads (300, 149).
          uint32_t expected = 0;
          if (degrees == 90.0) expected = value(w - 1 - y, x);   // turn code 270
          if (degrees == 270.0) expected = value(y, h - 1 - x);  // turn code 90
          if (degrees == 180.0) expected = value(w - 1 - x, h - 1 - y);
          ASSERT_EQ(out[y][x], expected) << x << "," << y;
        }
      }
    }
  }
}

// The tiles read from the store give what the per-pixel rule gives.
TEST_F(RotateTest, AnyAngleMatchesThePerPixelRule) {
  for (uint16_t bits : {1, 4, 8, 24}) {
    for (double degrees : {7.0, 45.0, 123.4, 300.5}) {
      SCOPED_TRACE(testing::Message() << bits << " bits by " << degrees);
      std::mt19937 random(bits * 1000 + static_cast<unsigned>(degrees));
      std::vector<uint32_t> values(150 * 97);
      for (uint32_t& v : values) v = random() & Mask(bits);
      auto value = [&](uint32_t x, uint32_t y) { return values[y * 150 + x]; };
      OpFilePtr source = MakeStore(150, 97, bits, value, 16384, 4, 6);
      RotationState state;
      const Pixels out = Rotate(source.get(), uint8_t(bits), degrees, 512, &state);

      HeaderPtr src = SourceHeader(source.get(), uint8_t(bits));
      BandTable* raw = nullptr;
      ASSERT_EQ(OpenBandReader(&raw, src.get()), kOk);
      TablePtr table(raw);
      int background = 0;
      for (uint32_t y = 0; y < out.size(); ++y) {
        for (uint32_t x = 0; x < out[y].size(); ++x) {
          // The rows in out count from 0 while the rule takes picture coordinates, so the origin
          // (4, 6) is added: out[0][0] is picture pixel (4, 6).
          const uint32_t expected =
              RotatedSourcePixel(int32_t(x) + 4, int32_t(y) + 6, *src, state, table.get());
          ASSERT_EQ(out[y][x], expected & Mask(bits)) << x << "," << y;
          background += expected == state.background;
        }
      }
      // A turned rectangle leaves corners of its enclosing box uncovered at each of these angles.
      EXPECT_GT(background, 0);
    }
  }
}

TEST_F(RotateTest, FortyFiveDegreesLeaveBackgroundCorners) {
  const std::array<uint8_t, 12> palette = {0, 0, 0, 90, 90, 90, 250, 250, 250, 255, 0, 0};
  OpFilePtr indexed = MakeStore(100, 100, 8, [](uint32_t, uint32_t) { return 1u; });
  HeaderPtr src = SourceHeader(indexed.get(), 2);
  src->palette = const_cast<uint8_t*>(palette.data());
  src->paletteFlags = engine::kPalettePresent;
  // Without BKGD the nearest entry to white.
  EXPECT_EQ(GetRotationBackground(*src), 2u);
  // The palette lies on this test's stack, so it is detached before the header is released.
  src->palette = nullptr;

  OpFilePtr direct = MakeStore(100, 100, 24, [](uint32_t, uint32_t) { return 0x336699u; });
  ASSERT_EQ(core::SetTag(tags_, kOptionBackground, "000000"), kOk);
  RotationState state;
  const Pixels out = Rotate(direct.get(), 24, 45, 16384, &state);
  ASSERT_EQ(out.size(), 141u);
  ASSERT_EQ(out[0].size(), 141u);
  EXPECT_EQ(state.background, 0u);
  // Around the centre (70, 70) the turned square is a diamond reaching 50 * 1.414 = 70.7 pixels,
  // counted as |dx| + |dy|. (10, 10) is 120 away and so background, while (1, 70) below is 69 away
  // and still inside.
  for (auto [x, y] : {std::pair{0, 0}, {140, 0}, {0, 140}, {140, 140}, {10, 10}}) {
    EXPECT_EQ(out[y][x], 0u) << x << "," << y;
  }
  EXPECT_EQ(out[70][70], 0x336699u);
  EXPECT_EQ(out[70][1], 0x336699u);
  ASSERT_EQ(core::SetTag(tags_, kOptionBackground, "102030"), kOk);
  HeaderPtr rgb = SourceHeader(direct.get(), 24);
  EXPECT_EQ(GetRotationBackground(*rgb), 0x102030u);
}

// Output bands: 24-bit pixels as 32-bit bands, rows per band from the buffer size, a row
// longer than the buffer in bands of one row.
TEST_F(RotateTest, OutputBandLayout) {
  struct Case {
    uint16_t bits;
    uint16_t bufferSize;
    double degrees;
    uint8_t bandBits;
    uint16_t rowsPerBand;
  };
  // Rows per band are the buffer size over the bytes of a row. Turned by 90 the row has 30 pixels
  // of 4 bytes, 16384 / 120 = 136; 40 one-byte pixels give 1000 / 40 = 25. At 7 degrees a row of
  // some 43 pixels takes 172 bytes, more than 100, hence one row. A buffer size of 0 is accepted
  // too.
  const Case cases[] = {
      {24, 16384, 90, 32, 136}, {24, 100, 7, 32, 1}, {8, 1000, 180, 8, 25}, {1, 0, 45, 1, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, buffer " << c.bufferSize);
    OpFilePtr source = MakeStore(40, 30, c.bits, [](uint32_t x, uint32_t) { return x & 1; });
    HeaderPtr src = SourceHeader(source.get(), uint8_t(c.bits));
    RotationState state;
    HeaderPtr stage = Stage(*src, c.degrees, &state);
    stage->bufferSize = c.bufferSize;
    core::OpFile* out = nullptr;
    ASSERT_EQ(core::OpFileOpen(&out, core::kOpFileMemory), kOk);
    OpFilePtr owner(out);
    stage->opFile = out;
    ASSERT_EQ(RotateBands(*src, *stage, state), kOk);
    EXPECT_EQ(stage->bitsPerPixel, c.bandBits);
    ASSERT_EQ(core::OpFileSeek(out, 0), kOk);
    // Bands must follow one another without gap or overlap, so the next first row is carried
    // along.
    int32_t row = stage->originY;
    while (void* item = core::OpFileReadItem(out)) {
      PackedBandHeader header;
      ASSERT_EQ(ReadPackedBandHeader({static_cast<uint8_t*>(item), core::OpFileItemLength(item)},
                                     &header),
                kOk);
      EXPECT_EQ(header.bitsPerPixel, c.bandBits);
      EXPECT_EQ(header.firstRow, row);
      EXPECT_EQ(header.width, stage->width);
      // The last band takes what is left: 30 rows at 25 a band come as 25 and 5.
      EXPECT_EQ(header.rows,
                std::min<int32_t>(c.rowsPerBand, stage->originY + stage->height - row));
      row += header.rows;
      (void)core::OpFileFreeItem(item);
    }
    EXPECT_EQ(row, stage->originY + stage->height);
  }
}

TEST_F(RotateTest, RefusalsAndCancel) {
  // A rotated row of 20,000 32-bit pixels does not fit one band item.
  OpFilePtr tall = MakeStore(4, 20000, 24, [](uint32_t, uint32_t) { return 0u; });
  HeaderPtr src = SourceHeader(tall.get(), 24);
  RotationState state;
  // Turned by 90, the 4 x 20,000 picture is 20,000 wide, which makes 80,000 bytes a row.
  HeaderPtr stage = Stage(*src, 90, &state);
  core::OpFile* out = nullptr;
  ASSERT_EQ(core::OpFileOpen(&out, core::kOpFileMemory), kOk);
  OpFilePtr owner(out);
  stage->opFile = out;
  EXPECT_EQ(RotateBands(*src, *stage, state), kErrImageTooWide);

  OpFilePtr source = MakeStore(200, 200, 8, [](uint32_t x, uint32_t) { return x; });
  HeaderPtr small = SourceHeader(source.get(), 8);
  HeaderPtr cancelled = Stage(*small, 10, &state);
  cancelled->opFile = out;
  // Static so that the progress lambda can reach it without a capture. It is reset below, since a
  // static keeps its count when the test is repeated in one process.
  static int calls = 0;
  calls = 0;
  cancelled->progress = [](engine::ConversionStatus*) { return ++calls > 2 ? 1 : 0; };
  EXPECT_EQ(RotateBands(*small, *cancelled, state), kErrUserAbort);
  // The third call asks to stop, and no further call may follow.
  EXPECT_EQ(calls, 3);
}

// Products of the fixed-point rule are 64-bit: past 32,768 pixels they do not wrap.
TEST_F(RotateTest, WidePicturesMapWithoutOverflow) {
  OpFilePtr wide = MakeStore(
      65535, 1, 1, [](uint32_t x, uint32_t) { return x == 39999 ? 1u : 0u; }, 16384);
  HeaderPtr src = SourceHeader(wide.get(), 1);
  BandTable* raw = nullptr;
  ASSERT_EQ(OpenBandReader(&raw, src.get()), kOk);
  TablePtr table(raw);
  RotationState state;
  state.turnCode = kTurnOther;
  // A cosine just below 1, 131071 / 2^17. Column 40000 maps to 39999.69, cut to 39999, the one set
  // pixel. The product 40000 * 131071 = 5,242,840,000 does not fit 32 bits.
  state.cosMantissa = 131071;
  state.cosShift = 17;
  // No 1-bit pixel can be 7, so background is told apart from picture content.
  state.background = 7;
  EXPECT_EQ(RotatedSourcePixel(40000, 0, *src, state, table.get()), 1u);
  EXPECT_EQ(RotatedSourcePixel(39998, 0, *src, state, table.get()), 0u);
  EXPECT_EQ(RotatedSourcePixel(40000, 2, *src, state, table.get()), 7u);

  // A picture 40,000 pixels wide turned slightly, through the tiles.
  std::mt19937 random(5);
  std::vector<uint8_t> bits(40000 * 2);
  for (uint8_t& b : bits) b = random() & 1;
  OpFilePtr strip = MakeStore(
      40000, 2, 1, [&](uint32_t x, uint32_t y) { return bits[y * 40000 + x]; }, 16384);
  RotationState turned;
  // 0.01 degrees over 40,000 pixels shifts the far end by about 7 rows, so the two-row strip
  // crosses several output rows.
  const Pixels out = Rotate(strip.get(), 1, 0.01, 16384, &turned);
  HeaderPtr stripHeader = SourceHeader(strip.get(), 1);
  ASSERT_EQ(OpenBandReader(&raw, stripHeader.get()), kOk);
  TablePtr stripTable(raw);
  for (uint32_t y = 0; y < out.size(); ++y) {
    // A step of 7 still visits each bit position within a byte.
    for (uint32_t x = 0; x < out[y].size(); x += 7) {
      ASSERT_EQ(
          out[y][x],
          RotatedSourcePixel(int32_t(x), int32_t(y), *stripHeader, turned, stripTable.get()) & 1)
          << x << "," << y;
    }
  }
}

// The widest row a band holds, alternating from a white first pixel, turned half round:
// every pixel arrives, the last one too. (No store is that high, so it cannot be a column.)
TEST_F(RotateTest, TheWidestAlternatingRowKeepsEveryPixel) {
  constexpr uint32_t kWidest = 0xFFFF;
  auto alternating = [](uint32_t x, uint32_t) { return (x & 1) ^ 1u; };
  OpFilePtr row = MakeStore(kWidest, 1, 1, alternating, 16384);
  const Pixels turned = Rotate(row.get(), 1, 180);
  ASSERT_EQ(turned.size(), 1u);
  ASSERT_EQ(turned[0].size(), kWidest);
  uint32_t wrong = 0;
  // Mismatches are counted, so a failure prints one message instead of thousands.
  for (uint32_t x = 0; x < kWidest; ++x) wrong += turned[0][x] != alternating(kWidest - 1 - x, 0);
  EXPECT_EQ(wrong, 0u);
}

// The same rotation read through a band table, for a source that is no image store.
TEST_F(RotateTest, BandSourcesRotateAsStoresDo) {
  auto value = [](uint32_t x, uint32_t y) { return (x * 3 + y * 5) & 0xFF; };
  OpFilePtr store = MakeStore(60, 40, 8, value, 600);
  const Pixels fromStore = Rotate(store.get(), 8, 33);

  core::OpFile* bands = nullptr;
  ASSERT_EQ(core::OpFileOpen(&bands, core::kOpFileMemory), kOk);
  OpFilePtr bandOwner(bands);
  // The rotation above has read the store, so the copy starts by going back to its first item.
  ASSERT_EQ(core::OpFileSeek(store.get(), 0), kOk);
  while (void* item = core::OpFileReadItem(store.get())) {
    ASSERT_GE(core::OpFileWriteBuiltItem(bands, item), 0);
    (void)core::OpFileFreeItem(item);
  }
  // The header is built from the store and only then pointed at the copied bands, so both runs
  // start from the same geometry and depth.
  HeaderPtr src = SourceHeader(store.get(), 8);
  src->opFile = bands;
  RotationState state;
  HeaderPtr stage = Stage(*src, 33, &state);
  core::OpFile* out = nullptr;
  ASSERT_EQ(engine::OpenStageImageStore(stage->originX, stage->originY, stage->width, stage->height,
                                        8, 16384, &out),
            kOk);
  OpFilePtr rotated(out);
  stage->opFile = out;
  ASSERT_EQ(RotateBands(*src, *stage, state), kOk);
  EXPECT_EQ(ReadStore(out), fromStore);
}

}  // namespace
}  // namespace krpls::raster
