// HP-GL writer: a short set-up, one command per item it understands (moves, lines,
// polygons and polylines, clip window, character size, labels, character sets, pens,
// label direction, line types), and "SP0;IN;" at the end. Coordinates are written as
// they come, in plotter units with y up. Arcs, pies, fills and rasters write nothing,
// nor does any stroke in pen 0 (white).
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/hpgl.h"
#include "formats/metafile/hpgl_interpreter.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr char kSetUp[] = "IN;PU0,0;PU%ld,%ld;CA 10;";
constexpr char kClosing[] = "SP0;IN;";
constexpr uint16_t kWriterFlags = 0x92;
constexpr double kPageWidthInches = 10.202;
constexpr double kPageHeightInches = 7.837;
constexpr double kTurn = 6.2831853;
constexpr char kEtx = 3;
constexpr size_t kPolyHeaderBytes = 10;  // count and box

constexpr std::array<engine::DeclaredOp, 18> kWriterOps = {
    hpgl::DeclareOp(GraphicalOp::MoveTo),
    hpgl::DeclareOp(GraphicalOp::LineTo),
    hpgl::DeclareOp(GraphicalOp::Polygon),
    hpgl::DeclareOp(GraphicalOp::Polyline),
    hpgl::DeclareOp(GraphicalOp::Text),
    hpgl::DeclareOp(GraphicalOp::SelectFont),
    hpgl::DeclareOp(GraphicalOp::CharSize),
    hpgl::DeclareOp(GraphicalOp::PenColorIndex),
    hpgl::DeclareOp(GraphicalOp::FillColorIndex),
    hpgl::DeclareOp(GraphicalOp::LineStyle),
    hpgl::DeclareOp(GraphicalOp::FillStyle),
    hpgl::DeclareOp(GraphicalOp::Palette),
    hpgl::DeclareOp(GraphicalOp::LineWidth),
    engine::DeclaredOp{engine::MakeOpWord(engine::kOpCharSizeVariant), 0},
    hpgl::DeclareOp(GraphicalOp::TextAngle, engine::kTextAngleAny),
    hpgl::DeclareOp(GraphicalOp::CharUpAngle),
    hpgl::DeclareOp(GraphicalOp::CharOrientation),
    engine::DeclaredOp{},
};

struct HpglWriterState {
  uint8_t* palette = nullptr;
  std::array<engine::DeclaredOp, 18> declaredOps{};
  uint16_t previousOp = 0;
  int pen = -1;  // the pen selected last; -1 before any
};

HpglWriterState* State(ImageHeader* header) {
  return static_cast<HpglWriterState*>(header->filterState);
}

void FreeWriterState(ImageHeader* dst) {
  HpglWriterState* s = State(dst);
  if (!s) return;
  if (dst->fontDictionary) engine::FreeFontDictionary(dst);
  DetachFromState(dst, s->palette, s->declaredOps.data());
  FreeBlock(s->palette);
  FreeFilterState(s);
  dst->filterState = nullptr;
}

// The writer's pens are the reader's: white 0, black 1. With black first, black lines
// would select pen 0, which puts the pen away, and the plot would come out empty;
// this way white selects no pen and draws nothing, as white on paper is, and pen
// numbers survive a round trip.
Result MakePalette(ImageHeader* dst, HpglWriterState* s) {
  s->palette = static_cast<uint8_t*>(core::MemAlloc(hpgl::kHpglPaletteBytes));
  if (!s->palette) return kErrOutOfMemory;
  std::memcpy(s->palette, hpgl::kHpglPenColours, hpgl::kHpglPaletteBytes);
  hpgl::SetHpglPalette(dst, s->palette);
  return kOk;
}

// The plotter page, 10.202 x 7.837 inches at 1016 dots per inch, unless the request
// says otherwise.
Result RequestPageSize(ImageHeader* src, ImageHeader* dst) {
  if (dst->request) {
    const uint16_t f = dst->request->flags;
    const bool width = f & (engine::kRequestWidthInches | engine::kRequestWidthPixels);
    const bool height = f & (engine::kRequestHeightInches | engine::kRequestHeightPixels);
    if (!(f & engine::kRequestAspect) && !(width && height)) engine::RequestAspect(dst, 1.0);
    if (!width && !height) {
      engine::RequestWidthInches(dst, kPageWidthInches);
      engine::RequestHeightInches(dst, kPageHeightInches);
    }
  }
  engine::RequestPitchX(dst, kHpglWriterPitch);
  engine::RequestPitchY(dst, kHpglWriterPitch);
  return engine::ComputeOutputPixelSize(src, dst);
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, HpglWriterState* s) {
  s->declaredOps = kWriterOps;
  dst->declaredOps = s->declaredOps.data();
  if (Result r = MakePalette(dst, s)) return r;
  (void)engine::SetHeaderFlags(dst, kWriterFlags);
  dst->pitchX = kHpglWriterPitch;
  dst->pitchY = kHpglWriterPitch;
  dst->originX = 0;
  dst->originY = 0;
  if (Result r = RequestPageSize(src, dst)) return r;
  if (Result r = hpgl::AddHpglFontDictionary(dst)) return r;
  char text[64];
  const int n = std::snprintf(text, sizeof text, kSetUp, static_cast<long>(dst->width),
                              static_cast<long>(dst->height));
  return WriteAll(dst->stream, text, static_cast<size_t>(n));
}

// --- Commands ---

void AppendInts(std::string& out, const char* format, int a, int b) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, format, a, b);
  out.append(text, static_cast<size_t>(n));
}

// A real with `digits` decimals, independent of the locale.
void AppendFixed(std::string& out, double v, int digits) {
  char text[48];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
  if (error == std::errc{}) out.append(text, end);
  else out.append("0");
}

void Polyline(std::string& out, core::ByteCursor& c, bool closed) {
  const uint16_t count = c.U16Le();
  (void)c.Take(kPolyHeaderBytes - 2);
  if (count == 0 || c.remaining() < size_t{count} * 4) return;
  const int firstX = c.I16Le();
  const int firstY = c.I16Le();
  AppendInts(out, "PU%d,%d;PD", firstX, firstY);
  for (uint16_t i = 1; i < count; ++i) {
    const int x = c.I16Le();
    AppendInts(out, "%d,%d,", x, c.I16Le());
  }
  if (closed) AppendInts(out, "%d,%d;", firstX, firstY);
}

int LinePattern(int16_t style) {
  switch (style & engine::kLineStyleMask) {
    case engine::kLineLongDashes:
      return 3;
    case engine::kLineDashes:
      return 2;
    case engine::kLineDots:
    case engine::kLineCloseDots:
      return 1;
    case engine::kLineDashDot:
      return 4;
    case engine::kLineDashDotDot:
      return 6;
    default:
      return -1;
  }
}

void CharSize(std::string& out, core::ByteCursor& c, const ImageHeader* dst) {
  const int16_t w = c.I16Le();
  const int16_t h = c.I16Le();
  if (!c.ok()) return;
  const double width = dst->width > 0 ? dst->width : 1;
  const double height = dst->height > 0 ? dst->height : 1;
  out += "SR";
  AppendFixed(out, w * 100.0 / width, 3);
  out += ',';
  AppendFixed(out, h * 100.0 / height, 3);
  out += ';';
}

void Direction(std::string& out, int16_t angle) {
  if (angle == 0) {
    out += "DI;";
    return;
  }
  const double theta = angle * kTurn / 65536;
  out += "DI";
  AppendFixed(out, std::cos(theta), 4);
  out += ',';
  AppendFixed(out, std::sin(theta), 4);
  out += ';';
}

// The text of one item; empty for items the plotter has no command for, and for any
// whose payload is short.
std::string CommandOf(const HpglWriterState& s, const ImageHeader* dst, uint16_t opWord,
                      const uint8_t* payload, size_t length) {
  std::string out;
  core::ByteCursor c(payload, length);
  switch (opWord) {
    case engine::MakeOpWord(GraphicalOp::MoveTo): {
      const int x = c.I16Le();
      const int y = c.I16Le();
      if (c.ok()) AppendInts(out, "PU%d,%d;", x, y);
      break;
    }
    case engine::MakeOpWord(GraphicalOp::LineTo): {
      const int x = c.I16Le();
      const int y = c.I16Le();
      if (c.ok() && s.pen == 0) AppendInts(out, "PU%d,%d;", x, y);
      else if (c.ok()) AppendInts(out, s.previousOp == opWord ? ",%d,%d" : "PD%d,%d", x, y);
      break;
    }
    case engine::MakeOpWord(GraphicalOp::Polygon):
    case engine::MakeOpWord(GraphicalOp::Polyline):
      // Pen 0 is white, no ink on paper: a plotter keeping its last pen would draw a page
      // background in it as a frame round the page.
      if (s.pen == 0) break;
      if (length >= kPolyHeaderBytes) Polyline(out, c, opWord == engine::MakeOpWord(GraphicalOp::Polygon));
      break;
    case engine::MakeOpWord(GraphicalOp::ClipRect): {
      int v[4];
      for (int& value : v) value = c.I16Le();
      if (!c.ok()) break;
      char text[48];
      const int n = std::snprintf(text, sizeof text, "IW%d,%d,%d,%d;", v[0], v[1], v[2], v[3]);
      out.append(text, static_cast<size_t>(n));
      break;
    }
    case engine::MakeOpWord(GraphicalOp::CharSize):
      CharSize(out, c, dst);
      break;
    case engine::MakeOpWord(GraphicalOp::Text): {
      out += "LB";
      for (size_t i = 0; i < length && payload[i] != 0; ++i) out += static_cast<char>(payload[i]);
      out += kEtx;
      break;
    }
    case engine::MakeOpWord(GraphicalOp::SelectFont): {
      const int16_t id = c.I16Le();
      if (c.ok()) out = id == hpgl::kHpglAlternateFont ? "SA;" : "SS;";
      break;
    }
    case engine::MakeOpWord(GraphicalOp::PenColorIndex): {
      const int pen = c.I16Le();
      if (c.ok()) AppendInts(out, "SP%d;", pen, 0);
      break;
    }
    case engine::MakeOpWord(GraphicalOp::TextAngle): {
      const int16_t angle = c.I16Le();
      if (c.ok()) Direction(out, angle);
      break;
    }
    case engine::MakeOpWord(GraphicalOp::LineStyle): {
      const int16_t style = c.I16Le();
      if (!c.ok()) break;
      const int pattern = LinePattern(style);
      if (pattern < 0) out = "LT;";
      else AppendInts(out, "LT%d;", pattern, 0);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace

Result OpenHpglWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* /*self*/) {
  if (!src || !dst || !dst->stream) return kErrOpenDestination;
  dst->filterState = nullptr;
  auto* s = NewFilterState<HpglWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  const Result r = OpenWriter(src, dst, s);
  if (r != kOk) FreeWriterState(dst);
  return r;
}

Result WriteHpglCommands(ImageHeader* dst) {
  HpglWriterState* s = State(dst);
  if (!s) return kErrInternal;
  s->previousOp = 0;
  s->pen = -1;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    if (Aborted(dst)) {
      (void)core::OpFileFreeItem(item);
      return kErrUserAbort;
    }
    const uint16_t opWord = core::OpFileItemOperator(item);
    const std::string text = CommandOf(*s, dst, opWord, static_cast<const uint8_t*>(item),
                                       core::OpFileItemLength(item));
    if (opWord == engine::MakeOpWord(GraphicalOp::PenColorIndex) && core::OpFileItemLength(item) >= 2) {
      s->pen = static_cast<const uint8_t*>(item)[0] | static_cast<const uint8_t*>(item)[1] << 8;
    }
    const Result written = WriteAll(dst->stream, text.data(), text.size());
    (void)core::OpFileFreeItem(item);
    s->previousOp = opWord;
    if (written != kOk || dst->stream->writeError != kOk || core::OpFileGetError(dst->opFile)) {
      return kErrWrite;
    }
  }
  return core::OpFileGetError(dst->opFile) ? kErrWrite : kOk;
}

Result CloseHpglWriter(ImageHeader* dst) {
  if (!State(dst)) return kOk;
  // A plotter file without its closing pair would be cut short: report a failed write.
  const Result r = dst->stream ? WriteAll(dst->stream, kClosing, sizeof kClosing - 1) : kOk;
  FreeWriterState(dst);
  return r;
}

engine::FilterDriver hpglWriterDriver = {OpenHpglWriter, WriteHpglCommands, CloseHpglWriter, ""};

}  // namespace krpls::formats
