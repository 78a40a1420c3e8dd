// DIBs: their shape and colour tables, their rows in every depth to and from pixels,
// CreateDIBitmap, GetDIBits and SetDIBits, and SetDIBitsToDevice and StretchDIBits,
// which draw through the blit engine.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::BitmapObj;
using detail::BlitFits;
using detail::BlitSource;
using detail::DcKind;
using detail::DcRecord;
using detail::Dc;
using detail::GdiObject;
using detail::IndexOf;
using detail::LogicalToDevice;
using detail::PackingOf;
using detail::PackWord;
using detail::RopUsesSource;
using detail::RunBlit;
using detail::Target;
using detail::TargetOf;
using detail::UnpackWord;

struct DibShape {
  int width = 0;
  int height = 0;  // rows, positive
  bool topDown = false;
  int bitCount = 0;
  uint32_t rowBytes = 0;
  int colourCount = 0;
};

bool ShapeOf(const BITMAPINFO* info, DibShape* shape) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40 || h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
  if (h.biWidth <= 0 || h.biWidth > 32767 || h.biHeight == 0 || h.biHeight < -32767 ||
      h.biHeight > 32767)
    return false;
  switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  shape->width = h.biWidth;
  shape->height = std::abs(h.biHeight);
  shape->topDown = h.biHeight < 0;
  shape->bitCount = h.biBitCount;
  shape->rowBytes = DibRowBytes(h.biWidth, h.biBitCount);
  if (h.biBitCount <= 8) {
    const int full = 1 << h.biBitCount;
    shape->colourCount = h.biClrUsed > 0 && h.biClrUsed < static_cast<uint32_t>(full)
                             ? static_cast<int>(h.biClrUsed)
                             : full;
  }
  return true;
}

// The DIB's colour table as the DC's device shows it: RGB tables through the image
// mapping, palette indices as the DC's logical palette shows them.
std::vector<uint32_t> DibTable(const BITMAPINFO* info, const DibShape& shape, unsigned usage,
                               DcRecord& dc, const Target& t, detail::ImageColourMapper& mapper,
                               bool mapped = true) {
  std::vector<uint32_t> table(256, 0);
  if (usage == DIB_PAL_COLORS) {
    std::vector<uint32_t> shown = detail::PaletteShown(dc, t);
    const auto* bytes = reinterpret_cast<const uint8_t*>(info->bmiColors);
    for (int i = 0; i < shape.colourCount; ++i) {
      const unsigned index = bytes[2 * i] | bytes[2 * i + 1] << 8;
      table[static_cast<size_t>(i)] = index < shown.size() ? shown[index] : 0;
    }
    return table;
  }
  for (int i = 0; i < shape.colourCount; ++i) {
    const RGBQUAD& q = info->bmiColors[i];
    table[static_cast<size_t>(i)] = uint32_t{q.rgbRed} << 16 | q.rgbGreen << 8 | q.rgbBlue;
  }
  if (mapped) mapper.MapRow(table.data(), shape.colourCount);
  return table;
}

// One DIB row's pixels from column first on, count of them; colours of an index DIB
// through table (the mapped colour table), direct ones raw.
void DecodeDibRow(const DibShape& shape, const uint8_t* row, int first, int count,
                  const std::vector<uint32_t>& table, uint32_t* out) {
  switch (shape.bitCount) {
    case 1:
      for (int i = 0; i < count; ++i) {
        const int x = first + i;
        out[i] = table[(row[x >> 3] >> (7 - (x & 7))) & 1];
      }
      return;
    case 4:
      for (int i = 0; i < count; ++i) {
        const int x = first + i;
        out[i] = table[x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
      }
      return;
    case 8:
      for (int i = 0; i < count; ++i) out[i] = table[row[first + i]];
      return;
    case 16:
      for (int i = 0; i < count; ++i) {
        const uint8_t* p = row + 2 * (first + i);
        out[i] = UnpackWord(PackingOf(PixelLayout::kR5G5B5), p[0] | p[1] << 8);
      }
      return;
    default: {
      const int step = shape.bitCount / 8;
      const uint8_t* p = row + size_t(first) * size_t(step);
      for (int i = 0; i < count; ++i, p += step) out[i] = uint32_t{p[2]} << 16 | p[1] << 8 | p[0];
      return;
    }
  }
}

void EncodeDibRow(const DibShape& shape, const uint32_t* in, const std::vector<uint32_t>& colours,
                  uint8_t* row) {
  std::memset(row, 0, shape.rowBytes);
  IndexOf index(colours);
  switch (shape.bitCount) {
    case 1:
      for (int x = 0; x < shape.width; ++x)
        if (index(in[x]) == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      return;
    case 4:
      for (int x = 0; x < shape.width; ++x)
        row[x >> 1] |= static_cast<uint8_t>(x & 1 ? index(in[x]) : index(in[x]) << 4);
      return;
    case 8:
      for (int x = 0; x < shape.width; ++x) row[x] = static_cast<uint8_t>(index(in[x]));
      return;
    case 16:
      for (int x = 0; x < shape.width; ++x) {
        const uint16_t word = PackWord(PackingOf(PixelLayout::kR5G5B5), in[x]);
        row[2 * x] = static_cast<uint8_t>(word);
        row[2 * x + 1] = static_cast<uint8_t>(word >> 8);
      }
      return;
    default: {
      const int step = shape.bitCount / 8;
      for (int x = 0; x < shape.width; ++x) {
        uint8_t* p = row + size_t(x) * size_t(step);
        p[0] = static_cast<uint8_t>(in[x]);
        p[1] = static_cast<uint8_t>(in[x] >> 8);
        p[2] = static_cast<uint8_t>(in[x] >> 16);
      }
      return;
    }
  }
}

// DIB rows as blit source. rowOf gives the index in bits of the source rectangle's
// row r, or -1 when the row is not in bits.
class DibSource : public BlitSource {
 public:
  DibSource(const DibShape& shape, const uint8_t* bits, std::vector<uint32_t> table,
            detail::ImageColourMapper* mapper, int xSrc, int srcWidth)
      : shape_(shape), bits_(bits), table_(std::move(table)), mapper_(mapper), xSrc_(xSrc) {
    width = srcWidth;
    columnBegin = std::clamp(-xSrc, 0, srcWidth);
    columnEnd = std::clamp(shape.width - xSrc, columnBegin, srcWidth);
    row_.resize(static_cast<size_t>(srcWidth));
  }
  std::function<int(int)> rowOf;

  // Rows of grey levels from here on: a colour table becomes the levels of its entries,
  // deeper rows are turned to levels once per decoded row.
  void GiveGreyLevels() {
    halftone = true;
    for (uint32_t& entry : table_) entry = detail::Painter::PixelLevel(entry);
  }

  const uint32_t* Row(int r) override {
    const int index = rowOf(r);
    if (index < 0) return nullptr;
    if (index == cached_) return row_.data();
    cached_ = index;
    const int count = columnEnd - columnBegin;
    if (count <= 0) return row_.data();
    uint32_t* out = row_.data() + columnBegin;
    DecodeDibRow(shape_, bits_ + size_t(index) * shape_.rowBytes, xSrc_ + columnBegin, count,
                 table_, out);
    if (shape_.bitCount > 8 && mapper_) mapper_->MapRow(out, count);
    if (shape_.bitCount > 8 && halftone) {
      for (int i = 0; i < count; ++i) out[i] = detail::Painter::PixelLevel(out[i]);
    }
    return row_.data();
  }

 private:
  DibShape shape_;
  const uint8_t* bits_;
  std::vector<uint32_t> table_;
  detail::ImageColourMapper* mapper_;
  int xSrc_;
  std::vector<uint32_t> row_;
  int cached_ = -1;
};

// The colours a DIB of at most 8 bits gets from a device of layout: the bitmap's own
// table for its index layout of that size, else black and white, the 16 standard
// colours or the display's 256.
std::vector<uint32_t> DibColoursFor(int bitCount, PixelLayout layout) {
  if (bitCount == 1) return detail::LayoutColours(PixelLayout::kMono1, false);
  if (bitCount == 4) return detail::LayoutColours(PixelLayout::kPacked4, false);
  const bool system = GetDisplayMode().palette && layout == GetDisplayMode().layout;
  return detail::LayoutColours(PixelLayout::kIndex8, system || GetDisplayMode().palette);
}

}  // namespace

// --- DIBs ---

uint32_t DibRowBytes(int width, int bitCount) {
  return static_cast<uint32_t>((int64_t{std::max(width, 0)} * bitCount + 31) / 32 * 4);
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, uint32_t init, const void* bits,
                       const BITMAPINFO* info, unsigned usage) {
  if (!header || header->biWidth <= 0 || header->biHeight == 0) return HBITMAP{};
  HBITMAP bitmap = CreateCompatibleBitmap(dc, header->biWidth, std::abs(header->biHeight));
  if (bitmap == HBITMAP{} || !(init & CBM_INIT)) return bitmap;
  if (SetDIBits(dc, bitmap, 0, static_cast<unsigned>(std::abs(header->biHeight)), bits, info,
                usage) == 0) {
    DeleteObject(bitmap);
    return HBITMAP{};
  }
  return bitmap;
}

int GetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned scans, void* bits,
              BITMAPINFO* info, unsigned usage) {
  DcRecord* rec = Dc(dc);
  GdiObject* o = BitmapObj(bitmap);
  DibShape shape;
  if (!rec || !o || !info || !ShapeOf(info, &shape)) return 0;
  const Surface& s = *o->bitmap;
  const bool bottomUp = !shape.topDown;
  std::vector<uint32_t> colours;
  if (shape.bitCount <= 8) {
    colours = DibColoursFor(shape.bitCount, o->layout);
    colours.resize(static_cast<size_t>(1) << shape.bitCount, 0);
    for (size_t i = 0; i < colours.size(); ++i) {
      if (usage == DIB_PAL_COLORS) {
        // The DC's palette entries in order stand for themselves.
        auto* bytes = reinterpret_cast<uint8_t*>(info->bmiColors);
        bytes[2 * i] = static_cast<uint8_t>(i);
        bytes[2 * i + 1] = static_cast<uint8_t>(i >> 8);
      } else {
        info->bmiColors[i] = RGBQUAD{static_cast<uint8_t>(colours[i]),
                                     static_cast<uint8_t>(colours[i] >> 8),
                                     static_cast<uint8_t>(colours[i] >> 16), 0};
      }
    }
    info->bmiHeader.biClrUsed = 0;
  }
  info->bmiHeader.biSizeImage = shape.rowBytes * static_cast<uint32_t>(shape.height);
  if (!bits) return static_cast<int>(std::min<unsigned>(scans, static_cast<unsigned>(s.height)));
  // Rows of the bitmap, counted like the DIB's rows (from its bottom unless top-down).
  auto* out = static_cast<uint8_t*>(bits);
  std::vector<uint32_t> row(static_cast<size_t>(shape.width), 0);
  int copied = 0;
  for (unsigned k = 0; k < scans; ++k) {
    const int64_t dibRow = int64_t{start} + k;
    if (dibRow >= shape.height) break;
    const int64_t y = bottomUp ? shape.height - 1 - dibRow : dibRow;
    std::fill(row.begin(), row.end(), 0);
    if (y < s.height) {
      const int count = std::min(shape.width, s.width);
      std::copy_n(s.pixels.data() + size_t(y) * size_t(s.width), count, row.data());
    }
    EncodeDibRow(shape, row.data(), colours, out + size_t(k) * shape.rowBytes);
    ++copied;
  }
  return copied;
}

int SetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned scans, const void* bits,
              const BITMAPINFO* info, unsigned usage) {
  DcRecord* rec = Dc(dc);
  GdiObject* o = BitmapObj(bitmap);
  DibShape shape;
  if (!rec || !o || !bits || !ShapeOf(info, &shape)) return 0;
  // Drawn as on a memory DC holding the bitmap, one pixel for one pixel.
  HDC memory = CreateCompatibleDC(dc);
  DcRecord* m = Dc(memory);
  if (!m) return 0;
  // A new DC may move the records: dc's is looked up again.
  m->palette = Dc(dc)->palette;
  HGDIOBJ old = SelectObject(memory, bitmap);
  const int height = o->bitmap->height;
  const int drawn = SetDIBitsToDevice(memory, 0, 0, static_cast<int>(shape.width), height, 0, 0,
                                      start, scans, bits, info, usage);
  SelectObject(memory, old);
  DeleteDC(memory);
  return drawn;
}

namespace {

int DrawDib(DcRecord& dc, int x, int y, int width, int height, int xSrc, int srcWidth,
            int srcHeight, const uint8_t* bits, const BITMAPINFO* info, const DibShape& shape,
            unsigned usage, uint32_t rop, std::function<int(int)> rowOf) {
  Target t = TargetOf(dc);
  if (!t.surface || !BlitFits(xSrc, 0, srcWidth, srcHeight)) return 0;
  detail::ImageColourMapper mapper(dc, t);
  // A 1-bit printer gets the picture's own colours and halftones them.
  const bool halftone = dc.kind == DcKind::kPrinter && t.layout == PixelLayout::kMono1 &&
                        usage != DIB_PAL_COLORS;
  std::vector<uint32_t> table;
  if (shape.bitCount <= 8) table = DibTable(info, shape, usage, dc, t, mapper, !halftone);
  DibSource source(shape, bits, std::move(table), halftone ? nullptr : &mapper,
                   std::min(xSrc, xSrc + srcWidth), std::abs(srcWidth));
  if (halftone) source.GiveGreyLevels();
  source.rowOf = std::move(rowOf);
  if (!RunBlit(dc, x, y, width, height, &source, srcWidth, srcHeight, rop)) return 0;
  return std::abs(srcHeight);
}

}  // namespace

int SetDIBitsToDevice(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc,
                      unsigned start, unsigned scans, const void* bits, const BITMAPINFO* info,
                      unsigned usage) {
  DcRecord* rec = Dc(dc);
  DibShape shape;
  if (!rec || !bits || !ShapeOf(info, &shape) || width <= 0 || height <= 0 ||
      !BlitFits(xSrc, ySrc, width, height))
    return 0;
  const int64_t first = start, end = int64_t{start} + scans;
  const bool topDown = shape.topDown;
  // Row r of the rectangle (from its top) is DIB row ySrc + height - 1 - r from the
  // bottom, or ySrc + r from the top of a top-down DIB.
  auto rowOf = [=](int r) -> int {
    const int64_t dibRow = topDown ? int64_t{ySrc} + r : int64_t{ySrc} + height - 1 - r;
    if (dibRow < first || dibRow >= end || dibRow < 0 || dibRow >= shape.height) return -1;
    return static_cast<int>(dibRow - first);
  };
  const POINT origin = LogicalToDevice(*rec, x, y);
  const int drawn = DrawDib(*rec, origin.x, origin.y, width, height, xSrc, width, height,
                            static_cast<const uint8_t*>(bits), info, shape, usage, SRCCOPY, rowOf);
  return drawn == 0 ? 0 : static_cast<int>(scans);
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, unsigned usage,
                  uint32_t rop) {
  DcRecord* rec = Dc(dc);
  DibShape shape;
  if (!rec || !ShapeOf(info, &shape) || !BlitFits(xSrc, ySrc, srcWidth, srcHeight)) return 0;
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (RopUsesSource(code) && !bits) return 0;
  const int top = std::min(ySrc, ySrc + srcHeight);
  const int rows = std::abs(srcHeight);
  const bool topDown = shape.topDown;
  // Row r of the rectangle (from its top) is row top + rows - 1 - r of a bottom-up DIB
  // (whose bits start with its bottom row), row top + r of a top-down one.
  auto rowOf = [=](int r) -> int {
    const int64_t dibRow = topDown ? int64_t{top} + r : int64_t{top} + rows - 1 - r;
    if (dibRow < 0 || dibRow >= shape.height) return -1;
    return static_cast<int>(dibRow);
  };
  const POINT a = LogicalToDevice(*rec, x, y);
  const POINT b = LogicalToDevice(*rec, int64_t{x} + width, int64_t{y} + height);
  if (!RopUsesSource(code)) {
    return RunBlit(*rec, a.x, a.y, b.x - a.x, b.y - a.y, nullptr, 0, 0, rop) ? std::abs(srcHeight) : 0;
  }
  return DrawDib(*rec, a.x, a.y, b.x - a.x, b.y - a.y, xSrc, srcWidth, srcHeight,
                 static_cast<const uint8_t*>(bits), info, shape, usage, rop, rowOf);
}

}  // namespace krpls::platform
