/*
 * Answers font-id questions from two constant tables and does small geometry on its arguments
 * alone. An id selects a LogFontRow by position, and that row's values are copied into the
 * caller's LOGFONT, so the order of the rows is the id numbering. The name list is a separate
 * table, handed out by reference.
 */
#include "formats/metafile/builtin_fonts.h"

#include <cmath>

namespace krpls::formats {
namespace {

constexpr BuiltinFontNames kBuiltinFontNames = {
    "Default",           "Swiss (Raster)",       "Don't Care (Raster)",    "Modern (Raster)",
    "Courier (Raster)",  "Helvetica (Raster)",   "Times Roman (Raster)",   "Symbol (Raster)",
    "Modern (Stroke)",   "Roman (Stroke)",       "Script (Stroke)",        "Modern Italic (Stroke)",
    "Modern Bold (Stroke)", "Roman Italic (Stroke)", "Roman Bold (Stroke)",
};

struct LogFontRow {
  const char* face;
  uint8_t charSet;
  uint8_t quality;
  uint8_t pitchAndFamily;
  uint8_t italic;
  int weight;
};

constexpr uint8_t kAnsi = 0, kSymbol = 2, kOem = 255;
constexpr LogFontRow kLogFonts[] = {
    {"System", kAnsi, 1, 2, 0, 0},          {"System", kAnsi, 1, 2, 0, 0},
    {"Terminal", kOem, 1, 2, 0, 0},         {"Courier", kAnsi, 1, 2, 0, 0},
    {"Helv", kAnsi, 1, 2, 0, 0},            {"Tms Rmn", kAnsi, 1, 2, 0, 0},
    {"Symbol", kSymbol, 1, 2, 0, 0},        {"Modern", kOem, 1, 2, 0, 0},
    {"Roman", kOem, 1, 2, 0, 0},            {"Script", kOem, 1, 2, 0, 0},
    {"Modern", kOem, 1, 2, 1, 0},           {"Modern", kOem, 1, 2, 0, 700},
    {"Roman", kOem, 1, 2, 1, 0},            {"Roman", kOem, 1, 2, 0, 700},
    {"Symbol", kSymbol, 0, 4, 0, 0},        {"Times New Roman", kAnsi, 0, 6, 0, 0},
    {"Wingdings", kSymbol, 0, 4, 0, 0},     {"Arial", kAnsi, 0, 4, 0, 0},
    {"Courier New", kAnsi, 0, 4, 0, 0},
};
// Adding or removing a row before this one shifts the boundary, and kFallbackId is a position too.
constexpr int kFirstTrueTypeId = 14;
constexpr int kFallbackId = 7;

}  // namespace

const BuiltinFontNames& GetBuiltinFontNames() { return kBuiltinFontNames; }

void SetLogFontForFontId(platform::LOGFONT* font, int id) {
  constexpr int kRows = static_cast<int>(std::size(kLogFonts));
  // The replacement happens before the lookup, so an unknown id also fails the width test below
  // and keeps its lfWidth.
  if (id < 0 || id >= kRows) id = kFallbackId;
  const LogFontRow& row = kLogFonts[id];
  font->lfFaceName = row.face;
  font->lfCharSet = row.charSet;
  font->lfQuality = row.quality;
  font->lfPitchAndFamily = row.pitchAndFamily;
  font->lfItalic = row.italic;
  font->lfWeight = row.weight;
  if (id >= kFirstTrueTypeId) font->lfWidth = 0;
}

void RotatePointByCosSin(double* x, double* y, double c, double s) {
  // Both inputs are saved first because *y needs the x from before the turn.
  const double x0 = *x;
  const double y0 = *y;
  *x = x0 * c + y0 * s;
  *y = y0 * c - x0 * s;
}

int16_t RoundDoubleToShort(double v) {
  if (std::isnan(v)) return 0;
  // Adding a half and cutting toward zero turns 2.5 into 3 and -2.5 into -3. The limits are tested
  // before the cast, which is undefined for a double out of range.
  const double rounded = std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
  if (rounded <= INT16_MIN) return INT16_MIN;
  if (rounded >= INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(rounded);
}

}  // namespace krpls::formats
