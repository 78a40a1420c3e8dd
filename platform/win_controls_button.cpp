// Button controls of every kind (push, default push, check boxes, three-state, radio
// buttons, owner-drawn buttons and group boxes) and statics, with the room their labels
// have (MeasureControlLabel).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_controls_state.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

using namespace controls;  // the state and helpers every control file shares

namespace {

// Paints and runs one window class whose behaviour depends on the type bits of its style, and does
// the same for statics. ButtonProc keeps check, pushed and tracking in the shared ControlState; a
// mouse release, a space or BM_CLICK ends in ClickButton, which changes the mark, redraws and then
// notifies the parent. PaintButton draws from that state. MeasureControlLabel uses the same insets
// as the painting code, so both must change together.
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
  // The reference survives the messages sent to other buttons below, since adding entries to the
  // map moves none.
  ControlState& s = StateOf(hwnd);
  // The plain check, three-state and radio types keep their mark here; the program sets it through
  // BM_SETCHECK after BN_CLICKED.
  if (type == BS_AUTOCHECKBOX) s.check = s.check ? 0 : 1;
  // Steps through 0, 1, 2 and back to 0.
  if (type == BS_AUTO3STATE) s.check = (s.check + 1) % 3;
  if (type == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of the group lose their mark.
    HWND dialog = ParentOf(hwnd);
    // The walk goes round the group and ends on coming back to this button, or when there is no
    // next item.
    for (HWND other = GetNextDlgGroupItem(dialog, hwnd, false); other != hwnd && other != kNoWindow;
         other = GetNextDlgGroupItem(dialog, other, false)) {
      if ((GetWindowStyle(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessage(other, BM_SETCHECK, 0, 0);
    }
    // Disabled members are skipped by the group walk: clear them too.
    detail::WindowRecord* w = detail::FindWindowRecord(dialog);
    if (w) {
      // A copy, so the loop keeps its footing if handling a message changes the dialog's children.
      std::vector<HWND> items = w->children;
      auto it = std::find(items.begin(), items.end(), hwnd);
      if (it != items.end()) {
        size_t i = static_cast<size_t>(it - items.begin());
        size_t first = i;
        while (first > 0 && !(GetWindowStyle(items[first]) & WS_GROUP)) --first;
        // The group runs from the nearest WS_GROUP child at or before this one up to the next such
        // child. With A and D carrying WS_GROUP in A, B, C, D, a click on B clears A and C and
        // stops at D.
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
  // Comes last because the parent may close the dialog in its handler, which erases the state s
  // refers to.
  Notify(hwnd, BN_CLICKED);
}

// A check or radio mark's side, and the gap between it and the label.
constexpr int kMarkSide = 12;
// PaintButton places the label with this gap and MeasureControlLabel subtracts it from the room.
constexpr int kMarkGap = 4;
// A push button's face sits inside a frame of 2 pixels; its label keeps 2 more clear of
// the focus frame drawn on the face.
constexpr int kFaceInset = 2;
// Used in measuring alone: it keeps a label that fits clear of the focus frame, which lies one
// pixel inside the face.
constexpr int kFaceMargin = 2;
// A group box's label starts this far in and leaves as much of the top line either side.
constexpr int kGroupLabelInset = 8;

// A radio button's mark: a round window-coloured field with a frame-coloured ring, a
// round dot in it when checked; the corners keep the face.
void PaintRadioMark(HDC dc, const RECT& b, bool checked, COLORREF ink) {
  // For a side of 12 the centre is 5.5, midway between two pixels, which keeps the circle
  // symmetric.
  const double centre = (kMarkSide - 1) / 2.0;
  const COLORREF field = GetSysColor(COLOR_WINDOW), ring = GetSysColor(COLOR_WINDOWFRAME);
  for (int y = 0; y < kMarkSide; ++y) {
    for (int x = 0; x < kMarkSide; ++x) {
      const double d = std::hypot(x - centre, y - centre);
      // Pixels further out than 6.0 are left as they are, so the face already painted shows in the
      // corners.
      if (d > centre + 0.5) continue;
      // The ring takes distances above 4.8 up to 6.0 and the field lies inside it. When checked,
      // the dot covers distances below 2.75.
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
  // The parent draws the whole button, within this paint, and learns of the pushed and focus state
  // from the item flags. Nothing is filled beforehand.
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
    // The top line runs through the middle of the label: with a font height of 13 it lies 6 pixels
    // below the top edge.
    int half = FontHeight(hwnd) / 2;
    Frame(p.dc, RECT{r.left, r.top + half, r.right, r.bottom}, GetSysColor(COLOR_WINDOWFRAME));
    int width = GetTextExtent(p.dc, text) + 4;
    // The face colour is filled over the frame first, so the line breaks behind the text with 2
    // pixels free on either side. The text itself starts 8 pixels in, and the gap is cut off at
    // the right edge.
    RECT label{r.left + kGroupLabelInset - 2, r.top,
               std::min(r.right, r.left + kGroupLabelInset - 2 + width), r.top + half * 2};
    Fill(p.dc, label, GetSysColor(COLOR_BTNFACE));
    Text(p.dc, RECT{label.left + 2, label.top, label.right, label.bottom}, text, DT_LEFT, ink);
    return;
  }
  if (IsCheckKind(type) || IsRadioKind(type)) {
    int box = kMarkSide;
    // Centres the mark: in a control 20 pixels high the 12-pixel box starts 4 below the top.
    int top = r.top + (r.bottom - r.top - box) / 2;
    RECT b{r.left, top, r.left + box, top + box};
    if (IsRadioKind(type)) {
      PaintRadioMark(p.dc, b, s.check != 0, ink);
    } else {
      Fill(p.dc, b, GetSysColor(COLOR_WINDOW));
      Frame(p.dc, b, GetSysColor(COLOR_WINDOWFRAME));
    }
    if (s.check && !IsRadioKind(type)) {
      // Two diagonals crossing in the box; running from 2 to 9 keeps them off the frame.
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
  // The default button's second frame fills the inner pixel of the 2-pixel inset, so the face is
  // the same size with or without it.
  if (isDefault) Frame(p.dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, frame);
  RECT face{r.left + kFaceInset, r.top + kFaceInset, r.right - kFaceInset, r.bottom - kFaceInset};
  // Filled after the frames and before the label, so a pushed button keeps its border and its
  // text.
  if (s.pushed) Fill(p.dc, face, GetSysColor(COLOR_BTNSHADOW));
  Text(p.dc, face, text, DT_CENTER, ink);
  if (GetFocus() == hwnd)
    DottedFrame(p.dc, RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1});
}

}  // namespace

namespace controls {

LRESULT ButtonProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  // Must come before StateOf: after WM_NCDESTROY that call would create the state anew.
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  // Read anew for each message, because BM_SETSTYLE can change the type of a living button.
  uint32_t type = ButtonType(hwnd);
  switch (message) {
    case WM_PAINT:
      PaintButton(hwnd);
      return 0;
    case WM_GETDLGCODE:
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadioKind(type)) return DLGC_RADIOBUTTON | DLGC_BUTTON;
      if (IsCheckKind(type)) return DLGC_BUTTON;
      // Tells the dialog manager which push button is the default one, so that it can move the
      // mark with the focus.
      return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case BM_GETCHECK:
      return s.check;
    case BM_SETCHECK:
      if (IsCheckKind(type) || IsRadioKind(type)) {
        // Two bits are kept, the same two that BM_GETSTATE reports as the check state. Other
        // button types ignore the message.
        s.check = static_cast<int>(wParam) & 3;
        Redraw(hwnd);
      }
      return 0;
    case BM_GETSTATE:
      // The check state takes the low two bits, 4 means pushed and 8 focused: a checked box with
      // the focus gives 9.
      return s.check | (s.pushed ? 4 : 0) | (GetFocus() == hwnd ? 8 : 0);
    case BM_SETSTATE:
      s.pushed = wParam != 0;
      Redraw(hwnd);
      return 0;
    case BM_SETSTYLE:
      // Just the type bits are exchanged; WS_GROUP and the other style bits stay, which the group
      // walk in ClickButton depends on.
      SetWindowLong(hwnd, GWL_STYLE,
                    static_cast<LPARAM>((GetWindowStyle(hwnd) & ~BS_TYPEMASK) |
                                        (static_cast<uint32_t>(wParam) & BS_TYPEMASK)));
      if (lParam) Redraw(hwnd);
      return 0;
    case BM_CLICK:
      // A disabled button or a group box ignores a click sent by the program.
      if (type != BS_GROUPBOX && IsWindowEnabled(hwnd)) ClickButton(hwnd);
      return 0;
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      return 0;
    case WM_KILLFOCUS:
      // A button that loses the focus must not stay drawn as pressed.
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
      // With the mouse captured the release arrives here even when the pointer has left the
      // button.
      SetCapture(hwnd);
      Redraw(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      // A release without a press on this button, as when the button went down elsewhere, is no
      // click.
      if (!s.tracking) return 0;
      s.tracking = false;
      s.pushed = false;
      // The capture ends before ClickButton, whose notification may open another dialog that needs
      // the mouse.
      ReleaseCapture();
      RECT r{};
      GetClientRect(hwnd, &r);
      // Capture allows positions left of or above the button, so the halves are read as signed:
      // 0xFFFB is -5.
      int x = static_cast<int16_t>(LOWORD(lParam));
      int y = static_cast<int16_t>(HIWORD(lParam));
      Redraw(hwnd);
      // Letting go outside the client area cancels the click, so the user can still back out after
      // pressing.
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
      // The low two style bits choose the alignment; any value other than centre or right is drawn
      // on the left.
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
      // The condition admits start == size, so empty text and text ending in a line break still
      // pass through once for their last, empty line.
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        // Without a further break end is npos, and npos - start is still more than what is left,
        // so substr stops at the end of the text.
        DrawText(p.dc, std::string_view(text).substr(start, end - start), &r, format);
        if (end == std::string::npos) break;
        start = end + 1;
        // Each line gets a box of one font height: with 13 the second runs from 13 to 26.
        r.top += line;
        r.bottom += line;
      }
      return 0;
    }
    case WM_SETTEXT:
      // A null pointer counts as empty text, through TextParam.
      SetWindowText(hwnd, TextParam(lParam));
      Redraw(hwnd);
      return 1;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      // Swallowed, so a click on a label neither moves the focus nor reaches the default handling.
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace controls

bool MeasureControlLabel(HWND control, LabelFit* fit) {
  // Dead handles are turned away before StateOf, which would otherwise create an entry for them.
  if (!fit || !IsWindow(control)) return false;
  const std::string cls = GetClassName(control);
  const uint32_t style = GetWindowStyle(control);
  const uint32_t type = style & BS_TYPEMASK;
  // An owner-drawn button is refused because its parent decides what is drawn and where. Classes
  // other than these two are refused as well, and fit stays unchanged.
  if (cls != "STATIC" && !(cls == "BUTTON" && type != BS_OWNERDRAW)) return false;
  RECT r{};
  GetClientRect(control, &r);
  const bool noPrefix = cls == "STATIC" && (style & SS_NOPREFIX);
  const std::string text = GetWindowText(control);
  HDC dc = GetDC(control);
  // The control's own font must be selected before measuring, or widths and heights would be those
  // of another font.
  SelectObject(dc, StateOf(control).font);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  int lines = 1;
  int widest = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end - start);
    // The widest line counts, measured on what ShownCharacters returns, since prefix marks in the
    // text are not all drawn.
    widest = std::max(widest, GetTextExtent(dc, detail::ShownCharacters(line, noPrefix)));
    if (end == std::string::npos) break;
    start = end + 1;
    ++lines;
  }
  ReleaseDC(control, dc);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  *fit = LabelFit{widest, lines * tm.tmHeight, width, height};
  // A static draws across its whole client area, so its room needs no deduction.
  if (cls == "STATIC") return true;
  if (type == BS_GROUPBOX) {
    // The inset counts on both sides: a box 100 wide leaves 84.
    fit->roomWidth = width - 2 * kGroupLabelInset;
  } else if (IsCheckKind(type) || IsRadioKind(type)) {
    // The mark and its gap take 16 pixels, so a width of 100 leaves 84.
    fit->roomWidth = width - kMarkSide - kMarkGap;
  } else {
    // Frame and margin take 4 pixels per side: 100 by 24 leaves 92 across. The height loses the
    // frame alone and leaves 20.
    fit->roomWidth = width - 2 * (kFaceInset + kFaceMargin);
    fit->roomHeight = height - 2 * kFaceInset;
  }
  return true;
}

}  // namespace krpls::platform
