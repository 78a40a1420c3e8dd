// The GDI half's raster core: the virtual display and printer, device bitmaps in every
// pixel layout, DIBs, the blits with their raster operations, mapping modes, printing
// and window scrolling.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::DcKind;
using detail::DcRecord;
using detail::Dc;
using detail::GdiObject;
using detail::Obj;
using detail::ObjectKind;
using detail::LayoutRowBytes;
using detail::PlaneRowBytes;
using detail::Target;
using detail::TargetOf;

constexpr int kMaxBitmapSide = 16384;

struct Layer {
  DisplayMode display;
  PrinterMode printer;
  std::vector<PrintedPage> printed;
};

Layer& R() {
  static Layer layer;
  return layer;
}

// --- 16-bit packings ---

struct Packing {
  int redShift, redBits, greenShift, greenBits, blueShift, blueBits;
};

Packing PackingOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kR5G5B5:
      return {10, 5, 5, 5, 0, 5};
    case PixelLayout::kB5G5R5:
      return {0, 5, 5, 5, 10, 5};
    case PixelLayout::kB5G6R5:
      return {0, 5, 5, 6, 11, 5};
    case PixelLayout::kR6G5B5:
      return {10, 6, 5, 5, 0, 5};
    case PixelLayout::kR6G6B4:
      return {10, 6, 4, 6, 0, 4};
    default:
      return {11, 5, 5, 6, 0, 5};
  }
}

bool IsWordLayout(PixelLayout layout) {
  return layout >= PixelLayout::kR5G5B5 && layout <= PixelLayout::kR6G6B4;
}

uint32_t Expand(uint32_t value, int bits) {
  return ((value << (8 - bits)) | (value >> (2 * bits - 8))) & 0xFF;
}

uint16_t PackWord(const Packing& k, uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return static_cast<uint16_t>((r >> (8 - k.redBits)) << k.redShift |
                               (g >> (8 - k.greenBits)) << k.greenShift |
                               (b >> (8 - k.blueBits)) << k.blueShift);
}

uint32_t UnpackWord(const Packing& k, uint32_t word) {
  const uint32_t r = Expand((word >> k.redShift) & ((1u << k.redBits) - 1), k.redBits);
  const uint32_t g = Expand((word >> k.greenShift) & ((1u << k.greenBits) - 1), k.greenBits);
  const uint32_t b = Expand((word >> k.blueShift) & ((1u << k.blueBits) - 1), k.blueBits);
  return r << 16 | g << 8 | b;
}

// --- Rows of device bitmaps ---

// Index of a colour in a table, remembering the last one asked.
class IndexOf {
 public:
  explicit IndexOf(const std::vector<uint32_t>& colours) : colours_(colours) {}
  int operator()(uint32_t pixel) {
    if (pixel != lastPixel_ || lastIndex_ < 0) {
      lastPixel_ = pixel;
      lastIndex_ = detail::NearestIndex(colours_, pixel);
    }
    return lastIndex_;
  }

 private:
  const std::vector<uint32_t>& colours_;
  uint32_t lastPixel_ = 0;
  int lastIndex_ = -1;
};

void DecodeDeviceRow(PixelLayout layout, const uint8_t* row, int width, int planeBytes,
                     const std::vector<uint32_t>& colours, uint32_t* out) {
  switch (layout) {
    case PixelLayout::kMono1:
      for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFF : 0;
      return;
    case PixelLayout::kPlanar4:
      for (int x = 0; x < width; ++x) {
        int index = 0;
        for (int plane = 0; plane < 4; ++plane)
          index |= ((row[plane * planeBytes + (x >> 3)] >> (7 - (x & 7))) & 1) << plane;
        out[x] = colours[static_cast<size_t>(index)];
      }
      return;
    case PixelLayout::kPacked4:
      for (int x = 0; x < width; ++x) {
        const int index = x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        out[x] = colours[static_cast<size_t>(index)];
      }
      return;
    case PixelLayout::kIndex8:
      for (int x = 0; x < width; ++x) out[x] = colours[row[x]];
      return;
    case PixelLayout::kRgb24:
      for (int x = 0; x < width; ++x, row += 3) out[x] = uint32_t{row[0]} << 16 | row[1] << 8 | row[2];
      return;
    case PixelLayout::kBgr24:
      for (int x = 0; x < width; ++x, row += 3) out[x] = uint32_t{row[2]} << 16 | row[1] << 8 | row[0];
      return;
    case PixelLayout::kBgrx32:
      for (int x = 0; x < width; ++x, row += 4) out[x] = uint32_t{row[2]} << 16 | row[1] << 8 | row[0];
      return;
    default: {
      const Packing k = PackingOf(layout);
      for (int x = 0; x < width; ++x, row += 2) out[x] = UnpackWord(k, row[0] | row[1] << 8);
      return;
    }
  }
}

void EncodeDeviceRow(PixelLayout layout, const uint32_t* in, int width, int planeBytes,
                     const std::vector<uint32_t>& colours, uint8_t* row) {
  std::memset(row, 0, static_cast<size_t>(planeBytes * LayoutPlanes(layout)));
  IndexOf index(colours);
  switch (layout) {
    case PixelLayout::kMono1:
      for (int x = 0; x < width; ++x)
        if (index(in[x]) == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      return;
    case PixelLayout::kPlanar4:
      for (int x = 0; x < width; ++x) {
        const int value = index(in[x]);
        for (int plane = 0; plane < 4; ++plane)
          if (value >> plane & 1) row[plane * planeBytes + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      return;
    case PixelLayout::kPacked4:
      for (int x = 0; x < width; ++x)
        row[x >> 1] |= static_cast<uint8_t>(x & 1 ? index(in[x]) : index(in[x]) << 4);
      return;
    case PixelLayout::kIndex8:
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(index(in[x]));
      return;
    case PixelLayout::kRgb24:
      for (int x = 0; x < width; ++x, row += 3) {
        row[0] = static_cast<uint8_t>(in[x] >> 16);
        row[1] = static_cast<uint8_t>(in[x] >> 8);
        row[2] = static_cast<uint8_t>(in[x]);
      }
      return;
    case PixelLayout::kBgr24:
    case PixelLayout::kBgrx32: {
      const int step = layout == PixelLayout::kBgr24 ? 3 : 4;
      for (int x = 0; x < width; ++x, row += step) {
        row[0] = static_cast<uint8_t>(in[x]);
        row[1] = static_cast<uint8_t>(in[x] >> 8);
        row[2] = static_cast<uint8_t>(in[x] >> 16);
      }
      return;
    }
    default: {
      const Packing k = PackingOf(layout);
      for (int x = 0; x < width; ++x, row += 2) {
        const uint16_t word = PackWord(k, in[x]);
        row[0] = static_cast<uint8_t>(word);
        row[1] = static_cast<uint8_t>(word >> 8);
      }
      return;
    }
  }
}

// The colours an index layout's bits stand for in a bitmap of that layout.
const std::vector<uint32_t>& BitmapColours(PixelLayout layout) {
  static const std::vector<uint32_t> none;
  if (!detail::IsIndexLayout(layout)) return none;
  return detail::LayoutColours(
      layout, GetDisplayMode().palette && layout == GetDisplayMode().layout);
}

// The layout CreateBitmap gives planes x bits, or false.
bool LayoutOfFormat(int planes, int bitsPixel, PixelLayout* layout) {
  const PixelLayout display = GetDisplayMode().layout;
  if (planes == 4 && bitsPixel == 1) {
    *layout = PixelLayout::kPlanar4;
    return true;
  }
  if (planes != 1) return false;
  switch (bitsPixel) {
    case 1:
      *layout = PixelLayout::kMono1;
      return true;
    case 4:
      *layout = PixelLayout::kPacked4;
      return true;
    case 8:
      *layout = PixelLayout::kIndex8;
      return true;
    case 15:
    case 16:
      *layout = IsWordLayout(display) ? display : PixelLayout::kR5G6B5;
      return true;
    case 24:
      *layout = display == PixelLayout::kRgb24 ? display : PixelLayout::kBgr24;
      return true;
    case 32:
      *layout = PixelLayout::kBgrx32;
      return true;
    default:
      return false;
  }
}

HBITMAP NewBitmap(int width, int height, PixelLayout layout) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
    return HBITMAP{};
  HGDIOBJ h = detail::NewObject(ObjectKind::kBitmap);
  if (GdiObject* o = Obj(h)) {
    o->bitmap = std::make_unique<Surface>();
    o->bitmap->Resize(width, height, 0);
    o->layout = layout;
  }
  return h;
}

GdiObject* BitmapObj(HBITMAP bitmap) {
  GdiObject* o = Obj(bitmap);
  return o && o->kind == ObjectKind::kBitmap && o->bitmap ? o : nullptr;
}

// --- Mapping ---

// A point from one space (origin, extent) to another; MM_TEXT keeps extents of 1.
// Results beyond +-2^30 are held there (blits refuse them).
POINT MapPoint(int64_t x, int64_t y, POINT fromOrg, POINT fromExt, POINT toOrg, POINT toExt) {
  constexpr int64_t kLimit = int64_t{1} << 30;
  const int64_t mx = (x - fromOrg.x) * toExt.x / fromExt.x + toOrg.x;
  const int64_t my = (y - fromOrg.y) * toExt.y / fromExt.y + toOrg.y;
  return POINT{static_cast<int32_t>(std::clamp(mx, -kLimit, kLimit)),
               static_cast<int32_t>(std::clamp(my, -kLimit, kLimit))};
}

POINT ToDevice(const DcRecord& dc, int64_t x, int64_t y) {
  return MapPoint(x, y, dc.windowOrg, dc.windowExt, dc.viewportOrg, dc.viewportExt);
}

POINT ToLogical(const DcRecord& dc, int64_t x, int64_t y) {
  return MapPoint(x, y, dc.viewportOrg, dc.viewportExt, dc.windowOrg, dc.windowExt);
}

// --- The blit engine ---

// Rows of a blit's source rectangle (row 0 its top, column 0 its left) as the
// destination shows them; Row gives NULL for a row outside the source, and columns
// outside [columnBegin, columnEnd) are not drawn.
class BlitSource {
 public:
  virtual ~BlitSource() = default;
  virtual const uint32_t* Row(int row) = 0;
  int width = 0;
  int height = 0;
  int columnBegin = 0;
  int columnEnd = 0;
  // Rows of grey levels (0 to 255) rather than colours, which a 1-bit printer
  // halftones as its driver would.
  bool halftone = false;
};

uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(code >> i & 1)) continue;
    result |= (i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d);
  }
  return result & 0xFFFFFF;
}

bool RopUsesSource(uint8_t code) {
  return ((code >> 2) & 0x33) != (code & 0x33);
}
bool RopUsesPattern(uint8_t code) {
  return ((code >> 4) & 0x0F) != (code & 0x0F);
}

// Source coordinate of destination positions first .. first + count - 1 of destination:
// nearest sample, mirrored when asked.
std::vector<int> SampleMap(int first, int count, int destination, int source, bool mirror) {
  std::vector<int> map(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const int64_t i = first + k;
    const int j = destination == source
                      ? static_cast<int>(i)
                      : static_cast<int>((2 * i + 1) * source / (2 * int64_t{destination}));
    map[static_cast<size_t>(k)] = mirror ? source - 1 - j : j;
  }
  return map;
}

// Sizes and coordinates beyond these are refused rather than wrapped.
constexpr int64_t kMaxBlitSide = 1 << 20;
constexpr int64_t kMaxBlitCoordinate = 1 << 28;

bool BlitFits(int64_t x, int64_t y, int64_t width, int64_t height) {
  return std::abs(width) <= kMaxBlitSide && std::abs(height) <= kMaxBlitSide &&
         std::abs(x) <= kMaxBlitCoordinate && std::abs(y) <= kMaxBlitCoordinate;
}

// Draws the source (or only pattern and destination when source is NULL) into the
// device rectangle (x, y, width, height) of dc; negative sizes against the source's
// signed sizes mirror.
bool RunBlit(DcRecord& dc, int x, int y, int width, int height, BlitSource* source,
             int srcWidth, int srcHeight, uint32_t rop) {
  Target t = TargetOf(dc);
  if (!t.surface) return false;
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (RopUsesSource(code) && !source) return false;
  if (!BlitFits(x, y, width, height) || !BlitFits(0, 0, srcWidth, srcHeight)) return false;
  const bool mirrorX = (width < 0) != (srcWidth < 0);
  const bool mirrorY = (height < 0) != (srcHeight < 0);
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  srcWidth = std::abs(srcWidth);
  srcHeight = std::abs(srcHeight);
  if (width == 0 || height == 0 || (source && (srcWidth == 0 || srcHeight == 0))) return true;
  uint32_t pattern = 0;
  if (RopUsesPattern(code)) {
    GdiObject* brush = Obj(dc.brush);
    if (!brush || brush->style == PS_NULL) return true;
    pattern = detail::ShowColour(dc, t, brush->color);
  }
  // The destination rectangle in surface coordinates, clipped; (x0, y0) its corner.
  const int x0 = x + t.origin.x, y0 = y + t.origin.y;
  const int left = std::max(t.clip.left, x0);
  const int top = std::max(t.clip.top, y0);
  const int right = std::min(t.clip.right, x0 + width);
  const int bottom = std::min(t.clip.bottom, y0 + height);
  if (left >= right || top >= bottom) return true;
  std::vector<int> columns, rows;
  if (source) {
    columns = SampleMap(left - x0, right - left, width, srcWidth, mirrorX);
    rows = SampleMap(top - y0, bottom - top, height, srcHeight, mirrorY);
  }
  const bool copy = code == 0xCC;
  const bool halftone = source && source->halftone;
  for (int sy = top; sy < bottom; ++sy) {
    const uint32_t* in = nullptr;
    if (source) {
      in = source->Row(rows[static_cast<size_t>(sy - top)]);
      if (!in) continue;
    }
    uint32_t* out = t.surface->pixels.data() + size_t(sy) * size_t(t.surface->width);
    const uint8_t* thresholds = detail::Painter::DitherRow(sy);
    if (halftone && copy) {
      for (int sx = left; sx < right; ++sx) {
        const int column = columns[static_cast<size_t>(sx - left)];
        if (column < source->columnBegin || column >= source->columnEnd) continue;
        out[sx] = in[column] > thresholds[sx & 7] ? 0xFFFFFF : 0;
      }
      continue;
    }
    for (int sx = left; sx < right; ++sx) {
      uint32_t s = 0;
      if (source) {
        const int column = columns[static_cast<size_t>(sx - left)];
        if (column < source->columnBegin || column >= source->columnEnd) continue;
        s = in[column];
        if (halftone) s = s > thresholds[sx & 7] ? 0xFFFFFF : 0;
      }
      if (copy) {
        out[sx] = s;
        continue;
      }
      out[sx] = detail::ShowPlain(t, Rop3(code, pattern, s, out[sx]));
    }
  }
  detail::Touch(t, RECT{left, top, right, bottom});
  return true;
}

// A DC's surface as blit source.
class DcSource : public BlitSource {
 public:
  DcSource(DcRecord& source, const RECT& device, DcRecord& destination)
      : t_(TargetOf(source)), left_(device.left), top_(device.top) {
    width = device.right - device.left;
    height = device.bottom - device.top;
    if (!t_.surface) return;
    columnBegin = std::clamp(t_.clip.left - t_.origin.x - left_, 0, width);
    columnEnd = std::clamp(t_.clip.right - t_.origin.x - left_, columnBegin, width);
    Target dest = TargetOf(destination);
    destLayout_ = dest.layout;
    const bool srcMono = t_.layout == PixelLayout::kMono1;
    const bool destMono = dest.layout == PixelLayout::kMono1;
    if (srcMono && !destMono) {
      mode_ = Mode::kMonoToColour;
      foreground_ = detail::ShowColour(destination, dest, destination.textColor);
      background_ = detail::ShowColour(destination, dest, destination.bkColor);
    } else if (!srcMono && destMono) {
      mode_ = Mode::kColourToMono;
      background_ = detail::ShowColour(source, t_, source.bkColor);
    } else if (t_.layout != dest.layout || t_.systemColours != dest.systemColours) {
      mode_ = Mode::kMapped;
      mapper_ = std::make_unique<detail::ImageColourMapper>(destination, destTarget_ = dest);
    }
    row_.resize(static_cast<size_t>(width));
  }
  bool ok() const { return t_.surface != nullptr; }

  const uint32_t* Row(int row) override {
    const int sy = top_ + row + t_.origin.y;
    if (sy < t_.clip.top || sy >= t_.clip.bottom) return nullptr;
    if (row == cached_) return row_.data();
    cached_ = row;
    const int count = columnEnd - columnBegin;
    if (count <= 0) return row_.data();
    const uint32_t* in = t_.surface->pixels.data() + size_t(sy) * size_t(t_.surface->width) +
                         (left_ + columnBegin + t_.origin.x);
    uint32_t* out = row_.data() + columnBegin;
    switch (mode_) {
      case Mode::kCopy:
        std::copy(in, in + count, out);
        break;
      case Mode::kMonoToColour:
        for (int i = 0; i < count; ++i) out[i] = in[i] ? background_ : foreground_;
        break;
      case Mode::kColourToMono:
        for (int i = 0; i < count; ++i) out[i] = in[i] == background_ ? 0xFFFFFF : 0;
        break;
      case Mode::kMapped:
        std::copy(in, in + count, out);
        mapper_->MapRow(out, count);
        break;
    }
    return row_.data();
  }

 private:
  enum class Mode { kCopy, kMonoToColour, kColourToMono, kMapped };
  Target t_;
  Target destTarget_;
  int left_, top_;
  PixelLayout destLayout_ = PixelLayout::kBgrx32;
  Mode mode_ = Mode::kCopy;
  uint32_t foreground_ = 0, background_ = 0;
  std::unique_ptr<detail::ImageColourMapper> mapper_;
  std::vector<uint32_t> row_;
  int cached_ = -1;
};

// --- DIBs ---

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

void PrinterPageDone(DcRecord& dc) {
  detail::PrinterJob& job = *dc.printer;
  if (job.sink) {
    if (!job.sink->Page(job.document, job.page)) job.failed = true;
  } else {
    R().printed.push_back(PrintedPage{job.document, job.page});
  }
  job.page.Resize(0, 0, 0);
  job.page.Resize(job.mode.pageWidth, job.mode.pageHeight, 0xFFFFFF);
  job.pageStarted = false;
}

}  // namespace

namespace detail {

POINT LogicalToDevice(const DcRecord& dc, int64_t x, int64_t y) {
  return ToDevice(dc, x, y);
}

POINT DeviceToLogical(const DcRecord& dc, int64_t x, int64_t y) {
  return ToLogical(dc, x, y);
}

namespace {
int LengthBetween(POINT a, POINT b, bool vertical) {
  const int64_t d = vertical ? int64_t{b.y} - a.y : int64_t{b.x} - a.x;
  return static_cast<int>(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
}
}  // namespace

int DeviceLength(const DcRecord& dc, int64_t length, bool vertical) {
  return LengthBetween(ToDevice(dc, 0, 0), ToDevice(dc, length, length), vertical);
}

int LogicalLength(const DcRecord& dc, int64_t length, bool vertical) {
  return LengthBetween(ToLogical(dc, 0, 0), ToLogical(dc, length, length), vertical);
}

int PlaneRowBytes(PixelLayout layout, int width) {
  return static_cast<int>((int64_t{width} * LayoutBitsPixel(layout) + 15) / 16 * 2);
}

int LayoutRowBytes(PixelLayout layout, int width) {
  return PlaneRowBytes(layout, width) * LayoutPlanes(layout);
}

uint32_t QuantiseDirect(PixelLayout layout, uint32_t pixel) {
  if (!IsWordLayout(layout)) return pixel & 0xFFFFFF;
  const Packing k = PackingOf(layout);
  return UnpackWord(k, PackWord(k, pixel));
}

void ResetRasterLayer() {
  R() = Layer{};
}

}  // namespace detail

// --- The virtual display and printer ---

int LayoutBitsPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kMono1:
    case PixelLayout::kPlanar4:
      return 1;
    case PixelLayout::kPacked4:
      return 4;
    case PixelLayout::kIndex8:
      return 8;
    case PixelLayout::kRgb24:
    case PixelLayout::kBgr24:
      return 24;
    case PixelLayout::kBgrx32:
      return 32;
    default:
      return 16;
  }
}

int LayoutPlanes(PixelLayout layout) {
  return layout == PixelLayout::kPlanar4 ? 4 : 1;
}

bool ParseDisplayMode(std::string_view text, DisplayMode* mode) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string name = upper;
  int palette = -1;
  if (size_t comma = upper.find(','); comma != std::string::npos) {
    name = upper.substr(0, comma);
    const std::string flag = upper.substr(comma + 1);
    if (flag == "PALETTE") {
      palette = 1;
    } else if (flag == "NOPALETTE") {
      palette = 0;
    } else {
      return false;
    }
  }
  static const std::pair<const char*, PixelLayout> kNames[] = {
      {"1", PixelLayout::kMono1},       {"4P", PixelLayout::kPlanar4},
      {"4", PixelLayout::kPacked4},     {"8", PixelLayout::kIndex8},
      {"15", PixelLayout::kR5G5B5},     {"R5G5B5", PixelLayout::kR5G5B5},
      {"B5G5R5", PixelLayout::kB5G5R5}, {"16", PixelLayout::kR5G6B5},
      {"R5G6B5", PixelLayout::kR5G6B5}, {"B5G6R5", PixelLayout::kB5G6R5},
      {"R6G5B5", PixelLayout::kR6G5B5}, {"R6G6B4", PixelLayout::kR6G6B4},
      {"24", PixelLayout::kBgr24},      {"BGR24", PixelLayout::kBgr24},
      {"RGB24", PixelLayout::kRgb24},   {"32", PixelLayout::kBgrx32}};
  for (const auto& [key, layout] : kNames) {
    if (name != key) continue;
    DisplayMode parsed{layout, palette < 0 ? layout == PixelLayout::kIndex8 : palette == 1};
    if (parsed.palette && LayoutBitsPixel(layout) * LayoutPlanes(layout) > 8) return false;
    *mode = parsed;
    return true;
  }
  return false;
}

bool SetDisplayMode(const DisplayMode& mode) {
  if (mode.palette && LayoutBitsPixel(mode.layout) * LayoutPlanes(mode.layout) > 8) return false;
  R().display = mode;
  detail::ResetSystemPalette();
  for (HWND hwnd : detail::TopLevelWindows()) InvalidateRect(hwnd, nullptr, true);
  return true;
}

const DisplayMode& GetDisplayMode() {
  return R().display;
}

void SetPrinterMode(const PrinterMode& mode) {
  PrinterMode checked = mode;
  checked.dotsPerInch = std::clamp(checked.dotsPerInch, 1, 2400);
  checked.pageWidth = std::clamp(checked.pageWidth, 1, kMaxBitmapSide);
  checked.pageHeight = std::clamp(checked.pageHeight, 1, kMaxBitmapSide);
  R().printer = checked;
}

const PrinterMode& GetPrinterMode() {
  return R().printer;
}

std::vector<PrintedPage> TakePrintedPages() {
  return std::exchange(R().printed, {});
}

// --- Bitmaps ---

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  DcRecord* rec = Dc(dc);
  PixelLayout layout = GetDisplayMode().layout;
  if (rec && rec->kind == DcKind::kPrinter) layout = rec->printer->mode.layout;
  if (rec && rec->kind == DcKind::kMemory) {
    if (GdiObject* selected = BitmapObj(rec->bitmap)) layout = selected->layout;
  }
  return NewBitmap(width, height, layout);
}

HBITMAP CreateBitmap(int width, int height, int planes, int bitsPixel, const void* bits) {
  PixelLayout layout{};
  if (!LayoutOfFormat(planes, bitsPixel, &layout)) return HBITMAP{};
  HBITMAP h = NewBitmap(width, height, layout);
  if (h != HBITMAP{} && bits) {
    const long size = long{LayoutRowBytes(layout, width)} * height;
    (void)SetBitmapBits(h, size, bits);
  }
  return h;
}

long GetBitmapBits(HBITMAP bitmap, long count, void* bits) {
  GdiObject* o = BitmapObj(bitmap);
  if (!o || !bits || count <= 0) return 0;
  const Surface& s = *o->bitmap;
  const int planeBytes = PlaneRowBytes(o->layout, s.width);
  const long rowBytes = LayoutRowBytes(o->layout, s.width);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  auto* out = static_cast<uint8_t*>(bits);
  long copied = 0;
  const std::vector<uint32_t>& colours = BitmapColours(o->layout);
  for (int y = 0; y < s.height && copied < count; ++y) {
    EncodeDeviceRow(o->layout, s.pixels.data() + size_t(y) * size_t(s.width), s.width, planeBytes,
                    colours, row.data());
    const long take = std::min(rowBytes, count - copied);
    std::memcpy(out + copied, row.data(), static_cast<size_t>(take));
    copied += take;
  }
  return copied;
}

long SetBitmapBits(HBITMAP bitmap, long count, const void* bits) {
  GdiObject* o = BitmapObj(bitmap);
  if (!o || !bits || count <= 0) return 0;
  Surface& s = *o->bitmap;
  const int planeBytes = PlaneRowBytes(o->layout, s.width);
  const long rowBytes = LayoutRowBytes(o->layout, s.width);
  const auto* in = static_cast<const uint8_t*>(bits);
  const std::vector<uint32_t>& colours = BitmapColours(o->layout);
  // Only whole rows: a row cut short would read past what the caller gave.
  const long rows = std::min<long>(s.height, count / rowBytes);
  for (long y = 0; y < rows; ++y) {
    DecodeDeviceRow(o->layout, in + y * rowBytes, s.width, planeBytes, colours,
                    s.pixels.data() + size_t(y) * size_t(s.width));
  }
  return rows * rowBytes;
}

int GetObject(HGDIOBJ object, int count, void* out) {
  GdiObject* o = Obj(object);
  if (!o || !out) return 0;
  if (o->kind == ObjectKind::kBitmap && o->bitmap && count >= static_cast<int>(sizeof(BITMAP))) {
    BITMAP b{0,
             o->bitmap->width,
             o->bitmap->height,
             PlaneRowBytes(o->layout, o->bitmap->width),
             static_cast<uint8_t>(LayoutPlanes(o->layout)),
             static_cast<uint8_t>(LayoutBitsPixel(o->layout))};
    std::memcpy(out, &b, sizeof b);
    return sizeof b;
  }
  // A font answers with its LOGFONT (out must be a LOGFONT).
  if (o->kind == ObjectKind::kFont && count >= static_cast<int>(sizeof(LOGFONT))) {
    *static_cast<LOGFONT*>(out) = o->font;
    return sizeof(LOGFONT);
  }
  if (o->kind == ObjectKind::kPalette && o->palette && count >= 2) {
    const auto entries = static_cast<uint16_t>(o->stock ? detail::DefaultPaletteEntries().size()
                                                        : o->palette->entries.size());
    std::memcpy(out, &entries, 2);
    return 2;
  }
  return 0;
}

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
  const POINT origin = ToDevice(*rec, x, y);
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
  const POINT a = ToDevice(*rec, x, y);
  const POINT b = ToDevice(*rec, int64_t{x} + width, int64_t{y} + height);
  if (!RopUsesSource(code)) {
    return RunBlit(*rec, a.x, a.y, b.x - a.x, b.y - a.y, nullptr, 0, 0, rop) ? std::abs(srcHeight) : 0;
  }
  return DrawDib(*rec, a.x, a.y, b.x - a.x, b.y - a.y, xSrc, srcWidth, srcHeight,
                 static_cast<const uint8_t*>(bits), info, shape, usage, rop, rowOf);
}

// --- Blits ---

bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                int srcWidth, int srcHeight, uint32_t rop) {
  DcRecord* d = Dc(dest);
  if (!d) return false;
  const POINT a = ToDevice(*d, x, y);
  const POINT b = ToDevice(*d, int64_t{x} + width, int64_t{y} + height);
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (!RopUsesSource(code)) return RunBlit(*d, a.x, a.y, b.x - a.x, b.y - a.y, nullptr, 0, 0, rop);
  DcRecord* s = Dc(source);
  if (!s) return false;
  const POINT sa = ToDevice(*s, sx, sy);
  const POINT sb = ToDevice(*s, int64_t{sx} + srcWidth, int64_t{sy} + srcHeight);
  if (!BlitFits(sa.x, sa.y, int64_t{sb.x} - sa.x, int64_t{sb.y} - sa.y)) return false;
  const RECT device{std::min(sa.x, sb.x), std::min(sa.y, sb.y), std::max(sa.x, sb.x),
                    std::max(sa.y, sb.y)};
  DcSource from(*s, device, *d);
  if (!from.ok()) return false;
  return RunBlit(*d, a.x, a.y, b.x - a.x, b.y - a.y, &from, sb.x - sa.x, sb.y - sa.y, rop);
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
            uint32_t rop) {
  return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

bool PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop) {
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (RopUsesSource(code)) return false;
  return StretchBlt(dc, x, y, width, height, HDC{}, 0, 0, 0, 0, rop);
}

int SetStretchBltMode(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  if (!rec || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return std::exchange(rec->stretchMode, mode);
}

int GetStretchBltMode(HDC dc) {
  DcRecord* rec = Dc(dc);
  return rec ? rec->stretchMode : 0;
}

// --- Mapping modes ---

int SetMapMode(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  if (!rec || (mode != MM_TEXT && mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC)) return 0;
  const int previous = rec->mapMode;
  rec->mapMode = mode == MM_TEXT ? MM_TEXT : MM_ANISOTROPIC;
  if (mode == MM_TEXT) {
    rec->windowExt = POINT{1, 1};
    rec->viewportExt = POINT{1, 1};
  }
  return previous;
}

int GetMapMode(HDC dc) {
  DcRecord* rec = Dc(dc);
  return rec ? rec->mapMode : 0;
}

namespace {

POINT SetPointField(HDC dc, POINT DcRecord::*field, int x, int y, bool extent) {
  DcRecord* rec = Dc(dc);
  if (!rec) return POINT{};
  POINT previous = rec->*field;
  if (extent && (x == 0 || y == 0 || rec->mapMode == MM_TEXT)) return previous;
  rec->*field = POINT{x, y};
  return previous;
}

}  // namespace

POINT SetWindowOrg(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::windowOrg, x, y, false);
}
POINT SetWindowExt(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::windowExt, x, y, true);
}
POINT SetViewportOrg(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::viewportOrg, x, y, false);
}
POINT SetViewportExt(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::viewportExt, x, y, true);
}

bool DPtoLP(HDC dc, POINT* points, int count) {
  DcRecord* rec = Dc(dc);
  if (!rec || !points || count < 0) return false;
  for (int i = 0; i < count; ++i) points[i] = ToLogical(*rec, points[i].x, points[i].y);
  return true;
}

bool LPtoDP(HDC dc, POINT* points, int count) {
  DcRecord* rec = Dc(dc);
  if (!rec || !points || count < 0) return false;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(*rec, points[i].x, points[i].y);
  return true;
}

// --- Printing ---

int StartDoc(HDC dc, const DOCINFO* info) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || rec->printer->inDocument) return -1;
  rec->printer->inDocument = true;
  rec->printer->document = info ? info->docName : std::string();
  return 1;
}

int StartPage(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || !rec->printer->inDocument) return -1;
  rec->printer->pageStarted = true;
  return 1;
}

int EndPage(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || !rec->printer->inDocument) return -1;
  PrinterPageDone(*rec);
  return 1;
}

int EndDoc(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || !rec->printer->inDocument) return -1;
  if (rec->printer->pageStarted) PrinterPageDone(*rec);
  rec->printer->inDocument = false;
  detail::PrinterJob& job = *rec->printer;
  if (job.sink && !job.sink->EndDocument(job.document)) job.failed = true;
  return std::exchange(job.failed, false) ? -1 : 1;
}

int AbortDoc(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter) return -1;
  detail::PrinterJob& job = *rec->printer;
  job.inDocument = false;
  job.pageStarted = false;
  job.page.Resize(0, 0, 0);
  job.page.Resize(job.mode.pageWidth, job.mode.pageHeight, 0xFFFFFF);
  return 1;
}

int Escape(HDC dc, int escape, int inCount, const void* in, void* out) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter) return 0;
  switch (escape) {
    case QUERYESCSUPPORT: {
      if (!in || inCount < 2) return 0;
      int16_t asked = 0;
      std::memcpy(&asked, in, 2);
      return asked == NEWFRAME || asked == ABORTDOC || asked == STARTDOC || asked == ENDDOC ||
                     asked == QUERYESCSUPPORT || asked == GETPHYSPAGESIZE ||
                     asked == GETPRINTINGOFFSET
                 ? 1
                 : 0;
    }
    case STARTDOC: {
      DOCINFO info;
      if (in && inCount > 0)
        info.docName.assign(static_cast<const char*>(in), static_cast<size_t>(inCount));
      return StartDoc(dc, &info) > 0 ? 1 : -1;
    }
    case NEWFRAME:
      if (StartPage(dc) <= 0) return -1;
      return EndPage(dc) > 0 ? 1 : -1;
    case ENDDOC:
      return EndDoc(dc) > 0 ? 1 : -1;
    case ABORTDOC:
      return AbortDoc(dc) > 0 ? 1 : -1;
    case GETPHYSPAGESIZE: {
      const PrinterMode& m = rec->printer->mode;
      if (out) *static_cast<POINT*>(out) = {m.pageWidth + 2 * m.offsetX, m.pageHeight + 2 * m.offsetY};
      return out ? 1 : -1;
    }
    case GETPRINTINGOFFSET: {
      const PrinterMode& m = rec->printer->mode;
      if (out) *static_cast<POINT*>(out) = {m.offsetX, m.offsetY};
      return out ? 1 : -1;
    }
    default:
      return 0;
  }
}

const Surface* PrinterSurface(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter) return nullptr;
  return &rec->printer->page;
}

const Surface& ScreenDcSurface() {
  return detail::G().screen;
}

// --- Scrolling ---

bool ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  RECT client{};
  GetClientRect(hwnd, &client);
  auto intersect = [](RECT a, const RECT& b) {
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    if (a.right < a.left) a.right = a.left;
    if (a.bottom < a.top) a.bottom = a.top;
    return a;
  };
  const RECT area = intersect(scroll ? *scroll : client, client);
  const RECT limit = intersect(clip ? *clip : client, client);
  if (area.right <= area.left || area.bottom <= area.top) return true;
  HDC dc = GetDC(hwnd);
  DcRecord* rec = Dc(dc);
  if (rec) {
    // Copied through a row buffer so overlapping source and destination do not mix.
    Target t = TargetOf(*rec);
    if (t.surface) {
      const RECT moved = intersect(
          RECT{area.left + dx, area.top + dy, area.right + dx, area.bottom + dy}, limit);
      const int width = moved.right - moved.left;
      std::vector<uint32_t> row(static_cast<size_t>(std::max(width, 0)));
      auto inside = [&](int sx, int sy) {
        return sx >= t.clip.left && sx < t.clip.right && sy >= t.clip.top && sy < t.clip.bottom;
      };
      const int first = dy > 0 ? moved.bottom - 1 : moved.top;
      const int step = dy > 0 ? -1 : 1;
      for (int y = first; width > 0 && y >= moved.top && y < moved.bottom; y += step) {
        const int fromY = y - dy + t.origin.y, toY = y + t.origin.y;
        for (int x = moved.left; x < moved.right; ++x) {
          const int fromX = x - dx + t.origin.x;
          row[static_cast<size_t>(x - moved.left)] =
              inside(fromX, fromY) ? t.surface->At(fromX, fromY) : 0;
        }
        for (int x = moved.left; x < moved.right; ++x) {
          const int toX = x + t.origin.x;
          if (inside(x - dx + t.origin.x, fromY) && inside(toX, toY))
            t.surface->pixels[size_t(toY) * size_t(t.surface->width) + size_t(toX)] =
                row[static_cast<size_t>(x - moved.left)];
        }
      }
      detail::Touch(t, RECT{moved.left + t.origin.x, moved.top + t.origin.y,
                            moved.right + t.origin.x, moved.bottom + t.origin.y});
    }
  }
  ReleaseDC(hwnd, dc);
  // The pending update area moves with the pixels.
  w = detail::FindWindowRecord(hwnd);
  if (w && w->hasUpdate) {
    w->update = RECT{w->update.left + dx, w->update.top + dy, w->update.right + dx,
                     w->update.bottom + dy};
  }
  // What the move uncovered.
  RECT exposedX{}, exposedY{};
  if (dx > 0) exposedX = RECT{area.left, area.top, std::min(area.right, area.left + dx), area.bottom};
  if (dx < 0) exposedX = RECT{std::max(area.left, area.right + dx), area.top, area.right, area.bottom};
  if (dy > 0) exposedY = RECT{area.left, area.top, area.right, std::min(area.bottom, area.top + dy)};
  if (dy < 0) exposedY = RECT{area.left, std::max(area.top, area.bottom + dy), area.right, area.bottom};
  for (const RECT& r : {exposedX, exposedY}) {
    const RECT shown = intersect(r, limit);
    if (shown.right > shown.left && shown.bottom > shown.top) InvalidateRect(hwnd, &shown, true);
  }
  return true;
}

}  // namespace krpls::platform
