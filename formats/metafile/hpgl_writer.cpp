// HP-GL writer: a short set-up, one command per item it understands (moves, lines,
// polygons and polylines, clip window, character size, labels, character sets, pens,
// label direction, line types), and "SP0;IN;" at the end. Coordinates are written as
// they come, in plotter units with y up. A filled polygon is hatched in its fill pen
// (the plotter fills no outline of its own). Arcs, pies and rasters write nothing, nor
// does anything drawn in pen 0 (white).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
// Hatch spacing in plotter units: a solid fill in strokes a pen's width (0.25 mm)
// apart, a hatch pattern's lines 2 mm apart.
constexpr int kSolidSpacing = 10;
constexpr int kPatternSpacing = 80;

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
  int fillPen = -1;  // the fill colour index; -1 fills with the line pen
  int16_t fillStyle = engine::kFillHollow;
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

using Points = std::vector<std::pair<int, int>>;

// The points of a polygon or polyline item; empty when the payload is short.
Points ReadPoints(core::ByteCursor& c) {
  const uint16_t count = c.U16Le();
  (void)c.Take(kPolyHeaderBytes - 2);
  Points points;
  if (count == 0 || !c.ok() || c.remaining() < size_t{count} * 4) return points;
  points.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const int x = c.I16Le();
    points.emplace_back(x, c.I16Le());
  }
  return points;
}

void Polyline(std::string& out, const Points& points, bool closed) {
  if (points.empty()) return;
  AppendInts(out, "PU%d,%d;PD", points[0].first, points[0].second);
  for (size_t i = 1; i < points.size(); ++i) AppendInts(out, "%d,%d,", points[i].first, points[i].second);
  if (closed) AppendInts(out, "%d,%d;", points[0].first, points[0].second);
}

// The most line-by-edge cuts one hatch of a polygon may take.
constexpr double kMostHatchCuts = 4.0 * 1024 * 1024;

// Strokes across the polygon (even-odd) at this angle, spacing units apart: each line
// of the hatch is cut by the outline's edges into the runs that lie inside.
void Hatch(std::string& out, const Points& points, double degrees, int spacing) {
  const double a = degrees * kTurn / 360;
  const double cs = std::cos(a), sn = std::sin(a);
  // Each point turned so that the hatch runs along u; v counts the lines.
  std::vector<std::pair<double, double>> turned;
  turned.reserve(points.size());
  double low = 1e300, high = -1e300;
  for (const auto& [x, y] : points) {
    turned.emplace_back(x * cs + y * sn, -x * sn + y * cs);
    low = std::min(low, turned.back().second);
    high = std::max(high, turned.back().second);
  }
  // Every line is cut against every edge: a polygon of many points over a tall range
  // takes lines farther apart, so that neither the work nor the strokes written grow
  // past a bound.
  const double lines = (high - low) / spacing;
  if (lines * static_cast<double>(turned.size()) > kMostHatchCuts) {
    spacing = static_cast<int>(std::ceil((high - low) * static_cast<double>(turned.size()) /
                                         kMostHatchCuts));
  }
  std::vector<double> cuts;
  for (double v = std::floor(low / spacing) * spacing + spacing / 2.0; v < high; v += spacing) {
    cuts.clear();
    for (size_t i = 0; i < turned.size(); ++i) {
      const auto& [u0, v0] = turned[i];
      const auto& [u1, v1] = turned[(i + 1) % turned.size()];
      if ((v0 <= v) == (v1 <= v)) continue;
      cuts.push_back(u0 + (v - v0) * (u1 - u0) / (v1 - v0));
    }
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); k += 2) {
      const auto at = [&](double u) {
        return std::pair<int, int>{static_cast<int>(std::lround(u * cs - v * sn)),
                                   static_cast<int>(std::lround(u * sn + v * cs))};
      };
      const auto [x0, y0] = at(cuts[k]);
      const auto [x1, y1] = at(cuts[k + 1]);
      AppendInts(out, "PU%d,%d;", x0, y0);
      AppendInts(out, "PD%d,%d;", x1, y1);
    }
  }
}

// How a fill style is hatched: the angles of its lines and their spacing; no lines for
// a hollow one. Patterns the plotter has no lines for are filled solid.
struct Hatching {
  std::vector<double> angles;
  int spacing = kPatternSpacing;
};

Hatching HatchingOf(int16_t style) {
  switch (style) {
    case engine::kFillHollow:
      return {};
    case engine::kFillHorizontal:
      return {{0}};
    case engine::kFillVertical:
      return {{90}};
    case engine::kFillForwardDiagonal:
      return {{45}};
    case engine::kFillBackwardDiagonal:
      return {{135}};
    case engine::kFillFineCross:
    case engine::kFillCross:
      return {{0, 90}};
    case engine::kFillDiagonalCross:
      return {{45, 135}};
    default:
      return {{0}, kSolidSpacing};
  }
}

// The polygon's fill in its fill pen, then the line pen again for the outline.
void Fill(std::string& out, const HpglWriterState& s, const Points& points) {
  const Hatching hatching = HatchingOf(s.fillStyle);
  const int pen = s.fillPen >= 0 ? s.fillPen : s.pen;
  if (hatching.angles.empty() || pen == 0 || points.size() < 3) return;
  if (pen != s.pen && pen > 0) AppendInts(out, "SP%d;", pen, 0);
  for (const double angle : hatching.angles) Hatch(out, points, angle, hatching.spacing);
  if (pen != s.pen && s.pen >= 0) AppendInts(out, "SP%d;", s.pen, 0);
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
std::string CommandOf(HpglWriterState& s, const ImageHeader* dst, uint16_t opWord,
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
    case engine::MakeOpWord(GraphicalOp::Polyline): {
      const bool closed = opWord == engine::MakeOpWord(GraphicalOp::Polygon);
      const Points points = ReadPoints(c);
      if (closed) Fill(out, s, points);
      // Pen 0 is white, no ink on paper: a plotter keeping its last pen would draw a page
      // background in it as a frame round the page.
      if (s.pen != 0) Polyline(out, points, closed);
      break;
    }
    case engine::MakeOpWord(GraphicalOp::FillColorIndex): {
      const int pen = c.I16Le();
      if (c.ok()) s.fillPen = pen;
      break;
    }
    case engine::MakeOpWord(GraphicalOp::FillStyle): {
      const int16_t style = c.I16Le();
      if (c.ok()) s.fillStyle = style;
      break;
    }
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
      else {
        // The pattern's length in % of the P1-P2 diagonal. Left out, it is 4 %, about
        // 10 mm: dots that far apart leave a dotted line a few specks (hp2xx draws four
        // on a graph's curve), where the engine draws dots a few pixels apart.
        AppendInts(out, "LT%d,", pattern, 0);
        out += pattern == 1 ? "0.25;" : "1;";
      }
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
  s->fillPen = -1;
  s->fillStyle = engine::kFillHollow;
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
