// Cursors and icons: the built-in cursors and the program's from its resource tables,
// the cursor shown (the class's over a client area, the size cursors over a frame),
// ShowCursor's count, the mouse capture and the pointer's state a backend shows.
#include "platform/win.h"

#include "platform/win_internal.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

// Built-in cursor handles; the program's cursors and icons come after kResourceBase.
constexpr uintptr_t kArrowCursor = 1;
// CurrentPointer uses these numbers as indexes into kSystemIds and tests for the span from
// kArrowCursor to kSizeNwseCursor, so they must stay consecutive and in step with that table.
constexpr uintptr_t kWaitCursor = 2;
constexpr uintptr_t kSizeWeCursor = 3, kSizeNsCursor = 4, kSizeNeswCursor = 5;
constexpr uintptr_t kSizeNwseCursor = 6;
// Must stay above every built-in number, since a handle's value alone tells the two kinds apart. 0
// is left for no cursor.
constexpr uintptr_t kResourceBase = 0x100;

using detail::L;
using detail::Layer;
using detail::SameText;
using detail::WindowRecord;

}  // namespace

// An id not listed here gives the null handle.
HCURSOR LoadCursor(HINSTANCE, uintptr_t systemId) {
  if (systemId == IDC_ARROW) return static_cast<HCURSOR>(kArrowCursor);
  if (systemId == IDC_WAIT) return static_cast<HCURSOR>(kWaitCursor);
  if (systemId == IDC_SIZEWE) return static_cast<HCURSOR>(kSizeWeCursor);
  if (systemId == IDC_SIZENS) return static_cast<HCURSOR>(kSizeNsCursor);
  if (systemId == IDC_SIZENESW) return static_cast<HCURSOR>(kSizeNeswCursor);
  if (systemId == IDC_SIZENWSE) return static_cast<HCURSOR>(kSizeNwseCursor);
  return HCURSOR{};
}

namespace {
// A cursor's or icon's handle is its place in the program's table, above the built-in ones.
uintptr_t FindImageResource(const ImageResource* images, size_t count, const char* name) {
  // The third entry gets handle 0x102. A null name ends the loop at once and returns 0, like a
  // name that isn't found.
  for (size_t i = 0; name && i < count; ++i) {
    if (SameText(images[i].name, name)) return kResourceBase + i;
  }
  return 0;
}
}  // namespace

HCURSOR LoadCursor(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  return static_cast<HCURSOR>(FindImageResource(r.cursors, r.cursorCount, name));
}

// Frees nothing, as the images belong to the resource tables. The result only tells a program
// cursor from a built-in or null one.
bool DestroyCursor(HCURSOR cursor) {
  return static_cast<uintptr_t>(cursor) >= kResourceBase;
}

// Icons count from the same base as cursors, so an icon and a cursor can share a number; each
// handle makes sense only with its own lookup.
HICON LoadIcon(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  return static_cast<HICON>(FindImageResource(r.icons, r.iconCount, name));
}

// Sets the program's cursor and drops any frame cursor covering it. The result is the previous
// program cursor, which may differ from the one that was showing.
HCURSOR SetCursor(HCURSOR cursor) {
  Layer& l = L();
  // Read before the fields change, so the backend hears of it only when the visible cursor
  // differs.
  const HCURSOR shown = GetCursor();
  const uintptr_t old = l.currentCursor;
  l.currentCursor = static_cast<uintptr_t>(cursor);
  l.frameCursor = 0;
  if (shown != GetCursor() && l.backend) l.backend->PointerChanged();
  return static_cast<HCURSOR>(old);
}

HCURSOR GetCursor() {
  const Layer& l = L();
  return static_cast<HCURSOR>(l.frameCursor ? l.frameCursor : l.currentCursor);
}

// Calls nest: the cursor is hidden while the count is below 0. From 0, two hides give -1 and -2
// and need two shows to undo; the backend is told only at the steps between 0 and -1.
int ShowCursor(bool show) {
  Layer& l = L();
  const bool wasHidden = l.cursorShowCount < 0;
  l.cursorShowCount += show ? 1 : -1;
  if (wasHidden != (l.cursorShowCount < 0) && l.backend) l.backend->PointerChanged();
  return l.cursorShowCount;
}

HWND SetCapture(HWND hwnd) {
  Layer& l = L();
  // The capturing window may have been destroyed since, so its handle is checked before it is
  // returned.
  HWND old = detail::FindWindowRecord(l.capture) ? l.capture : kNoWindow;
  // An unknown window leaves the present capture in place.
  if (!detail::FindWindowRecord(hwnd)) return old;
  l.capture = hwnd;
  if (l.backend) l.backend->PointerChanged();
  return old;
}

bool ReleaseCapture() {
  Layer& l = L();
  l.capture = kNoWindow;
  if (l.backend) l.backend->PointerChanged();
  return true;
}

HWND GetCapture() {
  Layer& l = L();
  return detail::FindWindowRecord(l.capture) ? l.capture : kNoWindow;
}

namespace detail {
// Picks the cursor for the part of a window under the pointer. Returns 1 when it has set one and 0
// when it leaves the choice to the program.
LRESULT SetCursorForHit(HWND under, WPARAM hit) {
  Layer& l = L();
  const HCURSOR before = GetCursor();
  uintptr_t frame = 0;
  switch (hit) {
    case HTCLIENT: {
      // The class's cursor, else the program's own shows again.
      WindowRecord* w = FindWindowRecord(under);
      // SetCursor clears the frame cursor and tells the backend itself, so nothing more is needed
      // here.
      if (w && w->cls && w->cls->cursor) {
        SetCursor(static_cast<HCURSOR>(w->cls->cursor));
        return 1;
      }
      l.frameCursor = 0;
      if (before != GetCursor() && l.backend) l.backend->PointerChanged();
      return 0;
    }
    case HTLEFT:
    case HTRIGHT:
      frame = kSizeWeCursor;
      break;
    case HTTOP:
    case HTBOTTOM:
      frame = kSizeNsCursor;
      break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      frame = kSizeNwseCursor;
      break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      frame = kSizeNeswCursor;
      break;
    case HTCAPTION:
    case HTSYSMENU:
    case HTMINBUTTON:
    case HTMAXBUTTON:
    case HTBORDER:
    case HTHSCROLL:
    case HTVSCROLL:
      frame = kArrowCursor;
      break;
    default:
      return 0;
  }
  // Laid over currentCursor without changing it, so the program's cursor returns once the pointer
  // is back over a client area.
  l.frameCursor = frame;
  if (before != GetCursor() && l.backend) l.backend->PointerChanged();
  return 1;
}

PointerState CurrentPointer() {
  Layer& l = L();
  PointerState state{};
  const auto shown = static_cast<uintptr_t>(GetCursor());
  state.cursor = shown;
  state.image = CursorImage(static_cast<HCURSOR>(shown));
  state.system = shown >= kArrowCursor && shown <= kSizeNwseCursor;
  state.wait = shown == kWaitCursor;
  // Slot 0 is filler, so that a built-in handle, 1 to 6, is its own index.
  constexpr uintptr_t kSystemIds[] = {0, IDC_ARROW, IDC_WAIT, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENESW,
                                      IDC_SIZENWSE};
  if (state.system) state.systemId = kSystemIds[shown];
  state.hidden = l.cursorShowCount < 0;
  state.captureTopLevel = FindWindowRecord(l.capture) ? TopLevelOf(l.capture) : kNoWindow;
  return state;
}
}  // namespace detail

const ImageResource* CursorImage(HCURSOR cursor) {
  const ResourceTables& r = L().resources;
  uintptr_t value = static_cast<uintptr_t>(cursor);
  // The lower bound is tested first because the subtraction is unsigned and would wrap for a
  // built-in handle. Those and null have no image here.
  if (value < kResourceBase || value - kResourceBase >= r.cursorCount) return nullptr;
  return &r.cursors[value - kResourceBase];
}

const ImageResource* IconImage(HICON icon) {
  const ResourceTables& r = L().resources;
  uintptr_t value = static_cast<uintptr_t>(icon);
  if (value < kResourceBase || value - kResourceBase >= r.iconCount) return nullptr;
  return &r.icons[value - kResourceBase];
}

// Changes the class record, so other windows of that class are affected too. Returns the old
// value; 0 can also mean an unknown window or an index other than the two handled.
uintptr_t SetClassLong(HWND hwnd, int index, uintptr_t value) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !w->cls) return 0;
  uintptr_t* field = index == GCL_HCURSOR ? &w->cls->cursor
                     : index == GCL_HICON ? &w->cls->icon
                                          : nullptr;
  if (!field) return 0;
  uintptr_t old = *field;
  *field = value;
  // The icon is held in two places, and both must change together.
  if (index == GCL_HICON) w->cls->wc.hIcon = static_cast<HICON>(value);
  return old;
}

}  // namespace krpls::platform
