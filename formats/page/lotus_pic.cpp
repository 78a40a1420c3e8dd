/*
 * Converts chart pictures between a stream of one-byte opcodes and the engine's graphical op
 * items. The read side does all its work in the open call: it fills in the header, checks the
 * signature bytes, then turns each opcode into items until an end code, the end of the data or an
 * error. The write side keeps its pen, fill and angle state in filterState between calls; open
 * creates it, each orders call drains the op file into bytes, and close adds the end code and
 * frees it. The stream has one current pen where the engine has separate line and fill colours,
 * and much of the writer's logic bridges that gap.
 */
#include "formats/page/lotus_pic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

// The writer sends these bytes as they stand and the reader compares all 17, so a change here
// alters both what is produced and what is accepted.
constexpr uint8_t kHeader[17] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                                 0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};
constexpr uint16_t kPitch = 846;
// The count byte of a piece holds points minus one, so a full piece writes 253, which fits in a
// byte.
constexpr size_t kMaxPiecePoints = 254;
constexpr uint8_t kEndOfPicture = 0x60;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

constexpr engine::DeclaredOp kReaderOps[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),     Op(GraphicalOp::Polygon),
    Op(GraphicalOp::Polyline),       Op(GraphicalOp::Text),       Op(GraphicalOp::TextAlign, 0x1607),
    Op(GraphicalOp::SelectFont),     Op(GraphicalOp::CharSize),   Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineWidth),      Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleRightAngles),
    Op(GraphicalOp::BackgroundColorIndex), Op(GraphicalOp::FillColorIndex), Op(GraphicalOp::FillStyle),
    {0, 0},
};

// The fill's colour and style and the edges' visibility come apart from the pen, so a
// filled polygon keeps its outline in the pen.
constexpr engine::DeclaredOp kWriterOps[] = {
    Op(GraphicalOp::MoveTo),     Op(GraphicalOp::LineTo),        Op(GraphicalOp::Polygon, 250),
    Op(GraphicalOp::Polyline),   Op(GraphicalOp::Text),          Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),   Op(GraphicalOp::PenColorIndex), Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleRightAngles),   Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillStyle),  Op(GraphicalOp::LineVisibility), {0, 0},
};

// Order matters: entry 0 is white and entry 15 black, and both SelectPen functions and the paper
// rule of the writer depend on it.
constexpr engine::Rgb kDefaultPalette[16] = {
    {255, 255, 255}, {0, 0, 170},   {0, 170, 0},    {0, 170, 170}, {170, 0, 0},    {170, 0, 170},
    {170, 170, 0},   {170, 170, 170}, {85, 85, 85}, {85, 85, 255}, {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {0, 0, 0},
};

// Horizontal and vertical alignment of the low four bits of a text byte; codes past the
// table are left and baseline.
constexpr uint8_t kAlignH[16] = {2, 1, 2, 4, 2, 1, 4, 1, 4, 0, 1, 1, 1, 1, 1, 1};
constexpr uint8_t kAlignV[16] = {4, 4, 16, 4, 2, 16, 16, 2, 2, 0, 2, 2, 2, 2, 2, 2};

// Returns 48 bytes, 16 entries of red, green, blue, which the header owns until FreeHeaderBlocks;
// null means the allocation failed. With fromSettings, the tags PICP0 to PICP15 can each replace
// one default.
uint8_t* NewPalette(ImageHeader* h, bool fromSettings) {
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(48));
  if (!palette) return nullptr;
  for (int i = 0; i < 16; ++i) {
    engine::Rgb c = kDefaultPalette[i];
    if (fromSettings) {
      const std::string key = kLotusPicPenColorOption + std::to_string(i);
      // The parse result is ignored on purpose of flow: a bad colour setting does not stop the
      // picture from opening.
      if (const char* value = core::GetTag(h->tags, key.c_str())) (void)engine::ParseHexRgb(value, &c);
    }
    palette[3 * i] = c.red;
    palette[3 * i + 1] = c.green;
    palette[3 * i + 2] = c.blue;
  }
  return palette;
}

void FreeHeaderBlocks(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  (void)core::MemFreeAndClear(&h->palette);
  (void)core::MemFreeAndClear(&h->declaredOps);
}

// --- Reader ---

struct PicReader {
  ImageHeader* h = nullptr;
  Result error = kOk;
  // The extent starts at the nominal plane and can just grow, so a small chart still reports 3200
  // x 2311 while a point at x = 4000 widens it.
  int32_t extentX = kLotusPicWidth, extentY = kLotusPicHeight;
  // The last point moved or drawn to. Text is placed here; polygons and polylines leave it alone.
  int16_t x = 0, y = 0;
  bool ended = false;  // the data ran out
};

// A negative return means no byte. The end of the data just sets ended, which is not an error; any
// other failure is also kept in error, and the first one wins.
int Byte(PicReader& r) {
  const int b = ReadByte(r.h->stream);
  if (b < 0) {
    r.ended = true;
    if (b != kErrEndOfFile && !r.error) r.error = b;
  }
  return b;
}

// The next word, high byte first; false at the end of the data.
bool Word(PicReader& r, int16_t* out) {
  const int hi = Byte(r);
  if (hi < 0) return false;
  const int lo = Byte(r);
  if (lo < 0) return false;
  *out = static_cast<int16_t>(hi << 8 | lo);
  return true;
}

// The error is sticky: after a failure this and the two helpers below do nothing, so callers can
// emit several items in a row without checking each one.
void Write(PicReader& r, GraphicalOp op, const engine::Payload& p) {
  if (!r.error) r.error = WriteOpItem(r.h, op, p.data(), p.size());
}

void PutWord(PicReader& r, GraphicalOp op, uint16_t v) {
  if (!r.error) r.error = WriteWordItem(r.h, op, v);
}

void PutPoint(PicReader& r, GraphicalOp op, int16_t x, int16_t y) {
  if (!r.error) r.error = WritePointItem(r.h, op, x, y);
}

void Grow(PicReader& r, int32_t x, int32_t y) {
  r.extentX = std::max(r.extentX, x);
  r.extentY = std::max(r.extentY, y);
}

// A polygon or polyline: a count byte c and c + 1 points. A list cut short by the end of
// the file keeps the points read.
void ReadPoints(PicReader& r, GraphicalOp op) {
  const int c = Byte(r);
  if (c < 0) return;
  std::vector<engine::FormatPoint> points;
  // The count byte is one less than the number of points: 3 brings four points, and 0 still brings
  // one.
  for (int i = 0; i <= c; ++i) {
    int16_t px, py;
    // A point is kept just when both of its words arrived, so a truncated list cannot end in a
    // half-read coordinate.
    if (!Word(r, &px) || !Word(r, &py)) break;
    points.push_back({double(px), double(py)});
    Grow(r, px, py);
  }
  if (points.empty()) return;
  engine::Payload p;
  if (engine::BuildPoly(op, engine::kFormatI16, points, &p) == kOk) Write(r, op, p);
}

// The low four bits of the first byte choose the alignment and the high four the direction. For
// 0x17 the low 7 gives horizontal 1 and vertical 2, and the high 1 gives a quarter turn.
// Alignment, angle and position go out before the string they apply to.
void ReadText(PicReader& r) {
  const int t = Byte(r);
  if (t < 0) return;
  engine::TextAlignRecord align;
  align.horizontal = kAlignH[t & 0x0F];
  align.vertical = kAlignV[t & 0x0F];
  engine::Payload p;
  if (engine::BuildTextAlign(align, &p) == kOk) Write(r, GraphicalOp::TextAlign, p);
  // Quarter turns become 1/65536 turns. The product for one quarter falls just under 16384 and the
  // cast cuts it to 16383, which is why DirectionByte accepts a range around each quarter.
  PutWord(r, GraphicalOp::TextAngle,
                static_cast<uint16_t>(static_cast<int32_t>((t >> 4) * 1.5707963 * 65536 * 0.15915494327375637)));
  PutPoint(r, GraphicalOp::MoveTo, r.x, r.y);
  std::string text;
  // Stops at the zero terminator or when the data ends. The whole string is consumed before it is
  // cut to length, so the next byte read is an opcode and not leftover text.
  for (int b; (b = Byte(r)) > 0;) text.push_back(static_cast<char>(b));
  // A text item holds at most what one item can.
  if (text.size() > engine::kMaxPayloadBytes - 1) text.resize(engine::kMaxPayloadBytes - 1);
  if (engine::BuildText(text, &p) == kOk) Write(r, GraphicalOp::Text, p);
}

void SelectPen(PicReader& r, int opcode) {
  // Code 0 stands for pen 15, black in the default palette, because entry 0 is the white of the
  // page.
  const int pen = (opcode & 0x0F) ? (opcode & 0x0F) : 15;
  PutWord(r, GraphicalOp::PenColorIndex, static_cast<uint16_t>(pen));
  // The stream has a single pen, so polygons are filled in the same colour that lines are drawn
  // in.
  PutWord(r, GraphicalOp::FillColorIndex, static_cast<uint16_t>(pen));
  const std::string key = kLotusPicPenWidthOption + std::to_string(pen);
  const int32_t width = core::GetTagInt(r.h->tags, key.c_str());
  engine::Payload p;
  // A width setting outside 1 to 32767, including a zero, falls back to 1.
  if (engine::BuildLineWidth(engine::kFormatI16, width > 0 && width <= 0x7FFF ? width : 1, &p) == kOk) {
    Write(r, GraphicalOp::LineWidth, p);
  }
}

// Running out of data without an end code counts as success, so a truncated picture keeps what was
// read. The header's size is replaced by the extent just on success.
Result ParseLotusPic(PicReader& r) {
  // These four items give a picture that draws before its first pen code a defined state.
  PutWord(r, GraphicalOp::FillStyle, 0);
  PutWord(r, GraphicalOp::BackgroundColorIndex, 0);
  PutWord(r, GraphicalOp::PenColorIndex, 1);
  PutWord(r, GraphicalOp::FillColorIndex, 1);
  while (!r.ended && !r.error) {
    if (Aborted(r.h)) return kErrUserAbort;
    const int opcode = Byte(r);
    if (opcode < 0) break;
    // Any code of this range ends the picture, though the writer uses 0x60; bytes after it are not
    // read.
    if (opcode >= 0x60 && opcode <= 0x6F) break;
    if (opcode >= 0xB0 && opcode <= 0xBF) {
      SelectPen(r, opcode);
      continue;
    }
    switch (opcode) {
      case 0x30:
        ReadPoints(r, GraphicalOp::Polygon);
        break;
      case 0xD0:
        ReadPoints(r, GraphicalOp::Polyline);
        break;
      case 0xA0:
      case 0xA2: {
        int16_t px, py;
        // This leaves the switch, not the loop; the loop then stops because Byte has set ended.
        if (!Word(r, &px) || !Word(r, &py)) break;
        r.x = px;
        r.y = py;
        Grow(r, px, py);
        PutPoint(r, opcode == 0xA0 ? GraphicalOp::MoveTo : GraphicalOp::LineTo, px, py);
        break;
      }
      case 0xA7: {
        const int font = Byte(r);
        if (font >= 0) PutWord(r, GraphicalOp::SelectFont, static_cast<uint16_t>(font));
        break;
      }
      case 0xA8:
        ReadText(r);
        break;
      case 0xAC: {
        int16_t unused, height;
        if (!Word(r, &unused) || !Word(r, &height)) break;
        // The first word is read to step over it, and the width is derived from the height: 32
        // gives 14. The multiplication is done in 32 bits, and the largest height, 32767, gives
        // 14335, which fits the 16-bit result.
        PutPoint(r, GraphicalOp::CharSize, static_cast<int16_t>(int32_t{height} * 14 / 32), height);
        break;
      }
      default:
        // One byte is dropped and the next is tried as an opcode, since an unknown code says
        // nothing about the length of its operands.
        break;  // not an opcode: dropped
    }
  }
  if (r.error) return r.error;
  r.h->width = r.extentX;
  r.h->height = r.extentY;
  return kOk;
}

// Palette, fonts and declared ops are set up before the parse, because the parse appends items to
// this same header. done is set just when the whole picture converted.
Result OpenLotusPicReader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  if (Result r = InstallDeclaredOps(h, kReaderOps)) return r;
  h->width = kLotusPicWidth;
  h->height = kLotusPicHeight;
  h->bitsPerPixel = 4;
  h->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYUp;
  std::memcpy(h->tag, "PIC", 4);
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  h->palette = NewPalette(h, true);
  if (!h->palette) return kErrOutOfMemory;
  h->paletteBits = 8;
  h->paletteFlags |= engine::kPalettePresent | 0x20;
  h->blackIndex = 0;
  h->whiteIndex = 0;
  h->firstIndex = 0;
  h->lastIndex = 15;
  h->fontDictionary = core::ListCreate();
  Result r = h->fontDictionary ? engine::AppendFontEntry(h, 0, "1") : kErrInsufficientMemory;
  if (!r) r = engine::AppendFontEntry(h, 1, "2");
  if (r) return kErrInsufficientMemory;
  uint8_t header[sizeof kHeader];
  // A stream too short for the header is reported like one with the wrong bytes: not this format.
  if (ReadExact(h->stream, header, sizeof header) != kOk || std::memcmp(header, kHeader, sizeof header) != 0) {
    return kErrSourceFlavor;
  }
  PicReader reader;
  reader.h = h;
  r = ParseLotusPic(reader);
  if (r == kOk) h->done = 1;
  return r;
}

// Nothing is left to convert at this point, since opening already read the whole picture.
Result FinishLotusPicReader(ImageHeader* h) {
  h->done = 1;
  return kOk;
}

Result CloseLotusPicReader(ImageHeader* h) {
  FreeHeaderBlocks(h);
  return kOk;
}

// --- Writer ---

struct PicWriter {
  bool started = false;  // the header is written
  bool openPolygons = false;
  uint16_t angle = 0;
  // Palette entry 0 (white) has no pen: code 0 selects black. What is drawn in it is
  // paper on the white page and is left out, the pen before it staying selected.
  bool paper = false;
  int linePen = -1;      // the pen of lines and text; -1 before any is chosen
  int fillPen = -1;      // the pen polygons are filled in; -1: the line pen
  int selectedPen = -1;  // the last pen code written
  // hollow and edges are independent; a polygon that is hollow with its edges off produces no
  // bytes.
  bool hollow = false;
  bool edges = true;
};

PicWriter* WriterOf(ImageHeader* dst) { return static_cast<PicWriter*>(dst->filterState); }

// Collects bytes in memory and sends them in one write. Nothing is written on destruction, so each
// user has to call Flush. The stream is borrowed, not owned.
class Out {
 public:
  explicit Out(core::Stream* s) : s_(s) {}
  void Byte(int b) { bytes_.push_back(static_cast<uint8_t>(b)); }
  // High byte first, keeping the low 16 bits: -2 goes out as FF FE, which the reader's Word turns
  // back into -2.
  void Word(int32_t v) {
    Byte(static_cast<uint16_t>(v) >> 8);
    Byte(v & 0xFF);
  }
  void Point(const engine::FormatPoint& p) {
    Word(static_cast<int32_t>(p.x));
    Word(static_cast<int32_t>(p.y));
  }
  [[nodiscard]] Result Flush() {
    const Result r = WriteAll(s_, bytes_.data(), bytes_.size());
    // The buffer is emptied even if the write failed, so a second Flush does not send the same
    // bytes again.
    bytes_.clear();
    return r;
  }

 private:
  core::Stream* s_;
  std::vector<uint8_t> bytes_;
};

// The direction byte of a text at this angle (1/65536 turn), or -1 for angles that are
// not a quarter turn.
int DirectionByte(uint16_t angle) {
  // Each range spans 9 units below to 8 above its quarter turn, so the reader's 16383 comes back
  // as 0x17. Zero must match exactly.
  if (angle == 0) return 0x07;
  if (angle >= 16375 && angle <= 16392) return 0x17;
  if (angle >= 32759 && angle <= 32776) return 0x27;
  if (angle >= 49143 && angle <= 49160) return 0x37;
  return -1;
}

// Pen 0 is paper and has no code; it is never selected.
void SelectPen(PicWriter& w, Out& out, int pen) {
  // The test also covers -1, no pen chosen yet. Skipping a pen that is already selected relies on
  // selectedPen matching the last code written.
  if (pen <= 0 || pen == w.selectedPen) return;
  out.Byte(0xB0 + pen);
  w.selectedPen = pen;
}

// Appends the bytes of one item or just updates the state in w. Items whose payload does not read
// are skipped with kOk; text at an unsupported angle is the one case that returns an error.
Result WriteItem(PicWriter& w, Out& out, uint16_t opWord, engine::PayloadView payload) {
  if (engine::OpFormat(opWord) != engine::kFormatI16) return kOk;
  uint16_t word = 0;
  switch (static_cast<GraphicalOp>(engine::OpNumber(opWord))) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kOk;
      // In paper a LineTo goes out as a move, so the current point still advances and later
      // visible lines and text start where they should.
      out.Byte(engine::OpNumber(opWord) == 1 || w.paper ? 0xA0 : 0xA2);
      out.Point(p);
      return kOk;
    }
    case GraphicalOp::Polygon: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly) || poly.points.empty()) return kOk;
      // A filled polygon is drawn in one pen: the fill's, then its edges in the line pen.
      const int fill = w.fillPen >= 0 ? w.fillPen : w.linePen;
      // An explicit fill pen decides alone: 0 means no fill even under a black line pen. Without
      // one the line pen fills, unless it is paper.
      const bool filled = !w.hollow && (w.fillPen >= 0 ? w.fillPen != 0 : !w.paper);
      if (filled) {
        SelectPen(w, out, fill);
        // 300 points go out as pieces of 254 and 46, with count bytes 253 and 45.
        for (size_t at = 0; at < poly.points.size(); at += kMaxPiecePoints) {
          const size_t n = std::min(kMaxPiecePoints, poly.points.size() - at);
          out.Byte(w.openPolygons ? 0xD0 : 0x30);
          out.Byte(static_cast<int>(n - 1));
          for (size_t k = 0; k < n; ++k) out.Point(poly.points[at + k]);
        }
      }
      const bool outline = w.edges && !w.paper && w.linePen >= 0 && (!filled || fill != w.linePen);
      if (outline) {
        SelectPen(w, out, w.linePen);
        out.Byte(0xA0);
        out.Point(poly.points[0]);
        for (size_t k = 1; k < poly.points.size(); ++k) {
          out.Byte(0xA2);
          out.Point(poly.points[k]);
        }
        // The point list need not repeat its start, so the last edge back to the first point is
        // drawn explicitly.
        out.Byte(0xA2);
        out.Point(poly.points[0]);
      }
      // Lines and text do not select a pen themselves, so the line pen must be current again after
      // a fill, or they would come out in the fill's colour.
      if (w.linePen > 0) SelectPen(w, out, w.linePen);
      return kOk;
    }
    case GraphicalOp::Polyline: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly)) return kOk;
      for (size_t k = 0; k < poly.points.size(); ++k) {
        out.Byte(k == 0 || w.paper ? 0xA0 : 0xA2);
        out.Point(poly.points[k]);
      }
      return kOk;
    }
    case GraphicalOp::CharSize: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kOk;
      out.Byte(0xAC);
      out.Point(p);
      return kOk;
    }
    case GraphicalOp::Text: {
      std::string_view text;
      if (engine::ReadText(payload, &text)) return kOk;
      const int direction = DirectionByte(w.angle);
      // Checked before the paper test, so text at an angle the format cannot express fails even
      // when it would not be drawn.
      if (direction < 0) return kErrInvalidFlavor;
      if (w.paper) return kOk;
      out.Byte(0xA8);
      out.Byte(direction);
      for (const char c : text) out.Byte(static_cast<uint8_t>(c));
      out.Byte(0);
      return kOk;
    }
    case GraphicalOp::SelectFont: {
      int16_t id = 0;
      if (engine::ReadSignedWord(payload, &id)) return kOk;
      out.Byte(0xA7);
      // Two fonts exist, ids 0 and 1; any id from 2 up is written as 1.
      out.Byte(id < 2 ? (id & 0xFF) : 1);
      return kOk;
    }
    case GraphicalOp::PenColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      w.linePen = word & 0x0F;
      w.paper = w.linePen == 0;
      if (!w.paper) {
        // Written even if this pen is already current. selectedPen has to follow, or SelectPen
        // would later skip a code that is needed.
        out.Byte(0xB0 + w.linePen);
        w.selectedPen = w.linePen;
      }
      return kOk;
    case GraphicalOp::FillColorIndex:
      // Only remembered here: writing a pen code now would recolour the lines and text that come
      // before the next polygon.
      if (!engine::ReadWord(payload, &word)) w.fillPen = word & 0x0F;
      return kOk;
    case GraphicalOp::FillStyle:
      if (!engine::ReadWord(payload, &word)) w.hollow = word == engine::kFillHollow;
      return kOk;
    case GraphicalOp::LineVisibility:
      if (!engine::ReadWord(payload, &word)) w.edges = word == engine::kLinesVisible;
      return kOk;
    case GraphicalOp::TextAngle:
      if (engine::ReadWord(payload, &word)) return kOk;
      w.angle = word;
      return kOk;
    default:
      return kOk;
  }
}

Result OpenLotusPicWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst->stream) return kErrOpenDestination;
  if (Result r = InstallDeclaredOps(dst, kWriterOps)) return r;
  dst->originX = 0;
  dst->originY = 0;
  engine::RequestWidthPixelsF(dst, kLotusPicWidth);
  engine::RequestHeightPixelsF(dst, kLotusPicHeight);
  // A square aspect is requested unless the caller's request already sets one.
  if (dst->request && !(dst->request->flags & engine::kRequestAspect)) engine::RequestAspect(dst, 1.0);
  if (Result r = engine::ComputeOutputPixelSize(src, dst)) return r;
  dst->fontDictionary = core::ListCreate();
  Result r = dst->fontDictionary ? engine::AppendFontEntry(dst, 0, "1") : kErrInsufficientMemory;
  if (!r) r = engine::AppendFontEntry(dst, 1, "2");
  if (!r) r = engine::AppendFontEntry(dst, -1, "1");
  if (r) return kErrInsufficientMemory;
  // The colour settings are not consulted for output; the stream carries pen numbers, not colours.
  dst->palette = NewPalette(dst, false);
  if (!dst->palette) return kErrOutOfMemory;
  dst->paletteBits = 8;
  dst->paletteFlags |= engine::kPalettePresent | 0x20;
  // Ink is the last entry (black), paper the first (white).
  dst->blackIndex = 15;
  dst->whiteIndex = 0;
  dst->firstIndex = 0;
  dst->lastIndex = 15;
  dst->bitsPerPixel = 4;
  dst->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYUp;
  std::memcpy(dst->tag, "PIC", 4);
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  auto* w = NewFilterState<PicWriter>();
  if (!w) return kErrOutOfMemory;
  *w = PicWriter{};
  // Presence of the tag is what counts; its value is not looked at.
  w->openPolygons = core::GetTag(dst->tags, kLotusPicFlavourOption) != nullptr;
  dst->filterState = w;
  return kOk;
}

// May run once per page on the same state: started keeps the header to the first call, and pens
// and angle carry over to the next.
Result WriteLotusPicOrders(ImageHeader* dst) {
  PicWriter* w = WriterOf(dst);
  if (!w) return kErrInternal;
  Out out(dst->stream);
  if (!w->started) {
    w->started = true;
    for (const uint8_t b : kHeader) out.Byte(b);
  }
  Result r = kOk;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    // After a failed item the loop goes on without converting, so the remaining items are still
    // taken from the op file and freed.
    if (!r) {
      const engine::PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
      r = WriteItem(*w, out, core::OpFileItemOperator(item), payload);
    }
    (void)core::OpFileFreeItem(item);
  }
  // A write or op file error takes precedence over the error of an item; bytes made before a
  // failing item are still sent.
  if (out.Flush() != kOk || dst->stream->error || core::OpFileGetError(dst->opFile)) return kErrWrite;
  return r;
}

Result CloseLotusPicWriter(ImageHeader* dst) {
  Result r = kOk;
  if (PicWriter* w = WriterOf(dst)) {
    // The end of the picture comes once, after every page's items.
    if (w->started) {
      Out out(dst->stream);
      out.Byte(kEndOfPicture);
      if (out.Flush() != kOk || dst->stream->error) r = kErrWrite;
    }
    FreeFilterState(w);
    dst->filterState = nullptr;
  }
  FreeHeaderBlocks(dst);
  return r;
}

}  // namespace

engine::FilterDriver lotusPicReaderDriver = {OpenLotusPicReader, FinishLotusPicReader, CloseLotusPicReader, ""};
engine::FilterDriver lotusPicWriterDriver = {OpenLotusPicWriter, WriteLotusPicOrders, CloseLotusPicWriter, ""};

}  // namespace krpls::formats
