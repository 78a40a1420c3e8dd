// Graphical operators: the vocabulary of the items every source hands to every
// destination through an OpFile. An item is an operator word (operator number in bits
// 0-11, coordinate format in bits 12-15), a 16-bit payload length and the payload.
//
// This header fixes the operator numbers, the coordinate formats, the payload layouts
// (all little-endian) and the declared-operator lists by which filters say what they
// emit or accept. Builders make a payload into a caller's vector (exactly the bytes an
// item carries); readers parse a payload given as bytes and check that it holds what its
// operator needs, answering -1105 when it does not. Readers give views into the payload,
// so the payload must outlive what they return. Band payloads (20, 21) are parsed by
// raster/band.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "core/result_codes.h"

namespace krpls::engine {

enum class GraphicalOp : uint16_t {
  End = 0,
  MoveTo = 1,
  LineTo = 2,
  Polygon = 3,
  Polyline = 4,
  Pie = 5,
  ClipRect = 6,
  Arc = 7,
  CharSize = 8,
  ExtrudedQuad = 9,
  ExtrudedArc = 10,
  WidePolyline = 11,
  PolygonMesh = 12,
  Text = 14,
  SelectFont = 15,
  PenColorIndex = 16,
  LineWidth = 17,
  Nop = 18,
  CubicCurve = 19,
  PlanarBand = 20,
  PackedBand = 21,
  EndPage = 22,
  Palette = 23,
  TextAngle = 26,
  CharUpAngle = 27,
  CharOrientation = 28,
  LineStyle = 29,
  LineColor = 30,
  FillStyle = 31,
  FillColorIndex = 32,
  BeginPolygonSet = 33,
  EndPolygonSet = 34,
  FillColor = 36,
  RasterPitch = 37,
  TextAlign = 38,
  DefineSubPicture = 40,
  EndSubPicture = 41,
  CallSubPicture = 42,
  PolyMarker = 43,
  MarkerSize = 44,
  Marker = 45,
  ViewParameters3D = 47,
  FillPattern = 48,
  LineVisibility = 49,
  BackgroundColorIndex = 50,
  BackgroundColor = 51,
  BackgroundMode = 52,
  TextScreen = 53,
  IndexTransparency = 54,
  QuadraticCurve = 55,
  Ellipse = 56,
  PageBackground = 62,
};

// Numbers above this are not operators.
inline constexpr uint16_t kLastOperator = 62;
// Written by no producer; carries two i16 sizes laid out as CharSize's.
inline constexpr uint16_t kOpCharSizeVariant = 25;

inline constexpr size_t kMaxPayloadBytes = 65535;

// --- Operator words and coordinate formats ---

inline constexpr uint16_t kOpNumberMask = 0x0FFF;
inline constexpr unsigned kCoordFormatShift = 12;

// Coordinate formats (the operator word's top four bits as a number): bit 3 marks three
// values per point, bits 0-2 give the number type.
inline constexpr uint8_t kFormatI16 = 0;
inline constexpr uint8_t kFormatI32 = 1;
inline constexpr uint8_t kFormatRaw32 = 2;  // carried as they are, never converted
inline constexpr uint8_t kFormatF32 = 3;
inline constexpr uint8_t kFormatF64 = 4;
inline constexpr uint8_t kFormatNormF32 = 5;  // the transform layer's normalised form
inline constexpr uint8_t kFormat3D = 8;
inline constexpr uint8_t kFormatI16x3 = 8;
inline constexpr uint8_t kFormatI32x3 = 9;
inline constexpr uint8_t kFormatRaw32x3 = 10;
inline constexpr uint8_t kFormatF32x3 = 11;  // the form of 3-D drawings
inline constexpr uint8_t kFormatF64x3 = 12;
inline constexpr uint8_t kFormatNormF32x3 = 13;

[[nodiscard]] constexpr uint16_t OpNumber(uint16_t opWord) {
  return opWord & kOpNumberMask;
}
[[nodiscard]] constexpr uint8_t OpFormat(uint16_t opWord) {
  return static_cast<uint8_t>(opWord >> kCoordFormatShift);
}
[[nodiscard]] constexpr uint16_t MakeOpWord(GraphicalOp op, uint8_t format = kFormatI16) {
  return static_cast<uint16_t>(static_cast<uint16_t>(op) | ((format & 0xF) << kCoordFormatShift));
}
[[nodiscard]] constexpr uint16_t MakeOpWord(uint16_t op, uint8_t format = kFormatI16) {
  return static_cast<uint16_t>((op & kOpNumberMask) | ((format & 0xF) << kCoordFormatShift));
}
[[nodiscard]] constexpr bool IsOp(uint16_t opWord, GraphicalOp op) {
  return OpNumber(opWord) == static_cast<uint16_t>(op);
}

[[nodiscard]] constexpr bool IsThreeDimensional(uint8_t format) {
  return (format & kFormat3D) != 0;
}

// Bytes of one coordinate value of the format's number type: 2, 4 or 8; 0 for the
// number types 6 and 7, which are no formats.
[[nodiscard]] constexpr size_t ValueBytes(uint8_t format) {
  switch (format & 7) {
    case 0:
      return 2;
    case 1:
    case 2:
    case 3:
    case 5:
      return 4;
    case 4:
      return 8;
    default:
      return 0;
  }
}

// Bytes of one point: 4 to 24; 0 for 6, 7, 14 and 15, which are no formats.
[[nodiscard]] constexpr size_t PointBytes(uint8_t format) {
  return ValueBytes(format) * (IsThreeDimensional(format) ? 3 : 2);
}

// One point in whatever format it is stored. Every number type converts to double
// exactly; raw 32-bit values (formats 2 and 10) travel as their unsigned bit patterns.
// A two-dimensional point has z = 0. Writing a point into an integer format rounds half
// away from zero; a value that does not fit the format is -1104.
struct FormatPoint {
  double x = 0;
  double y = 0;
  double z = 0;

  constexpr FormatPoint() = default;
  constexpr FormatPoint(double px, double py, double pz = 0) : x(px), y(py), z(pz) {}
  friend constexpr bool operator==(const FormatPoint&, const FormatPoint&) = default;
};

// A run of stored points of one format inside a payload; decoded on access.
class PointArray {
 public:
  constexpr PointArray() = default;
  // `bytes` holds at least count x PointBytes(format) bytes; the readers guarantee it.
  PointArray(uint8_t format, std::span<const uint8_t> bytes, size_t count);

  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] uint8_t format() const { return format_; }
  // Point i, i < size().
  [[nodiscard]] FormatPoint operator[](size_t i) const;

 private:
  uint8_t format_ = 0;
  const uint8_t* data_ = nullptr;
  size_t count_ = 0;
};

// A direct colour: three bytes red, green, blue.
struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// --- Attribute values ---

// LineStyle: only the low 12 bits count.
inline constexpr uint16_t kLineStyleMask = 0x0FFF;
inline constexpr int16_t kLineSolid = 0;
inline constexpr int16_t kLineLongDashes = 1;
inline constexpr int16_t kLineDashes = 2;
inline constexpr int16_t kLineDots = 3;
inline constexpr int16_t kLineCloseDots = 4;
inline constexpr int16_t kLineDashDot = 5;
inline constexpr int16_t kLineDashDotDot = 6;
inline constexpr int16_t kLineDashes7 = 7;

// FillStyle.
inline constexpr int16_t kFillSolid = 0;
inline constexpr int16_t kFillHollow = 1;
inline constexpr int16_t kFillFineCross = 2;
inline constexpr int16_t kFillForwardDiagonal = 3;
inline constexpr int16_t kFillBackwardDiagonal = 4;
inline constexpr int16_t kFillDiagonalCross = 5;
inline constexpr int16_t kFillVertical = 6;
inline constexpr int16_t kFillHorizontal = 7;
inline constexpr int16_t kFillCross = 8;
inline constexpr int16_t kFillLastPattern = 10;  // the last FillPattern, set by the pipeline

// LineVisibility, BackgroundMode and IndexTransparency values.
inline constexpr int16_t kLinesInvisible = 255;
inline constexpr int16_t kLinesVisible = 0;
inline constexpr int16_t kBackgroundTransparent = 255;
inline constexpr int16_t kBackgroundOpaque = 0;
inline constexpr uint16_t kIndexTransparent = 255;
inline constexpr uint16_t kIndexOpaque = 0;

// TextAlign: horizontal and vertical bits.
inline constexpr uint8_t kAlignLeft = 1;
inline constexpr uint8_t kAlignCentre = 2;
inline constexpr uint8_t kAlignRight = 4;
inline constexpr uint8_t kAlignHorizontalPercent = 8;
inline constexpr uint8_t kAlignBottom = 1;
inline constexpr uint8_t kAlignBaseline = 2;
inline constexpr uint8_t kAlignCellCentre = 4;
inline constexpr uint8_t kAlignCapTop = 8;
inline constexpr uint8_t kAlignCellTop = 16;
inline constexpr uint8_t kAlignVerticalPercent = 32;

// PolygonMesh flags.
inline constexpr uint16_t kMeshColumnsClosed = 1;
inline constexpr uint16_t kMeshRowsClosed = 2;

// TextScreen attribute mode: 1 monochrome, any other value colour.
inline constexpr uint16_t kTextScreenMonochrome = 1;

// ViewParameters3D directives, carried in the scale x field.
inline constexpr int kViewSetPreTransform = 0;
inline constexpr int kViewSetViewTransform = 10;
inline constexpr int kViewViewTransformOff = -10;
inline constexpr int kViewSetExtraTransform = 11;
inline constexpr int kViewRemoveExtraTransform = -11;

// --- Payload records ---

using Payload = std::vector<uint8_t>;
using PayloadView = std::span<const uint8_t>;

// Polygon (3) and Polyline (4): u16 n, the box as two points (minimum, maximum), n points.
struct PolyRecord {
  FormatPoint boxMin{};
  FormatPoint boxMax{};
  PointArray points{};
};

// PolyMarker (43): u16 n, i16 shape, u16 second word, box, n points.
struct PolyMarkerRecord {
  int16_t shape = 0;
  uint16_t second = 0;
  FormatPoint boxMin{};
  FormatPoint boxMax{};
  PointArray points{};
};

// Pie (5): rotation, second word (0), start and end angle, radii, centre.
struct PieRecord {
  uint16_t rotation = 0;
  uint16_t second = 0;
  uint16_t startAngle = 0;
  uint16_t endAngle = 0;
  FormatPoint radius{};
  FormatPoint centre{};
  // Equal angles draw the complete ellipse.
  [[nodiscard]] bool IsCompleteEllipse() const { return startAngle == endAngle; }
};

// Arc (7): as Pie without the centre; centred on the current point.
struct ArcRecord {
  uint16_t rotation = 0;
  uint16_t second = 0;
  uint16_t startAngle = 0;
  uint16_t endAngle = 0;
  FormatPoint radius{};
  [[nodiscard]] bool IsCompleteEllipse() const { return startAngle == endAngle; }
};

// Ellipse (56): rotation, second word (0), radii, centre.
struct EllipseRecord {
  uint16_t rotation = 0;
  uint16_t second = 0;
  FormatPoint radius{};
  FormatPoint centre{};
};

// ClipRect (6): two corners.
struct ClipRectRecord {
  FormatPoint corner1{};
  FormatPoint corner2{};
};

// ExtrudedQuad (9): f32 elevation, f32 thickness, four corners in drawing order.
struct ExtrudedQuadRecord {
  float elevation = 0;
  float thickness = 0;
  std::array<FormatPoint, 4> corners{};
};

// ExtrudedArc (10): u16 start and end angle, f32 radii, the centre at the lower and at
// the upper height.
struct ExtrudedArcRecord {
  uint16_t startAngle = 0;
  uint16_t endAngle = 0;
  float radiusX = 0;
  float radiusY = 0;
  FormatPoint lowerCentre{};
  FormatPoint upperCentre{};
};

// WidePolyline (11): f32 elevation, thickness, width at the first vertex and at the
// others, u16 closed flag, u16 n, box, n vertices.
struct WidePolylineParams {
  float elevation = 0;
  float thickness = 0;
  float firstWidth = 0;
  float otherWidth = 0;
  uint16_t closed = 0;
};
struct WidePolylineRecord {
  WidePolylineParams params{};
  FormatPoint boxMin{};
  FormatPoint boxMax{};
  PointArray points{};
};

// PolygonMesh (12): u16 rows, columns, flags, then rows x columns vertices row by row.
struct PolygonMeshRecord {
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint16_t flags = 0;
  PointArray vertices{};
};

// EndPage (22) with the geometry of the next page.
struct PageGeometry {
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t originX = 0;
  int16_t originY = 0;
};

// Palette (23): n colours of three bytes.
struct PaletteView {
  std::span<const uint8_t> bytes{};  // 3 x size()
  [[nodiscard]] size_t size() const { return bytes.size() / 3; }
  [[nodiscard]] Rgb operator[](size_t i) const {
    return {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  }
};

// RasterPitch (37).
struct RasterPitchRecord {
  uint16_t pitchX = 0;
  uint16_t pitchY = 0;
};

// TextAlign (38). The percentages matter only with the percent bits.
struct TextAlignRecord {
  uint8_t horizontal = 0;
  uint8_t vertical = 0;
  int16_t horizontalPercent = 0;
  int16_t verticalPercent = 0;
};

// DefineSubPicture (40): f32 base point, name.
struct DefineSubPictureRecord {
  float baseX = 0;
  float baseY = 0;
  float baseZ = 0;
  std::string_view name{};
};

// CallSubPicture (42): f32 insertion point, f32 scales, u16 rotation, name.
struct CallSubPictureRecord {
  float insertX = 0;
  float insertY = 0;
  float insertZ = 0;
  float scaleX = 0;
  float scaleY = 0;
  float scaleZ = 0;
  uint16_t rotation = 0;
  std::string_view name{};
};

// Marker (45): shape 1 to 7 and the palette index of its colour.
struct MarkerRecord {
  int16_t shape = 0;
  uint16_t colorIndex = 0;
};

// ViewParameters3D (47): a 74-byte transform record.
struct ViewParameters3DRecord {
  std::array<float, 9> matrix{};  // row-major 3 x 3
  std::array<float, 3> origin{};
  std::array<float, 3> offset{};
  std::array<float, 3> scale{};  // scale[0] carries the directive
  int16_t angle = 0;
};

// The directive of a ViewParameters3D record: its scale x rounded to the nearest whole
// number. Values that are not finite or far outside the directives give 1, which does
// nothing.
[[nodiscard]] int ViewParametersDirective(const ViewParameters3DRecord& record);

// FillPattern (48): i16 rows, columns, entry count (runs + 1), then the run lengths.
struct FillPatternRecord {
  int16_t rows = 0;
  int16_t columns = 0;
  uint16_t entryCount = 0;
  std::span<const uint8_t> runBytes{};  // 2 x runCount() bytes
  [[nodiscard]] size_t RunCount() const { return runBytes.size() / 2; }
  [[nodiscard]] int16_t Run(size_t i) const {
    return static_cast<int16_t>(runBytes[2 * i] | (runBytes[2 * i + 1] << 8));
  }
};

// TextScreen (53), `TextScreenCells`: u16 rows, columns, attribute mode, then the cells,
// each a character byte and an attribute byte.
struct TextScreenCells {
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint16_t attributeMode = 0;
  std::span<const uint8_t> cellBytes{};  // 2 x rows x columns
};

// IndexTransparency (54).
struct IndexTransparencyRecord {
  uint16_t index = 0;
  uint16_t value = 0;  // 255 transparent, 0 opaque
};

// --- Builders ---
// Each replaces *out with the payload. Values that do not fit their fields (a point in
// its format, a count, the payload's 16-bit length) give -1104 and leave *out empty; an
// operator given to a builder of another layout, or a point format that is no format,
// gives -1105.

// End, Nop, EndPolygonSet, EndSubPicture and EndPage without geometry.
[[nodiscard]] Result BuildEmpty(GraphicalOp op, Payload* out);
// MoveTo, LineTo and CharSize (width in x, height in y), and operator 25.
[[nodiscard]] Result BuildPointOp(GraphicalOp op, uint8_t format, FormatPoint point, Payload* out);
[[nodiscard]] Result BuildClipRect(uint8_t format, const ClipRectRecord& rect, Payload* out);
// Polygon, Polyline: the box is accumulated from 32000 (minimum) and -32000 (maximum)
// in every coordinate, so a polygon of no points keeps that box.
[[nodiscard]] Result BuildPoly(GraphicalOp op, uint8_t format, std::span<const FormatPoint> points,
                               Payload* out);
[[nodiscard]] Result BuildPolyMarker(uint8_t format, int16_t shape, uint16_t second,
                                     std::span<const FormatPoint> points, Payload* out);
[[nodiscard]] Result BuildPie(uint8_t format, const PieRecord& pie, Payload* out);
[[nodiscard]] Result BuildArc(uint8_t format, const ArcRecord& arc, Payload* out);
[[nodiscard]] Result BuildEllipse(uint8_t format, const EllipseRecord& ellipse, Payload* out);
[[nodiscard]] Result BuildCubicCurve(uint8_t format, const std::array<FormatPoint, 4>& points,
                                     Payload* out);
[[nodiscard]] Result BuildQuadraticCurve(uint8_t format, const std::array<FormatPoint, 3>& points,
                                         Payload* out);
[[nodiscard]] Result BuildExtrudedQuad(uint8_t format, const ExtrudedQuadRecord& quad,
                                       Payload* out);
[[nodiscard]] Result BuildExtrudedArc(uint8_t format, const ExtrudedArcRecord& arc, Payload* out);
// WidePolyline: box accumulated as for BuildPoly.
[[nodiscard]] Result BuildWidePolyline(uint8_t format, const WidePolylineParams& params,
                                       std::span<const FormatPoint> points, Payload* out);
// PolygonMesh: vertices.size() must be rows x columns (else -1104).
[[nodiscard]] Result BuildPolygonMesh(uint8_t format, uint16_t rows, uint16_t columns,
                                      uint16_t flags, std::span<const FormatPoint> vertices,
                                      Payload* out);
// Text: the characters and a NUL.
[[nodiscard]] Result BuildText(std::string_view text, Payload* out);
// The one-word operators: SelectFont, PenColorIndex, TextAngle, CharUpAngle,
// CharOrientation, LineStyle, FillStyle, FillColorIndex, BeginPolygonSet, MarkerSize,
// LineVisibility, BackgroundColorIndex, BackgroundMode. Signed values pass as their bits.
[[nodiscard]] Result BuildWord(GraphicalOp op, uint16_t value, Payload* out);
// LineWidth: one value of the format's number type (i16 in format 0, f32 in format 3).
[[nodiscard]] Result BuildLineWidth(uint8_t format, double width, Payload* out);
// LineColor, FillColor, BackgroundColor, PageBackground.
[[nodiscard]] Result BuildColor(GraphicalOp op, Rgb color, Payload* out);
// EndPage: empty without geometry, 8 bytes with it.
[[nodiscard]] Result BuildEndPage(const PageGeometry* nextPage, Payload* out);
[[nodiscard]] Result BuildPalette(std::span<const Rgb> colors, Payload* out);
[[nodiscard]] Result BuildRasterPitch(RasterPitchRecord pitch, Payload* out);
[[nodiscard]] Result BuildTextAlign(const TextAlignRecord& align, Payload* out);
[[nodiscard]] Result BuildDefineSubPicture(const DefineSubPictureRecord& define, Payload* out);
[[nodiscard]] Result BuildCallSubPicture(const CallSubPictureRecord& call, Payload* out);
[[nodiscard]] Result BuildMarker(MarkerRecord marker, Payload* out);
[[nodiscard]] Result BuildViewParameters3D(const ViewParameters3DRecord& view, Payload* out);
// FillPattern: the entry count written is runs.size() + 1.
[[nodiscard]] Result BuildFillPattern(int16_t rows, int16_t columns, std::span<const int16_t> runs,
                                      Payload* out);
// TextScreen: cellBytes.size() must be 2 x rows x columns (else -1104).
[[nodiscard]] Result BuildTextScreen(const TextScreenCells& screen, Payload* out);
[[nodiscard]] Result BuildIndexTransparency(IndexTransparencyRecord record, Payload* out);

// --- Readers ---
// Each takes the item's operator word (for its coordinate format) and its payload, and
// answers 0 or -1105 when the payload is shorter than its operator needs or its points
// are in no format. Bytes beyond what the operator needs are ignored (one producer
// appends two words to Marker). Nothing is written to *out on failure.

// Payload bytes the item needs, from its operator word and the counts inside its payload;
// -1105 (and *needed untouched) when the payload cannot even hold its counts, the point
// format is no format, or the operator number is above 62. Operators without a layout
// of their own need 0 bytes. Bands need their 12-byte header here; raster/band.h checks
// their rows.
[[nodiscard]] Result NeededPayloadBytes(uint16_t opWord, PayloadView payload, size_t* needed);
// 0 when the payload holds what its operator needs, else -1105.
[[nodiscard]] Result CheckOpPayload(uint16_t opWord, PayloadView payload);

[[nodiscard]] Result ReadPointOp(uint16_t opWord, PayloadView payload, FormatPoint* out);
[[nodiscard]] Result ReadClipRect(uint16_t opWord, PayloadView payload, ClipRectRecord* out);
[[nodiscard]] Result ReadPoly(uint16_t opWord, PayloadView payload, PolyRecord* out);
[[nodiscard]] Result ReadPolyMarker(uint16_t opWord, PayloadView payload, PolyMarkerRecord* out);
[[nodiscard]] Result ReadPie(uint16_t opWord, PayloadView payload, PieRecord* out);
[[nodiscard]] Result ReadArc(uint16_t opWord, PayloadView payload, ArcRecord* out);
[[nodiscard]] Result ReadEllipse(uint16_t opWord, PayloadView payload, EllipseRecord* out);
[[nodiscard]] Result ReadCubicCurve(uint16_t opWord, PayloadView payload,
                                    std::array<FormatPoint, 4>* out);
[[nodiscard]] Result ReadQuadraticCurve(uint16_t opWord, PayloadView payload,
                                        std::array<FormatPoint, 3>* out);
[[nodiscard]] Result ReadExtrudedQuad(uint16_t opWord, PayloadView payload,
                                      ExtrudedQuadRecord* out);
[[nodiscard]] Result ReadExtrudedArc(uint16_t opWord, PayloadView payload, ExtrudedArcRecord* out);
[[nodiscard]] Result ReadWidePolyline(uint16_t opWord, PayloadView payload,
                                      WidePolylineRecord* out);
[[nodiscard]] Result ReadPolygonMesh(uint16_t opWord, PayloadView payload, PolygonMeshRecord* out);
// Text: the characters before the first NUL, or the whole payload when it has none; an
// empty payload is -1105.
[[nodiscard]] Result ReadText(PayloadView payload, std::string_view* out);
[[nodiscard]] Result ReadWord(PayloadView payload, uint16_t* out);
[[nodiscard]] Result ReadSignedWord(PayloadView payload, int16_t* out);
[[nodiscard]] Result ReadLineWidth(uint16_t opWord, PayloadView payload, double* out);
[[nodiscard]] Result ReadColor(PayloadView payload, Rgb* out);
// EndPage: *hasGeometry 0 for an empty payload; 1 to 7 bytes are -1105.
[[nodiscard]] Result ReadEndPage(PayloadView payload, bool* hasGeometry, PageGeometry* out);
// Palette: n = length / 3 colours; a trailing partial colour is ignored.
[[nodiscard]] Result ReadPalette(PayloadView payload, PaletteView* out);
[[nodiscard]] Result ReadRasterPitch(PayloadView payload, RasterPitchRecord* out);
[[nodiscard]] Result ReadTextAlign(PayloadView payload, TextAlignRecord* out);
// Names end at their NUL, or at the end of the payload when there is none.
[[nodiscard]] Result ReadDefineSubPicture(PayloadView payload, DefineSubPictureRecord* out);
[[nodiscard]] Result ReadCallSubPicture(PayloadView payload, CallSubPictureRecord* out);
[[nodiscard]] Result ReadMarker(PayloadView payload, MarkerRecord* out);
[[nodiscard]] Result ReadViewParameters3D(PayloadView payload, ViewParameters3DRecord* out);
// FillPattern: an entry count of 0 is -1105.
[[nodiscard]] Result ReadFillPattern(PayloadView payload, FillPatternRecord* out);
[[nodiscard]] Result ReadTextScreen(PayloadView payload, TextScreenCells* out);
[[nodiscard]] Result ReadIndexTransparency(PayloadView payload, IndexTransparencyRecord* out);

// --- Declared-operator lists ---
// An array of {operator word, flavour} ended by the first entry whose operator word is 0
// (or by the end of the span). The operator word includes the coordinate format: an
// entry 0x3011 declares LineWidth as one real, and a lookup for 17 does not find it. An
// entry rewritten to 18 is disabled: it stays in the list and matches nothing.

struct DeclaredOp {
  uint16_t opWord = 0;
  uint16_t flavour = 0;
};

inline constexpr uint16_t kDisabledOpWord = 18;

// Flavours that are not compared for equality alone.
// TextAngle:
inline constexpr uint16_t kTextAngleHorizontal = 1;
inline constexpr uint16_t kTextAngleRightAngles = 2;
inline constexpr uint16_t kTextAngleAny = 3;
// Arc, Pie and Ellipse:
inline constexpr uint16_t kArcUnrotated = 1;
inline constexpr uint16_t kArcRightAngleRotations = 2;
inline constexpr uint16_t kArcCirclesOnly = 4;
inline constexpr uint16_t kArcCompleteOnly = 5;
inline constexpr uint16_t kArcNever = 6;
inline constexpr uint16_t kArcCompleteCirclesOnly = 7;
inline constexpr uint16_t kArcCentreAtCurrentPoint = 11;
// TextAlign: a mask of the accepted alignments, horizontal bits low, vertical bits high.
[[nodiscard]] constexpr uint16_t TextAlignFlavour(uint8_t horizontal, uint8_t vertical) {
  return static_cast<uint16_t>(horizontal | (vertical << 8));
}

// A list holding the given entries followed by its terminator.
[[nodiscard]] std::vector<DeclaredOp> MakeDeclaredOpList(std::initializer_list<DeclaredOp> entries);
// Entries before the terminator, disabled ones included.
[[nodiscard]] size_t DeclaredOpCount(std::span<const DeclaredOp> list);
// The entry whose operator word is exactly opWord, or NULL; 0 and 18 find nothing.
[[nodiscard]] const DeclaredOp* FindDeclaredEntry(std::span<const DeclaredOp> list,
                                                  uint16_t opWord);
[[nodiscard]] DeclaredOp* FindDeclaredEntry(std::span<DeclaredOp> list, uint16_t opWord);
// 0 when opWord is declared, else -1101.
[[nodiscard]] Result RequireDeclaredOp(std::span<const DeclaredOp> list, uint16_t opWord);
// Disables the entry for opWord; 0 when there was one, -1101 when not.
[[nodiscard]] Result DisableDeclaredEntry(std::span<DeclaredOp> list, uint16_t opWord);

}  // namespace krpls::engine
