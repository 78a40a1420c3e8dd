// Scroll bar controls (the SCROLLBAR class, horizontal or vertical): their thumb, its
// drag and the pages and keys they report to their parent. The bars of WS_HSCROLL and
// WS_VSCROLL windows are win_scrollbar.cpp.
#include <algorithm>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_controls_state.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform::controls {

namespace {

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

}  // namespace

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

}  // namespace krpls::platform::controls
