// The window layer's USER half: classes, windows, the queue, timers, hooks,
// accelerators, menus, message boxes, the profile file and the choice of backend.
#include "platform/win.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <array>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clipboard.h"
#include "platform/code_pages.h"
#include "platform/dirs.h"
#include "platform/headless.h"
#include "platform/win_internal.h"
#include "platform/win_controls_internal.h"
#include "platform/win_dialog.h"

namespace krpls::platform {

namespace {

using detail::WindowClassRecord;
using detail::WindowRecord;

constexpr size_t kMaxRecordedBoxes = 256;
constexpr char kMdiClientClass[] = "MDICLIENT";

struct MenuItem {
  uint32_t flags = 0;
  uintptr_t id = 0;
  HMENU popup{};
  std::string text;
};
struct MenuRecord {
  uint32_t generation = 0;
  bool alive = false;
  std::vector<MenuItem> items;
};
struct AccelRecord {
  uint32_t generation = 0;
  bool alive = false;
  std::vector<ACCEL> entries;
};
struct HookRecord {
  uint32_t generation = 0;
  bool alive = false;
  int id = 0;
  HOOKPROC proc = nullptr;
};
struct TimerRecord {
  HWND hwnd{};
  uintptr_t id = 0;
  uint32_t period = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
};
struct SignalTarget {
  HWND hwnd{};
  uint32_t message = 0;
  bool taken = false;
};

struct Layer {
  std::vector<WindowRecord> windows = std::vector<WindowRecord>(1);
  std::vector<std::shared_ptr<WindowClassRecord>> classes;
  std::vector<HWND> topLevels;
  std::deque<MSG> posted;
  bool quitPosted = false;
  int quitCode = 0;
  std::vector<TimerRecord> timers;
  std::vector<HookRecord> hooks = std::vector<HookRecord>(1);
  std::vector<AccelRecord> accels = std::vector<AccelRecord>(1);
  std::vector<MenuRecord> menus = std::vector<MenuRecord>(1);
  HWND active{};
  HWND focus{};
  uint8_t keyDown[256] = {};
  std::unique_ptr<detail::Backend> backend;
  ResourceTables resources{};
  uintptr_t currentCursor = 0;
  uintptr_t frameCursor = 0;  // over a frame part: shown instead of currentCursor
  int cursorShowCount = 0;
  HWND capture{};
  HWND pressEnds{};  // SetPopupEndedByPress
  MessageBoxResponder responder = nullptr;
  std::FILE* boxLog = stderr;
  std::vector<MessageBoxCall> boxes;
  int beeps = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool testClock = false;
  uint64_t testNow = 0;
  int wakePipe[2] = {-1, -1};
  SignalTarget signals[NSIG];
};

Layer& L() {
  static Layer layer;
  return layer;
}

template <typename H>
uint32_t IndexOf(H handle) {
  return static_cast<uint32_t>(handle) & detail::kHandleIndexMask;
}
template <typename H>
H MakeHandle(uint32_t index, uint32_t generation) {
  return static_cast<H>(index | (generation << 16));
}

using detail::FindSlot;
using detail::TakeSlot;

bool SameText(std::string_view a, std::string_view b) {
  return CompareTextNoCase(a, b) == 0;
}

uint64_t NowMs() {
  Layer& l = L();
  if (l.testClock) return l.testNow;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - l.start)
                                   .count());
}

std::shared_ptr<WindowClassRecord> FindClass(const char* name) {
  if (!name) return nullptr;
  for (auto& cls : L().classes) {
    if (SameText(cls->name, name)) return cls;
  }
  return nullptr;
}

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
RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}


void EnsureSurface(WindowRecord& w) {
  if (w.parent != kNoWindow) return;
  if (!w.surface) w.surface = std::make_unique<Surface>();
  int width = std::max(0, Width(w.rect));
  int height = std::max(0, Height(w.rect));
  if (w.surface->width != width || w.surface->height != height) {
    w.surface->Resize(width, height, PixelOf(GetSysColor(COLOR_WINDOW)));
  }
}

void InvalidateTree(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return;
  InvalidateRect(hwnd, nullptr, true);
  std::vector<HWND> children = w->children;
  for (HWND child : children) InvalidateTree(child);
}

void NotifyBackend(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (w && w->parent == kNoWindow && L().backend) L().backend->WindowChanged(hwnd);
}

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

bool AncestorsVisible(HWND hwnd) {
  for (WindowRecord* w = detail::FindWindowRecord(hwnd); w;
       w = detail::FindWindowRecord(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->parent == kNoWindow && (w->style & WS_MINIMIZE)) return false;
  }
  return true;
}

// The first window in tree order, parents before children, with an update region.
HWND FindPaintWindow(HWND hwnd, HWND filter) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !(w->style & WS_VISIBLE)) return kNoWindow;
  if (w->parent == kNoWindow && (w->style & WS_MINIMIZE)) {
    if (w->hasUpdate && (filter == kNoWindow || filter == hwnd)) return hwnd;
    return kNoWindow;
  }
  if (w->hasUpdate && (filter == kNoWindow || filter == hwnd)) return hwnd;
  for (HWND child : w->children) {
    HWND found = FindPaintWindow(child, filter);
    if (found != kNoWindow) return found;
  }
  return kNoWindow;
}

bool Matches(const MSG& msg, HWND filter, uint32_t first, uint32_t last) {
  if (filter != kNoWindow && msg.hwnd != filter) return false;
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

// Alt went down with no key or button since: its release opens the menu bar.
bool altAlone = false;

void NoteKeyState(const MSG& msg) {
  Layer& l = L();
  uint16_t vk = static_cast<uint16_t>(msg.wParam & 0xFF);
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
    altAlone = vk == VK_MENU && (msg.message == WM_SYSKEYDOWN) && (!l.keyDown[VK_MENU] || altAlone);
  if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
      msg.message == WM_LBUTTONDBLCLK || msg.message == WM_RBUTTONDBLCLK ||
      msg.message == WM_MBUTTONDOWN || msg.message == WM_MBUTTONDBLCLK)
    altAlone = false;
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) l.keyDown[vk] = 1;
  if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) l.keyDown[vk] = 0;
  if (msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONDBLCLK ||
      msg.message == WM_NCLBUTTONDOWN || msg.message == WM_NCLBUTTONDBLCLK)
    l.keyDown[VK_LBUTTON] = 1;
  if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) l.keyDown[VK_LBUTTON] = 0;
}

void DrainSignalPipe() {
  Layer& l = L();
  if (l.wakePipe[0] < 0) return;
  unsigned char signals[64];
  for (;;) {
    ssize_t got = read(l.wakePipe[0], signals, sizeof signals);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const SignalTarget& target = l.signals[signals[i] % NSIG];
      if (target.taken) PostMessage(target.hwnd, target.message, 0, 0);
    }
  }
}

void PresentDirty() {
  Layer& l = L();
  for (HWND hwnd : l.topLevels) {
    WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (!w || !w->hasDirty) continue;
    w->hasDirty = false;
    if (l.backend) l.backend->Present(hwnd, w->dirty);
    w->dirty = RECT{};
  }
}

// The pointer moved or pressed over msg's window: it sets the cursor by the hit code (the
// client area or the frame part), as long as no window holds the mouse.
void SendSetCursor(const MSG& msg) {
  const bool client = msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONDOWN ||
                      msg.message == WM_RBUTTONDOWN || msg.message == WM_LBUTTONDBLCLK ||
                      msg.message == WM_RBUTTONDBLCLK || msg.message == WM_MBUTTONDOWN ||
                      msg.message == WM_MBUTTONDBLCLK;
  const bool frame = msg.message == WM_NCMOUSEMOVE || msg.message == WM_NCLBUTTONDOWN ||
                     msg.message == WM_NCRBUTTONDOWN || msg.message == WM_NCLBUTTONDBLCLK;
  if ((!client && !frame) || detail::FindWindowRecord(L().capture) || !IsWindow(msg.hwnd)) return;
  const WPARAM hit = client ? HTCLIENT : msg.wParam;
  SendMessage(msg.hwnd, WM_SETCURSOR, static_cast<WPARAM>(static_cast<uint32_t>(msg.hwnd)),
              MAKELPARAM(hit, msg.message));
}

// One step of GetMessage and PeekMessage: a message when one is there.
bool TakeMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last, bool remove) {
  Layer& l = L();
  DrainSignalPipe();
  detail::PostReadableDescriptors();
  for (auto it = l.posted.begin(); it != l.posted.end(); ++it) {
    if (!Matches(*it, filter, first, last)) continue;
    *msg = *it;
    if (remove) {
      l.posted.erase(it);
      NoteKeyState(*msg);
      detail::DescriptorMessageTaken(*msg);
      SendSetCursor(*msg);
    }
    return true;
  }
  if (l.quitPosted && filter == kNoWindow) {
    *msg = MSG{kNoWindow, WM_QUIT, static_cast<WPARAM>(l.quitCode), 0, GetTickCount(), {}};
    if (remove) l.quitPosted = false;
    return true;
  }
  bool wantsPaint = (first == 0 && last == 0) || (first <= WM_PAINT && WM_PAINT <= last);
  if (wantsPaint) {
    for (HWND top : l.topLevels) {
      HWND target = FindPaintWindow(top, filter);
      if (target != kNoWindow) {
        *msg = MSG{target, WM_PAINT, 0, 0, GetTickCount(), {}};
        return true;
      }
    }
  }
  bool wantsTimer = (first == 0 && last == 0) || (first <= WM_TIMER && WM_TIMER <= last);
  if (wantsTimer) {
    uint64_t now = NowMs();
    for (TimerRecord& timer : l.timers) {
      if (timer.due > now) continue;
      if (filter != kNoWindow && timer.hwnd != filter) continue;
      *msg = MSG{timer.hwnd,
                 WM_TIMER,
                 timer.id,
                 reinterpret_cast<LPARAM>(timer.proc),
                 static_cast<uint32_t>(now),
                 {}};
      if (remove) timer.due = now + timer.period;
      return true;
    }
  }
  return false;
}

int MillisecondsToNextTimer() {
  Layer& l = L();
  if (l.timers.empty()) return -1;
  uint64_t now = NowMs();
  uint64_t next = UINT64_MAX;
  for (const TimerRecord& t : l.timers) next = std::min(next, t.due);
  if (next <= now) return 0;
  return static_cast<int>(std::min<uint64_t>(next - now, 60000));
}

extern "C" void OnQueueSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  if (L().wakePipe[1] >= 0) (void)!write(L().wakePipe[1], &byte, 1);
  errno = saved;
}

bool OpenWakePipe() {
  Layer& l = L();
  if (l.wakePipe[0] >= 0) return true;
  if (pipe(l.wakePipe) != 0) return false;
  for (int fd : l.wakePipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void DestroyMenuTree(HMENU menu) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return;
  std::vector<MenuItem> items = std::move(rec->items);
  rec->alive = false;
  for (const MenuItem& item : items) {
    if (item.flags & MF_POPUP) DestroyMenuTree(item.popup);
  }
}

MenuItem* FindMenuItem(HMENU menu, unsigned item, uint32_t flags) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return nullptr;
  if (flags & MF_BYPOSITION) return item < rec->items.size() ? &rec->items[item] : nullptr;
  for (MenuItem& entry : rec->items) {
    if (!(entry.flags & MF_POPUP) && !(entry.flags & MF_SEPARATOR) && entry.id == item)
      return &entry;
  }
  for (MenuItem& entry : rec->items) {
    if (entry.flags & MF_POPUP) {
      if (MenuItem* found = FindMenuItem(entry.popup, item, flags)) return found;
    }
  }
  return nullptr;
}

// Built-in cursor handles; the program's cursors and icons come after kResourceBase.
constexpr uintptr_t kArrowCursor = 1;
constexpr uintptr_t kWaitCursor = 2;
constexpr uintptr_t kSizeWeCursor = 3, kSizeNsCursor = 4, kSizeNeswCursor = 5;
constexpr uintptr_t kSizeNwseCursor = 6;
constexpr uintptr_t kResourceBase = 0x100;

// WIN.INI as sections of key=value lines, kept in file order.
struct ProfileSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

std::string ProfilePath() {
  std::string dir = WindowsDirectory();
  return dir.empty() ? std::string() : dir + "win.ini";
}

std::vector<ProfileSection> ReadProfile() {
  std::vector<ProfileSection> sections;
  std::ifstream in(ProfilePath());
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      sections.push_back(ProfileSection{
          line.substr(1, end == std::string::npos ? std::string::npos : end - 1), {}});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || sections.empty()) continue;
    sections.back().entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return sections;
}

}  // namespace

// --- Internals shared with GDI and the backends ---

namespace detail {

WindowRecord* FindWindowRecord(HWND hwnd) {
  return FindSlot(L().windows, hwnd);
}

HWND TopLevelOf(HWND hwnd) {
  WindowRecord* w = FindWindowRecord(hwnd);
  while (w && w->parent != kNoWindow) {
    hwnd = w->parent;
    w = FindWindowRecord(hwnd);
  }
  return w ? hwnd : kNoWindow;
}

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

void QueueKey(uint16_t virtualKey, bool down, uint32_t repeat) {
  if (TakeHotkeyKey(virtualKey, down)) return;
  Layer& l = L();
  HWND target = l.focus != kNoWindow ? l.focus : l.active;
  // Keys queued together (an injected stroke) see the modifiers queued before them.
  static bool queuedAlt = false, queuedCtrl = false;
  if (virtualKey == VK_MENU) queuedAlt = down;
  if (virtualKey == VK_CONTROL) queuedCtrl = down;
  bool alt = virtualKey == VK_MENU ? down : (l.keyDown[VK_MENU] != 0 || queuedAlt);
  bool ctrl = l.keyDown[VK_CONTROL] != 0 || queuedCtrl;
  // F10 is a system key as Alt is: it opens the menu bar from any window.
  const bool system = (alt && !ctrl) || virtualKey == VK_MENU || (virtualKey == VK_F10 && !ctrl);
  uint32_t message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  LPARAM lParam = static_cast<LPARAM>(repeat & 0xFFFF);
  if (alt) lParam |= LPARAM{1} << 29;
  if (!down) lParam |= LPARAM{3} << 30;
  MSG msg{target, message, virtualKey, lParam, GetTickCount(), {}};
  // The key state must follow the queue even when no window has the focus.
  if (target == kNoWindow) {
    NoteKeyState(msg);
    return;
  }
  l.posted.push_back(msg);
}

void QueueChar(unsigned char c) {
  Layer& l = L();
  HWND target = l.focus != kNoWindow ? l.focus : l.active;
  if (target != kNoWindow) PostMessage(target, WM_CHAR, c, 1);
}

void SetPopupEndedByPress(HWND popup) {
  L().pressEnds = popup;
}

bool PressEndsPopup(const MSG& msg) {
  const HWND popup = L().pressEnds;
  const bool client = msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                      msg.message == WM_LBUTTONDBLCLK || msg.message == WM_RBUTTONDBLCLK ||
                      msg.message == WM_MBUTTONDOWN || msg.message == WM_MBUTTONDBLCLK;
  const bool nonClient = msg.message == WM_NCLBUTTONDOWN || msg.message == WM_NCLBUTTONDBLCLK ||
                         msg.message == WM_NCRBUTTONDOWN;
  if ((!client && !nonClient) || popup == kNoWindow) return false;
  if (!IsWindow(popup)) {
    L().pressEnds = kNoWindow;
    return false;
  }
  if (msg.hwnd == popup || TopLevelOf(msg.hwnd) == popup) return false;
  L().pressEnds = kNoWindow;
  SendMessage(popup, WM_CANCELMODE, 0, 0);
  return client;
}

void ForgetAltAlone() {
  altAlone = false;
}

namespace {

// The last button press, for telling a double-click: a second press of the same button
// on the same window within the time and the box of these.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickReach = 2;  // pixels either way
struct Press {
  uint32_t message = 0;
  HWND hwnd{};
  uint32_t time = 0;
  POINT at{};
};
Press lastPress;

// message as hwnd gets it: a press that makes a double-click becomes one on the frame
// (inFrame) of any window, in the client area where the window's class asks for
// double-clicks. A third press starts over.
uint32_t PressAsDelivered(uint32_t message, HWND hwnd, POINT screen,
                          std::optional<uint32_t> time, bool inFrame) {
  if (!time || (message != WM_LBUTTONDOWN && message != WM_RBUTTONDOWN && message != WM_MBUTTONDOWN))
    return message;
  const Press previous = lastPress;
  lastPress = Press{message, hwnd, *time, screen};
  const bool twice = previous.message == message && previous.hwnd == hwnd &&
                     *time - previous.time <= kDoubleClickMs &&
                     std::abs(screen.x - previous.at.x) <= kDoubleClickReach &&
                     std::abs(screen.y - previous.at.y) <= kDoubleClickReach;
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!twice || !w || !w->cls || (!inFrame && !(w->cls->wc.style & CS_DBLCLKS))) return message;
  lastPress = Press{};
  return message + (WM_LBUTTONDBLCLK - WM_LBUTTONDOWN);  // the button's double-click
}

}  // namespace

void QueueMouse(uint32_t message, POINT screen, WPARAM keys, std::optional<uint32_t> pressTime) {
  Layer& l = L();
  TrackPointer(&screen);
  // The topmost visible top-level window under the point, then its deepest child.
  HWND target = kNoWindow;
  for (auto it = l.topLevels.rbegin(); it != l.topLevels.rend(); ++it) {
    WindowRecord* w = FindWindowRecord(*it);
    if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) continue;
    if (screen.x >= w->rect.left && screen.x < w->rect.right && screen.y >= w->rect.top &&
        screen.y < w->rect.bottom) {
      target = *it;
      break;
    }
  }
  // A held scroll bar or frame part takes the mouse until its button comes up; the wheel
  // goes to the window under the pointer, its bars and frame and all.
  const bool wheel = message == WM_MOUSEWHEEL;
  if (!wheel && ScrollBarMouse(kNoWindow, message, POINT{}, screen)) return;
  if (!wheel && NonClientMouse(kNoWindow, message, POINT{}, screen)) return;
  if (FindWindowRecord(l.capture)) {
    // The captured window gets the point in its own coordinates, inside or not.
    POINT at = screen;
    ScreenToClient(l.capture, &at);
    message = PressAsDelivered(message, l.capture, screen, pressTime, false);
    l.posted.push_back(MSG{l.capture, message, keys, MAKELPARAM(at.x, at.y), GetTickCount(), screen});
    return;
  }
  if (target == kNoWindow) return;
  WindowRecord* top = FindWindowRecord(target);
  POINT local{screen.x - top->rect.left, screen.y - top->rect.top};
  for (bool descended = true; descended;) {
    descended = false;
    WindowRecord* w = FindWindowRecord(target);
    // Children stand in the client area, inside the frame.
    const RECT frame = NonClientInsets(*w);
    const POINT inClient{local.x - frame.left, local.y - frame.top};
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
      WindowRecord* child = FindWindowRecord(*it);
      if (!child || !(child->style & WS_VISIBLE)) continue;
      if (inClient.x >= child->rect.left && inClient.x < child->rect.right &&
          inClient.y >= child->rect.top && inClient.y < child->rect.bottom) {
        local.x = inClient.x - child->rect.left;
        local.y = inClient.y - child->rect.top;
        target = *it;
        descended = true;
        break;
      }
    }
  }
  const WindowRecord* under = FindWindowRecord(target);
  const RECT frame = NonClientInsets(*under);
  const bool inFrame = local.x < frame.left || local.y < frame.top ||
                       local.x >= Width(under->rect) - frame.right ||
                       local.y >= Height(under->rect) - frame.bottom;
  message = PressAsDelivered(message, target, screen, pressTime, inFrame);
  if (!wheel && ScrollBarMouse(target, message, local, screen)) return;
  if (!wheel && NonClientMouse(target, message, local, screen)) return;
  local.x -= frame.left;
  local.y -= frame.top;
  l.posted.push_back(
      MSG{target, message, keys, MAKELPARAM(local.x, local.y), GetTickCount(), screen});
}

void BackendMovedWindow(HWND hwnd, const RECT& screenRect) {
  WindowRecord* w = FindWindowRecord(hwnd);
  if (!w || w->parent != kNoWindow || (w->style & WS_MINIMIZE)) return;
  if (w->rect == screenRect) return;
  bool moved = w->rect.left != screenRect.left || w->rect.top != screenRect.top;
  bool sized = Width(w->rect) != Width(screenRect) || Height(w->rect) != Height(screenRect);
  w->rect = screenRect;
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
  if (l.active != hwnd) return;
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
  if (!wc.lpszClassName || !wc.lpfnWndProc || FindClass(wc.lpszClassName)) return false;
  auto cls = std::make_shared<WindowClassRecord>();
  cls->wc = wc;
  cls->name = wc.lpszClassName;
  cls->menuName = wc.lpszMenuName ? wc.lpszMenuName : "";
  cls->wc.lpszClassName = nullptr;
  cls->wc.lpszMenuName = nullptr;
  cls->classExtra.assign(static_cast<size_t>(std::clamp(wc.cbClsExtra, 0, 256)), 0);
  cls->cursor = static_cast<uintptr_t>(wc.hCursor);
  cls->icon = static_cast<uintptr_t>(wc.hIcon);
  L().classes.push_back(std::move(cls));
  return true;
}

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

HWND CreateWindow(const char* className, const char* title, uint32_t style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  Layer& l = L();
  std::shared_ptr<WindowClassRecord> cls = FindClass(className);
  if (!cls) return kNoWindow;
  if (parent != kNoWindow && !IsWindow(parent)) return kNoWindow;
  if (style & WS_CHILD && parent == kNoWindow) return kNoWindow;
  uint32_t index = TakeSlot(l.windows);
  if (index == 0) return kNoWindow;
  WindowRecord& w = l.windows[index];
  HWND hwnd = MakeHandle<HWND>(index, w.generation);
  int screenW = GetSystemMetrics(SM_CXSCREEN);
  int screenH = GetSystemMetrics(SM_CYSCREEN);
  if (x == CW_USEDEFAULT) x = 0;
  if (y == CW_USEDEFAULT) y = 0;
  if (width == CW_USEDEFAULT) width = screenW * 3 / 4;
  if (height == CW_USEDEFAULT) height = screenH * 3 / 4;
  w.cls = cls;
  w.proc = cls->wc.lpfnWndProc;
  w.style = style & ~WS_VISIBLE;
  w.parent = (style & WS_CHILD) ? parent : kNoWindow;
  if (w.parent == kNoWindow) {
    w.menu = menu;
  } else {
    w.id = static_cast<uint32_t>(menu);
  }
  w.text = title ? title : "";
  w.rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  w.normalRect = w.rect;
  if (w.parent == kNoWindow && (style & WS_MAXIMIZE)) w.rect = RECT{0, 0, screenW, screenH};
  w.style &= (w.parent == kNoWindow) ? ~0u : ~(WS_MAXIMIZE | WS_MINIMIZE);
  w.extra.assign(static_cast<size_t>(std::clamp(cls->wc.cbWndExtra, 0, 1024)), 0);
  EnsureSurface(w);
  if (w.parent != kNoWindow) {
    detail::FindWindowRecord(w.parent)->children.push_back(hwnd);
  } else {
    l.topLevels.push_back(hwnd);
    if (l.backend) l.backend->WindowCreated(hwnd);
  }
  if (menu == HMENU{} && w.parent == kNoWindow && !cls->menuName.empty()) {
    detail::FindWindowRecord(hwnd)->menu = LoadMenu(instance, cls->menuName.c_str());
  }
  CREATESTRUCT cs{param, instance, menu, parent, height, width, y, x, style, title, className};
  if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return kNoWindow;
  }
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return kNoWindow;
  }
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

bool DestroyWindow(HWND hwnd) {
  Layer& l = L();
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || w->destroying) return false;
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
  std::vector<HWND> children = w ? w->children : std::vector<HWND>{};
  for (HWND child : children) DestroyWindow(child);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  w = detail::FindWindowRecord(hwnd);
  if (!w) return true;
  if (w->parent != kNoWindow) {
    if (WindowRecord* parent = detail::FindWindowRecord(w->parent)) {
      std::erase(parent->children, hwnd);
    }
  } else {
    std::erase(l.topLevels, hwnd);
    if (l.backend) l.backend->WindowDestroyed(hwnd);
    if (w->menu != HMENU{}) DestroyMenuTree(w->menu);
  }
  if (w->systemMenu != HMENU{}) DestroyMenuTree(w->systemMenu);
  std::erase_if(l.timers, [hwnd](const TimerRecord& t) { return t.hwnd == hwnd; });
  // The keys and buttons queued for it still happened: the key state follows them.
  std::erase_if(l.posted, [hwnd](const MSG& m) {
    if (m.hwnd == hwnd) NoteKeyState(m);
    return m.hwnd == hwnd;
  });
  detail::ReleaseWindowDcs(hwnd);
  if (l.focus == hwnd) l.focus = kNoWindow;
  w = detail::FindWindowRecord(hwnd);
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
        if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->normalRect = w->rect;
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        w->rect = RECT{0, 0, screenW, screenH};
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->normalRect = w->rect;
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        activate = showCommand == SW_SHOWMINIMIZED;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
      case SW_SHOWNOACTIVATE:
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
  EnsureSurface(*w);
  if (!wasVisible) {
    SendMessage(hwnd, WM_SHOWWINDOW, 1, 0);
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
  if (topLevel && (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
    w->normalRect = rect;
    return true;
  }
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
    if (parent != kNoWindow) InvalidateRect(parent, nullptr, true);
  }
  if (moved || sized) {
    detail::DrawNonClient(hwnd);
    detail::DrawScrollBars(hwnd);
    detail::MdiChildrenChanged(parent);
  }
  return true;
}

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
  return IsWindow(hwnd);
}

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
  if (w->parent == kNoWindow && (w->style & WS_MINIMIZE)) add = RECT{0, 0, 1, 1};
  if (IsEmpty(add)) return true;
  w->update = w->hasUpdate ? Union(w->update, add) : add;
  w->hasUpdate = true;
  w->erase = w->erase || erase;
  return true;
}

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

LPARAM GetWindowLong(HWND hwnd, int offset) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (w && offset < 0) return detail::GetWindowField(*w, offset);
  if (!w || offset < 0 || size_t(offset) + sizeof(LPARAM) > w->extra.size()) {
    // The 4 extra bytes of a window hold a pointer here: they are widened to a word.
    if (w && offset == 0 && w->extra.size() >= 4) {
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
  LPARAM old = 0;
  std::memcpy(&old, w->extra.data() + offset, sizeof old);
  std::memcpy(w->extra.data() + offset, &value, sizeof value);
  return old;
}

int16_t GetWindowWord(HWND hwnd, int offset) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || offset < 0 || size_t(offset) + 2 > w->extra.size()) return 0;
  int16_t value = 0;
  std::memcpy(&value, w->extra.data() + offset, sizeof value);
  return value;
}

HWND SetActiveWindow(HWND hwnd) {
  Layer& l = L();
  hwnd = detail::TopLevelOf(hwnd);
  HWND old = l.active;
  if (hwnd == kNoWindow || hwnd == old) return old;
  if (old != kNoWindow) {
    SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(static_cast<uint32_t>(hwnd)));
  } else {
    SendMessage(hwnd, WM_ACTIVATEAPP, 1, 0);
  }
  if (!IsWindow(hwnd)) return old;
  l.active = hwnd;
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
  if (it != l.topLevels.end()) std::rotate(it, it + 1, l.topLevels.end());
  SetActiveWindow(hwnd);
  if (l.backend) l.backend->RaiseWindow(hwnd);
  return true;
}

HWND GetActiveWindow() {
  return L().active;
}

HWND SetFocus(HWND hwnd) {
  Layer& l = L();
  HWND old = l.focus;
  if (hwnd != kNoWindow && !IsWindow(hwnd)) return old;
  if (hwnd == old) return old;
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

// --- Messages ---

LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(hwnd, message, wParam, lParam);
}

bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  Layer& l = L();
  if (hwnd == HWND_BROADCAST) {
    for (HWND top : l.topLevels)
      l.posted.push_back(MSG{top, message, wParam, lParam, GetTickCount(), {}});
    return true;
  }
  if (hwnd != kNoWindow && !IsWindow(hwnd)) return false;
  l.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {}});
  return true;
}

void PostQuitMessage(int exitCode) {
  L().quitPosted = true;
  L().quitCode = exitCode;
}

int GetMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last) {
  Layer& l = L();
  for (;;) {
    if (l.backend) l.backend->Wait(0, detail::WaitDescriptor(l.wakePipe[0]));
    if (TakeMessage(msg, filter, first, last, true)) {
      if (msg->message != WM_QUIT) {
        for (HookRecord& hook : l.hooks) {
          if (hook.alive && hook.id == WH_GETMESSAGE)
            hook.proc(0, PM_REMOVE, reinterpret_cast<LPARAM>(msg));
        }
      }
      return msg->message == WM_QUIT ? 0 : 1;
    }
    PresentDirty();
    if (!l.backend) return 0;
    if (l.testClock && !l.timers.empty()) {
      // The test clock jumps to the next timer instead of waiting for it.
      uint64_t next = UINT64_MAX;
      for (const TimerRecord& t : l.timers) next = std::min(next, t.due);
      l.testNow = std::max(l.testNow, next);
      continue;
    }
    l.backend->Wait(MillisecondsToNextTimer(), detail::WaitDescriptor(l.wakePipe[0]));
  }
}

bool PeekMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last, uint32_t flags) {
  Layer& l = L();
  if (l.backend) l.backend->Wait(0, detail::WaitDescriptor(l.wakePipe[0]));
  bool got = TakeMessage(msg, filter, first, last, (flags & PM_REMOVE) != 0);
  if (!got) PresentDirty();
  return got;
}

bool TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return false;
  Layer& l = L();
  uint16_t vk = static_cast<uint16_t>(msg->wParam);
  bool shift = l.keyDown[VK_SHIFT] != 0;
  bool ctrl = l.keyDown[VK_CONTROL] != 0;
  int c = -1;
  if (vk >= 'A' && vk <= 'Z') {
    c = ctrl ? vk - 'A' + 1 : (shift ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9' && !ctrl) {
    c = vk;
  } else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK ||
             vk == VK_TAB) {
    c = vk;
  }
  if (c < 0) return false;
  // The character comes next, before the keys queued after its key.
  if (!IsWindow(msg->hwnd)) return false;
  l.posted.push_front(MSG{msg->hwnd, WM_CHAR, static_cast<WPARAM>(c), msg->lParam, GetTickCount(), {}});
  return true;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (detail::PressEndsPopup(*msg)) return 0;
  if (detail::MouseActivationEats(*msg)) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return 0;
  if (LRESULT r = 0; detail::NonClientMessage(hwnd, message, wParam, lParam, &r)) return r;
  switch (message) {
    case WM_NCCREATE:
      return 1;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls ? w->cls->wc.hbrBackground : HBRUSH{};
      if (brush == HBRUSH{}) return 0;
      uint32_t value = static_cast<uint32_t>(brush);
      HDC dc = static_cast<HDC>(static_cast<uint32_t>(wParam));
      RECT client{};
      GetClientRect(hwnd, &client);
      if (value <= 32) {
        HBRUSH solid = CreateSolidBrush(GetSysColor(static_cast<int>(value) - 1));
        FillRect(dc, &client, solid);
        DeleteObject(solid);
      } else {
        FillRect(dc, &client, brush);
      }
      return 1;
    }
    case WM_ACTIVATE:
      if (LOWORD(static_cast<LPARAM>(wParam)) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_SETCURSOR:
      // The parent decides first (a busy frame keeps its cursor), then the hit code.
      if ((w->style & WS_CHILD) && w->parent != kNoWindow &&
          SendMessage(w->parent, WM_SETCURSOR, wParam, lParam))
        return 1;
      return detail::SetCursorForHit(static_cast<HWND>(static_cast<uint32_t>(wParam)),
                                     static_cast<WPARAM>(LOWORD(lParam)));
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTHSCROLL || wParam == HTVSCROLL) return detail::ScrollBarClick(hwnd, wParam, lParam);
      return 0;
    case WM_SYSKEYUP:
      // Alt pressed and let go alone: the top-level window's menu bar.
      if (wParam == VK_MENU && altAlone) {
        altAlone = false;
        SendMessage(detail::TopLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_MOUSEWHEEL: {
      // A notch is a line of the window's vertical scroll bar, else of its parent's.
      const bool up = static_cast<int16_t>(HIWORD(static_cast<LPARAM>(wParam))) > 0;
      if (w->style & WS_VSCROLL) {
        SendMessage(hwnd, WM_VSCROLL, up ? SB_LINEUP : SB_LINEDOWN, 0);
        return 0;
      }
      if (w->parent != kNoWindow && (w->style & WS_CHILD))
        return SendMessage(w->parent, WM_MOUSEWHEEL, wParam, lParam);
      return 0;
    }
    case WM_SYSKEYDOWN:
      // F10 (not Shift+F10) from any window inside: the top-level window's menu bar.
      if (wParam == VK_F10 && !(lParam & (LPARAM{1} << 29)) && GetKeyState(VK_SHIFT) >= 0)
        SendMessage(detail::TopLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
      if (wParam == VK_F4 && (lParam & (LPARAM{1} << 29)))
        PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      // Alt+Space: the top-level window's system menu, wherever the focus is inside it.
      if (wParam == VK_SPACE && (lParam & (LPARAM{1} << 29)))
        PostMessage(detail::TopLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, ' ');
      return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessage(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_SHOWMAXIMIZED);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        case SC_KEYMENU:
          if (lParam == ' ' && w->parent == kNoWindow && !IsIconic(hwnd))
            (void)TrackSystemMenu(hwnd, POINT{w->rect.left, w->rect.top});
          return 0;
        case SC_MOUSEMENU:
          if (w->parent == kNoWindow)
            (void)TrackSystemMenu(hwnd, POINT{static_cast<int16_t>(LOWORD(lParam)),
                                              static_cast<int16_t>(HIWORD(lParam))});
          return 0;
        default:
          return 0;
      }
    case WM_SETTEXT:
      SetWindowText(hwnd, reinterpret_cast<const char*>(lParam));
      return 1;
    default:
      return 0;
  }
}

uint32_t GetTickCount() {
  return static_cast<uint32_t>(NowMs());
}

bool PostMessageOnSignal(int signal, HWND hwnd, uint32_t message) {
  Layer& l = L();
  if (signal <= 0 || signal >= NSIG || !OpenWakePipe()) return false;
  struct sigaction action {};
  action.sa_handler = OnQueueSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal, &action, nullptr) != 0) return false;
  l.signals[signal] = SignalTarget{hwnd, message, true};
  return true;
}

void ReleaseSignalMessages() {
  Layer& l = L();
  for (int s = 1; s < NSIG; ++s) {
    if (!l.signals[s].taken) continue;
    std::signal(s, SIG_DFL);
    l.signals[s] = SignalTarget{};
  }
}

// --- Timers ---

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t milliseconds, TIMERPROC proc) {
  Layer& l = L();
  if (hwnd != kNoWindow && !IsWindow(hwnd)) return 0;
  uint32_t period = std::max<uint32_t>(milliseconds, 1);
  for (TimerRecord& t : l.timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.period = period;
      t.due = NowMs() + period;
      t.proc = proc;
      return id == 0 ? 1 : id;
    }
  }
  l.timers.push_back(TimerRecord{hwnd, id, period, NowMs() + period, proc});
  return id == 0 ? 1 : id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  return std::erase_if(L().timers,
                       [&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

// --- Hooks ---

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE, uint32_t) {
  if (!proc) return HHOOK{};
  uint32_t index = TakeSlot(L().hooks);
  if (index == 0) return HHOOK{};
  HookRecord& rec = L().hooks[index];
  rec.id = idHook;
  rec.proc = proc;
  return MakeHandle<HHOOK>(index, rec.generation);
}

bool UnhookWindowsHookEx(HHOOK hook) {
  HookRecord* rec = FindSlot(L().hooks, hook);
  if (!rec) return false;
  rec->alive = false;
  return true;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  auto& hooks = L().hooks;
  HookRecord* rec = FindSlot(hooks, hook);
  if (!rec) return 0;
  // The newest hook is called first, so the next one has a lower slot.
  for (uint32_t i = IndexOf(hook); i-- > 1;) {
    if (hooks[i].alive && hooks[i].id == rec->id) return hooks[i].proc(code, wParam, lParam);
  }
  return 0;
}

bool CallMsgFilter(MSG* msg, int code) {
  auto& hooks = L().hooks;
  for (uint32_t i = static_cast<uint32_t>(hooks.size()); i-- > 1;) {
    if (hooks[i].alive && hooks[i].id == WH_MSGFILTER)
      return hooks[i].proc(code, 0, reinterpret_cast<LPARAM>(msg)) != 0;
  }
  return false;
}

uint32_t GetCurrentTask() {
  return 1;
}

int16_t GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  return L().keyDown[virtualKey] ? static_cast<int16_t>(0x8000) : 0;
}

// --- Accelerators ---

HACCEL CreateAcceleratorTable(const ACCEL* entries, size_t count) {
  uint32_t index = TakeSlot(L().accels);
  if (index == 0) return HACCEL{};
  AccelRecord& rec = L().accels[index];
  rec.entries.assign(entries, entries + count);
  return MakeHandle<HACCEL>(index, rec.generation);
}

bool DestroyAcceleratorTable(HACCEL table) {
  AccelRecord* rec = FindSlot(L().accels, table);
  if (!rec) return false;
  rec->alive = false;
  rec->entries.clear();
  return true;
}

int TranslateAccelerator(HWND hwnd, HACCEL table, const MSG* msg) {
  AccelRecord* rec = FindSlot(L().accels, table);
  if (!rec || !msg || !IsWindow(hwnd)) return 0;
  bool keyMessage = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  bool alt = GetKeyState(VK_MENU) < 0 || (msg->lParam & (LPARAM{1} << 29)) != 0;
  for (const ACCEL& a : rec->entries) {
    if (a.fVirt & FVIRTKEY) {
      if (!keyMessage || a.key != (msg->wParam & 0xFFFF)) continue;
      if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != ctrl ||
          ((a.fVirt & FALT) != 0) != alt)
        continue;
    } else {
      if (msg->message != WM_CHAR || a.key != (msg->wParam & 0xFF)) continue;
    }
    SendMessage(hwnd, WM_COMMAND, a.cmd | (WPARAM{1} << 16), 0);
    return 1;
  }
  return 0;
}

// --- Menus ---

HMENU CreateMenu() {
  uint32_t index = TakeSlot(L().menus);
  if (index == 0) return HMENU{};
  return MakeHandle<HMENU>(index, L().menus[index].generation);
}

bool DestroyMenu(HMENU menu) {
  if (!FindSlot(L().menus, menu)) return false;
  DestroyMenuTree(menu);
  return true;
}

bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t idOrPopup, const char* text) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return false;
  MenuItem item;
  item.flags = flags;
  if (flags & MF_POPUP) {
    item.popup = static_cast<HMENU>(static_cast<uint32_t>(idOrPopup));
  } else {
    item.id = idOrPopup;
  }
  item.text = text ? text : "";
  rec->items.push_back(std::move(item));
  return true;
}

bool RemoveMenu(HMENU menu, unsigned item, uint32_t flags) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec) return false;
  if (flags & MF_BYPOSITION) {
    if (item >= rec->items.size()) return false;
    rec->items.erase(rec->items.begin() + item);
    return true;
  }
  for (auto it = rec->items.begin(); it != rec->items.end(); ++it) {
    if (!(it->flags & (MF_POPUP | MF_SEPARATOR)) && it->id == item) {
      rec->items.erase(it);
      return true;
    }
  }
  return false;
}

HMENU GetSubMenu(HMENU menu, int position) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec || position < 0 || size_t(position) >= rec->items.size()) return HMENU{};
  const MenuItem& item = rec->items[size_t(position)];
  return (item.flags & MF_POPUP) ? item.popup : HMENU{};
}

int GetMenuItemCount(HMENU menu) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  return rec ? static_cast<int>(rec->items.size()) : -1;
}

int EnableMenuItem(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  if (!entry) return -1;
  int old = static_cast<int>(entry->flags & (MF_GRAYED | MF_DISABLED));
  entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

int CheckMenuItem(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  if (!entry) return -1;
  int old = static_cast<int>(entry->flags & MF_CHECKED);
  entry->flags = (entry->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

bool ModifyMenu(HMENU menu, unsigned item, uint32_t flags, uintptr_t newId, const char* text) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  if (!entry) return false;
  entry->flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    entry->popup = static_cast<HMENU>(static_cast<uint32_t>(newId));
  } else {
    entry->id = newId;
  }
  entry->text = text ? text : "";
  return true;
}

int GetMenuState(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  return entry ? static_cast<int>(entry->flags & ~MF_BYPOSITION) : -1;
}

unsigned GetMenuItemID(HMENU menu, int position) {
  MenuRecord* rec = FindSlot(L().menus, menu);
  if (!rec || position < 0 || size_t(position) >= rec->items.size()) return 0xFFFFFFFFu;
  const MenuItem& item = rec->items[size_t(position)];
  return (item.flags & MF_POPUP) ? 0xFFFFFFFFu : static_cast<unsigned>(item.id);
}

std::string GetMenuString(HMENU menu, unsigned item, uint32_t flags) {
  MenuItem* entry = FindMenuItem(menu, item, flags);
  return entry ? entry->text : std::string();
}

bool SetMenu(HWND hwnd, HMENU menu) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || w->parent != kNoWindow) return false;
  w->menu = menu;
  return true;
}

HMENU GetMenu(HWND hwnd) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  return (w && w->parent == kNoWindow) ? w->menu : HMENU{};
}

HMENU GetSystemMenu(HWND hwnd, bool revert) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return HMENU{};
  if (revert) {
    if (w->systemMenu != HMENU{}) DestroyMenuTree(w->systemMenu);
    w->systemMenu = HMENU{};
    return HMENU{};
  }
  if (w->systemMenu == HMENU{}) {
    HMENU menu = CreateMenu();
    w = detail::FindWindowRecord(hwnd);
    w->systemMenu = menu;
    AppendMenu(menu, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenu(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenu(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  }
  return w->systemMenu;
}

// --- MDI ---

LRESULT DefFrameProc(HWND hwnd, HWND mdiClient, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND &&
      detail::ActivateMdiChildByCommand(mdiClient, unsigned(wParam & 0xFFFF))) {
    return 0;
  }
  // The keyboard goes on to the active child.
  if (message == WM_SETFOCUS && IsWindow(mdiClient)) {
    const auto active = static_cast<HWND>(SendMessage(mdiClient, WM_MDIGETACTIVE, 0, 0));
    if (IsWindow(active)) SetFocus(active);
    return 0;
  }
  if (message == WM_SIZE && IsWindow(mdiClient) && wParam != SIZE_MINIMIZED) {
    const int bar = GetMenuBarHeight(hwnd);
    MoveWindow(mdiClient, 0, bar, LOWORD(lParam), std::max(0, HIWORD(lParam) - bar), true);
    return 0;
  }
  if (LRESULT r = 0; detail::MenuBarMessage(hwnd, message, wParam, lParam, &r)) return r;
  if (message == WM_PAINT) {
    const LRESULT r = DefWindowProc(hwnd, message, wParam, lParam);
    DrawMenuBar(hwnd);
    return r;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// --- Message boxes ---

int DefaultMessageBoxAnswer(uint32_t type) {
  static constexpr int kButtons[6][3] = {{int(IDOK), 0, 0},
                                         {int(IDOK), int(IDCANCEL), 0},
                                         {int(IDABORT), int(IDRETRY), int(IDIGNORE)},
                                         {int(IDYES), int(IDNO), int(IDCANCEL)},
                                         {int(IDYES), int(IDNO), 0},
                                         {int(IDRETRY), int(IDCANCEL), 0}};
  uint32_t kind = type & 0x0F;
  if (kind > 5) kind = 0;
  uint32_t button = (type >> 8) & 0x0F;
  if (button > 2 || kButtons[kind][button] == 0) button = 0;
  return kButtons[kind][button];
}

int MessageBox(HWND owner, const char* text, const char* caption, uint32_t type) {
  Layer& l = L();
  MessageBoxCall call{owner, text ? text : "", caption ? caption : "", type, 0};
  const bool display = l.backend && std::strcmp(l.backend->Name(), "headless") != 0;
  if (display && !l.responder) call.answer = MessageBoxDialog(owner, text, caption, type);
  if (call.answer <= 0) {
    if (l.boxLog) {
      std::fprintf(l.boxLog, "%s: %s\n", call.caption.c_str(), call.text.c_str());
      std::fflush(l.boxLog);
    }
    call.answer = l.responder ? l.responder(call) : DefaultMessageBoxAnswer(type);
  }
  if (l.boxes.size() < kMaxRecordedBoxes) l.boxes.push_back(call);
  return call.answer;
}

bool NobodyAnswersMessageBoxes() {
  const Layer& l = L();
  const bool display = l.backend && std::strcmp(l.backend->Name(), "headless") != 0;
  return !display && !l.responder;
}

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
  MessageBoxResponder old = L().responder;
  L().responder = responder;
  return old;
}

std::FILE* detail::UnansweredLog() {
  return L().boxLog;
}

void SetMessageBoxLog(std::FILE* log) {
  L().boxLog = log;
}

const std::vector<MessageBoxCall>& RecordedMessageBoxes() {
  return L().boxes;
}

void ResetRecordedMessageBoxes() {
  L().boxes.clear();
  L().beeps = 0;
}

bool MessageBeep(uint32_t) {
  ++L().beeps;
  if (L().backend) L().backend->Beep();
  return true;
}

int RecordedMessageBeeps() {
  return L().beeps;
}

// --- Resources ---

void SetResourceTables(const ResourceTables& tables) {
  L().resources = tables;
}

HMENU LoadMenu(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  for (size_t i = 0; i < r.menuCount; ++i) {
    const MenuResource& res = r.menus[i];
    if (!name || !SameText(res.name, name)) continue;
    HMENU root = CreateMenu();
    std::vector<HMENU> stack{root};
    for (size_t k = 0; k < res.count; ++k) {
      const MenuResourceItem& item = res.items[k];
      size_t depth = static_cast<size_t>(std::max(0, item.depth));
      if (depth >= stack.size()) continue;
      stack.resize(depth + 1);
      if (item.flags & MF_POPUP) {
        HMENU popup = CreateMenu();
        AppendMenu(stack.back(), item.flags, static_cast<uint32_t>(popup), item.text);
        stack.push_back(popup);
      } else {
        AppendMenu(stack.back(), item.flags, item.id, item.text);
      }
    }
    return root;
  }
  return HMENU{};
}

HACCEL LoadAccelerators(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  for (size_t i = 0; i < r.acceleratorCount; ++i) {
    if (name && SameText(r.accelerators[i].name, name))
      return CreateAcceleratorTable(r.accelerators[i].entries, r.accelerators[i].count);
  }
  return HACCEL{};
}

HCURSOR LoadCursor(HINSTANCE, uintptr_t systemId) {
  if (systemId == IDC_ARROW) return static_cast<HCURSOR>(kArrowCursor);
  if (systemId == IDC_WAIT) return static_cast<HCURSOR>(kWaitCursor);
  if (systemId == IDC_SIZEWE) return static_cast<HCURSOR>(kSizeWeCursor);
  if (systemId == IDC_SIZENS) return static_cast<HCURSOR>(kSizeNsCursor);
  if (systemId == IDC_SIZENESW) return static_cast<HCURSOR>(kSizeNeswCursor);
  if (systemId == IDC_SIZENWSE) return static_cast<HCURSOR>(kSizeNwseCursor);
  return HCURSOR{};
}

HCURSOR LoadCursor(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  for (size_t i = 0; i < r.cursorCount; ++i) {
    if (name && SameText(r.cursors[i].name, name)) return static_cast<HCURSOR>(kResourceBase + i);
  }
  return HCURSOR{};
}

bool DestroyCursor(HCURSOR cursor) {
  return static_cast<uintptr_t>(cursor) >= kResourceBase;
}

HICON LoadIcon(HINSTANCE, const char* name) {
  const ResourceTables& r = L().resources;
  for (size_t i = 0; i < r.iconCount; ++i) {
    if (name && SameText(r.icons[i].name, name)) return static_cast<HICON>(kResourceBase + i);
  }
  return HICON{};
}

HCURSOR SetCursor(HCURSOR cursor) {
  Layer& l = L();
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

int ShowCursor(bool show) {
  Layer& l = L();
  const bool wasHidden = l.cursorShowCount < 0;
  l.cursorShowCount += show ? 1 : -1;
  if (wasHidden != (l.cursorShowCount < 0) && l.backend) l.backend->PointerChanged();
  return l.cursorShowCount;
}

HWND SetCapture(HWND hwnd) {
  Layer& l = L();
  HWND old = detail::FindWindowRecord(l.capture) ? l.capture : kNoWindow;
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
LRESULT SetCursorForHit(HWND under, WPARAM hit) {
  Layer& l = L();
  const HCURSOR before = GetCursor();
  uintptr_t frame = 0;
  switch (hit) {
    case HTCLIENT: {
      // The class's cursor, else the program's own shows again.
      WindowRecord* w = FindWindowRecord(under);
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
  if (value < kResourceBase || value - kResourceBase >= r.cursorCount) return nullptr;
  return &r.cursors[value - kResourceBase];
}

const ImageResource* IconImage(HICON icon) {
  const ResourceTables& r = L().resources;
  uintptr_t value = static_cast<uintptr_t>(icon);
  if (value < kResourceBase || value - kResourceBase >= r.iconCount) return nullptr;
  return &r.icons[value - kResourceBase];
}

uintptr_t SetClassLong(HWND hwnd, int index, uintptr_t value) {
  WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w || !w->cls) return 0;
  uintptr_t* field = index == GCL_HCURSOR ? &w->cls->cursor
                     : index == GCL_HICON ? &w->cls->icon
                                          : nullptr;
  if (!field) return 0;
  uintptr_t old = *field;
  *field = value;
  if (index == GCL_HICON) w->cls->wc.hIcon = static_cast<HICON>(value);
  return old;
}

// --- Profile ---

std::string GetProfileString(const char* section, const char* key, const char* fallback) {
  for (const ProfileSection& s : ReadProfile()) {
    if (!section || !SameText(s.name, section)) continue;
    for (const auto& [k, v] : s.entries) {
      if (key && SameText(k, key)) return v;
    }
  }
  return fallback ? fallback : "";
}

std::vector<std::pair<std::string, std::string>> GetProfileSection(const char* section) {
  for (const ProfileSection& s : ReadProfile()) {
    if (section && SameText(s.name, section)) return s.entries;
  }
  return {};
}

int GetProfileInt(const char* section, const char* key, int fallback) {
  std::string text = GetProfileString(section, key, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return fallback;
  return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

bool WriteProfileString(const char* section, const char* key, const char* value) {
  std::string path = ProfilePath();
  if (path.empty() || !section) return false;
  std::vector<ProfileSection> sections = ReadProfile();
  auto it = std::find_if(sections.begin(), sections.end(),
                         [&](const ProfileSection& s) { return SameText(s.name, section); });
  if (!key) {
    if (it != sections.end()) sections.erase(it);
  } else {
    if (it == sections.end()) {
      sections.push_back(ProfileSection{section, {}});
      it = sections.end() - 1;
    }
    auto entry = std::find_if(it->entries.begin(), it->entries.end(),
                              [&](const auto& e) { return SameText(e.first, key); });
    if (!value) {
      if (entry != it->entries.end()) it->entries.erase(entry);
    } else if (entry != it->entries.end()) {
      entry->second = value;
    } else {
      it->entries.emplace_back(key, value);
    }
  }
  std::ostringstream text;
  for (const ProfileSection& s : sections) {
    text << '[' << s.name << "]\r\n";
    for (const auto& [k, v] : s.entries) text << k << '=' << v << "\r\n";
  }
  return WriteFileAtomically(path, text.str());
}

// --- Screen ---

int GetSystemMetrics(int index) {
  detail::Backend* backend = L().backend.get();
  switch (index) {
    case SM_CXSCREEN:
      return backend ? backend->ScreenWidth() : kHeadlessScreenWidth;
    case SM_CYSCREEN:
      return backend ? backend->ScreenHeight() : kHeadlessScreenHeight;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CYMENU:
      return 18;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 20;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    default:
      return 0;
  }
}

namespace {

constexpr int kSysColorCount = 21;

std::array<COLORREF, kSysColorCount> DefaultSysColors() {
  std::array<COLORREF, kSysColorCount> colours{};
  colours[COLOR_BACKGROUND] = RGB(0, 128, 128);
  colours[COLOR_ACTIVECAPTION] = RGB(0, 0, 128);
  colours[COLOR_INACTIVECAPTION] = RGB(255, 255, 255);
  colours[COLOR_CAPTIONTEXT] = RGB(255, 255, 255);
  colours[COLOR_ACTIVEBORDER] = RGB(192, 192, 192);
  colours[COLOR_INACTIVEBORDER] = RGB(192, 192, 192);
  for (int white : {COLOR_WINDOW, COLOR_APPWORKSPACE, COLOR_BTNHIGHLIGHT, COLOR_MENU}) {
    colours[white] = RGB(255, 255, 255);
  }
  colours[COLOR_BTNFACE] = RGB(192, 192, 192);
  colours[COLOR_SCROLLBAR] = RGB(192, 192, 192);
  colours[COLOR_BTNSHADOW] = RGB(128, 128, 128);
  colours[COLOR_HIGHLIGHT] = RGB(0, 0, 128);
  colours[COLOR_HIGHLIGHTTEXT] = RGB(255, 255, 255);
  colours[COLOR_GRAYTEXT] = RGB(128, 128, 128);
  return colours;
}

std::array<COLORREF, kSysColorCount>& SysColors() {
  static std::array<COLORREF, kSysColorCount> colours = DefaultSysColors();
  return colours;
}

}  // namespace

COLORREF GetSysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return RGB(0, 0, 0);
  return SysColors()[static_cast<size_t>(index)];
}

bool SetSysColors(int count, const int* elements, const COLORREF* values) {
  if (count < 0 || (count > 0 && (!elements || !values))) return false;
  for (int i = 0; i < count; ++i) {
    if (elements[i] >= 0 && elements[i] < kSysColorCount) {
      SysColors()[static_cast<size_t>(elements[i])] = values[i];
    }
  }
  // A copy: a window may go while it handles the message.
  const std::vector<HWND> windows = detail::TopLevelWindows();
  for (HWND hwnd : windows) {
    SendMessage(hwnd, WM_SYSCOLORCHANGE, 0, 0);
    InvalidateRect(hwnd, nullptr, true);
  }
  return true;
}

// --- The layer ---

bool DisplayAvailable() {
  const char* backend = std::getenv("KRPLS_BACKEND");
  if (backend && *backend) return std::strcmp(backend, "x11") == 0;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool OpenWindowLayer() {
  Layer& l = L();
  if (l.backend) return true;
  if (const char* text = std::getenv("KRPLS_DISPLAY_MODE"); text && *text) {
    DisplayMode mode;
    if (!ParseDisplayMode(text, &mode)) {
      std::fprintf(stderr, "KRPLS_DISPLAY_MODE: no such display: %s\n", text);
      return false;
    }
    SetDisplayMode(mode);
  }
  const char* backend = std::getenv("KRPLS_BACKEND");
  bool headless = backend && std::strcmp(backend, "headless") == 0;
  if (!headless && DisplayAvailable()) {
    l.backend = detail::MakeX11Backend();
    if (!l.backend) return false;
  } else {
    l.backend = detail::MakeHeadlessBackend();
  }
  OpenWakePipe();
  detail::ResetPointer();
  // The MDI client is the layer's own class, like the system's controls.
  WNDCLASS mdi{};
  mdi.lpfnWndProc = MdiClientProc;
  mdi.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  mdi.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  mdi.lpszClassName = kMdiClientClass;
  RegisterClass(mdi);
  detail::RegisterDialogClass();
  return true;
}

void CloseWindowLayer() {
  Layer& l = L();
  std::vector<HWND> tops = l.topLevels;
  for (HWND hwnd : tops) DestroyWindow(hwnd);
  ResetClipboard();
  ReleaseSignalMessages();
  detail::CloseDescriptorWatches();
  UnregisterClass(kMdiClientClass, HINSTANCE{});
  detail::UnregisterDialogClass();
  detail::CloseGdi();
  l.backend.reset();
  l.posted.clear();
  l.quitPosted = false;
  l.timers.clear();
  l.active = kNoWindow;
  l.focus = kNoWindow;
  std::memset(l.keyDown, 0, sizeof l.keyDown);
  for (int& fd : l.wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  l.testClock = false;
}

const char* WindowLayerBackendName() {
  return L().backend ? L().backend->Name() : "";
}

// --- Headless test clock (headless.h) ---

void UseTestClock(bool on) {
  L().testClock = on;
  L().testNow = 0;
}

void AdvanceTestClock(uint32_t milliseconds) {
  L().testNow += milliseconds;
}

}  // namespace krpls::platform
