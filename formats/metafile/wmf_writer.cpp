// The Windows metafile writer. One page becomes one file: the header block (placeable
// header unless VENTURA, metafile header, prologue) written as a placeholder and filled
// in at the end, the initial pen, the records of every item, the end record.
//
// Objects are made only when a drawing needs them and their attributes changed; a new
// object takes a slot before the old one of its role is freed, so slot numbers are the
// indices the player assigns. Not written: clip regions (the vector engine clips first,
// since the four-word region record is misread by players), text outlines (fonts are
// named, not drawn).
#include "formats/metafile/wmf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/list.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/dib_writer.h"
#include "formats/metafile/wmf_records.h"
#include "platform/gdi.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using core::ByteWriter;
using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using vector::Point16;

constexpr uint16_t kVectorFlags = engine::kHeaderVector | engine::kHeaderYDown;
// The 22 bytes of the placeable header plus the 88 below. HeaderBlock must produce exactly this
// many bytes, because it is written over a placeholder of this size with the first records right
// behind it.
constexpr size_t kHeaderBlockBytes = 110;
// 18 bytes of metafile header, five prologue records of 8 bytes and three of 10. Adding a record
// to HeaderBlock changes this value and the one above.
constexpr uint32_t kPrologueMetaBytes = 88;  // metafile header and prologue
constexpr uint32_t kInitialLargestBytes = 100;
// Lies outside the 24 bits of a COLORREF, so it differs from any real colour and forces the first
// comparison to see a change.
constexpr uint32_t kNoColour = 0xFFFFFFFF;
constexpr size_t kMaxPolylinePoints = 60;
constexpr int16_t kPenSolid = 0;
constexpr int16_t kPenDash = 1;
constexpr int16_t kPenNull = 5;
constexpr uint16_t kModeTransparent = 1;
constexpr uint16_t kModeOpaque = 2;
constexpr uint16_t kAlignBaseline = 24;
constexpr uint16_t kRopCopyPen = 13;
// This operation and the next are the two passes of a band with a transparent index, see
// WriteBand.
constexpr uint32_t kRopSourceAnd = 0x008800C6;
constexpr uint32_t kRopSourcePaint = 0x00EE0086;
constexpr uint16_t kPatternBrushStyle = 3;
constexpr size_t kStretchDibHeadBytes = 28;  // record head, raster operation, nine words
// Part of the font height by which cell-centred text is moved down from the current point.
constexpr double kVerticalCentreShare = 0.65;
constexpr char kFallbackFace[] = "Arial";

using engine::DeclaredOp;
constexpr uint16_t W(GraphicalOp op) { return engine::MakeOpWord(op); }
// The operators announced to the engine through dst->declaredOps, each with a word of details on
// what is accepted. ConvertItem has to handle what stands here.
constexpr DeclaredOp kDeclaredOps[] = {
    {W(GraphicalOp::MoveTo), 0},
    {W(GraphicalOp::LineTo), 0},
    {W(GraphicalOp::Polygon), 0},
    {W(GraphicalOp::Polyline), 0},
    {W(GraphicalOp::Text), 0},
    {W(GraphicalOp::SelectFont), 0},
    {W(GraphicalOp::TextAlign), 0x1707},
    {W(GraphicalOp::CharSize), 0},
    {W(GraphicalOp::LineWidth), 0},
    {W(GraphicalOp::Arc), engine::kArcRightAngleRotations},
    {W(GraphicalOp::Ellipse), engine::kArcRightAngleRotations},
    {W(GraphicalOp::Nop), 0},
    {W(GraphicalOp::TextAngle), engine::kTextAngleAny},
    {W(GraphicalOp::CharOrientation), engine::kTextAngleRightAngles},
    {W(GraphicalOp::BeginPolygonSet), 1},
    {W(GraphicalOp::EndPolygonSet), 0},
    {W(GraphicalOp::LineStyle), 0},
    {W(GraphicalOp::LineColor), 0},
    {W(GraphicalOp::FillColor), 0},
    {W(GraphicalOp::FillStyle), 0},
    {W(GraphicalOp::FillPattern), 0},
    {W(GraphicalOp::LineVisibility), 0},
    {W(GraphicalOp::BackgroundColor), 0},
    {W(GraphicalOp::BackgroundMode), 0},
    {W(GraphicalOp::RasterPitch), 0},
    {W(GraphicalOp::PackedBand), 0x1F},
    {W(GraphicalOp::Pie), engine::kArcCentreAtCurrentPoint},
    {W(GraphicalOp::IndexTransparency), 0},
};

// What open sets up and close frees.
struct WmfWriterState {
  // One element more than the table; open copies only the table, so the last element stays zero.
  DeclaredOp declaredOps[std::size(kDeclaredOps) + 1] = {};
  // White at index 0 and black at 1, as open sets whiteIndex and blackIndex. It is part of the
  // state block, so FreePalette must not free it on its own.
  uint8_t twoColours[6] = {255, 255, 255, 0, 0, 0};  // the palette of pictures without rasters
};

// Has no comparison of its own: whoever changes a field sets penDirty, and Prepare turns that into
// a new pen object.
struct Pen {
  int16_t style = kPenSolid;
  int16_t widthX = 0;
  int16_t widthY = 0;
  uint32_t colour = 0;
};

// Compared as a whole by TakeWantedBrush to decide whether a new brush object is due.
struct Brush {
  int16_t style = 0;
  uint32_t colour = 0;
  int16_t hatch = 0;
  friend bool operator==(const Brush&, const Brush&) = default;
};

// One object role's slot in the player's table.
struct Role {
  // -1 until the role has its first object, which tells CreateObject that there is nothing to
  // delete.
  int slot = -1;
};

// Everything one page's file needs; lives for one call of WriteWmfRecords.
struct Page {
  ImageHeader* dst = nullptr;
  core::Stream* stream = nullptr;
  WmfHandleTable handles;
  std::vector<uint8_t> records;  // the records of the current item
  Result failure = kOk;
  bool placeable = true;
  core::StreamOffset start = 0;
  // Bytes from the metafile header on, without the placeable header. It starts with the prologue
  // already counted and grows in FlushWmfRecords.
  uint32_t metaBytes = kPrologueMetaBytes;
  // Size of the largest record so far, in bytes, raised by Note.
  uint32_t largestBytes = kInitialLargestBytes;

  // The current point of the operator stream. The player's own position can lag behind it, and
  // ItemLoop writes a MOVETO when an operator depends on it.
  Point16 current{0, 0};
  // A MoveTo is held here until an arc or a text needs it, so moves in front of polylines cost no
  // record.
  Point16 pendingMove{0, 0};
  bool movePending = false;
  uint16_t previousOp = 0;

  Pen pen;
  // The last style asked for by LineStyle; Prepare puts it back when a null pen has to draw again.
  int16_t rememberedStyle = kPenSolid;
  uint16_t edgeVisibility = engine::kLinesVisible;
  bool penDirty = false;
  // The brush the operators have asked for, against the one below that was last taken for writing.
  // The two fonts further down work the same way.
  Brush wantedBrush;
  Brush brush{0, kNoColour, 0};
  bool brushDirty = false;
  platform::LOGFONT wantedFont;
  platform::LOGFONT font;
  // Starts true so that the first text creates a font even if no font operator came before it.
  bool fontDirty = true;
  int lastFontId = -1;
  bool verticalCentre = false;
  Role penRole, brushRole, patternRole, fontRole;

  // Until this is set nothing is assumed about the player's text colour, so the first text writes
  // one even if it is black.
  bool textColourSet = false;
  uint32_t textColour = 0;
  uint32_t backgroundColour = kNoColour;
  // Agrees with the SETBKMODE record of the prologue and must follow it if that changes.
  uint16_t backgroundMode = kModeOpaque;

  bool inSet = false;
  std::vector<std::vector<Point16>> set;

  // Output pitch over raster pitch, by which band coordinates are scaled; 1 to 1 until a
  // RasterPitch operator arrives.
  int32_t ratioNumX = 1, ratioDenX = 1, ratioNumY = 1, ratioDenY = 1;
  bool paletteWritten = false;
  // Transparency value of each palette index seen so far; transparentIndex is the first one whose
  // value is 255, or -1.
  std::vector<uint8_t> transparency;
  int transparentIndex = -1;

  bool haveTextAngle = false;
  int16_t textAngle = 0;
  double textCos = 1, textSin = 0;
};

platform::LOGFONT InitialFont() {
  platform::LOGFONT f;
  f.lfHeight = 15;
  f.lfWidth = 8;
  f.lfWeight = 0;
  f.lfQuality = 1;
  f.lfPitchAndFamily = 0x32;
  f.lfFaceName = "Default";
  return f;
}

// Face names are compared without regard to case, so a change of case alone does not cost a new
// font object.
bool SameFont(const platform::LOGFONT& a, const platform::LOGFONT& b) {
  return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
         a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut &&
         a.lfCharSet == b.lfCharSet && a.lfOutPrecision == b.lfOutPrecision &&
         a.lfClipPrecision == b.lfClipPrecision && a.lfQuality == b.lfQuality &&
         a.lfPitchAndFamily == b.lfPitchAndFamily &&
         core::StrCmpNoCase(a.lfFaceName.c_str(), b.lfFaceName.c_str()) == 0;
}

// Reads three bytes; callers check the payload length first.
uint32_t ColourOf(const uint8_t* payload) {
  return wmf::ColorRef({payload[0], payload[1], payload[2]});
}

Rgb PaletteColour(const ImageHeader* dst, size_t index) {
  // Depths above 8 are cut to 8, so the shift gives at most 256 entries. An index outside the
  // palette, or no palette at all, yields a default colour.
  if (!dst->palette || index >= (size_t{1} << std::min<unsigned>(dst->bitsPerPixel, 8))) return {};
  return {dst->palette[3 * index], dst->palette[3 * index + 1], dst->palette[3 * index + 2]};
}

// Keeps the low 16 bits, so a negative coordinate goes out in two's complement: -5 becomes 0xFFFB.
uint16_t U(int v) { return static_cast<uint16_t>(v); }

// --- Records ---

void Note(Page& p, size_t bytes) {
  // Whoever adds a record reports its size in bytes here, because the metafile header has to state
  // the largest one.
  p.largestBytes = std::max(p.largestBytes, static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX)));
}

// Takes the parameters in file order, the last argument of the drawing call first. The record
// stays in p.records until FlushWmfRecords.
void Emit(Page& p, uint16_t function, std::initializer_list<uint16_t> params) {
  ByteWriter out(p.records);
  wmf::PutRecord(out, function, params);
  Note(p, wmf::kRecordHeadBytes + 2 * params.size());
}

void EmitColour(Page& p, uint16_t function, uint32_t colour) {
  Emit(p, function, {U(colour & 0xFFFF), U(colour >> 16)});
}

// Moves the gathered records to the stream and counts them towards the file size. Records that
// bypass it would be missing from the size in the header and from the final seek.
Result FlushWmfRecords(Page& p) {
  if (p.records.empty()) return kOk;
  const Result r = WriteAll(p.stream, p.records.data(), p.records.size());
  p.metaBytes += static_cast<uint32_t>(p.records.size());
  p.records.clear();
  return r;
}

// CREATE record with a new slot, SELECTOBJECT, then DELETEOBJECT of the role's old one.
template <typename PutCreate>
Result CreateObject(Page& p, Role& role, PutCreate&& putCreate) {
  // The new slot is taken while the old one is still in use, just as the player will do it. With a
  // pen in slot 0, its successor gets slot 1 and slot 0 becomes free, to be taken by the next
  // object of any role.
  const int slot = AllocWmfHandle(&p.handles);
  if (slot < 0) return kErrInsufficientMemory;
  putCreate();
  // Selecting comes before deleting, so the old object is no longer in use when its DELETEOBJECT
  // arrives.
  Emit(p, wmf::kSelectObject, {U(slot)});
  if (role.slot >= 0) {
    ReleaseWmfHandle(&p.handles, role.slot);
    Emit(p, wmf::kDeleteObject, {U(role.slot)});
  }
  role.slot = slot;
  return FlushWmfRecords(p);
}

Result CreatePen(Page& p) {
  p.penDirty = false;
  return CreateObject(p, p.penRole, [&] {
    Emit(p, wmf::kCreatePenIndirect,
         {U(p.pen.style), U(p.pen.widthX), U(p.pen.widthY), U(p.pen.colour & 0xFFFF),
          U(p.pen.colour >> 16)});
  });
}

Result CreateBrush(Page& p) {
  p.brushDirty = false;
  return CreateObject(p, p.brushRole, [&] {
    Emit(p, wmf::kCreateBrushIndirect,
         {U(p.brush.style), U(p.brush.colour & 0xFFFF), U(p.brush.colour >> 16), U(p.brush.hatch)});
  });
}

// Writes the record even when the mode is unchanged; callers that want to save it compare first.
void SetBackgroundMode(Page& p, uint16_t mode) {
  Emit(p, wmf::kSetBkMode, {mode});
  p.backgroundMode = mode;
}

// The preparation of drawing operators: edge visibility, transparent gaps of styled
// lines, then brush and pen.
enum class Shape { kPolygon, kLine, kFilledCurve, kPie };

// Brings the player's pen, brush and background mode in line with the page before a shape is
// written. Everything it emits has to stand in front of the shape's record, and FinishStyled
// belongs behind it.
Result Prepare(Page& p, Shape shape) {
  if (shape == Shape::kPolygon) {
    // Only polygons obey the edge visibility: hidden edges are drawn with a null pen, and visible
    // ones get the remembered style back.
    if (p.edgeVisibility == engine::kLinesInvisible && p.pen.style != kPenNull) {
      p.pen.style = kPenNull;
      p.penDirty = true;
    } else if (p.edgeVisibility == engine::kLinesVisible && p.pen.style == kPenNull) {
      p.pen.style = p.rememberedStyle;
      p.penDirty = true;
    }
  } else if (shape != Shape::kPie && p.pen.style == kPenNull) {
    // Lines and filled curves are drawn even while polygon edges are hidden, so a null pen gives
    // way to the remembered style. A pie keeps the pen it finds.
    p.pen.style = p.rememberedStyle;
    p.penDirty = true;
  }
  // A non-solid pen would fill its gaps with the background colour in opaque mode. The null pen
  // counts as non-solid here too.
  if (p.pen.style != kPenSolid && p.backgroundMode == kModeOpaque) {
    SetBackgroundMode(p, kModeTransparent);
  }
  // A line needs no brush, so a changed one stays dirty until something is filled, and several
  // changes in between cost one object.
  if (p.brushDirty && shape != Shape::kLine) {
    if (Result r = CreateBrush(p)) return r;
  }
  if (p.penDirty) return CreatePen(p);
  return FlushWmfRecords(p);
}

// Has to see the same pen as the Prepare before it, since the pen style tells both whether the
// mode was touched.
void FinishStyled(Page& p) {
  if (p.pen.style != kPenSolid) SetBackgroundMode(p, kModeOpaque);
}

// --- Lines and polygons ---

std::vector<Point16> PointsOf(uint16_t opWord, std::span<const uint8_t> payload) {
  engine::PolyRecord poly;
  std::vector<Point16> points;
  // An unreadable payload gives an empty list, which the polygon and polyline writers treat as
  // nothing to draw.
  if (engine::ReadPoly(opWord, payload, &poly) != kOk) return points;
  points.reserve(poly.points.size());
  for (size_t i = 0; i < poly.points.size(); ++i) {
    const engine::FormatPoint fp = poly.points[i];
    points.push_back({RoundDoubleToShort(fp.x), RoundDoubleToShort(fp.y)});
  }
  return points;
}

Point16 PointOf(uint16_t opWord, std::span<const uint8_t> payload, bool* ok) {
  engine::FormatPoint fp;
  *ok = engine::ReadPointOp(opWord, payload, &fp) == kOk;
  // Without *ok the point has no meaning, so callers test the flag before using it.
  return {RoundDoubleToShort(fp.x), RoundDoubleToShort(fp.y)};
}

void EmitPoly(Page& p, uint16_t function, std::span<const Point16> points) {
  ByteWriter out(p.records);
  wmf::PutPolyPoints(out, function, points);
  // Twice the words gives the bytes that Note expects.
  Note(p, 2 * size_t{wmf::PolyPointsWords(points.size())});
}

Result WritePolyline(Page& p, std::vector<Point16> points) {
  if (points.empty()) return kOk;
  if (Result r = Prepare(p, Shape::kLine)) return r;
  EmitPoly(p, wmf::kPolyline, points);
  p.current = points.back();
  FinishStyled(p);
  return kOk;
}

Result WritePolygon(Page& p, std::vector<Point16> points) {
  if (points.empty()) return kOk;
  // A closed outline ends where it began, so the first point becomes the current one.
  p.current = points.front();
  // Closes an open outline: a triangle given as three points is written with four, while one
  // already closed stays as it is.
  if (points.back() != points.front()) points.push_back(points.front());
  // Inside a set the outline is only gathered; BeginSet has already prepared pen and brush, and
  // EndSet writes the lot as one POLYPOLYGON.
  if (p.inSet) {
    p.set.push_back(std::move(points));
    return kOk;
  }
  if (Result r = Prepare(p, Shape::kPolygon)) return r;
  EmitPoly(p, wmf::kPolygon, points);
  FinishStyled(p);
  return kOk;
}

Result BeginSet(Page& p) {
  // Prepares once for the whole set, so its objects are in place long before EndSet writes the
  // record.
  if (Result r = Prepare(p, Shape::kPolygon)) return r;
  p.inSet = true;
  p.set.clear();
  return kOk;
}

// The gathered polygons with their real counts; a set that gathered none writes nothing.
Result EndSet(Page& p) {
  // A call without an open set does nothing, which lets WritePage call this at the end of each
  // page.
  if (!p.inSet) return kOk;
  p.inSet = false;
  if (p.set.empty()) return kOk;
  ByteWriter out(p.records);
  // The size is measured from the buffer's growth, because the record varies with every count in
  // the set.
  const size_t before = p.records.size();
  wmf::PutPolyPolygon(out, p.set);
  Note(p, p.records.size() - before);
  p.set.clear();
  FinishStyled(p);
  return kOk;
}

// --- Arcs ---

struct ArcParams {
  // Angles and rotation are in 1/65536 of a turn. The radii keep their signs, and a negative one
  // mirrors the curve.
  uint16_t op = 0;
  uint16_t rotation = 0;
  uint16_t start = 0;
  uint16_t end = 0;
  double rx = 0, ry = 0;
};

// Draws around the page's current point, which must therefore be the centre. Pies, arcs and
// ellipses share it: equal angles make a full ellipse, and anything else ends with the current
// point at the curve's end.
Result WriteArc(Page& p, const ArcParams& a) {
  double rx = a.rx, ry = a.ry;
  if (a.rotation != 0) {
    // The radii are turned as if they were a point and their signs dropped. For a quarter turn,
    // 16384, theta is pi/2 and the two radii change places.
    const double theta = a.rotation * 2 * std::numbers::pi / 65536;
    double x = rx, y = ry;
    RotatePointByCosSin(&x, &y, std::cos(theta), -std::sin(theta));
    rx = std::abs(RoundDoubleToShort(x));
    ry = std::abs(RoundDoubleToShort(y));
  }
  // 32-bit values, so that centre plus radius may exceed 16 bits before SaturateToShort clips it.
  const int32_t cx = p.current.x, cy = p.current.y;
  const int32_t irx = RoundDoubleToShort(rx), iry = RoundDoubleToShort(ry);
  const bool pie = a.op == static_cast<uint16_t>(GraphicalOp::Pie);
  const bool arcOnly = a.op == static_cast<uint16_t>(GraphicalOp::Arc);
  // A plain arc counts as a line and thus leaves a changed brush waiting.
  if (Result r = Prepare(p, arcOnly ? Shape::kLine : (pie ? Shape::kPie : Shape::kFilledCurve))) return r;
  if (a.start == a.end && !arcOnly) {
    Emit(p, wmf::kEllipse, {U(SaturateToShort(cy + iry)), U(SaturateToShort(cx + irx)),
                            U(SaturateToShort(cy - iry)), U(SaturateToShort(cx - irx))});
    FinishStyled(p);
    return kOk;
  }
  // Sorting the edges keeps the box upright when a radius is negative: centre 100 and radius -20
  // give left 80 and right 120.
  const int16_t top = SaturateToShort(std::min(cy - iry, cy + iry));
  const int16_t bottom = SaturateToShort(std::max(cy - iry, cy + iry));
  const int16_t left = SaturateToShort(std::min(cx - irx, cx + irx));
  const int16_t right = SaturateToShort(std::max(cx - irx, cx + irx));
  double sa = a.start * 2 * std::numbers::pi / 65536, ea = a.end * 2 * std::numbers::pi / 65536;
  // Mirroring in one axis reverses the sweep, so start and end trade places to keep it
  // counterclockwise. Two negative radii cancel out and need no swap.
  if ((irx < 0) != (iry < 0)) std::swap(sa, ea);
  const int16_t xs = SaturateToShort(cx + RoundDoubleToShort(irx * std::cos(sa)));
  // The sine is subtracted because y grows downwards. Centre 100, 100 with radii of 50, start 0
  // and end 16384 gives start point 150, 100 and end point 100, 50.
  const int16_t ys = SaturateToShort(cy - RoundDoubleToShort(iry * std::sin(sa)));
  // An arc with equal angles keeps its start point as its end, which GDI draws as the full
  // ellipse.
  int16_t xe = xs, ye = ys;
  if (a.start != a.end) {
    xe = SaturateToShort(cx + RoundDoubleToShort(irx * std::cos(ea)));
    ye = SaturateToShort(cy - RoundDoubleToShort(iry * std::sin(ea)));
  }
  Emit(p, pie ? wmf::kPie : wmf::kArc,
       {U(ye), U(xe), U(ys), U(xs), U(bottom), U(right), U(top), U(left)});
  p.current = {xe, ye};
  FinishStyled(p);
  return kOk;
}

// --- Pattern brush ---

Result WritePattern(Page& p, std::span<const uint8_t> payload) {
  engine::FillPatternRecord pattern;
  // An unreadable or empty pattern is skipped without an error, and the brush stays as it was.
  if (engine::ReadFillPattern(payload, &pattern) != kOk || pattern.rows <= 0 || pattern.columns <= 0) {
    return kOk;
  }
  // Keeps Prepare from replacing the pattern with the plain brush that may still be waiting. The
  // impossible colour makes the next fill colour or fill style count as a change, which brings the
  // plain brush back.
  p.brushDirty = false;
  p.brush.colour = kNoColour;
  EmitColour(p, wmf::kSetTextColor, p.wantedBrush.colour);
  // Remembers the borrowed text colour, so that WriteText notices when it has to set its own
  // again.
  p.textColourSet = true;
  p.textColour = p.wantedBrush.colour;

  const size_t rows = static_cast<size_t>(pattern.rows);
  const size_t columns = static_cast<size_t>(pattern.columns);
  // DIB rows are padded to 32 bits: 8 columns take 4 bytes and 33 columns take 8.
  const size_t rowBytes = (columns + 31) / 32 * 4;
  std::vector<uint8_t> bits(rows * rowBytes, 0);
  // Runs alternate set and clear from column 0 of every row and continue across rows;
  // they stop at the payload's end and at the last bit of the picture.
  size_t run = 0;
  // With 8 columns, runs of 3, 2 and 3 give 11100111, or 0xE7, which the inversion below turns
  // into 0x18.
  for (size_t row = 0; row < rows; ++row) {
    bool set = true;
    size_t column = 0;
    while (column < columns && run < pattern.RunCount()) {
      // Read as unsigned, so a length is at most 65535 and not negative. A zero length only flips
      // the state, and since the run index advances the loop still ends.
      const size_t length = static_cast<uint16_t>(pattern.Run(run++));
      const size_t end = std::min(columns, column + length);
      if (set) {
        for (size_t c = column; c < end; ++c) bits[row * rowBytes + c / 8] |= uint8_t(0x80 >> (c % 8));
      }
      column = end;
      set = !set;
    }
  }
  // Set pixels become 0 and so select the black first entry of the table; the padding bits turn to
  // 1 with the rest.
  for (uint8_t& b : bits) b = static_cast<uint8_t>(~b);

  const uint32_t imageBytes = static_cast<uint32_t>(bits.size());
  // Computed in 64 bits. An 8 by 8 pattern has 32 bytes of bits and takes 3 + 2 + (40 + 8 + 32) /
  // 2 = 45 words; the padded rows keep the division exact.
  const uint64_t words = wmf::kRecordHeadWords + 2 + (wmf::kBitmapInfoHeaderBytes + 8 + bits.size()) / 2;
  if (words > UINT32_MAX / 2) return kOk;
  // The pattern has a role of its own, so a new one deletes the previous pattern and leaves the
  // plain brush's slot alone.
  return CreateObject(p, p.patternRole, [&] {
    ByteWriter out(p.records);
    wmf::PutRecordHead(out, static_cast<uint32_t>(words), wmf::kDibCreatePatternBrush);
    out.PutU16Le(kPatternBrushStyle);
    out.PutU16Le(0);
    wmf::PutBitmapInfoHeader(out, {.width = pattern.columns, .height = pattern.rows, .bitsPerPixel = 1,
                                   .imageBytes = imageBytes, .coloursUsed = 2});
    const Rgb table[2] = {{0, 0, 0}, {255, 255, 255}};
    wmf::PutDibColourTable(out, table);
    out.PutBytes(bits.data(), bits.size());
    Note(p, 2 * words);
  });
}

// --- Fonts and text ---

void SelectFontId(Page& p, int id) {
  // Sets face and style only: height, width and angles of the wanted font survive, since CharSize
  // and the angle operators own them. The caller follows with CompareFont.
  p.lastFontId = id;
  platform::LOGFONT& f = p.wantedFont;
  // These ids are mapped by SetLogFontForFontId; others, -1 included, are looked up in the
  // dictionary built at open.
  if (id >= 0 && id <= 14) {
    SetLogFontForFontId(&f, id);
    return;
  }
  f.lfWeight = 0;
  f.lfOutPrecision = 7;
  f.lfItalic = f.lfUnderline = f.lfStrikeOut = f.lfClipPrecision = 0;
  f.lfQuality = 1;
  for (void* node = core::ListHead(p.dst->fontDictionary); node; node = core::ListNext(node)) {
    const auto* entry = static_cast<const engine::FontDictionaryEntry*>(node);
    if (entry->id != id) continue;
    f.lfCharSet = entry->charSet;
    f.lfPitchAndFamily = entry->pitchAndFamily;
    // The length is bounded by the field, so a name that fills it without a final zero is still
    // read correctly.
    f.lfFaceName.assign(entry->name, strnlen(entry->name, sizeof entry->name));
    return;
  }
  // An id that is not in the dictionary still gives readable text in the fallback face.
  f.lfCharSet = 0;
  f.lfPitchAndFamily = 2;
  f.lfFaceName = kFallbackFace;
}

// Tenths of a degree of a 1/65536-turn angle, whole degrees rounded as the player's
// fonts take them.
int16_t TenthsOfDegree(int16_t angle) {
  // 8192 is 45 degrees and gives 450. Positive angles round to the nearest degree and negative
  // ones are cut towards zero: 100 is about 0.55 degrees and gives 10, while -100 gives 0.
  double degrees = angle * 360.0 / 65536;
  degrees = degrees >= 0 ? std::floor(degrees + 0.5) : std::trunc(degrees);
  return RoundDoubleToShort(degrees * 10);
}

// Only marks the font; WriteText creates it, so size, face and angle may change one after the
// other at the cost of one object.
void CompareFont(Page& p) {
  if (SameFont(p.wantedFont, p.font)) return;
  p.font = p.wantedFont;
  p.fontDirty = true;
}

bool SourceIsMetafile(const ImageHeader* dst) {
  // A header without a status block counts as not coming from a metafile.
  const ImageHeader* src = dst->status ? dst->status->source : nullptr;
  return src && std::string_view(src->tag, strnlen(src->tag, sizeof src->tag)) == "WMF";
}

// A width within rounding of the face's own is written as 0: players that take the width
// as the glyphs' horizontal size (libwmf) would otherwise draw the text narrowed by half.
bool NaturalWidth(const platform::LOGFONT& f) {
  // A height of 20 has a natural width of 9 and a tolerance of 1, so 8 to 10 are written as 0. A
  // height of 100 gives 45 and a tolerance of 4.
  const int32_t natural = wmf::NaturalFontWidth(f.lfHeight);
  return f.lfHeight != 0 && std::abs(f.lfWidth - natural) <= std::max(1, natural / 10);
}

Result CreateFont(Page& p) {
  p.fontDirty = false;
  const platform::LOGFONT& f = p.font;
  // Two cases leave the width to the player: fonts 14 to 18 of a picture that was itself a
  // metafile, and widths close to the natural one.
  const bool zeroWidth =
      (SourceIsMetafile(p.dst) && p.lastFontId >= 14 && p.lastFontId <= 18) || NaturalWidth(f);
  return CreateObject(p, p.fontRole, [&] {
    ByteWriter out(p.records);
    // 25 parameter words: five numbers, eight single bytes making four words, and 32 bytes of face
    // name making sixteen.
    wmf::PutRecordHead(out, wmf::kRecordHeadWords + 25, wmf::kCreateFontIndirect);
    for (int v : {f.lfHeight, zeroWidth ? 0 : f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight}) {
      out.PutU16Le(U(v));
    }
    for (uint8_t b : {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision,
                      f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily}) {
      out.PutU8(b);
    }
    char face[32] = {};
    // At most 31 characters are copied, so the zeroed buffer always supplies the terminator.
    std::memcpy(face, f.lfFaceName.data(), std::min<size_t>(f.lfFaceName.size(), 31));
    out.PutBytes(face, sizeof face);
    Note(p, 2 * (wmf::kRecordHeadWords + 25));
  });
}

Result WriteText(Page& p, std::span<const uint8_t> payload) {
  std::string_view text;
  if (engine::ReadText(payload, &text) != kOk || text.empty()) return kOk;
  // Text is drawn in the line colour, so the pen's colour is compared with what the player last
  // got, which may be a colour left by WritePattern.
  if (!p.textColourSet || p.textColour != p.pen.colour) {
    EmitColour(p, wmf::kSetTextColor, p.pen.colour);
    p.textColourSet = true;
    p.textColour = p.pen.colour;
  }
  if (p.fontDirty) {
    if (Result r = CreateFont(p)) return r;
  }
  // Text must not paint a box behind itself. The record goes out without touching
  // p.backgroundMode, because the opaque mode is written again right after the text.
  if (p.backgroundMode == kModeOpaque) Emit(p, wmf::kSetBkMode, {kModeTransparent});
  Point16 at = p.current;
  if (p.verticalCentre) {
    // A height of 20 moves the text down by 13; the absolute value serves fonts whose height is
    // given as negative.
    const double drop = std::abs(p.font.lfHeight) * kVerticalCentreShare;
    if (p.font.lfEscapement == 0) {
      at.y = SaturateToShort(at.y + RoundDoubleToShort(drop));
    } else {
      // For text at an angle the drop is turned by the same angle, so the shift stays
      // perpendicular to the baseline. The cosine and sine come from the last TextAngle operator.
      double x = 0, y = drop;
      RotatePointByCosSin(&x, &y, p.textCos, p.textSin);
      at.x = SaturateToShort(at.x + RoundDoubleToShort(x));
      at.y = SaturateToShort(at.y + RoundDoubleToShort(y));
    }
  }
  ByteWriter out(p.records);
  wmf::PutTextOut(out, text, at.x, at.y);
  Note(p, 2 * size_t{wmf::TextOutWords(text.size())});
  SetBackgroundMode(p, kModeOpaque);
  return kOk;
}

// --- Rasters ---

Result WritePaletteRecords(Page& p) {
  // Set before anything can return, so the work is done once per page, also for depths that need
  // no palette.
  p.paletteWritten = true;
  const uint8_t depth = p.dst->bitsPerPixel;
  if (depth != 1 && depth != 4 && depth != 8) return kOk;
  std::vector<Rgb> colours(size_t{1} << depth);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = PaletteColour(p.dst, i);
  {
    ByteWriter out(p.records);
    wmf::PutCreatePalette(out, colours);
    Note(p, 2 * size_t{wmf::CreatePaletteWords(colours.size())});
  }
  if (Result r = FlushWmfRecords(p)) return r;
  // The slot is taken directly after the CREATEPALETTE record so that both sides agree on its
  // number. It is not released, as the palette stays selected for the rest of the page.
  const int slot = AllocWmfHandle(&p.handles);
  if (slot < 0) return kErrInsufficientMemory;
  Emit(p, wmf::kSelectPalette, {U(slot)});
  Emit(p, wmf::kRealizePalette, {});
  return kOk;
}

int32_t Scale(int32_t v, int32_t num, int32_t den) {
  // Multiplies in 64 bits before dividing, and the division cuts towards zero: 100 at 1000/300
  // gives 333.
  return static_cast<int32_t>(int64_t{v} * num / den);
}

void EmitStretchDib(Page& p, uint32_t rop, const raster::PackedBandHeader& band, uint8_t depth,
                    std::span<const Rgb> colours, const std::vector<uint8_t>& bits) {
  const int32_t first = band.firstRow;
  const int32_t xDst = Scale(band.x0, p.ratioNumX, p.ratioDenX);
  // Each band is widened by 5 units above and 5 below, hence the 10 added to the height, so that
  // neighbouring bands overlap instead of leaving a seam.
  const int32_t yDst = Scale(first, p.ratioNumY, p.ratioDenY) - 5;
  const int32_t destWidth = Scale(band.width, p.ratioNumX, p.ratioDenX);
  // The height is the difference of the two scaled edges, not the scaled row count, so rounding
  // does not pile up from band to band. Rows 10 to 20 at 1000/300 lie at 33 and 66, which gives 33
  // + 10 = 43.
  const int32_t destHeight =
      Scale(first + band.rows, p.ratioNumY, p.ratioDenY) - Scale(first, p.ratioNumY, p.ratioDenY) + 10;
  const uint64_t bytes = kStretchDibHeadBytes + wmf::kBitmapInfoHeaderBytes +
                         4 * colours.size() + bits.size();
  ByteWriter out(p.records);
  wmf::PutRecordHead(out, static_cast<uint32_t>(bytes / 2), wmf::kStretchDib);
  out.PutU32Le(rop);
  // In file order: colour use, source height, width, y and x, then destination height, width, y
  // and x.
  for (int v : {0, int{band.rows}, int{band.width}, 0, 0, destHeight, destWidth, yDst, xDst}) {
    out.PutU16Le(U(SaturateToShort(v)));
  }
  wmf::PutBitmapInfoHeader(out, {.width = band.width, .height = band.rows, .bitsPerPixel = depth,
                                 .imageBytes = static_cast<uint32_t>(bits.size()),
                                 .xPelsPerMetre = wmf::kPixelsPerMetre300Dpi,
                                 .yPelsPerMetre = wmf::kPixelsPerMetre300Dpi,
                                 // Said outright, as the DIB destination does: libwmf
                                 // misplaces the bits after a table counted as 0.
                                 .coloursUsed = static_cast<uint32_t>(colours.size())});
  wmf::PutDibColourTable(out, colours);
  out.PutBytes(bits.data(), bits.size());
  Note(p, static_cast<size_t>(bytes));
}

Result WriteBand(Page& p, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  core::ByteCursor head(payload);
  band.x0 = head.I16Le();
  band.firstRow = head.I16Le();
  band.width = head.U16Le();
  band.rows = head.U16Le();
  band.bitsPerPixel = head.U8();
  // A truncated header or an empty band is passed over without an error.
  if (!head.ok() || band.width == 0 || band.rows == 0 || band.bitsPerPixel == 0) return kOk;
  const uint32_t bandRowBytes = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  // Compared in 64 bits; a band with fewer bytes than its rows need is left out, so the copy loop
  // stays within the payload.
  if (uint64_t{bandRowBytes} * band.rows > payload.size() - raster::kBandHeaderBytes) return kOk;
  // The palette records go in front of the first band that is really written; a page without bands
  // gets none.
  if (!p.paletteWritten) {
    if (Result r = WritePaletteRecords(p)) return r;
  }
  // Anything from 24 bits up is written as 24.
  const uint8_t depth = band.bitsPerPixel >= 24 ? 24 : band.bitsPerPixel;
  const uint32_t dibRowBytes = wmf::DibRowBytes(band.width, depth);
  std::vector<uint8_t> bits(size_t{dibRowBytes} * band.rows, 0);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t step = raster::StorageBits(band.bitsPerPixel) / 8;
  for (size_t r = 0; r < band.rows; ++r) {
    const uint8_t* row = data + r * bandRowBytes;
    // A DIB is stored bottom row first: of 8 rows, row 0 lands in place 7.
    uint8_t* to = bits.data() + (band.rows - 1 - r) * size_t{dibRowBytes};
    if (depth == 24) {
      // Takes the first three bytes of every pixel and steps by its stored size, so a fourth byte
      // is dropped.
      for (size_t x = 0; x < band.width; ++x) std::memcpy(to + 3 * x, row + step * x, 3);
    } else {
      // Source and DIB rows may be padded differently, so only the shorter length is copied; the
      // rest is already zero.
      std::memcpy(to, row, std::min(bandRowBytes, dibRowBytes));
    }
  }
  std::vector<Rgb> colours(depth <= 8 ? size_t{1} << depth : 0);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = PaletteColour(p.dst, i);
  // Two passes of the same bits with different colour tables. The first ANDs a mask that is white
  // at the transparent index and black elsewhere, which keeps the background there and clears the
  // rest; the second ORs the picture in.
  if (p.transparentIndex >= 0 && depth <= 8) {
    std::vector<Rgb> mask(colours.size(), Rgb{0, 0, 0});
    if (static_cast<size_t>(p.transparentIndex) < mask.size()) mask[p.transparentIndex] = {255, 255, 255};
    EmitStretchDib(p, kRopSourceAnd, band, depth, mask, bits);
    // Writes the first pass out before the second is built, so the buffer holds one copy of the
    // bits at a time.
    if (Result r = FlushWmfRecords(p)) return r;
    EmitStretchDib(p, kRopSourcePaint, band, depth, colours, bits);
    return kOk;
  }
  EmitStretchDib(p, wmf::kRopSourceCopy, band, depth, colours, bits);
  return kOk;
}

// --- The item loop ---

uint16_t PenStyleOf(int16_t lineStyle) {
  switch (lineStyle & engine::kLineStyleMask) {
    case engine::kLineSolid:
      return kPenSolid;
    case engine::kLineDots:
      return 2;
    case engine::kLineDashDot:
      return 3;
    case engine::kLineDashDotDot:
      return 4;
    // A style without a match of its own becomes a dashed line.
    default:
      return kPenDash;
  }
}

bool BrushOfFillStyle(int16_t fill, Brush* brush) {
  // Indexed by fill style less 2, so style 2 takes hatch 4 and style 6 takes hatch 1.
  static constexpr int16_t kHatches[] = {4, 2, 3, 5, 1, 0, 4};  // fill styles 2 to 8
  if (fill == engine::kFillSolid) {
    brush->style = 0, brush->hatch = 0;
  } else if (fill == engine::kFillHollow) {
    brush->style = 1, brush->hatch = 0;
  } else if (fill >= 2 && fill <= 8) {
    brush->style = 2, brush->hatch = kHatches[fill - 2];
  } else {
    // An unknown fill style leaves the brush untouched, and the caller ignores the operator.
    return false;
  }
  return true;
}

void TakeWantedBrush(Page& p) {
  // Asking for the brush that is already taken creates no new object.
  if (p.wantedBrush == p.brush) return;
  p.brush = p.wantedBrush;
  p.brushDirty = true;
}

Result WriteTextAlign(Page& p, std::span<const uint8_t> payload) {
  engine::TextAlignRecord align;
  if (engine::ReadTextAlign(payload, &align) != kOk) return kOk;
  // The values are bit flags: 6 centre, 2 right, 0 left, and below 8 for bottom or 24 for
  // baseline. Centred on the baseline gives 6 | 24 = 30.
  uint16_t value = align.horizontal == engine::kAlignCentre ? 6 : (align.horizontal == engine::kAlignRight ? 2 : 0);
  // The player has no vertical centring, so such text is aligned to its bottom and WriteText moves
  // it down.
  p.verticalCentre = align.vertical == engine::kAlignCellCentre;
  if (align.vertical == engine::kAlignBottom || align.vertical == engine::kAlignCellCentre) value |= 8;
  if (align.vertical == engine::kAlignBaseline) value |= kAlignBaseline;
  Emit(p, wmf::kSetTextAlign, {value});
  return kOk;
}

// The LineTo collector: a POLYLINE of up to 60 points from the current point; the item
// that ends the run is handed back for the next turn.
Result CollectLineTo(Page& p, uint16_t opWord, std::span<const uint8_t> payload, void** readAhead) {
  bool ok = false;
  const Point16 first = PointOf(opWord, payload, &ok);
  if (!ok) return kOk;
  if (Result r = Prepare(p, Shape::kLine)) return r;
  // The line starts at the current point, which makes the player's own position irrelevant and
  // spares a MOVETO.
  std::vector<Point16> points = {p.current, first};
  p.current = first;
  while (void* item = core::OpFileReadItem(p.dst->opFile)) {
    const uint16_t word = core::OpFileItemOperator(item);
    // When 60 points are reached the next LineTo is handed back and opens a new polyline from
    // p.current, so the drawn line continues without a gap.
    if (!engine::IsOp(word, GraphicalOp::LineTo) || points.size() >= kMaxPolylinePoints) {
      *readAhead = item;
      break;
    }
    const Point16 next =
        PointOf(word, {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)}, &ok);
    (void)core::OpFileFreeItem(item);
    // A point that cannot be read is left out, and the run goes on.
    if (!ok) continue;
    points.push_back(next);
    p.current = next;
  }
  // A line without length is written as one pixel in the pen's colour.
  if (points.size() == 2 && points[0] == points[1]) {
    Emit(p, wmf::kSetPixel, {U(p.pen.colour & 0xFFFF), U(p.pen.colour >> 16), U(points[0].y), U(points[0].x)});
    return kOk;
  }
  EmitPoly(p, wmf::kPolyline, points);
  return kOk;
}

Result ConvertItem(Page& p, uint16_t opWord, std::span<const uint8_t> payload, void** readAhead) {
  const auto op = static_cast<GraphicalOp>(engine::OpNumber(opWord));
  uint16_t word = 0;
  // These two flags guard the operators below: a payload too short for its word or colour makes
  // them leave the state alone.
  const bool hasWord = engine::ReadWord(payload, &word) == kOk;
  const bool hasColour = payload.size() >= 3;
  switch (op) {
    case GraphicalOp::MoveTo: {
      bool ok = false;
      const Point16 at = PointOf(opWord, payload, &ok);
      // A move to where the point already is gets dropped; any other waits until an operator needs
      // it.
      if (ok && at != p.current) {
        p.current = p.pendingMove = at;
        p.movePending = true;
      }
      return kOk;
    }
    case GraphicalOp::LineTo:
      return CollectLineTo(p, opWord, payload, readAhead);
    case GraphicalOp::Polygon:
      return WritePolygon(p, PointsOf(opWord, payload));
    case GraphicalOp::Polyline:
      return WritePolyline(p, PointsOf(opWord, payload));
    case GraphicalOp::Pie: {
      engine::PieRecord pie;
      if (engine::ReadPie(opWord, payload, &pie) != kOk) return kOk;
      return WriteArc(p, {engine::OpNumber(opWord), pie.rotation, pie.startAngle, pie.endAngle,
                          pie.radius.x, pie.radius.y});
    }
    case GraphicalOp::Arc: {
      engine::ArcRecord arc;
      if (engine::ReadArc(opWord, payload, &arc) != kOk) return kOk;
      return WriteArc(p, {engine::OpNumber(opWord), arc.rotation, arc.startAngle, arc.endAngle,
                          arc.radius.x, arc.radius.y});
    }
    case GraphicalOp::Ellipse: {
      engine::EllipseRecord e;
      if (engine::ReadEllipse(opWord, payload, &e) != kOk) return kOk;
      const Point16 centre{RoundDoubleToShort(e.centre.x), RoundDoubleToShort(e.centre.y)};
      // WriteArc draws around p.current, so the centre is made the current point first. This move
      // replaces any pending one.
      Emit(p, wmf::kMoveTo, {U(centre.y), U(centre.x)});
      p.current = centre;
      p.movePending = false;
      return WriteArc(p, {engine::OpNumber(opWord), e.rotation, 0, 0, e.radius.x, e.radius.y});
    }
    case GraphicalOp::CharSize: {
      bool ok = false;
      const Point16 size = PointOf(opWord, payload, &ok);
      if (!ok) return kOk;
      p.wantedFont.lfWidth = size.x;
      p.wantedFont.lfHeight = size.y;
      CompareFont(p);
      return kOk;
    }
    case GraphicalOp::SelectFont:
      if (hasWord) SelectFontId(p, static_cast<int16_t>(word));
      CompareFont(p);
      return kOk;
    case GraphicalOp::TextAngle:
      if (!hasWord) return kOk;
      // The text angle turns both line and characters; a CharOrientation that comes later changes
      // only the characters.
      p.wantedFont.lfEscapement = p.wantedFont.lfOrientation = TenthsOfDegree(static_cast<int16_t>(word));
      // Cosine and sine are computed again only when the angle changes; WriteText uses them.
      if (!p.haveTextAngle || p.textAngle != static_cast<int16_t>(word)) {
        const double radians = static_cast<int16_t>(word) * 2 * std::numbers::pi / 65536;
        p.haveTextAngle = true;
        p.textAngle = static_cast<int16_t>(word);
        p.textCos = std::cos(radians);
        p.textSin = std::sin(radians);
      }
      CompareFont(p);
      return kOk;
    case GraphicalOp::CharOrientation:
      if (hasWord) p.wantedFont.lfOrientation = TenthsOfDegree(static_cast<int16_t>(word));
      CompareFont(p);
      return kOk;
    case GraphicalOp::Text:
      return WriteText(p, payload);
    case GraphicalOp::LineWidth: {
      double width = 0;
      if (engine::ReadLineWidth(opWord, payload, &width) != kOk) return kOk;
      const int16_t w = RoundDoubleToShort(width);
      if (w != p.pen.widthX) p.penDirty = true;
      p.pen.widthX = p.pen.widthY = w;
      return kOk;
    }
    case GraphicalOp::LineStyle: {
      if (!hasWord) return kOk;
      const auto style = static_cast<int16_t>(PenStyleOf(static_cast<int16_t>(word)));
      if (style != p.pen.style) p.penDirty = true;
      // Also remembered, so that the style survives a phase of hidden edges.
      p.pen.style = p.rememberedStyle = style;
      return kOk;
    }
    case GraphicalOp::LineColor:
      if (hasColour && ColourOf(payload.data()) != p.pen.colour) {
        p.pen.colour = ColourOf(payload.data());
        p.penDirty = true;
      }
      return kOk;
    case GraphicalOp::LineVisibility:
      if (!hasWord) return kOk;
      if (word == engine::kLinesInvisible) {
        p.edgeVisibility = engine::kLinesInvisible;
        // Hiding takes the null pen at once. Showing leaves the style to Prepare, which restores
        // it with the next shape that needs an edge.
        p.pen.style = kPenNull;
      } else if (word == engine::kLinesVisible) {
        if (p.edgeVisibility == engine::kLinesVisible) return kOk;
        p.edgeVisibility = engine::kLinesVisible;
      }
      p.penDirty = true;
      return kOk;
    case GraphicalOp::FillStyle:
      if (hasWord && BrushOfFillStyle(static_cast<int16_t>(word), &p.wantedBrush)) TakeWantedBrush(p);
      return kOk;
    case GraphicalOp::FillColor:
      if (hasColour) {
        p.wantedBrush.colour = ColourOf(payload.data());
        TakeWantedBrush(p);
      }
      return kOk;
    case GraphicalOp::FillPattern:
      return WritePattern(p, payload);
    case GraphicalOp::BeginPolygonSet:
      return BeginSet(p);
    case GraphicalOp::EndPolygonSet:
      return EndSet(p);
    case GraphicalOp::TextAlign:
      return WriteTextAlign(p, payload);
    case GraphicalOp::BackgroundColor:
      if (hasColour && ColourOf(payload.data()) != p.backgroundColour) {
        p.backgroundColour = ColourOf(payload.data());
        EmitColour(p, wmf::kSetBkColor, p.backgroundColour);
      }
      return kOk;
    case GraphicalOp::BackgroundMode:
      if (hasWord && word == static_cast<uint16_t>(engine::kBackgroundOpaque)) SetBackgroundMode(p, kModeOpaque);
      if (hasWord && word == static_cast<uint16_t>(engine::kBackgroundTransparent)) {
        SetBackgroundMode(p, kModeTransparent);
      }
      return kOk;
    case GraphicalOp::RasterPitch: {
      // The ratio is output pitch over raster pitch: with 1000 over 300, a band 300 pixels wide
      // covers 1000 units.
      engine::RasterPitchRecord pitch;
      if (engine::ReadRasterPitch(payload, &pitch) != kOk) return kOk;
      // A pitch of 0 keeps the ratio it had instead of dividing by it.
      if (pitch.pitchX) p.ratioNumX = engine::EffectivePitch(p.dst->pitchX), p.ratioDenX = pitch.pitchX;
      if (pitch.pitchY) p.ratioNumY = engine::EffectivePitch(p.dst->pitchY), p.ratioDenY = pitch.pitchY;
      return kOk;
    }
    case GraphicalOp::IndexTransparency: {
      engine::IndexTransparencyRecord t;
      if (engine::ReadIndexTransparency(payload, &t) != kOk) return kOk;
      const uint8_t index = static_cast<uint8_t>(t.index);
      // The table grows to the highest index named, and indices in between count as 0.
      if (p.transparency.size() < size_t{index} + 1) p.transparency.resize(size_t{index} + 1, 0);
      p.transparency[index] = static_cast<uint8_t>(t.value);
      // Searched afresh each time, so an index that loses its 255 stops being the transparent one.
      const auto hit = std::find(p.transparency.begin(), p.transparency.end(), uint8_t{255});
      p.transparentIndex = hit == p.transparency.end() ? -1 : static_cast<int>(hit - p.transparency.begin());
      return kOk;
    }
    case GraphicalOp::PackedBand:
      return WriteBand(p, payload);
    default:
      return kOk;
  }
}

Result ItemLoop(Page& p) {
  // An item that CollectLineTo read but did not use. The loop owns it from then on and takes it
  // before reading another.
  void* readAhead = nullptr;
  Result r = kOk;
  while (r == kOk) {
    void* item = readAhead ? readAhead : core::OpFileReadItem(p.dst->opFile);
    readAhead = nullptr;
    if (!item) break;
    if (Aborted(p.dst)) {
      (void)core::OpFileFreeItem(item);
      return kErrUserAbort;
    }
    const uint16_t opWord = core::OpFileItemOperator(item);
    const uint16_t op = engine::OpNumber(opWord);
    // Only these operators depend on the position kept by the player; the others carry their
    // coordinates in their records.
    const bool needsPosition = op == static_cast<uint16_t>(GraphicalOp::Arc) ||
                               op == static_cast<uint16_t>(GraphicalOp::Text);
    if (needsPosition && p.movePending) {
      Emit(p, wmf::kMoveTo, {U(p.pendingMove.y), U(p.pendingMove.x)});
      p.movePending = false;
    }
    // POLYLINE and POLYGON leave the player's current position where it was.
    if (needsPosition && (p.previousOp >= 2 && p.previousOp <= 4)) {
      // Writes the tracked point rather than the pending one, because the polyline before it has
      // moved p.current.
      Emit(p, wmf::kMoveTo, {U(p.current.y), U(p.current.x)});
    }
    r = ConvertItem(p, opWord, {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)}, &readAhead);
    p.previousOp = op;
    // Flushing after every item keeps the buffer to the records of one item.
    if (r == kOk) r = FlushWmfRecords(p);
    (void)core::OpFileFreeItem(item);
    // A write that failed while the item's records went out is the general write error.
    if (p.stream->error != kOk && r != kErrUserAbort) r = kErrWrite;
    if (r == kOk) {
      // The operator file is checked after each item, and three of its errors are reported as a
      // lack of temporary disk space.
      const Result opError = core::OpFileGetError(p.dst->opFile);
      if (opError == kErrShortWrite || opError == kErrEndOfFile || opError == kErrDiskFull) {
        r = kErrTempDiskSpace;
      } else if (opError != kOk) {
        r = opError;
      }
    }
  }
  // Reached with an item in hand only when the loop ended on an error.
  if (readAhead) (void)core::OpFileFreeItem(readAhead);
  return r;
}

// The placeable header's box: the page and a margin of 1 % on every side.
wmf::PlaceableHeader PlaceableBox(const ImageHeader* dst) {
  // A width of 1000 gives 1020 and puts the left edge 10 units before the origin; the right edge
  // is then counted from the left one.
  const auto wide = static_cast<int32_t>(dst->width * 1.02 + 0.5);
  const auto high = static_cast<int32_t>(dst->height * 1.02 + 0.5);
  wmf::PlaceableHeader ph;
  ph.left = SaturateToShort(dst->originX - (wide - dst->width) / 2);
  ph.top = SaturateToShort(dst->originY - (high - dst->height) / 2);
  ph.right = SaturateToShort(ph.left + wide);
  ph.bottom = SaturateToShort(ph.top + high);
  ph.unitsPerInch = kWmfUnitsPerInch;
  return ph;
}

// Players that size the picture by the header's box but fit into it the extent of what
// is drawn (libwmf's) stretch any drawing that does not reach the page's edges; an
// unseen line through the box's corners makes that extent the box. A polyline, so that
// it needs no brush and leaves the current point alone.
Result WritePageFrame(Page& p) {
  const wmf::PlaceableHeader box = PlaceableBox(p.dst);
  // CreatePen must have run before, because the page's pen is selected again below. With that pen
  // in slot 0 this one borrows slot 1 and gives it back.
  const int slot = AllocWmfHandle(&p.handles);
  if (slot < 0) return kErrInsufficientMemory;
  Emit(p, wmf::kCreatePenIndirect, {U(kPenNull), 0, 0, 0, 0});
  Emit(p, wmf::kSelectObject, {U(slot)});
  const Point16 corners[] = {{box.left, box.top}, {box.right, box.bottom}};
  EmitPoly(p, wmf::kPolyline, corners);
  // The page's pen is selected before the borrowed one is deleted, so no selected object is
  // deleted.
  Emit(p, wmf::kSelectObject, {U(p.penRole.slot)});
  ReleaseWmfHandle(&p.handles, slot);
  Emit(p, wmf::kDeleteObject, {U(slot)});
  return FlushWmfRecords(p);
}

// The header block as it stands at the end of the file.
std::vector<uint8_t> HeaderBlock(const Page& p) {
  // Called after the end record is flushed, when size, object count and largest record are final.
  // Its records must add up to kPrologueMetaBytes.
  const ImageHeader* dst = p.dst;
  std::vector<uint8_t> block;
  ByteWriter out(block);
  if (p.placeable) wmf::PutPlaceableHeader(out, PlaceableBox(dst));
  // The size is in words without the placeable header, rounded up. The largest record is half its
  // bytes plus a reserve of 4 words, so at least 54.
  wmf::PutMetaHeader(out, {.sizeWords = (p.metaBytes + 1) / 2,
                           .objects = static_cast<uint16_t>(p.handles.objectCount),
                           .maxRecordWords = p.largestBytes / 2 + 4});
  wmf::PutRecord(out, wmf::kSetWindowExt, {U(dst->height), U(dst->width)});
  wmf::PutRecord(out, wmf::kSetWindowOrg, {U(dst->originY), U(dst->originX)});
  wmf::PutRecord(out, wmf::kSetRelAbs, {1});
  wmf::PutRecord(out, wmf::kSetRop2, {kRopCopyPen});
  wmf::PutRecord(out, wmf::kSetPolyFillMode, {1});
  wmf::PutRecord(out, wmf::kSetBkMode, {kModeOpaque});
  // The page's background is the palette's white entry.
  const uint32_t background = wmf::ColorRef(PaletteColour(dst, dst->whiteIndex));
  wmf::PutRecord(out, wmf::kSetBkColor, {U(background & 0xFFFF), U(background >> 16)});
  wmf::PutRecord(out, wmf::kSetTextAlign, {kAlignBaseline});
  return block;
}

Result WritePage(Page& p) {
  const char* flavour = core::GetTag(p.dst->tags, kWmfFlavourOption);
  p.placeable = !(flavour && core::StrCmpNoCase(flavour, kWmfFlavourVentura) == 0);
  // All seeks are relative to this position, so the file need not begin at offset 0 of the stream.
  p.start = p.stream->position;
  p.wantedFont = p.font = InitialFont();
  const size_t blockBytes = p.placeable ? kHeaderBlockBytes : kHeaderBlockBytes - wmf::kPlaceableBytes;
  // Zeros hold the place of the header block, whose contents are known only once all records are
  // out.
  const std::vector<uint8_t> placeholder(blockBytes, 0);
  if (Result r = WriteAll(p.stream, placeholder.data(), placeholder.size())) return r;
  // The pen comes first because WritePageFrame and the items rely on a selected pen.
  if (Result r = CreatePen(p)) return r;
  if (p.placeable) {
    if (Result r = WritePageFrame(p)) return r;
  }
  if (Result r = ItemLoop(p)) return r;
  if (Result r = EndSet(p)) return r;  // a set the page left open
  if (Result r = FlushWmfRecords(p)) return r;
  ByteWriter eof(p.records);
  wmf::PutEof(eof);
  if (Result r = FlushWmfRecords(p)) return r;
  const std::vector<uint8_t> block = HeaderBlock(p);
  if (Result r = SeekToPosition(p.stream, p.start)) return r;
  if (Result r = WriteAll(p.stream, block.data(), block.size())) return r;
  const size_t placeableBytes = p.placeable ? wmf::kPlaceableBytes : 0;
  // Leaves the stream at the end of the file instead of behind the header block just rewritten.
  return SeekToPosition(p.stream, p.start + static_cast<core::StreamOffset>(placeableBytes + p.metaBytes));
}

// --- Open ---

Result OpenRasterPalette(ImageHeader* src, ImageHeader* dst, WmfWriterState* s) {
  uint8_t depth = dst->bitsPerPixel;
  // Depths without a palette are all written as 24-bit bands.
  if (depth != 1 && depth != 4 && depth != 8) {
    dst->bitsPerPixel = 24;
    dst->palette = nullptr;
    dst->paletteFlags = 0;
    return kOk;
  }
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!palette) return kErrOutOfMemory;
  std::memset(palette, 0, size_t{3} << depth);
  // The palette is attached to the header before it is filled, so that close can free it if the
  // loading fails.
  SetIndexedPalette(dst, palette, depth);
  if (Result r = raster::LoadFixedPalette(*src, *dst)) return r;
  // The searches need the loaded colours and therefore come after LoadFixedPalette.
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  (void)s;
  return kOk;
}

void FreePalette(ImageHeader* dst, WmfWriterState* s) {
  // The two-colour palette lives inside the state block and is recognised by its address, so the
  // state must still exist when this runs.
  if (dst->palette && (!s || dst->palette != s->twoColours)) FreeBlock(dst->palette);
  dst->palette = nullptr;
}

}  // namespace

// Hands out the lowest free slot, as the player does, because the file holds no explicit numbers
// for created objects.
int AllocWmfHandle(WmfHandleTable* table) {
  for (size_t slot = 0; slot < kWmfHandleSlots; ++slot) {
    if (table->used[slot]) continue;
    table->used[slot] = 1;
    table->lastSlot = static_cast<int16_t>(slot);
    // The highest number of slots ever reached, not the number in use: the header needs it so that
    // the player can size its table.
    table->objectCount = std::max<int16_t>(table->objectCount, static_cast<int16_t>(slot + 1));
    return static_cast<int>(slot);
  }
  return -1;
}

void ReleaseWmfHandle(WmfHandleTable* table, int slot) {
  // Numbers outside the table, such as the -1 of an empty role, are ignored.
  if (slot >= 0 && static_cast<size_t>(slot) < kWmfHandleSlots) table->used[slot] = 0;
}

Result OpenWmfWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self) {
  // Chooses between two writers by the source's flags and points the driver's other two functions
  // at the chosen one, so process and close always match what open set up.
  if (!src || !dst) return kErrInternal;
  if (src->flags & engine::kHeaderRaster) {
    // A raster picture is one bitmap: the DIB destination writes it under our tag.
    if (self) {
      self->process = WriteDibRows;
      self->close = CloseDibWriter;
    }
    const Result r = OpenDibWriter(src, dst, self);
    std::memcpy(dst->tag, "WMF", 4);
    return r;
  }
  if (self) {
    self->process = WriteWmfRecords;
    self->close = CloseWmfWriter;
  }
  auto* s = NewFilterState<WmfWriterState>();
  if (!s) return kErrOutOfMemory;
  // Attached before the steps that can fail, so CloseWmfWriter finds the state and frees it.
  dst->filterState = s;
  std::copy(std::begin(kDeclaredOps), std::end(kDeclaredOps), s->declaredOps);
  dst->declaredOps = s->declaredOps;
  std::memcpy(dst->tag, "WMF", 4);
  dst->flags = kVectorFlags;
  dst->done = 0;
  // Pictures with bands keep the size, origin and pitch of their source, so that band coordinates
  // still fit. Pure vector pictures below get the writer's fixed pitch and the two-colour palette.
  if (src->flags & engine::kHeaderVectorWithBands) {
    if (Result r = OpenRasterPalette(src, dst, s)) return r;
    dst->pitchX = src->pitchX;
    dst->pitchY = src->pitchY;
    dst->width = src->width;
    dst->height = src->height;
    dst->originX = src->originX;
    dst->originY = src->originY;
    engine::RequestWidthPixelsF(dst, src->width);
    engine::RequestHeightPixelsF(dst, src->height);
  } else {
    SetIndexedPalette(dst, s->twoColours, 1);
    dst->whiteIndex = 0;
    dst->blackIndex = 1;
    dst->pitchX = dst->pitchY = kWmfWriterPitch;
    engine::RequestPitchX(dst, kWmfWriterPitch);
    engine::RequestPitchY(dst, kWmfWriterPitch);
  }
  // Depends on the width, height or pitch requested in the branches above.
  if (Result r = engine::ComputeOutputPixelSize(src, dst)) return r;
  return wmf::BuildMetafileFontList(dst);
}

Result WriteWmfRecords(ImageHeader* dst) {
  if (!dst || !dst->filterState || !dst->stream) return kErrInternal;
  // Each page starts from a new Page, so slots, pens and fonts do not carry over; the player's
  // table is empty at the start of each file as well.
  auto page = std::make_unique<Page>();
  page->dst = dst;
  page->stream = dst->stream;
  return WritePage(*page);
}

Result CloseWmfWriter(ImageHeader* dst) {
  auto* s = static_cast<WmfWriterState*>(dst->filterState);
  // Must come before the state is freed, because it compares the palette with one inside the
  // state.
  FreePalette(dst, s);
  engine::FreeFontDictionary(dst);
  if (s) {
    // Takes the header's pointers into the state away before the block behind them is freed.
    DetachFromState(dst, nullptr, s->declaredOps);
    FreeFilterState(s);
    dst->filterState = nullptr;
  }
  return kOk;
}

// Starts with the vector functions; OpenWmfWriter sets process and close anew on every call that
// passes the driver.
engine::FilterDriver wmfWriterDriver = {OpenWmfWriter, WriteWmfRecords, CloseWmfWriter, "WMF"};

}  // namespace krpls::formats
