// What the GDDM reader's two files and the writer share: the picture's constants and
// colour table, the reader's parser state with its byte access and item writers, and
// the framing of segments and look-aheads the orders call back into. Only
// formats/page/gddm*.cpp include this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/result_codes.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"

namespace krpls::formats::gca {

using engine::GraphicalOp;
using engine::ImageHeader;

inline constexpr uint16_t kPitch = 846;
inline constexpr int kMaxReturns = 20;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

// The GOCA colour table: file colours are its indices (8 black, 17 white).
extern uint8_t kPalette[96];
inline constexpr uint16_t kBlack = 8;
inline constexpr uint16_t kWhite = 17;

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Parser {
  ImageHeader* h = nullptr;
  core::Stream* st = nullptr;
  Result error = kOk;  // an item that could not be written ends the parse
  core::StreamOffset fieldEnd = 0;  // position after the field's last byte
  // The current order.
  uint8_t code = 0;
  std::vector<uint8_t> data;
  size_t offset = 0;  // where the points start
  bool implied = false;
  core::StreamOffset orderStart = 0;
  // Coordinates: 16-bit big-endian until a descriptor says otherwise.
  size_t size = 2;
  bool leastFirst = false;
  int32_t windowWidth = 0;
  // Arc parameters.
  double radiusX = 1, radiusY = 1, rotation = 0;
  bool counterClockwise = true;
  Point current;
  // Areas.
  bool inArea = false;
  int contours = 0;
  Point contourStart;
  uint8_t areaVisibility = 0;
  // Attributes: the values in force and the last written.
  int charColor = -1, lineColor = -1, markerColor = -1, fillColor = -1, backColor = -1;
  int lineWritten = -1, fillWritten = -1, backWritten = -1;
  int charAngle = -1, charDirection = -1, markerCell = -1;
  int charWidth = -1, charHeight = -1;
  uint16_t markerSymbol = 1;
  int fillStyleWritten = -1;
  uint8_t lineVisibility = 0;
  uint16_t fillStyle = 1;
  // Segments and calls.
  // Where a segment's orders start and where the field holding them ends.
  struct Place {
    core::StreamOffset at = 0;
    core::StreamOffset fieldEnd = 0;
  };
  std::unordered_map<uint32_t, Place> segments;  // the first of each name
  std::array<Place, kMaxReturns> returns{};
  int returnCount = 0;
  bool pendingCall = false;
  uint32_t replayed = 0;
  int orders = 0;
  // Three-point arcs: -1 no limit.
  int32_t arcLimit = -1;
  int32_t arcsSeen = 0;
  // The image being received.
  bool inImage = false;
  Point imageAt;
  uint16_t imageWidth = 0, imageRows = 0, imageRow = 0;
};

// --- Orders (gddm_orders.cpp) ---
uint32_t Big(const uint8_t* p, size_t n);
int32_t CoordAt(const Parser& p, size_t at);
void WriteWord(Parser& p, GraphicalOp op, uint16_t value);
void WriteEmpty(Parser& p, GraphicalOp op);
void SetBackColor(Parser& p, int c);
// The items of the order just read (p.code and p.data).
void Dispatch(Parser& p);

// --- Fields, segments and fonts (gddm.cpp) ---
// Orders of the rest of the field, only framed: each end of area followed by a 0xD7
// order opens an area, and the stream comes back where it was.
Result LookAhead(Parser& p);
void CallSegment(Parser& p);
void BeginSegment(Parser& p);
// The picture's font dictionary: its font families by name, with ids from -1.
Result AddFonts(ImageHeader* h);

}  // namespace krpls::formats::gca
