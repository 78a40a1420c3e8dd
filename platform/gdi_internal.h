// The GDI half's records, shared by its drawing, raster and palette files. Only
// platform/ includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_internal.h"

namespace krpls::platform::detail {

enum class ObjectKind { kPen, kBrush, kFont, kBitmap, kPalette };

struct PaletteData {
  std::vector<PALETTEENTRY> entries;
  std::vector<uint16_t> systemIndex;  // each entry's system entry once realised
  bool realized = false;
};

struct GdiObject {
  uint32_t generation = 0;
  bool alive = false;
  bool stock = false;
  ObjectKind kind = ObjectKind::kPen;
  int style = PS_SOLID;  // pens; brushes: PS_NULL for the null brush
  int width = 1;
  COLORREF color = 0;
  LOGFONT font{};
  std::unique_ptr<Surface> bitmap;
  PixelLayout layout = PixelLayout::kBgrx32;  // bitmaps
  std::unique_ptr<PaletteData> palette;
  int selected = 0;
};

enum class DcKind { kWindow, kMemory, kScreen, kPrinter };

struct PrinterJob {
  PrinterMode mode;
  Surface page;
  bool inDocument = false;
  bool pageStarted = false;
  std::string document;
};

struct DcRecord {
  uint32_t generation = 0;
  bool alive = false;
  DcKind kind = DcKind::kMemory;
  HWND window{};
  bool own = false;
  HBITMAP bitmap{};
  HPEN pen{};
  HBRUSH brush{};
  HFONT font{};
  HPALETTE palette{};
  bool paletteBackground = false;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretchMode = BLACKONWHITE;
  POINT position{};
  int mapMode = MM_TEXT;
  POINT windowOrg{0, 0};
  POINT windowExt{1, 1};
  POINT viewportOrg{0, 0};
  POINT viewportExt{1, 1};
  std::unique_ptr<PrinterJob> printer;
};

struct Gdi {
  std::vector<GdiObject> objects = std::vector<GdiObject>(1);
  std::vector<DcRecord> dcs = std::vector<DcRecord>(1);
  HGDIOBJ stock[DEFAULT_PALETTE + 1] = {};
  Surface emptySurface;
  HBITMAP defaultBitmap{};  // the 1 x 1 monochrome bitmap a memory DC starts with
  Surface screen;       // GetDC of no window
};

Gdi& G();
GdiObject* Obj(HGDIOBJ handle);
DcRecord* Dc(HDC dc);
HGDIOBJ NewObject(ObjectKind kind);
void MakeStock();
HDC NewDc(DcKind kind, HWND window);

// Where a DC draws: its surface, the origin of its coordinates and the clip, both in
// surface coordinates, and the layout the surface shows. NULL surface when the window
// or bitmap went away.
struct Target {
  Surface* surface = nullptr;
  POINT origin{};
  RECT clip{};
  HWND topLevel{};
  PixelLayout layout = PixelLayout::kBgrx32;
  bool systemColours = false;  // an index layout showing the system palette
};
Target TargetOf(DcRecord& dc);
void Touch(const Target& t, const RECT& r);

// --- Colours (win_colour.cpp) ---
// The colours of an index layout: black and white, the 16 standard colours, or 256
// (the system palette when system, else a fixed table).
const std::vector<uint32_t>& LayoutColours(PixelLayout layout, bool system);
bool IsIndexLayout(PixelLayout layout);
// A colour as a direct layout keeps it (the bits it drops are filled from the top).
uint32_t QuantiseDirect(PixelLayout layout, uint32_t pixel);
// The entry of colours nearest pixel (squared distance, first on ties).
int NearestIndex(const std::vector<uint32_t>& colours, uint32_t pixel);
// A plain colour as the target shows it: the nearest static colour on the palette
// display, the nearest table colour on other index layouts.
uint32_t ShowPlain(const Target& t, uint32_t pixel);
// A COLORREF (plain, PALETTEINDEX, PALETTERGB) as the DC's target shows it.
uint32_t ShowColour(DcRecord& dc, const Target& t, COLORREF color);
// The colours the DC's logical palette shows, entry by entry (realised: the system
// entries it took; on devices without palette: its own colours as the layout shows
// them).
std::vector<uint32_t> PaletteShown(DcRecord& dc, const Target& t);
// Rows of pixels the way the target shows colours of an image (DIBs, colour blits):
// through the DC's logical palette on the palette display, else as ShowPlain. Keeps a
// small cache of the colours seen.
class ImageColourMapper {
 public:
  ImageColourMapper(DcRecord& dc, const Target& t);
  void MapRow(uint32_t* pixels, int count);

 private:
  const Target& t_;
  bool direct_ = true;
  std::vector<uint32_t> shown_;
  std::vector<uint32_t> logical_;
  std::vector<uint32_t> keys_;
  std::vector<uint32_t> values_;
};

// --- The system palette (win_palette.cpp) ---
struct SystemPalette {
  std::vector<PALETTEENTRY> entries;
  std::vector<uint8_t> taken;  // 1: a realised palette holds the entry
  unsigned use = SYSPAL_STATIC;
  uint32_t generation = 1;  // moves on whenever an entry changes
};
SystemPalette& SystemPal();
// Entries kept for static colours with the current use.
bool IsStaticEntry(size_t index);
void ResetSystemPalette();
// The default palette's colours (the display's static colours).
std::vector<PALETTEENTRY> DefaultPaletteEntries();

// --- Layout rows (win_raster.cpp) ---
// Bytes of one row of one plane of a device bitmap (even).
int PlaneRowBytes(PixelLayout layout, int width);
int LayoutRowBytes(PixelLayout layout, int width);
// The display and printer modes back to their defaults, printed pages dropped.
void ResetRasterLayer();

}  // namespace krpls::platform::detail
