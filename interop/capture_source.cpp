// The screen capture source "CAP". Reads the screen, a window or a dragged area of it
// as packed bands: 1, 4 or 8-bit indices (a planar display's planes joined into one
// index), or 4 bytes blue, green, red, 0 per pixel above 8 bits. Rows are taken one at
// a time from the screen (screen method) or from a copy frozen at the open (window and
// area), turned into pixel values, given the pointer and the border there, and packed
// at the band's depth, so every depth gets a border of whole pixels. Displays of more
// than four planes are refused.
#include "interop/capture_source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/capture_driver.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "formats/filter_helpers.h"
#include "platform/speaker.h"
#include "platform/win_capture.h"
#include "platform/win_dialog.h"
#include "raster/band.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/display_paint.h"
#include "view/image_window.h"

namespace krpls::interop {

using namespace krpls::platform;

namespace {

// OpenCaptureSource sounds the start tone before it checks anything, while FinishCapture alone
// sounds the end tone. A capture that fails or is aborted is therefore heard as one tone without
// the second.
constexpr uint16_t kStartTone = 200;
constexpr uint16_t kEndTone = 400;
constexpr uint16_t kToneLength = 200;
constexpr uint16_t kCapturePitch = 846;
// Slot 0 holds a top-level window and slot 19 the deepest one looked at, so children nested
// further down are not searched.
constexpr int kPickDepth = 20;
// GetCursorMaskBits steps 4 bytes per mask row, which is this width divided by 8. The two have to
// change together.
constexpr int kCursorSize = 32;
// The class name Windows gives its popup menus.
constexpr char kMenuClass[] = "#32768";
constexpr uint32_t kNcActivate = 0x0086;  // WM_NCACTIVATE: the window keeps its active look
// How often the selection looks whether the program is being closed (a signal, the
// window manager) while it runs.
constexpr uintptr_t kCloseWatchTimer = 1;
constexpr uint32_t kCloseWatchPeriod = 100;
constexpr engine::DeclaredOp kCaptureOps[] = {{21, 0}, {20, 0}, {0, 0}};

// Red, green, blue triples. SetCapturePalette takes them for indices below 16 that
// DisplayIndexColours gives no colour for.
constexpr uint8_t kDefaultPalette[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Chosen by the first letter of the CAPMETHOD setting: A for the area, W for a window. Anything
// else, or no setting, leaves the screen method.
enum class Method { kScreen = 0, kWindow = 1, kArea = 2 };

// Belongs to src->filterState from the open until the last band, a failure or the close, whichever
// comes first. FreeCaptureState gives back everything in it, also when the open stopped halfway.
struct CaptureState {
  bool border = false;
  RECT area{};  // the capture rectangle on the screen, right and bottom exclusive
  int bits = 0;    // display bits per pixel, 24 above 8
  int planes = 1;
  Method method = Method::kScreen;
  int rasterCaps = 0;
  bool redFirst = false;
  bool cursorShown = false;
  int cursorRowsDone = 0;
  POINT cursorAt{};  // the shape's top left corner in picture coordinates
  CursorShape cursor{};
  bool menuShown = false;
  // Screen coordinates, meaningful while menuShown is true.
  RECT menuRect{};
  int currentRow = 0;  // captured rows delivered
  int bandFirstRow = 0;  // picture row of the next band's first row, border included
  // In the screen method sourceDc is the same handle as screenDc; in the other two it is a memory
  // DC of its own that holds screenCopy.
  HDC screenDc{}, rowDc{}, menuDc{}, sourceDc{};
  HBITMAP rowBitmap{}, menuSaveBitmap{}, menuImageBitmap{}, screenCopy{};
  // What the DCs held before the capture's bitmaps were selected. They go back in before a bitmap
  // is deleted, because GDI does not delete a bitmap that is still selected into a DC.
  HGDIOBJ previousSource{}, previousRow{}, previousMenu{};
  // One row as GDI hands it over, sized once at the open. Below 9 bits the planes lie in it one
  // after the other.
  std::vector<uint8_t> deviceRow;
  // The whole current band, border included, one entry per pixel whatever the display depth.
  std::vector<uint32_t> values;
};

// The selection window's record: one at a time, NULL while no selection runs.
struct AreaSelection {
  HWND dialog{};
  // The window under the mouse. previousPicked is the one whose frame is on the screen now, and it
  // is null after a repaint has wiped that frame.
  HWND picked{};
  HWND previousPicked{};
  HDC drawingDc{};
  int mode = 0;  // 0 window, 1 area
  bool menuShown = false;
  RECT menuRect{};
  // Borrowed from the capture state, as frozenDc is: the selection draws from both and deletes
  // neither.
  HDC menuImageDc{};
  HDC frozenDc{};  // the screen copy the window shows
  // Both corners are pixels of the selection, so right and bottom are inclusive here, unlike in
  // CaptureState::area.
  RECT selected{};
  POINT lastMouse{-1, -1};
  bool moved = false;
  bool dragging = false;
  bool dragMoved = false;  // the pointer left the anchor while the button was down
  bool outlineDrawn = false;
  POINT anchor{};
  RECT outline{};
  // Kept because the frame is erased by inverting exactly the same rectangle a second time, even
  // if the window has moved since.
  RECT pickedRect{};
};

// Owns the record. The dialog procedures reach it through activeSelection, so ReleaseSelection
// clears both together.
std::unique_ptr<AreaSelection> selectionRecord;
// The running selection's record, NULL while none runs.
AreaSelection* activeSelection = nullptr;


// Null for a null header and also once the capture has ended, which ReadCaptureRows tells apart by
// the header's done flag.
CaptureState* StateOf(engine::ImageHeader* src) {
  return src ? static_cast<CaptureState*>(src->filterState) : nullptr;
}

// Screen-sized work gets the screen's own bounds: a window partly off the screen is
// captured as far as the screen shows it.
RECT IntersectWithScreen(RECT r, int screenWidth, int screenHeight) {
  // On a screen 640 wide, a window from -20 to 300 becomes 0 to 300. One from 700 to 900 first
  // gets right 640, then right is raised to left, giving width 0 rather than a negative one; the
  // open refuses that.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, screenWidth);
  r.bottom = std::min(r.bottom, screenHeight);
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// --- Selection window ---

RECT Normalized(POINT a, POINT b) {
  // Lets a drag run in any direction: from (50, 40) to (10, 90) gives left 10, top 40, right 50,
  // bottom 90.
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// R2_NOT inverts the pixels beneath, so a second call with the same rectangle restores the
// picture. LineTo leaves out its end point, which keeps the corners of a real rectangle from being
// inverted twice and vanishing.
void DrawOutline(HDC dc, const RECT& r) {
  const int old = SetROP2(dc, R2_NOT);
  MoveTo(dc, r.left, r.top);
  LineTo(dc, r.right, r.top);
  LineTo(dc, r.right, r.bottom);
  LineTo(dc, r.left, r.bottom);
  LineTo(dc, r.left, r.top);
  SetROP2(dc, old);
}

// Afterwards the record counts the outline and the frame as gone. Without that the next mouse move
// would invert the old lines to erase them and so draw them again.
void PaintFrozenScreen(HWND hwnd, AreaSelection& sel) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client{};
  GetClientRect(hwnd, &client);
  BitBlt(dc, 0, 0, client.right, client.bottom, sel.frozenDc, 0, 0, SRCCOPY);
  // The menu's image is a separate bitmap until the selection ends, so it is laid over the frozen
  // screen at each paint.
  if (sel.menuShown && sel.menuImageDc != HDC{}) {
    BitBlt(dc, sel.menuRect.left, sel.menuRect.top, Width(sel.menuRect), Height(sel.menuRect),
           sel.menuImageDc, 0, 0, SRCCOPY);
  }
  EndPaint(hwnd, &paint);
  sel.outlineDrawn = false;
  sel.previousPicked = HWND{};
}

// RunSelection takes result 1 as a choice made and everything else as an abort. Clearing dragging
// first makes a button release that still arrives do nothing.
void EndSelection(AreaSelection& sel, intptr_t result) {
  if (sel.dragging) ReleaseCapture();
  sel.dragging = false;
  EndDialog(sel.dialog, result);
}

// An area needs extent both ways: a drag from (10, 10) to (10, 50) has left equal to right and
// counts as nothing selected.
bool HasSelection(const AreaSelection& sel) {
  if (sel.mode == 0) return sel.picked != HWND{};
  return sel.selected.left < sel.selected.right && sel.selected.top < sel.selected.bottom;
}

// Moves the frame to the window under the point. As long as that window stays the same nothing is
// drawn, since inverting again would remove its frame.
void PickUnderPoint(AreaSelection& sel, POINT at) {
  sel.picked = PickWindowAtPoint(sel.dialog, at, sel.menuShown);
  if (sel.picked == sel.previousPicked) return;
  if (sel.previousPicked != HWND{}) DrawSelectionFrame(sel.drawingDc, sel.pickedRect);
  // Reset after the old frame has been erased with it and before the new window is asked, so the
  // previous window's rectangle is not carried over.
  sel.pickedRect = RECT{};
  if (sel.picked != HWND{}) {
    GetWindowScreenRect(sel.picked, &sel.pickedRect);
    DrawSelectionFrame(sel.drawingDc, sel.pickedRect);
  }
  sel.previousPicked = sel.picked;
}

// Mouse positions of the window are screen positions: the window lies at (0, 0) and the
// layer draws no frame around it.
LRESULT AreaSelectWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  AreaSelection* selection = activeSelection;
  if (!selection) return 0;
  AreaSelection& sel = *selection;
  // The halves are signed 16-bit values: 0xFFFF means -1, one pixel left of or above the window,
  // not 65535.
  const POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  view::AppState* app = view::GetAppState();
  switch (message) {
    // Posted by WM_INITDIALOG, so the cursor and the mouse capture are set once the dialog is up.
    case WM_USER:
      if (app && app->captureWindow != kNoWindow)
        SendMessage(app->captureWindow, kNcActivate, 1, 0);
      if (sel.mode == 1) {
        if (app) view::SetWindowCursor(hwnd, app->cropCursor);
      } else {
        SetCapture(hwnd);
        if (app) view::SetWindowCursor(hwnd, app->fontCursor);
      }
      return 1;
    // Claims the background as erased. WM_PAINT covers the whole client area, and erasing first
    // would only flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintFrozenScreen(hwnd, sel);
      return 1;
    case WM_MOUSEMOVE:
      if (sel.mode == 0) {
        // A repeated message for the same position needs no new search of the windows. With
        // nothing picked the search is made again anyway.
        if (sel.picked != HWND{} && sel.moved && at.x == sel.lastMouse.x &&
            at.y == sel.lastMouse.y)
          return 1;
        sel.lastMouse = at;
        sel.moved = true;
        PickUnderPoint(sel, at);
        return 1;
      }
      sel.lastMouse = at;
      if (!sel.dragging) return 0;
      // Stays set even if the pointer returns to the anchor, so the button release can tell a drag
      // from a plain click.
      if (at.x != sel.anchor.x || at.y != sel.anchor.y) sel.dragMoved = true;
      // The old outline has to be inverted away before sel.outline is overwritten, since its
      // position is stored nowhere else.
      if (sel.outlineDrawn) DrawOutline(sel.drawingDc, sel.outline);
      sel.outlineDrawn = true;
      sel.outline = Normalized(sel.anchor, at);
      DrawOutline(sel.drawingDc, sel.outline);
      return 1;
    case WM_LBUTTONDOWN:
      if (sel.mode == 0) {
        // A click before any move has picked nothing yet: the window under the click.
        if (sel.picked == HWND{} || at.x != sel.lastMouse.x || at.y != sel.lastMouse.y)
          PickUnderPoint(sel, at);
        // A click where no window is picks nothing: the selection ends.
        if (sel.picked != HWND{}) DrawSelectionFrame(sel.drawingDc, sel.pickedRect);
        // The frame has been inverted away by now, so the frozen picture is left without it when
        // the window closes.
        EndSelection(sel, sel.picked != HWND{} ? 1 : 0);
        return 1;
      }
      // With the mouse captured the button release reaches this window wherever the pointer is by
      // then.
      SetCapture(hwnd);
      sel.anchor = at;
      sel.dragging = true;
      sel.dragMoved = false;
      // A single point for now, and outlineDrawn stays false: the first move has nothing to erase.
      sel.outline = Normalized(at, at);
      return 1;
    case WM_LBUTTONUP:
      // Window mode has already ended at the button press, and a release without a press in this
      // window has no anchor to measure from.
      if (sel.mode != 1 || !sel.dragging) return 1;
      ReleaseCapture();
      if (sel.outlineDrawn) DrawOutline(sel.drawingDc, sel.outline);
      sel.dragging = false;
      sel.outlineDrawn = false;
      sel.outline = Normalized(sel.anchor, at);
      // Stored even when it is only a line. The dialog then stays open, and Enter finds no
      // selection in it until a later drag gives one.
      sel.selected = sel.outline;
      if (HasSelection(sel)) {
        EndSelection(sel, 1);
      } else if (!sel.dragMoved) {
        // A click that drew nothing ends the selection; a drag to a line goes on.
        EndSelection(sel, 0);
      }
      return 1;
    case WM_RBUTTONDOWN:
      EndSelection(sel, 0);
      return 1;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) EndSelection(sel, 0);
      return 1;
    case WM_TIMER:
      // The program is being closed (its close waits for the capture), or the operation
      // is cancelled: the selection gives way.
      if (app && (app->closeAfterOperation || app->cancelRequested)) EndSelection(sel, 0);
      return 1;
    default:
      return 0;
  }
}

// Handles the dialog's start, its commands and its end, and passes the rest on to
// AreaSelectWndProc. Both work on activeSelection and ignore messages while there is none.
LRESULT AreaSelectDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  AreaSelection* sel = activeSelection;
  if (!sel) return 0;
  switch (message) {
    case WM_INITDIALOG:
      // Stored first because EndSelection closes this handle and PickUnderPoint leaves this window
      // out of its search.
      sel->dialog = dialog;
      // The whole screen is its client area: no caption or frame.
      SetWindowLong(dialog, GWL_STYLE,
                    GetWindowLong(dialog, GWL_STYLE) & ~LPARAM{WS_CAPTION | DS_MODALFRAME});
      MoveWindow(dialog, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 false);
      // Held as long as the dialog lives, for the inverted lines drawn outside WM_PAINT, and
      // released in WM_DESTROY.
      sel->drawingDc = GetDC(dialog);
      SetTimer(dialog, kCloseWatchTimer, kCloseWatchPeriod, nullptr);
      PostMessage(dialog, WM_USER, 0, 0);
      return 1;
    // Ids 1 and 2 are IDOK and IDCANCEL, which the dialog manager sends for Enter and Escape.
    case WM_COMMAND:
      // Enter takes what is selected; with nothing selected it ends the selection.
      if ((wParam & 0xFFFF) == 1) EndSelection(*sel, HasSelection(*sel) ? 1 : 0);
      if ((wParam & 0xFFFF) == 2) EndSelection(*sel, 0);
      return 1;
    case WM_DESTROY:
      KillTimer(dialog, kCloseWatchTimer);
      if (sel->drawingDc != HDC{}) ReleaseDC(dialog, sel->drawingDc);
      sel->drawingDc = HDC{};
      return 0;
    default:
      return AreaSelectWndProc(dialog, message, wParam, lParam);
  }
}

constexpr DialogItemResource kRectDlgItems[] = {{1, "BUTTON", 0, 0, 0, 1, 1, "OK"}};
// Made small: its WM_INITDIALOG gives it the whole screen, so no surface larger than the
// screen is ever made for it.
constexpr DialogResource kRectDlg = {"RECTDLG", 0, 0, 1, 1, "", kRectDlgItems, 1};

// State of one search down the window tree. slots[d] keeps the first hit at nesting depth d, and
// depth is the level being enumerated at the moment.
struct PickSearch {
  int depth = 0;
  HWND slots[kPickDepth] = {};
  HWND excluded{};
  POINT point{};
};

// "Below" means deeper in the window tree, which is a higher slot number.
bool FoundAtOrBelow(const PickSearch& search) {
  for (int d = search.depth; d < kPickDepth; ++d)
    if (search.slots[d] != HWND{}) return true;
  return false;
}

bool PickChildWindowCallback(HWND window, LPARAM data);

// Returns true to go on enumerating and false to stop. Windows enumerates from the top of the Z
// order down, so the first hit at a depth is the visible one. Say the point is in top window A and
// its child B: slot 0 gets A, slot 1 gets B, B ends the child enumeration, A ends the outer one,
// and PickWindowAtPoint returns B.
bool PickTopWindowCallback(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<PickSearch*>(data);
  // The selection window covers the whole screen, so without this it would be the first hit at
  // every point.
  if (window == search->excluded) return true;
  RECT r{};
  if (IsScreenWindowVisible(window) && GetWindowScreenRect(window, &r) &&
      IsPointInRect(search->point, r)) {
    if (search->slots[search->depth] == HWND{}) search->slots[search->depth] = window;
    // A minimised window shows no children to pick. The depth test keeps the index inside slots.
    if (!IsIconic(window) && search->depth + 1 < kPickDepth) {
      // Raised just for the enumeration of the children and lowered right after it, so the
      // siblings of this window are entered at their own level.
      ++search->depth;
      EnumChildWindows(window, PickChildWindowCallback, data);
      --search->depth;
    }
  }
  return !FoundAtOrBelow(*search);
}

bool PickChildWindowCallback(HWND window, LPARAM data) {
  return PickTopWindowCallback(window, data);
}

// Dashes of 8 pixels 16 apart from the lower end, the last one ending at the upper end;
// a line up to 40 pixels long is drawn whole.
void DrawDashedLine(HDC dc, int from, int to, int at, bool horizontal) {
  auto line = [&](int a, int b) {
    if (horizontal) {
      MoveTo(dc, a, at);
      LineTo(dc, b, at);
    } else {
      MoveTo(dc, at, a);
      LineTo(dc, at, b);
    }
  };
  // Sorting the ends puts the dashes in the same places whichever way the caller runs the line, so
  // drawing the frame again hits the same pixels.
  const int lo = std::min(from, to), hi = std::max(from, to);
  if (hi - lo <= 40) {
    line(from, to);
    return;
  }
  // From 0 to 100 the count is (100 - 8) / 16 = 5: dashes start at 0, 16, 32, 48 and 64, and the
  // closing one runs from 92 to 100. The division rounds down, so the closing dash does not
  // overlap the one before it; under R2_NOT an overlap would cancel out.
  for (int k = 0; k < (hi - lo - 8) / 16; ++k) line(lo + 16 * k, lo + 16 * k + 8);
  line(hi - 8, hi);
}

// --- Bands ---

// Bits of a band pixel: the planes' bits together, 24 above 8 bits.
int BandBits(const CaptureState& s) {
  // Four planes of 1 bit make 4-bit pixels, one plane of 8 bits makes 8-bit pixels. The 24 stands
  // for the layout that PackRow writes as 4 bytes per pixel.
  return s.bits > 8 ? 24 : s.bits * s.planes;
}

// The largest pixel value, with its bits all set: 15 for four planes of 1 bit, 255 for 8 bits,
// 0xFFFFFF above that. The pointer inverts with it and the border uses it as the opposite of 0.
uint32_t ValueMask(int bits, int planes) {
  if (bits > 8) return 0xFFFFFF;
  return (1u << (bits * planes)) - 1;
}

// One captured row of the rectangle as pixel values into out.
void ReadCapturedRow(CaptureState& s, int y, uint32_t* out) {
  // y is a row of sourceDc, not of the picture, and out must have room for the width of the area
  // without the border. The row passes through the one-row bitmap in rowDc, from which GDI can
  // read the bits back.
  const int width = Width(s.area);
  BitBlt(s.rowDc, 0, 0, width, 1, s.sourceDc, s.area.left, y, SRCCOPY);
  if (s.bits > 8) {
    BITMAPINFO info{};
    // Asking for 24 bits whatever the display has lets GDI convert 16 or 32-bit pixels, so one
    // loop serves them.
    info.bmiHeader = {40, width, 1, 1, 24, BI_RGB, DibRowBytes(width, 24), 0, 0, 0, 0};
    // A read that fails then gives a black row instead of the previous row again.
    std::fill(s.deviceRow.begin(), s.deviceRow.end(), 0);
    (void)GetDIBits(s.rowDc, s.rowBitmap, 0, 1, s.deviceRow.data(), &info, DIB_RGB_COLORS);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &s.deviceRow[size_t(x) * 3];
      const uint32_t first = p[0], second = p[1], third = p[2];
      // Blue, green, red as a DIB holds them; a display that answers red first is turned.
      out[x] = s.redFirst ? (first << 16 | second << 8 | third) : (third << 16 | second << 8 | first);
    }
    return;
  }
  // Distance from one plane's row to the next in deviceRow. The open sizes the buffer as this
  // times the number of planes.
  const size_t planeBytes = raster::PlanarRowBytes(static_cast<uint16_t>(width)) * size_t(s.bits);
  std::fill(s.deviceRow.begin(), s.deviceRow.end(), 0);
  (void)GetBitmapBits(s.rowBitmap, static_cast<long>(s.deviceRow.size()), s.deviceRow.data());
  for (int x = 0; x < width; ++x) {
    uint32_t value = 0;
    for (int plane = 0; plane < s.planes; ++plane) {
      const uint8_t* row = &s.deviceRow[size_t(plane) * planeBytes];
      const size_t bit = size_t(x) * size_t(s.bits);
      // The leftmost pixel sits in the highest bits. With 4 bits, x = 3 starts at bit 12: byte 1,
      // shift 8 - 4 - 4 = 0, the low half. With 1 bit, x = 10 is in byte 1, shifted by 5.
      const uint32_t v = (row[bit / 8] >> (8 - s.bits - bit % 8)) & ((1u << s.bits) - 1);
      // Plane 0 supplies the lowest bit: a pixel set in planes 0 and 2 of a 1-bit display gets the
      // value 1 + 4 = 5.
      value |= v << (plane * s.bits);
    }
    out[x] = value;
  }
}

// Packs band row values into the band's layout.
void PackRow(const uint32_t* values, int width, int bits, uint8_t* out) {
  // Values hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so writing the low byte
  // first gives blue, green, red.
  if (bits > 8) {
    for (int x = 0; x < width; ++x) {
      out[4 * x] = static_cast<uint8_t>(values[x]);
      out[4 * x + 1] = static_cast<uint8_t>(values[x] >> 8);
      out[4 * x + 2] = static_cast<uint8_t>(values[x] >> 16);
      out[4 * x + 3] = 0;
    }
    return;
  }
  for (int x = 0; x < width; ++x) {
    const size_t bit = size_t(x) * size_t(bits);
    // Bits are OR-ed into place, so out has to start zeroed. At 4 bits the even pixels shift by 4
    // into the high half of the byte and the odd ones by 0 into the low half.
    out[bit / 8] |= static_cast<uint8_t>((values[x] & ((1u << bits) - 1)) << (8 - bits - bit % 8));
  }
}

void ReleaseSelection() {
  selectionRecord.reset();
  activeSelection = nullptr;
}

// Accepts a null or partly filled state and hands code back, so a caller can clean up and return
// in one statement. The palette and the declared operators belong to the header and stay for
// CloseCaptureSource.
Result FreeCaptureState(engine::ImageHeader* src, CaptureState* s, Result code) {
  if (s) {
    // Tests the bitmap and not sourceDc, because in the screen method sourceDc is screenDc, which
    // is deleted further down.
    if (s->screenCopy != HBITMAP{}) {
      SelectObject(s->sourceDc, s->previousSource);
      DeleteObject(s->screenCopy);
      DeleteDC(s->sourceDc);
    }
    if (s->menuDc != HDC{}) {
      SelectObject(s->menuDc, s->previousMenu);
      DeleteObject(s->menuSaveBitmap);
      DeleteDC(s->menuDc);
    }
    if (s->rowDc != HDC{}) {
      // Empty when the menu image has already been taken out of rowDc and no row bitmap has
      // followed it.
      if (s->previousRow != HGDIOBJ{}) SelectObject(s->rowDc, s->previousRow);
      DeleteDC(s->rowDc);
    }
    if (s->rowBitmap != HBITMAP{}) DeleteObject(s->rowBitmap);
    if (s->menuImageBitmap != HBITMAP{}) DeleteObject(s->menuImageBitmap);
    if (s->screenDc != HDC{}) DeleteDC(s->screenDc);
  }
  if (src && src->filterState == s) src->filterState = nullptr;
  formats::FreeFilterState(s);
  ReleaseSelection();
  return code;
}

// Runs the selection window over the frozen screen; 0, -1007 or -1011.
Result RunSelection(CaptureState& s) {
  try {
    selectionRecord = std::make_unique<AreaSelection>();
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  activeSelection = selectionRecord.get();
  AreaSelection& sel = *activeSelection;
  // The record is filled before the dialog opens, since its first messages already read the mode
  // and paint from these DCs.
  sel.mode = s.method == Method::kArea ? 1 : 0;
  sel.menuShown = s.menuShown;
  sel.menuRect = s.menuRect;
  // PrepareMenuImage left the menu's image selected in rowDc, which is not needed for reading rows
  // until the selection is over.
  sel.menuImageDc = s.menuShown ? s.rowDc : HDC{};
  sel.frozenDc = s.sourceDc;
  // What cancels the selection from now on is meant for it.
  if (view::AppState* app = view::GetAppState()) app->cancelRequested = 0;
  const intptr_t result =
      DialogBoxIndirectParam(HINSTANCE{}, kRectDlg, view::Frame().frameWindow, AreaSelectDlgProc,
                             reinterpret_cast<LPARAM>(activeSelection));
  if (view::AppState* app = view::GetAppState(); app && app->captureWindow != kNoWindow)
    PostMessage(app->captureWindow, kNcActivate, 1, 0);
  (void)view::PumpMessages();
  // Also covers a dialog that could not be opened, as that does not return 1 either.
  if (result != 1) return kErrUserAbort;
  if (s.menuShown) {
    // The menu as it showed goes into the picture; what it covered is kept for the end.
    BitBlt(s.menuDc, 0, 0, Width(s.menuRect), Height(s.menuRect), s.sourceDc, s.menuRect.left,
           s.menuRect.top, SRCCOPY);
    BitBlt(s.sourceDc, s.menuRect.left, s.menuRect.top, Width(s.menuRect), Height(s.menuRect),
           s.rowDc, 0, 0, SRCCOPY);
    // Frees rowDc for the one-row bitmap that the open selects next. The emptied previousRow tells
    // the open to remember the original object again.
    SelectObject(s.rowDc, s.previousRow);
    s.previousRow = HGDIOBJ{};
    DeleteObject(s.menuImageBitmap);
    s.menuImageBitmap = HBITMAP{};
  }
  if (s.method == Method::kWindow) {
    // The rectangle is asked for again after the dialog has closed, so a window destroyed in the
    // meantime ends the capture as an abort.
    if (sel.picked == HWND{} || !GetWindowScreenRect(sel.picked, &s.area)) return kErrUserAbort;
  } else {
    // Turns inclusive corners into exclusive ones: a drag from (10, 10) to (19, 14) becomes 10,
    // 10, 20, 15, which is 10 by 5 pixels.
    s.area = RECT{sel.selected.left, sel.selected.top, sel.selected.right + 1,
                  sel.selected.bottom + 1};
  }
  return kOk;
}

// Finding no menu is a success that leaves menuShown false. On failure the handles made so far
// stay in s, and the caller frees them through FreeCaptureState.
Result PrepareMenuImage(CaptureState& s) {
  const HWND menu = FindVisibleWindowOfClass(kMenuClass);
  if (menu == kNoWindow || !GetWindowScreenRect(menu, &s.menuRect)) return kOk;
  s.menuDc = CreateCompatibleDC(s.screenDc);
  s.menuSaveBitmap = CreateCompatibleBitmap(s.screenDc, Width(s.menuRect), Height(s.menuRect));
  s.menuImageBitmap = CreateCompatibleBitmap(s.screenDc, Width(s.menuRect), Height(s.menuRect));
  if (s.menuDc == HDC{} || s.menuSaveBitmap == HBITMAP{} || s.menuImageBitmap == HBITMAP{})
    return kErrOutOfMemory;
  s.previousMenu = SelectObject(s.menuDc, s.menuSaveBitmap);
  s.previousRow = SelectObject(s.rowDc, s.menuImageBitmap);
  BitBlt(s.rowDc, 0, 0, Width(s.menuRect), Height(s.menuRect), s.screenDc, s.menuRect.left,
         s.menuRect.top, SRCCOPY);
  // Set last, so the flag stands for a complete image and a valid menuRect.
  s.menuShown = true;
  return kOk;
}

// A count of 0 means true colour, which has no palette. The count is at most 256 otherwise, as the
// display has 8 bits or fewer.
Result SetCapturePalette(engine::ImageHeader* src, CaptureState& s, uint32_t colours) {
  if (colours == 0 || colours > 256) return kOk;
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(size_t(colours) * 3));
  if (!palette) return kErrOutOfMemory;
  // Handed to the header before it is filled: it outlives the capture state and is freed in
  // CloseCaptureSource.
  src->palette = palette;
  // On a palette display the meaning of an index can change at run time, so the system is asked
  // for the current colours.
  if (s.rasterCaps & RC_PALETTE) return CopySystemPalette(s.screenDc, colours, palette);
  // The colours the display's values stand for; the 16 standard ones when it says none.
  const std::vector<uint32_t> display = DisplayIndexColours();
  for (uint32_t i = 0; i < colours; ++i) {
    // Display colours come as 0xRRGGBB, stored here red first.
    if (i < display.size()) {
      palette[3 * i] = static_cast<uint8_t>(display[i] >> 16);
      palette[3 * i + 1] = static_cast<uint8_t>(display[i] >> 8);
      palette[3 * i + 2] = static_cast<uint8_t>(display[i]);
    } else if (i < 16) {
      std::memcpy(&palette[3 * i], kDefaultPalette[i], 3);
    }
  }
  return kOk;
}

// Needs the clipped area and the depth already rounded to 24, so the open calls it after both
// steps.
void DescribeHeader(engine::ImageHeader* src, const CaptureState& s) {
  // One border pixel on each side: a capture of 640 by 480 gives a picture of 642 by 482.
  const int extra = s.border ? 2 : 0;
  // The picture goes into one image store whatever reads it: the screen shows it from
  // there, and a file export reads its rows back from it. The store takes packed rows,
  // so the planes of a planar display are joined into packed pixels of their depth.
  src->flags = engine::kHeaderRaster | engine::kHeaderYDown | engine::kHeaderWholeStore |
               engine::kHeaderPackedBands;
  src->originX = src->originY = 0;
  src->width = Width(s.area) + extra;
  src->height = Height(s.area) + extra;
  src->bitsPerPixel = static_cast<uint8_t>(s.bits * s.planes);
  src->paletteBits = static_cast<uint8_t>(s.bits);
  // Four planes of 1 bit give 16 colours, with white and the last index at 15. Above 8 bits the
  // count is 0 and the palette fields are left alone.
  const uint32_t colours = s.bits > 8 ? 0 : 1u << (s.bits * s.planes);
  if (colours >= 1 && colours <= 256) {
    src->paletteFlags = 0xA8;
    src->blackIndex = 0;
    src->whiteIndex = static_cast<uint16_t>(colours - 1);
    src->firstIndex = 0;
    src->lastIndex = static_cast<uint16_t>(colours - 1);
  }
  src->pitchX = src->pitchY = kCapturePitch;
  src->pageNumber = 1;
  std::memcpy(src->tag, "CAP", 4);
}

// Rows of the next band, border rows included, and whether it is the first or last.
struct BandPlan {
  int capturedRows;
  int rows;
  bool first;
  bool last;
  int width;
};

// Splits the remaining rows into bands within the budget. With a border, a height of 50 and room
// for 20 rows, the bands take 18, 19 and 13 captured rows; with the top and bottom border they are
// 19, 19 and 14 rows high, 52 together.
BandPlan PlanBand(const CaptureState& s, size_t budget) {
  const int width = Width(s.area) + (s.border ? 2 : 0);
  const int height = Height(s.area);
  const size_t rowBytes = raster::PackedRowBytes(static_cast<uint16_t>(width), BandBits(s));
  const size_t room = std::min(budget, raster::kMaxBandPayloadBytes - raster::kBandHeaderBytes);
  // One row goes out even if it is larger than the budget, as a band of no rows would stop the
  // capture from advancing.
  int rows = std::max<int>(1, static_cast<int>(room / std::max<size_t>(rowBytes, 1)));
  BandPlan plan{};
  plan.width = width;
  plan.first = s.currentRow == 0;
  const int borderRows = s.border ? (plan.first ? 1 : 0) : 0;
  const int left = height - s.currentRow;
  // The last band's bottom border row must fit the item too.
  int captured = std::min(left, std::max(1, rows - borderRows - (s.border ? 1 : 0)));
  plan.capturedRows = captured;
  plan.last = captured == left;
  // The reserved place for the bottom border is used in the last band; in the bands before it the
  // row stays free.
  plan.rows = captured + borderRows + (s.border && plan.last ? 1 : 0);
  return plan;
}

// done is set before the state goes, so a further ReadCaptureRows call finds no state but still
// answers kOk.
Result FinishCapture(engine::ImageHeader* src, CaptureState* s) {
  src->done = 1;
  // Has to come before FreeCaptureState, which deletes both DCs used here.
  if (s->menuShown && s->menuDc != HDC{}) {
    BitBlt(s->sourceDc, s->menuRect.left, s->menuRect.top, Width(s->menuRect),
           Height(s->menuRect), s->menuDc, 0, 0, SRCCOPY);
  }
  (void)FreeCaptureState(src, s, kOk);
  SpeakerBeep(kEndTone, kToneLength);
  return kOk;
}

}  // namespace

// --- Entry points ---

Result CopySystemPalette(HDC dc, unsigned count, uint8_t* out) {
  // out must hold 3 * count bytes, written red, green, blue. Entries the system does not supply
  // come out black.
  std::vector<PALETTEENTRY> entries;
  try {
    entries.resize(count);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const unsigned got = GetSystemPaletteEntries(dc, 0, count, entries.data());
  for (unsigned i = 0; i < count; ++i) {
    const PALETTEENTRY e = i < got ? entries[i] : PALETTEENTRY{};
    out[3 * i] = e.peRed;
    out[3 * i + 1] = e.peGreen;
    out[3 * i + 2] = e.peBlue;
  }
  return kOk;
}

// The right and bottom edges count as inside. Two windows that touch can both contain a point, and
// the first one enumerated wins.
bool IsPointInRect(POINT point, const RECT& rect) {
  return rect.left <= point.x && point.x <= rect.right && rect.top <= point.y &&
         point.y <= rect.bottom;
}

// Gives the most deeply nested window at the point, or null when there is none. An open menu goes
// first, so it can be picked as a whole.
HWND PickWindowAtPoint(HWND excluded, POINT point, bool menuShown) {
  if (menuShown) {
    const HWND menu = FindVisibleWindowOfClass(kMenuClass);
    RECT r{};
    if (menu != kNoWindow && GetWindowScreenRect(menu, &r) && IsPointInRect(point, r)) return menu;
  }
  PickSearch search;
  search.excluded = excluded;
  search.point = point;
  EnumWindows(PickTopWindowCallback, reinterpret_cast<LPARAM>(&search));
  // Searched from the deepest slot up, so a control is preferred to the window that contains it.
  for (int d = kPickDepth - 1; d >= 0; --d)
    if (search.slots[d] != HWND{}) return search.slots[d];
  return HWND{};
}

void DrawDashedHLine(HDC dc, int x1, int x2, int y) {
  DrawDashedLine(dc, x1, x2, y, true);
}

void DrawDashedVLine(HDC dc, int y1, int y2, int x) {
  DrawDashedLine(dc, y1, y2, x, false);
}

// Inverts, so a second call with the same rectangle erases the frame; PickUnderPoint and the click
// rely on that. A null dc draws nothing.
void DrawSelectionFrame(HDC dc, const RECT& rect) {
  if (dc == HDC{}) return;
  const int oldRop = SetROP2(dc, R2_NOT);
  const HPEN pen = CreatePen(PS_DASH, 4, RGB(0, 0, 0));
  const HGDIOBJ oldPen = SelectObject(dc, pen);
  // The horizontal sides stop 4 pixels short of the corners, the pen's width, so that they keep
  // clear of the vertical sides, where inverting twice would leave gaps.
  DrawDashedHLine(dc, rect.left + 4, rect.right - 4, rect.top);
  DrawDashedVLine(dc, rect.top, rect.bottom, rect.right);
  DrawDashedHLine(dc, rect.right - 4, rect.left + 4, rect.bottom);
  DrawDashedVLine(dc, rect.bottom, rect.top, rect.left);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SetROP2(dc, oldRop);
}

// Mask rows are 4 bytes long with the leftmost pixel in the highest bit. Row 2, column 10 is byte
// 1 + 8 = 9, bit 5.
void GetCursorMaskBits(const CursorShape& shape, int row, int column, int* andBit, int* xorBit) {
  const int byte = column / 8 + row * 4;
  const int bit = 7 - column % 8;
  *andBit = (shape.andMask[byte] >> bit) & 1;
  *xorBit = (shape.xorMask[byte] >> bit) & 1;
}

// Returns the number of pointer rows that fell into this band. A pointer across two bands is drawn
// in parts: with its top at 90 and bands of 100 rows, the first band gets 10 rows and the second
// 22.
int DrawCursorIntoBand(const CursorShape& shape, int left, int top, CaptureBandPixels band) {
  const int bandTop = band.firstRow, bandBottom = band.firstRow + band.rows;
  if (top + kCursorSize < bandTop || top > bandBottom) return 0;
  // Sideways the shape is drawn whole or not at all, which keeps left + c inside the row. Up and
  // down it is cut to the band.
  if (left < 0 || left + kCursorSize > band.width) return 0;
  const int from = std::max(top, bandTop), to = std::min(top + kCursorSize, bandBottom);
  for (int y = from; y < to; ++y) {
    uint32_t* row = &band.values[size_t(y - bandTop) * size_t(band.width)];
    for (int c = 0; c < kCursorSize; ++c) {
      int andBit = 0, xorBit = 0;
      GetCursorMaskBits(shape, y - top, c, &andBit, &xorBit);
      uint32_t& pixel = row[left + c];
      // The usual mask rule: AND 0 gives 0, or the full mask value if XOR is 1; AND 1 keeps the
      // pixel, or inverts it if XOR is 1.
      if (!andBit) pixel = 0;
      if (xorBit) pixel ^= band.valueMask;
    }
  }
  return std::max(0, to - from);
}

// Fills the ring that ReadCaptureRows left empty, working from the pixels just inside it. Two
// border columns need at least one picture column between them, hence the width of 3.
void DrawCaptureBorder(CaptureBandPixels band, bool firstBand, bool lastBand) {
  const int a = band.width;
  if (a < 3 || band.rows < 1) return;
  auto at = [&](int row, int column) -> uint32_t& {
    return band.values[size_t(row) * size_t(a) + size_t(column)];
  };
  // Next to a 0 the border takes the highest value, next to any other value 0. At 4 bits a
  // neighbour 0 gives 15 and a neighbour 7 gives 0.
  auto contrast = [&](uint32_t v) { return v == 0 ? band.valueMask : 0u; };
  int firstInner = 0, lastInner = band.rows - 1;
  // The top border reads row 1, so it needs a second row. Corners copy from the diagonal
  // neighbour, because the cells beside them belong to the border themselves.
  if (firstBand && band.rows >= 2) {
    for (int x = 1; x <= a - 2; ++x) at(0, x) = contrast(at(1, x));
    at(0, 0) = contrast(at(1, 1));
    at(0, a - 1) = contrast(at(1, a - 2));
    firstInner = 1;
  }
  if (lastBand && band.rows >= 2) {
    const int last = band.rows - 1;
    for (int x = 1; x <= a - 2; ++x) at(last, x) = contrast(at(last - 1, x));
    at(last, 0) = contrast(at(last - 1, 1));
    at(last, a - 1) = contrast(at(last - 1, a - 2));
    lastInner = last - 1;
  }
  // Runs between the border rows, which have their corners by now; going over them would take the
  // corners from border pixels.
  for (int y = firstInner; y <= lastInner; ++y) {
    at(y, a - 1) = contrast(at(y, a - 2));
    at(y, 0) = contrast(at(y, 1));
  }
}

// Settles everything the bands depend on: settings, display layout, source, area, header and row
// buffers. A failure after the state exists leaves through FreeCaptureState, so no filterState
// remains on the header.
Result OpenCaptureSource(engine::ImageHeader* src, engine::ImageHeader*, engine::FilterDriver*) {
  if (!src) return kErrSourceCorrupt;
  src->filterState = nullptr;
  SpeakerBeep(kStartTone, kToneLength);
  auto* s = formats::NewFilterState<CaptureState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  core::TagList* settings = view::Frame().settingsTags;
  const char* border = core::GetTag(settings, "CAPBORDER");
  // The second letter tells "ON" from "OFF". Testing border[0] first keeps the read inside an
  // empty string.
  s->border = border && border[0] && border[1] == 'N';
  const char* showCursor = core::GetTag(settings, "SHOWCURSOR");
  // Looser than CAPBORDER: any value whose second letter is not F shows the pointer, while a
  // missing or empty setting hides it.
  if (showCursor && showCursor[0] && showCursor[1] != 'F' && showCursor[1] != 'f') {
    if (const CursorShape* shape = LockCaptureCursor(GETSCREENCAPTURECURSOR())) {
      s->cursor = *shape;
      POINT at{};
      GetCursorPos(&at);
      // The position is that of the hot spot. At (100, 100) with a hot spot of (4, 6), the shape
      // starts at (96, 94).
      s->cursorAt = POINT{at.x - shape->hotX, at.y - shape->hotY};
      s->cursorShown = true;
    }
  }
  // The low byte of GetVersion is the major version of Windows.
  if (((GetVersion() & 0xFF)) < 3) return FreeCaptureState(src, s, kErrSourceCorrupt);

  s->screenDc = CreateDC("DISPLAY", "", "", nullptr);
  s->bits = GetDeviceCaps(s->screenDc, BITSPIXEL);
  s->planes = std::max(1, GetDeviceCaps(s->screenDc, PLANES));
  s->rasterCaps = GetDeviceCaps(s->screenDc, RASTERCAPS);
  s->rowDc = CreateCompatibleDC(s->screenDc);
  if (s->screenDc == HDC{} || s->rowDc == HDC{}) return FreeCaptureState(src, s, kErrOutOfMemory);
  if (s->planes == 1 && s->bits > 8) s->redFirst = view::DisplayDibIsRgbOrder();
  // Beyond four planes there is no layout to read.
  if (s->planes > 4 || (s->planes > 1 && s->bits != 1))
    return FreeCaptureState(src, s, kErrSourceCorrupt);
  (void)RefreshScreenDc();

  const char* method = core::GetTag(settings, "CAPMETHOD");
  if (method && method[0] == 'A') s->method = Method::kArea;
  if (method && method[0] == 'W') s->method = Method::kWindow;
  if (method && method[0] != 'S' && AnyPopup()) {
    if (Result r = PrepareMenuImage(*s)) return FreeCaptureState(src, s, r);
  }
  const int screenWidth = GetDeviceCaps(s->screenDc, HORZRES);
  const int screenHeight = GetDeviceCaps(s->screenDc, VERTRES);
  if (s->method == Method::kScreen) {
    s->sourceDc = s->screenDc;
    s->area = RECT{0, 0, screenWidth, screenHeight};
  } else {
    s->sourceDc = CreateCompatibleDC(s->screenDc);
    s->screenCopy = CreateCompatibleBitmap(s->screenDc, screenWidth, screenHeight);
    if (s->sourceDc == HDC{} || s->screenCopy == HBITMAP{})
      return FreeCaptureState(src, s, kErrOutOfMemory);
    s->previousSource = SelectObject(s->sourceDc, s->screenCopy);
    // Copied before the selection window opens, because that window covers the screen and shows
    // this copy.
    BitBlt(s->sourceDc, 0, 0, screenWidth, screenHeight, s->screenDc, 0, 0, SRCCOPY);
    if (Result r = RunSelection(*s)) return FreeCaptureState(src, s, r);
    ReleaseSelection();
  }
  s->area = IntersectWithScreen(s->area, screenWidth, screenHeight);
  // 0x7FFD is 32765. With two border pixels that makes 32767, the largest value the band header's
  // signed 16-bit first row can hold.
  if (Width(s->area) < 1 || Height(s->area) < 1 || Width(s->area) > 0x7FFD ||
      Height(s->area) > 0x7FFD)
    return FreeCaptureState(src, s, kErrSourceCorrupt);
  // Depths such as 16 and 32 become 24 here, since ReadCapturedRow has GDI convert to that. The
  // header, the palette and the row buffer below depend on the new value.
  if (s->bits > 8) s->bits = 24;
  const int offset = s->border ? 1 : 0;
  // From screen to picture coordinates: a shape at x = 96 with the area starting at 50 and a
  // border lands at 1 + 96 - 50 = 47.
  s->cursorAt.x += offset - s->area.left;
  s->cursorAt.y += offset - s->area.top;

  DescribeHeader(src, *s);
  const uint32_t colours = s->bits > 8 ? 0 : 1u << (s->bits * s->planes);
  if (Result r = SetCapturePalette(src, *s, colours)) return FreeCaptureState(src, s, r);
  if (Result r = formats::InstallDeclaredOps(src, kCaptureOps)) return FreeCaptureState(src, s, r);

  const int width = Width(s->area);
  // Made compatible with the screen and not with rowDc, as a fresh memory DC holds a monochrome
  // bitmap and would give a 1-bit row.
  s->rowBitmap = CreateCompatibleBitmap(s->screenDc, width, 1);
  if (s->rowBitmap == HBITMAP{}) return FreeCaptureState(src, s, kErrOutOfMemory);
  const HGDIOBJ previous = SelectObject(s->rowDc, s->rowBitmap);
  // If the menu image is still selected, previousRow already holds the original object and must
  // not be replaced by that image.
  if (s->previousRow == HGDIOBJ{}) s->previousRow = previous;
  try {
    s->deviceRow.resize(s->bits > 8 ? DibRowBytes(width, 24)
                                    : raster::PlanarRowBytes(static_cast<uint16_t>(width)) *
                                          size_t(s->bits) * size_t(s->planes));
  } catch (const std::bad_alloc&) {
    return FreeCaptureState(src, s, kErrOutOfMemory);
  }
  return kOk;
}

// Delivers one band per call, and the call that writes the last band also finishes the capture. A
// failure frees the state, so reading cannot be resumed after it.
Result ReadCaptureRows(engine::ImageHeader* src) {
  CaptureState* s = StateOf(src);
  if (!s) return src && src->done ? kOk : kErrSourceCorrupt;
  if (s->currentRow >= Height(s->area)) return FinishCapture(src, s);
  const size_t budget = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  const BandPlan plan = PlanBand(*s, budget);
  const int offset = s->border ? 1 : 0;
  try {
    s->values.assign(size_t(plan.rows) * size_t(plan.width), 0);
  } catch (const std::bad_alloc&) {
    return FreeCaptureState(src, s, kErrOutOfMemory);
  }
  // Captured rows are placed one row down and one column in where there is a border, which leaves
  // the ring around them at 0 for DrawCaptureBorder.
  const int top = plan.first && s->border ? 1 : 0;
  for (int i = 0; i < plan.capturedRows; ++i) {
    uint32_t* row = &s->values[size_t(top + i) * size_t(plan.width) + size_t(offset)];
    ReadCapturedRow(*s, s->area.top + s->currentRow + i, row);
  }
  CaptureBandPixels band{s->values, plan.width, plan.rows, s->bandFirstRow,
                         ValueMask(s->bits, s->planes)};
  // The pointer goes in before the border, so that the border contrasts with the pointer's pixels
  // where the two meet.
  if (s->cursorShown)
    s->cursorRowsDone += DrawCursorIntoBand(s->cursor, s->cursorAt.x, s->cursorAt.y, band);
  if (s->border) DrawCaptureBorder(band, plan.first, plan.last);

  const int bits = BandBits(*s);
  size_t payloadBytes = 0;
  Result r = raster::PackedBandPayloadBytes(static_cast<uint16_t>(plan.width),
                                            static_cast<uint16_t>(plan.rows), bits, &payloadBytes);
  if (r) return FreeCaptureState(src, s, r);
  auto* payload = static_cast<uint8_t*>(core::OpFileAllocItem(21, payloadBytes));
  if (!payload) return FreeCaptureState(src, s, kErrInsufficientMemory);
  uint8_t* data = payload + raster::kBandHeaderBytes;
  const size_t rowBytes = raster::PackedRowBytes(static_cast<uint16_t>(plan.width), bits);
  for (int y = 0; y < plan.rows; ++y)
    PackRow(&s->values[size_t(y) * size_t(plan.width)], plan.width, bits,
            data + size_t(y) * rowBytes);
  const raster::PackedBandHeader header{0, static_cast<int16_t>(s->bandFirstRow),
                                        static_cast<uint16_t>(plan.width),
                                        static_cast<uint16_t>(plan.rows), static_cast<uint8_t>(bits)};
  r = raster::WritePackedBandHeader(header, std::span<uint8_t>(payload, payloadBytes));
  // A failed write for which the file has no error recorded still gets a code, so it cannot pass
  // for a written band.
  if (r == kOk && core::OpFileWriteBuiltItem(src->opFile, payload) < 0) {
    r = core::OpFileGetError(src->opFile);
    if (r == kOk) r = kErrInsufficientMemory;
  }
  (void)core::OpFileFreeItem(payload);
  if (r) return FreeCaptureState(src, s, r);
  // The two counters differ by the top border: after a first band of 18 captured rows, currentRow
  // is 18 and bandFirstRow 19.
  s->currentRow += plan.capturedRows;
  s->bandFirstRow += plan.rows;
  // Tested before the finish, so a cancel during the last band counts as an abort and done stays
  // unset.
  if (src->status && formats::Aborted(src))
    return FreeCaptureState(src, s, kErrUserAbort);
  if (s->currentRow >= Height(s->area)) return FinishCapture(src, s);
  return kOk;
}

// Works after a finished, a failed or an interrupted capture: the state is freed if it is still
// there, then the palette and the operators that the open gave the header.
Result CloseCaptureSource(engine::ImageHeader* src) {
  if (!src) return kOk;
  if (CaptureState* s = StateOf(src)) (void)FreeCaptureState(src, s, kOk);
  formats::FreeBlock(src->palette);
  formats::FreeBlock(src->declaredOps);
  return kOk;
}

// Fills the engine's shared driver entry, so it has to run before a capture is opened. The engine
// then calls open, process for the bands, and close.
void InstallCaptureSource() {
  engine::captureSourceDriver.open = OpenCaptureSource;
  engine::captureSourceDriver.process = ReadCaptureRows;
  engine::captureSourceDriver.close = CloseCaptureSource;
}

}  // namespace krpls::interop
