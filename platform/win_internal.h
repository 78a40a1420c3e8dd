// The window layer's state, shared by its USER and GDI halves and the backends. Only
// platform/ includes this.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform::detail {

// Handles are a slot index in the low 16 bits and the slot's generation above it.
inline constexpr uint32_t kHandleIndexMask = 0xFFFF;

// A free slot of table (index 0 is never used) with its generation moved on; 0 when
// the table is full. Rec has generation and alive fields.
template <typename Rec>
uint32_t TakeSlot(std::vector<Rec>& table) {
  for (uint32_t i = 1; i < table.size(); ++i) {
    if (!table[i].alive) {
      uint32_t generation = (table[i].generation + 1) & 0xFFFF;
      table[i] = Rec{};
      table[i].generation = generation == 0 ? 1 : generation;
      table[i].alive = true;
      return i;
    }
  }
  if (table.size() > kHandleIndexMask) return 0;
  table.emplace_back();
  table.back().generation = 1;
  table.back().alive = true;
  return static_cast<uint32_t>(table.size() - 1);
}

// The live record a handle names, or NULL for a stale or zero handle.
template <typename Rec, typename H>
Rec* FindSlot(std::vector<Rec>& table, H handle) {
  uint32_t value = static_cast<uint32_t>(handle);
  uint32_t index = value & kHandleIndexMask;
  if (index == 0 || index >= table.size()) return nullptr;
  Rec& rec = table[index];
  if (!rec.alive || rec.generation != (value >> 16)) return nullptr;
  return &rec;
}

template <typename H, typename Rec>
H HandleOf(const std::vector<Rec>& table, uint32_t index) {
  return static_cast<H>(index | (table[index].generation << 16));
}

// A top-level window of the screen as the backend sees it: one of ours (hwnd set) or
// another program's.
struct ScreenWindow {
  HWND hwnd{};
  RECT rect{};
  bool viewable = false;
  bool popup = false;  // placed by no window manager: a popup menu of its program
};

// What shows the windows. The layer tells it about top-level windows; it turns what
// happens on its side into posted messages through the layer's input functions below.
class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual const char* Name() const = 0;
  [[nodiscard]] virtual int ScreenWidth() const = 0;
  [[nodiscard]] virtual int ScreenHeight() const = 0;
  virtual void WindowCreated(HWND) {}
  virtual void WindowDestroyed(HWND) {}
  // Shown, hidden, moved, resized, minimised or retitled.
  virtual void WindowChanged(HWND) {}
  // The window's surface has new pixels in rect (surface coordinates).
  virtual void Present(HWND, const RECT&) {}
  // The cursor, its show count or the capture window changed (CurrentPointer).
  virtual void PointerChanged() {}
  // The window goes above every other and takes the input focus (BringWindowToTop).
  virtual void RaiseWindow(HWND) {}
  // MessageBeep: the display's bell.
  virtual void Beep() {}
  // Screen-wide services of a capture (platform/win_capture.h); false: the layer's own.
  virtual bool QueryPointer(POINT*) { return false; }
  virtual bool WarpPointer(POINT) { return false; }
  virtual bool GrabScreen(Surface*) { return false; }
  virtual bool PointerImage(Surface*, POINT*) { return false; }
  virtual void HotkeyChanged(const uint16_t[3]) {}
  // Every top-level window of the screen, topmost first; false: only the layer's own.
  virtual bool ScreenWindows(std::vector<ScreenWindow>*) { return false; }
  // Waits at most timeoutMs (-1: no limit) for its input or for wakeFd to be readable,
  // and posts what arrived. Returns at once when input is already waiting.
  virtual void Wait(int timeoutMs, int wakeFd) = 0;
};

std::unique_ptr<Backend> MakeHeadlessBackend();
// NULL when the display cannot be opened.
std::unique_ptr<Backend> MakeX11Backend();

struct WindowClassRecord {
  WNDCLASS wc{};
  std::string name;
  std::string menuName;
  std::vector<uint8_t> classExtra;
  uintptr_t cursor = 0;
  uintptr_t icon = 0;
};

struct WindowRecord {
  uint32_t generation = 0;
  bool alive = false;
  bool destroying = false;
  std::shared_ptr<WindowClassRecord> cls;
  WNDPROC proc = nullptr;
  uint32_t style = 0;
  HWND parent{};
  HMENU menu{};  // a top-level window's menu bar; a child's id
  HMENU systemMenu{};
  uint32_t id = 0;
  std::string text;
  RECT rect{};        // screen coordinates (top level) or parent client coordinates
  RECT normalRect{};  // the restored placement of a minimised or maximised window
  std::vector<uint8_t> extra;
  std::vector<HWND> children;  // bottom to top
  RECT update{};
  bool hasUpdate = false;
  bool erase = false;
  std::unique_ptr<Surface> surface;  // top-level windows
  RECT dirty{};                      // surface pixels not yet given to the backend
  bool hasDirty = false;
  HDC ownDc{};
  uintptr_t backendData = 0;
  struct ScrollBar {
    bool shown = false;
    int minPos = 0;
    int maxPos = 0;
    int pos = 0;
  };
  ScrollBar scrollBars[2];  // SB_HORZ, SB_VERT
  ScrollBar controlBar;     // SB_CTL of a scroll bar control
};

// The record of a live handle, or NULL.
WindowRecord* FindWindowRecord(HWND hwnd);
// text broken into lines no wider than maxWidth as width measures them: at its line
// breaks, between words, and inside a word that alone is too wide.
std::vector<std::string> WrapTextLines(const std::function<int(std::string_view)>& width,
                                       const std::string& text, int maxWidth);
// The characters DrawText shows of text: "&&" gives '&', a single '&' (unless noPrefix)
// only marks the next character.
std::string ShownCharacters(std::string_view text, bool noPrefix);
// The top-level window above hwnd (hwnd itself when it is one).
HWND TopLevelOf(HWND hwnd);
// hwnd's client rectangle in its top-level surface's coordinates; the visible part of
// it (clipped by every parent) in *visible.
RECT ClientRectInSurface(HWND hwnd, RECT* visible);
// Marks surface pixels as changed.
void MarkSurfaceDirty(HWND topLevel, const RECT& rect);
// Every top-level window, bottom to top.
const std::vector<HWND>& TopLevelWindows();
Backend* CurrentBackend();

// What the pointer looks like and who holds it, for the backend.
struct PointerState {
  uintptr_t cursor = 0;        // an HCURSOR's value
  const ImageResource* image;  // the program's cursor image, or NULL
  bool system = false;         // IDC_ARROW or IDC_WAIT
  bool wait = false;           // IDC_WAIT
  uintptr_t systemId = 0;      // the IDC_ value of a system cursor
  bool hidden = false;         // ShowCursor's count below 0
  HWND captureTopLevel{};      // the top-level window above the capture window
};
PointerState CurrentPointer();
// DefWindowProc's WM_SETCURSOR for a pointer over under at hit: the class cursor in the
// client area (else the program's cursor), the size cursors over a sizing border, the
// arrow over the other frame parts, the program's cursor kept. 1 when it set one.
LRESULT SetCursorForHit(HWND under, WPARAM hit);

// The window menu's command id of an MDI child activates it; false for other ids.
bool ActivateMdiChildByCommand(HWND mdiClient, unsigned id);
// A child of parent moved, was sized, shown or hidden: when parent is an MDI client made
// with scroll bars, its bars show where its children reach past its client area.
void MdiChildrenChanged(HWND parent);
// WM_MDICASCADE, WM_MDITILE and WM_MDIICONARRANGE of an MDI client.
void ArrangeMdiChildren(HWND mdiClient, uint32_t message);
// The menu bar's mouse and Alt keys of a frame (DefFrameProc); true when taken.
bool MenuBarMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// --- Non-client areas (win_frame.cpp) ---
// The frame the layer draws around a window, as its thickness on each side (the top
// holds the caption): MDI children and other children with a caption or a sizing
// border, and captioned popups (dialogs). Other top-level windows get the window
// manager's frame, so theirs is empty, as is a minimised window's.
RECT NonClientInsets(const WindowRecord& w);
// A point of the screen in hwnd's window coordinates (its frame's top left at 0, 0).
void ScreenToWindow(HWND hwnd, POINT* point);
// Draws the caption, border and boxes of hwnd (of each child of parent) into the
// top-level surface, under the windows above it.
void DrawNonClient(HWND hwnd);
void DrawChildNonClient(HWND parent);
// A caption box at r: glyph 0 the system menu's bar, 1 minimise, 2 maximise, 3 restore.
void DrawFrameBox(HDC dc, const RECT& r, int glyph);
// A maximised MDI child of a frame with a menu bar gives up its caption: its title joins
// the frame's ("Frame - [Child]") and its system and restore boxes stand at the ends of
// the frame's menu bar. CaptionMerged: w is such a child; MergedChild: the frame's one,
// kNoWindow when none; SyncMergedTitle puts the frame's title and bar right after a
// child of client was maximised, restored, activated, destroyed or retitled, and
// TitleChanged after any SetWindowText.
bool CaptionMerged(const WindowRecord& w);
HWND MergedChild(HWND frame);
void SyncMergedTitle(HWND mdiClient);
void TitleChanged(HWND hwnd);
// The HT code of a point of hwnd's window coordinates (DefWindowProc's WM_NCHITTEST).
LRESULT NonClientHitTest(HWND hwnd, POINT local);
// A mouse message at a screen point: true when the frame takes it, a held caption,
// border or box until its button comes up, or a point on target's frame (local: target's
// window coordinates), which becomes the WM_NC message of its hit code.
bool NonClientMouse(HWND target, uint32_t message, POINT local, POINT screen);
// DefWindowProc's WM_NCHITTEST, and its WM_NCLBUTTONDOWN, WM_NCMOUSEMOVE and
// WM_NCLBUTTONUP on the frame: a caption drag moves the window, a border drag sizes it
// when the button comes up, a box released where it was pressed sends its
// WM_SYSCOMMAND, the system-menu box opens the system menu. True when taken.
bool NonClientMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam,
                      LRESULT* result);
// A press on a window inside an MDI child that is not its client's active child: the
// child hears WM_MOUSEACTIVATE first; true when the press is to go nowhere.
bool MouseActivationEats(const MSG& msg);
// A popup that a press anywhere but on it ends (a combo box's dropped list): such a press
// sends it WM_CANCELMODE, and one in a client area goes no further, as if the popup held
// the mouse. kNoWindow for none.
void SetPopupEndedByPress(HWND popup);
bool PressEndsPopup(const MSG& msg);
void ForgetNonClientTracking(HWND hwnd);

// Pixels of one window's non-client parts (frame, bars), put into its top-level surface
// where no window above it covers them; rectangles are in the window's coordinates.
class SurfacePainter {
 public:
  explicit SurfacePainter(HWND hwnd);
  [[nodiscard]] bool ready() const { return surface_ != nullptr; }
  void Fill(RECT r, COLORREF colour);
  void Frame(const RECT& r, COLORREF colour);
  // The pixels of source (the window's size) within r, r outside the client area.
  void Copy(const Surface& source, RECT r);

 private:
  [[nodiscard]] RECT ToSurface(RECT r) const;
  [[nodiscard]] std::vector<RECT> Uncovered(const RECT& r) const;
  HWND top_{};
  Surface* surface_ = nullptr;
  POINT origin_{0, 0};
  RECT clip_{};
  std::vector<RECT> covers_;
};

// --- Window scroll bars (win_scrollbar.cpp) ---
// The room a shown bar takes from the client area (right for SB_VERT, bottom for SB_HORZ).
int ScrollBarRoom(const WindowRecord& w, int bar);
// The client rectangle: the window's, less the room of its bars.
RECT ScrollBarClientRect(const WindowRecord& w);
// Draws the window's bars into its surface, under the windows above it.
void DrawScrollBars(HWND hwnd);
void DrawChildScrollBars(HWND parent);
// A mouse message at local (target's window coordinates): true when a bar takes it
// (a press becomes WM_NCLBUTTONDOWN; moves and the release of a held bar become
// WM_HSCROLL / WM_VSCROLL codes).
bool ScrollBarMouse(HWND target, uint32_t message, POINT local, POINT screen);
// WM_NCLBUTTONDOWN on a bar (DefWindowProc): the arrow's or page's code is sent.
LRESULT ScrollBarClick(HWND hwnd, WPARAM hit, LPARAM screenPoint);
void ForgetScrollBarTracking(HWND hwnd);
// The thumb of a bar or scroll bar control, whose thumb moves along room pixels while
// its position runs from low over range (range may be negative: a reversed bar). Where
// the thumb starts for a position (0 when range is not above 0), and the position a
// thumb started offset pixels along stands for (room above 0).
int ThumbOffset(int position, int low, int range, int room);
int ThumbPosition(int offset, int low, int range, int room);

// --- Input from a backend ---
// Queues a key as WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/UP with Alt) to the focus window,
// and keeps the key state GetKeyState reports.
void QueueKey(uint16_t virtualKey, bool down, uint32_t repeat = 1);
void QueueChar(unsigned char c);
// Queues a mouse message at a screen point to the window under it. pressTime: the
// backend's clock (ms) of a button press, by which a second press close in time and place
// becomes a double-click; injected presses without one never are.
void QueueMouse(uint32_t message, POINT screen, WPARAM keys,
                std::optional<uint32_t> pressTime = std::nullopt);
// A menu opened: the Alt held for it opens no menu bar when let go.
void ForgetAltAlone();
// The hot key of WatchHotkey: true when this key press made it (the key goes nowhere).
bool TakeHotkeyKey(uint16_t virtualKey, bool down);
// The hot key was pressed (a backend that watches it itself): its message is posted.
void FireHotkey();
// The pointer position a mouse message reports: point is recorded, held inside the
// ClipCursor rectangle first (the backend is told when it moved).
void TrackPointer(POINT* screen);
void ResetPointer();
// A top-level window was moved or resized by the backend's side (a window manager):
// the layer updates its record and sends WM_MOVE and WM_SIZE.
void BackendMovedWindow(HWND hwnd, const RECT& screenRect);
// The backend's window became active or inactive (focus in or out).
void BackendActivated(HWND hwnd, bool active);
// The backend's side asked to close the window: WM_SYSCOMMAND SC_CLOSE is posted, unless
// a modal dialog disabled it (the dialog is brought to the top instead).
void BackendCloseRequested(HWND hwnd);
// The backend's side minimised or restored the window (a window manager's iconify, a
// map from outside, a click on the icon window): WM_SYSCOMMAND command is sent.
void BackendStateRequested(HWND hwnd, WPARAM command);
// The system menu of the window is asked for over a place of the screen (the icon
// window's top left): WM_SYSCOMMAND SC_MOUSEMENU with the point is posted.
void BackendSystemMenuRequested(HWND hwnd, POINT screen);
// A region of a window must be drawn again (an expose).
void BackendExposed(HWND hwnd, const RECT& screenRect);

// --- Watched descriptors (win_descriptors.cpp) ---
// The descriptor the backend waits on in place of the wake pipe's: the pipe itself
// while nothing is watched, else one that is readable when the pipe or a watched
// descriptor is.
[[nodiscard]] int WaitDescriptor(int wakeFd);
// Posts the message of every readable watched descriptor that has none waiting.
void PostReadableDescriptors();
// The queue gave msg out: a watch whose message it was may post again.
void DescriptorMessageTaken(const MSG& msg);
void CloseDescriptorWatches();

// --- GDI internals ---
// The 0xRRGGBB colour of a character of an ImageResource row; false for a clear one.
bool ImagePixel(char code, uint32_t* rgb);
// Frees the DCs and the own DC of a destroyed window.
void ReleaseWindowDcs(HWND hwnd);
void CloseGdi();

}  // namespace krpls::platform::detail
