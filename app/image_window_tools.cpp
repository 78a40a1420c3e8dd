/*
 * Runs the mouse tools of an image window as a state machine kept in toolMode of its
 * ImageWindowRecord: 0 is the plain drag, 1 the zoom box, 2 the colour pick, 3 the crop selection,
 * 4 to 8 the stages of the font box. HandleToolMessage takes the window's messages: tool messages
 * start a mode, mouse messages go to the handler for the current mode. Outlines are drawn by
 * inverting pixels, so a second drawing of the same rectangle removes it. Results go to the frame
 * window as messages. Starting a tool while another is active calls EndMouseTracking first.
 */
#include "app/image_window_tools.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/image_window.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/rounding.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "platform/gdi.h"
#include "raster/band_table.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {

using namespace platform;
using view::AppState;
using view::Frame;
using view::GetAppState;
using view::ImageWindowRecord;
using view::View;

namespace {

// The cursor in force when the left button went down; a release gives it back.
HCURSOR savedCursor{};
// The size cursors of the font box's handles, loaded the first time they are wanted.
HCURSOR handleCursors[4]{};

constexpr uint16_t kOperatorTextScreen = 53;
constexpr size_t kStatusTextBytes = 128;

// The halves are read as signed 16-bit values because a captured mouse reports points left of or
// above the client area as negative. A low word of 0xFFFD must come out as x = -3, not 65533.
POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
}

// Reverse of PointOf: x in the low half, y in the high half, each cut to 16 bits so that a
// negative x cannot spill into y. The point (-3, 10) packs to 0x000AFFFD.
uint32_t Packed(POINT p) {
  return static_cast<uint32_t>(static_cast<uint16_t>(p.x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16);
}

// A view without a document counts as raster, so callers may go on to read v->document only after
// checking it themselves.
bool IsRaster(const View* v) {
  return !v->document || v->document->kind == engine::kDocumentRaster;
}


RECT Offset(const RECT& r, int dx, int dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The picture's extent in the view's logical units.
RECT ImageArea(const View* v) {
  if (IsRaster(v)) {
    return RECT{v->pageX, v->pageY, v->pageX + view::GetImageWidth(v),
                v->pageY + view::GetImageHeight(v)};
  }
  // Other kinds take their extent from the destination header. Without one the area is an empty
  // rectangle at 0,0, which callers receive as a normal value.
  const engine::ImageHeader* h = v->destination;
  if (!h) return RECT{};
  return RECT{h->originX, h->originY, h->originX + h->width, h->originY + h->height};
}

bool ImageAreaTooSmall(const View* v) {
  const int least = IsRaster(v) ? kMinRasterDragArea : kMinVectorDragArea;
  return view::GetImageWidth(v) < least || view::GetImageHeight(v) < least;
}

// The upper limits are raised to at least the lower ones because std::clamp is undefined when they
// cross. An empty or inverted rectangle therefore yields its left, top corner. The right and
// bottom edges themselves are allowed results.
POINT ClampInto(POINT p, const RECT& r) {
  return POINT{std::clamp(p.x, r.left, std::max(r.left, r.right)),
               std::clamp(p.y, r.top, std::max(r.top, r.bottom))};
}

// The two corners are converted separately and not sorted afterwards, so a mapping that flips an
// axis gives a rectangle whose top is greater than its bottom.
RECT ToLogical(HDC dc, const RECT& device) {
  POINT corners[2] = {{device.left, device.top}, {device.right, device.bottom}};
  DPtoLP(dc, corners, 2);
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// All four edges count as inside, unlike PtInRect, which leaves out the right and bottom ones. A
// rectangle of zero size still contains its own corner.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

// The font box's mapping: the visible window onto the device rectangle, whatever the
// document's kind.
void SetVectorMapping(HDC dc, const ImageWindowRecord* record) {
  const View* v = record->view;
  const RECT& d = v->device;
  // The mode comes first because extents are ignored in the fixed mapping modes, and the window
  // extent goes before the viewport extent because MM_ISOTROPIC adjusts the viewport to a window
  // extent already set.
  SetMapMode(dc, record->mapMode);
  SetWindowOrg(dc, static_cast<int>(v->visible.x0), static_cast<int>(v->visible.y0));
  SetWindowExt(dc, static_cast<int>(v->visible.w), static_cast<int>(v->visible.h));
  SetViewportOrg(dc, d.left, d.top);
  SetViewportExt(dc, Width(d), Height(d));
}

// A handler that drew ends this way: the renderer finds its context as it left it.
LRESULT Finish(HWND hwnd, HDC dc) {
  SetROP2(dc, R2_COPYPEN);
  ReleaseDC(hwnd, dc);
  return 0;
}

// Gives a context that inverts what it draws over: under R2_NOT the pen colour plays no part and a
// second identical drawing restores the pixels. The caller owns the context and must set
// R2_COPYPEN again and release it, normally through Finish. The font tools ask for the vector
// mapping, the others for the view's own.
HDC ToolContext(HWND hwnd, ImageWindowRecord* record, bool vectorMapping) {
  HDC dc = GetDC(hwnd);
  if (vectorMapping) {
    SetVectorMapping(dc, record);
  } else {
    view::SetViewMapping(dc, record);
  }
  SetROP2(dc, R2_NOT);
  return dc;
}

// Records the cursor in the application state as well as setting it on the window. LeftPress and
// the font tool's hover test read that record, so a cursor set through SetWindowCursor alone is
// invisible to them.
void SetCurrentCursor(HWND hwnd, HCURSOR cursor) {
  if (AppState* app = GetAppState()) app->currentCursor = cursor;
  view::SetWindowCursor(hwnd, cursor);
}

HCURSOR ArrowCursor() {
  AppState* app = GetAppState();
  return app ? app->arrowCursor : HCURSOR{};
}

// Posted, not sent: the handler finishes and releases its context before the frame reacts.
// Whatever lParam points at must outlive the handler.
void PostToFrame(uint32_t message, WPARAM wParam, LPARAM lParam) {
  PostMessage(Frame().frameWindow, message, wParam, lParam);
}

WPARAM IndexParam(const View* v) {
  return static_cast<WPARAM>(view::IndexOfView(v));
}

// 1125 and 1134 point at the view's selection, kept as the four 16-bit values the
// frame reads.
LPARAM SelectionParam(View* v) {
  // The block belongs to the view and not to the stack because the message carrying its address is
  // posted and read after this call has returned. The values are cut to 16 bits.
  v->selectionBlock[0] = static_cast<int16_t>(v->selection.left);
  v->selectionBlock[1] = static_cast<int16_t>(v->selection.top);
  v->selectionBlock[2] = static_cast<int16_t>(v->selection.right);
  v->selectionBlock[3] = static_cast<int16_t>(v->selection.bottom);
  return reinterpret_cast<LPARAM>(v->selectionBlock);
}

// Calls fn with a local copy of each box, so changes made to it do not reach the list. fn returns
// true to go on and false to stop. The next node is looked up after fn returns, so fn must not
// remove the current one. A null list visits nothing.
template <typename Fn>
void ForEachTextBox(core::List* list, Fn&& fn) {
  for (void* node = list ? core::ListHead(list) : nullptr; node; node = core::ListNext(node)) {
    TextBox box{};
    if (!TextBoxAt(node, &box)) continue;
    if (!fn(box)) return;
  }
}

// The colour pick's block goes back to the frame, which frees it; sent, so it is taken
// even when the window goes with the frame.
void AbandonColourPick(ImageWindowRecord* record) {
  if (!record->pickTarget) return;
  // The record lets go of the block before the message is sent. SendMessage runs the frame's
  // handler at once, and should that lead back here, the null pickTarget stops the block from
  // being handed over twice.
  uint32_t* block = record->pickTarget;
  record->pickTarget = nullptr;
  SendMessage(Frame().frameWindow, kMsgColourPick, kPickAbandoned, reinterpret_cast<LPARAM>(block));
}

// --- Drag (tool 0) and crop selection (tool 3) ---

LRESULT DragPress(HWND hwnd, ImageWindowRecord* record, POINT click) {
  // Serves tools 0 and 3, but only tool 0 has a minimum picture size and changes the cursor. The
  // drag starts when tracking is set; a window that is not ready, or a click marked to be ignored,
  // leaves without capture, and the ignore mark is used up by that one click.
  View* v = record->view;
  AppState* app = GetAppState();
  if (record->toolMode == 0) {
    if (ImageAreaTooSmall(v)) return 0;
    if (app) SetCurrentCursor(hwnd, app->zoomCursor);
  }
  record->anchorPoint = click;
  if (!record->ready || record->ignoreNextClick) {
    record->ignoreNextClick = 0;
    return 0;
  }
  record->tracking = 1;
  // Nothing is on screen yet, and this tells the first DragMove not to erase. The drag rectangle
  // starts with no size at the clamped anchor, so the rectangles hold valid values even if no move
  // follows.
  record->outlineShown = 0;
  view::GetViewClientRect(v, &record->clientRect);
  record->anchorPoint = ClampInto(click, record->clientRect);
  record->dragRect = view::NormalizeRect(Packed(record->anchorPoint), Packed(record->anchorPoint));
  HDC dc = GetDC(hwnd);
  view::SetViewMapping(dc, record);
  record->outlineRect = ToLogical(dc, record->dragRect);
  Finish(hwnd, dc);
  SetCapture(hwnd);
  return 0;
}

// The old outline must be inverted away before outlineRect is overwritten, since that field is the
// sole record of what was drawn. dragRect stays in device units for the later size test;
// outlineRect holds the same box in logical units for drawing.
LRESULT DragMove(HWND hwnd, ImageWindowRecord* record, POINT point) {
  view::GetViewClientRect(record->view, &record->clientRect);
  point = ClampInto(point, record->clientRect);
  HDC dc = ToolContext(hwnd, record, false);
  if (record->outlineShown) {
    DrawOutlineRect(dc, record->outlineRect);
  } else {
    record->outlineShown = 1;
  }
  record->dragRect = view::NormalizeRect(Packed(record->anchorPoint), Packed(point));
  record->outlineRect = ToLogical(dc, record->dragRect);
  DrawOutlineRect(dc, record->outlineRect);
  return Finish(hwnd, dc);
}

void EraseOutline(HDC dc, ImageWindowRecord* record) {
  if (!record->outlineShown) return;
  DrawOutlineRect(dc, record->outlineRect);
  record->outlineShown = 0;
}

LRESULT DragRelease(HWND hwnd, ImageWindowRecord* record, POINT point, WPARAM wParam,
                    LPARAM lParam) {
  View* v = record->view;
  record->tracking = 0;
  ReleaseCapture();
  view::GetViewClientRect(v, &record->clientRect);
  record->releasePoint = ClampInto(point, record->clientRect);
  record->dragRect = view::NormalizeRect(Packed(record->anchorPoint), Packed(record->releasePoint));
  HDC dc = ToolContext(hwnd, record, false);
  record->outlineRect = ToLogical(dc, record->dragRect);
  const bool crop = record->toolMode == 3;
  // Both sides must be below the limit for the gesture to count as a click, so a long, thin drag
  // is still a selection. The test uses device units, which keeps it independent of the zoom. A
  // click ends the tool and posts nothing.
  if (Width(record->dragRect) < kClickLimit && Height(record->dragRect) < kClickLimit) {
    EraseOutline(dc, record);
    if (crop) v->flags[0] &= static_cast<uint16_t>(~view::kViewCropSelection);
    record->toolMode = 0;
    return Finish(hwnd, dc);
  }
  if (crop) {
    record->toolMode = 0;
    v->selection = record->outlineRect;
    v->flags[0] &= static_cast<uint16_t>(~view::kViewCropSelection);
    if (AppState* app = GetAppState()) view::SetWindowCursor(hwnd, app->currentCursor);
    // A text screen is cut in whole character cells, which the device rectangle names.
    const engine::ImageHeader* source = v->document ? v->document->srcHeader : nullptr;
    if (source && engine::HasDeclaredOp(source, kOperatorTextScreen)) v->selection = record->dragRect;
    PostToFrame(kMsgSelectView, IndexParam(v), SelectionParam(v));
    return Finish(hwnd, dc);
  }
  // Only tool 0 gets this far, since a crop has already returned; a crop therefore has no minimum
  // picture size. The release is passed on to the default MDI child handling.
  if (ImageAreaTooSmall(v)) {
    EraseOutline(dc, record);
    Finish(hwnd, dc);
    return DefMDIChildProc(hwnd, WM_LBUTTONUP, wParam, lParam);
  }
  const RECT fitted = view::FitRectKeepAspect(record->dragRect, v->device, v->device, false);
  record->outlineRect = ToLogical(dc, fitted);
  v->selection = record->outlineRect;
  PostToFrame(kMsgZoomView, IndexParam(v), SelectionParam(v));
  record->toolMode = 0;
  return Finish(hwnd, dc);
}

// --- Zoom box (tool 1) ---

LRESULT StartZoomBox(HWND hwnd, ImageWindowRecord* record, WPARAM divisor) {
  // The box follows the bare pointer with no button held, which is why tracking is set here and
  // not by a press. The next left press ends it in ZoomBoxPress. The divisor is the low word of
  // wParam, raised to at least 1 because the sizes below divide by it.
  View* v = record->view;
  if (record->toolMode != 0) EndMouseTracking(v);
  const int n = std::max(1, static_cast<int>(divisor & 0xFFFF));
  record->toolMode = 1;
  record->tracking = 1;
  record->outlineShown = 1;
  record->zoomDivisor = static_cast<int16_t>(n);
  if (AppState* app = GetAppState()) SetCurrentCursor(hwnd, app->zoomCursor);
  HDC dc = ToolContext(hwnd, record, false);
  // Half the box, rounded to the nearest unit: adding n before dividing by 2n does the rounding. A
  // device width of 640 with n = 3 gives 643 / 6 = 107, where 640 / 6 is 106.67.
  const int hw = (Width(v->device) + n) / (2 * n);
  const int hh = (Height(v->device) + n) / (2 * n);
  // The centre of the window starts in MDI client coordinates and is turned into screen
  // coordinates, so anchorPoint, dragRect and startRect are in screen units here. The outline
  // needs client units, hence the ScreenToClient calls further down.
  POINT anchor{(v->window.left + v->window.right) / 2, (v->window.top + v->window.bottom) / 2};
  ClientToScreen(Frame().mdiClientWindow, &anchor);
  record->anchorPoint = anchor;
  SetCursorPos(anchor.x, anchor.y);
  record->dragRect = RECT{anchor.x - hw, anchor.y - hh, anchor.x + hw, anchor.y + hh};
  record->startRect = record->dragRect;
  POINT corners[2] = {{record->dragRect.left, record->dragRect.top},
                      {record->dragRect.right, record->dragRect.bottom}};
  ScreenToClient(hwnd, &corners[0]);
  ScreenToClient(hwnd, &corners[1]);
  record->outlineRect =
      ToLogical(dc, RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y});
  DrawOutlineRect(dc, record->outlineRect);
  // The box stays whole inside the picture: its centre keeps half a box from each edge.
  POINT room[2] = {{v->device.left + hw, v->device.top + hh},
                   {v->device.right - hw, v->device.bottom - hh}};
  ClientToScreen(hwnd, &room[0]);
  ClientToScreen(hwnd, &room[1]);
  // When the box is as large as the picture, rounding can put the right limit before the left.
  // With n = 1 and a device rectangle from 0 to 641, hw is 321 and the limits are 321 and 320; the
  // maximum makes both 321.
  const RECT confinement{room[0].x, room[0].y, std::max(room[0].x, room[1].x),
                         std::max(room[0].y, room[1].y)};
  // The confinement holds for the whole desktop, not just this window, so each way out of mode 1
  // has to lift it: ZoomBoxPress, EndMouseTracking and the WM_DESTROY case do so.
  ClipCursor(&confinement);
  Finish(hwnd, dc);
  SetCapture(hwnd);
  return 0;
}

LRESULT ZoomBoxMove(HWND hwnd, ImageWindowRecord* record, POINT point) {
  view::GetViewClientRect(record->view, &record->clientRect);
  point = ClampInto(point, record->clientRect);
  HDC dc = ToolContext(hwnd, record, false);
  DrawOutlineRect(dc, record->outlineRect);
  // startRect and anchorPoint are both in screen units and point is in client units, yet the sum
  // is right: the screen part cancels and leaves the box centred on the pointer. With anchor x
  // 500, half width 107 and point x 200, the left edge is 393 + (200 - 500) = 93, which is 200 -
  // 107.
  record->dragRect = Offset(record->startRect, point.x - record->anchorPoint.x,
                            point.y - record->anchorPoint.y);
  record->outlineRect = ToLogical(dc, record->dragRect);
  DrawOutlineRect(dc, record->outlineRect);
  return Finish(hwnd, dc);
}

// The press completes this tool, not the release. With tracking and toolMode cleared here, the
// button-up that follows finds nothing to finish in LeftRelease. The moving outline is replaced by
// the fitted rectangle, which is what the frame receives as the selection.
LRESULT ZoomBoxPress(HWND hwnd, ImageWindowRecord* record, POINT click) {
  View* v = record->view;
  record->tracking = 0;
  record->toolMode = 0;
  ClipCursor(nullptr);
  ReleaseCapture();
  record->currentPoint = click;
  HDC dc = ToolContext(hwnd, record, false);
  if (record->outlineShown) {
    DrawOutlineRect(dc, record->outlineRect);
  } else {
    record->outlineShown = 1;
  }
  record->dragRect = Offset(record->startRect, click.x - record->anchorPoint.x,
                            click.y - record->anchorPoint.y);
  const RECT fitted = view::FitRectKeepAspect(record->dragRect, v->device, v->device, false);
  record->outlineRect = ToLogical(dc, fitted);
  DrawOutlineRect(dc, record->outlineRect);
  // A box that collapsed to nothing in logical units is no zoom target. The second drawing undoes
  // the one just above, and no message is posted.
  if (Width(record->outlineRect) == 0 || Height(record->outlineRect) == 0) {
    DrawOutlineRect(dc, record->outlineRect);
    record->outlineShown = 0;
    return Finish(hwnd, dc);
  }
  v->selection = record->outlineRect;
  PostToFrame(kMsgZoomView, IndexParam(v), SelectionParam(v));
  return Finish(hwnd, dc);
}

// --- Colour pick (tool 2) ---

LRESULT StartColourPick(HWND hwnd, ImageWindowRecord* record, LPARAM lParam) {
  // Any running tool is ended before pickTarget is overwritten. If that tool was itself a colour
  // pick, EndMouseTracking hands its block back to the frame; in the other order that pointer
  // would be lost.
  if (record->toolMode != 0) EndMouseTracking(record->view);
  record->toolMode = 2;
  record->pickTarget = reinterpret_cast<uint32_t*>(lParam);
  if (AppState* app = GetAppState()) view::SetWindowCursor(hwnd, app->colorCursor);
  return 0;
}

// The colour of the stored picture under the click: the file's colour, whatever the
// display can show. False when the view keeps no store.
bool StoredColourAt(View* v, POINT click, uint32_t* colour) {
  // Works on a cloned header, which is freed before returning whether or not a pixel was read.
  // Without an open descriptor no pixel is fetched: the colour is written as 0 and the result is
  // false, so callers must look at the result before using the colour.
  engine::ImageHeader* header = v->destination ? engine::CloneHeaderForStore(v->destination) : nullptr;
  if (!header) return false;
  const bool stored = header->opFile && header->opFile->descriptor;
  double x = 0;
  double y = 0;
  view::DeviceToImage(v, static_cast<int16_t>(click.x), static_cast<int16_t>(click.y), &x, &y);
  uint8_t rgb[3] = {0, 0, 0};
  if (stored) {
    raster::GetImagePixelRgb(static_cast<int32_t>(core::RoundHalfAwayFromZero(x)),
                             static_cast<int32_t>(core::RoundHalfAwayFromZero(y)), header, rgb);
  }
  // The packing puts red in the lowest byte, as COLORREF does: red 255, green 128, blue 0 becomes
  // 0x000080FF.
  engine::FreeImageHeader(header);
  *colour = uint32_t{rgb[0]} | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16);
  return stored;
}

bool ScreenColourAt(HWND hwnd, const View* v, POINT click, uint32_t* colour) {
  HDC probe = CreateCompatibleDC(HDC{});
  const int bits = GetDeviceCaps(probe, BITSPIXEL) * GetDeviceCaps(probe, PLANES);
  DeleteDC(probe);
  const bool palette = v->destination && (v->destination->paletteFlags & engine::kPalettePresent);
  // The screen is read only if the picture has a palette or the display has more than 8 bits per
  // pixel; otherwise the pick reports no colour.
  if (!palette && bits <= 8) return false;
  HDC window = GetDC(hwnd);
  // GetPixel takes logical coordinates, while the click is in device units. MM_TEXT with both
  // origins at zero makes the two the same; the view's mapping is put back afterwards.
  SetMapMode(window, MM_TEXT);
  SetWindowOrg(window, 0, 0);
  SetViewportOrg(window, 0, 0);
  *colour = GetPixel(window, click.x, click.y);
  view::SetViewMapping(window, view::GetImageWindowRecord(hwnd));
  ReleaseDC(hwnd, window);
  return true;
}

LRESULT ColourPickPress(HWND hwnd, ImageWindowRecord* record, POINT click) {
  View* v = record->view;
  record->toolMode = 0;
  record->anchorPoint = click;
  // The pointer is taken out of the record first, so from here on nothing else can abandon it. The
  // block goes back to the frame whether or not a colour was found: kPickStored means it was
  // written, kPickNone that it was left as it came.
  uint32_t* target = record->pickTarget;
  record->pickTarget = nullptr;
  uint32_t colour = 0;
  const bool picked =
      IsRaster(v) ? StoredColourAt(v, click, &colour) : ScreenColourAt(hwnd, v, click, &colour);
  if (picked && target) *target = colour;
  if (target) PostToFrame(kMsgColourPick, picked ? kPickStored : kPickNone, reinterpret_cast<LPARAM>(target));
  view::SetWindowCursor(hwnd, ArrowCursor());
  return 0;
}

// --- Crop selection (tool 3) ---

LRESULT StartCrop(HWND hwnd, ImageWindowRecord* record) {
  View* v = record->view;
  // This only arms the tool; the selection begins with the next press in DragPress. Ending the
  // earlier tool has to come before the flag is set, because EndMouseTracking clears the flag when
  // the earlier tool was also a crop.
  if (record->toolMode != 0) EndMouseTracking(v);
  record->toolMode = 3;
  // Stored directly: SetViewDirty turns this bit into the message that got us here.
  v->flags[0] |= view::kViewCropSelection;
  SetCurrentCursor(hwnd, ArrowCursor());
  return 0;
}

// --- Font box (tools 4 to 8) ---

LRESULT StartFontTool(HWND hwnd, ImageWindowRecord* record, WPARAM wParam, LPARAM lParam) {
  // Stages of the font box: 4 waits for a box to be chosen, 7 waits for the release of that click,
  // 5 has a box chosen, 8 has a handle pressed but not moved, and 6 is resizing. An empty or null
  // list still ends the tool that was running but starts none.
  record->textItems = reinterpret_cast<core::List*>(lParam);
  if (record->toolMode != 0) EndMouseTracking(record->view);
  if (!record->textItems || core::ListCount(record->textItems) == 0) {
    return DefMDIChildProc(hwnd, kMsgFontTool, wParam, lParam);
  }
  record->toolMode = 4;
  record->selectedItem = -1000;
  if (AppState* app = GetAppState()) SetCurrentCursor(hwnd, app->fontCursor);
  HDC dc = ToolContext(hwnd, record, true);
  ForEachTextBox(record->textItems, [&](const TextBox& box) {
    DrawOutlineRect(dc, box.box);
    return true;
  });
  return Finish(hwnd, dc);
}

POINT ClickToLogical(HDC dc, POINT click) {
  POINT p = click;
  DPtoLP(dc, &p, 1);
  return p;
}

void ShowFontToolHint() {
  AppState* app = GetAppState();
  if (!app) return;
  std::string text(resources::LoadString(kStrFontToolHint));
  // Cuts the text to 127 bytes, one short of the limit, which leaves room for a terminating zero.
  if (text.size() >= kStatusTextBytes) text.resize(kStatusTextBytes - 1);
  app->statusText = text;
  SendMessage(Frame().frameWindow, view::kMsgRefreshStatus, 0, 0);
}

LRESULT FontPressChoosing(HWND hwnd, ImageWindowRecord* record, POINT click) {
  View* v = record->view;
  if (!record->textItems || core::ListCount(record->textItems) == 0) return 0;
  HDC dc = ToolContext(hwnd, record, true);
  const POINT p = ClickToLogical(dc, click);
  bool hit = false;
  // The first box in list order that contains the point wins when boxes overlap; returning false
  // stops the search there.
  ForEachTextBox(record->textItems, [&](const TextBox& box) {
    if (!Contains(box.box, p)) return true;
    hit = true;
    record->selectedItem = box.fontId;
    record->selectedItemExtra = box.deviceFontId;
    record->itemRect = box.box;
    return false;
  });
  if (hit) {
    // Mode 7 lasts until the button comes up. Going straight to 5 would let the release of this
    // same click reach the part of LeftRelease that ends the tool.
    record->toolMode = 7;
    record->handleRect = record->itemRect;
    // Only the rectangle carrying the handles is trimmed to the picture, so that a handle on the
    // right edge does not lie beyond it. itemRect keeps the full width, which later serves as the
    // base for scaling.
    record->handleRect.right = std::min(record->handleRect.right, ImageArea(v).right);
    DrawOutlineRect(dc, record->handleRect);
    DrawHandleRect(dc, record->handleRect);
    // The other boxes were outlined when the tool started, so this second inversion makes them
    // vanish and leaves the chosen one standing.
    ForEachTextBox(record->textItems, [&](const TextBox& box) {
      if (box.fontId != record->selectedItem) DrawOutlineRect(dc, box.box);
      return true;
    });
  }
  Finish(hwnd, dc);
  ShowFontToolHint();
  return 0;
}

// hit must be 0 to 3 as returned by HitTestHandles, because it indexes the cache directly. Slot 0
// stays empty, since no handle means the application's arrow.
HCURSOR HandleCursor(int hit) {
  if (hit == 0) return ArrowCursor();
  static constexpr uintptr_t kIds[4] = {0, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENESW};
  if (handleCursors[hit] == HCURSOR{}) handleCursors[hit] = LoadCursor(HINSTANCE{}, kIds[hit]);
  return handleCursors[hit];
}

LRESULT FontMoveChosen(HWND hwnd, ImageWindowRecord* record, POINT point, WPARAM wParam,
                       LPARAM lParam) {
  HDC dc = ToolContext(hwnd, record, true);
  record->handleHit = static_cast<int16_t>(HitTestHandles(ClickToLogical(dc, point), record->handleRect));
  const HCURSOR cursor = HandleCursor(record->handleHit);
  AppState* app = GetAppState();
  // The cursor is set only when it differs from the recorded one, so sliding within one handle
  // does not set it again on each move.
  if (app && cursor != app->currentCursor) SetCurrentCursor(hwnd, cursor);
  Finish(hwnd, dc);
  return DefMDIChildProc(hwnd, WM_MOUSEMOVE, wParam, lParam);
}

// The point of the box that the handle drags: right-middle, top-middle, top-right.
POINT HandlePoint(const RECT& r, int hit) {
  const int mx = (r.left + r.right) / 2;
  const int my = (r.top + r.bottom) / 2;
  if (hit == 1) return POINT{r.right, my};
  if (hit == 2) return POINT{mx, r.top};
  return POINT{r.right, r.top};
}

LRESULT FontPressChosen(HWND hwnd, ImageWindowRecord* record, POINT click) {
  View* v = record->view;
  HDC dc = ToolContext(hwnd, record, true);
  record->currentPoint = ClickToLogical(dc, click);
  record->handleHit = static_cast<int16_t>(HitTestHandles(record->currentPoint, record->handleRect));
  const RECT& item = record->itemRect;
  // A box without width or height has no size to scale from.
  const bool sized = Width(item) >= 1 && Height(item) >= 1;
  if (record->handleHit != 0 && sized) {
    // The size at the press is kept as the reference from which FontDragRelease works out the two
    // scale factors.
    record->startRect = item;
    const RECT area = ImageArea(v);
    const int64_t width = Width(item);
    const int64_t height = Height(item);
    // The left, right and bottom bounds as given; the top edge stays inside the picture
    // and at least one unit above the bottom edge.
    RECT bounds{};
    bounds.left = item.left + 1;
    // The box may grow to ten times its width but not past the picture. A box from 100 to 150
    // could reach 600; with the picture ending at 400 the limit is 400. The product is formed in
    // 64 bits so that a wide box cannot overflow it.
    bounds.right = static_cast<int32_t>(std::min<int64_t>(area.right, item.left + 10 * width));
    bounds.top = std::min(area.top, item.bottom - 1);
    bounds.bottom = item.bottom - 1;
    bounds.right = std::max(bounds.right, bounds.left);
    POINT corners[2] = {{bounds.left, bounds.top}, {bounds.right, bounds.bottom}};
    LPtoDP(dc, corners, 2);
    // The bounds are stored in device units because FontDragMove compares them with mouse points.
    // Sorting the corners matters: a mapping that flips an axis would otherwise give std::clamp a
    // lower limit above the upper one.
    record->auxRect = RECT{std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y),
                           std::max(corners[0].x, corners[1].x), std::max(corners[0].y, corners[1].y)};
    (void)height;
    record->toolMode = 8;
    SetROP2(dc, R2_COPYPEN);
    ReleaseDC(hwnd, dc);
    return 0;
  }
  if (record->handleHit != 0) {
    // A handle of a box too thin to scale starts nothing; the box stays chosen.
    return Finish(hwnd, dc);
  }
  // With tracking cleared, the coming release takes the untracked path in LeftRelease and sets the
  // mode to 0. A click off the handles thus ends the tool even if it hits no box; if it lies in
  // the chosen box, the frame is also sent its font ids.
  ReleaseCapture();
  record->tracking = 0;
  ForEachTextBox(record->textItems, [&](const TextBox& box) {
    if (box.fontId != record->selectedItem || !Contains(box.box, record->currentPoint)) return true;
    record->toolMode = 0;
    view::SetViewDirty(v, view::kViewPageAfterUndo, 0);
    PostToFrame(kMsgFontFace, 0,
                MAKELPARAM(static_cast<uint16_t>(record->selectedItem),
                           static_cast<uint16_t>(record->selectedItemExtra)));
    return false;
  });
  SetCurrentCursor(hwnd, ArrowCursor());
  return Finish(hwnd, dc);
}

// The pointer onto a client point and the place it really reached.
POINT PutPointer(HWND hwnd, POINT client) {
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  POINT now{};
  GetCursorPos(&now);
  // Moving the pointer produces another mouse move, so it is left alone when already in place. The
  // position is read back because the system may hold the pointer elsewhere, for instance at the
  // edge of the screen.
  if (now.x != screen.x || now.y != screen.y) SetCursorPos(screen.x, screen.y);
  GetCursorPos(&now);
  ScreenToClient(hwnd, &now);
  return now;
}

LRESULT FontDragMove(HWND hwnd, ImageWindowRecord* record, POINT point, WPARAM wParam,
                     LPARAM lParam) {
  HDC dc = ToolContext(hwnd, record, true);
  const int hit = record->handleHit;
  // The first move after the press turns mode 8 into 6. It inverts the handles away and puts the
  // pointer exactly on the handle's point, so the edge does not jump by the distance at which the
  // handle was gripped. There is no plain outline to erase yet; later moves erase the previous
  // one.
  if (record->toolMode == 8) {
    record->toolMode = 6;
    DrawHandleRect(dc, record->handleRect);
    POINT anchor = HandlePoint(record->itemRect, hit);
    LPtoDP(dc, &anchor, 1);
    record->anchorPoint = anchor;
    record->currentPoint = PutPointer(hwnd, anchor);
  } else {
    const RECT& b = record->auxRect;
    POINT p{std::clamp(point.x, b.left, b.right), std::clamp(point.y, b.top, b.bottom)};
    // The right-middle handle moves only sideways and the top-middle one only up and down, so the
    // other coordinate is held at the anchor. The corner handle is free in both.
    if (hit == 1) p.y = record->anchorPoint.y;
    if (hit == 2) p.x = record->anchorPoint.x;
    record->currentPoint = (p.x != point.x || p.y != point.y) ? PutPointer(hwnd, p) : p;
    DrawOutlineRect(dc, record->itemRect);
  }
  const POINT logical = ClickToLogical(dc, record->currentPoint);
  RECT& item = record->itemRect;
  // The left and bottom edges never move. The limits keep the box at least one unit wide and high:
  // with left at 100, a pointer at 90 gives a right edge of 101.
  if (hit == 1 || hit == 3) item.right = std::max(logical.x, item.left + 1);
  if (hit == 2 || hit == 3) item.top = std::min(logical.y, item.bottom - 1);
  DrawOutlineRect(dc, item);
  Finish(hwnd, dc);
  return DefMDIChildProc(hwnd, WM_MOUSEMOVE, wParam, lParam);
}

LRESULT FontDragRelease(ImageWindowRecord* record) {
  View* v = record->view;
  record->tracking = 0;
  ReleaseCapture();
  record->ignoreNextClick = 0;
  record->toolMode = 0;
  // The factors compare the final box with the one at the press: a width going from 50 to 75 gives
  // 1.5, sent as 1.5 times kFontScaleUnit with the fraction dropped. The clamp keeps the result
  // within the 16 bits that half of lParam can hold.
  const double startWidth = std::max(1, Width(record->startRect));
  const double startHeight = std::max(1, Height(record->startRect));
  const double sx = Width(record->itemRect) / startWidth;
  const double sy = Height(record->itemRect) / startHeight;
  auto scale = [](double s) {
    return static_cast<uint16_t>(std::clamp(std::trunc(s * kFontScaleUnit), 0.0, 65535.0));
  };
  PostToFrame(kMsgFontResized, static_cast<WPARAM>(static_cast<uint16_t>(record->selectedItem)),
              MAKELPARAM(scale(sx), scale(sy)));
  view::SetViewDirty(v, view::kViewPageAfterUndo, 0);
  return 0;
}

// --- Double click ---

LRESULT DoubleClick(HWND hwnd, ImageWindowRecord* record, POINT click, WPARAM wParam,
                    LPARAM lParam) {
  View* v = record->view;
  record->ignoreNextClick = 0;
  record->tracking = 0;
  record->outlineShown = 0;
  record->doubleClicked = 1;
  // With a box already chosen, a double click acts on the first box under the pointer, not just
  // the chosen one, and takes the ids from that box. In the other modes the click point is sent to
  // the frame as the new centre, in logical units.
  if (record->toolMode == 5) {
    HDC dc = ToolContext(hwnd, record, true);
    const POINT p = ClickToLogical(dc, click);
    ForEachTextBox(record->textItems, [&](const TextBox& box) {
      if (!Contains(box.box, p)) return true;
      record->toolMode = 0;
      ReleaseCapture();
      view::SetViewDirty(v, view::kViewPageAfterUndo, 0);
      PostToFrame(kMsgFontFace, 0,
                  MAKELPARAM(static_cast<uint16_t>(box.fontId), static_cast<uint16_t>(box.deviceFontId)));
      return false;
    });
    SetROP2(dc, R2_COPYPEN);
    ReleaseDC(hwnd, dc);
    return DefMDIChildProc(hwnd, WM_LBUTTONDBLCLK, wParam, lParam);
  }
  record->anchorPoint = click;
  record->dragRect = RECT{click.x, click.y, click.x, click.y};
  HDC dc = GetDC(hwnd);
  view::SetViewMapping(dc, record);
  const RECT logical = ToLogical(dc, record->dragRect);
  record->outlineRect = logical;
  Finish(hwnd, dc);
  PostToFrame(kMsgCentreView, IndexParam(v),
              MAKELPARAM(static_cast<uint16_t>(logical.left), static_cast<uint16_t>(logical.top)));
  return 0;
}

LRESULT LeftPress(HWND hwnd, ImageWindowRecord* record, POINT click) {
  // Saved before a handler can change the cursor, so that LeftRelease restores what was shown
  // before the press. Modes 6, 7 and 8 ignore a press, as they are entered with the button already
  // down.
  if (AppState* app = GetAppState()) savedCursor = app->currentCursor;
  switch (record->toolMode) {
    case 0:
    case 3:
      return DragPress(hwnd, record, click);
    case 1:
      return ZoomBoxPress(hwnd, record, click);
    case 2:
      return ColourPickPress(hwnd, record, click);
    case 4:
      return FontPressChoosing(hwnd, record, click);
    case 5:
      return FontPressChosen(hwnd, record, click);
    default:
      return 0;
  }
}

LRESULT LeftRelease(HWND hwnd, ImageWindowRecord* record, POINT point, WPARAM wParam,
                    LPARAM lParam) {
  if (record->tracking) SetCurrentCursor(hwnd, savedCursor);
  switch (record->toolMode) {
    case 6:
      return FontDragRelease(record);
    case 7:
      // The choosing click is over. Capture and tracking start now so that moves with no button
      // held reach FontMoveChosen, which shows the cursor of the handle under the pointer.
      record->toolMode = 5;
      SetCapture(hwnd);
      record->tracking = 1;
      return 0;
    case 8:
      // Pressed on a handle and let go without moving: the box stays chosen.
      record->toolMode = 5;
      return 0;
    default:
      break;
  }
  if (!record->ready || !record->tracking || record->ignoreNextClick) {
    record->ignoreNextClick = 0;
    // ColourPickPress sets the mode to 0, so a release that still finds 2 belongs to a press that
    // handler did not take. The block is returned before the mode is cleared, as nothing would
    // hand it back afterwards.
    if (record->toolMode == 2) AbandonColourPick(record);
    record->toolMode = 0;
    return 0;
  }
  if (record->toolMode == 0 || record->toolMode == 3) {
    return DragRelease(hwnd, record, point, wParam, lParam);
  }
  return 0;
}

LRESULT MouseMove(HWND hwnd, ImageWindowRecord* record, POINT point, WPARAM wParam, LPARAM lParam) {
  // Without tracking, moves go to the default handling, so the pointer has no effect on the tools
  // while a box is still to be chosen.
  if (!record->ready || !record->tracking) return DefMDIChildProc(hwnd, WM_MOUSEMOVE, wParam, lParam);
  record->currentPoint = point;
  switch (record->toolMode) {
    case 0:
    case 3:
      return DragMove(hwnd, record, point);
    case 1:
      return ZoomBoxMove(hwnd, record, point);
    case 5:
      return FontMoveChosen(hwnd, record, point, wParam, lParam);
    case 6:
    case 8:
      return FontDragMove(hwnd, record, point, wParam, lParam);
    default:
      return DefMDIChildProc(hwnd, WM_MOUSEMOVE, wParam, lParam);
  }
}

}  // namespace

// A node begins with seven 16-bit values: two font ids, one value passed through, then the box as
// left, top, right, bottom. They are copied with memcpy, so the node needs no particular
// alignment. Only a null node fails, and then out is left untouched.
bool TextBoxAt(void* node, TextBox* out) {
  if (!node) return false;
  int16_t words[7];
  std::memcpy(words, node, sizeof words);
  out->fontId = words[0];
  out->deviceFontId = words[1];
  out->keep = words[2];
  out->box = RECT{words[3], words[4], words[5], words[6]};
  return true;
}

// LineTo stops short of its end point, so with a one-pixel line the closed path touches each
// corner once. Under R2_NOT a corner drawn twice would turn back to its old colour and leave a
// gap.
void DrawOutlineRect(HDC dc, const RECT& rect) {
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveTo(dc, rect.left, rect.top);
  LineTo(dc, rect.right, rect.top);
  LineTo(dc, rect.right, rect.bottom);
  LineTo(dc, rect.left, rect.bottom);
  LineTo(dc, rect.left, rect.top);
  // The old pen goes back first, because GDI does not delete an object that is still selected into
  // a context.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawHandleRect(HDC dc, const RECT& rect) {
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // Half the side of a handle is a fifth of the box height, rounded: a height of 48 gives 50 / 5 =
  // 10. The edge lines stop at the handles instead of crossing them, since under R2_NOT a line
  // through a square would cut a visible stripe into it.
  const int e = (rect.bottom - rect.top + 2) / 5;
  const int mx = (rect.left + rect.right) / 2;
  const int my = (rect.top + rect.bottom) / 2;
  MoveTo(dc, rect.left, rect.top);
  LineTo(dc, mx - e, rect.top);
  Rectangle(dc, mx - e, rect.top - e, mx + e, rect.top + e);
  MoveTo(dc, mx + e, rect.top);
  LineTo(dc, rect.right - e, rect.top);
  Rectangle(dc, rect.right - e, rect.top - e, rect.right + e, rect.top + e);
  MoveTo(dc, rect.right, rect.top + e);
  LineTo(dc, rect.right, my - e);
  Rectangle(dc, rect.right - e, my - e, rect.right + e, my + e);
  MoveTo(dc, rect.right, my + e);
  LineTo(dc, rect.right, rect.bottom);
  LineTo(dc, rect.left, rect.bottom);
  LineTo(dc, rect.left, rect.top);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// Returns 1 for right-middle, 2 for top-middle, 3 for top-right, 0 for none. The size formula must
// stay equal to the one in DrawHandleRect, or the active areas no longer match the squares. The
// order decides overlaps: in a box from 100,100 to 110,148 the top squares overlap, and a point on
// the top right corner returns 2.
int HitTestHandles(POINT point, const RECT& rect) {
  const int e = (rect.bottom - rect.top + 2) / 5;
  const int mx = (rect.left + rect.right) / 2;
  const int my = (rect.top + rect.bottom) / 2;
  auto in = [&](int cx, int cy) {
    return Contains(RECT{cx - e, cy - e, cx + e, cy + e}, point);
  };
  if (in(mx, rect.top)) return 2;
  if (in(rect.right, rect.top)) return 3;
  if (in(rect.right, my)) return 1;
  return 0;
}

void EndMouseTracking(View* v) {
  if (!v || !IsWindow(v->windowHandle)) return;
  HWND hwnd = v->windowHandle;
  ImageWindowRecord* record = view::GetImageWindowRecord(hwnd);
  if (!record) return;
  const int mode = record->toolMode;
  // Outlines of the drag, the zoom box and the crop drag are drawn once more to go.
  if (record->outlineShown && (mode == 0 || mode == 1 || mode == 3)) {
    HDC dc = ToolContext(hwnd, record, false);
    DrawOutlineRect(dc, record->outlineRect);
    Finish(hwnd, dc);
  }
  if (mode == 1) ClipCursor(nullptr);
  if (mode == 2) AbandonColourPick(record);
  if (mode == 3) v->flags[0] &= static_cast<uint16_t>(~view::kViewCropSelection);
  // The font boxes are not erased by drawing them again; the frame is asked to redraw the view's
  // rectangle instead. The block passes to the receiver and is not freed here. If it cannot be
  // allocated, no redraw is requested and the rest of the reset still runs.
  if (mode >= 4 && mode <= 8) {
    if (auto* block = static_cast<int16_t*>(core::MemAlloc(4 * sizeof(int16_t)))) {
      block[0] = static_cast<int16_t>(v->device.left);
      block[1] = static_cast<int16_t>(v->device.top);
      block[2] = static_cast<int16_t>(v->device.right);
      block[3] = static_cast<int16_t>(v->device.bottom);
      SendMessage(Frame().frameWindow, kMsgRedrawView, IndexParam(v), reinterpret_cast<LPARAM>(block));
    }
  }
  record->toolMode = 0;
  if (AppState* app = GetAppState()) app->statusMode = view::kStatusImageActive;
  SetCurrentCursor(hwnd, ArrowCursor());
  record->ignoreNextClick = 0;
  record->titleReplaced = 0;
  record->doubleClicked = 0;
  if (record->tracking) {
    record->tracking = 0;
    ReleaseCapture();
  }
  record->outlineShown = 0;
  // The font tools leave their own mapping on the context. Where a window keeps its context
  // settings between GetDC calls, this returns it to the view's mapping and to normal drawing.
  HDC dc = GetDC(hwnd);
  SetROP2(dc, R2_COPYPEN);
  view::SetViewMapping(dc, record);
  ReleaseDC(hwnd, dc);
}

// True means the message is finished and result holds the answer; false leaves result untouched
// and the message to the caller. WM_DESTROY returns false even though it cleans up, so that the
// caller's own handling of it still takes place.
bool HandleToolMessage(HWND hwnd, ImageWindowRecord* record, uint32_t message, WPARAM wParam,
                       LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_LBUTTONDOWN:
      *result = LeftPress(hwnd, record, PointOf(lParam));
      return true;
    case WM_LBUTTONUP:
      *result = LeftRelease(hwnd, record, PointOf(lParam), wParam, lParam);
      return true;
    case WM_MOUSEMOVE:
      *result = MouseMove(hwnd, record, PointOf(lParam), wParam, lParam);
      return true;
    case WM_LBUTTONDBLCLK:
      *result = DoubleClick(hwnd, record, PointOf(lParam), wParam, lParam);
      return true;
    case kMsgColourPick:
      *result = StartColourPick(hwnd, record, lParam);
      return true;
    case kMsgCropTool:
      *result = StartCrop(hwnd, record);
      return true;
    case kMsgZoomBox:
      *result = StartZoomBox(hwnd, record, wParam);
      return true;
    case kMsgFontTool:
      *result = StartFontTool(hwnd, record, wParam, lParam);
      return true;
    case WM_DESTROY:
      // Whatever the window held goes back: the pointer's confinement, the pick's block.
      if (record->toolMode == 1) ClipCursor(nullptr);
      if (record->toolMode == 2) AbandonColourPick(record);
      record->toolMode = 0;
      return false;
    default:
      return false;
  }
}

}  // namespace krpls::app
