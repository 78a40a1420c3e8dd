// Non-client areas the layer draws: the caption (title, system-menu box, minimise and
// maximise boxes), the sizing border and the thin border of captioned windows, their
// hit codes, and the moves, sizes and box presses of the mouse on them. Top-level
// windows other than popups keep the window manager's frame and get none of this.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

using detail::WindowRecord;

namespace {

bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool HasCaption(uint32_t style) {
  return (style & WS_CAPTION) == WS_CAPTION;
}

bool IsMdiChild(HWND hwnd) {
  const HWND parent = GetParent(hwnd);
  return parent != kNoWindow && GetClassName(parent) == "MDICLIENT";
}

// The parts of a frame in window coordinates.
struct FrameLayout {
  RECT window{};
  RECT insets{};
  RECT caption{};  // empty without a caption
  RECT systemBox{};
  RECT minBox{};
  RECT maxBox{};
  bool sizing = false;
};

FrameLayout LayOutFrame(const WindowRecord& w) {
  FrameLayout f;
  f.window = RECT{0, 0, Width(w.rect), Height(w.rect)};
  f.insets = detail::NonClientInsets(w);
  f.sizing = (w.style & WS_THICKFRAME) && !(w.style & WS_MAXIMIZE);
  if (!HasCaption(w.style) || f.insets == RECT{}) return f;
  // The caption ends on a line of the frame's colour above the client area.
  f.caption = RECT{f.insets.left, f.insets.top - GetSystemMetrics(SM_CYCAPTION) + 1,
                   f.window.right - f.insets.right, f.insets.top - 1};
  const int box = Height(f.caption);
  RECT& c = f.caption;
  if (w.style & WS_SYSMENU) f.systemBox = RECT{c.left, c.top, c.left + box, c.bottom};
  int right = c.right;
  if (w.style & WS_MAXIMIZEBOX) {
    f.maxBox = RECT{right - box, c.top, right, c.bottom};
    right -= box;
  }
  if (w.style & WS_MINIMIZEBOX) f.minBox = RECT{right - box, c.top, right, c.bottom};
  return f;
}

// An MDI child is drawn active when it is its client's active child; a dialog when it
// is the active window or the modal dialog that takes the input, whatever window the
// display's focus went to.
bool DrawnActive(HWND hwnd) {
  if (IsMdiChild(hwnd))
    return static_cast<HWND>(SendMessage(GetParent(hwnd), WM_MDIGETACTIVE, 0, 0)) == hwnd;
  const std::vector<HWND>& modal = RunningModalDialogs();
  return GetActiveWindow() == hwnd || (!modal.empty() && modal.back() == hwnd);
}

// A raised box with its glyph: a bar (system menu), a triangle down (minimise), up
// (maximise) or both (restore).
void DrawBox(HDC dc, const RECT& r, int glyph) {
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  FillRect(dc, &r, face);
  DeleteObject(face);
  auto line = [dc](int x0, int y0, int x1, int y1, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    const RECT l{x0, y0, x1, y1};
    FillRect(dc, &l, b);
    DeleteObject(b);
  };
  line(r.left, r.top, r.right, r.top + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  line(r.left, r.top, r.left + 1, r.bottom, GetSysColor(COLOR_BTNHIGHLIGHT));
  line(r.left, r.bottom - 1, r.right, r.bottom, GetSysColor(COLOR_BTNSHADOW));
  line(r.right - 1, r.top, r.right, r.bottom, GetSysColor(COLOR_BTNSHADOW));
  line(r.left - 1, r.top, r.left, r.bottom, GetSysColor(COLOR_WINDOWFRAME));
  line(r.right, r.top, r.right + 1, r.bottom, GetSysColor(COLOR_WINDOWFRAME));
  const COLORREF ink = GetSysColor(COLOR_BTNTEXT);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  if (glyph == 0) {
    line(r.left + 3, cy - 1, r.right - 3, cy + 1, ink);
    return;
  }
  const int size = std::max(2, Height(r) / 4);
  // Rows of a triangle from its point at apexY, widening by one pixel a side each row
  // in direction step.
  auto triangle = [&](int apexY, int step) {
    for (int i = 0; i < size; ++i)
      line(cx - i, apexY + step * i, cx + i + 1, apexY + step * i + 1, ink);
  };
  if (glyph == 1) {
    triangle(cy + size / 2, -1);
  } else if (glyph == 2) {
    triangle(cy - size / 2, 1);
  } else {
    triangle(cy - size, 1);
    triangle(cy + size, -1);
  }
}

}  // namespace

namespace detail {

void DrawFrameBox(HDC dc, const RECT& r, int glyph) {
  DrawBox(dc, r, glyph);
}

RECT NonClientInsets(const WindowRecord& w) {
  if (w.style & WS_MINIMIZE) return RECT{};
  if (CaptionMerged(w)) return RECT{};
  const bool caption = HasCaption(w.style);
  const bool sizing = (w.style & WS_THICKFRAME) != 0;
  if (!caption && !sizing) return RECT{};
  if (w.parent == kNoWindow && !(w.style & WS_POPUP)) return RECT{};
  const bool thick = sizing || (w.style & DS_MODALFRAME);
  const int x = thick ? GetSystemMetrics(SM_CXFRAME) : 1;
  const int y = thick ? GetSystemMetrics(SM_CYFRAME) : 1;
  // The caption's last row is the line above the client area, shared with the frame.
  const int top = y + (caption ? GetSystemMetrics(SM_CYCAPTION) - 1 : 0);
  return RECT{x, top, x, y};
}

void ScreenToWindow(HWND hwnd, POINT* point) {
  ScreenToClient(hwnd, point);
  if (WindowRecord* w = FindWindowRecord(hwnd)) {
    const RECT in = NonClientInsets(*w);
    point->x += in.left;
    point->y += in.top;
  }
}

SurfacePainter::SurfacePainter(HWND hwnd) {
  top_ = TopLevelOf(hwnd);
  WindowRecord* t = FindWindowRecord(top_);
  if (!t || !t->surface) return;
  surface_ = t->surface.get();
  WindowRecord* w = FindWindowRecord(hwnd);
  if (w->parent == kNoWindow) {
    clip_ = RECT{0, 0, surface_->width, surface_->height};
  } else {
    const RECT parent = ClientRectInSurface(w->parent, &clip_);
    origin_ = POINT{parent.left + w->rect.left, parent.top + w->rect.top};
  }
  clip_.right = std::min(clip_.right, surface_->width);
  clip_.bottom = std::min(clip_.bottom, surface_->height);
  // Siblings above the window and above each of its parents.
  for (HWND h = hwnd; h != top_;) {
    WindowRecord* r = FindWindowRecord(h);
    WindowRecord* parent = r ? FindWindowRecord(r->parent) : nullptr;
    if (!parent) break;
    RECT visible{};
    const RECT pc = ClientRectInSurface(r->parent, &visible);
    auto it = std::find(parent->children.begin(), parent->children.end(), h);
    for (++it; it < parent->children.end(); ++it) {
      WindowRecord* s = FindWindowRecord(*it);
      if (!s || !(s->style & WS_VISIBLE)) continue;
      covers_.push_back(RECT{pc.left + s->rect.left, pc.top + s->rect.top, pc.left + s->rect.right,
                             pc.top + s->rect.bottom});
    }
    h = r->parent;
  }
}

RECT SurfacePainter::ToSurface(RECT r) const {
  r = RECT{r.left + origin_.x, r.top + origin_.y, r.right + origin_.x, r.bottom + origin_.y};
  r.left = std::max(r.left, clip_.left);
  r.top = std::max(r.top, clip_.top);
  r.right = std::min(r.right, clip_.right);
  r.bottom = std::min(r.bottom, clip_.bottom);
  return r;
}

void SurfacePainter::Fill(RECT r, COLORREF colour) {
  r = ToSurface(r);
  if (r.left >= r.right || r.top >= r.bottom) return;
  const uint32_t pixel = PixelOf(colour);
  for (const RECT& part : Uncovered(r)) {
    for (int y = part.top; y < part.bottom; ++y) {
      uint32_t* row = surface_->pixels.data() + size_t(y) * size_t(surface_->width);
      std::fill(row + part.left, row + part.right, pixel);
    }
  }
  MarkSurfaceDirty(top_, r);
}

void SurfacePainter::Frame(const RECT& r, COLORREF colour) {
  Fill(RECT{r.left, r.top, r.right, r.top + 1}, colour);
  Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
  Fill(RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
  Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

void SurfacePainter::Copy(const Surface& source, RECT r) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, source.width);
  r.bottom = std::min(r.bottom, source.height);
  const RECT s = ToSurface(r);
  if (s.left >= s.right || s.top >= s.bottom) return;
  for (const RECT& part : Uncovered(s)) {
    for (int y = part.top; y < part.bottom; ++y) {
      const uint32_t* from = source.pixels.data() + size_t(y - origin_.y) * size_t(source.width) +
                             size_t(part.left - origin_.x);
      uint32_t* row = surface_->pixels.data() + size_t(y) * size_t(surface_->width);
      std::copy(from, from + (part.right - part.left), row + part.left);
    }
  }
  MarkSurfaceDirty(top_, s);
}

// r less the windows above, as rectangles that do not overlap: each cover splits what is
// left of r into the bands above and below it and the pieces beside it.
std::vector<RECT> SurfacePainter::Uncovered(const RECT& r) const {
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

void DrawNonClient(HWND hwnd) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w || !IsWindowVisible(hwnd)) return;
  const FrameLayout f = LayOutFrame(*w);
  if (f.insets == RECT{}) return;
  const int width = Width(f.window), height = Height(f.window);
  if (width <= 0 || height <= 0) return;
  const bool active = DrawnActive(hwnd);
  const std::string title = w->text;
  const uint32_t style = w->style;
  const bool zoomed = (style & WS_MAXIMIZE) != 0;
  // The frame is drawn with the GDI into a bitmap of the window's size, then its parts
  // outside the client area go to the surface.
  HDC dc = CreateCompatibleDC(HDC{});
  HBITMAP bitmap = CreateCompatibleBitmap(HDC{}, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto fill = [dc](const RECT& r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
  };
  const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
  fill(f.window, frame);
  if (f.insets.left > 1) {
    const RECT inner{1, 1, width - 1, height - 1};
    fill(inner, GetSysColor(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
    const RECT line{f.insets.left - 1, f.insets.left - 1, width - f.insets.right + 1,
                    height - f.insets.bottom + 1};
    fill(line, frame);
  }
  if (!(f.caption == RECT{})) {
    fill(f.caption, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT text = f.caption;
    text.left = f.systemBox == RECT{} ? text.left : f.systemBox.right;
    text.right = !(f.minBox == RECT{}) ? f.minBox.left : !(f.maxBox == RECT{}) ? f.maxBox.left : text.right;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_WINDOWTEXT));
    // A title wider than its room shows its start.
    const bool fits = GetTextExtent(dc, title) <= Width(text) - 4;
    if (!fits) text.left += 2;
    DrawText(dc, title, &text, (fits ? DT_CENTER : DT_LEFT) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (!(f.systemBox == RECT{})) DrawBox(dc, RECT{f.systemBox.left, f.systemBox.top, f.systemBox.right - 1, f.systemBox.bottom}, 0);
    if (!(f.minBox == RECT{})) DrawBox(dc, RECT{f.minBox.left + 1, f.minBox.top, f.minBox.right, f.minBox.bottom}, 1);
    if (!(f.maxBox == RECT{})) DrawBox(dc, RECT{f.maxBox.left + 1, f.maxBox.top, f.maxBox.right, f.maxBox.bottom}, zoomed ? 3 : 2);
  }
  SurfacePainter painter(hwnd);
  if (const GdiObject* o = Obj(bitmap); painter.ready() && o && o->bitmap) {
    const Surface& s = *o->bitmap;
    painter.Copy(s, RECT{0, 0, width, f.insets.top});
    painter.Copy(s, RECT{0, height - f.insets.bottom, width, height});
    painter.Copy(s, RECT{0, f.insets.top, f.insets.left, height - f.insets.bottom});
    painter.Copy(s, RECT{width - f.insets.right, f.insets.top, width, height - f.insets.bottom});
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void DrawChildNonClient(HWND parent) {
  WindowRecord* w = FindWindowRecord(parent);
  if (!w) return;
  const std::vector<HWND> children = w->children;
  for (HWND child : children) DrawNonClient(child);
}

LRESULT NonClientHitTest(HWND hwnd, POINT local) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w) return HTNOWHERE;
  const FrameLayout f = LayOutFrame(*w);
  if (!Inside(f.window, local)) return HTNOWHERE;
  const RECT& in = f.insets;
  const RECT client{in.left, in.top, f.window.right - in.right, f.window.bottom - in.bottom};
  if (Inside(client, local)) {
    if (local.x >= client.right - ScrollBarRoom(*w, SB_VERT)) return HTVSCROLL;
    if (local.y >= client.bottom - ScrollBarRoom(*w, SB_HORZ)) return HTHSCROLL;
    return HTCLIENT;
  }
  if (Inside(f.systemBox, local)) return HTSYSMENU;
  if (Inside(f.minBox, local)) return HTMINBUTTON;
  if (Inside(f.maxBox, local)) return HTMAXBUTTON;
  if (Inside(f.caption, local)) return HTCAPTION;
  if (!f.sizing) return HTBORDER;
  // Along an edge, the caption's height from a corner sizes both ways.
  const int corner = GetSystemMetrics(SM_CYCAPTION);
  const bool nearLeft = local.x < corner, nearRight = local.x >= f.window.right - corner;
  const bool nearTop = local.y < corner, nearBottom = local.y >= f.window.bottom - corner;
  if (local.y < in.left || local.y >= f.window.bottom - in.bottom) {
    const bool top = local.y < in.left;
    if (nearLeft) return top ? HTTOPLEFT : HTBOTTOMLEFT;
    if (nearRight) return top ? HTTOPRIGHT : HTBOTTOMRIGHT;
    return top ? HTTOP : HTBOTTOM;
  }
  const bool left = local.x < in.left;
  if (nearTop) return left ? HTTOPLEFT : HTTOPRIGHT;
  if (nearBottom) return left ? HTBOTTOMLEFT : HTBOTTOMRIGHT;
  return left ? HTLEFT : HTRIGHT;
}

}  // namespace detail

namespace {

bool Drags(WPARAM hit) {
  return hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) || hit == HTMINBUTTON ||
         hit == HTMAXBUTTON;
}

// A frame part held by the left button: from the press the queue saw to its release.
struct Held {
  HWND hwnd{};
  WPARAM hit = 0;
  bool active = false;
};
Held& HeldPart() {
  static Held held;
  return held;
}

// The drag the press's WM_NCLBUTTONDOWN started: where, the window's rectangle then, and
// the outline a size shows until the release.
struct Drag {
  HWND hwnd{};
  WPARAM hit = 0;
  POINT start{};
  RECT startRect{};
  bool active = false;
  RECT outline{};
  bool outlined = false;
};
Drag& CurrentDrag() {
  static Drag drag;
  return drag;
}

uint32_t NonClientMessageOf(uint32_t message) {
  switch (message) {
    case WM_MOUSEMOVE:
      return WM_NCMOUSEMOVE;
    case WM_LBUTTONDOWN:
      return WM_NCLBUTTONDOWN;
    case WM_LBUTTONUP:
      return WM_NCLBUTTONUP;
    case WM_LBUTTONDBLCLK:
      return WM_NCLBUTTONDBLCLK;
    case WM_RBUTTONDOWN:
      return WM_NCRBUTTONDOWN;
    case WM_RBUTTONUP:
      return WM_NCRBUTTONUP;
    default:
      return 0;
  }
}

POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
}

// The dragged window's new rectangle (its parent's client coordinates) for the pointer
// at screen; a size keeps room for the frame and the caption's boxes.
RECT DraggedRect(const Drag& d, const WindowRecord& w, POINT screen) {
  const int dx = screen.x - d.start.x, dy = screen.y - d.start.y;
  RECT r = d.startRect;
  if (d.hit == HTCAPTION) return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  const RECT in = detail::NonClientInsets(w);
  const int minWidth = in.left + in.right + 4 * GetSystemMetrics(SM_CYCAPTION);
  const int minHeight = in.top + in.bottom;
  const WPARAM h = d.hit;
  if (h == HTLEFT || h == HTTOPLEFT || h == HTBOTTOMLEFT) r.left = std::min(r.left + dx, r.right - minWidth);
  if (h == HTRIGHT || h == HTTOPRIGHT || h == HTBOTTOMRIGHT) r.right = std::max(r.right + dx, r.left + minWidth);
  if (h == HTTOP || h == HTTOPLEFT || h == HTTOPRIGHT) r.top = std::min(r.top + dy, r.bottom - minHeight);
  if (h == HTBOTTOM || h == HTBOTTOMLEFT || h == HTBOTTOMRIGHT) r.bottom = std::max(r.bottom + dy, r.top + minHeight);
  return r;
}

// The sizing outline of a child: r's border, a frame thick, inverted in the parent's
// client area over whatever shows there; inverting it again takes it away.
void InvertOutline(HWND hwnd, const RECT& r) {
  const HWND parent = GetParent(hwnd);
  if (parent == kNoWindow) return;
  const int t = GetSystemMetrics(SM_CXFRAME);
  const RECT edges[] = {{r.left, r.top, r.right, r.top + t},
                        {r.left, r.bottom - t, r.right, r.bottom},
                        {r.left, r.top + t, r.left + t, r.bottom - t},
                        {r.right - t, r.top + t, r.right, r.bottom - t}};
  HDC dc = GetDC(parent);
  for (const RECT& e : edges) InvertRect(dc, &e);
  ReleaseDC(parent, dc);
}

void TakeOutlineAway(Drag& d) {
  if (d.outlined) InvertOutline(d.hwnd, d.outline);
  d.outlined = false;
}

void MoveTo(HWND hwnd, const RECT& r) {
  RECT now{};
  GetWindowRect(hwnd, &now);
  if (now == r) return;
  MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
}

// The screen point of a point of hwnd's window coordinates.
POINT WindowToScreen(HWND hwnd, POINT p) {
  POINT origin{0, 0};
  detail::ScreenToWindow(hwnd, &origin);
  return POINT{p.x - origin.x, p.y - origin.y};
}

LRESULT Released(HWND hwnd, LPARAM lParam) {
  Drag& d = CurrentDrag();
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!d.active || d.hwnd != hwnd || !w) return 0;
  d.active = false;
  TakeOutlineAway(d);
  const POINT screen = PointOf(lParam);
  if (d.hit == HTMINBUTTON || d.hit == HTMAXBUTTON) {
    POINT at = screen;
    detail::ScreenToWindow(hwnd, &at);
    if (static_cast<WPARAM>(detail::NonClientHitTest(hwnd, at)) != d.hit) return 0;
    const WPARAM command = d.hit == HTMINBUTTON ? SC_MINIMIZE
                           : (w->style & WS_MAXIMIZE) ? SC_RESTORE
                                                      : SC_MAXIMIZE;
    PostMessage(hwnd, WM_SYSCOMMAND, command, lParam);
    return 0;
  }
  MoveTo(hwnd, DraggedRect(d, *w, screen));
  return 0;
}

}  // namespace

namespace detail {

bool NonClientMouse(HWND target, uint32_t message, POINT local, POINT screen) {
  Held& held = HeldPart();
  if (held.active && !FindWindowRecord(held.hwnd)) held.active = false;
  const LPARAM at = MAKELPARAM(screen.x, screen.y);
  if (held.active) {
    if (message == WM_MOUSEMOVE) PostMessage(held.hwnd, WM_NCMOUSEMOVE, held.hit, at);
    if (message == WM_LBUTTONUP) {
      PostMessage(held.hwnd, WM_NCLBUTTONUP, held.hit, at);
      held.active = false;
    }
    return true;
  }
  WindowRecord* w = FindWindowRecord(target);
  if (!w) return false;
  // A press on a minimised child's icon opens its system menu.
  if ((w->style & WS_MINIMIZE) && (w->style & WS_SYSMENU) && IsMdiChild(target)) {
    if (message == WM_LBUTTONDOWN) PostMessage(target, WM_NCLBUTTONDOWN, HTSYSMENU, at);
    return true;
  }
  const RECT in = NonClientInsets(*w);
  if (in == RECT{}) return false;
  const RECT window{0, 0, Width(w->rect), Height(w->rect)};
  const RECT client{in.left, in.top, window.right - in.right, window.bottom - in.bottom};
  if (!Inside(window, local) || Inside(client, local)) return false;
  const auto hit = static_cast<WPARAM>(SendMessage(target, WM_NCHITTEST, 0, at));
  if (hit == HTCLIENT) return false;
  const uint32_t nc = NonClientMessageOf(message);
  if (nc == 0 || hit == HTNOWHERE) return true;
  if (message == WM_LBUTTONDOWN && Drags(hit)) held = Held{target, hit, true};
  PostMessage(target, nc, hit, at);
  return true;
}

bool NonClientMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam,
                      LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_NCHITTEST: {
      POINT p = PointOf(lParam);
      ScreenToWindow(hwnd, &p);
      *result = NonClientHitTest(hwnd, p);
      return true;
    }
    case WM_NCLBUTTONDOWN: {
      WindowRecord* w = FindWindowRecord(hwnd);
      if (!w || wParam == HTHSCROLL || wParam == HTVSCROLL) return false;
      if (wParam == HTSYSMENU) {
        // Below the box, or at an icon's top left.
        const FrameLayout f = LayOutFrame(*w);
        (void)TrackSystemMenu(hwnd, WindowToScreen(hwnd, POINT{f.systemBox.left, f.systemBox.bottom}));
        return true;
      }
      // A maximised window stays where it is.
      const bool zoomed = (w->style & WS_MAXIMIZE) != 0;
      if (!Drags(wParam) || (zoomed && wParam != HTMINBUTTON && wParam != HTMAXBUTTON)) return true;
      CurrentDrag() = Drag{hwnd, wParam, PointOf(lParam), w->rect, true};
      return true;
    }
    case WM_NCMOUSEMOVE: {
      Drag& d = CurrentDrag();
      WindowRecord* w = FindWindowRecord(hwnd);
      if (!d.active || d.hwnd != hwnd || !w || wParam != d.hit) return true;
      if (d.hit != HTCAPTION && !(d.hit >= HTLEFT && d.hit <= HTBOTTOMRIGHT)) return true;
      // Of the moves waiting, the last one counts.
      MSG later{};
      if (PeekMessage(&later, hwnd, WM_NCMOUSEMOVE, WM_NCMOUSEMOVE, PM_NOREMOVE)) return true;
      const RECT r = DraggedRect(d, *w, PointOf(lParam));
      // A move follows the pointer; a size shows its outline and waits for the release,
      // so the window lays its picture out once.
      if (d.hit == HTCAPTION) {
        MoveTo(hwnd, r);
        return true;
      }
      if (d.outlined && d.outline == r) return true;
      TakeOutlineAway(d);
      InvertOutline(hwnd, r);
      d.outline = r;
      d.outlined = GetParent(hwnd) != kNoWindow;
      return true;
    }
    case WM_NCLBUTTONUP:
      *result = Released(hwnd, lParam);
      return true;
    case WM_NCLBUTTONDBLCLK: {
      // Twice on the caption maximises or restores; twice on the system-menu box closes.
      const uint32_t style = GetWindowStyle(hwnd);
      if (wParam == HTCAPTION && (style & WS_MAXIMIZEBOX))
        PostMessage(hwnd, WM_SYSCOMMAND, (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      if (wParam == HTSYSMENU) PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
      return wParam != HTHSCROLL && wParam != HTVSCROLL;
    }
    default:
      return false;
  }
}

bool MouseActivationEats(const MSG& msg) {
  if (msg.message != WM_LBUTTONDOWN && msg.message != WM_RBUTTONDOWN &&
      msg.message != WM_LBUTTONDBLCLK && msg.message != WM_NCLBUTTONDOWN)
    return false;
  HWND child = msg.hwnd;
  while (child != kNoWindow && !IsMdiChild(child)) child = GetParent(child);
  if (child == kNoWindow) return false;
  if (static_cast<HWND>(SendMessage(GetParent(child), WM_MDIGETACTIVE, 0, 0)) == child) return false;
  const WPARAM hit = msg.message == WM_NCLBUTTONDOWN ? msg.wParam : HTCLIENT;
  const LRESULT answer =
      SendMessage(child, WM_MOUSEACTIVATE, static_cast<WPARAM>(static_cast<uint32_t>(TopLevelOf(child))),
                  MAKELPARAM(hit, msg.message));
  return answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
}

void ForgetNonClientTracking(HWND hwnd) {
  if (HeldPart().hwnd == hwnd) HeldPart().active = false;
  if (CurrentDrag().hwnd == hwnd) {
    TakeOutlineAway(CurrentDrag());
    CurrentDrag().active = false;
  }
}

}  // namespace detail

}  // namespace krpls::platform
