/*
 * Builds 2-D transforms from scales, shears, rotations and translations, and applies them to
 * 16-bit points. Building starts from an identity on the heap; each step then decodes the six
 * coefficients to floats, combines them and encodes them again. Points take the integer path
 * instead: wide products, a shift per term and one clamp at the end. The order of the steps
 * decides the result, so the reversed functions are not interchangeable with the plain ones. The
 * stored angle is set at creation and no step updates it.
 */
#include "vector/affine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/memory.h"

namespace krpls::vector {
namespace {

// Cut to seven decimals, which is enough: the tiny cosine left over at 90 degrees encodes to a
// mantissa of 0.
constexpr double kTwoPi = 6.2831853;

// The six coefficients as floats, in the order a, b, c, d, tx, ty.
struct Coefficients {
  float a, b, c, d, tx, ty;
};

Coefficients Decode(const AffineMatrix& m) {
  return {FixedToFloat(m.aMantissa, m.aShift),   FixedToFloat(m.bMantissa, m.bShift),
          FixedToFloat(m.cMantissa, m.cShift),   FixedToFloat(m.dMantissa, m.dShift),
          FixedToFloat(m.txMantissa, m.txShift), FixedToFloat(m.tyMantissa, m.tyShift)};
}

// Every step starts from the stored (re-encoded) values of the step before.
void Encode(const Coefficients& k, AffineMatrix* m) {
  // Each coefficient picks its own shift again, so its precision can change from step to step. The
  // angle field is not touched.
  FloatToFixed(k.a, &m->aMantissa, &m->aShift);
  FloatToFixed(k.b, &m->bMantissa, &m->bShift);
  FloatToFixed(k.c, &m->cMantissa, &m->cShift);
  FloatToFixed(k.d, &m->dMantissa, &m->dShift);
  FloatToFixed(k.tx, &m->txMantissa, &m->txShift);
  FloatToFixed(k.ty, &m->tyMantissa, &m->tyShift);
}

// The step is appended after the existing matrix, so everything that feeds x' (a, c and tx) takes
// sx, and an earlier translation is scaled too.
void Scale(AffineMatrix* m, float sx, float sy) {
  Coefficients k = Decode(*m);
  Encode({k.a * sx, k.b * sy, k.c * sx, k.d * sy, k.tx * sx, k.ty * sy}, m);
}

// k is a copy, so the new x coefficients are built from the old y ones whatever the order of
// writing.
void ShearX(AffineMatrix* m, float shx) {
  Coefficients k = Decode(*m);
  Encode({k.a + shx * k.b, k.b, k.c + shx * k.d, k.d, k.tx + shx * k.ty, k.ty}, m);
}

void ShearY(AffineMatrix* m, float shy) {
  Coefficients k = Decode(*m);
  Encode({k.a, k.b + shy * k.a, k.c, k.d + shy * k.c, k.tx, k.ty + shy * k.tx}, m);
}

// A positive angle turns the x axis towards the y axis: 90 degrees takes (1, 0) to (0, 1).
void Rotate(AffineMatrix* m, float degrees) {
  const auto theta = static_cast<float>(degrees * kTwoPi / 360.0);
  const auto cosT = static_cast<float>(std::cos(static_cast<double>(theta)));
  const auto sinT = static_cast<float>(std::sin(static_cast<double>(theta)));
  Coefficients k = Decode(*m);
  Encode({k.a * cosT - k.b * sinT, k.a * sinT + k.b * cosT, k.c * cosT - k.d * sinT,
          k.c * sinT + k.d * cosT, k.tx * cosT - k.ty * sinT, k.tx * sinT + k.ty * cosT},
         m);
}

void Translate(AffineMatrix* m, float tx, float ty) {
  Coefficients k = Decode(*m);
  Encode({k.a, k.b, k.c, k.d, k.tx + tx, k.ty + ty}, m);
}

// A product shifted as a 32-bit value would be; kept wide, the sum is clamped once.
int64_t Term(int64_t value, int16_t shift) {
  // The caps keep the shift count below the width of the type. A product is at most 2^30 in
  // magnitude, so even scaled by 2^30 it stays within 2^60, and three such terms add up without
  // overflow.
  if (shift > 0) return value >> (shift > 62 ? 62 : shift);
  if (shift < 0) return value * (int64_t{1} << (-shift > 30 ? 30 : -shift));
  return value;
}

AffineMatrix* NewIdentity(float angleDegrees) {
  auto* m = static_cast<AffineMatrix*>(core::MemAlloc(sizeof(AffineMatrix)));
  if (!m) return nullptr;
  *m = IdentityMatrix();
  m->angle = DegreesToAngle(angleDegrees);
  return m;
}

}  // namespace

void FloatToFixed(float v, int16_t* mantissa, int16_t* shift) {
  if (std::isnan(v)) v = 0;
  // Far beyond 32 bits is as good as the edge of 32 bits.
  const float limit = 2147483520.0f;
  // The limit is the largest float below 2^31; without it the cast to int32_t would be undefined
  // for huge or infinite values.
  if (v > limit) v = limit;
  if (v < -limit) v = -limit;
  auto whole = static_cast<int32_t>(v);
  if (whole >= 32767 || whole <= -32767) {
    int16_t halvings = 0;
    // 100000 is halved twice to 25000 and gets shift -2, which reads back as 25000 x 4. Bits
    // shifted out are lost.
    while (whole > 32767 || whole < -32767) {
      whole >>= 1;
      ++halvings;
    }
    *mantissa = static_cast<int16_t>(whole);
    *shift = static_cast<int16_t>(-halvings);
    return;
  }
  if (whole >= -127 && whole <= 127 && whole != 0) {
    // Rounded, not cut: every composition step encodes the matrix again, and a value
    // cut twice would shrink by a step each time.
    const long thousandths = std::lround(v * 1000.0f);
    // 1.5 becomes 1500 thousandths and then 384, which is 1.5 x 256. 127.999 would round to 32768,
    // one too many for the mantissa, hence the clamp below.
    const long eighths = std::lround(static_cast<double>(thousandths) * 256.0 / 1000.0);
    *mantissa = static_cast<int16_t>(std::clamp<long>(eighths, -32767, 32767));
    *shift = 8;
    return;
  }
  // From 128 up the fraction is dropped, so 300.75 is stored as 300. What falls through is below 1
  // and gets 14 fraction bits: 0.5 becomes 8192.
  if (whole != 0) {
    *mantissa = static_cast<int16_t>(whole);
    *shift = 0;
    return;
  }
  *mantissa = static_cast<int16_t>(v * 16384.0f);
  *shift = v == 0 ? 0 : 14;
}

float FixedToFloat(int16_t mantissa, int16_t shift) {
  if (shift > 0) return static_cast<float>(std::ldexp(static_cast<double>(mantissa), -shift));
  if (shift < 0) return static_cast<float>(std::ldexp(static_cast<double>(mantissa), -shift));
  return mantissa;
}

AffineMatrix IdentityMatrix() {
  AffineMatrix m{};
  m.aMantissa = 1;
  m.dMantissa = 1;
  return m;
}

uint16_t DegreesToAngle(float degrees) {
  // The factor is the single-precision 1/360, which keeps 90 degrees at exactly 0x4000.
  const double turns = static_cast<double>(degrees) * 65536.0 * static_cast<double>(1.0f / 360.0f);
  // Infinity and NaN have no angle and could not be cast to an integer.
  if (!std::isfinite(turns)) return 0;
  const double wrapped = std::fmod(std::trunc(turns), 65536.0);
  // fmod keeps the sign, and the mask wraps it: -90 degrees gives -16384, which becomes 0xC000.
  return static_cast<uint16_t>(static_cast<int32_t>(wrapped) & 0xFFFF);
}

AffineMatrix* CreateAffineMatrix(float sx, float sy, float shearX, float shearY, float angle,
                                 float tx, float ty) {
  AffineMatrix* m = NewIdentity(angle);
  if (m) (void)ComposeAffineMatrix(m, sx, sy, shearX, shearY, angle, tx, ty);
  return m;
}

Result ComposeAffineMatrix(AffineMatrix* m, float sx, float sy, float shearX, float shearY,
                           float angle, float tx, float ty) {
  // Translation comes last, so tx and ty are neither scaled nor turned.
  Scale(m, sx, sy);
  ShearX(m, shearX);
  ShearY(m, shearY);
  Rotate(m, angle);
  Translate(m, tx, ty);
  return kOk;
}

AffineMatrix* CreateAffineMatrixReversed(float sx, float sy, float shearX, float shearY,
                                         float angle, float tx, float ty) {
  // Just the stored angle changes sign; the rotation step still receives angle as passed.
  AffineMatrix* m = NewIdentity(-angle);
  if (m) (void)ComposeAffineMatrixReversed(m, sx, sy, shearX, shearY, angle, tx, ty);
  return m;
}

Result ComposeAffineMatrixReversed(AffineMatrix* m, float sx, float sy, float shearX,
                                   float shearY, float angle, float tx, float ty) {
  // Translation comes first here, so the later steps act on it: tx = 10 with sx = 2 ends up as 20,
  // where the plain order leaves 10.
  Translate(m, tx, ty);
  Rotate(m, angle);
  ShearY(m, shearY);
  ShearX(m, shearX);
  Scale(m, sx, sy);
  return kOk;
}

void FreeAffineMatrix(AffineMatrix* m) {
  if (m) (void)core::MemFree(m);
}

Result TransformPointFixed(const AffineMatrix& m, const Point16& in, Point16* out) {
  // Both coordinates are copied before out is written, which is what allows in and out to be the
  // same point.
  const int64_t x = in.x;
  const int64_t y = in.y;
  // Each term is shifted down on its own, towards minus infinity: with a = 1.5 (384, shift 8), x =
  // 3 gives 1152 >> 8 = 4, but x = -3 gives -5.
  const int64_t nx = Term(x * m.aMantissa, m.aShift) + Term(y * m.cMantissa, m.cShift) +
                     Term(m.txMantissa, m.txShift);
  const int64_t ny = Term(x * m.bMantissa, m.bShift) + Term(y * m.dMantissa, m.dShift) +
                     Term(m.tyMantissa, m.tyShift);
  out->x = ClampToShort(nx);
  out->y = ClampToShort(ny);
  return kOk;
}

Point16 TransformPoint(const AffineMatrix& m, Point16 p) {
  Point16 out;
  (void)TransformPointFixed(m, p, &out);
  return out;
}

}  // namespace krpls::vector
