// The standard controls: buttons of every kind and group boxes, statics, single- and
// multi-line edits, list boxes (single, multiple and extended selection, owner draw,
// tab stops, horizontal extent), combo boxes in the three styles with owner draw, and
// scroll-bar controls. Each keeps its state beside the window; the window text is the
// text of a button, a static, an edit or a combo box's edit part.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

struct ListItem {
  std::string text;
  uintptr_t data = 0;
  bool selected = false;
};

struct ListData {
  std::vector<ListItem> items;
  int cur = -1;    // the selection (single) or the caret (multiple)
  int top = 0;     // first item shown
  int anchor = -1;
  std::vector<int> tabStops;
  int horizontalExtent = 0;
};

struct EditData {
  size_t selStart = 0;
  size_t selEnd = 0;
  size_t limit = 30000;
  size_t topLine = 0;  // multi-line edits: the first line shown
  size_t firstColumn = 0;  // single-line edits: the first character shown
};

struct ControlState {
  int check = 0;
  bool pushed = false;
  bool tracking = false;
  EditData edit;
  ListData list;
  bool dropped = false;
  int closedHeight = 0;
  int fullHeight = 0;
  HFONT font{};
  bool redraw = true;
  int itemHeight = 0;  // owner-drawn rows: set by LB_SETITEMHEIGHT, 0 for the font's
  int thumbGrab = 0;   // scroll bars: where along the thumb a drag holds it
  int thumbTrack = 0;  // and the position the drag has reached
  bool listBar = false;  // a list box made with WS_VSCROLL: its bar shows while rows are hidden
  HWND dropList{};       // a combo box: its dropped list, a window of its own
  HWND combo{};          // a dropped list: the combo box it belongs to
};

std::map<uint32_t, ControlState>& States() {
  static std::map<uint32_t, ControlState> states;
  return states;
}

ControlState& StateOf(HWND hwnd) {
  return States()[static_cast<uint32_t>(hwnd)];
}

HWND ParentOf(HWND hwnd) {
  return GetParent(hwnd);
}

void Notify(HWND control, uint16_t code) {
  HWND parent = ParentOf(control);
  if (parent == kNoWindow) return;
  SendMessage(parent, WM_COMMAND,
              static_cast<WPARAM>(GetDlgCtrlID(control) & 0xFFFF) | (WPARAM{code} << 16),
              static_cast<LPARAM>(static_cast<uint32_t>(control)));
}

void SyncListScrollBar(HWND hwnd);

void SyncDropList(HWND combo);

void Redraw(HWND hwnd) {
  if (!StateOf(hwnd).redraw) return;
  SyncListScrollBar(hwnd);
  SyncDropList(hwnd);
  InvalidateRect(hwnd, nullptr, true);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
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
  return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

int ItemHeight(HWND hwnd) {
  if (StateOf(hwnd).itemHeight > 0) return StateOf(hwnd).itemHeight;
  return FontHeight(hwnd) + 2;
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, colour);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

void DottedFrame(HDC dc, const RECT& r) {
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

// Text with tab stops in dialog units (default every 32), for list items.
void TabbedText(HDC dc, const RECT& r, std::string_view text, const std::vector<int>& stops,
                COLORREF colour) {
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
    int stop = tab < stops.size() ? stops[tab] : (stops.size() == 1 ? stops[0] * int(tab + 1)
                                                                     : 32 * int(tab + 1));
    x = r.left + stop * base.x / 4;
    ++tab;
    start = end + 1;
  }
}

struct Painting {
  HWND hwnd;
  PAINTSTRUCT ps{};
  HDC dc{};
  RECT client{};
  explicit Painting(HWND h) : hwnd(h) {
    dc = BeginPaint(h, &ps);
    GetClientRect(h, &client);
    SelectObject(dc, StateOf(h).font);
  }
  ~Painting() { EndPaint(hwnd, &ps); }
};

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
      if (wParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_ENABLE:
      Redraw(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      States().erase(static_cast<uint32_t>(hwnd));
      return DefWindowProc(hwnd, message, wParam, lParam);
    default:
      *done = false;
      return 0;
  }
}

// --- Buttons ---

uint32_t ButtonType(HWND hwnd) {
  return GetWindowStyle(hwnd) & BS_TYPEMASK;
}

bool IsCheckKind(uint32_t type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
         type == BS_AUTO3STATE;
}
bool IsRadioKind(uint32_t type) {
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

void ClickButton(HWND hwnd) {
  uint32_t type = ButtonType(hwnd);
  ControlState& s = StateOf(hwnd);
  if (type == BS_AUTOCHECKBOX) s.check = s.check ? 0 : 1;
  if (type == BS_AUTO3STATE) s.check = (s.check + 1) % 3;
  if (type == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of the group lose their mark.
    HWND dialog = ParentOf(hwnd);
    for (HWND other = GetNextDlgGroupItem(dialog, hwnd, false); other != hwnd && other != kNoWindow;
         other = GetNextDlgGroupItem(dialog, other, false)) {
      if ((GetWindowStyle(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessage(other, BM_SETCHECK, 0, 0);
    }
    // Disabled members are skipped by the group walk: clear them too.
    detail::WindowRecord* w = detail::FindWindowRecord(dialog);
    if (w) {
      std::vector<HWND> items = w->children;
      auto it = std::find(items.begin(), items.end(), hwnd);
      if (it != items.end()) {
        size_t i = static_cast<size_t>(it - items.begin());
        size_t first = i;
        while (first > 0 && !(GetWindowStyle(items[first]) & WS_GROUP)) --first;
        for (size_t k = first; k < items.size(); ++k) {
          if (k > first && (GetWindowStyle(items[k]) & WS_GROUP)) break;
          if (items[k] != hwnd && (GetWindowStyle(items[k]) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessage(items[k], BM_SETCHECK, 0, 0);
        }
      }
    }
    s.check = 1;
  }
  Redraw(hwnd);
  Notify(hwnd, BN_CLICKED);
}

// A check or radio mark's side, and the gap between it and the label.
constexpr int kMarkSide = 12;
constexpr int kMarkGap = 4;
// A push button's face sits inside a frame of 2 pixels; its label keeps 2 more clear of
// the focus frame drawn on the face.
constexpr int kFaceInset = 2;
constexpr int kFaceMargin = 2;
// A group box's label starts this far in and leaves as much of the top line either side.
constexpr int kGroupLabelInset = 8;

// A radio button's mark: a round window-coloured field with a frame-coloured ring, a
// round dot in it when checked; the corners keep the face.
void PaintRadioMark(HDC dc, const RECT& b, bool checked, COLORREF ink) {
  const double centre = (kMarkSide - 1) / 2.0;
  const COLORREF field = GetSysColor(COLOR_WINDOW), ring = GetSysColor(COLOR_WINDOWFRAME);
  for (int y = 0; y < kMarkSide; ++y) {
    for (int x = 0; x < kMarkSide; ++x) {
      const double d = std::hypot(x - centre, y - centre);
      if (d > centre + 0.5) continue;
      COLORREF colour = d > centre - 0.7 ? ring : field;
      if (checked && d < centre / 2) colour = ink;
      SetPixel(dc, b.left + x, b.top + y, colour);
    }
  }
}

void PaintButton(HWND hwnd) {
  Painting p(hwnd);
  const ControlState& s = StateOf(hwnd);
  uint32_t type = ButtonType(hwnd);
  std::string text = GetWindowText(hwnd);
  bool enabled = IsWindowEnabled(hwnd);
  COLORREF ink = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  RECT r = p.client;
  if (type == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{ODT_BUTTON, static_cast<uint32_t>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE,
                       (s.pushed ? ODS_SELECTED : 0u) | (GetFocus() == hwnd ? ODS_FOCUS : 0u),
                       hwnd, p.dc, r, 0};
    SendMessage(ParentOf(hwnd), WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID),
                reinterpret_cast<LPARAM>(&dis));
    return;
  }
  Fill(p.dc, r, GetSysColor(COLOR_BTNFACE));
  if (type == BS_GROUPBOX) {
    int half = FontHeight(hwnd) / 2;
    Frame(p.dc, RECT{r.left, r.top + half, r.right, r.bottom}, GetSysColor(COLOR_WINDOWFRAME));
    int width = GetTextExtent(p.dc, text) + 4;
    RECT label{r.left + kGroupLabelInset - 2, r.top,
               std::min(r.right, r.left + kGroupLabelInset - 2 + width), r.top + half * 2};
    Fill(p.dc, label, GetSysColor(COLOR_BTNFACE));
    Text(p.dc, RECT{label.left + 2, label.top, label.right, label.bottom}, text, DT_LEFT, ink);
    return;
  }
  if (IsCheckKind(type) || IsRadioKind(type)) {
    int box = kMarkSide;
    int top = r.top + (r.bottom - r.top - box) / 2;
    RECT b{r.left, top, r.left + box, top + box};
    if (IsRadioKind(type)) {
      PaintRadioMark(p.dc, b, s.check != 0, ink);
    } else {
      Fill(p.dc, b, GetSysColor(COLOR_WINDOW));
      Frame(p.dc, b, GetSysColor(COLOR_WINDOWFRAME));
    }
    if (s.check && !IsRadioKind(type)) {
      for (int i = 2; i < box - 2; ++i) {
        SetPixel(p.dc, b.left + i, b.top + i, ink);
        SetPixel(p.dc, b.right - 1 - i, b.top + i, ink);
      }
    }
    RECT label{r.left + box + kMarkGap, r.top, r.right, r.bottom};
    Text(p.dc, label, text, DT_LEFT, ink);
    if (GetFocus() == hwnd) DottedFrame(p.dc, RECT{label.left - 1, r.top, r.right, r.bottom});
    return;
  }
  bool isDefault = type == BS_DEFPUSHBUTTON;
  COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
  Frame(p.dc, r, frame);
  if (isDefault) Frame(p.dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, frame);
  RECT face{r.left + kFaceInset, r.top + kFaceInset, r.right - kFaceInset, r.bottom - kFaceInset};
  if (s.pushed) Fill(p.dc, face, GetSysColor(COLOR_BTNSHADOW));
  Text(p.dc, face, text, DT_CENTER, ink);
  if (GetFocus() == hwnd)
    DottedFrame(p.dc, RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1});
}

LRESULT ButtonProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  uint32_t type = ButtonType(hwnd);
  switch (message) {
    case WM_PAINT:
      PaintButton(hwnd);
      return 0;
    case WM_GETDLGCODE:
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadioKind(type)) return DLGC_RADIOBUTTON | DLGC_BUTTON;
      if (IsCheckKind(type)) return DLGC_BUTTON;
      return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case BM_GETCHECK:
      return s.check;
    case BM_SETCHECK:
      if (IsCheckKind(type) || IsRadioKind(type)) {
        s.check = static_cast<int>(wParam) & 3;
        Redraw(hwnd);
      }
      return 0;
    case BM_GETSTATE:
      return s.check | (s.pushed ? 4 : 0) | (GetFocus() == hwnd ? 8 : 0);
    case BM_SETSTATE:
      s.pushed = wParam != 0;
      Redraw(hwnd);
      return 0;
    case BM_SETSTYLE:
      SetWindowLong(hwnd, GWL_STYLE,
                    static_cast<LPARAM>((GetWindowStyle(hwnd) & ~BS_TYPEMASK) |
                                        (static_cast<uint32_t>(wParam) & BS_TYPEMASK)));
      if (lParam) Redraw(hwnd);
      return 0;
    case BM_CLICK:
      if (type != BS_GROUPBOX && IsWindowEnabled(hwnd)) ClickButton(hwnd);
      return 0;
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      return 0;
    case WM_KILLFOCUS:
      s.pushed = false;
      Redraw(hwnd);
      return 0;
    case WM_CHAR:
      if (wParam == ' ' && type != BS_GROUPBOX) ClickButton(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      if (type == BS_GROUPBOX) return 0;
      SetFocus(hwnd);
      s.pushed = true;
      s.tracking = true;
      SetCapture(hwnd);
      Redraw(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      if (!s.tracking) return 0;
      s.tracking = false;
      s.pushed = false;
      ReleaseCapture();
      RECT r{};
      GetClientRect(hwnd, &r);
      int x = static_cast<int16_t>(LOWORD(lParam));
      int y = static_cast<int16_t>(HIWORD(lParam));
      Redraw(hwnd);
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) ClickButton(hwnd);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- Statics ---

LRESULT StaticProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  switch (message) {
    case WM_PAINT: {
      Painting p(hwnd);
      uint32_t style = GetWindowStyle(hwnd);
      Fill(p.dc, p.client, GetSysColor(COLOR_BTNFACE));
      uint32_t format = (style & 3) == SS_CENTER ? DT_CENTER : (style & 3) == SS_RIGHT ? DT_RIGHT
                                                                                      : DT_LEFT;
      if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
      SetTextColor(p.dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      SetBkMode(p.dc, TRANSPARENT);
      // Lines of the text one under the other.
      std::string text = GetWindowText(hwnd);
      int line = FontHeight(hwnd);
      RECT r = p.client;
      r.bottom = r.top + line;
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        DrawText(p.dc, std::string_view(text).substr(start, end - start), &r, format);
        if (end == std::string::npos) break;
        start = end + 1;
        r.top += line;
        r.bottom += line;
      }
      return 0;
    }
    case WM_SETTEXT:
      SetWindowText(hwnd, TextParam(lParam));
      Redraw(hwnd);
      return 1;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- Edits (also the edit part of a combo box) ---

void ClampSelection(EditData& e, size_t size) {
  e.selStart = std::min(e.selStart, size);
  e.selEnd = std::min(e.selEnd, size);
}

// A printable character typed: replaces the selection. False when nothing changed.
bool EditTypeChar(std::string& text, EditData& e, char c, uint32_t style) {
  ClampSelection(e, text.size());
  size_t lo = std::min(e.selStart, e.selEnd), hi = std::max(e.selStart, e.selEnd);
  if (c == '\b') {
    if (lo == hi) {
      if (lo == 0) return false;
      --lo;
    }
    text.erase(lo, hi - lo);
    e.selStart = e.selEnd = lo;
    return true;
  }
  if (style & ES_READONLY) return false;
  if (text.size() - (hi - lo) >= e.limit) {
    MessageBeep(0);
    return false;
  }
  if (style & ES_UPPERCASE) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text.replace(lo, hi - lo, 1, c);
  e.selStart = e.selEnd = lo + 1;
  return true;
}

// Caret keys; VK_DELETE may change the text (true then).
// Where each line of a multi-line text begins.
std::vector<size_t> LineStarts(const std::string& text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

size_t LineOf(const std::vector<size_t>& starts, size_t at) {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
}

// The end of a line, before its CR LF.
size_t LineEnd(const std::string& text, const std::vector<size_t>& starts, size_t line) {
  size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
  if (end > starts[line] && text[end - 1] == '\r') --end;
  return end;
}

// Up, down, page up and down, home and end of a multi-line edit move the caret by lines;
// the caret's line is then kept in sight. false for other keys.
bool MultilineCaretKey(const std::string& text, EditData& e, uint16_t vk, bool shift, size_t pageLines) {
  const std::vector<size_t> starts = LineStarts(text);
  const size_t line = LineOf(starts, e.selEnd);
  const size_t column = e.selEnd - starts[line];
  const size_t last = starts.size() - 1;
  const size_t page = std::max<size_t>(pageLines, 1);
  size_t target = line;
  switch (vk) {
    case VK_UP:
      target = line > 0 ? line - 1 : 0;
      break;
    case VK_DOWN:
      target = std::min(last, line + 1);
      break;
    case VK_PRIOR:
      target = line > page ? line - page : 0;
      break;
    case VK_NEXT:
      target = std::min(last, line + page);
      break;
    case VK_HOME:
    case VK_END:
      break;
    default:
      return false;
  }
  const size_t end = LineEnd(text, starts, target);
  size_t caret = std::min(starts[target] + column, end);
  if (vk == VK_HOME) caret = starts[target];
  if (vk == VK_END) caret = end;
  e.selEnd = caret;
  if (!shift) e.selStart = caret;
  if (target < e.topLine) e.topLine = target;
  if (target >= e.topLine + page) e.topLine = target + 1 - page;
  return true;
}

bool EditKey(std::string& text, EditData& e, uint16_t vk, bool shift) {
  ClampSelection(e, text.size());
  size_t caret = e.selEnd;
  switch (vk) {
    case VK_LEFT:
      caret = caret > 0 ? caret - 1 : 0;
      break;
    case VK_RIGHT:
      caret = std::min(text.size(), caret + 1);
      break;
    case VK_HOME:
      caret = 0;
      break;
    case VK_END:
      caret = text.size();
      break;
    case VK_DELETE: {
      size_t lo = std::min(e.selStart, e.selEnd), hi = std::max(e.selStart, e.selEnd);
      if (lo == hi && hi < text.size()) ++hi;
      if (lo == hi) return false;
      text.erase(lo, hi - lo);
      e.selStart = e.selEnd = lo;
      return true;
    }
    default:
      return false;
  }
  e.selEnd = caret;
  if (!shift) e.selStart = caret;
  return false;
}

void SetSelection(EditData& e, size_t size, WPARAM wParam, LPARAM lParam) {
  // EM_SETSEL (start, end); end -1: to the end; start -1: no selection.
  intptr_t start = static_cast<intptr_t>(wParam);
  intptr_t end = lParam;
  if (start < 0) {
    e.selStart = e.selEnd = std::min(e.selEnd, size);
    return;
  }
  e.selStart = std::min(static_cast<size_t>(start), size);
  e.selEnd = end < 0 ? size : std::min(static_cast<size_t>(end), size);
}

// A single-line edit wider than its text field shows the part around the caret, as
// far right as the caret needs and no further left than it must.
void KeepCaretInView(EditData& e, size_t size, size_t columns) {
  const size_t caret = std::min(e.selEnd, size);
  e.firstColumn = std::min(e.firstColumn, size);
  if (caret < e.firstColumn) e.firstColumn = caret;
  if (caret >= e.firstColumn + columns) e.firstColumn = caret - columns + 1;
}

// A multi-line edit's line as drawn: each TAB runs to the next stop of 8 character cells.
// columns[i] is where character i of the line starts, columns.back() where it ends.
constexpr size_t kEditTabCells = 8;
std::string ExpandTabs(std::string_view line, std::vector<size_t>* columns) {
  std::string shown;
  columns->clear();
  for (char c : line) {
    columns->push_back(shown.size());
    if (c == '\t') {
      shown.append(kEditTabCells - shown.size() % kEditTabCells, ' ');
    } else {
      shown.push_back(c);
    }
  }
  columns->push_back(shown.size());
  return shown;
}

void PaintEditText(HDC dc, const RECT& r, const std::string& text, const EditData& e, bool focus,
                   bool enabled, int lineHeight, bool multiline) {
  COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  size_t lo = std::min(e.selStart, e.selEnd), hi = std::max(e.selStart, e.selEnd);
  int cell = GetTextExtent(dc, "x");
  RECT line{r.left, r.top, r.right, r.top + lineHeight};
  size_t start = multiline ? 0 : std::min(e.firstColumn, text.size());
  // Lines above the first one shown are passed over.
  for (size_t skipped = 0; multiline && skipped < e.topLine; ++skipped) {
    const size_t next = text.find('\n', start);
    if (next == std::string::npos) break;
    start = next + 1;
  }
  while (start <= text.size()) {
    size_t end = multiline ? text.find('\n', start) : std::string::npos;
    std::string_view piece = std::string_view(text).substr(start, end == std::string::npos
                                                                      ? std::string::npos
                                                                      : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::vector<size_t> columns;
    const std::string shown = multiline ? ExpandTabs(piece, &columns) : std::string(piece);
    if (!multiline) {
      for (size_t i = 0; i <= piece.size(); ++i) columns.push_back(i);
    }
    Text(dc, line, shown, DT_LEFT | DT_NOPREFIX, ink);
    if (focus && hi > lo) {
      size_t a = std::max(lo, start), b = std::min(hi, start + piece.size());
      if (a < b) {
        const size_t from = columns[a - start], to = columns[b - start];
        RECT sel{line.left + int(from) * cell, line.top, line.left + int(to) * cell, line.bottom};
        Fill(dc, sel, GetSysColor(COLOR_HIGHLIGHT));
        Text(dc, sel, std::string_view(shown).substr(from, to - from), DT_LEFT | DT_NOPREFIX,
             GetSysColor(COLOR_HIGHLIGHTTEXT));
      }
    }
    if (focus && lo == hi && e.selEnd >= start && e.selEnd <= start + piece.size()) {
      int x = line.left + int(columns[e.selEnd - start]) * cell;
      Fill(dc, RECT{x, line.top + 1, x + 1, line.bottom - 1}, ink);
    }
    if (end == std::string::npos) break;
    start = end + 1;
    line.top += lineHeight;
    line.bottom += lineHeight;
  }
}

LRESULT EditProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  uint32_t style = GetWindowStyle(hwnd);
  bool multiline = (style & ES_MULTILINE) != 0;
  switch (message) {
    case WM_PAINT: {
      Painting p(hwnd);
      Fill(p.dc, p.client, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
      Frame(p.dc, p.client, GetSysColor(COLOR_WINDOWFRAME));
      RECT inner{p.client.left + 3, p.client.top + 1, p.client.right - 2, p.client.bottom - 1};
      const std::string text = GetWindowText(hwnd);
      const bool focus = GetFocus() == hwnd;
      if (!multiline && focus) {
        const int cell = std::max(GetTextExtent(p.dc, "x"), 1);
        KeepCaretInView(s.edit, text.size(), static_cast<size_t>(std::max((inner.right - inner.left) / cell, 1)));
      }
      PaintEditText(p.dc, inner, text, s.edit, focus, IsWindowEnabled(hwnd), FontHeight(hwnd), multiline);
      return 0;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (multiline && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      std::string text = TextParam(lParam);
      if (text.size() > s.edit.limit) text.resize(s.edit.limit);
      SetWindowText(hwnd, text.c_str());
      s.edit.selStart = s.edit.selEnd = 0;
      s.edit.topLine = 0;
      s.edit.firstColumn = 0;
      Redraw(hwnd);
      Notify(hwnd, EN_CHANGE);
      return 1;
    }
    case EM_GETSEL:
      return MAKELPARAM(static_cast<int>(std::min(s.edit.selStart, s.edit.selEnd)),
                        static_cast<int>(std::max(s.edit.selStart, s.edit.selEnd)));
    case EM_SETSEL:
      SetSelection(s.edit, GetWindowText(hwnd).size(), wParam, lParam);
      Redraw(hwnd);
      return 1;
    case EM_LIMITTEXT:
      s.edit.limit = wParam == 0 ? 30000 : static_cast<size_t>(wParam);
      return 0;
    case EM_REPLACESEL: {
      std::string text = GetWindowText(hwnd);
      ClampSelection(s.edit, text.size());
      size_t lo = std::min(s.edit.selStart, s.edit.selEnd), hi = std::max(s.edit.selStart, s.edit.selEnd);
      std::string with = TextParam(lParam);
      text.replace(lo, hi - lo, with);
      SetWindowText(hwnd, text.c_str());
      s.edit.selStart = s.edit.selEnd = lo + with.size();
      Redraw(hwnd);
      Notify(hwnd, EN_CHANGE);
      return 0;
    }
    case EM_GETLINECOUNT: {
      std::string text = GetWindowText(hwnd);
      return multiline ? 1 + std::count(text.begin(), text.end(), '\n') : 1;
    }
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      Notify(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Redraw(hwnd);
      Notify(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_KEYDOWN: {
      std::string text = GetWindowText(hwnd);
      if (multiline) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const int lineHeight = std::max(FontHeight(hwnd), 1);
        const auto pageLines = static_cast<size_t>(std::max(client.bottom - client.top - 2, 0) / lineHeight);
        if (MultilineCaretKey(text, s.edit, static_cast<uint16_t>(wParam), GetKeyState(VK_SHIFT) < 0, pageLines)) {
          Redraw(hwnd);
          return 0;
        }
      }
      bool changed = EditKey(text, s.edit, static_cast<uint16_t>(wParam), GetKeyState(VK_SHIFT) < 0);
      if (changed) SetWindowText(hwnd, text.c_str());
      Redraw(hwnd);
      if (changed) Notify(hwnd, EN_CHANGE);
      return 0;
    }
    case WM_CHAR: {
      char c = static_cast<char>(wParam);
      std::string text = GetWindowText(hwnd);
      if (c == '\r' && multiline) {
        bool ok = EditTypeChar(text, s.edit, '\r', style) && EditTypeChar(text, s.edit, '\n', style);
        if (!ok) return 0;
      } else if (static_cast<unsigned char>(c) < 0x20 && c != '\b') {
        return 0;
      } else if (!EditTypeChar(text, s.edit, c, style)) {
        return 0;
      }
      SetWindowText(hwnd, text.c_str());
      Redraw(hwnd);
      Notify(hwnd, EN_CHANGE);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- Lists (list boxes and the list of a combo box) ---

bool FileMatches(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= name.size(); ++i) {
      if (FileMatches(name.substr(i), pattern.substr(1))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' &&
      std::tolower(static_cast<unsigned char>(pattern[0])) != std::tolower(static_cast<unsigned char>(name[0])))
    return false;
  return FileMatches(name.substr(1), pattern.substr(1));
}

int AddItem(ListData& list, bool sorted, std::string text, uintptr_t data, int at) {
  ListItem item{std::move(text), data, false};
  int index = at;
  if (sorted) {
    index = 0;
    while (index < int(list.items.size()) && CompareNoCase(list.items[size_t(index)].text, item.text) <= 0)
      ++index;
  } else if (at < 0 || at > int(list.items.size())) {
    index = int(list.items.size());
  }
  list.items.insert(list.items.begin() + index, std::move(item));
  if (list.cur >= index) ++list.cur;
  return index;
}

int FindItem(const ListData& list, int after, std::string_view text, bool exact) {
  int count = int(list.items.size());
  if (count == 0) return LB_ERR;
  int start = after < -1 || after >= count ? -1 : after;
  for (int k = 1; k <= count; ++k) {
    int i = (start + k) % count;
    const std::string& item = list.items[size_t(i)].text;
    if (exact ? SameNoCase(item, text) : StartsNoCase(item, text)) return i;
  }
  return LB_ERR;
}

// Items of dir (the part of a pattern path before its last '/') that match its name.
int AddDirectoryItems(ListData& list, bool sorted, uint16_t attributes, std::string_view path) {
  std::string dir = ".";
  std::string pattern(path);
  if (size_t slash = pattern.find_last_of("/\\"); slash != std::string::npos) {
    dir = slash == 0 ? "/" : pattern.substr(0, slash);
    pattern = pattern.substr(slash + 1);
  }
  if (pattern.empty()) pattern = "*";
  DIR* d = opendir(dir.c_str());
  if (!d) return LB_ERR;
  std::vector<std::string> files, dirs;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == ".") continue;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (attributes & DDL_DIRECTORY) dirs.push_back("[" + name + "]");
    } else if (!(attributes & DDL_EXCLUSIVE) && S_ISREG(st.st_mode) && FileMatches(name, pattern)) {
      files.push_back(name);
    }
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  int last = LB_ERR;
  for (std::string& f : files) last = AddItem(list, sorted, std::move(f), 0, -1);
  for (std::string& f : dirs) last = AddItem(list, sorted, std::move(f), 0, -1);
  return last;
}

bool IsMultiple(uint32_t style) {
  return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

void CopyText(const std::string& text, LPARAM lParam) {
  if (char* out = reinterpret_cast<char*>(lParam)) {
    std::memcpy(out, text.c_str(), text.size() + 1);
  }
}

// The list messages both kinds share, with their list box numbers; *handled false for
// others. A combo box maps its CB_ messages onto these.
LRESULT ListMessage(ListData& list, uint32_t style, uint32_t message, WPARAM wParam, LPARAM lParam,
                    bool* handled) {
  *handled = true;
  int count = int(list.items.size());
  int index = static_cast<int>(static_cast<intptr_t>(wParam));
  bool hasStrings = !(style & LBS_OWNERDRAWFIXED) || (style & LBS_HASSTRINGS);
  bool sorted = (style & LBS_SORT) != 0;
  switch (message) {
    case LB_ADDSTRING:
      return hasStrings ? AddItem(list, sorted, TextParam(lParam), 0, -1)
                        : AddItem(list, false, "", static_cast<uintptr_t>(lParam), -1);
    case LB_INSERTSTRING:
      return hasStrings ? AddItem(list, false, TextParam(lParam), 0, index)
                        : AddItem(list, false, "", static_cast<uintptr_t>(lParam), index);
    case LB_DELETESTRING:
      if (index < 0 || index >= count) return LB_ERR;
      list.items.erase(list.items.begin() + index);
      if (list.cur == index) list.cur = -1;
      if (list.cur > index) --list.cur;
      return count - 1;
    case LB_RESETCONTENT:
      list = ListData{{}, -1, 0, -1, list.tabStops, list.horizontalExtent};
      return 0;
    case LB_GETCOUNT:
      return count;
    case LB_GETTEXT:
      if (index < 0 || index >= count) return LB_ERR;
      CopyText(list.items[size_t(index)].text, lParam);
      return static_cast<LRESULT>(list.items[size_t(index)].text.size());
    case LB_GETTEXTLEN:
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(list.items[size_t(index)].text.size());
    case LB_GETITEMDATA:
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(hasStrings ? list.items[size_t(index)].data
                                             : list.items[size_t(index)].data);
    case LB_SETITEMDATA:
      if (index < 0 || index >= count) return LB_ERR;
      list.items[size_t(index)].data = static_cast<uintptr_t>(lParam);
      return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return FindItem(list, index, TextParam(lParam), message == LB_FINDSTRINGEXACT);
    case LB_SETTABSTOPS: {
      list.tabStops.clear();
      const int* stops = reinterpret_cast<const int*>(lParam);
      for (WPARAM i = 0; stops && i < wParam; ++i) list.tabStops.push_back(stops[i]);
      if (wParam == 1 && stops == nullptr) list.tabStops.push_back(32);
      return 1;
    }
    case LB_GETHORIZONTALEXTENT:
      return list.horizontalExtent;
    case LB_SETHORIZONTALEXTENT:
      list.horizontalExtent = static_cast<int>(wParam);
      return 0;
    case LB_GETTOPINDEX:
      return list.top;
    case LB_SETTOPINDEX:
      if (index < 0 || index >= std::max(count, 1)) return LB_ERR;
      list.top = index;
      return 0;
    default:
      break;
  }
  if (IsMultiple(style)) {
    switch (message) {
      case LB_SETSEL: {
        int at = static_cast<int>(lParam);
        if (at == -1) {
          for (ListItem& item : list.items) item.selected = wParam != 0;
          return 0;
        }
        if (at < 0 || at >= count) return LB_ERR;
        list.items[size_t(at)].selected = wParam != 0;
        list.cur = at;
        return 0;
      }
      case LB_GETSEL:
        if (index < 0 || index >= count) return LB_ERR;
        return list.items[size_t(index)].selected ? 1 : 0;
      case LB_GETSELCOUNT:
        return std::count_if(list.items.begin(), list.items.end(),
                             [](const ListItem& i) { return i.selected; });
      case LB_GETSELITEMS: {
        int* out = reinterpret_cast<int*>(lParam);
        int n = 0;
        for (int i = 0; i < count && n < int(wParam); ++i) {
          if (list.items[size_t(i)].selected) {
            if (out) out[n] = i;
            ++n;
          }
        }
        return n;
      }
      case LB_GETCARETINDEX:
        return list.cur;
      case LB_SETCARETINDEX:
        if (index < 0 || index >= count) return LB_ERR;
        list.cur = index;
        return 0;
      case LB_GETCURSEL:
        return list.cur;
      case LB_SETCURSEL:
        return LB_ERR;
      default:
        break;
    }
  } else {
    switch (message) {
      case LB_SETCURSEL:
        if (index < 0 || index >= count) {
          list.cur = -1;
          return LB_ERR;
        }
        list.cur = index;
        return index;
      case LB_GETCURSEL:
        return list.cur;
      case LB_GETSEL:
        if (index < 0 || index >= count) return LB_ERR;
        return index == list.cur ? 1 : 0;
      case LB_SETSEL:
        return LB_ERR;
      case LB_GETCARETINDEX:
        return list.cur;
      case LB_GETSELCOUNT:
        return LB_ERR;
      default:
        break;
    }
  }
  if (message == LB_SELECTSTRING) {
    int found = FindItem(list, index, TextParam(lParam), false);
    if (found == LB_ERR) return LB_ERR;
    if (IsMultiple(style)) return LB_ERR;
    list.cur = found;
    return found;
  }
  if (message == LB_DIR) return AddDirectoryItems(list, sorted, static_cast<uint16_t>(wParam), TextParam(lParam));
  *handled = false;
  return 0;
}

void KeepVisible(ListData& list, int rows) {
  if (list.cur < 0 || rows <= 0) return;
  if (list.cur < list.top) list.top = list.cur;
  if (list.cur >= list.top + rows) list.top = list.cur - rows + 1;
}

// Draws the rows of a list in area: owner-drawn rows through the owner's WM_DRAWITEM.
void PaintRows(HWND hwnd, HDC dc, const RECT& area, const ListData& list, uint32_t style, bool focus,
               uint32_t ctlType, bool multiple) {
  int height = ItemHeight(hwnd);
  bool ownerDraw = (style & LBS_OWNERDRAWFIXED) != 0;
  int rows = std::max(1, (area.bottom - area.top) / height);
  HWND owner = ParentOf(hwnd);
  if (ownerDraw && list.items.empty() && focus) {
    DRAWITEMSTRUCT dis{ctlType, static_cast<uint32_t>(GetDlgCtrlID(hwnd)), -1, ODA_FOCUS, ODS_FOCUS,
                       hwnd, dc, RECT{area.left, area.top, area.right, area.top + height}, 0};
    SendMessage(owner, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
    return;
  }
  for (int row = 0; row < rows; ++row) {
    int i = list.top + row;
    if (i >= int(list.items.size())) break;
    RECT r{area.left, area.top + row * height, area.right, area.top + (row + 1) * height};
    bool selected = multiple ? list.items[size_t(i)].selected : i == list.cur;
    bool caret = focus && i == list.cur;
    if (ownerDraw) {
      DRAWITEMSTRUCT dis{ctlType, static_cast<uint32_t>(GetDlgCtrlID(hwnd)), i, ODA_DRAWENTIRE,
                         (selected ? ODS_SELECTED : 0u) | (caret ? ODS_FOCUS : 0u), hwnd, dc, r,
                         list.items[size_t(i)].data};
      SendMessage(owner, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    Fill(dc, r, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    RECT text{r.left + 2 - (list.horizontalExtent > 0 ? 0 : 0), r.top, r.right, r.bottom};
    if (style & LBS_USETABSTOPS) {
      TabbedText(dc, text, list.items[size_t(i)].text, list.tabStops,
                 GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    } else {
      Text(dc, text, list.items[size_t(i)].text, DT_LEFT | DT_NOPREFIX,
           GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
    if (caret) DottedFrame(dc, r);
  }
}

int RowsOf(HWND hwnd, int areaHeight) {
  return std::max(1, areaHeight / ItemHeight(hwnd));
}

// A list box's rows inside its frame.
int ListBoxRows(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return RowsOf(hwnd, client.bottom - client.top - 2);
}

// The vertical bar of a window showing rows of list: shown while some items are out of
// sight, its range the first items that can be at the top, its thumb at the top item.
void SyncRowsBar(HWND window, ListData& list, int rows) {
  const int last = std::max(0, int(list.items.size()) - rows);
  list.top = std::clamp(list.top, 0, last);
  if (last == 0) {
    if (IsScrollBarShown(window, SB_VERT)) SetScrollRange(window, SB_VERT, 0, 0, true);
    return;
  }
  if (!IsScrollBarShown(window, SB_VERT)) ShowScrollBar(window, SB_VERT, true);
  SetScrollRange(window, SB_VERT, 0, last, false);
  SetScrollPos(window, SB_VERT, list.top, true);
}

// A list box that asked for a vertical bar.
void SyncListScrollBar(HWND hwnd) {
  ControlState& s = StateOf(hwnd);
  if (s.listBar) SyncRowsBar(hwnd, s.list, ListBoxRows(hwnd));
}

// WM_VSCROLL of rows rows of list: the top item moves by a row, a page or to the thumb.
// False when it stays.
bool ScrollRows(ListData& list, WPARAM code, int thumb, int rows) {
  int top = list.top;
  switch (code) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= std::max(1, rows - 1); break;
    case SB_PAGEDOWN: top += std::max(1, rows - 1); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: top = thumb; break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = int(list.items.size()); break;
    default: return false;
  }
  top = std::clamp(top, 0, std::max(0, int(list.items.size()) - rows));
  if (top == list.top) return false;
  list.top = top;
  return true;
}

// Selection by keyboard or mouse in a list box; true when the selection changed.
bool SelectInList(ListData& list, uint32_t style, int index, bool ctrl, bool shift) {
  int count = int(list.items.size());
  if (count == 0) return false;
  index = std::clamp(index, 0, count - 1);
  if (!IsMultiple(style)) {
    if (list.cur == index) return false;
    list.cur = index;
    return true;
  }
  if (style & LBS_MULTIPLESEL) {
    list.cur = index;
    list.items[size_t(index)].selected = !list.items[size_t(index)].selected;
    return true;
  }
  // Extended selection: Shift extends from the anchor, Ctrl toggles, else one item.
  if (shift && list.anchor >= 0) {
    int lo = std::min(list.anchor, index), hi = std::max(list.anchor, index);
    for (int i = 0; i < count; ++i) {
      if (!ctrl) list.items[size_t(i)].selected = false;
      if (i >= lo && i <= hi) list.items[size_t(i)].selected = true;
    }
  } else if (ctrl) {
    list.items[size_t(index)].selected = !list.items[size_t(index)].selected;
    list.anchor = index;
  } else {
    for (ListItem& item : list.items) item.selected = false;
    list.items[size_t(index)].selected = true;
    list.anchor = index;
  }
  list.cur = index;
  return true;
}

int KeyTarget(const ListData& list, uint16_t vk, int rows) {
  int cur = std::max(list.cur, 0);
  switch (vk) {
    case VK_UP:
      return list.cur < 0 ? 0 : cur - 1;
    case VK_DOWN:
      return list.cur < 0 ? 0 : cur + 1;
    case VK_PRIOR:
      return cur - rows;
    case VK_NEXT:
      return cur + rows;
    case VK_HOME:
      return 0;
    case VK_END:
      return int(list.items.size()) - 1;
    default:
      return -2;
  }
}

LRESULT ListBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  uint32_t style = GetWindowStyle(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  RECT area{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  if (message == LB_SETITEMHEIGHT) {
    s.itemHeight = std::clamp(static_cast<int>(LOWORD(lParam)), 1, 255);
    Redraw(hwnd);
    return 0;
  }
  if (message == LB_GETITEMHEIGHT) return ItemHeight(hwnd);
  bool handled = false;
  LRESULT result = ListMessage(s.list, style, message, wParam, lParam, &handled);
  if (handled) {
    if (message == LB_SETCURSEL || message == LB_SETSEL || message == LB_SELECTSTRING ||
        message == LB_SETCARETINDEX)
      KeepVisible(s.list, RowsOf(hwnd, area.bottom - area.top));
    Redraw(hwnd);
    return result;
  }
  switch (message) {
    case WM_PAINT: {
      Painting p(hwnd);
      Fill(p.dc, p.client, GetSysColor(COLOR_WINDOW));
      Frame(p.dc, p.client, GetSysColor(COLOR_WINDOWFRAME));
      PaintRows(hwnd, p.dc, area, s.list, style, GetFocus() == hwnd, ODT_LISTBOX, IsMultiple(style));
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CREATE:
      // The bar comes when the items outgrow the box.
      s.listBar = (reinterpret_cast<CREATESTRUCT*>(lParam)->style & WS_VSCROLL) != 0;
      if (s.listBar) SetScrollRange(hwnd, SB_VERT, 0, 0, false);
      return 0;
    case WM_VSCROLL:
      if (ScrollRows(s.list, wParam & 0xFFFF, static_cast<int16_t>(LOWORD(lParam)), ListBoxRows(hwnd)))
        Redraw(hwnd);
      return 0;
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      if (style & LBS_NOTIFY) Notify(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Redraw(hwnd);
      if (style & LBS_NOTIFY) Notify(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN: {
      int rows = RowsOf(hwnd, area.bottom - area.top);
      int target = KeyTarget(s.list, static_cast<uint16_t>(wParam), rows);
      if (target == -2) return 0;
      bool changed = (style & LBS_MULTIPLESEL)
                         ? (s.list.cur = std::clamp(target, 0, std::max(0, int(s.list.items.size()) - 1)), false)
                         : SelectInList(s.list, style, target, false, GetKeyState(VK_SHIFT) < 0);
      KeepVisible(s.list, rows);
      Redraw(hwnd);
      if (changed && (style & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
      return 0;
    }
    case WM_CHAR:
      if (wParam == ' ' && (style & LBS_MULTIPLESEL) && s.list.cur >= 0) {
        SelectInList(s.list, style, s.list.cur, false, false);
        Redraw(hwnd);
        if (style & LBS_NOTIFY) Notify(hwnd, LBN_SELCHANGE);
      }
      return 0;
    case WM_MOUSEWHEEL:
      // A notch scrolls the rows a line, with or without a bar, the selection staying.
      SendMessage(hwnd, WM_VSCROLL,
                  static_cast<int16_t>(HIWORD(static_cast<LPARAM>(wParam))) > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      int y = static_cast<int16_t>(HIWORD(lParam));
      int index = s.list.top + (y - area.top) / ItemHeight(hwnd);
      if (index < 0 || index >= int(s.list.items.size())) return 0;
      bool changed = SelectInList(s.list, style, index, GetKeyState(VK_CONTROL) < 0,
                                  GetKeyState(VK_SHIFT) < 0);
      Redraw(hwnd);
      if (changed && (style & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
      if (message == WM_LBUTTONDBLCLK && (style & LBS_NOTIFY)) Notify(hwnd, LBN_DBLCLK);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- Combo boxes ---

uint32_t ComboKind(uint32_t style) {
  return style & 3;
}

// The combo's list messages in list-box terms.
uint32_t ListMessageOf(uint32_t message) {
  switch (message) {
    case CB_ADDSTRING:
      return LB_ADDSTRING;
    case CB_INSERTSTRING:
      return LB_INSERTSTRING;
    case CB_DELETESTRING:
      return LB_DELETESTRING;
    case CB_RESETCONTENT:
      return LB_RESETCONTENT;
    case CB_GETCOUNT:
      return LB_GETCOUNT;
    case CB_GETCURSEL:
      return LB_GETCURSEL;
    case CB_GETLBTEXT:
      return LB_GETTEXT;
    case CB_GETLBTEXTLEN:
      return LB_GETTEXTLEN;
    case CB_FINDSTRING:
      return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT:
      return LB_FINDSTRINGEXACT;
    case CB_GETITEMDATA:
      return LB_GETITEMDATA;
    case CB_SETITEMDATA:
      return LB_SETITEMDATA;
    default:
      return 0;
  }
}

uint32_t ListStyleOfCombo(uint32_t style) {
  uint32_t list = 0;
  if (style & CBS_OWNERDRAWFIXED) list |= LBS_OWNERDRAWFIXED;
  if (style & CBS_HASSTRINGS) list |= LBS_HASSTRINGS;
  if (style & CBS_SORT) list |= LBS_SORT;
  return list;
}

void ShowSelectionText(HWND hwnd, ControlState& s) {
  std::string text = s.list.cur >= 0 && s.list.cur < int(s.list.items.size())
                         ? s.list.items[size_t(s.list.cur)].text
                         : std::string();
  SetWindowText(hwnd, text.c_str());
  s.edit.selStart = 0;
  s.edit.selEnd = text.size();
}

constexpr char kDropListClass[] = "ComboLBox";

// The rows of a dropped list inside its frame.
int DropListRows(HWND combo) {
  const HWND list = StateOf(combo).dropList;
  RECT client{};
  if (list != kNoWindow) GetClientRect(list, &client);
  return RowsOf(combo, client.bottom - client.top - 2);
}

void SyncDropList(HWND combo) {
  ControlState& s = StateOf(combo);
  if (s.dropList == kNoWindow || !IsWindow(s.dropList)) return;
  KeepVisible(s.list, DropListRows(combo));
  SyncRowsBar(s.dropList, s.list, DropListRows(combo));
  InvalidateRect(s.dropList, nullptr, true);
}

// The dropped list is a popup of its own under the face (over it when the screen ends
// first), as high as the template asked, so it reaches past the dialog's edges.
void OpenDropList(HWND hwnd) {
  ControlState& s = StateOf(hwnd);
  RECT face{};
  GetClientRect(hwnd, &face);
  POINT at{0, s.closedHeight};
  ClientToScreen(hwnd, &at);
  const int height = std::max(s.fullHeight - s.closedHeight, ItemHeight(hwnd) + 2);
  if (at.y + height > GetSystemMetrics(SM_CYSCREEN) && at.y - s.closedHeight - height >= 0)
    at.y -= s.closedHeight + height;
  s.dropList = CreateWindow(kDropListClass, "", WS_POPUP | WS_VSCROLL, at.x, at.y, face.right, height,
                            kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  if (s.dropList == kNoWindow) return;
  StateOf(s.dropList).combo = hwnd;
  detail::SetPopupEndedByPress(s.dropList);
  SyncDropList(hwnd);
  ShowWindow(s.dropList, SW_SHOWNOACTIVATE);
  UpdateWindow(s.dropList);
}

void CloseDropList(HWND hwnd) {
  ControlState& s = StateOf(hwnd);
  const HWND list = std::exchange(s.dropList, HWND{});
  if (list != kNoWindow && IsWindow(list)) DestroyWindow(list);
}

void DropCombo(HWND hwnd, bool drop) {
  ControlState& s = StateOf(hwnd);
  uint32_t kind = ComboKind(GetWindowStyle(hwnd));
  if (kind == CBS_SIMPLE || s.dropped == drop) return;
  if (drop) Notify(hwnd, CBN_DROPDOWN);
  s.dropped = drop;
  if (drop) {
    OpenDropList(hwnd);
  } else {
    CloseDropList(hwnd);
  }
  InvalidateRect(hwnd, nullptr, true);
  if (!drop) Notify(hwnd, CBN_CLOSEUP);
}

void SelectComboItem(HWND hwnd, int index, bool notify) {
  ControlState& s = StateOf(hwnd);
  int count = int(s.list.items.size());
  if (count == 0) return;
  index = std::clamp(index, 0, count - 1);
  if (index == s.list.cur) return;
  s.list.cur = index;
  ShowSelectionText(hwnd, s);
  Redraw(hwnd);
  if (notify) {
    Notify(hwnd, CBN_SELCHANGE);
    if (ComboKind(GetWindowStyle(hwnd)) != CBS_DROPDOWNLIST) Notify(hwnd, CBN_EDITCHANGE);
  }
}

void PaintCombo(HWND hwnd) {
  Painting p(hwnd);
  ControlState& s = StateOf(hwnd);
  uint32_t style = GetWindowStyle(hwnd);
  uint32_t kind = ComboKind(style);
  bool focus = GetFocus() == hwnd;
  int face = s.closedHeight;
  RECT top{p.client.left, p.client.top, p.client.right, p.client.top + face};
  Fill(p.dc, p.client, GetSysColor(COLOR_BTNFACE));
  Fill(p.dc, top, GetSysColor(COLOR_WINDOW));
  Frame(p.dc, top, GetSysColor(COLOR_WINDOWFRAME));
  int arrow = kind == CBS_SIMPLE ? 0 : face;
  RECT field{top.left + 1, top.top + 1, top.right - arrow - 1, top.bottom - 1};
  if (arrow) {
    RECT button{top.right - arrow, top.top, top.right, top.bottom};
    Fill(p.dc, button, GetSysColor(COLOR_BTNFACE));
    Frame(p.dc, button, GetSysColor(COLOR_WINDOWFRAME));
    int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 2;
    for (int i = 0; i < 4; ++i)
      Fill(p.dc, RECT{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, GetSysColor(COLOR_BTNTEXT));
  }
  uint32_t listStyle = ListStyleOfCombo(style);
  if (kind == CBS_DROPDOWNLIST) {
    if (listStyle & LBS_OWNERDRAWFIXED) {
      DRAWITEMSTRUCT dis{ODT_COMBOBOX, static_cast<uint32_t>(GetDlgCtrlID(hwnd)), s.list.cur,
                         ODA_DRAWENTIRE, (focus ? ODS_SELECTED | ODS_FOCUS : 0u), hwnd, p.dc, field,
                         s.list.cur >= 0 && s.list.cur < int(s.list.items.size())
                             ? s.list.items[size_t(s.list.cur)].data
                             : 0};
      SendMessage(ParentOf(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    } else {
      if (focus) Fill(p.dc, field, GetSysColor(COLOR_HIGHLIGHT));
      Text(p.dc, RECT{field.left + 2, field.top, field.right, field.bottom}, GetWindowText(hwnd),
           DT_LEFT | DT_NOPREFIX, GetSysColor(focus ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
  } else {
    PaintEditText(p.dc, RECT{field.left + 2, field.top, field.right, field.bottom},
                  GetWindowText(hwnd), s.edit, focus, IsWindowEnabled(hwnd), FontHeight(hwnd), false);
  }
  if (kind == CBS_SIMPLE) {
    RECT list{p.client.left, p.client.top + face, p.client.right, p.client.bottom};
    Fill(p.dc, list, GetSysColor(COLOR_WINDOW));
    Frame(p.dc, list, GetSysColor(COLOR_WINDOWFRAME));
    RECT area{list.left + 1, list.top + 1, list.right - 1, list.bottom - 1};
    KeepVisible(s.list, RowsOf(hwnd, area.bottom - area.top));
    PaintRows(hwnd, p.dc, area, s.list, listStyle, true, ODT_COMBOBOX, false);
  }
}

// The dropped list's window: it shows the combo's rows and picks one with the mouse.
LRESULT DropListProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  const HWND combo = StateOf(hwnd).combo;
  if (!IsWindow(combo)) return DefWindowProc(hwnd, message, wParam, lParam);
  ControlState& s = StateOf(combo);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      SelectObject(dc, s.font);
      Fill(dc, client, GetSysColor(COLOR_WINDOW));
      Frame(dc, client, GetSysColor(COLOR_WINDOWFRAME));
      RECT area{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
      PaintRows(combo, dc, area, s.list, ListStyleOfCombo(GetWindowStyle(combo)), true, ODT_COMBOBOX,
                false);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_CANCELMODE:
      DropCombo(combo, false);  // destroys this window
      return 0;
    case WM_VSCROLL:
      if (ScrollRows(s.list, wParam & 0xFFFF, static_cast<int16_t>(LOWORD(lParam)), DropListRows(combo))) {
        SyncRowsBar(hwnd, s.list, DropListRows(combo));
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const int y = static_cast<int16_t>(HIWORD(lParam));
      const int index = s.list.top + (y - 1) / ItemHeight(combo);
      if (y >= 1 && index < int(s.list.items.size())) SelectComboItem(combo, index, true);
      DropCombo(combo, false);  // destroys this window
      return 0;
    }
    case WM_NCDESTROY:
      States().erase(static_cast<uint32_t>(hwnd));
      return DefWindowProc(hwnd, message, wParam, lParam);
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT ComboBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) CloseDropList(hwnd);
  if (message == WM_SETFONT) {
    // The face is one item high in the new font.
    ControlState& state = StateOf(hwnd);
    state.font = static_cast<HFONT>(static_cast<uint32_t>(wParam));
    state.closedHeight = std::min(state.fullHeight, ItemHeight(hwnd) + 4);
    if (ComboKind(GetWindowStyle(hwnd)) != CBS_SIMPLE && !state.dropped) {
      RECT r{};
      GetWindowRect(hwnd, &r);
      MoveWindow(hwnd, r.left, r.top, r.right - r.left, state.closedHeight, false);
    }
    Redraw(hwnd);
    return 0;
  }
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  uint32_t style = GetWindowStyle(hwnd);
  uint32_t kind = ComboKind(style);
  if (uint32_t listMessage = ListMessageOf(message)) {
    bool handled = false;
    LRESULT result = ListMessage(s.list, ListStyleOfCombo(style), listMessage, wParam, lParam, &handled);
    if (message == CB_RESETCONTENT) SetWindowText(hwnd, "");
    Redraw(hwnd);
    return result;
  }
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
      s.fullHeight = cs->cy;
      s.closedHeight = std::min(cs->cy, ItemHeight(hwnd) + 4);
      if (kind != CBS_SIMPLE) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        MoveWindow(hwnd, r.left, r.top, r.right - r.left, s.closedHeight, false);
      }
      return 0;
    }
    case WM_PAINT:
      PaintCombo(hwnd);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      if (kind != CBS_DROPDOWNLIST) code |= DLGC_HASSETSEL;
      if (s.dropped) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      SetWindowText(hwnd, TextParam(lParam));
      s.edit.selStart = 0;
      s.edit.selEnd = std::strlen(TextParam(lParam));
      Redraw(hwnd);
      return 1;
    }
    case CB_SETCURSEL: {
      int index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= int(s.list.items.size())) {
        s.list.cur = -1;
        SetWindowText(hwnd, "");
        Redraw(hwnd);
        return CB_ERR;
      }
      s.list.cur = index;
      ShowSelectionText(hwnd, s);
      Redraw(hwnd);
      return index;
    }
    case CB_SELECTSTRING: {
      int found = FindItem(s.list, static_cast<int>(static_cast<intptr_t>(wParam)), TextParam(lParam), false);
      if (found == LB_ERR) return CB_ERR;
      s.list.cur = found;
      ShowSelectionText(hwnd, s);
      Redraw(hwnd);
      return found;
    }
    case CB_SHOWDROPDOWN:
      DropCombo(hwnd, wParam != 0);
      return 1;
    case CB_GETDROPPEDSTATE:
      return s.dropped ? 1 : 0;
    case CB_LIMITTEXT:
      s.edit.limit = wParam == 0 ? 30000 : static_cast<size_t>(wParam);
      return 1;
    case CB_GETEDITSEL:
      return MAKELPARAM(static_cast<int>(std::min(s.edit.selStart, s.edit.selEnd)),
                        static_cast<int>(std::max(s.edit.selStart, s.edit.selEnd)));
    case CB_SETEDITSEL:
      SetSelection(s.edit, GetWindowText(hwnd).size(), static_cast<WPARAM>(static_cast<int16_t>(LOWORD(lParam))),
                   static_cast<int16_t>(HIWORD(lParam)));
      Redraw(hwnd);
      return 1;
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      Notify(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      DropCombo(hwnd, false);
      Redraw(hwnd);
      Notify(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_DOWN || wParam == VK_UP) {
        DropCombo(hwnd, !s.dropped);
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_KEYDOWN: {
      uint16_t vk = static_cast<uint16_t>(wParam);
      if (vk == VK_F4) {
        DropCombo(hwnd, !s.dropped);
        return 0;
      }
      if (s.dropped && (vk == VK_RETURN || vk == VK_ESCAPE)) {
        DropCombo(hwnd, false);
        return 0;
      }
      int target = KeyTarget(s.list, vk, 8);
      if ((vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT) && target != -2) {
        SelectComboItem(hwnd, target, true);
        return 0;
      }
      if (kind == CBS_DROPDOWNLIST) {
        if (target != -2) SelectComboItem(hwnd, target, true);
        return 0;
      }
      std::string text = GetWindowText(hwnd);
      bool changed = EditKey(text, s.edit, vk, GetKeyState(VK_SHIFT) < 0);
      if (changed) SetWindowText(hwnd, text.c_str());
      Redraw(hwnd);
      if (changed) Notify(hwnd, CBN_EDITCHANGE);
      return 0;
    }
    case WM_CHAR: {
      char c = static_cast<char>(wParam);
      if (kind == CBS_DROPDOWNLIST) {
        // A letter selects the next item that begins with it.
        if (static_cast<unsigned char>(c) < 0x20) return 0;
        int found = FindItem(s.list, s.list.cur, std::string(1, c), false);
        if (found != LB_ERR) SelectComboItem(hwnd, found, true);
        return 0;
      }
      if (static_cast<unsigned char>(c) < 0x20 && c != '\b') return 0;
      std::string text = GetWindowText(hwnd);
      if (!EditTypeChar(text, s.edit, c, 0)) return 0;
      SetWindowText(hwnd, text.c_str());
      Redraw(hwnd);
      Notify(hwnd, CBN_EDITCHANGE);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      int x = static_cast<int16_t>(LOWORD(lParam));
      int y = static_cast<int16_t>(HIWORD(lParam));
      RECT r{};
      GetClientRect(hwnd, &r);
      if (y < s.closedHeight) {
        if (kind == CBS_DROPDOWNLIST || x >= r.right - s.closedHeight) DropCombo(hwnd, !s.dropped);
        return 0;
      }
      int index = s.list.top + (y - s.closedHeight - 1) / ItemHeight(hwnd);
      if (index >= 0 && index < int(s.list.items.size())) {
        SelectComboItem(hwnd, index, true);
        if (kind == CBS_SIMPLE && message == WM_LBUTTONDBLCLK) Notify(hwnd, CBN_DBLCLK);
      }
      DropCombo(hwnd, false);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// --- Scroll bar controls ---

// A scroll bar control's thumb: a square as thick as the bar, placed along the bar's
// free length by the position in the range.
struct ScrollThumb {
  int lo = 0, hi = 0;
  int span = 1;  // the length the thumb moves along
  int at = 0;    // where the thumb starts
  RECT rect{};
};

ScrollThumb ThumbOf(HWND hwnd, bool vertical) {
  ScrollThumb t;
  RECT client{};
  GetClientRect(hwnd, &client);
  GetScrollRange(hwnd, SB_CTL, &t.lo, &t.hi);
  // A thumb being dragged shows where the drag has taken it.
  const ControlState& s = StateOf(hwnd);
  const int pos = s.tracking ? s.thumbTrack : GetScrollPos(hwnd, SB_CTL);
  const int length = vertical ? client.bottom : client.right;
  const int thumb = vertical ? client.right : client.bottom;
  t.span = std::max(1, length - thumb);
  t.at = detail::ThumbOffset(pos, t.lo, t.hi - t.lo, t.span);
  t.rect = vertical ? RECT{0, t.at, thumb, t.at + thumb} : RECT{t.at, 0, t.at + thumb, thumb};
  return t;
}

void ReportScroll(HWND hwnd, bool vertical, WPARAM code, int pos = 0) {
  const WPARAM wParam = code | (static_cast<WPARAM>(static_cast<uint16_t>(pos)) << 16);
  SendMessage(ParentOf(hwnd), vertical ? WM_VSCROLL : WM_HSCROLL, wParam,
              static_cast<LPARAM>(static_cast<uint32_t>(hwnd)));
}

// The mouse on a scroll bar control: a press on the thumb drags it (tracking positions
// while it moves, the final one when it is let go), a press beside it pages.
LRESULT ScrollBarMouse(HWND hwnd, uint32_t message, LPARAM lParam, bool vertical) {
  ControlState& s = StateOf(hwnd);
  const int along = static_cast<int16_t>(vertical ? HIWORD(lParam) : LOWORD(lParam));
  const ScrollThumb t = ThumbOf(hwnd, vertical);
  if (message == WM_LBUTTONDOWN) {
    const int thumbEnd = vertical ? t.rect.bottom : t.rect.right;
    if (along >= t.at && along < thumbEnd) {
      s.tracking = true;
      s.thumbGrab = along - t.at;
      s.thumbTrack = GetScrollPos(hwnd, SB_CTL);
      SetCapture(hwnd);
      return 0;
    }
    ReportScroll(hwnd, vertical, along < t.at ? SB_PAGEUP : SB_PAGEDOWN);
    ReportScroll(hwnd, vertical, SB_ENDSCROLL);
    return 0;
  }
  if (!s.tracking) return 0;
  if (message == WM_MOUSEMOVE) {
    const int track = detail::ThumbPosition(along - s.thumbGrab, t.lo, t.hi - t.lo, t.span);
    if (track != s.thumbTrack) InvalidateRect(hwnd, nullptr, true);
    s.thumbTrack = track;
    ReportScroll(hwnd, vertical, SB_THUMBTRACK, s.thumbTrack);
    return 0;
  }
  s.tracking = false;
  InvalidateRect(hwnd, nullptr, true);
  ReleaseCapture();
  ReportScroll(hwnd, vertical, SB_THUMBPOSITION, s.thumbTrack);
  ReportScroll(hwnd, vertical, SB_ENDSCROLL);
  return 0;
}

LRESULT ScrollBarProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  bool vertical = (GetWindowStyle(hwnd) & SBS_VERT) != 0;
  switch (message) {
    case WM_PAINT: {
      Painting p(hwnd);
      Fill(p.dc, p.client, GetSysColor(COLOR_SCROLLBAR));
      Frame(p.dc, p.client, GetSysColor(COLOR_WINDOWFRAME));
      const RECT t = ThumbOf(hwnd, vertical).rect;
      Fill(p.dc, t, GetSysColor(COLOR_BTNFACE));
      Frame(p.dc, t, GetSysColor(COLOR_WINDOWFRAME));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return ScrollBarMouse(hwnd, message, lParam, vertical);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      return 0;
    case WM_KEYDOWN: {
      WPARAM code = SB_ENDSCROLL;
      switch (wParam) {
        case VK_LEFT:
        case VK_UP:
          code = SB_LINEUP;
          break;
        case VK_RIGHT:
        case VK_DOWN:
          code = SB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = SB_PAGEUP;
          break;
        case VK_NEXT:
          code = SB_PAGEDOWN;
          break;
        case VK_HOME:
          code = SB_TOP;
          break;
        case VK_END:
          code = SB_BOTTOM;
          break;
        default:
          return 0;
      }
      // The owner moves the thumb; the control only reports.
      ReportScroll(hwnd, vertical, code);
      ReportScroll(hwnd, vertical, SB_ENDSCROLL);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

struct ControlClass {
  const char* name;
  WNDPROC proc;
  uint32_t style;  // the lists take double-clicks
};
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
  States().clear();
}

}  // namespace detail

int DlgDirList(HWND dialog, const char* dir, const char* pattern, int listId, uint16_t attributes) {
  HWND list = GetDlgItem(dialog, listId);
  if (list == kNoWindow) return LB_ERR;
  std::string path = std::string(dir ? dir : ".") + "/" + (pattern ? pattern : "*");
  bool combo = GetClassName(list) == "COMBOBOX";
  SendMessage(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  ControlState& s = StateOf(list);
  int last = AddDirectoryItems(s.list, false, attributes, path);
  Redraw(list);
  return last == LB_ERR ? LB_ERR : int(s.list.items.size());
}

bool MeasureControlLabel(HWND control, LabelFit* fit) {
  if (!fit || !IsWindow(control)) return false;
  const std::string cls = GetClassName(control);
  const uint32_t style = GetWindowStyle(control);
  const uint32_t type = style & BS_TYPEMASK;
  if (cls != "STATIC" && !(cls == "BUTTON" && type != BS_OWNERDRAW)) return false;
  RECT r{};
  GetClientRect(control, &r);
  const bool noPrefix = cls == "STATIC" && (style & SS_NOPREFIX);
  const std::string text = GetWindowText(control);
  HDC dc = GetDC(control);
  SelectObject(dc, StateOf(control).font);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  int lines = 1;
  int widest = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end - start);
    widest = std::max(widest, GetTextExtent(dc, detail::ShownCharacters(line, noPrefix)));
    if (end == std::string::npos) break;
    start = end + 1;
    ++lines;
  }
  ReleaseDC(control, dc);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  *fit = LabelFit{widest, lines * tm.tmHeight, width, height};
  if (cls == "STATIC") return true;
  if (type == BS_GROUPBOX) {
    fit->roomWidth = width - 2 * kGroupLabelInset;
  } else if (IsCheckKind(type) || IsRadioKind(type)) {
    fit->roomWidth = width - kMarkSide - kMarkGap;
  } else {
    fit->roomWidth = width - 2 * (kFaceInset + kFaceMargin);
    fit->roomHeight = height - 2 * kFaceInset;
  }
  return true;
}

}  // namespace krpls::platform
