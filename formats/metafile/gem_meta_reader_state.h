// What the GEM metafile reader's two files share: the reader's state, one record as
// read, and the item writers and preambles the record handlers call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "vector/fixed16.h"

namespace krpls::formats::gem_reader {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using vector::ClampToShort;
using vector::Point16;

inline constexpr size_t kHeaderWords = 15;
inline constexpr int32_t kDefaultGradientSteps = 20;
// Points one polygon item holds (its payload is 16 bits long); longer lists are cut.
inline constexpr size_t kMaxPoints = (engine::kMaxPayloadBytes - 10) / 4;
// Steps times points one gradient record may draw, so a small file cannot ask for
// gigabytes of polygons.
inline constexpr int64_t kMaxGradientPoints = int64_t{1} << 20;
inline constexpr int32_t kMaxGradientSteps = 1000;

enum Kind : int { kLineKind = 0, kMarkerKind = 1, kTextKind = 2, kFillKind = 3, kNoKind = -1 };

enum Interior : int16_t { kHollow = 0, kSolid = 1, kPattern = 2, kHatch = 3 };

struct KindAttributes {
  Rgb rgb{};
  int16_t width = 1;
};

struct Gradient {
  bool on = false;
  uint16_t flags = 0;
  int16_t steps = 0;
  int16_t cx = 0, cy = 0, dx = 0, dy = 0;
  std::array<int32_t, 9> g{};  // g[1] to g[8]
  Rgb fillStart{}, fillEnd{}, lineStart{}, lineEnd{};
};

struct GemReader {
  ImageHeader* h = nullptr;
  std::array<int16_t, kHeaderWords> w{};
  int32_t defaultGradientSteps = kDefaultGradientSteps;
  std::array<KindAttributes, 4> kinds{};
  int ck = kLineKind;
  int wk = kLineKind;
  bool perimeterVisible = true;
  int16_t interior = kHollow;
  int16_t styleIndex = 0;
  int16_t fillColorIndex = 0;
  bool shade = false;
  int32_t density = 100;
  uint16_t fillStyleValue = 0;
  int16_t charHeight = 0;
  int16_t face = 0;
  int16_t markerShape = 1;
  int16_t markerColorIndex = 1;
  int16_t arrowStart = 0, arrowEnd = 0;
  bool bezier = false;
  bool rgbMode = false;
  bool clip = false;
  std::vector<Point16> clipPolygon;
  Gradient gradient;
};

// One record: its head, vertices (x, y, x, y, ...) and integers.
struct Record {
  uint16_t opcode = 0;
  uint16_t sub = 0;
  std::vector<int16_t> vertexWords;
  std::vector<int16_t> ints;
  [[nodiscard]] size_t VertexCount() const { return vertexWords.size() / 2; }
  [[nodiscard]] Point16 Vertex(size_t i) const {
    return {vertexWords[2 * i], vertexWords[2 * i + 1]};
  }
  [[nodiscard]] int16_t Int(size_t i) const { return i < ints.size() ? ints[i] : 0; }
  // The integers as bytes, low byte first: Bezier flags, one per vertex.
  [[nodiscard]] uint8_t Flag(size_t i) const {
    if (i / 2 >= ints.size()) return 0;
    return static_cast<uint8_t>(static_cast<uint16_t>(ints[i / 2]) >> (8 * (i % 2)));
  }
};

// Items (0 or the OpFile's or a builder's code).
[[nodiscard]] Result PutWord(GemReader& s, GraphicalOp op, uint16_t value);
[[nodiscard]] Result PutPoint(GemReader& s, GraphicalOp op, Point16 p);
[[nodiscard]] Result PutColor(GemReader& s, GraphicalOp op, Rgb c);
[[nodiscard]] Result PutLineWidth(GemReader& s, int16_t width);
// A polygon of at most kMaxPoints points (the rest is cut).
[[nodiscard]] Result PutPolygon(GemReader& s, std::span<const Point16> points);
[[nodiscard]] Result PutCurve(GemReader& s, Point16 a, Point16 b, Point16 c, Point16 d);
[[nodiscard]] Result PutEmpty(GemReader& s, GraphicalOp op);
// The palette index nearest to the colour.
[[nodiscard]] uint16_t NearestIndex(const GemReader& s, Rgb c);

// Polylines (opcode 6) and fill areas (opcode 9) after their preambles, in gradient,
// clip, Bezier or plain mode.
[[nodiscard]] Result ConvertGemPolyline(GemReader& s, const Record& rec);
[[nodiscard]] Result ConvertGemFillArea(GemReader& s, const Record& rec);
// The record's points as one polygon; in Bezier mode subpaths are closed and segments
// flattened. At most kMaxPoints points.
[[nodiscard]] std::vector<Point16> ReadGemPolygon(const GemReader& s, const Record& rec);

}  // namespace krpls::formats::gem_reader
