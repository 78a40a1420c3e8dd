// The DRW reader's private state and the geometry routines that drw_reader.cpp (records
// and objects) and drw_geometry.cpp (the path filter, gradient fills, flattened arcs and
// curves) share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "vector/fixed16.h"

namespace krpls::formats::drw {

using vector::Point16;

// Which object ran a path piece: the pending path kinds.
inline constexpr int kPendingPolygon = 3;
inline constexpr int kPendingPolyline = 4;
inline constexpr int kGroupPlain = 1;
inline constexpr int kGroupCompound = 2;
inline constexpr int kGroupJoined = 3;
inline constexpr uint16_t kAxisAngle = 0x4000;
// Points of the gradient outline; further points are dropped (the outline stays closed).
inline constexpr size_t kGradientOutlinePoints = 3000;
inline constexpr int kPathTolerance = 6;

// An object's or a group's transform: position, W and H of its rectangle, the bases S
// and U they are scaled from, the offset and the rotation in tenths of a degree.
struct Transform {
  Point16 position{};
  int32_t w = 0;
  int32_t h = 0;
  int32_t s = 0;
  int32_t u = 0;
  Point16 offset{};
  int16_t rotation = 0;
};

struct GroupNode {
  int kind = 0;  // kGroupPlain, kGroupCompound, kGroupJoined
  int32_t remaining = 0;
  int32_t count = 0;
  Transform transform;
};

struct GradientDef {
  bool defined = false;
  uint8_t number = 0;
  uint8_t form = 0;  // 0 linear, 1 radial, 2 square
  uint8_t centreX = 100;
  uint8_t centreY = 100;
  int16_t angle = 0;
};

// Arc parameters in 1/65536 turn and drawing units.
struct ArcParams {
  uint16_t rotation = 0;
  uint16_t axis = kAxisAngle;
  uint16_t start = 0;
  uint16_t end = 0;
  int16_t rx = 0;
  int16_t ry = 0;
};

struct ReaderState {
  engine::ImageHeader* h = nullptr;
  Result failure = kOk;
  uint8_t version = 0;
  int16_t minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
  bool colourSwitch = false;
  // The join flags of the coming record.
  bool nested = false;
  bool joining = false;
  bool curveJoining = false;
  bool previousWasJoinedPath = false;
  int pendingKind = 0;
  bool lastMember = false;
  int32_t pendingCount = 0;
  std::array<int16_t, 4> pendingBox{};
  Transform pendingTransform;
  bool pendingSetOpen = false;    // the pending curve wrote a begin polygon set
  std::vector<GroupNode> groups;  // the innermost last
  Point16 textPosition{};
  uint16_t textAngle = 0;
  std::array<GradientDef, 32> gradients{};
  int gradientNumber = 0;
  engine::Rgb firstColour{}, secondColour{};
  int32_t gradientSteps = 20;
  std::vector<Point16> outline;  // the gradient buffer
  engine::Rgb outlineColour{};
  bool outlineWanted = false;
  uint8_t textKind = 0;
  uint8_t fontId = 0;
  int16_t textLength = 0, textHeight = 0, textWidth = 0;
  uint8_t textAlignment = 0;  // of the text object
  uint8_t lineAlignment = 0;  // of the last font select, for text lines
  // The pending bitmap: its rectangle (x1, y1 then in its own pixels) and layout.
  bool bitmapPending = false;
  bool bitmapEnded = false;
  int32_t bitmapX1 = 0, bitmapY1 = 0, bitmapX2 = 0, bitmapY2 = 0;
  int16_t bitmapBits = 0, bitmapRowBytes = 0, bitmapPlanes = 0, bitmapHeight = 0, bitmapWidth = 0;
  bool palettePending = false;
  uint32_t palettePosition = 0;
  Point16 lastPoint{};
  bool pendingCurveJoin = false;
  bool pendingMove = false;
  int16_t lineVisibility = 0;
  int16_t lineWidth = 0;
  int16_t lineStyle = 0;
  bool kind17 = false;
  engine::Rgb substituteColour{};
};

[[nodiscard]] inline bool InPath(const ReaderState& s) {
  return !s.groups.empty() && s.groups.back().kind == kGroupCompound;
}
[[nodiscard]] inline bool GradientPending(const ReaderState& s) {
  return s.gradientNumber != 0;
}
[[nodiscard]] constexpr int32_t Midpoint(int32_t a, int32_t b) {
  return (a + b) / 2;
}

// Fields of a record's data: little-endian, and 0 past the record's end.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> data) : data_(data) {}
  [[nodiscard]] uint8_t U8(size_t at) const { return at < data_.size() ? data_[at] : 0; }
  [[nodiscard]] int16_t I16(size_t at) const {
    return static_cast<int16_t>(U8(at) | U8(at + 1) << 8);
  }
  [[nodiscard]] uint16_t U16(size_t at) const { return static_cast<uint16_t>(I16(at)); }
  [[nodiscard]] Point16 P(size_t at) const { return {I16(at), I16(at + 2)}; }
  [[nodiscard]] engine::Rgb Colour(size_t at) const { return {U8(at), U8(at + 1), U8(at + 2)}; }
  [[nodiscard]] size_t size() const { return data_.size(); }
  [[nodiscard]] std::span<const uint8_t> data() const { return data_; }

 private:
  std::span<const uint8_t> data_;
};

// One object record (type 7) and the points record (type 6) of the pending path object.
[[nodiscard]] Result ConvertObject(ReaderState& s, std::span<const uint8_t> data);
[[nodiscard]] Result ConvertPoints(ReaderState& s, const Fields& f);

// Payload helpers: little-endian words appended to a payload.
void PutWord(engine::Payload& p, int32_t v);
void PutPoint(engine::Payload& p, Point16 v);
// {u16 n, box, n points} with the box given.
[[nodiscard]] engine::Payload PolyPayload(std::span<const Point16> points,
                                          const std::array<int16_t, 4>& box);
// The same with the box of the points.
[[nodiscard]] engine::Payload PolyPayload(std::span<const Point16> points);

// Transforms, in place.
void RotateTenths(Point16* p, int16_t tenths);
void TransformObjectPoint(Point16* p, const Transform& t);
void TransformGroupPoint(Point16* p, const ReaderState& s);

// The path filter and the writes through it: 0 or the error of the write. The payload
// is the item's; the filter may write items before it, turn a move into a line, or drop
// it.
[[nodiscard]] Result WritePathItem(ReaderState& s, engine::GraphicalOp op,
                                   const engine::Payload& payload);
[[nodiscard]] Result WriteDirect(ReaderState& s, engine::GraphicalOp op,
                                 const engine::Payload& payload);
[[nodiscard]] Result PathPoint(ReaderState& s, engine::GraphicalOp op, Point16 p);
[[nodiscard]] Result PathWord(ReaderState& s, engine::GraphicalOp op, int32_t value);
[[nodiscard]] Result PathColour(ReaderState& s, engine::GraphicalOp op, engine::Rgb colour);

// Appends a point to the gradient outline (dropped past its capacity).
void AppendOutline(ReaderState& s, Point16 p);

// Fills the closed outline with the pending gradient, transformed as t says.
[[nodiscard]] Result ConvertGradientFill(ReaderState& s, std::span<const Point16> outline,
                                         const Transform& t);
// The outline of a pie, chord or ellipse (apex given), its gradient and outline.
[[nodiscard]] Result FillPieGradient(ReaderState& s, const ArcParams& arc, Point16 apex,
                                     Point16 centre, const Transform& t);
// Arcs as line segments: kind 0 inside a compound path, and kind 14.
[[nodiscard]] Result FlattenPathArc(ReaderState& s, const ArcParams& arc, Point16 centre);
[[nodiscard]] Result FlattenArc(ReaderState& s, const ArcParams& arc, Point16 centre);
// Smooth curves through points (kinds 16 and 19).
[[nodiscard]] Result ConvertSmoothCurve(ReaderState& s, std::span<const Point16> points);
// Midpoint subdivision to a fixed depth, each piece's end point appended to the outline.
void FlattenQuadraticToOutline(ReaderState& s, Point16 p0, Point16 p1, Point16 p2, int depth);
void FlattenCubicToOutline(ReaderState& s, Point16 p0, Point16 p1, Point16 p2, Point16 p3,
                           int depth);

}  // namespace krpls::formats::drw
