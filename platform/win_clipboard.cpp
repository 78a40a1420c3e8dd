// Global blocks and the clipboard (clipboard.h).
#include "platform/clipboard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/gdi.h"

namespace krpls::platform {

namespace {

constexpr unsigned kFirstRegisteredFormat = 0xC000;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr size_t kPlaceableHeaderBytes = 22;
constexpr size_t kMetaHeaderBytes = 18;

struct ClipEntry {
  unsigned format;
  uintptr_t data;  // 0 while delayed
  bool foreign;    // another program's: fetched from the peer
};

struct ClipboardState {
  HWND openedBy{};
  bool open = false;
  HWND owner{};
  std::vector<ClipEntry> entries;
  std::vector<std::string> registered;  // index + 0xC000
  const ClipboardPeer* peer = nullptr;
  unsigned rendering = 0;  // the format whose WM_RENDERFORMAT runs
};

ClipboardState& Clip() {
  static ClipboardState state;
  return state;
}

ClipEntry* FindEntry(unsigned format) {
  for (ClipEntry& e : Clip().entries) {
    if (e.format == format) return &e;
  }
  return nullptr;
}

bool IsGdiFormat(unsigned format) {
  return format == CF_BITMAP || format == CF_PALETTE;
}

void FreeHandle(unsigned format, uintptr_t data) {
  if (!data) return;
  if (IsGdiFormat(format)) {
    DeleteObject(HGDIOBJ{static_cast<uint32_t>(data)});
    return;
  }
  HGLOBAL block{static_cast<uint32_t>(data)};
  if (format == CF_METAFILEPICT) {
    if (GlobalSize(block) >= sizeof(METAFILEPICT)) {
      METAFILEPICT pict{};
      std::memcpy(&pict, GlobalLock(block), sizeof pict);
      (void)GlobalUnlock(block);
      (void)DeleteMetaFile(pict.hMF);
    }
  }
  (void)GlobalFree(block);
}

void FreeEntries() {
  for (ClipEntry& e : Clip().entries) FreeHandle(e.format, e.data);
  Clip().entries.clear();
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A packed DIB of a device bitmap in 24 bits (what another program can always read).
std::vector<uint8_t> PackedDibOfBitmap(HBITMAP bitmap) {
  BITMAP info{};
  if (!GetObject(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0) return {};
  auto dib = std::make_unique<BITMAPINFO>();
  dib->bmiHeader = BITMAPINFOHEADER{40, info.bmWidth, info.bmHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const size_t image = size_t{DibRowBytes(info.bmWidth, 24)} * size_t(info.bmHeight);
  std::vector<uint8_t> bytes(40 + image);
  HDC screen = GetDC(kNoWindow);
  int scans = GetDIBits(screen, bitmap, 0, unsigned(info.bmHeight), bytes.data() + 40, dib.get(),
                        DIB_RGB_COLORS);
  ReleaseDC(kNoWindow, screen);
  if (scans != info.bmHeight) return {};
  dib->bmiHeader.biSizeImage = uint32_t(image);
  std::memcpy(bytes.data(), &dib->bmiHeader, 40);
  return bytes;
}

HBITMAP BitmapOfPackedDib(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 40 || Read32(bytes.data()) != 40) return HBITMAP{};
  auto dib = std::make_unique<BITMAPINFO>();
  std::memcpy(&dib->bmiHeader, bytes.data(), 40);
  const BITMAPINFOHEADER& h = dib->bmiHeader;
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1)
    return HBITMAP{};
  size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : size_t{1} << h.biBitCount) : 0;
  if (colours > 256) return HBITMAP{};
  const int64_t rows = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  const size_t offset = 40 + 4 * colours;
  if (offset + uint64_t{DibRowBytes(h.biWidth, h.biBitCount)} * uint64_t(rows) > bytes.size())
    return HBITMAP{};
  std::memcpy(dib->bmiColors, bytes.data() + 40, 4 * colours);
  HDC screen = GetDC(kNoWindow);
  HBITMAP bitmap = CreateDIBitmap(screen, &dib->bmiHeader, CBM_INIT, bytes.data() + offset,
                                  dib.get(), DIB_RGB_COLORS);
  ReleaseDC(kNoWindow, screen);
  return bitmap;
}

}  // namespace

void ClipboardHandleFree(unsigned format, uintptr_t data) {
  FreeHandle(format, data);
}

// --- Global memory ---

HGLOBAL GlobalFromBytes(const void* bytes, size_t count) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, count);
  if (block == HGLOBAL{}) return block;
  std::memcpy(GlobalLock(block), bytes, count);
  (void)GlobalUnlock(block);
  return block;
}

std::vector<uint8_t> GlobalBytes(HGLOBAL block) {
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  if (!bytes) return {};
  std::vector<uint8_t> copy(bytes, bytes + GlobalSize(block));
  (void)GlobalUnlock(block);
  return copy;
}

// --- Metafiles ---

HMETAFILE MetaFileFromBytes(const uint8_t* bytes, size_t count) {
  if (count >= kPlaceableHeaderBytes && Read32(bytes) == kPlaceableKey) {
    bytes += kPlaceableHeaderBytes;
    count -= kPlaceableHeaderBytes;
  }
  // Type 1 (memory) or 2 (disk), header of 9 words.
  if (count < kMetaHeaderBytes || (bytes[0] != 1 && bytes[0] != 2) || bytes[1] != 0 ||
      bytes[2] != 9 || bytes[3] != 0)
    return HMETAFILE{};
  HMETAFILE metafile = GlobalFromBytes(bytes, count);
  if (auto* p = static_cast<uint8_t*>(GlobalLock(metafile))) {
    p[0] = 1;  // now a memory metafile
    (void)GlobalUnlock(metafile);
  }
  return metafile;
}

bool DeleteMetaFile(HMETAFILE metafile) {
  return GlobalFree(metafile) == HGLOBAL{};
}

// --- Clipboard ---

unsigned RegisterClipboardFormat(const char* name) {
  if (!name || !*name) return 0;
  auto& names = Clip().registered;
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameNoCase(names[i], name)) return kFirstRegisteredFormat + unsigned(i);
  }
  names.emplace_back(name);
  return kFirstRegisteredFormat + unsigned(names.size() - 1);
}

std::string GetClipboardFormatName(unsigned format) {
  switch (format) {
    case CF_TEXT:
      return "CF_TEXT";
    case CF_BITMAP:
      return "CF_BITMAP";
    case CF_METAFILEPICT:
      return "CF_METAFILEPICT";
    case CF_TIFF:
      return "CF_TIFF";
    case CF_DIB:
      return "CF_DIB";
    case CF_PALETTE:
      return "CF_PALETTE";
    default:
      break;
  }
  auto& names = Clip().registered;
  if (format >= kFirstRegisteredFormat && format - kFirstRegisteredFormat < names.size())
    return names[format - kFirstRegisteredFormat];
  return {};
}

bool OpenClipboard(HWND hwnd) {
  ClipboardState& c = Clip();
  if (c.open) return false;
  c.open = true;
  c.openedBy = hwnd;
  return true;
}

bool CloseClipboard() {
  ClipboardState& c = Clip();
  if (!c.open) return false;
  c.open = false;
  if (c.owner != kNoWindow && c.owner == c.openedBy && c.peer && c.peer->announce &&
      !c.entries.empty() &&
      std::none_of(c.entries.begin(), c.entries.end(),
                   [](const ClipEntry& e) { return e.foreign; })) {
    std::vector<unsigned> formats;
    for (const ClipEntry& e : c.entries) formats.push_back(e.format);
    c.peer->announce(formats);
  }
  c.openedBy = kNoWindow;
  return true;
}

bool EmptyClipboard() {
  ClipboardState& c = Clip();
  if (!c.open) return false;
  FreeEntries();
  HWND previous = c.owner;
  c.owner = c.openedBy;
  if (previous != kNoWindow && IsWindow(previous)) SendMessage(previous, WM_DESTROYCLIPBOARD, 0, 0);
  return true;
}

uintptr_t SetClipboardData(unsigned format, uintptr_t data) {
  ClipboardState& c = Clip();
  const bool rendering = c.rendering == format && format != 0;
  const bool allowed = rendering || (c.open && c.openedBy == c.owner && c.owner != kNoWindow);
  if (!allowed || format == 0) {
    FreeHandle(format, data);
    return 0;
  }
  if (ClipEntry* e = FindEntry(format)) {
    if (e->data != data) FreeHandle(format, e->data);
    e->data = data;
    e->foreign = false;
  } else {
    c.entries.push_back(ClipEntry{format, data, false});
  }
  return data;
}

uintptr_t GetClipboardData(unsigned format) {
  ClipboardState& c = Clip();
  if (!c.open) return 0;
  ClipEntry* e = FindEntry(format);
  if (!e) return 0;
  if (e->data) return e->data;
  if (e->foreign) {
    if (!c.peer || !c.peer->fetch) return 0;
    uintptr_t handle = ClipboardHandleFromBytes(format, c.peer->fetch(format));
    if ((e = FindEntry(format)) == nullptr) {
      FreeHandle(format, handle);
      return 0;
    }
    e->data = handle;
    return handle;
  }
  if (c.owner == kNoWindow || !IsWindow(c.owner) || c.rendering) return 0;
  c.rendering = format;
  SendMessage(c.owner, WM_RENDERFORMAT, format, 0);
  c.rendering = 0;
  e = FindEntry(format);
  return e ? e->data : 0;
}

bool IsClipboardFormatAvailable(unsigned format) {
  return FindEntry(format) != nullptr;
}

unsigned EnumClipboardFormats(unsigned previous) {
  auto& entries = Clip().entries;
  if (previous == 0) return entries.empty() ? 0 : entries.front().format;
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i].format == previous) return entries[i + 1].format;
  }
  return 0;
}

int CountClipboardFormats() {
  return int(Clip().entries.size());
}

HWND GetClipboardOwner() {
  return Clip().owner;
}

bool IsClipboardFormatDelayed(unsigned format) {
  ClipEntry* e = FindEntry(format);
  return e && e->data == 0;
}

void ResetClipboard() {
  FreeEntries();
  ClipboardState& c = Clip();
  c.owner = c.openedBy = kNoWindow;
  c.open = false;
  c.rendering = 0;
}

// --- Another program's clipboard ---

std::vector<uint8_t> ClipboardHandleBytes(unsigned format, uintptr_t data) {
  std::vector<uint8_t> bytes;
  if (!data) return bytes;
  if (format == CF_BITMAP) return PackedDibOfBitmap(HBITMAP{static_cast<uint32_t>(data)});
  if (format == CF_PALETTE) return bytes;
  if (format == CF_METAFILEPICT) {
    std::vector<uint8_t> pict = GlobalBytes(HGLOBAL{static_cast<uint32_t>(data)});
    if (pict.size() >= sizeof(METAFILEPICT)) {
      METAFILEPICT record{};
      std::memcpy(&record, pict.data(), sizeof record);
      bytes = GlobalBytes(record.hMF);
    }
    return bytes;
  }
  bytes = GlobalBytes(HGLOBAL{static_cast<uint32_t>(data)});
  if (format == CF_TEXT)
    bytes.erase(std::find(bytes.begin(), bytes.end(), uint8_t{0}), bytes.end());
  return bytes;
}

std::vector<uint8_t> ClipboardFormatBytes(unsigned format) {
  const bool wasOpen = Clip().open;
  if (!wasOpen && !OpenClipboard(kNoWindow)) return {};
  std::vector<uint8_t> bytes = ClipboardHandleBytes(format, GetClipboardData(format));
  if (!wasOpen) CloseClipboard();
  return bytes;
}

void SetClipboardPeer(const ClipboardPeer* peer) {
  Clip().peer = peer;
}

void TakeForeignClipboard(const std::vector<unsigned>& formats) {
  ClipboardState& c = Clip();
  FreeEntries();
  HWND previous = c.owner;
  c.owner = kNoWindow;
  for (unsigned format : formats) {
    if (format && !FindEntry(format)) c.entries.push_back(ClipEntry{format, 0, true});
  }
  if (previous != kNoWindow && IsWindow(previous)) SendMessage(previous, WM_DESTROYCLIPBOARD, 0, 0);
}

uintptr_t ClipboardHandleFromBytes(unsigned format, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  if (format == CF_BITMAP) return static_cast<uint32_t>(BitmapOfPackedDib(bytes));
  if (format == CF_PALETTE) return 0;
  if (format == CF_METAFILEPICT) {
    HMETAFILE metafile = MetaFileFromBytes(bytes.data(), bytes.size());
    if (metafile == HMETAFILE{}) return 0;
    METAFILEPICT pict{MM_ANISOTROPIC, 0, 0, metafile};
    HGLOBAL block = GlobalFromBytes(&pict, sizeof pict);
    if (block == HGLOBAL{}) (void)DeleteMetaFile(metafile);
    return static_cast<uint32_t>(block);
  }
  std::vector<uint8_t> copy = bytes;
  if (format == CF_TEXT) copy.push_back(0);
  return static_cast<uint32_t>(GlobalFromBytes(copy.data(), copy.size()));
}

}  // namespace krpls::platform
