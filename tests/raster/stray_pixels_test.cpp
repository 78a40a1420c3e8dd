/*
 * Runs the despeckle filter on small hand-written pictures and compares every resulting pixel. A
 * picture is written into a store, a header is built over that store, the filter runs through the
 * header, and the result is read back from the same store. Store depth and header depth are set
 * separately, because one gives the pixel layout and the other decides whether the picture is
 * filtered. The row packing helpers are tested directly on arrays.
 */
#include "raster/stray_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using testraster::HeaderPtr;
using testraster::MakeStore;
using testraster::OpFilePtr;
using testraster::ReadStore;
using testraster::StoreHeader;
using Pixels = std::vector<std::vector<uint32_t>>;

// Despeckles a picture given as rows of values and returns the result.
Pixels Despeckle(const Pixels& picture, uint16_t bits, uint8_t headerBits, Result* result) {
  const auto height = static_cast<uint16_t>(picture.size());
  // The width comes from the first row, so a picture needs at least one row and all rows must be
  // equally long; the lambda below indexes them unchecked.
  const auto width = static_cast<uint16_t>(picture[0].size());
  OpFilePtr store =
      MakeStore(width, height, bits, [&](uint32_t x, uint32_t y) { return picture[y][x]; });
  // The header is built from a raw pointer to the store. Declaring it second means it is destroyed
  // first, while the store still exists.
  HeaderPtr header = StoreHeader(store.get(), headerBits);
  *result = DespeckleImage(header.get());
  return ReadStore(store.get());
}

class DespeckleTest : public testraster::VmTest {};

TEST_F(DespeckleTest, LonePixelsGoPairsStay) {
  struct Case {
    const char* name;
    uint16_t bits;
    Pixels picture;
    Pixels expected;
  };
  const uint32_t w = 0xFFFFFF;
  // In the last case 7 becomes 5 first (four 5s against three 6s). The pixel 8 then sees four 5s
  // and four 6s, and 5 wins as the value met first. Had its left neighbour still been 7, 6 would
  // have won four to three.
  const std::vector<Case> cases = {
      {"a lone black pixel in white",
       1,
       {{1, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
       {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
      {"a pair side by side stays",
       1,
       {{1, 1, 1, 1}, {1, 0, 0, 1}, {1, 1, 1, 1}},
       {{1, 1, 1, 1}, {1, 0, 0, 1}, {1, 1, 1, 1}}},
      {"borders never change",
       8,
       {{9, 1, 1, 7}, {1, 1, 1, 1}, {5, 1, 1, 3}},
       {{9, 1, 1, 7}, {1, 1, 1, 1}, {5, 1, 1, 3}}},
      {"eight different neighbours keep the pixel",
       8,
       {{1, 2, 3}, {4, 9, 5}, {6, 7, 8}},
       {{1, 2, 3}, {4, 9, 5}, {6, 7, 8}}},
      {"equal counts go to the value met first",
       4,
       {{1, 1, 2}, {2, 9, 3}, {4, 5, 6}},
       {{1, 1, 2}, {2, 1, 3}, {4, 5, 6}}},
      {"24-bit", 24, {{w, w, w}, {w, 0x123456, w}, {w, w, w}}, {{w, w, w}, {w, w, w}, {w, w, w}}},
      // The replaced pixel is the left neighbour of the next one: 5 and 6 then tie.
      {"in place",
       8,
       {{5, 5, 6, 6}, {5, 7, 8, 6}, {6, 6, 5, 5}},
       {{5, 5, 6, 6}, {5, 5, 5, 6}, {6, 6, 5, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = -1;
    EXPECT_EQ(Despeckle(c.picture, c.bits, uint8_t(c.bits), &r), c.expected);
    EXPECT_EQ(r, kOk);
  }
  // A 4-bit picture kept in an 8-bit store is read by the store's layout.
  Result r = -1;
  EXPECT_EQ(Despeckle({{3, 3, 3}, {3, 9, 3}, {3, 3, 3}}, 8, 4, &r),
            (Pixels{{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}));
}

TEST_F(DespeckleTest, SmallAndUnfilteredPicturesStayAsTheyAre) {
  const Pixels speck = {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  struct Case {
    const char* name;
    Pixels picture;
    uint16_t bits;
    uint8_t headerBits;
  };
  // The first two pictures have no pixel with eight neighbours. The others have a lone centre that
  // filtering would replace, so an unchanged result shows that the header depth stopped it.
  const std::vector<Case> cases = {
      {"two rows", {{1, 1, 1}, {1, 0, 1}}, 1, 1},
      {"two columns", {{1, 1}, {0, 1}, {1, 1}}, 1, 1},
      {"16 bits", {{5, 5, 5}, {5, 0x1234, 5}, {5, 5, 5}}, 24, 16},
      {"32 bits", {{5, 5, 5}, {5, 0x1234, 5}, {5, 5, 5}}, 24, 32},
      {"2 bits", speck, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = -1;
    EXPECT_EQ(Despeckle(c.picture, c.bits, c.headerBits, &r), c.picture);
    EXPECT_EQ(r, kOk);
  }
}

TEST_F(DespeckleTest, RefusalsAndCancel) {
  HeaderPtr plain(engine::CreateImageHeader(nullptr, nullptr));
  EXPECT_EQ(DespeckleImage(plain.get()), kErrInternal);

  Pixels picture(6, std::vector<uint32_t>(4, 1));
  // The two specks lie in rows 1 and 4, far enough apart that each is alone, and on either side of
  // the point where the cancel takes effect.
  picture[1][1] = 0;
  picture[4][2] = 0;
  OpFilePtr store = MakeStore(4, 6, 1, [&](uint32_t x, uint32_t y) { return picture[y][x]; });
  HeaderPtr header = StoreHeader(store.get(), 1);
  // The counter is static because a lambda without captures can still use it; the reset lets the
  // test be repeated in one process.
  static int calls = 0;
  calls = 0;
  header->progress = [](engine::ConversionStatus*) { return ++calls == 2 ? 1 : 0; };
  EXPECT_EQ(DespeckleImage(header.get()), kErrUserAbort);
  const Pixels out = ReadStore(store.get());
  EXPECT_EQ(out[1][1], 1u) << "the row written before the cancel stays filtered";
  EXPECT_EQ(out[4][2], 0u);
}

TEST(DespeckleRowTest, PackingFillsTheLastByteWithZeros) {
  // Bits go in from the top: 10111 padded with 000 gives 0xB8. Five pixels fit in one byte, so the
  // second must keep its 0xFF.
  const std::array<uint32_t, 5> values = {1, 0, 1, 1, 1};
  std::array<uint8_t, 2> row = {0xFF, 0xFF};
  PackDespeckleRow(values.data(), row.data(), 1, 5);
  EXPECT_EQ(row[0], 0xB8);
  EXPECT_EQ(row[1], 0xFF) << "bytes past the row stay";
  const std::array<uint32_t, 3> nibbles = {0xA, 0xB, 0xC};
  std::array<uint8_t, 2> packed = {0xFF, 0xFF};
  PackDespeckleRow(nibbles.data(), packed.data(), 4, 3);
  EXPECT_EQ(packed[0], 0xAB);
  EXPECT_EQ(packed[1], 0xC0);
  std::array<uint32_t, 3> back{};
  // The values come first in both calls, so the destination is the second argument when packing
  // and the first when unpacking. The count of 3 leaves out the padding nibble.
  UnpackDespeckleRow(back.data(), packed.data(), 4, 3);
  EXPECT_EQ(back, nibbles);
}

}  // namespace
}  // namespace krpls::raster
