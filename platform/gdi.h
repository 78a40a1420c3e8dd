// The drawing half of the window layer: device contexts on software surfaces, pens,
// brushes, a built-in bitmap font and bitmaps. Surfaces hold 32-bit pixels, bytes blue,
// green, red, unused (the 32-bit DIB layout); every window's DC draws into its top-level
// window's surface, offset and clipped to the window's client area. The one font is
// built in, so text has the same pixels under every backend and on every machine: the
// system font has cells of 7 x 16 pixels, "Helv" of any height scales the same glyphs.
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
inline constexpr uint32_t SRCCOPY = 0x00CC0020, DSTINVERT = 0x00550009;
inline constexpr uint32_t DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002,
                          DT_VCENTER = 0x0004, DT_SINGLELINE = 0x0020, DT_NOPREFIX = 0x0800;
inline constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, BLACK_BRUSH = 4,
                     NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, SYSTEM_FONT = 13;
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
};

struct PAINTSTRUCT {
  HDC hdc;
  bool fErase;
  RECT rcPaint;
};

HDC GetDC(HWND hwnd);
// The virtual display's capabilities (every DC draws on the same 24-bit surfaces).
inline constexpr int HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, BITSPIXEL = 12,
                     PLANES = 14, NUMCOLORS = 24, RASTERCAPS = 38, LOGPIXELSX = 88,
                     LOGPIXELSY = 90, SIZEPALETTE = 104;
inline constexpr int RC_BITBLT = 0x0001, RC_PALETTE = 0x0100;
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
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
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
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
            uint32_t rop);
bool DrawIcon(HDC dc, int x, int y, HICON icon);

// The pixels of a top-level window (NULL for a child or a stale handle).
const Surface* WindowSurface(HWND hwnd);

// The built-in font's glyph of character c: 5 columns, bit 0 of each the top row of 7;
// characters outside 32..126 draw as a box.
const uint8_t* BuiltinGlyph(unsigned char c);

}  // namespace krpls::platform
