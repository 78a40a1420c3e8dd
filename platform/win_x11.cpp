// The X11 backend (Xlib): one X window per top-level window showing its surface with
// XPutImage. Expose shows the surface again, ConfigureNotify moves and sizes the
// window, keys become virtual keys, buttons and motion mouse messages, focus the
// activation, and WM_DELETE_WINDOW the system menu's Close. A minimised window is
// iconified through the window manager (its maps and unmaps followed both ways), or,
// without one, shown as a small icon window of its own. The queue waits on the X
// connection's socket.
#include "platform/code_pages.h"
#include "platform/win_capture_x11.h"
#include "platform/win_controls_internal.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

#ifdef KRPLS_HAVE_X11

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/xdnd_x11.h"

namespace krpls::platform {

namespace {

DisplayLostHandler displayLost = nullptr;

int OnIoError(Display*) {
  // Xlib ends the process when this returns: what must survive is saved first.
  if (displayLost) displayLost();
  return 0;
}

XErrorHandler defaultErrorHandler = nullptr;

// A focus asked for a window the manager has not shown yet fails; that is no reason to
// end the program (Xlib's default for every error).
int OnError(Display* display, XErrorEvent* error) {
  if (error->request_code == X_SetInputFocus) return 0;
  return defaultErrorHandler ? defaultErrorHandler(display, error) : 0;
}

uint16_t VirtualKeyOf(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint16_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint16_t>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint16_t>('0' + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F12) return static_cast<uint16_t>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_Return:
      return VK_RETURN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
      return VK_TAB;
    case XK_space:
      return VK_SPACE;
    case XK_Insert:
      return VK_INSERT;
    case XK_Delete:
      return VK_DELETE;
    case XK_Home:
      return VK_HOME;
    case XK_End:
      return VK_END;
    case XK_Prior:
      return VK_PRIOR;
    case XK_Next:
      return VK_NEXT;
    case XK_Left:
      return VK_LEFT;
    case XK_Right:
      return VK_RIGHT;
    case XK_Up:
      return VK_UP;
    case XK_Down:
      return VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    default:
      return 0;
  }
}

class X11Backend final : public detail::Backend {
 private:
  struct XWindow {
    Window id;
    GC gc;
    bool mapped;      // shown with its surface
    RECT placed;
    bool iconic;      // iconified by the window manager
    bool iconWindow;  // minimised without a window manager: the icon window shows
    bool viewable;    // mapped on the server, as its map and unmap events tell
    int pendingMaps;  // maps and unmaps asked by the layer whose events are to come
    int pendingUnmaps;
  };
  static constexpr int kIconWindowSize = 72;
  static constexpr uint32_t kIconFace = 0xC0C0C0;

 public:
  explicit X11Backend(Display* display)
      : display_(display), capture_(display, DefaultScreen(display)) {
    screen_ = DefaultScreen(display_);
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
    xdnd_ = std::make_unique<detail::XdndTarget>(display_);
    XSetIOErrorHandler(OnIoError);
    XErrorHandler previous = XSetErrorHandler(OnError);
    if (previous != OnError) defaultErrorHandler = previous;
  }
  ~X11Backend() override {
    if (grabbed_) XUngrabPointer(display_, CurrentTime);
    for (auto& [hwnd, window] : windows_) XDestroyWindow(display_, window.id);
    for (auto& [value, cursor] : cursors_) XFreeCursor(display_, cursor);
    XCloseDisplay(display_);
  }
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  [[nodiscard]] const char* Name() const override { return "x11"; }
  [[nodiscard]] int ScreenWidth() const override { return DisplayWidth(display_, screen_); }
  [[nodiscard]] int ScreenHeight() const override { return DisplayHeight(display_, screen_); }

  void WindowCreated(HWND hwnd) override {
    detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (!w) return;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, screen_);
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                            FocusChangeMask;
    // A popup without a caption (a menu) is placed by the program itself, past any
    // window manager; the desktop window covers the screen with no window manager's frame.
    const bool menuPopup = (w->style & WS_POPUP) && !(w->style & WS_CAPTION);
    attributes.override_redirect =
        menuPopup || GetClassName(hwnd) == kDesktopWindowClass ? True : False;
    Window id = XCreateWindow(display_, RootWindow(display_, screen_), w->rect.left, w->rect.top,
                              Extent(w->rect.right - w->rect.left),
                              Extent(w->rect.bottom - w->rect.top), 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel | CWEventMask | CWOverrideRedirect,
                              &attributes);
    XSetWMProtocols(display_, id, &deleteWindow_, 1);
    if (!(detail::NonClientInsets(*w) == RECT{})) Undecorated(id);
    xdnd_->MakeAware(id);
    StoreTitle(id, w->text);
    windows_[hwnd] = XWindow{id, XCreateGC(display_, id, 0, nullptr), false, w->rect, false, false, false, 0, 0};
    byId_[id] = hwnd;
    XDefineCursor(display_, id, CursorOf(detail::CurrentPointer()));
  }

  // The layer draws this window's caption and border: a window manager adds none.
  void Undecorated(Window id) {
    // Motif's hints: flags (decorations given), functions, decorations (none), input
    // mode, status.
    const long hints[5] = {2, 0, 0, 0, 0};
    const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, id, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
  }

  // WM_NAME for older managers; _NET_WM_NAME in UTF-8, so file names beyond ASCII show
  // as the file system spells them.
  void StoreTitle(Window id, const std::string& text) {
    XStoreName(display_, id, text.c_str());
    const std::string utf8 = TextAsUtf8(text);
    XChangeProperty(display_, id, netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  }

  void WindowDestroyed(HWND hwnd) override {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    if (grabbed_ == it->second.id) {
      XUngrabPointer(display_, CurrentTime);
      grabbed_ = 0;
    }
    XFreeGC(display_, it->second.gc);
    XDestroyWindow(display_, it->second.id);
    byId_.erase(it->second.id);
    windows_.erase(it);
    XFlush(display_);
  }

  void WindowChanged(HWND hwnd) override {
    auto it = windows_.find(hwnd);
    detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (it == windows_.end() || !w) return;
    XWindow& x = it->second;
    StoreTitle(x.id, w->text);
    const bool visible = (w->style & WS_VISIBLE) != 0;
    if (visible && (w->style & WS_MINIMIZE)) {
      Minimise(hwnd, x);
      XFlush(display_);
      return;
    }
    const bool wasIconWindow = x.iconWindow;
    if (x.iconWindow) {
      // Back from the icon: the window's own place and pixels again.
      x.iconWindow = false;
      x.placed = RECT{};
      XSetWindowBackground(display_, x.id, BlackPixel(display_, screen_));
    }
    if (!(x.placed == w->rect)) {
      x.placed = w->rect;
      XMoveResizeWindow(display_, x.id, w->rect.left, w->rect.top,
                        Extent(w->rect.right - w->rect.left), Extent(w->rect.bottom - w->rect.top));
    }
    if (visible && (!x.mapped || x.iconic)) {
      SetTransientOwner(hwnd, x.id);
      SetInitialState(x.id, NormalState);
      // Mapping an iconic window is how a client asks its manager to show it again.
      RequestMap(x, true);
    }
    if (!visible && (x.mapped || x.iconic)) {
      if (x.viewable) ++x.pendingUnmaps;
      XUnmapWindow(display_, x.id);
      // A withdrawn window's manager must hear of it even when it was iconic.
      if (x.iconic && WindowManagerRuns()) {
        XEvent event{};
        event.xunmap.type = UnmapNotify;
        event.xunmap.event = RootWindow(display_, screen_);
        event.xunmap.window = x.id;
        XSendEvent(display_, RootWindow(display_, screen_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
      }
    }
    x.mapped = visible;
    x.iconic = false;
    if (visible && wasIconWindow)
      detail::MarkSurfaceDirty(hwnd, RECT{0, 0, Width(w->rect), Height(w->rect)});
    XFlush(display_);
  }

  // A map whose event tells nothing from outside: one that shows the window (a manager
  // keeps a window mapped iconic to itself, with no event).
  void RequestMap(XWindow& x, bool shows) {
    if (!x.viewable && shows) ++x.pendingMaps;
    XMapWindow(display_, x.id);
  }

  void SetInitialState(Window id, int state) {
    XWMHints hints{};
    hints.flags = StateHint | InputHint;
    hints.initial_state = state;
    hints.input = True;
    XSetWMHints(display_, id, &hints);
  }

  // Iconified by the window manager when there is one; else the window becomes a small
  // icon window at the bottom of the screen, which a click restores.
  void Minimise(HWND hwnd, XWindow& x) {
    if (WindowManagerRuns()) {
      if (x.iconic) return;
      if (!x.mapped) {
        SetInitialState(x.id, IconicState);
        RequestMap(x, false);
      } else {
        if (x.viewable) ++x.pendingUnmaps;
        XIconifyWindow(display_, x.id, screen_);
      }
      x.iconic = true;
      x.mapped = false;
      return;
    }
    if (!x.iconWindow) {
      x.iconWindow = true;
      x.mapped = false;
      const RECT slot = IconSlot(hwnd);
      x.placed = slot;
      XSetWindowBackground(display_, x.id, PixelOf(kIconFace));
      XMoveResizeWindow(display_, x.id, slot.left, slot.top, Extent(Width(slot)),
                        Extent(Height(slot)));
      SetInitialState(x.id, NormalState);
      if (!x.viewable) ++x.pendingMaps;
      XMapRaised(display_, x.id);
      XClearWindow(display_, x.id);
    }
    DrawIconWindow(hwnd, x);
  }

  // Icon windows stand side by side along the bottom of the screen, from the left.
  RECT IconSlot(HWND hwnd) {
    int index = 0;
    for (auto& [other, window] : windows_) {
      if (other == hwnd) break;
      if (window.iconWindow) ++index;
    }
    const int top = ScreenHeight() - kIconWindowSize;
    const int left = index * (kIconWindowSize + 4);
    return RECT{left, top, left + kIconWindowSize, top + kIconWindowSize};
  }

  // The class icon over the start of the title, on the button face with a black frame.
  void DrawIconWindow(HWND hwnd, XWindow& x) {
    detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (!w) return;
    XSetForeground(display_, x.gc, PixelOf(kIconFace));
    XFillRectangle(display_, x.id, x.gc, 0, 0, kIconWindowSize, kIconWindowSize);
    XSetForeground(display_, x.gc, PixelOf(0x000000));
    XDrawRectangle(display_, x.id, x.gc, 0, 0, kIconWindowSize - 1, kIconWindowSize - 1);
    const ImageResource* icon =
        w->cls ? IconImage(static_cast<HICON>(w->cls->icon)) : nullptr;
    const int left = (kIconWindowSize - 32) / 2, top = 6;
    if (icon) {
      for (int row = 0; row < icon->height && row < 32; ++row) {
        const char* line = icon->rows[row];
        for (int col = 0; col < icon->width && col < 32 && line[col]; ++col) {
          uint32_t rgb = 0;
          if (!detail::ImagePixel(line[col], &rgb)) continue;
          XSetForeground(display_, x.gc, PixelOf(rgb));
          XDrawPoint(display_, x.id, x.gc, left + col, top + row);
        }
      }
    } else {
      XDrawRectangle(display_, x.id, x.gc, left, top, 31, 31);
      XFillRectangle(display_, x.id, x.gc, left, top, 32, 6);
    }
    XSetForeground(display_, x.gc, PixelOf(0x000000));
    std::string title = w->text.substr(0, 10);
    XDrawString(display_, x.id, x.gc, 4, kIconWindowSize - 8, title.c_str(),
                static_cast<int>(title.size()));
    XFlush(display_);
  }

  // A 0xRRGGBB colour as a pixel of the screen's visual.
  unsigned long PixelOf(uint32_t rgb) {
    Visual* visual = DefaultVisual(display_, screen_);
    if (visual->red_mask && visual->green_mask && visual->blue_mask)
      return Scale(rgb >> 16, visual->red_mask) | Scale(rgb >> 8, visual->green_mask) |
             Scale(rgb, visual->blue_mask);
    return MapColour(rgb);
  }

  // The manager iconified the window, or showed it again (from a task bar, a click, a
  // map from another client): the layer follows as after the system menu's command.
  void FollowManagerState(HWND hwnd, XWindow& x, bool iconic) {
    if (iconic == x.iconic) return;
    const uint32_t style = GetWindowStyle(hwnd);
    if (!(style & WS_VISIBLE)) return;
    x.iconic = iconic;
    x.mapped = !iconic;
    if (iconic && !(style & WS_MINIMIZE)) detail::BackendStateRequested(hwnd, SC_MINIMIZE);
    if (!iconic && (style & WS_MINIMIZE)) detail::BackendStateRequested(hwnd, SC_RESTORE);
  }

  // A dialog is a transient window of its owner's top level, so the window manager keeps
  // it above and with it; not of a minimised owner, which would hide it with itself.
  void SetTransientOwner(HWND hwnd, Window id) {
    HWND owner = detail::DialogOwner(hwnd);
    if (owner == kNoWindow || IsIconic(detail::TopLevelOf(owner))) return;
    auto it = windows_.find(detail::TopLevelOf(owner));
    if (it != windows_.end()) XSetTransientForHint(display_, id, it->second.id);
  }

  // The layer's cursor on every window; the capture window's top level holds the
  // pointer grab.
  void PointerChanged() override {
    const detail::PointerState state = detail::CurrentPointer();
    const Cursor cursor = CursorOf(state);
    for (auto& [hwnd, window] : windows_) XDefineCursor(display_, window.id, cursor);
    auto holder = windows_.find(state.captureTopLevel);
    const Window wanted = holder != windows_.end() && holder->second.mapped ? holder->second.id : 0;
    if (wanted != grabbed_) {
      if (grabbed_) XUngrabPointer(display_, CurrentTime);
      grabbed_ = 0;
      if (wanted &&
          XGrabPointer(display_, wanted, False,
                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                       GrabModeAsync, None, None, CurrentTime) == GrabSuccess) {
        grabbed_ = wanted;
      }
    }
    XFlush(display_);
  }

  // Raised in the server's stacking order with the focus; a window manager is asked for
  // the activation too, since it may keep its own order.
  void RaiseWindow(HWND hwnd) override {
    auto it = windows_.find(hwnd);
    if (it == windows_.end() || !it->second.mapped) return;
    const Window id = it->second.id;
    XRaiseWindow(display_, id);
    // Under a manager a window just mapped shows only once it has taken it: the manager
    // gives it the focus then.
    const bool manager = WindowManagerRuns();
    if (it->second.viewable || !manager) XSetInputFocus(display_, id, RevertToParent, CurrentTime);
    if (manager) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = id;
      event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 1;  // from an application
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, RootWindow(display_, screen_), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(display_);
  }

  void Beep() override {
    XBell(display_, 0);
    XFlush(display_);
  }

  bool WindowManagerRuns() {
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display_, RootWindow(display_, screen_), check, 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &after,
                                          &data) == Success &&
                       data && count == 1;
    if (data) XFree(data);
    return found;
  }

  void Present(HWND hwnd, const RECT& rect) override {
    auto it = windows_.find(hwnd);
    const Surface* surface = WindowSurface(hwnd);
    if (it == windows_.end() || !surface || !it->second.mapped || it->second.iconWindow ||
        surface->pixels.empty())
      return;
    int left = std::max(0, rect.left), top = std::max(0, rect.top);
    int right = std::min(surface->width, rect.right),
        bottom = std::min(surface->height, rect.bottom);
    if (right <= left || bottom <= top) return;
    Visual* visual = DefaultVisual(display_, screen_);
    const auto depth = static_cast<unsigned>(DefaultDepth(display_, screen_));
    const bool direct = depth == 24 && visual->red_mask == 0xFF0000 &&
                        visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
    if (direct) {
      // The surface's 0x00RRGGBB words are what a 24-bit TrueColor server takes as 32
      // bits per pixel; the image borrows them and never frees them.
      XImage* image =
          XCreateImage(display_, visual, depth, ZPixmap, 0,
                       reinterpret_cast<char*>(const_cast<uint32_t*>(surface->pixels.data())),
                       static_cast<unsigned>(surface->width),
                       static_cast<unsigned>(surface->height), 32, surface->width * 4);
      if (!image) return;
      XPutImage(display_, it->second.id, it->second.gc, image, left, top, left, top,
                static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
      image->data = nullptr;
      XDestroyImage(image);
      XFlush(display_);
      return;
    }
    PresentConverted(it->second.id, it->second.gc, *surface, visual, depth,
                     RECT{left, top, right, bottom});
  }

  // Any other visual: the rectangle's pixels in the server's own masks (TrueColor and
  // DirectColor), or the nearest of its colour map's colours (PseudoColor and the rest).
  void PresentConverted(Window id, GC gc, const Surface& surface, Visual* visual, unsigned depth,
                        const RECT& r) {
    const auto width = static_cast<unsigned>(r.right - r.left);
    const auto height = static_cast<unsigned>(r.bottom - r.top);
    XImage* image =
        XCreateImage(display_, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image) return;
    std::vector<char> data(static_cast<size_t>(image->bytes_per_line) * height);
    image->data = data.data();
    const bool masks = visual->red_mask && visual->green_mask && visual->blue_mask;
    for (unsigned y = 0; y < height; ++y) {
      const uint32_t* row =
          surface.pixels.data() + size_t(r.top + int(y)) * size_t(surface.width) + size_t(r.left);
      for (unsigned x = 0; x < width; ++x) {
        const uint32_t p = row[x];
        const unsigned long pixel = masks ? Scale(p >> 16, visual->red_mask) |
                                                Scale(p >> 8, visual->green_mask) |
                                                Scale(p, visual->blue_mask)
                                          : MapColour(p);
        XPutPixel(image, static_cast<int>(x), static_cast<int>(y), pixel);
      }
    }
    XPutImage(display_, id, gc, image, 0, 0, r.left, r.top, width, height);
    image->data = nullptr;
    XDestroyImage(image);
    XFlush(display_);
  }

  // An 8-bit channel placed into a mask.
  static unsigned long Scale(uint32_t channel, unsigned long mask) {
    channel &= 0xFF;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    const unsigned long value = bits >= 8 ? channel << (bits - 8) : channel >> (8 - bits);
    return (value << shift) & mask;
  }

  unsigned long MapColour(uint32_t p) {
    auto found = colourCells_.find(p);
    if (found != colourCells_.end()) return found->second;
    XColor colour{};
    colour.red = static_cast<unsigned short>(((p >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((p >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((p & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    unsigned long pixel = BlackPixel(display_, screen_);
    if (XAllocColor(display_, DefaultColormap(display_, screen_), &colour)) pixel = colour.pixel;
    colourCells_.emplace(p, pixel);
    return pixel;
  }

  bool QueryPointer(POINT* point) override { return capture_.QueryPointer(point); }
  bool WarpPointer(POINT point) override { return capture_.WarpPointer(point); }
  bool GrabScreen(Surface* out) override { return capture_.GrabScreen(out); }
  bool PointerImage(Surface* out, POINT* hot) override { return capture_.PointerImage(out, hot); }
  bool ScreenWindows(std::vector<detail::ScreenWindow>* out) override {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, RootWindow(display_, screen_), &root, &parent, &children, &count))
      return false;
    out->clear();
    // XQueryTree answers bottom to top.
    for (unsigned i = count; i-- > 0;) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      detail::ScreenWindow window;
      window.hwnd = Find(children[i]);
      // x and y are the border's outer corner, width and height the inside's size.
      const int left = attributes.x + attributes.border_width;
      const int top = attributes.y + attributes.border_width;
      window.rect = RECT{left, top, left + attributes.width, top + attributes.height};
      window.viewable = attributes.map_state == IsViewable && attributes.c_class == InputOutput;
      window.popup = attributes.override_redirect;
      out->push_back(window);
    }
    if (children) XFree(children);
    return true;
  }
  void HotkeyChanged(const uint16_t keys[3]) override {
    capture_.SetHotkey(keys);
    XFlush(display_);
  }

  void Wait(int timeoutMs, int wakeFd) override {
    XFlush(display_);
    // A look at the queue from inside an activation (the frame's WM_ACTIVATEAPP peeks)
    // leaves the events after it queued: a key taken there would find no window with the
    // focus yet, and be lost.
    if (activating_ && timeoutMs == 0) return;
    if (!XPending(display_) && timeoutMs != 0) {
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      (void)poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    }
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      Handle(event);
    }
  }

 private:

  std::map<uint32_t, unsigned long> colourCells_;
  std::map<uintptr_t, Cursor> cursors_;  // by HCURSOR value; kHiddenCursor for none shown
  Window grabbed_ = 0;
  static constexpr uintptr_t kHiddenCursor = ~uintptr_t{0};

  // An X cursor for the layer's: the system ones from the cursor font, the program's
  // drawn from its image ('#' black, 'o' white, '.' clear), none shown as a blank one.
  Cursor CursorOf(const detail::PointerState& state) {
    const uintptr_t key = state.hidden ? kHiddenCursor : state.cursor;
    if (!state.hidden && !state.system && !state.image) return None;
    auto found = cursors_.find(key);
    if (found != cursors_.end()) return found->second;
    Cursor cursor = None;
    if (!state.hidden && state.system) {
      unsigned shape = XC_left_ptr;
      if (state.systemId == IDC_WAIT) shape = XC_watch;
      if (state.systemId == IDC_SIZEWE) shape = XC_sb_h_double_arrow;
      if (state.systemId == IDC_SIZENS) shape = XC_sb_v_double_arrow;
      if (state.systemId == IDC_SIZENESW) shape = XC_bottom_left_corner;
      if (state.systemId == IDC_SIZENWSE) shape = XC_bottom_right_corner;
      cursor = XCreateFontCursor(display_, shape);
    } else {
      const ImageResource* image = state.hidden ? nullptr : state.image;
      const int width = image ? std::max(1, image->width) : 1;
      const int height = image ? std::max(1, image->height) : 1;
      const int rowBytes = (width + 7) / 8;
      std::vector<char> shape(size_t(rowBytes) * size_t(height));
      std::vector<char> mask(shape.size());
      for (int y = 0; image && y < image->height; ++y) {
        const char* line = image->rows[y];
        for (int x = 0; x < image->width && line[x]; ++x) {
          const char bit = static_cast<char>(1 << (x % 8));
          const size_t at = size_t(y) * size_t(rowBytes) + size_t(x / 8);
          if (line[x] == '.' || line[x] == ' ') continue;
          mask[at] = static_cast<char>(mask[at] | bit);
          if (line[x] != 'o' && line[x] != 'y') shape[at] = static_cast<char>(shape[at] | bit);
        }
      }
      const Window root = RootWindow(display_, screen_);
      Pixmap source =
          XCreateBitmapFromData(display_, root, shape.data(), unsigned(width), unsigned(height));
      Pixmap clip =
          XCreateBitmapFromData(display_, root, mask.data(), unsigned(width), unsigned(height));
      XColor black{};
      XColor white{};
      white.red = white.green = white.blue = 0xFFFF;
      const unsigned hotX = image ? unsigned(std::clamp(image->hotX, 0, width - 1)) : 0;
      const unsigned hotY = image ? unsigned(std::clamp(image->hotY, 0, height - 1)) : 0;
      cursor = XCreatePixmapCursor(display_, source, clip, &black, &white, hotX, hotY);
      XFreePixmap(display_, source);
      XFreePixmap(display_, clip);
    }
    cursors_.emplace(key, cursor);
    return cursor;
  }

  static unsigned Extent(int size) { return static_cast<unsigned>(std::max(1, size)); }

  HWND Find(Window id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? HWND{} : it->second;
  }

  void Handle(XEvent& event) {
    // The grabbed hot key arrives on the root window, whichever program has the focus.
    if (event.type == KeyPress && capture_.IsHotkeyPress(event.xkey)) {
      detail::FireHotkey();
      return;
    }
    HWND hwnd = Find(event.xany.window);
    if (hwnd == HWND{}) return;
    if (xdnd_->Handle(event, hwnd)) return;
    if (event.type == MapNotify || event.type == UnmapNotify) {
      NoteMapping(hwnd, event.type == MapNotify);
      return;
    }
    if (auto icon = windows_.find(hwnd); icon != windows_.end() && icon->second.iconWindow) {
      HandleIconWindow(hwnd, icon->second, event);
      return;
    }
    switch (event.type) {
      case Expose:
        detail::BackendExposed(
            hwnd, RECT{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                       event.xexpose.y + event.xexpose.height});
        break;
      case ConfigureNotify: {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, event.xconfigure.window, RootWindow(display_, screen_), 0,
                              0, &x, &y, &child);
        RECT rect{x, y, x + event.xconfigure.width, y + event.xconfigure.height};
        windows_[hwnd].placed = rect;
        detail::BackendMovedWindow(hwnd, rect);
        break;
      }
      case KeyPress:
      case KeyRelease: {
        KeySym sym = XLookupKeysym(&event.xkey, 0);
        if (uint16_t vk = VirtualKeyOf(sym)) {
          detail::QueueKey(vk, event.type == KeyPress);
        } else if (event.type == KeyPress && !(event.xkey.state & (ControlMask | Mod1Mask))) {
          // Punctuation has no key of the layer's: it comes as its character.
          char text[8] = {};
          if (XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr) == 1 &&
              static_cast<unsigned char>(text[0]) >= 0x20)
            detail::QueueChar(static_cast<unsigned char>(text[0]));
        }
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        const POINT at{event.xbutton.x_root, event.xbutton.y_root};
        // Buttons 4 and 5 are the wheel's notches, up and down: a press each.
        if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
          if (event.type != ButtonPress) break;
          const int delta = event.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
          detail::QueueMouse(WM_MOUSEWHEEL, at, WPARAM{uint16_t(int16_t(delta))} << 16);
          break;
        }
        uint32_t message = 0;
        if (event.xbutton.button == Button1)
          message = event.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        if (event.xbutton.button == Button2)
          message = event.type == ButtonPress ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        if (event.xbutton.button == Button3)
          message = event.type == ButtonPress ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        // The server's time of a press tells a double-click.
        if (message) detail::QueueMouse(message, at, 0, uint32_t(event.xbutton.time));
        break;
      }
      case MotionNotify:
        detail::QueueMouse(WM_MOUSEMOVE, POINT{event.xmotion.x_root, event.xmotion.y_root}, 0);
        break;
      default:
        HandleFocusAndClose(hwnd, event);
        break;
    }
  }

  // Focus and the manager's close request, alike for a window and its icon window.
  void HandleFocusAndClose(HWND hwnd, const XEvent& event) {
    if (event.type == FocusIn || event.type == FocusOut) {
      const bool outer = activating_;
      activating_ = true;
      detail::BackendActivated(hwnd, event.type == FocusIn);
      activating_ = outer;
    } else if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
               static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
      detail::BackendCloseRequested(hwnd);
    }
  }

  // Maps and unmaps the layer did not ask for are the manager's: a map shows the window
  // again from outside, an unmap iconifies it.
  void NoteMapping(HWND hwnd, bool mapped) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    XWindow& x = it->second;
    x.viewable = mapped;
    int& pending = mapped ? x.pendingMaps : x.pendingUnmaps;
    if (pending > 0) {
      --pending;
      return;
    }
    if (!x.iconWindow && (mapped || WindowManagerRuns())) FollowManagerState(hwnd, x, !mapped);
  }

  // The icon window of a minimised window without a window manager: drawn again on
  // expose; a click restores it, the right button or Alt+Space opens its system menu.
  void HandleIconWindow(HWND hwnd, XWindow& x, XEvent& event) {
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) DrawIconWindow(hwnd, x);
        break;
      case ButtonPress:
        if (event.xbutton.button == Button1) detail::BackendStateRequested(hwnd, SC_RESTORE);
        if (event.xbutton.button == Button3)
          detail::BackendSystemMenuRequested(hwnd, POINT{x.placed.left, x.placed.top});
        break;
      case KeyPress:
      case KeyRelease:
        if (uint16_t vk = VirtualKeyOf(XLookupKeysym(&event.xkey, 0))) {
          if (vk == VK_SPACE && event.type == KeyPress && (event.xkey.state & Mod1Mask)) {
            detail::BackendSystemMenuRequested(hwnd, POINT{x.placed.left, x.placed.top});
          } else {
            detail::QueueKey(vk, event.type == KeyPress);
          }
        }
        break;
      default:
        HandleFocusAndClose(hwnd, event);
        break;
    }
  }

  Display* display_;
  detail::X11CaptureServices capture_;
  int screen_ = 0;
  bool activating_ = false;  // a FocusIn or FocusOut is being handled
  Atom deleteWindow_ = 0;
  Atom protocols_ = 0;
  Atom netWmName_ = 0;
  Atom utf8String_ = 0;
  std::unique_ptr<detail::XdndTarget> xdnd_;
  std::map<HWND, XWindow> windows_;
  std::map<Window, HWND> byId_;
};

}  // namespace

void SetDisplayLostHandler(DisplayLostHandler handler) {
  displayLost = handler;
}

namespace detail {

std::unique_ptr<Backend> MakeX11Backend() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11Backend>(display);
}

}  // namespace detail

}  // namespace krpls::platform

#else

namespace krpls::platform {

void SetDisplayLostHandler(DisplayLostHandler) {}

namespace detail {

// Built without Xlib: there is no display to open.
std::unique_ptr<Backend> MakeX11Backend() {
  return nullptr;
}

}  // namespace detail

}  // namespace krpls::platform

#endif
