// The window layer's message queue: posting, sending and taking messages (paints and
// timers made as they are asked for), DefWindowProc, the input a backend queues (keys
// with their state, mouse messages, double-clicks), signals as messages, timers, hooks.
#include "platform/win.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

using detail::FindSlot;
using detail::HookRecord;
using detail::L;
using detail::Layer;
using detail::MakeHandle;
using detail::NoteKeyState;
using detail::OpenWakePipe;
using detail::SignalTarget;
using detail::TakeSlot;
using detail::TimerRecord;
using detail::WindowRecord;

template <typename H>
uint32_t IndexOf(H handle) {
  return static_cast<uint32_t>(handle) & detail::kHandleIndexMask;
}

uint64_t NowMs() {
  Layer& l = L();
  if (l.testClock) return l.testNow;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - l.start)
                                   .count());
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

}  // namespace

namespace detail {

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

}  // namespace detail

namespace {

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

}  // namespace

namespace detail {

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

}  // namespace detail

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

}  // namespace krpls::platform
