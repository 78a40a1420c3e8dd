// The screen capture source "CAP": its open decides what is captured (the whole screen,
// a window the user points at, or a rectangle the user drags, by CAPMETHOD), its process
// delivers that rectangle as raster bands, with the pointer drawn in (SHOWCURSOR) and a
// one-pixel contrasting border around the picture (CAPBORDER). Window and area captures
// freeze the screen when the open begins and run their selection in a full-screen window
// over that copy.
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "interop/capture_hook.h"
#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::interop {

// Fills the engine's "CAP" record (engine/capture_driver.h) with the entries below.
void InstallCaptureSource();

[[nodiscard]] Result OpenCaptureSource(engine::ImageHeader* src, engine::ImageHeader* dst,
                                       engine::FilterDriver* self);
[[nodiscard]] Result ReadCaptureRows(engine::ImageHeader* src);
// Frees the palette and the declared operators; 0. Harmless twice.
Result CloseCaptureSource(engine::ImageHeader* src);

// GetSystemPaletteEntries from entry 0 as count RGB triples into out (3 x count bytes);
// 0 or -1006.
[[nodiscard]] Result CopySystemPalette(platform::HDC dc, unsigned count, uint8_t* out);

// True when left <= x <= right and top <= y <= bottom.
[[nodiscard]] bool IsPointInRect(platform::POINT point, const platform::RECT& rect);

// The deepest visible window (children searched through every window that is not
// minimised, at most 20 levels) whose screen rectangle holds the point, leaving out
// `excluded`; a popup menu that holds it comes first when one is shown. 0 when none.
[[nodiscard]] platform::HWND PickWindowAtPoint(platform::HWND excluded, platform::POINT point,
                                               bool menuShown);

// The dashed 4-pixel XOR frame of a picked window, and its dashes.
void DrawSelectionFrame(platform::HDC dc, const platform::RECT& rect);
void DrawDashedHLine(platform::HDC dc, int x1, int x2, int y);
void DrawDashedVLine(platform::HDC dc, int y1, int y2, int x);

// The AND and XOR bits of the shape at row and column (0 to 31).
void GetCursorMaskBits(const CursorShape& shape, int row, int column, int* andBit, int* xorBit);

// One band being built, as pixel values: an index (the planes' bits together) at 8 bits
// and less, 0x00RRGGBB above. rows x width values, row by row.
struct CaptureBandPixels {
  std::span<uint32_t> values;
  int width;
  int rows;
  int firstRow;  // band row 0's row in the picture
  uint32_t valueMask;  // every bit a value has: 1, 3, 15, 255 or 0xFFFFFF
};
// Draws the shape whose top left corner is at (left, top) in picture coordinates into
// the band: nothing unless all 32 columns lie inside the band's width; the rows the band
// holds. AND 0 clears a pixel, XOR 1 inverts it. Rows drawn.
int DrawCursorIntoBand(const CursorShape& shape, int left, int top, CaptureBandPixels band);
// The contrasting border: white (every bit) where the neighbour inside is 0, black
// elsewhere; top row on the first band, bottom row on the last, the side columns on the
// rows between.
void DrawCaptureBorder(CaptureBandPixels band, bool firstBand, bool lastBand);

}  // namespace krpls::interop
