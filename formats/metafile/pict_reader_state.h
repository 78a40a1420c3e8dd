// The PICT reader's state and the helpers its opcode loop and its image decoding share.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"

namespace krpls::formats::pict {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;

inline constexpr uint16_t kRegionEnd = 0x7FFF;
inline constexpr size_t kRectRegionBytes = 10;
inline constexpr size_t kSkipChunk = 4096;
inline constexpr uint16_t kFlagImages = engine::kHeaderVectorWithBands;
inline constexpr uint8_t kColorTablePaletteFlags = 0xA0;

enum Verb { kFrame = 0, kPaint = 1, kErase = 2, kInvert = 3, kFill = 4 };

struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

struct Pattern {
  uint8_t bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Rgb pixelRgb{};
  bool fromPixPat = false;
};

// The file, read field by field, big-endian; keeps the first error and counts the bytes
// taken from the picture's start (version 2 opcodes sit on even offsets of the picture).
class PictInput {
 public:
  explicit PictInput(core::Stream* stream) : stream_(stream) {}

  bool Read(void* destination, size_t n) {
    if (error_ == kOk) {
      error_ = ReadExact(stream_, destination, n);
      if (error_ == kOk) {
        offset_ += n;
        return true;
      }
    }
    if (n) std::memset(destination, 0, n);
    return false;
  }
  uint8_t U8() {
    uint8_t b = 0;
    Read(&b, 1);
    return b;
  }
  uint16_t U16() {
    uint8_t b[2];
    Read(b, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    const uint32_t hi = U16();
    return hi << 16 | U16();
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  Rect ReadRect() {
    Rect r;
    r.top = I16();
    r.left = I16();
    r.bottom = I16();
    r.right = I16();
    return r;
  }
  Rgb ReadRgb() {
    Rgb c;
    c.red = static_cast<uint8_t>(U16() >> 8);
    c.green = static_cast<uint8_t>(U16() >> 8);
    c.blue = static_cast<uint8_t>(U16() >> 8);
    return c;
  }
  void Skip(uint64_t n) {
    uint8_t scratch[kSkipChunk];
    while (n > 0 && error_ == kOk) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
      Read(scratch, step);
      n -= step;
    }
  }
  [[nodiscard]] Result error() const { return error_; }
  [[nodiscard]] uint64_t offset() const { return offset_; }

 private:
  core::Stream* stream_;
  Result error_ = kOk;
  uint64_t offset_ = 0;
};

struct PictReaderState {
  Result failure = kOk;
  uint8_t version = 1;
  Rect image;  // destination of the current image
  uint16_t rowBytes = 0;
  uint16_t pixelType = 0;
  uint16_t pixelSize = 0;
  uint16_t cmpCount = 0;
  uint16_t cmpSize = 0;
  Rgb foreground{0, 0, 0};
  Rgb background{255, 255, 255};
  uint16_t colourCount = 0;
  size_t paletteBytes = 0;  // of the header's palette
  // The strip of images so far: left, right, top and bottom, with its depth.
  bool stripStarted = false;
  int16_t stripLeft = 0;
  int16_t stripRight = 0;
  int16_t stripTop = 0;
  int16_t stripBottom = 0;
  uint8_t stripDepth = 0;
  bool rasterOnly = true;
  bool clipSet = false;
  int32_t minX = 0x7FFF;
  int32_t maxX = -0x8000;
  int32_t minY = 0x7FFF;
  int32_t maxY = -0x8000;

  // QuickDraw state.
  int16_t penH = 0;
  int16_t penV = 0;
  int16_t textH = 0;
  int16_t textV = 0;
  int16_t penHalfH = 0;
  int16_t penHalfV = 0;
  int16_t lineWidth = 1;
  uint16_t penMode = 8;
  uint16_t textMode = 0;
  uint16_t fontNumber = 0;
  uint8_t face = 0;
  int16_t charExtra = 0;
  int32_t baseTextWidth = 7;
  int32_t baseTextHeight = 12;
  int32_t textWidth = 7;
  int32_t textHeight = 12;
  Pattern penPattern;
  Pattern backPattern;
  Pattern fillPattern;
  Rgb mixed{0, 0, 0};
  bool haveRect = false, haveRRect = false, haveOval = false, haveArc = false;
  Rect lastRect, lastRRect, lastOval, lastArc;

  std::vector<engine::DeclaredOp> declared;
};

inline PictReaderState* StateOf(ImageHeader* h) {
  return static_cast<PictReaderState*>(h->filterState);
}

// Item writers: an OpFile that cannot be written is -1034.
[[nodiscard]] Result Emit(ImageHeader* h, GraphicalOp op, const engine::Payload& payload);
[[nodiscard]] Result EmitBuilt(ImageHeader* h, GraphicalOp op, Result built, const engine::Payload& payload);
[[nodiscard]] Result EmitTransparency(ImageHeader* h, uint16_t index, uint16_t value);
[[nodiscard]] Result EmitPaletteBytes(ImageHeader* h, const uint8_t* bytes, size_t n);
// Widens the picture's bounds by a point, unless a clip is in force.
void Widen(PictReaderState* s, int32_t x, int32_t y);
// A zero-filled palette block of that size in the header, replacing the one there.
[[nodiscard]] Result ReplacePalette(ImageHeader* h, PictReaderState* s, size_t bytes);
void PutEntry(uint8_t* palette, int index, Rgb c);
// A zero-filled 1-bit palette, index 1 black and index 0 white by default.
[[nodiscard]] Result NewTwoColourPalette(ImageHeader* h, PictReaderState* s);

// Images (BitsRect, PackBitsRect, DirectBitsRect) and regions of any shape but a rectangle.
[[nodiscard]] Result ReadBitsRect(PictInput& in, ImageHeader* h, PictReaderState* s);
[[nodiscard]] Result ReadDirectBitsRect(PictInput& in, ImageHeader* h, PictReaderState* s);
[[nodiscard]] Result ReadRegionShape(PictInput& in, ImageHeader* h, PictReaderState* s, int verb,
                                     uint16_t size);

}  // namespace krpls::formats::pict
