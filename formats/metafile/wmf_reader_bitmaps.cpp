// The Windows metafile reader's bitmaps: STRETCHDIB, DIBSTRETCHBLT and BITBLT as a
// palette, transparency, a raster pitch and packed bands, RLE rows expanded first.
#include "formats/metafile/wmf_interpreter.h"

#include <algorithm>
#include <cstdlib>

#include "formats/bitmap/bmp_rle.h"
#include "raster/band.h"

namespace krpls::formats::wmf_reading {

// --- Bitmaps ---

struct BitmapPlacement {
  int32_t sh = 0, sw = 0, sy = 0, sx = 0;
  int32_t dh = 0, dw = 0, dy = 0, dx = 0;
  bool bottomFirst = true;
};

// a / b to the nearest integer, halves away from zero; b > 0.
int64_t RoundedQuotient(int64_t a, int64_t b) {
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// A bitmap whose pitch value would be off by more than 1 / kPitchPrecision once
// rounded has each pixel repeated, up to kMaxRepeat times, until it is not.
constexpr uint64_t kPitchPrecision = 500;
constexpr uint64_t kMaxRepeat = 64;

// The pixels sx .. sx + sw of a file row of depth bits (1, 4, 8, 24 or 32), each
// repeatX times, into a zeroed band row: 1 to 8 bits as they are, 24 and 32 as the
// band's 4 bytes per pixel.
void CopyBitmapRow(const uint8_t* row, size_t rowBytes, uint32_t depth, int32_t sx, int32_t sw, int repeatX,
                   uint8_t* slot) {
  if (depth >= 24) {
    const size_t step = depth / 8;
    for (int32_t x = 0; x < sw; ++x) {
      const size_t at = (static_cast<size_t>(sx) + x) * step;
      if (at + 3 > rowBytes) break;
      for (int k = 0; k < repeatX; ++k) std::memcpy(slot + 4 * (size_t{uint32_t(x)} * repeatX + k), row + at, 3);
    }
    return;
  }
  const uint32_t mask = (1u << depth) - 1;
  const uint32_t perByte = 8 / depth;
  if (repeatX == 1 && sx % perByte == 0) {
    const size_t firstByte = static_cast<size_t>(sx) / perByte;
    const size_t bytes = (static_cast<size_t>(sw) * depth + 7) / 8;
    if (firstByte < rowBytes) std::memcpy(slot, row + firstByte, std::min(bytes, rowBytes - firstByte));
    // Bits past the window in the last byte stay clear.
    if (const uint32_t spare = static_cast<uint32_t>(bytes * 8 - static_cast<size_t>(sw) * depth)) {
      slot[bytes - 1] &= static_cast<uint8_t>(0xFF << spare);
    }
    return;
  }
  for (int32_t x = 0; x < sw; ++x) {
    const size_t bit = (static_cast<size_t>(sx) + x) * depth;
    if (bit / 8 >= rowBytes) break;
    const uint32_t v = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
    for (int k = 0; k < repeatX; ++k) {
      const size_t out = (size_t{uint32_t(x)} * repeatX + k) * depth;
      slot[out / 8] |= static_cast<uint8_t>(v << (8 - depth - out % 8));
    }
  }
}

// Expands RLE8 or RLE4 codes into rows of rowBytes, bottom row first like the file.
bool ExpandRle(std::span<const uint8_t> codes, BmpRleDepth depth, uint32_t width, uint32_t height,
               size_t rowBytes, std::vector<uint8_t>* rows) {
  if (uint64_t{rowBytes} * height > kMaxRleBitmapBytes) return false;
  rows->assign(rowBytes * height, 0);
  struct Source {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool Next(uint8_t& b) {
      if (at >= bytes.size()) return false;
      b = bytes[at++];
      return true;
    }
  } source{codes};
  uint32_t x = 0;
  for (uint32_t y = 0; y < height;) {
    const BmpRleRowEnd end =
        DecodeBmpRleRow(source, depth, std::span(rows->data() + y * rowBytes, rowBytes), width, x);
    if (end.stop == BmpRleStop::kEndOfBitmap || end.stop == BmpRleStop::kEndOfData) break;
    x = end.stop == BmpRleStop::kDelta ? std::min<uint32_t>(end.x + end.dx, width) : 0;
    y += end.stop == BmpRleStop::kDelta ? end.dy : 1;
  }
  return true;
}

Interpreter::Flow Interpreter::Raster(const Record& r) {
  const size_t fixed = r.function == wmf::kStretchDib ? 22 : (r.function == wmf::kDibStretchBlt ? 20 : 16);
  if (r.params.size() < fixed + (r.function == wmf::kBitBlt ? 10 : wmf::kBitmapInfoHeaderBytes)) {
    // BITBLT without a bitmap is a pattern fill the reader does not draw.
    if (r.function == wmf::kBitBlt) return Flow::kNext;
    result_ = kErrMetafileEnded;
    return Flow::kEnd;
  }
  BitmapPlacement g;
  int32_t rawDh = 0;
  wmf::BitmapInfoHeader info;
  size_t bitmapRowBytes = 0;  // BITBLT's own row stride
  core::ByteCursor in(r.params);
  in.Skip(4);  // the raster operation
  if (r.function == wmf::kBitBlt) {
    // Published layout: ySrc, xSrc, height, width, yDest, xDest, then a 1-bit Bitmap16.
    g.sy = in.I16Le(), g.sx = in.I16Le(), g.sh = in.I16Le(), g.sw = in.I16Le();
    rawDh = g.sh;
    g.dy = MapWmfY(in.I16Le()), g.dx = MapWmfX(in.I16Le());
    g.dh = ScaleY(g.sh), g.dw = ScaleX(g.sw);
    (void)in.U16Le();
    info.width = in.I16Le();
    info.height = in.I16Le();
    const uint16_t widthBytes = in.U16Le();
    info.planes = in.U8();
    info.bitsPerPixel = in.U8();
    g.bottomFirst = false;
    if (info.planes != 1 || info.bitsPerPixel != 1 || widthBytes < (info.width + 7) / 8) return Flow::kNext;
    bitmapRowBytes = widthBytes;
  } else {
    if (r.function == wmf::kStretchDib) (void)in.U16Le();  // usage
    g.sh = in.I16Le(), g.sw = in.I16Le();
    const int16_t sy = in.I16Le(), sx = in.I16Le();
    if (r.function == wmf::kStretchDib) g.sy = sy, g.sx = sx;
    rawDh = in.I16Le();
    g.dh = MapWmfHeight(rawDh);
    g.dw = MapWmfWidth(in.I16Le());
    g.dy = MapWmfY(in.I16Le());
    g.dx = MapWmfX(in.I16Le());
    if (wmf::GetBitmapInfoHeader(in, &info) != kOk) {
      result_ = kErrMetafileEnded;
      return Flow::kEnd;
    }
    if ((g.sh > 0) != (rawDh > 0) && r.function == wmf::kStretchDib) g.dh = -g.dh;
  }
  if (r.function == wmf::kBitBlt && (g.sh > 0) != (rawDh > 0)) g.bottomFirst = true;
  src_->flags |= engine::kHeaderVectorWithBands;

  const uint32_t d = uint32_t{info.planes} * info.bitsPerPixel;
  const int32_t height = std::abs(info.height);
  // Depths, compressions and sizes the bands cannot carry skip the record.
  if (info.planes != 1 || (d != 1 && d != 4 && d != 8 && d != 24 && d != 32) || info.width <= 0 || height == 0 ||
      info.width > 0xFFFF || height > 0xFFFF) {
    return Flow::kNext;
  }
  const bool rle = info.compression == 1 || info.compression == 2;
  if (r.function != wmf::kBitBlt && info.compression != 0 &&
      !(info.compression == 1 && d == 8) && !(info.compression == 2 && d == 4)) {
    return Flow::kNext;
  }
  if (info.height < 0 && r.function != wmf::kBitBlt) g.bottomFirst = false;
  if (g.sx < 0 || g.sw <= 0 || g.sh == 0 || g.dw == 0 || g.dh == 0) return Flow::kNext;
  g.sw = std::min(g.sw, info.width - g.sx);
  if (g.sw <= 0) return Flow::kNext;

  // Colour table.
  std::vector<Rgb> colours;
  if (r.function == wmf::kBitBlt) {
    colours = {{0, 0, 0}, {255, 255, 255}};
  } else if (d <= 8) {
    const uint32_t full = 1u << d;
    const uint32_t entries = info.coloursUsed > 0 && info.coloursUsed < full ? info.coloursUsed : full;
    if (in.remaining() < size_t{4} * entries) {
      result_ = kErrMetafileEnded;
      return Flow::kEnd;
    }
    colours.resize(full);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t blue = in.U8(), green = in.U8(), red = in.U8();
      (void)in.U8();
      colours[i] = {red, green, blue};
    }
  }

  // Pitch of the bitmap's pixels on the page, rounded: the band's page extent is its
  // width times the page pitch over this value. A bitmap stretched so far that the
  // rounded value would misplace it has its pixels repeated (repeatX, repeatY times).
  const auto repeat = [](uint32_t pagePitch, int32_t pixels, int32_t units) {
    const uint64_t u = static_cast<uint64_t>(std::abs(int64_t{units}));
    const uint64_t exact = uint64_t{pagePitch} * static_cast<uint64_t>(std::abs(int64_t{pixels}));
    for (uint64_t times = 1; times < kMaxRepeat; ++times) {
      const uint64_t value = exact * times;
      const uint64_t rounded = (value + u / 2) / u;
      const uint64_t off = rounded * u > value ? rounded * u - value : value - rounded * u;
      if (rounded > 0xFFFF) return static_cast<int>(std::max<uint64_t>(times - 1, 1));
      if (rounded > 0 && off * kPitchPrecision <= value) return static_cast<int>(times);
    }
    return static_cast<int>(kMaxRepeat);
  };
  const auto pitch = [](uint32_t pagePitch, int64_t pixels, int32_t units) {
    const uint64_t u = static_cast<uint64_t>(std::abs(int64_t{units}));
    const uint64_t p = (uint64_t{pagePitch} * static_cast<uint64_t>(std::abs(pixels)) + u / 2) / u;
    return static_cast<int>(std::clamp<uint64_t>(p, 1, 0xFFFF));
  };
  int repeatX = repeat(src_->pitchX, g.sw, g.dw), repeatY = repeat(src_->pitchY, g.sh, g.dh);
  while (repeatX > 1 && int64_t{g.sw} * repeatX > 0xFFFF) --repeatX;
  while (repeatY > 1 && int64_t{std::abs(g.sh)} * repeatY > 0xFFFF) --repeatY;
  const uint8_t bandDepth = d == 32 ? 24 : static_cast<uint8_t>(d);
  const int32_t bandWidth = g.sw * repeatX;
  const size_t bandRowBytes = raster::PackedRowBytes(static_cast<uint16_t>(bandWidth), bandDepth);
  if (bandRowBytes + raster::kBandHeaderBytes > engine::kMaxPayloadBytes) return Flow::kNext;
  // A repeated row stays within one band.
  const size_t itemRows = (engine::kMaxPayloadBytes - raster::kBandHeaderBytes) / bandRowBytes;
  if (static_cast<size_t>(repeatY) > itemRows) repeatY = static_cast<int>(itemRows);
  const int pitchX = pitch(src_->pitchX, int64_t{g.sw} * repeatX, g.dw);
  const int pitchY = pitch(src_->pitchY, int64_t{g.sh} * repeatY, g.dh);
  EmitWords(GraphicalOp::RasterPitch, {pitchX, pitchY});
  if (s_.window.frameExtY < 0) g.dy = SaturateToShort(int32_t{src_->originY} + s_.window.frameOrgY - g.dy);

  if (d <= 8) {
    std::vector<uint8_t> triples;
    for (const Rgb& c : colours) triples.insert(triples.end(), {c.red, c.green, c.blue});
    Emit(GraphicalOp::Palette, triples.data(), triples.size());
    if (s_.transparentFlag) {
      for (size_t i = 0; i < colours.size(); ++i) {
        if (colours[i] != s_.transparentColour) continue;
        EmitTransparency(static_cast<int>(i), engine::kIndexOpaque);
        s_.transparentFlag = false;
        break;
      }
    }
    int k = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
      if (colours[i] != s_.backgroundColour) continue;
      k = static_cast<int>(i);
      s_.transparentColour = colours[i];
      s_.transparentFlag = s_.backgroundModeValue == engine::kBackgroundTransparent;
    }
    if (s_.backgroundModeValue != kWmfUnset) EmitTransparency(k, s_.backgroundModeValue);
  }

  // Rows of the file, and the bytes of a band's row.
  const size_t fileRowBytes = r.function == wmf::kBitBlt ? bitmapRowBytes : wmf::DibRowBytes(static_cast<uint32_t>(info.width), d);
  std::span<const uint8_t> bits = r.params.subspan(std::min(r.params.size(), in.position()));
  std::vector<uint8_t> expanded;
  if (rle && r.function != wmf::kBitBlt) {
    if (!ExpandRle(bits, d == 8 ? BmpRleDepth::k8 : BmpRleDepth::k4, static_cast<uint32_t>(info.width),
                   static_cast<uint32_t>(height), fileRowBytes, &expanded)) {
      return Flow::kNext;
    }
    bits = expanded;
  }
  if (bits.size() / fileRowBytes < static_cast<size_t>(height)) {
    result_ = kErrMetafileEnded;
    return Flow::kEnd;
  }
  const size_t limit = d >= 24 ? src_->bufferSize / 4 * 3 : src_->bufferSize;
  const size_t bandRows = std::max<size_t>(1, std::min(limit / fileRowBytes, itemRows / repeatY));

  // Copied rows are those of the source window, counted over the whole bitmap in file
  // order; a band's y is the window row of its top row, in the band's pixels.
  const int64_t windowRows = std::abs(g.sh);
  const int64_t firstRow = g.sy, lastRow = g.sy + windowRows - 1;
  // The origin in the band's pixels at the pitch written, so that it lands where drawn.
  const int32_t xPixels = SaturateToShort(RoundedQuotient(int64_t{g.dx} * pitchX, std::max<int64_t>(src_->pitchX, 1)));
  const int32_t yPixels = SaturateToShort(RoundedQuotient(int64_t{g.dy} * pitchY, std::max<int64_t>(src_->pitchY, 1)));
  for (size_t from = 0; from < static_cast<size_t>(height) && result_ == kOk; from += bandRows) {
    const size_t to = std::min<size_t>(height, from + bandRows);
    std::vector<size_t> rows;
    for (size_t f = from; f < to; ++f) {
      if (static_cast<int64_t>(f) >= firstRow && static_cast<int64_t>(f) <= lastRow) rows.push_back(f);
    }
    if (rows.empty()) continue;
    if (g.bottomFirst) std::reverse(rows.begin(), rows.end());
    const int64_t top = g.bottomFirst ? lastRow - static_cast<int64_t>(rows.front()) : static_cast<int64_t>(rows.front()) - firstRow;
    raster::PackedBandHeader head;
    head.x0 = SaturateToShort(xPixels);
    head.firstRow = SaturateToShort(yPixels + top * repeatY);
    head.width = static_cast<uint16_t>(bandWidth);
    head.rows = static_cast<uint16_t>(rows.size() * repeatY);
    head.bitsPerPixel = bandDepth;
    // Band edges are unsigned 16-bit: a band left of or above the picture's 0, or past
    // 65535, cannot be placed and is left out.
    if (head.x0 < 0 || head.firstRow < 0 || int32_t{head.x0} + head.width > 0xFFFF ||
        int32_t{head.firstRow} + head.rows > 0xFFFF) {
      continue;
    }
    engine::Payload band;
    if (raster::BuildPackedBand(head, &band) != kOk) return Flow::kNext;
    for (size_t i = 0; i < rows.size(); ++i) {
      uint8_t* slot = band.data() + raster::kBandHeaderBytes + i * repeatY * bandRowBytes;
      CopyBitmapRow(bits.data() + rows[i] * fileRowBytes, fileRowBytes, d, g.sx, g.sw, repeatX, slot);
      for (int k = 1; k < repeatY; ++k) std::memcpy(slot + k * bandRowBytes, slot, bandRowBytes);
    }
    Emit(GraphicalOp::PackedBand, band.data(), band.size());
    if (Aborted(src_)) result_ = kErrUserAbort;
  }
  return result_ == kOk ? Flow::kNext : Flow::kEnd;
}

}  // namespace krpls::formats::wmf_reading
