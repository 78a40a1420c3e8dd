// Device bitmaps in every pixel layout: the layouts' bits and planes, the 16-bit
// packings, rows of a bitmap's bits to and from pixels, CreateBitmap and
// CreateCompatibleBitmap, GetBitmapBits and SetBitmapBits, and GetObject.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::BitmapObj;
using detail::DcKind;
using detail::DcRecord;
using detail::Dc;
using detail::GdiObject;
using detail::IndexOf;
using detail::kMaxBitmapSide;
using detail::LayoutRowBytes;
using detail::Obj;
using detail::ObjectKind;
using detail::Packing;
using detail::PackingOf;
using detail::PackWord;
using detail::PlaneRowBytes;
using detail::UnpackWord;

// --- 16-bit packings ---

bool IsWordLayout(PixelLayout layout) {
  // This is a range test, so it depends on the order of the enumerators: each layout declared
  // between these two must be a 16-bit one.
  return layout >= PixelLayout::kR5G5B5 && layout <= PixelLayout::kR6G6B4;
}

// Widens a channel of 4 to 8 bits to a full byte by repeating its top bits in the low ones, so the
// full value reaches 0xFF and zero stays zero. With 5 bits, 0x1F gives 0xF8 | 0x07 = 0xFF and 0x10
// gives 0x80 | 0x04 = 0x84. Fewer than 4 bits would make the second shift negative.
uint32_t Expand(uint32_t value, int bits) {
  return ((value << (8 - bits)) | (value >> (2 * bits - 8))) & 0xFF;
}

}  // namespace

namespace detail {

Packing PackingOf(PixelLayout layout) {
  // Each row gives shift and bit count for red, then green, then blue, counted from the low bit of
  // the word.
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
    // Any layout not listed above lands here as 5-6-5, including those that are not 16-bit at all,
    // so callers sort those out first.
    default:
      return {11, 5, 5, 6, 0, 5};
  }
}

// Drops the low bits of each channel without rounding. In 5-6-5, 0xFF8040 becomes 31 << 11 | 32 <<
// 5 | 8 = 0xFC08.
uint16_t PackWord(const Packing& k, uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return static_cast<uint16_t>((r >> (8 - k.redBits)) << k.redShift |
                               (g >> (8 - k.greenBits)) << k.greenShift |
                               (b >> (8 - k.blueBits)) << k.blueShift);
}

// Undoes PackWord as far as the kept bits allow: 0xFC08 in 5-6-5 comes back as 0xFF8242. Packing
// that again gives the same word, since Expand leaves the kept bits on top.
uint32_t UnpackWord(const Packing& k, uint32_t word) {
  const uint32_t r = Expand((word >> k.redShift) & ((1u << k.redBits) - 1), k.redBits);
  const uint32_t g = Expand((word >> k.greenShift) & ((1u << k.greenBits) - 1), k.greenBits);
  const uint32_t b = Expand((word >> k.blueShift) & ((1u << k.blueBits) - 1), k.blueBits);
  return r << 16 | g << 8 | b;
}

}  // namespace detail

namespace {

// --- Rows of device bitmaps ---

void DecodeDeviceRow(PixelLayout layout, const uint8_t* row, int width, int planeBytes,
                     const std::vector<uint32_t>& colours, uint32_t* out) {
  // Turns one row of device bits into 0xRRGGBB pixels. The row must hold the full LayoutRowBytes
  // for the width, and for the 4- and 8-bit index layouts colours needs an entry for every index
  // the bits can form.
  switch (layout) {
    case PixelLayout::kMono1:
      // The leftmost pixel is the top bit of its byte. Pixel 10 is in byte 1, shifted down by 7 -
      // 2 = 5. Set bits become white here without consulting colours.
      for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFF : 0;
      return;
    case PixelLayout::kPlanar4:
      for (int x = 0; x < width; ++x) {
        int index = 0;
        // The four planes of a row lie one after another, planeBytes apart, and plane 0 supplies
        // the lowest bit of the index.
        for (int plane = 0; plane < 4; ++plane)
          index |= ((row[plane * planeBytes + (x >> 3)] >> (7 - (x & 7))) & 1) << plane;
        out[x] = colours[static_cast<size_t>(index)];
      }
      return;
    case PixelLayout::kPacked4:
      for (int x = 0; x < width; ++x) {
        // Even pixels sit in the high half of the byte, odd ones in the low half.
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
      // Words are read low byte first whatever the host's byte order, matching how EncodeDeviceRow
      // stores them.
      for (int x = 0; x < width; ++x, row += 2) out[x] = UnpackWord(k, row[0] | row[1] << 8);
      return;
    }
  }
}

void EncodeDeviceRow(PixelLayout layout, const uint32_t* in, int width, int planeBytes,
                     const std::vector<uint32_t>& colours, uint8_t* row) {
  // The index cases below set bits with |=, so the row has to start cleared. This also zeroes the
  // padding at the end of each plane and the unused fourth byte of kBgrx32.
  std::memset(row, 0, static_cast<size_t>(planeBytes * LayoutPlanes(layout)));
  IndexOf index(colours);
  switch (layout) {
    case PixelLayout::kMono1:
      // A pixel sets its bit when its index is 1; any other index leaves the bit 0.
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
  // Static, so that the reference returned for layouts without a colour table stays valid after
  // the call.
  static const std::vector<uint32_t> none;
  if (!detail::IsIndexLayout(layout)) return none;
  // The palette flag is passed as true just when the display is in palette mode and the bitmap
  // shares its layout.
  return detail::LayoutColours(
      layout, GetDisplayMode().palette && layout == GetDisplayMode().layout);
}

// The layout CreateBitmap gives planes x bits, or false.
bool LayoutOfFormat(int planes, int bitsPixel, PixelLayout* layout) {
  const PixelLayout display = GetDisplayMode().layout;
  // Four planes are accepted with one bit each and nothing else; every other format must have a
  // single plane. On false, *layout is left as it was.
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
    // Both 15 and 16 bits follow the display's own word layout when it has one, so 15 can yield a
    // 5-6-5 bitmap. Otherwise 5-6-5 is used.
    case 16:
      *layout = IsWordLayout(display) ? display : PixelLayout::kR5G6B5;
      return true;
    // The red-first byte order is chosen just when the display uses it.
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

// Returns a null handle for a side that is zero, negative or above kMaxBitmapSide; a side equal to
// the limit is allowed. The later size arithmetic relies on these bounds.
HBITMAP NewBitmap(int width, int height, PixelLayout layout) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
    return HBITMAP{};
  HGDIOBJ h = detail::NewObject(ObjectKind::kBitmap);
  // If no object can be found for the handle, it is returned as it came, with no surface attached.
  if (GdiObject* o = Obj(h)) {
    o->bitmap = std::make_unique<Surface>();
    o->bitmap->Resize(width, height, 0);
    o->layout = layout;
  }
  return h;
}

}  // namespace

namespace detail {

// Gives null for a handle of another kind or a bitmap without a surface, so callers may use
// o->bitmap after one check.
GdiObject* BitmapObj(HBITMAP bitmap) {
  GdiObject* o = Obj(bitmap);
  return o && o->kind == ObjectKind::kBitmap && o->bitmap ? o : nullptr;
}

// Rows are padded to whole 16-bit words. A mono row of 17 pixels takes (17 + 15) / 16 = 2 words,
// or 4 bytes; 3 pixels of 24 bits take 10. The product is formed in 64 bits so a large width
// cannot overflow it.
int PlaneRowBytes(PixelLayout layout, int width) {
  return static_cast<int>((int64_t{width} * LayoutBitsPixel(layout) + 15) / 16 * 2);
}

// Counts all planes of a row: 17 pixels of kPlanar4 take 4 bytes in each plane, 16 in total.
int LayoutRowBytes(PixelLayout layout, int width) {
  return PlaneRowBytes(layout, width) * LayoutPlanes(layout);
}

// Gives the colour a pixel would have after being stored and read back. Layouts that are not
// 16-bit just lose the top byte, and index layouts are not matched to their colours here.
uint32_t QuantiseDirect(PixelLayout layout, uint32_t pixel) {
  if (!IsWordLayout(layout)) return pixel & 0xFFFFFF;
  const Packing k = PackingOf(layout);
  return UnpackWord(k, PackWord(k, pixel));
}

}  // namespace detail

// --- Pixel layouts ---

int LayoutBitsPixel(PixelLayout layout) {
  // Bits per pixel within one plane, so kPlanar4 answers 1 and its depth of 4 comes from
  // multiplying by LayoutPlanes.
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

// --- Bitmaps ---

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  DcRecord* rec = Dc(dc);
  // The display's layout is the fallback, also for a dc that has no record.
  PixelLayout layout = GetDisplayMode().layout;
  if (rec && rec->kind == DcKind::kPrinter) layout = rec->printer->mode.layout;
  // A memory DC passes on the layout of the bitmap selected in it, so one holding a mono bitmap
  // yields another mono bitmap.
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
    // Computed after NewBitmap has accepted the sides. It covers every row with its padding, so
    // bits must point to at least this many bytes.
    const long size = long{LayoutRowBytes(layout, width)} * height;
    (void)SetBitmapBits(h, size, bits);
  }
  return h;
}

// Returns the number of bytes written, or 0 when there is nothing to do. Pixels are kept as
// 0xRRGGBB, so each row is encoded into a scratch buffer first.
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
    // The last row may be cut short: with 4-byte rows and a count of 10, the passes copy 4, 4 and
    // 2 bytes.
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
  // With 4-byte rows and a count of 10, two rows are set and 8 is returned; the rows below keep
  // their pixels. Bytes beyond the bitmap's height are ignored.
  for (long y = 0; y < rows; ++y) {
    DecodeDeviceRow(o->layout, in + y * rowBytes, s.width, planeBytes, colours,
                    s.pixels.data() + size_t(y) * size_t(s.width));
  }
  return rows * rowBytes;
}

// Returns the bytes written, or 0 for an unknown object, a null out or a count too small for the
// kind's structure; nothing is written partially.
int GetObject(HGDIOBJ object, int count, void* out) {
  GdiObject* o = Obj(object);
  if (!o || !out) return 0;
  if (o->kind == ObjectKind::kBitmap && o->bitmap && count >= static_cast<int>(sizeof(BITMAP))) {
    // The row size reported is that of one plane, so a caller needs it times planes times height
    // for the whole bitmap.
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
    // A palette answers with just its number of entries as 16 bits. The stock palette is counted
    // from the default entries, not from its own list.
    const auto entries = static_cast<uint16_t>(o->stock ? detail::DefaultPaletteEntries().size()
                                                        : o->palette->entries.size());
    std::memcpy(out, &entries, 2);
    return 2;
  }
  return 0;
}

}  // namespace krpls::platform
