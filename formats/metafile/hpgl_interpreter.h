// The HP-GL reader's private parts shared by its two files: the interpreter state, the
// tokenizer and the conversions of parameters into plotter units (hpgl_reader.cpp), and
// the command loop (hpgl_commands.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/operators.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats::hpgl {

struct Point {
  int16_t x = 0;
  int16_t y = 0;
};

// What ReadHpglNumber found.
enum TokenKind : int {
  kTokenEnd = 1,             // the input is over
  kTokenMnemonic = 2,        // a mnemonic, no number
  kTokenNumber = 3,          // a number ended by a separator
  kTokenNumberMnemonic = 4,  // a number and the mnemonic right after it
};

[[nodiscard]] constexpr bool HasNumber(int kind) {
  return kind == kTokenNumber || kind == kTokenNumberMnemonic;
}
[[nodiscard]] constexpr bool HasMnemonic(int kind) {
  return kind == kTokenMnemonic || kind == kTokenNumberMnemonic;
}

inline constexpr int32_t kFixedOne = 10000;  // fixed-point parameters: 10000 per unit
inline constexpr uint16_t kQuarterTurn = 0x4000;
inline constexpr uint8_t kLabelTerminatorDefault = 3;  // ETX
inline constexpr Point kDefaultP1{250, 596};
inline constexpr Point kDefaultP2{10250, 7796};
inline constexpr int16_t kRelCharWidthDefault = 75;    // 0.75 % of P2x - P1x
inline constexpr int16_t kRelCharHeightDefault = 150;  // 1.5 % of P2y - P1y

struct HpglReaderState {
  // Extents of the plotted coordinates as written; widened records which of the four
  // (minimum x, minimum y, maximum x, maximum y) moved.
  int32_t extents[4] = {};
  uint8_t widened = 0;
  Point pen;
  Point p1;
  Point p2;
  Point p1p2Size;
  // x minimum, y minimum, x maximum, y maximum and their ranges, fixed point (10000 a
  // unit): SC takes fractional user units as plotter drivers write them.
  int32_t userWindow[4] = {};
  int32_t userRangeX = 0;
  int32_t userRangeY = 0;
  int32_t userOffsetX = 0;
  int32_t userOffsetY = 0;
  bool userScaling = false;
  bool penUp = true;
  bool relative = false;
  uint16_t labelDirection = 0;
  int16_t charWidth = 0;
  int16_t charHeight = 0;
  int16_t relCharWidth = 0;
  int16_t relCharHeight = 0;
  Point carriageReturn;
  uint8_t labelTerminator = kLabelTerminatorDefault;
  bool rotated = false;
  int16_t ytPositive = 0;
  int16_t ytNegative = 0;
  int16_t xtPositive = 0;
  int16_t xtNegative = 0;
  int16_t hatchAngle = 0;

  // The reader's own.
  Result failure = kOk;
  engine::ImageHeader* header = nullptr;
  bool inputEnded = false;
  int lastKind = 0;       // of the last read of the command in hand; 0 before any
  int32_t lastFixed = 0;  // the fixed-point value of the last number read with a conversion
  char mnemonic[2] = {};  // of the last token that carried one
  // The last point written (as written) and whether any was: text, circles and wedges
  // are drawn at the current point, which must be the pen's before their first item.
  Point current;
  bool placed = false;
  // PG: a page break that waits for ink, so that a last PG makes no empty page.
  bool inkOnPage = false;
  bool pageBreakPending = false;
  int pageBreaks = 0;
  uint8_t symbol = 0;  // SM: drawn at every plotted point; 0 when off
  uint8_t* palette = nullptr;
  // The reader's operators and a spare end entry, where EndPage goes when PG broke pages.
  std::array<engine::DeclaredOp, 24> declaredOps{};
};

// How a parameter becomes a 16-bit value.
enum class Conversion {
  kNone,  // the integer part
  kCellX,
  kCellY,
  kCentimetres,
  kHundredths,
  kIdentity,
  kUserDx,
  kUserX,
  kUserDy,
  kUserY,
};

// A declared-list entry of a 16-bit operator.
[[nodiscard]] constexpr engine::DeclaredOp DeclareOp(engine::GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

// The default pens 0 to 15, red first.
inline constexpr uint8_t kHpglPenColours[16][3] = {
    {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA}, {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0xAA, 0x00},
    {0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}};
inline constexpr size_t kHpglPaletteBytes = sizeof kHpglPenColours;
inline constexpr int16_t kHpglStandardFont = 1;
inline constexpr int16_t kHpglAlternateFont = 2;

// Gives the header a new font dictionary of "STANDARD" (id 1) and "ALTERNATE" (id 2).
// 0, or -1007 when memory is short (FreeFontDictionary frees what was made).
[[nodiscard]] Result AddHpglFontDictionary(engine::ImageHeader* header);
// The palette description both sides publish: 8 bits, flags 0xA0, black 1, white 0,
// indices 0 to 15.
void SetHpglPalette(engine::ImageHeader* header, uint8_t* palette);

// --- Tokenizer (hpgl_reader.cpp) ---

[[nodiscard]] constexpr bool IsHpglLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
[[nodiscard]] constexpr bool IsHpglNumberChar(int c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-';
}
// The next raw byte, or -1 once the input is over (end, read error); labels read raw.
[[nodiscard]] int ReadHpglRawByte(HpglReaderState& s);
// The next token; *value holds the number converted for kinds 3 and 4, the state's
// mnemonic the letters for kinds 2 and 4.
[[nodiscard]] int ReadHpglNumber(HpglReaderState& s, int16_t* value, Conversion conversion);

// --- State (hpgl_reader.cpp) ---

void ResetHpglState(HpglReaderState& s);    // DF
void ResetHpglScaling(HpglReaderState& s);  // IN, then DF
// After P1, P2 or the user window changed.
void RecomputeHpglUserOffsets(HpglReaderState& s);
// The conversions of a fixed-point parameter into a 16-bit value; results that do not
// fit saturate. ConvertHpglFixed picks one by its Conversion.
[[nodiscard]] int16_t ScaleHpglCellX(int32_t v, const HpglReaderState& s);   // CP spaces
[[nodiscard]] int16_t ScaleHpglCellY(int32_t v, const HpglReaderState& s);   // CP lines
[[nodiscard]] int16_t HpglCentimetersToUnits(int32_t v, const HpglReaderState& s);
[[nodiscard]] int16_t HpglFixedToHundredths(int32_t v, const HpglReaderState& s);
[[nodiscard]] int16_t HpglIdentity(int32_t v, const HpglReaderState& s);  // the low 16 bits
[[nodiscard]] int16_t HpglUserToPlotterDx(int32_t v, const HpglReaderState& s);
[[nodiscard]] int16_t HpglUserToPlotterX(int32_t v, const HpglReaderState& s);
[[nodiscard]] int16_t HpglUserToPlotterDy(int32_t v, const HpglReaderState& s);
[[nodiscard]] int16_t HpglUserToPlotterY(int32_t v, const HpglReaderState& s);
[[nodiscard]] int16_t ConvertHpglFixed(const HpglReaderState& s, int32_t v, Conversion conversion);
// (x, y) as written while RO 90 is in force: (y, 7962 - x).
[[nodiscard]] Point RotateHpglPoint(Point p, bool rotated);
void ExtendHpglExtents(HpglReaderState& s, Point written);

// --- Command loop (hpgl_commands.cpp) ---

// Interprets the rest of the input: 0 at its end, -1011 on cancel, -1007 when an item
// cannot be allocated.
[[nodiscard]] Result InterpretHpgl(HpglReaderState& s);

}  // namespace krpls::formats::hpgl
