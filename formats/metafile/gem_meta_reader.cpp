// GEM metafile reader: the whole file becomes operators in open. Reads the 15-word
// header (14-word headers too), polylines, markers, text, fill areas and the generalized
// drawing primitives (bars, arcs, pies, circles, ellipses, rounded rectangles, justified
// text), the attribute records, and the drawing programs' extensions: Bezier paths, RGB
// colours, gradient fills, clipping polygons and fill shades. Cell arrays, colour
// representations and escapes are skipped. Fill patterns 9 to 24 come from DAD.RES
// items 110 to 125.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/gem_meta_format.h"
#include "formats/metafile/gem_meta_reader_state.h"
#include "raster/color_match.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace gem_reader {

constexpr uint16_t kPitch = 846;
constexpr int16_t kFirstPatternItem = 101;  // style index 9 is item 110
// Used for style indices above 23, where the item number no longer follows the index.
constexpr int16_t kOtherPatternItem = 125;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

// The operators this reader writes have to appear here, so a new Put call with another operator
// needs its entry too. TextAngle stands twice, once with the any-angle flavour and once without.
constexpr engine::DeclaredOp kDeclaredOps[] = {
    Op(GraphicalOp::MoveTo),
    Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),
    Op(GraphicalOp::Polyline),
    Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::Text),
    Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),
    Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineColor),
    Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillColor),
    Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::Arc),
    Op(GraphicalOp::Pie),
    Op(GraphicalOp::LineVisibility),
    {engine::kOpCharSizeVariant, 0},
    Op(GraphicalOp::TextAngle),
    Op(GraphicalOp::CharUpAngle),
    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::CharOrientation),
    Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::BeginPolygonSet, 2),
    Op(GraphicalOp::EndPolygonSet),
    Op(GraphicalOp::TextAlign, 0x3F0F),
    Op(GraphicalOp::FillPattern),
    Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::Marker),
    Op(GraphicalOp::MarkerSize),
    {0, 0},
};

// --- Items ---

Result PutWord(GemReader& s, GraphicalOp op, uint16_t value) {
  return WriteWordItem(s.h, op, value);
}

Result PutPoint(GemReader& s, GraphicalOp op, Point16 p) {
  return WritePointItem(s.h, op, p.x, p.y);
}

Result PutColor(GemReader& s, GraphicalOp op, Rgb c) {
  return WriteColorItem(s.h, op, c);
}

Result PutLineWidth(GemReader& s, int16_t width) {
  engine::Payload p;
  return WriteBuiltItem(s.h, GraphicalOp::LineWidth,
                        engine::BuildLineWidth(engine::kFormatI16, width, &p), p);
}

// Points beyond kMaxPoints are dropped without an error, so a longer outline is cut off there.
Result PutPolygon(GemReader& s, std::span<const Point16> points) {
  std::vector<engine::FormatPoint> fp;
  fp.reserve(std::min(points.size(), kMaxPoints));
  for (size_t i = 0; i < points.size() && i < kMaxPoints; ++i)
    fp.push_back({double(points[i].x), double(points[i].y)});
  engine::Payload p;
  return WriteBuiltItem(s.h, GraphicalOp::Polygon,
                        engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, fp, &p), p);
}

// The points run from start a through the two control points b and c to end d, and the start is
// part of the item even when the pen already stands there.
Result PutCurve(GemReader& s, Point16 a, Point16 b, Point16 c, Point16 d) {
  const std::array<engine::FormatPoint, 4> points = {{{double(a.x), double(a.y)},
                                                      {double(b.x), double(b.y)},
                                                      {double(c.x), double(c.y)},
                                                      {double(d.x), double(d.y)}}};
  engine::Payload p;
  return WriteBuiltItem(s.h, GraphicalOp::CubicCurve,
                        engine::BuildCubicCurve(engine::kFormatI16, points, &p), p);
}

Result PutEmpty(GemReader& s, GraphicalOp op) {
  engine::Payload p;
  return WriteBuiltItem(s.h, op, engine::BuildEmpty(op, &p), p);
}

Result PutCharSize(GemReader& s, int32_t width, int32_t height) {
  return PutPoint(s, GraphicalOp::CharSize, {ClampToShort(width), ClampToShort(height)});
}

// Takes one character from the low byte of each integer, so 0x0141 gives 0x41. The copy stops at
// count, at the end of the record or one byte short of the payload limit, whichever comes first; a
// count that is too large is harmless.
Result PutText(GemReader& s, const Record& rec, size_t first, size_t count) {
  std::string text;
  for (size_t i = 0;
       i < count && first + i < rec.ints.size() && text.size() < engine::kMaxPayloadBytes - 1;
       ++i) {
    text.push_back(static_cast<char>(rec.ints[first + i] & 0xFF));
  }
  engine::Payload p;
  return WriteBuiltItem(s.h, GraphicalOp::Text, engine::BuildText(text, &p), p);
}

// Does no range check: the index must already be 0 to 15, which is what ClampIndex gives.
Rgb PaletteColor(int16_t index) {
  return gem::kDefaultPalette[static_cast<size_t>(index)];
}

// Indices outside the palette fall back to the default pen.
int16_t ClampIndex(int16_t index) {
  return index >= 0 && index < 16 ? index : 1;
}

// Searches the palette attached to the header, so open has to install that palette before the
// first record is converted.
uint16_t NearestIndex(const GemReader& s, Rgb c) {
  return raster::FindNearestPaletteIndex(c, *s.h);
}

// Once an RGB colour record has set rgbMode, the exact colour is written; until then the colour
// goes out as the closest palette index.
Result EmitKindColor(GemReader& s, int kind) {
  const Rgb c = s.kinds[static_cast<size_t>(kind)].rgb;
  if (s.rgbMode) return PutColor(s, GraphicalOp::LineColor, c);
  return PutWord(s, GraphicalOp::PenColorIndex, NearestIndex(s, c));
}

// --- Preambles ---

Result StrokePreamble(GemReader& s, int kind) {
  // Lines, markers and text share one pen. ck names the kind whose colour the pen was last set for
  // and wk the kind whose width it has, so the items are written again just when the kind changes.
  // Code that alters the pen by another way must update these two, or the next primitive is drawn
  // with the wrong attributes.
  if (s.ck != kind) {
    s.ck = kind;
    if (Result r = EmitKindColor(s, kind)) return r;
  }
  if (s.wk != kind) {
    s.wk = kind;
    if (Result r = PutLineWidth(s, s.kinds[static_cast<size_t>(kind)].width)) return r;
  }
  return kOk;
}

// Prepares the outline of a filled area: in the line colour when the perimeter is visible,
// otherwise in the fill colour so that the edge blends into the area.
Result FillAreaPreamble(GemReader& s) {
  if (s.ck != kFillKind) {
    // Claiming the pen for fills, even when no colour is written in this branch, makes the next
    // line, marker or text write its own colour again.
    s.ck = kFillKind;
    if (s.perimeterVisible) {
      if (Result r = EmitKindColor(s, kLineKind)) return r;
    }
  }
  if (!s.perimeterVisible) {
    // Stands outside the ck test because the fill colour can change between two areas while ck
    // stays at kFillKind.
    if (Result r = PutColor(s, GraphicalOp::LineColor, s.kinds[kFillKind].rgb)) return r;
  }
  if (s.wk != kFillKind) {
    s.wk = kFillKind;
    if (Result r = PutLineWidth(s, 1)) return r;
  }
  return kOk;
}

// Differs from FillAreaPreamble in the hidden perimeter: bars, pies, circles and filled rounded
// rectangles then get an outline in the white index, not in the fill colour.
Result GdpFillPreamble(GemReader& s) {
  if (s.ck != kFillKind) {
    s.ck = kFillKind;
    if (s.perimeterVisible) {
      if (Result r = EmitKindColor(s, kLineKind)) return r;
    }
  }
  if (s.wk != kFillKind) {
    s.wk = kFillKind;
    if (Result r = PutLineWidth(s, 1)) return r;
  }
  if (!s.perimeterVisible) return PutWord(s, GraphicalOp::PenColorIndex, s.h->whiteIndex);
  return kOk;
}

// A marker item carries shape and colour but no position, so each one needs its own MoveTo just
// before it.
Result ConvertGemMarkers(GemReader& s, const Record& rec) {
  for (size_t i = 0; i < rec.VertexCount(); ++i) {
    if (Result r = PutPoint(s, GraphicalOp::MoveTo, rec.Vertex(i))) return r;
    engine::Payload p;
    const engine::MarkerRecord marker{s.markerShape, static_cast<uint16_t>(s.markerColorIndex)};
    if (Result r = WriteBuiltItem(s.h, GraphicalOp::Marker, engine::BuildMarker(marker, &p), p))
      return r;
  }
  return kOk;
}

// --- Generalized drawing primitives ---

uint16_t GemAngle(int16_t tenths) {
  return static_cast<uint16_t>((tenths / 10) * 65536 / 360);
}

// Handles arc (2), pie (3), circle (4), ellipse (5), elliptical arc (6) and elliptical pie (7).
// The two arcs are stroked with the line attributes, the others are filled and written as pies.
Result EmitEllipticPrimitive(GemReader& s, const Record& rec) {
  const uint16_t sub = rec.sub;
  // Radii: the x of the fourth vertex (arc, pie), of the third (circle), or the second
  // vertex (ellipses).
  const size_t needed = (sub == 2 || sub == 3) ? 4 : (sub == 4 ? 3 : 2);
  // A record with too few vertices draws nothing and is not an error; the test also covers the
  // fixed vertex numbers read below.
  if (rec.VertexCount() < needed) return kOk;
  const Point16 centre = rec.Vertex(0);
  Point16 radius = rec.Vertex(1);
  // Arcs, pies and circles store a single radius in x, which is used for both axes.
  if (sub == 2 || sub == 3) radius = {rec.Vertex(3).x, rec.Vertex(3).x};
  if (sub == 4) radius = {rec.Vertex(2).x, rec.Vertex(2).x};
  Result r = (sub == 2 || sub == 6) ? StrokePreamble(s, kLineKind) : GdpFillPreamble(s);
  if (r) return r;
  // The arc item has no centre of its own, so the centre has to be the current point when it is
  // written.
  if ((r = PutPoint(s, GraphicalOp::MoveTo, centre))) return r;
  // Circles and full ellipses carry no angles; start and end both stay 0 for the whole turn.
  const bool angled = sub != 4 && sub != 5;
  const uint16_t start = angled ? GemAngle(rec.Int(0)) : 0;
  const uint16_t end = angled ? GemAngle(rec.Int(1)) : 0;
  engine::Payload p;
  if (sub == 2 || sub == 6) {
    const engine::ArcRecord arc{0, 0x4000, start, end, {double(radius.x), double(radius.y)}};
    return WriteBuiltItem(s.h, GraphicalOp::Arc, engine::BuildArc(engine::kFormatI16, arc, &p), p);
  }
  const engine::PieRecord pie{0,
                              0x4000,
                              start,
                              end,
                              {double(radius.x), double(radius.y)},
                              {double(centre.x), double(centre.y)}};
  return WriteBuiltItem(s.h, GraphicalOp::Pie, engine::BuildPie(engine::kFormatI16, pie, &p), p);
}

// The two vertices are opposite corners in either order. The outline returns to its first point:
// corners (0,0) and (10,5) give (0,0), (0,5), (10,5), (10,0), (0,0).
Result EmitBar(GemReader& s, const Record& rec) {
  if (rec.VertexCount() < 2) return kOk;
  if (Result r = GdpFillPreamble(s)) return r;
  const Point16 a = rec.Vertex(0), b = rec.Vertex(1);
  const Point16 points[5] = {a, {a.x, b.y}, b, {b.x, a.y}, a};
  return PutPolygon(s, points);
}

Result EmitRoundedRectangle(GemReader& s, const Record& rec) {
  if (rec.VertexCount() < 2) return kOk;
  const bool filled = rec.sub == 9;
  Result r = filled ? GdpFillPreamble(s) : StrokePreamble(s, kLineKind);
  if (r) return r;
  // Widened to 32 bits because the difference of two 16-bit coordinates can reach 65535;
  // ClampToShort brings the results back into range.
  const int32_t x1 = rec.Vertex(0).x, y1 = rec.Vertex(0).y, x2 = rec.Vertex(1).x,
                y2 = rec.Vertex(1).y;
  // The signs point from the first corner to the second, so the same corner table works whichever
  // two opposite corners the record names.
  const int32_t sx = x2 - x1 < 0 ? -1 : 1, sy = y2 - y1 < 0 ? -1 : 1;
  // The corner radius is a quarter of the shorter side, and the control points lie a quarter of
  // that from the corner. A 400 by 200 box gives rr = 50 and k = 12.
  const int32_t rr = std::min(std::abs(x2 - x1), std::abs(y2 - y1)) / 4, k = rr / 4;
  auto P = [](int32_t x, int32_t y) { return Point16{ClampToShort(x), ClampToShort(y)}; };
  // Opened after the preamble, so that colour and width items stay outside the polygon set.
  if (filled && (r = PutWord(s, GraphicalOp::BeginPolygonSet, 0))) return r;
  // Starts on the x1 side one radius from the first corner, which is also where the last curve
  // ends, so the outline closes without a further line.
  if ((r = PutPoint(s, GraphicalOp::MoveTo, P(x1, y1 + rr * sy)))) return r;
  // Each row is one corner: the end of the straight side, then the four curve points. The curve
  // starts where the line stops, hence the repeated first entry.
  const Point16 corners[4][5] = {
      {P(x1, y2 - rr * sy), P(x1, y2 - rr * sy), P(x1, y2 - k * sy), P(x1 + k * sx, y2),
       P(x1 + rr * sx, y2)},
      {P(x2 - rr * sx, y2), P(x2 - rr * sx, y2), P(x2 - k * sx, y2), P(x2, y2 - k * sy),
       P(x2, y2 - rr * sy)},
      {P(x2, y1 + rr * sy), P(x2, y1 + rr * sy), P(x2, y1 + k * sy), P(x2 - k * sx, y1),
       P(x2 - rr * sx, y1)},
      {P(x1 + rr * sx, y1), P(x1 + rr * sx, y1), P(x1 + k * sx, y1), P(x1, y1 + k * sy),
       P(x1, y1 + rr * sy)},
  };
  for (const auto& c : corners) {
    if ((r = PutPoint(s, GraphicalOp::LineTo, c[0]))) return r;
    if ((r = PutCurve(s, c[1], c[2], c[3], c[4]))) return r;
  }
  if (!filled) return kOk;
  // Pairs with the BeginPolygonSet above; a new successful exit for the filled case must write it
  // as well.
  return PutEmpty(s, GraphicalOp::EndPolygonSet);
}

// The first two integers are not characters, so the text starts at integer 2. The x of the second
// vertex is the length to fill.
Result EmitJustifiedText(GemReader& s, const Record& rec) {
  if (rec.VertexCount() != 2 || rec.ints.size() < 2) return kOk;
  if (Result r = StrokePreamble(s, kTextKind)) return r;
  const size_t n = rec.ints.size() - 2;
  if (Result r = PutPoint(s, GraphicalOp::MoveTo, rec.Vertex(0))) return r;
  const uint16_t length = static_cast<uint16_t>(rec.Vertex(1).x);
  // Justification is done by character width alone: length 1000 over 20 characters gives 50 each,
  // the remainder being lost. Without characters the height stands in, which avoids dividing by
  // zero.
  const int32_t width = n > 0 ? static_cast<int32_t>(length / n) : s.charHeight;
  if (Result r = PutCharSize(s, width, s.charHeight)) return r;
  return PutText(s, rec, 2, n);
}

Result ConvertGemGdp(GemReader& s, const Record& rec) {
  switch (rec.sub) {
    case 1:
      return EmitBar(s, rec);
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      return EmitEllipticPrimitive(s, rec);
    case 8:
    case 9:
      return EmitRoundedRectangle(s, rec);
    case 10:
      return EmitJustifiedText(s, rec);
    // Draws nothing: no vertices switch Bezier mode off, one vertex switches it on, and other
    // counts leave it as it was.
    case 13:
      if (rec.VertexCount() == 0) s.bezier = false;
      if (rec.VertexCount() == 1) s.bezier = true;
      return kOk;
    default:
      return kOk;
  }
}

// --- Attributes ---

Result PutFillStyle(GemReader& s, uint16_t value) {
  s.fillStyleValue = value;
  return PutWord(s, GraphicalOp::FillStyle, value);
}

// A shade is a solid fill in a lightened colour. It starts from fillColorIndex and not from the
// stored fill colour, so shading again does not lighten further. Palette red at density 480
// becomes {255, 132, 132}.
Result PutShadedFill(GemReader& s) {
  if (Result r = PutFillStyle(s, engine::kFillSolid)) return r;
  const Rgb shaded = gem::ShadeColor(PaletteColor(s.fillColorIndex), s.density);
  // FillAreaPreamble reads this colour for a hidden perimeter, so it has to be the shaded one.
  s.kinds[kFillKind].rgb = shaded;
  // kNoKind is kept, because it asks the next preamble to write its colour whatever the kind.
  if (s.ck != kNoKind) s.ck = kFillKind;
  return PutColor(s, GraphicalOp::FillColor, shaded);
}

// Shades of pattern styles 1 to 8, in per mille.
constexpr int32_t kShadeDensities[8] = {120, 240, 360, 480, 590, 730, 870, 1000};

// Several indices share a style: 3 and 9 both give 5, and those not listed, such as 6, give 8.
uint16_t HatchStyle(int16_t index) {
  switch (index) {
    case 1:
    case 2:
      return 3;
    case 3:
    case 9:
      return 5;
    case 4:
    case 10:
      return 6;
    case 5:
    case 11:
      return 7;
    case 7:
    case 8:
      return 4;
    default:
      return 8;
  }
}

// Copies a bitmap pattern from the resource file into a fill pattern item. A missing file or item
// is an error that ends the open, not a fall back to a plain fill.
Result PutPattern(GemReader& s, int16_t index) {
  const int16_t item = index >= 9 && index <= 23 ? static_cast<int16_t>(index + kFirstPatternItem)
                                                 : kOtherPatternItem;
  if (!s.h->resourceFile) return kErrResourceNotInFile;
  void* block = nullptr;
  if (core::LoadResourceArray(s.h->resourceFile, item, 0, &block) != kOk || !block)
    return kErrResourceNotInFile;
  const int64_t size = core::GetIndexedItemSize(s.h->resourceFile, item);
  const auto* bytes = static_cast<const uint8_t*>(block);
  // The block begins with a little-endian word count, with the top bit masked off; a block under
  // two bytes counts as empty.
  const size_t words = size >= 2 ? (bytes[0] | bytes[1] << 8) & 0x7FFF : 0;
  Result r = kErrResourceNotInFile;
  // The count comes from the resource and is held against the item's real size, so the copy cannot
  // run past the block.
  if (words > 0 && int64_t(words) * 2 <= size) {
    // The payload is width and height as 16-bit values followed by the block, its count word
    // included. Index 15 is the one 16 by 16 pattern; the others are 8 by 8.
    const uint16_t side = index == 15 ? 16 : 8;
    engine::Payload p = {static_cast<uint8_t>(side), 0, static_cast<uint8_t>(side), 0};
    p.insert(p.end(), bytes, bytes + words * 2);
    r = WriteOpItem(s.h, GraphicalOp::FillPattern, p.data(), p.size());
  }
  (void)core::FreeResourceArray(block);
  // The result is carried down to here so that the loaded block is freed whether or not the item
  // could be written.
  return r;
}

// Interior and style index come in separate records in either order. Each is stored, and whichever
// arrives second picks up the other.
Result SetFillInterior(GemReader& s, int16_t interior) {
  s.interior = interior;
  // Cleared first and set again just for shades, since SetColorIndex reads it to decide between a
  // shaded colour and a plain palette index.
  s.shade = false;
  switch (interior) {
    case kHollow:
    case 4:
      return PutFillStyle(s, engine::kFillHollow);
    case kHatch:
      return PutFillStyle(s, HatchStyle(s.styleIndex));
    case kPattern:
      // Styles above 8 are bitmaps and 1 to 8 are densities, style 3 being 360. Below 1 the
      // density in force is kept and still applied.
      if (s.styleIndex > 8) return PutPattern(s, s.styleIndex);
      if (s.styleIndex >= 1) s.density = kShadeDensities[size_t(s.styleIndex - 1)];
      s.shade = true;
      return PutShadedFill(s);
    default:
      return PutFillStyle(s, engine::kFillSolid);
  }
}

Result SetFillStyleIndex(GemReader& s, int16_t index) {
  // Stored even when the interior is neither hatch nor pattern, because a later interior record
  // reads it.
  s.styleIndex = index;
  s.shade = false;
  if (s.interior == kHatch) return PutFillStyle(s, HatchStyle(index));
  if (s.interior != kPattern) return kOk;
  if (index > 8) return PutPattern(s, index);
  // Unlike SetFillInterior, an index below 1 writes nothing and leaves shading off.
  if (index < 1) return kOk;
  s.density = kShadeDensities[size_t(index - 1)];
  s.shade = true;
  return PutShadedFill(s);
}

// Serves the line (17), marker (20), text (22) and fill (25) colour records. An index outside the
// palette, say 20, becomes 1.
Result SetColorIndex(GemReader& s, const Record& rec) {
  if (rec.ints.empty()) return kOk;
  const int16_t index = ClampIndex(rec.ints[0]);
  // Remembered because ck is overwritten below. If it was kNoKind, that is restored at the end, so
  // the next preamble still writes its colour.
  const bool wasNone = s.ck == kNoKind;
  const int kind = rec.opcode == 17   ? kLineKind
                   : rec.opcode == 20 ? kMarkerKind
                   : rec.opcode == 22 ? kTextKind
                                      : kFillKind;
  s.ck = kind;
  s.kinds[static_cast<size_t>(kind)].rgb = PaletteColor(index);
  Result r = kOk;
  if (kind == kMarkerKind) s.markerColorIndex = index;
  if (kind == kFillKind) {
    s.fillColorIndex = index;
    // In a shaded pattern the new colour must be lightened again at the current density; a bare
    // index would fill at full strength.
    r = s.shade ? PutShadedFill(s)
                : PutWord(s, GraphicalOp::FillColorIndex, static_cast<uint16_t>(index));
  } else {
    r = PutWord(s, GraphicalOp::PenColorIndex, static_cast<uint16_t>(index));
  }
  if (wasNone) s.ck = kNoKind;
  return r;
}

uint8_t PerMilleToByte(int16_t v) {
  // Out-of-range values are held to the ends: -5 gives 0, 1200 gives 255, and 500 gives 127 after
  // truncation.
  return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 1000) * 255 / 1000);
}

Result SetRgbColor(GemReader& s, const Record& rec) {
  // Set before the length check, so even a record with too few components switches later preambles
  // to exact colours.
  s.rgbMode = true;
  if (rec.ints.size() <= 2) return kOk;
  const Rgb c{PerMilleToByte(rec.ints[0]), PerMilleToByte(rec.ints[1]),
              PerMilleToByte(rec.ints[2])};
  const bool wasNone = s.ck == kNoKind;
  Result r = kOk;
  switch (rec.sub) {
    case 1:
      s.ck = kFillKind;
      r = PutColor(s, GraphicalOp::FillColor, c);
      break;
    case 2:
      s.ck = kLineKind;
      // The line colour is also taken over for text, until a text colour index record replaces it.
      s.kinds[kTextKind].rgb = c;
      r = PutColor(s, GraphicalOp::LineColor, c);
      break;
    case 3:
      s.ck = kMarkerKind;
      r = PutColor(s, GraphicalOp::LineColor, c);
      break;
    // Leaves before the store below, which goes by ck; an unknown sub-function would otherwise
    // overwrite the colour of the kind used last.
    default:
      return kOk;
  }
  s.kinds[static_cast<size_t>(s.ck)].rgb = c;
  if (wasNone) s.ck = kNoKind;
  return r;
}

// Turns effect bits into another face of the same family. Effects 5, bold and italic, give face 17
// for Dutch and 9 for the other numbered faces.
Result SetTextEffects(GemReader& s, const Record& rec) {
  // Faces for the effect bits (bold 1, light 2, italic 4): Dutch faces (14 and up) first.
  static constexpr int16_t kFaces[8][2] = {{14, 2}, {16, 8}, {14, 5}, {16, 12},
                                           {15, 7}, {17, 9}, {15, 6}, {17, 13}};
  const int effects = rec.Int(0) & 7;
  // Stays 1, the system face, when no face of 1 or above is selected and no effect is asked for.
  int16_t face = 1;
  if (s.face >= 14)
    face = kFaces[effects][0];
  else if (s.face >= 1)
    face = kFaces[effects][1];
  else if (effects != 0)
    face = kFaces[effects][1];
  // The result becomes the current face. The table goes by family, so effects 0 after face 17 lead
  // back to 14 and effects do not add up.
  s.face = face;
  return PutWord(s, GraphicalOp::SelectFont, static_cast<uint16_t>(face));
}

// Vertical values 3 and 4 share the bottom alignment, while 0 and unknown values mean the
// baseline. A record without exactly two integers changes nothing.
Result SetTextAlignment(GemReader& s, const Record& rec) {
  if (rec.ints.size() != 2) return kOk;
  const int16_t hv = rec.ints[0], vv = rec.ints[1];
  engine::TextAlignRecord align;
  align.horizontal = hv == 1   ? engine::kAlignCentre
                     : hv == 2 ? engine::kAlignRight
                               : engine::kAlignLeft;
  switch (vv) {
    case 1:
      align.vertical = engine::kAlignCellCentre;
      break;
    case 2:
      align.vertical = engine::kAlignCapTop;
      break;
    case 3:
    case 4:
      align.vertical = engine::kAlignBottom;
      break;
    case 5:
      align.vertical = engine::kAlignCellTop;
      break;
    default:
      align.vertical = engine::kAlignBaseline;
  }
  engine::Payload p;
  return WriteBuiltItem(s.h, GraphicalOp::TextAlign, engine::BuildTextAlign(align, &p), p);
}

Result SetPointHeight(GemReader& s, const Record& rec) {
  if (rec.ints.empty() || s.w[9] == 0) return kOk;  // no page height: nothing to scale by
  // Points become page units through 72 points and 254 tenths of a millimetre to the inch. With
  // w[9] = 254 and a vertical extent of 1000, 72 points give 1000 units. The product needs 64
  // bits, as it can pass the 32-bit range before the division.
  const int64_t height =
      int64_t{rec.ints[0]} * (int64_t{s.w[11]} - s.w[13]) * 254 / (72 * int64_t{s.w[9]});
  s.charHeight = ClampToShort(height);
  // The width is five eighths of the height, 200 for a height of 320. The height is kept because
  // justified text reuses it with a width of its own.
  return PutCharSize(s, s.charHeight * 20 / 32, s.charHeight);
}

Rgb PerMilleColor(const Record& rec, size_t first) {
  return {PerMilleToByte(rec.Int(first)), PerMilleToByte(rec.Int(first + 1)),
          PerMilleToByte(rec.Int(first + 2))};
}

// Two vertices with nine integers define a gradient and switch it on; a single zero integer
// switches it off. Records of another shape leave the gradient as it is.
void SetGradientGeometry(GemReader& s, const Record& rec) {
  if (rec.VertexCount() == 2 && rec.ints.size() == 9) {
    Gradient& g = s.gradient;
    g.cx = rec.Vertex(0).x;
    g.cy = rec.Vertex(0).y;
    g.dx = rec.Vertex(1).x;
    g.dy = rec.Vertex(1).y;
    g.steps = rec.ints[0];
    for (size_t i = 1; i <= 8; ++i) g.g[i] = rec.ints[i];
    g.on = true;
    return;
  }
  if (rec.ints.size() == 1 && rec.ints[0] == 0) s.gradient.on = false;
}

void SetGradientColors(GemReader& s, const Record& rec) {
  Gradient& g = s.gradient;
  if (rec.VertexCount() != 0 || rec.ints.size() != 13) {
    // A record with one integer replaces the flags and keeps the colours read earlier.
    if (rec.ints.size() == 1) g.flags = static_cast<uint16_t>(rec.ints[0]);
    return;
  }
  g.flags = static_cast<uint16_t>(rec.ints[0]);
  // The colour pairs are packed without gaps: the line pair starts at integer 7 when the fill pair
  // is present and at integer 1 when it is not.
  size_t at = 1;
  if (g.flags & 4) {
    g.fillStart = PerMilleColor(rec, at);
    g.fillEnd = PerMilleColor(rec, at + 3);
    at += 6;
  }
  if (g.flags & 8) {
    g.lineStart = PerMilleColor(rec, at);
    g.lineEnd = PerMilleColor(rec, at + 3);
  }
}

// --- The record loop ---

constexpr int16_t kLineTypes[7] = {0, 0, 1, 3, 5, 2, 6};

// Drawing records write their preamble before the geometry. Unknown opcodes and most records with
// too few values are passed over with success, whereas an error returned here ends the whole open.
Result DispatchRecord(GemReader& s, const Record& rec) {
  switch (rec.opcode) {
    case 6:
      if (Result r = StrokePreamble(s, kLineKind)) return r;
      return ConvertGemPolyline(s, rec);
    case 7:
      if (Result r = StrokePreamble(s, kMarkerKind)) return r;
      return ConvertGemMarkers(s, rec);
    case 8:
      if (rec.VertexCount() < 1) return kOk;
      if (Result r = StrokePreamble(s, kTextKind)) return r;
      if (Result r = PutPoint(s, GraphicalOp::MoveTo, rec.Vertex(0))) return r;
      return PutText(s, rec, 0, rec.ints.size());
    case 9:
      if (Result r = FillAreaPreamble(s)) return r;
      return ConvertGemFillArea(s, rec);
    case 11:
      return ConvertGemGdp(s, rec);
    case 12:
      if (rec.VertexCount() < 1) return kOk;
      s.charHeight = rec.Vertex(0).y;
      return PutCharSize(s, s.charHeight * 20 / 32, s.charHeight);
    case 13:
      if (rec.ints.empty()) return kOk;
      // Keeps the tenths, unlike GemAngle: 455 gives 8283. The product of a 16-bit value and 65536
      // still fits in 32 bits.
      return PutWord(s, GraphicalOp::TextAngle,
                     static_cast<uint16_t>(int32_t{rec.ints[0]} * 65536 / 3600));
    case 15:
      if (rec.ints.empty()) return kOk;
      // Types 1 to 6 go through the table, so 4 becomes 5 and 5 becomes 2; other values give style
      // 0.
      return PutWord(s, GraphicalOp::LineStyle,
                     static_cast<uint16_t>(
                         rec.ints[0] >= 1 && rec.ints[0] <= 6 ? kLineTypes[rec.ints[0]] : 0));
    case 16:
      if (rec.VertexCount() < 1) return kOk;
      s.kinds[kLineKind].width = rec.Vertex(0).x;
      // The line width is written right here, so wk must say so, or the next line would write it a
      // second time.
      s.wk = kLineKind;
      return PutLineWidth(s, s.kinds[kLineKind].width);
    case 17:
    case 20:
    case 22:
    case 25:
      return SetColorIndex(s, rec);
    case 18:
      if (rec.ints.size() == 1)
        s.markerShape = rec.ints[0] >= 2 && rec.ints[0] <= 6 ? rec.ints[0] : 1;
      return kOk;
    case 19:
      if (rec.VertexCount() != 1) return kOk;
      return PutWord(s, GraphicalOp::MarkerSize, static_cast<uint16_t>(rec.Vertex(0).y));
    case 21:
      if (rec.ints.empty()) return kOk;
      s.face = rec.ints[0];
      return PutWord(s, GraphicalOp::SelectFont, static_cast<uint16_t>(s.face));
    case 23:
      if (rec.ints.empty()) return kOk;
      return SetFillInterior(s, rec.ints[0]);
    case 24:
      if (rec.ints.empty()) return kOk;
      return SetFillStyleIndex(s, rec.ints[0]);
    case 39:
      return SetTextAlignment(s, rec);
    case 104:
      if (rec.ints.empty()) return kOk;
      s.perimeterVisible = rec.ints[0] != 0;
      // The pen colour for fills depends on this flag, so the colour is marked unknown and the
      // next preamble writes it again.
      s.ck = kNoKind;
      return PutWord(s, GraphicalOp::LineVisibility,
                     s.perimeterVisible ? engine::kLinesVisible : engine::kLinesInvisible);
    case 106:
      return SetTextEffects(s, rec);
    case 107:
      return SetPointHeight(s, rec);
    case 108:
      if (rec.ints.size() == 2) {
        s.arrowStart = rec.ints[0];
        s.arrowEnd = rec.ints[1];
      }
      return kOk;
    case 133:
      if (rec.ints.empty()) return kOk;
      // Outside a pattern interior the density is just stored. Choosing a pattern style from 1 to
      // 8 later replaces it with that style's own density.
      s.density = std::clamp<int32_t>(rec.ints[0], 0, 1000);
      if (s.interior == kPattern) return PutShadedFill(s);
      return kOk;
    case 138:
      return SetRgbColor(s, rec);
    case 139:
      // A polygon switches clipping on and replaces the one before; a record without vertices
      // switches clipping off.
      if (rec.VertexCount() > 0) {
        s.clipPolygon = ReadGemPolygon(s, rec);
        s.clip = true;
      } else {
        s.clip = false;
        s.clipPolygon.clear();
      }
      return kOk;
    case 140:
      SetGradientGeometry(s, rec);
      return kOk;
    case 141:
      SetGradientColors(s, rec);
      return kOk;
    default:
      return kOk;  // workstation, cell arrays, colour representations, escapes, others
  }
}

// The next record whole; false at the end of the data or a record cut short. The end
// word stands alone: nothing after it is read.
bool ReadRecord(core::Stream* stream, Record* rec) {
  uint8_t head[8];
  if (ReadExact(stream, head, 2) != kOk) return false;
  rec->opcode = static_cast<uint16_t>(head[0] | head[1] << 8);
  // Leaves the vertices and integers of the previous record in place, so the caller has to test
  // the opcode before using them.
  if (rec->opcode == gem::kEndOfFile) return true;
  if (ReadExact(stream, head + 2, 6) != kOk) return false;
  const size_t n = static_cast<size_t>(head[2] | head[3] << 8);
  const size_t m = static_cast<size_t>(head[4] | head[5] << 8);
  rec->sub = static_cast<uint16_t>(head[6] | head[7] << 8);
  // Four bytes per vertex and two per integer: 2 vertices and 3 integers make 14 bytes. With
  // 16-bit counts the body stays below 400 KB.
  std::vector<uint8_t> body(4 * n + 2 * m);
  if (ReadExact(stream, body.data(), body.size()) != kOk) return false;
  // The same Record is filled again and again, so both vectors are set to the new counts, which
  // also drops leftovers from a longer record.
  rec->vertexWords.resize(2 * n);
  rec->ints.resize(m);
  for (size_t i = 0; i < 2 * n; ++i)
    rec->vertexWords[i] = static_cast<int16_t>(body[2 * i] | body[2 * i + 1] << 8);
  for (size_t i = 0; i < m; ++i) {
    const size_t at = 4 * n + 2 * i;
    rec->ints[i] = static_cast<int16_t>(body[at] | body[at + 1] << 8);
  }
  return true;
}

// start: where the file begins in the stream.
Result ParseGemMetafile(GemReader& s, core::StreamOffset start) {
  if (Result r = PutWord(s, GraphicalOp::BackgroundColorIndex, 0)) return r;
  core::Stream* stream = s.h->stream;
  Record rec;
  while (true) {
    if (Aborted(s.h)) return kErrUserAbort;
    // The end of the last whole record. If the next one is cut short, both this offset and the
    // point reached are reported, relative to start.
    const core::StreamOffset wholeEnd = stream->position;
    // A file without its end word, or with a partial last record, still opens successfully with
    // what came before.
    if (!ReadRecord(stream, &rec)) {
      // What was decoded stays; the file has been read to its end.
      VectorDataEndedEarly(s.h, static_cast<size_t>(wholeEnd - start),
                           static_cast<size_t>(std::max(stream->position, wholeEnd) - start));
      return kOk;
    }
    if (rec.opcode == gem::kEndOfFile) return kOk;
    if (Result r = DispatchRecord(s, rec)) return r;
  }
}

// The header words hold two page rectangles, and each axis takes the larger extent by itself. With
// x from 0 to 1000 in words 10 and 12 and from 100 to 900 in words 4 and 6, origin 0 and width
// 1000 result; on a tie words 4 to 7 win.
void SetPage(ImageHeader* h, const std::array<int16_t, kHeaderWords>& w) {
  const int32_t dx1 = int32_t{w[12]} - w[10], dx2 = int32_t{w[6]} - w[4];
  h->originX = dx1 > dx2 ? w[10] : w[4];
  h->width = dx1 > dx2 ? dx1 : dx2;
  const int32_t dy1 = int32_t{w[11]} - w[13], dy2 = int32_t{w[7]} - w[5];
  h->originY = dy1 > dy2 ? w[13] : w[5];
  h->height = dy1 > dy2 ? dy1 : dy2;
}

// Called from close and when the dictionary or the records fail in open, so a further block
// attached to the header in open has to be released here too.
void FreeReaderBlocks(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  (void)core::MemFreeAndClear(&h->palette);
  (void)core::MemFreeAndClear(&h->declaredOps);
}

// The order matters: palette, white index, default attributes and face dictionary must be in place
// before the records are parsed, because the conversion writes its items and looks up colours as
// it goes.
Result OpenGemReader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  if (!h || !h->stream) return kErrInternal;
  h->done = 0;
  std::memcpy(h->tag, "GEM", 4);
  if (Result r = InstallDeclaredOps(h, kDeclaredOps)) return r;
  const core::StreamOffset start = h->stream->position;
  uint8_t head[2 * kHeaderWords];
  // A file too short for the header is reported as a wrong format, the same as a wrong first word.
  if (ReadExact(h->stream, head, sizeof head) != kOk) return kErrSourceFlavor;
  GemReader s;
  s.h = h;
  for (size_t i = 0; i < kHeaderWords; ++i)
    s.w[i] = static_cast<int16_t>(head[2 * i] | head[2 * i + 1] << 8);
  if (static_cast<uint16_t>(s.w[0]) != 0xFFFF) return kErrSourceFlavor;
  const uint16_t headerWords = static_cast<uint16_t>(s.w[1]);
  // The read above took 15 words, so with a 14-word header the last of them is the opcode of the
  // first record; stepping back two bytes lets the loop read it.
  if (headerWords == 14) {
    if (SeekToPosition(h->stream, h->stream->position - 2) != kOk) return kErrSourceFlavor;
  } else if (headerWords > kHeaderWords) {
    std::vector<uint8_t> extra(2 * size_t{headerWords - kHeaderWords});
    if (ReadExact(h->stream, extra.data(), extra.size()) != kOk) return kErrSourceFlavor;
  }
  // Packed red, green, blue triples, 48 bytes in all. The block is handed to the header, and
  // FreeReaderBlocks releases it from there.
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(3 * gem::kDefaultPalette.size()));
  if (!palette) return kErrOutOfMemory;
  for (size_t i = 0; i < gem::kDefaultPalette.size(); ++i) {
    palette[3 * i] = gem::kDefaultPalette[i].red;
    palette[3 * i + 1] = gem::kDefaultPalette[i].green;
    palette[3 * i + 2] = gem::kDefaultPalette[i].blue;
  }
  SetIndexedPalette(h, palette, 4, engine::kPalettePresent | 0x20);
  // Match entries 1 and 0 of the default palette; GdpFillPreamble uses the white index for hidden
  // outlines.
  h->blackIndex = 1;
  h->whiteIndex = 0;
  // Lines, markers, text and fills start out black with width 1, which applies until an attribute
  // record says otherwise.
  for (KindAttributes& k : s.kinds) k = {PaletteColor(1), 1};
  // A zero option keeps the step count the state starts with.
  if (const int32_t steps = core::GetTagInt(h->tags, kGemGradientStepsOption); steps != 0) {
    s.defaultGradientSteps = steps;
  }
  if (gem::CreateFaceDictionary(h, false) != kOk) {
    FreeReaderBlocks(h);
    return kErrInsufficientMemory;
  }
  h->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYDown;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  if (Result r = ParseGemMetafile(s, start)) {
    FreeReaderBlocks(h);
    return r;
  }
  SetPage(h, s.w);
  h->done = 1;
  return kOk;
}

// Open has already written all the operators, so there is nothing left to decode.
Result FinishGemReader(ImageHeader* h) {
  h->done = 1;
  return kOk;
}

Result CloseGemReader(ImageHeader* h) {
  FreeReaderBlocks(h);
  return kOk;
}

}  // namespace gem_reader

engine::FilterDriver gemMetafileReaderDriver = {
    gem_reader::OpenGemReader, gem_reader::FinishGemReader, gem_reader::CloseGemReader, ""};

}  // namespace krpls::formats
