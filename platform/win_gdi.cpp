// The window layer's GDI half: device contexts on software surfaces, pens, brushes,
// bitmaps and the built-in bitmap font.
#include "platform/gdi.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/cell_font.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

void Surface::Resize(int newWidth, int newHeight, uint32_t fill) {
  std::vector<uint32_t> next(size_t(std::max(0, newWidth)) * size_t(std::max(0, newHeight)), fill);
  for (int y = 0; y < std::min(height, newHeight); ++y) {
    for (int x = 0; x < std::min(width, newWidth); ++x)
      next[size_t(y) * size_t(newWidth) + size_t(x)] = At(x, y);
  }
  width = std::max(0, newWidth);
  height = std::max(0, newHeight);
  pixels = std::move(next);
}

namespace detail {

Gdi& G() {
  static Gdi gdi;
  return gdi;
}

HGDIOBJ NewObject(ObjectKind kind) {
  uint32_t index = TakeSlot(G().objects);
  if (index == 0) return HGDIOBJ{};
  G().objects[index].kind = kind;
  return HandleOf<HGDIOBJ>(G().objects, index);
}

GdiObject* Obj(HGDIOBJ handle) {
  return FindSlot(G().objects, handle);
}

void MakeStock() {
  Gdi& g = G();
  if (g.stock[WHITE_BRUSH] != HGDIOBJ{}) return;
  auto brush = [](COLORREF c, int style) {
    HGDIOBJ h = NewObject(ObjectKind::kBrush);
    Obj(h)->color = c;
    Obj(h)->style = style;
    Obj(h)->stock = true;
    return h;
  };
  auto pen = [](COLORREF c, int style) {
    HGDIOBJ h = NewObject(ObjectKind::kPen);
    Obj(h)->color = c;
    Obj(h)->style = style;
    Obj(h)->stock = true;
    return h;
  };
  g.stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), PS_SOLID);
  g.stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), PS_SOLID);
  g.stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), PS_SOLID);
  g.stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), PS_SOLID);
  g.stock[NULL_BRUSH] = brush(0, PS_NULL);
  g.stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
  g.stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
  g.stock[NULL_PEN] = pen(0, PS_NULL);
  HGDIOBJ font = NewObject(ObjectKind::kFont);
  Obj(font)->stock = true;
  Obj(font)->font = LOGFONT{0, 0, FW_NORMAL, "System"};
  g.stock[SYSTEM_FONT] = font;
  HGDIOBJ palette = NewObject(ObjectKind::kPalette);
  Obj(palette)->stock = true;
  Obj(palette)->palette = std::make_unique<PaletteData>();
  g.stock[DEFAULT_PALETTE] = palette;
  g.defaultBitmap = NewObject(ObjectKind::kBitmap);
  GdiObject* bitmap = Obj(g.defaultBitmap);
  bitmap->stock = true;
  bitmap->layout = PixelLayout::kMono1;
  bitmap->bitmap = std::make_unique<Surface>();
  bitmap->bitmap->Resize(1, 1, 0);
}

DcRecord* Dc(HDC dc) {
  return FindSlot(G().dcs, dc);
}

HDC NewDc(DcKind kind, HWND window) {
  MakeStock();
  uint32_t index = TakeSlot(G().dcs);
  if (index == 0) return HDC{};
  DcRecord& rec = G().dcs[index];
  rec.kind = kind;
  rec.window = window;
  rec.pen = G().stock[BLACK_PEN];
  rec.brush = G().stock[WHITE_BRUSH];
  rec.font = G().stock[SYSTEM_FONT];
  rec.palette = G().stock[DEFAULT_PALETTE];
  if (kind == DcKind::kMemory) rec.bitmap = G().defaultBitmap;
  for (HGDIOBJ h : {rec.pen, rec.brush, rec.font, rec.bitmap})
    if (GdiObject* o = Obj(h)) ++o->selected;
  return HandleOf<HDC>(G().dcs, index);
}

namespace {

bool DisplayShowsSystemColours(PixelLayout layout) {
  return GetDisplayMode().palette && layout == GetDisplayMode().layout;
}

}  // namespace

Target TargetOf(DcRecord& dc) {
  Target t;
  switch (dc.kind) {
    case DcKind::kWindow: {
      t.topLevel = TopLevelOf(dc.window);
      WindowRecord* top = FindWindowRecord(t.topLevel);
      if (!top || !top->surface) return Target{};
      t.surface = top->surface.get();
      RECT client = ClientRectInSurface(dc.window, &t.clip);
      t.origin = POINT{client.left, client.top};
      t.clip.right = std::min(t.clip.right, t.surface->width);
      t.clip.bottom = std::min(t.clip.bottom, t.surface->height);
      t.layout = GetDisplayMode().layout;
      break;
    }
    case DcKind::kScreen: {
      Surface& screen = G().screen;
      const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
      if (screen.width != width || screen.height != height) screen.Resize(width, height, 0);
      t.surface = &screen;
      t.clip = RECT{0, 0, screen.width, screen.height};
      t.layout = GetDisplayMode().layout;
      break;
    }
    case DcKind::kPrinter:
      t.surface = &dc.printer->page;
      t.clip = RECT{0, 0, t.surface->width, t.surface->height};
      t.layout = dc.printer->mode.layout;
      break;
    case DcKind::kMemory: {
      GdiObject* bitmap = Obj(dc.bitmap);
      if (bitmap && bitmap->bitmap) {
        t.surface = bitmap->bitmap.get();
        t.layout = bitmap->layout;
      } else {
        t.surface = &G().emptySurface;
      }
      t.clip = RECT{0, 0, t.surface->width, t.surface->height};
      break;
    }
  }
  t.systemColours = dc.kind != DcKind::kPrinter && DisplayShowsSystemColours(t.layout);
  for (const auto& [has, clip] : {std::pair{dc.hasClip, dc.clipRegion}, std::pair{dc.hasPaintClip, dc.paintClip}}) {
    if (!has) continue;
    t.clip.left = std::max<int>(t.clip.left, clip.left + t.origin.x);
    t.clip.top = std::max<int>(t.clip.top, clip.top + t.origin.y);
    t.clip.right = std::min<int>(t.clip.right, clip.right + t.origin.x);
    t.clip.bottom = std::min<int>(t.clip.bottom, clip.bottom + t.origin.y);
  }
  t.clip.right = std::max(t.clip.right, t.clip.left);
  t.clip.bottom = std::max(t.clip.bottom, t.clip.top);
  return t;
}

void Touch(const Target& t, const RECT& r) {
  if (t.topLevel != HWND{}) MarkSurfaceDirty(t.topLevel, r);
}

}  // namespace detail

namespace {

using detail::DcKind;
using detail::DcRecord;
using detail::Dc;
using detail::FindSlot;
using detail::G;
using detail::GdiObject;
using detail::HandleOf;
using detail::MakeStock;
using detail::NewDc;
using detail::NewObject;
using detail::Obj;
using detail::ObjectKind;
using detail::Target;
using detail::TargetOf;
using detail::Touch;

void FreeDc(HDC handle) {
  DcRecord* rec = Dc(handle);
  if (!rec) return;
  for (HGDIOBJ h : {rec->pen, rec->brush, rec->font, rec->bitmap}) {
    if (GdiObject* o = Obj(h)) --o->selected;
  }
  rec->printer.reset();
  rec->alive = false;
}

using detail::Painter;

// --- The built-in font ---

// 5 x 7 glyphs of the characters 32 to 126, one byte per column, bit 0 the top row.
constexpr uint8_t kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08}};
constexpr uint8_t kBoxGlyph[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};

// How a font lays out the glyphs: each glyph pixel is sx x sy, in a cell of
// cellWidth x cellHeight with the glyph at (offsetX, offsetY).
struct FontLayout {
  int sx = 1;
  int sy = 2;
  int cellWidth = 7;
  int cellHeight = 16;
  int offsetX = 1;
  int offsetY = 1;
  bool bold = false;
  bool cellFont = false;  // code page 437 glyphs filling cellWidth x cellHeight
};

// The DC's font laid out in device pixels: its height and width are logical units, so a
// window that shows a page reduced draws its text reduced too.
FontLayout LayoutOf(const DcRecord& dc) {
  FontLayout layout;
  GdiObject* o = Obj(dc.font);
  if (!o || o->stock) return layout;
  // Sizes come from pictures: a cell is held to the largest the glyphs are drawn at.
  const int height =
      std::min(detail::DeviceLength(dc, std::abs(int64_t{o->font.lfHeight}), true), detail::kMaxCellExtent);
  const int width =
      o->font.lfWidth > 0 ? std::min(detail::DeviceLength(dc, o->font.lfWidth, false), detail::kMaxCellExtent) : 0;
  if (o->font.lfFaceName == detail::kCellFontFace) {
    // The built-in glyphs stand in, centred in the cell, where no face has a character.
    layout.cellFont = true;
    layout.cellHeight = height == 0 ? 16 : height;
    layout.cellWidth = width > 0 ? width : std::max(1, layout.cellHeight / 2);
    layout.sx = std::max(1, layout.cellWidth / 6);
    layout.sy = std::max(1, layout.cellHeight / 8);
    layout.offsetX = std::max(0, (layout.cellWidth - 5 * layout.sx) / 2);
    layout.offsetY = std::max(0, (layout.cellHeight - 7 * layout.sy) / 2);
    return layout;
  }
  if (height == 0) return layout;
  layout.sy = std::max(1, height / 8);
  // A width asked for is the character cell's (the glyph is 5 of its 6 columns).
  layout.sx = width > 0 ? std::max(1, width / 6) : layout.sy;
  layout.cellWidth = width > 0 ? width : 6 * layout.sx;
  layout.cellHeight = height;
  layout.offsetX = 0;
  layout.offsetY = std::max(0, (height - 7 * layout.sy) / 2);
  layout.bold = o->font.lfWeight >= 600;
  return layout;
}

// Calls put(x, y) for each ink pixel of c's glyph, from the top left of its cell.
template <typename PutPixel>
void ForEachGlyphPixel(const FontLayout& f, unsigned char c, PutPixel put) {
  if (f.cellFont) {
    static thread_local std::vector<uint8_t> mask;
    if (detail::CellGlyph(c, f.cellWidth, f.cellHeight, &mask)) {
      for (int y = 0; y < f.cellHeight; ++y) {
        for (int x = 0; x < f.cellWidth; ++x) {
          if (mask[static_cast<size_t>(y) * f.cellWidth + x]) put(x, y);
        }
      }
      return;
    }
  }
  const uint8_t* glyph = BuiltinGlyph(c);
  const int boldExtra = f.bold ? 1 : 0;
  for (int col = 0; col < 5; ++col) {
    for (int row = 0; row < 7; ++row) {
      if (!(glyph[col] & (1 << row))) continue;
      for (int dy = 0; dy < f.sy; ++dy) {
        for (int dx = 0; dx < f.sx + boldExtra; ++dx) {
          put(f.offsetX + col * f.sx + dx, f.offsetY + row * f.sy + dy);
        }
      }
    }
  }
}

// The characters drawn for text: "&&" gives '&', a single '&' underlines the next
// character unless noPrefix.
struct ShownText {
  std::string chars;
  int underline = -1;
};

ShownText Shown(std::string_view text, bool noPrefix) {
  ShownText shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!noPrefix && text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&') shown.underline = static_cast<int>(shown.chars.size());
    }
    shown.chars += text[i];
  }
  return shown;
}

void DrawShown(DcRecord& dc, int x, int y, const ShownText& shown, const RECT* clip) {
  Painter p(dc);
  if (!p.ok()) return;
  FontLayout f = LayoutOf(dc);
  uint32_t ink = p.Colour(dc.textColor);
  int width = static_cast<int>(shown.chars.size()) * f.cellWidth;
  if (dc.bkMode == OPAQUE) {
    RECT r{x, y, x + width, y + f.cellHeight};
    if (clip) {
      r.left = std::max(r.left, clip->left);
      r.top = std::max(r.top, clip->top);
      r.right = std::min(r.right, clip->right);
      r.bottom = std::min(r.bottom, clip->bottom);
    }
    p.Fill(r, p.Colour(dc.bkColor), false);
  }
  for (size_t i = 0; i < shown.chars.size(); ++i) {
    int cx = x + static_cast<int>(i) * f.cellWidth;
    // A clip rectangle of DrawText: glyph pixels outside it are dropped.
    ForEachGlyphPixel(f, static_cast<unsigned char>(shown.chars[i]), [&](int gx, int gy) {
      const int px = cx + gx, py = y + gy;
      if (!clip || (px >= clip->left && px < clip->right && py >= clip->top && py < clip->bottom))
        p.Put(px, py, ink, false);
    });
    if (static_cast<int>(i) == shown.underline) {
      int uy = y + f.offsetY + 7 * f.sy;
      for (int dx = 0; dx < 5 * f.sx; ++dx) {
        int px = cx + f.offsetX + dx;
        if (!clip || (px >= clip->left && px < clip->right && uy >= clip->top && uy < clip->bottom))
          p.Put(px, uy, ink, false);
      }
    }
  }
}

}  // namespace

const uint8_t* BuiltinGlyph(unsigned char c) {
  if (c < 32 || c > 126) return kBoxGlyph;
  return kGlyphs[c - 32];
}

namespace detail {

std::string ShownCharacters(std::string_view text, bool noPrefix) {
  return Shown(text, noPrefix).chars;
}

void ReleaseWindowDcs(HWND hwnd) {
  Gdi& g = G();
  for (uint32_t i = 1; i < g.dcs.size(); ++i) {
    if (g.dcs[i].alive && g.dcs[i].window == hwnd) FreeDc(HandleOf<HDC>(g.dcs, i));
  }
}

void CloseGdi() {
  Gdi& g = G();
  g.objects = std::vector<GdiObject>(1);
  g.dcs = std::vector<DcRecord>(1);
  for (HGDIOBJ& h : g.stock) h = HGDIOBJ{};
  g.screen = Surface{};
  g.defaultBitmap = HBITMAP{};
  ResetRasterLayer();
  ResetSystemPalette();
}

}  // namespace detail

HDC GetDC(HWND hwnd) {
  if (hwnd == kNoWindow) return NewDc(DcKind::kScreen, HWND{});
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return HDC{};
  bool ownDc = w->cls && (w->cls->wc.style & CS_OWNDC);
  if (ownDc && Dc(w->ownDc)) return w->ownDc;
  HDC dc = NewDc(DcKind::kWindow, hwnd);
  if (ownDc) {
    w->ownDc = dc;
    if (DcRecord* rec = Dc(dc)) rec->own = true;
  }
  return dc;
}

namespace {

void ApplyDevMode(const DEVMODE& devMode, PrinterMode* mode) {
  const double dpi = mode->dotsPerInch;
  if (devMode.dmPaperSize == DMPAPER_LETTER || devMode.dmPaperSize == DMPAPER_A4) {
    const bool a4 = devMode.dmPaperSize == DMPAPER_A4;
    mode->pageWidth =
        static_cast<int>(std::lround((a4 ? 210 / 25.4 : 8.5) * dpi)) - 2 * mode->offsetX;
    mode->pageHeight =
        static_cast<int>(std::lround((a4 ? 297 / 25.4 : 11.0) * dpi)) - 2 * mode->offsetY;
  }
  if (devMode.dmOrientation == DMORIENT_LANDSCAPE) {
    std::swap(mode->pageWidth, mode->pageHeight);
    std::swap(mode->offsetX, mode->offsetY);
  }
}

}  // namespace

HDC CreateDC(std::string_view driver, std::string_view device, std::string_view output,
             const void* init) {
  if (driver.size() == 7) {
    std::string upper(driver);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "DISPLAY") return NewDc(DcKind::kScreen, HWND{});
  }
  HDC dc = NewDc(DcKind::kPrinter, HWND{});
  DcRecord* rec = Dc(dc);
  if (!rec) return HDC{};
  rec->printer = std::make_unique<detail::PrinterJob>();
  rec->printer->mode = GetPrinterMode();
  rec->printer->sink = detail::OpenPrinterSink(driver, device, output, &rec->printer->mode);
  if (init) ApplyDevMode(*static_cast<const DEVMODE*>(init), &rec->printer->mode);
  rec->printer->page.Resize(rec->printer->mode.pageWidth, rec->printer->mode.pageHeight, 0xFFFFFF);
  return dc;
}

int GetDeviceCaps(HDC dc, int index) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  const bool printer = rec->kind == DcKind::kPrinter;
  const int dotsPerInch = printer ? rec->printer->mode.dotsPerInch : 96;
  const int width = printer ? rec->printer->mode.pageWidth : GetSystemMetrics(SM_CXSCREEN);
  const int height = printer ? rec->printer->mode.pageHeight : GetSystemMetrics(SM_CYSCREEN);
  const PixelLayout layout = printer ? rec->printer->mode.layout : GetDisplayMode().layout;
  const bool palette = !printer && GetDisplayMode().palette;
  const int bits = LayoutBitsPixel(layout) * LayoutPlanes(layout);
  switch (index) {
    case DRIVERVERSION:
      return 0x0300;
    case TECHNOLOGY:
      return printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZRES:
      return width;
    case VERTRES:
      return height;
    case HORZSIZE:  // millimetres
      return (width * 254 + dotsPerInch * 5) / (dotsPerInch * 10);
    case VERTSIZE:
      return (height * 254 + dotsPerInch * 5) / (dotsPerInch * 10);
    case BITSPIXEL:
      return LayoutBitsPixel(layout);
    case PLANES:
      return LayoutPlanes(layout);
    case NUMCOLORS:
      if (bits > 8) return -1;  // more than a palette can hold
      if (palette) return static_cast<int>(detail::DefaultPaletteEntries().size());
      return 1 << bits;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT |
             (printer && !rec->printer->mode.stretchesDibs ? 0 : RC_STRETCHDIB) |
             (palette ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY:
      return dotsPerInch;
    case SIZEPALETTE:
      return palette ? 1 << bits : 0;
    case NUMRESERVED:
      return palette ? static_cast<int>(detail::DefaultPaletteEntries().size()) : 0;
    case COLORRES:
      return palette ? 18 : 0;
    default:
      return 0;
  }
}

int ReleaseDC(HWND, HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  if (!rec->own) FreeDc(dc);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !paint) return HDC{};
  RECT client{};
  GetClientRect(hwnd, &client);
  paint->rcPaint = w->hasUpdate ? w->update : RECT{};
  bool erase = w->erase;
  ValidateRect(hwnd, nullptr);
  paint->hdc = GetDC(hwnd);
  // The painting, the erase with it, reaches the update area only: what is valid stays.
  if (DcRecord* rec = Dc(paint->hdc)) {
    rec->hasPaintClip = true;
    rec->paintClip = paint->rcPaint;
  }
  paint->fErase = true;
  if (erase)
    paint->fErase = SendMessage(hwnd, WM_ERASEBKGND,
                                static_cast<WPARAM>(static_cast<uint32_t>(paint->hdc)), 0) == 0;
  // Children share the surface: what the parent paints under them is drawn again.
  w = detail::FindWindowRecord(hwnd);
  if (w) {
    for (HWND child : w->children) {
      detail::WindowRecord* c = detail::FindWindowRecord(child);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      const RECT frame = detail::NonClientInsets(*c);
      const int dx = c->rect.left + frame.left, dy = c->rect.top + frame.top;
      RECT r{paint->rcPaint.left - dx, paint->rcPaint.top - dy, paint->rcPaint.right - dx,
             paint->rcPaint.bottom - dy};
      InvalidateRect(child, &r, true);
    }
  }
  return paint->hdc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return false;
  if (DcRecord* rec = Dc(paint->hdc)) rec->hasPaintClip = false;  // an own DC is kept
  ReleaseDC(hwnd, paint->hdc);
  // The bars are outside the client area the painting covered; the children's frames
  // and bars were painted over.
  detail::DrawScrollBars(hwnd);
  detail::DrawChildNonClient(hwnd);
  detail::DrawChildScrollBars(hwnd);
  return true;
}

HDC CreateCompatibleDC(HDC) {
  return NewDc(DcKind::kMemory, HWND{});
}

bool DeleteDC(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  if (rec->own) return false;
  FreeDc(dc);
  return true;
}

HGDIOBJ GetStockObject(int index) {
  MakeStock();
  if (index < 0 || index > DEFAULT_PALETTE) return HGDIOBJ{};
  return G().stock[index];
}

HPEN CreatePen(int style, int width, COLORREF color) {
  HGDIOBJ h = NewObject(ObjectKind::kPen);
  if (GdiObject* o = Obj(h)) {
    o->style = style;
    o->width = std::max(1, width);
    o->color = color;
  }
  return h;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  HGDIOBJ h = NewObject(ObjectKind::kBrush);
  if (GdiObject* o = Obj(h)) o->color = color;
  return h;
}

HFONT CreateFontIndirect(const LOGFONT& font) {
  HGDIOBJ h = NewObject(ObjectKind::kFont);
  if (GdiObject* o = Obj(h)) o->font = font;
  return h;
}

bool DeleteObject(HGDIOBJ object) {
  GdiObject* o = Obj(object);
  if (!o || o->stock || o->selected > 0) return false;
  o->alive = false;
  o->bitmap.reset();
  o->palette.reset();
  return true;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DcRecord* rec = Dc(dc);
  GdiObject* o = Obj(object);
  if (!rec || !o) return HGDIOBJ{};
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case ObjectKind::kPen:
      slot = &rec->pen;
      break;
    case ObjectKind::kBrush:
      slot = &rec->brush;
      break;
    case ObjectKind::kFont:
      slot = &rec->font;
      break;
    case ObjectKind::kBitmap:
      if (rec->kind != DcKind::kMemory) return HGDIOBJ{};
      slot = &rec->bitmap;
      break;
    case ObjectKind::kPalette:  // SelectPalette's job
      return HGDIOBJ{};
    case ObjectKind::kRegion:
      return SelectClipRgn(dc, object) == RGN_ERROR ? HGDIOBJ{} : object;
  }
  HGDIOBJ old = *slot;
  if (GdiObject* previous = Obj(old)) --previous->selected;
  *slot = object;
  ++o->selected;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return std::exchange(rec->textColor, color);
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return std::exchange(rec->bkColor, color);
}
int SetBkMode(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return std::exchange(rec->bkMode, mode);
}
int SetROP2(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return std::exchange(rec->rop2, mode);
}

bool MoveTo(HDC dc, int x, int y) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  rec->position = POINT{x, y};
  return true;
}

bool LineTo(HDC dc, int x, int y) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  const POINT from = rec->position;
  rec->position = POINT{x, y};
  detail::StrokeDevicePath(*rec, {detail::LogicalToDevice(*rec, from.x, from.y),
                                  detail::LogicalToDevice(*rec, x, y)},
                           false);
  return true;
}

bool Rectangle(HDC dc, int left, int top, int right, int bottom) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  const POINT a = detail::LogicalToDevice(*rec, left, top);
  const POINT b = detail::LogicalToDevice(*rec, right, bottom);
  left = std::min(a.x, b.x);
  right = std::max(a.x, b.x);
  top = std::min(a.y, b.y);
  bottom = std::max(a.y, b.y);
  Painter p(*rec);
  if (!p.ok()) return false;
  GdiObject* pen = Obj(rec->pen);
  GdiObject* brush = Obj(rec->brush);
  int border = (pen && pen->style != PS_NULL) ? std::max(1, pen->width) : 0;
  if (brush && brush->style != PS_NULL) {
    p.FillBrush(RECT{left + border, top + border, right - border, bottom - border}, brush->color,
                true);
  }
  if (border > 0) {
    uint32_t pixel = p.Colour(pen->color);
    p.Fill(RECT{left, top, right, std::min(bottom, top + border)}, pixel, true);
    p.Fill(RECT{left, std::max(top + border, bottom - border), right, bottom}, pixel, true);
    p.Fill(RECT{left, top + border, std::min(right, left + border), bottom - border}, pixel, true);
    p.Fill(RECT{std::max(left + border, right - border), top + border, right, bottom - border},
           pixel, true);
  }
  return true;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DcRecord* rec = Dc(dc);
  GdiObject* b = Obj(brush);
  if (!rec || !rect || !b || b->kind != ObjectKind::kBrush) return 0;
  if (b->style == PS_NULL) return 1;
  Painter p(*rec);
  if (!p.ok()) return 0;
  p.FillBrush(*rect, b->color, false);
  return 1;
}

bool InvertRect(HDC dc, const RECT* rect) {
  DcRecord* rec = Dc(dc);
  if (!rec || !rect) return false;
  Painter p(*rec);
  if (!p.ok()) return false;
  for (int y = rect->top; y < rect->bottom; ++y) {
    for (int x = rect->left; x < rect->right; ++x) {
      uint32_t pixel = 0;
      if (p.Get(x, y, &pixel)) p.Put(x, y, detail::ShowPlain(p.target(), ~pixel & 0xFFFFFF), false);
    }
  }
  return true;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  Painter p(*rec);
  if (!p.ok()) return 0;
  uint32_t shown = p.Colour(color);
  const POINT d = detail::LogicalToDevice(*rec, x, y);
  p.Put(d.x, d.y, shown, false);
  return ColorOfPixel(shown);
}

COLORREF GetPixel(HDC dc, int x, int y) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0xFFFFFFFF;
  Painter p(*rec);
  uint32_t pixel = 0;
  if (!p.ok() || !p.Get(x, y, &pixel)) return 0xFFFFFFFF;
  return ColorOfPixel(pixel);
}

bool TextOut(HDC dc, int x, int y, std::string_view text) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  const POINT d = detail::LogicalToDevice(*rec, x, y);
  const FontLayout f = LayoutOf(*rec);
  const int width = static_cast<int>(text.size()) * f.cellWidth;
  // The text box's top left from the reference point, in the text's own direction.
  int ox = 0, oy = 0;
  if ((rec->textAlign & TA_CENTER) == TA_CENTER) {
    ox = -width / 2;
  } else if (rec->textAlign & TA_RIGHT) {
    ox = -width;
  }
  if ((rec->textAlign & TA_BASELINE) == TA_BASELINE) {
    oy = -(f.offsetY + 7 * f.sy);
  } else if (rec->textAlign & TA_BOTTOM) {
    oy = -f.cellHeight;
  }
  GdiObject* font = Obj(rec->font);
  const int escapement = font && !font->stock ? font->font.lfEscapement % 3600 : 0;
  if (escapement == 0) {
    DrawShown(*rec, d.x + ox, d.y + oy, ShownText{std::string(text), -1}, nullptr);
    return true;
  }
  // Turned text: each glyph pixel is turned about the reference point (counter-clockwise
  // on the screen); the background is left as it is.
  Painter p(*rec);
  if (!p.ok()) return false;
  const double angle = escapement * 3.14159265358979323846 / 1800.0;
  const double c = std::cos(angle), sn = std::sin(angle);
  const uint32_t ink = p.Colour(rec->textColor);
  for (size_t i = 0; i < text.size(); ++i) {
    const int cx = ox + static_cast<int>(i) * f.cellWidth;
    ForEachGlyphPixel(f, static_cast<unsigned char>(text[i]), [&](int px, int py) {
      const double gx = cx + px, gy = oy + py;
      p.Put(d.x + static_cast<int>(std::lround(gx * c + gy * sn)),
            d.y + static_cast<int>(std::lround(-gx * sn + gy * c)), ink, false);
    });
  }
  return true;
}

int DrawText(HDC dc, std::string_view text, const RECT* rect, uint32_t format) {
  DcRecord* rec = Dc(dc);
  if (!rec || !rect) return 0;
  FontLayout f = LayoutOf(*rec);
  ShownText shown = Shown(text, (format & DT_NOPREFIX) != 0);
  int width = static_cast<int>(shown.chars.size()) * f.cellWidth;
  int x = rect->left;
  if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - width) / 2;
  if (format & DT_RIGHT) x = rect->right - width;
  int y = rect->top;
  if ((format & DT_VCENTER) && (format & DT_SINGLELINE))
    y = rect->top + (rect->bottom - rect->top - f.cellHeight) / 2;
  DrawShown(*rec, x, y, shown, rect);
  return f.cellHeight;
}

bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  DcRecord* rec = Dc(dc);
  if (!rec || !metrics) return false;
  FontLayout f = LayoutOf(*rec);
  // In logical units, as the font was asked for.
  const auto logical = [&](int length, bool vertical) { return detail::LogicalLength(*rec, length, vertical); };
  metrics->tmHeight = logical(f.cellHeight, true);
  metrics->tmAscent = logical(f.offsetY + 7 * f.sy, true);
  metrics->tmDescent = metrics->tmHeight - metrics->tmAscent;
  metrics->tmAveCharWidth = logical(f.cellWidth, false);
  metrics->tmMaxCharWidth = metrics->tmAveCharWidth;
  GdiObject* font = Obj(rec->font);
  metrics->tmWeight = font ? std::max(font->font.lfWeight, FW_NORMAL) : FW_NORMAL;
  return true;
}

int GetTextExtent(HDC dc, std::string_view text) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return detail::LogicalLength(*rec, int64_t(text.size()) * LayoutOf(*rec).cellWidth, false);
}

namespace detail {

bool ImagePixel(char code, uint32_t* rgb) {
  switch (code) {
    case '#':
      *rgb = 0x000000;
      return true;
    case 'o':
      *rgb = 0xFFFFFF;
      return true;
    case 'r':
      *rgb = 0xFF0000;
      return true;
    case 'y':
      *rgb = 0xFFFF00;
      return true;
    case 'g':
      *rgb = 0x808080;
      return true;
    default:
      return false;
  }
}

}  // namespace detail

bool DrawIcon(HDC dc, int x, int y, HICON icon) {
  DcRecord* rec = Dc(dc);
  const ImageResource* image = IconImage(icon);
  if (!rec || !image) return false;
  Painter p(*rec);
  if (!p.ok()) return false;
  for (int row = 0; row < image->height; ++row) {
    const char* line = image->rows[row];
    for (int col = 0; col < image->width && line[col]; ++col) {
      uint32_t pixel = 0;
      if (!detail::ImagePixel(line[col], &pixel)) continue;
      p.Put(x + col, y + row, detail::ShowPlain(p.target(), pixel), false);
    }
  }
  return true;
}

const Surface* WindowSurface(HWND hwnd) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || w->parent != HWND{}) return nullptr;
  return w->surface.get();
}

}  // namespace krpls::platform
