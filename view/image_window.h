// The image window's record: one per image window, in window long 0, from WM_CREATE to
// WM_DESTROY. The window procedure is the frame's (app/image_window.h); the executor
// reads and sets the flags it shares with it.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::core {
struct List;
}

namespace krpls::view {

struct View;

struct ImageWindowRecord {
  int16_t ignoreNextClick;
  int16_t titleReplaced;
  int16_t active;
  int16_t doubleClicked;
  int16_t tracking;
  int16_t outlineShown;
  int16_t ready;
  int16_t mapMode;
  int16_t selfSizing;
  int16_t paintSuppressed;
  int16_t zoomDivisor;
  int16_t selectedItem;
  int16_t selectedItemExtra;
  int16_t handleHit;
  int16_t tileCountSeen;
  int16_t toolMode;
  platform::POINT currentPoint;
  platform::POINT releasePoint;
  platform::POINT anchorPoint;
  platform::RECT clientRect;
  platform::RECT auxRect;
  platform::RECT startRect;
  platform::RECT outlineRect;
  platform::RECT dragRect;
  platform::RECT itemRect;
  platform::RECT handleRect;
  platform::RECT arrangedRect;   // the window's place after Window/Tile or a move of both corners
  platform::RECT maximisedRect;  // the window's place when it was last maximised
  View* view;
  core::List* textItems;
  uint32_t* pickTarget;
  platform::HBITMAP iconBitmap;
  platform::HGDIOBJ iconOldBitmap;
  platform::HDC iconDC;
};

// The record of an image window, or NULL for any other window. The window procedure
// registers its record at WM_CREATE and forgets it at WM_DESTROY.
[[nodiscard]] ImageWindowRecord* GetImageWindowRecord(platform::HWND window);
void RegisterImageWindowRecord(platform::HWND window, ImageWindowRecord* record);
void ForgetImageWindowRecord(platform::HWND window);

// The view's mapping on dc: raster pages map the device rectangle 1:1, vector pages
// the visible window onto it.
void SetViewMapping(platform::HDC dc, const ImageWindowRecord* record);

// 1 when the view can step back: more than one saved state, or a mouse tool is active.
[[nodiscard]] int ViewCanUndo(const View* view);
// The mouse tool of the view's window (0 none).
[[nodiscard]] int GetWindowToolMode(const View* view);

// The colours the display shows at once: 2 to the power of bits times planes, at most
// 16,777,216.
[[nodiscard]] uint32_t GetDisplayColorCount();

// Makes cursor current and the window class's cursor, and shows it.
void SetWindowCursor(platform::HWND window, platform::HCURSOR cursor);

// A picked colour (red, green, blue, 0) turns grey when the active view's options ask
// for grey (<source tag>~~~COG "G"): grey = (30 red + 59 green + 11 blue) / 100.
void GreyColorIfRequested(uint8_t colour[4]);

}  // namespace krpls::view
