// PICT reader: QuickDraw pictures of versions 1 and 2 into operator items.
//
// Lines, rectangles (rounded ones drawn square), ovals, arcs, polygons, texts with the
// Macintosh fonts and faces, pen, fill and background patterns (PnPixPat and friends
// of type 2 only), colours old and new. BitsRect, PackBitsRect and DirectBitsRect
// images of 1 to 8 bits with a colour table, 16 and 32 bits direct, and regions become
// packed bands. Not read: HiliteColor, the *Rgn image opcodes, pixel patterns of type
// 1, direct images of other depths, and indexed pixel maps above 8 bits (all -1017).
// A file that ends before its end opcode gives what was read.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/pict.h"
#include "formats/metafile/pict_format.h"
#include "formats/tiff_fax/packbits.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "vector/fixed16.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using namespace pict;

constexpr uint16_t kReaderPitch = 3527;
constexpr uint16_t kMaxFontNumber = 24;
constexpr uint16_t kPenModeOr = 9;  // patOr: the pattern's clear bits let through
constexpr uint16_t kModeHidden = 23;
constexpr uint16_t kRegionEnd = 0x7FFF;
constexpr size_t kRectRegionBytes = 10;
constexpr size_t kSkipChunk = 4096;
constexpr uint16_t kFlagImages = engine::kHeaderVectorWithBands;
constexpr uint8_t kColorTablePaletteFlags = 0xA0;
constexpr char kDefaultFontName[] = "PCT Default";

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

PictReaderState* StateOf(ImageHeader* h) {
  return static_cast<PictReaderState*>(h->filterState);
}

// --- Items ---

Result Emit(ImageHeader* h, GraphicalOp op, const engine::Payload& payload) {
  const Result r = WriteOpItem(h, op, payload.data(), payload.size());
  if (r == kErrShortWrite || r == kErrEndOfFile || r == kErrDiskFull) return kErrTempDiskSpace;
  return r;
}

Result EmitBuilt(ImageHeader* h, GraphicalOp op, Result built, const engine::Payload& payload) {
  return built != kOk ? built : Emit(h, op, payload);
}

Result EmitWord(ImageHeader* h, GraphicalOp op, uint16_t value) {
  engine::Payload p;
  return EmitBuilt(h, op, engine::BuildWord(op, value, &p), p);
}

Result EmitColour(ImageHeader* h, GraphicalOp op, Rgb colour) {
  engine::Payload p;
  return EmitBuilt(h, op, engine::BuildColor(op, colour, &p), p);
}

Result EmitPoint(ImageHeader* h, GraphicalOp op, int32_t x, int32_t y) {
  engine::Payload p;
  const engine::FormatPoint point(x, y);
  return EmitBuilt(h, op, engine::BuildPointOp(op, engine::kFormatI16, point, &p), p);
}

Result EmitTransparency(ImageHeader* h, uint16_t index, uint16_t value) {
  engine::Payload p;
  return EmitBuilt(h, GraphicalOp::IndexTransparency,
                   engine::BuildIndexTransparency({index, value}, &p), p);
}

Result EmitPaletteBytes(ImageHeader* h, const uint8_t* bytes, size_t n) {
  const Result r = WriteOpItem(h, GraphicalOp::Palette, bytes, n);
  if (r == kErrShortWrite || r == kErrEndOfFile || r == kErrDiskFull) return kErrTempDiskSpace;
  return r;
}

void Widen(PictReaderState* s, int32_t x, int32_t y) {
  if (s->clipSet) return;
  s->minX = std::min(s->minX, x);
  s->maxX = std::max(s->maxX, x);
  s->minY = std::min(s->minY, y);
  s->maxY = std::max(s->maxY, y);
}

// --- Colours and patterns ---

Rgb OldStyleColour(int32_t value) {
  switch (value) {
    case 30:
      return {255, 255, 255};
    case 205:
      return {255, 0, 0};
    case 341:
      return {0, 255, 0};
    case 409:
      return {0, 0, 255};
    case 273:
      return {0, 255, 255};
    case 137:
      return {255, 0, 255};
    case 69:
      return {255, 255, 0};
    default:
      return {0, 0, 0};
  }
}

void MixPenColour(PictReaderState* s) {
  int ones = 0;
  for (uint8_t row : s->penPattern.bits) ones += std::popcount(row);
  const int zeros = 64 - ones;
  const auto mix = [&](uint8_t bg, uint8_t fg) {
    return static_cast<uint8_t>((bg * zeros + fg * ones) / 64);
  };
  s->mixed = {mix(s->background.red, s->foreground.red),
              mix(s->background.green, s->foreground.green),
              mix(s->background.blue, s->foreground.blue)};
}

// Op 48 of a pattern: per row the runs of clear then set bits, most significant first
// (a row that starts with a set bit begins with a run of 0).
Result EmitPatternRuns(ImageHeader* h, const Pattern& pattern) {
  std::vector<int16_t> runs;
  for (uint8_t row : pattern.bits) {
    bool set = false;
    int16_t run = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const bool on = (row >> bit) & 1;
      if (on != set) {
        runs.push_back(run);
        run = 0;
        set = on;
      }
      ++run;
    }
    runs.push_back(run);
  }
  engine::Payload p;
  return EmitBuilt(h, GraphicalOp::FillPattern, engine::BuildFillPattern(8, 8, runs, &p), p);
}

Result ReadPattern(PictInput& in, Pattern* pattern, bool pixPat) {
  if (pixPat) {
    const uint16_t type = in.U16();
    if (in.error()) return in.error();
    if (type != 2) return kErrSourceCorrupt;
  }
  in.Read(pattern->bits, sizeof pattern->bits);
  pattern->fromPixPat = pixPat;
  if (pixPat) pattern->pixelRgb = in.ReadRgb();
  return in.error();
}

// --- Images ---

// A palette block owned by the header, replacing the one there.
Result ReplacePalette(ImageHeader* h, PictReaderState* s, size_t bytes) {
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!palette) return kErrOutOfMemory;
  std::memset(palette, 0, bytes);
  FreeBlock(h->palette);
  h->palette = palette;
  s->paletteBytes = bytes;
  return kOk;
}

void PutEntry(uint8_t* palette, int index, Rgb c) {
  palette[3 * index] = c.red;
  palette[3 * index + 1] = c.green;
  palette[3 * index + 2] = c.blue;
}

// Clears the raster-only flag unless this image continues the strip: same left, right
// and depth, starting at the strip's bottom.
void TrackPictImageStrip(ImageHeader* h, PictReaderState* s) {
  if (!s->rasterOnly) return;
  const Rect& d = s->image;
  if (!s->stripStarted) {
    s->stripStarted = true;
    s->stripLeft = d.left;
    s->stripRight = d.right;
    s->stripTop = d.top;
    s->stripBottom = d.bottom;
    s->stripDepth = h->bitsPerPixel;
    return;
  }
  s->rasterOnly = false;
  if (d.left == s->stripLeft && d.right == s->stripRight && d.top == s->stripBottom &&
      h->bitsPerPixel == s->stripDepth) {
    s->rasterOnly = true;
    s->stripBottom = d.bottom;
  }
}

// pixelType .. pmReserved; the depth into the header. Depths other than 1, 2, 4, 8, 16
// and 32 after rounding up are not read.
Result ReadPictPixMapFields(PictInput& in, ImageHeader* h, PictReaderState* s) {
  in.Skip(2 + 2 + 4 + 4 + 4);  // pmVersion, packType, packSize, hRes, vRes
  s->pixelType = in.U16();
  s->pixelSize = in.U16();
  s->cmpCount = in.U16();
  s->cmpSize = in.U16();
  in.Skip(12);  // planeBytes, pmTable, pmReserved
  if (in.error()) return in.error();
  const uint32_t depth = s->cmpCount == 1 ? s->pixelSize : uint32_t{s->cmpCount} * s->cmpSize;
  if (depth == 0 || depth > 32) return kErrSourceCorrupt;
  uint32_t rounded = 1;
  while (rounded < depth) rounded <<= 1;
  h->bitsPerPixel = static_cast<uint8_t>(rounded);
  return kOk;
}

// ctSize + 1 entries, of which the first 2^depth are kept.
Result ReadPictColorTable(PictInput& in, ImageHeader* h, PictReaderState* s) {
  in.Skip(4 + 2);  // ctSeed, ctFlags
  const uint16_t ctSize = in.U16();
  if (in.error()) return in.error();
  const size_t entries = size_t{1} << h->bitsPerPixel;
  const size_t bytes = 3 * entries;
  std::vector<uint8_t> table(bytes, 0);
  for (size_t i = 0; i <= ctSize; ++i) {
    (void)in.U16();  // value
    const Rgb c = in.ReadRgb();
    if (i < entries) PutEntry(table.data(), static_cast<int>(i), c);
  }
  if (in.error()) return in.error();
  s->colourCount = static_cast<uint16_t>(std::min<size_t>(size_t{ctSize} + 1, entries));
  if (h->palette && s->paletteBytes == bytes && std::memcmp(h->palette, table.data(), bytes) == 0) {
    return kOk;
  }
  // A second image of another palette cannot share one raster picture's palette.
  if (s->stripStarted) s->rasterOnly = false;
  if (const Result r = ReplacePalette(h, s, bytes)) return r;
  std::memcpy(h->palette, table.data(), bytes);
  h->paletteBits = 8;
  h->paletteFlags = kColorTablePaletteFlags;
  h->firstIndex = 0;
  h->lastIndex = static_cast<uint16_t>(std::min<size_t>(ctSize, entries - 1));
  if (const Result r = EmitPaletteBytes(h, h->palette, bytes)) return r;
  h->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *h);
  h->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *h);
  return kOk;
}

bool FitsShort(int64_t v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}

// Bands take their edges as unsigned 16-bit coordinates: an image must end by 65535.
bool FitsBandEdges(const Rect& r) {
  return uint32_t{static_cast<uint16_t>(r.left)} + uint32_t(r.right - r.left) <= 0xFFFF &&
         uint32_t{static_cast<uint16_t>(r.top)} + uint32_t(r.bottom - r.top) <= 0xFFFF;
}

// srcRect and dstRect. An image of no or negative size is refused; a stretched one is
// moved to source units and its pitch scaled.
Result ReadPictImageRects(PictInput& in, ImageHeader* h, PictReaderState* s) {
  const Rect src = in.ReadRect();
  Rect dst = in.ReadRect();
  if (in.error()) return in.error();
  const int32_t srcW = src.right - src.left;
  const int32_t srcH = src.bottom - src.top;
  const int32_t dstW = dst.right - dst.left;
  const int32_t dstH = dst.bottom - dst.top;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return kErrSourceCorrupt;
  Widen(s, dst.left, dst.top);
  Widen(s, dst.right, dst.bottom);
  engine::RasterPitchRecord pitch{h->pitchX, h->pitchY};
  if (srcW != dstW || srcH != dstH) {
    s->rasterOnly = false;
    const auto scaled = [](uint16_t p, int32_t a, int32_t b) {
      return static_cast<uint16_t>(std::clamp<int64_t>(int64_t{p} * a / b, 1, 0xFFFF));
    };
    pitch = {scaled(h->pitchX, srcW, dstW), scaled(h->pitchY, srcH, dstH)};
    const int64_t left = int64_t{dst.left} * srcW / dstW;
    const int64_t top = int64_t{dst.top} * srcH / dstH;
    if (!FitsShort(left) || !FitsShort(top) || !FitsShort(left + srcW) || !FitsShort(top + srcH)) {
      return kErrSourceCorrupt;
    }
    dst = {static_cast<int16_t>(top), static_cast<int16_t>(left),
           static_cast<int16_t>(top + srcH), static_cast<int16_t>(left + srcW)};
  }
  if (!FitsBandEdges(dst)) return kErrSourceCorrupt;
  s->image = dst;
  engine::Payload p;
  if (const Result r = EmitBuilt(h, GraphicalOp::RasterPitch, engine::BuildRasterPitch(pitch, &p), p)) {
    return r;
  }
  TrackPictImageStrip(h, s);
  return kOk;
}

// A bit map's two colours by transfer mode, with the transparency of each index.
Result SetBitMapPalette(ImageHeader* h, PictReaderState* s, uint16_t mode) {
  if (const Result r = ReplacePalette(h, s, 6)) return r;
  h->bitsPerPixel = 1;
  h->paletteBits = 8;
  h->paletteFlags = engine::kPalettePresent;
  h->blackIndex = 1;
  h->whiteIndex = 0;
  h->firstIndex = 0;
  h->lastIndex = 1;
  if (mode > 7) return kOk;
  const bool inverse = mode >= 3 && mode != 7;
  const bool invertSame = mode == 1 || mode == 7 || mode == 3 || mode == 5;
  const bool xorLike = mode == 2 || mode == 6;
  Rgb e0 = inverse ? s->foreground : s->background;
  const Rgb e1 = inverse ? s->background : s->foreground;
  // InvertIfSameColor: two equal entries would hide the image.
  if (invertSame && e0 == e1) {
    e0 = {static_cast<uint8_t>(~e0.red), static_cast<uint8_t>(~e0.green),
          static_cast<uint8_t>(~e0.blue)};
  }
  PutEntry(h->palette, 0, e0);
  PutEntry(h->palette, 1, e1);
  const uint16_t clear0 = mode == 0 || mode == 4 ? engine::kIndexOpaque : engine::kIndexTransparent;
  const uint16_t clear1 = xorLike ? engine::kIndexTransparent : engine::kIndexOpaque;
  Result r = EmitPaletteBytes(h, h->palette, 6);
  if (r == kOk) r = EmitTransparency(h, 0, clear0);
  if (r == kOk) r = EmitTransparency(h, 1, clear1);
  return r;
}

// Row decoders: each fills one band row of `row.size()` bytes (the band stride) and
// leaves the file right after the row's data.
enum class RowKind { kBytes, kWords, kPlanes };

struct RowReader {
  RowKind kind = RowKind::kBytes;
  uint16_t rowBytes = 0;
  uint16_t width = 0;
  uint16_t cmpCount = 0;
  uint8_t depth = 0;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> planes;
};

// An unpacked row: rowBytes bytes, cut at the stride; direct pixels turned little-endian.
void ReadPictUnpackedRow(PictInput& in, RowReader& rr, std::span<uint8_t> row) {
  rr.packed.resize(rr.rowBytes);
  in.Read(rr.packed.data(), rr.rowBytes);
  const size_t n = std::min(row.size(), rr.packed.size());
  if (rr.depth == 16) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      row[i] = rr.packed[i + 1];
      row[i + 1] = rr.packed[i];
    }
  } else if (rr.depth == 32) {
    for (size_t i = 0; i + 3 < n; i += 4) {
      const uint8_t alpha = rr.cmpCount == 4 ? rr.packed[i] : 0;
      row[i] = rr.packed[i + 3];
      row[i + 1] = rr.packed[i + 2];
      row[i + 2] = rr.packed[i + 1];
      row[i + 3] = alpha;
    }
  } else {
    std::memcpy(row.data(), rr.packed.data(), n);
  }
}

// The count of a row whose packed length is at most 250 is a byte for some writers
// and a word for others (their thresholds differ). A byte count below 2 cannot hold
// such a row, whose length is at least 8, while a word count's high byte is 0 or 1.
uint16_t ReadByteCount(PictInput& in, const RowReader& rr) {
  const uint32_t packedLength = rr.kind == RowKind::kPlanes ? uint32_t{rr.cmpCount} * rr.width : rr.rowBytes;
  if (packedLength > kOneByteCountRowBytes) return in.U16();
  const uint8_t first = in.U8();
  return first <= 1 ? static_cast<uint16_t>(first << 8 | in.U8()) : first;
}

// The packed data of one row: its byte count, then that many bytes.
std::span<const uint8_t> ReadPackedData(PictInput& in, RowReader& rr) {
  const uint16_t count = ReadByteCount(in, rr);
  rr.packed.resize(count);
  if (!in.Read(rr.packed.data(), count)) return {};
  return rr.packed;
}

void ReadPictPackBitsRow(PictInput& in, RowReader& rr, std::span<uint8_t> row) {
  const size_t unpacked = (size_t{rr.depth} * rr.width + 7) / 8;
  PackBitsState state;
  (void)DecodePackBits(state, ReadPackedData(in, rr), row.first(std::min(unpacked, row.size())));
  EndPackBitsRow(state);
}

void ReadPictPackedRow(PictInput& in, RowReader& rr, std::span<uint8_t> row) {
  (void)DecodePackBits16(ReadPackedData(in, rr), row.first(std::min<size_t>(2 * rr.width, row.size())));
}

// Planes of width bytes each, (alpha), red, green, blue, into 0x(AA)RRGGBB pixels.
void ReadPictPixmapRows(PictInput& in, RowReader& rr, std::span<uint8_t> row) {
  const size_t plane = rr.width;
  rr.planes.assign(plane * rr.cmpCount, 0);
  PackBitsState state;
  (void)DecodePackBits(state, ReadPackedData(in, rr), rr.planes);
  EndPackBitsRow(state);
  const size_t colour = rr.cmpCount == 4 ? 1 : 0;
  for (size_t x = 0; x < plane && 4 * x + 3 < row.size(); ++x) {
    row[4 * x] = rr.planes[(colour + 2) * plane + x];
    row[4 * x + 1] = rr.planes[(colour + 1) * plane + x];
    row[4 * x + 2] = rr.planes[colour * plane + x];
    row[4 * x + 3] = colour ? rr.planes[x] : 0;
  }
}

void ReadRow(PictInput& in, RowReader& rr, std::span<uint8_t> row) {
  if (rr.rowBytes < kMinPackedRowBytes) return ReadPictUnpackedRow(in, rr, row);
  switch (rr.kind) {
    case RowKind::kBytes:
      return ReadPictPackBitsRow(in, rr, row);
    case RowKind::kWords:
      return ReadPictPackedRow(in, rr, row);
    case RowKind::kPlanes:
      return ReadPictPixmapRows(in, rr, row);
  }
}

// Bands of the image at d, top row first; fillRow fills one row and answers false once
// the file has ended. The image ends with the last whole row: *delivered counts them.
template <typename FillRowFn>
Result WriteImageBands(ImageHeader* h, const Rect& d, uint8_t depth, int32_t* delivered,
                       FillRowFn&& fillRow) {
  const auto width = static_cast<uint16_t>(d.right - d.left);
  const int32_t height = d.bottom - d.top;
  *delivered = 0;
  uint16_t bandRows = 0;
  if (const Result r = raster::MaxPackedBandRows(width, depth, h->bufferSize, &bandRows)) return r;
  const size_t stride = raster::PackedRowBytes(width, depth);
  std::vector<uint8_t> band;
  bool ended = false;
  for (int32_t y = 0; y < height && !ended;) {
    auto rows = static_cast<uint16_t>(std::min<int32_t>(bandRows, height - y));
    band.assign(raster::kBandHeaderBytes + rows * stride, 0);
    uint16_t filled = 0;
    while (filled < rows &&
           fillRow(std::span<uint8_t>(band.data() + raster::kBandHeaderBytes + filled * stride, stride))) {
      ++filled;
    }
    ended = filled < rows;
    if (filled == 0) break;
    rows = filled;
    band.resize(raster::kBandHeaderBytes + rows * stride);
    raster::PackedBandHeader head;
    head.x0 = d.left;
    head.firstRow = static_cast<int16_t>(d.top + y);
    head.width = width;
    head.rows = rows;
    head.bitsPerPixel = depth;
    if (const Result r = raster::WritePackedBandHeader(head, band)) return r;
    const Result r = WriteOpItem(h, GraphicalOp::PackedBand, band.data(), band.size());
    if (r == kErrShortWrite || r == kErrEndOfFile || r == kErrDiskFull) return kErrTempDiskSpace;
    if (r != kOk) return r;
    y += rows;
    *delivered = y;
    if (y < height && Aborted(h)) return kErrUserAbort;
  }
  return kOk;
}

// The rows of the current image. A file that ends inside them ends the image (and the
// strip) after its last whole row.
Result ReadImageRows(PictInput& in, ImageHeader* h, PictReaderState* s, RowReader& rr) {
  rr.width = static_cast<uint16_t>(s->image.right - s->image.left);
  rr.rowBytes = s->rowBytes;
  rr.depth = h->bitsPerPixel;
  rr.cmpCount = s->cmpCount;
  int32_t delivered = 0;
  const Result r = WriteImageBands(h, s->image, rr.depth, &delivered, [&](std::span<uint8_t> row) {
    ReadRow(in, rr, row);
    return in.error() == kOk;
  });
  if (r != kOk) return r;
  if (in.error() == kOk) return kOk;
  s->image.bottom = static_cast<int16_t>(s->image.top + delivered);
  if (s->rasterOnly) s->stripBottom = s->image.bottom;
  return in.error();
}

// BitsRect and PackBitsRect.
Result ReadBitsRect(PictInput& in, ImageHeader* h, PictReaderState* s) {
  h->flags |= kFlagImages;
  s->rowBytes = in.U16();
  if (in.error()) return in.error();
  const bool pixMap = s->version == 2 && (s->rowBytes & kPixMapFlag);
  s->rowBytes &= kRowBytesMask;
  (void)in.ReadRect();  // bounds
  Result r = kOk;
  if (pixMap) {
    if ((r = ReadPictPixMapFields(in, h, s)) != kOk) return r;
    // Indexed pixels: the colour table has at most 256 entries.
    if (h->bitsPerPixel > 8) return kErrSourceCorrupt;
    s->cmpCount = 1;
    if ((r = ReadPictColorTable(in, h, s)) != kOk) return r;
    if ((r = ReadPictImageRects(in, h, s)) != kOk) return r;
    (void)in.U16();  // mode
  } else {
    h->bitsPerPixel = 1;
    if ((r = ReadPictImageRects(in, h, s)) != kOk) return r;
    const uint16_t mode = in.U16();
    if (in.error()) return in.error();
    if ((r = SetBitMapPalette(h, s, mode)) != kOk) return r;
    s->cmpCount = 1;
    // A bit map meets itself in the strip: never a plain raster picture.
    TrackPictImageStrip(h, s);
  }
  if (in.error()) return in.error();
  RowReader rr;
  rr.kind = RowKind::kBytes;
  const Result rows = ReadImageRows(in, h, s, rr);
  if (rows != kOk && rows != kErrEndOfFile) return rows;
  for (uint32_t i = 0; i < (1u << h->bitsPerPixel); ++i) {
    if ((r = EmitTransparency(h, static_cast<uint16_t>(i), engine::kIndexOpaque)) != kOk) return r;
  }
  return rows;
}

Result ReadDirectBitsRect(PictInput& in, ImageHeader* h, PictReaderState* s) {
  h->flags |= kFlagImages;
  (void)in.U32();  // baseAddr
  s->rowBytes = in.U16() & kRowBytesMask;
  s->image = in.ReadRect();
  Result r = ReadPictPixMapFields(in, h, s);
  if (r != kOk) return r;
  const uint8_t depth = h->bitsPerPixel;
  if (depth != 16 && depth != 32) return kErrSourceCorrupt;
  if (depth == 32 && s->cmpCount != 3 && s->cmpCount != 4) return kErrSourceCorrupt;
  // Direct colour: no palette. A strip that had one cannot continue.
  h->paletteFlags = 0;
  h->blackIndex = 0;
  h->whiteIndex = 0;
  FreeBlock(h->palette);
  s->paletteBytes = 0;
  if ((r = ReadPictImageRects(in, h, s)) != kOk) return r;
  (void)in.U16();  // mode
  if (in.error()) return in.error();
  RowReader rr;
  rr.kind = depth == 32 ? RowKind::kPlanes : RowKind::kWords;
  return ReadImageRows(in, h, s, rr);
}

// One row of a region: each x toggles the inside, starting outside at the left edge;
// the record ends at 0x7FFF. The y of the end mark stays unread, so the rows after it
// stay blank.
void DecodePictRegionRow(core::ByteCursor& c, int16_t left, std::span<uint8_t> row, size_t width,
                         bool* ended) {
  if (*ended || c.remaining() < 2) {
    *ended = true;
    return;
  }
  if (c.U16Be() == kRegionEnd) {
    *ended = true;
    return;
  }
  bool inside = false;
  size_t from = 0;
  while (c.remaining() >= 2) {
    const uint16_t x = c.U16Be();
    if (x == kRegionEnd) break;
    const size_t to = static_cast<size_t>(std::clamp<int32_t>(static_cast<int16_t>(x) - left, 0,
                                                              static_cast<int32_t>(width)));
    if (inside) {
      for (size_t i = from; i < to; ++i) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    from = std::max(from, to);
    inside = !inside;
  }
}

Result DrawPictRegionBands(ImageHeader* h, PictReaderState* s, const Rect& box,
                           std::span<const uint8_t> data) {
  Widen(s, box.left, box.top);
  Widen(s, box.right, box.bottom);
  if (box.right <= box.left || box.bottom <= box.top) return kOk;
  if (!FitsBandEdges(box)) return kErrSourceCorrupt;
  const auto width = static_cast<size_t>(box.right - box.left);
  core::ByteCursor c(data);
  bool ended = false;
  int32_t delivered = 0;
  // Rows after the end mark would be blank, and blank is transparent here: the bands
  // stop there, so a large bounding box costs only the rows the data describes.
  return WriteImageBands(h, box, 1, &delivered, [&](std::span<uint8_t> row) {
    DecodePictRegionRow(c, box.left, row, width, &ended);
    return !ended;
  });
}

// A region of any shape but a rectangle: a 1-bit image whose inside is index 1.
Result ReadRegionShape(PictInput& in, ImageHeader* h, PictReaderState* s, int verb, uint16_t size) {
  s->rasterOnly = false;
  h->flags |= kFlagImages;
  const Rect box = in.ReadRect();
  std::vector<uint8_t> data(size - kRectRegionBytes);
  in.Read(data.data(), data.size());
  if (in.error()) return in.error();
  if (const Result r = ReplacePalette(h, s, 6)) return r;
  Rgb e0 = s->background;
  Rgb e1 = s->foreground;
  uint16_t t1 = engine::kIndexOpaque;
  if (verb == kFrame || verb == kInvert) {
    e1 = s->mixed;
    t1 = engine::kIndexTransparent;
  } else if (verb == kPaint) {
    if (s->penPattern.fromPixPat) e1 = s->penPattern.pixelRgb;
  } else if (verb == kErase) {
    if (s->backPattern.fromPixPat) {
      e1 = s->backPattern.pixelRgb;
    } else {
      e0 = s->foreground;
      e1 = s->background;
    }
  } else if (s->fillPattern.fromPixPat) {
    e1 = s->fillPattern.pixelRgb;
  }
  PutEntry(h->palette, 0, e0);
  PutEntry(h->palette, 1, e1);
  Result r = EmitPaletteBytes(h, h->palette, 6);
  if (r == kOk) r = EmitTransparency(h, 1, t1);
  if (r == kOk) r = EmitTransparency(h, 0, engine::kIndexTransparent);
  if (r == kOk) r = DrawPictRegionBands(h, s, box, data);
  if (r == kOk) r = EmitTransparency(h, 0, engine::kIndexOpaque);
  if (r == kOk) r = EmitTransparency(h, 1, engine::kIndexOpaque);
  return r;
}

// --- Shapes ---

enum class Family { kRect, kRRect, kOval, kArc, kPoly };

bool OutlineHidden(const PictReaderState* s) {
  return s->lineWidth == 0 || s->penMode == kModeHidden;
}

Result ShapePreamble(ImageHeader* h, PictReaderState* s, int verb) {
  Result r = kOk;
  if (verb == kFrame || verb == kInvert) {
    if ((r = EmitColour(h, GraphicalOp::LineColor, s->mixed)) != kOk) return r;
    if ((r = EmitWord(h, GraphicalOp::FillStyle, engine::kFillHollow)) != kOk) return r;
    return EmitWord(h, GraphicalOp::LineVisibility, engine::kLinesVisible);
  }
  const Pattern& pattern = verb == kPaint ? s->penPattern
                           : verb == kErase ? s->backPattern
                                            : s->fillPattern;
  if (verb == kPaint && s->penMode == kPenModeOr) {
    if ((r = EmitWord(h, GraphicalOp::BackgroundMode, engine::kBackgroundTransparent)) != kOk) return r;
  }
  const Rgb clear = pattern.fromPixPat ? pattern.pixelRgb : s->background;
  const Rgb set = pattern.fromPixPat ? pattern.pixelRgb : s->foreground;
  if ((r = EmitColour(h, GraphicalOp::FillColor, clear)) != kOk) return r;
  if ((r = EmitColour(h, GraphicalOp::BackgroundColor, set)) != kOk) return r;
  if ((r = EmitWord(h, GraphicalOp::FillStyle, engine::kFillLastPattern)) != kOk) return r;
  if ((r = EmitPatternRuns(h, pattern)) != kOk) return r;
  return EmitWord(h, GraphicalOp::LineVisibility, engine::kLinesInvisible);
}

Result ShapeTrailer(ImageHeader* h, PictReaderState* s) {
  Result r = EmitColour(h, GraphicalOp::LineColor, s->foreground);
  if (r == kOk) r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
  if (r == kOk) r = EmitWord(h, GraphicalOp::LineVisibility, engine::kLinesVisible);
  return r;
}

Result EmitPoly(ImageHeader* h, GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
  engine::Payload p;
  return EmitBuilt(h, op, engine::BuildPoly(op, engine::kFormatI16, points, &p), p);
}

Result RectGeometry(ImageHeader* h, PictReaderState* s, const Rect& b) {
  Widen(s, b.left, b.top);
  Widen(s, b.right, b.bottom);
  const std::vector<engine::FormatPoint> points = {
      {double(b.left), double(b.top)},     {double(b.right), double(b.top)},
      {double(b.right), double(b.bottom)}, {double(b.left), double(b.bottom)},
      {double(b.left), double(b.top)}};
  return EmitPoly(h, GraphicalOp::Polygon, points);
}

// Oval and arc: start == end draws the whole ellipse.
Result EllipseGeometry(ImageHeader* h, PictReaderState* s, const Rect& b, int verb,
                       uint16_t start, uint16_t end) {
  Widen(s, b.left, b.top);
  Widen(s, b.right, b.bottom);
  const int32_t rx = (b.right - b.left) >> 1;
  const int32_t ry = (b.bottom - b.top) >> 1;
  const int32_t cx = (b.left + b.right) >> 1;
  const int32_t cy = (b.top + b.bottom) >> 1;
  Result r = EmitPoint(h, GraphicalOp::MoveTo, cx, cy);
  if (r != kOk) return r;
  engine::Payload p;
  if (verb == kFrame || verb == kInvert) {
    engine::ArcRecord arc;
    arc.startAngle = start;
    arc.endAngle = end;
    arc.radius = {double(rx), double(ry)};
    return EmitBuilt(h, GraphicalOp::Arc, engine::BuildArc(engine::kFormatI16, arc, &p), p);
  }
  engine::PieRecord pie;
  pie.startAngle = start;
  pie.endAngle = end;
  pie.radius = {double(rx), double(ry)};
  pie.centre = {double(cx), double(cy)};
  return EmitBuilt(h, GraphicalOp::Pie, engine::BuildPie(engine::kFormatI16, pie, &p), p);
}

// QuickDraw's angles (degrees clockwise from twelve o'clock) as turns counter-clockwise
// from three o'clock.
void ArcAngles(int16_t startAngle, int16_t arcAngle, uint16_t* start, uint16_t* end) {
  const auto turn = [](int64_t degrees) { return static_cast<uint16_t>(degrees * 65536 / 360); };
  uint16_t a = turn(90 - int64_t{startAngle} - arcAngle);
  uint16_t b = turn(90 - int64_t{startAngle});
  if (arcAngle < 0) std::swap(a, b);
  *start = a;
  *end = b;
}

Result ReadPolygon(PictInput& in, std::vector<engine::FormatPoint>* points) {
  const uint16_t size = in.U16();
  (void)in.ReadRect();
  if (in.error()) return in.error();
  if (size < kRectRegionBytes) return kErrSourceCorrupt;
  const size_t n = (size - kRectRegionBytes) / 4;
  points->clear();
  for (size_t i = 0; i < n; ++i) {
    const int16_t v = in.I16();
    const int16_t hh = in.I16();
    points->push_back({double(hh), double(v)});
  }
  in.Skip((size - kRectRegionBytes) % 4);
  return in.error();
}

Result DrawShape(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  const uint16_t group = op & 0xF8;
  const int verb = (op & 7);
  const bool same = op & 8;
  s->rasterOnly = false;
  Family family = Family::kRect;
  Rect box;
  uint16_t start = 0;
  uint16_t end = 0;
  std::vector<engine::FormatPoint> points;
  Result r = kOk;
  switch (group & 0xF0) {
    case 0x30:
    case 0x40: {
      family = (group & 0xF0) == 0x30 ? Family::kRect : Family::kRRect;
      bool& have = family == Family::kRect ? s->haveRect : s->haveRRect;
      Rect& last = family == Family::kRect ? s->lastRect : s->lastRRect;
      if (!same) {
        last = in.ReadRect();
        if (in.error()) return in.error();
        have = true;
      }
      if (!have) return kOk;
      box = last;
      break;
    }
    case 0x50:
      family = Family::kOval;
      if (!same) {
        s->lastOval = in.ReadRect();
        if (in.error()) return in.error();
        s->haveOval = true;
      }
      if (!s->haveOval) return kOk;
      box = s->lastOval;
      break;
    case 0x60: {
      family = Family::kArc;
      if (!same) {
        s->lastArc = in.ReadRect();
        s->haveArc = true;
      }
      const int16_t startAngle = in.I16();
      const int16_t arcAngle = in.I16();
      if (in.error()) return in.error();
      if (!s->haveArc) return kOk;
      ArcAngles(startAngle, arcAngle, &start, &end);
      box = s->lastArc;
      break;
    }
    default:
      family = Family::kPoly;
      if ((r = ReadPolygon(in, &points)) != kOk) return r;
      break;
  }
  bool outline = true;
  if (verb == kFrame || verb == kInvert) {
    if (family == Family::kRect || family == Family::kRRect) {
      outline = !(verb == kFrame && s->lineWidth == 0 && s->penMode == kModeHidden);
    } else {
      outline = !OutlineHidden(s);
    }
  }
  if (family == Family::kRect || family == Family::kRRect) {
    if ((r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV)) != kOk) return r;
  }
  if ((r = ShapePreamble(h, s, verb)) != kOk) return r;
  if (outline) {
    switch (family) {
      case Family::kRect:
      case Family::kRRect:
        r = RectGeometry(h, s, box);
        break;
      case Family::kOval:
      case Family::kArc:
        r = EllipseGeometry(h, s, box, verb, start, end);
        break;
      case Family::kPoly:
        if (points.empty()) break;
        for (const auto& p : points) Widen(s, int32_t(p.x), int32_t(p.y));
        r = EmitPoint(h, GraphicalOp::MoveTo, int32_t(points[0].x), int32_t(points[0].y));
        if (r == kOk) {
          r = EmitPoly(h, verb == kFrame || verb == kInvert ? GraphicalOp::Polyline : GraphicalOp::Polygon,
                       points);
        }
        break;
    }
    if (r != kOk) return r;
  }
  return ShapeTrailer(h, s);
}

// Rgn 0x80-0x84: a rectangle region is drawn as a rectangle, any other as a bit image.
Result ReadRegionOp(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  const uint16_t size = in.U16();
  if (in.error()) return in.error();
  if (size < kRectRegionBytes) return kErrSourceCorrupt;
  const int verb = op & 7;
  if (size != kRectRegionBytes) return ReadRegionShape(in, h, s, verb, size);
  s->rasterOnly = false;
  s->lastRect = in.ReadRect();
  if (in.error()) return in.error();
  s->haveRect = true;
  const bool outline = !(verb == kFrame && s->lineWidth == 0 && s->penMode == kModeHidden);
  Result r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
  if (r == kOk) r = ShapePreamble(h, s, verb);
  if (r == kOk && outline) r = RectGeometry(h, s, s->lastRect);
  if (r == kOk) r = ShapeTrailer(h, s);
  return r;
}

// --- Lines and texts ---

Result DrawLine(ImageHeader* h, PictReaderState* s, int16_t fromH, int16_t fromV, bool move) {
  s->rasterOnly = false;
  Result r = kOk;
  if (move) {
    const int32_t x = fromH + s->penHalfH;
    const int32_t y = fromV + s->penHalfV;
    Widen(s, x, y);
    if ((r = EmitPoint(h, GraphicalOp::MoveTo, x, y)) != kOk) return r;
  }
  const int32_t x = s->penH + s->penHalfH;
  const int32_t y = s->penV + s->penHalfV;
  Widen(s, x, y);
  if (!OutlineHidden(s)) {
    if ((r = EmitColour(h, GraphicalOp::LineColor, s->mixed)) != kOk) return r;
    if ((r = EmitPoint(h, GraphicalOp::LineTo, x, y)) != kOk) return r;
    if ((r = EmitColour(h, GraphicalOp::LineColor, s->foreground)) != kOk) return r;
  }
  return EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
}

Result ReadLineOp(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  switch (op) {
    case 0x20: {
      const int16_t v = in.I16();
      const int16_t hh = in.I16();
      const int16_t nv = in.I16();
      const int16_t nh = in.I16();
      if (in.error()) return in.error();
      s->penH = hh;
      s->penV = v;
      const int16_t fromH = s->penH, fromV = s->penV;
      s->penH = nh;
      s->penV = nv;
      return DrawLine(h, s, fromH, fromV, true);
    }
    case 0x21: {
      const int16_t nv = in.I16();
      const int16_t nh = in.I16();
      if (in.error()) return in.error();
      s->penH = nh;
      s->penV = nv;
      return DrawLine(h, s, 0, 0, false);
    }
    case 0x22: {
      const int16_t v = in.I16();
      const int16_t hh = in.I16();
      const auto dh = static_cast<int8_t>(in.U8());
      const auto dv = static_cast<int8_t>(in.U8());
      if (in.error()) return in.error();
      s->penH = static_cast<int16_t>(hh + dh);
      s->penV = static_cast<int16_t>(v + dv);
      return DrawLine(h, s, hh, v, true);
    }
    default: {
      const auto dh = static_cast<int8_t>(in.U8());
      const auto dv = static_cast<int8_t>(in.U8());
      if (in.error()) return in.error();
      s->penH = static_cast<int16_t>(s->penH + dh);
      s->penV = static_cast<int16_t>(s->penV + dv);
      return DrawLine(h, s, 0, 0, false);
    }
  }
}

// MatchFontNodeName: the entry of that name, without case.
const engine::FontDictionaryEntry* MatchFontNodeName(const ImageHeader* h, const char* name) {
  for (void* node = core::ListHead(h->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    if (core::StrCmpNoCase(e->name, name) == 0) return e;
  }
  return nullptr;
}

Result ReadTextOp(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  const auto id = static_cast<int16_t>(s->face * 256 + s->fontNumber);
  Result r = EmitWord(h, GraphicalOp::SelectFont, static_cast<uint16_t>(id));
  if (r != kOk) return r;
  const std::string name = PictFontName(s->fontNumber, s->face);
  if (!MatchFontNodeName(h, name.c_str()) && (r = AppendFontEntry(h, id, name)) != kOk) return r;
  s->rasterOnly = false;
  if (op == 0x28) {
    s->textV = in.I16();
    s->textH = in.I16();
  } else {
    const uint8_t dh = op == 0x29 || op == 0x2B ? in.U8() : 0;
    const uint8_t dv = op == 0x2A || op == 0x2B ? in.U8() : 0;
    s->textH = static_cast<int16_t>(s->textH + dh);
    s->textV = static_cast<int16_t>(s->textV + dv);
  }
  const uint8_t count = in.U8();
  std::string text(count, '\0');
  in.Read(text.data(), count);
  if (in.error()) return in.error();
  s->penH = s->textH;
  s->penV = s->textV;
  Widen(s, s->penH, s->penV);
  if ((r = EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV)) != kOk) return r;
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (s->textMode != kModeHidden) {
    engine::Payload p;
    if ((r = EmitBuilt(h, GraphicalOp::Text, engine::BuildText(text, &p), p)) != kOk) return r;
  }
  s->penH = vector::ClampToShort(s->penH + int64_t{s->textWidth} * count);
  Widen(s, s->penH, s->penV);
  return EmitPoint(h, GraphicalOp::MoveTo, s->penH, s->penV);
}

Result EmitCharSize(ImageHeader* h, PictReaderState* s) {
  s->textWidth = vector::ClampToShort(s->textWidth);
  s->textHeight = vector::ClampToShort(s->textHeight);
  return EmitPoint(h, GraphicalOp::CharSize, s->textWidth, s->textHeight);
}

Result ReadTextSize(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  if (op == 0x0D) {
    uint16_t size = in.U16();
    if (in.error()) return in.error();
    if (size == 0) size = 12;
    s->textHeight = static_cast<int32_t>(int64_t{size} * engine::PitchToDpi(h->pitchY) / 72);
    s->baseTextHeight = s->textHeight;
    s->textWidth = s->textHeight * 5 / 8;
    s->baseTextWidth = s->textWidth;
    s->textWidth += s->charExtra;
  } else if (op == 0x10) {
    const int16_t numV = in.I16();
    const int16_t numH = in.I16();
    const int16_t denV = in.I16();
    const int16_t denH = in.I16();
    if (in.error()) return in.error();
    if (denV != 0) s->textHeight = static_cast<int32_t>(int64_t{s->baseTextHeight} * numV / denV);
    if (denH != 0) s->textWidth = static_cast<int32_t>(int64_t{s->baseTextWidth} * numH / denH);
    s->textWidth += s->charExtra;
  } else {
    const int16_t extra = in.I16();
    if (in.error()) return in.error();
    s->charExtra = vector::ClampToShort(int64_t{s->charExtra} + extra);
    s->textWidth += extra;
  }
  return EmitCharSize(h, s);
}

// --- The opcode loop ---

Result ReadHeaderOp(PictInput& in, ImageHeader* h) {
  uint8_t first[4];
  in.Read(first, sizeof first);
  if (in.error()) return in.error();
  if (first[0] != 0xFF || first[1] != 0xFE || first[2] != 0 || first[3] != 0) {
    in.Skip(kHeaderOpBytes - sizeof first);
    return in.error();
  }
  in.Skip(8);  // hRes, vRes
  const Rect src = in.ReadRect();
  in.Skip(4);
  if (in.error()) return in.error();
  if (src.right - src.left <= 0 || src.bottom - src.top <= 0) return kErrSourceFlavor;
  h->originY = src.top;
  h->originX = src.left;
  h->height = src.bottom - src.top;
  h->width = src.right - src.left;
  return kOk;
}

// Opcodes whose data is skipped or refused, by the table of opcodes and their data.
Result SkipOther(PictInput& in, uint16_t op) {
  if (op >= 0x0100) {
    if (op <= 0x7FFF) {
      in.Skip(2u * (op >> 8));
    } else if (op >= 0x8100 && op != 0xFF00) {
      in.Skip(in.U32());
    }
    return in.error();
  }
  switch (op) {
    case 0x06:  // SpExtra
    case 0x0B:  // OvSize
      in.Skip(4);
      break;
    case 0x15:  // PnLocHFrac
    case 0xA0:  // ShortComment
      in.Skip(2);
      break;
    case 0x1F:  // OpColor
      in.Skip(6);
      break;
    case 0xA1:
      in.Skip(2);
      in.Skip(in.U16());
      break;
    default:
      if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F) || (op >= 0xA2 && op <= 0xAF)) {
        in.Skip(in.U16());
      } else if ((op >= 0x35 && op <= 0x37) || (op >= 0x45 && op <= 0x47) ||
                 (op >= 0x55 && op <= 0x57)) {
        in.Skip(8);
      } else if (op >= 0x65 && op <= 0x67) {
        in.Skip(12);
      } else if (op >= 0x6D && op <= 0x6F) {
        in.Skip(4);
      } else if (op >= 0x85 && op <= 0x87) {
        const uint16_t size = in.U16();
        if (size >= 2) in.Skip(size - 2u);
      } else if (op >= 0xD0 && op <= 0xFE) {
        in.Skip(in.U32());
      } else if (op == 0x1D || (op >= 0x4D && op <= 0x4F) || (op >= 0x5D && op <= 0x5F) ||
                 (op >= 0x75 && op <= 0x77) || (op >= 0x7D && op <= 0x7F) ||
                 (op >= 0x8D && op <= 0x8F) || (op >= 0x91 && op <= 0x97) || op == 0x99 ||
                 (op >= 0x9B && op <= 0x9F)) {
        return kErrSourceCorrupt;
      }
      // The rest carry no data.
      break;
  }
  return in.error();
}

Result ActOnOpcode(PictInput& in, ImageHeader* h, PictReaderState* s, uint16_t op) {
  Result r = kOk;
  switch (op) {
    case 0x01: {
      const uint16_t size = in.U16();
      if (in.error()) return in.error();
      if (size == kRectRegionBytes) {
        const Rect clip = in.ReadRect();
        s->clipSet = clip.top || clip.left || clip.bottom || clip.right;
      } else if (size > 2) {
        in.Skip(size - 2u);
      }
      return in.error();
    }
    case 0x02:
    case 0x12:
      return ReadPattern(in, &s->backPattern, op == 0x12);
    case 0x03:
      s->fontNumber = in.U16();
      if (s->fontNumber > kMaxFontNumber) s->fontNumber = 0;
      return in.error();
    case 0x04:
      s->face = in.U8();
      return in.error();
    case 0x05:
      s->textMode = in.U16();
      return in.error();
    case 0x07: {
      const int16_t v = in.I16();
      const int16_t hh = in.I16();
      if (in.error()) return in.error();
      s->penHalfH = static_cast<int16_t>(hh >> 1);
      s->penHalfV = static_cast<int16_t>(v >> 1);
      s->lineWidth = v == 0 || hh == 0 ? 0 : static_cast<int16_t>((v + hh) >> 1);
      engine::Payload p;
      return EmitBuilt(h, GraphicalOp::LineWidth, engine::BuildLineWidth(engine::kFormatI16, s->lineWidth, &p), p);
    }
    case 0x08:
      s->penMode = in.U16();
      return in.error();
    case 0x09:
    case 0x13:
      r = ReadPattern(in, &s->penPattern, op == 0x13);
      MixPenColour(s);
      return r;
    case 0x0A:
    case 0x14:
      return ReadPattern(in, &s->fillPattern, op == 0x14);
    case 0x0C: {
      const int16_t dh = in.I16();
      const int16_t dv = in.I16();
      if (in.error()) return in.error();
      h->originX = dh;
      h->originY = dv;
      return kOk;
    }
    case 0x0D:
    case 0x10:
    case 0x16:
      return ReadTextSize(in, h, s, op);
    case 0x0E:
    case 0x1A: {
      const Rgb c = op == 0x0E ? OldStyleColour(in.I32()) : in.ReadRgb();
      if (in.error()) return in.error();
      s->foreground = c;
      if ((r = EmitColour(h, GraphicalOp::LineColor, c)) != kOk) return r;
      return EmitColour(h, GraphicalOp::BackgroundColor, c);
    }
    case 0x0F:
    case 0x1B: {
      const Rgb c = op == 0x0F ? OldStyleColour(in.I32()) : in.ReadRgb();
      if (in.error()) return in.error();
      s->background = c;
      return EmitColour(h, GraphicalOp::FillColor, c);
    }
    case kOpVersion: {
      const uint8_t version = in.U8();
      if (in.error()) return in.error();
      if (version == 2) {
        s->version = 2;
        (void)in.U8();
      }
      return in.error();
    }
    case kOpHeader:
      return ReadHeaderOp(in, h);
    case 0x90:
    case 0x98:
      return ReadBitsRect(in, h, s);
    case 0x9A:
      return ReadDirectBitsRect(in, h, s);
    default:
      break;
  }
  if (op >= 0x20 && op <= 0x23) return ReadLineOp(in, h, s, op);
  if (op >= 0x28 && op <= 0x2B) return ReadTextOp(in, h, s, op);
  if (op >= 0x80 && op <= 0x84) return ReadRegionOp(in, h, s, op);
  // The shape groups: five verbs, then their Same forms (SamePoly reads a polygon).
  if (op >= 0x30 && op <= 0x7F && (op & 7) <= 4) return DrawShape(in, h, s, op);
  return SkipOther(in, op);
}

bool IsPaintOpcode(uint16_t op) {
  return op >= 0x31 && op <= 0x89 && (op & 7) == kPaint;
}

uint16_t ReadOpcode(PictInput& in, const PictReaderState* s) {
  if (s->version == 1) return in.U8();
  if (in.offset() & 1) (void)in.U8();
  return in.U16();
}

Result InterpretPictOpcodes(PictInput& in, ImageHeader* h, PictReaderState* s) {
  Result r = EmitColour(h, GraphicalOp::LineColor, {0, 0, 0});
  if (r == kOk) r = EmitColour(h, GraphicalOp::BackgroundColor, {0, 0, 0});
  if (r == kOk) r = EmitColour(h, GraphicalOp::FillColor, {255, 255, 255});
  if (r == kOk) {
    engine::Payload p;
    r = EmitBuilt(h, GraphicalOp::LineWidth, engine::BuildLineWidth(engine::kFormatI16, 1, &p), p);
  }
  while (r == kOk) {
    const uint16_t op = ReadOpcode(in, s);
    if (in.error()) break;
    if (op == (s->version == 1 ? kOpEndV1 : kOpEndV2)) break;
    if (Aborted(h)) return kErrUserAbort;
    r = ActOnOpcode(in, h, s, op);
    if (r != kOk) break;
    if (IsPaintOpcode(op) && s->penMode == kPenModeOr) {
      r = EmitWord(h, GraphicalOp::BackgroundMode, engine::kBackgroundOpaque);
    }
    if (op == 0x0E || op == 0x1A) MixPenColour(s);
  }
  if (r == kOk) r = in.error();
  // A picture cut before its end opcode is what was read.
  return r == kErrEndOfFile ? kOk : r;
}

Result ReadPictHeader(PictInput& in, ImageHeader* h) {
  in.Skip(kPreambleBytes);
  (void)in.U16();  // picSize
  const Rect frame = in.ReadRect();
  if (in.error()) return in.error() == kErrEndOfFile ? kErrSourceFlavor : in.error();
  h->originY = frame.top;
  h->originX = frame.left;
  h->height = int32_t{frame.bottom} - frame.top;
  h->width = int32_t{frame.right} - frame.left;
  // A frame of no (or negative) size is no picture.
  if (h->width <= 0 || h->height <= 0) return kErrSourceFlavor;
  return kOk;
}

Result WhiteBlackPalette(ImageHeader* h, PictReaderState* s) {
  if (const Result r = ReplacePalette(h, s, 6)) return r;
  PutEntry(h->palette, 0, {255, 255, 255});
  h->bitsPerPixel = 1;
  h->paletteBits = 8;
  h->paletteFlags = engine::kPalettePresent;
  h->blackIndex = 1;
  h->whiteIndex = 0;
  h->firstIndex = 0;
  h->lastIndex = 1;
  return kOk;
}

// Whether the strip of images can stand as the raster picture: rows delivered, and the
// header still holds the strip's depth and palette (a later image cut short may have
// changed them).
bool StripIsPicture(const ImageHeader* h, const PictReaderState* s) {
  if (!s->rasterOnly || !s->stripStarted || s->stripBottom <= s->stripTop) return false;
  if (h->bitsPerPixel != s->stripDepth) return false;
  return s->stripDepth > 8 || (h->palette && s->paletteBytes == size_t{3} << s->stripDepth);
}

// The strip of images as the raster picture.
void FinishRaster(ImageHeader* h, const PictReaderState* s) {
  h->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  h->originX = s->stripLeft;
  h->originY = s->stripTop;
  h->width = s->stripRight - s->stripLeft;
  h->height = s->stripBottom - s->stripTop;
}

Result FinishVector(ImageHeader* h, PictReaderState* s) {
  Result r = AppendFontEntry(h, -1, kDefaultFontName);
  if (r != kOk) return r;
  h->flags = static_cast<uint16_t>((h->flags & (engine::kHeaderPitchValid | kFlagImages)) |
                                   engine::kHeaderVector | engine::kHeaderYDown);
  if ((r = WhiteBlackPalette(h, s)) != kOk) return r;
  if (s->minX <= s->maxX) {
    h->width = std::max<int32_t>(h->width, s->maxX - s->minX);
    h->height = std::max<int32_t>(h->height, s->maxY - s->minY);
  }
  return kOk;
}

Result OpenReader(ImageHeader* h, PictReaderState* s) {
  using engine::DeclaredOp;
  const auto op = [](GraphicalOp o) { return DeclaredOp{engine::MakeOpWord(o), 0}; };
  s->declared = {op(GraphicalOp::MoveTo),       op(GraphicalOp::LineTo),
                 op(GraphicalOp::Polygon),      op(GraphicalOp::Polyline),
                 op(GraphicalOp::Text),         op(GraphicalOp::SelectFont),
                 op(GraphicalOp::CharSize),     op(GraphicalOp::FillPattern),
                 op(GraphicalOp::LineColor),    op(GraphicalOp::FillColor),
                 op(GraphicalOp::BackgroundColor), op(GraphicalOp::BackgroundMode),
                 op(GraphicalOp::FillStyle),    op(GraphicalOp::LineVisibility),
                 op(GraphicalOp::Palette),      op(GraphicalOp::IndexTransparency),
                 op(GraphicalOp::LineWidth),    op(GraphicalOp::Arc),
                 op(GraphicalOp::Pie),          {engine::MakeOpWord(engine::kOpCharSizeVariant), 0},
                 op(GraphicalOp::PackedBand),   op(GraphicalOp::RasterPitch),
                 {0, 0}};
  std::memcpy(h->tag, "PCT", 4);
  h->declaredOps = s->declared.data();
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  h->pitchX = kReaderPitch;
  h->pitchY = kReaderPitch;
  h->flags |= engine::kHeaderPitchValid;
  if (const Result r = WhiteBlackPalette(h, s)) return r;
  PictInput in(h->stream);
  Result r = ReadPictHeader(in, h);
  if (r != kOk) return r;
  if ((r = InterpretPictOpcodes(in, h, s)) != kOk) return r;
  if (StripIsPicture(h, s)) {
    FinishRaster(h, s);
    return kOk;
  }
  // A vector picture is whole once open has read it.
  h->done = 1;
  return FinishVector(h, s);
}

}  // namespace

Result OpenPictReader(ImageHeader* src, ImageHeader* /*dst*/, engine::FilterDriver* /*self*/) {
  if (!src || !src->stream) return kErrInternal;
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<PictReaderState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  const Result r = OpenReader(src, s);
  if (r != kOk) (void)ClosePictReader(src);
  return r;
}

Result FinishPictReader(ImageHeader* src) {
  src->done = 1;
  return kOk;
}

Result ClosePictReader(ImageHeader* src) {
  if (!src) return kOk;
  engine::FreeFontDictionary(src);
  PictReaderState* s = StateOf(src);
  if (s) {
    DetachFromState(src, nullptr, s->declared.data());
    FreeFilterState(s);
    src->filterState = nullptr;
  }
  FreeBlock(src->palette);
  return kOk;
}

engine::FilterDriver pictReaderDriver = {OpenPictReader, FinishPictReader, ClosePictReader, ""};

}  // namespace krpls::formats
