// The CGM reader's interpreter state and element framing, shared by the descriptor and
// attribute half (cgm.cpp) and the primitive half (cgm_primitives.cpp).
#pragma once

#include <array>
#include <initializer_list>
#include <cstdint>
#include <vector>

#include "core/byte_cursor.h"
#include "core/result_codes.h"
#include "engine/operators.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats::cgm {

// One element's parameters, handed out a partition at a time. A short-form element is
// one partition of its (even) length; a long-form one a partition per header word. Reads
// past a partition give zeros, so a handler never leaves its element.
class ElementReader {
 public:
  ElementReader(core::Stream* stream, uint16_t code, uint16_t length)
      : stream_(stream), code_(code), longForm_(length == 31), shortLength_(length) {}

  [[nodiscard]] uint16_t code() const { return code_; }
  [[nodiscard]] bool longForm() const { return longForm_; }
  // The next partition in *out; false when there is none or it could not be read
  // (error() then tells the stream's code).
  bool Next(core::ByteCursor* out);
  // Reads what the handler left of the element.
  void SkipRest();
  [[nodiscard]] Result error() const { return error_; }

 private:
  core::Stream* stream_;
  uint16_t code_;
  bool longForm_;
  uint16_t shortLength_;
  bool more_ = true;
  Result error_ = kOk;
  std::vector<uint8_t> bytes_;
};

struct Point {
  int16_t x = 0;
  int16_t y = 0;
};

// Slots of the current colours.
enum ColourSlot { kLineSlot = 0, kMarkerSlot, kTextSlot, kFillSlot, kEdgeSlot, kSlotCount };

// Colour indices the palette or a colour table can give: the maximum index is at most
// 256 once read.
inline constexpr size_t kColourTableSize = 257;
inline constexpr int16_t kHatchSkip = 0x5555;

struct ReaderState {
  engine::ImageHeader* header = nullptr;

  int colourPrecision = 8;
  uint16_t maxColourIndex = 16;
  std::array<int32_t, 3> valueMin{0, 0, 0};
  std::array<int32_t, 3> valueMax{255, 255, 255};
  int16_t selectionMode = 0;
  // The colour table: the first entry of each index counts.
  std::array<engine::Rgb, kColourTableSize> table{};
  std::array<bool, kColourTableSize> tableSet{};
  bool tableHasEntries = false;
  uint8_t tableLargest = 0;

  std::array<engine::Rgb, kSlotCount> colours{};
  int tint = 100;
  engine::Rgb tintBase{};

  int16_t lineType = 0;
  int16_t edgeType = 0;
  int16_t lineWidth = 1;
  int16_t edgeWidth = 1;
  int16_t lineWidthMode = 0;
  int16_t markerSizeMode = 0;
  int16_t edgeWidthMode = 0;
  int16_t markerType = 1;
  int16_t markerSize = 655;
  int16_t interiorStyle = 1;
  int16_t hatchIndex = 0;
  int16_t fillStyle = 0;
  int16_t edgeVisible = 1;

  int16_t textPath = 0;
  int16_t alignHorizontal = 0;
  int16_t alignVertical = 0;
  int16_t charHeight = 0;
  int16_t charWidth = 0;
  double charAspect = 1;  // the base vector's length over the up vector's
  int16_t nextX = 0;
  int16_t nextY = 0;
  int16_t fontCounter = 0;

  std::array<int16_t, 4> vdc{0, 0, 32767, 32767};
  int32_t minX = 32767, minY = 32767, maxX = -32768, maxY = -32768;
  bool tracking = false;
  bool minMaxOff = true;  // the CGMMINMAX copy is "OFF"

  bool gbTables = false;
  bool gss = false;
  bool freelance = false;
  bool micrografx = false;
  bool backgroundSeen = false;
  bool firstColourPending = true;

  int styleSource = 3;
  int widthSource = 3;
  int colourSource = 0;
};

// Widens the picture extent when tracking is on.
void Track(ReaderState& s, int32_t x, int32_t y);

// Items. Each answers 0 or the OpFile's error (-1007 when it names none).
[[nodiscard]] Result PutWords(ReaderState& s, engine::GraphicalOp op,
                              std::initializer_list<int32_t> words);
[[nodiscard]] Result PutColour(ReaderState& s, engine::GraphicalOp op, engine::Rgb colour);
// Polygon or Polyline: count, box, points.
[[nodiscard]] Result PutPoly(ReaderState& s, engine::GraphicalOp op, const std::vector<Point>& points);

// The fill colour taken towards white by the Freelance tint.
[[nodiscard]] engine::Rgb TintedFill(const ReaderState& s);

// Whether the code is a class-4 primitive this reader draws, and drawing it.
[[nodiscard]] bool IsPrimitive(uint16_t code);
[[nodiscard]] Result InterpretPrimitive(ReaderState& s, ElementReader& element);

}  // namespace krpls::formats::cgm
