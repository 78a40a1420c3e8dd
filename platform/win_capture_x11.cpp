#include "platform/win_capture_x11.h"

#ifdef KRPLS_HAVE_X11

#include <X11/Xutil.h>
#include <X11/keysym.h>
#ifdef KRPLS_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif

#include <bit>
#include <cstring>
#include <vector>

namespace krpls::platform::detail {

namespace {

constexpr uint16_t kVkShift = 16, kVkControl = 17, kVkAlt = 18;
constexpr uint16_t kVkF1 = 0x70, kVkF12 = 0x7B;
// Caps Lock and Num Lock change nothing about the combination.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool grabFailed = false;

int NoteGrabError(Display*, XErrorEvent*) {
  // Another program holds the combination already.
  grabFailed = true;
  return 0;
}

KeySym KeySymOf(uint16_t key) {
  if (key >= kVkF1 && key <= kVkF12) return XK_F1 + (key - kVkF1);
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  return key < 0x100 ? static_cast<KeySym>(key) : NoSymbol;
}

int ChannelShift(unsigned long mask) {
  int shift = 0;
  while (mask && !((mask >> shift) & 1)) ++shift;
  return shift;
}

uint32_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int shift = ChannelShift(mask);
  const unsigned long top = mask >> shift;
  return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

bool X11CaptureServices::QueryPointer(POINT* point) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display_, RootWindow(display_, screen_), &root, &child, &rootX, &rootY, &x,
                     &y, &mask))
    return false;
  *point = POINT{rootX, rootY};
  return true;
}

bool X11CaptureServices::WarpPointer(POINT point) {
  XWarpPointer(display_, None, RootWindow(display_, screen_), 0, 0, 0, 0, point.x, point.y);
  XFlush(display_);
  return true;
}

bool X11CaptureServices::GrabScreen(Surface* out) {
  const int width = DisplayWidth(display_, screen_), height = DisplayHeight(display_, screen_);
  XSync(display_, False);
  XImage* image = XGetImage(display_, RootWindow(display_, screen_), 0, 0,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (!image) return false;
  out->Resize(width, height, 0);
  Visual* visual = DefaultVisual(display_, screen_);
  const bool masks = visual->red_mask && visual->green_mask && visual->blue_mask;
  std::vector<XColor> cells;
  if (!masks) {
    cells.resize(static_cast<size_t>(visual->map_entries));
    for (size_t i = 0; i < cells.size(); ++i) cells[i].pixel = i;
    XQueryColors(display_, DefaultColormap(display_, screen_), cells.data(),
                 static_cast<int>(cells.size()));
  }
  // A 24-bit TrueColor server in this machine's byte order holds the surface's own
  // 0x00RRGGBB words: whole rows are copied.
  const bool direct = masks && image->bits_per_pixel == 32 && visual->red_mask == 0xFF0000 &&
                      visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF &&
                      image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  for (int y = 0; direct && y < height; ++y) {
    uint32_t* row = out->pixels.data() + size_t(y) * size_t(width);
    std::memcpy(row, image->data + size_t(y) * size_t(image->bytes_per_line), size_t(width) * 4);
    for (int x = 0; x < width; ++x) row[x] &= 0xFFFFFFu;
  }
  for (int y = 0; !direct && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      uint32_t rgb = 0;
      if (masks) {
        rgb = Channel(pixel, visual->red_mask) << 16 | Channel(pixel, visual->green_mask) << 8 |
              Channel(pixel, visual->blue_mask);
      } else if (pixel < cells.size()) {
        const XColor& c = cells[pixel];
        rgb = uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | uint32_t(c.blue >> 8);
      }
      out->pixels[size_t(y) * size_t(width) + size_t(x)] = rgb;
    }
  }
  XDestroyImage(image);
  return true;
}

bool X11CaptureServices::PointerImage(Surface* out, POINT* hot) {
#ifdef KRPLS_HAVE_XFIXES
  int event = 0, error = 0;
  if (!XFixesQueryExtension(display_, &event, &error)) return false;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (!cursor) return false;
  out->Resize(cursor->width, cursor->height, 0);
  for (size_t i = 0; i < out->pixels.size(); ++i)
    out->pixels[i] = static_cast<uint32_t>(cursor->pixels[i] & 0xFFFFFFFFu);
  *hot = POINT{cursor->xhot, cursor->yhot};
  XFree(cursor);
  return true;
#else
  (void)out;
  (void)hot;
  return false;
#endif
}

void X11CaptureServices::Ungrab() {
  if (!keycode_) return;
  for (unsigned lock : kLockVariants)
    XUngrabKey(display_, keycode_, modifiers_ | lock, RootWindow(display_, screen_));
  keycode_ = 0;
}

void X11CaptureServices::SetHotkey(const uint16_t keys[3]) {
  Ungrab();
  unsigned modifiers = 0;
  KeySym sym = NoSymbol;
  for (int i = 0; i < 3; ++i) {
    if (keys[i] == kVkControl) modifiers |= ControlMask;
    else if (keys[i] == kVkShift) modifiers |= ShiftMask;
    else if (keys[i] == kVkAlt) modifiers |= Mod1Mask;
    else if (keys[i]) sym = KeySymOf(keys[i]);
  }
  if (sym == NoSymbol) return;
  const KeyCode code = XKeysymToKeycode(display_, sym);
  if (!code) return;
  grabFailed = false;
  XErrorHandler previous = XSetErrorHandler(NoteGrabError);
  for (unsigned lock : kLockVariants)
    XGrabKey(display_, code, modifiers | lock, RootWindow(display_, screen_), True, GrabModeAsync,
             GrabModeAsync);
  XSync(display_, False);
  XSetErrorHandler(previous);
  keycode_ = code;
  modifiers_ = modifiers;
  if (grabFailed) Ungrab();
}

bool X11CaptureServices::IsHotkeyPress(const XKeyEvent& key) const {
  const unsigned relevant = ControlMask | ShiftMask | Mod1Mask;
  return keycode_ && key.keycode == keycode_ && (key.state & relevant) == modifiers_;
}

}  // namespace krpls::platform::detail

#endif
