/*
 * Turns the graphical items queued on a destination header into an ASCII DXF stream. Open loads
 * three string tables, checks them and sets up the header; the process call writes the header and
 * tables sections, then takes the items one at a time. An item either changes the running state
 * (current point, pen, fill, font, sizes) or writes an entity with the state as it stands, so item
 * order decides the result. Keywords and number formats come from the loaded strings, which is why
 * they are checked before use. A stream error stops further output and is looked at after each
 * item. Close releases what open attached, also after an open that failed partway.
 */
#include "formats/drawing/dxf_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/ifile.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/drawing/dxf_common.h"
#include "formats/filter_helpers.h"
#include "raster/color_match.h"

namespace krpls::formats {
namespace {

using engine::FormatPoint;
using engine::GraphicalOp;
using engine::ImageHeader;
using engine::PayloadView;

constexpr uint16_t kWriterFlags = 0x282;
constexpr int16_t kWriterLastFontId = 9;
// Room for one formatted group, its terminating NUL included; WriteFormatted cuts longer output to
// 99 bytes.
constexpr size_t kNumberBytes = 100;
// Dash patterns scale with the page: one unit is 2% of its width.
constexpr double kPatternShare = 0.02;
// An absolute distance per axis in drawing units, not scaled to the page.
constexpr double kCoincident = 1e-8;
constexpr double kTextHeightShare = 0.7;

// List 133 entries.
enum Entry : size_t {
  // The values are positions in the loaded string table, so they must follow its order. The
  // numbers skipped here are the line type names and descriptions that kLineTypes reaches by cast.
  kFormatLineType = 0,
  kFormatWidth40 = 1,
  kFormatWidth41 = 2,
  kFormatColour = 3,
  kVarExtMax = 4,
  kVarExtMin = 5,
  kVarSetting = 6,
  kVarLimMax = 7,
  kVarLimMin = 8,
  kFormatCode = 9,
  kFormatReal = 10,
  kFormatInteger = 11,
  kFormatEntity = 13,
  kLayerName = 14,
  kArc = 15,
  kBlocks = 16,
  kCircle = 19,
  kTag = 27,
  kFragmentFile = 28,
  kDepthOption = 29,
  kEndSec = 30,
  kEndTab = 31,
  kEntities = 32,
  kEof = 33,
  kHeader = 34,
  kLine = 36,
  kLtype = 37,
  kPolyline = 39,
  kSection = 40,
  kSeqEnd = 41,
  kSolid = 43,
  kTable = 44,
  kTables = 45,
  kText = 46,
  kVertex = 47,
  // One past the highest entry used, 54 in kLineTypes; CheckLists refuses a shorter table, so
  // entries are indexed without a further check.
  kWriterStringCount = 55,
};

constexpr size_t kLineTypeNameCount = 9;  // indexes 1, 5, 6 and 8 are written
// WriteText checks a font number against the real table size and falls back to entry 0, which this
// minimum guarantees.
constexpr size_t kStyleNameCount = 10;

// The conversions each format entry must hold, in order.
constexpr std::pair<Entry, const char*> kFormats[] = {
    {kFormatLineType, "s"}, {kFormatWidth40, "f"}, {kFormatWidth41, "f"},  {kFormatColour, "d"},
    {kFormatCode, "d"},     {kFormatReal, "df"},   {kFormatInteger, "dd"}, {kFormatEntity, "s"}};

// One line type definition. In elements a positive number is a dash, a negative one a gap and zero
// a dot; length is the sum of their absolute values, as in 0.5 + 0.25 = 0.75, rounded in the row
// that holds 0.001.
struct LineTypeRow {
  Entry name;
  int16_t flags;
  Entry description;
  // Refers to an array that lives as long as the namespace-scope table. A row copied out of a
  // temporary would be left pointing at storage that is gone.
  std::initializer_list<double> elements;  // multiples of u
  double length;
};

// WriteTables takes the count it announces from the size of this table. A new row with new strings
// also needs kWriterStringCount to cover them.
const LineTypeRow kLineTypes[] = {
    {static_cast<Entry>(21), 64, static_cast<Entry>(42), {}, 0.0},
    {static_cast<Entry>(23), 0, static_cast<Entry>(48), {0.5, -0.25}, 0.75},
    {static_cast<Entry>(35), 0, static_cast<Entry>(52), {0.25, -0.125}, 0.375},
    {static_cast<Entry>(18), 0, static_cast<Entry>(53), {1.25, -0.25, 0.25, -0.25}, 2.0},
    {static_cast<Entry>(38),
     0,
     static_cast<Entry>(54),
     {1.25, -0.25, 0.25, -0.25, 0.25, -0.25},
     2.5},
    {static_cast<Entry>(25), 0, static_cast<Entry>(12), {0.01, -0.24}, 0.25},
    {static_cast<Entry>(22), 0, static_cast<Entry>(50), {0.5, -0.25, 0.001, -0.25}, 1.0},
    {static_cast<Entry>(17), 0, static_cast<Entry>(51), {0.5, -0.25, 0.5, -0.25, 0.0, -0.25}, 1.75},
    {static_cast<Entry>(24), 0, static_cast<Entry>(49), {0.5, -0.25, 0.0, -0.25, 0.0, -0.25}, 1.25},
    {static_cast<Entry>(26), 0, static_cast<Entry>(20), {0.05, -0.05}, 0.1},
};

// The pair of zeros ends the list and must stay last.
const engine::DeclaredOp kDeclaredOps[] = {
    {46, 0}, {0xB001, 0}, {0xB002, 0}, {0xB003, 0}, {0xB004, 0}, {14, 0}, {15, 0},
    {8, 0},  {16, 0},     {32, 0},     {31, 0},     {26, 3},     {17, 0}, {0x3007, 4},
    {29, 0}, {27, 3},     {28, 3},     {31, 0},     {49, 0},     {0, 0}};

// Hangs on dst->filterState from open to close. dst->declaredOps points into declared, so that
// pointer has to be cleared before this block is freed.
struct WriterFilterState {
  char** lineTypeNames = nullptr;
  char** styleNames = nullptr;
  char** strings = nullptr;
  engine::DeclaredOp declared[std::size(kDeclaredOps)];
};

// What process keeps from item to item.
struct DxfWriterState {
  core::Stream* stream = nullptr;
  const WriterFilterState* lists = nullptr;
  // The current point: moves, lines and polylines leave it at their last point, and text, arcs and
  // circles are placed at it.
  double x = 0, y = 0;
  // As with the other Given flags, the matching group is left out of the file until an item sets
  // it, so that the reader's default applies.
  bool fontGiven = false;
  int16_t fontId = 0;
  bool textAngleGiven = false;
  uint16_t textAngle = 0;
  bool orientationGiven = false;
  uint16_t orientation = 0;
  bool sizeGiven = false;
  // Zero means that no width factor is written.
  double widthFactor = 0;
  double textHeight = 0;
  bool thick = false;
  double lineWidth = 0;
  bool colourGiven = false;
  int16_t penColour = 7;
  bool lineTypeGiven = false;
  // An index into lineTypeNames; 0 stands for no line type of its own.
  int16_t lineTypeIndex = 0;
  int16_t fillStyle = engine::kFillHollow;
  int16_t fillColour = 7;
  bool outlineVisible = true;
  const ImageHeader* header = nullptr;  // its palette and page extent
  // Kept beside the colour because DxfColour turns both black and white into 7, after which they
  // can no longer be told apart.
  bool fillIsWhite = false;
  bool penIsWhite = false;
};

// Must pass before any string is used: the sizes make indexing valid, and the format check keeps
// snprintf from reading arguments of the wrong type or number.
Result CheckLists(const WriterFilterState& lists) {
  if (StringTableSize(lists.lineTypeNames) < kLineTypeNameCount ||
      StringTableSize(lists.styleNames) < kStyleNameCount ||
      StringTableSize(lists.strings) < kWriterStringCount) {
    return kErrResourceNotInFile;
  }
  // Comes after the size check, since it indexes the table. An entry expected to be "df" may be
  // "%d", a line break and "%f", but "%s" in its place is refused.
  for (const auto& [entry, expected] : kFormats) {
    if (PrintfConversions(lists.strings[entry]) != expected) return kErrResourceNotInFile;
  }
  return kOk;
}

// --- Output ---

const char* String(const DxfWriterState& w, size_t entry) {
  return w.lists->strings[entry];
}

// Does nothing once the stream holds an error, so the writers above it can run on unchecked and
// the caller tests the stream at the end of an item.
void Write(DxfWriterState& w, const char* bytes, size_t n) {
  if (w.stream->error == kOk) (void)WriteAll(w.stream, bytes, n);
}

// Formats with one of the checked entries; arguments as the entry expects.
template <typename... Args>
void WriteFormatted(DxfWriterState& w, size_t entry, Args... args) {
  char buffer[kNumberBytes];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The arguments are passed on without conversion, so callers must hand over exactly an int for
  // d, a double for f and a char pointer for s.
  const int n = std::snprintf(buffer, sizeof buffer, String(w, entry), args...);
#pragma GCC diagnostic pop
  // snprintf returns the length the full text would have had, not what it stored: for 120 it
  // stored 99 bytes, and only those may be written.
  if (n > 0) Write(w, buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

// A value line holds one line: CR and LF become ^M and ^J, other control bytes spaces,
// and a caret is written as the caret code.
std::string ValueLine(const char* text) {
  // As an example, "A^B" followed by a line feed becomes "A^ B^J". Without this a line break in a
  // text would be read as the start of a new group.
  std::string out;
  for (const char* p = text; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up are not taken for control bytes where char is signed.
    const auto byte = static_cast<uint8_t>(*p);
    if (byte == '\r') {
      out += "^M";
    } else if (byte == '\n') {
      out += "^J";
    } else if (byte < 0x20) {
      out.push_back(' ');
    } else if (byte == '^') {
      out += "^ ";
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Only the code line goes through the fixed buffer; the text is joined in a string, so its length
// is not limited by kNumberBytes.
void WriteDxfGroupString(DxfWriterState& w, int code, const char* text) {
  WriteFormatted(w, kFormatCode, code);
  const std::string line = ValueLine(text) + "\r\n";
  Write(w, line.data(), line.size());
}

void WriteDxfGroupInt(DxfWriterState& w, int code, int value) {
  WriteFormatted(w, kFormatInteger, code, value);
}

void WriteDxfGroupReal(DxfWriterState& w, int code, double value) {
  WriteFormatted(w, kFormatReal, code, value);
}

void WriteEntityName(DxfWriterState& w, size_t entry) {
  WriteFormatted(w, kFormatEntity, String(w, entry));
}

bool DxfPointsCoincide(const FormatPoint& p, const FormatPoint& q) {
  return std::fabs(p.x - q.x) <= kCoincident && std::fabs(p.y - q.y) <= kCoincident &&
         std::fabs(p.z - q.z) <= kCoincident;
}

// The common start of entities, vertices and sequence ends: name, layer, then line type and colour
// if given. Without those two groups the entity takes its layer's values. Width is written for a
// polyline only, which is why thick lines are sent as polylines.
void BeginDxfEntityOutput(DxfWriterState& w, size_t entity) {
  WriteEntityName(w, entity);
  WriteDxfGroupString(w, 8, String(w, kLayerName));
  if (w.lineTypeGiven) WriteFormatted(w, kFormatLineType, w.lists->lineTypeNames[w.lineTypeIndex]);
  if (w.colourGiven) WriteFormatted(w, kFormatColour, static_cast<int>(w.penColour));
  if (entity == kPolyline && w.thick) {
    WriteFormatted(w, kFormatWidth40, w.lineWidth);
    WriteFormatted(w, kFormatWidth41, w.lineWidth);
  }
}

// Leaves the current point alone; moving it is up to the caller.
void WriteLine(DxfWriterState& w, const FormatPoint& a, const FormatPoint& b) {
  BeginDxfEntityOutput(w, kLine);
  WriteDxfGroupReal(w, 10, a.x);
  WriteDxfGroupReal(w, 20, a.y);
  WriteDxfGroupReal(w, 11, b.x);
  WriteDxfGroupReal(w, 21, b.y);
}

// n may be smaller than points.size(), because WritePolygon drops a repeated closing corner. Group
// 66 announces the vertices, 70 with value 1 closes the ring, and the sequence end is required
// after the last vertex.
void WritePolyline(DxfWriterState& w, const engine::PointArray& points, size_t n, bool closed) {
  BeginDxfEntityOutput(w, kPolyline);
  WriteDxfGroupInt(w, 66, 1);
  if (closed) WriteDxfGroupInt(w, 70, 1);
  for (size_t i = 0; i < n; ++i) {
    BeginDxfEntityOutput(w, kVertex);
    const FormatPoint p = points[i];
    WriteDxfGroupReal(w, 10, p.x);
    WriteDxfGroupReal(w, 20, p.y);
  }
  BeginDxfEntityOutput(w, kSeqEnd);
}

// An angle of 1/65536 turn as whole degrees, halves up.
double AngleDegrees(uint16_t angle) {
  // 0x4000 gives 90; 100 gives 0.549 and so 1; 65535 gives 359.99 and so 360, not 0.
  const double d = angle * 360.0 * (1.0 / 65536.0);
  const double whole = std::trunc(d);
  return d - whole >= 0.5 ? whole + 1 : whole;
}

void WriteHeader(DxfWriterState& w, const ImageHeader* h) {
  WriteEntityName(w, kSection);
  WriteDxfGroupString(w, 2, String(w, kHeader));
  // The header holds an origin and a size, while the file wants two opposite corners, so the far
  // corner is their sum.
  const double ox = h->floatOrigin.x, oy = h->floatOrigin.y;
  const double ex = ox + h->floatExtent.x, ey = oy + h->floatExtent.y;
  const struct {
    Entry name;
    double x, y;
  } points[] = {{kVarExtMin, static_cast<double>(h->originX), static_cast<double>(h->originY)},
                {kVarExtMax, ex, ey},
                {kVarLimMin, ox, oy},
                {kVarLimMax, ex, ey}};
  for (const auto& p : points) {
    WriteDxfGroupString(w, 9, String(w, p.name));
    WriteDxfGroupReal(w, 10, p.x);
    WriteDxfGroupReal(w, 20, p.y);
  }
  WriteDxfGroupString(w, 9, String(w, kVarSetting));
  WriteDxfGroupInt(w, 70, 1);
  // SOLIDs are drawn filled: readers that honour the variable (ours among them) take
  // its absence as outlines only.
  WriteDxfGroupString(w, 9, "$FILLMODE");
  WriteDxfGroupInt(w, 70, 1);
  WriteEntityName(w, kEndSec);
}

void WriteTables(DxfWriterState& w, const ImageHeader* h) {
  WriteEntityName(w, kSection);
  WriteDxfGroupString(w, 2, String(w, kTables));
  WriteEntityName(w, kTable);
  WriteDxfGroupString(w, 2, String(w, kLtype));
  WriteDxfGroupInt(w, 70, static_cast<int>(std::size(kLineTypes)));
  // For a page 1000 wide u is 20, so the row {0.5, -0.25} is written as a dash of 10, a gap of -5
  // and a length of 15.
  const double u = kPatternShare * h->floatExtent.x;
  for (const LineTypeRow& row : kLineTypes) {
    WriteEntityName(w, kLtype);
    WriteDxfGroupString(w, 2, String(w, row.name));
    WriteDxfGroupInt(w, 70, row.flags);
    WriteDxfGroupString(w, 3, String(w, row.description));
    // The group takes a character code, and DXF knows no alignment but A, so the number 65 is
    // written.
    WriteDxfGroupInt(w, 72, 'A');
    // Has to equal the number of 49 groups that follow, since the reader counts them by it.
    WriteDxfGroupInt(w, 73, static_cast<int>(row.elements.size()));
    WriteDxfGroupReal(w, 40, row.length * u);
    for (double element : row.elements) WriteDxfGroupReal(w, 49, element * u);
  }
  // The line type table is closed before the fragment is appended, so the fragment has to bring
  // complete tables of its own; the section ends after it.
  WriteEntityName(w, kEndTab);
  // A missing fragment adds nothing.
  if (w.stream->error == kOk) (void)core::AppendFileToStream(w.stream, String(w, kFragmentFile));
  WriteEntityName(w, kEndSec);
  WriteEntityName(w, kSection);
  WriteDxfGroupString(w, 2, String(w, kBlocks));
  WriteEntityName(w, kEndSec);
}

bool IsPageBackground(const DxfWriterState& w, const engine::PolyRecord& poly);

// A SOLID of four corners in drawing order (a triangle repeats its last); the file
// takes the third and the fourth crosswise.
void WriteSolid(DxfWriterState& w, const std::array<FormatPoint, 4>& p) {
  BeginDxfEntityOutput(w, kSolid);
  const struct {
    int code;
    FormatPoint p;
    bool z;
  } corners[] = {{10, p[0], true}, {11, p[1], true}, {13, p[2], true}, {12, p[3], false}};
  // A SOLID is drawn first, second, fourth, third. For the square (0,0), (1,0), (1,1), (0,1) the
  // corner (1,1) therefore goes out under 13 and (0,1) under 12; in plain order the fill would be
  // a bow tie.
  for (const auto& c : corners) {
    WriteDxfGroupReal(w, c.code, c.p.x);
    WriteDxfGroupReal(w, c.code + 10, c.p.y);
    if (c.z) WriteDxfGroupReal(w, c.code + 20, c.p.z);
  }
}

// The most SOLIDs one fill is cut into; past it the fill is its outline in the fill
// colour. Counting them first costs no more than the SOLIDs themselves.
constexpr size_t kMostSolids = 8192;

// A fill of more corners than a SOLID holds, as SOLIDs: the polygon is cut at the
// height of every corner into slabs, and in each slab every run between a pair of its
// edges (even-odd) is a trapezoid, handed to put. False, with nothing more handed on,
// once there would be more than limit.
template <typename Put>
bool CutIntoSolids(const engine::PointArray& points, size_t n, size_t limit, Put put) {
  struct Edge {
    FormatPoint low, high;  // by y
    [[nodiscard]] double XAt(double y) const {
      // The divisor cannot be zero, because horizontal edges are not stored.
      return low.x + (y - low.y) * (high.x - low.x) / (high.y - low.y);
    }
  };
  std::vector<Edge> edges;
  std::vector<double> heights;
  for (size_t i = 0; i < n; ++i) {
    // The modulo joins the last corner to the first, so the ring is closed even if the points do
    // not repeat the start.
    const FormatPoint a = points[i], b = points[(i + 1) % n];
    heights.push_back(a.y);
    // A horizontal edge bounds no run from the side; its height alone matters, and that is already
    // recorded.
    if (a.y != b.y) edges.push_back(a.y < b.y ? Edge{a, b} : Edge{b, a});
  }
  // Sorted by lower end so that next moves through the edges once as the slabs rise.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.low.y < b.low.y; });
  std::sort(heights.begin(), heights.end());
  // Equal heights are merged, otherwise there would be slabs of no height.
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  const double z = points[0].z;
  std::vector<const Edge*> active;
  std::vector<const Edge*> across;
  size_t next = 0;
  size_t made = 0;
  // An L with corners (0,0), (2,0), (2,1), (1,1), (1,2), (0,2) has heights 0, 1 and 2. The lower
  // slab lies between the edges at x 0 and 2, the upper between those at 0 and 1, so two solids
  // result.
  for (size_t k = 0; k + 1 < heights.size(); ++k) {
    const double y0 = heights[k], y1 = heights[k + 1], middle = (y0 + y1) / 2;
    std::erase_if(active, [y0](const Edge* e) { return e->high.y <= y0; });
    for (; next < edges.size() && edges[next].low.y <= y0; ++next) active.push_back(&edges[next]);
    across.clear();
    for (const Edge* e : active) {
      // Tested at mid-height because edges that merely touch y0 or y1 at a corner must not count
      // as crossing the slab.
      if (e->low.y < middle && e->high.y > middle) across.push_back(e);
    }
    made += across.size() / 2;
    // Returns before this slab is handed on, but earlier slabs have already gone to put.
    if (made > limit) return false;
    // Ordered at mid-height, since two edges that meet in a corner have the same x at y0 or y1.
    std::sort(across.begin(), across.end(),
              [middle](const Edge* a, const Edge* b) { return a->XAt(middle) < b->XAt(middle); });
    for (size_t j = 0; j + 1 < across.size(); j += 2) {
      const Edge& left = *across[j];
      const Edge& right = *across[j + 1];
      // Where the two edges meet at a corner, two of the four points are equal and the trapezoid
      // is a triangle.
      put(std::array<FormatPoint, 4>{FormatPoint{left.XAt(y0), y0, z}, FormatPoint{right.XAt(y0), y0, z},
                                     FormatPoint{right.XAt(y1), y1, z}, FormatPoint{left.XAt(y1), y1, z}});
    }
  }
  return true;
}

// The fill as SOLIDs, or false when it would take more than kMostSolids.
bool WriteSolids(DxfWriterState& w, const engine::PointArray& points, size_t n) {
  // A dry run that only counts. Entities already in the stream cannot be taken back, so the
  // refusal must come before the first is written; the second run sees the same points and reaches
  // the same count.
  if (!CutIntoSolids(points, n, kMostSolids, [](const std::array<FormatPoint, 4>&) {})) return false;
  return CutIntoSolids(points, n, kMostSolids, [&w](const std::array<FormatPoint, 4>& p) { WriteSolid(w, p); });
}

void WritePolygon(DxfWriterState& w, const engine::PolyRecord& poly) {
  // Paper is not filled, but its outline is still drawn when it is visible and the pen is not
  // white.
  if (IsPageBackground(w, poly)) {
    if (w.outlineVisible && !w.penIsWhite) WritePolyline(w, poly.points, poly.points.size(), true);
    return;
  }
  size_t n = poly.points.size();
  if (n == 0) return;
  // A rectangle given as five points with the first repeated becomes four and fits a single SOLID.
  // The test for n above 1 keeps a lone point from being dropped.
  if (n > 1 && DxfPointsCoincide(poly.points[n - 1], poly.points[0])) --n;
  const FormatPoint p0 = poly.points[0];
  if (n == 1) {
    // A single point is drawn as a line of no length.
    WriteLine(w, p0, p0);
    w.x = p0.x;
    w.y = p0.y;
    return;
  }
  if (n == 2) {
    const FormatPoint p1 = poly.points[1];
    WriteLine(w, p0, p1);
    w.x = p1.x;
    w.y = p1.y;
    return;
  }
  const bool filled = w.fillStyle != engine::kFillHollow;
  const int16_t pen = w.penColour;
  const bool given = w.colourGiven;
  if (filled) {
    // BeginDxfEntityOutput knows only the pen colour, so the fill colour is put in its place for
    // the fill and the pen restored before the outline.
    w.penColour = w.fillColour;
    w.colourGiven = true;
    if (n <= 4) {
      WriteSolid(w, {p0, poly.points[1], poly.points[2], n == 4 ? poly.points[3] : poly.points[2]});
    } else if (!WriteSolids(w, poly.points, n)) {
      // Reached when the fill would need more than kMostSolids solids; nothing of it has been
      // written by then.
      WritePolyline(w, poly.points, n, true);
    }
    w.penColour = pen;
    w.colourGiven = given;
    // An outline in the colour of the fill would not show, so it is left out. The comparison needs
    // the pen restored above.
    if (w.fillColour != w.penColour && w.outlineVisible) WritePolyline(w, poly.points, n, true);
    return;
  }
  WritePolyline(w, poly.points, n, true);
}

void WriteText(DxfWriterState& w, PayloadView payload) {
  std::string_view text;
  // An unreadable or empty text is skipped without ending the conversion.
  if (payload.empty() || engine::ReadText(payload, &text) || text.empty()) return;
  BeginDxfEntityOutput(w, kText);
  WriteDxfGroupReal(w, 10, w.x);
  WriteDxfGroupReal(w, 20, w.y);
  // The view need not end in a NUL, so it is copied into a string; ValueLine stops at the first
  // NUL inside the text.
  WriteDxfGroupString(w, 1, std::string(text).c_str());
  if (w.textAngleGiven && w.textAngle != 0) WriteDxfGroupReal(w, 50, AngleDegrees(w.textAngle));
  if (w.sizeGiven) {
    WriteDxfGroupReal(w, 40, w.textHeight);
    if (w.widthFactor != 0.0) WriteDxfGroupReal(w, 41, w.widthFactor);
  }
  if (w.fontGiven) {
    // A negative font number or one past the table selects style 0.
    const size_t id =
        w.fontId < 0 || static_cast<size_t>(w.fontId) >= StringTableSize(w.lists->styleNames)
            ? 0
            : static_cast<size_t>(w.fontId);
    WriteDxfGroupString(w, 7, w.lists->styleNames[id]);
  }
  if (w.orientationGiven) WriteDxfGroupReal(w, 51, AngleDegrees(w.orientation));
}

// A result of 0 also serves as "none": WriteItem then clears lineTypeGiven. Results must stay
// below kLineTypeNameCount, as they index the names directly.
int16_t LineTypeIndex(int16_t style) {
  switch (style) {
    case 1:
    case 2:
      return 1;
    case 3:
      return 5;
    case 5:
      return 6;
    case 6:
      return 8;
    default:
      return 0;
  }
}

void WriteArc(DxfWriterState& w, uint16_t opWord, PayloadView payload) {
  engine::ArcRecord arc;
  if (engine::ReadArc(opWord, payload, &arc)) return;
  // Equal angles mean a full turn, which DXF expresses as a circle without angles.
  const bool circle = arc.startAngle == arc.endAngle;
  BeginDxfEntityOutput(w, circle ? kCircle : kArc);
  WriteDxfGroupReal(w, 10, w.x);
  WriteDxfGroupReal(w, 20, w.y);
  WriteDxfGroupReal(w, 40, arc.radius.x);
  if (circle) return;
  WriteDxfGroupReal(w, 50, AngleDegrees(arc.startAngle));
  WriteDxfGroupReal(w, 51, AngleDegrees(arc.endAngle));
}

// A palette index as a DXF colour: pure black and pure white are colour 7, which every
// viewer draws in the contrast to its background; 0 (by block) becomes 7 as well.
bool PaletteEntryIs(const DxfWriterState& w, int16_t value, uint8_t level) {
  // Negative values are turned away before the cast, which would make them huge indexes.
  if (!w.header || value < 0) return false;
  return raster::PaletteColour(*w.header, static_cast<uint32_t>(value)) ==
         engine::Rgb{level, level, level};
}

int16_t DxfColour(const DxfWriterState& w, int16_t value) {
  if (value == 0 || PaletteEntryIs(w, value, 0) || PaletteEntryIs(w, value, 255)) return 7;
  return value;
}

// A white filled rectangle over the whole page is its paper, not an entity.
bool IsPageBackground(const DxfWriterState& w, const engine::PolyRecord& poly) {
  const ImageHeader* h = w.header;
  // Four corners, or five when the first is repeated at the end.
  if (!h || !w.fillIsWhite || w.fillStyle == engine::kFillHollow || poly.points.size() < 4 ||
      poly.points.size() > 5)
    return false;
  double minX = poly.points[0].x, maxX = minX, minY = poly.points[0].y, maxY = minY;
  for (size_t i = 0; i < poly.points.size(); ++i) {
    const FormatPoint p = poly.points[i];
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const double ox = h->floatOrigin.x, oy = h->floatOrigin.y;
  const double ex = ox + h->floatExtent.x, ey = oy + h->floatExtent.y;
  // A thousandth of the longer side: on a page of 1000 by 500 each edge may miss the page border
  // by 1.
  const double slack = 1e-3 * std::max(std::fabs(h->floatExtent.x), std::fabs(h->floatExtent.y));
  return minX <= ox + slack && minY <= oy + slack && maxX >= ex - slack &&
         maxY >= ey - slack;
}

// Items that cannot be read are dropped, and operators not handled here are ignored; neither ends
// the conversion.
void WriteItem(DxfWriterState& w, uint16_t opWord, PayloadView payload) {
  // The first four operators come as reals (0xB001 to 0xB004) or as 16-bit integers (1 to 4); line
  // width and fill are applied only to the reals.
  const bool reals = opWord >= 0xB001 && opWord <= 0xB004;
  const bool integers = opWord >= 1 && opWord <= 4;
  if (reals || integers) {
    const uint16_t op = engine::OpNumber(opWord);
    if (op <= 2) {
      FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return;
      if (op == 2) {
        // Taken before the current point moves on to p below.
        const FormatPoint from{w.x, w.y, 0};
        if (reals && w.thick) {
          BeginDxfEntityOutput(w, kPolyline);
          WriteDxfGroupInt(w, 66, 1);
          for (const FormatPoint& v : {from, p}) {
            BeginDxfEntityOutput(w, kVertex);
            WriteDxfGroupReal(w, 10, v.x);
            WriteDxfGroupReal(w, 20, v.y);
          }
          BeginDxfEntityOutput(w, kSeqEnd);
        } else {
          WriteLine(w, from, p);
        }
      }
      w.x = p.x;
      w.y = p.y;
      return;
    }
    engine::PolyRecord poly;
    if (engine::ReadPoly(opWord, payload, &poly)) return;
    const size_t n = poly.points.size();
    if (n == 0) return;
    if (reals && op == 3) return WritePolygon(w, poly);
    if (op == 3) {
      WritePolyline(w, poly.points, n, true);
    } else if (n == 2 && (integers || !w.thick)) {
      // A thick line of real coordinates is left to the polyline branch, the one place that can
      // carry a width.
      WriteLine(w, poly.points[0], poly.points[1]);
    } else if (reals && n == 1) {
      WriteLine(w, poly.points[0], poly.points[0]);
    } else {
      WritePolyline(w, poly.points, n, false);
    }
    const FormatPoint last = poly.points[n - 1];
    w.x = last.x;
    w.y = last.y;
    return;
  }
  uint16_t word = 0;
  // The result is only used further down, because the operators in the first switch have payloads
  // of their own layout.
  const bool hasWord = engine::ReadWord(payload, &word) == kOk;
  // Indexes and styles are signed, while angles use the raw word: 0xC000 is 270 degrees there and
  // would be negative here.
  const auto value = static_cast<int16_t>(word);
  switch (engine::OpNumber(opWord)) {
    case 7:
      if (opWord == 0x3007) WriteArc(w, opWord, payload);
      return;
    case 14:
      return WriteText(w, payload);
    case 8: {
      FormatPoint size;
      if (engine::ReadPointOp(opWord, payload, &size)) return;
      w.sizeGiven = true;
      // A size of 10 by 10 gives a height of 7 and a width factor of 10 / 7, about 1.43.
      w.textHeight = size.y * kTextHeightShare;
      w.widthFactor = w.textHeight != 0 ? size.x / w.textHeight : 0.0;
      return;
    }
    case 17: {
      double width = 0;
      if (engine::ReadLineWidth(opWord, payload, &width)) return;
      w.lineWidth = width;
      w.thick = width > 1;
      return;
    }
    default:
      break;
  }
  if (!hasWord) return;
  switch (engine::OpNumber(opWord)) {
    case 15:
      w.fontGiven = true;
      w.fontId = value;
      break;
    case 16:
      // Index 8 makes later entities go out without a colour group; penColour is still set, for
      // the comparison with the fill colour.
      w.colourGiven = value != 8;
      w.penColour = DxfColour(w, value);
      w.penIsWhite = PaletteEntryIs(w, value, 255);
      break;
    case 26:
      w.textAngleGiven = true;
      w.textAngle = word;
      break;
    case 28:
      w.orientationGiven = true;
      w.orientation = word;
      break;
    case 29:
      w.lineTypeIndex = LineTypeIndex(value);
      w.lineTypeGiven = w.lineTypeIndex != 0;
      break;
    case 31:
      w.fillStyle = value;
      break;
    case 32:
      w.fillColour = DxfColour(w, value);
      w.fillIsWhite = PaletteEntryIs(w, value, 255);
      break;
    case 49:
      w.outlineVisible = value == 0;
      break;
    default:
      break;
  }
}

WriterFilterState* FilterState(ImageHeader* h) {
  return static_cast<WriterFilterState*>(h->filterState);
}

// Whatever code the stream holds, the caller gets kErrWrite.
Result StreamFailure(const DxfWriterState& w) {
  return w.stream->error != kOk ? kErrWrite : kOk;
}

}  // namespace

Result OpenDxfWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst) return kErrInternal;
  auto* lists = NewFilterState<WriterFilterState>();
  if (!lists) return kErrInsufficientMemory;
  // Attached before anything can fail, so that close finds and frees the state after an early
  // return below.
  dst->filterState = lists;
  // The source's resource file wins; the destination's is used only if the source has none.
  core::IFile* resources = src->resourceFile ? src->resourceFile : dst->resourceFile;
  if (!resources) return kErrResourceNotInFile;
  if (Result r =
          core::LoadResourceStringTable(resources, kDxfLineTypeNamesItem, &lists->lineTypeNames))
    return r;
  if (Result r = core::LoadResourceStringTable(resources, kDxfStyleNamesItem, &lists->styleNames))
    return r;
  if (Result r = core::LoadResourceStringTable(resources, kDxfWriterStringsItem, &lists->strings))
    return r;
  // Must come before the first use of a string, which is the tag below.
  if (Result r = CheckLists(*lists)) return r;
  std::copy(std::begin(kDeclaredOps), std::end(kDeclaredOps), lists->declared);
  dst->declaredOps = lists->declared;
  // strncpy adds no terminator to a name of three or more letters, so the field is zeroed first.
  std::memset(dst->tag, 0, sizeof dst->tag);
  std::strncpy(dst->tag, lists->strings[kTag], 3);
  dst->flags = kWriterFlags;
  if (dst->palette) (void)core::MemFree(dst->palette);
  // Cleared at once, so that a failing palette load does not leave close a pointer to freed
  // memory.
  dst->palette = nullptr;
  const int32_t depth = core::GetTagInt(dst->tags, lists->strings[kDepthOption]);
  Result r;
  if (depth > 4) {
    dst->bitsPerPixel = 8;
    r = LoadDxfPalette(dst);
  } else {
    // A depth option of 0 gives 4 bits, 1 to 3 give 3, 4 gives 4; anything above 4 took the 8-bit
    // branch.
    dst->bitsPerPixel = depth == 0 ? 4 : (depth < 3 ? 3 : static_cast<uint8_t>(depth));
    r = LoadDxfColorTable(dst);
  }
  if (r) return r;
  dst->done = 0;
  dst->originX = dst->originY = 0;
  dst->floatOrigin.x = dst->floatOrigin.y = dst->floatOrigin.z = 0;
  dst->pitchX = dst->pitchY = kDxfPitch;
  SetDxfPaletteFields(dst);
  // Entry 0 (by block) is no colour an entity is written in: it holds white, so that white
  // is told apart from the greys nearest to it; black is entry 7.
  dst->palette[0] = dst->palette[1] = dst->palette[2] = 255;
  dst->whiteIndex = 0;
  dst->firstIndex = 0;
  dst->lastIndex = static_cast<uint16_t>(dst->bitsPerPixel == 8 ? 255 : 15);
  if (dst->fontDictionary) (void)core::ListDestroy(dst->fontDictionary);
  dst->fontDictionary = nullptr;
  return MakeDxfFontDictionary(dst, kWriterLastFontId);
}

Result WriteDxfEntities(ImageHeader* dst) {
  const WriterFilterState* lists = dst ? FilterState(dst) : nullptr;
  // The strings are there only after open has loaded them, so a call without open ends here.
  if (!lists || !lists->strings || !dst->stream || !dst->opFile) return kErrInternal;
  DxfWriterState w;
  w.stream = dst->stream;
  w.lists = lists;
  w.header = dst;
  WriteHeader(w, dst);
  WriteTables(w, dst);
  WriteEntityName(w, kSection);
  WriteDxfGroupString(w, 2, String(w, kEntities));
  if (Result r = StreamFailure(w)) return r;
  for (;;) {
    // Polled before the next item is read, so no item is held when the call returns.
    if (Aborted(dst)) return kErrUserAbort;
    void* item = core::OpFileReadItem(dst->opFile);
    // NULL means either the end or a failure; the error test after the loop tells them apart.
    if (!item) break;
    // Only a view of the item's memory, so the item may be freed only after WriteItem returns, and
    // WriteItem keeps no part of it.
    const PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
    WriteItem(w, core::OpFileItemOperator(item), payload);
    (void)core::OpFileFreeItem(item);
    if (w.stream->error != kOk || core::OpFileGetError(dst->opFile) != kOk) return kErrWrite;
  }
  if (core::OpFileGetError(dst->opFile) != kOk) return kErrWrite;
  // Reached only when the items have run out without an error; an aborted or failed file has no
  // end marks.
  WriteEntityName(w, kEndSec);
  WriteEntityName(w, kEof);
  return StreamFailure(w);
}

Result CloseDxfWriter(ImageHeader* dst) {
  if (!dst) return kOk;
  WriterFilterState* lists = FilterState(dst);
  // Done before the state test, so the header's own blocks are released even when open made no
  // state.
  FreeDxfHeaderBlocks(dst);
  if (!lists) return kOk;
  (void)core::FreeResourceStringTable(lists->lineTypeNames);
  (void)core::FreeResourceStringTable(lists->styleNames);
  (void)core::FreeResourceStringTable(lists->strings);
  // declaredOps points into the block freed next and is cleared first. The null palette argument
  // changes nothing, as it can match only a palette that is already null.
  DetachFromState(dst, nullptr, lists->declared);
  FreeFilterState(lists);
  // A second close then finds no state to free.
  dst->filterState = nullptr;
  return kOk;
}

// Filled by position: open, process, close, in the order in which they have to be called.
engine::FilterDriver dxfWriterDriver = {OpenDxfWriter, WriteDxfEntities, CloseDxfWriter, ""};

}  // namespace krpls::formats
