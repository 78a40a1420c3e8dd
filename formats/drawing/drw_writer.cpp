// The DRW writer: a fixed prologue, a font record per font of the picture, then one
// object record (and its points record) per figure: polylines, polygons, Bezier
// curves, arcs, pies, ellipses, curves through three points and text. The objects of a
// polygon set are gathered in a temp file and written after the compound path that
// holds them. Bitmaps and gradient fills are not written.
#include <strings.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/files.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/drawing/drw.h"
#include "formats/drawing/drw_format.h"
#include "formats/filter_helpers.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using vector::Point16;

constexpr uint16_t kPitch = 846;
constexpr size_t kObjectBytes = 81;
constexpr size_t kL = drw::kObjectData;
constexpr size_t kFontRecordBytes = 51;
constexpr size_t kFontSelectBytes = 76;
constexpr size_t kMaxLinePoints = 100;  // line points of one polyline object
constexpr size_t kCopyBlock = 1000;
// Keeps the count byte of a run below 0xFF, which is the value that marks a run.
constexpr size_t kMaxRun = 254;
constexpr uint16_t kTempFlags = core::kStreamWrite | core::kStreamCreate;

// Record types.
constexpr uint8_t kPoints = 6;
constexpr uint8_t kObject = 7;
constexpr uint8_t kFont = 21;
constexpr uint8_t kFontSelect = 31;
constexpr uint8_t kTextLine = 34;

// Object kinds.
constexpr uint8_t kArc = 0;
constexpr uint8_t kPolygon = 1;
constexpr uint8_t kEllipse = 3;
constexpr uint8_t kPolyline = 8;
constexpr uint8_t kPie = 9;
constexpr uint8_t kCompoundPath = 17;
constexpr uint8_t kThreePointCurve = 18;
constexpr uint8_t kBezierPath = 23;
constexpr uint8_t kTextPosition = 25;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

constexpr engine::DeclaredOp kWriterOps[] = {
    Op(GraphicalOp::MoveTo),
    Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),
    Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text),
    Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),
    Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineColor),
    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::FillColor),
    Op(GraphicalOp::BackgroundColor),
    Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::QuadraticCurve),
    Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),
    Op(GraphicalOp::Pie),
    Op(GraphicalOp::Arc),
    {engine::kOpCharSizeVariant, 0},
    Op(GraphicalOp::CharUpAngle),
    Op(GraphicalOp::CharOrientation),
    {0, 0},
};

// The prologue's stored bytes around the page size.
constexpr uint8_t kPrologueHead[57] = {
    0x01, 0xFF, 0x02,                                            // file header, version 2
    0x04, 0x03, 0x02, 0x00, 0x02, 0x02,                          //
    0x02, 0x21, 0x04, 0x00,                                      //
    0x04, 0x01, 0xFF, 0x03, 0xFF, 0x00,                          // page colour
    0x02, 0x0A, 0x00, 0x00,                                      // colour switch
    0x08, 0x0E, 0xFF, 0x08, 0x00,                                //
    0x02, 0x10, 0x00, 0x00,                                      //
    0x02, 0x19, 0xE0, 0x01,                                      // 480 units to the inch
    0x01, 0x18, 0x07,                                            //
    0x08, 0x1A, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x01, 0x00,  //
    0x04, 0x16, 0x01, 0x00, 0x01, 0x00,                          //
    0x0C, 0x1B,                                                  // page rectangle
};
// OpenDrwWriter puts the width and height, two bytes each, between the head and this tail, so the
// first eight bytes here complete the page rectangle that the head begins.
constexpr uint8_t kPrologueTail[27] = {
    0x68, 0x01, 0xF0, 0x00, 0x68, 0x01, 0xF0, 0x00,  // 360, 240, 360, 240
    0x04, 0x05, 0x00, 0x00, 0x01, 0x00,              //
    0x04, 0x09, 0xFF, 0x04, 0x00,                    // colour
    0x02, 0x1D, 0x00, 0x00,                          //
    0x02, 0x11, 0x01, 0x00,                          //
};

// Stores the low 16 bits, low byte first, with negatives in two's complement: -2 becomes FE FF.
// Higher bits are dropped without notice, so a caller has to bound any value whose size matters.
void Put16(uint8_t* at, int32_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void PutColour(uint8_t* at, Rgb c) {
  at[0] = c.red;
  at[1] = c.green;
  at[2] = c.blue;
}

// Covers palette entries 0 to 15, three bytes each, so index 15 reads bytes 45 to 47. A larger
// index or a header without a palette gives a default Rgb instead of an error.
Rgb PaletteEntry(const ImageHeader* h, size_t index) {
  if (!h->palette || index > 15) return {};
  return {h->palette[3 * index], h->palette[3 * index + 1], h->palette[3 * index + 2]};
}

}  // namespace

// Run-length coding: runs of three or more, and every run of 0xFF, as {FF, count, value}.
void AppendDrwRunLength(std::span<const uint8_t> data, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < data.size();) {
    const uint8_t v = data[i];
    size_t run = 1;
    while (run < kMaxRun && i + run < data.size() && data[i + run] == v) ++run;
    // 0xFF introduces a coded run, so even a single 0xFF has to be coded. The bytes 05 05 05 FF
    // become FF 03 05 FF 01 FF. Shorter runs of other values are copied as they are, since coding
    // them takes three bytes.
    if (run >= 3 || v == 0xFF) {
      out->insert(out->end(), {0xFF, static_cast<uint8_t>(run), v});
    } else {
      out->insert(out->end(), run, v);
    }
    // Runs longer than kMaxRun continue in the next pass: 300 zero bytes become FF FE 00 and then
    // FF 2E 00, for 254 and 46.
    i += run;
  }
}

namespace {

// A record is its length, its type and then the run-length coded data. The length counts the data
// before coding and is itself not coded, so it can differ from the number of bytes that follow in
// the stream.
Result WriteRecord(core::Stream* stream, uint8_t type, std::span<const uint8_t> data) {
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size() + 8);
  // A length below 255 takes one byte; a longer one takes 0xFF and two bytes, low byte first. The
  // 404 bytes of 101 points give FF 94 01. The data must not exceed 65535 bytes, which
  // WritePointsObject and WriteText ensure by their own limits.
  if (data.size() < 255) {
    bytes.push_back(static_cast<uint8_t>(data.size()));
  } else {
    bytes.insert(bytes.end(), {0xFF, static_cast<uint8_t>(data.size() & 0xFF),
                               static_cast<uint8_t>(data.size() >> 8)});
  }
  bytes.push_back(type);
  AppendDrwRunLength(data, &bytes);
  return WriteAll(stream, bytes.data(), bytes.size());
}

bool IsDefaultFont(const engine::FontDictionaryEntry& e) {
  return e.id == -1 || strcasecmp(e.name, drw::kDefaultFontName) == 0;
}

struct DrwWriter {
  // The first failure of opening or writing is kept here. WriteDrwObjects then refuses to run, and
  // CloseDrwWriter returns it and leaves out the end bytes.
  Result failure = kOk;
};

// The drawing state of one process call.
struct Drawing {
  ImageHeader* h = nullptr;
  // Opened and closed by WriteDrwObjects. Each polygon set reuses it from the start, so bytes of
  // an earlier, longer set can remain after the current position.
  core::Stream* temp = nullptr;
  Point16 current{};
  int16_t charWidth = 100, charHeight = 100;
  int16_t lineWidth = 1;
  uint8_t fillByte = 0x40;
  Rgb lineColour{}, fillColour{};
  int16_t fontId = 0;
  uint16_t textAngle = 0;
  uint8_t lineStyle = 0;
  bool inSet = false;
  // Objects written since the set began, not records: a text counts once although it takes three
  // records.
  int32_t members = 0;
  // The largest right and bottom box edges of the members, starting from zero, so members lying
  // wholly at negative coordinates leave it at zero.
  Point16 extent{};
  std::vector<Point16> linePoints;  // the pending run of lines, from its first point

  // Object, points and text records go through this choice of stream, so the functions that build
  // them need not know whether a set is open.
  core::Stream* Out() const { return inSet ? temp : h->stream; }
};

using ObjectRecord = std::array<uint8_t, kObjectBytes>;

// The common header: kind, line style, position (the box minimum), box and colour.
Point16 BuildObjectHeader(ObjectRecord& o, uint8_t kind, uint8_t lineStyle,
                          std::span<const Point16> points, Rgb lineColour, uint16_t rotation) {
  // Clears just the bytes before the kind-specific data. The rest stays as the caller made it,
  // which is why callers start from a zeroed record.
  std::fill(o.begin(), o.begin() + kL, 0);
  int16_t x1 = 32767, y1 = 32767, x2 = -32767, y2 = -32767;
  for (Point16 p : points) {
    x1 = std::min(x1, p.x);
    y1 = std::min(y1, p.y);
    x2 = std::max(x2, p.x);
    y2 = std::max(y2, p.y);
  }
  o[0] = kind;
  // The line style has four bits; the high part tells a rotated object (0x20) from an unrotated
  // one (0x80).
  o[1] = static_cast<uint8_t>((lineStyle & 0x0F) | (rotation != 0 ? 0x20 : 0x80));
  Put16(&o[2], x1);
  Put16(&o[4], y1);
  Put16(&o[6], x1);
  Put16(&o[8], y1);
  Put16(&o[10], x2);
  Put16(&o[12], y2);
  // A full turn is 65536 units. The angle is rounded to a whole degree and stored in tenths: 8192
  // gives 45 degrees and is stored as 450.
  const int32_t degrees = static_cast<int32_t>(std::floor(rotation * 360.0 / 65536 + 0.5));
  Put16(&o[14], degrees * 10);
  PutColour(&o[20], lineColour);
  // The box minimum is returned because points and curve fields are stored relative to it. Figures
  // and text ignore it and overwrite the position with a point of their own.
  return {x1, y1};
}

void FillObjectTail(ObjectRecord& o, Rgb firstColour, int16_t lineWidth) {
  PutColour(&o[56], firstColour);
  Put16(&o[60], lineWidth);
  Put16(&o[68], lineWidth);
}

void OffsetPoints(std::span<Point16> points, Point16 offset) {
  if (offset.x == 0 && offset.y == 0) return;
  for (Point16& p : points) {
    p = {vector::ClampToShort(p.x - offset.x), vector::ClampToShort(p.y - offset.y)};
  }
}

// An object record; inside a polygon set it is a member of the compound path to come.
Result WriteObject(Drawing& d, ObjectRecord& o) {
  // The tail is filled last, so callers set just the header and the kind-specific data before they
  // come here.
  FillObjectTail(o, PaletteEntry(d.h, 0), d.lineWidth);
  if (d.inSet) {
    ++d.members;
    // Reads the box maximum back from the finished header, so this works for each kind of object.
    // The cast to int16_t restores the sign of negative coordinates.
    d.extent = {std::max<int16_t>(d.extent.x, static_cast<int16_t>(o[10] | o[11] << 8)),
                std::max<int16_t>(d.extent.y, static_cast<int16_t>(o[12] | o[13] << 8))};
  }
  return WriteRecord(d.Out(), kObject, o);
}

void SetFill(const Drawing& d, ObjectRecord& o) {
  o[kL] = d.fillByte;
  PutColour(&o[kL + 1], d.fillColour);
}

Result WritePointsObject(Drawing& d, uint8_t kind, std::vector<Point16> points) {
  // With no points nothing is written and the call still succeeds. The upper limit is 16383
  // points, whose 65532 bytes still fit the 16-bit record length; a longer list is skipped whole.
  if (points.empty() || points.size() > 0xFFFF / 4) return kOk;
  ObjectRecord o{};
  const Point16 min = BuildObjectHeader(o, kind, d.lineStyle, points, d.lineColour, 0);
  SetFill(d, o);
  Put16(&o[kL + 5], 0);
  Put16(&o[kL + 7], static_cast<int32_t>(points.size()));
  if (Result r = WriteObject(d, o)) return r;
  // Must come after the header, whose box needs the absolute points. For (100,50) and (40,80) the
  // position is (40,50), and the points are stored as (60,0) and (0,30).
  OffsetPoints(points, min);
  std::vector<uint8_t> data;
  data.reserve(4 * points.size());
  for (Point16 p : points) {
    data.insert(data.end(),
                {static_cast<uint8_t>(p.x & 0xFF), static_cast<uint8_t>((p.x >> 8) & 0xFF),
                 static_cast<uint8_t>(p.y & 0xFF), static_cast<uint8_t>((p.y >> 8) & 0xFF)});
  }
  return WriteRecord(d.Out(), kPoints, data);
}

// Turns the pending run into one polyline object; a lone point draws nothing and is dropped. The
// swap empties the run before writing, so it starts afresh even when the write fails.
Result FlushLines(Drawing& d) {
  if (d.linePoints.size() < 2) {
    d.linePoints.clear();
    return kOk;
  }
  std::vector<Point16> points;
  points.swap(d.linePoints);
  return WritePointsObject(d, kPolyline, std::move(points));
}

Result LineTo(Drawing& d, Point16 p) {
  // The run starts at the current point, which a MoveTo or the previous figure left behind.
  if (d.linePoints.empty()) d.linePoints.push_back(d.current);
  d.linePoints.push_back(p);
  d.current = p;
  // The run is written once it holds 101 points, the start and 100 line ends. The last point then
  // starts the next run, so the pieces join: 150 lines become objects of 101 and 51 points.
  if (d.linePoints.size() <= kMaxLinePoints) return kOk;
  if (Result r = FlushLines(d)) return r;
  d.linePoints.push_back(p);
  return kOk;
}

// The cast drops any fraction toward zero before the value is limited to 16 bits, so 3.7 becomes 3
// and -3.7 becomes -3.
Point16 ToPoint(const engine::FormatPoint& p) {
  return {vector::ClampToShort(static_cast<int64_t>(p.x)),
          vector::ClampToShort(static_cast<int64_t>(p.y))};
}

std::vector<Point16> PointsOf(const engine::PointArray& a) {
  std::vector<Point16> points;
  points.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) points.push_back(ToPoint(a[i]));
  return points;
}

Point16 Relative(int32_t x, int32_t y, Point16 c) {
  return {vector::ClampToShort(x - c.x), vector::ClampToShort(y - c.y)};
}

// Arcs, pies and ellipses about the current point.
Result WriteFigure(Drawing& d, bool pie, uint16_t rotation, uint16_t start, uint16_t end,
                   Point16 radius) {
  // The current point is the centre and stays unchanged after the figure.
  const Point16 c = d.current;
  const int32_t rx = radius.x, ry = radius.y;
  const Point16 corners[2] = {{vector::ClampToShort(c.x - rx), vector::ClampToShort(c.y - ry)},
                              {vector::ClampToShort(c.x + rx), vector::ClampToShort(c.y + ry)}};
  ObjectRecord o{};
  uint8_t kind = kArc;
  // Equal angles make a pie a full ellipse. Inside a polygon set a pie is written as an arc
  // instead, whatever its angles.
  if (pie && !d.inSet) kind = start == end ? kEllipse : kPie;
  (void)BuildObjectHeader(o, kind, d.lineStyle, corners, d.lineColour, rotation);
  // The position of these kinds is the centre, not the box minimum that the header builder stored,
  // so this has to follow it.
  Put16(&o[2], c.x);
  Put16(&o[4], c.y);
  auto put = [&](size_t at, Point16 p) {
    Put16(&o[kL + at], p.x);
    Put16(&o[kL + at + 2], p.y);
  };
  // An ellipse stores two points, the box corners relative to the centre: centre (100,100) with
  // radii 30 and 20 gives (-30,-20) and (30,20). Arcs and pies store their two end points first
  // and then the same corners.
  if (kind == kEllipse) {
    put(5, Relative(corners[0].x, corners[0].y, c));
    put(9, Relative(corners[1].x, corners[1].y, c));
  } else {
    const double turn = 2 * std::numbers::pi / 65536;
    // With equal angles both ends stay at the rightmost point of the figure, without any
    // trigonometry.
    Point16 from{vector::ClampToShort(c.x + rx), c.y}, to = from;
    if (start != end) {
      // Angles run counterclockwise from the right while y grows downward, so the sine is
      // subtracted. With centre (100,100) and radii 30 and 20, a start of 16384, a quarter turn,
      // gives (100,80), stored as (0,-20). The rotation is not applied here; it goes into the
      // header.
      from = {vector::TruncFloatToShort(rx * std::cos(start * turn) + c.x),
              vector::TruncFloatToShort(c.y - ry * std::sin(start * turn))};
      to = {vector::TruncFloatToShort(rx * std::cos(end * turn) + c.x),
            vector::TruncFloatToShort(c.y - ry * std::sin(end * turn))};
    }
    put(5, Relative(from.x, from.y, c));
    put(9, Relative(to.x, to.y, c));
    put(13, Relative(corners[0].x, corners[0].y, c));
    put(17, Relative(corners[1].x, corners[1].y, c));
  }
  SetFill(d, o);
  return WriteObject(d, o);
}

Result WriteQuadratic(Drawing& d, const std::array<engine::FormatPoint, 3>& q) {
  std::array<Point16, 3> p{ToPoint(q[0]), ToPoint(q[1]), ToPoint(q[2])};
  ObjectRecord o{};
  const Point16 min = BuildObjectHeader(o, kThreePointCurve, d.lineStyle, p, d.lineColour, 0);
  // The record wants a point on the curve where the operator gives a control point, so this takes
  // the curve's point at its half-way parameter, a quarter of p0 + 2*p1 + p2. For (0,0), (50,100),
  // (100,0) it is (50,50). The box above still includes the control point and can be larger than
  // the curve.
  const Point16 mid{static_cast<int16_t>((p[0].x + 2 * p[1].x + p[2].x) >> 2),
                    static_cast<int16_t>((p[0].y + 2 * p[1].y + p[2].y) >> 2)};
  const Point16 fields[3] = {p[0], mid, p[2]};
  for (size_t i = 0; i < 3; ++i) {
    const Point16 r = Relative(fields[i].x, fields[i].y, min);
    Put16(&o[kL + 5 + 4 * i], r.x);
    Put16(&o[kL + 7 + 4 * i], r.y);
  }
  SetFill(d, o);
  d.current = p[2];
  return WriteObject(d, o);
}

Result WriteText(Drawing& d, std::string_view text) {
  // The limit keeps the 17 bytes before the text plus the text itself within a 16-bit record
  // length, and the product of width and count below within 32 bits.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), 0xFFFF - 17));
  const Point16 at = d.current;
  const int32_t run = d.charWidth * n;
  // The text extends upward from its start point, so the height is subtracted. The width is an
  // estimate of one charWidth per byte of text.
  const Point16 box[2] = {
      at, {vector::ClampToShort(at.x + run), vector::ClampToShort(at.y - d.charHeight)}};
  ObjectRecord o{};
  (void)BuildObjectHeader(o, kTextPosition, d.lineStyle, box, d.lineColour, d.textAngle);
  // The position is the start of the text, not the top left corner of its box.
  Put16(&o[2], at.x);
  Put16(&o[4], at.y);
  o[kL] = 0x3E;
  o[kL + 1] = 0x22;
  if (Result r = WriteObject(d, o)) return r;

  std::array<uint8_t, kFontSelectBytes> select{};
  select[1] = 8;
  // Pairs of byte offset and 16-bit value. The entries that vary come from the font id, character
  // size, estimated width and text length; n + 17 at offset 39 equals the size of the text record
  // below.
  const std::pair<size_t, int32_t> words[] = {
      {2, 6},
      {6, d.fontId},
      {8, d.charWidth},
      {10, d.charHeight},
      {12, 1},
      {16, 1920},
      {23, 9},
      {25, d.charHeight},
      {27, d.charHeight},
      {31, -d.charHeight},
      {33, run},
      {37, 8998},
      {39, n + 17},
      {45, 5281},
      {47, 6144},
      {49, 36609},
      {52, 3},
      {54, 7},
      {56, 3},
      {58, 7775},
      {60, 255},
      {62, 300},
      {64, 3},
      {66, 8228},
      {68, 255},
      {70, 436},
      {72, 259},
      {74, 6548},
  };
  for (const auto& [offset, value] : words) Put16(&select[offset], value);
  select[51] = 33;
  if (Result r = WriteRecord(d.Out(), kFontSelect, select)) return r;

  std::vector<uint8_t> line(17 + static_cast<size_t>(n), 0);
  line[0] = 4;
  // Counts the bytes after this word: the record has 17 + n, and the first three are already
  // behind it.
  Put16(&line[1], n + 14);
  Put16(&line[7], run);
  Put16(&line[9], d.charHeight);
  Put16(&line[11], run);
  Put16(&line[15], n);
  std::memcpy(line.data() + 17, text.data(), static_cast<size_t>(n));
  return WriteRecord(d.Out(), kTextLine, line);
}

// The gathered members, after the compound path that holds them.
Result EndPolygonSet(Drawing& d) {
  // Cleared first, so that the compound path goes to the destination stream and is not counted as
  // a member of itself.
  d.inSet = false;
  // No members means that nothing went to the temp file for this set, so there is nothing to copy
  // either.
  if (d.members == 0) return kOk;
  ObjectRecord o{};
  const Point16 box[2] = {{0, 0}, d.extent};
  (void)BuildObjectHeader(o, kCompoundPath, d.lineStyle, box, d.lineColour, 0);
  SetFill(d, o);
  Put16(&o[kL + 9], d.members);
  if (Result r = WriteObject(d, o)) return r;
  // Taken before the rewind, because the position marks where this set ends. Copying to the end of
  // the file instead could bring in bytes of an earlier set. The bytes are already complete
  // records and are copied unchanged.
  const core::StreamOffset end = d.temp->position;
  if (Result r = SeekFromStart(d.temp, 0)) return r;
  std::vector<uint8_t> block(kCopyBlock);
  for (core::StreamOffset left = end; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<core::StreamOffset>(left, kCopyBlock));
    if (Result r = ReadExact(d.temp, block.data(), n)) return r;
    if (Result r = WriteAll(d.h->stream, block.data(), n)) return r;
    left -= static_cast<core::StreamOffset>(n);
  }
  return kOk;
}

// Styles not listed, 0 and 2 among them, give 0x40, the same fill byte a new Drawing starts with.
uint8_t FillByteOf(uint16_t style) {
  switch (style) {
    case 1:
      return 0x00;
    case 3:
      return 0xC2;
    case 4:
      return 0xC3;
    case 5:
      return 0xC5;
    case 6:
      return 0xC1;
    case 7:
      return 0xC0;
    case 8:
      return 0xC4;
    default:
      return 0x40;
  }
}

// Several styles share a result, 1 with 2 and 3 with 4. Results stay within 0 to 4 and so fit the
// four bits the object header has for them.
uint8_t LineStyleOf(uint16_t style) {
  switch (style) {
    case 1:
    case 2:
      return 1;
    case 3:
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 4;
    default:
      return 0;
  }
}

Result WriteItem(Drawing& d, uint16_t opWord, engine::PayloadView payload) {
  // Items in other formats are skipped before the flush below, so they do not split a run of
  // lines.
  if (engine::OpFormat(opWord) != engine::kFormatI16) return kOk;
  const auto op = static_cast<GraphicalOp>(engine::OpNumber(opWord));
  // Any other operator ends the run before it takes effect. The lines are thus written with the
  // colour, width and style in force when they were drawn, and into the set they belong to when
  // one begins or ends.
  if (op != GraphicalOp::LineTo) {
    if (Result r = FlushLines(d)) return r;
  }
  uint16_t word = 0;
  engine::FormatPoint point;
  Rgb colour;
  switch (op) {
    case GraphicalOp::MoveTo:
      // The read helpers return nonzero on failure. Here and in the cases below an unreadable item
      // is passed over and leaves the drawing state as it was.
      if (!engine::ReadPointOp(opWord, payload, &point)) d.current = ToPoint(point);
      return kOk;
    case GraphicalOp::LineTo:
      if (engine::ReadPointOp(opWord, payload, &point)) return kOk;
      return LineTo(d, ToPoint(point));
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly) || poly.points.empty()) return kOk;
      std::vector<Point16> points = PointsOf(poly.points);
      // A closed polygon ends where it began. Inside a set it is written as a polyline instead,
      // and the current point becomes its last point.
      d.current = op == GraphicalOp::Polygon && !d.inSet ? points.front() : points.back();
      const uint8_t kind = op == GraphicalOp::Polygon && !d.inSet ? kPolygon : kPolyline;
      return WritePointsObject(d, kind, std::move(points));
    }
    case GraphicalOp::Pie: {
      engine::PieRecord pie;
      if (engine::ReadPie(opWord, payload, &pie)) return kOk;
      return WriteFigure(d, true, pie.rotation, pie.startAngle, pie.endAngle, ToPoint(pie.radius));
    }
    case GraphicalOp::Arc: {
      engine::ArcRecord arc;
      if (engine::ReadArc(opWord, payload, &arc)) return kOk;
      return WriteFigure(d, false, arc.rotation, arc.startAngle, arc.endAngle, ToPoint(arc.radius));
    }
    case GraphicalOp::CharSize:
      if (engine::ReadPointOp(opWord, payload, &point)) return kOk;
      d.charWidth = ToPoint(point).x;
      d.charHeight = ToPoint(point).y;
      return kOk;
    case GraphicalOp::Text: {
      std::string_view text;
      if (engine::ReadText(payload, &text)) return kOk;
      return WriteText(d, text);
    }
    case GraphicalOp::SelectFont: {
      int16_t id = 0;
      // Id -1 is the default font, which WriteObjects writes under number 0.
      if (!engine::ReadSignedWord(payload, &id)) d.fontId = id == -1 ? 0 : id;
      return kOk;
    }
    case GraphicalOp::PenColorIndex:
      if (!engine::ReadWord(payload, &word)) d.lineColour = PaletteEntry(d.h, word);
      return kOk;
    case GraphicalOp::LineWidth: {
      double width = 0;
      if (!engine::ReadLineWidth(opWord, payload, &width))
        d.lineWidth = vector::TruncFloatToShort(width);
      return kOk;
    }
    case GraphicalOp::CubicCurve: {
      std::array<engine::FormatPoint, 4> c;
      if (engine::ReadCubicCurve(opWord, payload, &c)) return kOk;
      std::vector<Point16> points{ToPoint(c[0]), ToPoint(c[1]), ToPoint(c[2]), ToPoint(c[3])};
      // Has to be read before the points are moved into the call.
      d.current = points[3];
      return WritePointsObject(d, kBezierPath, std::move(points));
    }
    case GraphicalOp::TextAngle:
      if (!engine::ReadWord(payload, &word)) d.textAngle = word;
      return kOk;
    case GraphicalOp::LineStyle:
      if (!engine::ReadWord(payload, &word))
        d.lineStyle = LineStyleOf(word & engine::kLineStyleMask);
      return kOk;
    case GraphicalOp::LineColor:
      if (!engine::ReadColor(payload, &colour)) d.lineColour = colour;
      return kOk;
    case GraphicalOp::FillStyle:
      if (!engine::ReadWord(payload, &word)) d.fillByte = FillByteOf(word);
      return kOk;
    case GraphicalOp::FillColorIndex:
      if (!engine::ReadWord(payload, &word)) d.fillColour = PaletteEntry(d.h, word);
      return kOk;
    case GraphicalOp::BeginPolygonSet:
      // A second begin inside an open set is ignored, so the first end closes it.
      if (d.inSet) return kOk;
      // After an earlier set the position is at that set's end, and EndPolygonSet takes the
      // position as the length of the set.
      if (d.temp->position != 0) {
        if (Result r = SeekFromStart(d.temp, 0)) return r;
      }
      d.inSet = true;
      d.members = 0;
      d.extent = {0, 0};
      return kOk;
    case GraphicalOp::EndPolygonSet:
      return d.inSet ? EndPolygonSet(d) : kOk;
    case GraphicalOp::FillColor:
      if (!engine::ReadColor(payload, &colour)) d.fillColour = colour;
      return kOk;
    case GraphicalOp::QuadraticCurve: {
      std::array<engine::FormatPoint, 3> q;
      if (engine::ReadQuadraticCurve(opWord, payload, &q)) return kOk;
      return WriteQuadratic(d, q);
    }
    default:
      return kOk;
  }
}

Result WriteObjects(ImageHeader* dst, Drawing& d) {
  for (void* node = core::ListHead(dst->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    std::array<uint8_t, kFontRecordBytes> font{};
    const bool isDefault = IsDefaultFont(*e);
    // The number is one byte, so the low eight bits of the id are kept.
    font[0] = static_cast<uint8_t>(isDefault ? 0 : e->id);
    Put16(&font[1], 32);
    Put16(&font[3], 19);
    Put16(&font[9], 400);
    font[14] = 255;
    font[15] = 3;
    font[16] = 2;
    font[17] = 1;
    font[18] = 18;
    const char* name = isDefault ? "Roman" : e->name;
    // At most 31 bytes go in from offset 19, which leaves the last of the 51 bytes zero as the end
    // of the name.
    std::memcpy(&font[19], name, std::min<size_t>(strnlen(name, engine::kFontNameMaxChars), 31));
    if (Result r = WriteRecord(dst->stream, kFont, font)) return r;
  }
  // Each item is freed whatever became of it. A user abort is returned as such, while other
  // failures are reported as a write error.
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    Result r = Aborted(dst) ? kErrUserAbort : kOk;
    if (!r) {
      const engine::PayloadView payload(static_cast<const uint8_t*>(item),
                                        core::OpFileItemLength(item));
      r = WriteItem(d, core::OpFileItemOperator(item), payload);
    }
    (void)core::OpFileFreeItem(item);
    if (r == kErrUserAbort) return r;
    if (r || dst->stream->error || core::OpFileGetError(dst->opFile)) return kErrWrite;
  }
  // A picture that ends in lines has no later operator to flush them.
  if (FlushLines(d) != kOk) return kErrWrite;
  return core::OpFileGetError(dst->opFile) ? kErrWrite : kOk;
}

Result OpenDrwWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst || !dst->stream) return kErrOpenDestination;
  // Cleared before anything can fail, so that CloseDrwWriter finds no state after an early error.
  dst->filterState = nullptr;
  if (Result r = InstallDeclaredOps(dst, kWriterOps)) return r;
  if (!drw::InstallDefaultPalette(dst)) return kErrOutOfMemory;
  dst->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYDown;
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  dst->originX = 0;
  dst->originY = 0;
  auto* w = NewFilterState<DrwWriter>();
  if (!w) return kErrOutOfMemory;
  dst->filterState = w;
  if (Result r = engine::BuildFontDictionary(dst)) return w->failure = r;
  bool hasDefault = false;
  for (void* node = core::ListHead(dst->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    hasDefault = hasDefault || strcasecmp(e->name, drw::kDefaultFontName) == 0;
  }
  // WriteObjects turns this entry into font 0, the number selected until the picture chooses a
  // font, so that number has a record even if the picture's fonts do not include the default.
  if (!hasDefault) {
    if (engine::AppendFontEntry(dst, -1, drw::kDefaultFontName) != kOk)
      return w->failure = kErrInsufficientMemory;
  }
  std::vector<uint8_t> prologue(std::begin(kPrologueHead), std::end(kPrologueHead));
  prologue.insert(
      prologue.end(),
      {static_cast<uint8_t>(dst->width & 0xFF), static_cast<uint8_t>((dst->width >> 8) & 0xFF),
       static_cast<uint8_t>(dst->height & 0xFF), static_cast<uint8_t>((dst->height >> 8) & 0xFF)});
  prologue.insert(prologue.end(), std::begin(kPrologueTail), std::end(kPrologueTail));
  return w->failure = WriteAll(dst->stream, prologue.data(), prologue.size());
}

Result WriteDrwObjects(ImageHeader* dst) {
  auto* w = static_cast<DrwWriter*>(dst->filterState);
  if (!w) return kErrInternal;
  if (w->failure) return w->failure;
  Drawing d;
  // Until the picture sets colours, lines use palette entry 1 and fills entry 0.
  d.h = dst;
  d.lineColour = PaletteEntry(dst, 1);
  d.fillColour = PaletteEntry(dst, 0);
  // The temp file of polygon sets stays for inspection only with DEBUG.
  const bool keep = core::GetTag(dst->tags, engine::kOptionDebug) != nullptr;
  if (Result r = core::OpenTempFileStream(&d.temp, kTempFlags, keep)) return w->failure = r;
  Result r = WriteObjects(dst, d);
  // The temp file is closed on failure too, and an error from writing takes precedence over one
  // from closing.
  const Result closed = d.temp->close(d.temp);
  if (!r) r = closed;
  return w->failure = r;
}

Result CloseDrwWriter(ImageHeader* dst) {
  auto* w = static_cast<DrwWriter*>(dst->filterState);
  // The result is copied out before the state is freed. Header blocks are released whether or not
  // the writing succeeded.
  Result r = w ? w->failure : kOk;
  if (w && !r) {
    static constexpr uint8_t kEnd[2] = {0x00, 0xFE};
    r = WriteAll(dst->stream, kEnd, sizeof kEnd);
  }
  FreeFilterState(w);
  dst->filterState = nullptr;
  engine::FreeFontDictionary(dst);
  (void)core::MemFreeAndClear(&dst->palette);
  (void)core::MemFreeAndClear(&dst->declaredOps);
  return r;
}

}  // namespace

engine::FilterDriver drwWriterDriver = {OpenDrwWriter, WriteDrwObjects, CloseDrwWriter, ""};

}  // namespace krpls::formats
