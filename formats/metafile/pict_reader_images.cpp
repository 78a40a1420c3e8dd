// PICT reader images: bit maps, pixel maps with colour tables, direct pixels and regions
// as packed bands, and the rule that makes a strip of pixel maps a raster picture.
#include "formats/metafile/pict_reader_state.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/pict_format.h"
#include "formats/tiff_fax/packbits.h"
#include "raster/band.h"
#include "raster/color_match.h"

namespace krpls::formats::pict {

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

Result NewTwoColourPalette(ImageHeader* h, PictReaderState* s) {
  if (const Result r = ReplacePalette(h, s, 6)) return r;
  SetIndexedPalette(h, h->palette, 1);
  h->blackIndex = 1;
  h->whiteIndex = 0;
  return kOk;
}

void PutEntry(uint8_t* palette, int index, Rgb c) {
  palette[3 * index] = c.red;
  palette[3 * index + 1] = c.green;
  palette[3 * index + 2] = c.blue;
}

namespace {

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
  if (const Result r = NewTwoColourPalette(h, s)) return r;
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

}  // namespace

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

namespace {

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

}  // namespace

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


}  // namespace krpls::formats::pict
