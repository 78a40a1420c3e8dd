// The drawing half of the window layer: device contexts on software surfaces, pens,
// brushes, a built-in bitmap font, bitmaps, DIBs and palettes. Surfaces hold the colour
// each pixel shows (32-bit words 0x00RRGGBB); every window's DC draws into its top-level
// window's surface, offset and clipped to the window's client area. The one font is
// built in, so text has the same pixels under every backend and on every machine: the
// system font has cells of 7 x 16 pixels, "Helv" of any height scales the same glyphs.
//
// The display is virtual: its pixel layout (1 bit, four planes, packed 4 bits, 8 bits,
// the 15 and 16-bit packings, 24 bits in either byte order, 32 bits) and whether it has
// a hardware palette are chosen per run (KRPLS_DISPLAY_MODE, SetDisplayMode). Whatever
// is drawn on it shows only the colours that layout can hold; device bitmaps keep their
// bits in the layout's own bytes (GetBitmapBits), and a palette display has a system
// palette with static colours that logical palettes are realised into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win.h"

namespace krpls::platform {

// A picture in memory: width x height pixels of 4 bytes (B, G, R, 0), rows top down.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB

  void Resize(int newWidth, int newHeight, uint32_t fill);
  [[nodiscard]] uint32_t At(int x, int y) const {
    return pixels[size_t(y) * size_t(width) + size_t(x)];
  }
};

// 0x00RRGGBB of a COLORREF, and back.
constexpr uint32_t PixelOf(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF ColorOfPixel(uint32_t p) {
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

inline constexpr int PS_SOLID = 0, PS_NULL = 5;
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;
inline constexpr int R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_COPYPEN = 13, R2_WHITE = 16;
// Raster operations of the blits: the middle byte is the result's truth table over
// pattern (bit 2 of the index), source (bit 1) and destination (bit 0).
inline constexpr uint32_t SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                          SRCINVERT = 0x00660046, SRCERASE = 0x00440328,
                          NOTSRCCOPY = 0x00330008, NOTSRCERASE = 0x001100A6,
                          MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                          PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                          DSTINVERT = 0x00550009, BLACKNESS = 0x00000042,
                          WHITENESS = 0x00FF0062;
inline constexpr uint32_t DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002,
                          DT_VCENTER = 0x0004, DT_SINGLELINE = 0x0020, DT_NOPREFIX = 0x0800;
inline constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, BLACK_BRUSH = 4,
                     NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, SYSTEM_FONT = 13,
                     DEFAULT_PALETTE = 15;
inline constexpr int FW_NORMAL = 400, FW_BOLD = 700;

struct TEXTMETRIC {
  int tmHeight;
  int tmAscent;
  int tmDescent;
  int tmAveCharWidth;
  int tmMaxCharWidth;
  int tmWeight;
};

struct LOGFONT {
  int lfHeight;  // cell height in pixels (negative: character height, the same here)
  int lfWidth;
  int lfWeight;
  std::string lfFaceName;
  int lfEscapement = 0;  // tenths of a degree
  int lfOrientation = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;  // 0 ANSI, 2 symbol, 255 OEM
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;  // 0 default, 1 draft
  uint8_t lfPitchAndFamily = 0;
};

struct PAINTSTRUCT {
  HDC hdc;
  bool fErase;
  RECT rcPaint;
};

// --- The virtual display ---

// Pixel layouts of the display, of device bitmaps and of the printer. Index layouts show
// colour tables: black and white (1 bit); the 16 standard colours (4 bits, index k the
// colour bit k of whose planes is set); the system palette (8 bits). 16-bit words are
// little-endian, from bit 15 down: R5G5B5 (bit 15 zero) and B5G5R5; R5G6B5, B5G6R5,
// R6G5B5, R6G6B4. Rgb24 stores red first, Bgr24 blue first, Bgrx32 blue, green, red, 0.
enum class PixelLayout : uint8_t {
  kMono1,
  kPlanar4,
  kPacked4,
  kIndex8,
  kR5G5B5,
  kB5G5R5,
  kR5G6B5,
  kB5G6R5,
  kR6G5B5,
  kR6G6B4,
  kRgb24,
  kBgr24,
  kBgrx32,
};
// GetDeviceCaps' BITSPIXEL and PLANES of a layout (the 15-bit packings report 16).
int LayoutBitsPixel(PixelLayout layout);
int LayoutPlanes(PixelLayout layout);

struct DisplayMode {
  PixelLayout layout = PixelLayout::kBgr24;
  bool palette = false;  // RC_PALETTE: a system palette logical palettes are realised into
};
// Text forms: "1", "4P" (planes), "4", "8", "15" (R5G5B5), "B5G5R5", "16" (R5G6B5),
// "B5G6R5", "R6G5B5", "R6G6B4", "24" (Bgr24), "RGB24", "32"; ",PALETTE" or ",NOPALETTE"
// after it (8 bits have a palette unless told, the others none). Case does not matter.
// False for anything else and for a palette on more than 8 bits.
bool ParseDisplayMode(std::string_view text, DisplayMode* mode);
// Switches the display: the system palette is reset to its static colours and what the
// windows show is drawn again. False (nothing changes) for a palette on more than 8 bits.
// OpenWindowLayer sets the mode of KRPLS_DISPLAY_MODE.
bool SetDisplayMode(const DisplayMode& mode);
const DisplayMode& GetDisplayMode();

// --- The virtual printer ---
struct PrinterMode {
  int dotsPerInch = 150;
  int pageWidth = 1275;  // pixels: 8.5 x 11 inches
  int pageHeight = 1650;
  PixelLayout layout = PixelLayout::kBgr24;
  // Pixels from the paper's corner to the printable area's (GETPRINTINGOFFSET); the
  // paper (GETPHYSPAGESIZE) is the page with this margin on every side.
  int offsetX = 0;
  int offsetY = 0;
  bool stretchesDibs = true;  // RC_STRETCHDIB
};
// For CreateDC of any driver but "DISPLAY"; DCs already made keep theirs.
void SetPrinterMode(const PrinterMode& mode);
// What CreateDC's init may change of a printer's mode; 0 keeps the printer's own.
inline constexpr int16_t DMORIENT_PORTRAIT = 1, DMORIENT_LANDSCAPE = 2;
inline constexpr int16_t DMPAPER_LETTER = 1, DMPAPER_A4 = 9;
struct DEVMODE {
  int16_t dmOrientation = 0;
  int16_t dmPaperSize = 0;
};
const PrinterMode& GetPrinterMode();
struct PrintedPage {
  std::string document;
  Surface page;
};
// Pages ended (EndPage or NEWFRAME) since the last call, oldest first.
std::vector<PrintedPage> TakePrintedPages();

// A window's DC (GetDC of no window: the whole screen, a surface of its own).
HDC GetDC(HWND hwnd);
// The DC of the whole window (the layer's windows have no non-client area: GetDC's).
HDC GetWindowDC(HWND hwnd);
// "DISPLAY" gives a screen DC; any other driver a printer DC on a page of the printer
// mode, white, with nothing printed until StartDoc. init, when given, is a DEVMODE: its
// paper sets the page's size at the printer's pitch, landscape turns the page.
HDC CreateDC(std::string_view driver, std::string_view device, std::string_view output,
             const void* init);
inline constexpr int DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6,
                     HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24,
                     RASTERCAPS = 38, LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104,
                     NUMRESERVED = 106, COLORRES = 108;
inline constexpr int DT_RASDISPLAY = 1, DT_RASPRINTER = 2;
inline constexpr int RC_BITBLT = 0x0001, RC_BANDING = 0x0002, RC_BITMAP64 = 0x0008,
                     RC_DI_BITMAP = 0x0080, RC_PALETTE = 0x0100, RC_DIBTODEV = 0x0200,
                     RC_STRETCHBLT = 0x0800, RC_STRETCHDIB = 0x2000;
int GetDeviceCaps(HDC dc, int index);
int ReleaseDC(HWND hwnd, HDC dc);
// The update region becomes empty; WM_ERASEBKGND is sent first when an erase is due.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);

HGDIOBJ GetStockObject(int index);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirect(const LOGFONT& font);
// --- Bitmaps ---
struct BITMAP {
  int bmType;
  int bmWidth;
  int bmHeight;
  int bmWidthBytes;  // bytes of one row of one plane, even
  uint8_t bmPlanes;
  uint8_t bmBitsPixel;
};
// A bitmap in the layout of the DC's device: the display's (window, screen and
// compatible DCs), the printer's, or 1 bit for a memory DC still holding its default
// 1 x 1 monochrome bitmap. Black; NULL for sizes outside 1..16384.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// planes x bitsPixel picks the layout: 1 x 1 mono, 4 x 1 planes, 1 x 4 packed, 1 x 8,
// 1 x 16 and 1 x 24 the display's packing when it has one of that size (else R5G6B5 and
// Bgr24), 1 x 32. bits (may be NULL: black) holds the rows as GetBitmapBits gives them.
HBITMAP CreateBitmap(int width, int height, int planes, int bitsPixel, const void* bits);
// Row by row, each row plane after plane, each plane bmWidthBytes. Return the bytes
// copied (at most count, whole bitmap at most), 0 for a stale handle.
long GetBitmapBits(HBITMAP bitmap, long count, void* bits);
long SetBitmapBits(HBITMAP bitmap, long count, const void* bits);
// Fills BITMAP (bitmaps) or the entry count as uint16_t (palettes); the bytes written.
int GetObject(HGDIOBJ object, int count, void* out);

// --- Device-independent bitmaps ---
// Rows of ((width x bits + 31) / 32) x 4 bytes, bottom row first when biHeight is
// positive, top row first when negative. biBitCount 1, 4, 8 (colour table), 16 (5 bits
// each, red highest), 24 and 32 (blue first); BI_RGB only.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};
// The colour table has room for 256 entries; biClrUsed (0: 2^biBitCount) of them are
// read. With DIB_PAL_COLORS it holds 16-bit indices into the DC's logical palette.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};
inline constexpr uint32_t BI_RGB = 0;
inline constexpr unsigned DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;
inline constexpr uint32_t CBM_INIT = 4;
// Bytes of one DIB row.
uint32_t DibRowBytes(int width, int bitCount);
// A device bitmap of the DC's layout from a DIB (CBM_INIT: its pixels, else black).
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, uint32_t init, const void* bits,
                       const BITMAPINFO* info, unsigned usage);
// Scans start..start + scans - 1 (counted from the DIB's bottom row) of bitmap into bits
// in info's format; with bits NULL only biSizeImage (and a colour table of at most
// 8 bits) is filled. A colour table of at most 8 bits is written into info: the system
// palette (palette display), else the layout's colours. The scans copied, 0 on error.
int GetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned scans, void* bits,
              BITMAPINFO* info, unsigned usage);
int SetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned scans, const void* bits,
              const BITMAPINFO* info, unsigned usage);
// bits holds scans rows: the DIB's rows start..start + scans - 1 (from its bottom). The
// source rectangle (xSrc, ySrc, width, height) is in DIB coordinates with ySrc from the
// bottom; it goes to (x, y) in logical units, one pixel for one pixel; rows outside the
// scans given are not drawn. Returns the scans drawn, 0 on error.
int SetDIBitsToDevice(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc,
                      unsigned start, unsigned scans, const void* bits, const BITMAPINFO* info,
                      unsigned usage);
// The whole DIB (|biHeight| rows) in bits; the source rectangle as above, stretched to
// the destination rectangle (logical units; a negative size mirrors). The source rows
// drawn (|srcHeight|), 0 on error.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, unsigned usage,
                  uint32_t rop);
// Stock objects are never deleted; an object selected in a DC is refused.
bool DeleteObject(HGDIOBJ object);
// The previous object of the same kind, or HGDIOBJ{} for a stale object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int SetROP2(HDC dc, int mode);

bool MoveTo(HDC dc, int x, int y);
// From the current position to (x, y), the end point left out.
bool LineTo(HDC dc, int x, int y);
// Outline with the pen (inside the rectangle), inside filled with the brush;
// right and bottom excluded.
bool Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
bool InvertRect(HDC dc, const RECT* rect);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);
bool TextOut(HDC dc, int x, int y, std::string_view text);
// Height of the text drawn.
int DrawText(HDC dc, std::string_view text, const RECT* rect, uint32_t format);
bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
// Width of text in the DC's font.
int GetTextExtent(HDC dc, std::string_view text);
// Blits. Destination coordinates are logical units (the DC's mapping mode), the source
// DC's too; lines, text and the rectangle calls use device units. A monochrome source
// on a colour destination gives 0 bits the destination's text colour and 1 bits its
// background colour; a colour source on a monochrome destination gives white where
// the source pixel is the source DC's background colour. The raster operation works on
// the colours, which the destination then shows as nearly as its layout can.
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
            uint32_t rop);
// Negative sizes mirror; sampling is to the nearest pixel (every stretch mode).
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                int srcWidth, int srcHeight, uint32_t rop);
// The DC's brush as pattern.
bool PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop);
inline constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

// --- Mapping modes ---
inline constexpr int MM_TEXT = 1, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
// MM_TEXT and MM_ANISOTROPIC (MM_ISOTROPIC is taken as anisotropic): device =
// (logical - window origin) x viewport extent / window extent + viewport origin.
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
// Each returns the previous value; extents of 0 are refused (the previous one stays).
POINT SetWindowOrg(HDC dc, int x, int y);
POINT SetWindowExt(HDC dc, int x, int y);
POINT SetViewportOrg(HDC dc, int x, int y);
POINT SetViewportExt(HDC dc, int x, int y);
bool DPtoLP(HDC dc, POINT* points, int count);
bool LPtoDP(HDC dc, POINT* points, int count);

// --- Palettes ---
using HPALETTE = HGDIOBJ;
inline constexpr uint8_t PC_RESERVED = 0x01, PC_EXPLICIT = 0x02, PC_NOCOLLAPSE = 0x04;
struct PALETTEENTRY {
  uint8_t peRed;
  uint8_t peGreen;
  uint8_t peBlue;
  uint8_t peFlags;
};
// palNumEntries (1..256) of the entries are used.
struct LOGPALETTE {
  uint16_t palVersion;
  uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[256];
};
// A colour taken from the DC's logical palette: entry i, or the entry nearest rgb.
constexpr COLORREF PALETTEINDEX(uint16_t index) {
  return 0x01000000u | index;
}
constexpr COLORREF PALETTERGB(uint8_t r, uint8_t g, uint8_t b) {
  return 0x02000000u | RGB(r, g, b);
}
HPALETTE CreatePalette(const LOGPALETTE* palette);
// The previous palette. A palette realised in the foreground takes every free system
// entry first; one in the background only what the foreground left.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground);
// Maps the DC's palette into the system palette: exact matches of the static colours
// and of entries already taken are shared (unless PC_NOCOLLAPSE or PC_RESERVED), others
// take free entries, the rest go to the nearest entry. When system entries changed,
// WM_PALETTECHANGED (wParam the DC's window, NULL for memory and screen DCs) is posted
// to every top-level window. Returns the entries given new system entries; 0 on a
// display without palette.
unsigned RealizePalette(HDC dc);
// The next RealizePalette maps the palette afresh.
bool UnrealizeObject(HGDIOBJ object);
unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* out);
unsigned SetPaletteEntries(HPALETTE palette, unsigned start, unsigned count,
                           const PALETTEENTRY* entries);
bool ResizePalette(HPALETTE palette, unsigned count);
// Changes PC_RESERVED entries and the system entries they hold.
bool AnimatePalette(HPALETTE palette, unsigned start, unsigned count, const PALETTEENTRY* entries);
unsigned GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
// The colour a solid colour shows as on the DC's device.
COLORREF GetNearestColor(HDC dc, COLORREF color);
// Entries of the system palette; 0 on a device without palette.
unsigned GetSystemPaletteEntries(HDC dc, unsigned start, unsigned count, PALETTEENTRY* out);
inline constexpr unsigned SYSPAL_ERROR = 0, SYSPAL_STATIC = 1, SYSPAL_NOSTATIC = 2;
// SYSPAL_NOSTATIC leaves only black (first entry) and white (last) static; going back
// puts the static colours in place again. Returns the previous use, SYSPAL_ERROR
// without palette.
unsigned SetSystemPaletteUse(HDC dc, unsigned use);
unsigned GetSystemPaletteUse(HDC dc);

// --- Printing ---
struct DOCINFO {
  std::string docName;
};
int StartDoc(HDC dc, const DOCINFO* info);
int StartPage(HDC dc);
// The page goes to TakePrintedPages and a white one begins.
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
inline constexpr int NEWFRAME = 1, ABORTDOC = 2, QUERYESCSUPPORT = 8, STARTDOC = 10,
                     ENDDOC = 11;
inline constexpr int GETPHYSPAGESIZE = 12, GETPRINTINGOFFSET = 13;  // out: a POINT
// The printing escapes above (STARTDOC's input the document name); QUERYESCSUPPORT
// answers 1 for them. Others and non-printer DCs give 0 (-1 for a failed escape).
int Escape(HDC dc, int escape, int inCount, const void* in, void* out);
// The page a printer DC draws on, NULL for other DCs.
const Surface* PrinterSurface(HDC dc);
bool DrawIcon(HDC dc, int x, int y, HICON icon);

// The pixels of a top-level window (NULL for a child or a stale handle).
const Surface* WindowSurface(HWND hwnd);
// The screen DC's own surface (what GetDC of no window draws on).
const Surface& ScreenDcSurface();

// Moves the client area's pixels (within scroll, client coordinates; NULL: all of it)
// by dx, dy, clipped to clip (NULL: the client area), and invalidates with erase what
// the move uncovered. The pending update area moves with the pixels. Children stay.
bool ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);

// The built-in font's glyph of character c: 5 columns, bit 0 of each the top row of 7;
// characters outside 32..126 draw as a box.
const uint8_t* BuiltinGlyph(unsigned char c);


// --- Drawing in logical units: pens, brushes, polygons, arcs, clipping ---
// Lines, polygons, arcs and text are mapped through the DC's mapping mode like blits.
inline constexpr int PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4;
struct LOGPEN {
  int lopnStyle;
  POINT lopnWidth;  // x counts, in logical units; 0 is one pixel
  COLORREF lopnColor;
};
inline constexpr int BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1, BS_HATCHED = 2, BS_DIBPATTERN = 5;
inline constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3,
                     HS_CROSS = 4, HS_DIAGCROSS = 5;
struct LOGBRUSH {
  int lbStyle;
  COLORREF lbColor;
  int lbHatch;
};
// Styled pens wider than one pixel draw solid; gaps take the background colour when the
// background mode is opaque.
HPEN CreatePenIndirect(const LOGPEN& pen);
// Hatches draw in the brush colour over the background colour (opaque) or over what is
// there (transparent).
HBRUSH CreateBrushIndirect(const LOGBRUSH& brush);
// A brush repeating a 1, 4, 8 or 24-bit DIB (colour table after the header for at most
// 8 bits); NULL for a damaged header or a size outside 1..256.
HBRUSH CreateDIBPatternBrush(const BITMAPINFO* info, const void* bits);
inline constexpr int ALTERNATE = 1, WINDING = 2;
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
bool Polyline(HDC dc, const POINT* points, int count);
// Filled with the brush under the fill mode, outlined with the pen.
bool Polygon(HDC dc, const POINT* points, int count);
bool PolyPolygon(HDC dc, const POINT* points, const int* counts, int polygons);
// The ellipse inside the box (right and bottom excluded).
bool Ellipse(HDC dc, int left, int top, int right, int bottom);
// Counter-clockwise from the ray through (x1, y1) to the ray through (x2, y2).
bool Arc(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
bool Pie(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
// Rectangular regions in device units.
using HRGN = HGDIOBJ;
HRGN CreateRectRgn(int left, int top, int right, int bottom);
inline constexpr int RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2;
// A copy of the region becomes the DC's clip; NULL removes it.
int SelectClipRgn(HDC dc, HRGN region);
inline constexpr unsigned TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8,
                          TA_BASELINE = 24;
unsigned SetTextAlign(HDC dc, unsigned align);
unsigned GetTextAlign(HDC dc);
uint32_t SetMapperFlags(HDC dc, uint32_t flags);
// Windows 3.10: 3 in the low byte, 10 in the next.
uint32_t GetVersion();

// --- Fonts of a device ---
// One call per face of the font provider's list (then "IBMPCDOS", the cell font of code
// page 437); face non-NULL: only that face. The last answer of proc.
using FONTENUMPROC = int (*)(const LOGFONT* font, const TEXTMETRIC* metrics, int fontType,
                             LPARAM data);
inline constexpr int TRUETYPE_FONTTYPE = 0x0004, RASTER_FONTTYPE = 0x0001;
int EnumFonts(HDC dc, const char* face, FONTENUMPROC proc, LPARAM data);

// --- Metafile records ---
inline constexpr uint16_t META_SETBKCOLOR = 0x0201, META_SETBKMODE = 0x0102,
                          META_SETROP2 = 0x0104, META_SETRELABS = 0x0105,
                          META_SETPOLYFILLMODE = 0x0106, META_SETTEXTCOLOR = 0x0209,
                          META_SETTEXTALIGN = 0x012E, META_SELECTOBJECT = 0x012D,
                          META_DELETEOBJECT = 0x01F0, META_MOVETO = 0x0214,
                          META_LINETO = 0x0213, META_POLYLINE = 0x0325, META_POLYGON = 0x0324,
                          META_POLYPOLYGON = 0x0538, META_SETPIXEL = 0x041F,
                          META_ELLIPSE = 0x0418, META_RECTANGLE = 0x041B, META_ARC = 0x0817,
                          META_PIE = 0x081A, META_TEXTOUT = 0x0521,
                          META_CREATEPENINDIRECT = 0x02FA, META_CREATEBRUSHINDIRECT = 0x02FC,
                          META_CREATEFONTINDIRECT = 0x02FB, META_DIBCREATEPATTERNBRUSH = 0x0142;
// Plays one record {u32 size in words, u16 function, parameter words} of `bytes` bytes on
// the DC. Objects it creates take the lowest empty entry of table; SELECTOBJECT and
// DELETEOBJECT name entries. False for a record that is damaged, unknown, or whose
// object has no room or no entry.
bool PlayMetaFileRecord(HDC dc, HGDIOBJ* table, unsigned entries, const uint8_t* bytes,
                        size_t count);

}  // namespace krpls::platform
