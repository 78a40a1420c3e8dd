// The GDDM reader: the structured fields of a picture, the framing of the orders in
// its Graphics Data fields (segment calls and returns, area look-aheads), the Graphics
// Data Descriptor's coordinates and window, and the reader's entry points. The orders
// themselves are turned into items in gddm_orders.cpp; the writer is gddm_writer.cpp.
#include "formats/page/gddm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/page/gddm_internal.h"

namespace krpls::formats {
namespace {

using namespace gca;

constexpr uint8_t kIntroducer = 0xD3;
constexpr uint16_t kGraphicsData = 0xEEBB;
constexpr uint16_t kDataDescriptor = 0xA6BB;
// Two length bytes, the introducer, two type bytes and three more header bytes. The length counts
// all eight, so a smaller value cannot be a field.
constexpr size_t kIntroducerBytes = 8;
// The user's abort is polled once in this many orders.
constexpr int kPollEvery = 256;
// Orders replayed through segment calls, and orders inspected by area look-aheads:
// segments that call each other multiply, so their work is bounded.
constexpr uint32_t kMaxReplayedOrders = 1u << 20;
constexpr uint16_t kTextAlignFlavour = 0x1705;

constexpr engine::DeclaredOp kDeclaredOps[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),        Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text),           Op(GraphicalOp::TextAlign, kTextAlignFlavour),
    Op(GraphicalOp::SelectFont),     Op(GraphicalOp::CharSize),
    Op(GraphicalOp::LineWidth),      Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::Arc),            Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::Nop),            Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::CharOrientation, engine::kTextAngleAny),
    Op(GraphicalOp::LineStyle),      Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillPattern),    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::LineVisibility), Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::BackgroundMode), Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),  Op(GraphicalOp::Marker),
    Op(GraphicalOp::MarkerSize),     Op(GraphicalOp::PackedBand),
    {0, 0},
};

// Order matters: AddFonts numbers these by position, starting at -1.
constexpr const char* kFontNames[] = {"Default", "Don't Care", "Roman", "Swiss",
                                      "Modern",  "Script",     "Decorative"};

// The bytes of an order after its code, as its code frames them: 0, or an error for
// an order cut short.
Result ReadOrderData(Parser& p, uint8_t code) {
  size_t length = 0;
  // For example, 0x0A has bit 0x08 set and takes one byte; 0xC1 followed by 0x04 takes four; 0xB0
  // followed by 0x01 0x00 takes 256. The length bytes themselves are not kept in p.data.
  if (code == 0x00 || code == 0xFF) {
    length = 0;
  } else if (code == 0xB0 || code == 0xF0) {
    uint8_t n[2];
    if (Result r = ReadExact(p.st, n, 2)) return r;
    length = Big(n, 2);
  } else if (code & 0x08) {
    length = 1;
  } else {
    const int n = ReadByte(p.st);
    // ReadByte reports failure as a negative result, which is passed on before it could turn into
    // a huge length.
    if (n < 0) return n;
    length = static_cast<size_t>(n);
  }
  p.data.resize(length);
  return ReadExact(p.st, p.data.data(), length);
}

Result Seek(Parser& p, core::StreamOffset to) { return SeekToPosition(p.st, to); }

// Resumes the caller of a replayed segment: both the read position and the field end go back to
// what CallSegment saved. False means no call is open, so the field itself is finished.
bool PopReturn(Parser& p) {
  if (p.returnCount == 0) return false;
  const Parser::Place& back = p.returns[static_cast<size_t>(--p.returnCount)];
  p.fieldEnd = back.fieldEnd;
  // An earlier error wins and the seek is then skipped.
  p.error = p.error ? p.error : Seek(p, back.at);
  return true;
}

// The next order of the field: 0, 1 when the field's orders are done, or an error (a
// damaged order, which ends the field).
Result ReadOrder(Parser& p) {
  for (;;) {
    if (p.error) return p.error;
    // An order's data is not held to the field, so the position may land beyond its end; hence >=
    // rather than equality.
    if (p.st->position >= p.fieldEnd) {
      if (PopReturn(p)) continue;
      return 1;
    }
    // Taken before any 0xFE prefix, so that a segment recorded at this place replays from its very
    // first byte.
    p.orderStart = p.st->position;
    int code = ReadByte(p.st);
    // 0xFE is only a prefix: the byte after it is the real code.
    if (code == 0xFE) code = ReadByte(p.st);
    if (code < 0) return code;
    p.code = static_cast<uint8_t>(code);
    p.implied = false;
    p.offset = 0;
    // The begin-segment order after a called segment returns from it.
    if (p.code == 0x70 && p.returnCount > 0 && !p.pendingCall) {
      PopReturn(p);
      continue;
    }
    return ReadOrderData(p, p.code);
  }
}

// Sets how coordinates are read, then the picture's origin and size. The field still carries the
// three header bytes after its type, and the offsets here count them.
Result ApplyDescriptor(Parser& p, const std::vector<uint8_t>& field) {
  if (field.size() <= 16) return kErrSourceFlavor;
  switch (field[16]) {
    case 0:
      p.size = 2, p.leastFirst = false;
      break;
    case 4:
      p.size = 2, p.leastFirst = true;
      break;
    case 5:
      p.size = 4, p.leastFirst = false;
      break;
    // Other codes keep the format already in force.
    default:
      break;
  }
  // With 2-byte values this asks for 32 bytes: 18 ahead of the values, then seven of them.
  if (field.size() < 18 + 7 * p.size) return kErrSourceFlavor;
  // CoordAt takes only the parser and an offset, so the values must be in p.data, and the size and
  // byte order already set.
  p.data.assign(field.begin() + 18, field.end());
  const int64_t left = CoordAt(p, 3 * p.size), right = CoordAt(p, 4 * p.size);
  const int64_t bottom = CoordAt(p, 5 * p.size), top = CoordAt(p, 6 * p.size);
  p.h->originX = static_cast<int16_t>(left);
  p.h->originY = static_cast<int16_t>(bottom);
  // The difference is taken in 64 bits because two 32-bit edges can lie further apart than an
  // int32_t holds.
  p.h->width = static_cast<int32_t>(std::clamp<int64_t>(right - left, INT32_MIN, INT32_MAX));
  p.h->height = static_cast<int32_t>(std::clamp<int64_t>(top - bottom, INT32_MIN, INT32_MAX));
  p.windowWidth = p.h->width;
  return kOk;
}

// The next structured field: 0 with its type and (for other than Graphics Data) its
// bytes, 1 at the end of the file, or an error.
Result ReadField(Parser& p, uint16_t* type, std::vector<uint8_t>* content) {
  uint8_t head[5];
  // A single byte is read first to tell a file that ends between fields, which is normal, from one
  // that ends inside a field header.
  const size_t got = p.st->read(p.st, head, 1);
  if (got == 0) return p.st->error == kOk || p.st->error == kErrShortRead || p.st->error == kErrEndOfFile ? 1 : p.st->error;
  if (Result r = ReadExact(p.st, head + 1, 4)) return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
  const uint16_t length = static_cast<uint16_t>(head[0] << 8 | head[1]);
  if (head[2] != kIntroducer || length < kIntroducerBytes) return kErrSourceFlavor;
  *type = static_cast<uint16_t>(head[3] << 8 | head[4]);
  // Five bytes are already read, so a length of 16 leaves 11: for Graphics Data, three skipped and
  // eight of orders.
  const size_t remaining = length - 5u;
  p.fieldEnd = p.st->position + remaining;
  // Orders stay in the stream, not in a buffer, because segment calls and look-aheads seek among
  // them.
  if (*type == kGraphicsData) {
    uint8_t skipped[3];
    if (ReadExact(p.st, skipped, 3) != kOk) return kErrUnexpectedEnd;
    return kOk;
  }
  content->resize(remaining);
  if (ReadExact(p.st, content->data(), remaining) != kOk) return kErrUnexpectedEnd;
  return kOk;
}

// Writes the starting attributes, then walks the fields. A descriptor affects only the orders that
// come after it.
Result ParseGcaFile(Parser& p) {
  WriteWord(p, GraphicalOp::SelectFont, 0);
  WriteWord(p, GraphicalOp::FillStyle, 1);
  // Records the style just written as the last one written.
  p.fillStyleWritten = 1;
  WriteWord(p, GraphicalOp::LineVisibility, 0);
  WriteWord(p, GraphicalOp::BackgroundMode, 0);
  SetBackColor(p, kWhite);
  std::vector<uint8_t> field;
  for (;;) {
    uint16_t type = 0;
    Result r = ReadField(p, &type, &field);
    if (r == 1) break;
    if (r) return r;
    if (type == kDataDescriptor) {
      if (Result d = ApplyDescriptor(p, field)) return d;
      continue;
    }
    if (type != kGraphicsData) continue;  // read whole: the next field follows
    while ((r = ReadOrder(p)) == kOk) {
      if (++p.orders % kPollEvery == 0 && Aborted(p.h)) return kErrUserAbort;
      // Only orders inside calls count here, against the budget LookAhead also uses; exceeding it
      // ends the whole parse.
      if (p.returnCount > 0 && ++p.replayed > kMaxReplayedOrders) return p.error;
      Dispatch(p);
    }
    // A damaged order is reported only by ReadOrder's return value; p.error holds failed writes
    // and seeks, and those end the parse.
    if (p.error) return p.error;
    // A damaged order ends its field; the next field starts at its stated end.
    p.returnCount = 0;
    p.pendingCall = false;
    if (Seek(p, p.fieldEnd) != kOk) break;
  }
  // An area still open when the fields run out is closed here, so the polygon set has its end.
  if (p.inArea) WriteEmpty(p, GraphicalOp::EndPolygonSet);
  return p.error;
}

// The whole picture is parsed during open, so no reading is left for the later entry points.
Result OpenGcaReader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  if (Result r = InstallDeclaredOps(h, kDeclaredOps)) return r;
  h->flags |= engine::kHeaderVector | engine::kHeaderYUp;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  h->bitsPerPixel = 5;
  h->palette = kPalette;
  h->paletteBits = 8;
  h->paletteFlags |= engine::kPalettePresent | 0x28;
  h->blackIndex = kBlack;
  h->whiteIndex = kWhite;
  h->firstIndex = 0;
  // Five bits per pixel give 32 indices, matching the 96-byte palette at three bytes each.
  h->lastIndex = 31;
  if (Result r = AddFonts(h)) return r;
  Parser parser;
  parser.h = h;
  parser.st = h->stream;
  const char* limit = core::GetTag(h->tags, kGcaArcLimitOption);
  // Negative values all become -1, meaning no limit; 0 still allows one arc.
  if (limit && *limit) parser.arcLimit = std::max<int32_t>(-1, static_cast<int32_t>(std::strtol(limit, nullptr, 10)));
  const Result r = ParseGcaFile(parser);
  if (r == kOk) h->done = 1;
  return r;
}

Result FinishGcaReader(ImageHeader* h) {
  h->done = 1;
  return kOk;
}

Result CloseGcaReader(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  // The palette is a static table the header only borrows, so it is detached; a different palette
  // is left alone.
  if (h->palette == kPalette) h->palette = nullptr;
  (void)core::MemFreeAndClear(&h->declaredOps);
  return kOk;
}

}  // namespace

namespace gca {

// Eighteen entries are listed; the language fills the other fourteen with zeros.
uint8_t kPalette[96] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
    0xFF, 0xA0, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0xAA, 0xAA, 0xAA, 0x00,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0xFF, 0xFF, 0xFF,
};

// Overwrites p.data, so a caller must be done with its order's bytes first. Segment calls met on
// the way are not followed.
Result LookAhead(Parser& p) {
  const core::StreamOffset back = p.st->position;
  int previous = -1;
  while (p.st->position < p.fieldEnd && !p.error) {
    // The budget is never refilled, so repeated scans of a long field stay bounded too.
    if (++p.replayed > kMaxReplayedOrders) break;
    int code = ReadByte(p.st);
    if (code == 0xFE) code = ReadByte(p.st);
    if (code < 0 || ReadOrderData(p, static_cast<uint8_t>(code)) != kOk) break;
    if (previous == 0x7F && code == 0xD7) {
      WriteWord(p, GraphicalOp::BeginPolygonSet, 0);
      p.contours = 0;
      p.inArea = true;
    }
    previous = code;
  }
  // Reached after a damaged order as well, so the caller resumes in the same place.
  return Seek(p, back);
}

// The call order is already read in full, so the saved position is that of the order after it. A
// short order, an unknown name or a 21st nested call is ignored.
void CallSegment(Parser& p) {
  if (p.data.size() < 6 || p.returnCount == kMaxReturns) return;
  const auto found = p.segments.find(Big(&p.data[2], 4));
  if (found == p.segments.end()) return;
  p.returns[static_cast<size_t>(p.returnCount++)] = {p.st->position, p.fieldEnd};
  // The segment's orders are read within the field that holds them.
  p.fieldEnd = found->second.fieldEnd;
  p.error = Seek(p, found->second.at);
  p.pendingCall = true;
}

// Bit 0 of byte 5 marks a segment that can be called. It becomes known only once reached, so a
// call placed ahead of it finds nothing. A replayed segment is not recorded again, and emplace
// keeps the first of a repeated name.
void BeginSegment(Parser& p) {
  if (p.data.size() >= 6 && (p.data[5] & 1) && !p.pendingCall) {
    p.segments.emplace(Big(p.data.data(), 4), Parser::Place{p.orderStart, p.fieldEnd});
  }
  // From here on the next 0x70 order ends the call.
  p.pendingCall = false;
}

Result AddFonts(ImageHeader* h) {
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  int16_t id = -1;
  for (const char* name : kFontNames) {
    // "Default" gets -1, "Don't Care" 0, "Roman" 1, and so on up to 5.
    if (Result r = engine::AppendFontEntry(h, id++, name)) return r;
  }
  return kOk;
}

}  // namespace gca

char EbcdicToAscii(uint8_t b) {
  // Each run maps consecutive codes: 0xC3 is two past 0xC1, which gives 'C'.
  static constexpr struct {
    uint8_t first;
    const char* chars;
  } kRuns[] = {
      {0x40, " "},       {0x4B, ".<(+"},      {0x50, "&"},         {0x5A, "!$*);^"},
      {0x60, "-/"},      {0x6B, ",%_>?"},     {0x7A, ":#@'=\""},   {0x81, "abcdefghi"},
      {0x91, "jklmnopqr"}, {0xA1, "~"},       {0xA2, "stuvwxyz"},  {0xC0, "{"},
      {0xC1, "ABCDEFGHI"}, {0xD0, "}"},       {0xD1, "JKLMNOPQR"}, {0xE0, "\\"},
      {0xE2, "STUVWXYZ"},  {0xF0, "0123456789"}, {0xFA, "|"},
  };
  for (const auto& run : kRuns) {
    const size_t n = std::strlen(run.chars);
    if (b >= run.first && b < run.first + n) return run.chars[b - run.first];
  }
  return ' ';
}

engine::FilterDriver gcaReaderDriver = {OpenGcaReader, FinishGcaReader, CloseGcaReader, ""};

}  // namespace krpls::formats
