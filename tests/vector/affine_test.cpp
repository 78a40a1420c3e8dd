/*
 * Checks the number format of the affine matrices and the mapping of points through them.
 * FloatToFixed stores a value as a 16-bit mantissa and a shift, and the matrix coefficients use
 * this form, so each composition step encodes them anew. The tests go from single numbers over
 * angle and coefficients to whole points. Matrices from CreateAffineMatrix are released with
 * FreeAffineMatrix, while IdentityMatrix returns one by value.
 */
#include "vector/affine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

namespace krpls::vector {
namespace {

TEST(FloatToFixed, EncodesEachRangeWithItsShift) {
  struct Case {
    float value;
    int16_t mantissa;
    int16_t shift;
  };
  // The value is mantissa / 2^shift. Below 1 the shift is 14, from 1 to below 128 it is 8, then 0,
  // and beyond 16 bits it turns negative: 70000 / 4 = 17500 with shift -2. Fractions are cut
  // toward zero: 0.1 x 16384 = 1638.4 gives 1638, and -128.5 gives -128.
  const Case cases[] = {
      {0.5f, 8192, 14},    {-0.25f, -4096, 14}, {0.1f, 1638, 14},     {0.99999f, 16383, 14},
      {1.0f, 256, 8},      {1.5f, 384, 8},      {-1.5f, -384, 8},     {100.0f, 25600, 8},
      {127.9f, 32742, 8},  {-128.5f, -128, 0},  {200.7f, 200, 0},     {40000.0f, 20000, -1},
      {70000.0f, 17500, -2}, {0.0f, 0, 0},      {32767.0f, 32767, 0}, {-70000.0f, -17500, -2},
  };
  for (const Case& c : cases) {
    // 99 is in none of the expected results, so an output left unwritten shows.
    int16_t mantissa = 99;
    int16_t shift = 99;
    FloatToFixed(c.value, &mantissa, &shift);
    EXPECT_EQ(mantissa, c.mantissa) << c.value;
    EXPECT_EQ(shift, c.shift) << c.value;
    // What is kept decodes to the value, less the fraction that large values drop.
    const float tolerance = std::fabs(c.value) >= 128 ? 4.0f : 0.01f;
    EXPECT_NEAR(FixedToFloat(mantissa, shift), c.value, tolerance) << c.value;
  }
}

// Each composition step encodes the matrix again: a value already encoded stays as it
// is, so a scale does not shrink with the number of steps.
TEST(FloatToFixed, AnEncodedValueEncodesToItself) {
  // 2.325 x 256 = 595.2 is stored as 595, which decodes to 2.32421875; that times 256 is exactly
  // 595 again.
  for (float value : {2.325f, -2.325f, 1.001f, 3.3867f, 127.999f, -127.999f}) {
    int16_t mantissa = 0;
    int16_t shift = 0;
    FloatToFixed(value, &mantissa, &shift);
    int16_t again = 0;
    int16_t againShift = 0;
    FloatToFixed(FixedToFloat(mantissa, shift), &again, &againShift);
    EXPECT_EQ(again, mantissa) << value;
    EXPECT_EQ(againShift, shift) << value;
  }
  AffineMatrix* m = CreateAffineMatrix(1, -1, 0, 0, 0, 0, 300);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(ComposeAffineMatrix(m, 2.325f, 2.325f, 0, 0, 0, 0, 0), kOk);
  ASSERT_EQ(ComposeAffineMatrix(m, 1, -1, 0, 0, 0, 0, 697), kOk);
  // The two flips cancel out: y goes from 120 to 180, is scaled to about 418.4, and 697 less that
  // is 278.6. x is 120 x 595 / 256 = 278.9. Both are cut to 278.
  EXPECT_EQ(TransformPoint(*m, {120, 120}), (Point16{278, 278}));
  FreeAffineMatrix(m);
}

TEST(AffineMatrix, AngleFieldOfDegrees) {
  // A full turn is 65536 and wraps in 16 bits: 30 degrees is 5461.3, cut to 5461, -90 becomes
  // 0xC000 and 360 becomes 0.
  const std::pair<float, uint16_t> cases[] = {{90, 16384}, {45, 8192},  {30, 5461},
                                              {-90, 0xC000}, {180, 32768}, {360, 0}};
  for (auto [degrees, angle] : cases) {
    AffineMatrix* m = CreateAffineMatrix(1, 1, 0, 0, degrees, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->angle, angle) << degrees;
    FreeAffineMatrix(m);
  }
}

TEST(AffineMatrix, RotationsKeepTheirCoefficients) {
  AffineMatrix* quarter = CreateAffineMatrix(1, 1, 0, 0, 90, 0, 0);
  ASSERT_NE(quarter, nullptr);
  // The rotation leaves a and d a few millionths from 0; the translation step that
  // follows re-encodes them as plain zeros.
  EXPECT_EQ(quarter->aMantissa, 0);
  EXPECT_EQ(quarter->bMantissa, 256);
  EXPECT_EQ(quarter->bShift, 8);
  EXPECT_EQ(quarter->cMantissa, -256);
  EXPECT_EQ(quarter->cShift, 8);
  EXPECT_EQ(quarter->dMantissa, 0);
  // x' = a x + c y and y' = b x + d y, so with b = 1 and c = -1 the point (10, 20) goes to (-20,
  // 10).
  EXPECT_EQ(TransformPoint(*quarter, {10, 20}), (Point16{-20, 10}));
  FreeAffineMatrix(quarter);

  AffineMatrix* thirty = CreateAffineMatrix(1, 1, 0, 0, 30, 0, 0);
  ASSERT_NE(thirty, nullptr);
  // cos 30 x 16384 = 14188.7, cut to 14188; sin 30 is 0.5 and gives 8192, negative in c.
  EXPECT_EQ(thirty->aMantissa, 14188);
  EXPECT_EQ(thirty->dMantissa, 14188);
  EXPECT_EQ(thirty->bMantissa, 8192);
  EXPECT_EQ(thirty->cMantissa, -8192);
  EXPECT_EQ(thirty->aShift, 14);
  FreeAffineMatrix(thirty);
}

TEST(AffineMatrix, IdentityAndNeutralCompositionMoveNothing) {
  AffineMatrix m = IdentityMatrix();
  ASSERT_EQ(ComposeAffineMatrix(&m, 1, 1, 0, 0, 0, 0, 0), kOk);
  for (Point16 p : {Point16{0, 0}, Point16{-32767, 32767}, Point16{123, -456}}) {
    EXPECT_EQ(TransformPoint(m, p), p);
  }
  EXPECT_EQ(m.angle, 0);
}

// The matrix keeps the half, as 8192 / 2^14, yet 7 does not become 8 and -7 does not become -6.
TEST(AffineMatrix, TranslationBelowOneMovesNothing) {
  AffineMatrix* m = CreateAffineMatrix(1, 1, 0, 0, 0, 0.5f, 0.5f);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->txMantissa, 8192);
  EXPECT_EQ(m->txShift, 14);
  EXPECT_EQ(TransformPoint(*m, {7, -7}), (Point16{7, -7}));
  FreeAffineMatrix(m);
}

TEST(AffineMatrix, ComposedStepsRunInOrder) {
  // Scale, then rotate a quarter turn, then translate.
  AffineMatrix m = IdentityMatrix();
  ASSERT_EQ(ComposeAffineMatrix(&m, 2, 3, 0, 0, 90, 100, 0), kOk);
  // (10, 20) is scaled to (20, 60), turned to (-60, 20) and moved to (40, 20).
  EXPECT_EQ(TransformPoint(m, {10, 20}), (Point16{100 - 60, 20}));
  AffineMatrix reversed = IdentityMatrix();
  // Translation first, then the quarter turn, then the scale.
  ASSERT_EQ(ComposeAffineMatrixReversed(&reversed, 2, 3, 0, 0, 90, 100, 0), kOk);
  // (10, 20) is moved to (110, 20), turned to (-20, 110) and scaled to (-40, 330).
  EXPECT_EQ(TransformPoint(reversed, {10, 20}), (Point16{-40, 330}));
}

TEST(AffineMatrix, PointsLeavingSixteenBitsAreHeldAtTheEdge) {
  AffineMatrix* m = CreateAffineMatrix(4, 4, 0, 0, 0, 0, 0);
  ASSERT_NE(m, nullptr);
  // 4 x 10000 = 40000 does not fit. The lower edge is -32767, not -32768, and each coordinate is
  // held on its own: in the next case y still becomes 400.
  EXPECT_EQ(TransformPoint(*m, {10000, -10000}), (Point16{32767, -32767}));
  EXPECT_EQ(TransformPoint(*m, {-32767, 100}), (Point16{-32767, 400}));
  FreeAffineMatrix(m);
}

}  // namespace
}  // namespace krpls::vector
