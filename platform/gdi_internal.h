// The GDI half's records, shared by its drawing, raster and palette files. Only
// platform/ includes this.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_internal.h"

namespace krpls::platform::detail {

enum class ObjectKind { kPen, kBrush, kFont, kBitmap, kPalette, kRegion };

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
  int hatch = -1;                   // brushes: a hatch style, -1 none
  std::unique_ptr<Surface> pattern;  // brushes: a DIB pattern
  RECT region{};                     // regions
};

enum class DcKind { kWindow, kMemory, kScreen, kPrinter };

// Where a named printer's pages go (printer.cpp); DCs without one keep their pages for
// TakePrintedPages.
class PrinterSink {
 public:
  virtual ~PrinterSink() = default;
  virtual bool Page(const std::string& document, const Surface& page) = 0;
  // False when the document could not be handed on.
  virtual bool EndDocument(const std::string& document) = 0;
};

struct PrinterJob {
  PrinterMode mode;
  Surface page;
  bool inDocument = false;
  bool pageStarted = false;
  bool failed = false;
  std::string document;
  std::unique_ptr<PrinterSink> sink;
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
  bool hasClip = false;
  RECT clipRegion{};  // device units
  // BeginPaint's update area (client coordinates): kept under any clip region selected.
  bool hasPaintClip = false;
  RECT paintClip{};
  int polyFillMode = ALTERNATE;
  unsigned textAlign = TA_LEFT | TA_TOP;
  uint32_t mapperFlags = 0;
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

// --- Colours (win_palette.cpp; QuantiseDirect in win_bitmap.cpp) ---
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

// --- Modes and mapping (win_raster.cpp) ---
POINT LogicalToDevice(const DcRecord& dc, int64_t x, int64_t y);
POINT DeviceToLogical(const DcRecord& dc, int64_t x, int64_t y);
// A length of the DC's logical units along x (or y, vertical) in device pixels, and a
// device length in logical units: not negative, at most INT32_MAX.
int DeviceLength(const DcRecord& dc, int64_t length, bool vertical);
int LogicalLength(const DcRecord& dc, int64_t length, bool vertical);
// The display and printer modes back to their defaults, printed pages dropped.
void ResetRasterLayer();

// --- Strokes and fills in device units (win_draw.cpp) ---
// The pen's lines through the points, each segment's end point left out; the dash
// pattern runs on across segments. Closed: back to the first point as well.
void StrokeDevicePath(DcRecord& dc, const std::vector<POINT>& points, bool closed);
// The polygons' inside under the DC's fill mode, with its brush.
void FillDevicePolygons(DcRecord& dc, const std::vector<std::vector<POINT>>& polygons);

// --- Named printers (printer.cpp) ---
// The sink and caps of a file or CUPS printer (printer.h); NULL for others.
std::unique_ptr<PrinterSink> OpenPrinterSink(std::string_view driver, std::string_view device,
                                             std::string_view output, PrinterMode* mode);

// --- Device bitmaps (win_bitmap.cpp) ---
// A bitmap's side, and a printer page's, is at most this many pixels.
inline constexpr int kMaxBitmapSide = 16384;
// Bytes of one row of one plane of a device bitmap (even).
int PlaneRowBytes(PixelLayout layout, int width);
int LayoutRowBytes(PixelLayout layout, int width);
// Where each colour's bits stand in a 16-bit pixel of a word layout (R5G6B5 for the
// others), and a colour packed into such a word and back.
struct Packing {
  int redShift, redBits, greenShift, greenBits, blueShift, blueBits;
};
Packing PackingOf(PixelLayout layout);
uint16_t PackWord(const Packing& k, uint32_t pixel);
uint32_t UnpackWord(const Packing& k, uint32_t word);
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
// The record of a live bitmap with its pixels, or NULL.
GdiObject* BitmapObj(HBITMAP bitmap);

// --- The blit engine (win_blit.cpp) ---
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
bool RopUsesSource(uint8_t code);
// A blit of these coordinates and sizes is refused rather than wrapped.
bool BlitFits(int64_t x, int64_t y, int64_t width, int64_t height);
// Draws the source (or only pattern and destination when source is NULL) into the
// device rectangle (x, y, width, height) of dc; negative sizes against the source's
// signed sizes mirror. False when the DC has nothing to draw on, the operation needs a
// missing source or the sizes do not fit.
bool RunBlit(DcRecord& dc, int x, int y, int width, int height, BlitSource* source,
             int srcWidth, int srcHeight, uint32_t rop);

// Plots on a DC's target in surface offsets from the DC's origin (device units), held
// to its clip; what changed is marked dirty when the painter goes.
class Painter {
 public:
  explicit Painter(DcRecord& dc) : dc_(dc), t_(TargetOf(dc)) {}
  ~Painter() {
    if (touched_) Touch(t_, RECT{minX_, minY_, maxX_ + 1, maxY_ + 1});
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  [[nodiscard]] bool ok() const { return t_.surface != nullptr; }
  [[nodiscard]] const Target& target() const { return t_; }
  // What the target shows for a colour of this DC. A 1-bit printer prints lines and
  // text in black unless they are white, so light colours stay visible.
  [[nodiscard]] uint32_t Colour(COLORREF color) {
    if (MonoPrinter() && (color >> 24) != 1)
      return ShowPlain(t_, (color & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0);
    return ShowColour(dc_, t_, color);
  }
  // A brush's solid colour over r: on a 1-bit printer its grey level as an ordered
  // dither, as a printer driver realises a colour brush; elsewhere the shown colour.
  void FillBrush(const RECT& r, COLORREF color, bool rop) {
    if (!MonoPrinter() || (color >> 24) == 1) {
      Fill(r, ShowColour(dc_, t_, color), rop);
      return;
    }
    const int level = MonoLevel(color);
    if (level == 0 || level == 255) {
      Fill(r, level ? 0xFFFFFF : 0, rop);
      return;
    }
    const int64_t top = std::max<int64_t>(r.top, int64_t{t_.clip.top} - t_.origin.y);
    const int64_t bottom = std::min<int64_t>(r.bottom, int64_t{t_.clip.bottom} - t_.origin.y);
    const int64_t left = std::max<int64_t>(r.left, int64_t{t_.clip.left} - t_.origin.x);
    const int64_t right = std::min<int64_t>(r.right, int64_t{t_.clip.right} - t_.origin.x);
    for (int64_t y = top; y < bottom; ++y) {
      const uint8_t* thresholds = DitherRow(static_cast<int>(y + t_.origin.y));
      for (int64_t x = left; x < right; ++x) {
        const int threshold = thresholds[static_cast<size_t>((x + t_.origin.x) & 7)];
        Put(static_cast<int>(x), static_cast<int>(y), level > threshold ? 0xFFFFFF : 0, rop);
      }
    }
  }
  [[nodiscard]] bool MonoPrinter() const {
    return dc_.kind == DcKind::kPrinter && t_.layout == PixelLayout::kMono1;
  }
  // The grey level of a colour, (30 red + 59 green + 11 blue) / 100.
  [[nodiscard]] static int MonoLevel(COLORREF color) {
    return PixelLevel((color & 0xFF) << 16 | (color & 0xFF00) | ((color >> 16) & 0xFF));
  }
  // The same of a surface pixel (0xRRGGBB).
  [[nodiscard]] static uint8_t PixelLevel(uint32_t pixel) {
    return static_cast<uint8_t>(
        (30 * int((pixel >> 16) & 0xFF) + 59 * int((pixel >> 8) & 0xFF) + 11 * int(pixel & 0xFF)) / 100);
  }
  // The 8 thresholds, 2..254, of the 8 x 8 ordered dither on surface row y, by x & 7.
  [[nodiscard]] static const uint8_t* DitherRow(int y) {
    static constexpr uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    static constexpr auto kThresholds = [] {
      std::array<std::array<uint8_t, 8>, 8> t{};
      for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) t[r][c] = static_cast<uint8_t>(kBayer[r][c] * 4 + 2);
      return t;
    }();
    return kThresholds[static_cast<size_t>(y & 7)].data();
  }
  // The threshold of a surface pixel.
  [[nodiscard]] static int DitherThreshold(int x, int y) { return DitherRow(y)[x & 7]; }

  // Logical point (x, y) in colour pixel, through the DC's raster operation when rop.
  void Put(int x, int y, uint32_t pixel, bool rop) {
    int sx = x + t_.origin.x;
    int sy = y + t_.origin.y;
    if (sx < t_.clip.left || sy < t_.clip.top || sx >= t_.clip.right || sy >= t_.clip.bottom)
      return;
    uint32_t& dst = t_.surface->pixels[size_t(sy) * size_t(t_.surface->width) + size_t(sx)];
    if (rop) {
      switch (dc_.rop2) {
        case R2_NOT:
          pixel = ~dst & 0xFFFFFF;
          break;
        case R2_XORPEN:
          pixel = (dst ^ pixel) & 0xFFFFFF;
          break;
        case R2_BLACK:
          pixel = 0;
          break;
        case R2_WHITE:
          pixel = 0xFFFFFF;
          break;
        default:
          break;
      }
      if (dc_.rop2 != R2_COPYPEN) pixel = ShowPlain(t_, pixel);
    }
    dst = pixel;
    Mark(sx, sy, sx, sy);
  }
  [[nodiscard]] bool Get(int x, int y, uint32_t* pixel) const {
    int sx = x + t_.origin.x;
    int sy = y + t_.origin.y;
    if (sx < t_.clip.left || sy < t_.clip.top || sx >= t_.clip.right || sy >= t_.clip.bottom)
      return false;
    *pixel = t_.surface->At(sx, sy);
    return true;
  }
  void Fill(const RECT& r, uint32_t pixel, bool rop) {
    if (rop && dc_.rop2 != R2_COPYPEN) {
      for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) Put(x, y, pixel, rop);
      }
      return;
    }
    // A plain fill: whole clipped rows.
    const int64_t left = std::max<int64_t>(t_.clip.left, int64_t{r.left} + t_.origin.x);
    const int64_t top = std::max<int64_t>(t_.clip.top, int64_t{r.top} + t_.origin.y);
    const int64_t right = std::min<int64_t>(t_.clip.right, int64_t{r.right} + t_.origin.x);
    const int64_t bottom = std::min<int64_t>(t_.clip.bottom, int64_t{r.bottom} + t_.origin.y);
    if (left >= right || top >= bottom) return;
    for (int64_t y = top; y < bottom; ++y) {
      uint32_t* row = t_.surface->pixels.data() + size_t(y) * size_t(t_.surface->width);
      std::fill(row + left, row + right, pixel);
    }
    Mark(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - 1),
         static_cast<int>(bottom - 1));
  }

 private:
  // Surface pixels (x0, y0) to (x1, y1), both included, have changed.
  void Mark(int x0, int y0, int x1, int y1) {
    if (!touched_) {
      minX_ = x0;
      minY_ = y0;
      maxX_ = x1;
      maxY_ = y1;
      touched_ = true;
      return;
    }
    minX_ = std::min(minX_, x0);
    maxX_ = std::max(maxX_, x1);
    minY_ = std::min(minY_, y0);
    maxY_ = std::max(maxY_, y1);
  }

  DcRecord& dc_;
  Target t_;
  bool touched_ = false;
  int minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
};

}  // namespace krpls::platform::detail
