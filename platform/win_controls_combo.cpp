// Combo boxes in the three styles (simple, drop-down, drop-down list) with owner draw:
// the face and its edit part, and the dropped list, a popup window of its own.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_controls_state.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform::controls {

namespace {

// Runs a combo's face and the popup that shows its rows while dropped. ComboBoxProc turns the list
// messages into list-box ones and applies them to the list in the combo's own ControlState; the
// popup keeps a link back to the combo and reads the rows from there. Choices by key, letter or
// click go through SelectComboItem, which moves the selection, copies the row's text to the face
// and notifies the parent. Dropping and closing go through DropCombo, which keeps the dropped
// flag, the popup and the notifications in step; destruction of the combo closes the popup
// directly.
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
      // Zero means "not a list message", and ComboBoxProc then goes on to its own switch.
      return 0;
  }
}

// The list code tests LBS_ bits, and these do not share the combo's values (CBS_SORT is 0x100,
// LBS_SORT is 2), so the flags are translated one by one and the style cannot be passed on as it
// is.
uint32_t ListStyleOfCombo(uint32_t style) {
  uint32_t list = 0;
  if (style & CBS_OWNERDRAWFIXED) list |= LBS_OWNERDRAWFIXED;
  if (style & CBS_HASSTRINGS) list |= LBS_HASSTRINGS;
  if (style & CBS_SORT) list |= LBS_SORT;
  return list;
}

// Copies the current row's text to the face and selects the whole of it, so that the next typed
// character replaces it. A current index outside the list gives an empty text.
void ShowSelectionText(HWND hwnd, ControlState& s) {
  std::string text = s.list.cur >= 0 && s.list.cur < int(s.list.items.size())
                         ? s.list.items[size_t(s.list.cur)].text
                         : std::string();
  SetWindowText(hwnd, text.c_str());
  s.edit.selStart = 0;
  s.edit.selEnd = text.size();
}

// The rows of a dropped list inside its frame.
int DropListRows(HWND combo) {
  const HWND list = StateOf(combo).dropList;
  RECT client{};
  if (list != kNoWindow) GetClientRect(list, &client);
  // The 2 is the frame, one pixel at the top and one at the bottom.
  return RowsOf(combo, client.bottom - client.top - 2);
}

// The dropped list is a popup of its own under the face (over it when the screen ends
// first), as high as the template asked, so it reaches past the dialog's edges.
void OpenDropList(HWND hwnd) {
  ControlState& s = StateOf(hwnd);
  RECT face{};
  GetClientRect(hwnd, &face);
  POINT at{0, s.closedHeight};
  ClientToScreen(hwnd, &at);
  // The list gets what the template's height leaves below the face, but at least one row and its
  // frame. With a full height of 120 and a face of 20 it is 100 high.
  const int height = std::max(s.fullHeight - s.closedHeight, ItemHeight(hwnd) + 2);
  // Goes above only if the list overruns the bottom of the screen and fits over the face. On a
  // screen 600 high, with the face's bottom at 580, a face of 20 and a list of 100, 680 is too
  // far, so the top becomes 460 and the list ends at 560, where the face begins.
  if (at.y + height > GetSystemMetrics(SM_CYSCREEN) && at.y - s.closedHeight - height >= 0)
    at.y -= s.closedHeight + height;
  s.dropList = CreateWindow(kDropListClass, "", WS_POPUP | WS_VSCROLL, at.x, at.y, face.right, height,
                            kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  if (s.dropList == kNoWindow) return;
  // Messages sent during CreateWindow arrive before this link exists; DropListProc passes them to
  // DefWindowProc. The link must be in place before the popup is synced and shown, since painting
  // finds the rows through it.
  StateOf(s.dropList).combo = hwnd;
  detail::SetPopupEndedByPress(s.dropList);
  SyncDropList(hwnd);
  ShowWindow(s.dropList, SW_SHOWNOACTIVATE);
  UpdateWindow(s.dropList);
}

void CloseDropList(HWND hwnd) {
  ControlState& s = StateOf(hwnd);
  // The handle is cleared before the window is destroyed, so code reached from DestroyWindow
  // already sees a combo without a popup.
  const HWND list = std::exchange(s.dropList, HWND{});
  if (list != kNoWindow && IsWindow(list)) DestroyWindow(list);
}

void DropCombo(HWND hwnd, bool drop) {
  ControlState& s = StateOf(hwnd);
  uint32_t kind = ComboKind(GetWindowStyle(hwnd));
  // A simple combo has its list in view permanently, so it has nothing to drop. Asking for the
  // state already reached is ignored too, which lets callers close without checking first and
  // keeps the notifications from being sent twice.
  if (kind == CBS_SIMPLE || s.dropped == drop) return;
  // Sent before the popup is made, so that a parent which fills the list on this notification has
  // its rows counted and shown at once.
  if (drop) Notify(hwnd, CBN_DROPDOWN);
  s.dropped = drop;
  if (drop) {
    OpenDropList(hwnd);
  } else {
    CloseDropList(hwnd);
  }
  InvalidateRect(hwnd, nullptr, true);
  // Sent last, when the flag is down and the popup is gone.
  if (!drop) Notify(hwnd, CBN_CLOSEUP);
}

void SelectComboItem(HWND hwnd, int index, bool notify) {
  ControlState& s = StateOf(hwnd);
  int count = int(s.list.items.size());
  if (count == 0) return;
  // Key targets may run past either end; they stop at the first or last row. In a list of 5, index
  // 9 becomes 4.
  index = std::clamp(index, 0, count - 1);
  // Choosing the current row again changes nothing and notifies nobody.
  if (index == s.list.cur) return;
  s.list.cur = index;
  ShowSelectionText(hwnd, s);
  Redraw(hwnd);
  if (notify) {
    Notify(hwnd, CBN_SELCHANGE);
    // The two styles with an edit part report the changed text as well, after the new row and text
    // are in place.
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
  // The button is a square as wide as the face is high; ComboBoxProc uses the same width to tell
  // whether a click hit it.
  int arrow = kind == CBS_SIMPLE ? 0 : face;
  RECT field{top.left + 1, top.top + 1, top.right - arrow - 1, top.bottom - 1};
  if (arrow) {
    RECT button{top.right - arrow, top.top, top.right, top.bottom};
    Fill(p.dc, button, GetSysColor(COLOR_BTNFACE));
    Frame(p.dc, button, GetSysColor(COLOR_WINDOWFRAME));
    int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 2;
    // Four rows, each centred on cx and 7, 5, 3 and 1 pixels wide, make the downward arrow.
    for (int i = 0; i < 4; ++i)
      Fill(p.dc, RECT{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, GetSysColor(COLOR_BTNTEXT));
  }
  uint32_t listStyle = ListStyleOfCombo(style);
  if (kind == CBS_DROPDOWNLIST) {
    if (listStyle & LBS_OWNERDRAWFIXED) {
      // The parent draws the field of an owner-drawn drop-down list. If the current index names no
      // row, the item data is 0 and the index is passed on as it stands, so the parent must expect
      // -1.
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
    // Done before painting, so that the rows are drawn from the adjusted list.
    KeepVisible(s.list, RowsOf(hwnd, area.bottom - area.top));
    PaintRows(hwnd, p.dc, area, s.list, listStyle, true, ODT_COMBOBOX, false);
  }
}

}  // namespace

void SyncDropList(HWND combo) {
  ControlState& s = StateOf(combo);
  // Without an open popup there is nothing to do, so this may be called at any time.
  if (s.dropList == kNoWindow || !IsWindow(s.dropList)) return;
  // The list is adjusted first; the scroll bar and the repaint then work from the same position.
  KeepVisible(s.list, DropListRows(combo));
  SyncRowsBar(s.dropList, s.list, DropListRows(combo));
  InvalidateRect(s.dropList, nullptr, true);
}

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
      // The combo, not the popup, is handed over as the owner of the rows.
      PaintRows(combo, dc, area, s.list, ListStyleOfCombo(GetWindowStyle(combo)), true, ODT_COMBOBOX,
                false);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Painting fills the whole client area, so erasing it first would just add flicker.
      return 1;
    case WM_MOUSEACTIVATE:
      // A click must not activate the popup: if the combo lost the focus, its WM_KILLFOCUS would
      // close the list before the click could choose a row.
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
      // The y - 1 skips the frame. With top at 5 and rows 16 high, y = 40 gives 5 + 39 / 16 = 7.
      // The test for y >= 1 is needed because division rounds towards zero and would count the
      // frame line as the first row.
      const int index = s.list.top + (y - 1) / ItemHeight(combo);
      if (y >= 1 && index < int(s.list.items.size())) SelectComboItem(combo, index, true);
      // A press below the last row chooses nothing but still closes the list.
      DropCombo(combo, false);  // destroys this window
      return 0;
    }
    case WM_NCDESTROY:
      // The last message a window gets, so the popup's state entry can go.
      States().erase(static_cast<uint32_t>(hwnd));
      return DefWindowProc(hwnd, message, wParam, lParam);
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT ComboBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The popup was created without a parent or owner, so it does not go away with the combo by
  // itself. This runs ahead of CommonMessage, while the combo's state still holds the handle.
  if (message == WM_DESTROY) CloseDropList(hwnd);
  if (message == WM_SETFONT) {
    // The face is one item high in the new font.
    ControlState& state = StateOf(hwnd);
    // Stored before ItemHeight is asked, so that the face height can follow the new font.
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
    // Errors need no translation: LB_ERR and CB_ERR are both -1.
    LRESULT result = ListMessage(s.list, ListStyleOfCombo(style), listMessage, wParam, lParam, &handled);
    if (message == CB_RESETCONTENT) SetWindowText(hwnd, "");
    Redraw(hwnd);
    return result;
  }
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
      // The height asked for covers face and dropped list together. It is kept because the window
      // is then cut down to the face: with 120 asked and items 16 high, the face is 20 and
      // OpenDropList has 100 left. A height below one item plus 4 is used unchanged for the face.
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
      // While the list is down, Enter and Escape must reach WM_KEYDOWN to close it and not be
      // taken by the dialog.
      if (s.dropped) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      // The current row stays as it is, even if the new text matches another one.
      SetWindowText(hwnd, TextParam(lParam));
      s.edit.selStart = 0;
      s.edit.selEnd = std::strlen(TextParam(lParam));
      Redraw(hwnd);
      return 1;
    }
    case CB_SETCURSEL: {
      int index = static_cast<int>(static_cast<intptr_t>(wParam));
      // Any index outside the list, -1 included, clears both selection and text. No notification
      // is sent for a selection set by message.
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
      // Start is in the low half and end in the high half, both read as signed 16-bit numbers, so
      // a high half of 0xFFFF is -1 and selects to the end of the text.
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
      // Closed first, so the parent hears CBN_CLOSEUP before CBN_KILLFOCUS.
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
      // KeyTarget's -2 is taken as "this key chooses no row". Arrows and page keys move through
      // the list in all three styles; Home and End do so only in a drop-down list, and otherwise
      // move the caret in the text.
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
      // EditKey reports true for changed text alone. A moved caret needs the redraw below but no
      // notification.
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
      // Style 0, because the combo's low style bits have CBS_ meanings and would be misread as ES_
      // flags.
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
        // A drop-down list opens from anywhere on its face, a drop-down only from its button.
        if (kind == CBS_DROPDOWNLIST || x >= r.right - s.closedHeight) DropCombo(hwnd, !s.dropped);
        return 0;
      }
      // Below the face lies a simple combo's list, whose rows begin one pixel down, inside the
      // frame.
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

}  // namespace krpls::platform::controls
