// The window layer's windows: classes, creating and destroying windows, their
// placement, update regions, text and extra bytes, activation and focus, and what a
// backend reports of its windows (moves, activation, close and state requests, exposes).
#include "platform/win.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/code_pages.h"
#include "platform/win_controls_internal.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

using detail::DestroyMenuTree;
using detail::L;
using detail::Layer;
using detail::MakeHandle;
using detail::NoteKeyState;
using detail::SameText;
using detail::TakeSlot;
using detail::TimerRecord;
using detail::WindowClassRecord;
using detail::WindowRecord;

// The caller gets a share of the record, so a window that stores it keeps its class after
// UnregisterClass drops the table's share. A null name finds nothing.
std::shared_ptr<WindowClassRecord> FindClass(const char* name) {
  if (!name) return nullptr;
  for (auto& cls : L().classes) {
    if (SameText(cls->name, name)) return cls;
  }
  return nullptr;
}

// Rectangles that do not meet give a zero-size result, not an inverted one: across, 0..10 and
// 20..30 give left 20 and right 10, and right is then raised to 20.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
// The bounding box of both, gaps included. An empty side is skipped because its corner would
// stretch the box: {0,0,0,0} with {50,50,60,60} must stay {50,50,60,60} and not reach back to the
// origin.
RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Children draw into their top-level window's surface, so a child gets none. The size test
// matters: a plain move must not resize the surface and lose its pixels.
void EnsureSurface(WindowRecord& w) {
  if (w.parent != kNoWindow) return;
  if (!w.surface) w.surface = std::make_unique<Surface>();
  int width = std::max(0, Width(w.rect));
  int height = std::max(0, Height(w.rect));
  if (w.surface->width != width || w.surface->height != height) {
    w.surface->Resize(width, height, PixelOf(GetSysColor(COLOR_WINDOW)));
  }
}

// InvalidateRect marks one window's own region and does not reach its children, so each descendant
// is marked in turn.
void InvalidateTree(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return;
  InvalidateRect(hwnd, nullptr, true);
  std::vector<HWND> children = w->children;
  for (HWND child : children) InvalidateTree(child);
}

// The backend hears of top-level windows alone; for a child, a dead handle or a layer without a
// backend this does nothing.
void NotifyBackend(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (w && w->parent == kNoWindow && L().backend) L().backend->WindowChanged(hwnd);
}

// Reports the client size, not the outer one. Minimized is tested before maximized, and a
// minimized top-level window reports 0 by 0 because GetClientRect gives it an empty rectangle.
void SendSize(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return;
  WPARAM kind = (w->style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                           : SIZE_RESTORED;
  RECT client{};
  GetClientRect(hwnd, &client);
  SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
}

// Hidden at one level means hidden below it, and a minimized top-level window hides itself and its
// descendants. A handle with no record skips the loop and yields true, so the caller must know
// that the window exists.
bool AncestorsVisible(HWND hwnd) {
  for (WindowRecord* w = detail::FindWindowRecord(hwnd); w;
       w = detail::FindWindowRecord(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->parent == kNoWindow && (w->style & WS_MINIMIZE)) return false;
  }
  return true;
}

}  // namespace

// --- Internals shared with GDI and the backends ---

namespace detail {

bool SameText(std::string_view a, std::string_view b) {
  return CompareTextNoCase(a, b) == 0;
}

WindowRecord* FindWindowRecord(HWND hwnd) {
  return FindSlot(L().windows, hwnd);
}

// Climbs the parent links to the root. If a link leads to a window that is gone, the result is
// kNoWindow, not the last handle reached.
HWND TopLevelOf(HWND hwnd) {
  WindowRecord* w = FindWindowRecord(hwnd);
  while (w && w->parent != kNoWindow) {
    hwnd = w->parent;
    w = FindWindowRecord(hwnd);
  }
  return w ? hwnd : kNoWindow;
}

// Returns the whole client rectangle in the top-level surface's coordinates, while visible
// receives the part left after clipping by each ancestor. With a top-level frame of 4 left and 24
// top, a frameless child at (10,20) has its client origin at (14,44).
RECT ClientRectInSurface(HWND hwnd, RECT* visible) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w) {
    if (visible) *visible = RECT{};
    return RECT{};
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  const RECT frame = NonClientInsets(*w);
  if (w->parent == kNoWindow) {
    const RECT own{frame.left, frame.top, frame.left + client.right, frame.top + client.bottom};
    if (visible) *visible = own;
    return own;
  }
  RECT parentVisible{};
  RECT parentClient = ClientRectInSurface(w->parent, &parentVisible);
  const int left = parentClient.left + w->rect.left + frame.left;
  const int top = parentClient.top + w->rect.top + frame.top;
  RECT own{left, top, left + client.right, top + client.bottom};
  if (visible) *visible = Intersect(own, parentVisible);
  return own;
}

// The dirty area is one bounding box in surface coordinates. An empty rectangle returns early so
// that hasDirty is not raised with nothing to show.
void MarkSurfaceDirty(HWND topLevel, const RECT& rect) {
  WindowRecord* w = FindWindowRecord(topLevel);
  if (!w || IsEmpty(rect)) return;
  w->dirty = Union(w->dirty, rect);
  w->hasDirty = true;
}

const std::vector<HWND>& TopLevelWindows() {
  return L().topLevels;
}

Backend* CurrentBackend() {
  return L().backend.get();
}

// The reverse of MoveWindow: the backend already has the new placement, so it is not notified
// again. A minimized window is skipped, which keeps its stored rectangle for the restore.
void BackendMovedWindow(HWND hwnd, const RECT& screenRect) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w || w->parent != kNoWindow || (w->style & WS_MINIMIZE)) return;
  // Ends the round trip when the backend reports back a placement that MoveWindow has just given
  // it.
  if (w->rect == screenRect) return;
  bool moved = w->rect.left != screenRect.left || w->rect.top != screenRect.top;
  bool sized = Width(w->rect) != Width(screenRect) || Height(w->rect) != Height(screenRect);
  // The rectangle and surface are updated before the messages go out, so handlers that ask for the
  // size or draw see the new state.
  w->rect = screenRect;
  // While maximized, normalRect must go on holding the place to which a restore returns.
  if (!(w->style & WS_MAXIMIZE)) w->normalRect = screenRect;
  EnsureSurface(*w);
  if (moved) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(screenRect.left, screenRect.top));
  if (sized) {
    SendSize(hwnd);
    InvalidateTree(hwnd);
    // The surface was made again: its frame is drawn anew.
    DrawNonClient(hwnd);
  }
}

void BackendActivated(HWND hwnd, bool active) {
  Layer& l = L();
  if (active) {
    SetActiveWindow(hwnd);
    return;
  }
  // A late report for a window that has already lost activation must not deactivate its successor.
  if (l.active != hwnd) return;
  // Cleared before the messages, so a handler that asks for the active or focused window gets
  // none.
  l.active = kNoWindow;
  l.focus = kNoWindow;
  SendMessage(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  SendMessage(hwnd, WM_ACTIVATEAPP, 0, 0);
  DrawNonClient(hwnd);
}

void BackendCloseRequested(HWND hwnd) {
  // A window a modal dialog disabled does not close under it: the dialog comes forward.
  if (!IsWindowEnabled(hwnd)) {
    if (!RunningModalDialogs().empty()) BringWindowToTop(RunningModalDialogs().back());
    MessageBeep(0);
    return;
  }
  // Posted, so the close runs from the message loop and not inside the backend's callback.
  PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void BackendStateRequested(HWND hwnd, WPARAM command) {
  // Sent, as a move is: the layer's state follows before anything else looks at it.
  SendMessage(hwnd, WM_SYSCOMMAND, command, 0);
}

void BackendSystemMenuRequested(HWND hwnd, POINT screen) {
  PostMessage(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(screen.x, screen.y));
}

void BackendExposed(HWND hwnd, const RECT& rect) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w || !w->surface) return;
  // The surface still holds the pixels: show them again.
  MarkSurfaceDirty(hwnd, Intersect(rect, RECT{0, 0, w->surface->width, w->surface->height}));
}

}  // namespace detail

// --- Classes and windows ---

bool RegisterClass(const WNDCLASS& wc) {
  // Names must be unique without regard to case, since FindClass returns the first match.
  if (!wc.lpszClassName || !wc.lpfnWndProc || FindClass(wc.lpszClassName)) return false;
  auto cls = std::make_shared<WindowClassRecord>();
  cls->wc = wc;
  cls->name = wc.lpszClassName;
  cls->menuName = wc.lpszMenuName ? wc.lpszMenuName : "";
  // Both names were copied into the record above. The caller's pointers are cleared because its
  // strings may not outlive the call.
  cls->wc.lpszClassName = nullptr;
  cls->wc.lpszMenuName = nullptr;
  // The byte count is held within 0 to 256: a request for 300 gives 256, and a negative one gives
  // none.
  cls->classExtra.assign(static_cast<size_t>(std::clamp(wc.cbClsExtra, 0, 256)), 0);
  cls->cursor = static_cast<uintptr_t>(wc.hCursor);
  cls->icon = static_cast<uintptr_t>(wc.hIcon);
  L().classes.push_back(std::move(cls));
  return true;
}

// Removes the class from the table only. Windows made from it hold their own share of the record
// and keep working.
bool UnregisterClass(const char* className, HINSTANCE) {
  auto& classes = L().classes;
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (SameText((*it)->name, className ? className : "")) {
      classes.erase(it);
      return true;
    }
  }
  return false;
}

// Fills the record, links it to its parent or the top-level list, tells the backend, and only then
// sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE, showing the window last. Handlers may create
// or destroy windows, this one included, so from the first message on the window is reached by its
// handle.
HWND CreateWindow(const char* className, const char* title, uint32_t style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  Layer& l = L();
  std::shared_ptr<WindowClassRecord> cls = FindClass(className);
  if (!cls) return kNoWindow;
  if (parent != kNoWindow && !IsWindow(parent)) return kNoWindow;
  // A child needs a parent. A parent given without WS_CHILD is accepted, but the window still
  // becomes top-level and the link is not stored.
  if (style & WS_CHILD && parent == kNoWindow) return kNoWindow;
  uint32_t index = TakeSlot(l.windows);
  // Slot 0 is the placeholder with which the table starts, so index 0 stands for failure.
  if (index == 0) return kNoWindow;
  // This reference points into a vector and holds only until the table grows. It must not be used
  // after a message has been sent.
  WindowRecord& w = l.windows[index];
  // The index fills the low 16 bits and the generation the high ones: slot 5 in generation 2 gives
  // 0x20005.
  HWND hwnd = MakeHandle<HWND>(index, w.generation);
  int screenW = GetSystemMetrics(SM_CXSCREEN);
  int screenH = GetSystemMetrics(SM_CYSCREEN);
  if (x == CW_USEDEFAULT) x = 0;
  if (y == CW_USEDEFAULT) y = 0;
  // The default is three quarters of the screen: 1024 by 768 gives 768 by 576. Each of the four
  // values is defaulted on its own.
  if (width == CW_USEDEFAULT) width = screenW * 3 / 4;
  if (height == CW_USEDEFAULT) height = screenH * 3 / 4;
  w.cls = cls;
  w.proc = cls->wc.lpfnWndProc;
  // WS_VISIBLE is held back so that the final ShowWindow sees a change from hidden to shown and
  // sends WM_SHOWWINDOW.
  w.style = style & ~WS_VISIBLE;
  w.parent = (style & WS_CHILD) ? parent : kNoWindow;
  // The menu argument has two meanings: a menu for a top-level window, an identifier for a child.
  if (w.parent == kNoWindow) {
    w.menu = menu;
  } else {
    w.id = static_cast<uint32_t>(menu);
  }
  w.text = title ? title : "";
  w.rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  w.normalRect = w.rect;
  // normalRect was set first, so the size asked for survives for a later restore.
  if (w.parent == kNoWindow && (style & WS_MAXIMIZE)) w.rect = RECT{0, 0, screenW, screenH};
  // Children cannot carry the maximized or minimized state; ShowWindow changes those bits for
  // top-level windows alone.
  w.style &= (w.parent == kNoWindow) ? ~0u : ~(WS_MAXIMIZE | WS_MINIMIZE);
  w.extra.assign(static_cast<size_t>(std::clamp(cls->wc.cbWndExtra, 0, 1024)), 0);
  EnsureSurface(w);
  if (w.parent != kNoWindow) {
    detail::FindWindowRecord(w.parent)->children.push_back(hwnd);
  } else {
    l.topLevels.push_back(hwnd);
    if (l.backend) l.backend->WindowCreated(hwnd);
  }
  // The class menu is a fallback, loaded only when the caller gave no menu.
  if (menu == HMENU{} && w.parent == kNoWindow && !cls->menuName.empty()) {
    detail::FindWindowRecord(hwnd)->menu = LoadMenu(instance, cls->menuName.c_str());
  }
  // Holds the resolved position and size but the style as passed, WS_VISIBLE included. It lives on
  // the stack, so a handler may use the pointer only during the two creation messages.
  CREATESTRUCT cs{param, instance, menu, parent, height, width, y, x, style, title, className};
  if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return kNoWindow;
  }
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return kNoWindow;
  }
  // A handler may destroy its own window and still report success, hence this test after each
  // message.
  if (!IsWindow(hwnd)) return kNoWindow;
  SendSize(hwnd);
  if (!IsWindow(hwnd)) return kNoWindow;
  WindowRecord* rec = detail::FindWindowRecord(hwnd);
  SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(rec->rect.left, rec->rect.top));
  if (!IsWindow(hwnd)) return kNoWindow;
  if (style & WS_VISIBLE) {
    int show = (style & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
               : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                                       : SW_SHOW;
    // The record may have moved while WM_CREATE made other windows.
    ShowWindow(hwnd, (style & WS_CHILD) ? SW_SHOW : show);
  }
  return hwnd;
}

// WM_DESTROY reaches a window before its children and WM_NCDESTROY after they are gone. Only then
// is the window unlinked and whatever is keyed by its handle dropped.
bool DestroyWindow(HWND hwnd) {
  Layer& l = L();
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || w->destroying) return false;
  // Stops a second DestroyWindow from a handler, and tells children being destroyed that their
  // parent needs no repaint.
  w->destroying = true;
  if (w->parent == kNoWindow && l.active == hwnd) {
    l.active = kNoWindow;
    SendMessage(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessage(hwnd, WM_ACTIVATEAPP, 0, 0);
  }
  if (l.focus == hwnd) l.focus = kNoWindow;
  if (l.capture == hwnd) ReleaseCapture();
  // A child has no surface of its own: the parent paints its place again.
  if (WindowRecord* parent = detail::FindWindowRecord(w->parent);
      parent && !parent->destroying && (w->style & WS_VISIBLE))
    InvalidateRect(w->parent, &w->rect, true);
  detail::ForgetScrollBarTracking(hwnd);
  detail::ForgetNonClientTracking(hwnd);
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  w = detail::FindWindowRecord(hwnd);
  // A copy, because each child removes itself from the parent's list as it goes.
  std::vector<HWND> children = w ? w->children : std::vector<HWND>{};
  for (HWND child : children) DestroyWindow(child);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  // Looked up again, since the handlers may have made windows and moved the table.
  w = detail::FindWindowRecord(hwnd);
  if (!w) return true;
  if (w->parent != kNoWindow) {
    if (WindowRecord* parent = detail::FindWindowRecord(w->parent)) {
      std::erase(parent->children, hwnd);
    }
  } else {
    std::erase(l.topLevels, hwnd);
    // The backend is told while the record and its surface still exist.
    if (l.backend) l.backend->WindowDestroyed(hwnd);
    if (w->menu != HMENU{}) DestroyMenuTree(w->menu);
  }
  if (w->systemMenu != HMENU{}) DestroyMenuTree(w->systemMenu);
  // Timers left behind would go on naming a window that is gone.
  std::erase_if(l.timers, [hwnd](const TimerRecord& t) { return t.hwnd == hwnd; });
  // The keys and buttons queued for it still happened: the key state follows them.
  std::erase_if(l.posted, [hwnd](const MSG& m) {
    if (m.hwnd == hwnd) NoteKeyState(m);
    return m.hwnd == hwnd;
  });
  detail::ReleaseWindowDcs(hwnd);
  // Cleared a second time because a destroy handler may have given the focus back to this window.
  if (l.focus == hwnd) l.focus = kNoWindow;
  w = detail::FindWindowRecord(hwnd);
  // Dropped only after the lists, timers, queued messages and device contexts have let go of the
  // handle.
  w->alive = false;
  w->cls.reset();
  w->surface.reset();
  w->children.clear();
  return true;
}

bool IsWindow(HWND hwnd) {
  return detail::FindWindowRecord(hwnd) != nullptr;
}
bool IsIconic(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w && (w->style & WS_MINIMIZE);
}
bool IsZoomed(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}
bool IsWindowVisible(HWND hwnd) {
  // IsWindow comes first because AncestorsVisible answers true for an unknown handle.
  return IsWindow(hwnd) && AncestorsVisible(hwnd);
}
HWND GetParent(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w ? w->parent : kNoWindow;
}
uint32_t GetWindowStyle(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w ? w->style : 0;
}

// A null class or title matches anything. The class is compared without regard to case, the title
// exactly. BringWindowToTop moves windows to the end of the list, so among several matches the one
// nearest the bottom is returned.
HWND FindWindow(const char* className, const char* title) {
  for (HWND hwnd : L().topLevels) {
    WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (!w || !w->cls) continue;
    if (className && !SameText(w->cls->name, className)) continue;
    if (title && w->text != title) continue;
    return hwnd;
  }
  return kNoWindow;
}

// Returns whether the window was visible before, not whether the call worked. For a child, a
// command other than SW_HIDE simply shows it.
bool ShowWindow(HWND hwnd, int showCommand) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  bool wasVisible = (w->style & WS_VISIBLE) != 0;
  if (showCommand == SW_HIDE) {
    if (!wasVisible) return false;
    w->style &= ~WS_VISIBLE;
    SendMessage(hwnd, WM_SHOWWINDOW, 0, 0);
    NotifyBackend(hwnd);
    if (WindowRecord* parent = detail::FindWindowRecord(GetParent(hwnd))) {
      (void)parent;
      InvalidateTree(GetParent(hwnd));
      detail::MdiChildrenChanged(GetParent(hwnd));
    }
    return true;
  }
  bool topLevel = w->parent == kNoWindow;
  uint32_t before = w->style;
  int screenW = GetSystemMetrics(SM_CXSCREEN);
  int screenH = GetSystemMetrics(SM_CYSCREEN);
  bool activate = true;
  if (topLevel) {
    switch (showCommand) {
      case SW_SHOWMAXIMIZED:
        // The restore place is saved only from the normal state. A window at {10,10,210,110} that
        // is maximized, then minimized, then restored returns there; saving at the second step
        // would have stored the full screen instead.
        if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->normalRect = w->rect;
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        w->rect = RECT{0, 0, screenW, screenH};
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->normalRect = w->rect;
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        // Of the three minimizing commands, only SW_SHOWMINIMIZED also activates the window.
        activate = showCommand == SW_SHOWMINIMIZED;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
      case SW_SHOWNOACTIVATE:
        // A window already in its normal state keeps its rectangle, so showing it again does not
        // move it.
        if (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) w->rect = w->normalRect;
        w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
        activate = showCommand != SW_SHOWNOACTIVATE;
        break;
      case SW_SHOWNA:
        activate = false;
        break;
      default:
        break;
    }
  }
  w->style |= WS_VISIBLE;
  // Sized before the messages below, so a handler that draws finds a surface of the new size.
  EnsureSurface(*w);
  if (!wasVisible) {
    SendMessage(hwnd, WM_SHOWWINDOW, 1, 0);
    // The handler may have destroyed the window or moved the table, so the old pointer is not
    // trusted.
    w = detail::FindWindowRecord(hwnd);
    if (!w) return wasVisible;
  }
  bool stateChanged =
      (before & (WS_MAXIMIZE | WS_MINIMIZE)) != (w->style & (WS_MAXIMIZE | WS_MINIMIZE));
  if (stateChanged) {
    w = detail::FindWindowRecord(hwnd);
    if (w && !(w->style & WS_MINIMIZE))
      SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
    SendSize(hwnd);
  }
  if (!IsWindow(hwnd)) return wasVisible;
  if (!wasVisible || stateChanged) InvalidateTree(hwnd);
  detail::DrawNonClient(hwnd);
  detail::DrawScrollBars(hwnd);
  if (!wasVisible && !topLevel) detail::MdiChildrenChanged(GetParent(hwnd));
  NotifyBackend(hwnd);
  // Activation comes last, when the window is visible and the backend knows its new state.
  if (topLevel && activate) SetActiveWindow(hwnd);
  return wasVisible;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  // A window is never smaller than the frame the layer draws around it.
  const RECT frame = detail::NonClientInsets(*w);
  width = std::max(width, frame.left + frame.right);
  height = std::max(height, frame.top + frame.bottom);
  RECT rect{x, y, x + std::max(0, width), y + std::max(0, height)};
  bool topLevel = w->parent == kNoWindow;
  // A minimized or maximized window only has its restore place changed: no message is sent and the
  // current rectangle stays until it is restored.
  if (topLevel && (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
    w->normalRect = rect;
    return true;
  }
  // Both tests must run before the old rectangle is overwritten. They decide which messages go out
  // and whether the frame is redrawn.
  bool moved = w->rect.left != rect.left || w->rect.top != rect.top;
  bool sized = Width(w->rect) != width || Height(w->rect) != height;
  HWND parent = w->parent;
  w->rect = rect;
  w->normalRect = rect;
  EnsureSurface(*w);
  NotifyBackend(hwnd);
  if (moved) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (sized) SendSize(hwnd);
  if (repaint && IsWindow(hwnd)) {
    InvalidateTree(hwnd);
    // The parent is repainted too, because the move may have uncovered part of it.
    if (parent != kNoWindow) InvalidateRect(parent, nullptr, true);
  }
  if (moved || sized) {
    detail::DrawNonClient(hwnd);
    detail::DrawScrollBars(hwnd);
    detail::MdiChildrenChanged(parent);
  }
  return true;
}

// Sends WM_PAINT directly instead of waiting for the queue, parent before children. A window
// without an update region is passed over, but its children are still tried.
bool UpdateWindow(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  if (w->hasUpdate && AncestorsVisible(hwnd)) SendMessage(hwnd, WM_PAINT, 0, 0);
  w = detail::FindWindowRecord(hwnd);
  if (!w) return true;
  std::vector<HWND> children = w->children;
  for (HWND child : children) UpdateWindow(child);
  return true;
}

// Subtracts position and frame at each level up to the top-level window, whose rectangle is in
// screen coordinates. Screen point (150,130), with a window at (100,80) and a frame of 4 left and
// 24 top, becomes (46,26).
bool ScreenToClient(HWND hwnd, POINT* point) {
  if (!point || !detail::FindWindowRecord(hwnd)) return false;
  for (HWND h = hwnd; h != kNoWindow;) {
    WindowRecord* w = detail::FindWindowRecord(h);
    if (!w) break;
    const RECT frame = detail::NonClientInsets(*w);
    point->x -= w->rect.left + frame.left;
    point->y -= w->rect.top + frame.top;
    h = w->parent;
  }
  return true;
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height,
                  uint32_t flags) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  // Only children are reordered here, and only to the top or bottom. The end of the sibling list
  // is the top.
  if (!(flags & SWP_NOZORDER) && w->parent != kNoWindow &&
      (insertAfter == HWND_TOP || insertAfter == HWND_BOTTOM)) {
    if (WindowRecord* parent = detail::FindWindowRecord(w->parent)) {
      std::vector<HWND>& siblings = parent->children;
      auto it = std::find(siblings.begin(), siblings.end(), hwnd);
      if (it != siblings.end()) {
        siblings.erase(it);
        if (insertAfter == HWND_TOP) {
          siblings.push_back(hwnd);
        } else {
          siblings.insert(siblings.begin(), hwnd);
        }
        if (!(flags & SWP_NOREDRAW)) InvalidateRect(w->parent, nullptr, true);
      }
    }
  }
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    w = detail::FindWindowRecord(hwnd);
    if (!w) return false;
    const RECT r = w->rect;
    // A part that is not to change is filled in from the current rectangle, so MoveWindow sees no
    // difference there.
    if (flags & SWP_NOMOVE) {
      x = r.left;
      y = r.top;
    }
    if (flags & SWP_NOSIZE) {
      width = Width(r);
      height = Height(r);
    }
    if (!MoveWindow(hwnd, x, y, width, height, !(flags & SWP_NOREDRAW))) return false;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  // The messages sent above may have destroyed the window.
  return IsWindow(hwnd);
}

// A child's rectangle is given as stored, relative to its parent's client area.
bool GetWindowRect(HWND hwnd, RECT* rect) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !rect) return false;
  *rect = w->rect;
  return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !rect) return false;
  if (w->parent == kNoWindow && (w->style & WS_MINIMIZE)) {
    *rect = RECT{};
    return true;
  }
  *rect = detail::ScrollBarClientRect(*w);
  return true;
}

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  RECT client = detail::ScrollBarClientRect(*w);
  RECT add = rect ? Intersect(*rect, client) : client;
  // A minimized top-level window has an empty client area, so a 1 by 1 region stands in to keep
  // its update flagged.
  if (w->parent == kNoWindow && (w->style & WS_MINIMIZE)) add = RECT{0, 0, 1, 1};
  if (IsEmpty(add)) return true;
  w->update = w->hasUpdate ? Union(w->update, add) : add;
  w->hasUpdate = true;
  // Once asked for, erasing stays due until the region is validated, even if later calls do not
  // ask for it.
  w->erase = w->erase || erase;
  return true;
}

// Clears everything or nothing: with an update of {0,0,100,100}, validating {0,0,100,50} leaves it
// unchanged, while a null rectangle clears it.
bool ValidateRect(HWND hwnd, const RECT* rect) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  // One rectangle can only shrink when the validated part covers it.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->hasUpdate = false;
    w->update = RECT{};
    w->erase = false;
  }
  return true;
}

// Only reads the region; it stays pending until ValidateRect clears it.
bool GetUpdateRect(HWND hwnd, RECT* rect, bool) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  if (rect) *rect = w->hasUpdate ? w->update : RECT{};
  return w->hasUpdate;
}

bool SetWindowText(HWND hwnd, const char* text) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  w->text = text ? text : "";
  NotifyBackend(hwnd);
  detail::DrawNonClient(hwnd);
  detail::TitleChanged(hwnd);
  return true;
}

std::string GetWindowText(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w ? w->text : std::string();
}

// Negative offsets name window fields, the others index the extra bytes. A read past the end gives
// 0, which cannot be told from a stored 0.
LPARAM GetWindowLong(HWND hwnd, int offset) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (w && offset < 0) return detail::GetWindowField(*w, offset);
  if (!w || offset < 0 || size_t(offset) + sizeof(LPARAM) > w->extra.size()) {
    // The 4 extra bytes of a window hold a pointer here: they are widened to a word.
    if (w && offset == 0 && w->extra.size() >= 4) {
      // With an 8-byte LPARAM, a window with 4 extra bytes grows to 8 on its first access at
      // offset 0. Offset 4 still fails, as 4 + 8 exceeds 8.
      w->extra.resize(sizeof(LPARAM), 0);
    } else {
      return 0;
    }
  }
  LPARAM value = 0;
  std::memcpy(&value, w->extra.data() + offset, sizeof value);
  return value;
}

LPARAM SetWindowLong(HWND hwnd, int offset, LPARAM value) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (w && offset < 0) return detail::SetWindowField(*w, offset, value);
  if (!w || offset < 0) return 0;
  if (size_t(offset) + sizeof(LPARAM) > w->extra.size()) {
    if (offset == 0 && w->extra.size() >= 4) {
      w->extra.resize(sizeof(LPARAM), 0);
    } else {
      return 0;
    }
  }
  // Copied bytewise because the offset need not be aligned for an LPARAM.
  LPARAM old = 0;
  std::memcpy(&old, w->extra.data() + offset, sizeof old);
  std::memcpy(w->extra.data() + offset, &value, sizeof value);
  return old;
}

int16_t GetWindowWord(HWND hwnd, int offset) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  // Two bytes are enough here, so the extra bytes are not widened.
  if (!w || offset < 0 || size_t(offset) + 2 > w->extra.size()) return 0;
  int16_t value = 0;
  std::memcpy(&value, w->extra.data() + offset, sizeof value);
  return value;
}

HWND SetActiveWindow(HWND hwnd) {
  Layer& l = L();
  // A child stands for its top-level window, as only those can be active.
  hwnd = detail::TopLevelOf(hwnd);
  HWND old = l.active;
  if (hwnd == kNoWindow || hwnd == old) return old;
  if (old != kNoWindow) {
    SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(static_cast<uint32_t>(hwnd)));
  } else {
    // Sent only when no window was active before, when activation comes to the program and does
    // not just pass between its windows.
    SendMessage(hwnd, WM_ACTIVATEAPP, 1, 0);
  }
  if (!IsWindow(hwnd)) return old;
  l.active = hwnd;
  // The high word tells the handler that the window is minimized.
  WPARAM state = WA_ACTIVE | (IsIconic(hwnd) ? (WPARAM{1} << 16) : 0);
  SendMessage(hwnd, WM_ACTIVATE, state, static_cast<LPARAM>(static_cast<uint32_t>(old)));
  if (l.backend) l.backend->WindowChanged(hwnd);
  detail::DrawNonClient(old);
  detail::DrawNonClient(hwnd);
  return old;
}

bool BringWindowToTop(HWND hwnd) {
  Layer& l = L();
  hwnd = detail::TopLevelOf(hwnd);
  if (hwnd == kNoWindow) return false;
  auto it = std::find(l.topLevels.begin(), l.topLevels.end(), hwnd);
  // The end of the list is the top, and the others keep their order: raising the first of 1, 2, 3
  // gives 2, 3, 1.
  if (it != l.topLevels.end()) std::rotate(it, it + 1, l.topLevels.end());
  SetActiveWindow(hwnd);
  if (l.backend) l.backend->RaiseWindow(hwnd);
  return true;
}

HWND GetActiveWindow() {
  return L().active;
}

// kNoWindow clears the focus; an invalid handle leaves it alone. The previous holder is returned
// in each case.
HWND SetFocus(HWND hwnd) {
  Layer& l = L();
  HWND old = l.focus;
  if (hwnd != kNoWindow && !IsWindow(hwnd)) return old;
  if (hwnd == old) return old;
  // Stored before the messages, so both handlers see the new focus, and a handler that moves it
  // again is not overwritten afterwards.
  l.focus = hwnd;
  if (old != kNoWindow && IsWindow(old))
    SendMessage(old, WM_KILLFOCUS, static_cast<WPARAM>(static_cast<uint32_t>(hwnd)), 0);
  if (hwnd != kNoWindow)
    SendMessage(hwnd, WM_SETFOCUS, static_cast<WPARAM>(static_cast<uint32_t>(old)), 0);
  return old;
}

HWND GetFocus() {
  return L().focus;
}

}  // namespace krpls::platform
