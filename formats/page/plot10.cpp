#include "formats/page/plot10.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr engine::DeclaredOp kDeclaredOps[] = {
    {engine::MakeOpWord(GraphicalOp::MoveTo), 0},     {engine::MakeOpWord(GraphicalOp::LineTo), 0},
    {engine::MakeOpWord(GraphicalOp::LineStyle), 0},  {engine::MakeOpWord(GraphicalOp::Polyline), 0},
    {engine::MakeOpWord(GraphicalOp::Text), 0},       {engine::MakeOpWord(GraphicalOp::SelectFont), 0},
    {engine::MakeOpWord(GraphicalOp::CharSize), 0},   {engine::MakeOpWord(GraphicalOp::PenColorIndex), 0},
    {engine::MakeOpWord(GraphicalOp::TextAngle), engine::kTextAngleAny},
    {0, 0},
};

// Paper and ink: the pen (index 1) draws black on the white page.
uint8_t kPalette[6] = {255, 255, 255, 0, 0, 0};

constexpr int16_t kFontId = 1;
constexpr char kFontName[] = "PLOT10";
constexpr char kDefaultFont[] = "CAD";
constexpr uint16_t kPitch = 846;
constexpr int kPollEvery = 12;
constexpr int16_t kLineFeed = 33;
constexpr int16_t kDefaultCharWidth = 11;
constexpr int16_t kDefaultCharHeight = 16;
constexpr int16_t kSizeHeightDefault = 59;  // ESC M C without a height
constexpr size_t kPieceBytes = 255;

// Command words.
constexpr uint16_t kCmdText = 0x1F00;
constexpr uint16_t kCmdLineFeed = 0x0A00;
constexpr uint16_t kCmdVector = 0x1D00;
constexpr uint16_t kCmdOther = 0xFE00;
constexpr uint16_t Two(char a, char b) {
  return static_cast<uint16_t>(static_cast<uint8_t>(a) << 8 | static_cast<uint8_t>(b));
}
constexpr uint16_t One(int b) { return static_cast<uint16_t>(b << 8); }

constexpr uint16_t kIgnored[] = {
    One(12),         One('e'),        One(0xDB),       One(0xDC),       One(0xEE),
    Two('I', 'S'),   Two('K', 'Q'),   Two('K', 'T'),   Two('L', 'E'),   Two('L', 'P'),
    Two('M', 'I'),   Two('M', 'L'),   Two('M', 'P'),   Two('M', 'Q'),   Two('M', 'T'),
    Two('M', 'V'),   Two('N', 'F'),   Two('S', 'A'),   Two('S', 'C'),   Two('S', 'D'),
    Two('S', 'H'),   Two('S', 'K'),   Two('S', 'L'),   Two('S', 'O'),   Two('S', 'P'),
    Two('S', 'Q'),   Two('S', 'R'),   Two('S', 'S'),   Two('S', 'V'),   Two('S', 'X'),
    Two('T', 'G'),
};

// Address byte tags (bits 0x60).
constexpr int kTagHigh = 0x20;
constexpr int kTagLowY = 0x60;
constexpr int kTagLowX = 0x40;
constexpr int Tag(int b) { return b & 0x60; }

constexpr int kEnd = 0;    // look-ahead: the data has ended
constexpr int kNone = -1;  // look-ahead: nothing read ahead
constexpr int kEndOfData = -256;  // a text piece that met the end of the data

bool IsControl(int b) { return b > 0 && b < 32; }

struct Plot10State {
  ImageHeader* header = nullptr;
  bool breakChar = false;
  int mode = 0;  // 0 not known, 1 10-bit, 2 12-bit
  uint16_t command = 0;
  int look = kNone;
  double angle = 0;  // radians
  int hiY = 0, loY = 0, hiX = 0, loX = 0, extra = 0;
  int32_t textCount = 0;
  bool continues = false;
  int16_t x = 0, y = 0, marginX = 0;
  int16_t charWidth = kDefaultCharWidth, charHeight = kDefaultCharHeight;
  bool graphMode = false;  // since GS, through the vector-style escapes
  bool sizeGiven = false;  // by ESC M C
  int16_t lineFeed = kLineFeed;
  Result error = kOk;  // a write or read failure; ends the parse
};

// The next byte of the data, NUL bytes passed over; kEnd at its end. A read failure
// other than the end is kept and ends the data too.
int Next(Plot10State& s) {
  for (;;) {
    const int b = ReadByte(s.header->stream);
    if (b > 0) return b;
    if (b == 0) continue;
    if (b != kErrEndOfFile && s.error == kOk) s.error = b;
    return kEnd;
  }
}

// The look-ahead byte when it holds one, else the next byte.
int Take(Plot10State& s) {
  const int b = s.look;
  s.look = kNone;
  return b == kNone ? Next(s) : b;
}

// The byte that starts a parameter: one control character in front of it is passed
// over. A second control character is not a parameter byte: it stays for the next
// command and kNone is answered.
int ParameterStart(Plot10State& s) {
  int b = s.look;
  s.look = kNone;
  if (b == kEnd) return kEnd;
  if (b == kNone || IsControl(b)) b = Next(s);
  if (IsControl(b)) {
    s.look = b;
    return kNone;
  }
  return b;
}

// --- Commands ---

uint16_t ReadCommand(Plot10State& s) {
  int b = Take(s);
  while (b >= 32) b = Next(s);
  if (b == kEnd) {
    s.look = kEnd;
    return 0;
  }
  switch (b) {
    case 31:
    case 13:
      return kCmdText;
    case 10:
      return kCmdLineFeed;
    case 29:
      return kCmdVector;
    case 25:
      return One(25);
    case 27: {
      const int first = Next(s);
      if (first == kEnd) break;
      if (std::strchr("IKLMNST", first)) {
        const int second = Next(s);
        if (second == kEnd) break;
        return static_cast<uint16_t>(first << 8 | second);
      }
      return One(first);
    }
    default:
      return kCmdOther;
  }
  s.look = kEnd;
  return 0;
}

// --- Parameters ---

void CurrentPoint(const Plot10State& s, int16_t out[2]) {
  if (s.mode == 2) {
    out[0] = static_cast<int16_t>(((s.hiX & 31) * 32 + (s.loX & 31)) * 4 + (s.extra & 3));
    out[1] = static_cast<int16_t>(((s.hiY & 31) * 32 + (s.loY & 31)) * 4 + ((s.extra >> 2) & 3));
  } else {
    out[0] = static_cast<int16_t>((s.hiX & 31) * 32 + (s.loX & 31));
    out[1] = static_cast<int16_t>((s.hiY & 31) * 32 + (s.loY & 31));
  }
}

enum class Decoded { kValue, kNoValue, kEnd };

void WritePoint(Plot10State& s, GraphicalOp op, int16_t x, int16_t y);

// The character cell is a share of the screen: on the 12-bit screen, four times as
// many units as on the 10-bit one.
void UseTwelveBitCells(Plot10State& s) {
  s.lineFeed = 4 * kLineFeed;
  if (s.sizeGiven) return;
  s.charWidth = 4 * kDefaultCharWidth;
  s.charHeight = 4 * kDefaultCharHeight;
  WritePoint(s, GraphicalOp::CharSize, s.charWidth, s.charHeight);
}

// The bytes of the next address. A control character where an address should start is
// not read over (kNoValue); one inside an address ends it with the bytes kept so far.
// Both stay for the next command. The end of the data inside an address gives kEnd.
Decoded DecodeAddress(Plot10State& s, int16_t out[2]) {
  int b = ParameterStart(s);
  if (b == kEnd) return Decoded::kEnd;
  if (b == kNone) return Decoded::kNoValue;
  // The next byte of this address: false at a control character (kept as the
  // look-ahead) or the end of the data (*into is then kEnd).
  auto next = [&s](int* into) {
    *into = Next(s);
    if (IsControl(*into)) s.look = *into;
    return *into != kEnd && !IsControl(*into);
  };
  if (s.mode == 0) {
    int bytes[5] = {b, 0, 0, 0, 0};
    for (int i = 1; i < 4; ++i) {
      if (!next(&bytes[i])) return bytes[i] == kEnd ? Decoded::kEnd : Decoded::kNoValue;
    }
    if (Tag(bytes[3]) == kTagHigh) {
      if (!next(&bytes[4])) return bytes[4] == kEnd ? Decoded::kEnd : Decoded::kNoValue;
      s.mode = 2;
      s.hiY = bytes[0], s.extra = bytes[1], s.loY = bytes[2], s.hiX = bytes[3], s.loX = bytes[4];
      UseTwelveBitCells(s);
    } else {
      // A fourth byte of another tag fixes no mode: such files are read as 10-bit.
      s.mode = 1;
      s.hiY = bytes[0], s.loY = bytes[1], s.hiX = bytes[2], s.loX = bytes[3];
    }
    CurrentPoint(s, out);
    return Decoded::kValue;
  }
  bool open = true;  // b belongs to this address and is not placed yet
  if (Tag(b) == kTagHigh) {
    s.hiY = b;
    open = next(&b);
  }
  if (open && Tag(b) == kTagLowY) {
    int c = 0;
    if (s.mode != 2) {
      s.loY = b;
      open = next(&b);
    } else if (!next(&c)) {
      s.loY = b;
      open = false;
      b = c;
    } else if (Tag(c) == kTagLowY) {
      s.extra = b;
      s.loY = c;
      open = next(&b);
    } else {
      s.loY = b;
      b = c;
    }
  }
  if (open && Tag(b) == kTagHigh) {
    s.hiX = b;
    open = next(&b);
  }
  if (open && Tag(b) == kTagLowX) s.loX = b;
  if (!open && b == kEnd) return Decoded::kEnd;
  CurrentPoint(s, out);
  return Decoded::kValue;
}

// An integer of the 4100 series: zero to two high bytes (bit 0x40, six bits each) and
// a low byte (four bits, bit 0x10 set for positive).
Decoded DecodeInteger(Plot10State& s, int16_t* out) {
  const int b = ParameterStart(s);
  if (b == kEnd) return Decoded::kEnd;
  if (b == kNone) return Decoded::kNoValue;
  int high1 = 0, high2 = 0, low = b;
  if (b & 0x40) {
    const int c = Next(s);
    if (c == kEnd) return Decoded::kEnd;
    if (c & 0x40) {
      high1 = b;
      high2 = c;
      low = Next(s);
      if (low == kEnd) return Decoded::kEnd;
    } else {
      high2 = b;
      low = c;
    }
  }
  if (low & 0x40) low = 0;
  int value = (high1 & 63) * 1024 + (high2 & 63) * 16 + (low & 15);
  if (!(low & 0x10)) value = -value;
  *out = static_cast<int16_t>(value);
  return Decoded::kValue;
}

// After a parameter: whether another one follows (a printable byte next).
bool AnotherFollows(Plot10State& s) {
  if (s.look == kNone) s.look = Next(s);
  return s.look >= 32;
}

// One piece of a text, at most 255 bytes, NUL-ended: 1 when the text goes on in a
// further piece, 0 when it is complete, kEndOfData at the end of the data.
int ReadTextPiece(Plot10State& s, char buffer[kPieceBytes + 1]) {
  const bool counted = s.command == Two('L', 'T');
  if (counted && !s.continues) {
    int16_t count = 0;
    if (DecodeInteger(s, &count) == Decoded::kEnd) {
      buffer[0] = 0;
      s.look = kEnd;
      return kEndOfData;
    }
    s.textCount = std::max<int32_t>(count, 0);
  }
  size_t n = 0;
  int b = Take(s);
  int result = 0;
  for (;;) {
    if (b == kEnd) {
      s.look = kEnd;
      result = kEndOfData;
      break;
    }
    if (counted ? s.textCount == 0 : b < 32) {
      s.look = b;
      break;
    }
    if (n == kPieceBytes) {
      // The byte after a full piece belongs to the text: it waits for the next piece.
      s.look = b;
      result = 1;
      break;
    }
    if (counted) {
      --s.textCount;
      if (b == 25) b = 8;
      else if (b < 32) b = ' ';
    }
    buffer[n++] = static_cast<char>(b);
    b = Next(s);
  }
  buffer[n] = 0;
  s.continues = result == 1;
  if (result != 1 && counted) s.textCount = 0;
  return result;
}

// --- Items ---

void Write(Plot10State& s, GraphicalOp op, const engine::Payload& payload) {
  if (s.error) return;
  s.error = WriteOpItem(s.header, op, payload.data(), payload.size());
}

void WritePoint(Plot10State& s, GraphicalOp op, int16_t x, int16_t y) {
  if (!s.error) s.error = WritePointItem(s.header, op, x, y);
}

void WriteWord(Plot10State& s, GraphicalOp op, uint16_t value) {
  if (!s.error) s.error = WriteWordItem(s.header, op, value);
}

void WriteText(Plot10State& s, std::string_view text) {
  if (text.empty()) return;
  engine::Payload p;
  if (engine::BuildText(text, &p) == kOk) Write(s, GraphicalOp::Text, p);
}

void MoveCurrent(Plot10State& s, int16_t point[2]) {
  s.x = point[0];
  s.y = point[1];
  s.marginX = point[0];
}

// GS, ESC L F, ESC L G: addresses while another follows.
void ReadPath(Plot10State& s, GraphicalOp first, GraphicalOp rest) {
  GraphicalOp op = first;
  for (;;) {
    int16_t point[2];
    if (DecodeAddress(s, point) != Decoded::kValue) return;
    MoveCurrent(s, point);
    WritePoint(s, op, s.x, s.y);
    op = rest;
    if (!AnotherFollows(s)) return;
  }
}

void Advance(const Plot10State& s, int16_t* dx, int16_t* dy) {
  *dx = static_cast<int16_t>(std::trunc(std::cos(s.angle) * s.charWidth));
  *dy = static_cast<int16_t>(std::trunc(std::sin(s.angle) * s.charHeight));
}

void WriteTextPieces(Plot10State& s) {
  WritePoint(s, GraphicalOp::MoveTo, s.x, s.y);
  char piece[kPieceBytes + 1];
  char run[kPieceBytes];
  for (;;) {
    const int r = ReadTextPiece(s, piece);
    int16_t dx = 0, dy = 0;
    Advance(s, &dx, &dy);
    size_t length = 0;
    for (const char* p = piece; *p; ++p) {
      const auto c = static_cast<uint8_t>(*p);
      if (c >= 0x20 && c <= 0x7F) {
        run[length++] = static_cast<char>(c);
        s.x = static_cast<int16_t>(s.x + dx);
        s.y = static_cast<int16_t>(s.y + dy);
        if (s.breakChar) {
          WriteText(s, {run, length});
          length = 0;
          WritePoint(s, GraphicalOp::MoveTo, s.x, s.y);
        }
      } else if (c == 8) {
        WriteText(s, {run, length});
        length = 0;
        s.x = static_cast<int16_t>(s.x - dx);
        s.y = static_cast<int16_t>(s.y - dy);
        WritePoint(s, GraphicalOp::MoveTo, s.x, s.y);
      }
      // Other control bytes and bytes above 0x7F are dropped without an advance.
    }
    WriteText(s, {run, length});
    if (r != 1 || s.error) return;
  }
}

void ReadCharSize(Plot10State& s) {
  int16_t width = 0;
  if (DecodeInteger(s, &width) != Decoded::kValue) return;
  int16_t height = kSizeHeightDefault;
  if (AnotherFollows(s) && DecodeInteger(s, &height) != Decoded::kValue) height = kSizeHeightDefault;
  s.charWidth = width;
  s.charHeight = height;
  s.sizeGiven = true;
  WritePoint(s, GraphicalOp::CharSize, width, height);
}

void ReadTextRotation(Plot10State& s) {
  int16_t mantissa = 0, exponent = 0;
  if (DecodeInteger(s, &mantissa) != Decoded::kValue) return;
  if (AnotherFollows(s) && DecodeInteger(s, &exponent) != Decoded::kValue) exponent = 0;
  // Shifts past 15 are undefined and give nothing useful in 16 bits.
  const int e = std::clamp<int>(exponent, -15, 15);
  const auto v = static_cast<int16_t>(e >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(mantissa) << e)
                                             : static_cast<int32_t>(mantissa) >> -e);
  const auto turn =
      static_cast<uint16_t>(static_cast<int32_t>(std::trunc(v * 65536.0 * 0.002777777777777778)));
  s.angle = turn * 6.2831853 * 1.52587890625e-05;
  WriteWord(s, GraphicalOp::TextAngle, turn);
}

// ESC ` to ESC DEL choose the beam and line style of the 4014.
bool IsVectorStyle(uint16_t command) { return (command & 0xFF) == 0 && command >= One(0x60) && command <= One(0x7F); }

void ActOn(Plot10State& s);

void Act(Plot10State& s) {
  const bool graph = s.graphMode;
  s.graphMode = s.command == kCmdVector;
  ActOn(s);
  // A terminal stays in graph mode through a style change: the addresses after it go
  // on drawing from the current point.
  if (graph && IsVectorStyle(s.command)) {
    s.graphMode = true;
    if (AnotherFollows(s)) ReadPath(s, GraphicalOp::LineTo, GraphicalOp::LineTo);
  }
}

void ActOn(Plot10State& s) {
  switch (s.command) {
    case kCmdVector:
      ReadPath(s, GraphicalOp::MoveTo, GraphicalOp::LineTo);
      return;
    case Two('L', 'F'):
      ReadPath(s, GraphicalOp::MoveTo, GraphicalOp::MoveTo);
      return;
    case Two('L', 'G'):
      ReadPath(s, GraphicalOp::LineTo, GraphicalOp::LineTo);
      return;
    case kCmdLineFeed:
      s.y = static_cast<int16_t>(s.y - s.lineFeed);
      s.x = s.marginX;
      WriteTextPieces(s);
      return;
    case kCmdText:
    case Two('L', 'T'):
      WriteTextPieces(s);
      return;
    case Two('M', 'C'):
      ReadCharSize(s);
      return;
    case Two('M', 'R'):
      ReadTextRotation(s);
      return;
    case One('`'):
      WriteWord(s, GraphicalOp::LineStyle, 0);
      return;
    case One('b'):
      WriteWord(s, GraphicalOp::LineStyle, 5);
      return;
    case One('c'):
      WriteWord(s, GraphicalOp::LineStyle, 2);
      return;
    default:
      break;
  }
  if (std::find(std::begin(kIgnored), std::end(kIgnored), s.command) != std::end(kIgnored)) return;
  if (s.header->status) (void)engine::AddConversionNotice(s.header->status, kPlot10UnknownCommandWarning, 4);
}

Result ParsePlot10(Plot10State& s) {
  ImageHeader* h = s.header;
  WritePoint(s, GraphicalOp::CharSize, kDefaultCharWidth, kDefaultCharHeight);
  WriteWord(s, GraphicalOp::PenColorIndex, 1);
  WriteWord(s, GraphicalOp::SelectFont, static_cast<uint16_t>(kFontId));
  int commands = 0;
  while (s.look != kEnd && !s.error) {
    if (++commands % kPollEvery == 0 && Aborted(h)) return kErrUserAbort;
    s.command = ReadCommand(s);
    if (s.look == kEnd) break;
    Act(s);
  }
  if (s.error) return s.error;
  h->width = s.mode == 2 ? 4096 : 1024;
  h->height = s.mode == 2 ? 3120 : 780;
  h->originX = 0;
  h->originY = 0;
  return kOk;
}

Result AddFont(ImageHeader* h) {
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  return engine::AppendFontEntry(h, kFontId, kFontName);
}

Result OpenPlot10Reader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  if (Result r = InstallDeclaredOps(h, kDeclaredOps)) return r;
  h->width = 0;
  h->height = 0;
  h->bitsPerPixel = 1;
  h->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYUp;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  h->palette = kPalette;
  h->paletteBits = 8;
  h->paletteFlags |= engine::kPalettePresent | 0x20;
  h->blackIndex = 1;
  h->whiteIndex = 0;
  h->firstIndex = 0;
  h->lastIndex = 1;
  if (Result r = AddFont(h)) return r;
  if (!core::GetTag(h->tags, kPlot10FontOption)) {
    if (core::SetTag(h->tags, kPlot10FontOption, kDefaultFont) != kOk) return kErrInsufficientMemory;
  }
  auto* s = NewFilterState<Plot10State>();
  if (!s) return kErrOutOfMemory;
  *s = Plot10State{};
  s->header = h;
  const char* breakChar = core::GetTag(h->tags, kPlot10BreakCharOption);
  s->breakChar = breakChar && core::StrCmpNoCase(breakChar, "ON") == 0;
  const Result r = ParsePlot10(*s);
  FreeFilterState(s);
  if (r == kOk) h->done = 1;
  return r;
}

Result FinishPlot10Reader(ImageHeader* h) {
  h->done = 1;
  return kOk;
}

Result ClosePlot10Reader(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  if (h->palette == kPalette) h->palette = nullptr;
  (void)core::MemFreeAndClear(&h->declaredOps);
  return kOk;
}

}  // namespace

engine::FilterDriver plot10ReaderDriver = {OpenPlot10Reader, FinishPlot10Reader, ClosePlot10Reader, ""};

}  // namespace krpls::formats
