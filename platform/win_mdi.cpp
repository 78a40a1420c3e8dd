// The MDI client's children: creation, activation, destruction and their placement
// when minimised or maximised inside the client; DefFrameProc, the frame's side.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "platform/win.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

// Keeps the state of MDI clients in maps keyed by window handle: the active child, the window
// menu, the frame's own title and whether the client scrolls. MdiClientProc fills most of these at
// WM_CREATE and WM_MDICREATE and drops the client's entries at WM_DESTROY. A change of active
// child goes through Activate, which tells both children and then renews the menu and the merged
// title; minimising, maximising and restoring go through Place. Two flags, arrangingBars and
// syncingTitle, stop the updates from re-entering themselves when their own moves and retitlings
// come back as messages.
constexpr int kIconSize = 36;

// The MDI clients made with scroll bars, which show them while children reach outside.
std::set<uint32_t>& ScrollingClients() {
  static std::set<uint32_t> clients;
  return clients;
}
// One flag for all clients. While it is set MdiChildrenChanged returns at once, so a WM_SIZE that
// arrives while bars are shown or children moved does not start the calculation again.
bool arrangingBars = false;
constexpr int kLineStep = 16;

// The active child of each MDI client.
std::map<uint32_t, HWND>& ActiveChildren() {
  // An entry can outlive its child, so readers go through ActiveChild, which checks it.
  static std::map<uint32_t, HWND> active;
  return active;
}

uint32_t Key(HWND hwnd) {
  return static_cast<uint32_t>(hwnd);
}

// The window menu a client lists its children in, and the id of the first.
struct WindowMenu {
  HMENU menu{};
  unsigned firstId = 0;
  // It is -1 until the first refresh counts them. Items added to the menu after that count as part
  // of the children's list and are removed at the next refresh.
  int ownItems = -1;         // the menu's items before the children's
  std::vector<HWND> listed;  // the children in creation order
};
// Nine keeps the mnemonic to a single digit, "&1" to "&9". Further children stay in listed but get
// no menu item.
constexpr size_t kListedChildren = 9;

std::map<uint32_t, WindowMenu>& WindowMenus() {
  static std::map<uint32_t, WindowMenu> menus;
  return menus;
}

HWND ActiveChild(HWND client) {
  auto& active = ActiveChildren();
  auto it = active.find(Key(client));
  if (it == active.end()) return kNoWindow;
  // A child that was destroyed or moved to another parent is forgotten here, on the next question,
  // rather than when it happens.
  if (!IsWindow(it->second) || GetParent(it->second) != client) {
    active.erase(it);
    return kNoWindow;
  }
  return it->second;
}

void RefreshWindowMenu(HWND client);

// The frames' own titles while a child's title is merged into them.
std::map<uint32_t, std::string>& FrameTitles() {
  // An entry exists just while the frame shows a merged title, so its presence is also the test
  // for that state.
  static std::map<uint32_t, std::string> titles;
  return titles;
}
bool syncingTitle = false;

HWND ClientOf(HWND frame) {
  detail::WindowRecord* w = detail::FindWindowRecord(frame);
  if (!w) return kNoWindow;
  for (HWND child : w->children) {
    if (GetClassName(child) == "MDICLIENT") return child;
  }
  return kNoWindow;
}

void Activate(HWND client, HWND child) {
  HWND old = ActiveChild(client);
  // Activating the active child again does nothing: no messages, no raise, no menu refresh.
  if (old == child) return;
  if (child == kNoWindow) {
    ActiveChildren().erase(Key(client));
  } else {
    // Recorded before the messages go out, so a handler that sends WM_MDIGETACTIVE already gets
    // the new child.
    ActiveChildren()[Key(client)] = child;
  }
  // A child gets wParam 0 when it loses activation and 1 when it gains it; lParam names the
  // gaining child in both cases. The loser hears first, and its handler may destroy the other,
  // hence the second IsWindow test.
  if (old != kNoWindow) SendMessage(old, WM_MDIACTIVATE, 0, static_cast<LPARAM>(child));
  if (child != kNoWindow && IsWindow(child)) {
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SendMessage(child, WM_MDIACTIVATE, 1, static_cast<LPARAM>(child));
  }
  // The captions show which child is active.
  detail::DrawNonClient(old);
  detail::DrawNonClient(child);
  RefreshWindowMenu(client);
  detail::SyncMergedTitle(client);
}

// The window menu: its own items, then a separator and the children by creation,
// "&1 title" and on, the active one checked.
void RefreshWindowMenu(HWND client) {
  auto it = WindowMenus().find(Key(client));
  // A count of -1 means that the menu's handle is no longer valid.
  if (it == WindowMenus().end() || GetMenuItemCount(it->second.menu) < 0) return;
  WindowMenu& wm = it->second;
  if (wm.ownItems < 0) wm.ownItems = GetMenuItemCount(wm.menu);
  // Removes from the end, which leaves the positions of the menu's own items alone. With 4 own
  // items and 3 children the menu holds 8, and positions 7 down to 4 go.
  while (GetMenuItemCount(wm.menu) > wm.ownItems) {
    (void)RemoveMenu(wm.menu, unsigned(GetMenuItemCount(wm.menu) - 1), MF_BYPOSITION);
  }
  // Pruned here rather than at destruction, so a child that went by another way than WM_MDIDESTROY
  // also leaves the list and the later ones move up a number.
  std::erase_if(wm.listed, [client](HWND h) { return !IsWindow(h) || GetParent(h) != client; });
  const std::vector<HWND>& children = wm.listed;
  if (children.empty()) return;
  (void)AppendMenu(wm.menu, MF_SEPARATOR, 0, nullptr);
  const HWND active = ActiveChild(client);
  for (size_t i = 0; i < children.size() && i < kListedChildren; ++i) {
    // The number and the command id run together: with firstId 100 the third child becomes "&3
    // title" with id 102, which ActivateMdiChildByCommand turns back into index 2.
    const std::string text = "&" + std::to_string(i + 1) + " " + GetWindowText(children[i]);
    (void)AppendMenu(wm.menu, MF_STRING | (children[i] == active ? MF_CHECKED : 0), wm.firstId + i,
                     text.c_str());
  }
}

// The topmost live child other than skip.
HWND TopChild(HWND client, HWND skip) {
  std::vector<HWND> children = MdiChildren(client);
  // The children's list runs from the bottom of the stack to the top, so the search starts at its
  // end.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (*it != skip) return *it;
  }
  return kNoWindow;
}

void SendSizeOf(HWND hwnd, WPARAM kind) {
  RECT client{};
  GetClientRect(hwnd, &client);
  SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
}

// Places the child at rect with its minimised and maximised bits.
void Place(HWND child, const RECT& rect, uint32_t stateBits, WPARAM sizeKind) {
  detail::WindowRecord* w = detail::FindWindowRecord(child);
  if (!w) return;
  // A minimised or maximised child's rect is only its temporary place. Going from maximised
  // straight to minimised therefore carries normalRect over, and a later restore still finds the
  // original place.
  const RECT normal = (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) ? w->normalRect : w->rect;
  // The style changes before the move, so handlers that run during MoveWindow see the new state.
  w->style = (w->style & ~(WS_MAXIMIZE | WS_MINIMIZE)) | stateBits;
  MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, true);
  // The move takes the new place as the normal one; the restored place is kept.
  w = detail::FindWindowRecord(child);
  // Handlers run by the move may have destroyed the child, so the record is looked up again before
  // it is written.
  if (!w) return;
  w->normalRect = normal;
  SendSizeOf(child, sizeKind);
  detail::SyncMergedTitle(GetParent(child));
}

// Where the visible children reach, in the client's coordinates; empty without any.
RECT ChildrenExtent(HWND client) {
  RECT extent{};
  bool any = false;
  for (HWND child : MdiChildren(client)) {
    if (!IsWindowVisible(child)) continue;
    RECT r{};
    GetWindowRect(child, &r);
    // The first child sets the extent instead of being joined to the empty rectangle, which would
    // pull in the origin: a lone child at {50, 40, 250, 190} must not give {0, 0, 250, 190}.
    extent = any ? RECT{std::min(extent.left, r.left), std::min(extent.top, r.top),
                        std::max(extent.right, r.right), std::max(extent.bottom, r.bottom)}
                 : r;
    any = true;
  }
  return extent;
}

// A bar's scroll moves every child the other way: the client shows another part of
// where they reach. The bars are then set again for the new places.
void ScrollChildren(HWND client, int bar, WPARAM wParam, LPARAM lParam) {
  int low = 0, high = 0;
  GetScrollRange(client, bar, &low, &high);
  RECT area{};
  GetClientRect(client, &area);
  const int page = bar == SB_HORZ ? area.right : area.bottom;
  int step = 0;
  switch (wParam & 0xFFFF) {
    case SB_LINEUP:
      step = -kLineStep;
      break;
    case SB_LINEDOWN:
      step = kLineStep;
      break;
    case SB_PAGEUP:
      step = -page;
      break;
    case SB_PAGEDOWN:
      step = page;
      break;
    case SB_THUMBPOSITION:
      // The view stands at position 0, so the thumb's position is itself the distance to move. It
      // is signed, as children may lie left of or above the view: a low word of 0xFFD8 is -40.
      step = static_cast<int16_t>(LOWORD(lParam));
      break;
    default:
      return;
  }
  // Stops at the furthest child. With a range of -30 to 120, a page down of 300 moves 120 and a
  // page up moves -30. Taking 0 into both bounds also keeps the lower one from exceeding the
  // upper, which std::clamp requires.
  step = std::clamp(step, std::min(low, 0), std::max(high, 0));
  if (step == 0) return;
  // Held over the loop so that the bars are worked out once, from the final places, and not from a
  // half-moved set of children.
  arrangingBars = true;
  for (HWND child : MdiChildren(client)) {
    RECT r{};
    GetWindowRect(child, &r);
    const int dx = bar == SB_HORZ ? -step : 0, dy = bar == SB_VERT ? -step : 0;
    MoveWindow(child, r.left + dx, r.top + dy, Width(r), Height(r), false);
  }
  arrangingBars = false;
  // The moves above ask for no repaint; the client is repainted once instead.
  InvalidateRect(client, nullptr, true);
  detail::MdiChildrenChanged(client);
}

}  // namespace

namespace detail {

bool CaptionMerged(const WindowRecord& w) {
  // A caption is merged when a maximised child sits in an MDI client whose frame has a menu.
  // Without a menu the child keeps its own caption.
  if (!(w.style & WS_MAXIMIZE) || !(w.style & WS_CHILD)) return false;
  const WindowRecord* client = FindWindowRecord(w.parent);
  if (!client || !client->cls || client->cls->name != "MDICLIENT") return false;
  const WindowRecord* frame = FindWindowRecord(client->parent);
  return frame && frame->menu != HMENU{};
}

HWND MergedChild(HWND frame) {
  const HWND client = ClientOf(frame);
  if (client == kNoWindow) return kNoWindow;
  const std::vector<HWND> children = MdiChildren(client);
  // From the top of the stack down, so with several maximised children the uppermost visible one
  // gives the title.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const WindowRecord* w = FindWindowRecord(*it);
    if (w && (w->style & WS_VISIBLE) && CaptionMerged(*w)) return *it;
  }
  return kNoWindow;
}

void SyncMergedTitle(HWND mdiClient) {
  const HWND frame = GetParent(mdiClient);
  if (frame == kNoWindow || syncingTitle) return;
  const HWND child = MergedChild(frame);
  auto& titles = FrameTitles();
  const auto kept = titles.find(Key(frame));
  // SetWindowText can lead back here through TitleChanged, which would take the merged text for a
  // title set by the program.
  syncingTitle = true;
  if (child != kNoWindow) {
    // The kept title is used once there is one, so merged titles do not nest: "Editor - [a.txt]"
    // becomes "Editor - [b.txt]" when another maximised child comes to the top.
    const std::string own = kept != titles.end() ? kept->second : GetWindowText(frame);
    titles[Key(frame)] = own;
    SetWindowText(frame, (own + " - [" + GetWindowText(child) + "]").c_str());
  } else if (kept != titles.end()) {
    // The kept string is passed to the call, so the entry is erased after it.
    SetWindowText(frame, kept->second.c_str());
    titles.erase(kept);
  }
  syncingTitle = false;
  DrawMenuBar(frame);
}

void TitleChanged(HWND hwnd) {
  if (syncingTitle) return;
  if (GetClassName(GetParent(hwnd)) == "MDICLIENT") {
    SyncMergedTitle(GetParent(hwnd));
    return;
  }
  // The program retitled a frame showing a merged title: that is its own title now.
  auto kept = FrameTitles().find(Key(hwnd));
  // No kept title means that the frame shows its own, and there is nothing to merge again.
  if (kept == FrameTitles().end()) return;
  kept->second = GetWindowText(hwnd);
  SyncMergedTitle(ClientOf(hwnd));
}

void MdiChildrenChanged(HWND parent) {
  if (arrangingBars || !ScrollingClients().contains(Key(parent))) return;
  WindowRecord* w = FindWindowRecord(parent);
  if (!w) return;
  const RECT extent = ChildrenExtent(parent);
  const int roomH = GetSystemMetrics(SM_CYHSCROLL) - 1, roomV = GetSystemMetrics(SM_CXVSCROLL) - 1;
  // A bar takes room from the other direction, which may then need its bar too.
  bool horizontal = false, vertical = false;
  int width = Width(w->rect), height = Height(w->rect);
  // Take a client of 400 by 300 with children reaching 395 by 310, and bars that take 16. The
  // first pass finds just the vertical bar needed; the second has a width of 384 left, so 395 now
  // needs the horizontal bar as well. The size is then taken once more with both bars, 384 by 284,
  // which gives ranges of 0 to 11 and 0 to 26.
  for (int pass = 0; pass < 2; ++pass) {
    width = Width(w->rect) - (vertical ? roomV : 0);
    height = Height(w->rect) - (horizontal ? roomH : 0);
    horizontal = extent.left < 0 || extent.right > width;
    vertical = extent.top < 0 || extent.bottom > height;
  }
  width = Width(w->rect) - (vertical ? roomV : 0);
  height = Height(w->rect) - (horizontal ? roomH : 0);
  // The client's view is at position 0 of a range from where the children start to
  // where they end beyond it.
  arrangingBars = true;
  // Both arrays are indexed by the bar constants, SB_HORZ as 0 and SB_VERT as 1, so the horizontal
  // entry must stay first.
  const int ranges[2][2] = {{std::min(0, extent.left), std::max(0, extent.right - width)},
                            {std::min(0, extent.top), std::max(0, extent.bottom - height)}};
  const bool needed[2] = {horizontal, vertical};
  for (int bar : {SB_HORZ, SB_VERT}) {
    if (needed[bar]) {
      SetScrollRange(parent, bar, ranges[bar][0], ranges[bar][1], false);
      SetScrollPos(parent, bar, 0, false);
      // Shown or hidden just on a change, which spares the client needless resizing.
      if (!IsScrollBarShown(parent, bar)) ShowScrollBar(parent, bar, true);
    } else if (IsScrollBarShown(parent, bar)) {
      ShowScrollBar(parent, bar, false);
    }
  }
  arrangingBars = false;
  DrawScrollBars(parent);
}

}  // namespace detail

std::vector<HWND> MdiChildren(HWND mdiClient) {
  // The result is a snapshot, so callers can move, raise or destroy children while they go through
  // it. An unknown client gives an empty one.
  std::vector<HWND> live;
  detail::WindowRecord* w = detail::FindWindowRecord(mdiClient);
  if (!w) return live;
  for (HWND child : w->children) {
    if (IsWindow(child)) live.push_back(child);
  }
  return live;
}

namespace detail {
bool ActivateMdiChildByCommand(HWND mdiClient, unsigned id) {
  auto it = WindowMenus().find(Key(mdiClient));
  // The lower bound is tested before the subtraction, which is unsigned and would wrap.
  if (it == WindowMenus().end() || id < it->second.firstId) return false;
  // A copy, because Activate refreshes the menu and that edits the listed children.
  const std::vector<HWND> children = it->second.listed;
  const size_t index = id - it->second.firstId;
  // With firstId 100 only ids 100 to 108 can be children; others are refused so that the frame
  // treats them as ordinary commands.
  if (index >= children.size() || index >= kListedChildren) return false;
  Activate(mdiClient, children[index]);
  return true;
}
}  // namespace detail

LRESULT MdiClientProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
      const auto* client =
          create ? static_cast<const CLIENTCREATESTRUCT*>(create->lpCreateParams) : nullptr;
      if (client && client->hWindowMenu != HMENU{}) {
        // Only a client given a window menu gets an entry; for the rest RefreshWindowMenu does
        // nothing.
        WindowMenus()[Key(hwnd)] = WindowMenu{client->hWindowMenu, client->idFirstChild, -1, {}};
      }
      if (create && (create->style & (WS_HSCROLL | WS_VSCROLL))) ScrollingClients().insert(Key(hwnd));
      return DefWindowProc(hwnd, message, wParam, lParam);
    }
    case WM_SIZE:
      detail::MdiChildrenChanged(hwnd);
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
      ScrollChildren(hwnd, message == WM_HSCROLL ? SB_HORZ : SB_VERT, wParam, lParam);
      return 0;
    case WM_MDICREATE: {
      const auto* mdi = reinterpret_cast<const MDICREATESTRUCT*>(lParam);
      if (!mdi) return 0;
      // Every child has the caption, boxes and sizing border of an overlapped window.
      const uint32_t style = (mdi->style | WS_OVERLAPPEDWINDOW | WS_CHILD | WS_VISIBLE) & ~WS_POPUP;
      const auto id = static_cast<HMENU>(MdiChildren(hwnd).size() + 1);
      // The state bits are taken off so that the child starts at its given place. Place is what
      // sets them, together with the normal rectangle that a restore needs. The MDICREATESTRUCT
      // goes along as the creation parameter.
      HWND child = CreateWindow(mdi->szClass, mdi->szTitle, style & ~(WS_MAXIMIZE | WS_MINIMIZE),
                                mdi->x, mdi->y, mdi->cx, mdi->cy, hwnd, id, mdi->hOwner,
                                const_cast<MDICREATESTRUCT*>(mdi));
      if (child == kNoWindow) return 0;
      if (auto it = WindowMenus().find(Key(hwnd)); it != WindowMenus().end()) {
        // Listed before Activate, whose menu refresh then includes the new child.
        it->second.listed.push_back(child);
      }
      Activate(hwnd, child);
      return static_cast<LRESULT>(child);
    }
    case WM_MDIACTIVATE: {
      HWND child = static_cast<HWND>(wParam);
      // Sent to the client, this message names the child to activate in wParam, unlike the 0 or 1
      // that Activate sends to the children.
      if (IsWindow(child) && GetParent(child) == hwnd) Activate(hwnd, child);
      return 0;
    }
    case WM_MDIGETACTIVE:
      return static_cast<LRESULT>(ActiveChild(hwnd));
    case WM_MDICASCADE:
    case WM_MDITILE:
    case WM_MDIICONARRANGE:
      detail::ArrangeMdiChildren(hwnd, message);
      return 0;
    case WM_MDIDESTROY: {
      HWND child = static_cast<HWND>(wParam);
      if (!IsWindow(child) || GetParent(child) != hwnd) return 0;
      // Asked before the destruction, since ActiveChild drops a dead child and the answer would be
      // lost.
      const bool wasActive = ActiveChild(hwnd) == child;
      DestroyWindow(child);
      if (wasActive) {
        // With the entry gone Activate sees no old child and sends nothing to the destroyed one.
        ActiveChildren().erase(Key(hwnd));
        Activate(hwnd, TopChild(hwnd, kNoWindow));
      }
      // Needed even after Activate, which returns early when no child is left or when the
      // destroyed child was not the active one's concern.
      RefreshWindowMenu(hwnd);
      detail::MdiChildrenChanged(hwnd);
      detail::SyncMergedTitle(hwnd);
      return 0;
    }
    case WM_DESTROY:
      ActiveChildren().erase(Key(hwnd));
      WindowMenus().erase(Key(hwnd));
      ScrollingClients().erase(Key(hwnd));
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT DefMDIChildProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND client = GetParent(hwnd);
  switch (message) {
    case WM_CLOSE:
      // Closing goes through the client, which picks the next active child and renews the menu,
      // bars and title; destroying the window directly would skip that.
      if (client != kNoWindow)
        return SendMessage(client, WM_MDIDESTROY, static_cast<WPARAM>(hwnd), 0);
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_SYSCOMMAND: {
      detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
      if (!w || client == kNoWindow) return DefWindowProc(hwnd, message, wParam, lParam);
      RECT area{};
      GetClientRect(client, &area);
      // The low four bits of a system command are reserved for the system's use and must be masked
      // off before comparing.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          // An icon goes to the client's bottom left corner: with a height of 300 it lies at {0,
          // 264, 36, 300}.
          Place(hwnd, {0, area.bottom - kIconSize, kIconSize, area.bottom}, WS_MINIMIZE,
                SIZE_MINIMIZED);
          return 0;
        case SC_MAXIMIZE:
          Place(hwnd, area, WS_MAXIMIZE, SIZE_MAXIMIZED);
          return 0;
        case SC_RESTORE: {
          // A copy, because Place takes the rectangle by reference and its move overwrites the
          // record's normalRect.
          const RECT normal = w->normalRect;
          Place(hwnd, normal, 0, SIZE_RESTORED);
          return 0;
        }
        default:
          return DefWindowProc(hwnd, message, wParam, lParam);
      }
    }
    case WM_MOUSEACTIVATE:
      if (client != kNoWindow) SendMessage(client, WM_MDIACTIVATE, static_cast<WPARAM>(hwnd), 0);
      return MA_ACTIVATE;
    case WM_SYSKEYDOWN:
      // Alt with a letter or digit opens the frame's menu from the child that has the
      // keyboard.
      if (client != kNoWindow && ((wParam >= 'A' && wParam <= 'Z') || (wParam >= '0' && wParam <= '9')))
        return SendMessage(GetParent(client), message, wParam, lParam);
      return DefWindowProc(hwnd, message, wParam, lParam);
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

bool TranslateMDISysAccel(HWND mdiClient, const MSG* msg) {
  if (!msg || !IsWindow(mdiClient) || msg->message != WM_KEYDOWN) return false;
  // GetKeyState is negative while the key is down, so this passes just with Ctrl held.
  if (GetKeyState(VK_CONTROL) >= 0) return false;
  HWND active = ActiveChild(mdiClient);
  if (active == kNoWindow) return false;
  if (msg->wParam == VK_F4) {
    // Posted, so the child closes from the message loop and not inside the key's translation.
    PostMessage(active, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  }
  if (msg->wParam == VK_F6) {
    std::vector<HWND> children = MdiChildren(mdiClient);
    // Takes the bottom child and raises it, so repeated presses go round: from A, B, C with C on
    // top, the first gives B, C, A and the next C, A, B.
    if (children.size() > 1) Activate(mdiClient, children.front());
    return true;
  }
  return false;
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
  // A minimised frame leaves the client's size as it was.
  if (message == WM_SIZE && IsWindow(mdiClient) && wParam != SIZE_MINIMIZED) {
    const int bar = GetMenuBarHeight(hwnd);
    // The client fills the frame below the menu bar. The height is held at 0 for a frame lower
    // than its bar, such as 15 against 18.
    MoveWindow(mdiClient, 0, bar, LOWORD(lParam), std::max(0, HIWORD(lParam) - bar), true);
    return 0;
  }
  if (LRESULT r = 0; detail::MenuBarMessage(hwnd, message, wParam, lParam, &r)) return r;
  if (message == WM_PAINT) {
    const LRESULT r = DefWindowProc(hwnd, message, wParam, lParam);
    // Drawn after the default painting so that this cannot cover the bar.
    DrawMenuBar(hwnd);
    return r;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace krpls::platform
