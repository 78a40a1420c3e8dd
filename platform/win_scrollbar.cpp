// Window scroll bars: the bars of WS_HSCROLL / WS_VSCROLL windows, their state, their room
// beside the client area, their drawing into the window's surface and their mouse.
#include <algorithm>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

using detail::WindowRecord;

namespace {

bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The parts of a bar, in order along it.
enum class Part { kNone, kLineUp, kPageUp, kThumb, kPageDown, kLineDown };

// A bar laid out along its length: arrows, track and thumb in window coordinates.
struct BarLayout {
  RECT bar{};
  bool vertical = false;
  int arrow = 0;        // each arrow's length
  int thumbStart = -1;  // along the bar, from its start; -1 without a thumb
  int thumbLength = 0;
  int trackLength = 0;  // between the arrows
};

// A bar's room beside the client area: the bar overlaps the frame by one pixel on the
// platform, so a window gives up one pixel less than the bar's width.
int BarRoom(int bar) {
  return GetSystemMetrics(bar == SB_HORZ ? SM_CYHSCROLL : SM_CXVSCROLL) - 1;
}

RECT ClientSize(const WindowRecord& w) {
  RECT client{0, 0, Width(w.rect), Height(w.rect)};
  client.right = std::max(0, client.right - detail::ScrollBarRoom(w, SB_VERT));
  client.bottom = std::max(0, client.bottom - detail::ScrollBarRoom(w, SB_HORZ));
  return client;
}

// position: the thumb's, when not the bar's own (a thumb being dragged).
BarLayout LayOut(const WindowRecord& w, int bar, const int* position = nullptr) {
  BarLayout l;
  const RECT client = ClientSize(w);
  l.vertical = bar == SB_VERT;
  const int room = BarRoom(bar);
  l.bar = l.vertical ? RECT{client.right, 0, client.right + room, client.bottom}
                     : RECT{0, client.bottom, client.right, client.bottom + room};
  const int length = l.vertical ? Height(l.bar) : Width(l.bar);
  const int across = l.vertical ? Width(l.bar) : Height(l.bar);
  l.arrow = std::min(across, length / 2);
  l.trackLength = length - 2 * l.arrow;
  const WindowRecord::ScrollBar& b = w.scrollBars[bar];
  const int span = std::abs(b.maxPos - b.minPos);
  // A track shorter than the thumb shows no thumb, as on the platform.
  if (span > 0 && l.trackLength >= across) {
    l.thumbLength = across;
    const int pos = position ? *position : b.pos;
    l.thumbStart = l.arrow + detail::ThumbOffset(pos, std::min(b.minPos, b.maxPos), span,
                                                 l.trackLength - across);
  }
  return l;
}

Part PartAt(const BarLayout& l, POINT p) {
  if (!Inside(l.bar, p)) return Part::kNone;
  const int along = l.vertical ? p.y - l.bar.top : p.x - l.bar.left;
  const int length = l.vertical ? Height(l.bar) : Width(l.bar);
  if (along < l.arrow) return Part::kLineUp;
  if (along >= length - l.arrow) return Part::kLineDown;
  if (l.thumbStart < 0) return Part::kNone;
  if (along < l.thumbStart) return Part::kPageUp;
  if (along < l.thumbStart + l.thumbLength) return Part::kThumb;
  return Part::kPageDown;
}

// The bar under a point of the window, in window coordinates.
int BarAt(const WindowRecord& w, POINT p) {
  for (int bar : {SB_HORZ, SB_VERT}) {
    if (detail::ScrollBarRoom(w, bar) > 0 && Inside(LayOut(w, bar).bar, p)) return bar;
  }
  return -1;
}

// A press on a bar, until its button comes up.
struct Tracking {
  HWND hwnd{};
  int bar = 0;
  Part part = Part::kNone;
  int grab = 0;  // where the thumb was taken, from the thumb's start
  int position = 0;
  bool active = false;
  POINT pointer{};  // the pointer's last place, in the window
};

// A held arrow or page area repeats its code: first after kRepeatDelayMs, then every
// kRepeatMs, while the pointer stays on the part.
constexpr uintptr_t kRepeatTimer = 0xFE5C;
constexpr uint32_t kRepeatDelayMs = 400;
constexpr uint32_t kRepeatMs = 100;

Tracking& Track() {
  static Tracking track;
  return track;
}

uint32_t BarMessage(int bar) {
  return bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
}

WPARAM CodeOf(Part part) {
  switch (part) {
    case Part::kLineUp:
      return SB_LINEUP;
    case Part::kLineDown:
      return SB_LINEDOWN;
    case Part::kPageUp:
      return SB_PAGEUP;
    case Part::kPageDown:
      return SB_PAGEDOWN;
    default:
      return SB_ENDSCROLL;
  }
}

void EndTracking() {
  Tracking& t = Track();
  if (t.active) KillTimer(t.hwnd, kRepeatTimer);
  t.active = false;
}

void RepeatCode(HWND hwnd, uint32_t, uintptr_t, uint32_t) {
  Tracking& t = Track();
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!t.active || t.hwnd != hwnd || !w) {
    KillTimer(hwnd, kRepeatTimer);
    return;
  }
  SetTimer(hwnd, kRepeatTimer, kRepeatMs, RepeatCode);
  // A page area stops once the thumb has come to the pointer.
  if (PartAt(LayOut(*w, t.bar), t.pointer) == t.part) SendMessage(hwnd, BarMessage(t.bar), CodeOf(t.part), 0);
}

// The thumb position of a thumb whose start is at along (from the bar's start).
int PositionAt(const WindowRecord& w, int bar, int along) {
  const BarLayout l = LayOut(w, bar);
  const WindowRecord::ScrollBar& b = w.scrollBars[bar];
  const int low = std::min(b.minPos, b.maxPos);
  const int span = std::abs(b.maxPos - b.minPos);
  const int room = l.trackLength - l.thumbLength;
  if (room <= 0) return b.pos;
  return detail::ThumbPosition(along - l.arrow, low, span, room);
}

// --- Drawing ---

// Pixels of one window's bars, put into its top-level surface where no window above it
// covers them.
class BarPainter {
 public:
  explicit BarPainter(HWND hwnd) {
    top_ = detail::TopLevelOf(hwnd);
    WindowRecord* t = detail::FindWindowRecord(top_);
    if (!t || !t->surface) return;
    surface_ = t->surface.get();
    WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (w->parent == kNoWindow) {
      clip_ = RECT{0, 0, surface_->width, surface_->height};
    } else {
      const RECT parent = detail::ClientRectInSurface(w->parent, &clip_);
      origin_ = POINT{parent.left + w->rect.left, parent.top + w->rect.top};
    }
    clip_.right = std::min(clip_.right, surface_->width);
    clip_.bottom = std::min(clip_.bottom, surface_->height);
    // Siblings above the window and above each of its parents.
    for (HWND h = hwnd; h != top_;) {
      WindowRecord* r = detail::FindWindowRecord(h);
      WindowRecord* parent = r ? detail::FindWindowRecord(r->parent) : nullptr;
      if (!parent) break;
      RECT visible{};
      const RECT pc = detail::ClientRectInSurface(r->parent, &visible);
      auto it = std::find(parent->children.begin(), parent->children.end(), h);
      for (++it; it < parent->children.end(); ++it) {
        WindowRecord* s = detail::FindWindowRecord(*it);
        if (!s || !(s->style & WS_VISIBLE)) continue;
        covers_.push_back(RECT{pc.left + s->rect.left, pc.top + s->rect.top, pc.left + s->rect.right,
                               pc.top + s->rect.bottom});
      }
      h = r->parent;
    }
  }

  [[nodiscard]] bool ready() const { return surface_ != nullptr; }

  // r in window coordinates.
  void Fill(RECT r, COLORREF colour) {
    r = RECT{r.left + origin_.x, r.top + origin_.y, r.right + origin_.x, r.bottom + origin_.y};
    r.left = std::max(r.left, clip_.left);
    r.top = std::max(r.top, clip_.top);
    r.right = std::min(r.right, clip_.right);
    r.bottom = std::min(r.bottom, clip_.bottom);
    if (r.left >= r.right || r.top >= r.bottom) return;
    const uint32_t pixel = PixelOf(colour);
    for (const RECT& part : Uncovered(r)) {
      for (int y = part.top; y < part.bottom; ++y) {
        uint32_t* row = surface_->pixels.data() + size_t(y) * size_t(surface_->width);
        std::fill(row + part.left, row + part.right, pixel);
      }
    }
    detail::MarkSurfaceDirty(top_, r);
  }

  void Frame(const RECT& r, COLORREF colour) {
    Fill(RECT{r.left, r.top, r.right, r.top + 1}, colour);
    Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
    Fill(RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
    Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
  }

 private:
  // r less the windows above, as rectangles that do not overlap: each cover splits
  // what is left of r into the bands above and below it and the pieces beside it.
  std::vector<RECT> Uncovered(const RECT& r) const {
    std::vector<RECT> parts{r};
    std::vector<RECT> next;
    for (const RECT& c : covers_) {
      if (c.left >= c.right || c.top >= c.bottom) continue;
      next.clear();
      for (const RECT& p : parts) {
        if (c.left >= p.right || c.right <= p.left || c.top >= p.bottom || c.bottom <= p.top) {
          next.push_back(p);
          continue;
        }
        const int top = std::max(p.top, c.top), bottom = std::min(p.bottom, c.bottom);
        if (p.top < top) next.push_back(RECT{p.left, p.top, p.right, top});
        if (bottom < p.bottom) next.push_back(RECT{p.left, bottom, p.right, p.bottom});
        if (p.left < c.left) next.push_back(RECT{p.left, top, c.left, bottom});
        if (c.right < p.right) next.push_back(RECT{c.right, top, p.right, bottom});
      }
      parts.swap(next);
    }
    return parts;
  }

  HWND top_{};
  Surface* surface_ = nullptr;
  POINT origin_{0, 0};
  RECT clip_{};
  std::vector<RECT> covers_;
};

// A raised button face: black outline, white above and left, grey below and right.
void DrawButton(BarPainter& p, const RECT& r) {
  p.Fill(r, GetSysColor(COLOR_BTNFACE));
  p.Frame(r, GetSysColor(COLOR_WINDOWFRAME));
  if (Width(r) < 4 || Height(r) < 4) return;
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  p.Fill(RECT{r.left + 1, r.top + 1, r.right - 2, r.top + 2}, light);
  p.Fill(RECT{r.left + 1, r.top + 1, r.left + 2, r.bottom - 2}, light);
  p.Fill(RECT{r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, shadow);
  p.Fill(RECT{r.right - 2, r.top + 1, r.right - 1, r.bottom - 1}, shadow);
}

// An arrow button; direction 0 up, 1 down, 2 left, 3 right.
void DrawArrow(BarPainter& p, const RECT& r, int direction) {
  DrawButton(p, r);
  const int size = std::min(Width(r), Height(r)) / 4;
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  const COLORREF black = GetSysColor(COLOR_BTNTEXT);
  for (int i = 0; i < size; ++i) {
    // Row i of the triangle, from its point.
    const int along = (direction == 0 || direction == 2) ? -size / 2 + i : size / 2 - i;
    if (direction < 2) {
      p.Fill(RECT{cx - i, cy + along, cx + i + 1, cy + along + 1}, black);
    } else {
      p.Fill(RECT{cx + along, cy - i, cx + along + 1, cy + i + 1}, black);
    }
  }
}

void DrawBar(BarPainter& p, HWND hwnd, const WindowRecord& w, int bar) {
  // A dragged thumb is drawn where the mouse has it.
  const Tracking& t = Track();
  const bool dragged = t.active && t.hwnd == hwnd && t.bar == bar && t.part == Part::kThumb;
  const BarLayout l = LayOut(w, bar, dragged ? &t.position : nullptr);
  if (Width(l.bar) <= 0 || Height(l.bar) <= 0) return;
  p.Fill(l.bar, GetSysColor(COLOR_SCROLLBAR));
  p.Frame(l.bar, GetSysColor(COLOR_WINDOWFRAME));
  const RECT& b = l.bar;
  if (l.vertical) {
    DrawArrow(p, RECT{b.left, b.top, b.right, b.top + l.arrow}, 0);
    DrawArrow(p, RECT{b.left, b.bottom - l.arrow, b.right, b.bottom}, 1);
    if (l.thumbStart >= 0)
      DrawButton(p, RECT{b.left, b.top + l.thumbStart, b.right, b.top + l.thumbStart + l.thumbLength});
  } else {
    DrawArrow(p, RECT{b.left, b.top, b.left + l.arrow, b.bottom}, 2);
    DrawArrow(p, RECT{b.right - l.arrow, b.top, b.right, b.bottom}, 3);
    if (l.thumbStart >= 0)
      DrawButton(p, RECT{b.left + l.thumbStart, b.top, b.left + l.thumbStart + l.thumbLength, b.bottom});
  }
}

WindowRecord::ScrollBar* ScrollBarOf(HWND hwnd, int bar) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (w && bar == SB_CTL) return &w->controlBar;
  if (!w || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
  return &w->scrollBars[bar];
}

// After a bar came or went: the client area's new size is sent, the strip a hidden bar
// leaves is drawn again, and the bars are drawn.
void BarsChanged(HWND hwnd, const RECT& clientBefore) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return;
  const RECT after = ClientSize(*w);
  if (after != clientBefore) {
    // What a hidden bar covered is client area now.
    if (after.right > clientBefore.right) {
      const RECT strip{clientBefore.right, 0, after.right, after.bottom};
      InvalidateRect(hwnd, &strip, true);
    }
    if (after.bottom > clientBefore.bottom) {
      const RECT strip{0, clientBefore.bottom, after.right, after.bottom};
      InvalidateRect(hwnd, &strip, true);
    }
    RECT client{};
    GetClientRect(hwnd, &client);
    if (!(w->parent == kNoWindow && (w->style & WS_MINIMIZE))) {
      const WPARAM kind = (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
      SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
    }
  }
  detail::DrawScrollBars(hwnd);
}

}  // namespace

namespace detail {

int ScrollBarRoom(const WindowRecord& w, int bar) {
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  if (!w.scrollBars[bar].shown) return 0;
  if (w.style & WS_MINIMIZE) return 0;
  return BarRoom(bar);
}

void DrawScrollBars(HWND hwnd) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w || !IsWindowVisible(hwnd)) return;
  if (ScrollBarRoom(*w, SB_HORZ) == 0 && ScrollBarRoom(*w, SB_VERT) == 0) return;
  BarPainter painter(hwnd);
  if (!painter.ready()) return;
  for (int bar : {SB_HORZ, SB_VERT}) {
    if (ScrollBarRoom(*w, bar) > 0) DrawBar(painter, hwnd, *w, bar);
  }
  if (ScrollBarRoom(*w, SB_HORZ) > 0 && ScrollBarRoom(*w, SB_VERT) > 0) {
    const RECT client = ClientSize(*w);
    painter.Fill(RECT{client.right, client.bottom, Width(w->rect), Height(w->rect)},
                 GetSysColor(COLOR_BTNFACE));
  }
}

void DrawChildScrollBars(HWND parent) {
  WindowRecord* w = FindWindowRecord(parent);
  if (!w) return;
  const std::vector<HWND> children = w->children;
  for (HWND child : children) DrawScrollBars(child);
}

RECT ScrollBarClientRect(const WindowRecord& w) {
  return ClientSize(w);
}

bool ScrollBarMouse(HWND target, uint32_t message, POINT local, POINT screen) {
  Tracking& t = Track();
  if (t.active && !FindWindowRecord(t.hwnd)) t.active = false;
  if (t.active) {
    WindowRecord* w = FindWindowRecord(t.hwnd);
    POINT at = screen;
    ScreenToClient(t.hwnd, &at);
    t.pointer = at;
    if (message == WM_MOUSEMOVE || message == WM_LBUTTONUP) {
      if (t.part == Part::kThumb) {
        const BarLayout l = LayOut(*w, t.bar);
        const int along = (l.vertical ? at.y - l.bar.top : at.x - l.bar.left) - t.grab;
        const int position = PositionAt(*w, t.bar, along);
        if (position != t.position) {
          t.position = position;
          PostMessage(t.hwnd, BarMessage(t.bar), SB_THUMBTRACK, MAKELPARAM(position, 0));
          DrawScrollBars(t.hwnd);
        }
        if (message == WM_LBUTTONUP)
          PostMessage(t.hwnd, BarMessage(t.bar), SB_THUMBPOSITION, MAKELPARAM(t.position, 0));
      }
      if (message == WM_LBUTTONUP) {
        PostMessage(t.hwnd, BarMessage(t.bar), SB_ENDSCROLL, 0);
        const bool thumb = t.part == Part::kThumb;
        EndTracking();
        // Back at the bar's position until the window sets the one it scrolled to.
        if (thumb) DrawScrollBars(t.hwnd);
      }
      return true;
    }
    // Another button while the bar is held: the press ends first.
    PostMessage(t.hwnd, BarMessage(t.bar), SB_ENDSCROLL, 0);
    EndTracking();
  }
  WindowRecord* w = FindWindowRecord(target);
  if (!w) return false;
  const int bar = BarAt(*w, local);
  if (bar < 0) return false;
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
    const BarLayout l = LayOut(*w, bar);
    t = Tracking{target, bar, PartAt(l, local), 0, w->scrollBars[bar].pos, true, local};
    if (t.part == Part::kThumb)
      t.grab = (l.vertical ? local.y - l.bar.top : local.x - l.bar.left) - l.thumbStart;
    PostMessage(target, message == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONDBLCLK,
                bar == SB_HORZ ? HTHSCROLL : HTVSCROLL, MAKELPARAM(screen.x, screen.y));
  }
  // Other buttons and moves over a bar go nowhere.
  return true;
}

LRESULT ScrollBarClick(HWND hwnd, WPARAM hit, LPARAM lParam) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w) return 0;
  const int bar = hit == HTHSCROLL ? SB_HORZ : SB_VERT;
  POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  ScreenToClient(hwnd, &at);
  const Part part = PartAt(LayOut(*w, bar), at);
  const WPARAM code = CodeOf(part);
  // The thumb moves with the mouse; nothing happens before.
  if (code == SB_ENDSCROLL) return 0;
  const Tracking& t = Track();
  if (t.active && t.hwnd == hwnd && t.bar == bar && t.part == part)
    SetTimer(hwnd, kRepeatTimer, kRepeatDelayMs, RepeatCode);
  SendMessage(hwnd, BarMessage(bar), code, 0);
  return 0;
}

int ThumbOffset(int position, int low, int range, int room) {
  if (range <= 0) return 0;
  const int at = std::clamp(position - low, 0, range);
  return static_cast<int>(int64_t(at) * room / range);
}

int ThumbPosition(int offset, int low, int range, int room) {
  const int at = std::clamp(offset, 0, room);
  return low + static_cast<int>((int64_t(at) * range + room / 2) / room);
}

void ForgetScrollBarTracking(HWND hwnd) {
  if (Track().hwnd == hwnd) EndTracking();
}

}  // namespace detail

bool ShowScrollBar(HWND hwnd, int bar, bool show) {
  if (bar == SB_BOTH) {
    WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (!w) return false;
    const RECT before = ClientSize(*w);
    w->scrollBars[SB_HORZ].shown = show;
    w->scrollBars[SB_VERT].shown = show;
    w->style = show ? (w->style | WS_HSCROLL | WS_VSCROLL) : (w->style & ~(WS_HSCROLL | WS_VSCROLL));
    BarsChanged(hwnd, before);
    return true;
  }
  WindowRecord::ScrollBar* b = ScrollBarOf(hwnd, bar);
  if (!b) return false;
  if (bar == SB_CTL) {
    b->shown = show;
    return true;
  }
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  const RECT before = ClientSize(*w);
  b->shown = show;
  const uint32_t style = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
  w->style = show ? (w->style | style) : (w->style & ~style);
  BarsChanged(hwnd, before);
  return true;
}

bool SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, bool redraw) {
  WindowRecord::ScrollBar* b = ScrollBarOf(hwnd, bar);
  if (!b) return false;
  b->minPos = minPos;
  b->maxPos = maxPos;
  b->pos = std::clamp(b->pos, std::min(minPos, maxPos), std::max(minPos, maxPos));
  if (bar == SB_CTL) {
    if (minPos == maxPos) b->shown = false;
    if (redraw) InvalidateRect(hwnd, nullptr, true);
    return true;
  }
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  const RECT before = ClientSize(*w);
  if (minPos == maxPos && b->shown) {
    b->shown = false;
    w->style &= ~(bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL);
    BarsChanged(hwnd, before);
  } else if (redraw) {
    detail::DrawScrollBars(hwnd);
  }
  return true;
}

bool GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
  WindowRecord::ScrollBar* b = ScrollBarOf(hwnd, bar);
  if (!b) return false;
  if (minPos) *minPos = b->minPos;
  if (maxPos) *maxPos = b->maxPos;
  return true;
}

int SetScrollPos(HWND hwnd, int bar, int pos, bool redraw) {
  WindowRecord::ScrollBar* b = ScrollBarOf(hwnd, bar);
  if (!b) return 0;
  const int previous = b->pos;
  b->pos = std::clamp(pos, std::min(b->minPos, b->maxPos), std::max(b->minPos, b->maxPos));
  if (redraw && b->pos != previous) {
    // A scroll-bar control draws its thumb when it paints.
    if (bar == SB_CTL) {
      InvalidateRect(hwnd, nullptr, true);
    } else {
      detail::DrawScrollBars(hwnd);
    }
  }
  return previous;
}

int GetScrollPos(HWND hwnd, int bar) {
  WindowRecord::ScrollBar* b = ScrollBarOf(hwnd, bar);
  return b ? b->pos : 0;
}

bool IsScrollBarShown(HWND hwnd, int bar) {
  WindowRecord::ScrollBar* b = ScrollBarOf(hwnd, bar);
  return b && b->shown;
}

}  // namespace krpls::platform
