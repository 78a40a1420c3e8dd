// What the WPG reader's two record parsers and the writer share: the version 1 record
// types, the font words, the reader's state and the small item writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"

namespace krpls::formats::wpg {

enum RecordType : uint8_t {
  kFillAttributes = 1,
  kLineAttributes = 2,
  kMarkerAttributes = 3,
  kPolymarker = 4,
  kLine = 5,
  kPolyline = 6,
  kRectangle = 7,
  kPolygon = 8,
  kEllipse = 9,
  kBitmap1 = 11,
  kText = 12,
  kTextAttributes = 13,
  kColourMap = 14,
  kStart = 15,
  kEnd = 16,
  kPaletteIndices = 18,
  kBitmap2 = 20,
  kText2 = 24,
  kGroupStart = 47,
  kGroupEnd = 48,
};

// Font words of the text attribute record, for the font ids 1, 2 and 3.
inline constexpr uint16_t kFontCourier = 0x0D50;
inline constexpr uint16_t kFontHelvetica = 0x1150;
inline constexpr uint16_t kFontTimes = 0x1950;

// Creates the header's font dictionary with ids 1 "Courier", 2 "Helvetica", 3 "Times",
// after an entry {-1 "DEFAULT"} when withDefault. 0 or -1007.
[[nodiscard]] Result CreateFontDictionary(engine::ImageHeader* header, bool withDefault);

// Copies resource item 136 into a palette of 256 entries. 0, the resource file's code,
// or -252 for a shorter item.
[[nodiscard]] Result LoadDefaultWpgPalette(const engine::ImageHeader& header, uint8_t* palette);

// Palettes are always 256 entries long, whatever depth a colour map announces, so any
// colour index of a file names an entry.
inline constexpr size_t kPaletteBytes = 768;
// Points an op 3 or op 4 item holds: its payload is 16 bits long.
inline constexpr size_t kMaxItemPoints = (engine::kMaxPayloadBytes - 10) / 4;

struct ReaderState {
  Result failure = kOk;
  uint32_t rowsDelivered = 0;  // rows of the current bitmap written as bands
  uint32_t repeatCount = 0;    // rows still owed by a row-repeat code
  core::StreamOffset bitmapEnd = -1;  // the end of the bitmap record being decoded; -1 none
  std::vector<uint8_t> row;    // the last row decoded, one stored row
  uint8_t* palette = nullptr;  // kPaletteBytes, MemAlloc
  std::vector<engine::DeclaredOp> declared;
};

[[nodiscard]] inline ReaderState* StateOf(engine::ImageHeader* header) {
  return header ? static_cast<ReaderState*>(header->filterState) : nullptr;
}

// The records of a version 2 file from the stream's position on; fileStart: where the
// file begins in the stream.
[[nodiscard]] Result ParseWpg2Records(engine::ImageHeader* src, ReaderState* state,
                                      core::StreamOffset fileStart);

[[nodiscard]] inline Result PutLineWidth(engine::ImageHeader* h, int16_t width) {
  engine::Payload p;
  return WriteBuiltItem(h, engine::GraphicalOp::LineWidth,
                    engine::BuildLineWidth(engine::kFormatI16, width, &p), p);
}

// An op 3 or op 4 payload of points given as x, y pairs: count, box, points.
struct PolyItem {
  std::vector<int16_t> xy;
  int16_t box[4] = {32767, 32767, -32767, -32767};  // min x, min y, max x, max y

  void Add(int16_t x, int16_t y) {
    xy.push_back(x);
    xy.push_back(y);
    if (x < box[0]) box[0] = x;
    if (y < box[1]) box[1] = y;
    if (x > box[2]) box[2] = x;
    if (y > box[3]) box[3] = y;
  }
  [[nodiscard]] size_t size() const { return xy.size() / 2; }
  [[nodiscard]] Result Write(engine::ImageHeader* h, engine::GraphicalOp op) const;
};

}  // namespace krpls::formats::wpg
