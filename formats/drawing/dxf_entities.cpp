// The DXF reader's entity conversion: one gathered entity into operators of three reals
// per point. Geometry (lines, points, circles and arcs, traces, solids, 3-D faces, block
// definitions and placements), then text and polylines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/byte_cursor.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/drawing/dxf_reader_state.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "vector/fixed16.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::formats::dxf {
namespace {

using engine::GraphicalOp;
using engine::kFormatF32;
using engine::kFormatF32x3;
using engine::Payload;

// Operator words sent with their payloads. The words starting 0xB0 are sent with payloads built as
// kFormatF32x3, and those starting 0x30 with kFormatF32, so a word and the format passed to its
// builder have to change together.
constexpr uint16_t kMoveTo = 0xB001;
constexpr uint16_t kLineTo = 0xB002;
constexpr uint16_t kPolygon = 0xB003;
constexpr uint16_t kPolyline = 0xB004;
constexpr uint16_t kArc = 0x3007;
constexpr uint16_t kCharSize = 0x3008;
constexpr uint16_t kLineWidth = 0x3011;
// An arc whose start and end angles are equal is drawn as a whole circle. ConvertPoint relies on
// this for its circle mark, and ConvertCircle and EmitDxfBulgeArc have to keep short arcs from
// falling into it.
constexpr uint16_t kFullTurn = 0;
constexpr uint16_t kHalfTurn = 0x8000;
constexpr uint16_t kArcSecondWord = 0x4000;
// Above and below the baseline, a text reaches this many times its height.
constexpr double kTextBoxRise = 1.2;
// Depth below the baseline, as a share of the height, that WidenBoxByText allows for
// baseline-aligned text.
constexpr double kDescentShare = 0.3;
constexpr double kDiagonal = 0.7071;
constexpr double kTextHeightFactor = 1.4285714;  // 1 / 0.7: cell height of a cap height
// Distances from the baseline in units of the text height. For a height of 10 the overline runs at
// 12.06 and the underline at -2.06.
constexpr double kOverlineShare = 1.206;
constexpr double kUnderlineShare = 0.206;
// Counted in translated characters, so a code such as %%065 uses up one of them and not five.
constexpr size_t kMaxTextChars = 295;
// What one payload holds: 26 + 12 n bytes for a polygon, 44 + 12 n for a wide polyline,
// 6 + 12 n for a mesh.
constexpr size_t kMaxPolyPoints = (engine::kMaxPayloadBytes - 26) / 12;
constexpr size_t kMaxWidePoints = (engine::kMaxPayloadBytes - 44) / 12;
constexpr size_t kMaxMeshPoints = (engine::kMaxPayloadBytes - 6) / 12;
// Bounds what a file can make AddVertex store: 1048576 vertices for one polyline. Further ones are
// dropped without an error.
constexpr size_t kMaxPolylineVertices = size_t{1} << 20;
// Placements are replayed by the vector engine up to nine levels deep; what they would
// draw in all is held to this many entities.
constexpr int kMaxBlockNesting = 9;
// 4194304 entities, summed over the placements outside block definitions; PlaceBlock keeps the
// running total in s.replayed.
constexpr uint64_t kMaxReplayedEntities = uint64_t{1} << 22;
// Tags that scale the drawn characters in percent: 80 makes a width of 10 into 8. A width option
// of zero or less is ignored, as is a height option of zero.
constexpr char kTextWidthOption[] = "DXFTW";
constexpr char kTextHeightOption[] = "DXFTH";

// Rounds to the precision a payload stores but stays a double, so that a box computed from the
// results agrees with the points written.
double Narrow(double v) {
  return vector::NarrowToFloat(v);
}
FormatPoint Narrow(FormatPoint p) {
  return {Narrow(p.x), Narrow(p.y), Narrow(p.z)};
}

// Emits one operator that carries a single point. As in the rest of the file, a nonzero Result is
// a failure that callers pass straight up, and 1 stands for a payload that could not be built.
Result Point(ReaderState& s, uint16_t op, FormatPoint p) {
  Payload payload;
  const auto number = static_cast<GraphicalOp>(engine::OpNumber(op));
  if (engine::BuildPointOp(number, kFormatF32x3, Narrow(p), &payload)) return 1;
  return Emit(s, op, payload);
}

Result Word(ReaderState& s, GraphicalOp op, int value) {
  return EmitWord(s, op, value);
}

// Sets the stroke width for what follows. The polyline code sets it back to 0 when it is done, so
// that later entities do not inherit a wide stroke.
Result Width(ReaderState& s, double width) {
  Payload payload;
  if (engine::BuildLineWidth(kFormatF32, Narrow(width), &payload)) return 1;
  return Emit(s, kLineWidth, payload);
}

// The record has no centre: the arc is drawn about the current position, so the caller must first
// send a MoveTo to the centre. It runs counterclockwise from start to end, in units of 1/65536
// turn.
Result ArcAtCurrent(ReaderState& s, uint16_t start, uint16_t end, double rx, double ry) {
  engine::ArcRecord arc;
  arc.rotation = 0;
  arc.second = kArcSecondWord;
  arc.startAngle = start;
  arc.endAngle = end;
  arc.radius = {Narrow(rx), Narrow(ry)};
  Payload payload;
  if (engine::BuildArc(kFormatF32, arc, &payload)) return 1;
  return Emit(s, kArc, payload);
}

// Overwrites 24 bytes of a finished payload with the lower and then the upper corner, as six
// little-endian floats. The payload must reach at least to at + 24. The offset depends on the
// record: 2 for polygons and polylines, 20 for wide polylines.
void PutBox(Payload* payload, size_t at, const std::vector<FormatPoint>& points, bool threeD) {
  // In a flat drawing both z limits start at 0 and the loop leaves z alone, so the box is flat
  // even if the points have heights.
  double min[3] = {1e300, 1e300, threeD ? 1e300 : 0.0};
  double max[3] = {-1e300, -1e300, threeD ? -1e300 : 0.0};
  for (const FormatPoint& p : points) {
    const double v[3] = {p.x, p.y, p.z};
    for (int i = 0; i < (threeD ? 3 : 2); ++i) {
      min[i] = std::min(min[i], v[i]);
      max[i] = std::max(max[i], v[i]);
    }
  }
  core::ByteWriter w(std::span<uint8_t>(payload->data() + at, 24));
  for (double v : {min[0], min[1], min[2], max[0], max[1], max[2]}) {
    // Without points the limits would still be the 1e300 starting values, which no float can hold,
    // so zeros are written.
    const float f = points.empty() ? 0.0f : vector::NarrowToFloat(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    w.PutU32Le(bits);
  }
}

std::vector<FormatPoint> NarrowAll(const std::vector<FormatPoint>& points) {
  std::vector<FormatPoint> out;
  out.reserve(points.size());
  for (const FormatPoint& p : points) out.push_back(Narrow(p));
  return out;
}

// A polygon or polyline payload whose box is exactly that of its points.
Result Poly(ReaderState& s, uint16_t op, const std::vector<FormatPoint>& points) {
  // The payload and its box are both made from the narrowed points. A box taken from the doubles
  // could miss a point by one rounding step.
  const std::vector<FormatPoint> narrowed = NarrowAll(points);
  Payload payload;
  const auto number = static_cast<GraphicalOp>(engine::OpNumber(op));
  if (engine::BuildPoly(number, kFormatF32x3, narrowed, &payload)) return 1;
  PutBox(&payload, 2, narrowed, s.threeD);
  return Emit(s, op, payload);
}

// An open run of any length, in pieces that share their end points.
Result OpenRun(ReaderState& s, const std::vector<FormatPoint>& points) {
  // Stepping by one less than the piece size makes a piece start on the point where the previous
  // one ended, so no segment is lost. If the limit were 5, nine points would go out as 0 to 4 and
  // 4 to 8; the test first + 1 < size then stops the loop before a piece of one point.
  if (points.size() <= kMaxPolyPoints) return Poly(s, kPolyline, points);
  for (size_t first = 0; first + 1 < points.size(); first += kMaxPolyPoints - 1) {
    const size_t last = std::min(points.size(), first + kMaxPolyPoints);
    const std::vector<FormatPoint> piece(points.begin() + static_cast<std::ptrdiff_t>(first),
                                         points.begin() + static_cast<std::ptrdiff_t>(last));
    if (Result r = Poly(s, kPolyline, piece)) return r;
  }
  return kOk;
}

Result ClosedRun(ReaderState& s, std::vector<FormatPoint> points) {
  // A polygon cannot be split into payloads and stay one polygon, so a longer run gets its first
  // point appended and goes out as polyline pieces. An empty run takes the first branch, so
  // front() is not reached without points.
  if (points.size() <= kMaxPolyPoints) return Poly(s, kPolygon, points);
  points.push_back(points.front());
  return OpenRun(s, points);
}

// Codes x, x + 10, x + 20 of the entity; z defaults to the elevation, which 38 sets.
struct Codes {
  // Borrowed, not copied: a Codes must not outlive its entity, and neither must the pointer that
  // String returns.
  const Entity& e;
  [[nodiscard]] bool Has(int code) const {
    for (size_t i = 0; i < e.recordCount; ++i) {
      if (e.records[i].code == code) return true;
    }
    return false;
  }
  // If a code occurs more than once the last record wins. The record's type is not checked here,
  // whereas Integer and String skip records whose type does not match.
  [[nodiscard]] double Number(int code, double fallback) const {
    double v = fallback;
    for (size_t i = 0; i < e.recordCount; ++i) {
      if (e.records[i].code == code) v = e.Number(e.records[i]);
    }
    return v;
  }
  [[nodiscard]] int Integer(int code, int fallback) const {
    int v = fallback;
    for (size_t i = 0; i < e.recordCount; ++i) {
      if (e.records[i].code == code && e.records[i].type == 'I') v = e.Integer(e.records[i]);
    }
    return v;
  }
  // Null if the entity has no string under that code. The callers that look up a block name treat
  // this as an entity to skip.
  [[nodiscard]] const std::string* String(int code) const {
    const std::string* v = nullptr;
    for (size_t i = 0; i < e.recordCount; ++i) {
      if (e.records[i].code == code && e.records[i].type == 'S') v = &e.String(e.records[i]);
    }
    return v;
  }
  [[nodiscard]] FormatPoint Point(int xCode, double elevation = 0) const {
    // Code 38 wins even if the point has a z of its own. Point(11) reads 11 and 21 for x and y,
    // and 31 for z only if 38 is absent; the elevation argument fills in when both are missing.
    const double z = Has(38) ? Number(38, 0) : Number(xCode + 20, elevation);
    return {Number(xCode, 0), Number(xCode + 10, 0), z};
  }
};

double Radians(double degrees) {
  return degrees * 2 * std::numbers::pi / 360.0;
}

// Radians as 1/65536 turn, in 16 bits.
uint16_t RadiansToAngle(double radians) {
  return DegreesToAngle(radians * 180.0 / std::numbers::pi);
}

// --- Geometry ---

Result ConvertLine(ReaderState& s, const Entity& e) {
  const Codes c{e};
  FormatPoint p1 = c.Point(10), p2 = c.Point(11);
  const double thickness = c.Number(39, 0);
  if (thickness == 0) {
    // Consecutive lines that join up need no MoveTo, because the previous LineTo left the position
    // at p1. The kind must be checked too: other entities move the position without updating
    // lastPoint. The comparison is exact and made before narrowing.
    const bool continues =
        (s.previousKind == EntityKind::Line || s.previousKind == EntityKind::Line3D) &&
        p1 == s.lastPoint;
    if (!continues) {
      if (Result r = Point(s, kMoveTo, p1)) return r;
    }
    s.lastPoint = p2;
    return Point(s, kLineTo, p2);
  }
  // Only thick lines are turned by the pending view matrix, and this must come before the
  // thickness is added, since the thickness runs along z of the turned system.
  if (s.pending) {
    p1 = DxfWorldToObject(*s.pending, p1);
    p2 = DxfWorldToObject(*s.pending, p2);
  }
  const FormatPoint p2t{p2.x, p2.y, p2.z + thickness}, p1t{p1.x, p1.y, p1.z + thickness};
  // The outline below goes p1, p2, p2t, p1t and back to p1. The position therefore ends at p1, and
  // that is what a following line has to be compared with.
  s.lastPoint = p1;
  if (Result r = Point(s, kMoveTo, p1)) return r;
  for (const FormatPoint& p : {p2, p2t, p1t, p1}) {
    if (Result r = Point(s, kLineTo, p)) return r;
  }
  return kOk;
}

Result ConvertPoint(ReaderState& s, const Entity& e) {
  const FormatPoint pt = Codes{e}.Point(10);
  s.lastPoint = pt;
  const double size = s.pointSize, h = size / 2;
  // The low four bits choose the mark, 0x20 adds a circle and values from 64 up add a square. Mode
  // 34 is thus a plus in a circle, 66 a plus in a square, and 99 (64 + 32 + 3) a diagonal cross
  // with both. Mode 1 draws no mark of its own.
  const int mode = s.pointMode & 15;
  const bool circle = s.pointMode & 0x20;
  const bool square = s.pointMode >= 64;
  const double x = pt.x, y = pt.y, z = pt.z;
  auto line = [&](double x1, double y1, double x2, double y2) -> Result {
    if (Result r = Point(s, kMoveTo, {x1, y1, z})) return r;
    return Point(s, kLineTo, {x2, y2, z});
  };
  Result r = kOk;
  switch (mode) {
    case 0:
      // A dot is a line of no length.
      r = line(x, y, x, y);
      break;
    case 2:
      // The arms reach a full size from the centre while the circle and the square reach half of
      // it: with size 4 the plus spans 8 and the circle has radius 2, so the arms stick out.
      r = line(x, y + size, x, y - size);
      if (!r) r = line(x - size, y, x + size, y);
      break;
    case 3: {
      // Scaling by the sine of 45 degrees gives the diagonal arms the same length as those of the
      // plus: size 4 gives offsets of about 2.83 in x and y.
      const double a = kDiagonal * size;
      r = line(x + a, y + a, x - a, y - a);
      if (!r) r = line(x + a, y - a, x - a, y + a);
      break;
    }
    case 4:
      r = line(x, y + h, x, y);
      break;
    default:
      break;
  }
  if (r) return r;
  if (circle) {
    if (Result c = Point(s, kMoveTo, pt)) return c;
    if (Result c = ArcAtCurrent(s, kFullTurn, kFullTurn, h, h)) return c;
  }
  if (square) {
    // Starts at the upper right corner, and the fourth line returns to it; the final MoveTo puts
    // the position back on the point itself.
    if (Result q = Point(s, kMoveTo, {x + h, y + h, z})) return q;
    for (const auto& [px, py] :
         {std::pair{x + h, y - h}, {x - h, y - h}, {x - h, y + h}, {x + h, y + h}}) {
      if (Result q = Point(s, kLineTo, {px, py, z})) return q;
    }
    return Point(s, kMoveTo, pt);
  }
  return kOk;
}

Result ConvertCircle(ReaderState& s, const Entity& e) {
  const Codes c{e};
  const FormatPoint centre = c.Point(10);
  const double radius = c.Number(40, 0);
  const bool arc = e.kind == EntityKind::Arc;
  // A circle gets 0 for both angles, which ArcAtCurrent and the extruded record receive as equal
  // start and end.
  const double a1 = arc ? c.Number(50, 0) : 0, a2 = arc ? c.Number(51, 0) : 0;
  // Coordinates inside a block definition are the block's own and say nothing about where it
  // lands, so only the entities section widens the drawing's box. An arc is counted as its full
  // circle, which may make the box larger than needed.
  if (s.section == kSectionEntities) {
    WidenBox(s, centre.x - radius, centre.y - radius);
    WidenBox(s, centre.x + radius, centre.y + radius);
  }
  if (Result r = Point(s, kMoveTo, centre)) return r;
  const uint16_t start = DegreesToAngle(a1), end = DegreesToAngle(a2);
  // The presence of code 39 decides, not its value, so a thickness written as 0 also takes this
  // path, with both centres at the same height.
  if (c.Has(39)) {
    engine::ExtrudedArcRecord extruded;
    extruded.startAngle = start;
    extruded.endAngle = end;
    extruded.radiusX = extruded.radiusY = static_cast<float>(Narrow(radius));
    extruded.lowerCentre = Narrow(centre);
    extruded.upperCentre = Narrow(FormatPoint{centre.x, centre.y, centre.z + c.Number(39, 0)});
    Payload payload;
    if (engine::BuildExtrudedArc(kFormatF32x3, extruded, &payload)) return 1;
    return Emit(s, 0xB00A, payload);
  }
  // Angles are cut to 1/65536 turn, about 0.0055 degrees. An arc from 10 to 10.003 degrees gives
  // 1820 for both ends and would be drawn as a whole circle, so it is drawn as a straight line
  // instead.
  if (!arc || start != end) return ArcAtCurrent(s, start, end, radius, radius);
  // An arc too short for the angle units: its chord.
  const FormatPoint from{centre.x + radius * std::cos(Radians(a1)),
                         centre.y + radius * std::sin(Radians(a1)), 0};
  const FormatPoint to{centre.x + radius * std::cos(Radians(a2)),
                       centre.y + radius * std::sin(Radians(a2)), 0};
  s.lastPoint = to;
  if (Result r = Point(s, kMoveTo, from)) return r;
  return Point(s, kLineTo, to);
}

// The four corners in drawing order: 10, 11, 13, 12.
std::vector<FormatPoint> QuadCorners(const Codes& c, bool traceRule) {
  // The file lists the corners in pairs, so 10, 11, 12, 13 taken in turn would cross over itself.
  // With (0,0), (1,0), (0,1), (1,1) the returned order is (0,0), (1,0), (1,1), (0,1), which goes
  // round the square.
  const FormatPoint p10 = c.Point(10), p11 = c.Point(11);
  FormatPoint p12 = c.Point(12), p13 = c.Point(13);
  // A missing corner is filled from its partner: a trace copies 13 into 12, a solid copies 12 into
  // 13. The result still has four corners, two of them equal, so a three-cornered solid becomes a
  // triangle.
  if (traceRule && !c.Has(12)) p12 = p13;
  if (!traceRule && !c.Has(13)) p13 = p12;
  return {p10, p11, p13, p12};
}

Result ConvertTrace(ReaderState& s, const Entity& e) {
  const Codes c{e};
  const std::vector<FormatPoint> corners = NarrowAll(QuadCorners(c, true));
  const double thickness = c.Number(39, 0);
  // A flat trace follows the fill mode: a solid polygon if it is on, otherwise a polyline through
  // the four corners. A thick trace becomes one wide polyline record and is filled whatever the
  // mode. Both paths end by setting the hollow style, which polygons converted later count on.
  if (thickness == 0) {
    if (s.fillMode) {
      if (Result r = Word(s, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
      if (Result r = Poly(s, kPolygon, corners)) return r;
    } else {
      if (Result r = Poly(s, kPolyline, corners)) return r;
    }
    return Word(s, GraphicalOp::FillStyle, engine::kFillHollow);
  }
  engine::WidePolylineParams params;
  params.elevation = static_cast<float>(Narrow(c.Number(38, 0)));
  params.thickness = static_cast<float>(Narrow(thickness));
  params.firstWidth = static_cast<float>(Narrow(c.Number(40, 0)));
  params.otherWidth = static_cast<float>(Narrow(c.Number(41, 0)));
  params.closed = 0;
  Payload payload;
  if (engine::BuildWidePolyline(kFormatF32x3, params, corners, &payload)) return 1;
  // The box in this record starts after 20 bytes of other fields, which matches the 44 bytes taken
  // off for kMaxWidePoints (20 + 24).
  PutBox(&payload, 20, corners, s.threeD);
  if (Result r = Word(s, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
  if (Result r = Emit(s, 0xB00B, payload)) return r;
  return Word(s, GraphicalOp::FillStyle, engine::kFillHollow);
}

Result ConvertSolid(ReaderState& s, const Entity& e) {
  const Codes c{e};
  const std::vector<FormatPoint> corners = NarrowAll(QuadCorners(c, false));
  const double thickness = c.Number(39, 0);
  // With fill mode off no style word is sent at all, and the polygon takes the hollow style that
  // the filling converters leave behind.
  if (s.fillMode) {
    if (Result r = Word(s, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
  }
  // Extrusion needs a three-dimensional drawing. In a flat one the thickness is dropped and the
  // solid goes out as an ordinary polygon.
  if (thickness != 0 && s.threeD) {
    engine::ExtrudedQuadRecord quad;
    quad.elevation = static_cast<float>(Narrow(c.Number(38, 0)));
    quad.thickness = static_cast<float>(Narrow(thickness));
    // Relies on QuadCorners returning exactly as many corners as the record holds.
    std::copy(corners.begin(), corners.end(), quad.corners.begin());
    Payload payload;
    if (engine::BuildExtrudedQuad(kFormatF32x3, quad, &payload)) return 1;
    if (s.fillMode) {
      if (Result r = Word(s, GraphicalOp::BeginPolygonSet, 0)) return r;
    }
    if (Result r = Emit(s, 0xB009, payload)) return r;
    if (s.fillMode) {
      if (Result r = Emit(s, engine::MakeOpWord(GraphicalOp::EndPolygonSet), {})) return r;
    }
  } else {
    if (Result r = Poly(s, kPolygon, corners)) return r;
  }
  return s.fillMode ? Word(s, GraphicalOp::FillStyle, engine::kFillHollow) : kOk;
}

Result ConvertFace(ReaderState& s, const Entity& e) {
  const Codes c{e};
  FormatPoint corner[4] = {c.Point(10), c.Point(11), c.Point(12), c.Point(13)};
  // A face with three corners repeats the third, so its third edge has no length and the fourth
  // closes the triangle.
  if (!c.Has(13)) corner[3] = corner[2];
  const int flags = c.Integer(70, 0);
  if (Result r = Point(s, kMoveTo, corner[0])) return r;
  for (int edge = 0; edge < 4; ++edge) {
    // Bit n of code 70 hides edge n. A hidden edge is still travelled, as a MoveTo, so that the
    // next edge starts at the right corner. With flags 5 the first and third edges are moved over,
    // and the second and fourth are drawn.
    const uint16_t op = flags & (1 << edge) ? kMoveTo : kLineTo;
    if (Result r = Point(s, op, corner[(edge + 1) % 4])) return r;
  }
  return kOk;
}

// --- Blocks ---

uint64_t BlockCost(ReaderState& s, const std::string& name, int depth) {
  // Nesting beyond the limit costs more than the whole budget, so the placement is refused. This
  // is also what ends the recursion for a block that calls itself, directly or through others.
  if (depth > kMaxBlockNesting) return kMaxReplayedEntities + 1;
  // The depth belongs in the key because the same block may fit at level 2 and go too deep at
  // level 9. The memo bounds the work to one visit per name and depth. Since an entry is not
  // recomputed, a block's contents must be recorded before it is first costed.
  const auto key = std::make_pair(name, depth);
  if (auto it = s.blockCostMemo.find(key); it != s.blockCostMemo.end()) return it->second;
  uint64_t cost = 0;
  if (auto block = s.blocks.find(name); block != s.blocks.end()) {
    // A block's own entities plus those of the blocks it calls: 3 entities and two calls of a
    // block with 10 make 23. A name without a definition costs 0.
    cost = block->second.entities;
    for (const std::string& call : block->second.calls) {
      cost += BlockCost(s, call, depth + 1);
      // Stopping once over the budget keeps the sum from growing towards overflow. The partial sum
      // is still right to store, since it already exceeds the limit.
      if (cost > kMaxReplayedEntities) break;
    }
  }
  s.blockCostMemo[key] = cost;
  return cost;
}

Result ConvertBlock(ReaderState& s, const Entity& e) {
  const Codes c{e};
  const std::string* name = c.String(2);
  if (!name) return kOk;
  // Definitions do not nest in the output, so one that was left without its end is closed before
  // the next begins.
  if (s.blockOpen) {
    s.blockOpen = false;
    if (Result r = WriteOpItem(s.header, GraphicalOp::EndSubPicture, nullptr, 0)) return r;
  }
  engine::DefineSubPictureRecord define;
  const FormatPoint base = Narrow(c.Point(10));
  define.baseX = static_cast<float>(base.x);
  define.baseY = static_cast<float>(base.y);
  define.baseZ = static_cast<float>(base.z);
  define.name = *name;
  Payload payload;
  if (engine::BuildDefineSubPicture(define, &payload)) return 1;
  if (Result r = Emit(s, engine::MakeOpWord(GraphicalOp::DefineSubPicture), payload)) return r;
  // From here on, until the block ends, ConvertDxfEntity counts entities and PlaceBlock records
  // calls under currentBlock.
  s.blockOpen = true;
  s.currentBlock = *name;
  // Creates the entry even if the block stays empty. For a name defined before, the existing
  // counts are kept and added to.
  s.blocks[*name];
  return kOk;
}

Result ConvertEndBlock(ReaderState& s) {
  // An end with no open block is ignored, so an EndSubPicture is not written without its
  // definition.
  if (!s.blockOpen) return kOk;
  s.blockOpen = false;
  return WriteOpItem(s.header, GraphicalOp::EndSubPicture, nullptr, 0);
}

Result PlaceBlock(ReaderState& s, const std::string& name, FormatPoint at, FormatPoint scale,
                  double rotation) {
  // A placement inside a definition draws nothing yet, so it is merely noted as a call. Its cost
  // is charged when the outer block is placed, once for every such placement.
  if (s.section == kSectionBlocks && s.blockOpen) {
    s.blocks[s.currentBlock].calls.push_back(name);
  } else {
    // The placement itself counts as 1, so a block that costs 23 adds 24 to the total. Counting
    // starts at level 1, which makes level 9 the deepest allowed. The check comes before the
    // operator is emitted, so a refused placement leaves no call in the output.
    s.replayed += 1 + BlockCost(s, name, 1);
    if (s.replayed > kMaxReplayedEntities) return kErrTooManyNestedBlocks;
  }
  engine::CallSubPictureRecord call;
  at = Narrow(at);
  scale = Narrow(scale);
  call.insertX = static_cast<float>(at.x);
  call.insertY = static_cast<float>(at.y);
  call.insertZ = static_cast<float>(at.z);
  call.scaleX = static_cast<float>(scale.x);
  call.scaleY = static_cast<float>(scale.y);
  call.scaleZ = static_cast<float>(scale.z);
  call.rotation = DegreesToAngle(rotation);
  call.name = name;
  Payload payload;
  if (engine::BuildCallSubPicture(call, &payload)) return 1;
  return Emit(s, engine::MakeOpWord(GraphicalOp::CallSubPicture), payload);
}

Result ConvertInsert(ReaderState& s, const Entity& e) {
  const Codes c{e};
  const std::string* name = c.String(2);
  if (!name) return kOk;
  // Missing scale factors must default to 1; the 0 used elsewhere would collapse the block to a
  // point.
  const FormatPoint scale{c.Number(41, 1.0), c.Number(42, 1.0), c.Number(43, 1.0)};
  return PlaceBlock(s, *name, c.Point(10), scale, c.Number(50, 0));
}

Result ConvertDimension(ReaderState& s, const Entity& e) {
  const Codes c{e};
  const std::string* name = c.String(2);
  if (!name) return kOk;
  // The place is read code by code and not through Point, so an elevation in code 38 does not
  // replace code 32 here. The block goes in unscaled and unturned.
  const FormatPoint at{c.Number(12, 0), c.Number(22, 0), c.Number(32, 0)};
  return PlaceBlock(s, *name, at, {1, 1, 1}, 0);
}

// --- Text ---

double DxfTextWidth(const ReaderState& s, const std::string& text, size_t count, double charWidth) {
  // Width of the first count characters, with count cut to the text's length. Without a usable
  // proportional font each character takes charWidth. Otherwise the advances are scaled by the
  // design height: advances of 500 and 300 at design height 1000, charWidth 10 and factor 1 give
  // 8, where fixed pitch gives 20.
  count = std::min(count, text.size());
  if (!s.proportional || !s.font || s.font->designHeight <= 0)
    return static_cast<double>(count) * charWidth;
  double units = 0;
  for (size_t i = 0; i < count; ++i)
    units += vector::GetCharAdvance(static_cast<uint8_t>(text[i]), *s.font);
  return units * charWidth / s.font->designHeight * s.textWidthFactor;
}

struct TextPlacement {
  FormatPoint origin;
  // Code 41 times the height, with the width option already applied.
  double charWidth = 0;
  double height = 0;    // the cap height of the file
  double rotation = 0;  // radians
};

Result DrawDxfTextLine(ReaderState& s, const std::string& text, const TextPlacement& at,
                       size_t from, size_t to, bool overline) {
  // The ends are the widths of the text before from and before to, so they depend on
  // s.proportional being set for the current style before this runs.
  const double x1 = DxfTextWidth(s, text, from, at.charWidth);
  const double x2 = DxfTextWidth(s, text, to, at.charWidth);
  const double y = overline ? kOverlineShare * at.height : -kUnderlineShare * at.height;
  const double c = std::cos(at.rotation), sn = std::sin(at.rotation);
  auto place = [&](double x) {
    // Turns the point about the text's origin. At 90 degrees an underline 2.06 below the baseline
    // lies 2.06 to the right of the origin.
    return FormatPoint{at.origin.x + x * c - y * sn, at.origin.y + x * sn + y * c, at.origin.z};
  };
  if (Result r = Point(s, kMoveTo, place(x1))) return r;
  return Point(s, kLineTo, place(x2));
}

struct TranslatedText {
  // The positions in lines index this translated text, not the string from the file.
  std::string text;
  std::vector<std::tuple<size_t, size_t, bool>> lines;  // from, to, overline
};

TranslatedText TranslateText(const std::string& in) {
  TranslatedText out;
  // SIZE_MAX marks a line that is not open. Underline and overline are tracked apart so that they
  // can overlap.
  size_t underlineFrom = SIZE_MAX, overlineFrom = SIZE_MAX;
  for (size_t i = 0; i < in.size() && out.text.size() < kMaxTextChars; ++i) {
    const auto byte = static_cast<uint8_t>(in[i]);
    // A caret pairs with the next character: "^J" gives 0x4A - 0x40, a line feed, and a caret
    // followed by a space gives the caret itself. A caret at the very end has no partner and is
    // copied as it is.
    if (byte == '^' && i + 1 < in.size()) {
      const auto next = static_cast<uint8_t>(in[++i]);
      out.text.push_back(next == ' ' ? '^' : static_cast<char>(static_cast<uint8_t>(next - 0x40)));
      continue;
    }
    if (byte == '%' && i + 2 < in.size() && in[i + 1] == '%') {
      const char code = in[i + 2];
      const char lower = static_cast<char>(code | 0x20);
      // The degree, plus/minus and diameter signs and the escaped percent. These letters must be
      // lower case, while u and o below are taken in either case. The i += 2 together with the
      // loop's own step skips the three characters of the code.
      if (code == 'd' || code == 'p' || code == 'c' || code == '%') {
        out.text.push_back(code == 'd'   ? '\xF8'
                           : code == 'p' ? '\xF1'
                           : code == 'c' ? '\xE8'
                                         : '%');
        i += 2;
        continue;
      }
      if (lower == 'u' || lower == 'o') {
        // The first code opens a line at the current output position and the second closes it:
        // "%%uAB%%uC" gives the text "ABC" and an underline from 0 to 2.
        size_t& from = lower == 'u' ? underlineFrom : overlineFrom;
        if (from == SIZE_MAX) {
          from = out.text.size();
        } else {
          out.lines.emplace_back(from, out.text.size(), lower == 'o');
          from = SIZE_MAX;
        }
        i += 2;
        continue;
      }
      if (i + 4 < in.size() && std::isdigit(static_cast<uint8_t>(in[i + 2])) &&
          std::isdigit(static_cast<uint8_t>(in[i + 3])) &&
          std::isdigit(static_cast<uint8_t>(in[i + 4]))) {
        const int value = (in[i + 2] - '0') * 100 + (in[i + 3] - '0') * 10 + (in[i + 4] - '0');
        // "%%065" becomes the single character A. A number above 255 fits no byte, so "%%300"
        // falls through and its characters are copied one by one, as happens with unknown codes.
        if (value <= 255) {
          out.text.push_back(static_cast<char>(value));
          i += 4;
          continue;
        }
      }
    }
    out.text.push_back(byte == 0x7F   ? '\xF8'
                       : byte == 0x80 ? '\xF1'
                       : byte == 0x81 ? '\xED'
                                      : in[i]);
  }
  // A line still open at the end runs to the last character kept, also when the length limit
  // stopped the loop.
  if (underlineFrom != SIZE_MAX) out.lines.emplace_back(underlineFrom, out.text.size(), false);
  if (overlineFrom != SIZE_MAX) out.lines.emplace_back(overlineFrom, out.text.size(), true);
  return out;
}

// The box a text's cell run takes about its alignment point, turned with the text.
void WidenBoxByText(ReaderState& s, FormatPoint at, const engine::TextAlignRecord& align,
                    size_t characters, double width, double height, double rotation) {
  // Counts full cells and one to spare instead of measuring the glyphs, so empty text still has a
  // box one cell wide.
  const double run = static_cast<double>(characters + 1) * width;
  const double left = align.horizontal == engine::kAlignCentre ? -run / 2
                      : align.horizontal == engine::kAlignRight ? -run
                                                                : 0;
  // The cell is kTextHeightFactor heights tall; on the baseline, descenders go below.
  const double cell = kTextHeightFactor * height;
  // For a height of 10 the cell is 14.29 tall. Centred text then spans -7.14 to 7.14, top-aligned
  // -14.29 to 0 and bottom-aligned 0 to 14.29, while text on the baseline spans -3 to 12.
  const double bottom = align.vertical == engine::kAlignCellCentre ? -cell / 2
                        : align.vertical == engine::kAlignCellTop   ? -cell
                        : align.vertical == engine::kAlignBottom    ? 0
                                                                    : -kDescentShare * height;
  const double top = align.vertical == engine::kAlignBaseline ? kTextBoxRise * height : bottom + cell;
  const double angle = Radians(rotation), c = std::cos(angle), sn = std::sin(angle);
  // All four corners have to be turned and counted, since under rotation a different one may be
  // the outermost.
  for (const double dx : {left, left + run}) {
    for (const double dy : {bottom, top}) {
      WidenBox(s, at.x + dx * c - dy * sn, at.y + dx * sn + dy * c);
    }
  }
}

Result ConvertText(ReaderState& s, const Entity& e) {
  const Codes c{e};
  if (c.Integer(70, 0) & 1) return kOk;  // an invisible attribute
  double height = c.Number(40, 0);
  // Text without a height is skipped before any operator goes out, so no half-set text state is
  // left behind.
  if (height == 0) return kOk;
  const int generation = c.Integer(71, 0);
  double rotation = c.Number(50, 0), oblique = c.Number(51, 0);
  // Bit 2 of code 71 turns both the text direction and the characters' up direction by half a
  // turn; bit 4, further down, turns the character orientation instead.
  if (generation & 2) {
    rotation += 180;
    oblique += 180;
  }
  // Text that names no style falls back to font 0. The proportional flag must follow, because
  // DxfTextWidth uses it to place the underlines.
  if (!e.styleGiven) {
    if (Result r = Word(s, GraphicalOp::SelectFont, 0)) return r;
    s.proportional = true;
  }
  if (Result r = Word(s, GraphicalOp::CharUpAngle, DegreesToAngle(oblique))) return r;
  if (generation & 4) {
    if (Result r = Word(s, GraphicalOp::CharOrientation, kHalfTurn)) return r;
  }
  if (Result r = Word(s, GraphicalOp::TextAngle, DegreesToAngle(rotation))) return r;
  double width = c.Number(41, 1.0) * height;
  const double widthOption = core::GetTagDouble(s.header->tags, kTextWidthOption);
  if (widthOption > 0) width *= widthOption / 100;
  // The file gives the cap height but the operator wants the cell: a height of 7 gives a cell of
  // 10. The height option changes only this cell; the lines and the box keep using the file's
  // height.
  double cell = height * kTextHeightFactor;
  const double heightOption = core::GetTagDouble(s.header->tags, kTextHeightOption);
  if (heightOption != 0) cell *= heightOption / 100;
  Payload size;
  if (engine::BuildPointOp(GraphicalOp::CharSize, kFormatF32, {Narrow(width), Narrow(cell)}, &size))
    return 1;
  if (Result r = Emit(s, kCharSize, size)) return r;
  const std::string* source = c.String(1);
  const TranslatedText text = TranslateText(source ? *source : std::string());
  FormatPoint first = c.Point(10);
  // Copies the first point, so moving first to the second alignment point further down does not
  // shift the underlines and overlines.
  const TextPlacement placement{first, width, height, Radians(rotation)};
  // The lines are drawn before the text because they move the current position. The MoveTo to the
  // text's own point has to come after them.
  for (const auto& [from, to, overline] : text.lines) {
    if (Result r = DrawDxfTextLine(s, text.text, placement, from, to, overline)) return r;
  }
  engine::TextAlignRecord align{engine::kAlignLeft, engine::kAlignBaseline, 0, 0};
  // Values 3 and 5 are not handled specially and keep left on the baseline. A nonzero code 73 is
  // applied afterwards and overrides the vertical part: 72 = 4 with 73 = 1 ends up centred on the
  // bottom.
  switch (c.Integer(72, 0)) {
    case 1:
      align.horizontal = engine::kAlignCentre;
      break;
    case 2:
      align.horizontal = engine::kAlignRight;
      break;
    case 4:
      align.horizontal = engine::kAlignCentre;
      align.vertical = engine::kAlignCellCentre;
      break;
    default:
      break;
  }
  switch (c.Integer(73, 0)) {
    case 1:
      align.vertical = engine::kAlignBottom;
      break;
    case 2:
      align.vertical = engine::kAlignCellCentre;
      break;
    case 3:
      align.vertical = engine::kAlignCellTop;
      break;
    default:
      break;
  }
  Payload alignment;
  if (engine::BuildTextAlign(align, &alignment)) return 1;
  if (Result r = Emit(s, engine::MakeOpWord(GraphicalOp::TextAlign), alignment)) return r;
  // Aligned text hangs from the second point if there is one. Only x and y are taken from it; z
  // stays that of the first point.
  if (!(align.horizontal == engine::kAlignLeft && align.vertical == engine::kAlignBaseline) &&
      c.Has(11)) {
    const FormatPoint second = c.Point(11);
    first.x = second.x;
    first.y = second.y;
  }
  if (s.section == kSectionEntities) WidenBoxByText(s, first, align, text.text.size(), width, height, rotation);
  if (Result r = Point(s, kMoveTo, first)) return r;
  Payload payload;
  if (engine::BuildText(text.text, &payload)) return 1;
  return Emit(s, engine::MakeOpWord(GraphicalOp::Text), payload);
}

// --- Polylines ---

Result BeginPolyline(ReaderState& s, const Entity& e) {
  const Codes c{e};
  // Starts from empty state, so a polyline that was not ended before this one is dropped. The
  // header only fills the state here: AddVertex collects the points and EndPolyline does the
  // drawing.
  ClearPolyline(s);
  PolylineState& p = s.polyline;
  p.open = true;
  p.elevation = c.Has(38) ? c.Number(38, 0) : c.Number(30, 0);
  p.thick = c.Has(39);
  p.thickness = c.Number(39, 0);
  // Remembers that the header set widths, even if they are 0. The drawing code uses this to decide
  // whether width operators are sent.
  p.widthsGiven = c.Has(40) || c.Has(41);
  p.startWidth = c.Number(40, 0);
  p.endWidth = c.Number(41, 0);
  const int flags = c.Integer(70, 0);
  p.closed = flags & 1;
  p.closedInN = flags & 32;
  p.meshM = c.Integer(71, 0);
  p.meshN = c.Integer(72, 0);
  // Both counts must be positive, or the entity is treated as an ordinary polyline. AddVertex and
  // EmitMesh rely on this when they convert the counts to size_t and multiply them.
  p.mesh = (flags & 16) && p.meshM > 0 && p.meshN > 0;
  if (p.mesh) p.thick = false;
  return kOk;
}

Result AddVertex(ReaderState& s, const Entity& e) {
  PolylineState& p = s.polyline;
  if (!p.open) return kOk;
  const Codes c{e};
  if (c.Integer(70, 0) == 16) return kOk;  // a spline frame point
  // A mesh takes no more vertices than its grid has places, so EmitMesh may have to pad the list
  // but does not have to cut it.
  const size_t limit = p.mesh
                           ? std::min(static_cast<size_t>(p.meshM) * static_cast<size_t>(p.meshN),
                                      kMaxPolylineVertices)
                           : kMaxPolylineVertices;
  if (p.points.size() >= limit) return kOk;
  // The four lists grow together, so one index fits them all. Values the vertex lacks come from
  // the header: its elevation and widths. A missing bulge is 0, a straight segment.
  p.points.push_back(c.Point(10, p.elevation));
  p.startWidths.push_back(c.Number(40, p.startWidth));
  p.endWidths.push_back(c.Number(41, p.endWidth));
  p.bulges.push_back(c.Number(42, 0));
  return kOk;
}

// What a polyline draws beyond its vertices (arcs bulging out, the width of its strokes)
// widens the drawing's box too, so the page holds the whole drawing.
void WidenBoxByArc(ReaderState& s, FormatPoint centre, double radius, double from, double sweep,
                   double half) {
  // The finiteness test keeps a degenerate arc from spoiling the box or the loop below. The angles
  // are in radians, and sweep must be positive, counterclockwise from from.
  if (s.section != kSectionEntities || !std::isfinite(radius) || !std::isfinite(sweep)) return;
  // Measured to the outer edge of the stroke: half is half its width.
  const double outer = std::fabs(radius) + std::fabs(half);
  const double quarter = std::numbers::pi / 2;
  auto at = [&](double angle) {
    WidenBox(s, centre.x + outer * std::cos(angle), centre.y + outer * std::sin(angle));
  };
  at(from);
  at(from + sweep);
  // The axis directions the sweep passes through.
  for (double k = std::ceil(from / quarter); k * quarter < from + sweep && k < std::ceil(from / quarter) + 4;
       k += 1) {
    // The extremes of an arc lie at its ends or on an axis. Sweeping 90 degrees from 45, ceil(0.5)
    // starts at k = 1, so the top at 90 degrees is added, and k = 2 is already past 135. The limit
    // of four steps covers a full circle.
    at(k * quarter);
  }
}

Result EmitDxfDonut(ReaderState& s) {
  const PolylineState& p = s.polyline;
  const FormatPoint a = p.points[0], b = p.points[1];
  // Two vertices that both bulge by 1 are the opposite ends of a circle made of two half turns.
  // For (0,0) and (10,0) with width 2 the centre is (5,0) and the circles have radii 6 and 4.
  const FormatPoint centre{(a.x + b.x) / 2, (a.y + b.y) / 2, a.z};
  const double half = p.startWidths[0] / 2;
  const double radius = std::fabs(b.x - a.x) / 2;
  WidenBoxByArc(s, centre, radius, 0, 2 * std::numbers::pi, half);
  if (Result r = Word(s, GraphicalOp::BeginPolygonSet, 0)) return r;
  if (Result r = Word(s, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
  // Both circles go into one polygon set, ended after the second, so that they are filled as one
  // shape. Each is drawn as two half arcs about the centre.
  for (double ring : {radius + half, radius - half}) {
    if (Result r = Point(s, kMoveTo, centre)) return r;
    if (Result r = ArcAtCurrent(s, kHalfTurn, 0, ring, ring)) return r;
    if (Result r = ArcAtCurrent(s, 0, kHalfTurn, ring, ring)) return r;
  }
  if (Result r = Emit(s, engine::MakeOpWord(GraphicalOp::EndPolygonSet), {})) return r;
  return Word(s, GraphicalOp::FillStyle, engine::kFillHollow);
}

Result EmitDxfBulgeArc(ReaderState& s, FormatPoint a, FormatPoint b, double bulge, double width) {
  if (width != 0) {
    if (Result r = Width(s, width)) return r;
  }
  // A negative bulge runs clockwise. Swapping the ends gives the same curve counterclockwise, the
  // direction the arc operator needs.
  if (bulge < 0) std::swap(a, b);
  // The bulge is the tangent of a quarter of the included angle, so this is half that angle. A
  // bulge of 0.4142 from (0,0) to (2,0) gives 45 degrees, radius 1.414 and a centre 1 to the left
  // of the chord, at (1,1).
  const double half = 2 * std::atan(std::fabs(bulge));
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double chord = std::sqrt(dx * dx + dy * dy);
  const double sine = std::sin(half);
  const double radius = std::fabs(sine) < 1e-10 ? 0 : (chord / 2) / sine;
  const double toCentre = radius * std::cos(half);
  // The unit normal to the left of a to b. If the ends coincide it is zero and so is the radius;
  // both angles then come out equal and the straight branch below is taken.
  const double nx = chord > 0 ? -dy / chord : 0, ny = chord > 0 ? dx / chord : 0;
  const FormatPoint centre{(a.x + b.x) / 2 + nx * toCentre, (a.y + b.y) / 2 + ny * toCentre, a.z};
  const double from = std::atan2(a.y - centre.y, a.x - centre.x);
  const uint16_t start = RadiansToAngle(from);
  const uint16_t end = RadiansToAngle(std::atan2(b.y - centre.y, b.x - centre.x));
  if (start != end) WidenBoxByArc(s, centre, radius, from, 2 * half, width / 2);
  Result r;
  // With equal angle words the arc operator would draw a whole circle, so an arc this short for
  // its radius becomes its chord.
  if (start == end) {
    r = Point(s, kMoveTo, a);
    if (!r) r = Point(s, kLineTo, b);
  } else {
    r = Point(s, kMoveTo, centre);
    if (!r) r = ArcAtCurrent(s, start, end, radius, radius);
  }
  if (!r && width != 0) r = Width(s, 0.0);
  return r;
}

// A run whose widths change, as a filled outline.
Result EmitDxfWidePolyline(ReaderState& s, size_t first, size_t last) {
  // Builds the left and right edges of the stroke vertex by vertex and joins them into one
  // outline.
  const PolylineState& p = s.polyline;
  std::vector<FormatPoint> left, right;
  for (size_t i = first; i <= last; ++i) {
    // The width at a vertex is the start width of the segment leaving it. The last vertex has no
    // such segment and takes the end width of the one arriving.
    const double half = 0.5 * (i < last ? p.startWidths[i] : p.endWidths[i - 1]);
    auto normal = [&](size_t from, size_t to) {
      const double dx = p.points[to].x - p.points[from].x, dy = p.points[to].y - p.points[from].y;
      const double length = std::sqrt(dx * dx + dy * dy);
      // Coinciding points have no direction; a zero normal avoids the division and leaves the edge
      // on the vertex.
      return length > 0 ? std::pair{-dy / length, dx / length} : std::pair{0.0, 0.0};
    };
    std::pair<double, double> n = i < last ? normal(i, i + 1) : normal(i - 1, i);
    double scale = half;
    // Inner vertices are mitred along the bisector of the two normals, lengthened by 1 / cosine to
    // keep the stroke's width. For (0,0), (10,0), (10,10) with half width 1 the scale is 1.414,
    // and the corner points are (9,1) and (11,-1). Where the path turns straight back the bisector
    // vanishes and the outline pinches to the vertex.
    if (i > first && i < last) {
      const auto in = normal(i - 1, i), out = normal(i, i + 1);
      std::pair<double, double> b{in.first + out.first, in.second + out.second};
      const double length = std::sqrt(b.first * b.first + b.second * b.second);
      const double cosine = length > 0 ? (b.first * in.first + b.second * in.second) / length : 0;
      n = length > 0 ? std::pair{b.first / length, b.second / length} : in;
      scale = std::fabs(cosine) < 1e-10 ? 0 : half / cosine;
    }
    const FormatPoint v = p.points[i];
    left.push_back({v.x + n.first * scale, v.y + n.second * scale, v.z});
    right.push_back({v.x - n.first * scale, v.y - n.second * scale, v.z});
  }
  std::vector<FormatPoint> outline = left;
  // The right edge is appended backwards, so the outline runs up one side and down the other
  // without crossing between them.
  outline.insert(outline.end(), right.rbegin(), right.rend());
  if (s.section == kSectionEntities) {
    for (const FormatPoint& q : outline) WidenBox(s, q.x, q.y);
  }
  if (Result r = Word(s, GraphicalOp::FillStyle, engine::kFillSolid)) return r;
  // The stroke is drawn as an area here, so it needs the pen's colour as its fill colour.
  if (Result r = Word(s, GraphicalOp::FillColorIndex, s.penColour)) return r;
  if (Result r = ClosedRun(s, outline)) return r;
  // Later polygons are outlines again.
  return Word(s, GraphicalOp::FillStyle, engine::kFillHollow);
}

Result EmitDxfPolylineRun(ReaderState& s, size_t first, size_t last, bool closedByRun) {
  const PolylineState& p = s.polyline;
  // Draws vertices first to last, both included. Widths that differ between vertices need a filled
  // outline, since a polyline has one width for its whole length. A two-point polyline at height 0
  // with a start width is outlined as well.
  bool widthsChange = false;
  for (size_t i = first + 1; i <= last; ++i) {
    if (p.startWidths[i] != p.startWidths[i - 1] || p.endWidths[i] != p.endWidths[i - 1])
      widthsChange = true;
  }
  const bool flatPair =
      p.points.size() == 2 && p.startWidths[0] != 0 && p.points[0].z == 0 && p.points[1].z == 0;
  if (last > first && (widthsChange || flatPair)) return EmitDxfWidePolyline(s, first, last);
  // The width is left set on return; EmitPlainPolyline resets it once, after the last run.
  if (p.widthsGiven) {
    if (Result r = Width(s, p.startWidth)) return r;
  }
  // Reached for a polyline with a single vertex, as the caller passes longer runs otherwise.
  if (first == last) return Point(s, kLineTo, p.points[first]);
  const std::vector<FormatPoint> run(p.points.begin() + static_cast<std::ptrdiff_t>(first),
                                     p.points.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  return closedByRun ? ClosedRun(s, run) : OpenRun(s, run);
}

Result EmitPlainPolyline(ReaderState& s) {
  const PolylineState& p = s.polyline;
  const size_t n = p.points.size();
  if (n == 0) return kOk;
  bool anyBulge = false;
  for (size_t i = 0; i < n; ++i) {
    // The last vertex's bulge belongs to the closing segment, so it counts only if the polyline is
    // closed.
    if (p.bulges[i] != 0 && (i < n - 1 || p.closed)) anyBulge = true;
  }
  // Without bulges a closed polyline is one polygon. As soon as one segment is an arc the outline
  // goes out in pieces, and the closing segment must be drawn on its own at the end.
  const bool separateClosing = p.closed && anyBulge;
  const bool closedByRun = p.closed && !anyBulge;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p.bulges[i] == 0 || i >= n - 1) continue;
    // The straight stretch before a bulge is sent first, then the arc. With five vertices and a
    // bulge at 2 this gives the run 0 to 2, the arc 2 to 3 and, after the loop, the run 3 to 4.
    if (start < i) {
      if (Result r = EmitDxfPolylineRun(s, start, i, false)) return r;
    }
    if (Result r = EmitDxfBulgeArc(s, p.points[i], p.points[i + 1], p.bulges[i], p.startWidths[i]))
      return r;
    start = i + 1;
  }
  // Skipped if the last segment was an arc, for then nothing is left over; a lone vertex is still
  // drawn.
  if (start < n - 1 || n == 1) {
    if (Result r = EmitDxfPolylineRun(s, start, n - 1, closedByRun && start == 0)) return r;
  }
  if (separateClosing) {
    if (p.bulges[n - 1] != 0) {
      if (Result r = EmitDxfBulgeArc(s, p.points[n - 1], p.points[0], p.bulges[n - 1],
                                     p.startWidths[n - 1]))
        return r;
    } else {
      if (p.startWidth != 0) {
        if (Result r = Width(s, p.startWidth)) return r;
      }
      if (Result r = Point(s, kMoveTo, p.points[n - 1])) return r;
      if (Result r = Point(s, kLineTo, p.points[0])) return r;
      if (p.startWidth != 0) {
        if (Result r = Width(s, 0.0)) return r;
      }
    }
  }
  return p.widthsGiven ? Width(s, 0.0) : kOk;
}

Result EmitThickPolyline(ReaderState& s) {
  PolylineState& p = s.polyline;
  std::vector<FormatPoint> points = NarrowAll(p.points);
  if (points.empty()) return kOk;
  // The first vertex is repeated at the end so that the closing segment is there even if the run
  // is split over several payloads.
  if (p.closed) points.push_back(points.front());
  engine::WidePolylineParams params;
  params.elevation = static_cast<float>(Narrow(p.elevation));
  params.thickness = static_cast<float>(Narrow(p.thickness));
  params.firstWidth = static_cast<float>(Narrow(p.startWidth));
  params.otherWidth = static_cast<float>(Narrow(p.endWidth));
  params.closed = p.closed ? 1 : 0;
  // Pieces share an end point, as in OpenRun. The loop ends through the break once the last point
  // is out, so a single vertex still produces a record. The header's widths apply throughout;
  // per-vertex widths and bulges are not used here.
  for (size_t first = 0; first < points.size(); first += kMaxWidePoints - 1) {
    const size_t last = std::min(points.size(), first + kMaxWidePoints);
    const std::vector<FormatPoint> piece(points.begin() + static_cast<std::ptrdiff_t>(first),
                                         points.begin() + static_cast<std::ptrdiff_t>(last));
    Payload payload;
    if (engine::BuildWidePolyline(kFormatF32x3, params, piece, &payload)) return 1;
    PutBox(&payload, 20, piece, s.threeD);
    if (Result r = Emit(s, 0xB00B, payload)) return r;
    if (last == points.size()) break;
  }
  return kOk;
}

Result EmitMesh(ReaderState& s) {
  PolylineState& p = s.polyline;
  const size_t count = static_cast<size_t>(p.meshM) * static_cast<size_t>(p.meshN);
  // A mesh goes out as one record and cannot be split as a polyline can, so one too large is an
  // error.
  if (count > kMaxMeshPoints) return 1;
  std::vector<FormatPoint> vertices = NarrowAll(p.points);
  // Missing vertices repeat the last one given.
  vertices.resize(count, vertices.empty() ? FormatPoint{} : vertices.back());
  const uint16_t flags = static_cast<uint16_t>((p.closed ? engine::kMeshColumnsClosed : 0) |
                                               (p.closedInN ? engine::kMeshRowsClosed : 0));
  Payload payload;
  if (engine::BuildPolygonMesh(kFormatF32x3, static_cast<uint16_t>(p.meshM),
                               static_cast<uint16_t>(p.meshN), flags, vertices, &payload)) {
    return 1;
  }
  return Emit(s, 0xB00C, payload);
}

Result EndPolyline(ReaderState& s) {
  PolylineState& p = s.polyline;
  if (!p.open) return kOk;
  Result r;
  // The order matters: a mesh wins over thickness, and thickness over the ring. The ring test
  // checks for two points before it reads the bulges, which also makes both indexes valid.
  if (p.mesh) {
    r = EmitMesh(s);
  } else if (p.thick) {
    r = EmitThickPolyline(s);
  } else if (p.points.size() == 2 && p.bulges[0] == 1.0 && p.bulges[1] == 1.0 &&
             p.points[0].x != p.points[1].x) {
    r = EmitDxfDonut(s);
  } else {
    r = EmitPlainPolyline(s);
  }
  // Done even if the drawing failed, so later vertices are ignored until a new polyline begins.
  ClearPolyline(s);
  return r;
}

Result Dispatch(ReaderState& s, const Entity& e) {
  switch (e.kind) {
    case EntityKind::Line:
    case EntityKind::Line3D:
      return ConvertLine(s, e);
    case EntityKind::Point:
      return ConvertPoint(s, e);
    case EntityKind::Circle:
    case EntityKind::Arc:
      return ConvertCircle(s, e);
    case EntityKind::Trace:
      return ConvertTrace(s, e);
    case EntityKind::Solid:
      return ConvertSolid(s, e);
    case EntityKind::Face3D:
      return ConvertFace(s, e);
    case EntityKind::Text:
    case EntityKind::Attrib:
      return ConvertText(s, e);
    case EntityKind::Block:
      return ConvertBlock(s, e);
    case EntityKind::EndBlk:
      return ConvertEndBlock(s);
    case EntityKind::Insert:
      return ConvertInsert(s, e);
    case EntityKind::Dimension:
      return ConvertDimension(s, e);
    case EntityKind::Polyline:
      return BeginPolyline(s, e);
    case EntityKind::Vertex:
      return AddVertex(s, e);
    case EntityKind::SeqEnd:
      return EndPolyline(s);
    // Kinds without a converter are skipped and reported as success, so an unsupported entity does
    // not stop the drawing.
    default:
      return kOk;
  }
}

}  // namespace

Result ConvertDxfEntity(ReaderState& s, const Entity& e) {
  // Counts what a block will draw each time it is placed, for BlockCost. An Insert is left out
  // because PlaceBlock records it as a call; counting it here as well would charge it twice.
  if (s.section == kSectionBlocks && s.blockOpen && e.kind != EntityKind::Block &&
      e.kind != EntityKind::EndBlk && e.kind != EntityKind::Insert) {
    ++s.blocks[s.currentBlock].entities;
  }
  const Result r = Dispatch(s, e);
  // Updated after the dispatch, because ConvertLine has to see the kind of the entity before its
  // own.
  s.previousKind = e.kind;
  return r;
}

FormatPoint DxfWorldToObject(const ViewParameters3DRecord& m, FormatPoint p) {
  // The matrix is stored row by row and applied without any shift.
  return {p.x * m.matrix[0] + p.y * m.matrix[1] + p.z * m.matrix[2],
          p.x * m.matrix[3] + p.y * m.matrix[4] + p.z * m.matrix[5],
          p.x * m.matrix[6] + p.y * m.matrix[7] + p.z * m.matrix[8]};
}

uint16_t DegreesToAngle(double degrees) {
  // Neither the remainder nor the integer conversion has a meaning for infinity or NaN, so those
  // give 0.
  if (!std::isfinite(degrees)) return 0;
  // The remainder drops whole turns and keeps the value small enough to convert: 90 and 450
  // degrees both give 16384. The sign survives until the final cast, so -90 gives -16384, which is
  // 49152 as an unsigned word, the same direction as 270.
  const double turns = std::fmod(degrees * 65536.0 / 360.0, 65536.0);
  return static_cast<uint16_t>(WrapToShort(static_cast<int64_t>(std::trunc(turns))));
}

void WidenBox(ReaderState& s, double x, double y) {
  // The old limit is the first argument on purpose: std::min and std::max then return it if the
  // new value is NaN, so such a coordinate leaves the box as it was.
  s.boxMin[0] = std::min(s.boxMin[0], x);
  s.boxMax[0] = std::max(s.boxMax[0], x);
  s.boxMin[1] = std::min(s.boxMin[1], y);
  s.boxMax[1] = std::max(s.boxMax[1], y);
}

void ClearPolyline(ReaderState& s) {
  s.polyline = PolylineState{};
}

}  // namespace krpls::formats::dxf
