// HP-GL reader: the page and pens, the interpreter state with its two resets, the
// tokenizer and the conversions of parameters into plotter units. The commands are in
// hpgl_commands.cpp.
#include "formats/metafile/hpgl.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/list.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/hpgl_interpreter.h"
#include "vector/fixed16.h"

namespace krpls::formats {

namespace hpgl {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

// Reads an HP-GL plot whole when the picture is opened: the page defaults, pens and fonts go into
// the header, the interpreter is reset, the command loop runs to the end of the input, and the
// page is then fitted to the coordinates drawn. Parameters pass from raw bytes to tokens, to
// fixed-point numbers and to plotter units. HpglReaderState carries the P1-P2 box, user window and
// character size those conversions depend on, so a change of P1, P2 or the window needs
// RecomputeHpglUserOffsets before the next coordinate is converted. Closing detaches the header
// from the state before freeing it.
constexpr int kSub = 0x1A;
constexpr int kEsc = 0x1B;
constexpr size_t kMaxNumberChars = 20;
constexpr int64_t kIntegerCeiling = 1000000000;  // far beyond any 16-bit value
// Tied to kFixedOne: four decimal digits are what a scale of 10000 can hold, so the two must
// change together.
constexpr int kFractionDigits = 4;
constexpr int32_t kFixedIntegerMax = 32767;
constexpr int32_t kFixedIntegerMin = -32768;

constexpr int32_t kTickPerMille = 5;            // 0.5 % of the P1-P2 size
// The empty extents are inside out, minimum above maximum, so that the first ordinary point moves
// both sides of each axis.
constexpr int16_t kEmptyExtentMin = 32767;
constexpr int16_t kEmptyExtentMax = -32767;
constexpr uint16_t kReaderFlags = 0x92;
constexpr uint8_t kReaderPaletteFlags = 0xA0;

// Copied into each reader's state, because OpenPicture may fill one entry for a single picture.
// The last two entries stay empty here: one is the spare, the other still ends the list when the
// spare is used.
constexpr std::array<engine::DeclaredOp, 24> kReaderOps = {
    DeclareOp(GraphicalOp::MoveTo),
    DeclareOp(GraphicalOp::LineTo),
    DeclareOp(GraphicalOp::Polygon),
    DeclareOp(GraphicalOp::Polyline),
    DeclareOp(GraphicalOp::Text),
    DeclareOp(GraphicalOp::SelectFont),
    DeclareOp(GraphicalOp::CharSize),
    DeclareOp(GraphicalOp::PenColorIndex),
    DeclareOp(GraphicalOp::LineStyle),
    DeclareOp(GraphicalOp::FillStyle),
    DeclareOp(GraphicalOp::FillColorIndex),
    DeclareOp(GraphicalOp::BackgroundColorIndex),
    DeclareOp(GraphicalOp::Palette),
    DeclareOp(GraphicalOp::TextAngle, engine::kTextAngleAny),
    DeclareOp(GraphicalOp::LineWidth),
    DeclareOp(GraphicalOp::Pie),
    DeclareOp(GraphicalOp::Arc),
    DeclareOp(GraphicalOp::ClipRect),
    engine::DeclaredOp{engine::MakeOpWord(engine::kOpCharSizeVariant), 0},
    DeclareOp(GraphicalOp::TextAngle),
    DeclareOp(GraphicalOp::CharUpAngle),
    DeclareOp(GraphicalOp::CharOrientation),
    engine::DeclaredOp{},
    engine::DeclaredOp{},
};
// Entry 22 of 24, the first of the two empty ones.
constexpr size_t kSpareOpEntry = kReaderOps.size() - 2;

HpglReaderState* State(ImageHeader* header) {
  return static_cast<HpglReaderState*>(header->filterState);
}

int Upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// A token byte: SUB ends the input like its end.
int NextByte(HpglReaderState& s) {
  const int c = ReadHpglRawByte(s);
  // Setting inputEnded makes the end stick: later reads return -1 without touching the stream. Raw
  // reads bypass this test, so a SUB inside a label is an ordinary byte there.
  if (c == kSub) s.inputEnded = true;
  return c == kSub ? -1 : c;
}

// ESC '.' and the letter after it are device control: dropped with the ESC, and what
// follows them is read as parameters and separators.
int SkipHpglDeviceControl(HpglReaderState& s, int c) {
  // A loop, since the character after a dropped sequence may be another ESC. An ESC without '.'
  // loses just itself, and the character after it is returned for normal reading.
  while (c == kEsc) {
    c = NextByte(s);
    if (c == '.') {
      (void)NextByte(s);
      c = NextByte(s);
    }
  }
  return c;
}

// The next letter or number character; -1 at the end.
int NextHpglParameterChar(HpglReaderState& s) {
  for (;;) {
    const int c = SkipHpglDeviceControl(s, NextByte(s));
    if (c < 0 || IsHpglLetter(c) || IsHpglNumberChar(c)) return c;
  }
}

// The mnemonic that starts with letter `first`. A letter not followed by another is
// dropped: the next letter and the character after it, whatever it is, make the
// mnemonic. False when the input ends first.
bool ReadMnemonic(HpglReaderState& s, int first) {
  // The caller has already consumed `first`, so this reads on from the character behind it. "PU"
  // takes the short path; in "P;PU" the first P is dropped, ';' is skipped and the result is again
  // "PU".
  int c = NextByte(s);
  if (c >= 0 && IsHpglLetter(c)) {
    s.mnemonic[0] = static_cast<char>(Upper(first));
    s.mnemonic[1] = static_cast<char>(Upper(c));
    return true;
  }
  for (;;) {
    // Digits and separators met while looking for the next letter are discarded, so parameters
    // behind a stray letter are lost with it.
    c = SkipHpglDeviceControl(s, c);
    if (c < 0) return false;
    if (IsHpglLetter(c)) break;
    c = NextByte(s);
  }
  const int second = NextByte(s);
  if (second < 0) return false;
  s.mnemonic[0] = static_cast<char>(Upper(c));
  s.mnemonic[1] = static_cast<char>(Upper(second));
  return true;
}

// The collected characters of one number.
struct NumberText {
  char chars[kMaxNumberChars] = {};
  size_t length = 0;
  // Kept apart from the integer part, which cannot carry the sign of a number such as -0.5.
  bool negative = false;
  // Index in chars of the last '.', or -1 without one. For "1.2.3" the integer part is 1 and the
  // fraction comes from the 3.
  int lastPoint = -1;
};

int64_t IntegerPart(const NumberText& t) {
  size_t i = 0;
  const bool minus = t.length > 0 && t.chars[0] == '-';
  if (minus) ++i;
  int64_t v = 0;
  for (; i < t.length && t.chars[i] >= '0' && t.chars[i] <= '9'; ++i) {
    // Once v reaches the ceiling further digits are ignored, so v stays below ten times the
    // ceiling and cannot overflow 64 bits, while still being large enough to saturate later.
    if (v < kIntegerCeiling) v = v * 10 + (t.chars[i] - '0');
  }
  return minus ? -v : v;
}

int32_t FractionPart(const NumberText& t) {
  int32_t fraction = 0;
  // Without a point the scan starts at the end of the text and yields 0.
  size_t at = t.lastPoint < 0 ? t.length : static_cast<size_t>(t.lastPoint) + 1;
  for (int digit = 0; digit < kFractionDigits; ++digit) {
    fraction *= 10;
    // Missing digits count as zeros and those past the fourth are cut off, not rounded: ".5" gives
    // 5000 and ".12349" gives 1234. The first character that is not a digit ends the scan by
    // moving `at` to the end.
    if (at < t.length && t.chars[at] >= '0' && t.chars[at] <= '9') fraction += t.chars[at++] - '0';
    else at = t.length;
  }
  return fraction;
}

int16_t NumberValue(HpglReaderState& s, const NumberText& t, Conversion conversion) {
  const int64_t integer = IntegerPart(t);
  // This path returns before lastFixed is set, so a read without a conversion leaves the previous
  // fixed-point value in place.
  if (conversion == Conversion::kNone) return vector::ClampToShort(integer);
  int32_t whole = static_cast<int32_t>(integer);
  // The limit is applied before multiplying, so that the product and its fraction fit 32 bits. An
  // input of 40000.5 becomes 32766.5, stored as 327665000.
  if (integer > kFixedIntegerMax) whole = kFixedIntegerMax - 1;
  if (integer < kFixedIntegerMin) whole = kFixedIntegerMin + 1;
  int32_t fixed = whole * kFixedOne;
  // The fraction takes its sign from the text: for "-0.5" the integer part is 0, and the flag is
  // what makes the result -5000 instead of 5000.
  fixed += t.negative ? -FractionPart(t) : FractionPart(t);
  s.lastFixed = fixed;
  return ConvertHpglFixed(s, fixed, conversion);
}

// P2 - P1, each side kept when it would be 0.
void RecomputeP1P2Size(HpglReaderState& s) {
  const int16_t dx = vector::ClampToShort(int32_t{s.p2.x} - s.p1.x);
  const int16_t dy = vector::ClampToShort(int32_t{s.p2.y} - s.p1.y);
  // A zero in either difference leaves both stored sizes as they were.
  if (dx == 0 || dy == 0) return;
  s.p1p2Size = {dx, dy};
}

// v and range both fixed point.
int64_t UserDelta(const HpglReaderState& s, int32_t v, int32_t size, int32_t range) {
  // Without user scaling the parameter is already in plotter units, and the division drops its
  // fraction towards zero.
  if (!s.userScaling || range == 0) return v / kFixedOne;
  // The fixed-point factors of v and range cancel. With a size of 10000 and a user range of 100,
  // the value 50 gives 500000 * 10000 / 1000000 = 5000; the product is 5000000000, which is why it
  // is formed in 64 bits.
  return int64_t{v} * size / range;
}

int32_t SaturateTo32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

Result FillPens(ImageHeader* header, HpglReaderState& s) {
  s.palette = static_cast<uint8_t*>(core::MemAlloc(kHpglPaletteBytes));
  if (!s.palette) return kErrOutOfMemory;
  for (int pen = 0; pen < 16; ++pen) {
    // sizeof counts the key's terminating zero, so the four extra bytes leave ample room for pen
    // numbers of up to two digits.
    char key[sizeof kHpglPenColourKey + 4];
    std::snprintf(key, sizeof key, "%s%d", kHpglPenColourKey, pen);
    engine::Rgb rgb{kHpglPenColours[pen][0], kHpglPenColours[pen][1], kHpglPenColours[pen][2]};
    // A tag named by the key and the pen number can replace that pen's default colour.
    if (const char* text = core::GetTag(header->tags, key)) (void)engine::ParseHexRgb(text, &rgb);
    s.palette[3 * pen] = rgb.red;
    s.palette[3 * pen + 1] = rgb.green;
    s.palette[3 * pen + 2] = rgb.blue;
  }
  SetHpglPalette(header, s.palette);
  return kOk;
}

bool MinMaxOn(const ImageHeader* header) {
  const char* mode = core::GetTag(header->tags, kHpglMinMaxKey);
  return mode && strcasecmp(mode, "ON") == 0;
}

// Not the opposite of MinMaxOn: a missing tag counts as off, and a value that is neither ON nor
// OFF fails both tests. Such a value starts with empty extents, yet lets the page grow instead of
// cutting it.
bool MinMaxOff(const ImageHeader* header) {
  const char* mode = core::GetTag(header->tags, kHpglMinMaxKey);
  return !mode || strcasecmp(mode, "OFF") == 0;
}

// "ON" with a drawing on every side cuts the page to the drawing; otherwise the page
// grows to hold it. A drawing without width or height (a point, a label's line) keeps
// the page: a picture of no area cannot be drawn.
void ApplyExtents(ImageHeader* header, const HpglReaderState& s) {
  const int32_t* e = s.extents;
  // 0xF means that all four sides were moved by ExtendHpglExtents, so no side still holds its
  // empty starting value.
  if (MinMaxOn(header) && s.widened == 0xF && e[2] > e[0] && e[3] > e[1]) {
    header->originX = static_cast<int16_t>(e[0]);
    header->originY = static_cast<int16_t>(e[1]);
    header->width = e[2] - e[0];
    header->height = e[3] - e[1];
    return;
  }
  // With MinMax off the extents began as the page itself. A point at x = -500 then moves the
  // origin to -500 and adds 500 to the width, so the right edge stays where it was.
  const int32_t originX = header->originX < e[0] ? header->originX : e[0];
  const int32_t originY = header->originY < e[1] ? header->originY : e[1];
  header->originX = static_cast<int16_t>(originX);
  header->originY = static_cast<int16_t>(originY);
  // Extents that nothing was drawn into give a negative difference here, and the page keeps its
  // size.
  if (e[2] - e[0] > header->width) header->width = e[2] - e[0];
  if (e[3] - e[1] > header->height) header->height = e[3] - e[1];
}

Result OpenPicture(ImageHeader* header, HpglReaderState& s) {
  s.header = header;
  std::memcpy(header->tag, "PGL", 4);
  s.declaredOps = kReaderOps;
  // The header points into the state, so a later change to the state's list is seen through the
  // header, and the pointer must be dropped before the state is freed.
  header->declaredOps = s.declaredOps.data();
  header->originX = 0;
  header->originY = 0;
  header->width = kHpglPageWidth;
  header->height = kHpglPageHeight;
  (void)engine::SetHeaderFlags(header, kReaderFlags);
  header->pitchX = kHpglPitch;
  header->pitchY = kHpglPitch;
  if (Result r = FillPens(header, s)) return r;
  if (Result r = AddHpglFontDictionary(header)) return r;
  // Must come before the command loop: the conversions and character sizes rest on the P1-P2 box
  // set here.
  ResetHpglScaling(s);
  if (MinMaxOff(header)) {
    s.extents[0] = 0;
    s.extents[1] = 0;
    s.extents[2] = kHpglPageWidth;
    s.extents[3] = kHpglPageHeight;
  } else {
    // Starting empty lets the extents record the drawing alone, without the default page mixed in.
    s.extents[0] = s.extents[1] = kEmptyExtentMin;
    s.extents[2] = s.extents[3] = kEmptyExtentMax;
  }
  if (Result r = InterpretHpgl(s)) return r;
  // Pages only for plots that PG broke, so that one-page plots pass as they always did.
  if (s.pageBreaks > 0) s.declaredOps[kSpareOpEntry] = DeclareOp(GraphicalOp::EndPage);
  // Has to wait for the command loop, which is what moves the extents.
  ApplyExtents(header, s);
  // The engine takes a vector picture whole from open.
  header->done = 1;
  return kOk;
}

}  // namespace

int ReadHpglRawByte(HpglReaderState& s) {
  if (s.inputEnded) return -1;
  core::Stream* stream = s.header->stream;
  const int c = stream->getByte(stream);
  if (c < 0 || c > 255) {
    s.inputEnded = true;
    return -1;
  }
  return c;
}

// A number is known to be over only when the character behind it has been consumed. If that is a
// letter, it cannot be put back, so its mnemonic is read at once and returned with the number.
// "PA100,200PU;" therefore gives the mnemonic PA, the number 100, then 200 together with PU.
// *value is written only when a number was found.
int ReadHpglNumber(HpglReaderState& s, int16_t* value, Conversion conversion) {
  int c = NextHpglParameterChar(s);
  if (c < 0) return kTokenEnd;
  if (IsHpglLetter(c)) return ReadMnemonic(s, c) ? kTokenMnemonic : kTokenEnd;
  NumberText text;
  for (; c >= 0 && IsHpglNumberChar(c); c = NextByte(s)) {
    if (c == '-') text.negative = true;
    // Characters past the twentieth are still consumed, so the tail of an overlong number is not
    // taken for a second one.
    if (text.length == kMaxNumberChars) continue;
    if (c == '.') text.lastPoint = static_cast<int>(text.length);
    text.chars[text.length++] = static_cast<char>(c);
  }
  *value = NumberValue(s, text, conversion);
  c = SkipHpglDeviceControl(s, c);
  // If the input ends inside the mnemonic, the number is still delivered and the next call reports
  // the end.
  if (c >= 0 && IsHpglLetter(c) && ReadMnemonic(s, c)) return kTokenNumberMnemonic;
  return kTokenNumber;
}

void ResetHpglState(HpglReaderState& s) {
  s.penUp = true;
  s.relative = false;
  s.userScaling = false;
  s.labelTerminator = kLabelTerminatorDefault;
  s.labelDirection = 0;
  s.rotated = false;
  s.hatchAngle = 0;
  s.relCharWidth = kRelCharWidthDefault;
  s.relCharHeight = kRelCharHeightDefault;
  // Derived from the current P1-P2 size, which this reset does not touch. With the default box of
  // 10000 by 7200 the character is 10000 * 75 / 10000 = 75 wide and 7200 * 150 / 10000 = 108 high.
  s.charWidth = static_cast<int16_t>(int32_t{s.p1p2Size.x} * kRelCharWidthDefault / kFixedOne);
  s.charHeight = static_cast<int16_t>(int32_t{s.p1p2Size.y} * kRelCharHeightDefault / kFixedOne);
}

void ResetHpglScaling(HpglReaderState& s) {
  s.p1 = kDefaultP1;
  s.p2 = kDefaultP2;
  s.p1p2Size = {static_cast<int16_t>(kDefaultP2.x - kDefaultP1.x),
                static_cast<int16_t>(kDefaultP2.y - kDefaultP1.y)};
  // The user window starts equal to the P1-P2 box, so user and plotter units coincide and both
  // offsets are 0.
  s.userWindow[0] = kDefaultP1.x * kFixedOne;
  s.userWindow[1] = kDefaultP1.y * kFixedOne;
  s.userWindow[2] = kDefaultP2.x * kFixedOne;
  s.userWindow[3] = kDefaultP2.y * kFixedOne;
  s.userRangeX = s.p1p2Size.x * kFixedOne;
  s.userRangeY = s.p1p2Size.y * kFixedOne;
  s.userOffsetX = 0;
  s.userOffsetY = 0;
  s.pen = {0, 0};
  s.carriageReturn = s.p1;
  // The default box gives tick lengths of 10000 * 5 / 1000 = 50 along x and 7200 * 5 / 1000 = 36
  // along y.
  s.ytPositive = s.ytNegative = static_cast<int16_t>(s.p1p2Size.x * kTickPerMille / 1000);
  s.xtPositive = s.xtNegative = static_cast<int16_t>(s.p1p2Size.y * kTickPerMille / 1000);
  // Comes last because it computes the character size from the p1p2Size set above.
  ResetHpglState(s);
}

void RecomputeHpglUserOffsets(HpglReaderState& s) {
  RecomputeP1P2Size(s);
  if (s.userRangeX != 0) {
    // Chosen so that the window's minimum lands on P1. With P1x 250, a size of 10000 and a window
    // from -50 to 50, the offset is 250 + 5000 = 5250; user -50 then maps to -5000 + 5250 = 250. A
    // range of 0 keeps the old offset rather than dividing by it.
    s.userOffsetX = SaturateTo32(s.p1.x - int64_t{s.p1p2Size.x} * s.userWindow[0] / s.userRangeX);
  }
  if (s.userRangeY != 0) {
    s.userOffsetY = SaturateTo32(s.p1.y - int64_t{s.p1p2Size.y} * s.userWindow[1] / s.userRangeY);
  }
}

int16_t ScaleHpglCellX(int32_t v, const HpglReaderState& s) {
  // A cell is about one and a half character widths: one space at width 75 gives 10000 * 75 / 6666
  // = 112.
  return vector::ClampToShort(int64_t{v} * s.charWidth / 6666);
}
int16_t ScaleHpglCellY(int32_t v, const HpglReaderState& s) {
  // A line is twice the character height: 10000 * 108 / 5000 = 216 at height 108.
  return vector::ClampToShort(int64_t{v} * s.charHeight / 5000);
}
int16_t HpglCentimetersToUnits(int32_t v, const HpglReaderState&) {
  // 400 plotter units to the centimetre, so 2.5 cm arrives as 25000 and gives 1000.
  return vector::ClampToShort(int64_t{v} * 400 / kFixedOne);
}
int16_t HpglFixedToHundredths(int32_t v, const HpglReaderState&) {
  // Keeps two decimals: 1.5 arrives as 15000 and gives 150, the scale of the relative character
  // sizes.
  return vector::ClampToShort(v / 100);
}
int16_t HpglIdentity(int32_t v, const HpglReaderState&) {
  // Wraps instead of saturating: 10 is 100000 in fixed point and comes out as -31072. The full
  // value of a number just read is in lastFixed.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}
int16_t HpglUserToPlotterDx(int32_t v, const HpglReaderState& s) {
  return vector::ClampToShort(UserDelta(s, v, s.p1p2Size.x, s.userRangeX));
}
int16_t HpglUserToPlotterX(int32_t v, const HpglReaderState& s) {
  // Absolute coordinates add the offset, while the Dx and Dy forms leave it out because a distance
  // does not depend on where the origin lies.
  return vector::ClampToShort(UserDelta(s, v, s.p1p2Size.x, s.userRangeX) +
                              (s.userScaling ? s.userOffsetX : 0));
}
int16_t HpglUserToPlotterDy(int32_t v, const HpglReaderState& s) {
  return vector::ClampToShort(UserDelta(s, v, s.p1p2Size.y, s.userRangeY));
}
int16_t HpglUserToPlotterY(int32_t v, const HpglReaderState& s) {
  return vector::ClampToShort(UserDelta(s, v, s.p1p2Size.y, s.userRangeY) +
                              (s.userScaling ? s.userOffsetY : 0));
}

int16_t ConvertHpglFixed(const HpglReaderState& s, int32_t v, Conversion conversion) {
  switch (conversion) {
    case Conversion::kNone:
      return vector::ClampToShort(v / kFixedOne);
    case Conversion::kCellX:
      return ScaleHpglCellX(v, s);
    case Conversion::kCellY:
      return ScaleHpglCellY(v, s);
    case Conversion::kCentimetres:
      return HpglCentimetersToUnits(v, s);
    case Conversion::kHundredths:
      return HpglFixedToHundredths(v, s);
    case Conversion::kIdentity:
      return HpglIdentity(v, s);
    case Conversion::kUserDx:
      return HpglUserToPlotterDx(v, s);
    case Conversion::kUserX:
      return HpglUserToPlotterX(v, s);
    case Conversion::kUserDy:
      return HpglUserToPlotterDy(v, s);
    case Conversion::kUserY:
      return HpglUserToPlotterY(v, s);
  }
  return 0;
}

Point RotateHpglPoint(Point p, bool rotated) {
  if (!rotated) return p;
  // Subtracted in 32 bits, since a negative x can push the result past the 16-bit range before it
  // is clamped.
  return {p.y, vector::ClampToShort(int32_t{kHpglPageHeight} - p.x)};
}

void ExtendHpglExtents(HpglReaderState& s, Point written) {
  // The four tests are independent, not else branches, because one point can move both the minimum
  // and the maximum of an axis, as the first point into empty extents does.
  if (written.x < s.extents[0]) s.extents[0] = written.x, s.widened |= 1;
  if (written.y < s.extents[1]) s.extents[1] = written.y, s.widened |= 2;
  if (written.x > s.extents[2]) s.extents[2] = written.x, s.widened |= 4;
  if (written.y > s.extents[3]) s.extents[3] = written.y, s.widened |= 8;
}

Result AddHpglFontDictionary(ImageHeader* header) {
  header->fontDictionary = core::ListCreate();
  if (!header->fontDictionary) return kErrInsufficientMemory;
  const struct {
    int16_t id;
    const char* name;
  } fonts[] = {{kHpglStandardFont, "STANDARD"}, {kHpglAlternateFont, "ALTERNATE"}};
  for (const auto& font : fonts) {
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    // Entries already appended stay in the header's dictionary on failure, to be freed with it.
    if (!entry) return kErrInsufficientMemory;
    entry->id = font.id;
    std::snprintf(entry->name, sizeof entry->name, "%s", font.name);
    // An entry that was not appended does not belong to the list and has to be freed here.
    if (core::ListAppend(header->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
  }
  return kOk;
}

void SetHpglPalette(ImageHeader* header, uint8_t* palette) {
  SetIndexedPalette(header, palette, 4, kReaderPaletteFlags);
  // Matches the default pens, where pen 1 is black and pen 0 white; the indices stay the same when
  // tags recolour those pens.
  header->blackIndex = 1;
  header->whiteIndex = 0;
}

}  // namespace hpgl

using hpgl::HpglReaderState;

Result OpenHpglReader(engine::ImageHeader* src, engine::ImageHeader* /*dst*/,
                      engine::FilterDriver* /*self*/) {
  return StartReader<HpglReaderState>(
      src, [src](HpglReaderState& s) { return hpgl::OpenPicture(src, s); });
}

Result FinishHpglReader(engine::ImageHeader* src) {
  // Nothing is left to read at this point, since opening interpreted the whole input.
  src->done = 1;
  return kOk;
}

Result CloseHpglReader(engine::ImageHeader* src) {
  HpglReaderState* s = hpgl::State(src);
  // filterState is cleared at the end of closing, so a second call stops here.
  if (!s) return kOk;
  if (src->fontDictionary) engine::FreeFontDictionary(src);
  // Must run before the two blocks are freed, since the header was given pointers to the palette
  // and to the operator list inside the state.
  DetachFromState(src, s->palette, s->declaredOps.data());
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

engine::FilterDriver hpglReaderDriver = {OpenHpglReader, FinishHpglReader, CloseHpglReader, ""};

}  // namespace krpls::formats
