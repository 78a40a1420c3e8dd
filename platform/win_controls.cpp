// The standard controls' common part: the state each control keeps beside its window
// (the window text is the text of a button, a static, an edit or a combo box's edit
// part), notifications to the parent, redraws, the drawing helpers, the messages every
// control answers alike, and the class table that registers each control's procedure.
// The controls themselves are in win_controls_button.cpp (buttons, group boxes,
// statics), win_controls_edit.cpp, win_controls_list.cpp, win_controls_combo.cpp and
// win_controls_scrollbar.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_controls_state.h"
#include "platform/win_dialog.h"

namespace krpls::platform {

using namespace controls;  // the state and helpers every control file shares

namespace controls {

// Keeps one ControlState per control window in a map by handle and gives the control procedures
// their common services. A procedure passes each message to CommonMessage first and handles the
// rest itself if done comes back false. Changes to the state are followed by Redraw, and the
// parent hears of them through Notify. The state appears on first use and goes with WM_NCDESTROY.
std::map<uint32_t, ControlState>& States() {
  static std::map<uint32_t, ControlState> states;
  return states;
}

ControlState& StateOf(HWND hwnd) {
  // Looking up an unknown handle creates a default state, so a call after WM_NCDESTROY would leave
  // a stray entry. References stay good while other controls are added, until this control's own
  // entry is erased.
  return States()[static_cast<uint32_t>(hwnd)];
}

HWND ParentOf(HWND hwnd) {
  return GetParent(hwnd);
}

void Notify(HWND control, uint16_t code) {
  HWND parent = ParentOf(control);
  if (parent == kNoWindow) return;
  // The id fills the low 16 bits and the code the high 16: id 1120 with code 2 gives 0x20460. The
  // parent's handler runs before this returns and may destroy the control, so callers should not
  // rely on its state afterwards.
  SendMessage(parent, WM_COMMAND,
              static_cast<WPARAM>(GetDlgCtrlID(control) & 0xFFFF) | (WPARAM{code} << 16),
              static_cast<LPARAM>(static_cast<uint32_t>(control)));
}

void Redraw(HWND hwnd) {
  // While WM_SETREDRAW has painting off, nothing is synchronised or invalidated, which keeps
  // filling a long list cheap.
  if (!StateOf(hwnd).redraw) return;
  SyncListScrollBar(hwnd);
  SyncDropList(hwnd);
  InvalidateRect(hwnd, nullptr, true);
}

const char* TextParam(LPARAM lParam) {
  const char* text = reinterpret_cast<const char*>(lParam);
  return text ? text : "";
}

// --- Drawing helpers ---

int FontHeight(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  SelectObject(dc, StateOf(hwnd).font);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  ReleaseDC(hwnd, dc);
  // tm starts zeroed, so a failed measurement also ends in the fallback of 13.
  return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

int ItemHeight(HWND hwnd) {
  // A height set for the control wins; otherwise a font of 13 gives rows of 15.
  if (StateOf(hwnd).itemHeight > 0) return StateOf(hwnd).itemHeight;
  return FontHeight(hwnd) + 2;
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
  // Four strips of one pixel inside r, whose right and bottom edges are exclusive: for a bottom of
  // 5 the last row is y = 4.
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, colour);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

void DottedFrame(HDC dc, const RECT& r) {
  // Every second pixel is set, counted from the left and top edges.
  for (int x = r.left; x < r.right; x += 2) {
    SetPixel(dc, x, r.top, 0);
    SetPixel(dc, x, r.bottom - 1, 0);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    SetPixel(dc, r.left, y, 0);
    SetPixel(dc, r.right - 1, y, 0);
  }
}

void Text(HDC dc, const RECT& r, std::string_view text, uint32_t format, COLORREF colour) {
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  DrawText(dc, text, &r, format | DT_SINGLELINE | DT_VCENTER);
}

void TabbedText(HDC dc, const RECT& r, std::string_view text, const std::vector<int>& stops,
                COLORREF colour) {
  // Tab stops are in dialog units, a quarter of the base width each: with a base of 8, a stop of
  // 40 lies 80 pixels from r.left.
  POINT base = GetDialogBaseUnits();
  int x = r.left;
  size_t tab = 0;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\t', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    RECT cell{x, r.top, r.right, r.bottom};
    Text(dc, cell, piece, DT_NOPREFIX, colour);
    if (end == std::string_view::npos) break;
    // A single stop repeats, so 40 means 40, 80, 120. Past the end of a longer list, or with no
    // stops, columns fall at multiples of 32 units.
    int stop = tab < stops.size() ? stops[tab] : (stops.size() == 1 ? stops[0] * int(tab + 1)
                                                                     : 32 * int(tab + 1));
    // The column comes from the stop alone, not from the width of the text before it, so a long
    // piece runs into the next column.
    x = r.left + stop * base.x / 4;
    ++tab;
    start = end + 1;
  }
}

LRESULT CommonMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, bool* done) {
  *done = true;
  switch (message) {
    case WM_SETFONT:
      StateOf(hwnd).font = static_cast<HFONT>(static_cast<uint32_t>(wParam));
      if (lParam) Redraw(hwnd);
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(static_cast<uint32_t>(StateOf(hwnd).font));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(GetWindowText(hwnd).size());
    case WM_SETREDRAW:
      StateOf(hwnd).redraw = wParam != 0;
      // Repaints for the changes whose Redraw calls were dropped while painting was off.
      if (wParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_ENABLE:
      Redraw(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as done: statics and buttons that are not owner-drawn fill their
      // own client area when they paint.
      return 1;
    case WM_NCDESTROY:
      // The procedures shown return at once when done is set, so their own StateOf call does not
      // bring the erased entry back.
      States().erase(static_cast<uint32_t>(hwnd));
      return DefWindowProc(hwnd, message, wParam, lParam);
    default:
      *done = false;
      return 0;
  }
}

}  // namespace controls

namespace {

struct ControlClass {
  const char* name;
  WNDPROC proc;
  uint32_t style;  // the lists take double-clicks
};
// Registering and unregistering both walk this table, so a new control class needs just one row
// here.
constexpr ControlClass kControlClasses[] = {
    {"BUTTON", ButtonProc, 0},
    {"STATIC", StaticProc, 0},
    {"EDIT", EditProc, 0},
    {"LISTBOX", ListBoxProc, CS_DBLCLKS},
    {"COMBOBOX", ComboBoxProc, CS_DBLCLKS},
    {"SCROLLBAR", ScrollBarProc, 0},
    {kDropListClass, DropListProc, CS_DBLCLKS},
};

}  // namespace

namespace detail {

void RegisterControlClasses() {
  for (const ControlClass& c : kControlClasses) {
    WNDCLASS wc{};
    wc.lpfnWndProc = c.proc;
    wc.style = c.style;
    wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
    wc.lpszClassName = c.name;
    RegisterClass(wc);
  }
}

void UnregisterControlClasses() {
  for (const ControlClass& c : kControlClasses) UnregisterClass(c.name, HINSTANCE{});
  // Drops the states of windows that are left, so a handle used again later does not start with
  // old values.
  States().clear();
}

}  // namespace detail

}  // namespace krpls::platform
