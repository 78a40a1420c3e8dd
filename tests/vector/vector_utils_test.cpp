/*
 * Checks the angle and rounding helpers, the splitting of large polygons into horizontal bands,
 * and the placing of packed raster bands. The last two write through header_ into the memory
 * OpFile of the shared fixture; the tests then read the items back with Items() and decode the
 * payloads.
 */
#include "vector/vector_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/opfile.h"
#include "raster/band.h"
#include "tests/vector/vector_test_support.h"

namespace krpls::testvector {
namespace {

using namespace krpls::vector;

TEST(VectorUtilities, AnglesAndRounding) {
  // A full turn is 0x10000 units, so 0x4000 is a quarter turn and 0x8000 a half turn.
  EXPECT_FLOAT_EQ(SinOfAngle(0x4000), 1.0f);
  EXPECT_FLOAT_EQ(CosOfAngle(0x8000), -1.0f);
  struct AngleCase {
    float x, y, radians;
  };
  // Angles run from 0 up to a full turn: (1, -1) gives 7/4 pi, not -pi/4. The zero vector has no
  // direction and gives 3/2 pi.
  for (const AngleCase& c : {AngleCase{0, 0, 4.712389f}, AngleCase{-1, 0, 3.1415927f},
                             AngleCase{0, 1, 1.5707964f}, AngleCase{1, -1, 5.4977875f}}) {
    EXPECT_NEAR(VectorAngle(c.x, c.y), c.radians, 1e-5) << c.x << ", " << c.y;
  }
  struct RoundCase {
    double value;
    int16_t rounded;
  };
  // Halves round away from zero. Values out of range are held at 32767 or -32767, so -32768 is not
  // the lower limit.
  for (const RoundCase& c : {RoundCase{2.5, 3}, RoundCase{-2.5, -3}, RoundCase{-2.4, -2},
                             RoundCase{40000.0, 32767}, RoundCase{-1e9, -32767}}) {
    EXPECT_EQ(RoundFloatToShort(c.value), c.rounded) << c.value;
  }
}

class SplitPolygonTest : public OpFileTest {};

TEST_F(SplitPolygonTest, BandsHoldTheNextSortedPoints) {
  // A convex ring of 100 points with distinct y values.
  std::vector<Point16> ring;
  for (int i = 0; i < 100; ++i) {
    // The small offset keeps the y values distinct; without it, points i and 50 - i would mirror
    // each other at the same height.
    const double t = i * 6.283185307 / 100 + 0.01;
    ring.push_back({static_cast<int16_t>(std::lround(1000 * std::cos(t))),
                    static_cast<int16_t>(std::lround(1000 * std::sin(t)))});
  }
  std::vector<int16_t> ys;
  for (Point16 p : ring) ys.push_back(p.y);
  std::sort(ys.begin(), ys.end());
  ASSERT_EQ(SplitLargePolygon(header_, ring.size(), ring.data(), 30), kOk);
  const auto items = Items();
  ASSERT_EQ(items.size(), 5u) << "100 points in bands of 30 - 10";
  for (size_t band = 0; band < items.size(); ++band) {
    SCOPED_TRACE(band);
    // Each band reaches one unit beyond its sorted points: band 1 runs from ys[20] - 1 to ys[40] +
    // 1.
    const int top = ys[20 * band] - 1;
    // The last band would ask for ys[100], hence the limit of 99.
    const int bottom = ys[std::min<size_t>(20 * band + 20, 99)] + 1;
    const Poly poly = PolyOf(items[band].payload);
    // The ring itself ends at ys[0] and ys[99], so the outermost bands cannot use their extra
    // unit.
    EXPECT_EQ(poly.boxMin.y, std::max<int>(top, ys[0]));
    EXPECT_EQ(poly.boxMax.y, std::min<int>(bottom, ys[99]));
  }
}

TEST_F(SplitPolygonTest, ALimitBelowThreeStillAdvances) {
  // Taking 10 from a limit of 1 would give a negative step; three items for three points show that
  // the split still moves forward.
  const Point16 triangle[] = {{0, 0}, {10, 5}, {0, 10}};
  ASSERT_EQ(SplitLargePolygon(header_, 3, triangle, 1), kOk);
  EXPECT_EQ(Items().size(), 3u);
}

class PackedBandTest : public OpFileTest {};

TEST_F(PackedBandTest, FourBitBandsBecomeTwoEightBitHalves) {
  std::vector<uint8_t> band;
  // Left column 2, first row 4, 3 pixels wide, 5 rows, 4 bits a pixel.
  ASSERT_EQ(raster::BuildPackedBand({2, 4, 3, 5, 4}, &band), kOk);
  const uint32_t rowBytes = raster::PackedRowBytes(3, 4);
  for (uint8_t r = 0; r < 5; ++r) {
    // The high nibble is the left pixel, so row 3 holds 0x31 0x20: pixels 3, 1, 2.
    band[raster::kBandHeaderBytes + r * rowBytes] = static_cast<uint8_t>(0x10 * r + 1);
    band[raster::kBandHeaderBytes + r * rowBytes + 1] = 0x20;
  }
  AffineMatrix* shift = CreateAffineMatrix(1, 1, 0, 0, 0, 100, 200);
  ASSERT_NE(shift, nullptr);
  bool replaced = false;
  ASSERT_EQ(PlacePackedBand(header_, *shift, band, &replaced), kOk);
  FreeAffineMatrix(shift);
  EXPECT_TRUE(replaced);
  raster::PackedBandHeader moved;
  ASSERT_EQ(raster::ReadPackedBandHeader(band, &moved), kOk);
  // The caller's band is moved in place as well, by (100, 200): 2 becomes 102 and 4 becomes 204.
  EXPECT_EQ(moved.x0, 102);
  EXPECT_EQ(moved.firstRow, 204);

  const auto items = Items();
  ASSERT_EQ(items.size(), 2u);
  // Five rows split into 3 and 2, so the second half starts at 204 + 3 = 207.
  const uint16_t expectedRows[] = {3, 2};
  const int16_t expectedFirst[] = {204, 207};
  for (size_t half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    EXPECT_EQ(items[half].op, core::kOpPackedBand);
    raster::PackedBandHeader header;
    ASSERT_EQ(raster::ReadPackedBandHeader(items[half].payload, &header), kOk);
    EXPECT_EQ(header.bitsPerPixel, 8);
    EXPECT_EQ(header.rows, expectedRows[half]);
    EXPECT_EQ(header.firstRow, expectedFirst[half]);
    EXPECT_EQ(header.x0, 102);
    const uint8_t* first = items[half].payload.data() + raster::kBandHeaderBytes;
    const auto sourceRow = static_cast<uint8_t>(half * 3);
    EXPECT_EQ(first[0], sourceRow);  // the high nibble of 0x10 * row + 1
    EXPECT_EQ(first[1], 1);
    EXPECT_EQ(first[2], 2);
  }
}

TEST_F(PackedBandTest, OtherDepthsAreOnlyMoved) {
  std::vector<uint8_t> band;
  ASSERT_EQ(raster::BuildPackedBand({0, 0, 4, 2, 8}, &band), kOk);
  AffineMatrix m = IdentityMatrix();
  ASSERT_EQ(ComposeAffineMatrix(&m, 1, 1, 0, 0, 0, 5, 6), kOk);
  // Starts as true, so the false below must have been written by the call.
  bool replaced = true;
  ASSERT_EQ(PlacePackedBand(header_, m, band, &replaced), kOk);
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(Items().empty());
  // One byte short of what the band's header announces, which is refused.
  band.resize(band.size() - 1);
  EXPECT_EQ(PlacePackedBand(header_, m, band, &replaced), kErrInvalidOp);
}

}  // namespace
}  // namespace krpls::testvector
