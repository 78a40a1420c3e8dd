// AffineMatrix: the vector engine's 2-D transform in fixed point. A point is a row
// vector: x' = a x + c y + tx, y' = b x + d y + ty. Each coefficient is an i16 mantissa
// with its own shift (value = mantissa / 2^shift, or x 2^-shift for a negative shift),
// so transforming a 16-bit point takes only integer multiplies and shifts; floating
// point is used only while a matrix is built or composed. The matrix also carries its
// rotation in 1/65536 turn, which users add to text and arc angles.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "vector/fixed16.h"

namespace krpls::vector {

struct AffineMatrix {
  int16_t aMantissa;
  int16_t bMantissa;
  int16_t aShift;
  int16_t bShift;
  int16_t cMantissa;
  int16_t dMantissa;
  int16_t cShift;
  int16_t dShift;
  int16_t txMantissa;
  int16_t tyMantissa;
  int16_t txShift;
  int16_t tyShift;
  uint16_t angle;  // 1/65536 turn; 0x4000 is 90 degrees
  uint16_t reserved;
};

// The fixed-point encoding of v: below 1 in magnitude 14 fraction bits, below 128 eight
// (through three decimals), up to 32766 none, beyond that the value halved until it fits
// and a negative shift.
void FloatToFixed(float v, int16_t* mantissa, int16_t* shift);
[[nodiscard]] float FixedToFloat(int16_t mantissa, int16_t shift);

// The identity (a = d = 1).
[[nodiscard]] AffineMatrix IdentityMatrix();
// The angle field of a rotation in degrees: the low 16 bits of trunc(deg x 65536 / 360).
[[nodiscard]] uint16_t DegreesToAngle(float degrees);

// A new matrix (MemAlloc; FreeAffineMatrix frees it): the identity with the angle field
// of `angle` degrees, composed with the seven values. NULL when memory is short.
[[nodiscard]] AffineMatrix* CreateAffineMatrix(float sx, float sy, float shearX, float shearY,
                                               float angle, float tx, float ty);
// Appends, in this order, a scale, a shear along x, a shear along y, a rotation by
// `angle` degrees and a translation; each step re-encodes all six coefficients. The
// angle field is left alone. Always 0.
Result ComposeAffineMatrix(AffineMatrix* m, float sx, float sy, float shearX, float shearY,
                           float angle, float tx, float ty);
// The same pair with the angle field negated and the steps in the opposite order.
[[nodiscard]] AffineMatrix* CreateAffineMatrixReversed(float sx, float sy, float shearX,
                                                       float shearY, float angle, float tx,
                                                       float ty);
Result ComposeAffineMatrixReversed(AffineMatrix* m, float sx, float sy, float shearX,
                                   float shearY, float angle, float tx, float ty);
void FreeAffineMatrix(AffineMatrix* m);

// out = in through m with integer products and arithmetic shifts (no rounding); each
// coordinate held to -32767..32767. in and out may be the same point. Always 0.
Result TransformPointFixed(const AffineMatrix& m, const Point16& in, Point16* out);
[[nodiscard]] Point16 TransformPoint(const AffineMatrix& m, Point16 p);

// A pen moved along the matrix's x axis by steps in the matrix's own units, as text
// advances glyph by glyph: the steps add up before they go through the matrix, so many
// small ones do not each lose a rounding.
class MatrixPen {
 public:
  struct Place {
    int64_t x;
    int64_t y;
  };
  MatrixPen(const AffineMatrix& m, int64_t x, int64_t y) : m_(&m), baseX_(x), baseY_(y) {}
  [[nodiscard]] Place At() const {
    const Point16 along = Along();
    return {baseX_ + along.x, baseY_ + along.y};
  }
  void Advance(int16_t units) {
    const int64_t next = int64_t{run_} + units;
    if (next > 32767 || next < -32767) {
      const Place here = At();
      baseX_ = here.x, baseY_ = here.y, run_ = 0;
    }
    run_ += units;
  }

 private:
  [[nodiscard]] Point16 Along() const { return TransformPoint(*m_, {static_cast<int16_t>(run_), 0}); }
  const AffineMatrix* m_;
  int64_t baseX_;
  int64_t baseY_;
  int32_t run_ = 0;
};

}  // namespace krpls::vector
