// Names of the built-in fonts, the Windows logical fonts of the font ids, and the small
// geometry routines the metafile writer and reader, the GDI output driver and the print
// renderer share. No state.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gdi.h"

namespace krpls::formats {

inline constexpr size_t kBuiltinFontCount = 15;
using BuiltinFontNames = std::array<const char*, kBuiltinFontCount>;

// Entry k names font id k - 1 ("Default", then the raster and stroke fonts).
[[nodiscard]] const BuiltinFontNames& GetBuiltinFontNames();

// Face, character set, quality, pitch and family, italic and weight of font ids 0 to
// 18 (ids 14 to 18 also width 0); other ids get id 7's. The other fields stay.
void SetLogFontForFontId(platform::LOGFONT* font, int id);

// (x, y) becomes (x c + y s, y c - x s): turned by the angle of cosine c and sine s
// counter-clockwise on a page whose y axis points down.
void RotatePointByCosSin(double* x, double* y, double c, double s);

// Halves away from zero, held to -32768..32767; NaN gives 0.
[[nodiscard]] int16_t RoundDoubleToShort(double v);

// The low 16 bits, for values that go round (angles in 1/65536 turns).
[[nodiscard]] constexpr int16_t WrapToShort(int64_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}
// Held to -32768..32767, for coordinates.
[[nodiscard]] constexpr int16_t SaturateToShort(int64_t v) {
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

}  // namespace krpls::formats
