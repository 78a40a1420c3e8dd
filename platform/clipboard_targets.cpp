/*
 * Translates between clipboard formats and the target names and bytes other programs use, with
 * FormatOfTarget as the mapping for both directions. Going out, ClipboardTargetNames lists what is
 * offered and ClipboardTargetBytes renders it. Coming in, BytesFitTarget checks the bytes before
 * FormatBytesOfTarget converts them. Bitmaps travel as BMP files, so the 14-byte file header is
 * added on the way out and dropped on the way in; text is Windows-1252 inside and UTF-8 under the
 * UTF-8 names.
 */
#include "platform/clipboard_targets.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/clipboard.h"
#include "platform/code_pages.h"
#include "platform/gdi.h"
#include "platform/global_memory.h"
#include "platform/win.h"

namespace krpls::platform {

namespace {

constexpr size_t kBmpFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kCoreHeaderBytes = 12;
constexpr uint32_t kBiBitfields = 3;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t((v >> (8 * i)) & 0xFF));
}

constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                        "STRING", "TEXT"};

// text/plain too: what other programs on Linux mean by it.
bool IsUtf8Target(const std::string& target) {
  return target == "UTF8_STRING" || target == "text/plain;charset=utf-8" ||
         target == "text/plain";
}

constexpr uint32_t kPlaceableMetafileKey = 0x9AC6CDD7;
constexpr size_t kMetafileHeaderBytes = 18;

}  // namespace

// Returns 0 both for a header cut short and for a depth without a colour table, such as 24 bits.
uint32_t DibColorTableEntries(const uint8_t* header, size_t bytes) {
  if (!header || bytes < 4) return 0;
  const uint32_t size = Get32(header);
  if (size == kCoreHeaderBytes) {
    if (bytes < kCoreHeaderBytes) return 0;
    const uint16_t bits = Get16(header + 10);
    return bits <= 8 ? 1u << bits : 0;
  }
  if (bytes < kInfoHeaderBytes) return 0;
  // A colour count given in the header wins over the depth, even above 8 bits. It is taken
  // unchecked; BmpFileOfPackedDib later compares the resulting offset with the real size.
  if (uint32_t used = Get32(header + 32)) return used;
  const uint16_t bits = Get16(header + 14);
  return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

uint32_t DibColorTableBytes(const uint8_t* header, size_t bytes) {
  const uint64_t entries = DibColorTableEntries(header, bytes);
  // Core headers have 3-byte entries, the others 4-byte ones. The product is formed in 64 bits and
  // capped, because 0x40000000 entries of 4 bytes would wrap to 0 in 32 bits and look like no
  // table.
  const uint64_t each = bytes >= 4 && Get32(header) == kCoreHeaderBytes ? 3 : 4;
  return uint32_t(std::min<uint64_t>(entries * each, UINT32_MAX));
}

bool BmpFileOfPackedDib(const std::vector<uint8_t>& dib, std::vector<uint8_t>* file) {
  if (dib.size() < 4) return false;
  const uint32_t headerSize = Get32(dib.data());
  if (headerSize != kCoreHeaderBytes && headerSize < kInfoHeaderBytes) return false;
  if (headerSize > dib.size()) return false;
  // Where the pixels start in the file: with a 40-byte header and 256 colours, 14 + 40 + 1024 =
  // 1078.
  uint64_t offset =
      kBmpFileHeaderBytes + uint64_t{headerSize} + DibColorTableBytes(dib.data(), dib.size());
  // With bit fields, three 4-byte masks follow a 40-byte header; longer headers hold the masks
  // themselves.
  if (headerSize == kInfoHeaderBytes && Get32(dib.data() + 16) == kBiBitfields) offset += 12;
  // Refuses a header that announces more colours than the block has room for.
  if (offset > kBmpFileHeaderBytes + dib.size()) return false;
  file->clear();
  file->push_back('B');
  file->push_back('M');
  Put32(*file, uint32_t(kBmpFileHeaderBytes + dib.size()));
  Put32(*file, 0);
  Put32(*file, uint32_t(offset));
  file->insert(file->end(), dib.begin(), dib.end());
  return true;
}

std::vector<std::string> ClipboardTargetNames() {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    // CF_DIB and CF_BITMAP both give image/bmp, so a name already listed is skipped.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  };
  for (unsigned f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
    switch (f) {
      case CF_DIB:
      case CF_BITMAP:
        add("image/bmp");
        break;
      case CF_TIFF:
        add("image/tiff");
        break;
      case CF_METAFILEPICT:
        add("image/x-wmf");
        break;
      case CF_TEXT:
        for (const char* t : kTextTargets) add(t);
        break;
      case CF_PALETTE:
        break;
      default:
        add(GetClipboardFormatName(f));
        break;
    }
  }
  return names;
}

bool ClipboardTargetBytes(const std::string& target, std::vector<uint8_t>* bytes) {
  bytes->clear();
  const unsigned format = FormatOfTarget(target);
  if (!format) return false;
  if (format == CF_DIB) {
    std::vector<uint8_t> dib;
    if (IsClipboardFormatAvailable(CF_DIB)) dib = ClipboardFormatBytes(CF_DIB);
    // image/bmp is also offered when only a CF_BITMAP is there, so that is the fallback when the
    // DIB is absent or comes back empty.
    if (dib.empty() && IsClipboardFormatAvailable(CF_BITMAP)) dib = ClipboardFormatBytes(CF_BITMAP);
    return BmpFileOfPackedDib(dib, bytes);
  }
  if (!IsClipboardFormatAvailable(format)) return false;
  *bytes = ClipboardFormatBytes(format);
  // Empty text counts as success, unlike the other formats, where no bytes means failure. STRING
  // and TEXT keep the Windows-1252 bytes.
  if (format == CF_TEXT) {
    std::string text(bytes->begin(), bytes->end());
    if (IsUtf8Target(target)) text = Windows1252ToUtf8(text);
    bytes->assign(text.begin(), text.end());
    return true;
  }
  return !bytes->empty();
}

unsigned FormatOfTarget(const std::string& target) {
  if (target == "image/bmp" || target == "image/x-bmp" || target == "image/x-MS-bmp") return CF_DIB;
  if (target == "image/tiff") return CF_TIFF;
  if (target == "image/x-wmf" || target == "image/wmf" || target == "application/x-msmetafile")
    return CF_METAFILEPICT;
  for (const char* t : kTextTargets) {
    if (target == t) return CF_TEXT;
  }
  for (const char* name : {"Native", "OwnerLink", "ObjectLink"}) {
    // Registering a known name gives the same number again, so this serves as a lookup.
    if (target == name) return RegisterClipboardFormat(name);
  }
  return 0;
}

std::vector<uint8_t> FormatBytesOfTarget(const std::string& target,
                                         const std::vector<uint8_t>& bytes) {
  const unsigned format = FormatOfTarget(target);
  if (format == CF_DIB) {
    // The 4 extra bytes make sure that the DIB's own size field is present.
    if (bytes.size() < kBmpFileHeaderBytes + 4 || bytes[0] != 'B' || bytes[1] != 'M') return {};
    return std::vector<uint8_t>(bytes.begin() + kBmpFileHeaderBytes, bytes.end());
  }
  if (format == CF_TEXT && IsUtf8Target(target)) {
    std::string text = Utf8ToWindows1252(std::string(bytes.begin(), bytes.end()));
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  return bytes;
}

// Looks at the leading header only, except for UTF-8 text, which is checked whole. A target
// without a format also gives true, so callers must test FormatOfTarget first, as the broker's PUT
// does.
bool BytesFitTarget(const std::string& target, const std::vector<uint8_t>& bytes) {
  const unsigned format = FormatOfTarget(target);
  const uint8_t* p = bytes.data();
  if (format == CF_DIB) {
    if (bytes.size() < kBmpFileHeaderBytes + kCoreHeaderBytes || p[0] != 'B' || p[1] != 'M')
      return false;
    const uint32_t headerSize = Get32(p + kBmpFileHeaderBytes);
    // The subtraction cannot wrap, because the size was found to be at least 14 + 12 = 26 above.
    return (headerSize == kCoreHeaderBytes || headerSize >= kInfoHeaderBytes) &&
           headerSize <= bytes.size() - kBmpFileHeaderBytes;
  }
  if (format == CF_TIFF) {
    return bytes.size() >= 8 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                                 (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
  }
  if (format == CF_METAFILEPICT) {
    if (bytes.size() < kMetafileHeaderBytes) return false;
    // The placeable key alone is enough; the standard header behind it is not examined here.
    if (Get32(p) == kPlaceableMetafileKey) return true;
    const uint16_t type = Get16(p), words = Get16(p + 2), version = Get16(p + 4);
    // The header gives its own length in 16-bit words: 9 words are the 18 bytes required above.
    return (type == 1 || type == 2) && words == 9 && (version == 0x100 || version == 0x300);
  }
  if (format == CF_TEXT && IsUtf8Target(target))
    return IsUtf8(std::string_view(reinterpret_cast<const char*>(p), bytes.size()));
  return true;
}

// The first name of the format is taken, but any later UTF-8 name replaces it: STRING,
// UTF8_STRING, TEXT gives UTF8_STRING. Empty when nothing offered has the format.
std::string PreferredTarget(unsigned format, const std::vector<std::string>& offered) {
  std::string best;
  for (const std::string& t : offered) {
    if (FormatOfTarget(t) != format) continue;
    if (best.empty() || IsUtf8Target(t)) best = t;
  }
  return best;
}

// The caller owns the returned block; 0 means failure. The block holds a 40-byte header, the
// colour table and the pixels, one after the other.
HGLOBAL BitmapToPackedDib(HBITMAP bitmap, HPALETTE palette) {
  BITMAP info{};
  if (bitmap == HBITMAP{} || !GetObject(bitmap, sizeof info, &info)) return HGLOBAL{};
  if (palette == HPALETTE{}) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  int bits = info.bmPlanes * info.bmBitsPixel;
  // Depths of 16 and 32 become 24 bits, which need neither masks nor a colour table.
  if (bits > 8) bits = 24;
  auto dib = std::make_unique<BITMAPINFO>();
  dib->bmiHeader =
      BITMAPINFOHEADER{40, info.bmWidth, info.bmHeight, 1, uint16_t(bits), BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(kNoWindow);
  // Selected and realized before GetDIBits, which takes the colours of a palette bitmap from the
  // palette in the DC.
  HPALETTE old = SelectPalette(screen, palette, false);
  RealizePalette(screen);
  HGLOBAL block{};
  const uint32_t colours = bits <= 8 ? 1u << bits : 0;
  // Without a pixel buffer this call only fills in the header, whose image size then decides the
  // allocation; a size of 0 is replaced by row bytes times height.
  if (GetDIBits(screen, bitmap, 0, unsigned(info.bmHeight), nullptr, dib.get(), DIB_RGB_COLORS)) {
    uint32_t image = dib->bmiHeader.biSizeImage;
    if (image == 0) image = DibRowBytes(info.bmWidth, bits) * uint32_t(info.bmHeight);
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 4 * colours + image);
    auto* out = static_cast<uint8_t*>(GlobalLock(block));
    if (out && GetDIBits(screen, bitmap, 0, unsigned(info.bmHeight), out + 40 + 4 * colours,
                         dib.get(), DIB_RGB_COLORS) == info.bmHeight) {
      // Set after the second GetDIBits, which also writes to this header. The explicit colour
      // count lets DibColorTableEntries find the table's length without the depth.
      dib->bmiHeader.biSizeImage = image;
      dib->bmiHeader.biClrUsed = colours;
      std::memcpy(out, &dib->bmiHeader, 40);
      std::memcpy(out + 40, dib->bmiColors, 4 * colours);
    } else {
      (void)GlobalFree(block);
      block = HGLOBAL{};
    }
  }
  // The old palette goes back before the DC is released, so the DC no longer refers to the
  // caller's palette.
  if (old != HPALETTE{}) SelectPalette(screen, old, false);
  ReleaseDC(kNoWindow, screen);
  return block;
}

}  // namespace krpls::platform
