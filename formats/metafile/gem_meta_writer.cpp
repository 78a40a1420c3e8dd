// GEM metafile writer: one of the flavours the GEM drawing programs read ("GEMFLAV":
// Draw and PerFORM, Artline 1.0 with its 1008 tints, Ventura with RGB escapes, Artline
// 2.0, Presentation Team 2.0, Draw Plus 3.0 with RGB records). Writes polylines,
// fill areas, Bezier paths and polygon sets where the flavour has them, arcs, pies,
// ellipses, justified text and the attributes; the engine turns what the flavour's
// declared list lacks into these. Raster pictures are not written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/gem_meta_format.h"
#include "raster/color_match.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace {

using engine::DeclaredOp;
using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using vector::ClampToShort;
using vector::Point16;

constexpr size_t kHeaderBytes = 48;
constexpr uint16_t kMaxPolylineVertices = 100;  // a polyline record closes past this
constexpr size_t kMaxScannedOps = 63;
// Vertices one polygon set gathers; the item a reader makes of it holds no more.
constexpr size_t kMaxSetVertices = (engine::kMaxPayloadBytes - 10) / 4;
constexpr uint16_t kVenturaEscape = 18500;
constexpr uint16_t kBezierSub = 13;

// One entry of a flavour's declared list; every list closes with {0, 0}, the zero op word being
// the end mark that ScanSourceOps also looks for.
constexpr DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

// The plain flavour declares neither curves nor polygon sets, and takes colours by index only.
constexpr DeclaredOp kT0[] = {
    Op(GraphicalOp::MoveTo),
    Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon, 127),
    Op(GraphicalOp::Polyline, 127),
    Op(GraphicalOp::Text),
    Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),
    Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::Arc, 1),
    Op(GraphicalOp::Nop),
    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, 3),
    Op(GraphicalOp::Pie, 1),
    Op(GraphicalOp::LineVisibility),
    {0, 0},
};
// Adds curves and polygon sets to the plain list; colours still come by index.
constexpr DeclaredOp kT1[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon, 127),   Op(GraphicalOp::Polyline, 127),
    Op(GraphicalOp::Text),           Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),       Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineStyle),      Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::Arc, 1),         Op(GraphicalOp::Nop),
    Op(GraphicalOp::CubicCurve),     Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),  Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex), Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, 3),   Op(GraphicalOp::LineVisibility),
    Op(GraphicalOp::Pie, 1),         {0, 0},
};
// Takes colours as RGB and not by index. EndPolygonSet must stay the last entry: StartGemWriter
// may blank it, which ends the list there and would drop anything placed after it.
constexpr DeclaredOp kT2[] = {
    Op(GraphicalOp::MoveTo),        Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon, 127),  Op(GraphicalOp::Polyline, 127),
    Op(GraphicalOp::Text),          Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),      Op(GraphicalOp::LineColor),
    Op(GraphicalOp::LineStyle),     Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::Arc, 1),        Op(GraphicalOp::Nop),
    Op(GraphicalOp::CubicCurve),    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColor),     Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, 3),  Op(GraphicalOp::LineVisibility),
    Op(GraphicalOp::Pie, 1),        Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet), {0, 0},
};
// Declares both index and RGB colours, which RgbRecords can write for this row because its flavour
// number is 2.
constexpr DeclaredOp kT3[] = {
    Op(GraphicalOp::MoveTo),
    Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon, 255),
    Op(GraphicalOp::Polyline, 255),
    Op(GraphicalOp::Text),
    Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),
    Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineColor),
    Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::Arc, 1),
    Op(GraphicalOp::Nop),
    Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),
    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillColor),
    Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, 3),
    Op(GraphicalOp::Pie, 1),
    Op(GraphicalOp::LineVisibility),
    {0, 0},
};
// Index colours only: RgbRecords refuses this row's flavour number, so the RGB ops must not be
// declared here.
constexpr DeclaredOp kT4[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon, 1023),  Op(GraphicalOp::Polyline, 1023),
    Op(GraphicalOp::Text),           Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),       Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineWidth),      Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::Arc, 1),         Op(GraphicalOp::Nop),
    Op(GraphicalOp::CubicCurve),     Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),  Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex), Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, 3),   Op(GraphicalOp::Pie, 1),
    Op(GraphicalOp::LineVisibility), {0, 0},
};
// The same ops as kT3, with a higher number on the two polygon entries.
constexpr DeclaredOp kT5[] = {
    Op(GraphicalOp::MoveTo),
    Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon, 1400),
    Op(GraphicalOp::Polyline, 1400),
    Op(GraphicalOp::Text),
    Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),
    Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineColor),
    Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::Arc, 1),
    Op(GraphicalOp::Nop),
    Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),
    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillColor),
    Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, 3),
    Op(GraphicalOp::Pie, 1),
    Op(GraphicalOp::LineVisibility),
    {0, 0},
};

// `flavour` steers the record forms and is not unique: Artline 1.0 and Ventura share 1 and are
// told apart by GemWriter::ventura. `depth` sets the palette size as a power of two, `version`
// goes into the file header and `letter` picks the page size.
struct FlavourRow {
  const char* name;  // "GEMFLAV", compared exactly
  int flavour;
  std::span<const DeclaredOp> ops;
  uint8_t depth;
  uint16_t version;
  bool letter;
};

constexpr FlavourRow kDraw{"Draw", 0, kT0, 4, 310, false};
constexpr FlavourRow kFlavours[] = {
    {"Artline 1.0", 1, kT1, 10, 310, false}, {"Ventura", 1, kT2, 3, 101, false},
    {"Artline 2.0", 2, kT3, 4, 400, true},   {"Pres. Team 2.0", 3, kT4, 4, 400, true},
    {"Draw Plus 3.0", 4, kT5, 4, 400, true},
};

// The state from open to close, hung on dst->filterState. The header borrows pointers to `palette`
// and to the data of `declared`, so neither may move or be freed while dst still refers to them.
struct GemWriter {
  // The first error met; WriteGemRecords returns it again instead of writing after a failure.
  Result failure = kOk;
  int flavour = 0;
  bool ventura = false;
  bool lacksFillIndex = false;  // the source declares no op 32
  bool lacksFillColor = false;  // the source declares no op 36
  int16_t windowHeight = 0;     // header word 11
  int16_t pageHeight = 0;       // header word 9
  // A copy of the flavour's list, since StartGemWriter may blank an entry in it.
  std::vector<DeclaredOp> declared;
  uint8_t* palette = nullptr;
};

GemWriter* WriterOf(ImageHeader* dst) {
  return static_cast<GemWriter*>(dst->filterState);
}

// What one process call keeps while it writes a page's records.
class Pass {
 public:
  Pass(GemWriter& w, ImageHeader* dst) : w_(w), dst_(dst) {}

  [[nodiscard]] Result Item(uint16_t opWord, engine::PayloadView payload);
  void Defaults();
  void Finish();
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  // Appends the low 16 bits, low byte first, so negative values and values up to 0xFFFF share one
  // path.
  void Word(int32_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
  }
  // Every record starts with these four words: opcode, vertex count, integer count, sub-opcode.
  // Code that patches counts later relies on the vertex count being at byte 2 and the integer
  // count at byte 4.
  void Head(uint16_t opcode, size_t vertices, size_t ints, uint16_t sub) {
    Word(opcode);
    Word(static_cast<int32_t>(vertices));
    Word(static_cast<int32_t>(ints));
    Word(sub);
  }
  void Record(uint16_t opcode, std::initializer_list<int32_t> ints, uint16_t sub = 0) {
    Head(opcode, 0, ints.size(), sub);
    for (int32_t v : ints) Word(v);
  }
  void Vertex(Point16 p) {
    Word(p.x);
    Word(p.y);
  }
  // Overwrites a word already in the buffer, which is why a page is kept in memory until it is
  // finished.
  void Patch(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Flags are bytes but are counted as integers, so an odd number gets a zero byte: 5 flags take 3
  // words.
  void Flags(std::span<const uint8_t> flags) {
    out_.insert(out_.end(), flags.begin(), flags.end());
    if (flags.size() % 2) out_.push_back(0);
  }

  void ClosePolyline();
  void SetVertex(Point16 p, uint8_t flag);
  void EndSet();
  // Folds a tint onto its base colour, 63 tints to a base: 16 to 78 give 0, 100 gives 84 / 63 = 1,
  // and 1023 gives 15.
  [[nodiscard]] uint16_t ColourIndex(uint16_t i) const {
    return w_.flavour == 1 && i > 15 ? static_cast<uint16_t>((i - 16) / 63) : i;
  }
  void TintRecords(uint16_t i);
  void FillIndex(uint16_t i);
  [[nodiscard]] Result RgbRecords(GraphicalOp op, Rgb c);
  void Polygon(const engine::PolyRecord& poly, bool asPolyline);
  void ArcRecords(GraphicalOp op, engine::PayloadView payload, uint16_t opWord);

  GemWriter& w_;
  ImageHeader* dst_;
  std::vector<uint8_t> out_;
  // Byte offset in out_ of the open polyline's head; it means something only while polylineCount_
  // is not 0.
  size_t polylineHead_ = 0;
  // Vertices in the open polyline, its start included; 0 means none is open.
  uint16_t polylineCount_ = 0;
  Point16 current_{};
  bool perimeter_ = true;
  bool hollow_ = false;
  // The source's style number, not the GEM line type. Anything but 0 makes outlines separate
  // records.
  int16_t lastLineStyle_ = 0;
  int16_t charWidth_ = 0, charHeight_ = 0;
  bool fillSeen_ = false;  // a fill colour of its own came: pen changes leave it
  bool inSet_ = false;
  size_t setHead_ = 0;
  // One flag per vertex already in out_. They are held back because a record's flags follow all of
  // its vertices.
  std::vector<uint8_t> setFlags_;
};

// Writes a full starting state, so that drawing does not hang on whatever attributes a reader
// happens to begin with.
void Pass::Defaults() {
  Record(32, {w_.ventura ? 1 : 2});
  Record(15, {1});
  Head(16, 1, 0, 0);
  Vertex({1, 0});
  Record(17, {1}, 5);
  Record(108, {0, 0}, 5);
  Record(13, {0});
  Record(21, {2});
  Record(22, {1});
  Record(39, {0, 0});
  Record(106, {0});
  Record(107, {14});
  Record(23, {1});
  Record(24, {8});
  Record(25, {1});
  Record(104, {w_.ventura ? 0 : 1});
  // The Bezier call with one vertex switches curves on; Finish sends it with none to switch them
  // off.
  if (w_.flavour != 0) {
    Head(11, 1, 0, kBezierSub);
    Vertex({0, 0});
  }
}

// The order matters: an open polyline needs its count, and a set the source never ended needs its
// flags, before any other record may follow them.
void Pass::Finish() {
  ClosePolyline();
  if (inSet_) EndSet();
  if (w_.flavour != 0) Head(11, 0, 0, kBezierSub);
  Word(gem::kEndOfFile);
}

void Pass::ClosePolyline() {
  // The head was written with a count of 2, so only longer polylines need a patch. A move and
  // three lines make 4 vertices.
  if (polylineCount_ > 2) {
    Patch(polylineHead_, 6);
    Patch(polylineHead_ + 2, polylineCount_);
  }
  polylineCount_ = 0;
}

void Pass::SetVertex(Point16 p, uint8_t flag) {
  // Vertex and flag are dropped together, so both lists keep the same length.
  if (setFlags_.size() >= kMaxSetVertices) return;  // the set is cut there
  Vertex(p);
  setFlags_.push_back(flag);
}

void Pass::EndSet() {
  inSet_ = false;
  if (setFlags_.empty()) {
    out_.resize(setHead_);  // the next record takes the empty set's place
    return;
  }
  // Marks the first and last vertex of the whole set. On ordinary vertices with flag 8 this gives
  // 40 and 12, the values Polygon writes directly.
  setFlags_.front() |= 0x20;
  setFlags_.back() |= 4;
  const size_t count = setFlags_.size();
  Flags(setFlags_);
  // BeginPolygonSet left both counts at 0, as they are known only now; 5 vertices give 5 and 3.
  Patch(setHead_ + 2, static_cast<uint16_t>(count));
  Patch(setHead_ + 4, static_cast<uint16_t>((count + 1) / 2));
  setFlags_.clear();
}

// The shade of a tint against its base colour, in per mille.
void Pass::TintRecords(uint16_t i) {
  if (w_.flavour != 1 || i < 16 || i > 1023) return;
  const uint16_t base = static_cast<uint16_t>((i - 16) / 63);
  const Rgb pb = raster::PaletteEntry(w_.palette, base), pi = raster::PaletteEntry(w_.palette, i);
  // The first channel in which the base is below 255 decides: base 0 and tint 51 give 1000 - 200 =
  // 800. Channels at 255 cannot get lighter and would divide by zero, so a white base keeps 1000.
  int32_t d = 1000;
  const uint8_t bases[3] = {pb.red, pb.green, pb.blue}, tints[3] = {pi.red, pi.green, pi.blue};
  for (int k = 0; k < 3; ++k) {
    if (bases[k] == 255) continue;
    d = 1000 - 1000 * (int32_t{tints[k]} - bases[k]) / (255 - bases[k]);
    break;
  }
  Record(23, {2}, kBezierSub);
  Record(24, {2}, kBezierSub);
  Record(133, {d}, kBezierSub);
}

void Pass::FillIndex(uint16_t i) {
  // The base index goes first and the shade records refine it; outside the tint range TintRecords
  // adds nothing.
  Record(25, {ColourIndex(i)});
  TintRecords(i);
}

int32_t PerMille(uint8_t c) {
  // 255 maps to 1000 exactly; other values are truncated, 128 to 501.
  return int32_t{c} * 1000 / 255;
}

Result Pass::RgbRecords(GraphicalOp op, Rgb c) {
  const int32_t r = PerMille(c.red), g = PerMille(c.green), b = PerMille(c.blue);
  if (w_.flavour == 2 || w_.flavour == 4) {
    if (op == GraphicalOp::LineColor) {
      Record(138, {r, g, b}, 2);
      // A source that declares no fill colour op expects the pen to colour fills too, until a fill
      // colour of its own arrives.
      if (w_.lacksFillColor && !fillSeen_) Record(138, {r, g, b}, 1);
    } else {
      Record(138, {r, g, b}, 1);
    }
    return kOk;
  }
  // The error ends the page: Item passes it on and WriteGemRecords stops.
  if (!w_.ventura) return kErrInvalidOp;
  // Greys use just the two ends of the palette: 128 and up give index 0, white, and below that 1,
  // black. Other colours take the nearest palette entry.
  const uint16_t k = c.red == c.green && c.green == c.blue
                         ? static_cast<uint16_t>(1 - (c.red >> 7))
                         : raster::FindNearestPaletteIndex(c, *dst_);
  // Brightness from the usual red, green and blue weights, rounded to the nearest per mille; white
  // gives 1000.
  const int32_t y = static_cast<int32_t>(std::floor(0.30 * r + 0.59 * g + 0.11 * b + 0.5));
  // Writes the ordinary index record first and then the escape with the exact colour for the same
  // opcode, so a reader that skips the escape still has a near colour.
  auto escape = [&](int32_t opcode) {
    Record(static_cast<uint16_t>(opcode), {k}, opcode == 17 ? 5 : 0);
    Record(5, {opcode, r, g, b, y}, kVenturaEscape);
  };
  if (op == GraphicalOp::LineColor) {
    // The pen colours both lines (17) and text (22), hence two escapes.
    escape(17);
    escape(22);
    if (w_.lacksFillColor && !fillSeen_) escape(25);
  } else {
    escape(25);
  }
  return kOk;
}

void Pass::Polygon(const engine::PolyRecord& poly, bool asPolyline) {
  const size_t n = std::min(poly.points.size(), kMaxSetVertices);
  if (n == 0) return;
  auto point = [&](size_t i) {
    return Point16{ClampToShort(static_cast<int64_t>(poly.points[i].x)),
                   ClampToShort(static_cast<int64_t>(poly.points[i].y))};
  };
  // Within a set no new record may start, so the points simply join the set's vertices.
  if (inSet_) {
    for (size_t i = 0; i < n; ++i) SetVertex(point(i), 8);
    return;
  }
  if (asPolyline) {
    Head(6, n, 0, 0);
    for (size_t i = 0; i < n; ++i) Vertex(point(i));
    return;
  }
  // A styled perimeter cannot be a fill area's: the outline follows as a polyline.
  const bool outline = lastLineStyle_ != 0 && perimeter_;
  // The fill's own perimeter is switched off first, or the outline would be drawn twice; the last
  // record of this method switches it on again.
  if (outline) Record(104, {0});
  const bool bezierFill = w_.flavour == 1 && w_.ventura;
  // The flags count as integers, two to a word, so the head has to announce (n + 1) / 2 of them.
  Head(9, n, bezierFill ? (n + 1) / 2 : 0, bezierFill ? kBezierSub : 0);
  for (size_t i = 0; i < n; ++i) Vertex(point(i));
  if (bezierFill) {
    std::vector<uint8_t> flags(n, 8);
    flags[0] = 40;
    if (n > 1) flags[n - 1] = 12;
    Flags(flags);
  }
  if (!outline) return;
  Head(6, n, 0, 0);
  for (size_t i = 0; i < n; ++i) Vertex(point(i));
  Record(104, {1});
}

// Tenths of degrees of an angle in 1/65536 turn, whole degrees rounded half up.
int32_t Tenths(uint16_t angle) {
  // A quarter turn, 16384, gives 900. The top of the range rounds up to a full turn: 65535 gives
  // 3600, not 0.
  return static_cast<int32_t>((uint32_t{angle} * 360 + 32768) / 65536) * 10;
}

void Pass::ArcRecords(GraphicalOp op, engine::PayloadView payload, uint16_t opWord) {
  engine::PieRecord pie;
  // An arc is centred on the current point; a pie brings its own centre.
  Point16 centre = current_;
  if (op == GraphicalOp::Arc) {
    engine::ArcRecord arc;
    if (engine::ReadArc(opWord, payload, &arc) != kOk) return;
    // The arc is recast as a pie record so that one path handles both; its centre stays empty
    // because `centre` is already set.
    pie = {arc.rotation, arc.second, arc.startAngle, arc.endAngle, arc.radius, {}};
  } else {
    if (engine::ReadPie(opWord, payload, &pie) != kOk) return;
    centre = {ClampToShort(static_cast<int64_t>(pie.centre.x)),
              ClampToShort(static_cast<int64_t>(pie.centre.y))};
  }
  const Point16 radius{ClampToShort(static_cast<int64_t>(pie.radius.x)),
                       ClampToShort(static_cast<int64_t>(pie.radius.y))};
  int32_t start = Tenths(pie.startAngle), end = Tenths(pie.endAngle);
  // Compared after rounding, so angles that fall on the same whole degree also count as a full
  // ellipse, drawn from 0 to 3600.
  const bool complete = start == end;
  if (complete) start = end = 0;
  // A partial arc ending at 0 has to end at 3600 instead, so that the end lies after the start:
  // 270 degrees to 0 becomes 2700 to 3600.
  const int32_t drawnEnd = end == 0 && !complete ? 3600 : end;
  auto arcRecord = [&](uint16_t sub, int32_t last) {
    Head(11, 2, 2, sub);
    Vertex(centre);
    Vertex(radius);
    Word(start);
    Word(last);
  };
  if (op == GraphicalOp::Arc) {
    arcRecord(6, complete ? 3600 : drawnEnd);
    return;
  }
  if (lastLineStyle_ != 0 && perimeter_) Record(104, {0});
  // A filled full ellipse has its own record without angles. Otherwise sub-opcode 7 fills a pie
  // and 6 draws only the arc, which is what a hollow one needs.
  if (complete && !hollow_) {
    Head(11, 2, 0, 5);
    Vertex(centre);
    Vertex(radius);
  } else {
    arcRecord(hollow_ ? 6 : 7, complete ? 3600 : drawnEnd);
  }
  // The arc record lacks the two straight sides, so a hollow pie gets them as a polyline from rim
  // to centre to rim. The angles are the unrounded ones, in radians, and y is subtracted because
  // it grows downward.
  if (hollow_ && !complete) {
    const double a1 = pie.startAngle * 6.2831853 / 65536, a2 = pie.endAngle * 6.2831853 / 65536;
    auto rim = [&](double a) {
      return Point16{ClampToShort(static_cast<int64_t>(centre.x + radius.x * std::cos(a))),
                     ClampToShort(static_cast<int64_t>(centre.y - radius.y * std::sin(a)))};
    };
    Head(6, 3, 0, 0);
    Vertex(rim(a1));
    Vertex(centre);
    Vertex(rim(a2));
  }
  if (lastLineStyle_ != 0) {
    arcRecord(6, end);
    if (perimeter_) Record(104, {1});
  }
}

// The ops dropped while a set is open. Set vertices go straight into the output, so an attribute
// or text record written here would land in the middle of the set's record.
bool IgnoredInSet(GraphicalOp op) {
  switch (op) {
    case GraphicalOp::Pie:
    case GraphicalOp::Arc:
    case GraphicalOp::CharSize:
    case GraphicalOp::Text:
    case GraphicalOp::SelectFont:
    case GraphicalOp::PenColorIndex:
    case GraphicalOp::LineWidth:
    case GraphicalOp::TextAngle:
    case GraphicalOp::LineStyle:
    case GraphicalOp::LineColor:
    case GraphicalOp::FillStyle:
    case GraphicalOp::FillColorIndex:
    case GraphicalOp::FillColor:
    case GraphicalOp::LineVisibility:
      return true;
    default:
      return false;
  }
}

Point16 ToPoint(const engine::FormatPoint& p) {
  // Fractions are cut toward zero before clamping, so coordinates out of range stick to the 16-bit
  // limits instead of wrapping.
  return {ClampToShort(static_cast<int64_t>(p.x)), ClampToShort(static_cast<int64_t>(p.y))};
}

int16_t FillInterior(int16_t style, int16_t* index) {
  // Each row is an interior and its index, by source style: 0 is solid, 1 hollow, 2 a pattern and
  // 3 to 8 hatches. Item replaces the pattern's index with one made from the density; unknown
  // styles become hatch 12.
  static constexpr int16_t kHatches[9][2] = {{1, 8}, {0, 0}, {2, 0}, {3, 1}, {3, 7},
                                             {3, 3}, {3, 4}, {3, 5}, {3, 6}};
  if (style >= 0 && style <= 8) {
    *index = kHatches[style][1];
    return kHatches[style][0];
  }
  *index = 12;
  return 3;
}

Result Pass::Item(uint16_t opWord, engine::PayloadView payload) {
  // Items in other coordinate formats are passed over, and so are payloads that fail to read;
  // neither stops the page.
  if (engine::OpFormat(opWord) != engine::kFormatI16) return kOk;
  const auto op = static_cast<GraphicalOp>(engine::OpNumber(opWord));
  if (inSet_ && IgnoredInSet(op)) return kOk;
  if (op == GraphicalOp::LineTo) {
    engine::FormatPoint fp;
    if (engine::ReadPointOp(opWord, payload, &fp) != kOk) return kOk;
    const Point16 p = ToPoint(fp);
    if (inSet_) {
      SetVertex(p, 8);
    } else {
      // The test comes before the vertex is added, so a record holds up to 101 vertices. The next
      // one starts again at current_, which keeps the line unbroken.
      if (polylineCount_ > kMaxPolylineVertices) ClosePolyline();
      if (polylineCount_ == 0) {
        polylineHead_ = out_.size();
        // The count of 2, start and end, is already right for a single line; ClosePolyline
        // corrects longer ones.
        Head(6, 2, 0, 0);
        Vertex(current_);
        polylineCount_ = 1;
      }
      Vertex(p);
      ++polylineCount_;
    }
    current_ = p;
    return kOk;
  }
  if (op == GraphicalOp::MoveTo) {
    engine::FormatPoint fp;
    if (engine::ReadPointOp(opWord, payload, &fp) != kOk) return kOk;
    const Point16 p = ToPoint(fp);
    if (inSet_) {
      SetVertex(p, 8);
    } else if (p != current_) {
      // A move to the place where the pen already is keeps the polyline open, so that joined lines
      // stay one record.
      ClosePolyline();
    }
    current_ = p;
    return kOk;
  }
  // The vertices of a record must be contiguous, so any other op ends the open polyline before it
  // writes anything.
  ClosePolyline();
  uint16_t word = 0;
  switch (op) {
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly) != kOk) return kOk;
      // Ventura gets hollow polygons as polylines, without a fill record.
      Polygon(poly, op == GraphicalOp::Polyline || (w_.ventura && hollow_));
      return kOk;
    }
    case GraphicalOp::Pie:
    case GraphicalOp::Arc:
      ArcRecords(op, payload, opWord);
      return kOk;
    case GraphicalOp::CharSize: {
      engine::FormatPoint size;
      if (engine::ReadPointOp(opWord, payload, &size) != kOk) return kOk;
      charWidth_ = ClampToShort(static_cast<int64_t>(size.x));
      charHeight_ = ClampToShort(static_cast<int64_t>(size.y));
      Head(12, 1, 0, 0);
      Vertex({0, charHeight_});
      if (w_.flavour != 0 && w_.windowHeight != 0) {
        // Converts the height to points: page over window gives tenths of a millimetre, and 72 /
        // 254 turns those into points. Height 1000 on a page of 2540 with a window of 20010 gives
        // 35.
        Record(107, {static_cast<int32_t>(int64_t{charHeight_} * w_.pageHeight * 72 /
                                          (int64_t{w_.windowHeight} * 254))});
      }
      return kOk;
    }
    case GraphicalOp::Text: {
      std::string_view text;
      if (engine::ReadText(payload, &text) != kOk) return kOk;
      // The integer count includes the two spacing words, so the text is cut where n + 2 would no
      // longer fit 16 bits.
      const size_t n = std::min<size_t>(text.size(), 0xFFFF - 2);
      Head(11, 2, n + 2, 10);
      Vertex(current_);
      // The second vertex gives the width the text is to fill, character width times length, and
      // the height. The two words of 1 let both word and letter spacing stretch to reach it.
      Vertex({ClampToShort(int64_t{charWidth_} * static_cast<int64_t>(n)), charHeight_});
      Word(1);
      Word(1);
      for (size_t i = 0; i < n; ++i) Word(static_cast<uint8_t>(text[i]));
      return kOk;
    }
    case GraphicalOp::SelectFont:
      if (engine::ReadWord(payload, &word) == kOk) Record(21, {static_cast<int16_t>(word)});
      return kOk;
    case GraphicalOp::PenColorIndex: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      const uint16_t i = ColourIndex(word);
      // The pen sets line and text colour alike, and also the fill if the source has no fill index
      // op and has not set a fill so far.
      Record(17, {i}, 5);
      Record(22, {i});
      if (w_.lacksFillIndex && !fillSeen_) FillIndex(word);
      return kOk;
    }
    case GraphicalOp::LineWidth: {
      double width = 0;
      if (engine::ReadLineWidth(opWord, payload, &width) != kOk) return kOk;
      Head(16, 1, 0, 0);
      // GEM line widths are odd, so the low bit is forced on: 4 becomes 5 and 0 becomes 1.
      Vertex({static_cast<int16_t>(ClampToShort(static_cast<int64_t>(width)) | 1), 0});
      return kOk;
    }
    case GraphicalOp::CubicCurve: {
      std::array<engine::FormatPoint, 4> points;
      if (engine::ReadCubicCurve(opWord, payload, &points) != kOk) return kOk;
      if (inSet_) {
        // Bit 1 on the first vertex starts the segment, as the reader expects, and the two middle
        // vertices are its control points. Outside a set the record stands alone, so its ends also
        // carry the 0x20 and 4 marks: 41 and 12.
        const uint8_t flags[4] = {9, 16, 16, 8};
        for (int i = 0; i < 4; ++i) SetVertex(ToPoint(points[size_t(i)]), flags[i]);
      } else {
        Head(6, 4, 2, kBezierSub);
        for (const engine::FormatPoint& p : points) Vertex(ToPoint(p));
        const uint8_t flags[4] = {41, 0, 0, 12};
        Flags(flags);
      }
      // The pen ends at the curve's last point, so that a following line starts there.
      current_ = ToPoint(points[3]);
      return kOk;
    }
    case GraphicalOp::TextAngle:
      if (engine::ReadWord(payload, &word) == kOk) Record(13, {Tenths(word)});
      return kOk;
    case GraphicalOp::LineStyle: {
      static constexpr int16_t kTypes[7] = {1, 2, 5, 3, 3, 4, 6};
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      const auto style = static_cast<int16_t>(word);
      // Source styles 3 and 4 share line type 3; styles outside 1 to 6 are written as type 1.
      Record(15, {style >= 1 && style <= 6 ? kTypes[style] : 1});
      lastLineStyle_ = style;
      return kOk;
    }
    case GraphicalOp::LineColor:
    case GraphicalOp::FillColor: {
      Rgb c;
      if (engine::ReadColor(payload, &c) != kOk) return kOk;
      // Set before the records go out; from here on pen changes no longer touch the fill.
      if (op == GraphicalOp::FillColor) fillSeen_ = true;
      return RgbRecords(op, c);
    }
    case GraphicalOp::FillStyle: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      hollow_ = static_cast<int16_t>(word) == engine::kFillHollow;
      int16_t index = 0;
      const int16_t interior = FillInterior(static_cast<int16_t>(word), &index);
      // Patterns take their index from the density in the payload's second word: 50 percent gives
      // 4 and 100 gives 8. Without that word the density counts as 0.
      if (interior == 2) {
        const int32_t percent =
            payload.size() >= 4 ? static_cast<int16_t>(payload[2] | payload[3] << 8) : 0;
        index = static_cast<int16_t>(percent * 8 / 100);
      }
      if (w_.flavour != 2) {
        Record(23, {interior});
        Record(24, {index});
      }
      return kOk;
    }
    case GraphicalOp::FillColorIndex:
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      fillSeen_ = true;
      FillIndex(word);
      return kOk;
    case GraphicalOp::BeginPolygonSet:
      // Flavour 0 ignores the op, and the set's members then go out as records of their own. A
      // second begin inside an open set is ignored too, so the first head keeps collecting.
      if (w_.flavour != 0 && !inSet_) {
        setHead_ = out_.size();
        Head(9, 0, 0, kBezierSub);
        setFlags_.clear();
        inSet_ = true;
      }
      return kOk;
    case GraphicalOp::EndPolygonSet:
      if (inSet_) EndSet();
      return kOk;
    case GraphicalOp::LineVisibility:
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      // A word of 0 means visible, the reverse of the GEM record's value.
      perimeter_ = word == 0;
      Record(104, {perimeter_ ? 1 : 0});
      return kOk;
    default:
      return kOk;
  }
}

// --- Open ---

void ScanSourceOps(const ImageHeader* src, bool* fillIndex, bool* fillColor, bool* curves) {
  *fillIndex = *fillColor = *curves = false;
  // A source without a list counts as declaring none of these ops. The scan stops at the zero op
  // word or after kMaxScannedOps entries, should a list lack its end.
  if (!src->declaredOps) return;
  for (size_t i = 0; i < kMaxScannedOps && src->declaredOps[i].opWord != 0; ++i) {
    const uint16_t op = engine::OpNumber(src->declaredOps[i].opWord);
    if (op == 32) *fillIndex = true;
    if (op == 36) *fillColor = true;
    if (op == 19 || op == 53) *curves = true;
  }
}

const FlavourRow& ChooseFlavour(const char* value) {
  // No option and an unknown name both give the plain Draw flavour; the comparison is
  // case-sensitive.
  if (!value) return kDraw;
  for (const FlavourRow& row : kFlavours) {
    if (std::strcmp(value, row.name) == 0) return row;
  }
  return kDraw;
}

Result MakePalette(GemWriter& w, ImageHeader* dst, uint8_t depth) {
  const size_t entries = size_t{1} << depth;
  w.palette = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
  if (!w.palette) return kErrOutOfMemory;
  for (size_t i = 0; i < entries; ++i) {
    Rgb c = gem::kDefaultPalette[i % 16];
    // Reached only at depth 10, whose 1024 entries are 16 base colours and 16 times 63 tints. The
    // layout is the one ColourIndex undoes, and the shade falls from 972 at tint 0 to 42 at tint
    // 62.
    if (i >= 16) {
      const size_t base = (i - 16) / 63, tint = (i - 16) % 63;
      c = gem::ShadeColor(gem::kDefaultPalette[base], static_cast<int32_t>(972 - 15 * tint));
    }
    w.palette[3 * i] = c.red;
    w.palette[3 * i + 1] = c.green;
    w.palette[3 * i + 2] = c.blue;
  }
  dst->palette = w.palette;
  dst->bitsPerPixel = depth;
  dst->paletteBits = 8;
  dst->paletteFlags |= 0xE8;
  dst->blackIndex = 1;
  dst->whiteIndex = 0;
  dst->firstIndex = 0;
  dst->lastIndex = static_cast<uint16_t>(entries - 1);
  return kOk;
}

void SizePicture(ImageHeader* src, ImageHeader* dst, bool letter) {
  if (core::GetTagDouble(dst->tags, kGemWidthOption) != 0 ||
      core::GetTagDouble(dst->tags, kGemHeightOption) != 0) {
    dst->width = static_cast<int32_t>(int64_t{dst->pitchX} * dst->width / 127);
    dst->height = static_cast<int32_t>(int64_t{dst->pitchY} * dst->height / 127);
    dst->pitchX = dst->pitchY = 127;
  } else {
    const bool floats = (src->flags & engine::kHeaderFloatGeometry) != 0;
    const double sw = floats ? src->floatExtent.x : src->width,
                 sh = floats ? src->floatExtent.y : src->height;
    // The page box in file units. WriteFileHeader uses a window 10 units larger each way and the
    // same limits of 17 / 20 and 3 / 4 to choose between upright and landscape.
    int32_t bw = letter ? 17000 : 15000, bh = letter ? 22000 : 20000;
    // The test for height 0 must come before the divisions. Sources with float geometry keep the
    // upright box.
    const bool upright = floats || src->height == 0 ||
                         (letter ? int64_t{src->width} * 20 / src->height <= 17
                                 : int64_t{src->width} * 4 / src->height <= 3);
    if (!upright) std::swap(bw, bh);
    // A source without a size gets the whole page box. Otherwise the tighter side decides and the
    // proportions stay: 4000 x 2000 turns the box to 20000 x 15000 and becomes 20000 x 10000.
    if (sw <= 0 || sh <= 0) {
      dst->width = bw;
      dst->height = bh;
    } else if (double(bw) / bh <= sw / sh) {
      dst->width = bw;
      dst->height = static_cast<int32_t>(bw * sh / sw);
    } else {
      dst->height = bh;
      dst->width = static_cast<int32_t>(bh * sw / sh);
    }
  }
  // Both sizes go into signed 16-bit header words, and WriteFileHeader divides by the height, so 0
  // must not get through.
  dst->width = std::clamp<int32_t>(dst->width, 1, 0x7FFF);
  dst->height = std::clamp<int32_t>(dst->height, 1, 0x7FFF);
}

Result WriteFileHeader(GemWriter& w, ImageHeader* dst, const FlavourRow& row) {
  const bool landscape =
      row.letter ? dst->width * 20 / dst->height > 17 : dst->width * 4 / dst->height > 3;
  int32_t pageWidth = row.letter ? 2159 : 1905, pageHeight = row.letter ? 2794 : 2540;
  int32_t windowY = row.letter ? 22010 : 20010, windowX = row.letter ? 17010 : 15010;
  if (landscape) {
    std::swap(pageWidth, pageHeight);
    std::swap(windowY, windowX);
  }
  // Point sizes keep the page's scale of units to tenths of a millimetre.
  w.windowHeight = static_cast<int16_t>(windowY);
  w.pageHeight = static_cast<int16_t>(pageHeight);
  // The window and the page are the drawing's own, at that scale: readers take the
  // window for the picture's extent, so a full page window would change its proportion.
  pageWidth = static_cast<int32_t>(int64_t{pageWidth} * dst->width / windowX);
  pageHeight = static_cast<int32_t>(int64_t{pageHeight} * dst->height / windowY);
  windowX = dst->width;
  windowY = dst->height;
  // Word 1 is the header's length in words, 24 for its 48 bytes. Words 10 to 13 are the window's
  // lower left and upper right corners; y grows downward, so the lower one has the height.
  const int32_t words[15] = {0xFFFF, 24,         row.version, 2,         0,
                             0,      dst->width, dst->height, pageWidth, pageHeight,
                             0,      windowY,    windowX,     0,         0};
  // Only 15 words are filled in; the remaining 18 bytes stay zero.
  uint8_t bytes[kHeaderBytes] = {};
  for (size_t i = 0; i < 15; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(words[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(words[i]) >> 8);
  }
  return WriteAll(dst->stream, bytes, sizeof bytes) == kOk ? kOk : kErrWrite;
}

Result StartGemWriter(ImageHeader* src, ImageHeader* dst, GemWriter& w) {
  bool curves = false;
  ScanSourceOps(src, &w.lacksFillIndex, &w.lacksFillColor, &curves);
  // The scan reports what the source has, and the fields keep the opposite.
  w.lacksFillIndex = !w.lacksFillIndex;
  w.lacksFillColor = !w.lacksFillColor;
  const FlavourRow& row = ChooseFlavour(core::GetTag(dst->tags, kGemFlavourOption));
  w.flavour = row.flavour;
  w.ventura = std::strcmp(row.name, "Ventura") == 0;
  w.declared.assign(row.ops.begin(), row.ops.end());
  if (w.ventura && !curves) {
    // Without curves in the source Ventura gets the plain flavour, polygon sets undeclared.
    for (DeclaredOp& entry : w.declared) {
      if (engine::IsOp(entry.opWord, GraphicalOp::EndPolygonSet)) entry = {0, 0};
    }
    // `ventura` stays set, so colours still go out as RGB escapes while the Bezier records are
    // left out.
    w.flavour = 0;
  }
  // Points into the vector, which must not grow or be reassigned from here on.
  dst->declaredOps = w.declared.data();
  if (Result r = MakePalette(w, dst, row.depth)) return r;
  if (gem::CreateFaceDictionary(dst, true) != kOk) {
    // The header lets go of the palette before the block is freed, so it is not left pointing at
    // released memory.
    dst->palette = nullptr;
    FreeBlock(w.palette);
    return kErrInsufficientMemory;
  }
  dst->flags = engine::kHeaderVector | 0x10 | engine::kHeaderYDown;
  std::memcpy(dst->tag, "GEM", 4);
  // The size has to be final before the header is written, since the header records it and the
  // origin is scaled to it.
  SizePicture(src, dst, row.letter);
  if (Result r = WriteFileHeader(w, dst, row)) return r;
  engine::ScaleOriginToSize(src, dst);
  return kOk;
}

Result OpenGemWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrOpenDestination;
  dst->filterState = nullptr;
  auto* w = NewFilterState<GemWriter>();
  if (!w) return kErrOutOfMemory;
  // Attached before the start, so that CloseGemWriter can find and free the state even if starting
  // fails.
  dst->filterState = w;
  w->failure = StartGemWriter(src, dst, *w);
  return w->failure;
}

Result WriteGemRecords(ImageHeader* dst) {
  GemWriter* w = WriterOf(dst);
  if (!w) return kErrInternal;
  if (w->failure) return w->failure;
  // The page is gathered in memory and written in one piece after Finish; an abort or error on the
  // way leaves no record bytes in the stream.
  Pass pass(*w, dst);
  pass.Defaults();
  Result r = kOk;
  while (r == kOk) {
    if (Aborted(dst)) {
      r = kErrUserAbort;
      break;
    }
    void* item = core::OpFileReadItem(dst->opFile);
    // A null item may be the end or a read error; the check after the loop tells them apart.
    if (!item) break;
    const engine::PayloadView payload(static_cast<const uint8_t*>(item),
                                      core::OpFileItemLength(item));
    // The payload only views the item's memory, so the item may be freed only once Item has
    // returned.
    r = pass.Item(core::OpFileItemOperator(item), payload);
    (void)core::OpFileFreeItem(item);
    if (r == kOk && core::OpFileGetError(dst->opFile)) r = kErrWrite;
  }
  if (r == kOk && core::OpFileGetError(dst->opFile)) r = kErrWrite;
  if (r == kOk) {
    pass.Finish();
    if (WriteAll(dst->stream, pass.bytes().data(), pass.bytes().size()) != kOk ||
        dst->stream->error)
      r = kErrWrite;
  }
  // Kept in the state, so that a further call reports the same error.
  if (r != kOk) w->failure = r;
  return r;
}

Result CloseGemWriter(ImageHeader* dst) {
  GemWriter* w = WriterOf(dst);
  engine::FreeFontDictionary(dst);
  if (!w) return kOk;
  // The borrowed pointers leave the header before their owners go. `palette` is a raw block that
  // the state's destructor would not release, so it is freed by hand first.
  DetachFromState(dst, w->palette, w->declared.data());
  FreeBlock(w->palette);
  FreeFilterState(w);
  dst->filterState = nullptr;
  return kOk;
}

}  // namespace

engine::FilterDriver gemMetafileWriterDriver = {OpenGemWriter, WriteGemRecords, CloseGemWriter, ""};

}  // namespace krpls::formats
