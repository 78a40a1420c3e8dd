// The image window's mouse tools: a drag zooms and a double click centres; the frame
// starts the zoom box (1040), the colour pick (1033), the crop selection (1038) and the
// font box (1041). Feedback is drawn with R2_NOT on the window's own context, so drawing
// an outline twice removes it; results go to the frame as private messages.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::view {
struct ImageWindowRecord;
struct View;
}  // namespace krpls::view

namespace krpls::app {

// Frame to window: start a tool. Window to frame: 1033 the picked colour, 1042 and
// 1043 the font box's results.
inline constexpr uint32_t kMsgColourPick = 1033;
inline constexpr uint32_t kMsgCropTool = 1038;
inline constexpr uint32_t kMsgZoomBox = 1040;
inline constexpr uint32_t kMsgFontTool = 1041;
inline constexpr uint32_t kMsgFontResized = 1042;
inline constexpr uint32_t kMsgFontFace = 1043;

// wParam of the window's 1033: the colour was stored, none could be read, or the pick
// ended without a click (Esc, another tool, the window closed). The block is the frame's.
inline constexpr uint32_t kPickNone = 0;
inline constexpr uint32_t kPickStored = 1;
inline constexpr uint32_t kPickAbandoned = 2;

// 1042's scale of an unchanged side.
inline constexpr int kFontScaleUnit = 2048;

// The smallest image area in which a drag starts: raster pixels, vector units.
inline constexpr int kMinRasterDragArea = 5;
inline constexpr int kMinVectorDragArea = 50;
// A drag below this many device pixels both ways is a click.
inline constexpr int kClickLimit = 10;

inline constexpr uint16_t kStrFontToolHint = 11078;

// One text of a vector page as the pipeline records it on a view's "~~~" header.
struct TextBox {
  int16_t fontId;
  int16_t deviceFontId;
  int16_t keep;
  platform::RECT box;  // logical units of the page
};
// The box of node n of a text-box list; false past the end.
bool TextBoxAt(void* node, TextBox* out);

// The closed outline of rect with a new black pen, restored and deleted afterwards.
void DrawOutlineRect(platform::HDC dc, const platform::RECT& rect);
// The outline broken by the three handles (top-middle, top-right, right-middle), each a
// filled square of half size (bottom - top + 2) / 5.
void DrawHandleRect(platform::HDC dc, const platform::RECT& rect);
// 2 in the top-middle handle, 3 in the top-right one, 1 in the right-middle one, else 0;
// edges count as inside.
[[nodiscard]] int HitTestHandles(platform::POINT point, const platform::RECT& rect);

// Ends whatever tool the view's window runs: outlines go (a full redraw for the font
// box), capture and pointer confinement are released, a colour pick hands its block
// back to the frame.
void EndMouseTracking(view::View* view);

// The window's mouse messages and tool starts; true when taken, the answer in *result.
bool HandleToolMessage(platform::HWND hwnd, view::ImageWindowRecord* record, uint32_t message,
                       platform::WPARAM wParam, platform::LPARAM lParam, platform::LRESULT* result);

}  // namespace krpls::app
